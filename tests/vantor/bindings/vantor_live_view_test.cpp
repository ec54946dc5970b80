// Live views: a locked bottom-up buffer seen from its lowest line, Pointers
// that fail after the unlock and after the engine object's death (on the
// script's thread and on another, through every path that reaches the
// memory), a revocation that waits for a copy in flight on the script's
// thread, a view that keeps a script-made object alive, and the size
// bounds of a view.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/vantor/bindings/binding_test_engine.h"
#include "vantor/vantor_operator.h"

namespace BindingTest {
namespace vantor_live_view_test {

using BindingLiveView = BindingFixture;

// A read of one byte at the Pointer's position through the checked path
// the interpreter uses: PointerOutOfBoundsException when it fails.
bool ReadsByte(LPointerObj& pointer, int64_t displacement, int64_t& value) {
  value = pointer.LoadInteger(displacement, typeUint8);
  return pointer.GetPointer(displacement, 1) != nullptr;
}

TEST_F(BindingLiveView, ABottomUpBufferStartsAtItsLowestLine) {
  const struct {
    int64_t height, pitch, offset, bytes;
  } spans[] = {
      {4, -16, -48, 64},
      {4, 16, 0, 64},
      {1, -16, 0, 16},
      {0, 16, 0, 0},
  };
  uint8_t memory[128] = {};
  for (const auto& s : spans) {
    const LBufferSpan span = BufferSpan(memory + 64, s.height, s.pitch);
    EXPECT_EQ(span.bytes, s.bytes) << s.height << " x " << s.pitch;
    if (s.bytes) {
      EXPECT_EQ(span.start, memory + 64 + s.offset);
    }
  }
  // Sizes are 64-bit products: a view that would pass 2^31 - 1 is null.
  EXPECT_EQ(BufferSpan(memory, 0x10000, 0x10000).bytes, int64_t(1) << 32);
  EXPECT_EQ(MakeLiveView(memory, int64_t(1) << 32, nullptr), nullptr);
  EXPECT_EQ(MakeLiveView(memory, -1, nullptr), nullptr);
  EXPECT_EQ(MakeLiveView(nullptr, 16, nullptr), nullptr);
  EXPECT_NE(MakeLiveView(memory, 0x7FFFFFFF, nullptr), nullptr);

  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  Probe* engine = EngineOf<Probe>(probe);
  ASSERT_NE(engine, nullptr);
  for (int i = 0; i < 64; i++) engine->pixels[i] = uint8_t(i);
  Call(Quillon4_Probe_lockBuffer, {Word(probe)});
  LPointerObj* view = ReturnedPointer();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetElementCount(), 64);
  EXPECT_EQ(view->GetPointer(0, 64), engine->pixels);
  // Writes reach the engine's memory.
  EXPECT_TRUE(view->StoreInteger(63, typeUint8, 0xEE));
  EXPECT_EQ(engine->pixels[63], 0xEE);
}

TEST_F(BindingLiveView, PointersFailAfterTheUnlock) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  Probe* engine = EngineOf<Probe>(probe);
  ASSERT_NE(engine, nullptr);
  engine->pixels[5] = 77;
  Call(Quillon4_Probe_lockBuffer, {Word(probe)});
  LPtr<LObject> held = m_context->rval.m_object;
  auto* view = dynamic_cast<LPointerObj*>(held.Ptr());
  ASSERT_NE(view, nullptr);
  // A second Pointer over the same view (a copy the script made).
  LPtr<LObject> copy(view->CloneObject());
  int64_t value = 0;
  ASSERT_TRUE(ReadsByte(*view, 5, value));
  EXPECT_EQ(value, 77);
  EXPECT_EQ(engine->views.GetOpenCount(), 1u);
  Call(Quillon4_Probe_unlockBuffer, {Word(probe)});
  EXPECT_EQ(engine->views.GetOpenCount(), 0u);
  for (LObject* object : {held.Ptr(), copy.Ptr()}) {
    auto* pointer = dynamic_cast<LPointerObj*>(object);
    ASSERT_NE(pointer, nullptr);
    EXPECT_FALSE(ReadsByte(*pointer, 5, value));
    EXPECT_EQ(ExceptionClass(), u"PointerOutOfBoundsException");
    ClearException();
    // Refreshed at once on this thread: nothing cached is left.
    EXPECT_EQ(pointer->m_data, nullptr);
    EXPECT_EQ(pointer->GetElementCount(), 0);
  }
  // A new lock gives a new, working view.
  Call(Quillon4_Probe_lockBuffer, {Word(probe)});
  ASSERT_NE(ReturnedPointer(), nullptr);
  EXPECT_TRUE(ReadsByte(*ReturnedPointer(), 5, value));
}

