// S3DBulletItemInterface: the bullet store of a bullet item: live bullets,
// their simulation step against the scene's colliders, their collision
// rendering and the listeners that hear every event.
//
// Rules that hold throughout:
// - Every operation that touches the bullet array or the listener list
//   holds the store's recursive lock; listener calls run inside it, and a
//   listener may fire, stop or kill bullets from there (the step re-reads
//   the array and its count after each call), clear the store (the step
//   then ends) or add and remove listeners (no other listener misses the
//   event); a step asked for inside the step does nothing. A listener never calls back into the store's locking
//   operations for another thread's sake: the lock order is store, then
//   controller, then emitter / sound / sub-composition.
// - A track-length change takes the scene lock, then the store's, and never
//   waits for one while holding the other.
// - A BulletRecord is one zero-filled block from zsl_stub_malloc: the header,
//   then nTrackCapacity + 1 track vertices. nTrackCapacity is the
//   max_track_count the record was made under; every track walk is bounded
//   by it, never by the store's current count (which may change later).
// - Ids start at 1 and never take 0: a wrapped counter restarts at 1. A
//   record that cannot be allocated fires nothing and uses no id.
// - The live records' bytes (headers and whole tracks) stay within
//   SceneLimits::kBulletStoreBudget: a bullet past it is refused before any
//   memory is taken, counted, and the first refusal is reported once
//   (OnBulletBudgetExceeded; again only after a new track length); the
//   step goes on with the bullets it has.
// - Attachments (at most 8) belong to the bullet and are deleted with it;
//   the source object holds one reference per bullet; the script object's
//   reference is the bullet's.
// - Bits 0xF00 of a bullet's state are cleared at the end of each step.
// - The store is not a ZSLObject: its runtime-class record answers only for
//   itself, and FromObject reaches the store part of an object whose cast
//   hands it out (the bullet item's).
#pragma once
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "zsl/zsl_object.h"

namespace Vantor {
class LObject;
}

namespace MirelGL {

class S3DCollider;

class S3DBulletItemInterface {
 public:
  // Store flags (the flags word of the store).
  static constexpr uint32_t flagCollider = 0x1;
  static constexpr uint32_t flagCollision = 0x2;
  static constexpr uint32_t flagPierce = 0x100;
  static constexpr uint32_t flagDirection = 0x200;
  static constexpr uint32_t flagLaser = 0x400;
  static constexpr uint32_t flagMultiHit = 0x800;
  static constexpr uint32_t flagTransform = 0x1000;

  // Bullet state bits.
  static constexpr uint32_t bulletPhase0 = 0x1;  // tested, never set here
  static constexpr uint32_t bulletFading = 0x2;
  static constexpr uint32_t bulletHitInterval = 0x4;
  static constexpr uint32_t bulletStopping = 0x8;
  static constexpr uint32_t bulletGuide = 0x10;
  static constexpr uint32_t bulletMoved = 0x100;
  static constexpr uint32_t bulletBeamPlaced = 0x200;
  static constexpr uint32_t bulletTrackFull = 0x400;
  static constexpr uint32_t bulletStepMark = 0x800;  // cleared every step, never set here
  static constexpr uint32_t bulletSkipCollision = 0x1000;
  static constexpr uint32_t bulletKill = 0x2000;
  static constexpr uint32_t kPhaseBits = 0xF;
  static constexpr uint32_t kNoCollisionBits = 0x1F;
  static constexpr uint32_t kStepBits = 0xF00;

  static constexpr int32_t kMaxAttachments = 8;
  // The longest track a store takes: a document's max_track_count of
  // 2^31 - 1 would make every bullet a block of 48 GB, zero-filled at once.
  static constexpr int32_t kTrackCountLimit = SceneLimits::kMaxBulletTrack;
  static constexpr uint32_t kFireReserveStep = 64;

  // An object a bullet is fired for, with an intrusive count: each bullet
  // holds one reference and deletes the object when the count falls to 0
  // or below.
  class BulletSource : public ZSLObject {
    ZSL_DECLARE_CLASS(BulletSource, ZSLObject)
   public:
    std::atomic<int32_t> m_nRefCount{0};
  };

