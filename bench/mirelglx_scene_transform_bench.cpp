// Scene transforms against Eigen: the global transform of an item under a
// chain of 1, 4 and 16 spaces (GetGlobalTransform), and the fast position
// of the innermost space (GetGlobalPosition), beside Eigen Affine3d
// products of the same chain (the whole product, and the point carried
// through it). Nanoseconds per transform, one thread.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <vector>

#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Level i's placement: a turn about a tilted axis, a scale and a shift.
S3DMatrix LevelMatrix(int i) {
  const double a = 0.3 + 0.1 * i, c = std::cos(a), s = std::sin(a), k = 1.0 + 0.01 * i;
  return S3DMatrix(c * k, -s * k, 0, s * k, c * k, 0.1, 0, -0.1, k);
}
S3DVector LevelPosition(int i) { return S3DVector{1.0 + i, 0.5 * i, -0.25 * i}; }

Eigen::Affine3d ToEigen(const S3DMatrix& m, const S3DVector& t) {
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a.linear()(r, c) = m.m[r][c];
  a.translation() = Eigen::Vector3d(t.x, t.y, t.z);
  return a;
}

// depth spaces, the item in the innermost.
struct Chain {
  std::vector<S3DScene::Space*> spaces;
  S3DScene::Item item;
  std::vector<Eigen::Affine3d> eigen;
  explicit Chain(int depth) {
    static const bool up = (MSystem::Initialize(), true);
    (void)up;
    for (int i = 0; i < depth; ++i) {
      auto* s = new S3DScene::Space;
      s->SetLocalMatrix(LevelMatrix(i));
      s->SetLocalPosition(LevelPosition(i));
      if (!spaces.empty()) spaces.back()->AddSpace(s);
      spaces.push_back(s);
      eigen.push_back(ToEigen(LevelMatrix(i), LevelPosition(i)));
    }
    item.SetLocalMatrix(LevelMatrix(depth));
    item.SetLocalPosition(LevelPosition(depth));
    spaces.back()->AddItem(&item);
    eigen.push_back(ToEigen(LevelMatrix(depth), LevelPosition(depth)));
  }
  ~Chain() {
    spaces.back()->RemoveItem(&item);
    for (S3DScene::Space* s : spaces) delete s;
  }
};

void ItemGlobalTransform(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(0)));
  S3DMatrix m;
  S3DVector t;
  for (auto _ : state) {
    chain.item.GetGlobalTransform(m, t);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(t);
  }
}

void EigenChainProduct(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Eigen::Affine3d a = chain.eigen[0];
    for (size_t i = 1; i < chain.eigen.size(); ++i) a = a * chain.eigen[i];
    benchmark::DoNotOptimize(a);
  }
}

void SpaceGlobalPosition(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(0)));
  S3DScene::Space* inner = chain.spaces.back();
  for (auto _ : state) {
    S3DVector p = inner->GetGlobalPosition();
    benchmark::DoNotOptimize(p);
  }
}

void EigenChainPoint(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(0)));
  // The innermost space's origin carried up through the spaces above it.
  const size_t spaces = chain.eigen.size() - 1;
  for (auto _ : state) {
    Eigen::Vector3d p = chain.eigen[spaces - 1].translation();
    for (size_t i = spaces - 1; i-- > 0;) p = chain.eigen[i] * p;
    benchmark::DoNotOptimize(p);
  }
}

BENCHMARK(ItemGlobalTransform)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(EigenChainProduct)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(SpaceGlobalPosition)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(EigenChainPoint)->Arg(1)->Arg(4)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
