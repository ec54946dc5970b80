// The manager's keyword registries: replacement in place, creation through
// the right registry, wrong classes deleted, and the thread's current
// manager around every creation.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "composer_test_support.h"
#include "serializer_test_support.h"

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;

namespace s3d_composition_manager_registry_test {
using composer_test::HeapBlocks;

// Constructors raise these counts and destructors lower them, so a test can see that the manager
// deleted an object it was handed. No test resets them: each has to leave them at zero, or the
// exact counts expected by later tests no longer hold.
int g_liveCreators = 0;
int g_liveValues = 0;
// Written by ScriptedCreator::Create and cleared by the test before each creation, so that the
// pointer from an earlier case cannot satisfy the check. It is only compared, not followed, since
// the manager it names may be gone.
S3DCompositionManager* g_seenManager = nullptr;

// A value that is no item, controller or procedure.
class StrayValue : public composer_test::ValueHolder {
 public:
  StrayValue() { ++g_liveValues; }
  ~StrayValue() override { --g_liveValues; }
};

// Makes what make says, noting the current manager; or throws.
class ScriptedCreator : public S3DSceneComposer::ItemCreator {
 public:
  enum Make { item, stray, nothing, thrown };
  explicit ScriptedCreator(Make make) : m_make(make) { ++g_liveCreators; }
  ~ScriptedCreator() override { --g_liveCreators; }
  S3DSceneComposer::Parameter* Create() override {
    // Noted ahead of the switch so that the throwing case leaves its record too.
    g_seenManager = S3DCompositionManager::GetCurrentManager();
    switch (m_make) {
      case item: return new composer_test::TestItem;
      case stray: return new StrayValue;
      case nothing: return nullptr;
      // The exception leaves through the manager's creation call, which has to put back the
      // current manager on this path as well as on a normal return.
      case thrown: throw std::runtime_error("creator failed");
    }
    return nullptr;
  }

 private:
  Make m_make;
};

// The smallest procedure that can be instantiated: the overrides do nothing because the tests
// check only how it is created and what class it reports.
class NoProcedure : public S3DSceneComposer::ResourceProcedure {
  ZSL_DECLARE_CLASS(NoProcedure, S3DSceneComposer::ResourceProcedure)
 public:
  void SetComposer(S3DSceneComposer*) override {}
  void ReadOptions(const MSystem::SXMLDocument&) override {}
  void WriteOptions(MSystem::SXMLDocument&) override {}
  ZSLResult Run(ZSLObject*&, S3DSceneComposer::ResourceAssets*) override { return 0; }
};

// A resource plug-in that is no procedure: it makes no resource.
int g_livePlugins = 0;
class BarePlugin : public S3DSceneComposer::ResourcePlugin {
  ZSL_DECLARE_CLASS(BarePlugin, S3DSceneComposer::ResourcePlugin)
 public:
  // Counted because a BarePlugin is not handed to the caller: the creation call returns null, so
  // only this count can show an instance left behind.
  BarePlugin() { ++g_livePlugins; }
  ~BarePlugin() override { --g_livePlugins; }
};


// The creator function tied to the runtime class is what lets the tests register a keyword with
// nothing but the address of m_RuntimeClass and still get a new object.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(NoProcedure, "ComposerManagerTest::NoProcedure",
                                       []() -> ZSLObject* { return new NoProcedure; })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(BarePlugin, "ComposerManagerTest::BarePlugin",
                                       []() -> ZSLObject* { return new BarePlugin; })

