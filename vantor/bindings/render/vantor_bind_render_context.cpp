// RenderContext: the 3D settings of a render context (camera, projection,
// stereo views, z range, lights, shadow maps, fog, multiple targets,
// copies from another context, the 3D bracket and the device behind it).
//
// Invariants:
// - The generated opening resolves the receiver as
//   S3DRenderContextInterface (else NullPointerException, nothing called),
//   checks every Pointer's size before the body and reads a boolean as its
//   one byte. No lock: the context is its drawing thread's, as in the
//   Kavren natives of the same object.
// - The reals a setter stores (projection screen and scales, camera,
//   parallax, z clip range, fog range, each light's reals, a shadow-map
//   record's reals) pass the
//   engine's judgement first (MirelGL::S3DJudgeReals, the one the Kavren
//   setters apply): a NaN, infinity or magnitude past the scene's limit
//   raises IllegalArgumentException and changes nothing.
// - Its render-buffer methods are RenderBuffer's; its paint-context
//   methods (declared on it, the names RenderBuffer already has left to
//   RenderBuffer) forward to PaintContext's. Statuses: true for 0.
// - Records are copied in and out of script memory: screen 12 bytes (3
//   floats), double cells 8, rectangle 16, vector 24 (3 doubles), matrix 72
//   (3 x 3 doubles), light 64, shadow-map record 120.
// - Images handed to the context (targets, shadow maps) are kept by the
//   context through links that notice their death: an image a script drops
//   later reads as an empty entry, never as freed memory.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/render/vantor_bind_vertex_buffer.h"
#include "vantor/bindings/scene/vantor_scene_gate.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/vantor_array_obj.h"

#include "openings/quillon4_RenderContext.h"

namespace Vantor::Binding {

void Quillon4_PaintContext_getTargetImage(LContext& context);
void Quillon4_PaintContext_getTargetZBuffer(LContext& context);
void Quillon4_PaintContext_getViewPort(LContext& context);
void Quillon4_PaintContext_attachTargetImage(LContext& context);
void Quillon4_PaintContext_detachTargetImage(LContext& context);
void Quillon4_PaintContext_appendTransformation(LContext& context);
void Quillon4_PaintContext_setTransformation(LContext& context);
void Quillon4_PaintContext_currentAffine(LContext& context);
void Quillon4_PaintContext_currentTransparency(LContext& context);
void Quillon4_PaintContext_setPaintFlags(LContext& context);
void Quillon4_PaintContext_getPaintFlags(LContext& context);
void Quillon4_PaintContext_fillClearTarget(LContext& context);
void Quillon4_PaintContext_fillRectangle(LContext& context);
void Quillon4_PaintContext_fillPolygon(LContext& context);
void Quillon4_PaintContext_drawImage(LContext& context);
void Quillon4_PaintContext_drawMesh(LContext& context);
void Quillon4_PaintContext_finish(LContext& context);
void Quillon4_PaintContext_drawPoints(LContext& context);
void Quillon4_PaintContext_drawThinLine(LContext& context);
void Quillon4_PaintContext_drawThinLines(LContext& context);
void Quillon4_PaintContext_drawEllipse(LContext& context);
void Quillon4_PaintContext_drawArc(LContext& context);
void Quillon4_PaintContext_drawBezier(LContext& context);
void Quillon4_PaintContext_fillEllipse(LContext& context);
void Quillon4_PaintContext_fillArc(LContext& context);
void Quillon4_PaintContext_freeGradation(LContext& context);
void Quillon4_PaintContext_setLinearGradation(LContext& context);
void Quillon4_PaintContext_setRingedGradation(LContext& context);

namespace {

std::atomic<uint64_t> g_multiTargetTables{0};
std::atomic<bool> g_failNextMultiTargetTable{false};

}  // namespace

uint64_t MultiTargetTablesBuilt() { return g_multiTargetTables.load(std::memory_order_relaxed); }
void FailNextMultiTargetTable() { g_failNextMultiTargetTable.store(true); }

}  // namespace Vantor::Binding

