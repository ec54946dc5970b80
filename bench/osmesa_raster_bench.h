// The frame shared by the benchmarks that draw triangles against Mesa
// llvmpipe through OSMesa: the 1024 x 768 scene (same triangles in the same
// eye-space positions with the same perspective on both sides), the
// 256 x 256 texture, the primitive descriptions, the llvmpipe side, and the
// driver that runs the program once per thread count for the peer.
//
// llvmpipe reads LP_NUM_THREADS once per process, so the program runs
// itself once per thread count ("--peer N" measures llvmpipe only and prints
// one line per scene; "--ours" skips the peer). Included by bench programs
// only.
#pragma once

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/png_image.h"
#include "simd/e3d_records.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"
#include "simd/zgl_primitive_setup.h"
#include "zsl/qln_library.h"

namespace osmesa_raster_bench {

constexpr int kWidth = 1024, kHeight = 768;
constexpr float kFocal = 512.0f, kCx = 512.0f, kCy = 384.0f;
constexpr int kTextureSize = 256;

struct Scene {
  int count;
  bool textured;
};

inline double Now() { return double(platform::PerformanceCounter()) / double(platform::PerformanceFrequency()); }

// Frames a second of `frame` over at least `seconds`, after one warm-up frame.
template <typename Frame>
double FramesPerSecond(double seconds, Frame&& frame) {
  frame();
  int frames = 0;
  const double start = Now();
  double elapsed = 0;
  do {
    frame();
    ++frames;
    elapsed = Now() - start;
  } while (elapsed < seconds);
  return frames / elapsed;
}

// A small deterministic generator.
struct Random {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  double Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return double(s >> 11) / double(1ull << 53);
  }
};

// Triangles in eye space (x right, y down, z away from the eye), about 20
// pixels across on the screen, at depths 100 to 1,000.
struct Geometry {
  std::vector<float> xyz;  // 3 vertices x 3 floats per triangle
  std::vector<float> uv;
  std::vector<uint32_t> colour;  // BGRA words

  explicit Geometry(int count) {
    Random rnd;
    for (int i = 0; i < count; ++i) {
      const double sx = rnd.Next() * kWidth, sy = rnd.Next() * kHeight;
      const double z = 100 + rnd.Next() * 900;
      const double angle = rnd.Next() * 6.2831853;
      const double radius = 8 + rnd.Next() * 8;
      const double u0 = rnd.Next() * 4, v0 = rnd.Next() * 4;
      for (int k = 0; k < 3; ++k) {
        const double a = angle + k * 2.0943951;
        const double px = sx + radius * std::cos(a), py = sy + radius * std::sin(a);
        const double pz = z * (1 + 0.05 * (k - 1));
        xyz.push_back(float((px - kCx) * pz / kFocal));
        xyz.push_back(float((py - kCy) * pz / kFocal));
        xyz.push_back(float(pz));
        uv.push_back(float(u0 + 0.5 * std::cos(a)));
        uv.push_back(float(v0 + 0.5 * std::sin(a)));
        colour.push_back(0xff000000u | uint32_t(rnd.Next() * 0xffffff));
      }
    }
  }
};

inline std::vector<uint32_t> TexturePixels() {
  std::vector<uint32_t> p(kTextureSize * kTextureSize);
  for (int v = 0; v < kTextureSize; ++v)
    for (int u = 0; u < kTextureSize; ++u)
      p[size_t(v) * kTextureSize + u] = 0xff000000u | uint32_t(u) << 16 | uint32_t(v) << 8 | uint32_t((u ^ v) & 0xff);
  return p;
}

// ---------------------------------------------------------------- ours

// The primitive descriptions of one scene, built once.
struct Descriptions {
  E3D_SURFACE_ATTRIBUTE surface{};
  std::vector<E3D_FLOAT_VECTOR> positions;
  std::vector<E3D_PRIMITIVE_POLYGON*> polygons;
  std::vector<uint64_t> store;

