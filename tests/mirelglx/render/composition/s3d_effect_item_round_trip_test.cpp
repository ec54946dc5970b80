// Effect items written, read back (twice, as a reload does) and written
// again with hostile values in every property of their own: the texts are
// equal, and the heap holds nothing afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_effect_item_round_trip_test {

using composer_test::HeapBlocks;
using composer_test::XmlText;
using MSystem::SXMLDocument;
using Serializer = S3DSceneComposer::ItemSerializer;

// Each call fills a fresh element, so two writes share nothing. A failed write is recorded without
// stopping, and whatever reached the element is still returned for the comparison.
std::u16string Written(Serializer& s) {
  SXMLDocument element;
  EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  return XmlText(element);
}

// Takes the first child whose tag type is 1 and skips the others. The result is null when no child
// fits, which the test checks before dereferencing it.
SXMLDocument* Root(SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

// One value for each kind of property that SetHostile writes; booleans need none, as they are
// flipped.
struct Hostile {
  int32_t integer;
  double scalar;
  const char16_t* text;
  S3DVector vector;
};

void SetHostile(Serializer& item, const Hostile& h) {
  // Properties before 19 keep what CreateItem gave them, and so do types without a case below.
  for (uint32_t i = 19; i < item.GetPropertyCount(); ++i) {
    switch (item.GetPropertyType(i)) {
      case typeInteger: item.SetInteger(i, h.integer); break;
      case typeScalar: item.SetScalar(i, h.scalar); break;
      // The flip moves the flag away from its fresh value, so a written flag that ReadElement
      // dropped would make the second text differ.
      case typeBoolean: item.SetBoolean(i, !item.GetBoolean(i)); break;
      case typeSelector: item.SetString(i, h.text); break;
      case typeColor: item.SetVector(i, h.vector); break;
      default: break;
    }
  }
}

TEST(EffectItemElements, HostileValuesSurviveWriteReadWrite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rows cover the integer limits, NaN, both infinities, magnitudes no float can hold, minus
  // zero and a character that takes two UTF-16 units. The test compares texts because NaN never
  // equals itself.
  const Hostile cases[] = {
      {std::numeric_limits<int32_t>::min(), nan, u"\U0001F600", S3DVector{nan, -inf, inf}},
      {std::numeric_limits<int32_t>::max(), -inf, u"", S3DVector{-1e300, 1e300, -0.0}},
      {-1, 1e300, u"local_space", S3DVector{2, -2, 0.5}},
      {0, -0.0, u"spot", S3DVector{0, 0, 0}},
  };
  const char16_t* keywords[] = {u"glow_effector", u"dof_effector", u"shading_effector",
                                u"envmap_target", u"delay_light",  u"ssgi_effect"};
  // Counted before the composer and manager exist and compared after their block closes, so their
  // own allocations do not count as leftovers.
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DCompositionManager manager;
    for (const char16_t* keyword : keywords) {
      for (const Hostile& h : cases) {
        Serializer* first = manager.CreateItem(keyword);
        ASSERT_NE(first, nullptr);
        SetHostile(*first, h);
        const std::u16string text = Written(*first);
        SXMLDocument doc;
        ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
        Serializer* second = manager.CreateItem(keyword);
        ASSERT_NE(Root(doc), nullptr);
        EXPECT_EQ(second->ReadElement(&composer, nullptr, nullptr, *Root(doc)), 0);
        EXPECT_EQ(Written(*second), text) << (&h - cases);
        // Read again into the same item (a reload), it writes the same.
        EXPECT_EQ(second->ReadElement(&composer, nullptr, nullptr, *Root(doc)), 0);
        EXPECT_EQ(Written(*second), text) << (&h - cases);
        // The caller deletes what CreateItem returned; an item left over would show in the final
        // heap count.
        delete zsl_cast<S3DScene::Item>(first);
        delete zsl_cast<S3DScene::Item>(second);
      }
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
