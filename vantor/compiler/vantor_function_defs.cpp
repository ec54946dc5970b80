// Function heads and their bodies: parameter lists (of sources and of
// native descriptions), constant initialisers written into data memory,
// function, operator and constructor definitions registered when their head
// is read, and the bodies compiled when the outermost nest closes, with a
// constructor's initialiser list and the default construction of its bases.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_source_producer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Void as a parameter type adds no parameter, and a type that merely lacks a class under another
// code is not void.
bool IsVoidType(const LType& type) { return type.m_code == typeObject && !type.m_class; }

// A null function gives an empty name, so error reports can call this unchecked.
LString PrintNameOf(const LFunctionObj* function) {
  LString name;
  if (function) function->GetPrintName(name);
  return name;
}

LString FullNameOf(LNamespace* scope) {
  LString name;
  if (scope) scope->GetFullName(name);
  return name;
}

// The structure class a type stands for by value, or null.
LClass* StructureOf(const LType& type) {
  // The cast can still fail after the test, so callers must check for null in either case.
  if (!type.IsStructure()) return nullptr;
  return dynamic_cast<LStructureClass*>(type.m_class);
}

LDataArrayClass* DataArrayOf(const LType& type) {
  if (!type.IsDataArray()) return nullptr;
  return dynamic_cast<LDataArrayClass*>(type.m_class);
}

// The parser's text restricted to a stretch, and the compiler's statement
// state, put back on every way out.
class RestrictedParser {
 public:
  // The range is opened to the whole text before it is narrowed, so the new stretch does not
  // depend on the old one. An end before the begin gives an empty stretch, and the start position
  // is held within the range.
  RestrictedParser(LStringParser& parser, uint32_t begin, uint32_t end)
      : m_parser(parser), m_index(parser.GetIndex()), m_begin(parser.GetBegin()), m_end(parser.GetEnd()) {
    m_parser.SetRange(0, 0xFFFFFFFFu);
    m_parser.SetRange(begin, std::max(begin, end));
    m_parser.SeekIndex(std::min(begin, m_parser.GetEnd()));
  }
  // The range comes back before the index, because the saved position may lie outside the
  // restricted stretch.
  ~RestrictedParser() {
    m_parser.SetRange(0, 0xFFFFFFFFu);
    m_parser.SetRange(m_begin, m_end);
    m_parser.SeekIndex(m_index);
  }
  RestrictedParser(const RestrictedParser&) = delete;
  RestrictedParser& operator=(const RestrictedParser&) = delete;

 private:
  // Only referred to: the parser has to outlive this object.
  LStringParser& m_parser;
  uint32_t m_index;
  uint32_t m_begin;
  uint32_t m_end;
};

}  // namespace

