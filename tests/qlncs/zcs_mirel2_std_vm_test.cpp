// The standard machine's address space: handles, registration and release,
// translation with its bounds, import numbers, releasing everything, and
// formatting from argument slots.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "system/s_file_interface.h"
#include "tests/qlncs/vm_test_support.h"
#include "tests/support/heap_balance.h"

namespace zcs_mirel2_std_vm_test {

using vm_test::ProbeObject;
using vm_test::TestVM;
using ZCSMirel2::BufferInfo;
using ZCSMirel2::Object;
using ZCSMirel2::SegmentOf;

// Adds nothing to its base. Each test builds its own TestVM, which is why the expected handles can
// count from index 0.
class StandardVMTest : public HeapBalancedTest {};

TEST_F(StandardVMTest, RegisterReleaseAndReuseAnIndex) {
  TestVM vm;
  ProbeObject* o = new ProbeObject;
  // Registering hands the object to the machine, which deletes it on release, so the test must not
  // delete it. The handle sits in the upper 32 bits of the address and the offset in the lower 32,
  // here 0.
  uint64_t address = vm.RegisterObject(o, 0);
  EXPECT_EQ(address, uint64_t{0x07000000} << 32);
  EXPECT_EQ(o->m_handle, 0x07000000u);
  EXPECT_EQ(vm.GetObject(0x07000000), o);
  EXPECT_EQ(vm.GetObjectLocked(0x07000000), o);
  vm.ReleaseHandle(address, nullptr);
  EXPECT_EQ(vm.GetObject(0x07000000), nullptr);
  ProbeObject* next = new ProbeObject;
  EXPECT_EQ(vm.RegisterObject(next, 1), address);  // the index is given again
  EXPECT_EQ(vm.GetObject(0x07000000), next);
  // A null object takes no index; the answer is address 0.
  EXPECT_EQ(vm.RegisterObject(nullptr, 0), 0u);
}

TEST_F(StandardVMTest, KindsChooseTheHeap) {
  TestVM vm;
  struct Case {
    // The rows depend on their order. Kinds 0, 1, 4 and 0xFFFFFFFF share the heap with top byte
    // 0x07 and take indices 0, 1, 2 and 3 in turn, while kinds 2 and 3 each start a heap of their
    // own at index 0.
    uint32_t kind, segment;
  } cases[] = {{0, 0x07000000}, {1, 0x07000001}, {2, 0x08000000},
               {3, 0x09000000}, {4, 0x07000002}, {0xFFFFFFFF, 0x07000003}};
  for (const Case& c : cases) {
    ProbeObject* o = new ProbeObject;
    EXPECT_EQ(SegmentOf(vm.RegisterObject(o, c.kind)), c.segment) << c.kind;
    EXPECT_EQ(vm.GetObject(c.segment), o);
  }
}

TEST_F(StandardVMTest, SegmentsWithoutObjectsOrBlocksGiveNull) {
  TestVM vm;
  vm.RegisterObject(new ProbeObject, 0);  // no memory block
  BufferInfo info{};
  // The only object sits at 0x07000000, so 0x07000001 is the first index never given out,
  // 0x07FFFFFF the largest that fits the low 24 bits, and 0x08000000 the start of a heap that is
  // still empty.
  for (uint32_t segment :
       {0x03000000u, 0x00000000u, 0xFF000000u, 0x07000001u, 0x07FFFFFFu, 0x0A000000u, 0x01000000u, 0x08000000u})
    EXPECT_EQ(vm.GetObject(segment), nullptr) << std::hex << segment;
  // The object itself is found, so the null from the block lookup below comes from its lack of
  // memory and not from a bad handle.
  EXPECT_NE(vm.GetObject(0x07000000), nullptr);
  EXPECT_EQ(vm.GetMemoryBlock(&info, 0x07000000), nullptr);
  EXPECT_EQ(vm.GetMemoryBlockLocked(&info, 0x03000000), nullptr);
  EXPECT_EQ(vm.TranslateAddress(0, 0x07000000, 1), nullptr);
}

TEST_F(StandardVMTest, TranslationStaysInsideTheBlock) {
  TestVM vm;
  ZCSMirel2::BufferObject* block = new ZCSMirel2::BufferObject;
  // Allocate answers 0 on success. With 32 bytes based at 0x100, the bytes have offsets 0x100 to
  // 0x11F.
  ASSERT_EQ(block->Allocate(32, 0x100), 0u);
  uint32_t s = SegmentOf(vm.RegisterObject(block, 0));
  uint8_t* host = block->GetBuffer();
  // A valid offset maps to the buffer plus its distance from the base: 0x11F gives host + 31.
  // Offset 0x120 is one past the end and passes only with size 0. The huge sizes guard against a
  // wrapping sum: 0x110 + 0xFFFFFFFFFFFFFFF8 wraps to 0x108, which would look like an end inside
  // the block.
  struct Case {
    uint32_t offset;
    uint64_t size;
    bool valid;
  } cases[] = {
      {0x100, 1, true},
      {0x100, 32, true},
      {0x11F, 1, true},  // the last byte
      {0x11F, 2, false},
      {0x120, 0, true},
      {0x120, 1, false},
      {0xFF, 1, false},  // below base
      {0x100, 33, false},
      {0x100, 0xFFFFFFFF, false},           // size near 2^32
      {0x110, 0xFFFFFFFFFFFFFFF8u, false},  // size near 2^64
      {0x80000100, 1, false},
      {0xFFFFFFFF, 1, false},
      {0x100, 0, true},
  };
  for (const Case& c : cases) {
    void* p = vm.TranslateAddress(c.offset, s, c.size);
    if (c.valid)
      EXPECT_EQ(p, host + (c.offset - 0x100)) << std::hex << c.offset << " " << c.size;
    else
      EXPECT_EQ(p, nullptr) << std::hex << c.offset << " " << c.size;
  }
}

TEST_F(StandardVMTest, RegisterObjectAtPlacesMovesGrowsOrRefuses) {
  TestVM vm;
  ProbeObject* a = new ProbeObject;
  EXPECT_EQ(vm.RegisterObjectAt(nullptr, 0x08000005, a), uint64_t{0x08000005} << 32);  // grows to 5
  EXPECT_EQ(vm.RegisterObjectAt(nullptr, 0x08000005, a), uint64_t{0x08000005} << 32);  // same: unchanged
  ProbeObject* b = new ProbeObject;
  // A place held by another object is not overwritten, so a caller has to use the returned address
  // and not the one it asked for.
  uint64_t moved = vm.RegisterObjectAt(nullptr, 0x08000005, b);  // occupied: a free index
  EXPECT_NE(moved, uint64_t{0x08000005} << 32);
  EXPECT_EQ(vm.GetObject(SegmentOf(moved)), b);
  EXPECT_EQ(vm.GetObject(0x08000005), a);
  // Lives on the test's stack, so the machine must not take it over. Each refused segment gives 0
  // and leaves its handle at 0.
  ProbeObject c;
  for (uint32_t segment : {0x05000001u, 0x01000000u, 0x0A000000u, 0x00000000u})
    EXPECT_EQ(vm.RegisterObjectAt(nullptr, segment, &c), 0u);
  EXPECT_EQ(c.m_handle, 0u);
}

TEST_F(StandardVMTest, ReleaseIgnoresFreeMissingAndForeignHandles) {
  // Declared before the machine and therefore destroyed after it, because the probe writes to this
  // log when it is closed and deleted.
  std::vector<std::string> log;
  TestVM vm;
  uint64_t address = vm.RegisterObject(new ProbeObject(&log, "a"), 0);
  // Adding 1 << 32 raises the segment by one, to the index after the registered one. None of these
  // handles may close the live object.
  for (uint64_t other : {address + (uint64_t{1} << 32), uint64_t{0x07FFFFFF} << 32, uint64_t{0x05000000} << 32,
                         uint64_t{0x03000000} << 32, uint64_t{0}})
    vm.ReleaseHandle(other, nullptr);
  EXPECT_TRUE(log.empty());
  vm.ReleaseHandle(address | 0x1234, nullptr);  // the offset does not matter
  EXPECT_EQ(log, (std::vector<std::string>{"close a", "delete a"}));
  vm.ReleaseHandle(address, nullptr);  // twice: nothing
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(ZCSMirel2Processor::countAssertLocked.load(), 0u);
}

TEST_F(StandardVMTest, TwoThreadsReleasingTheSameHandleCloseItOnce) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> log;
    TestVM vm;
    uint64_t address = vm.RegisterObject(new ProbeObject(&log, "a"), 0);
    std::atomic<bool> go{false};
    // Both threads spin on the flag so that their releases start close together; without it the
    // first could finish before the second exists.
    auto release = [&] {
      while (!go) std::this_thread::yield();
      vm.ReleaseHandle(address, nullptr);
    };
    std::thread t1(release), t2(release);
    go = true;
    t1.join();
    t2.join();
    // Whichever thread wins, the log holds one close followed by one delete, and the loser does
    // nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"close a", "delete a"}));
  }
}

