// The codec kernels of KolmoDecodeContext: bit reading and its end-of-data
// results, the gamma and Huffman decoders, the model update rules, and the
// SSE store paths against the plain ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kolmo_streams.h"
#include "zsl/kolmo_context.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_processor.h"


namespace kolmo_context_kernels_test {
using namespace Kolmo;
using kolmo_test::MemoryOutput;

typedef std::vector<uint8_t> Bytes;

// Feeds a decoder from a byte vector and counts the reads. The data is public so that a test can
// append to it after the end was reached; Duplicate, Write and Seek are stubs.
class MemoryFile : public ZSLFileObject {
 public:
  explicit MemoryFile(Bytes data) : data(std::move(data)) {}
  ZSLFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    ++reads;
    // The position moves by no more than what is left, so it never passes the size and the
    // subtraction cannot wrap. At the end the result is 0 bytes.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bytes, data.size() - at));
    if (n) std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  uint32_t GetLength() override { return static_cast<uint32_t>(data.size()); }
  uint32_t Seek(int32_t, int32_t) override { return 0; }
  uint32_t GetPosition() override { return static_cast<uint32_t>(at); }
  Bytes data;
  size_t at = 0;
  int reads = 0;
};

// A decoder over the bytes.
struct Reader {
  // The file is declared before the decoder, so it is already built when attached and outlives the
  // decoder on destruction.
  explicit Reader(Bytes data) : file(std::move(data)) { d.AttachFile(&file); }
  MemoryFile file;
  KolmoDecodeContext d{0};
};

// Produces test input with the stream encoder, so the kernels are checked against a separate
// implementation. The flush pads the last word, so the size is a multiple of 4.
template <class T>
Bytes EncodeGamma(const std::vector<T>& values) {
  MemoryOutput out;
  MGLEncodeBitStream bits(64);
  bits.AttachOutputStream(&out);
  MGLGammaEncodeContext e(&bits);
  e.EncodeGammaCodes(values.data(), static_cast<uint32_t>(values.size()));
  e.Flush();
  return out.data_;
}

// Sets or clears the SSE flag for a scope.
class ProcessorFlags {
 public:
  ProcessorFlags() : m_old(qlnGetEnabledProcessorType()) {}
  // Puts the saved processor flags back, also when a failed ASSERT leaves the test early. A saved
  // value of 0 is restored by disabling everything.
  ~ProcessorFlags() {
    if (m_old) qlnEnableProcessorType(m_old); else qlnDisableProcessorType(0xFFFFFFFFu);
  }
  void Sse(bool on) {
    if (on) qlnEnableProcessorType(m_old | QLN_PROCESSOR_SSE); else qlnDisableProcessorType(QLN_PROCESSOR_SSE);
    // Checks that the switch took effect; otherwise both passes of a comparison could run the same
    // store path and agree without proving anything.
    ASSERT_EQ((g_qlnProcessorFlags & QLN_PROCESSOR_SSE) != 0, on);
  }

