// The quick visible flag controller: flags prepared once from script
// expressions in either language, combined every timer step into the
// visibility of the item that owns the controller.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"
#include "common/mirelglx/render/composition/controllers/s3d_quick_visible_controller.h"
#include "kavren/ks_object.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_string_parser.h"
#include "vantor/vantor_object.h"


namespace s3d_quick_visible_controller_test {
using namespace MirelGL;
using namespace composer_test;
using Composition = S3DSceneComposer::Composition;
using Info = S3DSceneComposer::CompositionInfo;
using Quick = S3DQuickVisibleFlagController;

constexpr const char* kInclude = "boolean spin() { long i = 0; while (true) { i = i + 1; } return false; }\n";

class QuickVisibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    m_objects = Vantor::Object::LiveBlocks();
    std::ofstream(m_include.Path() + "/quillon4.vtnx", std::ios::binary) << kInclude;
  }
  void TearDown() override {
    EXPECT_EQ(HeapBlocks(), m_blocks);
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_objects);
  }

  // A manager with both machines, a composer and a composition whose item
  // owns the controller.
  struct Scene {
    S3DCompositionManager manager;
    TestComposer composer;
    Info info;
    Composition* c = nullptr;
    TestItem* item = new TestItem;
    Quick* quick = new Quick;
    explicit Scene(bool scripts = true) {
      composer.SetCompositionManager(&manager);
      if (scripts) {
        EXPECT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
      }
      c = new Composition(&composer, &info, nullptr, 0);
      c->AddItemChildOf(c, item, u"owner");
      item->AddController(quick);
    }
    ~Scene() {
      delete c;
      manager.Close();
    }
    // One timer step; the item's visibility afterwards.
    bool Step() {
      quick->OnTimer(nullptr, item, 16);
      return item->IsItemVisible();
    }
    void Kavren(const char16_t* source) {
      MSystem::SStringParser text(source);
      manager.CompileKavrenScriptAsset(composer, text, nullptr, u"flags.ks");
    }
  };

  std::string Include() const { return m_include.Path(); }

  TempDir m_include;
  uint32_t m_blocks = 0;
  int64_t m_objects = 0;
};

TEST_F(QuickVisibleTest, DescriptorsTablesAndChoiceLists) {
  Scene s(false);
  Quick& q = *s.quick;
  ASSERT_EQ(q.GetPropertyCount(), 8u);
  struct Row {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
  } rows[] = {{u"neg_logic", 8, 0x1},  {u"comb_logic", 9, 0xD}, {u"expr_lang", 9, 0xD},  {u"default_flag", 9, 0xD},
              {u"flag_expr0", 10, 0x1}, {u"flag_expr1", 10, 0x1}, {u"flag_expr2", 10, 0x1}, {u"flag_expr3", 10, 0x1}};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(std::u16string(q.GetPropertyKey(i)), rows[i].key);
    EXPECT_EQ(q.GetPropertyType(i), rows[i].type);
    EXPECT_EQ(q.GetPropertyFlags(i), rows[i].flags);
  }
  EXPECT_EQ(std::u16string(q.GetPropertyDescription(7)), q.GetPropertyDescription(4));
  EXPECT_EQ(std::u16string(q.GetKeyword()), u"quick_vis_flag");
  EXPECT_NE(q.GetControllerFlags() & 0x20, 0u);
  // Defaults and the tables; unknown keywords keep the value.
  EXPECT_EQ(std::u16string(q.GetString(1)), u"and");
  EXPECT_EQ(std::u16string(q.GetString(2)), u"vantor");
  EXPECT_EQ(std::u16string(q.GetString(3)), u"visible");
  q.SetString(1, u"or");
  q.SetString(2, u"kavren");
  q.SetString(3, u"timeline");
  q.SetString(3, u"Visible");
  EXPECT_EQ(std::u16string(q.GetString(1)), u"or");
  EXPECT_EQ(std::u16string(q.GetString(2)), u"kavren");
  EXPECT_EQ(std::u16string(q.GetString(3)), u"timeline");
  q.SetBoolean(0, true);
  EXPECT_TRUE(q.GetBoolean(0));
  EXPECT_FALSE(q.GetBoolean(1));
  EXPECT_EQ(q.GetString(8), nullptr);
  struct Choice {
    uint32_t index;
    std::vector<std::u16string> entries;
  } choices[] = {{1, {u"and", u"or"}}, {2, {u"kavren", u"vantor"}}, {3, {}}, {0, {}}, {4, {}}};
  for (const Choice& k : choices) {
    MSystem::SObjectArray<MSystem::SString> list;
    EXPECT_EQ(q.GetChoiceList(k.index, list), !k.entries.empty()) << k.index;
    std::vector<std::u16string> got;
    for (uint32_t i = 0; i < list.GetLength(); ++i) got.push_back(list[i]->GetString());
    EXPECT_EQ(got, k.entries) << k.index;
  }
  uint32_t count = 0;
  const S3DCompositionKeywordRow* keywordRows = S3DGetCompositionKeywordRows(&count);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i)
    listed |= keywordRows[i].registration.runtimeClass == &Quick::m_RuntimeClass &&
              std::u16string(keywordRows[i].registration.keyword) == u"quick_vis_flag";
  EXPECT_TRUE(listed);
}

