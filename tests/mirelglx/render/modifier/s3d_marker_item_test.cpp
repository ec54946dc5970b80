// The marker item: its defaults, the type and shape lists with the
// collision flag, the enabled properties, the collision shapes with their
// class bit, the conversion to a model marker record and the keyword.
#include "common/mirelglx/render/modifier/s3d_marker_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_marker_item_test {

using Marker = S3DMarkerItemSerializer;

// The marker is allocated after the base class's SetUp and deleted before its TearDown, so its
// whole lifetime lies inside the base's bracket. Keep that nesting when adding members that
// allocate.
class MarkerItemTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    marker = new Marker;
  }
  void TearDown() override {
    // Deleting through the S3DScene::Item base relies on that base having a virtual destructor.
    // The last test deletes its second marker the same way.
    delete static_cast<S3DScene::Item*>(marker);
    HeapBalancedTest::TearDown();
  }
  // The qualified call picks the scene item's own GetItemFlags and bypasses virtual dispatch.
  bool Collides() { return (marker->S3DScene::Item::GetItemFlags() & S3DScene::Item::itemCollision) != 0; }
  // A null string becomes the text (null), because building a u16string from a null pointer is
  // undefined; a missing text then shows as a failed comparison.
  std::u16string Text(uint32_t index) {
    const char16_t* t = marker->GetString(index);
    return t ? std::u16string(t) : u"(null)";
  }
  // The entries the marker adds to a fresh set with the given class word.
  struct Added {
    int32_t count = 0;
    // The type of the first entry alone; it stays -1 when the set holds none.
    int32_t type = -1;
    uint64_t classes = 0;
    // The set's class word as read right after AddCollisionShape, to show that the marker put back
    // the word it was given.
    uint64_t setWordAfter = 0;
  };
  // Overwrites the set's class word, lets the marker add its shape, then reads back what the set
  // holds. The count covers the whole set, so it equals the marker's own entries only if the set
  // was empty before. The set stays with the caller, who can probe it afterwards.
  Added AddTo(S3DCollision& set, uint64_t word = S3DCollision::kInitialClassMask) {
    set.SetClassMask(word);
    marker->AddCollisionShape(set);
    Added a;
    a.setWordAfter = set.GetClassMask();
    MSystem::SArray<S3DCollision::MeshCollision*> entries;
    // The mask has all 64 bits set, up to bit 63, which class 41 uses, so it leaves no class bit
    // out.
    set.CollectEntriesByClass(entries, 0, ~uint64_t{0});
    a.count = static_cast<int32_t>(entries.GetLength());
    // An empty list is never indexed. When a shape adds several entries, only the first one is
    // described.
    if (a.count) a.type = entries[0]->type, a.classes = entries[0]->maskClasses;
    entries.FreeStorage();
    return a;
  }
  Marker* marker = nullptr;
};

TEST_F(MarkerItemTest, ANewMarkerIsABoneColliderSphereWithCollision) {
  EXPECT_STREQ(marker->GetClassName(), "MirelGL::S3DMarkerItemSerializer");
  EXPECT_EQ(std::u16string(marker->GetKeyword()), u"marker");
  EXPECT_EQ(marker->GetDrawLayer(), 9);
  EXPECT_EQ(Text(17), u"static_item1");
  EXPECT_TRUE(Collides());
  EXPECT_EQ(Text(Marker::propType), u"bone_collider");
  EXPECT_EQ(Text(Marker::propShape), u"sphere");
  EXPECT_EQ(marker->GetInteger(Marker::propClass), -1);
  S3DVector d;
  marker->GetVector(d, Marker::propDirection);
  EXPECT_EQ(d.x, 0.0);
  EXPECT_EQ(d.y, 0.0);
  EXPECT_EQ(d.z, 1.0);
  EXPECT_EQ(marker->GetScalar(Marker::propRadius), 1.0);
  EXPECT_EQ(marker->GetScalar(Marker::propLength), 1.0);
  // Indices 0 to 18 come before the marker's own six, 19 to 24. The assertion stops the test
  // before the loop below can index past the end.
  ASSERT_EQ(marker->GetPropertyCount(), 25u);
  // The order of the rows matters: row i is checked against property 19 + i, so direction, row 3,
  // must be property 22.
  const struct {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
  } rows[] = {{u"marker_type", typeSelector, 0x101d},  {u"shape_type", typeSelector, 0x101d},
              {u"collider_class", typeInteger, 0x1001}, {u"direction", typeDirection, 0x1002},
              {u"marker_radius", typeScalar, 0x1000},  {u"marker_length", typeScalar, 0x1000}};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(marker->FindProperty(rows[i].key), static_cast<int32_t>(19 + i));
    EXPECT_EQ(marker->GetPropertyType(19 + i), rows[i].type);
    EXPECT_EQ(marker->GetPropertyFlags(19 + i), rows[i].flags);
    double lo, hi;
    EXPECT_FALSE(marker->GetPropertyRange(19 + i, lo, hi));
  }
  EXPECT_EQ(std::u16string(marker->GetPropertyLabel(21)), u"当たり判定クラス");
  EXPECT_EQ(std::u16string(marker->GetGroupCaption(0)), u"基本設定");
  EXPECT_EQ(std::u16string(marker->GetGroupCaption(1)), u"マーカー");
  EXPECT_EQ(marker->GetGroupCaption(2), nullptr);
  // Default sphere, class -1: a sphere entry that carries no class bit.
  S3DCollision set;
  const Added a = AddTo(set);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(a.type, S3DCollision::typeSphere);
  EXPECT_EQ(a.classes, S3DCollision::kInitialClassMask);
}

