// Module producers (cache, order, the lock let go while producing) and the
// plug-in producers loading real libraries built beside the executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_virtual_machine.h"


namespace vantor_module_test {
using namespace Vantor;

// Test plug-ins append to the trail through VantorTestPluginEvent, and the tests read it back
// through the three helpers below. A test takes a mark, acts, then compares the steps after the
// mark, so what earlier tests left in the trail does not matter. Each access takes g_trailLock,
// because some tests load plug-ins from several threads.
std::mutex g_trailLock;
std::vector<std::string> g_trail;  // the whole run's: libraries stay loaded


// Called by the test plug-ins for each step they take.
extern "C" __attribute__((visibility("default"))) void VantorTestPluginEvent(const char* event) {
  std::lock_guard<std::mutex> lock(g_trailLock);
  // The text is copied into a std::string, so the caller's pointer need only be valid during the
  // call.
  g_trail.emplace_back(event);
}


// The mark is an index, not an iterator: the trail only grows, so the index stays valid when the
// vector reallocates.
size_t TrailMark() {
  std::lock_guard<std::mutex> lock(g_trailLock);
  return g_trail.size();
}
// The steps after mark, without the libraries' first loads (once a run).
std::vector<std::string> TrailSince(size_t mark) {
  std::lock_guard<std::mutex> lock(g_trailLock);
  std::vector<std::string> steps;
  // rfind with position 0 matches only at the start, so "load:bare" is dropped and "entry:exe" is
  // kept. Which test triggers a library's first load depends on which tests ran before, so those
  // steps would make the expected lists vary.
  for (size_t i = mark; i < g_trail.size(); i++)
    if (g_trail[i].rfind("load:", 0) != 0) steps.push_back(g_trail[i]);
  return steps;
}
// Counts over the whole trail and includes the "load:" steps that TrailSince leaves out.
size_t TrailCount(const std::string& event) {
  std::lock_guard<std::mutex> lock(g_trailLock);
  size_t n = 0;
  for (const std::string& e : g_trail) n += e == event;
  return n;
}
using Trail = std::vector<std::string>;

// The destructor adds one to the caller's counter, so that int must outlive every reference to the
// module. A null pointer means nobody is counting.
class CountingModule : public LModule {
 public:
  explicit CountingModule(int* deleted = nullptr) : m_deleted(deleted) {}
  ~CountingModule() override {
    if (m_deleted) ++*m_deleted;
  }
  void ImportTo(LVirtualMachine&) override { ++m_imports; }
  int* m_deleted;
  int m_imports = 0;
};

std::shared_ptr<LModule> NewModule(int* deleted = nullptr) {
  return std::shared_ptr<LModule>(new CountingModule(deleted));
}

// A producer function answering one name with one module, counting calls.
struct OneName {
  std::u16string name;
  std::shared_ptr<LModule> module;
  // Shared, so that the OneName a test keeps and every function made from it count on the same
  // number.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  LModuleProducerFunc Function() const {
    // The captures are copies: the function holds its own reference to the module, which therefore
    // lives on after the test resets OneName's member. The comparison below is by characters, not
    // by pointer, so asked must not be null.
    return [name = name, module = module, calls = calls](const char16_t* asked) {
      ++*calls;
      return asked == name ? module : std::shared_ptr<LModule>();
    };
  }
};

TEST(VantorModuleProducer, CachesTheFirstModuleItsFunctionsGiveInOrder) {
  int deleted = 0;
  {
    // The inner block destroys the producer before the last check, while the counter outside it is
    // still there for the modules' destructors.
    LModuleProducer producer;
    OneName none{u"zzz", nullptr};
    OneName first{u"m", NewModule(&deleted)};
    OneName second{u"m", NewModule(&deleted)};
    producer.AddProducerFunction(none.Function());
    producer.AddProducerFunction(first.Function());
    producer.AddProducerFunction(second.Function());
    EXPECT_FALSE(producer.FindModule(u"m"));
    EXPECT_EQ(producer.LoadModule(u"m"), first.module);
    EXPECT_EQ(*none.calls, 1);
    EXPECT_EQ(*second.calls, 0);  // the first non-empty answer ends the walk
    EXPECT_EQ(producer.FindModule(u"m"), first.module);
    EXPECT_EQ(producer.LoadModule(u"m"), first.module);
    EXPECT_EQ(*first.calls, 1);  // from the cache
    // A name nobody produces: empty, nothing cached, asked again each time.
    EXPECT_FALSE(producer.LoadModule(u"other"));
    EXPECT_FALSE(producer.LoadModule(u"other"));
    // The load of "m" never got this far, while both loads of "other" passed the first two
    // functions and asked this one: 0 + 2 calls.
    EXPECT_EQ(*second.calls, 2);
    EXPECT_EQ(producer.m_modules.size(), 1u);
    EXPECT_FALSE(producer.LoadModule(nullptr));
    EXPECT_FALSE(producer.FindModule(nullptr));
    // Dropping the test's own references leaves those of the producer. The first module is then
    // held by the cache and its function, the second by its function alone, since it was never
    // loaded.
    first.module.reset();
    second.module.reset();
    EXPECT_EQ(deleted, 0);  // held by the cache and the functions
  }
  EXPECT_EQ(deleted, 2);  // both went with the producer
}

