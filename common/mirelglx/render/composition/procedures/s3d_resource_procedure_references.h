// The image procedures that take a variable list of source images (the
// atlas and the 3D texture builder): a fixed head of properties whose last
// one is "ref_count", then one image-name property per source.
//
// Invariants: the descriptor table is the head followed by exactly
// ref_count reference rows {"ref_image<i>", type 10, flags 5,
// "参照画像[<i + 1>]"}; the key and label strings of a source, once made,
// stay (the descriptors point at them) and so do the names: lowering the
// count keeps the names of the sources beyond it, which come back when the
// count grows again. The count is kept to 0..SceneLimits::kMaxProcedureReferences.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

class S3DReferenceImageProcedure : public S3DResourceProcedureFrame<S3DSceneComposer::ImageRsrcProcedure> {
 public:
  static constexpr int32_t kReferenceType = 10;
  static constexpr uint32_t kReferenceFlags = 5;

  // head: the fixed properties (static), the last of them "ref_count".
  S3DReferenceImageProcedure(const char16_t* keyword, const PROPERTY_DESCRIPTOR* head, uint32_t headCount,
                             int32_t defaultCount);
  ~S3DReferenceImageProcedure() override;

  uint32_t GetHeadCount() const { return m_headCount; }
  uint32_t GetReferenceCountIndex() const { return m_headCount - 1; }
  int32_t GetReferenceCount() const { return m_referenceCount; }
  // Clamps to 0..SceneLimits::kMaxProcedureReferences and rebuilds the reference rows.
  void SetReferenceCount(int32_t count);
  // The name of source i (empty when never set).
  const char16_t* GetSourceName(uint32_t i) const;

  // Indexes at or beyond the head are the source names.
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  // "ref_count" is read first wherever the element holds it, so that the
  // rows of its sources exist when their names are read (a document
  // written by hand may name a source before the count).
  void ReadOptions(const MSystem::SXMLDocument& element) override;
  // The image resources of the owning composer, for any index.
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;

 protected:
  // Cuts the table back to the head and appends ref_count reference rows.
  void RebuildReferenceProperties();

  // The sources in order, each non-empty name looked up: kResultPending at
  // once for a pending container, 1 for a container that is this
  // procedure's own; nested (when given) receives the buffer lists of the
  // sources' image procedures; every frame of each source image (converted
  // to formatARGB 32 bits unless formatARGB or formatABGR) goes to frames.
  // Nothing but those conversions changes before the answer. formats,
  // when given, receives for each frame its image's format before the
  // conversion.
  ZSLResult CollectSourceFrames(S3DSceneComposer::ResourceAssets* store, MSystem::SArray<MGLImageBuffer*>& frames,
                                MSystem::SArray<MGLImageBuffer*>* nested, MSystem::SArray<uint32_t>* formats = nullptr);

 private:
  uint32_t m_headCount;
  int32_t m_referenceCount = 0;
  MSystem::SObjectArray<MSystem::SString> m_keys;
  MSystem::SObjectArray<MSystem::SString> m_labels;
  MSystem::SObjectArray<MSystem::SString> m_names;
};

}  // namespace MirelGL
