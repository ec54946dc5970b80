/*
 * Exercises a script context: its frames and variable lookup, access checks, object caches,
 * control state, and waits that another thread can abort. A frame pairs a this object with a
 * scope, and lookups go from the top frame down to the nearest boundary. PushFrame takes over the
 * references it is given, so a test that needs an object after PopFrame adds one first. Failed
 * lookups and refused accesses leave a pending exception, which the tests read and clear before
 * going on.
 */
#include "kavren/ks_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "kavren/ks_core_classes.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_namespace.h"
#include "kavren/ks_number.h"
#include "kavren_test_support.h"
#include "platform/thread.h"
#include "system/s_system.h"
#include "system/s_date_time.h"
#include "system/s_synchronism.h"


namespace ks_context_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::TextSink;

using ContextFrames = MachineTest;

TEST_F(ContextFrames, AReleasedIntegerIsTheNextOneMade) {
  KSObject* first = ctx->NewInteger(1, kIntegerInt64);
  ctx->ReleaseObject(first);
  EXPECT_EQ(ctx->GetCachedCount(kKindInteger), 1);
  EXPECT_EQ(first->GetRefCount(), 1);  // the cache's reference
  // The object served as a 64-bit integer before; nothing of that width may remain, so 300 is cut
  // to 44.
  KSObject* second = ctx->NewInteger(300, kIntegerInt8);
  EXPECT_EQ(second, first);
  EXPECT_EQ(ObjectText(second), u"44");
  EXPECT_EQ(ctx->GetCachedCount(kKindInteger), 0);
  ctx->ReleaseObject(second);
}

TEST_F(ContextFrames, ACacheHoldsSixteenAndDeletesTheSeventeenth) {
  KSObject* booleans[17];
  // All seventeen must be alive at once, otherwise NewBoolean would keep handing back the same
  // cached object.
  for (auto& b : booleans) b = ctx->NewBoolean(1);
  for (auto& b : booleans) ctx->ReleaseObject(b);
  EXPECT_EQ(ctx->GetCachedCount(kKindBoolean), 16);
  // LIFO: the last one in is the first one out.
  KSObject* again = ctx->NewBoolean(0);
  // Numbers 0 to 15 fill the cache and number 16 finds it full and is deleted, so 15 is on top. It
  // was true before and must now read as false.
  EXPECT_EQ(again, booleans[15]);
  EXPECT_FALSE(again->AsBoolean());
  ctx->ReleaseObject(again);
}

TEST_F(ContextFrames, AGenericObjectReleasedToZeroIsFinalisedAndDeleted) {
  auto* object = new KSGenericObject(nullptr, kKindGenericObject, 0);
  // CreateMember returns a reference for the caller besides the one the table keeps, so member
  // stays valid after its owner dies.
  KSObject* member = object->CreateMember(ctx, u"m", ctx->NewString(u"v"));
  MSystem::SSyncReference engineReference(object);
  ctx->ReleaseObject(object);
  EXPECT_EQ(engineReference.GetTarget(), nullptr);  // cleared when it died
  EXPECT_EQ(member->GetRefCount(), 1);              // the table gave its reference back
  ctx->ReleaseObject(member);
}

TEST_F(ContextFrames, PoppingRestoresTheThisOfTheFrameBelowButNotPastABoundary) {
  KSObject* outerThis = ctx->NewObject();
  KSObject* innerThis = ctx->NewObject();
  // The fourth argument marks a boundary. This frame is one, and the two above it are not.
  ctx->PushFrame(KSObject::AddRef(outerThis), ctx->NewObject(), 0, true, nullptr);
  ctx->PushFrame(nullptr, ctx->NewObject(), 0, false, nullptr);
  ctx->PushFrame(KSObject::AddRef(innerThis), ctx->NewObject(), 2, false, nullptr);
  EXPECT_EQ(ctx->GetCurrentThis(), innerThis);
  ctx->PopFrame();
  // The frame now on top has no this of its own and is no boundary, so the search goes on down and
  // finds outerThis.
  EXPECT_EQ(ctx->GetCurrentThis(), outerThis);
  ctx->PopFrame();
  ctx->PopFrame();
  EXPECT_EQ(ctx->GetCurrentThis(), nullptr);

  ctx->PushFrame(KSObject::AddRef(outerThis), ctx->NewObject(), 0, true, nullptr);
  ctx->PushFrame(nullptr, ctx->NewObject(), 0, true, nullptr);  // a call without this
  ctx->PushFrame(KSObject::AddRef(innerThis), ctx->NewObject(), 2, false, nullptr);
  ctx->PopFrame();
  // Here the frame without a this is a boundary, so the search ends there with null and does not
  // borrow outerThis from the caller.
  EXPECT_EQ(ctx->GetCurrentThis(), nullptr);
  ctx->PopFrame();
  // Popping the boundary frame makes the caller's frame current again, along with its this.
  EXPECT_EQ(ctx->GetCurrentThis(), outerThis);
  ctx->PopFrame();
  ctx->PopFrame();  // nothing left: nothing happens
  ctx->ReleaseObject(outerThis);
  ctx->ReleaseObject(innerThis);
}

