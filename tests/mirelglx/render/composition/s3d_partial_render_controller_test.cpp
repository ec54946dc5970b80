// The partial render controller around a model item's render: the flag
// words in other layers, the mesh masks in the render-class layer, the
// exact restore, and its names, choices and creation by class name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_partial_render_controller.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/composer_test_support.h"

namespace MirelGL {
namespace s3d_partial_render_controller_test {

using composer_test::HeapBlocks;
using Partial = S3DModelPartialRenderController;
using ModelSerializer = S3DSceneComposer::ModelSerializer;

// A null pointer becomes the text "(null)", because building a std::u16string from null is
// undefined. A name that is unexpectedly null then fails a comparison instead of crashing the
// test.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

// The item starts with four different words, 0x11, 0x22, 0x33 and 0x44, so a test can see which
// one changed and whether a restore put each back in its own place. Before and After call the
// controller directly with a chosen layer, and Words reads the result from the item. The item owns
// the controller, so m_partial is valid only until m_item is reset.
class PartialRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is taken before the first allocation, so TearDown compares against a heap without
    // the item or the controller.
    m_before = HeapBlocks();
    m_item = std::make_unique<ModelSerializer>();
    m_item->SetRenderFlags(0x11, 0x22);
    m_item->SetMeshMask(0x33, 0x44);
    m_partial = new Partial;
    m_item->AddController(m_partial);
  }
  void TearDown() override {
    m_item.reset();  // frees the controller with it
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // Entries 0 and 1 are the render flag words, 2 and 3 the mesh masks. The reference to an array
  // of exactly four makes the compiler refuse a shorter one.
  void Words(uint32_t (&w)[4]) const {
    m_item->GetRenderFlags(w[0], w[1]);
    m_item->GetMeshMask(w[2], w[3]);
  }
  void Before(int32_t layer) { m_partial->BeforeRenderModel(nullptr, layer, m_item.get(), nullptr, 0, 0); }
  void After(int32_t layer) { m_partial->AfterRenderModel(nullptr, layer, m_item.get(), nullptr, 0, 0); }

  uint32_t m_before = 0;
  std::unique_ptr<ModelSerializer> m_item;
  Partial* m_partial = nullptr;
};

TEST_F(PartialRender, NewControllerAsksForModelEventsInTheEffectItemLayer) {
  EXPECT_EQ(m_partial->GetRenderClass(), 14);
  // The request is one bit at the render class: 1 << 14 is 0x4000.
  EXPECT_EQ(m_partial->GetRenderRequest(), 0x4000u);
  EXPECT_EQ(m_partial->GetControllerFlags() & 0xCu, 0xCu);
  EXPECT_EQ(m_partial->GetInteger(1), 5);
  EXPECT_EQ(Str(m_partial->GetString(0)), u"effect_item");
  for (uint32_t i = 2; i < 6; ++i) EXPECT_EQ(Str(m_partial->GetString(i)), u"nothing");
}

TEST_F(PartialRender, NothingFlagsLeaveOtherLayersAloneAndClearTheMasksInItsLayer) {
  uint32_t w[4];
  Before(11);
  Words(w);
  EXPECT_EQ(w[0], 0x11u);
  EXPECT_EQ(w[1], 0x22u);
  EXPECT_EQ(w[2], 0x33u);
  EXPECT_EQ(w[3], 0x44u);
  After(11);
  // In its own layer the controller replaces the masks rather than adding to them, so with no
  // flags chosen 0x33 and 0x44 become 0. In layer 11 the same empty flags are ORed in and change
  // nothing.
  Before(14);
  Words(w);
  EXPECT_EQ(w[0], 0x11u);
  EXPECT_EQ(w[1], 0x22u);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[3], 0u);
  After(14);
  Words(w);
  EXPECT_EQ(w[2], 0x33u);
  EXPECT_EQ(w[3], 0x44u);
}

