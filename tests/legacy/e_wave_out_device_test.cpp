#include "legacy/sound/e_wave_out_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/heap_balance.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace e_wave_out_device_test {

const char kNotOpen[] = "音声出力デバイスが開かれていません。";
const char kBadHeader[] = "不正な音声バッファハンドルが指定されました。";

WAVEFORMATEX Pcm16(uint16_t channels, uint32_t rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<uint16_t>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = 16;
  return f;
}

std::string Text(ZSLResult r) { return r >= ZSL_FIRST_MESSAGE_ADDRESS ? reinterpret_cast<const char*>(r) : ""; }

// A stream over pieces of its own data: the first is played, the others
// come from GetNextBuffer in order; finished headers are recorded.
class PieceStream : public EWaveStreamBuffer {
 public:
  PieceStream(EWaveOutDevice* device, std::vector<std::vector<int16_t>> pieces) : m_pieces(std::move(pieces)) {
    for (auto& p : m_pieces)
      m_headers.push_back(device->AllocateBuffer(this, p.data(), static_cast<uint32_t>(p.size() * 2)));
  }
  WAVEHDR* GetNextBuffer(EWaveOutDevice*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next < m_headers.size() ? m_headers[m_next++] : nullptr;
  }
  void OnBufferDone(WAVEHDR* header, const void* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(data, header->lpData);
    EXPECT_EQ(length, header->dwBufferLength);
    m_done.push_back(header);
  }
  // Plays the first piece: the device asks for the second at once.
  ZSLResult Start(EWaveOutDevice* device) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_next = 1;
    }
    return device->PlayBuffer(this, m_headers[0]);
  }
  // Completions arrive on the device's task thread; ten seconds at most.
  bool WaitDone(size_t n) {
    for (int i = 0; i < 10000; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_done.size() >= n) return true;
      }
      platform::Sleep(1);
    }
    return false;
  }
  std::vector<WAVEHDR*> Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
  }
  std::vector<WAVEHDR*> m_headers;
  std::vector<std::vector<int16_t>> m_pieces;

 private:
  std::mutex m_mutex;
  size_t m_next = 0;
  std::vector<WAVEHDR*> m_done;
};

std::vector<int16_t> Ramp(size_t n, int16_t first) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(first + static_cast<int16_t>(i));
  return v;
}

class WaveOutDeviceTest : public HeapBalancedTest {};

