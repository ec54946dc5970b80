// The particle emitter and the particle shooter: counts, lifetimes, physics,
// emission geometry, the reproducible generator, the particle cap, and the
// hand-over to a recording render target (frames, fades, sizes, blur
// trails, stretching, instances).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_heap_memory.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "mirelglx/render/composition/particle_test_support.h"
#include "mirelgl/render3d/material_test_support.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_particle_item_test {

using composer_test::HeapBlocks;
using particle_test::FloorCollider;
using particle_test::RecordingTarget;
using Emitter = S3DParticleSerializer;

// Row indices of the emitter.
enum Row : uint32_t {
  // These values are passed straight to the Get and Set calls, so they must equal the emitter's
  // property indices. The gaps are rows without a name here, and some tests use such rows by
  // number, for example 30, 32 and 46.
  rowTarget = 19,
  rowUseDuration = 20,
  rowLife = 21,
  rowFadeIn = 22,
  rowFadeOut = 23,
  rowZoom = 24,
  rowScaleEnd = 26,
  rowAnimationSpeed = 27,
  rowRotationType = 28,
  rowRotationSpeed = 29,
  rowBlurFrames = 33,
  rowBlurSupplement = 34,
  rowMoveAspect = 35,
  rowBaseAspect = 36,
  rowDirection = 37,
  rowMinAngle = 39,
  rowAngle = 40,
  rowCount = 41,
  rowSpeed = 42,
  rowSpeedRandomness = 43,
  rowShape = 45,
  rowAccelVelocity = 47,
  rowStreamDirection = 48,
  rowStreamVelocity = 49,
  rowAttenuation = 50,
  rowCollision = 51,
  rowExtinction = 52,
  rowReaction = 53,
};

class ParticleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = HeapBlocks();
    emitter = new Emitter;
    // A fixed seed makes each random draw the same on every run, so the statistical checks below
    // cannot fail by chance now and then.
    emitter->GetRandomizer().SetSeed(12345);
    // A still world: no own stream, no gravity, no damping, long lives.
    emitter->SetScalar(rowCount, 0.0);
    emitter->SetScalar(rowAccelVelocity, 0.0);
    // With acceleration and attenuation at 0 a particle moves by exactly velocity x time, which
    // lets the tests predict positions by hand.
    emitter->SetScalar(rowAttenuation, 0.0);
    emitter->SetBoolean(rowUseDuration, true);
    emitter->SetScalar(rowLife, 10.0);
    emitter->SetScalar(rowSpeedRandomness, 0.0);
  }
  void TearDown() override {
    // The emitter must go before the count is compared, as it and its particle list were allocated
    // after m_before was taken.
    delete emitter;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // One particle at p moving with v.
  void Put(const S3DVector& p, const S3DFloatVector& v = S3DFloatVector{}) {
    emitter->EmitBatch(1, &p, nullptr, &v, nullptr, nullptr, nullptr);
  }
  void Step(uint32_t ms, S3DCollider* collider = nullptr) { emitter->StepParticles(collider, ms); }
  const Emitter::PARTICLE& At(uint32_t i) const { return emitter->GetParticles()[i]; }
  void Draw() {
    // The target is bound again on each call, so Draw also works after a test has bound another
    // one. Event 2 is the one that makes the emitter hand its particles over.
    emitter->SetRenderTarget(&target, u"target");
    emitter->OnItemRenderEvent(nullptr, 2);
  }

  RecordingTarget target;  // outlives the emitter's reference
  Emitter* emitter = nullptr;
  uint32_t m_before = 0;
};

TEST_F(ParticleTest, RandomCountsKeepTheirMeanAndTheCap) {
  MirelCL::MCLRandomizer& random = emitter->GetRandomizer();
  EXPECT_EQ(emitter->RandomCount(0.0), 0u);
  EXPECT_EQ(emitter->RandomCount(-3.0), 3u);  // the magnitude counts
  double sum = 0.0;
  for (int i = 0; i < 10000; ++i) {
    // A count with a fraction is rounded up or down at random: 2.5 gives 2 or 3. The mean of
    // 10,000 such draws has a standard error of about 0.005, so the tolerance of 0.02 is wide
    // enough.
    const uint32_t n = emitter->RandomCount(2.5);
    ASSERT_TRUE(n == 2 || n == 3) << n;
    sum += n;
  }
  EXPECT_NEAR(sum / 10000.0, 2.5, 0.02);
  // One generator step per call, as the seed shows.
  const uint32_t seed = random.GetSeed();
  emitter->RandomCount(7.0);
  // Even the whole count 7.0, which needs no rounding, moves the generator by one step. The
  // sequence that follows a call therefore doesn't depend on whether its count had a fraction. The
  // product wraps modulo 2^32, as uint32_t arithmetic does.
  EXPECT_EQ(random.GetSeed(), seed * 251u + 9685387u);
  // Huge and undefined counts are clamped before they become unsigned.
  struct Case {
    double n;
    uint32_t expected;
  };
  // Converting a double outside the range of uint32_t is undefined in C++, so the limit must be
  // applied while the count is still a double. The sign is dropped first, which sends -1e300 to
  // the cap as well, while a value that is no number gives 0.
  for (const Case& c : {Case{1e12, SceneLimits::kMaxParticles}, Case{-1e300, SceneLimits::kMaxParticles},
                        Case{INFINITY, SceneLimits::kMaxParticles}, Case{NAN, 0u}})
    EXPECT_EQ(emitter->RandomCount(c.n), c.expected) << c.n;
}

TEST_F(ParticleTest, AHugeCountStopsAtTheCapWithoutAHugeList) {
  emitter->EmitFromItem(1e12);
  EXPECT_EQ(emitter->GetParticleCount(), SceneLimits::kMaxParticles);
  // The list may grow a few entries past the cap, but its size must follow the particles really
  // made and not the 1e12 asked for.
  EXPECT_LE(emitter->GetParticleCapacity(), SceneLimits::kMaxParticles + 8);
  // 4,000,000,000 still fits in a uint32_t, so this count arrives unchanged, and with the list
  // already full it must add nothing.
  emitter->Emit(4000000000u, S3DVector{}, nullptr, nullptr, nullptr, nullptr, 1, 1, 1, 0);
  const S3DVector p{};
  // The call claims five positions but passes the address of one. That is valid only because a
  // full list returns before it reads the arrays.
  emitter->EmitBatch(5, &p, nullptr, nullptr, nullptr, nullptr, nullptr);  // no room: nothing read
  EXPECT_EQ(emitter->GetParticleCount(), SceneLimits::kMaxParticles);
  emitter->ClearParticles();
  EXPECT_EQ(emitter->GetParticleCount(), 0u);
}

TEST_F(ParticleTest, TheOwnStreamEmitsItsRatePerStep) {
  Step(16);
  EXPECT_EQ(emitter->GetParticleCount(), 0u);  // count 0: none
  emitter->SetScalar(rowCount, 250.0);        // 2.5 per 10 ms step
  uint32_t total = 0;
  for (int i = 0; i < 1000; ++i) {
    // The difference counts new particles only while none expire. The run lasts 1000 x 10 ms = 10
    // s, no longer than the life of 10 s, so a longer run would need a longer life.
    const uint32_t before = emitter->GetParticleCount();
    Step(10);
    const uint32_t made = emitter->GetParticleCount() - before;
    ASSERT_TRUE(made == 2 || made == 3) << made;
    total += made;
  }
  EXPECT_NEAR(total / 1000.0, 2.5, 0.1);
}