TEST_F(ContextFrames, ALocalShadowsAThisMemberAndBoundariesStopTheSearch) {
  auto* self = new KSGenericObject(nullptr, kKindGenericObject, 0);
  // The table keeps its own reference, so the returned one is given back at once.
  ctx->ReleaseObject(self->CreateMember(ctx, u"x", ctx->NewString(u"member")));
  ctx->ReleaseObject(self->CreateMember(ctx, u"only", ctx->NewString(u"member only")));
  KSObject* bottom = ctx->NewObject();
  ctx->ReleaseObject(bottom->CreateMember(ctx, u"below", ctx->NewString(u"below")));
  ctx->PushFrame(nullptr, bottom, 0, true, nullptr);
  KSObject* local = ctx->NewObject();
  ctx->ReleaseObject(local->CreateMember(ctx, u"x", ctx->NewString(u"local")));
  // No reference is added, so the frame owns self and local, and neither may be touched after it
  // is popped.
  ctx->PushFrame(self, local, 2, true, nullptr);
  KSObject* x = ctx->FindVariable(u"x");
  KSObject* only = ctx->FindVariable(u"only");
  // The scope of a frame is searched before its this, so the local x hides the member x.
  EXPECT_EQ(ObjectText(x), u"local");
  EXPECT_EQ(ObjectText(only), u"member only");
  EXPECT_EQ(ctx->FindVariable(u"below"), nullptr);  // behind the boundary
  ctx->ReleaseObject(x);
  ctx->ReleaseObject(only);
  ctx->PopFrame();
  // With the boundary frame gone, the bottom scope can be reached. A variable that is found comes
  // with a reference the caller must release.
  KSObject* below = ctx->FindVariable(u"below");
  EXPECT_EQ(ObjectText(below), u"below");
  ctx->ReleaseObject(below);
  ctx->PopFrame();
}

TEST_F(ContextFrames, PrivateAndProtectedAccessAreRefusedWithTheirTexts) {
  KSObject* scope = ctx->NewObject();
  KSObject* secret = scope->CreateMember(ctx, u"secret", ctx->NewString(u"s"));
  secret->SetAttributes(kAccessPrivate);
  // The frame takes over scope, but secret outlives it through the reference CreateMember
  // returned. Access word 0 does not admit private members.
  ctx->PushFrame(nullptr, scope, 0, true, nullptr);
  EXPECT_EQ(ctx->FindVariable(u"secret"), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"secret はプライベートなメンバ参照です");
  ctx->ClearException();
  ctx->PopFrame();

  auto* cls = new KSClass(ctx->GetClassClass(), u"C", 0);
  cls->Initialize(ctx);
  auto* method = new KSFunctionObject(ctx->GetFunctionClass());
  method->SetAttributes(kAccessPrivate);
  ASSERT_TRUE(cls->GetMethodTable().Insert(u"hidden", method));
  auto* owner = new KSGenericObject(cls, kKindGenericObject, 0);
  ctx->PushFrame(nullptr, owner, 0, true, nullptr);
  EXPECT_EQ(ctx->FindVariable(u"hidden"), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"hidden はプライベートなメソッド参照です");
  ctx->ClearException();
  ctx->PopFrame();
  // The first owner went with its frame, so a new one is made, with an extra reference because it
  // is still used after the pop. Access word 2 lets the private method through.
  ctx->PushFrame(nullptr, KSObject::AddRef(owner = new KSGenericObject(cls, kKindGenericObject, 0)), 2, true, nullptr);
  KSObject* found = ctx->FindVariable(u"hidden");
  EXPECT_EQ(found, method);
  // Finding a method leaves the object it was found on in the context. The caller takes it with a
  // reference and has to release it.
  KSObject* methodOwner = ctx->TakeMethodOwner();
  EXPECT_EQ(methodOwner, owner);
  ctx->ReleaseObject(methodOwner);
  ctx->ReleaseObject(found);
  ctx->PopFrame();

  // Protected: allowed from the class itself and derived ones only.
  KSObject* guarded = ctx->NewString(u"g");
  guarded->SetAttributes(kAccessProtected);
  // No method class is current, so the access counts as coming from outside and is refused.
  EXPECT_FALSE(ctx->CheckProtectedAccess(owner, guarded, u"g"));
  EXPECT_EQ(PendingMessage(ctx), u"g は保護されたメンバです");
  ctx->ClearException();
  // Once the current method belongs to cls, protected members can be reached through an instance
  // and through the class itself.
  ctx->SetCurrentMethodClass(cls);
  EXPECT_TRUE(ctx->CheckProtectedAccess(owner, guarded, u"g"));
  EXPECT_TRUE(ctx->CheckProtectedAccess(cls, guarded, u"g"));
  ctx->SetCurrentMethodClass(nullptr);
  guarded->SetAttributes(0);
  // Without the protected attribute the check passes even for a null owner.
  EXPECT_TRUE(ctx->CheckProtectedAccess(nullptr, guarded, u"g"));
  ctx->ReleaseObject(guarded);
  ctx->ReleaseObject(secret);
  ctx->ReleaseObject(owner);
  cls->ClearMembers();
  ctx->ReleaseObject(cls);
}

