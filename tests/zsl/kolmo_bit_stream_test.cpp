/*
 * Checks the bit reader and writer beneath the coders, then the runtime class names and bases of
 * the coder classes. Bits travel as 32-bit big-endian words, top bit first, and GetABit answers -1
 * for a one, 0 for a zero and 1 when no bit is left. The memory streams count calls and can limit
 * the bytes they give or take, which lets the tests see when a buffer is filled or written.
 * Expected values come from small hand-made inputs or, in the last test, from the same data
 * spelled out as a string of '0' and '1'.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <random>

#include "kolmo_streams.h"
#include "zsl/kolmo_arith_context.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_n_context.h"

using namespace Kolmo;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

TEST(KolmoBitStream, ReadsBigEndianWordsAndPadsAShortRead) {
  MemoryInput in({1, 2, 3, 4, 5});
  MGLDecodeBitStream bits(65536);
  bits.AttachInputStream(&in);
  EXPECT_EQ(bits.GetNBits(32), 0x01020304u);
  EXPECT_EQ(bits.GetNBits(32), 0x05000000u) << "the fifth byte and three zero bytes";
  // A result of 1 says that no bit can be had; 0 would say that at least one is ready.
  EXPECT_EQ(bits.PrefetchBuffer(), 1u);
  EXPECT_EQ(bits.GetABit(), 1);

  // The stream stays usable when its source later has more.
  in.Append({0x80, 0, 0, 0});
  EXPECT_EQ(bits.GetABit(), -1);
  EXPECT_EQ(bits.GetABit(), 0);
  EXPECT_EQ(bits.GetNBits(30), 0u);
  EXPECT_EQ(bits.GetABit(), 1);
}

TEST(KolmoBitStream, BitsComeMostSignificantFirstAcrossWordsAndRefills) {
  MemoryInput in({0xA5, 0x0F, 0xF0, 0x3C, 0x12, 0x34, 0x56, 0x78, 0x9A});
  MGLDecodeBitStream bits(5);  // rounded to 8: the ninth byte comes with a second read
  bits.AttachInputStream(&in);
  EXPECT_EQ(bits.GetABit(), -1);
  EXPECT_EQ(bits.GetABit(), 0);
  // 0xA5 is 10100101. After its first two bits the remaining six are 100101, or 0x25.
  EXPECT_EQ(bits.GetNBits(6), 0x25u);
  // Five hex digits, 0FF03, which leave the C of 0x3C as the last four bits of the first word.
  EXPECT_EQ(bits.GetNBits(20), 0x0FF03u);
  EXPECT_EQ(bits.GetNBits(16), 0xC123u) << "across the word boundary";
  // Takes the last 20 bits of the second word, 45678, and the 9 from the word that the second read
  // brings.
  EXPECT_EQ(bits.GetNBits(24), 0x456789u) << "across a refill";
  EXPECT_EQ(in.reads, 2);
  EXPECT_EQ(bits.GetNBits(4), 0xAu);
  uint32_t v;
  EXPECT_TRUE(bits.ReadBits(24, &v)) << "the padding of the short read";
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(bits.ReadBits(1, &v));

  // Reattaching discards what was buffered.
  MemoryInput other({0xFF, 0xFF, 0xFF, 0xFF});
  // Only one bit of this word is taken, so 31 zero bits are still held when the other stream is
  // attached. If they survived, the next field would not be all ones.
  MemoryInput first({0x00, 0x00, 0x00, 0x00});
  bits.AttachInputStream(&first);
  bits.GetABit();
  bits.AttachInputStream(&other);
  EXPECT_EQ(bits.GetNBits(32), 0xFFFFFFFFu);
}

TEST(KolmoBitStream, WriterExamples) {
  {
    MemoryOutput out;
    MGLEncodeBitStream bits(16384);
    bits.AttachOutputStream(&out);
    // OutNBits takes its bits from the top of the value, so this writes a single one bit. Flush
    // fills the word with zeros, giving four bytes.
    EXPECT_EQ(bits.OutNBits(0x80000000u, 1), 0u);
    EXPECT_EQ(bits.Flush(), 0u);
    EXPECT_EQ(out.data_, (std::vector<uint8_t>{0x80, 0, 0, 0}));
    // A second flush with nothing new writes nothing (a write of 0 bytes).
    EXPECT_EQ(bits.Flush(), 0u);
    EXPECT_EQ(out.data_.size(), 4u);
    EXPECT_EQ(out.calls, (std::vector<uint32_t>{4, 0}));
  }
  {
    MemoryOutput out;
    MGLEncodeBitStream bits(16);
    bits.AttachOutputStream(&out);
    // With a count of 0 nothing is written, even though the value is all ones.
    EXPECT_EQ(bits.OutNBits(0xFFFFFFFFu, 0), 0u);
    EXPECT_EQ(bits.Flush(), 0u);
    EXPECT_TRUE(out.data_.empty());
    EXPECT_EQ(out.calls, (std::vector<uint32_t>{0})) << "an empty flush still calls Write";
  }
}

TEST(KolmoBitStream, WordsRoundTripThroughSmallBuffers) {
  std::mt19937 rng(3120);
  struct Piece {
    uint32_t value, n;
  };
  std::vector<Piece> pieces;
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 32, so the empty field and the full word both occur.
    uint32_t n = rng() % 33;
    pieces.push_back({static_cast<uint32_t>(rng()), n});  // the bits below the top n are not written
  }
  MemoryOutput out;
  MGLEncodeBitStream writer(13);  // 16 bytes: many full-buffer writes
  writer.AttachOutputStream(&out);
  uint64_t total = 0;
  for (const Piece& p : pieces) {
    ASSERT_EQ(writer.OutNBits(p.value, p.n), 0u);
    total += p.n;
  }
  ASSERT_EQ(writer.Flush(), 0u);
  // Rounds up to whole words: 33 bits would give (33 + 31) / 32 = 2 words, or 8 bytes.
  EXPECT_EQ(out.data_.size(), (total + 31) / 32 * 4);
  for (uint32_t c : out.calls) EXPECT_EQ(c % 4, 0u);

  MemoryInput in(out.data_);
  MGLDecodeBitStream reader(7);
  reader.AttachInputStream(&in);
  for (const Piece& p : pieces) {
    // Nothing was written for an empty piece, and the shift below would be by 32, which is
    // undefined for a 32-bit value.
    if (p.n == 0) continue;
    // The writer takes the top n bits but the reader returns them at the bottom: 0xABCD1234 with n
    // = 8 comes back as 0xAB.
    ASSERT_EQ(reader.GetNBits(p.n), p.n == 32 ? p.value : p.value >> (32 - p.n));
  }
  // Only padding is left.
  while (reader.PrefetchBuffer() == 0) ASSERT_EQ(reader.GetABit(), 0);
}

TEST(KolmoBitStream, AShortWriteFailsForGood) {
  MemoryOutput out(4);  // takes one word, then refuses
  MGLEncodeBitStream bits(8);
  bits.AttachOutputStream(&out);
  // The 8-byte buffer holds two words. The first is merely stored, so success here says nothing
  // about the sink; the second fills the buffer and triggers the write that falls short.
  EXPECT_EQ(bits.OutNBits(0x11111111u, 32), 0u);
  EXPECT_EQ(bits.OutNBits(0x22222222u, 32), 1u) << "the full buffer was written short";
  EXPECT_TRUE(bits.HasFailed());
  // Remembered so that the check below can prove that a failed writer never calls the sink again.
  const size_t calls = out.calls.size();
  // Nothing more is stored or written, whatever comes.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bits.OutNBits(0x33333333u, 32), 1u);
  // Even a request for no bits reports the failure.
  EXPECT_EQ(bits.OutNBits(0, 0), 1u);
  EXPECT_EQ(bits.Flush(), 1u);
  EXPECT_EQ(bits.Flush(), 1u);
  EXPECT_EQ(out.calls.size(), calls);
  EXPECT_EQ(out.data_, (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11}));

  // A short final flush fails too, and stays failed.
  MemoryOutput tight(2);
  MGLEncodeBitStream last(64);
  last.AttachOutputStream(&tight);
  EXPECT_EQ(last.OutNBits(0xABCD0000u, 16), 0u);
  EXPECT_EQ(last.Flush(), 1u);
  EXPECT_EQ(last.OutNBits(0x80000000u, 1), 1u);
  EXPECT_EQ(last.Flush(), 1u);

  // No stream at all refuses everything but an empty flush.
  MGLEncodeBitStream detached(8);
  EXPECT_EQ(detached.Flush(), 0u);
  // One bit fits in the buffer, so the missing sink goes unnoticed until the flush has something
  // to write.
  EXPECT_EQ(detached.OutNBits(0, 1), 0u);
  EXPECT_EQ(detached.Flush(), 1u);
}

TEST(KolmoBitStream, ClassFamilyNamesAndBases) {
  MGLDecodeBitStream in(4);
  MGLEncodeBitStream out(4);
  MGLGammaDecodeContext gammaIn(&in);
  MGLGammaEncodeContext gammaOut(&out);
  MGLHuffmanDecodeContext huffmanIn(&in);
  MGLHuffmanEncodeContext huffmanOut(&out);
  MGLKolmoDecodeContext kolmoIn(&in);
  MGLKolmoEncodeContext kolmoOut(&out);
  MGLKolmoNDecodeContext kolmoNIn(&in);
  MGLKolmoNEncodeContext kolmoNOut(&out);
  // Ties an object of each concrete class to its registered name and its direct base. Two of the
  // names have no Kolmo:: prefix; the comparison is exact, so the strings must stay as registered.
  const struct {
    ZSLObject* object;
    const char* name;
    const ZSLRuntimeClass* base;
  } table[] = {
      {&in, "Kolmo::MGLDecodeBitStream", &ZSLObject::m_RuntimeClass},
      {&out, "Kolmo::MGLEncodeBitStream", &ZSLObject::m_RuntimeClass},
      {&gammaIn, "Kolmo::MGLGammaDecodeContext", &MGLAbstractDecodeContext::m_RuntimeClass},
      {&huffmanIn, "Kolmo::MGLHuffmanDecodeContext", &MGLGammaDecodeContext::m_RuntimeClass},
      {&kolmoIn, "Kolmo::MGLKolmoDecodeContext", &MGLAbstractDecodeContext::m_RuntimeClass},
      {&kolmoNIn, "MGLKolmoNDecodeContext", &MGLKolmoDecodeContext::m_RuntimeClass},
      {&gammaOut, "MGLGammaEncodeContext", &MGLAbstractEncodeContext::m_RuntimeClass},
      {&huffmanOut, "Kolmo::MGLHuffmanEncodeContext", &MGLGammaEncodeContext::m_RuntimeClass},
      {&kolmoOut, "Kolmo::MGLKolmoEncodeContext", &MGLAbstractEncodeContext::m_RuntimeClass},
      {&kolmoNOut, "Kolmo::MGLKolmoNEncodeContext", &MGLKolmoEncodeContext::m_RuntimeClass},
  };
  for (const auto& row : table) {
    EXPECT_STREQ(row.object->GetClassName(), row.name);
    EXPECT_EQ(row.object->GetRuntimeClass()->m_pBaseClass, row.base) << row.name;
    EXPECT_TRUE(row.object->IsKindOf(row.base)) << row.name;
  }
  // The abstract classes are checked through their static class records, as no object is made of
  // them directly.
  EXPECT_STREQ(MGLAbstractDecodeContext::m_RuntimeClass.m_pszClassName, "Kolmo::MGLAbstractDecodeContext");
  EXPECT_STREQ(MGLAbstractEncodeContext::m_RuntimeClass.m_pszClassName, "Kolmo::MGLAbstractEncodeContext");
  EXPECT_EQ(MGLAbstractDecodeContext::m_RuntimeClass.m_pBaseClass, &MSystem::SInputStream::m_RuntimeClass);
  EXPECT_EQ(MGLAbstractEncodeContext::m_RuntimeClass.m_pBaseClass, &MSystem::SOutputStream::m_RuntimeClass);
  // Decoders are input streams, encoders output streams, and not the other way.
  EXPECT_NE(zsl_cast<MSystem::SInputStream>(&kolmoNIn), nullptr);
  EXPECT_EQ(zsl_cast<MSystem::SOutputStream>(&kolmoNIn), nullptr);
  EXPECT_NE(zsl_cast<MGLAbstractEncodeContext>(&huffmanOut), nullptr);
  // Both are encoders, but the Huffman one descends from the gamma encoder, so the cast finds no
  // Kolmo encoder among its bases and yields null.
  EXPECT_EQ(zsl_cast<MGLKolmoEncodeContext>(&huffmanOut), nullptr);
}

TEST(KolmoBitStream, MixedReadsMatchTheBitsAndReadTheInputOnlyWhenABitIsNeeded) {
  // Every way of taking bits (single bits, fields, a peek at the held bits
  // and a skip) against the plain bit string, through byte buffers and
  // input pieces of many sizes. The input is read lazily: a Read happens
  // only once every bit already read in has been taken.
  std::mt19937 rng(3120);
  std::vector<uint8_t> data(203);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (uint32_t bufferSize : {4u, 8u, 13u, 64u}) {
    // Bytes given per Read. The last value is larger than the data, so there the buffer size alone
    // sets the limit.
    for (uint32_t piece : {1u, 3u, 6u, 0xFFFFFFFFu}) {
      // What the stream holds: every Read's bytes padded to whole words.
      const uint32_t buffer = (bufferSize + 3) & ~3u;
      std::string bits;
      std::vector<size_t> fetchedAfter;  // bits read in after each Read
      for (size_t at = 0; at < data.size();) {
        const size_t n = std::min<size_t>({buffer, piece, data.size() - at});
        std::vector<uint8_t> chunk(data.begin() + at, data.begin() + at + n);
        // A short read is padded with zeros to a word: 6 bytes become 8, and with a piece of 1
        // each data byte is followed by 24 zero bits.
        chunk.resize((n + 3) & ~size_t{3}, 0);
        bits += kolmo_test::Bits(chunk);
        fetchedAfter.push_back(bits.size());
        at += n;
      }
      // Gives how many Reads must have happened once this many bits are taken. With a piece of 1,
      // each Read adds 32 bits: taking 32 needs one Read, and taking 33 needs two.
      auto expectedReads = [&](size_t taken) {
        int reads = 0;
        while (taken > 0 && static_cast<size_t>(reads) < fetchedAfter.size() && fetchedAfter[reads] < taken) ++reads;
        return taken == 0 ? 0 : reads + 1;
      };
      auto expect = [&](size_t from, uint32_t n) { return static_cast<uint32_t>(std::stoul(bits.substr(from, n), nullptr, 2)); };

      MemoryInput in(data, piece);
      MGLDecodeBitStream reader(bufferSize);
      reader.AttachInputStream(&in);
      size_t taken = 0;
      // At least 32 bits remain inside the loop, so the longest field drawn below still fits.
      while (taken + 32 <= bits.size()) {
        switch (rng() % 3) {
          case 0:
            ASSERT_EQ(reader.GetABit(), bits[taken] == '1' ? -1 : 0);
            ++taken;
            break;
          case 1: {
            const uint32_t n = 1 + rng() % 32;
            ASSERT_EQ(reader.GetNBits(n), expect(taken, n)) << bufferSize << " " << piece << " at " << taken;
            taken += n;
            break;
          }
          default: {
            // Refill may use only data that was already read in: the count of Reads is checked
            // after this branch as well, even when nothing is skipped.
            reader.Refill();
            const int32_t held = reader.BitsLeft();
            if (held == 0) break;
            // A peek shows 32 bits at most, while more may be held. With held at least 1 the shift
            // below stays between 0 and 31.
            const uint32_t n = static_cast<uint32_t>(std::min(held, 32));
            ASSERT_EQ(reader.PeekBuffer() >> (32 - n), expect(taken, n)) << "the held bits";
            // Anything from no bits to all held bits, which can be more than the peek compared.
            const int32_t skip = static_cast<int32_t>(rng() % (held + 1));
            reader.SkipBits(skip);
            taken += static_cast<size_t>(skip);
          }
        }
        ASSERT_EQ(in.reads, expectedReads(taken)) << bufferSize << " " << piece << " at " << taken;
      }
      // The end: a field longer than what is left gives the bits there were.
      const uint32_t rest = static_cast<uint32_t>(bits.size() - taken);
      uint32_t value = 0;
      EXPECT_FALSE(reader.ReadBits(rest + 1, &value));
      // With nothing left the expected string would be empty, and std::stoul throws on that, hence
      // the separate 0.
      EXPECT_EQ(value, rest ? expect(taken, rest) : 0u);
      EXPECT_EQ(reader.GetABit(), 1);
    }
  }
}
