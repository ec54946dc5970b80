// Hostile offsets for loads and fetched addresses: constant parts whose sum
// leaves the 64-bit range, and fetched extents past 32 bits.
#include <climits>
#include <cstdint>

#include "vantor_code_emit_test.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_class.h"

namespace VantorCompilerTest {
namespace vantor_code_load_attack_test {

class VantorCodeLoadAttack : public EmitFixture {
 protected:
  XValue Local(const char16_t* name, const LType& type) {
    return m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(name, type);
  }
  LType IntPointer(uint32_t modifiers = 0) { return LType(m_vm->GetPointerClassOf(LType(typeInt32)), modifiers); }
  static XValue At(int32_t kind, const LType& type, XValue base, XValue offset) {
    const bool constant = base && base->IsConstExpr() && (!offset || offset->IsConstExpr());
    auto value = std::make_shared<LExprValue>(type, nullptr, constant, false, LExprValue::exprValue);
    value->SetKindWith(kind, std::move(base), std::move(offset));
    return value;
  }
  static XValue Long(int64_t value) { return std::make_shared<LExprValue>(typeInt64, uint64_t(value), true); }
  XValue ConstPointer(uint32_t position) {
    auto buffer = std::make_shared<LArrayBufStorage>(12);
    LClass* cls = m_vm->GetPointerClassOf(LType(typeInt32));
    auto* pointer = new LPointerObj(cls, buffer, position);
    return std::make_shared<LExprValue>(LType(cls), pointer, true, false, LExprValue::exprValue);
  }
};

// Two constant parts whose sum overflows: an error, never a wrapped offset
// that lands back inside the buffer or the frame.
TEST_F(VantorCodeLoadAttack, OffsetSumsOutsideSixtyFourBitsAreRefused) {
  const int64_t pairs[][2] = {{INT64_MAX, INT64_MAX}, {INT64_MIN, INT64_MIN}, {INT64_MAX, 1}, {INT64_MIN, -1}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0]);
    NextStatement();
    m_compiler->errors.clear();
    XValue inner = At(LExprValue::exprAddress, IntPointer(), ConstPointer(4), Long(pair[0]));
    XValue loaded = C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), inner, Long(pair[1])));
    EXPECT_FALSE(Errors().empty());
    EXPECT_TRUE(Code().empty());

    NextStatement();
    m_compiler->errors.clear();
    XValue p = Local(u"p", IntPointer());
    XValue through = At(LExprValue::exprAddress, IntPointer(), p, Long(pair[0]));
    C().LoadValue(At(LExprValue::exprDerefAddress, LType(typeInt32), through, Long(pair[1])));
    EXPECT_FALSE(Errors().empty());
  }
}

// A fetched local's extent is 32 bits wide: an end past it is an error, not
// a truncated extent smaller than what the code reads.
TEST_F(VantorCodeLoadAttack, FetchedExtentsPastThirtyTwoBitsAreRefused) {
  const int64_t offsets[] = {int64_t(UINT32_MAX) - 3, int64_t(UINT32_MAX), INT64_MAX - 2, INT64_MIN};
  for (int64_t offset : offsets) {
    SCOPED_TRACE(offset);
    NextStatement();
    m_compiler->errors.clear();
    XValue f = Local(u"f", IntPointer(modifierFetchAddr));
    auto variable = C().GetLocalVarAt(C().FindLocalVarOf(f));
    ASSERT_TRUE(variable);
    C().FetchAddress(At(LExprValue::exprAddress, f->m_value.m_type, f, Long(0)), offset, 8, nullptr, false);
    EXPECT_EQ(Errors(), std::vector<int32_t>{38});
    EXPECT_EQ(variable->m_nFetchAddrRange, 0u);
  }
}

// Negative constant offsets and ones at the 32-bit edges: the run-time
// check judges the position the offset gives, on both sides of zero; one
// before the buffer raises as well.
TEST_F(VantorCodeLoadAttack, RunTimeAlignmentChecksTakeNegativeOffsets) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LClass* cls = m_vm->GetPointerClassOf(LType(typeInt32));
  struct Case {
    uint32_t position;
    int64_t offset;
    bool raises;
  };
  const Case cases[] = {{4, -4, false}, {4, -2, true}, {8, -1, true}, {8, -8, false}, {0, -4, true},
                        {0, INT32_MIN, true}, {0, INT32_MAX, true}, {3, INT32_MAX, true}};
  for (const Case& c : cases) {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->warnings.clear();
    NextStatement();
    LPtr<LPointerObj> held(new LPointerObj(cls, buffer, c.position));
    XValue pointer = C().PushConstObject(LType(cls), held.Ptr(), true, false);
    C().CheckPointerAlignment(At(LExprValue::exprAddress, LType(cls), pointer, Long(c.offset)));
    ASSERT_EQ(Code().back().code, codeCheckAlignStack);
    C().AddCode(codePopFree, 0, 0, 0, Stack().GetCount());
    C().AddCode(codeReturn);
    const auto result = Run(Function());
    EXPECT_EQ(bool(result.exception), c.raises) << c.position << "+" << c.offset;
    EXPECT_TRUE(Errors().empty());
  }
}

// A run-time index at the 64-bit edges plus a constant offset: the fetch
// raises instead of wrapping to an address inside the buffer.
TEST_F(VantorCodeLoadAttack, RunTimeIndicesAtTheEdgesDoNotWrapFetches) {
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LClass* cls = m_vm->GetPointerClassOf(LType(typeInt32));
  const int64_t indices[] = {INT64_MAX, INT64_MAX - 3, INT64_MIN, -int64_t(UINT32_MAX)};
  for (int64_t index : indices) {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    NextStatement();
    LPtr<LPointerObj> held(new LPointerObj(cls, buffer, 0));
    XValue pointer = C().PushConstObject(LType(cls), held.Ptr(), true, false);
    XValue i = C().PushConstLong(index);
    C().FetchAddress(At(LExprValue::exprAddress, LType(cls), pointer, i), 4, 4, nullptr, false);
    i.reset();
    ASSERT_EQ(Code().back().code, codePushFieldAddrIndexed);
    C().AddCode(codePopFree, 0, 0, 0, Stack().GetCount());
    C().AddCode(codeReturn);
    const auto result = Run(Function());
    EXPECT_TRUE(result.exception) << index;
    EXPECT_TRUE(Errors().empty());
  }
}

}  // namespace
}  // namespace VantorCompilerTest
