// Arbitrary bytes as up to 256 interpreter instruction words, run in a
// context for a bounded number of instruction runs. Every bad operand,
// jump, stack index, frame slot, code address or raw address must end in a
// script exception, never in a host fault.
//
// Stack words carry no type, so an integer word used as an object is still
// unchecked: instructions that take an object from a stack word are
// replaced by nop, type codes are kept primitive, and every operand word
// that holds a pointer (functions, operator routines) is taken from a
// small table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tests/vantor/vantor_code_builder.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace {

using namespace VantorTest;

constexpr int32_t kMaxWords = 256;
constexpr int32_t kMaxRuns = 64;

// Instructions whose operands never become objects ("obj.sync", 15, locks
// the object of a frame word: left out).
bool Allowed(uint8_t code) {
  switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 10: case 11: case 16: case 17: case 18:
    case 19: case 22: case 23: case 24: case 26: case 27: case 28: case 29: case 30: case 39: case 40:
    case 49: case 50: case 51: case 52: case 55: case 56: case 57: case 58: case 60: case 61: case 62:
    case 74: case 75: case 76:
      return true;
    default:
      return code >= 77;  // unknown codes raise
  }
}

bool TakesTypeCode(uint8_t code) {
  return code == 17 || code == 28 || code == 29 || (code >= 50 && code <= 52);
}

struct World {
  World() {
    machine = new LVirtualMachine();
    machine->Initialize();
    machine->SetCurrent();
    auto* add = new LFunctionObj(machine->GetFunctionClass(), std::make_shared<LPrototype>());
    add->SetNativeEntry(
        [](LContext& context) {
          LNativeArguments arguments(context);
          const int32_t a = arguments.NextInt32();
          const int32_t b = arguments.NextInt32();
          context.rval = LValue(typeInt64, uint64_t(int64_t(a) + b));
        },
        0);
    functions[0] = LPtr<LFunctionObj>(add);
    CodeBuilder leaf;
    leaf.PushInt(7);
    leaf.MoveRval(0, typeInt64, 1);
    leaf.Return();
    functions[1] = LPtr<LFunctionObj>(MakeScriptFunction(machine, leaf.Finish()));
    CodeBuilder divide;
    divide.PushInt(1);
    divide.PushInt(0);
    divide.Op2(OpIntDiv, 1, 0, 2);
    divide.Return();
    functions[2] = LPtr<LFunctionObj>(MakeScriptFunction(machine, divide.Finish()));
    functions[3] = LPtr<LFunctionObj>();  // null: NullPointerException
  }
  LVirtualMachine* machine;
  LPtr<LFunctionObj> functions[4];
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

const LBinaryOperatorRoutine kBinary[] = {OpIntAdd, OpIntSub, OpIntMul, OpIntDiv, OpIntLess, OpIntEqual};
const LUnaryOperatorRoutine kUnary[] = {OpIntIncrement, OpIntDecrement, OpIntNegate};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  CodeBuilder b;
  const int32_t words = int32_t(size / 16 < kMaxWords ? size / 16 : kMaxWords);
  if (words == 0) return 0;
  for (int32_t i = 0; i < words; i++) {
    LCodeBuffer::Word raw;
    std::memcpy(&raw, data + 16 * i, 16);
    uint8_t code = Allowed(raw.code) ? raw.code : 0;
    uint8_t op3 = raw.op3;
    uint64_t imop = raw.imop.word;
    if (TakesTypeCode(code)) op3 %= 11;
    if (code == 19) imop = uint64_t(reinterpret_cast<uintptr_t>(world.functions[imop % 4].Ptr()));
    if (code == 57) imop = uint64_t(reinterpret_cast<uintptr_t>(kBinary[imop % std::size(kBinary)]));
    if (code == 58) imop = uint64_t(reinterpret_cast<uintptr_t>(kUnary[imop % std::size(kUnary)]));
    b.Emit(code, raw.sop1, raw.sop2, op3, raw.imm, imop);
  }
  std::shared_ptr<LCodeBuffer> code = b.Finish();
  LContext context(world.machine);
  LContext::SetCurrent(&context);
  LStackWord word{};
  word.bits = ~uint64_t(0);
  context.m_stack->PushWord(word);
  word.bits = 0;
  context.m_stack->PushWord(word);
  context.m_pCode = code.get();
  context.m_ip = 0;
  context.m_state = LContext::stateRunning;
  for (int32_t run = 0; run < kMaxRuns && context.GetState() == LContext::stateRunning; run++) context.Step();
  context.ReleaseStackTo(-1);
  LContext::SetCurrent(nullptr);
  return 0;
}
