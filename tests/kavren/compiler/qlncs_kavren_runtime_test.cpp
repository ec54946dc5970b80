// The run-time support functions of compiled Kavren code, called as the
// machine calls them: a processor context whose Kavren-context word is set,
// argument slots on its stack block, results in r0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "kavren/compiler/qlncs_kavren_pointer_mapper.h"
#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_heap.h"

namespace qlncs_kavren_runtime_test {

using Kavren::KSObject;
using Naked = const char16_t* (*)(ZCSMirel2Processor::Context*, uint64_t*) noexcept;

// A StandardVM whose buffer calls hand out nothing and whose exception report does nothing. Its
// object table still works, and that is where MapperOf looks up the pointer mappers the tests
// create.
class MapperVM : public ZCSMirel2::StandardVM {
 public:
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, ZCSMirel2Processor::Context*) override {}
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override {}
};

// Slot and Obj carry an object through a 64-bit argument slot and back. Going through uintptr_t
// widens a narrower pointer with zero bits, so the way back yields the same pointer. Neither one
// touches a reference count.
uint64_t Slot(const void* p) { return reinterpret_cast<uintptr_t>(p); }
KSObject* Obj(uint64_t slot) { return reinterpret_cast<KSObject*>(static_cast<uintptr_t>(slot)); }

// A Kavren machine and context, a bytecode machine and a processor context
// bound to them; the default heap and the live mappers come back to their
// counts at the end.
class RuntimeTest : public ::testing::Test {
 protected:
  // Both counts are taken before anything is made, so TearDown can ask for exactly the same
  // numbers. A test that forgets to release an object or a mapping fails there, even when its own
  // checks passed.
  void SetUp() override {
    m_mappers = Kavren::KSPointerMapper::GetLiveCount();
    m_blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    ks = new Kavren::KSContext(kvm, nullptr);
    vm = new MapperVM;
    context = new ZCSMirel2Processor::Context;
    context->Initialize(0x01000000);
    context->m_pMachine = vm;
    context->m_pKavrenContext = ks;
    SetStack(64);
  }
  void TearDown() override {
    // The processor context and the bytecode machine go before the mappers are counted and before
    // the Kavren side is taken down: mappers hold Kavren buffers, which must not outlive the
    // context and machine they were made with. The heap is counted last, after everything has
    // gone.
    delete context;
    delete vm;
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), m_mappers);
    delete ks;
    kvm->Reset();
    KSObject::ReleaseWithoutContext(kvm);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_blocks);
  }
  // The argument slots lie in the context's stack block of n slots.
  void SetStack(size_t n) {
    // assign may move the vector's storage, so the context's host pointer and length are set again
    // with it; changing the size of stack anywhere else would leave the context pointing at old
    // memory. The length is in bytes: 64 slots make 512.
    stack.assign(n, 0);
    context->m_stack.host = reinterpret_cast<uint8_t*>(stack.data());
    context->m_stack.length = static_cast<uint32_t>(n * 8);
  }
  // Calls with the slots at the start of the stack block; r0 after it.
  uint64_t Call(Naked function, std::initializer_list<uint64_t> slots) {
    // Overwrites only as many slots as are given; later ones keep what an earlier call put there.
    // The list must fit the current stack size, since the copy does not check it.
    std::copy(slots.begin(), slots.end(), stack.begin());
    // A filler that is neither 0 nor a result the tests look for, so a function that never writes
    // r0 is not mistaken for one that answered 0.
    context->m_registers[0] = 0x5A5A;
    // A returned text means the call itself failed. A script exception is no such failure: it is
    // left pending on ks, and the function still returns null.
    EXPECT_EQ(function(context, stack.data()), nullptr);
    return context->m_registers[0];
  }
  // Copies the message by its length. No pending exception gives an empty text, which is how tests
  // check that nothing was raised.
  std::u16string Pending() {
    auto* e = Kavren::ks_cast<Kavren::KSException>(ks->GetPendingException());
    return e ? std::u16string(e->GetMessage().GetString(), e->GetMessage().GetTextLength()) : u"";
  }
  // Copies the message before clearing. Since the first exception raised stays in force, a test
  // has to take each message before provoking the next, or it would read the old one again.
  std::u16string TakeMessage() {
    std::u16string m = Pending();
    ks->ClearException();
    return m;
  }
  // Uses up the reference in the slot. It gives false for a null slot and for an object of another
  // kind as well as for a boolean false, so a test that wants a real false must first check that
  // the slot is not 0.
  bool IsTrueBoolean(uint64_t slot) {
    KSObject* o = Obj(slot);
    bool truth = o && o->GetKind() == Kavren::kKindBoolean && o->AsBoolean();
    ks->ReleaseObject(o);
    return truth;
  }
  // The caller owns the one reference this returns and has to release it or pass it on.
  KSObject* Int(int64_t v) { return ks->NewInteger(v, 7); }
  // Uses up the reference too. -999 means the slot was null or the object gave no integer, so it
  // must not be chosen as an expected value.
  int64_t IntOf(uint64_t slot) {
    int64_t v = -999;
    if (Obj(slot)) Obj(slot)->AsInteger(v);
    ks->ReleaseObject(Obj(slot));
    return v;
  }
  // A mapping of a fresh n-byte buffer; its bytes are 0, 1, 2 ...
  uint64_t NewMapping(uint32_t n) {
    // The slot that comes back has the mapper's handle in its upper 32 bits and the offset, 0 for
    // a new mapping, in its lower 32. Tests can therefore form p | 2 to point two bytes in.
    uint64_t p = Call(zcs_nakedcall___nks_create_pointer, {n});
    auto* mapper = MapperOf(p);
    if (mapper)
      for (uint32_t i = 0; i < n; ++i) mapper->GetBuffer()->GetMemory()[i] = static_cast<uint8_t>(i);
    return p;
  }
  // Looks up the upper 32 bits only, so p and p | 0x1234 lead to the same mapper. It gives null
  // for 0, for a handle already given back and for an object of another class, and the tests use
  // that null as proof that a mapper is gone.
  Kavren::KSPointerMapper* MapperOf(uint64_t p) {
    ZCSMirel2::Object* o = p ? vm->GetObject(static_cast<uint32_t>(p >> 32)) : nullptr;
    return o && o->IsKindOf(&Kavren::KSPointerMapper::m_RuntimeClass) ? static_cast<Kavren::KSPointerMapper*>(o)
                                                                       : nullptr;
  }
  void Release(uint64_t p) { Call(zcs_nakedcall___nks_release_ptr_ref, {p}); }

  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  MapperVM* vm = nullptr;
  ZCSMirel2Processor::Context* context = nullptr;
  std::vector<uint64_t> stack;
  int32_t m_mappers = 0;
  uint32_t m_blocks = 0;
};