  struct BulletRecord {
    int32_t nAttachments;
    ZSLObject* pAttachments[kMaxAttachments];
    BulletSource* pSource;
    Vantor::LObject* pScript;
    float fpAge;
    float fpLife;
    float fpPhaseTime;
    float fpBaseThickness;
    float fpThickness;
    float fpBeamLength;
    S3DVector vHead;
    S3DVector vVelocity;
    uint32_t id;
    uint32_t flags;
    int32_t alpha;
    int32_t nTrackCount;
    // The max_track_count the record was allocated under: the track holds
    // nTrackCapacity + 1 vertices.
    int32_t nTrackCapacity;
    // Vertex 0 is the head; vertex k where the head was k steps ago.
    S3DVector* Track() { return reinterpret_cast<S3DVector*>(this + 1); }
    const S3DVector* Track() const { return reinterpret_cast<const S3DVector*>(this + 1); }
  };

  struct BulletHit {
    S3DCollision::MeshCollision* pEntry;
    S3DCollision::MeshCollision* pTopEntry;
    S3DFloatVector ptHit;
    S3DFloatVector vNormal;
    int32_t iTrack;
  };

  // The working list of one hit test (one buffer serves a whole step).
  struct BulletHitList {
    MSystem::SArray<BulletHit> hits;
    // Past kLinearHits hits, the position of each top-level entry's hit
    // (hits[0..nIndexed) are in it): a piercing bullet among 100,000
    // objects would otherwise search the list once per candidate.
    static constexpr uint32_t kLinearHits = 16;
    std::unordered_map<const S3DCollision::MeshCollision*, uint32_t> index;
    uint32_t nIndexed = 0;
    // The hit of a top-level entry, or -1.
    int32_t Find(const S3DCollision::MeshCollision* top);
    void Reset();
    S3DBulletItemInterface* pInterface = nullptr;
    S3DFloatVector vDirection;
    int32_t iTrack = 0;
    // The transform T (bullet space to scene) of the step.
    S3DFloatMatrix matT;
    S3DFloatVector vT;
  };

  class BulletListener : public MSystem::SObject {
    ZSL_DECLARE_CLASS(BulletListener, MSystem::SObject)
   public:
    virtual bool IsDisabled() { return false; }
    virtual void OnFireBullet(S3DBulletItemInterface* store, BulletRecord* bullet) = 0;
    virtual void OnHitBullet(S3DBulletItemInterface* store, S3DSceneComposer::ItemSerializer* hitSerializer,
                             S3DCollision::MeshCollision* topEntry, const S3DFloatVector& point,
                             const S3DFloatVector& normal, BulletRecord* bullet, int32_t track) = 0;
    virtual void OnPreUpdateBullets(S3DBulletItemInterface* store, float dt, BulletRecord* const* bullets,
                                    uint32_t count) = 0;
    virtual void OnUpdateBullets(S3DBulletItemInterface* store, float dt, BulletRecord* const* bullets,
                                 uint32_t count) = 0;
    virtual void OnRenderBulletCollision(void* context, S3DCollision* set, S3DBulletItemInterface* store,
                                         BulletRecord* const* bullets, uint32_t count) = 0;
    virtual void OnRenderBullets(void* context, S3DBulletItemInterface* store, BulletRecord* const* bullets,
                                 uint32_t count) = 0;
  };

  class BulletController;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  // Itself when rc's class-name text is the store's; else null.
  S3DBulletItemInterface* DynamicCast(const ZSLRuntimeClass* rc);
  // The store part of an object whose cast answers it, or null.
  static S3DBulletItemInterface* FromObject(ZSLObject* object);

  S3DBulletItemInterface();
  S3DBulletItemInterface(const S3DBulletItemInterface&) = delete;
  S3DBulletItemInterface& operator=(const S3DBulletItemInterface&) = delete;
  virtual ~S3DBulletItemInterface();

