/*
 * Lays out one polygon, mesh, plane and sprite record back to back in one buffer, with strides
 * taken from the in-memory size function, and then walks them by the size worked out from each
 * header. The walk meets the four kinds in order only if both ways of sizing agree. File sizes, an
 * explicit extra size and the shift taken from the far scale are checked beside it.
 */
#include "simd/e3d_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace e3d_records_test {

// One record of each kind in one buffer, each sized by the in-memory size
// function, then walked record by record as the kernels walk them.
TEST(E3DRecords, BuildAndWalkOneOfEachKind) {
  E3D_FLOAT_VECTOR v[4] = {{0, 0, 5, 0}, {1, 0, 5, 0}, {0, 1, 5, 0}, {1, 1, 5, 0}};
  E3D_SURFACE_ATTRIBUTE surface{};
  surface.farScale = 2.75f;
  // The first word equals the block's own length, 6 x 4 = 24 bytes. The mesh header below leaves
  // the extra size 0, so the walk has to find these bytes through the block.
  const uint32_t indexBlock[] = {24, 1, 3, 0, 1, 2};

  const uint64_t sizes[] = {e3dMemoryPrimitiveSize(E3D_PRIM_TEXCOORDS, 3, 0),
                            e3dMemoryPrimitiveSize(E3D_PRIM_MESH | E3D_PRIM_COLORS, 4, sizeof indexBlock),
                            e3dMemoryPrimitiveSize(E3D_PRIM_PLANE, 0, 0),
                            e3dMemoryPrimitiveSize(E3D_PRIM_SPRITE, 0, 0)};
  EXPECT_EQ(sizes[0], 24u + 3 * 24);
  EXPECT_EQ(sizes[1], 40u + 4 * 8 + 24);
  EXPECT_EQ(e3dFilePrimitiveSize(E3D_PRIM_TEXCOORDS, 3, 0), 64u);
  EXPECT_EQ(e3dFilePrimitiveSize(E3D_PRIM_MESH | E3D_PRIM_COLORS, 4, 24), 24u + 32 + 24);
  EXPECT_EQ(e3dFilePrimitiveSize(E3D_PRIM_PLANE, 0, 0), 36u);
  EXPECT_EQ(e3dFilePrimitiveSize(E3D_PRIM_SPRITE, 0, 0), 44u);
  EXPECT_EQ(e3dMemoryPrimitiveSize(9, 0, 0), 0u);

  // 64-bit elements give the records the alignment their pointers need.
  std::vector<uint64_t> store(64);
  auto* base = reinterpret_cast<unsigned char*>(store.data());
  unsigned char* at = base;

  auto* poly = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(at);
  poly->header = {E3D_PRIM_TEXCOORDS, &surface, 3, 0};
  for (int i = 0; i < 3; ++i) poly->vertices[i] = {&v[i], nullptr, {{float(i), 0}}};
  at += sizes[0];

  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(at);
  mesh->header = {E3D_PRIM_MESH | E3D_PRIM_COLORS, &surface, 4, 0};
  mesh->positions = v;
  mesh->normals = nullptr;
  for (int i = 0; i < 4; ++i) mesh->items[i].color = {0xffffffu, 0};
  std::memcpy(e3dMeshIndexBlock(mesh), indexBlock, sizeof indexBlock);
  at += sizes[1];

  auto* plane = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(at);
  *plane = {{E3D_PRIM_PLANE, &surface, 0, 0}, &v[0], &v[1], &v[2], 0.5f, 0x123456};
  at += sizes[2];

  auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(at);
  *sprite = {{E3D_PRIM_SPRITE, &surface, 0, 0}, &v[3], &v[0], 1.5f, 2.5f, 7, 0.25f, nullptr};
  at += sizes[3];

  // Walk.
  std::vector<uint32_t> kinds;
  for (unsigned char* p = base; p < at;) {
    auto* h = reinterpret_cast<E3D_PRIMITIVE_HEADER*>(p);
    kinds.push_back(h->kind);
    // A size of 0 would keep the walk at the same record without end.
    ASSERT_NE(e3dPrimitiveSize(h), 0u);
    p += e3dPrimitiveSize(h);
  }
  EXPECT_EQ(kinds, (std::vector<uint32_t>{E3D_PRIM_TEXCOORDS, E3D_PRIM_MESH | E3D_PRIM_COLORS, E3D_PRIM_PLANE,
                                           E3D_PRIM_SPRITE}));
  EXPECT_EQ(e3dMeshIndexBlock(mesh)[4], 1u);
  EXPECT_EQ(sprite->header.surface, &surface);
  EXPECT_EQ(plane->fogColor, 0x123456u);

  // Extra size takes over the derived size.
  poly->header.extraSize = 200;
  // 24 bytes of header + 200 = 224, where the three vertices gave 96.
  EXPECT_EQ(e3dPrimitiveSize(&poly->header), 224u);
}

TEST(E3DRecords, LevelOfDetailShiftIsTheWholePartOfTheFarScale) {
  E3D_SURFACE_ATTRIBUTE s{};
  // The fraction is cut towards zero (-1.5 gives -1, not -2), large values stop at 31 either way,
  // and NaN lands on -31.
  const struct {
    float scale;
    int32_t shift;
  } cases[] = {{0.0f, 0}, {2.75f, 2}, {-1.5f, -1}, {1e9f, 31}, {-1e9f, -31}, {NAN, -31}};
  for (const auto& c : cases) {
    s.farScale = c.scale;
    EXPECT_EQ(e3dLodShift(&s), c.shift) << c.scale;
  }
}

}  // namespace
