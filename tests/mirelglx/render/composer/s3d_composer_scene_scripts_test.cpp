// Scene scripts: the debug tracer's reports, the manager's machines (include
// folders, the standard include, a child sharing its parent's classes, the
// host), Vantor and Kavren expressions, the evaluation stack and the
// composer's script error report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "common/mirelglx/render/composer/s3d_scene_debug_tracer.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/memory_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "system/s_file.h"
#include "system/s_string_parser.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_source_file_object.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"


namespace s3d_composer_scene_scripts_test {
using namespace MirelGL;
using namespace composer_test;
using ScriptExpression = S3DCompositionManager::ScriptExpression;

// A tracer target that keeps what it is given.
struct RecordingTarget : S3DSceneDebugTracer::Target {
  struct Error {
    std::u16string message, file, text;
    int32_t line;
  };
  std::vector<Error> errors;
  std::u16string output;
  void OnError(const char16_t* message, const char16_t* file, int32_t line, const char16_t* text) override {
    errors.push_back({message, file, text, line});
  }
  void Output(const char16_t* text) override { output += text; }
};

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

// A Kavren value as an integer (-1 when it is none).
int64_t IntegerOf(Kavren::KSObject* object) {
  int64_t value = -1;
  if (!object || !object->AsInteger(value)) return -1;
  return value;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(ComposerSceneDebugTracer, ErrorsAndWarningsGiveTheirPlaceAndLine) {
  MSystem::SStringParser parser(u"first\nsecond\nthird line\n");
  parser.SetFileName(u"scene.ks");
  parser.SetPosition(17);  // line 3, column 5
  RecordingTarget target;
  S3DSceneDebugTracer tracer(&target);
  tracer.OnError(parser, u"bad token");
  ASSERT_EQ(target.errors.size(), 1u);
  EXPECT_EQ(target.errors[0].message, u"bad token");
  EXPECT_EQ(target.errors[0].file, u"scene.ks");
  EXPECT_EQ(target.errors[0].line, 3);
  EXPECT_EQ(target.errors[0].text, u"third line");
  EXPECT_EQ(target.output, u"error:bad token\nscene.ks(3行 5桁):third line\n");
  target.output.clear();
  tracer.OnWarning(parser, u"odd");
  EXPECT_EQ(target.errors.size(), 1u);  // warnings call no error operation
  EXPECT_EQ(target.output, u"odd\nscene.ks(3行 5桁):third line\n");

  // An empty line text gives the message alone, and the error operation
  // is still called.
  MSystem::SStringParser empty;
  target.output.clear();
  tracer.OnError(empty, u"no place");
  ASSERT_EQ(target.errors.size(), 2u);
  EXPECT_EQ(target.output, u"error:no place\n");
  // Without a target nothing happens.
  S3DSceneDebugTracer silent(nullptr);
  silent.OnError(parser, u"x");
  EXPECT_TRUE(silent.IsKindOf(&MSystem::SParserErrorInterface::m_RuntimeClass));
}

TEST(ComposerSceneDebugTracer, AKavrenScriptWithASyntaxErrorIsReportedWithFileLineAndColumn) {
  TempDir folder;
  const std::string path = folder.Path() + "/broken.ks";
  WriteFile(path, "var a = 1;\nvar b = 2;\n   }\n");
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  RecordingTarget target;
  S3DSceneDebugTracer tracer(&target);
  const std::u16string wide(path.begin(), path.end());
  auto* script = new Kavren::KSScript;
  script->LoadScript(manager.GetKavrenContext(), wide.c_str(), &tracer);
  script->Release();
  ASSERT_FALSE(target.errors.empty());
  EXPECT_EQ(target.errors[0].line, 3);
  EXPECT_EQ(target.errors[0].file, wide);
  EXPECT_EQ(target.errors[0].text, u"   }");
  const std::u16string expected = u"(3行 5桁):   }\n";
  EXPECT_EQ(target.output.rfind(u"error:", 0), 0u) << Narrow(target.output);
  EXPECT_NE(target.output.find(wide + expected), std::u16string::npos) << Narrow(target.output);
}

// A manager whose machines are set up, with the include folder holding a
// small "quillon4.vtnx", the heaps checked at the end.
class SceneScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    m_objects = Vantor::Object::LiveBlocks();
    WriteFile(m_include.Path() + "/quillon4.vtnx", "long sceneAnswer() { return 42; }\n");
  }
  void TearDown() override {
    EXPECT_EQ(HeapBlocks(), m_blocks);
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_objects);
  }
  std::string IncludeFolder() const { return m_include.Path(); }

  TempDir m_include;
  TempDir m_other;
  uint32_t m_blocks = 0;
  int64_t m_objects = 0;
};

