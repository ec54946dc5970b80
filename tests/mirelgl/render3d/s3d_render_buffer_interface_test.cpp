// The render buffer and vertex buffer interfaces: the defaults a vertex
// buffer inherits, the primitive buffer layout, bounds over meshes, the
// variant sub-object and the chain of device buffers.
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "support/heap_balance.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_render_buffer_interface_test {

// A vertex buffer of the tests: meshes of positions and one sub-index list
// each, overriding only what the interface leaves pure.
class MemoryVertexBuffer : public S3DVertexBufferInterface {
 public:
  // Positions form triangles in threes, without an index array. The sub-indices are served as list
  // 0 only.
  struct Mesh {
    std::vector<S4DFloatVector> positions;
    std::vector<uint32_t> subIndices;
  };
  std::vector<Mesh> meshes;
  // What the recording slots received.
  int32_t lastType = -1;
  uint32_t lastIndexCount = 0;
  std::vector<float> lastUniform;
  // A type of -1 means that no uniform has arrived, which lets a test tell a dropped call from one
  // that came with a count of 0.
  int32_t lastUniformType = -1;
  uint32_t lastUniformCount = 0;

  void SetShadingFlag(uint64_t) override {}
  uint64_t GetShadingFlag() override { return 0; }
  void AttachCustomShader(MSystem::SObject*) override {}
  MSystem::SObject* GetCustomShader() override { return nullptr; }
  void AppendMatrixTransformation(const S3DMatrix&, const S3DVector&, const S3DColor*, int32_t) override {}
  void SetMatrixTransformation(const S3DMatrix&, const S3DVector&, const S3DColor*, int32_t) override {}
  void GetMatrixTransformation(S3DMatrix&, S3DVector&, S3DColor&, int32_t&) override {}
  int32_t PushTransformation() override { return 0; }
  int32_t PopTransformation() override { return 0; }
  int32_t ResetTransformation() override { return 0; }
  // Type and count are noted for every call, but the data is read only for 3x3 matrices. The
  // pointer must then lead to 9 packed floats per matrix.
  void SetCustomShaderUniform(const char16_t*, int32_t type, const void* data, uint32_t count) override {
    lastUniformType = type;
    lastUniformCount = count;
    if (type == uniformMatrix3x3) {
      const float* f = static_cast<const float*>(data);
      // Copying keeps the record valid after the caller's array is gone. With count 0 the range is
      // empty, so a null pointer is not read and the record is cleared.
      lastUniform.assign(f, f + count * 9);
    }
  }
  void ResetCustomShaderUniform() override {}
  void SetOffsetBorderColor(uint32_t) override {}
  void SetOffsetBorderCoefficient(float, float) override {}
  int32_t SetOptionalFeature(int32_t, int32_t, const void*, uint32_t) override { return 1; }
  int32_t GetOptionalFeature(int32_t, int32_t, void*, uint32_t) override { return 1; }
  int32_t AddIndexedTriangleList(S3DMaterial*, uint32_t, uint32_t, uint32_t, const S4DFloatVector*,
                                 const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                                 const uint32_t*) override {
    return 1;
  }
  int32_t AddTriangleStrip(S3DMaterial*, uint32_t, uint32_t, const S4DFloatVector*, const S4DFloatVector*,
                           const S2DFloatVector*, const S3DColor*) override {
    return 1;
  }
  // Of the adding slots this is the one that stores a mesh, so AddPrimitiveBuffer can be followed
  // through it. The index count is noted but the indices themselves are dropped.
  int32_t AddIndexedPrimitive(S3DMaterial*, uint32_t, int32_t type, uint32_t countIndex, uint32_t countVertex,
                              const S4DFloatVector* v, const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                              const uint32_t*) override {
    lastType = type;
    lastIndexCount = countIndex;
    // The vertices must be copied here, because AddPrimitiveBuffer frees its arrays before the
    // test looks at the stored positions.
    meshes.push_back({std::vector<S4DFloatVector>(v, v + countVertex), {}});
    return 0;
  }
  int32_t AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface*, int32_t, int32_t, int32_t,
                          const S4DFloatMatrix*, const S3DColor*) override {
    return 1;
  }
  int32_t Flush() override { return 0; }
  // The object is owned from here on. Nothing is queued in this buffer, so it can go at once
  // instead of waiting for a flush.
  void AddTemporaryObject(ZSLObject* object) override { delete object; }

  int32_t SetBoneMatrix(int32_t, uint32_t, const S3DFloatMatrix*, const S3DFloatVector*) override { return 1; }
  uint32_t GetBoneMatrix(int32_t, uint32_t, S3DFloatMatrix*, S3DFloatVector*) override { return 0; }
  int32_t SetMorphingApplication(int32_t, const int32_t*, const float*, uint32_t) override { return 1; }
  int32_t GetMorphingApplication(int32_t, int32_t*, float*, int32_t) override { return 1; }
  int32_t EnableToRenderMesh(int32_t, int32_t, bool) override { return 1; }
  bool IsEnabledToRenderMesh(int32_t) override { return false; }
  int32_t SetMaterialToRenderMesh(int32_t, S3DMaterial*) override { return 1; }
  S3DMaterial* GetMaterialToRenderMesh(int32_t) override { return nullptr; }

  uint32_t GetMeshCount() override { return uint32_t(meshes.size()); }
  // Positions and the sub-index list 0 with the capacity rule; the other
  // destinations have no data here and come back null.
  int32_t GetMeshInfoAt(MeshInfo& info, int32_t iMesh, uint32_t nCopy, uint32_t first, uint32_t) override {
    // The results are 0 for success, 1 for a mesh index out of range and 3 for a first vertex out
    // of range.
    if (iMesh < 0 || size_t(iMesh) >= meshes.size()) return 1;
    const Mesh& mesh = meshes[size_t(iMesh)];
    info.typeMesh = primitiveTriangle;
    info.countVertex = uint32_t(mesh.positions.size());
    // The division drops an incomplete triangle: 40 vertices give 13 primitives.
    info.countPrimitive = info.countVertex / 3;
    // A copy count of 0 only asks for the sizes. It returns before any destination pointer or
    // sub-index capacity is read or changed.
    if (nCopy == 0) return 0;
    // This also keeps the subtraction below from wrapping. A mesh without vertices ends here
    // whenever a copy is asked for, since even first = 0 is not below 0.
    if (first >= info.countVertex) return 3;
    // The copy is cut at the end of the mesh: asking for 10 from vertex 35 of 40 copies 5.
    const uint32_t n = std::min(nCopy, info.countVertex - first);
    // A null position pointer is allowed and means that the caller wants only the other data.
    if (info.pvVertex) std::memcpy(info.pvVertex, mesh.positions.data() + first, n * sizeof(S4DFloatVector));
    info.pvNormal = nullptr;
    info.pvUVMap = nullptr;
    info.pColor = nullptr;
    info.pIndexedList = nullptr;
    for (int k = 0; k < 4; ++k) {
      // Lists 1 to 3 have a count of 0, so they take the else branch and come back null.
      const uint32_t count = k == 0 ? uint32_t(mesh.subIndices.size()) : 0;
      // On entry countSubIndex holds the caller's capacity. A list is copied whole or not at all:
      // 6 indices into room for 5 leave the destination untouched and turn its pointer null.
      if (info.pSubIndexedList[k] && count <= info.countSubIndex[k] && count > 0)
        std::memcpy(info.pSubIndexedList[k], mesh.subIndices.data(), count * 4);
      else
        info.pSubIndexedList[k] = nullptr;
      // The capacity is replaced by the true count only after the comparison above. It is written
      // even when nothing was copied, so the caller can learn the size it needs.
      info.countSubIndex[k] = count;
    }
    return 0;
  }
  int32_t UpdateIndexedTriangleList(int32_t, uint32_t, uint32_t, uint32_t, const S4DFloatVector*,
                                    const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                                    const uint32_t*) override {
    return 1;
  }
  int32_t UpdateTriangleStrip(int32_t, uint32_t, uint32_t, const S4DFloatVector*, const S4DFloatVector*,
                              const S2DFloatVector*, const S3DColor*) override {
    return 1;
  }
  int32_t UpdateIndexedPrimitiveList(int32_t, uint32_t, uint32_t, uint32_t, const S4DFloatVector*,
                                     const S4DFloatVector*, const S2DFloatVector*, const S3DColor*,
                                     const uint32_t*) override {
    return 1;
  }
  int32_t UpdateSubIndexedTriangleList(int32_t, int32_t, uint32_t, uint32_t, const uint32_t*) override { return 1; }
  int32_t SetExtendVertexAttribute(int32_t, uint32_t, uint32_t, const uint32_t*) override { return 1; }
  int32_t SetSubMeshDensity(int32_t, float, uint32_t) override { return 1; }
  int32_t SetBoneWeightMap(int32_t, uint32_t, const float* const*) override { return 1; }
  int32_t SetBoneJointMap(int32_t, uint32_t, uint32_t, const uint32_t*) override { return 1; }
  int32_t AllocateMorphing(int32_t, uint32_t) override { return 1; }
  int32_t SetMorphingTargetMesh(int32_t, int32_t, uint32_t, const S4DFloatVector*, const S4DFloatVector*,
                                const S2DFloatVector*, const S3DColor*) override {
    return 1;
  }
  int32_t SetMorphingTargetWeight(int32_t, int32_t, uint32_t, const float*) override { return 1; }
  S3DVertexVariantBuffer* CreateVariantBuffer() override { return nullptr; }
  int32_t UpdateVertexVariant(S3DVertexVariantBuffer*, int32_t, int32_t) override { return 1; }
  S3DVertexBufferInterface* NewReferenceVariantBuffer() override { return nullptr; }
  // The sphere is whatever the test put into the two fields below and is not worked out from the
  // meshes, so view tests can place it freely.
  double GetCircumscribedSphere(S3DFloatVector& centre) override {
    centre = sphereCentre;
    return sphereRadius;
  }
  S3DFloatVector sphereCentre;
  double sphereRadius = 0.0;
  S3DVertexDeviceBufferInterface* FindDeviceBuffer(uint32_t) override { return nullptr; }
  S3DVertexDeviceBufferInterface* FindDeviceBufferOf(const ZSLRuntimeClass*) override { return nullptr; }
  // This buffer keeps no chain, yet attaching hands the node over, so it is deleted here rather
  // than leaked.
  void AttachDeviceBuffer(S3DVertexDeviceBufferInterface* node) override { delete node; }
};

