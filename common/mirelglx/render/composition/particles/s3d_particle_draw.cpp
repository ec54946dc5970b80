// The particle emitter's hand-over to its render target: the live particles
// become per-element arrays (positions, frames, colours, sizes and, when a
// mode asks for them, orientations and aspects; for instance targets point
// trails and matrices), built in the emitter's scratch arrays under its
// lock. Blur trails insert at most 32 / blur elements per history segment,
// so one particle makes at most 33 elements.
//
// Bounds of one hand-over (SceneLimits): billboards go to the target in
// chunks of at most kParticleHandOverChunk elements, so the scratch arrays
// never hold more than one chunk; and the trails of all particles together
// get at most kParticleElementBudget elements less one per particle,
// shared out evenly (a crowded emitter draws shorter trails).
#include <algorithm>
#include <cmath>

#include "common/mirelglx/render/composition/particles/s3d_particle_item.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

namespace {

constexpr float kHalfPiF = 1.57079633f;
constexpr uint32_t kBlurElementBudget = 32;

S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

uint32_t WithAlpha(uint32_t argb, uint32_t alpha) { return (argb & 0x00FFFFFFu) | (alpha << 24); }

// Grows an array to at least n elements; its length is the capacity used.
template <class T>
T* Room(MSystem::SArray<T>& a, uint32_t n) {
  if (a.GetLength() < n) a.SetLength(n);
  return a.GetData();
}

}  // namespace

