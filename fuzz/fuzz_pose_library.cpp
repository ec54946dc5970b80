// Arbitrary bytes read as a pose library file; a library that reads is
// written out and must read back from its own bytes with the same names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile in(std::vector<uint8_t>(data, data + size));
  MirelGL::S3DModelPoseLibrary library;
  if (library.ReadLibrary(&in) != 0) return 0;
  test_support::MemoryFile out;
  if (library.WriteLibrary(&out) != 0) std::abort();
  test_support::MemoryFile again(out.Contents());
  MirelGL::S3DModelPoseLibrary copy;
  if (copy.ReadLibrary(&again) != 0 || copy.GetPoseCount() != library.GetPoseCount()) std::abort();
  for (uint32_t i = 0; i < copy.GetPoseCount(); ++i) {
    const MSystem::SString a(copy.GetPoseIdentityAt(i));
    if (!(a == library.GetPoseIdentityAt(i))) std::abort();
  }
  return 0;
}
