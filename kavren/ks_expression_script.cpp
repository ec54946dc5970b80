/*
 * Turns a text into a script under the machine's compile lock and evaluates it in a context
 * separate from the compiling one. KSExpressionScript is itself the script: Prepare compiles, runs
 * once in a temporary context and keeps the value. KSCompiledExpression instead holds a script, a
 * stream over its code and a lasting context, so Evaluate can run the same code repeatedly; it
 * needs both a context and a successful Compile first.
 */
#include "kavren/ks_expression_script.h"

#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_virtual_machine.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSExpressionScript, "Kavren::KSExpressionScript")

KSExpressionScript::~KSExpressionScript() { KSObject::ReleaseWithoutContext(m_pValue); }

void KSExpressionScript::Discard() {
  // The value may be a function of this text holding the script: it goes
  // first, or the two would keep each other.
  KSObject* value = m_pValue;
  // Cleared before the release so that the destructor, which also releases m_pValue, finds nothing
  // left to release.
  m_pValue = nullptr;
  KSObject::ReleaseWithoutContext(value);
  Release();
}

int32_t KSExpressionScript::Prepare(KSVirtualMachine* machine, const char16_t* text,
                                    MSystem::SParserErrorInterface* errors) {
  if (!machine) return 1;
  {
    KSContext* compiling = machine->LockCompileContext();
    KSSourceParser parser(text ? text : u"");
    CompileParser(compiling, parser, errors);
    machine->UnlockCompileContext();
  }
  KSContext context(machine, nullptr);
  context.PushFrame(nullptr, KSObject::AddRef(machine), 0, true, nullptr);
  KSCodeStream stream(this, 0, -1);
  KSObject* value = context.Execute(stream, 0);
  context.PopFrame();
  // The new value is stored before the old one is released, so GetValue does not give out a
  // released object. The swap happens even when the evaluation raised an exception.
  KSObject* old = m_pValue;
  m_pValue = value;
  context.ReleaseObject(old);
  if (!context.HasException()) return 0;
  context.ReportException(errors);
  return 1;
}

KSCompiledExpression::~KSCompiledExpression() {
  DropScript();
  if (m_bContextHeld) delete m_pContext;
  m_pContext = nullptr;
}

void KSCompiledExpression::DropScript() {
  KSScript* script = m_pScript;
  m_pScript = nullptr;
  m_bScriptHeld = false;
  m_stream = KSCodeStream();
  // Functions defined by the text hold the script themselves.
  if (script) script->Release();
}

void KSCompiledExpression::PrepareContext(KSVirtualMachine* machine) {
  if (m_pContext || !machine) return;
  m_pContext = new KSContext(machine, nullptr);
  m_bContextHeld = m_pContext != nullptr;
}

int32_t KSCompiledExpression::Compile(KSVirtualMachine* machine, const char16_t* text) {
  DropScript();
  if (!machine) return 1;
  auto* script = new KSScript;
  if (!script) return 1;
  // Messages stop at this local tracer; the caller learns of a failure from the result alone.
  MSystem::SParserErrorTracer tracer;
  KSContext* compiling = machine->LockCompileContext();
  KSSourceParser parser(text ? text : u"");
  const int32_t result = script->CompileParser(compiling, parser, &tracer);
  machine->UnlockCompileContext();
  if (result != 0) {
    script->Release();
    return result;
  }
  m_pScript = script;
  m_bScriptHeld = true;
  m_stream.InitForGroup(script, 0, -1);
  return 0;
}

KSObject* KSCompiledExpression::Evaluate(KSObject* thisObject, MSystem::SParserErrorInterface* errors) {
  if (!m_pContext || !m_pScript) return nullptr;
  m_stream.SetPosition(0);
  KSObject* value = m_pContext->Evaluate(m_stream, thisObject);
  // Without errors the exception is left on the context, where HasException can still find it.
  if (errors && m_pContext->HasException()) m_pContext->ReportException(errors);
  return value;
}

KSObject* KSCompiledExpression::CompileAndEvaluate(KSVirtualMachine* machine, const char16_t* text,
                                                   KSObject* thisObject, MSystem::SParserErrorInterface* errors) {
  // The context outlives a failed compile and is used again by the next call. With a null machine
  // none is made, and Compile then fails, giving null.
  PrepareContext(machine);
  if (Compile(machine, text) != 0) return nullptr;
  return Evaluate(thisObject, errors);
}

bool KSCompiledExpression::HasException() const { return m_pContext && m_pContext->HasException(); }

}  // namespace Kavren
