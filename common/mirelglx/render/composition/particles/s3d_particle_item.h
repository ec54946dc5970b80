// The particle items: S3DParticleSerializer ("particle_emitter") owns a list
// of live particles that it steps every timer step and hands, once per
// prerender event, to a render target of its composition;
// S3DParticleShootSerializer ("particle_shooter") holds no particles and
// pushes them into an emitter from its own place in the scene.
//
// Rules that hold throughout:
// - The emitter's recursive lock guards the particles, the scratch arrays
//   and the generator. RandomCount and the parameter-record accessors take
//   no lock: callers on other threads hold it around them.
// - At most SceneLimits::kMaxParticles particles live in one emitter; emissions past it
//   are dropped, and real counts are clamped before they become unsigned.
// - Every random draw is one plain generator step (NextSpread in [-1, 1),
//   NextFraction in [0, 1)), in the order the emission gives, so one seed
//   repeats one particle list bit for bit.
// - The particle list keeps emission order: survivors are compacted in
//   place, and the arrays keep their capacity from step to step.
// - The drawing sees positions through the target's translation only; only
//   directions go through the target's inverse matrix.
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/mcl_randomizer.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DCollider;
class S3DMaterial;
class S3DVertexBufferInterface;

class S3DParticleSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  using RenderTarget = S3DParticleRenderTarget;

  static constexpr uint32_t kFirstOwnProperty = 19;
  static constexpr uint32_t kOwnPropertyCount = 39;
  static const PROPERTY_DESCRIPTOR kParticleProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kParticleChain;

  enum EmissionShape : int32_t { shapeSphere = 0, shapeDisc = 1 };
  enum PhysicsFlag : uint32_t { physicsCollision = 0x1, physicsExtinction = 0x2, physicsAbsorption = 0x4 };
  enum ParticleFlag : uint32_t {
    particleUseDuration = 0x1,
    particleRotation2D = 0x2,
    particleRotation3D = 0x4,
    particleFaceDirection = 0x8,
    particleLocalSpace = 0x10,
    particleMoveAspect = 0x20,
  };

  struct EMISSION_PARAMETER {
    S3DFloatVector direction{0.0f, -1.0f, 0.0f};
    S3DFloatVector baseVelocity{0.0f, 0.0f, 0.0f};
    float minAngle = 0.0f;  // degrees
    float rangeAngle = 30.0f;
    float count = 100.0f;  // per second
    float speed = 10.0f;
    float speedRandomness = 0.5f;
    float areaSize = 1.0f;
    int32_t shape = shapeSphere;
  };
  struct PHYSICS_PARAMETER {
    uint32_t flags = 0;
    S3DFloatVector acceleration{0.0f, 9.8f, 0.0f};  // direction x velocity
    S3DFloatVector stream{0.0f, 0.0f, 0.0f};
    float attenuation = 0.99f;  // fraction of the velocity lost per second
    float reaction = 0.5f;
    float absorbAcceleration = 0.1f;
    float absorbExtraRatio = 0.1f;
    float absorbRadius = 0.1f;
  };
  struct PARTICLE_PARAMETER {
    uint32_t flags = 0;
    float life = 1.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.5f;
    float size = 1.0f;
    float sizeRandomness = 0.0f;
    float endScale = 1.0f;
    float animationSpeed = 1.0f;
    float rotationSpeed = 0.0f;  // degrees
    S3DFloatVector faceDirection{0.0f, 0.0f, 1.0f};
    int32_t blurFrames = 0;
    float blurSpacing = 10.0f;
    float baseAspectSpeed = 1.0f;
  };
  struct PARTICLE {
    S3DFloatVector position;
    S3DFloatVector velocity;  // per second
    S3DFloatVector angles;    // radians
    S3DFloatVector angularSpeeds;  // radians per timer step
    S3DFloatVector faceDirection;
    S3DColor color;
    float size;
    float age;  // seconds
    float animationTime;
    float ageRate;
    uint32_t serial;  // never 0
    int32_t historyCount;  // 0 .. 4
    S3DFloatVector history[4];  // the most recent first
  };
  static_assert(sizeof(PARTICLE) == 35 * 4, "a particle is 35 words");

  // What a model offers for emission from its surface: weighted parts and a
  // point with its normal and colour at a pair of fractions in [0, 1).
  class SurfaceSampler {
   public:
    virtual ~SurfaceSampler() = default;
    virtual uint32_t GetPartCount() = 0;
    // The part's share of the emission (0: none).
    virtual double GetPartWeight(uint32_t part) = 0;
    // false when the part gives no point.
    virtual bool SamplePoint(uint32_t part, double u, double v, S3DVector& point, S3DVector& normal,
                             uint32_t& color) = 0;
    // The texel of the part's 32-bit main texture under the point the same
    // fractions give; false when the part has no such texture or no
    // texture coordinates.
    virtual bool SampleTexel(uint32_t part, double u, double v, uint32_t& texel);
  };
  // Triangle lists (a model's meshes taken out as points), each list a part
  // weighted by its area; a point by two fractions: the first picks the
  // triangle by area (its remainder inside that triangle's share is the
  // first barycentric step), the second is the step across.
  class TriangleSampler;
  // The triangle meshes of a vertex buffer (a model buffer's), each mesh a
  // part, read once at construction; other primitive kinds weigh 0.
  class VertexBufferSampler;

  S3DParticleSerializer();
  ~S3DParticleSerializer() override;

  static S3DParticleSerializer* FromObject(ZSLObject* object);

  // --- properties
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, uint32_t flags) override;

  // --- scene
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override;
  void OnItemRenderEvent(S3DScene* scene, int32_t layer) override;

  // --- emission (each takes the lock but RandomCount)
  uint32_t RandomCount(double n);
  void Emit(uint32_t count, const S3DVector& origin, const S3DFloatVector* direction,
            const S3DFloatVector* baseVelocity, const S3DFloatVector* face, const S3DColor* color, float scale,
            float ageRate, float speedScale, float speedAdd);
  void EmitWithParameter(uint32_t count, const S3DVector& origin, const EMISSION_PARAMETER& parameter,
                         const S3DColor* color, float scale, float ageRate, float speedScale, float speedAdd);
  void EmitBatch(uint32_t count, const S3DVector* positions, const S3DFloatVector* faces,
                 const S3DFloatVector* velocities, const S3DColor* colors, const float* sizeScales,
                 const float* ageRates);
  // Flag bit 0: the sampled colour through the pair; bit 1: no colour of
  // the surface (the item's pair). parts may be null (all parts).
  void EmitFromSurface(SurfaceSampler& model, const S3DMatrix& matrix, const S3DVector& position, uint32_t count,
                       uint32_t flags, const S3DColor& colorMul, const S3DColor& colorAdd, float sizeScale,
                       float ageRate, float speedScale, float speedAdd, const uint32_t* parts, uint32_t partCount);
  void EmitFromItem(double count);
  void ClearParticles();
  void BeginFadeOut();

  // The timer step with the given collider (the scene, or null for none).
  void StepParticles(S3DCollider* collider, uint32_t elapsedMs);
  // The hand-over to the render target (render event 2).
  void DrawParticles(S3DScene* scene);
  // Elements and calls of the last hand-over to the target.
  uint64_t GetHandOverElementCount() const { return m_nHandOverElements; }
  uint32_t GetHandOverCallCount() const { return m_nHandOverCalls; }

  void SetRenderTarget(ZSLObject* object, const char16_t* name);
  RenderTarget* GetRenderTarget() const { return m_target.Get(); }
  const char16_t* GetRenderTargetName() const { return m_strTarget.GetString(); }

  void SetEmissionParameter(const EMISSION_PARAMETER& p) { m_emission = p; }
  EMISSION_PARAMETER* GetEmissionParameter() { return &m_emission; }
  void SetPhysicsParameter(const PHYSICS_PARAMETER& p) { m_physics = p; }
  PHYSICS_PARAMETER* GetPhysicsParameter() { return &m_physics; }
  void SetParticleParameter(const PARTICLE_PARAMETER& p) { m_particle = p; }
  PARTICLE_PARAMETER* GetParticleParameter() { return &m_particle; }

  MSystem::SCriticalSection& GetLock() { return m_lock; }
  MirelCL::MCLRandomizer& GetRandomizer() { return m_random; }
  uint32_t GetParticleCount() const { return m_particles.GetLength(); }
  const PARTICLE* GetParticles() const { return m_particles.GetData(); }
  // The storage of the list (what a huge count must never make large).
  uint32_t GetParticleCapacity() const { return m_particles.GetCapacity(); }

 private:
  // Appends count particles of the given emission record.
  void EmitOf(uint32_t count, const S3DVector& origin, const EMISSION_PARAMETER& e, const S3DFloatVector& direction,
              const S3DFloatVector& baseVelocity, const S3DFloatVector& face, const S3DColor& color, float scale,
              float ageRate, float speedScale, float speedAdd);
  // Room for count more particles within the cap: the first new index and
  // the count that fits.
  uint32_t MakeRoom(uint32_t& count);
  uint32_t NextSerial();
  void DrawRotation(PARTICLE& p);
  float DrawSize(float scale);
  bool ResolveRenderTarget();
  void UpdateAcceleration();
  void UpdateStream();

  MirelCL::MCLRandomizer m_random;
  EMISSION_PARAMETER m_emission;
  PHYSICS_PARAMETER m_physics;
  PARTICLE_PARAMETER m_particle;
  MSystem::SSmartReference<RenderTarget> m_target;
  MSystem::SString m_strTarget;
  S3DVector m_vAccelDirection{0.0, 1.0, 0.0};
  double m_fpAccelVelocity = 9.8;
  S3DVector m_vStreamDirection{0.0, 0.0, 1.0};
  double m_fpStreamVelocity = 0.0;
  uint32_t m_nSerial = 1;
  MSystem::SArray<PARTICLE> m_particles;
  // Scratch of the drawing and the surface emission, kept between frames.
  MSystem::SArray<float> m_drawPositions;  // 4 floats each
  MSystem::SArray<int32_t> m_drawFrames;
  MSystem::SArray<S3DColor> m_drawColors;
  MSystem::SArray<float> m_drawSizes;
  MSystem::SArray<float> m_drawOrientations;  // 4 floats each
  MSystem::SArray<float> m_drawAspects;
  uint64_t m_nHandOverElements = 0;
  uint32_t m_nHandOverCalls = 0;
  MSystem::SArray<S3DParticleRenderTarget::Trail> m_drawTrails;
  MSystem::SArray<float> m_drawMatrices;  // 12 floats each
  MSystem::SArray<S3DVector> m_surfacePositions;
  MSystem::SArray<S3DFloatVector> m_surfaceFaces;
  MSystem::SArray<S3DFloatVector> m_surfaceVelocities;
  MSystem::SArray<S3DColor> m_surfaceColors;
  MSystem::SArray<double> m_surfaceShares;
  MSystem::SCriticalSection m_lock;
};

