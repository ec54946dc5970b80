// S3DSceneComposer::Sequencer (s3d_composer_sequencer.h).
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

S3DWriteVerdict S3DJudgeKeyFrame(const S3DKeyFrame& key) {
  const double speeds[2] = {key.in_speed, key.out_speed};
  return S3DJudgeReals(speeds, 2);
}

using Sequencer = S3DSceneComposer::Sequencer;
using MSystem::SString;
using MSystem::SXMLDocument;

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::Sequencer, "MirelGL::S3DSceneComposer::Sequencer")

const MSystem::KEYWORD_ENTRY kInterpolationKeywords[] = {
    {u"signal", interpolateSignal}, {u"selector", interpolateSelector}, {u"linear", interpolateLinear},
    {u"spline", interpolateSpline}, {u"bezier", interpolateBezier},     {nullptr, 0},
};

const MSystem::KEYWORD_ENTRY kKeyFrameFlagKeywords[] = {{u"corner", keyframeCorner}, {nullptr, 0}};

Sequencer::Sequencer(const Sequencer& other)
    : Parameter(other), m_nInterpolation(other.m_nInterpolation), m_keys(other.m_keys) {}

Sequencer::~Sequencer() = default;

const char16_t* Sequencer::GetTypeName() { return u"Quillon4.SceneSequencer"; }

// --- key frames

bool Sequencer::GetKeyFrame(uint32_t index, S3DKeyFrame& out) {
  if (index >= m_keys.GetLength()) return false;
  out = m_keys[index];
  return true;
}

bool Sequencer::SetKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  if (index >= m_keys.GetLength()) return false;
  m_keys[index] = key;
  return true;
}

uint32_t Sequencer::GetKeyFrameCount() { return m_keys.GetLength(); }

void Sequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  if (index > m_keys.GetLength()) index = m_keys.GetLength();
  m_keys.Insert(index, key);
}

void Sequencer::RemoveKeyFrame(uint32_t index) {
  if (index < m_keys.GetLength()) m_keys.RemoveAt(index);
}

void Sequencer::UpdateAllFrameValues() {}

bool Sequencer::NormalizeKeyFrameOrder() {
  bool moved = false;
  for (uint32_t i = 1; i < m_keys.GetLength(); ++i) {
    if (m_keys[i].frame < m_keys[i - 1].frame) {
      SwapKeyFrame(i - 1, i);
      moved = true;
    }
  }
  return moved;
}

void Sequencer::SwapKeyFrame(uint32_t index1, uint32_t index2) {
  uint32_t n = m_keys.GetLength();
  if (index1 >= n || index2 >= n) return;
  S3DKeyFrame t = m_keys[index1];
  m_keys[index1] = m_keys[index2];
  m_keys[index2] = t;
}

// --- document element

