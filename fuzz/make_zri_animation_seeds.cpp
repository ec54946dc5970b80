// Writes the seeds of fuzz_zri_animation: small movies of the old layer's
// writer, lossless and lossy, with and without sound, each behind the
// fuzzer's preload-mode byte.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kolmo/image_encode_parameter.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/qma_sound_layout.h"
#include "kolmo/zri_animation_writer.h"
#include "kolmo/zri_image_layout.h"

// Produces four movies by taking the animation writer through its full order of calls: open, file
// header with image and optional sound information, stream, frames, end and close. For each row of
// settings main computes pixels and samples that change with the frame number, and writes a
// frame's sound before its image. The output gathers in a memory file, which goes to disk behind
// the mode byte only after Close.
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  kolmoInitializeTransformTables();
  struct Setting {
    bool lossy;
    bool sound;
    uint32_t frames, interval;
  };
  // The rows cover the four pairings of lossy and sound. The silent movies have a nonzero
  // interval, those with sound have 0.
  const Setting settings[] = {{false, false, 5, 2}, {false, true, 4, 0}, {true, false, 7, 3}, {true, true, 8, 0}};
  int n = 0;
  for (const Setting& s : settings) {
    ZRIImageInfo i{};
    i.formatType = 1;
    i.width = 24;
    i.height = 16;
    i.bitsPerPixel = 24;
    if (s.lossy) {
      i.version = Kolmo::kZRIPresetVersion;
      i.transformation = Kolmo::kZRITransformDCT;
      i.architecture = Kolmo::kZRIArchitectureGamma;
      i.samplingFlags = Kolmo::kZRISamplingFull;
      i.blockingDegree = 3;
    } else {
      i.version = Kolmo::kZRIVersionLossless2;
      i.transformation = Kolmo::kZRITransformLossless;
      i.architecture = Kolmo::kZRIArchitectureHuffman;
      i.blockingDegree = 2;
    }
    EMemoryFile file;
    file.Create(0);
    ZRIAnimationWriter w;
    w.Open(&file);
    w.BeginFileHeader(s.interval);
    w.WriteImageInfo(i);
    // The sound record belongs between the begin and end of the file header. The same flag guards
    // WriteSound below, so the stream carries sound only when the header announces it.
    if (s.sound) {
      QMASoundInfo q{};
      q.version = Kolmo::kQMAVersion;
      q.transformation = Kolmo::kQMATransformLapped;
      q.architecture = Kolmo::kQMACoderHuffman;
      q.channelCount = 1;
      q.samplesPerSecond = 8000;
      q.blockDegree = 8;
      q.overlapDegree = 1;
      q.bitsPerSample = 16;
      w.WriteSoundInfo(q);
    }
    w.EndFileHeader();
    w.BeginStream();
    std::vector<uint8_t> px(24 * 16 * 3);
    std::vector<int16_t> pcm(300);
    for (uint32_t f = 0; f < s.frames; ++f) {
      // The values stay between 50 and 150 and so fit a byte; adding f shifts the phase, so
      // successive frames differ.
      for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t(100 + 50 * std::sin(k * 0.05 + f));
      // The phase continues over frames: frame 0 ends at 29.9 and frame 1 starts at 30.0, which
      // makes the sound one unbroken sine.
      for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t(2000 * std::sin((k + 300 * f) * 0.1));
      if (s.sound) w.WriteSound(pcm.data(), 300);
      ZGL_IMAGE_INFO z{};
      z.formatFlags = 1;
      z.pixels = px.data();
      z.width = 24;
      z.height = 16;
      z.bitsPerPixel = 24;
      // A line is 24 x 3 = 72 bytes without padding, so 16 lines take 1152 bytes, the size of px.
      z.pitch = 72;
      z.imageBytes = 72 * 16;
      w.WriteImageFrame(z);
    }
    w.EndStream(s.frames * 100);
    w.Close();
    const std::string path = std::string(argv[1]) + "/movie" + std::to_string(n++);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 1;
    // The path above has already advanced n, so movie0 gets mode 1, movie1 mode 2, movie2 mode 0
    // and movie3 mode 1.
    const uint8_t mode = static_cast<uint8_t>(n % 3);
    std::fwrite(&mode, 1, 1, out);
    std::fwrite(file.GetBuffer(), 1, file.GetLength(), out);
    std::fclose(out);
  }
  return 0;
}
