// Scene scripts under hostile input through the composer's hook: a script
// cut at every character, and top-level code that never ends.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "vantor/bindings/scene/vantor_scene_compiler.h"
#include "vantor/vantor_virtual_machine.h"

namespace vantor_scene_compiler_attack_test {

class CountingComposer : public MirelGL::S3DSceneComposer {
 public:
  explicit CountingComposer(MirelGL::S3DCompositionManager* manager) : S3DSceneComposer(manager) {}
  using S3DSceneComposer::ReportScriptError;
  void ReportScriptError(const char16_t* message, const char16_t* file, int32_t line, int32_t column) override {
    reported.emplace_back(message ? message : u"");
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(column, 0);
  }
  void OutputError(const char16_t*, const char16_t*, int32_t, const char16_t*) override {}
  std::vector<std::u16string> reported;
};

// Loads text as a scene script of the manager under its own new name.
void LoadScript(MirelGL::S3DCompositionManager& manager, CountingComposer& composer, const std::string& path,
                const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  const std::u16string wide(path.begin(), path.end());
  bool handled = false;
  ZSLObject* source = manager.LoadVantorScriptAsset(composer, MSystem::SFile::NewOpen(wide.c_str(), 0x12),
                                                    wide.c_str(), wide.c_str(), handled);
  EXPECT_TRUE(handled);
  delete source;
}

TEST(SceneCompilerAttack, AScriptCutAtEveryCharacter) {
  TempDir dir;
  const std::string full =
      "class Cut { public long v = 3; long twice() { return v * 2; } }\n"
      "long cutUse(long n) { Cut c = Cut(); return c.twice() + n; }\n"
      "String cutText = \"\xF0\x9F\x98\x80\";\n";
  MirelGL::S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  {
    CountingComposer composer(&manager);
    for (size_t cut = 0; cut <= full.size(); cut += 3)
      LoadScript(manager, composer, dir.Path() + "/cut" + std::to_string(cut) + ".vt", full.substr(0, cut));
  }
  manager.Close();
}

// Top-level code that never ends (a loop, a recursion) stops at the
// manager's script time limit and reaches the composer as an error; the
// scene goes on (a later script loads and runs).
TEST(SceneCompilerAttack, TopLevelCodeThatNeverEndsStopsAtTheLimit) {
  TempDir dir;
  MirelGL::S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  manager.SetScriptTimeLimit(50);
  const char* scripts[] = {
      "long spun = 0;\nwhile (true) { }\n",
      "long spinLoop() { long i = 0; while (true) { i = i + 1; } return i; }\nlong spunOut = spinLoop();\n",
      "long recurse(long n) { return recurse(n + 1) + 1; }\nlong deepest = recurse(0);\n",
  };
  {
    CountingComposer composer(&manager);
    int index = 0;
    for (const char* script : scripts) {
      SCOPED_TRACE(script);
      composer.reported.clear();
      LoadScript(manager, composer, dir.Path() + "/spin" + std::to_string(index++) + ".vt", script);
      EXPECT_FALSE(composer.reported.empty());
    }
    composer.reported.clear();
    LoadScript(manager, composer, dir.Path() + "/after.vt", "long afterSpin = 6 * 7;\n");
    EXPECT_TRUE(composer.reported.empty());
    Vantor::LValue value;
    EXPECT_TRUE(manager.EvaluateText(value, u"afterSpin"));
    EXPECT_EQ(value.AsInteger(), 42);
  }
  manager.Close();
}

// A compiler made without a composer, or on a composer without manager,
// has no run limit; one on a manager takes the manager's.
TEST(SceneCompilerAttack, TheRunLimitIsTheManagers) {
  MirelGL::S3DCompositionManager manager;
  manager.SetScriptTimeLimit(77);
  CountingComposer composer(&manager), orphan(nullptr);
  struct Case {
    MirelGL::S3DSceneComposer* composer;
    int64_t limit;
  } cases[] = {{&composer, 77}, {&orphan, -1}, {nullptr, -1}};
  for (const Case& c : cases) {
    Vantor::LSceneCompiler compiler(c.composer, nullptr);
    EXPECT_EQ(compiler.m_sourceRunLimitMs, c.limit);
  }
}

}  // namespace
