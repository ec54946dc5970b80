/*
 * Builds small EDescription trees in memory and checks how they keep attributes, convert typed
 * values, look up children, and copy or merge whole subtrees. Nodes go in through SetString,
 * AddElement and AddText; results come back through the getters or as one string from Dump. Dump
 * lists a node's children but not the node itself, so a root's tag and attributes need checks of
 * their own. In its text, attributes stand in brackets, nested children in parentheses and text
 * nodes in quotes. CountingTree counts the nodes made and can cap their number, which is how the
 * tests provoke a failed allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "description_support.h"
#include "zsl/e_description.h"

using description_test::Utf8;

namespace e_description_test {
using description_test::DescriptionTest;
using description_test::Dump;
using description_test::AddElement;
using description_test::AddText;
using description_test::CountingTree;

using DescriptionTreeTest = DescriptionTest;

// Eight SetString calls leave seven attributes, because the second b replaces the first one's
// value. A null name is stored as the empty name, which sorts before all others.
TEST_F(DescriptionTreeTest, AttributesStaySortedByUnitsAndHoldEachNameOnce) {
  EDescription node;
  node.SetString(u"b", u"1");
  node.SetString(u"a", u"x");
  node.SetString(u"b", u"2");
  node.SetString(u"path", u"lower");
  node.SetString(u"Path", u"upper");
  node.SetString(u"ab", u"");
  node.SetString(u"\u00e9", u"e");
  node.SetString(nullptr, u"empty name");
  // Unsigned units, upper case before lower, a prefix before longer names.
  EXPECT_EQ(node.GetAttributeCount(), 7);
  const char16_t* order[] = {u"", u"Path", u"a", u"ab", u"b", u"path", u"\u00e9"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Utf8(node.GetAttributeName(i)), Utf8(order[i])) << i;
  EXPECT_EQ(Utf8(node.GetString(u"b")), "2");
  EXPECT_EQ(Utf8(node.GetString(u"Path")), "upper");
  EXPECT_EQ(Utf8(node.GetString(u"")), "empty name");
  // The result is a position in sorted order: the empty name, Path, a and ab come first, so b is
  // at 4. Unlike child tags, attribute names match with case.
  EXPECT_EQ(node.FindAttribute(u"b"), 4);
  EXPECT_EQ(node.FindAttribute(u"B"), -1);
  EXPECT_EQ(Utf8(node.GetString(u"missing", u"dflt")), "dflt");
  EXPECT_TRUE(node.GetString(u"missing").IsEmpty());
  // Indexes outside 0 to 6 give an empty string, on either side of the range.
  EXPECT_TRUE(node.GetAttributeName(7).IsEmpty());
  EXPECT_TRUE(node.GetAttributeValue(-1).IsEmpty());

  node.RemoveAttribute(u"path");
  node.RemoveAttribute(u"nothing");
  // Index 0 is the empty name here. Together with path, two of seven attributes go; the unknown
  // name and index 99 change nothing, so five remain.
  node.RemoveAttributeAt(0);
  node.RemoveAttributeAt(99);
  EXPECT_EQ(node.GetAttributeCount(), 5);
  EXPECT_EQ(node.FindAttribute(u"path"), -1);
  EXPECT_EQ(Utf8(node.GetAttributeName(0)), "Path");
  node.RemoveAllAttributes();
  EXPECT_EQ(node.GetAttributeCount(), 0);
}

TEST_F(DescriptionTreeTest, IntegerTextFormsReadBackToTheSameValue) {
  struct Case {
    int32_t value;
    const char16_t* text;
  };
  // From -32768 to 32768 the text is decimal. Outside that range it is the 32-bit two's complement
  // pattern as eight hex digits with the suffix H. A zero goes in front when the first digit would
  // be a letter: -100000 is FFFE7960 and becomes 0FFFE7960H, while 9FFFFFFF needs none.
  const Case cases[] = {
      {0, u"0"},
      {100, u"100"},
      {32768, u"32768"},
      {32769, u"00008001H"},
      {-32768, u"-32768"},
      {-32769, u"0FFFF7FFFH"},
      {100000, u"000186A0H"},
      {-100000, u"0FFFE7960H"},
      {INT32_MAX, u"7FFFFFFFH"},
      {INT32_MIN, u"80000000H"},
      {static_cast<int32_t>(0x9FFFFFFFu), u"9FFFFFFFH"},
      {static_cast<int32_t>(0xA0000000u), u"0A0000000H"},
  };
  EDescription node;
  for (const Case& c : cases) {
    node.SetInteger(u"n", c.value);
    EXPECT_EQ(Utf8(node.GetString(u"n")), Utf8(c.text)) << c.value;
    // The default 7 is none of the values in the table, so a failed read cannot pass for a good
    // one.
    EXPECT_EQ(node.GetInteger(u"n", 7), c.value) << Utf8(c.text);
  }
  // The hex form is padded to eight digits and has no suffix, 123456 being 1E240. It must be read
  // back with GetHexInteger, since GetInteger takes text without a suffix as radix 10.
  node.SetHexInteger(u"h", 123456);
  EXPECT_EQ(Utf8(node.GetString(u"h")), "0001E240");
  EXPECT_EQ(node.GetHexInteger(u"h", 0), 123456);
}

// The two getters fall back differently. GetInteger returns the default both for an absent
// attribute and for text with no leading number; GetHexInteger returns it only for an absent one
// and gives INT32_MIN when the text is there but unreadable.
TEST_F(DescriptionTreeTest, TypedGettersReadTheTextOrFallBack) {
  struct Case {
    const char16_t* text;
    int32_t integer;  // GetInteger with the default -1
    int32_t hex;      // GetHexInteger with the default -1
  };
  // For GetInteger a suffix picks the radix, so 17O is octal: 1 * 8 + 7 = 15. GetHexInteger knows
  // no suffixes and stops at the first unit that is no hex digit, which makes the same text 0x17.
  const Case cases[] = {
      {u"100", 100, 0x100},
      {u" -25", -25, INT32_MIN},  // no sign in hexadecimal
      {u"0FFH", 255, 0xFF},
      {u"0ffh", 255, 0xFF},
      {u"0FFh", 255, 0xFF},
      {u"17O", 15, 0x17},
      {u"1.5", 1, 1},
      {u"FF", -1, 0xFF},  // no suffix: radix 10, and F is no decimal digit
      {u"ff", -1, 0xFF},
      {u"12x", 12, 0x12},
      {u"x12", -1, INT32_MIN},
      {u"", -1, INT32_MIN},
      {u"zz", -1, INT32_MIN},
  };
  EDescription node;
  for (const Case& c : cases) {
    node.SetString(u"v", c.text);
    EXPECT_EQ(node.GetInteger(u"v", -1), c.integer) << Utf8(c.text);
    EXPECT_EQ(node.GetHexInteger(u"v", -1), c.hex) << Utf8(c.text);
  }
  EXPECT_EQ(node.GetInteger(u"absent", 42), 42);
  EXPECT_EQ(node.GetHexInteger(u"absent", 42), 42);

  struct RealCase {
    const char16_t* text;
    double value;  // GetReal with the default -1
  };
  // Exponents are not read, and 1E5 falls back as a whole instead of yielding the 1 before the E.
  const RealCase reals[] = {{u"2.5", 2.5}, {u"-0.25", -0.25}, {u"3", 3.0}, {u"1E5", -1}, {u"abc", -1}};
  for (const RealCase& c : reals) {
    node.SetString(u"r", c.text);
    EXPECT_DOUBLE_EQ(node.GetReal(u"r", -1), c.value) << Utf8(c.text);
  }
  EXPECT_DOUBLE_EQ(node.GetReal(u"absent", 1.25), 1.25);
  node.SetReal(u"r", 2.5);
  EXPECT_EQ(Utf8(node.GetString(u"r")), "2.5");
  node.SetReal(u"r", -0.125);
  EXPECT_DOUBLE_EQ(node.GetReal(u"r", 0), -0.125);
}

// Child positions used below: 0 FILE, 1 text t1, 2 file, 3 text t2, 4 the accented tag. Text nodes
// take up an index like elements do.
TEST_F(DescriptionTreeTest, ChildLookupIgnoresAsciiCaseAndFindsTextNodes) {
  EDescription root;
  AddElement(&root, u"FILE");
  AddText(&root, u"t1");
  EDescription* file = AddElement(&root, u"file");
  AddText(&root, u"t2");
  AddElement(&root, u"\u00c9x");

  EXPECT_EQ(root.FindChildIndex(0, u"file"), 0);
  EXPECT_EQ(root.FindChildIndex(1, u"File"), 2);
  EXPECT_EQ(root.FindChildIndex(3, u"file"), -1);
  EXPECT_EQ(root.FindChildIndex(0, u"\u00e9x"), -1);  // only ASCII letters fold
  // A null tag asks for text nodes. A start past the end finds nothing, and a negative start
  // counts as 0.
  EXPECT_EQ(root.FindChildIndex(0, nullptr), 1);
  EXPECT_EQ(root.FindChildIndex(2, nullptr), 3);
  EXPECT_EQ(root.FindChildIndex(99, nullptr), -1);
  EXPECT_EQ(root.FindChildIndex(-5, u"FILE"), 0);

  // On a hit, next receives the index after the child found, here 2 + 1 = 3, ready to be the next
  // start. On a miss it becomes -1, which a loop can test to stop.
  int32_t next = 0;
  EXPECT_EQ(root.GetChild(1, u"file", &next), file);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(root.GetChild(next, u"file", &next), nullptr);
  EXPECT_EQ(next, -1);
  EXPECT_EQ(root.GetChildAt(5), nullptr);
  EXPECT_EQ(root.GetChildAt(-1), nullptr);
  EXPECT_EQ(file->GetParent(), &root);
}

// Child positions: 0 file with A.txt, 1 text, 2 file with a.txt, 3 dir with a.txt.
TEST_F(DescriptionTreeTest, FindNextChildFiltersByAttributeValue) {
  EDescription root;
  EDescription* a = AddElement(&root, u"file");
  a->SetString(u"path", u"A.txt");
  AddText(&root, u"between");
  EDescription* b = AddElement(&root, u"file");
  b->SetString(u"path", u"a.txt");
  EDescription* c = AddElement(&root, u"dir");
  c->SetString(u"path", u"a.txt");

  int32_t next = 0;
  // The value compares exactly; the tag without case.
  EXPECT_EQ(root.FindNextChild(0, u"path", u"a.txt", u"FILE", &next), b);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(root.FindNextChild(next, u"path", u"a.txt", u"file", &next), nullptr);
  EXPECT_EQ(next, -1);
  // Without a tag every child from start is a candidate.
  EXPECT_EQ(root.FindNextChild(3, u"path", u"a.txt", nullptr, &next), c);
  // Child 0 is passed over because its value differs in case, and child 1 because a text node has
  // no path.
  EXPECT_EQ(root.FindNextChild(0, u"path", u"a.txt", nullptr, &next), b);
  // Start 4 equals the child count, so there is no candidate left even without a filter.
  EXPECT_EQ(root.FindNextChild(4, nullptr, nullptr, nullptr, &next), nullptr);
  // Without a filter the first candidate is taken.
  EXPECT_EQ(root.FindNextChild(1, nullptr, nullptr, nullptr, &next), root.GetChildAt(1));
  EXPECT_EQ(next, 2);
  EXPECT_EQ(root.FindNextChild(1, u"path", nullptr, u"file", &next), b);
}

TEST_F(DescriptionTreeTest, InsertDetachAndDeleteChildren) {
  EDescription root;
  AddElement(&root, u"b");
  EDescription* first = new EDescription;
  first->SetTag(u"a");
  // Out-of-range positions are clamped: -3 inserts at the front and 99 appends. Null children are
  // ignored.
  root.InsertChild(-3, first);
  EDescription* last = new EDescription;
  last->SetTag(u"z");
  root.InsertChild(99, last);
  EDescription* middle = new EDescription;
  middle->SetTag(u"m");
  root.InsertChild(2, middle);
  root.AddChild(nullptr);
  root.InsertChild(0, nullptr);
  EXPECT_EQ(Dump(&root), "a b m z");
  EXPECT_EQ(first->GetParent(), &root);

  // Detaching hands the node to the caller, who must delete it. Its parent pointer stays set, so a
  // non-null GetParent does not prove that the node is still in the tree.
  EDescription* detached = root.DetachChildAt(2);
  ASSERT_EQ(detached, middle);
  EXPECT_EQ(detached->GetParent(), &root);  // kept after detaching
  EXPECT_EQ(Dump(&root), "a b z");
  EXPECT_EQ(root.DetachChildAt(3), nullptr);
  delete detached;

  // Only index 0 exists among these three; it deletes a, and the other two calls do nothing.
  root.DeleteChildAt(0);
  root.DeleteChildAt(-1);
  root.DeleteChildAt(7);
  EXPECT_EQ(Dump(&root), "b z");
  root.DeleteAllChildren();
  EXPECT_EQ(root.GetChildCount(), 0);
}

TEST_F(DescriptionTreeTest, GetOrCreateChildMakesTheChildOnce) {
  int made = 0;
  CountingTree root(&made);
  EDescription* x = root.GetOrCreateChild(u"x");
  ASSERT_NE(x, nullptr);
  // The lookup ignores case, so X finds x and no second node is made.
  EXPECT_EQ(root.GetOrCreateChild(u"X"), x);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(x->GetParent(), &root);
  EXPECT_EQ(Utf8(x->GetTag()), "x");
  // New children come from the tree's own class, not from plain EDescription.
  EXPECT_NE(dynamic_cast<CountingTree*>(x), nullptr);

  // With a limit of 0 no node can be made; the call returns null and adds no empty slot to the
  // child list.
  int none = 0;
  CountingTree full(&none, 0);
  EXPECT_EQ(full.GetOrCreateChild(u"x"), nullptr);
  EXPECT_EQ(full.GetChildCount(), 0);
}

TEST_F(DescriptionTreeTest, SetCommentWrapsTheText) {
  EDescription node;
  node.SetComment(u"note");
  EXPECT_EQ(Utf8(node.GetTag()), "!--");
  // The contents hold the whole comment markup except the opening angle bracket. Null text gives
  // the same result as an empty comment.
  EXPECT_EQ(Utf8(node.GetContents()), "!--note-->");
  EXPECT_TRUE(node.IsComment());
  node.SetComment(nullptr);
  EXPECT_EQ(Utf8(node.GetContents()), "!---->");
}

TEST_F(DescriptionTreeTest, CopyIsDeepAndUsesTheTreesOwnClass) {
  EDescription source;
  source.SetTag(u"setup");
  source.SetString(u"v", u"1");
  EDescription* dir = AddElement(&source, u"directory");
  dir->SetString(u"path", u"C:\\Game");
  AddElement(dir, u"file")->SetString(u"path", u"a.dat");
  AddText(&source, u"text");

  int made = 0;
  CountingTree copy(&made);
  copy.SetString(u"old", u"gone");
  AddElement(&copy, u"old");
  ASSERT_EQ(copy.CopyFrom(source), ZSL_SUCCESS);
  // Three nodes are made, for directory, file and text. The root is filled in place and does not
  // count.
  EXPECT_EQ(made, 3);
  EXPECT_EQ(Utf8(copy.GetTag()), "setup");
  EXPECT_EQ(Dump(&copy), Dump(&source));
  EXPECT_EQ(copy.FindAttribute(u"old"), -1);
  EXPECT_EQ(copy.GetChildAt(0)->GetParent(), &copy);
  EXPECT_EQ(copy.GetChildAt(0)->GetChildAt(0)->GetParent(), copy.GetChildAt(0));

  // The copy shares nothing with its source.
  source.GetChildAt(0)->SetString(u"path", u"changed");
  EXPECT_EQ(Utf8(copy.GetChildAt(0)->GetString(u"path")), "C:\\Game");

  EDescription constructed(source);
  EXPECT_EQ(Dump(&constructed), Dump(&source));
}

TEST_F(DescriptionTreeTest, CopyFromOwnDescendantOrFailingAllocation) {
  EDescription root;
  EDescription* a = AddElement(&root, u"a");
  AddElement(a, u"b")->SetString(u"k", u"v");
  // The source dies with the old children; its content must survive.
  ASSERT_EQ(root.CopyFrom(*a), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(root.GetTag()), "a");
  EXPECT_EQ(Dump(&root), "b[k=v]");

  // When a node cannot be made the target stays as it was.
  int made = 0;
  // The source needs two nodes, p and q, but only one may be made. The copy therefore fails
  // partway, and tag, attributes and children must all still be the old ones.
  CountingTree target(&made, 1);
  target.SetTag(u"keep");
  target.SetString(u"x", u"1");
  EDescription source;
  AddElement(AddElement(&source, u"p"), u"q");
  EXPECT_EQ(target.CopyFrom(source), ZSL_FAILURE);
  EXPECT_EQ(Utf8(target.GetTag()), "keep");
  EXPECT_EQ(target.GetChildCount(), 0);
  EXPECT_EQ(Utf8(target.GetString(u"x")), "1");
}

TEST_F(DescriptionTreeTest, MergeCombinesChildrenOfTheSameTag) {
  EDescription source;
  source.SetContents(u"c");
  source.SetString(u"a", u"new");
  EDescription* item1 = AddElement(&source, u"item");
  item1->SetString(u"x", u"1");
  AddElement(item1, u"sub");
  EDescription* item2 = AddElement(&source, u"ITEM");
  item2->SetString(u"y", u"2");
  AddText(&source, u"t");

  EDescription target;
  target.SetTag(u"root");
  target.SetString(u"a", u"old");
  target.SetString(u"b", u"kept");
  // Attributes present on both sides take the source's value, those only in the target stay, and
  // the contents are replaced. The target's tag is not touched.
  ASSERT_EQ(target.Merge(source), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(target.GetTag()), "root");
  EXPECT_EQ(Utf8(target.GetContents()), "c");
  EXPECT_EQ(Utf8(target.GetString(u"a")), "new");
  EXPECT_EQ(Utf8(target.GetString(u"b")), "kept");
  // The second item finds the one made for the first.
  EXPECT_EQ(Dump(&target), "item[x=1,y=2](sub) \"t\"");

  // Merging a node into its own descendant ends and adds one level.
  EDescription root;
  // The source contains the target, so it grows while being read. The merge must not follow its
  // own additions, or it would never end.
  EDescription* a = AddElement(&root, u"a");
  ASSERT_EQ(a->Merge(root), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "a(a)");
  // Merging a node into itself leaves the tree unchanged.
  ASSERT_EQ(root.Merge(root), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "a(a)");
}

}  // namespace
