// Writes the seeds of fuzz_movie_file: small MZI movies from the MZI
// output stream, lossless and lossy (with bidirectional frames), with and
// without sound and a description.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_mzi_media_output_stream.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

// Encodes one short synthetic movie per setting into a memory buffer, then copies the buffer to a
// numbered file. Each stream is opened, given its frame parameters, description and image info,
// prepared for video and perhaps sound, fed frame by frame and closed. A failed step ends the
// program with 1, leaving the files already written.
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  MSystem::Initialize();
  kolmoInitializeTransformTables();
  struct Setting {
    bool lossless;
    bool sound;
    int32_t width, height;
    uint32_t frames, interval, distance;
  };
  const Setting settings[] = {
      {true, false, 24, 16, 6, 3, 3}, {true, true, 16, 16, 8, 4, 3},  {false, false, 40, 24, 9, 15, 3},
      {false, true, 20, 18, 7, 6, 3}, {false, false, 16, 16, 5, 2, 1},
  };
  int n = 0;
  for (const Setting& s : settings) {
    MSystem::SSmartBuffer buffer;
    MirelGL::MGLMZIMediaOutputStream stream;
    if (stream.Open(&buffer, false) != 0) return 1;
    stream.SetFrameParameters(s.interval, s.distance);
    stream.SetDescription(u"#rewind-point\r\n100,900\r\n#title\r\nm\r\n");
    if (s.lossless) {
      // The stream's current info is read, changed and set back, so fields not named here keep
      // their values.
      ZRIImageInfo info = stream.GetImageInfo();
      info.transformation = 0x03020000;
      info.version = 0x00020200;
      info.architecture = -4;
      info.blockingDegree = 3;
      stream.SetImageInfo(info);
    }
    MirelGL::MGLImageInfo format;
    format.format = MirelGL::formatRGB;
    format.depth = 32;
    format.width = s.width;
    // The height is negative only for PrepareVideo; it is made positive again before the frames
    // are written with the same format.
    format.height = -s.height;
    format.pitchPixel = 4;
    format.pitchLine = s.width * 4;
    if (stream.PrepareVideo(format, s.frames, s.frames * 100, nullptr) != 0) return 1;
    format.height = s.height;
    // 800 samples a frame at 8000 a second last 100 ms, in step with the 100 a frame given to
    // PrepareVideo.
    if (s.sound && stream.PrepareAudio(MirelGL::MGLSoundFormat{0, 8000, 1, 16}, s.frames * 800, nullptr) != 0)
      return 1;
    std::vector<uint8_t> pixels(size_t(s.width) * s.height * 4);
    std::vector<int16_t> pcm(800);
    for (uint32_t f = 0; f < s.frames; ++f) {
      // i / 4 is an integer division, so the four bytes of a pixel are equal. Values stay within
      // 38 to 218, and the wave moves two pixels a frame.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(128 + 90 * std::sin((i / 4 + 2.0 * f) * 0.1));
      if (s.sound) {
        // The phase counts on from f * 800, so the tone runs unbroken across blocks.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(6000 * std::sin((f * 800 + i) * 0.05));
        stream.WriteAudio(pcm.data(), 800);
      }
      if (stream.WriteFrame(format, pixels.data()) != 0) return 1;
    }
    if (stream.Close() != 0) return 1;
    const std::string path = std::string(argv[1]) + "/movie" + std::to_string(n++) + ".mzi";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 1;
    std::vector<uint8_t> bytes(buffer.GetLength());
    // Writing left the position elsewhere, so the buffer is rewound before it is read back.
    buffer.Seek(0, 0);
    buffer.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  MSystem::Finalize();
  return 0;
}
