// The scene compiler: message lines to the base output, then to the
// composer that compiles; the hooks the bindings' layer fills at start-up
// (the composer's scene compiler, and the engine's native records on a
// manager's machine); a syntax error of a scene script reaching its
// composer end to end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "support/build_paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "vantor/bindings/scene/vantor_scene_compiler.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_native_func.h"
#include "vantor/vantor_source_producer.h"
#include "vantor/vantor_trace.h"
#include "vantor/vantor_virtual_machine.h"

namespace vantor_scene_compiler_test {

using namespace Vantor;

// What reached the trace and the composer, in order.
std::vector<std::string> g_events;

void RecordTrace(const std::string& text) { g_events.push_back("trace " + text); }

class TraceScope {
 public:
  TraceScope() : m_saved(SetTraceSink(RecordTrace)) { g_events.clear(); }
  ~TraceScope() { SetTraceSink(m_saved); }

 private:
  LTraceSink m_saved;
};

struct Reported {
  std::u16string message;
  bool hasFile;
  int32_t line, column;
};

class RecordingComposer : public MirelGL::S3DSceneComposer {
 public:
  explicit RecordingComposer(MirelGL::S3DCompositionManager* manager) : S3DSceneComposer(manager) {}
  using S3DSceneComposer::ReportScriptError;
  void ReportScriptError(const char16_t* message, const char16_t* file, int32_t line, int32_t column) override {
    reported.push_back({message ? message : u"", file != nullptr, line, column});
    g_events.push_back("composer " + LString(message ? message : u"").ToMultiByte() + "\n");
    S3DSceneComposer::ReportScriptError(message, file, line, column);
  }
  void OutputError(const char16_t* message, const char16_t*, int32_t, const char16_t*) override {
    errors.emplace_back(message ? message : u"");
  }
  std::vector<Reported> reported;
  std::vector<std::u16string> errors;
};

TEST(SceneCompiler, MessagesGoToTheBaseOutputThenToTheComposer) {
  MirelGL::S3DCompositionManager manager;
  RecordingComposer composer(&manager);
  auto* machine = new LVirtualMachine();
  machine->Initialize();
  struct Case {
    RecordingComposer* composer;
    std::vector<std::string> events;
  } cases[] = {
      {&composer, {"trace (3:1):error: x\n", "composer (3:1):error: x\n"}},
      {nullptr, {"trace (3:1):error: x\n"}},  // no composer: only the base output
  };
  for (const Case& c : cases) {
    TraceScope trace;
    composer.reported.clear();
    composer.errors.clear();
    LSceneCompiler compiler(c.composer, machine);
    EXPECT_EQ(compiler.GetComposer(), c.composer);
    compiler.OutputMessage(LString(u"(3:1):error: x"));
    EXPECT_EQ(g_events, c.events);
    if (!c.composer) {
      EXPECT_TRUE(composer.reported.empty());
      continue;
    }
    ASSERT_EQ(composer.reported.size(), 1u);
    EXPECT_EQ(composer.reported[0].message, u"(3:1):error: x");
    EXPECT_FALSE(composer.reported[0].hasFile);
    EXPECT_EQ(composer.reported[0].line, 0);
    EXPECT_EQ(composer.reported[0].column, 0);
    // The composer's own report reaches its error output.
    EXPECT_EQ(composer.errors, std::vector<std::u16string>{u"(3:1):error: x"});
  }
  LPtr<LVirtualMachine>::Release(machine);
}

// With the bindings linked: the hook makes scene compilers bound to the
// composer, and a manager's machine holds every engine key of the index.
TEST(SceneCompiler, TheBindingsFillTheComposersHooks) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", std::string(test_support::kBinDir) + "/vantor/include");
  MirelGL::S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  LVirtualMachine* machine = manager.GetVantorMachine().get();
  ASSERT_NE(machine, nullptr);
  {
    RecordingComposer composer(&manager);
    std::unique_ptr<LCompiler> compiler(MirelGL::S3DCompositionManager::NewSceneCompiler(machine, nullptr, &composer));
    auto* scene = dynamic_cast<LSceneCompiler*>(compiler.get());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetComposer(), &composer);
  }
  size_t keys = 0, found = 0;
  for (const LNativeIndexRecord* index = LNativeIndexRecord::s_pFirst; index; index = index->m_next, ++keys) {
    const LString name = LNativeFuncRecord::ToNativeName(index->m_record->m_name);
    const auto entry = machine->m_nativeFunctions.find(name);
    if (entry != machine->m_nativeFunctions.end() && entry->second == index->m_record->m_function) ++found;
  }
  EXPECT_EQ(keys, 981u);
  EXPECT_EQ(found, 981u);
  // The declarations were compiled: their classes are the machine's.
  EXPECT_NE(machine->GetClassByPath(u"Quillon4.SceneComposer"), nullptr);
  // The rest of the preparation: the engine's opener, the include folder.
  EXPECT_EQ(static_cast<FileOpener>(DefaultFileOpener), &OpenEngineFile);
  bool listed = false;
  for (const auto& directory : machine->GetSourceProducer().m_directories.m_directories)
    if (auto* sub = dynamic_cast<LSubDirectory*>(directory.get()))
      listed |= LString(sub->m_path).ToMultiByte() == std::string(test_support::kBinDir) + "/vantor/include";
  EXPECT_TRUE(listed);
  manager.Close();
}

// A composition's Vantor script with a syntax error, compiled through the
// hook: every compiler line reaches the composer as it went to the base
// output, without file, at line 0 and column 0.
TEST(SceneCompiler, ASceneScriptsSyntaxErrorReachesItsComposer) {
  TempDir dir;
  const std::string path = dir.Path() + "/broken.vt";
  std::ofstream(path) << "long fine() { return 1; }\nlong broken( { return ; \n";
  const std::u16string wide(path.begin(), path.end());
  MirelGL::S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  {
    RecordingComposer composer(&manager);
    TraceScope trace;
    bool handled = false;
    ZSLObject* source = manager.LoadVantorScriptAsset(composer, MSystem::SFile::NewOpen(wide.c_str(), 0x12),
                                                      wide.c_str(), wide.c_str(), handled);
    EXPECT_TRUE(handled);
    delete source;
    ASSERT_FALSE(composer.reported.empty());
    // The trace and the composer alternate: each line to the base first.
    ASSERT_EQ(g_events.size(), composer.reported.size() * 2);
    for (size_t i = 0; i < composer.reported.size(); ++i) {
      const Reported& r = composer.reported[i];
      EXPECT_FALSE(r.hasFile);
      EXPECT_EQ(r.line, 0);
      EXPECT_EQ(r.column, 0);
      EXPECT_EQ(g_events[2 * i], "trace " + LString(r.message).ToMultiByte() + "\n");
      EXPECT_EQ(g_events[2 * i + 1], "composer " + LString(r.message).ToMultiByte() + "\n");
    }
    EXPECT_NE(composer.reported[0].message.find(u"error"), std::u16string::npos);
    EXPECT_EQ(composer.errors.size(), composer.reported.size());
  }
  manager.Close();
}

}  // namespace