TEST_F(ParticleTest, LifetimesFollowTheDurationOrTheTargetsAnimation) {
  emitter->SetRenderTarget(&target, u"target");
  struct Case {
    bool useDuration;
    bool animated;
    double animationSpeed;
    // The step of 125 ms is an eighth of a second, which binary floating point holds exactly, so
    // the ages add up without error. With a maximum of 0.5 s the particle lives at 0.125, 0.25 and
    // 0.375 and goes when it reaches 0.5, which makes three steps.
    int stepsAlive;  // 125 ms steps a particle survives
    double life = 0.5;
  };
  const Case cases[] = {
      {false, false, 1.0, 0},  // no maximum age: gone at the next step
      {true, false, 1.0, 3},   // life 0.5
      {false, true, 2.0, 3},   // animation 1 s at speed 2: 0.5 s
      {false, true, 0.0, 0},   // speed 0: as without an animation
      {false, true, -1.0, 0},
      {true, false, 1.0, 3, std::nan("")},  // a life that is no number: refused, 0.5 stays
  };
  for (const Case& c : cases) {
    emitter->ClearParticles();
    emitter->SetBoolean(rowUseDuration, c.useDuration);
    // All cases share one emitter, so the refused value in the last case leaves the 0.5 written by
    // the case before it.
    emitter->SetScalar(rowLife, c.life);
    emitter->SetScalar(rowAnimationSpeed, c.animationSpeed);
    target.hasDuration = c.animated;
    target.duration = 1.0;
    Put(S3DVector{});
    int alive = 0;
    // The bound of 100 ends the loop if a particle never expires, and the comparison below then
    // fails instead of the test hanging.
    for (; alive < 100; ++alive) {
      Step(125);
      if (!emitter->GetParticleCount()) break;
      // Speed 0 must not lead to a division that makes the time infinite or no number. The
      // particle may be read only after the count check above, since an empty list has no entry 0.
      ASSERT_TRUE(std::isfinite(At(0).animationTime));
    }
    EXPECT_EQ(alive, c.stepsAlive) << c.useDuration << c.animated << c.animationSpeed;
  }
}

TEST_F(ParticleTest, AttenuationPullsTowardTheStream) {
  emitter->SetVector(rowStreamDirection, S3DVector{1, 0, 0});
  emitter->SetScalar(rowStreamVelocity, 3.0);
  struct Case {
    // The stream moves at (3, 0, 0) and the particle at (0, 5, 0), so the relative motion is (-3,
    // 5, 0). Attenuation 1 removes all of it and leaves the stream's velocity; attenuation 0 keeps
    // all of it and leaves the particle's own.
    double attenuation;
    S3DFloatVector expected;
  };
  // Above 1 (or no number) loses all the relative motion, as 1 does.
  for (const Case& c : {Case{1.5, {3.0f, 0.0f, 0.0f}}, Case{std::nan(""), {3.0f, 0.0f, 0.0f}},
                        Case{1.0, {3.0f, 0.0f, 0.0f}}, Case{0.0, {0.0f, 5.0f, 0.0f}}}) {
    emitter->ClearParticles();
    emitter->SetScalar(rowAttenuation, c.attenuation);
    Put(S3DVector{}, S3DFloatVector{0.0f, 5.0f, 0.0f});
    Step(100);
    ASSERT_EQ(emitter->GetParticleCount(), 1u);
    EXPECT_EQ(At(0).velocity, c.expected) << c.attenuation;
  }
  // Gravity adds acceleration x dt before the damping.
  emitter->ClearParticles();
  emitter->SetScalar(rowStreamVelocity, 0.0);
  // The last case above left the attenuation at 0, so nothing damps the speed gained here.
  emitter->SetScalar(rowAccelVelocity, 10.0);  // direction (0, 1, 0)
  Put(S3DVector{});
  Step(500);
  EXPECT_FLOAT_EQ(At(0).velocity.y, 5.0f);
  // The step updates the velocity first and moves with the new one: 10 x 0.5 s gives 5, and 5 x
  // 0.5 s gives 2.5. Moving with the old velocity would have left the particle at 0.
  EXPECT_FLOAT_EQ(At(0).position.y, 2.5f);
  // Each step stores the point the particle came from, and the blur trails are built from these
  // points.
  EXPECT_EQ(At(0).historyCount, 1);
}

TEST_F(ParticleTest, AParticleCrossingAFloorBouncesOrGoes) {
  FloorCollider floor;
  emitter->SetBoolean(rowCollision, true);
  emitter->SetScalar(rowReaction, 0.5);
  // In half a second the path runs from (0, 1) to (0.5, -1) and crosses the floor at y = 0
  // halfway, at x = 0.25. The particle stops there for this step, and the rest of its way is not
  // travelled. Its speed along the floor, 1, is kept.
  Put(S3DVector{0, 1, 0}, S3DFloatVector{1.0f, -4.0f, 0.0f});
  Step(500, &floor);
  ASSERT_EQ(emitter->GetParticleCount(), 1u);
  EXPECT_EQ(At(0).position, (S3DFloatVector{0.25f, 0.0f, 0.0f}));  // the hit point
  EXPECT_EQ(At(0).velocity, (S3DFloatVector{1.0f, 2.0f, 0.0f}));  // normal part reversed x 0.5
  // Without collision the floor is never asked.
  const int asked = floor.segments;
  emitter->SetBoolean(rowCollision, false);
  Step(10, &floor);
  EXPECT_EQ(floor.segments, asked);
  // With extinction it is gone that step.
  emitter->ClearParticles();
  emitter->SetBoolean(rowCollision, true);
  emitter->SetBoolean(rowExtinction, true);
  Put(S3DVector{0, 1, 0}, S3DFloatVector{0.0f, -4.0f, 0.0f});
  // This one falls from 9 to 7 and never reaches the floor. Its x of 5 identifies it afterwards,
  // which shows that removing the first particle keeps the right neighbour.
  Put(S3DVector{5, 9, 0}, S3DFloatVector{0.0f, -4.0f, 0.0f});
  Step(500, &floor);
  ASSERT_EQ(emitter->GetParticleCount(), 1u);
  EXPECT_EQ(At(0).position.x, 5.0f);
}

TEST_F(ParticleTest, EmissionConesAndShapes) {
  emitter->SetScalar(rowMinAngle, 0.0);
  // With both angles at 0 the cone shrinks to the direction itself, so every velocity can be
  // compared with one expected vector.
  emitter->SetScalar(rowAngle, 0.0);
  emitter->SetScalar(rowSpeed, 10.0);
  struct Case {
    S3DVector direction;
    S3DVector along;
  };
  // The direction is normalised, so (0, -2, 0) still gives speed 10 and not 20. A zero direction
  // can't be normalised and falls back to +z.
  for (const Case& c : {Case{{1, 0, 0}, {1, 0, 0}}, Case{{0, -2, 0}, {0, -1, 0}}, Case{{0, 0, 0}, {0, 0, 1}}}) {
    emitter->ClearParticles();
    emitter->SetVector(rowDirection, c.direction);
    emitter->Emit(20, S3DVector{1, 2, 3}, nullptr, nullptr, nullptr, nullptr, 1, 1, 1, 0);
    for (uint32_t i = 0; i < 20; ++i) {
      const S3DFloatVector v = At(i).velocity;
      EXPECT_NEAR(v.x, 10 * c.along.x, 1e-5);
      EXPECT_NEAR(v.y, 10 * c.along.y, 1e-5);
      EXPECT_NEAR(v.z, 10 * c.along.z, 1e-5);
      // "sphere": the start on the unit sphere around the origin, along
      // the direction of travel.
      const S3DFloatVector o = At(i).position - S3DFloatVector{1, 2, 3};
      EXPECT_NEAR(o.Length(), 1.0, 1e-5);
      EXPECT_NEAR(o.x, c.along.x, 1e-5);
    }
  }
  // A cone of 30 degrees: every direction within it; a disc starts across
  // the direction within the area.
  emitter->ClearParticles();
  emitter->SetVector(rowDirection, S3DVector{0, 0, 1});
  emitter->SetScalar(rowAngle, 30.0);
  // The valid name is set first so that the unknown one has something to leave unchanged, and the
  // emission below then uses the disc.
  emitter->SetString(rowShape, u"disc");
  emitter->SetString(rowShape, u"cube");  // unknown: unchanged
  EXPECT_EQ(std::u16string(emitter->GetString(rowShape)), u"disc");
  emitter->Emit(200, S3DVector{}, nullptr, nullptr, nullptr, nullptr, 2, 1, 1, 0);
  for (uint32_t i = 0; i < 200; ++i) {
    const S3DFloatVector v = At(i).velocity;
    // The cosine falls as the angle grows, so an angle of at most 30 degrees means a cosine of at
    // least about 0.866. The small allowance is for float rounding.
    EXPECT_GE(v.z / v.Length(), std::cos(30.0 * 3.14159265 / 180.0) - 1e-6);
    // The disc lies across the direction +z, so every start point is in the plane z = 0, and
    // without a step none has moved yet.
    EXPECT_EQ(At(i).position.z, 0.0f);
    EXPECT_LE(At(i).position.Length(), 2.0 + 1e-5);  // area 1 x scale 2
  }
}

