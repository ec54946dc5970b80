// The GL copy of a render buffer on llvmpipe: layout sizes, vertex texture
// layouts, uploaded bytes read back with glGetBufferSubData (interleaved
// and planar, morph blocks, bone weights, indices), partial commits,
// instance records, vertex array sets, clearing, 16-bit index records and
// the vertex texture fill.
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_vertex_buffer_test {

using MirelGL::MGLOpenGLVertexBuffer;
using MirelGL::S2DFloatVector;
using MirelGL::S3DColor;
using MirelGL::S3DRenderBuffer;
using MirelGL::S4DFloatVector;
using Layout = MGLOpenGLVertexBuffer::VertexTextureLayout;
namespace gl = platform::gl;

// A mesh's arrays, owned by the test.
struct MeshData {
  // The length of positions is the vertex count. An empty vector for another array means the mesh
  // lacks it, and Record then passes null.
  std::vector<S4DFloatVector> positions, normals, axisX, axisY;
  std::vector<S2DFloatVector> uv;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> indices;
  // Indexed by bone, then vertex. weightPointers holds the address of each row, so it must be
  // rebuilt whenever the rows are, and a copied MeshData would still point at the rows of its
  // source.
  std::vector<std::vector<float>> weights;
  std::vector<float*> weightPointers;
  std::vector<std::vector<S4DFloatVector>> targetPositions, targetNormals;
  // Vertex v of target t sits at t x n + v, as the entry takes one pointer for all targets.
  std::vector<S4DFloatVector> targetVertices, targetNormalsAll;  // target after target

  // With all false the mesh has positions and indices only, which makes its vertex 16 bytes.
  MeshData(uint32_t n, uint32_t indexCount, bool all = true) {
    positions.resize(n);
    // Each vertex gets its own values, so a block read back from the wrong offset does not match
    // by chance.
    for (uint32_t v = 0; v < n; ++v) positions[v] = {float(v), float(v) + 0.5f, -float(v), 1.0f};
    if (all) {
      normals.resize(n);
      uv.resize(n);
      colors.resize(n);
      for (uint32_t v = 0; v < n; ++v) {
        normals[v] = {0.0f, 1.0f, float(v & 7), 0.0f};
        uv[v] = {float(v) / 8.0f, 1.0f - float(v) / 8.0f};
        colors[v] = {0xFF000000u | v, v * 3};
      }
    }
    indices.resize(indexCount);
    // Stays below n, so each index names a vertex: with n = 8 the list runs 0, 7, 6, 5, 4, 3.
    // Without vertices it divides by 1 instead of 0.
    for (uint32_t i = 0; i < indexCount; ++i) indices[i] = (i * 7) % (n ? n : 1);
  }
  // Bone b at vertex v weighs (b + 1) + v / 1000, so bone 0 at vertex 3 has 1.003. The weights do
  // not add up to 1; they only have to show which bone and vertex they came from.
  void AddBones(uint32_t bones) {
    weights.assign(bones, std::vector<float>(positions.size()));
    for (uint32_t b = 0; b < bones; ++b)
      for (size_t v = 0; v < positions.size(); ++v) weights[b][v] = float(b + 1) + float(v) / 1000.0f;
    weightPointers.clear();
    for (auto& w : weights) weightPointers.push_back(w.data());
  }
  // Both target arrays start as copies of the positions, the normals too. The difference to the
  // mesh's own normals is therefore not just the shift in y, and tests work it out from the
  // arrays. Must run after the positions are filled.
  void AddMorphTargets(uint32_t m) {
    targetPositions.assign(m, positions);
    targetNormals.assign(m, positions);
    targetVertices.clear();
    targetNormalsAll.clear();
    for (uint32_t t = 0; t < m; ++t) {
      for (auto& p : targetPositions[t]) p.x += float(t + 1);
      for (auto& p : targetNormals[t]) p.y += 2.0f * float(t + 1);
      targetVertices.insert(targetVertices.end(), targetPositions[t].begin(), targetPositions[t].end());
      targetNormalsAll.insert(targetNormalsAll.end(), targetNormals[t].begin(), targetNormals[t].end());
    }
  }
  // Records the mesh (the buffer copies the base arrays) and points the
  // entry's bone and morph arrays, which the recording does not take yet,
  // at this data.
  S3DRenderBuffer::RenderEntry* Record(S3DRenderBuffer& buffer) {
    // A new mesh goes to the end, so the count before recording is its index.
    const int32_t index = int32_t(buffer.GetMeshCount());
    EXPECT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, uint32_t(indices.size()), uint32_t(positions.size()),
                                         positions.data(), normals.empty() ? nullptr : normals.data(),
                                         uv.empty() ? nullptr : uv.data(), colors.empty() ? nullptr : colors.data(),
                                         indices.empty() ? nullptr : indices.data()),
              0);
    S3DRenderBuffer::RenderEntry* e = buffer.GetEntryAt(index);
    if (!e) return nullptr;
    // These pointers lead into this object's vectors, which must stay alive and unresized while a
    // commit reads them. Call Record before the GL copy lays out the mesh, since its offsets come
    // from these counts.
    e->countBone = uint32_t(weights.size());
    e->countWeightMap = uint32_t(weights.size());
    e->ppWeightRows = weightPointers.empty() ? nullptr : weightPointers.data();
    e->countMorphTarget = uint32_t(targetPositions.size());
    e->pvTargetVertex = targetVertices.empty() ? nullptr : targetVertices.data();
    e->pvTargetNormal = targetNormalsAll.empty() ? nullptr : targetNormalsAll.data();
    return e;
  }
};

