// A fixed chain on a fixed editor gives a fixed mesh: mirror then array, as
// the item would run them on its working copy. Hashed: every patch's name,
// grid, points (positions, texture coordinates, weights) and face maps, and
// the seams as sorted (patch index, point) lists in sorted order. Seam
// entries are held in patch-address order, which varies from run to run, so
// neither their order nor the normals the update sums over them in that
// order (the last bit can differ) are hashed; the same in both build passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace s3d_modifier_chain_test {

using namespace modifier_test;

uint64_t Fnv1a(const unsigned char* data, uint32_t size, uint64_t h) {
  for (uint32_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

TEST(ModifierChainTest, MirrorThenArrayGivesTheGoldenBlock) {
  const uint64_t before = UsedBlocks();
  {
    Editor own;
    own.InsertWeightLayer(0, u"腕右");
    // A bent strip touching the plane x = 0 with its first column.
    Patch* strip = AddGrid(own, u"strip", 4, 3, [](uint32_t c, uint32_t l) {
      return std::vector<float>{0.5f * c, 0.25f * l, 0.125f * c * c};
    });
    for (uint32_t p = 0; p < strip->GetPointCount(); ++p) strip->SetWeight(p, 0, 0.0625f * p);
    own.Update(Editor::BuildOptions{});

    auto* item = new PlacedItem;
    auto* mirror = new S3DMirrorMeshController;
    auto* array = new S3DArrayMeshController;
    ASSERT_GE(item->AddController(mirror), 0);
    ASSERT_GE(item->AddController(array), 0);
    array->SetInteger(3, 3);
    // Stacked along y, each copy's first line on the last line of the one
    // before, turned a little about y so that positions are no lattice.
    array->SetString(8, u"y");
    array->SetScalar(9, 1.0);
    array->SetVector(6, S3DVector{0.0, 0.5, 0.0});
    array->SetScalar(12, 0.1);

    Editor work;
    work.CopyFrom(own);
    mirror->ApplyToMesh(&work, &own);
    array->ApplyToMesh(&work, &own);
    EXPECT_TRUE(EditorInvariants(work));
    EXPECT_EQ(work.GetPatchCount(), 8u);  // strip, its mirror, three copies of both
    EXPECT_EQ(work.GetWeightLayerCount(), 2u);
    // The mirror's three welds on the plane come with every copy; the copies
    // are welded line to line (2 x 8 points); the last is not near the first.
    uint32_t entries = 0;
    for (uint32_t s = 0; s < work.GetSeams().GetLength(); ++s) entries += work.GetSeams().GetAt(s)->GetCount();
    EXPECT_GT(work.GetSeams().GetLength(), 12u);
    work.Update(Editor::BuildOptions{});
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](const void* data, size_t size) {
      h = Fnv1a(static_cast<const unsigned char*>(data), uint32_t(size), h);
    };
    for (uint32_t i = 0; i < work.GetPatchCount(); ++i) {
      const Patch* p = work.GetPatchAt(i);
      mix(p->GetName().GetString(), p->GetName().GetLength() * sizeof(char16_t));
      const uint32_t sizes[3] = {p->GetColumns(), p->GetLines(), p->GetPointCount()};
      mix(sizes, sizeof sizes);
      mix(p->Positions().GetData(), p->Positions().GetLength() * sizeof(float) * 3);
      mix(p->UVs().GetData(), p->UVs().GetLength() * sizeof(float) * 2);
      mix(p->Weights().GetData(), p->Weights().GetLength() * sizeof(float));
      mix(p->FaceMaps().GetData(), p->FaceMaps().GetLength());
    }
    std::vector<std::vector<std::pair<int32_t, uint32_t>>> seams;
    for (uint32_t s = 0; s < work.GetSeams().GetLength(); ++s) {
      std::vector<std::pair<int32_t, uint32_t>> entries;
      const Editor::Seam* seam = work.GetSeams().GetAt(s);
      for (uint32_t e = 0; e < seam->GetCount(); ++e)
        entries.emplace_back(work.IndexOfPatch(seam->Entries()[e].pPatch), seam->Entries()[e].iPoint);
      std::sort(entries.begin(), entries.end());
      seams.push_back(entries);
    }
    std::sort(seams.begin(), seams.end());
    for (const auto& seam : seams)
      for (const auto& e : seam) mix(&e, sizeof e);
    EXPECT_EQ(h, 0x7fec217a95b2d3e4ull) << std::hex << h << " seams " << std::dec << work.GetSeams().GetLength() << " entries " << entries;
    delete static_cast<S3DScene::Item*>(item);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
