// LXMLDocParser writing: texts, tags, wrapped attributes, indentation,
// the depth bound, and what the reader reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vantor/vantor_test_machine.h"
#include "tests/vantor/vantor_written_file.h"
#include "vantor/vantor_output_stream.h"
#include "vantor/vantor_xml_parser.h"


namespace vantor_xml_writer_test {
using Vantor::LString;
using Vantor::LXMLDocParser;
using Vantor::LXMLDocument;
using Vantor::LXMLNodePtr;
using Vantor::MakeXMLDocument;

class VantorXMLWriter : public VantorTest::BalancedTest {};

// A typed null, so that the braced list {u"", kNoIndent} further down has one element type to
// deduce. Null and empty differ: an empty indent still gives line breaks and a tab per level, null
// gives one unbroken line.
const char16_t* const kNoIndent = nullptr;

// Children are added in the order of the list. With the default empty list the element writes as a
// lone tag such as <a/>.
LXMLNodePtr Element(const char16_t* tag, std::initializer_list<LXMLNodePtr> children = {}) {
  LXMLNodePtr node = MakeXMLDocument(tag);
  for (const LXMLNodePtr& child : children) node->AddElement(child);
  return node;
}

// The type picks the written form: 3 is plain text, 4 a CDATA section, 5 a comment. ElementForms
// also passes 7, which writes nothing.
LXMLNodePtr Text(const char16_t* text, int32_t type = 3) { return MakeXMLDocument(type, text); }

// A null node is allowed and gives an empty string. The default width of 256 is wide enough that
// the short attribute lists here stay on one line unless a test passes its own width.
std::u16string Write(const LXMLNodePtr& node, const char16_t* indent, int32_t width = 256) {
  return LXMLDocParser::SerializeToString(node.get(), width, indent);
}

// Counts matches that do not overlap, since the search resumes behind each match. The part must
// not be empty: an empty one is found again at the same place and the loop would not end.
size_t Occurrences(const std::u16string& text, const std::u16string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + part.size())) count++;
  return count;
}


