// Sprite update areas, parameter setters, the update walk and the action
// queue.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"

namespace MirelGL {
namespace mgl_sprite_update_test {

// Records what its children post.
class RecordingParent : public MGLSprite {
 public:
  void PostUpdate(const MGLImageRect* rect) override {
    posts.push_back(rect ? *rect : MGLImageRect(-99, -99, -99, -99));
  }
  std::vector<MGLImageRect> posts;
};

const MGLImageRect kWhole(-99, -99, -99, -99);

void MakeImage(MGLImage& image, int32_t w, int32_t h) {
  ASSERT_EQ(image.CreateImage(w, h, formatARGB, 32, 0), 0);
}

class SpriteUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeImage(image, 100, 50);
    child.AttachImage(&image, nullptr);
    parent.AddChild(&child);
    parent.posts.clear();
  }
  MGLImage image;
  RecordingParent parent;
  MGLSprite child;
};

TEST_F(SpriteUpdate, SettersPostOldAndNewArea) {
  child.SetPosition(0, 0);
  EXPECT_TRUE(parent.posts.empty());
  child.SetPosition(10, 5);
  ASSERT_EQ(parent.posts.size(), 2u);
  EXPECT_EQ(parent.posts[0], MGLImageRect(0, 0, 99, 49));
  EXPECT_EQ(parent.posts[1], MGLImageRect(10, 5, 109, 54));
  parent.posts.clear();
  child.SetPosition3D({10, 5, 0});
  child.ModifyDrawFlags(0, 0);
  child.SetZoom(1, 1);
  EXPECT_TRUE(parent.posts.empty());
  child.SetZoom(2, 2);
  EXPECT_EQ(parent.posts.size(), 2u);
  parent.posts.clear();
  child.SetTransparency(10);
  EXPECT_EQ(parent.posts.size(), 1u);
  // A filter parameter posts the whole sprite to itself, which climbs.
  parent.posts.clear();
  child.SetFilterParameter(3);
  EXPECT_EQ(child.GetUpdateState(), 2);
  ASSERT_EQ(parent.posts.size(), 1u);
  EXPECT_EQ(child.GetFilterParameter(), 3);
}

TEST_F(SpriteUpdate, AreasGrowAndFiltersTakeTheWhole) {
  MGLSprite lone;
  const MGLImageRect a(10, 10, 19, 19), b(30, 5, 39, 12);
  lone.PostUpdate(&a);
  EXPECT_EQ(lone.GetUpdateState(), 1);
  lone.PostUpdate(&b);
  EXPECT_EQ(lone.GetUpdateArea(), MGLImageRect(10, 5, 39, 19));

  // A child's post climbs mapped into the parent's coordinates.
  child.SetPosition(100, 200);
  parent.posts.clear();
  child.PostUpdate(&a);
  ASSERT_EQ(parent.posts.size(), 1u);
  EXPECT_EQ(parent.posts[0], MGLImageRect(110, 210, 119, 219));

  auto* filter = new MGLSpriteFilter;
  child.AddOwnedFilter(filter);
  parent.posts.clear();
  child.PostUpdate(&a);
  EXPECT_EQ(child.GetUpdateState(), 2);
  ASSERT_EQ(parent.posts.size(), 1u);
  EXPECT_EQ(parent.posts[0], MGLImageRect(100, 200, 199, 249));
}

TEST_F(SpriteUpdate, SetParameterCopiesVertices) {
  S2DFloatVector v[3] = {{1, 2}, {3, 4}, {5, 6}};
  MGLSprite::Parameter p;
  p.vDst = {7, 8, 9};
  p.nVertexCount = 3;
  p.pVertices = v;
  child.SetParameter(p);
  v[0].x = 100;
  const MGLSprite::Parameter& now = child.GetParameter();
  ASSERT_NE(now.pVertices, v);
  EXPECT_EQ(now.pVertices[0].x, 1.0f);
  EXPECT_EQ(now.pVertices[2].y, 6.0f);
  EXPECT_EQ(child.GetPosition().z, 9.0);
  // Setting from its own record works too.
  MGLSprite::Parameter self = now;
  child.SetParameter(self);
  EXPECT_EQ(child.GetParameter().pVertices[1].x, 3.0f);
}

