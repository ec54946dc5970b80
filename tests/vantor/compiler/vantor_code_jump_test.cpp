// Code points and jumps: constant conditions, pop counts of jumps that
// leave nests, the code put before jumps out of try, catch and finally
// blocks (listed and run over real try frames), and the frame checks.
#include <atomic>

#include "tests/support/test_data.h"
#include "vantor_code_emit_test.h"

namespace VantorCompilerTest {
namespace vantor_code_jump_test {

class VantorCodeJump : public EmitFixture {
 protected:
  // Opens a try statement as the statement compiler lays it: the catch and
  // finally indexes pushed as longs, then "try.enter"; the frame is booked
  // as 5 slots of the try nest. Returns the finally push's point.
  LCompiler::CodePointPtr OpenTry(int32_t finallyIndex) {
    PushNest(CodeNest::nestTry);
    C().AddCode(codePushImop, 0, 0, typeInt64, 0, uint64_t(int64_t(-1)));
    auto finallyPush = C().GetCurrentCodePoint(false);
    C().AddCode(codePushImop, 0, 0, typeInt64, 0, uint64_t(int64_t(finallyIndex)));
    C().AddCode(codeTryEnter);
    m_ctx->m_pNest->GetLocalVarArray()->m_count += 5;
    return finallyPush;
  }
  // Enters the try's finally clause: the save area takes the try nest to
  // 10 slots.
  void OpenFinally() {
    m_ctx->m_pNest->GetLocalVarArray()->m_count = 10;
    PushNest(CodeNest::nestFinally);
  }
  // count one-slot locals, each given its stack word.
  void PushInts(int32_t count) {
    DeclareInts(count);
    for (int32_t i = 0; i < count; i++) C().AddCode(codePushImop, 0, 0, typeInt32, 0, 0);
  }
  void DefineLabel(const std::u16string& name, const LCompiler::CodePointPtr& point) {
    m_ctx->m_mapLabels[name] = LCompiler::LabelEntry(point);
  }
};

TEST_F(VantorCodeJump, ConstantBooleanConditionsFoldOtherConstantsAreTested) {
  EXPECT_EQ(C().EmitJumpIfFalse(std::make_shared<LExprValue>(typeBoolean, 1, true), nullptr), nullptr);
  EXPECT_TRUE(Code().empty());
  EXPECT_EQ(C().EmitJumpIfTrue(std::make_shared<LExprValue>(typeBoolean, 0, true), nullptr), nullptr);
  EXPECT_TRUE(Code().empty());

  auto jump = C().EmitJumpIfFalse(std::make_shared<LExprValue>(typeBoolean, 0, true), nullptr);
  ASSERT_NE(jump, nullptr);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codeJump}));
  EXPECT_EQ(jump->m_iCode, 0);
  EXPECT_TRUE(jump->m_flagAtInstruction);

  m_code->m_code.clear();
  auto test = C().EmitJumpIfTrue(std::make_shared<LExprValue>(typeInt32, 5, true), nullptr);
  ASSERT_NE(test, nullptr);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codeJumpNonZero}));
  EXPECT_EQ(Code()[1].sop1, 0);
  EXPECT_EQ(Code()[1].imm, 1);  // the condition's slot goes with the jump
  EXPECT_TRUE(Stack().empty());
  EXPECT_EQ(test->m_iCode, 1);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeJump, ABackwardJumpOutOfANestPopsItsLocals) {
  auto head = C().GetCurrentCodePoint(true);
  DefineLabel(u"head", head);
  PushNest(CodeNest::nestLoop);
  PushNest(CodeNest::nestBlock);
  PushInts(2);
  XValue pending = StackInt();  // a word freed with the jump
  pending.reset();
  auto jump = C().EmitJump(head);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codePushImop, codeJump}));
  EXPECT_EQ(Code()[2].imm, 1 + 2);
  EXPECT_EQ(Code()[2].imop.integer, 0);
  EXPECT_EQ(m_ctx->m_arrayJumps.size(), 1u);
  EXPECT_TRUE(Errors().empty());

  // A target stays relative while the jump is not fixed (here: the
  // statement already has an error).
  PopNest();
  PopNest();
  auto later = C().GetCurrentCodePoint(true);
  C().AddCode(codeNop);
  m_compiler->m_errStatement = 31;
  C().EmitJump(later);
  EXPECT_EQ(int32_t(uint32_t(Code().back().imop.word)), 3 - 4 - 1);
  EXPECT_EQ(Code().back().imop.word >> 32, 0u);
  EXPECT_EQ(m_ctx->m_arrayJumps.size(), 1u);
  (void)jump;
}

