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

#include "kolmo_samples.h"
#include "kolmo_streams.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_n_context.h"


namespace kolmo_round_trip_test {
using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;
using kolmo_test::Sample;
using kolmo_test::Samples;
using kolmo_test::CallSize;
using kolmo_test::Mixed;

// Feeds `data` to the encoder in pieces sized by CallSize, starting at index `shift` of its
// pattern. The tests give DecodeInCalls another shift, so reads end at other places than the
// writes did, and a coder that relied on equal call boundaries would fail here. `prepare` has to
// run before the first Write.
template <class Encoder, class Prepare>
std::vector<uint8_t> EncodeInCalls(const std::vector<uint8_t>& data, Prepare prepare, size_t shift,
                                   bool endMark = false) {
  MemoryOutput out;
  MGLEncodeBitStream bits(16384);
  bits.AttachOutputStream(&out);
  auto e = std::make_unique<Encoder>(&bits);
  prepare(*e);
  // With shift 0 and 100000 bytes, eight calls take 71152 bytes and the ninth is cut from 33331 to
  // 28848. Empty data makes no Write call, so Flush alone has to finish the stream.
  for (size_t at = 0, call = shift; at < data.size(); ++call) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(CallSize(call), data.size() - at));
    EXPECT_EQ(e->Write(data.data() + at, n), n);
    at += n;
  }
  // The discarded branch is not instantiated for the other encoders, so they need no
  // EncodeEndMark. The mark goes in before Flush so that it is part of the flushed bytes.
  if constexpr (std::is_same_v<Encoder, MGLKolmoNEncodeContext>) {
    if (endMark) e->EncodeEndMark();
  }
  EXPECT_EQ(e->Flush(), 0u);
  return out.data_;
}

// `size` is an upper limit: the result is cut to what the decoder delivered. A caller can
// therefore ask for more than was encoded and see whether the decoder stops by itself.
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
    // A short read counts as the end. Without the break, a decoder that returns 0 would leave `at`
    // unchanged and the loop would not finish.
    if (got < n) break;
  }
  out.resize(at);
  return out;
}


TEST(KolmoRoundTrip, Gamma) {
  // A gamma block is one Write call, and the decoder is prepared for each.
  for (const Sample& s : Samples()) {
    MemoryOutput out;
    MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    MGLGammaEncodeContext e(&bits);
    std::vector<uint32_t> calls;
    // The test on `call` lets the empty sample through once, as a block of zero bytes. Otherwise
    // `calls` would stay empty and nothing would be decoded for it.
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
      // Blocks of 1 and 7 bytes split into 0 + 1 and 3 + 4, so a read of zero bytes must not
      // disturb the block that follows.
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
      // A failing ASSERT_EQ leaves just the lambda. The test is marked as failed but still goes on
      // to code the sample.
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
      // Drops the 1 MiB random sample for flags 3. The English sample has exactly 300000 bytes, so
      // it still runs with both values.
      if (flags == 3 && s.data.size() > 300000) continue;  // the run search adds nothing for random data
      auto prepareE = [&](MGLKolmoNEncodeContext& e) {
        ASSERT_EQ(e.PrepareToEncode(), 0u);
        e.SetOptionFlags(flags);
      };
      auto prepareD = [](MGLKolmoNDecodeContext& d) { ASSERT_EQ(d.PrepareToDecode(), 0u); };
      auto coded = EncodeInCalls<MGLKolmoNEncodeContext>(s.data, prepareE, 2, true);
      // Asks for ten bytes more than were written. The end mark must cut the last Read short, and
      // the comparison covers the length too, so surplus bytes would fail it.
      EXPECT_TRUE(DecodeInCalls<MGLKolmoNDecodeContext>(coded, s.data.size() + 10, prepareD, 7) == s.data)
          << s.name << " flags " << flags;
      if (s.name == "English") {
        EXPECT_LT(coded.size(), s.data.size() / 3) << "text compresses";
      }
      if (s.name == "random 1 MiB") {
        // Incompressible input may grow by a tenth at most: 1048576 bytes must code to fewer than
        // 1153433.
        EXPECT_LT(coded.size(), s.data.size() * 110 / 100);
      }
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
  // Equality shows that the input used up the whole pool, so the decoder below has to follow the
  // encoder past that point too.
  EXPECT_EQ(e->State().PoolUsed(), KOLMO_N_POOL_MODELS);
  ASSERT_EQ(e->Flush(), 0u);
  auto prepareD = [](MGLKolmoNDecodeContext& d) { ASSERT_EQ(d.PrepareToDecode(), 0u); };
  // No end mark was written here. The decoder is asked for exactly the 5242880 bytes of the input,
  // and the count ends the reading.
  EXPECT_TRUE(DecodeInCalls<MGLKolmoNDecodeContext>(out.data_, data.size(), prepareD, 3) == data);
  EXPECT_LT(out.data_.size(), data.size() * 2 / 3);
}

}  // namespace kolmo_round_trip_test
