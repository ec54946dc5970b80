// S3DScene: the live 3D scene and the records of its tree.
//
// Tree rules that always hold:
//  - a space or item is listed by at most one space (its owner); its owner
//    reference points at that space (for the scene's root space: at the
//    scene), its parent reference at the space whose transform it follows;
//  - a parent reference only ever targets a Space, so the transform walks
//    read it without a type test; parent chains never close a loop
//    (AddSpace, InsertSpace and ChangeParentSpace refuse one);
//  - a space or item that dies takes itself out of its owner's list under
//    the scene lock; a space that dies releases the references of what it
//    still lists that point at it (children and items are not deleted,
//    discarded items are);
//  - walks up and down the tree keep their own stacks: a chain 100,000
//    deep nests no calls (a child of a class of its own is asked once, by
//    its own form of the walk).
// Transforms are pairs (M, t) on column vectors, p -> M p + t; (M, t) after
// (N, u) is (M N, t + M u). A node's scene transform is its parent's scene
// transform, then its base transform, then its local transform.
//
// The scene lock is the process-wide MSystem::g_mutexGlobal (shared by
// every scene, space and item); without the system layer (no mutex) the
// lock operations do nothing and answer 0.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_physics_scene.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_screen_projection.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_object.h"
#include "system/s_procedure_queue.h"
#include "system/s_synchronism.h"

namespace MSystem {
class SFileInterface;
}  // namespace MSystem

namespace MirelGL {

class MGLImageObject;
class MGLPaintContextInterface;
class S3DRenderBufferInterface;
class S3DRenderContextInterface;
class S3DCustomShader;
class S3DRenderDevice;

// The device's filter or effect program of that name: one already made,
// else made now the way built-in programs are (the device asked by name);
// null when the device has none of that name.
S3DCustomShader* S3DGetDeviceFilter(S3DRenderDevice* device, const char16_t* name);

class S3DScene : public S3DCollider {
  ZSL_DECLARE_CLASS(S3DScene, S3DCollider)
 public:
  class Space;
  class Item;
  class ModelItem;
  class BillboardItem;
  class PhysicsSceneItem;
  class Camera;
  class ShadowMapBuffer;
  class Light;
  class SoundItem;
  class Timer;
  class Animation;
  class RotationBezier;
  class AngleBezier;
  class ZoomBezier;
  class MoveBezier;
  class TransparencyBezier;
  class ColorBezier;
  class LayeredParamBezier;
  class Effector;
  class LayeredEffector;
  class ImageEffector;
  class DepthOfFieldEffector;
  class EmissiveGlowEffector;
  class CurtainEffector;
  class LayeredMeshEffector;
  class MeshOperator;
  class SpaceDelayRemoveProc;
  class JobCounter;
  struct Job;
  // What a preparation met, in the order of the serial walk (lights with
  // their contribution, cameras, contributions of other items, private-
  // render spaces): each space keeps its subtree's notes, its parent joins
  // them in child order once their jobs ended, and the frame takes them in
  // at the end, so workers give the serial result.
  struct FrameNote;
  struct FrameNotes {
    FrameNote* head = nullptr;
    FrameNote* tail = nullptr;
  };

  // The draw layers, which are also the phases of a frame.
  enum Phase : int32_t {
    phaseCamera = 0,
    phaseLight,
    phasePrerender,
    phasePrerender2,
    phasePrerenderFrame,
    phaseBeginFrame,
    phaseBackscape,
    phaseScape,
    phaseField,
    phaseStaticItem1,
    phaseStaticItem2,
    phaseDynamicItem1,
    phaseDynamicItem2,
    phaseDynamicItem3,
    phaseEffectItem,
    phaseLayeredSpace,
    phaseLayered1,
    phaseLayered2,
    phaseEffect1,
    phaseEffect2,
    phaseEffect3,
    phaseEndFrame,
  };
  static constexpr int32_t kPhaseCount = 22;
  // The layer names by index (the composition files' keywords).
  static constexpr const char16_t* kPhaseNames[kPhaseCount] = {
      u"camera",        u"light",        u"prerender",   u"prerender2",   u"prerender_frame", u"begin_frame",
      u"backscape",     u"scape",        u"field",       u"static_item1", u"static_item2",    u"dynamic_item1",
      u"dynamic_item2", u"dynamic_item3", u"effect_item", u"layered_space", u"layered1",      u"layered2",
      u"effect1",       u"effect2",      u"effect3",     u"end_frame"};
  // The index of a layer name, or -1.
  static int32_t FindPhase(const char16_t* name);
  static bool IsPhase(int32_t layer) { return layer >= 0 && layer < kPhaseCount; }

  // Layers whose shapes go to the static and the dynamic collision set.
  static constexpr uint32_t kStaticCollisionLayers = 0x700;
  static constexpr uint32_t kDynamicCollisionLayers = 0x1FF800;

  // Placement and appearance of an item or a space; 120 bytes, the same in
  // memory and in saved data.
  struct LocalTransform {
    static constexpr uint32_t setMatrix = 0x1;
    static constexpr uint32_t setPosition = 0x2;

    S3DMatrix matrix;
    S3DVector position{0.0, 0.0, 0.0};
    uint32_t setFlags = 0;
    // Low 16 bits: shading overrides to switch on; high 16: to switch off.
    uint32_t shadingOverride = 0;
    // 0 opaque .. 256 fully transparent.
    int32_t transparency = 0;
    uint32_t color = 0x00FFFFFF;
    uint32_t colorAdd = 0;
    uint32_t reserved = 0;  // written 0, ignored on read

    // Multiplier with alpha 255 - transparency (clamped), and the addend.
    S3DColor GetColorRecord() const;
  };

  // A custom shader (not owned) and the uniform values its owner's
  // contents are drawn with. A plain class with its own runtime-class
  // record: the objects it is a base of have one ZSLObject root.
  class LocalShader {
   public:
    static ZSLRuntimeClass m_RuntimeClass;
    LocalShader() = default;
    // The shader pointer and a deep copy of the uniform table.
    LocalShader(const LocalShader& other);
    LocalShader& operator=(const LocalShader&) = delete;
    virtual ~LocalShader();

    virtual void SetCustomShader(S3DCustomShader* shader) { m_pCustomShader = shader; }
    virtual S3DCustomShader* GetCustomShader() { return m_pCustomShader; }
    virtual S3DShaderUniformTable* GetParameterMap() { return &m_uniforms; }
    // Exact name; null when absent.
    virtual S3DShaderUniformValue* FindParameter(const char16_t* name);
    // Updates the value of that name or stores a new one at its sorted
    // place; false when the value was refused (type, count or size).
    virtual bool SetParameter(const char16_t* name, int32_t type, const void* data, int32_t count);

    // The pointer a DynamicCast for LocalShader hands out (the ZSLObject
    // pointer form of the interface, as SProcedure's).
    ZSLObject* AsObjectPointer() { return reinterpret_cast<ZSLObject*>(this); }
    static LocalShader* FromObjectPointer(ZSLObject* pointer) { return reinterpret_cast<LocalShader*>(pointer); }

   protected:
    S3DCustomShader* m_pCustomShader = nullptr;
    S3DShaderUniformTable m_uniforms;
  };

  // What a space tells the scene about itself: no fields.
  class SpaceInfo {
   public:
    virtual ~SpaceInfo() = default;
  };

  // Something that draws itself as one layer of the frame.
  class DrawLayerEffector {
   public:
    virtual ~DrawLayerEffector() = default;
    virtual int32_t GetDrawLayer() = 0;
    virtual uint32_t GetDrawLayerMask() = 0;
    virtual int32_t DrawLayer(intptr_t sceneArgument, MGLPaintContextInterface* paint, MGLImageObject* const* images,
                              uint32_t count, int32_t last) = 0;
  };

