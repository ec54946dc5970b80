#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kolmo_streams.h"
#include "zsl/mgl_crypt32_streams.h"
#include "zsl/mgl_simple_crypt32.h"
#include "zsl/zsl_bytes.h"

namespace mgl_crypt32_test {

using Kolmo::MGLDecrypt32InputStream;
using Kolmo::MGLEncrypt32OutputStream;
using Kolmo::MGLSimpleCrypt32Context;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The key block as the stored format defines it, from the key's UTF-8 bytes
// (with the format's factor constants written out).
std::vector<uint8_t> ReferenceKeyBlock(const std::string& k) {
  std::vector<uint8_t> key(32, 0);
  size_t n = k.size();
  for (size_t i = 0; i < n; ++i) key[i % 32] ^= static_cast<uint8_t>(~k[i]);
  if (n == 0) return key;
  uint8_t f = 0x6B;
  size_t i = 0;
  for (size_t j = n % 32; j < 32; ++j) {
    key[j] ^= static_cast<uint8_t>(static_cast<uint8_t>(~k[i]) * f);
    if (++i == n) i = 0, f = static_cast<uint8_t>(f * 13 + 7);
  }
  return key;
}

std::vector<uint8_t> KeyBlock(const MGLSimpleCrypt32Context& c) {
  std::vector<uint8_t> key(32);
  for (int w = 0; w < 8; ++w) zslStore32(key.data() + 4 * w, c.GetKeyWord(w));
  return key;
}

struct KeyCase {
  const char16_t* text;
  std::string utf8;  // the bytes the key is derived from
};

const KeyCase kKeys[] = {
    {u"", ""},
    {u"password", "password"},
    {u"日本語のキー", reinterpret_cast<const char*>(u8"日本語のキー")},
    // Each half of a surrogate pair becomes its own three-byte sequence.
    {u"a\U0001F600b", "a\xED\xA0\xBD\xED\xB8\x80" "b"},
    {u"abcde", "abcde"},
    {u"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
    {u"0123456789abcdef0123456789abcdefX", "0123456789abcdef0123456789abcdefX"},
    {u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
};

TEST(MglCrypt32Test, KeyCheckAndKeyBlockFollowTheKeyBytes) {
  for (const KeyCase& c : kKeys) {
    MGLSimpleCrypt32Context context;
    context.InitKey(c.text);
    uint32_t zlib = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(c.utf8.data()), static_cast<uInt>(c.utf8.size())));
    EXPECT_EQ(context.GetKeyCheck(), zlib) << c.utf8;
    EXPECT_EQ(KeyBlock(context), ReferenceKeyBlock(c.utf8)) << c.utf8;
  }
  // An empty key: a zero key block and the CRC of nothing.
  MGLSimpleCrypt32Context empty;
  empty.InitKey(nullptr);
  EXPECT_EQ(KeyBlock(empty), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(empty.GetKeyCheck(), 0u);
}

TEST(MglCrypt32Test, KeysOfWholeBlocksGetTheSecondPassOverEveryByte) {
  for (size_t len : {32u, 64u}) {
    std::string text;
    std::u16string wide;
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26), wide += static_cast<char16_t>('a' + i % 26);
    MGLSimpleCrypt32Context context;
    context.InitKey(wide.c_str());
    std::vector<uint8_t> key = KeyBlock(context);
    for (size_t j = 0; j < 32; ++j) {
      uint8_t firstPass = 0;
      for (size_t i = j; i < len; i += 32) firstPass ^= static_cast<uint8_t>(~text[i]);
      EXPECT_NE(key[j], firstPass) << len << " " << j;
    }
  }
}

TEST(MglCrypt32Test, EmptyKeyDeciphersHandComputedWords) {
  MGLSimpleCrypt32Context context;
  context.InitKey(u"");
  context.SetMultiplier(3);
  EXPECT_EQ(context.GetMultiplier(), 3u);
  uint8_t block[12];
  zslStore32(block, 1);
  zslStore32(block + 4, 0x55555556u);
  zslStore32(block + 8, 0x80000001u);
  EXPECT_EQ(context.AppendData(block, 12), 12u);
  EXPECT_EQ(context.DecryptBlock(), 12u);
  EXPECT_EQ(context.GetCount(), 0u);
  EXPECT_EQ(zslLoad32(context.GetBlock()), 3u);
  EXPECT_EQ(zslLoad32(context.GetBlock() + 4), 2u);
  EXPECT_EQ(zslLoad32(context.GetBlock() + 8), 0x80000003u);
  // A partial block: 5 bytes are two words.
  context.ResetBlock();
  EXPECT_EQ(context.AppendData("\x01\0\0\0\x02", 5), 5u);
  context.PadBlock();
  EXPECT_EQ(context.DecryptBlock(), 8u);
  EXPECT_EQ(zslLoad32(context.GetBlock() + 4), 6u);
}

TEST(MglCrypt32Test, BlockOperations) {
  MGLSimpleCrypt32Context c;
  std::vector<uint8_t> data = RandomBytes(40, 1);
  EXPECT_EQ(c.AppendData(data.data(), 20), 20u);
  EXPECT_FALSE(c.IsBlockFull());
  EXPECT_EQ(c.AppendData(data.data() + 20, 20), 12u);
  EXPECT_TRUE(c.IsBlockFull());
  EXPECT_EQ(c.AppendData(data.data(), 5), 0u);
  uint8_t out[32];
  EXPECT_EQ(c.FetchBlock(out), 32u);
  EXPECT_EQ(std::memcmp(out, data.data(), 32), 0);
  c.ResetBlock();
  EXPECT_EQ(c.GetCount(), 0u);
  EXPECT_EQ(c.EncryptBlock(), 0u);
  c.AppendData(data.data(), 3);
  c.PadBlock();
  c.FetchBlock(out);
  EXPECT_EQ(std::memcmp(out, data.data(), 3), 0);
  for (int i = 3; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;

  EXPECT_STREQ(c.GetClassName(), "Kolmo::MGLSimpleCrypt32Context");
  EXPECT_EQ(c.DynamicCast(&MGLSimpleCrypt32Context::m_RuntimeClass), &c);
  EXPECT_EQ(c.DynamicCast(&ZSLObject::m_RuntimeClass), nullptr);
}

TEST(MglCrypt32Test, MultipliersAndTransformsUndoEachOther) {
  std::mt19937 rng(42);
  for (uint32_t odd : {1u, 3u, 0xFFFFFFFFu, 0x80000001u, 12345677u})
    EXPECT_EQ(odd * MGLSimpleCrypt32Context::InverseModulo2To32(odd), 1u) << odd;
  EXPECT_EQ(MGLSimpleCrypt32Context::InverseModulo2To32(2), 0u);
  for (int round = 0; round < 50; ++round) {
    std::u16string key;
    for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) key += static_cast<char16_t>(1 + rng() % 0xFFFE);
    MGLSimpleCrypt32Context writer, reader;
    writer.InitKey(key.c_str());
    uint32_t masked = writer.GenerateMultiplier();
    reader.InitKey(key.c_str());
    reader.SetMultiplier(masked);
    EXPECT_EQ(reader.GetMultiplier() & 1, 1u);
    EXPECT_EQ(writer.GetMultiplier() * reader.GetMultiplier(), 1u);

    std::vector<uint8_t> plain = RandomBytes(32, rng());
    uint32_t count = 1 + rng() % 32;
    writer.AppendData(plain.data(), count);
    writer.PadBlock();
    uint32_t produced = writer.EncryptBlock();
    EXPECT_EQ(produced, (count + 3) & ~3u);
    // Each word follows w' = (w XOR k) * m, the block padded with zeros.
    std::vector<uint8_t> padded(plain.begin(), plain.begin() + count);
    padded.resize(32, 0);
    for (uint32_t w = 0; w < produced / 4; ++w)
      EXPECT_EQ(zslLoad32(writer.GetBlock() + 4 * w),
                (zslLoad32(padded.data() + 4 * w) ^ writer.GetKeyWord(w)) * writer.GetMultiplier());
    reader.AppendData(writer.GetBlock(), produced);
    EXPECT_EQ(reader.DecryptBlock(), produced);
    EXPECT_EQ(std::memcmp(reader.GetBlock(), plain.data(), count), 0);

    // CopyKey carries the key and the multiplier.
    MGLSimpleCrypt32Context copy;
    copy.CopyKey(reader);
    EXPECT_EQ(copy.GetMultiplier(), reader.GetMultiplier());
    EXPECT_EQ(copy.GetKeyCheck(), reader.GetKeyCheck());
    EXPECT_EQ(KeyBlock(copy), KeyBlock(reader));
  }
}

// Writes the data through the enciphering filter in pieces of `piece` bytes.
std::vector<uint8_t> Encipher(const std::vector<uint8_t>& plain, const char16_t* key, uint32_t* masked,
                              uint32_t piece) {
  MemoryOutput out;
  MGLEncrypt32OutputStream stream(&out);
  stream.InitKey(key);
  *masked = stream.GenerateMultiplier();
  for (size_t at = 0; at < plain.size(); at += piece) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, plain.size() - at));
    EXPECT_EQ(stream.Write(plain.data() + at, n), n);
  }
  EXPECT_EQ(stream.Finish(), 0);
  return out.data_;
}

