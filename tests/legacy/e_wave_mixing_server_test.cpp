/*
 * Checks a mixing server that sums wave streams into blocks, with output to a memory stream, on a
 * timer, to a wave device and through a sound buffer per channel. A test stream cuts its bytes
 * into headers, hands the first to PlayBuffer, gives out the rest when the server asks and notes
 * each one reported back. Equal lists of lent and returned headers show that none was lost,
 * doubled or returned out of order. With memory output the tests move time on with RenderFrames,
 * and sound leaves in whole blocks, so they render up to a block boundary before they read
 * samples.
 */
#include "legacy/sound/e_wave_mixing_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/heap_balance.h"
#include "tests/legacy/sound_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/support/eventually.h"

#include <fstream>
#include <iterator>

namespace e_wave_mixing_server_test {

// A file that cannot be opened yields an empty vector, so this can be polled before the file
// exists.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A result is either a small code or the address of a message, told apart by the threshold. Codes
// give "", so a call that unexpectedly succeeds fails the comparison with a message.
std::string Text(ZSLResult r) { return r >= ZSL_FIRST_MESSAGE_ADDRESS ? reinterpret_cast<const char*>(r) : ""; }

using sound_test::Pcm;

// A stream over its own bytes cut into pieces: the first piece is played,
// the rest come from GetNextBuffer; the server reports and frees them.
class PieceStream : public EWaveStreamBuffer {
 public:
  PieceStream(const WAVEFORMATEX& format, std::vector<uint8_t> bytes, uint32_t piece)
      : m_bytes(std::move(bytes)), m_piece(piece) {
    SetFormat(&format);
  }
  // Rewinds to the first byte, so a stream can be started again after a stop. With no bytes at all
  // it returns 1 without asking the server to play.
  ZSLResult Start(EWaveMixingServer* server) {
    m_server = server;
    m_offset = 0;
    WAVEHDR* first = Next();
    return first ? server->PlayBuffer(this, first) : 1;
  }
  // Null tells the server that the stream has no more pieces.
  WAVEHDR* GetNextBuffer(EWaveOutDevice*) override { return Next(); }
  void OnBufferDone(WAVEHDR* header, const void*, uint32_t) override { m_done.push_back(header); }

  std::vector<uint8_t> m_bytes;
  // Addresses in the order they were lent, compared with m_done by pointer and not read through,
  // since the server frees the headers. Neither list is cleared by a second Start.
  std::vector<WAVEHDR*> m_lent;
  std::vector<WAVEHDR*> m_done;

 private:
  WAVEHDR* Next() {
    if (m_offset >= m_bytes.size()) return nullptr;
    // The last piece may be short: 40000 bytes in pieces of 4096 give nine full ones and one of
    // 3136.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(m_piece, m_bytes.size() - m_offset));
    WAVEHDR* h = m_server->AllocateBuffer(this, m_bytes.data() + m_offset, n);
    m_offset += n;
    m_lent.push_back(h);
    return h;
  }
  // Null until Start sets it; Next allocates through it, so no piece can be cut before then.
  EWaveMixingServer* m_server = nullptr;
  size_t m_offset = 0;
  uint32_t m_piece;
};

std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b(samples.size() * 2);
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

// Interleaved stereo whose right channel is the left one negated, so swapped or merged channels
// would show up in a comparison.
std::vector<int16_t> Sine(uint32_t frames, uint32_t rate, double hz, double amplitude) {
  std::vector<int16_t> v(size_t{frames} * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    v[2 * i] = s;
    v[2 * i + 1] = static_cast<int16_t>(-s);
  }
  return v;
}

class MixingServerTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_output = new EStreamBuffer;
    m_server = new EWaveMixingServer;
  }
  void TearDown() override {
    // The server was opened onto m_output, so it goes first, while the stream still exists.
    delete m_server;
    delete m_output;
    HeapBalancedTest::TearDown();
  }
  // A failed ASSERT in here leaves this helper only; the calling test runs on.
  void Open(uint32_t rate = 44100, uint32_t channels = 2) {
    ASSERT_EQ(m_server->OpenStreamOutput(m_output, 100, 33, rate, channels, 16), 0u);
  }
  // All output so far as 16-bit samples.
  std::vector<int16_t> Output() {
    // Reading takes the samples out of the stream: a second call in the same test is expected to
    // start with the first block written since.
    std::vector<int16_t> v(m_output->GetLength() / 2);
    m_output->Read(v.data(), static_cast<uint32_t>(v.size() * 2));
    return v;
  }
  EStreamBuffer* m_output = nullptr;
  EWaveMixingServer* m_server = nullptr;
};

