// The canvas billboard controller: particles' life, fade and damping, the
// timer pass (removals, particles added during it), texts from a glyph set
// and the projection of particles onto the canvas.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_billboard.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_canvas_billboard_test {
using namespace MirelGL;
using namespace composer_test;
using Billboard = S3DCanvasBillboardController;
using Standard = S3DCanvasBillboardParticle;

// The default life of 1000000 ms is far longer than the steps used with it, so such a particle
// neither ends nor begins to fade.
ParticleParameters At(double x, double y, double z, uint32_t life = 1000000) {
  ParticleParameters p;
  p.x = x, p.y = y, p.z = z;
  p.life = life;
  return p;
}

// Counts its updates; the first one may add another particle.
class Probe : public Billboard::Particle {
 public:
  Probe(int* updates, Billboard::Particle* spawn = nullptr) : m_updates(updates), m_spawn(spawn) {}
  // Deletes the other particle only if it was never handed over; after the first update the
  // pointer is null.
  ~Probe() override { delete m_spawn; }
  int32_t Update(Billboard* controller, uint32_t) override {
    ++*m_updates;
    // Called in the middle of the controller's pass, so the particle array can grow while it is
    // being walked. Clearing the pointer afterwards marks the change of owner; without it the
    // particle would be added again by the next update and deleted twice.
    if (m_spawn) controller->AddParticle(m_spawn);
    m_spawn = nullptr;
    // A result other than 0 tells the controller to remove this particle.
    return m_end ? 1 : 0;
  }
  void GetSprites(Billboard*, ParticleSpriteList& out) override { out = ParticleSpriteList{}; }
  bool m_end = false;

 private:
  // The counter lives outside the particle, so a test can still read it after the controller has
  // deleted the particle.
  int* m_updates;
  Billboard::Particle* m_spawn;
};

class CanvasBillboardTest : public ::testing::Test {
 protected:
  void SetUp() override { m_blocks = HeapBlocks(); }
  // Particles handed to a controller are not deleted by the tests, so the count matches only if
  // the controller frees them.
  void TearDown() override { EXPECT_EQ(HeapBlocks(), m_blocks); }
  uint32_t m_blocks = 0;
};

// A composition bound to a scene (identity camera) whose item owns the
// controller; an image of 16 x 8 as entry 0.
struct Staged {
  TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* c = nullptr;
  TestItem* item = new TestItem;
  S3DScene* scene = new S3DScene;
  MGLImage* image = new MGLImage;
  Billboard* board = new Billboard;
  explicit Staged(float focal = 1000.0f, double nearDistance = 0.0625) {
    c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    c->AddItemChildOf(c, item, u"owner");
    item->AddController(board);
    c->SetBoundScene(scene);
    S3DScreenProjection projection;
    // The point (100, 50) is where the camera's axis meets the canvas; expected positions below
    // start from it.
    projection.x = 100.0f;
    projection.y = 50.0f;
    projection.focal = focal;
    scene->SetProjection(projection);
    scene->SetVisibleDistance(nearDistance, 10000.0);
    image->CreateImage(16, 8, formatARGB, 32, 0);
    // Without a rectangle the entry covers the whole image. The image still belongs to this
    // struct, which deletes it itself.
    board->AddImageEntry(image, nullptr, nullptr);
  }
  ~Staged() {
    // The scene is unbound before either side is deleted, so neither is left pointing at the
    // other. Deleting the composition then takes the item and its controller with it.
    c->SetBoundScene(nullptr);
    delete c;
    delete scene;
    delete image;
  }
  // Returns the member list, which the next call clears and fills again; values needed later must
  // be read before drawing again.
  MGLDrawImageParamList& Draw() {
    list.Clear();
    board->DrawContent(list);
    return list;
  }
  MGLDrawImageParamList list;
};

