// The compute programs on llvmpipe: the build at GLSL 4.30 whatever the
// description's version, refusals, the dispatch (uniform table with an
// unknown name, an image written and read back, memory barriers counted
// through the entry points, a GL error at the dispatch, the previous
// program restored) and the local size in the binary cache.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_compute_shader.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_compute_shader_test {

using namespace MirelGL;
namespace gl = platform::gl;
using Description = S3DRenderDevice::ProgramDescription;

// Compiles only at version 430.
constexpr const char* kWriter = R"GLSL(
#if __VERSION__ != 430
#error not 4.30
#endif
layout(rgba8) uniform writeonly image2D u_imageOut;
uniform float u_fpValue;
void main() { imageStore(u_imageOut, ivec2(gl_GlobalInvocationID.xy), vec4(u_fpValue, 0.0, 1.0, 1.0)); }
)GLSL";

// Reopens the protected parts a test needs: the inherited constructors, SetLocalSize, and the link
// hook, which both declares the uniforms of kWriter and counts its runs.
class TestCompute : public MGLOpenGLComputeShader {
 public:
  using MGLOpenGLComputeShader::MGLOpenGLComputeShader;
  using MGLOpenGLShaderProgram::SetLocalSize;
  // The counter tells the tests whether a program really linked: 1 after a build or a binary load,
  // still 0 after a refusal.
  void OnProgramLinked() override {
    ++linked;
    // The names must match kWriter's uniforms. Declaring them here is what lets FindUniform and
    // the uniform tables reach them by name.
    DeclareUniform(u"u_imageOut", S3DShaderUniformValue::typeImageWrite, 1);
    DeclareUniform(u"u_fpValue", S3DShaderUniformValue::typeFloat, 1);
  }
  int linked = 0;
};

// Describes a buildable program. The refusal test relies on this, since it changes language or
// programType away from 1 to get -1. Versions 420 and 0 both still build although kWriter stops
// with #error at anything but 430.
Description Compute(int32_t version, int32_t x, int32_t y, int32_t z) {
  Description d;
  d.programType = 1;
  d.language = 1;
  d.version = version;
  d.localSize[0] = x;
  d.localSize[1] = y;
  d.localSize[2] = z;
  d.compute.text = kWriter;
  return d;
}