// A device buffer that counts what reaches it and its own deletion.
class CountingDeviceBuffer : public S3DVertexDeviceBufferInterface {
 public:
  // The id serves as the node's key as well, so GetKey and the log name a node by the same number.
  // Log and counter are borrowed and must outlive the node.
  CountingDeviceBuffer(std::vector<int>* log, int id, int* deleted)
      : S3DVertexDeviceBufferInterface(uint32_t(id)), m_log(log), m_id(id), m_deleted(deleted) {}
  ~CountingDeviceBuffer() override { ++*m_deleted; }
  // Records, then passes on like every node.
  void OnFlush(S3DVertexBufferInterface* vb) override {
    // Recording before passing on makes the log read in chain order from the head.
    m_log->push_back(m_id);
    // The base version calls the next node. Without this call the notification would stop here and
    // later nodes would never log it.
    S3DVertexDeviceBufferInterface::OnFlush(vb);
  }

 private:
  std::vector<int>* m_log;
  int m_id;
  int* m_deleted;
};

// The end of a chain: records which notifications arrived.
class TailDeviceBuffer : public S3DVertexDeviceBufferInterface {
 public:
  explicit TailDeviceBuffer(std::vector<int>* log) : m_log(log) {}
  // Nothing is passed on, so this class belongs at the end of a chain. Each notification logs its
  // own hundred, with the arguments added to it.
  void OnClearBuffer(S3DVertexBufferInterface*) override { m_log->push_back(100); }
  void OnAllocateMorphing(S3DVertexBufferInterface*, int32_t iMesh, uint32_t n) override {
    // Mesh 1 with a count of 2 logs 200 + 10 + 2 = 212, which shows that the arguments arrive in
    // the right places.
    m_log->push_back(200 + iMesh * 10 + int(n));
  }
  void OnUpdateSubIndices(S3DVertexBufferInterface*, int32_t, int32_t iSubList, uint32_t, uint32_t,
                          const uint32_t*) override {
    m_log->push_back(300 + iSubList);
  }

