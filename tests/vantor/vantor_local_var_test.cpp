// Local variable tables and the compiler's expression value records.
#include <gtest/gtest.h>

#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_expr_value.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_local_var.h"
#include "vantor_test_machine.h"


namespace vantor_local_var_test {
using Vantor::LExprValue;
using Vantor::LExprValueList;
using Vantor::LLocalVar;
using Vantor::LLocalVarArray;
using Vantor::LType;

// kObject is a default-built type, which the tables treat as a plain object: it takes two slots,
// where kInt takes one and kPointer three. The offsets below rest on these three sizes.
const LType kInt(Vantor::typeInt32), kPointer(Vantor::typePointer), kObject;


// Offsets are absolute across a chain of tables, while m_count covers a table's own slots. Here
// "a" takes slot 0 and "o" slots 1 and 2, so a child's first variable lands at 3 although its own
// count starts at 0.
TEST(VantorLocalVar, NestedTablesAllocateAfterTheirAncestors) {
  auto outer = std::make_shared<LLocalVarArray>();
  outer->AddLocalVar(u"a", kInt);
  outer->AddLocalVar(u"o", kObject);
  ASSERT_EQ(outer->m_count, 3);
  LLocalVarArray inner(outer);
  // The child shares ownership of its parent, so the parent outlives any table that computes its
  // base from it.
  EXPECT_EQ(outer.use_count(), 2);
  auto v = inner.AllocLocalVar(kInt);
  EXPECT_EQ(v->m_offset, 3);
  EXPECT_EQ(v->m_storage, LLocalVar::storageValue);
  EXPECT_EQ(inner.m_count, 1);
  EXPECT_FALSE(v->m_flagConstExpr);
  EXPECT_TRUE(v->GetFlag3());
  EXPECT_EQ(v->m_word3, -1);
  // The parent here is a copy of inner that still hangs below outer, so the base adds up over both
  // ancestors: 3 slots plus 1 gives offset 4.
  LLocalVarArray innermost(std::make_shared<LLocalVarArray>(inner));
  EXPECT_EQ(innermost.AllocLocalVar(kInt)->m_offset, 4);
}

// The storage kind and the slot count follow from the type together. The modifierFetchAddr row
// shows that the type code alone does not decide: a plain string object takes two slots, the same
// code with that modifier is a one-slot value.
TEST(VantorLocalVar, StorageKindsAndSlots) {
  struct Case {
    LType type;
    int32_t storage, slots;
  } cases[] = {
      {LType(Vantor::typeDouble), 1, 1},
      {LType(Vantor::typeBoolean), 1, 1},
      {LType(Vantor::typeStringObj), 2, 2},
      {LType(Vantor::typeStringObj, Vantor::modifierFetchAddr), 1, 1},
      {kObject, 2, 2},
      {kPointer, 3, 3},
      {LType(Vantor::typeStructure), 4, 1},
  };
  for (const Case& c : cases) {
    LLocalVarArray table;
    // The leading int moves the tested variable to offset 1, so a wrongly computed offset of 0
    // cannot pass unnoticed.
    table.AllocLocalVar(kInt);
    auto v = table.AllocLocalVar(c.type);
    EXPECT_EQ(v->m_storage, c.storage) << c.type.m_code;
    EXPECT_EQ(v->m_offset, 1);
    EXPECT_EQ(table.m_count, 1 + c.slots) << c.type.m_code;
  }
}

// A pointer spans three slots, and its last one is registered as a separate Int64 variable. With
// the int at 0, p starts at 1 and its offset variable sits at 3, which gives three variables over
// four slots.
TEST(VantorLocalVar, APointerRegistersItsOffsetSlot) {
  LLocalVarArray table;
  table.AllocLocalVar(kInt);
  auto p = table.AddLocalVar(u"p", kPointer);
  EXPECT_EQ(table.m_count, 4);
  ASSERT_EQ(table.m_variables.size(), 3u);
  EXPECT_EQ(table.GetLocalVarAt(1), p);
  // Lookup by offset matches just the slot where a variable starts; slot 2 lies inside p and finds
  // nothing.
  EXPECT_EQ(table.GetLocalVarAt(2), nullptr);
  auto offsetSlot = table.GetLocalVarAt(3);
  ASSERT_TRUE(offsetSlot);
  EXPECT_EQ(offsetSlot->m_value.m_type.m_code, Vantor::typeInt64);
  EXPECT_EQ(offsetSlot->m_storage, LLocalVar::storageValue);
  EXPECT_EQ(table.GetLocalVarOffset(offsetSlot.get()), 3);
  // The offset slot has no name, so it can be reached by offset but not by name.
  EXPECT_EQ(table.GetLocalVarNameAt(3), nullptr);
  ASSERT_TRUE(table.GetLocalVarNameAt(1));
  EXPECT_EQ(*table.GetLocalVarNameAt(1), u"p");
}

// Declaring a name twice still allocates a second variable, but the name stays bound to the first.
// The base is 1, so the two land at offsets 1 and 2, and the second is reachable through its
// offset or pointer alone.
TEST(VantorLocalVar, NamesKeepTheirFirstMappingAndParentsAreNotSearched) {
  auto outer = std::make_shared<LLocalVarArray>();
  outer->AddLocalVar(u"x", kInt);
  LLocalVarArray table(outer);
  auto first = table.AddLocalVar(u"v", kInt);
  auto second = table.AddLocalVar(u"v", kInt);
  EXPECT_EQ(table.m_count, 2);
  EXPECT_EQ(table.GetLocalVarAs(u"v"), first);
  EXPECT_EQ(table.GetLocalVarOffset(second.get()), 2);
  // A name lookup stays within its own table, so code that wants an outer variable has to ask the
  // parent itself.
  EXPECT_EQ(table.GetLocalVarAs(u"x"), nullptr);
  EXPECT_EQ(outer->GetLocalVarAs(u"x")->m_offset, 0);
  EXPECT_EQ(table.GetLocalVarOffset(nullptr), -1);
  // A name mapped to an offset without a variable finds nothing.
  table.m_names[u"ghost"] = 40;
  EXPECT_EQ(table.GetLocalVarAs(u"ghost"), nullptr);
}

// PutLocalVarAt takes an index relative to the table's base, while GetLocalVarAt takes the
// absolute offset. The parent's object fills slots 0 and 1, so index 5 becomes offset 7. Because
// m_count stays 0, the placed variable reserves no slots.
TEST(VantorLocalVar, PutAtLeavesTheCountAlone) {
  auto outer = std::make_shared<LLocalVarArray>();
  outer->AllocLocalVar(kObject);
  LLocalVarArray table(outer);
  auto v = table.PutLocalVarAt(5, kObject);
  EXPECT_EQ(v->m_offset, 7);
  EXPECT_EQ(v->m_storage, LLocalVar::storageObject);
  EXPECT_EQ(table.PutLocalVarAt(0, kInt)->m_storage, LLocalVar::storageValue);
  EXPECT_EQ(table.m_count, 0);
  EXPECT_EQ(table.GetLocalVarAt(7), v);
}

TEST(VantorLocalVar, FetchAddrSubsetMergeAndTruncate) {
  LLocalVarArray a;
  a.AddLocalVar(u"i", kInt);
  EXPECT_FALSE(a.HasFetchAddrObject());
  // Copying a table shares its variable records. IsSubsetOf depends on that, since it compares the
  // records' identity: an equal-looking int at the same offset in a separate table does not match.
  LLocalVarArray b(a);
  EXPECT_TRUE(a.IsSubsetOf(b, true));
  b.AddLocalVar(u"f", LType(Vantor::typeObject, Vantor::modifierFetchAddr));
  EXPECT_TRUE(b.HasFetchAddrObject());
  EXPECT_TRUE(a.IsSubsetOf(b, false));
  EXPECT_FALSE(a.IsSubsetOf(b, true));
  EXPECT_FALSE(b.IsSubsetOf(a, false));
  LLocalVarArray other;
  other.AddLocalVar(u"i", kInt);
  EXPECT_FALSE(a.IsSubsetOf(other, true));  // another variable at the same offset

  LLocalVarArray merged;
  merged.AddLocalVar(u"i", kObject);
  // Merging adds the other table's count to this one, 2 + 2 = 4, but an offset already occupied
  // keeps its own variable. Slot 0 therefore stays the object, and offset 1, where no variable
  // started, receives b's record itself.
  merged.MergeFrom(b);
  EXPECT_EQ(merged.m_count, 4);
  EXPECT_EQ(merged.GetLocalVarAt(0)->m_value.m_type.m_code, Vantor::typeObject);
  EXPECT_EQ(merged.GetLocalVarAt(1), b.GetLocalVarAt(1));
  // A self-merge must cope with reading the table it writes to; the count doubles from 4 to 8.
  merged.MergeFrom(merged);
  EXPECT_EQ(merged.m_count, 8);

  // b holds i at 0 and f at 1, so p starts at 2 and its offset variable sits at 4. Truncating to 2
  // must remove both of them and the name "p", or lookups would still find variables past the end.
  b.AddLocalVar(u"p", kPointer);
  ASSERT_EQ(b.m_count, 5);
  b.Truncate(2);
  EXPECT_EQ(b.m_count, 2);
  EXPECT_EQ(b.GetLocalVarAs(u"p"), nullptr);
  EXPECT_EQ(b.GetLocalVarAt(4), nullptr);
  EXPECT_EQ(b.m_variables.size(), 2u);
  EXPECT_TRUE(b.GetLocalVarAs(u"f"));
  // Truncate can only shrink; a length above the count changes nothing.
  b.Truncate(10);
  EXPECT_EQ(b.m_count, 2);
  b.Truncate(0);
  EXPECT_EQ(b.m_count, 0);
  EXPECT_TRUE(b.m_variables.empty());
  EXPECT_TRUE(b.m_names.empty());
}

// Non-negative values take the even, unsigned codes up to 4294967295, negative ones the odd,
// signed codes. So 255 fits code 2 and 256 needs 4, while -128 fits code 1 and -129 needs 3. From
// 4294967296 on, positive values use the signed 64-bit code 7 as well.
TEST(VantorExprValue, ConstIntegerTakesTheSmallestType) {
  const struct {
    int64_t value;
    int32_t code;
  } cases[] = {{0, 2},     {255, 2},       {256, 4},        {65535, 4},       {65536, 6},     {4294967295ll, 6},
               {-1, 1},    {-128, 1},      {-129, 3},       {-32768, 3},      {-32769, 5},    {INT32_MIN, 5},
               {int64_t(INT32_MIN) - 1, 7}, {4294967296ll, 7}, {INT64_MAX, 7}, {INT64_MIN, 7}};
  for (const auto& c : cases) {
    auto v = LExprValue::ConstInteger(c.value);
    EXPECT_EQ(v->m_value.m_type.m_code, c.code) << c.value;
    // The value has to read back unchanged from the narrowed type, with its sign.
    EXPECT_EQ(v->m_value.AsInteger(), c.value);
    EXPECT_TRUE(v->m_flagConstExpr);
  }
  EXPECT_EQ(LExprValue::ConstFloat(1.5)->m_value.m_type.m_code, Vantor::typeFloat);
  EXPECT_EQ(LExprValue::ConstDouble(1.5)->m_value.AsDouble(), 1.5);
}

TEST(VantorExprValue, ConstObjectHoldsItsOwnReference) {
  Vantor::LPtr<Vantor::LObject> object(new Vantor::LObject);
  {
    auto v = LExprValue::ConstObject(object);
    // One reference belongs to the local pointer and one to the new record.
    EXPECT_EQ(object->m_refCount.load(), 2);
    EXPECT_EQ(v->m_value.m_object.Ptr(), object.Ptr());
    LExprValueList list;
    // PushConst takes over a reference instead of adding one. Without this increment the list
    // would later release a reference that belongs to someone else, and the object would be freed
    // too early.
    object->m_refCount.fetch_add(1);  // the reference PushConst adopts
    list.PushConst(kObject, object.Ptr());
    EXPECT_EQ(object->m_refCount.load(), 3);
  }
  EXPECT_EQ(object->m_refCount.load(), 1);
}

TEST(VantorExprValue, KindsMarksAndOperands) {
  LExprValue v;
  EXPECT_TRUE(v.m_flagConstExpr);
  // Both calls return the kind held before the change: a fresh record gives 0 when marked, then 1
  // when unmarked, and is back at 0. Kind 3 passes through MarkKind unaltered.
  EXPECT_EQ(v.MarkKind(), 0);
  EXPECT_TRUE(v.IsMarkedKind());
  EXPECT_TRUE(v.IsStoredKind());
  EXPECT_EQ(v.UnmarkKind(), 1);
  EXPECT_EQ(v.GetKind(), 0);
  v.SetKind(3);
  EXPECT_EQ(v.MarkKind(), 3);
  EXPECT_EQ(v.GetKind(), 3);
  EXPECT_FALSE(v.IsKind3WithTable());
  const std::vector<int32_t> indices{0};
  v.m_pFuncIndices = &indices;
  EXPECT_FALSE(v.IsKind3WithTable());  // the class is missing yet

  auto stored = std::make_shared<LExprValue>(LType(Vantor::typeObject, Vantor::modifierFetchAddr), nullptr, false, false, 0);
  stored->m_flagVariable = true;
  // The wrapper is an int flagged constant around an operand that is neither. This separates the
  // queries that read the record itself, IsObject and IsShareableConst, from those that look into
  // the operands, IsFetchAddrType and IsConstExpr.
  auto wrap = std::make_shared<LExprValue>(kInt, nullptr, true, true, 0);
  wrap->SetKindWith(6, stored, nullptr);
  EXPECT_TRUE(wrap->IsKind6WithStoredFirst());
  EXPECT_TRUE(wrap->IsStoredKind());
  EXPECT_TRUE(wrap->IsFetchAddrType());
  EXPECT_FALSE(wrap->IsObject());
  EXPECT_TRUE(wrap->IsShareableConst());
  EXPECT_FALSE(wrap->IsConstExpr());
  wrap->SetKind(8);
  EXPECT_FALSE(wrap->IsFetchAddrType());  // only kinds 6 and 7 are looked through
  EXPECT_TRUE(wrap->IsElement());

  auto top = std::make_shared<LExprValue>();
  top->SetKindWith(10, wrap, LExprValue::ConstInteger(1));
  EXPECT_TRUE(top->IsKind10WithOperands());
  // The walk follows first operands to the end, top to wrap to stored, and passes through wrap
  // although its kind is now 8. A record without a first operand yields null.
  EXPECT_EQ(top->GetInnermostFirst(), stored);
  EXPECT_EQ(LExprValue().GetInnermostFirst(), nullptr);
  // TakeOperand1 hands the operand over and leaves the slot empty.
  EXPECT_EQ(top->TakeOperand1(), wrap);
  EXPECT_FALSE(top->GetOperand1());

  // Changing the type drops the constant flag, since the old value no longer fits it;
  // SetConstValue sets type, value and flag together.
  v.SetType(LType(Vantor::typeStringObj));
  EXPECT_FALSE(v.m_flagConstExpr);
  EXPECT_TRUE(v.IsObject());
  v.SetConstValue(Vantor::LValue(Vantor::typeInt32, 5));
  EXPECT_TRUE(v.m_flagConstExpr);
  EXPECT_FALSE(v.IsObject());
}

// Each round wraps the chain so far as the first operand of a new record. At 200000 links, a query
// or destructor that recursed once per link could exhaust the stack, so they have to walk the
// chain in loops.
TEST(VantorExprValue, DeepOperandChainsNeedNoDeepStack) {
  auto head = LExprValue::ConstInteger(1);
  for (int i = 0; i < 200000; ++i) {
    auto next = std::make_shared<LExprValue>();
    next->SetKindWith(6, head, LExprValue::ConstInteger(2));
    head = next;
  }
  EXPECT_TRUE(head->IsConstExpr());
  EXPECT_FALSE(head->IsFetchAddrType());
  EXPECT_TRUE(head->GetInnermostFirst());
  // Releasing the chain does not recurse either.
  head.reset();
}

TEST(VantorExprValue, ReleasingKeepsSharedOperands) {
  auto shared = LExprValue::ConstInteger(7);
  {
    auto top = std::make_shared<LExprValue>();
    auto middle = std::make_shared<LExprValue>();
    middle->SetKindWith(6, shared, LExprValue::ConstInteger(1));
    top->SetKindWith(10, middle, shared);
    // The three owners are the local variable, middle's first operand and top's second. Releasing
    // top may dismantle just what nobody else holds, so shared must come out with its value
    // intact.
    EXPECT_EQ(shared.use_count(), 3);
  }
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(shared->m_value.AsInteger(), 7);
}

TEST(VantorExprValue, ListOperations) {
  LExprValueList list;
  auto a = list.PushBoolean(true);
  list.PushLong(-3);
  list.PushDouble(2.5);
  auto t = list.PushType(kInt);
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list[1]->m_value.AsInteger(), -3);
  // A pushed type stands for a type without a value, so it is not constant.
  EXPECT_FALSE(t->m_flagConstExpr);
  EXPECT_EQ(list.IndexOf(t.get()), 3);
  // ReverseIndexOf counts from the end, as on a stack: the last of the four entries is 0 and the
  // first is 3. Both searches answer -1 for a record that is not in the list.
  EXPECT_EQ(list.ReverseIndexOf(t.get()), 0);
  EXPECT_EQ(list.ReverseIndexOf(a.get()), 3);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
  EXPECT_EQ(list.ReverseIndexOf(LExprValue::ConstInteger(1).get()), -1);
  LExprValueList copy(list);
  EXPECT_TRUE(copy.IsSameAs(list));
  copy.Pop(1);
  EXPECT_FALSE(copy.IsSameAs(list));
  // Popping more than the list holds empties it.
  copy.Pop(100);
  EXPECT_EQ(copy.GetCount(), 0);
  copy.Pop(-1);
  EXPECT_EQ(copy.GetCount(), 0);
}

