// Controllers: values through their sequencers, sequencer slots, parameter
// application, pose lookups and the serializer's dispatch to them.
#include <gtest/gtest.h>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_controller_test {
using namespace MirelGL;
using namespace composer_test;

TEST(ComposerController, ValuesComeFromTheSequencerDefaultElseTheNeutralValue) {
  const uint32_t before = HeapBlocks();
  {
    RecordingController c;
    S3DMatrix m(2.0, 2.0, 2.0);
    EXPECT_EQ(c.GetMatrix(m, 0).m[0][0], 1.0);  // no sequencer: identity
    S3DVector v{1, 2, 3};
    EXPECT_EQ(c.GetVector(v, 0).x, 0.0);
    EXPECT_EQ(c.GetScalar(0), 0.0);
    c.SetScalar(0, 4.0);  // no sequencer: nothing kept
    EXPECT_EQ(c.GetScalar(0), 0.0);
    EXPECT_EQ(c.GetString(2), nullptr);

    ASSERT_NE(c.GetOrCreateParameter(0), nullptr);
    c.SetScalar(0, 4.0);
    EXPECT_EQ(c.GetScalar(0), 4.0);
    EXPECT_EQ(c.GetParameter(0)->GetScalar(S3DSceneComposer::Parameter::kDefaultIndex), 4.0);
    // Asked again, the same sequencer.
    EXPECT_EQ(c.GetOrCreateParameter(0), c.GetParameter(0));
    // Past the table: nothing made.
    const uint32_t blocks = HeapBlocks();
    EXPECT_EQ(c.GetOrCreateParameter(c.GetPropertyCount()), nullptr);
    EXPECT_EQ(HeapBlocks(), blocks);
    EXPECT_EQ(c.GetParameter(c.GetPropertyCount()), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerController, ASequencerOfTheWrongKindIsDeletedAndThePreviousOneStays) {
  const uint32_t before = HeapBlocks();
  {
    RecordingController c;
    S3DSceneComposer::Sequencer* kept = c.GetOrCreateParameter(0);
    ASSERT_NE(kept, nullptr);
    const uint32_t blocks = HeapBlocks();
    EXPECT_FALSE(c.SetParameter(0, new S3DSceneComposer::VectorSequencer));
    EXPECT_EQ(HeapBlocks(), blocks);  // the refused one is gone
    EXPECT_EQ(c.GetParameter(0), kept);
    auto* right = new S3DSceneComposer::ScalarSequencer;
    EXPECT_TRUE(c.SetParameter(0, right));
    EXPECT_EQ(c.GetParameter(0), right);
    c.ResetParameter(0);
    EXPECT_EQ(c.GetParameter(0), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A sequencer already held by the object is not taken a second time (two
// slots would delete it twice) nor deleted when refused (its slot would
// dangle); set again into its own slot it simply stays. For controllers
// and item serializers alike.
TEST(ComposerController, ASequencerHeldAlreadyIsNeitherTakenTwiceNorDeleted) {
  const uint32_t before = HeapBlocks();
  {
    RecordingController c;
    TestItem item;
    S3DSceneComposer::ParameterProperty* owners[2] = {&c, &item};
    // Two scalar slots and a vector one: speed 0 / hidden 3 / - of the
    // controller, transparency 3 / - / position 0 of the item.
    const uint32_t scalarA[2] = {0, 3};
    const uint32_t scalarB[2] = {3, 3};
    const uint32_t vectorSlot[2] = {UINT32_MAX, 0};
    for (int o = 0; o < 2; ++o) {
      SCOPED_TRACE(o);
      S3DSceneComposer::ParameterProperty& p = *owners[o];
      S3DSceneComposer::Sequencer* s = p.GetOrCreateParameter(scalarA[o]);
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(p.SetParameter(scalarA[o], s));  // its own slot: stays
      EXPECT_EQ(p.GetParameter(scalarA[o]), s);
      if (scalarB[o] != scalarA[o]) {
        EXPECT_FALSE(p.SetParameter(scalarB[o], s));
        EXPECT_EQ(p.GetParameter(scalarB[o]), nullptr);
      }
      if (vectorSlot[o] != UINT32_MAX) {
        EXPECT_FALSE(p.SetParameter(vectorSlot[o], s));  // wrong kind, but held
        EXPECT_EQ(p.GetParameter(vectorSlot[o]), nullptr);
      }
      EXPECT_EQ(p.GetParameter(scalarA[o]), s);
      s->InsertKeyFrame(0, S3DKeyFrame{});  // still alive
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerController, ModesZeroAndOneSkipSequencersWithoutKeys) {
  struct Case {
    int32_t mode;
    double expected;
  };
  for (const Case& k : {Case{0, 0.0}, Case{1, 0.0}, Case{2, 5.0}, Case{3, 5.0}}) {
    RecordingController c;
    // Property 1 is boolean: a keyless sequencer whose default is true.
    c.GetOrCreateParameter(1)->SetBoolean(S3DSceneComposer::Parameter::kDefaultIndex, true);
    // Property 0 keeps its value in the sequencer default: evaluated, the
    // default comes back as the value; skipped, the 0 set below stays.
    S3DSceneComposer::Sequencer* s = c.GetOrCreateParameter(0);
    s->SetScalar(S3DSceneComposer::Parameter::kDefaultIndex, 5.0);
    struct Probe : RecordingController {
      double seen = 0.0;
      void SetScalar(uint32_t, double v) override { seen = v; }
    };
    Probe p;
    p.SetParameter(0, s->Duplicate());
    p.ApplyParameters(10.0, k.mode);
    EXPECT_EQ(p.seen, k.expected) << "mode " << k.mode;
  }
}

TEST(ComposerController, PosesAreFoundInOwnPoseSequencersThenTheOwners) {
  const uint32_t before = HeapBlocks();
  {
    TestItem item;
    auto* own = new RecordingController;
    item.AddController(own);
    // A controller's own pose property: a pose sequencer of its own.
    struct PoseController : RecordingController {
      PoseController() { AddProperty(u"pose", typePose, 0, u"姿勢"); }
    };
    auto* withPoses = new PoseController;
    item.AddController(withPoses);
    auto* ownSequencer = zsl_cast<S3DSceneComposer::PoseSequencer>(withPoses->GetOrCreateParameter(4));
    ASSERT_NE(ownSequencer, nullptr);
    MSystem::SString ownName;
    S3DModelPose* ownPose = ownSequencer->AddStockPose(ownName);
    ASSERT_NE(ownPose, nullptr);

    EXPECT_EQ(withPoses->FindPose(ownName.GetString()), S3DPoseIdOf(ownPose));
    MSystem::SString name;
    EXPECT_TRUE(withPoses->GetPoseName(name, S3DPoseIdOf(ownPose)));
    EXPECT_EQ(Text(name), Text(ownName));
    // The other controller has no pose of its own: the owner's search, which
    // ends at the owner's pose sequencers, finds the sibling's pose not.
    EXPECT_EQ(own->FindPose(ownName.GetString()), 0u);
    EXPECT_FALSE(own->GetPoseName(name, 0));
    // Without an owner there is nothing to fall back on.
    RecordingController alone;
    EXPECT_EQ(alone.FindPose(ownName.GetString()), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A serializer with a pose property, so the owner's search has a pose.
const PROPERTY_DESCRIPTOR kPoseProperty[1] = {{u"pose", typePose, 0, u"姿勢", nullptr, 0, 0}};
const PROPERTY_DESCRIPTOR_LIST kPoseChain = {&S3DSceneComposer::ItemCommonSerializer::kItemChain, 1, kPoseProperty};

class PoseItem : public S3DSceneComposer::ItemBasicSerializer {
 public:
  PoseItem() : ItemBasicSerializer(u"pose_item", &kPoseChain) {}
};

TEST(ComposerController, FindPoseFallsBackToTheOwner) {
  const uint32_t before = HeapBlocks();
  {
    PoseItem item;
    auto* sequencer = zsl_cast<S3DSceneComposer::PoseSequencer>(item.GetOrCreateParameter(19));
    ASSERT_NE(sequencer, nullptr);
    MSystem::SString name;
    S3DModelPose* pose = sequencer->AddStockPose(name);
    ASSERT_NE(pose, nullptr);
    auto* c = new RecordingController;
    item.AddController(c);
    EXPECT_EQ(c->FindPose(name.GetString()), S3DPoseIdOf(pose));
    MSystem::SString back;
    EXPECT_TRUE(c->GetPoseName(back, S3DPoseIdOf(pose)));
    EXPECT_EQ(Text(back), Text(name));
    EXPECT_EQ(c->FindPose(u"nothing"), 0u);
    // The pose text of a controller's pose value names the owner's pose.
    S3DPoseBlendValue value;
    c->ParsePose(value, (Text(name) + u",0.5").c_str());
    EXPECT_EQ(value.pose1, S3DPoseIdOf(pose));
    EXPECT_EQ(value.weight1, 0.5);
    MSystem::SString text;
    c->FormatPose(text, value);
    EXPECT_EQ(Text(text), Text(name) + u",0.500");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
