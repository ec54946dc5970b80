#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zsl/qln_vector_math.h"
#include "zsl/zsl_processor.h"

namespace qln_vector_math_test {

using X = long double;

struct Form {
  const char* name;
  const QLNVectorMathTable* table;
  bool plain;
};
const Form kForms[] = {{"plain", &qlnVectorMathPlain, true}, {"SSE", &qlnVectorMathSse, false}};

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float Ulp(float x) {
  x = std::fabs(x);
  return std::nextafter(x, INFINITY) - x;
}

// got against the exact value ref of a result whose terms have magnitude
// `scale`. Plain forms compute in extended precision, so they must give the
// float nearest to ref (a tie within extended noise may go either way); SSE
// forms compute in single precision and must stay within `ulps` units in the
// last place of the scale.
void ExpectResult(const Form& form, float got, X ref, X scale, const std::string& what, int ulps = 2) {
  scale = std::max(std::fabs(scale), std::fabs(ref));
  if (form.plain) {
    float nearest = static_cast<float>(ref);
    if (got == nearest) return;
    X noise = scale * 0x1p-60L;
    EXPECT_LE(std::fabs(got - ref), std::fabs(nearest - ref) + noise)
        << form.name << " " << what << ": got " << got << ", expected " << nearest;
  } else {
    EXPECT_LE(std::fabs(got - ref), ulps * static_cast<X>(Ulp(static_cast<float>(scale))))
        << form.name << " " << what << ": got " << got << ", expected " << static_cast<double>(ref);
  }
}

class Random {
 public:
  float Value(float lo = -4.0f, float hi = 4.0f) { return std::uniform_real_distribution<float>(lo, hi)(m_engine); }
  ZSLVector Vector() { return {Value(), Value(), Value(), Value()}; }
  ZSLMatrix Matrix() {
    ZSLMatrix m;
    for (auto& row : m.m)
      for (float& f : row) f = Value();
    return m;
  }
  // Diagonally dominant, so the inverse is well conditioned.
  ZSLMatrix Invertible() {
    ZSLMatrix m = Matrix();
    for (int i = 0; i < 3; ++i) m.m[i][i] = (Value() < 0 ? -1 : 1) * Value(8.0f, 12.0f);
    return m;
  }

