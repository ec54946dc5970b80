// The old Kolmo contexts: every mode writes the newer coders' streams byte
// for byte and reads them; block shuffle, chaining, preloading and the
// kernels' end-of-data results and store paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kolmo_samples.h"
#include "kolmo_streams.h"
#include "zsl/kolmo_context.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"


namespace kolmo_context_test {
using namespace Kolmo;
using kolmo_test::CallSize;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;
using kolmo_test::Sample;
using kolmo_test::Samples;

typedef std::vector<uint8_t> Bytes;

// A file in memory that hands out reads in pieces of at most `piece` bytes.
class MemoryFile : public ZSLFileObject {
 public:
  // The default piece is so large that it never limits a read; a smaller one, such as 1000, makes
  // the decoder cope with short reads in the middle of the data.
  explicit MemoryFile(Bytes data = {}, uint32_t piece = 0xFFFFFFFFu) : data(std::move(data)), m_piece(piece) {}
  ZSLFileObject* Duplicate() override { return nullptr; }
  // The count is the smallest of the request, the piece cap and what is left. With 2500 bytes, a
  // piece of 1000 and large requests, the reads give 1000, 1000, 500 and then 0, which marks the
  // end. `at` must never pass data.size(), or the unsigned subtraction would wrap.
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>({bytes, m_piece, data.size() - at}));
    if (n) std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
  // Writes append wherever `at` stands and leave it alone, so one object can take an encoder's
  // output and then hand it to a decoder from the start.
  uint32_t Write(const void* p, uint32_t bytes) override {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + bytes);
    return bytes;
  }
  uint32_t GetLength() override { return static_cast<uint32_t>(data.size()); }
  // The arguments are ignored and nothing moves; the tests rewind by setting `at` to 0 themselves.
  uint32_t Seek(int32_t, int32_t) override { return static_cast<uint32_t>(at); }
  uint32_t GetPosition() override { return static_cast<uint32_t>(at); }
  Bytes data;
  size_t at = 0;

 private:
  uint32_t m_piece;
};

enum class Mode { Gamma, Huffman0, Huffman1, Kolmo, Kolmo16, KolmoN };
const Mode kModes[] = {Mode::Gamma, Mode::Huffman0, Mode::Huffman1, Mode::Kolmo, Mode::Kolmo16, Mode::KolmoN};

// The enum value is the index, so the names must stay in the order of Mode.
const char* Name(Mode m) {
  static const char* const names[] = {"gamma", "Huffman 0", "Huffman 1", "Kolmo", "Kolmo 16-bit", "Kolmo-N"};
  return names[static_cast<int>(m)];
}

// Call sizes over the data; 16-bit mode counts values (2 bytes each).
std::vector<uint32_t> Calls(size_t size, size_t shift) {
  // `shift` picks where in the CallSize sequence to begin. The last call is cut to what remains,
  // so the sizes add up to exactly `size`; a size of 0 gives no calls.
  std::vector<uint32_t> calls;
  for (size_t at = 0, call = shift; at < size; ++call) {
    calls.push_back(static_cast<uint32_t>(std::min<size_t>(CallSize(call), size - at)));
    at += calls.back();
  }
  return calls;
}

// Offsets added to the result count values, not bytes. With an odd byte count the last byte
// belongs to no value: 7 bytes hold 3 values, and callers work out the count by dividing by 2.
const int16_t* Values(const Bytes& data) { return reinterpret_cast<const int16_t*>(data.data()); }

