#include "kavren/natives/ks_engine_memory_views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "support/heap_balance.h"


namespace ks_engine_memory_views_test {
using namespace Kavren;

class Block : public MSystem::SObject {
 public:
  uint8_t bytes[32] = {};
};

using EngineMemoryViews = HeapBalancedTest;

// Each kind of end revokes exactly the views it names.
TEST_F(EngineMemoryViews, LockEndsTagsOwnersAndDeletionsRevokeTheirOwnViews) {
  auto* a = new Block;
  auto* b = new Block;
  auto* owner = new KSNativeObject(nullptr, nullptr);
  auto make = [](Block* block) {
    auto* buffer = new KSArrayBuffer(nullptr);
    buffer->AttachMemory(block->bytes, sizeof block->bytes);
    return buffer;
  };
  KSArrayBuffer* views[] = {make(a), make(a), make(a), make(b)};
  ASSERT_TRUE(KSEngineMemoryViews::AddView(a, nullptr, views[0], 1));
  ASSERT_TRUE(KSEngineMemoryViews::AddView(a, nullptr, views[1], 2));
  ASSERT_TRUE(KSEngineMemoryViews::AddView(a, owner, views[2], 2));
  ASSERT_TRUE(KSEngineMemoryViews::AddView(b, nullptr, views[3], 1));
  EXPECT_FALSE(KSEngineMemoryViews::AddView(nullptr, nullptr, views[0], 0));
  EXPECT_FALSE(KSEngineMemoryViews::AddView(a, nullptr, nullptr, 0));
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 4u);
  for (KSArrayBuffer* view : views) EXPECT_EQ(view->GetRefCount(), 2);

  EXPECT_EQ(KSEngineMemoryViews::RevokeViewsOf(a, 1), 1u);
  EXPECT_EQ(views[0]->GetSize(), 0u);
  EXPECT_EQ(views[0]->AddressOf(0, 1), nullptr);
  EXPECT_EQ(views[1]->GetSize(), 32u);
  // The wrapper's release revokes what it made, and only that.
  owner->ReleaseNativeObject();
  EXPECT_EQ(views[2]->GetSize(), 0u);
  EXPECT_EQ(views[1]->GetSize(), 32u);
  delete b;
  EXPECT_EQ(views[3]->GetSize(), 0u);
  EXPECT_EQ(KSEngineMemoryViews::RevokeViewsOf(a), 1u);
  EXPECT_EQ(views[1]->GetSize(), 0u);
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);
  for (KSArrayBuffer* view : views) {
    EXPECT_EQ(view->GetRefCount(), 1);
    KSObject::ReleaseWithoutContext(view);
  }
  KSObject::ReleaseWithoutContext(owner);
  delete a;
}

// Threads make views and end them by all three ways at once; every view
// ends detached and every record and buffer goes.
TEST_F(EngineMemoryViews, EightThreadsMakeAndRevokeViewsTogether) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> attached{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto* block = new Block;
        auto* owner = new KSNativeObject(nullptr, nullptr);
        KSArrayBuffer* buffers[3];
        for (KSArrayBuffer*& buffer : buffers) {
          buffer = new KSArrayBuffer(nullptr);
          buffer->AttachMemory(block->bytes, sizeof block->bytes);
          KSEngineMemoryViews::AddView(block, owner, buffer, static_cast<uint32_t>(round % 3));
        }
        switch ((t + round) % 3) {
          case 0:
            KSEngineMemoryViews::RevokeViewsOf(block);
            break;
          case 1:
            owner->ReleaseNativeObject();
            break;
          default:
            break;  // the deletion below
        }
        delete block;
        for (KSArrayBuffer* buffer : buffers) {
          if (buffer->GetSize() != 0) ++attached;
          KSObject::ReleaseWithoutContext(buffer);
        }
        KSObject::ReleaseWithoutContext(owner);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(attached.load(), 0);
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);
}

// Many views kept at once: each wrapper's release, each end and each
// deletion costs what it touches, not what the others keep. Before, every
// release of any wrapper walked every view (20,000 views and 20,000
// releases took seconds of processor time), and a deletion walked the
// list once per view of the object.
TEST_F(EngineMemoryViews, ManyViewsDoNotSlowOtherWrappersOrTheirOwnEnd) {
  constexpr int kViews = 20000;
  auto* block = new Block;
  auto* owner = new KSNativeObject(nullptr, nullptr);
  std::vector<KSArrayBuffer*> views;
  for (int i = 0; i < kViews; ++i) {
    auto* buffer = new KSArrayBuffer(nullptr);
    buffer->AttachMemory(block->bytes, sizeof block->bytes);
    ASSERT_TRUE(KSEngineMemoryViews::AddView(block, i % 2 ? owner : nullptr, buffer, static_cast<uint32_t>(i % 3)));
    views.push_back(buffer);
  }
  const std::clock_t start = std::clock();
  for (int i = 0; i < kViews; ++i) {
    auto* other = new KSNativeObject(nullptr, nullptr);
    KSObject::ReleaseWithoutContext(other);
  }
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), static_cast<uint32_t>(kViews));
  EXPECT_EQ(KSEngineMemoryViews::RevokeViewsOf(block, 7), 0u);
  owner->ReleaseNativeObject();  // half of them
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), static_cast<uint32_t>(kViews / 2));
  delete block;  // the rest
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("20,000 wrapper releases and the ends of 20,000 views: %.3f s of processor time\n", seconds);
  EXPECT_LT(seconds, 0.5);
  EXPECT_EQ(KSEngineMemoryViews::GetViewCount(), 0u);
  for (KSArrayBuffer* view : views) {
    EXPECT_EQ(view->GetSize(), 0u);
    KSObject::ReleaseWithoutContext(view);
  }
  KSObject::ReleaseWithoutContext(owner);
}

}  // namespace