TEST_F(RuntimeTest, EveryFunctionStandsInTheNakedTableUnderItsName) {
  struct Case {
    const char16_t* name;
    Naked function;
  };
  // The spellings are the table's keys and have to stay as they are, "currrent" and "grater"
  // included. __nks_new_Pointer and __nks_new_pointer are two functions, so the lookup must also
  // keep upper and lower case apart.
  const Case cases[] = {
      {u"__nks_add_ref", &zcs_nakedcall___nks_add_ref},
      {u"__nks_set_currrent_position", &zcs_nakedcall___nks_set_currrent_position},
      {u"__nks_operator_grater_than", &zcs_nakedcall___nks_operator_grater_than},
      {u"__nks_operator_move_shift_left_arithmetic", &zcs_nakedcall___nks_operator_move_shift_left_arithmetic},
      {u"__nks_new_Pointer", &zcs_nakedcall___nks_new_Pointer},
      {u"__nks_new_pointer", &zcs_nakedcall___nks_new_pointer},
      {u"__nks_ptr_operator_not_equal", &zcs_nakedcall___nks_ptr_operator_not_equal},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZCSMirel2::FindNakedCallEntry(c.name), reinterpret_cast<ZCSMirel2::NakedFunction>(c.function));
  // The spelling with two r's is expected to find nothing, which pins the key with three.
  EXPECT_EQ(ZCSMirel2::FindNakedCallEntry(u"__nks_set_current_position"), nullptr);
}

TEST_F(RuntimeTest, WithoutKavrenContextEachFunctionAnswersItsTextAndTouchesNothing) {
  context->m_pKavrenContext = nullptr;
  KSObject* object = Int(5);
  for (Naked f : {&zcs_nakedcall___nks_release_ref, &zcs_nakedcall___nks_operator_add,
                  &zcs_nakedcall___nks_call_function_obj, &zcs_nakedcall___nks_create_pointer,
                  &zcs_nakedcall___nks_is_exception}) {
    // Real objects are put in the slots and a known value in r0, so a function that worked on its
    // arguments before checking the context would show in the reference count or the register. The
    // functions are called directly, since Call expects null back.
    stack[0] = stack[1] = Slot(object);
    context->m_registers[0] = 7;
    EXPECT_EQ(std::u16string(f(context, stack.data())), u"no Kavren context");
    EXPECT_EQ(context->m_registers[0], 7u);
  }
  EXPECT_EQ(object->GetRefCount(), 1);
  ks->ReleaseObject(object);
}

TEST_F(RuntimeTest, EqualityOfNullLeftComparesWhetherTheRightRefersToNothing) {
  // An object that exists but refers to nothing. With null on the left it must compare equal just
  // as an empty slot does.
  KSObject* nothing = ks->NewPointer(nullptr, nullptr);
  EXPECT_TRUE(IsTrueBoolean(Call(zcs_nakedcall___nks_operator_equal, {0, 0})));
  EXPECT_TRUE(IsTrueBoolean(Call(zcs_nakedcall___nks_operator_equal, {0, Slot(nothing)})));
  uint64_t r = Call(zcs_nakedcall___nks_operator_not_equal, {0, 0});
  // IsTrueBoolean alone would also be false for a null slot. This makes sure that != answered with
  // a boolean object whose value is false.
  ASSERT_NE(r, 0u);
  EXPECT_FALSE(IsTrueBoolean(r));
  r = Call(zcs_nakedcall___nks_operator_not_equal, {0, Slot(nothing)});
  ASSERT_NE(r, 0u);
  EXPECT_FALSE(IsTrueBoolean(r));
  ks->ReleaseObject(nothing);
  EXPECT_FALSE(ks->HasException());
}