class S3DParticleSerializer::TriangleSampler : public S3DParticleSerializer::SurfaceSampler {
 public:
  // Triangles as points, three per triangle, one list per part.
  struct Part {
    const S3DVector* points;
    uint32_t triangleCount;
    uint32_t color;
    // Texture coordinates in [0, 1] (three per triangle, beside the points)
    // and the material whose main texture they address; either may be
    // null (no texel sampling). The material outlives the sampler.
    const S2DFloatVector* uvs = nullptr;
    const S3DMaterial* material = nullptr;
  };
  TriangleSampler(const Part* parts, uint32_t count);
  ~TriangleSampler() override;
  uint32_t GetPartCount() override { return m_parts.GetLength(); }
  double GetPartWeight(uint32_t part) override;
  bool SamplePoint(uint32_t part, double u, double v, S3DVector& point, S3DVector& normal, uint32_t& color) override;
  bool SampleTexel(uint32_t part, double u, double v, uint32_t& texel) override;

 private:
  // The triangle the fractions pick and the point's weights on its three
  // corners; false for a part without area.
  bool Locate(uint32_t part, double u, double v, uint32_t& triangle, double weights[3]) const;
  MSystem::SArray<Part> m_parts;
  MSystem::SArray<double> m_cumulative;  // per triangle, per part in order
  MSystem::SArray<uint32_t> m_firstArea;  // the part's first entry of m_cumulative
};

