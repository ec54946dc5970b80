// The composition baker: the flag word, the transform, the attempts, and
// what is left after bakes that are not ready. The bake itself belongs to
// the mesh modifiers; a recording stand-in takes its place here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/procedures/s3d_composition_baker_proc.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_composition_baker_proc_test {

using namespace procedure_test;
using Baker = S3DResourceCompositionBakerProc;

// What the stand-in saw of each bake, and how it answers: not ready for
// the first notReady calls, then done.
struct Recorder {
  // One copied record per call. The name is kept as text of its own and the pointers are reduced
  // to answers, because the model and the instance of a run can be gone before a test looks at the
  // record.
  struct Call {
    uint32_t flags;
    std::u16string name;
    S3DMatrix matrix;
    S3DVector translation;
    bool sameComposition;
    bool hadModel;
  };
  std::vector<Call> calls;
  // Read in two ways: RecordingBake counts it down, while FillingBake returns it unchanged as its
  // answer.
  int notReady = 0;
};
Recorder* g_recorder = nullptr;

int32_t RecordingBake(S3DModelBuffer* model, S3DSceneComposer::Composition* root,
                      S3DSceneComposer::Composition* composition, const S3DCompositionBakeParam& param) {
  Recorder& r = *g_recorder;
  // The trailing "&& root" keeps two null pointers from counting as the same composition.
  r.calls.push_back({param.flags, Text(param.name), param.matrix, param.translation, root == composition && root,
                     model != nullptr});
  // The comparison uses the value before the decrement. With notReady = 1 the first call sees 1
  // and answers 1, the second sees 0 and answers 0, and later calls see negative values and go on
  // answering 0.
  return r.notReady-- > 0 ? 1 : 0;
}

// The stand-in for the scope of a test; the hook is process-wide.
class BakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = HeapBlocks();
    g_recorder = &m_recorder;
    S3DSetCompositionBakeHook(&RecordingBake);
    m_composer = m_manager.CreateComposer();
    m_composer->AddComposition(u"car", new S3DSceneComposer::CompositionInfo);
  }
  void TearDown() override {
    // The manager is a member of the fixture and is destroyed after TearDown, so the composer it
    // made goes first.
    delete m_composer;
    // The hook would outlive the fixture. Left in place, a bake started by a later test would
    // enter RecordingBake with a null recorder.
    S3DSetCompositionBakeHook(nullptr);
    g_recorder = nullptr;
  }
  // The answer of a run; a made object is deleted.
  ZSLResult RunOnce(Baker& baker) {
    // A non-null marker that is not an object: Run has to overwrite it even when it makes nothing.
    // If a failing run left it alone, the check that a non-null object goes with the answer 0
    // would report it.
    ZSLObject* object = reinterpret_cast<ZSLObject*>(1);
    const ZSLResult r = baker.Run(object, nullptr);
    EXPECT_EQ(object != nullptr, r == 0);
    if (object) {
      EXPECT_TRUE(object->IsKindOf(&S3DModelBuffer::m_RuntimeClass));
      delete object;
    }
    return r;
  }
  Recorder m_recorder;
  S3DCompositionManager m_manager;
  S3DSceneComposer* m_composer = nullptr;
  uint32_t m_before = 0;
};

