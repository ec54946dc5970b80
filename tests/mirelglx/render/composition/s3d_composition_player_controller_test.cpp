// The composition player controller: commands queued from property 2 and
// run against a composition whose manager has both script machines.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"
#include "common/mirelglx/render/composition/controllers/s3d_composition_player_controller.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantor/vantor_object.h"


namespace s3d_composition_player_controller_test {
using namespace MirelGL;
using namespace composer_test;
using Composition = S3DSceneComposer::Composition;
using Info = S3DSceneComposer::CompositionInfo;
using PlayerController = S3DCompositionPlayerController;

// The standard include of the test machines: a gate that stays closed for
// a number of questions, and a counter "let" can move.
constexpr const char* kInclude =
    "class Gate { public static long n = 0; public static long closedFor = 0; public static long lets = 0; }\n"
    "boolean stillClosed() { Gate.n = Gate.n + 1; return Gate.n <= Gate.closedFor; }\n"
    "void closeFor(long k) { Gate.n = 0; Gate.closedFor = k; }\n"
    "long bump() { Gate.lets = Gate.lets + 1; return Gate.lets; }\n"
    "long lets() { return Gate.lets; }\n"
    "class Tally { public static long a = 0; public static long b = 0; }\n"
    "long bumpA() { Tally.a = Tally.a + 1; return Tally.a; }\n"
    "long bumpB() { Tally.b = Tally.b + 1; return Tally.b; }\n"
    "boolean spin() { long i = 0; while (true) { i = i + 1; } return false; }\n";

// A manager with both machines, a composer on it and a composition with
// one item that owns the controller; the heaps checked at the end.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    m_objects = Vantor::Object::LiveBlocks();
    std::ofstream(m_include.Path() + "/quillon4.vtnx", std::ios::binary) << kInclude;
  }
  void TearDown() override {
    EXPECT_EQ(HeapBlocks(), m_blocks);
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_objects);
  }

  struct Scene {
    S3DCompositionManager manager;
    TestComposer composer;
    Info info;
    Composition* c = nullptr;
    TestItem* item = new TestItem;
    PlayerController* player = new PlayerController;
    explicit Scene(bool scripts) {
      composer.SetCompositionManager(&manager);
      if (scripts) {
        EXPECT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
      }
      info.SetFrameRate(60, 1);
      info.SetTotalFrames(1000);
      c = new Composition(&composer, &info, nullptr, 0);
      c->AddItemChildOf(c, item, u"owner");
      item->AddController(player);
      c->PlayComposition();
    }
    ~Scene() {
      delete c;
      manager.Close();
    }
    // Sets the time labels {frame, text}.
    void Labels(std::vector<std::pair<int32_t, const char16_t*>> keys) {
      auto* labels = new S3DSceneComposer::CommandSequencer;
      for (uint32_t i = 0; i < keys.size(); ++i) {
        S3DKeyFrame key;
        key.frame = keys[i].first;
        labels->InsertKeyFrame(i, key);
        labels->SetString(i, keys[i].second);
      }
      ASSERT_TRUE(player->SetParameter(0, labels));
    }
    // Queues text and runs one frame pass.
    void Run(const char16_t* text) {
      player->SetString(2, text);
      player->OnUpdateFrame(item, 0.0, 0);
    }
    double Posted() {
      double frame = -1.0;
      return c->TakePostedFrame(frame) ? frame : -1.0;
    }
    std::u16string Queued() const {
      const MSystem::SString q = player->GetQueuedCommands();
      return q.GetString() ? q.GetString() : u"";
    }
  };

  std::string Include() const { return m_include.Path(); }

  TempDir m_include;
  uint32_t m_blocks = 0;
  int64_t m_objects = 0;
};

