// The Huffman coder against a plain coder written out here: every code by
// the walk from its leaf up to the root, every count through the tree's own
// IncreaseWeight. The coder's faster paths (codes of frozen trees taken from
// a table, small tree tables) must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kolmo_streams.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"


namespace kolmo_huffman_reference_test {
using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

class PlainHuffmanEncoder {
 public:
  explicit PlainHuffmanEncoder(uint32_t flag) { Prepare(flag); }

  void Prepare(uint32_t flag) {
    flag_ = flag;
    if (trees_.empty()) {
      trees_.resize(flag != 0 ? 257 : 2);
      for (auto& t : trees_) t = std::make_unique<AdaptiveHuffmanTree>();
      for (uint32_t i = 0; i < 257; ++i) entries_[i] = trees_[flag != 0 ? i : (i == 256 ? 1 : 0)].get();
    }
    if (flag != 0) {
      for (AdaptiveHuffmanTree* t : entries_) t->Reset();
    } else {
      entries_[0]->Reset();
      entries_[256]->Reset();
      for (uint32_t i = 1; i < 256; ++i) entries_[i] = entries_[0];
    }
    current_ = entries_[0];
  }

  void Write(const uint8_t* in, size_t n) {
    size_t i = 0;
    while (i < n) {
      const uint8_t c = in[i];
      Symbol(current_, c);
      if (c == 0) {
        size_t end = i + 1;
        while (end < n && in[end] == 0) ++end;
        Length(entries_[256], static_cast<uint32_t>(end - i));
        i = end;
      } else {
        ++i;
      }
      current_ = entries_[c];
    }
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out((bits_.size() + 31) / 32 * 4, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
  }

 private:
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t k = n; k-- > 0;) bits_.push_back((value >> k) & 1);
  }
  void Gamma(uint32_t n) {
    uint32_t k = 0;
    while ((n >> (k + 1)) != 0) ++k;
    Put(k == 0 ? 0 : 1, 1);
    for (uint32_t i = k; i-- > 0;) {
      Put((n >> i) & 1, 1);
      Put(i > 0 ? 1 : 0, 1);
    }
  }
  void Leaf(AdaptiveHuffmanTree* t, uint32_t leaf) {
    std::vector<bool> up;
    for (uint32_t i = leaf; i != KOLMO_HUFFMAN_ROOT; i = t->nodes[i].parent)
      up.push_back(i != t->nodes[t->nodes[i].parent].child);
    for (size_t k = up.size(); k-- > 0;) bits_.push_back(up[k]);
    if (flag_ != 0 || t->nodes[KOLMO_HUFFMAN_ROOT].weight < KOLMO_HUFFMAN_FREEZE_WEIGHT) t->IncreaseWeight(leaf);
  }
  void Symbol(AdaptiveHuffmanTree* t, uint32_t byte) {
    if (t->symbolMap[byte] != KOLMO_HUFFMAN_NONE) return Leaf(t, t->symbolMap[byte]);
    if (t->escapeIndex != KOLMO_HUFFMAN_NONE) Leaf(t, t->escapeIndex);
    Put(byte, 8);
    t->AddSymbol(byte);
  }
  void Length(AdaptiveHuffmanTree* t, uint32_t length) {
    for (int32_t i = 511; i >= t->freeIndex && i >= 0; --i)
      if (t->nodes[i].child == (length | KOLMO_HUFFMAN_LEAF)) return Leaf(t, static_cast<uint32_t>(i));
    if (t->escapeIndex != KOLMO_HUFFMAN_NONE) Leaf(t, t->escapeIndex);
    Gamma(length);
    t->AddSymbol(length);
  }

  uint32_t flag_ = 0;
  std::vector<std::unique_ptr<AdaptiveHuffmanTree>> trees_;
  AdaptiveHuffmanTree* entries_[257];
  AdaptiveHuffmanTree* current_ = nullptr;
  std::vector<bool> bits_;
};

// Symbol streams of several shapes: mostly small values and zero runs (as
// quantised coefficients), flat bytes, long runs (lengths past 255 share map
// entries), and rare symbols first seen after the trees froze.
std::vector<uint8_t> Stream(uint32_t shape, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const uint32_t r = rng();
    switch (shape) {
      case 0: {
        const uint32_t zeros = (r & 7) == 0 ? r >> 20 & 63 : 0;
        v.insert(v.end(), zeros, 0);
        const int32_t g = static_cast<int32_t>(std::geometric_distribution<>(0.4)(rng));
        v.push_back(static_cast<uint8_t>((r & 8) ? g : -g));
        break;
      }
      case 1:
        v.push_back(static_cast<uint8_t>(r));
        break;
      case 2:
        v.insert(v.end(), (r >> 8) % 700, 0);
        v.push_back(static_cast<uint8_t>(1 + r % 3));
        break;
      default:
        v.push_back(v.size() > n / 2 && (r & 255) == 0 ? static_cast<uint8_t>(r >> 8) : static_cast<uint8_t>(r & 3));
        break;
    }
  }
  v.resize(n);
  return v;
}


