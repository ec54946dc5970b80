// Object monitors, synchronized blocks (obj.sync) and the script waits of
// wait/notify, on hand-built code and the monitor operations themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "tests/vantor/vantor_code_builder.h"
#include "vantor/classes/vantor_object_natives.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_monitor.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_sync_locker.h"

namespace VantorTest {
namespace vantor_monitor_test {

// Tests object monitors from two sides: direct calls such as TryLock, Unlock and Wait, and script
// functions assembled with CodeBuilder that run on a context. A monitor belongs to a context, not
// to a thread, so several tests play both contenders, m_a and m_b, from a single thread. Where a
// script call has to pause, the test starts it with Begin and advances it in slices with
// ContinueCall, changing the monitor between slices. The owner record and the waiting list of the
// object are shared state guarded by LObject::s_mutex.
constexpr uint8_t kLong = typeInt64;
// The first argument of a function entered by a call from native code,
// seen from its frame after fnc.enter: argument, return index, code, lp, fp.
constexpr int32_t kFirstArgument = -5;

class VantorMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the machine exists, so the comparison at the end of TearDown covers the
    // machine, both contexts, the object and every function a test made.
    m_live = Object::LiveBlocks();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
    m_a = new LContext(m_vm);
    m_b = new LContext(m_vm);
    m_object = m_vm->GetObjectClass()->NewInstance();
  }
  void TearDown() override {
    // Functions, object and contexts were created from the machine, so they go first and the
    // machine's own reference goes last. The block count is compared after that.
    m_functions.clear();
    LPtr<LObject>::Release(m_object);
    delete m_a;
    delete m_b;
    LPtr<LVirtualMachine>::Release(m_vm);
    EXPECT_EQ(Object::LiveBlocks(), m_live);
  }

  LFunctionObj* Function(CodeBuilder& code) {
    // The script function takes one object and returns a 64-bit integer. m_functions keeps it
    // until TearDown, so tests can pass the raw pointer around freely.
    LFunctionObj* function = MakeScriptFunction(m_vm, code.Finish(), kLong, {typeObject});
    m_functions.emplace_back(function);
    return function;
  }
  LFunctionObj* Native(LNativeEntry entry) {
    auto* function = new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>());
    function->SetNativeEntry(std::move(entry), 0);
    m_functions.emplace_back(function);
    return function;
  }
  LValue ObjectArgument(LObject* object) {
    // The added reference is the one the value gives up when it is destroyed. Without it the
    // fixture's own reference would be spent and the Release in TearDown would be one too many.
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  LContext* Holder(LObject* object) {
    // Takes s_mutex itself, and std::mutex is not recursive. A test that already holds the mutex
    // must therefore read m_monitorOwner directly instead of calling Holder, Count or Entries.
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    return object->m_monitorOwner ? object->m_monitorOwner->holder : nullptr;
  }
  int32_t Count(LObject* object) {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    // A free monitor has no owner record and reports 0, so 0 here means the same as a null Holder.
    return object->m_monitorOwner ? object->m_monitorOwner->count : 0;
  }
  // The kinds of the object's waiting list, head first.
  std::vector<LWaitingEntry*> Entries(LObject* object) {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    std::vector<LWaitingEntry*> entries;
    for (LWaitingEntry* entry = object->m_waitingList; entry; entry = entry->m_next) entries.push_back(entry);
    return entries;
  }
  // Begins a call of function(object) on context: the call state is kept
  // for Continue.
  bool Begin(LContext* context, LContext::CallState& call, LFunctionObj* function, LObject* object) {
    const LValue argument = ObjectArgument(object);
    // False means the call has not finished yet. The tests that use Begin expect that and go on
    // with ContinueCall, passing the same call state.
    return context->BeginCall(call, function, &argument, 1);
  }

  int64_t m_live = 0;
  LVirtualMachine* m_vm = nullptr;
  LContext* m_a = nullptr;
  LContext* m_b = nullptr;
  LObject* m_object = nullptr;
  std::vector<LPtr<LFunctionObj>> m_functions;
};

