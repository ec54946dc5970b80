// S3DSceneSprite: a sprite that is at the same time a live 3D scene. Placed
// in a sprite tree it shows its scene: painting the sprite renders the
// scene into the sprite's buffers, its per-frame update drives the scene's
// clock, and the item sprites of the scene register with it every frame so
// that it can hit-test them, route pointer input to them and run their
// updates (mglx3d_scene_sprite_registry.cpp).
//
// Invariants:
// - Two ZSLObject roots: the sprite side (MGLSpriteMultiView) answers every
//   root operation; the cast hands out the scene sub-object for S3DScene
//   and S3DCollider only.
// - One lock for sprite and scene: the scene's Lock, Unlock, GetLockCount
//   and GetSyncObject are the sprite's LockSync, UnlockSync,
//   GetSyncLockCount and sync lock.
// - The registry lists the item sprites prepared in the last frame with a
//   snapshot of their global transform; every visit and change holds the
//   registry lock (recursive), never across the scene's own preparation or
//   an item sprite's update. Entries whose target died are skipped until
//   the next rebuild removes them. Hit tests take the scene lock before
//   the registry lock (a frame registers its sprites under the scene lock).
// - Named maps are sorted by name (code units as unsigned 16-bit values, a
//   prefix first); equal names are allowed, a new one goes before the
//   first equal one the search finds. The maps own their objects; one
//   recorded under several names is deleted with its last entry.
// - A whole update asked for with PostSceneUpdate is posted once, by the
//   next UpdateFrame.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/sprite/mgl_sprite_multi_view.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLVRViewProducer;
class S3DSceneItemSprite;

class S3DSceneSprite : public MGLSpriteMultiView, public S3DScene {
  ZSL_DECLARE_CLASS(S3DSceneSprite, MGLSpriteMultiView)
 public:
  using MGLSpriteMultiView::operator new;
  using MGLSpriteMultiView::operator delete;

  static constexpr const char* kScriptTypeName = "Quillon4.SceneSprite";
  static constexpr const char16_t* kScriptTypeName16 = u"Quillon4.SceneSprite";
  // The best distance a ray hit test starts from.
  static constexpr double kFarDistance = 1e99;
  // Below this |normal . direction| a ray counts as parallel to a plane.
  static constexpr double kParallelLimit = 1e-8;
  // Ored into a pointer's message flags.
  static constexpr uint64_t kPointerMessageFlag = 0x4000000;

  // One item sprite prepared in the last frame and its placement then.
  struct RegistryEntry {
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
    MSystem::SSyncReference reference;
    S3DMatrix matrix{0, 0, 0, 0, 0, 0, 0, 0, 0};
    S3DVector position{0.0, 0.0, 0.0};
  };

  // A 3D pointer (a tracked hand or tool tip) between DispatchPointer
  // calls: its reference is the item sprite under it.
  struct PointerState : public MSystem::SSyncReference {
    bool pressed = false;
    uint16_t pointerId = 0;
    double pressDistance = 0.0;
    double hoverDistance = 0.0;
  };

  // The object as a scene sprite, or null (two ZSLObject roots).
  static S3DSceneSprite* FromObject(ZSLObject* object) {
    ZSLObject* cast = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
    return cast ? static_cast<S3DSceneSprite*>(static_cast<MGLSpriteMultiView*>(cast)) : nullptr;
  }
  static constexpr int64_t kDetachTimeout = 100;

  // Gives a renderer for a buffer of the sprite (the buffer owns it).
  class RendererSource {
   public:
    virtual ~RendererSource() = default;
    virtual S3DRenderContextInterface* NewBufferRenderer(S3DSceneSprite* sprite) = 0;
  };

