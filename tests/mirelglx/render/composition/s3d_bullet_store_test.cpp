// The bullet store: firing and ids, the step (life, fade, stopping, laser
// and beam), hit tests against collision sets, collision rendering, the
// listener events and what a failing allocator or a changed track length
// leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_store.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "bullet_test_support.h"
#include "support/heap_balance.h"
#include "system/s_synchronism.h"
#include "system/zsl_stub.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_bullet_store_test {

using Store = S3DBulletItemInterface;
using Bullet = Store::BulletRecord;
using V = S3DFloatVector;

S3DVector D(double x, double y, double z) { return S3DVector{x, y, z}; }

// Counts the blocks the allocator hooks hand out while it is installed, and
// can refuse every allocation.
class HookCounter {
 public:
  HookCounter() {
    s_live = 0;
    s_refuse = false;
    s_under = bullet_test::StubHooks::Install(Malloc, Realloc, Free);
  }
  ~HookCounter() { s_under.Restore(); }
  static int64_t Live() { return s_live; }
  static void Refuse(bool refuse) { s_refuse = refuse; }

 private:
  static void* Malloc(size_t n) {
    if (s_refuse) return nullptr;
    void* p = s_under.malloc(n);
    if (p) ++s_live;
    return p;
  }
  static void* Realloc(void* b, size_t n) {
    if (!b) return Malloc(n);
    return s_under.realloc(b, n);
  }
  static void Free(void* b) {
    if (b) --s_live;
    s_under.free(b);
  }
  static inline bullet_test::StubHooks s_under;
  static inline std::atomic<int64_t> s_live{0};
  static inline std::atomic<bool> s_refuse{false};
};

class TestStore : public Store {
 public:
  void GetItemGlobalTransform(S3DMatrix& matrix, S3DVector& position) override {
    matrix = S3DMatrix();
    position = S3DVector{};
  }
};

struct Hit {
  uint32_t id;
  S3DCollision::MeshCollision* top;
  V point;
  int32_t track;
};

// Records every event it hears.
class Recorder : public Store::BulletListener {
 public:
  void OnFireBullet(Store*, Bullet* b) override { fired.push_back(b->id); }
  void OnHitBullet(Store*, S3DSceneComposer::ItemSerializer*, S3DCollision::MeshCollision* top, const V& point,
                   const V&, Bullet* b, int32_t track) override {
    hits.push_back(Hit{b->id, top, point, track});
  }
  void OnPreUpdateBullets(Store*, float, Bullet* const*, uint32_t) override { order.push_back('p'); }
  void OnUpdateBullets(Store*, float, Bullet* const*, uint32_t) override { order.push_back('u'); }
  void OnRenderBulletCollision(void*, S3DCollision*, Store*, Bullet* const*, uint32_t) override { order.push_back('c'); }
  void OnRenderBullets(void*, Store*, Bullet* const*, uint32_t count) override {
    order.push_back('r');
    rendered = count;
  }
  std::vector<uint32_t> fired;
  std::vector<Hit> hits;
  std::string order;
  uint32_t rendered = 0;
};

// A collider over a collision set that counts and keeps the queries.
class CountingCollider : public S3DCollider {
 public:
  explicit CountingCollider(S3DCollision& set) : m_set(set) {}
  bool GetBoundingSphere(S3DVector& c, double& r) override { return m_set.GetBoundingSphere(c, r); }
  bool IsTouchingSphere(const S3DVector& c, float r, S3DColliderHitInfo& info) override {
    return m_set.IsTouchingSphere(c, r, info);
  }
  bool IsHitAgainstSphere(const S3DVector& c, float r, S3DColliderHitInfo& info) override {
    spheres.push_back(c);
    return m_set.IsHitAgainstSphere(c, r, info);
  }
  bool IsSegmentCrossing(const S3DVector& a, const S3DVector& b, float r, S3DColliderHitInfo& info) override {
    segments.push_back({a, b});
    return m_set.IsSegmentCrossing(a, b, r, info);
  }
  std::vector<S3DVector> spheres;
  std::vector<std::pair<S3DVector, S3DVector>> segments;

 private:
  S3DCollision& m_set;
};

// Counts its own destruction: an attachment or a source object.
class Counted : public Store::BulletSource {
 public:
  explicit Counted(int* deaths) : m_deaths(deaths) {}
  ~Counted() override { ++*m_deaths; }

 private:
  int* m_deaths;
};

class BulletStoreTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    hooks = new HookCounter;
    store = new TestStore;
    set = new S3DCollision;
    collider = new CountingCollider(*set);
    store->AddBulletListener(&recorder);
  }
  void TearDown() override {
    delete store;
    delete collider;
    delete set;
    // Every block of the store (records, arrays) went back.
    EXPECT_EQ(HookCounter::Live(), 0);
    delete hooks;
    HeapBalancedTest::TearDown();
  }
  void Step(float dt, int times = 1) {
    for (int i = 0; i < times; ++i) store->UpdateBullets(collider, S3DMatrix(), S3DVector{}, dt);
  }
  Bullet* Fire(const S3DVector& at, const S3DVector& velocity, float thickness = 1.0f) {
    return store->FireBullet(at, velocity, thickness, nullptr, nullptr);
  }

  HookCounter* hooks = nullptr;
  TestStore* store = nullptr;
  S3DCollision* set = nullptr;
  CountingCollider* collider = nullptr;
  Recorder recorder;
};

