/*
 * Drives the streaming video coder through a fake connection with a hand-set clock, then checks
 * the packets it queues and the pictures the decoder rebuilds from them. A typical test fills the
 * host's pixels, moves the clock past the frame interval, calls FrameStep and decodes the recorded
 * packets in order, because difference blocks build on the picture and block states left by
 * earlier ones. The fast and plain forms are compared on equal input, some with the global
 * processor flags forced. Some expected values are hashes of seeded scenes, so the order of random
 * draws is part of the result.
 */
#include "common/mirelglx/extra/mgl_streaming_video_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "zsl/zsl_processor.h"

namespace mgl_streaming_video_coder_test {

using namespace MirelGL;

// One queued payload. Its header is 24 bytes of little-endian words: width at 0, height at 4,
// first block at 8, block count at 12, frame kind at 16 and q in the byte at 20; the bit stream
// follows.
struct Packet {
  uint64_t frame;
  std::vector<uint8_t> bytes;
  uint32_t First() const { return Get(8); }
  uint32_t Count() const { return Get(12); }
  uint32_t Kind() const { return Get(16); }
  // No length check is made, so the packet must hold at least at + 4 bytes. The top byte is
  // widened to unsigned before its shift, since a promoted int of 128 or more shifted by 24 would
  // run into the sign bit.
  uint32_t Get(size_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
  }
};

// Records what the frame step asks of its connection.
class RecordingHost : public MGLStreamVideoHost {
 public:
  uint32_t GetMilliseconds() override { return now; }
  void SendCursor() override { calls.push_back("cursor"); }
  // The answer is whatever the test set: false stands for a queue that is still busy, on which the
  // frame step queues no new packet.
  bool FlushVideoQueue() override {
    calls.push_back("flush");
    return drained;
  }
  void EmptyVideoQueue() override { calls.push_back("empty"); }
  // Copies the payload, so a recorded packet does not depend on the coder's buffer after the call.
  void QueueVideoPacket(uint64_t frame, const uint8_t* payload, uint32_t n) override {
    packets.push_back({frame, std::vector<uint8_t>(payload, payload + n)});
  }
  void RestartRateWindow() override { calls.push_back("rate"); }
  void SetMinRate(uint32_t bytes) override { minRate = bytes; }
  // The count must be back at 0 after a frame step, also when the step gives up early; another
  // value means an unpaired lock.
  void LockVideo() override { ++locks; }
  void UnlockVideo() override { --locks; }
  // Lends a pointer into pixels rather than a copy, so the picture is valid until the next fill
  // replaces the vector. An empty vector plays the part of a failed capture.
  bool CapturePicture(MGLStreamPicture& picture) override {
    if (pixels.empty()) return false;
    picture = {pixels.data(), width, height, width * 4};
    return true;
  }

  uint32_t now = 100000;
  bool drained = true;
  int locks = 0;
  uint32_t minRate = 0;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<Packet> packets;
  std::vector<std::string> calls;
};

void Fill(RecordingHost& host, int32_t w, int32_t h, uint32_t seed, bool smooth) {
  host.width = w, host.height = h;
  host.pixels.assign(size_t(w) * h * 4, 0);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &host.pixels[(size_t(y) * w + x) * 4];
      if (smooth) {
        // The divisor is held at 1 or more because one test uses a picture one pixel wide. With w
        // = 32, x = 16 gives 16 * 255 / 31 = 131.
        p[0] = uint8_t(x * 255 / std::max(1, w - 1));
        p[1] = uint8_t(y * 255 / std::max(1, h - 1));
        // The sine keeps this between 28 and 228, so the cast to a byte does not wrap.
        p[2] = uint8_t(128 + 100 * std::sin(x * 0.1 + y * 0.05));
      } else {
        // Grey noise: the chroma halving does not blur it away.
        p[0] = p[1] = p[2] = uint8_t(rng());
      }
      p[3] = 0xFF;
    }
  }
}

// Decodes every packet into a picture of the host's size.
std::vector<uint8_t> DecodeAll(const std::vector<Packet>& packets, int32_t w, int32_t h,
                               const MGLStreamQuantTables& tables, std::vector<uint8_t>* states = nullptr) {
  std::vector<uint8_t> out(size_t(w) * h * 4, 0);
  // Partly covered blocks count whole: 17 x 17 gives 2 * 2 = 4 blocks and 40 x 20 gives 3 * 2 = 6.
  uint32_t blocks = uint32_t((w + 15) / 16) * uint32_t((h + 15) / 16);
  std::vector<uint8_t> own(blocks, 0);
  // A caller that passes its own vector can inspect the states after the last packet. Entries
  // added by resize start at 0, existing ones are kept.
  std::vector<uint8_t>& st = states ? *states : own;
  st.resize(blocks);
  MGLStreamPicture picture{out.data(), w, h, w * 4};
  // The packets share one picture and one state array, so they must come in sending order and
  // begin with a refresh frame.
  for (const Packet& p : packets) {
    EXPECT_TRUE(mglDecodeStreamVideoPayload(p.bytes.data(), uint32_t(p.bytes.size()), picture, st.data(), blocks,
                                            tables));
  }
  return out;
}

