// S3DBillboardSerializer ("billboard"): a billboard item, its item-common
// serializer and a particle target in one object.
//
// Rules that hold throughout:
// - Without emitters the item shows one billboard at its origin: the
//   per-frame update empties the six arrays and, when visible, appends one
//   record (frame 0, colour {0xFFFFFFFF, 0}, scale 1, the default
//   orientation, no stretch). Particles append further billboards.
// - Appends hold m_lock (recursive); so do the per-frame update that
//   empties the arrays, the drawing and the mesh pass that read them, as
//   particles may come from other threads at any time.
// - The optional arrays are padded to the old length before an append so
//   that index i always belongs to billboard i; stretches stay empty until
//   some append gives them.
// - Zoom is per pixel of the image's longer side ("billboard_zoom_x" 1 on
//   a 200 x 100 image: 1/200 in both directions).
// - With a mesh target name the item never draws itself, resolved or not;
//   a name that resolves to nothing keeps the previous reference.
// - The store owns the image: the item also holds it by a reference that
//   its death clears, and every use first checks it (a dead image is
//   looked up again by its name, so a replaced one is taken, a removed one
//   leaves none). The plain pointer in the parameters is never read after
//   the image died.
// - The object has three ZSLObject roots (the item first, the serializer,
//   the particle target); casts hand out the matching part.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_scene_item_serializer.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "common/mirelglx/render/s3d_scene_billboard_item.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DBillboardSerializer : public S3DSceneComposer::SceneItemSerializer<S3DScene::BillboardItem>,
                               public S3DParticleRenderTarget {
 public:
  using ZSLBaseClass = S3DScene::BillboardItem;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::BillboardItem::operator new;
  using S3DScene::BillboardItem::operator delete;

  static constexpr uint32_t kFirstOwnProperty = 19;
  static constexpr uint32_t kOwnPropertyCount = 13;  // 19 .. 31
  static const PROPERTY_DESCRIPTOR kBillboardProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kBillboardChain;
  // Shading word A bits the properties own.
  static constexpr uint32_t kAlphaDithering = 0x800;
  static constexpr uint32_t kNoZOperation = 0x20000;
  static constexpr uint32_t kNoZWrite = 0x40000;
  // The z operations in choice order, each with its shading bits.
  struct ZOperation {
    const char16_t* name;
    uint32_t bits;
  };
  static const ZOperation kZOperations[3];
  // The draw layer of the mesh-target pass ("prerender2").
  static constexpr int32_t kMeshTargetLayer = 3;

  S3DBillboardSerializer();
  ~S3DBillboardSerializer() override;
  // The item behind any root of the object, or null.
  static S3DBillboardSerializer* FromObject(ZSLObject* object);

  // --- properties
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, uint32_t flags) override;

  // --- item
  void OnUpdateFrame(S3DScene* scene) override;
  using SceneItemSerializer::OnUpdateFrame;
  void Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t flagsA, int32_t flagsB) override;
  // In the mesh-target pass: the billboards written into a dynamic mesh
  // target's buffer, then the common handler.
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;
  // The billboards as quads appended to buffer (4 vertices, 6 indices
  // each), facing the scene's eye; nothing without an image or billboards.
  void WriteToMesh(S3DScene* scene, S3DVertexBufferInterface* buffer);

  // Looks the mesh target up by its name; false (nothing changed) when the
  // name names no item. An empty name clears the reference.
  bool ResolveMeshTarget();
  // The anchor and per-pixel scale from the image size, centre and zoom.
  void UpdateImageMetrics();
  // The orientation given to billboards without one (item coordinates).
  S4DFloatVector DefaultOrientation();

  void SetImage(MGLImageObject* image, const char16_t* name);
  // The image, null when none or when it died (the store removed it).
  MGLImageObject* GetImage() const { return m_refImage.Get(); }
  void SetMeshTarget(S3DSceneComposer::ItemSerializer* item, const char16_t* name);
  MSystem::SObject* GetMeshTarget() const { return m_refMeshTarget.GetTarget(); }
  void SetCentre(double x, double y) {
    m_fpCentreX = x;
    m_fpCentreY = y;
  }
  void SetZoom(double x, double y) {
    m_fpZoomX = x;
    m_fpZoomY = y;
  }
  void SetAngle(double degrees) { Params().fpAngle = static_cast<float>(degrees); }
  void SetZBias(double bias) { Params().fpDepthOffset = static_cast<float>(bias); }
  void SetBillboardVisible(bool on) { m_bVisible = on; }
  bool IsBillboardVisible() const { return m_bVisible; }
  void SetAutoDirection(bool on) { m_bAutoDirection = on; }
  bool IsAutoDirection() const { return m_bAutoDirection; }
  void SetNormal(const S3DVector& normal) { m_vNormal = normal; }
  const S3DVector& GetNormal() const { return m_vNormal; }

  // --- particle target
  bool GetAnimationDuration(double& seconds) override;
  int32_t GetFrameCount() override;
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override;
  void AddBillboards(uint32_t count, const float* positions, const int32_t* frames, const S3DColor* colors,
                     const float* sizes, const float* orientations, const float* aspects) override;
  bool IsInstanceTarget() override { return false; }
  void AddInstances(uint32_t, const float*, const Trail*, const int32_t*, const S3DColor*, const float*) override {}

 private:
  // The item's parameter record (the serializer has a member of that name too).
  Parameters& Params() { return S3DScene::BillboardItem::m_parameters; }
  const Parameters& Params() const { return S3DScene::BillboardItem::m_parameters; }
  // The asset store of the composer of the composition, or null.
  S3DSceneComposer::ResourceAssets* ComposerAssets();
  void ResolveImage();
  // The image again when the held one died; null when none lives.
  MGLImageObject* LiveImage();

  MSystem::SString m_strMeshTarget;
  MSystem::SSyncReference m_refMeshTarget;
  MSystem::SString m_strImage;
  MSystem::SSmartReference<MGLImageObject> m_refImage;
  double m_fpCentreX = 0.5;
  double m_fpCentreY = 0.5;
  double m_fpZoomX = 1.0;
  double m_fpZoomY = 1.0;
  bool m_bVisible = true;
  bool m_bAutoDirection = true;
  S3DVector m_vNormal{0.0, 0.0, -1.0};
  MSystem::SCriticalSection m_lock;
};

}  // namespace MirelGL
