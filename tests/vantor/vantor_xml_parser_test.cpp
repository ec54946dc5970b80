// LXMLDocParser reading: elements, texts, references, declarations,
// DOCTYPE entities, every error message and the nesting bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vantor/vantor_test_machine.h"
#include "vantor/vantor_xml_parser.h"


namespace vantor_xml_parser_test {
using Vantor::LString;
using Vantor::LXMLDocParser;
using Vantor::LXMLDocument;
using Vantor::LXMLNodePtr;

// Keeps every message reported.
class RecordingParser : public LXMLDocParser {
 public:
  using LXMLDocParser::LXMLDocParser;
  // The base handler runs first so that its own treatment of the error stays in place;
  // ReadDocument reports GetErrorCount beside the messages kept here.
  void OnError(const LString& message) override {
    LXMLDocParser::OnError(message);
    messages.push_back(message);
  }
  std::vector<std::u16string> messages;
};

// A compact picture of a tree: elements as tag[attributes](children),
// texts as "text", CDATA as {cdata}, comments as !comment!, declarations
// as ?tag[attributes].
std::u16string Picture(const LXMLDocument& node) {
  // A document node, type 0, falls to the default case and writes nothing of its own, so <a/> read
  // as a document gives (a) and an empty document gives an empty string. Texts, CDATA and comments
  // return from the switch before the children are reached.
  std::u16string out;
  // Pairs follow the order of the attribute container, not of the source: y='1' written before
  // x='2' still has x first.
  auto attributes = [&] {
    if (node.GetAttributes().empty()) return;
    out += u"[";
    for (const auto& [name, value] : node.GetAttributes()) out += name + u"=" + value + u";";
    out += u"]";
  };
  switch (node.GetType()) {
    // Assignment binds tighter than the comma operator, so the tag is appended before the
    // attributes.
    case 1: out += node.GetTag(), attributes(); break;
    case 2: out += u"?" + node.GetTag(), attributes(); break;
    case 3: return u"\"" + node.GetText() + u"\"";
    case 4: return u"{" + node.GetText() + u"}";
    case 5: return u"!" + node.GetText() + u"!";
    default: break;
  }
  if (node.GetElementCount()) {
    out += u"(";
    for (uint32_t i = 0; i < node.GetElementCount(); i++) {
      if (i) out += u",";
      out += Picture(*node.GetElementAt(i));
    }
    out += u")";
  }
  return out;
}

struct Read {
  std::u16string picture;
  std::vector<std::u16string> messages;
  int32_t count;
};

// The parser ends with this call, so picture, messages and count are copied out. The strict flag
// must be set before ParseDocument, because it governs how texts are read.
Read ReadDocument(const char16_t* text, bool strict = false) {
  RecordingParser parser(text);
  parser.SetStrictText(strict);
  LXMLNodePtr document = parser.ParseDocument();
  EXPECT_EQ(document->GetType(), 0);
  return {Picture(*document), parser.messages, parser.GetErrorCount()};
}

using Messages = std::vector<std::u16string>;

class VantorXMLReader : public VantorTest::BalancedTest {};


TEST_F(VantorXMLReader, Documents) {
  struct Case {
    const char16_t* text;
    const char16_t* picture;
  };
  // None of these texts counts as an error, not even the unclosed <a><b>. A repeated attribute
  // keeps its last value, a repeated entity its first. A raw line break vanishes with the white
  // space around it and leaves no space, while one written as &#10; stays. A reference without a
  // semicolon costs the rest of the text, so x&amp y z reads as x. Numeric references keep their
  // low 16 bits: 65601 - 65536 = 65, the letter A.
  const Case cases[] = {
      {u"<a>text</a>", u"(a(\"text\"))"},
      {u"<a>  x  </a>", u"(a(\"x\"))"},
      {u"<r>\n  <a/>\n  <b></b>\n</r>", u"(r(a,b))"},
      {u"< a >x</ a >", u"(a(\"x\"))"},
      {u"<ns:tag/><a-b/><a : b/>", u"(ns:tag,a-b,a:b)"},
      {u"<a><b>", u"(a(b))"},
      {u"<a x='1' y=\"2\" x=\"3\"/>", u"(a[x=3;y=2;])"},
      {u"<a v=\"&lt;&amp;&gt;\"/>", u"(a[v=<&>;])"},
      {u"<a v='  padded '/>", u"(a[v=padded;])"},
      {u"<!-- &amp; --><![CDATA[ <b>&amp; ]]>", u"(! &amp; !,{ <b>&amp; })"},
      {u"<a>one\n    two</a>", u"(a(\"onetwo\"))"},
      {u"<a>one  \r\n\t two  \n three</a>", u"(a(\"onetwothree\"))"},
      {u"<a>one&#10;two</a>", u"(a(\"one\ntwo\"))"},
      {u"<a>x &amp; y</a>", u"(a(\"x & y\"))"},
      {u"<a>&#65;&#x41;&#X41;&quot;&nbsp;</a>", u"(a(\"AAA\"\u00a0\"))"},
      {u"<a>x&unknown;y</a>", u"(a(\"xy\"))"},
      {u"<a>x&amp y z</a>", u"(a(\"x\"))"},
      {u"<a>&#65601;</a>", u"(a(\"A\"))"},
      {u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", u"(?xml[encoding=UTF-8;version=1.0;],r)"},
      {u"<!DOCTYPE d [ <!ENTITY e \"v\"> ]><a>&e;</a>", u"(a(\"v\"))"},
      {u"<!DOCTYPE d [ <!ENTITY e 'first'> <!ENTITY e 'second'> ]><a>&e;</a>", u"(a(\"first\"))"},
      {u"<!DOCTYPE d [<!ENTITY % p \"x\"> <!ELEMENT a ANY>]><a>&p;</a>", u"(a)"},
      {u"<!DOCTYPE html><a/>", u"(a)"},
      {u"<!other thing><a/>", u"(a)"},
      {u"", u""},
      {u"  \n ", u""},
  };
  // The loop variable has to be a reference into the array, since the row number in a failure
  // message is its address less the start of the array.
  for (const Case& c : cases) {
    Read read = ReadDocument(c.text);
    EXPECT_EQ(read.picture, c.picture) << "case " << (&c - cases);
    EXPECT_EQ(read.count, 0) << "case " << (&c - cases);
  }
}

TEST_F(VantorXMLReader, StrictTextKeepsWhiteSpace) {
  // Strict reading turns white space between tags into text nodes, so r has three children here: a
  // space, the element a and the line break.
  Read read = ReadDocument(u"<r> <a>  x  </a>\n</r>", true);
  EXPECT_EQ(read.picture, u"(r(\" \",a(\"  x  \"),\"\n\"))");
  EXPECT_EQ(ReadDocument(u"<a>one\n two&#10;</a>", true).picture, u"(a(\"one\n two\n\"))");
  EXPECT_EQ(ReadDocument(u"<a v=' x\n y '/>", true).picture, u"(a[v= x\n y ;])");
}

TEST_F(VantorXMLReader, DeclarationListsAttributesInOrder) {
  // The attribute version is written twice: the order list keeps both places, while the value read
  // back is the later one, 2.
  RecordingParser parser(u"<?xml version=\"1.0\" encoding=\"UTF-8\" version=\"2\"?>");
  LXMLNodePtr node = parser.ParseElement();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetType(), 2);
  EXPECT_EQ(node->GetTag(), u"xml");
  EXPECT_EQ(node->GetAttrString(u"version", nullptr), u"2");
  const std::vector<LString> order{u"version", u"encoding", u"version"};
  EXPECT_EQ(node->GetAttrOrder(), order);
  // Elements record no order.
  RecordingParser element(u"<a y='1' x='2'/>");
  EXPECT_TRUE(element.ParseElement()->GetAttrOrder().empty());
}

TEST_F(VantorXMLReader, ErrorMessages) {
  struct Case {
    const char16_t* text;
    const char16_t* picture;
    Messages messages;
  };
  // The pictures show where reading resumes. A wrong end tag is taken and closes the open element,
  // so in <a></b><c/> the c becomes a sibling of a, and <a><b></a></b> reports two mismatches. A
  // stray end tag at the top level ends the document instead: after <a/></b> the c is not read. An
  // element with broken attributes is kept, but one without a valid name is dropped. A single
  // fault can give several messages, compared here in order.
  const Case cases[] = {
      {u"<!-- open", u"", {u"<!-- に対応する --> が見つかりません"}},
      {u"<![CDATA[ open", u"", {u"<![CDATA[ に対応する ]]> が見つかりません"}},
      {u"<?xml?>", u"(\">\")", {u"<? に対応する ?> が見つかりません"}},
      {u"<? ?><a/>", u"(a)", {}},
      {u"<?xml v='1'><a/>", u"(\">\",a)", {u"<? に対応する ?> が見つかりません"}},
      {u"<1a/><b/>", u"(b)", {u"タグ名がありません"}},
      {u"<>x", u"(\"x\")", {u"タグ名がありません"}},
      {u"<a.b>x", u"(a,\"x\")", {u"属性の構文エラーです (<a>タグ内)", u"< に対応する > が見つかりません"}},
      {u"<a x>", u"(a)", {u"<a> タグ内 x 属性の後ろに = がありません"}},
      {u"<a x=1/>", u"(a[x=;])",
       {u"属性が引用符で囲まれていません", u"属性の構文エラーです (<a>タグ内)", u"< に対応する > が見つかりません"}},
      {u"<a></b><c/>", u"(a,c)", {u"<a> と </b> が対応していません"}},
      {u"<a><b></a></b>", u"(a(b))", {u"<b> と </a> が対応していません", u"<a> と </b> が対応していません"}},
      {u"<a/></b><c/>", u"(a)", {u"</b> に対応するタグがありません"}},
      {u"</ns:x>", u"", {u"</ns:x> に対応するタグがありません"}},
      {u"<!DOCTYPE d [ <!ENTITY e x> ]><a>&e;</a>", u"(a)", {u"属性が引用符で囲まれていません"}},
      {u"<!DOCTYPE d [ <!ENTITY e 'v' ", u"", {u"< に対応する > が見つかりません", u"<![DOCTYPE 内 [ に対応する ] が見つかりません", u"<![DOCTYPE に対応する > が見つかりません"}},
      {u"<!DOCTYPE d [ <!ENTITY e 'v'> ", u"", {u"<![DOCTYPE 内 [ に対応する ] が見つかりません", u"<![DOCTYPE に対応する > が見つかりません"}},
      {u"<!DOCTYPE d [ ] ", u"", {u"<![DOCTYPE に対応する > が見つかりません"}},
      {u"<!DOCTYPE d ", u"", {u"<![DOCTYPE に対応する > が見つかりません"}},
  };
  for (const Case& c : cases) {
    Read read = ReadDocument(c.text);
    EXPECT_EQ(read.picture, c.picture) << "case " << (&c - cases);
    EXPECT_EQ(read.messages, c.messages) << "case " << (&c - cases);
    EXPECT_EQ(read.count, static_cast<int32_t>(c.messages.size())) << "case " << (&c - cases);
  }
}

TEST_F(VantorXMLReader, RepeatedParseElementGivesTopLevelNodes) {
  RecordingParser parser(u" <a/> text <!--c--> <b>x</b> ");
  std::vector<std::u16string> pictures;
  // Four nodes and six calls: the last two show that the end of the text gives null again on a
  // further call.
  for (int i = 0; i < 6; i++) {
    LXMLNodePtr node = parser.ParseElement();
    pictures.push_back(node ? Picture(*node) : u"null");
  }
  const std::vector<std::u16string> expected{u"a", u"\"text\"", u"!c!", u"b(\"x\")", u"null", u"null"};
  EXPECT_EQ(pictures, expected);
  // ParseDocument reads on from the position: nothing is left.
  EXPECT_EQ(parser.ParseDocument()->GetElementCount(), 0u);
  // An end tag stops ParseElement without taking it.
  RecordingParser end(u"</a>");
  // The null together with the unmoved index tells a caller that an end tag is waiting, not that
  // something was read.
  EXPECT_EQ(end.ParseElement(), nullptr);
  EXPECT_EQ(end.GetIndex(), 0u);
}

TEST_F(VantorXMLReader, ReadingStartsAtThePosition) {
  RecordingParser parser(u"<a/><b/>");
  // The element <a/> fills indices 0 to 3, so 4 is the start of <b/>.
  parser.SeekIndex(4);
  EXPECT_EQ(Picture(*parser.ParseDocument()), u"(b)");
  // An index far past the eight characters leaves nothing to read and is no failure.
  parser.SeekIndex(1000);
  EXPECT_EQ(parser.ParseDocument()->GetElementCount(), 0u);
}

TEST_F(VantorXMLReader, AttachTextAndCopyState) {
  // The mismatched end tag and the entity give the parser a count, a table and an index that
  // differ from those of a new one, so the copies below prove something.
  RecordingParser parser(u"<!DOCTYPE d [<!ENTITY e 'v'>]><a></b>");
  parser.SetStrictText(true);
  parser.ParseDocument();
  ASSERT_EQ(parser.GetErrorCount(), 1);
  ASSERT_EQ(parser.GetEntities().size(), 1u);

  LXMLDocParser copy;
  copy = parser;
  EXPECT_EQ(copy.GetErrorCount(), 1);
  EXPECT_TRUE(copy.IsStrictText());
  EXPECT_EQ(copy.GetIndex(), parser.GetIndex());
  EXPECT_EQ(copy.GetEntities(), parser.GetEntities());
  LXMLDocParser constructed(parser);
  EXPECT_EQ(constructed.GetErrorCount(), 1);

  // A new text clears the count, the strict flag, the entity table and the index. With the entity
  // e forgotten, its reference decodes to nothing and c gets no text node.
  parser.AttachText(u"<c>&e;</c>");
  EXPECT_EQ(parser.GetErrorCount(), 0);
  EXPECT_FALSE(parser.IsStrictText());
  EXPECT_TRUE(parser.GetEntities().empty());
  EXPECT_EQ(parser.GetIndex(), 0u);
  EXPECT_EQ(Picture(*parser.ParseDocument()), u"(c)");
  parser.AttachText(nullptr);
  EXPECT_EQ(parser.GetLength(), 0u);
}

TEST_F(VantorXMLReader, SkipUntil) {
  struct Case {
    const char16_t* text;
    const char16_t* stops;
    const char16_t* aborts;
    char16_t result;
    uint32_t index;
  };
  // A stop character is consumed, so the index lies one past it: in the first row > is at 6 and
  // the index is 7. Stops inside quotes, <> or [] are passed over; in <x>y> z the > at 2 closes
  // the bracket and the one at 4 counts. An abort character gives 0 and is left unread, and
  // running out of text gives 0 at the end.
  const Case cases[] = {
      {u"  abc > rest", u">", nullptr, u'>', 7},
      {u"a '>' \">\" > x", u">", nullptr, u'>', 11},
      {u"<x>y> z", u">", nullptr, u'>', 5},
      {u"[>]>", u">", nullptr, u'>', 4},
      {u"abc ] x", u"[", u"]", 0, 4},
      {u"abc", u">", nullptr, 0, 3},
      {u"'open", u">", nullptr, 0, 5},
      {u"x", nullptr, nullptr, 0, 1},
  };
  for (const Case& c : cases) {
    LXMLDocParser parser(c.text);
    EXPECT_EQ(parser.SkipUntil(c.stops, c.aborts), c.result) << "case " << (&c - cases);
    EXPECT_EQ(parser.GetIndex(), c.index) << "case " << (&c - cases);
  }
}

TEST_F(VantorXMLReader, ParseNameJoinsWords) {
  struct Case {
    const char16_t* text;
    const char16_t* terminators;
    const char16_t* name;
  };
  // A colon or hyphen joins two words, with the spaces around it dropped, if a word follows.
  // Otherwise the name ends before it, as in a-> and a:1, since a digit cannot begin a word. A
  // terminator wins over joining: with : as terminator, a:b gives a.
  const Case cases[] = {
      {u"a:b-c d", u">", u"a:b-c"}, {u" a - b >", u">", u"a-b"}, {u"a->", u">", u"a"},
      {u"a:1", u">", u"a"},         {u"1a", u">", u""},          {u">a", u">", u""},
      {u"_x?@\u00e9", u">", u"_x?@\u00e9"}, {u"a:b", u":", u"a"},
  };
  for (const Case& c : cases) {
    LXMLDocParser parser(c.text);
    EXPECT_EQ(parser.ParseName(c.terminators), c.name) << "case " << (&c - cases);
  }
}

TEST_F(VantorXMLReader, DecodeXMLString) {
  struct Case {
    const char16_t* text;
    bool strict;
    const char16_t* decoded;
  };
  // Trimming touches raw white space only, so spaces written as &#32; survive at both ends. A
  // no-break space is dropped at the start but kept at the end. Code points above 16 bits are cut,
  // not split into surrogates: 1F600 becomes F600.
  const Case cases[] = {
      {u"  a b  ", false, u"a b"},
      {u"  a b  ", true, u"  a b  "},
      {u"\u00a0\ufeffx\u00a0", false, u"x\u00a0"},
      {u"a \r\n b", false, u"ab"},
      {u"a\n\nb", false, u"ab"},
      {u"a \r\n b", true, u"a \r\n b"},
      {u"&#32;a&#32;", false, u" a "},
      {u"a&#32;\n b", false, u"a b"},
      {u"&e;&lt;", false, u"[v]<"},
      {u"&lt", false, u"<"},
      {u"&l", false, u""},
      {u"&#x1F600;", false, u"\uF600"},
  };
  const LXMLDocParser::EntityMap entities{{u"e", u"[v]"}};
  for (const Case& c : cases)
    EXPECT_EQ(LXMLDocParser::DecodeXMLString(c.text, c.strict, entities), c.decoded) << "case " << (&c - cases);
  // The entity table comes before the five names.
  LXMLDocParser::EntityMap own{{u"amp", u"AND"}};
  EXPECT_EQ(LXMLDocParser::DecodeXMLString(u"&amp;", false, own), u"AND");
  // Numeric references without digits give the code unit 0.
  EXPECT_EQ(LXMLDocParser::DecodeXMLString(u"a&#;&#x;b", false, own), std::u16string(u"a\0\0b", 4));
}

TEST_F(VantorXMLReader, NestingBeyondTheBoundIsOneError) {
  std::u16string text;
  // Each level carries < or > in an attribute value, a comment and a CDATA section. The skip over
  // the levels beyond the bound must not count these as tags, or it would miss the matching end
  // tag.
  for (int i = 0; i < 600; i++) text += u"<e a='>'><!-- <x> --><![CDATA[<y>]]>";
  text += u"deep";
  for (int i = 0; i < 600; i++) text += u"</e>";
  text += u"<after/>";
  RecordingParser parser(text.c_str());
  LXMLNodePtr document = parser.ParseDocument();
  EXPECT_EQ(parser.messages, Messages{u"要素の入れ子が深すぎます"});
  // 256 levels kept, the last one without its deeper content.
  uint32_t levels = 0;
  LXMLNodePtr node = document->GetElementAt(0);
  LXMLNodePtr last;
  while (node && node->GetType() == 1) {
    levels++;
    last = node;
    node = node->GetTagAs(u"e");
  }
  EXPECT_EQ(levels, uint32_t(MSystem::Limits::kMaxDocumentNesting));
  EXPECT_EQ(last->GetTagAs(u"e"), nullptr);
  // Reading goes on after the skipped element's end.
  ASSERT_EQ(document->GetElementCount(), 2u);
  EXPECT_EQ(document->GetElementAt(1)->GetTag(), u"after");
}

TEST_F(VantorXMLReader, DeepMarkupOutsideElementsDoesNotRecurse) {
  // Brackets passed by the skips and unclosed start tags nest without
  // limit in the text; none of them deepens the call stack.
  const std::u16string brackets(200000, u'<');
  // The four texts drive the skip of an unknown declaration, the DOCTYPE brackets, the recovery
  // after a bad tag name, and a long run of opening brackets before a name.
  for (const std::u16string& text : {u"<!x " + brackets, u"<!DOCTYPE d [" + std::u16string(200000, u'['),
                                     std::u16string(u"<1") + brackets, std::u16string(100000, u'<') + u"a"}) {
    RecordingParser parser(text.c_str());
    parser.ParseDocument();
    // Returning from ParseDocument at all is the result that matters; the number of errors for
    // these texts is not pinned.
    EXPECT_GE(parser.GetErrorCount(), 0);
  }
  std::u16string open;
  for (int i = 0; i < 100000; i++) open += u"<a>";
  RecordingParser parser(open.c_str());
  parser.ParseDocument();
  // Unclosed elements add no messages of their own, so the bound is the one error.
  EXPECT_EQ(parser.messages, Messages{u"要素の入れ子が深すぎます"});
}

}  // namespace vantor_xml_parser_test