// Peak signal-to-noise ratio in decibels over the three colour bytes; alpha is skipped because the
// decoder does not write it. An error of 1 in every colour byte gives 10 * log10(65025) = 48.1,
// and equal pictures give 99 in place of a division by zero. b must be at least as long as a.
double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    sum += d * d, ++n;
  }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

TEST(StreamingVideoCoder, FlatBlockQuantisesAndDecodesExactly) {
  // A grey 100 block: Y DC 400 -> (32 * 400 + 128) >> 8 = 50, back
  // (50 * 2048 + 128) >> 8 = 400; the predicted DCs and the chroma are 0.
  std::vector<uint8_t> px(16 * 16 * 4, 100);
  MGLStreamPicture picture{px.data(), 16, 16, 64};
  MGLStreamBlockPlanes planes;
  mglStreamLoadBlock(picture, 0, 0, planes);
  MGLStreamQuantTables tables;
  int16_t values[384];
  mglStreamTransformBlock(planes, tables, 0, 0, values);
  EXPECT_EQ(values[0], 50);
  // The 384 values are 256 of luma and two chroma planes halved both ways, 64 each. A flat block
  // has no detail, so nothing beyond the first value may differ from 0.
  for (int i = 1; i < 384; ++i) ASSERT_EQ(values[i], 0) << i;

  RecordingHost host;
  host.width = 16, host.height = 16, host.pixels = px;
  MGLStreamVideoCoder coder(&host);
  // The clock has to move first: a new coder sends nothing until its frame interval has passed.
  // The comma operator keeps this order.
  host.now += 50, coder.FrameStep();
  ASSERT_EQ(host.packets.size(), 1u);
  std::vector<uint8_t> out = DecodeAll(host.packets, 16, 16, tables);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i % 4 != 3) { ASSERT_EQ(out[i], 100) << i; }
  }
}

TEST(StreamingVideoCoder, OddSizeBlocksAndEdges) {
  RecordingHost host;
  Fill(host, 17, 17, 1, false);
  MGLStreamVideoCoder coder(&host);
  host.now += 50, coder.FrameStep();
  ASSERT_EQ(host.packets.size(), 1u);
  // 17 pixels need two blocks in each direction, the second holding a single column or row.
  EXPECT_EQ(host.packets[0].Count(), 4u);
  EXPECT_EQ(host.packets[0].Get(0), 17u);
  EXPECT_EQ(coder.blockState.GetLength(), 4u);

  // Outside samples load as 0.
  MGLStreamPicture picture{host.pixels.data(), 17, 17, 68};
  MGLStreamBlockPlanes planes;
  mglStreamLoadBlock(picture, 1, 1, planes);
  // Block (1, 1) begins at pixel (16, 16), the last one of the picture, so one sample lies inside
  // and 255 lie outside. The noise is grey, so it does not matter which colour byte is compared.
  EXPECT_EQ(planes.plane[0][0], host.pixels[(16 * 17 + 16) * 4]);
  for (int i = 1; i < 256; ++i) ASSERT_EQ(planes.plane[0][i], 0) << i;

  // Decoding writes nothing past the picture: guard bytes in a wider row stay.
  std::vector<uint8_t> out(20 * 4 * 18, 0xCD);
  // Rows are 20 pixels long for a picture 17 wide, and the buffer has an 18th row, which leaves
  // guard bytes to the right and below.
  MGLStreamPicture target{out.data(), 17, 17, 20 * 4};
  // Starting from 7 shows that an intra block writes 0 to its state and does not merely leave it
  // alone.
  std::vector<uint8_t> states(4, 7);
  ASSERT_TRUE(mglDecodeStreamVideoPayload(host.packets[0].bytes.data(), uint32_t(host.packets[0].bytes.size()),
                                          target, states.data(), 4, coder.tables));
  for (int y = 0; y < 18; ++y) {
    // Beside the picture the guard begins at x = 17; row 17 lies below the picture and is checked
    // from x = 0.
    for (int x = (y < 17 ? 17 : 0); x < 20; ++x) {
      for (int c = 0; c < 4; ++c) ASSERT_EQ(out[(y * 20 + x) * 4 + c], 0xCD) << x << "," << y;
    }
  }
  EXPECT_EQ(states, std::vector<uint8_t>(4, 0));
}

TEST(StreamingVideoCoder, StaticPictureSendsUnchangedCodes) {
  RecordingHost host;
  Fill(host, 40, 20, 2, true);  // 3 x 2 blocks
  MGLStreamVideoCoder coder(&host);
  host.now += 50, coder.FrameStep();
  ASSERT_EQ(host.packets.size(), 1u);
  EXPECT_EQ(host.packets[0].Kind(), streamFrameRefresh);
  // A value planted by hand in block 1 shows below that an unchanged block keeps its state.
  coder.blockState.GetData()[1] = 5;
  host.packets.clear();
  host.now += 50, coder.FrameStep();
  ASSERT_EQ(host.packets.size(), 1u);
  const Packet& p = host.packets[0];
  EXPECT_EQ(p.frame, 1u);
  EXPECT_EQ(p.Kind(), streamFrameUpdate);
  EXPECT_EQ(p.Count(), 6u);
  // The header takes 24 bytes. Six codes of 2 bits make 12 bits, filled up to one whole 32-bit
  // word, which gives the other 4.
  ASSERT_EQ(p.bytes.size(), 28u);
  // Six codes 2 ("10") then zero padding, big-endian.
  EXPECT_EQ(p.bytes[24], 0xAA);
  EXPECT_EQ(p.bytes[25], 0xA0);
  EXPECT_EQ(coder.blockState.GetData()[1], 5);
  EXPECT_EQ(host.locks, 0);
}

