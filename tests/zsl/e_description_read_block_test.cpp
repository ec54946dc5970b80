// A node as read keeps its tag, attribute entries, names and values in one
// block; every later change to it must leave the tree sound (the sanitizer
// catches a string or entry that outlives the block) and give every heap
// block back (the fixture counts them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "description_support.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"

using description_test::Utf8;

namespace e_description_read_block_test {
using description_test::DescriptionTest;
using description_test::Dump;

ZSLResult Read(EDescription& root, const char* text, int32_t mode = EDescription::modeEntities) {
  EStreamBuffer buffer(text, static_cast<uint32_t>(strlen(text)));
  return root.ReadDescription(&buffer, mode, 1);
}

std::string Written(const EDescription& node) {
  EStreamBuffer out;
  node.WriteDescription(&out, 0, EDescription::modeEntities, 1);
  std::string text(out.GetLength(), '\0');
  out.Read(text.data(), static_cast<uint32_t>(text.size()));
  return text;
}

// A tree whose nodes come with an attribute of their own.
class PresetTree : public EDescription {
 public:
  PresetTree() { SetString(u"m", u"preset"); }
  EDescription* CreateChild() override { return new PresetTree; }
};


using ReadBlockTest = DescriptionTest;

TEST_F(ReadBlockTest, EveryChangeToANodeAsReadKeepsTheTreeSound) {
  EDescription root;
  ASSERT_EQ(Read(root, "<a y=\"2\" x=\"1\" x=\"3\" q=\"&amp;&lt;\" e>text</a><b k=v />"), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "a[e=,q=&<,x=3,y=2](\"text\") b[k=v]");
  EDescription* a = root.GetChildAt(0);

  // Values replaced, attributes added past the slots read, removed, the tag
  // and the contents changed.
  EXPECT_EQ(a->SetString(u"x", u"replaced"), ZSL_SUCCESS);
  EXPECT_EQ(a->SetInteger(u"y", 7), ZSL_SUCCESS);
  for (const char16_t* name : {u"n1", u"n2", u"n3", u"n4", u"n5"}) EXPECT_EQ(a->SetString(name, name), ZSL_SUCCESS);
  a->RemoveAttribute(u"q");
  a->RemoveAttributeAt(0);
  a->SetTag(u"renamed");
  EXPECT_EQ(Dump(&root), "renamed[n1=n1,n2=n2,n3=n3,n4=n4,n5=n5,x=replaced,y=7](\"text\") b[k=v]");

  // Copies and merges of read nodes, into and out of them.
  EDescription copy(*a);
  EXPECT_EQ(Dump(&copy), "\"text\"");
  EXPECT_EQ(Utf8(copy.GetString(u"x")), "replaced");
  EDescription* b = root.GetChildAt(1);
  EXPECT_EQ(b->Merge(*a), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(b->GetString(u"n3")), "n3");
  EXPECT_EQ(Utf8(b->GetString(u"k")), "v");
  EXPECT_EQ(a->CopyFrom(*b), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(a->GetTag()), "b");
  a->RemoveAllAttributes();
  EXPECT_EQ(a->GetAttributeCount(), 0);
  EXPECT_EQ(a->SetString(u"after", u"1"), ZSL_SUCCESS);

  // A detached node as read outlives its old parent.
  EDescription* detached = root.DetachChildAt(1);
  root.DeleteAllChildren();
  EXPECT_EQ(Utf8(detached->GetTag()), "b");
  EXPECT_EQ(Utf8(detached->GetString(u"k")), "v");
  delete detached;
}

TEST_F(ReadBlockTest, ValuesDecodedInEitherModeAndNodesReadAgain) {
  EDescription root;
  ASSERT_EQ(Read(root, "<a v=\"x\\\"y\" w=\"\\\\\" plain=z >t</a>", EDescription::modeEscapes), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "a[plain=z,v=x\"y,w=\\](\"t\")");
  // Reading again into a node as read, and into the root.
  EDescription* a = root.GetChildAt(0);
  ASSERT_EQ(Read(*a, "<c d=\"&#65;\"/>"), ZSL_SUCCESS);
  EXPECT_EQ(Utf8(a->GetTag()), "a");
  EXPECT_EQ(Dump(a), "c[d=A]");
  ASSERT_EQ(Read(root, "<z/>"), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "z");
}

TEST_F(ReadBlockTest, NodesThatComeWithAttributesTakeTheReadOnesToo) {
  PresetTree root;
  ASSERT_EQ(Read(root, "<a z=\"2\" m=\"1\" b=\"0\"/><c/>"), ZSL_SUCCESS);
  EXPECT_EQ(Dump(&root), "a[b=0,m=1,z=2] c[m=preset]");
  EXPECT_EQ(Written(*root.GetChildAt(0)), "<a b=\"0\" m=\"1\" z=\"2\"/>\r\n");
  root.GetChildAt(0)->SetString(u"m", u"again");
  EXPECT_EQ(Utf8(root.GetChildAt(0)->GetString(u"m")), "again");
}

}  // namespace e_description_read_block_test
