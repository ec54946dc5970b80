/*
 * Checks the conversion between wide text and five byte encodings, chosen by a kind from 0 to 4,
 * and the guessing of the kind from the bytes alone. Two helpers do the conversions and check that
 * no error message comes back. Encode also runs the form that writes to a stream buffer, so each
 * encoding case covers both outputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/heap_balance.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/e_text_encoder.h"
#include "zsl/zsl_heap.h"

namespace e_text_encoder_test {

using TextEncoderTest = HeapBalancedTest;


std::u16string Decode(const std::string& bytes, int32_t kind) {
  // The text must start empty, because kinds 1 to 3 append to what it holds.
  EWideString text;
  EXPECT_EQ(zslDecodeText(text, bytes.data(), static_cast<uint32_t>(bytes.size()), kind), nullptr);
  return Wide(text);
}

std::string Encode(const std::u16string& text, int32_t kind) {
  // The old content makes the difference visible: the string form has to replace it, while the
  // buffer form below has to keep it in front.
  EString bytes("old");
  EXPECT_EQ(zslEncodeText(bytes, text.data(), static_cast<uint32_t>(text.size()), kind), nullptr);
  std::string replaced = Bytes(bytes);
  // The stream buffer form appends the same bytes.
  EStreamBuffer buffer("old", 3);
  EXPECT_EQ(zslEncodeText(buffer, text.data(), static_cast<uint32_t>(text.size()), kind), nullptr);
  std::string appended(buffer.GetLength(), '\0');
  buffer.Read(appended.data(), buffer.GetLength());
  EXPECT_EQ(appended, "old" + replaced);
  return replaced;
}

// Conversion functions return null on success and this text for an unknown kind.
const char kInvalidEncoding[] = "不正な文字エンコーディングが指定されました。";


TEST_F(TextEncoderTest, EncodingNames) {
  // Case is ignored but blanks are not trimmed. Unknown, empty and null names give 0, the same as
  // Shift_JIS, so the result cannot tell a wrong name from a right one.
  const struct {
    const char* name;
    int32_t kind;
  } cases[] = {{"UTF-8", 1},  {"utf-8", 1},      {"Shift_JIS", 0}, {"ISO-2022-JP", 2}, {"euc-jp", 3},
               {"Utf-16", 4}, {"latin1", 0},     {"", 0},          {nullptr, 0},       {"utf-8 ", 0}};
  for (const auto& c : cases) EXPECT_EQ(zslGetEncodingIndex(c.name), c.kind) << (c.name ? c.name : "(null)");
  EXPECT_STREQ(zslGetEncodingName(0), "shift_jis");
  EXPECT_STREQ(zslGetEncodingName(1), "utf-8");
  EXPECT_STREQ(zslGetEncodingName(2), "iso-2022-jp");
  EXPECT_STREQ(zslGetEncodingName(3), "euc-jp");
  // Kind 4 has no name here although "Utf-16" is recognized above, so callers must expect null for
  // it.
  EXPECT_EQ(zslGetEncodingName(4), nullptr);
  EXPECT_EQ(zslGetEncodingName(-1), nullptr);
}

TEST_F(TextEncoderTest, DecodeEachKind) {
  // U+1F600 becomes the surrogate pair D83D DE00. The cut sequence E3 81 gives (0xE3 & 0x1F) << 6
  // | 0x01 = 0xC1. In ISO-2022-JP a pair without mapping and a lone last byte each give '?', while
  // in UTF-16 an odd last byte is dropped.
  const struct {
    const char* name;
    // A std::string with an explicit length where needed, since some cases contain zero bytes that
    // would end a plain literal.
    std::string bytes;
    int32_t kind;
    std::u16string text;
  } cases[] = {
      {"Shift-JIS", "a\x82\xA0\xB1", 0, u"aあｱ"},
      {"UTF-8", "a\xE3\x81\x82", 1, u"aあ"},
      {"UTF-8 beyond the BMP", "\xF0\x9F\x98\x80", 1, u"\xD83D\xDE00"},
      {"UTF-8 cut at the end", "a\xE3\x81", 1, u"a\x00C1"},
      {"ISO-2022-JP", "\x1B$B\x24\x22\x1B(Ba", 2, u"あa"},
      {"ISO-2022-JP older two-byte escape", "\x1B$@\x24\x22\x1B(Jb", 2, u"あb"},
      {"ISO-2022-JP, JIS Roman escape", "\x1B(Jab", 2, u"ab"},
      {"ISO-2022-JP, no mapping and a cut pair", "\x1B$B\x7E\x7E\x24", 2, u"??"},
      {"ISO-2022-JP, zero row", std::string("\x1B$B\x00x", 5), 2, u"x"},
      {"EUC-JP", "\xA4\xA2\x8E\xB1z", 3, u"あｱz"},
      {"UTF-16", std::string("A\0\x42\x30\x01", 5), 4, u"A\x3042"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.bytes, c.kind), c.text);
  }
}

TEST_F(TextEncoderTest, DecodeAppendsOrReplacesByKind) {
  // Shift-JIS and UTF-16 replace the text; the other kinds append to it.
  const int32_t replacing[] = {0, 4};
  const int32_t appending[] = {1, 2, 3};
  for (int32_t kind : replacing) {
    EWideString text(u"old");
    // UTF-16 needs two bytes for the one character, low byte first, and the count 2 keeps the zero
    // byte.
    zslDecodeText(text, kind == 4 ? EString("x\0", 2) : EString("x", 1), kind);
    EXPECT_EQ(Wide(text), u"x") << kind;
  }
  for (int32_t kind : appending) {
    EWideString text(u"old");
    zslDecodeText(text, EString("x"), kind);
    EXPECT_EQ(Wide(text), u"oldx") << kind;
  }
}

TEST_F(TextEncoderTest, EncodeEachKind) {
  // A character without mapping becomes '?'. ISO-2022-JP switches mode once per run, so あい shares
  // one escape, and text ending in two-byte mode is closed with ESC ( B. Surrogates are written as
  // three bytes each in UTF-8, so a pair takes six.
  const struct {
    const char* name;
    std::u16string text;
    int32_t kind;
    std::string bytes;
  } cases[] = {
      {"Shift-JIS", u"aあｱ\x4E02", 0, "a\x82\xA0\xB1?"},
      {"UTF-8", u"a\x00E9あ", 1, "a\xC3\xA9\xE3\x81\x82"},
      {"UTF-8 keeps surrogates apart", u"\xD83D\xDE00", 1, "\xED\xA0\xBD\xED\xB8\x80"},
      {"ISO-2022-JP", u"aあいbｱ\x4E02", 2, "a\x1B$B\x24\x22\x24\x24\x1B(Bb\xB1?"},
      {"ISO-2022-JP ends in two-byte mode", u"あ", 2, "\x1B$B\x24\x22\x1B(B"},
      {"EUC-JP", u"aあｱ\x4E02", 3, "a\xA4\xA2\x8E\xB1?"},
      {"UTF-16", u"A\x3042", 4, std::string("A\0\x42\x30", 4)},
      {"empty", u"", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.text, c.kind), c.bytes);
  }
  // Every kind reads back what it wrote when the characters fit it.
  const std::u16string sample = u"Text テキスト 漢字 123\r\n";
  for (int32_t kind = 0; kind <= 4; ++kind) EXPECT_EQ(Decode(Encode(sample, kind), kind), sample) << kind;
}

TEST_F(TextEncoderTest, UnknownKindChangesNothing) {
  // -1 and 5 lie directly outside the valid range 0 to 4.
  for (int32_t kind : {-1, 5, 100}) {
    EWideString text(u"keep");
    EXPECT_STREQ(zslDecodeText(text, EString("abc"), kind), kInvalidEncoding);
    EXPECT_EQ(Wide(text), u"keep");
    EString bytes("keep");
    EXPECT_STREQ(zslEncodeText(bytes, EWideString(u"abc"), kind), kInvalidEncoding);
    EXPECT_EQ(Bytes(bytes), "keep");
    EStreamBuffer buffer("keep", 4);
    EXPECT_STREQ(zslEncodeText(buffer, u"abc", 3, kind), kInvalidEncoding);
    EXPECT_EQ(buffer.GetLength(), 4u);
  }
}

TEST_F(TextEncoderTest, DetectEncoding) {
  // Plain ASCII and empty input give 0, and -1 means that no encoding fits. The bytes A4 A2 could
  // also be two half-width Shift-JIS characters, yet EUC-JP is expected. ISO-2022-JP needs the
  // escape ESC $ B; ESC ( B or ESC ( J alone does not select it.
  const struct {
    const char* name;
    std::string bytes;
    int32_t kind;
  } cases[] = {
      {"ASCII", "plain <text> = 1;\r\n", 0},
      {"empty", "", 0},
      {"Shift-JIS", "\x82\xA0", 0},
      {"Shift-JIS sentence", "\x93\xFA\x96\x7B\x8C\xEA\x82\xC5\x82\xB7", 0},
      {"EUC-JP", "\xA4\xA2\x41", 3},
      {"EUC-JP sentence", "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xC7\xA4\xB9", 3},
      {"ISO-2022-JP", "\x1B$B\x24\x22\x1B(B", 2},
      {"escape without ESC $ B", "\x1B(Jab", 0},
      {"UTF-8 with a four-byte character", "\xF0\x9F\x98\x80 ok", 1},
      {"Shift-JIS trail below 0x40", "\x82\x30", -1},
      {"nothing fits", "\xFD\x41", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectEncoding(EString(c.bytes.data(), static_cast<int32_t>(c.bytes.size()))), c.kind);
  }
}

}  // namespace e_text_encoder_test
