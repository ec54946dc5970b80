// Arbitrary bytes read as an XML model file; whatever meshes it adds must
// index only their own vertices, and a bone may never be its own ancestor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"
#include "support/memory_file.h"
#include "quiet_debug_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  test_support::MemoryFile in(std::vector<uint8_t>(data, data + size));
  MirelGL::S3DModelBuffer model;
  MirelGL::S3DStdXMLModelLoader loader;
  loader.ReadModel(&model, &in);
  for (uint32_t m = 0; m < model.GetPrimitiveRecordCount(); ++m) {
    const auto* record = model.GetPrimitiveRecord(static_cast<int32_t>(m));
    for (uint32_t k = 0; k < record->indices.GetLength(); ++k)
      if (record->indices[k] >= record->countVertex) std::abort();
  }
  for (uint32_t b = 0; b < model.GetBoneCount(); ++b) {
    MirelGL::S3DModelBoneSpace* bone = model.GetBoneAt(b);
    MirelGL::S3DScene::Space* up = bone ? bone->GetParentSpace() : nullptr;
    for (uint32_t step = 0; up && step <= model.GetBoneCount() + 1; ++step, up = up->GetParentSpace())
      if (up == bone) std::abort();
  }
  return 0;
}
