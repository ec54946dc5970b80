// Arbitrary bytes read as a GLB file by the glTF importer; whatever meshes
// it adds must index only their own vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile in(std::vector<uint8_t>(data, data + size));
  MirelGL::S3DModelBuffer model;
  MirelGL::S3DModelGLTFImporter importer;
  importer.ReadModel(&model, &in);
  for (uint32_t m = 0; m < model.GetPrimitiveRecordCount(); ++m) {
    const auto* record = model.GetPrimitiveRecord(static_cast<int32_t>(m));
    for (uint32_t k = 0; k < record->indices.GetLength(); ++k)
      if (record->indices[k] >= record->countVertex) std::abort();
  }
  return 0;
}
