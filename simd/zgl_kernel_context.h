// Kernel contexts: the 2D paint context and the software 3D render context.
//
// A context is one zero-filled, 16-byte aligned block in a private heap of
// its own (0x2000 bytes to start, no lock, a child of the image heap). Its
// head is a table of routine slots, each called with the context as its
// first argument; the shared state follows. Destroying the private heap
// frees the context and everything allocated from it.
//
//   PaintKernelTable   17 slots, then the paint state.
//   RenderKernelTable  36 slots, then an embedded PaintKernelTable (which
//                      shares the render context's heap and has its own
//                      slots 0, 1 and 6), then the 3D state.
//
// Slot rules:
// - Slots that nothing has filled hold null (the block starts zeroed).
// - The render context's dual slots (7, 8, 12-17, 19, 22-28) hold the plain
//   or the SSE form by the SSE bit of g_qlnProcessorFlags at the moment of
//   creation and of each AttachTarget (zglSelectRenderRoutines); the other
//   slots are written once.
// - A drawing slot (paint 9, 15, 16; render 21) can always be called: before
//   the first prepare, DrawImage returns -1 and FillShape and FrameShape 1;
//   a prepare that finds nothing to draw installs a routine returning 0.
//
// 64-bit adaptation: slots are 8-byte pointers, routines returning an
// address (GetProjection, GetPaintKernel, the prepare and process slots)
// return a pointer, and the
// GetTarget record holds 8-byte image pointers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/zgl_ray_state.h"
#include "zsl/qln_task_context.h"
#include "zsl/zgl_image_info.h"
#include "zsl/zgl_rect.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_stack_heap.h"

struct SpanList;
struct E3D_DIRECTIONAL_LIGHT;
struct E3D_POINT_LIGHT;
struct SpanRecord;
struct RenderKernelTable;
struct PaintKernelTable;

// Paints one row of the target from x0 to x1 (inclusive) in the shape's
// colour; row is the address of the row's first pixel. 0, or 1 for a depth
// the painter does not handle (which ends the fill).
typedef int32_t (*ZGLSpanPainter)(PaintKernelTable* ctx, uint8_t* row, int32_t x0, int32_t x1);

constexpr uint32_t ZGL_KERNEL_HEAP_SIZE = 0x2000;
constexpr uint32_t ZGL_PAINT_SLOT_COUNT = 17;
constexpr uint32_t ZGL_RENDER_SLOT_COUNT = 36;
constexpr uint32_t ZGL_INITIAL_PRIMITIVE_MASK = 0xffffff8f;
constexpr float ZGL_DEFAULT_NEAR = 1.0f;
constexpr float ZGL_DEFAULT_FAR = 4294967296.0f;  // 2^32

// What GetTarget writes.
struct ZGLPaintTarget {
  const ZGL_IMAGE_INFO* target;
  int32_t clipLeft, clipTop, clipRight, clipBottom;
  const ZGL_IMAGE_INFO* depth;
};

struct alignas(16) PaintKernelTable {
  // Routine slots 0-16.
  int32_t (*Release)(PaintKernelTable* ctx);
  int32_t (*AttachTarget)(PaintKernelTable* ctx, const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip,
                          const ZGL_IMAGE_INFO* depth);
  int32_t (*GetTarget)(PaintKernelTable* ctx, ZGLPaintTarget* out);
  int32_t (*GetPaintFlags)(PaintKernelTable* ctx);
  int32_t (*SetPaintFlags)(PaintKernelTable* ctx, uint32_t flags);
  int32_t (*GetOrigin)(PaintKernelTable* ctx, ZGL_POINT* out);
  int32_t (*SetOrigin)(PaintKernelTable* ctx, const ZGL_POINT* origin);
  void* slot7;  // no routine
  int32_t (*PrepareDrawImage)(PaintKernelTable* ctx, const void* parameters);
  int32_t (*DrawImage)(PaintKernelTable* ctx);
  void* slot10;  // no routine
  int32_t (*PrepareLine)(PaintKernelTable* ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour,
                         int32_t transparency, uint32_t fillFlags);
  int32_t (*PrepareRectangle)(PaintKernelTable* ctx, const ZGL_RECT* rect, uint32_t colour, int32_t transparency,
                              uint32_t fillFlags);
  int32_t (*PrepareEllipse)(PaintKernelTable* ctx, const ZGL_POINT* centre, const ZGL_POINT* radius,
                            uint32_t colour, int32_t transparency, uint32_t fillFlags);
  int32_t (*PreparePolygon)(PaintKernelTable* ctx, const ZGL_POINT* points, int32_t count, uint32_t colour,
                            int32_t transparency, uint32_t fillFlags);
  int32_t (*FillShape)(PaintKernelTable* ctx);
  int32_t (*FrameShape)(PaintKernelTable* ctx);

