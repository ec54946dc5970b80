// GLSL programs on llvmpipe: build steps told to the listener, compile and
// link failures with their logs, program binaries across contexts, the
// uniform table (removed uniforms, texture indices and units, image
// uniforms), immediate and deferred uploads read back from GL, a compute
// program writing an image, and Unbind clearing the context's units.
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_viewport.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/s3d_shader_build_listener.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/debug_capture.h"
#include "support/gl_device_test.h"

namespace mgl_opengl_shader_program_test {

using MirelGL::MGLOpenGLShaderProgram;
using MirelGL::S3DShaderUniformValue;
using Piece = MGLOpenGLShaderProgram::SourcePiece;
namespace gl = platform::gl;

// The view setters are given empty bodies, so any matrices handed to such a program are dropped
// and the tests below see only the uniforms they set themselves. ViewRecorder, at the end,
// overrides the same three to look at the calls.
class TestProgram : public MGLOpenGLShaderProgram {
 public:
  using MGLOpenGLShaderProgram::MGLOpenGLShaderProgram;
  void SetPerspectiveView(const MirelGL::S4DFloatMatrix&) override {}
  void SetViewParameters(float, float, float) override {}
  void SetModelView(const MirelGL::S4DFloatMatrix&, bool) override {}
};

// Keeps every step told.
class StepLog : public MirelGL::S3DShaderBuildListener {
 public:
  // Steps are kept in the order told, each with its result. A test can therefore compare a whole
  // build as one sequence, or take the last entry as the step where a failed build stopped.
  void OnBuildStep(MirelGL::S3DCustomShader*, int32_t step, bool ok) override { steps.emplace_back(step, ok); }
  std::vector<std::pair<int32_t, bool>> steps;
};

// Remembers the stage types glCreateShader was asked for.
struct CreateShaderRecorder {
  // The hook is a plain function pointer with no object behind it, so the list and the saved entry
  // point have to be static. Only one recorder may live at a time: a second one would save Hook
  // itself as the real function, and Hook would then call itself without end.
  static inline std::vector<gl::GLenum> types;
  static inline gl::GLuint (*real)(gl::GLenum) = nullptr;
  static gl::GLuint Hook(gl::GLenum type) {
    types.push_back(type);
    return real(type);
  }
  CreateShaderRecorder() {
    types.clear();
    real = MirelGL::glCreateShader;
    MirelGL::glCreateShader = &Hook;
  }
  // Restoring in the destructor also covers an ASSERT that leaves the lambda early, so later tests
  // get the real entry point back.
  ~CreateShaderRecorder() { MirelGL::glCreateShader = real; }
};

// All uniforms but u_unused feed v, which kFragment writes out, so the linker has to keep them.
// u_unused is declared and never read, which lets the table test ask for a uniform that GL has
// removed.
constexpr const char* kVertex =
    "#version 330 core\n"
    "layout(location = 0) in vec4 p;\n"
    "uniform vec4 u_color;\n"
    "uniform mat3 u_m3;\n"
    "uniform mat4 u_m4;\n"
    "uniform float u_unused;\n"
    "uniform sampler2D u_tex;\n"
    "uniform sampler2D u_texs[3];\n"
    "out vec4 v;\n"
    "void main() {\n"
    "  v = u_color + vec4(u_m3[0] + u_m3[1] + u_m3[2], 1.0) + u_m4[0] + u_m4[3] + texture(u_tex, p.xy)\n"
    "    + texture(u_texs[0], p.xy) + texture(u_texs[1], p.xy) + texture(u_texs[2], p.xy);\n"
    "  gl_Position = p;\n"
    "}\n";
constexpr const char* kFragment =
    "#version 330 core\n"
    "in vec4 v;\n"
    "out vec4 o;\n"
    "void main() { o = v; }\n";
// The stage passes on gl_Position alone and not v. It is therefore paired with kPlainFragment,
// which has no input; kFragment reads v and would not link behind it.
constexpr const char* kGeometry =
    "#version 330 core\n"
    "layout(triangles) in;\n"
    "layout(triangle_strip, max_vertices = 3) out;\n"
    "void main() {\n"
    "  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
    "  EndPrimitive();\n"
    "}\n";
constexpr const char* kPlainFragment =
    "#version 330 core\n"
    "out vec4 o;\n"
    "void main() { o = vec4(1.0); }\n";
// The local size is written here and again in the test's local array, and the two must agree. One
// group of 4 by 4 covers a 4 by 4 image, and each texel stores u_value plus its own x and y, so a
// swapped axis or a missed texel shows in the result.
constexpr const char* kCompute =
    "#version 430 core\n"
    "layout(local_size_x = 4, local_size_y = 4) in;\n"
    "layout(rgba32f) uniform writeonly image2D u_out;\n"
    "uniform vec4 u_value;\n"
    "void main() {\n"
    "  ivec2 at = ivec2(gl_GlobalInvocationID.xy);\n"
    "  imageStore(u_out, at, u_value + vec4(at, 0.0, 0.0));\n"
    "}\n";

Piece Text(const char* text) {
  Piece piece;
  piece.text = text;
  return piece;
}

class ShaderProgramTest : public test_support::GlDeviceTest {
 protected:
  // Builds the standard two-stage program; 0 on success.
  static int32_t Build(MGLOpenGLShaderProgram& program, StepLog* log = nullptr) {
    const Piece vertex = Text(kVertex), fragment = Text(kFragment);
    // The geometry stage is given as no pieces at all. The build step test uses the other form,
    // one piece with an empty text, and gets a two-stage program as well.
    return program.CompileProgram(&vertex, 1, nullptr, 0, &fragment, 1, log);
  }
  static std::vector<float> ReadFloats(uint32_t program, int32_t location, size_t n) {
    // GL writes as many floats as the uniform has components, up to 16 for a mat4, whatever n
    // says, so the buffer always has room for 16 and is cut down afterwards. The fill of -1 keeps
    // a read that wrote nothing from looking like a uniform of zeros.
    std::vector<float> out(16, -1.0f);
    MirelGL::glGetUniformfv(program, location, out.data());
    out.resize(n);
    return out;
  }
};

TEST_F(ShaderProgramTest, BuildStepsOfTwoAndThreeStagePrograms) {
  using Steps = std::vector<std::pair<int32_t, bool>>;
  struct Case {
    const char* geometry;
    const char* fragment;
    // A geometry source adds steps 3 and 4 and changes nothing else in the sequence. The failure
    // test below ties step 2 to compiling the vertex shader and step 11 to linking.
    Steps steps;
    std::vector<gl::GLenum> created;
  } cases[] = {
      {"", kFragment,
       Steps{{0, true}, {1, true}, {2, true}, {5, true}, {6, true}, {10, true}, {11, true}, {12, true}},
       {gl::VERTEX_SHADER, gl::FRAGMENT_SHADER}},
      {kGeometry, kPlainFragment,
       Steps{{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}, {10, true}, {11, true},
             {12, true}},
       {gl::VERTEX_SHADER, gl::GEOMETRY_SHADER, gl::FRAGMENT_SHADER}},
  };
  OnDevice([&] {
    for (const Case& c : cases) {
      TestProgram program(m_context);
      StepLog log;
      // A new recorder for each case starts with an empty list, so the stages of the first program
      // are not counted for the second.
      CreateShaderRecorder recorder;
      const Piece vertex = Text(kVertex), geometry = Text(c.geometry), fragment = Text(c.fragment);
      // The geometry piece is passed in both cases. In the first its text is empty, which must
      // count as no stage: no steps 3 and 4, no GEOMETRY_SHADER created and a geometry shader name
      // of 0.
      ASSERT_EQ(program.CompileProgram(&vertex, 1, &geometry, 1, &fragment, 1, &log), 0) << c.geometry;
      EXPECT_EQ(log.steps, c.steps);
      EXPECT_EQ(CreateShaderRecorder::types, c.created);
      EXPECT_NE(program.GetProgram(), 0u);
      EXPECT_EQ(program.GetGeometryShader() != 0, *c.geometry != 0);
      // Built once: a second build changes nothing.
      const uint32_t name = program.GetProgram();
      log.steps.clear();
      EXPECT_EQ(program.CompileProgram(&vertex, 1, &geometry, 1, &fragment, 1, &log), 1);
      EXPECT_TRUE(log.steps.empty());
      EXPECT_EQ(program.GetProgram(), name);
      // Releasing happens inside the lambda because deleting GL objects needs the context current
      // on the calling thread. Afterwards the names read 0.
      program.ReleaseObjects();
      EXPECT_EQ(program.GetProgram(), 0u);
      EXPECT_EQ(program.GetVertexShader(), 0u);
    }
  });
}

TEST_F(ShaderProgramTest, CompileAndLinkFailuresKeepTheLogAndTheSource) {
  // This is the exact text of the two pieces compiled below, joined with nothing between them. A
  // separator added by the build would make the comparison with GetErrorSource fail.
  constexpr const char* kBadVertex = "#version 330 core\nvoid main() { gl_Position = undefined_name; }\n";
  // Declared but never defined: compiles, fails at link.
  constexpr const char* kUnlinkedVertex = "#version 330 core\nvec4 f();\nvoid main() { gl_Position = f(); }\n";
  OnDevice([&] {
    {
      TestProgram program(m_context);
      StepLog log;
      DebugCapture capture;
      // Two pieces: the failed source is their concatenation.
      const Piece vertex[] = {Text("#version 330 core\n"), Text("void main() { gl_Position = undefined_name; }\n")};
      const Piece fragment = Text(kFragment);
      EXPECT_EQ(program.CompileProgram(vertex, 2, nullptr, 0, &fragment, 1, &log), 1);
      ASSERT_FALSE(log.steps.empty());
      // The last step told is the failed one, so the build stopped at the vertex shader and did
      // not go on to the fragment stage.
      EXPECT_EQ(log.steps.back(), std::make_pair(2, false));
      EXPECT_FALSE(program.GetErrorLog().IsEmpty());
      EXPECT_TRUE(program.GetErrorSource() == MSystem::SString(kBadVertex));
      EXPECT_NE(capture.Text().find("failed to compile GLSL vertex shader.\n"), std::string::npos);
      // The debug output puts the source between two dashed lines and adds a line break of its own
      // after it, on top of the one that ends kBadVertex.
      EXPECT_NE(capture.Text().find(std::string("-------\n") + kBadVertex + "\n-------\n"), std::string::npos);
      EXPECT_EQ(program.GetProgram(), 0u);
      EXPECT_NE(program.GetVertexShader(), 0u) << "what was made stays recorded";
    }
    {
      TestProgram program(m_context);
      StepLog log;
      DebugCapture capture;
      const Piece vertex = Text(kUnlinkedVertex), fragment = Text(kPlainFragment);
      EXPECT_EQ(program.CompileProgram(&vertex, 1, nullptr, 0, &fragment, 1, &log), 1);
      ASSERT_FALSE(log.steps.empty());
      // Both stages compile, since a prototype without a body is legal GLSL until link time. The
      // failure therefore appears at step 11 and not at step 2.
      EXPECT_EQ(log.steps.back(), std::make_pair(11, false));
      EXPECT_NE(capture.Text().find("failed to link GLSL program.\n"), std::string::npos);
      EXPECT_NE(capture.Text().find("GLSL link log:\n"), std::string::npos);
      EXPECT_FALSE(program.GetErrorLog().IsEmpty());
    }
  });
}

TEST_F(ShaderProgramTest, BinaryLoadsInASecondContext) {
  // The binary and its format live outside the lambda, because they outlast the first program and
  // are read on the test thread and then in the second context.
  MirelGL::S3DShaderBinary binary;
  uint32_t format = 0;
  OnDevice([&] {
    TestProgram program(m_context);
    ASSERT_EQ(Build(program), 0);
    ASSERT_TRUE(program.IsBinaryRetrieved());
    ASSERT_EQ(program.GetProgramBinary(&binary), 0);
    format = program.GetBinaryFormat();
  });
  uint32_t keyLength = 0;
  const uint8_t* key = binary.GetKey(&keyLength);
  ASSERT_EQ(keyLength, 16u);
  uint32_t words[4];
  // The key is four 32-bit words in the machine's own byte order; copying them out avoids assuming
  // that the key pointer is aligned for uint32_t. The third word has to match the format the first
  // program reported.
  std::memcpy(words, key, 16);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], format);
  EXPECT_EQ(words[3], 0u);

  MirelGL::MGLOpenGLRenderThreadContext second;
  ASSERT_EQ(second.Start(), 0);
  OnDevice(&second, [&] {
    TestProgram loaded(&second);
    StepLog log;
    ASSERT_EQ(loaded.LoadProgramBinary(&binary, &log), 0);
    // Loading tells step 9 in place of all the shader steps, then 10, 11 and 12 as a compiled
    // program does.
    EXPECT_EQ(log.steps, (std::vector<std::pair<int32_t, bool>>{{9, true}, {10, true}, {11, true}, {12, true}}));
    // The uniform is declared on the loaded program itself before it is looked up, as after a
    // compile. Its index and location are then taken from this program and not from the one that
    // made the binary.
    loaded.DeclareUniform(u"u_color", S3DShaderUniformValue::typeVec4, 1);
    const int32_t index = loaded.FindUniform(u"u_color");
    ASSERT_GE(index, 0);
    second.UseProgram(&loaded);
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_EQ(loaded.SetUniformVec4(index, color), 0);
    EXPECT_EQ(ReadFloats(loaded.GetProgram(), loaded.GetUniform(index)->location, 4),
              std::vector<float>(color, color + 4));
    // The program is a local of this lambda, so it is unbound before it goes out of scope and the
    // context is not left with a destroyed program as its current one.
    second.UseProgram(nullptr);
    // A program that exists takes no binary.
    EXPECT_EQ(loaded.LoadProgramBinary(&binary, nullptr), 1);

    // An empty key makes nothing.
    MirelGL::S3DShaderBinary empty;
    TestProgram other(&second);
    EXPECT_EQ(other.LoadProgramBinary(&empty, nullptr), 1);
    EXPECT_EQ(other.GetProgram(), 0u);
    TestProgram unbuilt(&second);
    EXPECT_EQ(unbuilt.GetProgramBinary(&empty), 1);
  });
  // The second context is stopped only after the lambda has ended, when the three programs created
  // on it are already destroyed.
  second.Stop();
}

