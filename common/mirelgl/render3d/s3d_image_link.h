// S3DImageLink: an image a program or renderer keeps past the call
// that handed it over. The image is not owned (its owner may delete it at
// any time); a synchronised link notices that, and the stored pointer,
// whose address sampler uniforms and uniform tables read, turns null at
// the next Refresh instead of pointing at freed memory. Holders refresh
// their links before every use of the stored pointers (uploads, tables,
// draws) and give the samplers of changed links the null.
#pragma once
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_object.h"

namespace MirelGL {

class S3DImageLink {
 public:
  S3DImageLink() = default;
  S3DImageLink(const S3DImageLink&) = delete;
  S3DImageLink& operator=(const S3DImageLink&) = delete;

  // Keeps image (null lets the last one go).
  void Set(MGLImageObject* image) {
    m_link.SetReference(image);
    m_image = image;
  }
  // Takes the link's word: true when the image went since it was stored
  // (the stored pointer is then null).
  bool Refresh() {
    auto* live = static_cast<MGLImageObject*>(m_link.GetTarget());
    if (live == m_image) return false;
    m_image = live;
    return true;
  }
  // The image while it lives (refreshed on the way).
  MGLImageObject* Get() {
    Refresh();
    return m_image;
  }
  // The stored pointer as last refreshed, and its address for samplers.
  MGLImageObject* Stored() const { return m_image; }
  MGLImageObject* const* Address() const { return &m_image; }

 private:
  MSystem::SSyncReference m_link;
  MGLImageObject* m_image = nullptr;
};

}  // namespace MirelGL