// The multi-variant switch for one test.
struct MultiVariantSwitch {
  // Initialised before the constructor body runs, so it holds the value from before the switch.
  // The destructor puts it back even when an ASSERT leaves the test early. Create the switch
  // before the GL copy, which picks its layout by it.
  bool saved = MirelGL::g_enableMultiVariantDraw;
  explicit MultiVariantSwitch(bool on) { MirelGL::g_enableMultiVariantDraw = on; }
  ~MultiVariantSwitch() { MirelGL::g_enableMultiVariantDraw = saved; }
};

// Counts glBufferSubData calls per target.
struct SubDataCounter {
  // Static, because the hook is a plain function pointer and has no object to reach. Only one
  // counter may live at a time: a second would save Hook itself as the real call and recurse
  // without end.
  static inline int arrayCalls = 0, elementCalls = 0;
  static inline void (*real)(gl::GLenum, gl::GLintptr, gl::GLsizeiptr, const void*) = nullptr;
  static void Hook(gl::GLenum target, gl::GLintptr offset, gl::GLsizeiptr size, const void* data) {
    (target == gl::ELEMENT_ARRAY_BUFFER ? elementCalls : arrayCalls)++;
    // The call is passed on, so the bytes still reach the buffer and can be read back while
    // counting.
    real(target, offset, size, data);
  }
  SubDataCounter() {
    arrayCalls = elementCalls = 0;
    real = MirelGL::glBufferSubData;
    MirelGL::glBufferSubData = &Hook;
  }
  ~SubDataCounter() { MirelGL::glBufferSubData = real; }
};

// Needs the context current. It leaves the target bound to 0; the element binding belongs to the
// bound vertex array object, so a read-back with one bound takes away its index buffer.
std::vector<uint8_t> ReadBuffer(gl::GLenum target, uint32_t buffer, uint64_t offset, uint64_t bytes) {
  std::vector<uint8_t> out(bytes);
  MirelGL::glBindBuffer(target, buffer);
  MirelGL::glGetBufferSubData(target, gl::GLintptr(offset), gl::GLsizeiptr(bytes), out.data());
  MirelGL::glBindBuffer(target, 0);
  return out;
}

// Copies raw memory, so T must be trivially copyable and free of padding for the comparison to
// hold.
template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
  std::vector<uint8_t> out(v.size() * sizeof(T));
  // data() of an empty vector may be null, which memcpy does not allow even for 0 bytes.
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

