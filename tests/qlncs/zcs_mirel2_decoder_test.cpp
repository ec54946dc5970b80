// The instruction decoder: goldens and one listing row per opcode family,
// the record's reset, instructions refused by their registers, and the
// decoder against the interpreter on random operand bytes.
#include "common/qlncs/zcs_mirel2_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_group_operations.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "tests/qlncs/processor_test_support.h"

namespace zcs_mirel2_decoder_test {

using namespace vm_test;

DECODED_INSTRUCTION Decode(const std::vector<uint8_t>& code, bool text = true) {
  DECODED_INSTRUCTION d;
  std::memset(&d, 0xCC, sizeof d);
  d.flags = text ? DECODE_WANT_TEXT : 0;
  DecodeInstruction(&d, code.data());
  return d;
}

std::vector<uint8_t> WithImm32(std::vector<uint8_t> code, uint32_t v) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return code;
}
std::vector<uint8_t> WithImm64(std::vector<uint8_t> code, uint64_t v) {
  for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return code;
}

struct DecodeRow {
  std::vector<uint8_t> code;
  uint32_t length, kind;
  int32_t regA, regB, regC, regDest;
  const char* mnemonic;
  const char* operands;
  uint32_t flags = 0;
};

const DecodeRow kRows[] = {
    // loads and stores
    {{0x81, 0x4A, 0x05, 0xF8, 0xFF, 0xFF, 0xFF}, 7, 0, 9, -1, -1, 5, "load.int16", "r5,[bp-8]"},
    {{0x86, 0x88, 0x93, 0x02}, 4, 1, 1, 19, 2, -1, "store.64", "[r1+r19*8],r2"},
    {{0x80, 0x03, 0x00}, 3, 0, 0, -1, -1, 0, "load.int8", "acc,[acc]"},
    {WithImm32({0x83, 0x7C, 0x85, 0xF0}, 16), 8, 0, 15, 5, -1, 240, "load.float", "#zero,[zp+r5*2+16]"},
    {WithImm32({0x85, 0x47, 0x02}, 0), 7, 1, 8, 2, -1, -1, "store.uint8", "[sp+0],r2"},
    {WithImm32({0x87, 0x05, 0x81, 0x03}, 0xFFFFFFFF), 8, 1, 0, 1, 3, -1, "store.uint32", "[acc+r1*2-1],r3"},
    {WithImm32({0x88, 0xF1, 0x07}, 24), 7, 0, 9, -1, -1, 7, "load.int32", "r7,[bp+24]"},
    {WithImm32({0x89, 0xE6, 0x0C, 0x04}, 0xFFFFFFF0), 8, 0, 9, 12, -1, 4, "load.uint16", "r4,[bp+r12*-128-16]"},
    {WithImm32({0x8A, 0x00, 0x0E}, 8), 7, 1, 9, 14, -1, -1, "store.64", "[bp+8],yp"},
    {WithImm32({0x8B, 0x60, 0x01, 0x02}, 0), 8, 1, 9, 1, 2, -1, "store.64", "[bp+r1*8+0],r2"},
    {{0x82, 0x10, 0x7F, 0x01}, 4, 0, 2, 127, -1, 1, "load.64", "r1,[r2+r127*1]"},
    {{0x84, 0xB6, 0x03}, 3, 1, 6, 3, -1, -1, "store.uint16", "[r6],r3"},
    // register forms
    {WithImm64({0x9B, 0x03}, 0x123456789), 10, 2, -1, -1, -1, 3, "move", "r3,0x0000000123456789"},
    {{0x90, 0x01, 0xF9}, 3, 3, 249, -1, -1, 1, "move", "r1,#1.0"},
    {{0x92, 0x01, 0xFA}, 3, 4, 250, -1, -1, 1, "cvt.f2i", "r1,#pi"},
    {{0xAD, 0x01, 0xF5}, 3, 4, 245, -1, -1, 1, "mov.sx.bq", "r1,#ff"},
    {{0x95, 0x01, 0x02, 0xC8}, 4, 5, 2, -1, -1, 1, "sra", "r1,r2,-56"},
    {WithImm32({0x98, 0x0A, 0x0A}, 0xFFFFFFFB), 7, 5, 10, -1, -1, 10, "add", "tp,tp,-5"},
    {{0x97, 0x01, 0x02, 0xF2}, 4, 6, 2, 242, -1, 1, "maskmove", "r1,r2,#fill"},
    {{0xA3, 0xF3, 0xF4}, 3, 7, 243, 244, -1, 243, "div", "#ffffffff,#ffff"},
    {{0xCD, 0xF0, 0xF1}, 3, 7, 240, 241, -1, 240, "fcmp.ge", "#zero,#one"},
    {{0xBB, 0x0D, 0xFF}, 3, 7, 13, 255, -1, 13, "idiv.qd", "xp,r255"},
    {{0x9E, 0x0F}, 2, 8, 15, -1, -1, 15, "fneg", "zp"},
    {WithImm32({0x99, 0x01, 0x02}, 0x7FFFFFFF), 7, 5, 2, -1, -1, 1, "mul", "r1,r2,2147483647"},
    {{0x9D, 0x00}, 2, 8, 0, -1, -1, 0, "not", "acc"},
    // flow
    {WithImm32({0xD0}, 0xFFFFFFFB), 5, 9, -1, -1, -1, -1, "jump", "-5"},
    {WithImm32({0xD4}, 16), 5, 9, -1, -1, -1, -1, "call", "16"},
    {WithImm32({0xD6}, 7), 5, 9, -1, -1, -1, -1, "syscall", "7"},
    {{0xD5, 0x04}, 2, 9, 4, -1, -1, -1, "call", "r4"},
    {WithImm32({0xD2, 0x01}, 12), 6, 9, 1, -1, -1, -1, "cnjump", "r1,+12"},
    {WithImm32({0xD3, 0x01}, 0xFFFFFFFA), 6, 9, 1, -1, -1, -1, "cjump", "r1,-6"},
    {{0xD1, 0x0E}, 2, 9, 14, -1, -1, -1, "jump", "yp"},
    {{0xD7, 0x00}, 2, 9, 0, -1, -1, -1, "syscall", "acc"},
    {{0xD8}, 1, 9, -1, -1, -1, -1, "ret", ""},
    // other
    {WithImm32({0x9A}, 0xFFFFFFF8), 5, 10, -1, -1, -1, -1, "add.sp", "-8"},
    {{0xDC, 0x09}, 2, 10, 9, -1, -1, -1, "push", "bp", DECODED_PUSHES},
    {{0xDD, 0x09}, 2, 10, 9, -1, -1, 9, "pop", "bp", DECODED_POPS},
    {{0xDE, 0x10, 0x04}, 3, 10, 16, -1, -1, -1, "push", "r16,4", DECODED_PUSHES},
    {{0xDF, 0x10, 0x04}, 3, 10, -1, -1, -1, 16, "pop", "r16,4", DECODED_POPS},
    {{0xE0, 0x04, 0x0F}, 3, 10, -1, -1, -1, -1, "prefetch.tlb0", "zp"},
    {{0xE0, 0x77, 0x01}, 3, 10, -1, -1, -1, -1, "???", "r1"},
    {{0xE1, 0x09, 0x01, 0x02}, 4, 10, 2, -1, -1, 1, "fatan", "r1,r2"},
    {{0xE1, 0x0C, 0x01, 0x02}, 4, 10, 2, -1, -1, 1, "???", "r1,r2"},
    {{0xE2, 0xA1, 0x01, 0x02}, 4, 10, 2, -1, -1, 1, "pcvt.uswb", "r1,r2"},
    {{0xE3, 0x20, 0x01, 0x02, 0xC8}, 5, 10, 2, -1, -1, 1, "pshuf.w", "r1,r2,-56"},
    {{0xE4, 0x34, 0x02, 0x04}, 4, 10, 4, -1, -1, 2, "vcvt.f2w", "r2,r4"},
    {{0xE5, 0x00, 0x02, 0x04, 0x07}, 5, 10, 4, 7, -1, 2, "vmaskmove", "r2,r4,r7"},
    {{0xE5, 0x01, 0x02, 0x04, 0xE4}, 5, 10, 4, 228, -1, 2, "vshuf.32", "r2,r4,-28"},
    {{0xFE}, 1, 10, -1, -1, -1, -1, "nop", ""},
    // not instructions
    {{0x8C, 0x00, 0xFD, 0xFF}, 1, 11, -1, -1, -1, -1, "???", ""},
    {{0x00}, 1, 11, -1, -1, -1, -1, "???", ""},
    {{0x7F}, 1, 11, -1, -1, -1, -1, "???", ""},
    {{0xFD}, 1, 11, -1, -1, -1, -1, "???", ""},
    {{0xFF}, 1, 11, -1, -1, -1, -1, "???", ""},
    {{0xE6}, 1, 11, -1, -1, -1, -1, "???", ""},
    // refused by their registers: length and texts kept, class 11
    {{0xDF, 0xFA, 0x0A}, 3, 11, -1, -1, -1, 250, "pop", "#pi,10", DECODED_POPS},
    {{0xDE, 0xFF, 0x02}, 3, 11, 255, -1, -1, -1, "push", "r255,2", DECODED_PUSHES},
    {{0xE4, 0x28, 0xFF, 0x04}, 4, 11, 4, -1, -1, 255, "vmove", "r255,r4"},
    {{0xE4, 0x30, 0x02, 0xFF}, 4, 11, 255, -1, -1, 2, "dcvt.f2i", "r2,r255"},
    {{0xE5, 0x01, 0xFF, 0x04, 0x00}, 5, 11, 4, 0, -1, 255, "vshuf.32", "r255,r4,0"},
};