TEST(VantorExprValue, PurgeUnsharedClearsExactlyTheUnshared) {
  LExprValueList list;
  auto kept = list.PushLong(1);  // also held here
  auto child = list.PushLong(2);
  auto parent = std::make_shared<LExprValue>();
  parent->SetOperand1(child);
  list.Push(parent);
  child.reset();  // child now held by the list and by parent only
  // The returned pointer is dropped at once, which leaves the list as the sole owner.
  list.PushLong(3);
  parent.reset();
  // Pass 1 clears parent (index 2) and 3 (index 3); that leaves child
  // unshared, cleared in pass 2; kept survives.
  EXPECT_EQ(list.PurgeUnshared(), 3);
  // Purged entries become null but keep their places, so indices taken before the purge remain
  // valid and readers must expect null entries.
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list[0], kept);
  EXPECT_FALSE(list[1]);
  EXPECT_FALSE(list[2]);
  EXPECT_FALSE(list[3]);
  LExprValueList none;
  EXPECT_EQ(none.PurgeUnshared(), 0);
}


class VantorLocalVarClasses : public ::testing::Test {
 protected:
  VantorTest::TestMachine m_vm;
};


// Buffer sizes round up to whole 8-byte slots. The grid has 4 * 3 ints, 48 bytes or 6 slots; S has
// five ints, 20 bytes, which needs 3 slots.
TEST_F(VantorLocalVarClasses, ClassTypesTakeTheirKindsSlots) {
  using namespace Vantor;
  LClass* c = m_vm->GetClassClass();
  auto* grid = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"int[4][3]", LType(typeInt32), {4, 3}));
  auto* s = m_vm.Keep(new LStructureClass(m_vm.Ptr(), m_vm.Global(), c, u"S"));
  s->m_superClass = m_vm->GetStructureClass();
  for (int i = 0; i < 5; i++) s->m_prototypeArrangement.AddMember(std::u16string(1, char16_t(u'a' + i)), LType(typeInt32));
  struct Case {
    LType type;
    int32_t storage, slots;
  } cases[] = {
      {LType(grid), LLocalVar::storageBuffer, 6},
      {LType(s), LLocalVar::storageBuffer, 3},
      {LType(m_vm->GetBuiltInClassAt(builtInPrimitivePointer + int32_t(typeInt32))), LLocalVar::storagePointer, 3},
      {LType(m_vm->GetStringClass()), LLocalVar::storageObject, 2},
  };
  for (const Case& k : cases) {
    LLocalVarArray table;
    auto v = table.AllocLocalVar(k.type);
    EXPECT_EQ(v->m_storage, k.storage);
    EXPECT_EQ(table.m_count, k.slots);
  }
}