// An 8-bit ARGB image of w x h, zero; its texture is immutable storage, as
// compute programs' images are.
MGLSmartImage* StorageImage(int32_t w, int32_t h) {
  // The caller owns the image and deletes it on the device thread; a failed creation is cleaned up
  // here and gives null.
  auto* image = new MGLSmartImage;
  if (image->CreateImage(w, h, formatARGB, 32, 0x4000) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

// The entry points wrapped to count their calls.
struct Calls {
  // The state is static because the entry points are plain function pointers, which can't carry an
  // object. memoryBarrier and dispatch must hold the real functions before the wrappers are
  // installed, as the wrappers forward through them.
  static inline std::vector<uint32_t> barriers;
  static inline int dispatches = 0;
  static inline void (*memoryBarrier)(gl::GLbitfield) = nullptr;
  static inline void (*dispatch)(gl::GLuint, gl::GLuint, gl::GLuint) = nullptr;
  static void Barrier(gl::GLbitfield bits) {
    barriers.push_back(bits);
    memoryBarrier(bits);
  }
  static void Dispatch(gl::GLuint x, gl::GLuint y, gl::GLuint z) {
    ++dispatches;
    dispatch(x, y, z);
  }
};

class ComputeProgramTest : public test_support::GlDeviceTest {
 protected:
  // The base runs first because m_context is used right after it. Both the context's flag and the
  // loaded entry points are needed; tests that compile a shader skip themselves when either is
  // absent.
  void SetUp() override {
    GlDeviceTest::SetUp();
    OnDevice([&] { m_compute = m_context->m_bComputeShader && g_glHasCompute; });
  }
  // Builds a program of local size 4 x 4 on the device thread.
  TestCompute* Build() {
    // The caller owns the program and must delete it inside OnDevice. The pointer comes back even
    // when the expectation below fails, so a test can go on with an unbuilt program.
    auto* program = new TestCompute(m_context);
    const Description d = Compute(420, 4, 4, 1);
    // Starts as a failure value, so a zero can come only from the compile call.
    int32_t result = 1;
    {
      // The extra braces end this object right after the compile, so it covers nothing else in the
      // test.
      platform::LibraryStartupLeaks mesaCompile;
      result = m_context->CompileCustomShader(program, &d, nullptr);
    }
    EXPECT_EQ(result, 0);
    return program;
  }
  bool m_compute = false;
};

TEST_F(ComputeProgramTest, BuildsAt430AndRefuses) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  TestCompute* program = Build();
  EXPECT_NE(program->GetProgram(), 0u);
  EXPECT_EQ(program->linked, 1);
  // kWriter declares no local size of its own, so 4 x 4 x 1 can come only from the description.
  const S3DDispatchSize size = program->GetLocalSize();
  EXPECT_EQ(size.x, 4u);
  EXPECT_EQ(size.y, 4u);
  EXPECT_EQ(size.z, 1u);
  // Not a compute description, not GLSL, no compute support: -1.
  auto* other = new TestCompute(m_context);
  // Each refusal below has one reason: the field changed for one check is set back before the
  // next, so a -1 can't come from a leftover.
  Description d = Compute(0, 1, 1, 1);
  d.language = 2;
  OnDevice([&] {
    EXPECT_EQ(other->BuildProgram(&d, nullptr), -1);
    d.language = 1;
    d.programType = 0;
    EXPECT_EQ(other->BuildProgram(&d, nullptr), -1);
    EXPECT_EQ(other->BuildProgram(nullptr, nullptr), -1);
    d.programType = 1;
    // The description is valid again here, so the context's flag alone causes the refusal. It is
    // switched back on at once because the context is used further.
    m_context->m_bComputeShader = false;
    EXPECT_EQ(other->BuildProgram(&d, nullptr), -1);
    m_context->m_bComputeShader = true;
    EXPECT_EQ(other->GetProgram(), 0u);
    EXPECT_EQ(other->linked, 0);
    delete other;
    delete program;
  });
}

// A null context is enough, as nothing is built and no GL call is needed; hence no skip either.
TEST_F(ComputeProgramTest, KindTests) {
  TestCompute program(nullptr);
  for (const ZSLRuntimeClass* rc : {&MGLOpenGLComputeShader::m_RuntimeClass, &MGLOpenGLShaderProgram::m_RuntimeClass,
                                    &S3DCustomShader::m_RuntimeClass, &ZSLObject::m_RuntimeClass,
                                    &S3DComputeShaderInterface::m_RuntimeClass})
    EXPECT_TRUE(program.IsKindOf(rc)) << rc->m_pszClassName;
  // For an interface, DynamicCast returns the address of the interface's subobject merely typed as
  // ZSLObject*. The reinterpret_cast compares that raw address, and a caller has to cast back the
  // same way.
  EXPECT_EQ(program.DynamicCast(&S3DComputeShaderInterface::m_RuntimeClass),
            reinterpret_cast<ZSLObject*>(static_cast<S3DComputeShaderInterface*>(&program)));
  // Shows that the interface sits at another address than the object, so the check above would
  // notice a DynamicCast that just returned the object itself.
  EXPECT_NE(static_cast<void*>(static_cast<S3DComputeShaderInterface*>(&program)), static_cast<void*>(&program));
  EXPECT_EQ(program.DynamicCast(&MGLOpenGLShaderProgram::m_RuntimeClass), static_cast<ZSLObject*>(&program));
  EXPECT_FALSE(program.IsKindOf(&S3DShaderParameterInterface::m_RuntimeClass));
}

TEST_F(ComputeProgramTest, DispatchWritesTheImageAndRestoresTheProgram) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  TestCompute* program = Build();
  MGLSmartImage* image = StorageImage(8, 8);
  ASSERT_NE(image, nullptr);
  S3DShaderUniformTable table;
  const float value = 0.5f;
  table.SetUniform(u"u_fpValue", S3DShaderUniformValue::typeFloat, &value, 1);
  // The value of an image uniform is the image pointer, so the table is given the address of that
  // pointer.
  table.SetUniform(u"u_imageOut", S3DShaderUniformValue::typeImageWrite, &image, 1);
  const float other = 1.0f;
  table.SetUniform(u"u_unknownName", S3DShaderUniformValue::typeFloat, &other, 1);
  Calls::barriers.clear();
  Calls::dispatches = 0;
  OnDevice([&] {
    // The real functions are saved before the wrappers replace them; in the other order the
    // wrappers would call themselves without end.
    Calls::memoryBarrier = glMemoryBarrier;
    Calls::dispatch = glDispatchCompute;
    glMemoryBarrier = &Calls::Barrier;
    glDispatchCompute = &Calls::Dispatch;
    MGLOpenGLShaderProgram* before = m_context->GetDefaultProgram(0);
    // Binds a known program first, so that the restore after each dispatch can be told from simply
    // unbinding.
    m_context->UseProgram(before);
    // Flag 0x1 stands for the image access barrier, 0x20 in GL. All five low flags, 0x1F, become a
    // single glMemoryBarrier call with 0x20 | 0xF = 0x2F, and 0x20 and 0x40 ask for no barrier at
    // all.
    struct Case {
      uint32_t flags;
      std::vector<uint32_t> barriers;
    } cases[] = {
        {0, {}},
        {0x1, {gl::SHADER_IMAGE_ACCESS_BARRIER_BIT}},
        {0x1F, {0x20 | 0x1 | 0x2 | 0x4 | 0x8}},
        {0x20 | 0x40, {}},
    };
    for (const Case& c : cases) {
      Calls::barriers.clear();
      S3DDispatchRecord record;
      // 2 x 2 groups of 4 x 4 invocations give 8 x 8, one for each pixel of the image.
      record.groupsX = 2;
      record.groupsY = 2;
      record.uniforms = &table;
      record.barrierFlags = c.flags;
      EXPECT_EQ(program->Dispatch(m_context, record), 0) << c.flags;
      EXPECT_EQ(Calls::barriers, c.barriers) << c.flags;
      EXPECT_EQ(m_context->GetCurrentProgram(), before) << c.flags;
    }
    EXPECT_EQ(Calls::dispatches, 4);
    // The whole 8 x 8 image holds the value.
    glFinish();
    MGLOpenGLTextureBuffer::GLResource* resource =
        MGLOpenGLTextureBuffer::GetResourceForImage(m_context, image, nullptr);
    EXPECT_NE(resource, nullptr);
    std::vector<uint8_t> pixels(8 * 8 * 4);
    // The expectation above doesn't stop the lambda, so a null resource falls back to texture 0
    // instead of being dereferenced.
    glBindTexture(gl::TEXTURE_2D, resource ? resource->texture : 0);
    glGetTexImage(gl::TEXTURE_2D, 0, gl::RGBA, gl::UNSIGNED_BYTE, pixels.data());
    glBindTexture(gl::TEXTURE_2D, 0);
    for (int i = 0; i < 64; ++i) {
      // 0.5 * 255 = 127.5 may round to 127 or 128, hence the tolerance of 1. Blue is written as
      // 1.0 and must be exactly 255; the image began as zero, so an unwritten pixel fails both
      // checks.
      EXPECT_NEAR(pixels[i * 4], 128, 1) << i;
      EXPECT_EQ(pixels[i * 4 + 2], 255) << i;
    }
    // A GL error at the dispatch: 1, no barrier, the program restored.
    Calls::barriers.clear();
    S3DDispatchRecord huge;
    // The test counts on this group number being above the driver's limit, which GL answers with
    // an error instead of running the shader.
    huge.groupsX = 0x7FFFFFFF;
    huge.groupsY = 0x7FFFFFFF;
    huge.barrierFlags = 0x1;
    EXPECT_EQ(program->Dispatch(m_context, huge), 1);
    EXPECT_TRUE(Calls::barriers.empty());
    EXPECT_EQ(m_context->GetCurrentProgram(), before);
    // No compute entry points: -1 and nothing dispatched.
    const bool had = g_glHasCompute;
    g_glHasCompute = false;
    // Read after the failed dispatch, so the check holds whether or not that call was counted.
    const int dispatched = Calls::dispatches;
    EXPECT_EQ(program->Dispatch(m_context, S3DDispatchRecord()), -1);
    EXPECT_EQ(Calls::dispatches, dispatched);
    g_glHasCompute = had;
    // The entry points are globals, so the real ones go back before the lambda ends; otherwise
    // later tests would run through the counters.
    glMemoryBarrier = Calls::memoryBarrier;
    glDispatchCompute = Calls::dispatch;
    m_context->UseProgram(nullptr);
    delete program;
    delete image;
  });
}