TEST(KolmoHuffmanReference, CoderGivesThePlainCodersBytes) {
  for (uint32_t flag : {0u, 1u}) {
    for (uint32_t shape = 0; shape < 4; ++shape) {
      SCOPED_TRACE(testing::Message() << "flag " << flag << " shape " << shape);
      const size_t n = flag == 0 ? 200000 : 40000;
      const std::vector<uint8_t> a = Stream(shape, n, 11 + shape), b = Stream(shape, n / 4, 97 + shape);

      // Two blocks (the trees carry over between writes), a second
      // preparation, then a third block.
      PlainHuffmanEncoder plain(flag);
      plain.Write(a.data(), a.size() / 3);
      plain.Write(a.data() + a.size() / 3, a.size() - a.size() / 3);
      plain.Prepare(flag);
      plain.Write(b.data(), b.size());

      MemoryOutput out;
      MGLEncodeBitStream bits(4096);
      bits.AttachOutputStream(&out);
      MGLHuffmanEncodeContext e(&bits);
      ASSERT_EQ(e.PrepareToEncode(flag), 0u);
      const uint32_t first = static_cast<uint32_t>(a.size() / 3), rest = static_cast<uint32_t>(a.size()) - first;
      ASSERT_EQ(e.Write(a.data(), first), first);
      ASSERT_EQ(e.Write(a.data() + first, rest), rest);
      ASSERT_EQ(e.PrepareToEncode(flag), 0u);
      ASSERT_EQ(e.Write(b.data(), static_cast<uint32_t>(b.size())), b.size());
      ASSERT_EQ(e.Flush(), 0u);
      ASSERT_EQ(out.data_, plain.Bytes());

      // And back, through the same two preparations.
      MemoryInput in(out.data_);
      MGLDecodeBitStream stream(4096);
      stream.AttachInputStream(&in);
      MGLHuffmanDecodeContext d(&stream);
      ASSERT_EQ(d.PrepareToDecode(flag), 0u);
      std::vector<uint8_t> back(a.size());
      ASSERT_EQ(d.Read(back.data(), static_cast<uint32_t>(back.size())), back.size());
      EXPECT_EQ(back, a);
    }
  }
}

// The plain coder's bytes read back in pieces of many sizes: runs and
// frozen-table reads carried across calls, pieces that end inside a run or
// right after a zero, and a stream cut short stopping before its end.
TEST(KolmoHuffmanReference, ReadsInPiecesGiveThePlainCodersSymbols) {
  const struct {
    uint32_t flag, shape, piece;
  } cases[] = {{0, 0, 1},     {0, 0, 7},  {0, 0, 4096}, {0, 1, 3},    {0, 2, 1},   {0, 2, 500},
               {0, 3, 64},    {0, 3, 1},  {1, 0, 13},   {1, 2, 1000}, {1, 3, 5},   {0, 0, 1u << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.flag << " shape " << c.shape << " piece " << c.piece);
    const std::vector<uint8_t> a = Stream(c.shape, c.flag == 0 ? 120000 : 30000, 5 + c.shape);
    PlainHuffmanEncoder plain(c.flag);
    plain.Write(a.data(), a.size());
    for (bool cut : {false, true}) {
      std::vector<uint8_t> bytes = plain.Bytes();
      if (cut) bytes.resize(bytes.size() / 2);
      MemoryInput in(bytes);
      MGLDecodeBitStream stream(4096);
      stream.AttachInputStream(&in);
      MGLHuffmanDecodeContext d(&stream);
      ASSERT_EQ(d.PrepareToDecode(c.flag), 0u);
      std::vector<uint8_t> back(a.size(), 0xEE);
      size_t got = 0;
      while (got < back.size()) {
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(c.piece, back.size() - got));
        const uint32_t n = d.Read(back.data() + got, want);
        got += n;
        if (n < want) break;
      }
      if (!cut) {
        EXPECT_EQ(got, a.size());
        EXPECT_EQ(back, a);
        continue;
      }
      // Cut: the symbols before the cut come out as written, the end does not.
      EXPECT_LT(got, a.size());
      const size_t sure = got / 2;
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(sure), back.begin()));
    }
  }
}

TEST(KolmoHuffmanReference, TablesFirstPreparedForOneSharedTreeKeepSharingIt) {
  // Flag 0 first, then flag 1: every byte still shares tree 0, on both sides.
  const std::vector<uint8_t> data = Stream(0, 30000, 5);
  PlainHuffmanEncoder plain(0);
  plain.Write(data.data(), 1000);
  plain.Prepare(1);
  plain.Write(data.data(), data.size());

  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  MGLHuffmanEncodeContext e(&bits);
  ASSERT_EQ(e.PrepareToEncode(0), 0u);
  ASSERT_EQ(e.Write(data.data(), 1000), 1000u);
  ASSERT_EQ(e.PrepareToEncode(1), 0u);
  EXPECT_EQ(e.Tree(7), e.Tree(0));
  EXPECT_NE(e.Tree(256), e.Tree(0));
  ASSERT_EQ(e.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
  ASSERT_EQ(e.Flush(), 0u);
  EXPECT_EQ(out.data_, plain.Bytes());
}

TEST(KolmoHuffmanReference, ByteGammaEstimateMatchesTheWordForm) {
  // The byte estimate scans zeros sixteen at a time; the 16-bit form takes
  // each value in turn. Runs of every length around the scan's steps.
  std::mt19937 rng(77);
  for (int round = 0; round < 60; ++round) {
    std::vector<int8_t> bytes;
    const uint32_t longest = round % 3 == 0 ? 40 : 3000;
    while (bytes.size() < 20000) {
      bytes.insert(bytes.end(), rng() % longest, 0);
      for (uint32_t k = rng() % 5; k-- > 0;) bytes.push_back(static_cast<int8_t>(rng() % 2 ? -128 : rng()));
    }
    bytes.resize(rng() % 20000 + 1);
    const std::vector<int16_t> words(bytes.begin(), bytes.end());
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(MGLGammaEncodeContext::EstimateGammaCodeBits(bytes.data(), n),
              MGLGammaEncodeContext::EstimateGammaCodeBits(words.data(), n))
        << "round " << round;
  }
}

}  // namespace kolmo_huffman_reference_test
