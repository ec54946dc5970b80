// Model markers: their XML form, drawing into a recording context (bits,
// transformations, shapes), placement, the sphere test and the model's
// marker table in XML.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace s3d_model_markers_test {

using namespace MirelGL;
using Marker = S3DModelData::MarkerInfo;

// A context logging transformations and shapes, each shape with the
// marker bits it was drawn under and the matrices appended since the
// last push.
class MarkerContext : public ModelTest::SphereContext, public S3DMarkerRenderInterface {
 public:
  // A snapshot taken at the moment of drawing. It holds copies of the matrices because the context
  // clears its own lists on the next pop.
  struct Shape {
    std::string kind;
    uint32_t bits;
    std::vector<S3DMatrix> matrices;
    std::vector<S3DVector> positions;
    // For a sphere both are the centre, for a box the centre and the size, for a tube its two
    // ends.
    S3DFloatVector a, b;
    float radius = 0.0f;
  };
  int32_t PushTransformation() override {
    log.push_back("push");
    return ModelTest::SphereContext::PushTransformation();
  }
  // Clearing the lists here is what makes the next shape start with none. It keeps a single level
  // only: after a nested push and pop the outer matrices would be gone from the lists too.
  int32_t PopTransformation() override {
    log.push_back("pop");
    matrices.clear();
    positions.clear();
    return ModelTest::SphereContext::PopTransformation();
  }
  // The call is recorded and then passed on, so the base context keeps its own transformation in
  // step with the log.
  void AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override {
    log.push_back("append");
    matrices.push_back(mat);
    positions.push_back(pos);
    ModelTest::SphereContext::AppendMatrixTransformation(mat, pos, color, transparency);
  }
  uint32_t GetMarkerBits() override { return bits; }
  void SetMarkerBits(uint32_t b) override { bits = b; }
  int32_t DrawSphere(const S3DFloatVector& c, float r, uint32_t) override { return Add("sphere", c, c, r); }
  int32_t DrawBox(const S3DFloatVector& c, const S3DFloatVector& size, uint32_t) override {
    return Add("box", c, size, 0.0f);
  }
  // The count is checked because only the first two points are stored.
  int32_t DrawTube(const S3DFloatVector* p, uint32_t count, float r) override {
    EXPECT_EQ(count, 2u);
    return Add("tube", p[0], p[1], r);
  }
  // Reads the bits as they are now, during the draw, so a shape drawn before the bits are set or
  // after they are restored shows up with the wrong value.
  int32_t Add(const char* kind, const S3DFloatVector& a, const S3DFloatVector& b, float r) {
    shapes.push_back(Shape{kind, bits, matrices, positions, a, b, r});
    return 0;
  }
  // Not zero and not a single bit, so it cannot be mistaken for a collider's tag when the tests
  // check which bits were used and whether they were put back.
  uint32_t bits = 0x5A5A;
  std::vector<std::string> log;
  std::vector<S3DMatrix> matrices;
  std::vector<S3DVector> positions;
  std::vector<Shape> shapes;
};

// Only the sphere hit query answers true. A true result from TestMarker therefore proves that it
// went through this query, and the stored arguments show with which centre, radius and hit record.
class RecordingCollider : public S3DCollider {
 public:
  bool GetBoundingSphere(S3DVector&, double&) override { return false; }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsHitAgainstSphere(const S3DVector& c, float r, S3DColliderHitInfo& info) override {
    centre = c;
    radius = r;
    seen = &info;
    return true;
  }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  S3DVector centre;
  float radius = 0.0f;
  const S3DColliderHitInfo* seen = nullptr;
};

