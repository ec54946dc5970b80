/*
 * Compiles a pattern string into a tree of nodes and runs that tree against the text of a stream.
 * The compiler handles one sequence at a time and calls itself on the content of each group or
 * alternative, so the tree nests as the brackets do. Matching walks a sequence's children in order
 * and moves the stream's shared position; null means success, a message means failure, and a
 * failed sequence puts the position back. Searching probes for a place where the next element
 * matches and leaves the position alone, so it yields a candidate place, not a proven match.
 * Wildcards rely on that search, and replacing alternates the two: search, match there, expand the
 * references, go on behind the match.
 */
#include "zsl/e_usage_pattern.h"

#include "platform/process.h"

namespace {

using EUsage = EStreamWideString::EUsage;
using ECaptureArray = EStreamWideString::ECaptureArray;

// Compiler messages.
const char kSyntaxError[] = "書式構文のエラー";
const char kSyntaxErrorPrefix[] = "書式構文のエラー：";
const char kUndefinedTokenType[] = " は定義されていないトークンタイプの指定です。";
const char kBadCharacterCode[] = "%## による文字コードの書式が不正です。";
const char kDoubleCapture[] = "() 括弧が二重に定義されています。";
const char kUnmatchedClose[] = "')' 括弧に対応する '(' 括弧がありません。";
const char kTooDeep[] = "書式の入れ子が深すぎます。";

// Matching messages.
const char kTextMismatchMiddle[] = " が ";
const char kTextMismatchEnd[] = " と一致しません。";
const char kTextMismatch[] = "文字列が一致しません。";
const char kCharacterNotFound[] = " 記号が見つかりません。";
const char kCloserNotFound[] = "閉じ記号が見つかりません。";
const char kNotDecimal[] = "10進数字列ではありません。";
const char kTrailingCharacters[] = "末尾に不正な文字を発見しました。";
const char kCharacterSetMismatch[] = "文字コードが適合しません。";
const char kNoMatch[] = "適合する書式が見つかりません。";

// The directives after '%' and the nodes they make.
struct Directive {
  char16_t letter;
  int32_t type;
};
constexpr Directive kDirectives[] = {
    {'c', EUsage::typeToChar}, {'t', EUsage::typeSkipToken}, {'s', EUsage::typeAnyText},
    {'x', EUsage::typeAnyTokens}, {'n', EUsage::typeNumber},
};

int FirstCodeDigit(char16_t c) { return EWideString::HexDigitValue(c); }
// The second digit of a character code is 0-9 or A-F only.
int SecondCodeDigit(char16_t c) {
  // A lower-case a-f gives -1. In a pattern "%4a" is therefore rejected, while in a set the code
  // ends after its first digit: character 4, then the letter a.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDecimalDigit(char16_t c) { return c >= '0' && c <= '9'; }
// Folds ASCII letters only; other letters, full-width ones included, still compare exactly.
char16_t Fold(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - ('a' - 'A')) : c; }

// Both texts must hold at least n units, so callers compare the lengths first. With n = 0 the
// texts are equal.
bool SameText(const char16_t* a, const char16_t* b, uint32_t n, bool ignoreCase) {
  for (uint32_t i = 0; i < n; ++i) {
    if (ignoreCase ? Fold(a[i]) != Fold(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// A failure: the detailed message in error when it is given, else the
// short one. Callers build a detailed text only when there is an error
// string, since searches try many failing places.
const char* Fail(EString* error, const EString& detailed, const char* shortMessage) {
  // Without an error string the result is a constant; with one it points into error, so it has to
  // be used before error changes.
  if (!error) return shortMessage;
  *error = detailed;
  return error->GetString();
}
const char* Fail(EString* error, const char* message) {
  if (!error) return message;
  *error = message;
  return error->GetString();
}

// Keeps capture indexes fixed: the parentheses of a part that did not take part in the match still
// get their places, as empty strings.
void AppendEmptyCaptures(ECaptureArray* captures, uint32_t n) {
  if (!captures) return;
  for (uint32_t i = 0; i < n; ++i) captures->Add(new EWideString());
}

// Drops the captures appended after the first count.
void TrimCaptures(ECaptureArray* captures, uint32_t count) {
  while (captures && captures->GetCount() > count) captures->RemoveAt(captures->GetCount() - 1);
}

void MoveCaptures(ECaptureArray* to, ECaptureArray& from) {
  if (to) to->MoveFrom(to->GetCount(), from);
}

// The bracketed piece of a pattern that starts after an opener at begin:
// its content [begin, end) and where the pattern goes on. Brackets of the
// same kind nest, '\' and "%c" step over the character after them, and with
// separators every '|' is noted. An unclosed piece runs to the end of the
// pattern without its last character.
struct Bracketed {
  uint32_t end;
  uint32_t next;
  ENumArray<uint32_t> separators;  // positions of '|'
};

// In "[a[b]c]d" with begin 1 the inner '[' raises the depth to 2, the ']' at 4 lowers it to 1 and
// the one at 6 to 0, so end is 6 and next is 7.
void ScanBracketed(const char16_t* p, uint32_t n, uint32_t begin, char16_t open, char16_t close, bool separators,
                   Bracketed& out) {
  uint32_t depth = 1;
  uint32_t k = begin;
  while (k < n) {
    char16_t c = p[k];
    if (c == '\\') {
      // This may step past n when the backslash is the last character; the code after the loop
      // uses n and not k, so that does no harm.
      k += 2;
      continue;
    }
    // The character after "%c" may itself be a bracket: in "[%c]x]" the first ']' is the character
    // to move to and the second closes the group.
    if (c == '%' && k + 1 < n && p[k + 1] == 'c') {
      k += 3;
      continue;
    }
    if (c == open) {
      ++depth;
    } else if (c == close && --depth == 0) {
      out.end = k;
      out.next = k + 1;
      return;
    } else if (c == '|' && separators) {
      out.separators.Add(k);
    }
    ++k;
  }
  // "[abc" has n = 4 and begin = 1, so the content is "ab" and the pattern is used up. With
  // nothing after the opener the content is empty.
  out.end = n > begin ? n - 1 : begin;
  out.next = n;
  // A separator in the dropped last place separates nothing.
  while (out.separators.GetCount() && out.separators.GetAt(out.separators.GetCount() - 1) >= out.end) {
    out.separators.RemoveAt(out.separators.GetCount() - 1);
  }
}

// One character of a set: '\' takes the next one, '%' up to two digits.
char16_t ReadSetCharacter(const char16_t* p, uint32_t end, uint32_t& k) {
  // The caller ensures k < end. At least one character is consumed, which is what lets the loop
  // over a set end.
  char16_t c = p[k++];
  if (c == '\\' && k < end) return p[k++];
  if (c != '%') return c;
  // "%41" gives 4 * 16 + 1 = 0x41, 'A'. A '%' with no digit after it stands for itself, and a
  // single digit is a code of its own.
  int first = k < end ? FirstCodeDigit(p[k]) : -1;
  if (first < 0) return '%';
  ++k;
  int second = k < end ? SecondCodeDigit(p[k]) : -1;
  if (second < 0) return static_cast<char16_t>(first);
  ++k;
  return static_cast<char16_t>(first * 16 + second);
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes

EUsage::EUsage(int32_t type, EUsage* parent) : m_nType(type), m_pParent(parent) {}

EUsage::~EUsage() = default;

// The child gets this node as its parent; GetDepth and the search beyond the end of a group both
// follow that link.
EUsage* EUsage::AddChild(int32_t type) {
  EUsage* child = new EUsage(type, this);
  if (!child) platform::FatalExit("EStreamWideString::EUsage: 書式のメモリを確保できません。", 3);
  Add(child);
  return child;
}

bool EUsage::Contains(char16_t c) const {
  // The upper bits pick the word and the lower five the bit: 'A' is 0x41, so word 2, bit 1.
  if (c < 0x80) return m_bitsSet[c >> 5] >> (c & 31) & 1;
  return m_strText.Find(c) >= 0;
}

void EUsage::AddToSet(char16_t c) {
  if (c < 0x80) {
    m_bitsSet[c >> 5] |= 1u << (c & 31);
  } else if (m_strText.Find(c) < 0) {
    m_strText += c;
  }
}

// A '(' node counts as one and the matching ')' adds nothing. The matcher uses the sum to fill the
// places of a group or alternative that was not taken.
uint32_t EUsage::CountCaptures() const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    const EUsage* child = GetChild(i);
    count += child->m_nType == typeCaptureBegin ? 1 : child->CountCaptures();
  }
  return count;
}

uint32_t EUsage::GetDepth() const {
  uint32_t depth = 0;
  for (const EUsage* p = m_pParent; p; p = p->m_pParent) ++depth;
  return depth;
}

// ---------------------------------------------------------------------------
// Compiling

int32_t EStreamWideString::CompileUsage(EUsage* node, EStreamWideString& pattern, EString* error) {
  // Returns 0, or 1 with the pattern's position put back here. Nodes added before a failure stay
  // in the tree, so a tree whose compilation failed must be thrown away.
  const uint32_t start = pattern.GetPosition();
  auto fail = [&](const EString& message) -> int32_t {
    if (error) *error = message;
    pattern.SetPosition(start);
    return 1;
  };
  if (!node) return fail(EString(kSyntaxError));
  // The root has depth 0, so depths 0 to 199 compile. A '[' costs one level, a '{' two: the
  // alternatives node and the sequence below it.
  if (node->GetDepth() >= EUsage::kMaxDepth) return fail(EString(kTooDeep));

  const char16_t* p = pattern.GetString();
  const uint32_t n = pattern.GetLength();
  // Belongs to this call, so parentheses must pair within one sequence: "(a[b]c)" is fine, but in
  // "(a[b)]" the ')' is compiled with the group's content and finds no '(' there.
  bool captureOpen = false;
  // Each branch has to leave the position behind what it read, or the loop would not end. The
  // indexes into p and the stream's position count the same units.
  while (!pattern.IsEndOfText()) {
    uint32_t i = pattern.GetPosition();
    char16_t c = p[i];
    if (c <= 0x20) {
      pattern.SkipSpace();
      node->AddChild(EUsage::typeSpace);
      continue;
    }
    switch (c) {
      case '%': {
        char16_t d = i + 1 < n ? p[i + 1] : u'\0';
        const Directive* directive = nullptr;
        for (const Directive& e : kDirectives) {
          if (i + 1 < n && e.letter == d) directive = &e;
        }
        // Directives go before character codes because 'c' is also a hexadecimal digit: "%c1"
        // moves to the next '1' and is not a code.
        if (directive) {
          EUsage* child = node->AddChild(directive->type);
          uint32_t next = i + 2;
          if (directive->type == EUsage::typeToChar && next < n) child->m_strText = EWideString(p[next++]);
          pattern.SetPosition(next);
        } else if (i + 1 < n && FirstCodeDigit(d) >= 0) {
          int second = i + 2 < n ? SecondCodeDigit(p[i + 2]) : -1;
          if (second < 0) return fail(EString(kBadCharacterCode));
          node->AddChild(EUsage::typeLiteral)->m_strText =
              EWideString(static_cast<char16_t>(FirstCodeDigit(d) * 16 + second));
          pattern.SetPosition(i + 3);
        } else {
          return fail("%" + EString(&d, i + 1 < n ? 1 : 0) + kUndefinedTokenType);
        }
        break;
      }
      case '&': {
        // &text& and &+text&: characters; &!text&: a token.
        uint32_t k = i + 1;
        EUsage* child = node->AddChild(EUsage::typeLiteral);
        if (k < n && (p[k] == '!' || p[k] == '+')) {
          if (p[k] == '!') child->m_nType = EUsage::typeToken;
          // Both prefixes ignore case; they differ only in whether a whole token or just the next
          // characters are compared.
          child->m_nFlags = EUsage::flagIgnoreCase;
          ++k;
        }
        bool closed = false;
        while (k < n) {
          char16_t t = p[k++];
          if (t == '&') {
            closed = true;
            break;
          }
          // The closing '&' is tested before the backslash is resolved, so "\&" puts an '&' into
          // the text without ending it.
          if (t == '\\' && k < n) t = p[k++];
          child->m_strText += t;
        }
        // The same rule as for unclosed brackets: "&abc" becomes the literal "ab".
        if (!closed && child->m_strText.GetLength()) {
          child->m_strText = child->m_strText.Left(static_cast<int32_t>(child->m_strText.GetLength() - 1));
        }
        pattern.SetPosition(k);
        break;
      }
      case '\\':
        // A group can end this way too: in "[a\]" the ']' is stepped over, the unclosed group then
        // drops it, and its content "a\" ends in a backslash.
        if (i + 1 >= n) {
          // The end of the text; nothing of the pattern follows.
          node->AddChild(EUsage::typeEnd);
          pattern.SetPosition(n);
          return 0;
        }
        node->AddChild(EUsage::typeLiteral)->m_strText = EWideString(p[i + 1]);
        pattern.SetPosition(i + 2);
        break;
      case '(':
        if (captureOpen) return fail(EString(kDoubleCapture));
        captureOpen = true;
        node->AddChild(EUsage::typeCaptureBegin);
        pattern.SetPosition(i + 1);
        break;
      case ')':
        if (!captureOpen) return fail(EString(kUnmatchedClose));
        captureOpen = false;
        node->AddChild(EUsage::typeCaptureEnd);
        pattern.SetPosition(i + 1);
        break;
      case '*':
        // The node holds no link to what it repeats; the matcher takes the sibling just before it.
        node->AddChild(EUsage::typeRepeat);
        pattern.SetPosition(i + 1);
        break;
      case '<': {
        EUsage* child = node->AddChild(EUsage::typeCharSet);
        uint32_t k = i + 1;
        if (k < n && p[k] == '-') {
          child->m_nFlags |= EUsage::flagNegated;
          ++k;
        }
        // Finds the closing '>' first, so that a range cannot run beyond it. A '>' as a member is
        // written "\>" or "%3E". Stepping over a final backslash can leave end at n + 1, hence the
        // test for end >= n.
        uint32_t end = k;
        while (end < n && p[end] != '>') end += p[end] == '\\' ? 2 : 1;
        uint32_t next = end + 1;
        if (end >= n) {
          end = n > k ? n - 1 : k;
          next = n;
        }
        while (k < end) {
          char16_t first = ReadSetCharacter(p, end, k);
          // A '-' makes a range only with a character after it: "<a-z>" is a range, while "<a->"
          // holds 'a' and '-'.
          if (k + 1 < end && p[k] == '-') {
            ++k;
            char16_t last = ReadSetCharacter(p, end, k);
            // Ranges cover characters below 0x80 only; otherwise the end alone.
            if (last >= 0x80 || last <= first) {
              child->AddToSet(last);
            } else {
              // last is below 0x80 here, so r cannot wrap round and the loop ends.
              for (char16_t r = first; r <= last; ++r) child->AddToSet(r);
            }
          } else {
            child->AddToSet(first);
          }
        }
        // A '*' directly behind the '>' becomes a flag and makes no repeat node, so the whole run
        // is taken as one element.
        if (next < n && p[next] == '*') {
          child->m_nFlags |= EUsage::flagRepeated;
          ++next;
        }
        pattern.SetPosition(next);
        break;
      }
      case '[':
      case '{': {
        bool group = c == '[';
        Bracketed piece;
        ScanBracketed(p, n, i + 1, c, group ? u']' : u'}', !group, piece);
        EUsage* child = node->AddChild(group ? EUsage::typeOptional : EUsage::typeAlternatives);
        // Each part is a pattern of its own, with the default sets.
        uint32_t from = i + 1;
        // For "{a|b}" the separator is at 2 and the end at 4, which gives the parts [1, 2) and [3,
        // 4). A group is one part and serves as its own sequence; each alternative gets a sequence
        // node. An empty part matches without moving.
        uint32_t parts = group ? 1 : piece.separators.GetCount() + 1;
        for (uint32_t part = 0; part < parts; ++part) {
          uint32_t to = part + 1 < parts ? piece.separators.GetAt(part) : piece.end;
          EStreamWideString text(p + from, static_cast<int32_t>(to - from));
          EUsage* target = group ? child : child->AddChild(EUsage::typeSequence);
          // The inner call has already put its message into error, so only the position is
          // restored here.
          if (CompileUsage(target, text, error)) {
            pattern.SetPosition(start);
            return 1;
          }
          from = to + 1;
        }
        pattern.SetPosition(piece.next);
        break;
      }
      default:
        // A ']', '}', '>' or '|' that belongs to no opener also comes here and is read as a word.
        node->AddChild(EUsage::typeToken)->m_strText = pattern.ReadToken();
        break;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Matching

const char* EStreamWideString::MatchElement(const EUsage* node, EString* error, ECaptureArray* captures) {
  // A match returns null with the position behind the element; a failure leaves the position at
  // start, which the search and the repeat loop depend on.
  const uint32_t start = m_nPosition;
  switch (node->m_nType) {
    case EUsage::typeToken:
    case EUsage::typeLiteral: {
      const EWideString& expected = node->m_strText;
      uint32_t want = expected.GetLength();
      if (node->m_nType == EUsage::typeLiteral) {
        // Capped at the end of the text, so a text that is too short shows up as found != want and
        // is never read beyond its end.
        m_nPosition += want < m_nLength - m_nPosition ? want : m_nLength - m_nPosition;
      } else {
        SkipToken();
      }
      uint32_t found = m_nPosition - start;
      // The length test makes a word match whole tokens only: the word "ab" does not match the
      // token "abc", while the literal "&ab&" matches its first two characters.
      if (found == want && SameText(m_pBuffer + start, expected.GetString(), want,
                                    node->m_nFlags & EUsage::flagIgnoreCase)) {
        return nullptr;
      }
      m_nPosition = start;
      if (!error) return kTextMismatch;
      return Fail(error,
                  EString(m_pBuffer + start, static_cast<int32_t>(found)) + kTextMismatchMiddle +
                      EString(expected.GetString(), static_cast<int32_t>(want)) + kTextMismatchEnd,
                  kTextMismatch);
    }
    case EUsage::typeSpace:
      SkipSpace();
      return nullptr;
    case EUsage::typeSkipToken:
      SkipToken();
      return nullptr;
    case EUsage::typeAnyText:
    case EUsage::typeAnyTokens:
      // Succeeds without moving, because how far a wildcard reaches depends on its siblings;
      // MatchSequence works that out.
      return nullptr;
    case EUsage::typeToChar: {
      char16_t c = node->m_strText.GetAt(0);
      SkipToChar(c);
      // SkipToChar may also have stopped for want of the character, so the place it reached is
      // checked.
      if (m_nPosition < m_nLength && m_pBuffer[m_nPosition] == c) return nullptr;
      m_nPosition = start;
      if (!error) return kCloserNotFound;
      return Fail(error, EString(&c, 1) + kCharacterNotFound, kCloserNotFound);
    }
    case EUsage::typeNumber: {
      if (SkipSpace()) return nullptr;
      // One sign at most, and spaces may follow it: "- 12" matches as a whole, "+-1" does not.
      if (m_pBuffer[m_nPosition] == '+' || m_pBuffer[m_nPosition] == '-') ++m_nPosition;
      SkipSpace();
      uint32_t digits = m_nPosition;
      while (m_nPosition < m_nLength && IsDecimalDigit(m_pBuffer[m_nPosition])) ++m_nPosition;
      if (m_nPosition > digits) return nullptr;
      m_nPosition = start;
      return Fail(error, kNotDecimal);
    }
    case EUsage::typeEnd:
      if (SkipSpace()) return nullptr;
      m_nPosition = start;
      return Fail(error, kTrailingCharacters);
    case EUsage::typeCharSet: {
      bool negated = node->m_nFlags & EUsage::flagNegated;
      bool repeated = node->m_nFlags & EUsage::flagRepeated;
      uint32_t taken = 0;
      // Comparing with negated turns the test round for "<-...>". At the end of the text neither
      // kind of set matches, as a character has to be there.
      while (m_nPosition < m_nLength && node->Contains(m_pBuffer[m_nPosition]) != negated &&
             (taken == 0 || repeated)) {
        ++m_nPosition;
        ++taken;
      }
      if (taken) return nullptr;
      return Fail(error, kCharacterSetMismatch);
    }
    case EUsage::typeRepeat:
    case EUsage::typeCaptureBegin:
    case EUsage::typeCaptureEnd:
      // These only mean something inside a sequence.
      return Fail(error, kNoMatch);
    case EUsage::typeOptional: {
      ECaptureArray local;
      // Unlike the group case in MatchSequence, a mismatch is reported here: the repeat loop has
      // to learn that the group no longer matches.
      const char* result = MatchSequence(node, 0, error, captures ? &local : nullptr);
      if (!result) MoveCaptures(captures, local);
      return result;
    }
    case EUsage::typeAlternatives:
      return MatchAlternatives(node, error, captures);
    default:
      return nullptr;
  }
}

// The first alternative that matches wins, not the longest: "{&a&|&ab&}" on "ab" takes just the
// 'a'. Failed tries restore the position, so all of them start at the same place.
const char* EStreamWideString::MatchAlternatives(const EUsage* node, EString* error, ECaptureArray* captures) {
  const char* failure = nullptr;
  int64_t winner = -1;
  ECaptureArray won;
  for (uint32_t i = 0; i < node->GetCount() && winner < 0; ++i) {
    const char* result = MatchSequence(node->GetChild(i), 0, error, captures ? &won : nullptr);
    if (!result) {
      winner = i;
    } else {
      failure = result;
      won.RemoveAll();
    }
  }
  if (winner < 0) return failure ? failure : Fail(error, kNoMatch);
  // Every alternative gets its places in pattern order: "{(a)|(b)}" on "b" gives an empty capture
  // 0 and "b" as capture 1.
  for (uint32_t i = 0; captures && i < node->GetCount(); ++i) {
    if (i == winner) {
      MoveCaptures(captures, won);
    } else {
      AppendEmptyCaptures(captures, node->GetChild(i)->CountCaptures());
    }
  }
  // Alternatives that failed before the winner have left their messages in error.
  if (error) *error = "";
  return nullptr;
}

const char* EStreamWideString::MatchSequence(const EUsage* node, uint32_t first, EString* error,
                                             ECaptureArray* captures) {
  const uint32_t start = m_nPosition;
  // The array may already hold captures of the enclosing sequence; a failure here removes only
  // those added since.
  const uint32_t captureCount = captures ? captures->GetCount() : 0;
  auto fail = [&](const char* message) {
    m_nPosition = start;
    TrimCaptures(captures, captureCount);
    return message;
  };
  bool captureOpen = false;
  uint32_t captureStart = 0;
  for (uint32_t i = first; i < node->GetCount(); ++i) {
    const EUsage* child = node->GetChild(i);
    switch (child->m_nType) {
      case EUsage::typeAnyText:
      case EUsage::typeAnyTokens: {
        // Looks for the element after the wildcard, so "%s" with nothing to search for behind it
        // fails; "%s\" takes the rest of the text. The place found is final: if a later element
        // fails there, the sequence fails and no further place is tried.
        int32_t place = FindSequence(node, i + 1, child->m_nType);
        if (place < 0) return fail(Fail(error, kNoMatch));
        SetPosition(static_cast<uint32_t>(place));
        break;
      }
      case EUsage::typeRepeat:
        // The element before it matched once already; more while it matches
        // and moves on.
        if (i > 0) {
          const EUsage* repeated = node->GetChild(i - 1);
          for (;;) {
            uint32_t before = m_nPosition;
            // The test for movement stops elements that can match nothing, such as spaces, from
            // looping forever. A repeated group appends its captures anew in each round, so the
            // indexes after it depend on the number of rounds.
            if (MatchElement(repeated, nullptr, captures) || m_nPosition == before) break;
          }
        }
        break;
      case EUsage::typeCaptureBegin:
        captureOpen = true;
        captureStart = m_nPosition;
        break;
      case EUsage::typeCaptureEnd:
        if (captureOpen && captures) {
          // Captures are stored as they close, so one in a nested group comes before the one
          // around it: "(a[(b)])" on "ab" gives "b", then "ab".
          captures->Add(new EWideString(m_pBuffer + captureStart, static_cast<int32_t>(m_nPosition - captureStart)));
        }
        captureOpen = false;
        break;
      case EUsage::typeOptional: {
        ECaptureArray local;
        // A group that does not match is no failure, and its try has restored the position. Its
        // message may stay in error, so success is told by the return value alone.
        if (!MatchSequence(child, 0, error, captures ? &local : nullptr)) {
          MoveCaptures(captures, local);
        } else {
          // With "[(a)](b)" on "b" capture 0 is empty and "b" remains capture 1, so references
          // keep their meaning.
          AppendEmptyCaptures(captures, child->CountCaptures());
        }
        break;
      }
      case EUsage::typeAlternatives: {
        const char* result = MatchAlternatives(child, error, captures);
        if (result) return fail(result);
        break;
      }
      case EUsage::typeSequence: {
        const char* result = MatchSequence(child, 0, error, captures);
        if (result) return fail(result);
        break;
      }
      default: {
        const char* result = MatchElement(child, error, captures);
        if (result) return fail(result);
        break;
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Searching

int32_t EStreamWideString::FindSequence(const EUsage* node, uint32_t first, int32_t mode) {
  // Passes over nodes that give the search nothing to look for and searches for the first other
  // element only. Spaces before that element thus fall to the wildcard: "(%s) &x&" on "a x"
  // captures "a " with its space.
  for (uint32_t i = first; i < node->GetCount(); ++i) {
    const EUsage* child = node->GetChild(i);
    switch (child->m_nType) {
      case EUsage::typeSpace:
      case EUsage::typeRepeat:
      case EUsage::typeCaptureBegin:
      case EUsage::typeCaptureEnd:
        continue;
      default:
        break;
    }
    int32_t place = FindElement(node, i, child, mode);
    // A repeated element: the rest may start before it.
    if (place >= 0 && i + 1 < node->GetCount() && node->GetChild(i + 1)->m_nType == EUsage::typeRepeat) {
      int32_t rest = FindSequence(node, i + 2, mode);
      if (rest >= 0 && rest < place) place = rest;
    }
    return place;
  }
  // The children ran out: the search goes on after this node in its parent.
  const EUsage* parent = node->m_pParent;
  // This serves a wildcard at the end of a group: in "[%s]&b&" its text reaches up to the 'b' that
  // follows the group.
  if (parent && (parent->m_nType == EUsage::typeOptional || parent->m_nType == EUsage::typeSequence)) {
    int32_t index = parent->Find(node);
    if (index >= 0) return FindSequence(parent, static_cast<uint32_t>(index) + 1, mode);
  }
  return -1;
}

int32_t EStreamWideString::FindElement(const EUsage* node, uint32_t index, const EUsage* element, int32_t mode) {
  const uint32_t start = m_nPosition;
  int32_t place = -1;
  if (element->m_nType == EUsage::typeOptional) {
    // When the group's start is found nowhere, what follows the group is searched for instead,
    // since the group may be absent.
    place = FindSequence(element, 0, mode);
    if (place < 0) place = FindSequence(node, index + 1, mode);
  } else if (element->m_nType == EUsage::typeAlternatives) {
    for (uint32_t i = 0; i < element->GetCount(); ++i) {
      int32_t found = FindSequence(element->GetChild(i), 0, mode);
      if (found >= 0 && (place < 0 || found < place)) place = found;
    }
    // A place at the very end of the text counts as not found. The wider type keeps the -1
    // negative in the comparison.
    if (place >= static_cast<int64_t>(m_nLength)) place = -1;
  } else {
    // Going by tokens keeps a word from being found inside another: in "ab b" the word b is found
    // at 3, while the literal "&b&" searched by characters is found at 1.
    bool byTokens = mode == 4 || mode == 6 ||
                    (element->m_nType != EUsage::typeLiteral && element->m_nType != EUsage::typeCharSet);
    for (;;) {
      uint32_t here = m_nPosition;
      if (!MatchElement(element, nullptr, nullptr)) {
        place = static_cast<int32_t>(here);
        break;
      }
      // Tested after the try, so an element that matches at the end of the text, such as the final
      // backslash, gets its chance there.
      if (IsEndOfText()) break;
      if (byTokens) {
        SkipToken();
        SkipSpace();
      }
      // Takes the single step of a search by characters, and also guarantees progress when
      // skipping a token moved nothing.
      if (m_nPosition == here) ++m_nPosition;
    }
  }
  m_nPosition = start;
  return place;
}

// ---------------------------------------------------------------------------
// Public operations

const char* EStreamWideString::MatchUsage(const char16_t* pattern, EString* error, ECaptureArray* captures) {
  EUsage root;
  EString message;
  EStreamWideString text(pattern);
  if (CompileUsage(&root, text, &message)) {
    if (!error) return kSyntaxError;
    *error = kSyntaxErrorPrefix + message;
    return error->GetString();
  }
  // Cleared only once the pattern has compiled; after a syntax error the caller's captures are as
  // before. The match itself need not reach the end of the text unless the pattern asks for it.
  if (captures) captures->RemoveAll();
  return MatchSequence(&root, 0, error, captures);
}

// Returns where the pattern's first element can start, without checking the rest: "&a&&b&" on
// "acab" gives 0. A syntax error also gives -1, and the position does not change.
int32_t EStreamWideString::FindUsage(const char16_t* pattern, int32_t mode) {
  EUsage root;
  EStreamWideString text(pattern);
  if (CompileUsage(&root, text, nullptr)) return -1;
  return FindSequence(&root, 0, mode);
}

const char* EStreamWideString::ReplaceUsage(EWideString& output, const char16_t* pattern, const char16_t* replacement,
                                            int32_t mode) {
  EUsage root;
  EStreamWideString text(pattern);
  if (CompileUsage(&root, text, nullptr)) return kSyntaxError;
  const uint32_t origin = m_nPosition;
  // Text before the current position is not part of the output.
  uint32_t copied = m_nPosition;  // the text before this is in the result
  EWideString result;
  ECaptureArray captures;
  // Every round moves the position forward, so the replacement ends.
  for (;;) {
    int32_t found = FindSequence(&root, 0, mode);
    if (found < 0) break;
    uint32_t place = static_cast<uint32_t>(found) > m_nPosition ? static_cast<uint32_t>(found) : m_nPosition;
    if (place > m_nLength) break;
    m_nPosition = place;
    captures.RemoveAll();
    if (MatchSequence(&root, 0, nullptr, &captures)) {
      // The whole pattern does not match where its start was found: search
      // on after that place.
      if (place >= m_nLength) break;
      // Staying at place would find the same start again. "&a&&b&" on "acab" fails at 0, goes on
      // from 1 and matches at 2; the skipped "ac" is copied with that match.
      m_nPosition = place + 1;
      continue;
    }
    uint32_t end = m_nPosition;
    result += Middle(static_cast<int32_t>(copied), static_cast<int32_t>(place - copied));
    // A fresh copy for each match, because the references are expanded in place.
    EWideString expanded(replacement);
    ExpandReferences(expanded, &captures);
    result += expanded;
    copied = end;
    if (end == place) {
      // An empty match: the character after it is kept and the search
      // moves past it.
      if (end >= m_nLength) break;
      result += m_pBuffer[end];
      // One beyond end, as that character has just been added and would otherwise be written
      // twice.
      copied = end + 1;
      m_nPosition = end + 1;
    }
  }
  if (copied < m_nLength) result += Middle(static_cast<int32_t>(copied), static_cast<int32_t>(m_nLength - copied));
  m_nPosition = origin;
  // The output is first touched here, so a syntax error leaves it alone and the replacement may
  // point into its old text.
  output = result;
  return nullptr;
}

ZSLResult EStreamWideString::ExpandReferences(EWideString& text, const ECaptureArray* captures) {
  const char16_t* s = text.GetString();
  const uint32_t n = text.GetLength();
  EWideString out;
  for (uint32_t i = 0; i < n;) {
    if (s[i] != '%') {
      out += s[i++];
      continue;
    }
    // "%%" is a plain percent sign and has to be tested first, or it would be read as a reference
    // with an empty index.
    if (i + 1 < n && s[i + 1] == '%') {
      out += u'%';
      i += 2;
      continue;
    }
    uint32_t close = i + 1;
    while (close < n && s[close] != '%') ++close;
    if (close >= n) {  // no closing '%': the rest stays as written
      out += EWideString(s + i, static_cast<int32_t>(n - i));
      break;
    }
    // The index: spaces, an optional sign, spaces, digits, spaces.
    uint32_t k = i + 1;
    while (k < close && s[k] <= 0x20) ++k;
    bool negative = k < close && s[k] == '-';
    if (k < close && (s[k] == '+' || s[k] == '-')) ++k;
    while (k < close && s[k] <= 0x20) ++k;
    uint64_t index = 0;
    uint32_t digits = 0;
    // Stops once the index exceeds 32 bits, so the 64-bit value cannot overflow however many
    // digits follow; an index that large selects no capture.
    for (; k < close && IsDecimalDigit(s[k]) && index <= UINT32_MAX; ++k, ++digits) index = index * 10 + (s[k] - '0');
    while (k < close && s[k] <= 0x20) ++k;
    bool number = digits > 0 && k == close;
    // "%0%" is the first capture. A reference that is no number, is negative or is out of range
    // vanishes together with its percent signs: "a%x%b" becomes "ab".
    if (number && !negative && captures && index < captures->GetCount()) out += *captures->GetAt(static_cast<uint32_t>(index));
    i = close + 1;
  }
  text = out;
  return ZSL_SUCCESS;
}