TEST_F(QuickVisibleTest, CombinationsNegationAndDefaults) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  struct Case {
    const char16_t* combination;
    bool negate;
    bool visible;
  } cases[] = {{u"and", false, false}, {u"or", false, true}, {u"and", true, true}, {u"or", true, false}};
  for (const Case& k : cases) {
    Scene s;
    s.quick->SetString(1, k.combination);
    s.quick->SetBoolean(0, k.negate);
    s.quick->SetString(4, u"1 == 1");
    s.quick->SetString(5, u"2 > 1");
    s.quick->SetString(7, u"1 == 2");
    EXPECT_EQ(s.Step(), k.visible) << std::string(k.combination, k.combination + 2) << k.negate;
    EXPECT_TRUE(s.quick->IsControlled());
  }
  // No flag gives a value: the default, negate ignored.
  struct Default {
    const char16_t* keyword;
    bool timeline;
    bool visible;
  } defaults[] = {{u"visible", false, true}, {u"invisible", true, false}, {u"timeline", false, false},
                  {u"timeline", true, true}};
  for (const Default& k : defaults) {
    for (bool negate : {false, true}) {
      Scene s;
      s.quick->SetString(3, k.keyword);
      s.quick->SetBoolean(0, negate);
      s.item->SetItemVisible(k.timeline);
      EXPECT_EQ(s.Step(), k.visible) << std::string(k.keyword, k.keyword + 3) << negate;
      EXPECT_FALSE(s.quick->IsControlled());
      bool contributed = true;
      EXPECT_EQ(s.quick->EvaluateFlags(k.timeline, &contributed), k.visible);
      EXPECT_FALSE(contributed);
    }
  }
}

TEST_F(QuickVisibleTest, FlagsArePreparedOnceAndOnNotification) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  Scene s;
  s.quick->SetString(4, u"1 == 2");
  EXPECT_EQ(s.quick->GetPreparationCount(), 1u);
  s.quick->SetString(4, u"1 == 2");  // the same text: no evaluation
  EXPECT_EQ(s.quick->GetPreparationCount(), 1u);
  EXPECT_FALSE(s.Step());
  // A changed language takes effect at the next preparation only.
  s.quick->SetString(2, u"kavren");
  EXPECT_EQ(s.quick->GetPreparationCount(), 1u);
  EXPECT_EQ(s.quick->GetFlagReference(0).m_kind, 1);
  s.quick->Notify(nullptr, s.item, 0x7);
  EXPECT_EQ(s.quick->GetPreparationCount(), 1u);
  s.quick->Notify(nullptr, s.item, 0xF);  // bit 0x8 prepares every flag
  EXPECT_EQ(s.quick->GetPreparationCount(), 2u);
  EXPECT_EQ(s.quick->GetFlagReference(0).m_kind, 0);
  EXPECT_EQ(s.quick->GetFlagReference(1).m_kind, 0);  // empty: cleared
  EXPECT_FALSE(s.Step());  // Kavren's 1 == 2 is false too
  // An emptied text clears the reference: the default applies again.
  s.quick->SetString(4, u"");
  EXPECT_TRUE(s.Step());
  EXPECT_FALSE(s.quick->IsControlled());
}

TEST_F(QuickVisibleTest, FlagsThatGiveNoValueTakeNoPart) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  {
    Scene s;
    s.manager.SetScriptTimeLimit(30);
    s.quick->SetString(3, u"invisible");
    s.quick->SetString(4, u"1 +");      // does not compile
    s.quick->SetString(5, u"spin()");   // never ends: cut by the time limit
    s.quick->SetString(6, u"nothing");  // no such name
    EXPECT_FALSE(s.Step());
    EXPECT_FALSE(s.quick->IsControlled());
    s.quick->SetString(7, u"3 > 2");
    EXPECT_TRUE(s.Step());
  }
  {
    // A Kavren flag that raises is reported and gives no value.
    Scene s;
    s.quick->SetString(2, u"kavren");
    s.quick->SetString(3, u"invisible");
    s.quick->SetString(4, u"undefinedThing + 1");
    EXPECT_EQ(s.composer.errors.size(), 1u);
    EXPECT_FALSE(s.Step());
  }
  {
    // Without machines nothing gives a value.
    Scene s(false);
    s.quick->SetString(4, u"1 == 1");
    s.quick->SetString(3, u"invisible");
    EXPECT_FALSE(s.Step());
    Quick loose;
    loose.SetString(4, u"1 == 1");  // no owner, no composition
    EXPECT_EQ(loose.GetFlagReference(0).m_kind, 0);
  }
}