TEST_F(ShaderProgramTest, UniformTableIndicesAndTypes) {
  OnDevice([&] {
    TestProgram program(m_context);
    ASSERT_EQ(Build(program), 0);
    // Neither name has a location in the linked program: one was removed as unused, the other
    // never existed. Declaring them adds no record, so the count stays 0 and a lookup gives a
    // negative index.
    program.DeclareUniform(u"u_unused", S3DShaderUniformValue::typeFloat, 1);
    program.DeclareUniform(u"no_such_uniform", S3DShaderUniformValue::typeFloat, 1);
    EXPECT_EQ(program.GetUniformCount(), 0u);
    EXPECT_LT(program.FindUniform(u"u_unused"), 0);

    program.DeclareUniform(u"u_tex", S3DShaderUniformValue::typeSampler, 1);
    program.DeclareUniform(u"u_texs", S3DShaderUniformValue::typeSampler, 3);
    program.DeclareUniform(u"u_texs", S3DShaderUniformValue::typeSampler, 3);  // once only
    EXPECT_EQ(program.GetUniformCount(), 2u);
    // Textures are counted by element and uniforms by name: u_tex takes texture 0 and u_texs takes
    // 1 to 3, which makes 4 textures in 2 uniforms. Declaring u_texs again must not move these
    // numbers.
    EXPECT_EQ(program.GetTextureCount(), 4u);
    EXPECT_EQ(program.GetUniform(program.FindUniform(u"u_tex"))->firstTexture, 0);
    MGLOpenGLShaderProgram::UniformRecord* array = program.GetUniform(program.FindUniform(u"u_texs"));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->firstTexture, 1);
    // Units are index + 1: GL reads 2, 3, 4 for the array once uploaded.
    m_context->UseProgram(&program);
    for (int32_t k = 0; k < 3; ++k) {
      const std::string name = "u_texs[" + std::to_string(k) + "]";
      int32_t unit = -1;
      // Each element of a sampler array has its own location, so it is asked for by its indexed
      // name. For k = 2 the texture index is 1 + 2 = 3 and the unit read back is 4.
      MirelGL::glGetUniformiv(program.GetProgram(), MirelGL::glGetUniformLocation(program.GetProgram(), name.c_str()),
                              &unit);
      EXPECT_EQ(unit, 2 + k) << name;
    }
    m_context->UseProgram(nullptr);

    // Bad indices and type changes are refused.
    const float one = 1.0f;
    EXPECT_EQ(program.SetUniform(-1, S3DShaderUniformValue::typeFloat, &one, 1), 1);
    // The table holds two records, so 7 lies past its end just as -1 lies before it. The next call
    // has a valid index but offers a float to a sampler, and is refused for its type.
    EXPECT_EQ(program.SetUniform(7, S3DShaderUniformValue::typeFloat, &one, 1), 1);
    EXPECT_EQ(program.SetUniform(program.FindUniform(u"u_tex"), S3DShaderUniformValue::typeFloat, &one, 1), 1);
  });
}

