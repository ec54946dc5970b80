// Vector and VectorX sequencers (s3d_composer_vector_sequencer.h).
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/s3d_cubic_spline.h"
#include "common/mirelglx/render/composer/s3d_composer_frame_table.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_bezier_path.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using VectorSequencer = S3DSceneComposer::VectorSequencer;
using VectorXSequencer = S3DSceneComposer::VectorXSequencer;
using Sequencer = S3DSceneComposer::Sequencer;
using namespace frame_table;

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::VectorSequencer, "MirelGL::S3DSceneComposer::VectorSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::VectorSequencer; })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::VectorXSequencer, "MirelGL::S3DSceneComposer::VectorXSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::VectorXSequencer; })

namespace {

// Both weights are written out, so for finite vectors h = 0 gives exactly a and h = 1 exactly b.
S3DVector Lerp(const S3DVector& a, const S3DVector& b, double h) { return a * (1.0 - h) + b * h; }

// The four cubic weights add up to 1; h = 0 yields c0 and h = 1 yields c3, so the curve passes
// through the key positions while c1 and c2 only shape it.
S3DVector Bezier(const S3DVector& c0, const S3DVector& c1, const S3DVector& c2, const S3DVector& c3, double h) {
  const double g = 1.0 - h;
  return c0 * (g * g * g) + c1 * (3.0 * h * g * g) + c2 * (3.0 * h * h * g) + c3 * (h * h * h);
}

}  // namespace

VectorSequencer::~VectorSequencer() = default;

S3DVector& VectorSequencer::GetVector(S3DVector& out, uint32_t index) { return out = ValueAt(index); }

void VectorSequencer::SetVector(uint32_t index, const S3DVector& value) {
  if (index < m_values.GetLength()) {
    m_values[index] = value;
    Invalidate();
  } else {
    // An index past the stored values sets the default instead, which GetFrameVector returns when
    // there are fewer than two keys and no table.
    m_default = value;
  }
}

// In the Bezier layout key k has its position at 3k and its out-handle at 3k + 1, and 3k + 2 is
// the in-handle of key k + 1. The other methods store one value per key. The insertion must keep
// whichever layout is current.
void VectorSequencer::InsertKeyFrame(uint32_t a, const S3DKeyFrame& key) {
  if (a > KeyCount()) a = KeyCount();
  const uint32_t count = m_values.GetLength();
  if (GetInterpolateMethod() == interpolateBezier) {
    const uint64_t e = 3ull * a;
    // Copied before anything moves: when the key goes in front of the first one, this position
    // fills its whole group.
    const S3DVector p = e < count ? m_values[static_cast<uint32_t>(e)] : S3DVector();
    Sequencer::InsertKeyFrame(a, key);
    if (e >= 3 && e < count) {
      // Split the segment that the key falls into at its middle; the curve
      // keeps its shape.
      const uint32_t s = static_cast<uint32_t>(e) - 3;
      S3DBezierPath src, left, right;
      src.SetLength(4);
      for (uint32_t k = 0; k < 4; ++k) src[k] = m_values[s + k];
      SplitBezierPath(src, 0.5, left, right);
      for (uint32_t k = 0; k < 4; ++k) m_values[s + k] = left[k];
      // The left half has overwritten the old four points and ends in the new key's position at e.
      // The right half's other three points go in behind it. With two keys in six values and a =
      // 1, points 0..3 are rewritten and 4..6 inserted, giving nine values for three keys.
      for (uint32_t k = 1; k < 4; ++k) m_values.Insert(static_cast<uint32_t>(e) + k, right[k]);
    } else {
      const uint32_t at = e < count ? static_cast<uint32_t>(e) : count;
      for (uint32_t k = 0; k < 3; ++k) m_values.Insert(at, p);
    }
  } else {
    S3DVector placeholder;
    if (a + 1 < count)
      placeholder = (m_values[a] + m_values[a + 1]) * 0.5;
    else if (a < count)
      placeholder = m_values[a];
    Sequencer::InsertKeyFrame(a, key);
    m_values.Insert(a < count ? a : count, placeholder);
  }
  Invalidate();
}

