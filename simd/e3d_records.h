// In-memory records of the old 3D layer's primitives and surfaces, shared by
// the render kernels, the cloth-morph kernels, the model file and the old
// renderer.
//
// Field order is the 32-bit record's; every reference (vertex, normal,
// surface, image) is widened to an 8-byte pointer, so offsets and sizes in
// memory differ from the file's. Rules that always hold:
// - Every primitive starts with E3D_PRIMITIVE_HEADER; its kind tells the
//   record apart: 0-7 polygon (feature bits), 0x10 | bits mesh, 10 plane,
//   256 sprite. Any other kind is invalid.
// - extraSize, when non-zero, is the record's in-memory size minus the
//   in-memory header size; 0 means the size follows from kind and count.
//   The model file converts it from and to the 32-bit sizes below.
// - The mesh index block is in 32-bit words: {block bytes, face count, then
//   per face k followed by k vertex indices}; it sits right after the
//   per-vertex items.
// - Surface word 7 is a float "far scale"; its whole part is the level-of-
//   detail shift, read only through e3dLodShift.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zsl/zgl_image_info.h"

// Primitive kinds and feature bits.
constexpr uint32_t E3D_PRIM_NORMALS = 0x1;    // per-vertex normals
constexpr uint32_t E3D_PRIM_TEXCOORDS = 0x2;  // per-vertex data are u, v
constexpr uint32_t E3D_PRIM_COLORS = 0x4;     // per-vertex data are colours A, B
constexpr uint32_t E3D_PRIM_FEATURE_BITS = 0x7;
constexpr uint32_t E3D_PRIM_MESH = 0x10;
constexpr uint32_t E3D_PRIM_PLANE = 10;
constexpr uint32_t E3D_PRIM_SPRITE = 0x100;

// Surface flag bits read by the kernels.
constexpr uint32_t E3D_SURF_LIT_BITS = 0xff;
constexpr uint32_t E3D_SURF_PER_PIXEL = 0x4;
constexpr uint32_t E3D_SURF_REFRACTION = 0x40;
constexpr uint32_t E3D_SURF_ALPHA_TEST = 0x200;
constexpr uint32_t E3D_SURF_BILINEAR = 0x400;
constexpr uint32_t E3D_SURF_TEXTURED = 0x1000;
constexpr uint32_t E3D_SURF_ENV_OWN = 0x2000;
constexpr uint32_t E3D_SURF_ENV_IMAGE = 0x4000;
constexpr uint32_t E3D_SURF_ONE_SIDED = 0x10000;

struct E3D_FLOAT_VECTOR {
  float x, y, z, w;  // w kept 0
};
static_assert(sizeof(E3D_FLOAT_VECTOR) == 16);

// Three rows of four floats; the fourth float of each row is 0.
struct E3D_FLOAT_MATRIX {
  float m[3][4];
};
static_assert(sizeof(E3D_FLOAT_MATRIX) == 48);

// The identity, fourth floats 0.
inline void E3DFloatMatrixSetIdentity(E3D_FLOAT_MATRIX& matrix) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) matrix.m[i][j] = i == j ? 1.0f : 0.0f;
}

struct E3D_TEXTURE_COORD {
  float u, v;
};
struct E3D_VERTEX_COLOR {
  uint32_t a, b;  // colour A multiplies, colour B adds
};
union E3D_VERTEX_DATA {
  E3D_TEXTURE_COORD uv;
  E3D_VERTEX_COLOR color;
};
static_assert(sizeof(E3D_VERTEX_DATA) == 8);

