// The heap buffer's allocator and the machine's memory operations.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/qlncs/qlncs_heap_buffer.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "common/qlncs/zcs_mirel2_native_rows.h"
#include "system/s_environment.h"
#include "tests/qlncs/probe_object.h"
#include "tests/support/heap_balance.h"

namespace qlncs_machine_memory_test {

using ZCSMirel2::HeapBuffer;
using ZCSMirel2::MakeAddress;
using ZCSMirel2::SegmentOf;

// A machine whose memory operations are the real ones.
class MemoryVM : public ZCSMirel2::StandardVM {
 public:
  // The three overrides do nothing. The tests reach memory only through AllocateBuffer,
  // ReallocateBuffer and FreeBuffer, so no class is created by name and no program code is called.
  ZCSMirel2::Object* NewObject(ZCSMirel2Processor::Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t, uint64_t*) override { return nullptr; }
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override {}
};

// Runs with no default environment; restores it afterwards.
class MachineMemoryTest : public HeapBalancedTest {
 protected:
  // The saved pointer must be taken before the default is cleared, or TearDown would put back
  // null. With no default environment, a MemoryVM that is given none of its own works with
  // built-in limits, which LimitsWithoutEnvironmentChooseHeapOrLargeBlock pins down.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_saved = MSystem::SEnvironmentInterface::m_pDefault;
    MSystem::SEnvironmentInterface::m_pDefault = nullptr;
  }
  // Undoes SetUp in reverse order, so the base class again sees the default environment it saw
  // when it was set up.
  void TearDown() override {
    MSystem::SEnvironmentInterface::m_pDefault = m_saved;
    HeapBalancedTest::TearDown();
  }
  MSystem::SEnvironmentInterface* m_saved = nullptr;
};

using HeapBufferTest = HeapBalancedTest;

// The cases pin down two roundings. The length goes up to a multiple of 8 and is at least 32, and
// the capacity goes up to a multiple of 16. A request of 33 gives 40 and 48, and 1000 stays 1000
// but takes 1008. Only the length may be handed out.
TEST_F(HeapBufferTest, AllocateRoundsSizeAndSetsUpOneFreeBlock) {
  struct Case {
    uint32_t size, length, capacity;
  };
  for (const Case& c : {Case{0, 32, 32}, Case{33, 40, 48}, Case{64, 64, 64}, Case{1000, 1000, 1008}}) {
    HeapBuffer heap;
    ASSERT_EQ(heap.Allocate(c.size, 0), 0u);
    EXPECT_EQ(heap.GetLength(), c.length) << c.size;
    EXPECT_EQ(heap.GetCapacity(), c.capacity) << c.size;
    EXPECT_TRUE(heap.IsEmpty());
    // Starts at 1, an offset that no block can have, so the 0 expected below must have been
    // written by Alloc.
    uint32_t offset = 1;
    // One block of the full length fits only if the fresh heap is a single free block. The
    // one-byte request after it must fail even where the capacity is larger, as with 40 of 48,
    // because the surplus is not part of the heap.
    ASSERT_TRUE(heap.Alloc(offset, c.length));
    EXPECT_EQ(offset, 0u);
    EXPECT_FALSE(heap.IsEmpty());
    EXPECT_FALSE(heap.Alloc(offset, 1));
  }
  // A heap that was never given memory has no blocks, so requests fail and a size query answers 0
  // instead of reading a table.
  HeapBuffer empty;
  uint32_t offset;
  EXPECT_FALSE(empty.Alloc(offset, 1));
  EXPECT_EQ(empty.GetBlockSize(0), 0u);
  // Rounding 0xFFFFFFFF up to a multiple of 8 would wrap to 0 in 32 bits. The request must be
  // refused with 1 and leave a heap that hands out nothing.
  HeapBuffer tooLarge;
  EXPECT_EQ(tooLarge.Allocate(0xFFFFFFFF, 0), 1u);
  EXPECT_FALSE(tooLarge.Alloc(offset, 1));
}

