// The bone physics material item: its defaults and property table, the
// collision mask word, transparency, the presets, and its values through a
// document and through the keyword registry.
#include "common/mirelglx/render/mesh/s3d_bone_phys_material.h"

#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_bone_phys_material_test {

using Material = S3DBonePhysMaterialSerializer;

// Each test gets a fresh material holding its defaults, so writes made by one test never reach
// another.
class BonePhysMaterialTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    material = new Material;
  }
  void TearDown() override {
    // Freed before the base TearDown, mirroring SetUp, so the material lives entirely between the
    // base's two calls.
    delete static_cast<S3DScene::Item*>(material);
    HeapBalancedTest::TearDown();
  }
  Material* material = nullptr;
};

// The table has 30 properties, numbered 0 to 29. The eleven physics ones fill 19 to 29, and the
// loop checks each for key, type, flags, range and default.
TEST_F(BonePhysMaterialTest, DefaultsAndThePropertyTable) {
  EXPECT_STREQ(material->GetClassName(), "MirelGL::S3DBonePhysMaterialSerializer");
  EXPECT_EQ(std::u16string(material->GetKeyword()), u"bone_phys_material");
  ASSERT_EQ(material->GetPropertyCount(), 30u);
  struct Row {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
    double value;  // the default
    double minimum, maximum;
  };
  // The order matters: a row's position gives its property number, so attenuation is 19,
  // limited_angle 26 and phys_ex_flags1 29. A row inserted or moved shifts every check after it.
  const Row rows[] = {
      {u"attenuation", typeScalar, 0x1041, 0.995, 0, 1},  {u"shrinkable", typeScalar, 0x1041, 0.9, 0, 1},
      {u"elasticity", typeScalar, 0x1041, 0.9, 0, 1},     {u"min_stretch", typeScalar, 0x1041, 0.95, 0, 1},
      {u"max_stretch", typeScalar, 0x1041, 1.05, 1, 2},   {u"hardness", typeScalar, 0x1041, 0.1, 0, 1},
      {u"effect", typeScalar, 0x1041, 0.5, 0, 1},         {u"limited_angle", typeScalar, 0x1041, 120.0, 0, 180},
      {u"collision_radius", typeScalar, 0x1001, 0.0, 0, 0}, {u"frictional_resistance", typeScalar, 0x1041, 0.001, 0, 1},
      {u"phys_ex_flags1", typeInteger, 0x1021, 0.0, 0, 0},
  };
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    const uint32_t n = 19 + i;
    SCOPED_TRACE(n);
    EXPECT_EQ(material->FindProperty(rows[i].key), static_cast<int32_t>(n));
    EXPECT_EQ(material->GetPropertyType(n), rows[i].type);
    EXPECT_EQ(material->GetPropertyFlags(n), rows[i].flags);
    // Starting at -1 matters because no row has that as a limit: a call that returned true without
    // filling in the range would fail below.
    double lo = -1, hi = -1;
    const bool ranged = material->GetPropertyRange(n, lo, hi);
    // Flag bit 0x40 marks a property that has a range. 0x1041 contains it, while 0x1001 and 0x1021
    // do not, so the 0, 0 limits in the collision_radius and phys_ex_flags1 rows are placeholders
    // that are not compared.
    EXPECT_EQ(ranged, (rows[i].flags & 0x40) != 0);
    if (ranged) {
      EXPECT_EQ(lo, rows[i].minimum);
      EXPECT_EQ(hi, rows[i].maximum);
    }
    if (rows[i].type == typeScalar)
      EXPECT_EQ(material->GetScalar(n), rows[i].value);
    else
      EXPECT_EQ(material->GetInteger(n), 0);
    EXPECT_TRUE(material->IsPropertyEnabled(n));
  }
  // The second flag word has no key among the rows above, so it is read straight from the
  // parameters.
  EXPECT_EQ(material->GetParameters().ex_flags2, 0u);
  EXPECT_EQ(std::u16string(material->GetPropertyLabel(26)), u"制限角");
  EXPECT_EQ(std::u16string(material->GetPropertyDescription(29)),
            u"当たり判定から除外するクラスのビットマスク\n０の時には全てに当たり判定有効");
  EXPECT_EQ(material->GetPropertyDescription(22), nullptr);
  for (uint32_t n = 0; n < 19; ++n) EXPECT_EQ(material->IsPropertyEnabled(n), n < 2) << n;
  EXPECT_EQ(std::u16string(material->GetGroupCaption(0)), u"基本設定");
  EXPECT_EQ(std::u16string(material->GetGroupCaption(1)), u"物理演算パラメータ");
  EXPECT_EQ(material->GetGroupCaption(2), nullptr);
  // Reading a scalar where there is none gives 0.0: 30 is one past the last property, and 18 holds
  // an integer.
  EXPECT_EQ(material->GetScalar(30), 0.0);
  EXPECT_EQ(material->GetScalar(18), 0.0);
}

