// Default programs on llvmpipe, with a fresh Mesa shader cache folder per
// run: building "DEFAULT_PHONG" from source (prefix, compile, link,
// locations, binary retrieval) against compiling and linking the same
// assembled texts with plain GL calls; loading its binary (load, options,
// locations) against plain glProgramBinary of the same bytes. Every
// measurement runs on the device thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "bench/bench_gl_device.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "platform/process.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"

namespace {

using MirelGL::MGLOpenGLDefaultShader;
namespace gl = platform::gl;
namespace glsl = MirelGL::default_glsl;

// Gives this process its own empty cache folder. Anything left there under the same process id is
// deleted first, so no shader compiled by an earlier run can be picked up. File errors go to ec
// and are ignored instead of thrown. Mesa takes the folder from the environment, so the variable
// must be set before the driver opens its cache; that is why Context() hands this function to
// GLContext.
void PrepareShaderCache() {
  const std::filesystem::path cache =
      std::filesystem::temp_directory_path() / ("quillon-shader-bench-" + std::to_string(platform::CurrentProcessId()));
  std::error_code ec;
  std::filesystem::remove_all(cache, ec);
  std::filesystem::create_directories(cache, ec);
  setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
}

MirelGL::MGLOpenGLRenderThreadContext* Context() { return bench_support::GLContext(&PrepareShaderCache); }

// Callers capture locals by reference and read results straight afterwards, so the call has to be
// finished when this returns; hence procedureSync. Timing loops sit inside f, which keeps the
// thread hop out of the figures.
void OnDevice(const std::function<void()>& f) {
  bench_support::GLCall call(f);
  Context()->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync);
}

// Appends the pieces in list order. GLSL needs names declared before use, and the comparison needs
// the text the library builds, so the lists in PlainCompile must keep both content and order.
// prefix must not be null.
std::string Stage(const char* prefix, std::initializer_list<glsl::Piece> pieces) {
  std::string text = prefix;
  for (glsl::Piece p : pieces) text += glsl::kPieces[p];
  return text;
}

void BM_BuildPhong(benchmark::State& state) {
  OnDevice([&] {
    for (auto _ : state) {
      MGLOpenGLDefaultShader shader(Context());
      if (shader.CreateShader(2, nullptr) != 0) state.SkipWithError("build failed");
      // Releases the GL objects inside the iteration, so their release is part of the measured
      // time. It also runs after a failed build, because SkipWithError only marks the run and does
      // not leave the loop.
      shader.ReleaseObjects();
    }
  });
}

// retrieve: also asks for the program binary, as the build does.
void PlainCompile(benchmark::State& state, bool retrieve) {
  OnDevice([&] {
    // One untimed build supplies the two prefixes. Stage copies them into strings of its own, so
    // the texts stay valid after the probe releases its objects.
    MGLOpenGLDefaultShader probe(Context());
    probe.CreateShader(2, nullptr);
    const std::string vertex = Stage(probe.GetVertexPrefix(), {glsl::phongSwitch, glsl::vertexHeader, glsl::commonBlock,
                                                               glsl::vertexBlock, glsl::phongVertexMain});
    const std::string fragment =
        Stage(probe.GetFragmentPrefix(), {glsl::phongSwitch, glsl::fragmentHeader, glsl::commonBlock,
                                          glsl::textureBlock, glsl::lightingBlock, glsl::shadowBlock,
                                          glsl::effectBlock, glsl::phongFragmentMain});
    probe.ReleaseObjects();
    for (auto _ : state) {
      const gl::GLuint v = MirelGL::glCreateShader(gl::VERTEX_SHADER);
      const gl::GLuint f = MirelGL::glCreateShader(gl::FRAGMENT_SHADER);
      const char* vs = vertex.c_str();
      const char* fs = fragment.c_str();
      // The null length array tells GL to read up to the terminating zero, which c_str()
      // guarantees.
      MirelGL::glShaderSource(v, 1, &vs, nullptr);
      MirelGL::glShaderSource(f, 1, &fs, nullptr);
      MirelGL::glCompileShader(v);
      MirelGL::glCompileShader(f);
      const gl::GLuint program = MirelGL::glCreateProgram();
      MirelGL::glAttachShader(program, v);
      MirelGL::glAttachShader(program, f);
      // The hint only affects a later link, so it must come before glLinkProgram.
      if (retrieve) MirelGL::glProgramParameteri(program, gl::PROGRAM_BINARY_RETRIEVABLE_HINT, gl::TRUE);
      MirelGL::glLinkProgram(program);
      gl::GLint linked = 0;
      // Asking for the link status makes the driver finish the work, so deferred compilation still
      // falls inside the iteration. A shader that failed to compile also shows up here as a failed
      // link.
      MirelGL::glGetProgramiv(program, gl::LINK_STATUS, &linked);
      if (!linked) state.SkipWithError("link failed");
      if (retrieve) {
        gl::GLint length = 0;
        MirelGL::glGetProgramiv(program, gl::PROGRAM_BINARY_LENGTH, &length);
        // Keeps at least one byte so data() points at real storage even when the driver reports
        // length 0; the call below is still given the true length.
        std::vector<uint8_t> bytes(static_cast<size_t>(length > 0 ? length : 1));
        gl::GLenum format = 0;
        MirelGL::glGetProgramBinary(program, length, nullptr, &format, bytes.data());
      }
      // Shaders still attached are only marked here; they go away with the program below.
      MirelGL::glDeleteShader(v);
      MirelGL::glDeleteShader(f);
      MirelGL::glDeleteProgram(program);
    }
  });
}

