// Scene scripts under hostile use: a second set-up while expressions live,
// texts cut at every place, expressions from two threads at once, runaway
// recursion, include folders that lie.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_virtual_machine.h"


namespace s3d_composer_scene_scripts_hostile_test {
using namespace MirelGL;
using namespace composer_test;
using ScriptExpression = S3DCompositionManager::ScriptExpression;

// Puts the scene script manager under stress and checks that it refuses, aborts or goes on, but
// neither crashes nor leaks. The fixture writes a small include file, each test points
// VANTOR_INCLUDE_PATH at a folder before InitializeScripts reads it, and expressions are then
// compiled and run through the manager. Kavren results come back as objects, which this helper
// turns into integers; it gives -1 for null or a non-integer, a value no test expects. The order
// in which hosts, managers and expressions are declared matters, since several tests are about
// which of them goes first.
int64_t IntegerOf(Kavren::KSObject* object) {
  int64_t value = -1;
  if (!object || !object->AsInteger(value)) return -1;
  return value;
}

// TearDown runs after a test body's locals are destroyed, so managers, expressions and values must
// be locals of the body to be gone when the block counts are compared.
class HostileScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    m_objects = Vantor::Object::LiveBlocks();
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a manager compiles it. sceneAnswer gives a known 42, deeper calls itself without end,
    // and spin never leaves its loop.
    std::ofstream(m_include.Path() + "/quillon4.vtnx")
        << "long sceneAnswer() { return 42; }\n"
           "long deeper(long n) { return deeper(n + 1) + 1; }\n"
           "long spin() { forever { } return 0; }\n";
  }
  void TearDown() override {
    EXPECT_EQ(HeapBlocks(), m_blocks);
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_objects);
  }
  TempDir m_include;
  uint32_t m_blocks = 0;
  int64_t m_objects = 0;
};

TEST_F(HostileScripts, ASecondSetUpKeepsCompiledExpressionsRunnable) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  // The host is declared before the manager so that it still exists while the manager, which was
  // given its address, is destroyed.
  S3DSceneScriptHost host;
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, &host, 1, nullptr));
  ScriptExpression kavren, vantor;
  ASSERT_TRUE(manager.CompileKavrenExpression(kavren, u"20 + 22", nullptr));
  ASSERT_TRUE(manager.CompileExpression(vantor, u"sceneAnswer()", nullptr));
  // The second set-up passes 2 where the first passed 1, so the flag read below shows that it took
  // effect while both compiled expressions were still held.
  ASSERT_TRUE(manager.InitializeScripts(nullptr, &host, 2, nullptr));
  EXPECT_EQ(manager.GetKavrenMachine().GetHostFlag(), 2);
  EXPECT_EQ(host.GetManager(), &manager);
  {
    Kavren::ReleaseObjectRef value = kavren.Run(nullptr);
    EXPECT_EQ(IntegerOf(value.Get()), 42);
  }
  EXPECT_EQ(vantor.Evaluate().AsInteger(), 42);
  Kavren::ReleaseObjectRef again = manager.EvaluateKavrenText(u"6 * 7", nullptr);
  EXPECT_EQ(IntegerOf(again.Get()), 42);
}

// No result is checked, since many of the cuts are not valid expressions. The test passes when
// every call returns and the fixture's block counts balance.
TEST_F(HostileScripts, TextsCutAtEveryPlaceAreRefusedOrEvaluatedNeverCrash) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  const std::u16string whole = u"(sceneAnswer() + 3) * \"\U0001F600x\".length + [1, 2][0]";
  // The cut moves by UTF-16 units and includes both the empty and the whole text. The emoji takes
  // two units, so one cut leaves half of a surrogate pair at the end.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    const std::u16string text = whole.substr(0, cut);
    Vantor::LValue value;
    manager.EvaluateText(value, text.c_str());
    manager.EvaluateExpression(text.c_str(), nullptr);
    ScriptExpression k;
    if (manager.CompileKavrenExpression(k, text.c_str(), nullptr)) k.Run(nullptr);
  }
}

// The "+ 1" after the inner call in deeper leaves work pending at each level, so the recursion
// uses up stack until it is stopped. EvaluateExpression then gives a null object and EvaluateText
// false, and the same manager must still answer 42.
TEST_F(HostileScripts, RunawayRecursionRaisesAndTheManagerGoesOn) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  EXPECT_TRUE(manager.EvaluateExpression(u"deeper(0)", nullptr).IsNullObject());
  Vantor::LValue value;
  EXPECT_FALSE(manager.EvaluateText(value, u"deeper(0)"));
  EXPECT_EQ(manager.EvaluateExpression(u"sceneAnswer()", nullptr).AsInteger(), 42);
}

