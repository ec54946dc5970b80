// Colours of inserted grid lines and columns: blended from the two
// neighbours at the fraction, rounded once, so a constant colour stays
// exactly that colour and a varying one is the nearest integer per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_patch_grid_colour_test {

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

const float kFractions[] = {0.0f, 1e-8f, 0.1f, 0.25f, 0.3f, 1.0f / 3, 0.5f, 0.7f, 0.999f, 1.0f, -0.5f, 1.5f};

// Varying channels: every point and every channel differs.
uint32_t Varied(uint32_t p, uint32_t salt) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < 4; ++k) v |= ((p * 53u + k * 97u + salt * 31u + 11u) & 0xFFu) << (8 * k);
  return v;
}

// Inserts a line (isLine) or column at index and checks every new point
// against its two neighbours: the exact blend within 0.5 per channel, the
// neighbours' colour itself where they are equal.
void CheckInsert(uint32_t columns, uint32_t lines, uint32_t flags, bool isLine, uint32_t index, float t,
                 bool constant) {
  const std::string at = std::string(isLine ? "line " : "column ") + std::to_string(index) + " of " +
                         std::to_string(columns) + " x " + std::to_string(lines) + " flags " +
                         std::to_string(flags) + " at " + std::to_string(t) + (constant ? " constant" : " varied");
  SCOPED_TRACE(at);
  Patch patch;
  FillGrid(patch, columns, lines, flags);
  std::vector<MirelGL::S3DColor> old(patch.GetPointCount());
  for (uint32_t p = 0; p < patch.GetPointCount(); ++p) {
    old[p] = constant ? MirelGL::S3DColor{0xFFFFFFFFu, 0x00FFFFFFu} : MirelGL::S3DColor{Varied(p, 0), Varied(p, 1)};
    patch.SetColor(p, old[p]);
  }
  const uint32_t n = isLine ? lines : columns, across = isLine ? columns : lines;
  if (isLine) patch.InsertLine(index, t);
  else patch.InsertColumn(index, t);
  ASSERT_EQ(isLine ? patch.GetLines() : patch.GetColumns(), n + 1);
  ASSERT_TRUE(PatchInvariants(patch));
  // The neighbours in the old grid: the row before (the last one at index
  // 0) and the row at index (row 0 at the count).
  const uint32_t prev = index ? index - 1 : n - 1, next = index < n ? index : 0;
  const double tc = t < 0 ? 0.0 : t > 1 ? 1.0 : double(t);
  auto oldIndex = [&](uint32_t k, uint32_t row) { return isLine ? row * columns + k : k * columns + row; };
  for (uint32_t k = 0; k < across; ++k) {
    const uint32_t q = isLine ? patch.IndexOf(k, index) : patch.IndexOf(index, k);
    const MirelGL::S3DColor got = *patch.GetColor(q);
    const MirelGL::S3DColor a = old[oldIndex(k, prev)], b = old[oldIndex(k, next)];
    const uint32_t words[2][3] = {{got.rgbMul, a.rgbMul, b.rgbMul}, {got.rgbAdd, a.rgbAdd, b.rgbAdd}};
    for (const auto& w : words) {
      if (w[1] == w[2]) {
        EXPECT_EQ(w[0], w[1]) << std::hex << "point " << q;
        continue;
      }
      for (int shift = 0; shift < 32; shift += 8) {
        const double x = (w[1] >> shift) & 0xFF, y = (w[2] >> shift) & 0xFF;
        const double exact = x + (y - x) * tc;
        EXPECT_LE(std::fabs(double((w[0] >> shift) & 0xFF) - exact), 0.5 + 1e-9)
            << std::hex << w[1] << " to " << w[2] << " got " << w[0] << " channel " << std::dec << shift;
      }
    }
  }
  // The old points keep their colours.
  for (uint32_t row = 0; row < n; ++row)
    for (uint32_t k = 0; k < across; ++k) {
      const uint32_t r = row < index ? row : row + 1;
      const uint32_t q = isLine ? patch.IndexOf(k, r) : patch.IndexOf(r, k);
      EXPECT_EQ(*patch.GetColor(q), old[oldIndex(k, row)]) << "old row " << row;
    }
}

// Lines and columns at every index (the ends wrap between the last row and
// row 0), open and wrapping grids, single-row grids whose neighbours are
// one row, constant and varying colours, fractions inside, at and past 0..1.
TEST(MeshEditorPatchGridColourTest, InsertedRowsBlendTheirNeighboursRoundedOnce) {
  const uint64_t before = UsedBlocks();
  const struct {
    uint32_t columns, lines, flags;
  } grids[] = {
      {1, 1, 0}, {3, 1, 0}, {1, 3, 0}, {3, 2, 0}, {4, 3, Patch::PATCH_WRAP_LINES},
      {3, 4, Patch::PATCH_WRAP_COLUMNS}, {4, 4, Patch::PATCH_WRAP_LINES | Patch::PATCH_WRAP_COLUMNS},
  };
  for (const auto& g : grids)
    for (bool isLine : {true, false})
      for (uint32_t index = 0; index <= (isLine ? g.lines : g.columns); ++index)
        for (float t : kFractions)
          for (bool constant : {true, false}) CheckInsert(g.columns, g.lines, g.flags, isLine, index, t, constant);
  EXPECT_EQ(UsedBlocks(), before);
}

// Repeated inserts into a constant patch: every point keeps the colour
// (the truncated mix lost one step per insert, 0xFF to 0xFE to 0xFD).
TEST(MeshEditorPatchGridColourTest, AConstantPatchKeepsItsColourThroughManyInserts) {
  const uint64_t before = UsedBlocks();
  {
    const MirelGL::S3DColor white{0xFFFFFFFFu, 0x00FFFFFFu};
    Patch patch;
    FillGrid(patch, 2, 2, Patch::PATCH_WRAP_COLUMNS);
    for (uint32_t p = 0; p < patch.GetPointCount(); ++p) patch.SetColor(p, white);
    for (uint32_t i = 0; i < 6; ++i) {
      patch.InsertLine(1, 0.5f);
      patch.InsertColumn(patch.GetColumns(), 0.3f);
      patch.InsertLine(0, 0.7f);
      patch.InsertColumn(1, 0.9f);
    }
    ASSERT_TRUE(PatchInvariants(patch));
    for (uint32_t p = 0; p < patch.GetPointCount(); ++p) EXPECT_EQ(*patch.GetColor(p), white) << "point " << p;
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
