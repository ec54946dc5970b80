/*
 * Translates keyword and operator text to numeric codes and back, finds statement marks in nested
 * groups, and reads nodes through a movable window. The two text tables are indexed by code, so a
 * search returns the row number and the reverse lookup is a range-checked index. The stream's Next
 * methods test the node at the read position and step past it only on a match, which lets a caller
 * try one kind after another. The Seek methods scan ahead for a node further on, up to the next
 * semicolon.
 */
#include "kavren/ks_code.h"

#include "kavren/ks_object.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSCode, "Kavren::KSCode")
ZSL_IMPLEMENT_NAMED_CLASS(KSCodeLiteral, "Kavren::KSCodeLiteral")
ZSL_IMPLEMENT_NAMED_CLASS(KSCodeControl, "Kavren::KSCodeControl")
ZSL_IMPLEMENT_NAMED_CLASS(KSCodeOperator, "Kavren::KSCodeOperator")
ZSL_IMPLEMENT_NAMED_CLASS(KSParenthesis, "Kavren::KSParenthesis")
ZSL_IMPLEMENT_NAMED_CLASS(KSCodeSymbol, "Kavren::KSCodeSymbol")
ZSL_IMPLEMENT_NAMED_CLASS(KSCodeStream, "Kavren::KSCodeStream")

