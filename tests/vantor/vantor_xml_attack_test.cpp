// Hostile inputs for the XML tree, reader and writer: entity blow-ups,
// truncated texts, references at the code-unit edges, texts outside the
// BMP through a round trip, copies from a node's own descendants, odd
// widths and saving over a folder.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vantor/vantor_test_machine.h"
#include "tests/vantor/vantor_written_file.h"
#include "vantor/vantor_xml_parser.h"


namespace vantor_xml_attack_test {
using Vantor::LString;
using Vantor::LXMLDocParser;
using Vantor::LXMLDocument;
using Vantor::LXMLNodePtr;
using Vantor::MakeXMLDocument;

// Feeds the XML reader, writer and node tree with extreme or malformed input and checks that they
// stay bounded, lose nothing and refuse bad requests. Much of it works as a round trip: build or
// parse a tree, serialize it, parse the result and compare trees or texts. Where both text modes
// are run, strict reading is paired with a null indent and the default reading with an empty one,
// so reader and writer settings have to change together. Saving is tried both into a memory file
// behind a replaced opener and against a real folder. The tests share no state beyond what the
// fixture's base class sets up.
class VantorXMLAttack : public VantorTest::BalancedTest {};

// Stands in for the plain reader wherever a test wants the error texts as well as the error count.
class CountingParser : public LXMLDocParser {
 public:
  using LXMLDocParser::LXMLDocParser;
  void OnError(const LString& message) override {
    // The base handler runs first, so its own treatment of an error stays in force under this
    // override.
    LXMLDocParser::OnError(message);
    messages.push_back(message);
  }
  std::vector<std::u16string> messages;
};

// Every text unit beneath node, entity values included.
size_t TextUnits(const LXMLDocument& node) {
  // The node's own text counts too, and attribute names as well as values; tags do not. Recursion
  // is as deep as the tree, and a child held by two parents is counted once for each of them.
  size_t units = node.GetText().size();
  for (const auto& [name, value] : node.GetAttributes()) units += name.size() + value.size();
  for (const LXMLNodePtr& child : node.GetElements()) units += TextUnits(*child);
  return units;
}

// Sums the stored entity values, not their names, so that expansion done while the DOCTYPE is read
// is measured as well as expansion in the tree.
size_t EntityUnits(const LXMLDocParser& parser) {
  size_t units = 0;
  for (const auto& [name, value] : parser.GetEntities()) units += value.size();
  return units;
}

TEST_F(VantorXMLAttack, NestedEntitiesDoNotMultiplyWithoutBound) {
  // Each entity is ten of the one before: seven levels give 10^7 units
  // from a text of a few hundred.
  std::u16string text = u"<!DOCTYPE d [<!ENTITY e0 \"x\">";
  // The level is written as one digit added to '0', so this naming works up to level 9. Level 1
  // refers ten times to e0, level 2 ten times to e1, and so on.
  for (int level = 1; level <= 7; level++) {
    text += u"<!ENTITY e" + std::u16string(1, char16_t(u'0' + level)) + u" \"";
    for (int i = 0; i < 10; i++) text += u"&e" + std::u16string(1, char16_t(u'0' + level - 1)) + u";";
    text += u"\">";
  }
  // Two references in an attribute value and three in element text make the limit cover both
  // places. Expanded in full they would come to 5 * 10^7 units.
  text += u"]><d a=\"&e7;&e7;\">&e7;&e7;&e7;</d>";
  CountingParser parser(text.c_str());
  LXMLNodePtr document = parser.ParseDocument();
  // The DOCTYPE leaves no node of its own in the tree, so d is the single child at index 0.
  ASSERT_EQ(document->GetElementCount(), 1u);
  EXPECT_EQ(document->GetElementAt(0)->GetTag(), u"d");
  // What the references added stays far below that.
  EXPECT_LT(TextUnits(*document) + EntityUnits(parser), size_t(8) << 20);
  // Cutting an expansion short has to be reported as an error, not done silently.
  EXPECT_GT(parser.GetErrorCount(), 0);

  // Decoding a text that names a large entity many times is bounded too.
  LXMLDocParser::EntityMap entities;
  // The value is 2^20 units long, so the 64 references below would give 2^26 units if all of them
  // were expanded.
  entities.emplace(u"big", LString(std::u16string(size_t(1) << 20, u'b')));
  std::u16string many;
  for (int i = 0; i < 64; i++) many += u"&big;";
  const LString bounded = LXMLDocParser::DecodeXMLStringBounded(LString(many), false, entities);
  EXPECT_LE(bounded.size(), LXMLDocParser::kEntityFloor);
  // A reference is either expanded whole or contributes nothing. A partly copied value, or a
  // "&big;" left standing as five literal units, would leave a remainder here.
  EXPECT_EQ(bounded.size() % (size_t(1) << 20), 0u);
  // A single large reference is within the limit: 1048576 units plus the x and the y around it.
  EXPECT_EQ(LXMLDocParser::DecodeXMLStringBounded(LString(u"x&big;y"), false, entities).size(), (size_t(1) << 20) + 2);

  // Small expansions still read whole.
  CountingParser small(u"<!DOCTYPE d [<!ENTITY a \"ab\"><!ENTITY b \"&a;&a;&a;\">]><d>&b;&b;</d>");
  // Here a is "ab" and b is "ababab", so the two references to b give twelve units and the limit
  // must not be touched.
  LXMLNodePtr read = small.ParseDocument();
  ASSERT_EQ(read->GetElementCount(), 1u);
  EXPECT_EQ(read->GetElementAt(0)->GetTextElement(), u"abababababab");
  EXPECT_EQ(small.GetErrorCount(), 0);
}

TEST_F(VantorXMLAttack, EveryTruncationOfADocumentReadsWithoutLoss) {
  const std::u16string whole =
      u"<?xml version=\"1.0\" encoding='UTF-8'?>\r\n<!DOCTYPE r [<!ENTITY e \"\u65e5\U0001F600\">]>"
      u"<r a=\"1&amp;2\" b='&e;'>\r\n\t<!-- c -->\r<x/><![CDATA[<&>]]>t&#x1F600;&e;\n<y z=\"\">&#0;</y></r>";
  // The bound is inclusive, so both the empty text and the whole one are read. Some cuts fall
  // between the two halves of U+1F600 and leave a lone high surrogate at the end.
  for (size_t cut = 0; cut <= whole.size(); cut++) {
    const std::u16string part = whole.substr(0, cut);
    for (bool strict : {false, true}) {
      LXMLDocParser parser(part.c_str());
      parser.SetStrictText(strict);
      LXMLNodePtr document = parser.ParseDocument();
      // Even an empty or broken text gives a document node, never null; callers can go straight to
      // its children.
      ASSERT_TRUE(document) << cut;
      EXPECT_EQ(document->GetType(), 0);
      // What was read writes and reads again.
      const LString written = LXMLDocParser::SerializeToString(document.get(), 80, strict ? nullptr : u"");
      LXMLDocParser again(written.c_str());
      again.SetStrictText(strict);
      LXMLNodePtr reread = again.ParseDocument();
      // The comparison is between the two written texts, not with the source, because a cut text
      // need not come back as it was. What the writer produces has to be stable under another read
      // and write.
      EXPECT_EQ(LXMLDocParser::SerializeToString(reread.get(), 80, strict ? nullptr : u""), written) << cut;
    }
  }
}

TEST_F(VantorXMLAttack, EveryCodeUnitPassesThroughEverySkip) {
  // Each form puts the unit where a skip, a name or a value is read.
  const std::u16string forms[] = {u"<!x#>", u"<!DOCTYPE d [#<!ENTITY e#'v'#>#]#>", u"<a#/>", u"<a b#='#'#>#</a#>",
                                  u"<?x#?>", u"<#>", u"<a>&#;#&e#;</a>"};
  std::vector<char16_t> units;
  // The counter is wider than the unit it produces. With the nine added below this gives 265
  // units, and with seven forms 1855 texts.
  for (uint32_t unit = 0; unit < 0x100; unit++) units.push_back(char16_t(unit));
  for (char16_t unit : {0x2028, 0x3000, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFEFF, 0xFFFE, 0xFFFF}) units.push_back(unit);
  for (char16_t unit : units) {
    for (const std::u16string& form : forms) {
      std::u16string text = form;
      for (char16_t& c : text)
        if (c == u'#') c = unit;
      // The reader gets a pointer without a length, so for unit 0 the text ends at the first
      // replaced place. That round therefore also covers input that stops in the middle of a form.
      LXMLDocParser parser(text.c_str());
      LXMLNodePtr document = parser.ParseDocument();
      // Most of these texts are malformed, so the content is not compared; reading must come to an
      // end and give a document.
      ASSERT_TRUE(document) << int(unit);
    }
  }
}

TEST_F(VantorXMLAttack, NumericReferencesAtTheEdgesGiveTheLowSixteenBits) {
  // An empty expected string marks the case where just the length is checked. The others follow
  // from value modulo 65536: 0x1F600 gives 0xF600, 65601 is 65536 + 65 and gives 'A', and -1 gives
  // 0xFFFF. A reference without digits counts as 0.
  struct Case {
    const char16_t* text;
    std::u16string expected;
  } cases[] = {
      {u"&#0;", std::u16string(1, u'\0')},
      {u"&#xD800;", std::u16string(1, char16_t(0xD800))},
      {u"&#xDFFF;", std::u16string(1, char16_t(0xDFFF))},
      {u"&#x10FFFF;", std::u16string(1, char16_t(0xFFFF))},
      {u"&#x110000;", std::u16string(1, u'\0')},
      {u"&#x1F600;", std::u16string(1, char16_t(0xF600))},
      {u"&#65601;", std::u16string(1, u'A')},
      {u"&#;", std::u16string(1, u'\0')},
      {u"&#x;", std::u16string(1, u'\0')},
      {u"&#99999999999999999999999;", std::u16string()},
      {u"&#-1;", std::u16string(1, char16_t(0xFFFF))},
  };
  // With no entities defined, the results come from numeric references alone.
  const LXMLDocParser::EntityMap none;
  for (const Case& c : cases) {
    const LString decoded = LXMLDocParser::DecodeXMLString(LString(c.text), true, none);
    // An overlong number gives one unit, whatever its value.
    if (c.expected.empty()) EXPECT_EQ(decoded.size(), 1u) << int(&c - cases);
    else EXPECT_EQ(std::u16string(decoded), c.expected) << int(&c - cases);
  }
}

TEST_F(VantorXMLAttack, UnitsOutsideTheBMPAndLoneSurrogatesSurviveARoundTrip) {
  // The texts mix surrogate pairs, lone halves, an embedded zero, all line-end styles, and
  // space-like units at the ends, which a reader might trim or normalize. The zero is joined on as
  // a char16_t because a literal holding it would end there when converted to a string.
  const std::u16string texts[] = {
      u"\U0001F600\U00010000\U0010FFFF",
      std::u16string(1, char16_t(0xD800)) + u"a" + char16_t(0xDC00),
      std::u16string(1, char16_t(0xDBFF)),
      std::u16string(u"x") + char16_t(0) + u"y",
      u"\r\n\r\rmix\n\r",
      u"\uFEFF\u00A0lead\n\uFEFF",
  };
  for (const std::u16string& text : texts) {
    for (bool strict : {false, true}) {
      LXMLNodePtr document = MakeXMLDocument();
      // Tag and attribute name also lie outside the BMP, so names and not just values have to keep
      // their surrogate pairs.
      LXMLNodePtr element = MakeXMLDocument(u"\U0001F600tag");
      element->SetAttrString(LString(u"\U00010400n"), LString(text));
      LXMLNodePtr node = MakeXMLDocument();
      node->SetText(LString(text), LXMLDocument::typeText);
      element->AddElement(node);
      document->AddElement(element);
      const char16_t* indent = strict ? nullptr : u"";
      const LString written = LXMLDocParser::SerializeToString(document.get(), 256, indent);
      // The written text is passed as a zero-ended pointer. The text holding a zero unit can come
      // back whole only if the writer put that unit as a reference rather than raw.
      LXMLDocParser parser(written.c_str());
      parser.SetStrictText(strict);
      LXMLNodePtr read = parser.ParseDocument();
      EXPECT_EQ(parser.GetErrorCount(), 0);
      ASSERT_EQ(read->GetElementCount(), 1u);
      LXMLNodePtr back = read->GetElementAt(0);
      EXPECT_EQ(back->GetTag(), u"\U0001F600tag");
      // The default "?" is none of the texts, so a lost attribute cannot pass for an empty or
      // matching value.
      EXPECT_EQ(std::u16string(back->GetAttrString(u"\U00010400n", u"?")), text);
      EXPECT_EQ(std::u16string(back->GetTextElement()), text);
    }
  }
}

TEST_F(VantorXMLAttack, LoneSurrogatesSurviveTheFileBytes) {
  // The lone half is placed in the tag, the attribute name, the attribute value and the text,
  // which may take different ways through the writer.
  const std::u16string tag = std::u16string(u"t") + char16_t(0xD800);
  const std::u16string text = std::u16string(1, char16_t(0xDC00)) + u"\U0001F600" + char16_t(0xDBFF);
  LXMLNodePtr document = MakeXMLDocument();
  LXMLNodePtr element = MakeXMLDocument(tag.c_str());
  LXMLNodePtr node = MakeXMLDocument();
  node->SetText(LString(text), LXMLDocument::typeText);
  element->AddElement(node);
  element->SetAttrString(LString(tag), LString(text));
  document->AddElement(element);
  // The test keeps its own shared pointer to the file, so the bytes can still be read after the
  // opener is gone.
  auto file = std::make_shared<WrittenFile>();
  {
    // The opener replaces a global function pointer, so it lives just for the save; leaving the
    // block puts the former one back. The path is recorded but nothing is created on disk.
    ScopedOpener opener(file);
    ASSERT_TRUE(LXMLDocParser::SaveToFile(u"s.xml", document.get(), 256, u""));
  }
  LString read;
  // The byte count is passed along, so the conversion does not depend on a closing zero byte. A
  // strict UTF-8 conversion would reject or replace lone surrogates; the comparisons below need
  // them carried through in both directions.
  read.FromUTF8(reinterpret_cast<const uint8_t*>(file->m_bytes.data()), file->m_bytes.size());
  LXMLDocParser parser(read.c_str());
  LXMLNodePtr back = parser.ParseDocument();
  ASSERT_EQ(back->GetElementCount(), 1u);
  EXPECT_EQ(std::u16string(back->GetElementAt(0)->GetTag()), tag);
  EXPECT_EQ(std::u16string(back->GetElementAt(0)->GetTextElement()), text);
  EXPECT_EQ(std::u16string(back->GetElementAt(0)->GetAttrString(tag.c_str(), u"")), text);
}

TEST_F(VantorXMLAttack, DeclarationsReadBackWithOrWithoutAttributes) {
  // The three texts cover a declaration without attributes, one with an attribute, and a target
  // other than xml with no element after it.
  for (const char16_t* text : {u"<?xml ?><r/>", u"<?xml version=\"1.0\"?><r/>", u"<?php ?>"}) {
    // The cast gives both list entries the same type; with a bare nullptr the type of the braced
    // list could not be deduced.
    for (const char16_t* indent : {static_cast<const char16_t*>(nullptr), u""}) {
      LXMLDocParser parser(text);
      LXMLNodePtr document = parser.ParseDocument();
      ASSERT_EQ(document->GetElementAt(0)->GetType(), LXMLDocument::typeDeclaration);
      const LString written = LXMLDocParser::SerializeToString(document.get(), 256, indent);
      CountingParser again(written.c_str());
      LXMLNodePtr reread = again.ParseDocument();
      EXPECT_EQ(again.GetErrorCount(), 0) << std::u16string(written).size();
      // Equal counts also show that line breaks added by the writer do not come back as extra text
      // nodes.
      ASSERT_EQ(reread->GetElementCount(), document->GetElementCount());
      EXPECT_EQ(reread->GetElementAt(0)->GetType(), LXMLDocument::typeDeclaration);
      EXPECT_EQ(reread->GetElementAt(0)->GetTag(), document->GetElementAt(0)->GetTag());
      EXPECT_EQ(reread->GetElementAt(0)->GetAttributes(), document->GetElementAt(0)->GetAttributes());
    }
  }
}

TEST_F(VantorXMLAttack, NumberAttributesAtTheEdgesReadBack) {
  LXMLNodePtr node = MakeXMLDocument(u"n");
  for (double value : {0.0, -0.0, 1000.5, -1000.5, 1e15, 9.2e18, 1e300, -1e300, 1e-300, 123456789.123456789,
                       0.1, 1e-7}) {
    node->SetAttrNumber(u"v", value);
    // The default is far from all the values, so an attribute that cannot be read as a number
    // fails the comparison.
    const double back = node->GetAttrNumber(u"v", 12345.0);
    const LString written = node->GetAttrString(u"v", u"");
    const std::string text(written.begin(), written.end());
    // The tolerance is relative: about 1e-11 for 1000.5, and zero for 0.0, which must come back
    // exactly. Since -0.0 equals 0.0, the sign of zero is not checked.
    EXPECT_NEAR(back, value, std::abs(value) * 1e-14) << text;
  }
}

TEST_F(VantorXMLAttack, CopyFromADescendantTakesItsChildren) {
  // The node copied from lives only in the target's child list, which the
  // copy replaces.
  for (int siblings : {0, 1, 3, 8}) {
    LXMLNodePtr root = MakeXMLDocument(u"root");
    {
      // The local pointer ends with this block, which leaves root's list as the sole owner of
      // child.
      LXMLNodePtr child = MakeXMLDocument(u"child");
      child->AddElement(MakeXMLDocument(u"c1"));
      child->AddElement(MakeXMLDocument(u"c2"));
      child->SetAttrString(u"k", u"v");
      root->AddElement(child);
    }
    for (int i = 0; i < siblings; i++) root->AddElement(MakeXMLDocument(u"s"));
    // Taken as a reference on purpose: a shared pointer here would keep the node alive and the
    // test would prove nothing. After CopyFrom the reference must not be used, since the list that
    // owned the node has been replaced.
    const LXMLDocument& child = *root->GetElements()[0];
    // CopyFrom has to secure tag, attributes and children of its source before it lets go of the
    // old list; otherwise the checks below would read from a freed node.
    EXPECT_TRUE(root->CopyFrom(child));
    ASSERT_EQ(root->GetElementCount(), 2u) << siblings;
    EXPECT_EQ(root->GetTag(), u"child");
    EXPECT_EQ(root->GetElementAt(0)->GetTag(), u"c1");
    EXPECT_EQ(root->GetElementAt(1)->GetTag(), u"c2");
    EXPECT_EQ(root->GetAttrString(u"k", u""), u"v");
  }
  // A grandchild held only beneath the target.
  LXMLNodePtr top = MakeXMLDocument(u"top");
  top->CreateTagPathAs(u"a>b>c");
  top->AddElement(MakeXMLDocument(u"s1"));
  top->AddElement(MakeXMLDocument(u"s2"));
  top->AddElement(MakeXMLDocument(u"s3"));
  // The raw pointer holds no share. Node b is owned by a, and a by top, so replacing top's
  // children releases the whole chain above c.
  const LXMLDocument* b = top->GetTagPathAs(u"a>b").get();
  EXPECT_TRUE(top->CopyFrom(*b));
  // The old children a, s1, s2 and s3 are gone; what is left is the one child of b.
  ASSERT_EQ(top->GetElementCount(), 1u);
  EXPECT_EQ(top->GetElementAt(0)->GetTag(), u"c");
}

TEST_F(VantorXMLAttack, CyclesThroughSharedChildrenAreRefused) {
  // a and b share c; c holds d; d holds e. Every way of putting an ancestor
  // beneath one of its descendants is refused, and the trees still free.
  LXMLNodePtr a = MakeXMLDocument(u"a"), b = MakeXMLDocument(u"b"), c = MakeXMLDocument(u"c");
  LXMLNodePtr d = MakeXMLDocument(u"d"), e = MakeXMLDocument(u"e");
  ASSERT_TRUE(a->AddElement(c));
  ASSERT_TRUE(b->AddElement(c));
  ASSERT_TRUE(c->AddElement(d));
  ASSERT_TRUE(d->AddElement(e));
  // The target is a raw pointer and the node a shared one, as AddElement takes it. The pairs run
  // over distances of one to three levels, reach c through both of its parents, and end with a
  // node added to itself.
  struct Attempt {
    LXMLDocument* target;
    LXMLNodePtr node;
  } attempts[] = {{e.get(), a}, {e.get(), b}, {e.get(), c}, {d.get(), c}, {c.get(), a}, {e.get(), e}};
  for (const Attempt& attempt : attempts) {
    EXPECT_FALSE(attempt.target->AddElement(attempt.node)) << int(&attempt - attempts);
    EXPECT_FALSE(attempt.target->InsertElement(0, attempt.node));
    // The largest index means the end of the list, so this takes the appending path of
    // InsertElement.
    EXPECT_FALSE(attempt.target->InsertElement(UINT32_MAX, attempt.node));
    // CopyFrom takes over the children of its source. The holder is no ancestor of the target
    // itself, but its child is, so the check has to look at the children that would be taken over.
    LXMLNodePtr holder = MakeXMLDocument(u"h");
    holder->AddElement(attempt.node);
    EXPECT_FALSE(attempt.target->CopyFrom(*holder));
  }
  EXPECT_EQ(e->GetElementCount(), 0u);
  // The refused calls must leave the child lists as they were: e still empty and d still with e
  // alone.
  EXPECT_EQ(d->GetElementCount(), 1u);
  // Sharing without a cycle is allowed: b may hold d beside c.
  EXPECT_TRUE(b->AddElement(d));
  // Now a takes c and d from b. Node d is then reachable both directly and through c, which is
  // sharing and not a cycle.
  EXPECT_TRUE(a->CopyFrom(*b));
  EXPECT_EQ(a->GetElementCount(), 2u);
}

TEST_F(VantorXMLAttack, WidthsAtTheEdgesWrapOrNot) {
  LXMLNodePtr element = MakeXMLDocument(u"e");
  // Twenty attributes named aa to at make the tag about 150 units long, too long for widths 0 and
  // 1 and far too short for INT_MAX.
  for (int i = 0; i < 20; i++) element->SetAttrInteger((u"a" + std::u16string(1, char16_t(u'a' + i))).c_str(), i);
  for (int32_t width : {INT_MIN, -1, 0, 1, INT_MAX}) {
    // The element is serialized without a document around it; reading it back puts it under a new
    // document node.
    const LString written = LXMLDocParser::SerializeToString(element.get(), width, u"");
    LXMLDocParser parser(written.c_str());
    LXMLNodePtr read = parser.ParseDocument();
    EXPECT_EQ(parser.GetErrorCount(), 0) << width;
    ASSERT_EQ(read->GetElementCount(), 1u);
    EXPECT_EQ(read->GetElementAt(0)->GetAttributes(), element->GetAttributes()) << width;
    // The element has no children, so a line break followed by a tab can come only from wrapping
    // between attributes.
    const size_t breaks = std::u16string(written).find(u"\r\n\t") != std::u16string::npos;
    // Zero and one wrap, INT_MAX does not, and a negative width turns wrapping off rather than
    // acting as a very small one.
    EXPECT_EQ(breaks, width >= 0 && width < 100) << width;
  }
}

TEST_F(VantorXMLAttack, ManyAttributesReadAndWriteBack) {
  std::u16string text = u"<e";
  // The names n0 to n19999 are all different, so a size of 20000 below shows that none was dropped
  // or merged. No time is checked, but work that grows with the square of the count would show in
  // how long the test runs.
  for (int i = 0; i < 20000; i++) text += u" n" + std::u16string(LString().IntegerOf(i, 0, 10)) + u"='v'";
  text += u"/>";
  LXMLDocParser parser(text.c_str());
  LXMLNodePtr read = parser.ParseDocument();
  ASSERT_EQ(read->GetElementCount(), 1u);
  EXPECT_EQ(read->GetElementAt(0)->GetAttributes().size(), 20000u);
  // At width 120 the attributes spread over many lines, so the second read also has to skip line
  // breaks between them.
  const LString written = LXMLDocParser::SerializeToString(read.get(), 120, u"");
  LXMLDocParser again(written.c_str());
  LXMLNodePtr reread = again.ParseDocument();
  ASSERT_EQ(reread->GetElementCount(), 1u);
  EXPECT_EQ(reread->GetElementAt(0)->GetAttributes(), read->GetElementAt(0)->GetAttributes());
}

TEST_F(VantorXMLAttack, SavingOverAFolderFailsAndKeepsIt) {
  char folder[] = "/tmp/vantor_xml_attack_XXXXXX";
  // mkdtemp fills in the X characters in place, so folder holds the real name from here on.
  ASSERT_NE(mkdtemp(folder), nullptr);
  LXMLNodePtr document = MakeXMLDocument();
  document->AddElement(MakeXMLDocument(u"a"));
  // Leaves out the closing zero of the array, which would otherwise become part of the path and
  // end it before an appended "/".
  const std::u16string path(folder, folder + sizeof folder - 1);
  // No ScopedOpener is active, so these saves go through the default opener to the real file
  // system.
  EXPECT_FALSE(LXMLDocParser::SaveToFile(path.c_str(), document.get(), 256, u""));
  EXPECT_FALSE(LXMLDocParser::SaveToFile((path + u"/").c_str(), document.get(), 256, u""));
  EXPECT_FALSE(LXMLDocParser::SaveToFile(u"", document.get(), 256, u""));
  EXPECT_FALSE(LXMLDocParser::SaveToFile(nullptr, document.get(), 256, u""));
  // rmdir succeeds only on an existing, empty directory. That proves both that the folder survived
  // and that no partial or temporary file was left in it.
  EXPECT_EQ(rmdir(folder), 0);
}

TEST_F(VantorXMLAttack, AssigningAReaderToItselfKeepsItsState) {
  LXMLDocParser parser(u"<!DOCTYPE d [<!ENTITY e \"v\">]><a>&e;</a><b/>");
  parser.SetStrictText(true);
  // This first call reads past the DOCTYPE, so the entity is stored and the position has moved
  // before the assignment.
  LXMLNodePtr first = parser.ParseElement();
  // The reference keeps compilers from warning about a plain self-assignment.
  const auto& self = parser;
  parser = self;
  EXPECT_TRUE(parser.IsStrictText());
  EXPECT_EQ(parser.GetEntities().size(), 1u);
  // Reading goes on at <a>, not at the start of the text, and e still resolves. An assignment that
  // cleared its target before copying would lose position, text or entities.
  LXMLNodePtr a = parser.ParseElement();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetTag(), u"a");
  EXPECT_EQ(a->GetTextElement(), u"v");
}

}  // namespace

