// An initialised machine with one context for tests that run code: the
// functions a test makes live until it ends, and the engine's live blocks
// must be back where they were.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/vantor/vantor_code_builder.h"
#include "vantor/vantor_context.h"

namespace VantorTest {

// Enters function as the context's outermost call: its return address
// (all ones) ends the execution.
inline void StartOutermost(LContext& context, LFunctionObj* function) {
  LStackWord word{};
  word.bits = ~uint64_t(0);
  context.m_stack->PushWord(word);
  word.bits = 0;
  context.m_stack->PushWord(word);
  context.m_pCode = function->m_code.get();
  context.m_ip = 0;
  context.m_state = LContext::stateRunning;
}

class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_live = Object::LiveBlocks();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
    m_context = new LContext(m_vm);
  }
  void TearDown() override {
    m_functions.clear();
    delete m_context;
    LPtr<LVirtualMachine>::Release(m_vm);
    EXPECT_EQ(Object::LiveBlocks(), m_live);
  }

  // Keeps the function (and its reference) until the test ends.
  LFunctionObj* Keep(LFunctionObj* function) {
    m_functions.emplace_back(function);
    return function;
  }
  LFunctionObj* Function(CodeBuilder& code) { return Keep(MakeScriptFunction(m_vm, code.Finish())); }
  LFunctionObj* Native(LNativeEntry entry) {
    auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
    function->SetNativeEntry(std::move(entry), 0);
    return Keep(function);
  }

  void Start(LFunctionObj* function) { StartOutermost(*m_context, function); }
  int32_t RunFunction(LFunctionObj* function) {
    Start(function);
    return m_context->Run(-1);
  }

  int64_t m_live = 0;
  LVirtualMachine* m_vm = nullptr;
  LContext* m_context = nullptr;
  std::vector<LPtr<LFunctionObj>> m_functions;
};

}  // namespace VantorTest
