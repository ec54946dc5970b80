// The software renderer against Mesa's llvmpipe (OSMesa into client
// memory) on the same frame: a sphere band of about 100 k triangles and
// 2 k quads at 1280 x 720 with a depth buffer, in three settings (flat
// colour, per-vertex lit, bilinear textured with alpha blending), with one
// drawing thread and with all of them; milliseconds per frame, no readback
// on either side. Mesa's thread count is LP_NUM_THREADS, set before each
// context is made.
//
// Playback: the same frame (flat colour) recorded once into the software
// buffered renderer and played back into its embedded renderer again and
// again, against Mesa calling a display list of the same triangles;
// milliseconds per playback.
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_software_buffered_renderer.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Draws one fixed scene, built once by TheFrame(), through both renderers with the same
// projection, light direction and texture pixels. The frame benchmarks submit the whole vertex and
// index arrays in each iteration; the playback ones submit them once, before timing, and repeat
// only the stored result. In all four, setup stays outside the timed loop and each iteration
// begins with a clear. main initializes MSystem before any benchmark runs, as they read its
// processor count for the all-threads case.
constexpr int32_t kW = 1280, kH = 720;
// kQ is the projection distance in pixels: a point at x = 1, z = 9 lands 900 / 9 = 100 pixels from
// the centre. kNear and kFar enter only the GL matrices.
constexpr float kQ = 900.0f, kNear = 1.0f, kFar = 1000.0f;

// positions, normals and uvs run in parallel, one entry per vertex, and indices holds three
// entries per triangle into them.
struct Frame {
  std::vector<S4DFloatVector> positions, normals;
  std::vector<S2DFloatVector> uvs;
  std::vector<uint32_t> indices;
  uint32_t sphereTriangles = 0;
};

// A band of a sphere (latitudes -60..60 degrees) of 100 352 triangles in
// front of the eye, then 2 048 small quads scattered in front of it.
const Frame& TheFrame() {
  static const Frame frame = [] {
    Frame f;
    const int slices = 448, stacks = 112;
    // The band spans depths 8 to 20, well between the near and far planes.
    const float r = 6.0f, cz = 14.0f;
    for (int j = 0; j <= stacks; ++j) {
      const float lat = (-60.0f + 120.0f * float(j) / stacks) * 3.14159265f / 180.0f;
      // The loop includes i == slices, which repeats the first column's position, so that u runs
      // on to 112 at the seam instead of jumping back to 0. A row therefore holds 449 vertices.
      for (int i = 0; i <= slices; ++i) {
        const float lon = 2.0f * 3.14159265f * float(i) / slices;
        const S4DFloatVector n{std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon), 0};
        f.normals.push_back(n);
        f.positions.push_back({r * n.x, r * n.y, r * n.z + cz, 1});
        f.uvs.push_back({float(i) * 0.25f, float(j) * 0.25f});
      }
    }
    for (int j = 0; j < stacks; ++j)
      for (int i = 0; i < slices; ++i) {
        // The first cell has corners 0, 1, 449 and 450 and gives the triangles (0, 449, 1) and (1,
        // 449, 450).
        const uint32_t a = uint32_t(j * (slices + 1) + i), b = a + 1, c = a + slices + 1, d = c + 1;
        f.indices.insert(f.indices.end(), {a, c, b, b, c, d});
      }
    f.sphereTriangles = uint32_t(f.indices.size() / 3);
    uint32_t seed = 12345;
    auto rnd = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return float(seed >> 8) / 16777216.0f;
    };
    for (int q = 0; q < 2048; ++q) {
      // z must be drawn first, as x and y scale with it: this spreads the quads evenly over the
      // screen, up to 0.7 * 900 = 630 pixels sideways and 360 up or down. Depths run from 4 to 24,
      // so the depth test decides between quads and sphere.
      const float z = 4.0f + 20.0f * rnd(), x = (rnd() - 0.5f) * z * 1.4f, y = (rnd() - 0.5f) * z * 0.8f;
      // The constant term makes near quads larger on screen: about 25 pixels wide at z = 4, 15 at
      // z = 24.
      const float s = 0.15f * z * 0.1f + 0.05f;
      const uint32_t base = uint32_t(f.positions.size());
      const float px[4] = {x, x + s, x + s, x}, py[4] = {y, y, y + s, y + s};
      for (int k = 0; k < 4; ++k) {
        f.positions.push_back({px[k], py[k], z, 1});
        f.normals.push_back({0, 0, -1, 0});
        // The corners are (0, 0), (16, 0), (16, 16) and (0, 16), so the texture repeats 16 times
        // each way across a quad.
        f.uvs.push_back({k == 1 || k == 2 ? 16.0f : 0.0f, k >= 2 ? 16.0f : 0.0f});
      }
      f.indices.insert(f.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return f;
  }();
  return frame;
}

