// Writes seed pose binary files into the folder given: an empty pose and
// one with an entry of every kind and every animation. With a second folder,
// pose library files go there: an empty library and one holding two poses
// under one name and an unnamed one.
#include <cstdio>
#include <string>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "support/memory_file.h"

namespace {

int32_t Write(MirelGL::S3DModelPose& pose, test_support::MemoryFile* out) { return pose.WritePose(out); }
int32_t Write(MirelGL::S3DModelPoseLibrary& library, test_support::MemoryFile* out) {
  return library.WriteLibrary(out);
}

template <class T>
void Save(T& item, const std::string& path) {
  test_support::MemoryFile out;
  if (Write(item, &out) != 0) return;
  const std::vector<uint8_t> bytes = out.Contents();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string folder = argv[1];
  MirelGL::S3DModelPose empty;
  Save(empty, folder + "/empty");

  MirelGL::S3DModelPose pose;
  pose.SetMetaInfo({0, 1000, 30 << 16});
  MirelGL::JointPose* joint = pose.SetJointPoseAs(u"arm", new MirelGL::JointPose);
  joint->flags = MirelGL::JointPose::flagOriginalMatrix;
  joint->matrix_frames.Add(MirelGL::S4DFloatMatrix());
  joint->rotation_frames.Add({1, 0, 0, 0});
  joint->offset_frames.Add({1, 2, 3});
  joint->scale_frames.Add({1, 1, 1});
  joint->phys_blend_frames.Add(0.5f);
  MirelGL::MorphTarget* morph = pose.SetMorphTargetAs(u"face", new MirelGL::MorphTarget);
  morph->target = u"smile";
  morph->target_names.Add(new MSystem::SString(u"a"));
  morph->weights.Add(0.25f);
  pose.SetMeshSelectorAs(u"hat", new MirelGL::MeshSelector)->sequence.Add(1);
  MirelGL::MaterialSelector* material = pose.SetMaterialSelectorAs(u"coat", new MirelGL::MaterialSelector);
  material->material_names.Add(new MSystem::SString(u"red"));
  material->sequence.Add(0);
  Save(pose, folder + "/every_kind");
  if (argc < 3) return 0;
  const std::string libraries = argv[2];
  MirelGL::S3DModelPoseLibrary library;
  Save(library, libraries + "/empty");
  library.SetLibraryName(u"L");
  library.AddPoseAs(u"walk", new MirelGL::S3DModelPose(pose));
  library.AddPoseAs(u"walk", new MirelGL::S3DModelPose(empty));
  library.AddPoseAs(u"", new MirelGL::S3DModelPose(pose));
  Save(library, libraries + "/two_names");
  return 0;
}