namespace Vantor::Binding::RenderContextBody {

using MirelGL::MGLImageObject;
using MirelGL::S3DLightEntry;
using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

constexpr int64_t kLightBytes = 64;
// A light's reals: the twelve floats after its type and colour words.
constexpr size_t kLightRealsAt = 8;
constexpr uint32_t kLightReals = 12;
// A shadow-map record's reals: five vectors of four, then six floats; the
// reserved words after them are none.
constexpr uint32_t kShadowMapReals = 26;
constexpr uint32_t kMostJudgedFloats = kShadowMapReals;
static_assert(sizeof(MirelGL::MGLImageRect) == 16);
static_assert(sizeof(S3DVector) == 24);
static_assert(sizeof(S3DMatrix) == 72);
static_assert(sizeof(S3DLightEntry) == kLightBytes);
static_assert(offsetof(S3DLightEntry, fpBrightness) == kLightRealsAt);
static_assert(offsetof(Self::ShadowMapInfo, nReserved) == kShadowMapReals * 4);
static_assert(sizeof(Self::ShadowMapInfo) == 120);

template <class T>
T Copied(const uint8_t* bytes) {
  T value;
  std::memcpy(static_cast<void*>(&value), bytes, sizeof value);
  return value;
}

// Whether count doubles pass the engine's judgement; else raised.
bool Judged(LContext& context, const void* reals, uint32_t count) {
  return AcceptVerdict(context, MirelGL::S3DJudgeReals(reals, count));
}

// Whether count floats (at most kMostJudgedFloats) at bytes pass it,
// widened; else raised.
bool JudgedFloats(LContext& context, const uint8_t* bytes, uint32_t count) {
  double wide[kMostJudgedFloats];
  for (uint32_t i = 0; i < count; ++i) {
    float f;
    std::memcpy(&f, bytes + size_t(i) * 4, 4);
    wide[i] = f;
  }
  return Judged(context, wide, count);
}

bool copyBufferFrom(LContext&, Self& renderer, Self& source, int32_t flags, int32_t x, int32_t y, uint8_t* rectangle) {
  const MirelGL::MGLImageRect area = Copied<MirelGL::MGLImageRect>(rectangle);
  return renderer.CopyTargetImage(&source, uint32_t(flags), x, y, &area) == 0;
}

// Hand: an Array argument, whose elements are resolved one by one.
void attachMultiTargetImages(LContext& context, Self& renderer, LNativeArguments& arguments) {
  LPtr<LArrayObj> array = arguments.NextArray();
  const int64_t count = array ? array->GetElementCount() : -1;
  if (count < 0) return ThrowNull(context);
  // A longer list than a context takes is refused before anything is
  // built for it.
  if (count > int64_t(Self::kMaxMultiTargets)) return ReturnBoolean(context, false);
  CatchingAllocationFailure(context, [&] {
    // An element that is null or no image leaves its entry empty; the
    // count stays the array's length.
    g_multiTargetTables.fetch_add(1, std::memory_order_relaxed);
    if (g_failNextMultiTargetTable.exchange(false)) throw std::bad_alloc();
    std::vector<MGLImageObject*> images(size_t(count), nullptr);
    std::vector<Resolved<MGLImageObject>> held;
    held.resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
      LPtr<LObject> element(array->GetElementAt(i));
      auto* holder = dynamic_cast<LNativeObj*>(element.Ptr());
      held[size_t(i)].reference = holder ? ReferenceFrom(holder->GetNativeObject()) : nullptr;
      if (held[size_t(i)].reference)
        images[size_t(i)] = held[size_t(i)].reference->template GetObjectAs<MGLImageObject>();
    }
    ReturnBoolean(context, renderer.AttachMultiTargetImages(images.data(), uint32_t(count)) == 0);
  });
}

void getMultiTargetImages(LContext& context, Self& renderer) {
  uint32_t count = 0;
  MGLImageObject* const* images = renderer.GetMultiTargetImages(&count);
  LClass* imageClass = FindClass(context, ImageBinding::kImagePath);
  ReturnArray(context, imageClass, [&](LObject& array) {
    for (uint32_t i = 0; i < count; ++i) {
      MGLImageObject* image = images ? images[i] : nullptr;
      LObject* element = image && imageClass ? NewEngineObject(imageClass, image) : nullptr;
      LPtr<LObject>::Release(array.SetElementAt(i, element));
    }
  });
}

