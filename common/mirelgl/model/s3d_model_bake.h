// The records of the model's baking jobs: texture projection onto a mesh
// (S3DModelBuffer::ProjectMeshTexture) and the per-vertex global
// illumination bake (S3DModelBuffer::BakeGlobalIllumination).
#pragma once
#include <cstdint>

#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLImageObject;
class S3DVertexBufferInterface;

// Told how far a bake has come (from the bake's threads, one call at a
// time); false stops it.
class S3DBakeProgressListener {
 public:
  virtual ~S3DBakeProgressListener() = default;
  virtual bool OnBakeProgress(uint64_t done, uint64_t total) = 0;
};

// Texture projection parameters (13 words).
struct S3DTextureProjectionParameter {
  MGLImageObject* pTarget = nullptr;     // 32 bits per pixel, required
  MGLImageObject* pLuminous = nullptr;   // null, or 32 bits and the target's size
  MGLImageObject* pNormalMap = nullptr;  // null, or 32 bits and the target's size
  uint32_t nFlags = 0;                   // flagLighting
  int32_t iMesh = 0;
  float fpDepth = 0.0f;   // how far below the surface the segment ends
  float fpHeight = 0.0f;  // how far above the surface it starts
  float fpRadius = 0.0f;  // of the collider's segment test
  S3DFloatVector vLight;
  float fpDiffuse = 1.0f;
  float fpAmbient = 0.0f;

  static constexpr uint32_t flagLighting = 1;
};

// One point of a mesh surface found from its texture coordinates.
struct S3DSurfaceSample {
  S3DFloatVector ptPosition;
  S3DFloatVector vNormal;
  S2DFloatVector vTexCoord;
  S3DFloatVector vTangentU;  // dP/du
  S3DFloatVector vTangentV;  // dP/dv
};

// One thread's samples (emptied per texel, never shrunk) and its row.
struct S3DSurfaceSampleArea {
  MSystem::SArray<S3DSurfaceSample> samples;
  uint32_t iRow = 0;
};

// Global illumination bake parameters (23 words).
struct S3DGlobalIlluminationParameter {
  S3DFloatMatrix matPlacement;  // the mesh in the collider's space
  S3DFloatVector vTranslation;
  S3DVertexBufferInterface* pVertexBuffer = nullptr;
  int32_t iMesh = 0;
  uint32_t nRaysPerVertex = 16;  // at least 1
  uint32_t rgbOcclusion = 0;
  float fpRayLength = 1.0f;
  float fpOcclusion = 1.0f;  // strength
  float fpBounce = 1.0f;     // strength
  float fpOffset = 0.0f;     // ray start along the normal, and the test radius
};

// Test hook of both bakes: a fixed thread count and generator seed instead
// of the processor count and the clock (threads 0: back to those).
void s3dSetBakeTestHook(uint32_t threads, uint32_t seed);

}  // namespace MirelGL
