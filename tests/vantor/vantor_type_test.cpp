// Script types: type words, printed forms and the conversion codes between
// types reached by their codes.
#include <gtest/gtest.h>

#include "vantor/vantor_type.h"


namespace vantor_type_test {
using Vantor::LString;
using Vantor::LType;

std::u16string NameOf(const LType& type) {
  LString name;
  type.GetTypeName(name);
  return name;
}


TEST(VantorType, ConversionsBetweenPrimitives) {
  // Rows: source code 0-10; columns: target code 0-10.
  const int expected[11][11] = {
      /* boolean */ {1, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0},
      /* byte    */ {0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9},
      /* uint8   */ {0, 9, 1, 9, 9, 9, 9, 9, 9, 9, 9},
      /* short   */ {0, 10, 10, 1, 9, 9, 9, 9, 9, 9, 9},
      /* uint16  */ {0, 10, 10, 9, 1, 9, 9, 9, 9, 9, 9},
      /* int     */ {0, 10, 10, 10, 10, 1, 9, 9, 9, 10, 9},
      /* uint    */ {0, 10, 10, 10, 10, 9, 1, 9, 9, 10, 9},
      /* long    */ {0, 10, 10, 10, 10, 10, 10, 1, 9, 10, 10},
      /* ulong   */ {0, 10, 10, 10, 10, 10, 10, 9, 1, 10, 10},
      /* float   */ {0, 10, 10, 10, 10, 10, 10, 10, 10, 1, 9},
      /* double  */ {0, 10, 10, 10, 10, 10, 10, 10, 10, 10, 1},
  };
  for (int s = 0; s <= 10; ++s) {
    for (int t = 0; t <= 10; ++t) {
      EXPECT_EQ(LType(s).GetConversion(LType(t)), expected[s][t]) << s << " -> " << t;
      EXPECT_EQ(LType(s).GetImplicitConversion(LType(t)), expected[s][t] < 10 ? expected[s][t] : 0);
      EXPECT_EQ(LType(s).GetExplicitConversion(LType(t)), expected[s][t]);
    }
  }
}

TEST(VantorType, ConversionsWithModifiersAndObjects) {
  using namespace Vantor;
  const LType constInt(typeInt32, modifierConst);
  const struct {
    LType s, t;
    int32_t code;
  } cases[] = {
      {LType(typeInt32), constInt, 9},
      {constInt, LType(typeInt32), 9},
      {LType(typeInt32), LType(typeIntegerObj), 7},
      {LType(typeBoolean), LType(typeIntegerObj), 7},
      {LType(typeInt32), LType(typeStringObj), 11},
      {LType(typeInt32), LType(typeDoubleObj), 0},
      {LType(typeDouble), LType(typeDoubleObj), 7},
      {LType(typeDouble), LType(typeStringObj), 11},
      {LType(typeDouble), LType(typeIntegerObj), 0},
      {LType(typeInt32), LType(typePointer), 0},
      {LType(typeIntegerObj), LType(typeInt32), 8},
      {LType(typeIntegerObj), LType(typeDouble), 0},
      {LType(typeDoubleObj), LType(typeDouble), 8},
      {LType(typeStringObj), LType(typeDouble), 13},
      {LType(typeStringBufObj), LType(typeInt64), 13},
      {LType(typeStringObj), LType(typeBoolean), 10},
      {LType(typeArrayObj), LType(typeInt32), 0},
      {LType(), LType(typeBoolean), 0},
      {LType(), LType(typeInt32), 0},
      {LType(), LType(typeStringObj), 1},
      {LType(), LType(typeObject, modifierConst), 1},
      {LType(typeObject, modifierFetchAddr), LType(typeObject, modifierFetchAddr), 1},
      {LType(typeStringObj), LType(typeIntegerObj), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.GetConversion(c.t), c.code) << NameOf(c.s).size() << " " << c.s.m_code << " -> " << c.t.m_code;
  }
}

TEST(VantorType, PrintedForms) {
  using namespace Vantor;
  auto alias = std::make_shared<LType::Alias>(u"Shapes.Id");
  auto constAlias = std::make_shared<LType::Alias>(u"Fixed");
  constAlias->m_modifiers = modifierConst;
  auto pointerAlias = std::make_shared<LType::Alias>(u"int*");
  const struct {
    LType type;
    std::u16string name;
  } cases[] = {
      {LType(typeInt32, modifierConst), u"const int"},
      {LType(typeUint8), u"uint8"},
      {LType(typeUint16), u"uint16"},
      {LType(typeInt32, modifierConst | modifierFetchAddr), u"const int"},
      {LType(typeInt32, 0, alias), u"Shapes.Id"},
      {LType(typeInt32, modifierConst, constAlias), u"Fixed"},
      {LType(typeInt32, modifierConst, alias), u"const Shapes.Id"},
      {LType(typePointer, modifierConst | modifierFetchAddr, pointerAlias), u"fetch_addr int*const"},
      {LType(typePointer, 0, pointerAlias), u"int*"},
      {LType(typeObject, modifierFetchAddr, alias), u"fetch_addr Shapes.Id"},
      {LType(typeInt32, 0, std::make_shared<LType::Alias>()), u"int"},
      {LType(), u"void"},
      {LType(typeObject, modifierConst), u"const void"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.type), c.name);
}

TEST(VantorType, WordsAndPredicates) {
  using namespace Vantor;
  const struct {
    const char16_t* word;
    int32_t code;
  } words[] = {{u"boolean", 0}, {u"ubyte", 2}, {u"uint8", 2}, {u"int8", 1},   {u"ushort", 4}, {u"int16", 3},
               {u"uint32", 6},  {u"int64", 7}, {u"uint64", 8}, {u"double", 10}, {u"Int", 11},   {u"", 11},
               {u"String", 11}, {u"int ", 11}};
  for (const auto& w : words) EXPECT_EQ(LType::TypeCodeOfWord(w.word), w.code) << w.code;

  EXPECT_TRUE(LType(typeStructure).IsPrimitiveOrStructure());
  EXPECT_TRUE(LType(typeDataArray).IsPrimitiveOrStructure());
  EXPECT_FALSE(LType(typeDataArray).IsObjectReference());
  EXPECT_TRUE(LType(typeStringObj).IsObjectReference());
  EXPECT_FALSE(LType(typeStringObj, modifierFetchAddr).IsObjectReference());
  EXPECT_TRUE(LType(typeStringObj, modifierFetchAddr).IsFetchAddr());
  EXPECT_FALSE(LType(typeInt32, modifierFetchAddr).IsFetchAddr());
  EXPECT_FALSE(LType(typeInt32).IsObjectWithoutFetchAddr());
  EXPECT_TRUE(LType().IsObjectWithoutFetchAddr());
}

}  // namespace vantor_type_test
