// The file records: field-by-field layout, key points, conversions, the
// wave format and the container header.
#include <gtest/gtest.h>

#include "kolmo/mgl_media_file.h"
#include "media_file_builder.h"
#include "zsl/zri_records.h"

namespace zri_records_test {

using media_test::Bytes;
using media_test::Put32;
using media_test::Put64;

// The record layout checks pass each record through this helper and compare the result with bytes
// built by hand. The buffer starts as 0xCC, so a byte that Store leaves unwritten shows up as a
// mismatch instead of passing for a zero.
template <class R>
Bytes Stored(const R& record) {
  Bytes out(R::kSize, 0xCC);
  record.Store(out.data());
  return out;
}

TEST(ZRIRecords, StoreMatchesHandWrittenBytesAndLoadsBack) {
  ZRIFileHeader header = {0x00020100, 0x111, 15, 30, 1000};
  Bytes want;
  for (uint32_t v : {0x00020100u, 0x111u, 15u, 30u, 1000u}) Put32(want, v);
  EXPECT_EQ(Stored(header), want);

  // Nine 32-bit fields, one 64-bit field and six more 32-bit fields make 36 + 8 + 24 = 68 bytes.
  // The 64-bit field begins at offset 36, not a multiple of 8, so the stored form has no padding
  // before it.
  ZRIImageInfo image = {0x00020300, 5, -4, 0x04000001, 640, -480, 32, 0xFF00FF, 0x00040101,
                        0x1122334455667788ull, 44, 48, 3, 56, 60, 64};
  want.clear();
  for (uint32_t v : {0x00020300u, 5u, 0xFFFFFFFCu, 0x04000001u, 640u, static_cast<uint32_t>(-480), 32u, 0xFF00FFu,
                     0x00040101u})
    Put32(want, v);
  Put64(want, 0x1122334455667788ull);
  for (uint32_t v : {44u, 48u, 3u, 56u, 60u, 64u}) Put32(want, v);
  ASSERT_EQ(want.size(), 68u);
  EXPECT_EQ(Stored(image), want);
  ZRIImageInfo back;
  // Loading from the hand-written bytes rather than from Store's output keeps matching mistakes in
  // the two directions from cancelling out.
  back.Load(want.data());
  EXPECT_EQ(back.architecture, -4);
  EXPECT_EQ(back.height, -480);
  EXPECT_EQ(back.reserved36, 0x1122334455667788ull);
  EXPECT_EQ(back.reserved64, 64u);

  QMASoundInfo sound = {7, 0x105, -16, 2, 44100, 20, 10, 123456, 1, 16};
  want.clear();
  for (uint32_t v : {7u, 0x105u, 0xFFFFFFF0u, 2u, 44100u, 20u, 10u, 123456u, 1u, 16u}) Put32(want, v);
  EXPECT_EQ(Stored(sound), want);

  EXPECT_EQ(Stored(ZRISequenceEntry{3, 250}), (Bytes{3, 0, 0, 0, 250, 0, 0, 0}));
  QMABlockHeader block = {1, 1, 0, 0, 0x01020304};
  EXPECT_EQ(Stored(block), (Bytes{1, 1, 0, 0, 4, 3, 2, 1}));
  QMABlockHeader loaded;
  loaded.Load(Bytes{1, 0, 0, 0, 8, 0, 0, 0}.data());
  EXPECT_FALSE(loaded.IsKeyBlock());
  EXPECT_EQ(loaded.sampleCount, 8u);
}

TEST(ZRIRecords, KeyFramesByInterval) {
  struct Case {
    uint32_t interval;
    std::vector<bool> keys;        // frames 0..15
    std::vector<uint32_t> starts;  // seek start of frames 0..15
  };
  // Interval 0 makes frame 0 the sole key frame, interval 1 makes every frame one, and 15 picks
  // frames 0 and 15, so a seek to frame 14 starts at 0.
  std::vector<bool> all(16, true), first(16, false), fifteen(16, false);
  first[0] = true;
  fifteen[0] = fifteen[15] = true;
  std::vector<uint32_t> zero(16, 0), same, by15(16, 0);
  for (uint32_t f = 0; f < 16; ++f) same.push_back(f);
  by15[15] = 15;
  for (const Case& c : {Case{0, first, zero}, Case{1, all, same}, Case{15, fifteen, by15}}) {
    for (uint32_t f = 0; f < 16; ++f) {
      EXPECT_EQ(zriIsKeyFrame(f, c.interval), c.keys[f]) << c.interval << " " << f;
      EXPECT_EQ(zriKeyFrameBefore(f, c.interval), c.starts[f]) << c.interval << " " << f;
    }
  }
  EXPECT_EQ(zriKeyFrameBefore(44, 15), 30u);
}

TEST(ZRIRecords, ConversionsIn64BitsAndZeroForZeroDivisors) {
  // 50000 * 3000 / 100000 gives frame 1500, and 1500 * 100000 / 3000 gives the time back.
  ZRIFileHeader header = {0x00020100, 1, 15, 3000, 100000};
  EXPECT_EQ(zriTimeToFrame(50000, header), 1500u);
  EXPECT_EQ(zriFrameToTime(1500, header), 50000u);
  header.frameCount = 0xFFFFFFFF;
  header.totalTime = 0xFFFFFFFF;
  EXPECT_EQ(zriTimeToFrame(0xFFFFFFFF, header), 0xFFFFFFFFu);  // no 32-bit overflow
  // The answer, 206158430160, does not fit 32 bits, so the result has to be wide as well as the
  // product.
  EXPECT_EQ(zriTimeToSample(0xFFFFFFFF, 48000), 0xFFFFFFFFull * 48000 / 1000);
  // A zero frame count is the divisor from frame to time, a zero total time the divisor from time
  // to frame; both directions must answer 0 for each header.
  for (ZRIFileHeader zero : {ZRIFileHeader{0x20100, 1, 15, 0, 1000}, ZRIFileHeader{0x20100, 1, 15, 30, 0},
                             ZRIFileHeader{0x20100, 1, 15, 0, 0}}) {
    EXPECT_EQ(zriTimeToFrame(500, zero), 0u);
    EXPECT_EQ(zriFrameToTime(5, zero), 0u);
  }
}

TEST(ZRIRecords, WaveFormatFromSoundInfo) {
  QMASoundInfo info = {};
  info.channelCount = 2;
  info.samplesPerSecond = 44100;
  info.bitsPerSample = 16;
  // One block is 2 channels * 16 bits / 8 = 4 bytes, and 44100 * 4 = 176400 bytes a second.
  ZRIWaveFormat w = zriMakeWaveFormat(info);
  EXPECT_EQ(w.formatTag, 1);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.samplesPerSecond, 44100u);
  EXPECT_EQ(w.blockAlign, 4);
  EXPECT_EQ(w.averageBytesPerSecond, 176400u);
  EXPECT_EQ(w.bitsPerSample, 16);
}

