// Physics steps against Bullet's btDiscreteDynamicsWorld: 1 k and 10 k
// bodies of one sphere and of four spheres (a compound in Bullet) falling
// onto a static floor of 20 k triangles (a btBvhTriangleMeshShape in
// Bullet; 100 tiles of 200 triangles in our collision set), dt = 1/60.
// Bullet's world steps on one thread, so ours runs on one work context
// too (and once more on every context, for reference). The bodies collide
// with the floor only (Bullet's filter masks keep bodies apart, as our
// actors register no shapes). Time per step; items = body steps. The two
// models differ: cost is compared, not trajectories.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_physics_scene.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

constexpr float kDt = 1.0f / 60.0f;
constexpr int kTiles = 10;           // 10 x 10 tiles
constexpr int kQuadsPerTile = 10;    // 10 x 10 quads, 200 triangles each
constexpr float kHalfSize = 100.0f;  // the floor spans [-100, 100] in x and z
constexpr int kWarmSteps = 30;

struct Floor {
  std::vector<std::vector<S4DFloatVector>> vertices;  // one list per tile
  std::vector<uint32_t> indices;                      // shared by every tile
};

// Tiles at height y; each quad (x0, z0), (x1, z0), (x0, z1), (x1, z1) with
// the winding chosen by the caller's facing.
Floor MakeFloor(float y) {
  Floor f;
  const float tile = 2 * kHalfSize / kTiles, quad = tile / kQuadsPerTile;
  const int n = kQuadsPerTile + 1;
  for (int ty = 0; ty < kTiles; ++ty)
    for (int tx = 0; tx < kTiles; ++tx) {
      std::vector<S4DFloatVector> v;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          v.push_back(S4DFloatVector{-kHalfSize + tx * tile + i * quad, y, -kHalfSize + ty * tile + j * quad, 1});
      f.vertices.push_back(std::move(v));
    }
  for (int j = 0; j < kQuadsPerTile; ++j)
    for (int i = 0; i < kQuadsPerTile; ++i) {
      const uint32_t a = j * n + i;
      // (B - A) x (C - A) points along -y: toward bodies above in our
      // frame, where +y is down.
      f.indices.insert(f.indices.end(), {a, a + 1, a + n, a + 1, a + n + 1, a + n});
    }
  return f;
}

// Start positions: a grid over the floor, heights 0 to 8 above it.
std::vector<std::array<float, 3>> StartPositions(int count) {
  std::mt19937 rng(116);
  std::uniform_real_distribution<float> u(0.0f, 8.0f);
  const int side = static_cast<int>(std::ceil(std::sqrt(double(count))));
  const float spacing = 1.9f * kHalfSize / side;
  std::vector<std::array<float, 3>> out;
  for (int i = 0; i < count; ++i)
    out.push_back({-0.95f * kHalfSize + (i % side) * spacing, 2.0f + u(rng), -0.95f * kHalfSize + (i / side) * spacing});
  return out;
}

const S3DPhysicsScene::CollisionSphere kOne[1] = {{0, 0, 0, 0.5f}};
const S3DPhysicsScene::CollisionSphere kFour[4] = {
    {0.35f, 0, 0, 0.3f}, {-0.35f, 0, 0, 0.3f}, {0, 0, 0.35f, 0.3f}, {0, -0.35f, 0, 0.3f}};

class Still : public S3DPhysicsScene::Object {
 public:
  S3DPhysicsScene::Actor* GetPhysicsActor() override { return nullptr; }
  ZSLObject* GetOwnerObject() override { return nullptr; }
  S3DVector GetPosition() override { return {}; }
  void SetPosition(const S3DVector&) override {}
  S3DFloatQuaternion GetOrientation() override { return S3DFloatQuaternion(1, 0, 0, 0); }
  void SetOrientation(const S3DFloatQuaternion&) override {}
};

