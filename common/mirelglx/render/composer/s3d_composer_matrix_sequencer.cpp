// Matrix and rotation sequencers (s3d_composer_matrix_sequencer.h).
#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"

#include <cmath>

#include "common/mirelglx/render/composer/s3d_composer_frame_table.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

namespace MirelGL {

using MatrixSequencer = S3DSceneComposer::MatrixSequencer;
using RotationSequencer = S3DSceneComposer::RotationSequencer;
using Sequencer = S3DSceneComposer::Sequencer;
using namespace frame_table;

// Stores one value per key beside the base sequencer's key frames and answers what the value is at
// a given time. Setting, inserting or removing a key marks the frame table invalid;
// UpdateAllFrameValues orders the keys and builds an eased table from them, and GetFrameMatrix
// reads that table while it is valid or blends the two keys around the time. The table can also be
// read from XML, or sized by range and filled entry by entry. The matrix class answers at whole
// frames, while the rotation class works on quaternions and also blends between neighbouring table
// entries.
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

// What a rotation table holds where nothing was given: no rotation. A zero
// quaternion is none, turns every lookup into a zero matrix and cannot be
// written as a matrix text that reads back the same.
const S3DQuaternion kNoRotation(1, 0, 0, 0);

// Rotations are stored in files as matrix text, so the text is parsed as a matrix and then
// converted. On a parse failure out keeps its old value.
bool ParseRotationText(S3DQuaternion& out, const char16_t* text) {
  S3DMatrix m;
  if (!ParseMatrixText(m, text)) return false;
  out = S3DQuaternion(m);
  return true;
}

void FormatRotationText(MSystem::SString& out, const S3DQuaternion& q) {
  S3DMatrix m;
  FormatMatrixText(out, q.GetMatrix(m));
}

}  // namespace

// --- MatrixSequencer

MatrixSequencer::~MatrixSequencer() = default;

// An index without a key value reads the default, so a sequencer with no keys still has one value
// to give.
S3DMatrix& MatrixSequencer::GetMatrix(S3DMatrix& out, uint32_t index) {
  return out = index < m_values.GetLength() ? m_values[index] : m_default;
}

void MatrixSequencer::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index < m_values.GetLength()) {
    m_values[index] = value;
    m_bTableValid = false;
  } else {
    // Table lookups do not read the default, so the valid flag stays as it is.
    m_default = value;
  }
}

// The base inserts the key and the value goes in at the same index, which keeps m_values[i] the
// value of key i. The new key holds a default-constructed matrix until SetMatrix gives it another.
void MatrixSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  Sequencer::InsertKeyFrame(index, key);
  InsertValue(m_values, index, S3DMatrix());
  m_bTableValid = false;
}

void MatrixSequencer::RemoveKeyFrame(uint32_t index) {
  Sequencer::RemoveKeyFrame(index);
  RemoveValue(m_values, index);
  m_bTableValid = false;
}

// The values move with their keys; swapping only one of the two arrays would give each key the
// other's value.
void MatrixSequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  Sequencer::SwapKeyFrame(index1, index2);
  SwapValues(m_values, index1, index2);
}

// The old table is dropped first, so an early return leaves the lookups on the keys. Fewer than
// two keys make no segment to ease over.
void MatrixSequencer::UpdateAllFrameValues() {
  m_bTableValid = false;
  m_table.Clear();
  const uint32_t count = KeyCount();
  if (count < 2) return;
  // Must come before the keys are read: the segments run between neighbouring indexes, and keys[0]
  // gives the frame of table entry 0.
  NormalizeKeyFrameOrder();
  const S3DKeyFrame* keys = Keys();
  // i is the key that ends the segment and i - 1 the one that starts it; h is the progress between
  // them.
  auto value = [this](uint32_t i, double h) {
    S3DMatrix a, b;
    return Blend(GetMatrix(a, i - 1), GetMatrix(b, i), h);
  };
  if (!BuildEasedFrameTable(m_table, keys, count, value)) return;  // lookups blend the keys
  m_nFirstFrame = keys[0].frame;
  m_bTableValid = true;
}

S3DMatrix& MatrixSequencer::GetFrameMatrix(S3DMatrix& out, double time) {
  const double r = RoundedFrame(time);
  if (m_bTableValid && m_table.GetLength() > 0) {
    // The offset is taken in 64 bits, so a far-off time or a negative first frame cannot overflow
    // before the clamp.
    const int64_t f = WholeFrame(r);
    return out = m_table[Clamp(f - m_nFirstFrame, m_table.GetLength())];
  }
  double p = 0.0;
  const uint32_t i = GetKeyFrameProgress(p, r);
  // No value for the key found, as with an empty sequencer: the default stands in.
  if (i >= m_values.GetLength()) return out = m_default;
  // A blend needs a following key; on the last key, or exactly on a key, the stored matrix is
  // returned unblended.
  if (i + 1 < m_values.GetLength() && p != 0.0) return out = Blend(m_values[i], m_values[i + 1], p);
  return out = m_values[i];
}

// Returns 0 whether or not a table was read; the outcome is kept in the valid flag, and without a
// table the lookups blend the keys.
int32_t MatrixSequencer::ReadFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  int32_t first = 0;
  m_bTableValid = ReadFrameTable(element, m_table, S3DMatrix(0, 0, 0), ParseMatrixText, first);
  m_nFirstFrame = first;
  return 0;
}

