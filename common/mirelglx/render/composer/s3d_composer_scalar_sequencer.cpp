// Scalar, integer and boolean sequencers (s3d_composer_scalar_sequencer.h).
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_frame_table.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using ScalarSequencer = S3DSceneComposer::ScalarSequencer;
using IntegerSequencer = S3DSceneComposer::IntegerSequencer;
using BooleanSequencer = S3DSceneComposer::BooleanSequencer;
using Sequencer = S3DSceneComposer::Sequencer;
using namespace frame_table;

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::ScalarSequencer, "MirelGL::S3DSceneComposer::ScalarSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::ScalarSequencer; })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::IntegerSequencer, "MirelGL::S3DSceneComposer::IntegerSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::IntegerSequencer; })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::BooleanSequencer, "MirelGL::S3DSceneComposer::BooleanSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::BooleanSequencer; })

namespace {

// The key at or before the time for the step sequencers.
uint32_t StepKey(const Sequencer& s, double t) {
  // Required by the call, but a step sequencer has no use for the progress between keys.
  double progress;
  return s.GetKeyFrameProgress(progress, std::floor(t));
}

}  // namespace

// Neighbouring x values must differ, since their distance is a divisor; BuildSegments ends a run
// at a repeated frame. No points append nothing.
void S3DBuildNaturalSpline(const double* x, const double* y, uint32_t m, MSystem::SArray<S3DSplineRecord>& out) {
  if (m == 0) return;
  if (m == 1) {
    out.Add({0, 0, 0, y[0], x[0]});
    return;
  }
  if (m == 2) {
    // Two points make a straight line: (0, 0) and (10, 5) give slope 0.5.
    out.Add({0, 0, (y[1] - y[0]) / (x[1] - x[0]), y[0], x[0]});
    return;
  }
  // Second derivatives M_1 .. M_{m-2} by the Thomas algorithm; M_0 and
  // M_{m-1} are 0.
  MSystem::SArray<double> M, c, d;
  M.SetLength(m);
  c.SetLength(m);
  d.SetLength(m);
  M[0] = M[m - 1] = 0.0;
  // Forward sweep, one row per interior point. The first row has no lower term because M[0] is 0.
  // For (0, 0), (10, 10), (20, 0) the only row has diag 40 and rhs -12, so d[1] is -0.3.
  for (uint32_t k = 1; k + 1 < m; ++k) {
    double hl = x[k] - x[k - 1];
    double hr = x[k + 1] - x[k];
    double diag = 2.0 * (x[k + 1] - x[k - 1]);
    double rhs = 6.0 * ((y[k + 1] - y[k]) / hr - (y[k] - y[k - 1]) / hl);
    double lower = k > 1 ? hl : 0.0;
    double denom = diag - lower * (k > 1 ? c[k - 1] : 0.0);
    c[k] = hr / denom;
    d[k] = (rhs - lower * (k > 1 ? d[k - 1] : 0.0)) / denom;
  }
  // Back substitution from the last interior point. m is at least 3 here, so m - 2 cannot wrap,
  // and the term with M[m - 1] is left out because it is 0.
  for (uint32_t k = m - 2; k >= 1; --k) {
    M[k] = d[k] - (k + 2 < m ? c[k] * M[k + 1] : 0.0);
    if (k == 1) break;
  }
  // Turns the second derivatives into one cubic per interval. In the example above the first piece
  // gets a = -0.005, b = 0, c = 1.5, d = 0, which gives 10 at u = 10 and so meets the middle
  // point.
  for (uint32_t k = 0; k + 1 < m; ++k) {
    double h = x[k + 1] - x[k];
    out.Add({(M[k + 1] - M[k]) / (6.0 * h), M[k] / 2.0, (y[k + 1] - y[k]) / h - (2.0 * M[k] + M[k + 1]) * h / 6.0, y[k],
             x[k]});
  }
  out.Add({0, 0, 0, y[m - 1], x[m - 1]});
}

// --- ScalarSequencer

ScalarSequencer::~ScalarSequencer() = default;

// Both flags must fall together, because GetFrameScalar rebuilds only when neither is set. This
// also gives up a table that was read or set from outside: the next rebuild clears it and works
// from the keys.
void ScalarSequencer::Invalidate() {
  m_bTableValid = false;
  m_bSegmentsBuilt = false;
}

double ScalarSequencer::GetScalar(uint32_t index) { return index < m_values.GetLength() ? m_values[index] : m_rDefault; }

// An index past the last value addresses the default, as in GetScalar.
void ScalarSequencer::SetScalar(uint32_t index, double value) {
  if (index < m_values.GetLength()) {
    m_values[index] = value;
    Invalidate();
  } else {
    m_rDefault = value;
  }
}

void ScalarSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  Sequencer::InsertKeyFrame(index, key);
  // Values are matched to keys by index alone, so each change to the key list is repeated here at
  // the same index. The new key starts at 0.0, not at m_rDefault.
  InsertValue(m_values, index, 0.0);
  Invalidate();
}

