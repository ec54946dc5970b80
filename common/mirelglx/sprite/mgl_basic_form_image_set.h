// MGLBasicFormImageSet: a sequence of image frames, each with the resource
// id it came from and an optional frame id ("normal", "pushed", ...), as a
// form description's "image_set" declares it. The three per-frame arrays
// always have the same length; images are borrowed from the resources.
// Frame ids are found by a linear search: sets hold a handful of frames.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLImageObject;

class MGLBasicFormImageSet {
 public:
  MGLBasicFormImageSet() = default;
  MGLBasicFormImageSet(const MGLBasicFormImageSet&) = delete;
  MGLBasicFormImageSet& operator=(const MGLBasicFormImageSet&) = delete;

  // Appends one frame; null texts count as empty.
  uint32_t AddFrame(const char16_t* refId, MGLImageObject* image, const char16_t* frameId) {
    m_ids.Add(new MSystem::SString(refId ? refId : u""));
    m_frameIds.Add(new MSystem::SString(frameId ? frameId : u""));
    return m_images.Add(image);
  }
  uint32_t GetFrameCount() const { return m_images.GetLength(); }
  // Null past the frames.
  MGLImageObject* GetImage(int32_t index) const { return index < 0 ? nullptr : m_images.GetAt(uint32_t(index)); }
  void SetImage(uint32_t index, MGLImageObject* image) {
    if (index < m_images.GetLength()) m_images[index] = image;
  }
  const char16_t* GetRefId(uint32_t index) const {
    MSystem::SString* s = m_ids.GetAt(index);
    return s ? s->GetString() : nullptr;
  }
  const char16_t* GetFrameId(uint32_t index) const {
    MSystem::SString* s = m_frameIds.GetAt(index);
    return s ? s->GetString() : nullptr;
  }
  // The first frame whose frame id is name, or -1 (an empty name finds
  // nothing: frames without an id are not named).
  int32_t FindFrame(const char16_t* name) const {
    if (!name || !*name) return -1;
    for (uint32_t i = 0; i < m_frameIds.GetLength(); ++i)
      if (m_frameIds[i]->Compare(MSystem::SString(name)) == 0) return int32_t(i);
    return -1;
  }
  int32_t GetDuration() const { return m_nDuration; }
  void SetDuration(int32_t msec) { m_nDuration = msec; }

 private:
  int32_t m_nDuration = 0;
  MSystem::SObjectArray<MSystem::SString> m_ids;
  MSystem::SArray<MGLImageObject*> m_images;
  MSystem::SObjectArray<MSystem::SString> m_frameIds;
};

}  // namespace MirelGL
