// Arbitrary bytes read as a standard model file (the older format's word
// reaches the older reader): whatever meshes it adds must index only their
// own vertices, and every bone's walk up its parents must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile in(std::vector<uint8_t>(data, data + size));
  MirelGL::S3DModelBuffer model;
  MirelGL::S3DStdModelLoader loader;
  loader.ReadModel(&model, &in);
  for (uint32_t m = 0; m < model.GetPrimitiveRecordCount(); ++m) {
    const auto* record = model.GetPrimitiveRecord(static_cast<int32_t>(m));
    for (uint32_t k = 0; k < record->indices.GetLength(); ++k)
      if (record->indices[k] >= record->countVertex) std::abort();
    for (const auto& list : record->subIndices)
      for (uint32_t k = 0; k < list.GetLength(); ++k)
        if (list[k] >= record->countVertex) std::abort();
  }
  for (uint32_t b = 0; b < model.GetBoneCount(); ++b) {
    uint32_t depth = 0;
    for (const MirelGL::S3DScene::Space* s = model.GetBoneAt(b); s; s = s->GetParentSpace())
      if (++depth > model.GetBoneCount() + 2) std::abort();
  }
  return 0;
}