TEST_F(ShaderProgramTest, ImmediateAndDeferredUploadsReadBack) {
  OnDevice([&] {
    TestProgram program(m_context);
    ASSERT_EQ(Build(program), 0);
    program.DeclareUniform(u"u_color", S3DShaderUniformValue::typeVec4, 1);
    program.DeclareUniform(u"u_m3", S3DShaderUniformValue::typeMat3, 1);
    program.DeclareUniform(u"u_m4", S3DShaderUniformValue::typeMat4, 1);
    const int32_t color = program.FindUniform(u"u_color");
    const int32_t m3 = program.FindUniform(u"u_m3");
    const int32_t m4 = program.FindUniform(u"u_m4");
    ASSERT_GE(color, 0);
    ASSERT_GE(m3, 0);
    ASSERT_GE(m4, 0);
    // Not current: kept for the bind.
    const float first[4] = {1, 2, 3, 4};
    EXPECT_EQ(program.SetUniformVec4(color, first), 0);
    EXPECT_TRUE(program.AreUniformsModified());
    float rows3[9], rows4[16];
    // The values name their place, ten times the row plus the column, and are stored row by row.
    // Element (2, 1) is 21 at rows3[7]; GL returns it at back3[3 * 1 + 2], which is back3[5]. An
    // upload that forgot to transpose would put 12 there.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rows3[3 * r + c] = float(10 * r + c);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) rows4[4 * r + c] = float(10 * r + c);
    EXPECT_EQ(program.SetUniform(m3, S3DShaderUniformValue::typeMat3, rows3, 1), 0);
    EXPECT_EQ(program.SetUniform(m4, S3DShaderUniformValue::typeMat4, rows4, 1), 0);
    m_context->UseProgram(&program);
    // Binding uploads everything that was kept and clears the flag, so the values can be read from
    // GL straight after it.
    EXPECT_FALSE(program.AreUniformsModified());
    const uint32_t name = program.GetProgram();
    EXPECT_EQ(ReadFloats(name, program.GetUniform(color)->location, 4), std::vector<float>(first, first + 4));
    // GL answers column by column: column c, row r holds element (r, c).
    const std::vector<float> back3 = ReadFloats(name, program.GetUniform(m3)->location, 9);
    const std::vector<float> back4 = ReadFloats(name, program.GetUniform(m4)->location, 16);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(back3[size_t(3 * c + r)], float(10 * r + c)) << r << c;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(back4[size_t(4 * c + r)], float(10 * r + c)) << r << c;
    // Current on the device thread: GL has the value at once.
    const float second[4] = {5, 6, 7, 8};
    EXPECT_EQ(program.SetUniformVec4(color, second), 0);
    EXPECT_FALSE(program.AreUniformsModified());
    EXPECT_EQ(ReadFloats(name, program.GetUniform(color)->location, 4), std::vector<float>(second, second + 4));
    m_context->UseProgram(nullptr);
  });
}

