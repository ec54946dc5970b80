/*
 * Exercises the tree of code nodes a script is read into and the stream that reads it. The tests
 * build small trees by hand, give every node to a group, and then walk the group through
 * KSCodeStream windows. A group owns its nodes, while a stream only refers to the group's array
 * and keeps a read position counted from the start of its window, so the tree has to outlive its
 * streams. The first tests pin the tables that map keyword and operator text to codes and back.
 */
#include "kavren/ks_code.h"

#include <gtest/gtest.h>

#include "kavren/ks_number.h"
#include "kavren_test_support.h"


namespace ks_code_test {
using namespace Kavren;
using kavren_test::MachineTest;

// Returns a bare pointer like the two helpers below; the group it is added to becomes the owner.
// The position is the number FindStatementMark later reports, so tests of that search choose it
// with care.
KSCodeControl* Mark(int32_t position) { return new KSCodeControl(KSCodeControl::kStatementMark, position); }
KSCodeOperator* Op(int32_t code, int32_t position = 0) { return new KSCodeOperator(code, position); }
KSCodeSymbol* Sym(const char16_t* name, int32_t position = 0) { return new KSCodeSymbol(name, position); }

// Lookup needs the whole text in the exact case: "class" gives 1, but "Class", "clas" and
// "classes" all give -1.
TEST(CodeTables, KeywordsAndOperatorsByText) {
  struct Case {
    const char16_t* text;
    int32_t control;
    int32_t op;
  };
  // Several rows share a prefix on purpose. A lookup that stopped at the first partial match would
  // give 6 for "||" instead of 23, and would find something for ">>>>", which has no row.
  const Case cases[] = {
      {u"Class", -1, -1},     {u"class", 1, -1},      {u"import", 0, -1},   {u"extern", 42, -1},
      {u"double", 39, -1},    {u"instanceof", -1, 40}, {u"new", -1, 41},    {u"|", -1, 6},
      {u"||", -1, 23},        {u"|=", -1, 32},        {u">>>=", -1, 34},    {u"->", -1, 46},
      {u".*", -1, 39},        {u"", -1, -1},          {u"classes", -1, -1}, {u"clas", -1, -1},
      {u">>>>", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSCodeControl::FindControlCode(c.text), c.control);
    EXPECT_EQ(KSCodeOperator::FindOperatorCode(c.text), c.op);
  }
  EXPECT_EQ(KSCodeControl::FindControlCode(nullptr), -1);
  EXPECT_EQ(KSCodeOperator::FindOperatorCode(nullptr), -1);
  // Every name maps back to its code.
  for (int32_t code = 0; code < KSCodeControl::kKeywordCount; ++code) {
    // The round trip fails if a row is out of order or if two codes share one text, because the
    // lookup could then return only one of them.
    EXPECT_EQ(KSCodeControl::FindControlCode(KSCodeControl::GetControlName(code)), code);
  }
  for (int32_t code = 0; code < KSCodeOperator::kOperatorCount; ++code) {
    EXPECT_EQ(KSCodeOperator::FindOperatorCode(KSCodeOperator::GetOperatorText(code)), code);
  }
  // 43 and 47 lie one past the last valid codes, "extern" at 42 and "->" at 46.
  EXPECT_EQ(KSCodeControl::GetControlName(43), nullptr);
  EXPECT_EQ(KSCodeControl::GetControlName(-1), nullptr);
  EXPECT_EQ(KSCodeOperator::GetOperatorText(47), nullptr);
  // Row lookup returns a reference and so cannot answer null; a code out of range gets a row whose
  // flags are 0.
  EXPECT_EQ(KSCodeOperator::GetOperatorInfo(-3).flags, 0);
}

TEST(CodeTables, OperatorRowsAndClasses) {
  // One operator code carries separate values for its infix and prefix use, here 13 and 15, so a
  // reader must know the operand position before choosing one.
  const KSCodeOperator::Info& plus = KSCodeOperator::GetOperatorInfo(KSCodeOperator::kAdd);
  EXPECT_EQ(plus.flags, 3);
  EXPECT_EQ(plus.binary, 13);
  EXPECT_EQ(plus.prefix, 15);
  EXPECT_EQ(KSCodeOperator::GetOperatorInfo(KSCodeOperator::kIncrement).postfix, 16);
  EXPECT_EQ(KSCodeOperator::GetOperatorInfo(KSCodeOperator::kScope).binary, 19);
  EXPECT_EQ(KSCodeOperator::GetOperatorInfo(KSCodeOperator::kOrAssign).flags, 17);
  EXPECT_EQ(KSCodeOperator::GetOperatorInfo(KSCodeOperator::kSemicolon).flags, 4);
  // The loop runs one code beyond each end of the table, so the class checks must also answer
  // false for -1 and 47.
  for (int32_t code = -1; code <= 47; ++code) {
    EXPECT_EQ(KSCodeOperator::IsComparison(code), code >= 14 && code <= 21) << code;
    EXPECT_EQ(KSCodeOperator::IsAssignment(code), code >= 25 && code <= 36) << code;
    // Modifying covers more than assignment: codes 12 and 13 count as well, though IsAssignment
    // refuses them.
    EXPECT_EQ(KSCodeOperator::IsModifying(code), code == 12 || code == 13 || (code >= 25 && code <= 36)) << code;
  }
  KSCodeOperator node(KSCodeOperator::kLogicalOr, 3);
  EXPECT_EQ(std::u16string(node.GetOperatorText()), u"||");
  EXPECT_EQ(node.GetOperatorInfo().binary, 5);
}

TEST(CodeNodes, KindsAndCasts) {
  KSParenthesis root(nullptr, KSParenthesis::kRoot, 0);
  // The parent is passed to the constructor and the child is added in a separate step, so both are
  // needed for links in both directions.
  auto* group = new KSParenthesis(&root, KSParenthesis::kRound, 4);
  root.AddCode(group);
  root.AddCode(Sym(u"x", 7));
  EXPECT_EQ(root.GetKind(), KSCode::kGroup);
  EXPECT_EQ(group->GetParent(), &root);
  EXPECT_TRUE(group->IsKindOf(&KSCode::m_RuntimeClass));
  EXPECT_TRUE(group->IsKindOf(&KSParenthesis::m_RuntimeClass));
  EXPECT_FALSE(group->IsKindOf(&KSCodeSymbol::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<KSCodeSymbol>(root.GetCodeAt(1))->GetName().Compare(u"x"), 0);
  // The cast gives null for a node of another kind, which lets callers test and convert in one
  // step.
  EXPECT_EQ(zsl_cast<KSCodeSymbol>(root.GetCodeAt(0)), nullptr);
  EXPECT_STREQ(root.GetClassName(), "Kavren::KSParenthesis");
}

using CodeLiteralTest = MachineTest;

TEST_F(CodeLiteralTest, ALiteralDropsItsValueWithTheNode) {
  KSObject* value = ctx->NewInteger(31, kIntegerInt64);
  // NewInteger returns one reference and this adds a second: one for the literal to take over and
  // one for the test to look at afterwards.
  KSObject::AddRef(value);
  {
    KSParenthesis root(nullptr, KSParenthesis::kRoot, 0);
    root.AddCode(new KSCodeLiteral(value, 4));
    // Still 2, since the literal takes over the reference it is given without adding another. When
    // root goes, the literal gives it back and the count falls to 1.
    EXPECT_EQ(value->GetRefCount(), 2);
  }
  EXPECT_EQ(value->GetRefCount(), 1);
  KSObject::ReleaseWithoutContext(value);
}

// A window [5, 10) over a group of 12 nodes: x0 .. x11.
class CodeStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const char16_t* const names[] = {u"x0", u"x1", u"x2", u"x3", u"x4",  u"x5",
                                            u"x6", u"x7", u"x8", u"x9", u"x10", u"x11"};
    // Position and index are equal for each node, so x7 sits at index 7.
    for (int32_t i = 0; i < 12; ++i) root.AddCode(Sym(names[i], i));
  }
  KSParenthesis root{nullptr, KSParenthesis::kRoot, 0};
};