// The newer coders' stream.
Bytes EncodeNew(Mode mode, const Bytes& data, const std::vector<uint32_t>& calls) {
  // All coders here write to the same bit stream, and `kolmo` is a reference to the base part of
  // the Kolmo-N object, so the three Kolmo modes share one object. Gamma needs no preparation, as
  // each EncodeGammaCodes call writes a complete block; this is why both coders must be given the
  // same call sizes before their bytes can be compared.
  MemoryOutput out;
  MGLEncodeBitStream bits(16384);
  bits.AttachOutputStream(&out);
  MGLHuffmanEncodeContext huffman(&bits);
  auto kolmoN = std::make_unique<MGLKolmoNEncodeContext>(&bits);
  MGLKolmoEncodeContext& kolmo = *kolmoN;
  switch (mode) {
    case Mode::Huffman0: huffman.PrepareToEncode(0); break;
    case Mode::Huffman1: huffman.PrepareToEncode(1); break;
    case Mode::Kolmo: case Mode::Kolmo16: kolmo.PrepareToEncode(); break;
    case Mode::KolmoN: kolmoN->PrepareToEncode(); break;
    default: break;
  }
  size_t at = 0;
  for (uint32_t n : calls) {
    switch (mode) {
      case Mode::Gamma: huffman.EncodeGammaCodes(reinterpret_cast<const int8_t*>(data.data() + at), n); break;
      case Mode::Huffman0: case Mode::Huffman1: huffman.EncodeSymbols(data.data() + at, n); break;
      case Mode::Kolmo: kolmo.EncodeSymbols(data.data() + at, n); break;
      case Mode::Kolmo16: kolmo.EncodeSymbols(Values(data) + at, n); break;
      case Mode::KolmoN: kolmoN->EncodeSymbols(data.data() + at, n); break;
    }
    at += n;
  }
  // The Kolmo modes need their closing code in the stream before the flush pushes out the last
  // bits; gamma and Huffman have none and are only flushed.
  if (mode == Mode::Kolmo || mode == Mode::Kolmo16 || mode == Mode::KolmoN) kolmo.FinishKolmoCode();
  EXPECT_EQ(bits.Flush(), 0u);
  return out.data_;
}

// Passes on the context's result, where 0 means success. The final 1 is reached only for a value
// outside the enum and makes the caller's check fail.
uint32_t PrepareEncoder(KolmoEncodeContext& e, Mode mode) {
  switch (mode) {
    case Mode::Gamma: return e.PrepareToEncodeGamma();
    case Mode::Huffman0: return e.PrepareToEncodeHuffman(0);
    case Mode::Huffman1: return e.PrepareToEncodeHuffman(1);
    case Mode::Kolmo: case Mode::Kolmo16: return e.PrepareToEncodeKolmo();
    case Mode::KolmoN: return e.PrepareToEncodeKolmoN();
  }
  return 1;
}

// The default buffer is 4096 bytes while EncodeNew uses 16384, so equal output also shows that
// buffering leaves no trace in the stream. Finish has to run before file.data is taken, because it
// delivers what is still held back.
Bytes EncodeOld(Mode mode, const Bytes& data, const std::vector<uint32_t>& calls, uint32_t bufferSize = 4096) {
  MemoryFile file;
  KolmoEncodeContext e(bufferSize);
  e.AttachFile(&file);
  EXPECT_EQ(PrepareEncoder(e, mode), 0u);
  size_t at = 0;
  for (uint32_t n : calls) {
    if (mode == Mode::Kolmo16)
      EXPECT_EQ(e.EncodeKolmoCodes16(Values(data) + at, n), n);
    else
      EXPECT_EQ(e.EncodeSymbols(data.data() + at, n), n);
    at += n;
  }
  EXPECT_EQ(e.Finish(), 0u);
  return file.data;
}

uint32_t PrepareDecoder(KolmoDecodeContext& d, Mode mode) {
  switch (mode) {
    case Mode::Gamma: return d.PrepareToDecodeGamma();
    case Mode::Huffman0: return d.PrepareToDecodeHuffman(0);
    case Mode::Huffman1: return d.PrepareToDecodeHuffman(1);
    case Mode::Kolmo: case Mode::Kolmo16: return d.PrepareToDecodeKolmo();
    case Mode::KolmoN: return d.PrepareToDecodeKolmoN();
  }
  return 1;
}

