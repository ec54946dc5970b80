// The variable list of source images of the atlas and the 3D texture
// builder.
#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure_references.h"

#include <algorithm>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

// Keeps a property table whose tail follows a reference count, and flattens the named source
// images into one list of frame buffers. Every change of the count goes through SetReferenceCount,
// which clamps it and rebuilds the rows behind the head. A property index at or past m_headCount
// stands for source index - m_headCount. Names are stored apart from the rows, so a rebuild never
// touches them, and collection visits just the first m_referenceCount of them.
S3DReferenceImageProcedure::S3DReferenceImageProcedure(const char16_t* keyword, const PROPERTY_DESCRIPTOR* head,
                                                       uint32_t headCount, int32_t defaultCount)
    : S3DResourceProcedureFrame(keyword), m_headCount(headCount) {
  // The max keeps a negative default from turning into a huge unsigned reservation.
  ReserveProperties(headCount + static_cast<uint32_t>(std::max(defaultCount, 0)));
  for (uint32_t i = 0; i < headCount; ++i) AddProperty(head[i]);
  SetReferenceCount(defaultCount);
}

S3DReferenceImageProcedure::~S3DReferenceImageProcedure() = default;

void S3DReferenceImageProcedure::SetReferenceCount(int32_t count) {
  m_referenceCount = std::clamp(count, 0, SceneLimits::kMaxProcedureReferences);
  RebuildReferenceProperties();
}

void S3DReferenceImageProcedure::RebuildReferenceProperties() {
  TruncateProperties(m_headCount);
  for (int32_t i = 0; i < m_referenceCount; ++i) {
    const uint32_t k = static_cast<uint32_t>(i);
    // Strings once made stay: the descriptors point at them.
    while (m_keys.GetLength() <= k) {
      // With two keys made and k = 2, n is 2: the key becomes "ref_image2" and the label counts
      // from one, [3].
      const int32_t n = static_cast<int32_t>(m_keys.GetLength());
      auto* key = new MSystem::SString;
      auto* label = new MSystem::SString;
      if (!key || !label) {
        delete key;
        delete label;
        // Rows 0 to i - 1 exist at this point, so the count drops to i and still matches the
        // table.
        m_referenceCount = i;
        return;
      }
      key->Format(u"ref_image%d", n);
      label->Format(u"参照画像[%d]", n + 1);
      m_keys.Add(key);
      m_labels.Add(label);
    }
    AddProperty(m_keys[k]->GetString(), kReferenceType, kReferenceFlags, m_labels[k]->GetString());
  }
}

const char16_t* S3DReferenceImageProcedure::GetSourceName(uint32_t i) const {
  const MSystem::SString* name = i < m_names.GetLength() ? m_names[i] : nullptr;
  // Never null, so callers may read the first character to test for an empty name.
  return name && name->GetString() ? name->GetString() : u"";
}

const char16_t* S3DReferenceImageProcedure::GetString(uint32_t index) {
  if (index < m_headCount) return u"";
  return GetSourceName(index - m_headCount);
}

void S3DReferenceImageProcedure::SetString(uint32_t index, const char16_t* text) {
  // The sum is taken in 64 bits so that the largest index cannot wrap to 0; the cap bounds how far
  // m_names can grow.
  if (index < m_headCount ||
      !SceneLimits::WithinCap(uint64_t{index - m_headCount} + 1, SceneLimits::kMaxProcedureReferences))
    return;
  // With a head of 4, index 6 gives i = 2; slots 0 and 1 stay null if unset and read as empty
  // names.
  const uint32_t i = index - m_headCount;
  while (m_names.GetLength() <= i) m_names.Add(nullptr);
  if (!m_names[i]) {
    m_names.SetAt(i, new MSystem::SString);
    if (!m_names[i]) return;
  }
  m_names[i]->SetString(text ? text : u"");
}

void S3DReferenceImageProcedure::ReadOptions(const MSystem::SXMLDocument& element) {
  const char16_t* countKey = GetPropertyKey(GetReferenceCountIndex());
  if (const MSystem::SXMLDocument* count = element.GetChildTag(MSystem::SXMLDocument::tagElement, countKey))
    if (const MSystem::SString* value = count->GetAttribute(u"value"))
      ParseValue(GetPropertyType(GetReferenceCountIndex()), GetReferenceCountIndex(), value->GetString());
  // This pass may meet the count again; the rebuild it causes leaves the names already read in
  // place.
  S3DReadProcedureOptions(*this, element);
}

bool S3DReferenceImageProcedure::GetChoiceList(uint32_t, MSystem::SObjectArray<MSystem::SString>& out) {
  S3DEnumImageResourceNames(m_pComposer, out);
  return true;
}

ZSLResult S3DReferenceImageProcedure::CollectSourceFrames(S3DSceneComposer::ResourceAssets* store,
                                                          MSystem::SArray<MGLImageBuffer*>& frames,
                                                          MSystem::SArray<MGLImageBuffer*>* nested,
                                                          MSystem::SArray<uint32_t>* formats) {
  for (int32_t i = 0; i < m_referenceCount; ++i) {
    const char16_t* name = GetSourceName(static_cast<uint32_t>(i));
    // Unset sources are skipped, so a position in frames does not tell the source's index.
    if (!*name) continue;
    S3DProcedureSource source;
    // An early return leaves the frames of earlier sources in the list; the caller must not use
    // them as a full set.
    if (const ZSLResult r = S3DLookUpProcedureSource(store, name, this, source); r != 0) return r;
    // Just a pending answer stops the collection here; another non-zero answer is passed over and
    // the source's own frames are still taken.
    if (nested && source.procedure)
      if (const ZSLResult r = source.procedure->CollectSourceBuffers(store, *nested); r == kResultPending) return r;
    uint32_t format = 0;
    // A name without an image adds 0 frames and is no failure.
    const uint32_t added = S3DCollectImageFrames(source.image, frames, &format);
    if (formats)
      for (uint32_t k = 0; k < added; ++k) formats->Add(format);
  }
  return 0;
}

}  // namespace MirelGL
