/*
 * Runs scripts and direct C++ calls against the RGBColor and Vector2D value classes and compares
 * the results as text or numbers. The script tables cover the arithmetic: packing, scaling and
 * blending of colours, and vector maths in single precision. The direct calls go through
 * CallMethodOfClass, which lets a test pass a receiver of another type, a null one or one without
 * memory. The two classes differ there: a colour method raises an exception, while a vector method
 * goes on with zeros.
 */
#include <gtest/gtest.h>

#include "kavren/natives/ks_2d_value_classes.h"
#include "natives_test_support.h"


namespace ks_rgb_color_vector2d_test {
using namespace Kavren;
using kavren_test::ScriptCase;
using natives_test::NativesMachineTest;

using ColorAndVector = NativesMachineTest;

// The packed value is alpha, red, green, blue from the high byte down, so (255, 128, 0, 255) is
// 0xFFFF8000 = 4294934528. mul scales by factor / 256 and limits the factor to 0 to 256: 1000 acts
// like 256, -1 like 0, and 255 * 128 / 256 is cut to 127. blendTo weights each channel of its
// argument by the receiver's channel, where 255 keeps it whole.
TEST_F(ColorAndVector, ColorChannelsPackAndScale) {
  const ScriptCase cases[] = {
      {u"return new RGBColor(255, 128, 0, 255).getInt();", u"4294934528"},
      {u"var c = new RGBColor(1, 2, 3, 4); return \"\"+c.getRed()+\",\"+c.getGreen()+\",\"+c.getBlue()+\",\"+c.getAlpha();",
       u"1,2,3,4"},
      {u"var c = new RGBColor(1, 2, 3, 4); return \"\"+c.red+\",\"+c.green+\",\"+c.blue+\",\"+c.alpha;", u"1,2,3,4"},
      // Low 8 bits of each argument.
      {u"return new RGBColor(0x1ff, -1, 0, 0).getInt();", u"16776960"},
      {u"return Structure.sizeof(RGBColor);", u"4"},
      {u"return new RGBColor().setInt(0x80402010).getInt();", u"2151686160"},
      {u"return new RGBColor().setInt(-1).getAlpha();", u"255"},
      {u"return new RGBColor(10, 20, 30, 40).mul(256).getInt();", u"671749150"},
      {u"return new RGBColor(10, 20, 30, 40).mul(1000).getInt();", u"671749150"},
      {u"return new RGBColor(10, 20, 30, 40).mul(-1).getInt();", u"0"},
      {u"return new RGBColor(255, 255, 255, 255).mul(128).getInt();", u"2139062143"},
      {u"return new RGBColor(255, 255, 255, 255).blendTo(0x12345678);", u"305419896"},
      {u"return new RGBColor(0, 0, 0, 0).blendTo(0x12345678);", u"0"},
      {u"return new RGBColor(128, 0, 0, 255).blendTo(0xffffffff);", u"4286578688"},
      {u"var a = new RGBColor(1, 2, 3, 4); var b = new RGBColor(); var c = b.copy(a); "
       u"return \"\" + (c === b) + \",\" + b.getInt();",
       u"true,67174915"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(ColorAndVector, ColorReceiverAndArgumentTexts) {
  const ScriptCase cases[] = {
      {u"var b = new RGBColor(1, 1, 1, 1); b.copy(null); return b.getInt();", u"!RGBColor.copy 関数の引数が不正です"},
  };
  ExpectResults(cases, RowCount(cases));
  KSClass* color = vm->FindClass(u"RGBColor");
  ASSERT_NE(color, nullptr);
  KSObject* plain = ctx->NewObject();
  // Point is another structure type. Its x fills the first four bytes, so getInt returns
  // 0x11223344 = 287454020.
  KSObject* point = ctx->NewObjectByClassName(u"Point", 1);
  ctx->SetIntegerMember(point, u"x", 0x11223344);
  // A bare Structure has no four bytes to read. It passes as a structure but gets the text about
  // the invalid this pointer, not the one about the wrong type.
  KSObject* empty = ctx->NewObjectByClassName(u"Structure", 0);
  struct Row {
    KSObject* self;
    const char16_t* result;
  } rows[] = {
      {point, u"287454020"},  // any structure with four bytes reads as a colour
      {plain, u"!this が RGBColor ではありません"},
      {nullptr, u"!this が RGBColor ではありません"},
      {empty, u"!RGBColor の this ポインタが有効ではありません"},
  };
  for (const Row& row : rows) {
    KSObject* result = ctx->CallMethodOfClass(row.self, color, u"getInt", nullptr, 0, 0, nullptr);
    std::u16string text = ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
    // Cleared in each round, since a pending exception would otherwise be taken for the outcome of
    // the next row.
    ctx->ClearException();
    EXPECT_EQ(text, row.result);
    ctx->ReleaseObject(result);
  }
  for (KSObject* object : {plain, point, empty}) ctx->ReleaseObject(object);
}

// The texts "5." and "0." show that results are floating-point numbers. Normalizing (0, 0) gives
// (0, 0) and not a division by zero, whereas div(0) does divide and yields infinities with the
// signs of x and y. A null operand gives false for equals and null for add and innerProduct.
TEST_F(ColorAndVector, VectorArithmeticInFloats) {
  const ScriptCase cases[] = {
      {u"return new Vector2D(3, 4).absolute();", u"5."},
      {u"var v = new Vector2D(0, 0).normalize(); return \"\" + v.x + \",\" + v.y;", u"0.,0."},
      {u"var v = new Vector2D(3, 4).normalize(); return v.absolute();", u"1."},
      {u"return new Vector2D(1, 1).equals(new Vector2D(1, 1));", u"true"},
      {u"return new Vector2D(1, 1).equals(new Vector2D(1.001, 1));", u"false"},
      {u"return new Vector2D(1, 1).equals(null);", u"false"},
      {u"var v = new Vector2D(1, 2); var w = v.add(new Vector2D(3, 4)); return \"\" + (w === v) + \",\" + v.x + \",\" + v.y;",
       u"true,4.,6."},
      {u"var v = new Vector2D(1, 2).sub(new Vector2D(3, 5)); return \"\" + v.x + \",\" + v.y;", u"-2.,-3."},
      {u"var v = new Vector2D(1, 2).mul(2.5); return \"\" + v.x + \",\" + v.y;", u"2.5,5."},
      {u"var v = new Vector2D(1, -2).div(0); return \"\" + v.x + \",\" + v.y;", u"INF,-INF"},
      {u"return new Vector2D(1, 2).innerProduct(new Vector2D(3, 4));", u"11."},
      {u"return new Vector2D(1, 2).innerProduct(null) == null;", u"true"},
      {u"return new Vector2D(1, 2).add(null) == null;", u"true"},
      {u"var v = new Vector2D(1, 2); var c = v.clone(); c.x = 9; return \"\" + v.x + \",\" + c.x + \",\" + c.y;", u"1.,9.,2."},
      {u"var v = new Vector2D(); v.copy(new Vector2D(0.5, 0.25)); return \"\" + v.x + \",\" + v.y;", u"0.5,0.25"},
      // Floats, not doubles: 0.1 is stored as the nearest float.
      {u"return new Vector2D(0.1, 0).x == 0.1;", u"false"},
      {u"return Structure.sizeof(Vector2D);", u"8"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(ColorAndVector, PlainAndNullReceiversOfVectorMethods) {
  KSClass* vector = vm->FindClass(u"Vector2D");
  ASSERT_NE(vector, nullptr);
  // An ordinary object with members x and y, without the memory of a structure. The vector methods
  // reach it through its members.
  KSObject* plain = ctx->NewObject();
  ctx->CreateIntegerMember(plain, u"x", 1, 0);
  ctx->CreateIntegerMember(plain, u"y", 2, 0);
  KSObject* operand = ctx->NewObjectByClassName(u"Vector2D", 1);
  ctx->SetNumberMember(operand, u"x", 3);
  ctx->SetNumberMember(operand, u"y", 4);
  // A Vector2D value with no memory behind it, the counterpart of a null pointer in the script.
  KSObject* bufferless = vector->NewNullValue(ctx);
  KSObject* arguments[] = {operand};

  KSObject* result = ctx->CallMethodOfClass(plain, vector, u"add", arguments, 1, 0, nullptr);
  // add works in place and returns its receiver: (1, 2) + (3, 4) leaves (4, 6) in plain. The
  // returned reference is an extra one and is released separately.
  EXPECT_EQ(result, plain);
  EXPECT_EQ(ctx->GetNumberMember(plain, u"x", 0, nullptr), 4.0);
  EXPECT_EQ(ctx->GetNumberMember(plain, u"y", 0, nullptr), 6.0);
  ctx->ReleaseObject(result);
  // Null and bufferless receivers read (0, 0), take no writes, raise nothing.
  KSObject* two = ctx->NewNumber(2.0);
  KSObject* scale[] = {two};
  struct Call {
    const char16_t* method;
    KSObject** arguments;
    int32_t count;
  } calls[] = {{u"add", arguments, 1},   {u"equals", arguments, 1}, {u"mul", scale, 1},
               {u"normalize", nullptr, 0}, {u"absolute", nullptr, 0}, {u"clone", nullptr, 0}};
  for (KSObject* self : {static_cast<KSObject*>(nullptr), bufferless}) {
    for (const Call& call : calls) {
      bool matched = false;
      KSObject* value = ctx->CallMethodOfClass(self, vector, call.method, call.arguments, call.count, 0, &matched);
      // The method must be found even for a null receiver. Without this check, a lookup that
      // failed quietly would pass as "raises nothing".
      EXPECT_TRUE(matched);
      EXPECT_FALSE(ctx->HasException());
      ctx->ClearException();
      ctx->ReleaseObject(value);
    }
  }
  ctx->ReleaseObject(two);
  KSObject* copy = ctx->CallMethodOfClass(bufferless, vector, u"clone", nullptr, 0, 0, nullptr);
  // The fallback is -1, so 0.0 proves that clone made a real vector with an x member.
  EXPECT_EQ(ctx->GetNumberMember(copy, u"x", -1, nullptr), 0.0);
  ctx->ReleaseObject(copy);
  // A bufferless argument is no operand.
  KSObject* none[] = {bufferless};
  // The call returns null and leaves the receiver alone: x keeps its 3.
  EXPECT_EQ(ctx->CallMethodOfClass(operand, vector, u"add", none, 1, 0, nullptr), nullptr);
  EXPECT_EQ(ctx->GetNumberMember(operand, u"x", 0, nullptr), 3.0);
  for (KSObject* object : {plain, operand, bufferless}) ctx->ReleaseObject(object);
}

}  // namespace
