// The message processor's characters and its "message" settings.
#include "common/dravin/dgl_message_processor.h"
#include "system/s_parser_error.h"

namespace DravinGL {

namespace {

// The position is the language number: 0 is jp, 1 is en. Character::names, Character::hasName and
// GetNameFor use the same numbers, so the order must not change.
const char16_t* const kLanguageCodes[2] = {u"jp", u"en"};

// The flag names in the order they are read: a later name sharing a bit
// with an earlier one has the last word.
const struct {
  const char16_t* name;
  uint32_t bit;
} kMessageFlagNames[] = {
    {u"stop_skip_no_read", DGLMessageProcessor::kFlagStopSkipNoRead},
    {u"stop_fast_skip_no_read", DGLMessageProcessor::kFlagStopFastSkipNoRead},
    {u"stop_skip_selector", DGLMessageProcessor::kFlagStopSkipSelector},
    {u"save_in_log", DGLMessageProcessor::kFlagSaveInLog},
    {u"nosave_in_skip", DGLMessageProcessor::kFlagNoSaveInSkip},
    {u"nosave_in_fast_skip", DGLMessageProcessor::kFlagNoSaveInFastSkip},
    {u"click_cancel_auto", DGLMessageProcessor::kFlagClickCancelAuto},
    {u"click_cancel_skip", DGLMessageProcessor::kFlagClickCancelSkip},
    {u"click_cancel_fast_skip", DGLMessageProcessor::kFlagClickCancelFastSkip},
};

// Adds one matcher for each "filter" element in the named child of the character. If that child is
// missing, the array stays as it was.
void LoadMatchers(MSystem::SXMLDocument* character, const char16_t* name,
                  MSystem::SObjectArray<MSystem::SUsageMatcher>& matchers) {
  MSystem::SXMLDocument* list = character->GetChildTag(MSystem::SXMLDocument::tagElement, name);
  if (!list) return;
  for (uint32_t i = 0; i < list->GetChildCount(); ++i) {
    MSystem::SXMLDocument* filter = list->GetChildAt(i);
    if (filter->GetTagType() != MSystem::SXMLDocument::tagElement || filter->GetTagName() != u"filter") continue;
    auto* matcher = new MSystem::SUsageMatcher;
    MSystem::SParserErrorLogger errors;
    // A usage that cannot be parsed costs only its own filter; the following ones are still
    // loaded.
    if (matcher->SetUsage(filter->GetAttrString(u"usage", u"").GetString(), &errors) != 0) {
      delete matcher;
      continue;
    }
    matchers.Add(matcher);
  }
}

// An empty list matches nothing. That is why a character without filters is never found by a file
// name, and why one without exceptions excludes none.
bool AnyMatches(const MSystem::SObjectArray<MSystem::SUsageMatcher>& matchers, const char16_t* name) {
  for (uint32_t i = 0; i < matchers.GetLength(); ++i) {
    // Parsing moves the parser along the name, so each matcher gets a new one that starts at the
    // first character.
    MSystem::SStringParser parser{MSystem::SString(name)};
    if (matchers[i]->ParseNext(parser, nullptr, nullptr) == 0) return true;
  }
  return false;
}

// The lead compared without regard to the case of a-z.
bool HasLead(const char16_t* name, const MSystem::SString& lead) {
  for (uint32_t i = 0; i < lead.GetTextLength(); ++i) {
    char16_t a = name[i], b = lead.GetCharAt(i);
    // The name ends before the lead does, so it cannot match; stopping here also keeps the loop
    // from reading past the terminator. With the lead "ab_", "AB_01" passes and "ab" fails at the
    // third character.
    if (a == 0) return false;
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Expects a new character: hasName is only ever set to true and the matchers are added to their
// arrays, so a second Load on the same object would mix both definitions.
void DGLMessageProcessor::Character::Load(MSystem::SXMLDocument* element) {
  index = static_cast<int32_t>(element->GetAttrInteger(u"index", 0));
  id = element->GetAttrString(u"id", u"");
  name = element->GetAttrString(u"name", u"");
  for (int32_t language = 0; language < 2; ++language) {
    MSystem::SString attribute(u"name_");
    attribute += kLanguageCodes[language];
    if (const MSystem::SString* text = element->GetAttribute(attribute.GetString())) {
      names[language] = *text;
      // Kept apart from the text because a present but empty attribute counts as a name:
      // GetNameFor then gives the empty text and not the general name.
      hasName[language] = true;
    }
  }
  faceFileLead = element->GetAttrString(u"face_file_lead", u"");
  bsFileLead = element->GetAttrString(u"bs_file_lead", u"");
  voiceFileLead = element->GetAttrString(u"voice_file_lead", u"");
  volumeLine = static_cast<int32_t>(element->GetAttrInteger(u"volume_line", 0));
  textColor = static_cast<uint32_t>(element->GetAttrHexInteger(u"text_color", 0xFFFFFFFF));
  borderColor = static_cast<uint32_t>(element->GetAttrHexInteger(u"border_color", 0xFF000000));
  shadowColor = static_cast<uint32_t>(element->GetAttrHexInteger(u"shadow_color", 0x80000000));
  LoadMatchers(element, u"bs_file_filter", bsFileFilters);
  LoadMatchers(element, u"voice_file_filter", voiceFileFilters);
  LoadMatchers(element, u"voice_file_exception", voiceFileExceptions);
}

// A language outside 0 and 1, or one without its own attribute, gets the general name. With only
// name_jp given, language 1 returns name.
const MSystem::SString& DGLMessageProcessor::Character::GetNameFor(int32_t language) const {
  if (language >= 0 && language < 2 && hasName[language]) return names[language];
  return name;
}

// The lead is checked first, and an empty lead admits every file. Exceptions come before filters,
// so a file that matches both is refused. The file must not be null; FindCharacterByVoiceFile
// checks that.
bool DGLMessageProcessor::Character::MatchesVoiceFile(const char16_t* file) const {
  if (!voiceFileLead.IsEmpty() && !HasLead(file, voiceFileLead)) return false;
  if (AnyMatches(voiceFileExceptions, file)) return false;
  return AnyMatches(voiceFileFilters, file);
}

bool DGLMessageProcessor::Character::MatchesBsFile(const char16_t* file) const {
  if (!bsFileLead.IsEmpty() && !HasLead(file, bsFileLead)) return false;
  return AnyMatches(bsFileFilters, file);
}

// Replaces the whole list; an element without "character" children leaves it empty.
void DGLMessageProcessor::LoadCharacters(MSystem::SXMLDocument* element) {
  // Holders of the old characters keep their counts: they stay valid.
  for (uint32_t i = 0; i < m_characters.GetLength(); ++i) m_characters[i]->Release();
  // Clearing follows the releases, since the loop above still needs the pointers.
  m_characters.Clear();
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = element->GetChildAt(i);
    if (child->GetTagType() != MSystem::SXMLDocument::tagElement || child->GetTagName() != u"character") continue;
    auto* character = new Character;
    character->Load(child);
    m_characters.Add(character);
  }
}

// May be called again with a partial configuration: a missing "character_definition" keeps the
// present characters, and a missing "message" or attribute keeps the present settings.
void DGLMessageProcessor::LoadConfiguration(MSystem::SXMLDocument* configuration) {
  if (!configuration) return;
  if (MSystem::SXMLDocument* characters =
          configuration->GetChildTag(MSystem::SXMLDocument::tagElement, u"character_definition"))
    LoadCharacters(characters);
  MSystem::SXMLDocument* message = configuration->GetChildTag(MSystem::SXMLDocument::tagElement, u"message");
  if (!message) return;
  for (const auto& flag : kMessageFlagNames) {
    // The default is the bit's present state. When two names share a bit and the later one is
    // absent, it therefore reads back what the earlier one has just set and leaves it alone.
    if (message->GetAttrInteger(flag.name, (m_nMessageFlags & flag.bit) ? 1 : 0) != 0)
      m_nMessageFlags |= flag.bit;
    else
      m_nMessageFlags &= ~flag.bit;
  }
  int64_t speed = message->GetAttrInteger(u"skip_effect_speed", m_nSkipEffectSpeed);
  // Clamped to 0 through 100 while still 64 bits wide, so a huge number cannot wrap in the cast:
  // 250 becomes 100 and -5 becomes 0.
  m_nSkipEffectSpeed = static_cast<int32_t>(speed < 0 ? 0 : speed > 100 ? 100 : speed);
  m_nWindowFadeTime = static_cast<int32_t>(message->GetAttrInteger(u"msg_window_fade_time", m_nWindowFadeTime));
  m_nLogLimit = static_cast<int32_t>(message->GetAttrInteger(u"msg_log_limit", m_nLogLimit));
  // The attribute is an offset from kVolumeLineBase, but the field holds the sum. The default
  // takes the base off again so that a missing attribute leaves the field unchanged; a value of 3
  // stores kVolumeLineBase + 3.
  m_nVolumeLineBase = static_cast<int32_t>(
      message->GetAttrInteger(u"base_char_vol_line", m_nVolumeLineBase - kVolumeLineBase) + kVolumeLineBase);
}

// The first character in document order wins when an index occurs twice. One defined without an
// index has 0 and is found under it. The pointer is not counted for the caller, and LoadCharacters
// gives up the list's own count.
DGLMessageProcessor::Character* DGLMessageProcessor::FindCharacterByIndex(int32_t index) {
  for (uint32_t i = 0; i < m_characters.GetLength(); ++i)
    if (m_characters[i]->index == index) return m_characters[i];
  return nullptr;
}

// A null id is looked up as an empty one, which finds the first character defined without an id.
DGLMessageProcessor::Character* DGLMessageProcessor::FindCharacterById(const char16_t* id) {
  const char16_t* wanted = id ? id : u"";
  for (uint32_t i = 0; i < m_characters.GetLength(); ++i)
    if (m_characters[i]->id == wanted) return m_characters[i];
  return nullptr;
}

// Filters of several characters may cover the same file; the order of definition then decides.
DGLMessageProcessor::Character* DGLMessageProcessor::FindCharacterByVoiceFile(const char16_t* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < m_characters.GetLength(); ++i)
    if (m_characters[i]->MatchesVoiceFile(name)) return m_characters[i];
  return nullptr;
}

DGLMessageProcessor::Character* DGLMessageProcessor::FindCharacterByBsFile(const char16_t* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < m_characters.GetLength(); ++i)
    if (m_characters[i]->MatchesBsFile(name)) return m_characters[i];
  return nullptr;
}

}  // namespace DravinGL
