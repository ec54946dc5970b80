/*
 * Checks conversion between UTF-16 text and byte encodings, encoding detection, and the Base64,
 * hex, C string and CSV forms. Helpers copy the engine's strings and arrays into standard
 * containers, so results compare and print easily. Fixed tables pin the edge cases: null, empty,
 * cut-off and malformed input. ISO-2022-JP and Base64 are also held against glibc's iconv and the
 * base64 command, because a round trip alone would miss an error made the same way in both
 * directions.
 */
#include "system/s_text_encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "zsl/zsl_codepage.h"
#include "zsl/zsl_heap.h"


namespace s_text_encoding_test {
using namespace MSystem;

// Uses the stored length and not the terminator, so zeros inside a text take part in comparisons.
std::u16string Text(const SString& s) { return std::u16string(s.GetString(), s.GetLength()); }
std::vector<unsigned char> Items(const SArray<unsigned char>& a) {
  return std::vector<unsigned char>(a.GetData(), a.GetData() + a.GetLength());
}
// Stops at the first zero byte, so cases containing zeros are written as brace lists instead.
std::vector<unsigned char> Bytes(const char* text) {
  return std::vector<unsigned char>(text, text + std::char_traits<char>::length(text));
}

// glibc's conversion of the bytes, or false when it refuses them.
bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The buffer does not grow, so it is sized for the worst case here: a lone kanji takes 2 bytes
  // as UTF-16 and 3 + 2 + 3 = 8 bytes with its escapes, four times the input.
  std::string result(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = result.data();
  size_t dstLeft = result.size();
  // The second call, with no input, flushes the shift state. For ISO-2022-JP that writes the
  // closing escape, without which a text ending in kanji would lack its return to ASCII.
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  result.resize(result.size() - dstLeft);
  *out = result;
  return ok;
}

std::string Utf16Bytes(const std::u16string& s) {
  std::string bytes;
  // Low byte first, to match the "UTF-16LE" passed to iconv whatever the byte order of the host.
  for (char16_t c : s) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
  return bytes;
}


TEST(TextEncodingTest, NamesAndCodes) {
  EXPECT_EQ(FindTextEncoding(u"UTF-8"), 1);
  // The hyphen counts: "utf8" is not found. An unknown name and a null one both give -1, whereas
  // an unknown code gives a null name.
  EXPECT_EQ(FindTextEncoding(u"utf8"), -1);
  EXPECT_EQ(FindTextEncoding(u"ISO-2022-JP"), 2);
  EXPECT_EQ(FindTextEncoding(nullptr), -1);
  EXPECT_EQ(std::u16string(GetTextEncodingName(3)), u"euc-jp");
  EXPECT_EQ(GetTextEncodingName(5), nullptr);
  EXPECT_EQ(GetTextEncodingName(-1), nullptr);
}

TEST(TextEncodingTest, DetectTextEncoding) {
  struct Case {
    std::vector<unsigned char> bytes;
    // Expected code, -1 when none fits. Small differences decide: a lone 0xA4 still gives 1, the
    // pair A4 A2 gives 3, and F0 followed by an ASCII letter gives -1.
    int32_t code;
  } cases[] = {
      {Bytes("plain ascii"), 1},
      {Bytes("a\x1b$B$\"\x1b(B"), 2},
      {{0xFF, 0xFE, 0x41, 0x00}, 4},
      {{0xEF, 0xBB, 0xBF, 0x41}, 1},
      {{0xA4}, 1},
      {{0xA4, 0xA2, 0x41}, 3},
      {{0x82, 0xA0, 0x41}, 0},
      {{0xE3, 0x81, 0x82, 0x20}, 1},
      {{}, 1},
      {{0x1B, '$'}, 1},  // an escape cut short
      {{0xF0, 0x41}, -1},
  };
  for (const Case& c : cases) {
    // The data pointer of an empty vector may be null, and null is refused with -1, so the empty
    // case passes "" to reach the zero-length path.
    EXPECT_EQ(DetectTextEncoding(c.bytes.empty() ? "" : static_cast<const void*>(c.bytes.data()), static_cast<int32_t>(c.bytes.size())), c.code) << c.bytes.size();
  }
  EXPECT_EQ(DetectTextEncoding(nullptr, 3), -1);
  // A count of -1 means the text ends at its zero byte.
  EXPECT_EQ(DetectTextEncoding("\x82\xa0\x41", -1), 0);
}

TEST(TextEncodingTest, EncodeAndDecodeEachCode) {
  SArray<unsigned char> bytes;
  // Two bytes of byte order mark plus two for each letter.
  EXPECT_EQ(EncodeText(bytes, 4, u"AB"), 6);
  EXPECT_EQ(Items(bytes), (std::vector<unsigned char>{0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}));
  // Null text is no error, but it must clear the six bytes left by the previous call.
  EXPECT_EQ(EncodeText(bytes, 4, nullptr), 0);
  EXPECT_EQ(bytes.GetLength(), 0u);

  // Two kanji between ASCII letters.
  EXPECT_EQ(EncodeText(bytes, 2, u"a漢字b"), 12);
  EXPECT_EQ(Items(bytes), (std::vector<unsigned char>{'a', 0x1B, '$', 'B', 0x34, 0x41, 0x3B, 0x7A, 0x1B, '(', 'B', 'b'}));
  SString text;
  EXPECT_EQ(DecodeText(text, 2, bytes.GetData(), static_cast<int32_t>(bytes.GetLength())), 4);
  EXPECT_EQ(Text(text), u"a漢字b");

  // The Thai letter U+0E01 has no place in the Japanese sets, so codes 0 and 3 replace it with a
  // question mark while the others carry it through.
  const std::u16string sample = u"Aあ漢\u0e01z";
  for (int32_t code : {0, 1, 3, 4, 7}) {
    int32_t n = EncodeText(bytes, code, sample.c_str(), static_cast<int32_t>(sample.size()));
    EXPECT_EQ(n, static_cast<int32_t>(bytes.GetLength()));
    DecodeText(text, code, bytes.GetData(), n);
    std::u16string expected = code == 0 || code == 3 ? u"Aあ漢?z" : sample;
    EXPECT_EQ(Text(text), expected) << "code " << code;
  }
  EXPECT_EQ(EncodeText(bytes, 1, u"\u3042"), 3);
  // The literal is split because a hex escape takes every hex digit that follows: joined, the
  // letter a would become part of \xBF.
  EXPECT_EQ(DecodeText(text, 1, "\xEF\xBB\xBF" "a", 4), 1);  // the mark is skipped
  EXPECT_EQ(DecodeText(text, 4, "\xFF\xFE\x41\x00\x42", 5), 1);  // odd byte dropped
  EXPECT_EQ(Text(text), u"A");
  // Null input yields an empty string, not a null one, even with a non-zero count.
  EXPECT_EQ(DecodeText(text, 2, nullptr, 5), 0);
  EXPECT_FALSE(text.IsNull());
  EXPECT_EQ(text.GetLength(), 0u);
  // ISO-2022-JP: the other escapes, an unknown escape as data, a cut pair.
  const char jis[] = "\x1b$@\x30\x21\x1b(Jx\x1b(Zy\x1b$B\x30";
  // The terminator is left out of the count; otherwise the cut 0x30 would be followed by a zero
  // byte instead of the end of the data.
  DecodeText(text, 2, jis, sizeof(jis) - 1);
  EXPECT_EQ(Text(text), u"亜x\x1b(Zy?");
  // Half-width katakana go out as their single-byte codes and come back.
  const std::u16string kana = u"ｱｶﾞ｡ﾟx漢";
  SArray<unsigned char> kanaBytes;
  // The half-width block maps by a fixed distance, U+FF61 to 0xA1, so U+FF71 becomes 0xB1. These
  // bytes need no escape; the kanji at the end does.
  EncodeText(kanaBytes, 2, kana.c_str(), static_cast<int32_t>(kana.size()));
  EXPECT_EQ(std::string(kanaBytes.GetData(), kanaBytes.GetData() + kanaBytes.GetLength()),
            "\xB1\xB6\xDE\xA1\xDFx\x1b$B\x34\x41\x1b(B");
  DecodeText(text, 2, kanaBytes.GetData(), static_cast<int32_t>(kanaBytes.GetLength()));
  EXPECT_EQ(Text(text), kana);
}

TEST(TextEncodingTest, ISO2022JPAgreesWithIconv) {
  // Every JIS X 0208 code glibc knows, except those it maps differently.
  const uint16_t differ[] = {0x2141, 0x2142, 0x215D, 0x2171, 0x2172, 0x224C};
  std::u16string all;
  std::string allJis;
  int compared = 0;
  // Walks the full 94 by 94 grid. Codes that iconv refuses, or that do not give exactly one UTF-16
  // unit, are skipped below.
  for (uint32_t row = 0x21; row <= 0x7E; ++row) {
    for (uint32_t cell = 0x21; cell <= 0x7E; ++cell) {
      uint16_t code = static_cast<uint16_t>(row << 8 | cell);
      if (std::find(std::begin(differ), std::end(differ), code) != std::end(differ)) continue;
      std::string jis = std::string("\x1b$B") + static_cast<char>(row) + static_cast<char>(cell) + "\x1b(B";
      std::string wide;
      if (!Iconv("UTF-16LE", "ISO-2022-JP", jis, &wide) || wide.size() != 2) continue;
      // The casts to unsigned char matter: with a signed char, a byte such as 0xB1 would extend
      // its sign and fill the high half.
      char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(wide[0]) | static_cast<unsigned char>(wide[1]) << 8);
      SArray<unsigned char> bytes;
      EncodeText(bytes, 2, &unit, 1);
      ASSERT_EQ(std::string(bytes.GetData(), bytes.GetData() + bytes.GetLength()), jis) << std::hex << code;
      SString back;
      DecodeText(back, 2, jis.data(), static_cast<int32_t>(jis.size()));
      ASSERT_EQ(Text(back), std::u16string(1, unit)) << std::hex << code;
      all += unit;
      ++compared;
    }
  }
  // Without this floor the test would pass even if iconv refused every code, since each one would
  // just be skipped.
  EXPECT_GT(compared, 6800);
  // Random mixtures of ASCII and those characters, as whole texts.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::u16string text;
    // Lengths run from 0 to 39, so empty texts occur too. About two in three units are JIS
    // characters, the rest printable ASCII from 0x20 to 0x7E, which makes the encoder switch sets
    // often.
    int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i)
      text += random() % 3 ? all[random() % all.size()] : static_cast<char16_t>(0x20 + random() % 0x5F);
    std::string expected;
    ASSERT_TRUE(Iconv("ISO-2022-JP", "UTF-16LE", Utf16Bytes(text), &expected));
    SArray<unsigned char> bytes;
    EncodeText(bytes, 2, text.c_str(), static_cast<int32_t>(text.size()));
    // Compared byte for byte, so an escape that is redundant but harmless to a reader would also
    // fail.
    ASSERT_EQ(std::string(bytes.GetData(), bytes.GetData() + bytes.GetLength()), expected);
    SString back;
    DecodeText(back, 2, expected.data(), static_cast<int32_t>(expected.size()));
    ASSERT_EQ(Text(back), text);
  }
}

