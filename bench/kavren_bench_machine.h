// A Kavren machine for benchmarks that call script: the system layer and the
// native classes up, one virtual machine and context, scripts compiled from
// text, and one compiled statement kept for the calls being measured.
// Included by bench programs only.
#pragma once

#include <cstdint>

#include "bench/bench_system_up.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren/natives/ks_native_classes.h"
#include "system/s_parser_error.h"

namespace bench_support {

class KavrenBenchMachine {
 public:
  explicit KavrenBenchMachine(uint32_t groups) {
    EnsureSystem();
    Kavren::InstallNativeClasses();
    m_vm = new Kavren::KSVirtualMachine;
    m_vm->Initialize(groups);
    m_ctx = new Kavren::KSContext(m_vm, nullptr);
  }
  ~KavrenBenchMachine() {
    if (m_script) m_script->Release();
    delete m_ctx;
    m_vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(m_vm);
  }
  KavrenBenchMachine(const KavrenBenchMachine&) = delete;
  KavrenBenchMachine& operator=(const KavrenBenchMachine&) = delete;

 protected:
  // Null when the text does not compile.
  Kavren::KSScript* Compile(const char16_t* text) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    if (script->CompileParser(m_ctx, parser, &tracer) != 0) {
      script->Release();
      return nullptr;
    }
    return script;
  }
  // The value the text returns (the caller's reference), any exception
  // cleared; null when it does not compile.
  Kavren::KSObject* Evaluate(const char16_t* text) {
    Kavren::KSScript* script = Compile(text);
    if (!script) return nullptr;
    Kavren::KSCodeStream stream(script, 0, -1);
    Kavren::KSObject* value = m_ctx->RunCode(stream, nullptr);
    if (m_ctx->HasException()) m_ctx->ClearException();
    script->Release();
    return value;
  }

  Kavren::KSVirtualMachine* m_vm = nullptr;
  Kavren::KSContext* m_ctx = nullptr;
  Kavren::KSScript* m_script = nullptr;  // the statement measured, released here
};

}  // namespace bench_support
