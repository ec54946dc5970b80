// The render list of 100,000 instances in view per frame (frustum culling,
// depth keys and the order, largest depth first, into the render list)
// against the same work written with glm: view positions by a glm matrix,
// the four plane tests, std::sort of {depth, index} and the gathered copy.
// A second pair times DecodeInstanceText of 100,000 records against the
// landed Base64 decoder's raw throughput over the same text. Items are
// instances in both, so the rates compare directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <glm/glm.hpp>
#include <random>
#include <vector>

#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"

namespace {

using namespace MirelGL;

constexpr uint32_t kInstances = 100000;

struct Field {
  S3DItemInstancingSerializer member;
  std::vector<S4DFloatMatrix> matrices;
  std::vector<S3DColor> colors;
  Field() {
    MSystem::Initialize();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (uint32_t i = 0; i < kInstances; ++i) {
      // Inside the default view: |x| < 0.3 z, |y| < 0.2 z, z in 100..5000.
      const float z = 100.0f + 4900.0f * (u(rng) * 0.5f + 0.5f);
      S4DFloatMatrix m;
      m.m[0][3] = 0.3f * z * u(rng);
      m.m[1][3] = 0.2f * z * u(rng);
      m.m[2][3] = z;
      matrices.push_back(m);
      colors.push_back(S3DColor{0xFFFFFFFFu, i});
    }
    for (uint32_t i = 0; i < kInstances; ++i) member.InsertInstance(i, matrices[i], colors[i], nullptr);
    member.SetCullingModeByName(u"by_frustum");
    member.SetSortModeByName(u"all_items");
  }
};

Field& TheField() {
  static Field field;
  return field;
}

void OursCullAndSort(benchmark::State& state) {
  Field& f = TheField();
  const S3DItemInstancingSerializer::View view;
  for (auto _ : state) {
    f.member.BuildRenderList(view, S3DMatrix(), S3DVector{}, 1.0, 0.0);
    const S4DFloatMatrix* m;
    const S3DColor* c;
    benchmark::DoNotOptimize(f.member.GetRenderList(m, c));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kInstances);
}

void GlmCullAndSort(benchmark::State& state) {
  Field& f = TheField();
  const glm::mat3 camera(1.0f);
  const glm::vec3 offset(0.0f);
  // The planes of the default projection (centre 320, 240, focal 1000).
  const float e = 1000.0f;
  glm::vec3 planes[4] = {glm::normalize(glm::vec3(0, -e, -240)), glm::normalize(glm::vec3(0, e, -240)),
                         glm::normalize(glm::vec3(-e, 0, -320)), glm::normalize(glm::vec3(e, 0, -320))};
  struct Key {
    float depth;
    uint32_t index;
  };
  std::vector<Key> keys(kInstances);
  std::vector<S4DFloatMatrix> out(kInstances);
  std::vector<S3DColor> outColors(kInstances);
  for (auto _ : state) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < kInstances; ++i) {
      const S4DFloatMatrix& m = f.matrices[i];
      const glm::vec3 p = camera * glm::vec3(m.m[0][3], m.m[1][3], m.m[2][3]) + offset;
      if (p.z < -1.0f || p.z > 10001.0f) continue;
      bool culled = false;
      for (const glm::vec3& n : planes) culled |= glm::dot(n, p) > 1.0f;
      if (culled) continue;
      keys[k++] = Key{p.z, i};
    }
    std::sort(keys.begin(), keys.begin() + k, [](const Key& a, const Key& b) { return a.depth > b.depth; });
    for (uint32_t i = 0; i < k; ++i) {
      out[i] = f.matrices[keys[i].index];
      outColors[i] = f.colors[keys[i].index];
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kInstances);
}

const MSystem::SString& TheText() {
  static MSystem::SString text = [] {
    Field& f = TheField();
    f.member.SaveInstanceText();
    return MSystem::SString(f.member.GetInstanceText());
  }();
  return text;
}

void OursDecodeText(benchmark::State& state) {
  const MSystem::SString& text = TheText();
  S3DItemInstancingSerializer member;
  for (auto _ : state) {
    member.DecodeInstanceText(text.GetString());
    benchmark::DoNotOptimize(member.GetInstanceCount());
  }
  if (member.GetInstanceCount() != kInstances) state.SkipWithError("the text did not decode");
  state.SetItemsProcessed(int64_t(state.iterations()) * kInstances);
}

void RawBase64Decode(benchmark::State& state) {
  const MSystem::SString& text = TheText();
  MSystem::SArray<unsigned char> bytes;
  for (auto _ : state) {
    MSystem::DecodeBase64(bytes, text.GetString());
    benchmark::DoNotOptimize(bytes.GetData());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kInstances);
}

}  // namespace

BENCHMARK(OursCullAndSort)->Unit(benchmark::kMillisecond);
BENCHMARK(GlmCullAndSort)->Unit(benchmark::kMillisecond);
BENCHMARK(OursDecodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(RawBase64Decode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
