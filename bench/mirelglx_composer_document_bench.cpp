// Loading a composition document of 10,000 items (one composition holding
// 10,000 spaces, each with a few attributes and a child element), with 100
// folder assets and 20 styles, by the composer's LoadComposition, against
// libxml2's parse of the same bytes into a tree (xmlReadMemory): the parse
// alone is the floor. The goal is at most 5 times the parse.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "bench_system_up.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_byte_buffer.h"

namespace {

constexpr int kItems = 10000;

// Built once and shared, so both benchmarks read identical bytes. Item 1234 gets position "34 12
// 0" and ref_style "st14", which exists because the style ids run from st0 to st19.
const std::string& Document() {
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<scene><imports/><assets>";
    for (int i = 0; i < 100; ++i) s += "<folder id=\"f" + std::to_string(i) + "\" path=\"a\\b" + std::to_string(i) + "\"/>";
    s += "</assets><styles>";
    for (int i = 0; i < 20; ++i) s += "<space style_id=\"st" + std::to_string(i) + "\" visible=\"true\"/>";
    s += "</styles><compositions><composition id=\"main\" frame_rate=\"60\"><space id=\"root\">";
    for (int i = 0; i < kItems; ++i) {
      s += "<space id=\"item" + std::to_string(i) + "\" position=\"" + std::to_string(i % 100) + " " +
           std::to_string(i / 100) + " 0\" ref_style=\"st" + std::to_string(i % 20) +
           "\"><parameter name=\"transparency\" value=\"256\"/></space>";
    }
    s += "</space></composition></compositions></scene>";
    return s;
  }();
  return text;
}

// The buffer is filled once, outside the timing. Each iteration makes and destroys a composer, so
// teardown is timed here just as xmlFreeDoc is in the peer.
void BM_ComposerLoadComposition(benchmark::State& state) {
  bench_support::EnsureSystem();
  const std::string& text = Document();
  MSystem::SByteBuffer bytes;
  bytes.SetLength(static_cast<uint32_t>(text.size()));
  bytes.WriteAt(0, text.data(), static_cast<uint32_t>(text.size()));
  MirelGL::S3DCompositionManager manager;
  for (auto _ : state) {
    MirelGL::S3DSceneComposer composer(&manager);
    // The previous load left the read position further on, so each pass must rewind first.
    bytes.Seek(0, 0);
    // Zero means success. The counts catch a load that returns zero but drops content: one
    // composition and the 100 folders are expected.
    if (composer.LoadComposition(&bytes, nullptr) != 0 || composer.GetCompositionCount() != 1 ||
        composer.GetAssets().GetResourceCount() != 100) {
      state.SkipWithError("the document did not load");
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
    benchmark::DoNotOptimize(composer.GetCompositionAt(0));
  }
  // Both benchmarks count the same bytes, so the goal of 5 times the parse means a byte rate of at
  // least a fifth of libxml2's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ComposerLoadComposition)->Unit(benchmark::kMillisecond);

void BM_Libxml2ReadMemory(benchmark::State& state) {
  const std::string& text = Document();
  // The library's global setup is done here so that the first timed parse does not pay for it.
  xmlInitParser();
  for (auto _ : state) {
    // With no encoding passed, the parser follows the document's own declaration. The name serves
    // only as the base address and in messages.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    if (!doc) {
      state.SkipWithError("libxml2 did not parse the document");
      break;
    }
    benchmark::DoNotOptimize(doc);
    // Freed inside the loop, since each parse allocates a whole new tree.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Libxml2ReadMemory)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
