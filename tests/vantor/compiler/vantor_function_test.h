// Functions compiled from whole sources: a native put(long) declared in the
// sources writes into a trace the tests read; functions are taken from the
// global namespace and run. A class-body context compiles declarations as
// a class's body does, over test classes.
#pragma once
#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "vantor_statements_test.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_text_file.h"

namespace VantorCompilerTest {

// What the test natives were called with, in order.
inline std::vector<int64_t>& Trace() {
  static std::vector<int64_t> trace;
  return trace;
}

inline void TracePut(LContext& context) {
  LNativeArguments arguments(context);
  Trace().push_back(arguments.NextInt64());
}

class FunctionFixture : public StatementFixture {
 protected:
  void SetUp() override {
    StatementFixture::SetUp();
    Trace().clear();
    m_vm->AddNativeFunction(u"put", TracePut);
  }

  // The whole source compiled into the global namespace (its top-level code
  // run once when it has no error).
  void Source(const std::u16string& text) {
    Restart();
    LSourceFile source(LString(u"native void put(long v);\n" + text).c_str());
    LCurrentCompilerScope current(&C());
    C().CompileSource(&source);
  }
  // Declarations compiled as the body of cls.
  void ClassBody(LClass* cls, const std::u16string& text) {
    Restart();
    LSourceFile source(LString(text).c_str());
    LCurrentCompilerScope current(&C());
    LStringParser* saved = C().m_pParser;
    C().m_pParser = &source;
    std::shared_ptr<LCompiler::Context> outer = C().m_pCtx;
    std::shared_ptr<LCompiler::Context> ctx = C().BeginSourceContext(cls, CodeNest::nestClass);
    C().ParseStatementList(source, nullptr, nullptr);
    C().EndSourceContext(ctx);
    C().m_pCtx = outer;
    C().m_pParser = saved;
  }
  // The overload of a global function, or null.
  LFunctionObj* Global(const char16_t* name, size_t overload = 0) {
    LFunctionList* list = m_vm->m_globalNamespace->GetFunctionListAs(name);
    if (!list || overload >= list->m_functions.size()) return nullptr;
    return list->m_functions[overload].Ptr();
  }
  // Two functions run side by side, each once on a thread and a context of
  // its own with the same arguments: what each answered, -1 for an
  // exception.
  std::array<int64_t, 2> CallSideBySide(LFunctionObj* first, LFunctionObj* second, const LValue* arguments = nullptr,
                                        int32_t count = 0) {
    LFunctionObj* const lives[2] = {first, second};
    std::array<int64_t, 2> results{};
    std::thread threads[2];
    for (int t = 0; t < 2; t++)
      threads[t] = std::thread([&, t] {
        LContext context(m_vm);
        LContext::SetCurrent(&context);
        const LContext::CallResult run = context.SyncCallFunction(lives[t], arguments, count);
        results[t] = run.exception ? -1 : int64_t(run.value.m_slot);
        LContext::SetCurrent(nullptr);
      });
    for (std::thread& thread : threads) thread.join();
    return results;
  }
  // The overloads of a class's method in table order.
  static std::vector<LFunctionObj*> Methods(LClass* cls, const char16_t* name) {
    std::vector<LFunctionObj*> found;
    if (const std::vector<int32_t>* indices = cls->m_functionTable.FindVariation(name))
      for (int32_t index : *indices) found.push_back(cls->m_functionTable.m_functions[size_t(index)].Ptr());
    return found;
  }
  // A class of the global namespace deriving from base (Object when null).
  LClass* ScriptClass(const char16_t* name, LClass* base = nullptr) {
    auto* cls = new LClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, cls);
    LPtr<LClass>::Release(cls);
    EXPECT_TRUE(cls->AddSuperClass(base ? base : m_vm->GetObjectClass()));
    return cls;
  }
  static int32_t CountOfIn(const LFunctionObj* function, int32_t code) {
    int32_t n = 0;
    for (int32_t word : CodesOf(function)) n += word == code;
    return n;
  }
  std::u16string Text() const {
    std::u16string text;
    for (const auto& line : m_compiler->lines) text += line;
    return text;
  }
};

}  // namespace VantorCompilerTest