// A block handed out, or grown into a free neighbour, holds zeros, not
// what a freed block left there.
TEST_F(HeapBufferTest, BlocksHandedOutAndGrownHoldZeros) {
  HeapBuffer heap;
  ASSERT_EQ(heap.Allocate(256, 0), 0u);
  uint32_t a, b;
  ASSERT_TRUE(heap.Alloc(a, 128));
  // Leaves a mark in all 128 bytes. The first 64 are seen again through b, the other 64 only when
  // b grows, so both ways of handing out memory are checked against old content.
  std::memset(heap.GetBuffer() + a, 0xA5, 128);
  heap.Free(a);
  ASSERT_TRUE(heap.Alloc(b, 64));
  EXPECT_EQ(b, a);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(heap.GetBuffer()[b + i], 0) << i;
  std::memset(heap.GetBuffer() + b, 0x11, 64);
  // The block grows from 64 to 128 bytes where it lies. Bytes 0 to 63 must keep 0x11, while 64 to
  // 127, which held 0xA5 when a was freed, must now be zero.
  ASSERT_TRUE(heap.Realloc(b, 128));
  EXPECT_EQ(b, a);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(heap.GetBuffer()[b + i], 0x11) << i;
  for (uint32_t i = 64; i < 128; ++i) ASSERT_EQ(heap.GetBuffer()[b + i], 0) << i;
}

TEST_F(HeapBufferTest, FirstFitAlignedBlocksReuseAndJoin) {
  HeapBuffer heap;
  ASSERT_EQ(heap.Allocate(256, 0), 0u);
  uint32_t a, b, c, d;
  // Sizes round up to multiples of 8, so 1, 20 and 8 bytes take 8, 24 and 8. The blocks therefore
  // start at 0, 8 and 32, and b reports 24 rather than the 20 asked for.
  ASSERT_TRUE(heap.Alloc(a, 1));
  ASSERT_TRUE(heap.Alloc(b, 20));
  ASSERT_TRUE(heap.Alloc(c, 8));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 8u);
  EXPECT_EQ(c, 32u);
  EXPECT_EQ(heap.GetBlockSize(b), 24u);
  heap.Free(b);
  EXPECT_EQ(heap.GetBlockSize(b), 0u);
  ASSERT_TRUE(heap.Alloc(d, 16));  // first fit: the hole left by b
  EXPECT_EQ(d, 8u);
  // This order covers different joins. Freeing a meets no free neighbour, d then joins a in front
  // and the 8 bytes left over at 24 behind, and c joins the hole 0 to 31 with the free rest from
  // 40 on.
  heap.Free(a);
  heap.Free(d);
  heap.Free(c);
  EXPECT_TRUE(heap.IsEmpty());
  ASSERT_TRUE(heap.Alloc(a, 256));  // the holes joined again
  EXPECT_EQ(a, 0u);
}

TEST_F(HeapBufferTest, FreeOfAnOffsetThatStartsNoBlockDoesNothing) {
  HeapBuffer heap;
  ASSERT_EQ(heap.Allocate(128, 0), 0u);
  uint32_t a, b;
  ASSERT_TRUE(heap.Alloc(a, 32));
  ASSERT_TRUE(heap.Alloc(b, 32));
  // The heap holds a at 0, b at 32 and a free block at 64. Offset 8 lies within a, 64 starts a
  // block that is already free, and 4096 is past the end of the 128 bytes.
  heap.Free(a + 8);  // inside a block
  heap.Free(64);     // the free rest
  heap.Free(4096);   // beyond the heap
  EXPECT_EQ(heap.GetBlockSize(a), 32u);
  EXPECT_EQ(heap.GetBlockSize(b), 32u);
  uint32_t c;
  // The 64 bytes from offset 64 are exactly what should still be free. If one of the three calls
  // above had released memory, the request for 8 more bytes would succeed.
  ASSERT_TRUE(heap.Alloc(c, 64));
  EXPECT_EQ(c, 64u);
  EXPECT_FALSE(heap.Alloc(c, 8));
  heap.Free(a);
  // By now a is free, so the second call must find no used block at offset 0 and must leave its
  // neighbour b as it is.
  heap.Free(a);  // twice
  EXPECT_EQ(heap.GetBlockSize(b), 32u);
}

