// The beam render controller into a mesh buffer item: the thickness and
// opacity profile, the length cap, bands and tubes written only in the
// dynamic mode, lightning lines shared by two controllers, colour level
// rows, and bullets without a free slot.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_render_controller.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_bullet_render_controller_test {

using composer_test::HeapBlocks;
using Store = S3DBulletItemInterface;
using Bullet = Store::BulletRecord;
using Beam = S3DBulletRenderController;

// An attachment that is no ThunderInstance, so a lookup by that class passes it over. The bullet
// it is attached to owns it and deletes it.
class Filler : public ZSLObject {
 public:
  static inline ZSLRuntimeClass m_RuntimeClass = {"BeamTestFiller", &ZSLObject::m_RuntimeClass, nullptr};
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
};

// Wires one bullet item, one controller and one mesh buffer item together. A test fires bullets or
// fills a track by hand, calls Render, then reads what the controller says it drew.
class BeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the first allocation, so that TearDown can demand the same number of blocks
    // after everything is deleted.
    m_before = HeapBlocks();
    item = new S3DBulletItemSerializer;
    item->SetInteger(30, 40);  // tracks of 40
    mesh = new S3DMeshBufferItemSerializer;
    beam = new Beam;
    ASSERT_GE(item->AddController(beam), 0);
    beam->SetRenderTarget(mesh, u"mesh");
  }
  void TearDown() override {
    // The item owns the controllers added to it, so this also deletes beam and any second
    // controller. The mesh item is a mere render target with its own delete, and goes last because
    // the controllers point at it.
    delete item;
    delete mesh;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // A bullet whose track runs back along -x, one unit a step.
  Bullet* Track(int32_t count, float thickness = 2.0f) {
    // The velocity gives a direction, but the track is written by hand below, so no timer step is
    // needed before drawing.
    Bullet* b = item->FireBullet(S3DVector{}, S3DVector{1, 0, 0}, thickness, nullptr, nullptr);
    b->nTrackCount = count;
    // A track count of n means n + 1 points, hence the <=. A count of 2 fills x = 0, -1 and -2.
    // The count must stay within the 40 set in SetUp.
    for (int32_t i = 0; i <= count; ++i) b->Track()[i] = S3DVector{-double(i), 0, 0};
    return b;
  }
  void Render() { item->OnItemRenderEvent(nullptr, 2); }
  // Reads as 0 when the mesh item has no dynamic buffer, so a test can ask without checking for
  // null first.
  uint32_t Meshes() { return mesh->GetDynamicVertexBuffer() ? mesh->GetDynamicVertexBuffer()->GetMeshCount() : 0u; }

  S3DBulletItemSerializer* item = nullptr;
  S3DMeshBufferItemSerializer* mesh = nullptr;
  Beam* beam = nullptr;
  uint32_t m_before = 0;
};

TEST_F(BeamTest, TheDefaultProfileAlongAShortTrack) {
  ASSERT_NE(mesh->GetDynamicVertexBuffer(), nullptr);
  Track(2);
  Render();
  ASSERT_EQ(beam->GetDrawnBeamCount(), 1u);
  ASSERT_EQ(beam->GetDrawnBeam(0).count, 3u);
  const float* t = beam->GetDrawnThicknesses();
  EXPECT_FLOAT_EQ(t[0], 0.0f);
  EXPECT_FLOAT_EQ(t[1], 2.0f);
  // The factor is 0 at index 0, peaks at 1 at index 1 and falls in a straight line to 0.8 at index
  // 4. Index 2 is a third of the way down that slope: 0.8 + 0.2 * 2/3, about 0.867, times the
  // bullet's thickness of 2.
  EXPECT_FLOAT_EQ(t[2], static_cast<float>((0.8 + 0.2 * 2.0 / 3.0) * 2.0));
  EXPECT_EQ(beam->GetDrawnAlphas()[0], 256);  // full opacity at the head
  EXPECT_EQ(beam->GetDrawnPoints()[2].x, -2.0f);
  EXPECT_EQ(Meshes(), 1u);  // the band went into the mesh buffer
  // The profile's tail fades toward tail_alpha, and beyond end_index the
  // thickness is 0.
  float th = 0.0f;
  int32_t alpha = 0;
  // Asked directly, the profile gives a bare factor, not multiplied by any bullet's thickness.
  // Index 7 lies midway between 4 and the end at 10, so 0.8 becomes 0.4 and an opacity of 200
  // becomes 100.
  beam->Profile(7.0, 200, th, alpha);
  EXPECT_FLOAT_EQ(th, 0.4f);  // half way from 0.8 to 0
  EXPECT_EQ(alpha, 100);
  beam->Profile(11.0, 200, th, alpha);
  EXPECT_EQ(th, 0.0f);
}