TEST(VertexTextureLayout, RowsAndAreas) {
  struct Case {
    uint32_t n, e, m, b;
    Layout expected;
  } cases[] = {
      // width, height, morph rows, R1, bone rows, extended row and texels, F, area, capacity
      {100, 0, 2, 0, {32, 32, 0, 8, 4, 16, 20, 24, 0, 25, 25, 112}},
      {2000, 8, 0, 3, {128, 128, 0, 0, 16, 0, 16, 32, 2, 65, 66, 62}},
      // Tiny meshes keep the least width of 4.
      {1, 0, 0, 0, {4, 4, 0, 0, 1, 0, 1, 2, 0, 3, 3, 2}},
  };
  // In the first case 100 vertices at 32 texels a row need 4 rows per array. Two targets fill rows
  // 0 to 7 with positions and 8 to 15 with normals, so bone weights start at 16 and bone indices
  // at 20. In the second, 2000 vertices at 128 a row need 16 rows, and 8 extended values make 2
  // texels a vertex.
  for (const Case& c : cases) {
    const Layout l = MGLOpenGLVertexBuffer::ComputeVertexTextureLayout(c.n, c.e, c.m, c.b);
    const Layout& x = c.expected;
    EXPECT_EQ(l.width, x.width) << c.n;
    EXPECT_EQ(l.height, x.height) << c.n;
    EXPECT_EQ(l.morphNormalRow, x.morphNormalRow) << c.n;
    EXPECT_EQ(l.rowsPerArray, x.rowsPerArray) << c.n;
    EXPECT_EQ(l.boneWeightRow, x.boneWeightRow) << c.n;
    EXPECT_EQ(l.boneIndexRow, x.boneIndexRow) << c.n;
    EXPECT_EQ(l.extendRow, x.extendRow) << c.n;
    EXPECT_EQ(l.extendTexels, x.extendTexels) << c.n;
    EXPECT_EQ(l.firstFreeRow, x.firstFreeRow) << c.n;
    EXPECT_EQ(l.areaRow, x.areaRow) << c.n;
    EXPECT_EQ(l.areaCapacity, x.areaCapacity) << c.n;
  }
}

// Adds nothing of its own: OnDevice and m_context come from the base, and tests make their GL
// calls inside OnDevice.
class VertexBufferTest : public test_support::GlDeviceTest {};

// The copy is found by its runtime class on the render buffer, which is why the second call
// returns the same object instead of making another.
TEST_F(VertexBufferTest, FromRenderBufferAttachesOneCopy) {
  S3DRenderBuffer buffer;
  EXPECT_EQ(MGLOpenGLVertexBuffer::FromRenderBuffer(nullptr), nullptr);
  MeshData mesh(4, 6);
  mesh.Record(buffer);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(buffer.FindDeviceBufferOf(&MGLOpenGLVertexBuffer::m_RuntimeClass), vb);
  EXPECT_EQ(MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer), vb);
  EXPECT_EQ(vb->GetSlotCount(), 1u);
  // A mesh recorded later joins at the flush notice.
  MeshData more(3, 3);
  more.Record(buffer);
  vb->OnFlush(&buffer);
  EXPECT_EQ(vb->GetSlotCount(), 2u);
}

TEST_F(VertexBufferTest, InterleavedAndPlanarUploadsReadBack) {
  MultiVariantSwitch off(false);
  for (const bool interleaved : {true, false}) {
    S3DRenderBuffer buffer;
    // Set before the GL copy exists, as the layout is chosen from it.
    if (!interleaved) buffer.SetBufferControlFlags(MGLOpenGLVertexBuffer::kBufferNoInterleave);
    MeshData mesh(1000, 3000);
    mesh.Record(buffer);
    MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
    ASSERT_NE(vb, nullptr);
    // Room is counted as planar in both cases: 16 + 16 + 8 + 8 = 48 bytes a vertex. Interleaved
    // records drop the two w values and fill only 40 of them, so 8000 bytes stay unused.
    EXPECT_EQ(vb->GetVertexBytes(), 48000u);
    EXPECT_EQ(vb->GetIndexBytes(), 12000u);
    // An ASSERT inside the lambda leaves just the lambda; lines after OnDevice would still run.
    OnDevice([&] {
      ASSERT_TRUE(m_context->m_bMultiVariantDraw);
      MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->interleaved, interleaved);
      EXPECT_EQ(r->vertexCapacity, 48000u);
      std::vector<uint8_t> expected;
      if (interleaved) {
        expected.resize(40000);
        for (uint32_t v = 0; v < 1000; ++v) {
          // One record is 40 bytes: position at 0, normal at 12, texture coordinates at 24 and the
          // two colour words at 32.
          const float f[8] = {mesh.positions[v].x, mesh.positions[v].y, mesh.positions[v].z, mesh.normals[v].x,
                              mesh.normals[v].y,   mesh.normals[v].z,   mesh.uv[v].x,        mesh.uv[v].y};
          std::memcpy(&expected[40 * v], f, 32);
          std::memcpy(&expected[40 * v + 32], &mesh.colors[v], 8);
        }
      } else {
        // Planar blocks follow each other without gaps: positions at 0, normals at 16000,
        // coordinates at 32000, colours at 40000.
        for (const auto& part : {Bytes(mesh.positions), Bytes(mesh.normals), Bytes(mesh.uv), Bytes(mesh.colors)})
          expected.insert(expected.end(), part.begin(), part.end());
      }
      EXPECT_EQ(ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, 0, expected.size()), expected);
      EXPECT_EQ(ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, 0, 12000), Bytes(mesh.indices));
      // Nothing dirty: a second commit uploads nothing.
      SubDataCounter counter;
      EXPECT_EQ(vb->Commit(m_context), r);
      EXPECT_EQ(SubDataCounter::arrayCalls + SubDataCounter::elementCalls, 0);
    });
  }
}

