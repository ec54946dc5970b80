/*
 * Runs two arithmetic coders over memory streams and checks the coded bytes, the model counts and
 * the decoded result. Writer and Reader join a context to a bit stream with a sink or source and
 * prepare it, so a test usually goes from Write through Finish to a Reader on the returned bytes.
 * Where the coded form itself matters, the same data is coded again by hand with EncodeKolmoCode
 * and the two outputs must match. The models adapt as symbols pass, so a decoder has to meet the
 * symbols in the order in which they were coded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kolmo_streams.h"
#include "zsl/kolmo_arith_context.h"
#include "zsl/kolmo_n_context.h"


namespace kolmo_arith_context_test {
using namespace Kolmo;
using kolmo_test::Bits;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

// An encoder over a memory sink.
template <class Encoder>
struct Writer {
  // Declaration order matters: bits must exist before e, which is built from its address, and out
  // outlives both because members are destroyed in reverse order.
  MemoryOutput out;
  MGLEncodeBitStream bits{16384};
  Encoder e{&bits};
  // EXPECT is used because an ASSERT macro returns from its function in a way a constructor does
  // not allow.
  Writer() {
    bits.AttachOutputStream(&out);
    EXPECT_EQ(e.PrepareToEncode(), 0u);
  }
  // Flushes before reading the sink, because the coder's registers and the bit buffer still hold
  // bits back. The result is a copy and the writer stays alive, so its models can still be
  // inspected afterwards.
  std::vector<uint8_t> Finish() {
    EXPECT_EQ(e.Flush(), 0u);
    return out.data_;
  }
};

template <class Decoder>
struct Reader {
  // Owns the coded bytes, so a Reader can be built straight from the temporary that Finish
  // returns.
  MemoryInput in;
  MGLDecodeBitStream bits{65536};
  Decoder d{&bits};
  explicit Reader(std::vector<uint8_t> coded) : in(std::move(coded)) {
    bits.AttachInputStream(&in);
    EXPECT_EQ(d.PrepareToDecode(), 0u);
  }
};


TEST(KolmoArith, StreamsStartWithSixteenZeroBits) {
  std::mt19937 rng(16);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> data(1 + rng() % 500);
    // The remainder is taken before the product, so the alphabet grows with the round: round 0
    // draws from 0 and 37 alone, round 19 from 21 values, the largest product 740 wrapping to 228.
    for (auto& b : data) b = static_cast<uint8_t>(rng() % (round + 2) * 37);
    Writer<MGLKolmoEncodeContext> w;
    w.e.Write(data.data(), static_cast<uint32_t>(data.size()));
    auto coded = w.Finish();
    // ASSERT, since the next lines index into the vector.
    ASSERT_GE(coded.size(), 4u);
    EXPECT_EQ(coded[0], 0);
    EXPECT_EQ(coded[1], 0);
    Writer<MGLKolmoNEncodeContext> wn;
    wn.e.Write(data.data(), static_cast<uint32_t>(data.size()));
    auto codedN = wn.Finish();
    EXPECT_EQ(codedN[0], 0);
    EXPECT_EQ(codedN[1], 0);
  }
  // Even an empty stream: the registers' 32 bits.
  Writer<MGLKolmoEncodeContext> w;
  EXPECT_EQ(w.Finish(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A zero is followed by the number of further zeros, at most 255, so one pair covers up to 256
// bytes. 300 zeros therefore become 1 + 255 and 1 + 43.
TEST(KolmoArith, ZeroRunsOfAtMost255WithinOneCall) {
  const std::vector<uint8_t> zeros(300, 0);
  Writer<MGLKolmoEncodeContext> w;
  ASSERT_EQ(w.e.Write(zeros.data(), 300), 300u);
  auto coded = w.Finish();

  // The same symbols coded one by one: zero, 255, zero, 43.
  Writer<MGLKolmoEncodeContext> manual;
  // The model is chosen by the previous byte, and the start counts as 0, so both zeros go to model
  // 0. The calls must come in this order, as coding a symbol also changes the counts used for the
  // next one.
  manual.e.EncodeKolmoCode(manual.e.OrderModel(0), 0);
  manual.e.EncodeKolmoCode(&manual.e.ExtraModels()->zeroRun, 255);
  manual.e.EncodeKolmoCode(manual.e.OrderModel(0), 0);
  manual.e.EncodeKolmoCode(&manual.e.ExtraModels()->zeroRun, 43);
  EXPECT_EQ(manual.Finish(), coded);

  Reader<MGLKolmoDecodeContext> r(coded);
  std::vector<uint8_t> got(300, 0xEE);
  // The read size cuts across the runs, so the decoder has to carry the rest between calls: 100 of
  // the first 256 leave 156, then 56, and the third read takes those 56 and 44 from the second
  // run.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r.d.Read(got.data() + 100 * i, 100), 100u);
  EXPECT_EQ(got, zeros);

  // Split over calls, a run ends with each call.
  Writer<MGLKolmoEncodeContext> split;
  // Two zeros per call give the pair zero, 1 twice. Joined across the calls they would be the
  // single pair zero, 3, and the bytes would differ.
  split.e.Write(zeros.data(), 2);
  split.e.Write(zeros.data(), 2);
  Writer<MGLKolmoEncodeContext> manual2;
  for (int i = 0; i < 2; ++i) {
    manual2.e.EncodeKolmoCode(manual2.e.OrderModel(0), 0);
    manual2.e.EncodeKolmoCode(&manual2.e.ExtraModels()->zeroRun, 1);
  }
  EXPECT_EQ(split.Finish(), manual2.Finish());
}

TEST(KolmoArith, SixteenBitValuesEscapeOutsideASignedByte) {
  // 128 lies just above the signed byte range and -128 is its lowest value, so one needs the
  // escape and the other does not.
  const int16_t values[] = {128, 5, -128, 3};
  Writer<MGLKolmoEncodeContext> w;
  ASSERT_EQ(w.e.EncodeSymbols(values, 4), 4u);
  auto coded = w.Finish();

  Writer<MGLKolmoEncodeContext> manual;
  KolmoExtraModels* extra = manual.e.ExtraModels();
  manual.e.EncodeKolmoCode(manual.e.OrderModel(0), -1);    // 128: escape,
  manual.e.EncodeKolmoCode(&extra->high, 0x00);            // high byte,
  manual.e.EncodeKolmoCode(&extra->low, 0x80);             // low byte
  manual.e.EncodeKolmoCode(manual.e.OrderModel(256), 5);   // then model 256
  manual.e.EncodeKolmoCode(manual.e.OrderModel(5), 0x80);  // -128 is the symbol 0x80
  manual.e.EncodeKolmoCode(manual.e.OrderModel(0x80), 3);
  EXPECT_EQ(manual.Finish(), coded);

  Reader<MGLKolmoDecodeContext> r(coded);
  int16_t got[4];
  ASSERT_EQ(r.d.DecodeSymbols(got, 4), 4u);
  EXPECT_EQ(std::vector<int16_t>(got, got + 4), std::vector<int16_t>(values, values + 4));
}

TEST(KolmoArith, SixteenBitValuesRoundTrip) {
  std::mt19937 rng(32768);
  std::vector<int16_t> values;
  // The three ranges cover both edges of the signed byte, where escaping begins, and both ends of
  // the 16-bit range.
  for (int v = -300; v <= 300; ++v) values.push_back(static_cast<int16_t>(v));
  for (int v = -32768; v <= -32700; ++v) values.push_back(static_cast<int16_t>(v));
  for (int v = 32700; v <= 32767; ++v) values.push_back(static_cast<int16_t>(v));
  for (int i = 0; i < 20000; ++i) {
    const int kind = rng() % 4;
    // A quarter zeros, a quarter signed bytes, the rest from the whole range. The subtraction is
    // unsigned and wraps; the cast brings it back, so a remainder of 0 becomes -128.
    values.push_back(kind == 0 ? 0 : kind == 1 ? static_cast<int16_t>(rng() % 256 - 128) : static_cast<int16_t>(rng()));
    // Up to 599 zeros in a row, more than the 256 that one zero and its run count can cover, so
    // long runs have to be split. An insertion of 0 elements is possible and harmless to the
    // comparison.
    if (rng() % 50 == 0) values.insert(values.end(), rng() % 600, 0);
  }
  Writer<MGLKolmoEncodeContext> w;
  // Encoder calls of 997 values and decoder calls of 131 do not line up, so decoder calls also end
  // inside zero runs and must resume there.
  for (size_t at = 0; at < values.size(); at += 997)
    w.e.EncodeSymbols(values.data() + at, static_cast<uint32_t>(std::min<size_t>(997, values.size() - at)));
  Reader<MGLKolmoDecodeContext> r(w.Finish());
  std::vector<int16_t> got(values.size());
  for (size_t at = 0; at < values.size(); at += 131)
    ASSERT_EQ(r.d.DecodeSymbols(got.data() + at, static_cast<uint32_t>(std::min<size_t>(131, values.size() - at))),
              std::min<size_t>(131, values.size() - at));
  EXPECT_EQ(got, values);
}

TEST(KolmoArith, ReadingPastTheEndFailsAfter256Bits) {
  std::vector<uint8_t> data(1000);
  // The string has 12 characters before its terminator, so i % 12 never picks the terminating
  // zero.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>("kolmo coder "[i % 12]);
  Writer<MGLKolmoEncodeContext> w;
  w.e.Write(data.data(), 1000);
  Reader<MGLKolmoDecodeContext> r(w.Finish());
  std::vector<uint8_t> got(100000);
  // Without an end mark the decoder cannot tell where the data stops, and it may deliver extra
  // symbols after the 1000 real ones. The request is far larger than that, so the limit on missing
  // bits is what ends the call.
  const uint32_t n = r.d.Read(got.data(), 100000);
  EXPECT_GE(n, 1000u);
  EXPECT_LT(n, 100000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
  EXPECT_EQ(r.d.OverrunCount(), 256u);
  // The failure persists: later calls deliver nothing, whether for bytes or for a single symbol.
  EXPECT_EQ(r.d.Read(got.data(), 100), 0u);
  EXPECT_EQ(r.d.DecodeKolmoCodeIndex(r.d.OrderModel(0)), -1);
}

TEST(KolmoArith, RestartKeepsTheModels) {
  // An encoder that finishes and goes on coding with its statistics, read
  // by a decoder that restarts on the second stream.
  const std::string a = "the first part, the first part, ";
  const std::string b = "the second part follows the first";
  MemoryOutput out1, out2;
  MGLEncodeBitStream bits(64);
  MGLKolmoEncodeContext e(&bits);
  bits.AttachOutputStream(&out1);
  ASSERT_EQ(e.PrepareToEncode(), 0u);
  e.Write(a.data(), static_cast<uint32_t>(a.size()));
  ASSERT_EQ(e.Flush(), 0u);
  // Only the sink changes. PrepareToEncode is not called again, so the second part is coded with
  // the counts learned from the first.
  bits.AttachOutputStream(&out2);
  e.Write(b.data(), static_cast<uint32_t>(b.size()));
  ASSERT_EQ(e.Flush(), 0u);

  MemoryInput in1(out1.data_), in2(out2.data_);
  MGLDecodeBitStream stream(64);
  MGLKolmoDecodeContext d(&stream);
  stream.AttachInputStream(&in1);
  ASSERT_EQ(d.PrepareToDecode(), 0u);
  std::string got(a.size(), '\0');
  // Reads exactly the first part. Going on past it would count symbols that the encoder never
  // coded and put the two sets of models out of step.
  ASSERT_EQ(d.Read(got.data(), static_cast<uint32_t>(a.size())), a.size());
  EXPECT_EQ(got, a);
  stream.AttachInputStream(&in2);
  // The new input must be attached first, since the restart begins decoding on that second stream.
  // PrepareToDecode is avoided here because the models have to stay as the first part left them.
  d.RestartDecoding();
  got.assign(b.size(), '\0');
  ASSERT_EQ(d.Read(got.data(), static_cast<uint32_t>(b.size())), b.size());
  EXPECT_EQ(got, b);
}

TEST(KolmoArith, AFailedWriteIsReportedByTheFinalFlush) {
  std::vector<uint8_t> data(50000);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // The sink accepts 1000 bytes in all. With a 256-byte bit buffer, three writes fit (768 bytes)
  // and the fourth is cut to 232.
  MemoryOutput out(1000);
  MGLEncodeBitStream bits(256);
  bits.AttachOutputStream(&out);
  MGLKolmoNEncodeContext e(&bits);
  ASSERT_EQ(e.PrepareToEncode(), 0u);
  // Write still reports every byte as taken; the failure shows in the return value of Flush, so a
  // caller has to check that one.
  EXPECT_EQ(e.Write(data.data(), 50000), 50000u);
  EXPECT_EQ(e.Flush(), 1u);
  EXPECT_EQ(out.data_.size(), 1000u);
}

// --- Kolmo-N ---

TEST(KolmoN, TheFirstCopyOfAByteIsNeverTheByteItself) {
  Writer<MGLKolmoNEncodeContext> w;
  w.e.Write("x", 1);
  // The most recent occurrence of the previous byte is the byte itself: a
  // copy with f = 1 has no room.
  EXPECT_EQ(w.e.State().Occurrence('x', 1), 0u);
  EXPECT_EQ(w.e.State().m_nRingPosition, 1u);

  // A periodic text is coded with copies, never with f = 1.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "abcab";
  w.e.Write(text.data(), static_cast<uint32_t>(text.size()));
  // In this coder, high counts the symbol f, which tells how many occurrences back a copy starts.
  // Entries move as counts change, so they are looked up with FindSymbol.
  const AdaptiveFrequencyModel& f = w.e.ExtraModels()->high;
  EXPECT_EQ(f.entries[f.FindSymbol(1)].count, 1) << "f = 1 never coded";
  int copies = 0;
  // Each symbol starts with a count of 1, which is subtracted so that only coded copies add to the
  // sum.
  for (int s = 2; s < 256; ++s) copies += f.entries[f.FindSymbol(s)].count - 1;
  EXPECT_GT(copies, 5);
  auto coded = w.Finish();
  EXPECT_LT(coded.size(), 100u);
  Reader<MGLKolmoNDecodeContext> r(coded);
  // One byte more than text, for the "x" written before it.
  std::string got(1 + text.size(), '\0');
  ASSERT_EQ(r.d.Read(got.data(), static_cast<uint32_t>(got.size())), got.size());
  EXPECT_EQ(got, "x" + text);
}

TEST(KolmoN, LeadingZerosCopyTheZeroFilledRing) {
  const std::vector<uint8_t> zeros(100, 0);
  Writer<MGLKolmoNEncodeContext> w;
  w.e.Write(zeros.data(), 100);
  // One copy: the escape in the root, f = 1, length 100; no literal.
  KolmoExtraModels* m = w.e.ExtraModels();
  // A count of 2 is the initial 1 plus one coding; the same holds for the length in low and the
  // escape in the root.
  EXPECT_EQ(m->high.entries[m->high.FindSymbol(1)].count, 2);
  EXPECT_EQ(m->low.entries[m->low.FindSymbol(100)].count, 2);
  const AdaptiveFrequencyModel* root = w.e.State().Root();
  EXPECT_EQ(root->entries[root->FindSymbol(-1)].count, 2);
  // 256 byte values and the escape start at 1 each, 257 together, and the single escape adds one.
  EXPECT_EQ(root->total, 258u);
  EXPECT_EQ(w.e.State().PoolUsed(), 0u);
  Reader<MGLKolmoNDecodeContext> r(w.Finish());
  std::vector<uint8_t> got(100, 0xEE);
  ASSERT_EQ(r.d.Read(got.data(), 100), 100u);
  EXPECT_EQ(got, zeros);
}

TEST(KolmoN, ContextGrowthSeedsPoolModelsFromTheParent) {
  Writer<MGLKolmoNEncodeContext> w;
  w.e.SetOptionFlags(0);  // literals only
  w.e.Write("A", 1);
  // Level 0 grows at the first count: a child keyed by 'A' >> 1, seeded from
  // the root, whose counts / 16 are all 0: the escape alone.
  const KolmoNState& s = w.e.State();
  ASSERT_EQ(s.PoolUsed(), 1u);
  // 'A' is 65, so the slot is 32, which '@' (64) shares. The stored 0 is the child's place in
  // poolTable, as the lookup below shows.
  EXPECT_EQ(s.Root()->subModel['A' >> 1].symbol, 0);
  EXPECT_EQ(s.Root()->subModel['A' >> 1].count, 1);
  const AdaptiveFrequencyModel* child = s.m_pArea->poolTable[0];
  EXPECT_EQ(child->entryCount, 1u);
  EXPECT_EQ(child->total, 1u);
  EXPECT_EQ(child->entries[0].symbol, -1);

  // The second 'A' is coded in the child (depth 1): escaped there, coded in
  // the root, then appended to the child.
  w.e.Write("A", 1);
  EXPECT_EQ(child->entryCount, 2u);
  EXPECT_EQ(child->FindSymbol('A'), 1);
  uint32_t depth;
  EXPECT_EQ(s.Walk(&depth), child);
  EXPECT_EQ(depth, 1u);
  std::string bs(40, 'B');
  w.e.Write(bs.data(), 40);
  Reader<MGLKolmoNDecodeContext> r(w.Finish());
  std::string got(42, '\0');
  ASSERT_EQ(r.d.Read(got.data(), 42), 42u);
  EXPECT_EQ(got, "AA" + bs);
  // The decoder grows its contexts from the decoded symbols alone, so an equal pool count shows
  // that it followed the encoder.
  EXPECT_EQ(r.d.State().PoolUsed(), s.PoolUsed());
}

TEST(KolmoN, EndMarkAndReadingPastTheEnd) {
  std::string text;
  // The product is taken before the remainder, which scatters the numbers: i = 1 gives 919, i = 2
  // gives 838. This keeps the lines alike but not identical.
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  for (bool mark : {true, false}) {
    Writer<MGLKolmoNEncodeContext> w;
    w.e.Write(text.data(), static_cast<uint32_t>(text.size()));
    if (mark) w.e.EncodeEndMark();
    Reader<MGLKolmoNDecodeContext> r(w.Finish());
    std::vector<char> got(1000000);
    // The buffer is far larger than the text, so the decoder must stop by itself: exactly at the
    // mark, or, without one, somewhere after the text once the data has run out.
    const uint32_t n = r.d.Read(got.data(), 1000000);
    if (mark) {
      EXPECT_EQ(n, text.size());
      EXPECT_TRUE(r.d.HasEnded());
    } else {
      EXPECT_GE(n, text.size());
      EXPECT_LT(n, 1000000u);
    }
    EXPECT_EQ(std::string(got.data(), text.size()), text);
    // Asked twice, because the ended state must hold and not just be reported once.
    EXPECT_EQ(r.d.Read(got.data(), 1000), 0u);
    EXPECT_EQ(r.d.Read(got.data(), 1000), 0u);
  }
}

TEST(KolmoN, RunsAreDecodedWhenAnEncoderLooksForThem) {
  std::string data;
  std::mt19937 rng(2);
  // Runs of 2 to 301 copies of one of five letters.
  for (int i = 0; i < 400; ++i) data.append(2 + rng() % 300, static_cast<char>('a' + rng() % 5));
  Writer<MGLKolmoNEncodeContext> w;
  w.e.SetOptionFlags(KOLMO_N_FIND_COPIES | KOLMO_N_FIND_RUNS);
  for (size_t at = 0; at < data.size(); at += 1001)
    w.e.Write(data.data() + at, static_cast<uint32_t>(std::min<size_t>(1001, data.size() - at)));
  const AdaptiveFrequencyModel& f = w.e.ExtraModels()->high;
  // The value f = 0 stands for a run instead of a copy.
  EXPECT_GT(f.entries[f.FindSymbol(0)].count, 50) << "runs were coded";
  Reader<MGLKolmoNDecodeContext> r(w.Finish());
  std::string got(data.size(), '\0');
  // Many runs are longer than 77 bytes, so a read often ends inside one and the next read must
  // continue it.
  for (size_t at = 0; at < data.size(); at += 77)
    ASSERT_EQ(r.d.Read(got.data() + at, static_cast<uint32_t>(std::min<size_t>(77, data.size() - at))),
              std::min<size_t>(77, data.size() - at));
  EXPECT_EQ(got, data);
}

TEST(KolmoN, ARootLiteralThatTheContextHoldsIsDamage) {
  // "aba" coded normally (the context after it is the child of 'a', which
  // holds 'b'); then, by hand, the escape there followed by a byte that
  // context already holds.
  Writer<MGLKolmoNEncodeContext> w;
  w.e.SetOptionFlags(0);
  w.e.Write("aba", 3);
  uint32_t depth;
  AdaptiveFrequencyModel* q = w.e.State().Walk(&depth);
  ASSERT_NE(q, w.e.State().Root());
  // The escape is also an entry, with symbol -1, so negative symbols are skipped in the search for
  // a byte.
  int32_t held = -1;
  for (uint32_t i = 0; i < q->entryCount; ++i)
    if (q->entries[i].symbol >= 0) held = q->entries[i].symbol;
  ASSERT_GE(held, 0);
  // An escape says that the next byte is not in this context, so a byte from the root that the
  // context does hold contradicts it. The decoder ends there, after the three good bytes.
  w.e.EncodeKolmoCode(q, -1);
  w.e.EncodeKolmoCode(w.e.State().Root(), held);
  // Coded data follows the contradiction, so the early stop cannot be put down to the input
  // running out.
  w.e.Write("zzzz", 4);
  Reader<MGLKolmoNDecodeContext> r(w.Finish());
  char got[16];
  EXPECT_EQ(r.d.Read(got, 16), 3u);
  EXPECT_EQ(std::string(got, 3), "aba");
  EXPECT_TRUE(r.d.HasEnded());
  EXPECT_EQ(r.d.Read(got, 16), 0u);
}

}  // namespace kolmo_arith_context_test
