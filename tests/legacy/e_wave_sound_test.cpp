/*
 * Checks sounds from WAV bytes to mixed output. ReadFrom and WriteOut pass bytes through a memory
 * file, so a test can feed in files written by libsndfile, built chunk by chunk with Riff and
 * FormatBytes, or damaged at a known offset. The playback tests push known samples through a
 * mixing server and compare the rendered output sample by sample, which shows joins, loops and
 * positions exactly. The rest check the gains of the 3D effect against worked values and drive one
 * sound from two threads while a timer runs the output.
 */
#include "legacy/sound/e_wave_sound.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "tests/legacy/sound_test_support.h"
#include "support/temp_dir.h"
#include "tests/legacy/sound_two_threads.h"
#include "zsl/e_memory_file.h"

namespace e_wave_sound_test {

// A result is either a small code or the address of a message. Codes such as 0 and 1 give an empty
// string, so comparing with a message fails cleanly instead of reading a bad pointer.
std::string Text(ZSLResult r) { return r >= ZSL_FIRST_MESSAGE_ADDRESS ? reinterpret_cast<const char*>(r) : ""; }

using sound_test::Pcm;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sound read from bytes held by a memory file.
ZSLResult ReadFrom(EWaveSound* sound, std::vector<uint8_t> bytes) {
  // The file is attached to this function's own copy of the bytes, and both end with the call.
  // Tests that use the sound afterwards therefore rely on ReadWaveFile keeping its own copy.
  EMemoryFile file;
  // An empty vector may have a null data(); reserving a byte gives Attach a real pointer with
  // length 0.
  if (bytes.empty()) bytes.reserve(1);
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return sound->ReadWaveFile(&file);
}

std::vector<uint8_t> WriteOut(EWaveSound* sound) {
  EMemoryFile file;
  file.Create(64);
  EXPECT_EQ(sound->WriteWaveFile(&file), 0u);
  // The bytes are copied out before the memory file goes, and only up to the written length.
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Appends the lowest byte first, as RIFF counts are stored: 1036 (0x40C) becomes 0C 04 00 00.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Takes exactly four characters, so a short id needs its trailing space, as in "fmt ".
void PutId(std::vector<uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }

// A hand-made file: the chunks given, the RIFF count right.
std::vector<uint8_t> Riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks, bool pad = true) {
  std::vector<uint8_t> body;
  PutId(body, "WAVE");
  for (const auto& [id, bytes] : chunks) {
    PutId(body, id.c_str());
    Put32(body, static_cast<uint32_t>(bytes.size()));
    body.insert(body.end(), bytes.begin(), bytes.end());
    // The pad byte is left out of the chunk's own count but is part of the RIFF count: a 3-byte
    // chunk says 3 and takes 4.
    if (pad && bytes.size() % 2) body.push_back(0);
  }
  std::vector<uint8_t> file;
  PutId(file, "RIFF");
  // The body starts with the WAVE id, so this count is the file size less the 8 bytes of the RIFF
  // id and the count itself.
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The size cuts or extends the structure: 16 stops before cbSize, 14 also loses wBitsPerSample,
// and 20 leaves two bytes after cbSize.
std::vector<uint8_t> FormatBytes(const WAVEFORMATEX& f, uint32_t size) {
  std::vector<uint8_t> v(sizeof f);
  std::memcpy(v.data(), &f, sizeof f);
  v.resize(size, 0);
  return v;
}

class WaveSoundTest : public HeapBalancedTest {};

TEST_F(WaveSoundTest, LibsndfileFilesReadWriteAndReadBackByteExact) {
  TempDir dir;
  struct Case {
    int format, channels, rate;
  } cases[] = {{SF_FORMAT_PCM_16, 2, 44100}, {SF_FORMAT_PCM_U8, 1, 22050}, {SF_FORMAT_PCM_16, 1, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::string path = dir.Path() + "/peer.wav";
    SF_INFO info{};
    info.samplerate = c.rate;
    info.channels = c.channels;
    info.format = SF_FORMAT_WAV | c.format;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    // The odd frame count makes the 8-bit mono case 1001 data bytes long, so an odd data chunk is
    // covered too.
    std::vector<short> samples(size_t{1001} * c.channels);
    // Steps through the 16-bit range and wraps: -32768, -31791 and so on. Neighbours differ, so a
    // shifted or swapped sample shows up.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>((i * 977) % 65536 - 32768);
    sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);

    EWaveSound sound;
    ASSERT_EQ(ReadFrom(&sound, ReadAll(path)), 0u);
    ASSERT_NE(sound.GetFormat(), nullptr);
    EXPECT_EQ(sound.GetFormat()->nChannels, c.channels);
    EXPECT_EQ(sound.GetFormat()->nSamplesPerSec, static_cast<uint32_t>(c.rate));
    // Counts frames, not single values: the stereo case holds 2002 shorts but 1001 samples.
    EXPECT_EQ(sound.GetSampleCount(), 1001u);
    // Written and read back by the peer: the same samples.
    const std::vector<uint8_t> written = WriteOut(&sound);
    const std::string back = dir.Path() + "/back.wav";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // libsndfile opens it.
    std::ofstream(back, std::ios::binary).write(reinterpret_cast<const char*>(written.data()), static_cast<long>(written.size()));
    SF_INFO backInfo{};
    SNDFILE* in = sf_open(back.c_str(), SFM_READ, &backInfo);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(backInfo.frames, 1001);
    std::vector<short> got(samples.size());
    EXPECT_EQ(sf_read_short(in, got.data(), static_cast<sf_count_t>(got.size())), static_cast<sf_count_t>(got.size()));
    sf_close(in);
    // The expected samples come from the peer's file, not from the array above, because the 8-bit
    // case has already lost the low bits.
    SF_INFO peerInfo{};
    SNDFILE* peer = sf_open(path.c_str(), SFM_READ, &peerInfo);
    std::vector<short> expect(samples.size());
    sf_read_short(peer, expect.data(), static_cast<sf_count_t>(expect.size()));
    sf_close(peer);
    EXPECT_EQ(got, expect);
    // Read again and written again: byte for byte the same file.
    EWaveSound again;
    ASSERT_EQ(ReadFrom(&again, written), 0u);
    EXPECT_EQ(WriteOut(&again), written);
  }
}

TEST_F(WaveSoundTest, WriterLayoutAndOddChunks) {
  const WAVEFORMATEX f = Pcm(2, 44100, 16);
  std::vector<uint8_t> data(1000, 7);
  EWaveSound sound;
  ASSERT_EQ(sound.SetWaveData(&f, data.data(), 1000), 0u);
  std::vector<uint8_t> file = WriteOut(&sound);
  // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header come before the 1000 data bytes.
  // The data id is thus at 36 and the RIFF count is 1044 - 8 = 1036.
  ASSERT_EQ(file.size(), 1044u);
  EXPECT_EQ(file[4] | file[5] << 8, 1036);
  EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
  // A LIST chunk of odd length before each: its pad byte is skipped.
  std::vector<uint8_t> odd = Riff({{"LIST", {1, 2, 3}}, {"fmt ", FormatBytes(f, 16)}, {"junk", {9}}, {"data", data}});
  EWaveSound read;
  ASSERT_EQ(ReadFrom(&read, odd), 0u);
  EXPECT_EQ(read.GetDataLength(), 1000u);
  // A 16-byte fmt chunk has no cbSize field, so it must read as 0.
  EXPECT_EQ(read.GetFormat()->cbSize, 0);
  // The LIST and junk chunks are not kept, so the output equals the file written from the plain
  // sound.
  EXPECT_EQ(WriteOut(&read), file);
}

TEST_F(WaveSoundTest, DamagedFilesGiveTheirMessages) {
  const WAVEFORMATEX f = Pcm(2, 44100, 16);
  WAVEFORMATEX noAlign = f;
  noAlign.nBlockAlign = 0;
  std::vector<uint8_t> data(100, 1);
  std::vector<uint8_t> good = Riff({{"fmt ", FormatBytes(f, 16)}, {"data", data}});
  std::vector<uint8_t> notRiff = good;
  notRiff[0] = 'X';
  std::vector<uint8_t> longData = good;
  longData[40] = 0xFF;  // data count past the end
  longData[41] = 0xFF;
  std::vector<uint8_t> longSkip = Riff({{"LIST", {1, 2}}, {"fmt ", FormatBytes(f, 16)}, {"data", data}});
  // Offset 16 is the LIST count, right after the 12-byte header and the id. Setting bytes 16 and
  // 18 turns 2 into 0x00FF00FF, far past the end.
  longSkip[16] = 0xFF;
  longSkip[18] = 0xFF;
  // The message depends on the stage that fails. Eleven bytes are one short of the RIFF header;
  // thirty leave 10 of the 16 fmt bytes, which start at offset 20.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), "音声ヘッダの読みこみに失敗しました。"},
      {"not RIFF", notRiff, "無効な音声ヘッダです。"},
      {"no fmt", Riff({{"data", data}}), "無効な音声ヘッダです。"},
      {"fmt no data", Riff({{"fmt ", FormatBytes(f, 16)}}), "無効な音声データヘッダです。"},
      {"14-byte fmt", Riff({{"fmt ", FormatBytes(f, 14)}, {"data", data}}), "音声フォーマットの読み込みに失敗しました。"},
      {"block align 0", Riff({{"fmt ", FormatBytes(noAlign, 16)}, {"data", data}}), "音声フォーマットの読み込みに失敗しました。"},
      {"data past the end", longData, "音声データの読み込みに失敗しました。"},
      {"skip past the end", longSkip, "無効な音声ヘッダです。"},
      {"fmt past the end", std::vector<uint8_t>(good.begin(), good.begin() + 30), "音声フォーマットの読み込みに失敗しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EWaveSound sound;
    EXPECT_EQ(Text(ReadFrom(&sound, c.bytes)), c.message);
  }
  // An 18-byte chunk whose cbSize claims more keeps only what the chunk holds.
  WAVEFORMATEX adpcm = f;
  adpcm.wFormatTag = 0x11;
  adpcm.cbSize = 200;
  EWaveSound sound;
  ASSERT_EQ(ReadFrom(&sound, Riff({{"fmt ", FormatBytes(adpcm, 20)}, {"data", data}})), 0u);
  // The 20-byte chunk has 2 bytes left after the 18 that end with cbSize, so the claimed 200 is
  // cut to 2.
  EXPECT_EQ(sound.GetFormat()->cbSize, 2);
  EXPECT_EQ(sound.GetFormatSize(), 20u);
}

// Plays through the mixing server's stream output, stepped by the test.
class SoundPlayTest : public sound_test::StreamOutputTest {};

// Starts at 1 so that no sample equals silence; n must stay within 32767 to keep that true.
std::vector<int16_t> Ramp(uint32_t n) {
  std::vector<int16_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(i + 1);
  return v;
}

TEST_F(SoundPlayTest, PlaysOnceAndSignalsTheEnd) {
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples = Ramp(5000);
  EWaveSound sound(m_server);
  sound.SetWaveData(&f, samples.data(), 10000);
  platform::Handle ended = platform::CreateEvent(true, false);
  ASSERT_EQ(sound.Play(false, ended), 0u);
  EXPECT_TRUE(sound.IsPlaying());
  std::vector<int16_t> out = Render(8192);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), out.begin()));
  // The first frame after the 5000 samples is silent, so nothing is repeated.
  EXPECT_EQ(out[5000], 0);
  Render(8192 * 2);
  EXPECT_FALSE(sound.IsPlaying());
  EXPECT_TRUE(platform::IsEventSet(ended));
  // Closed only after the sound has stopped playing and set the event.
  platform::CloseHandle(ended);
  // A start beyond the end plays from sample 0.
  ASSERT_EQ(sound.PlayFrom(-1, false, platform::kNoHandle, 0, 999999), 0u);
  out = Render(8192);
  EXPECT_EQ(out[0], 1);
}

