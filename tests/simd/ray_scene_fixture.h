// Mesh descriptions for the ray-tracing tests, and a render context (SSE
// forms) with a 100 x 100 target, focal length 100, centre (50, 50).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_ray_trace.h"
#include "tests/simd/processor_forms.h"
#include "zsl/zsl_stack_heap.h"

using Vec3 = std::array<float, 3>;
using Tri = std::array<uint32_t, 3>;

// An in-memory mesh description: positions, optional normals, per-vertex
// colour pairs or texture coordinates, and a triangle index block.
struct MeshDescription {
  // The record in storage points straight into these two buffers, so neither vector may grow or be
  // reassigned while the description is in use.
  std::vector<E3D_FLOAT_VECTOR> positions, normals;
  // Eight-byte elements keep the block aligned for the pointers held inside the record.
  std::vector<uint64_t> storage;

  MeshDescription(const E3D_SURFACE_ATTRIBUTE* surface, const std::vector<Vec3>& v, const std::vector<Tri>& t,
                  const std::vector<Vec3>& n = {}, const std::vector<std::array<uint32_t, 2>>& colours = {},
                  const std::vector<std::array<float, 2>>& uv = {}) {
    for (const Vec3& p : v) positions.push_back({p[0], p[1], p[2], 0});
    for (const Vec3& p : n) normals.push_back({p[0], p[1], p[2], 0});
    // Each vertex has one eight-byte item. The index block is two header words plus four words per
    // triangle, so a quad needs 32 bytes of items and 8 + 2 x 16 = 40 bytes of indices.
    const size_t items = v.size() * 8, block = 8 + t.size() * 16;
    // The division rounds down, so the extra element covers the remainder. The zero fill also
    // gives a defined value to items and header fields that nothing below sets.
    storage.assign((offsetof(E3D_PRIMITIVE_MESH_POLY, items) + items + block) / 8 + 1, 0);
    auto* m = Get();
    m->header.kind = E3D_PRIM_MESH | (n.empty() ? 0 : E3D_PRIM_NORMALS) | (colours.empty() ? 0 : E3D_PRIM_COLORS) |
                     (uv.empty() ? 0 : E3D_PRIM_TEXCOORDS);
    m->header.surface = surface;
    m->header.count = uint32_t(v.size());
    m->positions = positions.data();
    m->normals = normals.empty() ? nullptr : normals.data();
    for (size_t i = 0; i < v.size(); ++i) {
      // A colour or coordinate list must have an entry for each position, as it is indexed by
      // vertex number without a check.
      if (!colours.empty()) m->items[i].color = {colours[i][0], colours[i][1]};
      if (!uv.empty()) m->items[i].uv = {uv[i][0], uv[i][1]};
    }
    uint32_t* f = e3dMeshIndexBlock(m);
    // The size in the first word counts the two header words too.
    f[0] = uint32_t(block);
    f[1] = uint32_t(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      // Every face starts with its corner count, so triangle i begins at word 2 + 4i: the second
      // one has its 3 at f[6] and its indices at f[7] to f[9].
      f[2 + i * 4] = 3;
      for (int k = 0; k < 3; ++k) f[3 + i * 4 + k] = t[i][k];
    }
  }
  E3D_PRIMITIVE_MESH_POLY* Get() { return reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(storage.data()); }
};

// A quad (two triangles) with corners a, b, c, d in order.
inline MeshDescription Quad(const E3D_SURFACE_ATTRIBUTE* s, Vec3 a, Vec3 b, Vec3 c, Vec3 d,
                            const std::vector<std::array<uint32_t, 2>>& colours = {},
                            const std::vector<std::array<float, 2>>& uv = {}) {
  // The corners must go round the outline, because both triangles share the diagonal from a to c.
  return MeshDescription(s, {a, b, c, d}, {{0, 1, 2}, {0, 2, 3}}, {}, colours, uv);
}

// A lit surface: ambient 0, diffuse 256, no specular, base colours 0.
inline E3D_SURFACE_ATTRIBUTE LitSurface(uint32_t flags = 1) {
  E3D_SURFACE_ATTRIBUTE s{};
  s.flags = flags;
  s.color = 0xffffff;
  s.diffuse = 256;
  return s;
}

