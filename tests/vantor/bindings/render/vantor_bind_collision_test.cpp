// Collision from scripts: the settings of a new set, the 64-bit class word
// and its two masks, degenerate solids, tube lists whose count is read once
// and sized, collider objects placed with or without a matrix, and user
// data and colliders that die while entries still name them.
#include <cstring>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_collision_test {

using MirelGL::S3DCollision;
using MirelGL::S3DColliderHitInfo;

// The functions return a long so the C++ side can compare one number, with booleans turned into 1
// or 0. The global c is the set under test, and make() also hands it to keep(), which lets C++
// reach the same object. fresh packs four settings into one sum: thickness 0, scene mask 0, user
// mask 1 and null user data give 0 + 0 + 10 + 1 = 11.
constexpr char16_t kCollision[] =
    u"Quillon4.Collision c;\n"
    u"long make() { c = new Quillon4.Collision(); keep(c); return 0; }\n"
    u"long fresh() { Quillon4.Collision n = new Quillon4.Collision();\n"
    u"  return (long)(n.getCurrentThickness() * 1000) + n.getSceneClassesMask() * 100 + n.getUserClassesMask() * 10 +\n"
    u"    (n.getMeshUserData() == null ? 1 : 0); }\n"
    u"long user(long m) { c.setUserClassesMask((int)m); return c.getUserClassesMask(); }\n"
    u"long scene(long m) { c.setSceneClassesMask((int)m); return c.getSceneClassesMask(); }\n"
    u"long sceneNow() { return c.getSceneClassesMask(); }\n"
    u"long userNow() { return c.getUserClassesMask(); }\n"
    u"long sphere(long r) { double p[3]; return c.addSolidSphere(p, (double)r / 2, 7) ? 1 : 0; }\n"
    u"long cube(long ey) { double p[3]; double e[3]; e[0] = 1; e[1] = (double)ey; e[2] = 1;\n"
    u"  return c.addSolidCube(p, e, 8) ? 1 : 0; }\n"
    u"long shortSphere() { double p[2]; c.addSolidSphere(p, 1, 0); return 0; }\n"
    u"long tube(long count) { float p[6]; p[3] = (float)1; return c.addSolidTubeList(p, (int)count, 0.5) ? 1 : 0; }\n"
    u"long thickness() { return (long)(c.getCurrentThickness() * 1000); }\n"
    u"long batch() { c.beginBatchBuild(); double p[3]; p[0] = 5; boolean a = c.addSolidSphere(p, 1, 9);\n"
    u"  c.endBatchBuild(); return a ? 1 : 0; }\n"
    u"Quillon4.Collision inner; Quillon4.Material data;\n"
    u"long nest(long withMatrix) { inner = new Quillon4.Collision(); double p[3]; inner.addSolidSphere(p, 1, 3);\n"
    u"  float m[16]; m[0] = (float)1; m[5] = (float)1; m[10] = (float)1; m[15] = (float)1; m[3] = (float)20;\n"
    u"  if (withMatrix != 0) return c.addColliderObject(inner, m, 4) ? 1 : 0;\n"
    u"  return c.addColliderObject(inner, null, 4) ? 1 : 0; }\n"
    u"long nestSelf() { return c.addColliderObject(c, null, 4) ? 1 : 0; }\n"
    u"long nestNothing() { c.addColliderObject(new Quillon4.Material(), null, 4); return 0; }\n"
    u"long attach() { data = new Quillon4.Material(); c.attachMeshUserData(data); double p[3]; p[0] = 40;\n"
    u"  c.addSolidSphere(p, 1, 5); return c.getMeshUserData() == null ? 1 : 0; }\n"
    u"long attachNull() { c.attachMeshUserData(null); return 0; }\n"
    u"long drop() { data = null; inner = null; return 0; }\n";

