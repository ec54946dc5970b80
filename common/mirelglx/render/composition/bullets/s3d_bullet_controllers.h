// The bullet controllers: listeners of a bullet item's store that give its
// bullets a look. S3DBulletDrawController ("bullet_drawer") hands every
// live bullet, once per prerender pass, to a particle render target of the
// composition: as a billboard, or (for targets that draw instances) as an
// instance laid along a run of track points. S3DBulletParticleController
// ("bullet_particle") turns fire, hit and flight events into particles of a
// particle emitter of the composition.
//
// Rules that hold throughout:
// - Drawing runs inside the bullet store's lock on the render pass's
//   thread; the scratch arrays belong to the controller and are reused
//   from pass to pass.
// - Track reads are bounded by each record's own track (nTrackCapacity):
//   a render position past the track takes the oldest valid vertex.
// - Stopping bullets (after a hit) and empty slots are not drawn.
// - The particle controller holds the emitter's (recursive) lock inside the
//   store's and its own around every draw of the emitter's generator.
// - A bullet's wind noise is held by its SoundInstancePtr attachment, whose
//   destruction stops it: a freed bullet is silent at once. No instance is
//   started for a bullet that has no free attachment slot.
// - Every sound position handed to a sound item is in that item's space
//   (through the inverse of its global transform).
// - A sub-composition instance is taken only where it will be held: never
//   for a bullet without a free attachment slot; a null instance changes
//   nothing. The effect lists only record which instances to give back;
//   an entry whose item is gone, or that its item no longer knows, is
//   dropped without a call.
// - An effect takes no instance from an item that holds
//   SceneLimits::kMaxBulletEffectInstances live ones: refused, counted,
//   the first refusal reported.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_store.h"
#include "common/mirelglx/render/composition/bullets/s3d_named_item_target.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "system/mcl_randomizer.h"
#include "system/s_critical_section.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DBulletDrawController : public S3DBulletItemInterface::BulletController {
 public:
  using ZSLBaseClass = S3DBulletItemInterface::BulletController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  enum RotationAxis : int32_t { axisX = 0, axisY, axisZ, axisW };

  S3DBulletDrawController();
  ~S3DBulletDrawController() override;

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
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void SetRenderTarget(S3DParticleRenderTarget* target, const char16_t* name);
  S3DParticleRenderTarget* GetRenderTarget() const { return m_target.Get(); }

  // --- bullet events (only rendering draws)
  void OnFireBullet(S3DBulletItemInterface*, S3DBulletItemInterface::BulletRecord*) override {}
  void OnHitBullet(S3DBulletItemInterface*, S3DSceneComposer::ItemSerializer*, S3DCollision::MeshCollision*,
                   const S3DFloatVector&, const S3DFloatVector&, S3DBulletItemInterface::BulletRecord*,
                   int32_t) override {}
  void OnPreUpdateBullets(S3DBulletItemInterface*, float, S3DBulletItemInterface::BulletRecord* const*,
                          uint32_t) override {}
  void OnUpdateBullets(S3DBulletItemInterface*, float, S3DBulletItemInterface::BulletRecord* const*,
                       uint32_t) override {}
  void OnRenderBulletCollision(void*, S3DCollision*, S3DBulletItemInterface*,
                               S3DBulletItemInterface::BulletRecord* const*, uint32_t) override {}
  // context: the scene of the prerender pass (its current camera turns
  // instances toward the view), or null.
  void OnRenderBullets(void* context, S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* const* bullets,
                       uint32_t count) override;

  double m_fpRenderPosition = 0.0;
  double m_fpRenderZoom = 1.0;
  S3DVector m_vRotForAngle{0.0, 0.0, 1.0};
  double m_fpRotSpeed = 0.0;
  int32_t m_nRotAxis = axisW;
  bool m_fEnableRot = false;
  bool m_fRotForDir = false;

 private:
  // Resolves the name in the owner's composition; false when no render
  // target was found (the reference is then cleared).
  bool ResolveRenderTarget();

  MSystem::SSmartReference<S3DParticleRenderTarget> m_target;
  MSystem::SString m_strTarget;
  MSystem::SArray<float> m_positions;  // 4 floats each
  MSystem::SArray<int32_t> m_frames;
  MSystem::SArray<S3DColor> m_colors;
  MSystem::SArray<float> m_sizes;
  MSystem::SArray<S3DParticleRenderTarget::Trail> m_trails;
  MSystem::SArray<float> m_matrices;  // 3 rows of 4 floats each
};