// fnc.enter 0; sync(arg) { call inside }; fnc.leave; return.
void EmitBlock(CodeBuilder& b, LFunctionObj* inside) {
  b.FncEnter(0);
  // The instruction leaves two words on the stack for the block. They stay there during the inner
  // call, and the PopFree(2) that removes them is what ends the block and frees the monitor.
  b.ObjSync(kFirstArgument);
  b.Call(inside);
  b.PopFree(2);
  b.FncLeave();
  b.Return();
}

TEST_F(VantorMonitor, ReentryCountsAndUnlockFreesOnlyAtZero) {
  // The object's m_monitorOwner points at this local record while the monitor is held, so the
  // record has to outlive the last Unlock.
  LMonitorOwner owner;
  for (int32_t i = 0; i < 3; i++) EXPECT_TRUE(m_object->TryLock(owner, m_a));
  EXPECT_EQ(Count(m_object), 3);
  EXPECT_FALSE(m_object->Unlock(m_b));  // not the holder: nothing changes
  // Three locks need three unlocks: the count goes 3, 2, 1 with false returned twice, and the
  // third call brings it to 0 and returns true.
  EXPECT_FALSE(m_object->Unlock(m_a));
  EXPECT_FALSE(m_object->Unlock(m_a));
  EXPECT_EQ(Holder(m_object), m_a);
  EXPECT_TRUE(m_object->Unlock(m_a));
  EXPECT_EQ(Holder(m_object), nullptr);
}

TEST_F(VantorMonitor, FailedTryLockLinksThePendingEntryAndLockTakesItWhenFree) {
  LMonitorOwner ownerA, ownerB;
  ASSERT_TRUE(m_object->TryLock(ownerA, m_a));
  // The failed attempt is not forgotten: it leaves an entry in m_b's m_pWaitNode and links that
  // same entry into the object's waiting list.
  EXPECT_FALSE(m_object->TryLock(ownerB, m_b));
  ASSERT_NE(m_b->m_pWaitNode, nullptr);
  EXPECT_EQ(Entries(m_object), std::vector<LWaitingEntry*>{static_cast<LWaitingEntry*>(m_b->m_pWaitNode.get())});
  EXPECT_FALSE(m_object->Lock(ownerB, m_b, 0));  // held, no wait
  // A wake that only signals the condition (no flag) does not let Lock
  // take the monitor early: it waits its time and reports it held.
  EXPECT_FALSE(m_object->Lock(ownerB, m_b, 1));
  ASSERT_TRUE(m_object->Unlock(m_a));
  // The monitor is already free at this point, so the 1000 is just an upper limit. Taking the
  // monitor also unlinks the pending entry and clears m_pWaitNode, which the next checks confirm.
  EXPECT_TRUE(m_object->Lock(ownerB, m_b, 1000));
  EXPECT_EQ(Holder(m_object), m_b);
  EXPECT_EQ(m_b->m_pWaitNode, nullptr);
  EXPECT_TRUE(Entries(m_object).empty());
  EXPECT_TRUE(m_object->Unlock(m_b));
}

TEST_F(VantorMonitor, ListRemovalKeepsOrderAndWakesPickTheirKind) {
  // The constructor argument is the entry's kind. Three entries of kind 1 and one of kind 0 show
  // that a wake for kind 1 passes over the other kind.
  LWaitingEntry first(1), middle(1), last(1), locker(0);
  {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    m_object->WakeOne(1);  // no waiter: nothing happens
    // LinkEntry puts new entries at the head, so this order gives locker, last, middle, first.
    // Taking out middle must leave the other three in that order.
    for (LWaitingEntry* entry : {&first, &middle, &last, &locker}) m_object->LinkEntry(entry);
    m_object->RemoveEntry(&middle);
  }
  EXPECT_TRUE(middle.m_signalled);
  EXPECT_EQ(middle.m_object, nullptr);
  EXPECT_EQ(Entries(m_object), (std::vector<LWaitingEntry*>{&locker, &last, &first}));
  {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    // The search runs from the head and skips locker, whose kind is 0, so it finds last and not
    // first. Waking an entry also takes it off the list.
    m_object->WakeOne(1);  // the kind-1 entry linked last
  }
  EXPECT_TRUE(last.m_signalled);
  EXPECT_FALSE(first.m_signalled);
  EXPECT_EQ(Entries(m_object), (std::vector<LWaitingEntry*>{&locker, &first}));
  {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    // An entry that was removed can be linked again. WakeAll(1) then takes both middle and first,
    // while locker stays linked and unsignalled.
    m_object->LinkEntry(&middle);
    m_object->WakeAll(1);
  }
  EXPECT_TRUE(first.m_signalled && middle.m_signalled);
  EXPECT_FALSE(locker.m_signalled);
  EXPECT_EQ(Entries(m_object), std::vector<LWaitingEntry*>{&locker});
  // The entries are locals, so locker must leave the object's list before the function returns, or
  // the list would point at dead stack memory. The lock is taken after the last Entries call
  // because Entries locks the same mutex.
  std::lock_guard<std::mutex> lock(LObject::s_mutex);
  m_object->RemoveEntry(&locker);
}