TEST_F(VantorLocalVarClasses, ConstantClassesFunctionsAndStrings) {
  using namespace Vantor;
  auto text = LExprValue::ConstString(m_vm.Ptr(), LString(u"hi"));
  EXPECT_EQ(text->m_value.m_type.m_class, m_vm->GetStringClass());
  LString value;
  text->m_value.AsString(value);
  EXPECT_EQ(value, u"hi");
  EXPECT_FALSE(text->IsConstClass());

  LPtr<LObject> cls(m_vm->GetIntegerClass());
  // The getter returns a plain pointer and LPtr adopts it without counting, so the reference that
  // cls will release has to be added by hand.
  LPtr<LObject>::AddRef(cls.Ptr());
  auto classValue = LExprValue::ConstObject(cls);
  EXPECT_TRUE(classValue->IsConstClass());
  EXPECT_EQ(classValue->GetConstClass(), m_vm->GetIntegerClass());
  EXPECT_FALSE(classValue->IsConstFunction());
  // The class is reported just while the record is flagged constant and has its plain kind. Each
  // condition is broken alone here: first the flag, then, with the flag restored, the kind.
  classValue->m_flagConstExpr = false;
  EXPECT_FALSE(classValue->IsConstClass());
  classValue->m_flagConstExpr = true;
  classValue->m_kind = 6;
  EXPECT_EQ(classValue->GetConstClass(), nullptr);

  LPtr<LObject> function(new LFunctionObj(m_vm->GetFunctionClass(), nullptr));
  auto functionValue = LExprValue::ConstObject(function);
  EXPECT_TRUE(functionValue->IsConstFunction());
  EXPECT_EQ(functionValue->GetConstFunction(), function.Ptr());
  EXPECT_FALSE(functionValue->IsConstClass());
  // A constant whose operand is not constant is no constant expression.
  functionValue->SetOperand1(std::make_shared<LExprValue>(LType(typeInt32), nullptr, false, false, 0));
  EXPECT_FALSE(functionValue->IsConstFunction());
}

