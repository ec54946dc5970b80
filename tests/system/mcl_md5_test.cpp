/*
 * Checks MD5Context against known digests and against OpenSSL. Messages go in by Update, whole or
 * in pieces, and come out along two paths: Finish with GetDigestText, or Flush with GetDigest and
 * GetDigestHex, which read the state itself. The static Compute and WriteDigestText do the same
 * work in one shot. Lengths near the 64-byte block edge get the most attention, because there the
 * padding changes from one block to two. The closing step must come before the digest is read and
 * must run once per message.
 */
#include "system/mcl_md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace mcl_md5_test {

using MirelCL::MD5Context;

// Narrowing each unit to char loses nothing for hex digits, which are ASCII. The copy ends at the
// first zero unit.
std::string Text(const MSystem::SString& s) {
  std::string out;
  for (const char16_t* p = s.GetString(); *p; ++p) out += char(*p);
  return out;
}

TEST(MD5Context, Rfc1321Vectors) {
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    MD5Context md5;
    md5.Update(c.message, uint32_t(std::strlen(c.message)));
    md5.Finish();
    EXPECT_EQ(Text(md5.GetDigestText()), c.digest) << c.message;

    // Fed one byte at a time, across block edges, the result is the same.
    md5.Reset();
    // The empty message makes no Update call here, so Finish has to work straight after Reset. The
    // 80-byte message fills one block and leaves 16 bytes for the next.
    for (const char* p = c.message; *p; ++p) md5.Update(p, 1);
    md5.Finish();
    EXPECT_EQ(Text(md5.GetDigestText()), c.digest) << c.message;
  }
}

// Padding needs at least 9 bytes: one marker byte and an 8-byte length. 55 + 9 = 64 just fills the
// block, while 56 and 63 spill into a second one; 64 leaves an empty tail and takes a whole block
// of padding.
TEST(MD5Context, PaddingEdges) {
  // 55, 56, 63 and 64 bytes take one or two padding blocks.
  struct Case {
    uint32_t n;
    const char* digest;
  } cases[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65"},
      {56, "3B0C8AC703F828B04C6C197006D17218"},
      {63, "B06521F39153D618550606BE297466D5"},
      {64, "014842D480B571495A4A0363793F7367"},
  };
  for (const Case& c : cases) {
    std::string message(c.n, 'a');
    uint8_t digest[16];
    MD5Context::Compute(message.data(), c.n, digest);
    MSystem::SString text;
    MD5Context::WriteDigestText(digest, text);
    EXPECT_EQ(Text(text), c.digest) << c.n;
  }
}

}  // namespace

namespace mcl_md5_test {

// Initialize / Update / Flush / GetDigestHex: the digest read from the
// state, in pieces of any size, and what a second Flush does.
TEST(MD5Context, FlushWritesTheDigestIntoTheState) {
  const std::string message = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const char* expected = "57EDF4A22BE3C955AC49DA2E2107B67A";
  // 64 ends the first piece exactly on the block edge, 65 leaves one byte over to be joined by the
  // next 15, and 80 passes the whole message in one call.
  for (uint32_t piece : {1u, 64u, 65u, 80u}) {
    MD5Context md5;
    md5.Initialize();
    for (uint32_t at = 0; at < message.size(); at += piece)
      md5.Update(message.data() + at, std::min<uint32_t>(piece, uint32_t(message.size()) - at));
    md5.Flush();
    MSystem::SString hex;
    md5.GetDigestHex(hex);
    EXPECT_EQ(Text(hex), expected) << piece;
  }
  // Before Flush the state words are the chaining state: the initial words.
  MD5Context md5;
  uint8_t state[16];
  md5.GetDigest(state);
  // The first state word is 0x67452301; stored low byte first it reads 01 23 45 67, and the other
  // three follow the same way.
  const uint8_t initial[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                               0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(std::memcmp(state, initial, 16), 0);
  // A second Flush pads again: the state no longer is the digest.
  md5.Update("abc", 3);
  md5.Flush();
  MSystem::SString once, twice;
  md5.GetDigestHex(once);
  // This is the digest of "abc" alone, so the earlier GetDigest on the unflushed context left its
  // state unchanged.
  EXPECT_EQ(Text(once), "900150983CD24FB0D6963F7D28E17F72");
  md5.Flush();
  md5.GetDigestHex(twice);
  EXPECT_NE(Text(twice), Text(once));
  EXPECT_STREQ(md5.GetClassName(), "MirelCL::MD5Context");
  EXPECT_TRUE(md5.IsKindOf(&MD5Context::m_RuntimeClass));
}

TEST(MD5Context, FlushAtThePaddingEdgesMatchesTheOneShotDigest) {
  // The same edge comes back one block later: 119 + 9 = 128 fills two blocks, and 120 needs a
  // third. Length 0 is padding alone.
  for (uint32_t n : {0u, 55u, 56u, 57u, 63u, 64u, 119u, 120u}) {
    const std::string message(n, 'q');
    uint8_t oneShot[16], flushed[16];
    MD5Context::Compute(message.data(), n, oneShot);
    MD5Context md5;
    md5.Update(message.data(), n);
    md5.Flush();
    md5.GetDigest(flushed);
    EXPECT_EQ(std::memcmp(oneShot, flushed, 16), 0) << n;
  }
}

}  // namespace

// OpenSSL's MD5 as the oracle: 10^3 random inputs of random lengths (over
// the 55/56/64 padding edges and several blocks), each fed in random
// pieces, flushed and read both ways.
namespace mcl_md5_test {

// The digits are upper case because the result is compared as text with GetDigestHex. Each byte
// gives its high half first: 0xD4 becomes "D4".
std::string OpenSslHex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

TEST(MD5Context, AgreesWithOpenSslInRandomPieces) {
  std::mt19937 rng(1321);
  for (int round = 0; round < 1000; ++round) {
    // The first 200 rounds stay below 130 bytes, so that many of them fall near the padding edges;
    // the later ones run to 2999 bytes and cover many blocks.
    std::vector<uint8_t> bytes(rng() % (round < 200 ? 130 : 3000));
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    MD5Context context;
    context.Initialize();
    for (size_t at = 0; at < bytes.size();) {
      // The 1 + keeps a piece from being empty, so every pass advances. An empty input skips the
      // loop and is flushed right after Initialize.
      size_t piece = std::min<size_t>(bytes.size() - at, 1 + rng() % 200);
      context.Update(bytes.data() + at, static_cast<uint32_t>(piece));
      at += piece;
    }
    context.Flush();
    MSystem::SString hex;
    context.GetDigestHex(hex);
    const std::string expected = OpenSslHex(bytes);
    ASSERT_EQ(Text(hex), expected) << "round " << round << ", " << bytes.size() << " bytes";
    // The raw bytes are compared as well, so a wrong state can be told from wrong hex formatting.
    // Reading them after the hex also shows that GetDigestHex leaves the state intact.
    uint8_t digest[MD5Context::kDigestBytes];
    context.GetDigest(digest);
    unsigned char oracle[MD5_DIGEST_LENGTH];
    EVP_Digest(bytes.data(), bytes.size(), oracle, nullptr, EVP_md5(), nullptr);
    ASSERT_EQ(std::memcmp(digest, oracle, sizeof digest), 0) << "round " << round;
  }
}

}  // namespace
