// A model with a pose for the pose tests: bones under the root, one-triangle
// meshes with morph target names and mesh groups, materials in the model's
// library, and the mesh's morph application read back as pairs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "model_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace PoseTest {

inline S3DQuaternion QuaternionZ(double degrees) {
  const double h = degrees * M_PI / 360.0;
  return {std::cos(h), 0.0, 0.0, std::sin(h)};
}

class PoseModelTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    pose = new S3DModelPose;
    pose->SetMetaInfo({0, 1000, 30 * 65536});
  }
  void TearDown() override {
    delete pose;
    delete model;
    for (S3DMaterial* m : materials) delete m;
    HeapBalancedTest::TearDown();
  }
  S3DModelBoneSpace* Bone(const char16_t* name, S3DModelBoneSpace* parent = nullptr, S3DMatrix local = S3DMatrix(),
                          S3DVector position = {}, S3DVector offset = {}) {
    auto* bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    bone->SetLocalMatrix(local);
    bone->SetLocalPosition(position);
    bone->SetBoneOffset(offset);
    model->AddBoneAs(name, bone);
    (parent ? parent : &model->GetRootBone())->AddSpace(bone);
    return bone;
  }
  // A one-triangle mesh with the morph target names, under its own mesh
  // group when a name is given; its index. Morphing is set up on the device
  // by Ready.
  int32_t Mesh(const char16_t* group, std::initializer_list<const char16_t*> targets = {}) {
    std::vector<S4DFloatVector> p = ModelTest::Grid(3);
    const uint32_t tri[3] = {0, 1, 2};
    EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 1, 3, p.data(), nullptr, nullptr, nullptr, tri), 0);
    const int32_t index = int32_t(model->GetPrimitiveRecordCount() - 1);
    for (const char16_t* t : targets) model->GetPrimitiveRecord(index)->morphTargetNames.Add(new MSystem::SString(t));
    if (group) model->AddMeshGroupAs(group, Range(index));
    return index;
  }
  static S3DModelBuffer::MeshGroup* Range(int32_t first, uint32_t count = 1) {
    auto* range = new S3DModelBuffer::MeshGroup;
    range->iFirstMesh = uint32_t(first);
    range->countMesh = count;
    return range;
  }
  void Ready() { model->ApplyMorphTargets(); }
  // The mesh's morph application as (index, weight) pairs, without the
  // base entry (index -1) that the device keeps itself.
  std::vector<std::pair<int32_t, float>> Applied(int32_t mesh) {
    std::vector<std::pair<int32_t, float>> out;
    for (int32_t k = 0;; ++k) {
      int32_t t = 0;
      float w = 0.0f;
      if (model->GetMorphingApplication(mesh, &t, &w, k) != 0) break;
      if (t >= 0) out.emplace_back(t, w);
    }
    return out;
  }
  S3DMaterial* Material(const char16_t* name) {
    auto* m = new S3DMaterial;
    materials.push_back(m);
    model->GetMaterialLibrary().AddMaterialAs(name, m);
    return m;
  }
  JointPose* Joint(const char16_t* name) { return pose->SetJointPoseAs(name, new JointPose); }

  S3DModelBuffer* model = nullptr;
  S3DModelPose* pose = nullptr;
  std::vector<S3DMaterial*> materials;
};

// A model with one bone "b" at the origin and a pose library whose poses
// move it along x.
class OneBoneModelTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
    bone = new S3DModelBoneSpace;
    bone->SetOwnerModel(model);
    model->AddBoneAs(u"b", bone);
    model->GetRootBone().AddSpace(bone);
    library = new S3DModelPoseLibrary;
  }
  void TearDown() override {
    delete library;
    delete model;
    HeapBalancedTest::TearDown();
  }
  // A pose of the duration (ms) putting the bone at x, kept in the library.
  S3DModelPose* Pose(const char16_t* name, uint32_t durationMs, double x) {
    auto* pose = new S3DModelPose;
    pose->SetMetaInfo({0, durationMs, 30 * 65536});
    auto* joint = new JointPose;
    joint->offset = S3DVector{x, 0.0, 0.0};
    pose->SetJointPoseAs(u"b", joint);
    library->AddPoseAs(name, pose);
    return pose;
  }
  S3DModelBuffer* model = nullptr;
  S3DModelBoneSpace* bone = nullptr;
  S3DModelPoseLibrary* library = nullptr;
};

}  // namespace PoseTest
}  // namespace MirelGL
