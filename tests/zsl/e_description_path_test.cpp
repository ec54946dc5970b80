/*
 * Checks how a description tree is addressed by backslash paths and how values are stored under a
 * path. A value set by path becomes an attribute of the node or the text of a child element,
 * depending on its length and content, and the getters look in both places. Numbers and binary
 * blocks go through the same storage as text. The trees are mostly compared through Dump, which
 * shows which of the two forms was used. The nodes belong to the tree they are added to, and the
 * fixture checks that their heap blocks are given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "description_support.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"

using description_test::Utf8;

namespace e_description_path_test {
using description_test::DescriptionTest;
using description_test::Dump;
using description_test::AddElement;
using description_test::AddText;
using description_test::CountingTree;

using DescriptionPathTest = DescriptionTest;

TEST_F(DescriptionPathTest, PathsIgnoreEmptySegmentsAndCreateWhatIsMissing) {
  EDescription root;
  // The tag is a capital B while the paths say b: tags are matched without regard to case.
  EDescription* b = AddElement(AddElement(&root, u"a"), u"B");
  EXPECT_EQ(root.FindPath(u"a\\b"), b);
  EXPECT_EQ(root.FindPath(u"a\\\\b\\"), b);
  EXPECT_EQ(root.FindPath(u"\\A\\b"), b);
  EXPECT_EQ(root.FindPath(u""), &root);
  EXPECT_EQ(root.FindPath(u"\\\\"), &root);
  EXPECT_EQ(root.FindPath(nullptr), &root);
  // Looking up a missing path gives null and adds nothing, as the child count shows.
  EXPECT_EQ(root.FindPath(u"a\\c\\d"), nullptr);
  EXPECT_EQ(root.GetChildCount(), 1);

  // Only the missing part is made: the existing a is reused, and c and d are added below it.
  EDescription* d = root.CreatePath(u"a\\c\\d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(root.FindPath(u"a\\c\\d"), d);
  EXPECT_EQ(root.CreatePath(u"a\\b"), b);
  EXPECT_EQ(Dump(&root), "a(B c(d))");

  // The tree may make one node. x uses it up, y gets null, and the failure reaches the caller as a
  // null pointer or ZSL_FAILURE.
  int made = 0;
  CountingTree limited(&made, 1);
  EXPECT_EQ(limited.CreatePath(u"x\\y"), nullptr);
  EXPECT_EQ(limited.SetPathValue(u"x\\y", u"n", u"v"), ZSL_FAILURE);
}

TEST_F(DescriptionPathTest, ValuesMoveBetweenAttributeAndChildText) {
  EDescription root;
  // The two lengths stand on either side of the limit: 32 characters still fit an attribute, 33 go
  // to a child's text.
  const char16_t* value32 = u"0123456789abcdef0123456789abcdef";
  const char16_t* value33 = u"0123456789abcdef0123456789abcdefX";

  ASSERT_EQ(root.SetPathValue(u"cfg\\win", u"title", value32), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "cfg(win[title=" + Utf8(value32) + "])");

  ASSERT_EQ(root.SetPathValue(u"cfg\\win", u"title", value33), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "cfg(win(title(\"" + Utf8(value33) + "\")))");
  EXPECT_EQ(Utf8(root.GetPathValue(u"cfg\\win", u"title")), Utf8(value33));

  // Three characters would be short enough, but a value with a line feed is kept as child text.
  ASSERT_EQ(root.SetPathValue(u"cfg\\win", u"title", u"a\nb"), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "cfg(win(title(\"a\nb\")))");

  // Short again: the child goes and the attribute comes back.
  ASSERT_EQ(root.SetPathValue(u"cfg\\win", u"title", u"short"), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "cfg(win[title=short])");

  // A child with attributes of its own stays, only its text goes.
  root.SetPathValue(u"cfg\\win", u"title", value33);
  root.FindPath(u"cfg\\win\\title")->SetString(u"lang", u"ja");
  root.SetPathValue(u"cfg\\win", u"title", u"x");
  EXPECT_EQ(Dump(&root), "cfg(win[title=x](title[lang=ja]))");

  // A long value whose child starts with an element stays an attribute.
  EDescription other;
  // The child note begins with an element and so has no place for a text, which leaves the
  // attribute in spite of the 33 characters. A null path means the node itself.
  AddElement(AddElement(&other, u"note"), u"inner");
  ASSERT_EQ(other.SetPathValue(nullptr, u"note", value33), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(other.GetString(u"note")), Utf8(value33));
}

// The attribute wins over a child of the same name, and the child is used only when there is no
// attribute. A missing path gives an empty string, and a null name reads the text of the node at
// the path.
TEST_F(DescriptionPathTest, GetPathValuePrefersTheAttribute) {
  EDescription root;
  EDescription* node = AddElement(&root, u"n");
  node->SetString(u"v", u"attribute");
  AddText(AddElement(node, u"v"), u"text");
  AddText(AddElement(node, u"w"), u"child text");
  AddElement(AddElement(node, u"e"), u"inner");
  EXPECT_EQ(Utf8(root.GetPathValue(u"n", u"v")), "attribute");
  EXPECT_EQ(Utf8(root.GetPathValue(u"n", u"W")), "child text");
  EXPECT_EQ(Utf8(root.GetPathValue(u"n", u"e")), "");  // no text: starts with an element
  EXPECT_EQ(Utf8(root.GetPathValue(u"missing", u"v")), "");
  EXPECT_EQ(Utf8(root.GetPathValue(u"n\\w", nullptr)), "child text");
}

// The text of a child is its first child node, if that is a text. Setting it creates a missing
// child or replaces the old text, but fails without touching anything when an element comes first.
// A null name means the node's own text.
TEST_F(DescriptionPathTest, ChildTextNeedsATextFirstChild) {
  EDescription root;
  ASSERT_EQ(root.SetChildText(u"name", u"one"), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(root.GetChildText(u"NAME")), "one");
  ASSERT_EQ(root.SetChildText(u"name", u"two"), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "name(\"two\")");

  EDescription* holder = AddElement(&root, u"holder");
  AddElement(holder, u"inner");
  EXPECT_EQ(root.SetChildText(u"holder", u"x"), ZSL_FAILURE);
  EXPECT_EQ(Dump(holder), "inner");
  EXPECT_TRUE(root.GetChildText(u"holder").IsEmpty());
  EXPECT_TRUE(root.GetChildText(u"absent").IsEmpty());

  ASSERT_EQ(holder->GetChildAt(0)->SetChildText(nullptr, u"own"), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(holder->GetChildAt(0)->GetChildText(nullptr)), "own");
}

TEST_F(DescriptionPathTest, NumbersAreStoredAndReadInTheirTextForms) {
  EDescription root;
  root.SetPathInteger(u"p", u"n", 100000);
  // 100000 is 186A0 in hexadecimal, written with eight digits and the H suffix that the reader
  // needs to recognise the base.
  EXPECT_EQ(Utf8(root.GetPathValue(u"p", u"n")), "000186A0H");
  EXPECT_EQ(root.GetPathInteger(u"p", u"n", 0), 100000);
  root.SetPathInteger(u"p", u"m", -5);
  EXPECT_EQ(Utf8(root.GetPathValue(u"p", u"m")), "-5");
  EXPECT_EQ(root.GetPathInteger(u"p", u"m", 0), -5);
  root.SetPathInteger(u"p", u"big", -100000);
  EXPECT_EQ(root.GetPathInteger(u"p", u"big", 0), -100000);
  root.SetPathReal(u"p", u"r", 0.5);
  EXPECT_EQ(Utf8(root.GetPathValue(u"p", u"r")), "0.5");
  EXPECT_DOUBLE_EQ(root.GetPathReal(u"p", u"r", 0), 0.5);

  // Read with the text stream's number syntax.
  struct Case {
    const char16_t* text;
    int32_t integer;  // default -7
    double real;      // default -7
  };
  // The suffix gives the base: h is 16, o is 8, b is 2 and t is 10, so 777o is 7*64 + 7*8 + 7 =
  // 511. 1F has no suffix and is no number, so the default comes back. An integer read of 3.25
  // drops the fraction. None of the texts means -7, so that result can only be the default.
  const Case cases[] = {
      {u"0FFh", 255, 255}, {u"777o", 511, 511}, {u"1010b", 10, 10}, {u"99t", 99, 99},  {u" -12", -12, -12},
      {u"3.25", 3, 3.25},  {u"1F", -7, -7},     {u"abc", -7, -7},   {u"", -7, -7},
  };
  for (const Case& c : cases) {
    root.SetPathValue(u"q", u"v", c.text);
    EXPECT_EQ(root.GetPathInteger(u"q", u"v", -7), c.integer) << Utf8(c.text);
    EXPECT_DOUBLE_EQ(root.GetPathReal(u"q", u"v", -7), c.real) << Utf8(c.text);
  }
  EXPECT_EQ(root.GetPathInteger(u"missing", u"v", -7), -7);
}

TEST_F(DescriptionPathTest, BinaryValuesAreBase64) {
  EDescription root;
  const uint8_t three[] = {1, 2, 3};
  const uint8_t one[] = {255};
  root.SetPathBinary(u"b", u"three", three, 3);
  root.SetPathBinary(u"b", u"one", one, 1);
  EXPECT_EQ(Utf8(root.GetPathValue(u"b", u"three")), "AQID");
  EXPECT_EQ(Utf8(root.GetPathValue(u"b", u"one")), "/w==");

  // Longer blocks go to a child text and come back whole.
  uint8_t block[100];
  // The products wrap at 256, which scatters the values: the byte at 7 is 259 - 256 = 3.
  for (int i = 0; i < 100; ++i) block[i] = static_cast<uint8_t>(i * 37);
  root.SetPathBinary(u"b", u"block", block, sizeof(block));
  // 100 bytes make 136 characters of Base64, over the limit of 32 for an attribute.
  EXPECT_EQ(root.FindPath(u"b")->FindAttribute(u"block"), -1);
  EStreamBuffer buffer;
  ASSERT_EQ(root.GetPathBinary(&buffer, u"b", u"block"), ZSL_SUCCESS);
  ASSERT_EQ(buffer.GetLength(), sizeof(block));
  uint8_t back[100];
  buffer.Read(back, sizeof(back));
  EXPECT_EQ(memcmp(back, block, sizeof(block)), 0);

  // An absent value reads as an empty block and is not an error.
  EXPECT_EQ(root.GetPathBinary(&buffer, u"b", u"absent"), ZSL_SUCCESS);
  EXPECT_EQ(buffer.GetLength(), 0u);
  root.SetPathValue(u"b", u"bad", u"AQID AQ!D");
  EXPECT_EQ(root.GetPathBinary(&buffer, u"b", u"bad"), ZSL_FAILURE);
  EXPECT_EQ(buffer.GetLength(), 3u);  // the group before the bad one stays
  EXPECT_EQ(root.GetPathBinary(nullptr, u"b", u"one"), ZSL_INVALID_PARAMETER);
}

// The default order compares tags, with the empty tag first and a before ab. Dump shows an element
// with an empty tag as a pair of quotation marks.
TEST_F(DescriptionPathTest, SortChildrenByTagAttributeOrOnlyAmongATag) {
  EDescription root;
  for (const char16_t* tag : {u"c", u"a", u"", u"b", u"ab"}) AddElement(&root, tag);
  root.SortChildren(nullptr, nullptr, nullptr);
  EXPECT_EQ(Dump(&root), "\"\" a ab b c");

  EDescription byName;
  // The i elements hold places 0, 2, 3 and 4, and x at place 1 must not move. Sorted by k they
  // fill those places as 1, 2, 3 and the one without k.
  const char16_t* items[][2] = {{u"i", u"3"}, {u"x", u"0"}, {u"i", nullptr}, {u"i", u"1"}, {u"i", u"2"}};
  for (auto& item : items) {
    EDescription* node = AddElement(&byName, item[0]);
    if (item[1]) node->SetString(u"k", item[1]);
  }
  // Only the i elements move, among the places they hold; those with the
  // attribute come before one without it.
  byName.SortChildren(u"i", u"k", nullptr);
  EXPECT_EQ(Dump(&byName), "i[k=1] x[k=0] i[k=2] i[k=3] i");

  EDescription reversed;
  for (const char16_t* tag : {u"a", u"c", u"b"}) AddElement(&reversed, tag);
  // A true result means that a belongs behind b: it is given here when a has the smaller tag, and
  // the order comes out descending.
  reversed.SortChildren(nullptr, nullptr, [](const EDescription* a, const EDescription* b, const char16_t*,
                                             const char16_t*) { return a->GetTag().Compare(b->GetTag()) < 0; });
  EXPECT_EQ(Dump(&reversed), "c b a");
}

}  // namespace