  // --- slots
  virtual void FireBullets(const S3DVector* positions, const S3DVector* velocities, const float* thicknesses,
                           BulletSource* const* sources, uint32_t n);
  // Null when the record cannot be allocated or the array cannot grow
  // (nothing fired, no event, no id used), or when a listener cleared the
  // store inside the fire event (the bullet is gone with the rest).
  virtual BulletRecord* FireBullet(const S3DVector& position, const S3DVector& velocity, float thickness,
                                   BulletSource* source, Vantor::LObject* script);
  // Null past the store's budget (the refusal counted) or when the
  // allocator refuses.
  virtual BulletRecord* AllocateBullet();
  virtual void FreeBullet(BulletRecord* bullet);
  virtual void ClearBullets();
  virtual void GetItemGlobalTransform(S3DMatrix& matrix, S3DVector& position) = 0;
  virtual void UpdateBullets(S3DCollider* collider, const S3DMatrix& matrix, const S3DVector& position, float dt);
  virtual void RenderBulletCollision(void* context, S3DCollision* set);
  virtual void RenderBullets(void* context);

  // The bytes of one record made under a track count.
  static uint64_t RecordBytes(int32_t trackCount);
  // Bytes of the live records, and the bullets refused for the budget.
  uint64_t GetLiveBulletBytes() const { return m_nLiveBytes.load(std::memory_order_relaxed); }
  uint64_t GetRefusedBulletCount() const { return m_nRefused.load(std::memory_order_relaxed); }

  // --- listeners
  void AddBulletListener(BulletListener* listener);
  void RemoveBulletListener(BulletListener* listener);
  uint32_t GetBulletListenerCount();
  BulletListener* GetBulletListener(uint32_t index);

  // --- bullets
  bool IsBulletAlive(const BulletRecord* bullet);
  uint32_t GetBulletCount();
  // Under the lock; null past the end.
  BulletRecord* GetBullet(uint32_t index);
  void NotifyBulletFired(BulletRecord* bullet);
  void NotifyBulletHit(S3DCollision::MeshCollision* entry, const S3DFloatVector& point, const S3DFloatVector& normal,
                       BulletRecord* bullet, int32_t track);
  bool AttachBulletInstance(BulletRecord* bullet, ZSLObject* object);
  ZSLObject* FindBulletInstance(BulletRecord* bullet, const ZSLRuntimeClass* rc);
  void PushTrackPoint(BulletRecord* bullet, const S3DVector& point);
  void StartFadeOut(BulletRecord* bullet);
  void StartHitInterval(BulletRecord* bullet);
  void StopBullet(BulletRecord* bullet) { bullet->flags |= bulletStopping; }
  void KillBullet(BulletRecord* bullet) { bullet->flags |= bulletKill; }
  void LockBullets() { m_lock.Lock(); }
  void UnlockBullets() { m_lock.Unlock(); }

  // --- parameters
  uint32_t GetBulletFlags() const { return m_nFlags; }
  void SetBulletFlags(uint32_t flags) { m_nFlags = flags; }
  void SetBulletFlag(uint32_t flag, bool on) { m_nFlags = on ? (m_nFlags | flag) : (m_nFlags & ~flag); }
  uint32_t GetNextBulletId() const { return m_nNextId; }
  void SetNextBulletId(uint32_t id) { m_nNextId = id; }
  int32_t GetMaxTrackCount() const { return m_nMaxTrackCount; }
  // A new value above 0 clears every bullet under the scene lock and the
  // store's; 0, a negative value, one above kTrackCountLimit or the
  // current one changes nothing.
  void SetMaxTrackCount(int32_t count);
  int32_t GetColliderTrackCount() const { return m_nColliderTrackCount; }
  void SetColliderTrackCount(int32_t count) { m_nColliderTrackCount = count; }
  float GetColliderRadius() const { return m_fpColliderRadius; }
  void SetColliderRadius(float radius) { m_fpColliderRadius = radius; }
  uint32_t GetColliderClasses() const { return m_nColliderClasses; }
  void SetColliderClasses(uint32_t classes) { m_nColliderClasses = classes; }
  uint32_t GetCollisionClasses() const { return m_nCollisionClasses; }
  void SetCollisionClasses(uint32_t classes) { m_nCollisionClasses = classes; }
  double m_fpBulletLife = 2.0;
  double m_fpBulletFadeout = 0.5;
  double m_fpLaserPreTime = 0.0;
  double m_fpLaserPreThickness = 0.2;
  double m_fpLaserPreAlpha = 0.5;
  double m_fpLaserFlashTime = 0.3;
  double m_fpLaserFlashThickness = 2.0;
  double m_fpHitInterval = 0.033;
  double m_fpBeamMaxLength = 100.0;