int32_t MatrixSequencer::WriteFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  WriteFrameTable(element, m_nFirstFrame, m_table, m_bTableValid, FormatMatrixText);
  return 0;
}

// The table counts as valid at once, so entries not yet set through SetFrameSequenceMatrix read as
// zero matrices. When sizing fails it returns 1 and leaves the first frame and the flag alone.
int32_t MatrixSequencer::SetFrameSequenceRange(int32_t firstFrame, uint32_t count) {
  S3DMatrix zero(0, 0, 0);
  if (!SizeTable(m_table, count, zero)) return 1;
  m_nFirstFrame = firstFrame;
  m_bTableValid = true;
  return 0;
}

// frame is an absolute frame number, so SetFrameSequenceRange has to come first: with first frame
// 10, frame 12 is entry 2.
int32_t MatrixSequencer::SetFrameSequenceMatrix(int32_t frame, const S3DMatrix& value) {
  return SetEntry(m_table, m_nFirstFrame, frame, value);
}

Sequencer* MatrixSequencer::Duplicate() { return new MatrixSequencer(*this); }

// --- RotationSequencer

RotationSequencer::~RotationSequencer() = default;

// Unlike GetMatrix it does not fall back to the default: past the last key it returns false and
// out is untouched.
bool RotationSequencer::GetKeyQuaternion(uint32_t index, S3DQuaternion& out) const {
  if (index >= m_values.GetLength()) return false;
  out = m_values[index];
  return true;
}

// Keeps the quaternion as given, sign included. SetMatrix cannot do that, since q and -q have the
// same matrix.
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
  InsertValue(m_values, index, S3DQuaternion(1, 0, 0, 0));
  m_bTableValid = false;
}

void RotationSequencer::RemoveKeyFrame(uint32_t index) {
  Sequencer::RemoveKeyFrame(index);
  RemoveValue(m_values, index);
  m_bTableValid = false;
}

void RotationSequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  Sequencer::SwapKeyFrame(index1, index2);
  SwapValues(m_values, index1, index2);
}

// Follows the same steps as the matrix version, with spherical interpolation inside each segment.
void RotationSequencer::UpdateAllFrameValues() {
  m_bTableValid = false;
  m_table.Clear();
  const uint32_t count = KeyCount();
  if (count < 2) return;
  NormalizeKeyFrameOrder();
  const S3DKeyFrame* keys = Keys();
  auto value = [this](uint32_t i, double h) {
    const S3DQuaternion a = i - 1 < m_values.GetLength() ? m_values[i - 1] : m_default;
    const S3DQuaternion b = i < m_values.GetLength() ? m_values[i] : m_default;
    return Slerp(a, b, h);
  };
  if (!BuildEasedFrameTable(m_table, keys, count, value)) return;
  m_nFirstFrame = keys[0].frame;
  m_bTableValid = true;
}

// Time is not rounded while a table exists: with first frame 10, time 12.25 blends entries 2 and 3
// with weight 0.25. Past the last entry both indexes clamp to the same one, which then holds.
S3DMatrix& RotationSequencer::GetFrameMatrix(S3DMatrix& out, double time) {
  if (m_bTableValid && m_table.GetLength() > 0) {
    const int64_t f = WholeFrame(time);
    const double frac = FrameFraction(time, f);
    const S3DQuaternion& q1 = m_table[Clamp(f - m_nFirstFrame, m_table.GetLength())];
    const S3DQuaternion& q2 = m_table[Clamp(f - m_nFirstFrame + 1, m_table.GetLength())];
    // Two neighbouring entries may be q and nearly -q (one rotation, where a
    // key's next segment takes the other sign): the blend goes the shorter
    // way, never through an unrelated rotation.
    S3DQuaternion q;
    return q.Blend(q1, q2, frac).GetMatrix(out);
  }
  // Without a table the key search gets the whole frame, so time 12.25 gives the rotation of frame
  // 12.
  double p = 0.0;
  const uint32_t i = GetKeyFrameProgress(p, RoundedFrame(time));
  if (i >= m_values.GetLength()) return m_default.GetMatrix(out);
  if (i + 1 < m_values.GetLength() && p != 0.0) return Slerp(m_values[i], m_values[i + 1], p).GetMatrix(out);
  return m_values[i].GetMatrix(out);
}

int32_t RotationSequencer::ReadFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  int32_t first = 0;
  m_bTableValid = ReadFrameTable(element, m_table, kNoRotation, ParseRotationText, first);
  m_nFirstFrame = first;
  return 0;
}

int32_t RotationSequencer::WriteFrameSequence(MSystem::SXMLDocument& element, int32_t) {
  WriteFrameTable(element, m_nFirstFrame, m_table, m_bTableValid, FormatRotationText);
  return 0;
}

// Unset entries read as no rotation, so a partly filled table still yields usable matrices.
int32_t RotationSequencer::SetFrameSequenceRange(int32_t firstFrame, uint32_t count) {
  if (!SizeTable(m_table, count, kNoRotation)) return 1;
  m_nFirstFrame = firstFrame;
  m_bTableValid = true;
  return 0;
}

int32_t RotationSequencer::SetFrameSequenceMatrix(int32_t frame, const S3DMatrix& value) {
  return SetEntry(m_table, m_nFirstFrame, frame, S3DQuaternion(value));
}

Sequencer* RotationSequencer::Duplicate() { return new RotationSequencer(*this); }

}  // namespace MirelGL
