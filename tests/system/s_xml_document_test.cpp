/*
 * Pins down how SXMLDocument nodes store, convert, find and copy their data, along with the free
 * keyword and key-code lookups. An attribute is kept as text, and typed reads and writes add a
 * cached number marked in its flags, so many tests check that text and cache agree. Typed getters
 * take a default for a missing attribute or text that is no number, and the cases choose it to
 * stand out from the values they expect. Later tests build trees by name or path, then read them
 * back, clear them or copy them between node classes.
 */
#include "system/s_xml_document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>


namespace s_xml_document_test {
using MSystem::KEYWORD_ENTRY;
using MSystem::SString;
using MSystem::SXMLDocument;

// Copies by length rather than up to a terminator, so a U+0000 inside the value is kept.
std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }
// A null pointer gets a text of its own, which keeps a missing value apart from an empty one in
// comparisons.
std::u16string Str(const SString* s) { return s ? Str(*s) : u"<null>"; }
// For failure messages: each unit as one byte (enough for ASCII).
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// One bit per keyword, closed by a null keyword, which is where loops over the table stop. The
// second table also names the value 0.
const KEYWORD_ENTRY kABC[] = {{u"a", 1}, {u"b", 2}, {u"c", 4}, {nullptr, 0}};
const KEYWORD_ENTRY kWithNone[] = {{u"none", 0}, {u"a", 1}, {u"b", 2}, {u"c", 4}, {nullptr, 0}};

// Gives 0 for a missing attribute. The tests below see 1 for text alone, 3 with a cached integer,
// 5 with a cached hex integer and 9 with a cached real.
uint32_t Flags(SXMLDocument& node, const char16_t* name) {
  int32_t i = node.GetAttributes().FindIndex(name);
  return i < 0 ? 0 : node.GetAttributes().GetValueAt(static_cast<uint32_t>(i))->m_nFlags;
}

// A node class of its own: trees it parses or copies are made of it.
class ColorNode : public SXMLDocument {
 public:
  // Only its address matters here: the copy test compares it to see which element class a node
  // carries, apart from the C++ class the node was built as.
  static ZSLRuntimeClass m_ColorClass;
  ColorNode() { SetElementClass(&m_ColorClass); }
  SXMLDocument* CreateElement() override { return new ColorNode; }
};
ZSLRuntimeClass ColorNode::m_ColorClass = {"ColorNode", &SXMLDocument::m_RuntimeClass, nullptr};


TEST(XMLDocumentTest, IntegerCachesFollowTheText) {
  SXMLDocument node;
  node.SetTag(u"n");
  node.SetAttrString(u"v", u"12x");
  EXPECT_EQ(node.GetAttrInteger(u"v", 99), 99);
  // "12x" is not taken as 12: the default comes back and no integer is cached, so the flags stay
  // at 1.
  EXPECT_EQ(Flags(node, u"v"), 1u);
  node.SetAttrString(u"v", u"-5");
  EXPECT_EQ(node.GetAttrInteger(u"v", 99), -5);
  EXPECT_EQ(Flags(node, u"v"), 3u);
  // Served from the cache even when the stored text is changed behind it.
  node.GetAttributes().GetValueAt(0)->m_strText = u"7";
  EXPECT_EQ(node.GetAttrInteger(u"v", 99), -5);
  node.SetAttrString(u"v", u"7");
  // Setting new text drops the cached -5 and the flags fall from 3 to 1, so the next read has to
  // parse "7".
  EXPECT_EQ(Flags(node, u"v"), 1u);
  EXPECT_EQ(node.GetAttrInteger(u"v", 99), 7);

  struct Case {
    const char16_t* text;
    int64_t hex;
    double real;
  };
  // Each text is read in both ways from one attribute, so a cached hex value must not answer for
  // the real: "10" is 16 in hex and 10 as a real. "ff" is no real and "1.5" no hex integer, so
  // those reads give the defaults.
  const Case cases[] = {{u"ff", 255, -1}, {u"-1", -2, -1}, {u"1.5", -2, 1.5}, {u"10", 16, 10}};
  for (const Case& c : cases) {
    node.SetAttrString(u"h", c.text);
    EXPECT_EQ(node.GetAttrHexInteger(u"h", -2), c.hex) << Narrow(c.text);
    EXPECT_EQ(node.GetAttrReal(u"h", -1), c.real) << Narrow(c.text);
  }
  EXPECT_EQ(node.GetAttrInteger(u"missing", 3), 3);

  // The setter writes upper-case digits and fills the cache at once: the flags are 5 before any
  // read.
  node.SetAttrHexInteger(u"x", 255);
  EXPECT_EQ(Str(node.GetAttribute(u"x")), u"FF");
  EXPECT_EQ(Flags(node, u"x"), 5u);
  node.SetAttrInteger(u"i", -7);
  EXPECT_EQ(Str(node.GetAttribute(u"i")), u"-7");
  EXPECT_EQ(Flags(node, u"i"), 3u);
  EXPECT_EQ(node.GetAttrInteger(u"i", 0), -7);
  node.SetAttrReal(u"r", 0.25);
  EXPECT_EQ(Flags(node, u"r"), 9u);
  EXPECT_EQ(node.GetAttrReal(u"r", 0), 0.25);
  // Parses the written text apart from the node and compares it with the cached value.
  EXPECT_EQ(node.GetAttrReal(u"r", 0), SString(node.GetAttribute(u"r")->GetString()).AsNumber());
}

