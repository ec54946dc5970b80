// Every Kolmo coder round-trips the same inputs, written and read in odd
// call sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <cstring>
#include <type_traits>

#include "kolmo_streams.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_n_context.h"

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

namespace {

struct Sample {
  std::string name;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> Text(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
      "with", "his", "they", "I", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
      "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which",
      "archive", "coder", "stream", "model", "context", "escape", "literal", "window", "history", "Kolmo"};
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.08);
  std::vector<uint8_t> out;
  size_t line = 0;
  while (out.size() < size) {
    const char* w = words[pick(rng) % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + strlen(w));
    if (rng() % 17 == 0) {
      std::string n = std::to_string(rng() % 100000);
      out.push_back(' ');
      out.insert(out.end(), n.begin(), n.end());
    }
    line += strlen(w) + 1;
    if (line > 70) {
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(rng() % 11 == 0 ? ',' : ' ');
    }
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> ShiftJis(size_t size) {
  // Narrow literals are Shift-JIS in this build.
  static const char* const phrases[] = {"日本語の文章です。", "圧縮と展開を試します。", "アーカイブ", "ｶﾀｶﾅ",
                                        "第一章　始まり\r\n", "漢字、ひらがな、カタカナ。", "Kolmo 符号化"};
  std::mt19937 rng(932);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char* p = phrases[rng() % 7];
    out.insert(out.end(), p, p + strlen(p));
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> Runs(size_t size) {
  std::mt19937 rng(77);
  std::vector<uint8_t> out;
  while (out.size() < size) out.insert(out.end(), 1 + rng() % 700, rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng()));
  out.resize(size);
  return out;
}

// Large: text, binary records and random blocks, so that the ring wraps
// many times and the context pool fills.
std::vector<uint8_t> Mixed(size_t size) {
  std::vector<uint8_t> out;
  std::mt19937 rng(5);
  uint32_t seed = 1;
  while (out.size() < size) {
    std::vector<uint8_t> part;
    switch (rng() % 4) {
      case 0: part = Text(40000 + rng() % 100000, seed++); break;
      case 1: part = ShiftJis(20000); break;
      case 2:
        for (uint32_t i = 0; i < 8000; ++i) {
          const uint32_t record[4] = {i, i * 3, 0x10000u + (i & 0xFF), rng() % 100};
          const uint8_t* p = reinterpret_cast<const uint8_t*>(record);
          part.insert(part.end(), p, p + sizeof record);
        }
        break;
      default: part = Random(30000, seed++); break;
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> s;
    s.push_back({"empty", {}});
    s.push_back({"one byte", {0x5A}});
    s.push_back({"one zero", {0}});
    s.push_back({"zeros", std::vector<uint8_t>(100000, 0)});
    s.push_back({"runs", Runs(200000)});
    s.push_back({"English", Text(300000, 42)});
    s.push_back({"Shift-JIS", ShiftJis(100000)});
    s.push_back({"random 1 MiB", Random(1 << 20, 1)});
    return s;
  }();
  return samples;
}

// Call sizes: a repeating pattern of odd sizes.
uint32_t CallSize(size_t call) {
  static const uint32_t sizes[] = {1, 7, 4093, 3, 65537, 255, 256, 1000, 33331};
  return sizes[call % (sizeof sizes / sizeof *sizes)];
}

template <class Encoder, class Prepare>
std::vector<uint8_t> EncodeInCalls(const std::vector<uint8_t>& data, Prepare prepare, size_t shift,
                                   bool endMark = false) {
  MemoryOutput out;
  MGLEncodeBitStream bits(16384);
  bits.AttachOutputStream(&out);
  auto e = std::make_unique<Encoder>(&bits);
  prepare(*e);
  for (size_t at = 0, call = shift; at < data.size(); ++call) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(CallSize(call), data.size() - at));
    EXPECT_EQ(e->Write(data.data() + at, n), n);
    at += n;
  }
  if constexpr (std::is_same_v<Encoder, MGLKolmoNEncodeContext>) {
    if (endMark) e->EncodeEndMark();
  }
  EXPECT_EQ(e->Flush(), 0u);
  return out.data_;
}

template <class Decoder, class Prepare>
std::vector<uint8_t> DecodeInCalls(const std::vector<uint8_t>& coded, size_t size, Prepare prepare, size_t shift) {
  MemoryInput in(coded);
  MGLDecodeBitStream bits(65536);
  bits.AttachInputStream(&in);
  auto d = std::make_unique<Decoder>(&bits);
  prepare(*d);
  std::vector<uint8_t> out(size);
  size_t at = 0;
  for (size_t call = shift; at < size; ++call) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(CallSize(call), size - at));
    const uint32_t got = d->Read(out.data() + at, n);
    at += got;
    if (got < n) break;
  }
  out.resize(at);
  return out;
}

}  // namespace