void VectorSequencer::RemoveKeyFrame(uint32_t index) {
  if (index >= KeyCount()) return;
  Sequencer::RemoveKeyFrame(index);
  const uint32_t count = m_values.GetLength();
  if (GetInterpolateMethod() == interpolateBezier) {
    // The key's own group goes: in-handle, position and out-handle, so the
    // neighbours keep their handles. Key 0 has no in-handle: its group is
    // p0, o0 and the next key's in-handle, which the new first key needs
    // no more. (Values 3k .. 3k + 2 of a later key would leave the next key
    // with the removed one's in-handle and drop its own.)
    const uint64_t s = index > 0 ? 3ull * index - 1 : 0;
    // With three keys in nine values, removing key 1 takes values 2..4. Old value 5, the in-handle
    // of key 2, moves to index 2, just before its position at 3. A list that ends early loses only
    // what it has.
    if (s < count) m_values.RemoveBetween(static_cast<uint32_t>(s), static_cast<uint32_t>(count - s < 3 ? count - s : 3));
  } else if (index < count) {
    m_values.RemoveAt(index);
  }
  Invalidate();
}

void VectorSequencer::SwapKeyFrame(uint32_t i, uint32_t j) {
  if (i >= KeyCount() || j >= KeyCount() || i == j) return;
  Sequencer::SwapKeyFrame(i, j);
  auto swap = [this](uint64_t a, uint64_t b) {
    // A pair is exchanged only if both values exist, so a short list is left alone at its end.
    if (a >= m_values.GetLength() || b >= m_values.GetLength()) return;
    S3DVector t = m_values[static_cast<uint32_t>(a)];
    m_values[static_cast<uint32_t>(a)] = m_values[static_cast<uint32_t>(b)];
    m_values[static_cast<uint32_t>(b)] = t;
  };
  if (GetInterpolateMethod() != interpolateBezier) {
    swap(i, j);
    return;
  }
  // The key's whole group moves: position, out-handle and (key 0 has
  // none) in-handle.
  swap(3ull * i, 3ull * j);
  swap(3ull * i + 1, 3ull * j + 1);
  // With i = 0 and j = 2, values 0 and 6 and values 1 and 7 change places, while value 5 stays and
  // now leads into the key that came from the front.
  if (i > 0 && j > 0) swap(3ull * i - 1, 3ull * j - 1);
}

// Converts the stored values between the two layouts before the method is stored. Changing between
// two methods that are not Bezier leaves the values as they are, since both keep one per key. If
// the list is too short to convert, the method still changes.
void VectorSequencer::ChangeInterpolation(int32_t method) {
  const int32_t current = GetInterpolateMethod();
  if (method == current) return;
  const uint32_t n = KeyCount();
  const uint32_t count = m_values.GetLength();
  if (current == interpolateBezier) {
    if (n > 0 && count >= 3ull * n - 2) {
      // Compacting in place works because the source 3k is never below the target k, so no
      // position is overwritten before it is read. The handles are dropped; a later change back to
      // Bezier computes new ones.
      for (uint32_t k = 0; k < n; ++k) m_values[k] = m_values[3 * k];
      m_values.SetLength(n);
    }
  } else if (method == interpolateBezier && n > 0 && count >= n) {
    S3DBezierPath path;
    const S3DVector* p = m_values.GetData();
    if (n == 1) {
      path.Add(p[0]);
    } else if (n == 2) {
      // Handles at the thirds make the curve the straight line at even speed: positions 0 and 9
      // give 0, 3, 6, 9.
      const S3DVector third = (p[1] - p[0]) * (1.0 / 3.0);
      path.Add(p[0]);
      path.Add(p[0] + third);
      path.Add(p[1] - third);
      path.Add(p[1]);
    } else {
      BuildBezierPath(path, p[0], p[1], p[2], 1.0, 1.0, 1.0, 1.0);
      for (uint32_t k = 3; k < n; ++k) AppendBezierPoint(path, p[k], 1.0, 1.0);
    }
    // Pads the last key to a full group of three, so one key holds 3 values and two keys hold 6.
    // The copy is needed because Add may move the array that the element lives in.
    const S3DVector last = path[path.GetLength() - 1];
    path.Add(last);
    path.Add(last);
    // The path is built apart from m_values because p points into that array; p must not be used
    // after this assignment.
    m_values = path;
  }
  StoreInterpolation(method);
  Invalidate();
}

void VectorSequencer::UpdateAllFrameValues() {
  m_table.Clear();
  for (auto& r : m_records) r.Clear();
  m_runs.Clear();
  Invalidate();
  // With fewer than two keys there is no interval to evaluate, and GetFrameVector falls back on
  // the default.
  if (KeyCount() < 2) return;
  // The order must be settled first, as BuildSegments compares the frames of neighbouring keys and
  // takes the first key's frame as the table's start.
  NormalizeKeyFrameOrder();
  BuildSegments();
}

