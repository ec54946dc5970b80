// Idle sync calls at their edges: a native recursion through script
// (native, script, native ...) on host threads of several stack sizes,
// each native's frame large, nested by the call-begin-and-continue pair
// inside one outer sync call and by nested sync calls: the nesting check
// refuses a call before the host stack runs out, and every level comes
// back. An interrupt posted as the callee's first instruction run begins
// (the break flag cleared, as a post landing just before the run does):
// a posted abort, throw, stop flag or time limit still ends an endless
// callee, as on the general path. The heaps' counts come back where they
// were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/thread.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_call_counts.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"

namespace VantorTest {
namespace vantor_idle_call_edge_attack_test {

// Host stack each native level takes on top of the run's own frames.
constexpr size_t kNativeFrameBytes = 48 * 1024;

struct Recursion {
  LVirtualMachine* machine = nullptr;
  LFunctionObj* again = nullptr;
  bool bySyncCall = false;
  int32_t depth = 0;
  int32_t deepest = 0;
  int32_t refused = 0;
  bool outerRaised = true;
  int64_t idleTaken = 0;
};

Recursion* g_recursion = nullptr;

// The native of each level: a large frame of its own, then a call of the
// script function that calls it again. A refused call ends the recursion.
void Down(LContext& context) {
  Recursion& r = *g_recursion;
  volatile char frame[kNativeFrameBytes];
  frame[0] = 1;
  frame[kNativeFrameBytes - 1] = 1;
  r.depth++;
  if (r.depth > r.deepest) r.deepest = r.depth;
  bool raised = false;
  if (r.bySyncCall) {
    raised = bool(context.SyncCallFunction(r.again).exception);
  } else {
    LContext::CallState call;
    bool done = context.BeginCall(call, r.again, nullptr, 0);
    while (!done) done = context.ContinueCall(call, 10);
    raised = bool(call.exception);
  }
  if (raised) r.refused++;
  r.depth--;
  frame[1] = frame[0];
}

uint32_t RunRecursion(void* argument) {
  Recursion& r = *static_cast<Recursion*>(argument);
  LContext context(r.machine);
  context.SetCurrent();
  const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
  r.outerRaised = bool(context.SyncCallFunction(r.again).exception);
  r.idleTaken = int64_t(Vantor::IdleSyncCallsOnThisThread() - before);
  LContext::SetCurrent(nullptr);
  return 0;
}

class VantorIdleCallEdgeAttack : public MachineFixture {};

TEST_F(VantorIdleCallEdgeAttack, ANativeRecursionThroughScriptIsRefusedBeforeTheHostStackEnds) {
  LFunctionObj* down = Native(Down);
  CodeBuilder b;
  b.Call(down);
  b.Return();
  LFunctionObj* again = Function(b);
  struct Case {
    const char* name;
    size_t stackBytes;
    bool bySyncCall;
  };
  const Case cases[] = {
      {"begin and continue, 2 MiB", 2u << 20, false},
      {"begin and continue, 8 MiB", 8u << 20, false},
      {"begin and continue, 1.5 MiB", 3u << 19, false},
      {"sync calls, 2 MiB", 2u << 20, true},
      {"sync calls, 8 MiB", 8u << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recursion r;
    r.machine = m_vm;
    r.again = again;
    r.bySyncCall = c.bySyncCall;
    g_recursion = &r;
    uint32_t id = 0;
    const platform::Handle thread = platform::CreateThread(RunRecursion, &r, c.stackBytes, &id);
    ASSERT_NE(thread, platform::kNoHandle);
    EXPECT_EQ(platform::WaitForOne(thread, platform::kInfinite), platform::WAIT_SIGNALLED);
    platform::CloseHandle(thread);
    g_recursion = nullptr;
    // The outermost call took the idle path and came back whole; the
    // deepest level was refused, and only it.
    EXPECT_EQ(r.idleTaken, 1);
    EXPECT_FALSE(r.outerRaised);
    EXPECT_GT(r.deepest, 1);
    EXPECT_EQ(r.refused, 1);
    EXPECT_EQ(r.depth, 0);
    // Refused by the stack's margin, before the nesting count's bound.
    EXPECT_LT(r.deepest, 256);
  }
}

// What a call hands back and what its context holds after it.
struct Outcome {
  int32_t sp, tp, chain, ip, state, interrupt, depth;
  const void* code;
  bool codeHeld;
  int32_t rvalType;
  uint64_t rvalSlot;
  const void* rvalObject;
  const void* except;
  int32_t valueType;
  const void* valueObject;
  const void* exception;
  bool operator==(const Outcome&) const = default;
};

Outcome OutcomeOf(LContext& context, const LValue& value, const LPtr<LObject>& exception) {
  const LStackBuffer& s = *context.m_stack;
  return Outcome{s.m_sp,
                 s.m_tp,
                 s.m_chain,
                 context.m_ip,
                 context.GetState(),
                 context.m_interrupt.load(),
                 context.m_callDepth,
                 context.m_pCode,
                 bool(context.m_codeHold),
                 context.rval.m_type.m_code,
                 context.rval.m_slot,
                 context.rval.m_object.Ptr(),
                 context.except,
                 value.m_type.m_code,
                 value.m_object.Ptr(),
                 exception.Ptr()};
}

class VantorIdleCallHandOver : public MachineFixture {
 protected:
  void MakeIdle(const LValue& returned) {
    m_context->ClearException();
    m_context->rval = returned;
    m_context->m_state = LContext::stateFinished;
    m_context->m_interrupt = LContext::interruptNone;
    m_context->m_bBreak = false;
  }
  LFunctionObj* Calling(LFunctionObj* native) {
    CodeBuilder b;
    b.Call(native);
    b.Return();
    return Function(b);
  }
};

// Results whose references the callee shares out or drops, each ten
// thousand times on the idle path and once on the general one from the
// same registers: the same outcome, the objects' counts and the heap's
// live blocks back where they were.
TEST_F(VantorIdleCallHandOver, SharedAndDroppedResultsAreCountedAsOnTheGeneralPath) {
  LPtr<LObject> held(m_context->NewString(u"the caller's"));
  LPtr<LObject> global;
  struct Case {
    const char* name;
    std::function<void(LContext&)> body;
    bool thrownIsResult;
  };
  const Case cases[] = {
      {"the result thrown too",
       [](LContext& context) {
         LObject* made = context.NewString(u"both");
         context.rval = LValue(LType(typeObject), made);
         LPtr<LObject>::AddRef(made);
         context.ThrowObject(made);
       },
       true},
      {"the result kept in a global the callee then clears",
       [&global](LContext& context) {
         global = LPtr<LObject>(context.NewString(u"kept"));
         context.rval = LValue(LType(typeObject), global);
         global.Reset();
       },
       false},
      {"the caller's value dropped, then returned",
       [&held](LContext& context) {
         context.rval = LValue();
         context.rval = LValue(LType(typeObject), held);
       },
       false},
      {"one object returned twice over",
       [](LContext& context) {
         LObject* made = context.NewString(u"twice");
         context.rval = LValue(LType(typeObject), made);
         context.rval = LValue(LType(typeObject), context.rval.m_object);
       },
       false},
      {"the caller's value thrown",
       [](LContext& context) {
         LObject* object = context.rval.m_object.Ptr();
         LPtr<LObject>::AddRef(object);
         context.ThrowObject(object);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LFunctionObj* callee = Calling(Native(c.body));
    for (const bool callerHoldsObject : {false, true}) {
      const LValue caller = callerHoldsObject ? LValue(LType(typeObject), held) : LValue(typeInt64, 77);
      MakeIdle(caller);
      LContext::CallState call;
      bool done = m_context->BeginCall(call, callee, nullptr, 0);
      while (!done) done = m_context->ContinueCall(call, 10);
      Outcome general = OutcomeOf(*m_context, call.result, call.exception);
      const bool generalHeld = call.result.m_object.Ptr() == held.Ptr() || call.exception.Ptr() == held.Ptr();
      call = LContext::CallState();
      m_context->ClearException();
      const int32_t heldCount = held->m_refCount.load();
      int64_t liveAfterFirst = 0;
      for (int round = 0; round < 10000; ++round) {
        MakeIdle(caller);
        const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
        LContext::CallResult result = m_context->SyncCallFunction(callee);
        ASSERT_EQ(Vantor::IdleSyncCallsOnThisThread() - before, 1u);
        Outcome idle = OutcomeOf(*m_context, result.value, result.exception);
        // Objects made by each call differ: for them the value's kind and
        // whether there is an exception are compared.
        const bool idleHeld = result.value.m_object.Ptr() == held.Ptr() || result.exception.Ptr() == held.Ptr();
        if (!generalHeld) {
          idle.valueObject = general.valueObject = nullptr;
          idle.exception = bool(idle.exception) ? &held : nullptr;
          general.exception = bool(general.exception) ? &held : nullptr;
        }
        ASSERT_TRUE(idle == general) << "round " << round;
        ASSERT_EQ(idleHeld, generalHeld);
        if (c.thrownIsResult) {
          ASSERT_TRUE(result.exception);
          ASSERT_EQ(result.value.m_object.Ptr(), result.exception.Ptr());
        }
        result = LContext::CallResult();
        m_context->ClearException();
        ASSERT_EQ(held->m_refCount.load(), heldCount);
        if (round == 0) liveAfterFirst = Object::LiveBlocks();
      }
      EXPECT_EQ(Object::LiveBlocks(), liveAfterFirst);
    }
  }
  m_context->rval = LValue();
}

// An interrupt posted just as the callee's first instruction run begins
// (its break flag cleared, as the run's entry clears it) into an endless
// callee: the call still ends, within that run's instructions for an
// abort or a throw, as on the general path; a stop flag or a time limit
// set then ends it too. The next call on the context is whole.
TEST_F(VantorIdleCallHandOver, AnInterruptPostedAsTheFirstRunBeginsStillEndsAnEndlessCallee) {
  enum Way { byAbort, byThrow, byStopFlag, byTimeLimit };
  std::atomic<bool> stop{false};
  int64_t turns = 0;
  Way way = byAbort;
  LObject* posted = new LExceptionObj(m_vm->GetExceptionClass(), u"posted");
  LFunctionObj* first = Native([&](LContext& context) {
    if (way == byAbort) context.PostInterrupt(LContext::interruptAbort, nullptr);
    if (way == byThrow) context.PostInterrupt(LContext::interruptThrow, posted);
    if (way == byStopFlag) stop.store(true);
    context.m_bBreak = false;
  });
  LFunctionObj* turn = Native([&turns](LContext&) { turns++; });
  CodeBuilder b;
  auto loop = b.NewLabel();
  b.Call(first);
  b.Bind(loop);
  b.Call(turn);
  b.Jump(loop);
  LFunctionObj* endless = Function(b);
  LFunctionObj* seven = Calling(Native([](LContext& context) { context.rval = LValue(typeInt64, 7); }));
  struct Case {
    const char* name;
    Way way;
  };
  const Case cases[] = {{"abort", byAbort}, {"throw", byThrow}, {"stop flag", byStopFlag}, {"time limit", byTimeLimit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    way = c.way;
    Outcome general{};
    if (c.way == byAbort || c.way == byThrow) {
      MakeIdle(LValue(typeInt64, 77));
      turns = 0;
      LContext::CallState call;
      bool done = m_context->BeginCall(call, endless, nullptr, 0);
      while (!done) done = m_context->ContinueCall(call, 10);
      general = OutcomeOf(*m_context, call.result, call.exception);
      EXPECT_LE(turns, int64_t(LContext::kInstructionsPerRun));
    }
    for (int round = 0; round < 3; ++round) {
      MakeIdle(LValue(typeInt64, 77));
      turns = 0;
      stop = false;
      const uint64_t before = Vantor::IdleSyncCallsOnThisThread();
      const int64_t limit = c.way == byTimeLimit ? 0 : 60000;
      const LContext::CallResult result = m_context->SyncCallFunction(endless, nullptr, 0, limit, &stop);
      EXPECT_EQ(Vantor::IdleSyncCallsOnThisThread() - before, 1u);
      const Outcome idle = OutcomeOf(*m_context, result.value, result.exception);
      if (c.way == byAbort || c.way == byThrow) {
        EXPECT_TRUE(idle == general);
        EXPECT_LE(turns, int64_t(LContext::kInstructionsPerRun));
        EXPECT_EQ(result.exception.Ptr(), c.way == byThrow ? posted : nullptr);
      } else {
        EXPECT_EQ(result.stopped, c.way == byStopFlag);
        EXPECT_EQ(result.timedOut, c.way == byTimeLimit);
      }
      EXPECT_EQ(m_context->m_callDepth, 0);
      EXPECT_EQ(m_context->rval.m_slot, 77u);
      // Whatever abort the call left pending, the next two calls are whole.
      EXPECT_EQ(m_context->SyncCallFunction(seven).value.m_slot, 7u);
      EXPECT_EQ(m_context->SyncCallFunction(seven).value.m_slot, 7u);
      EXPECT_EQ(m_context->m_interrupt.load(), int32_t(LContext::interruptNone));
    }
  }
  m_context->ClearException();
  m_context->rval = LValue();
  LPtr<LObject>::Release(posted);
}

}  // namespace vantor_idle_call_edge_attack_test
}  // namespace VantorTest
