// The QMA sound stream through the mixing server's stream output: the three
// modes play the same samples, the loop points of the description, ranges,
// shared sounds, stopping mid-play, and the refusals of mode 2.
#include "legacy/sound/qma_sound_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "platform/clock.h"
#include "support/heap_balance.h"
#include "tests/legacy/qma_sound_file.h"
#include "tests/legacy/sound_two_threads.h"
#include "zsl/e_stream_buffer.h"

namespace qma_sound_stream_test {

using qma_test::MakeFile;
using qma_test::UnitSpec;

std::string Text(ZSLResult r) { return r >= ZSL_FIRST_MESSAGE_ADDRESS ? reinterpret_cast<const char*>(r) : ""; }

const std::vector<UnitSpec> kUnits = {{3000, true}, {2500, false}, {2000, true}};
constexpr uint32_t kTotal = 7500;

class QMASoundStreamTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    Reopen();
  }
  void TearDown() override {
    delete m_server;
    delete m_output;
    HeapBalancedTest::TearDown();
  }
  // A fresh server: a play starts at its first frame (later ones start
  // the lead time after what is mixed already).
  void Reopen() {
    delete m_server;
    delete m_output;
    m_output = new EStreamBuffer;
    m_server = new EWaveMixingServer;
    ASSERT_EQ(m_server->OpenStreamOutput(m_output, 100, 33, 22050, 2, 16), 0u);
  }
  // Frames rendered, as interleaved samples.
  std::vector<int16_t> Render(uint32_t frames) {
    m_server->RenderFrames(frames);
    std::vector<int16_t> v(m_output->GetLength() / 2);
    m_output->Read(v.data(), static_cast<uint32_t>(v.size() * 2));
    return v;
  }
  // The source's frames [from, from + count) (stereo).
  static std::vector<int16_t> Source(uint32_t from, uint32_t count) { return qma_test::Samples(from, count, 2); }
  static std::vector<int16_t> Slice(const std::vector<int16_t>& v, uint32_t from, uint32_t count) {
    return std::vector<int16_t>(v.begin() + 2 * from, v.begin() + 2 * (from + count));
  }
  EStreamBuffer* m_output = nullptr;
  EWaveMixingServer* m_server = nullptr;
};

struct FileBytes {
  explicit FileBytes(std::vector<uint8_t> b) : bytes(std::move(b)) {
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  std::vector<uint8_t> bytes;
  EMemoryFile file;
};

TEST_F(QMASoundStreamTest, TheThreeModesPlayTheSameSamples) {
  const std::vector<uint8_t> bytes = MakeFile(qma_test::LosslessInfo(2), kUnits);
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Reopen();
    FileBytes f(bytes);
    QMASoundStream stream(m_server);
    ASSERT_EQ(stream.Open(&f.file, mode), 0u);
    EXPECT_EQ(stream.GetMode(), mode);
    EXPECT_EQ(stream.GetFormat()->nChannels, 2);
    EXPECT_EQ(stream.GetFormat()->nBlockAlign, 4);
    platform::Handle ended = platform::CreateEvent(true, false);
    ASSERT_EQ(stream.Play(false, ended), 0u);
    const std::vector<int16_t> out = Render(kTotal + 3000);
    EXPECT_EQ(Slice(out, 0, kTotal), Source(0, kTotal));
    EXPECT_EQ(Slice(out, kTotal, 100), std::vector<int16_t>(200, 0));
    Render(8192);
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_TRUE(platform::IsEventSet(ended));
    platform::CloseHandle(ended);
    EXPECT_EQ(stream.GetLentBlockCount(), 0u);
  }
  // PlayLoop calls the memory sound's PlayFrom: nothing in memory to play.
  FileBytes f(bytes);
  QMASoundStream streaming(m_server);
  ASSERT_EQ(streaming.Open(&f.file, 1), 0u);
  EXPECT_EQ(streaming.PlayLoop(0, true, platform::kNoHandle), 1u);
  // Without an output nothing plays; Stop gives 0.
  FileBytes g(bytes);
  QMASoundStream alone;
  ASSERT_EQ(alone.Open(&g.file, 0), 0u);
  EXPECT_EQ(alone.Play(false, platform::kNoHandle), 1u);
  EXPECT_EQ(alone.Stop(), 0u);
}