std::vector<uint8_t> Decipher(const std::vector<uint8_t>& cipher, const char16_t* key, uint32_t masked,
                              uint32_t inputPiece, uint32_t readPiece) {
  MemoryInput in(cipher, inputPiece);
  MGLDecrypt32InputStream stream(&in);
  stream.InitKey(key);
  stream.SetMultiplier(masked);
  std::vector<uint8_t> plain;
  std::vector<uint8_t> buffer(readPiece);
  while (uint32_t n = stream.Read(buffer.data(), readPiece)) plain.insert(plain.end(), buffer.begin(), buffer.begin() + n);
  EXPECT_EQ(stream.Read(buffer.data(), readPiece), 0u);
  return plain;
}

TEST(MglCrypt32Test, FiltersRoundTripEverySmallSize) {
  const char16_t* key = u"鍵 key";
  for (size_t n = 0; n <= 100; ++n) {
    std::vector<uint8_t> plain = RandomBytes(n, static_cast<uint32_t>(n));
    uint32_t masked;
    std::vector<uint8_t> cipher = Encipher(plain, key, &masked, 1 + n % 7);
    ASSERT_EQ(cipher.size(), (n + 3) & ~size_t{3}) << n;
    std::vector<uint8_t> expected = plain;
    expected.resize(cipher.size(), 0);  // deciphered data comes padded to words
    EXPECT_EQ(Decipher(cipher, key, masked, 1 + n % 13, 1 + n % 5), expected) << n;
  }
  // 5 bytes are 2 words, and 8 bytes come back.
  std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  uint32_t masked;
  std::vector<uint8_t> cipher = Encipher(five, key, &masked, 5);
  EXPECT_EQ(cipher.size(), 8u);
  EXPECT_EQ(Decipher(cipher, key, masked, 100, 100), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(MglCrypt32Test, FiltersRoundTripAMebibyteInOddPieces) {
  std::vector<uint8_t> plain = RandomBytes(1 << 20, 9);
  plain.resize(plain.size() - 3);
  uint32_t masked;
  std::vector<uint8_t> cipher = Encipher(plain, u"k", &masked, 4099);
  ASSERT_EQ(cipher.size(), (plain.size() + 3) & ~size_t{3});
  // Blocks are independent: equal plain blocks give equal cipher blocks.
  std::vector<uint8_t> zeros(64, 0);
  uint32_t masked2;
  std::vector<uint8_t> twice = Encipher(zeros, u"k", &masked2, 64);
  EXPECT_EQ(std::memcmp(twice.data(), twice.data() + 32, 32), 0);

  std::vector<uint8_t> back = Decipher(cipher, u"k", masked, 333, 1021);
  ASSERT_EQ(back.size(), cipher.size());
  back.resize(plain.size());
  EXPECT_EQ(back, plain);
  // Another key reads other bytes, without an error.
  std::vector<uint8_t> wrong = Decipher(cipher, u"K", masked, 512, 4096);
  ASSERT_EQ(wrong.size(), cipher.size());
  wrong.resize(plain.size());
  EXPECT_NE(wrong, plain);
}

TEST(MglCrypt32Test, ShortWritesAreReportedByWriteAndFinish) {
  std::vector<uint8_t> plain = RandomBytes(100, 4);
  {
    // The second block is cut short: only the first block's bytes count.
    MemoryOutput out(40);
    MGLEncrypt32OutputStream stream(&out);
    stream.InitKey(u"x");
    stream.GenerateMultiplier();
    EXPECT_EQ(stream.Write(plain.data(), 100), 32u);
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_EQ(stream.Write(plain.data(), 10), 0u);
    EXPECT_EQ(stream.Finish(), 1);
  }
  {
    // A partial block held from an earlier call fails with the next block:
    // the bytes of this call before it count.
    MemoryOutput out(32);
    MGLEncrypt32OutputStream stream(&out);
    stream.InitKey(u"x");
    stream.GenerateMultiplier();
    EXPECT_EQ(stream.Write(plain.data(), 40), 40u);
    EXPECT_EQ(stream.Write(plain.data() + 40, 30), 0u);
    EXPECT_EQ(stream.Finish(), 1);
  }
  {
    // Every block fits, the last words do not.
    MemoryOutput out(64);
    MGLEncrypt32OutputStream stream(&out);
    stream.InitKey(u"x");
    stream.GenerateMultiplier();
    EXPECT_EQ(stream.Write(plain.data(), 70), 70u);
    EXPECT_EQ(stream.Finish(), 1);
  }
  {
    MemoryOutput out(72);
    MGLEncrypt32OutputStream stream(&out);
    stream.InitKey(u"x");
    stream.GenerateMultiplier();
    EXPECT_EQ(stream.Write(plain.data(), 70), 70u);
    EXPECT_EQ(stream.Finish(), 0);
    EXPECT_EQ(out.data_.size(), 72u);
  }
  MGLEncrypt32OutputStream detached;
  EXPECT_EQ(detached.Write(plain.data(), 10), 0u);
  EXPECT_EQ(detached.Finish(), 0);
  MGLDecrypt32InputStream noInput;
  uint8_t buffer[8];
  EXPECT_EQ(noInput.Read(buffer, 8), 0u);
}

TEST(MglCrypt32Test, FiltersAnswerTheirRuntimeClasses) {
  MGLEncrypt32OutputStream out;
  MGLDecrypt32InputStream in;
  ZSLObject* o = &out;
  ZSLObject* i = &in;
  EXPECT_STREQ(o->GetClassName(), "Kolmo::MGLEncrypt32OutputStream");
  EXPECT_STREQ(i->GetClassName(), "Kolmo::MGLDecrypt32InputStream");
  EXPECT_NE(zsl_cast<MSystem::SOutputStream>(o), nullptr);
  EXPECT_NE(zsl_cast<MSystem::SInputStream>(i), nullptr);
  EXPECT_EQ(zsl_cast<MSystem::SInputStream>(o), nullptr);
}

}  // namespace
