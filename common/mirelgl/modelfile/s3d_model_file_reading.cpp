/*
 * Loads the unread remainder of a chunk into a byte array through repeated partial reads, then
 * zero-fills the tail.
 */
#include "common/mirelgl/modelfile/s3d_model_file_reading.h"

#include "system/s_chunk_file.h"

namespace MirelGL {

bool mglReadChunkRest(MSystem::SChunkFile* file, MSystem::SArray<uint8_t>& out, uint32_t extra) {
  const uint64_t length = file->GetLength();
  const uint64_t position = file->GetPosition();
  const uint64_t n = position < length ? length - position : 0;
  // Capping extra at the 16 held back here keeps n + extra from wrapping.
  if (n > UINT32_MAX - 16u || extra > 16u) return false;
  if (!out.TryReserve(static_cast<uint32_t>(n) + extra)) return false;
  out.SetLength(static_cast<uint32_t>(n) + extra);
  uint32_t done = 0;
  while (done < n) {
    const uint32_t got = file->Read(out.GetData() + done, static_cast<uint32_t>(n) - done);
    // Short reads are continued; without this exit, a zero-byte read would loop forever.
    if (got == 0) return false;
    done += got;
  }
  for (uint32_t k = 0; k < extra; ++k) out[static_cast<uint32_t>(n) + k] = 0;
  return true;
}

}  // namespace MirelGL