// Appends to three parallel lists of the prototype: types with their default values, names, and
// the flags for a missing default. The stop character is left unread for the caller, and failures
// are left in m_errStatement, with the parameters read so far still in the prototype.
void LCompiler::ParseArgumentList(LStringParser& parser, LPrototype& prototype, const NamespaceList* namespaces,
                                  const char16_t* stops) {
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  // Only a source file collects comments; for any other parser the comment steps are passed over.
  auto* source = dynamic_cast<LSourceFile*>(&parser);
  if (source) source->ClearComment();
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgTooComplex, nullptr, nullptr);
    return;
  }
  const auto stopsHere = [&] { return LStringParser::IsCharInSet(parser.CurrentChar(), stops); };
  bool separated = false;  // the comma before a parameter comment was read
  while (parser.PassSpace()) {
    if (stopsHere()) break;
    const bool hadComma = separated;
    separated = false;
    // The comma may already be gone: in "int a, // width" the first turn read it to reach the
    // comment, and the second must not ask for it again.
    if (!prototype.m_arguments.empty() && !hadComma && !parser.HasNextChars(u",")) {
      OnError(msgArgumentsNotSeparated, nullptr, nullptr);
      break;
    }
    const uint32_t before = parser.GetIndex();
    LType type;
    if (!parser.NextTypeExpr(type, true, m_vm, namespaces, true, true)) {
      if (m_errStatement == 0) OnError(msgSyntaxError, nullptr, nullptr);
      break;
    }
    // A read that moved nothing would be read again for ever.
    if (parser.GetIndex() == before) {
      OnError(msgSyntaxError, nullptr, nullptr);
      break;
    }
    // A parameter list holding only void therefore stays empty.
    if (IsVoidType(type)) continue;
    LValue entry;
    entry.m_type = ParameterTypeOf(type);
    prototype.m_arguments.push_back(entry);
    // The lists are first brought to one less than the argument count, so that the new entry gets
    // the argument's own index even if earlier entries were missing. With 2 arguments and no names
    // yet, the names grow to 1 and then to 2.
    prototype.m_argNames.resize(prototype.m_arguments.size() - 1);
    prototype.m_argNames.push_back(LString());
    prototype.m_argNoDefault.resize(prototype.m_arguments.size() - 1, 0);
    prototype.m_argNoDefault.push_back(1);
    const size_t at = prototype.m_arguments.size() - 1;
    if (!parser.PassSpace() || stopsHere()) break;
    LString name;
    parser.NextToken(name);
    if (!IsValidUserName(name.c_str())) {
      OnError(msgReservedUserName, name.c_str(), nullptr);
      break;
    }
    prototype.m_argNames[at] = name;
    if (parser.HasNextChars(u"=")) {
      XValue value;
      // The limit priorityComma keeps the comma before the next parameter from being read as an
      // operator of the default value.
      ParseExpression(value, parser, namespaces, stops, priorityComma);
      if (m_errStatement != 0) break;
      // Converted to the parameter's type before it is folded, so the constant test applies to the
      // value that will be stored.
      value = CastValueTo(value, prototype.m_arguments[at].m_type);
      if (m_errStatement != 0) break;
      value = value ? ToConstValue(value) : value;
      if (!value || !value->IsConstExpr() || value->m_kind != LExprValue::exprValue) {
        OnError(msgNotConstant, nullptr, nullptr);
        break;
      }
      LValue& stored = prototype.m_arguments[at];
      // Only the slot and the object are copied; the entry keeps the declared parameter type with
      // its modifiers.
      stored.m_slot = value->m_value.m_slot;
      stored.m_object = value->m_value.m_object;
      prototype.m_argNoDefault[at] = 0;
    }
    // The comment on the rest of the line describes the parameter, also
    // when the comma stands before it.
    if (source && scope) {
      separated = parser.HasNextChars(u",") != 0;
      source->PassSpaceInLine();
      if (!source->m_comment.empty()) {
        if (LType::LComment* comment = scope->AddComment(source->m_comment.c_str())) {
          prototype.m_arguments[at].m_type.SetComment(comment);
        }
        source->ClearComment();
      }
    }
  }
}

