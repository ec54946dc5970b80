// Collision queries against Bullet on the same meshes: rays of radius 0
// (btBvhTriangleMeshShape with rayTest) and sphere contacts (contactTest
// with a sphere), one thread and all cores, in queries per second; and the
// build time of a collision set beside Bullet's BVH build. Meshes: random
// blobs and terrain grids of about 1 k, 100 k and 1 M triangles.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// A plain triangle list: three indices make one triangle.
struct Mesh {
  std::vector<S4DFloatVector> vertices;
  std::vector<uint32_t> indices;
};

// kind 0: random blob of triangles near a sphere; 1: terrain grid.
Mesh MakeMesh(int kind, uint32_t triangles) {
  Mesh m;
  // A fixed seed for each kind gives the same mesh in each run.
  std::mt19937 rng(171 + kind);
  std::uniform_real_distribution<float> u(-1, 1);
  if (kind == 1) {
    // Finds the largest n with 2 * n * n triangles within the request. For 1000 that is 22, giving
    // 968 triangles, since 23 would need 1058.
    uint32_t n = 1;
    while (2 * (n + 1) * (n + 1) <= triangles) ++n;
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x)
        m.vertices.push_back(S4DFloatVector{-100 + 200.0f * x / n, -100 + 200.0f * y / n, u(rng) * 2, 1});
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        // The cell's first corner; a + n + 1 lies one row further. Both triangles share the
        // diagonal from a + 1 to a + n + 1 and have the same winding.
        const uint32_t a = y * (n + 1) + x;
        m.indices.insert(m.indices.end(), {a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1});
      }
  } else {
    // Triangles share no vertices. Centres are spread through a cube from -100 to 100, and a
    // corner lies within 1 of its centre on each axis.
    for (uint32_t t = 0; t < triangles; ++t) {
      float c[3];
      for (float& x : c) x = u(rng) * 100;
      for (int k = 0; k < 3; ++k) m.vertices.push_back(S4DFloatVector{c[0] + u(rng), c[1] + u(rng), c[2] + u(rng), 1});
      for (int k = 0; k < 3; ++k) m.indices.push_back(3 * t + k);
    }
  }
  return m;
}

// The order of members matters: the dispatcher refers to config, and the world to the three before
// it. These are raw pointers into the object, so a Peer must stay where it was built; Fixture
// therefore holds it by pointer.
struct Peer {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  btTriangleMesh triangles;
  std::unique_ptr<btBvhTriangleMeshShape> shape;
  btCollisionObject object;
  explicit Peer(const Mesh& m) {
    for (size_t t = 0; t < m.indices.size(); t += 3) {
      const auto at = [&](uint32_t i) { return btVector3(m.vertices[i].x, m.vertices[i].y, m.vertices[i].z); };
      // The false skips the search for equal vertices, which would become very slow with many
      // triangles.
      triangles.addTriangle(at(m.indices[t]), at(m.indices[t + 1]), at(m.indices[t + 2]), false);
    }
    // The constructor builds the tree from the triangles present now, so they must all be added
    // first. The true selects quantized boxes.
    shape = std::make_unique<btBvhTriangleMeshShape>(&triangles, true);
    object.setCollisionShape(shape.get());
    world.addCollisionObject(&object);
  }
  // Members are destroyed in reverse order, object before world, so the world has to let go of the
  // object first.
  ~Peer() { world.removeCollisionObject(&object); }
};

struct Fixture {
  Mesh mesh;
  S3DCollision* set = nullptr;
  std::unique_ptr<Peer> peer;
  // Ray k runs from a[k] to b[k]; the sphere queries take x and y from a[k].
  std::vector<S3DVector> a, b;
};

// The caller owns the result: Get keeps it in a fixture, while OursBuild deletes it at once.
// Primitives are added between the begin and end calls of the batch.
S3DCollision* BuildSet(const Mesh& m) {
  auto* set = new S3DCollision;
  set->BeginBatchBuild();
  set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, static_cast<uint32_t>(m.indices.size()),
                           static_cast<uint32_t>(m.vertices.size()), m.vertices.data(), nullptr, nullptr, nullptr,
                           m.indices.data());
  set->EndBatchBuild();
  return set;
}