// Transparency runs from 0 to 256 and is 256 - 256 * left / fade in integers. At age 950, 50 ms
// are left: 256 * 50 / 500 = 25, so 231. At 999 the division gives 0 and the value is already 256,
// one step before the end.
TEST_F(CanvasBillboardTest, ALifeFadesOutOverItsLastFadeTimeAndEndsTheParticle) {
  Billboard board;
  ParticleParameters p;  // life 1000, fade 500
  // The board owns the particle from the next call on. The pointer is good until the step that
  // ends its life, which is why the loop leaves before reading it again.
  auto* particle = new Standard(p, 0);
  board.AddParticle(particle);
  struct Step {
    uint32_t ms;
    int32_t transparency;  // -1: gone
  } steps[] = {{400, 0}, {100, 0}, {250, 128}, {200, 231}, {49, 256}, {1, -1}};
  for (const Step& s : steps) {
    board.UpdateParticles(s.ms);
    if (s.transparency < 0) {
      EXPECT_EQ(board.GetParticleCount(), 0u) << "removed by the step that ends its life";
      break;
    }
    ParticleSpriteList out;
    particle->GetSprites(&board, out);
    ASSERT_EQ(out.count, 1u);
    EXPECT_EQ(out.sprites[0].transparency, s.transparency) << particle->GetAge();
  }
}

// The default damping takes away 0.9 of the speed per second, so a step keeps 0.1 to the power of
// its seconds. Two steps of 500 ms keep about 0.316 each: 10 becomes 3.16 and then 1, the same as
// a single step of 1000 ms.
TEST_F(CanvasBillboardTest, DampingIsPerSecondWhateverTheSteps) {
  const std::vector<std::vector<uint32_t>> runs = {
      {1000}, {1, 999}, {500, 500}, {333, 333, 334}, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, {7, 993}};
  for (const std::vector<uint32_t>& run : runs) {
    ParticleParameters p = At(0, 0, 0);
    p.vx = 10.0;
    p.vz = -20.0;
    Standard particle(p, 0);
    // The standard particle can be updated without a controller.
    for (uint32_t ms : run) EXPECT_EQ(particle.Update(nullptr, ms), 0);
    EXPECT_NEAR(particle.GetParameters()->vx, 1.0, 1e-9) << run.size();
    EXPECT_NEAR(particle.GetParameters()->vz, -2.0, 1e-9) << run.size();
  }
}

TEST_F(CanvasBillboardTest, APassUpdatesParticlesAddedDuringItAndCompactsAfter) {
  Billboard board;
  int first = 0, spawned = 0, last = 0;
  // Both ends and adds in the same update, so a removal and an addition meet in one pass.
  auto* ending = new Probe(&first, new Probe(&spawned));
  ending->m_end = true;
  board.AddParticle(ending);
  board.AddParticle(new Probe(&last));
  board.UpdateParticles(16);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(spawned, 1) << "added in an update, updated in the same pass";
  EXPECT_EQ(last, 1);
  // Three particles were in the array during the pass and one ended. Removing it at once would
  // have moved the later ones forward and could have skipped one.
  EXPECT_EQ(board.GetParticleCount(), 2u);
  board.UpdateParticles(16);
  // Still 1: the ended particle is not updated again.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(spawned, 2);
  EXPECT_EQ(last, 2);
}