TEST_F(VertexBufferTest, OneMeshChangeUploadsThatMeshOnly) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  std::vector<MeshData> meshes(3, MeshData(10, 30));
  for (MeshData& m : meshes) m.Record(buffer);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    S3DRenderBuffer::RenderEntry* entry = buffer.GetEntryAt(1);
    ASSERT_NE(entry, nullptr);
    // Writes to the buffer's own copy, because recording copied the arrays and a change to the
    // MeshData would not be seen.
    entry->pvVertex[3].x = 99.0f;
    vb->OnUpdatePrimitive(&buffer, 1, 0, 30, 10, entry->pvVertex, nullptr, nullptr, nullptr, nullptr);
    // Only the position pointer is given, so only that flag is set. This also shows that the first
    // commit cleared its flags. The mesh range is half open: 1 up to, not including, 2.
    EXPECT_EQ(r->dirtyFlags, MGLOpenGLVertexBuffer::uploadPositions);
    EXPECT_EQ(r->dirtyFirst, 1u);
    EXPECT_EQ(r->dirtyEnd, 2u);
    SubDataCounter counter;
    vb->Commit(m_context);
    // Positions cannot go up alone when interleaved, as they are mixed with the other values, so
    // the mesh's whole block is sent in one call.
    EXPECT_EQ(SubDataCounter::arrayCalls, 1) << "one interleaved block";
    EXPECT_EQ(SubDataCounter::elementCalls, 0);
    // Vertex 3 starts 3 records of 40 bytes into the mesh, and x is the first float of a record.
    const auto back = ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, vb->GetSlot(1)->vertexOffset + 40 * 3, 4);
    float x;
    std::memcpy(&x, back.data(), 4);
    EXPECT_EQ(x, 99.0f);
  });
}

TEST_F(VertexBufferTest, GrowthUploadsEveryMeshWhole) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  MeshData first(10, 12), second(20, 30);
  first.Record(buffer);
  S3DRenderBuffer::RenderEntry* entry = second.Record(buffer);
  ASSERT_NE(entry, nullptr);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    const uint64_t before = r->indexCapacity;
    // A new sub-index list marks only itself, yet the index buffer grows:
    // its new storage needs every list of every mesh again.
    std::vector<uint32_t> lod = {0, 1, 2, 3, 4, 5};
    entry->pSubIndex[1] = lod.data();
    entry->countSubIndex[1] = 6;
    // The notice counts triangles, not indices: 2 triangles for the 6 entries of the list.
    vb->OnUpdateSubIndices(&buffer, 1, 1, 0, 2, lod.data());
    vb->Commit(m_context);
    // Checks that the buffer really grew; without growth the read-back below would prove nothing
    // about the full upload.
    ASSERT_GT(r->indexCapacity, before);
    // 12 + 30 + 6 indices are expected, with the new list behind the main lists of both meshes.
    std::vector<uint32_t> expected = first.indices;
    expected.insert(expected.end(), second.indices.begin(), second.indices.end());
    expected.insert(expected.end(), lod.begin(), lod.end());
    EXPECT_EQ(ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, 0, expected.size() * 4), Bytes(expected));
    // The list dies with the lambda while the entry lives on in the render buffer, so the pointer
    // and count are taken back first.
    entry->pSubIndex[1] = nullptr;
    entry->countSubIndex[1] = 0;
  });
}