  Descriptions(const Geometry& g, bool textured, const ZGL_IMAGE_INFO* texture) {
    const size_t n = g.xyz.size() / 9;
    surface.flags = textured ? (E3D_SURF_TEXTURED | ZGL_SURF_WRAP | E3D_SURF_BILINEAR) : 0;
    surface.texture1 = surface.texture3 = texture;
    surface.farDepth = 1e30f;
    surface.viewAngleFactor = 1;
    positions.resize(n * 3);
    const size_t words = (sizeof(E3D_PRIMITIVE_HEADER) + 3 * sizeof(E3D_POLYGON_VERTEX)) / 8;
    store.assign(n * words, 0);
    for (size_t i = 0; i < n; ++i) {
      auto* d = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(store.data() + i * words);
      d->header = {textured ? E3D_PRIM_TEXCOORDS : E3D_PRIM_COLORS, &surface, 3, 0};
      for (int k = 0; k < 3; ++k) {
        const size_t v = i * 3 + k;
        positions[v] = {g.xyz[v * 3], g.xyz[v * 3 + 1], g.xyz[v * 3 + 2], 0};
        d->vertices[k].position = &positions[v];
        d->vertices[k].normal = nullptr;
        // Texel units here, normalised coordinates for GL.
        if (textured) d->vertices[k].data.uv = {g.uv[v * 2] * kTextureSize, g.uv[v * 2 + 1] * kTextureSize};
        else d->vertices[k].data.color = {0, g.colour[v] & 0xffffff};
      }
      polygons.push_back(d);
    }
  }
};

// Our side: the colour and depth targets; each program says how a frame of
// one scene is drawn with a given number of threads.
struct OursBase {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight);
  std::vector<uint32_t> depth = std::vector<uint32_t>(size_t(kWidth) * kHeight);
  ZGL_IMAGE_INFO target{}, depthImage{};

  OursBase() {
    for (auto [image, p] : {std::pair{&target, pixels.data()}, {&depthImage, depth.data()}}) {
      image->size = ZGL_IMAGE_INFO_PLAIN;
      image->pixels = reinterpret_cast<uint8_t*>(p);
      image->width = kWidth;
      image->height = kHeight;
      image->bitsPerPixel = 32;
      image->pitch = kWidth * 4;
    }
  }
  virtual ~OursBase() = default;
  OursBase(const OursBase&) = delete;
  OursBase& operator=(const OursBase&) = delete;

  virtual double FramesPerSecond(const Descriptions& d, int threads) = 0;
};

// ---------------------------------------------------------------- llvmpipe

struct Peer {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight);
  OSMesaContext ctx = nullptr;
  GLuint texture = 0;

  Peer() {
    ctx = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight)) {
      std::fprintf(stderr, "OSMesa context failed\n");
      std::exit(1);
    }
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    glViewport(0, 0, kWidth, kHeight);
    // Eye space as ours (y down, z away) turned into GL's (y up, z towards
    // the eye); the frustum puts the working centre at (kCx, kCy).
    const double n = 10, f = 100000;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-kCx / kFocal * n, (kWidth - kCx) / kFocal * n, -(kHeight - kCy) / kFocal * n, kCy / kFocal * n, n, f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(1, -1, -1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 1);
    const std::vector<uint32_t> texels = TexturePixels();
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTextureSize, kTextureSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  }
  ~Peer() {
    glDeleteTextures(1, &texture);
    OSMesaDestroyContext(ctx);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  double FramesPerSecond(const Geometry& g, bool textured, double seconds) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, g.xyz.data());
    if (textured) {
      glEnable(GL_TEXTURE_2D);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, g.uv.data());
      glDisableClientState(GL_COLOR_ARRAY);
    } else {
      glDisable(GL_TEXTURE_2D);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 0, g.colour.data());
    }
    const GLsizei vertices = GLsizei(g.xyz.size() / 3);
    return osmesa_raster_bench::FramesPerSecond(seconds, [&] {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glDrawArrays(GL_TRIANGLES, 0, vertices);
      glFinish();
    });
  }
};

// ---------------------------------------------------------------- driver

// What one program measures: its scenes, thread counts, time per case, the
// variable naming the PNG dump folder, and how its side is made.
struct Setup {
  std::vector<Scene> scenes;
  std::vector<int> threadCounts;
  double secondsPerCase;
  const char* dumpVariable;
  std::unique_ptr<OursBase> (*makeOurs)();
};