TEST(VantorModuleProducer, AddedProducersAnswerThroughTheirOwnLoading) {
  // This override never writes to m_modules, which shows who does the caching: the second load
  // leaves loads at 1 because the outer producer answers it, and the inner one finds nothing.
  struct Fixed : LModuleProducer {
    std::shared_ptr<LModule> module = NewModule();
    int loads = 0;
    std::shared_ptr<LModule> LoadModule(const char16_t*) override {
      ++loads;
      return module;
    }
  };
  auto inner = std::make_shared<Fixed>();
  LModuleProducer outer;
  outer.AddProducer(inner);
  outer.AddProducer(nullptr);  // ignored
  ASSERT_EQ(outer.m_producers.size(), 1u);
  EXPECT_EQ(outer.LoadModule(u"x"), inner->module);
  EXPECT_EQ(outer.LoadModule(u"x"), inner->module);
  EXPECT_EQ(inner->loads, 1);
  EXPECT_FALSE(inner->FindModule(u"x"));  // the outer one caches
}

TEST(VantorModuleProducer, CopiesShareFunctionsAndModulesNotTheLock) {
  LModuleProducer original;
  OneName one{u"a", NewModule()};
  original.AddProducerFunction(one.Function());
  original.LoadModule(u"a");
  LModuleProducer copy;
  // Assignment onto an existing producer is covered here, copy construction further down.
  copy = original;
  // Held to the end of the test: if a copy used the original's mutex, its FindModule would block
  // here instead of answering.
  std::lock_guard<std::mutex> held(original.m_lock);
  EXPECT_EQ(copy.m_modules.at(u"a"), one.module);
  EXPECT_EQ(copy.FindModule(u"a"), one.module);  // its own lock, free
  EXPECT_EQ(copy.m_producers.size(), 1u);
  LModuleProducer constructed(copy);
  EXPECT_EQ(constructed.FindModule(u"a"), one.module);
}

TEST(VantorModuleProducer, AskingTheSameProducerWhileItProducesGetsNothing) {
  LModuleProducer producer;
  std::shared_ptr<LModule> module = NewModule();
  std::shared_ptr<LModule> inner = NewModule();
  // Becomes true only when both nested loads come back empty. It starts as false, so the test also
  // fails if the function never runs for "outer".
  bool askedAgain = false;
  producer.AddProducerFunction([&](const char16_t* name) -> std::shared_ptr<LModule> {
    if (std::u16string(name) == u"outer") {
      // The lock is not held here: this would deadlock if it were.
      askedAgain = !producer.LoadModule(u"outer") && !producer.LoadModule(u"inner");
      EXPECT_FALSE(producer.FindModule(u"outer"));
      return module;
    }
    // The nested request for "inner" would get this answer if it reached the function. It comes
    // back empty because the refusal covers the whole producer on this thread, not just the name
    // being produced.
    return inner;
  });
  EXPECT_EQ(producer.LoadModule(u"outer"), module);
  EXPECT_TRUE(askedAgain);
  // Outside its own production the producer answers again.
  EXPECT_EQ(producer.LoadModule(u"inner"), inner);
}