// 64 x 64 texture with an alpha ramp, premultiplied.
std::vector<uint32_t> TexturePixels() {
  std::vector<uint32_t> p(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t a = 128 + uint32_t(x) * 2;
      const uint32_t c = ((x ^ y) & 8) ? 0xFF : 0x40;
      // Each colour channel is scaled by alpha and so never exceeds it, as the blending expects.
      // At (0, 0), a = 128 and c = 64 give red 32, green 64 and blue 95: 0x8020405F.
      p[size_t(y) * 64 + x] = a << 24 | (c * a / 255) << 16 | (a / 2) << 8 | (255 - c) * a / 255;
    }
  return p;
}

enum Setting { kFlat = 0, kLit = 1, kTextured = 2 };

void OursFrame(benchmark::State& state) {
  const Setting setting = Setting(state.range(0));
  const uint32_t threads = state.range(1) ? MSystem::g_cpuLogicalCount : 1;
  const Frame& f = TheFrame();
  std::unique_ptr<MGLImage> target(new MGLImage), z(new MGLImage), tex(new MGLImage);
  target->CreateImage(kW, kH, formatARGB, 32, 0);
  z->CreateImage(kW, kH, formatARGB, 32, 0);
  tex->CreateImage(64, 64, formatARGB, 32, 0);
  {
    MGLImageBuffer rec;
    // The lock fills in rec; the inner scope ends the lock's life before the texture is drawn
    // from.
    MGLImageBufferLock lock(tex.get(), rec, MGLImageObject::lockReadWrite);
    const std::vector<uint32_t> px = TexturePixels();
    // Copied row by row, 64 pixels of 4 bytes, because the image's line pitch need not be 256.
    for (int y = 0; y < 64; ++y) std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine, &px[size_t(y) * 64], 256);
  }
  // Declared after the images, so it is destroyed before the memory it draws into.
  S3DSoftwareRenderer r;
  r.SetWorkerLimit(threads);
  const float screen[3] = {kW / 2.0f, kH / 2.0f, kQ};
  r.SetProjectionScreen(screen, 1.0, 1.0);
  r.AttachTargetImage(target.get(), z.get(), nullptr);
  S3DLightEntry light;
  light.typeLight = lightTypeVector;
  light.rgbColor = 0xFFFFFF;
  light.fpBrightness = 1.0f;
  // This is the negative of the vector MesaFrame passes: GL wants the direction towards the light.
  light.vecDirection = S4DFloatVector{0.4f, 0.5f, 1.0f, 0};
  r.SetLightEntries(&light, 1);
  r.Begin3DRenderer(0);
  S3DSurfaceAttribute a;
  a.colorBase = S3DColor{0, 0x3080C0};
  // The whole attribute is replaced, flat base colour included; only kFlat keeps the one set
  // above.
  if (setting == kLit) a = S3DSurfaceAttribute(shadingMethodGouraud, S3DColor{0, 0xE0C0A0}, 0.0f);
  if (setting == kTextured) {
    // Tiling is required, since the coordinates run far past the 64 texels of the texture.
    a = S3DSurfaceAttribute(shadingTextureMapping | shadingTextureTiling | shadingTextureSmoothing,
                            S3DColor{0x00FFFFFF, 0}, 0.0f);
  }
  S3DMaterial m(a);
  if (setting == kTextured) m.SetTexture(tex.get(), 0, textureDiffusion, 1.0f, 0.0f, nullptr);
  // Texel coordinates on this path: the 0.25 steps are 16 texels.
  std::vector<S2DFloatVector> uvs = f.uvs;
  // Scaled in a copy, because the shared frame is const and MesaFrame reads its unscaled values. A
  // quad's 16 becomes 1024 texels.
  for (S2DFloatVector& uv : uvs) uv = S2DFloatVector{uv.x * 64.0f, uv.y * 64.0f};
  for (auto _ : state) {
    r.FillClearTarget(0, 0);
    r.AddIndexedTriangleList(&m, 0, uint32_t(f.indices.size() / 3), uint32_t(f.positions.size()),
                             f.positions.data(), setting == kLit ? f.normals.data() : nullptr,
                             setting == kTextured ? uvs.data() : nullptr, nullptr, f.indices.data());
  }
  r.End3DRenderer(0);
  r.Finish();
  r.DetachTargetImage();
  // The rate is thousandths of iterations per second, and its inverse is milliseconds: 200 frames
  // in 1 s give 0.2, inverted 5 ms.
  state.counters["ms/frame"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MesaFrame(benchmark::State& state) {
  const Setting setting = Setting(state.range(0));
  const uint32_t threads = state.range(1) ? MSystem::g_cpuLogicalCount : 1;
  // The last argument overwrites the value left by an earlier run with another thread count.
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  const Frame& f = TheFrame();
  // OSMesa draws straight into this vector, so it has to outlive the context's use.
  std::vector<uint32_t> pixels(size_t(kW) * kH);
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
  if (!ctx || !OSMesaMakeCurrent(ctx, pixels.data(), GL_UNSIGNED_BYTE, kW, kH)) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  glViewport(0, 0, kW, kH);
  glEnable(GL_DEPTH_TEST);
  const float W = float(kW), H = float(kH), n = kNear, fa = kFar;
  // w = z gives the perspective division: x / z = 0.5 becomes 0.703 of the half width, 450 pixels,
  // as kQ demands. The minus sign makes growing y point down in GL's y-up window. The third row
  // maps z = 1 to -1 and z = 1000 to 1.
  const float rows[4][4] = {{2 * kQ / W, 0, 0, 0},
                            {0, -2 * kQ / H, 0, 0},
                            {0, 0, (fa + n) / (fa - n), -2 * fa * n / (fa - n)},
                            {0, 0, 1, 0}};
  float columnMajor[16];
  // GL reads matrices column by column: rows[3][2], the 1 that copies z into w, goes to element
  // 11.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) columnMajor[c * 4 + r] = rows[r][c];
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(columnMajor);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnableClientState(GL_VERTEX_ARRAY);
  // Three components with the full vector as stride skip the stored w; GL supplies 1, the same
  // value.
  glVertexPointer(3, GL_FLOAT, sizeof(S4DFloatVector), f.positions.data());
  GLuint texture = 0;
  if (setting == kLit) {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const GLfloat dir[4] = {-0.4f, -0.5f, -1.0f, 0.0f};
    // GL transforms a light position by the modelview matrix current at this call, so the identity
    // must already be loaded. A w of 0 makes the light directional.
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, sizeof(S4DFloatVector), f.normals.data());
  } else if (setting == kTextured) {
    const std::vector<uint32_t> px = TexturePixels();
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    // The default minifying filter needs mipmaps; with the single level uploaded here the texture
    // would be incomplete and not applied. The default wrap mode already repeats.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // The source factor is one because the texels are already multiplied by alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, f.uvs.data());
  } else {
    glColor3ub(0x30, 0x80, 0xC0);
  }
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, GLsizei(f.indices.size()), GL_UNSIGNED_INT, f.indices.data());
    // Waits for the drawing threads; without it an iteration could end with its work still queued.
    glFinish();
  }
  // Zero means no texture was made, as glGenTextures never returns that name.
  if (texture) glDeleteTextures(1, &texture);
  OSMesaDestroyContext(ctx);
  state.counters["ms/frame"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void OursPlayback(benchmark::State& state) {
  const uint32_t threads = state.range(0) ? MSystem::g_cpuLogicalCount : 1;
  const Frame& f = TheFrame();
  std::unique_ptr<MGLImage> target(new MGLImage), z(new MGLImage);
  target->CreateImage(kW, kH, formatARGB, 32, 0);
  z->CreateImage(kW, kH, formatARGB, 32, 0);
  S3DSoftwareBufferedRenderer r;
  // The embedded renderer belongs to r: drawing calls on r are recorded, while calls on inner,
  // such as the clear in the loop, stay out of the recording.
  S3DSoftwareRenderer& inner = r.EmbeddedRenderer();
  inner.SetWorkerLimit(threads);
  const float screen[3] = {kW / 2.0f, kH / 2.0f, kQ};
  r.SetProjectionScreen(screen, 1.0, 1.0);
  r.AttachTargetImage(target.get(), z.get(), nullptr);
  S3DSurfaceAttribute a;
  a.colorBase = S3DColor{0, 0x3080C0};
  S3DMaterial m(a);
  r.AddIndexedTriangleList(&m, 0, uint32_t(f.indices.size() / 3), uint32_t(f.positions.size()), f.positions.data(),
                           nullptr, nullptr, nullptr, f.indices.data());
  r.RecordFlushBatch();
  S3DRenderBuffer* buffer = r.GetViewSlot(0).pBuffer;
  if (!buffer) {
    state.SkipWithError("no recording");
    return;
  }
  // Set before Flush, the step it governs.
  buffer->EnableSortOnFlush(false);
  buffer->Flush();
  uint32_t cursor = 0, published = 0;
  // Saves the read position before the first replay, for the loop to return to.
  buffer->GetPlaybackRange(cursor, published);
  for (auto _ : state) {
    inner.FillClearTarget(0, 0);
    r.ReplayRecorded(&inner);
    // Without this rewind the next replay would not start from the beginning of the recording.
    buffer->RewindReadCursor(cursor);
  }
  r.ClearRecordBuffers();
  r.DetachTargetImage();
  state.counters["ms/playback"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MesaPlayback(benchmark::State& state) {
  const uint32_t threads = state.range(0) ? MSystem::g_cpuLogicalCount : 1;
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  const Frame& f = TheFrame();
  std::vector<uint32_t> pixels(size_t(kW) * kH);
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
  if (!ctx || !OSMesaMakeCurrent(ctx, pixels.data(), GL_UNSIGNED_BYTE, kW, kH)) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  glViewport(0, 0, kW, kH);
  glEnable(GL_DEPTH_TEST);
  const float W = float(kW), H = float(kH), n = kNear, fa = kFar;
  const float rows[4][4] = {{2 * kQ / W, 0, 0, 0},
                            {0, -2 * kQ / H, 0, 0},
                            {0, 0, (fa + n) / (fa - n), -2 * fa * n / (fa - n)},
                            {0, 0, 1, 0}};
  float columnMajor[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) columnMajor[c * 4 + r] = rows[r][c];
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(columnMajor);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3ub(0x30, 0x80, 0xC0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(S4DFloatVector), f.positions.data());
  const GLuint list = glGenLists(1);
  // Compiling reads the client arrays at once and stores their vertices in the list, so later
  // calls no longer touch f. The clear stays outside, as in OursPlayback.
  glNewList(list, GL_COMPILE);
  glDrawElements(GL_TRIANGLES, GLsizei(f.indices.size()), GL_UNSIGNED_INT, f.indices.data());
  glEndList();
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glCallList(list);
    glFinish();
  }
  glDeleteLists(list, 1);
  OSMesaDestroyContext(ctx);
  state.counters["ms/playback"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PlaybackSettings(benchmark::internal::Benchmark* b) {
  // A fixed iteration count spares the library its trial runs, so the recording or list is built
  // once for each thread setting.
  b->ArgNames({"allCores"})->Arg(0)->Arg(1)->Iterations(100);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(OursPlayback)->Apply(PlaybackSettings);
BENCHMARK(MesaPlayback)->Apply(PlaybackSettings);

void Settings(benchmark::internal::Benchmark* b) {
  // The names follow the argument order: range(0) is the setting, range(1) the thread choice.
  b->ArgNames({"setting", "allCores"});
  for (int s = 0; s < 3; ++s)
    for (int all = 0; all < 2; ++all) b->Args({s, all});
  // Real time is needed because the default clock counts the main thread's CPU time and would miss
  // the worker threads.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(OursFrame)->Apply(Settings);
BENCHMARK(MesaFrame)->Apply(Settings);

}  // namespace

int main(int argc, char** argv) {
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MSystem::Finalize();
  return 0;
}
