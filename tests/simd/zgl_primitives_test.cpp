/*
 * Tests how a render kernel turns primitive descriptions into records and then into screen
 * geometry, called through the kernel's slot table. A description goes to PreparePrimitive, which
 * returns a record or null. The record then goes to ProcessPrimitive, which clips and projects it
 * or returns null when nothing is left to show. The tests compare record fields with values worked
 * out by hand for a 100 by 100 target. They run once per processor form, and where the forms
 * differ the expectation branches on Sse().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_render_state.h"
#include "tests/simd/processor_forms.h"

namespace zgl_primitives_test {

using Record = ZGLPreparedPrimitive;

// A polygon description over its own vertices.
struct Polygon {
  // The description stores addresses of these elements, so v must not grow or be reassigned after
  // construction.
  std::vector<E3D_FLOAT_VECTOR> v;
  // Raw storage of 512 bytes, aligned for pointers, for the header and the vertex array behind it;
  // the vertex count has to fit.
  std::vector<uint64_t> store;
  // Points into store. A copied Polygon would still refer to the storage and vertices of the one
  // it was copied from.
  E3D_PRIMITIVE_POLYGON* d;
  Polygon(std::initializer_list<E3D_FLOAT_VECTOR> vs, uint32_t kind = 0, const E3D_SURFACE_ATTRIBUTE* s = nullptr)
      : v(vs), store(64) {
    d = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(store.data());
    d->header = {kind, s, uint32_t(v.size()), 0};
    for (size_t i = 0; i < v.size(); ++i) d->vertices[i] = {&v[i], nullptr, {{0, 0}}};
  }
};

class PrimitivesTest : public FormsTest {
 protected:
  void SetUp() override {
    r = zglCreateRenderKernel();
    ASSERT_NE(r, nullptr);
    pixels.resize(100 * 100);
    target.size = ZGL_IMAGE_INFO_PLAIN;
    target.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    target.width = target.height = 100;
    target.bitsPerPixel = 32;
    target.pitch = 400;
    // Centre x, centre y and scale: a point lands at 50 + 100 * x / z, so x = 1 at z = 10 gives
    // column 60.
    const float projection[3] = {50, 50, 100};
    r->slots.AttachTarget(r, &target, nullptr, nullptr, projection);
    stack = zslStackHeapCreate(0, 0, 0);
  }
  void TearDown() override {
    zslStackHeapDestroy(stack);
    r->slots.Release(r);
  }
  // Null means the primitive was rejected. The record is tied to the fixture's kernel and stack
  // heap, so it is not used after TearDown.
  Record* Prepare(const void* d) { return static_cast<Record*>(r->slots.PreparePrimitive(r, stack, d)); }
  Record* Process(Record* rec) { return static_cast<Record*>(r->slots.ProcessPrimitive(r, stack, rec)); }

  RenderKernelTable* r = nullptr;
  ZSLStackHeapHandle stack = nullptr;
  // The target holds a raw pointer to this buffer, so it is sized before AttachTarget and not
  // resized afterwards.
  std::vector<uint32_t> pixels;
  ZGL_IMAGE_INFO target{};
};

TEST_P(PrimitivesTest, EdgeOnTrianglesAreRejectedByEachFormsThreshold) {
  // All three vertices have x = 0, so the plane contains the eye at the origin and projects to a
  // line in both forms.
  Polygon throughEye({{0, 0, 2, 0}, {0, 1, 4, 0}, {0, -1, 3, 0}});
  EXPECT_EQ(Prepare(throughEye.d), nullptr);
  // The plane x = 0.01 z + 0.02, seen about 0.17 degrees from edge-on.
  Polygon nearlyEdgeOn({{0.07f, 0, 5, 0}, {0.11f, 1, 9, 0}, {0.09f, -1, 7, 0}});
  // The plane misses the eye by about 0.02 units; the SSE forms keep such a sliver and the others
  // drop it.
  Record* rec = Prepare(nearlyEdgeOn.d);
  if (Sse())
    EXPECT_NE(rec, nullptr);
  else
    EXPECT_EQ(rec, nullptr);
  Polygon line({{0, 0, 5, 0}, {1, 0, 5, 0}, {2, 0, 5, 0}});  // no area
  EXPECT_EQ(Prepare(line.d), nullptr);
  Polygon two({{0, 0, 5, 0}, {1, 0, 5, 0}});
  EXPECT_EQ(Prepare(two.d), nullptr);
}

// The edges from vertex 0 to 1 and from 3 to 0 both cross z = 1 halfway. Vertex 0 is replaced by
// two crossings, so 4 - 1 + 2 = 5 vertices come out, beginning with the crossing on the closing
// edge 3 to 0.
TEST_P(PrimitivesTest, NearClippingMakesAPentagonWithNewVerticesAtNear) {
  // Plane z = 2 + 2y with one vertex at z = 0, behind near (1).
  Polygon quad({{0, -1, 0, 0}, {1, 0, 2, 0}, {0, 1, 4, 0}, {-1, 0, 2, 0}}, E3D_PRIM_COLORS);
  const uint32_t colours[4][2] = {{0x0000ff, 0x100}, {0, 0}, {0, 0}, {0x000001, 0x300}};
  for (int i = 0; i < 4; ++i) std::memcpy(&quad.d->vertices[i].data, colours[i], 8);
  Record* rec = Process(Prepare(quad.d));
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->processedCount, 5);
  const float expect[5][3] = {{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {1, 0, 2}, {0, 1, 4}, {-1, 0, 2}};
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rec->positions[i * 4 + c], expect[i][c]) << i << c;
  // Halfway between colour A 0x01 and 0xff: 1 + (254 * 128 >> 8) = 128.
  EXPECT_EQ(rec->colours[0], 0x80u);
  // Colour B is halved the same way, between 0x300 at vertex 3 and 0x100 at vertex 0.
  EXPECT_EQ(rec->colours[1], 0x200u);
  // Normals stay unit length, projection uses the working centre.
  EXPECT_NEAR(rec->normals[1] * rec->normals[1] + rec->normals[2] * rec->normals[2], 1.0, 1e-3);
  EXPECT_FLOAT_EQ(rec->screen[0], 50 - 50.0f);
  EXPECT_FLOAT_EQ(rec->screen[1], 0.0f);

  // All depths are below near, yet preparation still returns a record; a polygon is found to be
  // invisible when it is processed.
  Polygon behind({{0, 0, 0.5f, 0}, {1, 0, 0.25f, 0}, {0, 1, 0.5f, 0}});
  Record* b = Prepare(behind.d);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Process(b), nullptr);
}

TEST_P(PrimitivesTest, MeshBeyondFarIsRejectedAtPreparation) {
  E3D_FLOAT_VECTOR v[3] = {{0, 0, 10, 0}, {1, 0, 10, 0}, {0, 1, 12, 0}};
  std::vector<uint64_t> store(32);
  auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(store.data());
  m->header = {E3D_PRIM_MESH, nullptr, 3, 0};
  m->positions = v;
  // Block size in bytes (6 words of 4), face count, then one face: its index count 3 and the
  // indices 0, 1, 2.
  const uint32_t faces[] = {24, 1, 3, 0, 1, 2};
  std::memcpy(e3dMeshIndexBlock(m), faces, sizeof faces);
  Record* rec = Prepare(m);
  ASSERT_NE(rec, nullptr);
  // The centre is the middle of the extent, (10 + 12) / 2 = 11, not the vertex mean of about
  // 10.67.
  EXPECT_EQ(rec->centre[2], 11.0f);
  EXPECT_EQ(rec->mesh.faces[1], 1u);
  EXPECT_EQ(rec->colours[0], 0xffffffu);
  // The mesh spans z = 10 to 12. Touching a limit is not enough to be kept: far = 10 rejects it
  // here, and near = 12 does below.
  r->slots.SetDepthRange(r, 1.0f, 10.0f);
  EXPECT_EQ(Prepare(m), nullptr);
  r->slots.SetDepthRange(r, 12.0f, 100.0f);
  EXPECT_EQ(Prepare(m), nullptr);
}

TEST_P(PrimitivesTest, TextureFrameMapsTexelsBackToPositions) {
  E3D_SURFACE_ATTRIBUTE s{};
  s.flags = E3D_SURF_TEXTURED | 1;
  s.farDepth = 100;
  s.farScale = 1.5f;
  s.transparency = 40;
  Polygon tri({{0, 0, 5, 0}, {2, 0, 5, 0}, {0, 4, 5, 0}}, E3D_PRIM_TEXCOORDS, &s);
  tri.d->vertices[0].data.uv = {1, 1};
  tri.d->vertices[1].data.uv = {3, 1};
  tri.d->vertices[2].data.uv = {1, 3};
  Record* rec = Prepare(tri.d);
  ASSERT_NE(rec, nullptr);
  // Two texels in u span 2 units of x, so the axis is 1 per texel; two in v span 4 units of y,
  // giving 2. The origin is where texel (0, 0) would lie: (0, 0) - 1 * (1, 0) - 1 * (0, 2) = (-1,
  // -2).
  EXPECT_FLOAT_EQ(rec->polygon.uAxis[0], 1.0f);
  EXPECT_FLOAT_EQ(rec->polygon.vAxis[1], 2.0f);
  EXPECT_FLOAT_EQ(rec->polygon.frameOrigin[0], -1.0f);
  EXPECT_FLOAT_EQ(rec->polygon.frameOrigin[1], -2.0f);
  EXPECT_EQ(rec->transparency, 40);
  s.farDepth = 5;  // at the level-of-detail distance: axes times 2^1
  rec = Prepare(tri.d);
  ASSERT_NE(rec, nullptr);
  EXPECT_FLOAT_EQ(rec->polygon.uAxis[0], 2.0f);
}

TEST_P(PrimitivesTest, ModulationMultipliesOpacitiesAndScalesColourB) {
  Polygon tri({{0, 0, 5, 0}, {2, 0, 5, 0}, {0, 4, 5, 0}}, E3D_PRIM_COLORS | E3D_PRIM_TEXCOORDS);
  const uint32_t c[2] = {0x80808080u, 0x80ff4010u};
  for (int i = 0; i < 3; ++i) std::memcpy(&tri.d->vertices[i].data, c, 8);
  Record* rec = Process(Prepare(tri.d));
  ASSERT_NE(rec, nullptr);
  rec->transparency = 128;
  // Bytes 0 to 3 multiply and bytes 4 to 7 are added afterwards. A multiplier f counts as f + 1,
  // so 255 leaves a channel unchanged and 0 leaves 1/256 of it.
  const uint8_t factors[8] = {127, 255, 0, 127, 10, 0, 250, 1};
  r->slots.ModulatePrimitive(r, rec, factors, 128);
  // Opacity is 256 minus transparency: 128 * 128 >> 8 = 64 remains, and 256 - 64 = 192.
  EXPECT_EQ(rec->transparency, 192);
  // B: 0x10 * 128 >> 8 + 10 = 18; 0x40 * 256 >> 8 = 64; 0xff * 1 >> 8 + 250 = 250.
  if (Sse()) {
    EXPECT_EQ(rec->colours[1], 0x41fa4012u);  // fourth byte too: 0x80 * 128 >> 8 + 1
    EXPECT_EQ(rec->colours[0], 0x40008040u);  // colour A scaled with flag 0x2
  } else {
    EXPECT_EQ(rec->colours[1], 0x80fa4012u);
    EXPECT_EQ(rec->colours[0], 0x80808080u);
  }
  // A transparency above 256 must not carry the result past 256, which is fully transparent.
  r->slots.ModulatePrimitive(r, rec, nullptr, 300);
  EXPECT_EQ(rec->transparency, 256);
}

// A plane through origin o spanned by u and v.
struct Plane {
  E3D_FLOAT_VECTOR o, u, v;
  // Holds the addresses of o, u and v in this same object, so a copy would describe the original's
  // vectors.
  E3D_PRIMITIVE_PLANE d;
  Plane(E3D_FLOAT_VECTOR o_, E3D_FLOAT_VECTOR u_, E3D_FLOAT_VECTOR v_) : o(o_), u(u_), v(v_) {
    d = {{E3D_PRIM_PLANE, nullptr, 0, 0}, &o, &u, &v, 0, 0};
  }
};

// The horizon lies where the in-plane direction with z = 1 projects. A y of -0.6 puts it at 50 -
// 60 = -10, above the target, so the floor fills the view and the ceiling vanishes; +0.6 puts it
// at 110 and reverses this. Walls behave alike in x.
TEST_P(PrimitivesTest, PlaneHorizonCases) {
  struct Case {
    const char* name;
    E3D_FLOAT_VECTOR o, u, v;
    bool visible;
    // Expected x, y pairs clockwise from the top left, with 99 as the last column and row.
    float corners[8];
  } cases[] = {
      {"floor", {0, 10, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, true, {0, 50, 99, 50, 99, 99, 0, 99}},
      {"floor, horizon above", {0, 10, 0, 0}, {1, 0, 0, 0}, {0, -0.6f, 1, 0}, true, {0, 0, 99, 0, 99, 99, 0, 99}},
      {"floor, horizon below", {0, 10, 0, 0}, {1, 0, 0, 0}, {0, 0.6f, 1, 0}, false, {}},
      {"ceiling", {0, -10, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, true, {0, 0, 99, 0, 99, 50, 0, 50}},
      {"ceiling, horizon above", {0, -10, 0, 0}, {1, 0, 0, 0}, {0, -0.6f, 1, 0}, false, {}},
      {"ceiling, horizon below", {0, -10, 0, 0}, {1, 0, 0, 0}, {0, 0.6f, 1, 0}, true, {0, 0, 99, 0, 99, 99, 0, 99}},
      {"right wall", {10, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, true, {50, 0, 99, 0, 99, 99, 50, 99}},
      {"right wall, beyond", {10, 0, 0, 0}, {0, 1, 0, 0}, {0.6f, 0, 1, 0}, false, {}},
      {"left wall", {-10, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, true, {0, 0, 50, 0, 50, 99, 0, 99}},
      {"left wall, beyond", {-10, 0, 0, 0}, {0, 1, 0, 0}, {-0.6f, 0, 1, 0}, false, {}},
      {"facing", {0, 0, 10, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, true, {0, 0, 99, 0, 99, 99, 0, 99}},
      {"behind", {0, 0, -10, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane p(c.o, c.u, c.v);
    Record* rec = Prepare(&p.d);
    // Even planes that end up invisible prepare successfully; processing decides visibility.
    ASSERT_NE(rec, nullptr);
    Record* out = Process(rec);
    ASSERT_EQ(out != nullptr, c.visible);
    if (!out) continue;
    ASSERT_EQ(out->processedCount, 4);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(out->screen[k], c.corners[k], 1e-3) << k;
    EXPECT_EQ(out->colours[0], 0xffffffu);
    EXPECT_EQ(out->colours[1], 0u);
  }
}

TEST_P(PrimitivesTest, SpritesAndBoundsWidenByTwo) {
  E3D_FLOAT_VECTOR centre{1, 2, 10, 0}, size{0.5f, 0.5f, 0, 0};
  E3D_PRIMITIVE_SPRITE sprite{{E3D_PRIM_SPRITE, nullptr, 0, 0}, &centre, &size, 0, 0, 33, 0, &target};
  Record* s = Process(Prepare(&sprite));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->transparency, 33);
  // 0.5 * 100 / 10 = 5 pixels. The centre projects to 50 + 10 and 50 + 20.
  EXPECT_EQ(s->sprite.size[0], 5.0f);
  EXPECT_EQ(s->sprite.screen[0], 60.0f);
  EXPECT_EQ(s->sprite.screen[1], 70.0f);
  // The description points at centre, so this moves the sprite in front of near; unlike a polygon,
  // it is rejected already at preparation.
  centre.z = 0.5f;
  EXPECT_EQ(Prepare(&sprite), nullptr);

  Polygon tri({{-1, -1, 10, 0}, {1, -1, 10, 0}, {0, 1.2f, 10, 0}});
  Record* p = Process(Prepare(tri.d));
  ASSERT_NE(p, nullptr);
  // The null entry has to be skipped. The triangle covers 40 to 60 across and 40 to 62 down, and
  // each side moves out by 2.
  void* list[] = {p, nullptr};
  ZGL_RECT out;
  r->slots.GetPrimitivesBounds(r, &out, list, 2);
  EXPECT_EQ(out.left, 38);
  EXPECT_EQ(out.top, 38);
  EXPECT_EQ(out.right, 62);
  EXPECT_EQ(out.bottom, 64);
}

TEST_P(PrimitivesTest, DrawPolygonRunsThePipelineOnItsOwnStackHeap) {
  const float vertices[12] = {10, 10, 0, 0, 30, 10, 0, 0, 10, 30, 0, 0};
  E3D_DRAW_POLYGON p{};
  p.flags = E3D_DRAW_Z_FOCAL;
  p.transparency = 7;
  p.list.count = 3;
  p.list.vertices = vertices;
  EXPECT_EQ(r->slots.DrawPolygon(r, &p), 0);
  EXPECT_NE(r->stackHeap, nullptr);
  // Takes no record: it draws what the preceding DrawPolygon left set up in the kernel.
  EXPECT_EQ(r->slots.DrawPrimitive(r), 0);
  auto* s = reinterpret_cast<E3D_SURFACE_ATTRIBUTE*>(r->drawSurface);
  EXPECT_EQ(s->transparency, 7);
  p.flags |= E3D_DRAW_QUAD;
  p.quad = {};
  p.quad.z = 200;
  // The return value is 0 for a rejected polygon too, so it does not tell whether anything was set
  // up.
  EXPECT_EQ(r->slots.DrawPolygon(r, &p), 0);  // texture corners of no texture: rejected
}

// Supplies the processor forms as parameters; without it the TEST_P bodies above would not be run.
INSTANTIATE_FORMS(PrimitivesTest);

}  // namespace