void ScalarSequencer::RemoveKeyFrame(uint32_t index) {
  Sequencer::RemoveKeyFrame(index);
  RemoveValue(m_values, index);
  Invalidate();
}

void ScalarSequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  Sequencer::SwapKeyFrame(index1, index2);
  SwapValues(m_values, index1, index2);
}

void ScalarSequencer::UpdateAllFrameValues() {
  m_table.Clear();
  m_records.Clear();
  m_runs.Clear();
  m_bTableValid = false;
  m_bSegmentsBuilt = false;
  // Both flags stay false here, so GetFrameScalar comes back on each call and then answers with
  // the default.
  if (KeyCount() < 2) return;
  // Must come before BuildSegments, which takes neighbouring keys as the ends of a segment.
  NormalizeKeyFrameOrder();
  BuildSegments();
}

void ScalarSequencer::BuildSegments() {
  const S3DKeyFrame* keys = Keys();
  const uint32_t count = KeyCount();
  m_runs.SetLength(count - 1);
  // A run with no records marks a segment that no spline covers; in the other interpolation modes
  // all entries stay so and are not read.
  for (uint32_t i = 0; i + 1 < count; ++i) m_runs[i] = {0, 0, 0};
  if (GetInterpolateMethod() == interpolateSpline) {
    MSystem::SArray<double> xs, ys;
    uint32_t n = 0;
    uint32_t runStart = 0, runRecords = 0, runFirst = 0;
    for (uint32_t i = 1; i < count; ++i) {
      // n is the last segment the current run covers, so a new run starts once i has passed it.
      // With frames 0, 10, 10, 20 the first run covers segment 1, segment 2 has no length and is
      // skipped, and the second run starts at segment 3.
      if (n < i) {
        while (i < count && keys[i].frame == keys[i - 1].frame) ++i;
        if (i >= count) break;
        runStart = i;
        xs.Clear();
        ys.Clear();
        xs.Add(keys[i - 1].frame);
        ys.Add(GetScalar(i - 1));
        for (uint32_t k = i; k < count; ++k) {
          if (keys[k].frame == xs[xs.GetLength() - 1]) break;
          xs.Add(keys[k].frame);
          ys.Add(GetScalar(k));
          // The corner key ends this run and is also the first point of the next, so the value
          // stays continuous while the slope may break.
          if (keys[k].flags & keyframeCorner) break;
        }
        runFirst = m_records.GetLength();
        S3DBuildNaturalSpline(xs.GetData(), ys.GetData(), xs.GetLength(), m_records);
        runRecords = m_records.GetLength() - runFirst;
        n = runStart + xs.GetLength() - 2;
      }
      m_runs[i - 1] = {runFirst, runRecords, runStart};
    }
  }
  // Set whether or not a table follows; without it, a span too long for a table would be rebuilt
  // on each query. The runs must be complete by now, since filling the table reads them through
  // SegmentValue.
  m_bSegmentsBuilt = true;
  m_nFirstFrame = keys[0].frame;
  // One pass leaves the last key the largest, so the span is never negative;
  // without a table frames are evaluated from the segments.
  m_bTableValid = BuildFrameTable(
      m_table, keys, count, [this](uint32_t i, int64_t f) { return SegmentValue(i, f); }, 0.0);
}

// i must be at least 1, since segment i lies between keys i - 1 and i.
double ScalarSequencer::SegmentValue(uint32_t i, int64_t f) const {
  const S3DKeyFrame& a = Keys()[i - 1];
  const S3DKeyFrame& b = Keys()[i];
  const double h = SegmentEase(a, b, f);
  if (GetInterpolateMethod() == interpolateSpline) {
    // Keys of one frame are a corner between runs: the later key holds.
    if (a.frame == b.frame) return i < m_values.GetLength() ? m_values[i] : m_rDefault;
    // Easing bends the time, not the value: the eased fraction is turned back into a frame and the
    // spline is read there. Between frames 10 and 20 an h of 0.25 reads the spline at 12.5.
    double t = (1.0 - h) * a.frame + h * b.frame;
    const SegmentRun& run = m_runs[i - 1];
    uint32_t r = i - run.start;
    if (run.recordCount == 0) return 0.0;
    if (i >= run.start && r < run.recordCount) return m_records[run.recordStart + r].At(t);
    return m_records[run.recordStart + run.recordCount - 1].d;
  }
  const double va = i - 1 < m_values.GetLength() ? m_values[i - 1] : m_rDefault;
  const double vb = i < m_values.GetLength() ? m_values[i] : m_rDefault;
  return (1.0 - h) * va + h * vb;
}

double ScalarSequencer::ValueAtFrame(int64_t frame) const {
  const uint32_t i = FrameSegment(frame);
  return SegmentValue(i, frame);
}

