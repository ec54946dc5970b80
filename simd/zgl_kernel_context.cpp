#include "simd/zgl_kernel_context.h"

#include <cstring>

#include "simd/zgl_draw_image.h"
#include "simd/zgl_paint_shapes.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"
#include "simd/zgl_primitive_sort.h"
#include "simd/zgl_ray_trace.h"
#include "simd/zgl_render_state.h"
#include "simd/zgl_vertex_lighting.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_processor.h"

namespace {

// The image heap, made by the same call as qlnGetImageGlobalHeap when the
// library has none yet.
ZSLHeapHandle ImageHeap() { return qlnGetImageGlobalHeap(); }

// A private no-lock heap under the image heap and a zero-filled context
// block in it, rounded up to 16 bytes; null when the heap cannot be made.
void* NewContextBlock(size_t bytes, ZSLHeapHandle* heapOut) {
  ZSLHeapHandle parent = ImageHeap();
  if (!parent) return nullptr;
  ZSLHeapHandle heap = zslHeapCreate(ZGL_KERNEL_HEAP_SIZE, 0, ZSL_HEAP_NO_LOCK, parent);
  if (!heap) return nullptr;
  // The context's release destroys the heap with what the kernels keep in it.
  zslHeapReleasesWhole(heap);
  void* block = zslHeapAllocate(heap, bytes + 15, ZSL_HEAP_ZERO_FILL);
  if (!block) {
    zslHeapDestroy(heap);
    return nullptr;
  }
  *heapOut = heap;
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
}

// Paint slots shared by the standalone and the embedded context.

int32_t PaintGetTarget(PaintKernelTable* ctx, ZGLPaintTarget* out) {
  out->target = ctx->target;
  out->clipLeft = ctx->clip.left;
  out->clipTop = ctx->clip.top;
  out->clipRight = ctx->clip.right;
  out->clipBottom = ctx->clip.bottom;
  out->depth = ctx->depth;
  return 0;
}

int32_t PaintGetFlags(PaintKernelTable* ctx) { return static_cast<int32_t>(ctx->paintFlags); }

int32_t PaintSetFlags(PaintKernelTable* ctx, uint32_t flags) {
  ctx->paintFlags = flags & 0x30;
  return static_cast<int32_t>(ctx->paintFlags);
}

int32_t PaintGetOrigin(PaintKernelTable* ctx, ZGL_POINT* out) {
  out->x = ctx->originX;
  out->y = ctx->originY;
  return 0;
}

int32_t PaintSetOrigin(PaintKernelTable* ctx, const ZGL_POINT* origin) {
  ctx->originX = origin->x;
  ctx->originY = origin->y;
  return 0;
}

int32_t PaintRelease(PaintKernelTable* ctx) {
  zslHeapDestroy(ctx->heap);
  return 0;
}

// The embedded context's own slots 0, 1 and 6: its life and its target are
// the render context's; its origin also moves the working projection centre.

int32_t EmbeddedRelease(PaintKernelTable*) { return 0; }

int32_t EmbeddedAttachTarget(PaintKernelTable*, const ZGL_IMAGE_INFO*, const ZGL_RECT*, const ZGL_IMAGE_INFO*) {
  return 0;
}

int32_t EmbeddedSetOrigin(PaintKernelTable* ctx, const ZGL_POINT* origin) {
  PaintSetOrigin(ctx, origin);
  RenderKernelTable* render = zglRenderKernelOf(ctx);
  render->workingProjection[0] = render->projection[0] + static_cast<float>(origin->x);
  render->workingProjection[1] = render->projection[1] + static_cast<float>(origin->y);
  return 0;
}

// Writes the slots and initial state common to both kinds of paint context.
void InitPaint(PaintKernelTable* p, ZSLHeapHandle heap) {
  p->Release = PaintRelease;
  p->AttachTarget = zglPaintAttachTarget;
  p->GetTarget = PaintGetTarget;
  p->GetPaintFlags = PaintGetFlags;
  p->SetPaintFlags = PaintSetFlags;
  p->GetOrigin = PaintGetOrigin;
  p->SetOrigin = PaintSetOrigin;
  p->PrepareDrawImage = zglPaintPrepareDrawImage;
  p->DrawImage = zglPaintNotPreparedImage;
  p->PrepareLine = zglPaintPrepareLine;
  p->PrepareRectangle = zglPaintPrepareRectangle;
  p->PrepareEllipse = zglPaintPrepareEllipse;
  p->PreparePolygon = zglPaintPreparePolygon;
  p->FillShape = zglPaintNotPreparedShape;
  p->FrameShape = zglPaintNotPreparedShape;
  p->heap = heap;
}

// Render slots of one form.

int32_t RenderRelease(RenderKernelTable* ctx) {
  if (ctx->stackHeap) zslStackHeapDestroy(ctx->stackHeap);
  zslHeapDestroy(ctx->paint.heap);
  return 0;
}

float* RenderGetProjection(RenderKernelTable* ctx) { return ctx->projection; }
PaintKernelTable* RenderGetPaintKernel(RenderKernelTable* ctx) { return &ctx->paint; }
int32_t RenderGetFlags(RenderKernelTable* ctx) { return static_cast<int32_t>(ctx->renderFlags); }

// Plain forms of the ray-tracing slots: ray tracing exists only in the SSE
// forms, so these report "not supported" and change nothing.
int32_t PlainSetRayOptions(RenderKernelTable*, const void*) { return 1; }
int32_t PlainBuildRayScene(RenderKernelTable*, ZSLStackHeapHandle, void* const*, const int32_t*) { return 1; }
int32_t PlainBeginRowClaims(RenderKernelTable*, const ZGL_RECT*) { return 1; }
int32_t PlainTraceClaimedRows(RenderKernelTable*, RenderKernelTable*) { return 1; }
int32_t PlainCancelRayTracing(RenderKernelTable*) { return 1; }
int32_t PlainGetRayStatus(RenderKernelTable*, uint32_t*) { return 1; }

// The dual slots and their two forms. A null entry is a form that no family
// has supplied; the slot then stays null.
constexpr uint8_t kDualSlots[] = {7, 8, 12, 13, 14, 15, 16, 17, 19, 22, 23, 24, 25, 26, 27, 28};

constexpr RenderKernelSlots PlainForms() {
  RenderKernelSlots s{};
  s.SetTransform = zglPlainSetTransform;
  s.TransformVertices = zglPlainTransformVertices;
  s.PreparePrimitive = zglPlainPreparePrimitive;
  s.ProcessPrimitive = zglPlainProcessPrimitive;
  s.ModulatePrimitive = zglPlainModulatePrimitive;
  s.GetPrimitivesBounds = zglRenderGetPrimitivesBounds;
  s.ProjectVertices = zglPlainProjectVertices;
  s.PreparePrimitiveEx = zglPlainPreparePrimitiveEx;
  s.LightVertices = zglPlainLightVertices;
  s.SetUpPrimitive = zglSetUpPrimitive;
  s.SetRayOptions = PlainSetRayOptions;
  s.BuildRayScene = PlainBuildRayScene;
  s.BeginRowClaims = PlainBeginRowClaims;
  s.TraceClaimedRows = PlainTraceClaimedRows;
  s.CancelRayTracing = PlainCancelRayTracing;
  s.GetRayStatus = PlainGetRayStatus;
  return s;
}

constexpr RenderKernelSlots SseForms() {
  RenderKernelSlots s{};
  s.SetTransform = zglSseSetTransform;
  s.TransformVertices = zglSseTransformVertices;
  s.PreparePrimitive = zglSsePreparePrimitive;
  s.ProcessPrimitive = zglSseProcessPrimitive;
  s.ModulatePrimitive = zglMmxModulatePrimitive;
  s.GetPrimitivesBounds = zglRenderGetPrimitivesBounds;
  s.ProjectVertices = zglSseProjectVertices;
  s.LightVertices = zglSseLightVertices;
  s.SetUpPrimitive = zglSetUpPrimitive;
  s.SetRayOptions = zglSetRayOptions;
  s.BuildRayScene = zglBuildRayScene;
  s.PreparePrimitiveEx = zglSsePreparePrimitiveEx;
  s.BeginRowClaims = zglBeginRowClaims;
  s.TraceClaimedRows = zglTraceClaimedRows;
  s.CancelRayTracing = zglCancelRayTracing;
  s.GetRayStatus = zglGetRayStatus;
  return s;
}

constexpr RenderKernelSlots kPlainForms = PlainForms();
constexpr RenderKernelSlots kSseForms = SseForms();

QLNTaskContext* RenderKernelAsTaskContext() {
  // Slot 0 of a render context is its release routine, as the task
  // context's layout requires.
  return reinterpret_cast<QLNTaskContext*>(zglCreateRenderKernel());
}

}  // namespace