TEST(VantorModuleProducer, TwoThreadsProducingOneNameShareTheFirstInserted) {
  LModuleProducer producer;
  // Counts the threads inside the function, which are held there until release. Once it reads 2,
  // both have missed the cache, so neither can simply pick up the other's finished result.
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  producer.AddProducerFunction([&](const char16_t*) {
    ++inside;
    while (!release) std::this_thread::yield();
    // Every call makes a new module, so a and b can be equal only if the later thread's module is
    // dropped in favour of the cached one.
    return NewModule();
  });
  std::shared_ptr<LModule> a, b;
  std::thread ta([&] { a = producer.LoadModule(u"n"); });
  std::thread tb([&] { b = producer.LoadModule(u"n"); });
  // Both run their producer function at once: the lock is not held.
  while (inside < 2) std::this_thread::yield();
  release = true;
  // a and b are plain shared pointers written by the threads, so they may be read only after both
  // joins.
  ta.join();
  tb.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(producer.FindModule(u"n"), a);
}

TEST(VantorPluginExporter, ImportsTheStaticModulesInOrderFromAnyInstance) {
  // This list is static and shared by the whole process. The test remembers its size and cuts it
  // back at the end, because the Recording modules point to the local vector order.
  auto& modules = LPluginExporter::s_exporter.m_modules;
  const size_t before = modules.size();
  std::vector<int> order;
  struct Recording : LModule {
    std::vector<int>* order;
    int id;
    Recording(std::vector<int>* o, int i) : order(o), id(i) {}
    void ImportTo(LVirtualMachine&) override { order->push_back(id); }
  };
  LPluginExporter::AddModule(std::shared_ptr<LModule>(new Recording(&order, 1)));
  // An exporter's ImportTo walks the static list, so one inside that list would start the walk
  // again. The expected order 1, 2 shows that it is skipped and the walk goes on to the module
  // after it.
  LPluginExporter::AddModule(std::make_shared<LPluginExporter>());  // would recurse
  LPluginExporter::AddModule(std::shared_ptr<LModule>(new Recording(&order, 2)));
  LVirtualMachine machine;
  // Nothing was added to this instance itself; what it imports comes from the static exporter.
  LPluginExporter instance;
  instance.ImportTo(machine);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  modules.resize(before);
}

// Plug-in names that are no plain module name never reach the loader.
TEST(VantorPluginProducer, OnlyPlainNamesLoad) {
  const std::string bin = test_support::kBinDir;
  const std::u16string absolute(bin.begin(), bin.end());
  const char16_t* refused[] = {u"/abs/x", u"../x", u"c:x", u"a/b", u"file://x", u"", u".", u"..",
                               u"plugins/vantor_test_plugin_sub", u"..\\bin\\vantor_test_plugin",
                               u"vantor_test_plugin\\", u"\xD800x"};
  // These spellings lead to a library that does exist beside the program, so an empty result means
  // the name was refused, not that the file was missing.
  const std::u16string reachable[] = {absolute + u"/vantor_test_plugin", u"../bin/vantor_test_plugin",
                                      u"./vantor_test_plugin"};
  const size_t mark = TrailMark();
  // The loop variable is the folder: empty for beside the program, or "plugins". The same names
  // must be refused for both.
  for (const auto* producer : {u"", u"plugins"}) {
    LPluginModuleProducer plugins(producer);
    for (const char16_t* name : refused) {
      EXPECT_FALSE(LPluginModuleProducer::IsPlainModuleName(name));
      EXPECT_FALSE(plugins.LoadModule(name));
    }
    for (const std::u16string& name : reachable) EXPECT_FALSE(plugins.LoadModule(name.c_str()));
    EXPECT_FALSE(plugins.LoadModule(nullptr));
  }
  EXPECT_EQ(TrailSince(mark), Trail{});  // no entry point ran
  // Inner dots, spaces and characters outside ASCII are allowed. The last name is a complete
  // surrogate pair, whereas the list above has a lone surrogate, which is refused.
  for (const char16_t* name : {u"vantor_test_plugin", u"x.y", u"名前", u"a b", u"\xD83D\xDE00"})
    EXPECT_TRUE(LPluginModuleProducer::IsPlainModuleName(name));
}