TEST_F(SceneScripts, TheIncludePathAddsEachFolderAndTheStandardIncludeIsCompiled) {
  {
    ScopedEnv env("VANTOR_INCLUDE_PATH", IncludeFolder() + ";" + m_other.Path());
    S3DCompositionManager manager;
    ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
    Vantor::LVirtualMachine* vm = manager.GetVantorMachine().get();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->GetSourceProducer().m_directories.m_directories.size(), 2u);
    const Vantor::LValue value = manager.EvaluateExpression(u"sceneAnswer() + 1", nullptr);
    EXPECT_EQ(value.AsInteger(), 43);
    EXPECT_NE(manager.GetKavrenContext(), nullptr);
  }
  {
    ScopedEnv env("VANTOR_INCLUDE_PATH", "");
    S3DCompositionManager manager;
    ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(manager.GetVantorMachine()->GetSourceProducer().m_directories.m_directories.size(), 0u);
  }
}

TEST_F(SceneScripts, VantorExpressionsCompileAndEvaluateAndWithoutAMachineGiveNull) {
  S3DCompositionManager bare;
  ScriptExpression none;
  EXPECT_FALSE(bare.CompileExpression(none, u"1 + 2", nullptr));
  EXPECT_TRUE(none.Evaluate().IsNullObject());
  const Vantor::LValue nothing = bare.EvaluateExpression(u"1", nullptr);
  EXPECT_TRUE(nothing.IsNullObject());
  EXPECT_EQ(nothing.m_type.m_code, 11);
  Vantor::LValue text;
  EXPECT_FALSE(bare.EvaluateText(text, u"1"));
  // Nor is Kavren run on a machine never started.
  EXPECT_FALSE(bare.CompileKavrenExpression(none, u"1", nullptr));
  EXPECT_EQ(none.Run(nullptr).Get(), nullptr);
  EXPECT_EQ(bare.EvaluateKavrenText(u"1", nullptr).Get(), nullptr);

  ScopedEnv env("VANTOR_INCLUDE_PATH", IncludeFolder());
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  ScriptExpression expression;
  ASSERT_TRUE(manager.CompileExpression(expression, u"sceneAnswer() * 2", nullptr));
  EXPECT_NE(expression.GetTask(), nullptr);
  EXPECT_EQ(expression.Evaluate().AsInteger(), 84);
  EXPECT_EQ(expression.Evaluate().AsInteger(), 84);  // again in the same task
  // A text that does not compile reports the compiler's message.
  struct Sink : MSystem::SParserErrorInterface {
    std::vector<std::u16string> messages;
    void OnError(MSystem::SStringParser&, const char16_t* message) override { messages.push_back(message); }
  } sink;
  ScriptExpression broken;
  EXPECT_FALSE(manager.CompileExpression(broken, u"1 +", &sink));
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_FALSE(sink.messages[0].empty());
  EXPECT_TRUE(manager.EvaluateExpression(u"nothingHere(", &sink).IsNullObject());
  EXPECT_EQ(sink.messages.size(), 2u);
  ASSERT_TRUE(manager.EvaluateText(text, u"6 * 7"));
  EXPECT_EQ(text.AsInteger(), 42);
}

