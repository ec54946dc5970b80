// The particle emitter's timer step and hand-over against the same work as
// a plain loop over glm vectors: 100,000 live particles under gravity and
// attenuation above one floor plane they bounce on, each step followed by
// the render event's conversion to element arrays (handed to a target that
// keeps nothing). Items are particles stepped, so the rates compare
// directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <glm/glm.hpp>
#include <mutex>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Two benchmarks start from the same seeded positions and velocities, which Starts() builds once,
// and carry their particles on from one iteration to the next without a reset. The emitter side is
// given Floor to collide with and NullTarget to draw into; the plain side does the crossing test
// and the conversion inline. Both read the constants below, so changing one moves the two sides
// together, but a change to the collision rule in Floor has to be repeated by hand in
// BM_PlainLoop.
constexpr int kParticles = 100000;
constexpr uint32_t kStepMs = 16;
constexpr float kAttenuation = 0.5f;
constexpr float kReaction = 0.5f;
constexpr float kGravity = 9.8f;

void SystemUp() {
  // The benchmark library may call a benchmark function several times while it settles the
  // iteration count, so the start-up is held to one run.
  static std::once_flag once;
  std::call_once(once, [] { MSystem::Initialize(); });
}

// The floor y = 0, hit from above.
class Floor : public S3DCollider {
 public:
  bool GetBoundingSphere(S3DVector&, double&) override { return false; }
  bool IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo&) override { return false; }
  bool IsSegmentCrossing(const S3DVector& a, const S3DVector& b, float, S3DColliderHitInfo& info) override {
    // The start must be strictly above the plane and the end on or below it, so a.y - b.y is
    // positive and the division is defined. From y = 3 to y = -1, k is 3 / 4. A path that starts
    // at exactly 0 is no hit.
    if (!(a.y > 0.0 && b.y <= 0.0)) return false;
    const double k = a.y / (a.y - b.y);
    info.ptHit = S3DFloatVector{static_cast<float>(a.x + (b.x - a.x) * k), 0.0f,
                                static_cast<float>(a.z + (b.z - a.z) * k)};
    info.vNormal = S3DFloatVector{0.0f, 1.0f, 0.0f};
    return true;
  }
};

class NullTarget : public S3DParticleRenderTarget {
 public:
  bool GetAnimationDuration(double& seconds) override {
    seconds = 0.0;
    return false;
  }
  int32_t GetFrameCount() override { return 1; }
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override {
    matrix = S3DMatrix();
    position = S3DVector{};
  }
  void AddBillboards(uint32_t count, const float*, const int32_t*, const S3DColor*, const float*, const float*,
                     const float*) override {
    benchmark::DoNotOptimize(count);
  }
  bool IsInstanceTarget() override { return false; }
  void AddInstances(uint32_t, const float*, const Trail*, const int32_t*, const S3DColor*, const float*) override {}
};

struct Start {
  std::vector<S3DVector> positions;
  std::vector<S3DFloatVector> velocities;
};

const Start& Starts() {
  static const Start start = [] {
    Start s;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    for (int i = 0; i < kParticles; ++i) {
      // Heights fall between 1 and 39, so each particle starts above the floor. The braces
      // evaluate their elements left to right, which keeps the order of the random draws fixed.
      s.positions.push_back(S3DVector{spread(random) * 50.0, 20.0 + spread(random) * 19.0, spread(random) * 50.0});
      s.velocities.push_back(S3DFloatVector{spread(random) * 5.0f, spread(random) * 5.0f, spread(random) * 5.0f});
    }
    return s;
  }();
  return start;
}