TEST(StreamingVideoCoder, DifferenceAndIntraDecisions) {
  RecordingHost host;
  Fill(host, 32, 16, 3, true);
  MGLStreamVideoCoder coder(&host);
  host.now += 50, coder.FrameStep();
  std::vector<uint8_t> states;
  // The first frame's packets are kept, since the difference block decoded later adds to the
  // picture they make.
  std::vector<Packet> all = host.packets;
  // Small change in block 0 -> difference; large change in block 1 -> intra.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      uint8_t& g = host.pixels[(y * 32 + x) * 4 + 1];
      // Moves by 8 in the direction that stays inside a byte: 247 becomes 255, 248 becomes 240.
      g = uint8_t(g < 248 ? g + 8 : g - 8);
    }
    // The flip turns v into 255 - v, for instance 28 into 227, too far from the previous picture
    // for a difference to pay off.
    for (int x = 16; x < 32; ++x) host.pixels[(y * 32 + x) * 4 + 2] ^= 0xFF;
  }
  host.packets.clear();
  host.now += 50, coder.FrameStep();
  ASSERT_EQ(host.packets.size(), 1u);
  // The first block's 2-bit code sits in the top bits of the first byte after the header.
  EXPECT_EQ(host.packets[0].bytes[24] >> 6, streamBlockDifference);
  // A difference block moves the state on from 0, an intra block puts it back to 0.
  EXPECT_EQ(coder.blockState.GetData()[0], 1);
  EXPECT_EQ(coder.blockState.GetData()[1], 0);
  all.insert(all.end(), host.packets.begin(), host.packets.end());
  std::vector<uint8_t> out = DecodeAll(all, 32, 16, coder.tables, &states);
  EXPECT_EQ(states[0], 1);
  EXPECT_EQ(states[1], 0);
  // The difference is taken against the captured picture, not the
  // decoded one, so the decoder drifts a little (32.4 dB measured).
  EXPECT_GT(PSNR(out, host.pixels), 30.0);

  // A requested block goes intra once.
  coder.requestFlags.SetLength(2);
  // There is one flag for each block. The pixels do not change before the next step, so without
  // its flag block 0 would be sent as unchanged.
  coder.requestFlags.GetData()[0] = 1;
  coder.requestFlags.GetData()[1] = 0;
  host.packets.clear();
  host.now += 50, coder.FrameStep();
  EXPECT_EQ(host.packets[0].bytes[24] >> 6, streamBlockIntra);
  // The step uses the requests up by emptying the array, so the following frame does not repeat
  // the intra block.
  EXPECT_EQ(coder.requestFlags.GetLength(), 0u);
}

TEST(StreamingVideoCoder, SplitFramesDecodeAboveFixedQuality) {
  RecordingHost host;
  Fill(host, 640, 480, 4, false);  // noise: large intra blocks
  MGLStreamVideoCoder coder(&host);
  host.now += 50, coder.FrameStep();
  ASSERT_GT(host.packets.size(), 1u);
  uint32_t next = 0;
  for (const Packet& p : host.packets) {
    // A packet must start at the block where the one before it ended, so the frame has neither
    // gaps nor overlaps.
    EXPECT_EQ(p.First(), next);
    EXPECT_GT(p.bytes.size() - 24, 4095u) << "only the last packet may be short";
    next += p.Count();
    if (&p == &host.packets.back()) break;
  }
  // 640 / 16 = 40 columns by 480 / 16 = 30 rows, 1200 blocks in all.
  EXPECT_EQ(next, 40u * 30u);
  EXPECT_GT(coder.lastFrameBytes, 169984u);
  EXPECT_EQ(host.minRate, coder.lastFrameBytes);
  std::vector<uint8_t> out = DecodeAll(host.packets, 640, 480, coder.tables);
  // 37 dB corresponds to a root mean square error of about 3.6 in a colour byte.
  EXPECT_GT(PSNR(out, host.pixels), 37.0);  // 39.4 dB measured

  Fill(host, 320, 240, 5, true);
  host.packets.clear();
  // A new coder starts with a refresh frame, so this picture decodes without anything left over
  // from the noise picture.
  MGLStreamVideoCoder smooth(&host);
  host.now += 50, smooth.FrameStep();
  out = DecodeAll(host.packets, 320, 240, smooth.tables);
  EXPECT_GT(PSNR(out, host.pixels), 35.0);  // 36.9 dB measured
}