// Fixture in which the script's c and the C++ Set() are one and the same set, so a change made on
// one side can be checked on the other.
class CollisionScript : public RenderScript {
 protected:
  // Puts the shared functions before the test's own text and runs make() at once. Set() and
  // HitAt() depend on that call, as c is null and nothing is kept before it.
  void Script(const std::u16string& text = u"") {
    RenderScript::Script(std::u16string(kCollision) + text);
    Value(u"make");
  }
  // The kept object is fetched through its vertex buffer interface and its runtime class is
  // checked before the downcast, so a kept object of another kind gives null, not a wrongly typed
  // pointer.
  S3DCollision* Set() {
    auto* buffer = KeptEngine<MirelGL::S3DVertexBufferInterface>();
    return buffer && buffer->IsKindOf(&S3DCollision::m_RuntimeClass) ? static_cast<S3DCollision*>(buffer) : nullptr;
  }
  // The user value of the hit nearest the sphere at x (-1: none).
  int32_t HitAt(double x) {
    // The probe has radius 0.5, so a unit sphere centred at x is hit while solids placed 5 or more
    // away, as in these tests, are not. A missing set also answers -1.
    S3DColliderHitInfo info;
    S3DCollision* set = Set();
    if (!set || !set->IsHitAgainstSphere(MirelGL::S3DVector{x, 0, 0}, 0.5f, info)) return -1;
    return info.nUserValue;
  }
};

TEST_F(CollisionScript, ANewSetAndItsClassWord) {
  Script();
  ASSERT_NE(Set(), nullptr);
  EXPECT_EQ(Value(u"fresh"), 0 + 0 + 1 * 10 + 1) << "thickness 0, scene mask 0, user mask 1, no user data";
  // The script's -1 fills the 32 user bits and comes back as a long without sign extension, hence
  // 2^32 - 1.
  EXPECT_EQ(Value(u"user", -1), 4294967295);
  EXPECT_EQ(Value(u"sceneNow"), 0) << "the scene mask is kept";
  // The class word holds the scene mask in bits 0-21 and the user mask in bits 22-53, which leaves
  // ten bits above them.
  EXPECT_EQ(Set()->GetClassMask() >> 54, 0u) << "bits 54-63 are cleared";
  // The scene mask has 22 bits, so -1 is cut down to 2^22 - 1 = 4194303.
  EXPECT_EQ(Value(u"scene", -1), 4194303);
  EXPECT_EQ(Value(u"userNow"), 4294967295) << "the user mask is kept";
  // Bits 54-63 set by the engine are cleared by the next user mask.
  Set()->SetClassMask(Set()->GetClassMask() | (uint64_t{0x3FF} << 54));
  EXPECT_EQ(Value(u"user", 5), 5);
  // User mask 5 sits above a scene mask that is still all ones: 5 * 4194304 + 4194303 = 25165823,
  // with nothing left in the top ten bits.
  EXPECT_EQ(Set()->GetClassMask(), (uint64_t{5} << 22) | 0x3FFFFF);
}

