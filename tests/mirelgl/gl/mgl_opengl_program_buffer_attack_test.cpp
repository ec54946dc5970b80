// Hostile uses of GLSL programs and GL vertex buffers on llvmpipe:
// uniforms declared away from the device thread, meshes that grow after
// their GL space was laid out, bone rows beyond the weight maps, and a
// render buffer cleared while the device thread commits it.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <limits>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_program_buffer_attack_test {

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

// Merged parts carry a mesh past 65,536 vertices after its layout: on a
// record with 16-bit indices it is then not drawn, and no cut index goes up.
TEST_F(GlAttackTest, MeshGrownPastSixteenBitIndicesIsNotDrawn) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  buffer.SetBufferControlFlags(MirelGL::bufferAutoMerge);
  ASSERT_EQ(AddPart(buffer, 39999, 0.0f), 0);
  ASSERT_EQ(AddPart(buffer, 39999, 0.0f), 0);
  buffer.ClearBuffer();
  ASSERT_EQ(AddPart(buffer, 39999, 0.0f), 0);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  MGLOpenGLVertexBuffer::GLResource* r = nullptr;
  OnDevice([&] {
    const bool saved = m_context->m_bElementIndexUint;
    m_context->m_bElementIndexUint = false;
    r = vb->GetResource(m_context);
    m_context->m_bElementIndexUint = saved;
    ASSERT_EQ(r->indexType, gl::UNSIGNED_SHORT);
    vb->Commit(m_context);
    EXPECT_TRUE(r->IsMeshDrawable(0));
  });
  ASSERT_EQ(AddPart(buffer, 39999, 39999.0f), 0);
  if (buffer.GetEntryAt(0)->countVertex != 79998u) GTEST_SKIP() << "the part was not merged";
  buffer.Flush();
  OnDevice([&] {
    vb->Commit(m_context);
    EXPECT_FALSE(r->IsMeshDrawable(0));
    // Nothing past the first part's 16-bit indices was written.
    const std::vector<uint8_t> after =
        ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, vb->GetSlot(0)->indexOffset, 2 * 79998);
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != 0) {
        ADD_FAILURE() << "index bytes written at " << i;
        break;
      }
  });
}

// A clear (or the copy's end) on another thread has taken a record from
// the list and is deleting it when the context's teardown notice reaches
// the record: the notice must leave it to them, not delete it a second time.
TEST_F(GlAttackTest, TeardownNoticeLeavesARecordTakenByAClear) {
  S3DRenderBuffer buffer;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  OnDevice([&] {
    // Joined to the context's notices but in no list, as after the take.
    auto* taken = new MGLOpenGLVertexBuffer::GLResource(vb, m_context);
    taken->OnNotify(m_context);
    EXPECT_EQ(vb->GetFirstResource(), nullptr);
    delete taken;  // the taker's delete
    // A listed record still leaves with its context.
    MGLOpenGLVertexBuffer::GLResource* listed = vb->GetResource(m_context);
    ASSERT_NE(listed, nullptr);
    listed->OnNotify(m_context);
    EXPECT_EQ(vb->GetFirstResource(), nullptr);
  });
}

// The first mesh draws without an index list, so its own sub-index list
// starts at index byte 0: it must still be uploaded.
TEST_F(GlAttackTest, SubIndexListAtIndexByteZero) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  std::vector<S4DFloatVector> strip(6, S4DFloatVector{1.0f, 2.0f, 3.0f, 1.0f});
  ASSERT_EQ(buffer.AddTriangleStrip(nullptr, 0, 4, strip.data(), nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(buffer.GetEntryAt(0)->pIndex, nullptr);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  const std::vector<uint32_t> sub = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(buffer.UpdateSubIndexedTriangleList(0, 1, 0, 2, sub.data()), 0);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->indexType, gl::UNSIGNED_INT);
    const std::vector<uint8_t> bytes =
        ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, vb->GetSlot(0)->subIndexOffset[1], 4 * sub.size());
    EXPECT_EQ(std::memcmp(bytes.data(), sub.data(), bytes.size()), 0);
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
    // The context's own commit job, as a caller posts it.
    EXPECT_EQ(m_context->CommitVertexBuffer(&buffer, 60000), 0);
    OnDevice([&] {
      // The record lives while the buffer is held, as a draw holds it.
      buffer.Lock();
      MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
      EXPECT_NE(r, nullptr);
      for (uint32_t i = 0; r && i < 8; ++i) r->IsMeshDrawable(i);
      buffer.Unlock();
    });
  }
  writer.join();
  buffer.ClearBuffer();
}

