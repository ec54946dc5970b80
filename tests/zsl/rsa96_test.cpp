#include <gmp.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "kolmo_streams.h"
#include "zsl/mgl_rsa96_streams.h"
#include "zsl/rsa96_crypt_context.h"

namespace rsa96_test {

using Kolmo::MGLDecryptRSA96InputStream;
using Kolmo::MGLEncryptRSA96OutputStream;
using Kolmo::RSA96CryptContext;
using Kolmo::UInt192;
using kolmo_test::MemoryInput;
using kolmo_test::MemoryOutput;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void ToMpz(mpz_t z, const UInt192& x) {
  uint32_t w[6];
  for (int i = 0; i < 6; ++i) w[i] = x.Word(i);
  mpz_import(z, 6, -1, 4, 0, 0, w);
}

uint32_t NextPrimeFrom(uint32_t e) {
  mpz_t z;
  mpz_init_set_ui(z, e - 1);
  mpz_nextprime(z, z);
  uint32_t p = static_cast<uint32_t>(mpz_get_ui(z));
  mpz_clear(z);
  return p;
}

TEST(Rsa96Test, KeyTextGivesMasksAndExponent) {
  RSA96CryptContext empty;
  empty.SetKey(u"");
  EXPECT_TRUE(empty.GetBlockMask().IsZero());
  EXPECT_TRUE(empty.GetKeyMask().IsZero());
  EXPECT_EQ(empty.GetPublicExponent(), UInt192(65537));
  RSA96CryptContext none;
  none.SetKey(nullptr);
  EXPECT_EQ(none.GetPublicExponent(), UInt192(65537));

  // One character: its code OR 0x10001, raised by 2 to the next prime.
  for (char16_t c : {u'A', u'あ', u'\x0001', u'\xFFFF'}) {
    const char16_t text[] = {c, 0};
    RSA96CryptContext context;
    context.SetKey(text);
    EXPECT_EQ(context.GetPublicExponent(), UInt192(NextPrimeFrom(c | 0x10001u))) << int(c);
  }
  // Exclusive or of every unit.
  RSA96CryptContext two;
  two.SetKey(u"ab");
  EXPECT_EQ(two.GetPublicExponent(), UInt192(NextPrimeFrom((u'a' ^ u'b') | 0x10001u)));

  // The masks come from the CRC-32 of the UTF-8 bytes, through the fixed
  // chain of the format (written out here).
  const char16_t* text = u"鍵";
  const unsigned char utf8[] = {0xE9, 0x8D, 0xB5};
  uint32_t word = static_cast<uint32_t>(crc32(0, utf8, 3));
  RSA96CryptContext context;
  context.SetKey(text);
  const struct { uint32_t m; bool complement; } chain[6] = {
      {0x6A09u, true}, {0xBB67u, false}, {0x3C6Fu, true}, {0xA54Fu, false}, {0x510Fu, true}, {0x9B05u, false}};
  for (int i = 0; i < 6; ++i) {
    word = (chain[i].complement ? ~word : word) * chain[i].m;
    const UInt192& mask = i < 3 ? context.GetBlockMask() : context.GetKeyMask();
    EXPECT_EQ(mask.Word(i % 3), word) << i;
  }
  for (int i = 3; i < 6; ++i) EXPECT_EQ(context.GetBlockMask().Word(i) | context.GetKeyMask().Word(i), 0u);
}

// No exponent before SetKey: no key pair, 0 at once, D and N untouched.
TEST(Rsa96Test, NoKeyPairWithoutAnExponent) {
  RSA96CryptContext context;
  EXPECT_FALSE(context.HasExponent());
  EXPECT_TRUE(context.GenerateKeyPair().IsZero());
  EXPECT_TRUE(context.GetModulus().IsZero());
  EXPECT_TRUE(context.GetPrivateExponent().IsZero());
  context.SetKey(u"");
  EXPECT_TRUE(context.HasExponent());
  EXPECT_FALSE(context.GenerateKeyPair().IsZero());
}

TEST(Rsa96Test, GeneratedPairsEncipherAsRSAAndRoundTrip) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4; ++round) {
    RSA96CryptContext receiver, sender;
    receiver.SetKey(u"shared text");
    sender.SetKey(u"shared text");
    UInt192 masked = receiver.GenerateKeyPair();
    EXPECT_EQ(masked.BitLength() <= 96, true);
    const UInt192& n = receiver.GetModulus();
    EXPECT_EQ(masked ^ receiver.GetKeyMask(), n);
    EXPECT_GE(n.BitLength(), 95);
    EXPECT_LE(n.BitLength(), 96);
    EXPECT_FALSE(n.IsPrime());
    sender.SetPublicKey(masked);
    EXPECT_EQ(sender.GetModulus(), n);

    mpz_t zn, ze, zm, zc;
    mpz_inits(zn, ze, zm, zc, nullptr);
    ToMpz(zn, n);
    ToMpz(ze, receiver.GetPublicExponent());
    for (int b = 0; b < 20; ++b) {
      std::vector<uint8_t> plain = RandomBytes(11, rng());
      uint8_t cipher[12], back[11];
      sender.EncryptBlock(plain.data(), cipher);
      // c XOR M1 = m^E mod N, checked with GMP.
      UInt192 c = UInt192::FromBytes(cipher, 12) ^ sender.GetBlockMask();
      ToMpz(zm, UInt192::FromBytes(plain.data(), 11));
      mpz_powm(zm, zm, ze, zn);
      ToMpz(zc, c);
      EXPECT_EQ(mpz_cmp(zm, zc), 0);
      receiver.DecryptBlock(cipher, back);
      EXPECT_EQ(std::memcmp(back, plain.data(), 11), 0);
    }
    mpz_clears(zn, ze, zm, zc, nullptr);
  }
}