TEST_F(BakerTest, FlagWordsOfTheSwitchesAndOfTheAttempt) {
  Baker baker;
  // 0x12D4 is 0x1000 | 0x200 | 0x80 | 0x40 | 0x10 | 0x4. The table below moves the lower five one
  // at a time; 0x1000 follows the attempt and has no switch here.
  EXPECT_EQ(baker.MakeBakeParam().flags, 0x12D4u) << "defaults, first attempt";
  struct Case {
    uint32_t property;
    bool value;
    // Rows with "& ~" clear a bit the defaults have, rows with "|" add one they lack.
    // propAnimationTrack works the other way round from its neighbours: setting it to true clears
    // 0x200.
    uint32_t flags;  // first attempt
  } const cases[] = {
      {Baker::propAllItems, true, 0x12D4u | 0x10000u},    {Baker::propAllSpaces, true, 0x12D4u | 0x20000u},
      {Baker::propOptimizeBone, false, 0x12D4u & ~0x4u}, {Baker::propWithoutBone, true, 0x12D4u | 0x400u},
      {Baker::propAnimationTrack, true, 0x12D4u & ~0x200u}, {Baker::propMergeByMaterialId, false, 0x12D4u & ~0x80u},
      {Baker::propMergeMesh, false, 0x12D4u & ~0x10u},   {Baker::propMergeByMeshId, false, 0x12D4u & ~0x40u},
      {Baker::propMergeMaterial, true, 0x12D4u | 0x20u},
  };
  for (const Case& c : cases) {
    // A fresh baker for each row, so that the expected word differs from the defaults by a single
    // switch.
    Baker b;
    b.SetBoolean(c.property, c.value);
    EXPECT_EQ(b.GetBoolean(c.property), c.value);
    EXPECT_EQ(b.MakeBakeParam().flags, c.flags) << c.property;
  }

  baker.SetComposer(m_composer);
  baker.SetString(Baker::propComposition, u"car");
  m_recorder.notReady = 1;
  EXPECT_EQ(RunOnce(baker), Baker::kResultPending);
  EXPECT_EQ(baker.GetAttemptCount(), 1);
  EXPECT_EQ(RunOnce(baker), 0);
  EXPECT_EQ(baker.GetAttemptCount(), 0) << "reset by the success";
  // The run after the success shows that the counter reset also brings 0x1000 back into the flags.
  EXPECT_EQ(RunOnce(baker), 0);
  ASSERT_EQ(m_recorder.calls.size(), 3u);
  EXPECT_EQ(m_recorder.calls[0].flags, 0x12D4u);
  EXPECT_EQ(m_recorder.calls[1].flags, 0x2D4u) << "the second attempt is lenient";
  EXPECT_EQ(m_recorder.calls[2].flags, 0x12D4u) << "strict again after a success";
  for (const Recorder::Call& call : m_recorder.calls) {
    EXPECT_EQ(call.name, u"car");
    EXPECT_TRUE(call.sameComposition) << "the instance is the root and the object";
    EXPECT_TRUE(call.hadModel);
  }
}

// The translation is added after the matrix, so it has to carry the centre already transformed:
// minus matrix times centre. For a zoom of 2 about (1, 0, 0) that is (-2, 0, 0), and the point (2,
// 0, 0) goes to 4 - 2 = 2 on x.
S3DVector Apply(const S3DCompositionBakeParam& p, const S3DVector& v) {
  const S3DVector m = p.matrix * v;
  return {m.x + p.translation.x, m.y + p.translation.y, m.z + p.translation.z};
}