 private:
  std::mt19937 m_engine{20080};
};

constexpr int kTrials = 300;

X Det(const ZSLMatrix& m) {
  X d = 0;
  static const int kPermutations[6][4] = {{0, 1, 2, 1}, {1, 2, 0, 1}, {2, 0, 1, 1},
                                          {0, 2, 1, -1}, {2, 1, 0, -1}, {1, 0, 2, -1}};
  for (const auto& p : kPermutations)
    d += p[3] * static_cast<X>(m.m[0][p[0]]) * m.m[1][p[1]] * m.m[2][p[2]];
  return d;
}

X DetScale(const ZSLMatrix& m) {
  X s = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (j != i) s += std::fabs(static_cast<X>(m.m[0][i]) * m.m[1][j] * m.m[2][3 - i - j]);
  return s;
}


TEST(VectorMath, VectorRoutinesMatchTheExtendedReference) {
  for (const Form& form : kForms) {
    const QLNVectorMathTable& t = *form.table;
    Random rnd;
    for (int trial = 0; trial < kTrials; ++trial) {
      const ZSLVector a = rnd.Vector(), b = rnd.Vector();
      const float s = rnd.Value(0.25f, 3.0f);
      const X ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
      ZSLVector r;
      float out;

      r = a;
      t.pfnVectorNegate(&r);
      EXPECT_EQ(Bits(r.x), Bits(a.x) ^ 0x80000000u);
      EXPECT_EQ(Bits(r.z), Bits(a.z) ^ 0x80000000u);
      EXPECT_EQ(Bits(r.w), Bits(a.w));

      r = a;
      t.pfnVectorAdd(&r, &b);
      ExpectResult(form, r.x, ax + bx, std::fabs(ax) + std::fabs(bx), "add x");
      ExpectResult(form, r.z, az + bz, std::fabs(az) + std::fabs(bz), "add z");
      EXPECT_EQ(Bits(r.w), Bits(a.w)) << form.name << " add keeps w";

      r = a;
      t.pfnVectorSubtract(&r, &b);
      ExpectResult(form, r.y, ay - by, std::fabs(ay) + std::fabs(by), "subtract y");

      r = a;
      t.pfnVectorScale(&r, s);
      ExpectResult(form, r.y, ay * s, 0, "scale y");

      r = a;
      t.pfnVectorDivide(&r, s);
      ExpectResult(form, r.x, ax / s, 0, "divide x");

      X length = sqrtl(ax * ax + ay * ay + az * az);
      t.pfnVectorLength(&out, &a);
      ExpectResult(form, out, length, 0, "length");

      r = a;
      t.pfnVectorCross(&r, &b);
      ExpectResult(form, r.x, ay * bz - az * by, std::fabs(ay * bz) + std::fabs(az * by), "cross x");
      ExpectResult(form, r.y, az * bx - ax * bz, std::fabs(az * bx) + std::fabs(ax * bz), "cross y");
      ExpectResult(form, r.z, ax * by - ay * bx, std::fabs(ax * by) + std::fabs(ay * bx), "cross z");
      EXPECT_EQ(Bits(r.w), Bits(a.w));

      t.pfnVectorDot(&out, &a, &b);
      ExpectResult(form, out, ax * bx + ay * by + az * bz,
                   std::fabs(ax * bx) + std::fabs(ay * by) + std::fabs(az * bz), "dot");

      r = a;
      t.pfnVectorNormalize(&r);
      // The plain form multiplies by 1 / sqrt of the squared length rounded
      // to float.
      X q = static_cast<float>(ax * ax + ay * ay + az * az);
      X f = form.plain ? 1.0L / sqrtl(q) : 1.0L / length;
      ExpectResult(form, r.x, ax * f, 0, "normalize x");
      ExpectResult(form, r.z, az * f, 0, "normalize z");
      EXPECT_EQ(Bits(r.w), Bits(a.w));
    }
  }
}

TEST(VectorMath, MatrixRoutinesMatchTheExtendedReference) {
  for (const Form& form : kForms) {
    const QLNVectorMathTable& t = *form.table;
    Random rnd;
    for (int trial = 0; trial < kTrials; ++trial) {
      const ZSLMatrix a = rnd.Matrix(), b = rnd.Matrix(), inv = rnd.Invertible();
      const ZSLVector v = rnd.Vector();
      const float s = rnd.Value(0.25f, 3.0f);
      const float angle = rnd.Value(-3.0f, 3.0f);
      const float sine = std::sin(angle), cosine = std::cos(angle);
      ZSLMatrix r;
      float out;

      r = a;
      t.pfnMatrixNegate(&r);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(Bits(r.m[i][j]), Bits(a.m[i][j]) ^ 0x80000000u);

      r = a;
      t.pfnMatrixAdd(&r, &b);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          ExpectResult(form, r.m[i][j], static_cast<X>(a.m[i][j]) + b.m[i][j],
                       std::fabs(a.m[i][j]) + std::fabs(b.m[i][j]), "matrix add");

      r = a;
      t.pfnMatrixSubtract(&r, &b);
      ExpectResult(form, r.m[2][1], static_cast<X>(a.m[2][1]) - b.m[2][1],
                   std::fabs(a.m[2][1]) + std::fabs(b.m[2][1]), "matrix subtract");

      r = a;
      t.pfnMatrixScale(&r, s);
      ExpectResult(form, r.m[1][2], static_cast<X>(a.m[1][2]) * s, 0, "matrix scale");

      t.pfnMatrixDeterminant(&out, &a);
      ExpectResult(form, out, Det(a), DetScale(a), "determinant");

      // Inverse, also in place: each element is a cofactor over the
      // determinant.
      for (bool inPlace : {false, true}) {
        r = inv;
        t.pfnMatrixInverse(&r, inPlace ? &r : &inv);
        X det = Det(inv), detScale = DetScale(inv);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            int j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
            X p = static_cast<X>(inv.m[j1][i1]) * inv.m[j2][i2], q = static_cast<X>(inv.m[j1][i2]) * inv.m[j2][i1];
            X ref = (p - q) / det;
            X scale = (std::fabs(p) + std::fabs(q) + std::fabs(p - q) * detScale / std::fabs(det)) / std::fabs(det);
            ExpectResult(form, r.m[i][j], ref, scale, "inverse");
          }
      }

      // Row rotations: columns (p, q) of each row turn by the angle.
      struct Rotation {
        ZSLMatrix* (*fn)(ZSLMatrix*, float, float);
        int p, q;
        bool zForm;  // (p c + q s, q c - p s)
      };
      const Rotation rotations[] = {{t.pfnMatrixRotateOnX, 1, 2, false},
                                    {t.pfnMatrixRotateOnY, 0, 2, false},
                                    {t.pfnMatrixRotateOnZ, 0, 1, true}};
      for (const Rotation& rot : rotations) {
        r = a;
        EXPECT_EQ(rot.fn(&r, sine, cosine), &r);
        for (int i = 0; i < 3; ++i) {
          X mp = a.m[i][rot.p], mq = a.m[i][rot.q];
          X scale = std::fabs(mp) + std::fabs(mq);
          X rp = rot.zForm ? mp * cosine + mq * sine : mp * cosine - mq * sine;
          X rq = rot.zForm ? mq * cosine - mp * sine : mp * sine + mq * cosine;
          ExpectResult(form, r.m[i][rot.p], rp, scale, "rotation");
          ExpectResult(form, r.m[i][rot.q], rq, scale, "rotation");
          int other = 3 - rot.p - rot.q;
          EXPECT_EQ(r.m[i][other], a.m[i][other]);
        }
      }

      r = a;
      t.pfnMatrixScaleColumns(&r, &v);
      const float* vv = &v.x;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          ExpectResult(form, r.m[i][j], static_cast<X>(a.m[i][j]) * vv[j], 0, "scale columns");

      // Products: a x b into a, and a x b into b with a untouched.
      X prod[3][3], prodScale[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          prod[i][j] = prodScale[i][j] = 0;
          for (int k = 0; k < 3; ++k) {
            prod[i][j] += static_cast<X>(a.m[i][k]) * b.m[k][j];
            prodScale[i][j] += std::fabs(static_cast<X>(a.m[i][k]) * b.m[k][j]);
          }
        }
      r = a;
      t.pfnMatrixMultiply(&r, &b);
      ZSLMatrix pre = b, aCopy = a;
      t.pfnMatrixPreMultiply(&aCopy, &pre);
      EXPECT_EQ(std::memcmp(&aCopy, &a, sizeof a), 0) << form.name << " premultiply changed its first operand";
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          ExpectResult(form, r.m[i][j], prod[i][j], prodScale[i][j], "multiply");
          ExpectResult(form, pre.m[i][j], prod[i][j], prodScale[i][j], "premultiply");
        }

      ZSLVector tv = v;
      t.pfnMatrixTransformVector(&a, &tv);
      for (int i = 0; i < 3; ++i) {
        X ref = 0, scale = 0;
        for (int k = 0; k < 3; ++k) {
          ref += static_cast<X>(a.m[i][k]) * vv[k];
          scale += std::fabs(static_cast<X>(a.m[i][k]) * vv[k]);
        }
        ExpectResult(form, (&tv.x)[i], ref, scale, "transform vector");
      }
      EXPECT_EQ(Bits(tv.w), Bits(v.w));
    }
  }
}

