// "SpriteAction": types, durations and delays, eased and straight
// segments, curves from arrays, and the lock of queued actions. The
// update's elapsed time is the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "sprite_test_support.h"


namespace ks_sprite_action_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteAction;
using sprite_test::SpriteMachineTest;

class SpriteActionTest : public SpriteMachineTest {
 protected:
  void SetUp() override {
    SpriteMachineTest::SetUp();
    ASSERT_TRUE(Keep(u"s", u"return new Sprite();"));
    ASSERT_TRUE(Keep(u"a", u"return new SpriteAction();"));
    sprite = SpriteOf(u"s");
    action = EngineOf<MGLSpriteAction>(u"a");
  }
  void TearDown() override {
    if (sprite) sprite->FlushAction();
    SpriteMachineTest::TearDown();
  }
  // Fills a kept Vector2D array with the points.
  void FillPoints(const char16_t* name, const float* xy, uint32_t count) {
    ASSERT_TRUE(KeepStructures(name, u"Vector2D", count));
    Kavren::KSObject* array = vm->GetMember(ctx, name);
    uint8_t* record = Kavren::StructureRecord(array, count * 8);
    ASSERT_NE(record, nullptr);
    std::memcpy(record, xy, size_t{count} * 8);
    ctx->ReleaseObject(array);
  }
  std::u16string Position() { return Run(u"return \"\" + s.getPosition().x + \",\" + s.getPosition().y;"); }

  MGLSprite* sprite = nullptr;
  MGLSpriteAction* action = nullptr;
};

TEST_F(SpriteActionTest, ANewActionEndsAtItsFirstUpdateChangingNothing) {
  EXPECT_EQ(Run(u"return \"\" + SpriteAction.actionOnce + SpriteAction.actionLoop + SpriteAction.actionTurn;"),
            u"012");
  EXPECT_EQ(action->m_nActionType, 0);
  EXPECT_EQ(action->m_msecDuration, 0u);
  EXPECT_EQ(action->m_flagsSet | action->m_flagsAdd, 0u);
  Run(u"s.setPosition(3, 4); s.setTransparency(7); s.addAction(a);");
  sprite->UpdateFrame(16);
  EXPECT_EQ(Run(u"return \"\" + s.isAction() + s.getTransparency();"), u"false7");
  EXPECT_EQ(Position(), u"3.,4.");
}

TEST_F(SpriteActionTest, DelaysCountOnlyWithThePauseMark) {
  struct Case {
    bool paused;
    const char16_t* after500;
    const char16_t* after1000;
  };
  const Case cases[] = {
      {true, u"0", u"128"},     // the delay first, then half the duration
      {false, u"128", u"255"},  // no delay counted
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Keep(u"b", u"return new SpriteAction();"));
    Run(u"b.setDuration(1000, 500); b.setTransparencyTo(s, 255); s.addAction(b);");
    if (c.paused) Run(u"s.pauseAllAction();");
    sprite->UpdateFrame(500);
    EXPECT_EQ(Run(u"return s.getTransparency();"), c.after500) << c.paused;
    sprite->UpdateFrame(500);
    EXPECT_EQ(Run(u"return s.getTransparency();"), c.after1000) << c.paused;
    Run(u"s.flushAction(); s.setTransparency(0);");
    Forget(u"b");
  }
}