TEST_F(ShaderProgramTest, SetFromAnotherThreadWaitsForTheBind) {
  // The program is created outside the lambda because the test thread sets a uniform on it between
  // two visits to the device thread.
  TestProgram program(m_context);
  int32_t color = -1;
  OnDevice([&] {
    ASSERT_EQ(Build(program), 0);
    program.DeclareUniform(u"u_color", S3DShaderUniformValue::typeVec4, 1);
    color = program.FindUniform(u"u_color");
    m_context->UseProgram(&program);
  });
  // An ASSERT inside the lambda leaves only the lambda, so this check is what ends the test when
  // the build or the lookup failed.
  ASSERT_GE(color, 0);
  const float value[4] = {9, 8, 7, 6};
  // Current, but not on the device thread: nothing uploaded yet.
  EXPECT_EQ(program.SetUniformVec4(color, value), 0);
  EXPECT_TRUE(program.AreUniformsModified());
  OnDevice([&] {
    EXPECT_NE(ReadFloats(program.GetProgram(), program.GetUniform(color)->location, 4),
              std::vector<float>(value, value + 4));
    // The program is still current from the first visit, so no new bind will upload the value.
    // This call sends what is pending, and the read after it finds the new colour.
    program.ApplyCustomUniforms(false);
    EXPECT_EQ(ReadFloats(program.GetProgram(), program.GetUniform(color)->location, 4),
              std::vector<float>(value, value + 4));
    m_context->UseProgram(nullptr);
    // The objects are released here on the device thread, since the program itself is destroyed
    // later on the test thread.
    program.ReleaseObjects();
  });
}