// The temporary context's 256 words cannot be overrun: the stack grows
// for what a text needs, and a text nested deeper than the compiler takes
// is refused with its message.
TEST_F(SceneScripts, EvaluateTextRefusesWhatItsStackCannotHold) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", IncludeFolder());
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  const struct {
    int depth;
    bool done;
  } cases[] = {{1, true}, {60, true}, {127, true}, {300, false}, {5000, false}};
  for (const auto& c : cases) {
    // Each level keeps a call's value pending while the inner one runs.
    std::u16string text;
    for (int i = 0; i < c.depth; ++i) text += u"(sceneAnswer() + ";
    text += u"1";
    for (int i = 0; i < c.depth; ++i) text += u")";
    Vantor::LValue value;
    EXPECT_EQ(manager.EvaluateText(value, text.c_str()), c.done) << c.depth;
    if (c.done) {
      EXPECT_EQ(value.AsInteger(), 42 * c.depth + 1) << c.depth;
    } else {
      EXPECT_TRUE(value.IsNullObject()) << c.depth;
    }
  }
}

TEST_F(SceneScripts, KavrenExpressionsRunInTheirHoldersContext) {
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  ScriptExpression expression;
  ASSERT_TRUE(manager.CompileKavrenExpression(expression, u"3 * 4 + 2", nullptr));
  {
    Kavren::ReleaseObjectRef value = expression.Run(nullptr);
    ASSERT_NE(value.Get(), nullptr);
    EXPECT_EQ(IntegerOf(value.Get()), 14);
    EXPECT_EQ(value.GetContext(), expression.GetKavrenHolder().GetContext());
  }
  // A run that raises reports to the sink and leaves nothing pending.
  struct Sink : MSystem::SParserErrorInterface {
    int errors = 0;
    void OnError(MSystem::SStringParser&, const char16_t*) override { ++errors; }
  } sink;
  ScriptExpression raising;
  ASSERT_TRUE(manager.CompileKavrenExpression(raising, u"undefinedThing + 1", nullptr));
  {
    Kavren::ReleaseObjectRef value = raising.Run(&sink);
    EXPECT_EQ(value.Get(), nullptr);
  }
  EXPECT_EQ(sink.errors, 1);
  EXPECT_FALSE(raising.GetKavrenHolder().GetContext()->HasException());
  // The text form runs in a context of its own.
  Kavren::ReleaseObjectRef once = manager.EvaluateKavrenText(u"5 + 5", nullptr);
  ASSERT_NE(once.Get(), nullptr);
  EXPECT_EQ(IntegerOf(once.Get()), 10);
}

TEST_F(SceneScripts, AChildManagerSharesItsParentsMachinesAndHost) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", IncludeFolder());
  S3DSceneScriptHost host;
  S3DCompositionManager parent;
  ASSERT_TRUE(parent.InitializeScripts(nullptr, &host, 1, nullptr));
  EXPECT_EQ(host.GetManager(), &parent);
  EXPECT_EQ(parent.GetKavrenMachine().GetHostFlag(), 1);
  {
    S3DCompositionManager child;
    child.AttachParent(&parent, 2);
    EXPECT_EQ(child.GetParentManager(), &parent);
    EXPECT_EQ(child.GetScriptHost(), &host);
    EXPECT_EQ(host.GetManager(), &child);
    EXPECT_EQ(child.GetKavrenMachine().GetHostFlag(), 2);
    // The parent's Vantor classes (from its standard include) are the
    // child's, without compiling it again.
    EXPECT_EQ(child.EvaluateExpression(u"sceneAnswer()", nullptr).AsInteger(), 42);
    // The Kavren machine starts from the parent's class table (classes
    // that scripts declare stay the parent's).
    EXPECT_TRUE(child.GetKavrenMachine().IsDerived());
    Kavren::ReleaseObjectRef value = child.EvaluateKavrenText(u"6 * 7", nullptr);
    EXPECT_EQ(IntegerOf(value.Get()), 42);
    EXPECT_NE(child.GetVantorMachine(), parent.GetVantorMachine());
  }
  parent.Close();
  // No host names a closed manager.
  EXPECT_EQ(parent.GetScriptHost(), nullptr);
  EXPECT_EQ(host.GetManager(), nullptr);
}