TEST_F(SoundPlayTest, LoopsAcrossPassesAndReportsPositions) {
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples = Ramp(3000);
  EWaveSound sound(m_server);
  sound.SetWaveData(&f, samples.data(), 6000);
  // The loop start does not move the first pass, which still begins at sample 0.
  ASSERT_EQ(sound.PlayLoop(1000, true, platform::kNoHandle), 0u);
  std::vector<int16_t> out = Render(8192);
  // The whole sound, then 1000..3000 again and again.
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), out.begin()));
  EXPECT_TRUE(std::equal(samples.begin() + 1000, samples.end(), out.begin() + 3000));
  EXPECT_TRUE(std::equal(samples.begin() + 1000, samples.end(), out.begin() + 5000));
  // Position: 8192 frames heard = 3000 + 2 x 2000 + 1192, so sample 2192.
  EXPECT_EQ(sound.GetPlayingPosition(), 2192u);
  EXPECT_TRUE(sound.IsPlaying());
  EXPECT_EQ(sound.Stop(), 0u);
  EXPECT_FALSE(sound.IsPlaying());
}

TEST_F(SoundPlayTest, RangesPiecesAndEmptyLoops) {
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples = Ramp(6000);
  EWaveSound sound(m_server);
  sound.SetWaveData(&f, samples.data(), 12000);
  ASSERT_EQ(sound.PlayRange(0, -1, true, 1000), 0u);
  // At 2756 samples a piece, the 6000-sample sound needs three, so the comparisons below cross
  // piece joins as well as the loop join.
  EXPECT_EQ(sound.GetPieceSamples(), 2756u);
  std::vector<int16_t> out = Render(8192);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), out.begin()));
  EXPECT_TRUE(std::equal(samples.begin() + 1000, samples.begin() + 3192, out.begin() + 6000));
  sound.Stop();
  // Loop start not below the end: no loop, the sound plays once.
  struct Case {
    // An end of -1 means the end of the sound, 6000 here, so the first case has its loop start
    // exactly at the end.
    int32_t loopStart, end;
  } cases[] = {{6000, -1}, {7000, -1}, {3000, 3000}, {4000, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loopStart);
    sound.SetLoop(c.loopStart, c.end, true);
    EXPECT_FALSE(sound.IsLooping());
    ASSERT_EQ(sound.PlayRange(0, c.end, true, c.loopStart), 0u);
    EXPECT_FALSE(sound.IsLooping());
    // 24576 frames are over four times the sound's length, so only a wrongly accepted loop could
    // still be playing.
    Render(8192 * 3);
    EXPECT_FALSE(sound.IsPlaying());
    // PlayLoop loops to the end of the sound.
    if (c.end >= 0) continue;
    ASSERT_EQ(sound.PlayLoop(c.loopStart, true, platform::kNoHandle), 0u);
    EXPECT_FALSE(sound.IsLooping());
    Render(8192 * 3);
    EXPECT_FALSE(sound.IsPlaying());
  }
}