 private:
  std::vector<int>* m_log;
};

using RenderBufferInterfaceTest = HeapBalancedTest;

TEST_F(RenderBufferInterfaceTest, PrimitiveVertexCounts) {
  // The position in the table is the primitive type and the value is the number of vertices
  // expected for it. Types on either side of the table give 0.
  const int32_t expected[] = {1, 1, 2, 2, 3, 3};
  for (int32_t type = 0; type < 6; ++type) EXPECT_EQ(GetPrimitiveVertexCount(type), expected[type]) << type;
  EXPECT_EQ(GetPrimitiveVertexCount(6), 0);
  EXPECT_EQ(GetPrimitiveVertexCount(-1), 0);
}

TEST_F(RenderBufferInterfaceTest, DefaultsOfAnEmptyVertexBuffer) {
  auto* vb = new MemoryVertexBuffer;
  EXPECT_EQ(vb->GetBufferControlFlags(), 0u);
  // The inherited setter keeps nothing, so the flags still read 0 afterwards. A buffer that wants
  // them must override both methods.
  vb->SetBufferControlFlags(bufferKeepDeviceBuffer);
  EXPECT_EQ(vb->GetBufferControlFlags(), 0u);
  EXPECT_EQ(vb->GetDefaultMaterial(), &g_defaultMaterials[0]);
  // The inherited instancing calls report -1 because this buffer has no instancing, while the
  // inherited RenderBufferTo reports failure as 1.
  EXPECT_EQ(vb->EnableMultiInstancingMode(true), -1);
  EXPECT_FALSE(vb->IsMultiInstancingMode());
  EXPECT_EQ(vb->GetInstancingCount(), 0u);
  EXPECT_EQ(vb->ClearAllInstance(), -1);
  EXPECT_EQ(vb->AddInstanceVariant(nullptr, S4DFloatMatrix(), S3DColor{0, 0}), -1);
  EXPECT_EQ(vb->GetInstancingEntries(nullptr, nullptr, nullptr, 0, 1), 0u);
  EXPECT_EQ(vb->RenderBufferTo(vb, 0, 0, 0, -1, 0, nullptr, nullptr), 1);
  EXPECT_EQ(vb->GetRenderVertexBuffer(), vb);
  EXPECT_EQ(vb->CountOfTotalPolygons(), 0u);
  EXPECT_EQ(vb->CountOfTotalVertices(), 0u);
  // The corners start with recognisable values, because a false result must leave both of them
  // unwritten.
  S3DFloatVector lo{7, 7, 7}, hi{8, 8, 8};
  EXPECT_FALSE(vb->GetCircumscribedParallelepiped(lo, hi));
  EXPECT_EQ(lo.x, 7.0f);
  EXPECT_EQ(hi.z, 8.0f);
  delete vb;
}