TEST(StreamingVideoCoder, QuantiserControl) {
  RecordingHost host;
  Fill(host, 32, 32, 6, true);
  MGLStreamVideoCoder coder(&host);
  coder.refreshInterval = 0;  // every frame refreshes
  coder.frameInterval = 0;
  // No refresh fits into one byte, so the frames count as over budget: the level goes to 1, then
  // 2, and stays there until the control gives way.
  coder.budget = 1;
  std::vector<int> levels;
  for (int i = 0; i < 11; ++i) {
    host.now += 50, coder.FrameStep();
    levels.push_back(coder.level);
  }
  EXPECT_EQ(levels[0], 1);
  EXPECT_EQ(levels[1], 2);
  EXPECT_EQ(levels[2], 2) << "three over-budget refreshes end at level 2";
  for (int i = 3; i < 10; ++i) EXPECT_EQ(levels[i], 2) << i;
  EXPECT_EQ(levels[10], 1) << "the tenth at level 2 drops to 1";
  // The drop back to level 1 comes with a budget raised from 1 to 2 and a restarted over-budget
  // count.
  EXPECT_EQ(coder.budget, 2u);
  EXPECT_EQ(coder.overBudget, 0u);
  // No frame can exceed the largest 32-bit value, so a single step takes the level from 1 to 0.
  coder.budget = 0xFFFFFFFFu;
  host.now += 50, coder.FrameStep();
  EXPECT_EQ(coder.level, 0);
  // The level is the q of the refresh frames.
  EXPECT_EQ(host.packets.back().bytes[20], 1);
}

TEST(StreamingVideoCoder, StepTimingAndQueue) {
  RecordingHost host;
  Fill(host, 16, 16, 7, true);
  MGLStreamVideoCoder coder(&host);
  // The return value is the wait in milliseconds before the next step. The clock has not moved
  // since the coder was built, so no frame is due yet.
  EXPECT_EQ(coder.FrameStep(), 1);
  EXPECT_TRUE(host.packets.empty()) << "frame interval not reached";
  host.now += 50;
  EXPECT_EQ(coder.FrameStep(), 1) << "default wait polls every millisecond";
  ASSERT_EQ(host.packets.size(), 1u);
  EXPECT_EQ(host.calls[0], "cursor");
  EXPECT_EQ(host.calls[1], "flush");
  host.now += 5;
  EXPECT_EQ(coder.FrameStep(), 1);
  EXPECT_EQ(host.packets.size(), 1u);
  coder.refreshInterval = 0;
  // Ten milliseconds after the last frame are still below the frame interval, so the returned wait
  // changes but no packet is added.
  host.now += 5;
  EXPECT_EQ(coder.FrameStep(), 10) << "refresh interval 0 waits 10";
  coder.refreshInterval = 3000;
  host.drained = false;
  // The clock moves well past the frame interval, which leaves the busy queue as the reason that
  // nothing is sent.
  host.now += 100;
  EXPECT_EQ(coder.FrameStep(), 1);
  EXPECT_EQ(host.packets.size(), 1u) << "queue busy after a refresh";
  host.pixels.clear();
  host.drained = true;
  host.now += 50;
  EXPECT_EQ(coder.FrameStep(), 10) << "no picture";
  EXPECT_EQ(host.locks, 0);
  Fill(host, 1, 9, 7, true);
  // Scale 1 halves both sides: the picture 1 pixel wide falls below the minimum, while the 40 x 40
  // one further down becomes 20 x 20 and needs four blocks.
  coder.scale = 1;
  host.now += 50;
  EXPECT_EQ(coder.FrameStep(), 10) << "below 2 at half size";
  EXPECT_EQ(host.locks, 0);
  Fill(host, 40, 40, 7, true);
  host.packets.clear();
  host.now += 50;
  coder.FrameStep();
  ASSERT_EQ(host.packets.size(), 1u);
  EXPECT_EQ(host.packets[0].Get(0), 20u);
  EXPECT_EQ(host.packets[0].Count(), 4u);
}

TEST(StreamingVideoCoder, PlainEqualsSSE2) {
  // x86-64 always has SSE2, so both forms run here whatever the flags say.
  std::mt19937 rng(9);
  // An SSE2 register holds eight 16-bit values. 1 and 7 stay below one register, 8 and 256 fill
  // registers exactly, and 259 leaves a tail of 3.
  for (uint32_t n : {1u, 7u, 8u, 256u, 259u}) {
    std::vector<int16_t> a(3 * n), b;
    // The three colour planes lie one after another in one vector. The values span -255 to 255,
    // the range of a difference of two bytes.
    for (auto& v : a) v = int16_t(int32_t(rng() % 511) - 255);
    b = a;
    mglStreamForwardColourPlain(a.data(), a.data() + n, a.data() + 2 * n, n);
    mglStreamForwardColourSSE2(b.data(), b.data() + n, b.data() + 2 * n, n);
    EXPECT_EQ(a, b);
    // The whole 16-bit range is used here, so both forms must also wrap or clamp alike when sums
    // overflow.
    for (auto& v : a) v = int16_t(rng());
    b = a;
    mglStreamInverseColourPlain(a.data(), a.data() + n, a.data() + 2 * n, n);
    mglStreamInverseColourSSE2(b.data(), b.data() + n, b.data() + 2 * n, n);
    EXPECT_EQ(a, b);
    std::vector<int16_t> add(n);
    for (auto& v : add) v = int16_t(rng());
    std::vector<uint8_t> d1(n), d2;
    for (auto& v : d1) v = uint8_t(rng());
    // The copy is taken before the first call because both forms add in place.
    d2 = d1;
    mglStreamAddClampedPlain(d1.data(), add.data(), n);
    mglStreamAddClampedSSE2(d2.data(), add.data(), n);
    EXPECT_EQ(d1, d2);
  }
}

