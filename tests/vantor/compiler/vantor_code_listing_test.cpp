// Instruction words as listing text: the field placeholders, one line per
// word with its pop counts and comments, a whole function's listing
// against a listing written by hand from the instruction table, and the
// listing through the trace output.
#include <gtest/gtest.h>

#include <string>

#include "support/test_data.h"
#include "vantor/compiler/vantor_compiler_fixture.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_code_listing_test {

// Spells out the column padding in expected lines. Mnemonics fill a field of 16 characters and
// frame comments start after column 48, so "jump.nz" with 7 characters is followed by Blanks(9).
std::u16string Blanks(size_t count) { return std::u16string(count, u' '); }

// Stores the value through the number member, so the operand keeps the bit pattern of the double
// instead of a converted integer. op3 tells the listing which type to read it as.
Word DoubleWord(uint8_t code, uint8_t op3, double value) {
  Word word = MakeWord(code, 0, 0, op3);
  word.imop.number = value;
  return word;
}

// Each pattern is expanded against a single word, without the instruction table or the line
// layout.
TEST(VantorCodeListing, PlaceholdersExpandByName) {
  // The expected texts for doubles come from the string class itself, so the test does not depend
  // on how many digits it prints.
  LString twoAndAHalf;
  twoAndAHalf.NumberOf(2.5);
  LString tiny;
  tiny.NumberOf(-1e-300);
  // op3 selects how the plain "%(imop)" is read: 0 as a boolean, 5 and 8 as integers, 9 and 10 as
  // floating point, 11 as an object. A boolean looks at the low byte alone, so 256 is false and
  // 0x101 is true. Operator names stop after 48: an entry without a name up to there gives the
  // bare "op." prefix, and 49 and above give "?".
  const struct {
    const char16_t* pattern;
    Word word;
    std::u16string text;
  } cases[] = {
      {u"%(imm)", MakeWord(0, 0, 0, 0, -8), u"-8"},
      {u"%(+imm)", MakeWord(0, 0, 0, 0, 0), u"+0"},
      {u"%(+imm)", MakeWord(0, 0, 0, 0, -8), u"-8"},
      {u"%(+imm)", MakeWord(0, 0, 0, 0, 12), u"+12"},
      {u"%(imop.i)", MakeWord(0, 0, 0, 0, 0, uint64_t(-5)), u"-5"},
      {u"%(imop.i)", MakeWord(0, 0, 0, 0, 0, uint64_t(INT64_MIN)), u"-9223372036854775808"},
      {u"%(+imop.i)", MakeWord(0, 0, 0, 0, 0, 5), u"+5"},
      {u"%(+imop.i)", MakeWord(0, 0, 0, 0, 0, uint64_t(-5)), u"-5"},
      {u"%(sop1)/%(sop2)/%(op3)", MakeWord(0, 200, 7, 255), u"200/7/255"},
      {u"%(op3.type)", MakeWord(0, 0, 0, 0), u"boolean"},
      {u"%(op3.type)", MakeWord(0, 0, 0, 2), u"uint8"},
      {u"%(op3.type)", MakeWord(0, 0, 0, 4), u"uint16"},
      {u"%(op3.type)", MakeWord(0, 0, 0, 8), u"ulong"},
      {u"%(op3.type)", MakeWord(0, 0, 0, 10), u"double"},
      {u"%(op3.type)", MakeWord(0, 0, 0, 11), u"obj"},
      {u"%(op3.type)", MakeWord(0, 0, 0, 255), u"obj"},
      {u"%(op3.operator)", MakeWord(0, 0, 0, 0), u"op.add"},
      {u"%(op3.operator)", MakeWord(0, 0, 0, 40), u"op.at"},
      {u"%(op3.operator)", MakeWord(0, 0, 0, 41), u"op.instanceof"},
      {u"%(op3.operator)", MakeWord(0, 0, 0, 36), u"op."},
      {u"%(op3.operator)", MakeWord(0, 0, 0, 48), u"op."},
      {u"%(op3.operator)", MakeWord(0, 0, 0, 49), u"?"},
      {u"%(op3.operator)", MakeWord(0, 0, 0, 200), u"?"},
      {u"%(imop)", MakeWord(0, 0, 0, 0, 0, 256), u"false"},
      {u"%(imop)", MakeWord(0, 0, 0, 0, 0, 1), u"true"},
      {u"%(imop)", MakeWord(0, 0, 0, 0, 0, 0x101), u"true"},
      {u"%(imop)", MakeWord(0, 0, 0, 5, 0, uint64_t(-3)), u"-3"},
      {u"%(imop)", MakeWord(0, 0, 0, 8, 0, uint64_t(1) << 40), u"1099511627776"},
      {u"%(imop)", DoubleWord(0, 9, 2.5), twoAndAHalf},
      {u"%(imop)", DoubleWord(0, 10, -1e-300), tiny},
      {u"%(imop)", MakeWord(0, 0, 0, 11), u"null"},
      {u"%(imop.func)", MakeWord(0), u"null"},
      {u"%(imop.cls)", MakeWord(0), u"null"},
      {u"%(imop.obj)", MakeWord(0), u"null"},
      // Unknown, differently cased or padded names give "?".
      {u"%(unknown)", MakeWord(0), u"?"},
      {u"%(IMM)", MakeWord(0, 0, 0, 0, 3), u"?"},
      {u"%( imm)", MakeWord(0, 0, 0, 0, 3), u"?"},
      {u"%()", MakeWord(0), u"?"},
      // An unclosed "%(" is dropped and the rest copied.
      {u"x%(y", MakeWord(0), u"xy"},
      {u"a%(imm)b%(sop1", MakeWord(0, 3, 0, 0, 5), u"a5bsop1"},
      {u"a%(imm)b%(sop1)c", MakeWord(0, 3, 0, 0, 5), u"a5b3c"},
      {u"", MakeWord(0), u""},
      {nullptr, MakeWord(0), u""},
  };
  for (const auto& k : cases) {
    // The null pattern is one of the cases, so the failure message must not build a string from
    // it.
    EXPECT_EQ(std::u16string(LCodeBuffer::FormatMnemonic(k.pattern, k.word)), k.text)
        << (k.pattern ? LString(k.pattern).ToMultiByte() : std::string("null"));
  }
  // A double's text is not an integer's.
  EXPECT_NE(std::u16string(twoAndAHalf), u"4612811918334230528");
}