TEST(KolmoRoundTrip, Gamma) {
  // A gamma block is one Write call, and the decoder is prepared for each.
  for (const Sample& s : Samples()) {
    MemoryOutput out;
    MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    MGLGammaEncodeContext e(&bits);
    std::vector<uint32_t> calls;
    for (size_t at = 0, call = 0; at < s.data.size() || call == 0; ++call) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(CallSize(call), s.data.size() - at));
      ASSERT_EQ(e.Write(s.data.data() + at, n), n);
      calls.push_back(n);
      at += n;
    }
    ASSERT_EQ(e.Flush(), 0u);
    MemoryInput in(out.data_);
    MGLDecodeBitStream ibits(4096);
    ibits.AttachInputStream(&in);
    MGLGammaDecodeContext d(&ibits);
    std::vector<uint8_t> got(s.data.size());
    size_t at = 0;
    for (uint32_t n : calls) {
      d.PrepareToDecode();
      // Each block read in two pieces.
      const uint32_t half = n / 2;
      ASSERT_EQ(d.Read(got.data() + at, half), half) << s.name;
      ASSERT_EQ(d.Read(got.data() + at + half, n - half), n - half) << s.name;
      at += n;
    }
    EXPECT_TRUE(got == s.data) << s.name;
  }
}

TEST(KolmoRoundTrip, Huffman) {
  for (uint32_t flag : {0u, 1u}) {
    for (const Sample& s : Samples()) {
      auto prepareE = [&](MGLHuffmanEncodeContext& e) { ASSERT_EQ(e.PrepareToEncode(flag), 0u); };
      auto prepareD = [&](MGLHuffmanDecodeContext& d) { ASSERT_EQ(d.PrepareToDecode(flag), 0u); };
      auto coded = EncodeInCalls<MGLHuffmanEncodeContext>(s.data, prepareE, 0);
      EXPECT_TRUE(DecodeInCalls<MGLHuffmanDecodeContext>(coded, s.data.size(), prepareD, 4) == s.data)
          << s.name << " flag " << flag;
    }
  }
}

TEST(KolmoRoundTrip, Kolmo) {
  for (const Sample& s : Samples()) {
    auto prepareE = [](MGLKolmoEncodeContext& e) { ASSERT_EQ(e.PrepareToEncode(), 0u); };
    auto prepareD = [](MGLKolmoDecodeContext& d) { ASSERT_EQ(d.PrepareToDecode(), 0u); };
    auto coded = EncodeInCalls<MGLKolmoEncodeContext>(s.data, prepareE, 1);
    EXPECT_TRUE(DecodeInCalls<MGLKolmoDecodeContext>(coded, s.data.size(), prepareD, 5) == s.data) << s.name;
  }
}

TEST(KolmoRoundTrip, KolmoN) {
  for (const Sample& s : Samples()) {
    for (uint32_t flags : {1u, 3u}) {
      if (flags == 3 && s.data.size() > 300000) continue;  // the run search adds nothing for random data
      auto prepareE = [&](MGLKolmoNEncodeContext& e) {
        ASSERT_EQ(e.PrepareToEncode(), 0u);
        e.SetOptionFlags(flags);
      };
      auto prepareD = [](MGLKolmoNDecodeContext& d) { ASSERT_EQ(d.PrepareToDecode(), 0u); };
      auto coded = EncodeInCalls<MGLKolmoNEncodeContext>(s.data, prepareE, 2, true);
      EXPECT_TRUE(DecodeInCalls<MGLKolmoNDecodeContext>(coded, s.data.size() + 10, prepareD, 7) == s.data)
          << s.name << " flags " << flags;
      if (s.name == "English") EXPECT_LT(coded.size(), s.data.size() / 3) << "text compresses";
      if (s.name == "random 1 MiB") EXPECT_LT(coded.size(), s.data.size() * 110 / 100);
    }
  }
}

TEST(KolmoRoundTrip, KolmoNWrapsTheRingAndFillsThePool) {
  const std::vector<uint8_t> data = Mixed(5 << 20);
  MemoryOutput out;
  MGLEncodeBitStream bits(16384);
  bits.AttachOutputStream(&out);
  auto e = std::make_unique<MGLKolmoNEncodeContext>(&bits);
  ASSERT_EQ(e->PrepareToEncode(), 0u);
  for (size_t at = 0, call = 0; at < data.size(); ++call) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(CallSize(call), data.size() - at));
    ASSERT_EQ(e->Write(data.data() + at, n), n);
    at += n;
  }
  EXPECT_EQ(e->State().PoolUsed(), KOLMO_N_POOL_MODELS);
  ASSERT_EQ(e->Flush(), 0u);
  auto prepareD = [](MGLKolmoNDecodeContext& d) { ASSERT_EQ(d.PrepareToDecode(), 0u); };
  EXPECT_TRUE(DecodeInCalls<MGLKolmoNDecodeContext>(out.data_, data.size(), prepareD, 3) == data);
  EXPECT_LT(out.data_.size(), data.size() * 2 / 3);
}
