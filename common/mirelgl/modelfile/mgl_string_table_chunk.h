// String-table chunks of the model and pose files: the body of one chunk
// is UTF-16LE code units, each string followed by one zero unit.
//
// Reading takes the whole body of the chunk file's current chunk; a final
// run without its zero unit is one more string, and an odd last byte is no
// unit. Writing skips null strings, ends each string at its first zero unit
// (so the table keeps one string per place) and writes the whole table at
// once.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"

namespace MSystem {
class SChunkFile;
}

namespace MirelGL {

// Appends one new string per run to strings. 0, or 1 when the body could
// not be read whole or memory ran out (the strings read so far stay).
int32_t mglReadStringTableChunk(MSystem::SChunkFile* file, MSystem::SObjectArray<MSystem::SString>& strings);
// 0, or 1 when the table does not fit one write or the write fell short.
int32_t mglWriteStringTableChunk(MSystem::SChunkFile* file, const MSystem::SPointerArray<MSystem::SString>& strings);

}  // namespace MirelGL