// Descends by type: a number is written at the pointer's position, while arrays and structures
// call this again for each element with a pointer of its own. The stop characters are left for the
// caller to read. Elements the source does not give are not touched, so the memory keeps what it
// held there.
void LCompiler::ParseConstInitializer(LStringParser& parser, const LType& type, LPointerObj* pointer,
                                      const NamespaceList* namespaces, const char16_t* stops) {
  NestingLevel level;
  if (level.Exceeded() || !pointer) {
    OnError(level.Exceeded() ? msgTooComplex : msgInitializerSyntax, nullptr, nullptr);
    parser.PassExpression(u"", stops);
    return;
  }
  if (type.m_code <= typeDouble) {
    XValue value;
    // Within a list the comma ends the value because it is among the stops, not through the
    // priority limit.
    ParseExpression(value, parser, namespaces, stops, prioritySemicolon);
    if (m_errStatement != 0) return;
    value = CastValueTo(value, type);
    if (m_errStatement != 0) return;
    value = value ? ToConstValue(value) : value;
    if (!value || !value->IsConstExpr() || value->m_kind != LExprValue::exprValue) {
      OnError(msgNotConstant, nullptr, nullptr);
      return;
    }
    // A store outside the pointer's window would raise in the running
    // context: refused here instead.
    const int64_t bytes = std::max<int64_t>(int64_t(type.GetDataBytes()), 1);
    // Only asks whether the bytes lie in the window. The size is at least 1, so a type reporting
    // no bytes is still checked against a real position.
    if (!pointer->GetPointer(0, bytes)) {
      OnError(msgTooManyInitializers, nullptr, nullptr);
      return;
    }
    if (type.m_code == typeFloat || type.m_code == typeDouble)
      pointer->StoreDouble(0, type.m_code, value->m_value.AsDouble());
    else
      pointer->StoreInteger(0, type.m_code, int64_t(value->m_value.m_slot));
    return;
  }
  if (LDataArrayClass* array = DataArrayOf(type)) {
    if (!parser.HasNextChars(u"[")) {
      OnError(msgInitializerSyntax, nullptr, nullptr);
      parser.PassExpression(u"", stops);
      return;
    }
    // The first dimension bounds this level only; when the element type is itself an array, the
    // nested call checks the next dimension.
    const uint32_t limit = array->GetFirstDimension();
    LType elementType;
    array->GetElementType(elementType);
    // The cursor moves by whole elements: with 4-byte elements the third one is written 8 bytes
    // from the start.
    const int64_t step = int64_t(elementType.GetDataBytes());
    // A copy is moved along, so the caller's pointer stays where it was.
    LPtr<LPointerObj> cursor(new LPointerObj(*pointer));
    bool failed = false;
    if (!parser.HasNextChars(u"]")) {
      for (uint32_t count = 0;; count++) {
        if (count > 0) {
          if (!parser.HasNextChars(u",")) {
            OnError(msgElementsNotSeparated, nullptr, nullptr);
            failed = true;
            break;
          }
          // A comma directly before the closing bracket is accepted. This is tested before the
          // limit, so [1, 2,] fits an array of 2.
          if (parser.HasNextChars(u"]")) break;
        }
        // Checked before the element is read: for an array of 2, the third value is refused with
        // count at 2 and nothing is written behind the array.
        if (count >= limit) {
          OnError(msgTooManyInitializers, nullptr, nullptr);
          failed = true;
          break;
        }
        {
          // The nested call gets its own pointer, so the step to the next element is counted from
          // the cursor alone.
          LPtr<LPointerObj> element(new LPointerObj(*cursor));
          ParseConstInitializer(parser, elementType, element.Ptr(), namespaces, u",]");
        }
        if (m_errStatement != 0) {
          failed = true;
          break;
        }
        cursor->Move(step);
        if (parser.HasNextChars(u"]")) break;
        if (!parser.PassSpace()) {
          OnError(msgElementsNotSeparated, nullptr, nullptr);
          failed = true;
          break;
        }
      }
    }
    // The rest is passed over up to the bracket but not beyond a semicolon. The error state stays
    // set, which makes each enclosing level give up its list in turn.
    if (failed) parser.PassExpression(u"]", u";");
    return;
  }
  if (LClass* structure = StructureOf(type)) {
    if (!parser.HasNextChars(u"{")) {
      OnError(msgInitializerSyntax, nullptr, nullptr);
      parser.PassExpression(u"", stops);
      return;
    }
    // The members in declaration order: by their offsets.
    std::vector<std::pair<int32_t, LArrangement::Element>> members;
    {
      // The lock covers only the copying of the members; the initialisers are parsed without it,
      // since parsing can reach other classes.
      std::lock_guard<std::recursive_mutex> lock(structure->GetLock());
      for (const auto& member : structure->m_prototypeArrangement.m_members)
        members.emplace_back(member.second.offset, member.second);
    }
    // The members are not kept in declaration order, so it is recovered from the offsets: members
    // at 8, 0 and 4 are filled as 0, 4, 8.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool failed = false;
    if (!parser.HasNextChars(u"}")) {
      for (size_t count = 0;; count++) {
        if (count > 0) {
          if (!parser.HasNextChars(u",")) {
            OnError(msgElementsNotSeparated, nullptr, nullptr);
            failed = true;
            break;
          }
          if (parser.HasNextChars(u"}")) break;
        }
        if (count >= members.size()) {
          OnError(msgTooManyInitializers, nullptr, nullptr);
          failed = true;
          break;
        }
        {
          LPtr<LPointerObj> member(new LPointerObj(*pointer));
          // Each member starts from a fresh copy of the structure's pointer, because its offset
          // counts from the structure's start and not from the member before.
          member->Move(members[count].second.offset);
          ParseConstInitializer(parser, members[count].second.type, member.Ptr(), namespaces, u",}");
        }
        if (m_errStatement != 0) {
          failed = true;
          break;
        }
        if (parser.HasNextChars(u"}")) break;
        if (!parser.PassSpace()) {
          OnError(msgElementsNotSeparated, nullptr, nullptr);
          failed = true;
          break;
        }
      }
    }
    if (failed) parser.PassExpression(u"}", u";");
    return;
  }
  // Anything that is neither a number, a data array nor a structure, such as an object reference,
  // has no constant initialiser.
  OnError(msgInitializerSyntax, nullptr, nullptr);
  parser.PassExpression(u"", stops);
}

// Has to run before the function class is looked up, because that lookup is given the prototype
// and const is part of its modifiers.
void LCompiler::ParseConstQualifier(LStringParser& parser, LPrototype& prototype) {
  if (parser.HasNextToken(u"const")) prototype.m_modifiers |= modifierConst;
}