TEST(DecoderTest, Rows) {
  for (const DecodeRow& row : kRows) {
    SCOPED_TRACE(row.mnemonic + std::string(" ") + row.operands);
    const DECODED_INSTRUCTION d = Decode(row.code);
    EXPECT_EQ(d.length, row.length);
    EXPECT_EQ(d.kind, row.kind);
    EXPECT_EQ(d.regA, row.regA);
    EXPECT_EQ(d.regB, row.regB);
    EXPECT_EQ(d.regC, row.regC);
    EXPECT_EQ(d.regDest, row.regDest);
    EXPECT_EQ(d.reserved, 0u);
    EXPECT_STREQ(d.textMnemonic, row.mnemonic);
    EXPECT_STREQ(d.textOperands, row.operands);
    EXPECT_EQ(d.flags, row.flags);
    if (row.kind != DECODED_UNDEFINED || row.length > 1) { EXPECT_EQ(d.length, g_instructionLength[row.code[0]]); }
  }
}

TEST(DecoderTest, FieldsWithoutTextsLeaveTheTextsAlone) {
  for (const DecodeRow& row : kRows) {
    const DECODED_INSTRUCTION d = Decode(row.code, false);
    EXPECT_EQ(d.length, row.length);
    EXPECT_EQ(d.kind, row.kind);
    EXPECT_EQ(d.regDest, row.regDest);
    EXPECT_EQ(d.reserved, 0xCCCCCCCCu);
    EXPECT_EQ(static_cast<uint8_t>(d.textMnemonic[0]), 0xCC);
    EXPECT_EQ(static_cast<uint8_t>(d.textOperands[63]), 0xCC);
  }
}

