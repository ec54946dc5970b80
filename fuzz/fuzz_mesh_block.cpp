// Mesh blocks: the input as a binary block (ReadBlock) and as the decoded
// form of its Base64 text (SetText). Whatever set was taken must write a
// block that reads back to the same block and text, and no much larger
// than the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "system/s_text_encoding.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRoundTrip(MirelGL::S3DMeshData& set) {
  MSystem::SArray<unsigned char> first;
  const uint32_t size = set.WriteToBytes(first);
  Check(size >= 32);
  MirelGL::S3DMeshData copy;
  Check(copy.ReadBlock(first.GetData(), size));
  Check(copy.GetMeshCount() == set.GetMeshCount());
  MSystem::SArray<unsigned char> second;
  Check(copy.WriteToBytes(second) == size);
  Check(std::memcmp(first.GetData(), second.GetData(), size) == 0);
  Check(MSystem::SString(copy.GetText()) == MSystem::SString(set.GetText()));
}

// What a block gives is about its own size: bytes named by many entries
// or descriptors are taken once (the writer adds only padding, a directory
// entry and a head per mesh).
void CheckBounded(MirelGL::S3DMeshData& set, size_t size) {
  uint32_t directory = 0;
  Check(set.MeasureBlock(directory) <= 3 * uint64_t{size} + 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MirelGL::S3DMeshData set;
  if (set.ReadBlock(data, static_cast<uint32_t>(size))) {
    CheckBounded(set, size);
    CheckRoundTrip(set);
  }

  MSystem::SString text;
  MSystem::EncodeBase64(text, data, static_cast<uint32_t>(size));
  MirelGL::S3DMeshData fromText;
  const bool taken = fromText.SetText(text.GetString());
  Check(taken == set.ReadBlock(data, static_cast<uint32_t>(size)) || size == 0);
  CheckRoundTrip(fromText);
  return 0;
}
