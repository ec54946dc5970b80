// Sprite actions: progress of the queue entry, curve actions and their
// stream form, and the camera action.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace mgl_sprite_action_test {

using Parameter = MGLSprite::Parameter;
using test_support::MemoryFile;

// Records the t of every Apply.
class RecordingAction : public MGLSprite::Action {
 public:
  // The parameter is left untouched, so the tests see just how often and with which t Progress
  // calls this.
  void Apply(Parameter*, double t) override { applied.push_back(t); }
  std::vector<double> applied;
};

// One row of the table. The steps are milliseconds handed to Progress one after another;
// expectApplied holds one t per Apply and may be shorter than steps, since a step spent in the
// delay applies nothing.
struct ProgressCase {
  const char* name;
  int32_t type;
  uint32_t duration;
  uint32_t delay;
  bool paused;
  std::vector<uint32_t> steps;
  std::vector<double> expectApplied;
  bool expectEnded;  // result of the last step
  uint32_t expectPosition;
};

// The position is kept differently by type. A loop folds it, so 2500 of 1000 leaves 500, while a
// turn at 1500 keeps 1500 and runs backwards, giving t = (2000 - 1500) / 1000 = 0.5. Once stops at
// the duration: 400 + 400 + 400 is held at 1000.
TEST(SpriteActionProgress, Table) {
  // With a delay of 300, two steps of 200 make 400, which is 100 past the delay, so t = 0.1. In
  // the last row there and back take 6e9 ms, more than 32 bits hold; 3.5e9 is 5e8 past the turn,
  // so t = 2.5e9 / 3e9.
  const ProgressCase cases[] = {
      {"once 400+400", MGLSprite::actionOnce, 1000, 0, false, {400, 400}, {0.4, 0.8}, false, 800},
      {"once ends", MGLSprite::actionOnce, 1000, 0, false, {400, 400, 400}, {0.4, 0.8, 1.0}, true, 1000},
      {"loop 2500", MGLSprite::actionLoop, 1000, 0, false, {2500}, {0.5}, false, 500},
      {"turn 1500 back", MGLSprite::actionTurn, 1000, 0, false, {1500}, {0.5}, false, 1500},
      {"turn 1000 end", MGLSprite::actionTurn, 1000, 0, false, {1000}, {1.0}, false, 1000},
      {"paused delay waits", MGLSprite::actionOnce, 1000, 300, true, {200}, {}, false, 0},
      {"paused delay then 100", MGLSprite::actionOnce, 1000, 300, true, {200, 200}, {0.1}, false, 100},
      {"paused once of 0 finishes", MGLSprite::actionOnce, 0, 0, true, {10}, {1.0}, true, 0},
      {"unpaused ignores delay", MGLSprite::actionOnce, 1000, 300, false, {200}, {0.2}, false, 200},
      {"loop of 0 rests at 1", MGLSprite::actionLoop, 0, 0, false, {16, 16}, {1.0, 1.0}, false, 32},
      {"turn of 0 rests at 1", MGLSprite::actionTurn, 0, 0, false, {16}, {1.0}, false, 16},
      {"turn of 3e9 no wrap", MGLSprite::actionTurn, 3000000000u, 0, false, {3500000000u}, {2500000000.0 / 3e9},
       false, 3500000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAction a;
    a.SetActionType(c.type);
    a.SetDuration(c.duration, c.delay);
    // The delay counts only for a paused action; the row without a pause goes straight to t = 0.2
    // after 200 ms.
    if (c.paused) a.Pause();
    Parameter p;
    bool ended = false;
    // Each step overwrites the result, so an action that reports its end too early, before the
    // last step, is noticed only through the applied values and the position.
    for (uint32_t s : c.steps) ended = a.Progress(&p, s);
    EXPECT_EQ(ended, c.expectEnded);
    // The sizes are asserted before the loop because it indexes both vectors by the expected
    // length.
    ASSERT_EQ(a.applied.size(), c.expectApplied.size());
    for (size_t i = 0; i < c.expectApplied.size(); ++i) EXPECT_DOUBLE_EQ(a.applied[i], c.expectApplied[i]);
    EXPECT_EQ(a.m_msecPosition, c.expectPosition);
  }
}

// A target curve has four control points running from the sprite's present value to the target.
// Each factor places one inner point, a third of the way in from its end when it is 1 and on the
// end itself when it is 0. From 0 to 90 that gives 0, 30, 60, 90 or 0, 0, 90, 90.
TEST(SpriteAction, TargetCurvesUseTheThirdFactor) {
  MGLSprite sprite;
  MGLSpriteAction linear, eased;
  linear.SetMoveTo(&sprite, 90, 30, 1, 1);
  eased.SetMoveTo(&sprite, 90, 30, 0, 0);
  ASSERT_EQ(linear.m_curveMove.GetLength(), 4u);
  const double lx[] = {0, 30, 60, 90}, ly[] = {0, 10, 20, 30};
  const double ex[] = {0, 0, 90, 90}, ey[] = {0, 0, 30, 30};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(linear.m_curveMove[i].x, lx[i]);
    EXPECT_EQ(linear.m_curveMove[i].y, ly[i]);
    EXPECT_EQ(eased.m_curveMove[i].x, ex[i]);
    EXPECT_EQ(eased.m_curveMove[i].y, ey[i]);
  }
  // A move marks the bits 0x7 and the rotation below marks 0x1000. Apply relies on these bits to
  // know which values an action changes.
  EXPECT_EQ(linear.m_flagsSet, 0x7u);
  // A value where (e - s) * 0.3333333333333333 and (e - s) / 3 differ.
  MGLSpriteAction r;
  r.SetRotationTo(&sprite, 0.1, 1, 1);
  EXPECT_EQ(r.m_curveAngle[1], 0.1 * 0.3333333333333333);
  EXPECT_EQ(r.m_flagsSet, 0x1000u);
}

