#include "vantor/vantor_instant_evaluator.h"

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(LInstantEvaluator, "Vantor::LInstantEvaluator")

bool LInstantEvaluator::Compile(const char16_t* text) {
  m_function.Reset();
  m_messages.SetString(u"");
  if (!m_vm) return false;
  LString messages;
  // The value keeps the expression's own type.
  m_function = LCompiler::CompileExpressionAsFunc(*m_vm, LString(text ? text : u""), nullptr, &messages, nullptr);
  if (!messages.empty()) m_messages.SetString(messages.c_str());
  return static_cast<bool>(m_function);
}

LValue LInstantEvaluator::Evaluate(LContext* context) {
  if (!context || !m_function) return LValue();
  LContext::CallResult result = context->SyncCallFunction(m_function.Ptr(), nullptr, 0);
  if (result.exception) {
    m_lastException = result.exception;
    return LValue();
  }
  return result.value;
}

LValue LInstantEvaluator::Evaluate(LTaskObj* task) {
  if (!task || !m_function) return LValue();
  LContext::CallResult result = task->SyncCallFunction(m_function.Ptr(), nullptr, 0);
  if (result.exception) {
    m_lastException = result.exception;
    return LValue();
  }
  return result.value;
}

}  // namespace Vantor