namespace {

int32_t FrameAttribute(SXMLDocument& e, const char16_t* name) {
  // Past 64 bits the value is malformed, read as missing (never wrapped).
  int64_t v = S3DReadAttrWholeNumber(e, name, 0);
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// A speed attribute as a float; one a float cannot hold (or no number) is
// unreadable and reads as 0, so it is written back as it was read.
float SpeedAttribute(SXMLDocument& e, const char16_t* name) {
  const float speed = static_cast<float>(e.GetAttrReal(name, 0.0));
  return std::isfinite(speed) ? speed : 0.0f;
}

void AppendChild(SXMLDocument& parent, SXMLDocument* child, const char16_t* tag) {
  child->SetTag(tag);
  parent.AddChild(child);
}

}  // namespace

void Sequencer::ReadKeyFrameElement(SXMLDocument& child, int32_t type) {
  S3DKeyFrame key;
  key.frame = FrameAttribute(child, u"frame");
  key.flags = static_cast<uint32_t>(child.GetAttrFlags(u"flags", kKeyFrameFlagKeywords, 0));
  key.in_speed = SpeedAttribute(child, u"in_speed");
  key.out_speed = SpeedAttribute(child, u"out_speed");
  // After the keys of the same frame: keys of one frame keep their
  // document order, so a written element reads back equal.
  const uint32_t m = FindKeyIndexAfter(key.frame);
  InsertKeyFrame(m, key);
  if (SString* value = child.GetAttribute(u"value")) {
    if (UsesBezierLayout()) {
      ParseValue(type, 3 * m, value->GetString());
      SString* h0 = child.GetAttribute(u"handle0");
      if (m > 0 && h0) ParseValue(type, 3 * m - 1, h0->GetString());
      if (SString* h1 = child.GetAttribute(u"handle1")) ParseValue(type, 3 * m + 1, h1->GetString());
    } else {
      ParseValue(type, m, value->GetString());
    }
  }
}

int32_t Sequencer::ReadElement(SXMLDocument& element, int32_t type) {
  if (SString* keyword = element.GetAttribute(u"interpolation")) {
    int32_t index = -1;
    int64_t code = MSystem::GetKeywordValue(kInterpolationKeywords, keyword->GetString(), m_nInterpolation, &index);
    if (index >= 0) ChangeInterpolation(static_cast<int32_t>(code));
  }
  bool sequenceRead = false;
  // A run of "keyframe" elements is read in frame order (document order
  // within a frame): each key then goes in after the keys read before it,
  // so a document of n keys in falling order reads in n log n, not n^2.
  std::vector<std::pair<int32_t, SXMLDocument*>> run;
  auto readRun = [&] {
    std::stable_sort(run.begin(), run.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& key : run) ReadKeyFrameElement(*key.second, type);
    run.clear();
  };
  for (uint32_t c = 0; c < element.GetChildCount(); ++c) {
    SXMLDocument* child = element.GetChildAt(c);
    if (!child || child->GetTagType() != SXMLDocument::tagElement) continue;
    const SString& tag = child->GetTagName();
    if (tag == u"keyframe") {
      run.emplace_back(FrameAttribute(*child, u"frame"), child);
      continue;
    }
    readRun();
    if (tag == u"sequence") {
      ReadFrameSequence(*child, type);
      sequenceRead = true;
    } else if (tag == u"default") {
      if (SString* value = child->GetAttribute(u"value")) ParseValue(type, kDefaultIndex, value->GetString());
    }
  }
  readRun();
  if (!sequenceRead) UpdateAllFrameValues();
  return 0;
}

void Sequencer::ReportMalformedKeyFrames(S3DSceneComposer* composer, SXMLDocument& element) {
  if (!composer) return;
  for (uint32_t c = 0; c < element.GetChildCount(); ++c) {
    SXMLDocument* child = element.GetChildAt(c);
    if (!child || child->GetTagType() != SXMLDocument::tagElement || !(child->GetTagName() == u"keyframe")) continue;
    bool malformed = false;
    S3DReadAttrWholeNumber(*child, u"frame", 0, &malformed);
    if (!malformed) continue;
    SString text(u"frame=\"");
    text += child->GetAttrString(u"frame", u"");
    text += u"\"";
    composer->OutputError(u"属性の値が不正です：", nullptr, 0, text.GetString());
  }
}

int32_t Sequencer::ReadFrameSequence(SXMLDocument&, int32_t) { return 1; }

int32_t Sequencer::WriteElement(SXMLDocument& element, int32_t type, uint32_t writeFlags) {
  if (element.SetAttrKeyword(u"interpolation", kInterpolationKeywords, m_nInterpolation) != 0)
    element.RemoveAttribute(u"interpolation");
  SString text;
  SXMLDocument* def = element.CreateElement();
  AppendChild(element, def, u"default");
  FormatValue(text, type, kDefaultIndex);
  def->SetAttrString(u"value", text.GetString());
  const bool bezier = UsesBezierLayout();
  for (uint32_t i = 0; i < m_keys.GetLength(); ++i) {
    const S3DKeyFrame key = m_keys[i];
    SXMLDocument* child = element.CreateElement();
    AppendChild(element, child, u"keyframe");
    child->SetAttrInteger(u"frame", key.frame);
    child->SetAttrFlags(u"flags", kKeyFrameFlagKeywords, key.flags & keyframeCorner);
    child->SetAttrReal(u"in_speed", key.in_speed);
    child->SetAttrReal(u"out_speed", key.out_speed);
    FormatValue(text, type, bezier ? 3 * i : i);
    child->SetAttrString(u"value", text.GetString());
    if (bezier) {
      if (i > 0) {
        FormatValue(text, type, 3 * i - 1);
        child->SetAttrString(u"handle0", text.GetString());
      }
      FormatValue(text, type, 3 * i + 1);
      child->SetAttrString(u"handle1", text.GetString());
    }
  }
  if (writeFlags & 1) {
    SXMLDocument* sequence = element.CreateElement();
    sequence->SetTag(u"sequence");
    if (WriteFrameSequence(*sequence, type) == 0)
      element.AddChild(sequence);
    else
      delete sequence;
  }
  return 0;
}

int32_t Sequencer::WriteFrameSequence(SXMLDocument&, int32_t) { return 1; }

bool Sequencer::ReadFrameSequenceText(SXMLDocument& element, FrameSequenceSink& sink, int32_t& firstFrame) {
  int64_t duration = element.GetAttrInteger(u"duration", 0);
  firstFrame = FrameAttribute(element, u"first_frame");
  if (duration <= 0) return false;
  SString text = element.GetContentsText();
  // The text can supply no more entries than it has '/' marks (the last may
  // lack its mark): a huge duration over a short text allocates nothing.
  const char16_t* p = text.GetString();
  const uint32_t length = text.GetTextLength();
  uint64_t present = 0;
  for (uint32_t i = 0; i < length; ++i) present += p[i] == u'/';
  ++present;
  if (static_cast<uint64_t>(duration) > present) duration = static_cast<int64_t>(present);
  if (!SceneLimits::WithinCap(duration, SceneLimits::kMaxFrameTableEntries)) return false;
  const uint32_t count = static_cast<uint32_t>(duration);
  if (!sink.Resize(count)) return false;
  uint32_t at = 0;
  SString entry;
  for (uint32_t i = 0; i < count; ++i) {
    while (at < length && p[at] <= 32) ++at;
    if (at >= length) break;
    uint32_t end = at;
    while (end < length && p[end] != u'/') ++end;
    entry.SetString(p + at, static_cast<int32_t>(end - at));
    sink.ParseEntry(i, entry.GetString());
    at = end < length ? end + 1 : end;
  }
  return true;
}

void Sequencer::WriteFrameSequenceText(SXMLDocument& element, int32_t firstFrame, uint32_t count,
                                       const SString& entries) {
  element.SetAttrInteger(u"duration", count);
  element.SetAttrInteger(u"first_frame", firstFrame);
  element.SetContents(entries.GetString());
}

// --- values at a time (neutral here)

S3DMatrix& Sequencer::GetFrameMatrix(S3DMatrix& out, double) { return out.SetIdentity(); }

S3DVector& Sequencer::GetFrameVector(S3DVector& out, double) {
  out = S3DVector();
  return out;
}

double Sequencer::GetFrameScalar(double) { return 0.0; }
int32_t Sequencer::GetFrameInteger(double) { return 0; }
bool Sequencer::GetFrameBoolean(double) { return false; }
const char16_t* Sequencer::GetFrameCommand(double, int32_t) { return nullptr; }

S3DPoseBlendValue& Sequencer::GetFramePose(S3DPoseBlendValue& out, double) {
  out = S3DPoseBlendValue();
  return out;
}

uint32_t Sequencer::GetFrameVectorX(void*, uint32_t, double) { return 0; }
int32_t Sequencer::SetFrameSequenceRange(int32_t, uint32_t) { return 1; }
int32_t Sequencer::SetFrameSequenceMatrix(int32_t, const S3DMatrix&) { return 1; }
int32_t Sequencer::SetFrameSequenceVector(int32_t, const S3DVector&) { return 1; }
int32_t Sequencer::SetFrameSequenceScalar(int32_t, double) { return 1; }
int32_t Sequencer::SetFrameSequenceInteger(int32_t, int32_t) { return 1; }
int32_t Sequencer::SetFrameSequenceBoolean(int32_t, bool) { return 1; }
int32_t Sequencer::Reserved(void*, void*, void*) { return 0; }
void Sequencer::AttachOwner(ParameterProperty*) {}
uint32_t Sequencer::Notify(void*, ParameterProperty*, uint32_t) { return 0; }
void Sequencer::ChangeInterpolation(int32_t code) { m_nInterpolation = code; }

// --- key search and easing

bool Sequencer::GetKeyFrameRange(int32_t& first, int32_t& last) const {
  if (m_keys.GetLength() == 0) {
    first = last = 0;
    return false;
  }
  first = m_keys[0].frame;
  last = m_keys[m_keys.GetLength() - 1].frame;
  return true;
}

uint32_t Sequencer::FrameSegment(int64_t& frame) const {
  // The segment that starts at the last key at or before the frame, so a
  // frame with several keys shows the last of them.
  const S3DKeyFrame* keys = Keys();
  const uint32_t count = KeyCount();
  if (frame < keys[0].frame) frame = keys[0].frame;
  if (frame >= keys[count - 1].frame) {
    frame = keys[count - 1].frame;
    return count - 1;
  }
  const uint32_t j = FindKeyIndexAfter(static_cast<int32_t>(frame));
  return j == 0 ? 1 : j;
}

uint32_t Sequencer::FindKeyIndex(int32_t frame) const {
  // Signed 64-bit bounds: hi = -1 on an empty array ends the loop at once.
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(m_keys.GetLength()) - 1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    int32_t f = m_keys[static_cast<uint32_t>(mid)].frame;
    if (frame < f)
      hi = mid - 1;
    else if (f < frame)
      lo = mid + 1;
    else
      return static_cast<uint32_t>(mid);
  }
  return static_cast<uint32_t>(lo);
}