// Counts closes and deletions from any thread.
struct CountingObject : Object {
  // The counts belong to the class because the objects are gone when they are checked, and they
  // are atomic because either thread may close or delete. They outlive a test, so a test must
  // reset them before it starts.
  static inline std::atomic<int> closed{0}, deleted{0};
  ~CountingObject() override { ++deleted; }
  const char16_t* GetTypeName() override { return u"Test::Counting"; }
  void Close(ZCSMirel2::VirtualMachine*, ZCSMirel2Processor::Context*) override { ++closed; }
};

TEST_F(StandardVMTest, RegisteringAndReleasingOneIndexFromTwoThreads) {
  // One thread registers and releases; the other releases the same handle
  // blindly. Every object is closed and deleted exactly once.
  CountingObject::closed = 0;
  CountingObject::deleted = 0;
  int registered = 0;
  {
    // The inner scope destroys the machine before the counts are compared, so anything its
    // destruction releases would be counted too.
    TestVM vm;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
      for (int i = 0; i < 300; ++i) {
        // Only this thread registers, and it holds at most one object at a time, so the index is 0
        // each time and the other thread's fixed handle always aims at the current object.
        uint64_t address = vm.RegisterObject(new CountingObject, 0);
        ++registered;
        // The other thread may have released the object already; then this call finds a free index
        // and does nothing.
        vm.ReleaseHandle(address, nullptr);
      }
      stop = true;
    });
    std::thread other([&] {
      while (!stop) vm.ReleaseHandle(uint64_t{0x07000000} << 32, nullptr);
    });
    owner.join();
    other.join();
  }
  EXPECT_EQ(CountingObject::closed.load(), registered);
  EXPECT_EQ(CountingObject::deleted.load(), registered);
}