TEST_F(CanvasBillboardTest, TextsAreCentredOnThePointWithGapsForUnknownCharacters) {
  S3DCanvasBillboardGlyphSet glyphs;
  MGLImage image;
  ASSERT_EQ(image.CreateImage(64, 8, formatARGB, 32, 0), 0);
  const MGLImageRect cells[3] = {{0, 0, 8, 8}, {8, 0, 8, 8}, {16, 0, 8, 8}};
  // Added out of alphabetical order on purpose of the indices: c is 0, a is 1 and b is 2, so a
  // lookup has to go by the code and "abc" gives 1, 2, 0.
  glyphs.AddGlyph(u'c', &image, &cells[2]);
  glyphs.AddGlyph(u'a', &image, &cells[0]);
  glyphs.AddGlyph(u'b', &image, &cells[1]);
  EXPECT_EQ(glyphs.FindGlyph(u'a'), 1);
  EXPECT_EQ(glyphs.FindGlyph(u'z'), -1);
  // The first offset is -(pitch * (length - 1) / 2) and each character moves on by the pitch.
  // "abc" at 20 starts at -(20 * 2 / 2) = -20. An unknown character takes its place in the row but
  // makes no sprite.
  struct Case {
    const char16_t* text;
    uint32_t pitch;
    std::vector<float> offsets;
    std::vector<int32_t> indices;
  } cases[] = {
      {u"abc", 20, {-20, 0, 20}, {1, 2, 0}},
      {u"a?c", 20, {-20, 20}, {1, 0}},
      {u"ab", 7, {-3, 4}, {1, 2}},  // (7 x 1) / 2 = 3 in integers
      {u"a", 20, {0}, {1}},
      {u"", 20, {}, {}},
  };
  for (const Case& k : cases) {
    Standard particle;
    // The result counts characters, not sprites: "a?c" returns 3 with two sprites made.
    EXPECT_EQ(particle.SetText(glyphs, k.text, k.pitch, 2.0f), std::u16string(k.text).size());
    const auto& sprites = particle.GetSpriteList();
    ASSERT_EQ(sprites.GetLength(), k.offsets.size());
    for (uint32_t i = 0; i < sprites.GetLength(); ++i) {
      EXPECT_EQ(sprites.GetAt(i).offsetX, k.offsets[i]) << i;
      EXPECT_EQ(sprites.GetAt(i).imageIndex, k.indices[i]) << i;
      EXPECT_EQ(sprites.GetAt(i).scaleX, 2.0f);
    }
  }
  // Re-mapping a code keeps one map record.
  glyphs.AddGlyph(u'a', &image, nullptr);
  EXPECT_EQ(glyphs.map.GetLength(), 3u);
  EXPECT_EQ(glyphs.FindGlyph(u'a'), 3);
  EXPECT_EQ(glyphs.entries.GetAt(3).width, 64);
  Billboard board;
  glyphs.AppendTo(board);
  EXPECT_EQ(board.GetImageEntryCount(), 4u);
}

TEST_F(CanvasBillboardTest, ParticlesAreProjectedScaledWithDepthAndCentredOnTheirPoint) {
  Staged s;
  auto* particle = new Standard(At(10, 5, 100), 0);
  // Image 0, offset (2, -1), scale (0.5, 1). The offset is multiplied by the sprite's scale as
  // well as by the depth: 2 * 0.5 * 10 = 10 to the right and -1 * 1 * 10 = -10 upwards.
  particle->AddSprite(0, 2.0f, -1.0f, 0.5f, 1.0f, 0);
  s.board->AddParticle(particle);
  const MGLDrawImageParamList& list = s.Draw();
  ASSERT_EQ(list.GetCount(), 2u);
  // b = 1000 / 100 = 10: screen point (200, 100); entry 16 x 8.
  struct Want {
    float t, u, left, top;
  } wants[] = {{10, 10, 120, 60}, {5, 10, 200 + 10 - 40, 100 - 10 - 40}};
  for (uint32_t i = 0; i < 2; ++i) {
    const MGLAffine* a = list.Params()[i].pAffine;
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->a11, wants[i].t) << i;
    EXPECT_FLOAT_EQ(a->a22, wants[i].u) << i;
    EXPECT_FLOAT_EQ(a->a13, wants[i].left) << i;
    EXPECT_FLOAT_EQ(a->a23, wants[i].top) << i;
    EXPECT_FALSE(list.Rects()[i] != MGLImageRect(0, 0, 16, 8));
  }
  // The controller scale applies to every sprite.
  const float twice[2] = {2.0f, 3.0f};
  // Multiplies the depth scale of 10 separately per axis, giving 20 and 30.
  s.board->SetSpriteScale(twice);
  EXPECT_FLOAT_EQ(s.Draw().Params()[0].pAffine->a11, 20.0f);
  EXPECT_FLOAT_EQ(s.Draw().Params()[0].pAffine->a22, 30.0f);
}