TEST_F(HostileScripts, TwoThreadsEvaluateOnOneManagerAtOnce) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  ScriptExpression shared;
  ASSERT_TRUE(manager.CompileExpression(shared, u"sceneAnswer() + 1", nullptr));
  // Each thread counts its failures in a slot of its own, so the counters need no lock; they are
  // added up only after both joins.
  std::vector<int> wrong(2, 0);
  auto work = [&](int slot) {
    for (int i = 0; i < 200; ++i) {
      if (manager.EvaluateExpression(u"sceneAnswer() * 2", nullptr).AsInteger() != 84) ++wrong[slot];
      Vantor::LValue value;
      if (!manager.EvaluateText(value, u"sceneAnswer() - 2") || value.AsInteger() != 40) ++wrong[slot];
      // This one expression is evaluated by both threads at the same time, while the two calls
      // above work on texts and values of the thread's own.
      if (shared.Evaluate().AsInteger() != 43) ++wrong[slot];
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong[0] + wrong[1], 0);
}

// The paths hold only empty entries, 3000 folders that do not exist, a name of 70000 characters, a
// relative folder and a name outside ASCII. All but the first end with the real folder.
TEST_F(HostileScripts, IncludeFoldersThatLieAreHarmless) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "/nonexistent/folder" + std::to_string(i) + ";";
  const std::string huge(70000, 'x');
  const std::string cases[] = {";;;", many + m_include.Path(), huge + ";" + m_include.Path(),
                               "relative/folder;" + m_include.Path(), "\xF0\x9F\x98\x80;" + m_include.Path()};
  for (const std::string& value : cases) {
    ScopedEnv env("VANTOR_INCLUDE_PATH", value);
    S3DCompositionManager manager;
    ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
    // The result is left unchecked because ";;;" names no folder, so sceneAnswer is unknown in
    // that round.
    manager.EvaluateExpression(u"sceneAnswer()", nullptr);
  }
}

TEST_F(HostileScripts, AnExpressionThatNeverEndsDoesNotHangTheScene) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(manager.GetScriptTimeLimit(), S3DCompositionManager::kDefaultScriptTimeLimitMs);
  // Each of the four spin() evaluations below runs until the limit stops it, so a short limit
  // keeps the test quick.
  manager.SetScriptTimeLimit(30);
  EXPECT_TRUE(manager.EvaluateExpression(u"spin()", nullptr).IsNullObject());
  Vantor::LValue value;
  EXPECT_FALSE(manager.EvaluateText(value, u"spin()"));
  ScriptExpression held;
  // Compiling does not run the loop, so it succeeds; only Evaluate meets the time limit.
  ASSERT_TRUE(manager.CompileExpression(held, u"spin()", nullptr));
  EXPECT_TRUE(held.Evaluate().IsNullObject());
  EXPECT_NE(held.GetEvaluator()->m_lastException.Ptr(), nullptr) << "the abort is kept as raised";
  EXPECT_TRUE(held.Evaluate().IsNullObject()) << "and again in the same task";
  // The machine and a task that was aborted go on.
  EXPECT_EQ(manager.EvaluateExpression(u"sceneAnswer()", nullptr).AsInteger(), 42);
  ScriptExpression after;
  ASSERT_TRUE(manager.CompileExpression(after, u"sceneAnswer() + 1", nullptr));
  EXPECT_EQ(after.Evaluate().AsInteger(), 43);
}

// The first round only closes the parent, the second deletes it as well. The child takes
// sceneAnswer from the parent's standard include, so its compiled and its new expressions must
// outlast the machine they got it from.
TEST_F(HostileScripts, AChildGoesOnWhenItsParentIsClosedOrGone) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  for (bool deleteParent : {false, true}) {
    S3DSceneScriptHost host;
    // Held by pointer so that the parent can go before the child; as plain locals the child,
    // declared later, would be destroyed first.
    auto parent = std::make_unique<S3DCompositionManager>();
    ASSERT_TRUE(parent->InitializeScripts(nullptr, &host, 1, nullptr));
    {
      // The block releases the returned reference before the parent is closed.
      Kavren::ReleaseObjectRef declared =
          parent->EvaluateKavrenText(u"class FromParent { function value() { return 7; } }", nullptr);
    }
    S3DCompositionManager child;
    child.AttachParent(parent.get(), 2);
    ScriptExpression vantor, kavren;
    ASSERT_TRUE(child.CompileExpression(vantor, u"sceneAnswer() + 1", nullptr));
    ASSERT_TRUE(child.CompileKavrenExpression(kavren, u"1 + 2", nullptr));
    parent->Close();
    if (deleteParent) parent.reset();
    EXPECT_EQ(vantor.Evaluate().AsInteger(), 43) << deleteParent;
    EXPECT_EQ(child.EvaluateExpression(u"sceneAnswer()", nullptr).AsInteger(), 42) << deleteParent;
    {
      Kavren::ReleaseObjectRef value = kavren.Run(nullptr);
      EXPECT_EQ(IntegerOf(value.Get()), 3) << deleteParent;
      Kavren::ReleaseObjectRef text = child.EvaluateKavrenText(u"6 * 7", nullptr);
      EXPECT_EQ(IntegerOf(text.Get()), 42) << deleteParent;
    }
    EXPECT_EQ(child.GetParentManager(), nullptr) << "a closed parent leaves its children";
  }
}

