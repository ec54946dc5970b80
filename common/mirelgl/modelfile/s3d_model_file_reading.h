// Reading helpers the model file readers share.
#pragma once
#include <cstdint>

#include "system/s_array.h"

namespace MSystem {
class SChunkFile;
}

namespace MirelGL {

// The rest of the chunk file's current chunk, from its position, then
// extra zero bytes. False when it cannot be held in 32 bits or read whole
// (out then holds no meaning).
bool mglReadChunkRest(MSystem::SChunkFile* file, MSystem::SArray<uint8_t>& out, uint32_t extra);

}  // namespace MirelGL