TEST_F(RenderBufferInterfaceTest, KindTestAndCastsOfTheTwoBases) {
  auto* vb = new MemoryVertexBuffer;
  // The vertex buffer reaches ZSLObject through two bases, so the cast has to name the one whose
  // sub-object is meant.
  ZSLObject* root = static_cast<S3DRenderBufferInterface*>(vb);
  const ZSLRuntimeClass* kinds[] = {&S3DVertexBufferInterface::m_RuntimeClass,
                                    &S3DRenderBufferInterface::m_RuntimeClass,
                                    &S3DVertexVariantBuffer::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass,
                                    &ZSLObject::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : kinds) EXPECT_TRUE(root->IsKindOf(rc)) << rc->m_pszClassName;
  EXPECT_FALSE(root->IsKindOf(&S3DMaterial::m_RuntimeClass));
  // The test class declares no runtime class, so the name is that of the nearest base which does.
  EXPECT_STREQ(root->GetClassName(), "MirelGL::S3DVertexBufferInterface");

  S3DVertexVariantBuffer* variant = zsl_cast<S3DVertexVariantBuffer>(root);
  EXPECT_EQ(variant, static_cast<S3DVertexVariantBuffer*>(vb));
  // The variant sub-object lies at another address than the root. The cast therefore has to adjust
  // the pointer; returning it unchanged would make later virtual calls go through the wrong part.
  EXPECT_NE(static_cast<void*>(variant), static_cast<void*>(root));
  EXPECT_EQ(zsl_cast<S3DRenderBufferInterface>(root), static_cast<S3DRenderBufferInterface*>(vb));
  // The vertex buffer and its render buffer base share an address, so these casts give back the
  // pointer they started from.
  EXPECT_EQ(root->DynamicCast(&S3DVertexBufferInterface::m_RuntimeClass), root);
  EXPECT_EQ(root->DynamicCast(&ZSLObject::m_RuntimeClass), root);
  EXPECT_EQ(root->DynamicCast(&S3DMaterial::m_RuntimeClass), nullptr);
  delete vb;
}

