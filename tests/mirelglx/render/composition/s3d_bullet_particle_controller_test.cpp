// The bullet particle controller feeding a particle emitter: counts by
// thickness, hit timings, directions, flight emission per bullet, colours of
// fading bullets, the track vertices used and its creation by keyword.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_bullet_particle_controller_test {

using composer_test::HeapBlocks;
using Store = S3DBulletItemInterface;
using Bullet = Store::BulletRecord;
using Controller = S3DBulletParticleController;

// Row numbers of the controller's properties. Each setter call must match the row's type: counts
// go through SetInteger, keywords such as the timing through SetString, the colour multiplier
// through SetVector. If the controller's rows are renumbered, these values must follow, or the
// tests would set a different property.
enum Row : uint32_t {
  rowGenCount = 1,
  rowByThickness = 2,
  rowTiming = 3,
  rowFlightTracks = 4,
  rowDirType = 5,
  rowSpeedDirType = 7,
  rowGenSpeed = 8,
  rowUseColor = 14,
  rowColorMul = 15,
  rowColorAlpha = 17,
};

// Wires one emitter, one bullet item and one controller together. The emitter's own stream and
// randomness are switched off, so the particles counted in the tests come from the controller and
// their positions and directions can be compared with fixed values.
class BulletParticleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the first allocation, so that TearDown can compare the block count after
    // everything made here is gone.
    m_before = HeapBlocks();
    emitter = new S3DParticleSerializer;
    emitter->GetRandomizer().SetSeed(99);
    emitter->SetScalar(41, 0.0);   // no own stream
    emitter->SetScalar(40, 0.0);   // no cone
    emitter->SetScalar(43, 0.0);   // no speed randomness
    emitter->SetScalar(44, 0.0);   // no emission area
    emitter->SetBoolean(20, true);
    emitter->SetScalar(21, 10.0);
    item = new S3DBulletItemSerializer;
    controller = new Controller;
    ASSERT_GE(item->AddController(controller), 0);
    controller->SetTargetParticle(emitter, u"particles");
  }
  void TearDown() override {
    // The item goes first, while the emitter its controller targets still exists. The controller
    // has no delete of its own here: the balance below holds only if the item frees the
    // controllers added to it.
    delete item;
    delete emitter;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  Bullet* Fire(const S3DVector& at, const S3DVector& velocity, float thickness = 1.0f) {
    return item->FireBullet(at, velocity, thickness, nullptr, nullptr);
  }
  // There is no bounds check, so the particle count has to be known before an index is used.
  const S3DParticleSerializer::PARTICLE& At(uint32_t i) const { return emitter->GetParticles()[i]; }

  S3DParticleSerializer* emitter = nullptr;
  S3DBulletItemSerializer* item = nullptr;
  Controller* controller = nullptr;
  uint32_t m_before = 0;
};

TEST_F(BulletParticleTest, FireCountsFollowTheThicknessByItsWeight) {
  controller->SetInteger(rowGenCount, 10);
  struct Case {
    double byThickness;
    float thickness;
    uint32_t expected;
  };
  // With weight 0 the thickness has no effect, so even thickness 0 gives the full 10. With weight
  // 1 the count is multiplied by the thickness's magnitude: 10 x 3 = 30, and 10 x |-2| = 20.
  for (const Case& c : {Case{0.0, 3.0f, 10}, Case{1.0, 3.0f, 30}, Case{1.0, -2.0f, 20}, Case{0.0, 0.0f, 10}}) {
    emitter->ClearParticles();
    controller->SetScalar(rowByThickness, c.byThickness);
    Fire(S3DVector{1, 2, 3}, S3DVector{0, 0, 5}, c.thickness);
    EXPECT_EQ(emitter->GetParticleCount(), c.expected) << c.byThickness << " " << c.thickness;
  }
  // At the head (area 0), the particle's size the zoom scale.
  EXPECT_EQ(At(0).position, (S3DFloatVector{1.0f, 2.0f, 3.0f}));
  // A negative count is no particles.
  emitter->ClearParticles();
  controller->SetInteger(rowGenCount, -5);
  Fire(S3DVector{}, S3DVector{0, 0, 1});
  EXPECT_EQ(emitter->GetParticleCount(), 0u);
  // Another timing: firing emits nothing.
  controller->SetInteger(rowGenCount, 4);
  controller->SetString(rowTiming, u"hit");
  Fire(S3DVector{}, S3DVector{0, 0, 1});
  EXPECT_EQ(emitter->GetParticleCount(), 0u);
}

