// CommandSequencer (s3d_composer_command_sequencer.h).
#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"

#include <cmath>

namespace MirelGL {

using CommandSequencer = S3DSceneComposer::CommandSequencer;
using MSystem::SString;

// Keeps a text beside each key of a sequencer and turns a time into the text to run or show. The
// key edits go to the base sequencer and are repeated on the text array, so both must stay in the
// same order. GetFrameCommand is stateful: it remembers the last key reached, and the next call
// continues from there.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::CommandSequencer, "MirelGL::S3DSceneComposer::CommandSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::CommandSequencer; })

CommandSequencer::CommandSequencer(const CommandSequencer& other)
    : Sequencer(other), m_default(other.m_default), m_nLastFired(other.m_nLastFired), m_fired(other.m_fired) {
  m_texts.Copy(other.m_texts);
}

CommandSequencer::~CommandSequencer() = default;

const char16_t* CommandSequencer::GetString(uint32_t index) {
  // An index past the texts means the default text. A key whose own text is empty gives null and
  // does not fall back to the default.
  if (index < m_texts.GetLength()) {
    const SString* text = m_texts[index];
    return text && !text->IsEmpty() ? text->GetString() : nullptr;
  }
  return m_default.IsEmpty() ? nullptr : m_default.GetString();
}

void CommandSequencer::SetString(uint32_t index, const char16_t* text) {
  if (index < m_texts.GetLength()) {
    if (!m_texts[index]) m_texts.SetAt(index, new SString);
    if (SString* s = m_texts[index]) s->SetString(text ? text : u"");
  } else {
    m_default.SetString(text ? text : u"");
  }
}

void CommandSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  // Clamped before both inserts, so that an index past the end appends the key and its text at the
  // same place.
  if (index > KeyCount()) index = KeyCount();
  Sequencer::InsertKeyFrame(index, key);
  m_texts.InsertAt(index < m_texts.GetLength() ? index : m_texts.GetLength(), new SString);
}

void CommandSequencer::RemoveKeyFrame(uint32_t index) {
  if (index >= KeyCount()) return;
  Sequencer::RemoveKeyFrame(index);
  if (index < m_texts.GetLength()) m_texts.RemoveAt(index);
}

void CommandSequencer::SwapKeyFrame(uint32_t i, uint32_t j) {
  Sequencer::SwapKeyFrame(i, j);
  if (i >= m_texts.GetLength() || j >= m_texts.GetLength()) return;
  SString* t = m_texts[i];
  m_texts[i] = m_texts[j];
  m_texts[j] = t;
}

const char16_t* CommandSequencer::GetFrameCommand(double time, int32_t mode) {
  const double f = time == time ? std::floor(time) : 0.0;
  double progress;
  int64_t i = GetKeyFrameProgress(progress, f);
  const uint32_t count = KeyCount();
  auto textOf = [this](int64_t k) -> const SString* {
    return k >= 0 && k < static_cast<int64_t>(m_texts.GetLength()) ? m_texts[static_cast<uint32_t>(k)] : nullptr;
  };
  if (GetInterpolateMethod() == interpolateSelector) {
    if (count && textOf(i)) return GetString(static_cast<uint32_t>(i));
    return m_default.IsEmpty() ? nullptr : m_default.GetString();
  }
  // For a frame ahead of key 0 an index of 0 becomes -1, so the loop below has nothing to fire.
  if (count == 0 || (i < count && f < Keys()[i].frame)) i -= 1;  // before the first key
  if (mode == 0 || mode == 1) {
    m_fired.SetString(u"");
    // With key 0 fired last and key 2 now reached, texts 1 and 2 are joined by a line break. When
    // time runs back the loop is empty and the remembered index drops, so later keys can fire
    // again.
    for (int64_t k = static_cast<int64_t>(m_nLastFired) + 1; k <= i; ++k) {
      const SString* text = textOf(k);
      if (!text) continue;
      if (!m_fired.IsEmpty() && m_fired.GetCharFromEnd(0) != u'\n') m_fired.AppendChar(u'\n');
      m_fired += *text;
    }
    m_nLastFired = static_cast<int32_t>(i);
    return m_fired.GetString();
  }
  // The position is recorded in these modes too, so a later call in mode 0 or 1 does not replay
  // the keys passed meanwhile.
  m_nLastFired = static_cast<int32_t>(i);
  if (i >= 0 && i < count && Keys()[i].frame == f) {
    const SString* text = textOf(i);
    return text ? text->GetString() : nullptr;
  }
  return nullptr;
}

S3DSceneComposer::Sequencer* CommandSequencer::Duplicate() { return new CommandSequencer(*this); }

}  // namespace MirelGL
