/*
 * Holds the checksum contexts and the two checksumming streams to independent results: zlib for
 * CRC-32 and a plain XOR loop for XOR32. Pseudo-random data goes in whole or in pieces and must
 * end at the same value, since a context carries its state from one Update to the next. Small fake
 * streams that move fewer bytes than asked show that a wrapper counts what was moved, not what was
 * requested. The last test asks the runtime class records which types an object answers for, also
 * through a base pointer.
 */
#include "system/mcl_checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace mcl_checksum_test {

using MirelCL::CRC32Context;
using MirelCL::CRC32InputStream;
using MirelCL::CRC32OutputStream;
using MirelCL::XOR32Context;

// Starts from 0, zlib's value for no data, so an empty vector gives 0 whatever its data() returns.
uint32_t ZlibCRC(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Hands out its bytes at most `piece` at a time.
class PieceInput : public MSystem::SInputStream {
 public:
  PieceInput(std::vector<uint8_t> data, uint32_t piece) : m_data(std::move(data)), m_piece(piece) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // The third bound makes n 0 once everything is handed out, and that 0 is what ends a caller's
    // read loop.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>({bytes, m_piece, m_data.size() - m_at}));
    if (n) std::memcpy(buffer, m_data.data() + m_at, n);
    m_at += n;
    return n;
  }

 private:
  std::vector<uint8_t> m_data;
  uint32_t m_piece;
  size_t m_at = 0;
};

// Accepts at most `limit` bytes per call.
class LimitedOutput : public MSystem::SOutputStream {
 public:
  explicit LimitedOutput(uint32_t limit) : m_limit(limit) {}
  uint32_t Write(const void* data, uint32_t bytes) override {
    // The limit holds for each call, not in total: with 30, a write of 100 takes 30 and a
    // following write of 10 takes all 10.
    uint32_t n = std::min(bytes, m_limit);
    written.insert(written.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return n;
  }
  std::vector<uint8_t> written;

 private:
  uint32_t m_limit;
};

// The standard fixes the output of mt19937, so a given size and seed give the same bytes on every
// platform.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The XOR32 value computed the slow way: little-endian words, last one padded.
uint32_t PlainXOR(const std::vector<uint8_t>& bytes) {
  uint32_t value = 0;
  // Byte i lands in lane i % 4. The missing bytes of a short last word would be zeros, which XOR
  // ignores, so no padding step is needed.
  for (size_t i = 0; i < bytes.size(); ++i) value ^= uint32_t{bytes[i]} << (8 * (i % 4));
  return value;
}

TEST(MclChecksumTest, CRC32AgreesWithZlibInAnySplit) {
  // The size also serves as the seed. Sizes 0 and 1 make n / 3 zero, so the first Update below
  // gets no bytes; 4096 splits at 1365, off any word edge.
  for (size_t n : {0u, 1u, 3u, 255u, 4096u, 100003u}) {
    std::vector<uint8_t> data = RandomBytes(n, static_cast<uint32_t>(n));
    EXPECT_EQ(CRC32Context::Compute(data.data(), static_cast<uint32_t>(n)), ZlibCRC(data)) << n;
    CRC32Context split;
    // The register starts as all ones and the CRC is its complement, which is why no input at all
    // gives 0.
    EXPECT_EQ(split.GetRegister(), 0xFFFFFFFFu);
    size_t half = n / 3;
    EXPECT_EQ(split.Update(data.data(), static_cast<uint32_t>(half)), half);
    split.Update(data.data() + half, static_cast<uint32_t>(n - half));
    EXPECT_EQ(split.GetCRC32(), ZlibCRC(data)) << n;
  }
  // The check value of the CRC-32 catalogue.
  EXPECT_EQ(CRC32Context::Compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CRC32Context::Compute(nullptr, 0), 0u);
}

// The register advanced one bit at a time.
uint32_t BitwiseRegister(uint32_t r, const uint8_t* p, size_t n) {
  // The reflected form of the CRC: each byte enters at the low end and bits leave to the right.
  // There is no final inversion, so the result compares with GetRegister, not with GetCRC32.
  for (size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int k = 0; k < 8; ++k) r = (r & 1) ? 0xEDB88320u ^ (r >> 1) : r >> 1;
  }
  return r;
}

TEST(MclChecksumTest, RegisterAfterEveryRandomSplitMatchesTheBitwiseForm) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> data = RandomBytes(rng() % 5000, rng());
    CRC32Context context;
    uint32_t reference = 0xFFFFFFFFu;
    size_t at = 0;
    while (at < data.size()) {
      // The draw can be 0, so an empty Update in mid-stream is covered too; such a pass leaves the
      // position alone and the loop simply draws again.
      size_t piece = std::min<size_t>(data.size() - at, rng() % 40);
      context.Update(data.data() + at, static_cast<uint32_t>(piece));
      reference = BitwiseRegister(reference, data.data() + at, piece);
      // Comparing after each piece stops the test at the first split that goes wrong, instead of
      // only showing a bad final value.
      ASSERT_EQ(context.GetRegister(), reference) << round << " at " << at;
      at += piece;
    }
    EXPECT_EQ(context.GetCRC32(), ZlibCRC(data));
  }
}

