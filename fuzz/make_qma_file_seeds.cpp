// Writes the seeds of fuzz_qma_decoder: whole QMA sound files, lossless
// and lossy with each coder, mono and stereo, a few records each with key
// records and a description.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_media_file_writer.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

// Encodes the same sine samples under each setting into a memory buffer and saves every finished
// buffer as a numbered file. The writer takes the header first, from BeginFileHeader to
// EndFileHeader, then the sound parameters, then the stream of sound records. A setting whose
// header or stream start fails is skipped and uses up no file number.
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  MSystem::Initialize();
  kolmoInitializeTransformTables();
  constexpr uint32_t kFrames = 600;
  // 600 frames of 2 channels need 1200 samples; the array holds four times that, and each record
  // is read from its start.
  std::vector<int16_t> pcm(kFrames * 2 * 4);
  for (uint32_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(6000 * std::sin(i * 0.031));
  struct Setting {
    uint32_t transformation;
    int32_t coder;
    uint32_t channels, bits;
  };
  const Setting settings[] = {
      {0x03020000, -4, 1, 8}, {0x03020000, -4, 2, 16}, {5, -1, 1, 16},     {5, -2, 2, 16},
      {5, -4, 1, 16},         {5, -16, 2, 16},         {0x105, -1, 2, 16}, {0x105, -16, 2, 16},
  };
  int n = 0;
  for (const Setting& s : settings) {
    QMASoundInfo info = {};
    Kolmo::MGLSoundEncodeParameter parameters;
    // The preset is applied first because it is given info as well; the assignments after it then
    // have the last word.
    parameters.SetPreset(4, &info);
    info.transformation = s.transformation;
    info.architecture = s.coder;
    info.channelCount = s.channels;
    info.samplesPerSecond = 8000;
    info.bitsPerSample = s.bits;
    MSystem::SSmartBuffer buffer;
    Kolmo::MGLMediaFileWriter writer;
    // The calls run in this order and stop at the first one that fails.
    if (writer.Open(&buffer, zriKindAudio, false) != 0 || writer.BeginFileHeader(15, 2, 3) != 0 ||
        writer.WriteSoundInfo(info) != 0 || writer.WriteDescription(u"#rewind-point\r\n100,900\r\n#title\r\nt\r\n") != 0 ||
        writer.EndFileHeader() != 0)
      continue;
    writer.SetSoundParameters(parameters);
    if (writer.BeginStream() != 0) continue;
    // The records shrink, 600, 500, 400 and 300 frames, so their lengths differ within a file.
    for (uint32_t r = 0; r < 4; ++r) writer.WriteSound(pcm.data(), kFrames - 100 * r);
    writer.EndStream(0);
    writer.Close();
    std::vector<uint8_t> bytes(buffer.GetLength());
    buffer.Seek(0, 0);
    buffer.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const std::string path = std::string(argv[1]) + "/qmafile" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) break;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  MSystem::Finalize();
  return n ? 0 : 1;
}