// Cuts the keys into smooth runs for the spline method, then fills the frame table through
// SegmentValue. m_runs[i - 1] describes the interval from key i - 1 to key i, and all intervals of
// one run share the same record range.
void VectorSequencer::BuildSegments() {
  const S3DKeyFrame* keys = Keys();
  const uint32_t count = KeyCount();
  m_runs.SetLength(count - 1);
  for (uint32_t i = 0; i + 1 < count; ++i) m_runs[i] = {0, 0, 0};
  if (GetInterpolateMethod() == interpolateSpline) {
    MSystem::SArray<double> xs, ys[3];
    uint32_t n = 0;
    SegmentRun run{0, 0, 0};
    for (uint32_t i = 1; i < count; ++i) {
      // n is the last interval the current run covers. For frames 0, 10, 20, 20, 30 without
      // corners, the first run covers intervals 1 and 2, interval 3 has no length and keeps its
      // empty run, and the second run covers interval 4.
      if (n < i) {
        while (i < count && keys[i].frame == keys[i - 1].frame) ++i;
        if (i >= count) break;
        xs.Clear();
        for (auto& y : ys) y.Clear();
        auto add = [&](uint32_t k) {
          const S3DVector v = ValueAt(k);
          xs.Add(keys[k].frame);
          ys[0].Add(v.x);
          ys[1].Add(v.y);
          ys[2].Add(v.z);
        };
        add(i - 1);
        for (uint32_t k = i; k < count; ++k) {
          // Stops before a second key on the same frame, so the spline gets no interval of zero
          // width.
          if (keys[k].frame == xs[xs.GetLength() - 1]) break;
          add(k);
          // The corner key is added before the loop ends, and the next run starts with it through
          // add(i - 1). The curve stays joined there, but each side gets its own slope.
          if (keys[k].flags & keyframeCorner) break;
        }
        // One start index serves all three component lists, since they are filled together from
        // the same knots.
        run = {m_records[0].GetLength(), 0, i};
        for (int c = 0; c < 3; ++c) {
          S3DCubicSpline spline;
          spline.BuildLocal(ys[c].GetData(), xs.GetData(), xs.GetLength());
          for (uint32_t s = 0; s < spline.GetCount(); ++s) {
            const S3DCubicSpline::Segment* g = spline.GetSegment(s);
            m_records[c].Add({g->a, g->b, g->c, g->d, g->x0});
          }
          run.recordCount = spline.GetCount();
        }
        // The knots are keys i - 1 to i + length - 2: three knots from i = 1 give n = 2.
        n = i + xs.GetLength() - 2;
      }
      m_runs[i - 1] = run;
    }
  }
  // Set even if the table cannot be built: GetFrameVector then evaluates the segments directly
  // instead of rebuilding on each call.
  m_bSegmentsBuilt = true;
  m_nFirstFrame = keys[0].frame;
  m_bTableValid = BuildFrameTable(
      m_table, keys, count, [this](uint32_t i, int64_t f) { return SegmentValue(i, f); }, S3DVector());
}

// i names the later key of the interval, so it must be at least 1 and below KeyCount(). The frame
// is first turned into an eased progress h, which each method then uses in its own way.
S3DVector VectorSequencer::SegmentValue(uint32_t i, int64_t f) const {
  const S3DKeyFrame& a = Keys()[i - 1];
  const S3DKeyFrame& b = Keys()[i];
  const double h = SegmentEase(a, b, f);
  switch (GetInterpolateMethod()) {
    case interpolateSpline: {
      // Keys of one frame are a corner between runs: the later key holds.
      if (a.frame == b.frame) return ValueAt(i);
      // The spline is a function of frame time, so the eased progress is mapped back to it: h =
      // 0.25 between frames 10 and 20 gives 12.5.
      const double t = (1.0 - h) * a.frame + h * b.frame;
      const SegmentRun& run = m_runs[i - 1];
      if (run.recordCount == 0 || i < run.start) return S3DVector();
      // Records follow the run's intervals: in a run that starts at 4, interval 5 uses its second
      // record.
      uint32_t r = i - run.start;
      if (r >= run.recordCount) r = run.recordCount - 1;
      const uint32_t at = run.recordStart + r;
      // An interval past the run's records takes the last record's d as it stands, without
      // evaluating at t.
      if (i - run.start >= run.recordCount)
        return {m_records[0][at].d, m_records[1][at].d, m_records[2][at].d};
      return {m_records[0][at].At(t), m_records[1][at].At(t), m_records[2][at].At(t)};
    }
    case interpolateBezier: {
      // Every index is checked: a missing one reads as the default.
      const uint64_t e = 3ull * i;
      auto at = [this](uint64_t k) { return k < m_values.GetLength() ? m_values[static_cast<uint32_t>(k)] : m_default; };
      return Bezier(at(e - 3), at(e - 2), at(e - 1), at(e), h);
    }
    default:
      return Lerp(ValueAt(i - 1), ValueAt(i), h);
  }
}