namespace {

// The prototype's comment from the statement's, which is then cleared.
void TakeComment(LPrototype& prototype, LNamespace* scope, LString& comment) {
  if (scope && !comment.empty()) {
    // One lock spans the adding and the reading of the last entry, so the entry read is the one
    // just added.
    std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
    if (scope->AddComment(comment.c_str()) && !scope->m_comments.empty()) prototype.m_comment = scope->m_comments.back();
  }
  // Cleared even when there was no scope to take it, or it would attach itself to the next
  // definition.
  comment.clear();
}

}  // namespace

// Expects the return type, the name and the opening parenthesis to have been read. The function is
// registered before its body is looked at, and bodies are compiled later, so functions can call
// others that are defined further down.
void LCompiler::ParseFunctionDefinition(LStringParser& parser, uint32_t modifiers, const LType& type,
                                        const LString& name, const NamespaceList* namespaces) {
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  if (!scope || !m_vm) {
    OnError(msgFunctionNotAllowedHere, name.c_str(), nullptr);
    parser.PassStatement();
    return;
  }
  const uint32_t bits = GetDefaultAccess(modifiers);
  if (bits & modifierFetchAddr) OnWarning(msgBadFunctionModifier, 3, name.c_str(), u"fetch_addr");
  // Null for a static function as well as outside a class; such a function gets no "this" and is
  // registered through the scope instead.
  LClass* cls = !(bits & modifierStatic) ? dynamic_cast<LClass*>(scope.Ptr()) : nullptr;
  auto prototype = std::make_shared<LPrototype>(cls, bits);
  TakeComment(*prototype, scope.Ptr(), m_strComment);
  ParseArgumentList(parser, *prototype, namespaces, u")");
  if (m_errStatement != 0) {
    // The definition goes on after a faulty parameter list: the function is still registered, and
    // its body is passed over as a unit instead of being read as loose statements.
    parser.PassExpression(u")", u":{}");
  } else if (!parser.HasNextChars(u")")) {
    OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassExpression(u")", u":{}");
  }
  LType returnType = type;
  // Access bits written before the type belong to the function and are already in the prototype's
  // modifiers.
  returnType.m_modifiers &= ~uint32_t(accessMask);
  prototype->m_returnType = ParameterTypeOf(returnType);
  ParseConstQualifier(parser, *prototype);
  // Functions get a class made for their prototype where there is one, otherwise the general
  // function class.
  LClass* functionClass = m_vm->GetFunctionClassAs(nullptr, prototype);
  LPtr<LFunctionObj> function(new LFunctionObj(functionClass ? functionClass : m_vm->GetFunctionClass(), prototype));
  if (!function) return;
  function->m_name = name;
  function->m_ownerClass = cls;
  function->m_namespace = scope.Ptr();
  bool overrides = false;
  if (cls) {
    LFunctionTable::AddResult result;
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    cls->AddFunction(result, name, function.Ptr());
    // A replaced entry is the sign that something was overridden; without one, the override
    // modifier earns a warning below.
    overrides = bool(result.replaced);
  } else {
    std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
    LPtr<LFunctionObj> replaced(scope->AddFunctionAs(name, function.Ptr()));
    overrides = bool(replaced);
  }
  if (!overrides && (bits & modifierOverride)) OnWarning(msgOverrideOverridesNothing, 2, name.c_str(), nullptr);
  ParseFunctionImplementation(parser, function.Ptr(), namespaces);
}

