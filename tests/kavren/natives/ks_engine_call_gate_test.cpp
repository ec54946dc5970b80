// The natives of engine objects that take no lock of their own hold the
// engine's per-object call gate (MSystem::SObjectCallGate), the one the
// Vantor bindings take for the same objects: a native call waits while the
// gate is held elsewhere, and a call on two objects ends against a holder
// that takes them in the other order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_composition.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "kavren/ks_messages.h"
#include "kavren/natives/ks_native_frame.h"
#include "natives_test_support.h"
#include "support/eventually.h"
#include "system/s_object_call_gate.h"

namespace ks_engine_call_gate_test {

using Kavren::KSContext;
using Kavren::KSObject;
using MSystem::SObjectCallGate;

class EngineCallGate : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    NativesMachineTest::SetUp();
  }
  void TearDown() override {
    NativesMachineTest::TearDown();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }

  // Calls method of the wrapper on a script thread of its own, with its
  // own context; done is set when the call has returned.
  std::thread CallOnAThread(KSObject* wrapper, const char16_t* className, const char16_t* method,
                            KSObject* argument, std::atomic<bool>& done) {
    return std::thread([this, wrapper, className, method, argument, &done] {
      auto* context = new KSContext(vm, nullptr);
      KSObject* arguments[] = {argument};
      KSObject* result = context->CallMethodOfClass(wrapper, vm->FindClass(className), method, arguments,
                                                    argument ? 1 : 0, 0, nullptr);
      if (context->HasException()) context->ClearException();
      context->ReleaseObject(result);
      delete context;
      done = true;
    });
  }
};

TEST_F(EngineCallGate, ANativeCallWaitsWhileTheObjectsGateIsHeld) {
  struct Case {
    const char16_t* className;
    const char16_t* method;
    std::function<MSystem::SObject*()> make;
  };
  const Case cases[] = {
      {u"Image", u"getFrameCount", [] { return new MirelGL::MGLImage; }},
      {u"PaintContext", u"pushTransformation", [] { return new MirelGL::MGLPaintContext; }},
      {u"ImageComposition", u"getLayerCount", [] { return new MirelGL::MGLImageComposition; }},
      {u"AudioPlayer", u"isPlaying", [] { return new MirelGL::MGLAudioPlayer; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.className, c.className + 5));
    MSystem::SObject* object = c.make();
    KSObject* wrapper = Kavren::WrapEngineObject(ctx, object, c.className);
    ASSERT_NE(wrapper, nullptr);
    const void* key = SObjectCallGate::KeyOf(object);
    auto gate = std::make_unique<SObjectCallGate>(key);
    std::atomic<bool> done{false};
    std::thread caller = CallOnAThread(wrapper, c.className, c.method, nullptr, done);
    EXPECT_TRUE(test_support::Eventually("the native call to wait at the gate",
                                         [&] { return SObjectCallGate::CallsOn(key) == 2 || done.load(); }));
    EXPECT_FALSE(done.load());
    gate.reset();
    caller.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
    ctx->ReleaseObject(wrapper);
    delete object;
  }
}

// The native takes its receiver's and its argument's gates; the test
// thread holds the one the native takes last, waits until the native waits
// for it, then takes the other: both end.
TEST_F(EngineCallGate, TwoImagesTakenInOppositeOrdersEnd) {
  auto* a = new MirelGL::MGLImage;
  auto* b = new MirelGL::MGLImage;
  KSObject* receiver = Kavren::WrapEngineObject(ctx, a, u"Image");
  KSObject* source = Kavren::WrapEngineObject(ctx, b, u"Image");
  ASSERT_TRUE(receiver && source);
  const void* first = std::min(SObjectCallGate::KeyOf(a), SObjectCallGate::KeyOf(b), std::less<const void*>());
  const void* last = std::max(SObjectCallGate::KeyOf(a), SObjectCallGate::KeyOf(b), std::less<const void*>());
  auto gate = std::make_unique<SObjectCallGate>(last);
  std::atomic<bool> done{false};
  std::thread caller = CallOnAThread(receiver, u"Image", u"createCloneBuffer", source, done);
  EXPECT_TRUE(test_support::Eventually("the native to wait for its second gate",
                                       [&] { return SObjectCallGate::CallsOn(last) == 2 || done.load(); }));
  EXPECT_FALSE(done.load());
  gate->Also(first);
  EXPECT_TRUE(gate->Holds(first));
  gate.reset();
  EXPECT_TRUE(test_support::Eventually("the native call to end", [&] { return done.load(); }));
  caller.join();
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
  ctx->ReleaseObject(source);
  ctx->ReleaseObject(receiver);
  delete b;
  delete a;
}

