// The module builder: the bytes of every emitter, the function bracket,
// source positions, the images, and built code run by the interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_decoder.h"
#include "support/heap_balance.h"
#include "system/zsl_stub.h"
#include "tests/qlncs/module_file_writer.h"
#include "tests/qlncs/processor_test_support.h"

namespace qlncs_executable_module_maker_test {

using module_test::ModuleFileWriter;
using ZCSMirel2::ExecutableModuleMaker;
using Maker = ExecutableModuleMaker;
using Bytes = std::vector<uint8_t>;

// Reads the code stream by offset into a copy sized by the write position. ReadAt must leave that
// position alone, because tests call this between emits and then go on appending. The empty case
// is skipped, as data() of an empty vector may be null.
Bytes CodeOf(Maker& m) {
  Bytes bytes(m.GetCodePosition());
  if (!bytes.empty()) m.m_streamCode.ReadAt(0, bytes.data(), uint32_t(bytes.size()));
  return bytes;
}
// Same copy for the constant stream, sized by its length rather than by a code position. It
// includes pad bytes, so tests see the alignment as well as the text.
Bytes ConstOf(Maker& m) {
  Bytes bytes(m.m_streamConst.GetLength());
  if (!bytes.empty()) m.m_streamConst.ReadAt(0, bytes.data(), uint32_t(bytes.size()));
  return bytes;
}
// Gives the low n bytes of v, lowest first, which is the order operands have in the code.
// Le(0xFFFFFFFD, 4) gives FD FF FF FF, the form of an operand of -3. n stays at 8 or less here, so
// the shift never reaches 64 bits.
Bytes Le(uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
// Joins the parts in order, so an expectation can mix plain opcode bytes with Le operands:
// Cat({{0xD0}, Le(7, 4)}) is D0 07 00 00 00.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class MakerTest : public HeapBalancedTest {};

// A function begun again: the code from the offset on is forgotten with
// its source positions, relocations and naked-call references; the same
// code written again gives the bytes and records of one written once.
TEST_F(MakerTest, DroppedCodeLeavesTheRecordsOfTheCodeBeforeIt) {
  // Writes eight bytes: the move at 0 to 2 and the call at 3 to 7. Its source position is at 3 and
  // its naked reference at 4, so both lie before the cut made at offset 8.
  auto head = [](Maker& m) {
    m.EmitMove(1, 2);
    m.AddSourcePosition(m.GetCodePosition(), 0, 4);
    m.EmitNakedCall(u"head");
  };
  // Adds its source position first, at offset 8, exactly where the code is cut. That record must
  // go too, which shows that the cut takes in records at the offset itself and not just those
  // beyond it.
  auto tail = [](Maker& m) {
    m.AddSourcePosition(m.GetCodePosition(), 0, 9);
    m.EmitNakedCall(u"tail");
    m.EmitMove(3, 4);
  };
  Maker once, again;
  head(once);
  tail(once);
  head(again);
  const uint32_t start = again.GetCodePosition();
  const Bytes before = CodeOf(again);
  tail(again);
  // Adds a constant relocation behind the tail, so that the drop has one of each record kind to
  // remove.
  again.EmitLoadString(0, u"text");
  again.DropCodeFrom(start);
  EXPECT_EQ(CodeOf(again), before);
  EXPECT_EQ(again.m_arraySourcePosition.GetLength(), 1u);
  EXPECT_EQ(ModuleFileWriter::Offsets(again.m_arrayConstRelocation), (std::vector<uint32_t>{}));
  again.DropCodeFrom(again.GetCodePosition() + 10);  // past the end: nothing
  EXPECT_EQ(CodeOf(again), before);
  tail(again);
  // The compared bytes include the operand of the second naked call, so "tail" must get number 1
  // again after the drop, as it does in the maker that wrote it once.
  EXPECT_EQ(CodeOf(again), CodeOf(once));
  EXPECT_EQ(ModuleFileWriter::Offsets(again.m_arrayNakedReference),
            ModuleFileWriter::Offsets(once.m_arrayNakedReference));
  EXPECT_EQ(ModuleFileWriter::Offsets(again.m_arrayConstRelocation),
            ModuleFileWriter::Offsets(once.m_arrayConstRelocation));
  ASSERT_EQ(again.m_arraySourcePosition.GetLength(), once.m_arraySourcePosition.GetLength());
  // Compares field by field, which pins the offsets: a stale record left at 8 would shift the
  // entries or add a third one.
  for (uint32_t i = 0; i < once.m_arraySourcePosition.GetLength(); ++i) {
    EXPECT_EQ(again.m_arraySourcePosition[i].offsetCode, once.m_arraySourcePosition[i].offsetCode);
    EXPECT_EQ(again.m_arraySourcePosition[i].position, once.m_arraySourcePosition[i].position);
  }
}

// --- emitted bytes

TEST_F(MakerTest, EmittersWriteTheirExactBytes) {
  // Each case runs on a maker of its own, so code offsets start at 0. Jump operands count from the
  // end of the instruction: EmitJump(12) takes five bytes and stores 12 - 5 = 7, and
  // EmitJumpIfTrue(6, 100) takes six and stores 94. The label is printed when a case fails.
  struct Case {
    const char* what;
    std::function<void(Maker&)> emit;
    Bytes bytes;
  };
  const double pi = 3.14159265358979323846;
  // A quiet NaN with an extra low bit set. It is copied in by memcpy so that the bits stay as
  // written, and the "real nan" row then shows that the emitter keeps them instead of writing some
  // standard NaN.
  const uint64_t nan = 0x7FF8000000000001;
  double nanValue;
  std::memcpy(&nanValue, &nan, 8);
  // In the load and store rows the byte after the opcode holds the type value with the base number
  // shifted left by three: type 0x01 and base 2 give 0x01 | 0x10 = 0x11, type 0x07 and base 15
  // give 0x7F. A base of 16 or more takes the index byte for its own number, so the index 5 passed
  // in "load base 16" is not written. Base 9 has opcodes of its own, which carry the displacement
  // even when it is 0, as "load bp" shows.
  const Case cases[] = {
      {"int 0", [](Maker& m) { m.EmitLoadInteger(5, 0); }, {0x90, 5, 0xF0}},
      {"int 1", [](Maker& m) { m.EmitLoadInteger(5, 1); }, {0x90, 5, 0xF1}},
      {"int -1", [](Maker& m) { m.EmitLoadInteger(5, -1); }, {0x90, 5, 0xF2}},
      {"int max32", [](Maker& m) { m.EmitLoadInteger(7, 2147483647); }, Cat({{0x98, 7, 0xF0}, Le(0x7FFFFFFF, 4)})},
      {"int -max32", [](Maker& m) { m.EmitLoadInteger(7, -2147483647); }, Cat({{0x98, 7, 0xF0}, Le(0x80000001, 4)})},
      {"int min32", [](Maker& m) { m.EmitLoadInteger(7, -2147483647 - 1); },
       Cat({{0x9B, 7}, Le(0xFFFFFFFF80000000, 8)})},
      {"int 2^31", [](Maker& m) { m.EmitLoadInteger(7, 2147483648); }, Cat({{0x9B, 7}, Le(0x80000000, 8)})},
      {"int min64", [](Maker& m) { m.EmitLoadInteger(7, INT64_MIN); }, Cat({{0x9B, 7}, Le(0x8000000000000000, 8)})},
      {"int 2", [](Maker& m) { m.EmitLoadInteger(255, 2); }, Cat({{0x98, 255, 0xF0}, Le(2, 4)})},
      {"real 0", [](Maker& m) { m.EmitLoadReal(3, 0.0); }, {0x90, 3, 0xF0}},
      {"real -0", [](Maker& m) { m.EmitLoadReal(3, -0.0); }, {0x90, 3, 0xF0}},
      {"real 1", [](Maker& m) { m.EmitLoadReal(3, 1.0); }, {0x90, 3, 0xF9}},
      {"real pi", [pi](Maker& m) { m.EmitLoadReal(3, pi); }, {0x90, 3, 0xFA}},
      {"real near pi", [pi](Maker& m) { m.EmitLoadReal(3, pi + 4e-15); }, {0x90, 3, 0xFA}},
      {"real nan", [nanValue](Maker& m) { m.EmitLoadReal(3, nanValue); }, Cat({{0x9B, 3}, Le(nan, 8)})},
      {"real 2.5", [](Maker& m) { m.EmitLoadReal(3, 2.5); }, Cat({{0x9B, 3}, Le(0x4004000000000000, 8)})},
      {"real -1", [](Maker& m) { m.EmitLoadReal(3, -1.0); }, Cat({{0x9B, 3}, Le(0xBFF0000000000000, 8)})},
      {"immediate", [](Maker& m) { m.EmitLoadImmediate(9, 0x0102030405060708); },
       {0x9B, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"move", [](Maker& m) { m.EmitMove(1, 2); }, {0x90, 1, 2}},
      {"move same", [](Maker& m) { m.EmitMove(4, 4); }, {}},
      {"null string", [](Maker& m) { m.EmitLoadString(7, nullptr); }, {0x90, 0, 0xF0}},
      {"add", [](Maker& m) { m.EmitAddImmediate(1, 2, -3); }, Cat({{0x98, 1, 2}, Le(0xFFFFFFFD, 4)})},
      {"mul", [](Maker& m) { m.EmitMulImmediate(1, 2, 10); }, Cat({{0x99, 1, 2}, Le(10, 4)})},
      {"add.sp", [](Maker& m) { EXPECT_EQ(m.EmitAddSP(-24), 1u); }, Cat({{0x9A}, Le(0xFFFFFFE8, 4)})},
      {"push", [](Maker& m) { m.EmitPush(200); }, {0xDC, 200}},
      {"pop", [](Maker& m) { m.EmitPop(201); }, {0xDD, 201}},
      {"push range", [](Maker& m) { m.EmitPushRange(16, 4); }, {0xDE, 16, 4}},
      {"pop range", [](Maker& m) { m.EmitPopRange(16, 4); }, {0xDF, 16, 4}},
      {"jump", [](Maker& m) { EXPECT_EQ(m.EmitJump(0), 5u); }, Cat({{0xD0}, Le(0xFFFFFFFB, 4)})},
      {"jump ahead", [](Maker& m) { m.EmitJump(12); }, Cat({{0xD0}, Le(7, 4)})},
      {"jump if true", [](Maker& m) { EXPECT_EQ(m.EmitJumpIfTrue(6, 100), 6u); }, Cat({{0xD3, 6}, Le(94, 4)})},
      {"jump if false", [](Maker& m) { EXPECT_EQ(m.EmitJumpIfFalse(6), 6u); }, Cat({{0xD2, 6}, Le(0xFFFFFFFA, 4)})},
      {"naked call", [](Maker& m) { m.EmitNakedCall(u"f"); }, Cat({{0xD6}, Le(0, 4)})},
      {"return", [](Maker& m) { m.EmitReturn(); }, {0xD8}},
      {"math", [](Maker& m) { m.EmitMathOp(0x0C, 1, 2); }, {0xE1, 0x0C, 1, 2}},
      {"mask non-zero", [](Maker& m) { m.EmitMaskNonZero(); }, {0xE2, 0x42, 0x00, 0xF0}},
      {"bytes", [](Maker& m) {
         m.EmitBytes2(1, 2);
         m.EmitBytes3(3, 4, 5);
         m.EmitBytes4(6, 7, 8, 9);
         const uint8_t more[] = {10, 11};
         m.EmitBytes(more, 2);
         // A zero length must write nothing and leave the null pointer unread.
         m.EmitBytes(nullptr, 0);
       },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      // Loads: bp with and without an index; other bases by index and
      // displacement; a base of 16 or more through field 15.
      {"load bp index", [](Maker& m) { m.EmitLoad(1, 0x25, 9, 8, 3); }, Cat({{0x89, 0x25, 3, 1}, Le(8, 4)})},
      {"load bp", [](Maker& m) { m.EmitLoad(1, 0x05, 9, 0, -1); }, Cat({{0x88, 0x05, 1}, Le(0, 4)})},
      {"load index disp", [](Maker& m) { m.EmitLoad(1, 0x81, 2, -4, 0x83); },
       Cat({{0x83, 0x91, 0x83, 1}, Le(0xFFFFFFFC, 4)})},
      {"load index", [](Maker& m) { m.EmitLoad(1, 0x01, 2, 0, 3); }, {0x82, 0x11, 3, 1}},
      {"load disp", [](Maker& m) { m.EmitLoad(1, 0x07, 15, 16, -1); }, Cat({{0x81, 0x7F, 1}, Le(16, 4)})},
      {"load plain", [](Maker& m) { m.EmitLoad(1, 0x00, 0, 0, -1); }, {0x80, 0x00, 1}},
      {"load base 16", [](Maker& m) { m.EmitLoad(1, 0x00, 16, 0, 5); }, {0x82, 0x78, 16, 1}},
      {"load base 40 disp", [](Maker& m) { m.EmitLoad(1, 0x03, 40, 12, -1); },
       Cat({{0x83, 0x7B, 40, 1}, Le(12, 4)})},
      {"store bp", [](Maker& m) { m.EmitStore(1, 0x05, 9, -8); }, Cat({{0x8A, 0x05, 1}, Le(0xFFFFFFF8, 4)})},
      {"store disp", [](Maker& m) { m.EmitStore(1, 0x01, 2, 4); }, Cat({{0x85, 0x11, 1}, Le(4, 4)})},
      {"store plain", [](Maker& m) { m.EmitStore(1, 0x00, 14, 0); }, {0x84, 0x70, 1}},
      {"store base 16", [](Maker& m) { m.EmitStore(1, 0x00, 16, 0); }, {0x86, 0x78, 16, 1}},
      {"store base 200 disp", [](Maker& m) { m.EmitStore(1, 0x00, 200, 8); }, Cat({{0x87, 0x78, 200, 1}, Le(8, 4)})},
  };
  for (const Case& c : cases) {
    Maker m;
    c.emit(m);
    EXPECT_EQ(CodeOf(m), c.bytes) << c.what;
    // Checked after CodeOf has read the stream: the write position must still be at the end, or
    // the next emit would land inside code already written.
    EXPECT_EQ(m.m_streamCode.GetPosition(), m.m_streamCode.GetLength()) << c.what;
  }
}

TEST_F(MakerTest, LoadStringPadsTheConstantsAndRelocatesTheImmediate) {
  Maker m;
  const uint8_t odd[] = {0xAA, 0xBB, 0xCC};
  // Three bytes make the constant stream odd, so the 16-bit text that follows needs a pad byte to
  // start on an even offset.
  m.m_streamConst.Write(odd, 3);
  m.EmitReturn();
  m.EmitLoadString(9, u"abc");
  // One pad byte, then 3 units and two zero units: 10 bytes at offset 4.
  EXPECT_EQ(ConstOf(m), (Bytes{0xAA, 0xBB, 0xCC, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
  // The destination byte is 0 although register 9 was asked for: a string load goes to register 0.
  // The low half of the immediate is the text's offset 4, and the bits that will take the module's
  // slot are still zero.
  EXPECT_EQ(CodeOf(m), Cat({{0xD8, 0x9B, 0}, Le(0x0500000000000004, 8)}));
  // The relocation points at the immediate and not at the instruction: the load starts at 1, after
  // the return, and its opcode and register take two bytes, which gives 3.
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayConstRelocation), (std::vector<uint32_t>{3}));
  // An even stream gets no pad; the empty text still takes its two units.
  m.EmitLoadString(0, u"");
  EXPECT_EQ(m.m_streamConst.GetLength(), 18u);
  // The second load starts at 1 + 10 = 11, so its immediate is at 13. Its text begins at 14, the
  // length of the constants before it, which is the 0x0E in the code below.
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayConstRelocation), (std::vector<uint32_t>{3, 13}));
  Bytes code = CodeOf(m);
  EXPECT_EQ(Bytes(code.begin() + 11, code.end()), Cat({{0x9B, 0}, Le(0x050000000000000E, 8)}));

  // Relocation gives the immediate the module's slot.
  ASSERT_EQ(m.FinishImages(), 0u);
  MSystem::SSortedStringArray classes, naked;
  m.Relocate(6, classes, naked);
  uint64_t address;
  std::memcpy(&address, m.m_imageCode.GetBuffer() + 3, 8);
  // Slot 6 has gone into the upper half next to the 05 byte, while the offset 4 in the lower half
  // is unchanged.
  EXPECT_EQ(address, 0x0500000600000004u);
}

TEST_F(MakerTest, PatchesWriteInsideTheCodeAndKeepAppendingAtTheEnd) {
  Maker m;
  m.EmitLoadInteger(1, 5);
  // Both emitters return a place to patch, but of different kinds. The jump returns the position
  // after itself, here 7 + 6 = 13, which is the base of its displacement; EmitAddSP returns the
  // offset of its immediate, here 14.
  const uint32_t after = m.EmitJumpIfFalse(1);
  const uint32_t immediate = m.EmitAddSP(0);
  m.EmitReturn();
  const uint32_t target = m.GetCodePosition();
  // The target is 19, so 19 - 13 = 6 is written into the four bytes just before `after`. Passing
  // the start of the jump instead would overwrite the instruction before it.
  m.PatchJump(after, target);
  m.PatchUInt32(immediate, 0xFFFFFFF8);
  // Emitted between patches to show that a patch puts the write position back: this return must
  // land at 19, behind the first one.
  m.EmitReturn();
  const uint8_t bytes[] = {0xFE, 0xFE};
  m.PatchBytes(0, bytes, 2);
  EXPECT_EQ(CodeOf(m), Cat({{0xFE, 0xFE, 0xF0}, Le(5, 4), {0xD2, 1}, Le(target - after, 4), {0x9A},
                            Le(0xFFFFFFF8, 4), {0xD8, 0xD8}}));
  EXPECT_EQ(m.m_streamCode.GetPosition(), m.GetCodePosition());
}

// --- functions, source positions, naked names

TEST_F(MakerTest, TheFunctionBracketFillsTheFunctionTable) {
  Maker m;
  m.EmitReturn();
  // The first f covers offsets 1 to 3, g covers 4, and the second f covers 5 to 10. The lookups by
  // offset at the end of the test rest on these ranges.
  m.BeginFunction(u"f");
  m.EmitPush(1);
  m.EmitReturn();
  m.EndFunction();
  m.BeginFunction(u"g");
  m.EmitReturn();
  m.EndFunction();
  m.BeginFunction(u"f");  // a second f replaces the first record
  m.EmitPop(1);
  m.EmitPop(2);
  m.EmitPop(3);
  m.EndFunction();
  // Two records and not three, since the table is keyed by name and a repeated name reuses its
  // entry.
  ASSERT_EQ(m.m_tableFunction.GetLength(), 2u);
  const Maker::FUNCTION_INFO* f = m.m_tableFunction.FindValue(u"f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->flags, 0x20u);
  EXPECT_EQ(f->offsetCode, 5u);
  EXPECT_EQ(f->sizeCode, 6);
  EXPECT_EQ(f->sizeAttribute, 0u);
  // EndFunction empties the name but leaves the pointer, so the name is what tells an open
  // function from a closed one. A pointer that is not null does not mean that a function is still
  // open.
  EXPECT_EQ(m.m_pCurrentFunction, f);  // kept after EndFunction
  EXPECT_TRUE(m.m_strFunction.IsEmpty());
  // Cancelling after the end changes nothing; a second end either.
  m.CancelFunction();
  m.EndFunction();
  EXPECT_EQ(m.m_tableFunction.GetLength(), 2u);
  EXPECT_EQ(m.m_tableFunction.FindValue(u"f")->sizeCode, 6);
  EXPECT_EQ(m.m_pCurrentFunction, nullptr);
  // Cancelling an open function drops it.
  m.BeginFunction(u"h");
  m.EmitReturn();
  m.CancelFunction();
  EXPECT_EQ(m.m_tableFunction.Find(u"h"), -1);
  EXPECT_EQ(m.FindFunctionByOffset(6), std::u16string(u"f"));
  EXPECT_EQ(m.FindFunctionByOffset(4), std::u16string(u"g"));
  EXPECT_EQ(m.FindFunctionByOffset(3), nullptr);  // the first f's record was replaced
}

TEST_F(MakerTest, ClearClosesAnOpenFunction) {
  Maker m;
  m.BeginFunction(u"f");
  m.EmitReturn();
  // Clearing the table takes away the record that the current-function pointer refers to, so the
  // pointer must be reset along with it. Otherwise the EndFunction below would write a size
  // through a stale pointer.
  m.Clear();
  m.EndFunction();  // the record went with the table: nothing is written
  EXPECT_EQ(m.m_pCurrentFunction, nullptr);
  EXPECT_EQ(m.m_tableFunction.GetLength(), 0u);
}

TEST_F(MakerTest, SourcePositionsStaySortedAndAreFoundAtOrBelow) {
  Maker m;
  // Null is returned only for the empty list here; once there are entries, an offset below the
  // first one still finds the first, as the cases for 0 and 9 show.
  EXPECT_EQ(m.FindSourcePosition(0), nullptr);
  m.AddSourcePosition(10, 1, 100);
  m.AddSourcePosition(20, 2, 200);
  m.AddSourcePosition(15, 3, 150);        // inserted before 20
  m.AddSourcePosition(15, 4, 151);        // after the first 15
  m.AddSourcePosition(0x80000000, 5, 0);  // unsigned order
  m.AddSourcePosition(12, 6, 120);
  std::vector<uint32_t> order;
  // The record numbers serve as tags in the order of the calls, so reading them back shows where
  // each entry was inserted, even for the two that share offset 15.
  for (uint32_t i = 0; i < m.m_arraySourcePosition.GetLength(); ++i) order.push_back(m.m_arraySourcePosition[i].codeRecord);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 6, 3, 4, 2, 5}));
  struct Case {
    uint32_t offset;
    uint32_t record;
  };
  // Offset 14 falls back to the entry at 12. Offset 15 gives record 4, the later of the two equal
  // entries. The last two cases sit on both sides of 0x80000000: with a signed comparison that
  // entry would sort before 10 and the lookups would go wrong.
  for (Case c : {Case{0, 1}, Case{9, 1}, Case{10, 1}, Case{14, 6}, Case{15, 4}, Case{19, 4}, Case{20, 2},
                 Case{0x7FFFFFFF, 2}, Case{0xFFFFFFFF, 5}}) {
    const Maker::SOURCE_POSITION* p = m.FindSourcePosition(c.offset);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->codeRecord, c.record) << c.offset;
  }
}