inline const char* Name(const Scene& s) { return s.textured ? "bilinear" : "gouraud"; }

// With the setup's dump variable naming a folder, the last frame of each
// side is written there as PNG, to check that both draw the same scene.
inline void Dump(const Setup& setup, const char* side, const Scene& s, const std::vector<uint32_t>& pixels,
                 int threads) {
  const char* folder = std::getenv(setup.dumpVariable);
  if (!folder || threads != 1) return;
  platform::PixelImage image(kWidth, kHeight);
  for (size_t i = 0; i < pixels.size(); ++i) image.pixels[i] = pixels[i] | 0xff000000u;
  platform::WritePngFile(std::string(folder) + "/" + side + "_" + Name(s) + "_" + std::to_string(s.count) + ".png",
                         image);
}

inline int RunPeer(const Setup& setup, int threads) {
  Peer peer;
  for (const Scene& s : setup.scenes) {
    const Geometry g(s.count);
    std::printf("%s %d %d %.3f\n", Name(s), s.count, threads, peer.FramesPerSecond(g, s.textured, setup.secondsPerCase));
    std::fflush(stdout);
    Dump(setup, "llvmpipe", s, peer.pixels, threads);
  }
  return 0;
}

// Our frames for every scene and thread count, printed with the peer's
// (peerFps[scene][thread count]).
inline void RunOurs(const Setup& setup, const std::vector<std::vector<double>>& peerFps) {
  ZGL_IMAGE_INFO* texture = zglCreateImageBuffer(0, kTextureSize, kTextureSize, 32, 0);
  const std::vector<uint32_t> texels = TexturePixels();
  for (int v = 0; v < kTextureSize; ++v)
    for (int u = 0; u < kTextureSize; ++u) zglSetPixel(texture, u, v, texels[size_t(v) * kTextureSize + u]);
  {
    const std::unique_ptr<OursBase> ours = setup.makeOurs();
    std::printf("%-9s %7s %8s %12s %12s %7s\n", "scene", "tris", "threads", "ours fps", "llvmpipe fps", "ratio");
    for (size_t s = 0; s < setup.scenes.size(); ++s) {
      const Scene& scene = setup.scenes[s];
      const Geometry g(scene.count);
      const Descriptions d(g, scene.textured, texture);
      for (size_t t = 0; t < setup.threadCounts.size(); ++t) {
        const int threads = setup.threadCounts[t];
        const double fps = ours->FramesPerSecond(d, threads);
        Dump(setup, "ours", scene, ours->pixels, threads);
        std::printf("%-9s %7d %8d %12.2f %12.2f %7.3f\n", Name(scene), scene.count, threads, fps, peerFps[s][t],
                    peerFps[s][t] > 0 ? fps / peerFps[s][t] : 0.0);
        std::fflush(stdout);
      }
    }
  }
  zglDeleteImageBuffer(texture);
}

inline int Main(const Setup& setup, int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return RunPeer(setup, std::atoi(argv[2]));

  qlnInitializeLibrary();
  std::vector<std::vector<double>> peerFps(setup.scenes.size(), std::vector<double>(setup.threadCounts.size()));
  const bool withPeer = !(argc == 2 && std::strcmp(argv[1], "--ours") == 0);
  for (size_t t = 0; t < setup.threadCounts.size() && withPeer; ++t) {
    const int threads = setup.threadCounts[t];
    const std::string command =
        "LP_NUM_THREADS=" + std::to_string(threads) + " '" + argv[0] + "' --peer " + std::to_string(threads);
    FILE* out = popen(command.c_str(), "r");
    if (!out) return 1;
    char name[32];
    int count = 0, n = 0;
    double fps = 0;
    for (size_t s = 0; s < setup.scenes.size() && std::fscanf(out, "%31s %d %d %lf", name, &count, &n, &fps) == 4; ++s)
      peerFps[s][t] = fps;
    pclose(out);
  }

  RunOurs(setup, peerFps);
  qlnCloseLibrary();
  return 0;
}

}  // namespace osmesa_raster_bench