// Formats single words at chosen positions, with variable scopes placed directly into the code
// buffer. Scopes are searched in the order they were added, so the order of the AddScope calls is
// part of each test.
class VantorCodeListingLine : public CompilerFixture {
 protected:
  // A scope over [first, end) holding the given (slot, name, type) entries;
  // a null type names the slot without a variable.
  struct Entry {
    int32_t slot;
    const char16_t* name;
    const LType* type;
  };
  void AddScope(int32_t first, int32_t end, std::initializer_list<Entry> entries) {
    auto variables = std::make_shared<LLocalVarArray>();
    for (const Entry& e : entries) {
      // With a type, the slot gets a variable and then its name, and the listing can print both.
      // Without one, only the name table is filled, which leaves a name whose slot has no variable
      // behind it.
      if (e.type) {
        variables->SetLocalVarName(e.name, variables->PutLocalVarAt(e.slot, *e.type));
      } else {
        variables->m_names[e.name] = e.slot;
      }
    }
    m_code->m_localScopes.push_back({variables, first, end});
  }
  // The position is used to look up scopes; tests that add none can leave it at 0.
  std::u16string Line(const Word& word, int32_t position = 0) {
    return m_code->FormatInstruction(word, position);
  }
};

// Checks the operand text and the two pop counts: pop comes from imm, cpop is set separately on
// the word.
TEST_F(VantorCodeListingLine, MnemonicPaddingOperandsAndPopCounts) {
  Word jump = MakeWord(codeJumpNonZero, 0, 0, 0, 1, 57);
  SetCpop(jump, 2);
  // A count of 300 does not fit in one byte and must still be listed in full.
  Word bigCpop = MakeWord(codeJumpZero, 3, 0, 0, 0, 9);
  SetCpop(bigCpop, 300);
  // The conditional jumps print their pop count as part of their operands, so pop(0) appears
  // there. For return and the operators it is appended only when above 0, and it keeps its leading
  // comma even if no operand comes before it, as in ", pop(3)" after return.
  const struct {
    Word word;
    std::u16string text;
  } cases[] = {
      {jump, u"jump.nz" + Blanks(9) + u"st(0), pop(1), #57, cpop(2)"},
      {bigCpop, u"jump.z" + Blanks(10) + u"st(3), pop(0), #9, cpop(300)"},
      {MakeWord(codeJumpZero, 0, 0, 0, 0, 4), u"jump.z" + Blanks(10) + u"st(0), pop(0), #4"},
      {MakeWord(codeOperator2, 1, 0, 0, 2), u"op.add" + Blanks(10) + u"st(1), st(0), pop(2)"},
      {MakeWord(codeOperator1, 0, 0, 21, 1), u"op.lnot" + Blanks(9) + u"st(0), pop(1)"},
      {MakeWord(codeOperator2, 1, 0, 45, 0), u"op." + Blanks(13) + u"st(1), st(0)"},
      {MakeWord(codeOperator2, 1, 0, 99, 0), u"?" + Blanks(15) + u"st(1), st(0)"},
      // A pop count of 0 or below is not shown; flag 0x02 only for cpop.
      {MakeWord(codeReturn, 0, 0, 0, 0), u"return" + Blanks(10)},
      {MakeWord(codeReturn, 0, 0, 0, -4), u"return" + Blanks(10)},
      {MakeWord(codeReturn, 0, 0, 0, 3), u"return" + Blanks(10) + u", pop(3)"},
      {MakeWord(codeMoveStack, 2, 5, 0, 0), u"move" + Blanks(12) + u"st(5), st(2)"},
      {MakeWord(codePopFree, 0, 7, 1, 2), u"pop.free" + Blanks(8) + u"sp-=2"},
      {MakeWord(codeTryEnter), u"try.enter " + Blanks(6)},
      {MakeWord(codeFinallyLeave), u"finally.leave" + Blanks(3)},
      {MakeWord(codeMoveSpFp, 0, 0, 0, 0, uint64_t(-3)), u"move" + Blanks(12) + u"sp, fp-3"},
      {MakeWord(codeLoadFrameIndexed, 2, 0, 5, -8, 4), u"push.load" + Blanks(7) + u"[fp[4]+st(2)-8].int"},
      // 77 and above: "???" alone, whatever else the word holds.
      {MakeWord(77, 1, 2, 3, 4, 5), u"???"},
      {MakeWord(255, 0, 0, 0, 9), u"???"},
  };
  for (const auto& k : cases) EXPECT_EQ(Line(k.word), k.text) << int(k.word.code);
}

