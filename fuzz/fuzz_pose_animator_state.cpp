// Arbitrary bytes read as a pose animator's state record with a small pose
// library; a record that reads is written out and must read back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_animator.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "support/memory_file.h"

namespace {

MirelGL::S3DModelPoseLibrary* SmallLibrary() {
  static MirelGL::S3DModelPoseLibrary* library = [] {
    auto* l = new MirelGL::S3DModelPoseLibrary;
    for (const char16_t* name : {u"walk", u"run", u""}) {
      auto* pose = new MirelGL::S3DModelPose;
      pose->SetMetaInfo({0, 1000, 30 * 65536});
      l->AddPoseAs(name, pose);
    }
    // Freed at exit, so that the leak check then reports only what the
    // inputs lost.
    std::atexit([] { delete library; });
    return l;
  }();
  return library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MirelGL::S3DModelPoseLibrary* library = SmallLibrary();
  test_support::MemoryFile in(std::vector<uint8_t>(data, data + size));
  MirelGL::S3DModelPoseAnimator animator;
  if (animator.ReadState(library, &in) != 0) {
    // A refused record leaves the fresh animator as it was.
    if (animator.GetFollowOn() || animator.GetPose() || animator.GetLayer() != 0) std::abort();
    return 0;
  }
  test_support::MemoryFile out;
  if (animator.WriteState(&out) != 0) std::abort();
  const std::vector<uint8_t> first = out.Contents();
  test_support::MemoryFile again(first);
  MirelGL::S3DModelPoseAnimator copy;
  if (copy.ReadState(library, &again) != 0) std::abort();
  test_support::MemoryFile second;
  if (copy.WriteState(&second) != 0 || second.Contents() != first) std::abort();
  // Playing it changes nothing it does not own.
  copy.Update(nullptr, 16);
  copy.Apply(nullptr);
  return 0;
}