TEST_F(ParticleTest, RotationTypesDrawOnlyTheirAngles) {
  emitter->SetScalar(rowRotationSpeed, 90.0);
  struct Case {
    const char16_t* text;
    const char16_t* stored;
    bool first, third;
  };
  const Case cases[] = {
      {u"rotation_2d", u"rotation_2d", false, true},
      {u"rotation_3d", u"rotation_3d", true, true},
      {u"spin", u"no_rotation", false, false},  // other texts clear both bits
  };
  for (const Case& c : cases) {
    emitter->ClearParticles();
    // Each case starts with both rotation bits set, so the tests for "rotation_2d" and "spin" show
    // that bits are cleared and not merely left unset.
    emitter->SetString(rowRotationType, u"rotation_3d");
    emitter->SetString(rowRotationType, c.text);
    EXPECT_EQ(std::u16string(emitter->GetString(rowRotationType)), c.stored);
    // The angles are drawn when a particle is made, so the rotation type must be set before this
    // call.
    Put(S3DVector{});
    EXPECT_EQ(At(0).angles.x != 0.0f, c.first) << std::u16string(c.text).size();
    EXPECT_EQ(At(0).angles.y != 0.0f, c.first);
    EXPECT_EQ(At(0).angles.z != 0.0f, c.third);
    EXPECT_EQ(At(0).angularSpeeds.z != 0.0f, c.third);
    // The row is in degrees per second and the particle stores radians, hence the factor pi / 180.
    // The drawn speed may have either sign, up to about 1.57 for 90 degrees.
    EXPECT_LE(std::fabs(At(0).angularSpeeds.z), 90.0f * 0.017453292f);
  }
}

TEST_F(ParticleTest, TheSameSeedGivesTheSameListBitForBit) {
  // Two emitters of the defaults but for a long life, one seed.
  auto run = [](Emitter& e) {
    // The seed is set before anything that draws a number, since a single extra draw in one
    // emitter would shift everything after it.
    e.GetRandomizer().SetSeed(777);
    e.SetBoolean(rowUseDuration, true);
    e.SetScalar(rowLife, 10.0);
    e.SetString(rowRotationType, u"rotation_3d");
    e.SetScalar(rowRotationSpeed, 45.0);
    e.SetScalar(rowCount, 500.0);
    // 500 a second over 16 ms is 8 particles a step, so 20 steps make about 160, well above the
    // 100 asked for below. None reaches the life of 10 s.
    for (int i = 0; i < 20; ++i) e.StepParticles(nullptr, 16);
  };
  Emitter* first = new Emitter;
  Emitter* second = new Emitter;
  run(*first);
  run(*second);
  EXPECT_GT(first->GetParticleCount(), 100u);
  EXPECT_EQ(first->GetParticleCount(), second->GetParticleCount());
  // The guard keeps memcmp from reading past the shorter list when the counts differ.
  if (first->GetParticleCount() == second->GetParticleCount()) {
    // memcmp compares the stored bits, so it is stricter than comparing floats: 0.0 and -0.0 would
    // differ. Every byte of PARTICLE must therefore be set the same way on each run.
    EXPECT_EQ(std::memcmp(first->GetParticles(), second->GetParticles(),
                          sizeof(Emitter::PARTICLE) * first->GetParticleCount()),
              0);
  }
  // Serial numbers start at 1 and follow the order of emission.
  EXPECT_EQ(first->GetParticles()[0].serial, 1u);
  EXPECT_EQ(first->GetParticles()[1].serial, 2u);
  delete first;
  delete second;
}

TEST_F(ParticleTest, FadingOutRaisesAgesOrClears) {
  emitter->SetScalar(rowLife, 1.0);
  emitter->SetScalar(rowFadeOut, 0.5);
  Put(S3DVector{});
  Step(250);
  Put(S3DVector{});
  Step(750);  // the first reaches its life and goes
  Put(S3DVector{});
  // Ages below life - fade-out = 1.0 - 0.5 are raised to 0.5, so every particle is gone after at
  // most the fade-out time. The older one, at 0.75, must not be set back, as it would become
  // brighter again.
  emitter->BeginFadeOut();
  ASSERT_EQ(emitter->GetParticleCount(), 2u);
  EXPECT_EQ(At(0).age, 0.75f);  // fading out already
  EXPECT_EQ(At(1).age, 0.5f);   // raised to life - fade-out
  emitter->SetBoolean(rowUseDuration, false);
  // Without the duration there is no fade to run through, so the particles are removed at once.
  emitter->BeginFadeOut();
  EXPECT_EQ(emitter->GetParticleCount(), 0u);
}

TEST_F(ParticleTest, TheTargetNameIsLookedUpOnlyWhenItChanges) {
  emitter->SetRenderTarget(&target, u"sparks");
  EXPECT_EQ(emitter->GetRenderTarget(), &target);
  // There is no composition here, so a look-up would find nothing and clear the target. That the
  // target is still set proves that no look-up was made.
  emitter->SetString(rowTarget, u"sparks");  // same text: no look-up
  EXPECT_EQ(emitter->GetRenderTarget(), &target);
  emitter->SetString(rowTarget, u"other");  // no composition: none found
  EXPECT_EQ(emitter->GetRenderTarget(), nullptr);
  // Bit 0x2 in the answer reports a target name that could not be resolved.
  EXPECT_EQ(emitter->Notify(nullptr, 0x2) & 0x2, 0x2u);
  emitter->SetString(rowTarget, u"");
  EXPECT_EQ(emitter->Notify(nullptr, 0x2) & 0x2, 0u);
}

