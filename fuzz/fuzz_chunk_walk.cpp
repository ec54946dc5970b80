// Arbitrary bytes as a chunk file: every chunk is entered without an ID,
// read to its end in uneven steps, searched for its sub-chunks down to a
// fixed depth and left again.
#include <cstddef>
#include <cstdint>

#include "system/s_chunk_file.h"
#include "system/s_memory_file.h"

namespace {

void Walk(MSystem::SChunkFile& chunks, int depth) {
  uint8_t buffer[97];
  while (chunks.Descend(nullptr) == 0) {
    uint64_t length = chunks.GetLength(), total = 0;
    while (uint32_t n = chunks.Read(buffer, sizeof(buffer))) total += n;
    if (total > length) __builtin_trap();
    chunks.Seek(0, 0);
    if (depth < 12) Walk(chunks, depth + 1);
    chunks.IsCurrentChunkID("DirEntry");
    if (chunks.Ascend() != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MSystem::SMemoryReferenceFile* file = new MSystem::SMemoryReferenceFile;
  file->AttachMemory(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  MSystem::SChunkFile chunks;
  if (chunks.Open(file, true, 0, nullptr) != 0) {
    delete file;
    return 0;
  }
  Walk(chunks, 0);
  chunks.Seek(0, 0);
  chunks.Descend("filedata");
  return 0;
}
