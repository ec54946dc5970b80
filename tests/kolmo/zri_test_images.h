// Shared set-up of the ZRI codec and movie tests: a heap-balanced fixture
// with the transform tables made, image and sound headers, plain 24/32-bit
// frame descriptions and the synthetic pictures the tests code.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/image_encode_parameter.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/qma_sound_layout.h"
#include "kolmo/zri_image_layout.h"
#include "system/s_thread.h"
#include "tests/support/heap_balance.h"
#include "zsl/zgl_image_info.h"
#include "zsl/zri_records.h"

namespace kolmo_test {

// The tables are made before the heap counts are taken: they live on.
class TransformTablesTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    kolmoInitializeTransformTables();
    HeapBalancedTest::SetUp();
  }
};

// For codecs run on row workers: the stock threads the workers borrow are
// parked between uses, so they are let go on both sides of the heap counts.
class StockThreadsTest : public TransformTablesTest {
 protected:
  void SetUp() override {
    MSystem::SThread::ReleaseStockThreads();
    TransformTablesTest::SetUp();
  }
  void TearDown() override {
    MSystem::SThread::ReleaseStockThreads();
    TransformTablesTest::TearDown();
  }
};

// An image header; lossy images always code with the gamma architecture.
inline ZRIImageInfo CodecHeader(uint32_t transformation, int32_t architecture, uint32_t format, uint32_t bpp,
                                int32_t w, int32_t h) {
  ZRIImageInfo i{};
  i.transformation = transformation;
  i.architecture = architecture;
  i.formatType = format;
  i.width = w;
  i.height = h;
  i.bitsPerPixel = bpp;
  if (transformation == Kolmo::kZRITransformLossless) {
    i.version = Kolmo::kZRIVersionLossless2;
    i.blockingDegree = 2;
  } else {
    i.version = Kolmo::kZRIPresetVersion;
    i.architecture = Kolmo::kZRIArchitectureGamma;
    i.samplingFlags = Kolmo::kZRISamplingFull;
    i.blockingDegree = 3;
  }
  return i;
}

// A 24-bit movie's image header, lossy (DCT) or lossless.
inline ZRIImageInfo MovieHeader(bool lossy, int32_t w, int32_t h, uint32_t format = 1,
                                int32_t losslessArchitecture = Kolmo::kZRIArchitectureHuffman) {
  return CodecHeader(lossy ? Kolmo::kZRITransformDCT : Kolmo::kZRITransformLossless, losslessArchitecture, format,
                     24, w, h);
}

// Stereo 16-bit sound at 22050 samples a second.
inline QMASoundInfo MovieSoundHeader() {
  QMASoundInfo s{};
  s.version = Kolmo::kQMAVersion;
  s.transformation = Kolmo::kQMATransformLapped;
  s.architecture = Kolmo::kQMACoderHuffman;
  s.channelCount = 2;
  s.samplesPerSecond = 22050;
  s.blockDegree = 10;
  s.overlapDegree = 1;
  s.bitsPerSample = 16;
  return s;
}

// Tightly packed pixels of header h, top line first.
inline MirelGL::MGLImageInfo PlainImage(const ZRIImageInfo& h) {
  MirelGL::MGLImageInfo d;
  d.format = h.formatType;
  d.depth = h.bitsPerPixel;
  d.width = h.width;
  d.height = h.height < 0 ? -h.height : h.height;
  d.pitchPixel = static_cast<int32_t>(h.bitsPerPixel / 8);
  d.pitchLine = d.width * d.pitchPixel;
  return d;
}

inline ZGL_IMAGE_INFO PlainZgl(const ZRIImageInfo& h, std::vector<uint8_t>& px) {
  ZGL_IMAGE_INFO z{};
  z.size = ZGL_IMAGE_INFO_PLAIN;
  z.formatFlags = h.formatType;
  z.pixels = px.data();
  z.width = h.width;
  z.height = h.height < 0 ? -h.height : h.height;
  z.bitsPerPixel = h.bitsPerPixel;
  z.pitch = z.width * static_cast<int32_t>(h.bitsPerPixel / 8);
  z.imageBytes = z.pitch * z.height;
  return z;
}

// A ramp of slope num/den with a little seeded noise on it.
inline std::vector<uint8_t> NoisyRamp(size_t bytes, uint32_t seed, size_t num, size_t den) {
  std::vector<uint8_t> p(bytes);
  uint32_t x = seed;
  for (size_t i = 0; i < bytes; ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>((i * num) / den + ((x >> 16) & 15));
  }
  return p;
}

// A smooth 3-byte scene, moved right by shift pixels and brightened by lift.
inline std::vector<uint8_t> WaveScene(int32_t w, int32_t h, int shift, int lift = 0) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        p[(size_t(y) * w + x) * 3 + c] =
            uint8_t(128 + 60 * std::sin((x + shift) * 0.2 + c) * std::cos(y * 0.15 - c) + lift);
  return p;
}

}  // namespace kolmo_test
