// A kernel on a module manager with small test processors and a clock the
// tests drive.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_module_manager.h"
#include "dravin/dravin_test_support.h"
#include "support/memory_file.h"
#include "system/s_parser_error.h"

namespace dravin_test {

// The processor's tags: "nop" 1 (logged as name:thread), "hold" 3,
// "jumped" 2 after a local jump to its "to" label, "spawn" a thread on
// "module"/"label" named "name", "tick" moves the clock by "ms".
class TestProcessor : public DravinGL::DGLEpicProcessor {
 public:
  // m_wideName is made from m_name, not from the parameter, which is already moved from when the
  // body runs.
  explicit TestProcessor(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {
    m_wideName = Wide(m_name);
  }
  // The pointer leads into m_wideName, so it is valid as long as this processor lives and the
  // member is left unchanged.
  const char16_t* GetName() override { return m_wideName.c_str(); }
  void LoadConfiguration(MSystem::SXMLDocument*) override {}
  // Walks m_tags in order and returns the first match, or nullptr for an unknown tag. A null tag
  // is looked up as the empty string. m_lookups also counts the misses, so a test can see how
  // often the kernel asks.
  DravinGL::EpicFunction FindTagHandler(const char16_t* tag) override {
    ++m_lookups;
    const std::u16string name(tag ? tag : u"");
    for (const auto& known : m_tags)
      if (known.first == name) return known.second;
    return nullptr;
  }
  void OnFrame() override {
    if (m_logFrames) m_log->push_back("frame:" + m_name);
  }
  void OnSkipped(int32_t kind) override { m_log->push_back("skipped:" + std::to_string(kind)); }
  bool IsSkipping(int32_t kind) override {
    if (m_logFrames) m_log->push_back("skipping:" + m_name);
    return kind == m_skippingKind;
  }
  // Doubling makes an adjusted wait distinguishable from a raw one: with m_adjust 5, a time of 100
  // becomes 205.
  int64_t AdjustWaitTime(int64_t time, int32_t) override { return time * 2 + m_adjust; }
  int32_t SaveState(MSystem::SXMLDocument* element, DravinGL::DGLKernel*) override {
    element->SetAttrInteger(u"value", m_value);
    return 0;
  }
  int32_t LoadState(MSystem::SXMLDocument* element, DravinGL::DGLKernel*) override {
    // The fallback of -1 differs from the initial 0, so a state saved without the attribute shows
    // up as such.
    m_value = element->GetAttrInteger(u"value", -1);
    return 0;
  }
  int32_t ResetState(DravinGL::DGLKernel*) override { return 0; }

  // Static because the time source is a plain function without an object. All processors share
  // this clock, and KernelTest::SetUp rewinds it to 0 before each test.
  static inline int64_t s_now = 0;
  static inline int32_t s_closeResult = 0;
  static inline int32_t s_loadResult = 0;

  std::string m_name;
  std::u16string m_wideName;
  std::vector<std::string>* m_log;
  int32_t m_skippingKind = -1;
  int64_t m_adjust = 0;
  int64_t m_value = 0;
  int32_t m_lookups = 0;
  bool m_logFrames = true;
  std::vector<std::pair<std::u16string, DravinGL::EpicFunction>> m_tags = {
      {u"nop", &epic_nop},     {u"hold", &epic_hold},   {u"jumped", &epic_jumped},
      {u"spawn", &epic_spawn}, {u"tick", &epic_tick},   {u"close", &epic_close},
  };

  static int32_t epic_nop(DravinGL::DGLEpicProcessor* p, DravinGL::DGLThread* t, DravinGL::DGLCode* e) {
    auto* self = static_cast<TestProcessor*>(p);
    const MSystem::SString* id = e->GetAttribute(u"id");
    // With processor "p", thread "t" and id "b" the entry is "p:t:b"; without an id it is "p:t".
    self->m_log->push_back(self->m_name + ":" + Narrow(t->GetName()) + (id ? ":" + Narrow(*id) : std::string()));
    return DravinGL::EPIC_NEXT;
  }
  static int32_t epic_hold(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode*) {
    return DravinGL::EPIC_WAIT;
  }
  static int32_t epic_jumped(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread* t, DravinGL::DGLCode* e) {
    // JumpToLabel answers 0 on success. On any other result the handler reports EPIC_NEXT, so a
    // label that cannot be reached does not stop the script.
    return t->JumpToLabel(e->GetAttrString(u"to", u"").GetString(), 0) == 0 ? DravinGL::EPIC_JUMPED
                                                                             : DravinGL::EPIC_NEXT;
  }
  static int32_t epic_spawn(DravinGL::DGLEpicProcessor* p, DravinGL::DGLThread*, DravinGL::DGLCode* e) {
    // The result of CreateThread is dropped, so the spawning thread goes on with its next tag
    // whatever the outcome.
    p->GetKernel()->CreateThread(e->GetAttrString(u"module", u"").GetString(),
                                 e->GetAttrString(u"label", u"").GetString(), DravinGL::ScriptValue(),
                                 e->GetAttrString(u"name", u"").GetString());
    return DravinGL::EPIC_NEXT;
  }
  static int32_t epic_tick(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DravinGL::DGLCode* e) {
    s_now += e->GetAttrInteger(u"ms", 0);
    return DravinGL::EPIC_NEXT;
  }
  static int32_t epic_close(DravinGL::DGLEpicProcessor* p, DravinGL::DGLThread*, DravinGL::DGLCode*) {
    // Close and LoadState are called here from inside a running tag. The handler can return just a
    // flow code, so both results go to statics which the test reads afterwards.
    MSystem::SXMLDocument empty;
    s_closeResult = p->GetKernel()->Close();
    s_loadResult = p->GetKernel()->LoadState(&empty);
    return DravinGL::EPIC_NEXT;
  }
};

inline int64_t s_now_reader(void*) { return TestProcessor::s_now; }

// Collects the kernel's trace texts.
class TraceListener : public MSystem::SParserErrorInterface {
 public:
  void OnWarning(MSystem::SStringParser&, const char16_t* message) override {
    m_texts.push_back(Narrow(MSystem::SString(message)));
  }
  void OnError(MSystem::SStringParser&, const char16_t* message) override {
    m_texts.push_back("error: " + Narrow(MSystem::SString(message)));
  }
  std::vector<std::string> m_texts;
};

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestProcessor::s_now = 0;
    m_kernel = new DravinGL::DGLKernel;
    m_kernel->SetModuleManager(&m_manager);
    m_kernel->SetDiagnosticsListener(&m_listener);
    m_kernel->SetTimeSource(&s_now_reader, nullptr);
  }
  void TearDown() override {
    // The kernel goes first because it was given plain pointers to the processors; the fixture
    // owns those and deletes them itself.
    delete m_kernel;
    for (auto* p : m_processors) delete p;
  }
  // A module of the manager under name (kept idle in its table).
  void AddModule(const char16_t* name, const std::string& code) {
    // The script text is copied to bytes because the module is read through a file interface, here
    // one in memory.
    const std::string text = ModuleText(code);
    test_support::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
    DravinGL::DGLModule* module = m_manager.LoadModuleFrom(&file, name);
    ASSERT_NE(module, nullptr);
    // Gives back the reference obtained by loading; from here on the manager alone keeps the
    // module, and a thread finds it by name.
    m_manager.ReleaseModule(module);
  }
  // The returned pointer stays owned by the fixture and is deleted in TearDown, so a test must not
  // delete it.
  TestProcessor* AddProcessor(const std::string& name) {
    m_processors.push_back(new TestProcessor(name, &m_log));
    m_kernel->AddProcessor(m_processors.back());
    return m_processors.back();
  }

  DravinGL::DGLModuleManager m_manager;
  DravinGL::DGLKernel* m_kernel = nullptr;
  std::vector<TestProcessor*> m_processors;
  std::vector<std::string> m_log;
  TraceListener m_listener;
};

}  // namespace dravin_test