TEST(TextEncodingTest, Base64) {
  SString text;
  const unsigned char zero = 0;
  EXPECT_EQ(std::u16string(EncodeBase64(text, &zero, 1)), u"AA==");
  EXPECT_EQ(std::u16string(EncodeBase64(text, "abc", 3)), u"YWJj");
  // For n = 3 that is 14 / 3 = 4, plus 5.
  EXPECT_EQ(text.GetCapacity(), 4u + 5u);  // (4n + 2) / 3 + 5
  // This overload takes the text last and returns a status, 0 for success, instead of the text.
  EXPECT_EQ(EncodeBase64("ab", 2, text), 0);
  EXPECT_EQ(Text(text), u"YWI=");
  EncodeBase64(text, nullptr, 5);
  EXPECT_EQ(Text(text), u"");

  struct Case {
    const char16_t* text;
    // 1 marks malformed input, yet the groups decoded before the fault are kept: "YWJjYW" gives 1
    // and still yields abc. A newline between groups is accepted, a space inside one is not, and
    // whatever follows the padding is ignored.
    int32_t result;
    const char* bytes;
  } cases[] = {
      {u"YW Jj", 1, ""},        {u"YWJj\nYQ==", 0, "abca"}, {u"YWI=", 0, "ab"},  {u"YQ==ignored!", 0, "a"},
      {u"YW!=", 1, ""},         {u"YWJjYW", 1, "abc"},      {u"  ", 0, ""},      {u"====", 0, "\0"},
      {u"YWJj\x3042", 1, "abc"}
  };
  for (const Case& c : cases) {
    SArray<unsigned char> bytes;
    EXPECT_EQ(DecodeBase64(bytes, c.text), c.result) << Text(SString(c.text)).size();
    std::string expected(c.bytes);
    // Four padding signs decode to a single zero byte, which a C string in the table cannot
    // express.
    if (std::u16string(c.text) == u"====") expected = std::string(1, '\0');
    EXPECT_EQ(std::string(bytes.GetData(), bytes.GetData() + bytes.GetLength()), expected);
  }
  SArray<unsigned char> bytes;
  EXPECT_EQ(DecodeBase64(u"YWJj", 2, bytes), 1);  // the count cuts the group

  const unsigned char ff = 0xFF;
  // The file-name form avoids characters that paths or shells treat specially: standard "/w=="
  // becomes ",w__" here, and the plus sign becomes a dot, as in "..8_" below.
  EXPECT_EQ(std::u16string(EncodeBase64FileName(text, &ff, 1)), u",w__");
  EXPECT_EQ(DecodeBase64FileName(bytes, u",w__"), 0);
  EXPECT_EQ(Items(bytes), std::vector<unsigned char>{0xFF});
  const unsigned char fb[] = {0xFB, 0xEF};
  EncodeBase64FileName(text, fb, 2);
  EXPECT_EQ(Text(text), u"..8_");
  EXPECT_EQ(DecodeBase64FileName(bytes, text.GetData(), 3), 1);  // cut by the count
}