TEST(VantorPluginProducer, LoadsFromItsOwnFolderOnlyAndKeepsNoCache) {
  // A null folder is stored as the empty string, meaning beside the program.
  LPluginModuleProducer beside(nullptr);
  LPluginModuleProducer plugins(u"plugins");
  EXPECT_EQ(beside.m_directory, u"");
  const size_t mark = TrailMark();
  std::shared_ptr<LModule> module = beside.LoadModule(u"vantor_test_plugin");
  ASSERT_TRUE(module);
  EXPECT_FALSE(beside.FindModule(u"vantor_test_plugin"));
  EXPECT_FALSE(plugins.LoadModule(u"vantor_test_plugin"));  // not in "plugins"
  EXPECT_FALSE(beside.LoadModule(u"vantor_test_plugin_sub"));
  std::shared_ptr<LModule> sub = plugins.LoadModule(u"vantor_test_plugin_sub");
  EXPECT_TRUE(sub);
  EXPECT_FALSE(beside.LoadModule(u"no_such_vantor_plugin"));
  // With no cache behind them these are the last references, so each reset destroys its module at
  // once, and the order of the two resets gives the order of the last two steps.
  module.reset();
  sub.reset();
  EXPECT_EQ(TrailSince(mark), (Trail{"entry:exe", "entry:sub", "destroy:exe", "destroy:sub"}));
}

// What the compiler's "@import" does with the machine's producer.
bool Import(LVirtualMachine& machine, const char16_t* name) {
  LModuleProducer& producer = machine.GetModuleProducer();
  // A cached module counts as imported, so ImportTo is not called again. This also holds for a
  // module that reached the cache without an import into this machine, as in a machine made from
  // another.
  if (producer.FindModule(name)) return true;
  std::shared_ptr<LModule> module = producer.LoadModule(name);
  if (!module) return false;
  module->ImportTo(machine);
  return true;
}

// Compares the number of live objects before and after each test, so a test must let go of its
// machines, contexts and modules by the end of its body.
class VantorPluginMachine : public ::testing::Test {
 protected:
  void SetUp() override { m_live = Object::LiveBlocks(); }
  void TearDown() override { EXPECT_EQ(Object::LiveBlocks(), m_live); }
  // The caller takes over the returned pointer; the tests put it straight into an LPtr.
  static LVirtualMachine* NewMachine() {
    auto* machine = new LVirtualMachine();
    machine->Initialize();
    return machine;
  }
  int64_t m_live = 0;
};

TEST_F(VantorPluginMachine, ANewMachineAsksBesideTheProgramThenInPlugins) {
  LVirtualMachine machine;
  LModuleProducer& producer = machine.GetModuleProducer();
  // Initialize has not been called: both functions are there as soon as the machine is
  // constructed.
  ASSERT_EQ(producer.m_producers.size(), 2u);
  EXPECT_TRUE(producer.m_modules.empty());
  // The functions keep their plug-in producers: find them through a load of
  // each folder's own library.
  const size_t mark = TrailMark();
  // Calling the functions directly goes past the cache. The returned module is a temporary that
  // dies with the statement, so "destroy:exe" comes before "entry:sub".
  EXPECT_TRUE(producer.m_producers[0](u"vantor_test_plugin"));
  EXPECT_FALSE(producer.m_producers[0](u"vantor_test_plugin_sub"));
  EXPECT_TRUE(producer.m_producers[1](u"vantor_test_plugin_sub"));
  EXPECT_FALSE(producer.m_producers[1](u"vantor_test_plugin"));
  EXPECT_EQ(TrailSince(mark), (Trail{"entry:exe", "destroy:exe", "entry:sub", "destroy:sub"}));
}

TEST_F(VantorPluginMachine, ImportingTwiceLoadsAndImportsOnce) {
  const size_t mark = TrailMark();
  {
    // The block ends the machine, and with it the cached modules, before the trail is read for the
    // destroy steps.
    LPtr<LVirtualMachine> machine(NewMachine());
    ASSERT_TRUE(Import(*machine, u"vantor_test_plugin"));
    std::shared_ptr<LModule> cached = machine->GetModuleProducer().FindModule(u"vantor_test_plugin");
    ASSERT_TRUE(cached);
    EXPECT_TRUE(Import(*machine, u"vantor_test_plugin"));
    EXPECT_EQ(machine->GetModuleProducer().LoadModule(u"vantor_test_plugin"), cached);
    // The module's native is the machine's, its code in the library.
    auto native = machine->m_nativeFunctions.find(u"PluginTest.exe");
    ASSERT_NE(native, machine->m_nativeFunctions.end());
    LContext context(machine.Ptr());
    native->second(context);
    // The plug-in from "plugins" the same way.
    EXPECT_TRUE(Import(*machine, u"vantor_test_plugin_sub"));
    EXPECT_EQ(machine->GetModuleProducer().m_modules.size(), 2u);
  }
  Trail trail = TrailSince(mark);
  // Five steps have a fixed order, and two destroy steps follow when the machine goes. The size is
  // asserted first because the sort starts at begin() + 5. Only the last two are sorted, so the
  // test does not depend on the order in which the cache drops its modules.
  ASSERT_EQ(trail.size(), 7u);
  std::sort(trail.begin() + 5, trail.end());
  EXPECT_EQ(trail, (Trail{"entry:exe", "import:exe", "native:exe", "entry:sub", "import:sub", "destroy:exe",
                          "destroy:sub"}));
}

