// Arbitrary bytes read as a pose binary file; a pose that reads is written
// out and must read back from its own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile in(std::vector<uint8_t>(data, data + size));
  MirelGL::S3DModelPose pose;
  if (pose.ReadPose(&in) != 0) return 0;
  test_support::MemoryFile out;
  if (pose.WritePose(&out) != 0) std::abort();
  test_support::MemoryFile again(out.Contents());
  MirelGL::S3DModelPose copy;
  if (copy.ReadPose(&again) != 0 || copy.GetJointPoseCount() != pose.GetJointPoseCount() ||
      copy.GetMaterialSelectorCount() != pose.GetMaterialSelectorCount())
    std::abort();
  return 0;
}