  // Paint state, in order; routines of the image and shape families are
  // chosen by the prepare slots.
  void* sourceReader;    // image drawing
  void* blendOperation;  // image drawing
  void* pixelCombiner;   // image drawing
  ZGLSpanPainter spanPainter;  // chosen by the shape routines
  uint32_t paintFlags;  // bits 0x30 only
  alignas(16) uint32_t colourTable[256];
  uint8_t channelTables[3][256];  // the first is the destination scale in blend mode
  uint32_t blendFactors[4];       // B, G, R, A x strength >> 8
  // Outline scratch: the current span record and the left and right edge
  // segments of the row being outlined.
  const SpanRecord* outlineRecord;
  int32_t outlineLeft[2];
  int32_t outlineRight[2];
  int32_t originX, originY;
  // Image drawing state: source position and steps (16.16), the colour
  // (the shape's BGRA colour, also image drawing's operation colour),
  // reader clamp words, address words and the source base.
  int32_t sourceX, sourceY;
  int32_t sourceSteps[4];
  uint32_t colour;
  uint32_t readerClamp[2];
  uint32_t addressWords[2];
  const uint8_t* sourceBase;
  ZSLHeapHandle heap;  // the private heap, or the render context's
  const ZGL_IMAGE_INFO* target;
  ZGL_RECT clip;  // inclusive, inside the target
  const ZGL_IMAGE_INFO* depth;
  SpanList* spanList;  // owned; height x 48 + 56 bytes
  const uint8_t** sourceRowTable;
  uint32_t drawFlags;  // the shapes' fill flags, or image drawing's draw flags
  ZGL_IMAGE_INFO targetView;
  ZGL_IMAGE_INFO depthView;
  ZGL_IMAGE_INFO sourceView;
  int32_t transparency;  // 0 opaque ... 256 invisible
  uint32_t depthValue;
  // Row-loop state.
  int32_t scratchCount;
  int32_t rowsLeft;
  uint8_t* currentTargetRow;
  const uint8_t* currentSourceRow;
  const SpanRecord* currentRecord;
  uint8_t* rowBuffer;     // 16-byte aligned, width * 4 + 32 bytes
  void* rowBufferBlock;   // the raw block it lies in (owned)
  // Image drawing's source position (16.16) held in 64 bits, so that
  // sources wider or higher than 32,768 pixels are addressed correctly: the
  // current u, v and the start of the current span row.
  int64_t sourceU, sourceV;
  int64_t rowU, rowV;
  void* sourceRowTableBlock;  // a row table of the context's own (owned)
};

