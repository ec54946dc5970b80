// What may follow a class name in an expression: the element class of Array
// and Map with their typed literals, the result type and block of a Task or
// Thread, type suffixes, and construction by Class(arguments).
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Decides how an expression continues once its left part has proved to be a class.
// ParseClassPrimary narrows one class pointer step by step: element types, a task's result type
// and block, pointer and array suffixes, and last an argument list. A literal, a block or a
// construction yields a value and returns at once; otherwise the class reached is itself the
// value. Both a block's begin and a constructor are chosen through SelectFunction.
LCompiler::XValue DefaultValue() { return std::make_shared<LExprValue>(); }

LString FullNameOf(LNamespace* scope) {
  LString name;
  if (scope) scope->GetFullName(name);
  return name;
}

// The callable overload of name for the types at access, with a reference.
LPtr<LFunctionObj> SelectFunction(LClass* cls, const char16_t* name, const std::vector<LType>& types,
                                  LClass* owner, int32_t access) {
  // The lock covers both the search and the fetch by index, since an index has meaning only while
  // the table stays unchanged. A negative index gives an empty pointer.
  std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
  const LFunctionTable& table = cls->m_functionTable;
  const int32_t index = table.SelectVariation(table.FindVariation(name), types, owner, uint32_t(access));
  return index >= 0 ? LPtr<LFunctionObj>(table.GetFunctionAt(index)) : LPtr<LFunctionObj>();
}

}  // namespace

