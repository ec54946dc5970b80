// The mesh-editor item's frame: UpdateMesh of an item holding the shared
// benchmark editor (16 patches of 64 x 64 points with seams) and one
// modifier that changes nothing (as a normal modifier of coverage 0), so
// every frame copies the editor, runs the chain, updates and builds the
// four parts; against OpenMesh's update_normals() and the extraction of the
// same quads. Then bone deformation of those 65,536 points, each weighted
// to 4 of 32 bone layers, against a linear-blend-skinning loop written with
// Eigen over the same weights. Report ms per frame, vertices/s and ratios.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/editor_bench_openmesh.h"
#include "bench/editor_bench_scene.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"

namespace {

using Item = MirelGL::S3DMeshEditorSerializer;

// Hands the working mesh on untouched.
class NoOpModifier : public MirelGL::S3DMeshModifierController {
 public:
  NoOpModifier() : S3DMeshModifierController(MirelGL::MeshModifierKeywords::kNormal) {}
  MirelGL::S3DMeshEditor* ApplyToMesh(MirelGL::S3DMeshEditor* work, const MirelGL::S3DMeshEditor*) override {
    return work;
  }
};

void BM_ItemUpdateMeshWithAModifier(benchmark::State& state) {
  editor_bench::Scene scene;
  auto* item = new Item;
  item->GetEditorObject().CopyFrom(scene.editor);
  item->AddController(new NoOpModifier);
  item->ProcessPendingControllers();
  for (auto _ : state) {
    item->UpdateMesh(static_cast<MirelGL::S3DScene*>(nullptr));
    benchmark::DoNotOptimize(item->GetBuildCount());
  }
  state.counters["vertices/s"] =
      benchmark::Counter(double(scene.VertexCount()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["meshes"] = item->GetPartBuffer(0).GetMeshCount();
  delete static_cast<MirelGL::S3DScene::Item*>(item);
}
BENCHMARK(BM_ItemUpdateMeshWithAModifier)->Unit(benchmark::kMillisecond);

void BM_OpenMeshUpdateNormalsAndExtract(benchmark::State& state) {
  editor_bench::Scene scene;
  editor_bench::TimeOpenMeshFrames(state, scene);
  state.counters["vertices/s"] =
      benchmark::Counter(double(scene.VertexCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenMeshUpdateNormalsAndExtract)->Unit(benchmark::kMillisecond);

// --- bones: 32 bone spaces, each point weighted to 4 of them

constexpr uint32_t kBones = 32, kPerPoint = 4;
constexpr float kWeights[kPerPoint] = {0.4f, 0.3f, 0.2f, 0.1f};

uint32_t BoneOf(uint32_t point, uint32_t k) { return (point * 7 + k * 9) % kBones; }

MirelGL::S3DMatrix Turn(double angle) {
  MirelGL::S3DMatrix m;
  const double c = std::cos(angle), s = std::sin(angle);
  const double rows[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m.m[r][k] = rows[r][k];
  return m;
}

// A composition of bone spaces and an item whose editor carries the bone
// layers and weights.
struct BoneScene {
  editor_bench::Scene mesh;
  MirelGL::S3DSceneComposer composer;
  MirelGL::S3DSceneComposer::CompositionInfo info;
  MirelGL::S3DSceneComposer::Composition* composition;
  Item* item;
  BoneScene() {
    composition = new MirelGL::S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    item = new Item;
    composition->AddItemChildOf(composition, item, u"mesh");
    MirelGL::S3DMeshEditor& editor = item->GetEditorObject();
    editor.CopyFrom(mesh.editor);
    for (uint32_t b = 0; b < kBones; ++b) {
      MSystem::SString name;
      name.Format(u"bone%d", int(b));
      auto* space = new MirelGL::S3DSceneComposer::SpaceSerializer;
      composition->AddItemChildOf(composition, space, name.GetString());
      space->SetScaleFromMatrix(Turn(0.01 * b));
      space->SetItemPosition(MirelGL::S3DVector{0.1 * b, 0.0, 0.0});
      editor.InsertWeightLayer(b, name.GetString());
      MirelGL::S3DMeshEditor::WeightLayerInfo layer = *editor.GetWeightLayerInfo(b);
      layer.m_flags |= MirelGL::S3DMeshEditor::WEIGHT_LAYER_BONE;
      editor.SetWeightLayerInfo(b, layer);
    }
    uint32_t point = 0;
    for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
      MirelGL::S3DMeshEditor::Patch* patch = editor.GetPatchAt(i);
      for (uint32_t j = 0; j < patch->GetPointCount(); ++j, ++point)
        for (uint32_t k = 0; k < kPerPoint; ++k) patch->GetLayerWeights(BoneOf(point, k))[j] = kWeights[k];
    }
  }
  ~BoneScene() { delete composition; }
};

void BM_ApplyBoneDeformation(benchmark::State& state) {
  BoneScene scene;
  MirelGL::S3DMeshEditor work;
  work.CopyFrom(scene.item->GetEditorObject());
  for (auto _ : state) {
    const bool applied = scene.item->ApplyBoneDeformation(work);
    benchmark::DoNotOptimize(applied);
  }
  state.counters["vertices/s"] =
      benchmark::Counter(double(scene.mesh.VertexCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ApplyBoneDeformation)->Unit(benchmark::kMillisecond);

// The same blend with the bones' matrices and the points' four (bone,
// weight) pairs in plain arrays.
void BM_EigenLinearBlendSkinning(benchmark::State& state) {
  editor_bench::Scene mesh;
  const uint32_t n = mesh.VertexCount();
  std::vector<Eigen::Affine3f> bones(kBones);
  for (uint32_t b = 0; b < kBones; ++b) {
    const MirelGL::S3DMatrix m = Turn(0.01 * b);
    Eigen::Matrix3f r;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) r(i, k) = float(m.m[i][k]);
    bones[b] = Eigen::Affine3f::Identity();
    bones[b].linear() = r;
    bones[b].translation() = Eigen::Vector3f(0.1f * float(b), 0.0f, 0.0f);
  }
  std::vector<Eigen::Vector3f> positions(n), out(n);
  for (uint32_t v = 0; v < n; ++v)
    positions[v] = Eigen::Vector3f(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
  std::vector<uint32_t> index(size_t{n} * kPerPoint);
  std::vector<float> weight(size_t{n} * kPerPoint);
  for (uint32_t v = 0; v < n; ++v)
    for (uint32_t k = 0; k < kPerPoint; ++k) {
      index[size_t{v} * kPerPoint + k] = BoneOf(v, k);
      weight[size_t{v} * kPerPoint + k] = kWeights[k];
    }
  for (auto _ : state) {
    for (uint32_t v = 0; v < n; ++v) {
      const uint32_t* bi = &index[size_t{v} * kPerPoint];
      const float* w = &weight[size_t{v} * kPerPoint];
      const float sum = w[0] + w[1] + w[2] + w[3];
      Eigen::Vector3f p = Eigen::Vector3f::Zero();
      for (uint32_t k = 0; k < kPerPoint; ++k) p += (w[k] / sum) * (bones[bi[k]] * positions[v]);
      out[v] = p;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["vertices/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EigenLinearBlendSkinning)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
