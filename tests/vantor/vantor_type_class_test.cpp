// Script types that reach class objects: the kinds, class getters, element
// types, sizes, printed forms and the conversion rules between classes.
#include <gtest/gtest.h>

#include "vantor_test_machine.h"


namespace vantor_type_class_test {
using namespace Vantor;
using VantorTest::TestMachine;

// Gives each test a live machine and builds classes on it directly, without going through script
// text. Every class a helper makes is handed to m_vm.Keep, so the tests hold plain pointers. The
// base is written into m_superClass by hand after construction, and the kind and conversion rules
// tested below depend on that link.
class VantorTypeClass : public ::testing::Test {
 protected:
  TestMachine m_vm;
  LClass* C() const { return m_vm->GetClassClass(); }
  LClass* Builtin(int32_t index) const { return m_vm->GetBuiltInClassAt(index); }
  LClass* NewClass(const char16_t* name, LClass* base) {
    auto* cls = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), C(), name));
    cls->m_superClass = base;
    return cls;
  }
  // A null base does not leave the structure without a parent: it falls back to the machine's
  // structure class, so the result still counts as a structure.
  LStructureClass* NewStructure(const char16_t* name, LClass* base = nullptr) {
    auto* cls = m_vm.Keep(new LStructureClass(m_vm.Ptr(), m_vm.Global(), C(), name));
    cls->m_superClass = base ? base : m_vm->GetStructureClass();
    return cls;
  }
  // Each call makes a new class, even for a name used before. Two calls with "S*" give two
  // distinct classes that share only their pointed type.
  LPointerClass* NewPointer(const char16_t* name, const LType& element) {
    auto* cls = m_vm.Keep(new LPointerClass(m_vm.Ptr(), m_vm.Global(), C(), name, element));
    cls->m_superClass = m_vm->GetPointerClass();
    return cls;
  }
  static std::u16string NameOf(const LType& type) {
    LString name;
    type.GetTypeName(name);
    return name;
  }
  // Cuts each UTF-16 unit to one char, which is exact only for ASCII names. It serves the failure
  // messages, not the comparisons.
  static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
};


TEST_F(VantorTypeClass, ShortCodesResolveThroughTheCurrentMachine) {
  const struct {
    int32_t code;
    int32_t index;
  } table[] = {{typeDataArray, builtInDataArray}, {typeStructure, builtInStructure}, {typePointer, builtInPointer},
               {typeIntegerObj, builtInInteger},  {typeDoubleObj, builtInDouble},     {typeStringObj, builtInString},
               {typeStringBufObj, builtInStringBuf}, {typeArrayObj, builtInArray},    {typeMapObj, builtInMap},
               {typeFunctionObj, builtInFunction}};
  // These types hold just a code and GetClass takes no machine argument, so the class has to come
  // from the machine that is current on this thread.
  for (const auto& row : table) EXPECT_EQ(LType(row.code).GetClass(), Builtin(row.index)) << row.code;
  // The default type is the object type without a class. GetClass answers Object for it, although
  // the conversion rules treat it as naming no class at all.
  EXPECT_EQ(LType().GetClass(), m_vm->GetObjectClass());
  EXPECT_EQ(LType(typeInt32).GetClass(), nullptr);
  EXPECT_EQ(LType(typeStructure).GetStructureClass(), m_vm->GetStructureClass());
  EXPECT_EQ(LType(typePointer).GetPointerClass(), m_vm->GetPointerClass());
  EXPECT_EQ(LType(typeMapObj).GetMapClass(), m_vm->GetMapClass());
  // The getters for a particular kind answer null for a type of another kind, so a caller must
  // check the result before using it.
  EXPECT_EQ(LType(typeArrayObj).GetMapClass(), nullptr);
  EXPECT_EQ(LType(m_vm->GetTaskClass()).GetTaskClass(), m_vm->GetTaskClass());
  // Thread derives from Task: a Thread type is a task type too.
  EXPECT_TRUE(LType(m_vm->GetThreadClass()).IsTaskObject());
  EXPECT_FALSE(LType(m_vm->GetTaskClass()).IsThreadObject());
}