// A test prepares its primitives, passes them to Build, calls TraceAll and then reads the result
// through Px.
class RayContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = zglCreateRenderKernel();
    ASSERT_NE(r, nullptr);
    stack = zslStackHeapCreate(0x10000, 0x10000, 0);
    // A pixel that nothing draws keeps this value.
    pixels.assign(100 * 100, 0x12345678);
    target.size = ZGL_IMAGE_INFO_PLAIN;
    target.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    target.width = target.height = 100;
    target.bitsPerPixel = 32;
    target.pitch = 400;
    const float projection[3] = {50, 50, 100};
    r->slots.AttachTarget(r, &target, nullptr, nullptr, projection);
  }
  void TearDown() override {
    zslStackHeapDestroy(stack);
    r->slots.Release(r);
  }
  void Options(uint32_t flags, float shadow = 1000, float secondary = 1000, int32_t depth = 2, int32_t extra = 0) {
    const ZGLRayOptions o{flags, shadow, secondary, depth, extra};
    // On failure ASSERT_EQ leaves only this helper, and the calling test runs on.
    ASSERT_EQ(r->slots.SetRayOptions(r, &o), 0);
  }
  ZGLPreparedPrimitive* Prepare(MeshDescription& d, uint32_t* code = nullptr) {
    uint32_t c = 0;
    void* rec = r->slots.PreparePrimitiveEx(r, stack, d.Get(), &c);
    if (code) *code = c;
    return static_cast<ZGLPreparedPrimitive*>(rec);
  }
  // Builds the scene from the three lists.
  void Build(std::vector<void*> shadow, std::vector<void*> secondary, std::vector<void*> background) {
    // The member keeps the pointer arrays alive after this call returns, until the next Build
    // replaces them.
    lists = {shadow, secondary, background};
    void* const ptrs[3] = {lists[0].data(), lists[1].data(), lists[2].data()};
    const int32_t counts[3] = {int32_t(lists[0].size()), int32_t(lists[1].size()), int32_t(lists[2].size())};
    ASSERT_EQ(r->slots.BuildRayScene(r, stack, ptrs, counts), 0);
  }
  void SetLights(const std::vector<E3D_LIGHT_DESC>& l) { r->slots.SetLights(r, 0, int32_t(l.size()), l.data()); }
  int32_t TraceAll() {
    r->slots.BeginRowClaims(r, nullptr);
    return r->slots.TraceClaimedRows(r, nullptr);
  }
  // Indexing by 100 matches the pitch of 400 bytes: (3, 2) is element 203. Both coordinates must
  // be 0 to 99.
  uint32_t Px(int x, int y) const { return pixels[size_t(y) * 100 + x]; }

  // Being a member, this narrows the flags before SetUp creates the kernel and restores them after
  // TearDown has released it.
  ScopedForms forms{Forms::Sse};
  RenderKernelTable* r = nullptr;
  ZSLStackHeapHandle stack = nullptr;
  std::vector<uint32_t> pixels;
  // AttachTarget is given this struct's address, so it has to last as long as the context.
  ZGL_IMAGE_INFO target{};
  std::vector<std::vector<void*>> lists;
};

// The direction is copied as given, without being normalised.
inline E3D_LIGHT_DESC Directional(Vec3 dir, uint8_t grey = 255, float intensity = 1) {
  E3D_LIGHT_DESC l{};
  l.type = E3D_LIGHT_DIRECTIONAL;
  l.color[0] = l.color[1] = l.color[2] = grey;
  l.intensity = intensity;
  std::memcpy(l.vector, dir.data(), 12);
  return l;
}
// The position goes into the same vector field that a directional light uses for its direction;
// the type tells them apart.
inline E3D_LIGHT_DESC PointLight(Vec3 pos, float intensity, uint8_t grey = 255) {
  E3D_LIGHT_DESC l{};
  l.type = E3D_LIGHT_POINT;
  l.color[0] = l.color[1] = l.color[2] = grey;
  l.intensity = intensity;
  std::memcpy(l.vector, pos.data(), 12);
  return l;
}
