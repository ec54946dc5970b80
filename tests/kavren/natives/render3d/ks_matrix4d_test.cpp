// Matrix4D through scripts: its constructors (the linear-and-translation
// form keeps a zero fourth row), products with vectors and matrices,
// translate and scale, transposition and the engine inverse, and the
// 3 x 3 and translation views.
#include <gtest/gtest.h>

#include <cstring>

#include "kavren/natives/natives_test_support.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"


namespace ks_matrix4d_test {
using namespace Kavren;
using kavren_test::ScriptCase;

// Each case is a script and the text it should return. Whole floats print with a bare point
// ("1."), and an expected text starting with "!" is the message of a raised exception.
class Matrices4D : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x30; }
};

// Builds a script expression that joins m[0] to m[15], with commas inside a row and "|" between
// rows. The argument must be a u"" literal, since it is pasted by literal concatenation, and it
// should name a variable because the script evaluates it sixteen times. The leading empty string
// makes every + a text join.
#define M16(m)                                                                                                       \
  u"\"\" + " m u".m[0] + \",\" + " m u".m[1] + \",\" + " m u".m[2] + \",\" + " m u".m[3] + \"|\" + " m u".m[4] + \",\" + " m \
  u".m[5] + \",\" + " m u".m[6] + \",\" + " m u".m[7] + \"|\" + " m u".m[8] + \",\" + " m u".m[9] + \",\" + " m          \
  u".m[10] + \",\" + " m u".m[11] + \"|\" + " m u".m[12] + \",\" + " m u".m[13] + \",\" + " m u".m[14] + \",\" + " m     \
  u".m[15]"
// The one-vector constructor fills the diagonal, so four ones give the identity. Every use
// constructs a new matrix, so chained calls on one never touch another.
#define ID4 u"new Matrix4D(new Vector3D4(1, 1, 1, 1))"