struct E3D_SURFACE_ATTRIBUTE {
  uint32_t flags;
  uint32_t word1;
  uint32_t color;   // 0x00RRGGBB, default colour A
  uint32_t color2;  // default colour B
  const ZGL_IMAGE_INFO* texture1;
  const ZGL_IMAGE_INFO* texture2;
  float farDepth;  // level-of-detail distance
  float farScale;  // whole part = level-of-detail shift
  const ZGL_IMAGE_INFO* texture3;
  const ZGL_IMAGE_INFO* texture4;
  uint32_t carried[2];  // carried into the polygon record (+40, +44)
  int32_t ambientLevel;
  int32_t diffuse;
  int32_t specular;
  int32_t sharpness;
  int32_t transparency;
  int32_t viewAngleFactor;  // an integer, as the SSE lighting reads it
  uint32_t baseColorA;  // three bytes
  uint32_t baseColorB;
  uint32_t parameter;
  float floatParameter;
};
static_assert(offsetof(E3D_SURFACE_ATTRIBUTE, texture1) == 16);
static_assert(offsetof(E3D_SURFACE_ATTRIBUTE, farDepth) == 32);
static_assert(offsetof(E3D_SURFACE_ATTRIBUTE, texture3) == 40);
static_assert(offsetof(E3D_SURFACE_ATTRIBUTE, carried) == 56);
static_assert(offsetof(E3D_SURFACE_ATTRIBUTE, ambientLevel) == 64);
static_assert(offsetof(E3D_SURFACE_ATTRIBUTE, baseColorA) == 88);
static_assert(sizeof(E3D_SURFACE_ATTRIBUTE) == 104);
constexpr uint32_t E3D_SURFACE_FILE_SIZE = 88;

// The level-of-detail shift: the whole part of the far scale, truncated
// and kept within the shifts a 32-bit value allows.
inline int32_t e3dLodShift(const E3D_SURFACE_ATTRIBUTE* s) {
  float f = s->farScale;
  if (!(f > -31.0f)) return -31;  // NaN too
  if (f > 31.0f) return 31;
  return static_cast<int32_t>(f);
}

struct E3D_PRIMITIVE_HEADER {
  uint32_t kind;
  const E3D_SURFACE_ATTRIBUTE* surface;
  uint32_t count;
  uint32_t extraSize;  // in-memory size minus the header, or 0
};
static_assert(offsetof(E3D_PRIMITIVE_HEADER, surface) == 8);
static_assert(offsetof(E3D_PRIMITIVE_HEADER, count) == 16);
static_assert(sizeof(E3D_PRIMITIVE_HEADER) == 24);

struct E3D_POLYGON_VERTEX {
  E3D_FLOAT_VECTOR* position;
  E3D_FLOAT_VECTOR* normal;  // used with E3D_PRIM_NORMALS
  E3D_VERTEX_DATA data;
};
static_assert(sizeof(E3D_POLYGON_VERTEX) == 24);

struct E3D_PRIMITIVE_POLYGON {
  E3D_PRIMITIVE_HEADER header;
  E3D_POLYGON_VERTEX vertices[1];  // count entries
};
static_assert(offsetof(E3D_PRIMITIVE_POLYGON, vertices) == 24);

struct E3D_PRIMITIVE_MESH_POLY {
  E3D_PRIMITIVE_HEADER header;
  E3D_FLOAT_VECTOR* positions;  // count consecutive vectors
  E3D_FLOAT_VECTOR* normals;    // likewise, or null without normals
  E3D_VERTEX_DATA items[1];     // count items, then the index block
};
static_assert(offsetof(E3D_PRIMITIVE_MESH_POLY, positions) == 24);
static_assert(offsetof(E3D_PRIMITIVE_MESH_POLY, items) == 40);

struct E3D_PRIMITIVE_PLANE {
  E3D_PRIMITIVE_HEADER header;
  E3D_FLOAT_VECTOR* origin;
  E3D_FLOAT_VECTOR* uAxis;
  E3D_FLOAT_VECTOR* vAxis;
  float fogDensity;  // 0 = no fog
  uint32_t fogColor;
};
static_assert(offsetof(E3D_PRIMITIVE_PLANE, origin) == 24);
static_assert(sizeof(E3D_PRIMITIVE_PLANE) == 56);