TEST_F(CanvasBillboardTest, TheNearDistanceCullsAtEqualityAndIsHeldToItsRange) {
  struct Case {
    double nearDistance;
    float z;
    uint32_t draws;
  } cases[] = {{0.0625, 0.0625f, 0}, {0.0625, 0.0626f, 1}, {0.0625, -5.0f, 0},
               {5.0, 1.0f, 1},  // held to 0.1
               {0.0, 0.00005f, 0}, {0.0, 0.0002f, 1}};  // held to 0.0001
  for (const Case& k : cases) {
    Staged s(1000.0f, k.nearDistance);
    s.board->AddParticle(new Standard(At(0, 0, k.z), 0));
    EXPECT_EQ(s.Draw().GetCount(), k.draws) << k.nearDistance << " " << k.z;
  }
}

// A focal length of 0 means parallel projection. The scale stays 1, so the left edge is 100 + 3 -
// 16 / 2 = 95 whatever the depth.
TEST_F(CanvasBillboardTest, AParallelProjectionKeepsTheSizeAtEveryDepth) {
  for (float z : {1.0f, 50.0f, 4000.0f}) {
    Staged s(0.0f);
    s.board->AddParticle(new Standard(At(3, 4, z), 0));
    const MGLDrawImageParamList& list = s.Draw();
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_FLOAT_EQ(list.Params()[0].pAffine->a11, 1.0f) << z;
    EXPECT_FLOAT_EQ(list.Params()[0].pAffine->a13, 103.0f - 8.0f) << z;
  }
}

TEST_F(CanvasBillboardTest, IndicesPastTheEntriesOrWithoutImagesDrawNothing) {
  Staged s;
  s.board->AddImageEntry(nullptr, nullptr, nullptr);  // entry 1: no image
  // With two entries, 2 is the first index past the end and 1 is an entry with nothing to draw.
  // The particles stay in the controller; they are skipped when drawing.
  for (int32_t index : {2, -1, 1, INT32_MIN}) s.board->AddParticle(new Standard(At(0, 0, 10), index));
  EXPECT_EQ(s.Draw().GetCount(), 0u);
  // The particles with unusable indices do not stop the pass: one with a good index behind them is
  // still drawn.
  s.board->AddParticle(new Standard(At(0, 0, 10), 0));
  EXPECT_EQ(s.Draw().GetCount(), 1u);
  // Without a scene nothing is drawn.
  Billboard alone;
  alone.AddParticle(new Standard(At(0, 0, 10), 0));
  MGLDrawImageParamList list;
  alone.DrawContent(list);
  EXPECT_EQ(list.GetCount(), 0u);
  // The runtime class makes the object on the heap and the caller owns it. It is deleted through
  // its Controller base, and the block count checks that everything went.
  ZSLObject* made = Billboard::m_RuntimeClass.m_pfnCreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::u16string(static_cast<S3DSceneComposer::Controller*>(made)->GetKeyword()), u"canvas_billboard");
  delete static_cast<S3DSceneComposer::Controller*>(made);
}

}  // namespace