TEST_F(ShaderProgramTest, ComputeProgramWritesAnImage) {
  OnDevice([&] {
    auto* image = new MirelGL::MGLSmartImage;
    ASSERT_EQ(image->CreateImage(4, 4, 0x4004003, 128, 0), 0);
    std::memset(image->GetBuffer()->pixels, 0, size_t(image->GetBuffer()->info.pitchLine) * 4);
    // The image gets its texture before the program is bound. The shader writes into that texture,
    // so the result is read back from GL below and not from the image's own pixels.
    ASSERT_EQ(MirelGL::MGLOpenGLTextureBuffer::UploadImage(m_context, image, 0), 0);
    {
      TestProgram program(m_context);
      const Piece source = Text(kCompute);
      const int32_t local[3] = {4, 4, 1};
      StepLog log;
      ASSERT_EQ(program.CompileComputeProgram(&source, 1, local, &log), 0);
      // A compute build tells steps 7 and 8 in place of the vertex and fragment steps and ends
      // with the same 10, 11 and 12.
      EXPECT_EQ(log.steps, (std::vector<std::pair<int32_t, bool>>{{7, true}, {8, true}, {10, true}, {11, true},
                                                                  {12, true}}));
      EXPECT_TRUE(program.IsCompute());
      EXPECT_EQ(program.GetLocalSize()[0], 4);
      program.DeclareUniform(u"u_out", S3DShaderUniformValue::typeImageReadWrite, 1);
      program.DeclareUniform(u"u_value", S3DShaderUniformValue::typeVec4, 1);
      const int32_t out = program.FindUniform(u"u_out");
      ASSERT_GE(out, 0);
      EXPECT_EQ(program.GetUniform(out)->access, gl::READ_WRITE);
      // A texture goes into an image uniform; a number does not.
      MirelGL::MGLImageObject* target = image;
      // The value is an array of image pointers, hence the address of target. It is sent as
      // typeSampler although the uniform was declared typeImageReadWrite; this pairing is
      // accepted, while the float below is refused.
      EXPECT_EQ(program.SetUniform(out, S3DShaderUniformValue::typeSampler, &target, 1), 0);
      const float one = 1.0f;
      EXPECT_EQ(program.SetUniform(out, S3DShaderUniformValue::typeFloat, &one, 1), 1);
      const float base[4] = {0.5f, 0.25f, 2.0f, 1.0f};
      EXPECT_EQ(program.SetUniformVec4(program.FindUniform(u"u_value"), base), 0);
      m_context->UseProgram(&program);
      EXPECT_EQ(program.GetUniform(out)->format, gl::RGBA32F);
      MirelGL::glDispatchCompute(1, 1, 1);
      // Image stores are not ordered with later reads by themselves. Without the barrier
      // glGetTexImage could return texels from before the dispatch.
      MirelGL::glMemoryBarrier(gl::ALL_BARRIER_BITS);
      m_context->UseProgram(nullptr);

      auto* resource = MirelGL::MGLOpenGLTextureBuffer::GetResourceForImage(m_context, image, nullptr);
      ASSERT_NE(resource, nullptr);
      std::vector<float> texels(4 * 4 * 4, -1.0f);
      MirelGL::glBindTexture(gl::TEXTURE_2D, resource->texture);
      MirelGL::glGetTexImage(gl::TEXTURE_2D, 0, gl::RGBA, gl::FLOAT, texels.data());
      MirelGL::glBindTexture(gl::TEXTURE_2D, 0);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          // Rows are 4 texels of 4 floats. Texel (3, 2) starts at float 4 * (4 * 2 + 3) = 44 and
          // must hold 3.5, 2.25, 2 and 1.
          const float* t = &texels[size_t(4 * (4 * y + x))];
          EXPECT_EQ(t[0], 0.5f + float(x));
          EXPECT_EQ(t[1], 0.25f + float(y));
          EXPECT_EQ(t[2], 2.0f);
          EXPECT_EQ(t[3], 1.0f);
        }
      program.ReleaseObjects();
    }
    // The inner block has already destroyed the program, so the image goes only after everything
    // that was given a pointer to it.
    delete image;
  });
}