TEST_F(PartialRender, FlagsSplitIntoLowAndHighWordsAndAreRestoredExactly) {
  m_partial->SetString(2, u"no_zbuffer");
  // This flag is 0x2000000000000, bit 49 of the 64-bit value, so it lands in the high word as bit
  // 17, 0x20000. The other two flags lie in the low word and give 0x20000 | 0x10000000 there.
  m_partial->SetString(3, u"app_extension2");
  m_partial->SetString(5, u"no_fog_effect");
  uint32_t w[4];
  Before(3);  // another layer: the flag words gain the flags
  Words(w);
  EXPECT_EQ(w[0], 0x11u | 0x20000u | 0x10000000u);
  EXPECT_EQ(w[1], 0x22u | 0x20000u);
  EXPECT_EQ(w[2], 0x33u);
  After(3);
  Words(w);
  EXPECT_EQ(w[0], 0x11u);
  EXPECT_EQ(w[1], 0x22u);
  Before(14);  // its own layer: the masks become the flags
  Words(w);
  EXPECT_EQ(w[0], 0x11u);
  // The old mask 0x33 is absent here, which tells a replacement from an OR.
  EXPECT_EQ(w[2], 0x20000u | 0x10000000u);
  EXPECT_EQ(w[3], 0x20000u);
  After(14);
  Words(w);
  EXPECT_EQ(w[0], 0x11u);
  EXPECT_EQ(w[1], 0x22u);
  EXPECT_EQ(w[2], 0x33u);
  EXPECT_EQ(w[3], 0x44u);
}

TEST_F(PartialRender, AfterWithoutBeforeRestoresNothing) {
  m_partial->SetString(2, u"no_drop_shadow");
  Before(14);
  After(14);
  // The item changes after the restore; a second after (or one of a layer
  // switch with no before) must not bring back the old save.
  m_item->SetRenderFlags(0x5, 0x6);
  m_item->SetMeshMask(0x7, 0x8);
  After(14);
  uint32_t w[4];
  Words(w);
  EXPECT_EQ(w[0], 0x5u);
  EXPECT_EQ(w[1], 0x6u);
  EXPECT_EQ(w[2], 0x7u);
  EXPECT_EQ(w[3], 0x8u);
  // A fresh controller that never saw a before.
  auto* fresh = new Partial;
  // The item now holds two controllers, but only the new one is called, so a save kept by the
  // first cannot influence the result.
  m_item->AddController(fresh);
  fresh->AfterRenderModel(nullptr, 14, m_item.get(), nullptr, 0, 0);
  Words(w);
  EXPECT_EQ(w[2], 0x7u);
  EXPECT_EQ(w[3], 0x8u);
}

// A before whose after never came (a pass that failed, or one layer's
// render nested in another's): the next before starts from the item's own
// words, and the after brings those back, not the changed ones.
TEST_F(PartialRender, ABeforeWithoutItsAfterDoesNotSaveItsOwnChanges) {
  m_partial->SetString(2, u"no_zbuffer");
  m_partial->SetString(3, u"app_extension1");
  // The pairs cover the same layer twice and both changes between the flag branch and the mask
  // branch, since each branch alters different words.
  const int32_t layers[][2] = {{3, 3}, {14, 14}, {3, 14}, {14, 3}};
  for (const auto& pair : layers) {
    SCOPED_TRACE(pair[0] * 100 + pair[1]);
    Before(pair[0]);
    // For {14, 3} the first call has already replaced the masks, so the second must put 0x33 back
    // before it adds the flags. For {3, 3} a repeated OR would hide a wrong save here, and only
    // the After below would show it, as 0x20011 instead of 0x11.
    Before(pair[1]);
    uint32_t w[4];
    Words(w);
    if (pair[1] == 14) {
      EXPECT_EQ(w[0], 0x11u);
      EXPECT_EQ(w[2], 0x20000u);
      EXPECT_EQ(w[3], 0x10000u);
    } else {
      EXPECT_EQ(w[0], 0x11u | 0x20000u);
      EXPECT_EQ(w[1], 0x22u | 0x10000u);
      EXPECT_EQ(w[2], 0x33u);
    }
    After(pair[1]);
    // The single After must restore all four words, also because the next pair starts from the
    // same item.
    Words(w);
    EXPECT_EQ(w[0], 0x11u);
    EXPECT_EQ(w[1], 0x22u);
    EXPECT_EQ(w[2], 0x33u);
    EXPECT_EQ(w[3], 0x44u);
  }
}

TEST_F(PartialRender, TheSerializersWalkSavesAndRestoresAround) {
  m_partial->SetString(4, u"no_shadow_object");
  // No scene: the walk's layer is none of the render class.
  m_item->BeforeItemRenderModel(nullptr, nullptr, 0, 0);
  uint32_t w[4];
  Words(w);
  // The flag was ORed into the flag word, so the layer used without a scene is not 14; in layer 14
  // this word would have stayed 0x11.
  EXPECT_EQ(w[0], 0x11u | 0x1000000u);
  m_item->AfterItemRenderModel(nullptr, nullptr, 0, 0);
  Words(w);
  EXPECT_EQ(w[0], 0x11u);
}

