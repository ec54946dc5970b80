// KSExpressionHolder (ks_expression_holder.h).
#include "kavren/ks_expression_holder.h"

#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"

namespace Kavren {

namespace {

// Counts the errors on their way to the caller's sink: the compiling pass
// answers 0 whatever it reported.
class CountingSink : public MSystem::SParserErrorInterface {
 public:
  // target must not be null, since both handlers forward to it unchecked; Compile hands in its own
  // tracer when the caller gave no sink.
  explicit CountingSink(MSystem::SParserErrorInterface* target) : m_target(target) {}
  void OnError(MSystem::SStringParser& parser, const char16_t* message) override {
    ++m_errors;
    m_target->OnError(parser, message);
  }
  void OnWarning(MSystem::SStringParser& parser, const char16_t* message) override {
    m_target->OnWarning(parser, message);
  }
  int32_t GetErrors() const { return m_errors; }

 private:
  MSystem::SParserErrorInterface* m_target;
  int32_t m_errors = 0;
};

}  // namespace

KSExpressionHolder::~KSExpressionHolder() { Clear(); }

void KSExpressionHolder::DropScript() {
  KSScript* script = m_pScript;
  m_pScript = nullptr;
  // The stream runs over the script's code, so it is emptied before the hold on that script is
  // given back.
  m_stream = KSCodeStream();
  // Functions the text defined hold the script themselves.
  if (script) script->Release();
}

void KSExpressionHolder::Clear() {
  DropScript();
  delete m_pContext;
  m_pContext = nullptr;
}

void KSExpressionHolder::CreateContext(KSVirtualMachine* machine) {
  // The first machine wins: once a context exists, a call naming another machine changes nothing.
  if (m_pContext || !machine) return;
  m_pContext = new KSContext(machine, nullptr);
}

int32_t KSExpressionHolder::Compile(KSVirtualMachine* machine, const char16_t* text,
                                    MSystem::SParserErrorInterface* errors) {
  // Dropped ahead of the checks, so even a null machine leaves the holder empty instead of keeping
  // the old script.
  DropScript();
  if (!machine) return 1;
  auto* script = new KSScript;
  if (!script) return 1;
  MSystem::SParserErrorTracer tracer;
  CountingSink sink(errors ? errors : &tracer);
  KSContext* compiling = machine->LockCompileContext();
  KSSourceParser parser(text ? text : u"");
  int32_t result = script->CompileParser(compiling, parser, &sink);
  machine->UnlockCompileContext();
  // A result of 0 with two counted errors becomes 1 here; warnings are not counted and do not fail
  // the compile.
  if (result == 0 && sink.GetErrors() != 0) result = 1;
  if (result != 0) {
    script->Release();
    return result;
  }
  m_pScript = script;
  m_stream.InitForGroup(script, 0, -1);
  return 0;
}

KSObject* KSExpressionHolder::Run(KSObject* thisObject) {
  if (!m_pContext || !m_pScript) return nullptr;
  // Each run must start at the first code, wherever the previous run left the stream.
  m_stream.SetPosition(0);
  return m_pContext->Evaluate(m_stream, thisObject);
}

}  // namespace Kavren
