// The code buffer's position tables: the source map and the local scopes,
// their lookups, and how inserting a word into emitted code moves them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_text_file.h"

namespace vantor_code_buffer_tables_test {

using Vantor::LCodeBuffer;
using SourceRange = LCodeBuffer::SourceRange;

LCodeBuffer::Word Nop(int32_t tag) {
  LCodeBuffer::Word word{};
  word.imm = tag;
  return word;
}

// A buffer of count words tagged 0, 1, 2, ... with the given source map.
void Fill(LCodeBuffer& code, uint32_t count, const std::vector<SourceRange>& ranges) {
  for (uint32_t i = 0; i < count; i++) code.AddCode(Nop(int32_t(i)));
  for (const SourceRange& range : ranges) code.AddSourceRange(range);
}

bool Same(const SourceRange& a, const SourceRange& b) {
  return a.codeBegin == b.codeBegin && a.codeEnd == b.codeEnd && a.sourceBegin == b.sourceBegin &&
         a.sourceEnd == b.sourceEnd;
}

const std::vector<SourceRange> kTwo = {{0, 3, 10, 20}, {3, 5, 20, 25}};

TEST(VantorCodeBufferTables, FindSourceRangeOfCode) {
  const struct {
    const char* name;
    std::vector<SourceRange> ranges;
    uint32_t index;
    int expected;  // the range found, -1 for none
  } cases[] = {
      {"held by the second", kTwo, 4, 1},
      {"past both: the nearest before", kTwo, 7, 1},
      {"before the only one: the nearest after", {{5, 8, 0, 1}}, 2, 0},
      {"empty table", {}, 0, -1},
      {"an empty stretch lies before", {{4, 4, 0, 1}, {6, 9, 1, 2}}, 4, 0},
      {"the largest index", kTwo, 0xFFFFFFFFu, 1},
  };
  for (const auto& c : cases) {
    LCodeBuffer code;
    Fill(code, 0, c.ranges);
    const SourceRange* expected = c.expected < 0 ? nullptr : &code.m_arraySourceRanges[size_t(c.expected)];
    EXPECT_EQ(code.FindSourceRangeOfCode(c.index), expected) << c.name;
  }
}

TEST(VantorCodeBufferTables, FindCodeRange) {
  const struct {
    const char* name;
    std::vector<SourceRange> ranges;
    uint32_t position;
    int expected;
  } cases[] = {
      {"a past position is outside", kTwo, 20, 1},
      {"first position inside", kTwo, 10, 0},
      {"last position inside", kTwo, 24, 1},
      {"beyond every range", kTwo, 25, -1},
      {"before every range", kTwo, 9, -1},
      {"overlapping: the first in table order", {{5, 9, 0, 30}, {0, 5, 10, 20}}, 15, 0},
      {"an empty source stretch holds nothing", {{0, 1, 7, 7}}, 7, -1},
      {"empty table", {}, 0, -1},
  };
  for (const auto& c : cases) {
    LCodeBuffer code;
    Fill(code, 0, c.ranges);
    const SourceRange* expected = c.expected < 0 ? nullptr : &code.m_arraySourceRanges[size_t(c.expected)];
    EXPECT_EQ(code.FindCodeRange(c.position), expected) << c.name;
  }
}

TEST(VantorCodeBufferTables, InsertCodeMovesTheSourceMap) {
  const struct {
    const char* name;
    uint32_t index;
    std::vector<SourceRange> after;
  } cases[] = {
      // The end of the first stretch and the start of the second: the new
      // word lies in both.
      {"at a boundary", 3, {{0, 4, 10, 20}, {3, 6, 20, 25}}},
      {"at the start", 0, {{0, 4, 10, 20}, {4, 6, 20, 25}}},
      {"inside the first", 1, {{0, 4, 10, 20}, {4, 6, 20, 25}}},
      {"at the end: appended, the last stretch grows", 5, {{0, 3, 10, 20}, {3, 6, 20, 25}}},
  };
  for (const auto& c : cases) {
    LCodeBuffer code;
    Fill(code, 5, kTwo);
    ASSERT_TRUE(code.InsertCode(c.index, Nop(99))) << c.name;
    ASSERT_EQ(code.GetLength(), 6u);
    EXPECT_EQ(code.GetWordAt(c.index).imm, 99) << c.name;
    // The words after it moved up by one, those before stayed.
    for (uint32_t i = 0; i < 6; i++) {
      if (i != c.index) { EXPECT_EQ(code.GetWordAt(i).imm, int32_t(i < c.index ? i : i - 1)) << c.name; }
    }
    ASSERT_EQ(code.m_arraySourceRanges.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); i++) {
      EXPECT_TRUE(Same(code.m_arraySourceRanges[i], c.after[i])) << c.name << ", range " << i;
    }
  }
}