TEST_F(PlayerTest, DescriptorsLanguagesAndChoiceLists) {
  Scene s(false);
  PlayerController& p = *s.player;
  ASSERT_EQ(p.GetPropertyCount(), 3u);
  struct Row {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
  } rows[] = {{u"time_label", 10, 0}, {u"expr_lang", 9, 0xD}, {u"player_command", 10, 0x4}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::u16string(p.GetPropertyKey(i)), rows[i].key);
    EXPECT_EQ(p.GetPropertyType(i), rows[i].type);
    EXPECT_EQ(p.GetPropertyFlags(i), rows[i].flags);
  }
  EXPECT_EQ(std::u16string(p.GetPropertyDescription(2)),
            u"pause [if <条件式>]\njump {<フレーム数> | <ラベル名>} [if <条件式>]\nlet <式>");
  EXPECT_EQ(std::u16string(p.GetKeyword()), u"timeline_controller");
  EXPECT_EQ(std::u16string(p.GetString(1)), u"vantor");
  p.SetString(1, u"kavren");
  EXPECT_EQ(p.GetLanguage(), 0);
  p.SetString(1, u"Vantor");  // not in the list: kept
  EXPECT_EQ(p.GetLanguage(), 0);
  p.SetString(0, u"intro");
  EXPECT_EQ(std::u16string(p.GetString(0)), u"intro");
  EXPECT_EQ(p.GetString(3), nullptr);

  s.Labels({{45, u"start"}, {90, u"end"}});
  MSystem::SObjectArray<MSystem::SString> list;
  ASSERT_TRUE(p.GetChoiceList(2, list));
  std::vector<std::u16string> got;
  for (uint32_t i = 0; i < list.GetLength(); ++i) got.push_back(list[i]->GetString());
  EXPECT_EQ(got, (std::vector<std::u16string>{u"pause", u"jump start", u"jump end"}));
  MSystem::SObjectArray<MSystem::SString> languages;
  ASSERT_TRUE(p.GetChoiceList(1, languages));
  ASSERT_EQ(languages.GetLength(), 2u);
  EXPECT_EQ(std::u16string(languages[0]->GetString()), u"kavren");
  MSystem::SObjectArray<MSystem::SString> none;
  EXPECT_FALSE(p.GetChoiceList(0, none));
  EXPECT_EQ(none.GetLength(), 0u);

  // The keyword reaches the manager's controller table.
  bool listed = false;
  uint32_t count = 0;
  const S3DCompositionKeywordRow* keywordRows = S3DGetCompositionKeywordRows(&count);
  for (uint32_t i = 0; i < count; ++i)
    listed |= keywordRows[i].registration.runtimeClass == &PlayerController::m_RuntimeClass &&
              std::u16string(keywordRows[i].registration.keyword) == u"timeline_controller";
  EXPECT_TRUE(listed);
}

TEST_F(PlayerTest, PausesJumpsWordsAndQueuedText) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  // A bare pause pauses and keeps the later lines; each pause adds one.
  {
    Scene s(true);
    s.Run(u"pause\npause\njump 7");
    EXPECT_EQ(s.c->GetPauseCount(), 1);
    EXPECT_TRUE(s.c->IsPausedComposition());
    EXPECT_EQ(s.Queued(), u"pause\njump 7");
    s.player->OnUpdateFrame(s.item, 1.0, 0);
    EXPECT_EQ(s.c->GetPauseCount(), 2);
    EXPECT_EQ(s.Queued(), u"jump 7");
    // Text set while lines are queued is appended after them.
    s.player->SetString(2, u"let bump()");
    EXPECT_EQ(s.Queued(), u"jump 7\nlet bump()");
    // Empty text changes nothing.
    s.player->SetString(2, u"");
    s.player->SetString(2, nullptr);
    EXPECT_EQ(s.Queued(), u"jump 7\nlet bump()");
    s.player->OnUpdateFrame(s.item, 2.0, 0);
    EXPECT_EQ(s.Posted(), 7.0);
    EXPECT_EQ(s.c->GetPauseCount(), 0);  // a seek while playing ends the pauses
    EXPECT_EQ(s.Queued(), u"");          // the jump dropped the rest
    // Text set after everything ran replaces the command text.
    s.player->SetString(2, u"jump 3");
    EXPECT_EQ(std::u16string(s.player->GetString(2)), u"jump 3");
  }
  // Jumps: numbers, labels, unknown labels; command words.
  struct Case {
    const char16_t* text;
    double posted;  // -1: none
    int32_t pauses;
  } cases[] = {
      {u"jump 120", 120.0, 0},
      {u"jump start", 45.0, 0},
      {u"jump 120x", 120.0, 0},
      {u"jump nowhere", 0.0, 0},
      {u"jump", 0.0, 0},
      {u"Pause\npauseX\njump 5", 5.0, 0},
      {u"  pause", -1.0, 1},
      {u"\t pause \njump 9", -1.0, 1},
      {u"\n\nlet 1\njump -2.5e1", -25.0, 0},
  };
  for (const Case& k : cases) {
    Scene s(true);
    s.Labels({{45, u"start"}, {60, u"120x"}});
    s.Run(k.text);
    const double posted = s.Posted();
    if (std::u16string(k.text) == u"jump 120x")
      EXPECT_EQ(posted, 60.0);  // a label text wins over the number
    else
      EXPECT_EQ(posted, k.posted) << std::string(k.text, k.text + 3);
    EXPECT_EQ(s.c->GetPauseCount(), k.pauses);
  }
}