 private:
  uint32_t m_old;
};


TEST(KolmoContextKernels, BitReading) {
  Reader r({0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(r.d.GetNBits(0), 0u);
  EXPECT_EQ(r.file.reads, 0) << "GetNBits(0) reads nothing";
  EXPECT_EQ(r.d.GetNBits(32), 0x12345678u);
  EXPECT_EQ(r.d.PrefetchBits(), 0u) << "the padded second word";
  EXPECT_EQ(r.d.GetNBits(8), 0x9Au);
  EXPECT_EQ(r.d.GetNBits(24), 0u) << "three zero bytes of padding";
  EXPECT_EQ(r.d.GetABit(), 1);
  EXPECT_EQ(r.d.PrefetchBits(), 1u);
  // More data after the end is read on (the state was left alone).
  r.file.data.push_back(0x80);
  EXPECT_EQ(r.d.GetABit(), -1);
  EXPECT_EQ(r.d.GetABit(), 0);

  Reader partial({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(partial.d.GetNBits(20), 0xFFFFFu);
  // 12 bits are left of the 32 and 20 are wanted.
  EXPECT_EQ(partial.d.GetNBits(20), 0u) << "0 where the newer reader gives the partial value";
}

TEST(KolmoContextKernels, GammaCodes) {
  // 1, 2, 3, 4: 0 100 110 10100.
  Reader r({0x4D, 0x40, 0x00, 0x00});
  for (int32_t v = 1; v <= 4; ++v) EXPECT_EQ(r.d.GetGammaCode(), v);
  EXPECT_EQ(r.d.GetNBits(20), 0u);
  EXPECT_EQ(r.d.GetGammaCode(), KOLMO_GAMMA_FAILED);
}

TEST(KolmoContextKernels, GammaRunsAndTheRunKind) {
  // A run of three zeros, then a run of two nonzero values. RunKind is 0 for the first sort and
  // all ones for the second.
  Reader r(EncodeGamma(std::vector<int8_t>{0, 0, 0, 5, -2}));
  r.d.PrepareToDecodeGamma();
  EXPECT_EQ(r.d.RunKind(), 0u);
  int8_t out[5];
  EXPECT_EQ(r.d.DecodeGammaCodes(out, 3), 3u);
  EXPECT_EQ(r.d.RunLeft(), 0u);
  EXPECT_EQ(r.d.RunKind(), 0xFFFFFFFFu) << "ended exactly on the run: the kind turns";
  EXPECT_EQ(r.d.DecodeGammaCodes(out + 3, 2), 2u);
  EXPECT_EQ(out[3], 5);
  EXPECT_EQ(out[4], -2);

  // 1 110 0 10110 0 1 (0 1)x10 ...: the data ends inside the second value.
  Bytes coded = EncodeGamma(std::vector<int16_t>{5, 2048, 7});
  // The run kind, the run length 3 and the value 5 take 10 bits. 2048 needs 24 with the 0 before
  // it, but the four bytes kept have only 22 left.
  coded.resize(4);
  Reader cut(coded);
  cut.d.PrepareToDecodeGamma();
  ASSERT_EQ(cut.d.RunKind(), 0xFFFFFFFFu);
  int8_t bytes[3];
  EXPECT_EQ(cut.d.DecodeGammaCodes(bytes, 3), 1u);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(cut.d.RunKind(), 0xFFFFFFFFu) << "not turned when the data ends inside a call";
}

TEST(KolmoContextKernels, HuffmanFirstSymbolAndFreeze) {
  Reader r({0x41, 0x00, 0x00, 0x00});
  ASSERT_EQ(r.d.PrepareToDecodeHuffman(1), 0u);
  EXPECT_EQ(r.d.GetHuffmanCode(r.d.Tree(0)), 0x41u) << "8 literal bits";
  EXPECT_EQ(r.d.Tree(0)->nodes[KOLMO_HUFFMAN_ROOT].weight, 2);

  // Update flag 0: a tree whose root weight reached 0x3FFF stops changing,
  // except by new symbols.
  Bytes data;
  // 20040 symbols of two kinds, then 'c' at index 20040. The freeze weight, 0x3FFF or 16383, is
  // therefore reached well within the first 20000.
  for (int i = 0; i < 10020; ++i) data.insert(data.end(), {'a', 'b'});
  data.push_back('c');
  MemoryOutput out;
  MGLEncodeBitStream bits(4096);
  bits.AttachOutputStream(&out);
  MGLHuffmanEncodeContext e(&bits);
  // Encoder and decoder must be given the same update flag, or their trees would stop changing at
  // different points and the codes would no longer match.
  e.PrepareToEncode(0);
  e.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size()));
  e.Flush();
  Reader f(out.data_);
  ASSERT_EQ(f.d.PrepareToDecodeHuffman(0), 0u);
  Bytes got(data.size());
  ASSERT_EQ(f.d.DecodeHuffmanCodes(got.data(), 20000), 20000u);
  AdaptiveHuffmanTree* tree = f.d.Tree(0);
  EXPECT_EQ(tree->nodes[KOLMO_HUFFMAN_ROOT].weight, KOLMO_HUFFMAN_FREEZE_WEIGHT);
  // A copy of the whole tree, compared byte by byte after 40 more known symbols to show that
  // nothing in it moved.
  const AdaptiveHuffmanTree frozen = *tree;
  ASSERT_EQ(f.d.DecodeHuffmanCodes(got.data() + 20000, 40), 40u);
  EXPECT_EQ(0, std::memcmp(&frozen, tree, sizeof frozen));
  ASSERT_EQ(f.d.DecodeHuffmanCodes(got.data() + 20040, 1), 1u);
  EXPECT_NE(tree->symbolMap['c'], KOLMO_HUFFMAN_NONE) << "a new symbol is still added";
  EXPECT_EQ(got, data);
}

TEST(KolmoContextKernels, CountSymbolAndKolmoEnd) {
  AdaptiveFrequencyModel m;
  m.Reset();
  EXPECT_EQ(m.CountSymbol(0), 0u);
  EXPECT_EQ(m.CountSymbol(1), 1u) << "reaching the count before it does not move it";
  // Entries are kept in falling order of count. Symbol 5 rises to 2, passes the three entries that
  // still have 1 and stops behind the two that have 2, at index 2.
  EXPECT_EQ(m.CountSymbol(5), 2u) << "past the smaller counts, behind the equal ones";
  EXPECT_EQ(m.entries[2].symbol, 5);

  // Past the end: zero bits up to the limit, then -1 with C and A as they
  // were; a symbol that needs no bit is still decoded before that.
  MemoryOutput out;
  MGLEncodeBitStream bits(64);
  bits.AttachOutputStream(&out);
  MGLKolmoEncodeContext e(&bits);
  e.PrepareToEncode();
  const uint8_t text[] = "abc";
  e.EncodeSymbols(text, 3);
  e.Flush();
  Reader r(out.data_);
  ASSERT_EQ(r.d.PrepareToDecodeKolmo(), 0u);
  uint8_t got[64];
  // Room for 64 symbols but only three coded, with no end mark, so the call must be stopped by the
  // limit on missing bits.
  const uint32_t n = r.d.ReadDecoded(got, 64);
  EXPECT_GE(n, 3u);
  EXPECT_LT(n, 64u);
  EXPECT_EQ(0, std::memcmp(got, text, 3));
  EXPECT_EQ(r.d.DecodeKolmoCode(r.d.OrderModel(0)), -1);
}

TEST(KolmoContextKernels, StorePathsWriteTheSameBytes) {
  std::vector<int8_t> values(1024);
  // The unsigned subtraction wraps and the cast makes it signed: i = 1 gives 13 - 20 = -7. Values
  // stay within -20 to 20, with frequent short zero runs.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int8_t>(i % 7 == 0 ? 0 : (i * 13) % 41 - 20);
  // A run of 120 zeros, long enough to use wide stores.
  for (size_t i = 300; i < 420; ++i) values[i] = 0;
  const Bytes coded = EncodeGamma(values);
  // Half the stream, rounded down to whole words, so that decoding stops early on both paths.
  const Bytes cut(coded.begin(), coded.begin() + (coded.size() / 2 & ~size_t(3)));

  ProcessorFlags flags;
  for (const Bytes* stream : {&coded, &cut}) {
    // On a 16-byte boundary, one byte off it, and on the next boundary. The 32 extra bytes leave
    // room behind the values at the largest offset.
    for (size_t offset : {size_t(0), size_t(1), size_t(16)}) {
      alignas(16) int8_t plain[1024 + 32], sse[1024 + 32];
      std::memset(plain, 0x55, sizeof plain);
      std::memset(sse, 0x55, sizeof sse);
      uint32_t counts[2];
      for (int pass = 0; pass < 2; ++pass) {
        flags.Sse(pass == 1);
        Reader r(*stream);
        r.d.PrepareToDecodeGamma();
        counts[pass] = r.d.DecodeGammaCodes((pass ? sse : plain) + offset, 1024);
      }
      EXPECT_EQ(counts[0], counts[1]);
      if (stream == &coded) {
        EXPECT_EQ(counts[0], 1024u);
      } else {
        EXPECT_LT(counts[0], 1024u);
      }
      // Only the decoded bytes are compared; what lies beyond the count is left open.
      EXPECT_EQ(0, std::memcmp(plain + offset, sse + offset, counts[0])) << offset;
      EXPECT_EQ(0, std::memcmp(plain + offset, values.data(), counts[0]));
    }
  }

  // The model reset, on an 8-byte boundary and off it.
  alignas(16) uint8_t a[sizeof(AdaptiveFrequencyModel) + 8], b[sizeof a];
  // Offset 4 places the model off the 8-byte boundary, which the reset has to handle as well.
  for (size_t offset : {size_t(0), size_t(4)}) {
    std::memset(a, 0xCC, sizeof a);
    std::memset(b, 0xCC, sizeof b);
    flags.Sse(false);
    reinterpret_cast<AdaptiveFrequencyModel*>(a + offset)->Reset();
    flags.Sse(true);
    reinterpret_cast<AdaptiveFrequencyModel*>(b + offset)->Reset();
    // Compares the whole buffers, the filler around the model included, so a store outside it by
    // one path alone would show.
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << offset;
    const auto* m = reinterpret_cast<const AdaptiveFrequencyModel*>(b + offset);
    EXPECT_EQ(m->total, 257u);
    EXPECT_EQ(m->entries[200].symbol, 200);
    EXPECT_EQ(m->entries[257].symbol, -1);
    EXPECT_EQ(m->subModel[127].symbol, -1);
  }
}

}  // namespace kolmo_context_kernels_test