TEST(MclChecksumTest, XOR32CarriesAcrossUnalignedUpdates) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  XOR32Context once;
  once.Update(bytes, 5);
  XOR32Context split;
  // The fourth byte must still go to the top lane and the fifth back to the lowest: 0x04030201 ^
  // 0x05 = 0x04030204. A context that restarted at lane 0 on each Update would give another value.
  split.Update(bytes, 3);
  split.Update(bytes + 3, 2);
  EXPECT_EQ(once.GetXOR32(), 0x04030204u);
  EXPECT_EQ(split.GetXOR32(), 0x04030204u);
  EXPECT_EQ(XOR32Context().GetXOR32(), 0u);

  std::vector<uint8_t> data = RandomBytes(1001, 7);
  XOR32Context odd;
  // Pieces of 7 start at lanes 0, 3, 2, 1 in turn, so every alignment occurs. 1001 is 143 * 7, so
  // the last piece is full as well.
  for (size_t at = 0; at < data.size(); at += 7) odd.Update(data.data() + at, static_cast<uint32_t>(std::min<size_t>(7, data.size() - at)));
  EXPECT_EQ(odd.GetXOR32(), PlainXOR(data));
}

TEST(MclChecksumTest, InputStreamCountsOnlyTheBytesReturned) {
  std::vector<uint8_t> data = RandomBytes(1000, 3);
  // The reader below asks for 64 bytes but gets 7 at most, and 6 on the last read with data (1000
  // = 142 * 7 + 6). Summing the requested size would take in stale buffer bytes.
  PieceInput source(data, 7);
  CRC32InputStream stream(&source);
  std::vector<uint8_t> got;
  uint8_t buffer[64];
  while (uint32_t n = stream.Read(buffer, sizeof buffer)) got.insert(got.end(), buffer, buffer + n);
  EXPECT_EQ(got, data);
  EXPECT_EQ(stream.GetCRC32(), ZlibCRC(data));
  EXPECT_EQ(stream.GetXOR32(), PlainXOR(data));
  // A read at the end changes nothing; so does a read of 0 bytes or one
  // without a source.
  EXPECT_EQ(stream.Read(buffer, 0), 0u);
  EXPECT_EQ(stream.GetCRC32(), ZlibCRC(data));
  CRC32InputStream detached;
  EXPECT_EQ(detached.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(detached.GetCRC32(), 0u);
}

TEST(MclChecksumTest, OutputStreamCountsOnlyTheBytesAccepted) {
  std::vector<uint8_t> data = RandomBytes(100, 5);
  LimitedOutput sink(30);
  CRC32OutputStream stream(&sink);
  // Only 30 of the 100 bytes are taken, so the caller resumes at offset 30. Had the stream summed
  // all 100, the checks on the first 40 bytes would fail.
  EXPECT_EQ(stream.Write(data.data(), 100), 30u);
  EXPECT_EQ(stream.Write(data.data() + 30, 10), 10u);
  std::vector<uint8_t> first(data.begin(), data.begin() + 40);
  EXPECT_EQ(sink.written, first);
  EXPECT_EQ(stream.GetCRC32(), ZlibCRC(first));
  EXPECT_EQ(stream.GetXOR32(), PlainXOR(first));
  EXPECT_EQ(stream.Write(data.data(), 0), 0u);
  CRC32OutputStream detached;
  EXPECT_EQ(detached.Write(data.data(), 10), 0u);
  EXPECT_EQ(detached.GetCRC32(), 0u);
}

TEST(MclChecksumTest, RuntimeClassesAnswerForTheCRCPart) {
  CRC32Context context;
  EXPECT_STREQ(context.GetClassName(), "MirelCL::CRC32Context");
  EXPECT_TRUE(context.IsKindOf(&CRC32Context::m_RuntimeClass));
  EXPECT_FALSE(context.IsKindOf(&XOR32Context::m_RuntimeClass));
  EXPECT_EQ(context.DynamicCast(&CRC32Context::m_RuntimeClass), &context);
  // A bare context does not answer for ZSLObject, while the streams further down do.
  EXPECT_EQ(context.DynamicCast(&ZSLObject::m_RuntimeClass), nullptr);
  // A record of another address but the same name matches.
  ZSLRuntimeClass alias = {"MirelCL::CRC32Context", nullptr, nullptr};
  EXPECT_EQ(context.DynamicCast(&alias), &context);
  XOR32Context x;
  EXPECT_STREQ(x.GetClassName(), "MirelCL::XOR32Context");
  EXPECT_EQ(x.DynamicCast(&XOR32Context::m_RuntimeClass), &x);

  CRC32OutputStream out;
  // Every query now goes through the base pointer, so the answers must come from the object's real
  // type, not from the pointer's.
  ZSLObject* object = &out;
  EXPECT_STREQ(object->GetClassName(), "MirelCL::CRC32OutputStream");
  EXPECT_TRUE(object->IsKindOf(&CRC32OutputStream::m_RuntimeClass));
  EXPECT_TRUE(object->IsKindOf(&MSystem::SOutputStream::m_RuntimeClass));
  EXPECT_TRUE(object->IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_TRUE(object->IsKindOf(&CRC32Context::m_RuntimeClass));
  EXPECT_FALSE(object->IsKindOf(&MSystem::SInputStream::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<MSystem::SOutputStream>(object), &out);
  // The static_cast yields the address of the CRC32Context part, which may differ from that of the
  // ZSLObject part. FromObject has to return that adjusted address.
  EXPECT_EQ(CRC32Context::FromObject(object), static_cast<CRC32Context*>(&out));
  // The stream offers GetXOR32, yet it does not answer for the XOR32Context class.
  EXPECT_EQ(object->DynamicCast(&XOR32Context::m_RuntimeClass), nullptr);

  CRC32InputStream in;
  object = &in;
  EXPECT_STREQ(object->GetClassName(), "MirelCL::CRC32InputStream");
  EXPECT_TRUE(object->IsKindOf(&MSystem::SInputStream::m_RuntimeClass));
  EXPECT_EQ(CRC32Context::FromObject(object), static_cast<CRC32Context*>(&in));
  EXPECT_EQ(CRC32Context::FromObject(nullptr), nullptr);
}

}  // namespace
