// The kernel's script evaluation: expressions of either language, texts
// with embedded expressions, Kavren code and exception reports.
//
// Kavren exceptions are reported (to the diagnostics listener, else a
// default tracer) and cleared at once, so no evaluation leaves one pending.
// Vantor exceptions stay in the evaluator that ran the code; only callers
// that hand them to ReportException have them written.
#include "common/dravin/dgl_kernel.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_string_parser.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace DravinGL {

namespace {
// The object of a value that holds one (type code above the primitives).
Vantor::LObject* ObjectOf(const ScriptValue& value) {
  // Codes up to typeDouble are the primitives, so this test depends on the order of the type
  // codes. A primitive gives null, and the expression then runs without an object of its own. The
  // pointer is borrowed from the value.
  const Vantor::LValue& v = value.GetVantorValue();
  return v.m_type.m_code > Vantor::typeDouble ? v.m_object.Ptr() : nullptr;
}
}  // namespace

// The instance handed to an evaluation is not looked at here: in EvaluateValue the engine and the
// default instance alone decide the language, while ExpandText goes by the kind of its own
// instance.
bool DGLKernel::IsVantorEnabled() const {
  return m_pVantorMachine &&
         (m_engine.GetKind() == ScriptValue::kindVantor || m_defaultInstance.GetKind() == ScriptValue::kindVantor);
}

// Called after every Kavren evaluation in this file. It does nothing when no exception is pending,
// so callers need no check of their own.
void DGLKernel::ReportKavrenException(const char16_t* source) {
  Kavren::KSContext* context = m_engine.GetKavrenContext();
  if (!context || !context->HasPendingException()) return;
  // Lives only for this call, which is long enough because the report is written before the
  // function returns.
  MSystem::SParserErrorTracer fallback;
  MSystem::SParserErrorInterface* errors = m_pListener ? m_pListener : &fallback;
  if (source)
    context->ReportExceptionWithSource(errors, source);
  else
    context->ReportException(errors);
  // The report reads the pending exception, so it is cleared only afterwards. Left pending, it
  // would make ExecuteKavrenCode count the next script as failed.
  context->ClearException();
}

// With Vantor enabled the text is compiled first, which also tells its result type. Only a
// primitive result with asReference set needs a second compilation; any other result comes from
// the first evaluator. Without Vantor the Kavren context evaluates the text, and with neither the
// value is the default one.
ScriptValue DGLKernel::EvaluateValue(const char16_t* text, const ScriptValue& given, bool asReference) {
  const ScriptValue& instance = given.IsNull() ? m_defaultInstance : given;
  if (IsVantorEnabled()) {
    Vantor::LClass* thisClass = instance.GetVantorClass();
    Vantor::LInstantEvaluator evaluator(m_pVantorMachine);
    if (!evaluator.CompileExpression(text, thisClass, -1, nullptr)) {
      Trace(evaluator.m_messages.GetString());
      return ScriptValue();
    }
    // The smart pointer keeps the task alive until the evaluation below has returned, whether it
    // is the engine's or a new one.
    Vantor::LPtr<Vantor::LTaskObj> task(m_engine.GetTask());
    if (!task) task = m_pVantorMachine->NewTask();  // for this evaluation only
    Vantor::LObject* self = ObjectOf(instance);
    const Vantor::LType resultType = evaluator.m_function && evaluator.m_function->m_prototype
                                         ? evaluator.m_function->m_prototype->GetReturnType()
                                         : Vantor::LType();
    // For an int expression, say, the first compilation finds int, and the second asks for the
    // pointer class of int as its result type. The first function is never run in that case, so
    // side effects of the expression happen once.
    if (asReference && resultType.IsPrimitive()) {
      Vantor::LType pointerType(m_pVantorMachine->GetPointerClassOf(resultType));
      Vantor::LString messages;
      Vantor::LPtr<Vantor::LFunctionObj> function = Vantor::LCompiler::CompileExpressionAsFunc(
          *m_pVantorMachine, Vantor::LString(text ? text : u""), thisClass, &messages, &pointerType);
      Vantor::LInstantEvaluator reference(m_pVantorMachine);
      if (!function || !reference.PrepareFunction(function.Ptr(), thisClass)) {
        Trace(evaluator.m_messages.GetString());
        return ScriptValue();
      }
      return ScriptValue(reference.Evaluate(task.Ptr(), self));
    }
    return ScriptValue(evaluator.Evaluate(task.Ptr(), self));
  }
  if (Kavren::KSContext* context = m_engine.GetKavrenContext()) {
    Kavren::KSObject* object = context->EvaluateText(text, instance.GetKavrenObject(), nullptr);
    // A null text is reported as an empty one, because a null source would select the report
    // without source text.
    ReportKavrenException(text ? text : u"");
    return ScriptValue::AdoptKavren(object, context);
  }
  return ScriptValue();
}

ScriptValue DGLKernel::EvaluateKavren(const char16_t* text, Kavren::KSObject* thisObject) {
  Kavren::KSContext* context = m_engine.GetKavrenContext();
  if (!context) return ScriptValue();
  // A null object means the default instance's object, which may itself be null when that instance
  // holds no Kavren object.
  if (!thisObject) thisObject = m_defaultInstance.GetKavrenObject();
  Kavren::KSObject* object = context->EvaluateText(text, thisObject, nullptr);
  ReportKavrenException(text ? text : u"");
  // The result's reference passes to the returned value, together with the context it belongs to.
  // ExecuteKavrenCode, which returns no value, has to release its result itself.
  return ScriptValue::AdoptKavren(object, context);
}

