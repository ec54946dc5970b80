// The atlas texture procedure over 256 sources of 64 x 64 pixels: packing
// with 1-pixel margins, the copies (borders repeated) and the sources made
// views of the atlas; beside it the same packing by stb_rect_pack with
// plain row copies into one pixel array, a floor without image objects,
// borders or views. The sources are made anew outside the timing for each
// run (the procedure turns them into views). Counter "pixels": source
// pixels a second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include "bench/bench_system_up.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"

namespace {

using namespace MirelGL;

constexpr int kSources = 256;
constexpr int kSide = 64;

MGLImage* NewSource(int i) {
  auto* image = new MGLImage;
  image->CreateImage(kSide, kSide, formatARGB, 32, 0, 1, 0);
  const uint32_t fill = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  image->FillImage(&fill, nullptr);
  return image;
}

void BM_AtlasProcedure(benchmark::State& state) {
  bench_support::EnsureSystem();
  std::vector<std::u16string> names(kSources);
  for (int i = 0; i < kSources; ++i) names[i] = u"src" + std::u16string(1, char16_t(u'A' + i / 26)) +
                                                std::u16string(1, char16_t(u'a' + i % 26));
  for (auto _ : state) {
    state.PauseTiming();
    S3DSceneComposer::ResourceAssets store;
    auto* proc = new S3DResourceAtlasTextureProc;
    proc->SetInteger(S3DResourceAtlasTextureProc::propRefCount, kSources);
    for (int i = 0; i < kSources; ++i) {
      store.AddResource(names[i].c_str(), NewSource(i), u"image", u"", u"", nullptr);
      proc->SetString(S3DResourceAtlasTextureProc::propHead + uint32_t(i), names[i].c_str());
    }
    state.ResumeTiming();
    ZSLObject* atlas = nullptr;
    const ZSLResult r = proc->Run(atlas, &store);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    if (auto* image = static_cast<MGLImageObject*>(atlas)) state.counters["side"] = image->GetWidth();
    delete atlas;
    delete static_cast<S3DSceneComposer::ResourceProcedure*>(proc);
    store.Clear();
    state.ResumeTiming();
  }
  state.counters["pixels"] =
      benchmark::Counter(double(kSources) * kSide * kSide * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AtlasProcedure)->Unit(benchmark::kMillisecond);

// The part of the procedure's run that makes the empty atlas: the image of
// the area's size and its re-layout into a power-of-two texture root.
void BM_AtlasImageOnly(benchmark::State& state) {
  bench_support::EnsureSystem();
  for (auto _ : state) {
    MGLImage image;
    image.CreateImage(854, 854, formatARGB, 32, 0, 1, 0);
    image.NormalizeToTexture(0);
    benchmark::DoNotOptimize(image.GetBuffer());
  }
}
BENCHMARK(BM_AtlasImageOnly)->Unit(benchmark::kMillisecond);

void BM_StbPackAndCopy(benchmark::State& state) {
  std::vector<std::vector<uint32_t>> sources(kSources, std::vector<uint32_t>(kSide * kSide));
  for (int i = 0; i < kSources; ++i)
    for (uint32_t& p : sources[i]) p = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  for (auto _ : state) {
    // The same growth as the procedure's area would reach: 1024 x 1024 fits
    // 256 places of 66 x 66 (15 a row).
    const int side = 1024;
    std::vector<stbrp_node> nodes(side);
    stbrp_context context;
    stbrp_init_target(&context, side, side, nodes.data(), side);
    std::vector<stbrp_rect> rects(kSources);
    for (int i = 0; i < kSources; ++i) rects[i] = {i, kSide + 2, kSide + 2, 0, 0, 0};
    stbrp_pack_rects(&context, rects.data(), kSources);
    std::vector<uint32_t> atlas(size_t(side) * side, 0);
    for (const stbrp_rect& r : rects) {
      if (!r.was_packed) continue;
      const std::vector<uint32_t>& s = sources[r.id];
      for (int y = 0; y < kSide; ++y)
        std::memcpy(&atlas[size_t(r.y + 1 + y) * side + r.x + 1], &s[size_t(y) * kSide], kSide * 4);
    }
    benchmark::DoNotOptimize(atlas.data());
  }
  state.counters["pixels"] =
      benchmark::Counter(double(kSources) * kSide * kSide * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StbPackAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