TEST_F(PlayerTest, ConditionsInBothLanguages) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  for (const char16_t* language : {u"vantor", u"kavren"}) {
    Scene s(true);
    s.player->SetString(1, language);
    // A false condition runs the next line.
    s.Run(u"jump 10 if 1 == 2\npause if 2 == 3\njump 20 if 1 == 1");
    EXPECT_EQ(s.Posted(), 20.0);
    EXPECT_EQ(s.c->GetPauseCount(), 0);
    s.Run(u"pause if 1 == 1\njump 30");
    EXPECT_TRUE(s.player->IsConditionalPause());
    EXPECT_EQ(s.c->GetPauseCount(), 1);
    EXPECT_NE(s.player->GetControllerFlags() & 0x20, 0u);
    // Timer steps keep waiting while the condition holds.
    s.player->OnTimer(nullptr, s.item, 16);
    EXPECT_TRUE(s.player->IsConditionalPause());
    EXPECT_EQ(s.c->GetPauseCount(), 1);
    // A seek pass ends the conditional pause without a restart; the queue
    // goes on in the same pass.
    s.player->OnUpdateFrame(s.item, 1.0, 2);
    EXPECT_FALSE(s.player->IsConditionalPause());
    EXPECT_EQ(s.Posted(), 30.0);
  }
}

TEST_F(PlayerTest, AConditionalPauseEndsWhenItsConditionTurnsFalse) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  Scene s(true);
  s.Run(u"let closeFor(3)\npause if stillClosed()\njump 77");
  ASSERT_TRUE(s.player->IsConditionalPause());
  EXPECT_EQ(s.c->GetPauseCount(), 1);
  // Frame passes leave the waiting lines alone.
  s.player->OnUpdateFrame(s.item, 1.0, 0);
  EXPECT_EQ(s.Posted(), -1.0);
  s.player->OnTimer(nullptr, s.item, 16);  // second question: still closed
  s.player->OnTimer(nullptr, s.item, 16);  // third
  EXPECT_TRUE(s.player->IsConditionalPause());
  EXPECT_EQ(s.c->GetPauseCount(), 1);
  s.player->OnTimer(nullptr, s.item, 16);  // fourth: open
  EXPECT_FALSE(s.player->IsConditionalPause());
  EXPECT_EQ(s.player->GetControllerFlags() & 0x20, 0u);
  EXPECT_EQ(s.Posted(), 77.0);  // the queue went on after the one restart
  EXPECT_EQ(s.c->GetPauseCount(), 0);
  EXPECT_FALSE(s.c->IsPausedComposition());
}