TEST_F(MixingServerTest, OpenSizesBlocksAndRefusesFormats) {
  struct Case {
    uint32_t bufferMs, periodMs, rate, channels, bits, block, period;
  } cases[] = {{100, 33, 44100, 2, 16, 8192, 33}, {20, 33, 22050, 1, 8, 4096, 20}, {1000, 33, 8000, 1, 16, 8192, 33}};
  // Block lengths are in frames. 100 ms at 44100 is 4410 frames, for which 8192 is expected; 1000
  // ms at 8000 is 8000 frames, also 8192; 20 ms at 22050 is just 441 frames, yet 4096 is expected.
  // The period may not exceed the buffer, so 33 ms becomes 20 in the second case.
  for (const Case& c : cases) {
    // Each round opens the server again without a Close between, which has to succeed.
    ASSERT_EQ(m_server->OpenStreamOutput(m_output, c.bufferMs, c.periodMs, c.rate, c.channels, c.bits), 0u);
    EXPECT_EQ(m_server->GetBlockLength(), c.block);
    EXPECT_EQ(m_server->GetMixingPeriod(), c.period);
  }
  // Closed first, so that IsOpen below tells whether a refused format left the server open.
  m_server->Close();
  EXPECT_EQ(Text(m_server->OpenStreamOutput(m_output, 100, 33, 44100, 3, 16)), "無効なチャネル数を指定しています。");
  EXPECT_EQ(Text(m_server->OpenStreamOutput(m_output, 100, 33, 44100, 2, 24)), "無効なビット分解能を指定しています。");
  EXPECT_FALSE(m_server->IsOpen());
  EXPECT_EQ(m_server->RenderFrames(10), 1u);
  m_output->Clear();
}

TEST_F(MixingServerTest, OneStreamComesOutAsTheSource) {
  Open();
  const std::vector<int16_t> source = Sine(10000, 44100, 440, 12000);
  PieceStream stream(Pcm(2, 44100, 16), Bytes16(source), 4096);
  ASSERT_EQ(stream.Start(m_server), 0u);
  // Frames arrive in uneven steps; blocks leave whole.
  for (uint32_t step : {1u, 999u, 5000u, 10384u}) ASSERT_EQ(m_server->RenderFrames(step), 0u);
  std::vector<int16_t> out = Output();
  // The steps add up to 1 + 999 + 5000 + 10384 = 16384 frames, exactly two blocks of 8192, with
  // two samples a frame.
  ASSERT_EQ(out.size(), 2u * 8192 * 2);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(source.size()), out.end(), [](int16_t s) { return s == 0; }));
  // Every piece was reported once heard, in order.
  m_server->RenderFrames(8192);
  EXPECT_EQ(stream.m_done, stream.m_lent);
  EXPECT_EQ(m_server->GetChannelCount(), 0u);
  EXPECT_EQ(m_server->GetPlayingPosition(&stream), 0u);
}

TEST_F(MixingServerTest, StreamsSumWithSaturationAndVolumesScale) {
  Open();
  // 200 samples are 100 stereo frames or 400 bytes, so each of these streams is a single piece and
  // ends at sample 200.
  PieceStream a(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, 20000)), 400);
  PieceStream b(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, 20000)), 400);
  PieceStream c(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, -8000)), 400);
  const float half[2] = {0.5f, 0.25f};
  // Set before the stream has started: the volume must be kept until it joins the mix.
  m_server->SetStreamVolume(&c, half);
  ASSERT_EQ(a.Start(m_server), 0u);
  ASSERT_EQ(c.Start(m_server), 0u);
  m_server->RenderFrames(8192);
  std::vector<int16_t> out = Output();
  // a + c at (0.5, 0.25): 20000 - 4000, 20000 - 2000.
  EXPECT_EQ(out[0], 16000);
  EXPECT_EQ(out[1], 18000);
  ASSERT_EQ(b.Start(m_server), 0u);
  m_server->RenderFrames(8192);
  // b joined at the block start: a has ended, b alone.
  out = Output();
  EXPECT_EQ(out[0], 20000);
  EXPECT_EQ(out[200], 0);
  m_server->Close();
  // Two loud ones at once saturate.
  m_output->Clear();
  Open();
  PieceStream d(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, 20000)), 400);
  PieceStream e(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, -20000)), 400);
  PieceStream f(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, -20000)), 400);
  ASSERT_EQ(d.Start(m_server), 0u);
  ASSERT_EQ(e.Start(m_server), 0u);
  ASSERT_EQ(f.Start(m_server), 0u);
  m_server->RenderFrames(8192);
  out = Output();
  // 20000 - 20000 - 20000. Added in starting order the sum passes through 0 and stays in range;
  // clamping -40000 first would give -12768 instead.
  EXPECT_EQ(out[0], -20000);
  m_server->Close();
  m_output->Clear();
  Open();
  PieceStream g(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, 20000)), 400);
  PieceStream h(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(200, 20000)), 400);
  ASSERT_EQ(g.Start(m_server), 0u);
  ASSERT_EQ(h.Start(m_server), 0u);
  m_server->RenderFrames(8192);
  out = Output();
  // 20000 + 20000 = 40000 is above the 16-bit range and is held at 32767 instead of wrapping to a
  // negative value.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[199], 32767);
  EXPECT_EQ(out[200], 0);
}

