// VertexBuffer and VertexVariantBuffer through scripts: mesh queries whose
// script counts disagree with the mesh, the primitive-buffer protocol and
// its misuse (views revoked, the engine's lock balanced), bone matrices
// split and joined, 64-bit count checks and the variant methods.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "kavren/natives/natives_test_support.h"
#include "kavren/natives/render3d/ks_primitive_buffers.h"
#include "kavren/natives/render3d/ks_vertex_buffer_class.h"


namespace ks_vertex_buffer_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;

class VertexBufferClass : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    NativesMachineTest::SetUp();
    // Four vertices of a unit square in z = 0 and two triangles over them.
    Keep(u"v4", ctx->NewObjectByClassName(u"Vector3D4", 4));
    Keep(u"w4", ctx->NewObjectByClassName(u"Vector3D4", 4));
    Keep(u"m2", ctx->NewObjectByClassName(u"Matrix4D", 2));
    Keep(u"d2", ctx->NewObjectByClassName(u"Matrix4D", 2));
    Run(u"v4[1].x = 1; v4[2].x = 1; v4[2].y = 1; v4[3].y = 1; return 0;");
  }
  void TearDown() override {
    kavren_test::RunScript(ctx, u"return 0;");
    for (const char16_t* name : kept) ctx->ReleaseObject(vm->DeleteMember(ctx, name));
    if (ctx->HasException()) ctx->ClearException();
    EXPECT_EQ(Kavren::KSPrimitiveBuffers::GetOpenCount(), 0u);
    NativesMachineTest::TearDown();
  }
  void Keep(const char16_t* name, Kavren::KSObject* value) {
    ctx->ReleaseObject(vm->CreateMember(ctx, name, value));
    kept.push_back(name);
  }
  // The engine buffer of the script global.
  MirelGL::S3DVertexBufferInterface* EngineBufferOf(const char16_t* name) {
    Kavren::KSObject* value = vm->GetMember(ctx, name);
    MirelGL::S3DVertexBufferInterface* vb =
        Kavren::VertexBufferOfObject(Kavren::KSNativeObject::GetNativeObjectOf(value));
    ctx->ReleaseObject(value);
    return vb;
  }
  std::vector<const char16_t*> kept;
};

#define SQUARE                                                                                         \
  u"Uint32Pointer idx6 = new Uint32Pointer(1); idx6 = new ArrayBuffer(24); idx6[1] = 1; idx6[2] = 2; " \
  u"idx6[4] = 2; idx6[5] = 3; var b = new VertexBuffer(); "                                           \
  u"b.addPrimitiveList(null, 0, 4, 6, 4, v4, null, null, null, idx6); "