// The steps form a chain, each starting from the state the one before left. Matching is exact and
// case-sensitive: after effector, the text Collider leaves effector in place, and box leaves the
// shape at tube. Changing the type keeps the shape, and changing the shape keeps the collision
// flag.
TEST_F(MarkerItemTest, TheTypeSetsTheCollisionFlagAndUnknownTextsChangeNothing) {
  const struct {
    uint32_t property;
    const char16_t* text;
    const char16_t* type;
    const char16_t* shape;
    bool collides;
  } steps[] = {
      {Marker::propType, u"position", u"position", u"sphere", false},
      {Marker::propType, u"nothing", u"position", u"sphere", false},
      {Marker::propType, nullptr, u"position", u"sphere", false},
      {Marker::propType, u"effector", u"effector", u"sphere", true},
      {Marker::propType, u"Collider", u"effector", u"sphere", true},
      {Marker::propShape, u"tube", u"effector", u"tube", true},
      {Marker::propShape, u"box", u"effector", u"tube", true},
      {Marker::propType, u"collision", u"collision", u"tube", true},
      {Marker::propShape, u"cube", u"collision", u"cube", true},
      {Marker::propType, u"position", u"position", u"cube", false},
      {Marker::propType, u"collider", u"collider", u"cube", true},
  };
  for (const auto& s : steps) {
    marker->SetString(s.property, s.text);
    SCOPED_TRACE(std::string(s.text ? "text" : "null"));
    EXPECT_EQ(Text(Marker::propType), s.type);
    EXPECT_EQ(Text(Marker::propShape), s.shape);
    EXPECT_EQ(Collides(), s.collides);
  }
  MSystem::SObjectArray<MSystem::SString> types, shapes;
  ASSERT_TRUE(marker->GetChoiceList(Marker::propType, types));
  ASSERT_TRUE(marker->GetChoiceList(Marker::propShape, shapes));
  ASSERT_EQ(types.GetLength(), 5u);
  ASSERT_EQ(shapes.GetLength(), 3u);
  // The order is the numbering of the types: collider stands at index 3, the number the marker
  // record carries for it, as tube is shape 2.
  const char16_t* typeNames[] = {u"position", u"bone_collider", u"collision", u"collider", u"effector"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(std::u16string(types[i]->GetString()), typeNames[i]);
  EXPECT_EQ(std::u16string(shapes[2]->GetString()), u"tube");
}

// In the cases below the shape is off only for position, the direction is on for position or a
// tube, the radius is off for a cube, and the length is on only for the tube.
TEST_F(MarkerItemTest, EnabledPropertiesFollowTypeAndShape) {
  // These two lists hold for a new marker, a bone_collider sphere, so they must run before any
  // SetString. Properties 20 and 22 to 24 are left to the table.
  for (uint32_t n : {3u, 4u, 5u, 7u, 8u, 9u, 10u, 12u, 13u, 14u, 15u, 16u}) EXPECT_FALSE(marker->IsPropertyEnabled(n));
  for (uint32_t n : {0u, 1u, 2u, 6u, 11u, 17u, 18u, 19u, 21u}) EXPECT_TRUE(marker->IsPropertyEnabled(n));
  const struct {
    const char16_t* type;
    const char16_t* shape;
    bool shapeOn, directionOn, radiusOn, lengthOn;
  } cases[] = {{u"position", u"sphere", false, true, true, false},
               {u"bone_collider", u"sphere", true, false, true, false},
               {u"bone_collider", u"cube", true, false, false, false},
               {u"collision", u"tube", true, true, true, true},
               {u"position", u"cube", false, true, false, false}};
  for (const auto& c : cases) {
    marker->SetString(Marker::propType, c.type);
    // The shape is stored even while its property is disabled: position with cube has the shape
    // off, yet the cube still turns the radius off.
    marker->SetString(Marker::propShape, c.shape);
    // The trace number is ten times the type's length plus the shape's length: position with
    // sphere gives 8 * 10 + 6 = 86.
    SCOPED_TRACE(std::u16string(c.type).size() * 10 + std::u16string(c.shape).size());
    EXPECT_EQ(marker->IsPropertyEnabled(Marker::propShape), c.shapeOn);
    EXPECT_EQ(marker->IsPropertyEnabled(Marker::propDirection), c.directionOn);
    EXPECT_EQ(marker->IsPropertyEnabled(Marker::propRadius), c.radiusOn);
    EXPECT_EQ(marker->IsPropertyEnabled(Marker::propLength), c.lengthOn);
  }
}

// Class c sets bit 22 + c of the class word only for 0 <= c <= 41; the low
// 22 bits stay, and the set's own word is given back afterwards.
TEST_F(MarkerItemTest, TheClassBitGoesFromBitTwentyTwoAndOnlyWhereTheWordHasIt) {
  // Bit 30 is the bit of class 8. A class in range replaces it, so class 3 gives bits 0, 2 and 25
  // only, while a class out of range leaves it standing.
  const uint64_t word = 0x5ull | (uint64_t{1} << 30);  // scene bits 0 and 2, a user bit
  // Class 41 lands on 22 + 41 = 63, the top bit. Class 42 would need a shift by 64, which is
  // undefined for a 64-bit word, and 22 + INT32_MAX does not fit an int32_t, so the range has to
  // be tested before adding or shifting.
  const struct {
    int32_t c;
    uint64_t expected;
  } cases[] = {{-1, word},
               {0, 0x5ull | (uint64_t{1} << 22)},
               {3, 0x5ull | (uint64_t{1} << 25)},
               {41, 0x5ull | (uint64_t{1} << 63)},
               {42, word},
               {50, word},
               {64, word},
               {INT32_MAX, word},
               {INT32_MIN, word}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.c);
    EXPECT_EQ(Marker::ClassWord(word, k.c), k.expected);
    marker->SetInteger(Marker::propClass, k.c);
    // The property keeps the number as given, even out of range; the limit applies only when the
    // class word is formed.
    EXPECT_EQ(marker->GetInteger(Marker::propClass), k.c);
    S3DCollision set;
    const Added a = AddTo(set, word);
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.classes, k.expected);
    EXPECT_EQ(a.setWordAfter, word);
  }
}