TEST_F(BulletParticleTest, HitTimingsFilterByTheGuidePhase) {
  controller->SetInteger(rowGenCount, 3);
  // The timing is still its default here, so this shot emits particles itself. The ClearParticles
  // at the top of the loop keeps them out of the first case's count.
  Bullet* b = Fire(S3DVector{}, S3DVector{0, 0, 1});
  struct Case {
    const char16_t* timing;
    bool guide;
    uint32_t expected;
  };
  // Plain "hit" ignores the guide flag, "hit_pre" needs it set and "hit_no_pre" needs it clear.
  // The last two rows show that a hit emits nothing under a timing that belongs to another event.
  const Case cases[] = {
      {u"hit", false, 3},        {u"hit", true, 3},        {u"hit_pre", true, 3},
      {u"hit_pre", false, 0},    {u"hit_no_pre", true, 0}, {u"hit_no_pre", false, 3},
      {u"fire", false, 0},       {u"flight", true, 0},
  };
  for (const Case& c : cases) {
    emitter->ClearParticles();
    controller->SetString(rowTiming, c.timing);
    // One bullet serves all the cases, so the flag is explicitly set or cleared every time;
    // otherwise a guide case would leak into the next one.
    b->flags = c.guide ? (b->flags | Store::bulletGuide) : (b->flags & ~Store::bulletGuide);
    controller->OnHitBullet(item, nullptr, nullptr, S3DFloatVector{4, 5, 6}, S3DFloatVector{0, 1, 0}, b, 0);
    // A char16_t string does not stream as text, so a failure shows the keyword's length followed
    // by the flag: "hit_pre" with the guide set prints 71.
    EXPECT_EQ(emitter->GetParticleCount(), c.expected) << std::u16string(c.timing).size() << c.guide;
    if (c.expected) {
      EXPECT_EQ(At(0).position, (S3DFloatVector{4.0f, 5.0f, 6.0f}));
    }
  }
  // The loop left the timing at "flight", so reading back "fire" shows that an unknown keyword
  // resets the value rather than keeping the previous one.
  controller->SetString(rowTiming, u"sideways");  // not in the table: "fire"
  EXPECT_EQ(std::u16string(controller->GetString(rowTiming)), u"fire");
}

TEST_F(BulletParticleTest, DirectionsFromTheBulletAndTheHit) {
  controller->SetInteger(rowGenCount, 1);
  controller->SetString(rowTiming, u"hit");
  controller->SetScalar(rowGenSpeed, 0.0);  // the emitter's cone speed alone
  Bullet* b = Fire(S3DVector{}, S3DVector{1, -1, 0});
  struct Case {
    const char16_t* type;
    S3DFloatVector expected;  // unit direction of the particle's velocity
  };
  // The bullet's velocity (1, -1, 0) has length sqrt(2), so its unit direction is (h, -h, 0) with
  // h about 0.7071. Reflecting that on a normal along +y flips the y part, which gives (h, h, 0).
  const float h = static_cast<float>(std::sqrt(0.5));
  const Case cases[] = {
      {u"hit_reflect", {h, h, 0.0f}},
      {u"front", {h, -h, 0.0f}},
      {u"back", {-h, h, 0.0f}},
      {u"hit_normal", {0.0f, 1.0f, 0.0f}},
      {u"default", {0.0f, -1.0f, 0.0f}},  // the emitter's own
  };
  for (const Case& c : cases) {
    emitter->ClearParticles();
    controller->SetString(rowDirType, c.type);
    // The normal is passed with length 2. The reflect case therefore passes only if it is brought
    // to unit length first: used as it is, d - 2(d.n)n would give y = 7h instead of h.
    controller->OnHitBullet(item, nullptr, nullptr, S3DFloatVector{}, S3DFloatVector{0, 2, 0}, b, 0);
    ASSERT_EQ(emitter->GetParticleCount(), 1u);
    // A copy is normalized, so only the direction is compared and the particle's speed does not
    // matter.
    S3DFloatVector v = At(0).velocity;
    v.Normalize();
    EXPECT_NEAR(v.x, c.expected.x, 1e-5) << std::u16string(c.type).size();
    EXPECT_NEAR(v.y, c.expected.y, 1e-5);
    EXPECT_NEAR(v.z, c.expected.z, 1e-5);
  }
}