TEST(StreamingVideoCoder, HostilePacketsAreDropped) {
  RecordingHost host;
  Fill(host, 48, 32, 8, false);
  MGLStreamVideoCoder coder(&host);
  host.now += 50, coder.FrameStep();
  ASSERT_EQ(host.packets.size(), 1u);
  std::vector<uint8_t> good = host.packets[0].bytes;
  std::vector<uint8_t> out(48 * 32 * 4);
  std::vector<uint8_t> states(6);
  MGLStreamPicture picture{out.data(), 48, 32, 48 * 4};
  // The calls share one picture and one state array, so what one call writes is still there for
  // the next.
  auto decode = [&](std::vector<uint8_t> bytes) {
    return mglDecodeStreamVideoPayload(bytes.data(), uint32_t(bytes.size()), picture, states.data(), 6,
                                       coder.tables);
  };
  EXPECT_TRUE(decode(good));
  std::vector<uint8_t> q9 = good;
  // The byte at 20 is q, accepted from 0 to 8.
  q9[20] = 9;
  EXPECT_FALSE(decode(q9));
  std::vector<uint8_t> q8 = good;
  q8[20] = 8;
  EXPECT_TRUE(decode(q8)) << "q 8: no shift, saturated";
  std::vector<uint8_t> past = good;
  // The six blocks are numbered 0 to 5, so a first block of 6 is one past the end.
  past[8] = 6;
  EXPECT_FALSE(decode(past));
  std::vector<uint8_t> many = good;
  // The count becomes 0xFFFF = 65535 against six existing blocks.
  many[12] = 0xFF, many[13] = 0xFF;
  EXPECT_TRUE(decode(many)) << "count limited to the blocks that exist";
  std::vector<uint8_t> otherSize = good;
  // 47 pixels also make three block columns, so this fails on the size itself and not on the
  // number of blocks.
  otherSize[0] = 47;
  EXPECT_FALSE(decode(otherSize));
  // One byte less than the header is refused outright.
  EXPECT_FALSE(decode(std::vector<uint8_t>(good.begin(), good.begin() + 23)));
  // A bit stream that ends early is no error, not even when nothing follows the header. The min
  // keeps the end iterator inside the packet.
  for (size_t cut : {24u, 25u, 30u, 100u, 600u}) {
    EXPECT_TRUE(decode(std::vector<uint8_t>(good.begin(), good.begin() + std::min(cut, good.size()))));
  }
  // A hand-made intra block of zeros: code 00, kind bit 0, the gamma code
  // of a zero run of 384.
  std::vector<uint8_t> zero(good.begin(), good.begin() + 24);
  zero[12] = 1, zero[13] = 0;
  zero.insert(zero.end(), {0x1D, 0x55, 0x40, 0x00});
  // The fill value marks the bytes that the decoder does not write, and the state of 3 below shows
  // the reset to 0.
  std::fill(out.begin(), out.end(), 0x80);
  states[0] = 3;
  EXPECT_TRUE(decode(zero));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], 0x80) << "alpha untouched";
  // Index 4 * 16 is the first byte of pixel 16, where the second block begins.
  EXPECT_EQ(out[4 * 16], 0x80) << "second block not in the packet";
  EXPECT_EQ(states[0], 0);

  // Extreme values: long runs of large magnitudes from random bit streams.
  std::mt19937 rng(10);
  // The return value is not checked, since junk may decode or be refused; the calls just have to
  // come back. q stays within 0 to 8 so that the header does not end the decoding at once.
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> junk(good.begin(), good.begin() + 24);
    junk[20] = uint8_t(rng() % 9);
    size_t n = rng() % 3000;
    // Odd trials append random bytes, even ones bytes of 0xFF or 0x7F, whose long rows of ones
    // give long codes.
    for (size_t i = 0; i < n; ++i) junk.push_back(uint8_t(trial & 1 ? rng() : (rng() & 1 ? 0xFF : 0x7F)));
    decode(junk);
  }
}



uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  // FNV-1a: the byte is mixed in before the multiplication. Passing the running hash back in
  // chains several buffers, and their order then matters.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// A desktop-like picture: gradient, flat panels, sharp strokes and noise.
