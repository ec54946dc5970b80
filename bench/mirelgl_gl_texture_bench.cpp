// Texture commits on llvmpipe against a hand-written glTexSubImage2D loop of
// the same bytes in the same context: a 1024 x 1024 BGRA image whole, a
// 64 x 64 dirty rectangle of it, and a 4096 x 4096 image committed in
// budgeted steps of 0x100000 texels against the same bands by hand.
// Every measurement runs on the device thread and ends with glFinish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "bench/bench_gl_device.h"
#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "platform/ui_thread.h"
#include "system/s_system.h"

namespace {

using MirelGL::MGLImageBuffer;
using MirelGL::MGLOpenGLTextureBuffer;
namespace gl = platform::gl;

MirelGL::MGLOpenGLRenderThreadContext* Context() { return bench_support::GLContext(); }

// Runs f on the device thread and waits for it. The benchmarks capture state by reference, so f
// must not outlive this call.
void OnDevice(const std::function<void()>& f) {
  bench_support::GLCall call(f);
  Context()->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync);
}

// A square 32-bit image together with the description the store reads. buffer.pixels points into
// the vector, so pixels must be filled before the pointer is taken and must not be resized
// afterwards.
struct Image {
  MGLImageBuffer buffer;
  std::vector<uint8_t> pixels;
  explicit Image(int32_t side) {
    buffer.info.format = MirelGL::formatRGB;
    buffer.info.depth = 32;
    buffer.info.width = side;
    buffer.info.height = side;
    buffer.info.pitchPixel = 4;
    // Rows follow each other without padding: side 1024 gives 4,096 bytes a row and 4,194,304 in
    // all. The plain loops compute their offsets from the same layout.
    buffer.info.pitchLine = side * 4;
    pixels.assign(size_t(side) * size_t(side) * 4, 0x5A);
    buffer.pixels = pixels.data();
  }
};

void BM_CommitWhole(benchmark::State& state) {
  OnDevice([&] {
    Image image(1024);
    auto* store = new MGLOpenGLTextureBuffer;
    // The first commit stays outside the timed loop, so whatever only a new store has to do is not
    // measured.
    store->CommitBuffer(Context(), &image.buffer, 0);
    for (auto _ : state) {
      // The pixels never really change, so the store has to be told in each round that they did. A
      // null rectangle stands for the whole image.
      store->OnModifyBuffer(&image.buffer, nullptr);
      store->CommitBuffer(Context(), &image.buffer, 0);
      // Waits until GL has carried out the upload; without it the loop could time little more than
      // queuing.
      MirelGL::glFinish();
    }
    // The cast comes first so that the product is 64-bit: at 4,194,304 bytes a round, a 32-bit int
    // would overflow after 512 iterations.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
    // Deleted inside the device call, while GL can still be used, and after timing has ended.
    delete store;
  });
}

void BM_PlainWhole(benchmark::State& state) {
  OnDevice([&] {
    Image image(1024);
    uint32_t texture = 0;
    MirelGL::glGenTextures(1, &texture);
    MirelGL::glBindTexture(gl::TEXTURE_2D, texture);
    // A null pointer allocates the texture without sending pixels, so the loop only replaces
    // contents, as the store does after its first commit.
    MirelGL::glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA, 1024, 1024, 0, gl::BGRA, gl::UNSIGNED_BYTE, nullptr);
    for (auto _ : state) {
      // Rows are read as tightly packed, which relies on the default unpack state of the context;
      // 4,096 bytes a row already fits the default alignment of 4.
      MirelGL::glTexSubImage2D(gl::TEXTURE_2D, 0, 0, 0, 1024, 1024, gl::BGRA, gl::UNSIGNED_BYTE, image.pixels.data());
      MirelGL::glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
    MirelGL::glBindTexture(gl::TEXTURE_2D, 0);
    MirelGL::glDeleteTextures(1, &texture);
  });
}