TEST_F(ComputeProgramTest, DispatchThroughTheDevice) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  TestCompute* program = Build();
  MGLSmartImage* image = StorageImage(4, 4);
  S3DShaderUniformTable table;
  const float value = 1.0f;
  table.SetUniform(u"u_fpValue", S3DShaderUniformValue::typeFloat, &value, 1);
  table.SetUniform(u"u_imageOut", S3DShaderUniformValue::typeImageWrite, &image, 1);
  // Dispatch itself runs only on the device thread.
  S3DDispatchRecord direct;
  direct.uniforms = &table;
  // Called from the test's thread, so the result is 1, unlike the -1 for absent compute support.
  EXPECT_EQ(program->Dispatch(m_context, direct), 1);
  // A build from this thread goes through the context's job.
  auto* posted = new TestCompute(m_context);
  const Description d = Compute(0, 2, 2, 1);
  {
    platform::LibraryStartupLeaks mesaCompile;
    EXPECT_EQ(posted->BuildProgram(&d, nullptr), 0);
  }
  EXPECT_NE(posted->GetProgram(), 0u);
  EXPECT_EQ(posted->GetLocalSize().x, 2u);
  // From this thread: posted to the device thread and waited for.
  S3DComputeShaderInterface* compute = program;
  // One group of 4 x 4 covers the whole 4 x 4 image.
  EXPECT_EQ(compute->DispatchGroups(m_context, 1, 1, 1, &table, 0x1), 0);
  EXPECT_EQ(compute->DispatchGroups(m_context, 1, 1, 1, nullptr, 0), 0) << "uniforms as they are";
  OnDevice([&] {
    delete posted;
    delete program;
    delete image;
  });
}

