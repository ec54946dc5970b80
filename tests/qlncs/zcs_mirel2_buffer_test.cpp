// Memory blocks: capacity rounding, growth that never shrinks, companions
// that follow the primary, state round trips, and the block objects.
#include "common/qlncs/zcs_mirel2_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "common/qlncs/zcs_mirel2_native_rows.h"
#include "tests/qlncs/vm_test_support.h"
#include "tests/support/heap_balance.h"

namespace zcs_mirel2_buffer_test {

using vm_test::VectorReader;
using vm_test::VectorWriter;
using ZCSMirel2::Buffer;
using ZCSMirel2::DualBuffer;

// Writes bytes that count up from the seed and wrap past 255. Blocks filled from different seeds
// differ at each index, so a copy taken from the wrong block shows: 24 bytes from seed 1 run from
// 1 to 24, from seed 50 they run from 50 to 73.
void Fill(uint8_t* p, uint32_t n, uint8_t seed) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i);
}

class BufferTest : public HeapBalancedTest {};

TEST_F(BufferTest, AllocateRoundsTheCapacityAndReallocateKeepsRoom) {
  struct Case {
    // The capacity is the length rounded up to a multiple of 16: 16 stays 16, 17 becomes 32, and 0
    // stays 0.
    uint32_t length, capacity;
  } cases[] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {20, 32}, {0xFFFFFFF0, 0xFFFFFFF0}};
  for (const Case& c : cases) {
    Buffer b;
    if (c.length > 0x10000000) continue;  // checked without memory below
    ASSERT_EQ(b.Allocate(c.length, 0x100), 0u) << c.length;
    EXPECT_EQ(b.GetCapacity(), c.capacity);
    EXPECT_EQ(b.GetLength(), c.length);
    EXPECT_EQ(b.GetBase(), 0x100u);
    EXPECT_NE(b.GetBuffer(), nullptr);  // 0 bytes asked for are still a block
  }
  Buffer b;
  ASSERT_EQ(b.Allocate(20, 4), 0u);
  uint8_t* memory = b.GetBuffer();
  // 30 still fits the 32 bytes that 20 was rounded to, so the memory stays where it is and only
  // the length and the base change.
  EXPECT_EQ(b.Reallocate(30, 8), 0u);
  EXPECT_EQ(b.GetBuffer(), memory);
  EXPECT_EQ(b.GetLength(), 30u);
  EXPECT_EQ(b.GetBase(), 8u);
  EXPECT_EQ(b.Reallocate(5, 8), 0u);  // never shrinks
  EXPECT_EQ(b.GetCapacity(), 32u);
  // One byte more than the capacity forces growth, to the next multiple of 16 and no further: 33
  // becomes 48.
  EXPECT_EQ(b.Reallocate(33, 8), 0u);
  EXPECT_EQ(b.GetCapacity(), 48u);
}

