// The bullet store's step against Bullet's collision world: 10,000 bullets
// with tracks of 8 among 1,000 collision spheres. One step of ours moves
// every bullet and tests it (the segment from its previous head to its head
// and a sphere at the head); the peer runs the same two queries per bullet
// with btCollisionWorld::rayTest and contactTest over the same spheres.
// Items are bullets tested, so the rates compare directly.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_store.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Bullets tested in one iteration, and the length that starts, velocities and thickness must
// share.
constexpr int kBullets = 10000;
constexpr int kSpheres = 1000;
// At the speed of 6 set in GetField, one step moves a bullet 6 / 60 = 0.1 units.
constexpr float kDt = 1.0f / 60.0f;

struct Sphere {
  S3DFloatVector centre;
  float radius;
};

// Answers the transform query with a default matrix and position, the same defaults OursStep
// passes to UpdateBullets.
class BenchStore : public S3DBulletItemInterface {
 public:
  void GetItemGlobalTransform(S3DMatrix& matrix, S3DVector& position) override {
    matrix = S3DMatrix();
    position = S3DVector{};
  }
};

// One random scene for both benchmarks. starts[i] and velocities[i] describe the same bullet, so
// the two vectors must stay equally long.
struct Field {
  std::vector<Sphere> spheres;
  std::vector<S3DVector> starts, velocities;
};

// Builds the scene on the first call and starts the engine's system with it, so a benchmark must
// call this before it makes any engine object. The fixed seed and the left-to-right order of
// braced initialisers give the same scene on every run.
const Field& GetField() {
  static Field field;
  static std::once_flag once;
  std::call_once(once, [] {
    MSystem::Initialize();
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(-100, 100), r(1, 3), d(-1, 1);
    for (int i = 0; i < kSpheres; ++i) field.spheres.push_back(Sphere{S3DFloatVector{u(rng), u(rng), u(rng)}, r(rng)});
    for (int i = 0; i < kBullets; ++i) {
      field.starts.push_back(S3DVector{u(rng), u(rng), u(rng)});
      S3DVector v{d(rng), d(rng), d(rng)};
      v.Normalize();
      field.velocities.push_back(v * 6.0);
    }
  });
  return field;
}

// Argument 1 adds the spheres inside a batch build, 0 adds them one by one. The set is finished
// before the loop, so the timing shows how each build steps, not what it costs.
void OursStep(benchmark::State& state) {
  const Field& f = GetField();
  S3DCollision set;
  const bool batch = state.range(0) != 0;
  if (batch) set.BeginBatchBuild();
  for (int i = 0; i < kSpheres; ++i) set.AddSolidSphere(f.spheres[i].centre, f.spheres[i].radius, i);
  if (batch) set.EndBatchBuild();
  BenchStore store;
  store.SetMaxTrackCount(8);
  // Piercing bullets that never end keep the population whole.
  store.SetBulletFlags(S3DBulletItemInterface::flagCollider | S3DBulletItemInterface::flagPierce);
  store.SetColliderClasses(1);
  // A life this long keeps bullets from expiring however many iterations run.
  store.m_fpBulletLife = 1e9;
  store.m_fpHitInterval = 0.0;
  std::vector<float> thickness(kBullets, 1.0f);
  store.FireBullets(f.starts.data(), f.velocities.data(), thickness.data(), nullptr, kBullets);
  for (auto _ : state) store.UpdateBullets(&set, S3DMatrix(), S3DVector{}, kDt);
  state.SetItemsProcessed(state.iterations() * kBullets);
}

// Bullet calls this once per contact point, so hits counts points. The returned value has no
// effect on the query.
struct CountHits : btCollisionWorld::ContactResultCallback {
  int hits = 0;
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    ++hits;
    return 0;
  }
};

// The world keeps plain pointers to the objects, and these to their shapes, while the two vectors
// own both.
void BulletQueries(benchmark::State& state) {
  const Field& f = GetField();
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  std::vector<std::unique_ptr<btSphereShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  for (const Sphere& s : f.spheres) {
    shapes.push_back(std::make_unique<btSphereShape>(s.radius));
    objects.push_back(std::make_unique<btCollisionObject>());
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(s.centre.x, s.centre.y, s.centre.z));
    // Transform and shape must be set before the object is added, because adding computes its
    // bounding box from them.
    objects.back()->setWorldTransform(t);
    objects.back()->setCollisionShape(shapes.back().get());
    world.addCollisionObject(objects.back().get());
  }
  // The spheres never move, so one update before the loop is enough.
  world.updateAabbs();
  btSphereShape probeShape(0.1f);
  // Never added to the world: contactTest takes its box from the probe's own shape and transform,
  // so the rays cannot hit it.
  btCollisionObject probe;
  probe.setCollisionShape(&probeShape);
  // A copy, because the heads advance with each iteration while the shared field must stay as it
  // was.
  std::vector<S3DVector> heads(f.starts);
  for (auto _ : state) {
    int hits = 0;
    for (int i = 0; i < kBullets; ++i) {
      const S3DVector next = heads[i] + f.velocities[i] * kDt;
      const btVector3 a(heads[i].x, heads[i].y, heads[i].z), b(next.x, next.y, next.z);
      btCollisionWorld::ClosestRayResultCallback ray(a, b);
      world.rayTest(a, b, ray);
      btTransform t;
      t.setIdentity();
      t.setOrigin(b);
      probe.setWorldTransform(t);
      CountHits contacts;
      world.contactTest(&probe, contacts);
      hits += ray.hasHit() + contacts.hits;
      heads[i] = next;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kBullets);
  // The vectors are destroyed before the world, whose destructor still visits the objects it
  // holds, so they must be taken out first.
  for (auto& o : objects) world.removeCollisionObject(o.get());
}

BENCHMARK(OursStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BulletQueries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