namespace vantor_xml_attack_test {

// Texts made of random markup pieces: what the reader makes of them writes,
// reads and writes again to the same text. Left out are trees where the
// text cannot tell nodes apart: adjacent text nodes (they read as one) and
// tags beginning with '?' or '!' (written unchanged, they read as markup).
TEST_F(VantorXMLAttack, RandomMarkupWritesBackStably) {
  const std::u16string pieces[] = {u"<a", u">", u"</a>", u"<b x='1'", u"/>", u"<?xml", u" ?>", u"?>", u"<!--", u"-->",
                                   u"<![CDATA[", u"]]>", u"&amp;", u"&#10;", u"&#x1F600;", u" ", u"\n", u"\r\n", u"t",
                                   u"<!DOCTYPE d [<!ENTITY e 'v'>]>", u"&e;", u"\"", u"'", u"=", u"\uFEFF", u"\u00A0",
                                   u"<c:d", u"-", u"<", u"&", u";", u"\xD800", u"\xDC00", u"[", u"]"};
  // The fixed seed makes the same texts in each run, so a failure can be repeated.
  uint64_t seed = 12345;
  auto next = [&] {
    // The product is meant to wrap modulo 2^64, which unsigned arithmetic defines.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the upper 31 bits, because the low bits of such a generator repeat after short
    // periods.
    return uint32_t(seed >> 33);
  };
  int bad = 0;
  // Stops after about five failures to keep the output readable; both modes of one round may add
  // one.
  for (int round = 0; round < 4000 && bad < 5; round++) {
    std::u16string text;
    const int count = 1 + next() % 30;
    // A text has 1 to 30 pieces. The two surrogate halves are separate pieces and form a valid
    // pair when they happen to land next to each other.
    for (int i = 0; i < count; i++) text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    for (bool strict : {false, true}) {
      LXMLDocParser parser(text.c_str());
      parser.SetStrictText(strict);
      LXMLNodePtr document = parser.ParseDocument();
      const char16_t* indent = strict ? nullptr : u"";
      // The small width of 40 makes wrapping take part in the round trip.
      const LString written = LXMLDocParser::SerializeToString(document.get(), 40, indent);
      LXMLDocParser again(written.c_str());
      again.SetStrictText(strict);
      LXMLNodePtr reread = again.ParseDocument();
      const LString rewritten = LXMLDocParser::SerializeToString(reread.get(), 40, indent);
      // A std::function is used because the lambda calls itself.
      std::function<bool(const LXMLDocument&)> odd = [&](const LXMLDocument& n) {
        if (!n.GetTag().empty() && (n.GetTag()[0] == u'?' || n.GetTag()[0] == u'!')) return true;
        int32_t last = -1;
        for (const LXMLNodePtr& c : n.GetElements()) {
          // Type 3 is a text node. Any other child between two text nodes resets last, so they
          // stay distinguishable.
          if (c->GetType() == 3 && last == 3) return true;
          last = c->GetType();
          if (odd(*c)) return true;
        }
        return false;
      };
      // The first written text is the reference, not the random source. The tree is searched for
      // excluded shapes only when the texts differ.
      if (rewritten != written && !odd(*document)) {
        bad++;
        // Narrowing keeps the low byte of a unit, so units above 0xFF show up changed in the
        // message.
        const std::string in(text.begin(), text.end()), once(written.begin(), written.end()),
            twice(rewritten.begin(), rewritten.end());
        ADD_FAILURE() << "strict " << strict << "\nread  [" << in << "]\nonce  [" << once << "]\ntwice [" << twice << "]";
      }
    }
  }
}

}  // namespace