// Blocks are script-visible: memory a block gets (made, grown, its
// capacity raised) holds zeros, whatever an earlier user of that memory
// left there. Each step first leaves marked memory of the same size free.
TEST_F(BufferTest, MemoryABlockGetsHoldsZeros) {
  // Checks the half-open range from `from` up to, but not including, `to`, so a caller can skip
  // the bytes a block already had.
  auto allZero = [](const uint8_t* p, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
      if (p[i]) return false;
    return true;
  };
  // The local block gives its memory back when the lambda ends, with 0xA5 still in it. An
  // allocation of the same size straight afterwards is then likely to get that memory, and a block
  // that was not cleared would show the marks. ASSERT_EQ leaves only the lambda.
  auto leaveMarked = [](uint32_t bytes) {
    Buffer marked;
    ASSERT_EQ(marked.Allocate(bytes, 0), 0u);
    std::memset(marked.GetBuffer(), 0xA5, bytes);
  };
  struct Case {
    const char* name;
    // For the two growing cases, first is the old size and grown the new one. The allocate case
    // uses only first.
    uint32_t first, grown;
    int how;  // 0 Allocate, 1 Reallocate, 2 SetCapacity
  } cases[] = {{"allocate", 4096, 4096, 0}, {"reallocate", 64, 4096, 1}, {"set capacity", 64, 4096, 2}};
  for (const Case& c : cases) {
    Buffer b;
    leaveMarked(c.first);
    ASSERT_EQ(b.Allocate(c.first, 0), 0u);
    EXPECT_TRUE(allZero(b.GetBuffer(), 0, b.GetCapacity())) << c.name;
    // The old bytes are made non-zero and left out of the later check, which starts at the old
    // capacity. Growing from 64 to 4096 must therefore clear bytes 64 to 4095.
    std::memset(b.GetBuffer(), 0x11, b.GetCapacity());
    const uint32_t before = b.GetCapacity();
    leaveMarked(c.grown);
    if (c.how == 1) { ASSERT_EQ(b.Reallocate(c.grown, 0), 0u); }
    if (c.how == 2) { ASSERT_EQ(b.SetCapacity(c.grown), 0u); }
    if (c.how) { EXPECT_TRUE(allZero(b.GetBuffer(), before, b.GetCapacity())) << c.name; }
  }
}