TEST_F(QMASoundStreamTest, LoopPointsFromTheDescription) {
  const struct {
    std::u16string description;
    uint32_t rewind, end;
  } cases[] = {
      {u"", 0, kTotal},
      {u"#rewind-point\r\n1000\r\n", 1000, kTotal},
      {u"#rewind-point\r\n1000,6000\r\n", 1000, 6000},
      {u"#rewind-point\r\n500\r\n#end-loop-point\r\n5000\r\n", 500, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rewind);
    const std::vector<uint8_t> bytes = MakeFile(qma_test::LosslessInfo(2), kUnits, c.description);
    for (int32_t mode : {0, 1, 2}) {
      SCOPED_TRACE(mode);
      Reopen();
      FileBytes f(bytes);
      QMASoundStream stream(m_server);
      ASSERT_EQ(stream.Open(&f.file, mode), 0u);
      EXPECT_EQ(stream.GetRewindPoint(), c.rewind);
      EXPECT_EQ(stream.GetEndLoopPoint(), c.end);
      ASSERT_EQ(stream.Play(true, platform::kNoHandle), 0u);
      const std::vector<int16_t> out = Render(c.end + 2 * (c.end - c.rewind) + 10);
      // Streaming loops from the rewind point; decoded, from 0.
      const uint32_t from = mode == 2 ? 0 : c.rewind;
      EXPECT_EQ(Slice(out, 0, c.end), Source(0, c.end));
      EXPECT_EQ(Slice(out, c.end, c.end - from), Source(from, c.end - from));
      EXPECT_TRUE(stream.IsPlaying());
      EXPECT_EQ(stream.Stop(), 0u);
      EXPECT_EQ(stream.GetLentBlockCount(), 0u);
    }
  }
}

TEST_F(QMASoundStreamTest, RangesPlayExactlyTheirSamples) {
  const std::vector<uint8_t> bytes = MakeFile(qma_test::LosslessInfo(2), kUnits);
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Reopen();
    FileBytes f(bytes);
    QMASoundStream stream(m_server);
    ASSERT_EQ(stream.Open(&f.file, mode), 0u);
    // Across a unit border: 2900..4100.
    ASSERT_EQ(stream.PlayRange(2900, 4100, false, -1), 0u);
    const std::vector<int16_t> out = Render(4096);
    EXPECT_EQ(Slice(out, 0, 1200), Source(2900, 1200));
    EXPECT_EQ(Slice(out, 1200, 100), std::vector<int16_t>(200, 0));
    Render(8192);
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_EQ(stream.GetLentBlockCount(), 0u);
    // A start beyond the stream has no block.
    EXPECT_EQ(Text(stream.PlayRange(kTotal + 10, -1, false, -1)), "音声データを取得できませんでした。");
  }
}

// The original closed (or deleted) while its copy plays or before: the
// copy keeps the bytes it shares and plays on.
TEST_F(QMASoundStreamTest, SharedSoundOutlivesTheOriginal) {
  const std::vector<uint8_t> bytes = MakeFile(qma_test::LosslessInfo(2), kUnits);
  for (int32_t mode : {0, 1, 2}) {
    for (bool whilePlaying : {false, true}) {
      SCOPED_TRACE(testing::Message() << mode << " " << whilePlaying);
      Reopen();
      auto* f = new FileBytes(bytes);
      auto* original = new QMASoundStream(m_server);
      QMASoundStream copy(m_server);
      ASSERT_EQ(original->Open(&f->file, mode), 0u);
      ASSERT_EQ(copy.ShareSound(original), 0u);
      if (!whilePlaying) {
        delete original;
        if (mode != 0) delete f;  // mode 0 reads its own duplicate of the file
      }
      ASSERT_EQ(copy.Play(false, platform::kNoHandle), 0u);
      std::vector<int16_t> out = Render(1024);
      if (whilePlaying) {
        original->Close();
        delete original;
        if (mode != 0) delete f;
      }
      const std::vector<int16_t> rest = Render(8192);
      out.insert(out.end(), rest.begin(), rest.end());
      ASSERT_GE(out.size(), 2u * kTotal);
      EXPECT_EQ(Slice(out, 0, kTotal), Source(0, kTotal));
      copy.Stop();
      copy.Close();
      if (mode == 0) delete f;
    }
  }
}

