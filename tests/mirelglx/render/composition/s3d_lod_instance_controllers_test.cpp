// The LOD model instance controller as an instancing item's multi-renderer:
// which instances the item still draws, which go to the LOD draw, the
// billboard dip, the turn alpha, the answer when all are far, its rows and
// no allocation on a steady frame; and its user-shader form: its rows,
// colours, builds and the far draw inside the shader's state.
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "instancing_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_lod_instance_controllers_test {

using instancing_test::At;
using instancing_test::InstancingItem;
using instancing_test::kIdentity;
using instancing_test::RecordingTarget;
using Member = S3DItemInstancingSerializer;

// Records the far draw instead of drawing a LOD model.
class RecordingLod : public S3DLODModelInstanceController {
 public:
  // Both arrays are copied, so a test can still read them once the call has returned. Each call
  // replaces what the last one left, while draws goes on counting until a test sets it back to 0.
  bool DrawLodInstances(S3DScene*, S3DRenderBufferInterface*, const Member::RenderBatch&, uint32_t count,
                        const S4DFloatMatrix* transforms, const S3DColor* records) override {
    ++draws;
    far.assign(transforms, transforms + count);
    farRecords.assign(records, records + count);
    return true;
  }
  int draws = 0;
  // Keeps the transforms of the latest far draw. A draw that sends nothing to the LOD leaves the
  // old entries here, so a test that draws repeatedly has to clear it before it checks for
  // emptiness.
  std::vector<S4DFloatMatrix> far;
  std::vector<S3DColor> farRecords;
};

class LodControllerTest : public HeapBalancedTest {
 protected:
  // The base set-up runs first and the base tear-down last, so the item and its controller are
  // created and deleted inside the span the base class watches.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    item = new InstancingItem;
    lod = new RecordingLod;
    item->AddController(lod);
  }
  void TearDown() override {
    // Only the item is deleted. The controller was handed to it with AddController, and the
    // fixture keeps lod as a plain pointer for access.
    delete item;
    HeapBalancedTest::TearDown();
  }
  // The item's draw of these instances (camera at the origin, no scene).
  bool Draw(const std::vector<S4DFloatMatrix>& m) {
    // One colour record per transform, since the draw takes both arrays with a single count. The
    // vector is a member, so a second draw of the same size reuses its storage.
    colors.assign(m.size(), kIdentity);
    // The result tells whether the item still has near instances to draw: true when at least one
    // stays, false when all have gone to the LOD.
    return item->member.DrawInstances(nullptr, nullptr, item, &target, 0, 0, 0, 0, -1, uint32_t(m.size()), m.data(),
                                      colors.data(), nullptr, 0);
  }
  // Sums the instances over the recorded draws, so the result does not depend on how many draws
  // the item uses for them.
  int NearDrawn() const {
    int n = 0;
    for (const auto& d : target.draws) n += d.n;
    return n;
  }
  InstancingItem* item = nullptr;
  RecordingLod* lod = nullptr;
  RecordingTarget target;
  std::vector<S3DColor> colors;
};

// The LOD starts strictly beyond the distance, and the band is the stretch behind it where both
// models draw. With distance 100 and band 20, z 100 is near only, 110 lies within 100 to 120 and
// gives both, and 130 is far only.
TEST_F(LodControllerTest, DistanceAndBandChooseTheDrawsOfEachInstance) {
  struct Case {
    double band, z;
    bool lod, near;
  } cases[] = {
      {0, 150, true, false}, {0, 50, false, true},    {20, 110, true, true},
      {20, 130, true, false}, {20, 100, false, true}, {0, 100.5, true, false},
  };
  for (const Case& c : cases) {
    lod->SetScalar(S3DLODModelInstanceController::propDistance, 100.0);
    lod->SetScalar(S3DLODModelInstanceController::propBand, c.band);
    // The controller and the target outlive each case, so what they recorded is dropped here;
    // otherwise an earlier far instance would be counted in a case that expects none.
    lod->draws = 0;
    lod->far.clear();
    target.draws.clear();
    const bool drawn = Draw({At(0, 0, float(c.z))});
    EXPECT_EQ(drawn, c.near) << c.band << " " << c.z;
    EXPECT_EQ(lod->far.size(), c.lod ? 1u : 0u) << c.band << " " << c.z;
    EXPECT_EQ(NearDrawn(), c.near ? 1 : 0) << c.band << " " << c.z;
    // All far: the item's own model draws nothing more.
    if (!c.near) {
      EXPECT_TRUE(target.draws.empty());
    }
  }
}