// Starts at the operator symbol and, unlike ParseFunctionDefinition, reads the opening parenthesis
// itself. In a class the function is registered under its name and, where the parameter count
// fits, as an operator record too.
void LCompiler::ParseOperatorDefinition(LStringParser& parser, uint32_t modifiers, const LType& type,
                                        const NamespaceList* namespaces) {
  LString symbol;
  parser.NextToken(symbol);
  const int32_t code = FindOperator(symbol);
  const OperatorDesc* desc = code >= 0 ? GetOperatorDesc(code) : nullptr;
  if (!desc) {
    OnError(msgSyntaxError, nullptr, nullptr);
    parser.PassExpression(u";}", u"{");
    return;
  }
  LString name = LString(u"operator ") + symbol;
  // An operator written in two parts needs both, and both go into the name: "[" closed by "]"
  // gives "operator []".
  if (desc->closing) {
    LString closing;
    parser.NextToken(closing);
    if (closing != desc->closing) {
      OnError(msgMissingToken, desc->closing, nullptr);
      parser.PassExpression(u";}", u"{");
      return;
    }
    name += desc->closing;
  }
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  if (!scope || !m_vm) {
    OnError(msgFunctionNotAllowedHere, name.c_str(), nullptr);
    parser.PassStatement();
    return;
  }
  LClass* cls = !(modifiers & modifierStatic) ? dynamic_cast<LClass*>(scope.Ptr()) : nullptr;
  if (!parser.HasNextChars(u"(")) {
    OnError(msgNoParameters, name.c_str(), nullptr);
    parser.PassExpression(u";}", u"{");
    return;
  }
  auto prototype = std::make_shared<LPrototype>(cls, modifiers);
  TakeComment(*prototype, scope.Ptr(), m_strComment);
  ParseArgumentList(parser, *prototype, namespaces, u")");
  if (!parser.HasNextChars(u")")) {
    if (m_errStatement == 0) OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassExpression(u")", u"{}");
  }
  LType returnType = type;
  returnType.m_modifiers &= ~uint32_t(accessMask);
  prototype->m_returnType = ParameterTypeOf(returnType);
  ParseConstQualifier(parser, *prototype);
  LClass* functionClass = m_vm->GetFunctionClassAs(nullptr, prototype);
  LPtr<LFunctionObj> function(new LFunctionObj(functionClass ? functionClass : m_vm->GetFunctionClass(), prototype));
  if (!function) return;
  function->m_name = name;
  function->m_ownerClass = cls;
  function->m_namespace = scope.Ptr();
  bool overrides = false;
  if (cls) {
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    LFunctionTable::AddResult result;
    cls->AddFunction(result, name, function.Ptr());
    overrides = bool(result.replaced);
    const uint8_t constSafe = prototype->IsConstMethod() ? 1 : 0;
    // "this" is the first operand, so the number of parameters picks the form: "operator -"
    // without a parameter becomes a unary record, with one parameter a binary one. With any other
    // count the function can be found by its name only.
    if (prototype->m_arguments.empty() && desc->unaryPriority != priorityNone) {
      LUnaryOperator record;
      record.code = code;
      record.constSafe = constSafe;
      record.resultType = prototype->m_returnType;
      record.ownerClass = cls;
      record.function = function.Ptr();
      cls->StoreUnaryOperator(record);
    } else if (prototype->m_arguments.size() == 1 && desc->binaryPriority != priorityNone) {
      LBinaryOperator record;
      record.code = code;
      record.constSafe = constSafe;
      record.resultType = prototype->m_returnType;
      record.ownerClass = cls;
      record.rightType = prototype->m_arguments[0].m_type;
      record.function = function.Ptr();
      cls->StoreBinaryOperator(record);
    }
  } else {
    // Outside a class, or when static, no operator record is made; the function is known by its
    // name alone.
    std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
    LPtr<LFunctionObj> replaced(scope->AddFunctionAs(name, function.Ptr()));
    overrides = bool(replaced);
  }
  if (!overrides && (modifiers & modifierOverride)) OnWarning(msgOverrideOverridesNothing, 2, name.c_str(), nullptr);
  ParseFunctionImplementation(parser, function.Ptr(), namespaces);
}

// A trial read: false means that no constructor starts here and the parser is back where it was,
// so the caller can read the text as something else. Once the head is recognised the result is
// true, even if errors followed.
bool LCompiler::ParseConstructorDefinition(LStringParser& parser, uint32_t modifiers, const NamespaceList* namespaces) {
  const LPtr<LNamespace> scope = GetCurrentNamespace();
  auto* cls = dynamic_cast<LClass*>(scope.Ptr());
  if (!cls || !m_vm) return false;
  const uint32_t start = parser.GetIndex();
  LType type;
  const bool read = parser.NextTypeExpr(type, false, m_vm, namespaces, true, true);
  // A type without a class stands for the root object class here, so that class can have
  // constructors as well.
  LClass* named = type.m_class ? type.m_class : m_vm->GetObjectClass();
  // The parenthesis decides between a constructor and a method: in class Foo, "Foo make()" also
  // begins with the class's type, but "make" follows it and the read is undone.
  if (!read || type.m_modifiers != 0 || type.m_code <= typeDouble || named != cls || !parser.HasNextChars(u"(")) {
    parser.SeekIndex(start);
    return false;
  }
  const uint32_t bits = GetDefaultAccess(modifiers);
  auto prototype = std::make_shared<LPrototype>(cls, bits);
  TakeComment(*prototype, cls, m_strComment);
  ParseArgumentList(parser, *prototype, namespaces, u")");
  if (!parser.HasNextChars(u")")) {
    if (m_errStatement == 0) OnError(msgUnmatchedParenthesis, nullptr, nullptr);
    parser.PassExpression(u")", u":{}");
  }
  prototype->m_returnType = LType();
  ParseConstQualifier(parser, *prototype);
  LClass* functionClass = m_vm->GetFunctionClassAs(nullptr, prototype);
  LPtr<LFunctionObj> function(new LFunctionObj(functionClass ? functionClass : m_vm->GetFunctionClass(), prototype));
  if (!function) return true;
  // The shared name of constructors: the initialiser list and the default construction of bases
  // look it up, and CompileDelayImplement tests it to know that bases must be constructed.
  function->m_name = u"<init>";
  function->m_ownerClass = cls;
  function->m_namespace = cls;
  {
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    LFunctionTable::AddResult result;
    cls->AddFunction(result, u"<init>", function.Ptr());
  }
  ParseFunctionImplementation(parser, function.Ptr(), namespaces);
  return true;
}