// Reals read from text are the nearest doubles, and what SetAttrReal writes
// reads back bit for bit (the text read afresh, not the cached value).
TEST(XMLDocumentTest, RealsAreCorrectlyRoundedAndRoundTrip) {
  struct Parsed {
    const char16_t* text;
    double value;
  };
  // Covers an exact fraction, the smallest normal double, a subnormal, the largest finite double,
  // blanks and a plus sign, negative zero, and an integer beyond 2^53 that has to be rounded.
  const Parsed parsed[] = {
      {u"0.4375", 0.4375},
      {u"0.1", 0.1},
      {u"2.2250738585072014e-308", 2.2250738585072014e-308},
      {u"1e-310", 1e-310},
      {u"1.7976931348623157e308", 1.7976931348623157e308},
      {u" +1.5e3 ", 1500.0},
      {u"-0", -0.0},
      {u"123456789012345678", 123456789012345678.0},
      {u"0.30000000000000004", 0.30000000000000004},
  };
  SXMLDocument node;
  node.SetTag(u"n");
  for (const Parsed& c : parsed) {
    node.SetAttrString(u"x", c.text);
    const double got = node.GetAttrReal(u"x", 99);
    // Compares bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(0, std::memcmp(&got, &c.value, sizeof got)) << Narrow(c.text) << " read as " << got;
  }
  // A trailing letter spoils the whole text; the valid start "1.5" is not used.
  node.SetAttrString(u"x", u"1.5q");
  EXPECT_EQ(node.GetAttrReal(u"x", 99), 99) << "not a number";

  const double written[] = {0.1,
                            0.4375,
                            1e-310,
                            1.7976931348623157e308,
                            -0.0,
                            std::numeric_limits<double>::denorm_min(),
                            1.0 / 3.0,
                            -123456.789e-7,
                            double(0.1f),
                            6.02214076e23};
  for (double v : written) {
    node.SetAttrReal(u"r", v);
    const SString text(node.GetAttribute(u"r")->GetString());
    // A second node is needed because the first one holds the value cached by SetAttrReal and
    // would answer without parsing the text.
    SXMLDocument fresh;
    fresh.SetTag(u"n");
    fresh.SetAttrString(u"r", text.GetString());
    const double back = fresh.GetAttrReal(u"r", 99);
    EXPECT_EQ(0, std::memcmp(&back, &v, sizeof back)) << Narrow(text.GetString()) << " for " << v;
  }
}