  // Receives an item's (or space's) events and draws its content.
  class ItemEventListener {
   public:
    virtual ~ItemEventListener() = default;
    virtual void OnItemEvent0(intptr_t value) = 0;
    virtual void OnPrepareToRender(intptr_t a, intptr_t b) = 0;
    virtual void OnItemRenderEvent(S3DScene* scene, int32_t layer) = 0;
    virtual void OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) = 0;
    virtual void OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) = 0;
    virtual void BeforeItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a,
                                       int32_t b) = 0;
    virtual void AfterItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a,
                                      int32_t b) = 0;
  };

  // The scene lock (MSystem::g_mutexGlobal). Lock answers the wait result:
  // 0 taken, 4 timed out, 1 error.
  static int32_t LockGlobal(int64_t timeoutMs);
  static int32_t UnlockGlobal();
  static int32_t GetGlobalLockCount();

  class Item : public S3DPhysicsScene::Object {
    ZSL_DECLARE_CLASS(Item, S3DPhysicsScene::Object)
   public:
    static constexpr uint32_t itemRender = 0x1;
    static constexpr uint32_t itemCollision = 0x2;
    static constexpr uint32_t itemTimer = 0x4;
    static constexpr uint32_t itemUpdateFrame = 0x8;
    static constexpr uint32_t itemNoParent = 0x10;
    static constexpr uint32_t itemAtEye = 0x20;
    static constexpr uint32_t itemFacingView = 0x40;
    static constexpr uint32_t itemNearTest = 0x200;
    static constexpr uint32_t itemFarTest = 0x400;
    static constexpr uint32_t itemExcluded = 0x1000;
    static constexpr uint32_t kCameraRelative = itemNoParent | itemAtEye | itemFacingView;
    static constexpr int32_t kDefaultDrawLayer = phaseStaticItem1;
    // Bytes of the saved form: the local transform, the draw layer, the flags.
    static constexpr uint32_t kSavedBytes = 128;

    Item() = default;
    // Parent reference, listener, name, local transform, layer, option,
    // flags and layer mask; no owner and a reset base transform.
    Item(const Item& other);
    Item& operator=(const Item&) = delete;
    // Leaves the owner's list under the scene lock.
    ~Item() override;

    ZSLResult WriteData(MSystem::SFileInterface* file) override;
    ZSLResult ReadData(MSystem::SFileInterface* file) override;

    S3DPhysicsScene::Actor* GetPhysicsActor() override { return nullptr; }
    ZSLObject* GetOwnerObject() override { return this; }
    S3DVector GetPosition() override;
    void SetPosition(const S3DVector& position) override;
    S3DFloatQuaternion GetOrientation() override;
    void SetOrientation(const S3DFloatQuaternion& q) override;

    virtual const S3DMatrix* GetLocalMatrix() const { return &m_local.matrix; }
    virtual void SetLocalMatrix(const S3DMatrix& matrix);
    virtual const S3DVector* GetLocalPosition() const { return &m_local.position; }
    virtual void SetLocalPosition(const S3DVector& position);
    virtual void GetColor(S3DColor& color);
    // The global transform in the frame (F, o): (F^-1 G, F^-1 (g - o)).
    virtual void GetGlobalTransformWith(S3DMatrix& matrix, S3DVector& position, const S3DMatrix& frame,
                                        const S3DVector& origin);
    // The global transform in space's frame (the scene's for null).
    virtual void GetGlobalTransformFor(S3DMatrix& matrix, S3DVector& position, Space* space);
    virtual void OnTimer(S3DScene* scene, uint32_t elapsedMs);
    virtual void OnUpdateFrame(S3DScene* scene);
    // The owner space lets the item go (taken out or moved elsewhere), not
    // when the item dies: what the item lent to spaces it takes back here.
    virtual void OnLeavingSpace(Space* space);
    virtual void NotifyEvent0(intptr_t value);
    virtual void OnPrepareToRender(intptr_t a, intptr_t b);
    virtual void OnRenderEvent(S3DScene* scene, int32_t layer);
    virtual void RenderCollision(S3DScene* scene, S3DCollision* collector);
    virtual void Render(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b);
    virtual void DrawCollision(S3DScene* scene, S3DCollision* collector);
    virtual void Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b);
    virtual int32_t Lock(int64_t timeoutMs = -1, int64_t reserved = -1);
    virtual int32_t Unlock();
    virtual int32_t GetLockCount();

    // The parent reference's target (always a space), or null.
    Space* GetParentSpace() const;
    Space* GetOwnerSpace() const;
    S3DScene* GetScene() const;
    ItemEventListener* SetEventListener(ItemEventListener* listener);
    ItemEventListener* GetEventListener() const { return m_pListener; }
    void GetParentTransform(S3DMatrix& matrix, S3DVector& position);
    void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position);
    // Follows space (the owner for null) and keeps the place in the scene.
    void ChangeParentSpace(Space* space);
    // Follows space (the owner for null) with a reset base transform.
    void ResetParentSpace(Space* space);

    const LocalTransform& GetLocalTransform() const { return m_local; }
    LocalTransform& GetLocalTransformForWrite() { return m_local; }
    const S3DMatrix& GetBaseMatrix() const { return m_baseMatrix; }
    const S3DVector& GetBasePosition() const { return m_basePosition; }
    const char16_t* GetName() const { return m_pwszName; }
    void SetName(const char16_t* name) { m_pwszName = name; }
    int32_t GetDrawLayer() const { return m_nDrawLayer; }
    void SetDrawLayer(int32_t layer) { m_nDrawLayer = layer; }
    int32_t GetRenderOption() const { return m_nRenderOption; }
    void SetRenderOption(int32_t option) { m_nRenderOption = option; }
    uint32_t GetItemFlags() const { return m_nFlags; }
    void SetItemFlags(uint32_t flags) { m_nFlags = flags; }
    uint32_t GetLayerMask() const { return m_nLayerMask; }
    void SetLayerMask(uint32_t mask) { m_nLayerMask = mask; }

   protected:
    friend class Space;
    // The item part of a saved form (kSavedBytes): written from and read
    // into the fields; reading refuses (false, nothing changed) a draw
    // layer outside 0..21.
    void PutSavedPart(uint8_t* bytes) const;
    bool TakeSavedPart(const uint8_t* bytes);
    // (M, t) of the item's place in the scene for drawing, camera-relative
    // forms included; false when none of 0x70 is set (then the local
    // transform is appended to the parent's).
    bool CameraRelativeTransform(S3DScene* scene, S3DMatrix& matrix, S3DVector& position) const;

    MSystem::SSyncReference m_owner;
    MSystem::SSyncReference m_parent;
    S3DMatrix m_baseMatrix;
    S3DVector m_basePosition{0.0, 0.0, 0.0};
    ItemEventListener* m_pListener = nullptr;
    const char16_t* m_pwszName = nullptr;
    LocalTransform m_local;
    int32_t m_nDrawLayer = kDefaultDrawLayer;
    int32_t m_nRenderOption = 4;
    uint32_t m_nFlags = itemRender;
    uint32_t m_nLayerMask = 0;
  };

  class Space : public MGLObject, public LocalShader, public SpaceInfo, public DrawLayerEffector {
    ZSL_DECLARE_CLASS(Space, MGLObject)
   public:
    static constexpr uint32_t spaceNoParent = 0x10;
    static constexpr uint32_t spaceAtEye = 0x20;
    static constexpr uint32_t spaceFacingView = 0x40;
    static constexpr uint32_t spaceNearTest = 0x200;
    static constexpr uint32_t spaceFarTest = 0x400;
    static constexpr uint32_t spaceHidden = 0x800;
    static constexpr uint32_t spaceExcluded = 0x1000;
    static constexpr uint32_t kCameraRelative = spaceNoParent | spaceAtEye | spaceFacingView;

    Space() = default;
    // Local shader (deep), local transform, name, both references, base
    // transform, flags, layers, options, listener and layer effector;
    // child spaces, items, effectors, timers and discarded items empty (a
    // member is listed by its one owner only).
    Space(const Space& other);
    Space& operator=(const Space&) = delete;
    // Kind tests and casts also answer LocalShader (its interface pointer).
    ~Space() override;

    ZSLResult WriteData(MSystem::SFileInterface* file) override;
    ZSLResult ReadData(MSystem::SFileInterface* file) override;

    // The first owner up the chain that is a scene; null at a space owned
    // by nothing or by something else.
    virtual S3DScene* GetScene() const;
    virtual void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position);
    // Local positions through the parents' local transforms only (base
    // transforms are not applied); stops after a parent with flag 0x10.
    virtual S3DVector GetGlobalPosition();
    virtual void GetColor(S3DColor& color);
    // The transform in space's frame: local transforms composed up to
    // space (returned), or, when space is not met, expressed through its
    // global transform (null returned).
    virtual Space* GetTransformIn(S3DMatrix& matrix, S3DVector& position, Space* space);
    virtual void GetLocalMatrix(S3DMatrix& matrix) const { matrix = m_local.matrix; }
    virtual void SetLocalMatrix(const S3DMatrix& matrix);
    virtual void GetLocalPosition(S3DVector& position) const { position = m_local.position; }
    virtual void SetLocalPosition(const S3DVector& position);
    // The same two reads by reference (the bone walks read them often).
    const S3DMatrix& GetLocalMatrix() const { return m_local.matrix; }
    const S3DVector& GetLocalPosition() const { return m_local.position; }
    // Timers, then child spaces, then items with flag 0x4. Children that
    // step inside the walk (below) are gone into with a stack of its own,
    // so a chain of them nests no call per level.
    virtual void OnTimer(S3DScene* scene, uint32_t elapsedMs);
    // A class whose step is its own work around the plain one (timers,
    // children, items) answers true, and the parent's step walks down into
    // it: BeginTimerSteps runs first and answers how many plain steps
    // follow now (it may change their milliseconds); before each,
    // BeforeTimerStep; after each (its items done), EndTimerStep. A class
    // answering false is stepped through its OnTimer. The plain space
    // answers true for itself only: a derived class that steps otherwise
    // keeps its own OnTimer.
    virtual bool StepsInTimerWalk() const;
    virtual uint32_t BeginTimerSteps(S3DScene* scene, uint32_t& elapsedMs);
    virtual void BeforeTimerStep(S3DScene* scene);
    virtual void EndTimerStep(S3DScene* scene, uint32_t elapsedMs);
    // This space's own timers only (finished ones dropped), then the
    // scene's notification.
    void StepTimers(S3DScene* scene, uint32_t elapsedMs);
    virtual void FinishTimers(S3DScene* scene);
    virtual void OnUpdateFrame(S3DScene* scene);
    virtual void BroadcastEvent0(intptr_t value);
    virtual void BroadcastPrepareToRender(intptr_t a, intptr_t b);
    virtual void PrepareToRender(S3DScene* scene, int32_t layer);
    virtual void RenderCollision(S3DScene* scene, S3DCollision* collector, uint32_t layerMask);
    // One layer's drawing: the space's transform, near and far tests,
    // shading overrides, custom shader and uniforms around its children
    // and items of that layer; the context's state restored after.
    virtual void Render(S3DScene* scene, S3DRenderContextInterface* context, uint32_t overrideBits, int32_t layer,
                        int32_t a, int32_t b);
    virtual void DrawContents(S3DScene* scene, S3DRenderContextInterface* context, int32_t layer, int32_t a,
                              int32_t b);
    virtual int32_t Lock(int64_t timeoutMs = -1, int64_t reserved = -1);
    virtual int32_t Unlock();
    virtual int32_t GetLockCount();

    // DrawLayerEffector.
    int32_t GetDrawLayer() override { return m_nDrawLayer; }
    uint32_t GetDrawLayerMask() override;
    int32_t DrawLayer(intptr_t sceneArgument, MGLPaintContextInterface* paint, MGLImageObject* const* images,
                      uint32_t count, int32_t last) override;

    // The shading flags a space draws with: of v = override | bits, the
    // bits not switched off by v's high half decide low 0x8 (bit 0), low
    // 0x80000 (bit 1), high 0x10 (bit 2) and high 0x20 (bit 4).
    static uint64_t ComposeShadingFlags(uint64_t flags, uint32_t shadingOverride, uint32_t overrideBits);

    // ---- Items ----
    void AddItem(Item* item);
    void InsertItem(uint32_t index, Item* item);
    // Taken out and its owner reference released; false when absent, or
    // when its parent reference pointed elsewhere (removed all the same).
    bool RemoveItem(Item* item);
    // RemoveItem, then deleted with this space.
    void DiscardItem(Item* item);
    void ClearItems();
    uint32_t GetItemCount() const { return m_items.GetLength(); }
    Item* GetItem(uint32_t index) const { return index < m_items.GetLength() ? m_items[index] : nullptr; }
    int32_t FindItemIndex(const char16_t* name) const;
    Item* FindItem(const char16_t* name) const;

    // ---- Child spaces ----
    // Refused (false, nothing changed) for null, this space or one of its
    // ancestors: the tree would close a loop.
    bool AddSpace(Space* space);
    bool InsertSpace(uint32_t index, Space* space);
    bool RemoveSpace(Space* space);
    void ClearSpaces();
    uint32_t GetSpaceCount() const { return m_spaces.GetLength(); }
    Space* GetSpace(uint32_t index) const { return index < m_spaces.GetLength() ? m_spaces[index] : nullptr; }
    int32_t FindSpaceIndex(const char16_t* name) const;
    Space* FindSpace(const char16_t* name) const;

    // ---- Timers (not owned unless the timer says so) ----
    void AddTimer(Timer* timer);
    void RemoveTimer(Timer* timer);
    void ClearTimers();
    uint32_t GetTimerCount() const { return m_timers.GetLength(); }
    Timer* GetTimer(uint32_t index) const { return index < m_timers.GetLength() ? m_timers[index] : nullptr; }

    // ---- Tree ----
    // The parent reference's target (always a space), or null.
    Space* GetParentSpace() const { return ParentLink(); }
    Space* GetOwnerSpace() const;
    // True when space lies below this one along owner references.
    bool IsAncestorOf(const Space* space) const;
    // True when this space lies on space's parent chain (space included).
    bool IsOnParentChainOf(const Space* space) const;
    void GetParentTransform(S3DMatrix& matrix, S3DVector& position);
    // Follows space (the owner for null), keeping the place in the scene;
    // false (nothing changed) when space's parent chain reaches this space.
    bool ChangeParentSpace(Space* space);
    bool ResetParentSpace(Space* space);

    // ---- Flags and layers ----
    uint32_t SetFlags(uint32_t set, uint32_t clear);
    uint32_t GetFlags() const { return m_nFlags; }
    uint32_t GetEffectiveFlags() const { return m_nEffectiveFlags; }
    void SetEffectiveFlags(uint32_t flags) { m_nEffectiveFlags = flags; }
    uint32_t GetEffectiveLayerMask() const { return m_nEffectiveLayerMask; }
    void SetEffectiveLayerMask(uint32_t mask) { m_nEffectiveLayerMask = mask; }
    void EnableLayer(int32_t index);
    void DisableLayer(int32_t index);
    uint32_t GetExtraLayers() const { return m_nExtraLayers; }
    uint32_t GetHiddenLayers() const { return m_nHiddenLayers; }
    bool IsLayerHidden(int32_t index) const;
    uint32_t SetHiddenLayers(uint32_t set, uint32_t clear);
    void HideLayer(int32_t index);
    void ShowLayer(int32_t index);
    void SetDrawLayer(int32_t layer) { m_nDrawLayer = layer; }
    void SetOwnDrawLayerMask(uint32_t mask) { m_nDrawLayerMask = mask; }
    float GetLayerParameter() const { return m_fpLayerParameter; }
    void SetLayerParameter(float parameter) { m_fpLayerParameter = parameter; }
    void SetLayerOptions(int32_t first, int32_t second);
    void GetLayerOptions(int32_t& first, int32_t& second) const;
    // Kept sorted by draw layer (equal layers in insertion order).
    void AddEffector(DrawLayerEffector* effector);
    uint32_t GetEffectorCount() const { return m_effectors.GetLength(); }
    DrawLayerEffector* GetListedEffector(uint32_t i) const {
      return i < m_effectors.GetLength() ? m_effectors[i] : nullptr;
    }
    // The list is kept across frames: an item that lists its effector here
    // every frame checks first and takes it out when it hides or dies.
    bool HasEffector(const DrawLayerEffector* effector) const { return m_effectors.IndexOf(effector) >= 0; }
    // Every entry of effector; whether there was one.
    bool RemoveEffector(const DrawLayerEffector* effector);
    // Deleted after the frame by the scene's preparation walk.
    void AddPendingRemoval(ZSLObject* object) {
      if (object) m_pendingRemovals.Add(object);
    }
    uint32_t GetPendingRemovalCount() const { return m_pendingRemovals.GetLength(); }

    const LocalTransform& GetLocalTransform() const { return m_local; }
    LocalTransform& GetLocalTransformForWrite() { return m_local; }
    const S3DMatrix& GetBaseMatrix() const { return m_baseMatrix; }
    const S3DVector& GetBasePosition() const { return m_basePosition; }
    const char16_t* GetName() const { return m_pwszName; }
    void SetName(const char16_t* name) { m_pwszName = name; }
    ItemEventListener* GetEventListener() const { return m_pListener; }

   protected:
    friend class S3DScene;
    friend class Item;
    // The parent reference's target seen as the space it always is.
    Space* ParentLink() const { return static_cast<Space*>(static_cast<MGLObject*>(m_parent.GetTarget())); }
    // Points both references of space at this one.
    void Adopt(Space* space);
    // Every change of a space's parent reference goes through here, so
    // that each space knows how many spaces follow it.
    void SetParentLink(Space* parent);
    // Releases the owner reference, and the parent one when it points here;
    // true when it did.
    bool ReleaseChild(Space* space);
    bool ReleaseChild(Item* item);
    // Owner reference to owner, for the scene's root space.
    void SetOwnerObject(MSystem::SObject* owner) { m_owner.SetReference(owner); }
    // Takes a dying child or item out of the list (no reference changes).
    void Forget(Space* space);
    void Forget(Item* item);
    // Would listing space here close a loop?
    bool ClosesLoop(const Space* space) const;
    // The subtree from here down with a stack of its own (a chain 100,000
    // deep nests no calls): enter(s) runs s's own part first and answers
    // whether to go on into s; descend(s, child) whether to go into that
    // child; leave(s) runs once s's children are done. A child of a class
    // of its own is handed to visit(child) whole, for its own walk.
    template <class Enter, class Descend, class Leave, class Visit>
    void WalkDown(Enter enter, Descend descend, Leave leave, Visit visit);
    // One space's part of Render: what it set up around its children and
    // undoes after them.
    struct RenderFrame {
      Space* space;
      uint32_t next;
      uint32_t childBits;
      uint64_t shading;
      uint64_t composed;
      MSystem::SObject* previousShader;
      bool shaderAttached;
    };
    // Placement, distance tests, shading, shader, uniforms and the
    // listener's before-call; false (nothing left set up) when the space
    // draws nothing.
    bool BeginRender(S3DScene* scene, S3DRenderContextInterface* context, uint32_t overrideBits, int32_t a,
                     int32_t b, RenderFrame& frame);
    // Items, own contents, the listener's calls, then the state restored.
    void EndRender(S3DScene* scene, S3DRenderContextInterface* context, int32_t layer, int32_t a, int32_t b,
                   const RenderFrame& frame);
    // The items of these child spaces and of every space under them are
    // taken off the scene's collision entries (they leave the scene).
    void ForgetCollisionOwnersUnder(Space* const* spaces, uint32_t count);

    LocalTransform m_local;
    const char16_t* m_pwszName = nullptr;
    MSystem::SSyncReference m_owner;
    MSystem::SSyncReference m_parent;
    S3DMatrix m_baseMatrix;
    S3DVector m_basePosition{0.0, 0.0, 0.0};
    // Spaces whose parent reference points here: with none, this space
    // cannot lie on another's parent chain (the loop tests skip the walk).
    uint32_t m_nFollowers = 0;
    uint32_t m_nEffectiveFlags = 1;
    uint32_t m_nEffectiveLayerMask = 0;
    uint32_t m_nFlags = 0;
    uint32_t m_nExtraLayers = 0;
    uint32_t m_nHiddenLayers = 0;
    int32_t m_nDrawLayer = 0;
    uint32_t m_nDrawLayerMask = 0;
    float m_fpLayerParameter = 0.0f;
    int32_t m_nLayerOptions[2] = {0, 0};
    ItemEventListener* m_pListener = nullptr;
    DrawLayerEffector* m_pLayerEffector = nullptr;
    MSystem::SPointerArray<DrawLayerEffector> m_effectors;
    MSystem::SPointerArray<Space> m_spaces;
    MSystem::SPointerArray<Item> m_items;
    MSystem::SPointerArray<Timer> m_timers;
    // Above 0 while the timers are stepped: removals then only clear their
    // slot, and the list is closed up when the outermost step ends.
    int32_t m_nTimerSteps = 0;
    MSystem::SPointerArray<Item> m_discarded;
    // Objects released during the frame, deleted after it (PrepareSpace
    // hands them to the procedure queue); deleted with the space when
    // still here.
    MSystem::SArray<ZSLObject*> m_pendingRemovals;
    // The notes of the last preparation of this subtree, until the parent
    // (or the call that prepared it) takes them.
    FrameNotes m_preparedNotes;
  };

  // An item that is at the same time a physics scene simulated in its place.
  class PhysicsSceneItem : public Item, public S3DPhysicsScene {
    ZSL_DECLARE_CLASS(PhysicsSceneItem, Item)
   public:
    using Item::operator new;
    using Item::operator delete;
    // Kind tests and casts answer for the item side and for the physics
    // scene (its embedded part); the part's root operations are these.
    PhysicsSceneItem() = default;
    ~PhysicsSceneItem() override;
  };

  // ---- The scene ----
  // The projection record: centre x, y, focal distance, scale, aspect,
  // near, far.
  using ScreenProjection = S3DScreenProjection;
  // One eye of a stereo view pair: rotation, position and the offsets the
  // render pass adds to the projection's centre x, centre y, focal distance
  // and aspect factor; 112 bytes, the same in memory and in saved data.
  struct ViewTransform {
    S3DMatrix matrix;
    S3DVector position{0.0, 0.0, 0.0};
    float offsets[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Eye at (offset, 0, 0) facing (-offset, 0, distance); centre x offset
    // parameter, the other offsets 0.
    void SetParallaxEye(double offset, double distance, double parameter);
  };
  struct FogRecord {
    uint32_t color = 0;
    double start = 0.0;
    double end = 10000.0;
  };
  struct EnvironmentMap {
    MGLImageObject* image = nullptr;
    int32_t mapping = 0;
    S3DFloatMatrix matrix;
  };
  struct CubeMapParameters {
    S3DVector position{0.0, 0.0, 0.0};
    uint32_t renderFlagsA = 0x4000000;
    uint32_t renderFlagsB = 0;
    uint32_t phaseMaskLow = 0x7C0;
    uint32_t phaseMaskHigh = 0;
  };
  struct OffsetBorder {
    uint32_t color = 0;
    uint32_t coefficient1 = 0;
    uint32_t coefficient2 = 0;
  };
  struct PhysicsStatistics {
    int32_t steps = 0;
    double totalMs = 0.0;
    double longestMs = 0.0;
  };
  // Most workers the scene lets run: the sharable lock's table holds 64
  // threads, the updating one among them.
  static constexpr int32_t kMaxWorkers = MSystem::SSharableMutex::kMaxEntries - 1;

  S3DScene();
  S3DScene(const S3DScene&) = delete;
  S3DScene& operator=(const S3DScene&) = delete;
  ~S3DScene() override;

  // Collider operations over the three collision sets (s3d_scene_queries.cpp).
  // The bounding sphere merges the static, dynamic and physics sets' in
  // that order; the touch test (the point test with a radius) asks physics,
  // static, dynamic; the sphere test static, dynamic, physics; both stop at
  // the first hit. The segment test asks all three with one record.
  bool GetBoundingSphere(S3DVector& centre, double& radius) override;
  bool IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
  bool IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) override;
  bool IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                         S3DColliderHitInfo& info) override;

  virtual void GetProjection(ScreenProjection& out) const { out = m_projection; }
  virtual void GetCurrentProjection(ScreenProjection& out) const { out = m_currentProjection; }
  // 0 for view 0, else 3.
  virtual int32_t GetViewProjection(ScreenProjection& out, int32_t view) const;
  virtual void SetProjection(const ScreenProjection& projection);
  virtual void SetParallax(double x, double y, double z);
  virtual int32_t Lock(int64_t timeoutMs = -1, int64_t reserved = -1);
  virtual int32_t Unlock();
  virtual int32_t GetLockCount();
  virtual MSystem::SSharableMutex* GetSyncObject();
  // Run after a space's timers when they changed something; empty here.
  virtual void OnTimersNotified(Space* space);
  virtual const char16_t* GetTypeName() const { return u"Quillon4.Scene"; }

  bool GetParallax(double& x, double& y, double& z) const;
  // Explicit eye transforms for views 0 and 1 in place of those the
  // parallax triple gives, until the next SetParallax (a camera's own pair
  // still comes first).
  void SetViewTransforms(const ViewTransform& view0, const ViewTransform& view1);
  const ViewTransform* GetViewTransforms() const { return m_explicitViews; }
  bool UsesViewTransforms() const { return m_fParallaxViews; }

  // ---- Cameras (s3d_scene_queries.cpp) ----
  // Under the scene lock; null clears the reference.
  virtual void SetMainCamera(Camera* camera);
  // Releases the main and the listener reference where they hold camera.
  virtual void DetachCamera(Camera* camera);
  Camera* GetMainCamera() const;
  // The listener camera when that reference holds one, else the main one.
  Camera* GetListenerCamera() const;
  Item* GetCurrentCamera() const { return m_pCurrentCamera; }
  // Makes camera current and derives the view (null clears the camera and
  // the origin offset).
  void SetCurrentCamera(Camera* camera);
  // The view (rotation V, position V eye) of a camera from its fields or
  // from its camera operations; identity and zero for null. Neither touches
  // the scene.
  static S3DVector GetCameraTransform(S3DMatrix& matrix, S3DVector& position, Camera* camera);
  static S3DVector GetItemCameraTransform(S3DMatrix& matrix, S3DVector& position, Camera* camera);
  // View matrix x point minus the camera position.
  void PointToView(S3DVector& point) const;
  const S3DVector* GetCameraTarget() const { return &m_vTarget; }
  const S3DVector* GetCameraTop() const { return &m_vTop; }
  const S3DMatrix* GetCameraParentMatrix() const { return &m_matCameraParent; }

  // ---- View mapping (the current projection) ----
  void ProjectToScreen(S2DVector& screen, const S3DVector& viewPoint) const;
  void ProjectToScreenScaled(S2DVector& screen, S2DVector& scales, const S3DVector& viewPoint) const;
  // The ray through a screen point in scene coordinates (unit direction,
  // origin at the camera's eye).
  void GetScreenRay(S3DVector& direction, S3DVector& origin, const S2DVector& screen, Camera* camera) const;
  // The coordinates along axisU and axisV of where the screen point's ray
  // meets the plane (all in space's coordinates); (0, 0) for a plane seen
  // edge-on.
  void ScreenToPlane(S2DVector& point, Camera* camera, Space* space, const S3DVector& origin,
                     const S3DVector& axisU, const S3DVector& axisV) const;
  // Rectangle {x, y, width, height} on the screen.
  struct ScreenRectangle {
    double x, y, width, height;
  };
  bool IsSphereInView(const S3DMatrix& matrix, const S3DVector& centre, const ScreenRectangle& rectangle,
                      double radius) const;
  bool IsBeyondVisibleFar(Item* item) const;
  bool IsWithinVisibleNear(Item* item) const;
  void ItemPointToView(Item* item, S3DVector& point) const;
  void SpacePointToView(Space* space, S3DVector& point) const;

  // ---- Item queries ----
  Item* FindItemAtSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info);
  Item* FindItemAtPoint(const S3DVector& point, float radius, S3DColliderHitInfo& info);
  Item* FindItemOnSegment(const S3DVector& from, const S3DVector& to, float thickness, S3DColliderHitInfo& info);

  // ---- Sound ----
  // Updates the item's volumes from the listener camera (when there is
  // one), then starts its player: the player's result, 1 without one.
  int32_t PlaySoundItem(SoundItem* item, int64_t flags);

  // ---- Shadow cascades (s3d_scene_shadow_cascade.cpp) ----
  // The values a cascade's projection record is set up with.
  struct ShadowCascade {
    S3DVector centre;
    double half, extent, density, zNear, zFar;
    double angle1, angle2;
  };
  static ShadowCascade ComputeShadowCascade(const ShadowMapBuffer& buffer, const S3DLightEntry& light,
                                            int32_t cascade, int32_t width, const S3DVector& target,
                                            const S3DVector& eye);
  // ComputeShadowCascade handed to the record's set-up: its result.
  int32_t SetUpShadowCascade(S3DRenderContextInterface* context, S3DRenderContextInterface::ShadowMapInfo& record,
                             const ShadowMapBuffer& buffer, const S3DLightEntry& light, int32_t cascade,
                             const MGLSize& size, const S3DVector& target, const S3DVector& eye);

  // ---- Tree ----
  Space& GetRootSpace() { return m_root; }
  bool AddSpace(Space* space);
  bool RemoveSpace(Space* space) { return m_root.RemoveSpace(space); }
  PhysicsSceneItem& GetPhysicsRoot() { return m_physicsRoot; }

  // ---- Workers ----
  int32_t GetWorkerLimit() const { return m_nWorkerLimit; }
  // Kept to 0..kMaxWorkers.
  void SetWorkerLimit(int32_t limit);
  int32_t GetUpdateNesting() const { return __atomic_load_n(&m_nUpdateNesting, __ATOMIC_ACQUIRE); }
  int32_t GetRunningWorkers() const { return __atomic_load_n(&m_nRunningWorkers, __ATOMIC_ACQUIRE); }

  // ---- Update section and jobs (s3d_scene_jobs.cpp) ----
  // Takes the scene lock for the whole section; sections nest.
  int32_t BeginUpdate();
  // Runs what is still pending here, waits for every job and for idle
  // workers (not when called from inside one of this scene's jobs: the
  // outer close waits), then leaves the lock; stores the section's
  // duration. 1 when no section is open.
  int32_t EndUpdate();
  double GetUpdateTime() const { return m_fpLastUpdateMs; }
  int32_t WaitForJobs();
  // Each runs its work at once outside an update section or when the
  // pending stack is full (worker limit reached); else queues it as a job.
  void PostSpaceTimer(Space* space, uint32_t elapsedMs);
  void PostSpacePrepare(Space* space, bool visible, JobCounter* counter);
  void PostSpaceRenderEvent(Space* space, int32_t phase);
  // Queue the work as a job and answer true, or answer false and leave the
  // work to the caller (outside an update section, or the stack is full):
  // walks use these to go on down on their own stack instead of nesting.
  bool TryPostSpaceTimer(Space* space, uint32_t elapsedMs);
  bool TryPostSpacePrepare(Space* space, bool visible, JobCounter* counter);
  bool TryPostSpaceRenderEvent(Space* space, int32_t phase);
  // Jobs a thread runs inside jobs (a wait runs pending jobs itself) nest
  // to this depth at most: deeper down, a walk posts no jobs and a wait
  // takes no job it does not wait for, so a deep tree never nests calls
  // per level.
  static constexpr int32_t kMaxNestedJobs = 8;
  // Pops and runs the most recent pending job until none is left.
  void RunPendingJobs();
  // A recycled or new counter (count 0, event signalled); null only when
  // out of memory.
  JobCounter* AcquireJobCounter();
  // Runs pending jobs (first those this counter counts) until the counter
  // reaches 0, then recycles it.
  void WaitJobCounter(JobCounter* counter);
  // A counter that counts every job the calling thread posts from now on.
  JobCounter* PushThreadJobCounter();
  void PopThreadJobCounter(JobCounter* counter);
  // The worker body: joins the held scene lock as a sharer and runs
  // pending jobs; a worker that cannot join leaves them to the update
  // thread.
  void BackgroundTask();
  uint32_t GetPendingJobCount();

  // ---- Frame step ----
  // Steps physics (unless PrepareToRender did this frame), then the tree
  // and the effectors inside one update section. A call from inside the
  // step does nothing.
  virtual void OnTimer(uint32_t elapsedMs);
  // Asks the owner for another frame; nothing here.
  virtual void PostSceneUpdate();
  // Rebuilds the collision sets and, with more than 0.001 s pending, runs
  // one physics step; under the scene lock.
  void StepPhysics();
  // Effective flags and layer masks of the subtree of space.
  void UpdateSpaceMasks(Space* space, bool visible);
  // The collision pass of space into set for the layers of mask, when the
  // space's effective layer mask has any of them.
  void RenderCollisionMask(S3DCollision* set, Space* space, uint32_t mask);
  // The per-frame preparation walk (removals, lights, first camera, masks,
  // private-render list).
  void PrepareSpace(Space* space, bool visible);
  const MSystem::SArray<Space*>& GetPrivateRenderSpaces() const { return m_privateSpaces; }
  S3DCollision& GetStaticCollision() { return m_staticCollision; }
  S3DCollision& GetDynamicCollision() { return m_dynamicCollision; }
  uint32_t GetCurrentCollisionMask() const { return m_nCurrentCollisionMask; }

  // ---- Frame preparation and render passes (s3d_scene_render.cpp) ----
  // Stages of a frame.
  static constexpr int32_t stageMain = 0;
  static constexpr int32_t stageShadowMap = 1;
  static constexpr int32_t stageCubeMap = 2;
  static constexpr int32_t kMaxTargets = 8;
  // Render flags of the shadow-map passes.
  static constexpr uint32_t kShadowRenderFlagsA = 0x1060000;
  static constexpr uint32_t kShadowRenderFlagsC = 16;
  // A context's capacity record: room for the largest any renderer fills
  // (the software renderers write 128 bytes); the frame reads the feature
  // word (bits 1 frame buffers, 2 any texture size, 4 multitexture, 8
  // buffer objects, 0x100 a lit shading program, 0x200 several draw
  // buffers) and the largest number of shadow maps.
  static constexpr uint32_t kCapacityWords = 32;
  static constexpr uint32_t kCapacityFeatureWord = 9;
  static constexpr uint32_t kCapacityShadowMapWord = 8;
  // Device feature bits that offer the shadow-map filter.
  static constexpr uint32_t kShadowFilterFeatures = 0x1000 | 0x20000;
  // The largest shadow image side when the device tells none.
  static constexpr int32_t kDefaultLargestTexture = 4096;

  // PrepareToRender, then (on 0) Render (context, -1) and EndRender.
  int32_t RenderScene(Camera* camera, S3DRenderContextInterface* context);
  // Lights, first camera, private spaces, effectors, light scale, shadow
  // maps (unless bit 0 of flags), cube map, physics; 1 without a camera.
  int32_t PrepareToRender(Camera* camera, uint32_t flags, intptr_t reserved = 0);
  int32_t EndRender();
  // One view (-1 single, 0 right eye, 1 left eye); null draws into the own
  // context and the scene's targets.
  int32_t Render(S3DRenderContextInterface* context, int32_t view);
  void RenderView(S3DRenderContextInterface* context, Camera* camera, bool clearWithBackColor, uint32_t renderFlagsA,
                  uint32_t renderFlagsB, uint32_t phaseMaskLow, uint32_t phaseMaskHigh);
  void RenderCubeMap(MGLImageObject* image, MGLImageObject* depthImage, const S3DVector& position,
                     uint32_t renderFlagsA, uint32_t renderFlagsB, uint32_t phaseMaskLow, uint32_t phaseMaskHigh);
  // The cascades of one light drawn (0 when its filter could not be had).
  int32_t RenderShadowMap(ShadowMapBuffer* buffer, const S3DLightEntry& entry, int32_t maxMaps);
  void SetLightEntries(S3DRenderContextInterface* context);
  void ApplyRenderSettings(S3DRenderContextInterface* context, bool forCubeMap);
  void BindLayerTextures(S3DRenderContextInterface* context, MGLImageObject* layerImage, MGLImageObject* depthImage,
                         int32_t modeA, int32_t modeB);
  void RenderPhase(S3DRenderContextInterface* context, Space* space, int32_t phase, int32_t renderFlagsA,
                   int32_t renderFlagsB, uint32_t renderFlagsC);
  void RenderPrivateSpace(S3DRenderContextInterface* context, Space* space, int32_t renderFlagsA, int32_t renderFlagsB,
                          uint32_t renderFlagsC);
  void RenderPrivateSpaces(S3DRenderContextInterface* context, int32_t renderFlagsA, int32_t renderFlagsB,
                           uint32_t renderFlagsC);
  // The phase's event broadcast inside an update section, when space's
  // effective layer mask has the phase.
  void PhaseEvent(Space* space, int32_t phase);
  // Adds a light's share to the frame's light total; inside a preparation
  // in the walk's order.
  void AddLightContribution(const S3DMatrix& matrix, const S3DVector& position, const S3DLightEntry& light);
  // That share: the brightness, attenuated by the distance to the eye.
  double LightContribution(const S3DMatrix& matrix, const S3DVector& position, const S3DLightEntry& light) const;

  // Contexts (not owned; null gives back the scene's own plain ones, which
  // keep the parameters and draw nothing).
  void SetRenderContexts(S3DRenderContextInterface* own, S3DRenderContextInterface* layer,
                         S3DRenderContextInterface* copy);
  S3DRenderContextInterface* GetOwnContext() const { return m_pOwnContext; }
  S3DRenderContextInterface* GetLayerContext() const { return m_pLayerContext; }
  S3DRenderContextInterface* GetCopyContext() const { return m_pCopyContext; }
  // Stores the device (forgetting the cached shadow filter when it
  // changes) and hands it to the three contexts and the tree; the first
  // failing context's result, else 0.
  int32_t SetRenderDevice(S3DRenderDevice* device);
  S3DRenderDevice* GetRenderDevice() const { return m_pRenderDevice; }
  void SetTargetImages(MGLImageObject* target, MGLImageObject* zbuffer, intptr_t reserved,
                       MGLImageObject* secondaryTarget, MGLImageObject* secondaryZBuffer);
  void SetMultiTargetImages(MGLImageObject* const* targets, uint32_t count, MGLImageObject* const* secondaryTargets);
  const MSystem::SArray<MGLImageObject*>& GetMultiTargetList() const { return m_multiTargets; }
  // A null work buffer stands for the main one.
  void SetLayerBuffers(MGLImageObject* colour, MGLImageObject* depth, MGLImageObject* workColour,
                       MGLImageObject* workDepth);
  void SetStereoTargets(MGLImageObject* leftTarget, MGLImageObject* leftSecondary, double x, double y);
  const MGLImageRect& GetTargetRect() const { return m_rectTarget; }
  const MGLImageRect& GetCurrentViewport() const { return m_rectViewport; }
  uint32_t GetEffectiveDrawLayerMask() const { return m_nEffectiveDrawLayerMask; }
  uint32_t GetLightCount() const { return m_lights.GetLength(); }
  // The frame's light at index; null once that light has died.
  Light* GetLight(uint32_t index) const;
  const MSystem::SArray<S3DLightEntry>& GetLightEntries() const { return m_lightEntries; }
  const MSystem::SArray<int32_t>& GetShadowLights() const { return m_shadowLights; }
  double GetLightTotal() const { return m_fpLightTotal; }
  Camera* GetFirstCamera() const { return m_pFirstCamera; }
  // The depth image of the layer an effector is drawing (null outside).
  MGLImageObject* GetEffectorDepthImage() const { return m_pEffectorDepth; }

  // ---- Settings ----
  int32_t GetShadingMethod() const { return m_nShadingMethod; }
  void SetShadingMethod(int32_t method) { m_nShadingMethod = method; }
  void EnableSecondaryViewPerspective(bool enable) { m_fSecondaryViewPerspective = enable; }
  bool IsEnabledSecondaryViewPerspective() const { return m_fSecondaryViewPerspective; }
  bool GetBackColor(uint32_t& color) const {
    color = m_rgbBack;
    return m_fBackColor;
  }
  void SetBackColor(const uint32_t& color, bool enabled) {
    m_rgbBack = color;
    m_fBackColor = enabled;
  }
  void SetOriginAtCamera(bool flag) { m_fOriginAtCamera = flag; }
  double GetVisibleNearDistance() const { return m_fpVisibleNear; }
  double GetVisibleFarDistance() const { return m_fpVisibleFar; }
  void SetVisibleDistance(double nearDistance, double farDistance) {
    m_fpVisibleNear = nearDistance;
    m_fpVisibleFar = farDistance;
  }
  bool GetGlobalFog(FogRecord& fog) const {
    fog = m_fog;
    return m_fFog;
  }
  void SetGlobalFog(const FogRecord& fog, bool enabled) {
    m_fog = fog;
    m_fFog = enabled;
  }
  void EnableGlobalFog(bool enabled) { m_fFog = enabled; }
  void GetEnvironmentMap(EnvironmentMap& out) const { out = m_environment; }
  void SetEnvironmentMap(const EnvironmentMap& map) { m_environment = map; }
  // Phases outside 0..21 are ignored (reads answer 0).
  void SetLayerTextureMode(int32_t phase, int32_t modeA, int32_t modeB);
  void GetLayerTextureMode(int32_t phase, int32_t& modeA, int32_t& modeB) const;
  void EnableCubeMap(bool enabled) { m_fCubeMap = enabled; }
  bool IsEnabledCubeMap() const { return m_fCubeMap; }
  void SetCubeMapImage(MGLImageObject* image, MGLImageObject* depth);
  MGLImageObject* GetCubeMapImage() const { return m_pCubeImage; }
  bool IsCubeMapUpdateRequested() const { return m_fCubeMapUpdate; }
  bool GetCubeMapParam(CubeMapParameters& out) const {
    out = m_cubeParameters;
    return m_fCubeMapFixed;
  }
  void SetCubeMapParam(const CubeMapParameters& parameters) {
    m_cubeParameters = parameters;
    m_fCubeMapFixed = true;
  }
  void UpdateCubeMap() { m_fCubeMapUpdate = true; }
  void GetOffsetBorder(OffsetBorder& out) const { out = m_offsetBorder; }
  void SetOffsetBorder(const OffsetBorder& border) { m_offsetBorder = border; }
  double GetLastLightTotal() const { return m_fpLastLightTotal; }
  void SetLightScale(double scale, double colorScale) {
    m_fpLightScale = scale;
    m_fpLightColorScale = colorScale;
  }
  double GetLightScale() const { return m_fpLightScale; }
  double GetLightColorScale() const { return m_fpLightColorScale; }
  void SetDrawLayerMask(uint32_t mask) { m_nBaseDrawLayerMask = mask; }
  uint32_t GetDrawLayerMask() const { return m_nBaseDrawLayerMask; }
  void SetRenderingBufferSize(uint32_t size) { m_nRenderingBufferSize = size; }
  uint32_t GetRenderingBufferSize() const { return m_nRenderingBufferSize; }
  int32_t GetCurrentPhase() const { return m_nCurrentPhase; }
  int32_t GetCurrentView() const { return m_nCurrentView; }
  int32_t GetCurrentStage() const { return m_nCurrentStage; }
  // Camera-relative placement of (m, p) for the flags 0x20 and 0x40 of an
  // item or space: 0x40 turns by the inverse view matrix, 0x20 or 0x40 add
  // the eye position; the origin offset is always added.
  void PlaceCameraRelative(uint32_t flags, S3DMatrix& m, S3DVector& p) const;
  // The near and far tests of the buffer's current place: true when the
  // asked test rejects it (distance from the camera at or within the near
  // distance, at or beyond the far one).
  bool FailsDistanceTest(S3DRenderBufferInterface* buffer, bool nearTest, bool farTest) const;
  const S3DMatrix* GetViewMatrix() const { return &m_matView; }
  const S3DVector* GetCameraPosition() const { return &m_vCamera; }
  const S3DMatrix* GetInverseViewMatrix() const { return &m_matInverseView; }
  const S3DVector* GetEyePosition() const { return &m_vEye; }
  const S3DVector* GetOriginOffset() const { return &m_vOriginOffset; }
  // The perspective matrix of the view being drawn, as the context gave it
  // when the render began (zero before the first).
  const S4DFloatMatrix* GetScenePerspectiveMatrix() const { return &m_matPerspective; }
  // A space's phase-event broadcast, collision pass and layer drawing, each
  // only when the space's effective layer mask has the layer (the scene's
  // current phase for the drawing) or meets the mask.
  void PrepareSpaceLayer(Space* space, int32_t layer);
  void RenderSpaceCollision(Space* space, S3DCollision* collector, uint32_t mask);
  void RenderSpaceLayer(Space* space, S3DRenderContextInterface* context, int32_t a, int32_t b);

  // ---- Physics ----
  void SetPhysicsParameters(const float pair[2]) {
    m_fpPhysicsParameters[0] = pair[0];
    m_fpPhysicsParameters[1] = pair[1];
  }
  void GetPhysicsParameters(float pair[2]) const {
    pair[0] = m_fpPhysicsParameters[0];
    pair[1] = m_fpPhysicsParameters[1];
  }
  void PausePhysics(bool paused) { m_fPhysicsPaused = paused; }
  void AddPhysicsTime(float seconds) { m_fpPendingPhysicsTime += seconds; }
  float GetPendingPhysicsTime() const { return m_fpPendingPhysicsTime; }
  void GetPhysicsStatistics(PhysicsStatistics& out) const { out = m_physicsStatistics; }
  void ResetPhysicsStatistics() { m_physicsStatistics = PhysicsStatistics(); }
  void InvalidateStaticCollision() { m_fStaticCollisionDirty = true; }
  bool IsStaticCollisionDirty() const { return m_fStaticCollisionDirty; }
  // The entries of the last collision pass whose owner is one of items
  // lose that owner (a hit on them finds no item until the next pass).
  // Run as items leave a space of this scene, before they may die.
  void ForgetCollisionOwners(Item* const* items, uint32_t count);
  // A dying item stops being the frame's current or first camera.
  void ForgetFrameCamera(const Item* item);
  bool HasCollisionEntries() {
    return m_staticCollision.GetEntryCount() || m_dynamicCollision.GetEntryCount() ||
           m_physicsRoot.GetCollision().GetEntryCount();
  }
  bool IsPhysicsStepped() const { return m_fPhysicsStepped; }
  void ClearPhysicsStepped() { m_fPhysicsStepped = false; }

  // ---- Effectors (scene lock, then the list lock) ----
  void AddEffector(Effector* effector);
  // The object lives as long as its entry.
  void AdoptEffector(ZSLObject* object);
  // The first entry of that effector (of an empty reference for null).
  void RemoveEffector(Effector* effector);
  void ClearEffectors();
  void AddPostEffector(Effector* effector);
  void AdoptPostEffector(ZSLObject* object);
  void RemovePostEffector(Effector* effector);
  void ClearPostEffectors();
  uint32_t GetEffectorCount() const { return m_effectors.GetLength(); }
  uint32_t GetPostEffectorCount() const { return m_postEffectors.GetLength(); }
  // The object of the index-th entry (an adopted one's holder answers for
  // what it holds); null past the end.
  ZSLObject* GetEffectorAt(uint32_t index) const;
  // Phases 16 and 17 only; false (nothing changed) for any other.
  bool SetLayeredEffector(int32_t phase, LayeredEffector* effector);
  bool AdoptLayeredEffector(int32_t phase, ZSLObject* object);
  LayeredEffector* GetLayeredEffector(int32_t phase) const;
  // Sorted lists (list lock only). An effector inserted here is borrowed
  // for the frame (an effect item's, on the "prerender" event): it is kept
  // by the frame's pruning, which keeps only members of the effector lists
  // otherwise, until the next PrepareToRender or its withdrawal.
  void InsertSortedEffector(DrawLayerEffector* effector);
  void InsertSortedPostEffector(DrawLayerEffector* effector);
  // A borrowed effector that dies leaves both sorted lists.
  void WithdrawSortedEffector(const DrawLayerEffector* effector);
  const MSystem::SArray<DrawLayerEffector*>& GetSortedEffectors() const { return m_sortedEffectors; }
  const MSystem::SArray<DrawLayerEffector*>& GetSortedPostEffectors() const { return m_sortedPostEffectors; }
  // The first non-null element of a greater layer; the count when none.
  static uint32_t FindEffectorPosition(const MSystem::SArray<DrawLayerEffector*>& list, int32_t layer);
  static uint32_t GetCombinedLayerMask(const MSystem::SArray<DrawLayerEffector*>& list);

  // ---- Procedures ----
  // 6 when already started, else 0.
  int32_t StartProcedures();
  int32_t StopProcedures();
  bool AreProceduresStarted() const { return m_fProceduresStarted; }
  int32_t WaitForProcedures(int64_t timeoutMs);
  void MakeLastProcedureBarrier() { m_procedures.MarkLastAsBarrier(); }
  // Owned by the queue. Before StartProcedures it runs at once on this
  // thread, with anything else queued: the number run is returned.
  int32_t PostProcedure(MSystem::SProcedure* procedure, intptr_t argument, intptr_t reserved, bool barrier);
  int32_t PostFunction(MSystem::SProcedureCaller::Function function, intptr_t argument, intptr_t queueArgument,
                       bool barrier);

 protected:
  // Effector lists hold references; adopted objects sit in a holder.
  using EffectorList = MSystem::SArray<MSystem::SSyncReference*>;
  static void AppendReference(EffectorList& list, MSystem::SObject* target);
  static void RemoveFirst(EffectorList& list, Effector* effector);
  static void ClearList(EffectorList& list);
  static MSystem::SSmartObject* NewHolder(ZSLObject* object);
  // The holder of an object adopted already (in either list or a layered
  // slot), else a new one: an object adopted twice has one holder and dies
  // once, with its last entry. List lock held.
  MSystem::SSmartObject* HolderFor(ZSLObject* object) const;
  static MSystem::SObject* AsSObject(ZSLObject* object);
  // The object of an entry (an adopted one's holder answers for what it
  // holds); null for an empty entry.
  static ZSLObject* EntryObject(const MSystem::SSyncReference* entry);
  void InsertSorted(MSystem::SArray<DrawLayerEffector*>& list, DrawLayerEffector* effector);

  // The shared hold a worker takes on the scene lock (the sync object's
  // Share and Unshare); 0, or 1 when the thread could not join.
  virtual int32_t LockShared();
  virtual int32_t UnlockShared();

  // Update section and workers.
  struct ThreadCounters {
    uint32_t thread;
    MSystem::SArray<JobCounter*>* counters;
  };
  // A job for space with its run set, from the free list or new; null
  // outside an update section (nothing is posted there) or without memory.
  Job* AllocateSpaceJob(Space* space, void (*run)(Job* job));
  void AttachJobCounters(Job* job, JobCounter* counter);
  void RunJob(Job* job);
  void ScheduleBackgroundTask();
  // Queues job (filled but for its counters) when the stack has room; false
  // (job recycled) when the caller must run the work itself.
  bool QueueJob(Job* job, JobCounter* counter);
  ThreadCounters* FindThreadCounters(uint32_t thread, uint32_t* insertAt);
  static void BackgroundTaskProc(void* scene);
  void StepPhysicsLocked();
  // The second half of a space's preparation, once its children are
  // started: its items, the wait for the children's jobs, its masks.
  void FinishPreparedSpace(Space* space, bool visible, JobCounter* counter);
  // The preparation of a subtree, its notes left in the space.
  void PrepareSubtree(Space* space, bool visible);
  static void RunPrepareJob(Job* job);
  // Takes the notes into the frame's lists in their order, and frees them.
  void CommitFrameNotes(FrameNotes& notes);

 public:
  // Frees notes no one took (a space deleted with its notes).
  static void DropFrameNotes(FrameNotes& notes);

 protected:

  MSystem::SStopWatch m_updateWatch;
  int32_t m_nUpdateNesting = 0;
  bool m_fTimerStep = false;
  double m_fpLastUpdateMs = 0.0;
  MSystem::SCriticalSection m_csJobs;
  MSystem::SArray<JobCounter*> m_freeCounters;
  MSystem::SArray<Job*> m_freeJobs;
  MSystem::SArray<Job*> m_pendingJobs;
  JobCounter* m_pUpdateCounter = nullptr;
  int32_t m_nRunningWorkers = 0;
  MSystem::SSignalEvent m_workersIdle;
  int32_t m_nWorkerLimit = 0;
  MSystem::SArray<ThreadCounters> m_threadCounters;
  MSystem::SArray<Space*> m_privateSpaces;
  MSystem::SStopWatch m_physicsWatch;

  // Collision and physics.
  bool m_fStaticCollisionDirty = true;
  bool m_fPhysicsStepped = false;
  S3DCollision m_staticCollision;
  S3DCollision m_dynamicCollision;
  PhysicsSceneItem m_physicsRoot;
  float m_fpPhysicsParameters[2] = {0.0001f, 0.001f};
  bool m_fPhysicsPaused = false;
  float m_fpPendingPhysicsTime = 0.0f;
  PhysicsStatistics m_physicsStatistics;

  // Targets.
  uint32_t m_nBaseDrawLayerMask = 0;
  uint32_t m_nEffectiveDrawLayerMask = 0;

  // Parallax.
  double m_fpParallax[3] = {0.0, 1.0, 0.0};
  bool m_fParallaxViews = false;
  ViewTransform m_explicitViews[2];

  // Effectors.
  EffectorList m_effectors;
  MSystem::SArray<DrawLayerEffector*> m_sortedEffectors;
  EffectorList m_postEffectors;
  MSystem::SArray<DrawLayerEffector*> m_sortedPostEffectors;
  MSystem::SArray<DrawLayerEffector*> m_borrowedEffectors;  // this frame's, list lock
  MSystem::SSyncReference m_layered16;
  MSystem::SSyncReference m_layered17;
  MSystem::SCriticalSection m_csList;

  // Projection and settings.
  ScreenProjection m_projection;
  ScreenProjection m_currentProjection;
  int32_t m_nShadingMethod = 4;
  bool m_fSecondaryViewPerspective = false;
  bool m_fBackColor = false;
  uint32_t m_rgbBack = 0;
  double m_fpVisibleNear = 300.0;
  double m_fpVisibleFar = 5000.0;
  bool m_fFog = false;
  FogRecord m_fog;
  EnvironmentMap m_environment;
  bool m_fCubeMap = false;
  bool m_fCubeMapUpdate = false;
  bool m_fCubeMapFixed = false;
  CubeMapParameters m_cubeParameters;
  MGLImageObject* m_pCubeImage = nullptr;
  MGLImageObject* m_pCubeDepthImage = nullptr;
  int32_t m_nLayerTextureModes[2][kPhaseCount] = {};
  OffsetBorder m_offsetBorder;

  // Tree and per-frame state.
  Space m_root;
  double m_fpLightTotal = 0.0;
  double m_fpLastLightTotal = 0.0;
  double m_fpLightScale = 1.0;
  double m_fpLightColorScale = 1.0;
  MSystem::SSmartReference<Camera> m_mainCamera;
  MSystem::SSmartReference<Camera> m_listenerCamera;
  Item* m_pCurrentCamera = nullptr;
  S3DMatrix m_matCameraParent;
  S3DMatrix m_matView;
  S3DVector m_vCamera{0.0, 0.0, 0.0};
  S3DMatrix m_matInverseView;
  S4DFloatMatrix m_matPerspective = S4DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  S3DVector m_vTarget{0.0, 0.0, 0.0};
  S3DVector m_vEye{0.0, 0.0, 0.0};
  S3DVector m_vTop{0.0, 0.0, 0.0};
  bool m_fOriginAtCamera = false;
  S3DVector m_vOriginOffset{0.0, 0.0, 0.0};
  int32_t m_nCurrentStage = 0;
  int32_t m_nCurrentView = -1;
  int32_t m_nCurrentPhase = phaseEndFrame;
  uint32_t m_nCurrentCollisionMask = 0;
  uint32_t m_nRenderingBufferSize = 0x10000;
  MSystem::SProcedureQueue m_procedures;
  bool m_fProceduresStarted = false;

  // Frame: lights, cameras, contexts and targets.
  // The frame's lights from PrepareToRender to the next one, each through a
  // reference a dying light clears, so a light deleted before Render is
  // skipped rather than read.
  MSystem::SArray<MSystem::SSyncReference*> m_lights;
  void ClearFrameLights();
  MSystem::SArray<int32_t> m_shadowLights;
  MSystem::SArray<S3DLightEntry> m_lightEntries;
  Camera* m_pFirstCamera = nullptr;
  S3DRenderContext m_ownContextStore;
  S3DRenderContext m_layerContextStore;
  S3DRenderContext m_copyContextStore;
  S3DRenderContextInterface* m_pOwnContext = &m_ownContextStore;
  S3DRenderContextInterface* m_pLayerContext = &m_layerContextStore;
  S3DRenderContextInterface* m_pCopyContext = &m_copyContextStore;
  MSystem::SCriticalSection m_csRender;
  S3DRenderDevice* m_pRenderDevice = nullptr;
  S3DCustomShader* m_pShadowFilter = nullptr;
  bool m_fShadowFilterUnavailable = false;
  MGLImageObject* m_pTarget = nullptr;
  MGLImageObject* m_pSecondaryTarget = nullptr;
  MGLImageObject* m_pZBuffer = nullptr;
  MGLImageObject* m_pSecondaryZBuffer = nullptr;
  MGLImageObject* m_pLeftTarget = nullptr;
  MGLImageObject* m_pLeftSecondaryTarget = nullptr;
  MGLImageRect m_rectTarget;
  MGLImageRect m_rectViewport;
  MSystem::SArray<MGLImageObject*> m_secondaryMultiTargets;
  MSystem::SArray<MGLImageObject*> m_multiTargets;
  // Work colour, colour, work depth, depth.
  MGLImageObject* m_pLayerBuffers[4] = {nullptr, nullptr, nullptr, nullptr};
  MGLImageObject* m_pEffectorDepth = nullptr;

  struct LayerState;
  // Under the list lock: every effector of list into sorted, by layer.
  void CollectEffectors(MSystem::SArray<DrawLayerEffector*>& sorted, const EffectorList& list);
  // Drops the frame's effectors and private spaces that died or left since
  // PrepareToRender; a listed one is only ever compared, never read.
  void PruneFrameLists();
  // The first private space not in drawn, after pruning (what a space drawn
  // before deleted is gone); added to drawn. Null when all are drawn.
  Space* NextPrivateSpace(MSystem::SArray<Space*>& drawn);
  MGLImageObject* WorkColour() const { return m_pLayerBuffers[0] ? m_pLayerBuffers[0] : m_pLayerBuffers[1]; }
  MGLImageObject* WorkDepth() const { return m_pLayerBuffers[2] ? m_pLayerBuffers[2] : m_pLayerBuffers[3]; }
  S3DRenderContextInterface* PrepareLayerContext(LayerState& state, S3DRenderContextInterface* context);
  void ApplyEffectors(S3DRenderContextInterface* context, S3DRenderContextInterface* layerContext,
                      const MSystem::SArray<DrawLayerEffector*>& list, LayerState& state, uint32_t mask);
  void LayeredPasses(S3DRenderContextInterface* context, LayerState& state);
  void LayeredPhase(S3DRenderContextInterface* context, S3DRenderContextInterface* lc, LayerState& state,
                    int32_t phase);
  void CopyToWorkColour(S3DRenderContextInterface* lc, LayerState& state);
  void DrawEffectorLayer(DrawLayerEffector* effector, S3DRenderContextInterface* context, LayerState& state);
  void SetCameraFromView(S3DRenderContextInterface* context, const ViewTransform* view);
};

