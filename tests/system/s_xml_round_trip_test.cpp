// Generated trees are written, checked by xmllint and read back equal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "system/s_xml_document.h"
#include "tests/support/temp_dir.h"


namespace s_xml_round_trip_test {
using MSystem::SString;
using MSystem::SXMLDocument;

class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : m_random(seed) {}

  void MakeDocument(SXMLDocument& doc) {
    if (Chance(3)) AddComment(doc);
    SXMLDocument* root = doc.AddChild(doc.CreateElement());
    FillElement(*root, 0);
    if (Chance(3)) AddComment(doc);
  }

 private:
  bool Chance(uint32_t oneIn) { return m_random() % oneIn == 0; }
  uint32_t Below(uint32_t n) { return m_random() % n; }

  std::u16string Name() {
    std::u16string name;
    for (uint32_t i = 0, n = 1 + Below(8); i < n; ++i) {
      uint32_t k = Below(52);
      name += static_cast<char16_t>(k < 26 ? u'a' + k : u'A' + k - 26);
    }
    return name;
  }

  // Printable text: ASCII, a few Japanese characters and the ideographic
  // space, tabs and line breaks; never U+00A0.
  std::u16string Text(uint32_t maxLength, bool allowEmpty) {
    static const char16_t kExtra[] = u"\t\n\r\u3042\u65e5\u672c\u3000\u00e9";
    std::u16string text;
    uint32_t n = Below(maxLength + 1);
    if (!allowEmpty && n == 0) n = 1;
    for (uint32_t i = 0; i < n; ++i) {
      if (Chance(8))
        text += kExtra[Below(sizeof(kExtra) / sizeof(kExtra[0]) - 1)];
      else
        text += static_cast<char16_t>(32 + Below(95));
    }
    return text;
  }

  void AddComment(SXMLDocument& parent) {
    std::u16string text = Text(20, false);
    // No "--" inside and no '-' at the end.
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == u'-' && (i + 1 == text.size() || text[i + 1] == u'-')) text[i] = u'_';
    parent.AddChild(parent.CreateElement())->SetText(text.c_str(), SXMLDocument::tagComment);
  }

  void FillElement(SXMLDocument& element, int depth) {
    element.SetTag(Name().c_str());
    for (uint32_t i = 0, n = Below(5); i < n; ++i) element.SetAttrString(Name().c_str(), Text(30, true).c_str());
    uint32_t children = depth >= 4 ? 0 : Below(6);
    bool lastWasText = false;
    for (uint32_t i = 0; i < children; ++i) {
      SXMLDocument* child = element.AddChild(element.CreateElement());
      uint32_t kind = Below(6);
      if (kind <= 1 && !lastWasText) {
        child->SetText(Text(40, false).c_str(), SXMLDocument::tagText);
        lastWasText = true;
        continue;
      }
      lastWasText = false;
      if (kind == 2) {
        std::u16string text = Text(20, false);
        for (char16_t& c : text)
          if (c == u']') c = u')';
        child->SetText(text.c_str(), SXMLDocument::tagCDATA);
      } else if (kind == 3) {
        element.GetChildren().RemoveAt(element.GetChildCount() - 1);
        AddComment(element);
      } else {
        FillElement(*child, depth + 1);
      }
    }
  }

  std::mt19937 m_random;
};

std::string Describe(const SXMLDocument& node) {
  std::string out;
  for (char16_t c : std::u16string(node.GetTagName().GetString())) out += static_cast<char>(c);
  return out;
}

void ExpectEqualTrees(const SXMLDocument& a, const SXMLDocument& b, const std::string& where) {
  ASSERT_EQ(a.GetTagType(), b.GetTagType()) << where;
  ASSERT_EQ(std::u16string(a.GetTagName().GetString()), std::u16string(b.GetTagName().GetString())) << where;
  ASSERT_EQ(std::u16string(a.GetText().GetString(), a.GetText().GetTextLength()),
            std::u16string(b.GetText().GetString(), b.GetText().GetTextLength()))
      << where;
  const auto& aa = a.GetAttributes();
  const auto& ba = b.GetAttributes();
  ASSERT_EQ(aa.GetLength(), ba.GetLength()) << where;
  for (uint32_t i = 0; i < aa.GetLength(); ++i) {
    ASSERT_EQ(aa.GetTagAt(i).Compare(ba.GetTagAt(i)), 0) << where;
    ASSERT_EQ(aa.GetValueAt(i)->m_strText.Compare(ba.GetValueAt(i)->m_strText), 0) << where << " attribute " << i;
  }
  ASSERT_EQ(a.GetChildCount(), b.GetChildCount()) << where;
  for (uint32_t i = 0; i < a.GetChildCount(); ++i)
    ExpectEqualTrees(*a.GetChildAt(i), *b.GetChildAt(i), where + "/" + Describe(*a.GetChildAt(i)) + "#" + std::to_string(i));
}


TEST(XMLRoundTripTest, GeneratedTreesReadBackEqualAndPassXmllint) {
  TempDir dir;
  const int kDocuments = 150;
  std::string files;
  for (int i = 0; i < kDocuments; ++i) {
    SXMLDocument doc;
    TreeMaker(1000u + static_cast<uint32_t>(i)).MakeDocument(doc);
    std::string path = dir.Path() + "/doc" + std::to_string(i) + ".xml";
    std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(doc.SaveToFile(wide.c_str()), 0);
    files += " " + path;

    SXMLDocument back;
    ASSERT_EQ(back.ReadDocument(wide.c_str(), back.GetErrorReceiver()), 0) << path;
    ExpectEqualTrees(doc, back, "doc" + std::to_string(i));

    // A string rendering parses to the same tree too.
    SString text;
    ASSERT_EQ(doc.WriteToString(text), 0);
    SXMLDocument parsed;
    ASSERT_EQ(parsed.ParseText(text.GetString(), nullptr, static_cast<int32_t>(text.GetTextLength())), 0);
    ExpectEqualTrees(doc, parsed, "string" + std::to_string(i));
  }
  if (std::system("xmllint --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  // xmllint reports every file it rejects and exits non-zero.
  EXPECT_EQ(std::system(("xmllint --noout" + files).c_str()), 0);
}

}  // namespace s_xml_round_trip_test