TEST_F(StandardVMTest, TranslationRacingARelease) {
  // A reader translating while another thread releases: each answer is the
  // block's address or null, never a freed block's.
  TestVM vm;
  ZCSMirel2::BufferObject* block = new ZCSMirel2::BufferObject;
  ASSERT_EQ(block->Allocate(16, 0), 0u);
  // Kept for comparing addresses only. The block may be freed while the reader runs, so the
  // pointer is never read through.
  uint8_t* host = block->GetBuffer();
  uint64_t address = vm.RegisterObject(block, 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      void* p = vm.TranslateAddress(0, SegmentOf(address), 16);
      EXPECT_TRUE(p == nullptr || p == host);
    }
  });
  // Nothing makes the reader wait for this moment, so it may see the address, null or both in
  // turn, and each outcome passes. Only after the join is null certain.
  vm.ReleaseHandle(address, nullptr);
  stop = true;
  reader.join();
  EXPECT_EQ(vm.TranslateAddress(0, SegmentOf(address), 1), nullptr);
}

TEST_F(StandardVMTest, ImportNumbersNeverMove) {
  TestVM vm;
  // Finding never adds a name, whereas GetImportIndex gives an unknown name the next number. That
  // is why the same name gets 0 on the next line.
  EXPECT_EQ(vm.FindImportIndex(u"MSystem::Thread"), -1);
  EXPECT_EQ(vm.GetImportIndex(u"MSystem::Thread"), 0);
  EXPECT_EQ(vm.GetImportIndex(u"MSystem::Buffer"), 1);
  EXPECT_EQ(vm.GetImportIndex(u"A"), 2);
  EXPECT_EQ(vm.GetImportIndex(u"MSystem::Buffer"), 1);
  EXPECT_EQ(vm.FindImportIndex(u"MSystem::Thread"), 0);
  EXPECT_EQ(vm.FindImportIndex(u"A"), 2);
  // Whole names are compared, so a prefix of a known name is not found.
  EXPECT_EQ(vm.FindImportIndex(u"MSystem::Buffe"), -1);
  // Three different names were added; the repeated request and the failed searches left no entry.
  EXPECT_EQ(vm.GetClassImports().arrayFunction.GetLength(), 3u);
}