// Writing the mask keeps its low 16 bits, and bit 16 is set in the stored word when the written
// value is not zero. Reading returns the low 16 bits alone: 5 is stored as 0x10005 and reads as 5.
// Writing 0x10000 reads back as 0 but is stored as 0x10000, so it stays distinct from a written 0.
TEST_F(BonePhysMaterialTest, TheMaskWordKeepsSixteenBitsAndMarksANonZeroMask) {
  const struct {
    int32_t written;
    uint32_t stored;
    int32_t read;
  } cases[] = {{0, 0, 0},
               {5, 0x10005, 5},
               {0x12345, 0x12345, 0x2345},
               {0x10000, 0x10000, 0},
               {-1, 0x1FFFF, 0xFFFF},
               {0xFFFF, 0x1FFFF, 0xFFFF}};
  // The cases share one material, so 0x10000 written right after 0x12345 also shows that the old
  // low bits are replaced, not merged.
  for (const auto& k : cases) {
    material->SetInteger(29, k.written);
    EXPECT_EQ(material->GetParameters().ex_flags1, k.stored) << k.written;
    EXPECT_EQ(material->GetInteger(29), k.read) << k.written;
  }
}

TEST_F(BonePhysMaterialTest, ScalarsAreStoredUncheckedAndTransparencyIsClamped) {
  // Each property gets its own negative value, below every minimum in the table, so the ranges do
  // not limit what SetScalar stores. The values are exact in binary, which allows the plain
  // equality.
  for (uint32_t n = 19; n < 29; ++n) {
    material->SetScalar(n, -7.25 - n);
    EXPECT_EQ(material->GetScalar(n), -7.25 - n) << n;
  }
  // Reading the fields directly ties the numbers to the members: -7.25 - 19 is -26.25 and -7.25 -
  // 28 is -35.25. A getter and setter that shared a wrong mapping would still pass the loop above.
  EXPECT_EQ(material->GetParameters().attenuation, -26.25);
  EXPECT_EQ(material->GetParameters().frictional_resistance, -35.25);
  const struct {
    double written;
    int32_t level;
  } cases[] = {{1.5, 256}, {-0.2, 0}, {0.5, 128}, {0.25, 64}};
  // Transparency is held as a level from 0 to 256 and read back as level / 256. So 1.5 is clamped
  // to 256 and reads as 1.0, while 0.25 becomes 64 and reads as 0.25.
  for (const auto& k : cases) {
    material->SetScalar(3, k.written);
    EXPECT_EQ(material->GetTransparencyLevel(), k.level) << k.written;
    EXPECT_EQ(material->GetScalar(3), k.level / 256.0) << k.written;
    EXPECT_NE(material->GetChangeBits() & S3DSceneComposer::CommonSerializer::changeTransparency, 0u);
  }
  material->SetInteger(18, 7);
  EXPECT_EQ(material->GetInteger(18), 7);
}