// The way back: from either sub-object to the vertex buffer, and deletion
// through the variant base.
TEST_F(RenderBufferInterfaceTest, CastsBackFromTheVariant) {
  auto* vb = new MemoryVertexBuffer;
  // Both pointers name the same object through different sub-objects. Casting back from the
  // variant has to undo the offset to reach vb, while the other one is already there.
  ZSLObject* asVariant = static_cast<S3DVertexVariantBuffer*>(vb);
  ZSLObject* asBuffer = static_cast<S3DRenderBufferInterface*>(vb);
  EXPECT_EQ(zsl_cast<S3DVertexBufferInterface>(asVariant), vb);
  EXPECT_EQ(zsl_cast<S3DVertexBufferInterface>(asBuffer), vb);
  EXPECT_EQ(zsl_cast<S3DRenderBufferInterface>(asVariant), static_cast<S3DRenderBufferInterface*>(vb));
  EXPECT_EQ(zsl_cast<S3DVertexVariantBuffer>(asVariant), static_cast<S3DVertexVariantBuffer*>(vb));
  // The kind test answers for the whole object, not just for the sub-object it was asked through.
  EXPECT_TRUE(asVariant->IsKindOf(&S3DVertexBufferInterface::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<S3DVertexBufferInterface>(static_cast<ZSLObject*>(nullptr)), nullptr);
  // Another object does not cast.
  S3DVertexDeviceBufferInterface other;
  // This object shares only the common root with the vertex buffer, so the cast must give null
  // instead of a shifted pointer.
  EXPECT_EQ(zsl_cast<S3DVertexBufferInterface>(&other), nullptr);
  // The pointer differs from the one that new returned. Deletion through it works only because the
  // variant base has a virtual destructor, which must stay.
  delete static_cast<S3DVertexVariantBuffer*>(vb);
}

TEST_F(RenderBufferInterfaceTest, PrimitiveBufferLayoutAndLimits) {
  MemoryVertexBuffer* vb = new MemoryVertexBuffer;
  S3DVertexBufferInterface::PrimitiveBuffer buf;
  // One block holds all the arrays in a row. For 5 vertices the positions take 5 x 16 = 80 bytes,
  // the normals end at 160, the 8-byte map coordinates at 200 and the 8-byte colours at 240. With
  // 0 indices there is no index list.
  ASSERT_EQ(vb->AllocatePrimitiveBuffer(buf, primitiveTriangle, 0, 5), 0);
  const auto* base = reinterpret_cast<const uint8_t*>(buf.pvVertex);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(buf.pvNormal) - base, 80);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(buf.pvUVMap) - base, 160);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(buf.pColor) - base, 200);
  EXPECT_EQ(buf.pIndexedList, nullptr);
  // The whole block is writable (the sanitizer checks the last byte).
  buf.pColor[4] = S3DColor{1, 2};
  // Freeing also clears the pointers in the structure, so the same structure can be allocated
  // again further down.
  EXPECT_EQ(vb->FreePrimitiveBuffer(buf), 0);
  EXPECT_EQ(buf.pvVertex, nullptr);

  // Sizes whose 32-bit products would wrap are refused whole.
  struct Case {
    uint32_t indices, vertices;
  };
  // A vertex takes 16 + 16 + 8 + 8 = 48 bytes, and 0x05555556 x 48 is 2^32 + 32, which would wrap
  // to 32. In the second case 0x80000000 indices of 4 bytes would wrap to 0. The third is too
  // large in both counts.
  const Case refused[] = {{0, 0x05555556u}, {0x80000000u, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const Case& c : refused) {
    S3DVertexBufferInterface::PrimitiveBuffer big;
    EXPECT_EQ(vb->AllocatePrimitiveBuffer(big, primitiveTriangle, c.indices, c.vertices), 1);
    // After a refusal both pointers are null, so the caller has nothing to free and cannot write
    // into a block that is too small.
    EXPECT_EQ(big.pvVertex, nullptr);
    EXPECT_EQ(big.pIndexedList, nullptr);
  }

  // AddPrimitiveBuffer adds the arrays and frees them.
  ASSERT_EQ(vb->AllocatePrimitiveBuffer(buf, primitiveLine, 4, 3), 0);
  for (uint32_t i = 0; i < 3; ++i) buf.pvVertex[i] = {float(i), 0, 0, 0};
  // The indices run 0, 1, 2, 0, so they stay within the 3 vertices.
  for (uint32_t i = 0; i < 4; ++i) buf.pIndexedList[i] = i % 3;
  EXPECT_EQ(vb->AddPrimitiveBuffer(nullptr, 0, primitiveLine, buf, 4, 3), 0);
  EXPECT_EQ(vb->lastType, primitiveLine);
  EXPECT_EQ(vb->lastIndexCount, 4u);
  // AddPrimitiveBuffer has consumed the arrays by now, so the caller must neither use nor free
  // them again.
  EXPECT_EQ(buf.pvVertex, nullptr);
  ASSERT_EQ(vb->meshes.size(), 1u);
  EXPECT_EQ(vb->meshes[0].positions[2].x, 2.0f);
  delete vb;
}

