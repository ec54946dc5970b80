// Digests against xxHash's own plain (non-dispatching) functions.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/digest.h"
#include "support/temp_dir.h"

namespace platform_digest_test {

// The canonical form fixes the byte order, so the comparison does not depend on how the machine
// stores the hash.
platform::Digest128 Reference(const std::string& bytes) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  platform::Digest128 digest;
  for (int i = 0; i < 16; ++i) digest.bytes[i] = canonical.digest[i];
  return digest;
}

// Gives the same bytes on every run, so a failure repeats. Byte 1 is 2654435761 >> 13 = 324027,
// whose low eight bits are 187.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}


TEST(PlatformDigest, AgreesWithXxh3WholeAndPieceByPieceAndFromAFile) {
  TempDir dir;
  const std::string path = dir.Path() + "/bytes.bin";
  // 200707 bytes; the longest length below, 200700, taken from offset 7 ends exactly at the end of
  // the file.
  const std::string all = Bytes(3 * 65536 + 4099);
  { std::ofstream(path, std::ios::binary) << all; }
  platform::FileHandle file = platform::OpenFile(path.c_str(), platform::FILE_ACCESS_READ, platform::FILE_OPEN_EXISTING);
  ASSERT_NE(file, platform::kInvalidFile);
  // Lengths around the algorithm's and the reader's block sizes, at an odd
  // offset.
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{128}, size_t{129}, size_t{240}, size_t{241},
                   size_t{1024}, size_t{65536}, size_t{65537}, all.size() - 7}) {
    const std::string part = all.substr(7, n);
    EXPECT_EQ(platform::DigestBytes(part.data(), part.size()), Reference(part)) << n;
    platform::DigestState state;
    // Feeds pieces of 1000 bytes and a shorter last one, 1000 and 24 for a length of 1024. For
    // length 0 Update is not called, and Final must still give the digest of no bytes.
    for (size_t at = 0; at < n; at += 1000) state.Update(part.data() + at, std::min<size_t>(1000, n - at));
    EXPECT_EQ(state.Final(), Reference(part)) << n;
    platform::Digest128 fromFile;
    ASSERT_TRUE(platform::DigestFileRange(file, 7, n, &fromFile)) << n;
    EXPECT_EQ(fromFile, Reference(part)) << n;
  }
  // A range past the end of the file is no digest.
  platform::Digest128 digest;
  // 8 + 200700 is 200708, one byte too many.
  EXPECT_FALSE(platform::DigestFileRange(file, 8, all.size() - 7, &digest));
  platform::CloseFile(file);
}

}  // namespace platform_digest_test