TEST_F(HeapBufferTest, ReallocGrowsInPlaceMovesOrFails) {
  HeapBuffer heap;
  ASSERT_EQ(heap.Allocate(128, 0), 0u);
  uint32_t a, b;
  ASSERT_TRUE(heap.Alloc(a, 16));
  std::memcpy(heap.GetBuffer() + a, "0123456789abcdef", 16);
  // Realloc takes the offset by reference and may change it. The copy keeps a as the old position
  // to compare with.
  uint32_t offset = a;
  ASSERT_TRUE(heap.Realloc(offset, 40));  // into the free rest
  EXPECT_EQ(offset, a);
  EXPECT_EQ(heap.GetBlockSize(a), 40u);
  // Shrinking from 40 to 8 bytes returns offsets 8 to 39 to the free space, which is why b lands
  // at 8 and then blocks growth in place.
  ASSERT_TRUE(heap.Realloc(offset, 8));  // shrink in place
  EXPECT_EQ(offset, a);
  ASSERT_TRUE(heap.Alloc(b, 8));
  EXPECT_EQ(b, 8u);
  // Growth to 24 needs offsets 8 to 23, but b holds 8 to 15. The first free block that fits starts
  // at 16. Only the 8 bytes the block held after shrinking are sure to be carried over, and the
  // old block at 0 is freed.
  ASSERT_TRUE(heap.Realloc(offset, 24));  // blocked by b: moves
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(std::memcmp(heap.GetBuffer() + offset, "01234567", 8), 0);
  EXPECT_EQ(heap.GetBlockSize(a), 0u);
  // A failed Realloc must leave both the block and the caller's offset as they were, since the
  // caller goes on using them. The same holds below for an offset that points inside a block.
  EXPECT_FALSE(heap.Realloc(offset, 200));  // no room anywhere
  EXPECT_EQ(heap.GetBlockSize(offset), 24u);
  uint32_t inside = offset + 8;
  EXPECT_FALSE(heap.Realloc(inside, 8));
  EXPECT_EQ(inside, offset + 8);
}

TEST_F(HeapBufferTest, ProgramWritingOverItsWholeHeapCannotCorruptTheAllocator) {
  HeapBuffer heap;
  ASSERT_EQ(heap.Allocate(512, 0), 0u);
  uint32_t a, b;
  ASSERT_TRUE(heap.Alloc(a, 100));
  ASSERT_TRUE(heap.Alloc(b, 100));
  // Overwrites the used blocks and the free rest alike. The frees and the reuse that follow work
  // only if the block table is kept apart from the bytes a program can write.
  std::memset(heap.GetBuffer(), 0xFF, heap.GetLength());
  heap.Free(a);
  EXPECT_EQ(heap.GetBlockSize(b), 104u);
  uint32_t c;
  // 100 bytes round up to 104, so this request fills the hole left by a exactly and must get the
  // same offset.
  ASSERT_TRUE(heap.Alloc(c, 104));
  EXPECT_EQ(c, a);
  heap.Free(b);
  heap.Free(c);
  EXPECT_TRUE(heap.IsEmpty());
}

