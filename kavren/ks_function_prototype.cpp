/*
 * Keeps one overload of a function: its parameter types, names and defaults, the body it runs and
 * the scope it captured. The list is filled from text or a code stream, then used to match call
 * arguments, compare overloads and print the signature. From the names and the body it also
 * derives a slot layout, made on request and shared between threads through atomics. Every change
 * to the parameters or the body must drop that layout, or frames would be laid out for the old
 * names.
 */
#include "kavren/ks_function_prototype.h"

#include <cinttypes>
#include <cstdio>

#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"
#include "kavren/ks_object.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_script.h"
#include "kavren/ks_sorted_search.h"
#include "kavren/ks_string.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSFunctionPrototype, "Kavren::KSFunctionPrototype")

using MSystem::SString;

// Body, owner, classes and documentation are copied as plain pointers, while the scope, the script
// and each default value gain a reference that the copy's destructor gives back. The slot layout
// is not carried over; the copy derives its own.
KSFunctionPrototype::KSFunctionPrototype(const KSFunctionPrototype& other)
    : ZSLObject(other),
      m_nFlags(other.m_nFlags),
      m_pReturnType(other.m_pReturnType),
      m_pCapturedScope(KSObject::AddRef(other.m_pCapturedScope)),
      m_pBody(other.m_pBody),
      m_pScript(other.m_pScript),
      m_nCompiledCode(other.m_nCompiledCode),
      m_pfnCallback(other.m_pfnCallback),
      m_nUserWord(other.m_nUserWord),
      m_pOwner(other.m_pOwner),
      m_pDefiningClass(other.m_pDefiningClass),
      m_pDocumentation(other.m_pDocumentation) {
  if (m_pScript) m_pScript->AddRef();
  for (uint32_t i = 0; i < other.m_types.GetLength(); ++i) m_types.Add(other.m_types.GetAt(i));
  m_names.Copy(other.m_names);
  for (uint32_t i = 0; i < other.m_defaults.GetLength(); ++i) m_defaults.Add(KSObject::AddRef(other.m_defaults.GetAt(i)));
}

KSFunctionPrototype::~KSFunctionPrototype() {
  // ClearParameters and SetBody move a current layout onto the retired list, so that list can be
  // emptied only after both have run.
  ClearParameters();
  ReleaseCapturedScope();
  SetBody(nullptr);
  delete m_pSlotLayout.exchange(nullptr);
  KSSlotLayout* retired = m_pRetiredLayouts.exchange(nullptr);
  while (retired) {
    KSSlotLayout* next = retired->m_pRetired;
    delete retired;
    retired = next;
  }
}

// ---------------------------------------------------------------------------
// Slot layouts