class S3DParticleSerializer;

class S3DBulletParticleController : public S3DBulletItemInterface::BulletController {
 public:
  using ZSLBaseClass = S3DBulletItemInterface::BulletController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  enum Timing : int32_t { timingFire = 0, timingBeamFire, timingHit, timingHitPre, timingHitNoPre, timingFlight, timingPreMove };
  enum DirectionType : int32_t { dirDefault = 0, dirFront, dirBack, dirHitNormal, dirHitReflect, dirOption };

  S3DBulletParticleController();
  ~S3DBulletParticleController() override;

  // --- properties
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void SetTargetParticle(S3DParticleSerializer* emitter, const char16_t* name);
  // The referenced object when it is a particle emitter, else null.
  S3DParticleSerializer* GetTargetParticle();
  bool ResolveTarget();

  // --- bullet events
  void OnFireBullet(S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* bullet) override;
  void OnHitBullet(S3DBulletItemInterface* store, S3DSceneComposer::ItemSerializer* hitSerializer,
                   S3DCollision::MeshCollision* entry, const S3DFloatVector& point, const S3DFloatVector& normal,
                   S3DBulletItemInterface::BulletRecord* bullet, int32_t track) override;
  void OnPreUpdateBullets(S3DBulletItemInterface*, float, S3DBulletItemInterface::BulletRecord* const*,
                          uint32_t) override {}
  void OnUpdateBullets(S3DBulletItemInterface* store, float dt, S3DBulletItemInterface::BulletRecord* const* bullets,
                       uint32_t count) override;
  void OnRenderBulletCollision(void*, S3DCollision*, S3DBulletItemInterface*,
                               S3DBulletItemInterface::BulletRecord* const*, uint32_t) override {}
  void OnRenderBullets(void*, S3DBulletItemInterface*, S3DBulletItemInterface::BulletRecord* const*,
                       uint32_t) override {}

  // count particles for one bullet: at position (or along its track) with
  // the hit normal, if any.
  void EmitForBullet(uint32_t count, S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* bullet,
                     const S3DFloatVector* position, const S3DFloatVector* normal, float dt);

  int32_t m_nGenCount = 0;
  int32_t m_nFlightTracks = 1;
  int32_t m_nTiming = timingFire;
  int32_t m_nDirType = dirFront;
  int32_t m_nSpeedDirType = dirBack;
  int32_t m_nFaceDirType = dirDefault;
  S3DFloatVector m_vDirection{0.0f, -1.0f, 0.0f};
  double m_fpGenCountByThickness = 0.0;
  double m_fpZoomByThickness = 1.0;
  double m_fpSpeedByThickness = 1.0;
  double m_fpGenSpeed = 1.0;
  double m_fpGenSpeedScale = 0.0;
  double m_fpZoomScale = 1.0;
  bool m_fUseColor = false;
  uint32_t m_rgbColorMul = 0xFFFFFFFFu;
  uint32_t m_rgbColorAdd = 0;

 private:
  S3DFloatVector ResolveDirection(int32_t type, const S3DFloatVector& fallback, const S3DFloatVector& velocity,
                                  const S3DFloatVector* normal) const;

  S3DNamedItemTarget<S3DParticleSerializer> m_target;
};


class S3DBulletSoundController : public S3DBulletItemInterface::BulletController {
 public:
  using ZSLBaseClass = S3DBulletItemInterface::BulletController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // A bullet's wind-noise instance; stops it when the bullet lets it go.
  class SoundInstancePtr : public ZSLObject {
   public:
    static ZSLRuntimeClass m_RuntimeClass;
    const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
    const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
    bool IsKindOf(const ZSLRuntimeClass* rc) const override { return m_RuntimeClass.IsDerivedFrom(rc); }
    ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
      return m_RuntimeClass.IsDerivedFrom(rc) ? this : nullptr;
    }
    SoundInstancePtr(S3DSoundItemSerializer* item, S3DSoundItemSerializer::Instance* instance);
    ~SoundInstancePtr() override;
    S3DSoundItemSerializer* GetSoundItem() const;
    // Null once the sound item has ended the instance (stopped, removed or
    // pushed out by its limit): a later instance may take its address.
    S3DSoundItemSerializer::Instance* GetInstance() const {
      return static_cast<S3DSoundItemSerializer::Instance*>(m_instance.GetTarget());
    }