TEST_F(ComputeProgramTest, FirstBindAndParametersFromAnotherThread) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  TestCompute* program = Build();
  MGLSmartImage* image = StorageImage(4, 4);
  // The index stands in for the name in the SetUniform calls below; a negative one would mean the
  // link hook's declaration was not found.
  const int32_t valueIndex = program->FindUniform(u"u_fpValue");
  ASSERT_GE(valueIndex, 0);
  // Images are bound per dispatch (the program lets them go when it is
  // released): the table carries the image only.
  S3DShaderUniformTable table;
  table.SetUniform(u"u_imageOut", S3DShaderUniformValue::typeImageWrite, &image, 1);
  S3DComputeShaderInterface* compute = program;
  // Returns the red byte of all 16 pixels. The lambda fills a local by reference, which relies on
  // OnDevice returning only after it has run; glFinish makes the dispatched writes complete before
  // the read.
  const auto redBytes = [&] {
    std::vector<int> red;
    OnDevice([&] {
      glFinish();
      MGLOpenGLTextureBuffer::GLResource* resource =
          MGLOpenGLTextureBuffer::GetResourceForImage(m_context, image, nullptr);
      std::vector<uint8_t> pixels(4 * 4 * 4);
      glBindTexture(gl::TEXTURE_2D, resource ? resource->texture : 0);
      glGetTexImage(gl::TEXTURE_2D, 0, gl::RGBA, gl::UNSIGNED_BYTE, pixels.data());
      glBindTexture(gl::TEXTURE_2D, 0);
      for (int i = 0; i < 16; ++i) red.push_back(pixels[i * 4]);
    });
    return red;
  };
  // The image was never committed: its first bind uploads it, so the
  // dispatch writes into a real texture (it was bound as texture 0).
  const float one = 1.0f;
  // Set on the program, not in the table, so the value has to survive from this call to the
  // dispatch: 1.0 is read back as 255.
  program->SetUniform(valueIndex, S3DShaderUniformValue::typeFloat, &one, 1);
  EXPECT_EQ(compute->DispatchGroups(m_context, 1, 1, 1, &table, 0x1), 0);
  EXPECT_EQ(redBytes(), std::vector<int>(16, 255));
  // Another thread changes the value while this one dispatches: each
  // dispatch sees one whole value under the program's lock.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Ends after 200 rounds or as soon as the dispatches are over, whichever comes first.
    for (int i = 0; i < 200 && !done.load(); ++i) {
      const float v = float(i % 2);
      program->SetUniform(valueIndex, S3DShaderUniformValue::typeFloat, &v, 1);
    }
  });
  // Only the result is checked, as whether a dispatch sees 0 or 1 depends on timing.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(compute->DispatchGroups(m_context, 1, 1, 1, &table, 0x1), 0);
  done = true;
  // The writer must be finished before the value is set to zero below, or a late write could
  // replace it and change the bytes read back.
  writer.join();
  const float zero = 0.0f;
  program->SetUniform(valueIndex, S3DShaderUniformValue::typeFloat, &zero, 1);
  EXPECT_EQ(compute->DispatchGroups(m_context, 1, 1, 1, &table, 0x1), 0);
  EXPECT_EQ(redBytes(), std::vector<int>(16, 0));
  OnDevice([&] {
    delete program;
    delete image;
  });
}