void S3DParticleSerializer::DrawParticles(S3DScene* scene) {
  RenderTarget* target = m_target.Get();
  if (!target) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const uint32_t count = m_particles.GetLength();
  if (!count) return;

  const bool instance = target->IsInstanceTarget();
  const uint32_t flags = m_particle.flags;
  const uint32_t blur = m_particle.blurFrames <= 0 ? 0u
                        : static_cast<uint32_t>(m_particle.blurFrames) > SceneLimits::kMaxParticleBlurFrames
                            ? SceneLimits::kMaxParticleBlurFrames
                            : static_cast<uint32_t>(m_particle.blurFrames);
  const uint32_t stride = blur ? (kBlurElementBudget / blur > 0 ? kBlurElementBudget / blur : 1u) : 0u;

  // Frames of space: positions through P and t, directions through Q.
  S3DMatrix qm;
  S3DVector tv;
  target->GetInverseTransform(qm, tv);
  S3DFloatMatrix q(qm);
  S3DFloatMatrix p;
  // P is the identity but in local-space mode: no product per point then.
  const bool local = (flags & particleLocalSpace) != 0;
  if (local) {
    S3DMatrix gm;
    S3DVector gp;
    S3DScene::Item::GetGlobalTransform(gm, gp);
    p = S3DFloatMatrix(gm);
    tv = tv + gp;
    q *= p;
  }
  const S3DFloatVector t = ToFloat(tv);

  const bool moveAspect = (flags & particleMoveAspect) != 0;
  const uint32_t orientFlags = particleRotation2D | particleRotation3D | particleFaceDirection | particleMoveAspect;
  const bool orient = (flags & orientFlags) != 0;
  S3DFloatVector view{0.0f, 0.0f, -1.0f};
  if (!(flags & particleRotation3D) && (flags & (particleRotation2D | particleFaceDirection | particleMoveAspect)) &&
      scene && scene->GetCurrentCamera()) {
    // The scene keeps its eye and target through the camera's parent
    // transform already.
    S3DFloatVector d = ToFloat(*scene->GetCameraTarget() - *scene->GetEyePosition());
    d.Normalize();
    view = q * d;
  }

  double duration = 0.0;
  int32_t frames = 1;
  float frameRate = 0.0f;
  float life = m_particle.life;
  if (target->GetAnimationDuration(duration)) {
    frames = target->GetFrameCount();
    if (frames <= 0) frames = 1;
    frameRate = duration > 0.0 ? static_cast<float>((frames - 1) / duration) : 0.0f;
    if (!(flags & particleUseDuration) && m_particle.animationSpeed > 0.0f)
      life = static_cast<float>(duration / m_particle.animationSpeed);
  }
  const float invLife = (life != 0.0f && std::isfinite(1.0f / life)) ? 1.0f / life : 0.0f;

  const int32_t transparency = GetTransparencyLevel();
  if (transparency >= 256) return;
  uint32_t itemAlpha = 255;
  if (transparency > 0) {
    const int32_t a = (0xFF00 - 255 * transparency) >> 8;
    itemAlpha = a > 255 ? 255u : static_cast<uint32_t>(a);
  }
  const bool fading = (flags & particleUseDuration) != 0;
  const bool fadeIn = fading && m_particle.fadeIn > 0.0f;
  const bool fadeOut = fading && m_particle.fadeOut > 0.0f;
  const float scaleEnd = m_particle.endScale - 1.0f;
  const float baseAspect = m_particle.baseAspectSpeed;

  // Trail elements each particle may have: the per-segment rule's 32, or
  // less when every particle's trail together would pass the budget.
  const uint64_t heads = count;
  const uint32_t trailCap =
      !blur ? 0u
            : static_cast<uint32_t>(std::min<uint64_t>(
                  kBlurElementBudget,
                  SceneLimits::kParticleElementBudget > heads ? (SceneLimits::kParticleElementBudget - heads) / heads
                                                              : 0));
  const uint32_t chunk = SceneLimits::kParticleHandOverChunk;

  // Scratch: one element per particle at first (a chunk at most); blur
  // trails grow it up to a chunk.
  uint32_t capacity = instance ? count : std::min(count, chunk);
  float* positions = Room(m_drawPositions, 4 * (instance ? 5 * count : capacity));
  int32_t* frameOut = Room(m_drawFrames, capacity);
  S3DColor* colors = Room(m_drawColors, capacity);
  float* sizes = Room(m_drawSizes, capacity);
  float* orientations = Room(m_drawOrientations, 4 * capacity);
  float* aspects = Room(m_drawAspects, capacity);
  S3DParticleRenderTarget::Trail* trails = instance ? Room(m_drawTrails, count) : nullptr;
  float* matrices = instance ? Room(m_drawMatrices, 12 * count) : nullptr;

  uint32_t elements = 0;
  uint32_t points = 0;
  auto handOver = [&]() {
    if (elements)
      target->AddBillboards(elements, positions, frameOut, colors, sizes, orient ? orientations : nullptr,
                            moveAspect ? aspects : nullptr);
    m_nHandOverElements += elements;
    ++m_nHandOverCalls;
    elements = 0;
  };
  m_nHandOverElements = 0;
  m_nHandOverCalls = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PARTICLE& particle = m_particles[i];
    const uint32_t need = 1 + trailCap;
    if (!instance && elements + need > chunk) handOver();
    if (!instance && elements + need > capacity) {
      capacity = std::min(std::max(capacity * 2, elements + need), chunk);
      positions = Room(m_drawPositions, 4 * capacity);
      frameOut = Room(m_drawFrames, capacity);
      colors = Room(m_drawColors, capacity);
      sizes = Room(m_drawSizes, capacity);
      orientations = Room(m_drawOrientations, 4 * capacity);
      aspects = Room(m_drawAspects, capacity);
    }
    const uint32_t e = elements++;
    const S3DFloatVector at = (local ? p * particle.position : particle.position) + t;
    float* pos = positions + 4 * (instance ? points : e);
    pos[0] = at.x;
    pos[1] = at.y;
    pos[2] = at.z;

    if (frameRate != 0.0f) {
      const float f = std::nearbyint(frameRate * particle.animationTime);
      frameOut[e] = f >= static_cast<float>(frames - 1) ? frames - 1 : (f > 0.0f ? static_cast<int32_t>(f) : 0);
    } else {
      frameOut[e] = 0;
    }

    uint32_t alpha = (((particle.color.rgbMul >> 24) + 1) * itemAlpha) >> 8;
    if (fading) {
      float k = 1.0f;
      if (fadeOut) {
        const float rest = (m_particle.life - particle.age) / m_particle.fadeOut;
        k = rest < 1.0f ? rest : 1.0f;
      }
      if (fadeIn && particle.age < m_particle.fadeIn) k *= particle.age / m_particle.fadeIn;
      if (!(k > 0.0f)) k = 0.0f;
      alpha = static_cast<uint32_t>(std::nearbyint(static_cast<float>(alpha) * k));
    }
    colors[e] = S3DColor{WithAlpha(particle.color.rgbMul, alpha), particle.color.rgbAdd};

    float size = (particle.age * invLife * scaleEnd + 1.0f) * particle.size;
    S3DFloatVector normal = view;
    float angle = 0.0f;
    float aspect = 1.0f;
    if (moveAspect) {
      const float speed = static_cast<float>(particle.velocity.Length());
      // A base speed of 0 or less never stretches (it would divide by 0).
      if (baseAspect > 0.0f && speed > baseAspect) {
        const S3DFloatVector c = particle.velocity.ExteriorProduct(view);
        normal = particle.velocity.ExteriorProduct(c);
        normal.Normalize();
        S3DFloatMatrix r;
        r.RotateOnVector(normal);
        const S3DFloatVector local = r.Inverse() * particle.velocity;
        angle = std::hypot(local.x, local.y) > 1e-5f ? std::atan2(local.y, local.x) + kHalfPiF : 0.0f;
        const float a = speed / baseAspect;
        size *= a;
        aspect = 1.0f / a;
      }
    } else if (flags & particleRotation3D) {
      const float al = particle.angles.x, be = particle.angles.y;
      normal = S3DFloatVector{-std::sin(be) * std::cos(al), -std::sin(al), -std::cos(be) * std::cos(al)};
      angle = particle.angles.z;
    } else if (flags & particleRotation2D) {
      normal = (flags & particleFaceDirection) ? particle.faceDirection : view;
      angle = particle.angles.z;
    } else if (flags & particleFaceDirection) {
      normal = particle.faceDirection;
      angle = 1.0f;
    }
    sizes[e] = size;
    float* o = orientations + 4 * e;
    if (orient) {
      o[0] = normal.x;
      o[1] = normal.y;
      o[2] = normal.z;
      o[3] = angle;
      aspects[e] = aspect;
    }

    if (instance) {
      S3DFloatMatrix r;
      r.RotateOnVector(normal);
      r.RotateOnZ(std::sin(angle), std::cos(angle));
      float* m = matrices + 12 * i;
      for (int row = 0; row < 3; ++row) {
        m[4 * row + 0] = r.m[row][0] * size * aspect;
        m[4 * row + 1] = r.m[row][1] * size;
        m[4 * row + 2] = r.m[row][2] * size;
        m[4 * row + 3] = 0.0f;
      }
      const uint32_t first = points++;
      for (int32_t h = 0; h < particle.historyCount && h < 4; ++h) {
        const S3DFloatVector hp = (local ? p * particle.history[h] : particle.history[h]) + t;
        float* out = positions + 4 * points++;
        out[0] = hp.x;
        out[1] = hp.y;
        out[2] = hp.z;
      }
      trails[i] = S3DParticleRenderTarget::Trail{first, points - first, particle.serial};
      continue;
    }
    if (!trailCap) continue;
    // The trail back through the history, fading to 0 at its oldest point.
    uint32_t trailLeft = trailCap;
    const uint32_t n = particle.historyCount < static_cast<int32_t>(blur)
                           ? static_cast<uint32_t>(particle.historyCount > 0 ? particle.historyCount : 0)
                           : blur;
    S3DFloatVector previous = at;
    const int32_t a0 = static_cast<int32_t>(alpha);
    int32_t previousAlpha = a0;
    for (uint32_t j = 0; j < n; ++j) {
      const S3DFloatVector h = (local ? p * particle.history[j] : particle.history[j]) + t;
      const int32_t aj = static_cast<int32_t>((n - 1 - j) * static_cast<uint32_t>(a0) / n);
      const S3DFloatVector d = h - previous;
      const double steps = std::nearbyint(d.Length() / m_particle.blurSpacing);
      const uint32_t m = !(steps >= 1.0) ? 1u : steps > stride ? stride : static_cast<uint32_t>(steps);
      for (uint32_t k = 1; k <= m && trailLeft; ++k, --trailLeft) {
        const uint32_t x = elements++;
        float* q4 = positions + 4 * x;
        q4[0] = previous.x + d.x * static_cast<float>(k) / static_cast<float>(m);
        q4[1] = previous.y + d.y * static_cast<float>(k) / static_cast<float>(m);
        q4[2] = previous.z + d.z * static_cast<float>(k) / static_cast<float>(m);
        frameOut[x] = frameOut[e];
        const int32_t ak = previousAlpha + (aj - previousAlpha) * static_cast<int32_t>(k) / static_cast<int32_t>(m);
        colors[x] = S3DColor{WithAlpha(colors[e].rgbMul, static_cast<uint32_t>(ak)), colors[e].rgbAdd};
        sizes[x] = size;
        if (orient) {
          for (int c = 0; c < 4; ++c) orientations[4 * x + c] = o[c];
          aspects[x] = aspect;
        }
      }
      previous = h;
      previousAlpha = aj;
    }
  }
  if (instance) {
    target->AddInstances(count, positions, trails, frameOut, colors, matrices);
    m_nHandOverElements = count;
    m_nHandOverCalls = 1;
  } else {
    handOver();
  }
}

}  // namespace MirelGL