class MarkerTest : public HeapBalancedTest {
 protected:
  // The base is set up before the model is allocated, and TearDown deletes the model before
  // calling the base, so the whole life of the model lies inside the heap check.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // The marker is handed to the model, and no test deletes it. The returned pointer stays usable
  // for setting further fields while the model lives.
  Marker* AddMarker(const char16_t* name, int32_t type, int32_t shape, int32_t index = -1) {
    auto* m = new Marker;
    m->type = type;
    m->shape = shape;
    m->collider_index = index;
    model->AddMarkerAs(name, m);
    return m;
  }
  // The bone is registered by name, so that a marker's ref_bone can find it, and also put under
  // the root bone. Sine 1 and cosine 0 make a quarter turn about z, which takes +x to +y: the
  // point (2, 0, 0) in the bone ends up at (0, 2, 0) + (1, 2, 3) = (1, 4, 3).
  S3DModelBoneSpace* TurnedBone() {
    auto* bone = new S3DModelBoneSpace;
    model->AddBoneAs(u"arm", bone);
    model->GetRootBone().AddSpace(bone);
    bone->SetLocalMatrix(S3DMatrix().RotateOnZ(1.0, 0.0));
    bone->SetLocalPosition(S3DVector{1.0, 2.0, 3.0});
    return bone;
  }
  S3DModelBuffer* model = nullptr;
};

// The marker starts with type 2 and shape 1, so a name that is not recognised must leave exactly
// these. A null shape in the table means that the attribute is not written at all, which must keep
// the shape as well.
TEST_F(MarkerTest, ReadXMLTakesKnownNamesAndKeepsTheRest) {
  struct Case {
    const char16_t* tag;
    const char16_t* shape;
    int32_t wantType, wantShape;
  } cases[] = {
      {u"collider", u"tube", 3, 2}, {u"position", u"sphere", 0, 0}, {u"effector", u"cube", 4, 1},
      {u"unknown", u"cone", 2, 1},  // both kept from before
      {u"bone_collider", nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    Marker m;
    m.type = 2;
    m.shape = 1;
    m.radius = 0.5f;
    m.collider_index = 7;
    MSystem::SXMLDocument e;
    e.SetTag(c.tag);
    if (c.shape) e.SetAttrString(u"shape", c.shape);
    e.SetAttrReal(u"x", 1.5);
    e.SetAttrString(u"extra", u"kept");
    EXPECT_EQ(m.ReadXML(e), 0);
    EXPECT_EQ(m.type, c.wantType);
    EXPECT_EQ(m.shape, c.wantShape);
    // 1.5 has an exact float form, so the comparison needs no tolerance.
    EXPECT_EQ(m.x, 1.5f);
    EXPECT_EQ(m.radius, 0.5f);  // absent: the current value
    EXPECT_EQ(m.collider_index, 7);
    // An attribute the marker has no field for is not dropped: it stays in the marker's own
    // element.
    ASSERT_NE(m.element.GetAttribute(u"extra"), nullptr);
  }
}

TEST_F(MarkerTest, MarkerTableRoundTripsThroughXML) {
  Marker* a = AddMarker(u"hand", 3, 2, 4);
  // The fields get differing values where they can, so that two of them swapped in writing or
  // reading would be noticed.
  a->q0 = 0.5f, a->q1 = 0.5f, a->q2 = -0.5f, a->q3 = 0.5f;
  a->x = 1.25f, a->y = -2.0f, a->z = 1e-3f;
  a->dx = 0.1f, a->dy = 0.2f, a->dz = 0.3f;
  a->sx = 2.0f, a->sy = 3.0f, a->sz = 0.7f;
  a->radius = 0.125f, a->length = 9.5f;
  a->ref_bone.SetString(u"arm");
  a->element.SetAttrString(u"note", u"left");
  AddMarker(u"foot", 1, 1, 0);
  MSystem::SXMLDocument node;
  ASSERT_EQ(model->WriteMarkersXML(node), 0);
  EXPECT_TRUE(node.GetTagName() == u"markers");
  ASSERT_EQ(node.GetChildCount(), 2u);

  // A second, empty model does the reading, so everything compared below must have travelled
  // through the XML.
  S3DModelBuffer other;
  ASSERT_EQ(other.ReadMarkersXML(node), 0);
  ASSERT_EQ(other.GetMarkerCount(), 2u);
  const Marker* b = other.GetMarkerAs(u"hand");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->type, a->type);
  EXPECT_EQ(b->shape, a->shape);
  EXPECT_EQ(b->collider_index, a->collider_index);
  const float Marker::*reals[] = {&Marker::q0, &Marker::q1, &Marker::q2, &Marker::q3, &Marker::x,
                                  &Marker::y,  &Marker::z,  &Marker::dx, &Marker::dy, &Marker::dz,
                                  &Marker::sx, &Marker::sy, &Marker::sz, &Marker::radius, &Marker::length};
  // Compared for exact equality. Values such as 0.1f have no short exact decimal form, so the text
  // must carry enough digits to give back the same float.
  for (auto r : reals) EXPECT_EQ(b->*r, a->*r);
  EXPECT_TRUE(b->ref_bone == a->ref_bone);
  ASSERT_NE(b->element.GetAttribute(u"note"), nullptr);
  EXPECT_TRUE(*b->element.GetAttribute(u"note") == u"left");
  EXPECT_EQ(other.GetMarkerAs(u"foot")->type, 1);
  // Children without an id are not markers.
  MSystem::SXMLDocument bare;
  bare.SetTag(u"markers");
  auto* child = new MSystem::SXMLDocument;
  child->SetTag(u"position");
  bare.AddChild(child);
  S3DModelBuffer third;
  third.ReadMarkersXML(bare);
  EXPECT_EQ(third.GetMarkerCount(), 0u);
}

