// Module producers and plug-ins under hostile use: names meant to leave the
// folders, producers asking each other in a ring, threads loading while the
// machine is released or gone, the exporter's list growing while another
// thread imports from it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vantor/vantor_context.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_virtual_machine.h"


namespace vantor_module_attack_test {
using namespace Vantor;

class CountingModule : public LModule {
 public:
  void ImportTo(LVirtualMachine&) override { ++m_imports; }
  std::atomic<int> m_imports{0};
};

class VantorModuleAttack : public ::testing::Test {
 protected:
  void SetUp() override { m_live = Object::LiveBlocks(); }
  void TearDown() override { EXPECT_EQ(Object::LiveBlocks(), m_live); }
  int64_t m_live = 0;
};

// Names that would reach another folder or file through the separators,
// case, trailing marks or their length load nothing.
TEST_F(VantorModuleAttack, NamesMeantToLeaveTheFoldersLoadNothing) {
  const std::u16string longName(300, u'a');
  std::u16string wideName;
  for (int i = 0; i < 64; i++) wideName += u"\U0001F600";  // 256 bytes in UTF-8
  const std::u16string names[] = {u"plugins/../vantor_test_plugin", u"./vantor_test_plugin",
                                  u"vantor_test_plugin/", u"vantor_test_plugin.", u"vantor_test_plugin ",
                                  u"VANTOR_TEST_PLUGIN", u"vantor_test_plugin.so", u"\\\\host\\share\\x",
                                  u"plugins\\vantor_test_plugin_sub", u"vantor_test_plugin\xDC00",
                                  u"\xDBFF", longName, wideName, u"...", u"~"};
  LVirtualMachine machine;
  LModuleProducer& producer = machine.GetModuleProducer();
  for (const std::u16string& name : names) {
    EXPECT_FALSE(producer.LoadModule(name.c_str())) << std::string(name.begin(), name.end());
  }
  EXPECT_TRUE(producer.m_modules.empty());
}

// Producers added to each other in a ring: each asks the next, the ring
// comes back to one still producing on this thread, which answers nothing.
TEST_F(VantorModuleAttack, ProducersInARingAnswerNothingWithoutRecursing) {
  auto a = std::make_shared<LModuleProducer>();
  auto b = std::make_shared<LModuleProducer>();
  a->AddProducer(b);
  b->AddProducer(a);
  auto module = std::make_shared<CountingModule>();
  b->AddProducerFunction([module](const char16_t* name) {
    return std::u16string(name) == u"found" ? std::shared_ptr<LModule>(module) : nullptr;
  });
  EXPECT_FALSE(a->LoadModule(u"missing"));
  EXPECT_EQ(a->LoadModule(u"found"), module);
  EXPECT_EQ(b->FindModule(u"found"), module);
  // The ring holds both producers: break it so they go.
  a->m_producers.clear();
  b->m_producers.clear();
}

// A producer function that waits for another thread asking the same
// producer for the same name: that thread is not inside the producer, so it
// produces too, and both get the module cached first.
TEST_F(VantorModuleAttack, AnotherThreadAskingFromInsideAProducerFunctionIsServed) {
  LModuleProducer producer;
  auto first = std::make_shared<CountingModule>();
  auto second = std::make_shared<CountingModule>();
  std::atomic<int> calls{0};
  std::shared_ptr<LModule> inner;
  producer.AddProducerFunction([&](const char16_t*) -> std::shared_ptr<LModule> {
    if (calls++ == 0) {
      std::thread other([&] { inner = producer.LoadModule(u"n"); });
      other.join();
      return second;
    }
    return first;
  });
  std::shared_ptr<LModule> outer = producer.LoadModule(u"n");
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(inner, first);
  EXPECT_EQ(outer, first);
  EXPECT_EQ(producer.FindModule(u"n"), first);
}

// Threads keep loading through the machine's producer while it is released;
// the modules they got outlive the machine.
TEST_F(VantorModuleAttack, LoadingWhileTheMachineIsReleasedAndAfterItWent) {
  std::vector<std::shared_ptr<LModule>> kept(4);
  {
    LPtr<LVirtualMachine> machine(new LVirtualMachine());
    machine->Initialize();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kept.size(); t++) {
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; i++) {
          std::shared_ptr<LModule> module = machine->GetModuleProducer().LoadModule(
              i % 2 ? u"vantor_test_plugin" : u"vantor_test_plugin_sub");
          if (module) kept[t] = module;
          machine->GetModuleProducer().LoadModule(u"no_such_vantor_plugin");
        }
      });
    }
    go = true;
    machine->Release();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(machine->GetModuleProducer().m_modules.size(), 2u);
  }
  LVirtualMachine other;
  for (const std::shared_ptr<LModule>& module : kept) {
    ASSERT_TRUE(module);
    module->ImportTo(other);
  }
  kept.clear();
}

// One thread adds modules to the static exporter (as plug-ins' initialisers
// do while they load) while another imports through an exporter instance.
TEST_F(VantorModuleAttack, TheExporterGrowsWhileAnotherThreadImports) {
  auto& modules = LPluginExporter::s_exporter.m_modules;
  const size_t before = modules.size();
  auto module = std::make_shared<CountingModule>();
  LVirtualMachine machine;
  std::atomic<bool> done{false};
  LPluginExporter::AddModule(module);
  std::thread importer([&] {
    LPluginExporter instance;
    while (!done) instance.ImportTo(machine);
  });
  // The importer is running before the list grows under it.
  while (module->m_imports.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 3000; i++) LPluginExporter::AddModule(module);
  done = true;
  importer.join();
  const int imports = module->m_imports.load();
  LPluginExporter().ImportTo(machine);
  EXPECT_EQ(module->m_imports.load(), imports + 3001);
  modules.resize(before);
}

}  // namespace
