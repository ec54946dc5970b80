// The composer's module manager: files relative to the composition,
// linked managers and the resource store's hooks.
#include "common/dravin/dgl_sub_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dravin/dravin_test_support.h"
#include "platform/clock.h"
#include "support/memory_file.h"

namespace dgl_sub_manager_test {

using DravinGL::DGLModule;
using DravinGL::DGLModuleManager;
using MirelGL::S3DSceneComposer;
using Sub = S3DSceneComposer::DGLSubManager;
using test_support::MemoryFile;

std::vector<uint8_t> ModuleBytes(const std::string& code) {
  const std::string text = dravin_test::ModuleText(code);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A composer whose asset files are modules in memory, named in a log.
class MemoryComposer : public S3DSceneComposer {
 public:
  MSystem::SFileInterface* OpenAssetFile(const char16_t* path) override {
    asked.push_back(path);
    if (std::u16string(path) != u"scene\\local.xmldgl") return nullptr;
    return new MemoryFile(ModuleBytes("<nop/><nop/><nop/>"));
  }
  std::vector<std::u16string> asked;
};

TEST(DGLSubManager, ModulesOpenRelativeToTheCompositionFirst) {
  MemoryComposer composer;
  Sub manager;
  manager.SetComposer(&composer);
  EXPECT_EQ(manager.GetComposer(), &composer);
  DGLModule* module = manager.LoadModule(u"scene\\local");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetMainCode()->GetChildCount(), 3u);
  ASSERT_EQ(composer.asked.size(), 2u);
  EXPECT_EQ(composer.asked[0], u"scene\\local");
  EXPECT_EQ(composer.asked[1], u"scene\\local.xmldgl");
  EXPECT_EQ(manager.ReleaseModule(module), 0);
  EXPECT_EQ(manager.LoadModule(u"nowhere\\none"), nullptr);
}

// A manager that notes each look-up and can take itself or another
// manager off the sub-manager's list while it is asked.
class LoggingManager : public DGLModuleManager {
 public:
  LoggingManager(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
  DGLModule* FindModule(const char16_t* key) override {
    log.push_back(name);
    if (removeFrom) removeFrom->RemoveLinkedManager(removeWhom ? removeWhom : this);
    return DGLModuleManager::FindModule(key);
  }
  std::string name;
  std::vector<std::string>& log;
  Sub* removeFrom = nullptr;
  DGLModuleManager* removeWhom = nullptr;
};

TEST(DGLSubManager, LinkedManagersAreAskedInOrderAndReleaseWhatTheyHold) {
  std::vector<std::string> log;
  LoggingManager a("a", log), b("b", log);
  MemoryFile file(ModuleBytes("<nop/>"));
  DGLModule* held = b.LoadModuleFrom(&file, u"shared");
  ASSERT_NE(held, nullptr);
  Sub sub;
  sub.AddLinkedManager(&a);
  sub.AddLinkedManager(&b);
  EXPECT_EQ(sub.FindModule(u"SHARED.xmldgl"), held);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(held->GetUseCount(), 2);
  // LoadModule reuses it before opening any file.
  EXPECT_EQ(sub.LoadModule(u"dir\\Shared"), held);
  EXPECT_EQ(sub.GetModuleCount(), 0u);
  EXPECT_EQ(sub.ReleaseModule(held), 0);
  EXPECT_EQ(sub.ReleaseModule(held), 0);
  EXPECT_EQ(held->GetUseCount(), 1);
  MemoryFile other(ModuleBytes("<nop/>"));
  DGLModuleManager stranger;
  DGLModule* foreign = stranger.LoadModuleFrom(&other, u"foreign");
  EXPECT_EQ(sub.ReleaseModule(foreign), 1);
  EXPECT_EQ(foreign->GetUseCount(), 1) << "no manager of the list held it";
  sub.RemoveLinkedManager(&a);
  EXPECT_EQ(sub.GetLinkedManagerCount(), 1u);
  EXPECT_EQ(b.ReleaseModule(held), 0);
  EXPECT_EQ(stranger.ReleaseModule(foreign), 0);
}

// Before the cursors, the entry after a removed one was skipped.
TEST(DGLSubManager, RemovingLinkedManagersDuringAWalkSkipsNoneAndRepeatsNone) {
  const struct {
    const char* what;
    int remover;  // which of x, a, b removes
    int removed;  // whom: -1 itself
    std::vector<std::string> asked;
  } cases[] = {
      {"x removes itself", 0, -1, {"x", "a", "b"}},
      {"a removes x behind the cursor", 1, 0, {"x", "a", "b"}},
      {"x removes b ahead of the cursor", 0, 2, {"x", "a"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    LoggingManager x("x", log), a("a", log), b("b", log);
    LoggingManager* all[] = {&x, &a, &b};
    MemoryFile file(ModuleBytes("<nop/>"));
    DGLModule* held = b.LoadModuleFrom(&file, u"m");
    Sub sub;
    for (LoggingManager* m : all) sub.AddLinkedManager(m);
    all[c.remover]->removeFrom = &sub;
    all[c.remover]->removeWhom = c.removed < 0 ? nullptr : all[c.removed];
    DGLModule* found = sub.FindModule(u"m");
    EXPECT_EQ(log, c.asked) << c.what;
    EXPECT_EQ(found, c.removed == 2 ? nullptr : held) << c.what;
    EXPECT_EQ(sub.GetLinkedManagerCount(), 2u) << c.what;
    if (found) b.ReleaseModule(found);
    b.ReleaseModule(held);
  }
}

// Before, sub-managers linked in a cycle asked each other without end (a
// look-up of a name none holds overflowed the stack).
TEST(DGLSubManager, LinksInACycleEndTheWalk) {
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> links;  // {from, to} among s0, s1, s2
  } cases[] = {
      {"each other, then the holder", {{0, 1}, {1, 0}, {0, 2}}},
      {"a ring of three", {{0, 1}, {1, 2}, {2, 0}}},
      {"a ring and a shortcut back", {{0, 1}, {1, 2}, {2, 1}, {2, 0}, {1, 0}}},
      {"itself and the next", {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 0}}},
  };
  for (const auto& c : cases) {
    Sub subs[3];
    for (const auto& [from, to] : c.links) subs[from].AddLinkedManager(&subs[to]);
    MemoryFile file(ModuleBytes("<nop/>"));
    DGLModule* held = subs[2].LoadModuleFrom(&file, u"kept");
    ASSERT_NE(held, nullptr) << c.what;
    for (Sub& sub : subs) {
      EXPECT_EQ(sub.FindModule(u"missing"), nullptr) << c.what;
      EXPECT_EQ(sub.LoadModule(u"missing\elsewhere"), nullptr) << c.what;
      EXPECT_EQ(sub.FindModule(u"Kept"), held) << c.what;
      EXPECT_EQ(held->GetUseCount(), 2) << c.what;
      EXPECT_EQ(sub.ReleaseModule(held), 0) << c.what;
    }
    MemoryFile other(ModuleBytes("<nop/>"));
    DGLModuleManager stranger;
    DGLModule* foreign = stranger.LoadModuleFrom(&other, u"foreign");
    EXPECT_EQ(subs[0].ReleaseModule(foreign), 1) << c.what;
    EXPECT_EQ(stranger.ReleaseModule(foreign), 0) << c.what;
    EXPECT_EQ(subs[2].ReleaseModule(held), 0) << c.what;
  }
}

// A manager that, asked for a module, waits until the test lets it answer.
class HeldManager : public DGLModuleManager {
 public:
  DGLModule* FindModule(const char16_t* name) override {
    entered.store(true);
    while (!mayAnswer.load()) std::this_thread::yield();
    return DGLModuleManager::FindModule(name);
  }
  std::atomic<bool> entered{false}, mayAnswer{false};
};

// Before, a linked manager deleted by one thread (its store released) while
// another thread's walk was inside it was freed under that walk. Now the
// deletion waits for the walk to leave, and later walks no longer find it.
TEST(DGLSubManager, DeletingALinkedManagerWaitsForTheWalkInsideIt) {
  for (const bool viaSub : {false, true}) {
    Sub walker;
    auto* linked = new HeldManager;
    Sub* linkedSub = viaSub ? new Sub : nullptr;  // reached through a sub-manager in between
    if (viaSub) {
      linkedSub->AddLinkedManager(linked);
      walker.AddLinkedManager(linkedSub);
    } else {
      walker.AddLinkedManager(linked);
    }
    std::thread walk([&] { EXPECT_EQ(walker.FindModule(u"none"), nullptr); });
    while (!linked->entered.load()) std::this_thread::yield();
    std::atomic<bool> deleted{false};
    std::thread remover([&] {
      if (viaSub) {
        delete linkedSub;
      } else {
        delete linked;
      }
      deleted.store(true);
    });
    platform::Sleep(20);  // time for a deletion that does not wait to finish
    EXPECT_FALSE(deleted.load()) << "the deletion went on under the walk; via sub " << viaSub;
    linked->mayAnswer.store(true);
    walk.join();
    remover.join();
    EXPECT_TRUE(deleted.load());
    if (viaSub) delete linked;
    EXPECT_EQ(walker.FindModule(u"none"), nullptr);
    EXPECT_EQ(walker.GetLinkedManagerCount(), 1u) << "the dead link stays, answering nothing";
  }
}

TEST(DGLSubManager, EveryResourceStoreMakesOneAndHandsOutModuleHandles) {
  S3DSceneComposer::ResourceAssets store;
  Sub* manager = store.GetModuleManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->IsKindOf(&DGLModuleManager::m_RuntimeClass));
  EXPECT_EQ(store.GetModuleManager(), manager);
  EXPECT_EQ(std::string(manager->GetClassName()), "MirelGL::S3DSceneComposer::DGLSubManager");
  EXPECT_EQ(store.LoadScenarioModule(u"no\\such\\module"), nullptr);
  MemoryFile file(ModuleBytes("<nop/>"));
  DGLModule* module = manager->LoadModuleFrom(&file, u"stored");
  ASSERT_NE(module, nullptr);
  ZSLObject* handle = store.LoadScenarioModule(u"elsewhere\\Stored");
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->IsKindOf(&DravinGL::DGLModulePtr::m_RuntimeClass));
  EXPECT_EQ(handle->DynamicCast(&DGLModule::m_RuntimeClass), module);
  EXPECT_EQ(module->GetUseCount(), 2);
  delete handle;
  EXPECT_EQ(module->GetUseCount(), 1);
  EXPECT_EQ(manager->ReleaseModule(module), 0);
}