// ---- synchronized blocks ----

TEST_F(VantorMonitor, BlockOnAFreeMonitorHoldsItInsideAndFreesItAfter) {
  LContext* seenHolder = nullptr;
  int32_t seenCount = 0;
  // Starts below zero so that the later check for 0 or more fails if the native never ran.
  int32_t seenChain = -2;
  LFunctionObj* inside = Native([&](LContext& context) {
    seenHolder = Holder(m_object);
    seenCount = Count(m_object);
    seenChain = context.m_stack->m_chain;
  });
  CodeBuilder b;
  EmitBlock(b, inside);
  const LValue argument = ObjectArgument(m_object);
  LContext::CallResult result = m_a->SyncCallFunction(Function(b), &argument, 1);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(seenHolder, m_a);
  EXPECT_EQ(seenCount, 1);
  EXPECT_GE(seenChain, 0);
  EXPECT_EQ(Holder(m_object), nullptr);
  EXPECT_EQ(m_a->m_pWaitNode, nullptr);
  EXPECT_EQ(m_object->m_refCount.load(), 2);  // the locker let it go; the argument still holds it
}

TEST_F(VantorMonitor, NullLocksNothingAndPushesTwoZeroWords) {
  // All bits are set beforehand, so finding zeros proves that the native ran and that the block
  // pushed zero words. The two chain values start out different for the same reason: -2 and -3
  // cannot compare equal by accident.
  uint64_t top = ~uint64_t(0), below = ~uint64_t(0);
  int32_t chain = -2, chainBefore = -3;
  LFunctionObj* before = Native([&](LContext& context) { chainBefore = context.m_stack->m_chain; });
  LFunctionObj* inside = Native([&](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    top = stack.m_words[stack.m_sp - 1].bits;
    below = stack.m_words[stack.m_sp - 2].bits;
    chain = stack.m_chain;
  });
  CodeBuilder b;
  b.FncEnter(0);
  b.Call(before);
  b.ObjSync(kFirstArgument);
  b.Call(inside);
  // The two words are popped for null as well, so the code of a block has the same shape whether
  // or not there was an object to lock.
  b.PopFree(2);
  b.FncLeave();
  b.Return();
  const LValue argument;  // null
  LContext::CallResult result = m_a->SyncCallFunction(Function(b), &argument, 1);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(top, 0u);
  EXPECT_EQ(below, 0u);
  EXPECT_EQ(chain, chainBefore);
}

TEST_F(VantorMonitor, BlockOnAHeldMonitorWaitsUntilTheHolderLeaves) {
  LMonitorOwner owner;
  ASSERT_TRUE(m_object->TryLock(owner, m_b));
  LContext* seenHolder = nullptr;
  LFunctionObj* inside = Native([&](LContext&) { seenHolder = Holder(m_object); });
  CodeBuilder b;
  EmitBlock(b, inside);
  LContext::CallState call;
  ASSERT_FALSE(Begin(m_a, call, Function(b), m_object));
  // The limit 0 lets the function run as far as obj.sync. The monitor is held by m_b, so the call
  // stops there in stateWaiting instead of blocking the test's thread.
  EXPECT_FALSE(m_a->ContinueCall(call, 0));
  EXPECT_EQ(m_a->GetState(), LContext::stateWaiting);
  EXPECT_FALSE(m_a->ContinueCall(call, 1));  // still held after a slice
  EXPECT_EQ(seenHolder, nullptr);
  // The call has been continued twice by now and there is still one entry: a repeated attempt
  // reuses the pending entry and does not link another.
  EXPECT_EQ(Entries(m_object).size(), 1u);
  ASSERT_TRUE(m_object->Unlock(m_b));
  // The call resumes at the lock, takes the monitor, runs the block and finishes in this one
  // slice, so the state left afterwards is that of a completed call.
  EXPECT_TRUE(m_a->ContinueCall(call, 1000));
  EXPECT_EQ(seenHolder, m_a);
  EXPECT_FALSE(call.exception);
  EXPECT_EQ(Holder(m_object), nullptr);
  EXPECT_TRUE(Entries(m_object).empty());
  EXPECT_EQ(m_a->m_pWaitNode, nullptr);
}

