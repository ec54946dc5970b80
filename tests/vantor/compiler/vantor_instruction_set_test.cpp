// The instruction table against its transcription, the opcode constants
// against the interpreter's instruction list, and the cpop count of the
// conditional jumps as stored and as run.
#include <gtest/gtest.h>

#include <string>

#include "vantor/compiler/vantor_compiler_fixture.h"
#include "vantor/compiler/vantor_compiler_tables.h"

namespace VantorCompilerTest {
namespace vantor_instruction_set_test {

TEST(VantorInstructionTable, EveryRowEqualsItsTranscription) {
  const auto rows = ReadTableFile("instruction_table.txt");
  ASSERT_EQ(rows.size(), size_t(kInstructionCount));
  for (int32_t code = 0; code < kInstructionCount; code++) {
    const LInstructionDesc& desc = g_instructionTable[code];
    ASSERT_EQ(rows[code].size(), 4u) << code;
    EXPECT_EQ(desc.code, code);
    EXPECT_EQ(Number(rows[code][0]), code);
    EXPECT_EQ(std::u16string(desc.mnemonic), rows[code][1]) << code;
    EXPECT_EQ(std::u16string(desc.operands), rows[code][2]) << code;
    EXPECT_EQ(int64_t(desc.flags), Number(rows[code][3])) << code;
  }
  EXPECT_EQ(std::u16string(g_instructionTable[codeTryEnter].mnemonic), u"try.enter ");
  EXPECT_EQ(GetInstructionDesc(codeInvalid), nullptr);
  EXPECT_EQ(GetInstructionDesc(255), nullptr);
}

// The emitters' names are the interpreter's handler names: a few rows
// that the statement and expression code depend on.
TEST(VantorInstructionTable, ConstantsNameTheirRows) {
  const struct {
    uint8_t code;
    int32_t expected;
    const char16_t* mnemonic;
  } cases[] = {
      {codeFuncEnter, 1, u"fnc.enter"},     {codeReturn, 16, u"return"},
      {codeCallVirtual, 20, u"call.virtual"}, {codePushArg, 26, u"push"},
      {codePushObject, 44, u"push.obj"},    {codeOperator2, 57, u"%(op3.operator)"},
      {codeOperator1, 58, u"%(op3.operator)"}, {codeJump, 60, u"jump"},
      {codeJumpNonZero, 61, u"jump.nz"},    {codeJumpZero, 62, u"jump.z"},
      {codeFloatToUInt, 76, u"cvt.f2uint"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.code, k.expected);
    EXPECT_EQ(std::u16string(g_instructionTable[k.code].mnemonic), k.mnemonic) << k.expected;
  }
  // Flag 0x04 marks opcode 26 alone; 0x40 opcode 20 alone.
  for (int32_t code = 0; code < kInstructionCount; code++) {
    EXPECT_EQ((g_instructionTable[code].flags & instrArgument) != 0, code == codePushArg) << code;
    EXPECT_EQ((g_instructionTable[code].flags & instrVirtualCall) != 0, code == codeCallVirtual) << code;
  }
}

TEST(VantorInstructionTable, CpopIsTheSixteenBitsOfBytesTwoAndThree) {
  const struct {
    uint16_t count;
    uint8_t sop2, op3;
  } cases[] = {{0, 0, 0}, {2, 2, 0}, {255, 255, 0}, {256, 0, 1}, {300, 44, 1}, {65535, 255, 255}};
  for (const auto& k : cases) {
    Word word = MakeWord(codeJumpNonZero, 7, 0, 0, 3, 99);
    SetCpop(word, k.count);
    EXPECT_EQ(word.sop2, k.sop2) << k.count;
    EXPECT_EQ(word.op3, k.op3) << k.count;
    EXPECT_EQ(GetCpop(word), k.count);
    // Nothing else of the word moves.
    EXPECT_EQ(word.code, codeJumpNonZero);
    EXPECT_EQ(word.sop1, 7);
    EXPECT_EQ(word.imm, 3);
    EXPECT_EQ(word.imop.integer, 99);
  }
}

class VantorInstructionRun : public CompilerFixture {};

// A taken jump.nz pops imm + cpop words: with 300 extra words pushed the
// function's stack is back to its frame and the result is the word left.
TEST_F(VantorInstructionRun, TakenJumpPopsImmAndCpop) {
  for (const int64_t condition : {int64_t(1), int64_t(0)}) {
    m_code->m_code.clear();
    Emit(MakeWord(codeFuncEnter, 0, 0, 0, 0));
    Emit(MakeWord(codePushImop, 0, 0, typeInt64, 0, 77));       // the result if taken
    Emit(MakeWord(codePushAlloc, 0, 0, 0, 300));                // words the cpop count removes
    Emit(MakeWord(codePushImop, 0, 0, typeInt64, 0, uint64_t(condition)));
    Word jump = MakeWord(codeJumpNonZero, 0, 0, 0, 1, 7);       // pop the condition, then 300
    SetCpop(jump, 300);
    Emit(jump);
    Emit(MakeWord(codePopFree, 0, 0, 0, 300));                  // not taken: drop them here
    Emit(MakeWord(codeNop));
    Emit(MakeWord(codeMoveRval, 0, 0, typeInt64, 1));           // #7: rval = st(0), pop 1
    Emit(MakeWord(codeFuncLeave));
    Emit(MakeWord(codeReturn));
    LFunctionObj* function = Function();
    LContext::CallResult result = Run(function);
    EXPECT_EQ(result.exception.Ptr(), nullptr) << condition;
    EXPECT_EQ(static_cast<int64_t>(result.value.m_slot), 77) << condition;
  }
}

}  // namespace
}  // namespace VantorCompilerTest
