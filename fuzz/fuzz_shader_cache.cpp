// Arbitrary bytes read as a program binary cache of version 4; a cache that
// loads is saved and must load back with the same binaries and attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "support/memory_file.h"
#include "quiet_debug_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile in(std::vector<uint8_t>(data, data + size));
  MirelGL::S3DShaderBinaryLibrary library;
  if (library.Load(&in, 4) != 0) return 0;
  test_support::MemoryFile out;
  if (library.Save(&out, 4) != 0) std::abort();
  test_support::MemoryFile again(out.Contents());
  MirelGL::S3DShaderBinaryLibrary copy;
  if (copy.Load(&again, 4) != 0) std::abort();
  library.Lock();
  copy.Lock();
  if (copy.GetBinaryCount() != library.GetBinaryCount() || copy.GetIdentityCount() != library.GetIdentityCount())
    std::abort();
  for (uint32_t i = 0; i < library.GetBinaryCount(); ++i)
    if (copy.GetBinaryAt(i)->options.GetLength() != library.GetBinaryAt(i)->options.GetLength() ||
        copy.GetBinaryAt(i)->data.GetLength() != library.GetBinaryAt(i)->data.GetLength())
      std::abort();
  copy.Unlock();
  library.Unlock();
  return 0;
}
