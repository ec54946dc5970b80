// Saving and loading a machine's running state: the name tables, the
// object heap's section byte for byte, heap buffers with their block
// tables, thread records, hostile state files, and a running program saved
// in one machine and finished in another.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/qlncs/qlncs_environment_vm.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_heap_buffer.h"
#include "common/qlncs/qlncs_mirel2_vm_object.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "tests/qlncs/vm_test_support.h"

namespace qlncs_machine_state_test {

using namespace vm_test;
using ZCSMirel2::MakeAddress;
using ZCSMirel2::ObjectHeap;
using ZCSMirel2::OffsetOf;
using ZCSMirel2::SegmentOf;
using ZCSMirel2::StandardVM;
using ZCSMirel2::ThreadObject;
using ZCSMirel2Processor::Context;

// Puts the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// expected files below are built from such words.
void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) PutWord(out, w);
  return out;
}
// Takes a by value and appends to that copy, so a shared prefix can be extended many times without
// being changed.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An object whose state is one tag word, read back into it.
class TaggedObject : public ZCSMirel2::Object {
 public:
  // A saved heap entry holds a number for this name instead of the name itself. On loading, the
  // number leads back to the name, and the object is made by the function registered as
  // zcs_new_object_Test_Tagged.
  const char16_t* GetTypeName() override { return u"Test::Tagged"; }
  uint32_t SaveState(MSystem::SOutputStream& writer, ZCSMirel2::VirtualMachine*, Context*) override {
    const std::vector<uint8_t> bytes = Words({tag});
    return writer.Write(bytes.data(), 4) == 4 ? 0 : 1;
  }
  // Puts the word together lowest byte first, matching Words. A short read returns before tag is
  // touched, so a cut file leaves the old tag in place.
  uint32_t LoadState(MSystem::SInputStream& reader, ZCSMirel2::VirtualMachine*, Context*) override {
    uint8_t b[4];
    if (reader.Read(b, 4) != 4) return 1;
    tag = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return 0;
  }
  // Counts the calls before it reports a failure, so a test can see that the pass reached this
  // object even when failLinks is set.
  uint32_t RestoreLinks(ZCSMirel2::VirtualMachine*, Context*) override {
    ++links;
    return failLinks ? 1 : 0;
  }
  uint32_t Resume(ZCSMirel2::VirtualMachine*, Context*) override {
    ++resumes;
    return 0;
  }
  uint32_t tag = 0;
  int links = 0;
  int resumes = 0;
  bool failLinks = false;
};

// Registered in NewMachine as the creating function for Test::Tagged. The tag stays 0 until
// LoadState fills it.
ZCSMirel2::Object* NewTagged(Context*, uint32_t) { return new TaggedObject; }

// Suspend comes first because it also gives the classes of the live objects their numbers. Without
// it SaveState fails for a class that has none, as the bare machine in
// SavingFailsOnShortWritesAndUnnumberedClassesYetWritesEveryObject shows.
std::vector<uint8_t> SaveOf(StandardVM& vm) {
  VectorWriter writer;
  EXPECT_EQ(vm.Suspend(&vm, nullptr), 0u);
  EXPECT_EQ(vm.SaveState(writer, &vm, nullptr), 0u);
  return writer.bytes_;
}

class MachineStateTest : public HeapBalancedTest {
 protected:
  // The heap balance is set up after MSystem::Initialize and taken down before MSystem::Finalize,
  // and the machine lives inside both. TearDown mirrors this order, so a change to one needs the
  // same change to the other.
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
    vm = NewMachine();
  }
  void TearDown() override {
    delete vm;
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
  static StandardVM* NewMachine() {
    auto* machine = new ZCSMirel2::EnvironmentVM;
    // Machines on both sides of a save need this entry. A target that lacks it could not make the
    // tagged objects a file names.
    machine->AddExternalFunction(u"zcs_new_object_Test_Tagged", reinterpret_cast<void*>(&NewTagged));
    return machine;
  }
  // A tagged object at index of the local heap.
  TaggedObject* PlaceTagged(StandardVM& machine, uint32_t index, uint32_t tag) {
    auto* object = new TaggedObject;
    object->tag = tag;
    // The shift binds before the bitwise or, so index 4 gives handle 0x07000004. The machine owns
    // the object from here on, and the tests keep the pointer only for looking at it.
    machine.RegisterObjectAt(nullptr, ZCSMirel2::kSegmentLocalObject << 24 | index, object);
    return object;
  }
  // Gives null both for an unused index and for an object of another class, so one check covers
  // the two.
  TaggedObject* TaggedAt(StandardVM& machine, uint32_t index) {
    return dynamic_cast<TaggedObject*>(machine.GetObject(ZCSMirel2::kSegmentLocalObject << 24 | index));
  }
  // Only reads the state. The RestoreLinks and Resume passes are separate calls that a test makes
  // itself when it needs them.
  uint32_t Load(StandardVM& machine, const std::vector<uint8_t>& bytes) {
    VectorReader reader(bytes);
    return machine.LoadState(reader, &machine, nullptr);
  }

  StandardVM* vm = nullptr;
};

// --- name tables ---

TEST_F(MachineStateTest, NameTablesRoundTripWithAMissingNameAsEmptyInPlace) {
  MSystem::SSortedStringArray table;
  // Names keep the position they were added at, so Beta stays in front of Alpha. Class numbers are
  // such positions, which is why a missing name must keep its place too.
  table.Add(new MSystem::SString(u"Beta"));
  table.Append(nullptr);
  table.Add(new MSystem::SString(u"Alpha"));
  VectorWriter writer;
  ASSERT_EQ(StandardVM::WriteNameTable(table, writer), 0u);
  // The layout is a count, then for each name its length in characters and two bytes per
  // character. A missing name is the single word 0xFFFFFFFF. For these three entries that makes 34
  // bytes: 4, then 4 + 8, then 4, then 4 + 10.
  std::vector<uint8_t> expected = Words({3, 4});
  for (char16_t c : std::u16string(u"Beta")) expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
  expected = Cat(expected, Words({0xFFFFFFFF, 5}));
  for (char16_t c : std::u16string(u"Alpha")) expected.insert(expected.end(), {static_cast<uint8_t>(c), 0});
  EXPECT_EQ(writer.bytes_, expected);

  MSystem::SSortedStringArray back;
  // Reading must replace what the table held. If the old name stayed, the length below would be 4.
  back.Add(new MSystem::SString(u"stale"));
  VectorReader reader(writer.bytes_);
  ASSERT_EQ(StandardVM::ReadNameTable(back, reader), 0u);
  ASSERT_EQ(back.GetLength(), 3u);
  EXPECT_EQ(std::u16string(back.GetAt(0)->GetString()), u"Beta");
  // A missing name comes back as an empty string, not as a null pointer, so the two cannot be told
  // apart after a load.
  ASSERT_NE(back.GetAt(1), nullptr);
  EXPECT_EQ(back.GetAt(1)->GetLength(), 0u);
  EXPECT_EQ(std::u16string(back.GetAt(2)->GetString()), u"Alpha");
  // The index is sorted again: each name is found at its position.
  EXPECT_EQ(back.Find(u"Alpha"), 2);
  // Find answers with the position, not the rank in sorted order: Alpha sorts first but is number
  // 2.
  EXPECT_EQ(back.Find(u"Beta"), 0);

  // Cut anywhere, the reading fails.
  for (size_t cut = 0; cut < writer.bytes_.size(); ++cut) {
    // The cuts go from an empty file to one that lacks only its last byte. The same table is
    // reused, so a failed read must also leave it fit for the next one.
    VectorReader shortReader(std::vector<uint8_t>(writer.bytes_.begin(), writer.bytes_.begin() + cut));
    EXPECT_EQ(StandardVM::ReadNameTable(back, shortReader), 1u) << cut;
  }
}