MGLSpriteAction* MoveX(MGLSprite& s, double x, uint32_t ms) {
  auto* a = new MGLSpriteAction;
  a->SetMoveTo(&s, x, s.GetParameter().vDst.y, 1, 1);
  a->SetDuration(ms, 0);
  return a;
}

MGLSpriteAction* FadeTo(MGLSprite& s, uint32_t value, uint32_t ms) {
  auto* a = new MGLSpriteAction;
  a->SetTransparencyTo(&s, value);
  a->SetDuration(ms, 0);
  return a;
}

TEST_F(SpriteUpdate, QueuedActionsWorkFromTheStartParameters) {
  child.AddAction(MoveX(child, 50, 500));
  child.AddAction(FadeTo(child, 200, 1000));
  EXPECT_TRUE(child.IsAction());
  parent.UpdateFrame(500);
  EXPECT_EQ(child.GetParameter().vDst.x, 50.0);
  EXPECT_EQ(child.GetParameter().nTransparency, 100);
  EXPECT_EQ(child.GetActionCount(), 1u);
  // The move has ended: x is back at its start value.
  parent.UpdateFrame(250);
  EXPECT_EQ(child.GetParameter().vDst.x, 0.0);
  EXPECT_EQ(child.GetParameter().nTransparency, 150);
  // A setter's change lasts until the next update.
  child.SetPosition(33, 0);
  EXPECT_EQ(child.GetParameter().vDst.x, 33.0);
  parent.UpdateFrame(0);
  EXPECT_EQ(child.GetParameter().vDst.x, 0.0);
  parent.UpdateFrame(250);
  EXPECT_EQ(child.GetParameter().nTransparency, 200);
  EXPECT_EQ(child.GetActionCount(), 0u);
  parent.UpdateFrame(100);
  EXPECT_EQ(child.GetParameter().nTransparency, 200);
  EXPECT_FALSE(child.IsAction());
}

TEST_F(SpriteUpdate, FlushCancelPause) {
  auto* m = new MGLSpriteAction;
  m->SetMoveTo(&child, 100, 100, 0, 0);
  m->SetDuration(1000, 0);
  child.AddAction(m);
  auto* loop = FadeTo(child, 50, 100);
  loop->SetActionType(MGLSprite::actionLoop);
  child.AddAction(loop);
  child.FlushOnceActions();
  EXPECT_EQ(child.GetActionCount(), 1u);
  EXPECT_EQ(child.GetParameter().vDst.x, 100.0);
  EXPECT_FALSE(child.IsAction());
  child.FlushAction();
  EXPECT_EQ(child.GetActionCount(), 0u);
  // The flush starts again from the start parameters, which predate the
  // once-action flushed before.
  EXPECT_EQ(child.GetParameter().vDst.y, 0.0);
  EXPECT_EQ(child.GetParameter().nTransparency, 50);

  // Pausing actions without a start delay changes nothing in their progress.
  MGLSprite a, b;
  a.AddAction(MoveX(a, 90, 300));
  b.AddAction(MoveX(b, 90, 300));
  a.PauseAllAction();
  a.UpdateFrame(100);
  b.UpdateFrame(100);
  EXPECT_EQ(a.GetParameter().vDst.x, b.GetParameter().vDst.x);
  EXPECT_EQ(a.GetParameter().vDst.x, 30.0);
  a.RestartAllAction();
  EXPECT_FALSE(a.GetActionAt(0)->m_fPaused);

  a.InsertAction(FadeTo(a, 9, 10));
  a.CancelActionOfType(MGLSprite::actionOnce);
  EXPECT_EQ(a.GetActionCount(), 0u);
  EXPECT_EQ(a.GetParameter().vDst.x, 30.0);  // cancelling applies nothing

  S2DVector to{10, 20};
  MGLSprite::Action* lin = a.SetActionLinearTo(100, 0, &to, nullptr, 1, 1);
  ASSERT_NE(lin, nullptr);
  a.UpdateFrame(100);
  EXPECT_EQ(a.GetParameter().vDst.x, 10.0);
  EXPECT_EQ(a.GetParameter().vDst.y, 20.0);
  a.AddAction(FadeTo(a, 9, 10));
  a.CancelAction();
  EXPECT_EQ(a.GetActionCount(), 0u);
}

