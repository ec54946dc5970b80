// Vector3D, Vector3D4 and Color3D through scripts: float arithmetic on the
// records, the byte rules of operands and receivers, and the colour
// transform's identity, saturation and composition.
#include <gtest/gtest.h>

#include <cstring>

#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "kavren/natives/natives_test_support.h"


namespace ks_3d_value_classes_test {
using namespace Kavren;
using kavren_test::ScriptCase;

class Values3D : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x30; }
};

TEST_F(Values3D, VectorArithmeticInFloats) {
  const ScriptCase cases[] = {
      // The double root of the float sum, not rounded back to float.
      {u"return new Vector3D(1, 2, 3).absolute() == 3.7416573867739413;", u"true"},
      {u"return Structure.sizeof(Vector3D) + \",\" + Structure.sizeof(Vector3D4) + \",\" + Structure.sizeof(Color3D);",
       u"12,16,8"},
      {u"var v = new Vector3D(0, 0, 0).normalize(); return \"\" + v.x + \",\" + v.y + \",\" + v.z;", u"0.,0.,0."},
      {u"var v = new Vector3D(3, 4, 0).normalize(); return \"\" + (v.x == 0.6000000238418579) + \",\" + (v.y == 0.800000011920929);",
       u"true,true"},
      {u"var a = new Vector3D(1, 2, 3); var r = a.clone().add(new Vector3D(1, 1, 1)).sub(new Vector3D(0, 0, 5)); "
       u"return \"\" + a.x + \",\" + a.y + \",\" + a.z + \"/\" + r.x + \",\" + r.y + \",\" + r.z;",
       u"1.,2.,3./2.,3.,-1."},
      {u"var a = new Vector3D(1, 2, 3); var b = a.add(new Vector3D(1, 1, 1)); return \"\" + (a === b) + \",\" + a.z;",
       u"true,4."},
      {u"var c = new Vector3D(1, 0, 0).exteriorProduct(new Vector3D(0, 1, 0)); return \"\" + c.x + \",\" + c.y + \",\" + c.z;",
       u"0.,0.,1."},
      {u"return new Vector3D(1, 2, 3).innerProduct(new Vector3D(4, 5, 6));", u"32."},
      {u"var v = new Vector3D(1, 2, 3).mul(2).div(4); return \"\" + v.x + \",\" + v.y + \",\" + v.z;", u"0.5,1.,1.5"},
      {u"return new Vector3D(1, 2, 3).equals(new Vector3D(1, 2, 3));", u"true"},
      {u"return new Vector3D(0, 0, 0).equals(new Vector3D(-0.0, 0, 0));", u"true"},
      {u"var n = new Vector3D(0, 0, 0); n.x = 0.0 / 0.0; return n.equals(n);", u"false"},
      {u"return new Vector3D(1, 2, 3).equals(null);", u"false"},
      {u"var v = new Vector3D(1, 2, 3); v.add(null); return 0;", u"!Vector3D.add 関数の引数が不正です"},
      {u"var v = new Vector3D(1, 1, 1).div(0); return v.x;", u"INF"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(Values3D, FourFloatVectorInheritsAndKeepsW) {
  const ScriptCase cases[] = {
      {u"return new Vector3D4(1, 2, 3).w;", u"0."},
      // The inherited form, whose result is typed Vector3D, leaves w alone.
      {u"var v = new Vector3D4(3, 4, 0, 7); v.normalize(); return \"\" + v.w + \",\" + (v.x == 0.6000000238418579);",
       u"7.,true"},
      {u"var v = new Vector3D4(1, 2, 3, 4).div(4); return \"\" + v.x + \",\" + v.y + \",\" + v.z + \",\" + v.w;",
       u"0.25,0.5,0.75,1."},
      {u"var v = new Vector3D4(1, 2, 3, 4).add(new Vector3D4(1, 1, 1, 1)).sub(new Vector3D4(0, 0, 0, 3)); "
       u"return \"\" + v.x + \",\" + v.w;",
       u"2.,2."},
      {u"var c = new Vector3D4(1, 2, 3, 4).clone(); return \"\" + (c instanceof Vector3D4) + \",\" + c.w;", u"true,4."},
      // A plain Vector3D is refused by the machine's prototype match before
      // the native's byte rule (tested below) is reached.
      {u"var v = new Vector3D4(1, 2, 3, 4); v.add(new Vector3D(1, 1, 1)); return 0;",
       u"!関数の呼び出しで引数がプロトタイプに一致しません"},
      // A Vector3D4 serves as a Vector3D: its first 12 bytes.
      {u"var v = new Vector3D(1, 2, 3).add(new Vector3D4(1, 1, 1, 9)); return \"\" + v.x + \",\" + v.z;", u"2.,4."},
      {u"return new Vector3D4(1, 2, 3, 4).innerProduct(new Vector3D(1, 1, 1));", u"6."},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(Values3D, ReceiverTexts) {
  struct Row {
    const char16_t* cls;
    const char16_t* method;
    const char16_t* record;  // a class whose one-element value is too short, or null
    const char16_t* shortText;
  } rows[] = {
      {u"Vector3D", u"absolute", u"Color3D", u"!Vector3D の this ポインタが有効ではありません"},
      {u"Vector3D4", u"clone", u"Vector3D", u"!Vector3D4 の this ポインタが有効ではありません"},
      {u"Color3D", u"set", u"Structure", u"!Color3D の this ポインタが有効ではありません"},
  };
  for (const Row& row : rows) {
    KSClass* cls = vm->FindClass(row.cls);
    ASSERT_NE(cls, nullptr) << std::u16string(row.cls).size();
    KSObject* plain = ctx->NewObject();
    KSObject* tooShort = ctx->NewObjectByClassName(row.record, std::u16string(row.record) == u"Structure" ? 0 : 1);
    const std::u16string notThis = u"!this が " + std::u16string(row.cls) + u" ではありません";
    const std::pair<KSObject*, std::u16string> cases[] = {{plain, notThis}, {nullptr, notThis}, {tooShort, row.shortText}};
    for (const auto& [self, expected] : cases) {
      KSObject* ints[] = {ctx->NewInteger(1, 7), ctx->NewInteger(2, 7)};
      const int32_t count = std::u16string(row.method) == u"set" ? 2 : 0;
      KSObject* result = ctx->CallMethodOfClass(self, cls, row.method, ints, count, 0, nullptr);
      for (KSObject* i : ints) ctx->ReleaseObject(i);
      const std::u16string text =
          ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
      ctx->ClearException();
      EXPECT_EQ(text, expected);
      ctx->ReleaseObject(result);
    }
    ctx->ReleaseObject(plain);
    ctx->ReleaseObject(tooShort);
  }
}

TEST_F(Values3D, ColourTransforms) {
  const ScriptCase cases[] = {
      // The constructor writes both fields, each without its top byte.
      {u"var c = new Color3D(0x12345678, 0xFF000001); return \"\" + c.rgbMul + \",\" + c.rgbAdd;", u"3430008,1"},
      {u"return new Color3D(0xFFFFFF, 0).blend(0x00123456);", u"1193046"},
      // 128 + (256 * 128 >> 8) saturates at 255 in blue.
      {u"return new Color3D(0xFFFFFF, 0x80).blend(0x80);", u"255"},
      {u"return new Color3D(0, 0x102030).blend(0xFFFFFFFF);", u"1056816"},
      // Alpha takes the multiplier's alpha byte: written directly, it keeps alpha.
      {u"var c = new Color3D(0xFFFFFF, 0); c.rgbMul = -1; return c.blend(0x80000000);", u"2147483648"},
      {u"var t = new Color3D(0x808080, 0x10); var r = new Color3D(0xFFFFFF, 0).blend(t); "
       u"return \"\" + r.rgbMul + \",\" + r.rgbAdd;",
       u"8421504,16"},
      {u"var t = new Color3D(0x808080, 0x10); var r = t.blend(new Color3D(0xFFFFFF, 0)); "
       u"return \"\" + r.rgbMul + \",\" + r.rgbAdd;",
       u"8421504,16"},
      {u"var c = new Color3D(1, 2); var d = new Color3D(5, 5).copy(c).set(3, 0); return \"\" + d.rgbMul + \",\" + d.rgbAdd;",
       u"3,0"},
      {u"new Color3D(0, 0).blend(null); return 0;", u"!Color3D.blend 関数の引数が不正です"},
  };
  ExpectResults(cases, RowCount(cases));
  // Records made without the constructor are the identity transform.
  KSObject* array = ctx->NewObjectByClassName(u"Color3D", 2);
  const uint8_t* bytes = StructureRecord(array, 16);
  ASSERT_NE(bytes, nullptr);
  uint32_t words[4];
  std::memcpy(words, bytes, sizeof words);
  EXPECT_EQ(words[0], 0xFFFFFFu);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 0xFFFFFFu);
  EXPECT_EQ(words[3], 0u);
  ctx->ReleaseObject(array);
}

// Operands read by bytes: an argument that gives too few bytes (here null:
// a plain Vector3D is already refused by the prototype match) is refused
// with the method's text, nothing written.
TEST_F(Values3D, ShortArgumentsAreRefused) {
  KSClass* four = vm->FindClass(u"Vector3D4");
  ASSERT_NE(four, nullptr);
  KSObject* self = ctx->NewObjectByClassName(u"Vector3D4", 1);
  KSObject* args[] = {nullptr};
  for (const char16_t* method : {u"add", u"copy", u"sub"}) {
    KSObject* result = ctx->CallMethodOfClass(self, four, method, args, 1, 0, nullptr);
    ASSERT_TRUE(ctx->HasException());
    EXPECT_EQ(kavren_test::PendingMessage(ctx), u"Vector3D4." + std::u16string(method) + u" 関数の引数が不正です");
    ctx->ClearException();
    ctx->ReleaseObject(result);
  }
  float w[4];
  std::memcpy(w, StructureRecord(self, 16), sizeof w);
  for (float e : w) EXPECT_EQ(e, 0.0f);
  ctx->ReleaseObject(self);
}

}  // namespace