// Slot routines of the render context. Record types that belong to the
// primitive pipeline are passed as untyped pointers here.
struct RenderKernelSlots {
  int32_t (*Release)(RenderKernelTable* ctx);                                          // 0
  int32_t (*AttachTarget)(RenderKernelTable* ctx, const ZGL_IMAGE_INFO* target, const ZGL_RECT* clip,
                          const ZGL_IMAGE_INFO* depth, const float* projection);   // 1
  int32_t (*InheritState)(RenderKernelTable* ctx, RenderKernelTable* source, const ZGL_RECT* clip);  // 2
  float* (*GetProjection)(RenderKernelTable* ctx);                                     // 3
  PaintKernelTable* (*GetPaintKernel)(RenderKernelTable* ctx);                         // 4
  int32_t (*GetRenderFlags)(RenderKernelTable* ctx);                                   // 5
  int32_t (*SetRenderFlags)(RenderKernelTable* ctx, uint32_t flags);                   // 6
  int32_t (*SetTransform)(RenderKernelTable* ctx, const float* matrix, const float* translation,
                          const float* scale);                                          // 7
  int32_t (*TransformVertices)(RenderKernelTable* ctx, float* out, const float* in, int32_t count);  // 8
  int32_t (*SetDepthRange)(RenderKernelTable* ctx, float nearPlane, float farPlane);   // 9
  int32_t (*SetLightMatrix)(RenderKernelTable* ctx, const float* matrix, const struct E3D_ENVIRONMENT* environment);  // 10
  int32_t (*SetLights)(RenderKernelTable* ctx, uint32_t reserved, int32_t count, const void* lights);  // 11
  void* (*PreparePrimitive)(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* primitive);  // 12
  void* (*ProcessPrimitive)(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* prepared);  // 13
  int32_t (*ModulatePrimitive)(RenderKernelTable* ctx, void* prepared, const void* factors, int32_t transparency);  // 14
  int32_t (*GetPrimitivesBounds)(RenderKernelTable* ctx, ZGL_RECT* out, void* const* prepared, int32_t count);  // 15
  int32_t (*LightVertices)(RenderKernelTable* ctx, const void* surface, const float* normals, const float* positions,
                           uint32_t* colours, int32_t count, const float* face);        // 16
  int32_t (*ProjectVertices)(RenderKernelTable* ctx, float* out, const float* positions, int32_t count);  // 17
  int32_t (*SortPrimitives)(RenderKernelTable* ctx, void** prepared, int32_t count, uint32_t flags);  // 18
  int32_t (*SetUpPrimitive)(RenderKernelTable* ctx, void* prepared);                   // 19
  int32_t (*DrawPolygon)(RenderKernelTable* ctx, const void* polygon);                 // 20
  int32_t (*DrawPrimitive)(RenderKernelTable* ctx);                                    // 21
  int32_t (*SetRayOptions)(RenderKernelTable* ctx, const void* options);               // 22
  int32_t (*BuildRayScene)(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* const* lists,
                           const int32_t* counts);                                      // 23
  void* (*PreparePrimitiveEx)(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* primitive,
                              uint32_t* classification);                              // 24
  int32_t (*BeginRowClaims)(RenderKernelTable* ctx, const ZGL_RECT* rect);             // 25
  int32_t (*TraceClaimedRows)(RenderKernelTable* ctx, RenderKernelTable* shared);      // 26
  int32_t (*CancelRayTracing)(RenderKernelTable* ctx);                                 // 27
  int32_t (*GetRayStatus)(RenderKernelTable* ctx, uint32_t* out);                      // 28
  int32_t (*ClaimRows)(RenderKernelTable* ctx, ZGL_RECT* out, int32_t rows, int32_t reserve);  // 29
  void* SpanShader;         // 30: written per primitive by SetUpPrimitive
  void* SpanWriter;         // 31
  void* SpanPostProcess;    // 32
  void* InnerSpanShader;    // 33
  void* PixelLighting;      // 34
  void* slot35;             // no routine
};
static_assert(sizeof(RenderKernelSlots) == ZGL_RENDER_SLOT_COUNT * sizeof(void*));

struct alignas(16) RenderKernelTable {
  RenderKernelSlots slots;
  PaintKernelTable paint;  // embedded; paint.heap is the render context's heap