TEST_F(RenderBufferInterfaceTest, BoundsAndTotalsOverMeshes) {
  auto* vb = new MemoryVertexBuffer;
  // This mesh gives the lowest z, 0, and the highest y and z, 5 and 9. The wide mesh gives the
  // other three limits, so the result is right only if both are merged.
  vb->meshes.push_back({{{1, 2, 3, 0}, {-1, 5, 0, 0}, {0, 0, 9, 0}}, {}});
  // A copy request for this mesh fails with 3. The bounds must pass over it and go on, or the wide
  // mesh behind it would be missed.
  vb->meshes.push_back({});  // no vertices: skipped
  // Enough vertices to make the scratch array grow past its first size.
  MemoryVertexBuffer::Mesh wide;
  // The x values run from -10 to 29, so both the first and the last vertex of the mesh matter for
  // the result.
  for (int i = 0; i < 40; ++i) wide.positions.push_back({float(i) - 10.0f, -3.0f, 1.0f, 0});
  vb->meshes.push_back(wide);
  S3DFloatVector lo, hi;
  ASSERT_TRUE(vb->GetCircumscribedParallelepiped(lo, hi));
  EXPECT_EQ(lo.x, -10.0f);
  EXPECT_EQ(lo.y, -3.0f);
  EXPECT_EQ(lo.z, 0.0f);
  EXPECT_EQ(hi.x, 29.0f);
  EXPECT_EQ(hi.y, 5.0f);
  EXPECT_EQ(hi.z, 9.0f);
  // The vertices add up as 3 + 0 + 40.
  EXPECT_EQ(vb->CountOfTotalVertices(), 43u);
  // The triangles are rounded down mesh by mesh: 1 + 0 + 13 = 14.
  EXPECT_EQ(vb->CountOfTotalPolygons(), 14u);
  delete vb;
}

TEST_F(RenderBufferInterfaceTest, SubIndexListsHonourTheCallersCapacity) {
  auto* vb = new MemoryVertexBuffer;
  vb->meshes.push_back({{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}, {0, 1, 2, 2, 1, 0}});
  struct Case {
    uint32_t capacity;
    bool copied;
  };
  // The list has 6 indices, so these are an exact fit, one to spare, one too few and no room at
  // all.
  const Case cases[] = {{6, true}, {7, true}, {5, false}, {0, false}};
  for (const Case& c : cases) {
    uint32_t dest[8] = {};
    S4DFloatVector positions[3];
    // The empty braces set the other three list pointers and capacities to zero, so only list 0 is
    // asked for.
    S3DVertexBufferInterface::MeshInfo info{};
    info.pvVertex = positions;
    info.pSubIndexedList[0] = dest;
    info.countSubIndex[0] = c.capacity;
    // The copy count must not be 0 here, because such a call returns before it looks at the
    // sub-index lists.
    ASSERT_EQ(vb->GetMeshInfoAt(info, 0, 3, 0, 0), 0);
    EXPECT_EQ(info.countSubIndex[0], 6u) << c.capacity;
    EXPECT_EQ(info.pSubIndexedList[0] != nullptr, c.copied) << c.capacity;
    EXPECT_EQ(dest[5], c.copied ? 0u : 0u);
    // The fourth index of the source is 2 and the destination starts as zeros, so this element
    // shows whether the copy took place.
    EXPECT_EQ(dest[3], c.copied ? 2u : 0u) << c.capacity;
  }
  delete vb;
}

TEST_F(RenderBufferInterfaceTest, Matrix3x3UniformsDropTheRowPadding) {
  auto* vb = new MemoryVertexBuffer;
  S3DFloatMatrix m[2] = {S3DFloatMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9), S3DFloatMatrix()};
  // Each row of the matrix has a fourth float that is not part of the 3x3 values. If the rows were
  // passed on unpacked, 99 would turn up after the first 3.
  m[0].m[0][3] = 99.0f;
  vb->SetCustomShaderUniformMatrix3x3(u"u", m, 2);
  EXPECT_EQ(vb->lastUniformType, uniformMatrix3x3);
  EXPECT_EQ(vb->lastUniformCount, 2u);
  // The second matrix was made by the default constructor, which gives the identity. It must start
  // right after the ninth float of the first.
  const std::vector<float> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(vb->lastUniform, expected);
  // A null texture is still passed on, as one value, unlike null matrices with a count above 0,
  // which are dropped.
  vb->SetCustomShaderUniformTexture(u"t", nullptr);
  EXPECT_EQ(vb->lastUniformType, uniformTexture);
  EXPECT_EQ(vb->lastUniformCount, 1u);
  delete vb;
}