TEST_F(MakerTest, NakedFunctionsAreInternedOnce) {
  Maker m;
  m.EmitNakedCall(u"print");
  m.EmitNakedCall(u"exit");
  m.EmitNakedCall(u"print");
  // Interning a known name returns its existing index and adds nothing, which is why the third
  // call above has operand 0 like the first.
  EXPECT_EQ(m.InternNakedFunction(u"exit"), 1u);
  EXPECT_EQ(m.InternNakedFunction(u"__nks_add_ref"), 2u);  // the compiler's own imports are allowed here
  EXPECT_EQ(ModuleFileWriter::Names(m.m_arrayNakedFunction), (std::vector<std::u16string>{u"print", u"exit", u"__nks_add_ref"}));
  // Each call is five bytes with its operand one byte in, so calls at 0, 5 and 10 give references
  // at 1, 6 and 11.
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayNakedReference), (std::vector<uint32_t>{1, 6, 11}));
  EXPECT_EQ(CodeOf(m), Cat({{0xD6}, Le(0, 4), {0xD6}, Le(1, 4), {0xD6}, Le(0, 4)}));
  // Takes the offset as given and does not compare it with the code, which ends at 15 here.
  m.AddNakedReference(40);
  EXPECT_EQ(m.m_arrayNakedReference.GetLength(), 4u);
}

