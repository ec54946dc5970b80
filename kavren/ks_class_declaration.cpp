// Class declarations as source text: the class line, then every static
// member, every prototype member and every method, one per line.
#include <algorithm>
#include <string>
#include <vector>

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_array.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;

namespace {

// Collects what a class writes, for a class printed inside another.
class CaptureStream : public MSystem::SOutputStream {
 public:
  // Bytes pile up undecoded and Text() converts them in one go, so a character split over two
  // writes still comes out whole. Whatever is written must therefore be UTF-8. The full count is
  // reported even for null data, which adds nothing.
  uint32_t Write(const void* data, uint32_t bytes) override {
    if (data && bytes) m_bytes.append(static_cast<const char*>(data), bytes);
    return bytes;
  }
  SString Text() const {
    SString text;
    if (!m_bytes.empty()) text.SetUTF8(m_bytes.data(), static_cast<int32_t>(m_bytes.size()));
    return text;
  }

 private:
  std::string m_bytes;
};

// The classes whose declarations this thread is writing: a class met again
// inside its own text (a member holding the class, or an outer class), or
// nested too deep, is named, not printed again, so neither a cycle nor a
// long chain can exhaust the stack.
thread_local std::vector<const KSClass*> t_writing;

// Classes nested deeper than this print as a name: the stack stays bounded.
constexpr size_t kMaxNestedDeclarations = 64;

class WritingGuard {
 public:
  // A class enters the list only when it is not there yet and fewer than 64 are. With 64 classes
  // open, the next nested one is refused and FormatMember prints just its name.
  explicit WritingGuard(const KSClass* cls) {
    m_bEntered = t_writing.size() < kMaxNestedDeclarations &&
                 std::find(t_writing.begin(), t_writing.end(), cls) == t_writing.end();
    if (m_bEntered) t_writing.push_back(cls);
  }
  // Only a guard that pushed may pop. Guards are scoped objects and end in reverse order, so the
  // last entry is this guard's own class.
  ~WritingGuard() {
    if (m_bEntered) t_writing.pop_back();
  }
  // A copy would pop the same entry a second time.
  WritingGuard(const WritingGuard&) = delete;
  WritingGuard& operator=(const WritingGuard&) = delete;
  bool Entered() const { return m_bEntered; }

 private:
  bool m_bEntered = false;
};

void Release(KSContext* context, KSObject* object) {
  if (!object) return;
  // Without a context the reference still has to be dropped, through the static release.
  if (context)
    context->ReleaseObject(object);
  else
    KSObject::ReleaseWithoutContext(object);
}

void WriteText(MSystem::SOutputStream* output, const SString& text) {
  if (output && !text.IsEmpty()) output->WriteText(text, 1);
}

// One member line: the member's text with a tab before each line, then " ;".
void WriteMemberLine(KSContext* context, MSystem::SOutputStream* output, const char16_t* name, KSObject* value,
                     uint32_t extraBits) {
  SString member;
  KSClass::FormatMember(context, member, name, value, extraBits);
  SString line;
  // A nested class arrives here as several lines, already tabbed once by its own members, so each
  // level of nesting adds one tab.
  KSClass::AppendIndented(line, member);
  line += u" ;\r\n";
  WriteText(output, line);
}

// Writes the named elements with a value of an object with members.
void WriteElements(KSContext* context, MSystem::SOutputStream* output, KSObject* owner, uint32_t extraBits) {
  if (!owner) return;
  const int64_t count = owner->GetElementCount();
  for (int64_t i = 0; i < count; ++i) {
    const char16_t* name = owner->GetElementName(i);
    KSObject* value = owner->GetElementAt(context, i);
    if (name && value) WriteMemberLine(context, output, name, value, extraBits);
    // The element's reference is dropped even when the element was not printed; Release accepts
    // null.
    Release(context, value);
  }
}

}  // namespace

