/*
 * Checks how stores chained on an image buffer are attached, found, called, removed and destroyed,
 * both on a view and on the root it was cut from. Each test hangs logging stores on the fixture's
 * view or root, drives them through the mgl functions, then compares the shared log string, the
 * results and the rectangles. The log fixes the order of calls and deaths, so a store's end can be
 * placed relative to a call still running on it. A static count of living stores backs this up: it
 * must be back at zero once the fixture has released its buffers.
 */
#include "common/mirelgl/mgl_image_buffer_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image_object.h"
#include "image_test_support.h"
#include "system/s_critical_section.h"


namespace mgl_image_buffer_interface_test {
using namespace MirelGL;
using namespace image_test;

// A store that logs its calls ("name:call") and answers set results.
class CountingStore : public MGLImageBufferInterface {
 public:
  // The log is borrowed and must outlive the store, whose destructor still writes to it. A null
  // log makes the store silent.
  CountingStore(uint32_t key, std::string name, std::string* log, int32_t result = 0)
      : MGLImageBufferInterface(key), m_name(std::move(name)), m_log(log), m_result(result) {
    ++s_alive;
  }
  ~CountingStore() override {
    --s_alive;
    if (m_log) *m_log += m_name + ":dead ";
  }
  int32_t InvalidateRect(MGLImageBuffer* buffer, const MGLImageRect* rect) override {
    lastBuffer = buffer;
    // A null rectangle is recorded as four -1 values, so a test can tell "no rectangle" from one
    // that was passed.
    lastRect = rect ? *rect : MGLImageRect(-1, -1, -1, -1);
    Log("rect");
    // Runs after the log entry, so whatever the hook writes follows "name:rect". The hook may
    // remove this very store, yet m_result is read afterwards: the object has to survive until the
    // call returns.
    if (onCall) onCall(this);
    return m_result;
  }
  int32_t Flush(MGLImageBuffer* buffer) override {
    lastBuffer = buffer;
    Log("flush");
    if (onCall) onCall(this);
    return m_result;
  }
  int32_t Reload(MGLImageBuffer* buffer, const MGLImageRect* rect) override {
    lastBuffer = buffer;
    lastRect = rect ? *rect : MGLImageRect(-1, -1, -1, -1);
    Log("reload");
    return m_result;
  }
  int32_t Invalidate() override {
    Log("stale");
    return m_result;
  }
  bool IsReleasedOnRelayout(MGLImageBuffer*) override { return relayout; }
  bool IsReleasedWithImage(MGLImageObject* image) override { return image == boundTo; }

  void Log(const char* call) {
    if (m_log) *m_log += m_name + ":" + call + " ";
  }

  // Atomic because stores are created and destroyed on several threads in the last test.
  static std::atomic<int> s_alive;
  MGLImageBuffer* lastBuffer = nullptr;
  MGLImageRect lastRect;
  bool relayout = true;
  MGLImageObject* boundTo = nullptr;
  // Run by InvalidateRect and Flush only; Reload and Invalidate ignore it.
  std::function<void(CountingStore*)> onCall;