TEST_F(BulletStoreTest, DefaultsAndRuntimeClass) {
  EXPECT_EQ(store->GetMaxTrackCount(), 2);
  EXPECT_EQ(store->GetColliderTrackCount(), 1);
  EXPECT_FLOAT_EQ(store->GetColliderRadius(), 0.1f);
  EXPECT_EQ(store->GetColliderClasses(), 0x41u);
  EXPECT_EQ(store->GetCollisionClasses(), 4u);
  EXPECT_EQ(store->GetBulletFlags(), 0u);
  EXPECT_EQ(store->m_fpBulletLife, 2.0);
  EXPECT_EQ(store->m_fpBulletFadeout, 0.5);
  EXPECT_EQ(store->m_fpLaserPreTime, 0.0);
  EXPECT_EQ(store->m_fpLaserPreThickness, 0.2);
  EXPECT_EQ(store->m_fpLaserPreAlpha, 0.5);
  EXPECT_EQ(store->m_fpLaserFlashTime, 0.3);
  EXPECT_EQ(store->m_fpLaserFlashThickness, 2.0);
  EXPECT_EQ(store->m_fpHitInterval, 0.033);
  EXPECT_EQ(store->m_fpBeamMaxLength, 100.0);
  EXPECT_TRUE(store->IsKindOf(&Store::m_RuntimeClass));
  EXPECT_FALSE(store->IsKindOf(&ZSLObject::m_RuntimeClass));
  // The cast goes by the record's class-name text.
  ZSLRuntimeClass copy = {"MirelGL::S3DBulletItemInterface", nullptr, nullptr};
  EXPECT_EQ(store->DynamicCast(&copy), store);
  EXPECT_EQ(store->DynamicCast(&ZSLObject::m_RuntimeClass), nullptr);
  EXPECT_EQ(Store::FromObject(nullptr), nullptr);
  EXPECT_TRUE(recorder.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_TRUE(recorder.IsKindOf(&Store::BulletListener::m_RuntimeClass));
}

TEST_F(BulletStoreTest, FiringFillsTheRecordAndIdsSkipZero) {
  Bullet* a = Fire(D(1, 2, 3), D(0, 0, 5), 0.5f);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->id, 1u);
  EXPECT_EQ(a->alpha, 255);
  EXPECT_EQ(a->fpThickness, 0.5f);
  EXPECT_EQ(a->fpBaseThickness, 0.5f);
  EXPECT_EQ(a->fpLife, 2.0f);
  EXPECT_EQ(a->nTrackCount, 0);
  EXPECT_EQ(a->nTrackCapacity, 2);
  EXPECT_EQ(a->Track()[0].z, 3.0);
  EXPECT_EQ(a->vVelocity.z, 5.0);
  EXPECT_EQ(Fire(D(0, 0, 0), D(0, 0, 0))->id, 2u);
  struct Case { uint32_t counter, first, second; };
  for (Case c : {Case{0xFFFFFFFFu, 0xFFFFFFFFu, 1}, Case{0, 1, 2}, Case{0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFu}}) {
    store->SetNextBulletId(c.counter);
    EXPECT_EQ(Fire(D(0, 0, 0), D(0, 0, 0))->id, c.first) << c.counter;
    EXPECT_EQ(Fire(D(0, 0, 0), D(0, 0, 0))->id, c.second) << c.counter;
  }
  EXPECT_EQ(recorder.fired.size(), 8u);
  EXPECT_TRUE(store->IsBulletAlive(a));
  EXPECT_FALSE(store->IsBulletAlive(nullptr));
}

TEST_F(BulletStoreTest, FireBulletsReservesInSixtyFoursAndHoldsSources) {
  int deaths = 0;
  Counted* source = new Counted(&deaths);
  std::vector<S3DVector> at(3, D(0, 0, 0)), velocity(3, D(1, 0, 0));
  std::vector<float> thickness = {1.0f, 2.0f, 3.0f};
  std::vector<Store::BulletSource*> sources = {source, nullptr, source};
  store->FireBullets(at.data(), velocity.data(), thickness.data(), sources.data(), 3);
  ASSERT_EQ(store->GetBulletCount(), 3u);
  EXPECT_EQ(store->GetBullet(1)->fpThickness, 2.0f);
  EXPECT_EQ(source->m_nRefCount.load(), 2);
  // The source lives while a bullet holds it.
  store->KillBullet(store->GetBullet(0));
  Step(0.01f);
  EXPECT_EQ(deaths, 0);
  store->ClearBullets();
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(store->GetBulletCount(), 0u);
}

TEST_F(BulletStoreTest, AFailingAllocatorFiresNothing) {
  HookCounter::Refuse(true);
  EXPECT_EQ(Fire(D(0, 0, 0), D(0, 0, 1)), nullptr);
  HookCounter::Refuse(false);
  // Refused by the array's growth: the same.
  for (int i = 0; i < 8; ++i) ASSERT_NE(Fire(D(0, 0, 0), D(0, 0, 1)), nullptr);
  HookCounter::Refuse(true);
  EXPECT_EQ(Fire(D(0, 0, 0), D(0, 0, 1)), nullptr);
  HookCounter::Refuse(false);
  EXPECT_EQ(store->GetBulletCount(), 8u);
  EXPECT_EQ(store->GetNextBulletId(), 9u);
  recorder.fired.clear();
  store->ClearBullets();
  store->SetNextBulletId(1);
  EXPECT_EQ(store->GetBulletCount(), 0u);
  EXPECT_TRUE(recorder.fired.empty());
  EXPECT_EQ(store->GetNextBulletId(), 1u);
  EXPECT_EQ(Fire(D(0, 0, 0), D(0, 0, 1))->id, 1u);
}