TEST_F(PartialRender, RenderClassByLayerName) {
  // The rows run in order on one controller. The three names that match nothing expect 21 because
  // the "end_frame" row ran just before them, so the order matters.
  struct Case {
    const char16_t* name;
    int32_t index;
    uint32_t mask;
  } cases[] = {
      {u"camera", 0, 0x1}, {u"effect_item", 14, 0x4000}, {u"end_frame", 21, 0x200000},
      {u"no_such_layer", 21, 0x200000},  // unknown keeps the last
      {u"", 21, 0x200000},
      {nullptr, 21, 0x200000},
  };
  for (const Case& c : cases) {
    m_partial->SetString(0, c.name);
    EXPECT_EQ(m_partial->GetRenderClass(), c.index) << Str(c.name).size();
    EXPECT_EQ(m_partial->GetRenderRequest(), c.mask);
  }
  // The valid classes are 0 to 21. Values outside are ignored, not clamped: a clamped -1 would
  // have given 0.
  m_partial->SetRenderClass(22);
  m_partial->SetRenderClass(-1);
  EXPECT_EQ(m_partial->GetRenderClass(), 21);
  EXPECT_EQ(Str(m_partial->GetString(0)), u"end_frame");
}

TEST_F(PartialRender, FlagKeywordsRoundTripAndUnknownKeeps) {
  // String row 3 is the text form of partial flag 1, so each keyword is written through one and
  // read back through both.
  struct Case {
    const char16_t* name;
    uint64_t value;
  } cases[] = {
      {u"nothing", 0},
      {u"no_write_zbuffer", 0x40000},
      {u"global_reflect_object", 0x8000000},
      {u"app_extension1", 0x1000000000000},
      {u"app_extension2", 0x2000000000000},
      {u"app_extension4", 0x8000000000000},
  };
  for (const Case& c : cases) {
    m_partial->SetString(3, c.name);
    EXPECT_EQ(m_partial->GetPartialFlag(1), c.value);
    EXPECT_EQ(Str(m_partial->GetString(3)), Str(c.name));
  }
  m_partial->SetString(3, u"bogus");
  EXPECT_EQ(m_partial->GetPartialFlag(1), 0x8000000000000u);
  // The setter takes a value that no keyword stands for. GetString then returns null, so a caller
  // must be ready for that.
  m_partial->SetPartialFlag(1, 0x3);  // no row: no name
  EXPECT_EQ(m_partial->GetString(3), nullptr);
}

TEST_F(PartialRender, PriorityClampedOnlyByTheAccessor) {
  // The property row stores the number as given, while SetRenderPriority limits it to 0 to 15: 40
  // becomes 15 and -3 becomes 0.
  m_partial->SetInteger(1, 40);
  EXPECT_EQ(m_partial->GetInteger(1), 40);
  m_partial->SetRenderPriority(40);
  EXPECT_EQ(m_partial->GetRenderPriority(), 15);
  m_partial->SetRenderPriority(-3);
  EXPECT_EQ(m_partial->GetRenderPriority(), 0);
}

TEST_F(PartialRender, ChoiceLists) {
  MSystem::SObjectArray<MSystem::SString> layers, flags, none;
  EXPECT_TRUE(m_partial->GetChoiceList(0, layers));
  ASSERT_EQ(layers.GetLength(), 22u);
  // The names come in the order of the layer indices, so entry 14 is the name of render class 14.
  EXPECT_EQ(composer_test::Text(*layers[14]), u"effect_item");
  EXPECT_TRUE(m_partial->GetChoiceList(5, flags));
  ASSERT_EQ(flags.GetLength(), 12u);
  EXPECT_EQ(composer_test::Text(*flags[0]), u"nothing");
  EXPECT_EQ(composer_test::Text(*flags[11]), u"app_extension4");
  // Row 1 is a plain integer, so it has no choices and the array passed in stays empty.
  EXPECT_FALSE(m_partial->GetChoiceList(1, none));
  EXPECT_EQ(none.GetLength(), 0u);
}

TEST(PartialRenderClass, MadeByClassName) {
  const uint32_t before = HeapBlocks();
  {
    ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DModelPartialRenderController");
    ASSERT_NE(made, nullptr);
    auto* c = dynamic_cast<Partial*>(made);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Str(c->GetKeyword()), u"partial_renderer");
    // The caller owns the created object, and it is freed through the base pointer it was returned
    // as.
    delete made;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