TEST_F(ContextFrames, CreatingAVariableNeedsAFrame) {
  KSObject* value = ctx->NewString(u"v");
  // Two references, one for each CreateVariable call below.
  KSObject::AddRef(value);
  ctx->CreateVariable(u"v", value);
  EXPECT_EQ(PendingMessage(ctx), u"名前空間が存在しない為、変数を作成できません");
  // The reference is taken over even when the call fails: 2 falls to 1. A caller that released it
  // again after a failure would free it twice.
  EXPECT_EQ(value->GetRefCount(), 1);
  ctx->ClearException();
  ctx->PushFrame(nullptr, ctx->NewObject(), 0, true, nullptr);
  ctx->CreateVariable(u"v", value);
  KSObject* found = ctx->FindVariable(u"v");
  EXPECT_EQ(found, value);
  ctx->ReleaseObject(found);
  ctx->PopFrame();
}

TEST_F(ContextFrames, CapturedScopesChainFramesFromTheBoundaryUp) {
  // With no frame there is nothing to capture.
  EXPECT_EQ(ctx->CaptureScope(), nullptr);
  KSObject* self = ctx->NewObject();
  KSObject* top = ctx->NewObject();
  ctx->PushFrame(nullptr, KSObject::AddRef(top), 0, true, nullptr);
  KSObject* alone = ctx->CaptureScope();
  // A single frame without a this needs no link; its scope is returned as it is.
  EXPECT_EQ(alone, top);
  ctx->ReleaseObject(alone);
  ctx->PushFrame(KSObject::AddRef(self), ctx->NewObject(), 2, false, nullptr);
  // From the inside out the chain links the top frame's scope, then its this, self, with access
  // word 2, and then the bottom frame's scope.
  KSObject* chain = ctx->CaptureScope();
  auto* innermost = ks_cast<KSNamespace>(chain);
  ASSERT_NE(innermost, nullptr);
  auto* thisLink = ks_cast<KSNamespace>(innermost->GetOuter());
  ASSERT_NE(thisLink, nullptr);
  EXPECT_EQ(thisLink->GetWithObject(), self);
  EXPECT_EQ(thisLink->GetAccessWord(), 2u);
  auto* bottomLink = ks_cast<KSNamespace>(thisLink->GetOuter());
  ASSERT_NE(bottomLink, nullptr);
  EXPECT_EQ(bottomLink->GetWithObject(), top);
  MSystem::SPointerArray<KSObject> scopes;
  ctx->GetFunctionScopes(scopes);
  EXPECT_EQ(scopes.GetLength(), 2u);
  // Releasing the innermost link lets go of the outer ones too.
  ctx->ReleaseObject(chain);
  ctx->PopFrame();
  ctx->PopFrame();
  ctx->ReleaseObject(top);
  ctx->ReleaseObject(self);
}

TEST_F(ContextFrames, ContextsWithOpenFramesPopThemWhenDestroyed) {
  // A context of the test's own, because it is deleted with two frames open and a return value
  // still set. The destructor has to release all of them.
  auto* context = new KSContext(vm, nullptr);
  context->PushFrame(context->NewObject(), context->NewObject(), 0, true, nullptr);
  context->PushFrame(context->NewString(u"this"), context->NewObject(), 2, false, nullptr);
  KSObject* value = context->NewString(u"return");
  context->SetReturnValue(value);
  delete context;  // the heap check of the test shows nothing stays
}

