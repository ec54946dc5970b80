// Script strings from arbitrary bytes: the three memory constructors of
// the String class over a window of the bytes (with the length and the
// window taken from the first bytes), then asInteger with every radix from
// 0 to 40 and asNumber on each text, all through the machine's function
// objects. The texts must keep to the window: UTF-16 and UTF-32 give at
// most one unit per two bytes, two per four bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

using namespace Vantor;

namespace {

struct Machine {
  Machine() {
    vm = new LVirtualMachine();
    vm->Initialize();
    vm->SetCurrent();
    context = new LContext(vm);
    context->SetCurrent();
  }
  LFunctionObj* Method(const char16_t* name, size_t nth) {
    LFunctionTable& table = vm->GetStringClass()->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.size() <= nth) std::abort();
    return table.m_functions[size_t(found->second[nth])].Ptr();
  }
  LVirtualMachine* vm;
  LContext* context;
};

LValue Obj(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LValue(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Machine machine;
  if (size < 3) return 0;
  // Byte 0: the length (-1 below 0x80, else its low bits); bytes 1 and 2:
  // the window's start and a move of the position below or beyond it.
  const int64_t length = data[0] < 0x80 ? -1 : int64_t(data[0] & 0x3F);
  const uint32_t start = data[1] % 16;
  const int32_t move = int8_t(data[2]) % 8;
  auto buffer = std::make_shared<LArrayBufStorage>(data + 3, size - 3);
  const uint32_t window = uint32_t(size - 3);

  for (size_t nth = 1; nth <= 3; nth++) {
    auto* pointer = new LPointerObj(machine.vm->GetPointerClass());
    pointer->SetPointer(buffer, start, window);
    pointer->Move(move);
    LPtr<LStringObj> text(new LStringObj(machine.vm->GetStringClass(), u""));
    LValue arguments[3] = {Obj(text.Ptr()), LValue(pointer), LValue(typeInt64, uint64_t(length))};
    LContext::CallResult made = machine.context->SyncCallFunction(machine.Method(u"<init>", nth), arguments, 3);
    if (made.exception) std::abort();
    const size_t bytes = window > start ? window - start : 0;
    const size_t limit = nth == 1 ? bytes : bytes / 2;
    if (text->m_text.size() > limit) std::abort();

    for (int64_t radix = 0; radix <= 40; radix++) {
      LObject* flag = machine.context->NewPointer(1);
      LValue parse[3] = {Obj(text.Ptr()), LValue(flag), LValue(typeInt64, uint64_t(radix))};
      LContext::CallResult value = machine.context->SyncCallFunction(machine.Method(u"asInteger", 0), parse, 3);
      if (value.exception) std::abort();
    }
    LValue number[1] = {Obj(text.Ptr())};
    if (machine.context->SyncCallFunction(machine.Method(u"asNumber", 0), number, 1).exception) std::abort();
  }
  return 0;
}
