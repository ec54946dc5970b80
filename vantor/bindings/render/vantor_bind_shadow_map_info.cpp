// ShadowMapInfo: a light's 120-byte shadow-map record, worked on in place.
//
// There is no engine object: both functions take the record as their first
// argument, a Pointer of at least 120 bytes (shorter or null:
// NullPointerException, nothing written). The record, the light (64 bytes),
// the point (3 doubles), the size (2 ints) are copied into engine records
// before the call; the record goes back whole after it.
#include <cstddef>
#include <cstring>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "vantor/bindings/render/vantor_bind_render.h"

namespace Vantor::Binding {

using Info = MirelGL::S3DRenderContextInterface::ShadowMapInfo;

namespace {

constexpr int64_t kRecordBytes = 120;
constexpr int64_t kLightBytes = 64;
constexpr int64_t kPointBytes = 24;
constexpr int64_t kSizeBytes = 8;
constexpr int64_t kMatrixBytes = 72;
constexpr int kDoubles = 9;

// The script layout is the structure's own.
static_assert(sizeof(Info) == kRecordBytes);
static_assert(offsetof(Info, vLight) == 0 && offsetof(Info, vRay) == 16 && offsetof(Info, vTarget) == 32 &&
              offsetof(Info, vAxisX) == 48 && offsetof(Info, vAxisY) == 64);
static_assert(offsetof(Info, fpFixErrorGap) == 80 && offsetof(Info, fpVarErrorGap) == 84 &&
              offsetof(Info, zPersScreen) == 88 && offsetof(Info, zPersScale) == 92 &&
              offsetof(Info, zPersNear) == 96 && offsetof(Info, zPersFar) == 100 && offsetof(Info, nReserved) == 104);
static_assert(sizeof(MirelGL::S3DLightEntry) == kLightBytes);
static_assert(sizeof(MirelGL::S3DVector) == kPointBytes);
static_assert(sizeof(MirelGL::MGLSize) == kSizeBytes);
static_assert(sizeof(MirelGL::S3DMatrix) == kMatrixBytes);

}  // namespace

void Quillon4_ShadowMapInfo_setShadowMappingInfo(LContext& context) {
  LNativeArguments arguments(context);
  uint8_t* record = arguments.NextPointer(kRecordBytes);
  auto renderer = record ? ResolveArg<MirelGL::S3DRenderContextInterface>(arguments) : Resolved<MirelGL::S3DRenderContextInterface>{};
  const uint8_t* light = renderer ? arguments.NextPointer(kLightBytes) : nullptr;
  const uint8_t* point = light ? arguments.NextPointer(kPointBytes) : nullptr;
  const uint8_t* size = point ? arguments.NextPointer(kSizeBytes) : nullptr;
  if (!size) {
    ThrowNull(context);
    return;
  }
  MirelGL::S3DLightEntry entry;
  std::memcpy(static_cast<void*>(&entry), light, kLightBytes);
  MirelGL::S3DVector target;
  std::memcpy(static_cast<void*>(&target), point, kPointBytes);
  MirelGL::MGLSize extent;
  std::memcpy(static_cast<void*>(&extent), size, kSizeBytes);
  double p[kDoubles];
  for (double& value : p) value = arguments.NextDouble();
  Info info;
  std::memcpy(static_cast<void*>(&info), record, kRecordBytes);
  const int32_t code = info.SetShadowMappingInfo(renderer.object, entry, target, extent, p[0], p[1], p[2], p[3],
                                                 p[4], p[5], p[6], p[7], p[8]);
  std::memcpy(record, static_cast<const void*>(&info), kRecordBytes);
  ReturnBoolean(context, code == 0);
}

void Quillon4_ShadowMapInfo_getCameraMatrix(LContext& context) {
  LNativeArguments arguments(context);
  const uint8_t* record = arguments.NextPointer(kRecordBytes);
  uint8_t* out = record ? arguments.NextPointer(kMatrixBytes) : nullptr;
  if (!out) {
    ThrowNull(context);
    return;
  }
  Info info;
  std::memcpy(static_cast<void*>(&info), record, kRecordBytes);
  MirelGL::S3DMatrix matrix;
  info.GetCameraMatrix(matrix);
  std::memcpy(out, static_cast<const void*>(&matrix), kMatrixBytes);
}

}  // namespace Vantor::Binding