TEST(ComposerManagerRegistry, ProceduresAreMadeThroughTheResourcePluginBase) {
  // Read before the inner block and again after it. The braces matter: the manager must be
  // destroyed before the second reading, or the memory it still holds would count as a difference.
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    manager.RegisterProcedureClass({u"nop", &NoProcedure::m_RuntimeClass});
    manager.RegisterProcedureClass({u"bare", &BarePlugin::m_RuntimeClass});
    // Four outcomes: a real procedure is returned, a plug-in of the wrong class gives null,
    // "space" is a keyword of the item registry only, and a null keyword is a plain miss.
    const struct {
      const char16_t* keyword;
      bool made;
    } cases[] = {{u"nop", true}, {u"bare", false}, {u"space", false}, {nullptr, false}};
    for (const auto& c : cases) {
      S3DSceneComposer::ResourceProcedure* procedure = manager.CreateResourceProcedure(c.keyword);
      EXPECT_EQ(procedure != nullptr, c.made);
      if (procedure) {
        // NoProcedure names ResourceProcedure as its base, so both queries have to climb past that
        // class to reach ResourcePlugin.
        EXPECT_TRUE(procedure->IsKindOf(&S3DSceneComposer::ResourcePlugin::m_RuntimeClass));
        EXPECT_NE(procedure->DynamicCast(&S3DSceneComposer::ResourcePlugin::m_RuntimeClass), nullptr);
      }
      // The caller owns what was created. For the keywords that gave null the delete does nothing,
      // so no branch is needed.
      delete procedure;
      EXPECT_EQ(g_livePlugins, 0);  // a plug-in that is no procedure went at once
    }
    // Wrapped in std::string so that the characters are compared and not the addresses of two
    // literals.
    EXPECT_EQ(std::string(S3DSceneComposer::ResourcePlugin::m_RuntimeClass.m_pszClassName),
              "MirelGL::S3DSceneComposer::ResourcePlugin");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerManagerRegistry, BuiltInKeywordsCreateThroughTheirOwnRegistry) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer::ItemSerializer* space = manager.CreateItem(u"space");
    ASSERT_NE(space, nullptr);
    EXPECT_TRUE(space->IsKindOf(&S3DSceneComposer::SpaceSerializer::m_RuntimeClass));
    delete space;
    // Lookup is by exact spelling: "Space" differs from the built-in "space" only in case and
    // still finds nothing. Empty and null keywords are misses too.
    const char16_t* misses[] = {u"Space", u"", nullptr, u"no_such_item"};
    for (const char16_t* k : misses) EXPECT_EQ(manager.CreateItem(k), nullptr);
    EXPECT_EQ(manager.CreateController(u"space"), nullptr) << "an item keyword is no controller";
    EXPECT_EQ(manager.CreateResourceProcedure(u"space"), nullptr);

    // With one procedure that can be made, the null for "space" above is shown to come from the
    // keyword and not from a registry that makes nothing. The same keyword then has to miss among
    // the items.
    manager.RegisterProcedureClass({u"nop", &NoProcedure::m_RuntimeClass});
    S3DSceneComposer::ResourceProcedure* procedure = manager.CreateResourceProcedure(u"nop");
    ASSERT_NE(procedure, nullptr);
    delete procedure;
    EXPECT_EQ(manager.CreateItem(u"nop"), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerManagerRegistry, RegisteringAKeywordAgainReplacesAndDeletesTheOldCreator) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    // The built-in keywords are already counted here, so the test compares growth: two
    // registrations of one keyword may add only 1.
    const uint32_t keywords = manager.GetItemKeywordCount();
    manager.RegisterItemCreator(u"user_model", new ScriptedCreator(ScriptedCreator::nothing));
    // The two creators differ in what they make: the first gives null and the second an item. If
    // the old one were still consulted, CreateItem below would return null.
    auto* second = new ScriptedCreator(ScriptedCreator::item);
    manager.RegisterItemCreator(u"user_model", second);
    // Two were constructed, so a count of 1 means that the replaced creator was deleted during the
    // second registration and not kept until the manager's end.
    EXPECT_EQ(g_liveCreators, 1);
    EXPECT_EQ(manager.GetItemKeywordCount(), keywords + 1);
    EXPECT_EQ(manager.FindItemCreator(u"user_model"), second);
    S3DSceneComposer::ItemSerializer* made = manager.CreateItem(u"user_model");
    ASSERT_NE(made, nullptr);
    delete made;
    manager.RegisterItemCreator(nullptr, new ScriptedCreator(ScriptedCreator::item));  // refused, deleted
    // Still the one creator of "user_model": the manager takes ownership even of a creator it
    // refuses, so the caller must not delete it.
    EXPECT_EQ(g_liveCreators, 1);
  }
  EXPECT_EQ(g_liveCreators, 0);
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerManagerRegistry, WrongClassesAreDeletedAndTheCurrentManagerIsRestored) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager outer, manager;
    // All four go into the controller registry, and none yields a controller: two make objects of
    // other classes, one makes nothing and one throws.
    manager.RegisterControllerCreator(u"stray", new ScriptedCreator(ScriptedCreator::stray));
    manager.RegisterControllerCreator(u"item", new ScriptedCreator(ScriptedCreator::item));
    manager.RegisterControllerCreator(u"none", new ScriptedCreator(ScriptedCreator::nothing));
    manager.RegisterControllerCreator(u"throws", new ScriptedCreator(ScriptedCreator::thrown));
    // Creations from inside another manager's creation: the outer one is
    // current before and after each.
    outer.RegisterItemCreator(u"nest", new ScriptedCreator(ScriptedCreator::nothing));
    struct Case {
      const char16_t* keyword;
      bool throws;
    } cases[] = {{u"stray", false}, {u"item", false}, {u"none", false}, {u"throws", true}};
    for (const Case& c : cases) {
      g_seenManager = nullptr;
      EXPECT_EQ(S3DCompositionManager::GetCurrentManager(), nullptr);
      if (c.throws) {
        EXPECT_THROW(manager.CreateController(c.keyword), std::runtime_error);
      } else {
        EXPECT_EQ(manager.CreateController(c.keyword), nullptr) << "none of these is a controller";
      }
      EXPECT_EQ(g_seenManager, &manager);
      EXPECT_EQ(S3DCompositionManager::GetCurrentManager(), nullptr);
      // Counts StrayValue objects only. A TestItem left behind by the "item" case would show in
      // the heap comparison at the end of the test.
      EXPECT_EQ(g_liveValues, 0);
    }
    EXPECT_EQ(outer.CreateItem(u"nest"), nullptr);
    EXPECT_EQ(g_seenManager, &outer);
  }
  EXPECT_EQ(HeapBlocks(), before);
}