TEST(VantorCodeBufferTables, InsertCodePastTheEndChangesNothing) {
  LCodeBuffer code;
  Fill(code, 5, kTwo);
  auto variables = std::make_shared<Vantor::LLocalVarArray>();
  code.AddLocalScope(variables, 0, 5);
  EXPECT_FALSE(code.InsertCode(6, Nop(99)));
  EXPECT_FALSE(code.InsertCode(0xFFFFFFFFu, Nop(99)));
  EXPECT_EQ(code.GetLength(), 5u);
  EXPECT_TRUE(Same(code.m_arraySourceRanges[1], kTwo[1]));
  EXPECT_EQ(code.m_localScopes[0].end, 5);
  // Into an empty buffer, index 0 appends.
  LCodeBuffer empty;
  EXPECT_TRUE(empty.InsertCode(0, Nop(1)));
  EXPECT_EQ(empty.GetLength(), 1u);
}

TEST(VantorCodeBufferTables, InsertCodeMovesTheLocalScopes) {
  LCodeBuffer code;
  Fill(code, 10, {});
  auto outer = std::make_shared<Vantor::LLocalVarArray>();
  auto inner = std::make_shared<Vantor::LLocalVarArray>();
  code.AddLocalScope(outer, 0, 10);
  code.AddLocalScope(inner, 4, 6);
  ASSERT_TRUE(code.InsertCode(6, Nop(99)));  // at the inner scope's end: it grows
  ASSERT_TRUE(code.InsertCode(4, Nop(98)));  // at the inner scope's start: it joins, the start stays
  EXPECT_EQ(code.m_localScopes[0].first, 0);
  EXPECT_EQ(code.m_localScopes[0].end, 12);
  EXPECT_EQ(code.m_localScopes[1].first, 4);
  EXPECT_EQ(code.m_localScopes[1].end, 8);
  ASSERT_TRUE(code.InsertCode(0, Nop(97)));
  EXPECT_EQ(code.m_localScopes[0].first, 0);  // a word before the first instruction joins the outer scope
  EXPECT_EQ(code.m_localScopes[1].first, 5);
  EXPECT_EQ(outer.use_count(), 2);  // the records still share the tables, nothing copied
}

TEST(VantorCodeBufferTables, LocalScopesAtAnIndex) {
  LCodeBuffer code;
  auto outer = std::make_shared<Vantor::LLocalVarArray>();
  auto inner = std::make_shared<Vantor::LLocalVarArray>();
  code.AddLocalScope(outer, 0, 10);
  code.AddLocalScope(inner, 3, 5);
  const struct {
    uint32_t index;
    std::vector<Vantor::LLocalVarArray*> expected;
  } cases[] = {
      {0, {outer.get()}},
      {3, {outer.get(), inner.get()}},
      {4, {outer.get(), inner.get()}},
      {5, {outer.get()}},
      {10, {}},
      {0xFFFFFFFFu, {}},
  };
  for (const auto& c : cases) {
    std::vector<LCodeBuffer::LocalScope> scopes;
    // What the vector already holds stays in front; outside every scope
    // it is left as it was.
    scopes.push_back({nullptr, 77, 78});
    code.GetLocalVarArraysAt(c.index, scopes);
    ASSERT_EQ(scopes.size(), c.expected.size() + 1) << c.index;
    EXPECT_EQ(scopes[0].first, 77);
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(scopes[i + 1].variables.get(), c.expected[i]);
  }
  EXPECT_EQ(outer.use_count(), 2);  // the copies were let go
}

TEST(VantorCodeBufferTables, SourceFileAndReservedWord) {
  LCodeBuffer code;
  EXPECT_EQ(code.GetSourceFile(), nullptr);
  auto first = std::make_shared<Vantor::LSourceFile>();
  auto second = std::make_shared<Vantor::LSourceFile>();
  code.SetSourceFile(first);
  EXPECT_EQ(code.GetSourceFile(), first);
  EXPECT_EQ(first.use_count(), 2);
  code.SetSourceFile(second);
  EXPECT_EQ(first.use_count(), 1);  // the old share was let go
  EXPECT_EQ(code.GetSourceFile(), second);
  code.SetSourceFile(nullptr);
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(code.GetReserved(), 0u);
  code.SetReserved(0xDEADBEEFu);
  EXPECT_EQ(code.GetReserved(), 0xDEADBEEFu);
  LCodeBuffer copy(code);
  EXPECT_EQ(copy.GetReserved(), 0xDEADBEEFu);
}

TEST(VantorCodeBufferTables, PushInstructions) {
  for (uint32_t code : {24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u, 32u, 33u, 36u, 37u, 38u, 39u, 40u})
    EXPECT_TRUE(Vantor::IsPushInstruction(code)) << code;
  for (uint32_t code : {0u, 23u, 34u, 35u, 41u, 76u, 77u, 255u, 0xFFFFFFFFu})
    EXPECT_FALSE(Vantor::IsPushInstruction(code)) << code;
  // The same set as the instruction table's "push", "push.faddr" and
  // "push.load" rows (the other "push." forms make or convert objects).
  for (int32_t code = 0; code < Vantor::kInstructionCount; code++) {
    const std::u16string mnemonic = Vantor::g_instructionTable[code].mnemonic;
    const bool push = mnemonic == u"push" || mnemonic == u"push.faddr" || mnemonic == u"push.load";
    EXPECT_EQ(Vantor::IsPushInstruction(uint32_t(code)), push) << code;
  }
}

}  // namespace