class CountingTimer : public MGLSpriteTimer {
 public:
  bool OnTimer(MGLSprite*, uint32_t) override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST_F(SpriteUpdate, FinishedTimerIsCalledOnce) {
  CountingTimer timer;
  child.SetVisible(false);  // hidden children are updated too
  ASSERT_TRUE(child.AddTimer(&timer));
  parent.UpdateFrame(16);
  parent.UpdateFrame(16);
  EXPECT_EQ(timer.calls, 1);
  EXPECT_EQ(child.GetTimerCount(), 0u);
}

// Queuing applies an appended action to the last replay's result instead
// of replaying the whole queue: random runs of every queue operation on
// two sprites, one of which replays in full before each add (GetActionAt
// makes it forget its last replay), must agree after every step. An
// action finished by an update, an action paused with a start delay that
// an update used up, and an action changed through its own methods after
// queuing are the cases where the last result is not the replay's.
TEST(SpriteActionReplay, AppendingEqualsAFullReplayOverRandomRuns) {
  struct Side {
    MGLSprite sprite;
    MGLSprite::Action* last = nullptr;  // the last add's action, while surely queued
  };
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&random](uint32_t n) { return uint32_t(random() % n); };
    Side sides[2];
    for (int step = 0; step < 300; ++step) {
      const uint32_t op = pick(13);
      const uint32_t duration = pick(4) == 0 ? 0 : pick(400);
      const double x = double(pick(200)), y = double(pick(200));
      const uint32_t ms = pick(3) == 0 ? 0 : pick(300);
      const uint32_t delay = pick(2) ? 0 : pick(3) * 50;
      const int32_t type = int32_t(pick(3));
      const int32_t transparency = int32_t(pick(2) * 100);
      const int32_t repeating = pick(2) ? MGLSprite::actionLoop : MGLSprite::actionTurn;
      const bool cancels = pick(4) == 0;
      for (int side = 0; side < 2; ++side) {
        Side& s = sides[side];
        MGLSprite& sp = s.sprite;
        const bool adds = op <= 4;
        if (adds && side == 1) sp.GetActionAt(0);  // the full replay on the next add
        switch (op) {
          case 0:
          case 1: {
            S2DVector to{x, y};
            s.last = sp.SetActionLinearTo(duration, transparency, op ? &to : nullptr, nullptr, 1, 1);
            break;
          }
          case 2:
            sp.AddAction(MoveX(sp, x, duration));
            s.last = nullptr;
            break;
          case 3:
            sp.InsertAction(FadeTo(sp, uint32_t(y), duration));
            s.last = nullptr;
            break;
          case 4: {
            MGLSpriteAction* a = FadeTo(sp, uint32_t(x), duration);
            a->SetActionType(type);
            a->SetDuration(duration, delay);
            if (delay) a->Pause();
            sp.AddAction(a);
            s.last = nullptr;
            break;
          }
          case 5:  // the last add's action changed through its own methods
            if (s.last) {
              if (type == 0) s.last->SetDuration(duration, 0);
              if (type == 1) s.last->SetActionType(repeating);
              if (type == 2) s.last->Pause();
            }
            s.last = nullptr;
            break;
          case 6:
          case 7:
            sp.UpdateFrame(ms);
            s.last = nullptr;
            break;
          case 8:
            sp.SetPosition(y, x);
            break;
          case 9:
            if (type == 0) sp.FlushAction();
            if (type == 1) sp.FlushOnceActions();
            if (type == 2) sp.CancelActionOfType(MGLSprite::actionOnce);
            s.last = nullptr;
            break;
          case 10:
            if (type == 0) sp.PauseAllAction(); else sp.RestartAllAction();
            break;
          case 11:
            if (cancels) sp.CancelAction();
            s.last = nullptr;
            break;
          default:
            break;
        }
      }
      const MGLSprite::Parameter& a = sides[0].sprite.GetParameter();
      const MGLSprite::Parameter& b = sides[1].sprite.GetParameter();
      ASSERT_EQ(a.vDst.x, b.vDst.x) << "seed " << seed << " step " << step << " op " << op;
      ASSERT_EQ(a.vDst.y, b.vDst.y) << "seed " << seed << " step " << step << " op " << op;
      ASSERT_EQ(a.nTransparency, b.nTransparency) << "seed " << seed << " step " << step << " op " << op;
      ASSERT_EQ(sides[0].sprite.GetActionCount(), sides[1].sprite.GetActionCount()) << "seed " << seed << " step " << step;
    }
  }
}

}  // namespace
}  // namespace MirelGL
namespace MirelGL {
namespace mgl_sprite_update_test {
// A walk over many timers that change the list from inside their calls:
// each kind by its index. Every listed timer is called once per update
// unless an earlier call removed it; a timer added during the walk waits
// for the next update; finished and removed timers leave the list.
class WalkTimer : public MGLSpriteTimer {
 public:
  enum Kind { keep, finish, removeNext, removeSelf, addOther, finishAndReadd };
  bool OnTimer(MGLSprite* sprite, uint32_t) override {
    ++calls;
    switch (kind) {
      case finish:
        return true;
      case removeNext:
        sprite->RemoveTimer(other);
        return false;
      case removeSelf:
        sprite->RemoveTimer(this);
        return false;
      case addOther:
        sprite->AddTimer(other);
        return false;
      case finishAndReadd:
        // Listed still while its call runs: the add is refused.
        readdRefused = !sprite->AddTimer(this);
        return true;
      default:
        return false;
    }
  }
  Kind kind = keep;
  MGLSpriteTimer* other = nullptr;
  int calls = 0;
  bool readdRefused = false;
};

TEST(SpriteTimerWalk, ManyTimersChangingTheListFromTheirCalls) {
  constexpr uint32_t kTimers = 3000;
  std::vector<WalkTimer> timers(kTimers);
  std::vector<WalkTimer> extras(kTimers);
  MGLSprite sprite;
  for (uint32_t i = 0; i < kTimers; ++i) {
    WalkTimer& t = timers[i];
    t.kind = WalkTimer::Kind(i % 6);
    if (t.kind == WalkTimer::removeNext) t.other = &timers[i + 1];
    if (t.kind == WalkTimer::addOther) t.other = &extras[i];
    ASSERT_TRUE(sprite.AddTimer(&t));
  }
  sprite.UpdateFrame(1);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < kTimers; ++i) {
    const WalkTimer& t = timers[i];
    // The timer after a remover (a finish kind) was taken out before its turn.
    const int expected = (i % 6 == WalkTimer::removeNext + 1) ? 0 : 1;
    EXPECT_EQ(t.calls, expected) << i;
    const bool stays = t.kind == WalkTimer::keep || t.kind == WalkTimer::removeNext || t.kind == WalkTimer::addOther;
    EXPECT_EQ(sprite.HasTimer(const_cast<WalkTimer*>(&t)), stays) << i;
    listed += stays;
    if (t.kind == WalkTimer::finishAndReadd) { EXPECT_TRUE(t.readdRefused) << i; }
    if (t.kind == WalkTimer::addOther) { EXPECT_EQ(extras[i].calls, 0) << i; }
  }
  EXPECT_EQ(sprite.GetTimerCount(), listed + kTimers / 6);
  sprite.UpdateFrame(1);
  for (uint32_t i = 0; i < kTimers; ++i) {
    if (timers[i].kind == WalkTimer::keep) { EXPECT_EQ(timers[i].calls, 2) << i; }
    if (timers[i].kind == WalkTimer::addOther) { EXPECT_EQ(extras[i].calls, 1) << i; }
  }
  sprite.RemoveAllTimers();
  EXPECT_EQ(sprite.GetTimerCount(), 0u);
}

}  // namespace
}  // namespace MirelGL
