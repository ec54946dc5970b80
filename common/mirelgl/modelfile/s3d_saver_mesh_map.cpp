// What both model savers share about the meshes they write.
#include "common/mirelgl/modelfile/s3d_saver_mesh_map.h"

#include "common/mirelgl/model/s3d_model_buffer.h"

namespace MirelGL {
namespace SaverMeshMap {

// Turns the morph names listed per mesh into a list of written mesh numbers per name, in one walk
// over the meshes. Meshes with a negative number or no record are left out, and a null text counts
// as the empty name.
std::unordered_map<std::u16string, std::vector<uint32_t>> WrittenMeshesByMorphName(
    S3DModelBuffer* model, const MSystem::SArray<int32_t>& map) {
  std::unordered_map<std::u16string, std::vector<uint32_t>> meshesOf;
  for (uint32_t i = 0; i < map.GetLength(); ++i) {
    const S3DModelBuffer::PrimitiveRecord* r = model->GetPrimitiveRecord(static_cast<int32_t>(i));
    if (map[i] < 0 || !r) continue;
    for (uint32_t k = 0; k < r->morphTargetNames.GetLength(); ++k) {
      const MSystem::SString* name = r->morphTargetNames[k];
      if (!name) continue;
      std::vector<uint32_t>& meshes = meshesOf[std::u16string(name->GetString() ? name->GetString() : u"")];
      // Comparing with the last entry is enough, as a mesh's names are handled together: a name
      // listed twice in one mesh adds its number once.
      if (meshes.empty() || meshes.back() != static_cast<uint32_t>(map[i])) meshes.push_back(static_cast<uint32_t>(map[i]));
    }
  }
  return meshesOf;
}

}  // namespace SaverMeshMap
}  // namespace MirelGL