// Binaries that lie: cut at many lengths, another format word, bytes
// flipped. Each load fails with 1 (never a crash) and leaves its program
// for ReleaseObjects.
TEST_F(GlAttackTest, LyingProgramBinariesFail) {
  OnDevice([&] {
    TestProgram source(m_context);
    MGLOpenGLShaderProgram::SourcePiece vertex, fragment;
    vertex.text = kVertex;
    fragment.text = kFragment;
    ASSERT_EQ(source.CompileProgram(&vertex, 1, nullptr, 0, &fragment, 1, nullptr), 0);
    MirelGL::S3DShaderBinary good;
    ASSERT_EQ(source.GetProgramBinary(&good), 0);
    source.ReleaseObjects();
    uint32_t keyLength = 0, dataLength = 0;
    const uint8_t* key = good.GetKey(&keyLength);
    const uint8_t* data = good.GetData(&dataLength);
    ASSERT_EQ(keyLength, 16u);
    ASSERT_GT(dataLength, 0u);
    std::vector<uint8_t> bytes(data, data + dataLength);
    auto load = [&](const uint8_t* k, const std::vector<uint8_t>& d) {
      MirelGL::S3DShaderBinary binary;
      binary.SetKeyAndData(k, d.data(), uint32_t(d.size()));
      TestProgram program(m_context);
      const int32_t result = program.LoadProgramBinary(&binary, nullptr);
      program.ReleaseObjects();
      return result;
    };
    EXPECT_EQ(load(key, bytes), 0);
    const uint32_t step = dataLength > 512 ? dataLength / 256 : 1;
    for (uint32_t cut = 1; cut < dataLength; cut += step)
      EXPECT_EQ(load(key, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)), 1) << cut;
    uint8_t otherKey[16];
    std::memcpy(otherKey, key, 16);
    otherKey[8] ^= 0x5A;
    EXPECT_EQ(load(otherKey, bytes), 1);
    for (uint32_t at = 0; at < dataLength; at += step) {
      std::vector<uint8_t> flipped = bytes;
      flipped[at] ^= 0xFF;
      EXPECT_NE(load(key, flipped), -1) << at;
    }
  });
}

// Sources that lie: a NUL inside, text outside ASCII (also outside the
// BMP), megabytes of comment, nothing; a uniform name of 10,000 characters.
TEST_F(GlAttackTest, OddSourcesAndNames) {
  OnDevice([&] {
    struct Case {
      std::string vertex;
      int32_t expected;
    } cases[] = {
        // A piece is a terminated text: what follows a NUL is not read.
        {std::string(kVertex) + std::string(1, '\0') + "garbage", 0},
        {"// \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n" + std::string(kVertex), 0},
        {"/*" + std::string(4u << 20, 'x') + "*/\n" + std::string(kVertex), 0},
        {"", 1},
    };
    for (const Case& c : cases) {
      TestProgram program(m_context);
      MGLOpenGLShaderProgram::SourcePiece vertex, fragment;
      vertex.text = c.vertex.c_str();
      fragment.text = kFragment;
      EXPECT_EQ(program.CompileProgram(&vertex, 1, nullptr, 0, &fragment, 1, nullptr), c.expected)
          << c.vertex.size();
      if (c.expected == 0) {
        std::u16string longName(10000, u'a');
        program.DeclareUniform(longName.c_str(), S3DShaderUniformValue::typeFloat, 1);
        EXPECT_EQ(program.GetUniformCount(), 0u);
      }
      program.ReleaseObjects();
    }
  });
}

