// ZGLImageBufferInterface: an object that learns when an image buffer is
// released. Its node is linked into one buffer's release list
// (ZGLImageBuffer::releaseCallbacks); when the buffer dies the node's
// callback deletes the object, so an attached object never outlives its
// buffer.
//
// Only a record whose size tag is ZGL_IMAGE_INFO_BUFFER (76) heads a
// buffer with a release list; attaching to any other record (a caller's
// 48-byte description) records it and links nothing. The list is not
// guarded: one thread at a time. The three hooks are the derived class's;
// the layer only forwards them.
#pragma once
#include <cstdint>

#include "simd/zgl_image_buffer.h"
#include "zsl/zsl_object.h"

class ZGLImageBufferInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(ZGLImageBufferInterface, ZSLObject)
 public:
  ZGLImageBufferInterface();
  // Detaches first.
  ~ZGLImageBufferInterface() override;
  ZGLImageBufferInterface(const ZGLImageBufferInterface&) = delete;
  ZGLImageBufferInterface& operator=(const ZGLImageBufferInterface&) = delete;

  virtual intptr_t BufferHook1(intptr_t a, intptr_t b) = 0;
  virtual intptr_t BufferHook2(intptr_t a) = 0;
  virtual intptr_t BufferHook3(intptr_t a, intptr_t b) = 0;

  // The same record as now does nothing; otherwise detaches, then links at
  // the head of the record's list when it heads a buffer. 0.
  int32_t AttachBuffer(ZGL_IMAGE_INFO* record);
  // Unlinks from the attached buffer's list (a list without the node is
  // left alone); no record afterwards.
  void DetachBuffer();
  ZGL_IMAGE_INFO* GetAttachedImage() const { return m_pAttachedImage; }
  bool IsLinked() const;

 private:
  // The node first, so the callback's node pointer finds the object.
  struct Node {
    ZGLImageReleaseNode node;
    ZGLImageBufferInterface* owner;
  };
  static void OnRelease(ZGL_IMAGE_INFO* buffer, ZGLImageReleaseNode* node);
  static bool HasReleaseList(const ZGL_IMAGE_INFO* record) {
    return record != nullptr && record->size == ZGL_IMAGE_INFO_BUFFER;
  }

  Node m_node;
  ZGL_IMAGE_INFO* m_pAttachedImage = nullptr;
};
