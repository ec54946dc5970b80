// The billboard, string billboard, sound and lens flare items written, read
// back (twice, as a reload does) and written again with hostile values in
// every property of their own, counts at and past their caps included: the
// texts are equal, and the heap holds nothing afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_billboard_sound_flare_round_trip_test {

using composer_test::HeapBlocks;
using composer_test::XmlText;
using MSystem::SXMLDocument;
using Serializer = S3DSceneComposer::ItemSerializer;

std::u16string Written(Serializer& s) {
  SXMLDocument element;
  EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  return XmlText(element);
}

SXMLDocument* Root(SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

struct Hostile {
  int32_t integer;
  double scalar;
  const char16_t* text;
  S3DVector vector;
};

// Every own property; the count grows the table while the walk runs, so
// the properties it adds get values too.
void SetHostile(Serializer& item, const Hostile& h) {
  for (uint32_t i = 19; i < item.GetPropertyCount(); ++i) {
    switch (item.GetPropertyType(i)) {
      case typeInteger: item.SetInteger(i, h.integer); break;
      case typeScalar: item.SetScalar(i, h.scalar); break;
      case typeBoolean: item.SetBoolean(i, !item.GetBoolean(i)); break;
      case typeSelector: item.SetString(i, h.text); break;
      case typeColor:
      case typeDirection: item.SetVector(i, h.vector); break;
      case typeVector2: {
        const double pair[2] = {h.scalar, h.vector.x};
        item.SetVectorX(i, pair, sizeof pair);
        break;
      }
      default: break;
    }
  }
}

TEST(BillboardSoundFlareElements, HostileValuesSurviveWriteReadWrite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Hostile cases[] = {
      {std::numeric_limits<int32_t>::min(), nan, u"\U0001F600A-\U0001F601", S3DVector{nan, -inf, inf}},
      {std::numeric_limits<int32_t>::max(), -inf, u"", S3DVector{-1e300, 1e300, -0.0}},
      {64, 1e300, u"\xD800\\-\xDC00", S3DVector{2, -2, 0.5}},
      {65, -0.0, u"表ソ\\\\n", S3DVector{0, 0, 0}},
      {256, 1.5, u"A-Z\n0-9", S3DVector{0, 0, -1}},
      {257, -1.0, u"left", S3DVector{0, 1, 0}},
      {-1, 0.25, u"no_z_operation", S3DVector{1, 0, 0}},
  };
  const char16_t* keywords[] = {u"billboard", u"string_billboard", u"sound_item", u"lens_flare"};
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DCompositionManager manager;
    for (const char16_t* keyword : keywords) {
      for (const Hostile& h : cases) {
        SCOPED_TRACE(testing::Message() << std::string(keyword, keyword + std::u16string(keyword).size()) << " case "
                                        << (&h - cases));
        Serializer* first = manager.CreateItem(keyword);
        ASSERT_NE(first, nullptr);
        SetHostile(*first, h);
        const std::u16string text = Written(*first);
        SXMLDocument doc;
        ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
        Serializer* second = manager.CreateItem(keyword);
        ASSERT_NE(Root(doc), nullptr);
        EXPECT_EQ(second->ReadElement(&composer, nullptr, nullptr, *Root(doc)), 0);
        EXPECT_EQ(Written(*second), text);
        EXPECT_EQ(second->GetPropertyCount(), first->GetPropertyCount());
        // Read again into the same item (a reload), it writes the same.
        EXPECT_EQ(second->ReadElement(&composer, nullptr, nullptr, *Root(doc)), 0);
        EXPECT_EQ(Written(*second), text);
        delete zsl_cast<S3DScene::Item>(first);
        delete zsl_cast<S3DScene::Item>(second);
      }
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