uint32_t Sequencer::FindKeyIndexAfter(int32_t frame) const {
  // The first key of a later frame: a binary search, so many keys of one
  // frame cost no scan through them.
  uint32_t lo = 0, hi = m_keys.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (m_keys[mid].frame <= frame)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int32_t Sequencer::FindKeyFrame(int32_t frame) const {
  uint32_t i = FindKeyIndex(frame);
  return i < m_keys.GetLength() && m_keys[i].frame == frame ? static_cast<int32_t>(i) : -1;
}

double Sequencer::EaseSegment(const S3DKeyFrame& a, const S3DKeyFrame& b, double x) {
  // The cubic Bezier 0, out/3, 1 - in/3, 1 in Bernstein form.
  const double c1 = a.out_speed / 3.0;
  const double c2 = 1.0 - b.in_speed / 3.0;
  const double y = 1.0 - x;
  return 3.0 * x * y * y * c1 + 3.0 * x * x * y * c2 + x * x * x;
}

uint32_t Sequencer::GetKeyFrameProgress(double& progress, double frame) const {
  progress = 0.0;
  const uint32_t count = m_keys.GetLength();
  if (count == 0) return 0;
  // NaN is frame 0, as for the frame tables (it has no whole frame).
  if (frame != frame) frame = 0.0;
  // The key search works on whole frames; a time between frames lies after
  // the key at its floor (clamped into 32 bits). Of several keys on one
  // frame the last (in document order) is the one at or before the time.
  double floor = std::floor(frame);
  int32_t whole = floor <= INT32_MIN ? INT32_MIN : floor >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(floor);
  const uint32_t after = FindKeyIndexAfter(whole);
  if (after == 0) return 0;  // before the first key
  const uint32_t i = after - 1;
  if (after >= count || (m_keys[i].frame == whole && frame == floor)) return i;
  const S3DKeyFrame& a = m_keys[i];
  const S3DKeyFrame& b = m_keys[after];
  double span = static_cast<double>(b.frame) - static_cast<double>(a.frame);
  double x = span > 0 ? (frame - a.frame) / span : 0.0;
  progress = EaseSegment(a, b, x);
  return i;
}

}  // namespace MirelGL