TEST_F(PlayerTest, FailuresOfConditionsAndMachines) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  {
    // A Vantor condition that does not compile is reported once and the
    // command acts without it.
    Scene s(true);
    s.Run(u"pause if 1 +");
    EXPECT_EQ(s.composer.errors.size(), 1u);
    EXPECT_EQ(s.c->GetPauseCount(), 1);
    EXPECT_FALSE(s.player->IsConditionalPause());
    EXPECT_FALSE(s.player->HasExpression());
    s.Run(u"jump 12 if )(");
    EXPECT_EQ(s.Posted(), 12.0);
    EXPECT_EQ(s.composer.errors.size(), 2u);
  }
  {
    // No Vantor machine: the condition is absent.
    Scene s(false);
    s.Run(u"jump 5 if 1 == 2");
    EXPECT_EQ(s.Posted(), 5.0);
    EXPECT_TRUE(s.composer.errors.empty());
  }
  {
    // A condition that never ends is cut by the time limit, counts as
    // false and is reported once.
    Scene s(true);
    s.manager.SetScriptTimeLimit(30);
    s.Run(u"pause if spin()\njump 8");
    EXPECT_EQ(s.c->GetPauseCount(), 0);
    EXPECT_EQ(s.Posted(), 8.0);
    EXPECT_EQ(s.composer.errors.size(), 1u);
  }
  {
    // Edit mode or no composition drops the queue at the next pass.
    Scene s(true);
    s.c->SetEditMode(true);
    s.Run(u"pause\njump 4");
    EXPECT_EQ(s.c->GetPauseCount(), 0);
    EXPECT_EQ(s.Queued(), u"");
    PlayerController loose;
    loose.SetString(2, u"pause");
    loose.OnUpdateFrame(nullptr, 0.0, 0);
    EXPECT_EQ(loose.GetQueuedCommands().GetLength(), 0u);
  }
}

// A jump back onto the frame whose key brought the block, with the same
// block handed in again, runs it once per pass.
TEST_F(PlayerTest, AJumpEndsThePassSoABlockRunsOncePerFrame) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  Scene s(true);
  s.Run(u"let bump()\njump 0\nlet bump()");
  s.player->SetString(2, u"let bump()\njump 0\nlet bump()");
  s.player->OnUpdateFrame(s.item, 0.0, 0);
  S3DCompositionManager& m = s.manager;
  Vantor::LValue count;
  ASSERT_TRUE(m.EvaluateText(count, u"lets()"));
  EXPECT_EQ(count.AsInteger(), 2);  // one bump per pass, the line after the jump dropped
  EXPECT_EQ(s.Posted(), 0.0);
}

