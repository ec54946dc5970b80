// One frame of a scene of 10,000 items in 100 spaces over 4 draw layers,
// drawn into a render context that only counts what reaches it (CPU
// traversal only: preparation walk, phases, transforms), against
// OpenSceneGraph's cull traversal (osgUtil::CullVisitor, culling off) over
// the same tree as MatrixTransforms above Geodes in 4 render bins.
#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Viewport>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

#include <cstdint>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Builds the same two-level tree twice, spaces shifted along x and items shifted along y inside
// them, and times one walk over it per iteration. On the scene side RenderScene leads to
// CountedItem::Draw, which raises a counter in the context; on the OpenSceneGraph side the visitor
// sorts leaves into render bins, which are counted after the last pass. The two counters show
// whether both walks reach the whole tree, 100 * 100 = 10,000 items, and are worth a look before
// the times are compared.
constexpr int kSpaces = 100;
constexpr int kItemsPerSpace = 100;
constexpr int kLayers[4] = {S3DScene::phaseStaticItem1, S3DScene::phaseStaticItem2, S3DScene::phaseDynamicItem1,
                            S3DScene::phaseDynamicItem2};

// Keeps the transformation stack (as a renderer's parameters do) and
// counts the items that reach it.
class CountingContext : public S3DRenderContext {
 public:
  uint64_t items = 0;
};

class CountedItem : public S3DScene::Item {
 public:
  void Draw(S3DScene*, S3DRenderContextInterface* context, int32_t, int32_t) override {
    // The cast is unchecked: a CountedItem may only be drawn in a scene that is rendered with a
    // CountingContext.
    ++static_cast<CountingContext*>(context)->items;
  }
};

struct SceneTree {
  S3DScene scene;
  S3DScene::Camera camera;
  std::vector<S3DScene::Space*> spaces;
  std::vector<CountedItem*> items;
  SceneTree() {
    scene.GetRootSpace().AddItem(&camera);
    for (int s = 0; s < kSpaces; ++s) {
      auto* space = new S3DScene::Space;
      space->SetLocalPosition(S3DVector{double(s), 0.0, 100.0});
      scene.AddSpace(space);
      spaces.push_back(space);
      for (int i = 0; i < kItemsPerSpace; ++i) {
        auto* item = new CountedItem;
        // Layers go round by index, so each space has 25 items in each of the 4 layers, and
        // neighbours in a space differ in layer.
        item->SetDrawLayer(kLayers[i % 4]);
        item->SetLocalPosition(S3DVector{0.0, double(i), 0.0});
        space->AddItem(item);
        items.push_back(item);
      }
    }
  }
  ~SceneTree() {
    // This body runs before the members are destroyed, so items and spaces are deleted while the
    // scene still exists. The camera is a member and must stay out of these lists.
    for (CountedItem* item : items) delete item;
    for (S3DScene::Space* space : spaces) delete space;
  }
};

void BM_SceneFrame(benchmark::State& state) {
  SceneTree tree;
  tree.scene.SetWorkerLimit(0);
  CountingContext context;
  for (auto _ : state) {
    tree.scene.RenderScene(&tree.camera, &context);
  }
  state.counters["items/frame"] = double(context.items) / double(state.iterations());
}
BENCHMARK(BM_SceneFrame)->Unit(benchmark::kMicrosecond);

void BM_OsgCullTraversal(benchmark::State& state) {
  osg::ref_ptr<osg::Group> root = new osg::Group;
  osg::ref_ptr<osg::Geode> geodes[4];
  for (int l = 0; l < 4; ++l) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(0, 0, 0));
    vertices->push_back(osg::Vec3(1, 0, 0));
    vertices->push_back(osg::Vec3(0, 1, 0));
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    geodes[l] = new osg::Geode;
    geodes[l]->addDrawable(geometry.get());
    // The bin setting belongs to the geode's state set, so one geode per layer is enough, shared
    // by 2,500 item transforms.
    geodes[l]->getOrCreateStateSet()->setRenderBinDetails(kLayers[l], "RenderBin");
  }
  for (int s = 0; s < kSpaces; ++s) {
    osg::ref_ptr<osg::MatrixTransform> space = new osg::MatrixTransform(osg::Matrix::translate(s, 0, 100));
    root->addChild(space.get());
    for (int i = 0; i < kItemsPerSpace; ++i) {
      osg::ref_ptr<osg::MatrixTransform> item = new osg::MatrixTransform(osg::Matrix::translate(0, i, 0));
      item->addChild(geodes[i % 4].get());
      space->addChild(item.get());
    }
  }
  osg::ref_ptr<osgUtil::CullVisitor> cv = new osgUtil::CullVisitor;
  osg::ref_ptr<osgUtil::StateGraph> graph = new osgUtil::StateGraph;
  osg::ref_ptr<osgUtil::RenderStage> stage = new osgUtil::RenderStage;
  cv->setStateGraph(graph.get());
  cv->setRenderStage(stage.get());
  // With culling off no subtree is dropped for lying outside the view, so the leaf count does not
  // depend on the projection pushed below.
  cv->setCullingMode(osg::CullSettings::NO_CULLING);
  cv->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
  osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 640, 480);
  osg::ref_ptr<osg::RefMatrix> projection = new osg::RefMatrix(osg::Matrix::perspective(60.0, 4.0 / 3.0, 1.0, 10000.0));
  osg::ref_ptr<osg::RefMatrix> modelView = new osg::RefMatrix(osg::Matrix::identity());
  for (auto _ : state) {
    // The graph and the stage keep what the last pass put in them; without these calls the leaves
    // would pile up from one iteration to the next.
    cv->reset();
    graph->clean();
    stage->reset();
    cv->pushViewport(viewport.get());
    cv->pushProjectionMatrix(projection.get());
    cv->pushModelViewMatrix(modelView.get(), osg::Transform::ABSOLUTE_RF);
    root->accept(*cv);
    // Popped in the reverse order of the pushes, which leaves the visitor's stacks balanced for
    // the next pass.
    cv->popModelViewMatrix();
    cv->popProjectionMatrix();
    cv->popViewport();
    benchmark::DoNotOptimize(stage.get());
  }
  // The leaves the last traversal sorted into the render graph.
  uint64_t leaves = 0;
  // Each geode names its own bin, so the leaves are looked for in the stage's child bins and not
  // in the stage itself.
  for (const auto& bin : stage->getRenderBinList())
    for (const osgUtil::StateGraph* g : bin.second->getStateGraphList()) leaves += g->_leaves.size();
  state.counters["leaves/frame"] = double(leaves);
}
BENCHMARK(BM_OsgCullTraversal)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The trees live inside the benchmark functions, so they are gone by the time this runs.
  MSystem::Finalize();
  return 0;
}