TEST(VectorMath, PlainMatrixFormsLeaveTheFourthFloatsAlone) {
  Random rnd;
  ZSLMatrix a = rnd.Matrix(), b = rnd.Matrix();
  for (int i = 0; i < 3; ++i) a.m[i][3] = 100.0f + i;
  const ZSLVector v = rnd.Vector();
  const QLNVectorMathTable& t = qlnVectorMathPlain;
  ZSLMatrix r;
  auto check = [&](const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.m[i][3], 100.0f + i) << what;
  };
  r = a, t.pfnMatrixAdd(&r, &b), check("add");
  r = a, t.pfnMatrixSubtract(&r, &b), check("subtract");
  r = a, t.pfnMatrixScale(&r, 2.0f), check("scale");
  r = a, t.pfnMatrixInverse(&r, &b), check("inverse");
  r = a, t.pfnMatrixRotateOnX(&r, 0.5f, 0.8f), check("rotate x");
  r = a, t.pfnMatrixRotateOnY(&r, 0.5f, 0.8f), check("rotate y");
  r = a, t.pfnMatrixRotateOnZ(&r, 0.5f, 0.8f), check("rotate z");
  r = a, t.pfnMatrixRotateToVector(&r, &v), check("rotate to vector");
  r = a, t.pfnMatrixRotateFromVector(&r, &v), check("rotate from vector");
  r = a, t.pfnMatrixScaleColumns(&r, &v), check("scale columns");
  r = a, t.pfnMatrixMultiply(&r, &b), check("multiply");
}