class S3DParticleSerializer::VertexBufferSampler : public S3DParticleSerializer::SurfaceSampler {
 public:
  explicit VertexBufferSampler(S3DVertexBufferInterface* buffer);
  ~VertexBufferSampler() override;
  uint32_t GetPartCount() override { return m_sampler ? m_sampler->GetPartCount() : 0u; }
  double GetPartWeight(uint32_t part) override { return m_sampler ? m_sampler->GetPartWeight(part) : 0.0; }
  bool SamplePoint(uint32_t part, double u, double v, S3DVector& point, S3DVector& normal, uint32_t& color) override {
    return m_sampler && m_sampler->SamplePoint(part, u, v, point, normal, color);
  }
  bool SampleTexel(uint32_t part, double u, double v, uint32_t& texel) override {
    return m_sampler && m_sampler->SampleTexel(part, u, v, texel);
  }

 private:
  MSystem::SArray<S3DVector> m_points;  // three per triangle, mesh after mesh
  MSystem::SArray<S2DFloatVector> m_uvs;  // beside the points; empty for a mesh without them
  TriangleSampler* m_sampler = nullptr;
};

class S3DParticleShootSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  static constexpr uint32_t kOwnPropertyCount = 14;
  static const PROPERTY_DESCRIPTOR kShootProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kShootChain;

  S3DParticleShootSerializer();
  ~S3DParticleShootSerializer() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override;

  void SetTargetItem(S3DSceneComposer::ItemSerializer* item, const char16_t* name);
  // The space scale F: the cube root of |det M| (a mirrored transform
  // scales as its mirror image does).
  static double SpaceScale(const S3DMatrix& m);

  bool m_fCountPerFrame = false;
  bool m_fUseSpaceScale = true;
  bool m_fUseDirection = false;
  bool m_fUseSpeed = false;
  bool m_fUseFaceDir = false;
  double m_fpCount = 0.0;
  double m_fpSizeScale = 1.0;
  double m_fpSpeedScale = 1.0;
  double m_fpSpeedAdd = 0.0;
  S3DVector m_vDirection{0.0, 0.0, 1.0};
  S3DVector m_vSpeedDirection{0.0, 0.0, 1.0};
  double m_fpSpeed = 0.0;
  S3DVector m_vFaceDirection{0.0, 0.0, -1.0};

 private:
  void ShootStep(uint32_t elapsedMs);
  void ResolveTarget();

  MSystem::SString m_strTarget;
  MSystem::SSyncReference m_target;
};

}  // namespace MirelGL