TEST_F(RenderBufferInterfaceTest, DeviceBufferChainPassesAndOwns) {
  std::vector<int> log;
  int deleted = 0;
  auto* head = new CountingDeviceBuffer(&log, 1, &deleted);
  auto* second = new CountingDeviceBuffer(&log, 2, &deleted);
  auto* third = new CountingDeviceBuffer(&log, 3, &deleted);
  head->SetNext(second);
  second->SetNext(third);
  head->OnFlush(nullptr);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  {
    // Nodes that override nothing pass every notification to the end.
    std::vector<int> tailLog;
    // These two nodes use the base class itself, so the test covers the forwarding of the base and
    // not that of an override.
    auto* plain = new S3DVertexDeviceBufferInterface(7);
    plain->SetNext(new S3DVertexDeviceBufferInterface(8));
    plain->GetNext()->SetNext(new TailDeviceBuffer(&tailLog));
    plain->OnClearBuffer(nullptr);
    plain->OnAllocateMorphing(nullptr, 1, 2);
    plain->OnUpdateSubIndices(nullptr, 0, 3, 0, 1, nullptr);
    // The tail does not override OnFlush, so this call runs through the whole chain and leaves no
    // entry in the log.
    plain->OnFlush(nullptr);
    EXPECT_EQ(tailLog, (std::vector<int>{100, 212, 303}));
    // Deleting the first node takes the other two along.
    delete plain;
  }

  // Detaching joins the head to the third node and clears the link of the second. That makes the
  // second safe to delete alone; with its old link it would take the third node with it.
  EXPECT_EQ(head->DetachNext(), second);
  EXPECT_EQ(head->GetNext(), third);
  EXPECT_EQ(second->GetNext(), nullptr);
  delete second;
  EXPECT_EQ(deleted, 1);
  log.clear();
  head->OnFlush(nullptr);
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  EXPECT_EQ(head->GetKey(), 1u);
  delete head;
  // The head takes the third node along, which brings the count from 1 to 3.
  EXPECT_EQ(deleted, 3);
}

// A context with the default projection (centre (320, 240), distance 512)
// over a 640 x 480 view port.
class ViewContext : public test_support::DrawlessParameterContext {
 public:
  ViewContext() {
    // The view test works from this projection together with the view port below, so the numbers
    // in the sphere test hold only while the two agree.
    const float screen[3] = {320.0f, 240.0f, 512.0f};
    SetProjectionScreen(screen, 1.0, 1.0);
  }
  int32_t GetViewPort(MGLImageRect* rect) override {
    if (rect) *rect = MGLImageRect(0, 0, 640, 480);
    return 0;
  }
};

TEST(S3DVertexBufferInterface, ModelIntoViewTestsTheWidenedSphere) {
  MemoryVertexBuffer vb;
  ViewContext rc;
  // Without a context there is no view to test against, and the answer is false.
  EXPECT_FALSE(vb.IsModelIntoView(nullptr, 0, 0));
  // At z = 512 the right plane passes x = 320; a centre at x = 340 lies
  // 20 x 512 / 603.8 = 16.96 outside it.
  vb.sphereCentre = S3DFloatVector{340.0f, 0.0f, 512.0f};
  vb.sphereRadius = 10.0;
  // A radius of 10 does not reach over the 16.96 to the plane, so the sphere is wholly outside.
  EXPECT_FALSE(vb.IsModelIntoView(&rc, 0, 0));
  EXPECT_TRUE(vb.IsModelIntoView(&rc, 1, 0));    // radius 20
  EXPECT_TRUE(vb.IsModelIntoView(&rc, 0, 7.5));  // radius 17.5
  // The -1 takes away the sphere's own radius and leaves the added 16, which is just short of
  // 16.96.
  EXPECT_FALSE(vb.IsModelIntoView(&rc, -1, 16));
  vb.sphereCentre = S3DFloatVector{0.0f, 0.0f, 512.0f};
  // On the view axis the centre itself is inside, so no widening is needed.
  EXPECT_TRUE(vb.IsModelIntoView(&rc, 0, 0));
}

// ---- Hostile use ----