TEST_F(ParticleTest, SurfaceEmissionLandsOnTheWeightedTriangles) {
  emitter->SetScalar(rowSpeed, 10.0);
  const S3DVector triangle[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The three corners lie on one line, so the area is 0. As the first part it also shows that an
  // empty share at the front isn't chosen.
  const S3DVector flat[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};  // no area: no share
  const Emitter::TriangleSampler::Part parts[] = {{flat, 1, 0xFF00FF00u}, {triangle, 1, 0xFFFF0000u}};
  Emitter::TriangleSampler model(parts, 2);
  EXPECT_EQ(model.GetPartWeight(0), 0.0);
  EXPECT_DOUBLE_EQ(model.GetPartWeight(1), 0.5);
  // An index past the last part answers 0 instead of reading outside the list.
  EXPECT_EQ(model.GetPartWeight(7), 0.0);
  emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{0, 0, 5}, 50, 0, S3DColor{0xFFFFFFFFu, 0},
                           S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
  ASSERT_EQ(emitter->GetParticleCount(), 50u);
  for (uint32_t i = 0; i < 50; ++i) {
    const Emitter::PARTICLE& p = At(i);
    EXPECT_EQ(p.position.z, 5.0f);
    EXPECT_GE(p.position.x, 0.0f);
    EXPECT_GE(p.position.y, 0.0f);
    EXPECT_LE(p.position.x + p.position.y, 1.0f + 1e-6f);
    // The face direction is the triangle's normal: the cross product of its edges (1, 0, 0) and
    // (0, 1, 0) is +z. The particle leaves along it at the emitter's speed of 10.
    EXPECT_EQ(p.faceDirection, (S3DFloatVector{0.0f, 0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(p.velocity.z, 10.0f);
    EXPECT_EQ(p.color.rgbMul, 0xFFFF0000u);  // the surface colour
  }
  // Only the flat part asked for: nothing to emit on.
  const uint32_t onlyFlat[] = {0, 9};
  emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 10, 0, S3DColor{0xFFFFFFFFu, 0}, S3DColor{0xFFFFFFFFu, 0},
                           1.0f, 1.0f, 1.0f, 0.0f, onlyFlat, 2);
  EXPECT_EQ(emitter->GetParticleCount(), 50u);
}

// Flag bit 0 takes the colour of the texel under each particle from the
// surface's 32-bit main texture; without the bit, a texture or texture
// coordinates, the surface's own colour; bit 1 keeps the item's colours.
TEST_F(ParticleTest, SurfaceEmissionTakesTheTexelColoursWhenAsked) {
  // A unit square of two triangles, its texture coordinates its x and y;
  // a 2 x 2 texture, one colour a quarter.
  const S3DVector square[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // As the texture coordinates equal x and y, a particle's position alone tells which texel it
  // should have.
  const S2DFloatVector uvs[6] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
  // The texels are stored row by row: index 0 and 1 for y below 0.5, 2 and 3 above it, the odd
  // ones at x from 0.5 on.
  const std::vector<uint32_t> texels = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
  auto image = material_test::NewImage(2, 2, texels);
  S3DMaterial textured;
  textured.SetTexture(image.get(), 0, textureMain, 1, 0, nullptr);
  S3DMaterial plain;
  // This grey equals none of the four texels, so the two sources of colour can't be confused.
  constexpr uint32_t kSurface = 0xFF808080u;
  struct Case {
    const char* name;
    uint32_t flags;
    const S2DFloatVector* uvs;
    const S3DMaterial* material;
    bool expectTexels;
  };
  // Only the first case has everything it needs. Each other one lacks a single condition and must
  // fall back to the surface colour.
  const Case cases[] = {
      {"texels asked for", 0x1, uvs, &textured, true},
      {"not asked for", 0x0, uvs, &textured, false},
      {"no texture", 0x1, uvs, &plain, false},
      {"no texture coordinates", 0x1, nullptr, &textured, false},
      {"no material", 0x1, uvs, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emitter->ClearParticles();
    Emitter::TriangleSampler::Part part{square, 2, kSurface};
    part.uvs = c.uvs;
    part.material = c.material;
    Emitter::TriangleSampler model(&part, 1);
    emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 200, c.flags, S3DColor{0xFFFFFFFFu, 0},
                             S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
    ASSERT_EQ(emitter->GetParticleCount(), 200u);
    uint32_t seen[4] = {};
    for (uint32_t i = 0; i < 200; ++i) {
      const Emitter::PARTICLE& p = At(i);
      if (!c.expectTexels) {
        EXPECT_EQ(p.color.rgbMul, kSurface) << i;
        continue;
      }
      // Away from the texel borders, the quarter the particle stands in.
      if (std::fabs(p.position.x - 0.5f) < 1e-4f || std::fabs(p.position.y - 0.5f) < 1e-4f) continue;
      const uint32_t q = (p.position.x >= 0.5f ? 1u : 0u) + (p.position.y >= 0.5f ? 2u : 0u);
      EXPECT_EQ(p.color.rgbMul, texels[q]) << "at " << p.position.x << ", " << p.position.y;
      ++seen[q];
    }
    if (c.expectTexels) {
      // Without this check the test would also pass if all particles fell into one quarter or were
      // skipped at the borders.
      for (uint32_t q = 0; q < 4; ++q) EXPECT_GT(seen[q], 0u) << "every quarter gets particles";
    }
  }
  // Bit 1 keeps the item's colours whatever bit 0 says.
  emitter->ClearParticles();
  Emitter::TriangleSampler::Part part{square, 2, kSurface};
  part.uvs = uvs;
  part.material = &textured;
  Emitter::TriangleSampler model(&part, 1);
  emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 20, 0x3, S3DColor{0xFFFFFFFFu, 0},
                           S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
  S3DColor item;
  emitter->GetItemColor(item);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(At(i).color.rgbMul, item.rgbMul);
}

TEST_F(ParticleTest, TrianglesThatAreNoNumbersWeighNothingAndSpoilNoOthers) {
  // A triangle with a corner that is no number (or whose area is no finite
  // number) gets no share; the others of its part keep theirs.
  const double nan = std::nan(""), inf = HUGE_VAL;
  // In the last row every corner is finite, but the product of the edges, 1e300 x 1e300, is past
  // the range of a double and becomes infinite. Checking the corners alone would miss it.
  struct Case {
    const char* name;
    S3DVector bad[3];
  } cases[] = {
      {"NaN corner", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}},
      {"infinite corner", {{0, 0, 0}, {1, 0, 0}, {0, inf, 0}}},
      {"area past the doubles", {{0, 0, 0}, {1e300, 0, 0}, {0, 1e300, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emitter->ClearParticles();
    // The bad triangle stands between the two good ones. If its area entered a running sum, that
    // sum would be no number from there on and the triangle at z = 6 would be lost too.
    const S3DVector points[9] = {{0, 0, 4}, {1, 0, 4}, {0, 1, 4}, c.bad[0], c.bad[1], c.bad[2],
                                 {0, 0, 6}, {1, 0, 6}, {0, 1, 6}};
    const Emitter::TriangleSampler::Part part{points, 3, 0xFFFFFFFFu};
    Emitter::TriangleSampler model(&part, 1);
    // Two good triangles of 0.5 each; the bad one adds nothing.
    EXPECT_DOUBLE_EQ(model.GetPartWeight(0), 1.0);
    emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 40, 0x2, S3DColor{0xFFFFFFFFu, 0},
                             S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
    ASSERT_EQ(emitter->GetParticleCount(), 40u);
    for (uint32_t i = 0; i < 40; ++i) {
      const S3DFloatVector p = At(i).position;
      // The bad triangles lie at z = 0, so a height of 4 or 6 shows that each particle came from a
      // good one.
      EXPECT_TRUE(p.z == 4.0f || p.z == 6.0f) << p.z;
      EXPECT_LE(p.x + p.y, 1.0f + 1e-6f);
    }
  }
}

TEST_F(ParticleTest, SurfaceEmissionOverAHugeMeshStaysQuick) {
  // 100,000 triangles and 50,000 particles: a triangle is found by halving,
  // not by a walk along the part.
  const uint32_t triangles = 100000;
  std::vector<S3DVector> points;
  points.reserve(3 * triangles);
  for (uint32_t t = 0; t < triangles; ++t) {
    const double x = t;
    points.insert(points.end(), {S3DVector{x, 0, 0}, S3DVector{x + 1, 0, 0}, S3DVector{x, 1, 0}});
  }
  const Emitter::TriangleSampler::Part part{points.data(), triangles, 0xFFFFFFFFu};
  Emitter::TriangleSampler model(&part, 1);
  // The time is the thread's own CPU time, so other work on the machine doesn't count towards the
  // limit.
  const double a = test_support::ThreadCpuSeconds();
  emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 50000, 0x2, S3DColor{0xFFFFFFFFu, 0},
                           S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
  const double seconds = test_support::ThreadCpuSeconds() - a;
  ASSERT_EQ(emitter->GetParticleCount(), 50000u);
  // A halving search needs about 17 steps for 100,000 triangles. A walk would need about 50,000 on
  // average, or 2.5 billion for all the particles.
  EXPECT_LT(seconds, 1.0);
  // Spread along the whole strip, as the areas are equal.
  float last = 0.0f;
  for (uint32_t i = 0; i < 50000; ++i) last = std::max(last, At(i).position.x);
  // The strip is 100,000 long, so a far end beyond 99,000 shows that the search also reaches the
  // last triangles.
  EXPECT_GT(last, 99000.0f);
}

// A buffer whose first mesh claims more triangles than 32-bit indices can
// count (three indices each), with one real triangle behind the claim; the
// second mesh is a plain triangle.
class ClaimingBuffer : public S3DVertexBuffer {
 public:
  uint32_t GetMeshCount() override { return 2; }
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t mesh, uint32_t copy, uint32_t, uint32_t) override {
    static const S4DFloatVector corners[3] = {{0, 0, 3, 0}, {1, 0, 3, 0}, {0, 1, 3, 0}};
    info.typeMesh = primitiveTriangle;
    info.countVertex = 3;
    // 0x55555556 x 3 is 2^32 + 2, which wraps to 2 in 32 bits. Code that multiplies in 32 bits
    // would take the list for tiny and then read far past it.
    info.countPrimitive = mesh == 0 ? 0x55555556u : 1u;
    // The product is formed in 64 bits so that the comparison with the capacity below sees the
    // real size.
    const uint64_t indices = uint64_t{info.countPrimitive} * 3;
    if (copy && info.pvVertex)
      for (uint32_t i = 0; i < 3 && i < copy; ++i) info.pvVertex[i] = corners[i];
    if (info.pIndexedList) {
      if (info.countIndexCapacity && indices > info.countIndexCapacity) {
        // A null list tells the caller that its capacity was too small and no indices were
        // written.
        info.pIndexedList = nullptr;
      } else {
        for (uint32_t i = 0; i < 3; ++i) info.pIndexedList[i] = i;
      }
    }
    return 0;
  }
};

TEST_F(ParticleTest, AMeshClaimingMoreIndicesThanCountableGivesNoTriangles) {
  ClaimingBuffer* buffer = new ClaimingBuffer;
  {
    Emitter::VertexBufferSampler model(buffer);
    ASSERT_EQ(model.GetPartCount(), 2u);
    EXPECT_EQ(model.GetPartWeight(0), 0.0);
    // The claim of the first mesh must not affect the second, whose triangle keeps its area of
    // 0.5.
    EXPECT_DOUBLE_EQ(model.GetPartWeight(1), 0.5);
  }
  delete buffer;
}

// The texels of a model: a vertex buffer's textured mesh gives its texels,
// a mesh without a material its own colour, and a buffer that leaves the
// texture-coordinate destination as it was reads the first texel, never
// what the destination held before.
TEST_F(ParticleTest, AVertexBuffersTexturedMeshEmitsItsTexelColours) {
  const std::vector<uint32_t> texels = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
  auto image = material_test::NewImage(2, 2, texels);
  S3DMaterial material;
  material.SetTexture(image.get(), 0, textureMain, 1, 0, nullptr);
  S3DVertexBuffer* buffer = new S3DVertexBuffer;
  const S4DFloatVector quad[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
  const uint32_t corners[6] = {0, 1, 3, 1, 2, 3};
  // The mesh with the material lies at z = 0 and the one without at z = 5, so a particle's height
  // tells which mesh it came from.
  for (S3DMaterial* m : {&material, static_cast<S3DMaterial*>(nullptr)}) {
    S3DPrimitiveBufferScope scope(buffer, primitiveTriangle, 6, 4);
    ASSERT_EQ(scope.GetAllocateResult(), 0);
    for (uint32_t i = 0; i < 4; ++i) {
      scope.Buffer().pvVertex[i] = S4DFloatVector{quad[i].x, quad[i].y, m ? 0.0f : 5.0f, 0.0f};
      // The coordinate array may be null, so it is checked before it is written, while the
      // vertices and indices are relied on once the allocation has succeeded.
      if (scope.Buffer().pvUVMap) scope.Buffer().pvUVMap[i] = S2DFloatVector{quad[i].x, quad[i].y};
    }
    for (uint32_t i = 0; i < 6; ++i) scope.Buffer().pIndexedList[i] = corners[i];
    // The filled arrays become a mesh of the buffer only with this call, so it has to follow all
    // the writes.
    scope.Add(m, 0);
  }
  {
    Emitter::VertexBufferSampler model(buffer);
    ASSERT_EQ(model.GetPartCount(), 2u);
    emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 400, 0x1, S3DColor{0xFFFFFFFFu, 0},
                             S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
  }
  ASSERT_EQ(emitter->GetParticleCount(), 400u);
  uint32_t textured = 0;
  for (uint32_t i = 0; i < 400; ++i) {
    const Emitter::PARTICLE& p = At(i);
    if (p.position.z == 5.0f) {
      EXPECT_EQ(p.color.rgbMul, 0xFFFFFFFFu) << "no material: the mesh's own colour";
      continue;
    }
    ++textured;
    if (std::fabs(p.position.x - 0.5f) < 1e-4f || std::fabs(p.position.y - 0.5f) < 1e-4f) continue;
    const uint32_t q = (p.position.x >= 0.5f ? 1u : 0u) + (p.position.y >= 0.5f ? 2u : 0u);
    EXPECT_EQ(p.color.rgbMul, texels[q]) << p.position.x << ", " << p.position.y;
  }
  // The number is exact because the count is divided by area, 400 x 1 / (1 + 1), and not decided
  // by a draw for each particle.
  EXPECT_EQ(textured, 200u);  // equal areas, equal shares
  delete buffer;

  // A buffer that claims a material but leaves the texture coordinates as
  // they were: the first texel, whatever the destination held.
  class Silent : public S3DVertexBuffer {
   public:
    explicit Silent(S3DMaterial* m) : material(m) {}
    uint32_t GetMeshCount() override { return 1; }
    // The method fills the vertices and indices but never touches the texture-coordinate array.
    // The sampler must therefore clear that array before the call, or it would read whatever the
    // memory held.
    int32_t GetMeshInfoAt(MeshInfo& info, int32_t, uint32_t copy, uint32_t, uint32_t) override {
      static const S4DFloatVector corners[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
      info.pMaterial = material;
      info.typeMesh = primitiveTriangle;
      info.countVertex = 3;
      info.countPrimitive = 1;
      if (copy && info.pvVertex)
        for (uint32_t i = 0; i < 3; ++i) info.pvVertex[i] = corners[i];
      if (info.pIndexedList)
        for (uint32_t i = 0; i < 3; ++i) info.pIndexedList[i] = i;
      return 0;
    }
    S3DMaterial* material;
  };
  emitter->ClearParticles();
  Silent* silent = new Silent(&material);
  {
    Emitter::VertexBufferSampler model(silent);
    emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 20, 0x1, S3DColor{0xFFFFFFFFu, 0},
                             S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
  }
  ASSERT_EQ(emitter->GetParticleCount(), 20u);
  // Cleared coordinates are (0, 0) at every corner, so each point of the triangle maps to texel 0.
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(At(i).color.rgbMul, texels[0]);
  delete silent;
}

TEST_F(ParticleTest, AVertexBuffersTrianglesShareTheEmissionByArea) {
  S3DVertexBuffer* buffer = new S3DVertexBuffer;
  const S4DFloatVector big[3] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}};     // area 2
  const S4DFloatVector small[3] = {{0, 0, 9, 0}, {1, 0, 9, 0}, {0, 1, 9, 0}};   // area 0.5
  for (const S4DFloatVector* mesh : {big, small}) {
    S3DPrimitiveBufferScope scope(buffer, primitiveTriangle, 3, 3);
    ASSERT_EQ(scope.GetAllocateResult(), 0);
    for (uint32_t i = 0; i < 3; ++i) {
      scope.Buffer().pvVertex[i] = mesh[i];
      scope.Buffer().pIndexedList[i] = i;
    }
    scope.Add(nullptr, 0);
  }
  {
    Emitter::VertexBufferSampler model(buffer);
    ASSERT_EQ(model.GetPartCount(), 2u);
    EXPECT_DOUBLE_EQ(model.GetPartWeight(0), 2.0);
    EXPECT_DOUBLE_EQ(model.GetPartWeight(1), 0.5);
    emitter->EmitFromSurface(model, S3DMatrix(), S3DVector{}, 100, 0x2, S3DColor{0xFFFFFFFFu, 0},
                             S3DColor{0xFFFFFFFFu, 0}, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, 0);
  }
  ASSERT_EQ(emitter->GetParticleCount(), 100u);
  uint32_t onBig = 0;
  for (uint32_t i = 0; i < 100; ++i) {
    const S3DFloatVector p = At(i).position;
    if (p.z == 0.0f) {
      ++onBig;
      EXPECT_LE(p.x + p.y, 2.0f + 1e-5f);
    } else {
      EXPECT_EQ(p.z, 9.0f);
      EXPECT_LE(p.x + p.y, 1.0f + 1e-5f);
    }
  }
  // The areas are 2.0 and 0.5, so the big triangle gets 100 x 2.0 / 2.5 = 80 particles, again an
  // exact share.
  EXPECT_EQ(onBig, 80u);
  delete buffer;
  // No buffer: no parts.
  Emitter::VertexBufferSampler none(nullptr);
  // A null buffer is accepted and gives an empty sampler.
  EXPECT_EQ(none.GetPartCount(), 0u);
}

// ---------------------------------------------------------------- drawing

TEST_F(ParticleTest, NothingIsDrawnWithoutParticlesOrWhenFullyTransparent) {
  Draw();
  EXPECT_EQ(target.calls, 0);
  Put(S3DVector{});
  // The Draw above has already bound the target and there is now a particle, so only the event
  // number keeps this call from drawing.
  emitter->OnItemRenderEvent(nullptr, 5);  // other events draw nothing
  EXPECT_EQ(target.calls, 0);
  emitter->SetScalar(3, 1.0);  // transparency 256
  Draw();
  EXPECT_EQ(target.calls, 0);
  emitter->SetScalar(3, 0.5);
  Draw();
  ASSERT_EQ(target.calls, 1);
  // Transparency 0.5 is 128 of 256: (65280 - 32640) >> 8 is 127, and (256 x 127) >> 8 leaves an
  // alpha of 127.
  EXPECT_EQ(target.Alpha(0), ((255u + 1) * ((0xFF00 - 255 * 128) >> 8)) >> 8);
}

TEST_F(ParticleTest, ElementsTakeTheTargetsTranslationAndFrames) {
  // The inverse matrix doubles, but only the inverse position may act on a particle's place: x is
  // 1 + 10 = 11 and y stays 2. A y of 4 would mean that the matrix had been applied.
  target.inverse = S3DMatrix(2.0, 2.0, 2.0);  // directions only
  target.inversePosition = S3DVector{10, 0, 0};
  target.hasDuration = true;
  target.duration = 1.0;
  target.frameCount = 8;
  Put(S3DVector{1, 2, 3});
  struct Case {
    uint32_t stepMs;
    int32_t frame;
  };
  // 7 frames a second: 0.5 s is 3.5, rounded to even 4; from 1 s on the last.
  for (const Case& c : {Case{0, 0}, Case{500, 4}, Case{500, 7}, Case{1500, 7}}) {
    // The steps add up, so the four cases are drawn at ages 0, 0.5, 1.0 and 2.5 s. Eight frames
    // have seven intervals, which gives the 7 frames a second.
    if (c.stepMs) Step(c.stepMs);
    Draw();
    EXPECT_EQ(target.frames[0], c.frame) << c.stepMs;
  }
  EXPECT_EQ(target.Position(0).x, 11.0);
  EXPECT_EQ(target.Position(0).y, 2.0);
  // Without rotation, face direction or stretching the optional arrays are not handed over at all,
  // so a target must accept their absence.
  EXPECT_FALSE(target.hadOrientations);
  EXPECT_FALSE(target.hadAspects);
}

TEST_F(ParticleTest, FadesApplyOnlyWithTheDurationAndSizesGrowToTheEndScale) {
  emitter->SetScalar(rowLife, 1.0);
  emitter->SetScalar(rowFadeIn, 0.5);
  emitter->SetScalar(rowFadeOut, 0.5);
  emitter->SetScalar(rowScaleEnd, 2.0);
  Put(S3DVector{});
  struct Case {
    bool useDuration;
    uint32_t stepMs;
    uint32_t alpha;
    float size;
  };
  // The steps add up to ages 0, 0.25 and 0.75 of a life of 1. The size runs from 1 to the end
  // scale 2 with the age, so 0.25 gives 1.25 and 0.75 gives 1.75. At 0.75 a quarter second of the
  // half-second fade-out is left, so the alpha is again 127.5, rounded to 128.
  const Case cases[] = {
      {true, 0, 0, 1.0f},        // fade-in from 0
      {true, 250, 128, 1.25f},   // half faded in (127.5 to even)
      {true, 500, 128, 1.75f},   // age 0.75: half faded out
      {false, 0, 255, 1.75f},    // without the duration no fade (life still scales)
  };
  for (const Case& c : cases) {
    emitter->SetBoolean(rowUseDuration, c.useDuration);
    if (c.stepMs) Step(c.stepMs);
    Draw();
    ASSERT_EQ(target.count, 1u);
    EXPECT_EQ(target.Alpha(0), c.alpha) << c.stepMs;
    EXPECT_FLOAT_EQ(target.sizes[0], c.size) << c.stepMs;
  }
}

TEST_F(ParticleTest, BlurTrailsInsertElementsBySpacingUpToTheLimit) {
  emitter->SetInteger(rowBlurFrames, 2);
  emitter->SetScalar(rowBlurSupplement, 10.0);
  struct Case {
    float move;
    uint32_t inserted;
  };
  // The trail gets one element for each 10 units of movement, rounded up: 35 gives 4. It is held
  // between 1 and 16, so 1000 gives 16 instead of 100, and 2 still gives 1.
  for (const Case& c : {Case{35.0f, 4}, Case{1000.0f, 16}, Case{2.0f, 1}}) {
    emitter->ClearParticles();
    Put(S3DVector{}, S3DFloatVector{c.move, 0.0f, 0.0f});
    Step(1000);
    Draw();
    // The 1 is the particle's own element, which comes first and is followed by the inserted ones.
    ASSERT_EQ(target.count, 1 + c.inserted) << c.move;
    // The last inserted element is the oldest point, faded to 0; alphas fall.
    EXPECT_EQ(target.Position(c.inserted).x, 0.0);
    EXPECT_EQ(target.Alpha(c.inserted), 0u);
    for (uint32_t i = 1; i <= c.inserted; ++i) EXPECT_LT(target.Alpha(i), target.Alpha(i - 1));
  }
  // Two history points: the first segment ends at half the alpha.
  emitter->ClearParticles();
  Put(S3DVector{}, S3DFloatVector{20.0f, 0.0f, 0.0f});
  Step(1000);
  Step(1000);
  Draw();
  // Each step of 20 units adds two elements at the spacing of 10, so the total is 1 + 2 + 2.
  ASSERT_EQ(target.count, 5u);
  EXPECT_EQ(target.Alpha(2), 127u);  // (2 - 1 - 0) x 255 / 2
  EXPECT_EQ(target.Alpha(4), 0u);
  EXPECT_EQ(target.Position(4).x, 0.0);
  // Negative frame counts are stored as 0: no trail.
  emitter->SetInteger(rowBlurFrames, -3);
  EXPECT_EQ(emitter->GetInteger(rowBlurFrames), 0);
  Draw();
  EXPECT_EQ(target.count, 1u);
}

// A target that only counts what it is handed.
class CountingTarget : public S3DParticleRenderTarget {
 public:
  bool GetAnimationDuration(double& seconds) override {
    seconds = 0.0;
    return false;
  }
  int32_t GetFrameCount() override { return 1; }
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override {
    matrix = S3DMatrix();
    position = S3DVector{};
  }
  void AddBillboards(uint32_t n, const float*, const int32_t*, const S3DColor*, const float*, const float*,
                     const float*) override {
    ++calls;
    total += n;
    largest = std::max(largest, n);
  }
  bool IsInstanceTarget() override { return false; }
  // This stays empty because IsInstanceTarget answers false, which sends the particles to
  // AddBillboards.
  void AddInstances(uint32_t, const float*, const Trail*, const int32_t*, const S3DColor*, const float*) override {}
  uint32_t calls = 0;
  uint64_t total = 0;
  uint32_t largest = 0;
};

// A blurred emitter hands its particles over in chunks, its trails within
// the element budget, and the hand-over's scratch memory stays one chunk's
// however many particles live (the standard heap's committed bytes show it).
TEST_F(ParticleTest, ABlurredHandOverStaysWithinItsElementBudgetAndChunks) {
  constexpr uint64_t kScratchBound = uint64_t{8} << 20;
  emitter->SetInteger(rowBlurFrames, 4);
  // At speed 100 a step of 16 ms covers 1.6 units, which at this spacing asks for 1600 elements
  // and is cut to 16. Four such segments and the particle itself make 65 elements, or 6.5 million
  // for 100,000 particles, which is what the budget has to hold down.
  emitter->SetScalar(rowBlurSupplement, 0.001);  // as many trail points as the rule allows
  emitter->SetScalar(rowSpeed, 100.0);
  struct Case {
    double emitted;
    uint32_t live;
  };
  for (const Case& c : {Case{100000.0, 100000u}, Case{1e12, SceneLimits::kMaxParticles}}) {
    SCOPED_TRACE(testing::Message() << c.live << " particles");
    emitter->ClearParticles();
    emitter->EmitFromItem(c.emitted);
    ASSERT_EQ(emitter->GetParticleCount(), c.live);
    // One step fills one history point, so four steps are needed before the trails have all four
    // blur frames.
    for (int i = 0; i < 4; ++i) Step(16);
    CountingTarget counter;
    emitter->SetRenderTarget(&counter, u"counter");
    const uint64_t before = MSystem::g_pStdHeap->GetCommittedSize();
    emitter->OnItemRenderEvent(nullptr, 2);
    const uint64_t after = MSystem::g_pStdHeap->GetCommittedSize();
    // The counter is destroyed at the end of this round, so the emitter must let go of it first.
    // The call stands before the next ASSERT because a failed one leaves the test at once.
    emitter->SetRenderTarget(&target, u"target");
    // The sizes are unsigned, so a shrinking heap is counted as 0 rather than as a huge
    // difference.
    ASSERT_LE(after > before ? after - before : 0, kScratchBound);
    EXPECT_GE(counter.total, c.live);  // every particle keeps its element
    EXPECT_GT(counter.total, c.live) << "trails are drawn";
    EXPECT_LE(counter.total, SceneLimits::kParticleElementBudget);
    EXPECT_LE(counter.largest, SceneLimits::kParticleHandOverChunk);
    // The emitter's own totals must agree with what the target really received.
    EXPECT_EQ(counter.total, emitter->GetHandOverElementCount());
    EXPECT_EQ(counter.calls, emitter->GetHandOverCallCount());
    EXPECT_GE(uint64_t{counter.calls} * SceneLimits::kParticleHandOverChunk, counter.total);
  }
  emitter->ClearParticles();
}

TEST_F(ParticleTest, MoveAspectStretchesFastParticlesOnly) {
  emitter->SetBoolean(rowMoveAspect, true);
  emitter->SetScalar(rowBaseAspect, 1.0);
  // The base speed is 1. A particle at 0.5 is below it and stays as it is, while one at 4.0 is
  // stretched by 4.0 / 1.0.
  Put(S3DVector{}, S3DFloatVector{0.5f, 0.0f, 0.0f});
  Put(S3DVector{}, S3DFloatVector{4.0f, 0.0f, 0.0f});
  Draw();
  ASSERT_TRUE(target.hadOrientations);
  ASSERT_TRUE(target.hadAspects);
  // Slow: facing the view (0, 0, -1) with aspect 1.
  EXPECT_EQ((std::vector<float>(target.orientations.begin(), target.orientations.begin() + 4)),
            (std::vector<float>{0.0f, 0.0f, -1.0f, 0.0f}));
  EXPECT_EQ(target.aspects[0], 1.0f);
  EXPECT_EQ(target.sizes[0], 1.0f);
  // Fast: four times as long, a quarter as wide, the normal across the
  // motion and the view.
  EXPECT_FLOAT_EQ(target.sizes[1], 4.0f);
  EXPECT_FLOAT_EQ(target.aspects[1], 0.25f);
  // There are four orientation values for each particle, so the second one's normal starts at
  // index 4. Its motion is along x, so a normal across it has x = 0.
  const S3DFloatVector n{target.orientations[4], target.orientations[5], target.orientations[6]};
  EXPECT_NEAR(n.x, 0.0, 1e-6);
  EXPECT_NEAR(std::fabs(n.z), 1.0, 1e-6);
  // A base speed of 0 never divides: no stretch.
  emitter->SetScalar(rowBaseAspect, 0.0);
  Draw();
  EXPECT_EQ(target.aspects[1], 1.0f);
  EXPECT_TRUE(std::isfinite(target.sizes[1]));
}

TEST_F(ParticleTest, InstanceTargetsGetTrailsAndMatrices) {
  target.instance = true;
  emitter->SetScalar(rowZoom, 2.0);
  Put(S3DVector{}, S3DFloatVector{1.0f, 0.0f, 0.0f});
  // After two steps of one unit the particle stands at 2, with 1 and 0 behind it. Its trail lists
  // the newest point first.
  Step(1000);
  Step(1000);
  // This one is made after the steps, so it has no history and its trail is just its own place.
  // All trails share one point array, which is why it starts at index 3.
  Put(S3DVector{5, 5, 5});
  Draw();
  ASSERT_EQ(target.count, 2u);
  EXPECT_EQ(target.trails[0].firstPoint, 0u);
  EXPECT_EQ(target.trails[0].pointCount, 3u);
  EXPECT_EQ(target.trails[0].serial, 1u);
  EXPECT_EQ(target.trails[1].firstPoint, 3u);
  EXPECT_EQ(target.trails[1].pointCount, 1u);
  EXPECT_EQ(target.Position(0).x, 2.0);
  EXPECT_EQ(target.Position(1).x, 1.0);
  EXPECT_EQ(target.Position(2).x, 0.0);
  EXPECT_EQ(target.Position(3).x, 5.0);
  // Size 2 on every axis; rows of four with 0 last.
  for (int r = 0; r < 3; ++r) {
    float len = 0.0f;
    // A rotation doesn't change the length of a row, so each row has length 2 whatever way the
    // instance is turned.
    for (int c = 0; c < 3; ++c) len += target.matrices[4 * r + c] * target.matrices[4 * r + c];
    EXPECT_NEAR(std::sqrt(len), 2.0, 1e-5);
    EXPECT_EQ(target.matrices[4 * r + 3], 0.0f);
  }
}

TEST_F(ParticleTest, OrientationModesFillTheirEntries) {
  const S3DFloatVector face{0.0f, 1.0f, 0.0f};
  struct Case {
    const char16_t* rotation;
    bool useFace;
    int mode;  // 0 the 3D formula, 1 (view, third angle), 2 (face, third angle), 3 (face, 1)
  };
  // With "rotation_3d" the face direction is ignored, which is why both of its rows expect the
  // same formula.
  const Case cases[] = {
      {u"rotation_3d", false, 0}, {u"rotation_3d", true, 0}, {u"rotation_2d", false, 1},
      {u"rotation_2d", true, 2},  {u"no_rotation", true, 3},
  };
  emitter->SetScalar(rowRotationSpeed, 30.0);
  for (const Case& c : cases) {
    emitter->ClearParticles();
    emitter->SetString(rowRotationType, c.rotation);
    emitter->SetBoolean(30, c.useFace);
    const S3DVector at{};
    emitter->EmitBatch(1, &at, &face, nullptr, nullptr, nullptr, nullptr);
    Draw();
    ASSERT_TRUE(target.hadOrientations);
    EXPECT_FALSE(target.hadAspects);
    const Emitter::PARTICLE& p = At(0);
    std::vector<float> expected;
    switch (c.mode) {
      case 0:
        // The vectors are compared exactly, so these expressions must use the same float functions
        // in the same way as the emitter; computing them as doubles could change the last bit.
        expected = {-std::sin(p.angles.y) * std::cos(p.angles.x), -std::sin(p.angles.x),
                    -std::cos(p.angles.y) * std::cos(p.angles.x), p.angles.z};
        break;
      case 1: expected = {0.0f, 0.0f, -1.0f, p.angles.z}; break;
      case 2: expected = {0.0f, 1.0f, 0.0f, p.angles.z}; break;
      default: expected = {0.0f, 1.0f, 0.0f, 1.0f}; break;
    }
    EXPECT_EQ(std::vector<float>(target.orientations.begin(), target.orientations.begin() + 4), expected)
        << c.mode;
  }
  // The view comes from the scene's camera when one is set.
  emitter->SetString(rowRotationType, u"rotation_2d");
  emitter->SetBoolean(30, false);
  S3DScene scene;
  S3DScene::Camera camera;
  camera.SetCameraPosition(S3DVector{0, 0, 0});
  // The camera looks from the origin to (3, 0, 0), so the normalised view is +x. Without a scene
  // the view was (0, 0, -1).
  camera.SetCameraTarget(S3DVector{3, 0, 0});
  scene.SetCurrentCamera(&camera);
  emitter->SetRenderTarget(&target, u"target");
  emitter->OnItemRenderEvent(&scene, 2);
  // The scene is declared first and so outlives the camera. The pointer is removed here so that
  // the scene doesn't keep one to a destroyed camera.
  scene.SetCurrentCamera(nullptr);
  ASSERT_EQ(target.count, 1u);
  EXPECT_NEAR(target.orientations[0], 1.0, 1e-6);
  EXPECT_NEAR(target.orientations[2], 0.0, 1e-6);
}

TEST_F(ParticleTest, LocalSpaceParticlesMoveWithTheItem) {
  emitter->SetItemPosition(S3DVector{5, 0, 0});
  Put(S3DVector{1, 2, 3});
  Draw();
  EXPECT_EQ(target.Position(0).x, 1.0);  // scene space: as stored
  // Row 32 only changes how the stored position is read when drawing. The same particle at x = 1
  // now follows the item at 5 and is drawn at 6.
  emitter->SetBoolean(32, true);
  Draw();
  EXPECT_EQ(target.Position(0).x, 6.0);
  EXPECT_EQ(target.Position(0).z, 3.0);
}

TEST_F(ParticleTest, RowsAndCaptions) {
  EXPECT_EQ(emitter->GetPropertyCount(), 58u);
  struct Case {
    uint32_t index;
    const char16_t* key;
  };
  for (const Case& c : {Case{19, u"render_target"}, Case{33, u"blur_frames"}, Case{45, u"emission_shape"},
                        Case{57, u"absorb_radius"}})
    EXPECT_EQ(std::u16string(emitter->GetPropertyKey(c.index)), c.key);
  EXPECT_EQ(std::u16string(emitter->GetGroupCaption(3)), u"物理設定");
  EXPECT_EQ(emitter->GetGroupCaption(4), nullptr);
  for (uint32_t index = 0; index < 58; ++index) {
    // These are the rows an emitter shows as disabled. The shooter's list below is the same but
    // for row 6, which is disabled only there.
    const bool off = index == 1 || index == 2 || (index >= 7 && index <= 11) || (index >= 15 && index <= 17);
    EXPECT_EQ(emitter->IsPropertyEnabled(index), !off) << index;
  }
  // Acceleration and stream: direction x velocity, not normalised.
  emitter->SetVector(46, S3DVector{0, 2, 0});
  emitter->SetScalar(47, 3.0);
  // The direction (0, 2, 0) keeps its length: 2 x 3.0 = 6. A normalised direction would have given
  // 3.
  EXPECT_EQ(emitter->GetPhysicsParameter()->acceleration, (S3DFloatVector{0.0f, 6.0f, 0.0f}));
  MSystem::SObjectArray<MSystem::SString> choices;
  EXPECT_TRUE(emitter->GetChoiceList(28, choices));
  EXPECT_EQ(choices.GetLength(), 3u);
  S3DParticleShootSerializer shooterRows;
  EXPECT_EQ(shooterRows.GetPropertyCount(), 33u);
  EXPECT_EQ(std::u16string(shooterRows.GetPropertyKey(32)), u"face_dir");
  EXPECT_TRUE(shooterRows.GetBoolean(22));  // use_space_scale on by default
  for (uint32_t index = 0; index < 33; ++index) {
    const bool off = index == 1 || index == 2 || (index >= 6 && index <= 11) || (index >= 15 && index <= 17);
    EXPECT_EQ(shooterRows.IsPropertyEnabled(index), !off) << index;
  }
}

// ---------------------------------------------------------------- shooter

class ShooterTest : public ParticleTest {
 protected:
  void SetUp() override {
    // The base takes the heap count and makes the emitter, so it must run before the shooter is
    // allocated and aimed at that emitter.
    ParticleTest::SetUp();
    shooter = new S3DParticleShootSerializer;
    shooter->SetTargetItem(emitter, u"particles");
    emitter->SetScalar(rowSpeed, 10.0);
    emitter->SetScalar(rowAngle, 0.0);
  }
  void TearDown() override {
    // The shooter refers to the emitter and counts as a heap block, so it has to go before the
    // base frees the emitter and compares the counts.
    delete shooter;
    ParticleTest::TearDown();
  }
  uint32_t Shoot(uint32_t ms) {
    // The list is cleared first so that the result is what this one timer call emitted.
    emitter->ClearParticles();
    shooter->OnTimer(static_cast<void*>(nullptr), ms);
    return emitter->GetParticleCount();
  }
  S3DParticleShootSerializer* shooter = nullptr;
};

TEST_F(ShooterTest, CountsPerSecondOrPerFrame) {
  shooter->SetScalar(20, 30.0);
  uint32_t total = 0;
  for (int i = 0; i < 10000; ++i) {
    const uint32_t n = Shoot(16);
    // 30 a second over 16 ms is 0.48 particles, so a call emits none or one, and only the mean
    // shows the rate.
    ASSERT_LE(n, 1u);
    total += n;
  }
  EXPECT_NEAR(total / 10000.0, 0.48, 0.02);
  shooter->SetBoolean(21, true);
  // With row 21 on, the count applies to each call whatever its length, and the whole number 30
  // leaves nothing to chance.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Shoot(16), 30u);
  shooter->SetScalar(20, 0.0);
  EXPECT_EQ(Shoot(16), 0u);
}

TEST_F(ShooterTest, TheSpaceScaleScalesSizeAndSpeed) {
  shooter->SetBoolean(21, true);
  shooter->SetScalar(20, 1.0);
  struct Case {
    S3DVector zoom;
    bool useScale;
    float factor;
  };
  // The factor is the cube root of the volume scale: 2 x 2 x 2 = 8 gives 2. A mirrored axis makes
  // the volume -8, whose sign is dropped, as a negative size or speed would be useless.
  const Case cases[] = {
      {{2, 2, 2}, true, 2.0f},
      {{2, 2, 2}, false, 1.0f},
      {{-2, 2, 2}, true, 2.0f},  // mirrored: the magnitude's cube root
      {{1, 1, 1}, true, 1.0f},
  };
  for (const Case& c : cases) {
    shooter->SetZoom(c.zoom);
    shooter->SetBoolean(22, c.useScale);
    ASSERT_EQ(Shoot(16), 1u);
    EXPECT_FLOAT_EQ(At(0).size, c.factor) << c.zoom.x << c.useScale;
    EXPECT_NEAR(At(0).velocity.Length(), 10.0 * c.factor, 1e-4);
  }
  // Unequal axes are averaged through the volume: 8 x 1 x 1 gives 2.
  EXPECT_DOUBLE_EQ(S3DParticleShootSerializer::SpaceScale(S3DMatrix(-8.0, 1.0, 1.0)), 2.0);
}

TEST_F(ShooterTest, DirectionsComeFromTheShooterOnlyWhenAsked) {
  shooter->SetBoolean(21, true);
  shooter->SetScalar(20, 1.0);
  emitter->SetVector(rowDirection, S3DVector{0, -1, 0});
  // A quarter turn about Z (x to y).
  shooter->SetRotation(S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
  ASSERT_EQ(Shoot(16), 1u);
  EXPECT_NEAR(At(0).velocity.y, -10.0, 1e-5);  // the emitter's own, unturned
  // Row 26 switches to the shooter's own direction, which row 27 holds and which turns with the
  // shooter.
  shooter->SetBoolean(26, true);
  shooter->SetVector(27, S3DVector{1, 0, 0});
  ASSERT_EQ(Shoot(16), 1u);
  EXPECT_NEAR(At(0).velocity.y, 10.0, 1e-5);  // turned onto +y
  // A target that is no emitter resolves but emits nothing.
  auto* other = new S3DParticleShootSerializer;
  shooter->SetTargetItem(other, u"other");
  EXPECT_EQ(Shoot(16), 0u);
  delete other;
}

TEST(ParticleItems, ManagersCreateThemAndPathsReachTheirTargets) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    for (const char16_t* keyword : {u"particle_emitter", u"particle_shooter"}) {
      S3DSceneComposer::ItemSerializer* made = manager.CreateItem(keyword);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(std::u16string(made->GetKeyword()), keyword);
      delete made;
    }
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    // The composition owns the items added to it, so deleting it at the end frees them. The
    // composer and the info are locals declared before it and outlive it.
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* emitter = new Emitter;
    auto* shooter = new S3DParticleShootSerializer;
    auto* sparks = new particle_test::TargetItem;
    composition->AddItemChildOf(composition, emitter, u"particles");
    composition->AddItemChildOf(composition, shooter, u"nozzle");
    composition->AddItemChildOf(composition, sparks, u"sparks");
    MSystem::SObjectArray<MSystem::SString> paths;
    EXPECT_TRUE(emitter->GetChoiceList(rowTarget, paths));
    // Only one of the three children can act as a render target, so only its path is offered.
    ASSERT_EQ(paths.GetLength(), 1u);
    EXPECT_TRUE(*paths[0] == u"sparks");
    emitter->SetString(rowTarget, u"sparks");
    EXPECT_EQ(emitter->GetRenderTarget(), static_cast<S3DParticleRenderTarget*>(sparks));
    // The path leads to an existing item of the wrong kind. It counts as unresolved, so the old
    // target is dropped and Notify reports it.
    emitter->SetString(rowTarget, u"nozzle");  // no render target
    EXPECT_EQ(emitter->GetRenderTarget(), nullptr);
    EXPECT_EQ(emitter->Notify(nullptr, 0x2) & 0x2, 0x2u);
    emitter->SetString(rowTarget, u"sparks");
    shooter->SetString(19, u"particles");
    EXPECT_EQ(shooter->Notify(nullptr, 0x2) & 0x2, 0u);
    shooter->SetScalar(20, 5.0);
    shooter->SetBoolean(21, true);
    // The emitter's own rate is set to 0 so that the five particles can come only from the
    // shooter.
    emitter->SetScalar(rowCount, 0.0);
    shooter->OnTimer(static_cast<void*>(nullptr), 16);
    EXPECT_EQ(emitter->GetParticleCount(), 5u);
    emitter->OnItemRenderEvent(nullptr, 2);
    EXPECT_EQ(sparks->count, 5u);
    shooter->SetString(19, u"missing");
    EXPECT_EQ(shooter->Notify(nullptr, 0x2) & 0x2, 0x2u);
    // The target's death clears the emitter's reference.
    composition->RemoveChild(composition, sparks);
    EXPECT_EQ(emitter->GetRenderTarget(), nullptr);
    // The emitter still holds five particles here. Had it kept the pointer to the removed item,
    // this event would call into freed memory.
    emitter->OnItemRenderEvent(nullptr, 2);
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