TEST_F(MarkerItemTest, ShapesAreASphereABoxAndATubeAlongTheUnitDirection) {
  marker->SetScalar(Marker::propRadius, 0.5);
  marker->SetScalar(Marker::propLength, 4.0);
  // The length must come from propLength alone. With the direction normalised the tube ends at y =
  // 4 and its radius carries it to 4.5, so the probe at 4.7 misses; unnormalised it would run to 3
  // * 4 = 12 and the probe would hit.
  marker->SetVector(Marker::propDirection, S3DVector{0.0, 3.0, 0.0});  // not of unit length
  // Stored as written.
  S3DVector d;
  marker->GetVector(d, Marker::propDirection);
  EXPECT_EQ(d.y, 3.0);
  struct Probe {
    S3DVector centre;
    bool hits;
  };
  // A type of -1 skips the type check for the tube, which is judged by its probes alone. The probe
  // at y = 3.9 tells the tube from the other two shapes.
  const struct {
    const char16_t* shape;
    int32_t type;
    Probe probes[3];
  } cases[] = {
      {u"sphere", S3DCollision::typeSphere, {{{0, 0, 0.45}, true}, {{0, 0, 0.7}, false}, {{0, 3.9, 0}, false}}},
      {u"cube", S3DCollision::typeCube, {{{0.95, 0.95, 0.0}, true}, {{1.3, 0, 0}, false}, {{0, 3.9, 0}, false}}},
      {u"tube", -1, {{{0, 3.9, 0}, true}, {{0, 4.7, 0}, false}, {{0.45, 2.0, 0}, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string(c.shape).size());
    marker->SetString(Marker::propShape, c.shape);
    S3DCollision set;
    const Added a = AddTo(set);
    ASSERT_GE(a.count, 1);
    if (c.type >= 0) {
      EXPECT_EQ(a.type, c.type);
    }
    for (const Probe& p : c.probes) {
      S3DColliderHitInfo info;
      // The probe's radius of 0.01 is smaller than the gap between each probe and the surface: at
      // 0.45 it lies 0.05 inside the sphere of radius 0.5, at 0.7 it lies 0.2 outside.
      EXPECT_EQ(set.IsTouchingSphere(p.centre, 0.01f, info), p.hits) << p.centre.x << " " << p.centre.y;
    }
  }
  // A zero direction gives a tube of zero length at the origin.
  marker->SetVector(Marker::propDirection, S3DVector{});
  S3DCollision set;
  AddTo(set);
  S3DColliderHitInfo near, far;
  EXPECT_TRUE(set.IsTouchingSphere(S3DVector{0.0, 0.0, 0.45}, 0.01f, near));
  EXPECT_FALSE(set.IsTouchingSphere(S3DVector{0.0, 1.0, 0.0}, 0.01f, far));
}

// The values written are exact in binary floating point, so narrowing them to float loses nothing
// and exact comparison works; only the two square roots need a tolerance.
TEST_F(MarkerItemTest, TheMarkerRecordCarriesEveryValue) {
  marker->SetString(Marker::propType, u"collider");
  marker->SetString(Marker::propShape, u"tube");
  marker->SetInteger(Marker::propClass, 7);
  marker->SetVector(Marker::propDirection, S3DVector{0.5, -1.0, 2.0});
  marker->SetScalar(Marker::propRadius, 0.25);
  marker->SetScalar(Marker::propLength, 3.5);
  // Property 0 becomes x, y, z of the record, property 2 becomes sx, sy, sz, and the matrix in
  // property 1 becomes the quaternion q0 to q3.
  marker->SetVector(0, S3DVector{1.0, 2.0, -3.0});
  marker->SetVector(2, S3DVector{2.0, 1.0, 0.5});
  // A quarter turn about z.
  S3DMatrix r;
  // This takes the x axis to y, a turn of +90 degrees for column vectors. The half angle is 45
  // degrees, so q0 = cos 45 and q3 = sin 45, both about 0.7071. The other entries stay as the
  // constructor left them.
  r.m[0][0] = 0, r.m[0][1] = -1, r.m[1][0] = 1, r.m[1][1] = 0;
  marker->SetMatrix(1, r);
  S3DModelData::MarkerInfo info;
  marker->ToMarkerInfo(info);
  EXPECT_EQ(info.type, 3);
  EXPECT_EQ(info.shape, 2);
  EXPECT_EQ(info.collider_index, 7);
  EXPECT_NEAR(info.q0, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(info.q1, 0.0f);
  EXPECT_EQ(info.q2, 0.0f);
  EXPECT_NEAR(info.q3, std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(info.x, 1.0f);
  EXPECT_EQ(info.y, 2.0f);
  EXPECT_EQ(info.z, -3.0f);
  EXPECT_EQ(info.dx, 0.5f);
  EXPECT_EQ(info.dy, -1.0f);
  EXPECT_EQ(info.dz, 2.0f);
  EXPECT_EQ(info.sx, 2.0f);
  EXPECT_EQ(info.sy, 1.0f);
  EXPECT_EQ(info.sz, 0.5f);
  EXPECT_EQ(info.radius, 0.25f);
  EXPECT_EQ(info.length, 3.5f);
}

// Disabled properties are neither written nor read (the composer's rule), so
// the round trip uses a tube collider, for which every value is enabled.
TEST_F(MarkerItemTest, ValuesSurviveADocumentAndTheKeywordMakesAMarker) {
  // The values set here differ from a new marker's defaults, so a value that was not read back
  // shows up as a mismatch.
  marker->SetString(Marker::propType, u"collider");
  marker->SetString(Marker::propShape, u"tube");
  marker->SetInteger(Marker::propClass, 12);
  marker->SetVector(Marker::propDirection, S3DVector{1.0, 0.0, 0.0});
  marker->SetScalar(Marker::propRadius, 0.75);
  marker->SetScalar(Marker::propLength, 2.5);
  MSystem::SXMLDocument element;
  ASSERT_EQ(marker->WriteElement(0, element, 0), 0);
  const std::u16string text = composer_test::XmlText(element);
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  MSystem::SXMLDocument* root = nullptr;
  // The parsed document is a container, so the marker's element is looked for among its children;
  // the last child with tag type 1 is taken.
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
  ASSERT_NE(root, nullptr);
  composer_test::TestComposer composer;
  S3DCompositionManager manager;
  S3DSceneComposer::ItemCreator* creator = manager.FindItemCreator(u"marker");
  ASSERT_NE(creator, nullptr);
  // The created object belongs to the test, which deletes it at the end; the fixture only looks
  // after its own marker.
  Marker* second = Marker::FromObject(creator->Create());
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->ReadElement(&composer, nullptr, nullptr, *root), 0);
  EXPECT_EQ(second->GetMarkerType(), 3);
  EXPECT_EQ(second->GetShape(), 2);
  EXPECT_TRUE(second->S3DScene::Item::GetItemFlags() & S3DScene::Item::itemCollision);
  EXPECT_EQ(second->GetColliderClass(), 12);
  EXPECT_EQ(second->GetDirection().x, 1.0);
  EXPECT_EQ(second->GetRadius(), 0.75);
  EXPECT_EQ(second->GetLength(), 2.5);
  delete static_cast<S3DScene::Item*>(second);
}

}  // namespace
}  // namespace MirelGL