void LCompiler::ParseClassPrimary(XValue& result, LStringParser& parser, XValue classValue,
                                  const NamespaceList* namespaces) {
  LClass* cls = classValue ? classValue->GetConstClass() : nullptr;
  // With another character next, the class is the whole operand and its value goes back unchanged,
  // with nothing read.
  if (!cls || !m_vm || !parser.CheckNextChars(u"<[{(*")) {
    result = std::move(classValue);
    return;
  }
  // Array<T> and Map<T>, repeatedly: Array<Foo> is a class to go on with.
  while ((cls == m_vm->GetArrayClass() || cls == m_vm->GetMapClass()) && parser.CheckNextChars(u"<")) {
    const bool isArray = cls == m_vm->GetArrayClass();
    parser.HasNextChars(u"<");
    LString token;
    const int32_t kind = parser.NextToken(token);
    LClass* element = nullptr;
    if (kind == LStringParser::tokenWord) {
      XValue named = ResolveSymbol(token, &parser, namespaces);
      if (m_errStatement != 0) {
        result = DefaultValue();
        return;
      }
      element = named ? named->GetConstClass() : nullptr;
    }
    // A token that already contains ">" has taken the closing bracket with it, as in "Array<>". No
    // further one is demanded, and the missing element is reported below.
    if (token.find(u'>') == std::u16string::npos && !parser.HasNextChars(u">")) {
      OnError(msgUnmatchedAngle, nullptr, nullptr);
      result = DefaultValue();
      return;
    }
    if (!element) {
      OnError(isArray ? msgBadArrayElementType : msgBadMapElementType, token.c_str(), nullptr);
      result = DefaultValue();
      return;
    }
    parser.PassSpace();
    // The literal is tried before the suffixes further down, so a "[" right after "Array<Foo>"
    // opens a list of values rather than an array type.
    if (isArray && parser.CurrentChar() == u'[') {
      ParseArrayLiteral(result, parser, namespaces, element);
      return;
    }
    if (!isArray && parser.CurrentChar() == u'{') {
      ParseMapLiteral(result, parser, namespaces, element);
      return;
    }
    cls = isArray ? m_vm->GetArrayClassOf(element) : m_vm->GetMapClassOf(element);
    if (!cls) {
      OnError(isArray ? msgBadArrayElementType : msgBadMapElementType, token.c_str(), nullptr);
      result = DefaultValue();
      return;
    }
  }
  // Task<T> and Thread<T>, and the block they run.
  if (cls == m_vm->GetTaskClass() || cls == m_vm->GetThreadClass()) {
    const bool isTask = cls == m_vm->GetTaskClass();
    LType resultType;
    if (parser.HasNextChars(u"<")) {
      if (!parser.NextTypeExpr(resultType, true, m_vm, namespaces, true, true)) {
        if (m_errStatement == 0) OnError(msgMissingType, nullptr, nullptr);
        result = DefaultValue();
        return;
      }
      if (!parser.HasNextChars(u">")) {
        OnError(msgUnmatchedAngle, nullptr, nullptr);
        result = DefaultValue();
        return;
      }
      cls = isTask ? m_vm->GetTaskClassAs(resultType) : m_vm->GetThreadClassAs(resultType);
      if (!cls) {
        OnError(msgMissingType, nullptr, nullptr);
        result = DefaultValue();
        return;
      }
    }
    const uint32_t at = parser.GetIndex();
    bool block = parser.HasNextChars(u"{") != 0;
    // "[a, b] {" is a capture list with a block, while a "[...]" without a following "{" is left
    // for the array suffix. The index is reset afterwards, so the real reading starts at the
    // bracket again.
    if (!block && parser.HasNextChars(u"["))
      block = parser.PassExpression(u"]", u";}") == u']' && parser.CheckNextChars(u"{");
    parser.SeekIndex(at);
    if (block) {
      XValue instance = EmitNewObject(cls);
      std::vector<LString> names;
      std::vector<XValue> values;
      if (parser.HasNextChars(u"[") && !ParseCaptureList(parser, names, values, namespaces)) {
        result = DefaultValue();
        return;
      }
      auto prototype = std::make_shared<LPrototype>();
      prototype->m_returnType = resultType;
      XValue closure;
      CompileFunctionBody(closure, parser, prototype, names, values, namespaces);
      values.clear();
      // A failed block still gives the task or thread as the value, but begin is not called;
      // m_errStatement carries the failure onward.
      if (m_errStatement != 0 || !closure) {
        result = instance;
        return;
      }
      LPtr<LFunctionObj> begin =
          SelectFunction(cls, u"begin", {closure->m_value.m_type}, nullptr, AccessLevelOf(cls));
      if (begin) {
        XValue made;
        CompileFunctionCall(made, begin.Ptr(), {closure}, instance);
        // The call's own result is dropped, since the value of the expression is the instance that
        // begin was called on.
        made.reset();
      } else {
        OnError(msgNoMatchingFunction, u"begin", nullptr);
      }
      result = instance;
      return;
    }
  }
  // Pointer and array suffixes name other classes.
  LType type(cls);
  ParseTypeSuffix(parser, type);
  if (m_errStatement != 0) {
    result = DefaultValue();
    return;
  }
  // A suffix can lead to a type with a class of its own, such as a pointer class. Where the type
  // has none, Object stands in.
  cls = type.m_code > typeDouble ? type.GetClass() : nullptr;
  if (!cls) cls = m_vm->GetObjectClass();
  if (parser.HasNextChars(u"(")) {
    std::vector<XValue> arguments;
    if (!ParseArgumentValues(parser, arguments, namespaces, u")};")) {
      parser.PassExpression(u")", u"};");
      result = DefaultValue();
      return;
    }
    if (!parser.HasNextChars(u")")) {
      OnError(msgUnmatchedParenthesis, nullptr, nullptr);
      result = DefaultValue();
      return;
    }
    if (cls->HasAbstractFunction()) {
      OnError(msgAbstractConstruction, nullptr, nullptr);
      // Compilation goes on: the statement's next message is shown too.
      m_errStatement = 0;
    }
    std::vector<LType> types;
    TypesOfValues(types, arguments);
    LPtr<LFunctionObj> constructor = SelectFunction(cls, u"<init>", types, cls, AccessLevelOf(cls));
    // A missing constructor is an error only with arguments: "Foo()" without a match still makes
    // the object and skips the constructor call.
    if (!constructor && !arguments.empty()) {
      OnError(msgNoMatchingConstructor, FullNameOf(cls).c_str(), TypeListText(types).c_str());
      result = DefaultValue();
      return;
    }
    XValue object;
    if (dynamic_cast<LStructureClass*>(cls)) {
      // A structure is built as a pointer to a new buffer of the structure's data size. The buffer
      // is allocated before the constructor is called on that pointer.
      LClass* pointerClass = m_vm->GetPointerClassOf(LType(cls));
      if (!pointerClass) {
        OnError(msgNoMatchingConstructor, FullNameOf(cls).c_str(), TypeListText(types).c_str());
        result = DefaultValue();
        return;
      }
      object = EmitNewObject(pointerClass);
      EmitAllocBuffer(object, LExprValue::ConstInteger(LType(cls).GetDataBytes()));
    } else {
      object = EmitNewObject(cls);
    }
    if (constructor) {
      XValue made;
      CompileFunctionCall(made, constructor.Ptr(), arguments, object);
      made.reset();
    }
    result = object;
    return;
  }
  // If neither a type argument nor a suffix changed the class, the original value is returned
  // rather than a new constant.
  if (cls == classValue->GetConstClass()) {
    result = std::move(classValue);
    return;
  }
  // The constant's pointer takes over a reference, so one is added for it first.
  LPtr<LObject>::AddRef(cls);
  result = LExprValue::ConstObject(LPtr<LObject>(cls));
}

}  // namespace Vantor
