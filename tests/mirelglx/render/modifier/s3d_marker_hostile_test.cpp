// Hostile values for the marker item: radii, lengths and directions that
// are zero, huge or no finite number, classes at and past the word's ends,
// and documents written, read and written again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/modifier/s3d_marker_item.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_marker_hostile_test {

using Marker = S3DMarkerItemSerializer;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class MarkerHostileTest : public HeapBalancedTest {};

std::u16string Written(Marker& m) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(m.WriteElement(0, element, 0), 0);
  return composer_test::XmlText(element);
}

// Every shape with radii and lengths of zero, negative, tiny, huge,
// infinite and NaN, a direction made of them too: the shape goes into the
// set, the set answers its queries and the builder's class word is given
// back.
TEST_F(MarkerHostileTest, ShapesOfExtremeAndNonFiniteSizesAreHarmless) {
  const double values[] = {0.0, -1.0, 1e-300, 1e300, kInf, -kInf, kNaN, 3.5e38};
  for (const char16_t* shape : {u"sphere", u"cube", u"tube"})
    for (double r : values)
      for (double l : values) {
        Marker* m = new Marker;
        m->SetString(Marker::propShape, shape);
        m->SetScalar(Marker::propRadius, r);
        m->SetScalar(Marker::propLength, l);
        m->SetVector(Marker::propDirection, S3DVector{l, r, 1.0});
        m->SetInteger(Marker::propClass, 5);
        S3DCollision set;
        const uint64_t before = set.GetClassMask();
        m->AddCollisionShape(set);
        EXPECT_EQ(set.GetClassMask(), before);
        S3DColliderHitInfo touch, hit, cross;
        set.IsTouchingSphere(S3DVector{0.0, 0.0, 0.5}, 0.1f, touch);
        set.IsHitAgainstSphere(S3DVector{0.0, 0.0, 0.5}, 0.1f, hit);
        set.IsSegmentCrossing(S3DVector{0.0, 0.0, -5.0}, S3DVector{0.0, 0.0, 5.0}, 0.1f, cross);
        S3DModelData::MarkerInfo info;
        m->ToMarkerInfo(info);
        EXPECT_EQ(info.collider_index, 5);
        delete static_cast<S3DScene::Item*>(m);
      }
}

// A marker written, read into a new one and written again gives the same
// text, for classes at the ends of the word and extreme sizes.
TEST_F(MarkerHostileTest, WriteReadWriteGivesTheSameText) {
  composer_test::TestComposer composer;
  const struct {
    const char16_t* type;
    const char16_t* shape;
    int32_t cls;
    double radius, length;
  } rows[] = {
      {u"collider", u"tube", -1, 0.0, 0.0},          {u"collision", u"tube", 41, 1e300, -1e300},
      {u"effector", u"tube", 42, 1e-300, 3.5e38},    {u"bone_collider", u"tube", 63, 2.5, 0.1},
      {u"collider", u"tube", 64, 1.0, 1.0},          {u"collider", u"tube", INT32_MAX, 1.0, 1.0},
      {u"collider", u"tube", INT32_MIN, 1.0, 1.0},   {u"position", u"sphere", 7, 4.0, 4.0},
      {u"collider", u"cube", 3, 4.0, 4.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cls);
    Marker* m = new Marker;
    m->SetString(Marker::propType, r.type);
    m->SetString(Marker::propShape, r.shape);
    m->SetInteger(Marker::propClass, r.cls);
    m->SetScalar(Marker::propRadius, r.radius);
    m->SetScalar(Marker::propLength, r.length);
    m->SetVector(Marker::propDirection, S3DVector{0.0, -1.0, 0.0});
    m->SetName(u"\U0001F600\u8868");  // outside the basic plane, a 0x5C trail byte in Shift-JIS
    const std::u16string first = Written(*m);
    MSystem::SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(first.c_str(), nullptr), 0);
    MSystem::SXMLDocument* top = nullptr;
    for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
      if (doc.GetChildAt(i)->GetTagType() == 1) top = doc.GetChildAt(i);
    ASSERT_NE(top, nullptr);
    Marker* second = new Marker;
    ASSERT_EQ(second->ReadElement(&composer, nullptr, nullptr, *top), 0);
    EXPECT_EQ(Written(*second), first);
    EXPECT_EQ(second->GetColliderClass(), r.cls);
    EXPECT_EQ(second->GetMarkerType(), m->GetMarkerType());
    delete static_cast<S3DScene::Item*>(second);
    delete static_cast<S3DScene::Item*>(m);
  }
}

// Class texts in a document past the integer's range, negative, empty or
// no number at all: the read gives some class without harm, and the class
// bit rule holds for it.
TEST_F(MarkerHostileTest, ClassTextsOutsideTheIntegersRangeReadHarmlessly) {
  composer_test::TestComposer composer;
  Marker* m = new Marker;
  m->SetInteger(Marker::propClass, 12345);
  const std::u16string text = Written(*m);
  delete static_cast<S3DScene::Item*>(m);
  const size_t at = text.find(u"12345");
  ASSERT_NE(at, std::u16string::npos);
  for (const char16_t* v : {u"2147483648", u"-2147483649", u"99999999999999999999", u"", u"abc", u"41.9", u"-1e9",
                            u"\U0001F600"}) {
    std::u16string hostile = text;
    hostile.replace(at, 5, v);
    MSystem::SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(hostile.c_str(), nullptr), 0);
    MSystem::SXMLDocument* top = nullptr;
    for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
      if (doc.GetChildAt(i)->GetTagType() == 1) top = doc.GetChildAt(i);
    ASSERT_NE(top, nullptr);
    Marker* read = new Marker;
    read->ReadElement(&composer, nullptr, nullptr, *top);
    const int32_t c = read->GetColliderClass();
    const uint64_t word = Marker::ClassWord(0, c);
    EXPECT_EQ(word != 0, c >= 0 && c <= Marker::kMaxClass) << c;
    S3DCollision set;
    read->AddCollisionShape(set);
    delete static_cast<S3DScene::Item*>(read);
  }
}

}  // namespace
}  // namespace MirelGL