// With the default distance of 100, the instances at 10 and 20 stay and those at 500 and 300 go.
// The two near ones are not neighbours in the input, yet they reach the target as a single draw of
// two.
TEST_F(LodControllerTest, ARunOfMixedDistancesKeepsTheNearOnesInOrderForTheItem) {
  lod->SetVector(S3DLODModelInstanceController::propScale, S3DVector{2.0, 3.0, 4.0});
  EXPECT_TRUE(Draw({At(1, 0, 10), At(2, 0, 500), At(3, 0, 20), At(4, 0, 300)}));
  ASSERT_EQ(target.draws.size(), 1u);
  EXPECT_EQ(target.draws[0].n, 2);
  // The first near instance has x 1, which shows that taking out the far ones has not reordered
  // the rest.
  EXPECT_EQ(target.draws[0].firstX, 1.0f);
  ASSERT_EQ(lod->far.size(), 2u);
  // The far transforms carry the LOD scale on their columns.
  EXPECT_FLOAT_EQ(lod->far[0].m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(lod->far[0].m[1][1], 3.0f);
  EXPECT_FLOAT_EQ(lod->far[0].m[2][2], 4.0f);
  // The translation is not scaled: the last instance keeps x 4, where a scale of 2 applied to the
  // whole row would have given 8. This also shows that the far ones keep their input order.
  EXPECT_FLOAT_EQ(lod->far[1].m[0][3], 4.0f);
}

TEST_F(LodControllerTest, ABillboardSeenAlongItsTopAxisStaysNear) {
  lod->SetBoolean(S3DLODModelInstanceController::propBillboard, true);
  // Straight above (the top axis is -y): no LOD.
  EXPECT_TRUE(Draw({At(0, -150, 0)}));
  // At 150 the instance is beyond the default distance of 100, so it is the view along the top
  // axis alone that keeps it near.
  EXPECT_TRUE(lod->far.empty());
  EXPECT_EQ(NearDrawn(), 1);
  // Level with the camera: LOD, turned to face it, no turn gives alpha 128.
  lod->SetBoolean(S3DLODModelInstanceController::propRotationToAlpha, true);
  target.draws.clear();
  EXPECT_FALSE(Draw({At(0, 0, 150)}));
  ASSERT_EQ(lod->farRecords.size(), 1u);
  // The turn is written to the top byte of the additive colour, hence the shift by 24.
  EXPECT_EQ(lod->farRecords[0].rgbAdd >> 24, 128u);
}

TEST_F(LodControllerTest, RowsDefaultsAndTheFactory) {
  // The position in this table is the row number, and the tests address rows by bare number: 2 is
  // the distance, 6 and 7 the two billboard axes, 8 the dip. A new row put in between would shift
  // them.
  struct Row {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
  } rows[] = {{u"lod_model", 10, 0x5},         {u"lod_scale", 3, 0x1},          {u"lod_distance", 6, 0x1},
              {u"lod_both_band", 6, 0x1},      {u"lod_billboard", 8, 0x1},      {u"billboard_rot_alpha", 8, 0x1},
              {u"billboard_top", 2, 0x1},      {u"billboard_front", 2, 0x201},  {u"billboard_dip", 6, 0x41}};
  ASSERT_EQ(lod->GetPropertyCount(), 9u);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(std::u16string(lod->GetPropertyKey(i)), rows[i].key);
    EXPECT_EQ(lod->GetPropertyType(i), rows[i].type) << i;
    EXPECT_EQ(lod->GetPropertyFlags(i), rows[i].flags) << i;
  }
  S3DVector v;
  EXPECT_EQ(lod->GetVector(v, 6).y, -1.0);
  EXPECT_EQ(lod->GetVector(v, 7).z, -1.0);
  EXPECT_EQ(lod->GetScalar(2), 100.0);
  EXPECT_EQ(lod->GetScalar(8), 45.0);
  lod->SetScalar(8, 400.0);  // kept unclamped
  EXPECT_EQ(lod->GetScalar(8), 400.0);
  EXPECT_EQ(std::u16string(lod->GetString(0)), u"");
  lod->SetString(0, u"far_model");  // nothing of that name without a composer
  EXPECT_EQ(std::u16string(lod->GetString(0)), u"far_model");
  // The name and the model found for it are separate state: the row goes on answering the name it
  // was given while the lookup yields null.
  EXPECT_EQ(lod->GetLodModel(), nullptr);
  MSystem::SObjectArray<MSystem::SString> list;
  EXPECT_TRUE(lod->GetChoiceList(0, list));
  EXPECT_FALSE(lod->GetChoiceList(1, list));

  // Creation goes by the class name as text, so renaming the class or its namespace breaks this
  // lookup even though the code still compiles. The object belongs to the caller, which deletes it
  // below.
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DLODModelInstanceController");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(S3DInstancingInterfaceOf<Member::MultiRenderer>(made), nullptr);
  delete made;
}