TEST_F(RuntimeTest, BinaryOperatorsPassTheResultAndANullPointerForANullRight) {
  KSObject* two = Int(2);
  KSObject* three = Int(3);
  // A null left (a variable holding null) raises the interpreter's text.
  EXPECT_EQ(Call(zcs_nakedcall___nks_operator_add, {0, Slot(three)}), 0u);
  // The message can be read straight away because a failing operator returns 0 in r0 and leaves
  // its exception pending.
  EXPECT_EQ(TakeMessage(), u"+ 演算子は評価されませんでした");
  EXPECT_EQ(IntOf(Call(zcs_nakedcall___nks_operator_add, {Slot(two), Slot(three)})), 5);
  KSObject* minus8 = Int(-8);
  KSObject* one = Int(1);
  // The arithmetic shift keeps the sign, so -8 becomes -4. The logical one treats -8 as
  // 0xFFFFFFFFFFFFFFF8 and brings in a zero bit at the top, giving 0x7FFFFFFFFFFFFFFC.
  EXPECT_EQ(IntOf(Call(zcs_nakedcall___nks_operator_shift_right_arithmetic, {Slot(minus8), Slot(one)})), -4);
  EXPECT_EQ(IntOf(Call(zcs_nakedcall___nks_operator_shift_right, {Slot(minus8), Slot(one)})),
            int64_t{0x7FFFFFFFFFFFFFFC});
  ks->ReleaseObject(minus8);
  ks->ReleaseObject(one);
  // The right side null: the operation receives a null pointer value, whose
  // comparison with an integer is asked of the integer.
  uint64_t r = Call(zcs_nakedcall___nks_operator_equal, {Slot(two), 0});
  // Neither the result nor an exception is fixed for this case, so both are simply dropped; what
  // counts is the reference counts checked next.
  if (r) ks->ReleaseObject(Obj(r));
  ks->ClearException();
  // The operators only borrow their operands: after successful and failing calls alike, each is
  // back at the single reference the test holds.
  EXPECT_EQ(two->GetRefCount(), 1);
  EXPECT_EQ(three->GetRefCount(), 1);
  ks->ReleaseObject(two);
  ks->ReleaseObject(three);
}

TEST_F(RuntimeTest, ElementAccessChecksItsIndex) {
  // An array of limit 3: its length (GetLength) is 3.
  KSObject* array = ks->NewArray(3, nullptr);
  // Puts 10, 11 and 12 into the array; the reference SetElementAt returns is the caller's to
  // release.
  for (int i = 0; i < 3; ++i) ks->ReleaseObject(array->SetElementAt(ks, i, Int(10 + i)));
  struct Case {
    int64_t index;
    const char16_t* message;
  };
  // The message column has three meanings: an empty text asks for no exception, null leaves the
  // outcome open, and any other text must match. The check refuses indices below 0 and above the
  // length 3, so 4 and -1 raise while 3 itself gets through to the array.
  for (const Case& c : {Case{0, u""}, Case{2, u""}, Case{3, nullptr}, Case{4, u"指標が範囲を超えています"},
                        Case{-1, u"指標が範囲を超えています"}}) {
    KSObject* index = Int(c.index);
    uint64_t r = Call(zcs_nakedcall___nks_get_element_as, {Slot(array), Slot(index)});
    // Index 3 (the length) is passed on: the array answers it.
    std::u16string message = TakeMessage();
    if (c.message) { EXPECT_EQ(message, c.message) << c.index; }
    // IntOf already releases the element it reads, so the other branch releases only what IntOf
    // has not been given.
    if (c.index >= 0 && c.index < 3) EXPECT_EQ(IntOf(r), 10 + c.index);
    else if (r) ks->ReleaseObject(Obj(r));
    if (c.message && *c.message) { EXPECT_EQ(r, 0u); }
    ks->ReleaseObject(index);
  }
  KSObject* index = Int(0);
  // A null array and a null index each have a message of their own, so the two calls must not be
  // folded into one case.
  EXPECT_EQ(Call(zcs_nakedcall___nks_get_element_as, {0, Slot(index)}), 0u);
  EXPECT_EQ(TakeMessage(), u"null への要素参照です");
  EXPECT_EQ(Call(zcs_nakedcall___nks_get_element_as, {Slot(array), 0}), 0u);
  EXPECT_EQ(TakeMessage(), u"要素の参照で指標が null です");
  ks->ReleaseObject(index);
  ks->ReleaseObject(array);
}

TEST_F(RuntimeTest, AnIndexThatIsATextReadsTheMemberOfThatName) {
  KSObject* object = ks->NewObject();
  ks->ReleaseObject(object->CreateMember(ks, u"abc", Int(42)));
  KSObject* name = ks->NewString(u"abc");
  // get_element_as is given a Kavren string object as its index, while get_member_as below takes
  // the address of a plain char16_t text in its slot. Both have to reach the same member, 42.
  EXPECT_EQ(IntOf(Call(zcs_nakedcall___nks_get_element_as, {Slot(object), Slot(name)})), 42);
  EXPECT_EQ(IntOf(Call(zcs_nakedcall___nks_get_member_as, {Slot(object), Slot(u"abc")})), 42);
  // An unknown member raises with the name in the message, and a null object raises a different
  // text that also carries the name.
  EXPECT_EQ(Call(zcs_nakedcall___nks_get_member_as, {Slot(object), Slot(u"xyz")}), 0u);
  EXPECT_EQ(TakeMessage(), u"xyz メンバが見つかりません");
  EXPECT_EQ(Call(zcs_nakedcall___nks_get_member_as, {0, Slot(u"xyz")}), 0u);
  EXPECT_EQ(TakeMessage(), u"null ポインタに対して xyz メンバを参照しています");
  ks->ReleaseObject(name);
  ks->ReleaseObject(object);
}