TEST(S3DVertexDeviceBufferInterface, RefusesAChainThatLeadsBackToItself) {
  std::vector<int> log;
  int deleted = 0;
  auto* a = new CountingDeviceBuffer(&log, 1, &deleted);
  auto* b = new CountingDeviceBuffer(&log, 2, &deleted);
  auto* c = new CountingDeviceBuffer(&log, 3, &deleted);
  // A node linked to itself is the shortest loop. If it were accepted, a notification would never
  // end and the deletion would come back to a node already being deleted.
  EXPECT_FALSE(a->SetNext(a));
  EXPECT_EQ(a->GetNext(), nullptr);
  ASSERT_TRUE(a->SetNext(b));
  ASSERT_TRUE(b->SetNext(c));
  // The check has to follow the candidate's whole chain: a leads over b to c, so linking c to a
  // would close the loop. The next two calls try shorter ways back.
  EXPECT_FALSE(c->SetNext(a));
  EXPECT_FALSE(c->SetNext(b));
  EXPECT_FALSE(b->SetNext(a));
  EXPECT_EQ(b->GetNext(), c);  // refused: unchanged
  EXPECT_EQ(c->GetNext(), nullptr);
  // Inserting a fresh node after the head keeps the chain whole.
  auto* d = new CountingDeviceBuffer(&log, 4, &deleted);
  // The new node must take over the rest of the chain first. Linking a to d before that would drop
  // the only link from a to b, and b and c would be lost.
  ASSERT_TRUE(d->SetNext(a->GetNext()));
  // Replacing a link does not delete the node it led to: b is still alive behind d, as the log
  // shows next.
  ASSERT_TRUE(a->SetNext(d));
  a->OnFlush(nullptr);
  EXPECT_EQ(log, (std::vector<int>{1, 4, 2, 3}));
  // Setting null hands the rest back to the caller.
  EXPECT_TRUE(a->SetNext(nullptr));
  // The link was cut first, so this deletes a alone.
  delete a;
  EXPECT_EQ(deleted, 1);
  delete d;
  // Deleting d took b and c along: 1 + 3 = 4.
  EXPECT_EQ(deleted, 4);
}

TEST(S3DRenderBufferInterface, MatrixUniformFromNoMatricesPassesNothing) {
  MemoryVertexBuffer vb;
  // Null with a count above 0 is dropped before it reaches the virtual setter. This call has to
  // come first, since the check relies on the recorded type still being -1.
  vb.SetCustomShaderUniformMatrix3x3(u"m", nullptr, 5);
  EXPECT_EQ(vb.lastUniformType, -1);
  // With a count of 0 the null pointer is never read, so the call goes through and is recorded as
  // empty.
  vb.SetCustomShaderUniformMatrix3x3(u"m", nullptr, 0);
  EXPECT_EQ(vb.lastUniformType, uniformMatrix3x3);
  EXPECT_EQ(vb.lastUniformCount, 0u);
}

TEST(S3DRenderBufferInterface, PrimitiveVertexCountOfUnknownTypes) {
  // The two extreme values make sure that the type is checked on both sides before it is used.
  for (int32_t type : {-1, 6, 7, INT32_MIN, INT32_MAX}) EXPECT_EQ(GetPrimitiveVertexCount(type), 0) << type;
}

TEST(S4DFloatMatrix, SplitTransformTakesAZeroScaleAsOne) {
  // The translation stands in the last column and the scale in the last corner, here 0. Dividing
  // by it would give infinities; taken as 1, it leaves 2, 3, 6 and 4, 5, 7 as they are.
  S4DFloatMatrix m(2, 0, 0, 4, 0, 3, 0, 5, 0, 0, 6, 7, 0, 0, 0, 0);
  S3DFloatMatrix linear;
  S3DFloatVector translation;
  m.SplitTransform(linear, translation);
  EXPECT_EQ(linear.m[0][0], 2.0f);
  EXPECT_EQ(linear.m[2][2], 6.0f);
  EXPECT_EQ(translation.z, 7.0f);
  S3DMatrix wide;
  S3DVector wideTranslation;
  // The same split into double precision has to follow the same rule for the zero scale.
  m.SplitTransform(wide, wideTranslation);
  EXPECT_EQ(wide.m[1][1], 3.0);
  EXPECT_EQ(wideTranslation.x, 4.0);
  S4DMatrix d;
  // The double matrix is filled element by element from the float one, so it carries the same zero
  // corner into its own split.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) d.m[i][j] = m.m[i][j];
  d.SplitTransform(wide, wideTranslation);
  EXPECT_EQ(wide.m[2][2], 6.0);
  EXPECT_EQ(wideTranslation.y, 5.0);
}

}  // namespace
}  // namespace MirelGL