int32_t zglPaintNotPreparedImage(PaintKernelTable*) { return -1; }
int32_t zglPaintNotPreparedShape(PaintKernelTable*) { return 1; }
int32_t zglPaintNothing(PaintKernelTable*) { return 0; }
int32_t zglRenderNothing(RenderKernelTable*) { return 0; }

PaintKernelTable* zglCreatePaintKernel() {
  ZSLHeapHandle heap = nullptr;
  auto* p = static_cast<PaintKernelTable*>(NewContextBlock(sizeof(PaintKernelTable), &heap));
  if (!p) return nullptr;
  InitPaint(p, heap);
  return p;
}

RenderKernelTable* zglCreateRenderKernel() {
  ZSLHeapHandle heap = nullptr;
  auto* r = static_cast<RenderKernelTable*>(NewContextBlock(sizeof(RenderKernelTable), &heap));
  if (!r) return nullptr;
  r->slots.Release = RenderRelease;
  r->slots.GetProjection = RenderGetProjection;
  r->slots.GetPaintKernel = RenderGetPaintKernel;
  r->slots.GetRenderFlags = RenderGetFlags;
  r->slots.DrawPrimitive = zglRenderNothing;
  r->slots.DrawPolygon = zglRenderDrawPolygon;
  r->slots.SortPrimitives = zglRenderSortPrimitives;
  r->slots.ClaimRows = zglClaimRows;
  zglSelectRenderRoutines(r);

  InitPaint(&r->paint, heap);
  r->paint.Release = EmbeddedRelease;
  r->paint.AttachTarget = EmbeddedAttachTarget;
  r->paint.SetOrigin = EmbeddedSetOrigin;

  r->primitiveMask = ZGL_INITIAL_PRIMITIVE_MASK;
  r->nearPlane = ZGL_DEFAULT_NEAR;
  r->farPlane = ZGL_DEFAULT_FAR;
  zglInstallRenderStateSlots(r);
  return r;
}

void zglSelectRenderRoutines(RenderKernelTable* ctx) {
  const RenderKernelSlots& forms = (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) ? kSseForms : kPlainForms;
  auto* to = reinterpret_cast<unsigned char*>(&ctx->slots);
  auto* from = reinterpret_cast<const unsigned char*>(&forms);
  for (uint8_t slot : kDualSlots) std::memcpy(to + slot * sizeof(void*), from + slot * sizeof(void*), sizeof(void*));
}

// Registers the render-kernel factory with zsl's task context at start-up.
// The CMake file names the anchor as undefined on every link with simd, so
// this object (and so the registration) is always linked in.
extern "C" const int zglRenderKernelFactoryAnchor = 0;
namespace {
const bool s_registered = (qlnSetTaskContextFactory(RenderKernelAsTaskContext), true);
}  // namespace
