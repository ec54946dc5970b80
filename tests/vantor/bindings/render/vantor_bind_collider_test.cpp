// Collider from scripts over a collision set of three spheres: one result
// per hit with its words computed by hand, results appended and counted
// toward the maximum, the class mask with its carried bits, segments of
// no length, and results whose hit block is too short to be written.
#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace Vantor::Binding {
void Quillon4_Collider_isSegmentCrossing(LContext& context);
}

namespace VantorCompilerTest {
namespace vantor_bind_collider_test {

using MirelGL::S3DCollision;

S3DCollision*& Set() {
  static S3DCollision* set = nullptr;
  return set;
}
void ColliderNative(LContext& context) {
  MSystem::SObject* part = static_cast<MirelGL::S3DRenderBufferInterface*>(Set());
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Collider", Set() ? part : nullptr);
}

constexpr char16_t kCollider[] =
    u"native Quillon4.Collider collider();\n"
    // The segment test with an untyped result (any object may be handed in).
    u"native boolean segmentInto(Quillon4.Collider c, Pointer s, Pointer e, double r, Object result, long u, long sc);\n"
    u"Array got;\nPointer ptr(Pointer p) { return p; }\n"
    u"long sphere(long max, long prefill) { got = []; for (int i = 0; i < prefill; i++) got.add(\"old\");\n"
    u"  double c[3]; c[0] = 1; c[1] = 1; boolean hit = collider().isHitAgainstSphere(c, 1, got, (int)max, 1, 0);\n"
    u"  return (hit ? 100 : 0) + got.length(); }\n"
    u"long classes(long user, long scene) { got = []; double c[3]; c[0] = 1; c[1] = 1;\n"
    u"  collider().isHitAgainstSphere(c, 1, got, -1, user, scene); return got.length(); }\n"
    u"long word(long result, long w) { Quillon4.Collider.Result r = (Quillon4.Collider.Result)got[(int)result];\n"
    u"  int32* h = (int32*)ptr(r.htinf); return h[(int)w]; }\n"
    u"Quillon4.Collider.Result seg;\n"
    u"long segment(long toX) { seg = new Quillon4.Collider.Result(); int32* h = (int32*)ptr(seg.htinf); h[0] = 77;\n"
    u"  double a[3]; a[0] = -5; double b[3]; b[0] = (double)toX;\n"
    u"  return collider().isSegmentCrossing(a, b, 0, seg, 1, 0) ? 1 : 0; }\n"
    u"long segmentWord(long w) { int32* h = (int32*)ptr(seg.htinf); return h[(int)w]; }\n"
    u"class ShortResult { public Pointer htinf; public Object item; }\n"
    u"long shortResult() { ShortResult r = new ShortResult(); uint8 small[100]; small[0] = 5; r.htinf = ptr(small); double a[3]; a[0] = -5; double b[3]; b[0] = 5;\n"
    u"  boolean hit = segmentInto(collider(), a, b, 0, r, 1, 0); return (hit ? 1000 : 0) + small[0]; }\n"
    u"long noArray() { double c[3]; collider().isHitAgainstSphere(c, 1, null, 1, 1, 0); return 0; }\n"
    u"long noResult() { double a[3]; double b[3]; b[0] = 1; collider().isSegmentCrossing(a, b, 0, null, 1, 0); return 0; }\n";

class ColliderScript : public RenderScript {
 protected:
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"collider", ColliderNative);
    m_vm->AddNativeFunction(u"segmentInto", Vantor::Binding::Quillon4_Collider_isSegmentCrossing);
    Set() = new S3DCollision;
    // Three unit spheres at (0,0,0), (2,0,0), (0,2,0), values 10, 20, 30.
    const MirelGL::S3DFloatVector centres[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Set()->AddSolidSphere(centres[i], 1.0f, 10 * (i + 1)), 0);
    RenderScript::Script(kCollider);
  }
  void TearDown() override {
    delete Set();
    Set() = nullptr;
    RenderScript::TearDown();
  }
  using RenderScript::Value;
  int64_t Value(const char16_t* name, int64_t a, int64_t b) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(a)), LValue(typeInt64, uint64_t(b))};
    const auto run = Run(Global(name), values, 2);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  float FloatWord(int64_t result, int64_t w) {
    const uint32_t bits = uint32_t(Value(u"word", result, w));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

using ColliderScriptWithSet = ColliderScript;

TEST_F(ColliderScriptWithSet, EachHitIsAResultWithItsWords) {
  EXPECT_EQ(Value(u"sphere", -1, 0), 100 + 3) << "three spheres touch the sphere at (1, 1, 0)";
  // Each sphere's contact point is its centre moved by its radius toward
  // the query centre; the normal is that direction.
  const double h = std::sqrt(0.5);
  struct Expected {
    int32_t value;
    double px, py, nx, ny;
  };
  const Expected spheres[3] = {{10, h, h, h, h}, {20, 2 - h, h, -h, h}, {30, h, 2 - h, h, -h}};
  std::vector<bool> seen(3, false);
  for (int64_t r = 0; r < 3; ++r) {
    const int32_t value = int32_t(Value(u"word", r, 26));
    EXPECT_EQ(Value(u"word", r, 27), 0) << "the value's high word";
    const Expected* e = nullptr;
    for (const Expected& s : spheres)
      if (s.value == value) e = &s;
    ASSERT_NE(e, nullptr) << value;
    seen[size_t(value / 10 - 1)] = true;
    EXPECT_NEAR(FloatWord(r, 3), e->px, 1e-5) << value;
    EXPECT_NEAR(FloatWord(r, 4), e->py, 1e-5) << value;
    EXPECT_NEAR(FloatWord(r, 5), 0, 1e-6) << value;
    EXPECT_NEAR(FloatWord(r, 9), e->nx, 1e-5) << value;
    EXPECT_NEAR(FloatWord(r, 10), e->ny, 1e-5) << value;
    EXPECT_EQ(FloatWord(r, 24), 1e30f) << "no distance in the sphere test";
    EXPECT_EQ(Value(u"word", r, 30), 0) << "no extra value";
    EXPECT_EQ(Value(u"word", r, 34), 1) << "user class 0";
  }
  EXPECT_EQ(seen, std::vector<bool>(3, true));
}

TEST_F(ColliderScriptWithSet, ResultsAreAppendedAndCountTowardTheMaximum) {
  struct Case {
    int64_t maximum, prefill, result;
  };
  const Case cases[] = {
      {0, 0, 100 + 1},   // 0 stops after the first result
      {1, 0, 100 + 1},
      {2, 0, 100 + 2},
      {3, 2, 100 + 3},   // two old elements: one result more
      {2, 2, 100 + 3},   // already at the maximum: still one
      {-1, 1, 100 + 4},  // unbounded
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value(u"sphere", c.maximum, c.prefill), c.result) << c.maximum << " " << c.prefill;
  EXPECT_EQ(Raised(u"noArray"), kNullText);
}

TEST_F(ColliderScriptWithSet, TheClassMaskCarriesBits54To63) {
  EXPECT_EQ(Value(u"classes", 0, 0), 0) << "user class 0 is not asked for";
  EXPECT_EQ(Value(u"classes", 1, 0), 3);
  EXPECT_EQ(Value(u"classes", 0x100000001, 0), 3) << "only the low 32 user bits count";
  // A solid whose word has bit 54 passes a test of no classes at all.
  Set()->SetClassMask(uint64_t{1} << 54);
  ASSERT_EQ(Set()->AddSolidSphere(MirelGL::S3DFloatVector{1, 1, 0}, 0.5f, 40), 0);
  EXPECT_EQ(Value(u"classes", 0, 0), 1);
  EXPECT_EQ(Value(u"word", 0, 26), 40);
}

TEST_F(ColliderScriptWithSet, SegmentsFillTheResultOnlyOnAHitThatFits) {
  for (int64_t to : {-5, -3}) {
    // start = end, and a segment ending short of the spheres: no hit.
    EXPECT_EQ(Value(u"segment", to), 0) << to;
    EXPECT_EQ(Value(u"segmentWord", 0), 77) << "the result is untouched";
  }
  EXPECT_EQ(Value(u"segment", 5), 1);
  const uint32_t distance = uint32_t(Value(u"segmentWord", 24));
  float d;
  std::memcpy(&d, &distance, 4);
  EXPECT_NEAR(d, 4.0, 1e-4) << "the nearest crossing, at x = -1";
  const uint32_t x = uint32_t(Value(u"segmentWord", 3));
  std::memcpy(&d, &x, 4);
  EXPECT_NEAR(d, -1.0, 1e-5);
  EXPECT_EQ(Value(u"segmentWord", 26), 10);
  EXPECT_EQ(Value(u"shortResult"), 1000 + 5) << "a 100-byte hit block is left as it was";
  EXPECT_EQ(Raised(u"noResult"), kNullText);
}

}  // namespace
}  // namespace VantorCompilerTest