TEST_F(StandardVMTest, ReleaseAllObjectsClosesEachHeapBeforeDeletingIt) {
  std::vector<std::string> log;
  TestVM vm;
  vm.RegisterObject(new ProbeObject(&log, "s"), 2);
  vm.RegisterObject(new ProbeObject(&log, "c"), 3);
  vm.RegisterObject(new ProbeObject(&log, "l1"), 1);
  vm.RegisterObject(new ProbeObject(&log, "l2"), 1);
  vm.ReleaseAllObjects();
  // The order follows the heaps and not registration: 0x07 first, though its objects came last,
  // then 0x08 and 0x09. Within a heap every object is closed before the first is deleted, so l2
  // still exists while l1 closes.
  EXPECT_EQ(log, (std::vector<std::string>{"close l1", "close l2", "delete l1", "delete l2", "close s", "delete s",
                                           "close c", "delete c"}));
  EXPECT_EQ(vm.GetObject(0x07000000), nullptr);
  // The machine stays usable after releasing everything, and its indices start from 0 again.
  EXPECT_EQ(SegmentOf(vm.RegisterObject(new ProbeObject, 0)), 0x07000000u);
  for (uint32_t kind = 0; kind < 256; ++kind) EXPECT_NE(vm.GetSegmentArray(kind), nullptr);
}

TEST_F(StandardVMTest, SizesComeFromTheEnvironmentOrDefaults) {
  TestVM vm;
  // This pointer is shared by the whole process, so it has to be put back at the end. The checks
  // between are EXPECT and not ASSERT, since a failing ASSERT would return early and leave it
  // null.
  MSystem::SEnvironmentInterface* saved = MSystem::SEnvironmentInterface::m_pDefault;
  MSystem::SEnvironmentInterface::m_pDefault = nullptr;
  EXPECT_EQ(vm.GetEnvironment(), nullptr);
  EXPECT_EQ(vm.GetStackSize(), 4096u);
  EXPECT_EQ(vm.GetHeapBlockSize(), 61440u);
  MSystem::SEnvironmentInterface::m_pDefault = saved;
}

TEST_F(StandardVMTest, WithoutAnEnvironmentFilesAreNotOpenedAndPathsAreCopied) {
  TestVM vm;
  MSystem::SEnvironmentInterface* saved = MSystem::SEnvironmentInterface::m_pDefault;
  MSystem::SEnvironmentInterface::m_pDefault = nullptr;
  EXPECT_EQ(vm.OpenFile(u"C:\\nowhere\\file.bin", 0), nullptr);
  MSystem::SString path;
  // The result is the caller's own string, and the relative path goes in unchanged.
  EXPECT_EQ(&vm.GetFullPath(path, u"dir\\name.txt"), &path);
  EXPECT_EQ(std::u16string(path.GetString()), u"dir\\name.txt");
  // A null path empties the string, which still held the previous text.
  vm.GetFullPath(path, nullptr);
  EXPECT_EQ(path.GetTextLength(), 0u);
  MSystem::SEnvironmentInterface::m_pDefault = saved;
}