void FillMixed(RecordingHost& host, int32_t w, int32_t h, uint32_t seed) {
  host.width = w, host.height = h;
  host.pixels.assign(size_t(w) * h * 4, 0);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &host.pixels[(size_t(y) * w + x) * 4];
      // The casts wrap: x = 60 gives 300 - 256 = 44 in the third byte, so the ramps also contain
      // hard edges.
      p[0] = uint8_t(x + y), p[1] = uint8_t(3 * y), p[2] = uint8_t(x * 5);
      // The position is tested before the draw, so the generator advances inside the noisy area
      // alone. Reordering these conditions would give other pixels and break the known hashes.
      if (x > w / 3 && y > h / 4 && (rng() % 4) == 0) p[0] = p[1] = p[2] = uint8_t(rng());
      p[3] = uint8_t(seed);
    }
  }
}

// Changes a few areas: small shifts (difference blocks) and new content (intra).
void Touch(RecordingHost& host, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < host.height; ++y) {
    for (int32_t x = 0; x < host.width; ++x) {
      uint8_t* p = &host.pixels[(size_t(y) * host.width + x) * 4];
      // The changes build on the present pixels, so repeated calls add up. The 6 to 9 added here
      // wraps past 255.
      if (x < 40 && y < 50) p[1] = uint8_t(p[1] + 6 + (x & 3));
      if (x > 100 && x < 150 && y > 60) p[0] = uint8_t(rng()), p[2] = uint8_t(rng() >> 8);
      if (y > 100 && x < 30) p[2] = uint8_t(p[2] - 20);
    }
  }
}


// The packets and decoded pictures of a fixed scene, as first written: any
// change to the bit stream or to a decoded pixel shows here.
TEST(StreamingVideoCoder, KnownStreamAndPictures) {
  struct Case {
    uint32_t tableSeed;
    uint8_t level;
    // 203 x 141 gives 13 x 9 blocks, the last column 11 pixels wide and the last row 13 high, so
    // cut-off blocks are part of the hashes.
    int32_t w, h;
    uint64_t packets, pictures;
  };
  const Case cases[] = {
      {0, 0, 203, 141, 0x190851570B985409ull, 0x05D8AD8CA921B8A9ull},
      {7, 2, 203, 141, 0x948663430FA76776ull, 0xD58EFACAAF41416Bull},
      {9, 8, 203, 141, 0x756F29B255BB6BFDull, 0x0FCEAAD81EA7DE01ull},
      {0, 0, 640, 400, 0x00504E91C6E8C08Aull, 0x0BF4111B5EB5FF6Full},  // split into packets
  };
  for (const Case& c : cases) {
    RecordingHost host;
    FillMixed(host, c.w, c.h, 3);
    MGLStreamVideoCoder coder(&host);
    // Seed 0 keeps the coder's own tables. Other seeds mix steps of 1 to 96 with arbitrary 16-bit
    // ones, about one in five.
    if (c.tableSeed) {
      std::mt19937 rng(c.tableSeed);
      for (auto& t : coder.tables.table) {
        for (uint16_t& v : t) v = uint16_t(rng() % 5 == 0 ? rng() : 1 + rng() % 96);
      }
    }
    // Bytes the decoder leaves alone, such as alpha, enter the picture hash with this fixed value.
    std::vector<uint8_t> out(host.pixels.size(), 0x55);
    uint32_t blocks = (uint32_t(c.w + 15) / 16) * (uint32_t(c.h + 15) / 16);
    std::vector<uint8_t> states(blocks, 0);
    MGLStreamPicture picture{out.data(), c.w, c.h, c.w * 4};
    size_t packets = 0;
    uint64_t hp = 0xCBF29CE484222325ull, hd = hp;
    for (uint32_t frame = 0; frame < 4; ++frame) {
      // Set before each step, because a step can change the level by itself after a refresh frame.
      coder.level = c.level;
      host.packets.clear();
      host.now += 50, coder.FrameStep();
      packets += host.packets.size();
      for (const Packet& p : host.packets) {
        hp = Fnv(hp, p.bytes.data(), p.bytes.size());
        EXPECT_TRUE(mglDecodeStreamVideoPayload(p.bytes.data(), uint32_t(p.bytes.size()), picture, states.data(),
                                                blocks, coder.tables));
      }
      // Hashing after each frame, with the states, also catches an error that a later intra block
      // would paint over.
      hd = Fnv(hd, out.data(), out.size());
      hd = Fnv(hd, states.data(), states.size());
      Touch(host, frame + 11);
    }
    EXPECT_GE(packets, 4u);
    EXPECT_EQ(hp, c.packets) << c.tableSeed;
    EXPECT_EQ(hd, c.pictures) << c.tableSeed;
  }
}


// Runs a body with the processor flags forced, then puts them back.
class ForcedFlags {
 public:
  // The old value is saved in the initializer, before the body overwrites it. The flags are
  // global, so nested objects must end in reverse order, as scopes do.
  explicit ForcedFlags(uint32_t flags) : m_saved(g_qlnProcessorFlags) { g_qlnProcessorFlags = flags; }
  ~ForcedFlags() { g_qlnProcessorFlags = m_saved; }

 private:
  uint32_t m_saved;
};