TEST_F(MixingServerTest, PauseSilencesAndRestartLosesNothing) {
  Open();
  std::vector<int16_t> source(2 * 6000);
  // Values 1 to 12000: each is distinct and none is zero, so silence, a skipped frame or a
  // repeated one can be told apart.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(1 + i % 30000);
  PieceStream stream(Pcm(2, 44100, 16), Bytes16(source), 8000);
  ASSERT_EQ(stream.Start(m_server), 0u);
  m_server->RenderFrames(1000);
  // The pause falls inside the first block, which has not left yet, so what was mixed ahead of
  // frame 1000 has to be taken out again.
  ASSERT_EQ(m_server->PauseStream(&stream), 0u);
  EXPECT_EQ(stream.m_fPaused, 1u);
  EXPECT_EQ(m_server->GetPlayingPosition(&stream), 1000u);
  m_server->RenderFrames(2000);
  EXPECT_EQ(m_server->GetPlayingPosition(&stream), 1000u);
  ASSERT_EQ(m_server->RestartStream(&stream), 0u);
  // Completes the second block: 1000 + 2000 + 13384 = 16384 frames.
  m_server->RenderFrames(8192 * 2 - 3000);
  std::vector<int16_t> out = Output();
  ASSERT_EQ(out.size(), 4u * 8192);
  // Heard: 1000 frames, 2000 silent, then the rest from frame 1000 on.
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 2000, out.begin()));
  // The remix kernel takes a stream out at 15-bit precision (stereo 16-bit
  // halves the sample first): at most 1 LSB stays where it was mixed.
  auto near = [](int16_t a, int16_t b) { return std::abs(a - b) <= 1; };
  EXPECT_TRUE(std::all_of(out.begin() + 2000, out.begin() + 6000, [](int16_t s) { return std::abs(s) <= 1; }));
  // The 2000 silent frames move the rest back by 4000 samples, so source sample 2000 comes out at
  // 6000. The first mix covered at most 6000 frames, or 12000 output samples; from there on
  // nothing was taken out, and source sample 8000 must match exactly.
  EXPECT_TRUE(std::equal(source.begin() + 2000, source.end(), out.begin() + 6000, near));
  // Past the frames that held the first mix, exact.
  EXPECT_TRUE(std::equal(source.begin() + 2000 + 6000, source.end(), out.begin() + 12000));
}

TEST_F(MixingServerTest, VolumeChangeRewritesOnlyWhatIsNotHeard) {
  Open();
  PieceStream stream(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(2 * 4000, 8000)), 16000);
  ASSERT_EQ(stream.Start(m_server), 0u);
  m_server->RenderFrames(1000);
  const float quarter[2] = {0.25f, 0.5f};
  m_server->SetStreamVolume(&stream, quarter);
  // Fills the block up to its end; until then nothing can be read from the output.
  m_server->RenderFrames(8192 - 1000);
  std::vector<int16_t> out = Output();
  // Frame 999 is the last one heard before the change and keeps 8000. From frame 1000 on the left
  // is 8000 * 0.25 = 2000 and the right 8000 * 0.5 = 4000, up to frame 3999, the last of the
  // stream.
  EXPECT_EQ(out[2 * 999], 8000);
  EXPECT_EQ(out[2 * 1000], 2000);
  EXPECT_EQ(out[2 * 1000 + 1], 4000);
  EXPECT_EQ(out[2 * 3999 + 1], 4000);
  EXPECT_EQ(out[2 * 4000], 0);
}