   private:
    MSystem::SSyncReference m_item;
    MSystem::SSyncReference m_instance;  // owned by the sound item
  };

  S3DBulletSoundController();
  ~S3DBulletSoundController() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void ResolveFireSound() { Resolve(fireSound); }
  void ResolveHitSound() { Resolve(hitSound); }
  void ResolveWindNoiseSound() { Resolve(windSound); }
  // Points sound slot (0 fire, 1 hit, 2 wind noise) at an item, by name.
  void SetSoundItem(int32_t slot, S3DSoundItemSerializer* item, const char16_t* name);

  void OnFireBullet(S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* bullet) override;
  void OnHitBullet(S3DBulletItemInterface* store, S3DSceneComposer::ItemSerializer* hitSerializer,
                   S3DCollision::MeshCollision* entry, const S3DFloatVector& point, const S3DFloatVector& normal,
                   S3DBulletItemInterface::BulletRecord* bullet, int32_t track) override;
  void OnPreUpdateBullets(S3DBulletItemInterface*, float, S3DBulletItemInterface::BulletRecord* const*,
                          uint32_t) override {}
  void OnUpdateBullets(S3DBulletItemInterface* store, float dt, S3DBulletItemInterface::BulletRecord* const* bullets,
                       uint32_t count) override;
  void OnRenderBulletCollision(void*, S3DCollision*, S3DBulletItemInterface*,
                               S3DBulletItemInterface::BulletRecord* const*, uint32_t) override {}
  void OnRenderBullets(void*, S3DBulletItemInterface*, S3DBulletItemInterface::BulletRecord* const*,
                       uint32_t) override {}
  // The per-step move of every bullet's wind noise toward the camera
  // point (scene coordinates).
  void MoveWindNoises(S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* const* bullets,
                      uint32_t count, const S3DVector& camera);
  // The point of a bullet that its wind noise sits on, in scene
  // coordinates: on a laser the beam's point nearest to the camera.
  static S3DVector WindPoint(const S3DBulletItemInterface* store, const S3DBulletItemInterface::BulletRecord& bullet,
                             const S3DMatrix& matrix, const S3DVector& position, const S3DVector& camera);

  double m_fpVolume[3] = {1.0, 1.0, 1.0};

 private:
  enum Slot : int32_t { fireSound = 0, hitSound, windSound };
  void Resolve(int32_t slot);
  S3DSoundItemSerializer* SoundItem(int32_t slot);

  MSystem::SSyncReference m_sounds[3];
  MSystem::SString m_names[3];
};

class S3DSubCompositionSerializer;