TEST(XMLDocumentTest, LiteralNumbers) {
  SXMLDocument node;
  struct Case {
    const char16_t* text;
    int64_t integer;
  };
  // A prefix or suffix picks the base: "017" is octal, 8 + 7 = 15; "11b" is binary, 2 + 1 = 3;
  // "7Fh" is hex, 7 * 16 + 15 = 127.
  const Case cases[] = {{u"0x1F", 31}, {u"017", 15}, {u"-12", -12}, {u"11b", 3}, {u"7Fh", 127}, {u"zz", -99}};
  for (const Case& c : cases) {
    node.SetAttrString(u"n", c.text);
    EXPECT_EQ(node.GetAttrLiteralInteger(u"n", -99), c.integer) << Narrow(c.text);
  }
  node.SetAttrString(u"n", u"2.5e1");
  EXPECT_DOUBLE_EQ(node.GetAttrLiteralReal(u"n", -1), 25.0);
  node.SetAttrString(u"n", u"x");
  EXPECT_EQ(node.GetAttrLiteralReal(u"n", -1), -1);
  EXPECT_EQ(node.GetAttrLiteralReal(u"absent", -3), -3);
}

// An attribute value holding U+0000 matches no keyword, and the comparison
// never reads past a keyword's end: each keyword of each table followed by
// U+0000 and more.
TEST(XMLDocumentTest, KeywordsAgainstValuesHoldingNul) {
  static const KEYWORD_ENTRY kWords[] = {{u"static", 1}, {u"auto", 2}, {u"keyboard", 4}, {nullptr, 0}};
  SXMLDocument node;
  for (const KEYWORD_ENTRY* table : {kABC, kWithNone, kWords})
    for (uint32_t i = 0; table[i].pwszKeyword; ++i) {
      const std::u16string keyword = table[i].pwszKeyword;
      // The lengths are given explicitly, since a string built from the bare literal would end at
      // its first U+0000.
      for (const std::u16string& tail : {std::u16string(1, u'\0'), std::u16string(u"\0x", 2), std::u16string(u"\0\0zz", 4)}) {
        const std::u16string value = keyword + tail;
        // SetAttrString takes a pointer without a length, so it cannot carry a U+0000. It only
        // creates the attribute here, and the stored string is then overwritten through
        // GetAttribute.
        node.SetAttrString(u"k", u"");
        *node.GetAttribute(u"k") = MSystem::SString(value.data(), int32_t(value.size()));
        // Makes sure the U+0000 really got into the value; a shortened one would equal the keyword
        // and test nothing.
        ASSERT_EQ(node.GetAttribute(u"k")->GetTextLength(), value.size());
        EXPECT_EQ(node.GetAttrKeyword(u"k", table, -1), -1) << Narrow(keyword.c_str());
        // Whether U+0000 ends the word is the parser's; either way no other flag.
        const int64_t flags = node.GetAttrFlags(u"k", table, -1);
        EXPECT_TRUE(flags == 0 || flags == table[i].nValue) << Narrow(keyword.c_str());
      }
      // The counterpart: the same keyword without a tail must still be found, so the -1 above is
      // due to the tail.
      node.SetAttrString(u"k", keyword.c_str());
      EXPECT_EQ(node.GetAttrKeyword(u"k", table, -1), table[i].nValue);
    }
}