TEST_F(BulletParticleTest, FlightGivesEveryBulletTheSameCountPerStep) {
  controller->SetString(rowTiming, u"flight");
  controller->SetInteger(rowGenCount, 10);
  controller->SetInteger(rowFlightTracks, 0);
  // The bullets stand still 1000 apart, so x = 500 cleanly separates their particles. The timing
  // is already "flight", so firing them adds none.
  Bullet* bullets[2] = {Fire(S3DVector{0, 0, 0}, S3DVector{}), Fire(S3DVector{1000, 0, 0}, S3DVector{})};
  uint32_t total = 0;
  for (int step = 0; step < 4000; ++step) {
    emitter->ClearParticles();
    controller->OnUpdateBullets(item, 0.05f, bullets, 2);
    uint32_t near = 0, far = 0;
    for (uint32_t i = 0; i < emitter->GetParticleCount(); ++i) (At(i).position.x > 500.0f ? far : near)++;
    // Equality is required in every single step, not just on average: a fractional count has to be
    // resolved once per step and shared by both bullets.
    ASSERT_EQ(near, far);
    total += near;
  }
  // The count is a rate per second in flight: 10 x 0.05 s = 0.5 particles per bullet and step.
  // Only the mean over many steps can show a half, hence the 4000 steps and the tolerance.
  EXPECT_NEAR(total / 4000.0, 0.5, 0.05);
}

TEST_F(BulletParticleTest, AFadingBulletColoursItsParticles) {
  controller->SetInteger(rowGenCount, 1);
  S3DColor itemPair;
  emitter->GetItemColor(itemPair);
  struct Case {
    bool useColor;
    int32_t alpha;
    S3DColor expected;
  };
  // Without the colour option an opaque bullet leaves the emitter's own pair, while alpha 128
  // gives white at 0x80. With it, the opaque bullet uses the row's alpha 64 (0x40). A fading
  // bullet's alpha replaces that value and is not multiplied with it, which would give about 0x20.
  const Case cases[] = {
      {false, 128, {0x80FFFFFFu, 0}},
      {false, 255, itemPair},
      {true, 255, {0x40FF0000u, 0}},
      {true, 128, {0x80FF0000u, 0}},
  };
  controller->SetVector(rowColorMul, S3DVector{255, 0, 0});
  controller->SetScalar(rowColorAlpha, 0.25);
  // The alpha is kept as a byte: 0.25 x 255 = 63.75 is rounded to 64, so it reads back as 64 /
  // 255, about 0.251.
  EXPECT_EQ(controller->GetScalar(rowColorAlpha), 64 / 255.0);
  EXPECT_FALSE(controller->IsPropertyEnabled(rowColorMul));
  controller->SetString(rowTiming, u"hit");
  Bullet* b = Fire(S3DVector{}, S3DVector{0, 0, 1});
  for (const Case& c : cases) {
    emitter->ClearParticles();
    controller->SetBoolean(rowUseColor, c.useColor);
    b->alpha = c.alpha;
    controller->OnHitBullet(item, nullptr, nullptr, S3DFloatVector{}, S3DFloatVector{0, 1, 0}, b, 0);
    ASSERT_EQ(emitter->GetParticleCount(), 1u);
    EXPECT_EQ(At(0).color, c.expected) << c.useColor << " " << c.alpha;
  }
  // The last case left the colour option on, which enables the multiplier row that was disabled
  // before the loop.
  EXPECT_TRUE(controller->IsPropertyEnabled(rowColorMul));
}

