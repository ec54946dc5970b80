// The capture route of the sound players in tests: while a route lives, every
// sound player opens a mixer line on the route's mixer, which the test pulls
// as the window capture would. Also libsndfile helpers that write and read
// fixture files as the oracle of the decoded sound.
#pragma once
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_sound_mixer_line_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelgl/media/mgl_sound_software_mixer.h"

namespace audio_test {

class CaptureRoute {
 public:
  explicit CaptureRoute(const MirelGL::MGLSoundFormat& format) {
    m_mixer.SetFormat(format);
    MirelGL::MGLSoundPlayer::SetPlayerCreator(&CreateLine, &m_mixer);
  }
  ~CaptureRoute() { MirelGL::MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr); }
  CaptureRoute(const CaptureRoute&) = delete;
  CaptureRoute& operator=(const CaptureRoute&) = delete;

  // Mixes the milliseconds and returns the samples made (16-bit output).
  std::vector<int16_t> Pull(uint32_t milliseconds) {
    m_mixer.Mix(milliseconds);
    std::vector<int16_t> out(m_mixer.GetOutputLength() / 2);
    m_mixer.ReadOutput(out.data(), static_cast<uint32_t>(out.size() * 2));
    return out;
  }
  MirelGL::MGLSoundSoftwareMixer& Mixer() { return m_mixer; }

 private:
  static MirelGL::MGLSoundPlayerInterface* CreateLine(void* mixer) {
    return new MirelGL::MGLSoundMixerLinePlayer(static_cast<MirelGL::MGLSoundSoftwareMixer*>(mixer));
  }
  MirelGL::MGLSoundSoftwareMixer m_mixer;
};

// A tone that never crosses zero exactly at a sample, so silence is told
// apart from sound: channel c gets a phase of its own.
inline std::vector<int16_t> Tone(size_t frames, int channels, double hz = 441.0, double rate = 44100.0) {
  std::vector<int16_t> v(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      double s = std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + c * 0.7);
      int value = static_cast<int>(std::lround(s * 9000.0)) + (s >= 0 ? 200 : -200);
      v[i * channels + c] = static_cast<int16_t>(value);
    }
  return v;
}

// Writes through libsndfile; false on failure.
inline bool WriteSound(const std::string& path, int format, int rate, int channels,
                       const std::vector<int16_t>& samples) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  bool ok = sf_writef_short(f, samples.data(), frames) == frames;
  sf_close(f);
  return ok;
}

// The whole decode of libsndfile.
inline std::vector<int16_t> ReadSound(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> v(static_cast<size_t>(info.frames) * info.channels);
  sf_count_t got = sf_readf_short(f, v.data(), info.frames);
  v.resize(static_cast<size_t>(got) * info.channels);
  sf_close(f);
  return v;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace audio_test