TEST_F(ComputeProgramTest, BinaryKeepsTheLocalSize) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  bool binaries = false;
  OnDevice([&] { binaries = m_context->m_bProgramBinary; });
  if (!binaries) GTEST_SKIP() << "no program binaries";
  TestCompute* program = Build();
  S3DShaderBinary binary;
  // Stops the test on failure, because the records further down are made from this one's header
  // and data.
  ASSERT_EQ(m_context->StoreCustomShaderBinary(&binary, program), 0);
  EXPECT_EQ(binary.GetIntegerAttribute(u"local_size_x", 0), 4);
  EXPECT_EQ(binary.GetIntegerAttribute(u"local_size_y", 0), 4);
  EXPECT_EQ(binary.GetIntegerAttribute(u"local_size_z", 0), 1);
  auto* loaded = new TestCompute(m_context);
  EXPECT_EQ(m_context->LoadCustomShader(loaded, &binary, nullptr), 0);
  // The loaded program had no description, so its size comes from the record's attributes, and the
  // link hook runs just as after a build.
  EXPECT_EQ(loaded->GetLocalSize().x, 4u);
  EXPECT_EQ(loaded->GetLocalSize().y, 4u);
  EXPECT_EQ(loaded->linked, 1);
  EXPECT_GE(loaded->FindUniform(u"u_fpValue"), 0);
  // Without "local_size_y" the size set before loading stays.
  S3DShaderBinary partial;
  // Only the header and data are copied, so the new record has just the size attributes set here.
  partial.header = binary.header;
  partial.data = binary.data;
  partial.SetIntegerAttribute(u"local_size_x", 8);
  partial.SetIntegerAttribute(u"local_size_z", 2);
  auto* kept = new TestCompute(m_context);
  // Three distinct sizes show which axis was replaced: x goes from 3 to 8, z from 5 to 2, and y
  // keeps 7. The reported size follows the record, though the stored program was built with 4 x 4
  // x 1.
  const int32_t before[3] = {3, 7, 5};
  kept->SetLocalSize(before);
  EXPECT_EQ(m_context->LoadCustomShader(kept, &partial, nullptr), 0);
  EXPECT_EQ(kept->GetLocalSize().x, 8u);
  EXPECT_EQ(kept->GetLocalSize().y, 7u);
  EXPECT_EQ(kept->GetLocalSize().z, 2u);
  // Sizes below 1 or past 32 bits keep the current ones.
  S3DShaderBinary lying;
  lying.header = binary.header;
  lying.data = binary.data;
  lying.SetIntegerAttribute(u"local_size_x", 0);
  lying.SetIntegerAttribute(u"local_size_y", -3);
  // The low 32 bits of 1 << 40 are all zero, so the range has to be checked on the 64-bit value
  // before it is narrowed.
  lying.SetIntegerAttribute(u"local_size_z", int64_t{1} << 40);
  auto* guarded = new TestCompute(m_context);
  EXPECT_EQ(m_context->LoadCustomShader(guarded, &lying, nullptr), 0);
  // All three attributes are rejected, which leaves the 1 x 1 x 1 of a new program.
  EXPECT_EQ(guarded->GetLocalSize().x, 1u);
  EXPECT_EQ(guarded->GetLocalSize().y, 1u);
  EXPECT_EQ(guarded->GetLocalSize().z, 1u);
  // A refused record (no data) is the base's error, nothing read.
  S3DShaderBinary empty;
  auto* refused = new TestCompute(m_context);
  EXPECT_NE(m_context->LoadCustomShader(refused, &empty, nullptr), 0);
  EXPECT_EQ(refused->linked, 0);
  OnDevice([&] {
    delete program;
    delete loaded;
    delete kept;
    delete guarded;
    delete refused;
  });
}

}  // namespace