TEST_F(BeamTest, EndIndexCapsThePoints) {
  struct Case {
    int32_t track;
    int32_t endIndex;
    uint32_t points;
  };
  // A track of 39 has 40 points and is cut to 10; a track of 3 has just 4 and keeps them; an end
  // index of 0 leaves nothing to draw, so no beam is counted.
  for (const Case& c : {Case{39, 10, 10}, Case{3, 10, 4}, Case{39, 0, 0}}) {
    // Leaves one bullet per case, so beam 0 is the one under test.
    item->ClearBullets();
    beam->SetInteger(18, c.endIndex);
    Track(c.track);
    Render();
    EXPECT_EQ(beam->GetDrawnBeamCount(), c.points ? 1u : 0u) << c.track << " " << c.endIndex;
    if (c.points) {
      EXPECT_EQ(beam->GetDrawnBeam(0).count, c.points);
    }
  }
}

TEST_F(BeamTest, OnlyADynamicMeshBufferIsWritten) {
  Track(4);
  mesh->SetString(S3DMeshBufferItemSerializer::propDynamicMesh, u"updatable");
  Render();
  EXPECT_EQ(beam->GetDrawnBeamCount(), 0u);
  beam->SetRenderTarget(nullptr, u"");
  Render();
  EXPECT_EQ(beam->GetDrawnBeamCount(), 0u);
}

TEST_F(BeamTest, TubesNeedTwoDivisionsAround) {
  beam->SetString(1, u"tube");
  beam->SetString(1, u"cone");  // unknown: ignored
  EXPECT_EQ(std::u16string(beam->GetString(1)), u"tube");
  EXPECT_FALSE(beam->IsPropertyEnabled(27));
  EXPECT_TRUE(beam->IsPropertyEnabled(8));
  Track(4);
  // One division is stored as given, but no mesh comes of it; the same bullet is drawn once the
  // value is 16.
  beam->SetInteger(8, 1);
  Render();
  EXPECT_EQ(Meshes(), 0u);
  beam->SetInteger(8, 16);
  Render();
  EXPECT_EQ(Meshes(), 1u);
}

