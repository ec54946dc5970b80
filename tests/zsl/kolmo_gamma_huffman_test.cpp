/*
 * Checks the gamma and Huffman coders at bit level, by round trips through memory streams, and on
 * streams or sinks that end early. Encoders write through a bit stream that must be flushed before
 * its bytes are complete, and the output is padded with zero bits to whole 32-bit words, which the
 * expected strings spell out. Decoders keep their state between reads, so many tests read in
 * pieces that differ from those written. Several tests use tiny buffers to make codes cross
 * refills.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kolmo_samples.h"
#include "kolmo_streams.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"


namespace kolmo_gamma_huffman_test {
using namespace Kolmo;
using kolmo_test::Bits;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

// Encodes through a fresh encoder and returns the flushed bytes.
template <class Encoder, class Fill>
std::vector<uint8_t> Encode(Fill fill, uint32_t bufferSize = 16384) {
  // An ASSERT that fails inside `fill` leaves only that callback; the flush below still runs and
  // the partial bytes are returned. The flush goes through the encoder and must come before
  // out.data_ is read.
  MemoryOutput out;
  MGLEncodeBitStream bits(bufferSize);
  bits.AttachOutputStream(&out);
  Encoder e(&bits);
  fill(e, bits);
  EXPECT_EQ(e.Flush(), 0u);
  return out.data_;
}

std::string Ones(size_t n) { return std::string(n, '1'); }


TEST(KolmoGamma, CodesAndTheirLengths) {
  // A code starts with 0 for the value 1, otherwise with 1. Then each bit below the leading one
  // follows, highest first, with a flag after it: 1 if more come, 0 at the last. For 10, binary
  // 1010, the lower bits 0, 1, 0 give 1, 01, 11, 00, which is 1011100. A value with k bits below
  // its leading one takes 2k + 1 bits.
  const struct {
    uint32_t n;
    std::string code;
  } codes[] = {
      {1, "0"},
      {2, "100"},
      {3, "110"},
      {4, "10100"},
      {5, "10110"},
      {6, "11100"},
      {10, "1011100"},
      {255, "1" + std::string("11111111111110")},
      {65535, "1" + std::string(28, '1') + "10"},
      {65536, "1" + [] { std::string s; for (int i = 0; i < 15; ++i) s += "01"; return s; }() + "00"},
      {65537, "1" + [] { std::string s; for (int i = 0; i < 15; ++i) s += "01"; return s; }() + "10"},
  };
  for (const auto& c : codes) {
    auto bytes = Encode<MGLGammaEncodeContext>([&](MGLGammaEncodeContext& e, MGLEncodeBitStream&) {
      EXPECT_EQ(e.OutGammaCode(c.n), 0u);
      EXPECT_EQ(e.OutGammaCode(c.n), 0u);  // twice: the second starts at an odd bit
    });
    const std::string bits = Bits(bytes);
    // The two codes must stand back to back, and after them only zero padding may follow, so a
    // stray extra bit would be found.
    EXPECT_EQ(bits.substr(0, 2 * c.code.size()), c.code + c.code) << c.n;
    EXPECT_EQ(bits.find('1', 2 * c.code.size()), std::string::npos) << c.n;
    EXPECT_EQ(MGLGammaEncodeContext::GetGammaCodeLength(c.n), c.code.size()) << c.n;

    MemoryInput in(bytes);
    MGLDecodeBitStream stream(64);
    stream.AttachInputStream(&in);
    MGLGammaDecodeContext d(&stream);
    EXPECT_EQ(d.GetGammaCode(), c.n);
    EXPECT_EQ(d.GetGammaCode(), c.n);
  }
  // 0 has no code of its own but counts as length 1. 256 has eight bits below the leading one,
  // hence 17, and the largest value has 31, hence 63.
  EXPECT_EQ(MGLGammaEncodeContext::GetGammaCodeLength(0), 1u);
  EXPECT_EQ(MGLGammaEncodeContext::GetGammaCodeLength(256), 17u);
  EXPECT_EQ(MGLGammaEncodeContext::GetGammaCodeLength(0xFFFFFFFFu), 63u);

  // Every value up to 70,000 and some large ones, on the table path and
  // the bit-by-bit path, back to back.
  std::vector<uint32_t> values;
  // The range runs past 65535, where codes grow from 31 to 33 bits. The buffers of 100 bytes for
  // writing and 36 for reading make many codes cross a buffer boundary.
  for (uint32_t n = 1; n <= 70000; ++n) values.push_back(n);
  for (uint32_t n : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 123456789u}) values.push_back(n);
  auto bytes = Encode<MGLGammaEncodeContext>([&](MGLGammaEncodeContext& e, MGLEncodeBitStream&) {
    for (uint32_t n : values) ASSERT_EQ(e.OutGammaCode(n), 0u);
  }, 100);
  MemoryInput in(bytes);
  MGLDecodeBitStream stream(36);
  stream.AttachInputStream(&in);
  MGLGammaDecodeContext d(&stream);
  for (uint32_t n : values) ASSERT_EQ(d.GetGammaCode(), n);
  // Past the end: 0, however far.
  while (stream.PrefetchBuffer() == 0) stream.GetABit();
  EXPECT_EQ(d.GetGammaCode(), 0u);
}

TEST(KolmoGamma, BlockBitForBitAndDecodedOneValuePerCall) {
  const int8_t block[] = {0, 0, 0, 5, -2};
  auto bytes = Encode<MGLGammaEncodeContext>([&](MGLGammaEncodeContext& e, MGLEncodeBitStream&) {
    EXPECT_EQ(e.EncodeGammaCodes(block, 5), 5u);
  });
  // kind 0, zeros 3, non-zeros 2: +5, -2.
  const std::string expected = "0" "110" "100" "0" "10110" "1" "100";
  EXPECT_EQ(Bits(bytes), expected + std::string(32 - expected.size(), '0'));
  EXPECT_EQ(MGLGammaEncodeContext::EstimateGammaCodeBits(block, 5), expected.size());

  MemoryInput in(bytes);
  MGLDecodeBitStream stream(64);
  stream.AttachInputStream(&in);
  MGLGammaDecodeContext d(&stream);
  d.PrepareToDecode();
  // Reading one value per call makes the decoder carry its place inside both runs from call to
  // call. 99 is not in the block, so a value left unwritten would show.
  for (int8_t v : block) {
    int8_t got = 99;
    ASSERT_EQ(d.Read(&got, 1), 1u);
    EXPECT_EQ(got, v);
  }

  // An empty block is a single kind bit of 0.
  auto empty = Encode<MGLGammaEncodeContext>([&](MGLGammaEncodeContext& e, MGLEncodeBitStream& b) {
    EXPECT_EQ(e.EncodeGammaCodes(block, 0), 0u);
    // The single 1 bit, taken from the top of the word, marks where the empty block ended: the
    // stream reads 01, so the block took exactly one bit.
    b.OutNBits(0x80000000u, 1);
  });
  EXPECT_EQ(Bits(empty).substr(0, 2), "01");
  EXPECT_EQ(MGLGammaEncodeContext::EstimateGammaCodeBits(block, 0), 1u);
}

TEST(KolmoGamma, BlocksRoundTripAndTheEstimateIsExact) {
  std::mt19937 rng(3121);
  for (int round = 0; round < 40; ++round) {
    // The first round has a fixed length of 1; later ones range from 0 to 2999, so an empty block
    // may come up as well.
    const uint32_t n = round == 0 ? 1 : rng() % 3000;
    std::vector<int8_t> bytes(n);
    std::vector<int16_t> words(n);
    const uint32_t zeroShare = rng() % 100;
    for (uint32_t i = 0; i < n; ++i) {
      const bool zero = rng() % 100 < zeroShare;
      bytes[i] = zero ? 0 : static_cast<int8_t>(rng());
      // The extremes of 16 bits and the values around the limits of 8 bits, where a sign or
      // magnitude handled in too small a type would go wrong.
      static const int16_t edges[] = {-32768, 32767, -129, -128, 127, 128, 1, -1};
      words[i] = zero ? 0 : (rng() % 4 == 0 ? edges[rng() % 8] : static_cast<int16_t>(rng()));
    }
    // Each block is followed by 32 one bits: every block ends in a 0 bit (a
    // gamma code or the empty block's kind bit), so the marker starts
    // exactly at the estimated length.
    auto encoded = Encode<MGLGammaEncodeContext>([&](MGLGammaEncodeContext& e, MGLEncodeBitStream& b) {
      ASSERT_EQ(e.EncodeGammaCodes(bytes.data(), n), n);
      b.OutNBits(0xFFFFFFFFu, 32);
      ASSERT_EQ(e.EncodeGammaCodes(words.data(), n), n);
    }, 64);
    const uint32_t estimate = MGLGammaEncodeContext::EstimateGammaCodeBits(bytes.data(), n);
    const std::string bits = Bits(encoded);
    ASSERT_EQ(bits.substr(estimate, 32), Ones(32)) << "round " << round;
    ASSERT_EQ(bits[estimate - 1], '0');
    const uint32_t estimate16 = MGLGammaEncodeContext::EstimateGammaCodeBits(words.data(), n);
    // Nothing but zero padding may follow the estimated end of the second block, so the 16-bit
    // estimate cannot be too short.
    ASSERT_EQ(bits.find('1', estimate + 32 + estimate16), std::string::npos);

    MemoryInput in(encoded);
    MGLDecodeBitStream stream(40);
    stream.AttachInputStream(&in);
    MGLGammaDecodeContext d(&stream);
    d.PrepareToDecode();
    std::vector<int8_t> gotBytes(n);
    // The step runs 1, 4, 13, 6, 2, 7 and so on and never becomes 0, so the loop always moves on
    // and the pieces end at changing places within runs. `at` advances by the full step, not by
    // `want`, and may pass n on the last turn, which just ends the loop.
    for (uint32_t at = 0, step = 1; at < n; at += step, step = step * 3 % 17 + 1) {
      uint32_t want = std::min(step, n - at);
      ASSERT_EQ(d.DecodeGammaCodes(gotBytes.data() + at, want), want);
    }
    ASSERT_EQ(gotBytes, bytes);
    // This reads the marker only if the decoder took exactly the bits of its block; one bit too
    // many or too few would bring a 0 into the word or shift the next block.
    ASSERT_EQ(stream.GetNBits(32), 0xFFFFFFFFu);
    // The second block has its own opening kind bit, so the decoder must be prepared again before
    // it.
    d.PrepareToDecode();
    std::vector<int16_t> gotWords(n);
    for (uint32_t at = 0, step = 5; at < n; at += step, step = step * 7 % 23 + 1) {
      uint32_t want = std::min(step, n - at);
      ASSERT_EQ(d.DecodeGammaCodes(gotWords.data() + at, want), want);
    }
    ASSERT_EQ(gotWords, words);
  }
}

TEST(KolmoGamma, TruncatedDataStopsEarly) {
  std::vector<int8_t> block(400);
  // Every third value is zero and the rest wrap through both signs: 1 gives 7, 19 gives 133,
  // stored as -123. Index 256 also wraps to 0, which makes one zero run longer.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int8_t>(i % 3 == 0 ? 0 : i * 7);
  auto bytes = Encode<MGLGammaEncodeContext>([&](MGLGammaEncodeContext& e, MGLEncodeBitStream&) {
    e.EncodeGammaCodes(block.data(), 400);
  });
  bytes.resize(bytes.size() / 2);
  MemoryInput in(bytes);
  MGLDecodeBitStream stream(64);
  stream.AttachInputStream(&in);
  MGLGammaDecodeContext d(&stream);
  d.PrepareToDecode();
  std::vector<int8_t> got(400);
  const uint32_t n = d.Read(got.data(), 400);
  EXPECT_LT(n, 400u);
  EXPECT_GT(n, 100u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, block.begin()));
  // After the short read the decoder stays at its end and gives no more values.
  EXPECT_EQ(d.Read(got.data(), 400), 0u);

  // Nothing at all: the kind counts as non-zero and nothing is delivered.
  MemoryInput none({});
  MGLDecodeBitStream empty(64);
  empty.AttachInputStream(&none);
  MGLGammaDecodeContext e(&empty);
  e.PrepareToDecode();
  EXPECT_EQ(e.Read(got.data(), 10), 0u);
}

TEST(KolmoGamma, EncoderStopsAtAFailedWrite) {
  // All the values form one non-zero run, and each 3 costs a sign bit and the code 110, so a byte
  // holds two of them. The whole block would need about 5000 bytes, far more than this sink takes.
  std::vector<int8_t> block(10000, 3);
  MemoryOutput out(64);
  MGLEncodeBitStream bits(32);
  bits.AttachOutputStream(&out);
  MGLGammaEncodeContext e(&bits);
  const uint32_t n = e.EncodeGammaCodes(block.data(), 10000);
  EXPECT_LT(n, 10000u);
  EXPECT_GT(n, 50u);
  // The failure lasts: a later call encodes nothing, and Flush reports it as 1.
  EXPECT_EQ(e.EncodeGammaCodes(block.data(), 10), 0u);
  EXPECT_EQ(e.Flush(), 1u);
}


// `piece` must be above 0, or the loop would not advance. It can also change the coded bytes,
// because a zero run is counted within one Write call: a run cut by a piece boundary is coded as
// two runs.
std::vector<uint8_t> HuffmanEncode(const std::vector<uint8_t>& data, uint32_t flag, uint32_t piece) {
  return Encode<MGLHuffmanEncodeContext>([&](MGLHuffmanEncodeContext& e, MGLEncodeBitStream&) {
    ASSERT_EQ(e.PrepareToEncode(flag), 0u);
    for (size_t at = 0; at < data.size(); at += piece) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at));
      ASSERT_EQ(e.Write(data.data() + at, n), n);
    }
  });
}

// Reads `piece` bytes at a time, which need not match the pieces used in writing, and returns only
// what was decoded. A short read ends the loop; `piece` must be above 0, or it would never end.
std::vector<uint8_t> HuffmanDecode(const std::vector<uint8_t>& coded, uint32_t flag, size_t size, uint32_t piece) {
  MemoryInput in(coded);
  MGLDecodeBitStream stream(4096);
  stream.AttachInputStream(&in);
  MGLHuffmanDecodeContext d(&stream);
  EXPECT_EQ(d.PrepareToDecode(flag), 0u);
  std::vector<uint8_t> out(size);
  size_t at = 0;
  while (at < size) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, size - at));
    uint32_t got = d.Read(out.data() + at, n);
    at += got;
    if (got < n) break;
  }
  out.resize(at);
  return out;
}


TEST(KolmoHuffman, FirstSymbolsAndTheUpdateFlag) {
  const std::vector<uint8_t> aa = {0x41, 0x41};
  // Flag 0: one shared tree, so the second 0x41 is the single bit 0.
  EXPECT_EQ(Bits(HuffmanEncode(aa, 0, 2)).substr(0, 10), "01000001" "0" "0");
  EXPECT_EQ(Bits(HuffmanEncode(aa, 0, 2)), "010000010" + std::string(23, '0'));
  // Non-zero flag: context 0x41 has its own, empty tree: 8 raw bits again.
  EXPECT_EQ(Bits(HuffmanEncode(aa, 1, 1)), "0100000101000001" + std::string(16, '0'));
  // With pieces of one byte, the context left by the first symbol has to survive into the next
  // call, on both sides.
  for (uint32_t flag : {0u, 1u}) EXPECT_EQ(HuffmanDecode(HuffmanEncode(aa, flag, 1), flag, 2, 1), aa);
}

TEST(KolmoHuffman, TenZerosAreOneZeroAndARunOfTen) {
  const std::vector<uint8_t> zeros(10, 0);
  auto coded = HuffmanEncode(zeros, 1, 10);
  // The first zero meets an empty tree and is written as 8 raw bits. The run length 10, which
  // counts that zero too, is new to the run tree and follows as the gamma code 1011100, making 15
  // bits and 17 of padding.
  EXPECT_EQ(Bits(coded), "00000000" "1011100" + std::string(17, '0'));

  MemoryInput in(coded);
  MGLDecodeBitStream stream(64);
  stream.AttachInputStream(&in);
  MGLHuffmanDecodeContext d(&stream);
  ASSERT_EQ(d.PrepareToDecode(1), 0u);
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(d.Read(out, 4), 4u);
  // Six zeros are owed and come with the next call, without reading.
  EXPECT_EQ(d.Read(out, 6), 6u);
  // Only the six bytes of the second read are looked at, as i % 6 wraps within them. The 0xEE fill
  // ensures that a zero found there was really written.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i % 6], 0);
}

TEST(KolmoHuffman, FrozenTreesStopAdaptingButStillLearnSymbols) {
  // Flag 0: the shared tree stops counting at root weight 0x3FFF.
  std::vector<uint8_t> data(0x4000, 'a');
  data.insert(data.end(), {'a', 'b', 'b', 'c', 'a'});
  MemoryOutput out;
  MGLEncodeBitStream bits(16384);
  bits.AttachOutputStream(&out);
  MGLHuffmanEncodeContext e(&bits);
  ASSERT_EQ(e.PrepareToEncode(0), 0u);
  ASSERT_EQ(e.Write(data.data(), 0x4000), 0x4000u);
  AdaptiveHuffmanTree* tree = e.Tree(0);
  ASSERT_EQ(e.Tree('a'), tree) << "entries 1..255 share tree 0";
  EXPECT_EQ(tree->nodes[512].weight, 0x3FFF);
  // A copy of the whole tree, so the comparison after the next write catches a change in any node
  // or map entry, not only in the root weight.
  AdaptiveHuffmanTree before = *tree;
  ASSERT_EQ(e.Write("a", 1), 1u);
  EXPECT_EQ(std::memcmp(&before, tree, sizeof before), 0) << "a held symbol changes nothing";
  ASSERT_EQ(e.Write("b", 1), 1u);
  EXPECT_NE(tree->symbolMap['b'], 0x8000u) << "a new symbol is still added";
  EXPECT_EQ(tree->nodes[512].weight, 0x4000) << "its leaf counts, the escape does not";
  // The two single writes above stand for data[0x4000] and data[0x4001]. This sends the remaining
  // b, c and a, so the stream matches `data` and can be decoded against it.
  ASSERT_EQ(e.Write(data.data() + 0x4002, 3), 3u);
  ASSERT_EQ(e.Flush(), 0u);
  EXPECT_EQ(HuffmanDecode(out.data_, 0, data.size(), 7), data);

  // With a non-zero flag the tree halves at 0x4000 instead.
  std::vector<uint8_t> many(0x5000, 'a');
  MemoryOutput out2;
  MGLEncodeBitStream bits2(16384);
  bits2.AttachOutputStream(&out2);
  MGLHuffmanEncodeContext e2(&bits2);
  ASSERT_EQ(e2.PrepareToEncode(1), 0u);
  e2.Write(many.data(), static_cast<uint32_t>(many.size()));
  EXPECT_LT(e2.Tree('a')->nodes[512].weight, 0x4000);
  EXPECT_GT(e2.Tree('a')->nodes[512].weight, 0x2000);
}

TEST(KolmoHuffman, LongRunsShareMapEntriesAndFillTheRunTree) {
  // Run lengths 5, 261 and 517 share the map entry 5.
  std::vector<uint8_t> data;
  // The 1 at the end closes each run, so neighbouring runs do not merge into one.
  auto run = [&](size_t n) {
    data.insert(data.end(), n, 0);
    data.push_back(1);
  };
  // 261 is 256 + 5 and 517 is 512 + 5, so their low bytes agree. Each length returns after another
  // one has taken the shared entry, and so must still be found by its own value.
  for (size_t n : {5, 261, 5, 517, 261, 517, 5}) run(n);
  for (uint32_t flag : {0u, 1u}) {
    MemoryOutput out;
    MGLEncodeBitStream bits(256);
    bits.AttachOutputStream(&out);
    MGLHuffmanEncodeContext e(&bits);
    ASSERT_EQ(e.PrepareToEncode(flag), 0u);
    ASSERT_EQ(e.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    const AdaptiveHuffmanTree* runs = e.Tree(256);
    // Four leaves at two nodes each take the free index from 514 down to 506. Seven runs were
    // written, so the repeated lengths must have used their existing leaves.
    EXPECT_EQ(runs->freeIndex, 514 - 2 * 4) << "three lengths and the escape";
    int held = 0;
    // Looks at each node in use below the root for a leaf holding one of the three lengths; a
    // total of 3, together with the leaf count above, means that none is missing or doubled.
    for (uint32_t i = runs->freeIndex; i < 512; ++i)
      for (uint32_t n : {5u, 261u, 517u}) held += runs->nodes[i].child == (n | 0x80000000u);
    EXPECT_EQ(held, 3);
    ASSERT_EQ(e.Flush(), 0u);
    EXPECT_EQ(HuffmanDecode(out.data_, flag, data.size(), 1000), data);
  }

  // More than 256 distinct lengths fill the run tree; it then renames its
  // lowest leaf, on both sides alike.
  data.clear();
  for (size_t n = 1; n <= 300; ++n) run(n);
  // Goes back through the lengths 300, 293 and so on down to 6, so that some of them meet a tree
  // in which their leaves may have been renamed.
  for (int n = 300; n >= 1; n -= 7) run(static_cast<size_t>(n));
  for (uint32_t flag : {0u, 1u}) {
    // The 4099-byte pieces also cut some runs in two, while reading in pieces of 333 ends inside
    // runs at other places.
    auto coded = HuffmanEncode(data, flag, 4099);
    EXPECT_EQ(HuffmanDecode(coded, flag, data.size(), 333), data);
  }
}

TEST(KolmoHuffman, EncoderStopsAtAFailedWriteAndDecoderAtTheEnd) {
  std::vector<uint8_t> data(20000);
  std::mt19937 rng(5);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  MemoryOutput out(100);
  MGLEncodeBitStream bits(64);
  bits.AttachOutputStream(&out);
  MGLHuffmanEncodeContext e(&bits);
  ASSERT_EQ(e.PrepareToEncode(1), 0u);
  const uint32_t n = e.Write(data.data(), 20000);
  EXPECT_LT(n, 200u);
  EXPECT_GT(n, 50u);
  // The count includes the byte at which the failure shows, so a lasting failure gives 1 here,
  // where the gamma encoder returns 0.
  EXPECT_EQ(e.Write(data.data(), 5), 1u) << "the first byte fails at once";
  EXPECT_EQ(e.Flush(), 1u);

  // A truncated stream decodes a prefix, then nothing.
  auto coded = HuffmanEncode(data, 1, 20000);
  // The division is done before the mask, so a third of the size is rounded down to a whole 32-bit
  // word: 100 gives 33 and then 32.
  coded.resize(coded.size() / 3 & ~size_t{3});
  auto got = HuffmanDecode(coded, 1, data.size(), 20000);
  EXPECT_LT(got.size(), data.size());
  ASSERT_GT(got.size(), 1000u);
  // The last four decoded bytes are left out, as they may come from bits past the cut. The size
  // check above stops the test first if there are too few bytes for this subtraction.
  EXPECT_TRUE(std::equal(got.begin(), got.end() - 4, data.begin()));
}

TEST(KolmoHuffman, CodesReadAcrossEveryRefillDecodeAsWritten) {
  // Skewed bytes with zero runs, as transform coefficients give, decoded
  // through byte buffers of one word and input pieces of whole words (a
  // short read is padded), so that codes are read both from the held bits
  // and bit by bit across a refill.
  std::mt19937 rng(3121);
  std::geometric_distribution<int> small(0.35);
  std::vector<uint8_t> data(120000);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 5000 < 700) {
      data[i] = 0;  // long runs
    } else {
      const int v = small(rng);
      // Half of the values are negated and wrap as bytes, so 1 becomes 255; this gives small
      // magnitudes of both signs.
      data[i] = static_cast<uint8_t>(rng() & 1 ? v : -v);
    }
  }
  for (uint32_t flag : {1u, 0u}) {
    MemoryOutput out;
    MGLEncodeBitStream bits(1024);
    bits.AttachOutputStream(&out);
    MGLHuffmanEncodeContext e(&bits);
    ASSERT_EQ(e.PrepareToEncode(flag), 0u);
    ASSERT_EQ(e.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size())), data.size());
    ASSERT_EQ(bits.Flush(), 0u);
    // A buffer of 4 bytes is refilled for each word and one of 12 for every three, while 65536
    // rarely needs a refill. The bytes must come out the same in all three.
    for (uint32_t bufferSize : {4u, 12u, 65536u}) {
      for (uint32_t piece : {8u, 0xFFFFFFFFu}) {
        MemoryInput in(out.data_, piece);
        MGLDecodeBitStream stream(bufferSize);
        stream.AttachInputStream(&in);
        MGLHuffmanDecodeContext d(&stream);
        ASSERT_EQ(d.PrepareToDecode(flag), 0u);
        std::vector<uint8_t> back(data.size());
        for (size_t at = 0, call = 0; at < back.size(); ++call) {
          // The call sizes vary, so calls also end inside zero runs and at changing places in the
          // held bits.
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kolmo_test::CallSize(call), back.size() - at));
          ASSERT_EQ(d.DecodeSymbols(back.data() + at, n), n) << flag << " " << bufferSize << " " << piece;
          at += n;
        }
        ASSERT_TRUE(back == data) << flag << " " << bufferSize << " " << piece;
      }
    }
  }
}

}  // namespace kolmo_gamma_huffman_test