// A record used for one instruction after another carries nothing over:
// a push's flag is gone at the next instruction; the texts are asked anew.
TEST(DecoderTest, ReusedRecordIsReset) {
  DECODED_INSTRUCTION d;
  std::memset(&d, 0, sizeof d);
  d.flags = DECODE_WANT_TEXT;
  const uint8_t push[] = {0xDE, 0x10, 0x04};
  g_decoderRoutines[push[0]](&d, push);
  EXPECT_EQ(d.flags, DECODED_PUSHES);
  d.flags |= DECODE_WANT_TEXT;
  const uint8_t move[] = {0x90, 0x01, 0x02};
  g_decoderRoutines[move[0]](&d, move);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_STREQ(d.textMnemonic, "move");
  EXPECT_STREQ(d.textOperands, "r1,r2");
  const uint8_t ret[] = {0xD8};
  g_decoderRoutines[ret[0]](&d, ret);
  EXPECT_EQ(d.regA, -1);
  EXPECT_EQ(d.regDest, -1);
  EXPECT_EQ(d.length, 1u);
  EXPECT_STREQ(d.textOperands, "r1,r2");  // not asked for: left as it was
}

TEST(DecoderTest, RegisterNames) {
  const std::pair<uint32_t, const char*> names[] = {
      {0, "acc"},     {1, "r1"},          {8, "sp"},      {9, "bp"},     {10, "tp"},     {11, "r11"},
      {13, "xp"},     {14, "yp"},         {15, "zp"},     {144, "r144"}, {240, "#zero"}, {241, "#one"},
      {242, "#fill"}, {243, "#ffffffff"}, {244, "#ffff"}, {245, "#ff"},  {246, "r246"},  {248, "r248"},
      {249, "#1.0"},  {250, "#pi"},       {251, "r251"},  {255, "r255"},
  };
  for (const auto& [r, name] : names) {
    char buffer[8];
    EXPECT_STREQ(RegisterName(r, buffer), name);
  }
}