TEST_F(MixingServerTest, LowerRateSourceRendersTheResampledCount) {
  Open(44100, 1);
  PieceStream stream(Pcm(1, 22050, 16), Bytes16(std::vector<int16_t>(2205, 1000)), 1000);
  ASSERT_EQ(stream.Start(m_server), 0u);
  m_server->RenderFrames(8192 * 2);
  std::vector<int16_t> out = Output();
  // The source is constant, so interpolating between two of its frames gives 1000 again and the
  // count equals the frames rendered. 4410 bytes in pieces of 1000 make five pieces, so 4405 to
  // 4410 frames are accepted.
  const auto sounding = std::count(out.begin(), out.end(), int16_t{1000});
  // Twice the frames, less at most one per piece (a piece's last frame
  // has nothing to lead into).
  EXPECT_LE(sounding, 4410);
  EXPECT_GE(sounding, 4410 - static_cast<long>(stream.m_lent.size()));
  // Silence past that count also proves that the run has no gaps: every counted sample must then
  // lie within the first ones.
  EXPECT_TRUE(std::all_of(out.begin() + sounding, out.end(), [](int16_t s) { return s == 0; }));
  m_server->RenderFrames(8192);
  EXPECT_EQ(stream.m_done, stream.m_lent);
}

#pragma pack(push, 1)
// Packed so that samplesPerBlock follows the 18 bytes of WAVEFORMATEX directly, where the format's
// cbSize of 2 says the extra bytes are.
struct ImaFormat {
  WAVEFORMATEX wfx;
  uint16_t samplesPerBlock;
};
#pragma pack(pop)

TEST_F(MixingServerTest, CompressedStreamGoesThroughTheConverter) {
  Open(22050, 1);
  // IMA ADPCM blocks whose nibbles are all 0 hold their header sample.
  ImaFormat ima{};
  ima.wfx = WAVEFORMATEX{0x11, 1, 22050, 11100, 256, 4, 2};
  // A block of 256 bytes has a 4-byte header holding one sample, then 252 bytes of two samples
  // each: 1 + 504 = 505.
  ima.samplesPerBlock = 505;
  std::vector<uint8_t> data(256 * 4, 0);
  for (int b = 0; b < 4; ++b) {
    // The header sample is stored low byte first: 1234 is 0x04D2, so D2 then 04. The step index
    // after it stays 0, where the step is 7 and a zero nibble adds 7 >> 3 = 0.
    data[b * 256] = 1234 & 0xFF;
    data[b * 256 + 1] = 1234 >> 8;
  }
  EWaveStreamBuffer probe;
  probe.SetFormat(&ima.wfx);
  ASSERT_EQ(probe.BytesToSamples(1024), 4u * 505);
  // 512 bytes are two whole blocks, so no piece ends inside one.
  PieceStream stream(ima.wfx, data, 512);
  stream.SetFormat(&ima.wfx);
  ASSERT_EQ(stream.Start(m_server), 0u);
  m_server->RenderFrames(4096 * 2);
  std::vector<int16_t> out = Output();
  const auto sounding = std::count(out.begin(), out.end(), int16_t{1234});
  // Source and output run at the same rate, so every decoded sample comes out exactly once.
  EXPECT_EQ(sounding, 4 * 505);
  m_server->RenderFrames(4096);
  EXPECT_EQ(stream.m_done, stream.m_lent);
}

