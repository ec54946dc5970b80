// Primitive set-up: SetUpPrimitive (slot 19 of RenderKernelTable).
//
// The set-up turns one processed primitive into drawing state kept in the
// render context's setUp block: the target, depth and texture views, the
// span list, the perspective gradients of q (the divisor), n_u and n_v
// (the texture-coordinate numerators), and the choice of span shader,
// span writer, post-process and row driver. It then installs the
// DrawPrimitive routine.
//
// Rules that always hold:
// - On every failure DrawPrimitive is the routine that draws nothing.
// - A texture is a full image buffer (size tag 76) of 32-bit pixels no
//   wider or higher than 32,768 pixels (what 16-bit texel coordinates
//   reach); anything else gives 3.
// - Texel addresses are formed with full-width integers (row table and
//   pixel index), never from a 16-bit pitch product.
#pragma once
#include <cstdint>

#include "simd/zgl_kernel_context.h"

constexpr int32_t ZGL_TEXTURE_MAX_SIZE = 32768;
constexpr uint32_t ZGL_SPAN_NO_DEPTH_IMAGE = 0x20000;
constexpr uint32_t ZGL_SPAN_DEPTH_READ_ONLY = 0x40000;
constexpr uint32_t ZGL_SURF_WRAP = 0x100;
constexpr uint32_t ZGL_RENDER_EDGE_SMOOTHING = 0x1;
constexpr uint32_t ZGL_RENDER_BILINEAR = 0x2;
constexpr uint32_t ZGL_RENDER_HIGH_PRECISION = 0x100;

// One texture as the span shaders read it.
struct ZGLTextureView {
  const ZGL_IMAGE_INFO* image;  // null: none
  uint8_t* const* rowTable;
  const uint8_t* base;
  int32_t width, height;
  int32_t pitch;
  uint16_t widthMask[2], heightMask[2];  // stored twice, as the lane code reads them
  uint16_t clampX, clampY;               // 65535 - (size - 1)
  uint16_t negWidth, negHeight;          // -size, 16-bit
  uint32_t addressWord;                  // pitch << 16 | bytes per pixel
};

// Linear function of the screen position: value at (0, 0), steps. The
// drivers evaluate each row as value + row x step rather than stepping from
// the first row, so that worker contexts drawing bands of one primitive
// give the same pixels as one context drawing it whole.
struct ZGLPlaneF {
  float start, dx, dy;
};
struct ZGLPlaneD {
  double start, dx, dy;
};

// Post-process choices.
enum class ZGLPost : int32_t { None = 0, EdgeSmoothing = 1, Antialias = 2 };

// Per-span state that the row drivers rewrite for every row.
struct ZGLSpanState {
  int32_t row;
  int32_t xLeft, xRight;
  uint32_t xLeftFraction, xRightFraction;
  int32_t pairStart, pairEnd;
  int32_t colourA[4], colourB[4];  // x87: value x 128
  int32_t stepA[4], stepB[4];
  uint8_t* colourRow;   // pixel x = 0 of the row
  uint32_t* depthRow;   // pixel x = 0 of the depth row the span routines use
  float rowQ, rowNu, rowNv;  // at x = 0 of the current row
  double rowQd, rowNud, rowNvd;  // the same in the high-precision mode
  const struct SpanRecord* record;
};

struct ZGLSetUpState {
  ZGLTextureView texture, texture2;
  int32_t secondWeight;  // 256 - surface +44, at least 0
  int32_t transparency;
  uint32_t spanFlags;
  ZGLPlaneF q, nu, nv;
  ZGLPlaneD qd, nud, nvd;  // high-precision mode only
  float axisN;             // N_k
  float texScale;          // 1 / N_k
  float negCx, rowMinusCy, focal;
  float depthScale, depthScaleInv;
  double depthScaleD, texScaleD;  // high-precision mode
  int32_t firstRow;
  const void* mesh;
  float levelScale;
  float fogDensity;  // density * 256
  uint16_t fogColour[4];
  // Selection.
  bool sseForm;
  int32_t driver;       // 0: nothing
  int32_t shaderIndex;  // SSE: table index; -1: Gouraud
  bool modulate;        // SSE: ModulateShaderTable
  int32_t writerIndex;  // SSE: SpanWriterTable row
  ZGLPost post;
  // x87 form: shader and writer by role.
  int32_t x87Shader;
  int32_t x87Writer;
  float spriteMatrix[4];  // the sprite's transform, read by DrawImage
  ZGLSpanState span;
  void (*x87ShaderRoutine)(RenderKernelTable*);
  void (*x87WriterRoutine)(RenderKernelTable*);
  void (*x87PostRoutine)(RenderKernelTable*);
  const ZGL_IMAGE_INFO* meshTexture[2];  // the mesh's textures at its level of detail
};