TEST_F(VertexBufferTest, MorphBlocksAndBoneWeightsInTheVertexBuffer) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  buffer.SetBufferControlFlags(MGLOpenGLVertexBuffer::kBufferNoInterleave);
  MeshData mesh(5, 3, false);
  mesh.AddMorphTargets(2);
  // Six bones need two groups of four. The second holds bones 4 and 5, and its last two components
  // are filled with 0.
  mesh.AddBones(6);
  mesh.Record(buffer);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  const MGLOpenGLVertexBuffer::MeshSlot* slot = vb->GetSlot(0);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->cpuOnly);
  EXPECT_FALSE(slot->vertexTexture);
  // Positions, then 2 x 80 n, then 2 groups of 16 n.
  EXPECT_EQ(slot->morphOffset, 5u * 16);
  // With 5 vertices the positions take 80 bytes and each target 400, so weights start at 80 + 800
  // = 880 and end at 1040.
  EXPECT_EQ(slot->boneWeightOffset, 5u * 16 + 2 * 80 * 5);
  EXPECT_EQ(vb->GetVertexBytes(), 5u * 16 + 2 * 80 * 5 + 2 * 16 * 5);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    for (uint32_t t = 0; t < 2; ++t) {
      // A target's block is 80 bytes for each vertex. Positions come first and normals follow 16 n
      // bytes later, which for 5 vertices happens to be 80 as well.
      const uint64_t base = slot->morphOffset + 80ull * 5 * t;
      EXPECT_EQ(ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, base, 80), Bytes(mesh.targetPositions[t])) << t;
      EXPECT_EQ(ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, base + 80, 80), Bytes(mesh.targetNormals[t])) << t;
    }
    std::vector<float> expected;
    for (uint32_t g = 0; g < 2; ++g)
      for (uint32_t v = 0; v < 5; ++v)
        for (uint32_t j = 0; j < 4; ++j) expected.push_back(4 * g + j < 6 ? mesh.weights[4 * g + j][v] : 0.0f);
    EXPECT_EQ(ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, slot->boneWeightOffset, 160), Bytes(expected));
  });
}

TEST_F(VertexBufferTest, SixteenBitRecords) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  MeshData small(10, 6);
  small.indices = {0, 1, 2, 7, 8, 9};
  MeshData large(70000, 3, false);
  large.indices = {0, 1, 69999};
  small.Record(buffer);
  large.Record(buffer);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  OnDevice([&] {
    const bool saved = m_context->m_bElementIndexUint;
    // Turned off just while the resource is made, since that is when its index type is fixed. The
    // context gets its value back at once, and the later commit still writes shorts.
    m_context->m_bElementIndexUint = false;
    MGLOpenGLVertexBuffer::GLResource* r = vb->GetResource(m_context);
    m_context->m_bElementIndexUint = saved;
    ASSERT_EQ(r->indexType, gl::UNSIGNED_SHORT);
    SubDataCounter counter;
    vb->Commit(m_context);
    EXPECT_EQ(SubDataCounter::elementCalls, 1) << "the large mesh's indices are not uploaded cut";
    EXPECT_TRUE(r->IsMeshDrawable(0));
    // Index 69999 is above 65535 and would be cut to another vertex, so the mesh is marked not
    // drawable in this resource instead.
    EXPECT_FALSE(r->IsMeshDrawable(1));
    const std::vector<uint16_t> shorts = {0, 1, 2, 7, 8, 9};
    // Six indices of 2 bytes each make 12 bytes.
    EXPECT_EQ(ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, 0, 12), Bytes(shorts));
  });
}

TEST_F(VertexBufferTest, InstanceRecords) {
  S3DRenderBuffer buffer;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->GetResource(m_context);
    // The last element is 2, and the record holds the first twelve divided by it: 2, 4, 6 become
    // 1, 2, 3. The second matrix is the identity.
    MirelGL::S4DFloatMatrix m[2] = {MirelGL::S4DFloatMatrix(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 0, 0, 0, 2),
                                    MirelGL::S4DFloatMatrix()};
    const S3DColor colors[2] = {{0x11223344u, 0x55667788u}, {1, 2}};
    EXPECT_TRUE(r->ReserveInstances(2));
    // The return value tells whether storage was made anew, so false here means the buffer was
    // kept.
    EXPECT_FALSE(r->ReserveInstances(2)) << "large enough already";
    r->UploadInstances(m, colors, 2);
    // A record is 12 floats and two colour words, 48 + 8 = 56 bytes, so two take 112 and the
    // second starts at 56.
    EXPECT_EQ(r->instanceCapacity, 112u);
    const auto back = ReadBuffer(gl::ARRAY_BUFFER, r->instanceBuffer, 0, 112);
    float f[12];
    std::memcpy(f, back.data(), 48);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f[i], float(i + 1)) << i;
    S3DColor c;
    std::memcpy(&c, back.data() + 48, 8);
    EXPECT_EQ(c.rgbMul, 0x11223344u);
    EXPECT_EQ(c.rgbAdd, 0x55667788u);
    std::memcpy(f, back.data() + 56, 48);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[5], 1.0f);
    EXPECT_EQ(f[1], 0.0f);
    // Counts whose scratch words overflow 32 bits upload nothing: the
    // capacity and the records already there stay.
    for (uint32_t huge : {0x20000000u, 0x12492493u, 0xFFFFFFFFu}) {
      // A record is 14 words, and 0x12492493 x 14 is 2^32 + 10, which would wrap to a scratch of
      // 10 words. The arrays hold just two instances, so a count let through would also read past
      // them.
      r->UploadInstances(m, colors, huge);
      EXPECT_EQ(r->instanceCapacity, 112u) << huge;
    }
    EXPECT_EQ(ReadBuffer(gl::ARRAY_BUFFER, r->instanceBuffer, 0, 112), back);
  });
}