// Clearing frees memory, so it needs none: with every allocation refused
// the bullets, their attachments and sources still go.
TEST_F(BulletStoreTest, ClearingNeedsNoMemory) {
  struct Case {
    const char* name;
    void (*clear)(Store*);
  } cases[] = {
      {"ClearBullets", [](Store* s) { s->ClearBullets(); }},
      {"a new track length", [](Store* s) { s->SetMaxTrackCount(s->GetMaxTrackCount() + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int deaths = 0;
    Counted* source = new Counted(&deaths);
    for (int i = 0; i < 20; ++i) {
      Bullet* b = store->FireBullet(D(0, 0, 0), D(0, 0, 1), 1.0f, source, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(store->AttachBulletInstance(b, new Counted(&deaths)));
    }
    HookCounter::Refuse(true);
    c.clear(store);
    HookCounter::Refuse(false);
    EXPECT_EQ(store->GetBulletCount(), 0u);
    EXPECT_EQ(deaths, 21);
    // The store fires again afterwards.
    ASSERT_NE(Fire(D(0, 0, 0), D(0, 0, 1)), nullptr);
    store->ClearBullets();
  }
}

// An object is deleted once: attaching one a bullet holds already, or the
// bullet's own counted source, is refused.
TEST_F(BulletStoreTest, AnAttachmentIsHeldOnceAndNeverTheSource) {
  int deaths = 0;
  Counted* source = new Counted(&deaths);
  Bullet* a = store->FireBullet(D(0, 0, 0), D(0, 0, 0), 1.0f, source, nullptr);
  Bullet* b = store->FireBullet(D(0, 0, 0), D(0, 0, 0), 1.0f, source, nullptr);
  Counted* once = new Counted(&deaths);
  struct Case {
    Bullet* bullet;
    ZSLObject* object;
    bool taken;
  } cases[] = {{a, once, true}, {a, once, false}, {a, source, false}, {b, source, false}};
  for (const Case& c : cases) EXPECT_EQ(store->AttachBulletInstance(c.bullet, c.object), c.taken);
  EXPECT_EQ(a->nAttachments, 1);
  EXPECT_EQ(b->nAttachments, 0);
  store->KillBullet(a);
  Step(0.01f);
  EXPECT_EQ(deaths, 1) << "the attachment once; the source lives on in the other bullet";
  EXPECT_EQ(source->m_nRefCount.load(), 1);
  store->ClearBullets();
  EXPECT_EQ(deaths, 2);
}

TEST_F(BulletStoreTest, AttachmentsAreOwnedAndANinthIsRefused) {
  Bullet* b = Fire(D(0, 0, 0), D(0, 0, 0));
  int deaths = 0;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(store->AttachBulletInstance(b, new Counted(&deaths))) << i;
  Counted* ninth = new Counted(&deaths);
  EXPECT_FALSE(store->AttachBulletInstance(b, ninth));
  EXPECT_FALSE(store->AttachBulletInstance(b, nullptr));
  delete ninth;
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(store->FindBulletInstance(b, &MSystem::SObject::m_RuntimeClass), nullptr);
  EXPECT_EQ(store->FindBulletInstance(b, &Store::BulletSource::m_RuntimeClass), b->pAttachments[0]);
  store->KillBullet(b);
  Step(0.01f);
  EXPECT_EQ(deaths, 9);
  EXPECT_EQ(store->GetBulletCount(), 0u);
}

TEST_F(BulletStoreTest, AStillBulletLivesItsLifeAndFadesOut) {
  Bullet* b = Fire(D(0, 0, 0), D(0, 0, 0));
  // 8 steps of 0.25 s end the life; the fade-out of 0.5 s takes two more.
  Step(0.25f, 8);
  ASSERT_EQ(store->GetBulletCount(), 1u);
  EXPECT_TRUE(b->flags & Store::bulletFading);
  EXPECT_EQ(b->alpha, 255);
  Step(0.25f);
  ASSERT_EQ(store->GetBulletCount(), 1u);
  EXPECT_EQ(b->alpha, 127);
  EXPECT_EQ(b->vHead.z, 0.0);
  Step(0.25f);
  EXPECT_EQ(store->GetBulletCount(), 0u);
  // Both update passes, in order, once per step.
  EXPECT_EQ(recorder.order, "pupupupupupupupupupu");
}

TEST_F(BulletStoreTest, ProjectilesKeepTheirTrack) {
  Bullet* b = Fire(D(0, 0, 0), D(0, 0, 10));
  Step(0.5f);
  EXPECT_EQ(b->nTrackCount, 1);
  EXPECT_EQ(b->vHead.z, 5.0);
  EXPECT_EQ(b->Track()[1].z, 0.0);
  Step(0.5f, 2);
  EXPECT_EQ(b->nTrackCount, 2);
  EXPECT_EQ(b->Track()[0].z, 15.0);
  EXPECT_EQ(b->Track()[1].z, 10.0);
  EXPECT_EQ(b->Track()[2].z, 5.0);
  EXPECT_EQ(b->flags & Store::kStepBits, 0u);
}

TEST_F(BulletStoreTest, DefaultHitTestIsOneSegmentAndOneSphere) {
  store->SetBulletFlags(Store::flagCollider);
  Fire(D(0, 0, 0), D(0, 0, 10));
  Step(0.1f, 3);
  ASSERT_EQ(collider->segments.size(), 3u);
  ASSERT_EQ(collider->spheres.size(), 3u);
  EXPECT_NEAR(collider->segments[2].first.z, 2.0, 1e-6);
  EXPECT_NEAR(collider->segments[2].second.z, 3.0, 1e-6);
  EXPECT_NEAR(collider->spheres[2].z, 3.0, 1e-6);
  // With three collider vertices and the multi-hit flag, every vertex.
  store->SetColliderTrackCount(3);
  store->SetBulletFlag(Store::flagMultiHit, true);
  collider->spheres.clear();
  Step(0.1f);
  EXPECT_EQ(collider->spheres.size(), 2u);  // the track holds two steps
}

TEST_F(BulletStoreTest, NonPiercingHitsStopTheBullet) {
  struct Case {
    int32_t maxTrack;
    double startZ;
    int stepsToHit;
    int stepsAfterHit;
  } cases[] = {
      {2, 0.0, 1, 1},   // track of 1: removed at the next step
      {8, -5.0, 6, 4},  // track of 6: 6 -> 5 -> 4 -> 3, then removed
  };
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 1}, 0.5f, 7), 0);
  store->SetBulletFlags(Store::flagCollider);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxTrack);
    store->SetMaxTrackCount(c.maxTrack);
    recorder.hits.clear();
    // Toward the sphere at 1 unit a step: the segment that ends at z = 1
    // is the first to reach it.
    Bullet* b = Fire(D(0, 0, c.startZ), D(0, 0, 10));
    for (int i = 0; i < c.stepsToHit; ++i) {
      EXPECT_TRUE(recorder.hits.empty()) << i;
      Step(0.1f);
    }
    ASSERT_EQ(recorder.hits.size(), 1u);
    EXPECT_TRUE(b->flags & Store::bulletStopping);
    EXPECT_EQ(recorder.hits[0].id, b->id);
    for (int i = 1; i < c.stepsAfterHit; ++i) {
      Step(0.1f);
      ASSERT_EQ(store->GetBulletCount(), 1u) << i;
      EXPECT_EQ(b->nTrackCount, 6 - i);
    }
    Step(0.1f);
    EXPECT_EQ(store->GetBulletCount(), 0u);
    EXPECT_EQ(recorder.hits.size(), 1u);
  }
}

