// Picking on an edited mesh: the editor object's HitTest on one patch of
// 225 x 225 points (100,352 triangles, a rippled surface) with 10^5 random
// vertical segments, against Embree's rtcIntersect1 on the same triangles
// and segments. Report segments per second and the ratio.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_render_buffer.h"

namespace {

// Casts the same vertical segments at the same surface through the editor's HitTest and through
// Embree. Each benchmark builds its own Scene, which fills one patch from Height() and then builds
// the collision data. The Embree side copies its triangles from that patch, so both search equal
// geometry. Both report a rate and a hit share; the shares should be compared before the rates,
// since a differing share means that the two did not find the same hits.
constexpr uint32_t kSide = 225;
constexpr uint32_t kSegments = 100000;

float Height(float x, float y) { return 0.5f * std::sin(x * 0.3f) * std::cos(y * 0.2f); }

struct Segment {
  float from[3], to[3];
};

std::vector<Segment> MakeSegments() {
  // The fixed seed gives both benchmarks the same segments in the same order.
  std::mt19937 rng(235);
  std::uniform_real_distribution<float> at(0.0f, float(kSide - 1));
  std::vector<Segment> out(kSegments);
  for (Segment& s : out) {
    const float x = at(rng), y = at(rng);
    // Height() stays within -0.5 to 0.5, so a segment from z = 5 to z = -5 passes through the
    // surface's whole height range.
    s = Segment{{x, y, 5.0f}, {x, y, -5.0f}};
  }
  return out;
}

struct Scene {
  MirelGL::S3DMeshEditorObject object;
  std::vector<Segment> segments = MakeSegments();
  Scene() {
    auto* patch = object.CreatePatch();
    patch->SetSize(kSide, kSide);
    for (uint32_t l = 0; l < kSide; ++l)
      for (uint32_t c = 0; c < kSide; ++c) {
        const float xyz[3] = {float(c), float(l), Height(float(c), float(l))};
        patch->SetPosition(patch->IndexOf(c, l), xyz);
      }
    object.AddPatch(patch);
    // Comes after all points are set and the patch is added, as the collision data is built from
    // them.
    object.RebuildCollision();
  }
};

void BM_EditorHitTest(benchmark::State& state) {
  Scene scene;
  MirelGL::S3DMeshEditorObject::HitResult hit;
  uint64_t hits = 0;
  for (auto _ : state) {
    for (const Segment& s : scene.segments) {
      const MirelGL::S3DVector from{s.from[0], s.from[1], s.from[2]}, to{s.to[0], s.to[1], s.to[2]};
      hits += scene.object.HitTest(from, to, 0, hit, nullptr, 0, 0.0f);
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["segments/s"] =
      benchmark::Counter(double(kSegments) * double(state.iterations()), benchmark::Counter::kIsRate);
  // hits adds up over all passes, so it is divided by all segments cast: 300000 hits in 3 passes
  // give 1.0.
  state.counters["hit share"] = double(hits) / (double(kSegments) * double(state.iterations()));
}
BENCHMARK(BM_EditorHitTest)->Unit(benchmark::kMillisecond);

void BM_EmbreeIntersect1(benchmark::State& state) {
  Scene scene;
  // The same triangles the collision set holds: two per grid face.
  const auto* patch = scene.object.GetPatchAt(0);
  MirelGL::S3DMeshEditor::PatchRenderBuffer buffer;
  patch->BuildTriangleBuffer(buffer);
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene rtc = rtcNewScene(device);
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* v = static_cast<float*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), buffer.m_nVertexCount));
  for (uint32_t i = 0; i < buffer.m_nVertexCount; ++i) {
    v[3 * i] = buffer.m_arrayPosition[i].x;
    v[3 * i + 1] = buffer.m_arrayPosition[i].y;
    v[3 * i + 2] = buffer.m_arrayPosition[i].z;
  }
  // A patch of 225 x 225 points has 224 x 224 faces, which makes 100352 triangles from 301056
  // indices.
  const uint32_t triangles = buffer.m_nIndexCount / 3;
  auto* index = static_cast<uint32_t*>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), triangles));
  for (uint32_t i = 0; i < buffer.m_nIndexCount; ++i) index[i] = buffer.m_arrayIndex[i];
  rtcCommitGeometry(g);
  rtcAttachGeometry(rtc, g);
  // The scene keeps its own reference after the attach, so the local one can go.
  rtcReleaseGeometry(g);
  // Builds the search structure, outside the timed loop; rays may be cast only after this commit.
  rtcCommitScene(rtc);
  uint64_t hits = 0;
  for (auto _ : state) {
    for (const Segment& s : scene.segments) {
      RTCIntersectContext context;
      rtcInitIntersectContext(&context);
      RTCRayHit rh{};
      rh.ray.org_x = s.from[0];
      rh.ray.org_y = s.from[1];
      rh.ray.org_z = s.from[2];
      // The direction is left unnormalised, so the ray parameter runs from 0 to 1 along the
      // segment. For (0, 0, -10) from z = 5, a surface at z = 0 is met at 0.5.
      rh.ray.dir_x = s.to[0] - s.from[0];
      rh.ray.dir_y = s.to[1] - s.from[1];
      rh.ray.dir_z = s.to[2] - s.from[2];
      rh.ray.tnear = 0.0f;
      rh.ray.tfar = 1.0f;  // the segment's end
      rh.ray.mask = 0xFFFFFFFFu;
      // Embree writes geomID only on a hit, so it must start as invalid for the test below to
      // recognise a miss.
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(rtc, &context, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["segments/s"] =
      benchmark::Counter(double(kSegments) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hit share"] = double(hits) / (double(kSegments) * double(state.iterations()));
  state.counters["triangles"] = double(triangles);
  rtcReleaseScene(rtc);
  rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeIntersect1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