TEST_F(MixingServerTest, HeadersStopAndChannelLifetime) {
  Open();
  int16_t data[8] = {};
  WAVEHDR* h = m_server->AllocateBuffer(nullptr, data, sizeof data);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(m_server->FreeBuffer(h), 0u);
  EXPECT_EQ(Text(m_server->FreeBuffer(h)), "不正な音声バッファハンドルです。");
  EXPECT_EQ(Text(m_server->FreeBuffer(nullptr)), "不正な音声バッファハンドルです。");
  EXPECT_EQ(m_server->AllocateBuffer(nullptr, nullptr, 8), nullptr);
  EWaveStreamBuffer none;
  // This stream has no format either, yet the message is about the header: that is checked first.
  EXPECT_EQ(Text(m_server->PlayBuffer(&none, nullptr)), "無効な音声バッファハンドルが指定されています。");
  WAVEHDR* g = m_server->AllocateBuffer(&none, data, sizeof data);
  EXPECT_EQ(Text(m_server->PlayBuffer(&none, g)), "無効な音声ストリームバッファを指定します。");
  // A refused PlayBuffer leaves the header with the caller, who must free it.
  EXPECT_EQ(m_server->FreeBuffer(g), 0u);

  // Stop reports every header: heard, current and queued.
  {
    PieceStream stream(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(2 * 30000, 5)), 4000);
    ASSERT_EQ(stream.Start(m_server), 0u);
    // Pieces of 4000 bytes are 1000 frames, so three have been heard in full and others are still
    // waiting when the stop comes.
    m_server->RenderFrames(3000);
    WAVE_MIXER_CHANNEL* channel = m_server->FindChannel(&stream);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(m_server->StopStream(&stream), 0u);
    EXPECT_EQ(stream.m_done, stream.m_lent);
    EXPECT_EQ(m_server->GetChannelCount(), 0u);
    // The channel stays with the stream and is used again.
    EXPECT_EQ(stream.m_pMixerChannel, channel);
    ASSERT_EQ(stream.Start(m_server), 0u);
    EXPECT_EQ(m_server->FindChannel(&stream), channel);
    // Going while it plays: the channel leaves the list with it.
  }
  EXPECT_EQ(m_server->GetChannelCount(), 0u);
  // Renders a block after the stream has been destroyed; the mixer must no longer reach for it.
  m_server->RenderFrames(8192);
  // Close stops what still plays and frees every header.
  PieceStream late(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(2 * 30000, 5)), 4000);
  ASSERT_EQ(late.Start(m_server), 0u);
  m_server->Close();
  EXPECT_EQ(late.m_done, late.m_lent);
  m_output->Clear();
}

TEST_F(MixingServerTest, TimerOutputRunsOnItsOwnClock) {
  ASSERT_EQ(m_server->OpenTimerOutput(20, 10, 44100, 2, 16), 0u);
  // 2000 frames in two pieces, about 45 ms of sound. Nothing here calls RenderFrames; the server's
  // timer has to move the stream on.
  PieceStream stream(Pcm(2, 44100, 16), Bytes16(std::vector<int16_t>(2 * 2000, 5)), 4000);
  ASSERT_EQ(stream.Start(m_server), 0u);
  for (int i = 0; i < 500 && stream.m_done.size() < stream.m_lent.size(); ++i) {
    platform::Sleep(10);
    m_server->Lock();
    m_server->Unlock();
  }
  m_server->Lock();
  EXPECT_EQ(stream.m_done, stream.m_lent);
  m_server->Unlock();
  m_server->Close();
}

}  // namespace

namespace e_wave_mixing_server_test {

// waveOut mode on the disk driver: the stream's samples reach the file in
// order, behind whatever silence the blocks held before it joined.
TEST(MixingServerDeviceTest, WaveOutModeWritesTheStreamToTheDevice) {
  TempDir dir;
  const std::string path = dir.Path() + "/out.raw";
  // Both variables are set before the server opens its device, because SDL reads them when audio
  // starts. The disk driver writes the samples to the named file.
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", path);
  std::vector<int16_t> source(3000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(1 + i);
  {
    EWaveMixingServer server;
    ASSERT_EQ(server.Open(20, 10, 22050, 1, 16), 0u);
    EXPECT_EQ(server.GetBlockLength(), 4096u);
    PieceStream stream(Pcm(1, 22050, 16), Bytes16(source), 2000);
    ASSERT_EQ(stream.Start(&server), 0u);
    EXPECT_TRUE(test_support::Eventually("every lent piece to come back", [&] {
      server.Lock();
      const bool done = stream.m_done.size() == stream.m_lent.size();
      server.Unlock();
      return done;
    }));
    server.Lock();
    EXPECT_EQ(stream.m_done, stream.m_lent);
    server.Unlock();
    // Reported by the clock; the device writes its file at its own pace.
    auto last = [&] {
      std::vector<uint8_t> b = ReadAll(path);
      // The last sample, 3000 or 0x0BB8, as the bytes B8 0B. No high byte in the ramp exceeds 0B,
      // so the pair cannot match across two samples.
      const uint8_t tail[2] = {static_cast<uint8_t>(source.back() & 0xFF), static_cast<uint8_t>(source.back() >> 8)};
      return std::search(b.begin(), b.end(), tail, tail + 2) != b.end();
    };
    test_support::Eventually("the last piece in the file", [&] { return last(); });
    server.Close();
  }
  std::vector<uint8_t> bytes = ReadAll(path);
  std::vector<int16_t> written(bytes.size() / 2);
  std::memcpy(written.data(), bytes.data(), written.size() * 2);
  // The ramp starts at 1 and silence is 0, so the first 1 marks where the stream joined.
  auto start = std::find(written.begin(), written.end(), int16_t{1});
  ASSERT_NE(start, written.end());
  // The comparison below reads source.size() samples from start, so that many must exist.
  ASSERT_GE(static_cast<size_t>(written.end() - start), source.size());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), start));
}

}  // namespace