bool setProjectionScreen(LContext& context, Self& renderer, uint8_t* screen, double zScale, double pixelAspect) {
  const double scales[2] = {zScale, pixelAspect};
  if (!JudgedFloats(context, screen, 3) || !Judged(context, scales, 2)) return false;
  float vector[3];
  std::memcpy(vector, screen, sizeof vector);
  return renderer.SetProjectionScreen(vector, zScale, pixelAspect) == 0;
}

bool getProjectionScreen(LContext&, Self& renderer, uint8_t* screen, uint8_t* zScale, uint8_t* pixelAspect) {
  float vector[3] = {0, 0, 0};
  double z = 0, aspect = 0;
  const int32_t code = renderer.GetProjectionScreen(vector, z, aspect);
  std::memcpy(screen, vector, sizeof vector);
  std::memcpy(zScale, &z, sizeof z);
  std::memcpy(pixelAspect, &aspect, sizeof aspect);
  return code == 0;
}

void setCamera(LContext& context, Self& renderer, uint8_t* matrix, uint8_t* position) {
  const S3DMatrix m = Copied<S3DMatrix>(matrix);
  const S3DVector v = Copied<S3DVector>(position);
  if (!Judged(context, matrix, 9) || !Judged(context, &v.x, 3)) return;
  renderer.SetCamera(m, v);
}

void setCameraAngleVector(LContext& context, Self& renderer, uint8_t* point, uint8_t* eye, uint8_t* up) {
  // The script's order is the engine's: the point looked at, the eye, up.
  const S3DVector v[3] = {Copied<S3DVector>(point), Copied<S3DVector>(eye), Copied<S3DVector>(up)};
  for (const S3DVector& each : v)
    if (!Judged(context, &each.x, 3)) return;
  renderer.SetCameraAngleVector(v[0], v[1], v[2]);
}

void getCamera(LContext&, Self& renderer, uint8_t* matrix, uint8_t* position) {
  S3DMatrix m;
  S3DVector v;
  renderer.GetCamera(m, v);
  std::memcpy(matrix, &m, sizeof m);
  std::memcpy(position, &v, sizeof v);
}

bool isSphereIntoView(LContext&, Self& renderer, uint8_t* centre, double radius) {
  return renderer.IsSphereIntoView(Copied<S3DVector>(centre), radius);
}

void setParallax(LContext& context, Self& renderer, double xParallax, double zFocusRate, double xScreenDelta) {
  const double v[3] = {xParallax, zFocusRate, xScreenDelta};
  if (Judged(context, v, 3)) renderer.SetParallax(xParallax, zFocusRate, xScreenDelta);
}

double getParallax(LContext&, Self& renderer) { return renderer.GetParallax(); }

void setZClipRange(LContext& context, Self& renderer, double zMin, double zMax) {
  const double v[2] = {zMin, zMax};
  if (Judged(context, v, 2)) renderer.SetZClipRange(zMin, zMax);
}

// Hand: the later count sizes the earlier Pointer.
void setLightEntries(LContext& context, Self& renderer, LNativeArguments& arguments) {
  // The count (read once) sizes the lights; an unusable Pointer removes
  // every light.
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  const uint8_t* lights = arguments.NextPointer(RequireBytes(count, kLightBytes));
  arguments.m_next++;
  if (!lights) {
    renderer.SetLightEntries(nullptr, 0);
    return;
  }
  for (int32_t i = 0; i < count; ++i)
    if (!JudgedFloats(context, lights + size_t(i) * kLightBytes + kLightRealsAt, kLightReals)) return;
  std::vector<S3DLightEntry> copy;
  copy.resize(size_t(count));
  if (count) std::memcpy(static_cast<void*>(copy.data()), lights, size_t(count) * kLightBytes);
  renderer.SetLightEntries(copy.data(), uint32_t(count));
}

