// The billboard item serializer: the default billboard, particles appended
// with padding, the image metrics, the z operation text and the mesh
// target.
#include "common/mirelglx/render/composition/items/s3d_billboard_serializer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "mirelglx/render/composition/procedure_test_support.h"
#include "support/temp_dir.h"

namespace s3d_billboard_serializer_test {

using MirelGL::S3DBillboardSerializer;
using MirelGL::S3DColor;
using MirelGL::S3DSceneComposer;
using procedure_test::HeapBlocks;

// One composition, "main", holds a billboard "bb" and a mesh buffer "mb" side by side. The tests
// find both items by these ids, so renaming one here makes the lookups return null.
constexpr const char* kDocument =
    "<scene><compositions>"
    "<composition id=\"main\" total_frames=\"100\"><space><children>"
    "<billboard id=\"bb\"/><mesh_buffer id=\"mb\"/>"
    "</children></space></composition>"
    "</compositions></scene>";

// The document loaded, "main" made, a 200 x 100 image "pic" in the store.
class BillboardDocument {
 public:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed load
  // is only recorded here. If "main" is not found, m_main stays null, Billboard() then returns
  // null and each test stops at its own ASSERT_NE.
  BillboardDocument() {
    composer_test::WriteFile(m_dir.Path() + "/scene.xml", kDocument);
    m_composer = m_manager.CreateComposer();
    // The path is widened char by char, which gives the right UTF-16 text only while the temporary
    // directory's path is plain ASCII.
    const std::string path = m_dir.Path() + "/scene.xml";
    EXPECT_EQ(m_composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    // The store owns the image from here on, so no test deletes it. Its unequal sides let the
    // metric tests tell the longer side from the shorter one.
    m_composer->GetAssets().AddResource(u"pic", procedure_test::MakeImage(200, 100), u"image", nullptr, nullptr,
                                        nullptr);
    if (S3DSceneComposer::CompositionInfo* info = m_composer->FindComposition(u"main"))
      m_main = m_composer->CreateComposition(info, nullptr, 0);
  }
  // The composition goes before the composer that made it. Both go before the members are
  // destroyed, so the manager and the temporary directory outlive them.
  ~BillboardDocument() {
    delete m_main;
    delete m_composer;
  }
  // The class deletes two raw pointers, so a copy would delete them a second time.
  BillboardDocument(const BillboardDocument&) = delete;
  BillboardDocument& operator=(const BillboardDocument&) = delete;

  // Gives null when there is no composition, no item "bb", or an item of another class; callers
  // must check before use.
  S3DBillboardSerializer* Billboard() const {
    return m_main ? dynamic_cast<S3DBillboardSerializer*>(m_main->FindItemByPath(u"bb")) : nullptr;
  }
  S3DSceneComposer::ItemSerializer* Item(const char16_t* path) const {
    return m_main ? m_main->FindItemByPath(path) : nullptr;
  }

 private:
  // Members are destroyed in reverse order, so the directory declared first is removed last, after
  // the manager is gone.
  TempDir m_dir;
  MirelGL::S3DCompositionManager m_manager;
  S3DSceneComposer* m_composer = nullptr;
  S3DSceneComposer::Composition* m_main = nullptr;
};

// Null becomes an empty string, so a getter's result can be compared with a literal without a null
// check in every test.
std::u16string Text(const char16_t* text) { return text ? text : u""; }

// Three updates in a row must each leave exactly one billboard. An update that added the default
// without first emptying the arrays would give 2 on the second round.
TEST(BillboardSerializer, WithoutEmittersOneDefaultBillboardStandsAtTheOriginEachFrame) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  EXPECT_NE(bb->GetItemFlags() & MirelGL::S3DScene::Item::itemUpdateFrame, 0u);
  for (int frame = 0; frame < 3; ++frame) {
    bb->OnUpdateFrame(static_cast<MirelGL::S3DScene*>(nullptr));
    ASSERT_EQ(bb->GetBillboardCount(), 1u);
    const MirelGL::S4DFloatVector p = bb->GetPositions().GetAt(0);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(bb->GetFrames().GetAt(0), 0u);
    EXPECT_EQ(bb->GetPairs().GetAt(0).rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(bb->GetPairs().GetAt(0).rgbAdd, 0u);
    EXPECT_EQ(bb->GetScalesA().GetAt(0), 1.0f);
    // The normal (0, 0, -1), the item's frame being the scene's.
    const MirelGL::S4DFloatVector v = bb->GetVectors().GetAt(0);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, -1.0f);
    EXPECT_EQ(v.w, 0.0f);
    // Stretches are kept only once an append supplies them, so this array is empty while the
    // others already hold one entry.
    EXPECT_EQ(bb->GetScalesB().GetLength(), 0u);
  }
  // With property 29 off, the update still empties the arrays but adds no default, so the count
  // falls from 1 to 0.
  bb->SetBoolean(29, false);
  bb->OnUpdateFrame(static_cast<MirelGL::S3DScene*>(nullptr));
  EXPECT_EQ(bb->GetBillboardCount(), 0u);
}

// The arrays are parallel: entry i of each belongs to billboard i. Arguments passed as null must
// therefore still produce entries, or later particles would read their neighbours' values.
TEST(BillboardSerializer, ParticlesArePaddedSoEveryArrayKeepsItsBillboardsIndex) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  bb->OnUpdateFrame(static_cast<MirelGL::S3DScene*>(nullptr));  // one default billboard
  // Positions take four floats per billboard, so these eight make two. They land at indexes 1 and
  // 2, behind the default billboard at 0.
  const float positions[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  const int32_t frames[2] = {7, 8};
  const S3DColor colours[2] = {{0x11111111u, 1}, {0x22222222u, 2}};
  const float aspects[2] = {3.0f, 4.0f};
  // Sizes, vectors and stretches are optional. Here sizes are null, so each new billboard gets
  // size 1, while the stretches 3 and 4 are given for the first time and need an entry for
  // billboard 0 as well.
  bb->AddBillboards(2, positions, frames, colours, nullptr, nullptr, aspects);
  ASSERT_EQ(bb->GetBillboardCount(), 3u);
  EXPECT_EQ(bb->GetFrames().GetLength(), 3u);
  EXPECT_EQ(bb->GetFrames().GetAt(2), 8u);
  EXPECT_EQ(bb->GetPairs().GetAt(0).rgbMul, 0xFFFFFFFFu);
  EXPECT_EQ(bb->GetPairs().GetAt(2).rgbMul, 0x22222222u);
  EXPECT_EQ(bb->GetScalesA().GetLength(), 3u);
  EXPECT_EQ(bb->GetScalesA().GetAt(2), 1.0f);
  // Stretches start with the first append that gives them, padded with 1.
  ASSERT_EQ(bb->GetScalesB().GetLength(), 3u);
  // Index 0 is the padding for the default billboard; the first given stretch, 3, follows at index
  // 1.
  EXPECT_EQ(bb->GetScalesB().GetAt(0), 1.0f);
  EXPECT_EQ(bb->GetScalesB().GetAt(1), 3.0f);
  EXPECT_EQ(bb->GetVectors().GetLength(), 3u);
  EXPECT_EQ(bb->GetPositions().GetAt(1).y, 2.0f);
  // A later append without stretches still pads them.
  bb->AddBillboards(1, positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The count is now 1 + 2 + 1 = 4. The last billboard came without a frame or a stretch, so its
  // frame is 0 and the stretch array still grows with the others.
  EXPECT_EQ(bb->GetScalesB().GetLength(), 4u);
  EXPECT_EQ(bb->GetFrames().GetAt(3), 0u);
  // Nothing for a count of 0.
  bb->AddBillboards(0, positions, frames, colours, nullptr, nullptr, nullptr);
  EXPECT_EQ(bb->GetBillboardCount(), 4u);
}

// Both scales divide the zoom by the longer side, which keeps the proportions: 1 / 200 on each
// axis for the 200 x 100 image. The centre is a fraction of each side, by default one half, giving
// 100 and 50.
TEST(BillboardSerializer, ZoomIsPerPixelOfTheLongerSideAndTheCentreIsInPixels) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  bb->SetString(19, u"pic");
  ASSERT_NE(bb->GetImage(), nullptr);
  EXPECT_EQ(Text(bb->GetString(19)), u"pic");
  bb->UpdateImageMetrics();
  EXPECT_FLOAT_EQ(bb->GetParameters().fpScaleX, 1.0f / 200.0f);
  EXPECT_FLOAT_EQ(bb->GetParameters().fpScaleY, 1.0f / 200.0f);
  EXPECT_FLOAT_EQ(bb->GetParameters().fpAnchorX, 100.0f);
  EXPECT_FLOAT_EQ(bb->GetParameters().fpAnchorY, 50.0f);
  // Zoom 2 gives 2 / 200, and a vertical centre of 0.25 gives 0.25 * 100 = 25 pixels. The second
  // UpdateImageMetrics call brings the new values into the parameters.
  bb->SetScalar(23, 2.0);
  bb->SetScalar(22, 0.25);
  bb->UpdateImageMetrics();
  EXPECT_FLOAT_EQ(bb->GetParameters().fpScaleX, 2.0f / 200.0f);
  EXPECT_FLOAT_EQ(bb->GetParameters().fpAnchorY, 25.0f);
  double seconds = -1;
  EXPECT_TRUE(bb->GetAnimationDuration(seconds));
  // An unknown image name leaves no image.
  bb->SetString(19, u"nothing");
  EXPECT_EQ(bb->GetImage(), nullptr);
  EXPECT_FALSE(bb->GetAnimationDuration(seconds));
  EXPECT_EQ(bb->GetFrameCount(), 0);
}

// The text is not stored as given but rebuilt from two shading bits, so text that is not
// recognised, the empty string included, reads back as "z_write", the state with both bits clear.
TEST(BillboardSerializer, TheZOperationReadsBackFromTheShadingBits) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ(Text(bb->GetString(27)), u"no_z_write");  // the constructor's default
  const struct {
    const char16_t* set;
    const char16_t* read;
    uint32_t bits;
  } cases[] = {
      {u"no_z_operation", u"no_z_operation", S3DBillboardSerializer::kNoZOperation},
      {u"z_write", u"z_write", 0},
      {u"no_z_write", u"no_z_write", S3DBillboardSerializer::kNoZWrite},
      {u"anything else", u"z_write", 0},
      {u"", u"z_write", 0},
  };
  // The cases run on one item, so each must also clear the bit an earlier one set: "z_write"
  // follows "no_z_operation" and has to end with neither bit.
  for (const auto& c : cases) {
    bb->SetString(27, c.set);
    EXPECT_EQ(Text(bb->GetString(27)), c.read) << std::string(c.set, c.set + std::u16string(c.set).size());
    EXPECT_EQ(bb->GetShadingA() & (S3DBillboardSerializer::kNoZOperation | S3DBillboardSerializer::kNoZWrite),
              c.bits);
  }
  // Dithering shares the shading word with the z bits but has a bit of its own, read back through
  // the same property.
  bb->SetBoolean(28, true);
  EXPECT_NE(bb->GetShadingA() & S3DBillboardSerializer::kAlphaDithering, 0u);
  EXPECT_TRUE(bb->GetBoolean(28));
}