TEST_F(MachineStateTest, ForgedNameCountsAndLengthsAllocateNothingLarge) {
  // The first file has a huge count and no entries, the second the same count and three empty
  // names. The third claims 0x7FFFFFFF characters but holds two. In the last, 0xFFFFFFFF is a
  // missing name, and 0xFFFFFFFE is a length that nothing backs.
  const std::vector<std::vector<uint8_t>> files = {
      Words({0xFFFFFFFF}),
      Words({0xFFFFFFFF, 0, 0, 0}),
      Words({1, 0x7FFFFFFF, 0x00410041}),
      Words({2, 0xFFFFFFFF, 0xFFFFFFFE}),
  };
  for (const auto& bytes : files) {
    MSystem::SSortedStringArray table;
    VectorReader reader(bytes);
    EXPECT_EQ(StandardVM::ReadNameTable(table, reader), 1u);
    // Three is the largest number of names that one of these files really holds, so the table may
    // grow only as entries are read and not by the claimed count.
    EXPECT_LE(table.GetLength(), 3u);
  }
}

// --- machine state and the heap section ---

TEST_F(MachineStateTest, HeapOfThreeWithOnlyIndexOneIsWrittenByteForByte) {
  PlaceTagged(*vm, 1, 0xABCD);
  PlaceTagged(*vm, 2, 0);
  // Releasing index 2 does not shorten the heap. Index 0 was never used, 1 is live and 2 is free
  // again, so the section has to show both kinds of gap.
  vm->ReleaseHandle(MakeAddress(ZCSMirel2::kSegmentLocalObject << 24 | 2, 0), nullptr);
  const ObjectHeap& heap = vm->GetObjectHeap(ZCSMirel2::kSegmentLocalObject);
  ASSERT_EQ(heap.GetLength(), 3u);
  // Taken from the heap before the save, because the section stores the hint and the test does not
  // fix its value.
  const uint32_t hint = heap.GetHint();
  // PeekPrimaryThread does not create a thread, whereas GetPrimaryThread does. With no primary
  // thread the flags word is 0, and the heap section follows it directly.
  ASSERT_EQ(vm->PeekPrimaryThread(), nullptr);
  const std::vector<uint8_t> bytes = SaveOf(*vm);
  const uint32_t number = static_cast<uint32_t>(vm->FindImportIndex(u"Test::Tagged"));
  // After the flags come the header size 12, the live count 1, the hint and the heap length 3.
  // Then there is one entry per index: 0xFFFFFFFF for a free one, or the class number followed
  // directly by the object's own state, here the tag 0xABCD.
  EXPECT_EQ(bytes, Words({0, 12, 1, hint, 3, 0xFFFFFFFF, number, 0xABCD, 0xFFFFFFFF}));
}

TEST_F(MachineStateTest, LoadingGivesEachObjectTheHandleOfItsIndex) {
  TaggedObject* a = PlaceTagged(*vm, 4, 0x44);
  PlaceTagged(*vm, 0, 0x11);
  const std::vector<uint8_t> bytes = SaveOf(*vm);
  StandardVM* other = NewMachine();
  // Objects already in the target machine are closed and go.
  PlaceTagged(*other, 9, 0x99);
  // Without a primary thread the file has flags 0 and carries no names. The target must therefore
  // already give Test::Tagged the number the file uses.
  other->GetImportIndex(u"Test::Tagged");
  ASSERT_EQ(Load(*other, bytes), 0u);
  const ObjectHeap& heap = other->GetObjectHeap(ZCSMirel2::kSegmentLocalObject);
  EXPECT_EQ(heap.GetLength(), vm->GetObjectHeap(ZCSMirel2::kSegmentLocalObject).GetLength());
  EXPECT_EQ(heap.GetLiveCount(), 2u);
  // The object must sit at its old index and be a new instance. Other saved objects and addresses
  // refer to it by this handle.
  TaggedObject* b = TaggedAt(*other, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->tag, 0x44u);
  EXPECT_EQ(b->m_handle, 0x07000004u);
  ASSERT_NE(TaggedAt(*other, 0), nullptr);
  EXPECT_EQ(TaggedAt(*other, 0)->m_handle, 0x07000000u);
  EXPECT_EQ(TaggedAt(*other, 9), nullptr);
  // The link and resume passes reach every object.
  EXPECT_EQ(other->RestoreLinks(other, nullptr), 0u);
  EXPECT_EQ(other->Resume(other, nullptr), 0u);
  EXPECT_EQ(b->links, 1);
  EXPECT_EQ(b->resumes, 1);
  // Makes one object fail, so that the pass as a whole reports 1 while the counters show which
  // objects it reached.
  b->failLinks = true;
  EXPECT_EQ(other->RestoreLinks(other, nullptr), 1u);
  EXPECT_EQ(TaggedAt(*other, 0)->links, 2);  // every object even after a failure
  delete other;
}

TEST_F(MachineStateTest, MachineWithoutPrimaryThreadKeepsItsNamesWhenLoaded) {
  StandardVM* other = NewMachine();
  other->GetImportIndex(u"Kept::Class");
  // This is the smallest complete file: flags 0, header size 12, and a count, hint and length of
  // 0. As it brings no name table, the names the target has must stay.
  const std::vector<uint8_t> empty = Words({0, 12, 0, 0, 0});
  ASSERT_EQ(Load(*other, empty), 0u);
  EXPECT_EQ(other->FindImportIndex(u"Kept::Class"), 0);
  // A header of 16 bytes: the 4 extra are skipped before the entries.
  const int32_t number = other->FindImportIndex(u"Kept::Class");
  // The class Kept::Class is made by zcs_new_object_Kept_Class, again with "::" written as "_". It
  // produces a TaggedObject, so the tag shows whether the entry was read from the right place.
  other->AddExternalFunction(u"zcs_new_object_Kept_Class", reinterpret_cast<void*>(&NewTagged));
  // The header size counts the bytes after itself. With 16 instead of 12, the word 0xDEADBEEF
  // belongs to the header and must be skipped. If it were not, it would be taken for the class
  // number of index 0.
  ASSERT_EQ(Load(*other, Words({0, 16, 1, 0, 1, 0xDEADBEEF, static_cast<uint32_t>(number), 0x77})), 0u);
  ASSERT_NE(TaggedAt(*other, 0), nullptr);
  EXPECT_EQ(TaggedAt(*other, 0)->tag, 0x77u);
  delete other;
}