TEST_F(MakerTest, HeaderAndClass) {
  Maker m;
  m.InitializeHeader();
  const uint32_t expected[9] = {1, 64, 257, 0, 4096, 4096, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // Compares the first 36 bytes of the header as nine 32-bit words, so the order and width of the
  // leading fields are fixed along with their values. Moving a field breaks this test even if its
  // value is right.
  EXPECT_EQ(std::memcmp(&m.m_header, expected, sizeof expected), 0);
  EXPECT_STREQ(m.GetClassName(), "ZCSMirel2::ExecutableModuleMaker");
  EXPECT_TRUE(m.IsKindOf(&ZCSMirel2::ExecutableModule::m_RuntimeClass));
  EXPECT_TRUE(m.IsKindOf(&ZSLObject::m_RuntimeClass));
}

// --- images

TEST_F(MakerTest, FinishImagesCopiesEveryStreamAndTheCodeIntoCompanionOne) {
  Maker m;
  m.EmitLoadInteger(1, 1000);
  m.EmitReturn();
  m.EmitLoadString(0, u"x");
  const uint8_t global[] = {1, 2, 3}, shared[] = {9};
  m.m_streamGlobal.Write(global, 3);
  m.m_streamShared.Write(shared, 1);
  ASSERT_EQ(m.FinishImages(), 0u);
  const Bytes code = CodeOf(m);
  EXPECT_EQ(ModuleFileWriter::Bytes(m.m_imageCode), code);
  EXPECT_EQ(ModuleFileWriter::Bytes(m.m_imageGlobal), (Bytes{1, 2, 3}));
  // One unit for the letter and two zero units make six bytes. The stream was empty before, so
  // there is no pad.
  EXPECT_EQ(ModuleFileWriter::Bytes(m.m_imageConst), (Bytes{'x', 0, 0, 0, 0, 0}));
  EXPECT_EQ(ModuleFileWriter::Bytes(m.m_imageShared), (Bytes{9}));
  ASSERT_NE(m.m_imageCode.GetCompanion1(), nullptr);
  ASSERT_NE(m.m_imageCode.GetCompanion0(), nullptr);
  EXPECT_EQ(Bytes(m.m_imageCode.GetCompanion1(), m.m_imageCode.GetCompanion1() + code.size()), code);
  // Companion 0 has the size of the code but starts out as zeros, while companion 1 is a full copy
  // of the code.
  EXPECT_EQ(Bytes(m.m_imageCode.GetCompanion0(), m.m_imageCode.GetCompanion0() + code.size()), Bytes(code.size(), 0));
  // The streams keep their contents and go on growing.
  m.EmitReturn();
  EXPECT_EQ(CodeOf(m).size(), code.size() + 1);
  // An empty builder finishes with empty images.
  Maker empty;
  EXPECT_EQ(empty.FinishImages(), 0u);
  EXPECT_EQ(empty.m_imageCode.GetLength(), 0u);
}

TEST_F(MakerTest, InstructionsAndPatchesAcrossTheStreamsBlocks) {
  Maker m;
  Bytes expected;
  const uint8_t nop = 0xFE;
  // Fills the first block up to its last three bytes. The ten-byte instruction that follows then
  // has three bytes in the first block and seven in the second.
  for (uint32_t i = 0; i < MSystem::SSmartBuffer::kBlockSize - 3; ++i) m.EmitBytes(&nop, 1);
  expected.assign(MSystem::SSmartBuffer::kBlockSize - 3, 0xFE);
  m.EmitLoadImmediate(4, 0x1122334455667788);  // straddles the first block's end
  const Bytes move = Cat({{0x9B, 4}, Le(0x1122334455667788, 8)});
  expected.insert(expected.end(), move.begin(), move.end());
  // The patch crosses the boundary as well, two bytes on either side. It overwrites the register
  // byte and the first three bytes of the immediate, which does not matter here since the code is
  // only compared and never run.
  m.PatchUInt32(MSystem::SSmartBuffer::kBlockSize - 2, 0xA1B2C3D4);
  const Bytes patch = Le(0xA1B2C3D4, 4);
  std::copy(patch.begin(), patch.end(), expected.begin() + (MSystem::SSmartBuffer::kBlockSize - 2));
  EXPECT_EQ(CodeOf(m), expected);
  ASSERT_EQ(m.FinishImages(), 0u);
  EXPECT_EQ(ModuleFileWriter::Bytes(m.m_imageCode), expected);
  EXPECT_EQ(Bytes(m.m_imageCode.GetCompanion1(), m.m_imageCode.GetCompanion1() + expected.size()), expected);
}

// The hooks fail the n-th allocation from now on.
int g_allocationsLeft = -1;
// Holds the hook that was in place before. It must be set before CountedMalloc is installed,
// because CountedMalloc calls through it.
void* (*g_realMalloc)(size_t) = nullptr;
void* CountedMalloc(size_t size) {
  // The count stays at 0 once it gets there, so later requests fail too until the hook is taken
  // out. With a count of 2, two requests succeed and the third and those after it return null.
  if (g_allocationsLeft == 0) return nullptr;
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  return g_realMalloc(size);
}

TEST_F(MakerTest, FinishImagesStopsWhenAnImageOrCompanionCannotBeHad) {
  // Four images, then the two companions: six allocations.
  for (int fail = 0; fail < 6; ++fail) {
    Maker m;
    m.EmitLoadInteger(1, 1000);
    m.EmitLoadString(0, u"text");
    const uint8_t global[] = {1, 2, 3};
    m.m_streamGlobal.Write(global, 3);
    m.m_streamShared.Write(global, 3);
    // The hook goes in only after the streams are filled, so that the count covers the allocations
    // of FinishImages and nothing before it.
    g_realMalloc = zsl_stub_malloc;
    g_allocationsLeft = fail;
    zsl_stub_malloc = CountedMalloc;
    const uint32_t result = m.FinishImages();
    // Taken out before the checks. The count is still 0 at this point, so the second FinishImages
    // below gets memory only because the hook is gone.
    zsl_stub_malloc = g_realMalloc;
    EXPECT_EQ(result, 1u) << fail;
    // Whichever step failed, the images made before it must be released too: with fail at 5, four
    // images and one companion already existed. The streams are kept, which is what lets the
    // second call succeed.
    EXPECT_EQ(m.m_imageCode.GetBuffer(), nullptr) << fail;
    EXPECT_EQ(m.m_imageCode.GetCompanion1(), nullptr) << fail;
    EXPECT_EQ(m.m_imageShared.GetLength(), 0u) << fail;
    // With memory again it finishes.
    EXPECT_EQ(m.FinishImages(), 0u);
    EXPECT_EQ(m.m_imageShared.GetLength(), 3u);
  }
}

TEST_F(MakerTest, ABuiltModuleWrittenAndReadBackIsTheSame) {
  Maker m;
  m.InitializeHeader();
  m.BeginFunction(u"main");
  m.EmitLoadString(0, u"hello");
  m.EmitNakedCall(u"print");
  m.EmitReturn();
  m.EndFunction();
  // The first character lies outside the 16-bit range and takes two UTF-16 units, so a name table
  // that mixed up characters and units would not survive the round trip.
  m.BeginFunction(u"\U0001F600 name");
  m.EmitLoadReal(1, 2.5);
  m.EmitNakedCall(u"exit");
  m.EmitReturn();
  m.EndFunction();
  const uint8_t global[] = {1, 2, 3, 4};
  m.m_streamGlobal.Write(global, 4);
  ASSERT_EQ(m.FinishImages(), 0u);
  ZCSMirel2::ExecutableModule read;
  ASSERT_EQ(module_test::ReadModuleFrom(read, ModuleFileWriter().Module(m).Finish()), 0u);
  module_test::ExpectSameModule(m, read);
  // The first function is a string load of 10 bytes, a call of 5 and a return of 1, so the second
  // starts at 16.
  EXPECT_EQ(read.m_tableFunction.FindValue(u"\U0001F600 name")->offsetCode, 16u);
}

// --- emitted code decoded

// Each emitter's bytes decode to one instruction (or none, or the pair a
// string load does not make) whose listing names the operands given.
TEST_F(MakerTest, EveryEmittersBytesDecodeToItsOperands) {
  using namespace ZCSMirel2Processor;
  struct Case {
    std::function<void(Maker&)> emit;
    const char* listing;  // "mnemonic operands" of each instruction, "; " between them
  };
  // Jumps list their displacement, not their target: EmitJump(100) shows 100 - 5 = 95. Register
  // numbers and constants share one byte, so destination 250, which is 0xFA, is listed as #pi. A
  // base of 16 or more is listed as zp plus that register as an index, which gives the right
  // address only while zp holds 0. The blank after "ret" is the separator with no operands behind
  // it.
  const Case cases[] = {
      {[](Maker& m) { m.EmitMove(1, 255); }, "move r1,r255"},
      {[](Maker& m) { m.EmitMove(0, 9); }, "move acc,bp"},
      {[](Maker& m) { m.EmitMove(7, 7); }, ""},
      {[](Maker& m) { m.EmitLoadImmediate(200, 0x123456789ABCDEF0); }, "move r200,0x123456789ABCDEF0"},
      {[](Maker& m) { m.EmitLoadInteger(5, 0); }, "move r5,#zero"},
      {[](Maker& m) { m.EmitLoadInteger(5, 1); }, "move r5,#one"},
      {[](Maker& m) { m.EmitLoadInteger(5, -1); }, "move r5,#fill"},
      {[](Maker& m) { m.EmitLoadInteger(5, 2147483647); }, "add r5,#zero,2147483647"},
      {[](Maker& m) { m.EmitLoadInteger(5, -2147483647); }, "add r5,#zero,-2147483647"},
      {[](Maker& m) { m.EmitLoadInteger(5, -2147483647 - 1); }, "move r5,0xFFFFFFFF80000000"},
      {[](Maker& m) { m.EmitLoadReal(3, 0.0); }, "move r3,#zero"},
      {[](Maker& m) { m.EmitLoadReal(3, 1.0); }, "move r3,#1.0"},
      {[](Maker& m) { m.EmitLoadReal(3, 3.14159265358979323846); }, "move r3,#pi"},
      {[](Maker& m) { m.EmitLoadReal(3, 2.5); }, "move r3,0x4004000000000000"},
      {[](Maker& m) { m.EmitLoadString(3, u"ab"); }, "move acc,0x0500000000000000"},
      {[](Maker& m) { m.EmitAddImmediate(1, 2, -3); }, "add r1,r2,-3"},
      {[](Maker& m) { m.EmitMulImmediate(250, 8, 2147483647); }, "mul #pi,sp,2147483647"},
      {[](Maker& m) { m.EmitAddSP(-24); }, "add.sp -24"},
      {[](Maker& m) { m.EmitPush(200); }, "push r200"},
      {[](Maker& m) { m.EmitPop(13); }, "pop xp"},
      {[](Maker& m) { m.EmitPushRange(16, 4); }, "push r16,4"},
      {[](Maker& m) { m.EmitPopRange(16, 4); }, "pop r16,4"},
      {[](Maker& m) { m.EmitJump(0); }, "jump -5"},
      {[](Maker& m) { m.EmitJump(100); }, "jump 95"},
      {[](Maker& m) { m.EmitJumpIfTrue(6, 0); }, "cjump r6,-6"},
      {[](Maker& m) { m.EmitJumpIfFalse(6); }, "cnjump r6,-6"},
      {[](Maker& m) { m.EmitNakedCall(u"f"); }, "syscall 0"},
      {[](Maker& m) { m.EmitReturn(); }, "ret "},
      {[](Maker& m) { m.EmitMathOp(0x00, 1, 2); }, "fabs r1,r2"},
      {[](Maker& m) { m.EmitMaskNonZero(); }, "pcmp.ne.sd acc,#zero"},
      {[](Maker& m) { m.EmitLoad(1, 0x25, 9, 8, 3); }, "load.uint32 r1,[bp+r3*2+8]"},
      {[](Maker& m) { m.EmitLoad(1, 0x05, 9, -4, -1); }, "load.uint32 r1,[bp-4]"},
      {[](Maker& m) { m.EmitLoad(1, 0x81, 2, -4, 0x83); }, "load.int32 r1,[r2+r3*8-4]"},
      {[](Maker& m) { m.EmitLoad(1, 0x01, 2, 0, 3); }, "load.int32 r1,[r2+r3*1]"},
      {[](Maker& m) { m.EmitLoad(1, 0x07, 15, 16, -1); }, "load.uint8 r1,[zp+16]"},
      {[](Maker& m) { m.EmitLoad(1, 0x00, 0, 0, -1); }, "load.64 r1,[acc]"},
      {[](Maker& m) { m.EmitLoad(1, 0x00, 40, 12, 7); }, "load.64 r1,[zp+r40*1+12]"},
      {[](Maker& m) { m.EmitLoad(1, 0x04, 127, 0, -1); }, "load.float r1,[zp+r127*1]"},
      {[](Maker& m) { m.EmitStore(1, 0x05, 9, -8); }, "store.uint32 [bp-8],r1"},
      {[](Maker& m) { m.EmitStore(1, 0x01, 2, 4); }, "store.int32 [r2+4],r1"},
      {[](Maker& m) { m.EmitStore(1, 0x00, 14, 0); }, "store.64 [yp],r1"},
      {[](Maker& m) { m.EmitStore(1, 0x00, 16, 0); }, "store.64 [zp+r16*1],r1"},
      {[](Maker& m) { m.EmitStore(1, 0x02, 100, 8); }, "store.int16 [zp+r100*1+8],r1"},
  };
  for (const Case& c : cases) {
    Maker m;
    c.emit(m);
    const Bytes code = CodeOf(m);
    std::string listing;
    for (size_t at = 0; at < code.size();) {
      DECODED_INSTRUCTION d{};
      d.flags = DECODE_WANT_TEXT;
      // The length comes from the opcode and is checked against the bytes left before decoding, so
      // a truncated instruction fails the test instead of making the decoder read past the vector.
      ASSERT_LE(g_instructionLength[code[at]], code.size() - at) << c.listing;
      DecodeInstruction(&d, code.data() + at);
      ASSERT_NE(d.kind, DECODED_UNDEFINED) << c.listing;
      // The decoder must agree with the length table. The loop advances by this length, so a wrong
      // value would put the next opcode in the middle of an operand.
      ASSERT_EQ(d.length, g_instructionLength[code[at]]) << c.listing;
      if (!listing.empty()) listing += "; ";
      listing += std::string(d.textMnemonic) + " " + d.textOperands;
      at += d.length;
    }
    EXPECT_EQ(listing, c.listing);
  }
}

// --- built code run by the interpreter

class MakerRunTest : public vm_test::ProcessorTest {
 protected:
  // Runs the built code up to the first status bit; the status.
  uint32_t Run(Maker& m) {
    bench->Load(CodeOf(m));
    return bench->Run();
  }
};

TEST_F(MakerRunTest, LoadsOfConstantsGiveTheirValues) {
  // The values sit on both sides of the switch between forms: 2147483647 and -2147483647 are added
  // to zero as 32-bit operands, while -2147483648 and 2147483648 are written as 64-bit immediates.
  const int64_t integers[] = {0, 1, -1, 2, -2, 2147483647, -2147483647, -2147483647 - 1, 2147483648, INT64_MIN, INT64_MAX};
  const double reals[] = {0.0, -0.0, 1.0, 3.14159265358979323846, 2.5, -1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 1e-300};
  Maker m;
  uint8_t reg = 20;
  for (int64_t v : integers) m.EmitLoadInteger(reg++, v);
  for (double x : reals) m.EmitLoadReal(reg++, x);
  m.EmitLoadImmediate(reg++, 0xFEDCBA9876543210);
  // Register 25 holds the sixth integer, 2147483647: the integers fill 20 to 30, the reals 31 to
  // 39, and the immediate goes to 40.
  m.EmitMove(60, 25);
  // Writes no code, so register 61 must keep the value put there before the run.
  m.EmitMove(61, 61);
  m.EmitAddImmediate(62, 25, -7);
  m.EmitMulImmediate(63, 25, -3);
  const uint8_t stop = 0xFD;
  m.EmitBytes(&stop, 1);
  C().m_registers[61] = 0x61;
  EXPECT_EQ(Run(m) & 0x40000000u, 0x40000000u);
  // Walks the registers again in the order of the emits; the two loops and the check of the
  // immediate rely on that order.
  reg = 20;
  for (int64_t v : integers) EXPECT_EQ(bench->R(reg++), uint64_t(v)) << v;
  for (double x : reals) {
    // -0.0 is written as #zero: +0.0 comes out.
    const double expected = x == 0.0 ? 0.0 : x;
    // Compared as bits, since a NaN is not equal to itself and a comparison of doubles would fail
    // on it.
    EXPECT_EQ(bench->R(reg++), vm_test::Bits(expected)) << x;
  }
  EXPECT_EQ(bench->R(reg), 0xFEDCBA9876543210u);
  EXPECT_EQ(bench->R(60), uint64_t(2147483647));
  EXPECT_EQ(bench->R(61), 0x61u);
  EXPECT_EQ(bench->R(62), uint64_t(2147483640));
  // The product, -6442450941, does not fit in 32 bits, so this also shows that the multiplication
  // is done in 64 bits.
  EXPECT_EQ(bench->R(63), uint64_t(int64_t{2147483647} * -3));
}

TEST_F(MakerRunTest, JumpsLandWhereTheyWereAimed) {
  Maker m;
  const uint8_t trap = 0x8C;  // an invalid opcode: 0x800 if reached
  m.EmitLoadInteger(1, 0);
  m.EmitLoadInteger(2, -1);
  const uint32_t toSkip = m.EmitJumpIfFalse(2);  // not taken: bit 0 set
  const uint32_t over = m.EmitJumpIfFalse(1);    // taken once patched
  m.EmitBytes(&trap, 1);
  const uint32_t landing = m.GetCodePosition();
  m.PatchJump(over, landing);
  // The displacement becomes 12 - 12 = 0, so a jump wrongly taken would still reach the next
  // instruction.
  m.PatchJump(toSkip, toSkip);  // falls through either way
  m.EmitAddImmediate(3, 3, 1);
  const uint32_t back = m.GetCodePosition();
  // The loop body starts at 26. Register 4 is not set by the code and is expected to start at 0;
  // it goes through 1 and 2, which differ from the 3 in register 6, and leaves the loop at 3.
  m.EmitAddImmediate(4, 4, 1);
  m.EmitMove(5, 4);
  m.EmitBytes3(0xC0, 5, 6);         // r5 = (r4 != r6) = all ones while r4 != 3
  m.EmitJumpIfTrue(5, back);        // loop until r4 == 3
  const uint32_t afterJump = m.EmitJump(0);  // forward over a trap, aimed below
  m.EmitBytes(&trap, 1);
  m.PatchJump(afterJump, m.GetCodePosition());
  const uint8_t stop = 0xFD;
  m.EmitBytes(&stop, 1);
  C().m_registers[6] = 3;
  EXPECT_EQ(Run(m), 0x40000000u);
  EXPECT_EQ(bench->R(3), 1u);
  EXPECT_EQ(bench->R(4), 3u);
  // The instruction pointer stays on the stop byte itself, the last byte of the code, and does not
  // move past it.
  EXPECT_EQ(uint32_t(C().GetIP()), m.GetCodePosition() - 1);
}

TEST_F(MakerRunTest, ReturnTakesTheAddressOnTheStack) {
  Maker m;
  const uint8_t trap = 0x8C, stop = 0xFD;
  m.EmitLoadImmediate(1, 0);  // aimed below
  m.EmitPush(1);
  m.EmitReturn();
  m.EmitBytes(&trap, 1);
  const uint32_t target = m.GetCodePosition();
  m.EmitBytes(&stop, 1);
  // The immediate fills bytes 2 to 9 of the code. Its low half takes the target offset, 14, and
  // its high half at 6 takes the code segment, which together form the address that the return
  // pops.
  m.PatchBytes(2, &target, 4);
  m.PatchUInt32(6, bench->codeSegment);
  EXPECT_EQ(Run(m), 0x40000000u);
  EXPECT_EQ(C().GetIP(), ZCSMirel2::MakeAddress(bench->codeSegment, target));
}

TEST_F(MakerRunTest, GroupOperationsRun) {
  Maker m;
  m.EmitMathOp(0x00, 1, 2);  // fabs
  m.EmitMaskNonZero();
  const uint8_t stop = 0xFD;
  m.EmitBytes(&stop, 1);
  C().m_registers[2] = vm_test::Bits(-2.5);
  C().m_registers[0] = 0x0000000500000000;
  EXPECT_EQ(Run(m), 0x40000000u);
  EXPECT_EQ(bench->R(1), vm_test::Bits(2.5));
  // The comparison works on the two 32-bit halves separately: the high half holds 5 and becomes
  // all ones, the low half is zero and stays zero.
  EXPECT_EQ(bench->R(0), 0xFFFFFFFF00000000u);
}

TEST_F(MakerRunTest, StackOperationsMoveTheirRegisters) {
  Maker m;
  const uint32_t sp = bench->SpLow();
  for (uint8_t i = 0; i < 3; ++i) m.EmitLoadInteger(uint8_t(30 + i), 100 + i);
  m.EmitPush(30);
  m.EmitPop(40);
  m.EmitPushRange(30, 3);
  // Pops into other registers than were pushed, to show that the range keeps its order: 30 goes to
  // 41, 31 to 42 and 32 to 43.
  m.EmitPopRange(41, 3);
  const uint32_t immediate = m.EmitAddSP(0);
  m.EmitAddSP(32);
  // Patched to -32 to cancel the +32 after it. If the returned offset did not point at the
  // immediate, the stack pointer would not come back to its first value, which the last check
  // compares.
  m.PatchUInt32(immediate, uint32_t(-32));
  const uint8_t stop = 0xFD;
  m.EmitBytes(&stop, 1);
  EXPECT_EQ(Run(m), 0x40000000u);
  EXPECT_EQ(bench->R(40), 100u);
  EXPECT_EQ(bench->R(41), 100u);
  EXPECT_EQ(bench->R(42), 101u);
  EXPECT_EQ(bench->R(43), 102u);
  EXPECT_EQ(bench->SpLow(), sp);
}

TEST_F(MakerRunTest, LoadAndStoreFormsReachTheirAddresses) {
  using vm_test::ProcessorBench;
  Maker m;
  // Data block: r2 its base address, r3 index 2; r40 the base address too
  // (a base past r15 goes through the index with field 15, r15 = 0).
  C().m_registers[2] = bench->DataAddress(ProcessorBench::kDataBase);
  C().m_registers[3] = 2;
  C().m_registers[15] = 0;
  C().m_registers[40] = bench->DataAddress(ProcessorBench::kDataBase + 64);
  // bp is given a plain stack offset, whereas registers 2 and 40 hold addresses made by
  // DataAddress.
  C().m_registers[9] = ProcessorBench::kStackBase + 64;  // bp
  C().m_registers[20] = 0x1122334455667788;
  // The bytes at the base become 88 77 66 55 44 33 22 11, lowest first. The one-byte loads below
  // pick 66 at offset 2 and 22 at offset 6 from them.
  m.EmitStore(20, 0, 2, 0);              // [base] = 64 bits
  m.EmitStore(20, 1, 2, 8);              // [base + 8] = low 32 bits
  m.EmitStore(20, 0, 40, 8);             // [base + 64 + 8] through r15 + r40
  m.EmitStore(20, 0, 9, -16);            // stack [bp - 16]
  m.EmitLoad(21, 0, 2, 0, -1);           // plain
  m.EmitLoad(22, 1, 2, 8, -1);           // displacement, int32
  m.EmitLoad(23, 7, 2, 0, 3);            // index: base + 2, uint8 -> 0x66
  m.EmitLoad(24, 7, 2, 4, 3);            // index and displacement: base + 6 -> 0x22
  m.EmitLoad(25, 0, 40, 8, -1);          // base 40
  m.EmitLoad(26, 0, 9, -16, -1);         // bp
  m.EmitLoad(27, 0x20 | 0, 9, -24, 3);   // bp + (2 << 1) - 24 = bp - 20 ... aligned below
  // Reads offsets 64 to 71 of the data block. The stores above touch 0 to 11 and 72 to 79, so the
  // expected value is 0.
  m.EmitLoad(28, 0, 16 + 24, 0, -1);     // base 40 with no displacement: data + 64
  const uint8_t stop = 0xFD;
  m.EmitBytes(&stop, 1);
  EXPECT_EQ(Run(m), 0x40000000u);
  EXPECT_EQ(bench->R(21), 0x1122334455667788u);
  EXPECT_EQ(bench->R(22), 0x55667788u);
  EXPECT_EQ(bench->R(23), 0x66u);
  EXPECT_EQ(bench->R(24), 0x22u);
  EXPECT_EQ(bench->R(25), 0x1122334455667788u);
  EXPECT_EQ(bench->R(26), 0x1122334455667788u);
  uint64_t expected27;
  // The load at bp - 20 takes four bytes below the value stored at bp - 16 and the first four
  // bytes of that value. The expected result is therefore read from the stack buffer after the run
  // instead of being written as a constant.
  std::memcpy(&expected27, bench->stack->GetBuffer() + 64 - 20, 8);
  EXPECT_EQ(bench->R(27), expected27);
  EXPECT_EQ(bench->R(28), 0u);
}

TEST_F(MakerRunTest, ANakedCallRaisesTheSystemCallWithItsNumber) {
  Maker m;
  m.EmitNakedCall(u"a");
  m.EmitNakedCall(u"b");
  EXPECT_EQ(Run(m), 0x8u);
  EXPECT_EQ(C().m_numberSystemCall, 0u);
  // The status is cleared and the core is called directly to go on behind the first call; the
  // fixture's Run would load the code again. No stop byte is needed, because the second call ends
  // the run.
  C().SetStatus(0);
  EXPECT_EQ(C().ExecuteCore(), 0x8u);
  EXPECT_EQ(C().m_numberSystemCall, 1u);
}

}  // namespace