TEST_F(VertexBufferClass, DeclarationsAndReceivers) {
  const ScriptCase cases[] = {
      {u"return VertexBuffer.bufferAutoMerge + \",\" + VertexBuffer.bufferKeepDeviceBuffer;", u"1,2"},
      {u"var i = new VertexBuffer.MeshInfo(); return i.typeMesh + \",\" + i.countVertex + \",\" + i.fpRadius + \",\" + "
       u"(i.pMaterial == null) + \",\" + (i.pIndexedList == null);",
       u"0,0,0.,true,true"},
      // Inherited recording methods and the variant interface act on the same buffer.
      {SQUARE u"return b.getMeshCount() + \",\" + b.countOfTotalPolygons() + \",\" + b.countOfTotalVertices() + \",\" + "
              u"b.enableToRenderMesh(0, -1, false) + \",\" + b.isEnabledToRenderMesh(0) + \",\" + "
              u"b.getShadingFlag();",
       u"1,2,4,true,false,1026"},
      {u"var b = new VertexBuffer(); b.dispose(); return b.getMeshCount();", u"!this が VertexBuffer ではありません"},
      {u"var b = new VertexBuffer(); var v = b.createVariantBuffer(); v.dispose(); return v.isEnabledToRenderMesh(0);",
       u"!this が VertexVariantBuffer ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The engine copies the whole index list of a mesh: a script whose own
// countPrimitive is smaller gets no index copy, never a write past its
// array.
TEST_F(VertexBufferClass, MeshInfoIsSizedFromTheMesh) {
  const ScriptCase cases[] = {
      {u"var b = new VertexBuffer(); var i = new VertexBuffer.MeshInfo(); i.countVertex = 7; "
       u"return b.getMeshInfoAt(i, 0, 0) + \",\" + i.countVertex;",
       u"false,7"},
      {SQUARE u"var i = new VertexBuffer.MeshInfo(); i.vCenter = new Vector3D(9, 9, 9); var ok = b.getMeshInfoAt(i, 0, 0); "
              u"return ok + \",\" + i.typeMesh + \",\" + i.countPrimitive + \",\" + i.countVertex + \",\" + i.vCenter.x + "
              u"\",\" + (i.fpRadius > 0.7);",
       u"true,4,2,4,0.5,true"},
      // Script counts of one triangle, the mesh has two: no index copy.
      {SQUARE u"var i = new VertexBuffer.MeshInfo(); i.typeMesh = 4; i.countPrimitive = 1; "
              u"Uint32Pointer p = new Uint32Pointer(1); p = new ArrayBuffer(12); p[0] = 77; p[1] = 77; p[2] = 77; "
              u"i.pIndexedList = p; var ok = b.getMeshInfoAt(i, 0, 4); return ok + \",\" + p[0] + \",\" + p[2];",
       u"true,77,77"},
      // Arrays of the mesh's size get the data; more vertices asked than there are copy the ones there.
      {SQUARE u"var i = new VertexBuffer.MeshInfo(); Uint32Pointer p = new Uint32Pointer(1); p = new ArrayBuffer(24); "
              u"i.pIndexedList = p; i.pvVertex = w4; var ok = b.getMeshInfoAt(i, 0, 1000); "
              u"return ok + \",\" + p[4] + \",\" + p[5] + \",\" + w4[2].x + \",\" + w4[2].y + \",\" + w4[3].y;",
       u"true,2,3,1.,1.,1."},
      // Vertex destinations too short for min(nCopy, countVertex) are not written.
      {SQUARE u"var i = new VertexBuffer.MeshInfo(); Vector3D4 v = new Vector3D4(5, 5, 5); i.pvVertex = v; "
              u"var ok = b.getMeshInfoAt(i, 0, 2); return ok + \",\" + v.x;",
       u"true,5."},
      {SQUARE u"var i = new VertexBuffer.MeshInfo(); return b.getMeshInfoAt(i, 0, -1) + \",\" + b.getMeshInfoAt(null, 0, 0);",
       u"false,false"},
  };
  ExpectResults(cases, RowCount(cases));
}

// A buffer whose mesh 0 grows between the binding's query of its counts and
// the copy, as another thread's clearBuffer and a bigger mesh would make it.
// The copy goes to its own arrays; it counts what would have reached the
// script's ones and writes nothing there.
class MeshGrowsBetweenCalls : public MirelGL::S3DVertexBuffer {
 public:
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopy, uint32_t iFirst, uint32_t flags) override {
    if (nCopy == 0) return S3DVertexBuffer::GetMeshInfoAt(info, iMesh, nCopy, iFirst, flags);
    ClearBuffer();
    std::vector<MirelGL::S4DFloatVector> vertices(8);
    std::vector<uint32_t> indices(12);
    for (uint32_t k = 0; k < 12; ++k) indices[k] = k % 8;
    AddIndexedTriangleList(nullptr, 0, 4, 8, vertices.data(), nullptr, nullptr, nullptr, indices.data());
    std::vector<uint32_t> indexCopy(64, 0xFFFFFFFFu);
    std::vector<MirelGL::S4DFloatVector> vertexCopy(64);
    for (auto& v : vertexCopy) v.w = -7.0f;
    MeshInfo copy = info;
    copy.pIndexedList = info.pIndexedList ? indexCopy.data() : nullptr;
    copy.pvVertex = info.pvVertex ? vertexCopy.data() : nullptr;
    copy.pvNormal = nullptr;
    copy.pvUVMap = nullptr;
    copy.pColor = nullptr;
    const int32_t result = S3DVertexBuffer::GetMeshInfoAt(copy, iMesh, nCopy, iFirst, flags);
    for (uint32_t v : indexCopy) indicesWritten += copy.pIndexedList && v != 0xFFFFFFFFu ? 1 : 0;
    for (const auto& v : vertexCopy) verticesWritten += copy.pvVertex && v.w != -7.0f ? 1 : 0;
    info.countPrimitive = copy.countPrimitive;
    info.countVertex = copy.countVertex;
    info.pIndexedList = copy.pIndexedList ? info.pIndexedList : nullptr;
    return result;
  }
  uint32_t indicesWritten = 0;
  uint32_t verticesWritten = 0;
};

TEST_F(VertexBufferClass, AMeshGrownAfterItsCountsWereAskedIsNotCopiedPastTheScriptArrays) {
  auto* engine = new MeshGrowsBetweenCalls;
  MirelGL::S4DFloatVector three[3] = {};
  const uint32_t triangle[3] = {0, 1, 2};
  ASSERT_EQ(engine->AddIndexedTriangleList(nullptr, 0, 1, 3, three, nullptr, nullptr, nullptr, triangle), 0);
  auto* wrapper = new Kavren::KSNativeObject(nullptr, ctx->GetClassByPath(u"VertexBuffer"));
  wrapper->SetNativeObject(static_cast<MirelGL::S3DRenderBufferInterface*>(engine));
  Keep(u"g", wrapper);
  // Destinations for the three vertices and one triangle asked first; the
  // copy then meets eight vertices and four triangles.
  EXPECT_EQ(Run(u"var i = new VertexBuffer.MeshInfo(); Uint32Pointer p = new Uint32Pointer(1); "
                u"p = new ArrayBuffer(12); i.pIndexedList = p; i.pvVertex = w4; "
                u"return g.getMeshInfoAt(i, 0, 1000) + \",\" + i.countPrimitive + \",\" + i.countVertex;"),
            u"true,4,8");
  EXPECT_EQ(engine->indicesWritten, 0u);
  EXPECT_LE(engine->verticesWritten, 3u);
}

// Materials the engine keeps a pointer to (the default one, a mesh's):
// the buffer's wrapper keeps them alive however the script lets its own
// wrapper go (a temporary, a dispose), and each once.
TEST_F(VertexBufferClass, MaterialsItWasGivenLiveWithTheBuffer) {
  constexpr const char16_t* kRead =
      u"var i = new VertexBuffer.MeshInfo(); b.getMeshInfoAt(i, 0, 0); var m = i.pMaterial; "
      u"return (m != null) + \",\" + m.getTextureFlags();";
  const std::u16string listed =
      std::u16string(u"Uint32Pointer idx6 = new Uint32Pointer(1); idx6 = new ArrayBuffer(24); var b = new VertexBuffer(); "
                     u"var mat = new Material(); b.addPrimitiveList(mat, 0, 4, 6, 4, v4, null, null, null, idx6); "
                     u"mat.dispose(); ") +
      kRead;
  const std::u16string buffered =
      std::u16string(u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); "
                     u"b.allocatePrimitiveBuffer(p, 4, 3, 3); b.addPrimitiveBuffer(new Material(), 0, 4, p, 3, 3); ") +
      kRead;
  const ScriptCase cases[] = {
      {u"var b = new VertexBuffer(); b.attachDefaultMaterial(new Material()); var m = b.getDefaultMaterial(); "
       u"return (m != null) + \",\" + m.getTextureFlags();",
       u"true,0"},
      {u"var b = new VertexBuffer(); var mat = new Material(); b.attachDefaultMaterial(mat); mat.dispose(); "
       u"var m = b.getDefaultMaterial(); return (m != null) + \",\" + m.getTextureFlags();",
       u"true,0"},
      {listed.c_str(), u"true,0"},
      {buffered.c_str(), u"true,0"},
      // The same material given again is kept once.
      {u"var b = new VertexBuffer(); var mat = new Material(); for (var k = 0; k < 50; k++) b.attachDefaultMaterial(mat); "
       u"mat = null; return b.getDefaultMaterial().getTextureFlags();",
       u"0"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(VertexBufferClass, PrimitiveBuffersAreFilledThroughViews) {
  const ScriptCase cases[] = {
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); "
       u"var ok = b.allocatePrimitiveBuffer(p, 4, 3, 3); p.pvVertex[1].x = 1; p.pvVertex[2].y = 1; "
       u"p.pIndexedList[1] = 1; p.pIndexedList[2] = 2; var added = b.addPrimitiveBuffer(null, 0, 4, p, 3, 3); "
       u"var i = new VertexBuffer.MeshInfo(); i.pvVertex = w4; b.getMeshInfoAt(i, 0, 3); "
       u"return ok + \",\" + added + \",\" + b.getMeshCount() + \",\" + i.countVertex + \",\" + w4[2].y;",
       u"true,true,1,3,1."},
      // Counts past the allocated ones are cut to them.
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); b.allocatePrimitiveBuffer(p, 0, 0, 2); "
       u"var added = b.addPrimitiveBuffer(null, 0, 0, p, 0, 1000); return added + \",\" + b.countOfTotalVertices();",
       u"true,2"},
      // Allocate then free: no mesh, and the buffer can allocate again.
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); "
       u"return b.allocatePrimitiveBuffer(p, 4, 3, 3) + \",\" + b.freePrimitiveBuffer(p) + \",\" + b.getMeshCount() + "
       u"\",\" + b.allocatePrimitiveBuffer(p, 4, 3, 3) + \",\" + b.freePrimitiveBuffer(p);",
       u"true,true,0,true,true"},
      // Misuse: no allocation, a second one, a negative count, an unknown type.
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); "
       u"return b.addPrimitiveBuffer(null, 0, 4, p, 3, 3) + \",\" + b.freePrimitiveBuffer(p) + \",\" + "
       u"b.allocatePrimitiveBuffer(p, 4, 3, 3) + \",\" + b.allocatePrimitiveBuffer(p, 4, 3, 3) + \",\" + "
       u"b.freePrimitiveBuffer(p) + \",\" + b.allocatePrimitiveBuffer(p, 4, -3, 3) + \",\" + "
       u"b.allocatePrimitiveBuffer(p, 9, 3, 3) + \",\" + b.allocatePrimitiveBuffer(null, 4, 3, 3) + \",\" + "
       u"b.allocatePrimitiveBuffer(p, 4, 3, 3) + \",\" + b.addPrimitiveBuffer(null, 0, 4, p, -1, 3) + \",\" + "
       u"b.freePrimitiveBuffer(p) + \",\" + b.getMeshCount();",
       u"false,false,true,false,true,false,false,false,true,false,false,0"},
      // A view used after the allocation ended is refused by its range check.
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); b.allocatePrimitiveBuffer(p, 4, 3, 3); "
       u"var v = p.pvVertex; b.addPrimitiveBuffer(null, 0, 4, p, 3, 3); return v[0].x;",
       u"!指標が範囲外です"},
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); b.allocatePrimitiveBuffer(p, 4, 3, 3); "
       u"b.freePrimitiveBuffer(p); return p.pIndexedList[0];",
       u"!指標が範囲外です"},
      // Clearing ends the allocation first; so does the buffer's disposal (its views with it).
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); b.allocatePrimitiveBuffer(p, 4, 3, 3); "
       u"b.clearBuffer(); return b.freePrimitiveBuffer(p) + \",\" + b.allocatePrimitiveBuffer(p, 4, 3, 3) + \",\" + "
       u"b.freePrimitiveBuffer(p);",
       u"false,true,true"},
      {u"var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); b.allocatePrimitiveBuffer(p, 4, 3, 3); "
       u"b.dispose(); return p.pvNormal[2].z;",
       u"!指標が範囲外です"},
      // A buffer disposed during its allocation ends it first: buffers made later allocate as before.
      {u"var n = 0; for (var k = 0; k < 16; k++) { var b = new VertexBuffer(); var p = new VertexBuffer.PrimitiveBuffer(); "
       u"b.allocatePrimitiveBuffer(p, 4, 3, 3); b.dispose(); var c = new VertexBuffer(); "
       u"var ok = c.allocatePrimitiveBuffer(p, 4, 3, 3); if (ok) n++; c.freePrimitiveBuffer(p); } return n;",
       u"16"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The engine's buffer lock is held by the allocating thread between the
// calls and released by free; another thread can neither end the
// allocation nor be kept waiting after it.
TEST_F(VertexBufferClass, TheAllocationBelongsToItsThread) {
  auto* vb = new MirelGL::S3DVertexBuffer;
  auto* inner = static_cast<MirelGL::S3DRenderBuffer*>(vb->GetRenderVertexBuffer());
  Kavren::KSObject* record = ctx->NewObject();
  ASSERT_TRUE(Kavren::KSPrimitiveBuffers::Allocate(ctx, vb, nullptr, record, 4, 3, 3));
  EXPECT_TRUE(inner->IsLockedByCurrentThread());
  EXPECT_EQ(Kavren::KSPrimitiveBuffers::GetOpenCount(), 1u);
  bool freedElsewhere = true;
  bool addedElsewhere = true;
  std::thread other([&] {
    freedElsewhere = Kavren::KSPrimitiveBuffers::Free(vb);
    addedElsewhere = Kavren::KSPrimitiveBuffers::Add(vb, nullptr, 0, 4, 3, 3);
  });
  other.join();
  EXPECT_FALSE(freedElsewhere);
  EXPECT_FALSE(addedElsewhere);
  EXPECT_TRUE(Kavren::KSPrimitiveBuffers::Free(vb));
  EXPECT_EQ(vb->GetMeshCount(), 0u);
  EXPECT_FALSE(inner->IsLockedByCurrentThread());
  // Another thread takes the buffer at once.
  auto meshes = std::async(std::launch::async, [vb] { return vb->GetMeshCount(); });
  ASSERT_EQ(meshes.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(meshes.get(), 0u);
  // A failed engine allocation (an unknown type) leaves the lock as it was.
  EXPECT_FALSE(Kavren::KSPrimitiveBuffers::Allocate(ctx, vb, nullptr, record, 17, 3, 3));
  EXPECT_FALSE(inner->IsLockedByCurrentThread());
  EXPECT_EQ(Kavren::KSPrimitiveBuffers::GetOpenCount(), 0u);
  // A borrowed wrapper released during its allocation ends it: the buffer
  // lives on, unlocked.
  auto* borrowed = new Kavren::KSNativeObject(static_cast<MirelGL::S3DRenderBufferInterface*>(vb), ctx->GetClassByPath(u"VertexBuffer"));
  ASSERT_TRUE(Kavren::KSPrimitiveBuffers::Allocate(ctx, vb, borrowed, record, 4, 3, 3));
  EXPECT_TRUE(inner->IsLockedByCurrentThread());
  borrowed->ReleaseNativeObject();
  EXPECT_FALSE(inner->IsLockedByCurrentThread());
  EXPECT_EQ(Kavren::KSPrimitiveBuffers::GetOpenCount(), 0u);
  ctx->ReleaseObject(borrowed);
  ctx->ReleaseObject(record);
  delete vb;
}

// A thread that ends during its allocation (a script thread that returns
// without adding or freeing) gives the buffer back as it ends: the engine's
// lock is not left held by no thread, which would stop every later user.
TEST_F(VertexBufferClass, AThreadEndingDuringItsAllocationGivesTheBufferBack) {
  auto* vb = new MirelGL::S3DVertexBuffer;
  Kavren::KSObject* record = ctx->NewObject();
  bool allocated = false;
  std::thread allocating([&] { allocated = Kavren::KSPrimitiveBuffers::Allocate(ctx, vb, nullptr, record, 4, 3, 3); });
  allocating.join();
  ASSERT_TRUE(allocated);
  EXPECT_EQ(Kavren::KSPrimitiveBuffers::GetOpenCount(), 0u);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread user([vb, done] {
    MirelGL::S3DVertexBufferInterface::PrimitiveBuffer buffer;
    if (vb->AllocatePrimitiveBuffer(buffer, 4, 3, 3) == 0) vb->FreePrimitiveBuffer(buffer);
    done->store(true);
  });
  for (int i = 0; i < 500 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool reached = done->load();
  EXPECT_TRUE(reached);
  if (!reached) {
    user.detach();  // stuck on the lock for good; the buffer is left to it
    ctx->ReleaseObject(record);
    return;
  }
  user.join();
  ctx->ReleaseObject(record);
  delete vb;
}

// An engine object that notes being asked whether it is a vertex buffer.
class CastNoting : public MSystem::SObject {
 public:
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    if (rc == &MirelGL::S3DVertexBufferInterface::m_RuntimeClass) ++vertexBufferCasts;
    return SObject::DynamicCast(rc);
  }
  int vertexBufferCasts = 0;
};

// The release of any other wrapper leaves its engine object alone: the
// allocations' release notice looked at every released wrapper's object (a
// virtual call), and a borrowed one another thread was deleting (a skin's
// image during a reload) crashed it.
TEST_F(VertexBufferClass, OtherWrappersReleasesDoNotTouchTheirObjects) {
  auto* vb = new MirelGL::S3DVertexBuffer;
  Kavren::KSObject* record = ctx->NewObject();
  ASSERT_TRUE(Kavren::KSPrimitiveBuffers::Allocate(ctx, vb, nullptr, record, 4, 3, 3));
  CastNoting noting;
  auto* borrowed = new Kavren::KSNativeObject(&noting, ctx->GetClassByPath(u"Image"));
  borrowed->ReleaseNativeObject();
  ctx->ReleaseObject(borrowed);
  EXPECT_EQ(noting.vertexBufferCasts, 0);
  EXPECT_TRUE(Kavren::KSPrimitiveBuffers::Free(vb));
  ctx->ReleaseObject(record);
  delete vb;
}

TEST_F(VertexBufferClass, BonesAndCountsIn64Bits) {
  Keep(u"weights", ctx->NewTypedArrayPointer(nullptr, Kavren::kElementFloat32, 0, -1));
  ASSERT_EQ(Run(u"Float32Pointer wt = new Float32Pointer(1); wt = new ArrayBuffer(32); "
                u"for (var k = 0; k < 8; k++) wt[k] = 0.5; weights = wt; return 0;"),
            u"0");
  const ScriptCase cases[] = {
      // Rows 0-2 come back; row 3 of the destination stays.
      {SQUARE u"var ok1 = b.setBoneWeightMap(0, 2, weights); m2[0].m[3] = 5; m2[0].m[5] = 1; m2[0].m[0] = 2; "
              u"m2[0].m[10] = 3; m2[1].m[0] = 1; m2[1].m[5] = 1; m2[1].m[10] = 1; m2[1].m[7] = -4; "
              u"var ok2 = b.setBoneMatrix(0, 2, m2); "
              u"var d = d2; d[0].m[12] = 9; d[1].m[15] = 8; "
              u"var ok3 = b.getBoneMatrix(0, 2, d); "
              u"return ok1 + \",\" + ok2 + \",\" + ok3 + \",\" + d[0].m[0] + \",\" + d[0].m[3] + \",\" + d[1].m[7] + "
              u"\",\" + d[0].m[12] + \",\" + d[1].m[15];",
       u"true,true,true,2.,5.,-4.,9.,8."},
      // Fewer floats than maps × vertices; counts whose products wrap in 32 bits.
      {SQUARE u"return b.setBoneWeightMap(0, 3, weights) + \",\" + b.setBoneWeightMap(0, 0x40000000, weights) + \",\" + "
              u"b.setBoneWeightMap(0, -1, weights) + \",\" + b.setBoneJointMap(0, 0x40000000, 0x40000001, idx6) + "
              u"\",\" + b.setBoneMatrix(0, 0x4000000000000001, m2) + \",\" + b.getBoneMatrix(0, 3, m2) + \",\" + "
              u"b.setMorphingTargetWeight(0, 0, 0x4000000000000001, weights) + \",\" + "
              u"b.updatePrimitiveList(0, 0, 0x4000000000000001, 4, v4, null, null, null, idx6) + \",\" + "
              u"b.allocateMorphing(0, -1);",
       u"false,false,false,false,false,false,false,false,false"},
      {SQUARE u"Uint32Pointer j = new Uint32Pointer(1); j = new ArrayBuffer(64); "
              u"return b.setBoneJointMap(0, 2, 2, j) + \",\" + b.setBoneJointMap(0, 2, 3, j);",
       u"true,false"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(VertexBufferClass, VariantsAndInstances) {
  const ScriptCase cases[] = {
      {SQUARE u"b.addPrimitiveList(null, 0, 4, 6, 4, v4, null, null, null, idx6); "
              u"b.addPrimitiveList(null, 0, 4, 6, 4, v4, null, null, null, idx6); b.enableToRenderMesh(0, -1, false); "
              u"b.enableToRenderMesh(2); var a = b.isEnabledToRenderMesh(1) + \",\" + b.isEnabledToRenderMesh(2); "
              u"b.enableToRenderMesh(); return a + \",\" + b.isEnabledToRenderMesh(0);",
       u"false,true,true"},
      // Variants are owned by their wrappers (the heap check counts them).
      {SQUARE u"var v = b.createVariantBuffer(); v.enableToRenderMesh(0, -1, false); "
              u"var r = b.newReferenceVariantBuffer(); "
              u"return v.isEnabledToRenderMesh(0) + \",\" + b.isEnabledToRenderMesh(0) + \",\" + b.updateVertexVariant(v) + "
              u"\",\" + b.isEnabledToRenderMesh(0) + \",\" + b.updateVertexVariant(null) + \",\" + (r != null);",
       u"false,true,true,false,false,true"},
      {SQUARE u"var m = new Material(); return b.setMaterialToRenderMesh(0, m) + \",\" + "
              u"b.getMaterialToRenderMesh(0).equals(m) + \",\" + (b.getMaterialToRenderMesh(5) == null);",
       u"true,true,true"},
      {SQUARE u"Int32Pointer t = new Int32Pointer(1); t = new ArrayBuffer(4); Float32Pointer f = new Float32Pointer(1); "
              u"f = new ArrayBuffer(4); b.allocateMorphing(0, 2); return b.setMorphingApplication(0, t, f, 0) + \",\" + "
              u"b.setMorphingApplication(0, t, f, 2) + \",\" + b.getMorphingApplication(0, null, f, 0);",
       u"true,false,false"},
      // Instances need all three records.
      {SQUARE u"var v = b.createVariantBuffer(); "
              u"return b.addInstanceVariant(v, new Matrix4D(), null) + \",\" + b.addInstanceVariant(null, new Matrix4D(), "
              u"new Color3D(0, 0)) + \",\" + b.isMultiInstancingMode();",
       u"false,false,false"},
      // Bounds need both Vector3D buffers.
      {SQUARE u"var lo = new Vector3D(0, 0, 0); var hi = new Vector3D(0, 0, 0); "
              u"return b.getCircumscribedParallelepiped(lo, null) + \",\" + "
              u"b.getCircumscribedParallelepiped(lo, hi) + \",\" + hi.x + \",\" + hi.y + \",\" + lo.x + \",\" + "
              u"new VertexBuffer().getCircumscribedParallelepiped(lo, hi);",
       u"false,true,1.,1.,0.,false"},
      {u"var b = new VertexBuffer(); var m = new Material(); b.attachDefaultMaterial(m); "
       u"return b.getDefaultMaterial().equals(m) + \",\" + b.getBufferControlFlags();",
       u"true,0"},
  };
  ExpectResults(cases, RowCount(cases));
}

// Values of the right structure class over fewer bytes than their record
// pass the call matching: the natives refuse them (no read past them).
TEST_F(VertexBufferClass, ShortRecordsReachingTheNatives) {
  Kavren::KSClass* cls = ctx->GetClassByPath(u"VertexBuffer");
  ASSERT_NE(cls, nullptr);
  auto* vb = new Kavren::KSNativeObject(nullptr, cls);
  vb->SetNativeObject(static_cast<MirelGL::S3DRenderBufferInterface*>(new MirelGL::S3DVertexBuffer));
  // A value of the structure class over fewer bytes than its record.
  auto shortRecord = [this](const char16_t* className, uint32_t bytes) {
    auto* buffer = new Kavren::KSArrayBuffer(ctx->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
    EXPECT_TRUE(buffer->Allocate(bytes));
    auto* structure = Kavren::ks_cast<Kavren::KSStructuredPointerClass>(ctx->GetClassByPath(className));
    return ctx->NewStructuredPointer(structure, buffer, 0, -1);
  };
  auto call = [&](const char16_t* name, std::vector<Kavren::KSObject*> args) {
    Kavren::KSObject* result = ctx->CallMethodOfClass(vb, cls, name, args.data(), static_cast<int32_t>(args.size()), 0, nullptr);
    for (Kavren::KSObject* a : args) ctx->ReleaseObject(a);
    const std::u16string text =
        ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
    ctx->ClearException();
    ctx->ReleaseObject(result);
    return text;
  };
  // A colour of 4 bytes (the buffer is its own variant), a bound of 8.
  EXPECT_EQ(call(u"addInstanceVariant", {Kavren::KSObject::AddRef(vb), ctx->NewObjectByClassName(u"Matrix4D", 1), shortRecord(u"Color3D", 4)}),
            u"false");
  EXPECT_EQ(call(u"getCircumscribedParallelepiped", {shortRecord(u"Vector3D", 8), ctx->NewObjectByClassName(u"Vector3D", 1)}),
            u"false");
  ctx->ReleaseObject(vb);
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef SQUARE