  // 3D state, in order.
  alignas(16) float transform[12];  // rows (plain forms) or columns (SSE forms), fourth float 0
  float translation[4];
  float workingProjection[3];  // centre + origin, focal length
  float projection[3];         // as the caller gave it
  uint32_t renderFlags;
  uint32_t primitiveMask;
  uint32_t forcedBits;
  float nearPlane;
  float farPlane;
  alignas(16) float lightMatrix[12];
  const ZGL_IMAGE_INFO* environmentImage;  // first value of the environment record
  uint32_t environment[5];                 // the other five
  ZSLStackHeapHandle stackHeap;  // made by DrawPolygon, destroyed by Release

  // Lights, fog and buffers (zgl_render_state.cpp).
  alignas(16) uint16_t ambientSums[4];  // colour channels in light-byte order, fourth 0
  uint16_t ambientFactors[4];           // 256 per colour channel after SetLights
  uint16_t fogColour[4];
  float fogScale;  // 256 / fog range
  float fogStart;
  int32_t directionalCount;
  E3D_DIRECTIONAL_LIGHT* directionalLights;
  int32_t pointCount;
  E3D_POINT_LIGHT* pointLights;
  bool ownsLights;  // false when InheritState shares the source's arrays
  uint32_t rayOptions;
  ZGLRayContextState ray;  // zgl_ray_state.h
  uint8_t* depthRow;  // 16-aligned, width * 4 + 64 bytes
  void* depthRowBlock;
  uint8_t* pixelPairs;  // 16-aligned, (width + 16) * 12 bytes
  void* pixelPairsBlock;
  uint8_t* lightingBuffers;  // 16-aligned, (width + 16) * 44 bytes
  void* lightingBuffersBlock;
  uint32_t* rowClaims;  // (height + 16) flags
  // Sort scratch (zgl_primitive_sort.cpp), kept between calls.
  void* sortPairs;  // (key, value) pairs
  int32_t sortPairCapacity;
  uint8_t* faceScratch;
  uint32_t faceScratchBytes;
  // DrawPolygon's surface.
  alignas(8) unsigned char drawSurface[104];
  // SetUpPrimitive's state (ZGLSetUpState, zgl_primitive_setup.h).
  alignas(16) unsigned char setUpState[1024];
  // The rectangle polygons are clipped against before they are walked; the
  // paint clip then picks the rows. A band of a larger drawing keeps the
  // whole drawing's rectangle here, so its edges step exactly as there.
  ZGL_RECT geometryClip;
};

static_assert(offsetof(RenderKernelTable, paint) == ZGL_RENDER_SLOT_COUNT * sizeof(void*));
static_assert(offsetof(PaintKernelTable, sourceReader) == ZGL_PAINT_SLOT_COUNT * sizeof(void*));

// The render context that holds an embedded paint context.
inline RenderKernelTable* zglRenderKernelOf(PaintKernelTable* paint) {
  return reinterpret_cast<RenderKernelTable*>(reinterpret_cast<char*>(paint) - offsetof(RenderKernelTable, paint));
}

extern "C" {
// A new standalone paint context (paint flags 0, no target), or null when
// its heap cannot be made.
PaintKernelTable* zglCreatePaintKernel();
// A new render context whose dual slots follow the SSE bit now, or null
// when its heap cannot be made.
RenderKernelTable* zglCreateRenderKernel();
}

// The rectangle to clip polygons against: geometryClip when it holds the
// paint clip, else the paint clip itself.
const ZGL_RECT* zglGeometryClip(const RenderKernelTable* ctx);

// Rewrites the render context's dual slots by the SSE bit now; the factory
// and AttachTarget call it.
void zglSelectRenderRoutines(RenderKernelTable* ctx);

// Routines of the paint context's drawing slots before any prepare, and the
// one a prepare installs when there is nothing to draw.
int32_t zglPaintNotPreparedImage(PaintKernelTable* ctx);  // -1
int32_t zglPaintNotPreparedShape(PaintKernelTable* ctx);  // 1
int32_t zglPaintNothing(PaintKernelTable* ctx);           // 0
// The render context's DrawPrimitive when there is nothing to draw.
int32_t zglRenderNothing(RenderKernelTable* ctx);  // 0