TEST_F(RuntimeTest, BoundPointerNarrowsInSixtyFourBits) {
  const uint64_t p = NewMapping(16);
  ASSERT_NE(p, 0u);
  // The handle part alone, so that each case can put its own offset in the lower half.
  const uint64_t handle = p & ~uint64_t{0xFFFFFFFF};
  struct Case {
    uint32_t low, length;
    bool mapped;
    uint32_t offset, bytes;
  };
  // On 16 bytes: 12 with length 8 would end at 20 and is cut to 4 bytes; 17 lies past the end and
  // is refused; 16 is exactly the end and gives a mapping of 0 bytes. 0xFFFFFFF0 + 0x20 would wrap
  // to 0x10 in 32 bits and look in range, so the sum must be formed in 64.
  for (const Case& c : {Case{12, 8, true, 12, 4}, Case{17, 1, false, 0, 0}, Case{16, 4, true, 16, 0},
                        Case{0xFFFFFFF0u, 0x20, false, 0, 0}, Case{0, 16, true, 0, 16}}) {
    uint64_t r = Call(zcs_nakedcall___nks_bound_pointer, {handle | c.low, c.length});
    auto* mapper = MapperOf(r);
    EXPECT_EQ(mapper != nullptr, c.mapped) << c.low;
    if (!mapper) {
      EXPECT_EQ(r, 0u);
      continue;
    }
    EXPECT_EQ(mapper->GetOffset(), c.offset);
    EXPECT_EQ(mapper->GetLength(), c.bytes);
    ZCSMirel2::BufferInfo info{};
    ASSERT_EQ(mapper->GetBufferInfo(&info), &info);
    // The narrowed mapping counts from its own start: base is 0 and host already points at the
    // offset. As the buffer holds 0, 1, 2 and so on, host[0] must equal the offset, 12 in the
    // first case.
    EXPECT_EQ(info.base, 0u);
    EXPECT_EQ(info.length, c.bytes);
    // The mapping at offset 16 has no bytes, so its host must not be read.
    if (c.bytes) { EXPECT_EQ(info.host[0], c.offset); }
    Release(r);
  }
  // A refused narrowing answers 0 and raises nothing; compiled code sees it by the value alone.
  EXPECT_FALSE(ks->HasException());
  Release(p);
}

TEST_F(RuntimeTest, AMappingFollowsItsBufferWhenTheStorageMovesOrShrinks) {
  const uint64_t p = NewMapping(16);
  auto* mapper = MapperOf(p);
  ASSERT_NE(mapper, nullptr);
  uint8_t outside[4] = {9, 8, 7, 6};
  // The buffer's 16 bytes give way to 4 bytes of other memory while the mapping stands.
  // GetBufferInfo must then give the new address and the shorter length, which a mapper that kept
  // its first address could not do.
  mapper->GetBuffer()->AttachMemory(outside, 4);
  ZCSMirel2::BufferInfo info{};
  ASSERT_NE(mapper->GetBufferInfo(&info), nullptr);
  EXPECT_EQ(info.host, outside);
  EXPECT_EQ(info.length, 4u);
  // The buffer lets go of the local array before the mapping is released and the array leaves
  // scope.
  mapper->GetBuffer()->AttachMemory(nullptr, 0);
  Release(p);
}

TEST_F(RuntimeTest, LoadsAndStoresThroughAMappedPointerReachTheBuffer) {
  // Needed only for its class, which the call of __nks_new_pointer below takes as its first
  // argument.
  KSObject* pointer = ks->NewTypedArrayPointer(nullptr, Kavren::kElementUint8, 0, 0);
  uint64_t p = NewMapping(8);
  ASSERT_NE(p, 0u);
  auto* buffer = MapperOf(p)->GetBuffer();
  EXPECT_EQ(buffer->GetRefCount(), 1);
  const uint32_t segment = static_cast<uint32_t>(p >> 32);
  // Four bytes from offset 4 end at 8, exactly the size of the mapping, so the address is given.
  // From offset 6 they would end at 10, and the later call must get null.
  uint8_t* at = context->TranslateLocked(4, segment, 4);
  ASSERT_EQ(at, buffer->GetMemory() + 4);
  at[0] = 0xEE;  // a store
  EXPECT_EQ(buffer->GetMemory()[4], 0xEE);
  EXPECT_EQ(context->TranslateLocked(6, segment, 4), nullptr);  // past the mapping
  // A typed pointer made from the VM pointer shares the buffer.
  KSObject* cls = Kavren::ks_cast<KSObject>(pointer->GetObjectClass());
  // p | 2 keeps the handle and sets the offset to 2. The typed pointer starts there, and its
  // window is what remains, 8 - 2 = 6 bytes.
  uint64_t made = Call(zcs_nakedcall___nks_new_pointer, {Slot(cls), p | 2});
  auto* typed = Kavren::ks_cast<Kavren::KSTypedArrayPointer>(Obj(made));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->GetBuffer(), buffer);
  EXPECT_EQ(typed->GetPosition(), 2u);
  EXPECT_EQ(typed->GetWindowLength(), 6u);
  // One reference is the mapper's and one the typed pointer's, so either may go first without
  // taking the buffer from the other.
  EXPECT_EQ(buffer->GetRefCount(), 2);
  // And realizing it maps it again, a second mapper.
  uint64_t again = Call(zcs_nakedcall___nks_realize_pointer, {made});
  // Realizing makes a new mapper with a handle of its own, starting at the typed pointer's offset
  // 2. It therefore needs its own Release besides the one for p.
  ASSERT_NE(MapperOf(again), nullptr);
  EXPECT_NE(again, p);
  EXPECT_EQ(MapperOf(again)->GetOffset(), 2u);
  Release(again);
  ks->ReleaseObject(Obj(made));
  // With the second mapping and the typed pointer gone, only the first mapper's reference is left.
  EXPECT_EQ(buffer->GetRefCount(), 1);
  Release(p);
  ks->ReleaseObject(pointer);
}