  // The settings one output renders the scene with
  // (mglx3d_scene_sprite_views.cpp).
  struct ViewRecord {
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
    static constexpr uint32_t recordViews = 0x1;
    static constexpr uint32_t recordProjection = 0x2;
    uint32_t flags = 0;
    ScreenProjection projection;
    Camera* camera = nullptr;                    // not owned
    ViewTransform views[2];                      // left, right
    RendererSource* rendererSource = nullptr;    // not owned
    // Render colour, resolve colour, render depth, resolve depth (not owned).
    MGLImageObject* target0[4] = {nullptr, nullptr, nullptr, nullptr};
    MSystem::SArray<MGLImageObject*> renderTargets;   // targets 1 and up
    MSystem::SArray<MGLImageObject*> resolveTargets;
    // The camera as the sprite last saw it, and a reference that notices
    // its death (camera is the owner's to change; see LiveCamera).
    Camera* cameraSeen = nullptr;
    MSystem::SSmartReference<Camera> cameraHeld;
  };

  // The auxiliary render targets made beside a buffer; the buffer owns it.
  class InternalBuffer : public MGLObject {
    ZSL_DECLARE_CLASS(InternalBuffer, MGLObject)
   public:
    static constexpr int32_t kTargets = 8;
    MGLImage colour[kTargets];
    MGLImage resolve[kTargets];
    MGLImage depth;
    MGLImage resolveDepth;
    S3DRenderContext resolveContexts[2];
    // The number of targets made: the highest enabled index + 1.
    uint32_t count = 0;
    bool multisampled = false;
    // Whether image is one of this buffer's images.
    bool Owns(const MGLImageObject* image) const;
  };

  static constexpr uint32_t kDefaultTargetMask = 0x7F;
  // Flags of the auxiliary targets and their resolve images.
  static constexpr uint64_t kTargetFlags = 0x108;
  static constexpr uint64_t kResolveFlags = 0x108;
  // Flags of a buffer made to fit a producer's eyes.
  static constexpr uint64_t kEyeBufferFlags = 0x140;
  // Further targets handed over with SetMultiTargetImages, the rest extra.
  static constexpr uint32_t kMultiTargetLimit = 6;

  S3DSceneSprite();
  S3DSceneSprite(const S3DSceneSprite&) = delete;
  S3DSceneSprite& operator=(const S3DSceneSprite&) = delete;
  ~S3DSceneSprite() override;

