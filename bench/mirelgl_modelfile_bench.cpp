// The model files against Assimp: a grid mesh written and read as an XML
// model file beside Assimp exporting and importing it as Collada (items are
// vertices); the builder's crease smoothing beside Assimp's
// GenSmoothNormals at 30 degrees on grids of 10 k, 100 k and 1 M triangles
// (only the step is timed for Assimp); and the real-list text beside
// snprintf("%.8e") giving the same digits (items are values).
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_system_up.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_saver.h"
#include "common/mirelgl/modelfile/s3d_xml_model_format.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_smart_buffer.h"

namespace {

using MirelGL::S4DFloatVector;

// Builds one wavy grid in three sizes and keeps it both as vertex arrays, for the builder and the
// model buffer, and as a binary PLY string, through which Assimp gets the same geometry from
// memory. GridOf hands out shared constant grids that the mesh benchmarks only read. The save
// benchmark writes MakeModel's mesh to a smart buffer; the load benchmark writes it once and then
// reads that buffer repeatedly, and the Collada pair works likewise with a scene and a blob. The
// two text benchmarks use the float list from Values instead.
struct Grid {
  std::vector<S4DFloatVector> positions;
  std::vector<S4DFloatVector> normals;
  std::vector<uint32_t> indices;
  std::string ply;
  uint32_t Triangles() const { return static_cast<uint32_t>(indices.size() / 3); }
};

void Append(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }

// The side must be at least 2, because the coordinates divide by side - 1. A side of 72 gives 72 *
// 72 = 5,184 vertices and 71 * 71 * 2 = 10,082 triangles.
Grid MakeGrid(uint32_t side) {
  Grid g;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float fx = float(x) / (side - 1), fy = float(y) / (side - 1);
      g.positions.push_back({fx, fy, 0.1f * std::sin(fx * 20.0f) * std::cos(fy * 17.0f), 0.0f});
      // A constant +z, not the normal of the wave. Only MakeModel passes these on, as data to be
      // saved and loaded.
      g.normals.push_back({0, 0, 1, 0});
    }
  for (uint32_t y = 0; y + 1 < side; ++y)
    for (uint32_t x = 0; x + 1 < side; ++x) {
      // The two triangles run along their shared edge b-c in opposite directions, so both face the
      // same way. With side 72 the first square gives 0 1 72 and 72 1 73.
      const uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
      for (uint32_t i : {a, b, c, c, b, d}) g.indices.push_back(i);
    }
  g.ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(g.positions.size()) +
          "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(g.Triangles()) +
          "\nproperty list uchar int vertex_indices\nend_header\n";
  // The first 12 bytes are x, y and z; the fourth float stays out of the file. The bytes go in as
  // they lie in memory, which fits the header on a little-endian machine.
  for (const S4DFloatVector& p : g.positions) Append(g.ply, &p, 12);
  for (uint32_t t = 0; t < g.Triangles(); ++t) {
    // A face record is this count byte and three 4-byte indices, 13 bytes, as the list property in
    // the header announces.
    const unsigned char three = 3;
    Append(g.ply, &three, 1);
    Append(g.ply, &g.indices[3 * t], 12);
  }
  return g;
}

const Grid& GridOf(int64_t triangles) {
  // The first call builds all three grids, whichever is asked for, so callers fetch theirs before
  // the timed loop. The sides 225 and 708 give 100,352 and 999,698 triangles.
  static const Grid small = MakeGrid(72), medium = MakeGrid(225), large = MakeGrid(708);
  return triangles <= 20000 ? small : triangles <= 200000 ? medium : large;
}

// The override reads nothing and reports 0; the benchmark fills the builder through
// AddIndexedTriangleList.
class Builder : public MirelGL::S3DModelBuilder {
 public:
  int32_t ReadModelFile(MSystem::SFileInterface*, MSystem::SParserErrorInterface*) override { return 0; }
};

void BM_BuilderSmoothNormals(benchmark::State& state) {
  bench_support::EnsureSystem();
  const Grid& g = GridOf(state.range(0));
  // SmoothNormals takes the cosine of the crease angle, about 0.866, where Assimp's property takes
  // degrees.
  const double threshold = std::cos(30.0 * M_PI / 180.0);
  for (auto _ : state) {
    state.PauseTiming();
    Builder builder;
    // The normals argument is null, unlike in MakeModel. A new builder in each iteration gives the
    // step a list that has not been smoothed yet.
    auto* p = builder.AddIndexedTriangleList(nullptr, 0, g.Triangles(), static_cast<uint32_t>(g.positions.size()),
                                             g.positions.data(), nullptr, nullptr, nullptr, g.indices.data());
    state.ResumeTiming();
    p->SmoothNormals(threshold);
    benchmark::DoNotOptimize(p->normals.GetData());
    state.PauseTiming();
    // Emptied while the clock is stopped, so that freeing the mesh does not count as smoothing.
    builder.GetPrimitives().RemoveAll();
    state.ResumeTiming();
  }
  // An inverted rate is time per iteration, in seconds: 100 iterations in 2 s give 0.02.
  state.counters["ms_per_mesh"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate |
                                                                                     benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * int64_t{g.Triangles()});
}

void BM_AssimpGenSmoothNormals(benchmark::State& state) {
  const Grid& g = GridOf(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Assimp::Importer importer;
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 30.0f);
    // Flags of 0 keep post-processing out of the import, and the hint names the format because a
    // memory block has no file extension.
    const aiScene* scene = importer.ReadFileFromMemory(g.ply.data(), g.ply.size(), 0, "ply");
    if (!scene) {
      state.SkipWithError(importer.GetErrorString());
      return;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(importer.ApplyPostProcessing(aiProcess_GenSmoothNormals));
  }
  state.counters["ms_per_mesh"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate |
                                                                                     benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * int64_t{g.Triangles()});
}