TEST_F(ShaderProgramTest, UnbindClearsTheContextsUnitRecords) {
  OnDevice([&] {
    auto* image = new MirelGL::MGLSmartImage;
    ASSERT_EQ(image->CreateImage(8, 8, MirelGL::formatARGB, 32, 0), 0);
    std::memset(image->GetBuffer()->pixels, 0x40, size_t(image->GetBuffer()->info.pitchLine) * 8);
    {
      TestProgram program(m_context);
      ASSERT_EQ(Build(program), 0);
      program.DeclareUniform(u"u_tex", S3DShaderUniformValue::typeSampler, 1);
      program.DeclareUniform(u"u_texs", S3DShaderUniformValue::typeSampler, 3);
      // The same image fills all three elements. Each unit must still keep a record of its own, so
      // units 1 to 4 are checked one by one.
      MirelGL::MGLImageObject* images[3] = {image, image, image};
      EXPECT_EQ(program.SetUniformImage(program.FindUniform(u"u_tex"), image), 0);
      EXPECT_EQ(program.SetUniformImages(program.FindUniform(u"u_texs"), images, 3), 0);
      m_context->UseProgram(&program);
      for (uint32_t unit = 1; unit <= 4; ++unit) EXPECT_TRUE(m_context->GetTextureUnitBinding(unit, nullptr)) << unit;
      gl::GLint bound = 0;
      // Unit 3 belongs to texture index 2, which is u_texs[1]. Asking GL directly shows that the
      // texture is really bound, beyond what the context has recorded. The active unit is put back
      // to 0 so that later calls do not act on unit 3.
      MirelGL::glActiveTexture(gl::TEXTURE0 + 3);
      MirelGL::glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
      MirelGL::glActiveTexture(gl::TEXTURE0);
      EXPECT_NE(bound, 0);
      m_context->UseProgram(nullptr);
      for (uint32_t unit = 1; unit <= 4; ++unit) EXPECT_FALSE(m_context->GetTextureUnitBinding(unit, nullptr)) << unit;
      MirelGL::glActiveTexture(gl::TEXTURE0 + 3);
      MirelGL::glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
      MirelGL::glActiveTexture(gl::TEXTURE0);
      EXPECT_EQ(bound, 0);
      // The sampler values went with the bind.
      const auto* value = static_cast<MirelGL::MGLImageObject* const*>(
          program.GetUniform(program.FindUniform(u"u_tex"))->GetData());
      // Unbinding also clears the stored image pointer, so a program has to be given its images
      // again before the next bind.
      EXPECT_EQ(value[0], nullptr);
      program.ReleaseObjects();
    }
    delete image;
  });
}