TEST_F(BulletStoreTest, PiercingBulletsHitOncePerIntervalAndOncePerTest) {
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 5}, 10.0f, 1), 0);
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 6}, 10.0f, 2), 0);
  struct Case {
    bool multi;
    size_t hitsPerTest;
  } cases[] = {{false, 1}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multi);
    store->SetBulletFlags(Store::flagCollider | Store::flagPierce | (c.multi ? Store::flagMultiHit : 0));
    recorder.hits.clear();
    Bullet* b = Fire(D(0, 0, 0), D(0, 0, 0.1));
    // Steps of 0.01 s: a hit, then three steps inside the 0.033 s interval.
    std::vector<size_t> perStep;
    for (int i = 0; i < 12; ++i) {
      const size_t before = recorder.hits.size();
      Step(0.01f);
      perStep.push_back(recorder.hits.size() - before);
    }
    const size_t h = c.hitsPerTest;
    EXPECT_EQ(perStep, (std::vector<size_t>{h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0}));
    if (c.multi) {
      EXPECT_NE(recorder.hits[0].top, recorder.hits[1].top);
    }
    store->KillBullet(b);
    Step(0.01f);
  }
}

TEST_F(BulletStoreTest, CandidatesOfOneTopLevelObjectMakeOneHit) {
  // Two spheres nested in one collider entry: one top-level object.
  S3DCollision inner;
  ASSERT_EQ(inner.AddSolidSphere(V{0, 0, 3}, 0.5f, 1), 0);
  ASSERT_EQ(inner.AddSolidSphere(V{0, 0, 3.6f}, 0.5f, 2), 0);
  ASSERT_EQ(set->AddColliderObject(&inner, nullptr, 9), 0);
  store->SetBulletFlags(Store::flagCollider | Store::flagPierce | Store::flagMultiHit);
  Fire(D(0, 0, 0), D(0, 0, 50));
  Step(0.1f);  // the segment 0 .. 5 crosses both
  ASSERT_EQ(recorder.hits.size(), 1u);
  EXPECT_EQ(recorder.hits[0].top, set->GetColliderEntry(0));
  store->ClearBullets();
}

TEST_F(BulletStoreTest, LaserFlashAndGuide) {
  store->SetBulletFlags(Store::flagLaser);
  store->m_fpLaserFlashTime = 0.5;
  Bullet* b = Fire(D(0, 0, 0), D(0, 0, 1), 1.0f);
  // Announced at once with no guide time; the flash falls linearly.
  EXPECT_EQ(recorder.fired.size(), 1u);
  for (float expected : {2.0f, 1.75f, 1.5f, 1.25f, 1.0f, 1.0f}) {
    Step(0.125f);
    EXPECT_EQ(b->fpThickness, expected);
    EXPECT_EQ(b->alpha, 255);
  }
  EXPECT_EQ(b->fpBeamLength, 100.0f);
  EXPECT_EQ(b->nTrackCount, 1);
  EXPECT_EQ(b->Track()[0].z, 100.0);
  store->ClearBullets();

  // With a guide time: quiet, thin and half-transparent until it ends.
  store->m_fpLaserPreTime = 0.25;
  recorder.fired.clear();
  b = Fire(D(0, 0, 0), D(0, 0, 1), 1.0f);
  EXPECT_TRUE(recorder.fired.empty());
  EXPECT_TRUE(b->flags & Store::bulletGuide);
  EXPECT_EQ(b->alpha, 127);
  EXPECT_EQ(b->fpThickness, 0.2f);
  Step(0.125f);
  EXPECT_TRUE(recorder.fired.empty());
  Step(0.125f);
  EXPECT_EQ(recorder.fired.size(), 1u);
  EXPECT_FALSE(b->flags & Store::bulletGuide);
  EXPECT_EQ(b->fpThickness, 2.0f);
}

TEST_F(BulletStoreTest, ALaserBeamIsResetEveryStepAndCutByAHit) {
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 10}, 1.0f, 1), 0);
  store->SetBulletFlags(Store::flagLaser | Store::flagCollider);
  Bullet* b = Fire(D(0, 0, 0), D(0, 0, 1));
  for (int i = 0; i < 3; ++i) {
    Step(0.05f);  // longer than the hit interval: every step tests again
    EXPECT_NEAR(b->fpBeamLength, 9.0f, 0.25f) << i;
    EXPECT_NEAR(b->Track()[0].z, b->fpBeamLength, 1e-5) << i;
  }
  EXPECT_EQ(recorder.hits.size(), 3u);
  store->SetBulletFlag(Store::flagCollider, false);
  Step(0.05f);
  EXPECT_EQ(b->fpBeamLength, 100.0f);
}

TEST_F(BulletStoreTest, DirectedBeamsGrowBySpeedPerStep) {
  store->SetBulletFlags(Store::flagDirection);
  Bullet* b = Fire(D(1, 0, 0), D(0, 3, 0));
  Step(0.01f);
  Step(0.5f);
  EXPECT_EQ(b->fpBeamLength, 6.0f);
  EXPECT_EQ(b->Track()[1].x, 1.0);
  EXPECT_EQ(b->Track()[0].y, 6.0);
  EXPECT_EQ(b->vHead.y, 0.0);
  b->vVelocity = D(0, 0, 0);
  Step(0.5f);
  EXPECT_EQ(b->fpBeamLength, 6.0f);
}

TEST_F(BulletStoreTest, ChangingTheTrackLengthRemovesBulletsOnlyForANewValue) {
  struct Case { int32_t value; bool kept; int32_t after; } cases[] = {
      {2, true, 2},    {0, true, 2},         {-3, true, 2}, {5, false, 5}, {5, true, 5}, {1, false, 1},
      {INT32_MAX, true, 1}, {Store::kTrackCountLimit + 1, true, 1}, {Store::kTrackCountLimit, false, Store::kTrackCountLimit}};
  for (const Case& c : cases) {
    Fire(D(0, 0, 0), D(0, 0, 0));
    const uint32_t before = store->GetBulletCount();
    store->SetMaxTrackCount(c.value);
    EXPECT_EQ(store->GetBulletCount(), c.kept ? before : 0u) << c.value;
    EXPECT_EQ(store->GetMaxTrackCount(), c.after) << c.value;
  }
}

