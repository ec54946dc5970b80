// A composer whose store holds a small posed model for the dynamic model
// item tests: bones "a" and "b" under the root, poses "pa" (a to x = 4)
// and "pb" (b to x = 8) in the model's library, and a dynamic model item
// serializer that belongs to the composer without a composition.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_pose_controllers.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace pose_fixture {

// Sets up what a dynamic model item needs to take poses by name, without loading a document. SetUp
// builds the model, puts it in the composer's store as "body" and makes an item that finds the
// composer through the overridden GetComposer. The recording pose and animator append to a log the
// test owns, so sharing one log shows the order in which they were called. TearDown compares the
// heap's block count with the one taken at the start, so a block left behind fails the test.
class ComposedDynamicModel : public S3DDynamicModelSerializer {
 public:
  S3DSceneComposer* composer = nullptr;
  S3DSceneComposer* GetComposer() override { return composer; }
};

// Logs its pose calls with the bone positions it saw.
class RecordingPose : public S3DDynamicModelSerializer::PoseConntoller {
 public:
  explicit RecordingPose(std::vector<std::string>* log, const char* name)
      : PoseConntoller(u"rec_pose"), m_log(log), m_name(name) {}
  // "+own" means bone "a" stood at x = 4 exactly, the offset that pose "pa" gives it; a missing
  // bone reads as -1 and logs "-own".
  void OnPoseTrack(S3DDynamicModelSerializer*, S3DModelBuffer* model) override {
    const double a = model->GetBoneAs(u"a") ? model->GetBoneAs(u"a")->GetLocalPosition().x : -1.0;
    m_log->push_back(m_name + (a == 4.0 ? "+own" : "-own"));
  }
  void AttachPoseLibrary(S3DDynamicModelSerializer*, S3DModelBuffer* model) override {
    m_log->push_back(m_name + (model ? ":attach" : ":detach"));
  }
  void SetDisabledForTest(bool off) { SetControllerEnabled(!off); }

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

class RecordingAnimator : public S3DDynamicModelItem::PoseAnimator {
 public:
  RecordingAnimator(std::vector<std::string>* log, const char* name, int32_t layer) : m_log(log), m_name(name) {
    SetLayer(layer);
  }
  bool Update(S3DDynamicModelItem*, uint32_t) override { return false; }
  // Logs the call but leaves the model untouched, so it shows order without disturbing bone
  // positions.
  void Apply(S3DModelBuffer*) override { m_log->push_back(m_name); }

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

class PosedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first allocation here, or the comparison in TearDown would miss blocks
    // made by SetUp.
    m_before = composer_test::HeapBlocks();
    m_composer = std::make_unique<composer_test::TestComposer>();
    m_model = new S3DModelBuffer;
    Bone(u"a");
    Bone(u"b");
    Pose(u"pa", u"a", 4.0);
    Pose(u"pb", u"b", 8.0);
    // The fixture never deletes m_model: from here it is a borrowed pointer, and the heap check
    // relies on the store releasing the model with the composer.
    m_composer->GetAssets().AddResource(u"body", Root(m_model), u"model", nullptr, nullptr, nullptr);
    m_item = std::make_unique<ComposedDynamicModel>();
    m_item->composer = m_composer.get();
  }
  void TearDown() override {
    // The item holds a plain pointer to the composer, so it has to go first.
    m_item.reset();
    m_composer.reset();
    EXPECT_EQ(composer_test::HeapBlocks(), m_before);
  }
  static ZSLObject* Root(S3DModelBuffer* m) { return m->DynamicCast(m->GetRuntimeClass()); }
  void Bone(const char16_t* name) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(m_model);
    m_model->AddBoneAs(name, bone);
    m_model->GetRootBone().AddSpace(bone);
  }
  // The pose holds a joint for the one named bone only, so "pa" carries nothing for "b" and the
  // two can be told apart by which bone moved.
  void Pose(const char16_t* name, const char16_t* bone, double x) {
    auto* pose = new S3DModelPose;
    pose->SetMetaInfo({0, 1000, 30 * 65536});
    auto* joint = new JointPose;
    joint->offset = S3DVector{x, 0.0, 0.0};
    pose->SetJointPoseAs(bone, joint);
    m_model->GetPoseLibrary().AddPoseAs(name, pose);
  }
  // The item's private copy (after "model" was set).
  S3DModelBuffer* Copy() { return m_item->GetOwnModelIfCurrent(); }
  // Dereferences the copy and the bone unchecked, so "model" must be set and the bone must exist.
  double X(const char16_t* bone) { return Copy()->GetBoneAs(bone)->GetLocalPosition().x; }
  // Zeroes the positions of both bones in the item's copy, so that a later X shows only what was
  // applied since; the stored model is not changed.
  void ResetBones() {
    for (const char16_t* b : {u"a", u"b"}) Copy()->GetBoneAs(b)->SetLocalPosition(S3DVector{0.0, 0.0, 0.0});
  }
  uint32_t PoseId(const char16_t* name) { return m_item->FindPose(name); }

  uint32_t m_before = 0;
  std::unique_ptr<composer_test::TestComposer> m_composer;
  S3DModelBuffer* m_model = nullptr;
  std::unique_ptr<ComposedDynamicModel> m_item;
};

}  // namespace pose_fixture
}  // namespace MirelGL
