// Host calls of compiled functions taking pointers: a Pointer of the
// parameter's type reads and writes its buffer; a Pointer of another
// element type, a generic one and plain objects are refused before the
// body runs.
#include <cstdint>
#include <cstring>
#include <memory>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_pointer.h"
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_pointer_argument_test {

constexpr const char16_t* kPointerFunctions =
    u"long field(int* p) { return p[0] + p[1] * 10; }\n"
    u"long bump(int* p, long n) { for (long i = 0; i < n; i++) p[1] = p[1] + 1; return p[1]; }\n"
    u"long first(double* d) { return d[0]; }\n"
    u"long vx(TVec* v) { return v.x + v.z * 10; }\n"
    u"long vset(TVec* v) { v.y = 70; return v.y; }\n";

class VantorPointerArgument : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    m_buffer = std::make_shared<LArrayBufStorage>(size_t(16));
    const int32_t values[4] = {3, 4, 5, 6};
    std::memcpy(m_buffer->data(), values, sizeof values);
  }
  void TearDown() override {
    m_buffer.reset();
    FunctionFixture::TearDown();
  }
  LValue PointerOf(LClass* cls, uint32_t offset = 0) {
    return LValue(LType(cls), static_cast<LObject*>(new LPointerObj(cls, m_buffer, offset)));
  }
  LClass* IntPointer() { return m_vm->GetPointerClassOf(LType(typeInt32)); }

  std::shared_ptr<LArrayBufStorage> m_buffer;
};

TEST_F(VantorPointerArgument, PointersOfTheParameterTypeReachTheirBuffer) {
  Source(kPointerFunctions);
  ASSERT_EQ(m_compiler->errors.size(), 0u) << LString(Text()).ToMultiByte();
  LContext::Registers before;
  m_context->SaveRegisters(before);
  const LValue p = PointerOf(IntPointer());
  auto run = m_context->SyncCallFunction(Global(u"field"), &p, 1);
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(int64_t(run.value.m_slot), 43);
  // A pointer standing further into the buffer starts there.
  const LValue q = PointerOf(IntPointer(), 8);
  run = m_context->SyncCallFunction(Global(u"field"), &q, 1);
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(int64_t(run.value.m_slot), 65);
  const LValue arguments[2] = {p, LValue(typeInt64, 1000)};
  run = m_context->SyncCallFunction(Global(u"bump"), arguments, 2);
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(int64_t(run.value.m_slot), 1004);
  int32_t stored = 0;
  std::memcpy(&stored, m_buffer->data() + 4, 4);
  EXPECT_EQ(stored, 1004);
  LContext::Registers after;
  m_context->SaveRegisters(after);
  EXPECT_EQ(before.sp, after.sp);
}

// What the body would take for an int pointer but is none: refused with
// ClassCastException, the buffer untouched and the stack where it was.
TEST_F(VantorPointerArgument, OtherValuesForAPointerParameterAreRefused) {
  Source(kPointerFunctions);
  ASSERT_EQ(m_compiler->errors.size(), 0u) << LString(Text()).ToMultiByte();
  // The address of a right Pointer as a plain word, as a host might pass it.
  const LValue right = PointerOf(IntPointer());
  const LValue wrong[] = {
      LValue(typeInt64, uint64_t(reinterpret_cast<uintptr_t>(right.m_object.Ptr()))),
      PointerOf(m_vm->GetPointerClass()),
      PointerOf(m_vm->GetPointerClassOf(LType(typeDouble))),
      PointerOf(m_vm->GetPointerClassOf(LType(typeInt64))),
      LValue(LType(m_vm->GetStringClass()), static_cast<LObject*>(new LStringObj(m_vm->GetStringClass(), u"text"))),
  };
  for (const char16_t* name : {u"field", u"bump", u"vx", u"vset"}) {
    for (const LValue& argument : wrong) {
      SCOPED_TRACE(LString(name).ToMultiByte());
      LContext::Registers before;
      m_context->SaveRegisters(before);
      const LValue arguments[2] = {argument, LValue(typeInt64, 5)};
      const auto run = m_context->SyncCallFunction(Global(name), arguments, 2);
      ASSERT_TRUE(run.exception);
      LContext::Registers after;
      m_context->SaveRegisters(after);
      EXPECT_EQ(before.sp, after.sp);
    }
  }
  int32_t stored = 0;
  std::memcpy(&stored, m_buffer->data() + 4, 4);
  EXPECT_EQ(stored, 4);
  // A structure pointer over the same bytes reads them as its members.
  const LValue v = PointerOf(m_vm->GetPointerClassOf(LType(m_vm->m_globalNamespace->GetClassAs(u"TVec"))));
  const auto members = m_context->SyncCallFunction(Global(u"vx"), &v, 1);
  ASSERT_FALSE(members.exception);
  EXPECT_EQ(int64_t(members.value.m_slot), 53);
  // A double pointer reaches the double function; null is a pointer too
  // (its reads raise).
  const LValue d = PointerOf(m_vm->GetPointerClassOf(LType(typeDouble)));
  EXPECT_FALSE(m_context->SyncCallFunction(Global(u"first"), &d, 1).exception);
  const LValue none(LType(IntPointer()), static_cast<LObject*>(nullptr));
  EXPECT_TRUE(m_context->SyncCallFunction(Global(u"field"), &none, 1).exception);
}

}  // namespace
}  // namespace VantorCompilerTest