// The text's length is handed on as a signed 32-bit count: a set whose
// text would pass it is refused before anything is reserved or read.
TEST(TextEncodingTest, Base64RefusesTextPastTheSignedLength) {
  // A multiple of three: 536870911 groups of four units give 0x7FFFFFFC. One more byte opens
  // another group and reaches 0x80000000, past the signed range.
  constexpr uint32_t kLongest = 1610612733;  // gives 2^31 - 4 units
  EXPECT_EQ(Base64TextLength(0), 0u);
  EXPECT_EQ(Base64TextLength(1), 4u);
  EXPECT_EQ(Base64TextLength(3), 4u);
  EXPECT_EQ(Base64TextLength(4), 8u);
  EXPECT_EQ(Base64TextLength(kLongest), 0x7FFFFFFCu);
  EXPECT_LE(Base64TextLength(kLongest), kMaxBase64TextUnits);
  EXPECT_GT(Base64TextLength(kLongest + 1), kMaxBase64TextUnits);
  // The length is 5726623060 units, which does not fit in 32 bits. Cut to 32 bits it would be
  // 1431655764 and slip under the limit.
  EXPECT_GT(Base64TextLength(UINT32_MAX), kMaxBase64TextUnits);

  const unsigned char few[4] = {1, 2, 3, 4};  // never read past the check
  SString text(u"kept");
  // Counted after text exists, so an equal number later shows that the refused calls left no block
  // behind.
  const uint32_t used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  for (uint32_t count : {kLongest + 1, 0x80000000u, UINT32_MAX}) {
    EXPECT_EQ(EncodeBase64(text, few, count), nullptr) << count;
    EXPECT_EQ(EncodeBase64(few, count, text), 1) << count;
    EXPECT_EQ(EncodeBase64FileName(text, few, count), nullptr) << count;
  }
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, used);
  EXPECT_EQ(Text(text), u"kept");
  EXPECT_EQ(EncodeBase64(few, 3, text), 0);
  EXPECT_EQ(Text(text), u"AQID");
}