Fixture& Get(int kind, uint32_t triangles) {
  static Fixture fixtures[2][3];
  static std::once_flag once[2][3];
  // A count selects one of three slots, and the first caller fixes the slot's mesh: after 1000, a
  // request for 500 would get the same one.
  const int size = triangles <= 1000 ? 0 : (triangles <= 100000 ? 1 : 2);
  Fixture& f = fixtures[kind][size];
  // All threads of a benchmark enter here together; one builds the fixture and the others wait
  // until it is complete.
  std::call_once(once[kind][size], [&] {
    MSystem::Initialize();
    f.mesh = MakeMesh(kind, triangles);
    f.set = BuildSet(f.mesh);
    f.peer = std::make_unique<Peer>(f.mesh);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-110, 110);
    // The number of rays must be a power of two, as the benchmarks wrap their index with size - 1.
    // The ends at 150 and -150 lie outside both meshes, so rays pass right through, and x and y up
    // to 110 let some miss.
    for (int i = 0; i < 1 << 16; ++i) {
      f.a.push_back(S3DVector{u(rng), u(rng), 150});
      f.b.push_back(S3DVector{u(rng), u(rng), -150});
    }
  });
  return f;
}

void OursRays(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  // Threads start 977 queries apart, so they do not run the same ones in step.
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    S3DColliderHitInfo info;
    info.fpDistance = 300;
    // The mask 65535 wraps the index without a division: 65537 becomes 1.
    const size_t k = i++ & (f.a.size() - 1);
    benchmark::DoNotOptimize(f.set->IsSegmentCrossing(f.a[k], f.b[k], 0, info));
  }
  state.SetItemsProcessed(state.iterations());
}

void BulletRays(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    const size_t k = i++ & (f.a.size() - 1);
    const btVector3 a(f.a[k].x, f.a[k].y, f.a[k].z), b(f.b[k].x, f.b[k].y, f.b[k].z);
    // The callback remembers the closest hit so far, so it has to be new for each ray.
    btCollisionWorld::ClosestRayResultCallback callback(a, b);
    f.peer->world.rayTest(a, b, callback);
    benchmark::DoNotOptimize(callback.hasHit());
  }
  state.SetItemsProcessed(state.iterations());
}

void OursSpheres(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    S3DColliderHitInfo info;
    const size_t k = i++ & (f.a.size() - 1);
    // The centre is at height 0, in the middle of the blob and within the terrain's range of -2 to
    // 2.
    const S3DVector c{f.a[k].x, f.a[k].y, 0};
    benchmark::DoNotOptimize(f.set->IsHitAgainstSphere(c, 1.5f, info));
  }
  state.SetItemsProcessed(state.iterations());
}

void BulletSpheres(benchmark::State& state) {
  Fixture& f = Get(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  btSphereShape sphere(1.5f);
  btCollisionObject probe;
  probe.setCollisionShape(&sphere);
  struct Callback : btCollisionWorld::ContactResultCallback {
    bool hit = false;
    btScalar addSingleResult(btManifoldPoint& p, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
      // Contact points can be reported while the surfaces are still apart; a distance of zero or
      // less means they touch or overlap.
      hit = hit || p.getDistance() <= 0;
      return 0;
    }
  };
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    const size_t k = i++ & (f.a.size() - 1);
    probe.getWorldTransform().setOrigin(btVector3(f.a[k].x, f.a[k].y, 0));
    Callback callback;
    f.peer->world.contactTest(&probe, callback);
    benchmark::DoNotOptimize(callback.hit);
  }
  state.SetItemsProcessed(state.iterations());
}

void OursBuild(benchmark::State& state) {
  // Get builds the whole fixture first, outside the timing.
  const Mesh& m = Get(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1))).mesh;
  for (auto _ : state) delete BuildSet(m);
  // Counts the real triangles, such as 968 for the smallest terrain, not the number asked for.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.indices.size() / 3));
}

void BulletBuild(benchmark::State& state) {
  const Mesh& m = Get(static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1))).mesh;
  // The time covers copying the triangles, building the tree, and setting up and destroying the
  // world.
  for (auto _ : state) Peer peer(m);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.indices.size() / 3));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1})
    for (int64_t n : {1000, 100000, 1000000}) b->Args({kind, n});
}

// hardware_concurrency may return 0 when the number is unknown; at least one thread is used. This
// must stand above the registrations, as dynamic initialization follows the order in the file.
const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// Queries per second are taken over wall-clock time and summed over the threads.
BENCHMARK(OursRays)->Apply(Sizes)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BulletRays)->Apply(Sizes)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(OursSpheres)->Apply(Sizes)->Threads(1)->Threads(kCores)->UseRealTime();
// Bullet's contact test draws on the world's shared dispatcher and manifold
// pool, so it is measured on one thread only.
BENCHMARK(BulletSpheres)->Apply(Sizes)->Threads(1)->UseRealTime();
BENCHMARK(OursBuild)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BulletBuild)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