TEST_F(MachineStateTest, PrimaryThreadAndNameTablesComeBackWithTheFlags) {
  // Creating the primary thread changes the file. Its state and the name tables are then written
  // in front of the heap section, and the flags become 7 instead of 0.
  ThreadObject* primary = vm->GetPrimaryThread();
  primary->m_registers[5] = 0x5555;
  primary->SetStorage(u"key", 99);
  vm->GetImportIndex(u"Only::Here");
  PlaceTagged(*vm, 0, 1);
  const std::vector<uint8_t> bytes = SaveOf(*vm);
  uint32_t flags;
  std::memcpy(&flags, bytes.data(), 4);
  EXPECT_EQ(flags, 7u);
  StandardVM* other = NewMachine();
  ASSERT_EQ(Load(*other, bytes), 0u);
  // The target was never told about these classes, so equal numbers show that the file's name
  // table was taken over with its positions.
  EXPECT_EQ(other->FindImportIndex(u"Only::Here"), vm->FindImportIndex(u"Only::Here"));
  EXPECT_EQ(other->FindImportIndex(u"Test::Tagged"), vm->FindImportIndex(u"Test::Tagged"));
  ASSERT_NE(other->PeekPrimaryThread(), nullptr);
  EXPECT_EQ(other->PeekPrimaryThread()->m_registers[5], 0x5555u);
  ASSERT_NE(other->PeekPrimaryThread()->FindStorage(u"key"), nullptr);
  EXPECT_EQ(*other->PeekPrimaryThread()->FindStorage(u"key"), 99u);
  // The thread belongs to the new machine, so after Resume its machine pointer must name that one
  // and not the machine that was saved.
  EXPECT_EQ(other->Resume(other, nullptr), 0u);
  EXPECT_EQ(other->PeekPrimaryThread()->m_pMachine, other);
  delete other;
}

TEST_F(MachineStateTest, SavingAnIdleMachineTwiceWritesTheSameBytes) {
  ThreadObject* primary = vm->GetPrimaryThread();
  primary->SetStorage(u"k", 7);
  PlaceTagged(*vm, 0, 5);
  const std::vector<uint8_t> first = SaveOf(*vm);
  // A save must leave no trace in the machine. A second one that wrote other bytes would mean the
  // first had changed the threads or the objects.
  EXPECT_EQ(SaveOf(*vm), first);
  // The status word holds no state-change request left by the last save.
  uint32_t status;
  // The status word lies behind the 4 bytes of flags, the thread's length and base (8 bytes), its
  // stack, a fixed run of 2048 bytes and the 8 bytes that start with the instruction offset.
  std::memcpy(&status, first.data() + 4 + 8 + primary->GetLength() + 2048 + 8, 4);
  EXPECT_EQ(status & ZCSMirel2Processor::STATUS_STATE_CHANGE, 0u);

  auto* child = new ZCSMirel2::Mirel2VMObject;
  child->AddExternalFunction(u"zcs_new_object_Test_Tagged", reinterpret_cast<void*>(&NewTagged));
  child->GetPrimaryThread();
  PlaceTagged(*child, 1, 9);
  // One Suspend is followed by two saves, so the second one starts from whatever the first left
  // behind.
  ASSERT_EQ(child->Suspend(child, nullptr), 0u);
  VectorWriter a, b;
  ASSERT_EQ(child->SaveState(a, vm, nullptr), 0u);
  ASSERT_EQ(child->SaveState(b, vm, nullptr), 0u);
  EXPECT_EQ(a.bytes_, b.bytes_);
  delete child;
}

// A reference to a heap buffer answers IsKindOf for it: after a load the
// machine's heap space must list only the heap buffers themselves.
TEST_F(MachineStateTest, ReferenceToAHeapBufferServesNoAllocationAfterALoad) {
  vm->GetPrimaryThread();  // so that the class names travel with the state
  // The reference comes first in the heap, before the buffer it names.
  auto* reference = new ZCSMirel2::ReferenceObject;
  const uint32_t toHeap = SegmentOf(vm->RegisterObject(reference, ZCSMirel2::kKindLocal));
  const uint64_t small = vm->AllocateBuffer(16, ZCSMirel2::kKindDefault);
  ZCSMirel2::Object* heap = vm->GetObject(SegmentOf(small));
  ASSERT_NE(dynamic_cast<ZCSMirel2::HeapBufferObject*>(heap), nullptr);
  // The test depends on this order. A scan of the loaded heap meets the reference first, so a
  // check that took it for a heap buffer would pick it.
  ASSERT_LT(toHeap, SegmentOf(small));
  reference->SetReference(heap);
  const std::vector<uint8_t> bytes = SaveOf(*vm);
  StandardVM* other = NewMachine();
  ASSERT_EQ(Load(*other, bytes), 0u);
  ASSERT_EQ(other->RestoreLinks(other, nullptr), 0u);
  // Several requests are made so that later ones, served after the first has settled on a buffer,
  // are checked as well. Each must come from the real heap buffer.
  for (int i = 0; i < 8; ++i) {
    const uint64_t address = other->AllocateBuffer(16, ZCSMirel2::kKindDefault);
    EXPECT_EQ(SegmentOf(address), SegmentOf(small)) << i;
    EXPECT_NE(SegmentOf(address), toHeap) << i;
  }
  auto* back = dynamic_cast<ZCSMirel2::ReferenceObject*>(other->GetObject(toHeap));
  ASSERT_NE(back, nullptr);
  // The link has to lead to the buffer in the new machine. A saved state can hold only the handle,
  // which RestoreLinks turns into an object again.
  EXPECT_EQ(back->GetTargetObject(), other->GetObject(SegmentOf(small)));
  delete other;
}

TEST_F(MachineStateTest, ThreadNeverRunWritesAZeroInstructionOffset) {
  // Memory a thread object used before, with a stale offset in it.
  for (int round = 0; round < 4; ++round) {
    // Freed memory is often handed out again for an object of the same size. Writing an offset
    // before each delete makes it likely that the fresh thread gets memory holding that value,
    // which would show if the field were left unset.
    ThreadObject* used = ZCSMirel2::NewThreadObject();
    used->m_ip.offset = 0xDEADBEEF;
    delete used;
  }
  ThreadObject* fresh = ZCSMirel2::NewThreadObject();
  VectorWriter writer;
  ASSERT_EQ(fresh->SaveState(writer, vm, nullptr), 0u);
  uint32_t offset;
  // The thread is saved alone here, so no flags word comes first: 8 bytes of length and base, the
  // stack and the 2048 bytes stand before the offset.
  std::memcpy(&offset, writer.bytes_.data() + 8 + fresh->GetLength() + 2048, 4);
  EXPECT_EQ(offset, 0u);
  delete fresh;
}

TEST_F(MachineStateTest, SavingFailsOnShortWritesAndUnnumberedClassesYetWritesEveryObject) {
  PlaceTagged(*vm, 0, 1);
  PlaceTagged(*vm, 1, 2);
  vm->GetPrimaryThread();
  ASSERT_EQ(vm->Suspend(vm, nullptr), 0u);
  VectorWriter full;
  ASSERT_EQ(vm->SaveState(full, vm, nullptr), 0u);
  // The writer accepts only this many bytes. The values stop the save before the first byte,
  // inside the first word, further on in the file and at the very last byte. The same machine is
  // saved each time, so a failure must leave it fit for another try.
  for (uint32_t room : {0u, 3u, 100u, static_cast<uint32_t>(full.bytes_.size()) - 1}) {
    VectorWriter cut;
    cut.room = room;
    EXPECT_EQ(vm->SaveState(cut, vm, nullptr), 1u) << room;
  }
  // A class without a number goes out as a free index, so that the file
  // stays readable, and the save fails.
  StandardVM* bare = NewMachine();
  PlaceTagged(*bare, 0, 1);
  PlaceTagged(*bare, 1, 2);
  VectorWriter writer;
  EXPECT_EQ(bare->SaveState(writer, bare, nullptr), 1u);
  const uint32_t hint = bare->GetObjectHeap(ZCSMirel2::kSegmentLocalObject).GetHint();
  // The header still counts two live objects, but both entries read as free. A class number that
  // names nothing would make the rest of the section unreadable, because the length of an object's
  // state is not stored.
  EXPECT_EQ(writer.bytes_, Words({0, 12, 2, hint, 2, 0xFFFFFFFF, 0xFFFFFFFF}));
  delete bare;
}