struct E3D_PRIMITIVE_SPRITE {
  E3D_PRIMITIVE_HEADER header;
  E3D_FLOAT_VECTOR* position;
  E3D_FLOAT_VECTOR* size;  // world size of one image pixel, across and down
  float hotX, hotY;        // image pixels
  int32_t transparency;
  float rotation;  // radians
  const ZGL_IMAGE_INFO* image;  // null: the surface's first texture
};
static_assert(offsetof(E3D_PRIMITIVE_SPRITE, hotX) == 40);
static_assert(offsetof(E3D_PRIMITIVE_SPRITE, image) == 56);
static_assert(sizeof(E3D_PRIMITIVE_SPRITE) == 64);

// Record sizes in files (32-bit references) and in memory.
constexpr uint32_t E3D_FILE_HEADER_SIZE = 16;
constexpr uint32_t E3D_FILE_PLANE_SIZE = 36;
constexpr uint32_t E3D_FILE_SPRITE_SIZE = 44;

inline bool e3dIsMesh(uint32_t kind) { return (kind & ~E3D_PRIM_FEATURE_BITS) == E3D_PRIM_MESH; }
inline bool e3dIsPolygon(uint32_t kind) { return kind <= E3D_PRIM_FEATURE_BITS; }

// Size from kind and count in a file; 0 for an invalid kind.
inline uint64_t e3dFilePrimitiveSize(uint32_t kind, uint32_t count, uint32_t indexBlockBytes) {
  if (e3dIsPolygon(kind)) return (uint64_t{count} + 1) * 16;
  if (e3dIsMesh(kind)) return 24 + uint64_t{count} * 8 + indexBlockBytes;
  if (kind == E3D_PRIM_PLANE) return E3D_FILE_PLANE_SIZE;
  if (kind == E3D_PRIM_SPRITE) return E3D_FILE_SPRITE_SIZE;
  return 0;
}

// Size from kind and count in memory; 0 for an invalid kind.
inline uint64_t e3dMemoryPrimitiveSize(uint32_t kind, uint32_t count, uint32_t indexBlockBytes) {
  if (e3dIsPolygon(kind)) return sizeof(E3D_PRIMITIVE_HEADER) + uint64_t{count} * sizeof(E3D_POLYGON_VERTEX);
  if (e3dIsMesh(kind)) return offsetof(E3D_PRIMITIVE_MESH_POLY, items) + uint64_t{count} * 8 + indexBlockBytes;
  if (kind == E3D_PRIM_PLANE) return sizeof(E3D_PRIMITIVE_PLANE);
  if (kind == E3D_PRIM_SPRITE) return sizeof(E3D_PRIMITIVE_SPRITE);
  return 0;
}

// The mesh's index block (32-bit words).
inline uint32_t* e3dMeshIndexBlock(E3D_PRIMITIVE_MESH_POLY* m) {
  return reinterpret_cast<uint32_t*>(m->items + m->header.count);
}

// Size of a record in memory: extra size + header when set, else derived.
inline uint64_t e3dPrimitiveSize(const E3D_PRIMITIVE_HEADER* h) {
  if (h->extraSize) return uint64_t{h->extraSize} + sizeof(E3D_PRIMITIVE_HEADER);
  uint32_t block = 0;
  if (e3dIsMesh(h->kind))
    block = *e3dMeshIndexBlock(reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(const_cast<E3D_PRIMITIVE_HEADER*>(h)));
  return e3dMemoryPrimitiveSize(h->kind, h->count, block);
}

// Light description (input of SetLights), widened: the projector pointer
// moves from +28 to +32.
constexpr uint32_t E3D_LIGHT_FOG = 0;
constexpr uint32_t E3D_LIGHT_AMBIENT = 1;
constexpr uint32_t E3D_LIGHT_DIRECTIONAL = 2;
constexpr uint32_t E3D_LIGHT_AMBIENT_PLUS_ONE = 3;
constexpr uint32_t E3D_LIGHT_POINT = 4;
constexpr uint32_t E3D_LIGHT_TYPE_MASK = 0xf;
constexpr uint32_t E3D_LIGHT_HAS_PROJECTOR = 0x80000000u;

