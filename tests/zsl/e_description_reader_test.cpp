/*
 * Checks how text in several encodings becomes a description tree, and that written trees read
 * back the same. Read and Write wrap the stream buffer calls, and the results are compared through
 * Dump or byte by byte with stored logs. RecordingTree collects the reader's messages, so a test
 * can tell a clean reading from one that recovered with a warning or stopped with an error. The
 * mode decides how backslashes and entities in values are treated, and the kind gives the encoding
 * unless a declaration in the text names it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "description_support.h"
#include "support/utf8.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"

using description_test::Utf8;

namespace e_description_reader_test {
using description_test::AddElement;
using description_test::AddText;
using description_test::DescriptionTest;
using description_test::Dump;

// Messages as the tree receives them (Shift-JIS, like the literals here).
struct Log {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// A tree that records its reader's errors and warnings, from any level.
class RecordingTree : public EDescription {
 public:
  // The log is only pointed to, so it has to outlive the tree. The tests declare it before the
  // root for that reason.
  explicit RecordingTree(Log* log) : m_pLog(log) {}
  // The reader makes its nodes through this call. Passing the log on is what lets messages from
  // deeper levels arrive in the same place.
  EDescription* CreateChild() override { return new RecordingTree(m_pLog); }
  // Returning success does not cancel the error: the reading as a whole still returns ZSL_FAILURE.
  ZSLResult OnError(const char* message) override {
    m_pLog->errors.push_back(message);
    return ZSL_SUCCESS;
  }
  ZSLResult OnWarning(const char* message) override {
    m_pLog->warnings.push_back(message);
    return ZSL_SUCCESS;
  }
  Log* m_pLog;
};

std::string Fixture(const char* name) { return ReadTestData(std::string("description/") + name); }

// The buffer must be empty afterwards whatever the result, so a failed reading also uses up the
// rest of its input. The mode defaults to entities, while Write defaults to a document, so a test
// that pairs the two has to name the mode.
ZSLResult Read(EDescription* root, const std::string& bytes, int32_t mode = EDescription::modeEntities,
               int32_t kind = 1) {
  EStreamBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ZSLResult result = root->ReadDescription(&buffer, mode, kind);
  EXPECT_EQ(buffer.GetLength(), 0u);
  return result;
}

std::string Write(const EDescription& root, int32_t mode = EDescription::modeDocument, int32_t kind = 1) {
  EStreamBuffer buffer;
  EXPECT_EQ(root.WriteDescription(&buffer, 0, mode, kind), ZSL_SUCCESS);
  // The length is taken before reading, since Read removes what it returns from the buffer.
  std::string out(buffer.GetLength(), '\0');
  buffer.Read(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

using DescriptionReaderTest = DescriptionTest;

// White space at the start of a text is dropped, and so is a line break with the indentation after
// it: "x\r\n  y" gives xy. Spaces within a line and at its end are kept. Elements still open at
// the end of the text, an unclosed comment and an end tag in other case are accepted without a
// message.
TEST_F(DescriptionReaderTest, ElementsTextAndWhiteSpace) {
  struct Case {
    const char* text;
    std::string tree;
  };
  const Case cases[] = {
      {"<a>x<b/>y</a>", "a(\"x\" b \"y\")"},
      {"<r>\r\n\t<c/>\r\n\t<d></d>\r\n</r>", "r(c d)"},
      {"<a>  hello  world  </a>", "a(\"hello  world  \")"},
      {"<a>x\r\n  y\t</a>", "a(\"xy\t\")"},
      // A reference keeps the spaces after it; a control character drops them.
      {"<a>\r\n\t&amp; x\r\n\t y</a>", "a(\"& xy\")"},
      {"<a>a\x01 \tb c\x02</a>", "a(\"ab c\")"},
      {"t1<a/>\r\nt2", "\"t1\" a \"t2\""},
      {"<a><b>x", "a(b(\"x\"))"},
      {"<a>x</A>y", "a(\"x\") \"y\""},
      {"< a />", "a"},
      {"<>< >", ""},
      {"<a>< >x</a>", "a(\"x\")"},
      {"<x:a-b.c d-e=\"1\"/>", "x:a-b.c[d-e=1]"},
      {"<!-- x -- y --><a/>", "<!-- x -- y --> a"},
      {"<a/><!-- open", "a <!-- open"},
      {"<!DOCTYPE a [x]><?pi stuff?><a/>", "a"},
      {"<a>\xE3\x81\x82</a>", "a(\"" + U8(u8"あ") + "\")"},
  };
  for (const Case& c : cases) {
    Log log;
    RecordingTree root(&log);
    EXPECT_EQ(Read(&root, c.text), ZSL_SUCCESS) << c.text;
    EXPECT_EQ(Dump(&root), c.tree) << c.text;
    EXPECT_TRUE(log.errors.empty() && log.warnings.empty()) << c.text;
  }
}

TEST_F(DescriptionReaderTest, EntitiesReferencesAndTheirWarnings) {
  struct Case {
    const char* text;
    std::string content;  // the text of the element a
    std::vector<std::string> warnings;
  };
  // Warnings do not make the reading fail. An unknown name such as &copy; stays in the text as
  // written, and names are case sensitive, so &LT; is unknown too. A numeric reference is decimal
  // or, with a trailing h, hexadecimal: &#41h; is 65, the letter A. The form with a leading x is
  // not accepted. When only the semicolon is missing, the character is still decoded and the white
  // space behind it is skipped.
  const Case cases[] = {
      {"<a>&lt;&gt;&quot;&amp;&nbsp;|</a>", "<>\"& |", {}},
      {"<a>& lt;x</a>", "<x", {}},
      {"<a>&#65;&#41h;&#32;&#10;</a>", "AA \n", {}},
      {"<a>&copy;</a>", "&copy;", {"& 記号は &amp; と記述しなければなりません。\n"}},
      {"<a>&LT;</a>", "&LT;", {"& 記号は &amp; と記述しなければなりません。\n"}},
      {"<a>&#x41;</a>", "&#x41;", {"&#xxx; 構文で文字コードの指定が不正です。\n"}},
      {"<a>&#65 B</a>", "AB", {"&#xxx; 構文がセミコロンで閉じられていません。\n"}},
      {"<a>&lt x</a>", "<x", {"特殊文字の終端はセミコロンで終わらなければなりません。\n"}},
  };
  for (const Case& c : cases) {
    Log log;
    RecordingTree root(&log);
    EXPECT_EQ(Read(&root, c.text), ZSL_SUCCESS) << c.text;
    // Stops the test here if the element is missing, because the next line uses the child without
    // checking it.
    ASSERT_EQ(root.GetChildCount(), 1) << c.text;
    EXPECT_EQ(Utf8(root.GetChildAt(0)->GetChildText(nullptr)), c.content) << c.text;
    EXPECT_EQ(log.warnings, c.warnings) << c.text;
    EXPECT_TRUE(log.errors.empty()) << c.text;
  }
}

TEST_F(DescriptionReaderTest, Attributes) {
  struct Case {
    const char* text;
    int32_t mode;
    std::string tree;
  };
  // An unquoted value runs to the next white space, so in b=c>x</a> it takes in the closing
  // bracket and all that follows. Only quotation marks enclose a value, and apostrophes are part
  // of it. Of two attributes with one name the last wins, and a name alone gets an empty value.
  // Mode 0 decodes entities and keeps backslashes, mode 1 decodes backslash escapes.
  const Case cases[] = {
      {"<a b=\"1\" b=\"2\"/>", 0, "a[b=2]"},
      {"<a b c = \"x y\"/>", 0, "a[b=,c=x y]"},
      {"<a b=c>x</a>", 0, "a[b=c>x</a>]"},
      {"<a v=1&amp;2/>", 0, "a[v=1&2/>]"},
      {"<a p=\"x&lt;&amp;y\\tz\" q='1'/>", 0, "a[p=x<&y\\tz,q='1'/>]"},
      {"<a p=\"x\\\"y\\tz\"/>", 1, "a[p=x\"y\tz]"},
      {"<a p=\"c:\\\\data\\\\x\"/>", 1, "a[p=c:\\data\\x]"},
  };
  for (const Case& c : cases) {
    Log log;
    RecordingTree root(&log);
    EXPECT_EQ(Read(&root, c.text, c.mode), ZSL_SUCCESS) << c.text;
    EXPECT_EQ(Dump(&root), c.tree) << c.text;
    EXPECT_TRUE(log.errors.empty()) << c.text;
  }
}

TEST_F(DescriptionReaderTest, SyntaxErrorsAreReportedAndReadingRecovers) {
  struct Case {
    const char* text;
    int32_t mode;
    std::string tree;
    std::string error;
  };
  // Each text gives exactly one error and keeps what was read before it. In the second row the
  // reader reports </b> and goes on at its bracket, which becomes the text ">y". The z is missing
  // because after an error inside an element nothing behind that element is read.
  const Case cases[] = {
      // In mode 0 the backslash does not escape: the value ends at the inner
      // quotation mark and the stray one is an invalid attribute.
      {"<a p=\"x\\\"y\"/>", 0, "a[p=x\\,y=](\">\")", "<a> タグに不正なタグ属性 '\"' が指定されています。"},
      {"<a>x</b>y</a>z", 0, "a(\"x\" \">y\")", "</b> に対応するタグがありません。"},
      {"<a>x</a", 0, "a(\"x\")", "</a> の閉じ括弧がありません。"},
      {"<a / b>", 0, "a \"b>\"", "書式中に不正な / 記号を見つけました。"},
  };
  for (const Case& c : cases) {
    Log log;
    RecordingTree root(&log);
    EXPECT_EQ(Read(&root, c.text, c.mode), ZSL_FAILURE) << c.text;
    EXPECT_EQ(Dump(&root), c.tree) << c.text;
    EXPECT_EQ(log.errors, std::vector<std::string>{c.error}) << c.text;
  }

  // An error inside an element ends every enclosing one: the rest is not
  // read.
  Log log;
  RecordingTree root(&log);
  EXPECT_EQ(Read(&root, "<a><b>x</b</a><c/>"), ZSL_FAILURE);
  EXPECT_EQ(Dump(&root), "a(b(\"x\"))");
}

// In mode 2 a declaration at the very start selects entities and names the encoding, which
// overrides the kind passed in. Without one, mode 2 decodes escapes and uses the kind, so the same
// \t is kept in one row and becomes a tab in the other. A name that is not recognised, or not in
// quotation marks, falls back to Shift-JIS and not to the kind.
TEST_F(DescriptionReaderTest, ModesAndDeclaredEncodings) {
  const std::string utf8Text = "<f p=\"a\\tb\">" + U8(u8"あ") + "</f>";
  struct Case {
    const char* name;
    std::string bytes;
    int32_t mode;
    int32_t kind;
    std::string tree;
  };
  const std::string sjisA = "\x82\xA0";
  // The UTF-16 row needs its explicit length because of the zero bytes. Its nine bytes are four
  // units and one left over, which must not disturb the result.
  const Case cases[] = {
      {"declared UTF-8 in capitals", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8Text, 2, 0,
       "f[p=a\\tb](\"" + U8(u8"あ") + "\")"},
      {"declared name in apostrophes is Shift-JIS", "<?xml encoding='utf-8'?><f>" + sjisA + "</f>", 2, 1,
       "f(\"" + U8(u8"あ") + "\")"},
      {"unknown name is Shift-JIS", "<?xml encoding=\"latin1\"?><f>" + sjisA + "</f>", 2, 1,
       "f(\"" + U8(u8"あ") + "\")"},
      {"the last encoding wins", "<?xml encoding=\"utf-8\" encoding=\"euc-jp\"?><f>\xA4\xA2</f>", 0, 1,
       "f(\"" + U8(u8"あ") + "\")"},
      {"declaration without end", "<?xml encoding=\"euc-jp\"<f p=\"a\\tb\"/>", 2, 1, ""},
      {"no declaration: escapes and the default kind", utf8Text, 2, 1, "f[p=a\tb](\"" + U8(u8"あ") + "\")"},
      {"mode 0 without declaration: entities", utf8Text, 0, 1, "f[p=a\\tb](\"" + U8(u8"あ") + "\")"},
      {"mode 1 skips the declaration's encoding", "<?xml encoding=\"euc-jp\"?>" + utf8Text, 1, 1,
       "f[p=a\tb](\"" + U8(u8"あ") + "\")"},
      {"a declaration not at the start is not one", " <?xml encoding=\"euc-jp\"?>" + utf8Text, 2, 1,
       "f[p=a\tb](\"" + U8(u8"あ") + "\")"},
      {"UTF-16", std::string("<\0a\0/\0>\0\x42", 9), 0, 4, "a"},
  };
  for (const Case& c : cases) {
    EDescription root;
    // The result is not compared, only the tree, which is empty for the declaration without an
    // end.
    Read(&root, c.bytes, c.mode, c.kind);
    EXPECT_EQ(Dump(&root), c.tree) << c.name;
  }
}

TEST_F(DescriptionReaderTest, MalformedBytesDecodeWithoutFault) {
  // Lead bytes that announce more bytes than UTF-8 has, cut sequences, and
  // stray bytes in every encoding.
  for (int32_t kind : {0, 1, 2, 3, 4}) {
    for (const char* tail : {"\xBF", "\xFF\x80", "\xE3\x81", "\x1B$B\x7F", "\x8F\xA1"}) {
      EDescription root;
      EXPECT_EQ(Read(&root, std::string("<a/>") + tail, EDescription::modeEntities, kind), ZSL_SUCCESS);
      // Kind 4 joins two bytes to a unit, so these bytes hold no tag a and there is no element to
      // look at.
      if (kind != 4) {
        EXPECT_EQ(Utf8(root.GetChildAt(0)->GetTag()), "a") << kind;
      }
    }
  }
}

TEST_F(DescriptionReaderTest, NulCharactersInAValueAreKept) {
  // An entity name followed by a NUL character and more is no entity.
  EDescription root;
  // The explicit length of 17 carries the text past its zero byte. A comparison that stopped there
  // would see &amp and decode it. The value has to stay as its eight characters.
  ASSERT_EQ(Read(&root, std::string("<a p=\"&amp\0xy;\"/>", 17)), ZSL_SUCCESS);
  EWideString value = root.GetChildAt(0)->GetString(u"p");
  EXPECT_EQ(std::u16string(value.GetString(), value.GetLength()), std::u16string(u"&amp\0xy;", 8));
}

TEST_F(DescriptionReaderTest, ByteOrderMarkKeepsBackslashPathsIntact) {
  EDescription root;
  // If the mark counted as text, the declaration would no longer stand at the start and would be
  // ignored. Escapes would then be decoded, and the \b in data\bgm would be lost.
  EXPECT_EQ(Read(&root,
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                 "<setup><file path=\"data\\bgm\\x.ogg\"/></setup>",
                 EDescription::modeDocument, 1),
            ZSL_SUCCESS);
  // No text node for the mark, and no escapes decoded in the path.
  EXPECT_EQ(Dump(&root), "setup(file[path=data\\bgm\\x.ogg])");

  // The golden log as another tool saved it (mark, LF, spaces) is written
  // back as the writer's own bytes.
  EDescription log;
  ASSERT_EQ(Read(&log, Fixture("uninst_bom.log"), EDescription::modeDocument, 1), ZSL_SUCCESS);
  EXPECT_EQ(Write(log), Fixture("uninst.log"));
}

TEST_F(DescriptionReaderTest, GoldenLogReadsAndWritesBackByteIdentical) {
  std::string golden = Fixture("uninst.log");
  // A missing or empty fixture stops the test here, before an empty text could be compared with an
  // empty document.
  ASSERT_FALSE(golden.empty());
  EDescription log;
  ASSERT_EQ(Read(&log, golden, EDescription::modeDocument, 1), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(log.FindPath(u"setup\\directory")->GetString(u"path")), U8(u8"C:\\Program Files\\ザルヴェン"));
  EXPECT_EQ(Write(log), golden);
}

TEST_F(DescriptionReaderTest, WrittenTreesReadBackTheSame) {
  EDescription root;
  EDescription* a = AddElement(&root, u"a");
  // The value has what a writer must protect: spaces at both ends, quotation marks, markup
  // characters, a tab, a line break and backslashes.
  a->SetString(u"v", u" lead, \"quoted\" <&> tab\t, line\r\n, \\back ");
  a->SetString(u"w", std::u16string(90, u'w').c_str());
  AddText(a, u"  text with\nline feed and trailing spaces  ");
  AddElement(a, u"b")->SetString(u"k", u"");
  // The comment node is handed over to a, which deletes it with the rest of the tree.
  EDescription* comment = new EDescription;
  comment->SetComment(u" a comment ");
  a->AddChild(comment);
  AddText(a, u"\x01\x1f");
  AddText(AddElement(a, u"one"), u"  single line \t");
  AddText(&root, u"root text \u3042");
  for (int32_t kind : {0, 1, 2, 3}) {
    for (int32_t mode : {0, 1}) {
      EStreamBuffer buffer;
      ASSERT_EQ(root.WriteDescription(&buffer, 0, mode, kind), ZSL_SUCCESS);
      EDescription back;
      ASSERT_EQ(back.ReadDescription(&buffer, mode, kind), ZSL_SUCCESS) << kind << " " << mode;
      EXPECT_EQ(Dump(&back), Dump(&root)) << kind << " " << mode;
    }
    // A document carries its encoding and mode.
    std::string document = Write(root, EDescription::modeDocument, kind);
    EDescription back;
    // The kind passed in differs on purpose from the one written, so the text can be read
    // correctly only through its own declaration.
    ASSERT_EQ(Read(&back, document, EDescription::modeDocument, kind == 1 ? 0 : 1), ZSL_SUCCESS);
    EXPECT_EQ(Dump(&back), Dump(&root)) << kind;
  }
}

// The node read into keeps its own tag. Its attributes and children are dropped, and the elements
// of the text become its new children.
TEST_F(DescriptionReaderTest, ReadingReplacesChildrenAndAttributesOnly) {
  EDescription root;
  root.SetTag(u"kept");
  root.SetString(u"gone", u"1");
  AddElement(&root, u"old");
  ASSERT_EQ(Read(&root, "<new/>"), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(root.GetTag()), "kept");
  EXPECT_EQ(root.GetAttributeCount(), 0);
  EXPECT_EQ(Dump(&root), "new");

  // An encoding kind that does not exist leaves the tree alone.
  EStreamBuffer buffer("<x/>", 4);
  ZSLResult result = root.ReadDescription(&buffer, EDescription::modeEntities, 5);
  // The result stands for a message here and not for a plain code, so this must hold before the
  // message is fetched. The buffer is emptied although the tree is left as it was.
  ASSERT_GE(result, ZSL_FIRST_MESSAGE_ADDRESS);
  EXPECT_STREQ(zslGetResultMessage(result), "不正な文字エンコーディングが指定されました。");
  EXPECT_EQ(Dump(&root), "new");
  EXPECT_EQ(buffer.GetLength(), 0u);

  // A null buffer is refused before the old children are removed.
  EXPECT_EQ(root.ReadDescription(nullptr, 0, 1), ZSL_INVALID_PARAMETER);
  EXPECT_EQ(Dump(&root), "new");

  // An empty text is an empty document.
  EXPECT_EQ(Read(&root, ""), ZSL_SUCCESS);
  EXPECT_EQ(root.GetChildCount(), 0);
}

TEST_F(DescriptionReaderTest, NestingDepthIsBounded) {
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<e>";
    text += "x";
    for (int i = 0; i < levels; ++i) text += "</e>";
    return text;
  };
  Log log;
  RecordingTree root(&log);
  // Exactly the limit is still accepted, and the x at the innermost level shows that nothing was
  // cut off.
  EXPECT_EQ(Read(&root, nested(MSystem::Limits::kMaxDocumentNesting)), ZSL_SUCCESS);
  EXPECT_TRUE(log.errors.empty());
  const EDescription* node = &root;
  for (int i = 0; i < MSystem::Limits::kMaxDocumentNesting; ++i) node = node->GetChildAt(0);
  EXPECT_EQ(Utf8(node->GetChildText(nullptr)), "x");

  // One level over the limit must fail, and so must 200000, a depth at which unbounded recursion
  // could exhaust the stack. There is one error in both cases, not one for each level that is
  // given up.
  for (int levels : {MSystem::Limits::kMaxDocumentNesting + 1, 200000}) {
    Log deepLog;
    RecordingTree deep(&deepLog);
    EXPECT_EQ(Read(&deep, nested(levels)), ZSL_FAILURE) << levels;
    EXPECT_EQ(deepLog.errors, std::vector<std::string>{"<e> 要素の入れ子が深すぎます。"}) << levels;
  }
}

// Punctuation such as - . and : does not end a word in this stream, so a-b.c:d is one token. The
// quotation mark comes back as a symbol and its contents are not read with it.
TEST_F(DescriptionReaderTest, XmlStringTokensRunOverWordPunctuation) {
  EDescription::EStreamXMLString stream;
  stream = "  a-b.c:d=\"x\\\"y\" /> &lt;";
  int32_t kind = -2;
  EXPECT_EQ(Utf8(stream.ReadToken(&kind)), "a-b.c:d");
  EXPECT_EQ(kind, EStreamWideString::tokenWord);
  EXPECT_EQ(Utf8(stream.ReadToken(&kind)), "=");
  EXPECT_EQ(kind, EStreamWideString::tokenDelimiter);
  EXPECT_EQ(Utf8(stream.ReadToken(&kind)), "\"");
  EXPECT_EQ(kind, EStreamWideString::tokenSymbol);
  // From here the text is x, backslash, quotation mark, y, quotation mark, space, slash and
  // bracket. The escaped mark is therefore at 2, the real end of the value at 4 and the bracket at
  // 7.
  uint32_t start = stream.GetPosition();
  // Mode 1 steps over the escaped quotation mark, mode 0 stops at it.
  EXPECT_EQ(stream.SkipToChar(u'"', 1), start + 4);
  // SkipToChar moves the position, so it is set back for the second mode. The search for the
  // bracket then simply goes on from where that call stopped.
  stream.SetPosition(start);
  EXPECT_EQ(stream.SkipToChar(u'"', 0), start + 2);
  EXPECT_EQ(stream.SkipToChar(u'>', 1), start + 7);
  stream.SetPosition(start + 8);
  EXPECT_EQ(Utf8(stream.ReadToken(&kind)), "&");
  EXPECT_EQ(Utf8(stream.ReadToken(&kind)), "lt");
  EXPECT_EQ(Utf8(stream.ReadToken(&kind)), ";");
  EXPECT_EQ(Utf8(stream.ReadToken(&kind)), "");
  EXPECT_EQ(kind, EStreamWideString::tokenNone);
}

}  // namespace