// Bad heap sections: each fails, allocates nothing large and leaves what
// was read registered.
TEST_F(MachineStateTest, HostileHeapSectionsFail) {
  // The files below have flags 0 and bring no names, so the class needs its number in this machine
  // beforehand.
  const uint32_t number = static_cast<uint32_t>(vm->GetImportIndex(u"Test::Tagged"));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Counts the objects still registered after the failure. What was read before the bad place
    // stays, including an object whose own state was cut, which is why "cut object" leaves 2.
    uint32_t objectsLeft;
  };
  // A handle has 24 bits for the index, so 0x01000000 entries are the most a heap can have and one
  // more is refused at once. The largest legal length passes that check and fails when the entries
  // run out.
  const Case cases[] = {
      {"no flags", {}, 0},
      {"cut header", Words({0, 12, 1, 0}), 0},
      {"header below 12", Words({0, 8, 0, 0, 0}), 0},
      {"huge header size", Words({0, 0xFFFFFFFF, 0, 0, 0}), 0},
      {"array beyond handle indices", Words({0, 12, 1, 0, 0x01000001, number, 5}), 0},
      {"forged length, few entries", Words({0, 12, 1, 0, 0x01000000, number, 5}), 1},
      {"unknown class", Words({0, 12, 2, 0, 3, number, 5, 0x1234, number, 6}), 1},
      {"cut object", Cat(Words({0, 12, 2, 0, 2, number, 5, number}), {1, 2}), 2},
      {"cut entry", Cat(Words({0, 12, 1, 0, 2, number, 5}), {0xFF}), 1},
  };
  for (const Case& c : cases) {
    // The machine is used again for each case. A load removes the objects of the one before, so
    // the counts do not add up.
    ASSERT_NE(Load(*vm, c.bytes), 0u) << c.what;
    const ObjectHeap& heap = vm->GetObjectHeap(ZCSMirel2::kSegmentLocalObject);
    EXPECT_EQ(heap.GetLiveCount(), c.objectsLeft) << c.what;
    // The longest claimed heap has 0x01000000 entries. A length of at most 4 shows that the array
    // grows with the entries read and not with the claim.
    EXPECT_LE(heap.GetLength(), 4u) << c.what;
  }
  // The unknown class leaves its index unused.
  ASSERT_NE(Load(*vm, Words({0, 12, 2, 0, 3, number, 5, 0x1234, number, 6})), 0u);
  // Reading stops at the unknown class, because the length of its state is not known and the next
  // entry cannot be found. So index 2 stays empty as well, although its entry is in the file.
  EXPECT_EQ(vm->GetObject(0x07000001), nullptr);
  EXPECT_EQ(vm->GetObject(0x07000002), nullptr);
}

// --- objects' own states ---

TEST_F(MachineStateTest, HeapBufferKeepsItsBlocksAndRefusesBadTables) {
  ZCSMirel2::HeapBufferObject heap;
  ASSERT_EQ(heap.Allocate(96, 0), 0u);
  uint32_t a, b, c;
  // The requests of 10, 20 and 8 bytes become blocks of 16, 24 and 8 at offsets 0, 16 and 40,
  // which leaves 48 free bytes at 48.
  ASSERT_TRUE(heap.Alloc(a, 10));
  ASSERT_TRUE(heap.Alloc(b, 20));
  ASSERT_TRUE(heap.Alloc(c, 8));
  heap.Free(b);
  std::memset(heap.GetBuffer() + a, 0xA5, 10);
  std::memset(heap.GetBuffer() + c, 0x5C, 8);
  VectorWriter writer;
  ASSERT_EQ(heap.SaveState(writer, nullptr, nullptr), 0u);
  // Buffer form, then 4 blocks: a, the freed b, c and the free rest.
  ASSERT_EQ(writer.bytes_.size(), 8u + 96 + 4 + 4 * ZCSMirel2::HeapBuffer::kBlockRecordBytes);
  // The table starts at byte 104, after two words and the 96 bytes of memory. It holds the number
  // of blocks, then an offset, a size and a used flag for each. Free blocks are listed too, so the
  // records cover the heap without a gap.
  EXPECT_EQ(std::vector<uint8_t>(writer.bytes_.begin() + 104, writer.bytes_.end()),
            Words({4, 0, 16, 1, 16, 24, 0, 40, 8, 1, 48, 48, 0}));

  ZCSMirel2::HeapBufferObject back;
  VectorReader reader(writer.bytes_);
  ASSERT_EQ(back.LoadState(reader, nullptr, nullptr), 0u);
  EXPECT_EQ(back.GetLength(), 96u);
  // Sizes come back as the rounded ones, 16 for the 10 bytes asked for. The freed block answers 0,
  // just as before the save.
  EXPECT_EQ(back.GetBlockSize(a), 16u);
  EXPECT_EQ(back.GetBlockSize(b), 0u);
  EXPECT_EQ(back.GetBlockSize(c), 8u);
  EXPECT_EQ(back.GetBuffer()[a + 9], 0xA5);
  EXPECT_EQ(back.GetBuffer()[c], 0x5C);
  EXPECT_FALSE(back.IsEmpty());
  uint32_t again;
  ASSERT_TRUE(back.Alloc(again, 20));
  EXPECT_EQ(again, b);  // the free block between is found again

  // Keeps the valid length, base and memory, so that each case below can fail only because of its
  // block table.
  const std::vector<uint8_t> prefix(writer.bytes_.begin(), writer.bytes_.begin() + 104);
  // Each block must begin where the one before ends, and the last must end at 96. In "gap" the
  // second starts at 24 instead of 16, in "overlap" at 8. "Short of the end" and "past the end"
  // stop at 88 and 104. Sizes must be multiples of 8 and not zero, and the flag must be 0 or 1.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> tables = {
      {"gap", Words({2, 0, 16, 1, 24, 72, 0})},
      {"overlap", Words({2, 0, 16, 1, 8, 88, 0})},
      {"misaligned size", Words({2, 0, 12, 1, 12, 84, 0})},
      {"flag 2", Words({1, 0, 96, 2})},
      {"short of the end", Words({1, 0, 88, 0})},
      {"past the end", Words({1, 0, 104, 0})},
      {"zero size", Words({2, 0, 0, 0, 0, 96, 0})},
      {"no blocks", Words({0})},
      {"forged count", Words({0xFFFFFFFF, 0, 96, 0})},
      {"cut record", Words({2, 0, 16, 1, 16})},
  };
  for (const auto& [what, table] : tables) {
    ZCSMirel2::HeapBufferObject bad;
    VectorReader badReader(Cat(prefix, table));
    EXPECT_EQ(bad.LoadState(badReader, nullptr, nullptr), 1u) << what;
    uint32_t offset;
    // A refused table must not be left half in use, since a heap that went on handing out blocks
    // from it could give out memory outside its buffer or the same bytes twice.
    EXPECT_FALSE(bad.Alloc(offset, 8)) << what;
  }
  // Blocks are handed out from base 0: a heap saved with another base would
  // give addresses outside its memory.
  {
    std::vector<uint8_t> rebased = writer.bytes_;
    // Byte 5 is the second byte of the base word, which lies in bytes 4 to 7, so the base becomes
    // 0x100 while the rest of the file stays valid.
    rebased[5] = 0x01;
    ZCSMirel2::HeapBufferObject bad;
    VectorReader badReader(rebased);
    EXPECT_EQ(bad.LoadState(badReader, nullptr, nullptr), 1u);
    uint32_t offset;
    EXPECT_FALSE(bad.Alloc(offset, 8));
  }
  for (size_t cut = 0; cut < writer.bytes_.size(); ++cut) {
    ZCSMirel2::HeapBufferObject bad;
    VectorReader shortReader(std::vector<uint8_t>(writer.bytes_.begin(), writer.bytes_.begin() + cut));
    EXPECT_EQ(bad.LoadState(shortReader, nullptr, nullptr), 1u) << cut;
  }
}