namespace {

// The order must match the enum in KSCodeControl, since the index is the code. kStatementMark is
// 43, one past the last row, so no text yields it and GetControlName gives null for it.
const char16_t* const kControlNames[KSCodeControl::kKeywordCount] = {
    u"import",  u"class",  u"struct",       u"function", u"extends",  u"implements", u"for",     u"while",
    u"do",      u"if",     u"else",         u"switch",   u"case",     u"default",    u"break",   u"continue",
    u"try",     u"catch",  u"finally",      u"throw",    u"return",   u"with",       u"synchronized",
    u"static",  u"abstract", u"native",     u"const",    u"public",   u"protected",  u"private", u"var",
    u"void",    u"boolean", u"byte",        u"short",    u"char",     u"int",        u"long",    u"float",
    u"double",  u"this",   u"super",        u"extern"};

struct OperatorRow {
  const char16_t* text;
  KSCodeOperator::Info info;
};

// The rows follow the operator enum, and the first number combines its Flag bits: 3 for "+" is
// binary and prefix, 6 for "++" is prefix and postfix, 17 for "=" is binary and assigning.
const OperatorRow kOperators[KSCodeOperator::kOperatorCount] = {
    {u"+", {3, 13, 15, 0}},    {u"-", {3, 13, 15, 0}},    {u"*", {1, 14, 0, 0}},     {u"/", {1, 14, 0, 0}},
    {u"%", {1, 14, 0, 0}},     {u"&", {1, 11, 0, 0}},     {u"|", {1, 10, 0, 0}},     {u"^", {1, 9, 0, 0}},
    {u"~", {2, 0, 15, 0}},     {u">>>", {1, 8, 0, 0}},    {u"<<", {1, 8, 0, 0}},     {u">>", {1, 8, 0, 0}},
    {u"++", {6, 0, 15, 16}},   {u"--", {6, 0, 15, 16}},   {u"==", {1, 7, 0, 0}},     {u"!=", {1, 7, 0, 0}},
    {u"<=", {1, 7, 0, 0}},     {u"<", {1, 7, 0, 0}},      {u">=", {1, 7, 0, 0}},     {u">", {1, 7, 0, 0}},
    {u"===", {1, 7, 0, 0}},    {u"!==", {1, 7, 0, 0}},    {u"&&", {9, 6, 0, 0}},     {u"||", {9, 5, 0, 0}},
    {u"!", {2, 0, 15, 0}},     {u"=", {17, 3, 0, 0}},     {u"+=", {17, 3, 0, 0}},    {u"-=", {17, 3, 0, 0}},
    {u"*=", {17, 3, 0, 0}},    {u"/=", {17, 3, 0, 0}},    {u"%=", {17, 3, 0, 0}},    {u"&=", {17, 3, 0, 0}},
    {u"|=", {17, 3, 0, 0}},    {u"^=", {17, 3, 0, 0}},    {u">>>=", {17, 3, 0, 0}},  {u"<<=", {17, 3, 0, 0}},
    {u">>=", {17, 3, 0, 0}},   {u"::", {9, 19, 0, 0}},    {u".", {9, 18, 0, 0}},     {u".*", {1, 17, 0, 0}},
    {u"instanceof", {1, 7, 0, 0}}, {u"new", {2, 0, 15, 0}}, {u"?", {9, 4, 0, 0}},   {u":", {1, 2, 0, 0}},
    {u",", {1, 1, 0, 0}},      {u";", {4, 0, 0, 0}},      {u"->", {1, 0, 0, 0}}};

// Needs static storage: GetOperatorInfo returns it by reference and an operator node keeps the
// address for its whole life.
const KSCodeOperator::Info kNoOperator = {0, 0, 0, 0};

// The text must not be null; both callers test that first.
int32_t TextLength(const char16_t* text) {
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// text[0, length) equals the terminated word exactly.
bool SameWord(const char16_t* text, int32_t length, const char16_t* word) {
  for (int32_t i = 0; i < length; ++i) {
    if (word[i] != text[i]) return false;  // a shorter word stops at its terminator
  }
  // Rejects a word that is longer than the text: "do" matches the first two letters of "double",
  // but the next character is "u" and not the terminator.
  return word[length] == 0;
}

}  // namespace

// Gives back the reference that the constructor took over. A destructor receives no context, hence
// this form of release.
KSCodeLiteral::~KSCodeLiteral() { KSObject::ReleaseWithoutContext(m_pValue); }

int32_t KSCodeControl::FindControlCode(const char16_t* text) {
  return text ? FindControlCode(text, TextLength(text)) : -1;
}

int32_t KSCodeControl::FindControlCode(const char16_t* text, int32_t length) {
  // Every keyword is 2 to 12 lower-case letters: most words leave here.
  if (!text || length < 2 || length > 12 || text[0] < u'a' || text[0] > u'z') return -1;
  for (int32_t code = 0; code < kKeywordCount; ++code) {
    // The first-letter test spares most rows the call. The full comparison then makes the match
    // exact, so at most one row can fit.
    if (kControlNames[code][0] == text[0] && SameWord(text, length, kControlNames[code])) return code;
  }
  return -1;
}

const char16_t* KSCodeControl::GetControlName(int32_t code) {
  return code >= 0 && code < kKeywordCount ? kControlNames[code] : nullptr;
}

int32_t KSCodeOperator::FindOperatorCode(const char16_t* text) {
  return text ? FindOperatorCode(text, TextLength(text)) : -1;
}

int32_t KSCodeOperator::FindOperatorCode(const char16_t* text, int32_t length) {
  // The longest operator, "instanceof", has 10 characters.
  if (!text || length <= 0 || length > 10) return -1;
  // Of the words only "instanceof" and "new" are operators.
  const char16_t first = text[0];
  // Names reach this search as well as signs, so anything that starts like a word is turned away
  // unless it begins with "i" or "n". A name such as "index" passes this test and fails the
  // comparison below.
  const bool word = first >= 0x80 || first == u'_' || (first >= u'0' && first <= u'9') ||
                    (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
  if (word && first != u'i' && first != u'n') return -1;
  for (int32_t code = 0; code < kOperatorCount; ++code) {
    const char16_t* word = kOperators[code].text;
    // The whole text must match, so the caller decides where an operator ends: ">>" gives 11
    // although ">>>" stands earlier in the table.
    if (word[0] == text[0] && SameWord(text, length, word)) return code;
  }
  return -1;
}

const char16_t* KSCodeOperator::GetOperatorText(int32_t code) {
  return code >= 0 && code < kOperatorCount ? kOperators[code].text : nullptr;
}

const KSCodeOperator::Info& KSCodeOperator::GetOperatorInfo(int32_t code) {
  return code >= 0 && code < kOperatorCount ? kOperators[code].info : kNoOperator;
}

KSParenthesis::~KSParenthesis() = default;

// Walks the nested groups with a stack of its own, so that deep nesting
// costs heap, not machine stack.
int32_t KSParenthesis::FindStatementMark(int32_t begin, int32_t end) const {
  struct Frame {
    const KSParenthesis* group;
    uint32_t next;
  };
  MSystem::SArray<Frame> stack;
  stack.Add(Frame{this, 0});
  while (stack.GetLength() > 0) {
    // This reference must not be used after the Add below, which may move the stack's storage.
    Frame& frame = stack[stack.GetLength() - 1];
    const KSCodeArray& codes = frame.group->m_codes;
    if (frame.next >= codes.GetLength()) {
      stack.SetLength(stack.GetLength() - 1);
      continue;
    }
    // Advanced before a nested group is pushed, so that this frame resumes with the next node once
    // that group is finished.
    uint32_t index = frame.next++;
    KSCode* code = codes.GetAt(index);
    if (!code) continue;
    int32_t p = code->GetPosition();
    if (p >= begin && p < end) {
      if (code->GetKind() == kControl && static_cast<KSCodeControl*>(code)->GetCode() == KSCodeControl::kStatementMark) {
        return p;
      }
    } else {
      // A node outside the range matters only if it is a group that may reach into it. Its end
      // isn't stored, so the next node's position stands in for it. For the range [50, 60), a
      // group at 10 followed by a node at 40 is skipped, but followed by one at 55, or by none, it
      // is searched.
      if (code->GetKind() != kGroup || p > end) continue;
      KSCode* following = codes.GetAt(index + 1);
      if (following && following->GetPosition() < begin) continue;  // wholly before the range
    }
    if (code->GetKind() == kGroup) {
      const KSParenthesis* group = zsl_cast<KSParenthesis>(code);
      if (group) stack.Add(Frame{group, 0});
    }
  }
  return -1;
}

void KSCodeStream::InitForGroup(KSParenthesis* group, int32_t start, int32_t end) {
  InitForArray(group ? &group->GetCodes() : nullptr, start, end);
  // Must come after InitForArray, which clears the owner.
  m_pOwner = group;
}

void KSCodeStream::InitForArray(const KSCodeArray* codes, int32_t start, int32_t end) {
  int32_t count = codes ? static_cast<int32_t>(codes->GetLength()) : 0;
  m_pOwner = nullptr;
  m_pCodes = codes;
  m_nPosition = 0;
  m_nStart = start < 0 ? 0 : start;
  // A negative end is fixed to the present node count, so nodes added later stay outside the
  // window. An end beyond the count is kept as given, and Limit() cuts it at each read.
  m_nEnd = end < 0 || !codes ? count : end;
}

void KSCodeStream::InitSubStream(const KSCodeStream& stream, int32_t begin, int32_t end) {
  // The sums are made in 64 bits so that large offsets can't overflow. With a parent window [4,
  // 10), begin 2 and end 20 give [6, 10), while begin 9 and end 12 give the empty window [10, 10).
  // The parent's read position plays no part.
  int64_t start = static_cast<int64_t>(stream.m_nStart) + (begin < 0 ? 0 : begin);
  int64_t stop = end < 0 ? stream.m_nEnd : static_cast<int64_t>(stream.m_nStart) + end;
  if (stop > stream.m_nEnd) stop = stream.m_nEnd;
  if (start > stop) start = stop;
  m_pOwner = stream.m_pOwner;
  m_pCodes = stream.m_pCodes;
  m_nPosition = 0;
  m_nStart = static_cast<int32_t>(start);
  m_nEnd = static_cast<int32_t>(stop);
}

KSCodeLiteral* KSCodeStream::NextLiteral() {
  // PeekCode(0) moves past statement marks for good, so even a failed call can advance the
  // position over them. The other Next methods that peek share this.
  KSCode* code = PeekCode(0);
  if (!code || code->GetKind() != KSCode::kLiteral) return nullptr;
  ++m_nPosition;
  return static_cast<KSCodeLiteral*>(code);
}

KSParenthesis* KSCodeStream::NextParenthesis(int32_t bracket) {
  KSCode* code = PeekCode(0);
  if (!code || code->GetKind() != KSCode::kGroup) return nullptr;
  auto* group = zsl_cast<KSParenthesis>(code);
  // A group with another bracket stays unread, so the caller can ask again for a different one.
  if (!group || group->GetBracket() != bracket) return nullptr;
  ++m_nPosition;
  return group;
}

KSCodeControl* KSCodeStream::NextControl(int32_t control) {
  KSCode* code = PeekCode(0);
  if (!code || code->GetKind() != KSCode::kControl) return nullptr;
  auto* node = static_cast<KSCodeControl*>(code);
  // Asking for kStatementMark here never succeeds, because PeekCode has already consumed the
  // marks; NextControlMark is the way to read them.
  if (control >= 0 && node->GetCode() != control) return nullptr;
  ++m_nPosition;
  return node;
}

KSCodeSymbol* KSCodeStream::NextSymbol(const char16_t* name) {
  KSCode* code = PeekCode(0);
  if (!code || code->GetKind() != KSCode::kSymbol) return nullptr;
  auto* node = static_cast<KSCodeSymbol*>(code);
  if (name && node->GetName().Compare(name) != 0) return nullptr;
  ++m_nPosition;
  return node;
}

KSCodeControl* KSCodeStream::NextControlMark() {
  // Reads the raw node, since PeekCode would swallow the very marks wanted here.
  KSCode* code = RawAt(m_nPosition);
  if (!code || code->GetKind() != KSCode::kControl) return nullptr;
  ++m_nPosition;
  return static_cast<KSCodeControl*>(code);
}

namespace {

bool IsOperator(const KSCode* code, int32_t op) {
  return code->GetKind() == KSCode::kOperator && static_cast<const KSCodeOperator*>(code)->GetCode() == op;
}

}  // namespace

KSParenthesis* KSCodeStream::SeekParenthesis(int32_t bracket) {
  // The scan runs on a local index, so a failure leaves the position untouched. A nested group is
  // a single node: in "(a; b) {" a search for the curly group steps over the round one without
  // meeting its semicolon.
  for (int32_t i = m_nPosition;; ++i) {
    KSCode* code = RawAt(i);
    if (!code || IsOperator(code, KSCodeOperator::kSemicolon)) return nullptr;
    if (code->GetKind() == KSCode::kGroup) {
      auto* group = zsl_cast<KSParenthesis>(code);
      if (group && group->GetBracket() == bracket) {
        m_nPosition = i + 1;
        return group;
      }
    }
  }
}

KSCodeOperator* KSCodeStream::SeekColon() {
  for (int32_t i = m_nPosition;; ++i) {
    KSCode* code = RawAt(i);
    if (!code || IsOperator(code, KSCodeOperator::kSemicolon)) return nullptr;
    // Only colons at this level are seen; those inside a nested group belong to that group's own
    // array.
    if (IsOperator(code, KSCodeOperator::kColon)) {
      m_nPosition = i + 1;
      return static_cast<KSCodeOperator*>(code);
    }
  }
}

KSCodeOperator* KSCodeStream::SkipCaseValue() { return SeekColon(); }

}  // namespace Kavren