TEST_F(HeapBufferTest, ObjectReportsItsBlockAndIsMadeByItsNewObjectFunction) {
  ZCSMirel2::Object* object = zcs_new_object_MSystem_HeapBuffer(nullptr, 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(std::u16string(object->GetTypeName()), u"MSystem::HeapBuffer");
  EXPECT_TRUE(object->IsKindOf(&ZCSMirel2::Buffer::m_RuntimeClass));
  // A heap buffer is a kind of Buffer but not a BufferObject. The machine tests below rely on that
  // difference to tell a heap buffer from a large block.
  EXPECT_FALSE(object->IsKindOf(&ZCSMirel2::BufferObject::m_RuntimeClass));
  auto* heap = static_cast<ZCSMirel2::HeapBufferObject*>(object);
  ASSERT_EQ(heap->Allocate(64, 0), 0u);
  ZCSMirel2::BufferInfo info{};
  ASSERT_EQ(object->GetBufferInfo(&info), &info);
  EXPECT_EQ(info.base, 0u);
  EXPECT_EQ(info.length, 64u);
  EXPECT_EQ(info.host, heap->GetBuffer());
  // The lookup key is the type name with "::" written as "_", so MSystem::HeapBuffer is found as
  // MSystem_HeapBuffer.
  EXPECT_EQ(ZCSMirel2::FindNewObjectEntry(u"MSystem_HeapBuffer"), &zcs_new_object_MSystem_HeapBuffer);
  delete object;
}

TEST_F(HeapBufferTest, ThreadsAllocatingAndFreeingInOneHeap) {
  HeapBuffer heap;
  ASSERT_EQ(heap.Allocate(64 * 1024, 0), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&heap, t] {
      for (int i = 0; i < 2000; ++i) {
        uint32_t offset;
        // The sizes run from 8 to 40 bytes in steps of 8. The written byte lies in a block this
        // thread owns, so only the allocator's table is shared between the threads.
        if (!heap.Alloc(offset, 8 + (i % 5) * 8)) continue;
        heap.GetBuffer()[offset] = static_cast<uint8_t>(t);
        // The result can be ignored. A moved block updates offset and a failed call leaves it, so
        // the Free that follows names this thread's block either way.
        if (i % 3 == 0) heap.Realloc(offset, 64);
        heap.Free(offset);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(heap.IsEmpty());
  uint32_t offset;
  // The whole 64 KB can be handed out as one block only if the holes left by the four threads were
  // joined again.
  EXPECT_TRUE(heap.Alloc(offset, 64 * 1024));
}

// --- the machine ---

TEST_F(MachineMemoryTest, LimitsWithoutEnvironmentChooseHeapOrLargeBlock) {
  MemoryVM vm;
  // Without an environment a block of up to 1024 bytes comes from a heap buffer of 61440 bytes.
  // One byte more gets an object of its own, and its address then has offset 0.
  const uint64_t small = vm.AllocateBuffer(1024, 0);
  ASSERT_NE(small, 0u);
  EXPECT_EQ(SegmentOf(small) >> 24, ZCSMirel2::kSegmentLocalObject);
  auto* heap = dynamic_cast<ZCSMirel2::HeapBufferObject*>(vm.GetObject(SegmentOf(small)));
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->GetLength(), 61440u);
  const uint64_t large = vm.AllocateBuffer(1025, 0);
  ASSERT_NE(large, 0u);
  EXPECT_EQ(static_cast<uint32_t>(large), 0u);
  EXPECT_EQ(SegmentOf(large) >> 24, ZCSMirel2::kSegmentLocalObject);
  EXPECT_NE(dynamic_cast<ZCSMirel2::BufferObject*>(vm.GetObject(SegmentOf(large))), nullptr);
  EXPECT_NE(vm.TranslateAddress(0, SegmentOf(large), 1025), nullptr);
  EXPECT_NE(vm.TranslateAddress(static_cast<uint32_t>(small), SegmentOf(small), 1024), nullptr);
  // Both come from the heap buffer already made.
  const uint64_t second = vm.AllocateBuffer(16, 1);
  EXPECT_EQ(SegmentOf(second), SegmentOf(small));
  // The second argument picks the heap: 0 and 1 gave a local segment above, and 2 gives a shared
  // one. The shared heap has its own heap buffer, even though the local one still has room.
  const uint64_t shared = vm.AllocateBuffer(16, 2);
  EXPECT_EQ(SegmentOf(shared) >> 24, ZCSMirel2::kSegmentSharedObject);
  const uint64_t sharedLarge = vm.AllocateBuffer(5000, 2);
  EXPECT_EQ(SegmentOf(sharedLarge) >> 24, ZCSMirel2::kSegmentSharedObject);
  // Only heap buffers are listed, so the large blocks in both heaps do not show up. The second
  // call reuses the list and must replace its content, not add to it.
  MSystem::SArray<uint32_t> list;
  vm.ListHeapBuffers(list, ZCSMirel2::kSegmentLocalObject);
  ASSERT_EQ(list.GetLength(), 1u);
  EXPECT_EQ(list[0], SegmentOf(small));
  vm.ListHeapBuffers(list, ZCSMirel2::kSegmentSharedObject);
  ASSERT_EQ(list.GetLength(), 1u);
  EXPECT_EQ(list[0], SegmentOf(shared));
  vm.ReleaseAllObjects();
}

TEST_F(MachineMemoryTest, LargeRequestWithRaisedMaximumSizesItsHeapBuffer) {
  MSystem::SEnvironment env;
  env.SetMaxHeapBlock(100000);
  env.SetHeapSize(61440);
  MemoryVM vm;
  vm.SetEnvironment(&env);
  // With the maximum raised to 100000, a request of 61300 bytes still goes into a heap buffer. It
  // would fit in the configured 61440 bytes, yet the buffer is made 61696 bytes long, 256 more, so
  // the size follows the request as well as the setting.
  const uint64_t address = vm.AllocateBuffer(61300, 0);
  ASSERT_NE(address, 0u);
  auto* heap = dynamic_cast<ZCSMirel2::HeapBufferObject*>(vm.GetObject(SegmentOf(address)));
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->GetLength(), 61696u);
  vm.ReleaseAllObjects();
}

TEST_F(MachineMemoryTest, ReallocateAllocatesGrowsIntoLargeBlockAndShrinksInPlace) {
  MemoryVM vm;
  // An old address of 0 makes the call a plain allocation.
  const uint64_t first = vm.ReallocateBuffer(0, 100);
  ASSERT_NE(first, 0u);
  EXPECT_NE(dynamic_cast<ZCSMirel2::HeapBufferObject*>(vm.GetObject(SegmentOf(first))), nullptr);
  auto* bytes = static_cast<uint8_t*>(vm.TranslateAddress(static_cast<uint32_t>(first), SegmentOf(first), 100));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
  const uint64_t same = vm.ReallocateBuffer(first, 200);  // room behind it
  EXPECT_EQ(same, first);
  // 4000 bytes exceed the 1024 limit for heap blocks, so the content moves to a large block with
  // its own segment. The old block must be freed only after its bytes are copied.
  const uint64_t large = vm.ReallocateBuffer(first, 4000);
  ASSERT_NE(large, 0u);
  EXPECT_NE(SegmentOf(large), SegmentOf(first));
  EXPECT_EQ(static_cast<uint32_t>(large), 0u);
  bytes = static_cast<uint8_t*>(vm.TranslateAddress(0, SegmentOf(large), 4000));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], i);
  // A large block shrinks without changing its address, but its length does change: reaching for
  // 2001 bytes must fail once it holds 2000.
  EXPECT_EQ(vm.ReallocateBuffer(large, 2000), large);
  EXPECT_EQ(vm.TranslateAddress(0, SegmentOf(large), 2001), nullptr);
  // The old heap block was freed: the heap buffer is empty again.
  auto* heap = dynamic_cast<ZCSMirel2::HeapBufferObject*>(vm.GetObject(SegmentOf(first)));
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(heap->IsEmpty());
  // A handle that names no buffer: 0 and nothing changed.
  EXPECT_EQ(vm.ReallocateBuffer(MakeAddress(0x07000777, 0), 10), 0u);
  // A large block is an object of its own, so freeing its memory also releases the handle, and the
  // segment then names nothing.
  vm.FreeBuffer(large, nullptr);
  EXPECT_EQ(vm.GetObject(SegmentOf(large)), nullptr);
  vm.ReleaseAllObjects();
}