TEST_F(MachineStateTest, ThreadRecordsMustKeepTheStackAtTheTopAndTheirStorageWhole) {
  ThreadObject* t = vm->GetPrimaryThread();
  const uint64_t one = 1;
  // Pushing one value gives the thread a stack of more than zero bytes. The cases need that,
  // because an empty stack follows other rules.
  t->PushValues(&one, 1);
  t->SetStorage(u"a", 1);
  t->SetStorage(u"b", 2);
  VectorWriter writer;
  ASSERT_EQ(t->SaveState(writer, vm, nullptr), 0u);
  const std::vector<uint8_t>& good = writer.bytes_;
  const uint32_t length = t->GetLength();
  ASSERT_GT(length, 0u);
  // Writes a new length and base, a stack of zeros, and then what followed the stack in the good
  // state. The record thus stays well formed and only the place of the stack changes.
  auto withStack = [&](uint32_t newLength, uint32_t base) {
    std::vector<uint8_t> bytes = Words({newLength, base});
    bytes.resize(8 + newLength, 0);
    return Cat(bytes, std::vector<uint8_t>(good.begin() + 8 + length, good.end()));
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t result;
  };
  // The stack grows down from kStackTop, so its base must be exactly kStackTop less its length. A
  // base of 0 is accepted only for an empty stack, the state of a thread whose stack was never
  // used.
  const Case cases[] = {
      {"as saved", good, 0},
      {"base one below", withStack(length, ThreadObject::kStackTop - length - 1), 1},
      {"base one above", withStack(length, ThreadObject::kStackTop - length + 8), 1},
      {"base 0", withStack(length, 0), 1},
      {"empty at the top", withStack(0, ThreadObject::kStackTop), 0},
      {"empty, never grown", withStack(0, 0), 0},
  };
  for (const Case& c : cases) {
    ThreadObject* u = ZCSMirel2::NewThreadObject();
    // The thread is registered first, so it has a handle while it loads. ReleaseHandle then takes
    // it out of the machine again, whether the load worked or not.
    vm->RegisterObject(u, ZCSMirel2::kKindLocal);
    VectorReader reader(c.bytes);
    EXPECT_EQ(u->LoadState(reader, vm, nullptr), c.result) << c.what;
    vm->ReleaseHandle(MakeAddress(u->m_handle, 0), nullptr);
  }
  // The storage count stands before its entries: a count larger than them
  // fails, the count 0xFFFFFFFF allocating nothing large.
  const size_t countAt = good.size() - (4 + 2 + 8) * 2 - 4;
  for (uint32_t count : {3u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + countAt, &count, 4);
    ThreadObject* u = ZCSMirel2::NewThreadObject();
    vm->RegisterObject(u, ZCSMirel2::kKindLocal);
    VectorReader reader(bytes);
    EXPECT_EQ(u->LoadState(reader, vm, nullptr), 1u) << count;
    vm->ReleaseHandle(MakeAddress(u->m_handle, 0), nullptr);
  }
}

TEST_F(MachineStateTest, CutReferenceStateFailsItsLoad) {
  for (size_t cut = 0; cut < 4; ++cut) {
    ZCSMirel2::ReferenceObject reference;
    // The whole state is one 4-byte handle. The bytes are 0x07 so that a handle taken over from a
    // partial read would not be 0.
    VectorReader reader(std::vector<uint8_t>(cut, 0x07));
    EXPECT_EQ(reference.LoadState(reader, vm, nullptr), 1u) << cut;
    EXPECT_EQ(reference.GetLoadedHandle(), 0u);
  }
}

TEST_F(MachineStateTest, ChildMachineWritesItsMachineStateThenItsOwnObjects) {
  auto* child = new ZCSMirel2::Mirel2VMObject;
  child->AddExternalFunction(u"zcs_new_object_Test_Tagged", reinterpret_cast<void*>(&NewTagged));
  EXPECT_STREQ(child->GetClassName(), "ZCSMirel2::Mirel2VMObject");
  EXPECT_TRUE(child->IsKindOf(&ZCSMirel2::EnvironmentVM::m_RuntimeClass));
  child->GetPrimaryThread();
  // This test saves without Suspend, so the class must get its number here or the save further
  // down would fail.
  child->GetImportIndex(u"Test::Tagged");
  VectorWriter header;
  // For this class SaveMachineState writes the machine's own state and no heap section. That makes
  // its length the place where the section begins in the full save.
  ASSERT_EQ(child->SaveMachineState(header), 0u);
  uint32_t flags;
  std::memcpy(&flags, header.bytes_.data(), 4);
  EXPECT_EQ(flags, 7u);
  PlaceTagged(*child, 2, 0x2222);
  VectorWriter whole;
  ASSERT_EQ(child->SaveState(whole, vm, nullptr), 0u);
  // The object slot: the machine state, then the heap section.
  ASSERT_GT(whole.bytes_.size(), header.bytes_.size());
  EXPECT_EQ(std::vector<uint8_t>(whole.bytes_.begin(), whole.bytes_.begin() + 4), Words({7}));
  const std::vector<uint8_t> section(whole.bytes_.begin() + header.bytes_.size(), whole.bytes_.end());
  // The section has four header words, an entry word for each of the indices 0, 1 and 2, and the
  // one-word tag of the object at index 2, 32 bytes in total.
  EXPECT_EQ(section.size(), 4u * 4 + 3 * 4 + 4);
  // The standard machine's slots write the same bytes.
  VectorWriter standard;
  // The qualified call goes past the child's own override to StandardVM's version, which must lay
  // out the state in the same way.
  ASSERT_EQ(child->StandardVM::SaveState(standard, vm, nullptr), 0u);
  EXPECT_EQ(standard.bytes_, whole.bytes_);

  auto* other = new ZCSMirel2::Mirel2VMObject;
  other->AddExternalFunction(u"zcs_new_object_Test_Tagged", reinterpret_cast<void*>(&NewTagged));
  VectorReader reader(whole.bytes_);
  ASSERT_EQ(other->LoadState(reader, vm, nullptr), 0u);
  ASSERT_NE(TaggedAt(*other, 2), nullptr);
  EXPECT_EQ(TaggedAt(*other, 2)->tag, 0x2222u);
  // Its own load reads what its own save wrote, and nothing more.
  VectorReader headerReader(Cat(header.bytes_, {0xEE}));
  EXPECT_EQ(other->LoadMachineState(headerReader), 0u);
  // The extra byte 0xEE must stay unread. In a full save the heap section starts right there, and
  // reading too far would shift it.
  EXPECT_EQ(headerReader.position, header.bytes_.size());
  delete other;
  delete child;
}