TEST(SpriteAction, ApplyGroupsAndRounding) {
  MSystem::SArray<S3DVector> move;
  // Four equal points make the curve constant, so the result does not depend on the t passed to
  // Apply.
  for (int i = 0; i < 4; ++i) move.Add({5.0, 7.0, 0.0});
  MGLSpriteAction a;
  a.m_curveMove = move;
  // Only x has its add bit here, while x and y both have their set bit. One add bit turns the
  // whole group to adding: x becomes 10 + 5, and y keeps 20 instead of taking 7.
  a.m_flagsAdd = 0x1;
  a.m_flagsSet = 0x3;
  Parameter p;
  p.vDst = {10, 20, 0};
  a.Apply(&p, 0.5);
  EXPECT_EQ(p.vDst.x, 15.0);  // added
  EXPECT_EQ(p.vDst.y, 20.0);  // set bit ignored in an adding group

  // A curve of three values evaluates to 0.
  MGLSpriteAction z;
  MSystem::SArray<double> three;
  three.Add(5);
  three.Add(5);
  three.Add(5);
  z.SetAngleCurve(three, false);
  // The angle starts at 45 so that the 0 expected below can only have been written by Apply, not
  // left over.
  p.zAngle = 45;
  z.Apply(&p, 0.5);
  EXPECT_EQ(p.zAngle, 0.0);

  // Transparency ties go to even; positions are rounded to float.
  struct {
    double value;
    int32_t expect;
  } ties[] = {{127.5, 128}, {126.5, 126}, {-0.5, 0}, {1e12, INT32_MAX}};
  // 127.5 and 126.5 both lie halfway and go to the even neighbours 128 and 126. 1e12 does not fit
  // into 32 bits and is held at INT32_MAX.
  for (const auto& c : ties) {
    MSystem::SArray<double> flat;
    for (int i = 0; i < 4; ++i) flat.Add(c.value);
    MGLSpriteAction t;
    t.SetTransparencyCurve(flat, false);
    t.Apply(&p, 0.0);
    EXPECT_EQ(p.nTransparency, c.expect) << c.value;
  }
  MSystem::SArray<S3DVector> fine;
  for (int i = 0; i < 4; ++i) fine.Add({0.1, 0, 0});
  MGLSpriteAction f;
  f.SetBezierCurve(fine, false);
  f.Apply(&p, 0.0);
  // The float nearest to 0.1 is a little larger than the double, so this exact comparison would
  // fail if the position skipped the rounding.
  EXPECT_EQ(p.vDst.x, double(0.1f));
}