ScriptValue DGLKernel::EvaluateKavrenCode(Kavren::KSScript* code, Kavren::KSObject* thisObject) {
  Kavren::KSContext* context = m_engine.GetKavrenContext();
  if (!context || !code) return ScriptValue();
  if (!thisObject) thisObject = m_defaultInstance.GetKavrenObject();
  Kavren::KSCodeStream stream(code, 0, -1);
  Kavren::KSObject* object = context->Evaluate(stream, thisObject);
  // Compiled code arrives here without its text, so the exception is reported without a source.
  ReportKavrenException(nullptr);
  return ScriptValue::AdoptKavren(object, context);
}

int32_t DGLKernel::ExecuteKavrenCode(Kavren::KSScript* code, Kavren::KSObject* thisObject) {
  Kavren::KSContext* context = m_engine.GetKavrenContext();
  if (!context || !code) return 1;
  if (!thisObject) thisObject = m_defaultInstance.GetKavrenObject();
  Kavren::KSCodeStream stream(code, 0, -1);
  Kavren::KSObject* object = context->RunCode(stream, thisObject);
  // Must be read before the report, which clears the exception; asked afterwards, it would answer
  // that every run succeeded.
  const bool failed = context->HasPendingException();
  ReportKavrenException(nullptr);
  if (object) context->ReleaseObject(object);
  return failed ? 1 : 0;
}

// Beyond the context, a script and an attached machine are needed; without them the answer is also
// 1. A null source compiles as an empty text. Compiler messages go to a local tracer, not to the
// diagnostics listener.
int32_t DGLKernel::CompileKavrenScript(Kavren::KSScript* script, const char16_t* source) {
  Kavren::KSContext* context = m_engine.GetKavrenContext();
  if (!context || !script || !m_pKavrenMachine) return 1;
  MSystem::SParserErrorTracer errors;
  // Nothing between the two lock calls may return early, or the compile context would stay locked.
  m_pKavrenMachine->LockCompileContext();
  const int32_t result = script->CompileText(context, source ? source : u"", &errors);
  m_pKavrenMachine->UnlockCompileContext();
  return result;
}

// The text is copied unit by unit and evaluated on the way. With x worth 5, "a%%b%(x)%" gives
// "a%b5": "%%" yields one "%", "%(x)" yields the value, and the last "%" has nothing after it and
// is dropped.
MSystem::SString DGLKernel::ExpandText(const char16_t* text, const ScriptValue& given) {
  MSystem::SString out;
  if (!text) return out;
  const ScriptValue& instance = given.GetKind() == ScriptValue::kindNone ? m_defaultInstance : given;
  // Any instance that is not a Kavren one goes to Vantor once a machine is attached, even one of
  // kind none.
  const bool vantor = m_pVantorMachine && instance.GetKind() != ScriptValue::kindKavren;
  Vantor::LPtr<Vantor::LTaskObj> task;
  bool taskFetched = false;

  MSystem::SString source(text);
  MSystem::SStringParser parser;
  parser.AttachString(source);
  // The units belong to the parser, so i and the parser's position are offsets into the same text
  // and can be exchanged below.
  const char16_t* units = parser.GetText();
  const uint32_t length = parser.GetTextLength();
  uint32_t i = 0;
  while (i < length) {
    const char16_t unit = units[i];
    if (unit != u'%') {
      out.AppendChar(unit);
      ++i;
      continue;
    }
    if (i + 1 >= length) break;  // a trailing "%" is dropped
    if (units[i + 1] != u'(') {
      out.AppendChar(units[i + 1]);
      i += 2;
      continue;
    }
    parser.SetPosition(i + 2);
    MSystem::SString expression;
    if (parser.SkipSpace()) {
      const uint32_t start = parser.GetPosition();
      parser.SkipElementsUntil(u")", 0);
      expression.SetString(units + start, static_cast<int32_t>(parser.GetPosition() - start));
      parser.PassCharIn(u")");
    }
    // Copying resumes where the parser stopped, behind the closing parenthesis if there was one.
    // The parser was set past "%(", so each round moves forward.
    i = parser.GetPosition();
    if (vantor) {
      // The task is fetched at the first expression and shared by the later ones; a text without
      // expressions never asks for one.
      if (!taskFetched) {
        task = m_engine.GetTask();
        if (!task) task = m_pVantorMachine->NewTask();
        taskFetched = true;
      }
      Vantor::LInstantEvaluator evaluator(m_pVantorMachine);
      // An expression that does not compile adds nothing, and the rest of the text is still
      // expanded. Unlike in EvaluateValue, its messages are not traced.
      if (evaluator.CompileExpression(expression.GetString(), instance.GetVantorClass(), -1, nullptr))
        out += evaluator.EvaluateAsString(task.Ptr(), ObjectOf(instance));
    } else {
      ScriptValue value = EvaluateKavren(expression.GetString(), instance.GetKavrenObject());
      MSystem::SString converted;
      // A result without an object, or one that has no text form, adds nothing.
      if (value.GetKavrenObject() && value.GetKavrenObject()->ToString(converted)) out += converted;
    }
  }
  return out;
}

}  // namespace DravinGL