TEST(ComposerScriptErrors, APendingExceptionIsReportedWithItsTextAndPlace) {
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  TestComposer composer;
  Kavren::KSContext* context = manager.GetKavrenContext();
  composer.ReportScriptError(context);  // nothing pending: nothing said
  EXPECT_TRUE(composer.errors.empty());
  context->ThrowException(u"boom");
  composer.ReportScriptError(context);
  ASSERT_EQ(composer.errors.size(), 1u);
  EXPECT_EQ(composer.errors[0].substr(0, 4), u"boom");
  EXPECT_FALSE(context->HasException());

  // An exception raised in a script's code carries its line.
  TempDir folder;
  const std::string path = folder.Path() + "/raise.ks";
  WriteFile(path, "var a = 1;\nundefinedOnLineTwo + a;\n");
  const std::u16string wide(path.begin(), path.end());
  ASSERT_NE(manager.GetKavrenMachine().LoadScript(context, wide.c_str()), nullptr);
  ASSERT_TRUE(context->HasException());
  composer.ReportScriptError(context);
  ASSERT_EQ(composer.errors.size(), 2u);
  EXPECT_NE(composer.errors[1].find(u"undefinedOnLineTwo"), std::u16string::npos) << Narrow(composer.errors[1]);
  EXPECT_EQ(composer.errors[1].back(), u'2');  // the test composer notes the line after "@"
  EXPECT_FALSE(context->HasException());
}

}  // namespace

namespace s3d_composer_scene_scripts_test {

// A composer of a manager that opens plain files and keeps its messages.
class ScriptComposer : public S3DSceneComposer {
 public:
  explicit ScriptComposer(S3DCompositionManager* manager) : S3DSceneComposer(manager) {}
  std::vector<std::u16string> errors;
  void OutputError(const char16_t* message, const char16_t*, int32_t, const char16_t*) override {
    errors.emplace_back(message ? message : u"");
  }
  // Names under "inside:" are members of no folder (as an archive's are):
  // their bytes come from memory.
  MSystem::SFileInterface* OpenAssetFile(const char16_t* path) override {
    const std::u16string name(path ? path : u"");
    if (name.rfind(u"inside:", 0) == 0) {
      const std::string text = "long fromInside() { return 9; }\n";
      return new test_support::MemoryFile(std::vector<uint8_t>(text.begin(), text.end()));
    }
    return MSystem::SFile::NewOpen(path, 0x12);
  }
  // An assets section of the elements read into the composer's store.
  int32_t Read(const std::string& elements) {
    MSystem::SXMLDocument document;
    const std::string xml = "<assets>" + elements + "</assets>";
    const std::u16string text(xml.begin(), xml.end());
    EXPECT_EQ(document.ParseText(text.c_str(), nullptr), 0);
    MSystem::SXMLDocument* assets = document.GetChildTag(MSystem::SXMLDocument::tagElement, u"assets");
    return assets ? ReadAssets(GetAssets(), *assets, u"") : -1;
  }
  ZSLObject* ObjectOf(const char16_t* name) {
    ResourceContainer* container = GetAssets().FindResource(name);
    return container ? container->GetObject() : nullptr;
  }
};

class ScriptAssets : public SceneScripts {
 protected:
  std::string Put(const std::string& name, const std::string& text) {
    const std::string path = m_other.Path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, text);
    return path;
  }
  std::string Src(const std::string& name) const { return "src=\"" + m_other.Path() + "/" + name + "\""; }
};

TEST_F(ScriptAssets, AKavrenFileOfOneNameIsCompiledOnce) {
  Put("one/a.ks", "class FromFirst { function value() { return 1; } }");
  Put("two/A.ks", "class FromSecond { function value() { return 2; } }");
  Put("raising.ks", "undefinedAtTop + 1;");
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  {
    ScriptComposer composer(&manager);
    composer.Read("<script_kavren id=\"first\" " + Src("one/a.ks") + "/>"
                  "<script_kavren id=\"second\" " + Src("two/A.ks") + "/>"
                  "<script_kavren id=\"raising\" " + Src("raising.ks") + "/>");
    EXPECT_NE(zsl_cast<MSystem::SStringParser>(composer.ObjectOf(u"first")), nullptr);
    EXPECT_EQ(composer.ObjectOf(u"second"), nullptr);  // the file name is loaded already
    EXPECT_NE(manager.GetKavrenMachine().FindScript(u"a.ks"), nullptr);
    EXPECT_EQ(IntegerOf(manager.EvaluateKavrenText(u"(new FromFirst()).value()", nullptr).Get()), 1);
    EXPECT_EQ(manager.EvaluateKavrenText(u"(new FromSecond()).value()", nullptr).Get(), nullptr);
    // The top level's exception is reported and the text stays the asset's.
    EXPECT_NE(composer.ObjectOf(u"raising"), nullptr);
    ASSERT_EQ(composer.errors.size(), 1u);
    EXPECT_NE(composer.errors[0].find(u"undefinedAtTop"), std::u16string::npos) << Narrow(composer.errors[0]);
  }
  manager.Close();
}

