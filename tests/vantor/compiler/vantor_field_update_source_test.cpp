// Compiled updates of a structure's member through a Pointer parameter
// (p.b = p.b op k, p.b++, p.b += k) for every integer member type, with right operands
// that overflow, shift past the width or divide by zero: the instruction
// run and the one-handler loop give the same result, exception and bytes.
// The compiler reaches the member through an address fetched from the
// Pointer and a load and store through it, with the loop's counter
// updates as the run's fused slot steps.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_pointer.h"
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_field_update_source_test {

constexpr size_t kBufferBytes = 32;

struct Ending {
  uint64_t value = 0;
  std::u16string exception;
  std::vector<uint8_t> bytes;
  bool operator==(const Ending&) const = default;
};

struct ElementType {
  const char16_t* name;
  int32_t code;
};

const ElementType kTypes[] = {{u"byte", typeInt8},     {u"ubyte", typeUint8}, {u"short", typeInt16},
                              {u"ushort", typeUint16}, {u"int", typeInt32},   {u"uint", typeUint32},
                              {u"long", typeInt64},    {u"ulong", typeUint64}};

// Each body updates the member b of p's structure (a, b, c of one type)
// n times; k is the right operand.
const char16_t* const kBodies[] = {
    u"p.b = p.b + k;", u"p.b++;",           u"p.b += 3;",        u"p.b = p.b * k;", u"p.b = p.b - 1;",
    u"p.b = p.b / k;", u"p.b = p.b << k;", u"p.b = p.b % k;",   u"--p.b;",         u"p.b = -p.b;",
    u"p.c = p.b + k;", u"p.b = p.a + 1;",  u"p.b = p.b + p.c;",
};
const int64_t kRights[] = {0, 1, -1, 3, 64, INT64_MAX, INT64_MIN};

class VantorFieldUpdateSource : public FunctionFixture {
 protected:
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    FunctionFixture::TearDown();
  }
  Ending Call(bool handlers, LFunctionObj* function, LClass* structure, int64_t n, int64_t k) {
    m_vm->SetDebugger(handlers ? &m_quiet : nullptr);
    m_context->m_pfnStep = handlers ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
    auto buffer = std::make_shared<LArrayBufStorage>(kBufferBytes);
    for (size_t i = 0; i < kBufferBytes; ++i) buffer->data()[i] = uint8_t(0x7B + i * 29);
    LClass* cls = m_vm->GetPointerClassOf(LType(structure));
    const LValue arguments[3] = {LValue(LType(cls), static_cast<LObject*>(new LPointerObj(cls, buffer, 0))),
                                 LValue(typeInt64, uint64_t(n)), LValue(typeInt64, uint64_t(k))};
    const LContext::CallResult run = m_context->SyncCallFunction(function, arguments, 3);
    Ending e;
    e.value = run.exception ? 0 : run.value.m_slot;
    if (run.exception && run.exception->m_class) e.exception = run.exception->m_class->m_name;
    e.bytes.assign(buffer->data(), buffer->data() + kBufferBytes);
    return e;
  }
  LDebugger m_quiet;
};

TEST_F(VantorFieldUpdateSource, UpdatesThroughAPointerEndAsOnTheHandlers) {
  std::u16string source;
  for (const ElementType& type : kTypes) {
    const std::u16string structure = u"S_" + std::u16string(type.name);
    source += u"struct " + structure + u" { " + type.name + u" a; " + type.name + u" b; " + type.name + u" c; }\n";
    for (size_t body = 0; body < std::size(kBodies); ++body)
      source += u"long f_" + std::u16string(type.name) + u"_" + std::u16string(1, char16_t(u'a' + body)) + u"(" +
                structure + u"* p, long n, long k) { for (long i = 0; i < n; i++) " + kBodies[body] +
                u" return p.b; }\n";
  }
  Source(source);
  ASSERT_EQ(m_compiler->errors.size(), 0u) << LString(Text()).ToMultiByte();
  int32_t raised = 0, runs = 0;
  for (const ElementType& type : kTypes) {
    LClass* structure = m_vm->m_globalNamespace->GetClassAs((u"S_" + std::u16string(type.name)).c_str());
    ASSERT_TRUE(structure);
    for (size_t body = 0; body < std::size(kBodies); ++body) {
      const std::u16string name = u"f_" + std::u16string(type.name) + u"_" + std::u16string(1, char16_t(u'a' + body));
      LFunctionObj* function = Global(name.c_str());
      ASSERT_TRUE(function && function->m_code) << LString(name).ToMultiByte();
      for (int64_t k : kRights) {
        for (int64_t n : {int64_t(1), int64_t(300)}) {
          SCOPED_TRACE(LString(name).ToMultiByte() + " k " + std::to_string(k) + " n " + std::to_string(n));
          const Ending onHandlers = Call(true, function, structure, n, k);
          const Ending inlined = Call(false, function, structure, n, k);
          EXPECT_EQ(inlined, onHandlers) << "inline " << inlined.value << " handlers " << onHandlers.value;
          raised += !onHandlers.exception.empty();
          ++runs;
          if (HasFailure()) return;
        }
      }
    }
  }
  // Division and remainder by zero raise.
  EXPECT_GT(raised, 0);
  EXPECT_LT(raised, runs);
}

}  // namespace vantor_field_update_source_test
}  // namespace VantorCompilerTest