TEST_F(RuntimeTest, PointerReferencesReleaseTheHandleOnlyAtZero) {
  const int32_t before = Kavren::KSPointerMapper::GetLiveCount();
  uint64_t p = NewMapping(4);
  ASSERT_NE(MapperOf(p), nullptr);
  // A new mapping starts with one pointer reference, so this makes two, and it takes two releases
  // to end it.
  Call(zcs_nakedcall___nks_add_ptr_ref, {p});
  EXPECT_EQ(MapperOf(p)->GetPointerRefs(), 2);
  Release(p);
  ASSERT_NE(MapperOf(p), nullptr);
  EXPECT_EQ(MapperOf(p)->GetPointerRefs(), 1);
  Release(p);
  // At zero the handle stops resolving, and the live count falls back to what it was before the
  // mapping was made.
  EXPECT_EQ(MapperOf(p), nullptr);
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), before);
  // Further calls with the stale pointer find no mapper.
  Call(zcs_nakedcall___nks_add_ptr_ref, {p});
  // Adding or releasing a reference on a handle that has gone must neither raise nor disturb the
  // live count, which TearDown checks once more.
  Release(p);
  EXPECT_FALSE(ks->HasException());
}

// Compiled code names its positions by the function body's group, so the
// report of a raise in compiled code has the script's line.
TEST_F(RuntimeTest, TheFirstExceptionAndItsPositionWin) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(u"x;\ny;\nz;\n");
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ks, parser, &tracer), 0);
  // Converted to the base type before it goes into a slot. Slot takes a void pointer, which loses
  // the type, and the address of the base part need not be that of the whole object.
  const Kavren::KSParenthesis* code = script;
  Call(zcs_nakedcall___nks_set_currrent_position, {Slot(code), 3});
  Call(zcs_nakedcall___nks_throw_exception, {Slot(u"first"), 0});
  Call(zcs_nakedcall___nks_set_currrent_position, {Slot(code), 6});
  // Converting null raises when nothing is pending. Here "first" is pending, so the call still
  // answers 0 but neither it nor "second" below may replace the message or the position.
  EXPECT_EQ(Call(zcs_nakedcall___nks_realize_integer, {0}), 0u);
  Call(zcs_nakedcall___nks_throw_exception, {Slot(u"second"), 0});
  // Truth values come back in r0 as all ones, false as 0.
  EXPECT_EQ(Call(zcs_nakedcall___nks_is_exception, {}), ~uint64_t{0});
  // The position was taken when "first" was thrown. It stays 3 although the current position has
  // since moved to 6.
  EXPECT_EQ(ks->GetExceptionOffset(), 3);
  EXPECT_EQ(ks->GetExceptionCode(), code);
  {
    MSystem::SParserErrorLogger logger;
    // Reporting also ends the exception, which is why "third" can be thrown afterwards and become
    // the pending one.
    ks->ReportException(&logger);
    ASSERT_EQ(logger.GetErrorCount(), 1u);
    EXPECT_EQ(std::u16string(logger.GetErrorAt(0)->message.GetString()), u"first");
    EXPECT_EQ(logger.GetErrorAt(0)->line, 2);
  }
  // The exit path may name the position again; the current one stays.
  Call(zcs_nakedcall___nks_throw_exception, {Slot(u"third"), 0});
  Call(zcs_nakedcall___nks_set_exception_position, {Slot(code), 6});
  EXPECT_EQ(ks->GetExceptionOffset(), 6);
  {
    MSystem::SParserErrorLogger logger;
    ks->ReportException(&logger);
    ASSERT_EQ(logger.GetErrorCount(), 1u);
    EXPECT_EQ(logger.GetErrorAt(0)->line, 3);
  }
  EXPECT_EQ(Call(zcs_nakedcall___nks_is_exception, {}), 0u);
  Call(zcs_nakedcall___nks_throw_exception, {Slot(u"fourth"), 0});
  EXPECT_EQ(ks->GetExceptionOffset(), 6);  // the current position, unchanged
  EXPECT_EQ(TakeMessage(), u"fourth");
  // Released last, since the context is given positions inside this script up to here.
  script->Release();
}