TEST(VectorMath, RotatingFromAVectorUndoesRotatingToIt) {
  Random rnd;
  for (const Form& form : kForms) {
    for (int trial = 0; trial < 50; ++trial) {
      const ZSLVector v = rnd.Vector();
      const ZSLMatrix start = rnd.Matrix();
      ZSLMatrix m = start;
      form.table->pfnMatrixRotateToVector(&m, &v);
      form.table->pfnMatrixRotateFromVector(&m, &v);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], start.m[i][j], 1e-5f) << form.name;
    }
  }
}

TEST(VectorMath, NormalizeLeavesVectorsWithoutDirectionUnchanged) {
  const float tiny = std::ldexp(1.0f, -63);  // its square is 2^-126, the smallest normal float
  const struct {
    const char* name;
    ZSLVector in;
    ZSLVector expected;
  } cases[] = {
      {"zero", {0, 0, 0, 7}, {0, 0, 0, 7}},
      {"negative zero", {-0.0f, 0, -0.0f, 7}, {-0.0f, 0, -0.0f, 7}},
      {"squared length exactly 2^-126", {tiny, 0, 0, 7}, {tiny, 0, 0, 7}},
      {"squared length just above 2^-126", {std::ldexp(1.0f + 0x1p-11f, -63), 0, 0, 7}, {1, 0, 0, 7}},
      {"squared length below 2^-126", {0, tiny / 2, 0, 7}, {0, tiny / 2, 0, 7}},
      {"axis", {0, -5, 0, 7}, {0, -1, 0, 7}},
  };
  for (const Form& form : kForms) {
    for (const auto& c : cases) {
      ZSLVector v = c.in;
      form.table->pfnVectorNormalize(&v);
      EXPECT_EQ(std::memcmp(&v, &c.expected, sizeof v), 0)
          << form.name << " " << c.name << ": " << v.x << " " << v.y << " " << v.z;
    }
  }
}

TEST(VectorMath, RotateToVectorSkipsRotationsWhoseLengthIsTooSmall) {
  const ZSLMatrix start = {{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 10, 0}}};
  // RotateOnX(-1, 0) turns each row (m0, m1, m2) into (m0, m2, -m1);
  // RotateOnY(-1, 0) turns it into (m2, m1, -m0).
  const ZSLMatrix onX = {{{1, 3, -2, 0}, {4, 6, -5, 0}, {7, 10, -8, 0}}};
  const ZSLMatrix onY = {{{3, 2, -1, 0}, {6, 5, -4, 0}, {10, 8, -7, 0}}};
  const float least = std::ldexp(1.0f, -126);
  const struct {
    const char* name;
    ZSLVector v;
    const ZSLMatrix* expected;
    bool plainOnly;  // the SSE form squares in single precision, where these underflow
  } cases[] = {
      {"zero vector", {0, 0, 0, 0}, &start, false},
      {"the z axis itself", {0, 0, 1, 0}, &start, false},
      {"the y axis: no second rotation", {0, 1, 0, 0}, &onX, false},
      {"length exactly 2^-126", {0, least, 0, 0}, &start, true},
      {"length just above 2^-126", {0, std::nextafter(least, 1.0f), 0, 0}, &onX, true},
      {"the x axis at 2^-125: turned on y only", {2 * least, 0, 0, 0}, &onY, true},
  };
  for (const Form& form : kForms) {
    for (const auto& c : cases) {
      if (c.plainOnly && !form.plain) continue;
      ZSLMatrix m = start;
      form.table->pfnMatrixRotateToVector(&m, &c.v);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_EQ(m.m[i][j], c.expected->m[i][j]) << form.name << " " << c.name << " (" << i << "," << j << ")";
    }
  }
}