// Divisions are held to their caps when set, and one pass writes no more
// vertices than the budget: beams past it are skipped and counted.
TEST_F(BeamTest, TubeDivisionsAreCappedAndAPassStaysWithinTheVertexBudget) {
  struct Row {
    uint32_t index;
    int32_t set;
    int32_t stored;
  };
  for (const Row& r : {Row{8, 65536, SceneLimits::kMaxTubeDivisions}, Row{8, INT32_MAX, SceneLimits::kMaxTubeDivisions},
                       Row{8, SceneLimits::kMaxTubeDivisions, SceneLimits::kMaxTubeDivisions}, Row{8, 16, 16},
                       Row{9, 100000, SceneLimits::kMaxTubeCapDivisions}, Row{9, 4, 4}}) {
    beam->SetInteger(r.index, r.set);
    // A row past its cap would make the passes below take gigabytes.
    ASSERT_EQ(beam->GetInteger(r.index), r.stored) << r.index << " set to " << r.set;
  }
  beam->SetString(1, u"tube");
  // The rows above left this property at 16. Setting it past the cap again gives the largest tube,
  // matching kMaxTubeDivisions in the parameters below; the 4 there is what the last row left in
  // property 9.
  beam->SetInteger(8, 65536);
  S3DMeshShaper::TubeParameter param{S3DMeshShaper::tubeStartCap | S3DMeshShaper::tubeEndCap,
                                     1.0f,
                                     static_cast<uint32_t>(SceneLimits::kMaxTubeDivisions),
                                     4,
                                     1.0f,
                                     1.0f,
                                     0.0f,
                                     0.0f,
                                     0.0f,
                                     0xFFFFFFFFu,
                                     0};
  S3DMeshShaper::GridLayout layout;
  S3DMeshShaper::GridShape shape;
  // The 10 is the number of points each 40-point track keeps under the default end index. If it
  // differed from what the controller draws, the expected vertex totals would be wrong.
  ASSERT_NE(S3DMeshShaper::CalcTubeLayout(layout, shape, param, 10, false), 0u);
  // Rounded down, since a beam is drawn whole or skipped. With fit + 20 bullets, fit are drawn and
  // 20 are counted as skipped.
  const uint64_t fit = SceneLimits::kBeamVertexBudget / layout.countVertex;
  struct Case {
    uint64_t bullets;
    uint64_t drawn;
  };
  for (const Case& c : {Case{1, 1}, Case{fit, fit}, Case{fit + 20, fit}}) {
    SCOPED_TRACE(testing::Message() << c.bullets << " bullets");
    item->ClearBullets();
    for (uint64_t i = 0; i < c.bullets; ++i) Track(39);
    Render();
    // The total belongs to one pass: the second case expects fit beams, not fit plus the one drawn
    // before.
    EXPECT_EQ(beam->GetPassVertexCount(), c.drawn * layout.countVertex);
    EXPECT_LE(beam->GetPassVertexCount(), SceneLimits::kBeamVertexBudget);
    EXPECT_EQ(beam->GetSkippedBeamCount(), c.bullets - c.drawn);
  }
}

TEST_F(BeamTest, TwoControllersShareOneHolderOfLines) {
  auto* second = new Beam;
  ASSERT_GE(item->AddController(second), 0);
  second->SetRenderTarget(mesh, u"mesh");
  beam->SetInteger(19, 2);
  second->SetInteger(19, 2);
  Bullet* b = item->FireBullet(S3DVector{}, S3DVector{0, 0, 60}, 1.0f, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) item->OnTimer(static_cast<void*>(nullptr), 16);
  ASSERT_EQ(b->nAttachments, 1);
  auto* holder = static_cast<Beam::ThunderInstance*>(item->FindBulletInstance(b, &Beam::ThunderInstance::m_RuntimeClass));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetLineCount(), 4u);
  EXPECT_EQ(beam->GetThunderOffset(), 0);
  EXPECT_EQ(second->GetThunderOffset(), 2);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_GE(holder->GetLine(i)->points.GetLength(), 2u) << i;
  Render();
  EXPECT_EQ(beam->GetDrawnBeamCount(), 2u);
  EXPECT_EQ(second->GetDrawnBeamCount(), 2u);
  // The head end of a line is the head of the profile.
  EXPECT_EQ(second->GetDrawnAlphas()[second->GetDrawnBeam(0).count - 1], 256);
}

TEST_F(BeamTest, HugeLineCountsStayWithinTheHolderAndQuick) {
  // Two controllers asking for every line there is: the offsets add up
  // without overflow, a bullet holds at most 1,024 lines, and neither the
  // step nor the drawing walks the lines that were never made.
  auto* second = new Beam;
  ASSERT_GE(item->AddController(second), 0);
  second->SetRenderTarget(mesh, u"mesh");
  beam->SetInteger(19, INT32_MAX);
  second->SetInteger(19, INT32_MAX);
  Bullet* b = item->FireBullet(S3DVector{}, S3DVector{0, 0, 60}, 1.0f, nullptr, nullptr);
  // CPU time of this thread, so other load on the machine does not count against the limit.
  const double from = test_support::ThreadCpuSeconds();
  for (int i = 0; i < 2; ++i) item->OnTimer(static_cast<void*>(nullptr), 16);
  Render();
  const double seconds = test_support::ThreadCpuSeconds() - from;
  EXPECT_LT(seconds, 1.0);
  auto* holder = static_cast<Beam::ThunderInstance*>(item->FindBulletInstance(b, &Beam::ThunderInstance::m_RuntimeClass));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetLineCount(), 1024u);
  EXPECT_EQ(beam->GetThunderOffset(), 0);
  // The offset is held to the 1,024 lines that exist rather than to the INT32_MAX asked for. The
  // first controller has taken them all, which leaves the second none to draw.
  EXPECT_EQ(second->GetThunderOffset(), 1024);
  EXPECT_EQ(beam->GetDrawnBeamCount(), 1024u);
  EXPECT_EQ(second->GetDrawnBeamCount(), 0u);
}