TEST_F(VantorCodeJump, LeavingAFinallyBlockListsAsInTheTable) {
  DeclareInts(1);  // the destination's frame holds one slot
  OpenTry(-1);
  OpenFinally();
  PushInts(3);
  auto jump = C().EmitJump(nullptr);
  PopNest();
  PopNest();
  auto label = C().GetCurrentCodePoint(true);
  DefineLabel(u"out", label);
  C().AddCode(codeReturn);
  C().FixJumpTo(jump, label);
  EXPECT_TRUE(Errors().empty());
  const std::string expected = ReadTestData("vantor/compiler/listing_leave_finally.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(LString(Listing()).ToMultiByte(), expected);
  EXPECT_EQ(label->m_iCode, 10);
  EXPECT_EQ(jump->m_iCode, 9);
}

TEST_F(VantorCodeJump, LeavingATryBodyCallsItsFinallyThenResetsTheFrame) {
  auto top = C().GetCurrentCodePoint(true);
  PushNest(CodeNest::nestLoop);
  PushInts(1);
  OpenTry(-1);
  PushNest(CodeNest::nestBlock);
  auto jump = C().EmitJump(top);
  ASSERT_TRUE(Errors().empty());
  const size_t at = Code().size() - 3;
  const auto codes = Codes();
  ASSERT_EQ(std::vector<int32_t>(codes.begin() + long(at), codes.end()),
            (std::vector<int32_t>{codeFinally, codeMoveSpFp, codeJump}));
  EXPECT_EQ(Code()[at + 1].imop.integer, 0);
  EXPECT_EQ(Code().back().imm, 0);
  EXPECT_EQ(jump->m_iCode, int32_t(at + 2));

  // The same jump conditional: 157, the code still put in.
  NextStatement();
  XValue condition = StackInt();
  auto conditional = C().EmitJumpIfTrue(std::move(condition), top);
  EXPECT_EQ(Errors(), std::vector<int32_t>{157});
  EXPECT_EQ(Codes().back(), codeJumpNonZero);
  EXPECT_EQ(m_ctx->m_arrayJumps.size(), 2u);
  (void)conditional;
}

TEST_F(VantorCodeJump, ACatchWhoseTryIsInTheDestinationsNestEndsTheWalk) {
  OpenTry(-1);
  auto tryNest = m_ctx->m_pNest;
  auto end = std::make_shared<LCompiler::CodePoint>(true);
  PushNest(CodeNest::nestCatch);
  auto jump = C().EmitJump(nullptr);
  end->m_pNest = tryNest;
  end->m_arrayLocalVars = {std::make_shared<LLocalVarArray>(), tryNest->m_pLocalVars->MakeSnapshot()};
  end->m_iCode = int32_t(Code().size());
  C().FixJumpTo(jump, end);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Codes().back(), codeJump);
  EXPECT_EQ(Code().back().imop.integer, end->m_iCode);

  // Out of a catch further in, "finally" leaves the try.
  PopNest();
  PopNest();
  auto top = C().GetCurrentCodePoint(true);
  OpenTry(-1);
  PushNest(CodeNest::nestCatch);
  C().EmitJump(top);
  EXPECT_TRUE(Errors().empty());
  const auto codes = Codes();
  EXPECT_EQ(std::vector<int32_t>(codes.end() - 3, codes.end()),
            (std::vector<int32_t>{codeFinally, codeMoveSpFp, codeJump}));
}

TEST_F(VantorCodeJump, OneJumpLeavingTwoFinallyBlocksRestoresEveryFrame) {
  // try { } finally { [3 slots] try { } finally { [2 slots] goto out; } }
  // The outer finally runs first (its try body is empty), the inner one
  // inside it; the jump leaves both.
  std::atomic<int> innerRuns{0}, outerRuns{0};
  LFunctionObj* inner = Native(u"inner", [&](LContext&) { innerRuns++; });
  LFunctionObj* outer = Native(u"outer", [&](LContext&) { outerRuns++; });
  auto outerFinally = OpenTry(0);
  C().AddCode(codeFinally);
  auto outerEntry = C().GetCurrentCodePoint(true);
  C().GetCodeAt(outerFinally)->imop.integer = outerEntry->m_iCode;
  m_ctx->m_arrayJumps.emplace_back(outerFinally, outerEntry);
  OpenFinally();
  C().AddCode(codeCall, 0, 0, 0, 0, reinterpret_cast<uint64_t>(outer));
  PushInts(3);
  auto innerFinally = OpenTry(0);
  C().AddCode(codeFinally);
  auto innerEntry = C().GetCurrentCodePoint(true);
  C().GetCodeAt(innerFinally)->imop.integer = innerEntry->m_iCode;
  m_ctx->m_arrayJumps.emplace_back(innerFinally, innerEntry);
  OpenFinally();
  C().AddCode(codeCall, 0, 0, 0, 0, reinterpret_cast<uint64_t>(inner));
  PushInts(2);
  auto jump = C().EmitJump(nullptr);
  for (int i = 0; i < 4; i++) PopNest();
  auto out = C().GetCurrentCodePoint(true);
  DefineLabel(u"out", out);
  C().AddCode(codeReturn);
  C().FixJumpTo(jump, out);
  ASSERT_TRUE(Errors().empty());

  const auto codes = Codes();
  const size_t at = size_t(jump->m_iCode) - 5;
  ASSERT_EQ(std::vector<int32_t>(codes.begin() + long(at), codes.end()),
            (std::vector<int32_t>{codePopFree, codeFinallyLeave, codePopFree, codeFinallyLeave, codeMoveSpFp,
                                  codeJump, codeReturn}));
  EXPECT_EQ(Code()[at].imm, 2);
  EXPECT_EQ(Code()[at + 2].imm, 3);
  EXPECT_EQ(Code()[at + 4].imop.integer, 0);
  EXPECT_EQ(Code()[at + 5].imm, 0);
  EXPECT_EQ(Code()[at + 5].imop.integer, out->m_iCode);

  const int32_t before = m_context->m_stack->m_sp;
  const auto result = Run(Function());
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(innerRuns.load(), 1);
  EXPECT_EQ(outerRuns.load(), 1);
  EXPECT_EQ(m_context->m_stack->m_sp, before);
  EXPECT_EQ(m_context->m_stack->m_tp, -1);

  // A count that drifts by a nest (the inner try's 10 slots) pops the outer
  // frame's words instead: the outer "finally.leave" then finds no save
  // area.
  m_code->m_code[at + 2].imm = 10;
  const auto drifted = Run(Function());
  EXPECT_TRUE(drifted.exception);
}

