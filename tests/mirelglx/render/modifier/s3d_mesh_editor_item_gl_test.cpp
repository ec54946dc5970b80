// The mesh-editor item on a real device (Mesa's software GL on the
// offscreen UI thread): the prepare event commits each part that holds
// primitives once, and one frame of a cube item drawn by the GL renderer
// shows the cube.
#include <gtest/gtest.h>

#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "mirelglx/render/modifier/editor_item_fixtures.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace MirelGL {
namespace s3d_mesh_editor_item_gl_test {

using namespace editor_item_test;

// A renderer that reports the GL context as its device.
class DeviceRenderer : public S3DSoftwareRenderer {
 public:
  S3DRenderDevice* device = nullptr;
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
};

// The six faces of the cube [-h, h]^3 around (0, 0, z), each a 2 x 2
// patch coloured by its adder alone.
void AddCube(Editor& editor, float h, float z, int32_t part) {
  const float corners[6][4][3] = {
      {{-h, -h, -h}, {h, -h, -h}, {-h, h, -h}, {h, h, -h}}, {{-h, -h, h}, {-h, h, h}, {h, -h, h}, {h, h, h}},
      {{-h, -h, -h}, {-h, h, -h}, {-h, -h, h}, {-h, h, h}}, {{h, -h, -h}, {h, -h, h}, {h, h, -h}, {h, h, h}},
      {{-h, -h, -h}, {-h, -h, h}, {h, -h, -h}, {h, -h, h}}, {{-h, h, -h}, {h, h, -h}, {-h, h, h}, {h, h, h}}};
  for (const auto& face : corners) {
    Patch* patch = editor.CreatePatch();
    patch->SetSize(2, 2);
    patch->SetLayer(part);
    for (uint32_t p = 0; p < 4; ++p) {
      const float xyz[3] = {face[p][0], face[p][1], face[p][2] + z};
      patch->SetPosition(p, xyz);
      patch->SetColor(p, S3DColor{0, 0xFF8040u});
    }
    editor.AddPatch(patch);
  }
  editor.SetModified();
}

class MeshEditorItemGl : public test_support::GlDeviceTest {
 protected:
  // One frame of item drawn into a 32 x 32 target: the cube 8 wide at depth
  // 512 covers the middle 8 x 8 pixels in its colour, the rest stays clear.
  void ExpectCubeFrame(Item* item) {
    constexpr int32_t kSize = 32;
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      MGLSmartImage* target = DirectRendererTest::NewImage(kSize, kSize, 0);
      ASSERT_NE(target, nullptr);
      {
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
        const float screen[3] = {16.0f, 16.0f, 512.0f};
        r.SetProjectionScreen(screen, 1.0, 1.0);
        r.SetZClipRange(1.0, 5000.0);
        ASSERT_EQ(r.Begin3DRenderer(0), 0);
        ASSERT_EQ(r.FillClearTarget(0xFF000000u, 0), 0);
        item->OnItemRenderModel(nullptr, &r, 0, 0);
        r.End3DRenderer(0);
        r.Finish();
        const std::vector<uint32_t> px = DirectRendererTest::ReadBack(kSize, kSize);
        for (const auto& [x, y] : {std::pair{16, 16}, {14, 14}, {18, 18}, {14, 18}, {18, 14}})
          EXPECT_TRUE(DirectRendererTest::Near(px[size_t(y) * kSize + size_t(x)], 0xFFFF8040u, 3))
              << x << "," << y << " " << std::hex << px[size_t(y) * kSize + size_t(x)];
        for (const auto& [x, y] : {std::pair{2, 2}, {29, 2}, {2, 29}, {29, 29}, {16, 4}, {4, 16}})
          EXPECT_EQ(px[size_t(y) * kSize + size_t(x)], 0xFF000000u) << x << "," << y;
        r.DetachTargetImage();
      }
      delete target;
    });
  }
};

TEST_F(MeshEditorItemGl, ThePrepareEventCommitsEachPartWithPrimitivesOnce) {
  auto* item = new Item;
  AddCube(item->GetEditorObject(), 1.0f, 0.0f, 0);
  AddGrid(item->GetEditorObject(), 2, 2, 5.0f, 2);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  DeviceRenderer renderer;
  renderer.device = m_context;
  for (int frame = 0; frame < 2; ++frame) {
    item->OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
    ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
  }
  for (uint32_t part = 0; part < Item::kParts; ++part) {
    SCOPED_TRACE(part);
    const bool filled = part == 0 || part == 2;
    EXPECT_EQ(item->GetPartBuffer(part).GetMeshCount() > 0, filled);
    MGLOpenGLVertexBuffer* vb =
        MGLOpenGLVertexBuffer::FromRenderBuffer(item->GetPartBuffer(part).GetRenderVertexBuffer());
    uint32_t records = 0;
    for (auto* r = vb ? vb->GetFirstResource() : nullptr; r; r = r->next) {
      ++records;
      EXPECT_EQ(r->context, m_context);
      EXPECT_NE(r->vertexBuffer, 0u);
    }
    EXPECT_EQ(records, filled ? 1u : 0u);
  }
  OnDevice([&] { delete static_cast<S3DScene::Item*>(item); });
}

TEST_F(MeshEditorItemGl, OneFrameOfACubeItemShowsTheCube) {
  auto* item = new Item;
  S3DMaterial material;
  item->SetMaterialAt(0, &material);
  // The cube 8 wide at depth 512 covers the middle 8 x 8 pixels.
  AddCube(item->GetEditorObject(), 4.0f, 512.0f, 0);
  item->UpdateMesh(static_cast<S3DScene*>(nullptr));
  ASSERT_NE(item->GetPartContent(0), 0u);
  ExpectCubeFrame(item);
  OnDevice([&] { delete static_cast<S3DScene::Item*>(item); });
}

// The same frame on the other build paths: frozen (one merged primitive),
// subdivided for drawing, subdivided ahead of the chain, frozen and
// subdivided.
TEST_F(MeshEditorItemGl, EveryBuildPathShowsTheCube) {
  const struct {
    const char* name;
    bool frozen, ahead;
    int32_t div;
  } cases[] = {{"frozen", true, false, 1}, {"drawn 3 x 3", false, false, 3}, {"ahead 2 x 2", false, true, 2},
               {"frozen 4 x 4", true, false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* item = new Item;
    S3DMaterial material;
    item->SetMaterialAt(0, &material);
    AddCube(item->GetEditorObject(), 4.0f, 512.0f, 0);
    item->SetBoolean(Item::propFreezeMesh, c.frozen);
    item->SetBoolean(Item::propDivAhead, c.ahead);
    item->SetInteger(Item::propDivHorz, c.div);
    item->SetInteger(Item::propDivVert, c.div);
    item->UpdateMesh(static_cast<S3DScene*>(nullptr));
    ASSERT_NE(item->GetPartContent(0), 0u);
    if (c.frozen) {
      EXPECT_EQ(item->GetPartBuffer(0).GetMeshCount(), 1u);
    }
    ExpectCubeFrame(item);
    OnDevice([&] { delete static_cast<S3DScene::Item*>(item); });
  }
}

}  // namespace
}  // namespace MirelGL
