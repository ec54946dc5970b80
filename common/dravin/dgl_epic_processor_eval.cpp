// The processors' attribute evaluation: Vantor through the thread's cached
// evaluators, Kavren through the kernel; every path falls back to the
// caller's default.
#include "common/dravin/dgl_epic_processor.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_thread.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"

namespace DravinGL {

namespace {
// The Kavren object expressions of the thread run against.
Kavren::KSObject* KavrenScope(DGLThread* thread, DGLKernel* kernel) {
  if (Kavren::KSObject* own = thread->GetInstance().GetKavrenObject()) return own;
  return kernel->GetDefaultInstance().GetKavrenObject();
}

// The thread's compiled evaluator for text, or null when it has none.
Vantor::LInstantEvaluator* CompiledEvaluator(DGLThread* thread, const char16_t* text) {
  Vantor::LInstantEvaluator* evaluator = thread->GetExpressionEvaluator(text);
  return evaluator && evaluator->m_function ? evaluator : nullptr;
}

// The element's Kavren script of text, compiled on first use.
Kavren::KSScript* ElementScript(DGLKernel* kernel, DGLCode* element, const char16_t* text) {
  if (!element) return nullptr;
  ZSLObject* attached = element->GetAttachedObject();
  if (attached && attached->IsKindOf(&Kavren::KSScript::m_RuntimeClass)) return static_cast<Kavren::KSScript*>(attached);
  auto* script = new Kavren::KSScript;
  if (!script) return nullptr;
  element->SetAttachedObject(script);
  kernel->CompileKavrenScript(script, text);
  return script;
}
}  // namespace

bool DGLEpicProcessor::EvaluateCondition(DGLThread* thread, DGLCode* element, const char16_t* text, bool def) {
  DGLKernel* kernel = m_pKernel;
  if (!kernel || !thread) return def;
  if (thread->UsesVantor()) {
    Vantor::LInstantEvaluator* evaluator = CompiledEvaluator(thread, text);
    return evaluator ? evaluator->EvaluateAsBoolean(thread->GetTask(), thread->GetThisObject()) : def;
  }
  if (!kernel->GetKavrenContext()) return def;
  Kavren::KSScript* script = ElementScript(kernel, element, text);
  if (!script) return def;
  ScriptValue value = kernel->EvaluateKavrenCode(script, KavrenScope(thread, kernel));
  return value.GetKavrenObject() ? value.GetKavrenObject()->AsBoolean() : def;
}

bool DGLEpicProcessor::EvaluateBoolean(DGLThread* thread, const char16_t* text, bool def) {
  DGLKernel* kernel = m_pKernel;
  if (!kernel || !thread) return def;
  if (thread->UsesVantor()) {
    Vantor::LInstantEvaluator* evaluator = CompiledEvaluator(thread, text);
    return evaluator ? evaluator->EvaluateAsBoolean(thread->GetTask(), thread->GetThisObject()) : def;
  }
  ScriptValue value = kernel->EvaluateKavren(text, KavrenScope(thread, kernel));
  return value.GetKavrenObject() ? value.GetKavrenObject()->AsBoolean() : def;
}

int64_t DGLEpicProcessor::EvaluateInteger(DGLThread* thread, const char16_t* text, int64_t def) {
  DGLKernel* kernel = m_pKernel;
  if (!kernel || !thread) return def;
  if (thread->UsesVantor()) {
    Vantor::LInstantEvaluator* evaluator = CompiledEvaluator(thread, text);
    return evaluator ? evaluator->Evaluate(thread->GetTask(), thread->GetThisObject()).AsInteger() : def;
  }
  ScriptValue value = kernel->EvaluateKavren(text, KavrenScope(thread, kernel));
  int64_t result = def;
  if (value.GetKavrenObject() && !value.GetKavrenObject()->AsInteger(result)) result = def;
  return result;
}

double DGLEpicProcessor::EvaluateReal(DGLThread* thread, const char16_t* text, double def) {
  DGLKernel* kernel = m_pKernel;
  if (!kernel || !thread) return def;
  if (thread->UsesVantor()) {
    Vantor::LInstantEvaluator* evaluator = CompiledEvaluator(thread, text);
    return evaluator ? evaluator->Evaluate(thread->GetTask(), thread->GetThisObject()).AsDouble(0.0) : def;
  }
  ScriptValue value = kernel->EvaluateKavren(text, KavrenScope(thread, kernel));
  double result = def;
  if (value.GetKavrenObject() && !value.GetKavrenObject()->AsDouble(result)) result = def;
  return result;
}

MSystem::SString DGLEpicProcessor::EvaluateString(DGLThread* thread, const char16_t* text, const char16_t* def) {
  DGLKernel* kernel = m_pKernel;
  MSystem::SString fallback(def ? def : u"");
  if (!kernel || !thread) return fallback;
  if (thread->UsesVantor()) {
    Vantor::LInstantEvaluator* evaluator = CompiledEvaluator(thread, text);
    return evaluator ? evaluator->EvaluateAsString(thread->GetTask(), thread->GetThisObject()) : fallback;
  }
  ScriptValue value = kernel->EvaluateKavren(text, KavrenScope(thread, kernel));
  MSystem::SString result;
  if (value.GetKavrenObject() && value.GetKavrenObject()->ToString(result)) return result;
  return fallback;
}

ScriptValue DGLEpicProcessor::EvaluateValue(DGLThread* thread, const char16_t* text) {
  if (!m_pKernel || !thread) return ScriptValue();
  ScriptValue instance(thread->GetInstance());
  return m_pKernel->EvaluateValue(text, instance);
}

void DGLEpicProcessor::ExecuteScript(DGLThread* thread, DGLCode* element, const char16_t* text) {
  DGLKernel* kernel = m_pKernel;
  if (!kernel || !thread) return;
  if (thread->UsesVantor()) {
    Vantor::LInstantEvaluator* evaluator = thread->GetFunctionEvaluator(text);
    if (!evaluator || !evaluator->m_function) return;
    evaluator->EvaluateAndDiscard(thread->GetTask(), thread->GetThisObject());
    if (evaluator->m_lastException) {
      Vantor::LPtr<Vantor::LObject> thrown = evaluator->m_lastException;
      kernel->ReportException(thrown.Detach());
    }
    return;
  }
  if (!kernel->GetKavrenContext()) return;
  if (Kavren::KSScript* script = ElementScript(kernel, element, text))
    kernel->ExecuteKavrenCode(script, KavrenScope(thread, kernel));
}

MSystem::SString DGLEpicProcessor::ExpandText(DGLThread* thread, const char16_t* text) {
  if (!text) return MSystem::SString();
  if (!m_pKernel || !thread) return MSystem::SString(text);
  return m_pKernel->ExpandText(text, thread->GetInstance());
}

}  // namespace DravinGL