// --- a running program ---

// Per machine: what the program recorded, and the flag that ends the
// system thread's loop.
std::mutex g_programMutex;
// The records are keyed by machine address, so programs in two machines do not mix. Since an
// address can be used again, Delete empties both maps.
std::map<const void*, std::vector<uint64_t>> g_programLog;
std::map<const void*, uint64_t> g_programFlag;

// The parameter is the base class, so an EnvironmentVM pointer and a context's m_pMachine are
// converted to the same base address before they serve as the key.
const void* Key(const ZCSMirel2::VirtualMachine* machine) { return machine; }

// The program puts the mark in r1 before the call. The lock is needed because the frame thread and
// the spinning thread log from different system threads.
const char16_t* NativeLog(Context* context, uint64_t*) {
  std::lock_guard<std::mutex> hold(g_programMutex);
  g_programLog[Key(context->m_pMachine)].push_back(context->m_registers[1]);
  return nullptr;
}
const char16_t* NativeSleep(Context* context, uint64_t*) {
  context->SleepFrames(1);
  return nullptr;
}
// The answer goes to r0, which the jump in spinBody tests. Asking for a machine that has no entry
// yet creates one holding 0, so the loop runs until Finish stores 1.
const char16_t* NativeFlag(Context* context, uint64_t*) {
  std::lock_guard<std::mutex> hold(g_programMutex);
  context->m_registers[0] = g_programFlag[Key(context->m_pMachine)];
  return nullptr;
}

// Frame thread: first logs 1, body logs 10, sleeps, logs 11, sleeps, logs
// 12; last logs 2. System thread: first logs 21, body spins counting in r2
// until the flag is set and logs 100; last logs 22.
ZCSMirel2::ExecutableModuleMaker* NewProgram() {
  auto* m = new ZCSMirel2::ExecutableModuleMaker;
  // Emits a load of r1 and a Log call for each mark, with a Sleep between two marks if asked. It
  // also emits the return, so it has to be the last thing emitted in a function.
  auto logs = [&](std::initializer_list<int64_t> marks, bool sleepBetween) {
    bool firstMark = true;
    for (int64_t mark : marks) {
      if (!firstMark && sleepBetween) m->EmitNakedCall(u"Sleep");
      firstMark = false;
      m->EmitLoadInteger(1, mark);
      m->EmitNakedCall(u"Log");
    }
    m->EmitReturn();
  };
  m->BeginFunction(u"frameFirst");
  logs({1}, false);
  m->EndFunction();
  m->BeginFunction(u"frameBody");
  logs({10, 11, 12}, true);
  m->EndFunction();
  m->BeginFunction(u"frameLast");
  logs({2}, false);
  m->EndFunction();
  m->BeginFunction(u"spinFirst");
  logs({21}, false);
  m->EndFunction();
  m->BeginFunction(u"spinBody");
  m->EmitLoadInteger(2, 0);
  // Taken after r2 is set to 0, so the jump comes back to the addition and the count is not
  // started again on each round.
  const uint32_t loop = m->GetCodePosition();
  m->EmitAddImmediate(2, 2, 1);
  m->EmitNakedCall(u"Flag");
  // The jump is emitted with target 0 and then pointed back at the loop. Once Flag has put a value
  // other than 0 in r0, control falls through to the mark 100.
  m->PatchJump(m->EmitJumpIfFalse(0), loop);
  logs({100}, false);
  m->EndFunction();
  m->BeginFunction(u"spinLast");
  logs({22}, false);
  m->EndFunction();
  EXPECT_EQ(m->FinishImages(), 0u);
  return m;
}