int g_liveComposers = 0;

// The destructor count works through a base pointer, which is how the manager deletes a cached
// composer.
class CountedComposer : public S3DSceneComposer {
 public:
  CountedComposer() { ++g_liveComposers; }
  ~CountedComposer() override { --g_liveComposers; }
};


TEST(ComposerManagerCache, OneFileNameInAnyFolderOrCaseIsOneComposer) {
  const uint32_t before = HeapBlocks();
  {
    // The key is what follows the last slash or backslash, in lower case, so a path ending in a
    // slash gives an empty key. In the last row the accented capital stays as it is while the
    // plain A after it becomes a.
    struct Case {
      const char16_t* path;
      const char16_t* key;
    } keys[] = {{u"C:\\scenes\\Hall.XML", u"hall.xml"}, {u"other/dir/hall.xml", u"hall.xml"},
                {u"plain", u"plain"},                    {u"dir/", u""},
                {u"\u65e5/\u00c9A.x", u"\u00c9a.x"}};
    for (const Case& c : keys)
      EXPECT_EQ(composer_test::Text(S3DCompositionManager::CacheKeyOf(c.path)), std::u16string(c.key));

    S3DCompositionManager parent, manager;
    manager.SetParentManager(&parent);
    auto* hall = new CountedComposer;
    EXPECT_FALSE(manager.AddCachedComposer(u"a/Hall.xml", hall));  // the cache holds the maker's unit
    auto* twin = new CountedComposer;
    // The refused call below gives up one unit of the composer passed in. The extra unit keeps
    // twin alive through that: 1 + 1 - 1 leaves 1, which the test then ends with its own delete.
    twin->AddUse();
    EXPECT_TRUE(manager.AddCachedComposer(u"b/HALL.XML", twin)) << "the key is taken";
    EXPECT_EQ(twin->GetUseCount(), 1);
    delete twin;

    // Both paths reduce to "hall.xml", so they hit the cached entry. Each load adds a unit to the
    // one the cache holds: 1 + 2 = 3.
    EXPECT_EQ(manager.LoadImportedComposer(u"x\\hall.xml", nullptr), hall);
    EXPECT_EQ(manager.LoadImportedComposer(u"y/HALL.xml", nullptr), hall);
    EXPECT_EQ(hall->GetUseCount(), 3);
    EXPECT_EQ(manager.ReleaseImportedComposer(hall), 0);
    EXPECT_EQ(manager.ReleaseImportedComposer(hall), 0);
    EXPECT_EQ(g_liveComposers, 1);
    // The units went 3, 2, 1 with the composer alive. This release takes the last one, which
    // deletes the composer and removes its cache entry.
    EXPECT_EQ(manager.ReleaseImportedComposer(hall), 0);
    EXPECT_EQ(g_liveComposers, 0) << "the last unit deletes it";
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
    // Lives on the stack and is in neither cache, so the release has to report 1 and must not
    // delete it.
    CountedComposer stranger;
    EXPECT_EQ(manager.ReleaseImportedComposer(&stranger), 1);

    // The parent's cache is searched one level up and keeps its entry.
    auto* shared = new CountedComposer;
    parent.AddCachedComposer(u"lib.xml", shared);
    EXPECT_EQ(manager.LoadImportedComposer(u"LIB.XML", nullptr), shared);
    EXPECT_EQ(manager.GetCachedComposerCount(), 0u);
    // Released through the child although the parent holds the entry: the count goes from 2 back
    // to the parent's own 1.
    EXPECT_EQ(manager.ReleaseImportedComposer(shared), 0);
    EXPECT_EQ(shared->GetUseCount(), 1);
    EXPECT_EQ(manager.LoadImportedComposer(u"unknown.xml", nullptr), nullptr);
  }
  EXPECT_EQ(g_liveComposers, 0) << "the caches delete what they hold";
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerManagerScene, TheContextIsOnlyThereWhileASceneIsStarted) {
  S3DCompositionManager manager;
  uint8_t out[S3DCompositionManager::kSceneContextSize];
  // A recognisable fill, so that a refused call that wrote to the buffer would be noticed.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_FALSE(manager.GetSceneContext(out));
  EXPECT_EQ(out[0], 0xEE) << "nothing copied before the start";
  uint8_t context[S3DCompositionManager::kSceneContextSize];
  // Each byte depends on its position, wrapped to 8 bits: byte 5 is 35 and byte 127 is 889 - 768 =
  // 121. A copy that is cut short or shifted would not match.
  for (size_t i = 0; i < sizeof context; ++i) context[i] = static_cast<uint8_t>(i * 7);
  manager.StartScene(context);
  context[5] = 0;  // the manager keeps its own copy
  ASSERT_TRUE(manager.GetSceneContext(out));
  EXPECT_EQ(out[5], 35);
  EXPECT_EQ(out[127], static_cast<uint8_t>(127 * 7));
  manager.EndScene();
  EXPECT_FALSE(manager.GetSceneContext(out));
}

}  // namespace s3d_composition_manager_registry_test
