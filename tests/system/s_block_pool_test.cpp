#include "system/s_block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "system/s_str_sort_object_array.h"
#include "system/s_xml_document.h"
#include "platform/virtual_memory.h"


namespace s_block_pool_test {
using MSystem::SBlockPool;
using MSystem::SString;
using MSystem::SXMLDocument;

uint32_t LiveChunks() { return SBlockPool::GetLiveChunks(); }


TEST(BlockPoolTest, PoolsOnlyInsideAScopeAndOnlySmallBlocks) {
  void* outside = SBlockPool::Allocate(40);
  EXPECT_FALSE(SBlockPool::IsPooled(outside));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(outside) % 16, 0u);
  void* small = nullptr;
  void* large = nullptr;
  void* nested = nullptr;
  {
    SBlockPool::Scope scope;
    small = SBlockPool::Allocate(40);
    large = SBlockPool::Allocate(SBlockPool::kMaxPooled + 1);
    {
      SBlockPool::Scope inner;
      nested = SBlockPool::Allocate(8);
    }
    EXPECT_TRUE(SBlockPool::IsPooled(small));
    EXPECT_FALSE(SBlockPool::IsPooled(large));
    EXPECT_TRUE(SBlockPool::IsPooled(nested));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 8, 0u);
  }
  std::memset(small, 0xA5, 40);
  std::memset(large, 0x5A, SBlockPool::kMaxPooled + 1);
  for (void* block : {outside, small, large, nested}) SBlockPool::Free(block);
  SBlockPool::Free(nullptr);
}

// A chunk goes back to the heap with its last block, whichever goes last,
// and not before: blocks written after the others died stay usable (the
// sanitizer build reports a chunk returned too early).
TEST(BlockPoolTest, ChunksLiveAsLongAsTheirLastBlock) {
  uint32_t before = LiveChunks();
  void* one = nullptr;
  {
    SBlockPool::Scope scope;
    one = SBlockPool::Allocate(16);
  }
  EXPECT_EQ(LiveChunks(), before + 1);
  SBlockPool::Free(one);
  EXPECT_EQ(LiveChunks(), before);

  std::vector<char*> blocks;
  {
    SBlockPool::Scope scope;
    for (int i = 0; i < 5000; ++i) blocks.push_back(static_cast<char*>(SBlockPool::Allocate(24 + i % 100)));
  }
  EXPECT_GT(LiveChunks(), before);
  // Free all but the first and last few, in an order unlike the carving.
  for (size_t i = 3; i + 3 < blocks.size(); i += 2) SBlockPool::Free(blocks[i]);
  for (size_t i = 4; i + 3 < blocks.size(); i += 2) SBlockPool::Free(blocks[i]);
  for (size_t i : {0, 1, 2}) std::memset(blocks[i], 1, 24);
  for (size_t i = blocks.size() - 3; i < blocks.size(); ++i) std::memset(blocks[i], 2, 24);
  for (size_t i : {0, 1, 2}) SBlockPool::Free(blocks[i]);
  for (size_t i = blocks.size() - 3; i < blocks.size(); ++i) SBlockPool::Free(blocks[i]);
  EXPECT_EQ(LiveChunks(), before);
}