S3DVector VectorSequencer::ValueAtFrame(int64_t frame) const {
  const uint32_t i = FrameSegment(frame);
  return SegmentValue(i, frame);
}

S3DVector& VectorSequencer::GetFrameVector(S3DVector& out, double time) {
  // A table that was read or sized by the caller is valid without built segments, so it is used as
  // it is and not replaced by one computed from the keys.
  if (!m_bTableValid && !m_bSegmentsBuilt) UpdateAllFrameValues();
  const int64_t f = WholeFrame(time);
  const double frac = FrameFraction(time, f);
  if (m_bTableValid && m_table.GetLength() > 0) {
    const uint32_t length = m_table.GetLength();
    // With a first frame of 10 and five entries, time 12.25 mixes entries 2 and 3 with weights
    // 0.75 and 0.25. Both indices are clamped, so times outside the table hold its end entries.
    return out = Lerp(m_table[Clamp(f - m_nFirstFrame, length)], m_table[Clamp(f - m_nFirstFrame + 1, length)], frac);
  }
  if (!m_bSegmentsBuilt || KeyCount() < 2) return out = m_default;
  // Without a table, the two whole frames around time are evaluated and mixed in the same way, so
  // the result follows the table's rule.
  return out = Lerp(ValueAtFrame(f), ValueAtFrame(f + 1), frac);
}

int32_t VectorSequencer::ReadFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  int32_t first = 0;
  // The table read here stands on its own. If reading fails, both flags are false and the next
  // GetFrameVector builds from the keys.
  m_bSegmentsBuilt = false;
  m_bTableValid = ReadFrameTable(element, m_table, S3DVector(), ParseVectorText, first);
  m_nFirstFrame = first;
  return 0;
}

int32_t VectorSequencer::WriteFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  WriteFrameTable(element, m_nFirstFrame, m_table, m_bTableValid, FormatVectorText);
  return 0;
}

int32_t VectorSequencer::SetFrameSequenceRange(int32_t firstFrame, uint32_t count) {
  // Above the cap the table stays as it is.
  if (!SceneLimits::WithinCap(count, SceneLimits::kMaxFrameTableEntries) || !SizeTable(m_table, count, S3DVector()))
    return 1;
  m_nFirstFrame = firstFrame;
  // Marks the table as usable, so entries set by SetFrameSequenceVector are not lost to a rebuild
  // on the next GetFrameVector.
  m_bTableValid = true;
  return 0;
}

int32_t VectorSequencer::SetFrameSequenceVector(int32_t frame, const S3DVector& value) {
  return SetEntry(m_table, m_nFirstFrame, frame, value);
}

Sequencer* VectorSequencer::Duplicate() { return new VectorSequencer(*this); }

// --- VectorXSequencer

VectorXSequencer::VectorXSequencer(uint32_t elements) : m_nElements(elements ? elements : 1) {
  // The default needs a full group of m_nElements numbers, because the getters copy that many from
  // it when a key has no values.
  m_default.SetLength(m_nElements);
  for (uint32_t k = 0; k < m_nElements; ++k) m_default[k] = 0.0;
}

VectorXSequencer::~VectorXSequencer() = default;

// Values lie in one flat array. With 4 elements, key 2 owns values 8..11 and needs a length of at
// least 12; an incomplete group counts as missing and gives null. The product is taken in 64 bits
// so a large key cannot wrap into range.
const double* VectorXSequencer::KeyValues(uint32_t key) const {
  const uint64_t at = static_cast<uint64_t>(key) * m_nElements;
  if (at + m_nElements > m_values.GetLength()) return nullptr;
  return m_values.GetData() + at;
}