// The low two bits choose the access word: 1 is protected, 2 is private, and both 0 and 3 give
// public. The other words follow in a fixed order, so the static bit with 1 gives "protected
// static". The result is never empty.
SString KSClass::FormatModifiers(uint32_t bits) {
  SString text;
  switch (bits & 3) {
    case 1: text = u"protected"; break;
    case 2: text = u"private"; break;
    default: text = u"public"; break;
  }
  if (bits & kAttributeStatic) text += u" static";
  if (bits & kAttributeAbstract) text += u" abstract";
  if (bits & kAttributeConst) text += u" const";
  if (bits & kAttributeNative) text += u" native";
  if (bits & kAttributeSynchronized) text += u" synchronized";
  return text;
}

// Lines are cut after each line feed, which stays with its line: "a\r\nb" becomes "\ta\r\n\tb".
// The last tab is added even when nothing follows it, so an empty text gives a single tab.
void KSClass::AppendIndented(SString& out, const SString& text) {
  const char16_t* p = text.GetString();
  const int32_t length = static_cast<int32_t>(text.GetTextLength());
  int32_t start = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (p[i] != u'\n') continue;
    out.AppendChar(u'\t');
    out += SString(p + start, i + 1 - start);
    start = i + 1;
  }
  out.AppendChar(u'\t');
  if (start < length) out += SString(p + start, length - start);
}

void KSClass::FormatPrototype(SString& out, const char16_t* name, const KSFunctionPrototype* prototype,
                              uint32_t bits) {
  if (!prototype) return;
  // Prototype flags: 0x10 synchronized, 0x20 const, 0x40 abstract,
  // 0x100 protected, 0x200 private.
  const int32_t flags = prototype->GetFlags();
  // Access and const come from the prototype alone, so those bits of the function object are
  // cleared first; its other bits pass through. Example: bits of private and static with flags
  // 0x120 give "protected static const".
  uint32_t modifiers = bits & ~(3u | kAttributeConst);
  if (flags & 0x10) modifiers |= kAttributeSynchronized;
  if (flags & 0x20) modifiers |= kAttributeConst;
  if (flags & 0x40) modifiers |= kAttributeAbstract;
  // Protected wins when both access flags are set.
  if (flags & 0x100) modifiers |= 1;
  else if (flags & 0x200) modifiers |= 2;
  out += FormatModifiers(modifiers);
  out += u" ";
  if (KSClass* type = prototype->GetReturnType()) {
    SString full;
    out += type->GetFullName(full);
  } else {
    out += u"void";
  }
  out += u" ";
  out += name ? name : u"";
  out += u"( ";
  SString parameters;
  out += prototype->FormatParameters(parameters);
  out += u" )";
}

void KSClass::FormatMember(KSContext* context, SString& out, const char16_t* name, KSObject* value,
                           uint32_t extraBits) {
  if (!value) return;
  if (value->GetKind() == kKindClass) {
    auto* cls = static_cast<KSClass*>(value);
    // The class must be on the list before its members are written, otherwise a member leading
    // back to it would recurse. The guard lives until the text has been captured.
    WritingGuard guard(cls);
    if (!guard.Entered()) {
      SString full;
      out += u"class ";
      out += cls->GetFullName(full);
      return;
    }
    // WriteDeclaration is virtual and writes to a stream, so the capture turns whatever a derived
    // class writes into text that the caller can indent.
    CaptureStream capture;
    cls->WriteDeclaration(context, &capture);
    out += capture.Text();
    return;
  }
  if (auto* function = ks_cast<KSFunctionObject>(value)) {
    // The function object's bits are shared by all its prototypes; FormatPrototype then settles
    // access and const for each one.
    const uint32_t bits = extraBits | function->GetAttributes();
    for (int32_t i = 0; i < function->GetPrototypeCount(); ++i) FormatPrototype(out, name, function->GetPrototype(i), bits);
    return;
  }
  out += FormatModifiers(extraBits | value->GetAttributes());
  KSClass* type = nullptr;
  // A pointer is shown with the type it was declared with; the class of the value is the fallback
  // when it has none.
  if (value->GetKind() == kKindPointer) type = static_cast<KSPointer*>(value)->GetType();
  if (!type) type = value->GetObjectClass();
  if (!type) return;
  if (!out.IsEmpty()) out += u" ";
  SString full;
  out += type->GetFullName(full);
  out += u" ";
  out += name ? name : u"";
  const SString initial = FormatInitialValue(value);
  // An empty initial text means that no initial value can be shown, so the line ends after the
  // name, without " = ".
  if (!initial.IsEmpty()) {
    out += u" = ";
    out += initial;
  }
}

