#include <gtest/gtest.h>

#include <string>

#include "support/heap_balance.h"
#include "zsl/e_text_escape.h"
#include "zsl/zsl_heap.h"

namespace e_text_escape_test {

using TextEscapeTest = HeapBalancedTest;

EWideString Make(const std::u16string& s) { return EWideString(s.data(), static_cast<int32_t>(s.size())); }

std::u16string Apply(ZSLResult (*operation)(EWideString&), const std::u16string& text) {
  EWideString s = Make(text);
  EXPECT_EQ(operation(s), ZSL_SUCCESS);
  return Wide(s);
}

struct Case {
  std::u16string in;
  std::u16string out;
};


TEST_F(TextEscapeTest, EncodeEscapes) {
  const Case cases[] = {
      {u"\tx", u"\\tx"},
      {u"\x01" u"A", u"\\x001A"},       // a hexadecimal digit follows: three digits
      {u"\x01g", u"\\x01g"},
      {u"\x1F", u"\\x1F"},
      {u"\"'\n\r\\", u"\\\"\\'\\n\\r\\\\"},
      {u"\v\b\a\f", u"\\x0B\\x08\\x07\\x0C"},
      {std::u16string(1, u'\0'), u"\\x00"},
      {u"a\x7F日本 ?", u"a\x7F日本 ?"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(EncodeEscapes, c.in), c.out);
}

TEST_F(TextEscapeTest, DecodeEscapes) {
  const Case cases[] = {
      {u"\\x001A", u"\x01" u"A"},
      {u"\\n\\r\\t\\v\\b\\a\\f", u"\n\r\t\v\b\a\f"},
      {u"\\?\\\\\\\"\\'", u"?\\\"'"},
      {u"\\101\\0612", u"A12"},         // at most three octal digits
      {u"\\x41\\xfff1", u"A\x0FFF" u"1"},  // at most three hexadecimal digits
      {u"\\xg", std::u16string(1, u'\0') + u"g"},
      {u"\\q\\8", u"q8"},
      {u"abc\\", u"abc"},               // a backslash at the end is dropped
      {u"plain", u"plain"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(DecodeEscapes, c.in), c.out);

  // Every character comes back through the two, whatever follows it.
  std::u16string all;
  for (char16_t c = 0; c < 0x80; ++c) {
    all += c;
    all += u'A';
    all += c;
    all += u'7';
  }
  all += u"日本語";
  EXPECT_EQ(Apply(DecodeEscapes, Apply(EncodeEscapes, all)), all);
}

TEST_F(TextEscapeTest, DecodeEntities) {
  const Case cases[] = {
      {u"a &lt; b &#65; &copy;", u"a < b A &copy;"},
      {u"&gt;&quot;&amp;&nbsp;", u">\"& "},
      {u"&amp;lt;", u"&lt;"},            // one pass only
      {u"& lt ;", u"<"},                 // the name is trimmed
      {u"&#12354;&#65601;", u"あA"},     // codes are 16-bit
      {u"x & y", u"x & y"},              // no ';' after the '&'
      {u"a & b &gt;", u"a & b >"},       // an unknown name stays, later ones are read
      {u"&LT;&apos;", u"&LT;&apos;"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(DecodeEntities, c.in), c.out);
}

TEST_F(TextEscapeTest, EncodeEntitiesWithTheLineRule) {
  const struct {
    std::u16string text;
    int32_t indent;
    std::u16string out;
  } cases[] = {
      {u"a b", -1, u"a&#32;b"},
      {u"x\ny", 1, u"x&#10;\r\n\ty"},
      {u"x\ny", 3, u"x&#10;\r\n\t\t\ty"},
      {u"x\ny", 0, u"x&#10;\r\ny"},
      {u"x\ny", -1, u"x&#10;y"},
      {u"x\n", 2, u"x&#10;"},              // no break after the last character
      {u"\r\n\t", 1, u"&#13;&#10;\r\n\t&#9;"},
      {u"<a href=\"&\">'", -1, u"&lt;a&#32;href=&quot;&amp;&quot;&gt;'"},
      {std::u16string(u"a\0b", 3), -1, u"a&#0;b"},
      {u"日本", 0, u"日本"},
  };
  for (const auto& c : cases) {
    EWideString out(u"previous");
    EXPECT_EQ(zslEncodeEntities(out, c.text.data(), c.indent, static_cast<int32_t>(c.text.size())), ZSL_SUCCESS);
    EXPECT_EQ(Wide(out), c.out);
  }
  EWideString out(u"previous");
  zslEncodeEntities(out, u"a<b", -1);
  EXPECT_EQ(Wide(out), u"a&lt;b");
  zslEncodeEntities(out, nullptr, -1);
  EXPECT_EQ(Wide(out), u"");

  // Decoding gives the text back.
  const std::u16string text(u" <x a=\"1 & 2\">\r\n\tline\0end </x> ", 31);
  zslEncodeEntities(out, text.data(), -1, static_cast<int32_t>(text.size()));
  EXPECT_EQ(Apply(DecodeEntities, Wide(out)), text);
}

// The two-step form writes runs of plain characters in one piece: every
// special character is put at both ends of runs of several lengths, and the
// counted length must be what is written.
TEST_F(TextEscapeTest, EntitiesLengthMatchesWhatIsWritten) {
  const struct {
    char16_t c;
    std::u16string entity;
  } specials[] = {{u'<', u"&lt;"},  {u'>', u"&gt;"},    {u'&', u"&amp;"}, {u'"', u"&quot;"},
                  {u' ', u"&#32;"}, {u'\0', u"&#0;"}, {u'\t', u"&#9;"}, {u'\n', u"&#10;"}};
  for (const auto& s : specials) {
    for (size_t run : {0, 1, 7, 8, 9, 16, 33}) {
      const std::u16string plain = std::u16string(run, u'x') + u"日";
      const std::u16string text = plain + s.c + plain + s.c;
      for (int32_t indent : {-1, 0, 2}) {
        std::u16string expected = plain + s.entity;
        if (s.c == u'\n' && indent >= 0) expected += u"\r\n" + std::u16string(static_cast<size_t>(indent), u'\t');
        expected += plain + s.entity;  // the last character is never followed by a break
        const uint32_t n = static_cast<uint32_t>(text.size());
        ASSERT_EQ(zslEntitiesLength(text.data(), n, indent), expected.size()) << run << " " << indent;
        std::u16string out(expected.size() + 1, u'#');
        char16_t* end = zslWriteEntities(out.data(), text.data(), n, indent);
        EXPECT_EQ(static_cast<size_t>(end - out.data()), expected.size());
        EXPECT_EQ(out, expected + u'#');
      }
    }
  }
}

}  // namespace e_text_escape_test