  // ---- Sprite side ----
  void UpdateFrame(uint32_t msecElapsed) override;
  // The frame preparation of the scene with its main camera (no walk over
  // the 2D children).
  void OnBeginPaint() override;
  void FlushImage(int32_t eye) override;
  void OnAfterPaint(int32_t eye) override;
  // The scene rendered under the scene lock, then the 2D children over it.
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  // The 2D children first, then the item sprites along the screen ray.
  MGLSprite* GetHitSpriteAt(MGLDoublePoint* point) override;
  // The scene's back colour.
  bool GetFillBackColor(uint32_t* argb) override;
  int32_t SetFillBackColor(uint32_t argb, bool on) override;
  void SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  // Sprite and scene alike.
  void SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  const char* GetScriptClassName() override { return kScriptTypeName; }
  // The sprite's buffer contexts take a render context (the sprite's form).
  using MGLSpriteMultiView::SetRenderDevice;
  // The scene's device (its three contexts and its tree), then the render
  // contexts of the sprite's own and current buffers: the first failure of
  // the scene's contexts, else of the buffers, else 0.
  int32_t SetRenderDevice(S3DRenderDevice* device);
  // The displayed target in place of the scene image.
  void DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param,
                       MGLImageObject* image) override;
  // Selects the producer's buffer and applies its view record.
  int32_t SelectSecondaryView(MGLSecondaryViewProducer* producer) override;
  // Makes the auxiliary targets beside the buffer and hands them to the scene.
  void OnSecondaryBufferCreated(SecondaryBuffer* buffer, MGLSize color, MGLSize left, uint32_t format,
                                uint32_t depth, uint64_t flags, bool zbuffer, bool stereo) override;
  void OnReleaseSecondaryData(MGLObject* data) override;

  // ---- Scene side ----
  void SetProjection(const ScreenProjection& projection) override;
  void SetMainCamera(Camera* camera) override;
  // Releases the scene's references to the camera.
  void DetachCamera(Camera* camera) override;
  // Asks for one whole update at the next UpdateFrame.
  void PostSceneUpdate() override;
  int32_t Lock(int64_t timeoutMs = -1, int64_t reserved = -1) override;
  int32_t Unlock() override;
  int32_t GetLockCount() override;
  MSystem::SSharableMutex* GetSyncObject() override;
  const char16_t* GetTypeName() const override { return kScriptTypeName16; }

  // ---- Frame ----
  // The registry rebuilt around the scene's PrepareToRender (run through
  // the own context's procedure, under the scene lock); its result.
  int32_t PrepareFrame(Camera* camera, uint32_t flags, intptr_t reserved);
  // The main camera or null.
  Camera* GetDefaultCamera() const { return GetMainCamera(); }
  // The base projection and 0; with a producer but no record of its own, 3.
  int32_t GetScreenProjectionFor(ScreenProjection& out, MGLSecondaryViewProducer* producer) const;
  // With a null producer the scene's main camera.
  void SetCameraFor(Camera* camera, MGLSecondaryViewProducer* producer);

  // ---- Named objects (owned) ----
  uint32_t AddNamedSpace(const char16_t* name, Space* space);
  Space* FindNamedSpace(const char16_t* name) const;
  void RemoveNamedSpace(const char16_t* name);
  void RemoveSpaceObject(Space* space);
  uint32_t AddNamedItem(const char16_t* name, Item* item);
  Item* FindNamedItem(const char16_t* name) const;
  void RemoveNamedItem(const char16_t* name);
  void RemoveItemObject(Item* item);
  void ClearNamedObjects();
  uint32_t GetNamedItemCount() const { return m_namedItems.GetLength(); }
  uint32_t GetNamedSpaceCount() const { return m_namedSpaces.GetLength(); }
  // Null past the end.
  Item* GetNamedItemAt(uint32_t index) const;

  // ---- Item-sprite registry (mglx3d_scene_sprite_registry.cpp) ----
  void AddItemSprite(S3DSceneItemSprite* sprite);
  // Adds the sprite unless *registered names the registry as it stands
  // (the sprite is in it already since its last rebuild); then *registered
  // names it. Scenes prepared without the sprite's frame (RenderScene) do
  // not grow the registry.
  void AddItemSpriteOnce(S3DSceneItemSprite* sprite, uint64_t* registered);
  static constexpr uint64_t kNotRegistered = ~uint64_t(0);
  // Every entry not on the sprite (every entry for null) loses its target.
  void ReleaseItemSpritesExcept(S3DSceneItemSprite* sprite);
  // Only the sprite's own entries lose their target (a dying item sprite).
  void ReleaseItemSprite(S3DSceneItemSprite* sprite);
  // The sprite hit by the ray (d direction, o origin), point in/out in the
  // hit sprite's coordinates; null without a hit (nothing written).
  MGLSprite* HitTestItemSprites(MGLDoublePoint* point, double* distance, const S3DVector& direction,
                                const S3DVector& origin, bool wantChild);
  // The item sprite (not in display mode 1) nearest to q within *maxDistance.
  S3DSceneItemSprite* HitTestItemSpritesNear(MGLDoublePoint* point, double* distance, const S3DVector& q,
                                             double* maxDistance);
  // Leave, move, press and release messages of a 3D pointer at q.
  void DispatchPointer(PointerState* state, const S3DVector& q);
  uint32_t GetRegistryLength();

  // ---- View records and render targets (mglx3d_scene_sprite_views.cpp) ----
  // A copy of record becomes the producer's (replacing one it had).
  void SetViewRecord(MGLSecondaryViewProducer* producer, const ViewRecord& record);
  // Valid until the producer's record is removed; null when none.
  ViewRecord* FindViewRecord(MGLSecondaryViewProducer* producer);
  void RemoveViewRecord(MGLSecondaryViewProducer* producer);
  void ClearViewRecords();
  uint32_t GetViewRecordCount() const { return m_viewRecords.GetLength(); }
  ViewRecord* GetCurrentViewRecord() const { return m_pCurrentRecord; }
  // From the scene's current state; flags and renderer source stay.
  void MakeViewRecord(ViewRecord& record);
  // From the producer's eyes; size is the larger of each eye side.
  void MakeVRViewRecord(ViewRecord& record, MGLSize& size, MGLVRViewProducer* producer, float zNear, float zFar,
                        Camera* camera, RendererSource* source);
  void SetTargetMask(uint32_t mask) { m_nTargetMask = mask; }
  uint32_t GetTargetMask() const { return m_nTargetMask; }
  void SetDisplayedTarget(int32_t index) { m_nDisplayedTarget = index; }
  int32_t GetDisplayedTarget() const { return m_nDisplayedTarget; }
  // Targets past the further ones the scene's multi-target list takes.
  const MSystem::SArray<MGLImageObject*>& GetExtraTargets() const { return m_extraTargets; }
  MGLImageObject* GetTargetImage() const { return m_pTarget; }
  MGLImageObject* GetTargetZBuffer() const { return m_pZBuffer; }
  MGLImageObject* GetSecondaryTargetImage() const { return m_pSecondaryTarget; }
  MGLImageObject* GetLeftTargetImage() const { return m_pLeftTarget; }
  MGLImageObject* GetLayerBuffer(uint32_t i) const { return i < 4 ? m_pLayerBuffers[i] : nullptr; }
  // The largest image side the scene's device takes.
  int32_t GetLargestTextureSide();
  // The live target of entry index, or null.
  S3DSceneItemSprite* GetRegisteredSprite(uint32_t index);

 private:
  struct NamedEntry {
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
    MSystem::SString name;
    MGLObject* object;
  };
  using NamedMap = MSystem::SArray<NamedEntry*>;
  static int32_t CompareNames(const char16_t* a, const char16_t* b);
  // Where a new entry of name goes; *found when an equal name is there.
  static uint32_t SearchName(const NamedMap& map, const char16_t* name, bool* found);
  static void DeleteEntryAt(NamedMap& map, uint32_t index, bool spaces);
  static void ClearMap(NamedMap& map, bool spaces);
  static S3DSceneItemSprite* EntrySprite(const RegistryEntry* entry);
  // Deletes every entry; registry lock held.
  void ClearRegistry();
  static int32_t PrepareProcedure(void* user);
  static int32_t RenderProcedure(void* user);
  Camera* ViewCamera() const;
  struct ViewEntry {
    MGLSecondaryViewProducer* producer;
    ViewRecord* record;
  };
  uint32_t SearchRecord(MGLSecondaryViewProducer* producer, bool* found) const;
  // The scene's targets of a buffer (stereo: its view 1 too).
  void ApplyBufferTargets(Buffer* buffer, bool stereo);
  void ApplyRecord(ViewRecord* record);
  // The record's camera, null once the camera it named has died (a camera
  // the owner put there since is taken as alive and held from then on).
  static Camera* LiveCamera(ViewRecord* record);
  void ClearSceneTargets();
  // Every record's images that belong to internal become null or leave
  // their list (the buffer that owns them goes).
  void ForgetTargetsOf(const InternalBuffer* internal);
  void SetExtraTargets(MGLImageObject* const* targets, uint32_t count);
  // The scene's view 1 targets, its screen delta 0.
  void SetViewOneTargets(MGLImageObject* target, MGLImageObject* secondary);
  // Width and height within 1 .. the largest texture side, and at most
  // the pixels of the largest sprite buffer.
  bool IsDrawableSize(MGLSize size);

  NamedMap m_namedSpaces;
  NamedMap m_namedItems;
  MSystem::SArray<RegistryEntry*> m_registry;
  MSystem::SCriticalSection m_csRegistry;
  // Counts the rebuilds of the registry (registry lock).
  uint64_t m_nRegistryGeneration = 0;
  MSystem::SArray<ViewEntry> m_viewRecords;
  ViewRecord* m_pCurrentRecord = nullptr;
  MSystem::SArray<MGLImageObject*> m_extraTargets;
  uint32_t m_nTargetMask = kDefaultTargetMask;
  int32_t m_nDisplayedTarget = 0;
  bool m_fUpdatePending = false;
};

}  // namespace MirelGL