TEST(ZRIRecords, ContainerHeaderRowsAndTextRecords) {
  struct Case {
    uint32_t kind;
    const char* text;
  };
  for (Case c : {Case{zriKindImage, "Zelto Rasterized Image"},
                 Case{zriKindAudio, "Quantized Music Audio with overlapped window"},
                 Case{zriKindMovie, "Moving Zelto Image"}}) {
    Bytes want = media_test::ContainerHeader(c.text);
    MSystem::SChunkFile::Header header = Kolmo::MGLMediaFile::MakeContainerHeader(c.kind);
    EXPECT_EQ(Bytes(header.bytes, header.bytes + 64), want) << c.text;
  }
  EXPECT_EQ(std::strlen(kZRIDescriptions[zriKindAudio]), 44u);

  MSystem::SArray<uint8_t> bytes;
  // The record opens with the byte order mark FF FE and holds each 16-bit unit low byte first, so
  // U+3042 becomes 42 30. Decoding drops the mark again.
  Kolmo::MGLMediaFile::EncodeTextRecord(bytes, u"A\u3042", 2);
  EXPECT_EQ(Bytes(bytes.GetData(), bytes.GetData() + bytes.GetLength()), (Bytes{0xFF, 0xFE, 'A', 0, 0x42, 0x30}));
  MSystem::SString text;
  Kolmo::MGLMediaFile::DecodeTextRecord(text, bytes.GetData(), bytes.GetLength());
  EXPECT_EQ(std::u16string(text.GetString()), u"A\u3042");
}

}  // namespace