// The gap between this run and the next one is the cost of the hint and the binary fetch alone.
void BM_PlainCompilePhong(benchmark::State& state) { PlainCompile(state, false); }
void BM_PlainCompileRetrievePhong(benchmark::State& state) { PlainCompile(state, true); }

// The binary of one build, kept for the load measurements.
MirelGL::S3DShaderBinary* PhongBinary() {
  // Built once, on first use, and never deleted, so both load benchmarks get the same bytes.
  // Length 0 is the mark of failure they test for. GetProgramBinary is reached only if
  // CreateShader returned 0.
  static MirelGL::S3DShaderBinary* binary = [] {
    auto* b = new MirelGL::S3DShaderBinary;
    OnDevice([&] {
      MGLOpenGLDefaultShader shader(Context());
      if (shader.CreateShader(2, nullptr) != 0 || shader.GetProgramBinary(b) != 0) b->data.SetLength(0);
      shader.ReleaseObjects();
    });
    return b;
  }();
  return binary;
}

void BM_LoadPhongBinary(benchmark::State& state) {
  // Fetched before OnDevice is entered, because the first call makes a device call of its own.
  MirelGL::S3DShaderBinary* binary = PhongBinary();
  if (!binary->data.GetLength()) return state.SkipWithError("no program binary");
  OnDevice([&] {
    for (auto _ : state) {
      MGLOpenGLDefaultShader shader(Context());
      if (shader.LoadProgramBinary(binary, nullptr) != 0) state.SkipWithError("load failed");
      shader.ReleaseObjects();
    }
  });
}

void BM_PlainProgramBinary(benchmark::State& state) {
  MirelGL::S3DShaderBinary* binary = PhongBinary();
  if (!binary->data.GetLength()) return state.SkipWithError("no program binary");
  uint32_t format = 0;
  // The driver's format code is the four bytes at offset 8 of the header, so the header must hold
  // at least 12 bytes. memcpy avoids an unaligned read.
  std::memcpy(&format, binary->header.GetData() + 8, 4);
  OnDevice([&] {
    for (auto _ : state) {
      const gl::GLuint program = MirelGL::glCreateProgram();
      MirelGL::glProgramBinary(program, format, binary->data.GetData(),
                               static_cast<gl::GLsizei>(binary->data.GetLength()));
      // glProgramBinary reports a refused binary through the link status, for example when the
      // format does not suit the driver.
      gl::GLint linked = 0;
      MirelGL::glGetProgramiv(program, gl::LINK_STATUS, &linked);
      if (!linked) state.SkipWithError("binary refused");
      MirelGL::glDeleteProgram(program);
    }
  });
}

// MinTime is in seconds: iterations are added until a run lasts that long. Builds get twice the
// time of loads.
BENCHMARK(BM_BuildPhong)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainCompilePhong)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainCompileRetrievePhong)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadPhongBinary)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainProgramBinary)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