constexpr uint32_t ZGL_FAR_DEPTH_BITS = 0x7f000000;

// The x87 family (zgl_x87_spans.cpp): fills the routine fields from the
// roles the x87 selection chose.
void zglX87BindSpanRoutines(ZGLSetUpState* st);
int32_t zglX87DrawSpans(RenderKernelTable* ctx);           // row driver 1
int32_t zglX87DrawSpansNoDepth(RenderKernelTable* ctx);    // row driver 2
int32_t zglX87DrawSpansReadOnly(RenderKernelTable* ctx);   // row driver 3
int32_t zglX87DrawPlane(RenderKernelTable* ctx);           // row driver 1 with plane fog
int32_t zglX87DrawMesh(RenderKernelTable* ctx);            // each face of the set-up's mesh

// The SSE family (zgl_span_family.cpp): fills the span routine slots
// (30-32) from the selection's shader and writer indices.
void zglBindSpanRoutines(RenderKernelTable* ctx);
int32_t DrawSpans(RenderKernelTable* ctx);               // driver 1
int32_t DrawSpansNoDepth(RenderKernelTable* ctx);        // driver 2
int32_t DrawSpansDepthReadOnly(RenderKernelTable* ctx);  // driver 3
int32_t DrawSpansClearedDepth(RenderKernelTable* ctx);   // driver 4
int32_t zglSseDrawPlane(RenderKernelTable* ctx);         // driver 1 with plane fog in lane arithmetic

// x87 shader and writer roles.
enum : int32_t {
  ZGL_X87_SHADE_GOURAUD = 1,
  ZGL_X87_SHADE_CLAMP,
  ZGL_X87_SHADE_CLAMP_ALPHA,
  ZGL_X87_SHADE_WRAP,
  ZGL_X87_SHADE_WRAP_ALPHA,
  ZGL_X87_SHADE_DUAL,
  ZGL_X87_SHADE_TEXTURE_ONLY,
};
enum : int32_t {
  ZGL_X87_WRITE_OPAQUE = 1,
  ZGL_X87_WRITE_OPAQUE_NO_DEPTH,
  ZGL_X87_WRITE_BLEND,
  ZGL_X87_WRITE_ALPHA_TEST,
  ZGL_X87_WRITE_FADE,
  ZGL_X87_WRITE_BLEND_FADE,
  ZGL_X87_WRITE_ALPHA_TEST_FADE,
};

// The SSE writer table's driver column (row index bits: 16 no depth write,
// 8 no depth image, 4 constant transparency, 2 per-pixel factors, 1 alpha
// test).
extern const uint8_t kZglSpanWriterDrivers[24];

inline ZGLSetUpState* zglSetUpState(RenderKernelTable* ctx) {
  return reinterpret_cast<ZGLSetUpState*>(ctx->setUpState);
}

// Slot 19, both forms (the form is read from the processor flags).
int32_t zglSetUpPrimitive(RenderKernelTable* ctx, void* record);

// One face of a mesh, given as a polygon record (screen points, colours,
// plane and texture frame filled): span list, gradients and span routines
// as for a polygon. Returns the row driver number, 0 when nothing is drawn.
struct ZGLPreparedPrimitive;
int32_t zglSetUpMeshFace(RenderKernelTable* ctx, const ZGLPreparedPrimitive* face);
// Per-face gradients of a mesh face held as a polygon record (its plane,
// or its texture frame): as for a polygon; the textured form gives 6 for
// a frame too far from the eye.
void zglSetUpFacePlane(RenderKernelTable* ctx, const ZGLPreparedPrimitive* face);
int32_t zglSetUpFaceTexture(RenderKernelTable* ctx, const ZGLPreparedPrimitive* face);
// The SSE mesh draw routine (zgl_polygon_mesh.cpp).
int32_t DrawPolygonMesh(RenderKernelTable* ctx);

// The row-driver routines by driver number, for each form; the entries of
// drivers not built yet draw nothing.
extern int32_t (*g_zglX87DriverTable[5])(RenderKernelTable*);
extern int32_t (*g_zglSpanDriverTable[5])(RenderKernelTable*);
