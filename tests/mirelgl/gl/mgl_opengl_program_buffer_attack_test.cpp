// Hostile uses of GLSL programs and GL vertex buffers on llvmpipe:
// uniforms declared away from the device thread, meshes that grow after
// their GL space was laid out, bone rows beyond the weight maps, and a
// render buffer cleared while the device thread commits it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/gl_device_test.h"

namespace {

using MirelGL::MGLOpenGLShaderProgram;
using MirelGL::MGLOpenGLVertexBuffer;
using MirelGL::S2DFloatVector;
using MirelGL::S3DColor;
using MirelGL::S3DRenderBuffer;
using MirelGL::S3DShaderUniformValue;
using MirelGL::S4DFloatVector;
namespace gl = platform::gl;

class TestProgram : public MGLOpenGLShaderProgram {
 public:
  using MGLOpenGLShaderProgram::MGLOpenGLShaderProgram;
  void SetPerspectiveView(const MirelGL::S4DFloatMatrix&) override {}
  void SetViewParameters(float, float, float) override {}
  void SetModelView(const MirelGL::S4DFloatMatrix&, bool) override {}
};

constexpr const char* kVertex =
    "#version 330 core\n"
    "layout(location = 0) in vec4 p;\n"
    "uniform vec4 u_first;\n"
    "uniform vec4 u_color;\n"
    "uniform float u_unused;\n"
    "out vec4 v;\n"
    "void main() { v = u_first + u_color; gl_Position = p; }\n";
constexpr const char* kFragment =
    "#version 330 core\n"
    "in vec4 v;\n"
    "out vec4 o;\n"
    "void main() { o = v; }\n";

struct MultiVariantSwitch {
  bool saved = MirelGL::g_enableMultiVariantDraw;
  explicit MultiVariantSwitch(bool on) { MirelGL::g_enableMultiVariantDraw = on; }
  ~MultiVariantSwitch() { MirelGL::g_enableMultiVariantDraw = saved; }
};

std::vector<uint8_t> ReadBuffer(gl::GLenum target, uint32_t buffer, uint64_t offset, uint64_t bytes) {
  std::vector<uint8_t> out(bytes);
  MirelGL::glBindBuffer(target, buffer);
  MirelGL::glGetBufferSubData(target, gl::GLintptr(offset), gl::GLsizeiptr(bytes), out.data());
  MirelGL::glBindBuffer(target, 0);
  return out;
}

class GlAttackTest : public test_support::GlDeviceTest {};

// Uniform declarations come from any thread; the location must be the
// program's own, not what GL says with no context current.
TEST_F(GlAttackTest, UniformDeclaredOffTheDeviceThreadGetsItsLocation) {
  TestProgram program(m_context);
  int32_t expected = -2;
  OnDevice([&] {
    MGLOpenGLShaderProgram::SourcePiece vertex, fragment;
    vertex.text = kVertex;
    fragment.text = kFragment;
    ASSERT_EQ(program.CompileProgram(&vertex, 1, nullptr, 0, &fragment, 1, nullptr), 0);
    expected = MirelGL::glGetUniformLocation(program.GetProgram(), "u_color");
  });
  ASSERT_GE(expected, 0);
  std::thread other([&] {
    program.DeclareUniform(u"u_unused", S3DShaderUniformValue::typeFloat, 1);
    program.DeclareUniform(u"no_such_uniform", S3DShaderUniformValue::typeFloat, 1);
    program.DeclareUniform(u"u_color", S3DShaderUniformValue::typeVec4, 1);
  });
  other.join();
  program.DeclareUniform(u"u_color", S3DShaderUniformValue::typeVec4, 1);  // once only
  EXPECT_EQ(program.GetUniformCount(), 1u);
  EXPECT_LT(program.FindUniform(u"u_unused"), 0);
  const MGLOpenGLShaderProgram::UniformRecord* record = program.GetUniform(program.FindUniform(u"u_color"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->location, expected);
  OnDevice([&] { program.ReleaseObjects(); });
}

// One merged triangle list, filled with positions from `base` on.
int32_t AddPart(S3DRenderBuffer& buffer, uint32_t n, float base) {
  MirelGL::S3DVertexBufferInterface::PrimitiveBuffer prm;
  if (buffer.AllocatePrimitiveBuffer(prm, 4, n, n) != 0 || !prm.pvVertex) {
    buffer.Unlock();
    return 1;
  }
  for (uint32_t v = 0; v < n; ++v) {
    prm.pvVertex[v] = {base + float(v), 1.0f, 2.0f, 1.0f};
    if (prm.pvNormal) prm.pvNormal[v] = {0.0f, 0.0f, 1.0f, 0.0f};
    if (prm.pvUVMap) prm.pvUVMap[v] = {0.5f, 0.5f};
    if (prm.pColor) prm.pColor[v] = {0xFFFFFFFFu, 0};
    if (prm.pIndexedList) prm.pIndexedList[v] = v;
  }
  return buffer.AddPrimitiveBuffer(nullptr, 0, 4, prm, n, n);
}

// A merged part lengthens the last mesh after its GL space was laid out;
// the next mesh's bytes must survive and the whole mesh must arrive.
TEST_F(GlAttackTest, MeshGrownAfterLayoutGetsNewSpace) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  buffer.SetBufferControlFlags(MirelGL::bufferAutoMerge | MGLOpenGLVertexBuffer::kBufferNoInterleave);
  // A first round sizes the merge slot; the clear keeps its room.
  ASSERT_EQ(AddPart(buffer, 96, 0.0f), 0);
  ASSERT_EQ(AddPart(buffer, 96, 0.0f), 0);
  buffer.ClearBuffer();

  ASSERT_EQ(AddPart(buffer, 96, 0.0f), 0);
  ASSERT_EQ(buffer.GetMeshCount(), 1u);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  std::vector<S4DFloatVector> other(30, S4DFloatVector{-7.0f, -7.0f, -7.0f, 1.0f});
  std::vector<uint32_t> otherIndices(30);
  for (uint32_t i = 0; i < 30; ++i) otherIndices[i] = i;
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 30, 30, other.data(), nullptr, nullptr, nullptr,
                                       otherIndices.data()),
            0);
  buffer.Flush();
  ASSERT_EQ(vb->GetSlotCount(), 2u);
  OnDevice([&] { ASSERT_NE(vb->Commit(m_context), nullptr); });

  // The second part joins the first mesh.
  ASSERT_EQ(AddPart(buffer, 96, 96.0f), 0);
  S3DRenderBuffer::RenderEntry* grown = buffer.GetEntryAt(0);
  ASSERT_NE(grown, nullptr);
  if (grown->countVertex != 192u) GTEST_SKIP() << "the part was not merged";
  buffer.Flush();
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    const MGLOpenGLVertexBuffer::MeshSlot* a = vb->GetSlot(0);
    const MGLOpenGLVertexBuffer::MeshSlot* b = vb->GetSlot(1);
    ASSERT_TRUE(a && b);
    EXPECT_LE(vb->GetVertexBytes(), r->vertexCapacity);
    const std::vector<uint8_t> positions = ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, a->vertexOffset, 16 * 192);
    EXPECT_EQ(std::memcmp(positions.data(), grown->pvVertex, positions.size()), 0);
    const std::vector<uint8_t> kept = ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, b->vertexOffset, 16 * 30);
    EXPECT_EQ(std::memcmp(kept.data(), other.data(), kept.size()), 0);
    const std::vector<uint8_t> indices =
        ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, a->indexOffset, 4ull * grown->countIndex);
    EXPECT_EQ(std::memcmp(indices.data(), grown->pIndex, indices.size()), 0);
    const std::vector<uint8_t> keptIndices =
        ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, b->indexOffset, 4 * 30);
    EXPECT_EQ(std::memcmp(keptIndices.data(), otherIndices.data(), keptIndices.size()), 0);
  });
}