TEST_F(ContextFrames, OptionsIntegerClassesAndTheCallStack) {
  // Returns the options as they were before the change, here 0, and leaves bits 0 and 1 set.
  EXPECT_EQ(ctx->ModifyOptions(3, 0), 0u);
  EXPECT_TRUE(ctx->IsSemicolonOptional());
  KSObject* number = ctx->NewInteger(5, kIntegerInt64);
  EXPECT_EQ(number->GetKind(), kKindNumber);
  // 2147483648 is one more than integer mode can hold.
  KSObject* wide = ctx->NewInteger(int64_t{1} << 31, kIntegerInt64);
  EXPECT_FALSE(wide->IsInteger());  // double mode
  // Clears bit 0 only: the old value 3 is returned and 2 remains. Numbers made earlier stay
  // numbers.
  EXPECT_EQ(ctx->ModifyOptions(0, 1), 3u);
  EXPECT_EQ(ctx->GetOptions(), 2u);
  ctx->ReleaseObject(number);
  ctx->ReleaseObject(wide);
  EXPECT_EQ(ctx->GetIntegerClassBySize(1), vm->FindClass(u"byte"));
  EXPECT_EQ(ctx->GetIntegerClassBySize(2), vm->FindClass(u"short"));
  EXPECT_EQ(ctx->GetIntegerClassBySize(4), vm->FindClass(u"int"));
  EXPECT_EQ(ctx->GetIntegerClassBySize(8), vm->FindClass(u"long"));
  // Sizes are in bytes, and one without an integer type gives null.
  EXPECT_EQ(ctx->GetIntegerClassBySize(3), nullptr);

  KSObject* self = ctx->NewString(u"me");
  ctx->PushFrame(KSObject::AddRef(self), ctx->NewObject(), 0, true, nullptr);
  TextSink sink;
  ctx->WriteCallStack(&sink);
  MSystem::SString address;
  // The address differs from run to run, so the expected text is built from the object itself.
  AppendAddressText(address, self);
  EXPECT_NE(sink.Text().find(u"this #" + kavren_test::Text(address) + u" \"me\""), std::u16string::npos);
  EXPECT_NE(sink.Text().find(u"with "), std::u16string::npos);
  ctx->PopFrame();
  ctx->ReleaseObject(self);
}

// ---------------------------------------------------------------------------
// Control state

TEST_F(ContextFrames, AReturnStateGuardRestoresTheCallersReturnValue) {
  ctx->SetReturnValue(ctx->NewString(u"outer"));
  {
    // The guard puts the pending return aside, so code run inside starts in the normal state and
    // can set and take a value of its own.
    KSContext::ReturnStateGuard guard(ctx);
    EXPECT_EQ(ctx->GetControlState(), kStateNormal);
    ctx->SetReturnValue(ctx->NewString(u"inner"));
    ctx->ReleaseObject(ctx->TakeReturnValue());
  }
  EXPECT_TRUE(ctx->IsReturning());
  KSObject* value = ctx->TakeReturnValue();
  EXPECT_EQ(ObjectText(value), u"outer");
  // Taking the value also ends the returning state.
  EXPECT_EQ(ctx->GetControlState(), kStateNormal);
  ctx->ReleaseObject(value);
  {
    KSContext::ReturnStateGuard guard(ctx);
    // A break left over inside the guard is dropped, since the state saved at its start was
    // normal.
    ctx->SetControlState(kStateBreak);
  }
  EXPECT_EQ(ctx->GetControlState(), kStateNormal);
}

TEST_F(ContextFrames, AnAbortSetInsideAGuardStays) {
  ctx->SetReturnValue(ctx->NewString(u"outer"));
  {
    KSContext::ReturnStateGuard guard(ctx);
    ctx->Abort();
  }
  // An abort outranks the saved state. If the guard restored the return here, the request to stop
  // would be lost.
  EXPECT_EQ(ctx->GetControlState(), kStateAbort);
  {
    KSContext::ReturnStateGuard guard(ctx);  // saved: abort
  }
  EXPECT_EQ(ctx->GetControlState(), kStateAbort);
  // Setting another state does not replace an abort; it stays until ClearAbort.
  ctx->SetControlState(kStateBreak);
  EXPECT_EQ(ctx->GetControlState(), kStateAbort);
  ctx->ClearAbort();
  EXPECT_EQ(ctx->GetControlState(), kStateNormal);
}