TEST(TextEncodingTest, Base64AgreesWithCoreutils) {
  TempDir dir;
  std::mt19937 random(11);
  // Covers every remainder modulo 3, the empty input, and sizes whose text is longer than the 76
  // columns at which the tool wraps unless told -w0.
  for (uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 1000u, 4099u}) {
    std::string data;
    for (uint32_t i = 0; i < size; ++i) data += static_cast<char>(random());
    std::string path = dir.Path() + "/in";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    FILE* p = popen(("base64 -w0 < " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string expected;
    // The 4099-byte case gives 5468 characters, more than one buffer, so the output is read in a
    // loop.
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), p)) expected.append(buffer, n);
    // A missing or failing tool is caught here instead of being taken for an empty expected text.
    ASSERT_EQ(pclose(p), 0);
    SString text;
    EncodeBase64(text, data.data(), size);
    ASSERT_EQ(Text(text), std::u16string(expected.begin(), expected.end())) << size;
    SArray<unsigned char> back;
    ASSERT_EQ(DecodeBase64(back, text.GetData()), 0);
    ASSERT_EQ(std::string(back.GetData(), back.GetData() + back.GetLength()), data);
  }
}

TEST(TextEncodingTest, HexAndEscapes) {
  SString text;
  const unsigned char bytes2[] = {0x0A, 0xFF};
  EXPECT_EQ(EncodeHex(text, bytes2, 2), 0);
  EXPECT_EQ(Text(text), u"0AFF");
  SArray<unsigned char> bytes;
  // A character that is no hex digit counts as 0, and an odd digit at the end is dropped: "abc"
  // gives only 0xAB.
  DecodeHex(bytes, u"0g");
  EXPECT_EQ(Items(bytes), std::vector<unsigned char>{0x00});
  DecodeHex(bytes, u"abc");
  EXPECT_EQ(Items(bytes), std::vector<unsigned char>{0xAB});
  DecodeHex(bytes, u"ab", 1);
  EXPECT_EQ(bytes.GetLength(), 0u);

  // The question mark passes through unescaped, although the decoder accepts it with a backslash
  // too.
  const char16_t withControls[] = {u'a', 0x01, 0x09, u'"', u'\\', u'?', u'\'', 0x1F, 0};
  EncodeCLangString(text, withControls);
  EXPECT_EQ(Text(text), u"a\\x01\\t\\\"\\\\?\\'\\x1F");
  SString decoded;
  EXPECT_EQ(DecodeCLangString(decoded, text.GetData()), 0);
  EXPECT_EQ(Text(decoded), std::u16string(withControls));
  // An unknown escape returns 3 and is kept as written, and a lone backslash at the end is kept
  // with 0. \x takes all hex digits but stores 16 bits, so 0x12345 becomes 0x2345; without digits
  // it gives a zero unit.
  struct Case {
    const char16_t* text;
    int32_t result;
    std::u16string decoded;
  } cases[] = {
      {u"\\q", 3, u"\\q"},        {u"\\101", 0, u"A"},         {u"\\x41", 0, u"A"},   {u"\\x", 0, std::u16string(1, 0)},
      {u"a\\", 0, u"a\\"},        {u"\\x12345", 0, u"\x2345"}, {u"\\?\\n", 0, u"?\n"}, {u"\\0", 0, std::u16string(1, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCLangString(decoded, c.text), c.result);
    EXPECT_EQ(Text(decoded), c.decoded);
  }
  const char16_t zeroInside[] = {u'a', 0x01, u'z', 0x09, 0x00, u'c'};
  EncodeCLangString(text, zeroInside);
  EXPECT_EQ(Text(text), u"a\\x01z\\t");  // the terminated form stops at the zero
  // The string object carries its length, so the zero in the middle is written as \0 and the c
  // after it survives.
  EncodeCLangString(text, SString(zeroInside, 6));
  EXPECT_EQ(Text(text), u"a\\x01z\\t\\0c");
  DecodeCLangString(decoded, text.GetData());
  EXPECT_EQ(Text(decoded), std::u16string(zeroInside, 6));

  // Starts as true to show that the call writes it either way. It only reports that surrounding
  // quotes are needed; the result x"" has its inner quote doubled but none added around it.
  bool quotes = true;
  EncodeCSVString(text, u"xyz", &quotes);
  EXPECT_FALSE(quotes);
  EncodeCSVString(text, u"a,b", &quotes);
  EXPECT_TRUE(quotes);
  EncodeCSVString(text, u"x\"", &quotes);
  EXPECT_TRUE(quotes);
  EXPECT_EQ(Text(text), u"x\"\"");
  SString csv(u"a\"\"b\"\"\"c\"");
  // Works in place and halves pairs from left to right. Of the three quotes after b, the first two
  // become one and the third stays, leaving two.
  DecodeCSVString(csv);
  EXPECT_EQ(Text(csv), u"a\"b\"\"c\"");
}

}  // namespace s_text_encoding_test
