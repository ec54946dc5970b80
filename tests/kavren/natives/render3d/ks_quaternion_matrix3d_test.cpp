// Quaternion and Matrix3D through scripts: products, the matrix
// conversions and their sign cases, axis and angle, interpolation, and
// the matrix operations over the engine's packed 3 x 3 matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kavren/natives/natives_test_support.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"


namespace ks_quaternion_matrix3d_test {
using namespace Kavren;
using kavren_test::ScriptCase;

// Runs small scripts that build quaternions and matrices, and compares the text they return with
// the expected text. The scripts sit in tables passed to ExpectResults, where an expected text
// starting with "!" stands for a raised exception with that message. A row creates the objects it
// needs in its own script, so it does not lean on the rows before it. Where raw storage or exact
// counts matter, the tests work from C++: they create objects through ctx, reach their floats with
// StructureRecord and release them at the end.
class Rotations3D : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x30; }
};

// q as "q0,q1,q2,q3" and m as its nine elements, for the cases below.
#define QTEXT(q) u"\"\" + " q u".q0 + \",\" + " q u".q1 + \",\" + " q u".q2 + \",\" + " q u".q3"
// The argument has to be a u"" literal, since it is joined to its neighbours by literal
// concatenation. It is pasted nine times, so pass a variable's name and not an expression with
// side effects. The elements come out row by row.
#define MTEXT(m) \
  u"\"\" + " m u".m[0] + \",\" + " m u".m[1] + \",\" + " m u".m[2] + \",\" + " m u".m[3] + \",\" + " m u".m[4] + \",\" + " m u".m[5] + \",\" + " m u".m[6] + \",\" + " m u".m[7] + \",\" + " m u".m[8]"