// More bones than weight maps: the vertex texture reads only the maps
// there are (the vertex buffer's blocks do the same).
TEST_F(GlAttackTest, BoneRowsStopAtTheWeightMaps) {
  MultiVariantSwitch on(true);
  S3DRenderBuffer buffer;
  const uint32_t n = 64;
  std::vector<S4DFloatVector> positions(n, S4DFloatVector{1.0f, 2.0f, 3.0f, 1.0f});
  std::vector<uint32_t> indices(n);
  for (uint32_t i = 0; i < n; ++i) indices[i] = i;
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, n, n, positions.data(), nullptr, nullptr, nullptr,
                                       indices.data()),
            0);
  std::vector<float> w0(n, 0.25f), w1(n, 0.75f);
  // Exactly two row pointers: a read of a third runs off the array.
  auto* rows = new float*[2]{w0.data(), w1.data()};
  S3DRenderBuffer::RenderEntry* e = buffer.GetEntryAt(0);
  ASSERT_NE(e, nullptr);
  e->countBone = 4;
  e->countWeightMap = 2;
  e->ppWeightRows = rows;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  ASSERT_TRUE(vb->GetSlot(0)->vertexTexture);
  OnDevice([&] { ASSERT_NE(vb->Commit(m_context), nullptr); });
  MirelGL::MGLImageObject* image = vb->GetVertexImage(0);
  ASSERT_NE(image, nullptr);
  MirelGL::MGLImageInfo info;
  auto* pixels = static_cast<uint8_t*>(image->LockBuffer(&info, MirelGL::MGLImageObject::lockRead, nullptr));
  ASSERT_NE(pixels, nullptr);
  const float* texel = reinterpret_cast<const float*>(pixels + uint64_t(vb->GetSlot(0)->layout.boneWeightRow) *
                                                                   uint64_t(info.pitchLine));
  EXPECT_EQ(texel[0], 0.25f);
  EXPECT_EQ(texel[1], 0.75f);
  EXPECT_EQ(texel[2], 0.0f);
  EXPECT_EQ(texel[3], 0.0f);
  image->UnlockBuffer(MirelGL::MGLImageObject::lockRead);
  buffer.ClearBuffer();
  delete[] rows;
}

// The device thread commits and asks drawability while another thread
// clears the render buffer and records meshes again.
TEST_F(GlAttackTest, ClearAndRecordWhileTheDeviceCommits) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  std::vector<S4DFloatVector> positions(300, S4DFloatVector{1.0f, 2.0f, 3.0f, 1.0f});
  std::vector<S4DFloatVector> normals(300, S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
  std::vector<uint32_t> indices(300);
  for (uint32_t i = 0; i < 300; ++i) indices[i] = i;
  auto record = [&] {
    for (int k = 0; k < 4; ++k)
      buffer.AddIndexedPrimitive(nullptr, 0, 4, 300, 300, positions.data(), normals.data(), nullptr, nullptr,
                                 indices.data());
    buffer.Flush();
  };
  record();
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 40; ++round) {
      buffer.ClearBuffer();
      record();
    }
    done = true;
  });
  while (!done) {
    OnDevice([&] {
      MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
      ASSERT_NE(r, nullptr);
      for (uint32_t i = 0; i < 8; ++i) r->IsMeshDrawable(i);
    });
  }
  writer.join();
  buffer.ClearBuffer();
}

}  // namespace
