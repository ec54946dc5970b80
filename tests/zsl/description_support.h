// Helpers for the description tests: a tree as one line of text, and a
// fixture that checks that every test gives back its heap blocks.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "zsl/e_description.h"
#include "zsl/zsl_heap.h"

namespace description_test {

inline std::string Utf8(const char16_t* text) { return platform::Utf16ToUtf8(text ? text : u""); }
inline std::string Utf8(const EWideString& text) { return Utf8(text.GetString()); }

// Elements as tag[name=value,...](children), text nodes as "text", comments
// as < and their contents (<!--...-->), siblings separated by spaces; the root's children only.
inline std::string Dump(const EDescription* node) {
  std::string out;
  for (int32_t i = 0; i < node->GetChildCount(); ++i) {
    const EDescription* child = node->GetChildAt(i);
    if (i) out += ' ';
    if (child->IsText()) {
      out += '"' + Utf8(child->GetContents()) + '"';
    } else if (child->IsComment()) {
      out += '<' + Utf8(child->GetContents());
    } else {
      out += Utf8(child->GetTag());
    }
    if (child->GetAttributeCount()) {
      out += '[';
      for (int32_t a = 0; a < child->GetAttributeCount(); ++a) {
        if (a) out += ',';
        out += Utf8(child->GetAttributeName(a)) + '=' + Utf8(child->GetAttributeValue(a));
      }
      out += ']';
    }
    if (child->GetChildCount()) out += '(' + Dump(child) + ')';
  }
  return out;
}

inline EDescription* AddElement(EDescription* parent, const char16_t* tag) {
  EDescription* node = new EDescription;
  node->SetTag(tag);
  parent->AddChild(node);
  return node;
}

inline EDescription* AddText(EDescription* parent, const char16_t* text) {
  EDescription* node = new EDescription;
  node->SetContents(text);
  parent->AddChild(node);
  return node;
}

// A tree class of its own, as the installer's log is: counts the nodes it
// makes, and runs out of memory after limit of them.
class CountingTree : public EDescription {
 public:
  explicit CountingTree(int* made, int limit = 0x7FFFFFFF) : m_made(made), m_limit(limit) {}
  EDescription* CreateChild() override {
    if (*m_made >= m_limit) return nullptr;
    ++*m_made;
    return new CountingTree(m_made, m_limit);
  }
  int* m_made;
  int m_limit;
};

class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { m_used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }
  void TearDown() override { EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_used); }
  uint32_t m_used = 0;
};

}  // namespace description_test