TEST_F(VantorTypeClass, KindsFollowDerivation) {
  // The string kind is inherited: a class whose base is String counts as a string object without
  // being String itself.
  LClass* myString = NewClass(u"MyString", m_vm->GetStringClass());
  EXPECT_TRUE(LType(m_vm->GetStringBufClass()).IsStringObject());
  EXPECT_TRUE(LType(m_vm->GetStringBufClass()).IsStringBufObject());
  EXPECT_FALSE(LType(m_vm->GetStringClass()).IsStringBufObject());
  EXPECT_TRUE(LType(myString).IsStringObject());
  EXPECT_FALSE(LType(myString).IsPointer());
  // The primitive pointer classes sit in the built-in table by type code, so int* is found at
  // builtInPrimitivePointer plus typeInt32. Reordering either enumeration would break this lookup.
  EXPECT_TRUE(LType(Builtin(builtInPrimitivePointer + int32_t(typeInt32))).IsPointer());
  EXPECT_FALSE(LType().IsStringObject());
  LStructureClass* s = NewStructure(u"S");
  EXPECT_TRUE(LType(NewPointer(u"S*", LType(s))).IsPointerToStructure());
  // void* is a pointer but names no structure, so it must not pass as a pointer to one.
  EXPECT_FALSE(LType(Builtin(builtInVoidPointer)).IsPointerToStructure());
  EXPECT_EQ(LType(NewPointer(u"S*", LType(s))).GetPointedStructureClass(), s);
}

TEST_F(VantorTypeClass, ElementAndReferredTypes) {
  auto* ints = m_vm.Keep(new LArrayClass(m_vm.Ptr(), m_vm.Global(), C(), u"Integer[]", m_vm->GetIntegerClass()));
  auto* dataArray = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), C(), u"short[5]", LType(typeInt16), {5}));
  const LType intPointer(Builtin(builtInPrimitivePointer + int32_t(typeInt32)));
  LStructureClass* s = NewStructure(u"S");
  // In the table below, code and cls are the element's m_code and m_class. A structure is its own
  // element type, the untyped Array and Map give Object, and String and StringBuf give Integer.
  // Double has no elements and yields the object type with a null class.
  const struct {
    LType type;
    int32_t code;
    LClass* cls;
  } cases[] = {
      {intPointer, typeInt32, nullptr},
      {LType(dataArray), typeInt16, nullptr},
      {LType(s), typeObject, s},
      {LType(ints), typeObject, m_vm->GetIntegerClass()},
      {LType(typeArrayObj), typeObject, m_vm->GetObjectClass()},
      {LType(typeMapObj), typeObject, m_vm->GetObjectClass()},
      {LType(typeStringObj), typeObject, m_vm->GetIntegerClass()},
      {LType(m_vm->GetStringBufClass()), typeObject, m_vm->GetIntegerClass()},
      {LType(typeDoubleObj), typeObject, nullptr},
  };
  for (const auto& c : cases) {
    const LType element = c.type.GetElementType();
    EXPECT_EQ(element.m_code, c.code);
    EXPECT_EQ(element.m_class, c.cls);
  }
  EXPECT_EQ(intPointer.GetReferredType().m_code, typeInt32);
  EXPECT_EQ(LType(dataArray).GetReferredType().m_code, typeInt16);
  EXPECT_EQ(LType(s).GetReferredType().m_class, s);
}

TEST_F(VantorTypeClass, SizesOfStructuresAndDataArrays) {
  LStructureClass* empty = NewStructure(u"Empty");
  LStructureClass* s = NewStructure(u"S");
  // The order of the members decides the size. The first byte is at 0, the double moves up to 8
  // and ends at 16, and the last byte ends at 17, which is rounded up to 24 so that the next
  // structure in an array is aligned to 8 again.
  s->m_prototypeArrangement.AddMember(u"b", LType(typeInt8));
  s->m_prototypeArrangement.AddMember(u"d", LType(typeDouble));
  s->m_prototypeArrangement.AddMember(u"c", LType(typeInt8));
  LClass* c = C();
  // With no dimensions the product is empty and counts as 1, so the size is that of a single int,
  // 4 bytes.
  auto* noDims = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"int[]", LType(typeInt32), {}));
  auto* grid = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"int[4][3]", LType(typeInt32), {4, 3}));
  // int[0x4000000][4] and a product past 2^32 are exact in 64 bits.
  auto* wide = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"int[0x4000000][4]", LType(typeInt32), {0x4000000, 4}));
  // The element count alone is 0x100010000, which does not fit 32 bits. Cut to 32 bits it would be
  // 0x10000 and the size far too small.
  auto* huge = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"double[..]", LType(typeDouble), {0x10000, 0x10001}));
  // Three structures of 24 bytes make 72, because the padding at the end of each one is part of
  // its size. The alignment is that of the structure, 8.
  auto* ofStructs = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"S[3]", LType(s), {3}));
  const struct {
    LType type;
    int64_t bytes;
    int32_t align;
  } cases[] = {
      {LType(empty), 0, 1},
      {LType(s), 24, 8},
      {LType(noDims), 4, 4},
      {LType(grid), 48, 4},
      {LType(wide), 0x40000000LL, 4},
      {LType(huge), 0x10000LL * 0x10001 * 8, 8},
      {LType(ofStructs), 72, 8},
      {LType(typeStructure), 0, 1},
      {LType(typeInt16), 2, 2},
      {LType(typeStringObj), 8, 8},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.type.GetDataBytes(), k.bytes) << NameOf(k.type).size();
    EXPECT_EQ(k.type.GetAlignBytes(), k.align);
  }
}

