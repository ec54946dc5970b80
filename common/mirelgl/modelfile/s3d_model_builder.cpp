// The model builder base and the bone weight merge.
#include "common/mirelgl/modelfile/s3d_model_builder.h"

#include <algorithm>

#include "common/mirelgl/model/s3d_model_buffer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DModelBuilder, "MirelGL::S3DModelBuilder")

void S3DModelBuilder::MergeBoneWeights(BoneWeightRange& range, const S3DModelBuffer* model,
                                       const BoneWeightEntry* const* entries, uint32_t count) {
  if (!model || !entries) return;
  for (uint32_t i = 0; i < count; ++i) {
    const BoneWeightEntry* entry = entries[i];
    if (!entry || entry->iPrimitive < 0 ||
        static_cast<uint32_t>(entry->iPrimitive) >= model->GetPrimitiveRecordCount()) {
      continue;
    }
    const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(entry->iPrimitive);
    if (!record || record->iFirstPosition < 0 || record->iFirstNormal < 0) continue;
    const uint32_t n = std::min(entry->weights.GetLength(), record->countVertex);
    const float* source = entry->weights.GetData();
    const int64_t base = record->iFirstPosition;
    if (range.weights.GetLength() == 0) {
      if (n == 0) continue;
      range.iFirstVertex = record->iFirstPosition;
      range.iFirstNormal = record->iFirstNormal;
      range.weights.SetLength(n);
      std::copy(source, source + n, range.weights.GetData());
      continue;
    }
    if (n == 0) continue;
    // A span the range's 32-bit count cannot hold is left out.
    const int64_t low = std::min<int64_t>(base, range.iFirstVertex);
    const int64_t high = std::max<int64_t>(base + n, int64_t{range.iFirstVertex} + range.weights.GetLength());
    if (high - low > int64_t{UINT32_MAX}) continue;
    if (base < range.iFirstVertex) {
      const uint32_t grow = static_cast<uint32_t>(range.iFirstVertex - base);
      range.weights.InsertSpace(0, grow);
      range.iFirstVertex -= static_cast<int32_t>(grow);
      range.iFirstNormal -= static_cast<int32_t>(grow);
    }
    const uint64_t offset = static_cast<uint64_t>(base - range.iFirstVertex);
    if (offset + n > range.weights.GetLength()) range.weights.SetLength(static_cast<uint32_t>(offset + n));
    std::copy(source, source + n, range.weights.GetData() + offset);
  }
}

}  // namespace MirelGL
