// LXMLDocument: attributes, children, paths, copies, refused cycles and
// the release of deep trees.
#include <gtest/gtest.h>

#include <limits>

#include "tests/vantor/vantor_test_machine.h"
#include "vantor/vantor_xml_document.h"


namespace vantor_xml_document_test {
using Vantor::LString;
using Vantor::LXMLDocument;
using Vantor::LXMLNodePtr;
using Vantor::MakeXMLDocument;
using Vantor::Object;

// Exercises the XML node type directly, on trees built by hand without the reader or writer. Nodes
// are shared pointers, so one node can hang in several child lists; from this follow the tests on
// copies that share children, refused cycles and the release of long chains. Two helpers flatten a
// node's attributes or child tags into a string, which lets one comparison check content, count
// and order. The last test compares block counts, so it has to take its starting count before it
// makes a node.
class VantorXMLDocument : public VantorTest::BalancedTest {};

// Joins the attributes as "name=value;" in the order of the container, so a wrong order or a
// repeated name shows up as a different string.
std::u16string Names(const LXMLDocument& node) {
  std::u16string names;
  for (const auto& [name, value] : node.GetAttributes()) names += name + u"=" + value + u";";
  return names;
}

// A child without a tag, such as text or CDATA, still adds its comma. The list ",,b," therefore
// means two untagged children and then b.
std::u16string Tags(const LXMLDocument& node) {
  std::u16string tags;
  for (uint32_t i = 0; i < node.GetElementCount(); i++) tags += node.GetElementAt(i)->GetTag() + u",";
  return tags;
}


TEST_F(VantorXMLDocument, ConstructorsGiveTypeTagAndText) {
  EXPECT_EQ(MakeXMLDocument()->GetType(), 0);
  LXMLNodePtr element = MakeXMLDocument(u"item");
  EXPECT_EQ(element->GetType(), 1);
  EXPECT_EQ(element->GetTag(), u"item");
  // A null tag still chooses the element type; the tag is just empty.
  LXMLNodePtr nullTag = MakeXMLDocument(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(nullTag->GetType(), 1);
  EXPECT_TRUE(nullTag->GetTag().empty());
  LXMLNodePtr text = MakeXMLDocument(3, u"x");
  EXPECT_EQ(text->GetType(), 3);
  EXPECT_EQ(text->GetText(), u"x");
  // SetText replaces the type along with the text: the node turns from text (3) into CDATA (4).
  text->SetText(u"c", 4);
  EXPECT_EQ(text->GetType(), 4);
  EXPECT_EQ(text->GetText(), u"c");
}

TEST_F(VantorXMLDocument, AttributesKeepNameOrderAndOneValuePerName) {
  LXMLDocument node(u"e");
  node.SetAttrString(u"b", u"1");
  node.SetAttrString(u"ab", u"2");
  node.SetAttrString(u"a", u"3");
  node.SetAttrString(u"b", u"4");
  node.SetAttrString(u"\u00e9", u"5");  // above ASCII: after every ASCII name
  // A null name acts as the empty name, which sorts first, and a null value is stored as empty.
  node.SetAttrString(nullptr, nullptr);
  // The second write to b replaced its value, and a stands before ab because a prefix sorts first.
  EXPECT_EQ(Names(node), u"=;a=3;ab=2;b=4;\u00e9=5;");
  EXPECT_TRUE(node.HasAttribute(u"ab"));
  EXPECT_TRUE(node.HasAttribute(nullptr));
  EXPECT_EQ(node.GetAttrString(u"b", u"d"), u"4");
  EXPECT_EQ(node.GetAttrString(u"z", u"d"), u"d");
  // A null default gives an empty string, so callers need not check for it.
  EXPECT_EQ(node.GetAttrString(u"z", nullptr), u"");
}

TEST_F(VantorXMLDocument, RemoveAttributeKeepsTheOrderList) {
  LXMLDocument node(u"e");
  node.SetAttrString(u"x", u"1");
  node.AddAttrOrder(u"x");
  node.AddAttrOrder(u"x");  // no check for repeats
  node.AddAttrOrder(u"absent");
  EXPECT_TRUE(node.RemoveAttribute(u"x"));
  EXPECT_FALSE(node.RemoveAttribute(u"x"));
  EXPECT_FALSE(node.HasAttribute(u"x"));
  // The order list is independent of the attributes: x twice and absent once make three entries,
  // and removing the attribute x takes none of them out.
  EXPECT_EQ(node.GetAttrOrder().size(), 3u);
  node.SetAttrString(u"x", u"2");
  // Unlike RemoveAttribute, this clears the order list too.
  node.RemoveAllAttributes();
  EXPECT_TRUE(node.GetAttributes().empty());
  EXPECT_TRUE(node.GetAttrOrder().empty());
}

TEST_F(VantorXMLDocument, IntegerAttributes) {
  struct Case {
    const char16_t* value;
    int32_t radix;
    int64_t expected;
  };
  // Reading skips leading white space, takes a sign and stops at the first character that is no
  // digit in the radix: "19" in radix 8 gives 1. Without any digit, as in "-", the default -99
  // comes back.
  const Case cases[] = {
      {u"12abc", 10, 12}, {u" -7", 10, -7}, {u"+5", 10, 5},  {u"abc", 10, -99}, {u"", 10, -99},
      {u"-", 10, -99},    {u"ff", 16, 255}, {u"1F", 16, 31}, {u"777", 8, 511},   {u"19", 8, 1},
      {u"\t\n42", 10, 42},
  };
  for (const Case& c : cases) {
    LXMLDocument node(u"e");
    node.SetAttrString(u"v", c.value);
    EXPECT_EQ(node.GetAttrInteger(u"v", int64_t(-99), c.radix), c.expected) << "case " << (&c - cases);
  }
  LXMLDocument node(u"e");
  // The default is beyond 32 bits, so a narrowing on the way would show.
  EXPECT_EQ(node.GetAttrInteger(u"absent", int64_t(1) << 40), int64_t(1) << 40);
  // The 32-bit default is sign-extended.
  EXPECT_EQ(node.GetAttrInteger(u"absent", int32_t(-1)), -1);
}

TEST_F(VantorXMLDocument, IntegerAndNumberTexts) {
  struct Case {
    int64_t value;
    int32_t radix;
    const char16_t* text;
  };
  // Negative values are written as a sign and a magnitude in any radix, so -255 gives "-FF" and
  // not a two's complement pattern. The smallest int64_t is the edge case, because its magnitude
  // does not fit the signed type.
  const Case cases[] = {
      {255, 16, u"FF"},
      {-255, 16, u"-FF"},
      {0, 10, u"0"},
      {std::numeric_limits<int64_t>::min(), 10, u"-9223372036854775808"},
      {5, 2, u"101"},
  };
  for (const Case& c : cases) {
    LXMLDocument node(u"e");
    node.SetAttrInteger(u"v", c.value, c.radix);
    EXPECT_EQ(node.GetAttrString(u"v", nullptr), c.text);
    // The default 1 is none of the values, so a failed read cannot pass.
    EXPECT_EQ(node.GetAttrInteger(u"v", int64_t(1), c.radix), c.value);
  }
  LXMLDocument node(u"e");
  node.SetAttrInteger(u"v", int32_t(-2));
  EXPECT_EQ(node.GetAttrString(u"v", nullptr), u"-2");

  for (double value : {1.5, -0.25, 3.0e20, 1.0e-12, 1000.5, 123456789.125}) {
    node.SetAttrNumber(u"d", value);
    EXPECT_DOUBLE_EQ(node.GetAttrNumber(u"d", -1.0), value) << value;
  }
  node.SetAttrString(u"d", u"x1");
  // A text that does not begin with a number gives the default, the same as a missing attribute.
  EXPECT_EQ(node.GetAttrNumber(u"d", -1.0), -1.0);
  EXPECT_EQ(node.GetAttrNumber(u"absent", 2.5), 2.5);
}

TEST_F(VantorXMLDocument, ChildLookups) {
  // The positions the checks below rely on are a 0, CDATA 1, text 2, b 3, a 4 and A 5.
  LXMLDocument parent;
  parent.AddElement(MakeXMLDocument(u"a"));
  parent.AddElement(MakeXMLDocument(4, u"cdata"));
  parent.AddElement(MakeXMLDocument(3, u"text"));
  parent.AddElement(MakeXMLDocument(u"b"));
  parent.AddElement(MakeXMLDocument(u"a"));
  parent.AddElement(MakeXMLDocument(u"A"));

  EXPECT_EQ(parent.GetElementCount(), 6u);
  EXPECT_EQ(parent.GetTagAs(u"a"), parent.GetElementAt(0));
  // The second argument is the index where the search starts, not a count of matches: from 1 on,
  // the next a is at 4.
  EXPECT_EQ(parent.GetTagAs(u"a", 1), parent.GetElementAt(4));
  EXPECT_EQ(parent.GetTagAs(u"A"), parent.GetElementAt(5));
  EXPECT_EQ(parent.GetTagAs(u"c"), nullptr);
  // The type has to match as well as the tag, and the search does not wrap around: from 2 it finds
  // b at 3, from 4 it gives -1.
  EXPECT_EQ(parent.FindElement(1, u"b", 2), 3);
  EXPECT_EQ(parent.FindElement(1, u"b", 4), -1);
  EXPECT_EQ(parent.FindElement(3, u"", 0), 2);
  // A start past the end simply finds nothing.
  EXPECT_EQ(parent.FindElement(1, u"a", uint32_t(-1)), -1);
  EXPECT_EQ(parent.FindElementPtr(parent.GetElementAt(3).get()), 3);
  EXPECT_EQ(parent.FindElementPtr(nullptr), -1);
  // CDATA before the text child comes first.
  EXPECT_EQ(parent.GetTextElement(0), u"cdata");
  // The argument is again a starting index. From 2 the CDATA at 1 is passed over, and from 3 no
  // text is left, which gives an empty string.
  EXPECT_EQ(parent.GetTextElement(2), u"text");
  EXPECT_EQ(parent.GetTextElement(3), u"");

  // Index 6 is one past the last child, the other is the largest index; both give null and remove
  // nothing.
  for (uint32_t index : {6u, uint32_t(-1)}) {
    EXPECT_EQ(parent.GetElementAt(index), nullptr);
    parent.RemoveElementAt(index);
    EXPECT_EQ(parent.GetElementCount(), 6u);
  }
  parent.RemoveElementAt(0);
  EXPECT_EQ(Tags(parent), u",,b,a,A,");

  EXPECT_TRUE(parent.InsertElement(1, MakeXMLDocument(u"i")));
  EXPECT_TRUE(parent.InsertElement(uint32_t(-1), MakeXMLDocument(u"z")));
  // The largest index inserted z at the end, while i went between the CDATA and the text.
  EXPECT_EQ(Tags(parent), u",i,,b,a,A,z,");
  EXPECT_FALSE(parent.AddElement(nullptr));
  EXPECT_FALSE(parent.InsertElement(0, nullptr));

  // CreateTagAs first searches as GetTagAs does, so the b at 3 is returned and no node is made.
  LXMLNodePtr created = parent.CreateTagAs(u"b");
  EXPECT_EQ(created, parent.GetElementAt(3));
  // From 4 on there is no b, so a new element is appended at 7 although an earlier b exists.
  LXMLNodePtr appended = parent.CreateTagAs(u"b", 4);
  EXPECT_EQ(appended, parent.GetElementAt(7));
  EXPECT_EQ(appended->GetType(), 1);
  parent.RemoveAllElements();
  EXPECT_EQ(parent.GetElementCount(), 0u);
}

TEST_F(VantorXMLDocument, TagPaths) {
  LXMLNodePtr document = MakeXMLDocument();
  // Looking up a path never makes elements; that is left to CreateTagPathAs.
  EXPECT_EQ(document->GetTagPathAs(u"a>b"), nullptr);
  LXMLNodePtr b = document->CreateTagPathAs(u"a>b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetTag(), u"b");
  LXMLNodePtr a = document->GetTagAs(u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetTagAs(u"b"), b);
  EXPECT_EQ(document->GetTagPathAs(u"a>b"), b);
  // The whole path exists already, so the same node comes back and no second a or b is added.
  EXPECT_EQ(document->CreateTagPathAs(u"a>b"), b);
  EXPECT_EQ(document->GetTagPathAs(u"a"), a);

  // The local pointer keeps b alive, but it no longer hangs beneath a, so the path fails.
  a->RemoveAllElements();
  EXPECT_EQ(document->GetTagPathAs(u"a>b"), nullptr);
  // A path that ends in '>' has an empty last segment and gives null, even though a itself exists.
  for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u"", u"a>", u">"})
    EXPECT_EQ(document->GetTagPathAs(path), nullptr);
  // An empty last segment gives null, the earlier ones are made anyway.
  EXPECT_EQ(document->CreateTagPathAs(u"x>"), nullptr);
  EXPECT_NE(document->GetTagAs(u"x"), nullptr);
  // An empty inner segment finds or makes an element without tag.
  LXMLNodePtr deep = document->CreateTagPathAs(u"y>>z");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(document->GetTagPathAs(u"y>>z"), deep);
  // The tagless element stands between y and z as a real child.
  EXPECT_EQ(document->GetTagAs(u"y")->GetElementAt(0)->GetTag(), u"");
}

TEST_F(VantorXMLDocument, CopiesShareChildren) {
  LXMLNodePtr source = MakeXMLDocument(u"s");
  source->SetAttrString(u"k", u"v");
  source->AddAttrOrder(u"k");
  source->AddElement(MakeXMLDocument(u"child"));

  LXMLDocument copy(*source);
  EXPECT_EQ(copy.GetTag(), u"s");
  EXPECT_EQ(copy.GetAttrString(u"k", nullptr), u"v");
  // The copy constructor takes the attributes but not their order list.
  EXPECT_TRUE(copy.GetAttrOrder().empty());
  ASSERT_EQ(copy.GetElementCount(), 1u);
  // Both lists point at the same child, so a change made through the copy is seen in the source.
  copy.GetElementAt(0)->SetAttrString(u"seen", u"yes");
  EXPECT_EQ(source->GetElementAt(0)->GetAttrString(u"seen", nullptr), u"yes");
  // The child list and the attributes themselves are separate, so additions and changes to the
  // copy stay there.
  copy.AddElement(MakeXMLDocument(u"more"));
  copy.SetAttrString(u"k", u"changed");
  EXPECT_EQ(source->GetElementCount(), 1u);
  EXPECT_EQ(source->GetAttrString(u"k", nullptr), u"v");

  // The target starts with a type, text, child and order entry of its own, to show which of them
  // CopyFrom replaces.
  LXMLDocument target(3, u"t");
  target.AddAttrOrder(u"own");
  target.AddElement(MakeXMLDocument(u"old"));
  EXPECT_TRUE(target.CopyFrom(*source));
  EXPECT_EQ(target.GetType(), 1);
  EXPECT_EQ(target.GetTag(), u"s");
  EXPECT_EQ(target.GetText(), u"");
  EXPECT_EQ(Tags(target), u"child,");
  // The order list is the one part that CopyFrom leaves alone: the target keeps "own" and does not
  // receive k.
  ASSERT_EQ(target.GetAttrOrder().size(), 1u);
  EXPECT_EQ(target.GetAttrOrder()[0], u"own");
  // Copying a node onto itself must not empty its child list first, or the child would be lost.
  EXPECT_TRUE(target.CopyFrom(target));
  EXPECT_EQ(Tags(target), u"child,");
}

TEST_F(VantorXMLDocument, AdditionsThatWouldMakeACycleAreRefused) {
  LXMLNodePtr root = MakeXMLDocument(u"root");
  LXMLNodePtr child = MakeXMLDocument(u"child");
  LXMLNodePtr grandchild = MakeXMLDocument(u"grandchild");
  ASSERT_TRUE(root->AddElement(child));
  ASSERT_TRUE(child->AddElement(grandchild));

  EXPECT_FALSE(root->AddElement(root));
  EXPECT_FALSE(root->InsertElement(0, root));
  // The cycle here would be two levels long, so the check has to search below the added node and
  // not just compare it with the target.
  EXPECT_FALSE(grandchild->AddElement(root));
  EXPECT_FALSE(grandchild->InsertElement(0, child));
  EXPECT_EQ(root->GetElementCount(), 1u);
  EXPECT_EQ(child->GetElementCount(), 1u);
  EXPECT_EQ(grandchild->GetElementCount(), 0u);

  // A copy of a node that holds the target would hang the target under
  // itself: refused, the target unchanged.
  grandchild->SetTag(u"g");
  EXPECT_FALSE(grandchild->CopyFrom(*root));
  // Here the target is itself one of the children to be copied, the shortest such cycle.
  EXPECT_FALSE(grandchild->CopyFrom(*child));
  EXPECT_EQ(grandchild->GetTag(), u"g");
  EXPECT_EQ(grandchild->GetElementCount(), 0u);

  // Sharing without a cycle stays allowed: one node in two lists.
  LXMLNodePtr other = MakeXMLDocument(u"other");
  EXPECT_TRUE(other->AddElement(grandchild));
  EXPECT_TRUE(root->AddElement(other));
  // Node other already holds grandchild, so adding it the other way round would close a loop.
  EXPECT_FALSE(grandchild->AddElement(other));
  EXPECT_TRUE(root->AddElement(grandchild));
}

TEST_F(VantorXMLDocument, WidelySharedTreeIsSearchedOncePerNode) {
  // Each level holds the one below twice: 2^60 paths over 61 nodes.
  LXMLNodePtr top = MakeXMLDocument(u"n");
  LXMLNodePtr bottom = top;
  for (int i = 0; i < 60; i++) {
    LXMLNodePtr next = MakeXMLDocument(u"n");
    ASSERT_TRUE(bottom->AddElement(next));
    // The same child may be added to one parent twice; the list does not check for repeats.
    ASSERT_TRUE(bottom->AddElement(next));
    bottom = next;
  }
  // The check has to search everything below top for bottom. It must remember the nodes it has
  // visited, since following all 2^60 paths would never finish.
  EXPECT_FALSE(bottom->AddElement(top));
  EXPECT_TRUE(bottom->AddElement(MakeXMLDocument(u"leaf")));
}

TEST_F(VantorXMLDocument, DeepChainIsReleasedWithoutRecursion) {
  // Later counts are compared with this one, so blocks that were alive before the test do not
  // matter.
  const int64_t live = Object::LiveBlocks();
  {
    LXMLNodePtr top = MakeXMLDocument(u"n");
    LXMLNodePtr bottom = top;
    for (int i = 0; i < 100000; i++) {
      LXMLNodePtr next = MakeXMLDocument(u"n");
      bottom->AddElement(next);
      bottom = next;
    }
    // One block per node: top and the 100000 beneath it.
    EXPECT_EQ(Object::LiveBlocks(), live + 100001);
    // A node still held elsewhere survives the release of its parents.
    LXMLNodePtr kept = top->GetElementAt(0)->GetElementAt(0);
    bottom.reset();
    // Releasing top frees it and its child and stops at the node held by kept, hence the two
    // blocks fewer below.
    top.reset();
    EXPECT_EQ(kept->GetElementCount(), 1u);
    EXPECT_EQ(Object::LiveBlocks(), live + 100001 - 2);
  }
  // The end of the block released kept and with it the remaining 99999 nodes. One nested
  // destructor call per node could exhaust the stack at this depth.
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace vantor_xml_document_test