// The effectors the scene keeps in its lists (their behaviour is the
// effect passes').
class S3DScene::Effector : public MSystem::SObject, public S3DScene::DrawLayerEffector {
  ZSL_DECLARE_CLASS(Effector, MSystem::SObject)
 public:
  int32_t GetDrawLayer() override { return m_nDrawLayer; }
  uint32_t GetDrawLayerMask() override { return m_nDrawLayerMask; }
  int32_t DrawLayer(intptr_t, MGLPaintContextInterface*, MGLImageObject* const*, uint32_t, int32_t last) override {
    return last;
  }
  void SetDrawLayer(int32_t layer) { m_nDrawLayer = layer; }
  void SetDrawLayerMask(uint32_t mask) { m_nDrawLayerMask = mask; }
  // Stepped by the scene's OnTimer after the tree; nothing here.
  virtual void OnTimer(S3DScene* scene, uint32_t elapsedMs);

 protected:
  int32_t m_nDrawLayer = 0;
  uint32_t m_nDrawLayerMask = 0;
};

// Composes a layered pass's buffer onto the target: parameter is the
// composite's transparency, 0.0 opaque to 1.0 invisible.
class S3DScene::LayeredEffector : public S3DScene::Effector {
  ZSL_DECLARE_CLASS(LayeredEffector, Effector)
 public:
  double GetParameter() const { return m_fpParameter; }
  void SetParameter(double parameter) { m_fpParameter = parameter; }
  // round(parameter x 256) kept to 0..256 (NaN 0).
  int32_t GetTransparency() const;
  // Draws buffers[0] with transparency round(parameter x 256) (nothing
  // without it); 0.
  virtual int32_t DrawLayered(S3DScene* scene, S3DRenderContextInterface* context, MGLImageObject* const* buffers,
                              uint32_t count, intptr_t extra);