TEST_F(VantorMonitor, AbortedWaiterLeavesNoEntryBehind) {
  LMonitorOwner owner;
  ASSERT_TRUE(m_object->TryLock(owner, m_b));
  CodeBuilder b;
  EmitBlock(b, Native([](LContext&) {}));
  LContext::CallState call;
  ASSERT_FALSE(Begin(m_a, call, Function(b), m_object));
  EXPECT_FALSE(m_a->ContinueCall(call, 0));
  // The interrupt is posted while the call waits. The next slice ends the call, and it must also
  // unlink the entry of m_a, because m_b still holds the monitor and would otherwise find a waiter
  // that no longer exists.
  m_a->PostInterrupt(LContext::interruptAbort, nullptr);
  EXPECT_TRUE(m_a->ContinueCall(call, 0));
  EXPECT_TRUE(Entries(m_object).empty());
  EXPECT_EQ(m_a->m_pWaitNode, nullptr);
  EXPECT_EQ(Holder(m_object), m_b);
  EXPECT_TRUE(m_object->Unlock(m_b));
}

TEST_F(VantorMonitor, ExceptionInsideTheBlockFreesTheMonitorBeforeTheCatch) {
  LObject* thrown = new LExceptionObj(m_vm->GetExceptionClass(), u"boom");
  LPtr<LObject> keep(thrown);
  // Starts as m_a, so the null expected later can come only from the native called in the handler.
  LContext* heldInCatch = m_a;
  LFunctionObj* inCatch = Native([&](LContext&) { heldInCatch = Holder(m_object); });
  CodeBuilder b;
  auto handler = b.NewLabel();
  b.FncEnter(0);
  b.PushLabel(handler);
  b.PushInt(-1);
  b.TryEnter();
  // The block is opened inside the try range and has no PopFree(2) of its own. The throw leaves it
  // with its two words still on the stack, so unwinding to the handler has to free the monitor.
  b.ObjSync(kFirstArgument);
  b.PushObj(thrown);
  b.Throw();
  b.Bind(handler);
  b.TryLeave();
  // With the exception cleared the function returns normally, which is why the result is expected
  // to carry none.
  b.ClearExcept();
  b.Call(inCatch);
  b.FncLeave();
  b.Return();
  const LValue argument = ObjectArgument(m_object);
  LContext::CallResult result = m_a->SyncCallFunction(Function(b), &argument, 1);
  LString text;
  if (result.exception) result.exception->AsString(text);
  EXPECT_FALSE(result.exception) << std::string(text.begin(), text.end());
  EXPECT_EQ(heldInCatch, nullptr);
  EXPECT_EQ(Holder(m_object), nullptr);
  m_a->ClearException();
}

TEST_F(VantorMonitor, NestedBlocksReenterAndFreeAfterBoth) {
  std::vector<int32_t> counts;
  LFunctionObj* probe = Native([&](LContext&) { counts.push_back(Count(m_object)); });
  CodeBuilder b;
  b.FncEnter(0);
  b.ObjSync(kFirstArgument);
  b.Call(probe);
  b.ObjSync(kFirstArgument);
  b.Call(probe);
  // Ends the inner block only. The probes see 1 in the outer block, 2 in the inner one, 1 after
  // this pop and 0 after the second pop.
  b.PopFree(2);
  b.Call(probe);
  b.PopFree(2);
  b.Call(probe);
  b.FncLeave();
  b.Return();
  const LValue argument = ObjectArgument(m_object);
  LContext::CallResult result = m_a->SyncCallFunction(Function(b), &argument, 1);
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 1, 0}));
}