TEST_F(BufferTest, LengthsWhoseCapacityPasses32BitsFailWithoutMemory) {
  // 0xFFFFFFF0 is the largest length whose rounded capacity fits 32 bits. One more, 0xFFFFFFF1,
  // would round up to 0x100000000, which wraps to 0 and would pair a huge length with no room.
  for (uint32_t length : {0xFFFFFFF1u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    Buffer b;
    EXPECT_EQ(b.Allocate(length, 0), 1u) << length;
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_EQ(b.GetLength(), 0u);  // never a long block without memory
    ASSERT_EQ(b.Allocate(10, 0), 0u);
    // A failed Reallocate or SetCapacity must leave length and capacity as they were: 10 bytes in
    // a block of 16.
    EXPECT_EQ(b.Reallocate(length, 0), 1u);
    EXPECT_EQ(b.GetLength(), 10u);  // the old block stays usable
    EXPECT_EQ(b.GetCapacity(), 16u);
    EXPECT_EQ(b.SetCapacity(length), 1u);
    EXPECT_EQ(b.GetCapacity(), 16u);
  }
}

TEST_F(BufferTest, SetCapacityBelowTheLengthChangesNothingAtTheLengthRounds) {
  Buffer b;
  ASSERT_EQ(b.Allocate(20, 0), 0u);
  // 100 rounds up to 112, seven times 16.
  ASSERT_EQ(b.SetCapacity(100), 0u);
  EXPECT_EQ(b.GetCapacity(), 112u);
  // 19 would cut into the 20 bytes in use. The call still returns 0, so a caller learns only from
  // GetCapacity that nothing changed.
  EXPECT_EQ(b.SetCapacity(19), 0u);
  EXPECT_EQ(b.GetCapacity(), 112u);
  // The length itself is the smallest capacity accepted. Unlike Reallocate, SetCapacity gives room
  // back here: 112 drops to 32, which is 20 rounded up.
  EXPECT_EQ(b.SetCapacity(20), 0u);
  EXPECT_EQ(b.GetCapacity(), 32u);
  EXPECT_EQ(b.GetLength(), 20u);
}

// Free resets pointer, length and capacity together, so no length remains without memory behind
// it. The base alone survives.
TEST_F(BufferTest, FreeKeepsTheBase) {
  Buffer b;
  ASSERT_EQ(b.Allocate(20, 77), 0u);
  b.Free();
  EXPECT_EQ(b.GetBuffer(), nullptr);
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(b.GetCapacity(), 0u);
  EXPECT_EQ(b.GetBase(), 77u);
}

TEST_F(BufferTest, CopiesTakeBaseZeroAndTheBytes) {
  DualBuffer a;
  // The source gets a base other than 0, so that the copy's base of 0 cannot come from copying the
  // field.
  ASSERT_EQ(a.Allocate(24, 9), 0u);
  Fill(a.GetBuffer(), 24, 1);
  ASSERT_EQ(a.AllocateCompanions(), 0u);
  Fill(a.GetCompanion0(), 24, 50);
  Fill(a.GetCompanion1(), 24, 90);
  DualBuffer b(a);
  EXPECT_EQ(b.GetBase(), 0u);
  ASSERT_EQ(b.GetLength(), 24u);
  EXPECT_EQ(std::memcmp(a.GetBuffer(), b.GetBuffer(), 24), 0);
  EXPECT_EQ(std::memcmp(a.GetCompanion0(), b.GetCompanion0(), 24), 0);
  EXPECT_EQ(std::memcmp(a.GetCompanion1(), b.GetCompanion1(), 24), 0);
  Buffer c;
  // The plain block takes only the Buffer part of the dual one, so only the primary bytes are
  // compared here.
  c = a;
  EXPECT_EQ(std::memcmp(a.GetBuffer(), c.GetBuffer(), 24), 0);
}

TEST_F(BufferTest, CompanionsFollowSetCapacityAndGrowth) {
  DualBuffer d;
  // Companions are sized after the primary block. Without one the call succeeds and leaves both
  // pointers null, so a result of 0 does not prove that companions exist.
  EXPECT_EQ(d.AllocateCompanions(), 0u);  // no primary block: nothing
  EXPECT_EQ(d.GetCompanion0(), nullptr);
  ASSERT_EQ(d.Allocate(20, 0), 0u);
  ASSERT_EQ(d.AllocateCompanions(), 0u);
  ASSERT_NE(d.GetCompanion0(), nullptr);
  ASSERT_NE(d.GetCompanion1(), nullptr);
  Fill(d.GetCompanion0(), 20, 3);
  // Growth from 20 to 100 raises the capacity from 32 to 112, and both companions must grow along
  // with the primary block.
  ASSERT_EQ(d.Reallocate(100, 0), 0u);
  EXPECT_EQ(d.GetCapacity(), 112u);
  // All three blocks hold the capacity: the whole of each may be written.
  Fill(d.GetBuffer(), 112, 0);
  // Writing starts behind the first 20 bytes, so that the 3 put at index 0 before the growth can
  // still be checked below.
  Fill(d.GetCompanion0() + 20, 92, 0);
  Fill(d.GetCompanion1(), 112, 0);
  EXPECT_EQ(d.GetCompanion0()[0], 3);  // kept across the move
  ASSERT_EQ(d.SetCapacity(500), 0u);
  Fill(d.GetCompanion0(), 512, 0);
  Fill(d.GetCompanion1(), 512, 0);
  // 100 is exactly the length at this point, so the request is honoured and the room shrinks from
  // 512 to 112.
  ASSERT_EQ(d.SetCapacity(100), 0u);
  EXPECT_EQ(d.GetCapacity(), 112u);
  d.Free();
  EXPECT_EQ(d.GetCompanion0(), nullptr);
  EXPECT_EQ(d.GetCompanion1(), nullptr);
}

// Returns the saved state of a block as bytes. It uses EXPECT_EQ because the ASSERT macros of
// GoogleTest work only in functions that return void.
std::vector<uint8_t> Saved(Buffer& b) {
  VectorWriter w;
  EXPECT_EQ(b.WriteState(w), 0u);
  return w.bytes_;
}

TEST_F(BufferTest, StatesRoundTripIncludingBaseZero) {
  for (uint32_t base : {0u, 0x40u}) {
    DualBuffer d;
    ASSERT_EQ(d.Allocate(5, base), 0u);
    Fill(d.GetBuffer(), 5, 10);
    ASSERT_EQ(d.AllocateCompanions(), 0u);
    Fill(d.GetCompanion0(), 5, 20);
    Fill(d.GetCompanion1(), 5, 30);
    std::vector<uint8_t> bytes = Saved(d);
    // The state takes 27 bytes: an 8-byte header, the 5 primary bytes, 4 further bytes and 5 for
    // each companion. The header holds the length at byte 0 and the base at byte 4. Data is
    // written by length, not by capacity, which is 16 here.
    ASSERT_EQ(bytes.size(), 8u + 5 + 4 + 5 + 5);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[4], base);
    // With a byte behind the state, a read that goes too far moves the position past bytes.size()
    // - 1 instead of stopping unseen at the end.
    bytes.push_back(0xEE);  // what follows in the file
    VectorReader r(bytes);
    DualBuffer e;
    ASSERT_EQ(e.ReadState(r), 0u);
    EXPECT_EQ(r.position, bytes.size() - 1) << "base " << base;  // the block's bytes were consumed
    EXPECT_EQ(e.GetBase(), base);
    ASSERT_EQ(e.GetLength(), 5u);
    EXPECT_EQ(std::memcmp(e.GetBuffer(), d.GetBuffer(), 5), 0);
    EXPECT_EQ(std::memcmp(e.GetCompanion0(), d.GetCompanion0(), 5), 0);
    EXPECT_EQ(std::memcmp(e.GetCompanion1(), d.GetCompanion1(), 5), 0);
  }
}