// A record made under another track length is walked only within its own.
TEST_F(BulletStoreTest, ARecordIsNeverIndexedPastItsOwnTrack) {
  Bullet* old = store->AllocateBullet();
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->nTrackCapacity, 2);
  store->SetMaxTrackCount(8);
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 100}, 1.0f, 1), 0);
  store->SetBulletFlags(Store::flagCollider);
  store->SetColliderTrackCount(8);
  old->vVelocity = D(0, 0, 1);
  for (int i = 0; i < 12; ++i) {
    old->flags &= ~Store::kStepBits;
    EXPECT_EQ(store->MoveBullet(old, 1.0), 1);
    EXPECT_LE(old->nTrackCount, 2);
    EXPECT_FALSE(store->HitTestBullet(collider, old, 0.1f));
  }
  EXPECT_EQ(old->Track()[2].z, 10.0);
  store->FreeBullet(old);
}

TEST_F(BulletStoreTest, CollisionRenderingAddsSpheresAndTubes) {
  S3DCollision out;
  Fire(D(0, 0, 0), D(0, 0, 0), 2.0f);
  store->RenderBulletCollision(nullptr, &out);  // collision flag off
  EXPECT_EQ(out.GetEntryCount(), 0u);
  EXPECT_EQ(recorder.order, "");
  store->SetBulletFlags(Store::flagCollision);
  Fire(D(5, 0, 0), D(0, 10, 0));
  Bullet* skipped = Fire(D(9, 0, 0), D(0, 0, 0));
  Step(0.1f, 2);
  skipped->flags |= Store::bulletSkipCollision;
  store->RenderBulletCollision(nullptr, &out);
  EXPECT_EQ(recorder.order.back(), 'c');
  EXPECT_FALSE(skipped->flags & Store::bulletSkipCollision);
  // One collider vertex: a sphere per bullet, the skipped one left out once.
  ASSERT_EQ(out.GetEntryCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const S3DCollision::MeshCollision* e = out.GetColliderEntry(i);
    EXPECT_EQ(e->type, S3DCollision::typeSphere) << i;
    EXPECT_EQ(e->nUserValue, static_cast<int32_t>(i)) << i;
    EXPECT_EQ(e->maskClasses >> kUserClassShift, 4u) << i;  // the store's collision classes
  }
  EXPECT_EQ(out.GetUserClassesMask(), 1u);  // the set's own state is back
  out.ClearBuffer();
  store->RenderBulletCollision(nullptr, &out);
  EXPECT_EQ(out.GetEntryCount(), 3u);
  // Two collider vertices: a tube along each two-vertex track.
  out.ClearBuffer();
  store->SetColliderTrackCount(2);
  store->RenderBulletCollision(nullptr, &out);
  ASSERT_EQ(out.GetEntryCount(), 3u);
  EXPECT_NE(out.GetColliderEntry(1)->type, S3DCollision::typeSphere);
  // A stopping bullet adds nothing.
  store->StopBullet(skipped);
  out.ClearBuffer();
  store->RenderBulletCollision(nullptr, &out);
  EXPECT_EQ(out.GetEntryCount(), 2u);
}

TEST_F(BulletStoreTest, ListenersComeAndGo) {
  Recorder second;
  store->AddBulletListener(&second);
  EXPECT_EQ(store->GetBulletListenerCount(), 2u);
  EXPECT_EQ(store->GetBulletListener(1), &second);
  EXPECT_EQ(store->GetBulletListener(2), nullptr);
  Fire(D(0, 0, 0), D(0, 0, 0));
  store->RenderBullets(nullptr);
  EXPECT_EQ(second.rendered, 1u);
  store->RemoveBulletListener(&second);
  store->RemoveBulletListener(&second);  // absent: nothing
  Fire(D(0, 0, 0), D(0, 0, 0));
  EXPECT_EQ(second.fired.size(), 1u);
  EXPECT_EQ(recorder.fired.size(), 2u);
}

// Listeners act on the store from inside its calls: a bullet fired from a
// hit is stepped in the same step, a bullet killed before the step goes in
// it, and a bullet placed by a listener is not moved again.
class ActingListener : public Recorder {
 public:
  Store* store = nullptr;
  Bullet* toKill = nullptr;
  Bullet* toPlace = nullptr;
  Bullet* spawned = nullptr;
  void OnHitBullet(Store* s, S3DSceneComposer::ItemSerializer* item, S3DCollision::MeshCollision* top, const V& p,
                   const V& n, Bullet* b, int32_t track) override {
    Recorder::OnHitBullet(s, item, top, p, n, b, track);
    if (!spawned) spawned = s->FireBullet(S3DVector{50, 0, 0}, S3DVector{0, 10, 0}, 1.0f, nullptr, nullptr);
  }
  void OnPreUpdateBullets(Store* s, float dt, Bullet* const* bullets, uint32_t count) override {
    Recorder::OnPreUpdateBullets(s, dt, bullets, count);
    if (toKill) s->KillBullet(toKill);
    if (toPlace) s->PushTrackPoint(toPlace, S3DVector{0, 0, -7});
  }
};

TEST_F(BulletStoreTest, ListenersActFromInsideTheStep) {
  ActingListener acting;
  store->RemoveBulletListener(&recorder);
  store->AddBulletListener(&acting);
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 1}, 0.5f, 1), 0);
  store->SetBulletFlags(Store::flagCollider | Store::flagPierce);
  Fire(D(0, 0, 0), D(0, 0, 10));
  Step(0.1f);
  ASSERT_NE(acting.spawned, nullptr);
  EXPECT_EQ(store->GetBulletCount(), 2u);
  EXPECT_EQ(acting.spawned->nTrackCount, 1) << "stepped in the step that fired it";
  EXPECT_NEAR(acting.spawned->vHead.y, 1.0, 1e-6);

  acting.toPlace = acting.spawned;
  acting.toKill = store->GetBullet(0);
  Step(0.1f);
  acting.toKill = acting.toPlace = nullptr;
  ASSERT_EQ(store->GetBulletCount(), 1u);
  EXPECT_EQ(store->GetBullet(0), acting.spawned);
  EXPECT_EQ(acting.spawned->vHead.z, -7.0) << "placed, not moved again";
  EXPECT_EQ(acting.spawned->vHead.y, 0.0);
  EXPECT_NEAR(acting.spawned->Track()[1].y, 1.0, 1e-6) << "the head it had";
  EXPECT_EQ(acting.spawned->nTrackCount, 2);
  EXPECT_EQ(acting.spawned->flags & Store::kStepBits, 0u);
  store->RemoveBulletListener(&acting);
}