TEST_F(VantorTypeClass, PrintedFormsOfClassTypes) {
  // Only a class inside a named namespace is printed with a prefix. Classes placed in the global
  // namespace print their bare name.
  LPtr<LNamespace> shapes(new LNamespace(m_vm.Ptr(), m_vm.Global(), nullptr, u"Shapes"));
  auto* box = m_vm.Keep(new LClass(m_vm.Ptr(), shapes.Ptr(), C(), u"Box"));
  auto* unnamed = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), C(), u""));
  // The place of const differs by kind. For an ordinary class it comes before the name, but for
  // int* it follows the star, since there it is the pointer that is constant and not the int. The
  // fetch_addr word comes before both forms.
  const LType intPointer(Builtin(builtInPrimitivePointer + int32_t(typeInt32)));
  const struct {
    LType type;
    std::u16string name;
  } cases[] = {
      {LType(box), u"Shapes.Box"},
      {LType(box, modifierConst), u"const Shapes.Box"},
      {LType(box, modifierConst | modifierFetchAddr), u"fetch_addr const Shapes.Box"},
      {LType(intPointer.m_class, modifierConst | modifierFetchAddr), u"fetch_addr int*const"},
      {LType(typeStringObj), u"String"},
      {LType(typeStringBufObj, modifierConst), u"const StringBuf"},
      {LType(unnamed), u"void"},
      {LType(unnamed, modifierConst), u"const void"},
      {LType(), u"void"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.type), c.name);
}

TEST_F(VantorTypeClass, ConversionsBetweenClasses) {
  LClass* object = m_vm->GetObjectClass();
  LClass* a = NewClass(u"A", object);
  LClass* b = NewClass(u"B", a);
  // A sibling of A: neither derives from the other, so a conversion between them is neither an
  // up-cast nor a down-cast.
  LClass* other = NewClass(u"Other", object);
  LStructureClass* sa = NewStructure(u"SA");
  LStructureClass* sb = NewStructure(u"SB", sa);
  auto* dataArray = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), C(), u"int[2]", LType(typeInt32), {2}));
  const LType intPointer(Builtin(builtInPrimitivePointer + int32_t(typeInt32)));
  const LType constIntPointer(Builtin(builtInConstPrimitivePointer + int32_t(typeInt32)));
  const LType voidPointer(Builtin(builtInVoidPointer));
  const LType saPointer(NewPointer(u"SA*", LType(sa)));
  const LType string(m_vm->GetStringClass());
  const LType stringBuf(m_vm->GetStringBufClass());
  const uint32_t k = modifierConst;
  // The code is what GetConversion returns, and 0 means there is no conversion. Constness changes
  // the result when it would be lost: int into int* gives 5, const int into int* gives 14, and
  // const int into const int* gives 5 again. In the same way a const A to B gives 15 instead of
  // the down-cast's 17, while adding const to String stays a plain 2.
  const struct {
    LType s, t;
    int32_t code;
  } cases[] = {
      // Primitives into pointers (rule 3).
      {LType(typeInt32), intPointer, 5},
      {LType(typeInt32, k), intPointer, 14},
      {LType(typeInt32, k), constIntPointer, 5},
      {LType(typeInt16), intPointer, 0},
      {LType(typeInt16), voidPointer, 5},
      {LType(typeInt32), LType(typePointer), 5},
      // Boxed values and text (rules 3, 5).
      {LType(typeInt32), LType(m_vm->GetIntegerClass()), 7},
      {LType(typeInt32), string, 11},
      {LType(typeDouble), LType(m_vm->GetDoubleClass()), 7},
      {LType(m_vm->GetIntegerClass()), LType(typeInt32), 8},
      {string, LType(typeDouble), 13},
      {stringBuf, LType(typeInt64), 13},
      // The object type without class, objects with a class to boolean.
      {LType(), LType(typeBoolean), 0},
      {LType(), LType(a), 1},
      {LType(a), LType(typeBoolean), 10},
      {LType(a), LType(), 0},
      // A data array into any classed object (rule 7).
      {LType(dataArray), LType(other), 4},
      {LType(dataArray), string, 4},
      // A structure into a pointer to it or its base (rule 8).
      {LType(sb), saPointer, 5},
      {LType(sb, k), saPointer, 14},
      // Up-casts (rule 9) and down-casts (rule 10).
      {LType(b), LType(a), 2},
      {LType(b, k), LType(a), 15},
      {LType(b), LType(object), 2},
      {stringBuf, string, 2},
      {string, LType(string.m_class, k), 2},
      {LType(a), LType(b), 17},
      {LType(a, k), LType(b), 15},
      {string, stringBuf, 17},
      // Pointers up the class tree (p = 1).
      {intPointer, LType(m_vm->GetPointerClass()), 3},
      {LType(intPointer.m_class, k), LType(m_vm->GetPointerClass()), 16},
      // Anything to String, then between references, then to void*.
      {LType(other), string, 12},
      {LType(a), LType(other), 19},
      {LType(sa), voidPointer, 6},
      {LType(a), voidPointer, 6},
      {LType(sa), LType(other), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.GetConversion(c.t), c.code) << Narrow(NameOf(c.s)) << " -> " << Narrow(NameOf(c.t));
  }
}