TEST_F(RuntimeTest, ConversionsAndTruths) {
  KSObject* seven = Int(7);
  EXPECT_EQ(Call(zcs_nakedcall___nks_realize_integer, {Slot(seven)}), 7u);
  // A real number comes back as its bit pattern in the 64-bit register. memcpy turns the bits into
  // a double; a cast would convert the integer value instead.
  uint64_t bits = Call(zcs_nakedcall___nks_realize_real_number, {Slot(seven)});
  double d;
  std::memcpy(&d, &bits, 8);
  EXPECT_EQ(d, 7.0);
  // The 0 of a failed conversion is also the bit pattern of 0.0, so the value alone cannot tell
  // failure from success; the pending exception does.
  EXPECT_EQ(Call(zcs_nakedcall___nks_realize_real_number, {0}), 0u);
  EXPECT_EQ(TakeMessage(), u"数値へ変換できません");
  EXPECT_EQ(Call(zcs_nakedcall___nks_realize_integer, {0}), 0u);
  EXPECT_EQ(TakeMessage(), u"整数へ変換できません");
  // Null counts as false in these truth functions and raises nothing. Had one of them left an
  // exception here, the message taken after the negation further down would be that one and not
  // the negation's.
  EXPECT_EQ(Call(zcs_nakedcall___nks_operator_logical_not, {0}), ~uint64_t{0});
  EXPECT_EQ(Call(zcs_nakedcall___nks_operator_boolean, {0}), 0u);
  EXPECT_EQ(Call(zcs_nakedcall___nks_operator_boolean, {Slot(seven)}), ~uint64_t{0});
  EXPECT_EQ(Call(zcs_nakedcall___nks_ptr_operator_equal, {0, 0}), ~uint64_t{0});
  EXPECT_EQ(Call(zcs_nakedcall___nks_ptr_operator_equal, {0, Slot(seven)}), 0u);
  EXPECT_EQ(Call(zcs_nakedcall___nks_ptr_operator_not_equal, {0, Slot(seven)}), ~uint64_t{0});
  // A value above 32 bits, 2 to the 40th, shows that the whole slot goes into the new integer.
  EXPECT_EQ(IntOf(Call(zcs_nakedcall___nks_new_integer, {uint64_t{1} << 40})), int64_t{1} << 40);
  EXPECT_EQ(Call(zcs_nakedcall___nks_operator_negate, {0}), 0u);
  EXPECT_EQ(TakeMessage(), u"- 単項演算子は評価されませんでした");
  EXPECT_EQ(IntOf(Call(zcs_nakedcall___nks_operator_negate, {Slot(seven)})), -7);
  EXPECT_FALSE(ks->HasException());
  ks->ReleaseObject(seven);
}

TEST_F(RuntimeTest, AssignmentRefusesNullAndConstTargets) {
  KSObject* target = Int(1);
  KSObject* value = Int(9);
  // The flag is added to the attributes already there, so the target stays an ordinary integer in
  // every other respect.
  target->SetAttributes(target->GetAttributes() | Kavren::kAttributeConst);
  EXPECT_EQ(Call(zcs_nakedcall___nks_operator_move, {Slot(target), Slot(value)}), 0u);
  EXPECT_EQ(TakeMessage(), u"const オブジェクトへの代入です");
  int64_t v = 0;
  target->AsInteger(v);
  // A refused assignment has to leave the old value in place as well as raise.
  EXPECT_EQ(v, 1);
  EXPECT_EQ(Call(zcs_nakedcall___nks_operator_move, {0, Slot(value)}), 0u);
  EXPECT_EQ(TakeMessage(), u"null への代入です");
  ks->ReleaseObject(target);
  ks->ReleaseObject(value);
}

// A script function of n parameters answering them joined by ","; with
// method, an instance of a class whose method f is that function.
KSObject* JoiningFunction(Kavren::KSContext* ks, uint32_t n, bool method = false) {
  // The class name ends in a letter picked by n, JD for 3 and JU for 20, because the classes are
  // all made in one context and must not clash. Parameters are named the same way, pA, pB and on,
  // so n has to stay within the 26 letters.
  std::u16string text = method ? u"class J" + std::u16string(1, char16_t(u'A' + n)) + u" { function f(" : u"return function(";
  for (uint32_t i = 0; i < n; ++i) text += (i ? u",p" : u"p") + std::u16string(1, char16_t(u'A' + i));
  // Starting from an empty text makes each + join texts rather than add numbers. Each value gets a
  // comma in front, so 0, 3 and 6 come out as ",0,3,6".
  text += u") { return \"\"";
  for (uint32_t i = 0; i < n; ++i) text += u"+\",\"+p" + std::u16string(1, char16_t(u'A' + i));
  text += method ? u"; } } return new J" + std::u16string(1, char16_t(u'A' + n)) + u"();" : u"; };";
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(text.c_str());
  MSystem::SParserErrorTracer tracer;
  KSObject* value = nullptr;
  // If the text does not compile, the result stays null, and the callers assert on it.
  if (script->CompileParser(ks, parser, &tracer) == 0) {
    Kavren::KSCodeStream stream(script, 0, -1);
    value = ks->RunCode(stream, nullptr);
  }
  // The script is released before the function is handed back, so the function must not depend on
  // the caller keeping the script; the caller owns only the value.
  script->Release();
  return value;
}