// The sub-composition controller is an instance holder of every item it
// lists effects of: an effect the item takes back itself leaves the lists at
// once (the pool may hand it to another holder). The lists have their own
// lock, taken last and never held while an item is called.
class S3DBulletSubCompositionController : public S3DBulletItemInterface::BulletController,
                                          public S3DSubCompositionSerializer::InstanceHolder {
 public:
  using ZSLBaseClass = S3DBulletItemInterface::BulletController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  enum SlotIndex : int32_t { slotBullet = 0, slotFire, slotHit, slotTrail, kSlotCount };
  enum ListIndex : int32_t { listFire = 0, listHit, listTrail, kListCount };
  enum Orientation : int32_t { orientIdentity = 0, orientDirection = 1 };

  // A bullet's attachment: its own instance (given back with the bullet)
  // and the number of trail instances dropped for it. It is told by its
  // item when that instance is taken back otherwise, and forgets it then:
  // the pool may hand the same instance to another bullet.
  class Container : public ZSLObject, public S3DSubCompositionSerializer::InstanceHolder {
   public:
    static ZSLRuntimeClass m_RuntimeClass;
    const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
    const char* GetClassName() const override { return m_RuntimeClass.m_pszClassName; }
    bool IsKindOf(const ZSLRuntimeClass* rc) const override { return m_RuntimeClass.IsDerivedFrom(rc); }
    ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
      return m_RuntimeClass.IsDerivedFrom(rc) ? this : nullptr;
    }
    Container(S3DSubCompositionSerializer* item, S3DSceneComposer::Composition* instance);
    ~Container() override;
    S3DSubCompositionSerializer* GetItem() const;
    S3DSceneComposer::Composition* GetInstance() const { return m_pInstance.load(); }
    void OnInstanceReleased(S3DSceneComposer::Composition* instance) override;
    void OnSubCompositionGone() override;
    uint32_t m_nTrailCount = 0;

   private:
    MSystem::SSyncReference m_item;
    std::atomic<S3DSceneComposer::Composition*> m_pInstance;
  };

  S3DBulletSubCompositionController();
  ~S3DBulletSubCompositionController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void ResolveSubComposition(int32_t slot);
  // Points a slot at an item, by name.
  void SetSubComposition(int32_t slot, S3DSubCompositionSerializer* item, const char16_t* name);
  uint32_t GetInstanceListLength(int32_t list);
  S3DSceneComposer::Composition* GetListedInstance(int32_t list, uint32_t i);
  // Effect instances refused because their item held
  // SceneLimits::kMaxBulletEffectInstances live instances already.
  uint64_t GetRefusedInstanceCount() const { return m_nRefusedInstances.load(std::memory_order_relaxed); }

  void OnFireBullet(S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* bullet) override;
  void OnHitBullet(S3DBulletItemInterface* store, S3DSceneComposer::ItemSerializer* hitSerializer,
                   S3DCollision::MeshCollision* entry, const S3DFloatVector& point, const S3DFloatVector& normal,
                   S3DBulletItemInterface::BulletRecord* bullet, int32_t track) override;
  void OnPreUpdateBullets(S3DBulletItemInterface*, float, S3DBulletItemInterface::BulletRecord* const*,
                          uint32_t) override {}
  void OnUpdateBullets(S3DBulletItemInterface* store, float dt, S3DBulletItemInterface::BulletRecord* const* bullets,
                       uint32_t count) override;
  void OnRenderBulletCollision(void*, S3DCollision*, S3DBulletItemInterface*,
                               S3DBulletItemInterface::BulletRecord* const*, uint32_t) override {}
  void OnRenderBullets(void*, S3DBulletItemInterface*, S3DBulletItemInterface::BulletRecord* const*,
                       uint32_t) override {}

  // The instance's local transform in the item's frame for a bullet of
  // the bullets' space (M, P).
  static void PlaceSubCompositionInstance(S3DSceneComposer::Composition* instance, S3DSubCompositionSerializer* item,
                                          const S3DBulletItemInterface::BulletRecord& bullet, const S3DMatrix& m,
                                          const S3DVector& p, int32_t orientation, const S3DVector& size);

  double m_fpDropInterval = 0.2;
  S3DVector m_vDropRndPos;
  double m_fpDropRndZoom = 0.0;
  S3DVector m_vDropRndAngle1;
  S3DVector m_vDropRndAngle2;

 private:
  struct Slot {
    MSystem::SSyncReference target;
    MSystem::SString path;
    MSystem::SString unused;
    int32_t orientation = orientDirection;
    S3DVector size{1.0, 1.0, 1.0};
  };
  S3DSubCompositionSerializer* SlotItem(int32_t slot);
  // A new instance of item for a bullet effect; null past the item's cap
  // (counted, the first refusal reported) or when the item makes none.
  S3DSceneComposer::Composition* TakeInstance(S3DSubCompositionSerializer* item);
  void Place(S3DSceneComposer::Composition* instance, S3DSubCompositionSerializer* item, int32_t slot,
             const S3DBulletItemInterface::BulletRecord& bullet, const S3DMatrix& m, const S3DVector& p);
  void DropTrail(S3DSubCompositionSerializer* trail, Container& container,
                 const S3DBulletItemInterface::BulletRecord& bullet, const S3DMatrix& m, const S3DVector& p);
  // A listed effect instance with the item it came from (an owned
  // reference, cleared when that item goes).
  struct Listed {
    S3DSceneComposer::Composition* instance;
    MSystem::SSyncReference* item;
  };
  void List(int32_t list, S3DSceneComposer::Composition* instance, S3DSubCompositionSerializer* item);
  void ReleaseFinishedInstances(MSystem::SArray<Listed>& list);
  void OnInstanceReleased(S3DSceneComposer::Composition* instance) override;
  void OnSubCompositionGone() override {}  // the entries' references clear themselves

  Slot m_slots[kSlotCount];
  MSystem::SCriticalSection m_lock;
  MSystem::SCriticalSection m_listLock;  // the lists only
  MSystem::SArray<Listed> m_lists[kListCount];
  MSystem::SArray<MSystem::SSyncReference*> m_registered;  // the items holding this holder (m_lock)
  MirelCL::MCLRandomizer m_random;
  std::atomic<uint64_t> m_nRefusedInstances{0};
  std::atomic<bool> m_fInstanceCapReported{false};
};

}  // namespace MirelGL