TEST_F(CollisionScript, SolidsRefuseWhatIsDegenerate) {
  Script();
  struct Case {
    const char16_t* name;
    int64_t argument;
    int64_t result;
  };
  // The rows run in order on one set, and later checks use what they leave behind: the tube's 0.5
  // thickness and the batch's sphere at x = 5. The sphere function halves its argument, so 2 means
  // radius 1 and -2 means radius -1.
  const Case cases[] = {
      {u"sphere", 0, 0},   // radius 0
      {u"sphere", -2, 0},  // negative
      {u"sphere", 2, 1},
      {u"cube", 0, 0},  // extents (1, 0, 1)
      {u"cube", 1, 1},
      {u"tube", 2, 1},
      {u"batch", 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value(c.name, c.argument), c.result) << LString(c.name).ToMultiByte() << " " << c.argument;
  EXPECT_EQ(Value(u"thickness"), 500) << "the tube's radius stays the thickness";
  EXPECT_EQ(Raised(u"tube", 3), kNullText) << "3 points are 36 bytes, not 24";
  // A negative count raises an exception, while a degenerate radius or extent merely returns
  // false.
  EXPECT_EQ(Raised(u"tube", -1), kNullText);
  EXPECT_EQ(Raised(u"shortSphere"), kNullText);
  // The other solids lie around the origin and end well before x = 4.5, so this hit can come only
  // from the sphere added between beginBatchBuild and endBatchBuild.
  EXPECT_EQ(HitAt(5), 9);
}

TEST_F(CollisionScript, CollidersArePlacedByTheirMatrixOrTheCurrentTransformation) {
  Script();
  EXPECT_EQ(Value(u"nest", 1), 1);
  // The inner sphere carries 3, but the hit reports 4, the value given with the nested entry. This
  // is checked before the next nest() call, which replaces the script's reference to this inner
  // set.
  EXPECT_EQ(HitAt(20), 4) << "placed at x = 20 by the matrix";
  EXPECT_EQ(Value(u"nest", 0), 1);
  EXPECT_EQ(HitAt(0), 4) << "placed by the current (identity) transformation";
  EXPECT_EQ(Value(u"nestSelf"), 0) << "a set inside itself is refused";
  // A material is an object of the wrong kind for a collider, and it is refused with the same
  // exception as null.
  EXPECT_EQ(Raised(u"nestNothing"), kNullText);
  EXPECT_EQ(Raised(u"attachNull"), kNullText);
}

TEST_F(CollisionScript, UserDataAndCollidersThatDieAreNeitherHandedOutNorReached) {
  Script();
  // The user data is attached before the sphere at x = 40 is added, so that the sphere's entry
  // records it as its owner.
  EXPECT_EQ(Value(u"attach"), 1) << "no composition object: null";
  ASSERT_NE(Set()->GetMeshUserData(), nullptr);
  EXPECT_EQ(Value(u"nest", 1), 1);
  S3DColliderHitInfo info;
  ASSERT_TRUE(Set()->IsHitAgainstSphere(MirelGL::S3DVector{40, 0, 0}, 0.5f, info));
  ASSERT_NE(info.pHitEntry, nullptr);
  EXPECT_NE(info.pHitEntry->pOwner, nullptr) << "the entry names its user data";
  // Clears the two script globals, the last script references to the material and to the inner
  // set.
  Value(u"drop");
  EXPECT_EQ(Set()->GetMeshUserData(), nullptr) << "the dead user data reads as none";
  S3DColliderHitInfo after;
  // The sphere itself outlives its user data: it is still hit, and a fresh info block makes sure
  // the owner read below is not left over from the first query.
  ASSERT_TRUE(Set()->IsHitAgainstSphere(MirelGL::S3DVector{40, 0, 0}, 0.5f, after));
  ASSERT_NE(after.pHitEntry, nullptr);
  EXPECT_EQ(after.pHitEntry->pOwner, nullptr) << "and so does the entry's";
  EXPECT_EQ(HitAt(20), -1) << "the dead collider's entry is skipped";
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_bind_collision_test {

// Sets that name each other as user data and nest in a ring (refused where
// it would close one), then dropped by the script while the kept set
// still holds one of them; a hit test afterwards reaches neither.
TEST_F(CollisionScript, SetsInRingsAndAsEachOthersUserDataDieCleanly) {
  // The refused insertions would add 10 (a into b, closing the ring) and 100 (a into itself), so
  // the digits of the sum tell which call was accepted. Attaching a to itself as user data is
  // accepted, as is the mutual attachment of a and b.
  Script(u"Quillon4.Collision a; Quillon4.Collision b;\n"
         u"long ring() { a = new Quillon4.Collision(); b = new Quillon4.Collision(); double p[3];\n"
         u"  a.attachMeshUserData(b); a.addSolidSphere(p, 1, 1); b.attachMeshUserData(a); b.addSolidSphere(p, 1, 2);\n"
         u"  a.attachMeshUserData(a); a.addSolidSphere(p, 1, 11);\n"
         u"  long r = (a.addColliderObject(b, null, 3) ? 1 : 0) + (b.addColliderObject(a, null, 4) ? 10 : 0) +\n"
         u"    (a.addColliderObject(a, null, 5) ? 100 : 0);\n"
         u"  return r + (c.addColliderObject(a, null, 6) ? 1000 : 0); }\n"
         u"long dropRing() { a = null; b = null; return 0; }\n");
  EXPECT_EQ(Value(u"ring"), 1000 + 1) << "b into a and a into the kept set; the ring and a into itself refused";
  // The solids inside carry 1, 11 and 2 and the entry for b carries 3, yet the outermost entry's 6
  // is what the query returns.
  EXPECT_EQ(HitAt(0), 6) << "the nested set answers with its entry's value";
  Value(u"dropRing");
  // The kept set holds no solid of its own here, so once a is gone nothing can answer at the
  // origin.
  EXPECT_EQ(HitAt(0), -1) << "the dead sets are reached no more";
}

}  // namespace
}  // namespace VantorCompilerTest
