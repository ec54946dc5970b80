// Matrix and rotation sequencers (s3d_composer_matrix_sequencer.h).
#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

namespace MirelGL {

using MatrixSequencer = S3DSceneComposer::MatrixSequencer;
using RotationSequencer = S3DSceneComposer::RotationSequencer;
using Sequencer = S3DSceneComposer::Sequencer;

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::MatrixSequencer, "MirelGL::S3DSceneComposer::MatrixSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::MatrixSequencer; })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::RotationSequencer,
                                       "MirelGL::S3DSceneComposer::RotationSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::RotationSequencer; })

namespace {

S3DMatrix Blend(const S3DMatrix& a, const S3DMatrix& b, double h) {
  S3DMatrix m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] = (1.0 - h) * a.m[r][c] + h * b.m[r][c];
  return m;
}

S3DQuaternion Slerp(const S3DQuaternion& a, const S3DQuaternion& b, double t) {
  S3DQuaternion q;
  return q.Slerp(a, b, t);
}

// Time to the nearest whole frame, ties to even (NaN 0), as a double for
// the key search.
double RoundedFrame(double t) { return t == t ? std::nearbyint(t) : 0.0; }

int64_t WholeFrame(double t) {
  if (!(t == t)) return 0;
  double f = std::floor(t);
  if (f <= -9.0e18) return INT64_MIN / 2;
  if (f >= 9.0e18) return INT64_MAX / 2;
  return static_cast<int64_t>(f);
}

// The table index of a frame, clamped into the table (length > 0).
uint32_t Clamp(int64_t i, uint32_t length) {
  if (i < 0) return 0;
  if (i >= static_cast<int64_t>(length)) return length - 1;
  return static_cast<uint32_t>(i);
}

// The span of a key table (64 bits) when a table of it fits the cap, else 0.
uint32_t TableSpan(const S3DKeyFrame* keys, uint32_t count) {
  int64_t span = static_cast<int64_t>(keys[count - 1].frame) - keys[0].frame + 1;
  return span >= 1 && span <= kMaxFrameTableEntries ? static_cast<uint32_t>(span) : 0;
}

// Fills a table segment by segment with value(i, h); the caller sized it.
template <class T, class F>
void FillTable(MSystem::SArray<T>& table, const S3DKeyFrame* keys, uint32_t count, F value) {
  const int64_t span = table.GetLength();
  int64_t p = 0;
  for (uint32_t i = 1; i < count; ++i) {
    const S3DKeyFrame& a = keys[i - 1];
    const S3DKeyFrame& b = keys[i];
    for (int64_t f = keys[0].frame + p; f <= b.frame && p < span; f = keys[0].frame + p) {
      double h = 1.0;
      if (a.frame < b.frame)
        h = Sequencer::EaseSegment(a, b, static_cast<double>(f - a.frame) / (static_cast<double>(b.frame) - a.frame));
      table[static_cast<uint32_t>(p++)] = value(i, h);
    }
  }
  for (; p < span; ++p) table[static_cast<uint32_t>(p)] = value(count - 1, 1.0);
}

template <class T>
bool SizeTable(MSystem::SArray<T>& table, uint32_t count, const T& fill) {
  table.Clear();
  if (count > kMaxFrameTableEntries || !table.TryReserve(count)) return false;
  table.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) table[i] = fill;
  return true;
}

template <class T>
void SwapAt(MSystem::SArray<T>& values, uint32_t a, uint32_t b) {
  if (a >= values.GetLength() || b >= values.GetLength()) return;
  T t = values[a];
  values[a] = values[b];
  values[b] = t;
}

}  // namespace

// --- MatrixSequencer

MatrixSequencer::~MatrixSequencer() = default;

S3DMatrix& MatrixSequencer::GetMatrix(S3DMatrix& out, uint32_t index) {
  return out = index < m_values.GetLength() ? m_values[index] : m_default;
}

void MatrixSequencer::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index < m_values.GetLength()) {
    m_values[index] = value;
    m_bTableValid = false;
  } else {
    m_default = value;
  }
}

void MatrixSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  Sequencer::InsertKeyFrame(index, key);
  m_values.Insert(index < m_values.GetLength() ? index : m_values.GetLength(), S3DMatrix());
  m_bTableValid = false;
}

void MatrixSequencer::RemoveKeyFrame(uint32_t index) {
  Sequencer::RemoveKeyFrame(index);
  if (index < m_values.GetLength()) m_values.RemoveAt(index);
  m_bTableValid = false;
}

void MatrixSequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  Sequencer::SwapKeyFrame(index1, index2);
  SwapAt(m_values, index1, index2);
}

void MatrixSequencer::UpdateAllFrameValues() {
  m_bTableValid = false;
  m_table.Clear();
  const uint32_t count = KeyCount();
  if (count < 2) return;
  NormalizeKeyFrameOrder();
  const uint32_t span = TableSpan(Keys(), count);
  if (!span || !SizeTable(m_table, span, S3DMatrix())) return;  // lookups blend the keys
  FillTable(m_table, Keys(), count, [this](uint32_t i, double h) {
    S3DMatrix a, b;
    return Blend(GetMatrix(a, i - 1), GetMatrix(b, i), h);
  });
  m_nFirstFrame = Keys()[0].frame;
  m_bTableValid = true;
}

S3DMatrix& MatrixSequencer::GetFrameMatrix(S3DMatrix& out, double time) {
  const double r = RoundedFrame(time);
  if (m_bTableValid && m_table.GetLength() > 0) {
    const int64_t f = WholeFrame(r);
    return out = m_table[Clamp(f - m_nFirstFrame, m_table.GetLength())];
  }
  double p = 0.0;
  const uint32_t i = GetKeyFrameProgress(p, r);
  if (i >= m_values.GetLength()) return out = m_default;
  if (i + 1 < m_values.GetLength() && p != 0.0) return out = Blend(m_values[i], m_values[i + 1], p);
  return out = m_values[i];
}

int32_t MatrixSequencer::ReadFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  struct Sink : FrameSequenceSink {
    MSystem::SArray<S3DMatrix>& table;
    explicit Sink(MSystem::SArray<S3DMatrix>& t) : table(t) {}
    bool Resize(uint32_t count) override {
      S3DMatrix zero(0, 0, 0);
      return SizeTable(table, count, zero);
    }
    void ParseEntry(uint32_t index, const char16_t* text) override {
      S3DMatrix m;
      if (ParseMatrixText(m, text)) table[index] = m;
    }
  } sink(m_table);
  int32_t first = 0;
  m_bTableValid = ReadFrameSequenceText(element, sink, first);
  if (!m_bTableValid) m_table.Clear();
  m_nFirstFrame = first;
  return 0;
}

int32_t MatrixSequencer::WriteFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  MSystem::SString entries, text;
  const uint32_t n = m_bTableValid ? m_table.GetLength() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    FormatMatrixText(text, m_table[i]);
    entries += text;
    entries += u" / ";
  }
  WriteFrameSequenceText(element, m_nFirstFrame, n, entries);
  return 0;
}

int32_t MatrixSequencer::SetFrameSequenceRange(int32_t firstFrame, uint32_t count) {
  S3DMatrix zero(0, 0, 0);
  if (!SizeTable(m_table, count, zero)) return 1;
  m_nFirstFrame = firstFrame;
  m_bTableValid = true;
  return 0;
}

int32_t MatrixSequencer::SetFrameSequenceMatrix(int32_t frame, const S3DMatrix& value) {
  int64_t i = static_cast<int64_t>(frame) - m_nFirstFrame;
  if (i < 0 || i >= static_cast<int64_t>(m_table.GetLength())) return 1;
  m_table[static_cast<uint32_t>(i)] = value;
  return 0;
}

Sequencer* MatrixSequencer::Duplicate() { return new MatrixSequencer(*this); }

// --- RotationSequencer

RotationSequencer::~RotationSequencer() = default;

bool RotationSequencer::GetKeyQuaternion(uint32_t index, S3DQuaternion& out) const {
  if (index >= m_values.GetLength()) return false;
  out = m_values[index];
  return true;
}

void RotationSequencer::SetKeyQuaternion(uint32_t index, const S3DQuaternion& q) {
  if (index < m_values.GetLength()) {
    m_values[index] = q;
    m_bTableValid = false;
  } else {
    m_default = q;
  }
}

S3DMatrix& RotationSequencer::GetMatrix(S3DMatrix& out, uint32_t index) {
  return (index < m_values.GetLength() ? m_values[index] : m_default).GetMatrix(out);
}

void RotationSequencer::SetMatrix(uint32_t index, const S3DMatrix& value) { SetKeyQuaternion(index, S3DQuaternion(value)); }

void RotationSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  Sequencer::InsertKeyFrame(index, key);
  m_values.Insert(index < m_values.GetLength() ? index : m_values.GetLength(), S3DQuaternion(1, 0, 0, 0));
  m_bTableValid = false;
}

void RotationSequencer::RemoveKeyFrame(uint32_t index) {
  Sequencer::RemoveKeyFrame(index);
  if (index < m_values.GetLength()) m_values.RemoveAt(index);
  m_bTableValid = false;
}

void RotationSequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  Sequencer::SwapKeyFrame(index1, index2);
  SwapAt(m_values, index1, index2);
}

void RotationSequencer::UpdateAllFrameValues() {
  m_bTableValid = false;
  m_table.Clear();
  const uint32_t count = KeyCount();
  if (count < 2) return;
  NormalizeKeyFrameOrder();
  const uint32_t span = TableSpan(Keys(), count);
  if (!span || !SizeTable(m_table, span, S3DQuaternion())) return;
  FillTable(m_table, Keys(), count, [this](uint32_t i, double h) {
    const S3DQuaternion a = i - 1 < m_values.GetLength() ? m_values[i - 1] : m_default;
    const S3DQuaternion b = i < m_values.GetLength() ? m_values[i] : m_default;
    return Slerp(a, b, h);
  });
  m_nFirstFrame = Keys()[0].frame;
  m_bTableValid = true;
}

S3DMatrix& RotationSequencer::GetFrameMatrix(S3DMatrix& out, double time) {
  if (m_bTableValid && m_table.GetLength() > 0) {
    const int64_t f = WholeFrame(time);
    const double frac = time == time ? time - static_cast<double>(f) : 0.0;
    const S3DQuaternion& q1 = m_table[Clamp(f - m_nFirstFrame, m_table.GetLength())];
    const S3DQuaternion& q2 = m_table[Clamp(f - m_nFirstFrame + 1, m_table.GetLength())];
    S3DQuaternion q = q1 * (1.0 - frac) + q2 * frac;
    return q.Normalize().GetMatrix(out);
  }
  double p = 0.0;
  const uint32_t i = GetKeyFrameProgress(p, RoundedFrame(time));
  if (i >= m_values.GetLength()) return m_default.GetMatrix(out);
  if (i + 1 < m_values.GetLength() && p != 0.0) return Slerp(m_values[i], m_values[i + 1], p).GetMatrix(out);
  return m_values[i].GetMatrix(out);
}

int32_t RotationSequencer::ReadFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  struct Sink : FrameSequenceSink {
    MSystem::SArray<S3DQuaternion>& table;
    explicit Sink(MSystem::SArray<S3DQuaternion>& t) : table(t) {}
    bool Resize(uint32_t count) override { return SizeTable(table, count, S3DQuaternion()); }
    void ParseEntry(uint32_t index, const char16_t* text) override {
      S3DMatrix m;
      if (ParseMatrixText(m, text)) table[index] = S3DQuaternion(m);
    }
  } sink(m_table);
  int32_t first = 0;
  m_bTableValid = ReadFrameSequenceText(element, sink, first);
  if (!m_bTableValid) m_table.Clear();
  m_nFirstFrame = first;
  return 0;
}

int32_t RotationSequencer::WriteFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  MSystem::SString entries, text;
  const uint32_t n = m_bTableValid ? m_table.GetLength() : 0;
  S3DMatrix m;
  for (uint32_t i = 0; i < n; ++i) {
    FormatMatrixText(text, m_table[i].GetMatrix(m));
    entries += text;
    entries += u" / ";
  }
  WriteFrameSequenceText(element, m_nFirstFrame, n, entries);
  return 0;
}

int32_t RotationSequencer::SetFrameSequenceRange(int32_t firstFrame, uint32_t count) {
  if (!SizeTable(m_table, count, S3DQuaternion())) return 1;
  m_nFirstFrame = firstFrame;
  m_bTableValid = true;
  return 0;
}

int32_t RotationSequencer::SetFrameSequenceMatrix(int32_t frame, const S3DMatrix& value) {
  int64_t i = static_cast<int64_t>(frame) - m_nFirstFrame;
  if (i < 0 || i >= static_cast<int64_t>(m_table.GetLength())) return 1;
  m_table[static_cast<uint32_t>(i)] = S3DQuaternion(value);
  return 0;
}

Sequencer* RotationSequencer::Duplicate() { return new RotationSequencer(*this); }

}  // namespace MirelGL