TEST_F(LodControllerTest, ASteadyFrameAllocatesNothing) {
  std::vector<S4DFloatMatrix> m;
  // The depths run from 0 to 315 in steps of 5: 21 instances lie within the default distance of
  // 100 and 43 beyond it, so both lists are in use.
  for (int i = 0; i < 64; ++i) m.push_back(At(0, 0, float(i * 5)));
  Draw(m);
  // The count is taken after a first draw, which may still allocate its lists. The second draw of
  // the same 64 instances has to manage with those.
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  Draw(m);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_lod_instance_controllers_test {

using LodShader = S3DLODModelShaderController;

// A user shader from its "uniforms" XML.
S3DSceneComposer::UserShader* MakeShader(const char16_t* name, const std::u16string& uniforms) {
  // Wraps the uniforms in a shader element, parses it and lets a new shader read the description.
  // The caller takes over the returned pointer; AddShader passes it on to the composer.
  MSystem::SXMLDocument doc;
  const std::u16string text = u"<shader><uniforms>" + uniforms + u"</uniforms></shader>";
  EXPECT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  auto* shader = new S3DSceneComposer::UserShader(name);
  // A document may have children that are not elements, such as a comment or a declaration, and
  // only elements are given to the shader to read.
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == MSystem::SXMLDocument::tagElement) shader->ReadDescription(doc.GetChildAt(i));
  return shader;
}

// Counts the state pushes and pops and the uniforms sent.
class CountingContext : public S3DRenderContext {
 public:
  // The mark is logged before the base call, so anything the base logs in turn comes after its
  // bracket.
  int32_t PushTransformation() override {
    log += '(';
    return S3DRenderContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    log += ')';
    return S3DRenderContext::PopTransformation();
  }
  void SetCustomShaderUniform(const char16_t* id, int32_t type, const void* data, uint32_t count) override {
    log += 'u';
    S3DRenderContext::SetCustomShaderUniform(id, type, data, count);
  }
  // One character per call, in call order: an opening bracket for a push, a closing one for a pop,
  // u for a uniform.
  std::string log;
};

// A composition with one item carrying the controller; shaders are
// resources of its composer.
class LodShaderTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composer = new composer_test::TestComposer;
    composer->SetCompositionManager(&manager);
    composition = new S3DSceneComposer::Composition(composer, &info, nullptr, 0);
    item = new composer_test::TestItem;
    // The item joins the composition before it gets the controller, so the controller is attached
    // to an item that already has a way to the composer's resources.
    composition->AddItemChildOf(composition, item, u"owner");
    shader = new LodShader;
    item->AddController(shader);
  }
  void TearDown() override {
    // Reverse order of creation: the composition was built on the composer and goes first, and the
    // manager the composer was given is closed after both.
    delete composition;
    delete composer;
    manager.Close();
    HeapBalancedTest::TearDown();
  }
  void AddShader(const char16_t* name, const std::u16string& uniforms) {
    composer->AddNamedResource(name, MakeShader(name, uniforms), u"shader_def", u"s.xml", u"", nullptr);
  }
  S3DCompositionManager manager;
  composer_test::TestComposer* composer = nullptr;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  composer_test::TestItem* item = nullptr;
  LodShader* shader = nullptr;
};

