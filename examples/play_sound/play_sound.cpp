// Plays a WAVE file through the engine's audio file player and waits for
// its end. With SDL_AUDIODRIVER=disk the device writes what it plays to
// the file SDL_DISKAUDIOFILE names (here set to <work folder>/sound.raw):
// the program then looks for the tone in it.
//   play_sound <folder of tone.wav> <work folder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_decoding_player.h"
#include "common/mirelgl/mgl_startup.h"
#include "platform/clock.h"
#include "system/s_string.h"

namespace {

std::u16string Wide(const std::string& utf8) {
  MSystem::SString text;
  text.SetUTF8(utf8.c_str());
  return std::u16string(text.GetString(), text.GetTextLength());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: play_sound <folder> <work folder>\n");
    return 64;
  }
  const std::string raw = std::string(argv[2]) + "/sound.raw";
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 0);
  MGLStartup();  // opens no device: the first sound does
  int status = 0;
  {
    MirelGL::MGLAudioDecodingPlayer player;
    if (player.Open(Wide(std::string(argv[1]) + "/tone.wav").c_str(), 0, nullptr) != 0 || player.Play(0) != 0) {
      std::printf("cannot play tone.wav\n");
      status = 1;
    } else {
      std::printf("tone.wav: %u Hz, %lld frames\n", player.GetSampleFrequency(),
                  static_cast<long long>(player.GetTotalLength()));
      for (int waited = 0; player.IsPlaying() && waited < 5000; waited += 20) platform::Sleep(20);
      std::printf("played to the end: %s\n", player.IsPlaying() ? "no" : "yes");
      platform::Sleep(100);  // the device's last block reaches the file
    }
    player.Close();
  }
  MGLShutdown();  // closes the device

  // The device's format: 44,100 Hz, 2 channels, 16 bits.
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  int32_t loudest = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | bytes[i + 1] << 8);
    loudest = std::max<int32_t>(loudest, std::abs(sample));
  }
  std::printf("the disk output holds the tone: %s\n", loudest > 4000 ? "yes" : "no");
  return status != 0 || loudest <= 4000;
}