TEST_F(VantorPluginMachine, ReleaseKeepsTheModulesUntilTheMachineGoes) {
  const size_t mark = TrailMark();
  {
    LPtr<LVirtualMachine> machine(NewMachine());
    ASSERT_TRUE(Import(*machine, u"vantor_test_plugin"));
    // This shuts the machine down but does not free it: the LPtr still holds it, and the cache and
    // producer functions stay usable. The destroy step comes only when the block ends.
    machine->Release();
    EXPECT_TRUE(machine->GetModuleProducer().FindModule(u"vantor_test_plugin"));
    EXPECT_EQ(machine->GetModuleProducer().m_producers.size(), 2u);
    EXPECT_EQ(TrailSince(mark), (Trail{"entry:exe", "import:exe"}));
  }
  EXPECT_EQ(TrailSince(mark), (Trail{"entry:exe", "import:exe", "destroy:exe"}));
}

TEST_F(VantorPluginMachine, ThreadsImportingAtOnceShareOneModule) {
  const size_t mark = TrailMark();
  {
    LPtr<LVirtualMachine> machine(NewMachine());
    // Sized before the threads start, so the elements never move and each thread writes only to
    // its own slot.
    std::vector<std::shared_ptr<LModule>> got(4);
    std::vector<std::thread> threads;
    for (auto& slot : got)
      threads.emplace_back([&] { slot = machine->GetModuleProducer().LoadModule(u"vantor_test_plugin"); });
    for (auto& t : threads) t.join();
    for (auto& module : got) EXPECT_EQ(module, got[0]);
    ASSERT_TRUE(got[0]);
    // Drops the test's references, so that the cache alone holds the shared module.
    got.clear();
    // Every module a losing thread made is gone already; one stays cached.
    const Trail trail = TrailSince(mark);
    const auto entries = std::count(trail.begin(), trail.end(), "entry:exe");
    // The count depends on timing: a thread that arrives after the insertion gets the cached
    // module and runs no entry point. If three threads ran it, two modules must be destroyed by
    // now and the third goes with the machine.
    EXPECT_GE(entries, 1);
    EXPECT_EQ(std::count(trail.begin(), trail.end(), "destroy:exe"), entries - 1);
  }
  const Trail trail = TrailSince(mark);
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "destroy:exe"), std::count(trail.begin(), trail.end(), "entry:exe"));
}

TEST_F(VantorPluginMachine, TwoMachinesLoadTheirOwnModules) {
  const size_t mark = TrailMark();
  {
    LPtr<LVirtualMachine> a(NewMachine());
    LPtr<LVirtualMachine> b(NewMachine());
    ASSERT_TRUE(Import(*a, u"vantor_test_plugin"));
    ASSERT_TRUE(Import(*b, u"vantor_test_plugin"));
    EXPECT_NE(a->GetModuleProducer().FindModule(u"vantor_test_plugin"),
              b->GetModuleProducer().FindModule(u"vantor_test_plugin"));
    // The entry point runs once for each machine, although the library itself stays loaded, so
    // each cache holds a module of its own.
    EXPECT_EQ(TrailSince(mark), (Trail{"entry:exe", "import:exe", "entry:exe", "import:exe"}));
  }
  EXPECT_EQ(TrailSince(mark), (Trail{"entry:exe", "import:exe", "entry:exe", "import:exe", "destroy:exe",
                                     "destroy:exe"}));
}