// Mnemonics of 16 characters or more are followed by one blank.
TEST_F(VantorCodeListingLine, LongMnemonicsGetOneBlank) {
  // With 15 characters the one blank is ordinary padding up to 16; with 16 and 20 there is nothing
  // left to pad and the blank keeps the operand apart. An empty mnemonic still takes the whole
  // field.
  const struct {
    const char16_t* mnemonic;
    std::u16string text;
  } cases[] = {
      {u"abcdefghijklmno", u"abcdefghijklmno" + Blanks(1) + u"3"},
      {u"abcdefghijklmnop", u"abcdefghijklmnop" + Blanks(1) + u"3"},
      {u"abcdefghijklmnopqrst", u"abcdefghijklmnopqrst" + Blanks(1) + u"3"},
      {u"", Blanks(16) + u"3"},
  };
  for (const auto& k : cases) {
    // Passes a table row directly, so mnemonics that no real instruction has can be tried. The
    // third member is the operand pattern, which here prints the 3 held in imm.
    const LInstructionDesc row{0, k.mnemonic, u"%(imm)", 0};
    EXPECT_EQ(std::u16string(m_code->FormatInstruction(row, MakeWord(0, 0, 0, 0, 3), 0)), k.text);
  }
}

// A word that refers to a frame slot is followed by the name and type of the variable living there
// at that position.
TEST_F(VantorCodeListingLine, FrameSlotCommentFromTheFirstScopeHoldingIt) {
  const LType string(m_vm->GetStringClass());
  const LType integer(typeInt32);
  const LType number(typeDouble);
  // The first scope lies inside the second, so positions 10 to 19 are covered by both and the
  // order decides. Slot 6 is named in both, which shows that a bare name in the first scope ends
  // the search before "wide" is reached.
  AddScope(10, 20, {{4, u"s", &string}, {6, u"n", nullptr}});
  AddScope(0, 30, {{4, u"outer", &integer}, {7, u"d", &number}, {6, u"wide", &integer}});
  const std::u16string objFree = u"obj.free" + Blanks(8) + u"fp[4]";
  // The line is 16 + 5 = 21 characters long, which leaves 27 blanks up to column 48. The lines for
  // fp[6] and fp[7] have the same length and reuse it.
  const std::u16string column = Blanks(48 - objFree.size());
  // The text shows the operand in full while the lookup takes its low half: (1 << 32) | 4 prints
  // as fp[4294967300], 30 characters with the mnemonic field, yet finds the variable in slot 4.
  const struct {
    Word word;
    int32_t position;
    std::u16string text;
  } cases[] = {
      {MakeWord(codeObjFree, 0, 0, 0, 0, 4), 12, objFree + column + u"  ; s: String"},
      {MakeWord(codeObjFree, 0, 0, 0, 0, 4), 10, objFree + column + u"  ; s: String"},
      // Position 20 is past the first scope's end: the second names slot 4.
      {MakeWord(codeObjFree, 0, 0, 0, 0, 4), 20, objFree + column + u"  ; outer: int"},
      // Outside every scope: no comment.
      {MakeWord(codeObjFree, 0, 0, 0, 0, 4), 30, objFree},
      {MakeWord(codeObjFree, 0, 0, 0, 0, 4), -1, objFree},
      // The first scope holds slot 7 not at all: the second is searched.
      {MakeWord(codeObjFree, 0, 0, 0, 0, 7), 12, u"obj.free" + Blanks(8) + u"fp[7]" + column + u"  ; d: double"},
      // A name without a variable object: the name alone, no later scope.
      {MakeWord(codeObjFree, 0, 0, 0, 0, 6), 12, u"obj.free" + Blanks(8) + u"fp[6]" + column + u"  ; n"},
      // The slot is the low 32 bits of imop.
      {MakeWord(codeObjFree, 0, 0, 0, 0, (uint64_t(1) << 32) | 4), 12,
       u"obj.free" + Blanks(8) + u"fp[4294967300]" + Blanks(48 - 30) + u"  ; s: String"},
      // Flag 0x10: the slot is imm (imop is the stored value).
      {MakeWord(codeStoreSlotImop, 0, 0, 5, 4, 7), 12,
       u"move" + Blanks(12) + u"fp[4].int, 7" + Blanks(48 - 28) + u"  ; s: String"},
      // Flag 0x20: the slot is sop1; this line is longer than 48 already.
      {MakeWord(codePushFrameFieldAddr, 7, 0, 255, 2147483647, 100000000000), 12,
       u"push.faddr" + Blanks(6) + u"fp[7], st(0)+100000000000, 2147483647, 255  ; d: double"},
      // An instruction without a slot flag names nothing.
      {MakeWord(codeLoadFrame, 0, 0, 0, 4, 0), 12, u"push.load" + Blanks(7) + u"[fp[0]+4].boolean"},
  };
  // The position goes into the failure message because several cases share the same word and
  // differ only in where it stands.
  for (const auto& k : cases) EXPECT_EQ(Line(k.word, k.position), k.text) << k.position;
}