class RunningProgramTest : public HeapBalancedTest {
 protected:
  struct Machine {
    ZCSMirel2::EnvironmentVM* vm = nullptr;
    ZCSMirel2::ExecutableModuleMaker* module = nullptr;
  };

  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    {
      // The maps own memory, so they are emptied before the base class takes its heap balance
      // down. The lock is released before that call.
      std::lock_guard<std::mutex> hold(g_programMutex);
      g_programLog.clear();
      g_programFlag.clear();
    }
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }

  static Machine NewMachine() {
    Machine m;
    m.vm = new ZCSMirel2::EnvironmentVM;
    // EmitNakedCall(u"Log") in the program is bound to the function registered as
    // zcs_nakedcall_Log. The functions are registered before LoadModule, and a machine that takes
    // over a saved state needs the same three.
    m.vm->AddExternalFunction(u"zcs_nakedcall_Log", reinterpret_cast<void*>(&NativeLog));
    m.vm->AddExternalFunction(u"zcs_nakedcall_Sleep", reinterpret_cast<void*>(&NativeSleep));
    m.vm->AddExternalFunction(u"zcs_nakedcall_Flag", reinterpret_cast<void*>(&NativeFlag));
    // Small sizes keep the saved file short: a large block is one above
    // 256 bytes, a heap buffer 512 bytes.
    m.vm->SetEnvironment(m.vm);
    m.vm->SetMaxHeapBlock(256);
    m.module = NewProgram();
    // The heap buffer size comes from the module's header, so it has to be set before the module
    // is loaded.
    m.module->m_header.sizeHeapBlock = 512;
    EXPECT_EQ(m.vm->LoadModule(m.module, -1), nullptr);
    return m;
  }
  // The next machine may get the same address: its record starts empty.
  static void Delete(Machine& m) {
    // The machine goes before the module it has loaded. The lock is taken only afterwards, because
    // a thread still spinning in this machine takes the same mutex in NativeFlag.
    delete m.vm;
    delete m.module;
    m = Machine{};
    std::lock_guard<std::mutex> hold(g_programMutex);
    g_programLog.clear();
    g_programFlag.clear();
  }

  // Handles of what the program holds, the same in every run.
  struct Handles {
    // Segments and addresses can be used with the machine that loads the state, because a load
    // puts every object back at its index.
    uint32_t large = 0, dual = 0, reference = 0, frame = 0, spin = 0;
    uint64_t blocks[3] = {};
  };

  // Builds the objects and starts both threads; the frame thread has run
  // its first frame.
  static Handles Start(Machine& m) {
    ZCSMirel2::EnvironmentVM& vm = *m.vm;
    Handles h;
    // A large block at base 0 holding the two procedure objects.
    const uint64_t large = vm.AllocateBuffer(1024, ZCSMirel2::kKindDefault);
    EXPECT_EQ(OffsetOf(large), 0u);
    h.large = SegmentOf(large);
    // Two procedure objects of 64 bytes each lie side by side at the start of the block, which
    // explains the 128 bytes.
    auto* words = static_cast<uint64_t*>(vm.TranslateAddress(0, h.large, 128));
    const char16_t* names[2][3] = {{u"frameBody", u"frameFirst", u"frameLast"},
                                   {u"spinBody", u"spinFirst", u"spinLast"}};
    for (int p = 0; p < 2; ++p) {
      // The first word of a procedure object is the address of its function table, which starts in
      // the next word: offset 8 for the first object and 72 for the second. The table holds the
      // body, the first and the last function, in this order.
      words[p * 8] = MakeAddress(h.large, p * 64 + 8);
      for (int f = 0; f < 3; ++f) words[p * 8 + 1 + f] = vm.FindFunction(names[p][f]);
    }
    // Small blocks of one heap buffer, the middle one freed again.
    for (int i = 0; i < 3; ++i) {
      h.blocks[i] = vm.AllocateBuffer(24, ZCSMirel2::kKindDefault);
      std::memset(vm.TranslateAddress(OffsetOf(h.blocks[i]), SegmentOf(h.blocks[i]), 24), 0x30 + i, 24);
    }
    EXPECT_EQ(SegmentOf(h.blocks[0]), SegmentOf(h.blocks[2]));
    // Leaves a hole between two used blocks. After a load, Finish can get this address again only
    // if the block table came back with the memory.
    vm.FreeBuffer(h.blocks[1], nullptr);
    // A dual buffer with both companions, and a reference to it.
    auto* dual = new ZCSMirel2::DualBufferObject;
    dual->Allocate(40, 0x100);
    dual->AllocateCompanions();
    for (uint32_t i = 0; i < 40; ++i) {
      // The three memories get patterns one apart, so a save that mixed them up would show: index
      // 39 holds 39, 40 and 41.
      dual->GetBuffer()[i] = static_cast<uint8_t>(i);
      dual->GetCompanion0()[i] = static_cast<uint8_t>(i + 1);
      dual->GetCompanion1()[i] = static_cast<uint8_t>(i + 2);
    }
    h.dual = SegmentOf(vm.RegisterObject(dual, ZCSMirel2::kKindLocal));
    auto* reference = new ZCSMirel2::ReferenceObject;
    reference->SetReference(dual);
    h.reference = SegmentOf(vm.RegisterObject(reference, ZCSMirel2::kKindLocal));
    // The threads.
    ThreadObject* caller = vm.GetPrimaryThread();
    ThreadObject* frame = ZCSMirel2::NewThreadObject();
    h.frame = SegmentOf(vm.RegisterObject(frame, ZCSMirel2::kKindLocal));
    ThreadObject* spin = ZCSMirel2::NewThreadObject();
    h.spin = SegmentOf(vm.RegisterObject(spin, ZCSMirel2::kKindLocal));
    // Runs the thread up to its first sleep, which logs 1 and 10. The 5 in the caller's r0 means
    // that it has not finished, and Finish uses the same value to decide whether to go on.
    EXPECT_EQ(frame->BeginFrameThread(caller, MakeAddress(h.large, 0), 0), nullptr);
    EXPECT_EQ(caller->m_registers[0], 5u);
    frame->SetStorage(u"score", 1234);
    EXPECT_EQ(spin->BeginThread(caller, MakeAddress(h.large, 64)), 0u);
    // Waits for the spinning thread, but no more than 2000 short sleeps, so a thread that never
    // starts fails the test instead of hanging it. The wait also keeps mark 21 ahead of 11, which
    // is logged only in Finish.
    for (int i = 0; i < 2000 && spin->GetPhase() != 2; ++i) platform::Sleep(1);
    EXPECT_EQ(spin->GetPhase(), 2u);
    return h;
  }

  // Runs the frame thread to its end, lets the spinning thread finish, and
  // checks what the program holds; returns the program's record.
  static std::vector<uint64_t> Finish(Machine& m, const Handles& h) {
    ZCSMirel2::EnvironmentVM& vm = *m.vm;
    ThreadObject* caller = vm.GetPrimaryThread();
    auto* frame = dynamic_cast<ThreadObject*>(vm.GetObject(h.frame));
    auto* spin = dynamic_cast<ThreadObject*>(vm.GetObject(h.spin));
    EXPECT_NE(frame, nullptr);
    EXPECT_NE(spin, nullptr);
    // EXPECT does not end the function, so a missing thread must stop it here before it is used.
    if (!frame || !spin) return {};
    EXPECT_NE(frame->FindStorage(u"score"), nullptr);
    if (frame->FindStorage(u"score")) {
      EXPECT_EQ(*frame->FindStorage(u"score"), 1234u);
    }
    // Sets the value that means not finished, so the loop runs at least once whatever r0 held. The
    // first call logs 11. The second logs 12 and 2 and sets r0 to 0. Ten rounds are only a limit.
    caller->m_registers[0] = 5;
    for (int i = 0; i < 10 && caller->m_registers[0] == 5; ++i) EXPECT_EQ(frame->ContinueFrameThread(caller), nullptr);
    EXPECT_EQ(caller->m_registers[0], 0u);
    {
      std::lock_guard<std::mutex> hold(g_programMutex);
      // Set only after the frame thread has ended, so 100 and 22 always come last. This makes the
      // order of marks from two threads predictable.
      g_programFlag[Key(&vm)] = 1;
    }
    EXPECT_EQ(spin->Wait(5000), 0);
    // Memory and links.
    for (int i : {0, 2}) {
      const auto* bytes =
          static_cast<const uint8_t*>(vm.TranslateAddress(OffsetOf(h.blocks[i]), SegmentOf(h.blocks[i]), 24));
      EXPECT_NE(bytes, nullptr);
      if (bytes) {
        EXPECT_EQ(bytes[23], 0x30 + i);
      }
    }
    // The freed block is handed out again.
    EXPECT_EQ(vm.AllocateBuffer(24, ZCSMirel2::kKindDefault), h.blocks[1]);
    auto* dual = dynamic_cast<ZCSMirel2::DualBufferObject*>(vm.GetObject(h.dual));
    EXPECT_NE(dual, nullptr);
    if (dual) {
      // The base 0x100 and the companions belong to the dual buffer's state. Index 39 is the last
      // byte, so a copy that stopped early would show there.
      EXPECT_EQ(dual->GetBase(), 0x100u);
      EXPECT_NE(dual->GetCompanion1(), nullptr);
      if (dual->GetCompanion1()) {
        EXPECT_EQ(dual->GetCompanion1()[39], 41);
      }
      EXPECT_EQ(dual->GetCompanion0()[39], 40);
    }
    auto* reference = dynamic_cast<ZCSMirel2::ReferenceObject*>(vm.GetObject(h.reference));
    EXPECT_NE(reference, nullptr);
    if (reference) {
      // Compares object addresses in this machine. After a load the reference must point to the
      // new dual buffer, which was made from the same handle.
      EXPECT_EQ(reference->GetTargetObject(), static_cast<ZCSMirel2::Object*>(dual));
    }
    std::lock_guard<std::mutex> hold(g_programMutex);
    return g_programLog[Key(&vm)];
  }
};