TEST(XMLDocumentTest, KeywordsAndFlags) {
  SXMLDocument node;
  struct Read {
    const char16_t* text;
    int64_t flags;
  };
  // Bars, commas and blanks all separate words, so "a|c" is 1 + 4 = 5. An unknown word adds
  // nothing, and "ab" is one unknown word, not a and b. Empty text gives 0, while the default is
  // kept for a missing attribute.
  const Read reads[] = {{u"a|c", 5}, {u"a, c", 5}, {u"a c", 5}, {u"a|zz", 1}, {u"", 0}, {u"ab", 0}};
  for (const Read& r : reads) {
    node.SetAttrString(u"f", r.text);
    EXPECT_EQ(node.GetAttrFlags(u"f", kABC, -1), r.flags) << Narrow(r.text);
  }
  EXPECT_EQ(node.GetAttrFlags(u"missing", kABC, 42), 42);

  struct Write {
    const KEYWORD_ENTRY* table;
    int64_t value;
    const char16_t* text;
    int32_t result;
  };
  // Bits without a keyword make the result 1, but the known ones are still written: 13 is 1 + 4 +
  // 8, giving "a c" with 8 left over. A value of 0 succeeds either way, as "none" where the table
  // names it and as empty text where it does not.
  const Write writes[] = {
      {kABC, 3, u"a b", 0}, {kABC, 8, u"", 1}, {kWithNone, 0, u"none", 0}, {kABC, 0, u"", 0}, {kABC, 13, u"a c", 1},
  };
  for (const Write& w : writes) {
    EXPECT_EQ(node.SetAttrFlags(u"g", w.table, w.value), w.result) << w.value;
    EXPECT_EQ(Str(node.GetAttribute(u"g")), w.text) << w.value;
  }

  EXPECT_EQ(node.SetAttrKeyword(u"k", kABC, 2), 0);
  EXPECT_EQ(Str(node.GetAttribute(u"k")), u"b");
  EXPECT_EQ(node.GetAttrKeyword(u"k", kABC, -1), 2);
  node.SetAttrString(u"k", u"B");
  EXPECT_EQ(node.GetAttrKeyword(u"k", kABC, -1), -1);
  // Unlike the flags setter, this needs one entry equal to the value. 3 would be a and b together,
  // so it fails, and the attribute's earlier text is removed as well.
  EXPECT_EQ(node.SetAttrKeyword(u"k", kABC, 3), 1);
  EXPECT_EQ(node.GetAttribute(u"k"), nullptr);

  // Starts at a value that no lookup here gives, so a missing write would show. A hit stores the
  // entry's position, a miss -1.
  int32_t index = 7;
  EXPECT_EQ(MSystem::GetKeywordValue(kABC, u"c", -1, &index), 4);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(MSystem::GetKeywordValue(kABC, u"C", -1, &index), -1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(MSystem::GetKeywordValue(kABC, nullptr, -5, &index), -5);
  EXPECT_EQ(Str(SString(MSystem::GetKeywordOfValue(kABC, 4))), u"c");
  EXPECT_EQ(MSystem::GetKeywordOfValue(kABC, 5), nullptr);
}

TEST(XMLDocumentTest, AttributesStaySortedAndUnique) {
  SXMLDocument node;
  // The second "a" replaces the first, so six calls leave five attributes. The order is by code
  // unit: upper case before lower case, "a" before the longer "ab", and U+3042 last.
  for (const char16_t* name : {u"b", u"ab", u"a", u"B", u"\u3042", u"a"}) node.SetAttrString(name, name);
  std::u16string order;
  for (uint32_t i = 0; i < node.GetAttributes().GetLength(); ++i) order += Str(node.GetAttributes().GetTagAt(i)) + u",";
  EXPECT_EQ(order, u"B,a,ab,b,\u3042,");
  EXPECT_EQ(Str(node.GetAttrString(u"ab", u"d")), u"ab");
  EXPECT_EQ(Str(node.GetAttrString(u"zz", u"d")), u"d");
  // A null default is allowed and reads as an empty string.
  EXPECT_EQ(Str(node.GetAttrString(u"zz", nullptr)), u"");
  node.RemoveAttribute(u"ab");
  // Removing a name that is not there changes nothing: five attributes less "ab" leave four.
  node.RemoveAttribute(u"none");
  EXPECT_EQ(node.GetAttributes().GetLength(), 4u);
  node.RemoveAllAttributes();
  EXPECT_EQ(node.GetAttributes().GetLength(), 0u);
}

TEST(XMLDocumentTest, ContentsAndChildren) {
  SXMLDocument root;
  SXMLDocument* a = root.GetOrAddElement(u"a");
  EXPECT_EQ(root.GetOrAddElement(u"a"), a);
  EXPECT_EQ(a->GetContents(), nullptr);
  SXMLDocument* text = a->SetContents(u"one");
  // SetContents writes into the text node that is already there and returns the same pointer,
  // whereas AddContents below appends a new one, hence two children.
  EXPECT_EQ(a->SetContents(u"two"), text);
  EXPECT_EQ(Str(a->GetContents()), u"two");
  EXPECT_NE(a->AddContents(u"three"), text);
  EXPECT_EQ(a->GetChildCount(), 2u);

  // GetContentsText joins texts of elements below and skips comments.
  SXMLDocument e;
  e.SetTag(u"e");
  e.GetOrAddElement(u"x")->SetContents(u"a");
  SXMLDocument* y = e.AddChild(e.CreateElement());
  y->SetTag(u"y");
  y->AddChild(y->CreateElement())->SetText(u"b", SXMLDocument::tagCDATA);
  e.AddChild(e.CreateElement())->SetText(u"c", SXMLDocument::tagComment);
  EXPECT_EQ(Str(e.GetContentsText()), u"ab");

  EXPECT_EQ(e.FindChildTag(SXMLDocument::tagElement, u"y", 0), 1);
  // The last argument is the index at which the search starts: y is child 1, so a search from 2
  // misses it. Names must match in full, and a null name matches by type alone.
  EXPECT_EQ(e.FindChildTag(SXMLDocument::tagElement, u"y", 2), -1);
  EXPECT_EQ(e.FindChildTag(SXMLDocument::tagElement, u"yy", 0), -1);
  EXPECT_EQ(e.FindChildTag(SXMLDocument::tagComment, nullptr, 0), 2);
  EXPECT_EQ(e.GetChildTag(SXMLDocument::tagElement, u"z"), nullptr);

  EXPECT_FALSE(e.IsEmpty());
  e.SetAttachedObject(new SXMLDocument);
  // Clearing also lets go of the attached object and puts the node back to the document type.
  e.Clear();
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(e.GetTagType(), SXMLDocument::tagDocument);
  EXPECT_EQ(e.GetAttachedObject(), nullptr);
}

TEST(XMLDocumentTest, Paths) {
  SXMLDocument root;
  SXMLDocument* c = root.GetOrAddElementByPath(u"a\\b\\c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Str(c->GetTagName()), u"c");
  EXPECT_EQ(root.GetOrAddElementByPath(u"a\\b\\c"), c);
  EXPECT_EQ(root.FindElementByPath(u"a\\b\\c"), c);
  EXPECT_EQ(root.FindElementByPath(u"a\\x\\c"), nullptr);
  // The failed lookup of "a\x\c" has added nothing at the root, unlike the GetOrAdd form, which
  // creates missing levels.
  EXPECT_EQ(root.GetChildCount(), 1u);

  SXMLDocument* b = root.FindElementByPath(u"a\\b");
  b->SetAttrString(u"url", u"http://x");
  b->SetAttrString(u"n", u"-12");
  b->SetAttrString(u"h", u"1f");
  b->GetOrAddElement(u"text")->SetContents(u"hello");
  b->GetOrAddElement(u"cdata")->AddChild(new SXMLDocument)->SetText(u"raw", SXMLDocument::tagCDATA);
  SXMLDocument* two = b->GetOrAddElement(u"two");
  two->AddContents(u"p");
  two->AddContents(u"q");
  b->GetOrAddElement(u"nested")->GetOrAddElement(u"inner");
  struct Case {
    const char16_t* path;
    const char16_t* value;  // null: no value
  };
  const Case cases[] = {
      {u"a\\b\\url", u"http://x"}, {u"a\\b\\text", u"hello"}, {u"a\\b\\cdata", u"raw"}, {u"a\\b\\two", nullptr},
      {u"a\\b\\nested", nullptr},  {u"a\\b\\none", nullptr},  {u"a\\q\\url", nullptr},
  };
  for (const Case& k : cases) {
    SString* found = root.FindValueByPath(k.path);
    if (!k.value) {
      EXPECT_EQ(found, nullptr) << Narrow(k.path);
    } else {
      EXPECT_EQ(Str(found), k.value) << Narrow(k.path);
    }
  }
  // An attribute wins over an element of the same name.
  b->SetAttrString(u"text", u"attr");
  EXPECT_EQ(Str(root.GetStringByPath(u"a\\b\\text", u"d")), u"attr");
  EXPECT_EQ(Str(root.GetStringByPath(u"a\\b\\zz", u"d")), u"d");
  EXPECT_EQ(root.GetIntegerByPath(u"a\\b\\n", 0), -12);
  EXPECT_EQ(root.GetIntegerByPath(u"a\\b\\zz", 5), 5);
  EXPECT_EQ(root.GetHexIntegerByPath(u"a\\b\\h", 0), 31);
  EXPECT_EQ(root.GetRealByPath(u"a\\b\\n", 0), -12.0);
}

TEST(XMLDocumentTest, CopyBuildsWithTheDestinationsClass) {
  ColorNode source;
  source.SetTag(u"root");
  source.SetAttrInteger(u"n", 5);
  source.GetOrAddElement(u"child")->SetContents(u"text");
  // A null child is allowed, and the copy has to keep its place: two children, the second one
  // null.
  source.GetChildren().Add(nullptr);
  source.SetAttachedObject(new SXMLDocument);

  SXMLDocument plain;
  // The destination begins with an attribute and more children than the source, so leftovers of an
  // incomplete reset would show in the counts below.
  plain.SetAttrString(u"old", u"x");
  plain.GetOrAddElement(u"gone");
  plain.GetOrAddElement(u"gone2");
  plain.GetOrAddElement(u"gone3");
  plain.CopyFrom(source);
  EXPECT_EQ(plain.GetElementClass(), &ColorNode::m_ColorClass);
  EXPECT_EQ(Str(plain.GetTagName()), u"root");
  ASSERT_EQ(plain.GetAttributes().GetLength(), 1u);
  // The cached integer travels with the text: the flags are 3 before the copy has been read.
  EXPECT_EQ(Flags(plain, u"n"), 3u);
  EXPECT_EQ(plain.GetAttrInteger(u"n", 0), 5);
  ASSERT_EQ(plain.GetChildCount(), 2u);
  EXPECT_EQ(plain.GetChildAt(1), nullptr);
  // Children come from the destination's CreateElement (plain nodes here)
  // and take the source's element class.
  EXPECT_EQ(plain.GetChildAt(0)->GetElementClass(), &ColorNode::m_ColorClass);
  EXPECT_EQ(dynamic_cast<ColorNode*>(plain.GetChildAt(0)), nullptr);
  EXPECT_EQ(Str(plain.GetChildAt(0)->GetContents()), u"text");
  // The attached object stays with the source and is not copied.
  EXPECT_EQ(plain.GetAttachedObject(), nullptr);

  // The reverse direction: the source's children are plain nodes, yet the copy's are ColorNode,
  // because the destination's CreateElement makes them.
  ColorNode copy;
  copy.CopyFrom(plain);
  EXPECT_NE(dynamic_cast<ColorNode*>(copy.GetChildAt(0)), nullptr);
  SXMLDocument constructed(source);
  EXPECT_EQ(Str(constructed.GetChildAt(0)->GetContentsText()), u"text");
}

TEST(XMLDocumentTest, TypeQueriesAndTheErrorPart) {
  SXMLDocument node;
  EXPECT_STREQ(node.GetClassName(), "MSystem::SXMLDocument");
  EXPECT_TRUE(node.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_TRUE(node.IsKindOf(&MSystem::SParserErrorInterface::m_RuntimeClass));
  EXPECT_EQ(node.DynamicCast(&MSystem::SObject::m_RuntimeClass), static_cast<ZSLObject*>(&node));
  // A reinterpret_cast leaves the address unchanged, so this checks that DynamicCast itself
  // returned the address of the error part inside the node.
  EXPECT_EQ(reinterpret_cast<MSystem::SParserErrorInterface*>(
                node.DynamicCast(&MSystem::SParserErrorInterface::m_RuntimeClass)),
            node.GetErrorReceiver());
  EXPECT_EQ(node.DynamicCast(&MSystem::SString::m_RuntimeClass), nullptr);
  auto* part = static_cast<SXMLDocument::ErrorReceiver*>(node.GetErrorReceiver());
  EXPECT_STREQ(part->GetTracerName(), "xml parser");
  // The error part answers with the class name of the node it belongs to, and GetNode leads back
  // to that node.
  EXPECT_STREQ(part->GetClassName(), "MSystem::SXMLDocument");
  EXPECT_EQ(part->GetNode(), &node);
}

TEST(XMLDocumentTest, VirtualKeyCodes) {
  struct Case {
    const char16_t* name;
    uint32_t code;
  };
  // Names fold case and must match in full, so "PageUpX" gives 0. Function keys go by "function"
  // and a number, 112 + 11 = 123 for the twelfth, while "F1" is unknown. Several names may share a
  // code, as "LClick" and "lbutton" do.
  const Case cases[] = {
      {u"a", 65},          {u"Z", 90},           {u"0", 48},           {u"9", 57},         {u"pageup", 33},
      {u"PAGEUP", 33},     {u"PageUp", 33},      {u"F1", 0},           {u"function1", 112}, {u"Function12", 123},
      {u"LClick", 1},      {u"lbutton", 1},      {u"MClick", 4},       {u"Play", 250},     {u"NumPad9", 105},
      {u"numpaddivide", 111}, {u"Scroll", 145},  {u"Help", 47},        {u"", 0},           {u"PageUpX", 0},
      {u"\u00e1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MSystem::GetVirtualKeyCode(c.name), c.code) << Narrow(c.name);
  EXPECT_EQ(MSystem::GetVirtualKeyCode(nullptr), 0u);
}

// Reals at the edges of the decimal form: digit strings longer than any
// double needs, subnormals, the ends of the range, signs and forms that
// are no decimal number. Decimal text reads as strtod's nearest double in
// the C locale, however long.
TEST(XMLDocumentTest, RealsAtTheEdgesOfTheDecimalForm) {
  // The final 1 lies far beyond a double's precision, so the nearest double is still 0.4375; the
  // reader has to cope with the length without drifting.
  const std::string longHalf = "0.4375" + std::string(80, '0') + "1";
  const std::string longThird = "0." + std::string(300, '3');
  const std::string longInteger = std::string(40, '9');
  // Exactly 1 + 2^-53, halfway between 1 and the next double, so the tie goes to the even
  // neighbour, 1. The next string adds a tiny amount and must round up instead.
  const std::string nearHalfUlp = "1.00000000000000011102230246251565404236316680908203125";
  const std::string justAbove = nearHalfUlp + "000000000000000000000000001";
  // "2.4703282292062328e-324" is just over half the smallest subnormal, so it rounds up to that
  // subnormal and not to zero.
  const char* decimal[] = {longHalf.c_str(), longThird.c_str(), longInteger.c_str(), nearHalfUlp.c_str(),
                           justAbove.c_str(), "4.9406564584124654e-324", "2.4703282292062328e-324",
                           "-0.0", "+0.0", "1e308", "-1.7976931348623157e308", "0.000001e-300",
                           "+.5", "5.", "  -2.5e-3\t"};
  SXMLDocument node;
  node.SetTag(u"n");
  for (const char* text : decimal) {
    node.SetAttrString(u"x", SString(std::u16string(text, text + std::strlen(text)).c_str()).GetString());
    const double got = node.GetAttrReal(u"x", 99);
    const double want = std::strtod(text, nullptr);
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << text << " read as " << got << ", not " << want;
  }
  // Forms the decimal reading does not take whole are the engine's own
  // reading's, as they always were.
  for (const char16_t* text : {u"+-1", u"+ -1", u"++1", u"1e", u"-", u"+", u".", u"e5", u"1.5 2", u"0x1p-3"}) {
    node.SetAttrString(u"x", text);
    bool failed = false;
    const double own = SString(text).AsNumber(&failed);
    // The expected value comes from AsNumber itself, with 99 standing in where it reports failure,
    // so the getter must agree with it on each form, accepted or refused.
    const double want = failed ? 99 : own;
    const double got = node.GetAttrReal(u"x", 99);
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << Narrow(text) << " read as " << got << ", not " << want;
  }
}

}  // namespace s_xml_document_test