TEST_F(BonePhysMaterialTest, ThePresetsHoldTheirValues) {
  const struct {
    const char16_t* name;
    double reals[10];
  } expected[] = {
      {u"[@preset:板金]", {0.9999, 0.9, 0.9, 0.99, 1.01, 0.9, 0.5, 120, 0, 0.001}},
      {u"[@preset:プラスチック板]", {0.99, 0.9, 0.9, 0.9, 1.1, 0.7, 0.5, 120, 0, 0.001}},
      {u"[@preset:ゴム膜（硬質）]", {0.99, 0.9, 0.9, 0.9, 1.1, 0.5, 0.5, 120, 0, 0.001}},
      {u"[@preset:ゴム膜（軟質）]", {0.99, 0.9, 0.9, 0.7, 1.5, 0.3, 0.5, 120, 0, 0.001}},
      {u"[@preset:布（厚手）]", {0.997, 0.7, 0.7, 0.95, 1.05, 0.13, 0.5, 120, 0, 0.001}},
      {u"[@preset:布（薄手）]", {0.999, 0.7, 0.7, 0.95, 1.05, 0.1, 0.5, 120, 0, 0.001}},
      {u"[@preset:フィルム]", {0.9999, 0.8, 0.8, 0.99, 1.01, 0.03, 0.5, 120, 0, 0.001}},
  };
  // The expected rows must follow the order of kPresets, with one for each preset, because the
  // same index is used for both.
  for (uint32_t i = 0; i < bonephys::kPresetCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::u16string(bonephys::kPresets[i].name), expected[i].name);
    const bonephys::Preset* found = bonephys::FindPreset(expected[i].name);
    // Comparing addresses shows that the lookup returns the table's own entry, and that no earlier
    // entry has the same name.
    ASSERT_EQ(found, &bonephys::kPresets[i]);
    S3DBonePhysicsParameters p;
    // Both flag words start non-zero so that the zeros checked below must come from ApplyPreset:
    // applying a preset also drops any collision mask set before.
    p.ex_flags1 = 0x10003, p.ex_flags2 = 9;
    bonephys::ApplyPreset(p, *found);
    for (uint32_t r = 0; r < 10; ++r) EXPECT_EQ(p.*bonephys::kReals[r], expected[i].reals[r]) << r;
    EXPECT_EQ(p.ex_flags1, 0u);
    EXPECT_EQ(p.ex_flags2, 0u);
  }
  // Half-width parentheses, another case or a prefix name no preset.
  for (const char16_t* other : {u"[@preset:ゴム膜(硬質)]", u"[@preset:板金", u"", u"[@PRESET:板金]"})
    EXPECT_EQ(bonephys::FindPreset(other), nullptr);
  EXPECT_EQ(bonephys::FindPreset(nullptr), nullptr);
}

// Multiples of 0.125 are exact in binary, here 2.375 to 3.5, and differ from the defaults, so the
// second material can only have got them from the document.
TEST_F(BonePhysMaterialTest, ValuesSurviveADocument) {
  for (uint32_t n = 19; n < 29; ++n) material->SetScalar(n, 0.125 * n);
  material->SetInteger(29, 0x2345);
  MSystem::SXMLDocument element;
  ASSERT_EQ(material->WriteElement(0, element, 0), 0);
  const std::u16string text = composer_test::XmlText(element);
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  MSystem::SXMLDocument* root = nullptr;
  // The parsed document is a container, and the written element is its child of tag type 1. The
  // pointer refers into doc, which must outlive the read.
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
  ASSERT_NE(root, nullptr);
  composer_test::TestComposer composer;
  Material* second = new Material;
  ASSERT_EQ(second->ReadElement(&composer, nullptr, nullptr, *root), 0);
  for (uint32_t n = 19; n < 29; ++n) EXPECT_EQ(second->GetScalar(n), 0.125 * n) << n;
  // This checks the stored word rather than the value GetInteger returns, so the marker in bit 16
  // must survive as well as the mask 0x2345.
  EXPECT_EQ(second->GetParameters().ex_flags1, 0x12345u);
  delete static_cast<S3DScene::Item*>(second);
}

TEST_F(BonePhysMaterialTest, TheKeywordMakesTheMaterial) {
  S3DCompositionManager manager;
  S3DSceneComposer::ItemCreator* creator = manager.FindItemCreator(u"bone_phys_material");
  ASSERT_NE(creator, nullptr);
  // FromObject narrows the general object from the creator to the material type. The test owns the
  // result and deletes it below.
  Material* made = Material::FromObject(creator->Create());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetScalar(19), 0.995);
  EXPECT_TRUE(made->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass));
  // Converting to the base and back must give the same address, and a null object gives null.
  EXPECT_EQ(Material::FromObject(static_cast<S3DSceneComposer::ItemCommonSerializer*>(made)), made);
  delete static_cast<S3DScene::Item*>(made);
  EXPECT_EQ(Material::FromObject(nullptr), nullptr);
}

}  // namespace
}  // namespace MirelGL
