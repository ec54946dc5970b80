// Reading type expressions from source text into script types: primitives,
// void, classes through the namespaces, generic instances, Function types,
// data arrays, object arrays and pointers. The classes an expression needs
// come from the machine, which makes them on first use.
#include <cstdint>

#include "system/s_limits.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_instances.h"
#include "vantor/vantor_limits.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Generic arguments, element types and prototypes nest: deeper than this
// the text is refused rather than read by deeper recursion.
constexpr int32_t kMaxTypeNesting = 64;
// Array suffixes ("[]") of one type: each makes a class whose name holds
// every suffix before it.
constexpr int32_t kMaxArraySuffixes = 1024;
// Counts the type reads in progress on this thread, whichever parser runs them, so a read started
// from inside another adds to the same count. The limit is tested after the increment: 64 nested
// reads pass and the 65th is refused.
thread_local int32_t t_typeNesting = 0;

// Pairs one increment with one decrement. The destructor runs on the early returns too, and
// copying is deleted because a copy would decrement without having incremented.
struct NestingLevel {
  NestingLevel() { t_typeNesting++; }
  ~NestingLevel() { t_typeNesting--; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

// Whether the type expression being read may make generic instances: the
// types inside it (generic arguments, element and result types,
// prototypes) are read as it is, so "Box<Box<long>>" makes both. Readers
// of generic arguments called from outside a type expression (the
// compiler's) make instances.
thread_local bool t_instantiate = true;

// Sets the thread's permission for one type read and puts the previous one back on exit, so an
// inner read with a different setting does not change what the enclosing read may still do.
class InstantiationScope {
 public:
  explicit InstantiationScope(bool allow) : m_saved(t_instantiate) { t_instantiate = allow; }
  ~InstantiationScope() { t_instantiate = m_saved; }
  InstantiationScope(const InstantiationScope&) = delete;
  InstantiationScope& operator=(const InstantiationScope&) = delete;

 private:
  bool m_saved;
};

// The end of a dimension opened just before index: the first closing
// bracket outside the brackets, parentheses, braces and quoted texts
// inside it (its "]", or a stray closer the caller reports), or end.
uint32_t DimensionEnd(const LStringParser& text, uint32_t index, uint32_t end) {
  // Counts open brackets of all three kinds together without matching kinds. With the text
  // "a[2]+1]" the inner "[" raises depth to 1, its "]" brings it back to 0, and the last "]" is
  // returned.
  int32_t depth = 0;
  for (; index < end; index++) {
    const char16_t c = text[index];
    if (c == u'"' || c == u'\'') {
      // Skips to the matching quote, so brackets inside quoted text are not counted. A backslash
      // also skips the character after it, which keeps an escaped quote from ending the text and
      // can carry index past end.
      for (index++; index < end && text[index] != c; index++)
        if (text[index] == u'\\') index++;
      // An unclosed quote runs to end; returning end itself, not index, keeps the result in range
      // when a final backslash stepped beyond it.
      if (index >= end) return end;
    } else if (c == u'[' || c == u'(' || c == u'{') {
      depth++;
    } else if (c == u']' || c == u')' || c == u'}') {
      // A closer of any kind at depth 0 ends the dimension. For a stray ")" the caller then finds
      // no "]" there and refuses the type.
      if (depth == 0) return index;
      depth--;
    }
  }
  return end;
}

// Lets callers treat a null scope list as an empty one. The result is a reference, so the empty
// list is static and outlives the call.
const std::vector<LNamespace*>& ScopesOf(const std::vector<LNamespace*>* scopes) {
  static const std::vector<LNamespace*> kNone;
  return scopes ? *scopes : kNone;
}

std::u16string TypeNameOf(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}

std::u16string Decimal(int64_t value) {
  LString digits;
  digits.IntegerOf(value);
  return digits;
}

// Reports on the current compiler when asked to and does nothing else: the caller still has to
// return its failure.
void Error(bool report, int32_t code, const char16_t* param0 = nullptr, const char16_t* param1 = nullptr) {
  if (report) LCompiler::ReportErrorOnCurrent(code, param0, param1);
}

}  // namespace

// Reads one type at the current position and leaves the position after it; a failure puts the
// position back, though type may already have been changed. Value types take fixed dimensions and
// then a pointer, as in "int[4]*"; object types take generic arguments and then "[]" suffixes.
// With report false the same text is tried without messages.
bool LStringParser::NextTypeExpr(LType& type, bool report, LVirtualMachine* machine,
                                 const std::vector<LNamespace*>* scopes, bool allowArrays, bool allowInstantiation) {
  const uint32_t start = m_index;
  auto fail = [&]() {
    m_index = start;
    return false;
  };
  NestingLevel level;
  if (!machine || t_typeNesting > kMaxTypeNesting) {
    if (report) {
      LCompiler::ReportErrorOnCurrent(msgMissingType, nullptr, nullptr);
      type = LType();
    }
    return fail();
  }
  // Publishes the permission to the argument and prototype readers called below, which take no
  // such parameter and read it from the thread. It holds until this call returns.
  InstantiationScope instantiation(allowInstantiation);
  // 1-2. An optional "const", then a word.
  uint32_t modifiers = HasNextToken(u"const") ? modifierConst : 0;
  LString word;
  if (NextToken(word) != tokenWord) {
    if (report) {
      LCompiler::ReportErrorOnCurrent(msgMissingType, nullptr, nullptr);
      type = LType();
    }
    return fail();
  }
  // 3. Primitive, void, or a name.
  auto pointerTo = [&](const LType& pointed, uint32_t pointerModifiers) {
    LClass* cls = machine->GetPointerClassOf(pointed);
    if (!cls) return false;
    type = LType(cls, pointerModifiers);
    return true;
  };
  // An object code here means merely that the word is no primitive, so void and declared names are
  // sorted out next.
  const int32_t code = LType::TypeCodeOfWord(word);
  if (code != typeObject) {
    type = LType(code, modifiers);
  } else if (word == u"void") {
    // void shares the representation of the object type without class. It returns at once, so
    // "void*" is complete here and a following "[" or const stays unread.
    type = LType(typeObject, modifiers);
    if (HasNextChars(u"*") && !pointerTo(type, 0)) return fail();
    return true;
  } else if (!ParseTypeName(type, report, word, machine, scopes, modifiers, allowInstantiation)) {
    // Comes in addition to any more exact error ParseTypeName has already reported, for example an
    // unmatched angle bracket in the arguments.
    Error(report, msgUndefinedClass, word.c_str());
    return fail();
  }
  // 4. A pointer to a value type, optionally const itself.
  auto readPointer = [&]() {
    // The const read before the word is already in type and so goes to the pointed type; one after
    // the star marks the pointer. "const int* const" is thus a const pointer to const int.
    if (!pointerTo(type, 0)) return false;
    if (HasNextToken(u"const")) type.m_modifiers = modifierConst;
    return true;
  };
  // Once this makes a pointer, type is no longer a value type: the dimension step is passed over
  // and "int*[]" reaches the object suffixes as an array of pointers.
  if (type.IsPrimitiveOrStructure() && CheckNextChars(u"*")) {
    m_index++;
    if (!readPointer()) return fail();
  }
  // 5. Value types: fixed dimensions, then a pointer.
  if (type.IsPrimitiveOrStructure()) {
    std::vector<uint32_t> dimensions;
    // Running size of the whole array, starting at one element. For "int[50000][50000]" it goes 4,
    // 200000, 10000000000; the last exceeds INT32_MAX, so the second dimension is refused.
    int64_t bytes = type.GetDataBytes();
    while (allowArrays && HasNextChars(u"[")) {
      const uint32_t close = DimensionEnd(*this, m_index, m_end);
      LValue length;
      LCompiler::EvalConstExpr(length, data() + m_index, close - m_index);
      // Moves to the closer found by DimensionEnd however the expression evaluated, so the check
      // for "]" below looks at the right character.
      m_index = close;
      int64_t n = length.AsInteger();
      const int64_t given = n;
      if (!MSystem::Limits::WithinCap(n, kMaxArrayElements)) {
        // A length over the cap brings a warning, not an error, and reading goes on with its low
        // 32 bits; given keeps the value as written for the messages below.
        if (report) LCompiler::ReportWarningOnCurrent(msgArrayTooLong, 2, nullptr, Decimal(n).c_str());
        n = int64_t(uint32_t(n));  // a dimension is 32-bit
      }
      // The two modes differ here: a reporting read refuses a length of zero or less, while a
      // silent one counts it as 1 and continues.
      if (n <= 0) {
        if (report) {
          LCompiler::ReportErrorOnCurrent(msgBadArrayLength, nullptr, Decimal(given).c_str());
          return fail();
        }
        n = 1;
      }
      // The whole array must fit a 32-bit layout.
      if (__builtin_mul_overflow(bytes, n, &bytes) || bytes > INT32_MAX) {
        Error(report, msgBadArrayLength, nullptr, Decimal(given).c_str());
        return fail();
      }
      dimensions.push_back(uint32_t(n));
      if (!HasNextChars(u"]")) {
        Error(report, msgUnmatchedBracket);
        return fail();
      }
    }
    if (!dimensions.empty()) {
      // All dimensions go into one class: "int[2][3]" is a single data array with dimensions 2 and
      // 3, unlike the object suffixes below, which nest one class per "[]".
      LClass* cls = machine->GetDataArrayClassOf(type, dimensions);
      if (!cls) {
        Error(report, msgBadArrayLength, nullptr, Decimal(dimensions.back()).c_str());
        return fail();
      }
      type = LType(cls);
    }
    if (CheckNextChars(u"*")) {
      m_index++;
      if (!readPointer()) return fail();
    }
    return true;
  }
  // 6. Object types.
  const bool isArray = type.IsArrayObject(), isMap = !isArray && type.IsMapObject();
  if ((isArray || isMap) && HasNextChars(u"<")) {
    LType element;
    if (!NextTypeExpr(element, report, machine, scopes, true, allowInstantiation)) return fail();
    // Array and Map elements are object references, so "Array<int>" is refused while "Array<int*>"
    // passes, a pointer being an object type.
    if (element.IsPrimitiveOrStructure()) {
      Error(report, isArray ? msgBadArrayElementType : msgBadMapElementType, nullptr, TypeNameOf(element).c_str());
      return fail();
    }
    if (element.IsConst()) {
      if (report)
        LCompiler::ReportWarningOnCurrent(msgConstObjectArrayElement, 1, nullptr, TypeNameOf(element).c_str());
      // The array or map class is looked up by the element's class alone, which has no place for a
      // const, so the flag is dropped after the warning.
      element.m_modifiers = 0;
    }
    LClass* elementClass = element.GetClass();
    LClass* cls = isArray ? machine->GetArrayClassOf(elementClass) : machine->GetMapClassOf(elementClass);
    if (!cls) return fail();
    type = LType(cls);
    // Takes a single ">", so nested arguments may end in ">>" without a space: the inner read
    // takes the first and this one the second.
    if (!HasNextChars(u">")) {
      Error(report, msgUnmatchedAngle);
      return fail();
    }
  } else if (type.IsFunctionObject() && HasNextChars(u"<")) {
    auto prototype = std::make_shared<LPrototype>();
    bool closed;
    if (ParsePrototype(*prototype, report, machine, scopes)) {
      LClass* cls = machine->GetFunctionClassAs(nullptr, prototype);
      if (!cls) return fail();
      type = LType(cls);
      closed = HasNextChars(u">") != 0;
    } else {
      // Recovery after a bad prototype: skips ahead to ">" and, when it is reached, the read
      // succeeds with type still the Function type without a prototype.
      closed = PassExpression(u">", u"})]\"';\n\r") == u'>';
    }
    if (!closed) {
      Error(report, msgUnmatchedAngle);
      return fail();
    }
  } else if ((type.IsThreadObject() || type.IsTaskObject()) && HasNextChars(u"<")) {
    const bool thread = type.IsThreadObject();
    // Unlike an array element, the result type may be a primitive or structure; no check here
    // refuses it.
    LType result;
    if (!NextTypeExpr(result, report, machine, scopes, true, allowInstantiation)) return fail();
    LClass* cls = thread ? machine->GetThreadClassAs(result) : machine->GetTaskClassAs(result);
    if (!cls) return fail();
    type = LType(cls);
    if (!HasNextChars(u">")) {
      Error(report, msgUnmatchedAngle);
      return fail();
    }
  }
  // Each "[]" is one more array class, named by all the suffixes before
  // it: at most kMaxArraySuffixes of them.
  for (int32_t suffixes = 0; allowArrays && HasNextChars(u"["); suffixes++) {
    if (suffixes >= kMaxArraySuffixes) {
      Error(report, msgMissingType);
      return fail();
    }
    // An object type without class has no class to name as the element, so its array depends on
    // the machine having an Object class.
    const bool refused = type.IsPrimitive() || type.IsStructure() || type.IsDataArray() ||
                         (type.IsPlainObject() && !machine->GetObjectClass());
    if (refused) {
      Error(report, msgBadArrayElementType, nullptr, TypeNameOf(type).c_str());
      return fail();
    }
    LClass* cls = machine->GetArrayClassOf(type.GetClass());
    if (!cls) return fail();
    // The element is passed as a class without modifiers, so a const moves outward with each
    // suffix and ends on the outermost array.
    type = LType(cls, type.m_modifiers);
    if (!HasNextChars(u"]")) {
      Error(report, msgUnmatchedBracket);
      return fail();
    }
  }
  return true;
}

// Resolves a name whose first word is already read, consuming further qualifiers and generic
// arguments. Namespaces and classes come first, then aliases, then generic definitions, with the
// given scopes ahead of the global namespace. A failure leaves the position where it stopped;
// NextTypeExpr rewinds it.
bool LStringParser::ParseTypeName(LType& type, bool report, const LString& name, LVirtualMachine* machine,
                                  const std::vector<LNamespace*>* scopes, uint32_t modifiers,
                                  bool allowInstantiation) {
  if (!machine || !machine->m_globalNamespace) return false;
  const std::vector<LNamespace*>& list = ScopesOf(scopes);
  LNamespace* global = machine->m_globalNamespace.Ptr();
  std::u16string current = name;
  // 1. A namespace or class of that name in the scopes, else the global
  // namespace alone.
  LPtr<LNamespace> found(LNamespace::FindObjectIn(list, current));
  if (!found) found = LPtr<LNamespace>(global->GetLocalObjectAs(current));
  // 2. Qualified names down to a class.
  while (found) {
    PassSpace();
    if (HasNextToken(u".") || HasNextString(u"::")) {
      LString next;
      if (NextToken(next) != tokenWord) return false;
      current = next;
      found = LPtr<LNamespace>(found->GetLocalObjectAs(current));
      continue;
    }
    // Tested before LClass because an enumeration is a class too and would otherwise become an
    // object type.
    if (LEnumerativeClass* enumeration = dynamic_cast<LEnumerativeClass*>(found.Ptr())) {
      LString full;
      enumeration->GetFullName(full);
      auto alias = std::make_shared<LType::Alias>(full.c_str(), full.size());
      alias->m_enumClass = enumeration;
      alias->m_modifiers = 0;
      // An enumeration's type is its element type, so its values are handled as that type; the
      // alias is what still carries the enumeration's full name and class.
      type = enumeration->m_elementType;
      type.m_modifiers = modifiers;
      type.SetAlias(std::move(alias));
      return true;
    }
    if (LClass* cls = dynamic_cast<LClass*>(found.Ptr())) {
      type = LType(cls, modifiers);
      return true;
    }
    break;
  }
  // 3. Type aliases.
  LType* alias = found ? found->GetLocalTypeAs(current) : LNamespace::FindTypeIn(list, current);
  if (!alias) alias = global->GetLocalTypeAs(current);
  if (alias) {
    type = *alias;
    // Modifiers are added to the alias's own, so an alias declared const stays const when used
    // without the word.
    type.m_modifiers |= modifiers;
    return true;
  }
  // 4. Generic definitions.
  LGenericDecl* generic = found ? found->GetLocalGenericAs(current) : LNamespace::FindGenericIn(list, current);
  if (!generic) generic = global->GetLocalGenericAs(current);
  if (!generic) return false;
  // Copied before the arguments are read: they can make instances themselves, and the steps after
  // them should not rely on a pointer into the namespace.
  const LGenericDecl declaration = *generic;
  // 5-6. The arguments, then an instance already made.
  std::vector<LType> arguments;
  LString instanceName;
  if (!ParseGenericArgs(arguments, instanceName, report, LString(current), machine, scopes)) return false;
  {
    // Looked up before the permission is tested, so an instance that already exists is accepted
    // even where new ones are not allowed.
    LPtr<LNamespace> made(FindGenericInstance(declaration, instanceName));
    if (LClass* cls = dynamic_cast<LClass*>(made.Ptr())) {
      type = LType(cls, modifiers);
      return true;
    }
  }
  // 7-8. A new instance, through the thread's compiler or a temporary one.
  if (!allowInstantiation) {
    Error(report, msgGenericInGenericArgument);
    return false;
  }
  LCompiler* compiler = LCompiler::GetCurrent();
  LNamespace* instance;
  if (compiler) {
    instance = LNamespace::InstantiateGeneric(declaration, arguments, compiler);
  } else {
    // The definition's own machine is preferred to the caller's. The temporary compiler is made
    // current while it works, so code that asks for the thread's compiler finds it.
    LVirtualMachine* scopeMachine = declaration.scope ? declaration.scope->GetMachine() : machine;
    LCompiler temporary(scopeMachine ? scopeMachine : machine, this);
    LCurrentCompilerScope current(&temporary);
    instance = LNamespace::InstantiateGeneric(declaration, arguments, &temporary);
  }
  LPtr<LNamespace> held(instance);
  if (LClass* cls = dynamic_cast<LClass*>(instance)) {
    type = LType(cls, modifiers);
    return true;
  }
  return false;
}

// Appends the arguments to types and builds the instance name from their type names, not from the
// source text, so spacing does not matter: "Pair<int, long>" and "Pair<int,long>" both give
// "Pair<int,long>". instanceName is set on success alone, while types may hold some arguments
// after a failure. An empty "<>" fails, since a type must follow "<".
bool LStringParser::ParseGenericArgs(std::vector<LType>& types, LString& instanceName, bool report,
                                     const LString& baseName, LVirtualMachine* machine,
                                     const std::vector<LNamespace*>* scopes) {
  if (!HasNextChars(u"<")) {
    Error(report, msgNoGenericArguments);
    return false;
  }
  std::u16string text = baseName;
  text += u'<';
  for (;;) {
    LType argument;
    if (!NextTypeExpr(argument, report, machine, scopes, true, t_instantiate)) return false;
    types.push_back(argument);
    text += TypeNameOf(argument);
    const char16_t c = HasNextChars(u",>");
    if (c == u',') {
      text += u',';
      continue;
    }
    if (c == u'>') {
      text += u'>';
      instanceName = text;
      return true;
    }
    Error(report, msgUnmatchedAngle);
    return false;
  }
}

// Reads a return type, a parenthesized argument list, optional captured types in brackets and an
// optional owner class, as in "int(long) const Foo". A failure does not rewind; the Function
// branch of NextTypeExpr skips on to ">" instead.
bool LStringParser::ParsePrototype(LPrototype& prototype, bool report, LVirtualMachine* machine,
                                   const std::vector<LNamespace*>* scopes) {
  // 1-2. The return type, then '('.
  const bool instantiate = t_instantiate;
  const bool returnRead = NextTypeExpr(prototype.m_returnType, report, machine, scopes, true, instantiate);
  if (!HasNextChars(u"(")) {
    // A return type that was read must be followed by "(". After one that could not be read, the
    // text up to "(" is skipped so the arguments are still parsed.
    if (returnRead || PassExpression(u"(", u"})>;\n\r") != u'(') {
      Error(report, msgNoParameters, nullptr, u" '(' ");
      return false;
    }
  }
  // Reads types separated by ',' up to closing; errors recover at closing.
  auto readList = [&](char16_t closing, const char16_t* separators, const char16_t* terminator,
                      std::vector<LType>* captures) {
    for (;;) {
      LType argument;
      const bool read = NextTypeExpr(argument, report, machine, scopes, true, instantiate);
      if (read) {
        if (captures) {
          // Types and names of captures are parallel lists; a type expression gives no name, so an
          // empty one keeps their indexes aligned.
          captures->push_back(argument);
          prototype.m_captureNames.emplace_back();
        } else {
          LValue entry;
          entry.m_type = argument;
          prototype.m_arguments.push_back(std::move(entry));
        }
        const char16_t c = HasNextChars(separators);
        if (c == closing) return true;
        if (c) continue;
        Error(report, msgArgumentsNotSeparated);
      }
      // Reached after an unreadable type or a missing separator. If the closing character is found
      // the list counts as read, holding the entries gathered so far.
      return PassExpression(terminator, u"}>;\n\r") == closing;
    }
  };
  // 3. The arguments.
  if (!HasNextChars(u")") && !readList(u')', u",)", u")", nullptr)) return false;
  // 4. Captured-variable types.
  const uint32_t restore = m_index;
  if (HasNextChars(u"[")) {
    // Empty brackets are not a capture list, so the position returns to before the "[".
    if (CheckNextChars(u"]")) {
      m_index = restore;
    } else if (!readList(u']', u",]", u"]", &prototype.m_captureTypes)) {
      return false;
    }
  }
  // 5. An owner class, optionally const.
  const uint32_t beforeOwner = m_index;
  const bool isConst = HasNextToken(u"const");
  LString word;
  LClass* owner = nullptr;
  if (NextToken(word) == tokenWord) {
    owner = LNamespace::FindClassIn(ScopesOf(scopes), word);
    if (!owner && machine && machine->m_globalNamespace) owner = machine->m_globalNamespace->GetLocalClassAs(word);
  }
  if (owner) {
    // The const before the owner is recorded on the prototype, and its absence clears the flag
    // there; without an owner the prototype's modifiers stay as they were.
    prototype.m_ownerClass = owner;
    if (isConst) {
      prototype.m_modifiers |= modifierConst;
    } else {
      prototype.m_modifiers &= ~modifierConst;
    }
  } else {
    (void)beforeOwner;
    m_index = restore;
  }
  return true;
}

}  // namespace Vantor
