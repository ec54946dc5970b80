// Arbitrary text (UTF-8) evaluated by the debugger's evaluator on a stopped
// context whose frame holds locals of every storage kind: a long, a float,
// a pointer with its offset word, a String, a structure and a data array by
// value, a raw fetch_addr address, and "this". The first byte picks
// reference mode and terminators. Every value must display, and the
// engine's heap must hold no more blocks after the input than before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"

namespace {

using namespace Vantor;

struct Stopped {
  LVirtualMachine* machine = nullptr;
  LContext* context = nullptr;
  std::shared_ptr<LCodeBuffer> code;
  std::shared_ptr<LArrayBufStorage> buffer;
  LPtr<LPointerObj> pointer;
  LPtr<LObject> text;
  LPtr<LGenericObj> self;
};

Stopped& Make() {
  static Stopped* made = [] {
    auto* s = new Stopped;
    s->machine = new LVirtualMachine();
    s->machine->Initialize();
    s->machine->SetCurrent();
    LVirtualMachine* vm = s->machine;
    auto* pair = new LStructureClass(vm, nullptr, vm->GetClassClass(), u"Pair");
    vm->m_globalNamespace->AddClassAs(u"Pair", pair);
    LPtr<LClass>::Release(pair);
    pair->AddSuperClass(vm->GetStructureClass());
    pair->m_prototypeArrangement.AddMember(u"f0", LType(typeInt32));
    pair->m_prototypeArrangement.AddMember(u"f1", LType(typeDouble));
    pair->UpdateInstanceDataSize();
    pair->CompleteClass();
    LClass* intPointer = vm->GetPointerClassOf(LType(typeInt32));
    auto scope = std::make_shared<LLocalVarArray>();
    scope->AddLocalVar(u"this", LType(vm->GetObjectClass()));  // 0-1
    scope->AddLocalVar(u"x", LType(typeInt64));               // 2
    scope->AddLocalVar(u"f", LType(typeFloat));               // 3
    scope->AddLocalVar(u"p", LType(intPointer));              // 4-6
    scope->AddLocalVar(u"s", LType(vm->GetStringClass()));    // 7-8
    scope->AddLocalVar(u"q", LType(pair));                    // 9-10
    scope->AddLocalVar(u"a", LType(vm->GetDataArrayClassOf(LType(typeInt16), {4})));  // 11
    scope->AddLocalVar(u"r", LType(intPointer, modifierFetchAddr));                    // 12
    // The pointer classes the evaluator may ask for, made now: the heap
    // check after each input then sees only what the input left.
    for (int32_t code : {typeBoolean, typeInt8, typeUint8, typeInt16, typeUint16, typeInt32, typeUint32, typeInt64,
                         typeUint64, typeFloat, typeDouble})
      vm->GetPointerClassOf(LType(code));
    vm->GetPointerClassOf(LType(pair));
    s->code = std::make_shared<LCodeBuffer>();
    s->code->m_code.resize(4);
    s->code->AddLocalScope(scope, 0, 4);
    s->context = new LContext(vm, 64);
    s->buffer = std::make_shared<LArrayBufStorage>(24);
    s->pointer = new LPointerObj(intPointer, s->buffer, 4);
    s->text = s->context->NewString(u"text");
    s->self = new LGenericObj(vm->GetObjectClass());
    LPtr<LObject>::Release(s->self->SetElementAs(u"m", s->context->NewInteger(3)));
    LPtr<LObject>::Release(vm->m_globalNamespace->SetElementAs(u"g", s->context->NewDouble(0.5)));
    // The frame: 13 words from fp 2, the code stopped at index 1.
    LStackBuffer& stack = *s->context->m_stack;
    stack.PushZeros(2 + 13);
    stack.m_fp = 2;
    stack.m_lp = stack.m_sp;
    LStackWord* w = stack.m_words + stack.m_fp;
    w[0].object = s->self.Ptr();
    w[2].integer = -7;
    const float half = 2.5f;
    std::memcpy(&w[3].bits, &half, 4);
    w[4].object = s->pointer.Ptr();
    w[6].bits = 4;
    w[7].object = s->text.Ptr();
    w[9].bits = 0x4000000000000011ull;
    w[10].bits = 0x3FF0000000000000ull;
    w[11].bits = 0x0004000300020001ull;
    w[12].bits = 0xDEADBEEFDEADBEEFull;
    s->context->m_pCode = s->code.get();
    s->context->m_ip = 1;
    s->context->SetCurrent();
    return s;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 14)) return 0;
  Stopped& s = Make();
  const int64_t live = Object::LiveBlocks();
  const bool asReference = data[0] & 1;
  const char16_t* terminators = (data[0] & 2) ? u")],;" : nullptr;
  const int32_t priority = 1 + (data[0] >> 2) % 16;
  {
    LString text;
    text.FromUTF8(data + 1, size - 1);
    LStringParser parser(text);
    while (parser.GetIndex() < parser.GetEnd()) {
      const uint32_t before = parser.GetIndex();
      LDebugger::EvalValue value;
      LDebugger::EvaluateExpression(*s.context, value, parser, asReference, terminators, priority);
      const LString shown = LDebugger::FormatValue(value.m_value);
      (void)value.AsBoolean();
      if (parser.GetIndex() > parser.GetEnd()) std::abort();
      if (parser.GetIndex() == before) {
        LString token;
        if (parser.NextToken(token) == LStringParser::tokenNothing) break;
      }
    }
    // A malformed number literal is thrown into the stopped context.
    s.context->ClearException();
  }
  if (Object::LiveBlocks() > live) std::abort();
  // The locals are left as they were.
  if (s.context->m_stack->m_words[2 + 2].integer != -7) std::abort();
  return 0;
}