TEST_F(VantorPluginMachine, AMachineMadeFromAnotherFindsItsModulesWithoutImporting) {
  const size_t mark = TrailMark();
  {
    LPtr<LVirtualMachine> reference(NewMachine());
    ASSERT_TRUE(Import(*reference, u"vantor_test_plugin"));
    LPtr<LVirtualMachine> copy(new LVirtualMachine());
    copy->InitializeFrom(reference.Ptr());
    EXPECT_EQ(copy->GetModuleProducer().FindModule(u"vantor_test_plugin"),
              reference->GetModuleProducer().FindModule(u"vantor_test_plugin"));
    // Succeeds through the copied cache alone: ImportTo does not run, so the packages stay empty
    // and the trail gets no second "import:exe".
    EXPECT_TRUE(Import(*copy, u"vantor_test_plugin"));
    EXPECT_TRUE(copy->GetPackages().empty());
    // The same plug-in producers, in the same order.
    ASSERT_EQ(copy->GetModuleProducer().m_producers.size(), 2u);
    // A module loaded after the copy was made goes into the copy's cache only.
    EXPECT_TRUE(Import(*copy, u"vantor_test_plugin_sub"));
    EXPECT_FALSE(reference->GetModuleProducer().FindModule(u"vantor_test_plugin_sub"));
    reference = nullptr;  // the shared module lives on in the copy
    EXPECT_EQ(TrailSince(mark), (Trail{"entry:exe", "import:exe", "entry:sub", "import:sub"}));
  }
  Trail trail = TrailSince(mark);
  ASSERT_EQ(trail.size(), 6u);
  std::sort(trail.begin() + 4, trail.end());
  EXPECT_EQ(trail[4] + " " + trail[5], "destroy:exe destroy:sub");
}

TEST_F(VantorPluginMachine, ANullEntryPointGoesOnToPlugins) {
  const size_t mark = TrailMark();
  LVirtualMachine machine;
  // An empty answer from the library beside the program does not end the search; the function for
  // "plugins" is asked next, hence the two entry steps.
  ASSERT_TRUE(machine.GetModuleProducer().LoadModule(u"vantor_test_plugin_null"));
  EXPECT_EQ(TrailSince(mark), (Trail{"entry:null", "entry:nullsub"}));
}

TEST_F(VantorPluginMachine, AnEntryPointThatThrowsGivesNothing) {
  const size_t mark = TrailMark();
  LVirtualMachine machine;
  // The exception does not leave LoadModule: the caller sees an ordinary empty result, and nothing
  // is cached.
  EXPECT_FALSE(machine.GetModuleProducer().LoadModule(u"vantor_test_plugin_throw"));
  EXPECT_TRUE(machine.GetModuleProducer().m_modules.empty());
  EXPECT_EQ(TrailSince(mark), Trail{"entry:throw"});
}

TEST_F(VantorPluginMachine, NoEntryPointOrNoLibraryGivesNothingEachTime) {
  LVirtualMachine machine;
  LModuleProducer& producer = machine.GetModuleProducer();
  // The second round shows that a failure is not remembered as a result. The load count is taken
  // over the whole trail because an earlier test may already have loaded the library.
  for (int attempt = 0; attempt < 2; attempt++) {
    EXPECT_FALSE(producer.LoadModule(u"vantor_test_plugin_bare"));
    EXPECT_FALSE(producer.LoadModule(u"no_such_vantor_plugin"));
  }
  EXPECT_TRUE(producer.m_modules.empty());
  // Loaded once in the whole run, never unloaded: its initialiser ran once.
  EXPECT_EQ(TrailCount("load:bare"), 1u);
}

TEST_F(VantorPluginMachine, AnEntryPointAskingItsProducerAgainDoesNotDeadlock) {
  const size_t mark = TrailMark();
  {
    LPtr<LVirtualMachine> machine(NewMachine());
    // s_pCurrent is static, so the previous value is put back before the block destroys this
    // machine; otherwise it would keep pointing to a freed one.
    LVirtualMachine* previous = LVirtualMachine::s_pCurrent.exchange(machine.Ptr());
    EXPECT_TRUE(Import(*machine, u"vantor_test_plugin_reenter"));
    LVirtualMachine::s_pCurrent = previous;
  }
  // The second step shows the nested request coming back empty while the outer one still delivers
  // its module, which is then imported.
  EXPECT_EQ(TrailSince(mark),
            (Trail{"entry:reenter", "reentered-empty:reenter", "import:reenter", "destroy:reenter"}));
}

}  // namespace vantor_module_test