// Keeps every record block freed while it is installed, filled with a
// pattern, so a write into a freed record shows when the blocks are looked
// at; gives them back when it goes.
class Quarantine {
 public:
  Quarantine() { s_under = bullet_test::StubHooks::Install(Malloc, nullptr, Free); }
  ~Quarantine() {
    s_under.Restore();
    for (const auto& [block, size] : s_kept) s_under.free(block);
    s_kept.clear();
    s_sizes.clear();
  }
  static size_t Kept() { return s_kept.size(); }
  // True when no kept block changed after it was freed.
  static bool Untouched() {
    for (const auto& [block, size] : s_kept)
      for (size_t k = 0; k < size; ++k)
        if (static_cast<const unsigned char*>(block)[k] != kPattern) return false;
    return true;
  }

 private:
  static constexpr unsigned char kPattern = 0xA5;
  static void* Malloc(size_t n) {
    void* p = s_under.malloc(n);
    if (p) s_sizes[p] = n;
    return p;
  }
  static void Free(void* p) {
    auto it = s_sizes.find(p);
    if (it == s_sizes.end()) return s_under.free(p);
    std::memset(p, kPattern, it->second);
    s_kept.emplace_back(p, it->second);
    s_sizes.erase(it);
  }
  static inline bullet_test::StubHooks s_under;
  static inline std::map<void*, size_t> s_sizes;
  static inline std::vector<std::pair<void*, size_t>> s_kept;
};

// Clears the store from inside one of its events: by ClearBullets, or by a
// new track length; it may fire a bullet after it.
class ClearingListener : public Recorder {
 public:
  enum How { byClear, byTrackLength, byNestedStep };
  Store* store = nullptr;
  How how = byClear;
  bool onHit = true;
  bool refire = false;
  int clears = 0;
  void Clear(Store* s) {
    if (clears++) return;
    if (how == byClear)
      s->ClearBullets();
    else if (how == byTrackLength)
      s->SetMaxTrackCount(s->GetMaxTrackCount() + 3);
    else
      s->UpdateBullets(nullptr, S3DMatrix(), S3DVector{}, 0.1f);
    if (refire) s->FireBullet(S3DVector{0, 0, -50}, S3DVector{0, 0, 0}, 1.0f, nullptr, nullptr);
  }
  void OnHitBullet(Store* s, S3DSceneComposer::ItemSerializer* item, S3DCollision::MeshCollision* top, const V& p,
                   const V& n, Bullet* b, int32_t track) override {
    Recorder::OnHitBullet(s, item, top, p, n, b, track);
    if (onHit) Clear(s);
  }
  void OnFireBullet(Store* s, Bullet* b) override {
    Recorder::OnFireBullet(s, b);
    if (!onHit) Clear(s);
  }
};

// A listener that clears the store inside the step frees the record the
// step holds: the step writes nothing into a freed record and ends. A
// step asked for inside the step does nothing.
TEST_F(BulletStoreTest, AListenerClearingTheStoreEndsTheStep) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool onHit;
    ClearingListener::How how;
    bool refire;
  } cases[] = {
      {"hit, stopping", Store::flagCollider, true, ClearingListener::byClear, false},
      {"hit, piercing", Store::flagCollider | Store::flagPierce, true, ClearingListener::byClear, true},
      {"hit, new track length", Store::flagCollider, true, ClearingListener::byTrackLength, false},
      {"laser guide ends", Store::flagLaser, false, ClearingListener::byClear, true},
      {"laser guide ends, new track length", Store::flagLaser, false, ClearingListener::byTrackLength, true},
      {"hit, nested step", Store::flagCollider, true, ClearingListener::byNestedStep, false},
  };
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 1}, 0.5f, 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->RemoveBulletListener(&recorder);
    ClearingListener clearing;
    clearing.onHit = c.onHit;
    clearing.how = c.how;
    clearing.refire = c.refire;
    store->SetBulletFlags(c.flags);
    store->m_fpLaserPreTime = (c.flags & Store::flagLaser) ? 0.05 : 0.0;
    {
      Quarantine quarantine;
      for (int i = 0; i < 3; ++i) ASSERT_NE(Fire(D(0.01 * i, 0, 0), D(0, 0, 10)), nullptr);
      store->AddBulletListener(&clearing);
      Step(0.1f);
      store->RemoveBulletListener(&clearing);
      EXPECT_TRUE(Quarantine::Untouched()) << "a freed record was written";
      if (c.how == ClearingListener::byNestedStep) {
        // The nested steps did nothing: the three stop on their hits.
        EXPECT_EQ(clearing.clears, 3);
        ASSERT_EQ(store->GetBulletCount(), 3u);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(store->GetBullet(i)->flags & Store::bulletStopping) << i;
      } else {
        EXPECT_EQ(clearing.clears, 1);
        EXPECT_GE(Quarantine::Kept(), 3u);
        ASSERT_EQ(store->GetBulletCount(), c.refire ? 1u : 0u);
      }
      store->ClearBullets();
    }
    store->AddBulletListener(&recorder);
  }
}

// A listener that clears the store inside the fire event: FireBullet hands
// out no freed record, and a later bullet fires as usual.
TEST_F(BulletStoreTest, FiringIntoAListenerThatClearsGivesNoRecord) {
  struct Case {
    const char* name;
    ClearingListener::How how;
    bool refire;
  } cases[] = {
      {"ClearBullets", ClearingListener::byClear, false},
      {"ClearBullets, then a new bullet", ClearingListener::byClear, true},
      {"a new track length", ClearingListener::byTrackLength, false},
  };
  store->RemoveBulletListener(&recorder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearingListener clearing;
    clearing.onHit = false;
    clearing.how = c.how;
    clearing.refire = c.refire;
    Fire(D(0, 0, 0), D(0, 0, 1));
    store->AddBulletListener(&clearing);
    EXPECT_EQ(Fire(D(0, 0, 1), D(0, 0, 1)), nullptr);
    EXPECT_EQ(store->GetBulletCount(), c.refire ? 1u : 0u);
    Bullet* later = Fire(D(0, 0, 2), D(0, 0, 1));  // the listener clears once only
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(store->IsBulletAlive(later));
    store->RemoveBulletListener(&clearing);
    store->ClearBullets();
  }
  store->AddBulletListener(&recorder);
}