TEST_F(BakerTest, PointsLandAtTheMatrixTimesTheirOffsetFromTheCentre) {
  Baker baker;
  baker.SetVector(Baker::propZoom, S3DVector{2.0, 2.0, 2.0});
  baker.SetVector(Baker::propCenter, S3DVector{1.0, 0.0, 0.0});
  const S3DCompositionBakeParam p = baker.MakeBakeParam();
  struct Case {
    S3DVector in, out;
  } const zoomed[] = {{{1, 0, 0}, {0, 0, 0}}, {{2, 0, 0}, {2, 0, 0}}, {{0, 1, -1}, {-2, 2, -2}}};
  // The centre itself lands on the origin and does not stay where it was. (0, 1, -1) has the
  // offset (-1, 1, -1), which doubles to (-2, 2, -2).
  for (const Case& c : zoomed) {
    const S3DVector got = Apply(p, c.in);
    EXPECT_DOUBLE_EQ(got.x, c.out.x);
    EXPECT_DOUBLE_EQ(got.y, c.out.y);
    EXPECT_DOUBLE_EQ(got.z, c.out.z);
  }
  // A quarter turn on z after a zoom of (1, 2, 3) about the centre (1, 1, 1):
  // (x, y, z) -> rotation (1 (x - 1), 2 (y - 1), 3 (z - 1)).
  Baker turned;
  turned.SetMatrix(Baker::propRotation, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
  turned.SetVector(Baker::propZoom, S3DVector{1.0, 2.0, 3.0});
  turned.SetVector(Baker::propCenter, S3DVector{1.0, 1.0, 1.0});
  // The offset (1, 2, 3) is zoomed to (1, 4, 9) and then turned to (-4, 1, 9). Turning before
  // zooming would give (-2, 2, 9), so the unequal factors pin the order of the two steps.
  const S3DVector got = Apply(turned.MakeBakeParam(), S3DVector{2.0, 3.0, 4.0});
  EXPECT_DOUBLE_EQ(got.x, -4.0);
  EXPECT_DOUBLE_EQ(got.y, 1.0);
  EXPECT_DOUBLE_EQ(got.z, 9.0);

  S3DMatrix m;
  // A value the identity does not have: a GetMatrix that returned without writing would leave the
  // 5.0 to be seen.
  m.m[0][1] = 5.0;
  turned.GetMatrix(m, Baker::propZoom);
  EXPECT_EQ(m.m[0][0], 1.0) << "other indexes read the identity";
  EXPECT_EQ(m.m[0][1], 0.0);
  EXPECT_EQ(m.m[2][2], 1.0);
  turned.GetMatrix(m, Baker::propRotation);
  EXPECT_EQ(m.m[0][1], -1.0);
}

TEST_F(BakerTest, NoComposerNoDefinitionOrNoBakeAnswerOneAndLeaveNothing) {
  // Counted after SetUp, so the fixture's own blocks are included. The inner scope destroys the
  // bakers before the count is compared.
  const uint32_t before = HeapBlocks();
  {
    Baker alone;
    alone.SetString(Baker::propComposition, u"car");
    EXPECT_EQ(RunOnce(alone), 1) << "no composer";
    Baker unknown;
    unknown.SetComposer(m_composer);
    unknown.SetString(Baker::propComposition, u"boat");
    EXPECT_EQ(RunOnce(unknown), 1) << "no such composition";
    // Both runs above stopped before the hook was called.
    EXPECT_TRUE(m_recorder.calls.empty());
    // Nothing in the program bakes: a failure, not a wait without end.
    S3DSetCompositionBakeHook(nullptr);
    Baker unbaked;
    unbaked.SetComposer(m_composer);
    unbaked.SetString(Baker::propComposition, u"car");
    EXPECT_EQ(RunOnce(unbaked), 1);
    // An absent hook does not count as an attempt, so a later bake would still start with the
    // strict flags.
    EXPECT_EQ(unbaked.GetAttemptCount(), 0);
    S3DSetCompositionBakeHook(&RecordingBake);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST_F(BakerTest, BakesThatAreNotReadyLeaveNothingAllocated) {
  const uint32_t before = HeapBlocks();
  {
    Baker baker;
    baker.SetComposer(m_composer);
    baker.SetString(Baker::propComposition, u"car");
    m_recorder.notReady = 2;
    // Taken once the baker holds its composer and name, so that only what the two pending runs
    // leave behind could change the count.
    const uint32_t ready = HeapBlocks();
    EXPECT_EQ(RunOnce(baker), Baker::kResultPending);
    EXPECT_EQ(RunOnce(baker), Baker::kResultPending);
    EXPECT_EQ(baker.GetAttemptCount(), 2);
    EXPECT_EQ(HeapBlocks(), ready) << "the models and instances of the two attempts are gone";
    EXPECT_EQ(RunOnce(baker), 0);
  }
  EXPECT_EQ(HeapBlocks(), before);

  // Through the store: the container stays pending, then holds the model.
  Baker* baker = new Baker;
  baker->SetComposer(m_composer);
  baker->SetString(Baker::propComposition, u"car");
  m_recorder.notReady = 1;
  Assets& store = m_composer->GetAssets();
  store.AddEmptyResource(u"model", u"model", u"", nullptr);
  S3DSceneComposer::ResourceContainer* container = store.FindResource(u"model");
  ASSERT_NE(container, nullptr);
  container->SetProcedure(baker);
  // The same call is simply repeated: the pending answer of the first bake comes out as false, and
  // the second bake, which succeeds, as true.
  EXPECT_FALSE(container->RunProcedure(&store));
  EXPECT_TRUE(container->RunProcedure(&store));
  EXPECT_NE(store.GetModel(u"model"), nullptr);
}

// A bake that fills the model (bones) and then answers not ready, or a
// failure, or that nothing can bake: the model and what it was given are
// gone after every answer, and the counter grows only when not ready.
int32_t FillingBake(S3DModelBuffer* model, S3DSceneComposer::Composition*, S3DSceneComposer::Composition*,
                    const S3DCompositionBakeParam&) {
  // The bones are allocated before the answer is given, so a model dropped without its contents
  // would show in the heap count.
  for (const char16_t* name : {u"root", u"arm", u"hand"}) model->AddBoneAs(name, new S3DModelBoneSpace);
  return g_recorder->notReady;
}

TEST_F(BakerTest, ABakeThatFillsTheModelAndFailsLeavesNothing) {
  S3DSetCompositionBakeHook(&FillingBake);
  struct Case {
    int32_t answer;
    ZSLResult expected;
    int32_t attempts;
  };
  // 1 and 7 are both taken as not ready and raise the counter. kBakeUnavailable becomes the plain
  // failure 1 and leaves the counter at 0.
  const Case cases[] = {{1, Baker::kResultPending, 1}, {7, Baker::kResultPending, 1}, {kBakeUnavailable, 1, 0}};
  for (const Case& c : cases) {
    const uint32_t before = HeapBlocks();
    {
      Baker baker;
      baker.SetComposer(m_composer);
      baker.SetString(Baker::propComposition, u"car");
      m_recorder.notReady = c.answer;
      EXPECT_EQ(RunOnce(baker), c.expected) << c.answer;
      EXPECT_EQ(baker.GetAttemptCount(), c.attempts) << c.answer;
      // The same baker must still succeed after each kind of refusal. RunOnce then deletes the
      // filled model, so the heap count covers that path too.
      m_recorder.notReady = 0;
      EXPECT_EQ(RunOnce(baker), 0) << c.answer;
    }
    EXPECT_EQ(HeapBlocks(), before) << c.answer;
  }
}

TEST_F(BakerTest, ChoicesAndProperties) {
  Baker baker;
  MSystem::SObjectArray<MSystem::SString> names;
  // True means that the property offers choices at all, even when the list is empty; propRotation
  // below answers false.
  EXPECT_TRUE(baker.GetChoiceList(Baker::propComposition, names));
  EXPECT_EQ(names.GetLength(), 0u) << "no composer";
  baker.SetComposer(m_composer);
  m_composer->AddComposition(u"bike", new S3DSceneComposer::CompositionInfo);
  EXPECT_TRUE(baker.GetChoiceList(Baker::propComposition, names));
  ASSERT_EQ(names.GetLength(), 2u);
  EXPECT_FALSE(baker.GetChoiceList(Baker::propRotation, names));
  EXPECT_EQ(Text(baker.GetKeyword()), u"comp_baker");
  EXPECT_EQ(baker.GetPropertyCount(), uint32_t(Baker::propCount));
  EXPECT_EQ(Text(baker.GetPropertyKey(Baker::propCenter)), u"center");
  EXPECT_EQ(Text(baker.GetPropertyDescription(Baker::propWithoutBone)),
            u"ボーンのないモデルデータとして出力します。\n"
            u"※ボーン無効を指定しない場合、空間がボーンとして処理される為、ボーンのあるデータとなります。");
  EXPECT_EQ(baker.GetPropertyType(Baker::propComposition), 9);
  S3DVector zoom;
  baker.GetVector(zoom, Baker::propZoom);
  EXPECT_EQ(zoom.x + zoom.y + zoom.z, 3.0);
  EXPECT_TRUE(baker.GetBoolean(Baker::propOptimizeBone));
  // A property that is not a switch reads as false.
  EXPECT_FALSE(baker.GetBoolean(Baker::propRotation));
}

}  // namespace
}  // namespace MirelGL
