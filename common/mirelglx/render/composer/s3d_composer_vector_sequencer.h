// VectorSequencer (3-vectors: eased linear, windowed natural splines per
// component, cubic Bezier with explicit handles; cached per frame) and
// VectorXSequencer (N doubles per key, eased linear, no table).
//
// Bezier layout: key k owns the in-handle 3k - 1 (none for key 0), the
// position 3k and the out-handle 3k + 1; the segment from key k - 1 to key
// k is (p(k-1), o(k-1), i(k), p(k)). Every value index the builders read
// is checked: a missing value reads as the default. Swaps in bezier mode
// move a key's whole group. The table follows the scalar sequencer's cap.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DSceneComposer::VectorSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(VectorSequencer, S3DSceneComposer::Sequencer)
 public:
  VectorSequencer() = default;
  VectorSequencer(const VectorSequencer& other) = default;
  ~VectorSequencer() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void UpdateAllFrameValues() override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  int32_t ReadFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  int32_t WriteFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  S3DVector& GetFrameVector(S3DVector& out, double time) override;
  int32_t SetFrameSequenceRange(int32_t firstFrame, uint32_t count) override;
  int32_t SetFrameSequenceVector(int32_t frame, const S3DVector& value) override;
  Sequencer* Duplicate() override;
  // Converts the value layout between bezier and the other methods.
  void ChangeInterpolation(int32_t method) override;
  bool UsesBezierLayout() const override { return GetInterpolateMethod() == interpolateBezier; }

  uint32_t GetValueCount() const { return m_values.GetLength(); }
  bool IsFrameTableValid() const { return m_bTableValid; }
  uint32_t GetFrameTableLength() const { return m_table.GetLength(); }

 private:
  using SegmentRun = S3DSplineSegmentRun;

  S3DVector ValueAt(uint32_t index) const {
    return index < m_values.GetLength() ? m_values[index] : m_default;
  }
  void Invalidate() { m_bTableValid = m_bSegmentsBuilt = false; }
  void BuildSegments();
  S3DVector SegmentValue(uint32_t i, int64_t frame) const;
  S3DVector ValueAtFrame(int64_t frame) const;

  S3DVector m_default;
  MSystem::SArray<S3DVector> m_values;
  MSystem::SArray<S3DVector> m_table;
  int32_t m_nFirstFrame = 0;
  bool m_bTableValid = false;
  bool m_bSegmentsBuilt = false;
  MSystem::SArray<S3DSplineRecord> m_records[3];  // x, y, z pieces of the runs
  MSystem::SArray<SegmentRun> m_runs;             // index i - 1 for segment i
};

class S3DSceneComposer::VectorXSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(VectorXSequencer, S3DSceneComposer::Sequencer)
 public:
  // N doubles per key (16, 4 or 2 for the raw property types).
  explicit VectorXSequencer(uint32_t elements = 4);
  VectorXSequencer(const VectorXSequencer& other) = default;
  ~VectorXSequencer() override;

  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  uint32_t GetFrameVectorX(void* buffer, uint32_t size, double time) override;
  Sequencer* Duplicate() override;

  uint32_t GetElementCount() const { return m_nElements; }

 private:
  const double* KeyValues(uint32_t key) const;

  MSystem::SArray<double> m_default;
  MSystem::SArray<double> m_values;
  uint32_t m_nElements;
};

}  // namespace MirelGL