struct E3D_PROJECTOR {
  E3D_FLOAT_VECTOR position;
  E3D_FLOAT_VECTOR direction;
  E3D_FLOAT_VECTOR mapOrigin;
  E3D_FLOAT_VECTOR mapU;
  E3D_FLOAT_VECTOR mapV;
  const ZGL_IMAGE_INFO* depthImage;  // float depths
  float depthBias;
  float slopeBias;
};
static_assert(offsetof(E3D_PROJECTOR, depthImage) == 80);

struct E3D_LIGHT_DESC {
  uint32_t type;
  uint8_t color[4];  // three colour bytes
  float intensity;   // or fog range
  float fogStart;
  float vector[3];   // direction or position
  const E3D_PROJECTOR* projector;
};
static_assert(offsetof(E3D_LIGHT_DESC, projector) == 32);
static_assert(sizeof(E3D_LIGHT_DESC) == 40);

// Directional light record built by SetLights; the depth image pointer
// widens +112, moving the biases and the plane distance by 4.
struct alignas(16) E3D_DIRECTIONAL_LIGHT {
  int16_t dir[3];    // direction * 256, rounded
  int16_t pad6;
  int16_t color[3];  // colour * round(256 * intensity) >> 8, 0..0x7fff
  int16_t pad14;
  float dirf[3];
  uint32_t zero28;
  float position[4];
  float unitDirection[4];
  float mapOrigin[4];
  float mapU[4];
  float mapV[4];
  const ZGL_IMAGE_INFO* depthImage;  // 0 without a projector
  float depthBias;
  float slopeBias;
  float planeDistance;
};
static_assert(offsetof(E3D_DIRECTIONAL_LIGHT, dirf) == 16);
static_assert(offsetof(E3D_DIRECTIONAL_LIGHT, position) == 32);
static_assert(offsetof(E3D_DIRECTIONAL_LIGHT, depthImage) == 112);
static_assert(sizeof(E3D_DIRECTIONAL_LIGHT) == 144);

struct E3D_POINT_LIGHT {
  float position[3];
  float intensity;
  uint16_t color[3];
};
static_assert(sizeof(E3D_POINT_LIGHT) == 24);

// Environment record of SetLightMatrix, widened: the first value, the
// environment image, becomes a pointer; the other five are kept as given.
struct E3D_ENVIRONMENT {
  const ZGL_IMAGE_INFO* image;
  uint32_t values[5];
};
static_assert(sizeof(E3D_ENVIRONMENT) == 32);

// DrawPolygon parameters, widened; the texture-quad form (flag 0x10) and
// the vertex-list form share the head.
constexpr uint32_t E3D_DRAW_DEPTH = 0x4;
constexpr uint32_t E3D_DRAW_QUAD = 0x10;
constexpr uint32_t E3D_DRAW_Z_FOCAL = 0x20;
constexpr uint32_t E3D_DRAW_CENTRED = 0x40;
constexpr uint32_t E3D_DRAW_SURFACE_BITS = 0x700;

struct E3D_DRAW_POLYGON {
  uint32_t flags;
  int32_t transparency;
  uint32_t colorA, colorB;
  const ZGL_IMAGE_INFO* texture;
  const ZGL_IMAGE_INFO* texture2;
  uint32_t carried[2];
  union {
    struct {
      float x, y, z;  // placement
      float anchorX, anchorY;
      int32_t pointCount;
      const float* points;        // two floats each
      const uint32_t* colors;     // two per point, or null
      const float* matrix;        // as SetTransform takes it, or null
    } quad;
    struct {
      int32_t count;
      const float* vertices;      // 16 bytes each
      const float* texcoords;     // two floats each
      const uint32_t* colors;     // two per vertex, or null
    } list;
  };
};
static_assert(offsetof(E3D_DRAW_POLYGON, texture) == 16);
static_assert(offsetof(E3D_DRAW_POLYGON, quad) == 40);