TEST(SpriteAction, StreamRoundTripDropsFilter2) {
  MGLSprite sprite;
  MGLSpriteAction a;
  a.SetActionType(MGLSprite::actionTurn);
  a.SetDuration(700, 50);
  a.Pause();
  a.SetMoveTo(&sprite, 10, 20, 0.5, 0.25);
  a.SetZoomTo(&sprite, 2, 3, 1, 1);
  a.SetTransparencyTo(&sprite, 200);
  a.SetFilterTo(&sprite, 9);
  a.SetFilter2To(&sprite, 77);
  MemoryFile out;
  ASSERT_EQ(a.WriteData(&out), 0);
  const auto bytes = out.Contents();
  // A header of 28 bytes is followed by the curves, each a count of 4 bytes and its elements: 24
  // bytes for a vector, 16 for a zoom pair, 8 for a single value. Two curves are empty and write a
  // count alone. The total is 276 bytes, with nothing for the second filter.
  EXPECT_EQ(bytes.size(), 28u + 4 + 4 * 24 + 4 + 0 + 4 + 4 * 16 + 4 + 0 + 4 + 4 * 8 + 4 + 4 * 8);

  MemoryFile in(bytes);
  std::unique_ptr<MGLObject> made(static_cast<MGLObject*>(
      MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteAction")));
  auto* b = static_cast<MGLSpriteAction*>(made.get());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->ReadData(&in), 0);
  EXPECT_TRUE(b->m_fPaused);
  EXPECT_EQ(b->m_msecDelay, 50u);
  EXPECT_EQ(b->m_flagsSet, a.m_flagsSet);
  EXPECT_EQ(b->m_curveFilter2.GetLength(), 0u);
  MemoryFile again;
  ASSERT_EQ(b->WriteData(&again), 0);
  // The loss happens only once: what was read back writes the same bytes again.
  EXPECT_EQ(again.Contents(), bytes);
  Parameter p;
  p.paramFilter2 = 5;
  // The set flags survive the stream but the second filter's curve does not. Its flag still makes
  // Apply write the value, and an empty curve evaluates to 0, so the 5 is overwritten.
  b->Apply(&p, 1.0);
  EXPECT_EQ(p.paramFilter2, 0);
  EXPECT_EQ(p.nTransparency, 200);

  // Every cut fails; a huge count allocates no more than the bytes there.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    MemoryFile part(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    MGLSpriteAction c;
    EXPECT_EQ(c.ReadData(&part), 1) << cut;
  }
  // The kept header is followed by the little-endian count 0x0FFFFFF0, about 268 million vectors
  // of 24 bytes, with no element behind it. The read has to fail and leave the curve empty.
  auto huge = std::vector<uint8_t>(bytes.begin(), bytes.begin() + 28);
  for (uint8_t v : {0xF0, 0xFF, 0xFF, 0x0F}) huge.push_back(v);
  MemoryFile hugeIn(huge);
  MGLSpriteAction d;
  EXPECT_EQ(d.ReadData(&hugeIn), 1);
  EXPECT_EQ(d.m_curveMove.GetLength(), 0u);

  // Short writes of elements are reported.
  MemoryFile shortOut;
  // The header and first count take 32 bytes, which leaves 8 of the 96 that the move curve needs,
  // so the write breaks off inside its first element.
  shortOut.capacity = 40;
  EXPECT_EQ(a.WriteData(&shortOut), 1);
  std::unique_ptr<MGLObject> dup(a.Duplicate());
  auto* da = static_cast<MGLSpriteAction*>(dup.get());
  // Duplicate copies in memory and keeps the second filter's curve, unlike the stream.
  EXPECT_EQ(da->m_curveFilter2.GetLength(), 4u);
  EXPECT_EQ(da->m_msecDuration, 700u);
}