  // One step of one bullet: 0 nothing done, 1 stepped, 2 remove.
  int32_t MoveBullet(BulletRecord* bullet, double dt);
  // Fills the hit list for one bullet; true when it found hits.
  bool HitTestBullet(S3DCollider* collider, BulletRecord* bullet, float radius);
  void NotifyBulletHits(BulletRecord* bullet);
  const BulletHitList& GetHitList() const { return m_hitList; }

 protected:
  // Called at the first bullet refused for the budget since the store was
  // made or its track length changed, under the store's lock; the bullet
  // item reports it.
  virtual void OnBulletBudgetExceeded() {}

 private:
  static int32_t SegmentHitCallback(S3DColliderHitInfo* info, const S3DFloatVector* point,
                                    const S3DFloatVector* normal, S3DCollision::MeshCollision* entry, int32_t index);
  static int32_t SphereHitCallback(S3DColliderHitInfo* info, const S3DFloatVector* point,
                                   const S3DFloatVector* normal, S3DCollision::MeshCollision* entry, int32_t index);
  void InitHitRecord(S3DColliderHitInfo& info, S3DColliderHitInfo::Callback callback);
  S3DVector ToScene(const S3DVector& p) const;
  // Returns the hit item serializer of an entry's user object, or null.
  static S3DSceneComposer::ItemSerializer* HitSerializerOf(S3DCollision::MeshCollision* topEntry);
  template <class F>
  void ForEachListener(F f);

  MSystem::SPointerArray<BulletRecord> m_bullets;
  uint32_t m_nNextId = 1;
  uint32_t m_nFlags = 0;
  int32_t m_nMaxTrackCount = 2;
  int32_t m_nColliderTrackCount = 1;
  float m_fpColliderRadius = 0.1f;
  uint32_t m_nColliderClasses = 0x41;
  uint32_t m_nCollisionClasses = 4;
  // Counts ClearBullets calls: a step sees a listener's clearing by it.
  uint32_t m_nClearCount = 0;
  // Set while UpdateBullets runs: a nested step does nothing.
  bool m_fStepping = false;
  bool m_fBudgetReported = false;
  std::atomic<uint64_t> m_nLiveBytes{0};
  std::atomic<uint64_t> m_nRefused{0};
  MSystem::SPointerArray<BulletListener> m_listeners;
  MSystem::SCriticalSection m_lock;
  // The step's transform T (scene = M p + t), in double precision.
  S3DMatrix m_stepMatrix;
  S3DVector m_stepPosition;
  BulletHitList m_hitList;
};

// A composition controller that is also a bullet listener: the base of the
// bullet controllers. The listener part answers for its own class.
class S3DBulletItemInterface::BulletController : public S3DSceneComposer::Controller,
                                                 public S3DBulletItemInterface::BulletListener {
 public:
  using ZSLBaseClass = S3DSceneComposer::Controller;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  // The listener part for the listener's class, else the controller.
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  explicit BulletController(const char16_t* keyword) : Controller(keyword) {}
  ~BulletController() override;
  bool IsDisabled() override { return (GetControllerFlags() & ctrlDisabled) != 0; }
  // The listener part of an object, or null.
  static BulletListener* ListenerOf(ZSLObject* object) {
    return object ? static_cast<BulletListener*>(object->DynamicCast(&BulletListener::m_RuntimeClass)) : nullptr;
  }
};

}  // namespace MirelGL
