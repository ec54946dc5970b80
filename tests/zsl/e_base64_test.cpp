/*
 * Checks Base64 encoding and decoding against fixed pairs and by sending byte runs both ways.
 * Encode and Contents turn the library's string and buffer types into std::string, so that the
 * tests compare whole values, zero bytes included. The fixture compares the global heap's used
 * block count before and after each test, so a block left behind by a conversion fails the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "zsl/e_base64.h"
#include "zsl/zsl_heap.h"

namespace e_base64_test {

class Base64Test : public ::testing::Test {
 protected:
  void SetUp() override { m_used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }
  void TearDown() override { EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_used); }
  uint32_t m_used = 0;
};

// The length comes from the buffer and not from a terminator, because decoded data may hold zero
// bytes.
std::string Contents(EStreamBuffer& buffer) {
  EStreamBuffer::BUFFER all = buffer.GetBuffer(0);
  return std::string(reinterpret_cast<const char*>(all.pBuffer), all.nLength);
}

// The target starts as "old" to show that encoding replaces the string's contents, unlike
// decoding, which appends.
std::string Encode(const std::string& bytes) {
  EString text("old");
  EXPECT_EQ(zslEncodeBase64(bytes.data(), text, static_cast<uint32_t>(bytes.size())), ZSL_SUCCESS);
  return std::string(text.GetString(), text.GetLength());
}


TEST_F(Base64Test, Encode) {
  // The last row reaches the end of the alphabet: FB FF 00 splits into the six-bit values 62, 63,
  // 60 and 0, which are +, /, 8 and A.
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
      {std::string("\xFB\xFF\x00", 3), "+/8A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.bytes), c.text);
}

TEST_F(Base64Test, DecodeAppendsWhatItReads) {
  const struct {
    const char* text;
    ZSLResult result;
    std::string bytes;
  } cases[] = {
      {"YWI=", 0, "ab"},
      {"YQ==", 0, "a"},
      {" \r\nYWJj\n YWJj\t", 0, "abcabc"},  // white space between groups
      {"YWI=YWJj", 0, "ab"},                // padding ends the text
      {"", 0, ""},
      {"YW!=", 1, ""},                      // a character outside the alphabet
      {"YWJjYW!=", 1, "abc"},               // earlier groups stay decoded
      {"YWJjYW", 1, "abc"},                 // a group cut by the end
      {"YW Jj", 1, ""},                     // no white space inside a group
      {"Y===", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer already holds one character, which must still be in front afterwards, also when
    // decoding fails.
    EStreamBuffer buffer("<", 1);
    EXPECT_EQ(zslDecodeBase64(buffer, c.text), c.result);
    EXPECT_EQ(Contents(buffer), "<" + c.bytes);
  }
}

TEST_F(Base64Test, EveryByteValueComesBack) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  // Divided by three these lengths leave 2, 0 and 1, so each kind of padding occurs. They encode
  // to 340, 340 and 344 characters.
  for (size_t n : {size_t{254}, size_t{255}, size_t{256}}) {
    std::string part = bytes.substr(0, n);
    std::string text = Encode(part);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EStreamBuffer buffer;
    EXPECT_EQ(zslDecodeBase64(buffer, text.data(), static_cast<int32_t>(text.size())), ZSL_SUCCESS);
    EXPECT_EQ(Contents(buffer), part);
  }
}

}  // namespace e_base64_test