// Counts that lie: zero, negative or beyond what a value holds are
// refused with 1 and leave nothing pending.
TEST_F(GlAttackTest, UniformSetsWithLyingCounts) {
  TestProgram program(m_context);
  OnDevice([&] {
    MGLOpenGLShaderProgram::SourcePiece vertex, fragment;
    vertex.text = kVertex;
    fragment.text = kFragment;
    ASSERT_EQ(program.CompileProgram(&vertex, 1, nullptr, 0, &fragment, 1, nullptr), 0);
  });
  program.DeclareUniform(u"u_color", S3DShaderUniformValue::typeVec4, 1);
  const int32_t index = program.FindUniform(u"u_color");
  ASSERT_GE(index, 0);
  OnDevice([&] { m_context->UseProgram(&program); m_context->UseProgram(nullptr); });
  std::vector<float> values(4, 0.5f);
  for (const int32_t count : {0, -1, INT32_MIN, int32_t(1u << 20)}) {
    EXPECT_EQ(program.SetUniform(index, S3DShaderUniformValue::typeVec4, values.data(), count), 1) << count;
    EXPECT_EQ(program.GetUniform(index)->GetCount(), 1) << count;
  }
  EXPECT_EQ(program.SetUniform(index, S3DShaderUniformValue::typeVec4, values.data(), 1), 0);
  OnDevice([&] { program.ReleaseObjects(); });
}

// The step clock of budgeted commits says anything.
TEST(CommitBudgetAttack, OddStepTimes) {
  using MirelGL::MGLOpenGLContext;
  const uint32_t first = MGLOpenGLContext::kFirstCommitBudget, least = MGLOpenGLContext::kLeastCommitBudget;
  struct Case {
    uint32_t budget;
    double elapsed;
    uint32_t expected;
  } cases[] = {
      {first, 0.0, 4 * first},
      {first, -1e300, 4 * first},
      {first, std::numeric_limits<double>::quiet_NaN(), first},
      {first, std::numeric_limits<double>::infinity(), least},
      {first, 1e300, least},
      {first, 1.8e19, least},
      {0x80000000u, 0.5, 0x80000000u},
      {0, 1.0, least},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MGLOpenGLContext::NextCommitBudget(c.budget, c.elapsed), c.expected) << c.elapsed;
}

// Images of 0 x 0 or never made; commits from many threads; the device
// stopped with budgeted steps still queued. (Images are deleted only once
// their jobs are done: the job's reference does not keep an image alive.)
TEST_F(GlAttackTest, ImageCommitsFromManyThreadsAndAStop) {
  auto* empty = new MirelGL::MGLSmartImage;
  EXPECT_NE(m_context->CommitImage(empty, 1000), 4);
  OnDevice([&] { m_context->CommitImage(empty, 0); });
  auto* zero = new MirelGL::MGLSmartImage;
  zero->CreateImage(0, 0, MirelGL::formatARGB, 32, 0);
  EXPECT_NE(m_context->CommitImage(zero, 1000), 4);
  EXPECT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
  delete zero;
  delete empty;

  std::vector<MirelGL::MGLSmartImage*> images;
  for (int t = 0; t < 6; ++t)
    for (int k = 0; k < 6; ++k) {
      auto* image = new MirelGL::MGLSmartImage;
      ASSERT_EQ(image->CreateImage(256, 256 + 64 * t, MirelGL::formatARGB, 32, 0), 0);
      images.push_back(image);
    }
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 6; ++k) m_context->CommitImage(images[size_t(6 * t + k)], (k & 1) ? 1 : 0);
    });
  for (std::thread& t : threads) t.join();
  // Big images in budgeted steps, then the stop with steps queued: the
  // queued steps run or go, and nothing stays on the heaps.
  for (int k = 0; k < 3; ++k) {
    auto* image = new MirelGL::MGLSmartImage;
    ASSERT_EQ(image->CreateImage(1024, 2048, MirelGL::formatARGB, 32, 0), 0);
    m_context->CommitImage(image, 1);
    images.push_back(image);
  }
  m_context->Stop();
  for (MirelGL::MGLSmartImage* image : images) delete image;
  auto* late = new MirelGL::MGLSmartImage;
  ASSERT_EQ(late->CreateImage(8, 8, MirelGL::formatARGB, 32, 0), 0);
  EXPECT_EQ(m_context->CommitImage(late, 1000), 1);
  EXPECT_EQ(m_context->CommitImage(late, 0), 1);
  delete late;
}

