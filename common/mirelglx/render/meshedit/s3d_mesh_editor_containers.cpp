// Heap placement of the weight-layer records and weight maps.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_containers.h"

#include "zsl/zsl_heap.h"

namespace MirelGL {

// Because the operator is noexcept, a null from the heap makes the new expression yield null and
// skip the constructor, so the member defaults are set only when the allocation succeeds.
void* S3DMeshEditorTypes::WeightLayerInfo::operator new(size_t size) noexcept {
  return zslHeapAllocate(nullptr, size, 0);
}
void S3DMeshEditorTypes::WeightLayerInfo::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

void* meshedit::SWeightMap::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void meshedit::SWeightMap::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

}  // namespace MirelGL