TEST_F(RuntimeTest, CallFunctionsPassManyArgumentsInOrderAndRefuseCountsPastTheStack) {
  for (uint32_t n : {3u, 15u, 16u, 20u}) for (bool method : {false, true}) {
    KSObject* function = JoiningFunction(ks, n, method);
    ASSERT_NE(function, nullptr) << n;
    std::vector<KSObject*> values;
    std::u16string expected;
    // Each round starts from zeroed slots, so those it does not fill, such as this for a plain
    // function or the prototype index for a method, are 0 and not left over from the round before.
    std::fill(stack.begin(), stack.end(), 0);
    // obj: {function, this, n, ...}; virtual: {name, prototype 0, this, n, ...}
    const uint32_t first = method ? 4 : 3;
    if (method) {
      stack[0] = Slot(u"f");
      stack[2] = Slot(function);
    } else {
      stack[0] = Slot(function);
    }
    // The count stands directly before the first argument: slot 2 for a plain function, slot 3 for
    // a method. The largest case takes 4 + 20 = 24 of the 64 slots.
    stack[first - 1] = n;
    for (uint32_t i = 0; i < n; ++i) {
      values.push_back(Int(i * 3));
      stack[first + i] = Slot(values.back());
      const std::string digits = std::to_string(i * 3);
      expected += u"," + std::u16string(digits.begin(), digits.end());
    }
    context->m_registers[0] = 0;
    // Called directly and not through Call, because the slots have already been written in place.
    EXPECT_EQ((method ? zcs_nakedcall___nks_call_function_virtual : zcs_nakedcall___nks_call_function_obj)(
                  context, stack.data()),
              nullptr);
    KSObject* result = Obj(context->m_registers[0]);
    MSystem::SString got;
    ASSERT_TRUE(result && result->ToString(got)) << n << method << " " << ::testing::PrintToString(Pending());
    EXPECT_EQ(std::u16string(got.GetString(), got.GetTextLength()), expected) << n << method;
    ks->ReleaseObject(result);
    for (KSObject* v : values) {
      // The arguments are only borrowed, so after the call the test's own reference is the last
      // one on each.
      EXPECT_EQ(v->GetRefCount(), 1);
      ks->ReleaseObject(v);
    }
    ks->ReleaseObject(function);
  }
  // A count reaching past the stack block is refused before anything is read.
  SetStack(8);
  // Three leading slots and 6 arguments need 9 of the 8 there are, so the count is refused. With 5
  // further down they need exactly 8: the count passes, and the null function is what raises.
  EXPECT_EQ(Call(zcs_nakedcall___nks_call_function_obj, {0, 0, 6}), 0u);
  EXPECT_EQ(TakeMessage(), u"引数の数が不正です");
  // Added to the leading slots in 32 bits, this count would wrap to a small number and seem to
  // fit.
  EXPECT_EQ(Call(zcs_nakedcall___nks_new_Object, {0, 0xFFFFFFFF}), 0u);
  EXPECT_EQ(TakeMessage(), u"引数の数が不正です");
  EXPECT_EQ(Call(zcs_nakedcall___nks_call_function_obj, {0, 0, 5}), 0u);
  EXPECT_EQ(TakeMessage(), u"関数ではありません");
  EXPECT_EQ(Call(zcs_nakedcall___nks_call_function_virtual, {Slot(u"f"), 0, 0, 0}), 0u);
  EXPECT_EQ(TakeMessage(), u"関数が見つかりません");
}

TEST_F(RuntimeTest, NewStringReadsItsTextOnlyWithinItsBlock) {
  const uint64_t p = NewMapping(6);
  auto* mapper = MapperOf(p);
  ASSERT_NE(mapper, nullptr);
  // Three units with no terminator fill the 6 bytes completely, so a reader that searched on for a
  // zero would leave the mapping.
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  std::memcpy(mapper->GetBuffer()->GetMemory(), unterminated, 6);
  struct Case {
    uint64_t address;
    const char16_t* text;
  };
  // Reading stops at the end of the block: from offset 2 that gives "bc". At offset 5 a single
  // byte is left, less than one unit, and at 6 nothing, so both give an empty text, as does a null
  // address.
  for (const Case& c : {Case{p, u"abc"}, Case{p | 2, u"bc"}, Case{p | 5, u""}, Case{p | 6, u""}, Case{0, u""}}) {
    KSObject* text = Obj(Call(zcs_nakedcall___nks_new_String, {c.address}));
    MSystem::SString got;
    ASSERT_TRUE(text && text->ToString(got));
    EXPECT_EQ(std::u16string(got.GetString(), got.GetTextLength()), c.text) << (c.address & 0xFF);
    ks->ReleaseObject(text);
  }
  Release(p);
}



// The guard in force, and what it saw: calls and the world lock's depth
// inside each entry.
Kavren::StorageMoveGuard g_installedGuard = nullptr;
int g_guardEntries = 0;
int g_guardExits = 0;
uint32_t g_lockedInside = 0;
void SpyGuard(bool enter) {
  // The real guard runs first, so on entry the depth is read once its lock has been taken.
  g_installedGuard(enter);
  if (enter) {
    ++g_guardEntries;
    g_lockedInside = ZCSMirel2Processor::countAssertLocked.load();
  } else {
    ++g_guardExits;
  }
}