void BM_CommitDirty64(benchmark::State& state) {
  OnDevice([&] {
    Image image(1024);
    auto* store = new MGLOpenGLTextureBuffer;
    store->CommitBuffer(Context(), &image.buffer, 0);
    // Left 300, top 200, 64 wide and 64 high. BM_PlainDirty64 repeats these numbers by hand, so
    // the two must be changed together.
    const MirelGL::MGLImageRect rect(300, 200, 64, 64);
    for (auto _ : state) {
      store->OnModifyBuffer(&image.buffer, &rect);
      store->CommitBuffer(Context(), &image.buffer, 0);
      MirelGL::glFinish();
    }
    // Counts only the rectangle, 16,384 bytes a round, whatever the store really sends.
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 64 * 4);
    delete store;
  });
}

// The same 64 x 64 bytes by hand: one row at a time out of the image.
void BM_PlainDirty64(benchmark::State& state) {
  OnDevice([&] {
    Image image(1024);
    uint32_t texture = 0;
    MirelGL::glGenTextures(1, &texture);
    MirelGL::glBindTexture(gl::TEXTURE_2D, texture);
    MirelGL::glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA, 1024, 1024, 0, gl::BGRA, gl::UNSIGNED_BYTE, nullptr);
    for (auto _ : state) {
      // Rows of the rectangle lie 4,096 bytes apart in the image, while a single 64-wide upload
      // would expect them 256 apart, hence 64 calls. The first row starts at 200 * 4096 + 300 * 4
      // = 820,400.
      for (int32_t y = 200; y < 264; ++y)
        MirelGL::glTexSubImage2D(gl::TEXTURE_2D, 0, 300, y, 64, 1, gl::BGRA, gl::UNSIGNED_BYTE,
                                 image.pixels.data() + size_t(y) * 4096 + 300 * 4);
      MirelGL::glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 64 * 4);
    MirelGL::glBindTexture(gl::TEXTURE_2D, 0);
    MirelGL::glDeleteTextures(1, &texture);
  });
}

void BM_CommitBudget4096(benchmark::State& state) {
  OnDevice([&] {
    Image image(4096);
    auto* store = new MGLOpenGLTextureBuffer;
    // Result 6 means that part of the image is still waiting, so the commit is repeated until
    // another result comes back. This first full upload is untimed.
    while (store->CommitBuffer(Context(), &image.buffer, 0x100000) == 6) {
    }
    for (auto _ : state) {
      store->OnModifyBuffer(&image.buffer, nullptr);
      while (store->CommitBuffer(Context(), &image.buffer, 0x100000) == 6) {
      }
      MirelGL::glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 4096 * 4);
    delete store;
  });
}

void BM_PlainBands4096(benchmark::State& state) {
  OnDevice([&] {
    Image image(4096);
    uint32_t texture = 0;
    MirelGL::glGenTextures(1, &texture);
    MirelGL::glBindTexture(gl::TEXTURE_2D, texture);
    MirelGL::glTexImage2D(gl::TEXTURE_2D, 0, gl::RGBA, 4096, 4096, 0, gl::BGRA, gl::UNSIGNED_BYTE, nullptr);
    for (auto _ : state) {
      // 0x100000 texels are 256 rows of 4096; the last step takes 512.
      int32_t y = 0;
      while (y < 4096) {
        // From y = 0 to 3328 more than 512 rows remain, giving 14 bands of 256. At y = 3584
        // exactly 512 remain and go in one band, so a round makes 15 uploads.
        const int32_t rows = 4096 - y > 512 ? 256 : 4096 - y;
        MirelGL::glTexSubImage2D(gl::TEXTURE_2D, 0, 0, y, 4096, rows, gl::BGRA, gl::UNSIGNED_BYTE,
                                 image.pixels.data() + size_t(y) * 4096 * 4);
        y += rows;
      }
      // One wait after the last band, not one per band, to match the commit loop above.
      MirelGL::glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096 * 4096 * 4);
    MirelGL::glBindTexture(gl::TEXTURE_2D, 0);
    MirelGL::glDeleteTextures(1, &texture);
  });
}

BENCHMARK(BM_CommitWhole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWhole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitDirty64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDirty64)->Unit(benchmark::kMicrosecond);
// A round here moves 64 MiB, 16 times the whole 1024 image, hence milliseconds.
BENCHMARK(BM_CommitBudget4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBands4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
