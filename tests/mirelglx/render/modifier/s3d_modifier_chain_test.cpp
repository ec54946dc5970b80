// A fixed chain on a fixed editor gives a fixed mesh block: mirror then
// array, as the item would run them on its working copy. The block's bytes
// (patches, weights, seams) are hashed; the same in both build passes.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace {

using namespace modifier_test;

uint64_t Fnv1a(const unsigned char* data, uint32_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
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
    S3DMeshData set;
    work.WriteMeshRecords(set);
    MSystem::SArray<unsigned char> bytes;
    const uint32_t size = set.WriteToBytes(bytes);
    ASSERT_GT(size, 16u);
    EXPECT_EQ(Fnv1a(bytes.GetData(), size), 0xfcf53844d69bbb9bull) << std::hex << Fnv1a(bytes.GetData(), size) << " seams "
                                                     << std::dec << work.GetSeams().GetLength() << " entries " << entries;
    delete static_cast<S3DScene::Item*>(item);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