TEST_F(QMASoundStreamTest, SharedSounds) {
  const std::vector<uint8_t> bytes = MakeFile(qma_test::LosslessInfo(2), kUnits);
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Reopen();
    FileBytes f(bytes);
    QMASoundStream original(m_server), copy(m_server);
    ASSERT_EQ(original.Open(&f.file, mode), 0u);
    ASSERT_EQ(copy.ShareSound(&original), 0u);
    EXPECT_EQ(copy.GetMode(), mode);
    if (mode == 1) {
      // The same bytes, not a copy of them.
      ASSERT_NE(copy.GetMemoryFile(), nullptr);
      EXPECT_EQ(copy.GetMemoryFile()->GetBuffer(), original.GetMemoryFile()->GetBuffer());
    }
    if (mode == 0) {
      // A duplicate of the source file, read on its own.
      ZSLFileObject* theirs = original.GetPlayer().GetZRIFile().GetSourceFile();
      ZSLFileObject* ours = copy.GetPlayer().GetZRIFile().GetSourceFile();
      ASSERT_NE(ours, nullptr);
      EXPECT_NE(ours, theirs);
      EXPECT_EQ(copy.GetMemoryFile(), nullptr);
    }
    if (mode == 2) {
      EXPECT_EQ(copy.GetData(), original.GetData());
      EXPECT_FALSE(copy.OwnsData());
    }
    ASSERT_EQ(copy.Play(false, platform::kNoHandle), 0u);
    ASSERT_EQ(original.Play(false, platform::kNoHandle), 0u);
    const std::vector<int16_t> out = Render(4096);
    ASSERT_GE(out.size(), 4000u) << out.size();
    // Both play the same samples: they sum (the tones stay below half scale).
    std::vector<int16_t> twice = Source(0, 2000);
    for (int16_t& s : twice) s = static_cast<int16_t>(2 * s);
    EXPECT_EQ(Slice(out, 0, 2000), twice);
    copy.Stop();
    original.Stop();
  }
}

// Stopping while pieces are out: Stop waits until every piece is back and
// frees nothing the output still holds (ASan sees a use after free else);
// heap balance at the end.
TEST_F(QMASoundStreamTest, StoppingMidPlayFreesNothingStillHeld) {
  const std::vector<uint8_t> bytes = MakeFile(qma_test::LosslessInfo(2), kUnits);
  for (int32_t mode : {0, 1}) {
    Reopen();
    FileBytes f(bytes);
    auto* stream = new QMASoundStream(m_server);
    ASSERT_EQ(stream->Open(&f.file, mode), 0u);
    ASSERT_EQ(stream->Play(true, platform::kNoHandle), 0u);
    Render(1000);
    EXPECT_GT(stream->GetLentBlockCount(), 0u);
    EXPECT_EQ(stream->Stop(), 0u);
    EXPECT_EQ(stream->GetLentBlockCount(), 0u);
    ASSERT_EQ(stream->Play(true, platform::kNoHandle), 0u);
    Render(500);
    // Destroyed while playing.
    delete stream;
    Render(4096);
  }
}

// Play and stop from two threads against the timer clock, in both streaming
// modes: no deadlock between the output's lock, the sound lock, the waits
// for lent pieces and the preload thread.
TEST_F(QMASoundStreamTest, PlayAndStopFromTwoThreads) {
  const std::vector<uint8_t> bytes = MakeFile(qma_test::LosslessInfo(2), kUnits);
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    auto* server = new EWaveMixingServer;
    ASSERT_EQ(server->OpenTimerOutput(20, 10, 22050, 2, 16), 0u);
    FileBytes f(bytes);
    auto* stream = new QMASoundStream(server);
    ASSERT_EQ(stream->Open(&f.file, mode), 0u);
    const int rounds = sound_test::RunOnTwoThreads(8, [&](bool loop) {
      stream->PlayRange(loop ? 100 : 2900, loop ? -1 : 6000, loop, -1);
      stream->GetPlayingPosition();
      stream->Stop();
    });
    EXPECT_EQ(stream->GetLentBlockCount(), 0u);
    delete stream;
    delete server;
    EXPECT_GT(rounds, 10);
  }
}

TEST_F(QMASoundStreamTest, DecodedModeRefusals) {
  // Announced far beyond what three units can carry, or above 2 GiB.
  for (int64_t announced : {int64_t{1} << 29, int64_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(announced);
    FileBytes f(MakeFile(qma_test::LosslessInfo(2), kUnits, u"", announced));
    QMASoundStream stream(m_server);
    EXPECT_EQ(Text(stream.Open(&f.file, 2)), "QMA ファイルを開けませんでした。");
    EXPECT_EQ(stream.GetData(), nullptr);
  }
  // Fewer samples than announced: zeros at the end.
  FileBytes f(MakeFile(qma_test::LosslessInfo(2), kUnits, u"", kTotal + 500));
  QMASoundStream stream(m_server);
  ASSERT_EQ(stream.Open(&f.file, 2), 0u);
  ASSERT_EQ(stream.GetDataLength(), (kTotal + 500) * 4);
  const auto* samples = reinterpret_cast<const int16_t*>(stream.GetData());
  EXPECT_EQ(std::vector<int16_t>(samples, samples + 2 * kTotal), Source(0, kTotal));
  EXPECT_EQ(std::vector<int16_t>(samples + 2 * kTotal, samples + 2 * (kTotal + 500)), std::vector<int16_t>(1000, 0));
  // Not a QMA file.
  FileBytes junk(std::vector<uint8_t>(64, 3));
  for (int32_t mode : {0, 1, 2}) EXPECT_EQ(Text(stream.Open(&junk.file, mode)), "QMA ファイルを開けませんでした。");
}

}  // namespace
