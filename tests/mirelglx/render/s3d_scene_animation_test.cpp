// Scene timers and Bezier animations: the timed parameter, what each
// animation writes, set-ups, saved forms and broken saved data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/render/s3d_scene_animation.h"
#include "scene_test_support.h"
#include "support/memory_file.h"

namespace s3d_scene_animation_test {

using namespace MirelGL;
using test_support::MemoryFile;
using Bytes = std::vector<uint8_t>;
using Space = S3DScene::Space;
using Item = S3DScene::Item;

// Drives timers and animations by calling OnTimer, Finish or Apply directly, then reads what
// reached a LocalTransform or a Space. Put and PutName build saved bodies field by field; the
// write tests compare whole byte arrays with them, and the read tests cut or patch such a body at
// a known offset. A target is saved by name, so tests that save or load one need an attached
// mapper that knows the name. WriteData and ReadData return 0 on success and 1 on refusal.
template <class T>
void Put(Bytes& out, T value) {
  uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.insert(out.end(), raw, raw + sizeof value);
}

// Writes a 32-bit count of UTF-16 units, then the units without a terminator; "it" takes 4 + 4
// bytes.
void PutName(Bytes& out, const std::u16string& name) {
  Put(out, static_cast<int32_t>(name.size()));
  for (char16_t c : name) Put(out, static_cast<uint16_t>(c));
}

using scene_test::AttachedMapper;

// Records every parameter it is applied with.
class RecordingAnimation : public S3DScene::Animation {
 public:
  // Touches neither scene nor transform, which is why the timing tests can pass null for both.
  void Apply(S3DScene*, S3DScene::LocalTransform*, double t) override { applied.push_back(t); }
  std::vector<double> applied;
};

TEST(SceneAnimation, TheTimedParameterFollowsDurationSegmentsRepeatAndMode) {
  struct Case {
    const char* what;
    // Used when the case has no segments; otherwise the duration is the sum of the segments.
    uint32_t duration;
    // Each segment gets an equal share of the parameter, whatever its length in time. With 100 and
    // 300, time 50 is half of the first, so 0.25, and time 250 is half of the second, so (1 + 0.5)
    // / 2 = 0.75.
    std::vector<uint32_t> segments;
    // A repeat of -1 never runs out: 2500 over a duration of 1000 leaves 500, so 0.5. Mode 1 goes
    // there and back within one duration, reaching 1 at half time, so 750 of 1000 gives 0.5 on the
    // way back.
    int32_t repeat, mode;
    // The steps add up within a case. Two passes of 100 fed 150 and 60 stand at 50 of the second
    // pass, then reach 110 and end at exactly 1.0.
    std::vector<uint32_t> steps;
    std::vector<double> expected;
    bool finished;
  } const cases[] = {
      {"duration 0 ends at once", 0, {}, 1, 0, {16}, {1.0}, true},
      {"overshoot ends without carrying", 1000, {}, 1, 0, {1500}, {1.0}, true},
      {"-1 wraps", 1000, {}, -1, 0, {2500, 400}, {0.5, 0.9}, false},
      {"two passes", 100, {}, 2, 0, {150, 60}, {0.5, 1.0}, true},
      {"ping-pong", 1000, {}, 1, 1, {250, 250, 250}, {0.5, 1.0, 0.5}, false},
      {"ping-pong ends at 0", 1000, {}, 1, 1, {1000}, {0.0}, true},
      {"segments", 0, {100, 300}, 1, 0, {50, 200}, {0.25, 0.75}, false},
  };
  for (const Case& c : cases) {
    RecordingAnimation a;
    if (c.segments.empty())
      a.SetDuration(c.duration);
    else
      a.SetSegments(c.segments.data(), static_cast<uint32_t>(c.segments.size()));
    a.SetRepeat(c.repeat, c.mode);
    bool finished = false;
    // Keeps the answer of the last step, the one the table describes.
    for (uint32_t step : c.steps) finished = a.OnTimer(nullptr, nullptr, step);
    // Each step applies exactly one parameter, the finishing step included.
    ASSERT_EQ(a.applied.size(), c.expected.size()) << c.what;
    for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_NEAR(a.applied[k], c.expected[k], 1e-12) << c.what << k;
    EXPECT_EQ(finished, c.finished) << c.what;
  }
  RecordingAnimation pingPong;
  pingPong.SetDuration(1000);
  pingPong.SetRepeat(-1, 1);
  // Finish ends even an animation that repeats without limit, and applies its end value first.
  EXPECT_TRUE(pingPong.Finish(nullptr, nullptr));
  EXPECT_EQ(pingPong.applied, std::vector<double>{0.0});  // the end of a ping-pong is t = 0
  EXPECT_EQ(S3DScene::Timer().OnTimer(nullptr, nullptr, 1), true);
}

TEST(SceneAnimation, MembersWriteTheirCurvesValueIntoTheTarget) {
  Space space;  // no target chosen: the running space's transform
  // A reference into the space, so what an animation writes through the space is visible here.
  S3DScene::LocalTransform& own = space.GetLocalTransformForWrite();
  own.position = {1, 2, 3};
  own.transparency = 10;

  S3DScene::MoveBezier move;
  move.SetMove(own, 4, 5, 6, 1, 1);
  move.SetDuration(100);
  move.OnTimer(nullptr, &space, 50);
  // The target is absolute and weights of 1 make the motion even, so half the time gives the mean
  // of (1, 2, 3) and (4, 5, 6).
  scene_test::ExpectNear(own.position, S3DVector{2.5, 3.5, 4.5});

  // Set-up: P1 = A + (B - A)/3 w1, P2 = B - (B - A)/3 w2.
  S3DScene::TransparencyBezier fade;
  fade.SetTransparency(own, 100, 2.0, 0.5);
  // From 10 to 100 a third is 30: 10 + 30 * 2.0 = 70 and 100 - 30 * 0.5 = 85.
  const double points[4] = {10, 70, 85, 100};
  ASSERT_EQ(fade.GetPoints().GetLength(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(fade.GetPoints()[k], points[k]);
  // Clamped to 0..256 both ways.
  for (double v : {-50.0, 400.0}) {
    // Drops the points of the set-up; four equal ones then make the curve constant, so the
    // parameter plays no part.
    fade.GetPoints().SetLength(0);
    for (int k = 0; k < 4; ++k) fade.GetPoints().Add(v);
    fade.Apply(nullptr, &own, 0.5);
    EXPECT_EQ(own.transparency, v < 0 ? 0 : 256);
  }
  fade.SetOpacity(own, 0.25, 1, 1);
  // Opacity is the reverse of transparency on the 0..256 scale: (1 - 0.25) * 256 = 192.
  EXPECT_DOUBLE_EQ(fade.GetPoints()[3], 192.0);

  // Colour channels round and clamp to 0..255; the fourth byte stays.
  S3DScene::ColorBezier colour;
  own.color = 0x7F000000;
  own.colorAdd = 0x01000000;
  S3DSceneFloat3 low, high;
  low.v[0] = -20.0f, low.v[1] = 100.4f, low.v[2] = 300.0f;
  high.v[0] = 254.6f, high.v[1] = 0.0f, high.v[2] = 12.0f;
  for (int k = 0; k < 4; ++k) {
    colour.GetColorPoints().Add(low);
    colour.GetAddendPoints().Add(high);
  }
  colour.Apply(nullptr, &own, 0.3);
  // Channel 0 goes to the highest of the three colour bytes: -20 becomes 0x00, 100.4 becomes 0x64
  // and 300 becomes 0xFF, below the kept 0x7F.
  EXPECT_EQ(own.color, 0x7F0064FFu);
  EXPECT_EQ(own.colorAdd, 0x01FF000Cu);

  // Fewer than four points: a zero matrix.
  S3DScene::RotationBezier rotation;
  S3DScene::ZoomBezier zoom;
  const S3DMatrix zero(0, 0, 0, 0, 0, 0, 0, 0, 0);
  rotation.Apply(nullptr, &own, 0.5);
  scene_test::ExpectNear(own.matrix, zero);
  // Back to the identity, so that the zeros checked next can only come from the zoom.
  own.matrix = S3DMatrix();
  zoom.Apply(nullptr, &own, 0.5);
  scene_test::ExpectNear(own.matrix, zero);

  // A quaternion (0, 0, 2, 0) is not normalised: the matrix is scaled by 4.
  for (int k = 0; k < 4; ++k) rotation.GetPoints().Add(S3DQuaternion(0, 0, 2, 0));
  rotation.Apply(nullptr, &own, 0.7);
  // A unit quaternion on this axis gives the diagonal (-1, 1, -1), a half turn about y; a length
  // of 2 enters squared.
  scene_test::ExpectNear(own.matrix, S3DMatrix(-4, 0, 0, 0, 4, 0, 0, 0, -4));

  // A rotation set up between two orientations starts and ends on them.
  rotation.SetRotation(S3DMatrix(), scene_test::RotationZ(0.75), 1, 1);
  // The set-up replaces the four earlier points instead of adding to them.
  ASSERT_EQ(rotation.GetPoints().GetLength(), 4u);
  rotation.Apply(nullptr, &own, 0.0);
  scene_test::ExpectNear(own.matrix, S3DMatrix(), 1e-12);
  rotation.Apply(nullptr, &own, 1.0);
  scene_test::ExpectNear(own.matrix, scene_test::RotationZ(0.75), 1e-12);

  S3DSceneFloat3 one, to;
  one.v[0] = one.v[1] = one.v[2] = 1.0f;
  to.v[0] = 3.0f, to.v[1] = 2.0f, to.v[2] = 1.0f;
  zoom.SetScale(scene_test::RotationZ(0.5), one, to, 1, 1);
  zoom.Apply(nullptr, &own, 0.5);
  // Half way the factors are (2, 1.5, 1). The scale stands on the left of the base rotation;
  // swapping the product would give another matrix, as the factors differ.
  scene_test::ExpectNear(own.matrix, S3DMatrix(2, 0, 0, 0, 1.5, 0, 0, 0, 1) * scene_test::RotationZ(0.5), 1e-6);

  // Angles in degrees, Rz Rx Ry base.
  S3DScene::AngleBezier angles;
  // Each case turns about one axis, so it fixes the sign of that axis but not the order of the
  // three. The x turn runs the opposite way to the y and z turns; giving them a common sign would
  // break it.
  struct AngleCase {
    float ax, ay, az;
    S3DMatrix expected;
  } const angleCases[] = {
      {0, 0, 90, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1)},
      {90, 0, 0, S3DMatrix(1, 0, 0, 0, 0, 1, 0, -1, 0)},
      {0, 90, 0, S3DMatrix(0, 0, 1, 0, 1, 0, -1, 0, 0)},
  };
  for (const AngleCase& c : angleCases) {
    angles.SetAngles(S3DMatrix(), c.ax, c.ay, c.az, 1, 1);
    angles.Apply(nullptr, &own, 1.0);
    scene_test::ExpectNear(own.matrix, c.expected, 1e-7);
  }
  S3DScene::AngleBezier unset;  // base zero until set
  unset.Apply(nullptr, &own, 0.5);
  scene_test::ExpectNear(own.matrix, zero);
}

TEST(SceneAnimation, LayeredParameterRunsOnceOverItsDuration) {
  Space space;
  space.SetLayerParameter(0.0f);
  S3DScene::LayeredParamBezier bezier;
  // 128 is on the 0..256 scale, so the curve runs from 0 to 0.5 and stands at 0.25 after half its
  // duration.
  bezier.SetParameter8(&space, 128, 1, 1);
  bezier.SetDuration(100);
  EXPECT_FALSE(bezier.OnTimer(nullptr, &space, 50));
  EXPECT_FLOAT_EQ(space.GetLayerParameter(), 0.25f);
  EXPECT_TRUE(bezier.OnTimer(nullptr, &space, 60));
  EXPECT_FLOAT_EQ(space.GetLayerParameter(), 0.5f);
  bezier.SetParameterInverse(&space, 0.25, 1, 1);
  // The inverse form stores 1 - 0.25 as the end value.
  EXPECT_DOUBLE_EQ(bezier.GetPoints()[3], 0.75);
  EXPECT_TRUE(bezier.Finish(nullptr, &space));
  EXPECT_FLOAT_EQ(space.GetLayerParameter(), 0.75f);
}

TEST(SceneAnimation, ASpaceRunsAndDropsItsAnimations) {
  Space space;
  auto* move = new S3DScene::MoveBezier;  // owned: deleted when it finishes
  move->SetMoveTo(space.GetLocalTransform(), S3DVector{10, 0, 0}, 1, 1);
  move->SetDuration(100);
  space.AddTimer(move);
  space.OnTimer(nullptr, 50);
  EXPECT_NEAR(space.GetLocalTransform().position.x, 5.0, 1e-12);
  EXPECT_EQ(space.GetTimerCount(), 1u);
  // This step applies the end position and then deletes the animation, so move must not be used
  // from here on.
  space.OnTimer(nullptr, 50);
  EXPECT_NEAR(space.GetLocalTransform().position.x, 10.0, 1e-12);
  EXPECT_EQ(space.GetTimerCount(), 0u);
}

TEST(SceneAnimation, RuntimeClassesStopAtTheObjectLevel) {
  S3DScene::MoveBezier move;
  S3DScene::Timer timer;
  EXPECT_TRUE(timer.IsOwned());
  for (ZSLObject* object : {static_cast<ZSLObject*>(&move), static_cast<ZSLObject*>(&timer)}) {
    EXPECT_TRUE(object->IsKindOf(&S3DScene::Timer::m_RuntimeClass));
    EXPECT_TRUE(object->IsKindOf(&MSystem::SObject::m_RuntimeClass));
    // Timers derive from SObject but not from MGLObject, so code that expects an MGLObject cannot
    // take them, although MGLObject's factory creates them by name.
    EXPECT_FALSE(object->IsKindOf(&MGLObject::m_RuntimeClass));
  }
  EXPECT_TRUE(move.IsKindOf(&S3DScene::Animation::m_RuntimeClass));
  EXPECT_STREQ(move.GetClassName(), "MirelGL::S3DScene::MoveBezier");
  const char16_t* names[] = {u"MirelGL::S3DScene::Animation",          u"MirelGL::S3DScene::RotationBezier",
                             u"MirelGL::S3DScene::AngleBezier",        u"MirelGL::S3DScene::ZoomBezier",
                             u"MirelGL::S3DScene::MoveBezier",         u"MirelGL::S3DScene::TransparencyBezier",
                             u"MirelGL::S3DScene::ColorBezier",        u"MirelGL::S3DScene::LayeredParamBezier"};
  for (const char16_t* name : names) {
    // The caller owns the new object and deletes it through the base pointer.
    ZSLObject* made = MGLObject::CreateObjectByName(name);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(&S3DScene::Timer::m_RuntimeClass));
    delete made;
  }
}

// The golden body of a move animation whose target item is named "it".
Bytes MoveGolden() {
  Bytes golden;
  Put(golden, int32_t{1});
  PutName(golden, u"it");
  Put(golden, int32_t{152});
  // The count comes first, then that many segment durations, and only then their total, 100 + 300
  // = 400, and the time already run.
  Put(golden, int32_t{2});
  Put(golden, uint32_t{100});
  Put(golden, uint32_t{300});
  Put(golden, uint32_t{400});
  Put(golden, uint32_t{5});
  // The mode is saved before the repeat count, the reverse of SetRepeat's argument order.
  Put(golden, int32_t{1});
  Put(golden, int32_t{-1});
  Put(golden, int32_t{2});  // two points (a partial curve is kept as it is)
  for (double d : {1.0, 2.0, 3.0, -4.0, 0.5, 6.0}) Put(golden, d);
  return golden;
}

TEST(SceneAnimationSavedForm, AMoveAnimationEqualsItsGoldenBytesAndReadsBack) {
  AttachedMapper attached;
  Item item;
  attached.mapper.SetMapping(u"it", &item);
  S3DScene::MoveBezier move;
  const uint32_t segments[2] = {100, 300};
  move.SetSegments(segments, 2);
  move.SetRepeat(-1, 1);
  move.SetTarget(&item);
  // Leaves a time of 5 in the animation, so the saved time is not just its initial value.
  move.OnTimer(nullptr, nullptr, 5);
  move.GetPoints().Add(S3DVector{1, 2, 3});
  move.GetPoints().Add(S3DVector{-4, 0.5, 6});
  MemoryFile out;
  ASSERT_EQ(move.WriteData(&out), 0u);
  EXPECT_EQ(out.Contents(), MoveGolden());

  MemoryFile in(MoveGolden());
  S3DScene::MoveBezier copy;
  ASSERT_EQ(copy.ReadData(&in), 0u);
  EXPECT_EQ(copy.GetTargetItem(), &item);
  // The target is found again inside the item that the mapper returns, so it points into that live
  // item and not to a copy.
  EXPECT_EQ(copy.GetTarget(), &item.GetLocalTransformForWrite());
  EXPECT_EQ(copy.GetSegmentCount(), 2u);
  EXPECT_EQ(copy.GetDuration(), 400u);
  EXPECT_EQ(copy.GetTime(), 5u);
  EXPECT_EQ(copy.GetRepeat(), -1);
  EXPECT_EQ(copy.GetMode(), 1);
  ASSERT_EQ(copy.GetPoints().GetLength(), 2u);
  scene_test::ExpectNear(copy.GetPoints()[1], S3DVector{-4, 0.5, 6});
}

TEST(SceneAnimationSavedForm, WithoutATargetNoMapperIsNeededWithOneIsRequired) {
  S3DScene::TransparencyBezier fade;
  fade.SetOwned(false);
  MemoryFile out;
  ASSERT_EQ(fade.WriteData(&out), 0u);
  Bytes expected;
  Put(expected, int32_t{0});
  Put(expected, int32_t{0});  // no name
  Put(expected, int32_t{0});  // no offset
  // Word 4 is the repeat count, the one field here whose initial value is not 0.
  for (int k = 0; k < 6; ++k) Put(expected, int32_t{k == 4 ? 1 : 0});  // segments, duration, time, mode, repeat, points
  EXPECT_EQ(out.Contents(), expected);

  Item item;
  fade.SetTarget(&item);
  MemoryFile noMapper;
  EXPECT_EQ(fade.WriteData(&noMapper), 1u);
  // The refusal comes after output has begun, so a caller must discard what a failed write leaves
  // behind.
  EXPECT_EQ(noMapper.Contents().size(), 4u);  // the owned word only
  MemoryFile in(MoveGolden());
  S3DScene::MoveBezier copy;
  EXPECT_EQ(copy.ReadData(&in), 1u);  // a name and no mapper
}

TEST(SceneAnimationSavedForm, BrokenBodiesAreRefusedAndAWrongTargetIsDropped) {
  AttachedMapper attached;
  Space notAnItem;
  attached.mapper.SetMapping(u"it", &notAnItem);
  {
    MemoryFile in(MoveGolden());
    S3DScene::MoveBezier copy;
    ASSERT_EQ(copy.ReadData(&in), 0u);
    // The name resolves and the body is sound, so the read succeeds; just the target of the wrong
    // class is left null.
    EXPECT_EQ(copy.GetTarget(), nullptr);  // a space is no item
    EXPECT_EQ(copy.GetTargetItem(), nullptr);
  }
  const uint32_t before = scene_test::HeapBlocks();
  // owned, the name (count and two units), the offset; then the segments,
  // duration, time, mode and repeat.
  const size_t segmentCount = 4 + 4 + 4 + 4, pointCount = segmentCount + 4 + 8 + 16;
  // Besides a negative and a huge count, 0x40000000 is one whose size wraps to 0 in 32 bits, for
  // 4-byte segments as well as for 24-byte points.
  for (int32_t bad : {-1, 0x7FFFFFFF, 0x40000000}) {
    for (size_t at : {segmentCount, pointCount}) {
      Bytes body = MoveGolden();
      std::memcpy(body.data() + at, &bad, 4);
      MemoryFile in(body);
      S3DScene::MoveBezier copy;
      EXPECT_EQ(copy.ReadData(&in), 1u) << bad << " at " << at;
    }
  }
  const Bytes whole = MoveGolden();
  // Tries each proper prefix, from the empty file to one byte short, so a read that fails at any
  // field is covered.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    MemoryFile in(Bytes(whole.begin(), whole.begin() + cut));
    S3DScene::MoveBezier copy;
    EXPECT_EQ(copy.ReadData(&in), 1u) << cut;
  }
  EXPECT_EQ(scene_test::HeapBlocks(), before);
}