TEST_F(VertexBufferTest, AFifthProgramTakesTheLeastRecentlyUsedSet) {
  S3DRenderBuffer buffer;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->GetResource(m_context);
    // Programs only serve as keys here.
    MirelGL::MGLOpenGLShaderProgram* programs[5];
    // Made-up addresses, distinct and not null. They are compared but must not be followed, so
    // code that reads a program while choosing a set would break this test.
    for (int p = 0; p < 5; ++p) programs[p] = reinterpret_cast<MirelGL::MGLOpenGLShaderProgram*>(uintptr_t(0x1000 + 16 * p));
    for (int p = 0; p < 4; ++p) {
      MGLOpenGLVertexBuffer::VertexArrayEntry* e = r->GetVertexArrays(programs[p], 1, 2);
      ASSERT_NE(e, nullptr);
      // Marks the entry as set up, so that a reused set shows whether it was reset.
      e->needsSetup = false;
    }
    EXPECT_EQ(r->GetVertexArraySetCount(), 4u);
    // Program 1 used again: program 0 is now the least recently used.
    r->GetVertexArraySet(programs[1]);
    // Sets are kept in order of use with the latest in front, so a lookup also changes the order.
    EXPECT_EQ(r->GetVertexArraySetAt(0)->program, programs[1]);
    MGLOpenGLVertexBuffer::VertexArraySet* taken = r->GetVertexArraySet(programs[4]);
    EXPECT_EQ(r->GetVertexArraySetCount(), 4u);
    EXPECT_EQ(taken->program, programs[4]);
    // The set now serves another program, whose attributes may differ, so its vertex arrays have
    // to be set up again.
    EXPECT_TRUE(taken->entries[1].needsSetup);
    for (uint32_t s = 0; s < 4; ++s) EXPECT_NE(r->GetVertexArraySetAt(s)->program, programs[0]);
  });
}

TEST_F(VertexBufferTest, ClearingKeepsOrDropsTheRecords) {
  MultiVariantSwitch off(false);
  for (const bool keep : {true, false}) {
    S3DRenderBuffer buffer;
    if (keep) buffer.SetBufferControlFlags(MirelGL::bufferKeepDeviceBuffer);
    MeshData mesh(10, 12);
    mesh.Record(buffer);
    MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
    OnDevice([&] {
      MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
      ASSERT_NE(r, nullptr);
      // Taken before clearing, because without the keep flag the resource is gone afterwards and r
      // must not be read.
      const uint32_t name = r->vertexBuffer;
      const uint32_t before = m_context->m_vertexBufferBytes;
      // Called with the context current, so GL names can be deleted right away. Slots and byte
      // counts drop to zero in both cases; the flag only decides about the resource and its GL
      // buffers.
      vb->OnClearBuffer(&buffer);
      EXPECT_EQ(vb->GetSlotCount(), 0u);
      EXPECT_EQ(vb->GetVertexBytes(), 0u);
      EXPECT_EQ(vb->GetIndexBytes(), 0u);
      if (keep) {
        EXPECT_EQ(vb->GetFirstResource(), r);
        EXPECT_TRUE(MirelGL::glIsBuffer(name));
      } else {
        EXPECT_EQ(vb->GetFirstResource(), nullptr);
        EXPECT_FALSE(MirelGL::glIsBuffer(name));
        // The context keeps a running total of vertex buffer bytes, which has to fall when the
        // storage is released.
        EXPECT_LT(m_context->m_vertexBufferBytes, before);
      }
    });
  }
}