// Decides what follows the head. A semicolon is right only for native and abstract functions; a
// body is passed over and queued, to be compiled by CompileDelayImplement.
void LCompiler::ParseFunctionImplementation(LStringParser& parser, LFunctionObj* function,
                                            const NamespaceList* namespaces) {
  if (!function || !function->m_prototype) return;
  const uint32_t bits = function->m_prototype->m_modifiers;
  if (parser.HasNextChars(u";")) {
    if (bits & modifierNative) {
      // The machine keeps a reference of its own to the site it binds.
      LPtr<LFunctionObj>::AddRef(function);
      if (m_vm) m_vm->BindNativeFunction(function);
    } else if (!(bits & modifierAbstract)) {
      OnError(msgMissingImplementation, PrintNameOf(function).c_str(), nullptr);
    }
    return;
  }
  if (bits & modifierAbstract) OnError(msgImplementationOfModified, PrintNameOf(function).c_str(), u"abstract");
  if (bits & modifierNative) OnError(msgImplementationOfModified, PrintNameOf(function).c_str(), u"native");
  // For a constructor the recorded stretch also takes in the initialiser list, whose colon
  // CompileDelayImplement looks for first.
  const uint32_t bodyBegin = parser.GetIndex();
  parser.PassStatement();
  // Without an open nest there is no queue to wait in, and the function stays without a body.
  if (!m_pCtx || !m_pCtx->m_pNest) return;
  auto record = std::make_shared<DelayImplement>();
  // A plain pointer: the parser must stay alive, with the same text, until the queue is worked
  // off.
  record->parser = &parser;
  record->begin = bodyBegin;
  record->end = parser.GetIndex();
  // From the start of the statement to the body. The smaller position is taken so that the segment
  // cannot begin behind its own end.
  record->m_segDeclaration = LParserSegment{&parser, std::min(m_iStatementPos, bodyBegin), bodyBegin};
  LPtr<LFunctionObj>::AddRef(function);
  record->m_pFunction = function;
  // Copied into the record, since the caller's list may be gone when the body is compiled.
  GetNamespaceList(record->m_arrayNamespaces, namespaces);
  // Bodies wait at the outermost nest however deep their definition stands, so the definitions
  // nested in it are registered before the first body is compiled.
  CodeNest* outermost = m_pCtx->m_pNest.get();
  while (outermost->m_pParent) outermost = outermost->m_pParent.get();
  outermost->m_arrayDelayImplement.push_back(std::move(record));
}