TEST_F(ScriptAssets, RunningTheScriptsAgainKeepsTheTextOfAScriptTheMachineHolds) {
  Put("again.ks", "class Again { function value() { return 3; } }");
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  {
    ScriptComposer composer(&manager);
    composer.Read("<script_kavren id=\"s\" " + Src("again.ks") + "/>");
    ZSLObject* text = composer.ObjectOf(u"s");
    ASSERT_NE(text, nullptr);
    composer.RunScriptResources(true);
    EXPECT_EQ(composer.ObjectOf(u"s"), text) << "loaded already: the text stays";
    EXPECT_EQ(IntegerOf(manager.EvaluateKavrenText(u"(new Again()).value()", nullptr).Get()), 3);
    // A file that no longer opens keeps the text too.
    std::filesystem::remove(m_other.Path() + "/again.ks");
    composer.RunScriptResources(true);
    EXPECT_EQ(composer.ObjectOf(u"s"), text);
  }
  manager.Close();
}

TEST_F(ScriptAssets, AVantorSourceIsCompiledByTheSceneCompilerOnceAndSharedAfterwards) {
  Put("scene.vt", "long fromVantorAsset() { return 5; }\n");
  ScopedEnv env("VANTOR_INCLUDE_PATH", IncludeFolder());
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  static int s_made = 0;
  s_made = 0;
  S3DCompositionManager::SetSceneCompilerFactory(
      [](Vantor::LVirtualMachine* machine, Vantor::LStringParser* parser, S3DSceneComposer* composer) {
        if (composer) ++s_made;
        return new Vantor::LCompiler(machine, parser);
      });
  {
    ScriptComposer composer(&manager);
    composer.Read("<script_vantor id=\"vs\" " + Src("scene.vt") + "/>"
                  "<script_vantor id=\"again\" " + Src("scene.vt") + "/>"
                  "<script_vantor id=\"missing\" " + Src("missing.vt") + "/>");
    auto* first = zsl_cast<Vantor::LSourceFilePtrObj>(composer.ObjectOf(u"vs"));
    auto* again = zsl_cast<Vantor::LSourceFilePtrObj>(composer.ObjectOf(u"again"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(first->Get(), again->Get());  // found among the loaded sources
    EXPECT_EQ(s_made, 1);
    EXPECT_EQ(manager.EvaluateExpression(u"fromVantorAsset() + 1", nullptr).AsInteger(), 6);
    EXPECT_EQ(composer.ObjectOf(u"missing"), nullptr);
    // A source that no path opens is read from the opened file.
    composer.Read("<script_vantor id=\"inner\" src=\"inside:member.vt\"/>");
    EXPECT_NE(zsl_cast<Vantor::LSourceFilePtrObj>(composer.ObjectOf(u"inner")), nullptr);
    EXPECT_EQ(manager.EvaluateExpression(u"fromInside()", nullptr).AsInteger(), 9);
    ASSERT_FALSE(composer.errors.empty());
    EXPECT_NE(composer.errors.back().find(u" : 開けませんでした"), std::u16string::npos);
    // The current manager is put back.
    EXPECT_EQ(S3DCompositionManager::GetCurrentManager(), nullptr);
  }
  S3DCompositionManager::SetSceneCompilerFactory(nullptr);
  manager.Close();
}

}  // namespace
