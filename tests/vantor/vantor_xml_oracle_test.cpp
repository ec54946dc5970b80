// The XML reader and writer against pugixml: generated well-formed trees
// written by the writer read into the same nodes by pugixml, and pugixml's
// text of the same trees read into the same nodes by the reader (texts and
// values compared after the reader's trimming and line joining when it is
// not strict).
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vantor/vantor_test_machine.h"
#include "vantor/vantor_xml_parser.h"


namespace vantor_xml_oracle_test {
using Vantor::LString;
using Vantor::LXMLDocParser;
using Vantor::LXMLDocument;
using Vantor::LXMLNodePtr;
using Vantor::MakeXMLDocument;

class VantorXMLOracle : public VantorTest::BalancedTest {};

std::string Utf8(const LString& text) {
  std::vector<uint8_t> bytes;
  text.ToUTF8(bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The length runs to the first zero, so a text with a zero character inside would be cut there.
LString Wide(const char* text) {
  LString out;
  out.FromUTF8(reinterpret_cast<const uint8_t*>(text), std::char_traits<char>::length(text));
  return out;
}

// Builds a random tree from a seed. Every draw comes from the one m_random, so adding, removing or
// moving a draw changes the trees of all seeds. The seed printed with a failure brings the tree
// back as long as the draws stay the same.
class Generator {
 public:
  explicit Generator(uint32_t seed) : m_random(seed) {}

  // XML allows a declaration only at the very start and one root element, so the order is fixed: a
  // declaration in half of the trees, a comment in a third, then a single element.
  LXMLNodePtr Document() {
    LXMLNodePtr document = MakeXMLDocument();
    if (Chance(2)) {
      LXMLNodePtr declaration = MakeXMLDocument(u"xml");
      declaration->SetType(LXMLDocument::typeDeclaration);
      declaration->SetAttrString(u"version", u"1.0");
      declaration->AddAttrOrder(u"version");
      document->AddElement(declaration);
    }
    if (Chance(3)) document->AddElement(MakeXMLDocument(LXMLDocument::typeComment, Comment().c_str()));
    document->AddElement(Element(0));
    return document;
  }

 private:
  // True in one of oneIn draws: Chance(4) in a quarter of them. Zero is not allowed, since it
  // would divide by zero.
  bool Chance(uint32_t oneIn) { return m_random() % oneIn == 0; }
  uint32_t Below(uint32_t n) { return m_random() % n; }

  LString Name() {
    static const char16_t* const words[] = {u"a", u"item", u"x1", u"_u", u"\u65e5\u672c", u"b\u00e9"};
    LString name = words[Below(6)];
    if (Chance(4)) name += LString(Chance(2) ? u":" : u"-") + words[Below(6)];
    return name;
  }

  // Attribute values hold no line breaks or tabs: pugixml writes them as
  // references there, which the lenient reader keeps.
  LString Text(bool attribute = false) {
    static const char16_t units[] = u"ab Z<>&\"';#\u00e9\u65e5\n\t";
    // The array has 15 characters and the closing zero. Texts draw from 16 - 1 = 15 of them,
    // attributes from 16 - 3 = 13, which leaves out the last two, the line break and the tab.
    // Those two must therefore stay at the end of the literal.
    const uint32_t count = sizeof units / sizeof units[0] - (attribute ? 3 : 1);
    LString text;
    const uint32_t length = 1 + Below(12);
    for (uint32_t i = 0; i < length; i++) text.push_back(units[Below(count)]);
    return text;
  }

  // Comments can't escape anything, and XML forbids "--" inside them and "-" at their end. The
  // fixed pieces keep to that, while "<&>" checks that such characters pass through unescaped.
  LString Comment() {
    LString text = u" note";
    if (Chance(2)) text += u" <&> ";
    return text + u" ";
  }

  LXMLNodePtr Element(uint32_t depth) {
    LXMLNodePtr node = MakeXMLDocument(Name().c_str());
    for (uint32_t i = Below(4); i > 0; i--) node->SetAttrString(Name().c_str(), Text(true).c_str());
    // Ends the recursion: elements at depth 5 still get attributes but no children, so a tree has
    // at most six levels of elements.
    if (depth >= 5) return node;
    bool lastWasText = false;
    for (uint32_t i = Below(5); i > 0; i--) {
      switch (Below(5)) {
        case 0:
        case 1:
          node->AddElement(Element(depth + 1));
          lastWasText = false;
          break;
        case 2:
          // Two texts in a row would read as one.
          if (!lastWasText) node->AddElement(MakeXMLDocument(LXMLDocument::typeText, Text().c_str()));
          lastWasText = true;
          break;
        case 3:
          // The content ends in "]]", so the writer's output has "]]" directly before the closing
          // "]]>", an easy place to end the section too early. The alphabet of Text has no ']', so
          // a full "]]>" can't occur within the content.
          node->AddElement(MakeXMLDocument(LXMLDocument::typeCDATA, (Text() + u"]]").c_str()));
          lastWasText = false;
          break;
        default:
          node->AddElement(MakeXMLDocument(LXMLDocument::typeComment, Comment().c_str()));
          lastWasText = false;
      }
    }
    return node;
  }

  std::mt19937 m_random;
};

// A text as the reader gives it: unchanged when strict, else trimmed with
// its lines joined.
LString AsRead(const LString& text, bool strict) {
  if (strict) return text;
  // DecodeXMLString resolves references, but this text is already plain. Escaping '&' first makes
  // decoding give it back unchanged, so that trimming and joining are what remains: " a&\n b "
  // becomes "a&b".
  LString escaped;
  for (char16_t c : text) {
    if (c == u'&') escaped += u"&amp;";
    else escaped.push_back(c);
  }
  return LXMLDocParser::DecodeXMLString(escaped, false, {});
}

// Our node against pugixml's, recursively.
void ExpectSame(const LXMLDocument& ours, const pugi::xml_node& theirs, bool strict, const std::string& where) {
  // Both sides go into sorted maps, so the order of attributes is not compared. Only our values
  // pass through AsRead; the pugixml side is taken as it stands.
  std::map<LString, LString> attributes;
  for (const pugi::xml_attribute& attribute : theirs.attributes())
    attributes[Wide(attribute.name())] = Wide(attribute.value());
  std::map<LString, LString> expected;
  for (const auto& [name, value] : ours.GetAttributes()) expected[name] = AsRead(value, strict);
  EXPECT_EQ(attributes, expected) << where;

  std::vector<pugi::xml_node> children(theirs.begin(), theirs.end());
  std::vector<LXMLNodePtr> mine;
  for (uint32_t i = 0; i < ours.GetElementCount(); i++) {
    LXMLNodePtr child = ours.GetElementAt(i);
    // A generated text may be nothing but blanks, such as "\n ". The lenient reader makes no node
    // of it, so it must not be counted here either. In strict mode AsRead returns it unchanged and
    // it stays.
    if (child->GetType() == LXMLDocument::typeText && AsRead(child->GetText(), strict).empty()) continue;
    mine.push_back(child);
  }
  // The loop below uses the same index for both lists, so a difference in size has to stop here.
  // The ASSERT leaves this level only; the caller goes on with the next sibling.
  ASSERT_EQ(children.size(), mine.size()) << where;
  for (size_t i = 0; i < mine.size(); i++) {
    const LXMLDocument& child = *mine[i];
    const pugi::xml_node& other = children[i];
    const std::string here = where + "/" + std::to_string(i);
    switch (child.GetType()) {
      case LXMLDocument::typeElement:
        ASSERT_EQ(other.type(), pugi::node_element) << here;
        EXPECT_EQ(Wide(other.name()), child.GetTag()) << here;
        ExpectSame(child, other, strict, here);
        break;
      case LXMLDocument::typeDeclaration:
        ASSERT_EQ(other.type(), pugi::node_declaration) << here;
        EXPECT_EQ(Wide(other.name()), child.GetTag()) << here;
        ExpectSame(child, other, strict, here);
        break;
      case LXMLDocument::typeText:
        ASSERT_EQ(other.type(), pugi::node_pcdata) << here;
        EXPECT_EQ(Wide(other.value()), AsRead(child.GetText(), strict)) << here;
        break;
      case LXMLDocument::typeCDATA:
        ASSERT_EQ(other.type(), pugi::node_cdata) << here;
        // CDATA and comments are compared as they stand in both modes, since trimming and line
        // joining apply to texts and attribute values.
        EXPECT_EQ(Wide(other.value()), child.GetText()) << here;
        break;
      case LXMLDocument::typeComment:
        ASSERT_EQ(other.type(), pugi::node_comment) << here;
        EXPECT_EQ(Wide(other.value()), child.GetText()) << here;
        break;
      default:
        ADD_FAILURE() << "unexpected type " << child.GetType() << " at " << here;
    }
  }
}

// Declarations, comments and blank texts are not in pugixml's default and would be missing from
// the comparison. The two flags taken out would turn line breaks and tabs in attributes into
// blanks and CRLF into LF, which would hide differences in what was written.
const unsigned kPugiReading = (pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                               pugi::parse_ws_pcdata) &
                              ~(pugi::parse_wconv_attribute | pugi::parse_eol);

// Our tree as a pugixml document.
void Build(pugi::xml_node target, const LXMLDocument& node) {
  for (uint32_t i = 0; i < node.GetElementCount(); i++) {
    const LXMLDocument& child = *node.GetElementAt(i);
    switch (child.GetType()) {
      case LXMLDocument::typeElement:
      case LXMLDocument::typeDeclaration: {
        pugi::xml_node made = target.append_child(child.GetType() == LXMLDocument::typeElement
                                                      ? pugi::node_element
                                                      : pugi::node_declaration);
        made.set_name(Utf8(child.GetTag()).c_str());
        for (const auto& [name, value] : child.GetAttributes())
          made.append_attribute(Utf8(name).c_str()).set_value(Utf8(value).c_str());
        Build(made, child);
        break;
      }
      case LXMLDocument::typeText:
        target.append_child(pugi::node_pcdata).set_value(Utf8(child.GetText()).c_str());
        break;
      case LXMLDocument::typeCDATA:
        target.append_child(pugi::node_cdata).set_value(Utf8(child.GetText()).c_str());
        break;
      case LXMLDocument::typeComment:
        target.append_child(pugi::node_comment).set_value(Utf8(child.GetText()).c_str());
        break;
      default:
        break;
    }
  }
}


TEST_F(VantorXMLOracle, PugixmlReadsTheWriterOutput) {
  for (uint32_t seed = 1; seed <= 60; seed++) {
    Generator generator(seed);
    LXMLNodePtr document = generator.Document();
    // Without an indent the texts stand exactly; with one, pugixml sees the
    // breaks and tabs around nodes, which the comparison trims away as the
    // reader does.
    for (const char16_t* indent : {static_cast<const char16_t*>(nullptr), u""}) {
      const std::string text = Utf8(LXMLDocParser::SerializeToString(document.get(), 24, indent));
      pugi::xml_document theirs;
      const pugi::xml_parse_result result = theirs.load_buffer(text.data(), text.size(), kPugiReading);
      ASSERT_TRUE(result) << result.description() << " seed " << seed << "\n" << text;
      if (!indent) {
        ExpectSame(*document, theirs, true, "seed " + std::to_string(seed));
      } else {
        // Read back by our reader, the indented text gives the tree the
        // plain one gives pugixml.
        LXMLDocParser reader(LXMLDocParser::SerializeToString(document.get(), 24, indent).c_str());
        LXMLNodePtr again = reader.ParseDocument();
        EXPECT_EQ(reader.GetErrorCount(), 0);
        // Both trees are written in the same compact form, so a difference in nodes, order or
        // values shows up in one string comparison.
        EXPECT_EQ(LXMLDocParser::SerializeToString(again.get(), 0, nullptr),
                  LXMLDocParser::SerializeToString(document.get(), 0, nullptr))
            << "seed " << seed;
      }
    }
  }
}

TEST_F(VantorXMLOracle, ReaderReadsPugixmlOutput) {
  // The seeds 100 to 159 do not overlap with the 1 to 60 of the other test, so the two directions
  // see different trees.
  for (uint32_t seed = 100; seed < 160; seed++) {
    Generator generator(seed);
    LXMLNodePtr document = generator.Document();
    pugi::xml_document theirs;
    Build(theirs, *document);
    for (unsigned flags : {unsigned(pugi::format_raw), unsigned(pugi::format_default)}) {
      std::ostringstream out;
      // Without format_no_declaration pugixml adds a declaration of its own to a document that has
      // none, which would be a node too many. A declaration that is part of the tree is still
      // written.
      theirs.save(out, "\t", flags | pugi::format_no_declaration, pugi::encoding_utf8);
      // Three of the four combinations run for each seed: raw output read strictly and leniently,
      // and indented output read leniently.
      for (bool strict : {true, false}) {
        // pugixml's indentation is text to a strict reader.
        if (strict && flags != pugi::format_raw) continue;
        LXMLDocParser reader(Wide(out.str().c_str()).c_str());
        // Set before parseDocument, because the flag decides how texts are read.
        reader.SetStrictText(strict);
        LXMLNodePtr ours = reader.ParseDocument();
        EXPECT_EQ(reader.GetErrorCount(), 0) << out.str();
        // What our reader read, as pugixml nodes, against the generated
        // tree after the reader's trimming.
        pugi::xml_document mine;
        // Turning the result into pugixml nodes lets ExpectSame serve this direction as well. The
        // generated tree stands on the side that goes through AsRead, so what our reader returned
        // is compared untouched.
        Build(mine, *ours);
        ExpectSame(*document, mine, strict, "seed " + std::to_string(seed) + " " + out.str());
      }
    }
  }
}

}  // namespace vantor_xml_oracle_test