// A native given its receiver as its argument takes that object's gate
// once: it waits for a holder on another thread like any call, then ends
// and leaves no gate in use.
TEST_F(EngineCallGate, AReceiverGivenAsItsOwnArgumentTakesItsGateOnce) {
  auto* image = new MirelGL::MGLImage;
  KSObject* wrapper = Kavren::WrapEngineObject(ctx, image, u"Image");
  ASSERT_NE(wrapper, nullptr);
  const void* key = SObjectCallGate::KeyOf(image);
  auto gate = std::make_unique<SObjectCallGate>(key);
  std::atomic<bool> done{false};
  std::thread caller = CallOnAThread(wrapper, u"Image", u"createCloneBuffer", wrapper, done);
  EXPECT_TRUE(test_support::Eventually("the native to wait at the gate",
                                       [&] { return SObjectCallGate::CallsOn(key) == 2 || done.load(); }));
  EXPECT_FALSE(done.load());
  gate.reset();
  EXPECT_TRUE(test_support::Eventually("the native call to end", [&] { return done.load(); }));
  caller.join();
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
  ctx->ReleaseObject(wrapper);
  delete image;
}

// Two threads each inside a call on one image (its gate held, as by an
// outer native whose callback runs script) call a native on the other's
// image: a ring no wait ends. One call is refused with an exception and runs
// nothing; the other runs once the refused thread's outer call ends.
TEST_F(EngineCallGate, NestedCallsOnTwoImagesInOppositeOrdersRefuseOneAndBothEnd) {
  auto* images = new MirelGL::MGLImage[2];
  KSObject* wrappers[2] = {Kavren::WrapEngineObject(ctx, &images[0], u"Image"),
                           Kavren::WrapEngineObject(ctx, &images[1], u"Image")};
  ASSERT_TRUE(wrappers[0] && wrappers[1]);
  std::atomic<int> outers{0};
  std::atomic<int> done{0};
  std::u16string messages[2];
  auto run = [&](int mine) {
    SObjectCallGate outer(SObjectCallGate::KeyOf(&images[mine]));
    outers++;
    while (outers.load() < 2) std::this_thread::yield();
    auto* context = new KSContext(vm, nullptr);
    KSObject* result =
        context->CallMethodOfClass(wrappers[1 - mine], vm->FindClass(u"Image"), u"getFrameCount", nullptr, 0, 0, nullptr);
    messages[mine] = kavren_test::PendingMessage(context);
    if (context->HasException()) context->ClearException();
    context->ReleaseObject(result);
    delete context;
    done++;
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  const bool ended = test_support::Eventually("both nested calls to end", [&] { return done.load() == 2; });
  if (!ended) std::abort();  // a thread stuck at a gate cannot be joined
  first.join();
  second.join();
  const int refused = (messages[0] == Kavren::kMessageCallWaitRing) + (messages[1] == Kavren::kMessageCallWaitRing);
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(messages[0].empty() || messages[1].empty());
  EXPECT_EQ(SObjectCallGate::ObjectsInUse(), 0u);
  ctx->ReleaseObject(wrappers[1]);
  ctx->ReleaseObject(wrappers[0]);
  delete[] images;
}

}  // namespace ks_engine_call_gate_test