void OursStep(benchmark::State& state, bool allContexts) {
  static const bool up = (MSystem::Initialize(), true);
  (void)up;
  const int count = static_cast<int>(state.range(0));
  const bool four = state.range(1) == 4;
  const uint32_t contexts = MSystem::g_cpuLogicalCount;
  if (!allContexts) MSystem::g_cpuLogicalCount = 1;
  {
    // Our floor at y = 10, the bodies above it at smaller y (+y is down).
    const Floor floor = MakeFloor(10.0f);
    Still still;
    auto scene = std::make_unique<S3DPhysicsScene>();
    S3DCollision& set = scene->GetCollision();
    set.AttachMeshUserData(&still);
    set.SetUserClassesMask(0x41);
    set.BeginBatchBuild();
    for (const auto& v : floor.vertices)
      set.AddIndexedPrimitive(nullptr, 0, primitiveTriangle, static_cast<uint32_t>(floor.indices.size()),
                              static_cast<uint32_t>(v.size()), v.data(), nullptr, nullptr, nullptr,
                              floor.indices.data());
    set.EndBatchBuild();
    std::vector<std::unique_ptr<S3DPhysicsScene::Actor>> actors;
    for (const auto& p : StartPositions(count)) {
      auto a = std::make_unique<S3DPhysicsScene::Actor>();
      a->m_pSpheres = four ? kFour : kOne;
      a->m_nSphereCount = four ? 4 : 1;
      a->SetPosition(S3DVector{p[0], 10.0 - p[1], p[2]});
      scene->AddActor(a.get());
      actors.push_back(std::move(a));
    }
    const S3DPhysicsScene::Tolerances tol{0.01f, 0.0f};
    for (int i = 0; i < kWarmSteps; ++i) scene->Step(&set, tol, kDt);
    for (auto _ : state) scene->Step(&set, tol, kDt);
    state.SetItemsProcessed(state.iterations() * count);
  }
  MSystem::g_cpuLogicalCount = contexts;
}

void OursOneContext(benchmark::State& state) { OursStep(state, false); }
void OursAllContexts(benchmark::State& state) { OursStep(state, true); }

void BulletStep(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool four = state.range(1) == 4;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, -9.8f, 0));

  const Floor floor = MakeFloor(0.0f);
  btTriangleMesh mesh;
  for (const auto& v : floor.vertices)
    for (size_t t = 0; t < floor.indices.size(); t += 3) {
      const auto at = [&](uint32_t i) { return btVector3(v[i].x, v[i].y, v[i].z); };
      // The mirrored frame (+y up): the same triangles, facing up.
      mesh.addTriangle(at(floor.indices[t]), at(floor.indices[t + 2]), at(floor.indices[t + 1]), false);
    }
  btBvhTriangleMeshShape floorShape(&mesh, true);
  btDefaultMotionState floorMotion;
  btRigidBody floorBody(btRigidBody::btRigidBodyConstructionInfo(0, &floorMotion, &floorShape));
  constexpr int kFloorGroup = 1, kBodyGroup = 2;
  world.addRigidBody(&floorBody, kFloorGroup, kBodyGroup);

  btSphereShape one(0.5f);
  btSphereShape small(0.3f);
  btCompoundShape compound;
  for (const auto& s : kFour) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(s.x, -s.y, s.z));
    compound.addChildShape(t, &small);
  }
  btCollisionShape* shape = four ? static_cast<btCollisionShape*>(&compound) : &one;
  btVector3 inertia(0, 0, 0);
  shape->calculateLocalInertia(1.0f, inertia);
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  for (const auto& p : StartPositions(count)) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(p[0], p[1], p[2]));
    motions.push_back(std::make_unique<btDefaultMotionState>(t));
    bodies.push_back(std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(1.0f, motions.back().get(), shape, inertia)));
    world.addRigidBody(bodies.back().get(), kBodyGroup, kFloorGroup);
  }
  for (int i = 0; i < kWarmSteps; ++i) world.stepSimulation(kDt, 1, kDt);
  for (auto _ : state) world.stepSimulation(kDt, 1, kDt);
  state.SetItemsProcessed(state.iterations() * count);
  for (auto& b : bodies) world.removeRigidBody(b.get());
  world.removeRigidBody(&floorBody);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int count : {1000, 10000})
    for (int spheres : {1, 4}) b->Args({count, spheres});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(OursOneContext)->Apply(Cases);
BENCHMARK(BulletStep)->Apply(Cases);
BENCHMARK(OursAllContexts)->Apply(Cases);

BENCHMARK_MAIN();
