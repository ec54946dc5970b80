// The module cache: keys, loading, idling, replacement, concurrency and
// module handles.
#include "common/dravin/dgl_module_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dravin/dravin_test_support.h"
#include "platform/clock.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "support/eventually.h"

namespace dgl_module_manager_test {

using test_support::MemoryFile;

using DravinGL::DGLModule;
using DravinGL::DGLModuleManager;
using DravinGL::DGLModulePtr;
using dravin_test::Wide;

std::string Key(const char16_t* name) { return dravin_test::Narrow(DGLModuleManager::ModuleKeyOf(name)); }

TEST(DGLModuleManager, KeysAreLowerCasedFileNamesWithTheModuleExtension) {
  const struct {
    const char16_t* name;
    const char* key;
  } cases[] = {
      {u"Script", "script.xmldgl"},        {u"script.xmldgl", "script.xmldgl"},
      {u"Scenes\\Intro", "intro.xmldgl"},  {u"other/INTRO", "intro.xmldgl"},
      {u"a.", "a."},                       {u"dir.d\\Name", "name.xmldgl"},
      {u"x.Txt", "x.txt"},                 {u"", ".xmldgl"},
  };
  for (const auto& c : cases) EXPECT_EQ(Key(c.name), c.key) << c.key;
}

TEST(DGLModuleManager, SavedModuleNamesStayRelativeAndLocal) {
  const struct {
    const char16_t* name;
    bool accepted;
  } cases[] = {
      {u"intro", true},           {u"scenes\\intro.xmldgl", true}, {u"a/b/c", true},
      {u"..x\\y..", true},       {u"", false},                    {nullptr, false},
      {u"..", false},             {u"a\\..\\b", false},            {u"a/../b", false},
      {u"a\\..", false},         {u"\\abs", false},               {u"/etc/passwd", false},
      {u"C:\\x", false},         {u"http://host/x", false},       {u"file:x", false},
      // Characters whose Shift-JIS trail byte is 0x5C are no separators here.
      {u"\u30bd..", true},       {u"\u8868\\..", false},          {u"\U0001F600\\x", true},
      {u"a\\\xD800", true},      {u"..\\", false},                {u"x/..", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DGLModuleManager::IsAcceptableSavedName(c.name), c.accepted) << (c.name ? Key(c.name) : "null");
}

class ModuleFiles : public ::testing::Test {
 protected:
  // A module file in the folder; returns its path in the engine's form.
  std::u16string Write(const std::string& name, const std::string& code = "<nop/>") {
    dravin_test::WriteFile(m_dir.Path() + "/" + name, dravin_test::ModuleText(code));
    return Path(name);
  }
  std::u16string Path(const std::string& name) { return Wide(m_dir.Path() + "/" + name); }
  TempDir m_dir;
};

TEST_F(ModuleFiles, OneModulePerKeyWhateverFolderCaseOrExtension) {
  Write("intro.xmldgl");
  DGLModuleManager manager;
  DGLModule* first = manager.LoadModule(Path("Intro").c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dravin_test::Narrow(first->GetName()), "intro.xmldgl");
  EXPECT_EQ(dravin_test::Narrow(first->GetTitle()), "intro");
  EXPECT_EQ(first->GetUseCount(), 1);
  const std::u16string names[] = {Path("intro.xmldgl"), u"elsewhere\\INTRO", u"other/intro.XMLDGL"};
  for (const std::u16string& name : names) {
    EXPECT_EQ(manager.LoadModule(name.c_str()), first) << dravin_test::Narrow(name.c_str());
  }
  EXPECT_EQ(first->GetUseCount(), 4);
  EXPECT_EQ(manager.GetModuleCount(), 1u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(manager.ReleaseModule(first), 0);
  EXPECT_EQ(manager.GetIdleCount(), 1u);
  // Loaded again before it falls off the idle list: the same object.
  EXPECT_EQ(manager.LoadModule(u"INTRO"), first);
  EXPECT_EQ(first->GetUseCount(), 1);
  EXPECT_EQ(manager.GetIdleCount(), 0u);
  EXPECT_EQ(manager.ReleaseModule(first), 0);
}

TEST_F(ModuleFiles, ANameEndingWithADotIsNotExtendedAndBadFilesLoadNothing) {
  Write("a.xmldgl");
  dravin_test::WriteFile(m_dir.Path() + "/nocode.xmldgl", "<dglx_script><other/></dglx_script>");
  dravin_test::WriteFile(m_dir.Path() + "/broken.xmldgl", "<dglx_script><code><nop></dglx_script>");
  DGLModuleManager manager;
  const uint32_t before = dravin_test::UsedBlocks();
  const std::u16string names[] = {Path("a."), Path("missing"), Path("nocode"), Path("broken")};
  for (const std::u16string& name : names)
    EXPECT_EQ(manager.LoadModule(name.c_str()), nullptr) << dravin_test::Narrow(name.c_str());
  EXPECT_EQ(manager.GetModuleCount(), 0u);
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
  DGLModule* a = manager.LoadModule(Path("a").c_str());
  ASSERT_NE(a, nullptr);
  manager.ReleaseModule(a);
}

TEST_F(ModuleFiles, TheSixtyFifthReleasedModuleEvictsTheFirst) {
  constexpr int kCount = DGLModuleManager::kIdleLimit + 1;
  DGLModuleManager manager;
  std::vector<DGLModule*> modules;
  for (int i = 0; i < kCount; ++i) {
    Write("m" + std::to_string(i) + ".xmldgl");
    modules.push_back(manager.LoadModule(Path("m" + std::to_string(i)).c_str()));
    ASSERT_NE(modules.back(), nullptr);
  }
  for (DGLModule* module : modules) EXPECT_EQ(manager.ReleaseModule(module), 0);
  EXPECT_EQ(manager.GetIdleCount(), DGLModuleManager::kIdleLimit);
  EXPECT_EQ(manager.GetModuleCount(), DGLModuleManager::kIdleLimit);
  EXPECT_FALSE(manager.HasModule(modules[0]));
  for (int i = 1; i < kCount; ++i) EXPECT_TRUE(manager.HasModule(modules[i])) << i;
  manager.PurgeIdleModules();
  EXPECT_EQ(manager.GetModuleCount(), 0u);
  EXPECT_EQ(manager.GetIdleCount(), 0u);
}

TEST_F(ModuleFiles, ReleasingToAManagerThatDoesNotHoldTheModuleAnswersOne) {
  Write("s.xmldgl");
  DGLModuleManager holder, other;
  DGLModule* module = holder.LoadModule(Path("s").c_str());
  ASSERT_NE(module, nullptr);
  // Before, the count went down whatever the answer: the holder's user then
  // held a module at 0 uses. Now the wrong manager changes nothing.
  EXPECT_EQ(other.ReleaseModule(module), 1);
  EXPECT_EQ(module->GetUseCount(), 1);
  EXPECT_EQ(other.ReleaseModule(nullptr), 1);
  EXPECT_EQ(holder.GetIdleCount(), 0u);
  EXPECT_EQ(holder.ReleaseModule(module), 0);
  EXPECT_EQ(holder.GetIdleCount(), 1u);
  EXPECT_EQ(module->GetUseCount(), 0);
}

// Before, a release too many took an idle module to -1 uses; the next
// taker's use was then 0, and the idle list deleted the module under it.
TEST_F(ModuleFiles, ReleasesBeyondTheUsesTakenChangeNothing) {
  Write("over.xmldgl");
  DGLModuleManager manager;
  DGLModule* module = manager.LoadModule(Path("over").c_str());
  ASSERT_NE(module, nullptr);
  const struct {
    const char* step;
    int expected;
    int32_t uses;
  } steps[] = {{"the use taken", 0, 0}, {"one too many", 1, 0}, {"two too many", 1, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(manager.ReleaseModule(module), s.expected) << s.step;
    EXPECT_EQ(module->GetUseCount(), s.uses) << s.step;
    EXPECT_EQ(manager.GetIdleCount(), 1u) << s.step;
  }
  // Taken again it holds one use, and stays while others fill the idle list.
  EXPECT_EQ(manager.LoadModule(Path("over").c_str()), module);
  EXPECT_EQ(module->GetUseCount(), 1);
  for (uint32_t i = 0; i <= DGLModuleManager::kIdleLimit; ++i) {
    const std::string name = "fill" + std::to_string(i);
    Write(name + ".xmldgl");
    DGLModule* filler = manager.LoadModule(Path(name).c_str());
    ASSERT_NE(filler, nullptr);
    EXPECT_EQ(manager.ReleaseModule(filler), 0);
  }
  EXPECT_TRUE(manager.HasModule(module));
  EXPECT_EQ(module->GetMainCode()->GetChildCount(), 1u);
  EXPECT_EQ(manager.ReleaseModule(module), 0);
  EXPECT_EQ(module->GetUseCount(), 0);
}

// Two threads giving back more uses than were taken: exactly the uses
// taken are given back, and the module ends idle at 0.
TEST_F(ModuleFiles, TwoThreadsReleasingTooOftenGiveBackExactlyTheUsesTaken) {
  Write("both.xmldgl");
  constexpr int kUses = 200;
  DGLModuleManager manager;
  DGLModule* module = manager.LoadModule(Path("both").c_str());
  ASSERT_NE(module, nullptr);
  for (int i = 1; i < kUses; ++i) ASSERT_EQ(manager.FindModule(u"both"), module);
  std::atomic<int> given{0};
  auto release = [&] {
    for (int i = 0; i < kUses; ++i)
      if (manager.ReleaseModule(module) == 0) ++given;
  };
  std::thread a(release), b(release);
  a.join();
  b.join();
  EXPECT_EQ(given.load(), kUses);
  EXPECT_EQ(module->GetUseCount(), 0);
  EXPECT_EQ(manager.GetIdleCount(), 1u);
  EXPECT_EQ(manager.FindModule(u"both"), module);
  EXPECT_EQ(module->GetUseCount(), 1);
  EXPECT_EQ(manager.ReleaseModule(module), 0);
}

std::vector<uint8_t> ModuleBytes(const std::string& code) {
  const std::string text = dravin_test::ModuleText(code);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Before, the replaced module was deleted at once, under the threads and
// handles still positioned in it.
TEST(DGLModuleManagerReplace, AModuleInUseOutlivesItsReplacementUntilItsLastRelease) {
  DGLModuleManager manager;
  MemoryFile first(ModuleBytes("<nop/><label id=\"x\"/>"));
  DGLModule* old = manager.LoadModuleFrom(&first, u"Scene");
  ASSERT_NE(old, nullptr);
  DGLModulePtr handle(old, &manager);
  old->AddUse();  // a thread's position in it
  MemoryFile second(ModuleBytes("<nop/>"));
  DGLModule* fresh = manager.LoadModuleFrom(&second, u"scene.xmldgl");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(manager.GetModuleCount(), 1u);
  EXPECT_EQ(manager.FindModule(u"SCENE"), fresh);
  // The old module is still whole for its users.
  EXPECT_EQ(old->GetMainCodeBlock()->FindLabel(u"x"), 1);
  EXPECT_TRUE(manager.HasModule(old));
  EXPECT_EQ(manager.ReleaseModule(old), 0);
  EXPECT_EQ(dravin_test::Narrow(old->GetName()), "scene.xmldgl");
  handle.Release();  // the last use: deleted now
  EXPECT_EQ(handle.GetModule(), nullptr);
  EXPECT_FALSE(manager.HasModule(old));
  EXPECT_EQ(manager.ReleaseModule(fresh), 0);
  EXPECT_EQ(manager.ReleaseModule(fresh), 0);
  EXPECT_EQ(manager.GetIdleCount(), 1u);
  // An idle module replaced goes at once and leaves the idle list.
  MemoryFile third(ModuleBytes("<nop/>"));
  DGLModule* newest = manager.LoadModuleFrom(&third, u"scene");
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(manager.GetIdleCount(), 0u);
  EXPECT_FALSE(manager.HasModule(fresh));
  EXPECT_EQ(manager.ReleaseModule(newest), 0);
  // A file that is no module replaces nothing.
  std::vector<uint8_t> junk{'<', 'x', '/', '>'};
  MemoryFile junkFile(junk);
  EXPECT_EQ(manager.LoadModuleFrom(&junkFile, u"scene"), nullptr);
  EXPECT_TRUE(manager.HasModule(newest));
}

// A thread runs in the old module while the main thread replaces it; the
// thread's handle is the last use and deletes it.
TEST(DGLModuleManagerReplace, AThreadRunningInAReplacedModuleKeepsItUntilItLeaves) {
  DGLModuleManager manager;
  MemoryFile first(ModuleBytes("<nop/><if><label id=\"x\"/></if>"));
  DGLModule* old = manager.LoadModuleFrom(&first, u"running");
  ASSERT_NE(old, nullptr);
  std::atomic<bool> started{false}, replaced{false};
  int64_t found = 0;
  std::thread runner([&, handle = DGLModulePtr(old, &manager)]() mutable {
    started = true;
    for (int i = 0; i < 2000 || !replaced; ++i) {
      DGLModule* module = handle.GetModule();
      found += module->FindCodeBlock(module->GetCodeByPath(u"0,1"))->FindLabel(u"x");
    }
    handle.Release();
  });
  while (!started) std::this_thread::yield();
  MemoryFile second(ModuleBytes("<nop/>"));
  DGLModule* fresh = manager.LoadModuleFrom(&second, u"running");
  replaced = true;
  runner.join();
  EXPECT_EQ(found, 0) << "the label stays at index 0 of its block";
  EXPECT_FALSE(manager.HasModule(old));
  EXPECT_TRUE(manager.HasModule(fresh));
  EXPECT_EQ(manager.ReleaseModule(fresh), 0);
}

TEST_F(ModuleFiles, ThreadsLoadingOneNameAtOnceGetOneModule) {
  std::string padded(2000, ' ');  // built in place: the optimiser warns about the concatenated form
  padded += "<nop/>";
  Write("shared.xmldgl", padded);
  for (int round = 0; round < 8; ++round) {
    DGLModuleManager manager;
    constexpr int kThreads = 4;
    std::vector<DGLModule*> got(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    const std::u16string name = Path("Shared");
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        got[t] = manager.LoadModule(name.c_str());
      });
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(got[0], nullptr);
    for (DGLModule* module : got) EXPECT_EQ(module, got[0]);
    EXPECT_EQ(manager.GetModuleCount(), 1u);
    EXPECT_EQ(got[0]->GetUseCount(), kThreads);
    // Releases racing with look-ups leave a consistent count and idle list.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          DGLModule* again = manager.FindModule(u"shared");
          manager.ReleaseModule(again);
        }
        manager.ReleaseModule(got[0]);
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(got[0]->GetUseCount(), 0);
    EXPECT_EQ(manager.GetIdleCount(), 1u);
  }
}

TEST_F(ModuleFiles, HandlesGiveBackExactlyTheUsesTheyHold) {
  Write("h.xmldgl");
  DGLModuleManager manager;
  DGLModule* module = manager.LoadModule(Path("h").c_str());
  ASSERT_NE(module, nullptr);
  module->AddUse();  // the test's own use
  {
    DGLModulePtr a(module, &manager);  // takes over the loader's use
    EXPECT_EQ(module->GetUseCount(), 2);
    DGLModulePtr b(a);
    EXPECT_EQ(module->GetUseCount(), 3);
    DGLModulePtr c;
    c = b;
    EXPECT_EQ(module->GetUseCount(), 4);
    c = a;  // gives c's use back, takes one again
    EXPECT_EQ(module->GetUseCount(), 4);
    EXPECT_EQ(c.GetManager(), &manager);
    // The handle answers for the module's classes.
    EXPECT_TRUE(a.IsKindOf(&DGLModule::m_RuntimeClass));
    EXPECT_EQ(a.DynamicCast(&DGLModule::m_RuntimeClass), module);
    EXPECT_EQ(a.DynamicCast(&DGLModulePtr::m_RuntimeClass), &a);
  }
  EXPECT_EQ(module->GetUseCount(), 1);
  EXPECT_EQ(manager.GetIdleCount(), 0u);
  EXPECT_EQ(manager.ReleaseModule(module), 0);
  EXPECT_EQ(manager.GetIdleCount(), 1u);
}

// Before, a handle released by two threads at once gave its use back twice
// (both read the module before either cleared it), taking another holder's.
TEST(DGLModuleHandles, AHandleSharedByTwoThreadsGivesBackOneUse) {
  constexpr int kRounds = 50;
  DGLModuleManager manager;
  MemoryFile file(ModuleBytes("<nop/>"));
  DGLModule* module = manager.LoadModuleFrom(&file, u"shared");  // the test's own use
  ASSERT_NE(module, nullptr);
  const struct {
    const char* what;
    bool copyInOne;  // one thread copies the handle and drops the copy, the other releases it
  } cases[] = {{"both release", false}, {"one copies while the other releases", true}};
  for (const auto& c : cases) {
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
      module->AddUse();
      DGLModulePtr handle(module, &manager);
      std::atomic<bool> ready{false}, go{false};
      std::thread first([&] {
        ready.store(true);
        while (!go.load()) {
        }
        if (c.copyInOne) {
          DGLModulePtr copy(handle);
        } else {
          handle.Release();
        }
      });
      while (!ready.load()) {
      }
      go.store(true);
      handle.Release();
      first.join();
      if (module->GetUseCount() != 1) ++wrong;
      while (module->GetUseCount() < 1) module->AddUse();
    }
    EXPECT_EQ(wrong, 0) << c.what;
  }
  EXPECT_EQ(manager.ReleaseModule(module), 0);
  EXPECT_EQ(manager.GetIdleCount(), 1u);
}

// A manager whose releases wait until the test lets them go on.
class SlowReleasingManager : public DGLModuleManager {
 public:
  ~SlowReleasingManager() override { WaitForCallers(); }
  int32_t ReleaseModule(DGLModule* module) override {
    entered.store(true);
    while (!mayGoOn.load()) std::this_thread::yield();
    return DGLModuleManager::ReleaseModule(module);
  }
  std::atomic<bool> entered{false}, mayGoOn{false};
};

// Before, a manager deleted while a handle was giving its use back on
// another thread was freed under that release.
TEST(DGLModuleHandles, DeletingAManagerWaitsForAHandleReleasingIntoIt) {
  auto* manager = new SlowReleasingManager;
  MemoryFile file(ModuleBytes("<nop/>"));
  DGLModule* module = manager->LoadModuleFrom(&file, u"slow");
  ASSERT_NE(module, nullptr);
  auto* handle = new DGLModulePtr(module, manager);
  std::thread release([&] { handle->Release(); });
  while (!manager->entered.load()) std::this_thread::yield();
  std::atomic<bool> deleted{false};
  std::thread remover([&] {
    delete manager;
    deleted.store(true);
  });
  platform::Sleep(20);  // time for a deletion that does not wait to finish
  EXPECT_FALSE(deleted.load()) << "the deletion went on under the release";
  manager->mayGoOn.store(true);
  release.join();
  remover.join();
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(handle->GetModule(), nullptr);
  EXPECT_EQ(handle->GetManager(), nullptr);
  delete handle;
}

// A manager whose file opening waits until the test lets it go on, like a
// slow peer behind a URL.
class SlowOpeningManager : public DGLModuleManager {
 public:
  MSystem::SFileInterface* OpenModuleFile(const char16_t*) override {
    entered.store(true);
    while (!mayGoOn.load()) std::this_thread::yield();
    return nullptr;
  }
  std::atomic<bool> entered{false}, mayGoOn{false};
};

// A load waiting for a slow peer holds the manager's lock. Giving back one
// of several uses does not wait for it (the last use, which may idle the
// module, does).
TEST(DGLModuleManagerSlowPeers, GivingBackOneOfSeveralUsesDoesNotWaitForASlowLoad) {
  SlowOpeningManager manager;
  MemoryFile file(ModuleBytes("<nop/>"));
  DGLModule* module = manager.LoadModuleFrom(&file, u"held");
  ASSERT_NE(module, nullptr);
  module->AddUse();
  std::thread load([&] { EXPECT_EQ(manager.LoadModule(u"elsewhere"), nullptr); });
  while (!manager.entered.load()) std::this_thread::yield();
  std::atomic<bool> released{false};
  std::thread release([&] {
    EXPECT_EQ(manager.ReleaseModule(module), 0);
    released.store(true);
  });
  // The load goes on only after this: a release that waited for it would
  // not return.
  EXPECT_TRUE(test_support::Eventually("the release to return", [&] { return released.load(); }))
      << "the release waited for the slow load";
  manager.mayGoOn.store(true);
  load.join();
  release.join();
  EXPECT_EQ(module->GetUseCount(), 1);
  EXPECT_EQ(manager.ReleaseModule(module), 0);
  EXPECT_EQ(manager.GetIdleCount(), 1u);
}

TEST_F(ModuleFiles, LoadFileReadsAPathWithoutManager) {
  Write("direct.xmldgl", "<nop/><nop/>");
  DGLModule module;
  const std::u16string path = Path("direct");
  EXPECT_EQ(module.LoadFile(path.c_str()), 0);
  EXPECT_EQ(module.GetMainCode()->GetChildCount(), 2u);
  EXPECT_EQ(module.GetName().GetString(), path);
  DGLModule missing;
  EXPECT_NE(missing.LoadFile(Path("none").c_str()), 0);
}

}  // namespace