// Before, a handle for a module found in a linked manager gave its use back
// through the store's manager, which could no longer reach the holder once
// it was unlinked: the use stayed taken and the module never went idle.
TEST(DGLSubManager, AHandleForALinkedManagersModuleGivesItsUseBackAfterTheUnlinking) {
  S3DSceneComposer::ResourceAssets store;
  Sub* manager = store.GetModuleManager();
  ASSERT_NE(manager, nullptr);
  DGLModuleManager shared;
  Sub between;
  const struct {
    const char* what;
    DGLModuleManager* linked;  // linked to the store's manager
  } cases[] = {{"linked directly", &shared}, {"through a sub-manager", &between}};
  between.AddLinkedManager(&shared);
  MemoryFile file(ModuleBytes("<nop/>"));
  DGLModule* module = shared.LoadModuleFrom(&file, u"common");
  ASSERT_NE(module, nullptr);
  for (const auto& c : cases) {
    manager->AddLinkedManager(c.linked);
    ZSLObject* handle = store.LoadScenarioModule(u"scenes\\common");
    ASSERT_NE(handle, nullptr) << c.what;
    EXPECT_EQ(module->GetUseCount(), 2) << c.what;
    EXPECT_EQ(manager->FindHolder(module), &shared) << c.what;
    manager->RemoveLinkedManager(c.linked);
    EXPECT_EQ(manager->FindHolder(module), nullptr) << c.what;
    delete handle;
    EXPECT_EQ(module->GetUseCount(), 1) << c.what;
  }
  EXPECT_EQ(shared.ReleaseModule(module), 0);
  EXPECT_EQ(shared.GetIdleCount(), 1u);
}

}  // namespace