TEST(DecoderTest, MnemonicTables) {
  int named = 0;
  for (uint32_t op = 0; op < 256; ++op) {
    const DECODED_INSTRUCTION d = Decode({static_cast<uint8_t>(op), 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.kind == DECODED_UNDEFINED, g_opcodeMnemonics[op] == nullptr) << op;
    if (g_opcodeMnemonics[op]) ++named;
  }
  EXPECT_EQ(named, 256 - 128 - 42 - 2);
  int operations = 0;
  for (uint32_t sub = 0; sub < 256; ++sub) {
    EXPECT_EQ(g_mathOps[sub] != nullptr, g_mathMnemonics[sub] != nullptr);
    EXPECT_EQ(g_packedOps[sub] != nullptr, g_packedMnemonics[sub] != nullptr);
    EXPECT_EQ(g_packedShiftOps[sub] != nullptr, g_packedShiftMnemonics[sub] != nullptr);
    EXPECT_EQ(g_floatOps[sub] != nullptr, g_floatMnemonics[sub] != nullptr);
    EXPECT_EQ(g_vectorOps[sub] != nullptr, g_vectorMnemonics[sub] != nullptr);
    operations += (g_mathOps[sub] != nullptr) + (g_packedOps[sub] != nullptr) + (g_packedShiftOps[sub] != nullptr) +
                  (g_floatOps[sub] != nullptr) + (g_vectorOps[sub] != nullptr);
  }
  EXPECT_EQ(operations, 12 + 48 + 7 + 38 + 2);
  EXPECT_STREQ(g_fenceMnemonics[0x09], "unfetch.tlb1");
}

// Each routine reads only its own instruction's bytes: an instruction at the
// very end of a block of exactly its length decodes without reading past.
TEST(DecoderTest, ReadsNoFurtherThanTheInstruction) {
  std::mt19937 random(7);
  for (uint32_t op = 0; op < 256; ++op) {
    for (uint32_t sub = 0; sub < 256; ++sub) {
      if (sub && (op < 0xE0 || op > 0xE5) && sub > 8) break;
      const auto code = std::make_unique<uint8_t[]>(g_instructionLength[op]);
      code[0] = static_cast<uint8_t>(op);
      for (uint32_t i = 1; i < g_instructionLength[op]; ++i) code[i] = static_cast<uint8_t>(random());
      if (g_instructionLength[op] > 1) code[1] = static_cast<uint8_t>(sub);
      DECODED_INSTRUCTION d;
      d.flags = DECODE_WANT_TEXT;
      DecodeInstruction(&d, code.get());
      EXPECT_LE(d.length, g_instructionLength[op]);
      EXPECT_LT(std::strlen(d.textMnemonic), sizeof d.textMnemonic);
      EXPECT_LT(std::strlen(d.textOperands), sizeof d.textOperands);
    }
  }
}

// --- the decoder against the interpreter

class DecoderInterpreterTest : public ProcessorTest {};

bool IsFlow(uint8_t op) { return op >= 0xD0 && op <= 0xD8; }

// The registers the decoder says the instruction may write: the
// destination (with rd + 1 for the pair operations only, the whole range of
// a "pop" with a count), and sp for everything that moves the stack.
std::set<uint32_t> NamedWrites(const DECODED_INSTRUCTION& d, const uint8_t* code) {
  std::set<uint32_t> out;
  if (d.regDest >= 0) {
    uint32_t n = 1;
    if (UsesRegisterPairs(code[0], code[1])) n = 2;
    if (code[0] == 0xDF) n = code[2];
    for (uint32_t i = 0; i < n; ++i) out.insert(static_cast<uint32_t>(d.regDest) + i);
  }
  if ((d.flags & (DECODED_PUSHES | DECODED_POPS)) || code[0] == 0x9A || code[0] == 0xD4 || code[0] == 0xD5 ||
      code[0] == 0xD8)
    out.insert(REG_SP);
  return out;
}

// What the decoder calls class 11 for its registers, the interpreter
// refuses: 0x800 and nothing changed.
TEST_F(DecoderInterpreterTest, RefusedByRegistersInBoth) {
  const std::vector<uint8_t> codes[] = {
      {0xDF, 250, 10},        {0xDE, 255, 2},          {0xE4, 0x10, 255, 4},       {0xE4, 0x35, 4, 255},
      {0xE4, 0x30, 255, 255}, {0xE5, 0x00, 255, 4, 6}, {0xE5, 0x01, 4, 255, 0x1B},
  };
  for (const auto& code : codes) {
    SCOPED_TRACE(testing::PrintToString(code));
    EXPECT_EQ(Decode(code).kind, DECODED_UNDEFINED);
    std::vector<uint8_t> program = code;
    program.push_back(0xFD);
    bench->Load(program);
    const Snapshot before(*bench);
    EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
    EXPECT_TRUE(Snapshot(*bench) == before);
  }
}

// The counterpart at the edge: a range ending at r255 and a pair at
// (r254, r255) are instructions in both.
TEST_F(DecoderInterpreterTest, AcceptedAtTheRegisterEdgeInBoth) {
  const std::vector<uint8_t> codes[] = {
      {0xDF, 250, 6}, {0xDE, 255, 1}, {0xDE, 0, 0}, {0xE4, 0x10, 254, 254}, {0xE4, 0x00, 255, 255},
      {0xE5, 0x00, 254, 254, 255}, {0xE5, 0x01, 254, 254, 0x1B},
  };
  const uint64_t top =
      ZCSMirel2::MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength);
  for (const auto& code : codes) {
    SCOPED_TRACE(testing::PrintToString(code));
    const DECODED_INSTRUCTION d = Decode(code);
    EXPECT_NE(d.kind, DECODED_UNDEFINED);
    std::vector<uint8_t> program = code;
    program.push_back(0xFD);
    C().Initialize(top - 64);
    bench->RefreshStack();
    bench->Load(program);
    EXPECT_EQ(bench->Run(), STATUS_MACHINE_INTERRUPT);
    EXPECT_EQ(C().m_ip.offset, d.length);
  }
}