// Rows 0 to 8 are the LOD rows, 9 names the shader and the uniforms follow from 10, so two
// uniforms make 12 rows.
TEST_F(LodShaderTest, RowsAfterTheLodRowsAndColoursStoredAsFractions) {
  AddShader(u"s", u"<uniform type=\"vec3\" name=\"u_tint\" sub_type=\"color\"/>"
                  u"<uniform type=\"float\" name=\"u_speed\"/>");
  EXPECT_EQ(std::u16string(shader->GetPropertyKey(9)), u"shader_id");
  EXPECT_EQ(shader->GetPropertyFlags(9), 0x1du);
  // The dash is the character U+2015, not the long vowel mark used inside the same word, and the
  // comparison is exact.
  EXPECT_EQ(std::u16string(shader->GetPropertyLabel(9)), u"シェーダ\u2015");
  EXPECT_EQ(std::u16string(shader->GetGroupCaption(1)), u"シェーダ\u2015設定");
  shader->SetString(9, u"s");
  ASSERT_EQ(shader->GetPropertyCount(), 12u);
  // Colour rows speak 0 to 255 outside and are stored as fractions: 127.5 / 255 gives 0.5, and
  // reading the row multiplies back to 127.5.
  shader->SetVector(10, S3DVector{255.0, 127.5, 0.0});
  const S3DUserShaderUniforms::UniformEntry* tint = shader->GetUniforms().EntryOf(10);
  ASSERT_NE(tint, nullptr);
  EXPECT_DOUBLE_EQ(tint->value[0], 1.0);
  EXPECT_DOUBLE_EQ(tint->value[1], 0.5);
  EXPECT_DOUBLE_EQ(tint->value[2], 0.0);
  S3DVector v;
  shader->GetVector(v, 10);
  EXPECT_DOUBLE_EQ(v.x, 255.0);
  EXPECT_DOUBLE_EQ(v.y, 127.5);
  // The LOD rows still answer as their own.
  shader->SetScalar(2, 40.0);
  EXPECT_EQ(shader->GetScalar(2), 40.0);
  MSystem::SObjectArray<MSystem::SString> list;
  EXPECT_TRUE(shader->GetChoiceList(9, list));
  ASSERT_EQ(list.GetLength(), 1u);
  EXPECT_EQ(std::u16string(list[0]->GetString()), u"s");
}

TEST_F(LodShaderTest, TheSameIdBuildsOnceAndAReloadKeepsSurvivingValues) {
  AddShader(u"s", u"<uniform type=\"float\" name=\"u_speed\"/><uniform type=\"float\" name=\"u_gone\"/>");
  shader->SetString(9, u"s");
  EXPECT_EQ(shader->GetBuildCount(), 1u);
  shader->SetScalar(10, 0.75);
  shader->SetScalar(11, 2.0);
  // Naming the shader already bound builds nothing, so the values set above stay as they are.
  shader->SetString(9, u"s");
  EXPECT_EQ(shader->GetBuildCount(), 1u);
  EXPECT_EQ(shader->GetScalar(10), 0.75);
  // The resource is replaced by one that keeps u_speed only.
  composer->GetAssets().RemoveResource(u"s");
  AddShader(u"s", u"<uniform type=\"float\" name=\"u_new\"/><uniform type=\"float\" name=\"u_speed\"/>");
  // Replacing the resource leaves the binding alone until this notification, which makes the
  // controller build again under the same id.
  shader->Notify(composition, item, 0x1);
  EXPECT_EQ(shader->GetBuildCount(), 2u);
  ASSERT_EQ(shader->GetPropertyCount(), 12u);
  // The row is looked up by key because its place may change: u_speed was the first uniform and is
  // now declared second. Its value follows the name, not the row number.
  const int32_t speed = shader->FindProperty(u"ufid_u_speed");
  ASSERT_GE(speed, 10);
  EXPECT_NEAR(shader->GetScalar(uint32_t(speed)), 0.75, 1e-15);
  EXPECT_LT(shader->FindProperty(u"ufid_u_gone"), 0);
}

