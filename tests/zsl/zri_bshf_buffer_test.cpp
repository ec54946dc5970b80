// The keyed block shuffle, checked bit by bit against a plain reference of
// its permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zsl/zri_bshf_buffer.h"

namespace zri_bshf_buffer_test {

typedef std::vector<uint8_t> Bytes;

// The prepared key by the rule: the text (or the default key), then under
// 32 bytes the fill byte and key[i mod c] + key[i - 1].
Bytes ReferenceKey(const std::string& text) {
  Bytes key(text.begin(), text.end());
  if (key.empty()) key.assign(ZRI_BSHF_DEFAULT_KEY, ZRI_BSHF_DEFAULT_KEY + std::strlen(ZRI_BSHF_DEFAULT_KEY));
  if (key.size() < 32) {
    key.push_back(ZRI_BSHF_FILL_BYTE);
    const size_t c = key.size();
    for (size_t i = c; i < 32; ++i) key.push_back(static_cast<uint8_t>(key[i % c] + key[i - 1]));
  }
  return key;
}

// P for block number `block` (0 = first) of a stream under the key.
std::vector<int> ReferencePermutation(const Bytes& key, size_t block) {
  bool taken[256] = {};
  std::vector<int> p(256);
  size_t s = block % key.size();
  int a = 0;
  for (int n = 0; n < 256; ++n) {
    a = (a + key[s]) % 256;
    s = (s + 1) % key.size();
    auto full = [&](int byte) {
      for (int b = 0; b < 8; ++b)
        if (!taken[byte * 8 + b]) return false;
      return true;
    };
    while (full(a / 8)) a = (a + 8) % 256;
    while (taken[a]) a = a % 8 == 7 ? (a + 9) % 256 : a + 1;
    taken[a] = true;
    p[n] = a;
  }
  return p;
}

int Bit(const uint8_t* block, int n) { return (block[n / 8] >> (7 - n % 8)) & 1; }

Bytes RandomBlock(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(32);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Runs `blocks` blocks through a fresh buffer and returns the last output.
Bytes Shuffle(const char* key, const Bytes& input, size_t blocks, bool encode) {
  ZRIBshfBuffer b;
  b.PrepareKey(key);
  for (size_t i = 0; i < blocks; ++i) {
    std::memcpy(b.InputBlock(), input.data(), 32);
    encode ? b.EncodeBlock() : b.DecodeBlock();
  }
  return Bytes(b.OutputBlock(), b.OutputBlock() + 32);
}


TEST(ZRIBshfBuffer, KeyPreparation) {
  ZRIBshfBuffer b;
  b.PrepareKey("k");
  const Bytes key(reinterpret_cast<const uint8_t*>(b.Key().GetString()),
                  reinterpret_cast<const uint8_t*>(b.Key().GetString()) + b.Key().GetLength());
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key[0], 'k');
  EXPECT_EQ(key[1], ZRI_BSHF_FILL_BYTE);
  EXPECT_EQ(key[2], static_cast<uint8_t>('k' + ZRI_BSHF_FILL_BYTE));  // key[0] + key[1]
  EXPECT_EQ(key, ReferenceKey("k"));
  for (const std::string& text : {std::string(), std::string(31, 'x'), std::string(32, 'y'), std::string(40, 'z')}) {
    b.PrepareKey(text.c_str());
    EXPECT_EQ(b.Key().GetLength(), ReferenceKey(text).size()) << text.size();
    EXPECT_EQ(0, std::memcmp(b.Key().GetString(), ReferenceKey(text).data(), b.Key().GetLength()));
    EXPECT_EQ(b.KeyStart(), 0u);
  }
  ZRIBshfBuffer none;
  none.PrepareKey(nullptr);
  EXPECT_EQ(0, std::memcmp(none.Key().GetString(), ReferenceKey("").data(), 32));
}

TEST(ZRIBshfBuffer, BlocksFollowTheReferencePermutation) {
  // Single bits show where each one goes, in both directions.
  const char* keys[] = {"a", "password", "0123456789abcdef0123456789abcdef", "a forty byte key ......................."};
  for (const char* key : keys) {
    const Bytes k = ReferenceKey(key);
    for (size_t block : {size_t(0), size_t(1), size_t(5), size_t(39), size_t(40)}) {
      const std::vector<int> p = ReferencePermutation(k, block);
      std::vector<bool> seen(256);
      for (int n : p) seen[n] = true;
      ASSERT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "a permutation";
      const Bytes in = RandomBlock(static_cast<uint32_t>(block * 7 + 1));
      const Bytes enc = Shuffle(key, in, block + 1, true);
      const Bytes dec = Shuffle(key, in, block + 1, false);
      for (int n = 0; n < 256; ++n) {
        ASSERT_EQ(Bit(enc.data(), n), Bit(in.data(), p[n])) << key << " block " << block << " bit " << n;
        ASSERT_EQ(Bit(dec.data(), p[n]), Bit(in.data(), n)) << key << " block " << block << " bit " << n;
      }
    }
  }
}

TEST(ZRIBshfBuffer, KeyStartMovesOnPerBlock) {
  const Bytes in = RandomBlock(3);
  EXPECT_NE(Shuffle("pw", in, 1, true), Shuffle("pw", in, 2, true));
  // Decoding undoes encoding for every block number.
  for (size_t k = 1; k <= 100; ++k) {
    const Bytes enc = Shuffle("pw", in, k, true);
    EXPECT_EQ(Shuffle("pw", enc, k, false), in) << k;
  }
  // A 40-byte key cycles through 40 starts.
  ZRIBshfBuffer b;
  b.PrepareKey("a forty byte key .......................");
  for (uint32_t i = 1; i <= 80; ++i) {
    b.EncodeBlock();
    EXPECT_EQ(b.KeyStart(), i % 40);
  }
  // A key of one repeated byte gives every block the same permutation.
  const std::string same(32, 'q');
  EXPECT_EQ(Shuffle(same.c_str(), in, 1, true), Shuffle(same.c_str(), in, 7, true));
}

}  // namespace zri_bshf_buffer_test