// Compiles one queued body in a context of its own: prologue, base construction, statements,
// epilogue. The parser and statement state around it are put back at the end, but errors stay in
// m_nErrors.
void LCompiler::CompileDelayImplement(const std::shared_ptr<DelayImplement>& record) {
  if (!record || !record->parser || !record->m_pFunction || !record->m_pFunction->m_prototype) return;
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgSyntaxError, nullptr, nullptr);
    return;
  }
  LStringParser& parser = *record->parser;
  const LPtr<LFunctionObj> function = record->m_pFunction;
  const std::shared_ptr<LPrototype> prototype = function->m_prototype;
  LStringParser* const savedParser = m_pParser;
  const uint32_t savedStatement = m_iStatementPos;
  const int32_t savedError = m_errStatement;
  const LString savedComment = m_strComment;
  {
    // Confines the parser to the body, so a missing brace cannot make it run on into the next
    // definition.
    RestrictedParser restricted(parser, record->begin, record->end);
    m_pParser = &parser;
    m_iStatementPos = parser.GetIndex();
    m_errStatement = 0;
    // Counted per body: an error in one function does not keep the others from getting their code.
    const int32_t errorsBefore = m_nErrors;

    auto code = std::make_shared<LCodeBuffer>();
    code->m_pFunction = function.Ptr();
    std::shared_ptr<LSourceFile> source;
    // When the enclosing code comes from the same parser its source object is reused, so both
    // buffers refer to one file.
    if (m_pCtx && m_pCtx->m_pCodeBuffer && m_pCtx->m_pCodeBuffer->m_source &&
        static_cast<const LStringParser*>(m_pCtx->m_pCodeBuffer->m_source.get()) == &parser)
      source = m_pCtx->m_pCodeBuffer->m_source;
    else if (auto* file = dynamic_cast<LSourceFile*>(&parser); file && m_vm)
      source = SourceFileOf(file);
    if (source) {
      code->SetSourceFile(source);
      // The positions are those of the parser's text, so the range is noted only if the source is
      // that very parser and not another object for the file.
      if (source.get() == &parser) source->AddCodeRange(code.get(), record->begin, record->end);
    }
    std::shared_ptr<Context> ctx =
        BeginFunction(function->m_name.c_str(), CodeNest::nestFunction, prototype, code);
    // The words so far are the prologue, which has no statement of its own; they are mapped to the
    // function's head.
    code->AddSourceRange({0, uint32_t(code->m_code.size()), record->m_segDeclaration.begin,
                          record->m_segDeclaration.end});
    if (parser.HasNextChars(u":")) {
      ParseConstructorInitializers(parser, function.Ptr(), &record->m_arrayNamespaces);
      // The body is still compiled after a faulty list, to report its own errors too. The error
      // count already keeps the code from being attached.
      m_errStatement = 0;
    } else if (function->m_name == u"<init>") {
      // No list was written, so no base counts as constructed yet and each gets its default
      // construction.
      ConstructRemainingBases(function.Ptr(), {});
    }
    if (parser.HasNextChars(u"{")) {
      NamespaceList list;
      GetNamespaceList(list, &record->m_arrayNamespaces);
      ParseStatementList(parser, &list, u"}");
      if (!parser.HasNextChars(u"}")) OnError(msgUnmatchedBrace, nullptr, nullptr);
    } else {
      OnError(msgMissingImplementation, PrintNameOf(function.Ptr()).c_str(), nullptr);
    }
    // Comes before the error count is compared, because missing returns and labels are reported
    // only there.
    EndFunction(ctx);
    // Code that reported an error (jumps left unplaced, a stack out of
    // balance) is never attached: a call then raises the missing-body
    // exception.
    if (m_nErrors == errorsBefore) function->SetCode(0, code);
  }
  m_pParser = savedParser;
  m_iStatementPos = savedStatement;
  m_errStatement = savedError;
  m_strComment = savedComment;
}