 private:
  std::string m_name;
  std::string* m_log;
  int32_t m_result;
};
std::atomic<int> CountingStore::s_alive{0};

class StoreChainTest : public ImageMemoryTest {
 protected:
  void SetUp() override {
    ImageMemoryTest::SetUp();
    CountingStore::s_alive = 0;
    root = NewBuffer(64, 32);
    // The view is 20x10 at (10,5) in the 64x32 root, the offset behind the translated rectangles
    // expected below.
    MGLImageRect r(10, 5, 20, 10);
    view = mglCreateSubImageBuffer(root, &r, 0);
  }
  void TearDown() override {
    mglReleaseImageBuffer(view);
    mglReleaseImageBuffer(root);  // destroys every store left
    EXPECT_EQ(CountingStore::s_alive, 0);
    ImageMemoryTest::TearDown();
  }
  // The buffer's chain takes over the new store, so the returned pointer is good only until the
  // store is removed or the buffer destroyed.
  CountingStore* Add(MGLImageBuffer* b, uint32_t key, const char* name, int32_t result = 0) {
    auto* s = new CountingStore(key, name, &log, result);
    mglAttachImageBufferInterface(b, s);
    return s;
  }
  MGLImageBuffer* root = nullptr;
  MGLImageBuffer* view = nullptr;
  std::string log;
};

TEST_F(StoreChainTest, AttachPutsStoresInFront) {
  CountingStore* a = Add(view, 1, "a");
  CountingStore* b = Add(view, 2, "b");
  auto* c = new CountingStore(3, "c", &log);
  mglAttachImageBufferInterface(view, c, true);  // to the root
  EXPECT_EQ(view->interfaces, b);
  EXPECT_EQ(b->GetNext(), a);
  EXPECT_EQ(root->interfaces, c);
  // The walk goes front to back through the view's chain, then the root's. Each store is handed
  // the buffer it hangs on, not the one the caller named.
  mglFlushImageBufferInterfaces(view);
  EXPECT_EQ(log, "b:flush a:flush c:flush ");
  EXPECT_EQ(c->lastBuffer, root);
  EXPECT_EQ(a->lastBuffer, view);
}

TEST_F(StoreChainTest, FindOnOwnLevelAndRoot) {
  CountingStore* own = Add(view, 16, "own");
  CountingStore* up = Add(root, 256, "up");
  MGLImageRect rect;
  EXPECT_EQ(mglFindImageBufferInterface(view, 16, &rect, false), own);
  // A store on the view's own level gets the view's area from its own origin; one found on the
  // root gets the same area in root coordinates, (10,5,20,10).
  EXPECT_EQ(rect, MGLImageRect(0, 0, 20, 10));
  EXPECT_EQ(mglFindImageBufferInterface(view, 256, &rect, false), up);
  EXPECT_EQ(rect, MGLImageRect(10, 5, 20, 10));
  // With the fourth argument true the search stops at the view's own chain, so the root's store
  // stays hidden.
  EXPECT_EQ(mglFindImageBufferInterface(view, 256, &rect, true), nullptr);
  EXPECT_EQ(mglFindImageBufferInterface(view, 4, &rect, false), nullptr);
  EXPECT_EQ(log, "");
  // The fifth argument flushes the store that was found and no other: "own" leaves no entry in the
  // log.
  EXPECT_EQ(mglFindImageBufferInterface(view, 256, nullptr, false, true), up);
  EXPECT_EQ(log, "up:flush ");
  EXPECT_EQ(up->lastBuffer, root);
}

TEST_F(StoreChainTest, BroadcastResultsAndRectangles) {
  Add(view, 1, "v1", 5);
  CountingStore* v2 = Add(view, 2, "v2", 0);
  CountingStore* r1 = Add(root, 3, "r1", 0);
  // Last non-zero of the view's stores is 5, but the root's result stands.
  MGLImageRect rect(1, 2, 3, 4);
  EXPECT_EQ(mglInvalidateImageBufferRect(view, &rect), 0);
  EXPECT_EQ(v2->lastRect, rect);
  // The root's store sees the rectangle shifted by the view's offset: (1+10, 2+5) gives (11,7),
  // size unchanged.
  EXPECT_EQ(r1->lastRect, MGLImageRect(11, 7, 3, 4));
  EXPECT_EQ(mglInvalidateImageBufferRect(view, nullptr), 0);
  EXPECT_EQ(v2->lastRect, MGLImageRect(-1, -1, -1, -1));
  EXPECT_EQ(r1->lastRect, MGLImageRect(10, 5, 20, 10));  // null: the view's whole area
  EXPECT_EQ(mglReloadImageBufferRect(view, &rect), 0);
  EXPECT_EQ(r1->lastRect, MGLImageRect(11, 7, 3, 4));
  // Invalidate: the root's when non-zero, else the buffer's.
  EXPECT_EQ(mglInvalidateImageBufferStores(view), 5);
  // r2 goes in front of r1, so the root's walk yields 7 and then 0; the zero does not overwrite
  // the 7.
  Add(root, 4, "r2", 7);
  EXPECT_EQ(mglInvalidateImageBufferStores(view), 7);
  EXPECT_EQ(mglFlushImageBufferInterfaces(view), 7);
  // A root alone: the last non-zero of its own stores.
  EXPECT_EQ(mglInvalidateAllImageBuffer(root, 9), 7);
  // InvalidateAll reaches InvalidateRect (whole) through the base.
  EXPECT_EQ(r1->lastRect, MGLImageRect(-1, -1, -1, -1));
  EXPECT_EQ(mglFlushImageBufferInterfaces(nullptr), 0);
}

TEST_F(StoreChainTest, RemovePruneAndDeleteAll) {
  Add(view, 16, "a");
  CountingStore* b = Add(view, 16, "b");
  CountingStore* c = Add(view, 4, "c");
  EXPECT_TRUE(mglRemoveImageBufferInterface(view, 16));  // the first: b
  EXPECT_EQ(log, "b:dead ");
  EXPECT_FALSE(mglRemoveImageBufferInterface(view, 99));
  EXPECT_FALSE(mglRemoveImageBufferInterface(root, 4));   // own chain only
  log.clear();
  // Keeps c through the relayout prune, while a still has the default true and goes.
  c->relayout = false;
  EXPECT_EQ(mglPruneImageBufferInterfacesOnRelayout(view), 1);
  EXPECT_EQ(log, "a:dead ");
  // The store's own address serves as a unique image identity; IsReleasedWithImage only compares
  // the pointer and never reads through it.
  c->boundTo = reinterpret_cast<MGLImageObject*>(c);
  EXPECT_EQ(mglPruneImageBufferInterfacesWithImage(view, nullptr), 0);
  EXPECT_EQ(mglPruneImageBufferInterfacesWithImage(view, reinterpret_cast<MGLImageObject*>(c)), 1);
  EXPECT_EQ(view->interfaces, nullptr);
  Add(view, 1, "x");
  Add(view, 2, "y");
  auto* kept = new CountingStore(3, "kept", nullptr);
  mglAttachImageBufferInterface(view, kept);
  // Detaching unlinks without destroying, so the test owns the store again and deletes it itself.
  // A second detach finds nothing and returns false.
  EXPECT_TRUE(mglDetachImageBufferInterface(view, kept));
  EXPECT_FALSE(mglDetachImageBufferInterface(view, kept));
  log.clear();
  EXPECT_EQ(mglDeleteAllImageBufferInterfaces(view), 2);
  EXPECT_EQ(log, "y:dead x:dead ");
  delete kept;
  (void)b;
}

TEST_F(StoreChainTest, StoreRemovedDuringItsCallDiesAfterIt) {
  CountingStore* a = Add(view, 16, "a");
  Add(view, 17, "b");
  // a removes itself and b while the walk holds both.
  a->onCall = [this](CountingStore*) {
    // Both removals report success at once, but the log shows "removed" before either death:
    // destruction waits until the walk lets go of the stores.
    EXPECT_TRUE(mglRemoveImageBufferInterface(view, 16));
    EXPECT_TRUE(mglRemoveImageBufferInterface(view, 17));
    log += "removed ";
  };
  mglFlushImageBufferInterfaces(view);
  EXPECT_EQ(log, "b:flush a:flush removed b:dead a:dead ");
  EXPECT_EQ(view->interfaces, nullptr);
}

TEST_F(StoreChainTest, StoreTakingTheGlobalLockInACallCannotDeadlock) {
  CountingStore* s = Add(view, 16, "s");
  // The call waits for another thread that needs the global lock: only a
  // walk that left the lock lets it through.
  s->onCall = [](CountingStore*) {
    std::thread other([] {
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    });
    // If the walk still held the lock, this join would never return, so a regression shows up as a
    // hang, not as a failed expectation.
    other.join();
  };
  EXPECT_EQ(mglInvalidateImageBufferRect(view, nullptr), 0);
  EXPECT_EQ(mglFlushImageBufferInterfaces(view), 0);
  EXPECT_NE(mglFindImageBufferInterface(view, 16, nullptr, false, true), nullptr);
}

TEST_F(StoreChainTest, RemovalFromAnotherThreadWhileCalled) {
  CountingStore* s = Add(root, 16, "s");
  s->onCall = [this](CountingStore*) {
    std::thread other([this] { EXPECT_TRUE(mglRemoveImageBufferInterface(root, 16)); });
    // Joining here makes the removal finish while the store's call is still running, so
    // "still-alive" proves that the removal did not destroy it.
    other.join();
    log += "still-alive ";
  };
  mglFlushImageBufferInterfaces(view);
  EXPECT_EQ(log, "s:flush still-alive s:dead ");
}

TEST_F(StoreChainTest, ReleaseOfTheLastReferenceDestroysTheStores) {
  MGLImageBuffer* b = NewBuffer(4, 4);
  auto* s = new CountingStore(16, "s", &log);
  mglAttachImageBufferInterface(b, s);
  mglAddRefImageBuffer(b);
  mglReleaseImageBuffer(b);
  // The added reference makes two, so the first release destroys nothing and the second takes the
  // store along.
  EXPECT_EQ(log, "");
  mglReleaseImageBuffer(b);
  EXPECT_EQ(log, "s:dead ");
}

}  // namespace