// Reads with the old decoder in the encoder's call sizes (a gamma block
// per call, each prepared), optionally preloading the next call ahead.
Bytes DecodeOld(Mode mode, const Bytes& coded, const std::vector<uint32_t>& calls, bool preload, uint32_t piece = 0xFFFFFFFFu) {
  // The file is declared before the decoder, so it is still alive when the decoder is destroyed.
  MemoryFile file(coded, piece);
  KolmoDecodeContext d(0);
  d.AttachFile(&file);
  if (preload) {
    EXPECT_EQ(d.StartPreloading(), 0u);
  }
  if (mode != Mode::Gamma) {
    EXPECT_EQ(PrepareDecoder(d, mode), 0u);
  }
  const size_t width = mode == Mode::Kolmo16 ? 2 : 1;
  size_t total = 0;
  for (uint32_t n : calls) total += n;
  Bytes out(total * width);
  // `at` counts decoded values, not bytes. In 16-bit mode it is doubled for the byte offset, and
  // the final resize multiplies by `width` for the same reason.
  size_t at = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const uint32_t n = calls[i];
    uint32_t got;
    if (mode == Mode::Gamma) {
      // Each encoder call wrote a gamma block with its own header, so the decoder has to start
      // afresh for each call: a full preparation for the first block, only the context's reset for
      // the later ones.
      if (i == 0) d.PrepareToDecodeGamma(); else d.InitGammaContext();
      got = d.ReadDecoded(out.data() + at, n);
    } else if (mode == Mode::Kolmo16) {
      got = d.DecodeKolmoCodes16(reinterpret_cast<int16_t*>(out.data() + at * 2), n);
    } else {
      // The preload request is half the next call's size plus one, so it is never zero: a next
      // call of 100 asks for 51. The index check keeps the last call from looking past the list.
      got = d.ReadDecoded(out.data() + at, n);
      // The gamma blocks must be read in step; the others may run ahead.
      if (preload && i + 1 < calls.size()) d.RequestPreload(calls[i + 1] / 2 + 1);
    }
    at += got;
    // A short result means the stream has ended; `out` is then trimmed to what was delivered, so a
    // comparison by callers covers the length too.
    if (got < n) break;
  }
  out.resize(at * width);
  return out;
}

Bytes DecodeNewKolmoN(const Bytes& coded, size_t n) {
  MemoryInput in(coded);
  MGLDecodeBitStream bits(65536);
  bits.AttachInputStream(&in);
  auto d = std::make_unique<MGLKolmoNDecodeContext>(&bits);
  EXPECT_EQ(d->PrepareToDecode(), 0u);
  Bytes out(n);
  // Read fills the full-size buffer first, and only then does the resize cut it to the returned
  // count.
  out.resize(d->Read(out.data(), static_cast<uint32_t>(n)));
  return out;
}


TEST(KolmoContext, OldAndNewWriteTheSameStreams) {
  for (const Sample& s : Samples()) {
    if (s.data.size() > 400000) continue;  // the large random sample is run below for Kolmo-N only
    for (Mode mode : kModes) {
      const size_t width = mode == Mode::Kolmo16 ? 2 : 1;
      // Sizes are counted in values, so in 16-bit mode the byte length is halved first. The same
      // list serves both encoders and both decodes.
      const std::vector<uint32_t> calls = Calls(s.data.size() / width, 3);
      const Bytes fresh = EncodeNew(mode, s.data, calls);
      const Bytes old = EncodeOld(mode, s.data, calls);
      ASSERT_TRUE(old == fresh) << s.name << ", " << Name(mode);
      // Drops the odd last byte that 16-bit mode cannot code: the division comes first, so 7 / 2 *
      // 2 is 6. With a width of 1 the data stays whole.
      const Bytes plain(s.data.begin(), s.data.begin() + s.data.size() / width * width);
      EXPECT_TRUE(DecodeOld(mode, fresh, calls, false, 1000) == plain) << s.name << ", " << Name(mode);
      EXPECT_TRUE(DecodeOld(mode, fresh, calls, true) == plain) << s.name << ", " << Name(mode) << ", preloading";
    }
  }
  // Takes the last entry, so the sample that the loop skips for its size has to stay at the end of
  // the list.
  const Sample& big = Samples().back();
  const std::vector<uint32_t> calls = Calls(big.data.size(), 0);
  const Bytes coded = EncodeOld(Mode::KolmoN, big.data, calls, 65536);
  EXPECT_TRUE(coded == EncodeNew(Mode::KolmoN, big.data, calls));
  EXPECT_TRUE(DecodeOld(Mode::KolmoN, coded, calls, true) == big.data);
}