TEST_F(ContextFrames, DepthGuardsCountAndRefuse) {
  int32_t depth = 0;
  {
    KSContext::DepthGuard first(ctx, depth, 2, kMessageCallDepth);
    KSContext::DepthGuard second(ctx, depth, 2, kMessageCallDepth);
    EXPECT_FALSE(second.IsRefused());
    // The limit is 2 and this guard raises the depth to 3, so it is refused and an exception
    // becomes pending.
    KSContext::DepthGuard third(ctx, depth, 2, kMessageCallDepth);
    EXPECT_TRUE(third.IsRefused());
    EXPECT_EQ(depth, 3);
  }
  // A refused guard has counted too and counts down again when it ends, so three guards bring the
  // depth back to exactly 0.
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(PendingMessage(ctx), u"関数の呼び出しが深すぎます");
  ctx->ClearException();
  EXPECT_GT(platform::GetStackRemaining(), kMinimumStackRemaining);
}

TEST_F(ContextFrames, WaitForTimesOutInSlices) {
  MSystem::SSignalEvent event;
  ASSERT_EQ(event.Create(0), 0);
  MSystem::SStopWatch watch;
  // 4 reports that the time ran out, and 0 below that the event was signalled.
  EXPECT_EQ(ctx->WaitFor(&event, 150), 4);
  EXPECT_GE(watch.GetTime(), 150);
  event.SetSignal();
  EXPECT_EQ(ctx->WaitFor(&event, 500), 0);
  // The wait above did not use up the signal, so the event still counts as set.
  EXPECT_EQ(ctx->WaitFor(&event, 50), 0);
  event.Close();
}

TEST_F(ContextFrames, AnAbortFromAnotherThreadEndsWaitsAndSleeps) {
  MSystem::SSignalEvent event;
  ASSERT_EQ(event.Create(0), 0);
  for (int round = 0; round < 2; ++round) {
    // The abort of round 0 is still set and would end the sleep of round 1 before it began.
    ctx->ClearAbort();
    MSystem::SStopWatch abortedAt;
    int64_t abortTime = 0;
    std::thread stopper([this, &abortedAt, &abortTime] {
      MSystem::SleepMilliSec(60);
      // The time is taken before the abort, so the measured span covers the whole reaction. The
      // main thread reads it only after join, which keeps the two accesses apart.
      abortTime = abortedAt.GetTime();
      ctx->Abort();
    });
    int32_t result = round == 0 ? ctx->WaitFor(&event, -1) : ctx->Sleep(10000);
    // Read before join, so that waiting for the thread to finish does not count.
    int64_t endTime = abortedAt.GetTime();
    stopper.join();
    // Ended by the abort (the sleep would last 10 s, the wait for ever).
    EXPECT_EQ(result, 2);
    // The limit is loose enough for a busy machine but well below the 10000 ms the sleep would
    // otherwise take.
    EXPECT_LT(endTime - abortTime, 5000);
  }
  ctx->ClearAbort();
  // With the abort cleared, a sleep runs its full time and returns 0 again.
  EXPECT_EQ(ctx->Sleep(20), 0);
  event.Close();
}

}  // namespace

namespace ks_context_test {

// A list of objects each holding the next, dropped at its head.
KSObject* MakeList(KSContext* context, int length) {
  // Each new node takes over the previous head as its "next", so for length 3 the third node made
  // is returned and leads to the second and then the first. The caller gets one reference to the
  // head, and a length of 0 gives null.
  KSObject* head = nullptr;
  for (int i = 0; i < length; ++i) {
    auto* node = new KSGenericObject(nullptr, kKindGenericObject, 0);
    // Giving back the returned reference leaves "next" as the sole holder of each node. Otherwise
    // the chain would not fall when its head is dropped.
    if (head) context->ReleaseObject(node->CreateMember(context, u"next", head));
    head = node;
  }
  return head;
}

TEST_F(ContextFrames, ALongListIsReleasedWithoutDeepRecursion) {
  // Dropping the head sets off 200000 releases, each caused by the one before. Nested calls for
  // each node could exhaust the stack, so the work has to be done without nesting that deep.
  ctx->ReleaseObject(MakeList(ctx, 200000));
}

TEST_F(ContextFrames, ALongListIsDeletedWithoutContextWithoutDeepRecursion) {
  // The path without a context has no frame or cache at hand and must handle the same chain on its
  // own.
  KSObject::ReleaseWithoutContext(MakeList(ctx, 200000));
}

}  // namespace