TEST_F(CodeStreamTest, WindowsAndSubStreams) {
  // An end of -1 means up to the array's count, here 12.
  KSCodeStream all(&root, 0, -1);
  EXPECT_EQ(all.GetWindowEnd(), 12);
  EXPECT_EQ(all.GetOwner(), &root);
  KSCodeStream window(&root, 5, 10);
  KSCodeStream sub;
  // Begin is 5 + 2 = 7. End would be 5 + 100 = 105 and is cut to the parent's end, 10.
  sub.InitSubStream(window, 2, 100);
  EXPECT_EQ(sub.GetWindowStart(), 7);
  EXPECT_EQ(sub.GetWindowEnd(), 10);
  EXPECT_EQ(sub.GetOwner(), &root);
  sub.InitSubStream(window, 1, 3);
  EXPECT_EQ(sub.GetWindowStart(), 6);
  EXPECT_EQ(sub.GetWindowEnd(), 8);
  // For a sub-stream, -1 stands for the parent window's end, not the end of the array, so 10 and
  // not 12.
  sub.InitSubStream(window, 3, -1);
  EXPECT_EQ(sub.GetWindowEnd(), 10);
  // Begin past the parent's end gives an empty window, not one outside it.
  sub.InitSubStream(window, 50, 60);
  EXPECT_TRUE(sub.IsEndOfStream());
  EXPECT_EQ(sub.NextCodeAt(0), nullptr);
  // begin and end count from the window start, not from the read position.
  window.NextCodeAt(1);
  sub.InitSubStream(window, 0, 1);
  // The read above left window at position 2, yet the sub-stream still starts at index 5 and finds
  // x5 there.
  EXPECT_EQ(sub.NextSymbol(u"x5"), sub.GetArray()->GetAt(5));

  // The cast selects the constructor that takes an array. With no array the stream is at its end,
  // whatever window was asked for.
  KSCodeStream none(static_cast<const KSCodeArray*>(nullptr), 0, 5);
  EXPECT_TRUE(none.IsEndOfStream());
  EXPECT_EQ(none.PeekCode(0), nullptr);
  KSCodeStream empty;
  EXPECT_TRUE(empty.IsEndOfStream());
  EXPECT_EQ(empty.NextSymbol(), nullptr);
}

