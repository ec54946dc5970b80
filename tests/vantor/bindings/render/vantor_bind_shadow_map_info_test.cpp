// ShadowMapInfo from scripts: the 120-byte record filled for a light in
// place (the nine numbers in their order), records and arguments too short
// to be whole, and the camera matrix checked against a direct inversion.
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_shadow_map_info_test {

// Script functions in one text call the ShadowMapInfo binding and hand the resulting bytes back
// through capture, and the C++ tests compare them word by word. The script's rec is a global, so a
// record filled by make is still there when camera reads it in a later call. Buffers are prefilled
// with marker values (9 in the record, 5 in the matrix), which tells a written zero from an
// untouched word. MakeRenderer comes before Script in every test, since the script functions fetch
// the renderer while they run.
constexpr char16_t kShadow[] =
    u"float rec[30];\n"
    u"long make(long type) { for (int i = 0; i < 30; i++) rec[i] = 9;\n"
    u"  int32 light[16]; light[0] = (int)type; light[10] = 0x3F800000;\n"
    u"  double point[3]; point[2] = 3; int32 size[2]; size[0] = 64; size[1] = 32;\n"
    u"  boolean ok = Quillon4.ShadowMapInfo.setShadowMappingInfo(rec, renderer(), light, point, size,\n"
    u"    5, 10, 4, 1, 100, -3, 2, 30, 45);\n"
    u"  capture(rec, 120); return ok ? 1 : 0; }\n"
    u"long shortRecord() { uint8 r[119]; int32 l[16]; double p[3]; int32 s[2];\n"
    u"  Quillon4.ShadowMapInfo.setShadowMappingInfo(r, renderer(), l, p, s, 0, 1, 1, 0, 1, 0, 0, 0, 0); return 0; }\n"
    u"long noContext() { for (int i = 0; i < 30; i++) rec[i] = 9; int32 l[16]; l[0] = 2; double p[3]; int32 s[2];\n"
    u"  try { Quillon4.ShadowMapInfo.setShadowMappingInfo(rec, null, l, p, s, 0, 1, 1, 0, 1, 0, 0, 0, 0); }\n"
    u"  finally { capture(rec, 120); } return 0; }\n"
    u"long shortLight() { int32 l[15]; double p[3]; int32 s[2];\n"
    u"  Quillon4.ShadowMapInfo.setShadowMappingInfo(rec, renderer(), l, p, s, 0, 1, 1, 0, 1, 0, 0, 0, 0); return 0; }\n"
    u"long shortSize() { int32 l[16]; double p[3]; int32 s[1];\n"
    u"  Quillon4.ShadowMapInfo.setShadowMappingInfo(rec, renderer(), l, p, s, 0, 1, 1, 0, 1, 0, 0, 0, 0); return 0; }\n"
    u"long camera(long zero) { if (zero != 0) for (int i = 0; i < 30; i++) rec[i] = 0;\n"
    u"  double m[9]; for (int i = 0; i < 9; i++) m[i] = 5; Quillon4.ShadowMapInfo.getCameraMatrix(rec, m);\n"
    u"  capture(m, 72); return 0; }\n"
    u"long shortMatrix() { double m[8]; Quillon4.ShadowMapInfo.getCameraMatrix(rec, m); return 0; }\n";

class ShadowScript : public RenderScript {
 protected:
  // Copies the last capture into thirty floats. A capture of another size than 120 bytes is not
  // copied in part: the result is then thirty zeros.
  std::vector<float> Record() {
    std::vector<float> words(30);
    if (Captured().size() == 120) std::memcpy(words.data(), Captured().data(), 120);
    return words;
  }
};

TEST_F(ShadowScript, ADirectionalLightFillsTheRecordFromTheNineNumbers) {
  MakeRenderer();
  Script(kShadow);
  EXPECT_EQ(Value(u"make", 2), 1);
  const std::vector<float> r = Record();
  // The nine numbers passed by make are 5, 10, 4, 1, 100, -3, 2, 30, 45, counted from p1. So p6 =
  // -3 gives 2^-3 = 0.125, p7 = 2 gives 2^2 = 4, and p3 = 4 gives 1 / 4 = 0.25.
  EXPECT_FLOAT_EQ(r[20], 0.125f) << "fixed gap 2^p6";
  EXPECT_FLOAT_EQ(r[21], 4.0f) << "variable gap 2^p7";
  EXPECT_FLOAT_EQ(r[22], 0.0f) << "no screen distance for a directional light";
  EXPECT_FLOAT_EQ(r[23], 0.25f) << "zPersScale 1 / p3";
  EXPECT_FLOAT_EQ(r[25], 100.0f) << "far p5";
  // The light stands p2 behind the point along its direction (0, 0, 1).
  EXPECT_NEAR(r[2], 3 - 10, 1e-5);
  // The reserved words held 9 before the call, so zero here means that the binding wrote them.
  for (int i = 26; i < 30; ++i) EXPECT_EQ(r[i], 0.0f) << "reserved word " << i;
  // A light type the engine has no shadow for: false, record cleared.
  EXPECT_EQ(Value(u"make", 9), 0);
  for (float word : Record()) EXPECT_EQ(word, 0.0f);
}

TEST_F(ShadowScript, RecordsAndArgumentsTooShortRaiseAndWriteNothing) {
  MakeRenderer();
  Script(kShadow);
  // Each function is one element short of what the call needs: 119 of 120 bytes, 15 of 16 light
  // words, 1 of 2 sizes, 8 of 9 matrix numbers.
  for (const char16_t* name : {u"shortRecord", u"shortLight", u"shortSize", u"shortMatrix"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  // The capture sits in a finally block, so the record is recorded even though the call raises for
  // the null renderer.
  EXPECT_EQ(Raised(u"noContext"), kNullText);
  for (float word : Record()) EXPECT_EQ(word, 9.0f) << "the record is left as it was";
}

TEST_F(ShadowScript, TheCameraMatrixIsTheInverseOfTheAxesAndZeroWhenSingular) {
  MakeRenderer();
  Script(kShadow);
  // A non-zero argument clears the record first, which makes its axes singular. The matrix starts
  // as nine fives, so the zeros below were written by the call.
  Value(u"camera", 1);
  ASSERT_EQ(Captured().size(), 72u);
  double m[9];
  std::memcpy(m, Captured().data(), 72);
  for (double v : m) EXPECT_EQ(v, 0.0);
  // A filled record: tilt and turn give axes off the coordinate ones.
  ASSERT_EQ(Value(u"make", 2), 1);
  const std::vector<float> r = Record();
  // Columns vAxisX (words 12..14), vAxisY (16..18), vRay (4..6).
  const double a[3][3] = {{r[12], r[16], r[4]}, {r[13], r[17], r[5]}, {r[14], r[18], r[6]}};
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // The reference inversion divides by this determinant, so a degenerate set of axes has to stop
  // the test here.
  ASSERT_GT(std::fabs(det), 1e-9);
  double inverse[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Cofactor of a[j][i] over the determinant.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      // The cyclic row and column indices already carry the cofactor's sign, so no (-1)^(i+j)
      // factor is needed. For i = 0, j = 1 they give a[2][1] * a[0][2] - a[2][2] * a[0][1], the
      // negated minor.
      inverse[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
    }
  // With zero the record is left as make filled it, so both inversions start from the same axes.
  Value(u"camera", 0);
  ASSERT_EQ(Captured().size(), 72u);
  std::memcpy(m, Captured().data(), 72);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[3 * i + j], inverse[i][j], 1e-6) << i << "," << j;
}

}  // namespace
}  // namespace VantorCompilerTest