TEST_F(MachineMemoryTest, EmptyHeapBufferStaysWhileTheCurrentOneHoldsBlocks) {
  MSystem::SEnvironment env;
  env.SetMaxHeapBlock(1024);
  env.SetHeapSize(1024);
  MemoryVM vm;
  vm.SetEnvironment(&env);
  // Fill a first heap buffer, then make a second one current.
  const uint64_t a = vm.AllocateBuffer(1000, 0);
  // The first buffer has 1024 bytes and 1000 are in use, so this request does not fit and a second
  // buffer becomes the current one.
  const uint64_t b = vm.AllocateBuffer(1000, 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(SegmentOf(a), SegmentOf(b));
  vm.FreeBuffer(a, nullptr);
  EXPECT_NE(vm.GetObject(SegmentOf(a)), nullptr);  // kept: the current one holds b
  vm.FreeBuffer(b, nullptr);
  EXPECT_EQ(vm.GetObject(SegmentOf(b)), nullptr);  // the current one, now empty, goes
  // The first one serves again after the scan drops the released handle.
  const uint64_t c = vm.AllocateBuffer(1000, 0);
  EXPECT_EQ(SegmentOf(c), SegmentOf(a));
  vm.ReleaseAllObjects();
}

TEST_F(MachineMemoryTest, FreeReleasesOnlyMemoryBlocks) {
  MemoryVM vm;
  auto* probe = new vm_test::ProbeObject;
  const uint64_t handle = vm.RegisterObject(probe, 1);
  ASSERT_NE(handle, 0u);
  // The handle names a registered object that is no memory block, so FreeBuffer must leave it
  // alone.
  vm.FreeBuffer(handle, nullptr);
  EXPECT_EQ(vm.GetObject(SegmentOf(handle)), probe);
  vm.FreeBuffer(MakeAddress(0x07000999, 0), nullptr);  // names nothing
  const uint64_t block = vm.AllocateBuffer(32, 0);
  vm.FreeBuffer(block + 8, nullptr);  // inside the block: nothing happens
  EXPECT_NE(vm.GetObject(SegmentOf(block)), nullptr);
  vm.ReleaseAllObjects();
}

TEST_F(MachineMemoryTest, ThreadsAllocatingAndFreeingKeepTheHeapsSound) {
  MemoryVM vm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&vm, t] {
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 16 to 1515 bytes, so both heap blocks and large blocks occur. Odd threads
        // use the shared heap and even ones the local heap, which makes two threads compete in
        // each.
        const uint32_t size = static_cast<uint32_t>(16 + (i * 37) % 1500);
        const uint64_t address = vm.AllocateBuffer(size, t & 1 ? 2 : 0);
        // A failed ASSERT returns only from the lambda, so that thread stops and the join below
        // still completes.
        ASSERT_NE(address, 0u);
        // Another thread's free of the last block in a heap buffer must not
        // take this block's buffer away.
        auto* bytes = static_cast<uint8_t*>(vm.TranslateAddress(static_cast<uint32_t>(address), SegmentOf(address), size));
        ASSERT_NE(bytes, nullptr);
        bytes[0] = static_cast<uint8_t>(t);
        vm.FreeBuffer(address, nullptr);
      }
    });
  for (std::thread& thread : threads) thread.join();
  vm.ReleaseAllObjects();
}

}  // namespace