// A virtual call holds a class and an index into its function table; the listing looks the
// function up to name it.
TEST_F(VantorCodeListingLine, VirtualCallNamesTheFunctionAtTheIndex) {
  // The class lives in the global namespace, which the machine releases.
  LPtr<LClass> widget(new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"Widget"));
  ASSERT_TRUE(m_vm->m_globalNamespace->AddClassAs(u"Widget", widget.Ptr()));
  // A return type, one double argument and an owner class give the text "int(double)Widget"
  // expected below.
  auto drawPrototype = std::make_shared<LPrototype>();
  drawPrototype->m_returnType = LType(typeInt32);
  drawPrototype->m_arguments.push_back(LValue(typeDouble, 0));
  drawPrototype->m_ownerClass = widget.Ptr();
  auto* draw = new LFunctionObj(m_vm->GetFunctionClass(), drawPrototype);
  auto initPrototype = std::make_shared<LPrototype>();
  initPrototype->m_ownerClass = widget.Ptr();
  auto* init = new LFunctionObj(m_vm->GetFunctionClass(), initPrototype);
  // Without a prototype there is no signature to print, so the comment for this one is its name
  // alone.
  auto* bare = new LFunctionObj(m_vm->GetFunctionClass(), nullptr);
  LFunctionTable& table = widget->GetFunctionTable();
  // The returned index is what the call words below carry in imm, so the order of these three
  // calls fixes the expected lines.
  ASSERT_EQ(table.AppendFunction(u"draw", draw), 0);
  ASSERT_EQ(table.AppendFunction(u"<init>", init), 1);
  ASSERT_EQ(table.AppendFunction(u"bare", bare), 2);
  // Gives up the references held since creation; from here on the functions are reached through
  // the table.
  for (LFunctionObj* f : {draw, init, bare}) LPtr<LFunctionObj>::Release(f);

  LString initText;
  initPrototype->GetPrototypeString(initText);
  // The head ends with the opening bracket. The 2 subtracted in the cases stands for the index
  // digit and the closing bracket, giving 48 - 23 - 2 = 23 blanks.
  const std::u16string head = u"call.virtual" + Blanks(4) + u"Widget[";
  // The constructor is listed under the name of its class instead of "<init>". Index 3 is one past
  // the end and -1 lies before the start: both are printed as they are, without a comment.
  const struct {
    int32_t index;
    std::u16string text;
  } cases[] = {
      {0, head + u"0]" + Blanks(48 - head.size() - 2) + u"  ; draw: int(double)Widget"},
      {1, head + u"1]" + Blanks(48 - head.size() - 2) + u"  ; Widget: " + std::u16string(initText)},
      {2, head + u"2]" + Blanks(48 - head.size() - 2) + u"  ; bare"},
      {3, head + u"3]"},
      {-1, head + u"-1]"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Line(PointerWord(codeCallVirtual, widget.Ptr(), k.index)), k.text) << k.index;
  }
  // With no class there is no table to search; the operand reads null and the line ends there.
  EXPECT_EQ(Line(PointerWord(codeCallVirtual, nullptr, 0)), u"call.virtual" + Blanks(4) + u"null[0]");
  // call, push.new and push.cast name functions and classes by full name.
  LPtr<LFunctionObj> named(new LFunctionObj(m_vm->GetFunctionClass(), drawPrototype));
  // This function is in no table. Its full name is put together from its own name and owner class,
  // both set by hand here.
  named->m_name = u"paint";
  named->m_ownerClass = widget.Ptr();
  EXPECT_EQ(Line(PointerWord(codeCall, named.Ptr())), u"call" + Blanks(12) + u"Widget.paint");
  EXPECT_EQ(Line(PointerWord(codePushNew, widget.Ptr())), u"push.new" + Blanks(8) + u"Widget");
  EXPECT_EQ(Line(PointerWord(codePushCast, widget.Ptr(), 1)), u"push.cast" + Blanks(7) + u"st(0), Widget, pop(1)");
}

