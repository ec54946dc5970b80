// The prepare event hands every slot buffer of a mesh-buffer item to a real
// render device (Mesa's software GL on the offscreen UI thread), which then
// holds a device vertex buffer for each.
#include <gtest/gtest.h>

#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generators.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "mirelgl/gl/direct_renderer_test_support.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace MirelGL {
namespace s3d_mesh_buffer_item_gl_test {

// A renderer that reports the GL context as its device.
class DeviceRenderer : public S3DSoftwareRenderer {
 public:
  S3DRenderDevice* device = nullptr;
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return device; }
};

class MeshBufferItemGl : public test_support::GlDeviceTest {};

TEST_F(MeshBufferItemGl, ThePrepareEventCommitsEverySlotBuffer) {
  auto* item = new S3DMeshBufferItemSerializer;
  item->SetMaterialCount(3);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    S3DMeshData set;
    auto* mesh = new S3DMeshData::Mesh;
    mesh->m_primitiveType = 4;
    mesh->m_primitiveCount = 1;
    mesh->m_vertexCount = mesh->m_indexCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
      mesh->m_positions.Add(S4DFloatVector{float(slot), float(i), 0, 0});
      mesh->m_indices.Add(i);
    }
    set.AppendMesh(mesh);
    item->SetString(S3DMeshBufferItemSerializer::propMeshData + 2 * slot, set.GetText());
  }
  item->SetString(S3DMeshBufferItemSerializer::propDynamicMesh, u"static");
  DeviceRenderer renderer;
  renderer.device = m_context;
  item->OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    S3DVertexBuffer* vb = item->GetVertexBufferAt(slot);
    ASSERT_EQ(vb->GetMeshCount(), 1u);
    S3DVertexBufferInterface* inner = vb->GetRenderVertexBuffer();
    ASSERT_NE(inner, nullptr);
    MGLOpenGLVertexBuffer* device = MGLOpenGLVertexBuffer::FromRenderBuffer(inner);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->GetFirstResource(), nullptr);
    EXPECT_NE(device->GetFirstResource()->vertexBuffer, 0u);
    EXPECT_EQ(device->GetFirstResource()->dirtyFlags, 0u);
  }
  // The device records go on the device's thread, with the item.
  OnDevice([&] { delete static_cast<S3DScene::Item*>(item); });
}

// Commits still queued when the slots are cut, the item prepared a second
// time and then deleted off the device thread: every queued commit finds
// its buffer or none, and the heaps balance once the queue is done. One
// slot's mesh has an index past its vertices.
TEST_F(MeshBufferItemGl, SlotsCutAndItemsDeletedWhileCommitsAreQueued) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto* item = new S3DMeshBufferItemSerializer;
    item->SetMaterialCount(4);
    for (uint32_t slot = 0; slot < 4; ++slot) {
      S3DMeshData set;
      auto* mesh = new S3DMeshData::Mesh;
      mesh->m_primitiveType = 4;
      mesh->m_primitiveCount = 1;
      mesh->m_vertexCount = mesh->m_indexCount = 3;
      for (uint32_t i = 0; i < 3; ++i) {
        mesh->m_positions.Add(S4DFloatVector{float(slot), float(i), 0, 0});
        mesh->m_indices.Add(slot == 2 && i == 2 ? 1000000u : i);
      }
      set.AppendMesh(mesh);
      item->SetString(S3DMeshBufferItemSerializer::propMeshData + 2 * slot, set.GetText());
    }
    item->SetString(S3DMeshBufferItemSerializer::propDynamicMesh, round & 1 ? u"static" : u"dynamic");
    DeviceRenderer renderer;
    renderer.device = m_context;
    item->OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
    item->SetMaterialCount(1 + round % 3);
    item->OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
    item->RequestMeshUpdate();
    item->OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
    delete static_cast<S3DScene::Item*>(item);
  }
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
}

// The device the buffers were committed to is released and a new one made
// (at the same address, as the allocator likes to): the next prepare event
// gives every slot buffer a device buffer of the new device, none left
// from the old.
TEST_F(MeshBufferItemGl, ADeviceReplacedAfterTheCommitGetsItsOwnBuffers) {
  auto* item = new S3DMeshBufferItemSerializer;
  item->SetMaterialCount(2);
  for (uint32_t slot = 0; slot < 2; ++slot) {
    S3DMeshData set;
    auto* mesh = new S3DMeshData::Mesh;
    mesh->m_primitiveType = 4;
    mesh->m_primitiveCount = 1;
    mesh->m_vertexCount = mesh->m_indexCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
      mesh->m_positions.Add(S4DFloatVector{float(slot), float(i), 0, 0});
      mesh->m_indices.Add(i);
    }
    set.AppendMesh(mesh);
    item->SetString(S3DMeshBufferItemSerializer::propMeshData + 2 * slot, set.GetText());
  }
  item->SetString(S3DMeshBufferItemSerializer::propDynamicMesh, u"static");
  for (int device = 0; device < 2; ++device) {
    SCOPED_TRACE(device);
    if (device) {
      m_context->Stop();
      m_owned.reset();
      m_owned = std::make_unique<MGLOpenGLRenderThreadContext>();
      m_context = m_owned.get();
      ASSERT_EQ(m_context->Start(), 0);
      item->RequestMeshUpdate();
    }
    DeviceRenderer renderer;
    renderer.device = m_context;
    item->OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
    ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
    for (uint32_t slot = 0; slot < 2; ++slot) {
      SCOPED_TRACE(slot);
      MGLOpenGLVertexBuffer* vb =
          MGLOpenGLVertexBuffer::FromRenderBuffer(item->GetVertexBufferAt(slot)->GetRenderVertexBuffer());
      ASSERT_NE(vb, nullptr);
      uint32_t records = 0;
      for (auto* r = vb->GetFirstResource(); r; r = r->next) {
        ++records;
        EXPECT_EQ(r->context, m_context);
        EXPECT_NE(r->vertexBuffer, 0u);
      }
      EXPECT_EQ(records, 1u);
    }
  }
  OnDevice([&] { delete static_cast<S3DScene::Item*>(item); });
}