TEST_F(RuntimeTest, MappedStorageMovesOnlyUnderTheWorldLock) {
  g_installedGuard = Kavren::GetStorageMoveGuard();
  ASSERT_NE(g_installedGuard, nullptr);  // set by the library at start-up
  // The guard is one for the whole process, so the spy has to be taken out again at the end, or
  // later tests would run through it.
  Kavren::SetStorageMoveGuard(SpyGuard);
  g_guardEntries = g_guardExits = 0;
  const uint32_t depth = ZCSMirel2Processor::countAssertLocked.load();
  // An unmapped buffer moves without the guard.
  auto* loose = new Kavren::KSArrayBuffer(ks->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
  ASSERT_TRUE(loose->Allocate(64));
  ASSERT_TRUE(loose->Allocate(4096));
  loose->AttachMemory(nullptr, 0);
  EXPECT_EQ(g_guardEntries, 0);
  // A mapped one grows and is given other memory inside it.
  const uint64_t p = NewMapping(16);
  Kavren::KSArrayBuffer* buffer = MapperOf(p)->GetBuffer();
  EXPECT_TRUE(buffer->IsMapped());
  g_lockedInside = 0;
  // Growing from 16 to 65536 bytes is one entry, and the lock's depth inside must be greater than
  // it was outside.
  ASSERT_TRUE(buffer->Allocate(1 << 16));
  EXPECT_EQ(g_guardEntries, 1);
  EXPECT_GT(g_lockedInside, depth);
  EXPECT_EQ(buffer->GetMemory()[15], 15);  // the bytes came along
  uint8_t outside[8] = {};
  buffer->AttachMemory(outside, 8);
  EXPECT_EQ(g_guardEntries, 2);
  // A refused size leaves the lock as it was too.
  EXPECT_FALSE(buffer->Allocate(0xFFFFFFFF));
  buffer->AttachMemory(nullptr, 0);
  // Each entry must have its exit, the refused size included; otherwise the world lock would stay
  // held, which the depth compared next would show too.
  EXPECT_EQ(g_guardExits, g_guardEntries);
  EXPECT_EQ(ZCSMirel2Processor::countAssertLocked.load(), depth);
  // Once the mapping is gone the buffer moves freely again.
  KSObject::AddRef(buffer);
  // Releasing the mapping drops the mapper's reference. The one added just before keeps the buffer
  // alive for the checks that follow, and it is given back near the end.
  Release(p);
  EXPECT_FALSE(buffer->IsMapped());
  ASSERT_TRUE(buffer->Allocate(256));
  // Still the number reached while the buffer was mapped, so the move after the release took no
  // lock.
  EXPECT_EQ(g_guardEntries, 3);
  ks->ReleaseObject(buffer);
  Kavren::SetStorageMoveGuard(g_installedGuard);
  ks->ReleaseObject(loose);
}

// Threads adding and releasing references to one mapper, each from a
// context of its own, then releases past zero: the mapper goes exactly
// once, and stale releases find nothing.
TEST_F(RuntimeTest, PointerReferencesFromManyThreadsBalanceAndExtraReleasesFindNothing) {
  const int32_t before = Kavren::KSPointerMapper::GetLiveCount();
  const uint64_t p = NewMapping(8);
  ASSERT_NE(MapperOf(p), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, p] {
      // Each thread has its own registers and its own argument slot, where Call would have them
      // all write the fixture's. The bytecode machine and the Kavren context are shared on
      // purpose, so the threads meet on the one mapper.
      ZCSMirel2Processor::Context own;
      own.Initialize(0x01000000);
      own.m_pMachine = vm;
      own.m_pKavrenContext = ks;
      uint64_t slot = p;
      // Each pass adds before it releases, so the count never drops below the first reference and
      // the mapper cannot go while threads are running. After 4 times 500 balanced pairs it must
      // be 1 again.
      for (int i = 0; i < 500; ++i) {
        zcs_nakedcall___nks_add_ptr_ref(&own, &slot);
        zcs_nakedcall___nks_release_ptr_ref(&own, &slot);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(MapperOf(p), nullptr);
  EXPECT_EQ(MapperOf(p)->GetPointerRefs(), 1);
  Release(p);
  EXPECT_EQ(MapperOf(p), nullptr);
  Release(p);  // twice
  // Other low bits with the same dead handle: the offset makes no difference to the lookup, and
  // nothing is found.
  Release(p | 0x1234);
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), before);
  EXPECT_FALSE(ks->HasException());
}

// Indices at the 32- and 64-bit edges are out of range; odd texts (empty,
// a number's text, a null member text) read members or raise, never crash.
TEST_F(RuntimeTest, IndicesAtIntegerEdgesAndOddTextsAreRefusedCleanly) {
  KSObject* array = ks->NewArray(3, nullptr);
  for (int i = 0; i < 3; ++i) ks->ReleaseObject(array->SetElementAt(ks, i, Int(i)));
  // Some of these would pass if cut to 32 bits: 0x100000000 and INT64_MIN would both become 0, a
  // valid index. The comparison therefore has to use the full 64-bit value.
  for (int64_t edge : {INT64_MIN, INT64_MAX, int64_t{0x7FFFFFFF}, int64_t{0x80000000}, int64_t{0xFFFFFFFF},
                       int64_t{0x100000000}, int64_t{-0x80000000LL}}) {
    KSObject* index = Int(edge);
    EXPECT_EQ(Call(zcs_nakedcall___nks_get_element_as, {Slot(array), Slot(index)}), 0u) << edge;
    EXPECT_EQ(TakeMessage(), u"指標が範囲を超えています") << edge;
    ks->ReleaseObject(index);
  }
  KSObject* object = ks->NewObject();
  for (const char16_t* text : {u"", u"1", u" ", u"-0", u"\u30d0"}) {
    KSObject* name = ks->NewString(text);
    const uint64_t r = Call(zcs_nakedcall___nks_get_element_as, {Slot(object), Slot(name)});
    // No outcome is fixed for these texts: a member may be read or an exception raised. Either one
    // is dropped so that nothing is carried into the next text or into the counts at the end.
    if (r) ks->ReleaseObject(Obj(r));
    ks->ClearException();
    ks->ReleaseObject(name);
  }
  EXPECT_EQ(Call(zcs_nakedcall___nks_get_member_as, {Slot(object), 0}), 0u);
  ks->ClearException();
  ks->ReleaseObject(object);
  ks->ReleaseObject(array);
}

}  // namespace qlncs_kavren_runtime_test
