// Ambient-occlusion bake of a 100 000-triangle terrain, 64 rays a vertex,
// on all cores: the model's bake with the collision set as collider, the
// same rays cast straight at the collision set (the collider's share),
// and a reference bake casting the same rays with Embree's rtcOccluded1 on
// the same thread count. Rays per second side by side.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

constexpr uint32_t kRays = 64;
constexpr float kLength = 8.0f;
constexpr float kOffset = 0.01f;

// The mesh in its plain form and the three structures built from it: model, collision set and
// Embree scene. One static instance is shared by all three benchmarks and its pointers are kept
// until the process ends.
struct Terrain {
  std::vector<S4DFloatVector> vertices, normals;
  std::vector<S2DFloatVector> uvs;
  std::vector<S3DColor> colours;
  std::vector<uint32_t> indices;
  S3DModelBuffer* model = nullptr;
  S3DCollision* set = nullptr;
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  uint32_t threads = 1;
};

float Height(float x, float y) { return 2.0f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + std::sin(x * y * 0.01f); }

Terrain& Get() {
  static Terrain t;
  static std::once_flag once;
  // The whole set-up runs on the first call. Each benchmark calls Get() before its loop, so
  // building is not timed.
  std::call_once(once, [] {
    MSystem::Initialize();
    t.threads = std::clamp<uint32_t>(MSystem::g_cpuLogicalCount, 1, 32);
    // The grid has 225 x 225 = 50,625 vertices, which makes 3,240,000 rays per iteration.
    const uint32_t n = 224;  // 2 n^2 = 100 352 triangles
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x) {
        // Both coordinates run from -56 to 56 in steps of 0.5. The float factor comes first, so
        // the division by n is not an integer one.
        const float px = -56 + 112.0f * x / n, py = -56 + 112.0f * y / n, e = 0.01f;
        const float dx = (Height(px + e, py) - Height(px - e, py)) / (2 * e);
        const float dy = (Height(px, py + e) - Height(px, py - e)) / (2 * e);
        // dx and dy are slopes from central differences. The surface normal is (-dx, -dy, 1), and
        // k scales it to unit length.
        const float k = 1.0f / std::sqrt(dx * dx + dy * dy + 1);
        t.vertices.push_back(S4DFloatVector{px, py, Height(px, py), 1});
        t.normals.push_back(S4DFloatVector{-dx * k, -dy * k, k, 0});
        t.uvs.push_back(S2DFloatVector(float(x), float(y)));
        t.colours.push_back(S3DColor{0xFFFFFFFFu, 0});
      }
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const uint32_t a = y * (n + 1) + x;
        // Two triangles share the diagonal from a + 1 to a + n + 1. For a = 0 they are 0, 1, 225
        // and 1, 226, 225, both counter-clockwise seen from above, which agrees with the upward
        // normals.
        t.indices.insert(t.indices.end(), {a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1});
      }
    const uint32_t nv = uint32_t(t.vertices.size()), nt = uint32_t(t.indices.size() / 3);
    t.model = new S3DModelBuffer;
    t.model->AddIndexedTriangleList(nullptr, 0, nt, nv, t.vertices.data(), t.normals.data(), t.uvs.data(),
                                    t.colours.data(), t.indices.data());
    t.set = new S3DCollision;
    t.set->BeginBatchBuild();
    // This call is given the number of indices, nt * 3, whereas the model above is given the
    // number of triangles.
    t.set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, nt * 3, nv, t.vertices.data(), nullptr, nullptr, nullptr,
                               t.indices.data());
    t.set->EndBatchBuild();

    // Limits Embree's own worker threads, which serve the scene build. The rays are cast from the
    // threads of RunThreads.
    t.device = rtcNewDevice("threads=1");
    t.scene = rtcNewScene(t.device);
    RTCGeometry g = rtcNewGeometry(t.device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), nv));
    // The buffer holds three floats per vertex and the source four, so the values are copied one
    // by one without w.
    for (uint32_t i = 0; i < nv; ++i) {
      v[3 * i] = t.vertices[i].x;
      v[3 * i + 1] = t.vertices[i].y;
      v[3 * i + 2] = t.vertices[i].z;
    }
    auto* idx = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), nt));
    std::copy(t.indices.begin(), t.indices.end(), idx);
    // The geometry has to be committed before the scene. Once attached, the scene holds its own
    // reference, so the local one can be released.
    rtcCommitGeometry(g);
    rtcAttachGeometry(t.scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(t.scene);
  });
  return t;
}