TEST(VectorMath, TransformVectorsHandlesTranslationCountsAlignmentAndInPlace) {
  Random rnd;
  const ZSLMatrix m = rnd.Matrix();
  const ZSLVector t = rnd.Vector();
  constexpr int kCount = 41;  // odd, and above the streaming threshold
  alignas(16) ZSLVector in[kCount + 1];
  for (auto& v : in) v = rnd.Vector();
  for (const Form& form : kForms) {
    // count 0 writes nothing
    ZSLVector untouched[2];
    std::memset(untouched, 0x5A, sizeof untouched);
    form.table->pfnMatrixTransformVectors(&m, untouched, in, nullptr, 0);
    for (const ZSLVector& u : untouched) EXPECT_EQ(Bits(u.x), 0x5A5A5A5Au) << form.name;

    for (int count : {1, 2, 32, 33, kCount}) {
      for (bool translate : {false, true}) {
        for (int layout = 0; layout < 3; ++layout) {  // aligned, misaligned, in place
          alignas(16) unsigned char storage[(kCount + 2) * sizeof(ZSLVector)];
          ZSLVector* out = layout == 1 ? reinterpret_cast<ZSLVector*>(storage + 4) : reinterpret_cast<ZSLVector*>(storage);
          std::memset(storage, 0x5A, sizeof storage);
          const ZSLVector* src = in;
          if (layout == 2) {
            std::memcpy(out, in, count * sizeof(ZSLVector));
            src = out;
          }
          form.table->pfnMatrixTransformVectors(&m, out, src, translate ? &t : nullptr, count);
          for (int k = 0; k < count; ++k) {
            const float* v = &in[k].x;
            for (int i = 0; i < 3; ++i) {
              X ref = translate ? static_cast<X>((&t.x)[i]) : 0, scale = std::fabs(ref);
              for (int j = 0; j < 3; ++j) {
                ref += static_cast<X>(m.m[i][j]) * v[j];
                scale += std::fabs(static_cast<X>(m.m[i][j]) * v[j]);
              }
              ExpectResult(form, (&out[k].x)[i], ref, scale, "transform vectors");
            }
            EXPECT_EQ(Bits(out[k].w), 0u) << form.name;
          }
          EXPECT_EQ(Bits(out[count].x), 0x5A5A5A5Au) << form.name << " wrote past the last vector";
        }
      }
    }
  }
}

TEST(VectorMath, MinimumAndMaximumAreComponentWise) {
  const ZSLVector vectors[] = {{-3, -1, 0.0f, 9}, {-2, 5, -0.0f, 9}, {-7, -4, 1, 9}};
  for (const Form& form : kForms) {
    ZSLVector lo, hi;
    form.table->pfnVectorMinimum(&lo, vectors, 3);
    form.table->pfnVectorMaximum(&hi, vectors, 3);
    EXPECT_EQ(lo.x, -7.0f);
    EXPECT_EQ(lo.y, -4.0f);
    EXPECT_EQ(lo.z, -0.0f);
    EXPECT_EQ(lo.w, 0.0f);
    EXPECT_EQ(hi.x, -2.0f);
    EXPECT_EQ(hi.y, 5.0f);
    EXPECT_EQ(hi.z, 1.0f);
    EXPECT_EQ(hi.w, 0.0f);

    ZSLVector same = {1, 2, 3, 4};
    form.table->pfnVectorMinimum(&same, vectors, 0);
    form.table->pfnVectorMaximum(&same, vectors, 0);
    EXPECT_EQ(same.x, 1.0f) << form.name << ": count 0 must leave out alone";
    EXPECT_EQ(same.w, 4.0f);
  }
  // The plain forms order -0.0 below +0.0 whichever comes first.
  const ZSLVector zeros[] = {{0.0f, -0.0f, 0, 0}, {-0.0f, 0.0f, 0, 0}};
  ZSLVector lo, hi;
  qlnVectorMathPlain.pfnVectorMinimum(&lo, zeros, 2);
  qlnVectorMathPlain.pfnVectorMaximum(&hi, zeros, 2);
  EXPECT_EQ(Bits(lo.x), 0x80000000u);
  EXPECT_EQ(Bits(lo.y), 0x80000000u);
  EXPECT_EQ(Bits(hi.x), 0u);
  EXPECT_EQ(Bits(hi.y), 0u);
}