// The scalar part is q0, and the two products fix the order of mul: i times j gives k (q3 = 1), j
// times i gives -k. A zero quaternion stays zero under normalize but turns to NAN under inverse,
// which divides by its length. For (0, 0, 0, 2) inverse is expected to give the conjugate over the
// length, -2 / 2 = -1, so the result has unit length.
TEST_F(Rotations3D, QuaternionArithmetic) {
  const ScriptCase cases[] = {
      {u"return Structure.sizeof(Quaternion) + \",\" + Structure.sizeof(Matrix3D);", u"16,36"},
      {u"var q = new Quaternion(0, 1, 0, 0).mul(new Quaternion(0, 0, 1, 0)); return " QTEXT(u"q") u";", u"0.,0.,0.,1."},
      {u"var q = new Quaternion(0, 0, 1, 0).mul(new Quaternion(0, 1, 0, 0)); return " QTEXT(u"q") u";", u"0.,0.,0.,-1."},
      {u"return new Quaternion(1, 2, 3, 4).innerProduct(new Quaternion(5, 6, 7, 8));", u"70."},
      {u"return new Quaternion(3, 4, 0, 0).norm();", u"5."},
      {u"var q = new Quaternion(0, 0, 0, 0).normalize(); return " QTEXT(u"q") u";", u"0.,0.,0.,0."},
      {u"var q = new Quaternion(1, 2, 3, 4).mul(2).div(4); return " QTEXT(u"q") u";", u"0.5,1.,1.5,2."},
      {u"var q = new Quaternion(1, 2, 3, 4).add(new Quaternion(1, 1, 1, 1)).sub(new Quaternion(2, 0, 0, 0)); return " QTEXT(u"q") u";",
       u"0.,3.,4.,5."},
      {u"var q = new Quaternion(new Quaternion(1, 2, 3, 4)); return " QTEXT(u"q") u";", u"1.,2.,3.,4."},
      {u"var q = new Quaternion(0, 0, 0, 2).inverse(); return " QTEXT(u"q") u";", u"0.,0.,0.,-1."},
      {u"var q = new Quaternion(0, 0, 0, 0).inverse(); return " QTEXT(u"q") u";", u"NAN,NAN,NAN,NAN"},
      {u"return new Quaternion(1, 2, 3, 4).equals(null);", u"false"},
      // "inverse" replaces `this`: not callable through a const reference,
      // while the const "norm" is.
      {u"const var q = new Quaternion(0, 0, 0, 2); q.inverse(); return 0;",
       u"!const ポインタから非 const な関数を呼び出しています"},
      {u"const var q = new Quaternion(0, 0, 0, 2); return q.norm();", u"2."},
      {u"new Quaternion(1, 0, 0, 0).copy(null); return 0;", u"!Quaternion.copy 関数の引数が不正です"},
      {u"new Quaternion(1, 0, 0, 0).lerp(new Quaternion(1, 0, 0, 0), null, 0.5); return 0;",
       u"!Quaternion.lerp 関数の引数が不正です"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The half turns diag(-1, -1, 1) and diag(1, -1, -1) have trace -1, so q0 is 0 and the result has
// to be found from another component. toMatrix does not normalize: (2, 0, 0, 0) puts 2 * 2 = 4 on
// the diagonal, and it returns the matrix it was given. A quaternion without rotation reports
// angle 0 and overwrites the vector with the axis (1, 0, 0). The axis (0, 0, 2) is brought to unit
// length first, which is why q3 is 1 and not 2.
TEST_F(Rotations3D, MatrixConversionsAndAxisAngle) {
  const ScriptCase cases[] = {
      {u"var m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1); var q = new Quaternion(0, 0, 0, 0).fromMatrix(m); return " QTEXT(u"q") u";",
       u"1.,0.,0.,0."},
      {u"var q = new Quaternion(new Matrix3D(-1, 0, 0, 0, -1, 0, 0, 0, 1)); return " QTEXT(u"q") u";", u"0.,0.,0.,1."},
      {u"var q = new Quaternion(new Matrix3D(1, 0, 0, 0, -1, 0, 0, 0, -1)); return " QTEXT(u"q") u";", u"0.,1.,0.,0."},
      {u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var r = new Quaternion(2, 0, 0, 0).toMatrix(m); "
       u"return (r === m) + \":\" + " MTEXT(u"m") u";",
       u"true:4.,0.,0.,0.,4.,0.,0.,0.,4."},
      {u"var v = new Vector3D(9, 9, 9); var a = new Quaternion(2, 0, 0, 0).getRodriguesRotaion(v); "
       u"return a + \":\" + v.x + \",\" + v.y + \",\" + v.z;",
       u"0.:1.,0.,0."},
      {u"var v = new Vector3D(0, 0, 0); var q = new Quaternion(1, 0, 0, 0).setRodriguesRotaion(new Vector3D(0, 0, 2), 3.141592653589793); "
       u"var a = q.getRodriguesRotaion(v); return (a > 3.141592 && a < 3.141593) + \":\" + v.z + \",\" + q.q3;",
       u"true:1.,1."},
      {u"var n = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1); n.m[5] = 0.0 / 0.0; var q = new Quaternion(n); return q.q0;", u"NAN"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(Rotations3D, Interpolation) {
  const ScriptCase cases[] = {
      {u"var a = new Quaternion(0.6, 0.8, 0, 0); var q = new Quaternion(0, 0, 0, 0).slerp(a, a, 0.3); return q.equals(a);", u"true"},
      // q and -q are one rotation: the first comes back unchanged.
      {u"var a = new Quaternion(0.6, 0.8, 0, 0); var b = new Quaternion(-0.6, -0.8, 0, 0); "
       u"return new Quaternion(0, 0, 0, 0).slerp(a, b, 0.5).equals(a);",
       u"true"},
      {u"var q = new Quaternion(0, 0, 0, 0).slerp(new Quaternion(1, 0, 0, 0), new Quaternion(0, 0, 0, 1), 0.5); "
       u"return \"\" + (q.q0 > 0.707106 && q.q0 < 0.707108) + \",\" + (q.q3 > 0.707106 && q.q3 < 0.707108);",
       u"true,true"},
      // A negative dot product starts lerp from -q0.
      {u"var q = new Quaternion(0, 0, 0, 0).lerp(new Quaternion(0, 0, 0, 2), new Quaternion(0, 0, 0, -1), 0); return " QTEXT(u"q") u";",
       u"0.,0.,0.,-1."},
      {u"var q = new Quaternion(0, 0, 0, 0).lerp(new Quaternion(0, 0, 1, 0), new Quaternion(0, 0, -1, 0), 1); return " QTEXT(u"q") u";",
       u"0.,0.,-1.,0."},
      {u"var q = new Quaternion(0, 0, 0, 0).lerp(new Quaternion(0, 0, 0, 2), new Quaternion(0, 0, 1, 0), 0); return " QTEXT(u"q") u";",
       u"0.,0.,0.,1."},
  };
  ExpectResults(cases, RowCount(cases));
}

// The matrix 1 to 9 has determinant -3 + 12 - 9 = 0, and its inverse is expected to be all zeros
// instead of infinities. rotateOnZ and rotateOnX take the sine first, then the cosine, so (1, 0)
// is a quarter turn; note that Z takes x to y while X takes y to -z. magnifyOnVectorOf discards
// the old elements, but magnifyByVector keeps them and scales the columns: (1, 0, -1) clears the
// second column and negates the third.
TEST_F(Rotations3D, MatrixOperations) {
  const ScriptCase cases[] = {
      {u"var m = new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9).inverse(); return " MTEXT(u"m") u";", u"0.,0.,0.,0.,0.,0.,0.,0.,0."},
      {u"var m = new Matrix3D(2, 0, 0, 0, 4, 0, 0, 0, 8).inverse(); return " MTEXT(u"m") u";",
       u"0.5,0.,0.,0.,0.25,0.,0.,0.,0.125"},
      {u"return new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).determinant();", u"1."},
      {u"var m = new Matrix3D(new Vector3D(1, 2, 3), new Vector3D(4, 5, 6), new Vector3D(7, 8, 9)); return " MTEXT(u"m") u";",
       u"1.,4.,7.,2.,5.,8.,3.,6.,9."},
      {u"var m = new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9).transpose(); return " MTEXT(u"m") u";", u"1.,4.,7.,2.,5.,8.,3.,6.,9."},
      {u"var v = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateOnZ(1, 0).mul(new Vector3D(1, 0, 0)); return \"\" + v.x + \",\" + v.y + \",\" + v.z;",
       u"0.,1.,0."},
      {u"var v = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateOnX(1, 0).mul(new Vector3D(0, 1, 0)); return \"\" + v.x + \",\" + v.y + \",\" + v.z;",
       u"0.,0.,-1."},
      // this m: m applies to a vector first.
      {u"var a = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateOnZ(1, 0); var b = new Matrix3D(2, 0, 0, 0, 1, 0, 0, 0, 1); "
       u"var v = a.mul(b).mul(new Vector3D(1, 0, 0)); return \"\" + v.x + \",\" + v.y;",
       u"0.,2."},
      {u"var m = new Matrix3D(5, 6, 7, 8, 9, 1, 2, 3, 4).magnifyOnVectorOf(new Vector3D(0, 0, 1), 2); return " MTEXT(u"m") u";",
       u"1.,0.,0.,0.,1.,0.,0.,0.,2."},
      {u"var m = new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9).magnifyByVector(new Vector3D(1, 0, -1)); return " MTEXT(u"m") u";",
       u"1.,0.,-3.,4.,0.,-6.,7.,0.,-9."},
      {u"var m = new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9); return m.equals(m.clone()) + \",\" + m.equals(null);", u"true,false"},
      {u"new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9).mul(null); return 0;", u"!Matrix3D.mul 関数の引数が不正です"},
      {u"new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9).rotateByAngleOn(null); return 0;",
       u"!Matrix3D.rotateByAngleOn 関数の引数が不正です"},
  };
  ExpectResults(cases, RowCount(cases));
  // A record made without the constructor is the zero matrix, not the
  // identity.
  KSObject* fresh = ctx->NewObjectByClassName(u"Matrix3D", 1);
  // Points into the object's own storage, so the floats are copied out before the object is
  // released.
  const uint8_t* bytes = StructureRecord(fresh, 36);
  ASSERT_NE(bytes, nullptr);
  float m[9];
  std::memcpy(m, bytes, sizeof m);
  for (float e : m) EXPECT_EQ(e, 0.0f);
  ctx->ReleaseObject(fresh);
}

// rotateForAngle turns the z axis onto the given direction. vectorRotationOf replaces the whole
// matrix and ignores lengths, so v and 2v give the identity. Opposite vectors have a zero cross
// product and so no axis of their own; some half turn must still take x to -x. The narrow ranges
// around 0 allow for float rounding. A null vector is refused by the constructor too, with a
// message that differs from the one methods raise.
TEST_F(Rotations3D, DirectionsAndCamera) {
  const ScriptCase cases[] = {
      {u"var v = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateForAngle(new Vector3D(1, 0, 0)).mul(new Vector3D(0, 0, 1)); "
       u"return \"\" + v.x + \",\" + v.y + \",\" + (v.z < 1e-7 && v.z > -1e-7);",
       u"1.,0.,true"},
      {u"var v = new Vector3D(1, 2, 3); var m = new Matrix3D(5, 5, 5, 5, 5, 5, 5, 5, 5).vectorRotationOf(v, v.clone().mul(2)); return " MTEXT(u"m") u";",
       u"1.,0.,0.,0.,1.,0.,0.,0.,1."},
      {u"var w = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0).vectorRotationOf(new Vector3D(1, 0, 0), new Vector3D(-1, 0, 0)).mul(new Vector3D(1, 0, 0)); "
       u"return \"\" + w.x + \",\" + (w.y < 1e-6 && w.y > -1e-6) + \",\" + (w.z < 1e-6 && w.z > -1e-6);",
       u"-1.,true,true"},
      {u"var w = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0).vectorRotationOf(new Vector3D(1, 0, 0), new Vector3D(0, 1, 0)).mul(new Vector3D(1, 0, 0)); "
       u"return \"\" + (w.x < 1e-6 && w.x > -1e-6) + \",\" + w.y + \",\" + (w.z < 1e-6 && w.z > -1e-6);",
       u"true,1.,true"},
      {u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var e = m.cameraAngleOf(new Vector3D(0, 0, 10), new Vector3D(0, 0, 0), new Vector3D(0, 1, 0)); "
       u"return " MTEXT(u"m") u" + \"/\" + e.x + \",\" + e.y + \",\" + e.z;",
       u"-1.,0.,0.,0.,-1.,0.,0.,0.,1./0.,0.,0."},
      {u"new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0).cameraAngleOf(new Vector3D(0, 0, 1), null, new Vector3D(0, 1, 0)); return 0;",
       u"!Matrix3D.cameraAngleOf 関数の引数が不正です"},
      {u"var m = new Matrix3D(new Vector3D(1, 2, 3), null, new Vector3D(7, 8, 9)); return 0;",
       u"!Matrix3D 構造体情報の引数が不正です"},
  };
  ExpectResults(cases, RowCount(cases));
}

// Vector arrays: 16 bytes apart, the fourth float copied, in place allowed,
// and counts checked in 64 bits against both buffers.
TEST_F(Rotations3D, TransformVectorsChecksItsCounts) {
  KSClass* cls = vm->FindClass(u"Matrix3D");
  ASSERT_NE(cls, nullptr);
  KSObject* matrix = ctx->NewObjectByClassName(u"Matrix3D", 1);
  const float swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, 2};  // (x, y, z) -> (y, x, 2z)
  std::memcpy(StructureRecord(matrix, 36), swap, sizeof swap);
  // Two records of 16 bytes: the 32 bytes that the counts below are measured against.
  KSObject* points = ctx->NewObjectByClassName(u"Vector3D4", 2);
  const float source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(StructureRecord(points, 32), source, sizeof source);
  KSObject* offset = ctx->NewObjectByClassName(u"Vector3D", 1);
  const float shift[3] = {10, 20, 30};
  std::memcpy(StructureRecord(offset, 12), shift, sizeof shift);

  // A count of 3 needs 48 bytes and is too long by one record. (2^28 + 1) * 16 is 2^32 + 16, which
  // would pass as 16 if the size were cut to 32 bits. Zero is accepted and changes nothing. The
  // count 2 has to stay last, because it rewrites the points that the earlier rows compare with
  // source.
  struct Case {
    int64_t count;
    bool refused;
  } cases[] = {{0, false}, {-1, true}, {3, true}, {int64_t{1} << 60, true} /* 2^64 bytes: wraps to 0 in 64 bits */, {(int64_t{1} << 28) + 1, true}, {2, false}};
  for (const Case& c : cases) {
    KSObject* n = ctx->NewInteger(c.count, 7);
    // The same array is destination and source, which makes this the in-place case.
    KSObject* args[] = {points, points, n, offset};
    KSObject* result = ctx->CallMethodOfClass(matrix, cls, u"transformVectors", args, 4, 0, nullptr);
    EXPECT_EQ(ctx->HasException(), c.refused) << c.count;
    if (c.refused) {
      EXPECT_EQ(kavren_test::PendingMessage(ctx), u"Matrix3D.transformVectors 関数の引数が不正です");
    }
    // Cleared on each pass so that one refusal is not seen as the result of the next count.
    ctx->ClearException();
    ctx->ReleaseObject(result);
    ctx->ReleaseObject(n);
    // Refused counts must leave the array untouched, not partly transformed.
    if (c.count != 2) {
      float now[8];
      std::memcpy(now, StructureRecord(points, 32), sizeof now);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(now[i], source[i]) << c.count;
    }
  }
  float out[8];
  std::memcpy(out, StructureRecord(points, 32), sizeof out);
  // (1, 2, 3) becomes (2, 1, 6), and adding (10, 20, 30) gives (12, 21, 36); the fourth float
  // stays 4. The swap also shows that x is read before it is overwritten: otherwise y would be 12
  // + 20 = 32.
  const float expected[8] = {12, 21, 36, 4, 16, 25, 44, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  for (KSObject* o : {matrix, points, offset}) ctx->ReleaseObject(o);
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef QTEXT
#undef MTEXT
