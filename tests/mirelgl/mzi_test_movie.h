// Test movies written by the MZI output stream: every frame a pattern that
// scrolls with the frame index (so a decoded picture tells its frame by
// the closest source frame), sound a rising chirp (so a stretch of
// samples tells its time).
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "codec_test_support.h"
#include "common/mirelgl/media/mgl_mzi_media_output_stream.h"
#include "kolmo/kolmo_signal_helpers.h"

namespace mzi_test {

struct MovieSpec {
  int32_t width = 32;
  int32_t height = 32;
  uint32_t frames = 7;
  uint64_t durationMs = 700;
  bool lossless = false;
  uint32_t keyInterval = 15;
  uint32_t referenceDistance = 3;
  uint32_t soundRate = 0;  // 0: no sound
  uint32_t channels = 1;
  bool losslessSound = false;
  bool paletted = false;  // 8-bit indices (channel 0 of the pattern), lossless
  const char16_t* description = nullptr;
};

// The BGRA pixels of frame f, top line first.
inline std::vector<uint8_t> FramePixels(const MovieSpec& spec, uint32_t f) {
  std::vector<uint8_t> pixels(size_t(spec.width) * spec.height * 4);
  constexpr double kPi = 3.14159265358979323846;
  for (int32_t y = 0; y < spec.height; ++y) {
    for (int32_t x = 0; x < spec.width; ++x) {
      uint8_t* p = &pixels[(size_t(y) * spec.width + x) * 4];
      p[0] = uint8_t(128 + 90 * std::sin(2 * kPi * (x + 2.0 * f) / 64));
      p[1] = uint8_t(128 + 90 * std::cos(2 * kPi * (y + 1.0 * f) / 48));
      p[2] = uint8_t(128 + 60 * std::sin(2 * kPi * (x + y) / 40));
      p[3] = 255;
    }
  }
  return pixels;
}

// The chirp's sample s of channel c.
inline int16_t ChirpSample(uint32_t rate, uint64_t s, uint32_t c) {
  const double t = double(s) / rate;
  const double phase = 2 * 3.14159265358979323846 * (150 * t + 120 * t * t);
  return int16_t(9000 * std::sin(phase + c * 0.5));
}

// The chirp position (in samples, within guess +- radius) that best
// matches the first `count` frames of pcm (channel 0).
inline int64_t LocateChirp(const int16_t* pcm, size_t count, uint32_t rate, uint32_t channels, int64_t guess,
                           int64_t radius) {
  int64_t best = -1;
  double bestError = 1e300;
  for (int64_t at = guess - radius; at <= guess + radius; ++at) {
    if (at < 0) continue;
    double e = 0;
    for (size_t i = 0; i < count; ++i) {
      const double d = double(pcm[i * channels]) - ChirpSample(rate, uint64_t(at) + i, 0);
      e += d * d;
    }
    if (e < bestError) {
      bestError = e;
      best = at;
    }
  }
  return best;
}

inline uint64_t SoundSamples(const MovieSpec& spec) { return spec.durationMs * spec.soundRate / 1000; }

inline codec_test::Bytes WriteMovie(const MovieSpec& spec) {
  kolmoInitializeTransformTables();
  codec_test::MemoryFile file;
  MirelGL::MGLMZIMediaOutputStream stream;
  if (stream.Open(&file, false) != 0) return {};
  stream.SetFrameParameters(spec.keyInterval, spec.referenceDistance);
  if (spec.description) stream.SetDescription(spec.description);
  if (spec.lossless) {
    ZRIImageInfo info = stream.GetImageInfo();
    info.transformation = 0x03020000;
    info.version = 0x00020200;  // the second lossless coder
    info.architecture = -4;     // adaptive Huffman
    info.blockingDegree = 3;
    stream.SetImageInfo(info);
  }
  MirelGL::MGLImageInfo format;
  format.format = spec.paletted ? MirelGL::formatRGB | MirelGL::formatFlagPalette : MirelGL::formatRGB;
  format.depth = spec.paletted ? 8 : 32;
  format.width = spec.width;
  format.height = spec.height;
  format.pitchPixel = int32_t(format.depth / 8);
  format.pitchLine = spec.width * format.pitchPixel;
  // The stream stores the header's height as given: negative marks the
  // rows as stored top line first, as the frames are.
  MirelGL::MGLImageInfo stored = format;
  stored.height = -spec.height;
  if (stream.PrepareVideo(stored, spec.frames, spec.durationMs, nullptr) != 0) return {};
  const uint64_t samples = SoundSamples(spec);
  if (spec.soundRate) {
    if (spec.losslessSound) {
      QMASoundInfo info = stream.GetSoundInfo();
      info.transformation = 0x03020000;
      stream.SetSoundInfo(info);
    }
    const MirelGL::MGLSoundFormat sound{0, spec.soundRate, spec.channels, 16};
    if (stream.PrepareAudio(sound, int64_t(samples), nullptr) != 0) return {};
  }
  uint64_t written = 0;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    if (spec.soundRate) {
      const uint64_t until = samples * (f + 1) / spec.frames;
      std::vector<int16_t> pcm;
      for (uint64_t s = written; s < until; ++s)
        for (uint32_t c = 0; c < spec.channels; ++c) pcm.push_back(ChirpSample(spec.soundRate, s, c));
      if (until > written && stream.WriteAudio(pcm.data(), uint32_t(until - written)) != until - written) return {};
      written = until;
    }
    std::vector<uint8_t> pixels = FramePixels(spec, f);
    if (spec.paletted)
      for (size_t i = 0; i < pixels.size() / 4; ++i) pixels[i] = pixels[i * 4];
    if (stream.WriteFrame(format, pixels.data()) != 0) return {};
  }
  if (stream.Close() != 0) return {};
  return file.Data();
}

// Mean squared error of a 32-bit picture (pitch in bytes) against frame f.
inline double FrameError(const MovieSpec& spec, uint32_t f, const uint8_t* pixels, ptrdiff_t pitch) {
  const std::vector<uint8_t> source = FramePixels(spec, f);
  double sum = 0;
  for (int32_t y = 0; y < spec.height; ++y)
    for (int32_t x = 0; x < spec.width; ++x)
      for (int k = 0; k < 3; ++k) {
        const double d = double(pixels[y * pitch + x * 4 + k]) - source[(size_t(y) * spec.width + x) * 4 + k];
        sum += d * d;
      }
  return sum / (double(spec.width) * spec.height * 3);
}

// The source frame closest to the picture.
inline int32_t IdentifyFrame(const MovieSpec& spec, const uint8_t* pixels, ptrdiff_t pitch) {
  int32_t best = -1;
  double bestError = 1e30;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    const double e = FrameError(spec, f, pixels, pitch);
    if (e < bestError) {
      bestError = e;
      best = int32_t(f);
    }
  }
  return best;
}

inline double Psnr(double mse) { return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); }

}  // namespace mzi_test