void BM_Emitter(benchmark::State& state) {
  SystemUp();
  auto* emitter = new S3DParticleSerializer;
  NullTarget target;
  Floor floor;
  emitter->SetRenderTarget(&target, u"null");
  emitter->SetScalar(41, 0.0);  // no own stream
  emitter->SetVector(46, S3DVector{0, -1, 0});
  emitter->SetScalar(47, kGravity);
  emitter->SetScalar(50, kAttenuation);
  emitter->SetBoolean(51, true);
  emitter->SetScalar(53, kReaction);
  emitter->SetBoolean(20, true);
  emitter->SetScalar(21, 1e9);
  const Start& s = Starts();
  emitter->EmitBatch(kParticles, s.positions.data(), nullptr, s.velocities.data(), nullptr, nullptr, nullptr);
  for (auto _ : state) {
    emitter->StepParticles(&floor, kStepMs);
    emitter->DrawParticles(nullptr);
  }
  // The rate below counts kParticles for each iteration, so it would be too high if some had gone.
  if (emitter->GetParticleCount() != kParticles) state.SkipWithError("particles were lost");
  state.SetItemsProcessed(state.iterations() * kParticles);
  // The emitter was given a pointer to target, a local, so it is deleted while target still
  // exists.
  delete emitter;
}
BENCHMARK(BM_Emitter)->Unit(benchmark::kMillisecond);

// The same integration, collision and hand-over written out over glm.
struct Plain {
  glm::vec3 position, velocity;
  float age;
  int history;
  glm::vec3 trail[4];
  float size;
  uint32_t color;
};

void BM_PlainLoop(benchmark::State& state) {
  const Start& s = Starts();
  std::vector<Plain> particles(kParticles);
  for (int i = 0; i < kParticles; ++i) {
    particles[i] = Plain{glm::vec3(s.positions[i].x, s.positions[i].y, s.positions[i].z),
                         glm::vec3(s.velocities[i].x, s.velocities[i].y, s.velocities[i].z), 0.0f, 0, {}, 1.0f,
                         0xFFFFFFFFu};
  }
  std::vector<glm::vec4> positions(kParticles);
  std::vector<int32_t> frames(kParticles);
  std::vector<uint32_t> colors(kParticles);
  std::vector<float> sizes(kParticles);
  const float dt = kStepMs / 1000.0f;
  const glm::vec3 accel(0.0f, -kGravity * dt, 0.0f);
  // This is 0.5 to the power 0.016, about 0.989 a step, which gravity aside halves the speed over
  // one second whatever the step length.
  const float damping = std::pow(1.0f - kAttenuation, dt);
  for (auto _ : state) {
    for (Plain& p : particles) {
      p.age += dt;
      // Oldest entry first: in the other order the newest position would be copied through the
      // whole trail.
      p.trail[3] = p.trail[2];
      p.trail[2] = p.trail[1];
      p.trail[1] = p.trail[0];
      p.trail[0] = p.position;
      if (p.history < 4) ++p.history;
      p.velocity = (p.velocity + accel) * damping;
      const glm::vec3 next = p.position + p.velocity * dt;
      if (p.position.y > 0.0f && next.y <= 0.0f) {
        const float k = p.position.y / (p.position.y - next.y);
        p.position = p.position + (next - p.position) * k;
        p.position.y = 0.0f;
        const glm::vec3 n(0.0f, 1.0f, 0.0f);
        // Takes out the normal part of the velocity and adds it back reversed at kReaction: v.y =
        // -4 becomes -4 + 4 * 1.5 = 2. The rest of the step's movement is dropped at the hit
        // point.
        p.velocity -= n * (glm::dot(n, p.velocity) * (kReaction + 1.0f));
      } else {
        p.position = next;
      }
    }
    for (size_t i = 0; i < particles.size(); ++i) {
      const Plain& p = particles[i];
      positions[i] = glm::vec4(p.position, 0.0f);
      frames[i] = 0;
      // Adding 1 before the multiply keeps the alpha as it was: 255 gives 256 * 255 >> 8 = 255,
      // and 128 gives 129 * 255 >> 8 = 128.
      colors[i] = (((p.color >> 24) + 1) * 255 >> 8) << 24 | (p.color & 0xFFFFFFu);
      sizes[i] = (p.age * 1e-9f * 0.0f + 1.0f) * p.size;
    }
    benchmark::DoNotOptimize(positions.data());
    benchmark::DoNotOptimize(colors.data());
    benchmark::DoNotOptimize(sizes.data());
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