// The fast forms (picked with SSE2) write the same stream and pictures as the
// plain ones: the known stream again with the flags cleared and set.
TEST(StreamingVideoCoder, FastAndPlainFormsAgree) {
  for (uint32_t flags : {QLN_PROCESSOR_SSE2, 0u}) {
    // The first pass adds SSE2 to the flags already present, the second clears them all. This
    // comes before the coder is built, so the setting covers the whole scene.
    ForcedFlags forced(flags == 0 ? 0 : g_qlnProcessorFlags | flags);
    RecordingHost host;
    FillMixed(host, 640, 400, 3);
    MGLStreamVideoCoder coder(&host);
    uint64_t hp = 0xCBF29CE484222325ull;
    for (uint32_t frame = 0; frame < 4; ++frame) {
      host.packets.clear();
      host.now += 50, coder.FrameStep();
      for (const Packet& p : host.packets) hp = Fnv(hp, p.bytes.data(), p.bytes.size());
      Touch(host, frame + 11);
    }
    // The scene and tables match the last known case above, and so does the hash; an intended
    // change to the stream has to update both places.
    EXPECT_EQ(hp, 0x00504E91C6E8C08Aull) << flags;
  }

  // Block loads at every edge position and transforms of extreme samples.
  std::mt19937 rng(21);
  // 37 x 35 makes 3 x 3 blocks, the last column 5 pixels wide and the last row 3 high.
  std::vector<uint8_t> pixels(37 * 35 * 4);
  for (uint8_t& b : pixels) b = uint8_t(rng());
  MGLStreamPicture picture{pixels.data(), 37, 35, 37 * 4};
  MGLStreamQuantTables tables;
  for (auto& t : tables.table) {
    for (uint16_t& v : t) v = uint16_t(rng() % 3 == 0 ? rng() : 1 + rng() % 64);
  }
  ForcedFlags forced(g_qlnProcessorFlags | QLN_PROCESSOR_SSE2);
  for (uint32_t by = 0; by < 3; ++by) {
    for (uint32_t bx = 0; bx < 3; ++bx) {
      MGLStreamBlockPlanes a, b;
      mglStreamLoadBlock(picture, bx, by, a);
      mglStreamLoadBlockPlain(picture, bx, by, b);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << bx << "," << by;
    }
  }
  for (uint32_t round = 0; round < 200; ++round) {
    MGLStreamBlockPlanes a;
    for (auto& plane : a.plane) {
      for (int16_t& v : plane) {
        uint32_t r = rng();
        // The first 100 rounds stay within -255 to 255, the later ones take any 16-bit value so
        // that overflow must agree too.
        v = round < 100 ? int16_t(int32_t(r % 511) - 255) : int16_t(r);
      }
    }
    // Each form gets its own planes, copied before the first call, so neither sees what the other
    // may do to them.
    MGLStreamBlockPlanes b = a;
    int16_t va[kStreamBlockValues], vb[kStreamBlockValues];
    const uint32_t q = round % 9, s = (round & 1) * 2;
    mglStreamTransformBlock(a, tables, s, q, va);
    mglStreamTransformBlockPlain(b, tables, s, q, vb);
    ASSERT_EQ(std::memcmp(va, vb, sizeof(va)), 0) << round;
  }
}

// The word writer emits the bits of the gamma run coder on a bit stream.
TEST(StreamingVideoCoder, BitWriterEqualsGammaCoder) {
  for (uint32_t flags : {QLN_PROCESSOR_SSE2, 0u}) {
    ForcedFlags forced(flags == 0 ? 0 : g_qlnProcessorFlags | flags);
    class Bytes : public MSystem::SOutputStream {
     public:
      uint32_t Write(const void* data, uint32_t n) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
        return n;
      }
      std::vector<uint8_t> bytes;
    } reference;
    Kolmo::MGLEncodeBitStream stream(4096);
    stream.AttachOutputStream(&reference);
    Kolmo::MGLGammaEncodeContext gamma(&stream);
    // The writer receives a bare pointer and no size, so the buffer must be large enough
    // beforehand: 300 blocks of 384 values leave about 72 bits for each value.
    std::vector<uint8_t> buffer(1 << 20);
    MGLStreamBitWriter writer(buffer.data());
    std::mt19937 rng(5);
    int16_t values[kStreamBlockValues];
    for (uint32_t block = 0; block < 300; ++block) {
      // Sparse, dense, extreme (-32768, 32767) and all-zero blocks.
      for (int16_t& v : values) {
        uint32_t r = rng();
        switch (block % 4) {
          case 0: v = r % 7 ? 0 : int16_t(int32_t(r >> 8) % 41 - 20); break;
          case 1: v = int16_t(r % 3 ? int32_t(r >> 8) % 2001 - 1000 : 0); break;
          case 2: v = r % 2 ? int16_t(r >> 16) : int16_t(r & 1 ? -32768 : 32767); break;
          default: v = 0;
        }
      }
      const uint32_t code = block % 3;
      // OutNBits takes its bits from the top of the 32-bit word, hence the shift by 30; the writer
      // takes the same code from the low bits.
      stream.OutNBits(code << 30, 2);
      writer.Put(code, 2);
      gamma.EncodeGammaCodes(values, kStreamBlockValues);
      writer.PutGammaValues(values, kStreamBlockValues);
    }
    stream.Flush();
    uint32_t n = writer.TakeBytes();
    // The lengths are settled first, so the comparison below does not read past the reference
    // bytes.
    ASSERT_EQ(n, reference.bytes.size());
    EXPECT_EQ(std::memcmp(buffer.data(), reference.bytes.data(), n), 0);
  }
}