// A script thread names one shader and another in turn (every uniform row
// rebuilt) while another thread reads the rows: each read answers a row of
// the binding that is there, never one being freed. Both threads run a
// fixed number of rounds.
TEST_F(LodShaderTest, RowsReadOnOneThreadWhileAnotherNamesTheShaderAnew) {
  // The count is even, so the last round, 9999, is odd and names "b". The row count checked at the
  // end relies on that.
  constexpr int kRounds = 10000;
  AddShader(u"a", u"<uniform type=\"float\" name=\"u_x\"><default>0.5</default></uniform>");
  std::u16string many;
  for (int k = 0; k < 12; ++k)
    many += u"<uniform type=\"vec3\" name=\"u_v" + std::u16string(1, char16_t(u'a' + k)) + u"\"><default>2 2 2</default></uniform>";
  AddShader(u"b", many);
  shader->SetString(9, u"a");
  // Holds the script thread back until the reader is about to start, so that the two loops
  // overlap.
  std::atomic<bool> go{false};
  std::thread script([&] {
    while (!go.load()) std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r) shader->SetString(9, r & 1 ? u"b" : u"a");
  });
  go = true;
  int odd = 0;
  for (int r = 0; r < kRounds; ++r) {
    const double x = shader->GetScalar(10);
    S3DVector v;
    // Walks rows 10 to 21, the full range of "b". While "a" is bound only row 10 exists, so the
    // others may be asked for when they are not there.
    shader->GetVector(v, 10 + uint32_t(r % 12));
    double raw[3] = {};
    shader->GetVectorX(raw, sizeof raw, 10);
    // The values allowed are 0 for a row with no answer, 0.5 from "a" and 2 from "b". Anything
    // else counts as odd, up to twice a round.
    odd += !(x == 0.0 || x == 0.5 || x == 2.0) + !(v.x == 0.0 || v.x == 2.0 || v.x == 0.5);
  }
  // The join comes before the row count is read, so the last naming is complete: 10 fixed rows and
  // 12 uniforms make 22.
  script.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(shader->GetPropertyCount(), 22u);  // the last round's: "b"
}

TEST_F(LodShaderTest, TheFarDrawPushesAppliesAndPops) {
  AddShader(u"s", u"<uniform type=\"float\" name=\"u_speed\"/>");
  shader->SetString(9, u"s");
  CountingContext context;
  S3DItemInstancingSerializer::RenderBatch record{};
  const S4DFloatMatrix far = At(0, 0, 500);
  // No LOD model has been named here, and the call still answers true and keeps its push and pop
  // paired.
  EXPECT_TRUE(shader->DrawLodInstances(nullptr, &context, record, 1, &far, &kIdentity));
  ASSERT_GE(context.log.size(), 2u);
  // Only the ends of the log are pinned: the push comes before anything else and the pop after it,
  // whatever is sent in between.
  EXPECT_EQ(context.log.front(), '(');
  EXPECT_EQ(context.log.back(), ')');
  ZSLObject* made = MGLObject::CreateObjectByName(u"MirelGL::S3DLODModelShaderController");
  ASSERT_NE(made, nullptr);
  // The shader form has to remain a kind of the plain LOD controller and still offer the
  // multi-renderer interface.
  EXPECT_TRUE(made->IsKindOf(&S3DLODModelInstanceController::m_RuntimeClass));
  EXPECT_NE(S3DInstancingInterfaceOf<Member::MultiRenderer>(made), nullptr);
  delete made;
}

}  // namespace
}  // namespace MirelGL
