/*
 * Checks how SXMLDocument reads XML from text, byte streams and files, and how it writes the tree
 * back as UTF-8 bytes or as a string. Input mostly comes from tables of cases: a case is parsed
 * into a fresh document, reports are collected in a Recorder, and the result code, the exact
 * messages and the remaining tree are compared. Output goes into a LimitedFile, whose byte limit
 * also lets a test make writes fall short. Tests share no state except the global file opener,
 * which one of them swaps and puts back. A result of 0 means success and 1 failure, and a failed
 * read or write can still leave usable content behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/special_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_xml_document.h"
#include "tests/support/debug_capture.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"


namespace s_xml_read_write_test {
using MSystem::SSmartBuffer;
using MSystem::SString;
using MSystem::SStringParser;
using MSystem::SXMLDocument;
using namespace std::string_literals;

std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }
// A missing attribute or text turns into a visible marker, so a comparison fails with a message
// instead of dereferencing null.
std::u16string Str(const SString* s) { return s ? Str(*s) : u"<null>"; }
// Copies byte by byte, one unit for each byte, so it is right for ASCII only. UTF-8 text with
// longer sequences would come out as one wrong unit per byte.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps every report.
class Recorder : public MSystem::SParserErrorInterface {
 public:
  // The message is copied into a string, so it stays valid after the parser that reported it is
  // gone.
  void OnError(SStringParser&, const char16_t* message) override { errors.push_back(message); }
  void OnWarning(SStringParser&, const char16_t* message) override { warnings.push_back(message); }
  std::vector<std::u16string> errors;
  std::vector<std::u16string> warnings;
};

// A memory file that takes at most `limit` bytes in all.
class LimitedFile : public SSmartBuffer {
 public:
  // Cuts the request to what is left of the limit and returns the short count, as a full disk
  // would. With a limit of 10, a first write of 6 bytes goes through and a second one of 6 stores
  // 4; later writes store nothing.
  uint32_t Write(const void* data, uint32_t bytes) override {
    uint32_t n = bytes < limit ? bytes : limit;
    limit -= n;
    return SSmartBuffer::Write(data, n);
  }
  std::string Contents() {
    std::string s(static_cast<size_t>(GetLength()), '\0');
    ReadAt(0, s.data(), static_cast<uint32_t>(s.size()));
    return s;
  }
  uint32_t limit = 0xFFFFFFFFu;
};

// Feeds raw bytes through the stream overload; the cast picks it over the one taking a path. The
// result is that of ReadDocument, unchecked, so callers can expect failures too.
int32_t ReadBytes(SXMLDocument& doc, const std::string& bytes, Recorder& recorder) {
  SSmartBuffer buffer;
  buffer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Writing moved the position past the data, so the read has to start from the beginning again.
  buffer.Seek(0, 0);
  return doc.ReadDocument(static_cast<MSystem::SInputStream*>(&buffer), &recorder);
}

// Writes one node without the document's declaration. The check is an EXPECT because the fatal
// ASSERT macros return without a value and cannot be used in a function that returns a string.
std::string Written(SXMLDocument& node, int32_t depth = 0) {
  LimitedFile out;
  EXPECT_EQ(node.WriteElement(static_cast<MSystem::SOutputStream*>(&out), depth, 1), 0);
  return out.Contents();
}


// The last child element of the document.
SXMLDocument* LastElement(SXMLDocument& doc) {
  // The index is tested before it is lowered, so an empty document skips the loop, index 0 is
  // still visited and the unsigned counter never wraps inside the body. The pointer returned
  // belongs to the document and is good only while that tree lives.
  for (uint32_t i = doc.GetChildCount(); i-- > 0;)
    if (doc.GetChildAt(i)->GetTagType() == SXMLDocument::tagElement) return doc.GetChildAt(i);
  return nullptr;
}

TEST(XMLReadTest, TextsAndEntities) {
  struct Case {
    const char16_t* text;
    std::u16string contents;  // of the last top-level element
  };
  // Raw line breaks vanish together with the indentation around them, while a break given as a
  // reference stays: x, &#10;, newline, tab, y reads as x, one line feed, y. Of two entities with
  // one name the later wins, and a document may redefine lt. Unknown or unfinished references,
  // &apos; among them, stay as written. An empty &#; yields a zero unit, so that expected string
  // needs the s suffix: a plain literal would be cut at the zero.
  const Case cases[] = {
      {u"<e>\n  Hello\n  World\n</e>", u"HelloWorld"},
      {u"<e>x&#10;\n\ty</e>", u"x\ny"},
      {u"<!DOCTYPE d [\n <!ENTITY co \"abc\">\n]>\n<d>&co;&lt;&apos;&#65;&#x42;</d>", u"abc<&apos;AB"},
      {u"<!DOCTYPE d [<!ENTITY co 'a'><!ENTITY co 'b'><!ELEMENT d ANY>]><d>&co;&lt;</d>", u"b<"},
      {u"<!DOCTYPE d [<!ENTITY lt 'own'>]><d>&lt;</d>", u"own"},
      {u"<e>&#32;a&#32; b&#32;</e>", u" a  b "},
      {u"<e>&amp;&gt;&quot;&nbsp;&unknown;& lt ;&#X41;&#;&noend</e>", u"&>\"\u00a0&unknown;<A\0&noend"s},
      {u"<e><![CDATA[ <raw> ]]></e>", u" <raw> "},
      // Past the BMP: a surrogate pair; past U+10FFFF: kept as written.
      {u"<e>&#x1F600;&#128512;&#x10FFFF;</e>", u"\U0001F600\U0001F600\U0010FFFF"},
      {u"<e>&#x110000;&#x10041;</e>", u"&#x110000;\U00010041"},
      {u"<e>  one  two  \r\n\r\n  three</e>", u"one  twothree"},
      {u"<e><!-- a --> b --></e>", u"b -->"},
      {u"<?xml version=\"1.0\"?><?pi stuff?><e>t</e>", u"t"},
  };
  for (const Case& c : cases) {
    SXMLDocument doc;
    Recorder recorder;
    // The length of the input serves as the label of a failing case.
    EXPECT_EQ(doc.ParseText(c.text, &recorder), 0) << Str(SString(c.text)).size();
    EXPECT_TRUE(recorder.errors.empty());
    SXMLDocument* element = LastElement(doc);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Str(element->GetContentsText()), c.contents) << Str(SString(c.text)).size();
  }
}

TEST(XMLReadTest, AttributesAndTheirWarnings) {
  SXMLDocument doc;
  Recorder recorder;
  // Seven attributes are written but b comes twice, hence six in the array. The three warnings
  // belong to u, n and m, whose values have no quotes; the repeated b is not reported.
  EXPECT_EQ(doc.ParseText(u"<e b='2' a=\"1\" b=\"3\" x-y:z=\"&lt;&#10;\" u=bare n=-12 m=+ />", &recorder), 0);
  SXMLDocument* e = LastElement(doc);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Str(e->GetAttribute(u"b")), u"3");  // the last one wins
  EXPECT_EQ(Str(e->GetAttribute(u"a")), u"1");
  EXPECT_EQ(Str(e->GetAttribute(u"x-y:z")), u"<\n");
  EXPECT_EQ(Str(e->GetAttribute(u"u")), u"bare");
  EXPECT_EQ(Str(e->GetAttribute(u"n")), u"-12");
  EXPECT_EQ(Str(e->GetAttribute(u"m")), u"+");
  EXPECT_EQ(e->GetAttributes().GetLength(), 6u);
  EXPECT_EQ(recorder.warnings, std::vector<std::u16string>(3, u"タグ属性がクォーテーションで囲まれていません"));

  // A space before the quote: the value is the quote, the rest is misread.
  SXMLDocument misread;
  Recorder r2;
  // The read fails, yet the element stays in the document with what was understood. The sizes are
  // asserted before the messages are indexed, so a short list ends the test instead of reading
  // past its end.
  EXPECT_EQ(misread.ParseText(u"<e a= \"x\" b=\"y\"/>", &r2), 1);
  ASSERT_GE(misread.GetChildCount(), 1u);
  EXPECT_EQ(Str(misread.GetChildAt(0)->GetAttribute(u"a")), u"\"");
  ASSERT_EQ(r2.warnings.size(), 1u);
  ASSERT_GE(r2.errors.size(), 2u);
  EXPECT_EQ(r2.errors[0], u"タグ属性に = が見つかりません");
  EXPECT_EQ(r2.errors[1], u"タグを閉じる > が見つかりません");
}

// Pins the exact messages in their order, along with what is kept of the tree. The result is 1
// whether a text gives one report or three.
TEST(XMLReadTest, ErrorTextsAndRecovery) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> errors;
    std::u16string tree;  // top-level element names
  };
  // An end tag with no element open is reported with an empty name, and reading stops there: in
  // the case with a, a stray x and then b, the tree holds a alone. A nameless entity declaration,
  // by contrast, is reported and d is still read after it.
  const Case cases[] = {
      {u"<a><!-- open", {u"<!-- に対応する --> が見つかりません"}, u"a"},
      {u"<a><![CDATA[ open", {u"<![CDATA[ に対応する ]]> が見つかりません"}, u"a"},
      {u"<? open", {u"<? に対応する ?> が見つかりません"}, u""},
      {u"<a b=\"1\"", {u"タグを閉じる > が見つかりません"}, u"a"},
      {u"<a:></a:>", {u"'>' は不正な名前です", u"タグ属性解釈中に \"<\" を発見しました", u"タグを閉じる > が見つかりません"}, u"a"},
      {u"<\"x\"/>", {u"'\"' は不正な名前です", u"タグ属性に = が見つかりません", u"タグを閉じる > が見つかりません"}, u"\""},
      {u"<a></b>", {u"<a> に対応しない </b> です"}, u"a"},
      {u"<a/></x><b/>", {u"<> に対応しない </x> です"}, u"a"},
      {u"<a></a", {u"</a が > で閉じられていません"}, u"a"},
      {u"<!DOCTYPE d [<!ENTITY >\n]>\n<d/>", {u"<!ENTITY> で定義名が見つかりません"}, u"d"},
      {u"<a b:\"1\">", {u"タグ属性解釈中に \"\"\" を発見しました", u"タグを閉じる > が見つかりません"}, u"a"},
      {u"<a b-", {u"タグ属性解釈中に終端に到達しました", u"タグを閉じる > が見つかりません"}, u"a"},
      {u"<a b c=\"1\"/>", {u"タグ属性に = が見つかりません", u"タグを閉じる > が見つかりません"}, u"a"},
      {u"<a b=\"1/>", {u"タグ属性がクォーテーションで閉じられていません", u"タグを閉じる > が見つかりません"}, u"a"},
  };
  for (const Case& c : cases) {
    SXMLDocument doc;
    Recorder recorder;
    EXPECT_EQ(doc.ParseText(c.text, &recorder), 1) << Str(SString(c.text)).size();
    EXPECT_EQ(recorder.errors, c.errors) << Str(SString(c.text)).size();
    std::u16string tree;
    // Names are joined without a separator, so the order of the elements is checked as well as
    // their presence.
    for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
      if (doc.GetChildAt(i)->GetTagType() == SXMLDocument::tagElement) tree += Str(doc.GetChildAt(i)->GetTagName());
    EXPECT_EQ(tree, c.tree) << Str(SString(c.text)).size();
  }
  // The element closed by the wrong end tag holds what came before it.
  SXMLDocument doc;
  Recorder recorder;
  doc.ParseText(u"<a><c/></b><d/>", &recorder);
  // A wrong end tag inside an open element closes that element and reading goes on beside it. So a
  // keeps c, and d becomes the second child of the document.
  ASSERT_EQ(doc.GetChildCount(), 2u);
  EXPECT_EQ(doc.GetChildAt(0)->GetChildCount(), 1u);
}

// With a null receiver the reports go to the debug trace behind a fixed prefix. The three escaped
// bytes are the UTF-8 form of the first Japanese character of the message, so the encoding of the
// trace is checked too.
TEST(XMLReadTest, OwnReceiverTracesUnderItsName) {
  DebugCapture capture;
  SXMLDocument doc;
  EXPECT_EQ(doc.ParseText(u"<a></b>", nullptr), 1);
  EXPECT_NE(capture.Text().find("xml parser error: <a> \xE3\x81\xAB"), std::string::npos) << capture.Text();
}

TEST(XMLReadTest, NestingIsBounded) {
  // Builds a well-formed text with the given number of elements inside each other, so depth is the
  // one thing that can make it fail.
  auto nested = [](int levels) {
    std::u16string text;
    for (int i = 0; i < levels; ++i) text += u"<n>";
    text += u"x";
    for (int i = 0; i < levels; ++i) text += u"</n>";
    return text;
  };
  SXMLDocument doc;
  Recorder ok;
  // The deepest level allowed must still pass. The temporary string lives until the end of the
  // whole expression, so the pointer from c_str is good throughout the call.
  EXPECT_EQ(doc.ParseText(nested(MSystem::Limits::kMaxDocumentNesting).c_str(), &ok), 0);
  EXPECT_TRUE(ok.errors.empty());

  // One level too many checks the exact boundary; 100000 levels check that the depth is cut off
  // early rather than followed down.
  for (int levels : {MSystem::Limits::kMaxDocumentNesting + 1, 100000}) {
    Recorder deep;
    EXPECT_EQ(doc.ParseText(nested(levels).c_str(), &deep), 1);
    ASSERT_EQ(deep.errors.size(), 1u) << levels;
    EXPECT_EQ(deep.errors[0], u"要素の入れ子が深すぎます");
  }
  // The same through a stream of bytes.
  std::string bytes;
  // These start tags have no end tags at all, yet one report is expected: once the depth limit is
  // hit, the open elements add no reports of their own.
  for (int i = 0; i < 100000; ++i) bytes += "<n>";
  Recorder stream;
  EXPECT_EQ(ReadBytes(doc, bytes, stream), 1);
  EXPECT_EQ(stream.errors.size(), 1u);
}

TEST(XMLReadTest, EncodingFromTheFirstLine) {
  const std::string sjisDecl = "<?xml version=\"1.0\" encoding=\"SHIFT_JIS\"?>\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string contents;
  };
  // An encoding name counts on the first line only. After a leading line break the shift_jis
  // declaration is ignored and the bytes are read as UTF-8. A name that is not known leaves the
  // choice to a guess from the bytes, here EUC-JP. The literal with the lone escape byte is split
  // in two because a hex escape would otherwise take the following b as another digit.
  const Case cases[] = {
      {"utf-8 default", "<r>\xE6\x97\xA5\xE6\x9C\xAC</r>", u"日本"},
      {"utf-8 bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<r>\xE6\x97\xA5</r>", u"日"},
      {"utf-8 bom no decl", "\xEF\xBB\xBF<r>\xE6\x97\xA5</r>", u"日"},
      {"shift_jis", sjisDecl + "<r>\x93\xfa\x96\x7b</r>", u"日本"},
      {"euc-jp", "<?xml encoding='EUC-JP'?>\n<r>\xc6\xfc\xcb\xdc</r>", u"日本"},
      {"iso-2022-jp $B (B", "<?xml encoding=\"iso-2022-jp\"?>\n<r>\x1b$BF|K\\\x1b(B!</r>", u"日本!"},
      {"iso-2022-jp $@ (J", "<?xml encoding=\"iso-2022-jp\"?>\n<r>\x1b$@F|\x1b(Jx\x1b$BK\\\x1b(B</r>", u"日x本"},
      {"iso-2022-jp stray esc", "<?xml encoding=\"iso-2022-jp\"?>\n<r>a\x1b" "b</r>", u"a\x1b" "b"},
      {"declaration on line 2", "\n<?xml encoding=\"shift_jis\"?>\n<r>\xE6\x97\xA5</r>", u"日"},
      {"unknown name, guessed", "<?xml encoding=\"latin-9\"?>\n<r>\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xca\xb8\xbe\xcf</r>",
       u"日本語の文章"},
  };
  for (const Case& c : cases) {
    SXMLDocument doc;
    Recorder recorder;
    EXPECT_EQ(ReadBytes(doc, c.bytes, recorder), 0) << c.name;
    SXMLDocument* r = LastElement(doc);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(Str(r->GetContentsText()), c.contents) << c.name;
  }

  // UTF-16LE: chosen only by a first line that reads as a UTF-8
  // declaration, so its units must pair into ASCII bytes.
  std::string utf16 = "<?xml encoding=\"utf-16\" ?>";
  ASSERT_EQ(utf16.size() % 2, 0u);
  // Appends every unit with its low byte first: U+3042 becomes the bytes 42 30. The line break
  // that ends the declaration is already in two-byte units.
  for (char16_t unit : std::u16string(u"\r\n<r a=\"\u3042\">日本</r>")) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  SXMLDocument doc;
  Recorder recorder;
  EXPECT_EQ(ReadBytes(doc, utf16, recorder), 0);
  SXMLDocument* r = LastElement(doc);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Str(r->GetContentsText()), u"日本");
  EXPECT_EQ(Str(r->GetAttribute(u"a")), u"\u3042");

  // An empty stream is an empty document.
  doc.SetTag(u"old");
  EXPECT_EQ(ReadBytes(doc, "", recorder), 0);
  EXPECT_TRUE(doc.IsEmpty());
  EXPECT_EQ(doc.GetTagType(), SXMLDocument::tagDocument);
}

TEST(XMLWriteTest, LinesIndentationAndForms) {
  // The five-line document.
  SXMLDocument doc;
  SXMLDocument* a = doc.GetOrAddElement(u"a");
  a->SetAttrString(u"x", u"1");
  a->GetOrAddElement(u"b");
  a->AddContents(u"hi");
  LimitedFile out;
  EXPECT_EQ(doc.WriteDocument(static_cast<MSystem::SOutputStream*>(&out)), 0);
  // An element that holds a child is spread over several lines, with its children and its text one
  // tab deeper and CR LF after each line.
  EXPECT_EQ(out.Contents(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<a x=\"1\">\r\n"
            "\t<b/>\r\n"
            "\thi\r\n"
            "</a>\r\n");

  struct Case {
    const char* name;
    const char16_t* source;
    int32_t depth;
    std::string written;
  };
  // Text of one line stays between its tags. A line feed in the text is written as &#10; followed
  // by a real line break, since the reader drops the real one and restores the reference. Spaces
  // at the edges, and the first of two in a row, become &#32; so that they are not trimmed.
  // Comments and CDATA sections start at the margin whatever the depth. The reader keeps &apos; as
  // plain characters, so its ampersand is escaped on the way out.
  const Case cases[] = {
      {"one line", u"<e>hi</e>", 0, "<e>hi</e>\r\n"},
      {"indented", u"<e>hi</e>", 2, "\t\t<e>hi</e>\r\n"},
      {"multi-line text", u"<e>x&#10;\n\ty</e>", 0, "<e>\r\n\tx&#10;\r\n\ty\r\n</e>\r\n"},
      {"multi-line at -1", u"<e>x&#10;y</e>", -1, "<e>\r\nx&#10;\r\ny\r\n</e>\r\n"},
      {"spaces", u"<e>&#32;a&#32;&#32;b&#32;</e>", 0, "<e>&#32;a&#32; b&#32;</e>\r\n"},
      {"escapes", u"<e q='&quot;&amp;&lt;&gt;&nbsp;&apos;'>&#9;\u3042</e>", 0,
       "<e q=\"&quot;&amp;&lt;&gt;&nbsp;&amp;apos;\">&#9;\xE3\x81\x82</e>\r\n"},
      {"comment", u"<e><!--a--></e>", 1, "\t<e>\r\n<!--a-->\r\n\t</e>\r\n"},
      {"cdata", u"<e><![CDATA[x]]]]><![CDATA[>y]]></e>", 0, "<e>\r\n<![CDATA[x]]]]>\r\n<![CDATA[>y]]>\r\n</e>\r\n"},
  };
  for (const Case& c : cases) {
    SXMLDocument source;
    Recorder recorder;
    ASSERT_EQ(source.ParseText(c.source, &recorder), 0) << c.name;
    EXPECT_EQ(Written(*LastElement(source), c.depth), c.written) << c.name;
  }

  SXMLDocument comment;
  // Written as it stands, this text would end the comment early, so the writer escapes the closing
  // bracket. The reader does not expand references in comments, which is why the text comes back
  // with &gt; in it and not as it was set.
  comment.SetText(u"a-->b", SXMLDocument::tagComment);
  std::string text = Written(comment);
  EXPECT_EQ(text, "<!--a--&gt;b-->\r\n");
  SXMLDocument back;
  Recorder recorder;
  EXPECT_EQ(back.ParseText(Widen(text).c_str(), &recorder), 0);
  EXPECT_EQ(Str(back.GetChildAt(0)->GetText()), u"a--&gt;b");
}

TEST(XMLWriteTest, LongAttributeListsWrap) {
  SXMLDocument e;
  e.SetTag(u"element");
  // "<element" is 8 units, each ' n="v"' adds name + value + 4.
  e.SetAttrString(u"a1", std::u16string(60, u'x').c_str());  // first: never wraps
  e.SetAttrString(u"a2", std::u16string(2, u'y').c_str());
  e.SetAttrString(u"a3", u"z");
  std::string line1 = "<element a1=\"" + std::string(60, 'x') + "\"";
  // Line so far 74 + 2 + 2 + 5 = 83: wraps; the new line starts with two
  // spaces, then the attribute with its own leading space.
  EXPECT_EQ(Written(e), line1 + "\r\n   a2=\"yy\" a3=\"z\"/>\r\n");
  // The continuation line repeats the indentation of the element before its own spaces.
  EXPECT_EQ(Written(e, 1), "\t" + line1 + "\r\n\t   a2=\"yy\" a3=\"z\"/>\r\n");
  // A depth of -1 turns wrapping off as well as indentation, however long the line gets.
  EXPECT_EQ(Written(e, -1), line1 + " a2=\"yy\" a3=\"z\"/>\r\n");

  // The rule is "reaches 80": with the line at 71, a name of 2 and a value
  // of 2 give exactly 80 and wrap; a value of 1 stays.
  for (int value : {1, 2}) {
    SXMLDocument f;
    f.SetTag(u"element");
    // The start is 8 units and this attribute adds 2 + 57 + 4, which gives 71. The next one brings
    // the sum to 71 + 2 + 2 + 5 = 80 with two units of value, and to 79 with one.
    f.SetAttrString(u"a1", std::u16string(57, u'x').c_str());
    f.SetAttrString(u"a2", std::u16string(value, u'y').c_str());
    std::string text = Written(f);
    EXPECT_EQ(text.find("\r\n   a2") != std::string::npos, value == 2) << text;
  }
}

TEST(XMLWriteTest, ShortWritesFailTheWrite) {
  SXMLDocument doc;
  SXMLDocument* root = doc.GetOrAddElement(u"root");
  // A child takes 11 bytes when written: a tab, eight characters and the line end. 3000 of them
  // make 33000 bytes, so even the limit of 20000 cuts the output in the middle.
  for (int i = 0; i < 3000; ++i) root->AddChild(root->CreateElement())->SetTag(u"child");
  for (uint32_t limit : {0u, 10u, 20000u}) {
    LimitedFile out;
    out.limit = limit;
    // The failure must be returned however far the output got, from nothing written at all to more
    // than half of it.
    EXPECT_EQ(doc.WriteDocument(static_cast<MSystem::SOutputStream*>(&out)), 1) << limit;
    EXPECT_LE(out.Contents().size(), limit);
  }
  LimitedFile whole;
  EXPECT_EQ(doc.WriteDocument(static_cast<MSystem::SOutputStream*>(&whole)), 0);
  EXPECT_GT(whole.Contents().size(), 20000u);
}

// An element whose tag is no XML name ("HashMap<Integer>" was written as it
// stood, and the whole text could not be read back) fails the write: it is
// left out with its children and the rest reads back whole. XML names are
// written and read back, colons, marks and letters outside the first plane
// included.
TEST(XMLWriteTest, ElementsWhoseTagIsNoXmlNameFailTheWrite) {
  // Lone surrogates are built from char16_t values because a literal cannot name them. The list
  // covers the empty name, bad first characters, markup characters within a name, and code points
  // outside the ranges XML allows.
  const std::u16string refused[] = {u"HashMap<Integer>", u"", u"1a", u"-a", u".a", u"a b", u"a\"b", u"a&b",
                                    u"a>b", u"a/b", u"a=b", u"a'b", std::u16string(1, char16_t(0xD800)),
                                    u"a" + std::u16string(1, char16_t(0xDC00)), u"\U000F0000", u"\uFFFE"};
  for (const std::u16string& tag : refused) {
    SXMLDocument doc;
    SXMLDocument* root = doc.GetOrAddElement(u"root");
    root->AddChild(root->CreateElement())->SetTag(u"before");
    // The refused element sits between two good siblings and has a child of its own, so the checks
    // can tell skipping this subtree from stopping at it or from losing the parent.
    SXMLDocument* bad = root->AddChild(root->CreateElement());
    bad->SetTag(tag.c_str());
    bad->AddChild(bad->CreateElement())->SetTag(u"inside");
    SXMLDocument* after = root->AddChild(root->CreateElement());
    after->SetTag(u"after");
    after->SetAttrString(u"a", u"1");
    LimitedFile out;
    // The result 1 here does not mean that the text was cut short: what was written is a complete
    // document without the refused element. A caller cannot tell the two kinds of failure apart by
    // the result.
    EXPECT_EQ(doc.WriteDocument(static_cast<MSystem::SOutputStream*>(&out)), 1) << tag.size();
    EXPECT_EQ(out.Contents().find("inside"), std::string::npos);
    SXMLDocument back;
    Recorder recorder;
    EXPECT_EQ(ReadBytes(back, out.Contents(), recorder), 0);
    EXPECT_TRUE(recorder.errors.empty()) << out.Contents();
    SXMLDocument* read = LastElement(back);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetChildCount(), 2u) << out.Contents();
    EXPECT_EQ(Str(read->GetChildAt(0)->GetTagName()), u"before");
    // The attribute shows that the sibling after the skipped element was written whole, not just
    // its tag.
    EXPECT_EQ(Str(read->GetChildAt(1)->GetAttribute(u"a")), u"1");
    SString text;
    EXPECT_EQ(root->WriteToString(text), 1);
    EXPECT_FALSE(SXMLDocument::IsValidName(tag.c_str(), static_cast<uint32_t>(tag.size())));
  }
  // The reader takes no "::" and no '.' in a name (its own limits, not the
  // writer's).
  const struct {
    std::u16string tag;
    bool readsBack;
  } written[] = {{u"a", true},        {u"_a", true},         {u"DravinGL::DGLThread", false}, {u"a-b.c9", false},
                 {u"a-b9", true},
                 {u"\u58f0\u30fb", true}, {u"\u00c0\u0300", true}, {u"\U00020BB7x", true}};
  for (const auto& [tag, readsBack] : written) {
    EXPECT_TRUE(SXMLDocument::IsValidName(tag.c_str(), static_cast<uint32_t>(tag.size())));
    SXMLDocument doc;
    doc.GetOrAddElement(u"root")->AddChild(doc.CreateElement())->SetTag(tag.c_str());
    LimitedFile out;
    EXPECT_EQ(doc.WriteDocument(static_cast<MSystem::SOutputStream*>(&out)), 0);
    // For names the reader cannot take, only the successful write is checked.
    if (!readsBack) continue;
    SXMLDocument back;
    Recorder recorder;
    EXPECT_EQ(ReadBytes(back, out.Contents(), recorder), 0);
    EXPECT_TRUE(recorder.errors.empty()) << out.Contents();
    SXMLDocument* root = LastElement(back);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetChildCount(), 1u);
    EXPECT_EQ(Str(root->GetChildAt(0)->GetTagName()), tag) << out.Contents();
  }
}


// Opens every path as one shared limited file.
class LimitedOpener : public MSystem::SFileOpener {
 public:
  // Ignores the path and makes a new file at each call, with its own copy of the current limit.
  // The opener keeps no pointer to it, so releasing the file is up to the caller. The flags are
  // kept for the test to look at.
  MSystem::SFileInterface* OpenFile(const char16_t*, uint32_t flags) override {
    lastFlags = flags;
    auto* file = new LimitedFile;
    file->limit = limit;
    return file;
  }
  bool IsExistingFile(const char16_t*) override { return false; }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  void ListFiles(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  uint32_t limit = 0;
  uint32_t lastFlags = 0;
};


TEST(XMLWriteTest, SaveAndReadFiles) {
  TempDir dir;
  // The test creates neither sub nor dir, so saving has to make the missing folders itself.
  std::u16string path = Widen(dir.Path() + "/sub/dir/doc.xml");
  SXMLDocument doc;
  // Backslashes separate the steps of a path. The lookups below use the same form for both kinds
  // of value: the last step names an attribute in one (url) and an element with text in the other
  // (name).
  doc.GetOrAddElementByPath(u"settings\\update")->SetAttrString(u"url", u"http://example");
  doc.GetOrAddElementByPath(u"settings\\name")->SetContents(u"日本");
  ASSERT_EQ(doc.SaveToFile(path.c_str()), 0);
  // Binary mode keeps the CR LF pairs as they are in the file on any platform.
  std::ifstream in(dir.Path() + "/sub/dir/doc.xml", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The declaration is 38 characters long and its line end makes 40.
  EXPECT_EQ(bytes.str().substr(0, 40), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");

  SXMLDocument back;
  Recorder recorder;
  EXPECT_EQ(back.ReadDocument(path.c_str(), &recorder), 0);
  EXPECT_EQ(Str(back.FindValueByPath(u"settings\\update\\url")), u"http://example");
  EXPECT_EQ(Str(back.FindValueByPath(u"settings\\name")), u"日本");
  // Saving a smaller tree over the file leaves nothing of the old text.
  SXMLDocument small;
  small.GetOrAddElement(u"s");
  ASSERT_EQ(small.SaveToFile(path.c_str()), 0);
  SXMLDocument reread;
  EXPECT_EQ(reread.ReadDocument(path.c_str(), &recorder), 0);
  EXPECT_EQ(reread.GetChildCount(), 1u);
  std::u16string missing = Widen(dir.Path() + "/none.xml");
  EXPECT_EQ(back.ReadDocument(missing.c_str(), &recorder), 1);
  EXPECT_NE(back.FindValueByPath(u"settings\\name"), nullptr);  // untouched

  // A file that takes only part of the text.
  LimitedOpener opener;
  // The opener is global while its replacement lives on this stack, so the old one must be back
  // before the function returns. The checks in between are EXPECTs for that reason: an ASSERT
  // would leave early and the global would point to a dead object.
  MSystem::SFileOpener* saved = MSystem::g_pURLOpener;
  MSystem::g_pURLOpener = &opener;
  // 20 bytes do not even hold the 40 of the declaration line.
  opener.limit = 20;
  EXPECT_EQ(doc.SaveToFile(u"any.xml"), 1);
  EXPECT_EQ(opener.lastFlags, 0x85u);
  opener.limit = 100000;
  EXPECT_EQ(doc.SaveToFile(u"any.xml"), 0);
  MSystem::g_pURLOpener = saved;
}

// A document named by a path is read only from a regular file: a FIFO
// without a writer (also through a symbolic link), a folder and a device
// are refused at once and leave the document as it was, never waited on.
TEST(XMLReadTest, OnlyRegularFilesAreReadByName) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo.xml";
  ASSERT_TRUE(platform::MakeFifo(fifo.c_str()));
  std::filesystem::create_symlink(fifo, dir.Path() + "/link.xml");
  std::filesystem::create_directory(dir.Path() + "/folder.xml");
  for (const std::string& path : {fifo, dir.Path() + "/link.xml", dir.Path() + "/folder.xml", std::string("/dev/null")}) {
    SXMLDocument doc;
    // This child is the proof that a refused read does not clear the document.
    doc.GetOrAddElement(u"kept");
    Recorder recorder;
    // Starts as success, so a call that never sets it fails the check for 1 below.
    int32_t result = 0;
    EXPECT_TRUE(test_support::ReturnsWithoutWaitingOn(
        fifo, [&] { result = doc.ReadDocument(Widen(path).c_str(), &recorder); }))
        << path;
    EXPECT_EQ(result, 1) << path;
    EXPECT_EQ(doc.GetChildCount(), 1u) << path;
  }
}

TEST(XMLWriteTest, WriteToStringHasNoDeclaration) {
  SXMLDocument doc;
  doc.GetOrAddElement(u"a")->SetContents(u"日本");
  // The old contents must be gone after the call: writing replaces the string and does not append.
  // The second call below reuses the same string and checks this again.
  SString text(u"old");
  EXPECT_EQ(doc.WriteToString(text), 0);
  EXPECT_EQ(Str(text), u"<a>日本</a>\r\n");
  EXPECT_EQ(doc.GetChildAt(0)->WriteToString(text), 0);
  EXPECT_EQ(Str(text), u"<a>日本</a>\r\n");
}

// No time is measured; work that grows with the square of the input would show as a test that
// takes far too long.
TEST(XMLReadTest, MalformedInputStaysLinear) {
  auto repeat = [](const std::u16string& piece, int n) {
    std::u16string text;
    text.reserve(piece.size() * n);
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::u16string text;
    int32_t result;
  };
  // The first three texts never close what they open. If each of the 100000 comment openers were
  // searched for its end through the rest of the 400000 units, that would be about 20 billion
  // steps.
  const Case cases[] = {
      {"open comments", repeat(u"<!--", 100000), 1},
      {"open sections", repeat(u"<![CDATA[", 50000), 1},
      {"open instructions", repeat(u"<?", 100000), 1},
      {"many lines", u"<e>" + repeat(u"x\n", 200000) + u"</e>", 0},
      {"many references", u"<e>" + repeat(u"&#65;", 100000) + u"</e>", 0},
  };
  for (const Case& c : cases) {
    SXMLDocument doc;
    Recorder recorder;
    EXPECT_EQ(doc.ParseText(c.text.c_str(), &recorder), c.result) << c.name;
  }
}

TEST(XMLReadTest, EntityExpansionIsBounded) {
  // Each entity holds ten of the one before: a million million units.
  std::u16string text = u"<!DOCTYPE d [<!ENTITY e0 \"0123456789\">";
  // Every entity refers ten times to the one before, so the text grows by a short line per level
  // while the expansion grows tenfold: 10 units for e0, 100 for e1, and so on up to e11.
  for (int i = 1; i < 12; ++i) {
    std::u16string previous = u"&e" + Widen(std::to_string(i - 1)) + u";";
    text += u"<!ENTITY e" + Widen(std::to_string(i)) + u" \"";
    for (int k = 0; k < 10; ++k) text += previous;
    text += u"\">";
  }
  text += u"]><d>&e11;</d>";
  SXMLDocument doc;
  Recorder recorder;
  EXPECT_EQ(doc.ParseText(text.c_str(), &recorder), 1);
  // Exactly one report is expected, so the expansion has to end at the first overrun and not
  // report again at each level on the way out.
  EXPECT_EQ(recorder.errors, std::vector<std::u16string>{u"実体参照の展開が大きすぎます"});
  // A moderate expansion is fine.
  SXMLDocument small;
  // Here b expands to xyxy and is used twice, which gives eight units.
  EXPECT_EQ(small.ParseText(u"<!DOCTYPE d [<!ENTITY a \"xy\"><!ENTITY b \"&a;&a;\">]><d>&b;&b;</d>", &recorder), 0);
  EXPECT_EQ(Str(small.GetChildAt(0)->GetContentsText()), u"xyxyxyxy");
}

// Names that are one plain word are scanned directly; every other shape
// goes through the token steps. Both must read the same tree, reports and
// position: each text is read once as usual and once with the token steps
// only, and the results compared.
TEST(XMLReadTest, WordScanningMatchesTheTokenSteps) {
  const char16_t* texts[] = {
      u"<a b=\"1\" c='2'/><d/>",
      u"<a b = \"1\" c= '2' d =\"3\"/>",
      u"<x-y:z p-q:r=\"1\" s:t=\"2\" u-=\"3\"/>",
      u"<a :b=\"1\"/><c -d=\"2\"/><e - f=\"3\"/>",
      u"<a\tb=\"1\"\r\nc=\"2\"></a ><b></ b><c></c\n>",
      u"<名前 属性=\"値\" k\u00A0l=\"1\"/>",
      u"<a b=\"1\"c=\"2\" d=e=f g/>",
      u"<a.b c.d=\"1\"/><1a 2b=\"3\"/><a?b c@d=\"1\" _e=\"2\"/>",
      u"<a b=\"1\" b=\"2\" a=\"0\"/>",
      u"<a b", u"<a b=", u"<a", u"<a/></a:b><c></c-", u"< a b=\"1\"/>",
      u"<a><b c=\"1\">t &amp; u</b><!-- c --><![CDATA[d]]></a>",
  };
  for (const char16_t* text : texts) {
    SXMLDocument scanned;
    Recorder scannedReports;
    int32_t scannedResult = scanned.ParseText(text, &scannedReports);

    SXMLDocument stepped;
    Recorder steppedReports;
    SStringParser parser;
    parser.AttachText(text, -1);
    SXMLDocument::EntityTable entities;
    // The context refers to the parser, the entities and the recorder, so these have to be
    // declared before it and outlive the parse.
    SXMLDocument::ParseContext context{parser, entities, steppedReports};
    context.expansionBudget = 1u << 22;
    // Any value above 0 is turned into 1 to make it comparable with the result of ParseText.
    int32_t steppedResult = stepped.ParseElementContents(context) > 0 ? 1 : 0;

    std::u16string label(text);
    EXPECT_EQ(scannedResult, steppedResult) << label.size();
    EXPECT_EQ(scannedReports.errors, steppedReports.errors) << label.size();
    EXPECT_EQ(scannedReports.warnings, steppedReports.warnings) << label.size();
    // The trees are compared through their written form, which covers names, attributes, texts and
    // nesting at once.
    SString a, b;
    scanned.WriteToString(a);
    stepped.WriteToString(b);
    EXPECT_EQ(Str(a), Str(b)) << label.size();
  }
}

// Attributes read in any order end up sorted by their units (a prefix
// first), each name once with its last value.
TEST(XMLReadTest, AttributesAreKeptSortedWhateverTheirOrder) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> names;
    std::vector<std::u16string> values;
  };
  // The order is that of the code units, not of a dictionary: A (41) and Z (5A) come before a
  // (61), and U+00E9 is last. The hyphen (2D) sorts before the colon (3A), and the bare a before
  // both longer names.
  const Case cases[] = {
      {u"<e a='1' ab='2' b='3'/>", {u"a", u"ab", u"b"}, {u"1", u"2", u"3"}},
      {u"<e ab='2' a='1'/>", {u"a", u"ab"}, {u"1", u"2"}},
      {u"<e b='1' a='2' ab='3' a='4'/>", {u"a", u"ab", u"b"}, {u"4", u"3", u"1"}},
      {u"<e Z='1' a='2' \u00e9='3' A='4'/>", {u"A", u"Z", u"a", u"\u00e9"}, {u"4", u"1", u"2", u"3"}},
      {u"<e x='1' x='2' x='3'/>", {u"x"}, {u"3"}},
      {u"<e a-b='1' a='2' a:c='3'/>", {u"a", u"a-b", u"a:c"}, {u"2", u"1", u"3"}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SXMLDocument doc;
    ASSERT_EQ(doc.ParseText(c.text, nullptr), 0) << "case " << k;
    SXMLDocument* e = LastElement(doc);
    ASSERT_NE(e, nullptr);
    const SXMLDocument::AttributeArray& attributes = e->GetAttributes();
    // The lengths must agree before the loop, which uses the same index for the attributes and the
    // expected lists.
    ASSERT_EQ(attributes.GetLength(), c.names.size()) << "case " << k;
    for (uint32_t i = 0; i < attributes.GetLength(); ++i) {
      EXPECT_EQ(Str(attributes.GetTagAt(i)), c.names[i]) << "case " << k;
      // Looks the value up by name as well, so a name that is in its sorted place but cannot be
      // found there fails the test.
      EXPECT_EQ(Str(e->GetAttribute(c.names[i].c_str())), c.values[i]) << "case " << k;
    }
  }
}

}  // namespace s_xml_read_write_test