TEST_F(WaveOutDeviceTest, DiskDriverGetsThePiecesInOrder) {
  TempDir dir;
  const std::string path = dir.Path() + "/out.raw";
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", path);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "2");
  std::vector<int16_t> all;
  {
    EWaveOutDevice device;
    WAVEFORMATEX f = Pcm16(2, 44100);
    ASSERT_EQ(device.Open(&f), 0u);
    std::vector<std::vector<int16_t>> pieces;
    for (int i = 0; i < 4; ++i) pieces.push_back(Ramp(1500, static_cast<int16_t>(1 + i * 1500)));
    for (auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
    PieceStream stream(&device, pieces);
    ASSERT_EQ(stream.Start(&device), 0u);
    ASSERT_TRUE(stream.WaitDone(4));
    EXPECT_EQ(stream.Done(), stream.m_headers);
    // Position: the frames the device consumed.
    EXPECT_EQ(device.GetPlayingPosition(&stream), all.size() / 2);
    for (WAVEHDR* h : stream.m_headers) EXPECT_EQ(device.FreeBuffer(h), 0u);
    device.Close();
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> written(bytes.size() / 2);
  std::memcpy(written.data(), bytes.data(), written.size() * 2);
  // The pieces in order, whole, each sample once, silence around them. The
  // disk driver takes a device buffer every 2 ms, far faster than real time:
  // the task thread may queue the next piece after the driver wanted it,
  // and the driver then writes silence (zeros, which no piece holds) between.
  std::vector<int16_t> sound;
  for (int16_t v : written)
    if (v != 0) sound.push_back(v);
  EXPECT_EQ(sound, all);
}

// On the dummy driver in pumped mode the test steps the output itself.
class PumpedDeviceTest : public WaveOutDeviceTest {
 protected:
  void SetUp() override {
    WaveOutDeviceTest::SetUp();
    m_device = new EWaveOutDevice;
    WAVEFORMATEX f = Pcm16(2, 44100);
    ASSERT_EQ(m_device->Open(&f), 0u);
    platform::SetAudioOutputPumped(m_device->GetOutputDevice(), true);
  }
  // The device goes before the heap balance is taken.
  void TearDown() override {
    delete m_device;
    WaveOutDeviceTest::TearDown();
  }
  std::vector<int16_t> Pump(uint32_t frames) {
    std::vector<int16_t> out(size_t{frames} * 2);
    platform::PumpAudioOutput(m_device->GetOutputDevice(), out.data(), frames);
    return out;
  }
  uint32_t Gain() { return platform::GetAudioBlockGain(m_device->GetOutputDevice()); }

  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
  EWaveOutDevice* m_device = nullptr;
};

TEST_F(PumpedDeviceTest, StopReturnsEveryHeaderAndPositionCountsFrames) {
  PieceStream stream(m_device, {Ramp(8, 1), Ramp(8, 100), Ramp(8, 200)});
  ASSERT_EQ(stream.Start(m_device), 0u);
  EXPECT_EQ(Pump(3), std::vector<int16_t>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m_device->GetPlayingPosition(&stream), 3u);
  // Two headers queued: stopping returns both, the first unfinished.
  EXPECT_EQ(m_device->StopStream(&stream), 0u);
  ASSERT_TRUE(stream.WaitDone(2));
  std::vector<WAVEHDR*> done = stream.Done();
  EXPECT_EQ(done[0], stream.m_headers[0]);
  EXPECT_EQ(done[1], stream.m_headers[1]);
  EXPECT_EQ(m_device->GetPlayingPosition(&stream), 0u);
  // The first return asked for the third piece: it plays after the stop.
  EXPECT_EQ(Pump(4), Ramp(8, 200));
  ASSERT_TRUE(stream.WaitDone(3));
  EXPECT_EQ(stream.Done()[2], stream.m_headers[2]);
}

TEST_F(PumpedDeviceTest, PauseHoldsThePosition) {
  PieceStream stream(m_device, {Ramp(8, 1)});
  ASSERT_EQ(stream.Start(m_device), 0u);
  EXPECT_EQ(m_device->PauseStream(&stream), 0u);
  EXPECT_EQ(stream.m_fPaused, 1u);
  EXPECT_EQ(Pump(2), std::vector<int16_t>(4, 0));
  EXPECT_EQ(m_device->GetPlayingPosition(&stream), 0u);
  EXPECT_EQ(m_device->RestartStream(&stream), 0u);
  EXPECT_EQ(stream.m_fPaused, 0u);
  EXPECT_EQ(Pump(2), std::vector<int16_t>({1, 2, 3, 4}));
  EXPECT_EQ(m_device->GetPlayingPosition(&stream), 2u);
  EXPECT_EQ(m_device->StopStream(&stream), 0u);
  ASSERT_TRUE(stream.WaitDone(1));
}

TEST_F(PumpedDeviceTest, VolumesBecomeTheDeviceGain) {
  // No header registered: each side capped, the word left | right << 16.
  const uint32_t master[2] = {0x12345, 0x8000};
  EXPECT_EQ(m_device->SetVolume(master), 0u);
  EXPECT_EQ(Gain(), 0x8000FFFFu);
  uint32_t got[2];
  m_device->GetVolume(got);
  EXPECT_EQ(got[0], 0xFFFFu);
  EXPECT_EQ(got[1], 0x8000u);

  // A stream's pair scales the master volume; the gain scales the samples.
  const uint32_t full[2] = {0xFFFF, 0xFFFF};
  m_device->SetVolume(full);
  std::vector<int16_t> loud(8, 20000);
  PieceStream stream(m_device, {loud});
  const float pair[2] = {0.5f, 2.0f};
  EXPECT_EQ(m_device->SetStreamVolume(&stream, pair), 0u);
  EXPECT_EQ(Gain(), 0xFFFF7FFFu);
  float back[2];
  m_device->GetStreamVolume(&stream, back);
  EXPECT_EQ(back[0], 0.5f);
  EXPECT_EQ(back[1], 2.0f);
  ASSERT_EQ(stream.Start(m_device), 0u);
  EXPECT_EQ(Pump(1), std::vector<int16_t>({static_cast<int16_t>(20000 * 0x7FFF / 0xFFFF), 20000}));
  // With a header registered, the master volume applies through the stream's pair.
  const uint32_t half[2] = {0x8000, 0x8000};
  m_device->SetVolume(half);
  EXPECT_EQ(Gain(), 0xFFFF4000u);
  m_device->StopStream(&stream);
  ASSERT_TRUE(stream.WaitDone(1));
}

TEST_F(PumpedDeviceTest, HeadersAreCheckedAndCloseFreesTheRest) {
  int16_t data[4] = {};
  WAVEHDR* a = m_device->AllocateBuffer(nullptr, data, sizeof data);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dwBufferLength, sizeof data);
  EXPECT_EQ(a->dwBytesRecorded, sizeof data);
  EXPECT_EQ(m_device->FreeBuffer(a), 0u);
  EXPECT_EQ(Text(m_device->FreeBuffer(a)), kBadHeader);
  EXPECT_EQ(Text(m_device->PlayBuffer(nullptr, nullptr)), kBadHeader);
  EXPECT_EQ(m_device->AllocateBuffer(nullptr, nullptr, 4), nullptr);
  // Left registered: Close warns once per header, newest first, and frees
  // them (the heap balance shows it).
  WAVEHDR* left[2] = {m_device->AllocateBuffer(nullptr, data, sizeof data),
                      m_device->AllocateBuffer(nullptr, data, sizeof data)};
  ASSERT_NE(left[0], nullptr);
  ASSERT_NE(left[1], nullptr);
  TempDir dir;
  const std::string trace = dir.Path() + "/trace.txt";
  zslSetTraceFile(trace.c_str());
  m_device->Close();
  zslSetTraceFile(nullptr);
  std::ifstream in(trace, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char address[2][16];
  for (int i = 0; i < 2; ++i)
    std::snprintf(address[i], sizeof address[i], "(%08XH)", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(left[i])));
  const size_t newest = text.find(address[1]), oldest = text.find(address[0]);
  ASSERT_NE(newest, std::string::npos);
  ASSERT_NE(oldest, std::string::npos);
  EXPECT_LT(newest, oldest);
  EXPECT_FALSE(m_device->IsOpen());
  const ZSLResult closed[] = {m_device->FreeBuffer(a), m_device->PlayBuffer(nullptr, a), m_device->StopStream(nullptr),
                              m_device->PauseDevice(), m_device->RestartDevice()};
  for (ZSLResult r : closed) EXPECT_EQ(Text(r), kNotOpen);
  EXPECT_EQ(m_device->AllocateBuffer(nullptr, data, sizeof data), nullptr);
  EXPECT_EQ(m_device->GetPlayingPosition(nullptr), 0u);
}

TEST_F(WaveOutDeviceTest, RefusedFormatsGiveTheOpenMessage) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  EWaveOutDevice device;
  WAVEFORMATEX adpcm = Pcm16(1, 22050);
  adpcm.wFormatTag = 0x11;
  WAVEFORMATEX bits24 = Pcm16(1, 22050);
  bits24.wBitsPerSample = 24;
  const WAVEFORMATEX* formats[] = {nullptr, &adpcm, &bits24};
  for (const WAVEFORMATEX* f : formats) {
    EXPECT_EQ(Text(device.Open(f)), "音声出力デバイスを開けませんでした。");
    EXPECT_FALSE(device.IsOpen());
  }
  ScopedEnv none("SDL_AUDIODRIVER", "quillon-no-such-driver");
  WAVEFORMATEX f = Pcm16(2, 44100);
  EXPECT_EQ(Text(device.Open(&f)), "音声出力デバイスを開けませんでした。");
  // Opening twice closes the first device first.
  ScopedEnv dummy("SDL_AUDIODRIVER", "dummy");
  ASSERT_EQ(device.Open(&f), 0u);
  ASSERT_EQ(device.Open(&f), 0u);
  EXPECT_TRUE(device.IsOpen());
}

}  // namespace
