// Careless and hostile callers of the machine's first layer: objects
// registered twice, blocks whose companions cannot grow, blocks without
// memory, forged handles and addresses, cut states, long reference chains.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_buffer.h"
#include "tests/qlncs/vm_test_support.h"
#include "tests/support/heap_balance.h"

namespace zcs_mirel2_misuse_test {

using vm_test::ProbeObject;
using vm_test::TestVM;
using vm_test::VectorReader;
using vm_test::VectorWriter;
using ZCSMirel2::BufferInfo;
using ZCSMirel2::DualBuffer;
using ZCSMirel2::MakeAddress;
using ZCSMirel2::Object;

// Drives the machine's object heaps, address translation, buffers, references and string
// formatting with input that breaks their usual conditions, and checks that a refusal leaves
// lengths, owners and live counts consistent. A test typically registers objects in a local
// TestVM, which then owns and deletes them, so a test deletes an object itself only after
// registration has returned 0. Helper classes make the conditions observable: probe objects log
// their close and delete, one buffer class records the size of each memory block and refuses
// chosen requests, and others report no memory or release handles from Close. Several checks
// depend on scope, since the machine or heap must be destroyed before its log is compared.
class MisuseTest : public HeapBalancedTest {};

// --- registering an object that is already registered ---

TEST_F(MisuseTest, RegisteringAnObjectTwiceKeepsOneOwner) {
  struct Case {
    const char* name;
    uint32_t kind;          // RegisterObject's kind, unless at is set
    // The top byte of the word is the heap and the low 24 bits are the index: 0x07000005 asks for
    // index 5 of heap 7, and 0x08000003 for index 3 of heap 8.
    uint32_t at;            // RegisterObjectAt's segment word, 0 for none
  } cases[] = {
      {"same kind", 0, 0},           {"local kind", 1, 0},           {"shared kind", 2, 0},
      {"context kind", 3, 0},        {"at its own index", 0, 0x07000000}, {"at a free index", 0, 0x07000005},
      {"at another heap", 0, 0x08000003}, {"at an index far out", 0, 0x07FFFF00},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    {
      TestVM vm;
      ProbeObject* o = new ProbeObject(&log, "o");
      const uint64_t first = vm.RegisterObject(o, 0);
      ASSERT_EQ(first, MakeAddress(0x07000000, 0)) << c.name;
      // The object already sits at heap 7, index 0, so both calls must hand back that address and
      // ignore the kind or index asked for.
      const uint64_t again = c.at ? vm.RegisterObjectAt(nullptr, c.at, o) : vm.RegisterObject(o, c.kind);
      EXPECT_EQ(again, first) << c.name;
      EXPECT_EQ(o->m_handle, 0x07000000u) << c.name;
      EXPECT_EQ(vm.GetObject(0x07000000), o) << c.name;
      if (c.at) {
        // Only the case that names the object's own index finds it there. Every other wanted index
        // must stay empty, or the object would have two slots.
        EXPECT_EQ(c.at == 0x07000000 ? o : nullptr, vm.GetObject(c.at)) << c.name;
      }
      // The sum covers three heaps because a second registration under another kind could land in
      // a different heap from the first.
      EXPECT_EQ(vm.GetObjectHeap(7).GetLiveCount() + vm.GetObjectHeap(8).GetLiveCount() +
                    vm.GetObjectHeap(9).GetLiveCount(),
                1u)
          << c.name;
    }
    // Compared after the machine's scope has ended, so its destruction is included. A second slot
    // naming the object would close or delete it again and add entries.
    EXPECT_EQ(log, (std::vector<std::string>{"close o", "delete o"})) << c.name;
  }
}

TEST_F(MisuseTest, AHeapStoresAnObjectItHoldsOnlyOnce) {
  std::vector<std::string> log;
  {
    ZCSMirel2::ObjectHeap heap(7);
    ProbeObject* o = new ProbeObject(&log, "o");
    const uint32_t index = heap.Add(o);
    EXPECT_EQ(heap.Add(o), index);
    // The wanted index is free, yet the object stays put: SetAt returns the index already held and
    // does not move it.
    EXPECT_EQ(heap.SetAt(index + 3, o), index);
    EXPECT_EQ(heap.GetLiveCount(), 1u);
    EXPECT_EQ(o->m_handle, 0x07000000u | index);
  }
  // Destroying a bare heap deletes its objects without closing them, so no "close o" precedes the
  // delete, unlike when a machine owns the heap.
  EXPECT_EQ(log, (std::vector<std::string>{"delete o"}));
}

TEST_F(MisuseTest, ReleasingAfterADoubleRegistrationFreesTheIndexOnce) {
  TestVM vm;
  ProbeObject* o = new ProbeObject;
  const uint64_t address = vm.RegisterObject(o, 0);
  vm.RegisterObject(o, 0);
  vm.ReleaseHandle(address, nullptr);
  EXPECT_EQ(vm.GetObject(0x07000000), nullptr);
  EXPECT_EQ(vm.GetObject(0x07000001), nullptr);  // no second slot still names the deleted object
  // The count must drop from 1 to 0. Had the second registration been counted, one would remain
  // here.
  EXPECT_EQ(vm.GetObjectHeap(7).GetLiveCount(), 0u);
}

// --- blocks without memory ---

// An object that reports a block of some length but no host memory.
class HollowBlock : public Object {
 public:
  HollowBlock(uint32_t base, uint32_t length) : m_base(base), m_length(length) {}
  const char16_t* GetTypeName() override { return u"Test::Hollow"; }
  // The result is not null and the range looks valid; only host is null. A caller that tests just
  // the returned pointer or the range would compute an address from a null base.
  BufferInfo* GetBufferInfo(BufferInfo* info) override {
    info->base = m_base;
    info->length = m_length;
    info->reserved = 0;
    info->host = nullptr;
    return info;
  }

