// Writes tests/data/qiv/fixtures.qiv: a small Qiv archive whose encoded
// entries are produced here directly from the stored formats, apart from the
// archive's own coders, so the reader and writer can be checked against it.
//
//   raw.txt            raw bytes
//   sub/raw2.txt       raw bytes in a folder
//   crypt32.bin        32-bit stream cipher, empty password
//   shuffle.bin        block shuffle with a 40-byte key (last: ends the file)
//
// Usage: make_qiv_fixtures OUTPUT
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qiv_builder.h"

namespace {

using qiv_test::Bytes;

// The fixture contents, shared with the test by value only.
std::string FixtureData(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

uint32_t Crc32(const std::string& data) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t r = 0xFFFFFFFFu;
  for (unsigned char b : data) r = table[(r ^ b) & 0xFF] ^ (r >> 8);
  return ~r;
}

// Inverse of an odd value modulo 2^32 (Newton's iteration doubles the
// correct low bits each step).
uint32_t InverseOdd(uint32_t v) {
  uint32_t x = v;
  for (int i = 0; i < 5; ++i) x *= 2u - v * x;
  return x;
}

// Empty password: the key words are zero and the key check is 0, so the
// stored mask is the decipher multiplier v itself and each stored word is
// w * v^-1. The plain bytes are padded with zeros to whole words.
Bytes Cipher32EmptyKey(const std::string& plain, uint32_t v) {
  Bytes padded(plain.begin(), plain.end());
  padded.resize((padded.size() + 3) / 4 * 4, 0);
  uint32_t inverse = InverseOdd(v);
  Bytes out;
  for (size_t i = 0; i < padded.size(); i += 4) {
    uint32_t w = padded[i] | padded[i + 1] << 8 | padded[i + 2] << 16 | static_cast<uint32_t>(padded[i + 3]) << 24;
    qiv_test::Put32(out, w * inverse);
  }
  return out;
}

bool Bit(const uint8_t* block, unsigned n) { return block[n / 8] & (0x80 >> (n % 8)); }

// Source positions of one block's 256 bits for a key of 32 bytes or more,
// starting at key index `start`.
std::vector<unsigned> ShufflePermutation(const std::string& key, size_t start) {
  std::vector<unsigned> p(256);
  uint8_t taken[32] = {};
  size_t s = start;
  uint8_t a = 0;
  for (unsigned n = 0; n < 256; ++n) {
    a = static_cast<uint8_t>(a + static_cast<uint8_t>(key[s]));
    while (taken[a / 8] == 0xFF) a = static_cast<uint8_t>(a + 8);
    while (taken[a / 8] & (0x80 >> (a % 8))) a = static_cast<uint8_t>(a + (a % 8 == 7 ? 9 : 1));
    taken[a / 8] |= static_cast<uint8_t>(0x80 >> (a % 8));
    p[n] = a;
    s = s + 1 == key.size() ? 0 : s + 1;
  }
  return p;
}

// Scrambled blocks (the last one zero-padded), then the 4-byte XOR checksum.
Bytes Shuffle(const std::string& plain, const std::string& key) {
  Bytes out;
  size_t blocks = (plain.size() + 31) / 32;
  for (size_t k = 0; k < blocks; ++k) {
    uint8_t in[32] = {};
    for (size_t i = 0; i < 32 && k * 32 + i < plain.size(); ++i) in[i] = static_cast<uint8_t>(plain[k * 32 + i]);
    std::vector<unsigned> p = ShufflePermutation(key, k % key.size());
    uint8_t block[32] = {};
    for (unsigned n = 0; n < 256; ++n)
      if (Bit(in, p[n])) block[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    out.insert(out.end(), block, block + 32);
  }
  uint8_t sum[4] = {};
  for (size_t i = 0; i < plain.size(); ++i) sum[i % 4] ^= static_cast<uint8_t>(plain[i]);
  out.insert(out.end(), sum, sum + 4);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_qiv_fixtures OUTPUT\n");
    return 2;
  }
  const std::string kShuffleKey = "forty bytes of shuffle key: 0123456789AB";
  if (kShuffleKey.size() != 40) return 2;
  const uint32_t kMultiplier = 0x9E3779B1u;  // odd

  std::string raw = "Plain text stored as it is.\n";
  std::string raw2 = FixtureData(300, 7);
  std::string cipherPlain = FixtureData(45, 11);
  std::string shufflePlain = FixtureData(100, 13);

  qiv_test::Entry cipher = qiv_test::File("crypt32.bin", "", 0x20000000);
  Bytes stored = Cipher32EmptyKey(cipherPlain, kMultiplier);
  cipher.data.assign(stored.begin(), stored.end());
  cipher.plainLength = static_cast<int64_t>(cipherPlain.size());
  Bytes extra;
  qiv_test::Put32(extra, Crc32(cipherPlain));
  qiv_test::Put32(extra, kMultiplier);
  cipher.extra.assign(extra.begin(), extra.end());

  qiv_test::Entry shuffle = qiv_test::File("shuffle.bin", "", 0x40000000);
  stored = Shuffle(shufflePlain, kShuffleKey);
  shuffle.data.assign(stored.begin(), stored.end());
  shuffle.plainLength = static_cast<int64_t>(shufflePlain.size());

  Bytes archive = qiv_test::Archive({qiv_test::File("raw.txt", raw), qiv_test::Folder("sub", {qiv_test::File("raw2.txt", raw2)}),
                                     cipher, shuffle});
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(archive.data(), 1, archive.size(), f) == archive.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: write failed\n", argv[1]);
    return 1;
  }
  return 0;
}
