// S3DIndirectMeshBuilderSerializer ("mesh_indirect"): an item that draws
// nothing itself; in the prerender pass it lets its own mesh controllers
// write into the vertex buffers of a mesh-buffer item of the same
// composition (its target, found by path), placed where the builder
// stands relative to the target.
//
// Rules that hold throughout:
// - Draw layer 2 (prerender), so the scene sends it that pass's event;
//   the target's prepare step, which refills its buffers, comes earlier
//   in the frame.
// - Locks: the target's lock is taken first and held while the target's
//   transformation stacks change and the builder's controllers generate;
//   the builder's controller walk runs inside it. The builder never holds
//   a lock of its own while it takes the target's.
// - The target is a reference (cleared when the target dies); a path that
//   finds nothing keeps the previous target and makes a notification with
//   bit 1 report bit 1.
// - A target in static or updatable mode keeps its buffers from frame to
//   frame: the builder writes into them once after each refill (not once
//   per frame, which would pile up copies without end); a dynamic target
//   is refilled every frame and written every frame.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DMeshBufferItemSerializer;

class S3DIndirectMeshBuilderSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  static constexpr uint32_t kTargetProperty = 19;
  static const PROPERTY_DESCRIPTOR kOwnProperties[1];
  static const PROPERTY_DESCRIPTOR_LIST kChain;

  S3DIndirectMeshBuilderSerializer();
  ~S3DIndirectMeshBuilderSerializer() override;
  // The builder behind any root of the object, or null.
  static S3DIndirectMeshBuilderSerializer* FromObject(ZSLObject* object);

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;

  // Sets the reference and the path as given.
  void SetTarget(S3DSceneComposer::ItemSerializer* item, const char16_t* path);
  // The target when it is a mesh-buffer item, else null.
  S3DMeshBufferItemSerializer* GetTargetMeshBuffer() const;
  // An empty path clears the target; otherwise the composition's item at
  // the path ("\\" between parts) becomes it. False (the previous target
  // kept) without a composition or a hit.
  bool ResolveTarget();
  // 256 - a - (a >> 7) for the alpha a of the builder's colour: 256 for
  // alpha 0, 0 for 255.
  int32_t GetTransparency();

 private:
  MSystem::SString m_targetName;
  MSystem::SSmartReference<S3DScene::Item> m_target;
  // The target's refill count when the builder last wrote into a kept
  // (static or updatable) target; cleared when the target changes.
  bool m_wroteKept = false;
  uint64_t m_wroteRefill = 0;
};

}  // namespace MirelGL
