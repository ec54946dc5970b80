#include <gtest/gtest.h>

#include <cstring>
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
  EXPECT_EQ(bits.GetNBits(6), 0x25u);
  EXPECT_EQ(bits.GetNBits(20), 0x0FF03u);
  EXPECT_EQ(bits.GetNBits(16), 0xC123u) << "across the word boundary";
  EXPECT_EQ(bits.GetNBits(24), 0x456789u) << "across a refill";
  EXPECT_EQ(in.reads, 2);
  EXPECT_EQ(bits.GetNBits(4), 0xAu);
  uint32_t v;
  EXPECT_TRUE(bits.ReadBits(24, &v)) << "the padding of the short read";
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(bits.ReadBits(1, &v));

  // Reattaching discards what was buffered.
  MemoryInput other({0xFF, 0xFF, 0xFF, 0xFF});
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
  EXPECT_EQ(out.data_.size(), (total + 31) / 32 * 4);
  for (uint32_t c : out.calls) EXPECT_EQ(c % 4, 0u);

  MemoryInput in(out.data_);
  MGLDecodeBitStream reader(7);
  reader.AttachInputStream(&in);
  for (const Piece& p : pieces) {
    if (p.n == 0) continue;
    ASSERT_EQ(reader.GetNBits(p.n), p.n == 32 ? p.value : p.value >> (32 - p.n));
  }
  // Only padding is left.
  while (reader.PrefetchBuffer() == 0) ASSERT_EQ(reader.GetABit(), 0);
}

TEST(KolmoBitStream, AShortWriteFailsForGood) {
  MemoryOutput out(4);  // takes one word, then refuses
  MGLEncodeBitStream bits(8);
  bits.AttachOutputStream(&out);
  EXPECT_EQ(bits.OutNBits(0x11111111u, 32), 0u);
  EXPECT_EQ(bits.OutNBits(0x22222222u, 32), 1u) << "the full buffer was written short";
  EXPECT_TRUE(bits.HasFailed());
  const size_t calls = out.calls.size();
  // Nothing more is stored or written, whatever comes.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bits.OutNBits(0x33333333u, 32), 1u);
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
  EXPECT_STREQ(MGLAbstractDecodeContext::m_RuntimeClass.m_pszClassName, "Kolmo::MGLAbstractDecodeContext");
  EXPECT_STREQ(MGLAbstractEncodeContext::m_RuntimeClass.m_pszClassName, "Kolmo::MGLAbstractEncodeContext");
  EXPECT_EQ(MGLAbstractDecodeContext::m_RuntimeClass.m_pBaseClass, &MSystem::SInputStream::m_RuntimeClass);
  EXPECT_EQ(MGLAbstractEncodeContext::m_RuntimeClass.m_pBaseClass, &MSystem::SOutputStream::m_RuntimeClass);
  // Decoders are input streams, encoders output streams, and not the other way.
  EXPECT_NE(zsl_cast<MSystem::SInputStream>(&kolmoNIn), nullptr);
  EXPECT_EQ(zsl_cast<MSystem::SOutputStream>(&kolmoNIn), nullptr);
  EXPECT_NE(zsl_cast<MGLAbstractEncodeContext>(&huffmanOut), nullptr);
  EXPECT_EQ(zsl_cast<MGLKolmoEncodeContext>(&huffmanOut), nullptr);
}
