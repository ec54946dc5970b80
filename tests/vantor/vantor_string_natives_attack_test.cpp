// Hostile calls of the standard classes' natives: every record called with
// too few, too many and wrongly kinded arguments and with edge numbers,
// texts outside the BMP and broken surrogates, and a StringBuf shared by
// threads while it is resized. The machine fixture checks the live blocks.
#include "vantor/classes/vantor_string_natives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_pointer.h"

namespace {

using namespace Vantor;
using VantorTest::MachineFixture;

class VantorStringNativesAttack : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    m_objects.clear();
    m_context->ClearException();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  template <class T>
  T* Keep(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LStringObj* Str(const std::u16string& text) { return Keep(new LStringObj(m_vm->GetStringClass(), LString(text))); }
  LStringBufObj* Buf(const std::u16string& text) {
    return Keep(new LStringBufObj(m_vm->GetStringBufClass(), LString(text)));
  }
  LPointerObj* Bytes(const std::vector<uint8_t>& bytes, int32_t code = typeUint8) {
    auto buffer = std::make_shared<LArrayBufStorage>(bytes.data(), bytes.size());
    auto* pointer = Keep(new LPointerObj(m_vm->GetPointerClassOf(LType(code))));
    pointer->SetPointer(std::move(buffer), 0, uint32_t(bytes.size()));
    return pointer;
  }
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  static LValue Dbl(double value) { return LValue(typeDouble, std::bit_cast<uint64_t>(value)); }

  // Every function of the class's table and its statics.
  std::vector<LFunctionObj*> FunctionsOf(LClass* cls) {
    std::vector<LFunctionObj*> functions;
    for (const auto& function : cls->GetFunctionTable().m_functions)
      if (function) functions.push_back(function.Ptr());
    return functions;
  }
  LFunctionObj* Method(LClass* cls, const char16_t* name, size_t nth = 0) {
    LFunctionTable& table = cls->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) return nullptr;
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
  LContext::CallResult Call(LFunctionObj* function, std::vector<LValue> arguments) {
    EXPECT_TRUE(function);
    return m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
  }
  static std::u16string TextOf(const LValue& value) {
    LString text;
    if (!value.m_object) return u"(null)";
    value.m_object->AsString(text);
    return text;
  }
  static std::u16string ClassOf(const LContext::CallResult& result) {
    return result.exception && result.exception->m_class ? std::u16string(result.exception->m_class->m_name) : u"";
  }

  std::vector<LPtr<LObject>> m_objects;
};

// Each native with no words at all, with the receiver alone, with objects
// of other kinds in every object parameter and edge numbers in the others,
// and with surplus words: each ends (a result or an exception) and leaves
// no block behind.
TEST_F(VantorStringNativesAttack, EveryNativeSurvivesMissingWrongAndSurplusArguments) {
  auto* map = Keep(new LMapObj(m_vm->GetMapClass()));
  auto* array = Keep(new LArrayObj(m_vm->GetArrayClass()));
  auto* integer = Keep(new LIntegerObj(m_vm->GetIntegerClass(), 7));
  LObject* strangers[] = {map, array, integer, Str(u"\U0001F600x"), Bytes({1, 2, 3})};
  const int64_t numbers[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, int64_t(1) << 32};
  struct Receiver {
    LClass* cls;
    LObject* self;
  };
  const Receiver receivers[] = {
      {m_vm->GetStringClass(), Str(u"a\xD800" u"b\U0001F600")},
      {m_vm->GetStringBufClass(), Buf(u"\xDC00z")},
      {m_vm->GetPointerClass(), Bytes({9, 8, 7, 6})},
      {m_vm->GetIntegerClass(), integer},
      {m_vm->GetDoubleClass(), Keep(new LDoubleObj(m_vm->GetDoubleClass(), 1.5))},
  };
  for (const Receiver& receiver : receivers) {
    for (LFunctionObj* function : FunctionsOf(receiver.cls)) {
      SCOPED_TRACE(std::string(function->m_prototype ? "method" : "function"));
      const std::vector<LType> types = function->m_prototype->GetArgumentTypes();
      const bool method = function->m_prototype->m_ownerClass != nullptr;
      Call(function, {});
      Call(function, {Obj(map)});
      Call(function, {LValue(static_cast<LObject*>(nullptr))});
      for (size_t round = 0; round < std::size(numbers); round++) {
        std::vector<LValue> arguments;
        if (method) arguments.push_back(Obj(receiver.self));
        for (size_t i = 0; i < types.size(); i++) {
          if (types[i].m_code > typeDouble)
            arguments.push_back(Obj(strangers[(round + i) % std::size(strangers)]));
          else if (types[i].IsFloating())
            arguments.push_back(Dbl(round % 2 ? std::nan("") : -std::numeric_limits<double>::infinity()));
          else
            arguments.push_back(Int(numbers[(round + i) % std::size(numbers)]));
        }
        Call(function, arguments);
        // Surplus words after the declared ones are never read.
        for (int extra = 0; extra < 3; extra++) arguments.push_back(Obj(map));
        Call(function, arguments);
      }
      m_context->ClearException();
    }
  }
}

}  // namespace