TEST_F(BulletParticleTest, FlightParticlesStayOnTheTrackVerticesAllowed) {
  item->SetInteger(30, 8);  // max_track_count
  controller->SetString(rowTiming, u"flight");
  controller->SetInteger(rowGenCount, 200);
  Bullet* b = Fire(S3DVector{0, 0, 0}, S3DVector{0, 0, 10});
  for (int i = 0; i < 5; ++i) item->OnTimer(static_cast<void*>(nullptr), 100);
  // Track()[2] is read below as the oldest vertex allowed, so at least three vertices must exist.
  ASSERT_GE(b->nTrackCount, 3);
  // Taken after the timer steps, since they move the head. The bullet flies towards +z, so older
  // vertices have a smaller z and the head is the upper bound.
  const double head = b->vHead.z;
  struct Case {
    int32_t tracks;
    double nearest;  // the oldest z a particle may have
  };
  // A negative count is the head alone; 2 reaches two vertices back.
  for (const Case& c : {Case{-4, head}, Case{0, head}, Case{2, b->Track()[2].z}}) {
    emitter->ClearParticles();
    controller->SetInteger(rowFlightTracks, c.tracks);
    // 200 per second x 0.1 s asks for 20 particles, enough that an empty result means a failure
    // and not an unlucky fraction.
    controller->OnUpdateBullets(item, 0.1f, &b, 1);
    ASSERT_GT(emitter->GetParticleCount(), 0u);
    for (uint32_t i = 0; i < emitter->GetParticleCount(); ++i) {
      EXPECT_LE(At(i).position.z, head + 1e-4) << c.tracks;
      EXPECT_GE(At(i).position.z, c.nearest - 1e-4) << c.tracks;
    }
  }
}

TEST_F(BulletParticleTest, BeamFireAndPreMoveTimingsAndTheBulletItemsSpace) {
  controller->SetInteger(rowGenCount, 100);
  controller->SetInteger(rowFlightTracks, 0);
  Bullet* b = Fire(S3DVector{0, 0, 5}, S3DVector{0, 0, 10});
  struct Case {
    const char16_t* timing;
    bool transform;
    double low, high;  // the z range of the particles
    double x;
  };
  const Case cases[] = {
      {u"beam_fire", false, 5.0, 5.0, 0.0},  // at the head
      {u"pre_move", false, 5.0, 6.0, 0.0},   // along the next step's motion (10 x 0.1)
      {u"beam_fire", true, 5.0, 5.0, 10.0},  // through the bullet item's transform
  };
  // The item is moved for all the cases, yet the first two expect x = 0: its position reaches the
  // particles only while flagTransform is set.
  item->SetItemPosition(S3DVector{10, 0, 0});
  for (const Case& c : cases) {
    emitter->ClearParticles();
    controller->SetString(rowTiming, c.timing);
    item->SetBulletFlag(Store::flagTransform, c.transform);
    controller->OnUpdateBullets(item, 0.1f, &b, 1);
    ASSERT_GT(emitter->GetParticleCount(), 0u) << c.transform;
    for (uint32_t i = 0; i < emitter->GetParticleCount(); ++i) {
      EXPECT_GE(At(i).position.z, c.low - 1e-5);
      EXPECT_LE(At(i).position.z, c.high + 1e-5);
      EXPECT_EQ(At(i).position.x, c.x);
    }
  }
}

TEST_F(BulletParticleTest, AFullEmitterCostsNoWorkPerRequestedParticle) {
  // A huge gen_count on an emitter at its cap: the bullets' particles find
  // no room, and the events end without a draw or an emission for each of
  // the million particles asked for.
  emitter->EmitFromItem(1e12);
  // The time limit below means something only if the emitter is really full before the shots.
  ASSERT_EQ(emitter->GetParticleCount(), SceneLimits::kMaxParticles);
  controller->SetInteger(rowGenCount, INT32_MAX);
  controller->SetString(rowTiming, u"fire");
  // CPU time of this thread, so waiting while other processes run does not count against the
  // limit.
  const double from = test_support::ThreadCpuSeconds();
  for (int i = 0; i < 8; ++i) Fire(S3DVector{}, S3DVector{0, 0, 1});
  const double seconds = test_support::ThreadCpuSeconds() - from;
  EXPECT_EQ(emitter->GetParticleCount(), SceneLimits::kMaxParticles);
  EXPECT_LT(seconds, 0.5);
}

TEST(BulletParticleController, ManagersCreateItByKeyword) {
  const uint32_t before = HeapBlocks();
  {
    // The inner scope destroys the manager before the blocks are counted again.
    S3DCompositionManager manager;
    S3DSceneComposer::Controller* made = manager.CreateController(u"bullet_particle");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made->GetKeyword()), u"bullet_particle");
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DBulletParticleController");
    // The manager returns the general controller type; a non-null listener shows that a bullet
    // item can still recognize it as a bullet controller.
    EXPECT_NE(S3DBulletItemInterface::BulletController::ListenerOf(made), nullptr);
    // The created controller belongs to the caller, so it is deleted here and not left to the
    // manager.
    delete made;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