TEST_F(ShaderProgramTest, ImageFormatRule) {
  struct Case {
    uint32_t format, depth;
    uint32_t expected;
  } cases[] = {
      {2, 8, gl::R8},
      {2 | MirelGL::formatFlagAlpha, 16, gl::RG8},
      {2, 16, gl::RGBA8},
      {0x2005, 32, gl::R32F},
      {0x4002, 32, gl::R32F},
      {0x4002 | MirelGL::formatFlagAlpha, 64, gl::RG32F},
      {0x4004003, 128, gl::RGBA32F},
      {MirelGL::formatARGB, 32, gl::RGBA8},
  };
  for (const Case& c : cases) {
    MirelGL::MGLSmartImage image;
    ASSERT_EQ(image.CreateImage(4, 4, c.format, c.depth, 0), 0) << std::hex << c.format;
    EXPECT_EQ(MGLOpenGLShaderProgram::ImageFormatOf(&image), c.expected) << std::hex << c.format << " " << c.depth;
  }
  EXPECT_EQ(MGLOpenGLShaderProgram::ImageFormatOf(nullptr), gl::RGBA8);
}

}  // namespace

namespace mgl_opengl_shader_program_test {

// Keeps what the viewport hands to a program.
class ViewRecorder : public TestProgram {
 public:
  using TestProgram::TestProgram;
  void SetPerspectiveView(const MirelGL::S4DFloatMatrix& m) override {
    perspective = m;
    ++perspectiveCalls;
  }
  void SetViewParameters(float a, float b, float c) override { parameters = {a, b, c}; }
  void SetModelView(const MirelGL::S4DFloatMatrix& m, bool invert) override {
    modelView = m;
    inverted = invert;
    ++modelViewCalls;
  }
  MirelGL::S4DFloatMatrix perspective, modelView;
  std::vector<float> parameters;
  // It starts as true so that the later check for false proves a value was passed, and not just
  // that the member kept its first state.
  bool inverted = true;
  int perspectiveCalls = 0, modelViewCalls = 0;
};

// With a program the viewport's matrices go to the program, not to the
// fixed-function stacks.
TEST_F(ShaderProgramTest, ViewportHandsItsMatricesToTheProgram) {
  OnDevice([&] {
    ViewRecorder program(m_context);
    MirelGL::MGLOpenGLViewport viewport;
    // Sixteen different values make a transposed or partly copied matrix visible in the byte
    // comparison below.
    MirelGL::S4DFloatMatrix m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    float fixedBefore[16], fixedAfter[16];
    // The fixed-function projection is set to a known identity first. Had the viewport loaded m
    // there as well, the two copies taken around the call would differ.
    MirelGL::glMatrixMode(gl::PROJECTION);
    MirelGL::glLoadIdentity();
    MirelGL::glGetFloatv(gl::PROJECTION_MATRIX, fixedBefore);
    viewport.LoadPerspective(&program, m, 0.5, 2.0, 3.0);
    MirelGL::glGetFloatv(gl::PROJECTION_MATRIX, fixedAfter);
    EXPECT_EQ(std::memcmp(fixedBefore, fixedAfter, sizeof(fixedBefore)), 0);
    EXPECT_EQ(program.perspectiveCalls, 1);
    EXPECT_EQ(std::memcmp(&program.perspective, &m, sizeof(m)), 0);
    EXPECT_EQ(program.parameters, (std::vector<float>{0.5f, 2.0f, 3.0f}));
    // LoadProjection reaches the program through the same setter as LoadPerspective, so the call
    // count rises to 2.
    viewport.LoadProjection(&program, m);
    EXPECT_EQ(program.perspectiveCalls, 2);
    viewport.ResetModelView(&program, true);
    ASSERT_EQ(program.modelViewCalls, 1);
    MirelGL::S4DFloatMatrix flipped;
    // A default matrix is the identity, so this one differs from it only in the sign of y. The
    // comparison is by bytes, so a negative zero elsewhere in the matrix would fail it too.
    flipped.m[1][1] = -1.0f;
    EXPECT_EQ(std::memcmp(&program.modelView, &flipped, sizeof(flipped)), 0);
    EXPECT_FALSE(program.inverted);
    viewport.ResetModelView(&program, false);
    const MirelGL::S4DFloatMatrix identity;
    EXPECT_EQ(std::memcmp(&program.modelView, &identity, sizeof(identity)), 0);
  });
}

}  // namespace