TEST_F(SoundPlayTest, SharedSoundsAndVolumes) {
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples(100, 1000);
  // Declared in this order so that b is destroyed before a, whose data it points to.
  EWaveSound a(m_server), b(m_server);
  a.SetWaveData(&f, samples.data(), 200);
  ASSERT_EQ(b.ShareSound(&a), 0u);
  EXPECT_EQ(b.GetData(), a.GetData());
  EXPECT_FALSE(b.OwnsData());
  b.SetVolume(0.5f, 0.5f);
  ASSERT_EQ(a.Play(false, platform::kNoHandle), 0u);
  ASSERT_EQ(b.Play(false, platform::kNoHandle), 0u);
  std::vector<int16_t> out = Render(8192);
  // Both sounds are mixed into one sample: 1000 from a at full volume plus 1000 x 0.5 from b.
  EXPECT_EQ(out[0], 1500);
  EWaveSound none;
  // Without server or data the result is the plain code 1, not a message address.
  EXPECT_EQ(none.Play(false, platform::kNoHandle), 1u);
  EXPECT_EQ(none.Stop(), 1u);
}

TEST_F(WaveSoundTest, SoundEffectGains) {
  // The values fit g = 1 / distance, with left g x (1 - x / distance) and right g x (1 + x /
  // distance). For {3, 0, 4} the distance is 5 and g is 0.2, giving 0.2 x 0.4 = 0.08 and 0.2 x 1.6
  // = 0.32.
  struct Case {
    E3DSoundEffect::Vector position, motion;
    float left, right;
  } cases[] = {
      {{3, 0, 4}, {0, 0, 0}, 0.08f, 0.32f},
      {{0, 0, 0}, {0, 0, 0}, 1.0f, 1.0f},  // at the listener
      {{0, 0, 1}, {0, 0, 0}, 1.0f, 1.0f},  // ahead at the reference distance
      {{1, 0, 0}, {0, 0, 0}, 0.0f, 2.0f},  // fully to the right
      {{0, 0, 2}, {0, 0, 2}, 0.25f, 0.25f},  // moving away: g 0.5, h = 2/4 x 0.5
  };
  for (const Case& c : cases) {
    E3DSoundEffect effect;
    effect.SetPosition(c.position, false);
    effect.SetMotion(c.motion);
    EXPECT_EQ(effect.UpdateEffect(), 0u);
    float l, r;
    effect.GetVolume(&l, &r);
    EXPECT_NEAR(l, c.left, 1e-6);
    EXPECT_NEAR(r, c.right, 1e-6);
  }
  E3DSoundEffect moving;
  moving.SetPosition({1, 2, 3}, true);
  moving.SetPosition({2, 2, 5}, true);
  // With true, the motion is the step from the previous position: {2, 2, 5} - {1, 2, 3} = {1, 0,
  // 2}.
  EXPECT_EQ(moving.GetMotion().x, 1.0f);
  EXPECT_EQ(moving.GetMotion().z, 2.0f);
}

// Play and stop from two threads against the timer clock: no deadlock
// between the sound's lock and the output's.
TEST_F(WaveSoundTest, PlayAndStopFromTwoThreads) {
  EWaveMixingServer* server = new EWaveMixingServer;
  ASSERT_EQ(server->OpenTimerOutput(20, 10, 22050, 1, 16), 0u);
  const WAVEFORMATEX f = Pcm(1, 22050, 16);
  std::vector<int16_t> samples(3000, 100);
  EWaveSound* sound = new EWaveSound(server);
  sound->SetWaveData(&f, samples.data(), 6000);
  const int rounds = sound_test::RunOnTwoThreads(12, [&](bool loop) {
    // Results are not checked here, since the other thread may stop or restart the sound between
    // any two calls.
    sound->PlayRange(0, -1, loop, 100);
    sound->GetPlayingPosition();
    sound->Stop();
  });
  // The sound goes before the server it was given, and both before the fixture takes the heap
  // balance.
  delete sound;
  delete server;
  EXPECT_GT(rounds, 10);
}

}  // namespace