TEST_F(BufferTest, ShortStatesFailAndAForgedLengthAllocatesOnlyWhatArrives) {
  Buffer b;
  ASSERT_EQ(b.Allocate(4, 1), 0u);
  std::vector<uint8_t> bytes = Saved(b);
  // Tries each proper prefix, from no bytes at all to one byte short, so the input ends once at
  // each position of the header and the data.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    VectorReader r(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    Buffer c;
    EXPECT_EQ(c.ReadState(r), 1u) << cut;
    // Even after a failed read, the length must not promise more bytes than the block has memory
    // for.
    EXPECT_LE(c.GetLength(), c.GetCapacity());
  }
  // A header claiming 0xFFFFFFF0 bytes followed by 3 bytes.
  VectorReader r(std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 7, 8, 9});
  Buffer c;
  EXPECT_EQ(c.ReadState(r), 1u);
  // The bytes that did arrive are kept and the length is cut to them, 3 instead of the claimed
  // 0xFFFFFFF0.
  EXPECT_EQ(c.GetLength(), 3u);
  // The capacity stays within 2 MiB, so memory has to grow with the data read and not with the
  // header's claim of nearly 4 GiB.
  EXPECT_LE(c.GetCapacity(), 2u << 20);
  EXPECT_EQ(c.GetBuffer()[2], 9);
  // Short writes fail.
  VectorWriter w;
  // The header alone takes 8 bytes and the data 4 more, so a writer with room for 10 runs out
  // inside the data.
  w.room = 10;
  EXPECT_EQ(b.WriteState(w), 1u);
}

// --- block objects ---

class BlockObjectTest : public HeapBalancedTest {};

TEST_F(BlockObjectTest, NewObjectRowsMakeTheThreeClasses) {
  struct Case {
    const char16_t* row;
    const char16_t* typeName;
    const char* className;
  } cases[] = {{u"MSystem_Buffer", u"MSystem::Buffer", "ZCSMirel2::BufferObject"},
               {u"MSystem_DualBuffer", u"MSystem::DualBuffer", "ZCSMirel2::DualBufferObject"},
               {u"MSystem_Reference", u"MSystem::Reference", "ZCSMirel2::ReferenceObject"}};
  for (const Case& c : cases) {
    // The table is searched by the row name, spelled with an underscore, while the object made
    // from it reports its type name with two colons.
    ZCSMirel2::NewObjectFunction make = ZCSMirel2::FindNewObjectEntry(c.row);
    ASSERT_NE(make, nullptr);
    ZCSMirel2::Object* object = make(nullptr, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::u16string(object->GetTypeName()), c.typeName);
    EXPECT_STREQ(object->GetClassName(), c.className);
    EXPECT_EQ(object->m_handle, 0u);
    delete object;
  }
  // The match is exact: a name one letter short, the type name in place of the row name, and null
  // all find nothing.
  EXPECT_EQ(ZCSMirel2::FindNewObjectEntry(u"MSystem_Buffe"), nullptr);
  EXPECT_EQ(ZCSMirel2::FindNewObjectEntry(u"MSystem::Buffer"), nullptr);
  EXPECT_EQ(ZCSMirel2::FindNewObjectEntry(nullptr), nullptr);
}

