// Script exceptions of KSContext: raising (the first one wins), replacing,
// clearing and reporting the pending exception, and finding classes by
// path.
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_string_parser.h"

namespace Kavren {

using MSystem::SString;

// The pending slot takes over the reference NewException returns. m_pException is tested twice,
// since making the object can itself raise; the later object is then dropped and the recorded
// position stays that of the first exception.
void KSContext::ThrowException(const char16_t* message, const char16_t* className) {
  if (m_pException) return;
  KSObject* exception = NewException(message, className);
  if (!exception || m_pException) {
    // Making the exception may have raised one of its own (first wins).
    ReleaseObject(exception);
    return;
  }
  m_pException = exception;
  NoteExceptionPosition();
}

// Unlike ThrowException this replaces whatever is pending, and it takes over the caller's
// reference. The old exception is released last, when the new one and its position are already in
// place.
void KSContext::SetException(KSObject* exception) {
  KSObject* old = m_pException;
  m_pException = exception;
  NoteExceptionPosition();
  ReleaseObject(old);
}

// Copies the current code position into the exception's. A group belongs to a script, so its root
// script is held by a counted reference until the position changes or is cleared;
// ReportExceptionWithSource walks up from that group later.
void KSContext::NoteExceptionPosition() {
  m_pExceptionCode = m_pCurrentCode;
  m_nExceptionOffset = m_nCurrentOffset;
  m_bExceptionCodeIsGroup = m_bCurrentCodeIsGroup;
  KSScript* held = m_pExceptionScript;
  m_pExceptionScript = m_bCurrentCodeIsGroup
                           ? KSScript::GetRootScript(static_cast<KSParenthesis*>(const_cast<void*>(m_pCurrentCode)))
                           : nullptr;
  // AddRef comes before the Release of the old script because both may be the same one: a count of
  // 1 goes to 2 and back to 1, where the other order would reach 0 first.
  if (m_pExceptionScript) m_pExceptionScript->AddRef();
  if (held) held->Release();
}

// For code that is not a group. No script is held for it, so a report from this position finds no
// script and uses the source it is given, if any.
void KSContext::SetExceptionPosition(const void* code, int32_t offset) {
  m_pExceptionCode = code;
  m_nExceptionOffset = offset;
  m_bExceptionCodeIsGroup = false;
  KSScript* held = m_pExceptionScript;
  m_pExceptionScript = nullptr;
  if (held) held->Release();
}

// Moves the current position to the group just long enough for NoteExceptionPosition to record it
// with its script reference, then puts the three saved fields back, so that execution goes on from
// where it was.
void KSContext::SetExceptionCodePosition(const KSParenthesis* group, int32_t offset) {
  const void* code = m_pCurrentCode;
  const int32_t current = m_nCurrentOffset;
  const bool isGroup = m_bCurrentCodeIsGroup;
  SetCodePosition(group, offset);
  NoteExceptionPosition();
  m_pCurrentCode = code;
  m_nCurrentOffset = current;
  m_bCurrentCodeIsGroup = isGroup;
}

void KSContext::ClearException() {
  // Both releases wait until all fields are reset, so anything they set off already sees a context
  // without a pending exception.
  KSObject* old = m_pException;
  m_pException = nullptr;
  m_pExceptionCode = nullptr;
  m_nExceptionOffset = 0;
  m_bExceptionCodeIsGroup = false;
  KSScript* held = m_pExceptionScript;
  m_pExceptionScript = nullptr;
  if (held) held->Release();
  ReleaseObject(old);
}

void KSContext::ReportException(MSystem::SParserErrorInterface* errors) { ReportExceptionWithSource(errors, nullptr); }

void KSContext::ReportExceptionWithSource(MSystem::SParserErrorInterface* errors, const char16_t* source) {
  KSObject* exception = m_pException;
  if (!exception) return;
  SString message;
  // An exception without usable text is reported by its type name, and by an empty message if it
  // has none.
  if (!exception->ToString(message) || message.IsEmpty()) {
    const char16_t* type = exception->GetTypeName();
    message = type ? type : u"";
  }
  // The report points into the outermost script above the exception's
  // code (an imported file reports through the script importing it);
  // without a script the parser stays empty, or reads the given source
  // from its start.
  const KSParenthesis* outer =
      m_bExceptionCodeIsGroup ? static_cast<const KSParenthesis*>(m_pExceptionCode) : nullptr;
  while (outer && outer->GetParent()) outer = outer->GetParent();
  // The outermost group need not be a script; without one the file name and offset are left out of
  // the report.
  const KSScript* script = outer && outer->IsKindOf(&KSScript::m_RuntimeClass) ? static_cast<const KSScript*>(outer) : nullptr;
  MSystem::SStringParser empty;
  MSystem::SStringParser given(script ? script->GetSourceText() : SString(source ? source : u""));
  if (script) {
    given.SetFileName(script->GetFileName().GetString() ? script->GetFileName().GetString() : u"");
    const uint32_t length = given.GetTextLength();
    // The offset is clamped into the text: -5 becomes 0, and 50 in a text of 40 units becomes 40.
    const uint32_t offset = m_nExceptionOffset < 0 ? 0 : static_cast<uint32_t>(m_nExceptionOffset);
    given.SetPosition(offset > length ? length : offset);
  }
  // A script's own text wins over the source argument. An empty but non-null source still selects
  // the given parser.
  MSystem::SStringParser& parser = script || source ? given : empty;
  if (errors) errors->OnError(parser, message.GetString());
  // Runs even when errors is null, so a report always ends the pending state. During OnError the
  // exception is still pending.
  ClearException();
}

namespace {

// Digits count in any place, the first included, and so does every unit from 0x80 up, which lets
// surrogate halves through as parts of a name.
bool IsNameUnit(char16_t unit) {
  return unit == u'_' || unit == u'$' || (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
         (unit >= u'a' && unit <= u'z') || unit >= 0x80;
}

// The name token at position; its length (0 when there is none).
uint32_t NameToken(const SString& text, uint32_t position) {
  uint32_t end = position;
  while (end < text.GetTextLength() && IsNameUnit(text.GetCharAt(end))) ++end;
  return end - position;
}

}  // namespace

// Tries the whole path as a class name, then walks it: the machine finds the first name, and each
// further name is a member of the class before it. For "A :: B" the token "A" ends at 1, the
// separator is read at 2 and "B" at 5. The result is borrowed; the caller must not release it.
KSClass* KSContext::GetClassByPath(const char16_t* path) {
  if (!path || !m_pMachine) return nullptr;
  if (KSClass* cls = m_pMachine->FindClass(path)) return cls;
  // A plain name (no blank, "." or "::") is the whole path: its class was
  // just looked for.
  bool plain = true;
  for (const char16_t* c = path; *c && plain; ++c) plain = *c != u' ' && *c != u'\t' && *c != u'.' && *c != u':';
  if (plain) return nullptr;
  SString text(path);
  uint32_t length = text.GetTextLength();
  uint32_t position = 0;
  while (position < length && (text.GetCharAt(position) == u' ' || text.GetCharAt(position) == u'\t')) ++position;
  uint32_t tokenLength = NameToken(text, position);
  if (tokenLength == 0) return nullptr;
  KSClass* current = m_pMachine->FindClass(text.Middle(position, static_cast<int32_t>(tokenLength)).GetString());
  position += tokenLength;
  while (current) {
    while (position < length && (text.GetCharAt(position) == u' ' || text.GetCharAt(position) == u'\t')) ++position;
    // The path may end only after a name. "A." passes the separator, finds no token and gives
    // null.
    if (position >= length) return current;
    if (text.GetCharAt(position) == u'.') {
      position += 1;
    } else if (text.GetCharAt(position) == u':' && text.GetCharAt(position + 1) == u':') {
      position += 2;
    } else {
      return nullptr;
    }
    while (position < length && (text.GetCharAt(position) == u' ' || text.GetCharAt(position) == u'\t')) ++position;
    tokenLength = NameToken(text, position);
    if (tokenLength == 0) return nullptr;
    SString name = text.Middle(position, static_cast<int32_t>(tokenLength));
    position += tokenLength;
    KSObject* member = current->GetMember(this, name.GetString());
    // A missing member or one that is no class ends the loop, and the path gives null.
    KSClass* next = member && member->GetKind() == kKindClass ? static_cast<KSClass*>(member) : nullptr;
    // Borrowed: the class stays owned by its namespace.
    ReleaseObject(member);
    current = next;
  }
  return nullptr;
}

}  // namespace Kavren