// Two contexts on two threads add 1 to a plain counter 100,000 times each,
// every step in its own synchronized block; the read and the write are
// apart, so any overlap would lose steps.
TEST_F(VantorMonitor, TwoThreadsIncrementingInBlocksCountExactly) {
  constexpr int64_t kSteps = 100000;
  int64_t counter = 0;
  LFunctionObj* increment = Native([&](LContext&) {
    // The volatile local keeps the read a separate step from the write below it, so two
    // overlapping calls could both store the same number.
    volatile int64_t seen = counter;
    counter = seen + 1;
  });
  CodeBuilder b;
  auto loop = b.NewLabel(), done = b.NewLabel();
  b.FncEnter(1);
  // Slot 0 is the loop counter. It lives in the frame of the running call, so the two contexts
  // share the function and the object but not their progress. The local does not move the
  // argument, which lies below the frame pointer.
  b.StoreSlotImm(0, kLong, 0);
  b.Bind(loop);
  b.PushSlot(0, kLong);
  b.PushInt(kSteps);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpZ(0, done, 1);
  b.ObjSync(kFirstArgument);
  b.Call(increment);
  // The block ends before the loop counter advances, so the monitor is freed and taken anew on
  // every pass and the two threads keep competing for it.
  b.PopFree(2);
  b.PushSlot(0, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(0, kLong, 0, 1);
  b.Jump(loop);
  b.Bind(done);
  b.FncLeave();
  b.Return();
  LFunctionObj* function = Function(b);
  auto run = [&](LContext* context) {
    const LValue argument = ObjectArgument(m_object);
    LContext::CallResult result = context->SyncCallFunction(function, &argument, 1);
    EXPECT_FALSE(result.exception);
  };
  std::thread other(run, m_b);
  run(m_a);
  // The join comes before the plain counter is read. The expected total is 2 * 100000 = 200000.
  other.join();
  EXPECT_EQ(counter, 2 * kSteps);
  EXPECT_EQ(Holder(m_object), nullptr);
  EXPECT_TRUE(Entries(m_object).empty());
}

// ---- wait and notify ----

TEST_F(VantorMonitor, WaitWithoutTheMonitorRaisesAndMakesNoRecord) {
  LFunctionObj* wait = Native(NativeObjectWait);
  const LValue argument = ObjectArgument(m_object);
  LContext::CallResult result = m_a->SyncCallFunction(wait, &argument, 1);
  ASSERT_TRUE(result.exception);
  EXPECT_EQ(result.exception->m_class->m_name, u"IllegalMonitorStateException");
  LString text;
  result.exception->AsString(text);
  // The message says that the caller does not own the object's monitor.
  EXPECT_EQ(text, u"オブジェクトモニタを所有していません");
  EXPECT_TRUE(Entries(m_object).empty());
  EXPECT_EQ(m_a->GetState(), LContext::stateFinished);
  m_a->ClearException();
  // The blocking form refuses in the same way.
  LContext::SetCurrent(m_b);
  // False alone does not tell a refusal from a time-out, since Wait also returns false when its
  // time runs out.
  EXPECT_FALSE(m_object->Wait(m_b, 0));
  LContext::SetCurrent(nullptr);
  m_b->ClearException();
}

TEST_F(VantorMonitor, NullThisOfTheObjectNativesRaisesNullPointer) {
  // The explicit LNativeEntry wrappers give the list one element type. The four natives must each
  // reject a null object before they touch its monitor.
  for (LNativeEntry entry : {LNativeEntry(NativeObjectNotify), LNativeEntry(NativeObjectNotifyAll),
                             LNativeEntry(NativeObjectWait), LNativeEntry(NativeObjectWaitTimeout)}) {
    const LValue argument;
    LContext::CallResult result = m_a->SyncCallFunction(Native(entry), &argument, 1);
    ASSERT_TRUE(result.exception);
    EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
    m_a->ClearException();
  }
}

TEST_F(VantorMonitor, WaitZeroTakesTheMonitorBackWithTheSameRecordOnceFree) {
  LMonitorOwner owner;
  for (int32_t i = 0; i < 2; i++) ASSERT_TRUE(m_object->TryLock(owner, m_a));
  // Make starts the wait: it gives up the monitor completely although it was locked twice, and the
  // record remembers the owner so that the count of 2 can be restored later.
  auto record = LAwaitingNotification::Make(m_object, m_a, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Holder(m_object), nullptr);
  // Another holder in between: the poll ends the first phase (time-out
  // spent) but cannot take the monitor.
  LMonitorOwner other;
  ASSERT_TRUE(m_object->TryLock(other, m_b));
  EXPECT_FALSE(record->Poll(10));
  EXPECT_FALSE(record->m_waitingForNotification);
  EXPECT_FALSE(record->m_notified);
  ASSERT_TRUE(m_object->Unlock(m_b));
  EXPECT_TRUE(record->Poll(10));
  std::lock_guard<std::mutex> lock(LObject::s_mutex);
  EXPECT_EQ(m_object->m_monitorOwner, &owner);
  EXPECT_EQ(owner.holder, m_a);
  EXPECT_EQ(owner.count, 2);
  EXPECT_EQ(m_object->m_waitingList, nullptr);
  // Clears the owner directly instead of unlocking twice, because s_mutex is held here. The object
  // must not keep pointing at the local record once the test returns.
  m_object->m_monitorOwner = nullptr;
}

TEST_F(VantorMonitor, NegativeTimeoutWaitsUntilAPollWithLimitZero) {
  LMonitorOwner owner;
  ASSERT_TRUE(m_object->TryLock(owner, m_a));
  auto record = LAwaitingNotification::Make(m_object, m_a, -1);
  ASSERT_NE(record, nullptr);
  // A limit of 1 ends this poll but not the wait, which stays in its first phase. The limit 0
  // below ends that phase, and as the monitor is free the same call takes it back and returns true
  // without a notification.
  EXPECT_FALSE(record->Poll(1));
  EXPECT_TRUE(record->m_waitingForNotification);
  EXPECT_TRUE(record->Poll(0));
  EXPECT_FALSE(record->m_notified);
  EXPECT_EQ(Holder(m_object), m_a);
  EXPECT_TRUE(m_object->Unlock(m_a));
}

TEST_F(VantorMonitor, NotificationBetweenPollsIsKeptAndNotifyPicksTheLastWaiter) {
  LMonitorOwner ownerA, ownerB;
  ASSERT_TRUE(m_object->TryLock(ownerA, m_a));
  auto first = LAwaitingNotification::Make(m_object, m_a, -1);
  // This succeeds because Make has just released the monitor for m_a. Both contexts end up waiting
  // on the one object, with the entry of m_b nearer the head of the list.
  ASSERT_TRUE(m_object->TryLock(ownerB, m_b));
  auto last = LAwaitingNotification::Make(m_object, m_b, -1);
  ASSERT_TRUE(first && last);
  EXPECT_FALSE(first->Poll(1));
  EXPECT_FALSE(last->Poll(1));
  // notify between two polls, from a context that does not hold the
  // monitor.
  const LValue argument = ObjectArgument(m_object);
  EXPECT_FALSE(m_a->SyncCallFunction(Native(NativeObjectNotify), &argument, 1).exception);
  // Nobody was polling when the notification came, so it has to be stored in the record and found
  // by this later poll.
  EXPECT_TRUE(last->Poll(1));
  EXPECT_TRUE(last->m_notified);
  EXPECT_EQ(Holder(m_object), m_b);
  EXPECT_FALSE(first->Poll(0) && first->m_notified);
  // first's poll with limit 0 ended its first phase; it now waits for B.
  EXPECT_TRUE(m_object->Unlock(m_b));
  EXPECT_TRUE(first->Poll(1));
  EXPECT_EQ(Holder(m_object), m_a);
  EXPECT_TRUE(m_object->Unlock(m_a));
}

TEST_F(VantorMonitor, ConditionSignalledWithoutTheFlagLeavesTheWaitWaiting) {
  LMonitorOwner owner;
  ASSERT_TRUE(m_object->TryLock(owner, m_a));
  auto record = LAwaitingNotification::Make(m_object, m_a, -1);
  ASSERT_NE(record, nullptr);
  std::atomic<bool> polled{false};
  bool result = true;
  std::thread waiter([&] {
    result = record->Poll(50);
    polled = true;
  });
  while (!polled) {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    // The mutex is taken anew on each pass, so it is released between signals. The flood of
    // signals without the flag imitates spurious wake-ups, and the poll has to go back to waiting
    // after each of them.
    record->m_notificationEntry.m_condition.notify_all();
  }
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(record->m_waitingForNotification);
  EXPECT_FALSE(record->m_notified);
}

TEST_F(VantorMonitor, BlockingWaitReportsTheNotificationAndRestoresTheOwner) {
  LMonitorOwner owner;
  for (int32_t i = 0; i < 2; i++) ASSERT_TRUE(m_object->TryLock(owner, m_a));
  // After the time-out the monitor is held by m_a again, so the second Wait on the other thread
  // starts from a valid hold.
  EXPECT_FALSE(m_object->Wait(m_a, 1));  // time-out: not notified
  EXPECT_EQ(Holder(m_object), m_a);
  bool notified = false;
  std::thread waiter([&] { notified = m_object->Wait(m_a, -1); });
  // Notify once the waiter's entry is linked (the monitor is free then).
  for (;;) {
    std::lock_guard<std::mutex> lock(LObject::s_mutex);
    // Checking the list and waking happen under one lock, so the entry cannot disappear in
    // between. The loop repeats until the waiter has linked itself.
    if (m_object->m_waitingList) {
      m_object->WakeOne(LWaitingEntry::kindNotification);
      break;
    }
  }
  waiter.join();
  EXPECT_TRUE(notified);
  std::lock_guard<std::mutex> lock(LObject::s_mutex);
  EXPECT_EQ(m_object->m_monitorOwner, &owner);
  EXPECT_EQ(owner.count, 2);
  EXPECT_EQ(m_object->m_waitingList, nullptr);
  m_object->m_monitorOwner = nullptr;
}

// A script: sync(arg) { arg.wait(); } on A; B notifies inside its own
// block; A continues holding the monitor and leaves it free.
TEST_F(VantorMonitor, ScriptWaitResumesAfterNotifyInAnotherBlock) {
  std::vector<LContext*> holders;
  LFunctionObj* probe = Native([&](LContext&) { holders.push_back(Holder(m_object)); });
  LFunctionObj* wait = Native(NativeObjectWait);
  LFunctionObj* notifyAll = Native(NativeObjectNotifyAll);
  auto emit = [&](LFunctionObj* action) {
    CodeBuilder b;
    b.FncEnter(0);
    b.ObjSync(kFirstArgument);
    // Pushes the object again as the argument of the native call. PopFree(1) drops it afterwards,
    // while PopFree(2) further down ends the block.
    b.PushArg(0);
    b.MoveAp(1);
    b.Call(action);
    b.PopFree(1);
    b.Call(probe);
    b.PopFree(2);
    b.FncLeave();
    b.Return();
    return Function(b);
  };
  LFunctionObj* waiter = emit(wait);
  LFunctionObj* notifier = emit(notifyAll);
  LContext::CallState call;
  ASSERT_FALSE(Begin(m_a, call, waiter, m_object));
  EXPECT_FALSE(m_a->ContinueCall(call, 1));
  EXPECT_EQ(m_a->GetState(), LContext::stateWaiting);
  EXPECT_EQ(Holder(m_object), nullptr);
  const LValue argument = ObjectArgument(m_object);
  LContext::CallResult notified = m_b->SyncCallFunction(notifier, &argument, 1);
  EXPECT_FALSE(notified.exception);
  EXPECT_TRUE(m_a->ContinueCall(call, 1000));
  EXPECT_FALSE(call.exception);
  // A stops inside wait before its probe, so B is recorded first from its own block. A can retake
  // the monitor once B has left, and its probe then records m_a.
  EXPECT_EQ(holders, (std::vector<LContext*>{m_b, m_a}));
  EXPECT_EQ(Holder(m_object), nullptr);
  EXPECT_TRUE(Entries(m_object).empty());
}

}  // namespace
}  // namespace VantorTest