TEST(KolmoContext, TruncatedKolmoNStreamsDecodeAlike) {
  const Bytes data = kolmo_test::Text(5000, 9);
  const Bytes coded = EncodeOld(Mode::KolmoN, data, {5000});
  ASSERT_EQ(coded.size() % 4, 0u);
  // Cuts at every byte within the last 32, so the stream ends at each of the four positions inside
  // a 32-bit word. The uncut length is left out, and the size check keeps the subtraction from
  // wrapping for a short stream.
  for (size_t cut = coded.size() >= 32 ? coded.size() - 32 : 0; cut < coded.size(); ++cut) {
    const Bytes part(coded.begin(), coded.begin() + cut);
    const Bytes fresh = DecodeNewKolmoN(part, data.size());
    const Bytes old = DecodeOld(Mode::KolmoN, part, {static_cast<uint32_t>(data.size())}, false);
    EXPECT_TRUE(old == fresh) << "cut at " << cut;
    // Zero bits stand in for the missing ones, so only most of the text is
    // certain.
    EXPECT_GT(old.size(), data.size() / 2) << "cut at " << cut;
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + data.size() / 2, data.begin())) << "cut at " << cut;
  }
}

TEST(KolmoContext, BlockShuffleWritesWholeBlocks) {
  // 33 bytes are one full 32-byte block and a single byte over, the smallest tail that needs
  // padding. Since 37 is odd, all 33 values differ, so a misplaced byte would show; data[32] is
  // 1185 modulo 256, which is 161.
  Bytes data(33);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 1);
  MemoryFile file;
  KolmoEncodeContext e(100);
  e.AttachFile(&file);
  e.PrepareToEncodeBSHF("key");
  EXPECT_EQ(e.EncodeSymbols(data.data(), 33), 33u);
  EXPECT_EQ(e.Finish(), 0u);
  // Finish fills up the open block, so 33 bytes in give two blocks out.
  ASSERT_EQ(file.data.size(), 64u);
  // The second block is the last byte and 31 zero bytes, shuffled.
  ZRIBshfBuffer b;
  // The first EncodeBlock only moves the buffer on to the second block. It runs on whatever input
  // the preparation left, not on the first 32 data bytes, so the expected output may depend on the
  // block's position but not on the content of the block before it.
  b.PrepareKey("key");
  b.EncodeBlock();
  std::memset(b.InputBlock(), 0, 32);
  b.InputBlock()[0] = data[32];
  b.EncodeBlock();
  EXPECT_EQ(0, std::memcmp(file.data.data() + 32, b.OutputBlock(), 32));

  KolmoDecodeContext d(0);
  EXPECT_STREQ(d.GetClassName(), "KolmoDecodeContext");
  EXPECT_STREQ(e.GetClassName(), "KolmoEncodeContext");
  EXPECT_STREQ(b.GetClassName(), "ZRIBshfBuffer");
  file.at = 0;
  d.AttachFile(&file);
  d.PrepareToDecodeBSHF("key");
  Bytes got(33);
  // The file holds 64 bytes but carries no length, so the reader must ask for 33 itself to leave
  // out the zero padding.
  EXPECT_EQ(d.ReadDecoded(got.data(), 33), 33u);
  EXPECT_EQ(got, data);
  // A short tail gives what was delivered.
  MemoryFile cut(Bytes(file.data.begin(), file.data.begin() + 50));
  KolmoDecodeContext d2(0);
  d2.AttachFile(&cut);
  d2.PrepareToDecodeBSHF("key");
  EXPECT_EQ(d2.ReadDecoded(got.data(), 33), 32u);
  EXPECT_EQ(d2.ReadDecoded(got.data(), 33), 0u);
}