TEST_F(RunningProgramTest, SavedProgramFinishesInAFreshMachineAsAnUninterruptedOne) {
  Machine plain = NewMachine();
  const Handles handles = Start(plain);
  const std::vector<uint64_t> expected = Finish(plain, handles);
  // The marks of the two threads interleave in one fixed way: 1 and 10 from the start, 21 from the
  // spinning thread, then 11, 12 and 2 frame by frame, and 100 and 22 once the flag is set.
  EXPECT_EQ(expected, (std::vector<uint64_t>{1, 10, 21, 11, 12, 2, 100, 22}));
  Delete(plain);

  Machine first = NewMachine();
  const Handles saved = Start(first);
  VectorWriter writer;
  // No Suspend is called here: SaveMachineState brings the running threads to rest on its own
  // before it writes them.
  ASSERT_EQ(first.vm->SaveMachineState(writer), 0u);
  std::vector<uint64_t> before;
  {
    std::lock_guard<std::mutex> hold(g_programMutex);
    // Copied before Delete, which empties the record. These marks and those of the second machine
    // must join up without a mark lost or repeated.
    before = g_programLog[Key(first.vm)];
  }
  Delete(first);

  Machine second = NewMachine();
  // The second machine has loaded the same program. The saved memory holds function addresses from
  // FindFunction, and they are of use only where the functions have the same places.
  VectorReader reader(writer.bytes_);
  ASSERT_EQ(second.vm->LoadMachineState(reader), 0u);
  // A position short of the end would mean that the load left part of the state unread, even
  // though it reported success.
  EXPECT_EQ(reader.position, writer.bytes_.size());
  std::vector<uint64_t> after = Finish(second, saved);
  before.insert(before.end(), after.begin(), after.end());
  EXPECT_EQ(before, expected);
  Delete(second);
}

// Every way a save or a suspension can end lets the threads Suspend parked
// go on in the machine that was saved, and a running thread keeps running.
TEST_F(RunningProgramTest, ThreadsGoOnAfterEverySaveSequence) {
  using Run = void (*)(ZCSMirel2::EnvironmentVM&, const Handles&);
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers and the cases fit in
    // a simple array.
    Run run;
  };
  const Case cases[] = {
      {"a reference to the running thread",
       [](ZCSMirel2::EnvironmentVM& vm, const Handles& h) {
         auto* reference = new ZCSMirel2::ReferenceObject;
         reference->SetReference(vm.GetObject(h.spin));
         vm.RegisterObject(reference, ZCSMirel2::kKindLocal);
         VectorWriter writer;
         EXPECT_EQ(vm.SaveMachineState(writer), 0u);
       }},
      {"a save cut in the machine state",
       [](ZCSMirel2::EnvironmentVM& vm, const Handles&) {
         VectorWriter writer;
         // Ten bytes hold the flags word and 6 of the 8 bytes of the primary thread's length and
         // base, so the save breaks off before it reaches the heap section.
         writer.room = 10;
         EXPECT_NE(vm.SaveMachineState(writer), 0u);
       }},
      {"a save cut in the last object",
       [](ZCSMirel2::EnvironmentVM& vm, const Handles&) {
         VectorWriter whole;
         ASSERT_EQ(vm.SaveMachineState(whole), 0u);
         VectorWriter writer;
         // The first save gives the full size and the second is allowed one byte less, so it fails
         // in the last object written. The threads must go on after both.
         writer.room = static_cast<uint32_t>(whole.bytes_.size()) - 1;
         EXPECT_NE(vm.SaveMachineState(writer), 0u);
       }},
      {"suspended twice, saved once",
       [](ZCSMirel2::EnvironmentVM& vm, const Handles&) {
         EXPECT_EQ(vm.Suspend(&vm, nullptr), 0u);
         // A second request comes while the threads are already parked. One save has to be enough
         // to let them go, or Finish would wait for them in vain.
         EXPECT_EQ(vm.Suspend(&vm, nullptr), 0u);
         VectorWriter writer;
         EXPECT_EQ(vm.SaveStateAll(writer, &vm, nullptr), 0u);
       }},
      {"the running thread saved alone, never suspended",
       [](ZCSMirel2::EnvironmentVM& vm, const Handles& h) {
         VectorWriter writer;
         // The thread is saved while it runs and without a Suspend, so the save itself has to
         // bring it to rest for a moment and then let it go on.
         EXPECT_EQ(vm.GetObject(h.spin)->SaveState(writer, &vm, nullptr), 0u);
       }},
      {"saved, then resumed without a load",
       [](ZCSMirel2::EnvironmentVM& vm, const Handles&) {
         VectorWriter writer;
         EXPECT_EQ(vm.SaveMachineState(writer), 0u);
         // The save has already let the threads go on. Resume must accept threads that are not
         // parked and must not start one twice.
         EXPECT_EQ(vm.Resume(&vm, nullptr), 0u);
       }},
      {"suspended, then resumed without a save",
       [](ZCSMirel2::EnvironmentVM& vm, const Handles&) {
         EXPECT_EQ(vm.Suspend(&vm, nullptr), 0u);
         EXPECT_EQ(vm.Resume(&vm, nullptr), 0u);
       }},
  };
  for (const Case& c : cases) {
    Machine m = NewMachine();
    const Handles h = Start(m);
    c.run(*m.vm, h);
    // The record has to match an undisturbed run. A thread left parked would lack its last marks,
    // and one started again would repeat its first.
    EXPECT_EQ(Finish(m, h), (std::vector<uint64_t>{1, 10, 21, 11, 12, 2, 100, 22})) << c.what;
    Delete(m);
  }
}

// Notes where each write began, so that a test can cut inside every field.
class FieldMarkingWriter : public VectorWriter {
 public:
  uint32_t Write(const void* data, uint32_t bytes) override {
    // Notes the size before the write, which is the offset where the field begins. One Write call
    // counts as one field.
    starts.push_back(bytes_.size());
    return VectorWriter::Write(data, bytes);
  }
  std::vector<size_t> starts;
};

TEST_F(RunningProgramTest, SavedFileCutAnywhereFailsCleanly) {
  Machine first = NewMachine();
  const Handles handles = Start(first);
  FieldMarkingWriter writer;
  ASSERT_EQ(first.vm->SaveMachineState(writer), 0u);
  // Deleted before the second machine exists, because Delete clears the records of all machines.
  Delete(first);
  const std::vector<uint8_t>& bytes = writer.bytes_;
  // Every offset of the words and records; inside long runs (stacks,
  // registers, buffer bytes) their first and last bytes and a stride.
  std::vector<size_t> cuts;
  for (size_t i = 0; i < writer.starts.size(); ++i) {
    const size_t begin = writer.starts[i];
    // A field ends where the next write begins, and the last one at the end of the file.
    const size_t end = i + 1 < writer.starts.size() ? writer.starts[i + 1] : bytes.size();
    // A field of up to 64 bytes is cut at every byte. A run of 2048 is cut at 0 to 15, at 2032 to
    // 2047 and at the multiples of 61 between, which keeps the number of loads low.
    for (size_t at = begin; at < end; ++at)
      if (end - begin <= 64 || at - begin < 16 || end - at <= 16 || (at - begin) % 61 == 0) cuts.push_back(at);
  }
  // One machine takes all the cut files in turn, so each failed load must leave it able to start
  // the next.
  Machine second = NewMachine();
  for (size_t cut : cuts) {
    VectorReader reader(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    EXPECT_NE(second.vm->LoadMachineState(reader), 0u) << cut;
  }
  // After all those failures the whole file still loads and the program
  // finishes where it was saved.
  VectorReader reader(bytes);
  ASSERT_EQ(second.vm->LoadMachineState(reader), 0u);
  // The marks 1, 10 and 21 were logged in the first machine and are gone with its record. Only
  // what comes after the save is expected here.
  EXPECT_EQ(Finish(second, handles), (std::vector<uint64_t>{11, 12, 2, 100, 22}));
  Delete(second);
}

}  // namespace
