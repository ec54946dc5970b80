// A posted throw or abort (also a sync call's time limit and stop flag)
// landing between an instruction that pushes a new, cloned or counted
// object and the one that takes it (chains it or throws it): the object is
// let go of all the same, and a posted throw is raised once. The run's
// instruction bound puts the end of a slice exactly after the push; a
// native run early in the slice posts the interrupt and clears the break
// flag, as a post from another thread does when it lands just as the
// slice begins, so the interrupt is seen where the slice ends.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <string>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"

namespace VantorTest {
namespace vantor_posted_interrupt_leak_test {

enum class Kind { postedThrow, postedAbort, stopFlag, timeLimit };

// What the native posts on each of its calls, and what it gives back.
Kind g_kind = Kind::postedThrow;
int32_t g_calls = 0;
LObject* g_thrown = nullptr;
LObject* g_returned = nullptr;
std::atomic<bool> g_stop{false};

// A new reference to object, as an LPtr.
LPtr<LObject> Held(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LPtr<LObject>(object);
}

void Post(LContext& context) {
  ++g_calls;
  // Its value is what push.rval pushes.
  context.rval = LValue(LType(typeObject), Held(g_returned));
  if (g_kind == Kind::postedThrow && g_calls == 1) {
    context.PostInterrupt(LContext::interruptThrow, g_thrown);
  } else if (g_kind == Kind::postedAbort && g_calls == 1) {
    context.PostInterrupt(LContext::interruptAbort, nullptr);
  } else if (g_kind == Kind::stopFlag || g_kind == Kind::timeLimit) {
    // A break at the end of each slice hands control back to the call's
    // loop, which then reads its stop flag and clock.
    if (g_kind == Kind::stopFlag) g_stop.store(true);
    context.PostInterrupt(LContext::interruptBreak, nullptr);
  } else {
    return;
  }
  context.m_bBreak = false;
}

class VantorPostedInterruptLeak : public MachineFixture {
 protected:
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    MachineFixture::TearDown();
  }
  void UseHandlers(bool handlers) {
    m_vm->SetDebugger(handlers ? &m_quiet : nullptr);
    m_context->m_pfnStep = handlers ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
  }
  LDebugger m_quiet;
};

struct Pusher {
  const char* name;
  // The words before the push that it reads.
  int32_t prepared;
  // Emits them and the push; subject is the object the push clones,
  // counts or reads.
  void (*emit)(CodeBuilder& b, LObject* subject, LClass* cls);
  // The push is taken by a throw rather than by push.chain.
  bool thrown;
};

// The function: two slices, each ending right after the push (the run's
// bound), then the word that takes it; the native runs at the start of
// each slice. A posted throw or abort is seen at the first slice's end,
// the call's own abort (its stop flag or time limit) at the second's.
LFunctionObj* Build(LVirtualMachine* vm, const Pusher& pusher, LFunctionObj* native, LObject* subject) {
  CodeBuilder b;
  b.FncEnter(0);
  for (int32_t slice = 0; slice < 2; ++slice) {
    // The slice's first word (the entry, then the word taking the first
    // push), the native's call and the push make up the bound.
    b.Call(native);
    for (int32_t i = 0; i < int32_t(LContext::kInstructionsPerRun) - 3 - pusher.prepared; ++i) b.Nop();
    pusher.emit(b, subject, vm->GetObjectClass());
    if (pusher.thrown) {
      b.Throw();
      break;
    }
    b.PushChain();
  }
  b.FncLeave();
  b.Return();
  return MakeScriptFunction(vm, b.Finish());
}

uint64_t Bits(const void* pointer) { return uint64_t(reinterpret_cast<uintptr_t>(pointer)); }

TEST_F(VantorPostedInterruptLeak, AnObjectPushedBeforeAPostedThrowOrAbortIsLetGoOf) {
  const Pusher pushers[] = {
      {"push.obj", 0, [](CodeBuilder& b, LObject* o, LClass*) { b.PushObj(o); }, false},
      {"push.obj then throw", 0, [](CodeBuilder& b, LObject* o, LClass*) { b.PushObj(o); }, true},
      {"push.new", 0, [](CodeBuilder& b, LObject*, LClass* k) { b.PushNew(k); }, false},
      {"push.rval", 0, [](CodeBuilder& b, LObject*, LClass*) { b.PushRval(); }, false},
      {"addref", 1,
       [](CodeBuilder& b, LObject* o, LClass*) {
         b.PushImm(Bits(o));
         b.AddRef(0);
       },
       false},
      {"push.asstr", 1,
       [](CodeBuilder& b, LObject* o, LClass*) {
         b.PushImm(Bits(o));
         b.PushAsStr(0);
       },
       false},
      {"push.intobj", 1,
       [](CodeBuilder& b, LObject*, LClass*) {
         b.PushInt(5);
         b.PushIntObj(0);
       },
       false},
      {"push.dblobj", 1,
       [](CodeBuilder& b, LObject*, LClass*) {
         b.PushImm(std::bit_cast<uint64_t>(2.5));
         b.PushFloatObj(0);
       },
       false},
  };
  struct KindCase {
    Kind kind;
    const char* name;
  };
  const KindCase kinds[] = {{Kind::postedThrow, "posted throw"},
                            {Kind::postedAbort, "posted abort"},
                            {Kind::stopFlag, "stop flag"},
                            {Kind::timeLimit, "time limit"}};
  LFunctionObj* native = Native(Post);
  CodeBuilder plainCode;
  plainCode.PushInt(7);
  plainCode.MoveRval(0, typeInt64, 1);
  plainCode.Return();
  LFunctionObj* plain = Function(plainCode);
  for (const Pusher& pusher : pushers) {
    for (const KindCase& k : kinds) {
      const bool own = k.kind == Kind::stopFlag || k.kind == Kind::timeLimit;
      // A throw ends the code before the second slice.
      if (pusher.thrown && own) continue;
      for (const bool handlers : {false, true}) {
        SCOPED_TRACE(std::string(pusher.name) + ", " + k.name + (handlers ? ", debugging loop" : ""));
        UseHandlers(handlers);
        g_kind = k.kind;
        g_calls = 0;
        g_stop.store(false);
        const int64_t live = Object::LiveBlocks();
        {
          // Made for the case: a reference the run keeps shows as a live
          // block once the case let go of its own.
          LPtr<LObject> subject(new LIntegerObj(m_vm->GetIntegerClass(), 12));
          LPtr<LObject> thrown(new LStringObj(m_vm->GetStringClass(), u"posted"));
          g_thrown = thrown.Ptr();
          g_returned = subject.Ptr();
          LPtr<LFunctionObj> function(Build(m_vm, pusher, native, subject.Ptr()));
          LContext::CallResult result = m_context->SyncCallFunction(function.Ptr(), nullptr, 0,
                                                                    k.kind == Kind::timeLimit ? 0 : -1,
                                                                    k.kind == Kind::stopFlag ? &g_stop : nullptr);
          EXPECT_EQ(result.timedOut, k.kind == Kind::timeLimit);
          EXPECT_EQ(result.stopped, k.kind == Kind::stopFlag);
          if (k.kind == Kind::postedThrow) {
            EXPECT_EQ(result.exception.Ptr(), thrown.Ptr());
          } else if (pusher.thrown) {
            // The abort is taken after the script's own throw: the call
            // ends aborted, with the object it threw.
            EXPECT_NE(result.exception.Ptr(), nullptr);
            EXPECT_NE(result.exception.Ptr(), thrown.Ptr());
          } else {
            EXPECT_EQ(result.exception.Ptr(), nullptr);
          }
          EXPECT_EQ(g_calls, own ? 2 : 1);
          result = LContext::CallResult();
          // Nothing is left to raise or abort in the next call.
          const LContext::CallResult next = m_context->SyncCallFunction(plain);
          EXPECT_EQ(next.exception.Ptr(), nullptr);
          EXPECT_EQ(next.value.m_slot, 7u);
          EXPECT_EQ(m_context->m_stack->m_sp, 0);
          m_context->rval = LValue();
          g_thrown = nullptr;
          g_returned = nullptr;
        }
        EXPECT_EQ(Object::LiveBlocks(), live);
      }
    }
  }
}

}  // namespace vantor_posted_interrupt_leak_test
}  // namespace VantorTest