// Every sub-opcode of every group with rd, rs and the fifth byte at the
// edges of the register file: the decoder's class 11 and the interpreter's
// refusal go together, a run advances by the decoded length and writes
// only the named destination (rd + 1 only for a pair operation), and the
// handler table behind the registers is never touched.
TEST_F(DecoderInterpreterTest, EverySubOpcodeAtTheRegisterEdges) {
  std::mt19937_64 random(115);
  const uint8_t edges[] = {2, 254, 255};
  for (uint32_t op = 0xE0; op <= 0xE5; ++op) {
    for (uint32_t sub = 0; sub < 256; ++sub) {
      for (const uint8_t rd : edges) {
        for (const uint8_t rs : edges) {
          for (const uint8_t b : {uint8_t{7}, uint8_t{255}}) {
            std::vector<uint8_t> code = {static_cast<uint8_t>(op), static_cast<uint8_t>(sub), rd, rs, b};
            code.resize(g_instructionLength[op]);
            SCOPED_TRACE(testing::PrintToString(code));
            const DECODED_INSTRUCTION d = Decode(code);
            code.push_back(0xFD);
            bench->Load(code);
            for (uint32_t r = 0; r < 256; ++r) bench->R(r) = random();
            const Snapshot before(*bench);
            const std::array<Handler, 256> handlers = std::to_array(C().m_handlers);
            C().m_handlers[op](&C());
            const uint32_t status = C().GetStatus();
            const Snapshot after(*bench);
            ASSERT_TRUE(std::to_array(C().m_handlers) == handlers);
            if (d.kind == DECODED_UNDEFINED || status) {
              ASSERT_EQ(status, STATUS_INVALID_INSTRUCTION) << d.textMnemonic;
              ASSERT_TRUE(after == before);
              if (d.kind != DECODED_UNDEFINED) { ASSERT_STREQ(d.textMnemonic, "???"); }
              continue;
            }
            ASSERT_EQ(C().m_ip.offset, d.length);
            const std::set<uint32_t> named = NamedWrites(d, code.data());
            for (uint32_t r = 0; r < 256; ++r)
              if (after.registers[r] != before.registers[r]) {
                ASSERT_TRUE(named.count(r)) << d.textMnemonic << " wrote r" << r;
              }
          }
        }
      }
    }
  }
}