TEST_F(BindingLiveView, PointersFailAfterTheEngineObjectDies) {
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "deleted on another thread" : "deleted on the script's thread");
    auto* shared = new Shared;
    shared->bytes[2] = 9;
    LNativeObj* holder = Over(m_sharedClass, shared);
    Call(Quillon4_Shared_view, {Word(holder)});
    LPtr<LObject> held = m_context->rval.m_object;
    m_context->rval = LValue();
    auto* view = dynamic_cast<LPointerObj*>(held.Ptr());
    ASSERT_NE(view, nullptr);
    int64_t value = 0;
    ASSERT_TRUE(ReadsByte(*view, 2, value));
    EXPECT_EQ(value, 9);
    if (elsewhere)
      std::thread([shared] { delete shared; }).join();
    else
      delete shared;
    // Under the sanitizer a read of the freed bytes would be reported.
    EXPECT_FALSE(ReadsByte(*view, 2, value));
    EXPECT_EQ(ExceptionClass(), u"PointerOutOfBoundsException");
    ClearException();
    EXPECT_FALSE(view->StoreInteger(0, typeUint8, 1));
    ClearException();
    // Revoked from another thread, the Pointer kept its cached address
    // (only the flag stopped it); this thread's next refresh clears it.
    EXPECT_EQ(view->m_data != nullptr, elsewhere);
    view->GetBuffer()->RefreshPointers();
    EXPECT_EQ(view->m_data, nullptr);
    EXPECT_EQ(view->GetElementCount(), 0);
    // The script object over the dead object fails its receiver check.
    Call(Quillon4_Shared_view, {Word(holder)});
    EXPECT_TRUE(RaisedNull());
    ClearException();
  }
}

uint64_t WordOf(const void* object) { return reinterpret_cast<uintptr_t>(object); }

