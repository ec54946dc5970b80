// The prepared-primitive record and the primitive slots of the render
// context: prepare, process, project, modulate, bounds and DrawPolygon.
//
// A record is one 16-aligned block on the caller's stack heap: a header, a
// part per kind, then the common tail. Its arrays (positions, normals,
// screen points, colours) follow in the same block or, after near clipping,
// are clipped copies from the same stack heap. The plane kind reuses the
// polygon part so that the texture frame and the plane sit at the same
// place for both. A rejected record's memory goes back to the stack heap.
#pragma once
#include <cstdint>

#include "simd/e3d_records.h"
#include "simd/zgl_kernel_context.h"

struct alignas(16) ZGLPreparedPrimitive {
  // Header.
  uint32_t flags;         // the description's flags word (0x100 sprite, 10 plane)
  int32_t transparency;   // 0..256
  const E3D_SURFACE_ATTRIBUTE* surface;
  uint32_t surfaceFlags;  // effective: (surface & mask) | forced
  union {
    struct {
      float boundsMin[4], boundsMax[4];
      uint32_t* faces;  // {bytes, count, faces}
      E3D_VERTEX_DATA* texcoords;
      float radius;
      void* packets;
      void* spheres;
    } mesh;
    struct {
      const ZGL_IMAGE_INFO* texture;
      const ZGL_IMAGE_INFO* texture2;
      uint32_t carried[2];  // surface +40, +44
      alignas(16) float frameOrigin[4];
      float uAxis[4];
      float vAxis[4];
      union { uint32_t cleared; float fogDensity; };  // polygon: cleared; plane: fog density
      uint32_t fogColour;                              // plane only
      float normal[3];
      float constant;
    } polygon;  // also the plane
    struct {
      const ZGL_IMAGE_INFO* image;
      float rotation;
      float screen[2];
      float size[2];
      float hot[2];
    } sprite;
  };
  // Common tail.
  alignas(16) float centre[4];
  int32_t vertexCount;
  float* positions;  // 16 bytes each
  float* normals;    // 16 bytes each, or null
  int32_t processedCount;
  float* screen;      // two floats each
  uint32_t* colours;  // colour A, colour B per vertex
};

// Slots 12-15, 17, 20, 24 in both forms.
void* zglPlainPreparePrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* description);
void* zglSsePreparePrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* description);
void* zglPlainPreparePrimitiveEx(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* description,
                                 uint32_t* code);
void* zglPlainProcessPrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* record);
void* zglSseProcessPrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* record);
int32_t zglPlainProjectVertices(RenderKernelTable* ctx, float* out, const float* positions, int32_t count);
int32_t zglSseProjectVertices(RenderKernelTable* ctx, float* out, const float* positions, int32_t count);
int32_t zglPlainModulatePrimitive(RenderKernelTable* ctx, void* record, const void* factors, int32_t transparency);
int32_t zglMmxModulatePrimitive(RenderKernelTable* ctx, void* record, const void* factors, int32_t transparency);
int32_t zglRenderGetPrimitivesBounds(RenderKernelTable* ctx, ZGL_RECT* out, void* const* records, int32_t count);
int32_t zglRenderDrawPolygon(RenderKernelTable* ctx, const void* parameters);
// The x87 texture frame of a mesh face from its first three positions
// (the record's positions) and their texture coordinates uv[0..2].
void zglPlainFaceTextureFrame(ZGLPreparedPrimitive* face, const E3D_VERTEX_DATA* uv);