TEST_F(StandardVMTest, ExceptionHandlerIsStored) {
  struct Handler : ZCSMirel2::ExceptionHandler {
    bool HandleException(ZCSMirel2::VirtualMachine*, ZCSMirel2Processor::Context*, const char16_t*) override {
      return true;
    }
  } handler;
  // Comes after the handler so that it is destroyed first; the machine keeps only the pointer to
  // the handler.
  TestVM vm;
  EXPECT_EQ(vm.GetExceptionHandler(), nullptr);
  vm.SetExceptionHandler(&handler);
  EXPECT_EQ(vm.GetExceptionHandler(), &handler);
}

// --- formatting ---

std::u16string Format(TestVM& vm, const char16_t* format, std::vector<uint64_t> slots) {
  MSystem::SString out;
  ZCSMirel2::VirtualMachine::FormatString(&vm, out, format, slots.data(), static_cast<uint32_t>(slots.size()));
  return std::u16string(out.GetString());
}

TEST_F(StandardVMTest, FormatTakesEachDirectiveFromTheNextSlot) {
  TestVM vm;
  ZCSMirel2::BufferObject* text = new ZCSMirel2::BufferObject;
  const char16_t hello[] = u"hello";
  // The text takes 12 bytes with its terminator, at offsets 0x10 to 0x1B. In the bad slots below,
  // address + 11 therefore leaves one byte where a unit needs two, and address - 1 lies below the
  // base.
  ASSERT_EQ(text->Allocate(sizeof hello, 0x10), 0u);
  std::memcpy(text->GetBuffer(), hello, sizeof hello);
  // A new address has offset 0, so the OR sets the offset to the block's base.
  uint64_t address = vm.RegisterObject(text, 0) | 0x10;
  double half = 0.5;
  uint64_t halfBits;
  // A slot carries the raw bits of a double. Converting 0.5 to an integer would give 0 instead.
  std::memcpy(&halfBits, &half, 8);
  EXPECT_EQ(Format(vm, u"%d/%s/%c/%x", {uint64_t(-5), address, u'Z', 255}), u"-5/hello/Z/FF");
  // Offsets count bytes, so 4 skips two units, "h" and "e".
  EXPECT_EQ(Format(vm, u"%s", {address + 4}), u"llo");
  EXPECT_EQ(Format(vm, u"%f", {halfBits}).substr(0, 3), u"0.5");
  // Slots that do not translate for 2 bytes.
  for (uint64_t bad : {uint64_t{0}, address + 11, uint64_t{0x03000000} << 32, address - 1})
    EXPECT_EQ(Format(vm, u"%s", {bad}), u"(null)") << std::hex << bad;
}

TEST_F(StandardVMTest, FormatOfAnUnterminatedTextEndsAtItsBlock) {
  TestVM vm;
  ZCSMirel2::BufferObject* text = new ZCSMirel2::BufferObject;
  ASSERT_EQ(text->Allocate(7, 0), 0u);  // three units and a lone byte, no terminator
  std::memcpy(text->GetBuffer(), u"abc", 6);
  text->GetBuffer()[6] = 'x';
  uint64_t address = vm.RegisterObject(text, 0);
  // The seventh byte is only half a unit, so the text ends before it.
  EXPECT_EQ(Format(vm, u"[%s]", {address}), u"[abc]");
  // From offset 1 the bytes are 00 62 00 63 00 78, which read as little-endian units give 0x6200,
  // 0x6300 and 0x7800 and end exactly at the block's end.
  EXPECT_EQ(Format(vm, u"[%s]", {address + 1}), u"[\x6200\x6300\x7800]");  // odd offsets read whole units
  EXPECT_EQ(Format(vm, u"%d %d", {7}), u"7 0");                            // past the last slot
}

}  // namespace
