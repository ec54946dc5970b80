// Fetched addresses (push.faddr and arithmetic over fetched ones), loads
// at run-time offsets, and the alignment checks of pointer casts.
#include <cstring>

#include "vantor_code_emit_test.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorCompilerTest {
namespace vantor_code_fetch_test {

// Builds value expressions by hand over the emit fixture's stack and locals, hands them to the
// compiler, and compares the emitted words field for field. Nothing runs except in the last test,
// so the order in which a test pushes its values decides the st(n) numbers it expects.
class VantorCodeFetch : public EmitFixture {
 protected:
  XValue Local(const char16_t* name, const LType& type) {
    return m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(name, type);
  }
  LType PointerTo(int32_t code, uint32_t modifiers = 0) {
    return LType(m_vm->GetPointerClassOf(LType(code)), modifiers);
  }
  // An expression node of the given kind. It counts as constant only when the base is constant and
  // the offset is absent or constant too; a null base gives a non-constant node. The flag is
  // worked out first because base and offset are moved into the node afterwards.
  static XValue At(int32_t kind, const LType& type, XValue base, XValue offset) {
    const bool constant = base && base->IsConstExpr() && (!offset || offset->IsConstExpr());
    auto value = std::make_shared<LExprValue>(type, nullptr, constant, false, LExprValue::exprValue);
    value->SetKindWith(kind, std::move(base), std::move(offset));
    return value;
  }
  // Pushes and chains the value as an object, then changes only its type, so it has the stack
  // entries of any object. The pointer is not on top afterwards: words emitted right after this
  // call address it as st(1).
  XValue StackOf(const LType& type) {
    XValue value = StackObject();
    value->m_value.m_type = type;
    return value;
  }
  // Books a run-time long on the compile-time stack without emitting a word, so a test using it as
  // an index can still count code words from zero.
  XValue StackLong() {
    auto value = std::make_shared<LExprValue>(typeInt64, 0, false);
    C().PushExprValue(value);
    return value;
  }
  // True when one of the recorded message lines contains the text; the rest of the line is free to
  // differ.
  bool SaidText(const char16_t* text) const {
    for (const auto& line : m_compiler->lines)
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  }
  // Compares all bytes of the word, so a stray value in a field the instruction does not use fails
  // as well. The caller passes its own line because a failure would otherwise be reported at the
  // line in this helper.
  static void ExpectWord(const Word& got, const Word& want, int line) {
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(Word)), 0)
        << "line " << line << ": code " << int(got.code) << " sop1 " << int(got.sop1) << " sop2 " << int(got.sop2)
        << " op3 " << int(got.op3) << " imm " << got.imm << " imop " << got.imop.integer;
  }
};

// Pointers known only at run time get a check word: sop1 is the stack index, op3 the alignment and
// imm the constant offset.
TEST_F(VantorCodeFetch, AlignmentChecksOfPointersOnTheStack) {
  XValue p = StackOf(PointerTo(typeInt32));
  EXPECT_EQ(C().CheckPointerAlignment(p), p);
  ASSERT_EQ(Code().size(), 2u);
  ExpectWord(Code()[1], MakeWord(codeCheckAlignStack, 1, 0, 4, 0), __LINE__);
  EXPECT_TRUE(m_compiler->warnings.empty());

  // Offset 2 is no multiple of 4, which draws warning 168 at compile time. The check word is still
  // emitted, with 2 in imm, since the base is unknown until the code runs. The value handed back
  // is an address over the same base and offset, so checking does not move the pointer.
  XValue moved = C().CheckPointerAlignment(At(LExprValue::exprAddress, PointerTo(typeInt32), p, LExprValue::ConstInteger(2)));
  ASSERT_EQ(Code().size(), 3u);
  ExpectWord(Code()[2], MakeWord(codeCheckAlignStack, 1, 0, 4, 2), __LINE__);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{168});
  ASSERT_EQ(moved->m_kind, LExprValue::exprAddress);
  EXPECT_EQ(moved->m_spOperand1, p);
  EXPECT_EQ(moved->m_spOperand2->m_value.AsInteger(), 2);

  // A double pointer at +8 is aligned.
  XValue d = StackOf(PointerTo(typeDouble));
  C().CheckPointerAlignment(At(LExprValue::exprAddress, PointerTo(typeDouble), d, LExprValue::ConstInteger(8)));
  ExpectWord(Code().back(), MakeWord(codeCheckAlignStack, 1, 0, 8, 8), __LINE__);
  // Still the single warning from the offset of 2 above: 8 is a multiple of 8 and adds none.
  EXPECT_EQ(m_compiler->warnings.size(), 1u);
  EXPECT_TRUE(Errors().empty());
  // Not a pointer: unchanged, no code.
  const size_t before = Code().size();
  XValue number = LExprValue::ConstInteger(3);
  EXPECT_EQ(C().CheckPointerAlignment(number), number);
  EXPECT_EQ(Code().size(), before);
}