TEST_F(CodeStreamTest, ReadsStayInsideTheWindow) {
  KSCodeStream s(&root, 5, 8);
  // Offsets count from the read position: 5 + 0 + 2 is index 7, while an offset of 3 reaches the
  // window end, 8, and gives null.
  EXPECT_EQ(s.PeekCode(2), root.GetCodeAt(7));
  EXPECT_EQ(s.PeekCode(3), nullptr);
  EXPECT_EQ(s.NextCodeAt(3), nullptr);
  EXPECT_EQ(s.GetPosition(), 0);
  // Returns index 6 and moves behind it, so one node is skipped, one is read and the position
  // becomes 2.
  EXPECT_EQ(s.NextCodeAt(1), root.GetCodeAt(6));
  EXPECT_EQ(s.GetPosition(), 2);
  // Names are compared with case. A typed read that fails leaves the position alone, so a caller
  // can try one kind after another on the same node.
  EXPECT_EQ(s.NextSymbol(u"X7"), nullptr);
  EXPECT_EQ(s.GetPosition(), 2);
  EXPECT_EQ(s.NextLiteral(), nullptr);
  EXPECT_EQ(s.NextOperator(KSCodeOperator::kAdd), nullptr);
  EXPECT_NE(s.NextSymbol(u"x7"), nullptr);
  EXPECT_TRUE(s.IsEndOfStream());
  // A window end beyond the array stops at the array's count.
  KSCodeStream wide(&root, 10, 40);
  EXPECT_NE(wide.NextCodeAt(1), nullptr);
  EXPECT_TRUE(wide.IsEndOfStream());
  EXPECT_EQ(wide.NextCodeAt(0), nullptr);
  // A negative offset is refused even though index 11 lies just behind the read position.
  EXPECT_EQ(wide.PeekCode(-1), nullptr);
  EXPECT_EQ(wide.NextCodeAt(-1), nullptr);
}

TEST(CodeStream, StatementMarksAreSeenOnlyByNextControlMark) {
  KSParenthesis root(nullptr, KSParenthesis::kRoot, 0);
  root.AddCode(Mark(0));
  root.AddCode(Mark(1));
  root.AddCode(new KSCodeControl(KSCodeControl::kReturn, 2));
  root.AddCode(Mark(3));
  // A window holding nothing but marks counts as ended for ordinary reads.
  KSCodeStream marksOnly(&root, 0, 2);
  EXPECT_EQ(marksOnly.PeekCode(0), nullptr);
  EXPECT_TRUE(marksOnly.IsEndOfStream());

  KSCodeStream s(&root, 0, -1);
  // The copy has its own position, so reading a mark through debug does not move s.
  KSCodeStream debug(s);
  EXPECT_EQ(debug.NextControlMark(), root.GetCodeAt(0));
  EXPECT_EQ(s.NextControl(KSCodeControl::kIf), nullptr);
  EXPECT_EQ(s.GetPosition(), 2);  // the marks went with the peek
  // Passing -1 accepts any keyword; the one mark left behind it does not keep the stream from
  // being at its end.
  EXPECT_EQ(s.NextControl(-1), root.GetCodeAt(2));
  EXPECT_EQ(s.NextControl(-1), nullptr);
  EXPECT_TRUE(s.IsEndOfStream());
}

