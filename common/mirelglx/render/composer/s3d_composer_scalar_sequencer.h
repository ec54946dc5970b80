// The single-number sequencers: ScalarSequencer (doubles, eased linear or
// natural cubic spline runs, cached per frame), IntegerSequencer and
// BooleanSequencer (one value per key, stepping at the keys).
//
// Scalar table rules: the table covers the frames from the first key to
// the last, one entry per frame, and is made only when that span (counted
// in 64 bits) is at most SceneLimits::kMaxFrameTableEntries; otherwise the segments and
// spline runs are kept and frames are evaluated from them. With fewer than
// two keys there is no table and the default value answers.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"

namespace MirelGL {

// One piece of a natural cubic spline: ((a u + b) u + c) u + d, u = t - origin.
struct S3DSplineRecord {
  double a, b, c, d, origin;
  double At(double t) const {
    double u = t - origin;
    return ((a * u + b) * u + c) * u + d;
  }
};

// How segment i (from key i - 1 to key i) of a spline-mode sequencer is
// valued: the run of spline records that covers it.
struct S3DSplineSegmentRun {
  uint32_t recordStart;  // the run's first record
  uint32_t recordCount;  // 0: no run covers the segment
  uint32_t start;        // the run's first segment
};

// Records of the natural cubic spline through m points with increasing x
// (M_0 = M_{m-1} = 0): m - 1 pieces and a constant last record; one record
// for one or two points. Appends to out.
void S3DBuildNaturalSpline(const double* x, const double* y, uint32_t m, MSystem::SArray<S3DSplineRecord>& out);

class S3DSceneComposer::ScalarSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(ScalarSequencer, S3DSceneComposer::Sequencer)
 public:
  ScalarSequencer() = default;
  ScalarSequencer(const ScalarSequencer& other) = default;
  ~ScalarSequencer() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void UpdateAllFrameValues() override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  int32_t ReadFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  int32_t WriteFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  double GetFrameScalar(double time) override;
  int32_t SetFrameSequenceRange(int32_t firstFrame, uint32_t count) override;
  int32_t SetFrameSequenceScalar(int32_t frame, double value) override;
  Sequencer* Duplicate() override;

  bool IsFrameTableValid() const { return m_bTableValid; }
  uint32_t GetFrameTableLength() const { return m_table.GetLength(); }
  int32_t GetFirstFrame() const { return m_nFirstFrame; }

 private:
  using SegmentRun = S3DSplineSegmentRun;

  void Invalidate();
  // Segments and spline runs; the table itself when its span fits the cap.
  void BuildSegments();
  // The value at a whole frame, from the segments (the table's entry).
  double ValueAtFrame(int64_t frame) const;
  double SegmentValue(uint32_t i, int64_t frame) const;

  double m_rDefault = 0.0;
  MSystem::SArray<double> m_values;
  MSystem::SArray<double> m_table;
  int32_t m_nFirstFrame = 0;
  bool m_bTableValid = false;
  bool m_bSegmentsBuilt = false;
  MSystem::SArray<S3DSplineRecord> m_records;
  MSystem::SArray<SegmentRun> m_runs;  // index i - 1 for segment i
};

class S3DSceneComposer::IntegerSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(IntegerSequencer, S3DSceneComposer::Sequencer)
 public:
  IntegerSequencer() = default;
  IntegerSequencer(const IntegerSequencer& other) = default;
  ~IntegerSequencer() override;

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  int32_t GetFrameInteger(double time) override;
  Sequencer* Duplicate() override;

 private:
  int32_t m_nDefault = 0;
  MSystem::SArray<int32_t> m_values;
};

class S3DSceneComposer::BooleanSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(BooleanSequencer, S3DSceneComposer::Sequencer)
 public:
  BooleanSequencer() = default;
  BooleanSequencer(const BooleanSequencer& other) = default;
  ~BooleanSequencer() override;

  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  bool GetFrameBoolean(double time) override;
  Sequencer* Duplicate() override;

 private:
  bool m_bDefault = false;
  MSystem::SArray<uint8_t> m_values;
};

}  // namespace MirelGL