// Compute descriptions that lie: no text, local sizes of 0, negative or
// beyond any device; a compile error answers 1 with its log, never -1.
TEST_F(GlAttackTest, OddComputeDescriptions) {
  struct Case {
    const char* text;
    int32_t size[3];
    int32_t expected;
  } cases[] = {
      {nullptr, {1, 1, 1}, 1},
      {"", {1, 1, 1}, 1},
      {"void main() {}\r\n", {0, 1, 1}, 1},
      {"void main() {}\r\n", {-5, 1, 1}, 1},
      {"void main() {}\r\n", {INT32_MAX, INT32_MAX, INT32_MAX}, 1},
      {"void main() {}\r\n", {4, 4, 1}, 0},
  };
  for (const Case& c : cases) {
    MirelGL::S3DRenderDevice::ProgramDescription description;
    description.programType = 1;
    description.language = 1;
    for (int i = 0; i < 3; ++i) description.localSize[i] = c.size[i];
    description.compute.text = c.text;
    TestProgram program(m_context);
    EXPECT_EQ(m_context->CompileCustomShader(&program, &description, nullptr), c.expected) << c.size[0];
    // The failed text is kept whole, the version and size lines included.
    if (c.expected == 1 && c.text && *c.text) {
      MSystem::SArray<unsigned char> narrow;
      const unsigned char* kept = program.GetErrorSource().ToMultiByte(narrow);
      ASSERT_NE(kept, nullptr);
      EXPECT_NE(std::string(reinterpret_cast<const char*>(kept)).find("#version 430 core"), std::string::npos);
      EXPECT_NE(std::string(reinterpret_cast<const char*>(kept)).find(c.text), std::string::npos);
    }
    OnDevice([&] { program.ReleaseObjects(); });
  }
}

// Commits of one render buffer posted from many threads while meshes are
// recorded and flushed; afterwards every mesh's positions are in GL.
TEST_F(GlAttackTest, VertexBufferCommitsFromManyThreads) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  buffer.SetBufferControlFlags(MGLOpenGLVertexBuffer::kBufferNoInterleave);
  std::vector<S4DFloatVector> positions(90);
  for (uint32_t v = 0; v < 90; ++v) positions[v] = {float(v), 0.0f, 0.0f, 1.0f};
  std::vector<uint32_t> indices(90);
  for (uint32_t i = 0; i < 90; ++i) indices[i] = i;
  buffer.AddIndexedPrimitive(nullptr, 0, 4, 90, 90, positions.data(), nullptr, nullptr, nullptr, indices.data());
  ASSERT_NE(MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer), nullptr);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      while (!done) m_context->CommitVertexBuffer(&buffer, (t & 1) ? 1000 : 0);
    });
  for (int k = 0; k < 30; ++k) {
    buffer.AddIndexedPrimitive(nullptr, 0, 4, 90, 90, positions.data(), nullptr, nullptr, nullptr, indices.data());
    buffer.Flush();
  }
  done = true;
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(m_context->CommitVertexBuffer(&buffer, 10000), 0);
  ASSERT_EQ(m_context->WaitUntilAsyncAllProcedures(10000), 0);
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_EQ(vb->GetSlotCount(), 31u);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    for (uint32_t i = 0; i < vb->GetSlotCount(); ++i) {
      const std::vector<uint8_t> bytes =
          ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, vb->GetSlot(i)->vertexOffset, 16 * 90);
      EXPECT_EQ(std::memcmp(bytes.data(), positions.data(), bytes.size()), 0) << i;
    }
  });
}

