// The threading decoder: the first block decoded on the caller's thread,
// the next ones ahead on a worker, seeks that keep or drop the block
// decoded ahead, and a destruction that waits for the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_threading_audio_decoder.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "support/eventually.h"

namespace mgl_threading_audio_decoder_test {

using MirelGL::MGLAudioDecoderInterface;
using MirelGL::MGLThreadingAudioDecoder;

// Block i is 100 bytes of the value i; 10 blocks; each decode takes a while.
class SlowDecoder : public MGLAudioDecoderInterface {
 public:
  // The audio format counts one byte per frame here, so frame positions and byte counts agree: 10
  // blocks of 100 make frames 0 to 999.
  static constexpr int kBlocks = 10;
  explicit SlowDecoder(uint32_t delayMs) : delay(delayMs) {}
  MGLAudioDecoderInterface* CreateDecoder() override { return new SlowDecoder(delay); }
  int32_t Open(const char16_t*, MSystem::SEnvironmentInterface*) override { return 0; }
  int32_t Create(MSystem::SFileInterface*, bool) override { return 0; }
  int32_t Close() override {
    // The flag latches: once a close has overlapped a decode, later closes cannot reset it.
    closedDuringDecode = closedDuringDecode || decoding.load();
    ++closes;
    return 0;
  }
  int32_t GetFormat(MirelGL::MGLSoundFormat* format) override {
    *format = {0, 8000, 1, 8};
    return 0;
  }
  int32_t GetOptinalInfo(MirelGL::MGLAudioOptionalInfo* info) override {
    std::memset(info, 0, sizeof *info);
    return 0;
  }
  int64_t GetTotalLength() override { return kBlocks * 100; }
  int32_t SeekPosition(int64_t frame) override {
    // Refusing before next is touched leaves the position alone, so a failed seek does not disturb
    // what is decoded afterwards.
    if (frame < 0 || frame >= kBlocks * 100) return 1;
    // A frame inside a block rounds down to the block's start: 750 / 100 gives block 7.
    next = static_cast<int>(frame / 100);
    return 0;
  }
  uint32_t DecodeNext() override {
    decoding = true;
    threads.push_back(platform::CurrentThreadTag());
    platform::Sleep(delay);
    uint32_t n = 0;
    // At the end next stays 10 and n stays 0, so repeated calls keep returning 0 and length makes
    // reads return nothing.
    if (next < kBlocks) {
      std::memset(current, next, sizeof current);
      ++next;
      n = sizeof current;
    }
    length = n;
    decoding = false;
    return n;
  }
  uint32_t ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) override {
    // Checked first because the subtraction below is unsigned and would wrap for an offset past
    // the end. With length 100, offset 90 and 30 bytes asked, 10 are copied.
    if (offset >= length) return 0;
    uint32_t n = bytes < length - offset ? bytes : length - offset;
    std::memcpy(destination, current + offset, n);
    // The worker may overwrite the block right after this.
    std::memset(current, 0xEE, sizeof current);
    return n;
  }

  uint32_t delay;
  int next = 0;
  uint8_t current[100] = {};
  uint32_t length = 0;
  // Atomic because the destruction test watches it from its own thread while the worker decodes.
  std::atomic<bool> decoding{false};
  bool closedDuringDecode = false;
  int closes = 0;
  std::vector<uintptr_t> threads;
};

// Returns the value that fills the next block, or -1 at the end, since 0 is a real block.
// Comparing each byte with the first catches a buffer mixed from two blocks.
int Block(MGLThreadingAudioDecoder& d) {
  uint32_t n = d.DecodeNext();
  if (n == 0) return -1;
  uint8_t b[100];
  EXPECT_EQ(d.ReadDecodedBuffer(b, 100, 0), 100u);
  for (uint8_t v : b) EXPECT_EQ(v, b[0]);
  return b[0];
}