TEST_F(VertexBufferTest, VertexTextureOfAMorphedMesh) {
  MultiVariantSwitch on(true);
  S3DRenderBuffer buffer;
  MeshData mesh(100, 3);
  mesh.AddMorphTargets(2);
  mesh.Record(buffer);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  const MGLOpenGLVertexBuffer::MeshSlot* slot = vb->GetSlot(0);
  ASSERT_TRUE(slot->vertexTexture);
  EXPECT_EQ(slot->morphOffset, 0u) << "morph data lives in the texture";
  MirelGL::MGLImageObject* image = vb->GetVertexImage(0);
  ASSERT_NE(image, nullptr);
  MirelGL::MGLImageInfo info;
  ASSERT_EQ(image->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 32);
  EXPECT_EQ(info.format, MGLOpenGLVertexBuffer::kVertexTextureFormat);
  EXPECT_TRUE(image->GetImageName() == u"texture for vertex");
  OnDevice([&] { ASSERT_NE(vb->Commit(m_context), nullptr); });
  auto* pixels = static_cast<const uint8_t*>(image->LockBuffer(&info, MirelGL::MGLImageObject::lockRead, nullptr));
  ASSERT_NE(pixels, nullptr);
  const auto texel = [&](uint32_t row, uint32_t v) {
    // Vertices wrap every 32 texels: vertex 37 is column 5 of the array's second row. Lines are
    // stepped by the pitch in bytes, which may be larger than the texels need.
    const float* p = reinterpret_cast<const float*>(pixels + size_t(row + v / 32) * size_t(info.pitchLine)) + 4 * (v % 32);
    return std::vector<float>(p, p + 3);
  };
  // Target t moves x by t + 1 and its normals' y by 2 (t + 1).
  EXPECT_EQ(texel(0, 37), (std::vector<float>{1.0f, 0.0f, 0.0f}));
  // 100 vertices take 4 rows, so target 1 starts at row 4. Its x moves by 2, and the texture
  // stores that difference, not the moved position.
  EXPECT_EQ(texel(4, 37), (std::vector<float>{2.0f, 0.0f, 0.0f}));
  // Normals start at row 8, after two targets of 4 rows, and target 1 adds 4 more. Vertex 99 has y
  // = 99.5 + 4 in the target and 1 in the mesh, so the difference is 102.5.
  const std::vector<float> normalDelta = texel(8 + 4, 99);
  EXPECT_EQ(normalDelta[0], mesh.targetNormals[1][99].x - mesh.normals[99].x);
  EXPECT_EQ(normalDelta[1], mesh.targetNormals[1][99].y - mesh.normals[99].y);
  image->UnlockBuffer(MirelGL::MGLImageObject::lockRead);
}

TEST_F(VertexBufferTest, SubIndexListsFollowTheMainIndices) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  MeshData mesh(8, 6);
  std::vector<uint32_t> lod1 = {0, 2, 4}, lod2 = {1, 3, 5, 7, 6, 5};
  S3DRenderBuffer::RenderEntry* entry = mesh.Record(buffer);
  ASSERT_NE(entry, nullptr);
  entry->pSubIndex[0] = entry->pIndex;  // the main list is not laid out twice
  entry->countSubIndex[0] = 6;
  entry->pSubIndex[1] = lod1.data();
  entry->countSubIndex[1] = 3;
  entry->pSubIndex[2] = lod2.data();
  entry->countSubIndex[2] = 6;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  const MGLOpenGLVertexBuffer::MeshSlot* slot = vb->GetSlot(0);
  // List 0 is the same pointer as the main indices and shares their offset. The others follow: 6 x
  // 4 = 24, then 24 + 3 x 4 = 36, and the end at 36 + 24 = 60.
  EXPECT_EQ(slot->subIndexOffset[0], 0u);
  EXPECT_EQ(slot->subIndexOffset[1], 24u);
  EXPECT_EQ(slot->subIndexOffset[2], 36u);
  EXPECT_EQ(vb->GetIndexBytes(), 60u);
  // A list given later gets room for its triangles behind the others.
  std::vector<uint32_t> lod3 = {7, 6, 5};
  // The entry does not know this list yet, so its room comes from the triangle count of the
  // notice: 1 x 3 x 4 = 12 bytes, from 60 to 72.
  vb->OnUpdateSubIndices(&buffer, 0, 3, 0, 1, lod3.data());
  EXPECT_EQ(slot->subIndexOffset[3], 60u);
  EXPECT_EQ(vb->GetIndexBytes(), 72u);
  // Set before the commit, so the entry and the layout agree on the list when it is uploaded.
  entry->pSubIndex[3] = lod3.data();
  entry->countSubIndex[3] = 3;
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    std::vector<uint32_t> expected = mesh.indices;
    for (const auto* list : {&lod1, &lod2, &lod3}) expected.insert(expected.end(), list->begin(), list->end());
    EXPECT_EQ(ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, 0, 72), Bytes(expected));
  });
}