 private:
  uint32_t m_base, m_length;
};

// The block claims offsets 0x100 to 0x13F. Size 0 is tried as well, because a block with memory
// does translate a zero-size request inside its range, and 0x140 is the first offset past the end.
TEST_F(MisuseTest, ABlockWithoutMemoryTranslatesNothing) {
  TestVM vm;
  const uint32_t segment = ZCSMirel2::SegmentOf(vm.RegisterObject(new HollowBlock(0x100, 64), 0));
  struct Case {
    uint32_t offset;
    uint64_t size;
  } cases[] = {{0x100, 0}, {0x100, 1}, {0x110, 4}, {0x13F, 1}, {0x140, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(vm.TranslateAddress(c.offset, segment, c.size), nullptr) << std::hex << c.offset << " " << c.size;
  MSystem::SString out;
  const uint64_t slot = MakeAddress(segment, 0x100);
  ZCSMirel2::VirtualMachine::FormatString(&vm, out, u"%s", &slot, 1);
  EXPECT_EQ(std::u16string(out.GetString()), u"(null)");
}

// --- companions that cannot follow the primary block ---

// A dual buffer that records the size of each of its memory blocks and can
// refuse to grow its companions.
class RecordingDualBuffer : public DualBuffer {
 public:
  void* AllocateMemory(uint32_t bytes) override {
    // The counter advances on a refused call too, so a given number is refused once and a repeated
    // attempt gets through. The default of -1 matches no count.
    if (allocations++ == refuseAllocation) return nullptr;
    void* p = DualBuffer::AllocateMemory(bytes);
    if (p) sizes[p] = bytes;
    return p;
  }
  void* ReallocateMemory(void* pointer, uint32_t bytes) override {
    // Companions are recognised by address, so this works only while the buffer still holds the
    // old pointer during the call. The null test matters because an absent companion is null as
    // well and would otherwise match a request for a new block.
    if (refuseCompanions && pointer && (pointer == GetCompanion0() || pointer == GetCompanion1())) {
      // Returning null without touching the old block follows the realloc convention: the
      // companion keeps its former size and contents.
      if (refuseCompanions == 1 || pointer == GetCompanion1()) return nullptr;
    }
    void* p = DualBuffer::ReallocateMemory(pointer, bytes);
    if (p) {
      // The old entry goes first. If the block was resized in place, both addresses are equal, and
      // erasing after the insertion would remove the new size.
      sizes.erase(pointer);
      sizes[p] = bytes;
    }
    return p;
  }
  void FreeMemory(void* pointer) override {
    sizes.erase(pointer);
    DualBuffer::FreeMemory(pointer);
  }
  // An address not recorded, null included, yields 0, so a "size at least" check against a nonzero
  // capacity fails for a companion that is missing or was already freed.
  uint32_t SizeOf(const void* p) const {
    auto it = sizes.find(const_cast<void*>(p));
    return it == sizes.end() ? 0 : it->second;
  }
  // 0: never refuse; 1: refuse both companions; 2: refuse companion 1 only.
  int refuseCompanions = 0;
  // The allocation (counted from 0) that AllocateMemory refuses, -1 for none.
  int refuseAllocation = -1;
  int allocations = 0;
  // Holds live blocks by address, the primary and the companions alike. The base destructor runs
  // after this map is gone, but by then virtual calls no longer reach the overrides above, so
  // nothing uses it.
  std::map<void*, uint32_t> sizes;
};

// Capacity is shared by three blocks, so it may rise only once all three have the memory. With one
// companion refused the other may already have grown, which is why sizes are checked as at least
// the capacity, not equal to it.
TEST_F(MisuseTest, CompanionsThatCannotGrowNeverLagTheLength) {
  struct Case {
    const char* name;
    int refuse;
    bool viaSetCapacity;
    uint32_t bytes;
  } cases[] = {
      {"reallocate, both refused", 1, false, 100},    {"reallocate, companion 1 refused", 2, false, 100},
      {"set capacity, both refused", 1, true, 4000},  {"set capacity, companion 1 refused", 2, true, 4000},
      {"reallocate, far", 1, false, 0x10000},
  };
  for (const Case& c : cases) {
    RecordingDualBuffer d;
    ASSERT_EQ(d.Allocate(16, 0), 0u);
    ASSERT_EQ(d.AllocateCompanions(), 0u);
    for (uint32_t i = 0; i < 16; ++i) d.GetCompanion0()[i] = d.GetCompanion1()[i] = static_cast<uint8_t>(i);
    d.refuseCompanions = c.refuse;
    const uint32_t result = c.viaSetCapacity ? d.SetCapacity(c.bytes) : d.Reallocate(c.bytes, 0);
    EXPECT_EQ(result, 1u) << c.name;
    // Companions are still refused here. If the failed SetCapacity had raised the capacity anyway,
    // this call would need no new memory and would move the length past the end of the companions.
    if (c.viaSetCapacity) d.Reallocate(d.GetCapacity(), 0);  // growth within the capacity reaches the length
    // Every byte up to the capacity exists in each companion.
    EXPECT_GE(d.SizeOf(d.GetCompanion0()), d.GetCapacity()) << c.name;
    EXPECT_GE(d.SizeOf(d.GetCompanion1()), d.GetCapacity()) << c.name;
    EXPECT_LE(d.GetLength(), d.GetCapacity()) << c.name;
    EXPECT_EQ(d.GetCompanion0()[15], 15) << c.name;
    // The state writes the companions' bytes up to the length.
    d.refuseCompanions = 0;
    VectorWriter w;
    EXPECT_EQ(d.WriteState(w), 0u) << c.name;
    // Once memory is there again the same growth succeeds.
    EXPECT_EQ(d.Reallocate(c.bytes, 0), 0u) << c.name;
    EXPECT_GE(d.SizeOf(d.GetCompanion0()), d.GetCapacity()) << c.name;
    EXPECT_GE(d.SizeOf(d.GetCompanion1()), d.GetCapacity()) << c.name;
    // Byte 15 is the last one written before the growth, so it shows that the whole old content
    // was carried over by the refused and the successful attempt.
    EXPECT_EQ(d.GetCompanion1()[15], 15) << c.name;
  }
}

TEST_F(MisuseTest, CompanionsShrinkAfterThePrimaryBlock) {
  RecordingDualBuffer d;
  ASSERT_EQ(d.Allocate(10, 0), 0u);
  ASSERT_EQ(d.SetCapacity(4000), 0u);
  ASSERT_EQ(d.AllocateCompanions(), 0u);
  // Companions are made as large as the capacity, not the length: 4000 bytes here although only 10
  // are in use.
  EXPECT_EQ(d.SizeOf(d.GetCompanion0()), 4000u);
  d.refuseCompanions = 1;
  d.SetCapacity(10);  // the primary block shrinks; the companions may stay larger
  // The wanted 10 is rounded up to a multiple of 16. Companions that refuse to shrink do not hold
  // the primary block back, as larger ones still cover the capacity.
  EXPECT_EQ(d.GetCapacity(), 16u);
  EXPECT_GE(d.SizeOf(d.GetCompanion0()), 16u);
  EXPECT_GE(d.SizeOf(d.GetCompanion1()), 16u);
}


// --- cut and forged states ---

std::vector<uint8_t> SavedDual(uint32_t length, uint32_t base, bool companions) {
  DualBuffer d;
  EXPECT_EQ(d.Allocate(length, base), 0u);
  // The primary block gets i + 1 and the companions i + 2, so the saved parts differ from one
  // another.
  for (uint32_t i = 0; i < length; ++i) d.GetBuffer()[i] = static_cast<uint8_t>(i + 1);
  if (companions) {
    EXPECT_EQ(d.AllocateCompanions(), 0u);
    for (uint32_t i = 0; i < length; ++i) d.GetCompanion0()[i] = d.GetCompanion1()[i] = static_cast<uint8_t>(i + 2);
  }
  VectorWriter w;
  EXPECT_EQ(d.WriteState(w), 0u);
  return w.bytes_;
}

TEST_F(MisuseTest, EveryCutOfADualStateFailsAndLeavesABlockThatHoldsItsLength) {
  struct Case {
    uint32_t length, base;
    bool companions;
  } cases[] = {{0, 0, false}, {0, 0, true}, {5, 0, true}, {17, 0x40, true}, {3, 0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = SavedDual(c.length, c.base, c.companions);
    // The bound is inclusive: the last round passes the whole state and is the one that must
    // succeed. For length 5 with companions the state has 8 + 5 + 4 + 5 + 5 = 27 bytes, giving 27
    // failing cuts and one good one.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      VectorReader r(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
      RecordingDualBuffer d;
      const uint32_t result = d.ReadState(r);
      EXPECT_EQ(result, cut == bytes.size() ? 0u : 1u) << c.length << " cut " << cut;
      EXPECT_LE(r.position, cut);
      // These relations must hold after a failed read as well, since the object stays usable and
      // later calls rely on the length being backed by memory.
      EXPECT_LE(d.GetLength(), d.GetCapacity());
      if (d.GetLength()) {
        EXPECT_GE(d.SizeOf(d.GetBuffer()), d.GetLength());
      }
      if (d.GetCompanion0()) {
        EXPECT_GE(d.SizeOf(d.GetCompanion0()), d.GetLength());
      }
      if (d.GetCompanion1()) {
        EXPECT_GE(d.SizeOf(d.GetCompanion1()), d.GetLength());
      }
      // Contents are promised only for a complete read. A failed one may leave any length that its
      // blocks can hold.
      if (result == 0) {
        EXPECT_EQ(d.GetLength(), c.length);
        EXPECT_EQ(d.GetBase(), c.base);
        EXPECT_EQ(d.GetCompanion0() != nullptr, c.companions);
      }
    }
  }
}

TEST_F(MisuseTest, ForgedStateHeadersAllocateOnlyWhatArrives) {
  struct Case {
    uint32_t length;
    uint32_t present;  // bytes that follow the header
    uint32_t result;
  } cases[] = {{0, 0, 0},          {0xFFFFFFFF, 4, 1}, {0xFFFFFFF0, 0, 1}, {0x80000000, 9, 1},
               {0x100001, 0x100001, 0}, {0x100001, 0x100000, 1}, {1, 0, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(8 + c.present, 0x5A);
    // The length goes into the first four bytes, lowest byte first, and overwrites the filler
    // there; the next four are zeroed.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(c.length >> (8 * i));
    for (int i = 4; i < 8; ++i) bytes[i] = 0;
    VectorReader r(bytes);
    ZCSMirel2::Buffer b;
    EXPECT_EQ(b.ReadState(r), c.result) << std::hex << c.length;
    // Failing reads also consume everything that is present, so the position ends at the last byte
    // in each case.
    EXPECT_EQ(r.position, bytes.size()) << std::hex << c.length;
    EXPECT_LE(b.GetLength(), c.present) << std::hex << c.length;
    // The limit follows the bytes that arrived, plus 1 MiB of slack, not the length claimed. With
    // 4 bytes present it is (4 + 16) * 2 + 1048576 = 1048616, although the header asks for almost
    // 4 GiB. The cases of 0x100001 bytes lie one byte above that 1 MiB.
    EXPECT_LE(b.GetCapacity(), (c.present + 16) * 2 + (1u << 20)) << std::hex << c.length;
    EXPECT_LE(b.GetLength(), b.GetCapacity());
  }
}

// --- long chains of references ---

TEST_F(MisuseTest, AThousandReferencesInAChainOrARingAnswerWithoutRecursingDeep) {
  TestVM vm;
  ZCSMirel2::BufferObject* block = new ZCSMirel2::BufferObject;
  ASSERT_EQ(block->Allocate(8, 0x20), 0u);
  vm.RegisterObject(block, 0);
  std::vector<ZCSMirel2::ReferenceObject*> chain;
  for (int i = 0; i < 1000; ++i) {
    chain.push_back(new ZCSMirel2::ReferenceObject);
    vm.RegisterObject(chain.back(), 0);
    // Element 0 refers to the block and each later one to its predecessor, so chain[2] is three
    // steps from the block and chain[999] is a thousand.
    chain.back()->SetReference(i == 0 ? static_cast<Object*>(block) : static_cast<Object*>(chain[i - 1]));
  }
  BufferInfo info{};
  // A short chain forwards; the far end of a long one answers as empty.
  EXPECT_NE(chain[2]->GetBufferInfo(&info), nullptr);
  EXPECT_EQ(info.host, block->GetBuffer());
  EXPECT_EQ(chain[999]->GetBufferInfo(&info), nullptr);
  EXPECT_EQ(chain[999]->GetBufferAt(0), nullptr);
  EXPECT_EQ(chain[999]->Suspend(&vm, nullptr), 0u);
  EXPECT_EQ(vm.TranslateAddress(0x20, chain[999]->m_handle, 1), nullptr);
  // The block covers 0x20 to 0x27, so this is its last byte, reached through a single reference.
  EXPECT_NE(vm.TranslateAddress(0x27, chain[0]->m_handle, 1), nullptr);
  // Close the ring and release every other reference, then everything.
  chain[0]->SetReference(static_cast<Object*>(chain[999]));
  // In a ring no block ends the walk, so only a limit on the number of steps lets these calls
  // return.
  EXPECT_EQ(chain[500]->GetBufferInfo(&info), nullptr);
  EXPECT_FALSE(chain[500]->IsKindOf(&ZCSMirel2::Buffer::m_RuntimeClass));
  // The handle is read before the release deletes the object. Afterwards the even entries of the
  // vector dangle and must not be used; the odd ones are still registered.
  for (int i = 0; i < 1000; i += 2) vm.ReleaseHandle(MakeAddress(chain[i]->m_handle, 0), nullptr);
  // Its target was chain[0], just deleted. Deleting an object clears the references to it, so this
  // one reads null instead of a stale pointer.
  EXPECT_EQ(chain[1]->GetTarget(), nullptr);
  vm.ReleaseAllObjects();
  EXPECT_EQ(vm.GetObjectHeap(7).GetLiveCount(), 0u);
}

// --- forged handles ---

TEST_F(MisuseTest, ForgedHandlesNameNothingOrTheObjectNowAtTheirIndex) {
  TestVM vm;
  ProbeObject* first = new ProbeObject;
  const uint64_t address = vm.RegisterObject(first, 0);
  vm.ReleaseHandle(address, nullptr);
  ProbeObject* reuse = new ProbeObject;
  ASSERT_EQ(vm.RegisterObject(reuse, 0), address);  // the released index, given again
  // The list mixes heap numbers outside 7 to 9, free indexes of heap 7, and the empty heaps 8 and
  // 9. 0x87000000 differs from the live handle only in its top bit, so the whole heap byte must be
  // compared.
  for (uint32_t segment : {0x00000000u, 0x01000000u, 0x06000000u, 0x0A000000u, 0xFF000000u, 0xFFFFFFFFu,
                           0x07000001u, 0x07FFFFFFu, 0x08000000u, 0x09000000u, 0x87000000u})
    EXPECT_EQ(vm.GetObject(segment), nullptr) << std::hex << segment;
  for (uint64_t forged : {uint64_t{0}, ~uint64_t{0}, MakeAddress(0x07000001, 0), MakeAddress(0x17000000, 0),
                          MakeAddress(0x08000000, 0), MakeAddress(0x07FFFFFF, 0), MakeAddress(0xFF000000, 0)}) {
    vm.ReleaseHandle(forged, nullptr);
    vm.ReleaseHandle(forged, nullptr);
  }
  EXPECT_EQ(vm.GetObject(0x07000000), reuse);
  // The old handle is the index: it names whatever sits there now.
  vm.ReleaseHandle(address, nullptr);
  // The index is empty by now, so the second release must find nothing; otherwise the object would
  // be deleted twice.
  vm.ReleaseHandle(address, nullptr);
  EXPECT_EQ(vm.GetObject(0x07000000), nullptr);
  // Heap 0x0A does not exist, so the result is 0 and ownership stays with the caller, which
  // deletes the object. The pointer is assigned anew in the call because its former object went
  // with the release above.
  EXPECT_EQ(vm.RegisterObjectAt(nullptr, 0x0A000000, reuse = new ProbeObject), 0u);
  delete reuse;
}

// Base plus length is exactly 2^32, which is 0 in 32 bits, so an end computed in that width would
// reject every offset. Sums can wrap in 64 bits too: 0xFFFFFFF1 plus 2^64 - 15 gives 0xFFFFFFE2,
// which lies below the end, yet the request must fail. A size of 0x100000000 cut to 32 bits would
// pass as 0.
TEST_F(MisuseTest, TranslationsAtTheEdgesOfTheOffsetSpace) {
  TestVM vm;
  ZCSMirel2::BufferObject* top = new ZCSMirel2::BufferObject;
  ASSERT_EQ(top->Allocate(16, 0xFFFFFFF0), 0u);  // the last 16 offsets
  const uint32_t s = ZCSMirel2::SegmentOf(vm.RegisterObject(top, 0));
  struct Case {
    uint32_t offset;
    uint64_t size;
    bool ok;
  } cases[] = {
      {0xFFFFFFF0, 16, true},          {0xFFFFFFFF, 1, true},        {0xFFFFFFFF, 2, false},
      {0xFFFFFFFF, 0, true},           {0xFFFFFFF0, 17, false},      {0xFFFFFFF0, 0xFFFFFFFF, false},
      {0xFFFFFFF0, 0x100000000, false}, {0xFFFFFFF0, ~uint64_t{0}, false}, {0xFFFFFFF1, ~uint64_t{0} - 14, false},
      {0, 1, false},                   {0xFFFFFFEF, 1, false},       {0x7FFFFFFF, 1, false},
      {0x80000000, 0, false},
  };
  for (const Case& c : cases) {
    void* host = vm.TranslateAddress(c.offset, s, c.size);
    EXPECT_EQ(host != nullptr, c.ok) << std::hex << c.offset << " " << c.size;
    if (host) {
      EXPECT_EQ(static_cast<uint8_t*>(host), top->GetBuffer() + (c.offset - 0xFFFFFFF0));
    }
  }
}


// --- releasing a block while another thread formats through a reference ---

TEST_F(MisuseTest, FormattingThroughAReferenceWhileItsTargetIsReleased) {
  TestVM vm;
  ZCSMirel2::ReferenceObject* ref = new ZCSMirel2::ReferenceObject;
  const uint64_t through = vm.RegisterObject(ref, 0);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      MSystem::SString out;
      ZCSMirel2::VirtualMachine::FormatString(&vm, out, u"%s", &through, 1);
      const std::u16string text(out.GetString());
      if (text != u"hi" && text != u"(null)") bad.fetch_add(1);
    }
  });
  for (int round = 0; round < 4000; ++round) {
    ZCSMirel2::BufferObject* block = new ZCSMirel2::BufferObject;
    ASSERT_EQ(block->Allocate(6, 0), 0u);
    // Six bytes are two characters and the terminating zero. They are written before SetReference
    // makes the block reachable, so the reader can see only the full text or no target.
    std::memcpy(block->GetBuffer(), u"hi", 6);
    const uint64_t address = vm.RegisterObject(block, 0);
    ref->SetReference(static_cast<Object*>(block));
    // The reader may be formatting from this block right now. Any text other than "hi" or "(null)"
    // would mean it read memory that was being released, and is counted in bad.
    vm.ReleaseHandle(address, nullptr);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(ref->GetTarget(), nullptr);
}


// --- formatting with hostile directives and slots ---

std::u16string FormatSlots(TestVM& vm, const char16_t* format, std::vector<uint64_t> slots) {
  MSystem::SString out;
  ZCSMirel2::VirtualMachine::FormatString(&vm, out, format, slots.data(), static_cast<uint32_t>(slots.size()));
  // GetString may return null, and constructing a string from a null pointer is not allowed, so
  // that case becomes an empty string.
  return out.GetString() ? std::u16string(out.GetString()) : std::u16string();
}

TEST_F(MisuseTest, FormattingWithHugeWidthsPrecisionsAndForeignSlotsStaysBounded) {
  TestVM vm;
  ZCSMirel2::BufferObject* text = new ZCSMirel2::BufferObject;
  ASSERT_EQ(text->Allocate(4, 0x100), 0u);
  // The four bytes are the two characters alone, with no terminating zero, so reading the string
  // has to stop at the end of the block.
  std::memcpy(text->GetBuffer(), u"ok", 4);
  // The registered address has offset 0, so OR-ing in the block's base gives the address of its
  // first byte.
  const uint64_t ok = vm.RegisterObject(text, 0) | 0x100;
  const uint64_t probe = vm.RegisterObject(new ProbeObject, 0);
  const uint64_t refAddress = vm.RegisterObject(new ZCSMirel2::ReferenceObject, 0);
  double big = 1e300;
  uint64_t bigBits;
  // A slot is a raw 64-bit word, so a floating-point argument travels as its bit pattern, not as a
  // converted integer.
  std::memcpy(&bigBits, &big, 8);
  struct Case {
    const char16_t* format;
    std::vector<uint64_t> slots;
    // An upper bound in UTF-16 units, not the expected length: it shows that the output does not
    // follow a width or precision taken from the format or a slot.
    size_t maxLength;
  } cases[] = {
      {u"%999999999d", {5}, 0x10000},
      {u"%.999999999f", {bigBits}, 0x20000},
      {u"%999999999.999999999f", {bigBits}, 0x20000},
      {u"%*d", {0x7FFFFFFF, 3}, 16},
      {u"%.*s", {0xFFFFFFFF, ok}, 16},
      {u"%s%s%s%s%s%s", {ok}, 32},
      {u"%s|%s|%s", {probe, refAddress, MakeAddress(0xFF000000, 0)}, 32},
      {u"%s", {ok + 3}, 8},
      {u"%s", {ok + 2}, 8},
      {u"%s", {~uint64_t{0}}, 8},
      {u"%", {1}, 4},
      {u"%l", {1}, 4},
      {u"%lld%c%c", {uint64_t{1} << 63, 0xD800, 0x1FFFF}, 32},
  };
  for (const Case& c : cases) {
    const std::u16string out = FormatSlots(vm, c.format, c.slots);
    const std::u16string format(c.format);
    EXPECT_LE(out.size(), c.maxLength) << std::string(format.begin(), format.end());
  }
  // Strings past the last slot are "(null)", as untranslatable ones.
  EXPECT_EQ(FormatSlots(vm, u"%s%s%s", {ok}), u"ok(null)(null)");
  EXPECT_EQ(FormatSlots(vm, u"%s|%s|%s", {probe, refAddress, MakeAddress(0xFF000000, 0)}), u"(null)|(null)|(null)");
  // Two bytes further is the second character, so a string may begin inside a block; at offset 4,
  // past the last byte, nothing translates.
  EXPECT_EQ(FormatSlots(vm, u"%s", {ok + 2}), u"k");
  EXPECT_EQ(FormatSlots(vm, u"%s", {ok + 3}), u"(null)");  // one byte left: no whole unit
  EXPECT_EQ(FormatSlots(vm, u"%s", {ok + 4}), u"(null)");
}


TEST_F(MisuseTest, AfterAHalfMadePairOfCompanionsTheNextCallMakesTheMissingOne) {
  struct Case {
    const char* name;
    int refuse;  // allocation refused: 1 companion 0, 2 companion 1
  } cases[] = {{"companion 0 refused", 1}, {"companion 1 refused", 2}};
  for (const Case& c : cases) {
    RecordingDualBuffer d;
    ASSERT_EQ(d.Allocate(40, 0), 0u);  // allocation 0
    d.refuseAllocation = c.refuse;
    EXPECT_EQ(d.AllocateCompanions(), 1u) << c.name;
    EXPECT_EQ(d.GetCompanion0() != nullptr, c.refuse == 2) << c.name;
    // With companion 0 refused, companion 1 would be allocation 2 and would succeed if tried, so
    // null here means the call stops at the first failure. With companion 1 refused, companion 0
    // is kept.
    EXPECT_EQ(d.GetCompanion1(), nullptr) << c.name;
    // The counter has passed the refused number, so this call gets its memory without the refusal
    // being switched off.
    EXPECT_EQ(d.AllocateCompanions(), 0u) << c.name;
    ASSERT_NE(d.GetCompanion0(), nullptr) << c.name;
    ASSERT_NE(d.GetCompanion1(), nullptr) << c.name;
    EXPECT_EQ(d.SizeOf(d.GetCompanion1()), d.GetCapacity()) << c.name;
    // Both exist now: the state carries both, and a copy gets both.
    VectorWriter w;
    ASSERT_EQ(d.WriteState(w), 0u);
    // An 8-byte header, the primary bytes, a 4-byte field and both companions: 132 bytes. The
    // parts follow the length of 40, not the rounded capacity.
    EXPECT_EQ(w.bytes_.size(), 8u + 40 + 4 + 40 + 40) << c.name;
    DualBuffer copy(d);
    EXPECT_NE(copy.GetCompanion1(), nullptr) << c.name;
  }
}


// --- objects that release other objects while they are closed ---

// An object whose Close releases another handle of the same machine.
class ParentObject : public ProbeObject {
 public:
  ParentObject(std::vector<std::string>* log, std::string name, uint64_t child)
      : ProbeObject(log, std::move(name)), m_child(child) {}
  // The log entry comes first, then the child is released while the machine may be in the middle
  // of closing its heaps. The machine can be null when a heap is closed on its own, and a child of
  // 0 means there is none.
  void Close(ZCSMirel2::VirtualMachine* machine, ZCSMirel2Processor::Context* context) override {
    ProbeObject::Close(machine, context);
    if (machine && m_child) machine->ReleaseHandle(m_child, context);
  }

 private:
  // Kept as an address rather than a pointer, so releasing a child that is already gone looks up
  // an empty index and does not touch freed memory.
  uint64_t m_child;
};

TEST_F(MisuseTest, ClosingEverythingWhileClosesReleaseOtherObjects) {
  struct Case {
    const char* name;
    uint32_t childKind, parentKind;
    bool childFirst;
  } cases[] = {{"child first, same heap", 1, 1, true},
               {"child after, same heap", 1, 1, false},
               {"child in a later heap", 3, 1, true},
               {"child in an earlier heap", 1, 3, true}};
  for (const Case& c : cases) {
    std::vector<std::string> log;
    {
      TestVM vm;
      ProbeObject* filler = new ProbeObject(&log, "filler");
      uint64_t child = 0;
      if (c.childFirst) child = vm.RegisterObject(new ProbeObject(&log, "child"), c.childKind);
      // A child registered after its parent: the parent is told the index
      // the child will get.
      if (!c.childFirst) vm.RegisterObject(filler, 1);
      // The filler takes index 0 and the parent index 1, so the next registration in heap 7 gets
      // index 2. The assertion below confirms the prediction.
      if (!c.childFirst) child = ZCSMirel2::MakeAddress(0x07000002, 0);
      vm.RegisterObject(new ParentObject(&log, "parent", child), c.parentKind);
      if (!c.childFirst) {
        ASSERT_EQ(vm.RegisterObject(new ProbeObject(&log, "child"), 1), child) << c.name;
      }
      // In this order the filler follows the parent, so it shows that closing goes on correctly
      // after a Close has released another object.
      if (c.childFirst) vm.RegisterObject(filler, 1);
      vm.ReleaseAllObjects();
      EXPECT_EQ(vm.GetObjectHeap(7).GetLiveCount() + vm.GetObjectHeap(9).GetLiveCount(), 0u) << c.name;
    }
    // Counted after the machine is destroyed, so a second delete by either the parent's release,
    // ReleaseAllObjects or the destructor would show up as 2.
    for (const char* name : {"child", "parent", "filler"})
      EXPECT_EQ(std::count(log.begin(), log.end(), std::string("delete ") + name), 1) << c.name << " " << name;
  }
}


TEST_F(MisuseTest, TheLastIndexOfAHeapIsUsableAndTheNextRegistrationsStartLow) {
  TestVM vm;
  ProbeObject* top = new ProbeObject;
  EXPECT_EQ(vm.RegisterObjectAt(nullptr, 0x09FFFFFF, top), MakeAddress(0x09FFFFFF, 0));
  EXPECT_EQ(vm.GetObject(0x09FFFFFF), top);
  // The index has 24 bits, so the highest is 0xFFFFFF and the array must reach 0x1000000 slots to
  // hold it.
  EXPECT_EQ(vm.GetObjectHeap(9).GetLength(), 0x1000000u);
  // The search for a free index starts low, not past the far one.
  ProbeObject* low = new ProbeObject;
  EXPECT_EQ(vm.RegisterObject(low, 3), MakeAddress(0x09000000, 0));
  ProbeObject* other = new ProbeObject;
  // The wanted slot is taken, so the object goes to the lowest free index, which is 1 because
  // index 0 was just filled.
  EXPECT_EQ(ZCSMirel2::SegmentOf(vm.RegisterObjectAt(nullptr, 0x09FFFFFF, other)), 0x09000001u);  // occupied
  vm.ReleaseHandle(MakeAddress(0x09FFFFFF, 0), nullptr);
  EXPECT_EQ(vm.GetObject(0x09FFFFFF), nullptr);
  ProbeObject* again = new ProbeObject;
  EXPECT_EQ(vm.RegisterObjectAt(nullptr, 0x09FFFFFF, again), MakeAddress(0x09FFFFFF, 0));
  EXPECT_EQ(vm.GetObjectHeap(9).GetLength(), 0x1000000u);
  EXPECT_EQ(vm.GetObjectHeap(9).GetLiveCount(), 3u);
}


// Length 20 gives a capacity of 32, since capacities are rounded up to 16. Rounding 0xFFFFFFF1 the
// same way reaches 2^32 and wraps to 0, so such sizes must be refused with all three blocks
// unchanged. Smaller requests succeed but leave the capacity at 32, as the 20 bytes in use still
// need it.
TEST_F(MisuseTest, DualBuffersAtTheEndsOfTheLengthRange) {
  struct Case {
    uint32_t bytes;
    bool viaSetCapacity;
    uint32_t result, capacity;
  } cases[] = {
      {0xFFFFFFF1, false, 1, 32}, {0xFFFFFFF8, false, 1, 32}, {0xFFFFFFFF, false, 1, 32},
      {0xFFFFFFF1, true, 1, 32},  {0xFFFFFFFF, true, 1, 32},  {0, true, 0, 32},
      {19, true, 0, 32},          {20, true, 0, 32},          {0, false, 0, 32},
  };
  for (const Case& c : cases) {
    RecordingDualBuffer d;
    ASSERT_EQ(d.Allocate(20, 0x10), 0u);
    ASSERT_EQ(d.AllocateCompanions(), 0u);
    const uint32_t result = c.viaSetCapacity ? d.SetCapacity(c.bytes) : d.Reallocate(c.bytes, 0x10);
    EXPECT_EQ(result, c.result) << std::hex << c.bytes;
    EXPECT_EQ(d.GetCapacity(), c.capacity) << std::hex << c.bytes;
    EXPECT_EQ(d.SizeOf(d.GetCompanion0()), d.GetCapacity()) << std::hex << c.bytes;
    EXPECT_EQ(d.SizeOf(d.GetCompanion1()), d.GetCapacity()) << std::hex << c.bytes;
    EXPECT_LE(d.GetLength(), d.GetCapacity());
  }
  // An empty dual buffer gives all its memory back at capacity 0.
  RecordingDualBuffer d;
  ASSERT_EQ(d.Allocate(0, 0), 0u);
  ASSERT_EQ(d.AllocateCompanions(), 0u);
  ASSERT_EQ(d.SetCapacity(40), 0u);
  EXPECT_EQ(d.SizeOf(d.GetCompanion1()), 48u);
  // With a length of 0 nothing holds the capacity up, so unlike in the cases above a request for 0
  // really frees the blocks.
  ASSERT_EQ(d.SetCapacity(0), 0u);
  EXPECT_EQ(d.GetBuffer(), nullptr);
  EXPECT_EQ(d.GetCompanion0(), nullptr);
  EXPECT_EQ(d.GetCompanion1(), nullptr);
  // An entry left here would be a block that was dropped without going through FreeMemory.
  EXPECT_TRUE(d.sizes.empty());
}

}  // namespace