// Jumps whose landing keys jump back (to the same frame, between two
// frames, through labels, also outside the BMP) while the timeline plays:
// each chain of jumps within one step visits a frame once, so the step
// ends, and the timeline then plays on.
TEST_F(PlayerTest, JumpCyclesInPlayEndTheStep) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, const char16_t*>> labels;
    std::vector<std::pair<int32_t, const char16_t*>> commands;
  };
  const Case cases[] = {
      {"to itself", {}, {{5, u"jump 5"}}},
      {"between two frames", {}, {{5, u"jump 10"}, {10, u"jump 5"}}},
      {"through three labels",
       {{5, u"a"}, {7, u"b"}, {9, u"c"}},
       {{5, u"jump b"}, {7, u"jump c"}, {9, u"let 1\njump a"}}},
      {"labels outside the BMP", {{5, u"\U00020BB7"}, {8, u"\U0001F600"}}, {{5, u"jump \U0001F600"}, {8, u"jump \U00020BB7"}}},
      {"a pause after the cycle", {}, {{5, u"jump 5\npause"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Scene s(false);
    if (!k.labels.empty()) s.Labels(k.labels);
    auto* commands = new S3DSceneComposer::CommandSequencer;
    for (uint32_t i = 0; i < k.commands.size(); ++i) {
      S3DKeyFrame key;
      key.frame = k.commands[i].first;
      commands->InsertKeyFrame(i, key);
      commands->SetString(i, k.commands[i].second);
    }
    ASSERT_TRUE(s.player->SetParameter(2, commands));
    s.c->OnTimer(static_cast<S3DScene*>(nullptr), 100);  // six frames at 60 a second
    const double landed = s.c->GetCurrentPlayingFrame();
    EXPECT_TRUE(landed >= 5.0 && landed <= 10.0) << landed;
    s.c->OnTimer(static_cast<S3DScene*>(nullptr), 100);
    s.c->OnTimer(static_cast<S3DScene*>(nullptr), 100);
    EXPECT_TRUE(s.c->IsPlayingComposition());
  }
}

// Hostile use: a script thread sets the command text while the timeline
// thread runs the queue (frame passes and conditional-pause timers). The
// queue is never read while it is replaced, and every block is taken whole:
// each "let" of a block runs once, and the last text set is the one kept.
TEST_F(PlayerTest, TextSetOnAnotherThreadWhileTheQueueRunsIsTakenWhole) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  Scene s(true);
  std::atomic<bool> done{false};
  constexpr int kBlocks = 300;
  std::thread script([&] {
    for (int i = 0; i < kBlocks; ++i) s.player->SetString(2, u"let bump()\nlet bump()");
    done = true;
  });
  while (!done) {
    s.player->OnUpdateFrame(s.item, 0.0, 0);
    s.player->OnTimer(nullptr, s.item, 16);
    (void)s.Queued();
  }
  script.join();
  s.player->OnUpdateFrame(s.item, 0.0, 0);
  EXPECT_EQ(s.Queued(), u"");
  EXPECT_EQ(std::u16string(s.player->GetString(2)).find(u"let bump()"), 0u);
  // Queued text is appended and text set after all ran replaces it, so
  // every line set runs exactly once.
  Vantor::LValue count;
  ASSERT_TRUE(s.manager.EvaluateText(count, u"lets()"));
  EXPECT_EQ(count.AsInteger(), 2 * kBlocks);
}

// Two compositions on one manager (one pair of machines), each played on
// its own thread with conditions and "let" lines: the machines are shared,
// the controllers are not, and no line is lost or run twice (each thread
// counts in a variable of its own: the script's "+ 1" is no atomic step).
TEST_F(PlayerTest, TwoCompositionsSharingOneMachineRunOnTwoThreads) {
  ScopedEnv env("VANTOR_INCLUDE_PATH", Include());
  S3DCompositionManager manager;
  TestComposer composer;
  composer.SetCompositionManager(&manager);
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  Info info;
  info.SetFrameRate(60, 1);
  info.SetTotalFrames(1000);
  struct Played {
    Composition* c = nullptr;
    TestItem* item = new TestItem;
    PlayerController* player = new PlayerController;
  } played[2];
  for (Played& p : played) {
    p.c = new Composition(&composer, &info, nullptr, 0);
    p.c->AddItemChildOf(p.c, p.item, u"owner");
    p.item->AddController(p.player);
    p.c->PlayComposition();
  }
  constexpr int kPasses = 150;
  auto play = [&](Played& p, const char16_t* text) {
    for (int i = 0; i < kPasses; ++i) {
      p.player->SetString(2, text);
      p.player->OnUpdateFrame(p.item, 0.0, 0);
      p.player->OnTimer(nullptr, p.item, 16);
      p.player->OnUpdateFrame(p.item, 0.0, 3);  // ends any conditional pause
      p.c->RestartComposition();
    }
  };
  std::thread other(play, std::ref(played[1]), u"let bumpB()\npause if bumpB() < 0\nlet bumpB()");
  play(played[0], u"let bumpA()\njump 5 if bumpA() >= 0");
  other.join();
  for (Played& p : played) {
    p.player->OnUpdateFrame(p.item, 0.0, 0);
    EXPECT_EQ(Text(p.player->GetQueuedCommands()), u"");
  }
  Vantor::LValue a, b;
  ASSERT_TRUE(manager.EvaluateText(a, u"Tally.a"));
  ASSERT_TRUE(manager.EvaluateText(b, u"Tally.b"));
  EXPECT_EQ(a.AsInteger(), 2 * kPasses);
  EXPECT_EQ(b.AsInteger(), 3 * kPasses);
  for (Played& p : played) delete p.c;
  manager.Close();
}

}  // namespace