TEST(BlockPoolTest, BlocksMayBeFreedOnOtherThreads) {
  uint32_t before = LiveChunks();
  constexpr int kThreads = 4;
  std::vector<void*> blocks[kThreads];
  {
    SBlockPool::Scope scope;
    for (int i = 0; i < 20000; ++i) blocks[i % kThreads].push_back(SBlockPool::Allocate(48));
  }
  std::vector<std::thread> threads;
  for (auto& list : blocks)
    threads.emplace_back([&list] {
      for (void* block : list) SBlockPool::Free(block);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(LiveChunks(), before);
}

// Nodes taken out of a read tree outlive it, and trees read on one thread
// can be taken apart on another.
TEST(BlockPoolTest, ReadNodesOutliveTheirTree) {
  uint32_t before = LiveChunks();
  SXMLDocument* kept = nullptr;
  {
    SXMLDocument root;
    std::u16string text = u"<list>";
    for (int i = 0; i < 3000; ++i) text += u"<item a=\"1\" b=\"two\"><sub c=\"3\"/></item>";
    text += u"</list>";
    ASSERT_EQ(root.ParseText(text.c_str(), nullptr), 0);
    SXMLDocument* list = root.GetChildAt(0);
    ASSERT_EQ(list->GetChildCount(), 3000u);
    EXPECT_TRUE(SBlockPool::IsPooled(list));
    kept = list->GetChildAt(1500);
    list->GetChildren()[1500] = nullptr;  // taken out
    kept->GetChildAt(0)->GetAttributes().SetAt(u"moved", new SXMLDocument::AttributeValue);
  }
  EXPECT_EQ(kept->GetAttrString(u"b", u"").Compare(u"two"), 0);
  EXPECT_EQ(kept->GetChildAt(0)->GetAttrInteger(u"c", 0), 3);
  kept->SetAttrString(u"d", u"new");
  EXPECT_EQ(kept->GetAttributes().GetLength(), 3u);
  std::thread([kept] { delete kept; }).join();
  EXPECT_EQ(LiveChunks(), before);
}

// Array storage made small inside a scope is pooled; growing copies it to a
// new block (pooled while small and the scope is open, else from the
// hooks) with its contents, and a pooled buffer moved out lives on.
TEST(BlockPoolTest, PooledArrayStorageGrowsAndMovesOut) {
  uint32_t before = LiveChunks();
  SString moved;
  MSystem::SArray<uint32_t> numbers;
  {
    SBlockPool::Scope scope;
    SString text(u"abc");
    EXPECT_TRUE(SBlockPool::IsPooled(text.GetData()));
    text += u"defgh";
    EXPECT_TRUE(SBlockPool::IsPooled(text.GetData()));
    std::u16string expected = u"abcdefgh";
    for (int i = 0; i < 700; ++i) {
      text.AppendChar(static_cast<char16_t>(u'a' + i % 26));
      expected += static_cast<char16_t>(u'a' + i % 26);
    }
    EXPECT_FALSE(SBlockPool::IsPooled(text.GetData()));
    EXPECT_EQ(std::u16string(text.GetString(), text.GetTextLength()), expected);

    for (uint32_t i = 0; i < 300; ++i) numbers.Add(i * 7);  // pooled at first, hooks later
    SString inner(u"made inside");
    moved = static_cast<SString&&>(inner);
    EXPECT_TRUE(SBlockPool::IsPooled(moved.GetData()));
  }
  EXPECT_GT(LiveChunks(), before);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(numbers[i], i * 7);
  EXPECT_EQ(moved.Compare(u"made inside"), 0);
  moved += u", grown outside";
  EXPECT_FALSE(SBlockPool::IsPooled(moved.GetData()));
  EXPECT_EQ(moved.Compare(u"made inside, grown outside"), 0);
  EXPECT_EQ(LiveChunks(), before);
}

// Frees inside a batch settle when the batch moves to another chunk or the
// outermost batch closes: never early (the blocks freed last stay usable
// until then) and never lost.
TEST(BlockPoolTest, FreeBatchesSettleLateButCompletely) {
  uint32_t before = LiveChunks();
  std::vector<void*> blocks;
  {
    SBlockPool::Scope scope;
    for (int i = 0; i < 4000; ++i) blocks.push_back(SBlockPool::Allocate(100));
  }
  uint32_t made = LiveChunks() - before;
  ASSERT_GT(made, 2u);
  {
    SBlockPool::FreeBatch batch;
    {
      SBlockPool::FreeBatch inner;
      for (size_t i = 0; i < blocks.size(); i += 2) SBlockPool::Free(blocks[i]);
    }
    EXPECT_EQ(LiveChunks(), before + made);  // every chunk still has live blocks
    for (size_t i = 1; i < blocks.size(); i += 2) SBlockPool::Free(blocks[i]);
    EXPECT_GE(LiveChunks(), before + 1);  // the last run is not settled yet
  }
  EXPECT_EQ(LiveChunks(), before);
}

// With no pages to keep, free chunks give their pages back in runs before
// they are listed again; chunks taken afterwards work as new ones.
TEST(BlockPoolTest, ChunksWhosePagesWentBackAreReused) {
  size_t limit = platform::SetMemoryCacheLimit(0);
  uint32_t before = LiveChunks();
  for (int round = 0; round < 3; ++round) {
    std::vector<char*> blocks;
    {
      SBlockPool::Scope scope;
      for (int i = 0; i < 20000; ++i) {
        char* block = static_cast<char*>(SBlockPool::Allocate(200));
        std::memset(block, round + i, 200);
        blocks.push_back(block);
      }
    }
    for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i][199], static_cast<char>(round + i));
    // Freed from the last chunk to the first, then in carving order.
    for (size_t i = blocks.size() / 2; i-- > 0;) SBlockPool::Free(blocks[i]);
    for (size_t i = blocks.size() / 2; i < blocks.size(); ++i) SBlockPool::Free(blocks[i]);
    EXPECT_EQ(LiveChunks(), before);
  }
  platform::SetMemoryCacheLimit(limit);
}

}  // namespace s_block_pool_test