// An owner of collision entries that counts the questions it is asked
// once it is gone (a listener removed it).
class WatchedOwner : public Store::BulletSource {
 public:
  bool gone = false;
  int askedWhenGone = 0;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (gone) ++askedWhenGone;
    return Store::BulletSource::DynamicCast(rc);
  }
};

// A listener that removes the objects of later hits from its first hit:
// the store asks no removed object for its serializer.
TEST_F(BulletStoreTest, HitObjectsRemovedByAListenerAreNotAskedAgain) {
  WatchedOwner near, far;
  set->AttachMeshUserData(&near);
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 5}, 10.0f, 1), 0);
  set->AttachMeshUserData(&far);
  ASSERT_EQ(set->AddSolidSphere(V{0, 0, 6}, 10.0f, 2), 0);
  set->AttachMeshUserData(nullptr);
  class Removing : public Recorder {
   public:
    std::vector<WatchedOwner*> owners;
    void OnHitBullet(Store* s, S3DSceneComposer::ItemSerializer* item, S3DCollision::MeshCollision* top, const V& p,
                     const V& n, Bullet* b, int32_t track) override {
      Recorder::OnHitBullet(s, item, top, p, n, b, track);
      for (WatchedOwner* o : owners) o->gone = true;
    }
  } removing;
  removing.owners = {&near, &far};
  store->RemoveBulletListener(&recorder);
  store->AddBulletListener(&removing);
  store->SetBulletFlags(Store::flagCollider | Store::flagPierce | Store::flagMultiHit);
  Fire(D(0, 0, 0), D(0, 0, 0.1));
  Step(0.01f);
  store->RemoveBulletListener(&removing);
  store->AddBulletListener(&recorder);
  ASSERT_EQ(removing.hits.size(), 2u);
  EXPECT_EQ(near.askedWhenGone + far.askedWhenGone, 0);
}

// Leaves the store's listeners inside one event: itself, or another.
class LeavingListener : public Recorder {
 public:
  Store::BulletListener* leaving = nullptr;  // null: itself
  char on = 'f';
  void Leave(Store* s, char event) {
    if (event != on || done) return;
    done = true;
    s->RemoveBulletListener(leaving ? leaving : this);
  }
  void OnFireBullet(Store* s, Bullet* b) override {
    Recorder::OnFireBullet(s, b);
    Leave(s, 'f');
  }
  void OnPreUpdateBullets(Store* s, float dt, Bullet* const* b, uint32_t n) override {
    Recorder::OnPreUpdateBullets(s, dt, b, n);
    Leave(s, 'p');
  }
  void OnUpdateBullets(Store* s, float dt, Bullet* const* b, uint32_t n) override {
    Recorder::OnUpdateBullets(s, dt, b, n);
    Leave(s, 'u');
  }
  void OnRenderBulletCollision(void* x, S3DCollision* set, Store* s, Bullet* const* b, uint32_t n) override {
    Recorder::OnRenderBulletCollision(x, set, s, b, n);
    Leave(s, 'c');
  }
  void OnRenderBullets(void* x, Store* s, Bullet* const* b, uint32_t n) override {
    Recorder::OnRenderBullets(x, s, b, n);
    Leave(s, 'r');
  }
  bool done = false;
};

// A listener that leaves inside an event (itself, or one before it) makes
// no later listener miss that event.
TEST_F(BulletStoreTest, AListenerLeavingInsideAnEventLetsTheRestHearIt) {
  struct Case {
    char event;
    bool itself;
  } cases[] = {{'f', true}, {'p', true}, {'u', true}, {'c', true}, {'r', true},
               {'f', false}, {'u', false}, {'r', false}};
  store->RemoveBulletListener(&recorder);
  store->SetBulletFlags(Store::flagCollision);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.event) + (c.itself ? " itself" : " another"));
    Recorder first;
    LeavingListener leaver;
    Recorder last;
    leaver.on = c.event;
    if (!c.itself) leaver.leaving = &first;
    store->AddBulletListener(&first);
    store->AddBulletListener(&leaver);
    store->AddBulletListener(&last);
    if (c.event == 'f') Fire(D(0, 0, 0), D(0, 0, 0));
    if (c.event == 'p' || c.event == 'u') Step(0.01f);
    S3DCollision out;
    if (c.event == 'c') store->RenderBulletCollision(nullptr, &out);
    if (c.event == 'r') store->RenderBullets(nullptr);
    ASSERT_TRUE(leaver.done);
    const bool heard = c.event == 'f' ? last.fired.size() == 1 : last.order.find(c.event) != std::string::npos;
    EXPECT_TRUE(heard) << "the last listener missed the event";
    EXPECT_EQ(store->GetBulletListenerCount(), 2u);
    EXPECT_EQ(store->GetBulletListener(1), &last);
    store->RemoveBulletListener(&first);
    store->RemoveBulletListener(&leaver);
    store->RemoveBulletListener(&last);
    EXPECT_EQ(store->GetBulletListenerCount(), 0u);
    store->ClearBullets();
  }
  store->AddBulletListener(&recorder);
}