void setShadowMap(LContext& context, Self& renderer, int32_t light, MGLImageObject* depth, uint8_t* information,
                  MGLImageObject* image) {
  // The depth image is required; a null or foreign fourth argument: no
  // second image.
  if (!depth) return ThrowNull(context);
  if (!JudgedFloats(context, information, kShadowMapReals)) return;
  renderer.SetShadowMap(light, depth, Copied<Self::ShadowMapInfo>(information), image);
}

void setFog(LContext& context, Self& renderer, int32_t colour, double zNear, double zFar) {
  const double v[2] = {zNear, zFar};
  if (Judged(context, v, 2)) renderer.SetFog(uint32_t(colour), zNear, zFar);
}

void enableFog(LContext&, Self& renderer, bool enable) { renderer.EnableFog(enable); }

int64_t currentParallaxView(LContext&, Self& renderer) { return renderer.CurrentParallaxView(); }

bool selectParallaxView(LContext&, Self& renderer, int32_t view) { return renderer.SelectParallaxView(view) == 0; }

bool begin3DRenderer(LContext&, Self& renderer, int64_t flags) { return renderer.Begin3DRenderer(uint64_t(flags)) == 0; }

bool end3DRenderer(LContext&, Self& renderer, int64_t flags) { return renderer.End3DRenderer(uint64_t(flags)) == 0; }

void getRenderDeviceObject(LContext& context, Self& renderer, int64_t flags) {
  // Not owned: the context's device lives on without the script object.
  ReturnEngineObject(context, kRenderDevicePath, renderer.GetRenderDevice(uint64_t(flags)));
}

// ---- The paint-context operations, on the same object ----
// Hand: a render context is a paint context too; its script objects refer
// to its paint-context part, and PaintContext's openings read the call.
#define QUILLON_FORWARD_TO_PAINT(name) \
  void name(LContext& context, Self&, LNativeArguments&) { Quillon4_PaintContext_##name(context); }
QUILLON_FORWARD_TO_PAINT(getTargetImage)
QUILLON_FORWARD_TO_PAINT(getTargetZBuffer)
QUILLON_FORWARD_TO_PAINT(getViewPort)
QUILLON_FORWARD_TO_PAINT(attachTargetImage)
QUILLON_FORWARD_TO_PAINT(detachTargetImage)
QUILLON_FORWARD_TO_PAINT(appendTransformation)
QUILLON_FORWARD_TO_PAINT(setTransformation)
QUILLON_FORWARD_TO_PAINT(currentAffine)
QUILLON_FORWARD_TO_PAINT(currentTransparency)
QUILLON_FORWARD_TO_PAINT(setPaintFlags)
QUILLON_FORWARD_TO_PAINT(getPaintFlags)
QUILLON_FORWARD_TO_PAINT(fillClearTarget)
QUILLON_FORWARD_TO_PAINT(fillRectangle)
QUILLON_FORWARD_TO_PAINT(fillPolygon)
QUILLON_FORWARD_TO_PAINT(drawImage)
QUILLON_FORWARD_TO_PAINT(drawMesh)
QUILLON_FORWARD_TO_PAINT(drawPoints)
QUILLON_FORWARD_TO_PAINT(drawThinLine)
QUILLON_FORWARD_TO_PAINT(drawThinLines)
QUILLON_FORWARD_TO_PAINT(drawEllipse)
QUILLON_FORWARD_TO_PAINT(drawArc)
QUILLON_FORWARD_TO_PAINT(drawBezier)
QUILLON_FORWARD_TO_PAINT(fillEllipse)
QUILLON_FORWARD_TO_PAINT(fillArc)
QUILLON_FORWARD_TO_PAINT(freeGradation)
QUILLON_FORWARD_TO_PAINT(setLinearGradation)
QUILLON_FORWARD_TO_PAINT(setRingedGradation)
#undef QUILLON_FORWARD_TO_PAINT

// Finished, the context has played its recorded entries: what they named
// is let go.
void finish(LContext& context, Self& renderer, LNativeArguments&) {
  Quillon4_PaintContext_finish(context);
  ReleaseKept(static_cast<MirelGL::S3DRenderBufferInterface*>(&renderer), KeptFor::recorded);
}

}  // namespace Vantor::Binding::RenderContextBody