// The flag holds a reference to the script variable: later changes of the
// variable show at the next step, and the reference is let go without the
// temporary context it came from (heap counts and the sanitizer).
TEST_F(QuickVisibleTest, AKavrenFlagFollowsItsVariable) {
  Scene s;
  s.Kavren(u"class Flags { static var show = 1; static var other = 0; }");
  ASSERT_TRUE(s.composer.errors.empty());
  s.quick->SetString(2, u"kavren");
  s.quick->SetString(3, u"invisible");
  s.quick->SetString(4, u"Flags.show");
  EXPECT_EQ(s.quick->GetFlagReference(0).m_engineRef.GetContext(), nullptr);
  EXPECT_TRUE(s.Step());
  Kavren::ReleaseObjectRef set = s.manager.EvaluateKavrenText(u"Flags.show = 0", nullptr);
  EXPECT_FALSE(s.Step());
  Kavren::ReleaseObjectRef back = s.manager.EvaluateKavrenText(u"Flags.show = 1", nullptr);
  EXPECT_TRUE(s.Step());
  s.quick->SetString(1, u"and");
  s.quick->SetString(5, u"Flags.other");
  EXPECT_FALSE(s.Step());
}

TEST_F(QuickVisibleTest, TheResetPassSavesAndRestoresTheVisibilityInEditMode) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  Scene s;
  s.item->SetItemVisible(true);
  s.quick->OnUpdateFrame(s.item, 0.0, 3);  // not controlled: saved
  EXPECT_TRUE(s.quick->GetSavedVisibility());
  s.quick->SetString(4, u"1 == 2");
  EXPECT_FALSE(s.Step());
  ASSERT_TRUE(s.quick->IsControlled());
  // Outside edit mode the flag keeps the item.
  s.quick->OnUpdateFrame(s.item, 0.0, 3);
  EXPECT_FALSE(s.item->IsItemVisible());
  EXPECT_TRUE(s.quick->IsControlled());
  // In edit mode (copied at the preparation) the saved one comes back.
  s.c->SetEditMode(true);
  s.quick->PrepareAllFlags();
  s.quick->OnUpdateFrame(s.item, 0.0, 0);  // other modes do nothing
  EXPECT_FALSE(s.item->IsItemVisible());
  s.quick->OnUpdateFrame(s.item, 0.0, 3);
  EXPECT_TRUE(s.item->IsItemVisible());
  EXPECT_FALSE(s.quick->IsControlled());
  s.quick->OnUpdateFrame(nullptr, 0.0, 3);
}

// Hostile use: a script thread re-sets the flag texts (each one prepared
// again, its held object or value let go) while the timeline thread steps
// the visibility, in both languages. A step sees each flag whole: the item
// ends as the last texts say, and nothing held is read after it went
// (sanitizer, heap counts).
TEST_F(QuickVisibleTest, FlagsSetOnAnotherThreadWhileStepsRunAreSeenWhole) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  struct Case {
    const char16_t* language;
    const char16_t* texts[4];
  } cases[] = {
      {u"kavren", {u"Flags.show", u"Flags.other", u"", u"Flags.show"}},
      {u"vantor", {u"new Object()", u"\"text\"", u"", u"true"}},
  };
  for (const Case& c : cases) {
    Scene s;
    s.Kavren(u"class Flags { static var show = 1; static var other = 0; }");
    ASSERT_TRUE(s.composer.errors.empty());
    s.quick->SetString(2, c.language);
    s.quick->SetString(3, u"invisible");
    std::atomic<bool> done{false};
    std::thread script([&] {
      for (int i = 0; i < 1000; ++i) {
        s.quick->SetString(4, c.texts[i % 4]);
        s.quick->SetString(5, c.texts[(i + 1) % 4]);
      }
      done = true;
    });
    while (!done) s.Step();
    script.join();
    // The last texts are the fourth and the first: both true, so shown.
    EXPECT_TRUE(s.Step()) << std::string(c.language, c.language + 6);
  }
}

}  // namespace
