// What both model savers share about the meshes they write: a range check
// against a pool, and the written meshes that name each morph target.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "system/s_array.h"

namespace MirelGL {

class S3DModelBuffer;

namespace SaverMeshMap {

// Whether [first, first + n) lies in a pool of count entries.
inline bool InPool(int32_t first, uint32_t n, uint32_t count) { return first >= 0 && uint64_t(first) + n <= count; }

// For each morph name, the written numbers of the written meshes that name
// it, in mesh order and each once (looking each name up in every mesh's
// list is quadratic in the names). map[i] is mesh i's written number, or
// negative for a mesh left out.
std::unordered_map<std::u16string, std::vector<uint32_t>> WrittenMeshesByMorphName(
    S3DModelBuffer* model, const MSystem::SArray<int32_t>& map);

}  // namespace SaverMeshMap
}  // namespace MirelGL