TEST_F(DecoderInterpreterTest, LengthAndWritesAgreeWithTheInterpreter) {
  std::mt19937 random(92);
  std::vector<uint8_t> subs[6];
  for (uint32_t sub = 0; sub < 256; ++sub) {
    if (GroupMnemonic(0xE0, sub)) subs[0].push_back(static_cast<uint8_t>(sub));
    if (g_mathOps[sub]) subs[1].push_back(static_cast<uint8_t>(sub));
    if (g_packedOps[sub]) subs[2].push_back(static_cast<uint8_t>(sub));
    if (g_packedShiftOps[sub]) subs[3].push_back(static_cast<uint8_t>(sub));
    if (g_floatOps[sub]) subs[4].push_back(static_cast<uint8_t>(sub));
    if (g_vectorOps[sub]) subs[5].push_back(static_cast<uint8_t>(sub));
  }
  const uint64_t top =
      ZCSMirel2::MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + ProcessorBench::kStackLength);
  int ran = 0, refused = 0;
  for (uint32_t op = 0; op < 256; ++op) {
    for (int trial = 0; trial < 100; ++trial) {
      SCOPED_TRACE(testing::Message() << "opcode " << op << " trial " << trial);
      std::vector<uint8_t> code(kMaxInstructionLength);
      for (uint8_t& b : code) b = static_cast<uint8_t>(random());
      code[0] = static_cast<uint8_t>(op);
      // Mostly defined sub-opcodes, registers now and then at the top.
      if (op >= 0xE0 && op <= 0xE5 && random() % 8) code[1] = subs[op - 0xE0][random() % subs[op - 0xE0].size()];
      if (random() % 4 == 0) code[1 + random() % 4] = static_cast<uint8_t>(250 + random() % 6);
      // Small displacements now and then, so that some accesses succeed.
      if (op >= 0x80 && op <= 0x8B && g_instructionLength[op] >= 7 && random() % 2) {
        const uint32_t at = g_instructionLength[op] - 4;
        code[at] = static_cast<uint8_t>(random() % 64);
        code[at + 1] = code[at + 2] = code[at + 3] = 0;
      }
      const uint32_t length = g_instructionLength[op];
      code.resize(length);
      code.push_back(0xFD);

      C().Initialize(top);
      C().m_pMachine = &bench->vm;
      bench->RefreshStack();
      for (uint32_t r = 0; r < 256; ++r)
        bench->R(r) = random() % 2 ? random() % 8 : uint64_t{random()} << 32 | random();
      for (uint32_t r = 0; r < 16; ++r) bench->R(r) = bench->DataAddress(ProcessorBench::kDataBase + 8 * r);
      bench->R(REG_SP) = top - 64;
      bench->R(REG_BP) = top - 128;
      bench->Load(code);

      DECODED_INSTRUCTION d;
      d.flags = DECODE_WANT_TEXT;
      DecodeInstruction(&d, code.data());
      const Snapshot before(*bench);
      C().m_handlers[op](&C());
      const uint32_t status = C().GetStatus();
      const Snapshot after(*bench);

      constexpr uint32_t kFaults = STATUS_STACK_EXTENSION | STATUS_OBJECT_MODE | STATUS_READ_FAULT |
                                   STATUS_WRITE_FAULT | STATUS_INVALID_INSTRUCTION | STATUS_ZERO_DIVIDE |
                                   STATUS_MACHINE_INTERRUPT;
      if (d.kind == DECODED_UNDEFINED) {
        ++refused;
        EXPECT_TRUE(status & (STATUS_OBJECT_MODE | STATUS_INVALID_INSTRUCTION | STATUS_MACHINE_INTERRUPT));
        EXPECT_TRUE(after == before);
        continue;
      }
      if (status & STATUS_INVALID_INSTRUCTION) {
        // Only a group's sub-opcode without an operation.
        EXPECT_TRUE(op >= 0xE1 && op <= 0xE5) << d.textMnemonic;
        EXPECT_STREQ(d.textMnemonic, "???");
      }
      if ((status & kFaults) && op != 0x9A) {
        EXPECT_TRUE(after == before);
        continue;
      }
      ++ran;
      if (!IsFlow(static_cast<uint8_t>(op)) || op == 0xD6 || op == 0xD7) { EXPECT_EQ(C().m_ip.offset, d.length); }
      const std::set<uint32_t> named = NamedWrites(d, code.data());
      for (uint32_t r = 0; r < 256; ++r)
        if (after.registers[r] != before.registers[r]) { EXPECT_TRUE(named.count(r)) << d.textMnemonic << " wrote r" << r; }
    }
  }
  // Enough of them did run and enough were refused for the comparison to mean something.
  EXPECT_GT(ran, 5000);
  EXPECT_GT(refused, 128 * 100);
}

}  // namespace