 protected:
  double m_fpParameter = 0.5;
};

// A count of outstanding jobs with a manual-reset event that is signalled
// exactly when the count is 0. Lives on the engine heap; recycled by the
// scene, never freed before it.
class S3DScene::JobCounter {
 public:
  static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
  static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
  JobCounter() { m_event.Create(1); }
  JobCounter(const JobCounter&) = delete;
  JobCounter& operator=(const JobCounter&) = delete;
  // One more job: the event is reset when the count leaves 0.
  void Add();
  // One job done: the event is set when the count reaches 0.
  void Finish();
  int32_t GetCount();
  bool IsSignalled() { return m_event.Wait(0) == 0; }
  MSystem::SSignalEvent& GetEvent() { return m_event; }

 private:
  int32_t m_nCount = 0;
  MSystem::SSignalEvent m_event;
  MSystem::SCriticalSection m_cs;
};

// A posted piece of work on one space. Records are zero-filled when made,
// recycled through the scene's free list and freed with the scene.
struct S3DScene::Job {
  static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
  static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
  MSystem::SArray<JobCounter*> counters;
  S3DScene* scene = nullptr;
  Space* target = nullptr;
  intptr_t reserved = 0;
  int32_t visible = 0;
  uint32_t elapsedMs = 0;
  int32_t phase = 0;
  void (*run)(Job* job) = nullptr;
};