TEST(VectorMath, SingleVectorRoutinesNeverTouchW) {
  // Single vectors may be 12-byte records: the routines must neither read
  // nor write past z (a read would show under AddressSanitizer).
  for (const Form& form : kForms) {
    std::vector<float> va = {1, 2, 3}, vb = {4, 5, 6};
    ZSLVector* v = reinterpret_cast<ZSLVector*>(va.data());
    const ZSLVector* b = reinterpret_cast<const ZSLVector*>(vb.data());
    const ZSLMatrix m = {{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 10, 0}}};
    float out;
    form.table->pfnVectorNegate(v);
    form.table->pfnVectorAdd(v, b);
    form.table->pfnVectorSubtract(v, b);
    form.table->pfnVectorScale(v, 2.0f);
    form.table->pfnVectorDivide(v, 2.0f);
    form.table->pfnVectorCross(v, b);
    form.table->pfnVectorNormalize(v);
    form.table->pfnMatrixTransformVector(&m, v);
    form.table->pfnVectorLength(&out, v);
    form.table->pfnVectorDot(&out, v, b);
    ZSLMatrix r = m;
    form.table->pfnMatrixRotateToVector(&r, b);
    form.table->pfnMatrixRotateFromVector(&r, b);
    form.table->pfnMatrixScaleColumns(&r, b);
    EXPECT_FALSE(std::isnan(out)) << form.name;
  }
}

TEST(VectorMath, InitFillsEverySlotFromTheSseBit) {
  const uint32_t savedFlags = g_qlnProcessorFlags;
  const QLNVectorMathTable savedTable = qlnVectorMathTable;
  const struct {
    uint32_t flags;
    const QLNVectorMathTable* expected;
  } cases[] = {{QLN_PROCESSOR_SSE, &qlnVectorMathSse},
               {QLN_PROCESSOR_MMX | QLN_PROCESSOR_SSE2 | QLN_PROCESSOR_SSE3, &qlnVectorMathPlain},
               {0xFFFFFFFFu, &qlnVectorMathSse},
               {0, &qlnVectorMathPlain}};
  for (const auto& c : cases) {
    g_qlnProcessorFlags = c.flags;
    qlnInitVectorMath();
    EXPECT_EQ(std::memcmp(&qlnVectorMathTable, c.expected, sizeof qlnVectorMathTable), 0) << c.flags;
  }
  // Every SSE slot but the two shared negations differs from its plain form.
  const void* const* plain = reinterpret_cast<const void* const*>(&qlnVectorMathPlain);
  const void* const* sse = reinterpret_cast<const void* const*>(&qlnVectorMathSse);
  for (int slot = 0; slot < QLN_VECTOR_MATH_SLOTS; ++slot) {
    if (slot == 0 || slot == 9) {
      EXPECT_EQ(plain[slot], sse[slot]) << slot;
    } else {
      EXPECT_NE(plain[slot], sse[slot]) << slot;
    }
  }
  g_qlnProcessorFlags = savedFlags;
  qlnVectorMathTable = savedTable;
}

}  // namespace qln_vector_math_test