TEST_F(HostileScripts, AStandardIncludeThatIsCorruptOrMissingLeavesWorkingMachines) {
  static const char kShiftJis[] = "\xEF\xBB\xBFlong broken( {{{ \x81\x5C \x83\x5C";
  static const char kNuls[] = "\0\0\xFF\xFE\x00\xD8 long x = ;";
  const std::string contents[] = {
      std::string(kShiftJis, sizeof kShiftJis - 1),
      std::string(kNuls, sizeof kNuls - 1),
      std::string(200000, '('),
  };
  for (const std::string& text : contents) {
    // Opening the stream replaces the fixture's include file, so sceneAnswer is not there to call
    // and the check below uses plain arithmetic.
    std::ofstream(m_include.Path() + "/quillon4.vtnx", std::ios::binary) << text;
    ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
    S3DCompositionManager manager;
    ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(manager.EvaluateExpression(u"20 + 22", nullptr).AsInteger(), 42);
  }
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path() + "/nothing-here");
  // With no include file to be found at all, the set-up must still succeed.
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(manager.EvaluateExpression(u"20 + 22", nullptr).AsInteger(), 42);
}

TEST_F(HostileScripts, ExpressionsOutlivingTheirManager) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  // Declared outside the block so that both outlive the manager that compiled them.
  ScriptExpression vantor, kavren;
  {
    S3DCompositionManager manager;
    ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
    ASSERT_TRUE(manager.CompileExpression(vantor, u"sceneAnswer()", nullptr));
    ASSERT_TRUE(manager.CompileKavrenExpression(kavren, u"1 + 2", nullptr));
    EXPECT_EQ(vantor.Evaluate().AsInteger(), 42);
  }
  // The closed manager emptied them: they run nothing and hold nothing.
  EXPECT_TRUE(vantor.Evaluate().IsNullObject());
  EXPECT_EQ(vantor.GetTask(), nullptr);
  EXPECT_EQ(kavren.Run(nullptr).Get(), nullptr);
  // Compiled again on another manager, an expression is that one's.
  S3DCompositionManager other;
  ASSERT_TRUE(other.InitializeScripts(nullptr, nullptr, 0, nullptr));
  ASSERT_TRUE(other.CompileKavrenExpression(kavren, u"2 + 3", nullptr));
  Kavren::ReleaseObjectRef value = kavren.Run(nullptr);
  EXPECT_EQ(IntegerOf(value.Get()), 5);
}

// Compiling again on the second manager must detach both expressions from the first. If the first
// still counted them as its own, its end would empty them, as in the test above, and the runs
// after the block would give nothing instead of 4 and 42 + 2 = 44.
TEST_F(HostileScripts, AnExpressionCompiledOnASecondManagerLeavesTheFirstsMachine) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", m_include.Path());
  ScriptExpression kavren, vantor;
  S3DCompositionManager second;
  ASSERT_TRUE(second.InitializeScripts(nullptr, nullptr, 0, nullptr));
  {
    S3DCompositionManager first;
    ASSERT_TRUE(first.InitializeScripts(nullptr, nullptr, 0, nullptr));
    ASSERT_TRUE(first.CompileKavrenExpression(kavren, u"1 + 1", nullptr));
    ASSERT_TRUE(first.CompileExpression(vantor, u"sceneAnswer()", nullptr));
    ASSERT_TRUE(second.CompileKavrenExpression(kavren, u"2 + 2", nullptr));
    ASSERT_TRUE(second.CompileExpression(vantor, u"sceneAnswer() + 2", nullptr));
    // Checked while the first manager is still alive, so the change of machine is shown to come
    // from the compilation and not from the first one's closing.
    EXPECT_EQ(kavren.GetKavrenHolder().GetContext()->GetMachine(), &second.GetKavrenMachine());
  }
  Kavren::ReleaseObjectRef value = kavren.Run(nullptr);
  EXPECT_EQ(IntegerOf(value.Get()), 4);
  EXPECT_EQ(vantor.Evaluate().AsInteger(), 44);
}

}  // namespace