// The fast decoder gives the plain one's pixels and states for real packets,
// their truncations and corrupted copies, and random bytes.
TEST(StreamingVideoCoder, FastDecoderEqualsPlain) {
  // With SSE2 forced on, the general decode call picks the fast form; the plain form is called by
  // its own name.
  ForcedFlags forced(g_qlnProcessorFlags | QLN_PROCESSOR_SSE2);
  RecordingHost host;
  FillMixed(host, 203, 141, 3);
  MGLStreamVideoCoder coder(&host);
  // Table 1 holds 1s (dequantiser 65536), table 2 holds 2s (32769), table 3
  // large steps: every dequantisation path.
  std::mt19937 tablesRng(3);
  for (uint32_t k = 0; k < 64; ++k) {
    coder.tables.table[1][k] = uint16_t(1 + tablesRng() % 4);
    coder.tables.table[2][k] = uint16_t(2 + tablesRng() % 95);
    coder.tables.table[3][k] = uint16_t(tablesRng() % 2 ? 40000 + tablesRng() % 25000 : 200);
  }
  std::vector<Packet> packets;
  for (uint32_t frame = 0; frame < 3; ++frame) {
    // The three frames are coded at levels 0, 3 and 6, and their packets pile up in the host
    // because nothing clears them.
    coder.level = uint8_t(frame * 3);
    host.now += 50, coder.FrameStep();
    Touch(host, frame + 11);
  }
  packets = host.packets;
  const uint32_t blocks = 13 * 9;
  std::mt19937 rng(8);
  auto compare = [&](const std::vector<uint8_t>& bytes, const char* what, size_t index) {
    std::vector<uint8_t> a(203 * 141 * 4), states(blocks);
    // Both decoders start from the same random pixels and states, so a byte written by just one of
    // them shows as a difference.
    for (uint8_t& v : a) v = uint8_t(rng());
    for (uint8_t& v : states) v = uint8_t(rng() % 12);
    std::vector<uint8_t> b = a, statesB = states;
    MGLStreamPicture pa{a.data(), 203, 141, 203 * 4}, pb{b.data(), 203, 141, 203 * 4};
    bool ra = mglDecodeStreamVideoPayload(bytes.data(), uint32_t(bytes.size()), pa, states.data(), blocks, coder.tables);
    bool rb = mglDecodeStreamVideoPayloadPlain(bytes.data(), uint32_t(bytes.size()), pb, statesB.data(), blocks,
                                               coder.tables);
    // A failed ASSERT leaves the lambda and not the test, so the remaining comparisons still run.
    ASSERT_EQ(ra, rb) << what << index;
    ASSERT_TRUE(a == b) << what << index;
    ASSERT_TRUE(states == statesB) << what << index;
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::vector<uint8_t>& p = packets[i].bytes;
    compare(p, "packet ", i);
    for (uint32_t cut = 0; cut < 40; ++cut) {
      // The length runs from the bare header to the whole packet: with 100 bytes the remainder is
      // 0 to 76, giving 24 to 100.
      std::vector<uint8_t> t(p.begin(), p.begin() + 24 + rng() % (p.size() - 23));
      compare(t, "truncated ", i);
      std::vector<uint8_t> c = p;
      // One to four bit flips, placed behind the header so that the packet still passes the size
      // checks and reaches the block decoder.
      for (uint32_t flips = 0; flips < 1 + cut % 4; ++flips) c[24 + rng() % (c.size() - 24)] ^= uint8_t(1 << (rng() % 8));
      compare(c, "corrupted ", i);
    }
  }
  for (uint32_t round = 0; round < 200; ++round) {
    std::vector<uint8_t> r(24 + rng() % 600);
    for (uint8_t& v : r) v = uint8_t(round % 2 ? rng() : (rng() % 3 ? 0 : rng()));
    uint8_t header[24] = {203, 0, 0, 0, 141, 0, 0, 0};
    // There are 117 blocks, so a first block of 117 to 119 lies outside the picture and many
    // counts run past its end; both forms must treat these alike.
    header[8] = uint8_t(rng() % 120), header[12] = uint8_t(rng() % 130), header[20] = uint8_t(round % 9);
    std::memcpy(r.data(), header, 24);
    compare(r, "random ", round);
  }
  // Long codes: all-ones streams run into the 32-bit wrap of the plain reader.
  std::vector<uint8_t> ones(24 + 64, 0xFF);
  uint8_t header[24] = {203, 0, 0, 0, 141, 0, 0, 0, 0, 0, 0, 0, 5};
  std::memcpy(ones.data(), header, 24);
  ones[24] = 0x3F;  // intra code, then ones
  compare(ones, "ones ", 0);
}

}  // namespace mgl_streaming_video_coder_test