TEST(KolmoContext, KolmoNUnderBlockShuffleChains) {
  const Bytes data = kolmo_test::Text(70000, 3);
  // The key lengths lie below, at and above the 32-byte block size, and one key is not ASCII.
  const std::string keys[] = {"k", std::string(31, 'a'), std::string(32, 'b'), std::string(40, 'c'), "パスワード"};
  for (const std::string& key : keys) {
    MemoryFile file;
    // Data goes into kolmoN, whose coded bytes go to `shuffle`, which writes the file. The target
    // is declared first so that it outlives the context writing to it.
    KolmoEncodeContext shuffle(16384), kolmoN(4096);
    shuffle.AttachFile(&file);
    shuffle.PrepareToEncodeBSHF(key.c_str());
    kolmoN.AttachContext(&shuffle);
    kolmoN.PrepareToEncodeKolmoN();
    const std::vector<uint32_t> calls = Calls(data.size(), 1);
    size_t at = 0;
    for (uint32_t n : calls) {
      ASSERT_EQ(kolmoN.EncodeSymbols(data.data() + at, n), n);
      at += n;
    }
    // The inner coder has to finish first: its last bytes still go into `shuffle`, which may pad
    // its final block only after it has received them.
    ASSERT_EQ(kolmoN.Finish(), 0u);
    ASSERT_EQ(shuffle.Finish(), 0u);
    ASSERT_EQ(file.data.size() % 32, 0u);
    ASSERT_GT(file.data.size(), 32u * 100) << "many blocks";
    // Unshuffled, the stream is the plain Kolmo-N stream.
    const Bytes plainCoded = EncodeOld(Mode::KolmoN, data, calls);
    EXPECT_NE(Bytes(file.data.begin(), file.data.begin() + 64), Bytes(plainCoded.begin(), plainCoded.begin() + 64));

    for (bool preload : {false, true}) {
      file.at = 0;
      KolmoDecodeContext unshuffle(0), decode(0);
      unshuffle.AttachFile(&file);
      unshuffle.PrepareToDecodeBSHF(key.c_str());
      decode.AttachContext(&unshuffle);
      decode.PrepareToDecodeKolmoN();
      if (preload) {
        // Preloading is started on the context that reads the file; `decode` pulls its bytes
        // through that one and needs no change.
        ASSERT_EQ(unshuffle.StartPreloading(), 0u);
        unshuffle.RequestPreload(5000);
      }
      Bytes got(data.size());
      EXPECT_EQ(decode.ReadDecoded(got.data(), static_cast<uint32_t>(got.size())), got.size()) << key;
      EXPECT_EQ(got, data) << key.size();
    }
    // Another key reads other bytes.
    file.at = 0;
    KolmoDecodeContext wrong(0);
    wrong.AttachFile(&file);
    wrong.PrepareToDecodeBSHF("other");
    Bytes block(64);
    wrong.ReadDecoded(block.data(), 64);
    EXPECT_NE(block, Bytes(plainCoded.begin(), plainCoded.begin() + 64));
  }
}