TEST_F(VertexBufferTest, VertexTextureOfASkinnedMeshWithExtendedValues) {
  MultiVariantSwitch on(true);
  S3DRenderBuffer buffer;
  MeshData mesh(2000, 3);
  mesh.AddBones(3);
  std::vector<uint32_t> extended(2000 * 8);
  // The product is cut to 32 bits, which gives varied bit patterns; some of them may not be
  // ordinary floats.
  for (size_t i = 0; i < extended.size(); ++i) extended[i] = uint32_t(i * 2654435761u);
  S3DRenderBuffer::RenderEntry* entry = mesh.Record(buffer);
  ASSERT_NE(entry, nullptr);
  entry->nExtendAttributes = 8;
  entry->pExtendAttribute = extended.data();
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  const MGLOpenGLVertexBuffer::MeshSlot* slot = vb->GetSlot(0);
  ASSERT_TRUE(slot->vertexTexture);
  EXPECT_EQ(slot->boneWeightOffset, 0u) << "weights live in the texture";
  EXPECT_EQ(slot->layout.width, 128u);
  EXPECT_EQ(slot->layout.height, 128u);
  EXPECT_EQ(slot->layout.areaRow, 66u);
  OnDevice([&] { ASSERT_NE(vb->Commit(m_context), nullptr); });
  MirelGL::MGLImageObject* image = vb->GetVertexImage(0);
  MirelGL::MGLImageInfo info;
  auto* pixels = static_cast<const uint8_t*>(image->LockBuffer(&info, MirelGL::MGLImageObject::lockRead, nullptr));
  ASSERT_NE(pixels, nullptr);
  const auto texel = [&](uint32_t row, uint32_t i) {
    // Vertex 1337 is row 10, column 57 at 128 texels a row, and 1999 lies in row 15, the last of
    // its array.
    const float* p = reinterpret_cast<const float*>(pixels + size_t(row + i / 128) * size_t(info.pitchLine)) + 4 * (i % 128);
    return std::vector<float>(p, p + 4);
  };
  for (uint32_t v : {0u, 1337u, 1999u}) {
    // Three bones fill three components of the texel, and the unused fourth must read 0.
    EXPECT_EQ(texel(0, v), (std::vector<float>{mesh.weights[0][v], mesh.weights[1][v], mesh.weights[2][v], 0.0f}));
    // Without index maps a component's bone is its own number.
    EXPECT_EQ(texel(16, v), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    for (uint32_t k = 0; k < 2; ++k) {
      // Eight values make two texels a vertex, so they are indexed by 2 v + k. The last one, 3999,
      // lies in row 32 + 31 = 63.
      const std::vector<float> t = texel(32, 2 * v + k);
      // Compared as bits: the values are integers stored in float texels, and a pattern that reads
      // as NaN would not equal itself.
      EXPECT_EQ(std::memcmp(t.data(), &extended[8 * v + 4 * k], 16), 0) << v << " " << k;
    }
  }
  image->UnlockBuffer(MirelGL::MGLImageObject::lockRead);
}

TEST_F(VertexBufferTest, AnOversizedVertexTextureLeavesTheMeshToTheProcessor) {
  MultiVariantSwitch on(true);
  S3DRenderBuffer buffer;
  // 3 M vertices and 8 targets need more rows than any texture has. The
  // layout reads counts only: a small recorded mesh stands in, its counts
  // put back before the buffer goes.
  MeshData small(4, 3);
  S3DRenderBuffer::RenderEntry* entry = small.Record(buffer);
  ASSERT_NE(entry, nullptr);
  // Changed before the GL copy is made, so the layout sees the large count. The arrays still hold
  // 4 vertices, which is why this test must not commit.
  entry->countVertex = 3000000;
  entry->countMorphTarget = 8;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  const MGLOpenGLVertexBuffer::MeshSlot* slot = vb->GetSlot(0);
  EXPECT_TRUE(slot->cpuOnly);
  EXPECT_FALSE(slot->vertexTexture);
  EXPECT_EQ(vb->GetVertexImage(0), nullptr);
  // A mesh with too many weights per vertex stays on the processor too.
  MeshData boned(4, 3);
  S3DRenderBuffer::RenderEntry* bones = boned.Record(buffer);
  ASSERT_NE(bones, nullptr);
  // Six weights do not fit the one texel of four that a vertex has in the texture. With the switch
  // off, the morph block test puts six bones in the vertex buffer as two groups.
  bones->countBone = 6;
  // Lays out the second mesh, so the bone count has to be set before this call and may be put back
  // after it.
  vb->OnFlush(&buffer);
  EXPECT_TRUE(vb->GetSlot(1)->cpuOnly);
  bones->countBone = 0;
  entry->countVertex = 4;
  entry->countMorphTarget = 0;
}

}  // namespace