// Every way a Pointer reaches its memory, over a view revoked from another
// thread and not yet refreshed (its cached address still set): none may
// read or write the memory behind it.
TEST_F(BindingLiveView, EveryPathRefusesAViewRevokedElsewhere) {
  struct Path {
    const char* name;
    // Tries to reach the view's memory (filled with 0x77) through view;
    // plain is an owning Pointer of 8 bytes of 0x55.
    std::function<void(LPointerObj& view, LPointerObj& plain)> run;
    // What plain holds afterwards at byte 0.
    uint8_t plainAfter;
  };
  const Path paths[] = {
      {"LoadInteger", [](LPointerObj& view, LPointerObj&) { view.LoadInteger(0, typeUint8); }, 0x55},
      {"StoreInteger", [](LPointerObj& view, LPointerObj&) { view.StoreInteger(0, typeUint8, 1); }, 0x55},
      {"StoreDouble", [](LPointerObj& view, LPointerObj&) { view.StoreDouble(0, typeDouble, 1.0); }, 0x55},
      {"structure copy into the view",
       [](LPointerObj& view, LPointerObj& plain) { OpCopyStructure(WordOf(&view), WordOf(&plain), 8); }, 0x55},
      {"structure copy out of the view",
       [](LPointerObj& view, LPointerObj& plain) { OpCopyStructure(WordOf(&plain), WordOf(&view), 8); }, 0x55},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    std::vector<uint8_t> memory(8, 0x77);
    std::shared_ptr<LLiveView> alias = MakeLiveView(memory.data(), 8, nullptr);
    ASSERT_NE(alias, nullptr);
    LPtr<LObject> view(m_context->NewPointerOn(alias));
    const uint8_t fill[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    LPtr<LObject> plain(m_context->NewPointer(fill, 8));
    auto* viewPointer = dynamic_cast<LPointerObj*>(view.Ptr());
    auto* plainPointer = dynamic_cast<LPointerObj*>(plain.Ptr());
    ASSERT_NE(viewPointer, nullptr);
    ASSERT_NE(plainPointer, nullptr);
    std::thread([&alias] { alias->Revoke(); }).join();
    ASSERT_NE(viewPointer->m_data, nullptr);
    path.run(*viewPointer, *plainPointer);
    ClearException();
    EXPECT_EQ(memory, std::vector<uint8_t>(8, 0x77));
    EXPECT_EQ(plainPointer->LoadInteger(0, typeUint8), path.plainAfter);
    // The stale address compares equal to nothing that still has memory.
    LPtr<LObject> again(m_context->NewPointerOn(MakeLiveView(memory.data(), 8, nullptr)));
    EXPECT_EQ(OpPointerEqual(WordOf(view.Ptr()), WordOf(again.Ptr()), 0), 0u);
  }
}

// Script threads copy through one view again and again (one thread, and
// several with Pointers of their own over it) while another thread revokes
// it and then reuses the memory at once (as an engine object dying there
// frees it): a copy that was in flight when the flag rose must end before
// the revocation returns, and none may start after it.
TEST_F(BindingLiveView, ARevocationWaitsForTheCopiesInFlight) {
  constexpr size_t kBytes = 1 << 16;
  LClass* pointerClass = m_vm->GetPointerClass();
  for (const int readers : {1, 3}) {
    for (int round = 0; round < 10; round++) {
      SCOPED_TRACE(testing::Message() << readers << " readers, round " << round);
      std::vector<uint8_t> memory(kBytes, 0);
      std::shared_ptr<LLiveView> published;
      std::atomic<bool> ready{false};
      std::atomic<int32_t> copies{0};
      std::atomic<bool> stop{false};
      const auto copyThrough = [&](const std::shared_ptr<LLiveView>& alias) {
        LPtr<LPointerObj> view(new LPointerObj(pointerClass, alias, 0));
        auto source = std::make_shared<LArrayBufStorage>(kBytes);
        std::fill(source->begin(), source->end(), uint8_t(0x11));
        LPtr<LPointerObj> from(new LPointerObj(pointerClass, source, 0));
        while (!stop.load()) {
          OpCopyStructure(WordOf(view.Ptr()), WordOf(from.Ptr()), kBytes);
          copies.fetch_add(1);
        }
      };
      std::vector<std::thread> scripts;
      // The view is made on the first script thread, as a binding makes it.
      scripts.emplace_back([&] {
        std::shared_ptr<LLiveView> alias = MakeLiveView(memory.data(), kBytes, nullptr);
        published = alias;
        ready.store(true);
        copyThrough(alias);
      });
      while (!ready.load()) std::this_thread::yield();
      for (int r = 1; r < readers; r++) scripts.emplace_back([&] { copyThrough(published); });
      while (copies.load() < 2 * readers) std::this_thread::yield();
      published->Revoke();
      // The memory is the owner's again: what it writes now must stay.
      memory[kBytes - 1] = 0xEE;
      const int32_t after = copies.load();
      while (copies.load() < after + 2 * readers) std::this_thread::yield();
      stop.store(true);
      for (std::thread& script : scripts) script.join();
      EXPECT_EQ(memory[kBytes - 1], 0xEE);
      published.reset();
    }
  }
}

TEST_F(BindingLiveView, AViewKeepsAScriptMadeObjectAlive) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  Probe* engine = EngineOf<Probe>(probe);
  ASSERT_NE(engine, nullptr);
  engine->pixels[0] = 31;
  Call(Quillon4_Probe_lockBuffer, {Word(probe)});
  LPtr<LObject> held = m_context->rval.m_object;
  m_context->rval = LValue();
  // The script drops its object: the view's owner reference keeps the
  // holder and the engine object.
  m_objects.clear();
  EXPECT_EQ(Count().destroyed, 0);
  auto* view = dynamic_cast<LPointerObj*>(held.Ptr());
  ASSERT_NE(view, nullptr);
  int64_t value = 0;
  EXPECT_TRUE(ReadsByte(*view, 0, value));
  EXPECT_EQ(value, 31);
  // The last Pointer goes, and the engine object with it.
  held = nullptr;
  EXPECT_EQ(Count().destroyed, 1);
}

TEST_F(BindingLiveView, AListRevokesOnlyTheViewsItHolds) {
  uint8_t memory[16] = {};
  LLiveViewList list;
  std::shared_ptr<LLiveView> listed = MakeLiveView(memory, 16, nullptr);
  std::shared_ptr<LLiveView> alone = MakeLiveView(memory, 16, nullptr);
  list.Add(listed);
  list.Add(nullptr);
  {
    std::shared_ptr<LLiveView> gone = MakeLiveView(memory, 8, nullptr);
    list.Add(gone);
  }
  EXPECT_EQ(list.GetOpenCount(), 1u);
  list.RevokeAll();
  EXPECT_TRUE(listed->IsRevoked());
  EXPECT_EQ(listed->GetBuffer(), nullptr);
  EXPECT_EQ(listed->GetBufferBytes(), 0u);
  EXPECT_FALSE(alone->IsRevoked());
  EXPECT_EQ(alone->GetBuffer(), memory);
  // Revoking again changes nothing.
  listed->Revoke();
  EXPECT_TRUE(listed->IsRevoked());
}

}  // namespace
}  // namespace BindingTest
