/*
 * Compiles a usage pattern, a small template language, into a tree of SUsageElement nodes, then
 * matches or searches text with it. SetUsage builds the tree under m_pRoot and must come before
 * ParseNext or FindNext, which fail without it; Parse and Find do both steps. MatchSequence walks
 * a node's children and hands simple ones to MatchElement. At a wildcard it asks SeekWildcardEnd
 * where the rest of the pattern can go on, which tries places through SeekElement and
 * MatchElement. A choice once matched is not undone later. ParseNext and FindNext restart the step
 * budget m_nSteps that these methods share.
 */
#include "system/s_usage_matcher.h"

#include <unordered_map>

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SUsageMatcher, "MSystem::SUsageMatcher")

namespace {

// The matcher's own messages.
constexpr const char16_t* kBadCharCode = u"%## による文字コードの書式が不正です";
constexpr const char16_t* kUnknownType = u" は定義されていないトークンタイプの指定です";
constexpr const char16_t* kDoubleOpen = u"() 括弧が二重に定義されています";
constexpr const char16_t* kUnmatchedClose = u"')' 括弧に対応する '(' 括弧がありません";
constexpr const char16_t* kTooDeep = u"書式の括弧の入れ子が深すぎます";
// A mismatch message is put together from the text found, kMismatch1, the text expected and
// kMismatch2, in that order.
constexpr const char16_t* kMismatch1 = u" が ";
constexpr const char16_t* kMismatch2 = u" と一致しません";
constexpr const char16_t* kCharNotFound = u" 記号が見つかりません";
constexpr const char16_t* kNotDecimal = u"10進数文字列ではありません";
constexpr const char16_t* kTrailing = u"末尾に不正な文字を発見しました";
constexpr const char16_t* kSetMismatch = u"文字コードが適合しません";
// Used both when a wildcard has no place to end and when ParseNext fails with its step budget used
// up.
constexpr const char16_t* kNoWildcardEnd = u"適合する書式が見つかりません";
constexpr const char16_t* kNoCaptureStart = u"パラメータの開始位置が見つかりません";

// Receives and drops every report.
SParserErrorInterface g_silent;

// Trial matches pass a null receiver; mapping it to g_silent lets the matching code report without
// testing for null.
SParserErrorInterface& Receiver(SParserErrorInterface* receiver) { return receiver ? *receiver : g_silent; }

// 0-15 for 0-9, A-F (and a-f when lower is allowed), else -1.
int32_t HexValue(char16_t unit, bool lower) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (lower && unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

// Folds ASCII letters only: 'a' (97) becomes 'A' (65), and units outside a-z come back unchanged.
char16_t Fold(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }

// Moves the captures of a successful trial to the caller's list. Trials collect into a list of
// their own, so a failed one leaves nothing behind. The entries are nulled before RemoveAll so
// that each string has one owner. A null target means that captures are not wanted.
void AppendCaptures(SUsageMatcher::Captures* to, SUsageMatcher::Captures& from) {
  if (!to) return;
  for (uint32_t i = 0; i < from.GetLength(); ++i) {
    to->Add(from[i]);
    from[i] = nullptr;  // ownership moves
  }
  from.RemoveAll();
}

// Fills the places of captures in a part that did not match, so that later captures keep the same
// index whichever way the text went.
void AppendEmpty(SUsageMatcher::Captures* to, int32_t n) {
  if (!to) return;
  for (int32_t i = 0; i < n; ++i) to->Add(new SString(u"", 0));
}

// --- compiling

// Compiles one part of a pattern (the root, a group's content or an
// alternative) from its own parser into an element.
class UsageCompiler {
 public:
  UsageCompiler(SStringParser& pattern, SParserErrorInterface& receiver, int32_t depth)
      : m_pattern(pattern), m_receiver(receiver), m_depth(depth) {}

  int32_t CompileInto(SUsageElement* target);

 private:
  // Reports while the parser still stands where the problem was met, then puts it back to the
  // start. Inside a group m_pattern holds only that group's text, so the position the receiver
  // sees counts from the start of the part, not of the whole pattern.
  int32_t Fail(const SString& message) {
    m_receiver.OnError(m_pattern, message.GetString());
    m_pattern.SetPosition(m_start);
    return 1;
  }
  int32_t Fail(const char16_t* message) { return Fail(SString(message)); }
  // The new element belongs to the tree through the target's children; the pointer returned is
  // only for filling it in.
  SUsageElement* Add(SUsageElement* target, int32_t type) {
    SUsageElement* element = new SUsageElement(type, target);
    target->children.Add(element);
    return element;
  }
  int32_t ReadPercent(SUsageElement* target);
  void ReadLiteral(SUsageElement* target);
  void ReadCharSet(SUsageElement* target);
  int32_t ReadGroup(SUsageElement* target, char16_t open);
  // Compiles the units [begin, end) of the pattern into target.
  int32_t CompileRange(SUsageElement* target, uint32_t begin, uint32_t end);

  SStringParser& m_pattern;
  SParserErrorInterface& m_receiver;
  // Levels of group around this part: 0 for the root, one more for each CompileRange.
  int32_t m_depth;
  uint32_t m_start = 0;
  // Each part has its own flag, so a '(' must be closed in the part that opened it. A capture
  // inside a group may still lie within an open capture outside it.
  bool m_captureOpen = false;
};

// Returns 0 when the whole part is compiled, or 1 after a report. Elements are added in pattern
// order, which matching relies on: a repeat refers to the child just before it, and a wildcard to
// those after it.
int32_t UsageCompiler::CompileInto(SUsageElement* target) {
  m_start = m_pattern.GetPosition();
  m_captureOpen = false;
  while (!m_pattern.IsEnd()) {
    char16_t unit = m_pattern.NextChar();
    if (SStringParser::IsSpaceUnit(unit)) {
      Add(target, SUsageElement::typeSpace);
      // A run of spaces gives one typeSpace element. It matches with or without space in the text,
      // so a space in the pattern allows space but does not demand it.
      m_pattern.SkipSpace();
    } else if (unit == u'%') {
      if (ReadPercent(target)) return 1;
    } else if (unit == u'&') {
      ReadLiteral(target);
    } else if (unit == u'(') {
      if (m_captureOpen) return Fail(kDoubleOpen);
      Add(target, SUsageElement::typeCaptureBegin);
      m_captureOpen = true;
    } else if (unit == u')') {
      if (!m_captureOpen) return Fail(kUnmatchedClose);
      Add(target, SUsageElement::typeCaptureEnd);
      m_captureOpen = false;
    } else if (unit == u'*') {
      Add(target, SUsageElement::typeRepeat);
    } else if (unit == u'<') {
      ReadCharSet(target);
    } else if (unit == u'[' || unit == u'{') {
      if (ReadGroup(target, unit)) return 1;
    } else if (unit == u'\\') {
      char16_t next = m_pattern.CurrentChar();
      // A backslash that ends the pattern means that the text must end here too; before another
      // unit it makes that unit a literal.
      if (next == 0) {
        Add(target, SUsageElement::typeEnd);
        return 0;
      }
      m_pattern.NextChar();
      Add(target, SUsageElement::typeLiteral)->text.SetString(&next, 1);
    } else {
      // The first unit is already consumed, so step back to let NextToken read the whole token.
      m_pattern.SetPosition(m_pattern.GetPosition() - 1);
      SUsageElement* element = Add(target, SUsageElement::typeToken);
      m_pattern.NextToken(element->text);
    }
  }
  return 0;
}

// The type letters are tested before the hex digits, so "%c" is always a seek and a code that
// starts with C needs the capital: "%cA" seeks 'A', while "%CA" is the unit 0xCA.
int32_t UsageCompiler::ReadPercent(SUsageElement* target) {
  char16_t d = m_pattern.NextChar();
  switch (d) {
    case u't':
      Add(target, SUsageElement::utWildCardToken);
      return 0;
    case u'n':
      Add(target, SUsageElement::typeNumber);
      return 0;
    case u's':
      Add(target, SUsageElement::utWildCardUsage);
      return 0;
    case u'x':
      Add(target, SUsageElement::utWildCardExpression);
      return 0;
    case u'c': {
      char16_t unit = m_pattern.NextChar();
      Add(target, SUsageElement::typeSeekChar)->text.SetString(&unit, 1);
      return 0;
    }
    default:
      break;
  }
  int32_t high = HexValue(d, true);
  if (high >= 0) {
    // The second digit must be 0-9 or A-F, though the first may be lower case. "%2F" gives 2 * 16
    // + 15 = 47, a '/'.
    int32_t low = HexValue(m_pattern.NextChar(), false);
    if (low < 0) return Fail(kBadCharCode);
    char16_t unit = static_cast<char16_t>(high * 16 + low);
    Add(target, SUsageElement::typeLiteral)->text.SetString(&unit, 1);
    return 0;
  }
  SString message(u"%");
  if (d) message.AppendChar(d);
  message += kUnknownType;
  return Fail(message);
}

// Reads the text up to the next '&'. A leading '+' ignores ASCII case; a leading '!' does so too
// and makes it a token, which must equal a whole token of the text, where a literal may match the
// start of a longer one. A backslash lets the text hold an '&'.
void UsageCompiler::ReadLiteral(SUsageElement* target) {
  SUsageElement* element = Add(target, SUsageElement::typeLiteral);
  if (m_pattern.CurrentChar() == u'+' && !m_pattern.IsEnd()) {
    m_pattern.NextChar();
    element->flags |= SUsageElement::flagNoCase;
  } else if (m_pattern.CurrentChar() == u'!' && !m_pattern.IsEnd()) {
    m_pattern.NextChar();
    element->flags |= SUsageElement::flagNoCase;
    element->type = SUsageElement::typeToken;
  }
  SString text(u"", 0);
  while (!m_pattern.IsEnd()) {
    char16_t unit = m_pattern.NextChar();
    if (unit == u'&') {
      element->text = text;
      return;
    }
    if (unit == u'\\' && !m_pattern.IsEnd()) unit = m_pattern.NextChar();
    text.AppendChar(unit);
  }
  // Unclosed: the text ends with the pattern, without its last unit.
  if (!text.IsEmpty()) text.ChopRight(1);
  element->text = text;
}

void UsageCompiler::ReadCharSet(SUsageElement* target) {
  SUsageElement* element = Add(target, SUsageElement::typeCharSet);
  element->text.SetString(u"", 0);
  uint32_t length = m_pattern.GetTextLength();
  uint32_t i = m_pattern.GetPosition();
  // A '-' right after the '<' negates the set and is not a member.
  if (m_pattern.UnitAt(i) == u'-' && i < length) {
    element->flags |= SUsageElement::flagNegate;
    ++i;
  }
  // The content runs to the '>' (a backslash hides the unit after it).
  uint32_t begin = i;
  uint32_t end = begin;
  bool closed = false;
  while (end < length) {
    char16_t unit = m_pattern.UnitAt(end);
    if (unit == u'>') {
      closed = true;
      break;
    }
    end += unit == u'\\' ? 2 : 1;
  }
  // A backslash as the last unit moves the index one past the text, so it is brought back before
  // the members are read.
  if (end > length) end = length;
  uint32_t after = closed ? end + 1 : length;
  if (!closed && end > begin) --end;

  // One member at k: a backslash takes the next unit, '%' and two digits
  // (0-9, A-F) give that code, '%' otherwise stands for itself.
  auto readMember = [&](uint32_t& k) -> char16_t {
    char16_t unit = m_pattern.UnitAt(k++);
    if (unit == u'\\' && k < end) return m_pattern.UnitAt(k++);
    if (unit == u'%') {
      int32_t high = k < end ? HexValue(m_pattern.UnitAt(k), false) : -1;
      int32_t low = k + 1 < end ? HexValue(m_pattern.UnitAt(k + 1), false) : -1;
      if (high >= 0 && low >= 0) {
        k += 2;
        return static_cast<char16_t>(high * 16 + low);
      }
    }
    return unit;
  };
  bool hasPrevious = false;
  char16_t previous = 0;
  uint32_t k = begin;
  while (k < end) {
    // A '-' makes a range only between two members; as the last unit it stands for itself. "<a-c>"
    // adds 'a', then on '-' reads 'c' and adds 'a' to 'c'. The upper end becomes the new previous
    // member, so "a-c-e" goes on from 'c'.
    if (m_pattern.UnitAt(k) == u'-' && hasPrevious && k + 1 < end) {
      ++k;
      char16_t v = readMember(k);
      if (v < 0x80) {
        for (uint32_t c = previous; c <= v; ++c) element->AddMember(static_cast<char16_t>(c));
      } else {
        element->AddMember(v);
      }
      previous = v;
      continue;
    }
    previous = readMember(k);
    hasPrevious = true;
    element->AddMember(previous);
  }
  m_pattern.SetPosition(after);
  // A '*' directly after the '>' becomes a flag of the set, not a typeRepeat element, so one
  // element takes the whole run of units.
  if (closed && m_pattern.CurrentChar() == u'*' && !m_pattern.IsEnd()) {
    m_pattern.NextChar();
    element->flags |= SUsageElement::flagRepeat;
  }
}

int32_t UsageCompiler::ReadGroup(SUsageElement* target, char16_t open) {
  // Compiling and matching recurse once or more for each level of group, so this limit also bounds
  // the stack they use.
  if (m_depth >= SUsageMatcher::kMaxNesting) return Fail(kTooDeep);
  char16_t close = open == u'[' ? u']' : u'}';
  bool alternatives = open == u'{';
  SUsageElement* group = Add(target, alternatives ? SUsageElement::typeAlternatives : SUsageElement::typeOptional);
  uint32_t length = m_pattern.GetTextLength();
  uint32_t begin = m_pattern.GetPosition();
  SArray<uint32_t> splits;  // the index of each '|' that ends an alternative
  uint32_t i = begin;
  int32_t depth = 1;
  bool closed = false;
  while (i < length) {
    char16_t unit = m_pattern.UnitAt(i);
    if (unit == u'\\') {
      i += 2;
    } else if (unit == u'%') {
      // "%c" takes the unit after it as well, so a bracket or '|' named there, as in "[%c]]",
      // neither closes nor splits the group.
      i += m_pattern.UnitAt(i + 1) == u'c' ? 3 : 2;
    } else if (unit == open) {
      ++depth;
      ++i;
    } else if (unit == close) {
      if (--depth == 0) {
        closed = true;
        break;
      }
      ++i;
    } else {
      // Only a '|' of this group's own level ends an alternative.
      if (alternatives && depth == 1 && unit == u'|') splits.Add(i);
      ++i;
    }
  }
  if (i > length) i = length;
  uint32_t end = i;
  uint32_t after = closed ? end + 1 : length;
  if (!closed && end > begin) --end;
  int32_t result = 0;
  if (!alternatives) {
    result = CompileRange(group, begin, end);
  } else {
    uint32_t from = begin;
    // There is one alternative more than there are splits. For "{a|b|c}" begin is 1, the splits
    // are 2 and 4 and end is 6, giving the ranges 1-2, 3-4 and 5-6, each without its end. "{a|}"
    // gives an empty second alternative, which matches without moving.
    for (uint32_t s = 0; s <= splits.GetLength() && result == 0; ++s) {
      uint32_t to = s < splits.GetLength() ? splits[s] : end;
      if (to > end) to = end;
      SUsageElement* alternative = Add(group, SUsageElement::typeSequence);
      result = CompileRange(alternative, from, to);
      from = to + 1;
    }
  }
  if (result) {
    m_pattern.SetPosition(m_start);
    return result;
  }
  m_pattern.SetPosition(after);
  return 0;
}

// Compiles the range through a parser of its own, so that the end of the part looks like the end
// of a pattern. The parser is attached to the units inside the outer pattern, which must stay in
// place meanwhile. An empty or reversed range compiles to no elements.
int32_t UsageCompiler::CompileRange(SUsageElement* target, uint32_t begin, uint32_t end) {
  SStringParser part;
  part.AttachText(begin < end ? m_pattern.GetText() + begin : u"", begin < end ? static_cast<int32_t>(end - begin) : 0);
  UsageCompiler compiler(part, m_receiver, m_depth + 1);
  return compiler.CompileInto(target);
}

}  // namespace

// --- elements

SUsageElement::SUsageElement(const SUsageElement& other)
    : type(other.type), flags(other.flags), parent(other.parent), text(other.text) {
  // The children are left out of the copy, and the copy is not entered among the children of the
  // parent it points to.
  for (int i = 0; i < 4; ++i) set[i] = other.set[i];
}

// Counts the capture starts in the subtree, which is the number of empty captures to add when the
// part is skipped. "[(%t) (%n)]" counts 2.
int32_t SUsageElement::CountCaptures() const {
  if (type == typeCaptureBegin) return 1;
  int32_t n = 0;
  for (uint32_t i = 0; i < children.GetLength(); ++i)
    if (children[i]) n += children[i]->CountCaptures();
  return n;
}

// Units below 0x80 are bits in four 32-bit words and the others are looked up in text. 'a' is 97,
// so it is bit 1 of word 3 (97 = 3 * 32 + 1).
bool SUsageElement::IsMember(char16_t unit) const {
  if (unit < 0x80) return set[unit >> 5] >> (unit & 31) & 1;
  return text.Find(unit) >= 0;
}

void SUsageElement::AddMember(char16_t unit) {
  if (unit < 0x80)
    set[unit >> 5] |= 1u << (unit & 31);
  else
    text.AppendChar(unit);
}

// --- the matcher

SUsageMatcher::~SUsageMatcher() { ClearUsage(); }

void SUsageMatcher::ClearUsage() {
  delete m_pRoot;
  m_pRoot = nullptr;
  m_nCompiled = 0;
}

// The previous tree is deleted first, so element pointers taken from it are no longer valid. A
// null pattern is compiled as an empty one, which matches any text without moving.
int32_t SUsageMatcher::SetUsage(const char16_t* pattern, SParserErrorInterface* receiver) {
  ClearUsage();
  m_pRoot = new SUsageElement(SUsageElement::typeSequence, nullptr);
  m_nCompiled = 1;
  SStringParser text(pattern ? pattern : u"");
  UsageCompiler compiler(text, Receiver(receiver), 0);
  return compiler.CompileInto(m_pRoot);
}

int32_t SUsageMatcher::Parse(SStringParser& parser, const char16_t* pattern, Captures* captures,
                             SParserErrorInterface* receiver) {
  int32_t result = SetUsage(pattern, receiver);
  if (result) return result;
  // The list is emptied only once the pattern has compiled; a pattern error leaves the caller's
  // old captures as they were.
  if (captures) captures->RemoveAll();
  return ParseNext(parser, captures, receiver);
}

int32_t SUsageMatcher::Find(SStringParser& parser, const char16_t* pattern, int32_t wildcardType,
                            SParserErrorInterface* receiver) {
  int32_t result = SetUsage(pattern, receiver);
  if (result) return result;
  return FindNext(parser, wildcardType);
}

// Adds to captures without emptying them, so repeated calls on one parser gather their results.
// Captures closed at the top level before a failure stay in the list; go by the return value, 0
// for a match.
int32_t SUsageMatcher::ParseNext(SStringParser& parser, Captures* captures, SParserErrorInterface* receiver) {
  if (!m_pRoot) return 1;
  m_nSteps = 0;
  const int32_t result = MatchSequence(parser, m_pRoot, 0, captures, receiver);
  if (result && m_nSteps > kMaxSteps) Receiver(receiver).OnError(parser, kNoWildcardEnd);
  return result;
}

int32_t SUsageMatcher::FindNext(SStringParser& parser, int32_t wildcardType) {
  if (!m_pRoot) return -1;
  m_nSteps = 0;
  const int32_t found = SeekWildcardEnd(parser, m_pRoot, 0, wildcardType);
  // A search that ran out of steps may have missed an earlier place, so its result is given up.
  return m_nSteps > kMaxSteps ? -1 : found;
}

int32_t SUsageMatcher::ParsePassCommand(const char16_t* text, Captures& captures) {
  captures.RemoveAll();
  SUsageMatcher matcher;
  // The closing backslash demands the end of the text: "pass abc" gives the one capture "abc",
  // while "pass abc def" fails.
  if (matcher.SetUsage(u"pass (%t)\\", nullptr)) return 1;
  SStringParser parser(text ? text : u"");
  return matcher.ParseNext(parser, &captures, nullptr);
}

int32_t SUsageMatcher::MatchElement(SStringParser& parser, SUsageElement* element, Captures* captures,
                                    SParserErrorInterface* receiver) {
  // Once the budget is spent the counter stays above the limit, so the calls still under way fail
  // at once instead of trying more. The second test counts this call.
  if (m_nSteps > kMaxSteps || ++m_nSteps > kMaxSteps) return 1;
  SParserErrorInterface& report = Receiver(receiver);
  uint32_t start = parser.GetPosition();
  // The receiver is called before the parser is put back, so it sees the place reached. A failed
  // match leaves the parser where it started, which the trial matches and searches depend on.
  auto fail = [&](const SString* message) {
    if (message) report.OnError(parser, message->GetString());
    parser.SetPosition(start);
    return 1;
  };
  switch (element->type) {
    case SUsageElement::typeToken:
    case SUsageElement::typeLiteral: {
      const SString& text = element->text;
      uint32_t n = text.GetTextLength();
      uint32_t end;
      if (element->type == SUsageElement::typeToken) {
        parser.SkipToken();
        end = parser.GetPosition();
      } else {
        uint32_t rest = parser.GetTextLength() - start;
        end = start + (n < rest ? n : rest);
      }
      // The lengths must agree, so the token "pass" does not match "password". An element with
      // empty text matches nothing.
      bool same = n > 0 && end - start == n;
      for (uint32_t i = 0; same && i < n; ++i) {
        char16_t a = parser.UnitAt(start + i);
        char16_t b = text.GetCharAt(i);
        if (element->flags & SUsageElement::flagNoCase) {
          a = Fold(a);
          b = Fold(b);
        }
        same = a == b;
      }
      if (same) {
        parser.SetPosition(end);
        return 0;
      }
      SString message(parser.GetText() ? parser.GetText() + start : u"", static_cast<int32_t>(end - start));
      message += kMismatch1;
      message += text;
      message += kMismatch2;
      return fail(&message);
    }
    case SUsageElement::typeSpace:
      parser.SkipSpace();
      return 0;
    case SUsageElement::typeSeekChar: {
      char16_t unit = element->text.GetCharAt(0);
      parser.SeekCharacter(unit, 0);
      // The parser stays on the unit it found; the next element has to consume it.
      if (parser.CurrentChar() == unit) return 0;
      SString message(&unit, 1);
      message += kCharNotFound;
      return fail(&message);
    }
    case SUsageElement::utWildCardToken:
      parser.SkipToken();
      return 0;
    // These match here without moving, since a lone element does not know what follows it.
    // MatchSequence does the real work for a wildcard in a sequence.
    case SUsageElement::utWildCardUsage:
    case SUsageElement::utWildCardExpression:
    case SUsageElement::typeSequence:
      return 0;
    case SUsageElement::typeNumber: {
      // The sign may be followed by space, but at least one digit is required. On "12.5" the match
      // ends before the '.'.
      parser.PassCharIn(u"+-");
      parser.SkipSpace();
      bool digits = false;
      while (!parser.IsEnd() && parser.CurrentChar() >= u'0' && parser.CurrentChar() <= u'9') {
        parser.NextChar();
        digits = true;
      }
      if (digits) return 0;
      SString message(kNotDecimal);
      return fail(&message);
    }
    case SUsageElement::typeEnd: {
      if (!parser.SkipSpace()) return 0;
      SString message(kTrailing);
      return fail(&message);
    }
    case SUsageElement::typeCharSet: {
      bool negated = element->flags & SUsageElement::flagNegate;
      uint32_t passed = 0;
      // Takes one unit, or a run of them with flagRepeat, but needs at least one either way.
      while (!parser.IsEnd() && element->IsMember(parser.CurrentChar()) != negated) {
        parser.NextChar();
        ++passed;
        if (!(element->flags & SUsageElement::flagRepeat)) break;
      }
      if (passed) return 0;
      SString message(kSetMismatch);
      return fail(&message);
    }
    // Unlike in MatchSequence, a group whose content does not match fails here. A repetition needs
    // that to stop, and a search needs it to move on to the next place.
    case SUsageElement::typeOptional: {
      Captures found;
      if (MatchSequence(parser, element, 0, captures ? &found : nullptr, nullptr)) return fail(nullptr);
      AppendCaptures(captures, found);
      return 0;
    }
    case SUsageElement::typeAlternatives:
      for (uint32_t i = 0; i < element->children.GetLength(); ++i) {
        Captures found;
        if (MatchSequence(parser, element->children[i], 0, captures ? &found : nullptr, nullptr) == 0) {
          AppendCaptures(captures, found);
          return 0;
        }
      }
      return fail(nullptr);
    default:  // repetitions and capture marks match only inside a sequence
      return fail(nullptr);
  }
}

int32_t SUsageMatcher::MatchSequence(SStringParser& parser, SUsageElement* element, int32_t first,
                                     Captures* captures, SParserErrorInterface* receiver) {
  if (m_nSteps > kMaxSteps || ++m_nSteps > kMaxSteps) return 1;
  SParserErrorInterface& report = Receiver(receiver);
  uint32_t start = parser.GetPosition();
  auto fail = [&]() {
    parser.SetPosition(start);
    return 1;
  };
  bool captureOpen = false;
  uint32_t captureStart = 0;
  uint32_t count = element->children.GetLength();
  for (uint32_t i = first < 0 ? 0 : static_cast<uint32_t>(first); i < count; ++i) {
    SUsageElement* child = element->children[i];
    switch (child->type) {
      case SUsageElement::utWildCardUsage:
      case SUsageElement::utWildCardExpression: {
        // Looks for the place where the part after the wildcard can start and moves there without
        // consuming it. For "(%s) ;" on "a b ;" the place is 4, so the capture is "a b " with its
        // last space.
        int32_t found = SeekWildcardEnd(parser, element, static_cast<int32_t>(i + 1), child->type);
        if (found < 0) {
          report.OnError(parser, kNoWildcardEnd);
          return fail();
        }
        parser.SetPosition(static_cast<uint32_t>(found));
        break;
      }
      case SUsageElement::typeRepeat: {
        if (i == 0) break;
        SUsageElement* previous = element->children[i - 1];
        // The element before the '*' has already been matched once as a child of its own, so a
        // plain element occurs one or more times and an optional group zero or more. Each round
        // adds its captures, so their number grows with the text. A round that does not move ends
        // the loop, which would otherwise spin.
        for (;;) {
          uint32_t before = parser.GetPosition();
          Captures found;
          if (MatchElement(parser, previous, captures ? &found : nullptr, nullptr)) break;
          AppendCaptures(captures, found);
          if (parser.GetPosition() == before) break;
        }
        break;
      }
      case SUsageElement::typeCaptureBegin:
        captureOpen = true;
        captureStart = parser.GetPosition();
        break;
      case SUsageElement::typeCaptureEnd:
        if (!captureOpen) {
          report.OnError(parser, kNoCaptureStart);
          break;
        }
        // A capture is added when it closes, so an inner one comes before the one around it: "(a
        // [(b)])" on "a b" gives "b", then "a b".
        if (captures) {
          uint32_t end = parser.GetPosition();
          captures->Add(new SString(parser.GetText() ? parser.GetText() + captureStart : u"",
                                    static_cast<int32_t>(end > captureStart ? end - captureStart : 0)));
        }
        captureOpen = false;
        break;
      case SUsageElement::typeOptional: {
        Captures found;
        if (MatchSequence(parser, child, 0, captures ? &found : nullptr, nullptr) == 0)
          AppendCaptures(captures, found);
        else
          AppendEmpty(captures, child->CountCaptures());
        break;
      }
      case SUsageElement::typeAlternatives: {
        uint32_t n = child->children.GetLength();
        int32_t winner = -1;
        Captures won;
        for (uint32_t k = 0; k < n; ++k) {
          Captures found;
          // Only the last alternative reports its errors; a failure of an earlier one just leads
          // to the next.
          SParserErrorInterface* to = k + 1 == n ? receiver : nullptr;
          if (MatchSequence(parser, child->children[k], 0, captures ? &found : nullptr, to) == 0) {
            winner = static_cast<int32_t>(k);
            AppendCaptures(&won, found);
            break;
          }
        }
        if (winner < 0) return fail();
        // The first alternative that matches wins, but the others fill their places with empty
        // captures. "{(a)|(b)}" on "b" gives "" and "b", so the index tells which one matched.
        for (uint32_t k = 0; k < n; ++k) {
          if (static_cast<int32_t>(k) == winner)
            AppendCaptures(captures, won);
          else
            AppendEmpty(captures, child->children[k]->CountCaptures());
        }
        break;
      }
      case SUsageElement::typeSequence: {
        Captures found;
        if (MatchSequence(parser, child, 0, captures ? &found : nullptr, receiver)) return fail();
        AppendCaptures(captures, found);
        break;
      }
      default:
        if (MatchElement(parser, child, captures, receiver)) return fail();
        break;
    }
  }
  return 0;
}

// A search's result depends only on where it starts in the pattern, the
// parser's index and the wildcard type; the parser is left where it was.
struct SUsageMatcher::SeekMemo {
  struct Key {
    const SUsageElement* element;
    int32_t index;
    uint32_t position;
    int32_t wildcardType;
    bool operator==(const Key& other) const {
      return element == other.element && index == other.index && position == other.position &&
             wildcardType == other.wildcardType;
    }
  };
  struct Hash {
    size_t operator()(const Key& key) const {
      uint64_t h = reinterpret_cast<uintptr_t>(key.element);
      h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.index);
      h = h * 0x9E3779B97F4A7C15ull ^ key.position;
      h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.wildcardType);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  // Past this many states a search goes on without remembering more.
  static constexpr size_t kMaxStates = size_t{1} << 18;
  // The mark of a state whose search is under way.
  static constexpr int32_t kSearching = -2;
  std::unordered_map<Key, int32_t, Hash> results;
  // Set when the depth or step limit stops a search. States settled afterwards are erased rather
  // than stored, as their results may be incomplete.
  bool cut = false;
};

int32_t SUsageMatcher::SeekWildcardEnd(SStringParser& parser, SUsageElement* element, int32_t index,
                                       int32_t wildcardType) {
  // Repetitions and groups whose content is all skipped can lead a search
  // back to where it came from; the depth bounds that recursion.
  // A result cut short by the depth is not the state's own: nothing more
  // is remembered in that search.
  if (m_nSeekDepth >= kMaxSeekDepth) {
    if (m_pSeekMemo) m_pSeekMemo->cut = true;
    return -1;
  }
  if (m_nSteps > kMaxSteps || ++m_nSteps > kMaxSteps) {
    if (m_pSeekMemo) m_pSeekMemo->cut = true;
    return -1;
  }
  SeekMemo outermost;
  struct DepthGuard {
    SUsageMatcher& matcher;
    SeekMemo* owned;
    // Only the outermost search finds no memo and installs its own; nested ones share it. The
    // destructor takes it away again, because the keys hold positions that mean something only for
    // this text.
    DepthGuard(SUsageMatcher& m, SeekMemo* memo) : matcher(m), owned(m.m_pSeekMemo ? nullptr : memo) {
      ++matcher.m_nSeekDepth;
      if (owned) matcher.m_pSeekMemo = owned;
    }
    ~DepthGuard() {
      --matcher.m_nSeekDepth;
      if (owned) matcher.m_pSeekMemo = nullptr;
    }
  } guard(*this, &outermost);
  SeekMemo& memo = *m_pSeekMemo;
  // The states this call passes through all end in its result (the first
  // few are remembered).
  SeekMemo::Key passed[16];
  uint32_t passedCount = 0;
  // Fixed for the whole call: each search below puts the parser back, so this stays right in the
  // keys made while climbing.
  const uint32_t position = parser.GetPosition();
  // A state is marked while it is searched; meeting it again inside its
  // own search (a repeated group whose content can all be skipped) is a
  // path that leads nowhere new.
  auto settle = [&](int32_t result) {
    for (uint32_t k = 0; k < passedCount; ++k) {
      if (memo.cut) {
        memo.results.erase(passed[k]);
      } else {
        memo.results[passed[k]] = result;
      }
    }
    return result;
  };
  // Climbing from a sequence to its parent is a loop; only nested groups
  // and repetitions recurse, which the nesting limit bounds.
  for (;;) {
    const SeekMemo::Key key{element, index, position, wildcardType};
    auto known = memo.results.find(key);
    if (known != memo.results.end()) return settle(known->second == SeekMemo::kSearching ? -1 : known->second);
    if (passedCount < std::size(passed) && memo.results.size() < SeekMemo::kMaxStates) {
      passed[passedCount++] = key;
      memo.results.emplace(key, SeekMemo::kSearching);
    }
    uint32_t count = element->children.GetLength();
    for (uint32_t i = index < 0 ? 0 : static_cast<uint32_t>(index); i < count; ++i) {
      SUsageElement* child = element->children[i];
      switch (child->type) {
        case SUsageElement::typeSpace:
        case SUsageElement::typeCaptureBegin:
        case SUsageElement::typeCaptureEnd:
          continue;
        case SUsageElement::typeRepeat: {
          if (i == 0) continue;
          // A wildcard at the end of a repeated part can stop at the next round or at what follows
          // the '*', and the nearer place wins. For "[a %s]* ;" that is the next "a" or the ";".
          // The null element keeps SeekElement from looking past the group, which the next search
          // does.
          int32_t place = SeekElement(parser, nullptr, -1, element->children[i - 1], wildcardType);
          if (place < 0) continue;
          int32_t rest = SeekWildcardEnd(parser, element, static_cast<int32_t>(i + 1), wildcardType);
          return settle(rest < 0 || place < rest ? place : rest);
        }
        default:
          return settle(SeekElement(parser, element, static_cast<int32_t>(i), child, wildcardType));
      }
    }
    SUsageElement* parent = element->parent;
    // From the end of an alternative the search goes on after the whole group, not into the next
    // alternative. In "{a %s|b} c" the wildcard looks for "c", never for "b".
    while (parent && parent->type == SUsageElement::typeAlternatives) {
      element = parent;
      parent = element->parent;
    }
    // Nothing follows the wildcard up to the root, so it has no end. To take the rest of the text,
    // a pattern puts a closing backslash after it, as typeEnd matches at the end.
    if (!parent) return settle(-1);
    index = parent->IndexOfChild(element) + 1;
    element = parent;
  }
}

int32_t SUsageMatcher::SeekElement(SStringParser& parser, SUsageElement* element, int32_t index,
                                   SUsageElement* child, int32_t wildcardType) {
  if (child->type == SUsageElement::typeOptional) {
    int32_t found = SeekWildcardEnd(parser, child, 0, wildcardType);
    // What follows the group is tried only when its content is found nowhere in the rest of the
    // text.
    if (found < 0 && element) found = SeekWildcardEnd(parser, element, index + 1, wildcardType);
    return found;
  }
  if (child->type == SUsageElement::typeAlternatives) {
    int32_t best = -1;
    for (uint32_t k = 0; k < child->children.GetLength(); ++k) {
      int32_t found = SeekWildcardEnd(parser, child->children[k], 0, wildcardType);
      // A place at the very end of the text does not count for an alternative; among the others
      // the nearest wins, whatever their order in the pattern.
      if (found < 0 || static_cast<uint32_t>(found) == parser.GetTextLength()) continue;
      if (best < 0 || found < best) best = found;
    }
    return best;
  }
  uint32_t saved = parser.GetPosition();
  bool byElement = wildcardType == SUsageElement::utWildCardExpression;
  // Literals and character sets may start inside a token, so "%s" tries them at each unit. Other
  // elements are tried only at token starts, which keeps "b" from matching inside "ab". "%x" steps
  // by whole elements for all kinds.
  bool byToken = wildcardType == SUsageElement::utWildCardToken ||
                 (child->type != SUsageElement::typeLiteral && child->type != SUsageElement::typeCharSet);
  int32_t result = -1;
  for (;;) {
    uint32_t at = parser.GetPosition();
    Captures ignored;
    if (MatchElement(parser, child, &ignored, nullptr) == 0) {
      result = static_cast<int32_t>(at);
      break;
    }
    // The end is tested after the match attempt, so an element that matches at the end of the
    // text, such as typeEnd, is still found there.
    if (parser.IsEnd() || m_nSteps > kMaxSteps) break;
    if (byElement) {
      parser.SkipElement(0);
      parser.SkipSpace();
    } else if (byToken) {
      parser.SkipToken();
      parser.SkipSpace();
    } else {
      parser.NextChar();
    }
  }
  parser.SetPosition(saved);
  return result;
}

}  // namespace MSystem