TEST_F(VantorTypeClass, ContainerKindsAndArithmeticPromotion) {
  auto* strings = m_vm.Keep(new LArrayClass(m_vm.Ptr(), m_vm.Global(), C(), u"String[]", m_vm->GetStringClass()));
  // This class is not made through NewClass, so its base has to be set here for it to stand under
  // Array in the class tree.
  strings->m_superClass = m_vm->GetArrayClass();
  LClass* derivedMap = NewClass(u"MyMap", m_vm->GetMapClass());
  const struct {
    LType type;
    bool array, map, function;
  } kinds[] = {
      {LType(typeArrayObj), true, false, false}, {LType(strings), true, false, false},
      {LType(typeMapObj), false, true, false},   {LType(derivedMap), false, true, false},
      {LType(typeFunctionObj), false, false, true}, {LType(m_vm->GetFunctionClass()), false, false, true},
      {LType(), false, false, false},            {LType(typeInt32), false, false, false},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(k.type.IsArrayObject(), k.array) << Narrow(NameOf(k.type));
    EXPECT_EQ(k.type.IsMapObject(), k.map) << Narrow(NameOf(k.type));
    EXPECT_EQ(k.type.IsFunctionObject(), k.function) << Narrow(NameOf(k.type));
  }

  // Equal types stay as they are. Otherwise the result is a type that holds both sides: uint8 with
  // int16 fits int16, while int32 with uint32 needs int64. Nothing wider exists for int64 with
  // uint64, so that pair becomes uint64. A float mixed with another type becomes double, and a
  // boolean gives way to the number.
  const struct {
    int32_t left, right, result;
  } promotions[] = {
      {typeInt32, typeInt32, typeInt32},   {typeInt8, typeInt32, typeInt32},     {typeInt32, typeUint32, typeInt64},
      {typeUint32, typeInt32, typeInt64},  {typeInt16, typeUint16, typeInt32},   {typeUint8, typeInt8, typeInt16},
      {typeUint8, typeInt16, typeInt16},   {typeInt64, typeUint64, typeUint64},  {typeFloat, typeFloat, typeFloat},
      {typeFloat, typeInt8, typeDouble},   {typeUint64, typeDouble, typeDouble}, {typeBoolean, typeInt32, typeInt32},
  };
  for (const auto& p : promotions) {
    EXPECT_EQ(LType::PromoteArithmetic(p.left, p.right), p.result) << p.left << " " << p.right;
  }
}

// A short code without class stands for the machine's built-in class of
// that code in every rule that compares classes.
TEST_F(VantorTypeClass, ShortCodesConvertAsTheirBuiltInClasses) {
  const LType string(m_vm->GetStringClass());
  const LType integer(m_vm->GetIntegerClass());
  const LType intPointer(Builtin(builtInPrimitivePointer + int32_t(typeInt32)));
  // Short codes appear here as source, as target and as both, and must give the codes their
  // classes give: String to StringBuf is 17, or 15 from a const source. Direction matters for
  // pointers too: the general pointer type to int* is 18, and int* to the general type is 3.
  const struct {
    LType s, t;
    int32_t code;
  } cases[] = {
      {LType(typeIntegerObj), integer, 2},
      {integer, LType(typeIntegerObj), 2},
      {LType(typeStringObj), string, 2},
      {LType(typeStringBufObj), LType(typeStringObj), 2},
      {LType(typeStringObj), LType(typeStringBufObj), 17},
      {LType(typeStringObj, modifierConst), LType(typeStringBufObj), 15},
      {LType(typeArrayObj), LType(m_vm->GetObjectClass()), 2},
      {LType(typeStringObj), LType(typeIntegerObj), 19},
      {LType(typeIntegerObj), LType(typeStringObj), 12},
      {LType(typeDataArray), string, 4},
      {LType(typePointer), intPointer, 18},
      {intPointer, LType(typePointer), 3},
      // The object type without class names no class: nothing converts to it.
      {LType(typeIntegerObj), LType(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.GetConversion(c.t), c.code) << Narrow(NameOf(c.s)) << " -> " << Narrow(NameOf(c.t));
  }
}

}  // namespace vantor_type_class_test