// Each entry names a base class or a structure member, and a constructor call on it is emitted in
// the order written. Bases the list does not name follow at the end through
// ConstructRemainingBases. The opening brace of the body is left unread.
void LCompiler::ParseConstructorInitializers(LStringParser& parser, LFunctionObj* function,
                                             const NamespaceList* namespaces) {
  LClass* cls = function && function->m_prototype ? function->m_prototype->m_ownerClass : nullptr;
  if (!cls || function->m_name != u"<init>") {
    OnError(msgSyntaxError, nullptr, nullptr);
    parser.PassExpression(u"", u"{");
    return;
  }
  // After an error the rest of the list is passed over up to the body.
  const auto skip = [&](const char16_t* terminators) {
    // Goes in two steps because the error may lie within an argument list: first to its closing
    // parenthesis, then on to the body. Neither step passes the brace.
    parser.PassExpression(terminators, u"{");
    parser.PassExpression(u"", u"{");
  };
  std::vector<LString> names;
  std::vector<LClass*> constructed;
  const XValue self = GetThisValue();
  while (parser.PassSpace()) {
    if (parser.CurrentChar() == u'{') break;
    LString name;
    if (parser.NextToken(name) != LStringParser::tokenWord) {
      OnError(msgSyntaxError, nullptr, nullptr);
      skip(u"");
      return;
    }
    if (parser.CurrentChar() == u'<') {
      std::vector<LType> types;
      LString instance;
      if (!parser.ParseGenericArgs(types, instance, true, name, m_vm, namespaces)) {
        skip(u"");
        return;
      }
      // The class of a generic instance is registered under the instance's name, so the
      // comparisons below need that one.
      name = instance;
    }
    // A name met again is reported once its entry is compiled.
    const bool again = std::find(names.begin(), names.end(), name) != names.end();
    if (!again) names.push_back(name);
    LClass* target = nullptr;
    XValue object;
    LClass* super = cls->GetSuperClass();
    // Bases are looked up before members, so a name shared by a base and a member means the base.
    if (super && super->m_name == name) {
      target = super;
      object = self;
      // Noted so that ConstructRemainingBases does not construct this base a second time.
      constructed.push_back(super);
    } else {
      for (LClass* implemented : cls->GetImplementClasses()) {
        if (implemented && implemented->m_name == name) {
          target = implemented;
          object = self;
          constructed.push_back(implemented);
          break;
        }
      }
    }
    if (!target) {
      LArrangement::Element element;
      bool own = false;
      {
        std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
        own = cls->m_prototypeArrangement.GetElement(element, name);
      }
      if (own && super) {
        std::lock_guard<std::recursive_mutex> lock(super->GetLock());
        // The class's layout also finds inherited members. One the super class already has is left
        // to that class's constructor. The two locks are taken one after the other, never
        // together.
        own = !super->m_prototypeArrangement.IsMember(name);
      }
      // Only members that hold a structure by value have a constructor to call here; numbers and
      // object references are refused below.
      if (own && StructureOf(element.type)) {
        target = StructureOf(element.type);
        object = self ? LookupMember(name, self) : nullptr;
      }
    }
    // The second test catches a structure member that was found in the layout but could not be
    // reached from "this".
    if (!target || (!object && self)) {
      OnError(msgNotInitializableHere, name.c_str(), nullptr);
      skip(u"");
      return;
    }
    if (!parser.HasNextChars(u"(")) {
      OnError(msgMissingToken, u"(", nullptr);
      skip(u")");
      return;
    }
    std::vector<XValue> arguments;
    if (!ParseArgumentValues(parser, arguments, namespaces, u"){}")) {
      skip(u")");
      return;
    }
    if (!parser.HasNextChars(u")")) {
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      skip(u")");
      return;
    }
    std::vector<LType> types;
    TypesOfValues(types, arguments);
    LPtr<LFunctionObj> constructor;
    {
      std::lock_guard<std::recursive_mutex> lock(target->GetLock());
      // The overload is chosen by the argument types and by the access this code has to the
      // target; a negative index means that none fits.
      const int32_t index = target->m_functionTable.SelectVariation(target->m_functionTable.FindVariation(u"<init>"),
                                                                    types, target, uint32_t(AccessLevelOf(target)));
      if (index >= 0) constructor = target->m_functionTable.GetFunctionAt(index);
    }
    if (!constructor) {
      OnError(msgNoMatchingConstructor, FullNameOf(target).c_str(), TypeListText(types).c_str());
      skip(u"");
      return;
    }
    XValue result;
    CompileFunctionCall(result, constructor.Ptr(), arguments, object);
    // The values are let go before the stack is flushed, so that no word of this call is still
    // held and the next entry starts from a clean stack.
    result.reset();
    arguments.clear();
    object.reset();
    FlushFreeStack();
    if (again) OnError(msgDoubleInitialization, name.c_str(), nullptr);
    if (m_errStatement != 0) {
      skip(u"");
      return;
    }
    parser.HasNextChars(u",");
  }
  // Reached only when the whole list was read without an error; the early returns leave code that
  // is never attached.
  ConstructRemainingBases(function, constructed);
}

// Emits calls without arguments for the bases not in the given list: the super class first, then
// the implemented classes in their order.
void LCompiler::ConstructRemainingBases(LFunctionObj* function, const std::vector<LClass*>& constructed) {
  LClass* cls = function && function->m_prototype ? function->m_prototype->m_ownerClass : nullptr;
  if (!cls) return;
  std::vector<LClass*> bases;
  const auto pending = [&](LClass* base) {
    // A base is taken once: with super class A, implemented classes B and C, and B already
    // constructed, A and C remain.
    return base && std::find(constructed.begin(), constructed.end(), base) == constructed.end() &&
           std::find(bases.begin(), bases.end(), base) == bases.end();
  };
  if (pending(cls->GetSuperClass())) bases.push_back(cls->GetSuperClass());
  for (LClass* implemented : cls->GetImplementClasses())
    if (pending(implemented)) bases.push_back(implemented);
  const XValue self = GetThisValue();
  for (LClass* base : bases) {
    LPtr<LFunctionObj> constructor;
    {
      std::lock_guard<std::recursive_mutex> lock(base->GetLock());
      const std::vector<int32_t>* indices = base->m_functionTable.FindVariation(u"<init>");
      // A base that defines no constructor needs no call.
      if (!indices || indices->empty()) continue;
      const int32_t index =
          base->m_functionTable.SelectVariation(indices, {}, base, uint32_t(AccessLevelOf(base)));
      if (index >= 0) constructor = base->m_functionTable.GetFunctionAt(index);
    }
    if (!constructor) continue;
    XValue result;
    CompileFunctionCall(result, constructor.Ptr(), {}, self);
    result.reset();
    // Each call's leftovers are popped before the next one, so the body begins with the stack the
    // prologue left.
    FlushFreeStack();
  }
}

}  // namespace Vantor