double ScalarSequencer::GetFrameScalar(double time) {
  // A valid table is enough to skip the rebuild, so one that was read or set from outside is used
  // as it is, even without keys.
  if (!m_bTableValid && !m_bSegmentsBuilt) UpdateAllFrameValues();
  const int64_t f = WholeFrame(time);
  const double frac = FrameFraction(time, f);
  if (m_bTableValid && m_table.GetLength() > 0) {
    const uint32_t length = m_table.GetLength();
    // Blends the entries of two neighbouring frames. With first frame 10, time 12.25 gives 0.75 of
    // entry 2 plus 0.25 of entry 3.
    return (1.0 - frac) * m_table[Clamp(f - m_nFirstFrame, length)] + frac * m_table[Clamp(f - m_nFirstFrame + 1, length)];
  }
  if (!m_bSegmentsBuilt || KeyCount() < 2) return m_rDefault;
  // The same blend without a table, with both frames computed from the segments on each call.
  return (1.0 - frac) * ValueAtFrame(f) + frac * ValueAtFrame(f + 1);
}

int32_t ScalarSequencer::ReadFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  int32_t first = 0;
  // Segments built from the keys no longer count once a table is read. If the read yields no valid
  // table, both flags are false and the next query computes from the keys; the answer is 0 either
  // way.
  m_bSegmentsBuilt = false;
  m_bTableValid = ReadFrameTable(element, m_table, 0.0, ParseScalarText, first);
  m_nFirstFrame = first;
  return 0;
}

int32_t ScalarSequencer::WriteFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  // Passes the table on in its present state and does not rebuild it, so after a key edit it goes
  // out marked as not valid until something has rebuilt it.
  WriteFrameTable(element, m_nFirstFrame, m_table, m_bTableValid, FormatScalarText);
  return 0;
}

int32_t ScalarSequencer::SetFrameSequenceRange(int32_t firstFrame, uint32_t count) {
  // Above the cap the table stays as it is.
  if (!SceneLimits::WithinCap(count, SceneLimits::kMaxFrameTableEntries) || !SizeTable(m_table, count, 0.0)) return 1;
  m_nFirstFrame = firstFrame;
  // From here the table answers ahead of the keys until an edit invalidates it. m_bSegmentsBuilt
  // may stay set, because GetFrameScalar tries the table first.
  m_bTableValid = true;
  return 0;
}

int32_t ScalarSequencer::SetFrameSequenceScalar(int32_t frame, double value) {
  // Frames are absolute: after SetFrameSequenceRange(100, 5) the entries stand for frames 100 to
  // 104, and frame 102 is entry 2.
  return SetEntry(m_table, m_nFirstFrame, frame, value);
}

// The copy takes the table, the runs and both flags along, so it needs no rebuild that the
// original did not need.
Sequencer* ScalarSequencer::Duplicate() { return new ScalarSequencer(*this); }

// --- IntegerSequencer

IntegerSequencer::~IntegerSequencer() = default;

int32_t IntegerSequencer::GetInteger(uint32_t index) { return index < m_values.GetLength() ? m_values[index] : m_nDefault; }

// Nothing to invalidate here: this sequencer caches no frames and looks up the key on each query.
void IntegerSequencer::SetInteger(uint32_t index, int32_t value) {
  if (index < m_values.GetLength())
    m_values[index] = value;
  else
    m_nDefault = value;
}

void IntegerSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  Sequencer::InsertKeyFrame(index, key);
  InsertValue(m_values, index, int32_t{0});
}

void IntegerSequencer::RemoveKeyFrame(uint32_t index) {
  Sequencer::RemoveKeyFrame(index);
  RemoveValue(m_values, index);
}

void IntegerSequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  Sequencer::SwapKeyFrame(index1, index2);
  SwapValues(m_values, index1, index2);
}

// Keys at frames 0 and 10 with values 3 and 8 give 3 at time 9.9 and 8 from time 10 on.
int32_t IntegerSequencer::GetFrameInteger(double time) { return GetInteger(StepKey(*this, time)); }

Sequencer* IntegerSequencer::Duplicate() { return new IntegerSequencer(*this); }

// --- BooleanSequencer

BooleanSequencer::~BooleanSequencer() = default;

bool BooleanSequencer::GetBoolean(uint32_t index) { return index < m_values.GetLength() ? m_values[index] != 0 : m_bDefault; }

void BooleanSequencer::SetBoolean(uint32_t index, bool value) {
  if (index < m_values.GetLength())
    m_values[index] = value ? 1 : 0;
  else
    m_bDefault = value;
}

void BooleanSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  Sequencer::InsertKeyFrame(index, key);
  // A new key starts as false even when the default is true.
  InsertValue(m_values, index, uint8_t{0});
}

void BooleanSequencer::RemoveKeyFrame(uint32_t index) {
  Sequencer::RemoveKeyFrame(index);
  RemoveValue(m_values, index);
}

void BooleanSequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  Sequencer::SwapKeyFrame(index1, index2);
  SwapValues(m_values, index1, index2);
}

bool BooleanSequencer::GetFrameBoolean(double time) {
  // With no keys the step key is 0, which holds no value: the default.
  return GetBoolean(StepKey(*this, time));
}

Sequencer* BooleanSequencer::Duplicate() { return new BooleanSequencer(*this); }

}  // namespace MirelGL
