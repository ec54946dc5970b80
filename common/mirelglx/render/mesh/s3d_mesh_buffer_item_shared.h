// What the mesh-buffer item and the mesh-editor item do alike: the lookup
// of a material by its slot name, the material names offered, the instance
// runs drawn and collided, the collision set's scene classes, the render
// list, the gathering of instances and the particles taken as instances.
// A helper that takes locks takes the item's before the instance list's,
// as both items do; one that needs a lock held says so.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DMaterial;
class S3DRenderDevice;
class S3DRenderContextInterface;
class S3DVertexBuffer;

namespace S3DMeshItemShared {

// The material a slot name names, or null: a composer resource of that
// name, the store library's material, then "library#material" in the
// linked library of that name, then the whole name in every linked one.
S3DMaterial* FindMaterial(S3DSceneComposer::ResourceAssets& assets, const MSystem::SString& name);

// The materials of count slot names, into out: fallback for an empty name
// and where the item has no composer (asked once, and only for a name),
// else FindMaterial's.
void FindMaterials(S3DSceneComposer::ItemSerializer& item, const MSystem::SString* names, uint32_t count,
                   S3DMaterial* fallback, S3DMaterial** out);

// The names a material slot offers: the composer's material resources and
// the store library's materials, sorted. Nothing without a composer.
void ListMaterialNames(S3DSceneComposer* composer, MSystem::SObjectArray<MSystem::SString>& out);

// True when the material's shading flags leave it out of the pass asked
// for (a the low word's bits, b the high word's).
bool IsLeftOutOfPass(const S3DMaterial& material, int32_t a, int32_t b);

// The instances one draw takes: the render list when sorting or culling,
// else the own list (none in generated mode) and the generated one.
struct InstanceRun {
  uint32_t count = 0;
  const S4DFloatMatrix* matrices = nullptr;
  const S3DColor* colors = nullptr;
};
// The caller holds the instance list's lock while it uses the runs.
void GetDrawRuns(const S3DItemInstancingSerializer& instancing, InstanceRun runs[2]);
// Each run that has instances, drawn with the material.
void DrawRuns(S3DRenderContextInterface* context, S3DMaterial* material, S3DVertexBuffer* buffer,
              const InstanceRun runs[2]);

// The own (none in generated mode) and the generated instances whose alpha
// reaches alpha, added to the collector with the mesh; instances are
// numbered own first. The test is signed: 0 or below admits every
// instance, above 255 none. The caller holds the instance list's lock.
void AddInstanceColliders(S3DCollision* collector, S3DCollision* mesh, const S3DItemInstancingSerializer& instancing,
                          int32_t alpha);

// The scene classes of an item's collision set: its layer mask and its
// draw layer's own bit, below classBits. A draw layer without a bit (beyond
// them or negative) adds none: cut to five bits it set another layer's.
uint32_t SceneClasses(uint32_t layerMask, int32_t drawLayer, uint32_t classBits);

// The render list of a sorting or culling item for the scene's view (the
// list's lock taken here); nothing otherwise.
void BuildSortedRenderList(S3DScene::Item& item, S3DItemInstancingSerializer& instancing, S3DScene* scene,
                           float offset, float angleGap);

// The buffer the device is given (the inner render buffer where there is
// one), committed when it is a render buffer.
void CommitToDevice(S3DRenderDevice* device, S3DVertexBuffer* buffer);

// The frame's instances gathered anew from the item's instance
// controllers, the modifiers told when notify: under the item's lock, then
// the list's (the caller walks the controller list around it, which it
// must take first).
void GatherInstances(S3DSceneComposer::ItemSerializer& item, MSystem::SCriticalSection& lock,
                     S3DItemInstancingSerializer& instancing, bool notify);

// The inverse of the item's global transform.
void InverseTransform(S3DScene::Item& item, S3DMatrix& matrix, S3DVector& position);

// The particle scratch arrays of an item that takes particles as
// instances of its mesh, and the two ways particles arrive. Each adds the
// particles as generated instances of source, under the item's lock (lock),
// then the list's; nothing when there are none, the positions are missing
// or the arrays cannot grow.
class ParticleInstances {
 public:
  // Billboards by ParticleTransform's frame: positions {x, y, z, -};
  // colours, sizes (first scales), orientations {x, y, z, roll} and
  // aspects (second scales) each optional.
  void AddBillboards(MSystem::SCriticalSection& lock, S3DItemInstancingSerializer& instancing,
                     S3DSceneComposer::ItemSerializer* source, uint32_t count, const float* positions,
                     const S3DColor* colors, const float* sizes, const float* orientations, const float* aspects);
  // Trail heads by their first point and 3 x 4 matrix (identity without).
  void AddTrailHeads(MSystem::SCriticalSection& lock, S3DItemInstancingSerializer& instancing,
                     S3DSceneComposer::ItemSerializer* source, uint32_t count, const float* points,
                     const S3DParticleRenderTarget::Trail* trails, const S3DColor* colors, const float* matrices);

 private:
  bool Reserve(uint32_t count);
  void AddAsInstances(S3DItemInstancingSerializer& instancing, S3DSceneComposer::ItemSerializer* source,
                      uint32_t count);

  MSystem::SArray<S4DFloatMatrix> m_transforms;
  MSystem::SArray<S3DColor> m_records;
};

// True when an "instancing" block is whole: word 0 the instance format,
// the size word that of the count's records, all of it present.
bool IsWholeInstanceBlock(const void* buffer, uint32_t size);

}  // namespace S3DMeshItemShared
}  // namespace MirelGL