// Deletes the objects a space released during a frame, on the procedure
// queue after every procedure queued before it.
class S3DScene::SpaceDelayRemoveProc : public ZSLObject, public MSystem::SProcedure {
  ZSL_DECLARE_CLASS(SpaceDelayRemoveProc, ZSLObject)
 public:
  using ZSLObject::operator new;
  using ZSLObject::operator delete;
  // Takes every entry of pending, which is left empty.
  explicit SpaceDelayRemoveProc(MSystem::SArray<ZSLObject*>& pending);
  ~SpaceDelayRemoveProc() override;
  int32_t Run() override;
  uint32_t GetCount() const { return m_objects.GetLength(); }

 private:
  void DeleteAll();
  MSystem::SArray<ZSLObject*> m_objects;
};

// A timer of a space: stepped each frame until it reports it has finished.
// Its runtime record names SObject as the base (the MGLObject level is not
// in it), so readers that want an MGLObject never restore timers.
class S3DScene::Timer : public MGLObject {
  ZSL_DECLARE_CLASS(Timer, MSystem::SObject)
 public:
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  // True when finished (the base finishes at its first step).
  virtual bool OnTimer(S3DScene* scene, Space* space, uint32_t elapsedMs);
  // True when the space should drop it (the base: true).
  virtual bool Finish(S3DScene* scene, Space* space);
  bool IsOwned() const { return m_fOwned; }
  void SetOwned(bool owned) { m_fOwned = owned; }

 protected:
  bool m_fOwned = true;
};

}  // namespace MirelGL