// A frame never grows past the machine's stack of 2^24 words: variables
// that would take it beyond are refused and change nothing, also where the
// slot count would pass 32 bits.
TEST(VantorLocalVar, VariablesPastTheLargestFrameAreRefused) {
  using Vantor::LDataArrayClass;
  using Vantor::LPtr;
  // These classes are built without a machine; the returned LPtr owns each one, so the named
  // variables keep them alive while the tables use their types.
  const auto array = [](Vantor::LType element, std::vector<uint32_t> dims) {
    return LPtr<LDataArrayClass>(new LDataArrayClass(nullptr, nullptr, u"a[]", element, std::move(dims)));
  };
  const LType kByte(Vantor::typeInt8);
  auto big = array(kByte, {0x2000000});            // 0x400000 slots
  auto oneMore = array(kByte, {0x2000001});        // 0x400001 slots
  auto manyInts = array(kInt, {0x10000000});       // 2^28 ints: 2^27 slots
  auto wrapping = array(kByte, {0x7FFFFFFF, 0x4});  // past 2^32 slots
  // A size beyond 64 bits reads as the largest one.
  auto endless = array(LType(Vantor::typeInt64), {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
  auto rest = array(kByte, {0x1FFFFE0});           // 0x3FFFFC slots
  auto outer = std::make_shared<LLocalVarArray>();
  // The limit applies to base plus count. Two arrays in the parent and one in the child fill
  // 0xC00000 of 0x1000000 words, leaving exactly 0x400000, so oneMore fails by a single slot.
  for (int i = 0; i < 2; i++) ASSERT_TRUE(outer->AllocLocalVar(LType(big.Ptr())));
  LLocalVarArray inner(outer);
  ASSERT_TRUE(inner.AllocLocalVar(LType(big.Ptr())));
  ASSERT_EQ(inner.GetBase() + inner.m_count, 0xC00000);

  const struct {
    LType type;
    bool fits;
  } cases[] = {{LType(oneMore.Ptr()), false}, {LType(manyInts.Ptr()), false}, {LType(wrapping.Ptr()), false},
               {LType(endless.Ptr()), false}, {kPointer, true},  {kInt, true}, {LType(rest.Ptr()), true},
               {kInt, false}};
  // The rows share one table, so their order matters. The pointer and the int bring the end to
  // 0xC00004, rest adds 0x3FFFFC and reaches 0x1000000 exactly, and the last int no longer fits.
  for (const auto& c : cases) {
    const int32_t count = inner.m_count;
    const size_t variables = inner.m_variables.size();
    auto variable = inner.AddLocalVar(u"v", c.type);
    EXPECT_EQ(variable != nullptr, c.fits) << inner.m_count;
    if (!c.fits) {
      // A refusal must leave no trace, including the name: four refused attempts at "v" come
      // before the pointer that finally claims it.
      EXPECT_EQ(inner.m_count, count);
      EXPECT_EQ(inner.m_variables.size(), variables);
    }
  }
  EXPECT_EQ(inner.GetBase() + inner.m_count, 0x1000000);
  // The first variable named "v" keeps the name.
  EXPECT_EQ(inner.GetLocalVarAs(u"v")->m_offset, 0xC00000);
}

}  // namespace vantor_local_var_test