// An unknown name and an empty one behave differently: the unknown name is stored while the old
// reference stays in place, and only the empty name drops the reference.
TEST(BillboardSerializer, AMeshTargetNamingNothingKeepsThePreviousReference) {
  // The count is taken outside the inner block so that the document and its references are gone
  // before it is compared.
  const uint32_t before = HeapBlocks();
  {
    BillboardDocument doc;
    S3DBillboardSerializer* bb = doc.Billboard();
    ASSERT_NE(bb, nullptr);
    bb->SetString(20, u"mb");
    ASSERT_NE(bb->GetMeshTarget(), nullptr);
    // The item has several base classes, so it is cast to SObject first to compare addresses of
    // the same part.
    EXPECT_EQ(bb->GetMeshTarget(), static_cast<MSystem::SObject*>(doc.Item(u"mb")));
    EXPECT_NE(bb->GetLayerMask() & 0x8u, 0u);
    // The returned flags lose bit 0x2 once the name has been found. For "missing" below the bit
    // stays set, as the name is still unresolved.
    EXPECT_EQ(bb->Notify(nullptr, 0x2) & 0x2u, 0u);

    bb->SetString(20, u"missing");
    EXPECT_EQ(Text(bb->GetString(20)), u"missing");
    EXPECT_EQ(bb->GetMeshTarget(), static_cast<MSystem::SObject*>(doc.Item(u"mb")));
    EXPECT_NE(bb->Notify(nullptr, 0x2) & 0x2u, 0u);
    EXPECT_EQ(bb->GetMeshTarget(), static_cast<MSystem::SObject*>(doc.Item(u"mb")));

    // Clearing the name also takes layer bit 0x8 out of the mask, which was set while a target was
    // held.
    bb->SetString(20, u"");
    EXPECT_EQ(bb->GetMeshTarget(), nullptr);
    EXPECT_EQ(bb->GetLayerMask() & 0x8u, 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A context that counts the sprites drawn into it would need a device; the
// item's own guard is what the case is about: with a target name nothing
// reaches the billboard drawing, so the metrics stay untouched.
TEST(BillboardSerializer, WithAMeshTargetNameTheItemNeverDrawsItself) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  bb->SetString(19, u"pic");
  bb->SetString(20, u"missing");
  bb->Draw(nullptr, nullptr, 0, 0);
  // No target was ever found here, so the name alone holds the drawing back. 1 is the scale before
  // any metrics are computed.
  EXPECT_EQ(bb->GetParameters().fpScaleX, 1.0f);  // UpdateImageMetrics never ran
  bb->SetString(20, u"");
  // With the name cleared, the same call reaches the metrics even though its context is null, and
  // the scale becomes 1 / 200.
  bb->Draw(nullptr, nullptr, 0, 0);
  EXPECT_FLOAT_EQ(bb->GetParameters().fpScaleX, 1.0f / 200.0f);
}

TEST(BillboardSerializer, TheMeshTargetPassWritesOneQuadPerBillboardIntoADynamicMesh) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  auto* mesh = MirelGL::S3DMeshBufferItemSerializer::FromObject(
      dynamic_cast<MirelGL::S3DSceneComposer::ItemCommonSerializer*>(doc.Item(u"mb")));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->GetMeshMode(), MirelGL::S3DMeshBufferItemSerializer::meshDynamic);
  MirelGL::S3DVertexBuffer* buffer = mesh->GetDynamicVertexBuffer();
  ASSERT_NE(buffer, nullptr);
  // Counts are compared with this starting value, which is also the index of the first mesh added
  // later.
  const uint32_t meshesBefore = buffer->GetMeshCount();
  bb->SetString(19, u"pic");
  bb->SetString(20, u"mb");
  bb->OnUpdateFrame(static_cast<MirelGL::S3DScene*>(nullptr));
  const float more[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  // Together with the default billboard this makes three: 3 * 4 = 12 vertices and 3 * 2 = 6
  // triangles, all in one mesh.
  bb->AddBillboards(2, more, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Other layers write nothing.
  bb->OnItemRenderEvent(nullptr, 2);
  EXPECT_EQ(buffer->GetMeshCount(), meshesBefore);
  bb->OnItemRenderEvent(nullptr, S3DBillboardSerializer::kMeshTargetLayer);
  ASSERT_EQ(buffer->GetMeshCount(), meshesBefore + 1);
  MirelGL::S3DVertexBufferInterface::MeshInfo info{};
  ASSERT_EQ(buffer->GetMeshInfoAt(info, static_cast<int32_t>(meshesBefore), 0), 0);
  EXPECT_EQ(info.countVertex, 12u);
  EXPECT_EQ(info.countPrimitive, 6u);
  // Without an image nothing is written.
  bb->SetString(19, u"");
  bb->OnItemRenderEvent(nullptr, S3DBillboardSerializer::kMeshTargetLayer);
  EXPECT_EQ(buffer->GetMeshCount(), meshesBefore + 1);
}

// The item is reached through several bases, each at its own address. The runtime cast must return
// the address of the part asked for, and FromObject must lead from a part back to the whole item.
TEST(BillboardSerializer, CastsHandOutEachPartAndTheKeywordMakesTheClass) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  ZSLObject* item = static_cast<MirelGL::S3DScene::BillboardItem*>(bb);
  EXPECT_TRUE(item->IsKindOf(&MirelGL::S3DScene::BillboardItem::m_RuntimeClass));
  EXPECT_TRUE(item->IsKindOf(&S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass));
  EXPECT_TRUE(item->IsKindOf(&MirelGL::S3DParticleRenderTarget::m_RuntimeClass));
  EXPECT_EQ(item->DynamicCast(&MirelGL::S3DParticleRenderTarget::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MirelGL::S3DParticleRenderTarget*>(bb)));
  EXPECT_EQ(S3DBillboardSerializer::FromObject(item), bb);
  EXPECT_FALSE(bb->IsInstanceTarget());
  MSystem::SObjectArray<MSystem::SString> choices;
  EXPECT_TRUE(bb->GetChoiceList(27, choices));
  EXPECT_EQ(choices.GetLength(), 3u);
  EXPECT_TRUE(bb->IsPropertyEnabled(3));
  EXPECT_FALSE(bb->IsPropertyEnabled(4));
  EXPECT_TRUE(bb->IsPropertyEnabled(19));
}

// Particles come from another thread while the frame empties the arrays and
// the mesh pass reads them: every billboard the pass sees is whole.
TEST(BillboardSerializer, AppendsFromAnotherThreadDuringTheFrameAndTheMeshPass) {
  BillboardDocument doc;
  S3DBillboardSerializer* bb = doc.Billboard();
  ASSERT_NE(bb, nullptr);
  bb->SetString(19, u"pic");
  bb->SetString(20, u"mb");
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> appended{0};
  std::thread emitter([&] {
    const float at[4] = {1, 2, 3, 0};
    const int32_t frame = 0;
    const S3DColor colour{0x80FFFFFFu, 0};
    const float size = 2.0f;
    while (!stop.load()) {
      bb->AddBillboards(1, at, &frame, &colour, &size, nullptr, nullptr);
      appended.fetch_add(1);
    }
  });
  while (appended.load() == 0) std::this_thread::yield();
  // Either limit ends the loop, so the test stays bounded whether the frames or the appends run
  // faster.
  for (int frame = 0; frame < 2000 && appended.load() < 20000; ++frame) {
    bb->OnUpdateFrame(static_cast<MirelGL::S3DScene*>(nullptr));
    bb->OnItemRenderEvent(nullptr, S3DBillboardSerializer::kMeshTargetLayer);
  }
  // The emitter must be joined before the lengths are read, since they are fetched one after
  // another. Nothing between its start and the join may leave the test early, because destroying a
  // joinable std::thread ends the program.
  stop = true;
  emitter.join();
  EXPECT_EQ(bb->GetFrames().GetLength(), bb->GetBillboardCount());
  EXPECT_EQ(bb->GetPairs().GetLength(), bb->GetBillboardCount());
  EXPECT_EQ(bb->GetScalesA().GetLength(), bb->GetBillboardCount());
  EXPECT_EQ(bb->GetVectors().GetLength(), bb->GetBillboardCount());
}

// The store owns the image: removed, the item never reads it again; put
// back under the name, it is taken at the change notice; replaced, the item
// takes the new one at its next use; renamed,
// the item keeps the image, which still lives.
TEST(BillboardSerializer, AnImageTheStoreRemovesOrReplacesIsNeverReadAfterItDies) {
  const uint32_t before = HeapBlocks();
  {
    BillboardDocument doc;
    S3DBillboardSerializer* bb = doc.Billboard();
    ASSERT_NE(bb, nullptr);
    S3DSceneComposer::ResourceAssets& store = bb->GetComposer()->GetAssets();
    bb->SetString(19, u"pic");
    ASSERT_NE(bb->GetImage(), nullptr);
    ASSERT_EQ(store.RemoveResource(u"pic"), 0);
    // This is the first use after the removal, so the frame count has to detect the lost image by
    // itself, without help from GetImage.
    EXPECT_EQ(bb->GetFrameCount(), 0);
    double seconds = -1;
    EXPECT_FALSE(bb->GetAnimationDuration(seconds));
    EXPECT_EQ(bb->GetImage(), nullptr);
    bb->Draw(nullptr, nullptr, 0, 0);
    bb->OnItemRenderEvent(nullptr, S3DBillboardSerializer::kMeshTargetLayer);

    // Added again, it is taken at the store's change notice.
    store.AddResource(u"pic", procedure_test::MakeImage(50, 10), u"image", nullptr, nullptr, nullptr);
    // Bit 0x1 is the store's change notice; after it the item looks up "pic" again. The new image
    // is 50 x 10, so the scale is 1 / 50.
    bb->Notify(nullptr, 0x1);
    bb->Draw(nullptr, nullptr, 0, 0);
    ASSERT_NE(bb->GetImage(), nullptr);
    EXPECT_FLOAT_EQ(bb->GetParameters().fpScaleX, 1.0f / 50.0f);
    // Replaced in place (same name, a new object).
    store.AddResource(u"pic", procedure_test::MakeImage(20, 40), u"image", nullptr, nullptr, nullptr);
    // No notice is sent this time: drawing alone must find the new object. Its longer side is now
    // the height, 40, so the scale is 1 / 40.
    bb->Draw(nullptr, nullptr, 0, 0);
    EXPECT_FLOAT_EQ(bb->GetParameters().fpScaleX, 1.0f / 40.0f);
    MirelGL::MGLImageObject* kept = bb->GetImage();
    // Renaming leaves the image object alive, so the item keeps the same pointer although its own
    // name property still says "pic".
    ASSERT_EQ(store.RenameResource(u"other", store.FindResource(u"pic")), 0);
    EXPECT_EQ(bb->GetImage(), kept);
    EXPECT_EQ(bb->GetFrameCount(), 1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