// The tag bit is collider_index + base. The index must lie in 0 to 15 and the sum must not be
// negative, otherwise the previous bits stay in force. A sum of 32 or more wraps: 12 + 22 = 34
// gives bit 2. With index 2, base -2 gives bit 0, while base -3 gives -1 and no tag.
TEST_F(MarkerTest, DrawMarkerTagsWithTheColliderBitAndRestoresTheField) {
  struct Case {
    int32_t index, base;
    uint32_t want;  // 0 for "the previous bits"
  } cases[] = {
      {-1, 0, 0}, {0, 0, 1u}, {15, 0, 1u << 15}, {16, 0, 0}, {3, 22, 1u << 25}, {12, 22, 1u << 2},  // 34 mod 32
      {2, -32, 0}, {2, -3, 0}, {2, -2, 1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index * 100 + c.base);
    Marker m;
    m.collider_index = c.index;
    MarkerContext rc;
    // The return value is the bits the shape was drawn under, which for an untagged marker are
    // those already set in the context.
    const uint32_t got = model->DrawMarker(&rc, &m, c.base);
    const uint32_t want = c.want ? c.want : 0x5A5Au;
    EXPECT_EQ(got, want);
    ASSERT_EQ(rc.shapes.size(), 1u);
    EXPECT_EQ(rc.shapes[0].bits, want);
    // The context's field is back to its old value after the draw, whether or not a tag was used.
    EXPECT_EQ(rc.bits, 0x5A5Au);
    EXPECT_EQ(rc.log.front(), "push");
    EXPECT_EQ(rc.log.back(), "pop");
  }
}

