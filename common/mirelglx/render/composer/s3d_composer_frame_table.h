// What the value sequencers share: their value lists (one value per key)
// and their per-frame tables (sizing, filling, reading and writing them).
// Included by the sequencer sources only, so its templates reach no one
// else. Tables never exceed SceneLimits::kMaxFrameTableEntries entries.
#pragma once
#include <cmath>
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {
namespace frame_table {

// A time's whole frame within 64 bits (NaN counts as 0).
inline int64_t WholeFrame(double t) {
  if (!(t == t)) return 0;
  double f = std::floor(t);
  if (f <= -9.0e18) return INT64_MIN / 2;
  if (f >= 9.0e18) return INT64_MAX / 2;
  return static_cast<int64_t>(f);
}

// How far a time lies past its whole frame f (WholeFrame(t)), in [0, 1):
// 0 for NaN and for times beyond the 64-bit frames, where t - f is no
// fraction (it would weigh the end entries by -inf and inf).
inline double FrameFraction(double t, int64_t f) {
  const double frac = t - static_cast<double>(f);
  return frac >= 0.0 && frac < 1.0 ? frac : 0.0;
}

// The table index of a frame, clamped into the table (length > 0).
inline uint32_t Clamp(int64_t i, uint32_t length) {
  if (i < 0) return 0;
  if (i >= static_cast<int64_t>(length)) return length - 1;
  return static_cast<uint32_t>(i);
}

// How far frame f has moved from key a towards key b, eased (1 when the
// keys share a frame).
inline double SegmentEase(const S3DKeyFrame& a, const S3DKeyFrame& b, int64_t f) {
  if (!(a.frame < b.frame)) return 1.0;
  return S3DSceneComposer::Sequencer::EaseSegment(
      a, b, static_cast<double>(f - a.frame) / (static_cast<double>(b.frame) - a.frame));
}

// A key's value goes in at its index (at the end when past it).
template <class T>
void InsertValue(MSystem::SArray<T>& values, uint32_t index, const T& value) {
  values.Insert(index < values.GetLength() ? index : values.GetLength(), value);
}

template <class T>
void RemoveValue(MSystem::SArray<T>& values, uint32_t index) {
  if (index < values.GetLength()) values.RemoveAt(index);
}

// Swaps two values; nothing when either is missing.
template <class T>
void SwapValues(MSystem::SArray<T>& values, uint32_t a, uint32_t b) {
  if (a >= values.GetLength() || b >= values.GetLength()) return;
  T t = values[a];
  values[a] = values[b];
  values[b] = t;
}

// Empties the table, then gives it count entries of fill; false (empty)
// above the cap or when memory is short.
template <class T>
bool SizeTable(MSystem::SArray<T>& table, uint32_t count, const T& fill) {
  table.Clear();
  if (!SceneLimits::WithinCap(count, SceneLimits::kMaxFrameTableEntries) || !table.TryReserve(count)) return false;
  table.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) table[i] = fill;
  return true;
}

// Fills an empty table with one entry per frame from the first key to the
// last (two keys at least, last key the largest): value(i, f) of segment i
// (key i - 1 to key i) for frame f, rest past the segments. A frame with
// several keys holds the value of the segment that ends at the last one. False, and the
// table left empty, when the span (counted in 64 bits) exceeds the cap or
// memory is short.
template <class T, class F>
bool BuildFrameTable(MSystem::SArray<T>& table, const S3DKeyFrame* keys, uint32_t count, F value, const T& rest) {
  const int64_t span = static_cast<int64_t>(keys[count - 1].frame) - keys[0].frame + 1;
  if (span < 1 || !SceneLimits::WithinCap(span, SceneLimits::kMaxFrameTableEntries)) return false;
  if (!table.TryReserve(static_cast<uint32_t>(span))) return false;
  table.SetLength(static_cast<uint32_t>(span));
  int64_t p = 0;
  for (uint32_t i = 1; i < count; ++i) {
    for (int64_t f = keys[0].frame + p; f <= keys[i].frame && p < span; f = keys[0].frame + p)
      table[static_cast<uint32_t>(p++)] = value(i, f);
    // A segment between keys of one frame fills nothing new: its frame
    // shows the later key.
    if (keys[i].frame == keys[i - 1].frame)
      table[static_cast<uint32_t>(static_cast<int64_t>(keys[i].frame) - keys[0].frame)] = value(i, keys[i].frame);
  }
  for (; p < span; ++p) table[static_cast<uint32_t>(p)] = rest;
  return true;
}

// The same table with value(i, h) at the eased progress h through segment
// i; value(count - 1, 1) past the segments.
template <class T, class F>
bool BuildEasedFrameTable(MSystem::SArray<T>& table, const S3DKeyFrame* keys, uint32_t count, F value) {
  auto eased = [&](uint32_t i, int64_t f) { return value(i, SegmentEase(keys[i - 1], keys[i], f)); };
  return BuildFrameTable(table, keys, count, eased, value(count - 1, 1.0));
}

// Sets the entry of a frame; 1 when the frame is outside the table.
template <class T>
int32_t SetEntry(MSystem::SArray<T>& table, int32_t firstFrame, int32_t frame, const T& value) {
  int64_t i = static_cast<int64_t>(frame) - firstFrame;
  if (i < 0 || i >= static_cast<int64_t>(table.GetLength())) return 1;
  table[static_cast<uint32_t>(i)] = value;
  return 0;
}

}  // namespace frame_table

template <class T, class Parse>
bool S3DSceneComposer::Sequencer::ReadFrameTable(MSystem::SXMLDocument& element, MSystem::SArray<T>& table,
                                                 const T& zero, Parse parse, int32_t& firstFrame) {
  struct Sink : FrameSequenceSink {
    MSystem::SArray<T>& table;
    const T& zero;
    Parse& parse;
    Sink(MSystem::SArray<T>& t, const T& z, Parse& p) : table(t), zero(z), parse(p) {}
    bool Resize(uint32_t count) override { return frame_table::SizeTable(table, count, zero); }
    void ParseEntry(uint32_t index, const char16_t* text) override {
      T v;
      if (parse(v, text)) table[index] = v;
    }
  } sink(table, zero, parse);
  firstFrame = 0;
  const bool valid = ReadFrameSequenceText(element, sink, firstFrame);
  if (!valid) table.Clear();
  return valid;
}

template <class T, class Format>
void S3DSceneComposer::Sequencer::WriteFrameTable(MSystem::SXMLDocument& element, int32_t firstFrame,
                                                  const MSystem::SArray<T>& table, bool valid, Format format) {
  MSystem::SString entries, text;
  const uint32_t n = valid ? table.GetLength() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    format(text, table[i]);
    entries += text;
    entries += u" / ";
  }
  WriteFrameSequenceText(element, firstFrame, n, entries);
}

}  // namespace MirelGL