TEST(KolmoContext, ChainedDecoderReturnsWhatItDecodedWhenTheSourceRunsDry) {
  const Bytes data = kolmo_test::Text(20000, 8);
  MemoryFile file;
  KolmoEncodeContext shuffle(4096), kolmoN(4096);
  shuffle.AttachFile(&file);
  shuffle.PrepareToEncodeBSHF("dry");
  kolmoN.AttachContext(&shuffle);
  kolmoN.PrepareToEncodeKolmoN();
  kolmoN.EncodeSymbols(data.data(), static_cast<uint32_t>(data.size()));
  kolmoN.Finish();
  shuffle.Finish();
  // The full file is a multiple of 32 bytes, so half of it may end in the middle of a block.
  MemoryFile cut(Bytes(file.data.begin(), file.data.begin() + file.data.size() / 2));
  KolmoDecodeContext unshuffle(0), decode(0);
  unshuffle.AttachFile(&cut);
  unshuffle.PrepareToDecodeBSHF("dry");
  decode.AttachContext(&unshuffle);
  decode.PrepareToDecodeKolmoN();
  Bytes got(data.size());
  const uint32_t n = decode.ReadDecoded(got.data(), static_cast<uint32_t>(got.size()));
  EXPECT_GT(n, 1000u);
  EXPECT_LT(n, data.size());
  // The last few bytes may come from the zero bits that stand in past the
  // end.
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + n / 2, data.begin()));
  // The end is lasting: once the source has run dry, another call delivers nothing instead of
  // decoding more zero bits.
  EXPECT_EQ(decode.ReadDecoded(got.data(), 100), 0u);
  // Without any source only zero bits are there: the decoder stops soon.
  KolmoDecodeContext lonely(0);
  lonely.PrepareToDecodeKolmoN();
  EXPECT_LT(lonely.ReadDecoded(got.data(), 1000), 1000u);
}

TEST(KolmoContext, BuffersComeFromTheZslHeapAndAreKept) {
  auto used = [] { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; };
  // The count is taken before any context exists, and all later checks are relative to it, so
  // blocks already in use elsewhere do not matter.
  const uint32_t before = used();
  {
    KolmoDecodeContext d(0);
    KolmoEncodeContext e(4096);
    // The decoder gets its buffer although it was built with a size of 0.
    EXPECT_EQ(used(), before + 2) << "the two byte buffers";
    d.PrepareToDecodeKolmoN();
    e.PrepareToEncodeHuffman(1);
    const uint32_t prepared = used();
    EXPECT_GE(prepared, before + 6);
    // Preparing again must reuse the blocks already held, even when the Huffman flag changes from
    // 1 to 0.
    d.PrepareToDecodeKolmoN();
    e.PrepareToEncodeHuffman(0);
    EXPECT_EQ(used(), prepared) << "kept across preparations";
  }
  EXPECT_EQ(used(), before);
}

TEST(KolmoContext, WriteNextDataCanBeRedirected) {
  // As the old movie writer does: the coded bytes go elsewhere.
  class Collecting : public KolmoEncodeContext {
   public:
    // A buffer of 64 bytes is far smaller than the output, so WriteNextData is called many times
    // and the pieces must join up without a gap.
    Collecting() : KolmoEncodeContext(64) {}
    // Returning n reports every byte as taken; a smaller count would count as a failed write.
    uint32_t WriteNextData(const void* data, uint32_t n) override {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      bytes.insert(bytes.end(), p, p + n);
      return n;
    }
    Bytes bytes;
  };
  const Bytes data = kolmo_test::Text(3000, 4);
  Collecting e;
  ASSERT_EQ(e.PrepareToEncodeKolmo(), 0u);
  EXPECT_EQ(e.EncodeSymbols(data.data(), 3000), 3000u);
  EXPECT_EQ(e.Finish(), 0u);
  EXPECT_TRUE(e.bytes == EncodeNew(Mode::Kolmo, data, {3000}));
  // A sink that refuses bytes ends the block-shuffle call early.
  KolmoEncodeContext refusing(32);
  refusing.PrepareToEncodeBSHF(nullptr);
  EXPECT_LT(refusing.EncodeSymbols(data.data(), 3000), 3000u);
  EXPECT_EQ(refusing.Finish(), 1u);
}

}  // namespace kolmo_context_test
