// "Affine": identity default, mapping of vectors and arrays, inversion,
// three-point mapping, position and rotation, and its argument errors.
#include <gtest/gtest.h>

#include "kavren/natives/image/ks_affine_class.h"
#include "kavren/natives/natives_test_support.h"


namespace ks_affine_class_test {

// Each test runs small scripts through `Run` and compares the text they return, where a leading
// "!" in the expected text stands for a raised error and its message. The script helpers in
// `kText` go in front of each script, so cases can build a matrix from six numbers and print it
// back. Array cases need `KeepVectorArrays` first, since their scripts reach the arrays by machine
// member name, and `DropVectorArrays` last. One set of arrays serves all cases of a test, so a
// case relying on zeros must precede cases that write the same elements.
class AffineClass : public natives_test::NativesMachineTest {
 protected:
  // Machine members s2, s3, d3: Vector2D structure arrays of 2, 3, 3 zeros.
  void KeepVectorArrays() {
    const std::pair<const char16_t*, uint32_t> arrays[] = {{u"s2", 2}, {u"s3", 3}, {u"d3", 3}};
    for (const auto& a : arrays) {
      Kavren::KSObject* array = ctx->NewObjectByClassName(u"Vector2D", a.second);
      // A failure here returns from this helper only; the calling test still goes on to its
      // scripts.
      ASSERT_NE(array, nullptr);
      // The machine keeps its own reference to the array, so only the one handed back by
      // CreateMember is released.
      ctx->ReleaseObject(vm->CreateMember(ctx, a.first, array));
    }
  }
  void DropVectorArrays() {
    Run(u"return 0;");
    for (const char16_t* name : {u"s2", u"s3", u"d3"}) ctx->ReleaseObject(vm->DeleteMember(ctx, name));
  }
};

// `t` and `m` share one order, column by column with the translation last: `m([2, 0, 0, 3, 10,
// 20])` maps (x, y) to (2x + 10, 3y + 20).
constexpr const char16_t* kText =
    u"function t(a) { return \"\" + a.a11 + \",\" + a.a21 + \",\" + a.a12 + \",\" + a.a22 + \",\" + a.a13 + \",\" + "
    u"a.a23; } "
    u"function m(v) { var a = new Affine(); a.a11 = v[0]; a.a21 = v[1]; a.a12 = v[2]; a.a22 = v[3]; a.a13 = v[4]; "
    u"a.a23 = v[5]; return a; } "
    u"function abs(x) { return x < 0 ? -x : x; } ";

TEST_F(AffineClass, IdentityRotationAndPosition) {
  const std::u16string prelude = kText;
  // A quarter turn takes (1, 0) to (0, 1), and the position (5, 6) moves it to (5, 7); the
  // comparison has a tolerance because the sine and cosine are rounded. With one argument,
  // `setPosition(2)` sets y to 0 instead of keeping 6.
  const std::u16string cases[][2] = {
      {u"var a = new Affine(); var p = a.getPosition(); var v = a.transformVector(new Vector2D(3, -4)); "
       u"return t(a) + \";\" + a.isRotation() + \";\" + p.x + \",\" + p.y + \";\" + v.x + \",\" + v.y;",
       u"1.,0.,0.,1.,0.,0.;false;0.,0.;3.,-4."},
      {u"var a = new Affine(); a.setPosition(5, 6); a.setRotation(1.5707963267948966); var v = a.transformVector(new "
       u"Vector2D(1, 0)); return \"\" + a.isRotation() + \",\" + (abs(v.x - 5) < 1e-6) + \",\" + "
       u"(abs(v.y - 7) < 1e-6);",
       u"true,true,true"},
      {u"var a = new Affine(); a.setPosition(5, 6); a.setPosition(2); return t(a);", u"1.,0.,0.,1.,2.,0."},
      // A scale counts as a rotation.
      {u"var a = new Affine(); a.a11 = 2; return a.isRotation();", u"true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
}

// Member-path reads: a plain object lacking "a22" reads it as 0.
TEST_F(AffineClass, MissingMembersReadZero) {
  Kavren::KSObject* object = ctx->NewObject();
  ASSERT_NE(object, nullptr);
  ctx->CreateNumberMember(object, u"a11", 2.0, 0);
  ctx->CreateNumberMember(object, u"a13", 7.0, 0);
  MirelGL::MGLAffine m;
  Kavren::KSAffineClass::ReadAffine(ctx, m, object);
  EXPECT_EQ(m.a11, 2.0f);
  EXPECT_EQ(m.a22, 0.0f);
  EXPECT_EQ(m.a13, 7.0f);
  EXPECT_EQ(m.a21, 0.0f);
  // The values differ from the 2 and 7 stored before, so a write that did nothing would show.
  Kavren::KSAffineClass::WriteAffine(ctx, object, MirelGL::MGLAffine(1, 2, 3, 4, 5, 6));
  // Members are assigned, not made: the object has no "a23" after it.
  EXPECT_EQ(ctx->GetNumberMember(object, u"a13", 0.0, nullptr), 5.0);
  EXPECT_EQ(ctx->GetNumberMember(object, u"a11", 0.0, nullptr), 1.0);
  ctx->ReleaseObject(object);
}

TEST_F(AffineClass, InverseMappingAndArrays) {
  KeepVectorArrays();
  const std::u16string prelude = kText;
  // Inverting x' = 2x + 6, y' = 4y + 8 gives x = 0.5x' - 3, y = 0.25y' - 2. The second matrix has
  // determinant 1 * 4 - 2 * 2 = 0 and yields all zeros. For `mappingOf`, (0, 0) goes to (10, 20),
  // which is the translation, and the other two points differ from it by (2, 0) and (0, 3), the
  // columns.
  const std::u16string cases[][2] = {
      {u"var a = new Affine(); a.inverseOf(m([2, 0, 0, 4, 6, 8])); return t(a);", u"0.5,0.,0.,0.25,-3.,-2."},
      {u"var a = new Affine(); a.inverseOf(m([1, 2, 2, 4, 0, 0])); return t(a);", u"0.,0.,0.,0.,0.,0."},
      {u"var s = s3; s[1].x = 1; s[2].y = 1; var d = d3; d[0].x = 10; d[0].y = 20; d[1].x = 12; d[1].y = 20; "
       u"d[2].x = 10; d[2].y = 23; var a = new Affine(); a.mappingOf(d, s); return t(a);",
       u"2.,0.,0.,3.,10.,20."},
      {u"var s = s2; s[0].x = 1; s[1].y = 1; var a = m([2, 0, 0, 3, 10, 20]); a.transformVectors(s, s, 2); "
       u"return \"\" + s[0].x + \",\" + s[0].y + \",\" + s[1].x + \",\" + s[1].y;",
       u"12.,20.,10.,23."},
      {u"var s = s2; new Affine().transformVectors(s, s, 0); return 1;", u"1"},
      {u"var s = s2; new Affine().transformVectors(s, s, 3);", u"!Affine.transformVectors 引数が不正です"},
      {u"var s = s2; new Affine().transformVectors(s, s, -1);", u"!Affine.transformVectors 引数が不正です"},
      // 2^61 points: 2^64 bytes, 0 after a wrap in 64 bits.
      {u"var s = s2; new Affine().transformVectors(s, s, 2305843009213693952);",
       u"!Affine.transformVectors 引数が不正です"},
      {u"var s = s2; new Affine().transformVectors(s, null, 1);", u"!Affine.transformVectors 引数が不正です"},
      {u"var s = s2; var a = m([1, 2, 3, 4, 5, 6]); a.mappingOf(s, s); return t(a);",
       u"!Affine.mappingOf 引数が不正です"},
      {u"var a = m([1, 2, 3, 4, 5, 6]); try { a.inverseOf(null); } catch (e) { } return t(a);", u"1.,2.,3.,4.,5.,6."},
      {u"new Affine().inverseOf(null);", u"!Affine.inverseOf 引数が null です"},
      {u"new Affine().transformVector(null);", u"!Affine.transformVector 引数が null です"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run((prelude + c[0]).c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  // EXPECT_EQ does not leave the test on a mismatch, so this is reached even after failed cases.
  DropVectorArrays();
}

}  // namespace