// The 100 k-triangle grid as one mesh of a model.
MirelGL::S3DModelBuffer* MakeModel() {
  const Grid& g = GridOf(100000);
  // The caller must delete the model. The material is handed to the library and is not deleted by
  // this file.
  auto* model = new MirelGL::S3DModelBuffer;
  auto* material = new MirelGL::S3DMaterial;
  model->GetMaterialLibrary().AddNewMaterialAs(u"m", material);
  model->AddIndexedTriangleList(material, 0, g.Triangles(), static_cast<uint32_t>(g.positions.size()),
                                g.positions.data(), g.normals.data(), nullptr, nullptr, g.indices.data());
  return model;
}

void BM_XMLModelSave(benchmark::State& state) {
  bench_support::EnsureSystem();
  MirelGL::S3DModelBuffer* model = MakeModel();
  for (auto _ : state) {
    // A new buffer in each iteration makes the saver start from an empty file; its growth is part
    // of the measured time.
    MSystem::SSmartBuffer file;
    MirelGL::S3DStdXMLModelSaver saver;
    if (saver.WriteModel(&file, model) != 0) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(file.GetLength());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(GridOf(100000).positions.size()));
  delete model;
}

void BM_XMLModelLoad(benchmark::State& state) {
  bench_support::EnsureSystem();
  MirelGL::S3DModelBuffer* model = MakeModel();
  MSystem::SSmartBuffer file;
  MirelGL::S3DStdXMLModelSaver saver;
  saver.WriteModel(&file, model);
  // The buffer already holds the text, so the source model is not needed during the loop.
  delete model;
  for (auto _ : state) {
    // Writing, and then each load, moves the file position, so every iteration has to rewind
    // first.
    file.Seek(0, 0);
    MirelGL::S3DModelBuffer loaded;
    MirelGL::S3DStdXMLModelLoader loader;
    if (loader.ReadModel(&loaded, &file) != 0 || loaded.GetPrimitiveRecordCount() != 1)
      state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(GridOf(100000).positions.size()));
}

void BM_AssimpColladaExport(benchmark::State& state) {
  const Grid& g = GridOf(100000);
  Assimp::Importer importer;
  // The PLY has no normals, so GenNormals adds them here, outside the loop. The importer owns the
  // scene and has to outlive the exports.
  const aiScene* scene = importer.ReadFileFromMemory(g.ply.data(), g.ply.size(), aiProcess_GenNormals, "ply");
  if (!scene) {
    state.SkipWithError(importer.GetErrorString());
    return;
  }
  for (auto _ : state) {
    Assimp::Exporter exporter;
    benchmark::DoNotOptimize(exporter.ExportToBlob(scene, "collada"));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(g.positions.size()));
}

void BM_AssimpColladaImport(benchmark::State& state) {
  const Grid& g = GridOf(100000);
  Assimp::Importer source;
  const aiScene* scene = source.ReadFileFromMemory(g.ply.data(), g.ply.size(), aiProcess_GenNormals, "ply");
  Assimp::Exporter exporter;
  // The blob belongs to the exporter, which therefore stays alive through the loop. A failed
  // import gives a null scene and ends in the same error as a failed export.
  const aiExportDataBlob* blob = scene ? exporter.ExportToBlob(scene, "collada") : nullptr;
  if (!blob) {
    state.SkipWithError("no collada blob");
    return;
  }
  for (auto _ : state) {
    Assimp::Importer importer;
    benchmark::DoNotOptimize(importer.ReadFileFromMemory(blob->data, blob->size, 0, "dae"));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(g.positions.size()));
}

std::vector<float> Values() {
  std::vector<float> v(1 << 20);
  // The fixed start value gives both text benchmarks the same numbers.
  uint32_t s = 1;
  for (float& f : v) {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and give -0.5 up to just under 0.5, scaled by 10^-6 to
    // 10^6. The cast to int lets 0 - 6 be -6 instead of wrapping. The first s is 1015568748, whose
    // remainder 12 gives 10^6 and a value of about -2.635e5.
    f = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * std::pow(10.0f, float(int(s % 13) - 6));
  }
  return v;
}

void BM_FormatRealList(benchmark::State& state) {
  bench_support::EnsureSystem();
  static const std::vector<float> v = Values();
  for (auto _ : state) {
    MSystem::SString text;
    MirelGL::XMLModelFormat::FormatRealList(text, v.data(), static_cast<uint32_t>(v.size()), 3);
    benchmark::DoNotOptimize(text.GetString());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(v.size()));
}

void BM_SnprintfReals(benchmark::State& state) {
  static const std::vector<float> v = Values();
  for (auto _ : state) {
    std::string text;
    // A float printed this way takes at most 15 characters, as in -2.63544500e+05, and one
    // separator, so the text never has to grow.
    text.reserve(v.size() * 16);
    char buffer[32];
    for (size_t i = 0; i < v.size(); ++i) {
      const int n = std::snprintf(buffer, sizeof buffer, "%.8e", static_cast<double>(v[i]));
      text.append(buffer, static_cast<size_t>(n));
      // Indexes 2, 5, 8 and so on end a line, which puts three values on each.
      text += (i % 3 == 2) ? '\n' : ' ';
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(v.size()));
}

}  // namespace

// The argument goes to GridOf, which picks the grid by triangle count.
BENCHMARK(BM_BuilderSmoothNormals)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpGenSmoothNormals)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLModelSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpColladaExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLModelLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpColladaImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatRealList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnprintfReals)->Unit(benchmark::kMillisecond);

// This main does not start the MSystem library, so benchmarks that use it call EnsureSystem
// themselves.
BENCHMARK_MAIN();