namespace s3d_canvas_billboard_test {

// Steps far past a life end it: the age does not wrap round to a young
// particle, however the milliseconds add up.
TEST_F(CanvasBillboardTest, HugeStepsEndAParticleInsteadOfMakingItYoungAgain) {
  // In 32 bits 999 + UINT32_MAX wraps to 998, which is below the life of 1000 and would look
  // alive; UINT32_MAX - 1 + 2 wraps to 0. The step of 0 in the last case must not end a particle
  // whose life is 1.
  struct Case {
    uint32_t life;
    std::vector<uint32_t> steps;  // the last one ends it
  } cases[] = {{1000, {999, UINT32_MAX}}, {1000, {UINT32_MAX}}, {UINT32_MAX, {UINT32_MAX - 1, 2}},
               {1, {0, 1}}};
  for (const Case& k : cases) {
    ParticleParameters p = At(0, 0, 0, k.life);
    Standard particle(p, 0);
    for (size_t i = 0; i + 1 < k.steps.size(); ++i) EXPECT_EQ(particle.Update(nullptr, k.steps[i]), 0) << k.life;
    EXPECT_EQ(particle.Update(nullptr, k.steps.back()), 1) << k.life;
    ParticleSpriteList out;
    // A particle that has ended gives no sprites, even when it is asked directly before being
    // removed.
    particle.GetSprites(nullptr, out);
    EXPECT_EQ(out.count, 0u) << k.life;
  }
}

// Damping outside 0 .. 1 is held to it: a particle never speeds up, and
// neither its speed nor its position stops being a number.
TEST_F(CanvasBillboardTest, DampingOutsideItsRangeNeverSpeedsUpNorPoisonsThePosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double damping, speedAfterOneSecond;
  } cases[] = {{1.5, 0.0}, {1.0, 0.0}, {-1.0, 10.0}, {-inf, 10.0}, {inf, 0.0}, {nan, 10.0}, {0.9, 1.0}};
  for (const Case& k : cases) {
    ParticleParameters p = At(0, 0, 0);
    p.vx = 10.0;
    p.damping = k.damping;
    Standard particle(p, 0);
    // Ten steps of 100 ms make the one second that the table speaks of.
    for (int i = 0; i < 10; ++i) particle.Update(nullptr, 100);
    const ParticleParameters* q = particle.GetParameters();
    EXPECT_NEAR(q->vx, k.speedAfterOneSecond, 1e-9) << k.damping;
    EXPECT_TRUE(std::isfinite(q->x)) << k.damping;
    // At an undamped speed of 10 one second covers 10 units, so a larger x means the particle sped
    // up.
    EXPECT_LE(q->x, 10.0) << k.damping;
  }
}

}  // namespace

namespace s3d_canvas_billboard_test {

// Particles added from other threads while the canvas steps and draws:
// each one is kept exactly once, none is stepped or drawn half-added, and
// those that end go (the particle lock serialises the array).
TEST_F(CanvasBillboardTest, ParticlesAddedFromOtherThreadsWhileSteppingAndDrawing) {
  Staged s;
  constexpr int kPerThread = 500;
  std::atomic<int> started{0};
  std::vector<std::thread> adders;
  for (int t = 0; t < 2; ++t) {
    adders.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < kPerThread; ++i) {
        // Odd threads add particles that end at their first step.
        ParticleParameters p = At(0, 0, 10, t == 1 ? 1 : 1000000);
        s.board->AddParticle(new Standard(p, 0));
      }
    });
  }
  while (started < 2) std::this_thread::yield();
  for (int round = 0; round < 50; ++round) {
    // One step of 1 ms is enough to end the particles whose life is 1.
    s.board->UpdateParticles(1);
    (void)s.Draw();
  }
  // Joined before the last step, so that short-lived particles added after the final round get the
  // step that removes them; otherwise the count would depend on timing.
  for (std::thread& t : adders) t.join();
  s.board->UpdateParticles(1);
  // What remains are the 500 long-lived ones from the first thread. They have aged 51 ms at most,
  // far from their fade, so the draw below shows each of them.
  EXPECT_EQ(s.board->GetParticleCount(), uint32_t(kPerThread));
  EXPECT_EQ(s.Draw().GetCount(), uint32_t(kPerThread));
}

}  // namespace