namespace e_wave_mixing_server_test {

// Both results are in hundredths of a decibel. The volume follows the louder side and the pan is
// right minus left, negative towards the left: 20 * log10(0.5) is -6.02 dB, hence -602. Levels
// stop at -10000, so 1e-9, which would be -18000, ends there like plain silence.
TEST(MixingServerDirectSoundTest, VolumeAndPanLaw) {
  struct Case {
    double left, right;
    int32_t volume, pan;
  } cases[] = {{1, 1, 0, 0}, {1, 0.5, 0, -602}, {0.5, 1, 0, 602}, {1, 0, 0, -10000}, {0, 1, 0, 10000},
               {0, 0, -10000, 0}, {0.1, 0.1, -2000, 0}, {1e-9, 1e-9, -10000, 0}};
  for (const Case& c : cases) {
    int32_t volume, pan;
    EWaveMixingServer::DirectSoundVolume(c.left, c.right, &volume, &pan);
    EXPECT_EQ(volume, c.volume) << c.left << " " << c.right;
    EXPECT_EQ(pan, c.pan) << c.left << " " << c.right;
  }
}

// On the dummy driver, pumped: the channel's own buffer plays the stream.
TEST(MixingServerDirectSoundTest, ChannelsPlayThroughTheirOwnBuffers) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  EWaveMixingServer server;
  ASSERT_EQ(server.OpenDirectSound(100, 33, 22050, 1, 16), 0u);
  platform::AudioOutputDevice* device = server.GetOutputDevice();
  // The test pulls the samples itself from here on, so the result does not depend on timing.
  platform::SetAudioOutputPumped(device, true);
  EXPECT_EQ(server.GetBlockLength(), 4096u);
  std::vector<int16_t> source(3000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(1 + i);
  PieceStream stream(Pcm(1, 22050, 16), Bytes16(source), 2000);
  ASSERT_EQ(stream.Start(&server), 0u);
  WAVE_MIXER_CHANNEL* channel = server.FindChannel(&stream);
  ASSERT_NE(channel, nullptr);
  ASSERT_NE(channel->soundBuffer, nullptr);
  const float pair[2] = {1.0f, 0.5f};
  // In this mode the volume goes to the channel's own buffer: the louder left gives volume 0, the
  // halved right a pan of -602.
  server.SetStreamVolume(&stream, pair);
  int32_t volume, pan;
  platform::GetAudioBufferVolume(channel->soundBuffer, &volume, &pan);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(pan, -602);
  const float full[2] = {1.0f, 1.0f};
  // Back to full on both sides before pumping, or the output could not equal the source.
  server.SetStreamVolume(&stream, full);
  std::vector<int16_t> out(3000);
  platform::PumpAudioOutput(device, out.data(), 3000);
  EXPECT_EQ(out, source);
  EXPECT_EQ(server.GetPlayingPosition(&stream), 3000u);
  // Half a block at a time with a service between: the halves refill, the
  // position runs on and the heard pieces come back.
  std::vector<int16_t> rest(2048);
  // At most eight halves of the 4096-frame block; the loop ends sooner once the channel is gone.
  // The ramp has already been played, so just silence may follow.
  for (int i = 0; i < 8 && server.GetChannelCount(); ++i) {
    platform::PumpAudioOutput(device, rest.data(), 2048);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](int16_t s) { return s == 0; }));
    server.UpdateMixing();
  }
  server.Lock();
  EXPECT_EQ(stream.m_done, stream.m_lent);
  EXPECT_EQ(server.GetChannelCount(), 0u);
  server.Unlock();
}

}  // namespace