// The address is (p + index) + 6. The base is a local, so the frame form of the check is used: the
// slot is in imop, the alignment 2 of a short in op3 and the constant 6 in imm. The result keeps
// the nesting, with p and the index as operands of the inner address.
TEST_F(VantorCodeFetch, AlignmentOfLocalsWithRunTimeIndexes) {
  XValue p = Local(u"p", PointerTo(typeInt16));
  const int32_t slot = C().FindLocalVarOf(p);
  XValue index = StackLong();
  XValue address = At(LExprValue::exprAddress, PointerTo(typeInt16),
                      At(LExprValue::exprAddress, PointerTo(typeInt16), p, index), LExprValue::ConstInteger(6));
  XValue checked = C().CheckPointerAlignment(address);
  ASSERT_EQ(Code().size(), 1u);
  ExpectWord(Code()[0], MakeWord(codeCheckAlignFrame, 0, 0, 2, 6, uint64_t(slot)), __LINE__);
  ASSERT_EQ(checked->m_kind, LExprValue::exprAddress);
  ASSERT_TRUE(checked->m_spOperand1);
  EXPECT_EQ(checked->m_spOperand1->m_spOperand1, p);
  EXPECT_EQ(checked->m_spOperand1->m_spOperand2, index);
  EXPECT_TRUE(Errors().empty());
}

// A constant pointer is checked while compiling: error 90 takes the place of a check word, and the
// offset is folded into a new constant pointer.
TEST_F(VantorCodeFetch, ConstantPointersAreCheckedNowAndMoved) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  struct Case {
    uint32_t position;
    int64_t offset;
    bool misaligned;
  };
  // The sum of position and offset decides, against an alignment of 4: 6 + 0 and 0 + 2 both leave
  // a remainder of 2 and are reported, while 4 + 4 = 8 and 8 + 0 pass.
  const Case cases[] = {{6, 0, true}, {4, 4, false}, {0, 2, true}, {8, 0, false}};
  for (const Case& c : cases) {
    // An error in one case must not carry over into the next, so both the statement's error mark
    // and the recorded list are cleared.
    NextStatement();
    m_compiler->errors.clear();
    LClass* cls = m_vm->GetPointerClassOf(LType(typeInt32));
    auto base = std::make_shared<LExprValue>(LType(cls), new LPointerObj(cls, buffer, c.position), true, false,
                                             LExprValue::exprValue);
    // A zero offset passes the bare pointer, so the cases cover a plain constant as well as an
    // address expression over one.
    XValue value = c.offset ? At(LExprValue::exprAddress, LType(cls), base, LExprValue::ConstInteger(c.offset)) : base;
    XValue checked = C().CheckPointerAlignment(value);
    EXPECT_EQ(Errors(), c.misaligned ? std::vector<int32_t>{90} : std::vector<int32_t>{}) << c.position;
    ASSERT_TRUE(checked->IsConstExpr());
    auto* moved = dynamic_cast<LPointerObj*>(checked->m_value.m_object.Ptr());
    ASSERT_TRUE(moved);
    // The move happens for misaligned sums too: position 0 with offset 2 reports error 90 and
    // still yields a pointer at 2.
    EXPECT_EQ(moved->m_offset, c.position + c.offset);
    EXPECT_EQ(static_cast<LPointerObj*>(base->m_value.m_object.Ptr())->m_offset, c.position);  // a copy moved
  }
  EXPECT_TRUE(Code().empty());
}