TEST_F(VantorCodeJump, FixingChecksTheFramesAndFixesOnce) {
  // Into the scope of a variable declared after the jump.
  PushNest(CodeNest::nestBlock);
  auto forward = C().EmitJump(nullptr);
  DeclareInts(1);
  auto label = C().GetCurrentCodePoint(true);
  DefineLabel(u"after", label);
  C().FixJumpTo(forward, label);
  ASSERT_EQ(Errors(), std::vector<int32_t>{156});
  EXPECT_TRUE(m_ctx->m_arrayJumps.empty());
  ASSERT_FALSE(m_compiler->lines.empty());
  EXPECT_NE(m_compiler->lines.back().find(u"after"), std::u16string::npos);

  // Twice to one point: warning 155, shown at level 3; to another: 155.
  NextStatement();
  auto back = C().EmitJump(label);
  ASSERT_EQ(m_ctx->m_arrayJumps.size(), 1u);
  const size_t shown = m_compiler->lines.size();
  C().FixJumpTo(back, label);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{155});
  EXPECT_EQ(m_compiler->lines.size(), shown + 1);
  C().FixJumpTo(back, forward);
  EXPECT_EQ(Errors(), (std::vector<int32_t>{156, 155}));

  // A word that is no jump.
  NextStatement();
  auto notJump = C().GetCurrentCodePoint(false);
  C().AddCode(codeNop);
  C().FixJumpTo(notJump, label);
  EXPECT_EQ(Errors(), (std::vector<int32_t>{156, 155, 155}));
  EXPECT_NE(m_compiler->lines.back().find(u"after"), std::u16string::npos);
}

TEST_F(VantorCodeJump, StackDepthsMustAgreeUnlessTheDestinationIsAtStatementLevel) {
  auto statement = C().GetCurrentCodePoint(true);
  XValue one = StackInt();
  auto depthOne = C().GetCurrentCodePoint(true);
  auto jump = C().EmitJump(statement);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Code().back().imm, 1);  // the held word is released by the jump
  XValue two = StackInt();
  auto depthTwo = C().GetCurrentCodePoint(true);
  auto from = std::make_shared<LCompiler::CodePoint>(*depthOne);
  from->m_flagAtInstruction = true;
  EXPECT_EQ(C().CheckJumpFrame(from, depthTwo), 0);
  EXPECT_EQ(Errors(), std::vector<int32_t>{153});
  EXPECT_EQ(LCompiler::GetCodePointFrameSize(depthTwo), 2);
  EXPECT_EQ(LCompiler::GetCodePointFrameSize(nullptr), 0);
  (void)jump;
}

TEST_F(VantorCodeJump, WithoutACodeBufferPointsStayUnplaced) {
  m_ctx->m_pCodeBuffer.reset();
  auto point = C().GetCurrentCodePoint(true);
  EXPECT_EQ(point->m_iCode, -1);
  EXPECT_EQ(Errors(), std::vector<int32_t>{88});
  EXPECT_TRUE(m_ctx->m_arrayCodePoints.empty());
  EXPECT_TRUE(C().GetLabelNameOf(point).empty());
  m_ctx->m_pCodeBuffer = m_code;
}

TEST_F(VantorCodeJump, SnapshotsAreCopiesOutermostFirst) {
  DeclareInts(1);
  PushNest(CodeNest::nestBlock);  // no table of its own
  PushNest(CodeNest::nestBlock);
  DeclareInts(2);
  auto point = C().GetCurrentCodePoint(true);
  DeclareInts(1);
  ASSERT_EQ(point->m_arrayLocalVars.size(), 3u);
  EXPECT_EQ(point->m_arrayLocalVars[0]->m_count, 1);  // the function nest
  EXPECT_EQ(point->m_arrayLocalVars[1]->m_count, 0);
  EXPECT_EQ(point->m_arrayLocalVars[2]->m_count, 2);
  EXPECT_EQ(LCompiler::GetCodePointFrameSize(point), 3);
  EXPECT_EQ(point->m_pNest, m_ctx->m_pNest);
}

}  // namespace
}  // namespace VantorCompilerTest