TEST(CodeStream, SeeksStopAtTheSemicolon) {
  KSParenthesis root(nullptr, KSParenthesis::kRoot, 0);
  root.AddCode(Sym(u"f"));
  root.AddCode(Op(KSCodeOperator::kSemicolon));
  root.AddCode(new KSParenthesis(&root, KSParenthesis::kRound, 2));
  root.AddCode(Op(KSCodeOperator::kColon));
  KSCodeStream s(&root, 0, -1);
  // The nodes are: f ; ( ) : and the search halts at the semicolon, so the round group behind it
  // is not found and the position stays at 0.
  EXPECT_EQ(s.SeekParenthesis(KSParenthesis::kRound), nullptr);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.SeekColon(), nullptr);
  EXPECT_EQ(s.SkipCaseValue(), nullptr);
  EXPECT_EQ(s.GetPosition(), 0);
  // Starts behind the semicolon, where the same searches can succeed.
  s.SetPosition(2);
  EXPECT_EQ(s.SeekParenthesis(KSParenthesis::kSquare), nullptr);
  EXPECT_EQ(s.GetPosition(), 2);
  // A successful seek leaves the position just behind the group it found, at 3.
  EXPECT_EQ(s.SeekParenthesis(KSParenthesis::kRound), root.GetCodeAt(2));
  EXPECT_EQ(s.GetPosition(), 3);
  s.SetPosition(2);
  // Steps over the group, returns the colon at index 3 and stops behind it, at 4, which is the
  // end.
  EXPECT_EQ(s.SkipCaseValue(), root.GetCodeAt(3));
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_EQ(s.PassOperator(KSCodeOperator::kColon), nullptr);
  s.SetPosition(3);
  EXPECT_EQ(s.PassOperator(KSCodeOperator::kColon), root.GetCodeAt(3));
  s.SetPosition(2);
  EXPECT_EQ(s.NextParenthesis(KSParenthesis::kCurly), nullptr);
  EXPECT_EQ(s.NextParenthesis(KSParenthesis::kRound), root.GetCodeAt(2));
}

TEST(CodeStream, FindStatementMarkDescendsIntoGroups) {
  // { a(0) ( mark(5) b(6) ) mark(20) } ( mark(30) )
  KSParenthesis root(nullptr, KSParenthesis::kRoot, 0);
  auto* first = new KSParenthesis(&root, KSParenthesis::kCurly, 1);
  root.AddCode(Sym(u"a", 0));
  root.AddCode(first);
  auto* inner = new KSParenthesis(first, KSParenthesis::kRound, 4);
  first->AddCode(inner);
  inner->AddCode(Mark(5));
  inner->AddCode(Sym(u"b", 6));
  first->AddCode(Mark(20));
  auto* last = new KSParenthesis(&root, KSParenthesis::kRound, 29);
  root.AddCode(last);
  last->AddCode(Mark(30));
  struct Case {
    int32_t begin, end, found;
  };
  // The range is half open: {5, 6} finds the mark at 5, while {0, 5} and {6, 20} miss the marks at
  // their ends. With several marks in range, the first in tree order is returned.
  const Case cases[] = {{0, 100, 5}, {5, 6, 5}, {6, 100, 20}, {21, 100, 30}, {31, 100, -1}, {0, 5, -1}, {6, 20, -1}};
  for (const Case& c : cases) EXPECT_EQ(root.FindStatementMark(c.begin, c.end), c.found) << c.begin << ".." << c.end;
}

TEST(CodeStream, DeepGroupsAreSearchedWithoutMachineStack) {
  auto* root = new KSParenthesis(nullptr, KSParenthesis::kRoot, 0);
  KSParenthesis* group = root;
  // Each group holds just the next one, giving 20000 levels; a search that called itself for each
  // level could run out of stack.
  for (int32_t depth = 0; depth < 20000; ++depth) {
    auto* next = new KSParenthesis(group, KSParenthesis::kRound, 0);
    group->AddCode(next);
    group = next;
  }
  group->AddCode(Mark(7));
  EXPECT_EQ(root->FindStatementMark(0, 10), 7);
  EXPECT_EQ(root->FindStatementMark(8, 10), -1);
  // Tearing down a deep tree is the compiling pass's bracket limit's
  // business; unwind it here from the innermost group.
  while (group != root) {
    // The parent must be read before the slot is cleared, since clearing it deletes group.
    KSParenthesis* parent = group->GetParent();
    parent->GetCodes().SetAt(0, nullptr);  // deletes group, which is now a leaf
    group = parent;
  }
  // Root has no nested groups left by now, so this delete does not recurse.
  delete root;
}

}  // namespace