TEST_F(BeamTest, ABulletWithoutAFreeSlotGetsNoLines) {
  beam->SetInteger(19, 2);
  Bullet* b = item->FireBullet(S3DVector{}, S3DVector{0, 0, 60}, 1.0f, nullptr, nullptr);
  // Takes all the slots before the first step, which is when the line holder would be attached.
  for (int i = 0; i < Store::kMaxAttachments; ++i) ASSERT_TRUE(item->AttachBulletInstance(b, new Filler));
  for (int i = 0; i < 3; ++i) item->OnTimer(static_cast<void*>(nullptr), 16);
  EXPECT_EQ(b->nAttachments, Store::kMaxAttachments);
  EXPECT_EQ(item->FindBulletInstance(b, &Beam::ThunderInstance::m_RuntimeClass), nullptr);
  Render();
  // With no holder there is nothing to draw; the controller does not fall back to a beam along the
  // bullet's track.
  EXPECT_EQ(beam->GetDrawnBeamCount(), 0u);
}

TEST_F(BeamTest, ColourLevelRowsFollowTheDivision) {
  // There are 28 fixed properties, then four rows per level, with four levels by default. Row 28 +
  // 4 * level + k is row k of that level, so 42 is the third row of level 3.
  EXPECT_EQ(beam->GetPropertyCount(), 28u + 16u);
  EXPECT_DOUBLE_EQ(beam->GetScalar(28 + 4), 0.25);
  EXPECT_EQ(std::u16string(beam->GetPropertyKey(28 + 4 * 3 + 2)), u"color_mul3");
  beam->SetInteger(27, 0);
  EXPECT_EQ(beam->GetPropertyCount(), 28u);
  EXPECT_EQ(beam->GetInteger(27), 0);
  // Levels dropped by the 0 above come back zeroed, not with their defaults: the first row of
  // level 1 was 0.25 and now reads 0.
  beam->SetInteger(27, 4);
  EXPECT_EQ(beam->GetPropertyCount(), 28u + 16u);
  for (uint32_t level = 0; level < 4; ++level) {
    EXPECT_EQ(beam->GetScalar(28 + 4 * level), 0.0) << level;
    EXPECT_EQ(beam->GetScalar(29 + 4 * level), 0.0);
    S3DVector c;
    beam->GetVector(c, 31 + 4 * level);
    EXPECT_EQ(c.x + c.y + c.z, 0.0);
  }
  EXPECT_EQ(std::u16string(beam->GetPropertyLabel(29)), u"不透明度[0]");
  // Rows past the levels are none of the controller's.
  beam->SetScalar(28 + 4 * 4, 0.5);
  EXPECT_EQ(beam->GetScalar(28 + 4 * 4), 0.0);
  beam->SetInteger(27, 1 << 30);  // bounded
  EXPECT_EQ(beam->GetInteger(27), SceneLimits::kMaxColorLevels);
}

TEST(BeamRenderController, ManagersCreateItByKeyword) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer::Controller* made = manager.CreateController(u"beam_renderer");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DBulletRenderController");
    EXPECT_EQ(std::u16string(made->GetString(1)), u"band");
    // The manager hands over ownership, so the caller must delete the controller for the heap
    // count to balance.
    delete made;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