TEST_F(BlockObjectTest, BlockObjectsAnswerBothClassChains) {
  ZCSMirel2::DualBufferObject o;
  EXPECT_TRUE(o.IsKindOf(&ZCSMirel2::Object::m_RuntimeClass));
  EXPECT_TRUE(o.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_TRUE(o.IsKindOf(&ZCSMirel2::Buffer::m_RuntimeClass));
  EXPECT_TRUE(o.IsKindOf(&ZCSMirel2::DualBuffer::m_RuntimeClass));
  // The dual object shares the Buffer class with BufferObject but does not descend from
  // BufferObject itself, so code that wants any block must ask for Buffer.
  EXPECT_FALSE(o.IsKindOf(&ZCSMirel2::BufferObject::m_RuntimeClass));
  // Object and Buffer are separate bases of the same object, so their addresses can differ. The
  // cast has to move the pointer across, which is why the result is compared with a static_cast
  // and not with &o.
  EXPECT_EQ(zsl_cast<Buffer>(static_cast<ZCSMirel2::Object*>(&o)), static_cast<Buffer*>(&o));
  EXPECT_EQ(zsl_cast<DualBuffer>(static_cast<ZCSMirel2::Object*>(&o)), static_cast<DualBuffer*>(&o));
  EXPECT_EQ(zsl_cast<ZCSMirel2::Object>(static_cast<ZCSMirel2::Object*>(&o)), static_cast<ZCSMirel2::Object*>(&o));
}

TEST_F(BlockObjectTest, BlockInfoAndCompanionsByIndex) {
  ZCSMirel2::DualBufferObject o;
  ASSERT_EQ(o.Allocate(40, 0x1000), 0u);
  // The segment is the caller's input. GetBufferInfo leaves it alone and fills in base, length and
  // host pointer.
  ZCSMirel2::BufferInfo info{0x07000001, 0, 0, 0, nullptr};
  ASSERT_EQ(o.GetBufferInfo(&info), &info);
  EXPECT_EQ(info.segment, 0x07000001u);
  EXPECT_EQ(info.base, 0x1000u);
  EXPECT_EQ(info.length, 40u);
  EXPECT_EQ(info.host, o.GetBuffer());
  // Indices 0 and 1 name the companions and never the primary block. They give null until the
  // companions are allocated, as any higher index does afterwards.
  EXPECT_EQ(o.GetBufferAt(0), nullptr);
  ASSERT_EQ(o.AllocateCompanions(), 0u);
  EXPECT_EQ(o.GetBufferAt(0), o.GetCompanion0());
  EXPECT_EQ(o.GetBufferAt(1), o.GetCompanion1());
  EXPECT_EQ(o.GetBufferAt(2), nullptr);
  EXPECT_EQ(o.GetBufferAt(0xFFFFFFFF), nullptr);
}

TEST_F(BlockObjectTest, ReferenceForwardsToItsTargetAndSavesItsHandle) {
  vm_test::TestVM vm;
  ZCSMirel2::ReferenceObject* ref = new ZCSMirel2::ReferenceObject;
  ZCSMirel2::BufferInfo info{};
  // Without a target: no block, saves 0, restores empty.
  EXPECT_EQ(ref->GetBufferInfo(&info), nullptr);
  VectorWriter w;
  EXPECT_EQ(ref->SaveState(w, &vm, nullptr), 0u);
  EXPECT_EQ(w.bytes_, (std::vector<uint8_t>{0, 0, 0, 0}));
  VectorReader r(w.bytes_);
  EXPECT_EQ(ref->LoadState(r, &vm, nullptr), 0u);
  EXPECT_EQ(ref->RestoreLinks(&vm, nullptr), 0u);
  EXPECT_EQ(ref->GetTarget(), nullptr);

  ZCSMirel2::BufferObject* block = new ZCSMirel2::BufferObject;
  ASSERT_EQ(block->Allocate(8, 0), 0u);
  ref->SetReference(block);
  ASSERT_NE(ref->GetBufferInfo(&info), nullptr);
  EXPECT_EQ(info.length, 8u);
  EXPECT_TRUE(ref->IsKindOf(&ZCSMirel2::Buffer::m_RuntimeClass));
  // Casting a reference to Buffer yields the block it points to, so callers can treat a reference
  // like the block.
  EXPECT_EQ(zsl_cast<Buffer>(static_cast<ZCSMirel2::Object*>(ref)), static_cast<Buffer*>(block));
  VectorWriter unregistered;
  // A handle of 0 is the saved form of having no target. Writing it for a target that is not
  // registered would silently lose the link on loading, so the save fails before any byte is
  // written.
  EXPECT_EQ(ref->SaveState(unregistered, &vm, nullptr), 1u);  // the target has no handle yet
  EXPECT_TRUE(unregistered.bytes_.empty());

  uint64_t address = vm.RegisterObject(block, 0);
  vm.RegisterObject(ref, 0);
  VectorWriter saved;
  EXPECT_EQ(ref->SaveStateAll(saved, &vm, nullptr), 0u);
  ZCSMirel2::ReferenceObject restored;
  VectorReader again(saved.bytes_);
  // Loading only remembers the saved handle. RestoreLinks must follow, with the target registered
  // in the machine, to turn the handle into a pointer.
  EXPECT_EQ(restored.LoadStateAll(again, &vm, nullptr), 0u);
  EXPECT_EQ(restored.GetLoadedHandle(), ZCSMirel2::SegmentOf(address));
  EXPECT_EQ(restored.RestoreLinks(&vm, nullptr), 0u);
  EXPECT_EQ(restored.GetTargetObject(), block);
  EXPECT_EQ(vm.FindImportIndex(u"MSystem::Buffer"), -1);
  // Suspending the reference enters the target's type name in the machine's import list, where it
  // was not found before.
  EXPECT_EQ(restored.Suspend(&vm, nullptr), 0u);
  EXPECT_EQ(vm.FindImportIndex(u"MSystem::Buffer"), 0);
  restored.SetReference(nullptr);
}

TEST_F(BlockObjectTest, ReferencesToThemselvesOrInACycleAnswerAsEmpty) {
  ZCSMirel2::ReferenceObject a, b;
  // The target's class is asked through the reference, so a reference to itself would recurse
  // without end if the cycle were not noticed.
  a.SetReference(static_cast<ZCSMirel2::Object*>(&a));
  ZCSMirel2::BufferInfo info{};
  EXPECT_EQ(a.GetBufferInfo(&info), nullptr);
  EXPECT_FALSE(a.IsKindOf(&ZCSMirel2::Buffer::m_RuntimeClass));
  EXPECT_EQ(a.GetTargetObject(), nullptr);
  a.SetReference(static_cast<ZCSMirel2::Object*>(&b));
  b.SetReference(static_cast<ZCSMirel2::Object*>(&a));
  EXPECT_FALSE(a.IsKindOf(&ZCSMirel2::Buffer::m_RuntimeClass));
  EXPECT_EQ(a.DynamicCast(&ZCSMirel2::Buffer::m_RuntimeClass), nullptr);
  EXPECT_EQ(a.GetBufferInfo(&info), nullptr);
  EXPECT_EQ(a.GetBufferAt(0), nullptr);
  EXPECT_EQ(a.Suspend(nullptr, nullptr), 0u);
  // Locals are destroyed in reverse order, b before a. Cutting both links first means that neither
  // destructor meets a pointer to the other object.
  a.SetReference(nullptr);
  b.SetReference(nullptr);
}

}  // namespace