// The bake's rays of one vertex, from generator state s (carried on).
template <class Cast>
uint32_t CastVertexRays(const Terrain& t, uint32_t i, uint32_t& s, Cast cast) {
  S3DFloatVector n{t.normals[i].x, t.normals[i].y, t.normals[i].z};
  S3DFloatMatrix basis;
  basis.RotateOnVector(n);
  // The start is lifted 0.01 along the normal, so that a ray does not begin on the triangles
  // around its own vertex.
  const S3DFloatVector start{t.vertices[i].x + n.x * kOffset, t.vertices[i].y + n.y * kOffset,
                             t.vertices[i].z + n.z * kOffset};
  constexpr float kPi = 3.14159265358979323846f;
  uint32_t hits = 0;
  for (uint32_t r = 0; r < kRays; ++r) {
    // The state wraps modulo 2^32 and moves on twice per ray, once for u and once for phi.
    s = s * 251u + 9685387u;
    // The upper 24 bits fit a float exactly, so u stays below 1 and the root below never gets a
    // negative value.
    const float u = float(s >> 8) * (1.0f / 16777216.0f);
    s = s * 251u + 9685387u;
    // Reading the state as signed spreads phi over the full circle, from -pi to pi.
    const float phi = float(int32_t(s)) * kPi * (1.0f / 2147483648.0f);
    // u = 0 gives 0, along the normal, u = 0.75 gives (2 - 1) * pi / 4, or 45 degrees, and u near
    // 1 comes close to 90 degrees. No ray points below the surface plane at the vertex.
    const float theta = (2.0f - 2.0f * std::sqrt(1.0f - u)) * kPi / 4.0f;
    const S3DFloatVector d =
        basis * S3DFloatVector{std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
    hits += cast(start, d) ? 1 : 0;
  }
  return hits;
}

// Every vertex on the terrain's thread count, the vertices handed out one
// at a time.
template <class Cast>
uint64_t RunThreads(const Terrain& t, Cast cast) {
  std::atomic<uint32_t> next{0};
  std::atomic<uint64_t> hits{0};
  const uint32_t nv = uint32_t(t.vertices.size());
  std::vector<std::thread> pool;
  // k is captured by value because the loop goes on changing it. t, cast and the atomics are
  // captured by reference, which holds since all threads are joined before the function returns.
  for (uint32_t k = 0; k < t.threads; ++k)
    pool.emplace_back([&, k] {
      // Each thread has its own seed and carries the state from vertex to vertex. Which vertices
      // it gets depends on scheduling, so the hit count may differ a little between runs, while
      // the number of rays does not.
      uint32_t s = 1 + k;
      uint64_t mine = 0;
      // The atomic increment gives each index to one thread only. Each thread stops at its first
      // index of nv or more.
      for (uint32_t i = next++; i < nv; i = next++) mine += CastVertexRays(t, i, s, cast);
      // Hits are summed locally and added once, so the threads do not contend for the counter
      // during the casting.
      hits += mine;
    });
  for (std::thread& th : pool) th.join();
  return hits.load();
}

void OursBake(benchmark::State& state) {
  Terrain& t = Get();
  // The hook gets the thread count the other two benchmarks use. The call with 0 after the loop
  // belongs to it, so that the count does not carry over.
  s3dSetBakeTestHook(t.threads, 1);
  S3DGlobalIlluminationParameter p;
  p.pVertexBuffer = t.model;
  p.nRaysPerVertex = kRays;
  p.rgbOcclusion = 0;
  p.fpRayLength = kLength;
  p.fpOffset = kOffset;
  for (auto _ : state) benchmark::DoNotOptimize(S3DModelBuffer::BakeGlobalIllumination(p, t.set, nullptr));
  s3dSetBakeTestHook(0, 1);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.vertices.size()) * kRays);
  state.counters["threads"] = t.threads;
}

// The same rays straight at the collision set: the collider's share.
// Argument 1 sweeps the bake's radius (the offset), 0 casts thin rays.
void OursColliderOnly(benchmark::State& state) {
  Terrain& t = Get();
  const float radius = state.range(0) ? kOffset : 0.0f;
  for (auto _ : state)
    benchmark::DoNotOptimize(RunThreads(t, [&t, radius](const S3DFloatVector& a, const S3DFloatVector& d) {
      // Each ray has its own hit record with the length set anew, so nothing is shared between
      // threads or left from an earlier ray.
      S3DColliderHitInfo info;
      info.fpDistance = kLength;
      const S3DVector from{a.x, a.y, a.z};
      // The set takes a segment, not a direction. d has unit length, so the end lies 8 units from
      // the start.
      const S3DVector to{a.x + d.x * kLength, a.y + d.y * kLength, a.z + d.z * kLength};
      return t.set->IsSegmentCrossing(from, to, radius, info);
    }));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.vertices.size()) * kRays);
}

void EmbreeBake(benchmark::State& state) {
  Terrain& t = Get();
  for (auto _ : state)
    benchmark::DoNotOptimize(RunThreads(t, [&t](const S3DFloatVector& a, const S3DFloatVector& d) {
      RTCIntersectContext context;
      rtcInitIntersectContext(&context);
      RTCRay ray{};
      ray.org_x = a.x;
      ray.org_y = a.y;
      ray.org_z = a.z;
      ray.dir_x = d.x;
      ray.dir_y = d.y;
      ray.dir_z = d.z;
      // The start is already lifted off the surface, so the ray may count hits from distance 0 on.
      ray.tnear = 0.0f;
      ray.tfar = kLength;
      ray.mask = 0xFFFFFFFFu;
      rtcOccluded1(t.scene, &context, &ray);
      // On a hit rtcOccluded1 sets tfar to minus infinity, otherwise it stays at 8, so the sign
      // gives the answer.
      return ray.tfar < 0.0f;
    }));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.vertices.size()) * kRays);
}

// Wall-clock time is needed because the work is done on other threads. The main thread mostly
// waits, and its CPU time would make the rates far too high.
BENCHMARK(OursBake)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(OursColliderOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(EmbreeBake)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