// Threads keep posting compiles, loads, default programs and commits while
// the device stops: every call returns (nothing waits for a job that never
// runs) and the heaps balance.
TEST_F(GlAttackTest, StopWhileJobsArePosted) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  std::vector<S4DFloatVector> positions(30, S4DFloatVector{1.0f, 2.0f, 3.0f, 1.0f});
  std::vector<uint32_t> indices(30, 0);
  buffer.AddIndexedPrimitive(nullptr, 0, 4, 30, 30, positions.data(), nullptr, nullptr, nullptr, indices.data());
  MirelGL::S3DRenderDevice::ProgramDescription description;
  description.programType = 1;
  description.language = 1;
  description.localSize[0] = description.localSize[1] = description.localSize[2] = 1;
  description.compute.text = "void main() {}\r\n";
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ++started;
      for (int k = 0; k < 20; ++k) {
        switch ((t + k) % 4) {
          case 0: {
            TestProgram program(m_context);
            m_context->CompileCustomShader(&program, &description, nullptr);
            break;
          }
          case 1: {
            TestProgram program(m_context);
            MirelGL::S3DShaderBinary empty;
            m_context->LoadCustomShader(&program, &empty, nullptr);
            break;
          }
          case 2:
            m_context->MakeDefaultProgram(k % 3);
            break;
          default:
            m_context->CommitVertexBuffer(&buffer, (k & 1) ? 1000 : 0);
            break;
        }
      }
    });
  while (started < 4) std::this_thread::yield();
  m_context->Stop();
  for (std::thread& t : threads) t.join();
  TestProgram late(m_context);
  EXPECT_EQ(m_context->CompileCustomShader(&late, &description, nullptr), 1);
  EXPECT_EQ(m_context->MakeDefaultProgram(0), 1);
}

// No meshes at all, then a mesh of a million vertices: the empty commit
// makes no store, the large one arrives to its last vertex.
TEST_F(GlAttackTest, EmptyAndMillionVertexBuffers) {
  MultiVariantSwitch off(false);
  S3DRenderBuffer buffer;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(&buffer);
  ASSERT_NE(vb, nullptr);
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->vertexCapacity, 0u);
    EXPECT_EQ(r->indexCapacity, 0u);
    EXPECT_EQ(MirelGL::glGetError(), 0u);
  });
  const uint32_t n = 1u << 20;
  std::vector<S4DFloatVector> positions(n);
  for (uint32_t v = 0; v < n; ++v) positions[v] = {float(v), 0.0f, 0.0f, 1.0f};
  std::vector<uint32_t> indices = {0, n / 2, n - 1};
  ASSERT_EQ(buffer.AddIndexedPrimitive(nullptr, 0, 4, 3, n, positions.data(), nullptr, nullptr, nullptr,
                                       indices.data()),
            0);
  buffer.Flush();
  OnDevice([&] {
    MGLOpenGLVertexBuffer::GLResource* r = vb->Commit(m_context);
    ASSERT_NE(r, nullptr);
    const std::vector<uint8_t> last =
        ReadBuffer(gl::ARRAY_BUFFER, r->vertexBuffer, vb->GetSlot(0)->vertexOffset + 16ull * (n - 1), 16);
    EXPECT_EQ(std::memcmp(last.data(), &positions[n - 1], 16), 0);
    const std::vector<uint8_t> index = ReadBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer, 0, 12);
    EXPECT_EQ(std::memcmp(index.data(), indices.data(), 12), 0);
  });
}

}  // namespace