uint32_t VectorXSequencer::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  // The buffer must be exactly 8 bytes per element; any other size copies nothing and returns 0.
  if (static_cast<uint64_t>(size) != 8ull * m_nElements || !buffer) return 0;
  const double* src = KeyValues(index);
  std::memcpy(buffer, src ? src : m_default.GetData(), size);
  return size;
}

uint32_t VectorXSequencer::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (static_cast<uint64_t>(size) != 8ull * m_nElements || !buffer) return 0;
  // The bytes are reals whatever record brought them (a binary one too):
  // they are finite or nothing is taken. Every finite value is kept, as
  // documents hold what the items held.
  if (S3DJudgeReals(buffer, m_nElements, SceneLimits::kMaxStoredMagnitude) != S3DWriteVerdict::written) return 0;
  // A key without a full group sends the values to the default, as in VectorSequencer::SetVector.
  double* dst = KeyValues(index) ? m_values.GetData() + static_cast<uint64_t>(index) * m_nElements : m_default.GetData();
  std::memcpy(dst, buffer, size);
  return size;
}

void VectorXSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  if (index > KeyCount()) index = KeyCount();
  Sequencer::InsertKeyFrame(index, key);
  uint64_t at = static_cast<uint64_t>(index) * m_nElements;
  // If the values end before this key's place, the group goes at the end.
  if (at > m_values.GetLength()) at = m_values.GetLength();
  m_values.InsertSpace(static_cast<uint32_t>(at), m_nElements);
  // InsertSpace only makes room here; the new key's numbers are defined by this loop.
  for (uint32_t k = 0; k < m_nElements; ++k) m_values[static_cast<uint32_t>(at) + k] = 0.0;
}

void VectorXSequencer::RemoveKeyFrame(uint32_t index) {
  if (index >= KeyCount()) return;
  Sequencer::RemoveKeyFrame(index);
  const uint64_t at = static_cast<uint64_t>(index) * m_nElements;
  const uint32_t count = m_values.GetLength();
  if (at < count) {
    // The last group may be incomplete, so no more is removed than the list holds.
    uint64_t n = count - at < m_nElements ? count - at : m_nElements;
    m_values.RemoveBetween(static_cast<uint32_t>(at), static_cast<uint32_t>(n));
  }
}

void VectorXSequencer::SwapKeyFrame(uint32_t i, uint32_t j) {
  if (i >= KeyCount() || j >= KeyCount() || i == j) return;
  Sequencer::SwapKeyFrame(i, j);
  // The key frames have already changed places; the numbers follow only if both groups are
  // complete.
  if (!KeyValues(i) || !KeyValues(j)) return;
  double* a = m_values.GetData() + static_cast<uint64_t>(i) * m_nElements;
  double* b = m_values.GetData() + static_cast<uint64_t>(j) * m_nElements;
  for (uint32_t k = 0; k < m_nElements; ++k) {
    double t = a[k];
    a[k] = b[k];
    b[k] = t;
  }
}

// Evaluates from the keys on each call and caches no table, so changed values take effect at once.
uint32_t VectorXSequencer::GetFrameVectorX(void* buffer, uint32_t size, double time) {
  if (static_cast<uint64_t>(size) != 8ull * m_nElements || !buffer) return 0;
  // The frame: single precision, rounded to nearest, ties to even.
  float f = static_cast<float>(time);
  // Time 2.5 gives frame 2 and 3.5 gives frame 4, so there is no mixing between whole frames as in
  // VectorSequencer. NaN fails f == f and is taken as frame 0.
  double frame = f == f ? std::nearbyint(static_cast<double>(f)) : 0.0;
  double p = 0.0;
  uint32_t i = GetKeyFrameProgress(p, frame);
  const double* a = KeyValues(i);
  const double* b = i + 1 < KeyCount() ? KeyValues(i + 1) : nullptr;
  // The results are stored as doubles, so the buffer must be aligned for them.
  auto* out = static_cast<double*>(buffer);
  if (a && b && p != 0.0) {
    for (uint32_t k = 0; k < m_nElements; ++k) out[k] = (1.0 - p) * a[k] + p * b[k];
  } else {
    // Exactly on a key, or with no following group to mix with, the key's own numbers are copied
    // unchanged; if it has none, the default is used.
    std::memcpy(out, a ? a : m_default.GetData(), size);
  }
  return size;
}

Sequencer* VectorXSequencer::Duplicate() { return new VectorXSequencer(*this); }

}  // namespace MirelGL
