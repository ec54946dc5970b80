// A context stopped inside a test native, in a frame whose locals a
// hand-made scope table describes: the evaluator and the value display read
// them as a debugging client would inside OnBreak.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"

namespace VantorTest {

class StoppedContextFixture : public MachineFixture {
 protected:
  static constexpr int32_t kFrameWords = 16;

  // A structure class {int f0; int f1} registered as "Pair".
  LStructureClass* PairClass() {
    if (m_pair) return m_pair;
    m_pair = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"Pair");
    m_vm->m_globalNamespace->AddClassAs(u"Pair", m_pair);
    LPtr<LClass>::Release(m_pair);
    EXPECT_TRUE(m_pair->AddSuperClass(m_vm->GetStructureClass()));
    m_pair->m_prototypeArrangement.AddMember(u"f0", LType(typeInt32));
    m_pair->m_prototypeArrangement.AddMember(u"f1", LType(typeInt32));
    m_pair->UpdateInstanceDataSize();
    m_pair->CompleteClass();
    return m_pair;
  }
  LClass* IntPointerClass() { return m_vm->GetPointerClassOf(LType(typeInt32)); }

  // Runs body inside a native called from a function whose frame has
  // kFrameWords zero words and whose whole code is covered by scope.
  void RunStopped(const std::shared_ptr<LLocalVarArray>& scope, const std::function<void(LContext&)>& body) {
    LFunctionObj* native = Native([&](LContext& context) { body(context); });
    CodeBuilder b;
    b.FncEnter(kFrameWords);
    b.Nop();
    b.Call(native);
    b.FncLeave();
    b.Return();
    std::shared_ptr<LCodeBuffer> code = b.Finish();
    if (scope) code->AddLocalScope(scope, 0, int32_t(code->m_code.size()));
    LFunctionObj* function = Keep(MakeScriptFunction(m_vm, code));
    LStackWord word{};
    word.bits = ~uint64_t(0);
    m_context->m_stack->PushWord(word);
    word.bits = 0;
    m_context->m_stack->PushWord(word);
    m_context->m_pCode = function->m_code.get();
    m_context->m_ip = 0;
    m_context->m_state = LContext::stateRunning;
    m_context->Run(-1);
    m_context->ClearException();
  }
  static LStackWord& Slot(LContext& context, int32_t offset) {
    return context.m_stack->m_words[context.m_stack->m_fp + offset];
  }

  LStructureClass* m_pair = nullptr;
};

}  // namespace VantorTest