namespace mgl_image_buffer_interface_test {

// Views, names and stores of one root from several threads at once: the
// counts end where they started and no store is used after its end (ASan).
TEST_F(StoreChainTest, SharedRootAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 300; ++i) {
        MGLImageRect r(t, i % 16, 8, 8);
        MGLImageBuffer* v = mglCreateSubImageBuffer(view, &r, 0);
        mglSetImageBufferName(v, u"thread");
        // The key is unique to the thread (100 to 103) and each thread has one store attached at a
        // time, so the removal below hits its own store. The log is null because threads must not
        // append to one string unsynchronised.
        auto* s = new CountingStore(uint32_t(100 + t), "t", nullptr);
        mglAttachImageBufferInterface(v, s, true);
        mglFlushImageBufferInterfaces(v);
        mglInvalidateImageBufferRect(view, nullptr);
        EXPECT_TRUE(mglRemoveImageBufferInterface(root, uint32_t(100 + t)));
        void* pixels = mglAddRefImageBufferPixels(v);
        mglReleaseImageMemory(pixels);
        mglReleaseImageBuffer(v);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(root->references, 2);  // the fixture's root and view
  EXPECT_EQ(root->interfaces, nullptr);
  // Checked before TearDown, since releasing the root would destroy leftover stores and hide a
  // leak from the loop.
  EXPECT_EQ(CountingStore::s_alive, 0);
}

}  // namespace