TEST_F(SpriteActionTest, SegmentsFromTheSpritesCurrentValues) {
  Run(u"s.setTransparency(0); a.setTransparencyTo(s, 255); s.setTransparency(10); a.setFilterTo(s, 40); "
      u"a.setFilter2To(s, 7); s.setRotation(30); a.setRotationTo(s, 90, 1, 1); s.setZoom(1, 2); a.setZoomTo(s, 4, 8);");
  // Straight: the thirds between start and target.
  const double transparency[] = {0, 85, 170, 255};
  ASSERT_EQ(action->m_curveTransparency.GetLength(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(action->m_curveTransparency[i], transparency[i]) << i;
  const double filter[] = {0, 40.0 / 3, 80.0 / 3, 40};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(action->m_curveFilter[i], filter[i]) << i;
  // Eased with a0 = a1 = 1: the thirds too; the defaults repeat the ends.
  const double angle[] = {30, 50, 70, 90};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(action->m_curveAngle[i], angle[i]) << i;
  ASSERT_EQ(action->m_curveZoom.GetLength(), 4u);
  EXPECT_DOUBLE_EQ(action->m_curveZoom[1].x, 1.0);
  EXPECT_DOUBLE_EQ(action->m_curveZoom[2].y, 8.0);
  EXPECT_EQ(action->m_flagsSet, 0x1000u | 0x2000u | 0x4000u | 0x8000u | 0x300u);
  EXPECT_EQ(action->m_flagsAdd, 0u);
}

TEST_F(SpriteActionTest, MovesAtConstantSpeedOrEased) {
  struct Case {
    const char16_t* setup;
    const char16_t* quarter;
  };
  const Case cases[] = {
      {u"m.setMoveTo(s, 100, 0, 1, 1);", u"25.,0."},
      // 3t² - 2t³ of the way at t = 1/4.
      {u"m.setMoveTo(s, 100, 0);", u"15.625,0."},
  };
  for (const Case& c : cases) {
    Run(u"s.flushAction(); s.setPosition(0, 0);");
    ASSERT_TRUE(Keep(u"m", u"return new SpriteAction();"));
    Run(u"m.setDuration(1000);");
    Run(c.setup);
    Run(u"s.addAction(m);");
    sprite->UpdateFrame(250);
    EXPECT_EQ(Position(), c.quarter);
    Forget(u"m");
  }
}

TEST_F(SpriteActionTest, CurvesUseTheWholeSegmentsTheyHold) {
  // Seven points: two segments, the first ending at (100, 0).
  const float seven[] = {0, 0, 10, 0, 20, 0, 100, 0, 110, 0, 120, 0, 200, 0};
  FillPoints(u"p7", seven, 7);
  const float three[] = {5, 5, 6, 6, 7, 7};
  FillPoints(u"p3", three, 3);
  Run(u"s.setPosition(9, 9); a.setDuration(1000); a.setBezierCurve(p7); s.addAction(a);");
  ASSERT_EQ(action->m_curveMove.GetLength(), 7u);
  sprite->UpdateFrame(500);
  EXPECT_EQ(Position(), u"100.,0.");
  sprite->UpdateFrame(500);
  EXPECT_EQ(Position(), u"200.,0.");
  // Three points make no segment: the position evaluates to (0, 0, 0).
  ASSERT_TRUE(Keep(u"b", u"return new SpriteAction();"));
  Run(u"b.setDuration(1000); b.setBezierCurve(p3); s.setPosition(9, 9); s.addAction(b);");
  sprite->UpdateFrame(500);
  EXPECT_EQ(Position(), u"0.,0.");
}

TEST_F(SpriteActionTest, CurveArgumentsAndOffsets) {
  Run(u"Float32Pointer f = new Float32Pointer(5); f[0] = 10; f[3] = 40; f[4] = 99; a.setAngleCurve(f, true); "
      u"a.setTransparencyCurve(null); a.setCenterCurve(null, true);");
  ASSERT_EQ(action->m_curveAngle.GetLength(), 5u);
  EXPECT_DOUBLE_EQ(action->m_curveAngle[3], 40.0);
  EXPECT_EQ(action->m_curveTransparency.GetLength(), 0u);
  // The bits are set for empty curves too.
  EXPECT_EQ(action->m_flagsAdd, 0x1000u | 0x30u);
  EXPECT_EQ(action->m_flagsSet, 0x2000u);
  // Offsets add to the start: angle 5 + 10 at t = 0.
  Run(u"s.setRotation(5); a.setDuration(1000); s.addAction(a);");
  EXPECT_EQ(Run(u"return s.getRotation();"), u"15.");
}

TEST_F(SpriteActionTest, TurnsComeBackAtTheSamePoints) {
  Run(u"a.setActionType(2); a.setDuration(1000); a.setTransparencyTo(s, 255); s.addAction(a);");
  sprite->UpdateFrame(500);
  EXPECT_EQ(Run(u"return s.getTransparency();"), u"128");
  sprite->UpdateFrame(1000);  // 1500 ms: on the way back, t = 0.5 again
  EXPECT_EQ(Run(u"return s.getTransparency();"), u"128");
  EXPECT_EQ(Run(u"return s.isAction();"), u"true");
}

TEST_F(SpriteActionTest, ErrorsLeaveTheActionUnchanged) {
  const ScriptCase cases[] = {
      {u"a.setMoveTo(null, 1, 2);", u"!SpriteAction.setMoveTo の引数が null です"},
      {u"a.setZoomTo(null, 1, 2);", u"!SpriteAction.setZoomTo の引数が null です"},
      {u"a.setRotationTo(null, 1);", u"!SpriteAction.setRotationTo の引数が null です"},
      {u"a.setTransparencyTo(null, 1);", u"!SpriteAction.setTransparencyTo の引数が null です"},
      {u"a.setFilterTo(null, 1);", u"!SpriteAction.setFilterTo の引数が null です"},
      {u"a.setFilter2To(null, 1);", u"!SpriteAction.setFilter2To の引数が null です"},
      // Of no duration it ends as it is queued: nothing to hand out.
      {u"return \"\" + (s.setActionLinearTo(0, 1) == null) + s.getTransparency() + s.isAction();", u"true1false"},
  };
  sprite->UpdateFrame(0);
  ExpectResults(cases, RowCount(cases));
  EXPECT_EQ(action->m_flagsSet | action->m_flagsAdd, 0u);
  EXPECT_EQ(action->m_curveMove.GetLength(), 0u);
  // A null `this` gets the same text.
  Kavren::KSClass* cls = ctx->GetClassByPath(u"SpriteAction");
  ASSERT_NE(cls, nullptr);
  Kavren::KSObject* method = cls->GetMethod(u"setActionType");
  ASSERT_NE(method, nullptr);
  Kavren::KSObject* type = ctx->NewInteger(1, 7);
  ctx->ReleaseObject(ctx->InvokeFunction(method, nullptr, &type, 1, 0, nullptr));
  ctx->ReleaseObject(type);
  ctx->ReleaseObject(method);
  EXPECT_EQ(kavren_test::PendingMessage(ctx), u"this が SpriteAction ではありません");
  ctx->ClearException();
  // Ended by an update: its wrapper is stale.
  ASSERT_TRUE(Keep(u"b", u"return s.setActionLinearTo(10, 2);"));
  sprite->UpdateFrame(20);
  EXPECT_EQ(Run(u"b.setActionType(1);"), u"!this が SpriteAction ではありません");
}

// A change of a queued action waits for the sprite's lock, which the
// update holds while it plays the actions.
TEST_F(SpriteActionTest, ChangesOfAQueuedActionTakeTheSpritesLock) {
  Run(u"a.setDuration(1000); s.addAction(a);");
  std::atomic<bool> locked{false};
  std::atomic<bool> released{false};
  std::thread holder([&] {
    ASSERT_EQ(sprite->LockSync(-1), 0);
    locked.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released.store(true);
    sprite->UnlockSync();
  });
  while (!locked.load()) std::this_thread::yield();
  Run(u"a.setActionType(1);");
  EXPECT_TRUE(released.load());
  holder.join();
  EXPECT_EQ(action->m_nActionType, 1);
}

}  // namespace