TEST_F(VantorXMLWriter, DocumentWithAndWithoutIndent) {
  LXMLNodePtr declaration = MakeXMLDocument(u"xml");
  declaration->SetType(2);
  declaration->SetAttrString(u"version", u"1.0");
  declaration->SetAttrString(u"encoding", u"UTF-8");
  // The declaration needs its order listed. Unlisted attributes are written sorted by name, as
  // AttributeValuesAndOrder shows, which would put encoding before version.
  declaration->AddAttrOrder(u"version");
  declaration->AddAttrOrder(u"encoding");
  // A node made without a tag writes no tags of its own, only its children, so declaration and
  // root both stand at the first level.
  LXMLNodePtr document = MakeXMLDocument();
  document->AddElement(declaration);
  document->AddElement(Element(u"root", {Element(u"a"), Element(u"b")}));

  EXPECT_EQ(Write(document, u""),
            u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n\t<a/>\r\n\t<b/>\r\n</root>\r\n");
  EXPECT_EQ(Write(document, kNoIndent), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><a/><b/></root>");
  // A given indent is the first level's.
  EXPECT_EQ(Write(Element(u"r", {Element(u"a"), Element(u"b")}), u"  "),
            u"  <r>\r\n  \t<a/>\r\n  \t<b/>\r\n  </r>\r\n");
}

// An element with a single child keeps it on its own line, and that carries down: i has two
// children but stays inline because it is the only child of o. Under r, two or more children get a
// line each, texts included. An unknown type, an empty document and a null node all write nothing,
// not even a line break.
TEST_F(VantorXMLWriter, ElementForms) {
  struct Case {
    LXMLNodePtr node;
    const char16_t* indented;
    const char16_t* plain;
  };
  const Case cases[] = {
      {Element(u"a", {Text(u"text")}), u"<a>text</a>\r\n", u"<a>text</a>"},
      {Element(u"o", {Element(u"i", {Element(u"x"), Text(u"t")})}), u"<o><i><x/>t</i></o>\r\n",
       u"<o><i><x/>t</i></o>"},
      {Element(u"r", {Element(u"m", {Element(u"a"), Element(u"b")}), Element(u"c")}),
       u"<r>\r\n\t<m>\r\n\t\t<a/>\r\n\t\t<b/>\r\n\t</m>\r\n\t<c/>\r\n</r>\r\n", u"<r><m><a/><b/></m><c/></r>"},
      {Element(u"r", {Text(u"x"), Text(u"<c> ]]>", 4), Text(u" n -->", 5)}),
       u"<r>\r\n\tx\r\n\t<![CDATA[<c> ]]>]]>\r\n\t<!-- n -->-->\r\n</r>\r\n", u"<r>x<![CDATA[<c> ]]>]]><!-- n -->--></r>"},
      {Text(u"odd", 7), u"", u""},
      {MakeXMLDocument(), u"", u""},
      {nullptr, u"", u""},
  };
  // The reference c points into the array, so its distance from the start is the row number shown
  // on failure.
  for (const Case& c : cases) {
    EXPECT_EQ(Write(c.node, u""), c.indented) << "case " << (&c - cases);
    EXPECT_EQ(Write(c.node, kNoIndent), c.plain) << "case " << (&c - cases);
  }
}

// A space is written as a reference where it starts or ends the text or follows another space, so
// of the two in "a  b" only the second becomes &#32;. After a tab it may stay plain, since the tab
// itself is a reference. With an indent, a line feed becomes &#10; followed by a real line break
// and the indent. A space right after that break then starts a line and needs a reference again.
TEST_F(VantorXMLWriter, EncodeXMLString) {
  struct Case {
    const char16_t* text;
    const char16_t* indent;
    const char16_t* encoded;
  };
  const Case cases[] = {
      {u"a  b", nullptr, u"a &#32;b"},
      {u" x", nullptr, u"&#32;x"},
      {u"x ", nullptr, u"x&#32;"},
      {u"a b", nullptr, u"a b"},
      {u"a'b", nullptr, u"a'b"},
      {u"<>\"&\u00a0", nullptr, u"&lt;&gt;&quot;&amp;&nbsp;"},
      {u"a\tb\rc", nullptr, u"a&#9;b&#13;c"},
      {u"one\ntwo", u"\t", u"one&#10;\r\n\ttwo"},
      {u"one\ntwo", nullptr, u"one&#10;two"},
      {u"a\n b", u"", u"a&#10;\r\n&#32;b"},
      {u"a\t b", nullptr, u"a&#9; b"},
      {u"", nullptr, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LXMLDocParser::EncodeXMLString(c.text, c.indent), c.encoded) << "case " << (&c - cases);
  // A space before a zero unit is written as a reference.
  EXPECT_EQ(LXMLDocParser::EncodeXMLString(std::u16string(u"a \0", 3), nullptr), u"a&#32;&#0;");
}

// Listed names come first, in list order, and the rest follow sorted by name: q is set first here
// but written after a. A listed name without an attribute is passed over, and listing b twice does
// not write it twice.
TEST_F(VantorXMLWriter, AttributeValuesAndOrder) {
  LXMLNodePtr node = MakeXMLDocument(u"e");
  node->SetAttrString(u"q", u"say \"hi\"");
  node->SetAttrString(u"b", u"2");
  node->SetAttrString(u"a", u"1");
  node->AddAttrOrder(u"b");
  node->AddAttrOrder(u"absent");
  node->AddAttrOrder(u"b");
  EXPECT_EQ(Write(node, kNoIndent), u"<e b=\"2\" a=\"1\" q=\"say &quot;hi&quot;\"/>");
  // A removed listed attribute set again returns to its listed place.
  node->RemoveAttribute(u"b");
  EXPECT_EQ(Write(node, kNoIndent), u"<e a=\"1\" q=\"say &quot;hi&quot;\"/>");
  node->SetAttrString(u"b", u"3");
  EXPECT_EQ(Write(node, kNoIndent), u"<e b=\"3\" a=\"1\" q=\"say &quot;hi&quot;\"/>");
}

// Wrapping needs an indent and a width of zero or more: with -1 or a null indent the attributes
// stay on one line. The first attribute stays beside the tag even at width 0.
TEST_F(VantorXMLWriter, AttributesWrapAtTheWidth) {
  LXMLNodePtr node = MakeXMLDocument(u"e");
  node->SetAttrString(u"aaa", u"111");
  node->SetAttrString(u"bbb", u"222");
  node->SetAttrString(u"ccc", u"333");
  struct Case {
    int32_t width;
    const char16_t* indent;
    const char16_t* text;
  };
  // The expected breaks fit a count that adds only the next name and value, 3 + 3, to what the
  // line already holds. <e aaa="111" is 12 long, and 12 + 6 = 18 fits width 18 but not 17. At 17
  // the second line, a tab and bbb, is 11 long, and 11 + 6 = 17 lets ccc join it. The first line's
  // indent is not counted, as the last row shows. A finished line can therefore be longer than the
  // width: at 20 the first one has 22 characters.
  const Case cases[] = {
      {10, u"", u"<e aaa=\"111\"\r\n\t bbb=\"222\"\r\n\t ccc=\"333\"/>\r\n"},
      {20, u"", u"<e aaa=\"111\" bbb=\"222\"\r\n\t ccc=\"333\"/>\r\n"},
      {40, u"", u"<e aaa=\"111\" bbb=\"222\" ccc=\"333\"/>\r\n"},
      {0, u"", u"<e aaa=\"111\"\r\n\t bbb=\"222\"\r\n\t ccc=\"333\"/>\r\n"},
      {-1, u"", u"<e aaa=\"111\" bbb=\"222\" ccc=\"333\"/>\r\n"},
      {0, nullptr, u"<e aaa=\"111\" bbb=\"222\" ccc=\"333\"/>"},
      // A later line counts from its start, the indent included.
      {17, u"", u"<e aaa=\"111\"\r\n\t bbb=\"222\" ccc=\"333\"/>\r\n"},
      // Attributes wrap to the element's indent plus a tab.
      {18, u"\t", u"\t<e aaa=\"111\" bbb=\"222\"\r\n\t\t ccc=\"333\"/>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(node, c.indent, c.width), c.text) << "case " << (&c - cases);
  // Only the first two attributes: bbb on a second line at width 10.
  node->RemoveAttribute(u"ccc");
  EXPECT_EQ(Write(node, u"", 10), u"<e aaa=\"111\"\r\n\t bbb=\"222\"/>\r\n");
  EXPECT_EQ(Write(node, u"", 20), u"<e aaa=\"111\" bbb=\"222\"/>\r\n");
}

TEST_F(VantorXMLWriter, DepthIsBounded) {
  // 400 levels, each with a text and the next level.
  LXMLNodePtr document = MakeXMLDocument();
  LXMLNodePtr parent = document;
  for (int i = 0; i < 400; i++) {
    // The next level is filled after it was added to its parent, so this relies on AddElement
    // keeping the node itself and not a copy.
    LXMLNodePtr next = Element(u"e", {Text(u"t")});
    parent->AddElement(next);
    parent = next;
  }
  // 400 has to stay above kMaxDocumentNesting, or the counts below could not match. Levels past
  // the bound are left out with their texts, while each written level keeps both tags. The
  // document node does not count as a level.
  const std::u16string plain = Write(document, kNoIndent);
  EXPECT_EQ(Occurrences(plain, u"<e>"), size_t(MSystem::Limits::kMaxDocumentNesting));
  EXPECT_EQ(Occurrences(plain, u"</e>"), size_t(MSystem::Limits::kMaxDocumentNesting));
  // Counting the bare letter works because the only tag is e, so each t comes from a text node.
  EXPECT_EQ(Occurrences(plain, u"t"), size_t(MSystem::Limits::kMaxDocumentNesting));
  // The reader reads the same levels back.
  LXMLDocParser reader(plain.c_str());
  // This also ties the two bounds together: the reader must accept as many levels as the writer
  // puts out, without an error.
  EXPECT_EQ(Write(reader.ParseDocument(), kNoIndent), plain);
  EXPECT_EQ(reader.GetErrorCount(), 0);
}

TEST_F(VantorXMLWriter, ReaderReadsTheWrittenTextBack) {
  const char16_t* const texts[] = {
      u"<?xml version=\"1.0\"?><r a=\"x &amp; &quot;y&quot;\" b=\"  two  spaces \"><t>one\ntwo</t>"
      u"<t>  lead and trail  </t><c><![CDATA[ raw <&> ]]></c><!-- note --><e/><n:m x-y=\"\t\"/></r>",
      u"<a><b>x<i>y</i>z</b><b>\u00a0&lt;tag&gt;\u00a0</b></a>",
  };
  for (const char16_t* text : texts) {
    for (bool strict : {false, true}) {
      LXMLDocParser reader(text);
      reader.SetStrictText(strict);
      LXMLNodePtr first = reader.ParseDocument();
      for (const char16_t* indent : {u"", kNoIndent}) {
        // Width 20 makes longer attribute lists wrap when there is an indent, so line breaks
        // inside tags are read back too.
        const std::u16string written = Write(first, indent, 20);
        LXMLDocParser again(written.c_str());
        // The indented form holds line breaks and tabs that the writer added, so it is read with
        // strict text off even when the first reading was strict.
        again.SetStrictText(strict && !indent);
        // Both trees are written without indent for the comparison, so layout drops out and only a
        // difference in content can fail.
        EXPECT_EQ(Write(again.ParseDocument(), kNoIndent), Write(first, kNoIndent)) << strict;
        EXPECT_EQ(again.GetErrorCount(), 0);
      }
    }
  }
}

TEST_F(VantorXMLWriter, SaveToFileWritesUTF8AndReportsShortWrites) {
  LXMLNodePtr document = MakeXMLDocument();
  LXMLNodePtr root = Element(u"r\u00e9", {Text(u"\u65e5\U0001F600"), Element(u"a")});
  document->AddElement(root);
  // SerializeToString is the reference for the file's contents. The tag and text hold characters
  // of two, three and four UTF-8 bytes, the last from a surrogate pair.
  const std::u16string expected = Write(document, u"");
  std::vector<uint8_t> utf8;
  LString(expected).ToUTF8(utf8);
  const std::string bytes(utf8.begin(), utf8.end());
  {
    auto file = std::make_shared<WrittenFile>();
    ScopedOpener opener(file);
    EXPECT_TRUE(LXMLDocParser::SaveToFile(u"out/doc.xml", document.get(), 256, u""));
    EXPECT_EQ(opener.m_path, u"out/doc.xml");
    EXPECT_EQ(opener.m_mode, 0x1A000u);
    EXPECT_EQ(file->m_bytes, bytes);  // no byte-order mark
  }
  {
    // An opener without a file stands for a file that cannot be opened.
    ScopedOpener opener(nullptr);
    EXPECT_FALSE(LXMLDocParser::SaveToFile(u"missing/doc.xml", document.get(), 256, u""));
  }
  // A full disk, one byte short, and a file that takes no writes.
  for (size_t capacity : {bytes.size() - 1, size_t(0)}) {
    auto file = std::make_shared<WrittenFile>(capacity);
    ScopedOpener opener(file);
    EXPECT_FALSE(LXMLDocParser::SaveToFile(u"full.xml", document.get(), 256, u"")) << capacity;
  }
  // A pair split over two text nodes at the point where the writer hands
  // its gathered text to the stream is still one code point.
  {
    LXMLNodePtr split = MakeXMLDocument();
    // 16383 letters and the first half of the pair make 16384 units. The second half comes from
    // the next node, so converting each piece by itself would break the pair.
    split->AddElement(Text((std::u16string(16383, u'a') + u"\xD83D").c_str()));
    split->AddElement(Text(u"\xDE00"));
    auto file = std::make_shared<WrittenFile>();
    ScopedOpener opener(file);
    EXPECT_TRUE(LXMLDocParser::SaveToFile(u"pair.xml", split.get(), 256, nullptr));
    EXPECT_EQ(file->m_bytes, std::string(16383, 'a').append("\xF0\x9F\x98\x80"));
  }
  // A text of many writes, short only at its very end.
  LXMLNodePtr big = MakeXMLDocument();
  for (int i = 0; i < 5000; i++) big->AddElement(Element(u"item", {Text(u"value")}));
  // The text is ASCII, so its count of UTF-16 units is also its count of UTF-8 bytes. Each item
  // takes 20 with its line break, 100000 in all.
  const size_t bigBytes = Write(big, u"").size();
  for (size_t capacity : {bigBytes, bigBytes - 1}) {
    auto file = std::make_shared<WrittenFile>(capacity);
    ScopedOpener opener(file);
    // With one byte too few only the last write comes up short, so SaveToFile must also take the
    // result of that write into account.
    EXPECT_EQ(LXMLDocParser::SaveToFile(u"big.xml", big.get(), 256, u""), capacity == bigBytes);
  }
}

// The bytes are looked at while the stream still exists, so WriteElement must have passed
// everything on by the time it returns. They are raw UTF-16 units with no mark in front, hence the
// size halved.
TEST_F(VantorXMLWriter, WriteElementToAStream) {
  auto file = std::make_shared<WrittenFile>();
  Vantor::LOutputUTF16Stream stream(file);
  LXMLNodePtr node = Element(u"a", {Text(u"x")});
  LXMLDocParser::WriteElement(stream, node.get(), 256, kNoIndent);
  const std::u16string text(reinterpret_cast<const char16_t*>(file->m_bytes.data()), file->m_bytes.size() / 2);
  EXPECT_EQ(text, u"<a>x</a>");
}

}  // namespace vantor_xml_writer_test