// A loaded time and repeat count may be anything: a step neither wraps the
// time nor works the passes off one at a time.
TEST(SceneAnimation, HugeTimesAndRepeatCountsStepAtOnce) {
  struct Case {
    const char* what;
    int32_t repeat;
    uint32_t time, step;
    // Compared only in the finishing case; the loop works out the others from the 64-bit total.
    double expected;
    bool finished;
  } const cases[] = {
      {"2^31 passes left", 0x7FFFFFFF, 0xFFFFFFF0u, 5, 0.0, false},
      {"time near the top wraps nothing", -1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.0, false},
      {"passes run out", 3, 0xFFFFFFF0u, 5, 1.0, true},
  };
  for (const Case& c : cases) {
    Bytes body;
    Put(body, int32_t{0});  // not owned
    PutName(body, u"");
    Put(body, int32_t{0});
    Put(body, int32_t{0});  // no segments
    Put(body, uint32_t{3});  // duration
    Put(body, c.time);
    Put(body, int32_t{0});
    Put(body, c.repeat);
    MemoryFile in(body);
    RecordingAnimation animation;
    // The qualified call reads the fields common to animations, which end with the repeat count,
    // so the body carries no points.
    ASSERT_EQ(animation.S3DScene::Animation::ReadData(&in), 0u) << c.what;
    EXPECT_EQ(animation.OnTimer(nullptr, nullptr, c.step), c.finished) << c.what;
    ASSERT_EQ(animation.applied.size(), 1u) << c.what;
    if (!c.finished) {
      // Widened before adding: 0xFFFFFFFF twice is a multiple of 3 and gives 0, while a sum
      // wrapped to 32 bits would leave 2 and give 2/3.
      const uint64_t total = uint64_t{c.time} + c.step;
      EXPECT_DOUBLE_EQ(animation.applied[0], static_cast<double>(total % 3) / 3.0) << c.what;
    } else {
      EXPECT_DOUBLE_EQ(animation.applied[0], c.expected) << c.what;
    }
  }
}

}  // namespace