// A whole function against the listing written from the instruction table.
TEST_F(VantorCodeListingLine, FunctionListingEqualsTheHandWrittenOne) {
  const LType integer(typeInt32);
  const LType string(m_vm->GetStringClass());
  // The scope covers words 1 to 9 of the 13 emitted. Slot references in that range are listed with
  // "a" or "s"; the words from func.leave on lie outside it.
  AddScope(1, 10, {{0, u"a", &integer}, {1, u"s", &string}});
  Emit(MakeWord(codeFuncEnter, 0, 0, 0, 3));
  Emit(MakeWord(codeStoreSlotImop, 0, 0, typeInt32, 0, 5));
  Emit(MakeWord(codePushSlot, 0, 0, typeInt32, 0, 0));
  Emit(MakeWord(codePushImop, 0, 0, typeInt64, 0, 10));
  Emit(MakeWord(codeOperator2, 1, 0, 0, 2));
  Emit(MakeWord(codeStoreSlot, 0, 0, typeObject, 0, 1));
  Emit(MakeWord(codeObjFree, 0, 0, 0, 0, 1));
  // The target 10 is the index of the func.leave word, counting from 0 at func.enter. Adding or
  // removing a word before it shifts that index and the stored listing with it.
  Word jump = MakeWord(codeJumpZero, 0, 0, 0, 1, 10);
  SetCpop(jump, 3);
  Emit(jump);
  Emit(DoubleWord(codeMoveExImm, typeDouble, 2.5));
  Emit(MakeWord(codeMoveRval, 0, 0, typeInt64, 1));
  Emit(MakeWord(codeFuncLeave));
  Emit(MakeWord(codeReturn, 0, 0, 0, 2));
  Emit(MakeWord(codeInvalid));
  const std::string expected = ReadTestData("vantor/compiler/listing_basic.txt");
  // Stops on an empty expected text, so a listing that came out empty could not match it.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(LString(Listing()).ToMultiByte(), expected);

  // DumpCode writes the same lines, in code page 932, to the trace output.
  static std::string s_traced;
  // The sink captures nothing and writes to a static string, which outlives the test and has to be
  // emptied before each use.
  s_traced.clear();
  const LTraceSink saved = SetTraceSink([](const std::string& text) { s_traced += text; });
  Function()->DumpCode();
  // Puts the previous sink back before the comparison; otherwise later traces would keep landing
  // in this string.
  SetTraceSink(saved);
  EXPECT_EQ(s_traced, expected);
}

// Covers two ways of having no code: a function over a buffer with no words, and one created
// without being given a buffer. Neither may produce even an empty line.
TEST_F(VantorCodeListingLine, DumpCodeWithoutCodeWritesNothing) {
  static int s_lines = 0;
  // The counter is static for the captureless sink and keeps its value between runs, so it starts
  // again from 0 here.
  s_lines = 0;
  const LTraceSink saved = SetTraceSink([](const std::string&) { s_lines++; });
  Function()->DumpCode();  // an empty buffer
  LPtr<LFunctionObj> none(new LFunctionObj(m_vm->GetFunctionClass(), nullptr));
  none->DumpCode();
  SetTraceSink(saved);
  EXPECT_EQ(s_lines, 0);
}

}  // namespace
}  // namespace VantorCompilerTest