TEST(ThreadingAudioDecoder, FirstBlockOnCallerThenAhead) {
  auto* inner = new SlowDecoder(5);
  MGLThreadingAudioDecoder d(inner, true);
  ASSERT_EQ(d.Create(nullptr, false), 0);
  // Creating starts no work ahead; the first DecodeNext does.
  EXPECT_FALSE(d.IsPending());
  EXPECT_EQ(Block(d), 0);
  ASSERT_GE(inner->threads.size(), 1u);
  EXPECT_EQ(inner->threads[0], platform::CurrentThreadTag());
  EXPECT_TRUE(d.IsPending());
  for (int i = 1; i < SlowDecoder::kBlocks; ++i) EXPECT_EQ(Block(d), i);
  EXPECT_EQ(Block(d), -1);
  EXPECT_EQ(d.DecodeNext(), 0u);
  d.Close();
  ASSERT_GT(inner->threads.size(), 3u);
  // Index 0 is left out because that decode belongs to the caller.
  for (size_t i = 1; i < inner->threads.size(); ++i) EXPECT_NE(inner->threads[i], platform::CurrentThreadTag());

  uint8_t b[100];
  EXPECT_EQ(d.ReadDecodedBuffer(b, 100, 100), 0u);
  EXPECT_EQ(d.GetTotalLength(), 1000);
}

TEST(ThreadingAudioDecoder, ReadsFromItsOwnCopy) {
  MGLThreadingAudioDecoder d(new SlowDecoder(1), true);
  ASSERT_EQ(d.DecodeNext(), 100u);
  uint8_t b[100];
  EXPECT_EQ(d.ReadDecodedBuffer(b, 30, 90), 10u);
  EXPECT_EQ(d.ReadDecodedBuffer(b, 100, 100), 0u);
  EXPECT_EQ(d.ReadDecodedBuffer(b, 100, 0), 100u);
  // Block 0 holds zeros, so 238 would mean a read from the overwritten inner block and 1 a read
  // from the block ahead.
  EXPECT_EQ(b[99], 0);  // the inner block was scribbled over meanwhile
}

TEST(ThreadingAudioDecoder, SeeksDropOrKeepTheBlockAhead) {
  MGLThreadingAudioDecoder d(new SlowDecoder(2), true);
  EXPECT_EQ(Block(d), 0);  // block 1 is decoded ahead
  EXPECT_EQ(d.SeekPosition(700), 0);
  EXPECT_TRUE(d.IsPending());
  // Getting 7 and not 1 shows that the block decoded for the old position was dropped.
  EXPECT_EQ(Block(d), 7);
  EXPECT_EQ(d.SeekPosition(5000), 1);  // refused: block 8, decoded ahead, comes next
  EXPECT_EQ(Block(d), 8);
  EXPECT_EQ(Block(d), 9);
  EXPECT_EQ(Block(d), -1);
}

TEST(ThreadingAudioDecoder, DestructionWaitsForTheWorker) {
  // The long delay keeps the worker inside its decode while the scope below ends.
  auto* inner = new SlowDecoder(150);
  inner->next = 0;
  bool closedDuringDecode = true;
  int closes = 0;
  {
    // Not owned, so the inner decoder can be looked at afterwards.
    MGLThreadingAudioDecoder d(inner, false);
    EXPECT_EQ(d.DecodeNext(), 100u);
    ASSERT_TRUE(d.IsPending());
    // The caller's own decode has already lowered the flag, so seeing it raised means the worker
    // is busy with block 1.
    ASSERT_TRUE(test_support::Eventually("the worker to start", [&] { return inner->decoding.load(); }));
  }
  closedDuringDecode = inner->closedDuringDecode;
  closes = inner->closes;
  EXPECT_FALSE(closedDuringDecode);
  EXPECT_EQ(closes, 1);
  // Block 0 came from the caller and block 1 from the worker, which finished it before the close.
  EXPECT_EQ(inner->next, 2);
  delete inner;
}

TEST(ThreadingAudioDecoder, WithoutInnerDecoder) {
  MGLThreadingAudioDecoder d(nullptr, false);
  MirelGL::MGLSoundFormat f;
  EXPECT_FALSE(d.IsSupportedFileType(u"wav"));
  EXPECT_EQ(d.Open(u"x", nullptr), 1);
  EXPECT_EQ(d.Close(), 1);
  EXPECT_EQ(d.GetFormat(&f), 1);
  EXPECT_EQ(d.SeekPosition(0), 1);
  EXPECT_EQ(d.DecodeNext(), 0u);
  EXPECT_EQ(d.GetTotalLength(), 0);
  // Making a new decoder works even without an inner one, and the caller owns the result.
  MGLAudioDecoderInterface* made = d.CreateDecoder();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&MGLThreadingAudioDecoder::m_RuntimeClass));
  delete made;
}

}  // namespace