// Vectors are columns: translation sits in elements 3, 7 and 11, and w comes from the fourth row,
// so a zero fourth row turns (0, 0, 0, 1) into (1, 2, 3, 0). Chained calls multiply on the right:
// scale(2, 4, 8).translate(1, 1, 1) takes (1, 1, 1) to (2, 2, 2), then to (4, 8, 16), which the
// inverse case undoes.
TEST_F(Matrices4D, ConstructorsAndProducts) {
  // A matrix with no inverse gives all zeros instead of raising. mul with a number scales all
  // sixteen elements, so m[15] becomes 2, while scale leaves it at 1; that alone makes the equals
  // case false.
  const ScriptCase cases[] = {
      {u"return Structure.sizeof(Matrix4D);", u"64"},
      {u"var m = " ID4 u"; return " M16(u"m") u";", u"1.,0.,0.,0.|0.,1.,0.,0.|0.,0.,1.,0.|0.,0.,0.,1."},
      {u"var m = new Matrix4D(new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1), new Vector3D(1, 2, 3)); "
       u"var v = m.mul(new Vector3D4(0, 0, 0, 1)); return " M16(u"m") u" + \"/\" + v.x + \",\" + v.y + \",\" + v.z + \",\" + v.w;",
       u"1.,0.,0.,1.|0.,1.,0.,2.|0.,0.,1.,3.|0.,0.,0.,0./1.,2.,3.,0."},
      {u"var m = new Matrix4D(new Vector3D4(1, 2, 3, 4), new Vector3D4(5, 6, 7, 8), new Vector3D4(9, 10, 11, 12), "
       u"new Vector3D4(13, 14, 15, 16)); return " M16(u"m") u";",
       u"1.,2.,3.,4.|5.,6.,7.,8.|9.,10.,11.,12.|13.,14.,15.,16."},
      {u"var m = " ID4 u".translate(1, 2, 3); return " M16(u"m") u";", u"1.,0.,0.,1.|0.,1.,0.,2.|0.,0.,1.,3.|0.,0.,0.,1."},
      {u"var m = " ID4 u".scale(2, 3, 4); return " M16(u"m") u";", u"2.,0.,0.,0.|0.,3.,0.,0.|0.,0.,4.,0.|0.,0.,0.,1."},
      {u"var m = " ID4 u".translate(1, 2, 3).transpose(); return " M16(u"m") u";",
       u"1.,0.,0.,0.|0.,1.,0.,0.|0.,0.,1.,0.|1.,2.,3.,1."},
      // this m: m applies first.
      {u"var m = " ID4 u".translate(1, 0, 0).mul(" ID4 u".scale(2, 2, 2)); var v = m.mul(new Vector3D4(1, 0, 0, 1)); "
       u"return \"\" + v.x + \",\" + v.w;",
       u"3.,1."},
      {u"var m = " ID4 u".scale(2, 4, 8).translate(1, 1, 1).inverse(); var v = m.mul(new Vector3D4(4, 8, 16, 1)); "
       u"return \"\" + v.x + \",\" + v.y + \",\" + v.z + \",\" + v.w;",
       u"1.,1.,1.,1."},
      {u"var m = new Matrix4D(new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1), new Vector3D(1, 2, 3)).inverse(); return " M16(u"m") u";",
       u"0.,0.,0.,0.|0.,0.,0.,0.|0.,0.,0.,0.|0.,0.,0.,0."},
      {u"return " ID4 u".determinant() + \",\" + " ID4 u".scale(2, 3, 4).determinant();", u"1.,24."},
      {u"var m = " ID4 u".mul(2).add(" ID4 u").sub(" ID4 u"); return m.equals(" ID4 u".scale(2, 2, 2).mul(" ID4
       u".translate(0, 0, 0))) + \",\" + m.m[15];",
       u"false,2."},
      {u"" ID4 u".mul(null); return 0;", u"!Matrix4D.mul 関数の引数が不正です"},
      {u"new Matrix4D(new Vector3D4(1, 1, 1, 1), null, new Vector3D4(1, 1, 1, 1), new Vector3D4(1, 1, 1, 1)); return 0;",
       u"!Matrix4D 構造体情報の引数が不正です"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The 3 x 3 view skips every fourth element: a.m[4] is element 5 (6) and a.m[8] is element 10
// (11). A getter given a target fills it and returns that same object, hence the === checks.
TEST_F(Matrices4D, LinearPartAndTranslationViews) {
  // The targets start at zero, so 1 and 8 can only come from the getter's write. The setters chain
  // and leave the fourth row as it was.
  const ScriptCase cases[] = {
      {u"var m = new Matrix4D(new Vector3D4(1, 2, 3, 4), new Vector3D4(5, 6, 7, 8), new Vector3D4(9, 10, 11, 12), "
       u"new Vector3D4(13, 14, 15, 16)); var a = m.getMatrix3D(); var t = m.getTranslation(); "
       u"return \"\" + a.m[0] + \",\" + a.m[4] + \",\" + a.m[8] + \"/\" + t.x + \",\" + t.y + \",\" + t.z;",
       u"1.,6.,11./4.,8.,12."},
      {u"var a = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var r = " ID4 u".getMatrix3D(a); return (r === a) + \",\" + a.m[4];",
       u"true,1."},
      {u"var v = new Vector3D(0, 0, 0); var r = " ID4 u".translate(7, 8, 9).getTranslation(v); return (r === v) + \",\" + v.y;",
       u"true,8."},
      {u"var m = " ID4 u".setMatrix3D(new Matrix3D(2, 0, 0, 0, 2, 0, 0, 0, 2)).setTranslation(new Vector3D(1, 2, 3)); "
       u"return " M16(u"m") u";",
       u"2.,0.,0.,1.|0.,2.,0.,2.|0.,0.,2.,3.|0.,0.,0.,1."},
  };
  ExpectResults(cases, RowCount(cases));
  // A record made without a constructor is the zero matrix.
  KSObject* fresh = ctx->NewObjectByClassName(u"Matrix4D", 1);
  const uint8_t* bytes = StructureRecord(fresh, 64);
  ASSERT_NE(bytes, nullptr);
  float m[16];
  // Copied out as floats while the object is still held; the record is not read after the release.
  std::memcpy(m, bytes, sizeof m);
  for (float e : m) EXPECT_EQ(e, 0.0f);
  ctx->ReleaseObject(fresh);
}

// The sixteen-double text ends with a comma after its last parameter; the
// prototype parser accepts it, so that constructor exists, rows first.
TEST_F(Matrices4D, SixteenDoubleConstructorExists) {
  // Sixteen distinct values make any swapped or transposed element show: m[k] must be k + 1.
  const ScriptCase cases[] = {
      {u"var m = new Matrix4D(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); return " M16(u"m") u";",
       u"1.,2.,3.,4.|5.,6.,7.,8.|9.,10.,11.,12.|13.,14.,15.,16."},
      // The texts declare no defaults: the call matching wants all sixteen.
      {u"var m = new Matrix4D(1, 2); return 0;", u"!構築関数の呼び出しで引数がプロトタイプに一致しません"},
  };
  ExpectResults(cases, RowCount(cases));
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef M16
#undef ID4