// Three forms of the fetch, chosen by the base (stack or frame) and by whether a run-time index is
// present. The byte offset goes to imop and the range to imm; op3 is 4 where the last argument is
// true and 0 where it is false.
TEST_F(VantorCodeFetch, FetchesFromStackValuesAndLocals) {
  XValue p = StackOf(PointerTo(typeInt32));
  XValue fetched = C().FetchAddress(p, 8, 4, nullptr, true);
  ExpectWord(Code().back(), MakeWord(codePushFieldAddr, 1, 0, 4, 4, 8), __LINE__);
  EXPECT_TRUE(fetched->IsFetchAddrType());
  EXPECT_FALSE(fetched->IsConstExpr());
  // The fetched address is a new entry on top of the stack, above the pointer it came from.
  EXPECT_EQ(C().GetStackIndex(fetched), 0);
  const int32_t depth = Stack().GetCount();

  // A local base with a run-time index: 33 over the frame slot.
  XValue local = Local(u"q", PointerTo(typeInt32));
  const int32_t slot = C().FindLocalVarOf(local);
  XValue index = StackLong();
  auto variable = std::make_shared<LLocalVar>(LType(typeInt32), LLocalVar::storageValue, 9);
  C().FetchAddress(At(LExprValue::exprAddress, PointerTo(typeInt32), local, index), 4, 8, variable, false);
  ExpectWord(Code().back(), MakeWord(codePushFrameFieldAddr, uint8_t(slot), 0, 0, 8, 4), __LINE__);
  // One entry after two fetches: the first passed no variable and left no record. The entry ties
  // the variable to the word just emitted, which is the last index in the code.
  ASSERT_EQ(m_ctx->m_arrayFetchAddr.size(), 1u);
  EXPECT_EQ(m_ctx->m_arrayFetchAddr[0].variable, variable);
  EXPECT_EQ(m_ctx->m_arrayFetchAddr[0].codePoint->m_iCode, int32_t(Code().size()) - 1);

  // A stack base with a run-time index: 32.
  XValue second = StackLong();
  C().FetchAddress(At(LExprValue::exprAddress, PointerTo(typeInt32), p, second), 0, 4, nullptr, true);
  // The index of p is read after the fetch has pushed its result, so 1 is taken off to get the
  // index that held when the word was emitted. The run-time index was then on top, hence sop2 is
  // 0.
  ExpectWord(Code().back(), MakeWord(codePushFieldAddrIndexed, uint8_t(C().GetStackIndex(p) - 1), 0, 4, 4, 0), __LINE__);
  EXPECT_GT(Stack().GetCount(), depth);
  EXPECT_TRUE(Errors().empty());
}

// An int held by value has no address to fetch. Error 113 names the type, the same value comes
// back and no word is emitted.
TEST_F(VantorCodeFetch, ValuesStoredByValueCannotBeFetched) {
  XValue number = std::make_shared<LExprValue>(typeInt32, 5, false);
  C().PushExprValue(number);
  EXPECT_EQ(C().FetchAddress(number, 0, 4, nullptr, false), number);
  EXPECT_EQ(Errors(), std::vector<int32_t>{113});
  EXPECT_TRUE(SaidText(u"int"));
  EXPECT_TRUE(Code().empty());
}