// Alphas from hostile fractions (a fade time of NaN, a guide alpha out of
// any range) stay within 0..255.
TEST_F(BulletStoreTest, HostileFadeAndGuideValuesKeepAlphaInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fadeout, preAlpha;
    bool laser;
  } cases[] = {{nan, 0.5, false},  {-0.0, 0.5, false}, {1e-300, 0.5, false}, {inf, 0.5, false},
               {0.5, nan, true},   {0.5, 1e300, true}, {0.5, -1e300, true},  {0.5, inf, true},
               {0.5, -inf, true},  {0.5, 0.5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fadeout << " " << c.preAlpha);
    store->SetBulletFlags(c.laser ? Store::flagLaser : 0);
    store->m_fpBulletFadeout = c.fadeout;
    store->m_fpLaserPreAlpha = c.preAlpha;
    store->m_fpLaserPreTime = c.laser ? 1.0 : 0.0;
    store->m_fpBulletLife = c.laser ? 2.0 : 0.0;
    Bullet* b = Fire(D(0, 0, 0), D(0, 0, 1));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 3 && store->IsBulletAlive(b); ++i) {
      EXPECT_GE(b->alpha, 0);
      EXPECT_LE(b->alpha, 255);
      Step(0.01f);
    }
    if (c.laser && c.preAlpha == 0.5) {
      EXPECT_EQ(b->alpha, 127) << "truncated";
    }
    store->ClearBullets();
  }
}

// The scene lock of the track-length test: the first thread to take it
// waits there until the other thread holds the store's lock.
class HandshakeMutex : public MSystem::SSharableMutex {
 public:
  std::atomic<int> stage{0};  // 1: the change holds the scene lock; 2: the firing holds the store's
  std::atomic<bool> first{true};
  int32_t Wait(int64_t timeoutMs) override {
    const int32_t r = SSharableMutex::Wait(timeoutMs);
    if (r == 0 && first.exchange(false)) {
      stage = 1;
      while (stage.load() < 2) std::this_thread::yield();
    }
    return r;
  }
};

// A listener that takes the scene lock inside the store's lock while
// another thread changes the track length (the scene lock, then the
// store's): the change waits for the store without holding the scene lock.
TEST_F(BulletStoreTest, ATrackLengthChangeNeverHoldsTheSceneLockWaitingForTheStore) {
  HandshakeMutex mutex;
  ASSERT_EQ(mutex.Create(), 0);
  MSystem::SSharableMutex* saved = MSystem::g_mutexGlobal;
  MSystem::g_mutexGlobal = &mutex;
  class SceneLocking : public Recorder {
   public:
    HandshakeMutex* mutex = nullptr;
    int32_t result = -1;
    void OnFireBullet(Store* s, Bullet* b) override {
      Recorder::OnFireBullet(s, b);
      mutex->stage = 2;
      // Time for the change to reach the store's lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      result = S3DScene::LockGlobal(2000);
      if (result == 0) S3DScene::UnlockGlobal();
    }
  } listener;
  listener.mutex = &mutex;
  store->AddBulletListener(&listener);
  std::thread changing([&] { store->SetMaxTrackCount(6); });
  while (mutex.stage.load() < 1) std::this_thread::yield();
  std::thread firing([&] { Fire(D(0, 0, 0), D(0, 0, 1)); });
  firing.join();
  changing.join();
  store->RemoveBulletListener(&listener);
  MSystem::g_mutexGlobal = saved;
  EXPECT_EQ(listener.result, 0) << "the scene lock stayed held by the waiting change";
  EXPECT_EQ(store->GetMaxTrackCount(), 6);
  EXPECT_EQ(store->GetBulletCount(), 0u);
}

// A collider whose every query reports each of its entries as a candidate
// twice, facing the bullet: as many distinct top-level objects as wanted
// without building a set of them.
class FloodCollider : public S3DCollider {
 public:
  explicit FloodCollider(uint32_t n) : entries(n) {
    for (S3DCollision::MeshCollision& e : entries) e.matRotation.SetIdentity();
  }
  bool GetBoundingSphere(S3DVector& c, double& r) override {
    c = S3DVector{};
    r = 1e9;
    return true;
  }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo& info) override { return Flood(info); }
  bool IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo& info) override { return Flood(info); }
  bool IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo& info) override {
    return Flood(info);
  }
  std::vector<S3DCollision::MeshCollision> entries;

 private:
  bool Flood(S3DColliderHitInfo& info) {
    const V point{0, 0, 0.5f}, normal{0, 0, -1};
    for (int pass = 0; pass < 2; ++pass)
      for (S3DCollision::MeshCollision& e : entries) info.CallCandidateCallback(&point, &normal, &e, 0);
    return !entries.empty();
  }
};

// A piercing multi-hit bullet among 100,000 objects in one test: one hit
// each, found without a search of the list per candidate (that took
// minutes under the sanitizer).
TEST_F(BulletStoreTest, AHitTestAmongManyObjectsStaysFast) {
  struct Case {
    uint32_t objects, flags;
    size_t hits;
  } cases[] = {
      {100000, Store::flagCollider | Store::flagPierce | Store::flagMultiHit, 100000},
      {100000, Store::flagCollider | Store::flagPierce, 1},
      {Store::BulletHitList::kLinearHits + 1, Store::flagCollider | Store::flagPierce | Store::flagMultiHit,
       Store::BulletHitList::kLinearHits + 1},
      {3, Store::flagCollider | Store::flagPierce | Store::flagMultiHit, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objects);
    FloodCollider flood(c.objects);
    store->SetBulletFlags(c.flags);
    recorder.hits.clear();
    Fire(D(0, 0, 0), D(0, 0, 10));
    const double a = test_support::ThreadCpuSeconds();
    store->UpdateBullets(&flood, S3DMatrix(), S3DVector{}, 0.1f);
    const double seconds = test_support::ThreadCpuSeconds() - a;
    ASSERT_EQ(recorder.hits.size(), c.hits);
    // Each object once, in the order first met (without multi-hit the
    // segment's one hit is the last candidate's).
    if (c.hits == 1) {
      EXPECT_EQ(recorder.hits[0].top, &flood.entries.back());
    } else {
      for (size_t i = 0; i < recorder.hits.size(); i += 997) EXPECT_EQ(recorder.hits[i].top, &flood.entries[i]) << i;
    }
    EXPECT_LT(seconds, 5.0);
    // The next test starts from an empty index.
    recorder.hits.clear();
    store->ClearBullets();
    Fire(D(0, 0, 0), D(0, 0, 10));
    FloodCollider one(1);
    store->UpdateBullets(&one, S3DMatrix(), S3DVector{}, 0.1f);
    ASSERT_EQ(recorder.hits.size(), 1u);
    EXPECT_EQ(recorder.hits[0].top, &one.entries[0]);
    store->ClearBullets();
  }
}
}  // namespace
}  // namespace MirelGL