struct Pair {
  MemoryOutput out;
  MGLEncryptRSA96OutputStream writer{&out};
  explicit Pair(const char16_t* senderKey, const UInt192& publicKey) {
    writer.SetKey(senderKey);
    writer.SetPublicKey(publicKey);
  }
};

std::vector<uint8_t> ReadAll(MGLDecryptRSA96InputStream& reader, uint32_t piece) {
  std::vector<uint8_t> plain, buffer(piece);
  while (uint32_t n = reader.Read(buffer.data(), piece)) plain.insert(plain.end(), buffer.begin(), buffer.begin() + n);
  return plain;
}

TEST(Rsa96Test, StreamsFillTheLastBlockAndRoundTrip) {
  MGLDecryptRSA96InputStream reader;
  reader.SetKey(u"text");
  UInt192 publicKey = reader.GenerateKeyPair();

  {
    // 5 bytes: one block; they come back followed by six fill bytes.
    Pair p(u"text", publicKey);
    EXPECT_EQ(p.writer.Write("\x01\x02\x03\x04\x05", 5), 5u);
    EXPECT_TRUE(p.out.data_.empty());
    EXPECT_EQ(p.writer.Finish(), 0);
    ASSERT_EQ(p.out.data_.size(), 12u);
    MemoryInput source(p.out.data_);
    reader.SetInputStream(&source);
    EXPECT_EQ(ReadAll(reader, 64), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
  {
    // 132 bytes fill the buffer: 144 bytes out before Finish, none after.
    Pair p(u"text", publicKey);
    std::vector<uint8_t> data = RandomBytes(132, 1);
    EXPECT_EQ(p.writer.Write(data.data(), 132), 132u);
    EXPECT_EQ(p.out.data_.size(), 144u);
    EXPECT_EQ(p.writer.Finish(), 0);
    EXPECT_EQ(p.out.data_.size(), 144u);
    EXPECT_EQ(p.out.calls.size(), 1u);
  }
  std::mt19937 rng(3);
  for (size_t n : {0u, 1u, 10u, 11u, 12u, 131u, 133u, 287u, 5000u}) {
    Pair p(u"text", publicKey);
    std::vector<uint8_t> data = RandomBytes(n, static_cast<uint32_t>(n));
    for (size_t at = 0; at < n;) {
      uint32_t k = static_cast<uint32_t>(std::min<size_t>(1 + rng() % 50, n - at));
      ASSERT_EQ(p.writer.Write(data.data() + at, k), k);
      at += k;
    }
    EXPECT_EQ(p.writer.Finish(), 0);
    size_t blocks = (n + 10) / 11;
    ASSERT_EQ(p.out.data_.size(), blocks * 12) << n;
    MGLDecryptRSA96InputStream r(nullptr);
    r.SetKey(u"text");
    static_cast<RSA96CryptContext&>(r) = static_cast<const RSA96CryptContext&>(reader);
    MemoryInput source(p.out.data_, 1 + static_cast<uint32_t>(n % 17));
    r.SetInputStream(&source);
    std::vector<uint8_t> back = ReadAll(r, 1 + static_cast<uint32_t>(n % 29));
    std::vector<uint8_t> expected = data;
    expected.resize(blocks * 11, 0xFF);
    EXPECT_EQ(back, expected) << n;
  }
  {
    // The sender keyed with another text enciphers for another modulus and
    // masks: the receiver reads other bytes.
    Pair p(u"other", publicKey);
    std::vector<uint8_t> data = RandomBytes(110, 5);
    p.writer.Write(data.data(), 110);
    p.writer.Finish();
    MGLDecryptRSA96InputStream r;
    static_cast<RSA96CryptContext&>(r) = static_cast<const RSA96CryptContext&>(reader);
    MemoryInput source(p.out.data_);
    r.SetInputStream(&source);
    std::vector<uint8_t> back = ReadAll(r, 200);
    EXPECT_EQ(back.size(), 110u);
    EXPECT_NE(back, data);
  }
}

TEST(Rsa96Test, ShortWritesAreReported) {
  RSA96CryptContext receiver;
  receiver.SetKey(u"k");
  UInt192 publicKey = receiver.GenerateKeyPair();
  std::vector<uint8_t> data = RandomBytes(300, 2);
  {
    MemoryOutput out(100);
    MGLEncryptRSA96OutputStream writer(&out);
    writer.SetKey(u"k");
    writer.SetPublicKey(publicKey);
    EXPECT_EQ(writer.Write(data.data(), 300), 0u);
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_EQ(writer.Write(data.data(), 1), 0u);
    EXPECT_EQ(writer.Finish(), 1);
  }
  {
    MemoryOutput out(150);
    MGLEncryptRSA96OutputStream writer(&out);
    writer.SetKey(u"k");
    writer.SetPublicKey(publicKey);
    EXPECT_EQ(writer.Write(data.data(), 140), 140u);
    EXPECT_EQ(writer.Finish(), 1);
  }
  MGLEncryptRSA96OutputStream detached;
  EXPECT_EQ(detached.Write(data.data(), 10), 0u);
  EXPECT_EQ(detached.Finish(), 0);
  MGLDecryptRSA96InputStream noInput;
  uint8_t buffer[4];
  EXPECT_EQ(noInput.Read(buffer, 4), 0u);
  // Truncated input: a partial last block is dropped, nothing crashes.
  MemoryInput partial(RandomBytes(17, 3));
  MGLDecryptRSA96InputStream reader(&partial);
  static_cast<RSA96CryptContext&>(reader) = receiver;
  EXPECT_EQ(ReadAll(reader, 64).size(), 11u);
  // A context without a modulus enciphers to the mask alone.
  RSA96CryptContext blank;
  uint8_t cipher[12], plain[11] = {1};
  blank.EncryptBlock(plain, cipher);
  blank.DecryptBlock(cipher, plain);
  EXPECT_EQ(plain[0], 0);
}

TEST(Rsa96Test, RuntimeClasses) {
  MGLEncryptRSA96OutputStream out;
  MGLDecryptRSA96InputStream in;
  EXPECT_STREQ(static_cast<ZSLObject*>(&out)->GetClassName(), "Kolmo::MGLEncryptRSA96OutputStream");
  EXPECT_STREQ(static_cast<ZSLObject*>(&in)->GetClassName(), "Kolmo::MGLDecryptRSA96InputStream");
  RSA96CryptContext c;
  EXPECT_STREQ(c.GetClassName(), "Kolmo::RSA96CryptContext");
  EXPECT_EQ(c.DynamicCast(&RSA96CryptContext::m_RuntimeClass), &c);
  EXPECT_TRUE(c.GetModulus().IsZero());
}

}  // namespace