// The variable's range is the furthest end fetched so far, offset plus size: 0 + 4 gives 4, then
// 12 + 4 gives 16, and 4 + 4 = 8 leaves it at 16.
TEST_F(VantorCodeFetch, FetchedLocalsGrowTheirExtent) {
  XValue f = Local(u"f", PointerTo(typeInt32, modifierFetchAddr));
  auto variable = C().GetLocalVarAt(C().FindLocalVarOf(f));
  ASSERT_TRUE(variable);
  // Through the variable itself (an address over it): a plain use of f
  // would load it first.
  const auto through = [&] { return At(LExprValue::exprAddress, f->m_value.m_type, f, LExprValue::ConstInteger(0)); };
  XValue first = C().FetchAddress(through(), 0, 4, nullptr, false);
  EXPECT_EQ(variable->m_nFetchAddrRange, 4u);
  EXPECT_TRUE(first->IsFetchAddrType());
  XValue second = C().FetchAddress(through(), 12, 4, nullptr, false);
  EXPECT_EQ(variable->m_nFetchAddrRange, 16u);
  C().FetchAddress(through(), 4, 4, nullptr, false);
  EXPECT_EQ(variable->m_nFetchAddrRange, 16u);  // it only grows
  EXPECT_TRUE(second->IsFetchAddrType());
  // The offset 12 is added to a copy of the address by the raw addition.
  bool added = false;
  // The place of the addition among the words is left open; it is recognised by the operator
  // function its word points to.
  for (const Word& word : Code())
    if (word.code == codeOperator2 && word.imop.pointer == reinterpret_cast<void*>(&OpPointerValueAdd)) added = true;
  EXPECT_TRUE(added);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeFetch, LoadsAtRunTimeOffsetsGoThroughAFetchedAddress) {
  XValue p = Local(u"p", PointerTo(typeInt32));
  const int32_t slot = C().FindLocalVarOf(p);
  XValue index = StackLong();
  XValue reference = At(LExprValue::exprDerefAddress, LType(typeInt32),
                        At(LExprValue::exprAddress, PointerTo(typeInt32), p, LExprValue::ConstInteger(8)), index);
  // Gives up the test's own hold on the index, so the reference expression is the one using it
  // when the load runs.
  index.reset();
  XValue loaded = C().LoadValue(reference);
  ASSERT_EQ(Code().size(), 2u);
  // The constant 8 ends up in imop and the size of the int in imm; the index is st(0). The second
  // word then reads an int through the address just fetched.
  ExpectWord(Code()[0], MakeWord(codePushFrameFieldAddr, uint8_t(slot), 0, 0, 4, 8), __LINE__);
  ExpectWord(Code()[1], MakeWord(codeLoadRawStack, 0, 0, typeInt32, 0), __LINE__);
  EXPECT_EQ(C().GetStackIndex(loaded), 0);
  EXPECT_TRUE(m_compiler->warnings.empty());
  EXPECT_TRUE(Errors().empty());

  // Through a fetched local: warning 162.
  XValue f = Local(u"f", PointerTo(typeInt32, modifierFetchAddr));
  XValue other = StackLong();
  C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), f, other));
  // The warning does not stop the load, whose word is still the last one emitted.
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{162});
  EXPECT_EQ(Code().back().code, codeLoadRawStack);
  EXPECT_TRUE(Errors().empty());
}

// Here the check words are executed, and a misaligned pointer must end the run with an exception.
TEST_F(VantorCodeFetch, RunTimeChecksRaiseOnMisalignedPointers) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LClass* cls = m_vm->GetPointerClassOf(LType(typeInt32));
  struct Case {
    uint32_t position;
    int64_t offset;
    bool raises;
  };
  // Position 1 with offset 3 passes because only the sum 4 is tested, though neither part is
  // aligned by itself. Position 0 with offset 2 raises although its base is aligned.
  const Case cases[] = {{0, 0, false}, {2, 0, true}, {0, 4, false}, {1, 3, false}, {0, 2, true}};
  for (const Case& c : cases) {
    // The cases share one code buffer and one value stack. Words or entries left from the case
    // before would run again or shift the stack indexes.
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->warnings.clear();
    NextStatement();
    LPtr<LPointerObj> held(new LPointerObj(cls, buffer, c.position));
    XValue pointer = C().PushConstObject(LType(cls), held.Ptr(), true, false);
    // The check would be settled while compiling if the pointer were constant, and there would be
    // no word to run.
    ASSERT_FALSE(pointer->IsConstExpr());
    XValue value = c.offset ? At(LExprValue::exprAddress, LType(cls), pointer, LExprValue::ConstInteger(c.offset)) : pointer;
    C().CheckPointerAlignment(value);
    ASSERT_EQ(Code().back().code, codeCheckAlignStack);
    // Frees whatever the case left on the stack before returning; the count is read after the
    // check has been emitted.
    C().AddCode(codePopFree, 0, 0, 0, Stack().GetCount());
    C().AddCode(codeReturn);
    const auto result = Run(Function());
    EXPECT_EQ(bool(result.exception), c.raises) << c.position << "+" << c.offset;
    if (result.exception) {
      LString name;
      result.exception->m_class->GetFullName(name);
      EXPECT_EQ(std::u16string(name), u"AlignmentMismatchException");
    }
  }
}

}  // namespace
}  // namespace VantorCompilerTest