// The sphere takes its scale through the matrix: the half turn gives diagonal (-1, -1, 1), and the
// factors 2, 3 and 4 make it (-2, -3, 4), while the radius is passed on unscaled. The cube passes
// its size to DrawBox and keeps the matrix at identity, so the size is not applied twice.
TEST_F(MarkerTest, ShapesAreDrawnUnderTheirOwnTransformations) {
  MarkerContext rc;
  Marker sphere;
  sphere.shape = 0;
  sphere.sx = 2.0f, sphere.sy = 3.0f, sphere.sz = 4.0f;
  sphere.q0 = 0.0f, sphere.q3 = 1.0f;  // half a turn about z
  sphere.x = 1.0f;
  sphere.radius = 0.5f;
  model->DrawMarker(&rc, &sphere, 0);
  Marker tube;
  tube.shape = 2;
  // The direction has length 5 and must be normalised before it is multiplied by the length 10.
  tube.dx = 0.0f, tube.dy = 3.0f, tube.dz = 4.0f;
  tube.length = 10.0f;
  tube.radius = 0.25f;
  model->DrawMarker(&rc, &tube, 0);
  // With a zero direction there is nothing to normalise. The tube is still drawn, with both ends
  // at the origin, and no NaN may come out of the division.
  tube.dy = tube.dz = 0.0f;
  model->DrawMarker(&rc, &tube, 0);
  Marker cube;
  cube.shape = 1;
  cube.sx = 5.0f;
  model->DrawMarker(&rc, &cube, 0);
  ASSERT_EQ(rc.shapes.size(), 4u);
  const MarkerContext::Shape& s = rc.shapes[0];
  EXPECT_EQ(s.kind, "sphere");
  EXPECT_EQ(s.radius, 0.5f);
  ASSERT_EQ(s.matrices.size(), 1u);
  ModelTest::ExpectNear(s.matrices[0], S3DMatrix(-2, 0, 0, 0, -3, 0, 0, 0, 4));
  ModelTest::ExpectNear(s.positions[0], S3DVector{1, 0, 0});
  EXPECT_EQ(rc.shapes[1].kind, "tube");
  EXPECT_NEAR(rc.shapes[1].b.y, 6.0f, 1e-6);  // (0, 0.6, 0.8) x 10
  EXPECT_NEAR(rc.shapes[1].b.z, 8.0f, 1e-6);
  EXPECT_EQ(rc.shapes[1].radius, 0.25f);
  EXPECT_EQ(rc.shapes[2].b.x, 0.0f);  // zero direction: origin to origin
  EXPECT_EQ(rc.shapes[2].b.y, 0.0f);
  EXPECT_EQ(rc.shapes[2].b.z, 0.0f);
  EXPECT_EQ(rc.shapes[3].kind, "box");
  EXPECT_EQ(rc.shapes[3].b.x, 5.0f);
  ModelTest::ExpectNear(rc.shapes[3].matrices[0], S3DMatrix());
}