int32_t KSSlotLayout::Find(const char16_t* name) const {
  // Searches in slot order, so the result is the slot number itself, not a position in m_order.
  for (uint32_t i = 0; i < m_nCount; ++i) {
    if (CompareRecordName(m_names[i], name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

bool KSSlotLayout::Add(const SString& name) {
  // A full table or a name already present is refused. Slots are numbered in order of adding, and
  // MakeSlotLayout adds the parameters first, so parameter i has slot i.
  if (m_nCount >= kMaxSlots || Find(name.GetString() ? name.GetString() : u"") >= 0) return false;
  m_names[m_nCount++] = name;
  return true;
}

// Insertion sort of slot numbers: m_names stays put, because its indexes are the slots, and only
// m_order is sorted. Names b, a, c in slots 0, 1, 2 give the order 1, 0, 2.
void KSSlotLayout::OrderByName() {
  for (uint32_t i = 0; i < m_nCount; ++i) {
    uint32_t at = i;
    const char16_t* name = m_names[i].GetString() ? m_names[i].GetString() : u"";
    while (at > 0 && CompareRecordName(m_names[m_order[at - 1]], name) > 0) {
      m_order[at] = m_order[at - 1];
      --at;
    }
    m_order[at] = static_cast<uint8_t>(i);
  }
}

namespace {

bool IsControl(const KSCode* code, int32_t control) {
  return code && code->GetKind() == KSCode::kControl && static_cast<const KSCodeControl*>(code)->GetCode() == control;
}

// A body whose frames other code reads as named tables: a closure or a
// class captures them, with and the modifiers make scopes of their own.
bool NeedsNamedScopes(const KSParenthesis* group) {
  for (uint32_t i = 0; i < group->GetCodeCount(); ++i) {
    const KSCode* code = group->GetCodeAt(i);
    if (!code) continue;
    switch (code->GetKind()) {
      case KSCode::kControl:
        switch (static_cast<const KSCodeControl*>(code)->GetCode()) {
          case KSCodeControl::kFunction:
          case KSCodeControl::kClass:
          case KSCodeControl::kStruct:
          case KSCodeControl::kWith:
          case KSCodeControl::kImport:
          case KSCodeControl::kStatic:
          case KSCodeControl::kNative:
          case KSCodeControl::kExtern:
            return true;
          default:
            break;
        }
        break;
      case KSCode::kOperator:
        if (static_cast<const KSCodeOperator*>(code)->GetCode() == KSCodeOperator::kArrow) return true;
        break;
      case KSCode::kGroup:
        // Groups are searched to any depth, so a function or class nested inside inner blocks
        // still rules out slots for the whole body.
        if (NeedsNamedScopes(static_cast<const KSParenthesis*>(code))) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// A name the body's own statements may declare: one after "var", a type
// keyword, a type name, a generic's ">", an array type's "[]" or a comma.
// A guess that declares nothing costs an empty slot only.
bool MayDeclare(const KSCode* before) {
  // In "var x, y" the x follows var and the y follows the comma, so both qualify; in "x = y"
  // neither does, unless what stands before x qualifies it.
  if (!before) return false;
  switch (before->GetKind()) {
    case KSCode::kSymbol:
      return true;
    case KSCode::kGroup:
      return static_cast<const KSParenthesis*>(before)->GetBracket() == KSParenthesis::kSquare;
    case KSCode::kOperator: {
      const int32_t op = static_cast<const KSCodeOperator*>(before)->GetCode();
      return op == KSCodeOperator::kGt || op == KSCodeOperator::kComma;
    }
    case KSCode::kControl: {
      const int32_t control = static_cast<const KSCodeControl*>(before)->GetCode();
      // The type keywords are tested as a range, so their codes must stay contiguous from kBoolean
      // to kDouble.
      return control == KSCodeControl::kVar || (control >= KSCodeControl::kBoolean && control <= KSCodeControl::kDouble);
    }
    default:
      return false;
  }
}

}  // namespace

// Gives null when the frame must use named scopes or has no names at all, and notes that in
// m_bNoSlots until DropSlotLayout clears it. Otherwise the layout belongs to the prototype and the
// caller only borrows it.
const KSSlotLayout* KSFunctionPrototype::MakeSlotLayout() const {
  KSParenthesis* body = m_pBody;
  bool none = !body || m_pfnCallback || IsVariadic() || NeedsNamedScopes(body);
  auto* layout = none ? nullptr : new KSSlotLayout();
  for (uint32_t i = 0; layout && i < m_names.GetLength(); ++i) {
    const SString* name = m_names.GetAt(i);
    // A parameter that cannot get its slot (no name, a duplicate, a full table) rules out the
    // layout altogether. A name from the body that Add refuses is simply passed over.
    if (!name || !layout->Add(*name)) none = true;
  }
  if (none) {
    delete layout;
    m_bNoSlots.store(1, std::memory_order_relaxed);
    return nullptr;
  }
  const KSCode* before = nullptr;
  // Only the top level of the body is scanned, so names declared solely inside nested groups get
  // no slot. Statement marks are skipped without becoming the preceding code.
  for (uint32_t i = 0; i < body->GetCodeCount(); ++i) {
    const KSCode* code = body->GetCodeAt(i);
    if (!code || IsControl(code, KSCodeControl::kStatementMark)) continue;
    if (code->GetKind() == KSCode::kSymbol && MayDeclare(before))
      layout->Add(static_cast<const KSCodeSymbol*>(code)->GetName());
    before = code;
  }
  if (layout->GetCount() == 0) {
    // Nothing to keep: the frame's scope object is made only if needed.
    delete layout;
    m_bNoSlots.store(1, std::memory_order_relaxed);
    return nullptr;
  }
  // Sorted before it is published: once the exchange below succeeds, other threads may read the
  // layout.
  layout->OrderByName();
  KSSlotLayout* expected = nullptr;
  if (!m_pSlotLayout.compare_exchange_strong(expected, layout, std::memory_order_acq_rel)) {
    // Another thread made the same layout first.
    delete layout;
    // The failed exchange has put the winner's layout into expected, so all threads share one.
    return expected;
  }
  return layout;
}

// The old layout is retired, not deleted, because a caller of MakeSlotLayout may still be using
// it; retired layouts live until the destructor.
void KSFunctionPrototype::DropSlotLayout() {
  m_bNoSlots.store(0, std::memory_order_relaxed);
  KSSlotLayout* old = m_pSlotLayout.exchange(nullptr);
  if (!old) return;
  old->m_pRetired = m_pRetiredLayouts.load(std::memory_order_relaxed);
  // A failed exchange writes the current list head into old->m_pRetired, which is all a retry
  // needs, hence the empty loop body.
  while (!m_pRetiredLayouts.compare_exchange_weak(old->m_pRetired, old, std::memory_order_acq_rel)) {
  }
}

void KSFunctionPrototype::SetBody(KSParenthesis* body) {
  if (body != m_pBody) DropSlotLayout();
  // The body is borrowed and stays alive through a hold on its root script. The new script is held
  // before the old one is released, so setting another body of the same script cannot free it in
  // between.
  KSScript* script = KSScript::GetRootScript(body);
  if (script) script->AddRef();
  KSScript* old = m_pScript;
  m_pScript = script;
  m_pBody = body;
  if (old) old->Release();
}

void KSFunctionPrototype::AddParameter(KSClass* type, const char16_t* name) {
  DropSlotLayout();
  m_types.Add(type);
  m_names.Add(new SString(name ? name : u""));
}

// Takes over the caller's reference to value. Gaps are filled with null, meaning no default: index
// 2 on an empty list grows it to three entries, the first two null.
void KSFunctionPrototype::SetDefaultValue(uint32_t index, KSObject* value) {
  while (m_defaults.GetLength() <= index) m_defaults.Add(nullptr);
  KSObject* old = m_defaults.GetAt(index);
  m_defaults[index] = value;
  KSObject::ReleaseWithoutContext(old);
}

void KSFunctionPrototype::ClearParameters() {
  for (uint32_t i = 0; i < m_defaults.GetLength(); ++i) KSObject::ReleaseWithoutContext(m_defaults.GetAt(i));
  m_defaults.SetLength(0);
  m_types.SetLength(0);
  m_names.RemoveAll();
  m_nFlags &= ~kVariadic;  // the "..." belonged to the list
  DropSlotLayout();
}

// Takes over the caller's reference to scope and releases the previous one only after the member
// has changed.
void KSFunctionPrototype::SetCapturedScope(KSObject* scope) {
  KSObject* old = m_pCapturedScope;
  m_pCapturedScope = scope;
  KSObject::ReleaseWithoutContext(old);
}

// Types are compared by identity, with null (untyped) equal only to null. Names and defaults do
// not count, so two overloads differing just in those have the same signature.
bool KSFunctionPrototype::IsSameSignature(const KSFunctionPrototype& other) const {
  if (m_types.GetLength() != other.m_types.GetLength() || IsVariadic() != other.IsVariadic()) return false;
  for (uint32_t i = 0; i < m_types.GetLength(); ++i) {
    if (m_types.GetAt(i) != other.m_types.GetAt(i)) return false;
  }
  return true;
}

bool KSFunctionPrototype::AcceptsArguments(KSObject* const* arguments, int32_t count) const {
  const int32_t p = static_cast<int32_t>(m_types.GetLength());
  if (count < 0 || (count > 0 && !arguments)) return false;
  if (count > p && !IsVariadic()) return false;
  if (count < p) {
    // Each omitted parameter needs a default. With three parameters and a default only on the
    // last, two arguments are accepted and one is refused.
    if (static_cast<int32_t>(m_defaults.GetLength()) < p) return false;
    for (int32_t i = count; i < p; ++i) {
      if (!m_defaults.GetAt(static_cast<uint32_t>(i))) return false;
    }
  }
  // Arguments beyond the declared parameters, possible only with "...", are not type-checked, and
  // an untyped parameter takes anything.
  for (int32_t i = 0; i < count && i < p; ++i) {
    KSClass* type = m_types.GetAt(static_cast<uint32_t>(i));
    if (type && !type->IsAssignable(arguments[i], 0)) return false;
  }
  return true;
}

// Compares what would run, not how it is called: parameters, defaults and captured scope are left
// out.
bool KSFunctionPrototype::IsSameBinding(const KSFunctionPrototype& other) const {
  return m_pBody == other.m_pBody && m_nCompiledCode == other.m_nCompiledCode &&
         m_pfnCallback == other.m_pfnCallback && m_nUserWord == other.m_nUserWord;
}

// An untyped parameter a with default 5 followed by "..." prints as "a = 5, ...". A default that
// yields no text is left out together with its equals sign.
SString& KSFunctionPrototype::FormatParameters(SString& out) const {
  out = SString();
  for (uint32_t i = 0; i < m_types.GetLength(); ++i) {
    if (i) out += u", ";
    if (KSClass* type = m_types.GetAt(i)) {
      SString name;
      out += type->GetFullName(name);
      out += u" ";
    }
    if (const SString* name = m_names.GetAt(i)) out += *name;
    if (KSObject* value = m_defaults.GetAt(i)) {
      SString text = KSClass::FormatInitialValue(value);
      if (!text.IsEmpty()) {
        out += u" = ";
        out += text;
      }
    }
  }
  if (IsVariadic()) out += out.IsEmpty() ? u"..." : u", ...";
  return out;
}

namespace {

SString Quoted(KSObject* string) {
  SString text(u"\"");
  SString body;
  if (string->ToString(body)) text += body;
  text += u"\"";
  return text;
}

void AppendAscii(SString& out, const char* text) {
  SString s;
  s.SetUTF8(text, -1);
  out += s;
}

}  // namespace

// Gives source-like text for a default or initial value; an empty string means there is nothing to
// show.
SString KSClass::FormatInitialValue(KSObject* value) {
  SString out;
  if (!value) return out;
  if (value->GetKind() == kKindPointer) {
    auto* pointer = static_cast<KSPointer*>(value);
    KSObject* target = pointer->GetTarget();
    if (!target) return SString(u"null");
    if (target->GetKind() == kKindString) return Quoted(target);
    // An untyped pointer is only a wrapper, so its target is formatted instead; one that targets
    // itself gives empty text, as it would otherwise recurse without end.
    if (!pointer->GetType()) return target == value ? out : FormatInitialValue(target);
    if (KSClass* cls = target->GetObjectClass()) {
      out = u"new ";
      SString name;
      out += cls->GetFullName(name);
      if (!ks_cast<KSGenericArrayClass>(static_cast<KSObject*>(cls))) out += u"()";
    }
    return out;
  }
  if (!value->GetObjectClass()) return out;
  if (value->GetKind() == kKindString) return Quoted(value);
  if (!value->ToString(out)) return SString();
  // Integers from 17 up or -17 down get their hexadecimal form appended: 255 gains 0x00ff and
  // 65536 gains 0x00010000, while 16 stays bare.
  if (auto* integer = ks_cast<KSInteger>(value)) {
    const int64_t n = integer->GetValue();
    char comment[48] = {};
    const uint64_t bits = static_cast<uint64_t>(n);
    if (n >= 17 && n < 65536) {
      std::snprintf(comment, sizeof comment, " /* 0x%04" PRIx64 " */", bits);
    } else if (n >= 65536 && n < 2147483648LL) {
      std::snprintf(comment, sizeof comment, " /* 0x%08" PRIx64 " */", bits);
    } else if (n >= 2147483648LL) {
      std::snprintf(comment, sizeof comment, " /* 0x%" PRIx64 " */", bits);
    } else if (n <= -17) {
      // Up to 32 bits, the sign extension to 64 bits is cut off, so -17 shows as 0xffffffef and
      // not with sixteen digits.
      if (integer->GetBitCount() > 32) {
        std::snprintf(comment, sizeof comment, " /* 0x%" PRIx64 " */", bits);
      } else {
        std::snprintf(comment, sizeof comment, " /* 0x%8" PRIx32 " */", static_cast<uint32_t>(bits));
      }
    }
    if (comment[0]) AppendAscii(out, comment);
  }
  return out;
}

}  // namespace Kavren

namespace Kavren {

namespace {

// Parameter-list errors carry no source position.
int32_t ReportParameterError(MSystem::SParserErrorInterface* errors, const char16_t* message) {
  if (errors) {
    MSystem::SStringParser empty;
    errors->OnError(empty, message);
  }
  return 1;
}

}  // namespace

// Reads either a lone void or a comma-separated list of names, each with an optional type and
// default, which may end in "...". Returns 0 or 1; after a failure the parameters read so far stay
// in the list.
int32_t KSFunctionPrototype::ReadParameters(KSContext* context, KSCodeStream& stream,
                                            MSystem::SParserErrorInterface* errors) {
  ClearParameters();
  if (stream.NextControl(KSCodeControl::kVoid)) {
    return stream.PeekCode(0) ? ReportParameterError(errors, u"void 指定の書式が不正です") : 0;
  }
  for (uint32_t i = 0; stream.PeekCode(0); ++i) {
    if (stream.NextSymbol(u"...")) {
      if (stream.PeekCode(0)) return ReportParameterError(errors, u"引数が ... で終わっていません");
      m_nFlags |= kVariadic;
      // A variadic function gets no slots, so a layout must not survive the flag being set.
      DropSlotLayout();
      break;
    }
    KSClass* type = context ? context->ReadType(stream) : nullptr;
    if (context && context->HasException()) context->ReportException(errors);
    KSCodeSymbol* name = stream.NextSymbol();
    if (!name) return ReportParameterError(errors, u"引数名が指定されていません");
    KSObject* value = nullptr;
    if (stream.NextOperator(KSCodeOperator::kAssign) && context) {
      // The default is evaluated here, while the list is read, and the resulting object is what
      // the prototype keeps.
      value = context->Execute(stream, 1);
      if (context->HasException()) context->ReportException(errors);
    }
    if (stream.PeekCode(0) && !stream.NextOperator(KSCodeOperator::kComma)) {
      // The value has not been handed to SetDefaultValue yet, so this path must release it itself.
      KSObject::ReleaseValue(context, value);
      return ReportParameterError(errors, kMessageArgumentSeparator);
    }
    AddParameter(type, name->GetName().GetString() ? name->GetName().GetString() : u"");
    // Each completed pass adds exactly one parameter, so i is the index of the one just added.
    if (value) SetDefaultValue(i, value);
  }
  return 0;
}

int32_t KSFunctionPrototype::ParsePrototype(KSContext* context, const char16_t* text,
                                            MSystem::SParserErrorInterface* errors) {
  ClearParameters();
  // A null text is a valid empty list, and the old parameters are already gone by then.
  if (!text) return 0;
  auto* script = new KSScript;
  if (!script) return 1;
  KSVirtualMachine* machine = context ? context->GetMachine() : nullptr;
  // The machine's compile context is held only while the text is compiled; without a machine, the
  // caller's own context is used.
  KSContext* compiling = machine ? machine->LockCompileContext() : nullptr;
  KSSourceParser parser(text);
  script->Compile(script, compiling ? compiling : context, 0, parser, errors);
  if (machine) machine->UnlockCompileContext();
  KSCodeStream stream(script, 0, -1);
  int32_t result = 1;
  if (context) {
    KSContext::PositionKeeper keeper(context);
    result = ReadParameters(context, stream, errors);
  } else {
    result = ReadParameters(context, stream, errors);
  }
  // The temporary script must outlast the stream reading its code. The parameters survive it
  // because AddParameter makes its own string of each name.
  script->Release();
  return result;
}

}  // namespace Kavren