TEST(SpriteCameraAction, MovesAndResets) {
  MGLSprite sprite;
  MGLSpriteCameraAction cam;
  // Without a virtual 3D record there is no eye to start from, so no curve is made. The timer then
  // neither advances the position nor creates the record.
  cam.SetEyeTo(&sprite, {100, 0, 0}, 1, 1);
  EXPECT_EQ(cam.m_curveEye.GetLength(), 0u);  // no virtual 3D record
  cam.SetDuration(100);
  EXPECT_FALSE(cam.OnTimer(&sprite, 50));
  EXPECT_EQ(cam.m_msecPosition, 0u);
  EXPECT_EQ(sprite.GetVirtual3DParam(), nullptr);

  // This creates the record and supplies the start points of both curves, so it must come before
  // SetEyeTo and SetTargetTo.
  sprite.SetVirtualCamera({0, 0, 0}, {0, 0, 512});
  ASSERT_NE(sprite.GetVirtual3DParam(), nullptr);
  cam.SetEyeTo(&sprite, {90, 0, 0}, 1, 1);
  cam.SetTargetTo(&sprite, {0, 30, 512}, 1, 1);
  cam.SetDuration(100);
  EXPECT_TRUE(cam.IsActive());
  // 50 of 100 ms is t = 0.5, and with both factors at 1 the curve is linear: the eye reaches 45 of
  // 90 and the target 15 of 30.
  EXPECT_FALSE(cam.OnTimer(&sprite, 50));
  EXPECT_DOUBLE_EQ(sprite.GetVirtual3DParam()->vEye.x, 45.0);
  EXPECT_DOUBLE_EQ(sprite.GetVirtual3DParam()->vTarget.y, 15.0);

  MemoryFile out;
  ASSERT_EQ(cam.WriteData(&out), 0);
  EXPECT_EQ(out.Contents().size(), 4u + 4 + 96 + 4 + 96 + 8);
  MemoryFile in(out.Contents());
  MGLSpriteCameraAction back;
  ASSERT_EQ(back.ReadData(&in), 0);
  EXPECT_EQ(back.m_msecPosition, 50u);
  EXPECT_EQ(back.m_curveTarget.GetLength(), 4u);
  MemoryFile shortOut;
  shortOut.capacity = 6;
  EXPECT_EQ(cam.WriteData(&shortOut), 1);

  std::unique_ptr<MGLObject> dup(cam.Duplicate());
  auto* d = static_cast<MGLSpriteCameraAction*>(dup.get());
  // A copy takes the curves but not the running state, although the source is halfway through its
  // time at this point.
  EXPECT_EQ(d->m_curveEye.GetLength(), 4u);
  EXPECT_FALSE(d->IsActive());

  // 50 + 500 overshoots the 100 ms; the eye stops at its target and the action resets, dropping
  // its curves. The timer returns false here as it did while running, so IsActive has to be asked
  // whether it is done.
  EXPECT_FALSE(cam.OnTimer(&sprite, 500));
  EXPECT_DOUBLE_EQ(sprite.GetVirtual3DParam()->vEye.x, 90.0);
  EXPECT_FALSE(cam.IsActive());
  EXPECT_EQ(cam.m_curveEye.GetLength(), 0u);
}

TEST(SpriteActionQueue, AnActionKnowsTheSpriteWhoseQueueHoldsIt) {
  auto* sprite = new MGLSprite;
  auto* action = new MGLSpriteAction;
  action->SetDuration(1000, 0);
  EXPECT_EQ(action->GetQueueSprite(), nullptr);
  // From here on the sprite's queue owns the action. The test must not delete it, nor use the
  // pointer after the flush below.
  sprite->AddAction(action);
  EXPECT_EQ(action->GetQueueSprite(), sprite);
  // A copy belongs to no queue.
  std::unique_ptr<MGLObject> copy(action->Duplicate());
  EXPECT_EQ(static_cast<MGLSprite::Action*>(copy.get())->GetQueueSprite(), nullptr);
  // Flushing ends and deletes the queued action; a kept copy outlives it.
  sprite->FlushAction();
  EXPECT_EQ(sprite->GetActionCount(), 0u);
  delete sprite;
}

TEST(SpriteActionQueue, ALinearActionOfNoDurationEndsAsItIsQueued) {
  MGLSprite sprite;
  // Starting from 3 makes the jump to 200 visible.
  sprite.SetTransparency(3);
  const S2DVector to{40, 50};
  // Before, the call handed out the action the queue had just deleted.
  EXPECT_EQ(sprite.SetActionLinearTo(0, 200, &to, nullptr), nullptr);
  EXPECT_EQ(sprite.GetActionCount(), 0u);
  EXPECT_EQ(sprite.GetTransparency(), 200);
  EXPECT_EQ(sprite.GetPosition2D().x, 40.0);
  // A null target leaves the position out of the action. The returned pointer is the queue's own
  // entry and not the caller's to delete.
  MGLSprite::Action* queued = sprite.SetActionLinearTo(10, 100, nullptr, nullptr);
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(sprite.GetActionAt(0), queued);
  sprite.FlushAction();
}

}  // namespace
}  // namespace MirelGL