void KSClass::WriteDeclaration(KSContext* context, MSystem::SOutputStream* output) {
  if (!output) return;
  // Lists a class that is written directly, so that a member holding it prints as a name. When
  // FormatMember made the call, the class is already listed; this guard then changes nothing, and
  // writing must go on. That is why Entered() is not tested here.
  WritingGuard guard(this);
  SString head(u"class ");
  SString full;
  head += GetFullName(full);
  if (KSClass* base = GetBaseClass()) {
    // Tabs separate the clauses, as in "class A\textends B\timplements C, D".
    head += u"\textends ";
    head += base->GetFullName(full);
  }
  if (GetInterfaceCount() > 0) {
    head += u"\timplements ";
    for (int32_t i = 0; i < GetInterfaceCount(); ++i) {
      if (i) head += u", ";
      if (KSClass* interfaceClass = GetInterfaceAt(i)) head += interfaceClass->GetFullName(full);
    }
  }
  head += u"\r\n{\r\n";
  WriteText(output, head);
  WriteStaticMembers(context, output);
  WritePrototypeMembers(context, output);
  WriteMethods(context, output);
  // No line end follows the brace, because the caller closes the declaration: " ;" for a member,
  // the separator in WriteDeclarations.
  WriteText(output, SString(u"\r\n}"));
}

void KSClass::WriteStaticMembers(KSContext* context, MSystem::SOutputStream* output) {
  // The class's own elements are its static members, so the static bit is added here for each of
  // them.
  if (output) WriteElements(context, output, this, kAttributeStatic);
}

void KSClass::WritePrototypeMembers(KSContext* context, MSystem::SOutputStream* output) {
  // The prototype object may be null; WriteElements then writes nothing.
  if (output) WriteElements(context, output, GetPrototypeObject(), 0);
}

void KSClass::WriteMethods(KSContext* context, MSystem::SOutputStream* output) {
  if (!output) return;
  KSGenericObject::MemberTable& methods = GetMethodTable();
  for (int32_t i = 0; i < methods.GetCount(); ++i) {
    const char16_t* name = methods.GetNameAt(i);
    KSObject* value = methods.GetValueAt(i);  // one reference
    if (name && value) WriteMemberLine(context, output, name, value, 0);
    Release(context, value);
  }
}

// Goes through the same virtual writer as stream output, so both give the same text, without the
// separator that WriteDeclarations adds.
SString KSClass::GetDeclarationText(KSContext* context) {
  CaptureStream capture;
  WriteDeclaration(context, &capture);
  return capture.Text();
}

void KSVirtualMachine::WriteDeclarations(MSystem::SOutputStream* output) {
  if (!output) return;
  KSContext* context = m_pMainContext;
  const SString separator(u";\r\n\r\n");
  // Classes in the table stay until the reset: borrowed is safe here.
  for (int32_t i = 0; i < GetClassCount(); ++i) {
    // Borrowed, so it is not released, unlike the elements in the second loop, which each come
    // with a reference.
    KSClass* cls = GetClassAt(i);
    if (!cls) continue;
    cls->WriteDeclaration(context, output);
    WriteText(output, separator);
  }
  const int64_t count = GetElementCount();
  for (int64_t i = 0; i < count; ++i) {
    KSObject* element = GetElementAt(context, i);
    // Elements of other kinds are passed over, but their reference is still released below.
    if (element && element->GetKind() == kKindClass) {
      static_cast<KSClass*>(element)->WriteDeclaration(context, output);
      WriteText(output, separator);
    }
    Release(context, element);
  }
}

}  // namespace Kavren