// The reported bits are the union over the drawn markers: indices 1, 2 and 3 give 2 | 4 | 8 = 0xE.
// Type -1 matches any type, and a null or empty name any name. Both conditions must hold, so type
// 0 with the name of a type 3 marker draws nothing.
TEST_F(MarkerTest, DrawMarkersSelectsByTypeAndName) {
  AddMarker(u"a", 0, 0, 1);
  AddMarker(u"b", 3, 1, 2);
  AddMarker(u"c", 3, 2, 3);
  struct Case {
    int32_t type;
    const char16_t* name;
    uint32_t drawn, bits;
  } cases[] = {
      {-1, u"", 3, 0xE}, {-1, nullptr, 3, 0xE}, {3, u"", 2, 0xC}, {3, u"b", 1, 0x4}, {0, u"b", 0, 0}, {4, u"", 0, 0},
  };
  for (const Case& c : cases) {
    MarkerContext rc;
    // Starts with all bits set, so a call that draws nothing must still write 0.
    uint32_t bits = 0xFFFFFFFFu;
    EXPECT_EQ(model->DrawMarkers(&rc, c.type, c.name, 0, &bits), c.drawn);
    EXPECT_EQ(rc.shapes.size(), c.drawn);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST_F(MarkerTest, MarkerOnATurnedBoneIsPlacedAtTheBone) {
  S3DModelBoneSpace* bone = TurnedBone();
  Marker* m = AddMarker(u"tip", 0, 0, -1);
  m->ref_bone.SetString(u"arm");
  m->x = 2.0f;
  m->radius = 0.5f;
  S3DMatrix bm;
  S3DVector bt;
  bone->GetGlobalTransform(bm, bt);
  S3DMatrix gm;
  S3DVector gt;
  model->GetMarkerBoneMatrix(gm, gt, m);
  // The marker's own offset is not part of this transform: it is the bone's alone.
  ModelTest::ExpectNear(gm, bm);
  ModelTest::ExpectNear(gt, bt);
  // Drawn: the bone's transform appended first, then the marker's.
  MarkerContext rc;
  model->DrawMarker(&rc, m, 0);
  ASSERT_EQ(rc.shapes.size(), 1u);
  ASSERT_EQ(rc.shapes[0].matrices.size(), 2u);
  ModelTest::ExpectNear(rc.shapes[0].matrices[0], bm);
  ModelTest::ExpectNear(rc.shapes[0].positions[0], bt);
  // Placed: the bone turns the offset (2, 0, 0) to (0, 2, 0).
  S3DVector at;
  float radius = 0.0f;
  // The arguments are const, so this is the form that leaves the caller's matrix and position as
  // they are.
  const S3DMatrix m0;
  const S3DVector p0{};
  model->CalcMarkerMatrix(at, radius, m0, p0, m);
  // The bone's position (1, 2, 3) plus the turned offset (0, 2, 0). A turn does not change size,
  // so the radius stays 0.5.
  ModelTest::ExpectNear(at, S3DVector{1.0, 4.0, 3.0});
  EXPECT_FLOAT_EQ(radius, 0.5f);
  // A marker naming an absent bone sits at the identity.
  m->ref_bone.SetString(u"none");
  model->GetMarkerBoneMatrix(gm, gt, m);
  ModelTest::ExpectNear(gm, S3DMatrix());
  ModelTest::ExpectNear(gt, S3DVector{});
}

TEST_F(MarkerTest, MarkerMatrixAndSphereTest) {
  Marker m;
  m.sx = m.sy = m.sz = 2.0f;
  m.radius = 0.75f;
  m.x = 1.0f;
  S3DVector at;
  float radius = 0.0f;
  // Not const, because this form writes the combined matrix and position back. The scale 3 applies
  // to the marker's offset, (1, 0, 0) * 3 + (0, 0, 5) = (3, 0, 5), and multiplies the marker's own
  // scale 2 to give 6.
  S3DMatrix mm(3.0, 3.0, 3.0);
  S3DVector p{0.0, 0.0, 5.0};
  model->CalcMarkerMatrix(at, radius, mm, p, &m);  // the in-place form
  // 0.75 * 3 * 2 = 4.5: the outer scale and the marker's scale both enlarge the radius.
  EXPECT_FLOAT_EQ(radius, 0.75f * 3.0f * 2.0f);
  ModelTest::ExpectNear(at, S3DVector{3.0, 0.0, 5.0});
  ModelTest::ExpectNear(mm, S3DMatrix(6.0, 6.0, 6.0));
  ModelTest::ExpectNear(p, at);
  const S3DMatrix identity;
  const S3DVector zero{};
  model->CalcMarkerMatrix(at, radius, identity, zero, &m);  // copies: no change
  EXPECT_FLOAT_EQ(radius, 1.5f);
  ModelTest::ExpectNear(identity, S3DMatrix());
  RecordingCollider collider;
  S3DColliderHitInfo info;
  // The query gets the placed sphere: offset (1, 0, 0) plus position (0, 1, 0), radius 0.75 * 2 =
  // 1.5. The caller's own hit record must be passed through, not a temporary one.
  EXPECT_TRUE(model->TestMarker(&collider, info, identity, S3DVector{0.0, 1.0, 0.0}, &m));
  EXPECT_EQ(collider.seen, &info);
  EXPECT_FLOAT_EQ(collider.radius, 1.5f);
  ModelTest::ExpectNear(collider.centre, S3DVector{1.0, 1.0, 0.0});
  // A null collider counts as no hit.
  EXPECT_FALSE(model->TestMarker(nullptr, info, identity, zero, &m));
}

}  // namespace

namespace s3d_model_markers_test {

TEST_F(MarkerTest, MarkerCollidersArePlacedInTheBonesSpace) {
  TurnedBone();
  // The placement space and an owner item do not move them: the bones' own
  // space is where the bone physics works.
  model->GetPlacementSpace().SetLocalPosition(S3DVector{100, 0, 0});
  // A segment count of 0 still gives a tube of one piece, and counts beyond 256 are cut to 256.
  // For the other shapes the count is 0, which here means that it is not checked.
  struct Case {
    const char* what;
    int32_t shape;
    float radius;
    float dx;
    uint32_t segments;
    int32_t entryType;
    uint32_t count;  // the entry's count (tube pieces)
  } cases[] = {
      {"sphere", 0, 0.5f, 0.0f, 0, S3DCollision::typeSphere, 0},
      {"cube", 1, 0.5f, 0.0f, 0, S3DCollision::typeCube, 0},
      {"tube of one piece", 2, 0.25f, 1.0f, 0, S3DCollision::typeLineStrip, 1},
      {"tube of sixteen", 2, 0.25f, 1.0f, 16, S3DCollision::typeLineStrip, 16},
      {"tube cut to its most", 2, 0.25f, 1.0f, 100000, S3DCollision::typeLineStrip, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Marker m;
    m.shape = c.shape;
    m.ref_bone.SetString(u"arm");
    m.x = 2.0f;
    m.radius = c.radius;
    m.dx = c.dx;
    // Cleared so that the tubes point along x alone. The turned bone then makes that +y.
    m.dz = 0.0f;
    m.length = 2.0f;
    S3DCollision set;
    set.SetUserClassesMask(0x30);
    // The return value is the set's user classes mask, and the same mask is stored in the entry,
    // shifted up by kUserClassShift.
    EXPECT_EQ(model->AddMarkerCollider(&set, &m, c.segments), 0x30u);
    ASSERT_EQ(set.GetEntryCount(), 1u);
    const S3DCollision::MeshCollision* e = set.GetColliderEntry(0);
    EXPECT_EQ(e->type, c.entryType);
    if (c.count) { EXPECT_EQ(e->count, c.count); }
    EXPECT_EQ(uint32_t(e->maskClasses >> kUserClassShift), 0x30u);
    // The bone at (1, 2, 3) turned a quarter about z carries (2, 0, 0) to (0, 2, 0).
    S3DColliderHitInfo info;
    EXPECT_TRUE(set.IsTouchingSphere(S3DVector{1.0, 4.0, 3.0}, 0.05f, info));
    EXPECT_FALSE(set.IsTouchingSphere(S3DVector{101.0, 4.0, 3.0}, 0.05f, info));
    // The tube runs from (1, 4, 3) to (1, 6, 3), so y 5.9 is still on it. Had the direction not
    // been turned with the bone, the tube would end at (3, 4, 3), the second probe.
    if (c.shape == 2) {  // along the turned direction: +y
      EXPECT_TRUE(set.IsTouchingSphere(S3DVector{1.0, 5.9, 3.0}, 0.05f, info));
      EXPECT_FALSE(set.IsTouchingSphere(S3DVector{3.0, 4.0, 3.0}, 0.05f, info));
    }
    // The set's transformation is what it was.
    EXPECT_EQ(set.HasPushedTransformation(), nullptr);
  }
}

// The NaN direction is its own case because NaN compares neither equal to, less than nor greater
// than zero, so a check for zero length alone would let it pass.
TEST_F(MarkerTest, MarkerCollidersThatMakeNoShapeAddNothing) {
  struct Case {
    const char* what;
    int32_t shape;
    float radius, dx, dy, dz;
  } cases[] = {
      {"sphere of radius 0", 0, 0.0f, 0, 0, 1},
      {"tube without direction", 2, 0.5f, 0, 0, 0},
      {"tube of radius 0", 2, 0.0f, 0, 0, 1},
      {"tube of no-number direction", 2, 0.5f, NAN, 0, 1},
      {"unknown shape", 7, 0.5f, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Marker m;
    m.shape = c.shape;
    m.radius = c.radius;
    m.dx = c.dx;
    m.dy = c.dy;
    m.dz = c.dz;
    // A fresh set for each case, so that the entry count speaks for this marker only.
    S3DCollision set;
    EXPECT_EQ(model->AddMarkerCollider(&set, &m, 4), 0u);
    EXPECT_EQ(set.GetEntryCount(), 0u);
  }
  Marker m;
  EXPECT_EQ(model->AddMarkerCollider(nullptr, &m, 0), 0u);
  S3DCollision set;
  EXPECT_EQ(model->AddMarkerCollider(&set, nullptr, 0), 0u);
  // Preset to a value other than zero: even when there is no set to add to, the flags are written.
  uint32_t flags = 7;
  EXPECT_EQ(model->AddMarkerColliders(nullptr, -1, nullptr, 0, &flags), 0u);
  EXPECT_EQ(flags, 0u);
}

// The name must match as a whole, so b does not take bb. The flags are the union of the classes of
// the markers added: 0x5 as soon as one is added, 0 when none is.
TEST_F(MarkerTest, MarkerCollidersSelectByKindAndExactName) {
  AddMarker(u"a", 0, 0);
  AddMarker(u"b", 3, 1);
  AddMarker(u"bb", 3, 0);
  AddMarker(u"c", 1, 0)->radius = 0.0f;  // makes no shape: not counted
  struct Case {
    int32_t kind;
    const char16_t* name;
    uint32_t added;
    uint32_t flags;
  } cases[] = {
      {-1, nullptr, 3, 0x5}, {-1, u"", 3, 0x5}, {3, nullptr, 2, 0x5}, {3, u"b", 1, 0x5},
      {0, u"b", 0, 0},       {1, nullptr, 0, 0}, {4, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    S3DCollision set;
    set.SetUserClassesMask(0x5);
    uint32_t flags = 0xFFFFFFFFu;
    EXPECT_EQ(model->AddMarkerColliders(&set, c.kind, c.name, 0, &flags), c.added);
    EXPECT_EQ(set.GetEntryCount(), c.added);
    EXPECT_EQ(flags, c.flags);
  }
  // Without user classes a marker is still added and counted.
  S3DCollision bare;
  // With a mask of 0 the flags are 0 although three markers go in. A caller must therefore judge
  // by the returned count, not by the flags, whether something was added.
  bare.SetUserClassesMask(0);
  uint32_t flags = 1;
  EXPECT_EQ(model->AddMarkerColliders(&bare, -1, nullptr, 0, &flags), 3u);
  EXPECT_EQ(flags, 0u);
}

// Kind and lead must both match: arm fits arm, arm_l and armour, but with kind 3 armour drops out
// and two remain. The lead counts only at the start of the name, so rm finds nothing, and a null
// or empty lead takes all names. The flags pointer may be null.
TEST_F(MarkerTest, LeadMarkerCollidersTakeEveryNameThatBeginsWithTheLead) {
  AddMarker(u"arm", 3, 0);
  AddMarker(u"arm_l", 3, 0);
  AddMarker(u"armour", 0, 0);
  AddMarker(u"leg", 3, 0);
  struct Case {
    int32_t kind;
    const char16_t* lead;
    uint32_t added;
  } cases[] = {
      {-1, nullptr, 4}, {-1, u"", 4},  {-1, u"arm", 3}, {3, u"arm", 2},
      {3, u"arm_", 1},  {0, u"arm", 1}, {3, u"arms", 0}, {3, u"l", 1}, {3, u"rm", 0},
  };
  for (const Case& c : cases) {
    S3DCollision set;
    EXPECT_EQ(model->AddLeadMarkerColliders(&set, c.kind, c.lead, 0, nullptr), c.added);
    EXPECT_EQ(set.GetEntryCount(), c.added);
  }
  // The exact form still takes the one name.
  S3DCollision set;
  EXPECT_EQ(model->AddMarkerColliders(&set, 3, u"arm", 0, nullptr), 1u);
}

}  // namespace