// Meshes whose indices reach past their vertices (one of them the largest
// index) drawn by the GL renderer on the device thread, once committed and
// once not: Mesa's software GL is handed only what the buffers hold.
TEST_F(MeshBufferItemGl, IndicesPastTheVerticesDrawnByGl) {
  auto* item = new S3DMeshBufferItemSerializer;
  S3DMeshData set;
  const uint32_t indices[][3] = {{0, 1, 1000000}, {0xFFFFFFFFu, 1, 2}, {0, 1, 2}};
  for (const auto& list : indices) {
    auto* mesh = new S3DMeshData::Mesh;
    mesh->m_primitiveType = 4;
    mesh->m_primitiveCount = 1;
    mesh->m_vertexCount = mesh->m_indexCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
      mesh->m_positions.Add(S4DFloatVector{float(i) * 0.5f, float(i == 2) * 0.5f, 0, 0});
      mesh->m_indices.Add(list[i]);
    }
    set.AppendMesh(mesh);
  }
  item->SetString(S3DMeshBufferItemSerializer::propMeshData, set.GetText());
  S3DSurfaceAttribute attribute;
  S3DMaterial material(attribute);
  item->SetMaterialAt(&material, u"m", 0);
  for (const char16_t* mode : {u"dynamic", u"static"}) {
    item->SetString(S3DMeshBufferItemSerializer::propDynamicMesh, mode);
    item->RequestMeshUpdate();
    item->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    OnDevice([&] {
      platform::LibraryStartupLeaks mesa;
      DirectRendererTest::WithoutDefaultPrograms fixedFunction;
      MGLSmartImage* target = DirectRendererTest::NewImage(16, 16, 0);
      ASSERT_NE(target, nullptr);
      {
        S3DOpenGLDirectlyRenderer r;
        ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
        r.Begin3DRenderer(0);
        item->OnItemRenderModel(nullptr, &r, 0, 0);
        r.End3DRenderer(0);
        r.Finish();
        r.DetachTargetImage();
      }
      delete target;
    });
  }
  OnDevice([&] { delete static_cast<S3DScene::Item*>(item); });
}

// Every generator's mesh in a two-slot item, committed to the device and
// drawn by the GL renderer in each mode: the slot buffers get their device
// buffers and every draw finishes.
TEST_F(MeshBufferItemGl, GeneratedMeshesAreCommittedAndDrawnByGl) {
  S3DSurfaceAttribute attribute;
  S3DMaterial material(attribute);
  for (const char16_t* mode : {u"dynamic", u"updatable", u"static"}) {
    auto* item = new S3DMeshBufferItemSerializer;
    item->SetMaterialCount(2);
    item->SetMaterialAt(&material, u"m", 0);
    item->SetMaterialAt(&material, u"m", 1);
    item->SetString(S3DMeshBufferItemSerializer::propDynamicMesh, mode);
    ASSERT_GE(item->AddController(new S3DPolyhedronMeshController), 0);
    ASSERT_GE(item->AddController(new S3DStandardMeshController), 0);
    ASSERT_GE(item->AddController(new S3DCascadePlaneMeshController), 0);
    ASSERT_GE(item->AddController(new S3DTreeMeshBuilderController), 0);
    DeviceRenderer renderer;
    renderer.device = m_context;
    for (int frame = 0; frame < 2; ++frame) {
      item->OnPrepareToRender(reinterpret_cast<intptr_t>(&renderer), 0);
      item->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
      ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
      OnDevice([&] {
        platform::LibraryStartupLeaks mesa;
        DirectRendererTest::WithoutDefaultPrograms fixedFunction;
        MGLSmartImage* target = DirectRendererTest::NewImage(16, 16, 0);
        ASSERT_NE(target, nullptr);
        {
          S3DOpenGLDirectlyRenderer r;
          ASSERT_EQ(r.AttachTargetImage(target, nullptr, nullptr), 0);
          r.Begin3DRenderer(0);
          item->OnItemRenderModel(nullptr, &r, 0, 0);
          r.End3DRenderer(0);
          r.Finish();
          r.DetachTargetImage();
        }
        delete target;
      });
    }
    for (uint32_t slot = 0; slot < 2; ++slot) {
      EXPECT_GT(item->GetVertexBufferAt(slot)->GetMeshCount(), 0u) << slot;
      EXPECT_NE(MGLOpenGLVertexBuffer::FromRenderBuffer(item->GetVertexBufferAt(slot)->GetRenderVertexBuffer()),
                nullptr)
          << slot;
    }
    OnDevice([&] { delete static_cast<S3DScene::Item*>(item); });
  }
}

}  // namespace
}  // namespace MirelGL
