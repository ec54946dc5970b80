// p.x = p.x op k run as one step of the instruction run, driven where it
// could part from the one-handler loop: every primitive type at the edges
// of its range and of the Pointer's window, operators that raise or are
// not worked out inline, words one field off the shape, the run's bound
// on each word, the step's words changed after a run; two threads running one code over neighbouring fields of
// one buffer; break and abort posted from another thread into an endless
// loop of such steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorTest {
namespace vantor_field_store_step_attack_test {

constexpr uint8_t kLong = typeInt64;
// The storage has bytes on both sides of the Pointer's window, so a store
// one byte too wide or too far shows.
constexpr size_t kBytes = 24;
constexpr uint32_t kWindowStart = 4, kWindowBytes = 16;

struct Outcome {
  int32_t state = 0;
  int32_t ip = 0;
  int32_t sp = 0, fp = 0, lp = 0;
  std::u16string exception;
  std::vector<uint64_t> words;
  std::vector<uint8_t> bytes;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  std::string text = "state " + std::to_string(o.state) + " ip " + std::to_string(o.ip) + " sp " +
                     std::to_string(o.sp) + " fp " + std::to_string(o.fp) + " lp " + std::to_string(o.lp) +
                     " exception " + std::string(o.exception.begin(), o.exception.end()) + " words";
  for (uint64_t w : o.words) text += " " + std::to_string(w);
  text += " bytes";
  for (uint8_t b : o.bytes) text += " " + std::to_string(b);
  return text;
}

int32_t TypeBytes(uint8_t type) {
  constexpr int32_t kSizes[typeDouble + 1] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  return kSizes[type];
}

// Clears what a run left so the next starts on an empty stack.
void Reset(LContext& context) {
  context.ClearException();
  context.ReleaseStackTo(-1);
  LStackBuffer& stack = *context.m_stack;
  stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
  stack.m_tp = -1;
  stack.m_chain = -1;
  context.rval = LValue();
  context.m_pCode = nullptr;
  context.m_ip = -1;
  context.m_state = LContext::stateFinished;
}

class VantorFieldStoreStepAttack : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_pointer = LPtr<LPointerObj>(new LPointerObj(m_vm->GetPointerClass()));
    m_storage = std::make_shared<LArrayBufStorage>(kBytes);
    m_pointer->SetPointer(m_storage, kWindowStart, kWindowBytes);
  }
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    m_pointer.Reset();
    m_storage.reset();
    MachineFixture::TearDown();
  }
  uint64_t PointerBits() const { return uint64_t(reinterpret_cast<uintptr_t>(m_pointer.Ptr())); }
  // The registers, words and bytes after one instruction run (firstRun)
  // or after the whole execution.
  Outcome RunOn(bool handlers, LFunctionObj* function, const std::vector<uint8_t>& bytes, bool firstRun = false) {
    std::memcpy(m_storage->data(), bytes.data(), kBytes);
    m_vm->SetDebugger(handlers ? &m_quiet : nullptr);
    m_context->m_pfnStep = handlers ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
    Start(function);
    if (firstRun) m_context->Step();
    for (int i = 0; !firstRun && i < 16 && m_context->GetState() == LContext::stateRunning; ++i) m_context->Run(-1);
    Outcome o;
    LStackBuffer& stack = *m_context->m_stack;
    o.state = m_context->GetState();
    o.ip = m_context->m_ip;
    o.sp = stack.m_sp;
    o.fp = stack.m_fp;
    o.lp = stack.m_lp;
    if (m_context->except && m_context->except->m_class) o.exception = m_context->except->m_class->m_name;
    for (int32_t i = 0; i < stack.m_sp && i < int32_t(stack.m_capacity); ++i) o.words.push_back(stack.m_words[i].bits);
    o.bytes.assign(m_storage->data(), m_storage->data() + kBytes);
    Reset(*m_context);
    return o;
  }

  LDebugger m_quiet;
  LPtr<LPointerObj> m_pointer;
  std::shared_ptr<LArrayBufStorage> m_storage;
};

// The words after the frame load: what the operator does and how the
// store and its pop follow. Slot 0 holds the Pointer, slot 1 a counter
// the operator may read, slot 2 the same Pointer again, slot 3 is spare.
struct Form {
  const char* name;
  std::function<void(CodeBuilder&, int32_t offset, uint8_t type)> emit;
};

void Binary(CodeBuilder& b, LBinaryOperatorRoutine routine, int64_t k) {
  b.PushInt(k);
  b.Op2(routine, 1, 0, 2);
}

// The store back and its pop, as the compiler writes p.x = p.x op k.
void StoreBack(CodeBuilder& b, int32_t offset, uint8_t type) {
  b.StoreThroughFrame(0, offset, type, 0);
  b.PopFree(1);
}

const Form kForms[] = {
    {"++", [](CodeBuilder& b, int32_t o, uint8_t t) { b.Op1(OpIntIncrement, 0, 1); StoreBack(b, o, t); }},
    {"--", [](CodeBuilder& b, int32_t o, uint8_t t) { b.Op1(OpIntDecrement, 0, 1); StoreBack(b, o, t); }},
    {"negate", [](CodeBuilder& b, int32_t o, uint8_t t) { b.Op1(OpIntNegate, 0, 1); StoreBack(b, o, t); }},
    {"not", [](CodeBuilder& b, int32_t o, uint8_t t) { b.Op1(OpIntLogicalNot, 0, 1); StoreBack(b, o, t); }},
    {"+ 1", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntAdd, 1); StoreBack(b, o, t); }},
    {"+ max", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntAdd, INT64_MAX); StoreBack(b, o, t); }},
    {"- min", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntSub, INT64_MIN); StoreBack(b, o, t); }},
    {"* 0x10001", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntMul, 0x10001); StoreBack(b, o, t); }},
    {"< 0", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntLess, 0); StoreBack(b, o, t); }},
    {"!= -1", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntNotEqual, -1); StoreBack(b, o, t); }},
    // Raising or not worked out inline: the words run one at a time.
    {"/ 0", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntDiv, 0); StoreBack(b, o, t); }},
    {"% 0", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntMod, 0); StoreBack(b, o, t); }},
    {"/ -1", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntDiv, -1); StoreBack(b, o, t); }},
    {"<< -1", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntShiftLeft, -1); StoreBack(b, o, t); }},
    {"<< 64", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntShiftLeft, 64); StoreBack(b, o, t); }},
    {">> 2^40+1", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpIntShiftRight, (int64_t(1) << 40) + 1); StoreBack(b, o, t); }},
    {"double +", [](CodeBuilder& b, int32_t o, uint8_t t) { Binary(b, OpDoubleAdd, 0x3FF0000000000000); StoreBack(b, o, t); }},
    // A slot as the right operand: the counter, and the Pointer's own word.
    {"+ counter", [](CodeBuilder& b, int32_t o, uint8_t t) {
       b.PushSlot(1, kLong);
       b.Op2(OpIntAdd, 1, 0, 2);
       StoreBack(b, o, t);
     }},
    {"+ own slot", [](CodeBuilder& b, int32_t o, uint8_t t) {
       b.PushSlot(0, kLong);
       b.Op2(OpIntSub, 1, 0, 2);
       StoreBack(b, o, t);
     }},
    // One field off the shape.
    {"store as another type", [](CodeBuilder& b, int32_t o, uint8_t t) {
       b.Op1(OpIntIncrement, 0, 1);
       b.StoreThroughFrame(0, o, uint8_t((t + 3) % (typeDouble + 1)), 0);
       b.PopFree(1);
     }},
    {"store one byte on", [](CodeBuilder& b, int32_t o, uint8_t t) {
       Binary(b, OpIntAdd, 0x101);
       b.StoreThroughFrame(0, o + 1, t, 0);
       b.PopFree(1);
     }},
    {"store through the Pointer's other slot", [](CodeBuilder& b, int32_t o, uint8_t t) {
       b.Op1(OpIntDecrement, 0, 1);
       b.StoreThroughFrame(2, o, t, 0);
       b.PopFree(1);
     }},
    {"store the word below", [](CodeBuilder& b, int32_t o, uint8_t t) {
       b.PushInt(5);
       b.Op1(OpIntIncrement, 0, 1);
       b.StoreThroughFrame(0, o, t, 1);
       b.PopFree(2);
     }},
    {"pop of none", [](CodeBuilder& b, int32_t o, uint8_t t) {
       b.Op1(OpIntIncrement, 0, 1);
       b.StoreThroughFrame(0, o, t, 0);
       b.PopFree(0);
       b.PopFree(1);
     }},
    {"pop of two", [](CodeBuilder& b, int32_t o, uint8_t t) {
       b.PushInt(9);
       b.PushLoadFrame(0, o, t);
       b.Op1(OpIntIncrement, 0, 1);
       b.StoreThroughFrame(0, o, t, 0);
       b.PopFree(2);
     }},
    {"no pop", [](CodeBuilder& b, int32_t o, uint8_t t) {
       Binary(b, OpIntAdd, 3);
       b.StoreThroughFrame(0, o, t, 0);
       b.StoreSlot(3, kLong, 0, 1);
     }},
};

// The code: the Pointer and the counter set, nops so that the run's bound
// falls where the case wants it, then the field step three times.
LFunctionObj* FieldProgram(uint64_t pointer, const Form& form, int32_t nops, int32_t offset,
                           uint8_t type, const std::function<LFunctionObj*(CodeBuilder&)>& make) {
  CodeBuilder b;
  b.FncEnter(4);
  b.StoreSlotImm(0, kLong, pointer);
  b.StoreSlotImm(1, kLong, 0x7F);
  b.StoreSlotImm(2, kLong, pointer);
  for (int32_t i = 0; i < nops; ++i) b.Nop();
  for (int32_t turn = 0; turn < 3; ++turn) {
    b.PushLoadFrame(0, offset, type);
    form.emit(b, offset, type);
  }
  for (int32_t s = 0; s < 4; ++s) b.StoreSlotImm(s, kLong, 0);
  b.FncLeave();
  b.Return();
  return make(b);
}

// Every type, every form, offsets at the window's first and last bytes,
// one past each, values at the type's edges: the inline run ends as the
// handlers do. Then the run's bound on each word of the first step.
TEST_F(VantorFieldStoreStepAttack, EveryTypeFormAndEdgeEndsAsOnTheHandlers) {
  auto make = [this](CodeBuilder& b) { return Function(b); };
  int32_t cases = 0, clean = 0;
  for (uint8_t type = 0; type <= typeDouble; ++type) {
    const int32_t bytes = TypeBytes(type);
    const int32_t offsets[] = {0, int32_t(kWindowBytes) - bytes, int32_t(kWindowBytes) - bytes + 1, -1};
    // The field's value: the type's signed top, bottom, zero, all ones.
    const uint64_t edges[] = {~uint64_t(0) >> (65 - 8 * bytes), uint64_t(1) << (8 * bytes - 1), 0, ~uint64_t(0)};
    for (const Form& form : kForms) {
      for (int32_t offset : offsets) {
        for (uint64_t edge : edges) {
          SCOPED_TRACE(std::string(form.name) + " type " + std::to_string(type) + " offset " +
                       std::to_string(offset) + " value " + std::to_string(edge));
          std::vector<uint8_t> start(kBytes);
          for (size_t i = 0; i < kBytes; ++i) start[i] = uint8_t(0xA5 ^ (i * 11));
          const int64_t at = int64_t(kWindowStart) + offset;
          if (at >= 0 && at + bytes <= int64_t(kBytes)) std::memcpy(start.data() + at, &edge, size_t(bytes));
          LFunctionObj* main = FieldProgram(PointerBits(), form, 0, offset, type, make);
          const Outcome onHandlers = RunOn(true, main, start);
          const Outcome inlined = RunOn(false, main, start);
          EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined) << "\nhandlers: " << Describe(onHandlers);
          ++cases;
          if (onHandlers.exception.empty()) ++clean;
          if (HasFailure()) return;
        }
      }
    }
  }
  // Half the offsets lie in the window, so about half the cases run to
  // their end; the raising ones still have their share.
  EXPECT_GT(clean, cases / 3);
  EXPECT_LT(clean, cases);
  // The bound: four words of set-up, then nops, so that the run's last
  // instruction is each word of the first step in turn, and the ones
  // before and after it.
  for (uint8_t type : {uint8_t(typeInt8), uint8_t(typeInt64)}) {
    for (const Form& form : kForms) {
      for (int32_t before = 0; before <= 7; ++before) {
        SCOPED_TRACE(std::string(form.name) + " type " + std::to_string(type) + " bound " + std::to_string(before));
        std::vector<uint8_t> start(kBytes, 0x7F);
        const int32_t nops = int32_t(LContext::kInstructionsPerRun) - 4 - 7 + before;
        LFunctionObj* main = FieldProgram(PointerBits(), form, nops, 4, type, make);
        // The first instruction run ends where the handlers' ends, the
        // program's end is theirs too.
        const Outcome onHandlers = RunOn(true, main, start, true);
        const Outcome inlined = RunOn(false, main, start, true);
        EXPECT_EQ(inlined.state, int32_t(LContext::stateRunning));
        EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined).substr(0, 300)
                                       << "\nhandlers: " << Describe(onHandlers).substr(0, 300);
        EXPECT_EQ(RunOn(false, main, start), RunOn(true, main, start));
        if (HasFailure()) return;
      }
    }
  }
}

// Each word of a loop's field step changed in place after a run of the
// code: the next run does what the changed word says, as the handlers do.
TEST_F(VantorFieldStoreStepAttack, FieldStepWordsChangedAfterARunRunAsChanged) {
  constexpr size_t kLoad = 4, kRight = 5, kOperator = 6, kStore = 7, kPop = 8;
  struct Change {
    const char* name;
    size_t at;
    std::function<void(LCodeBuffer::Word&)> change;
  };
  const Change changes[] = {
      {"the store's offset", kStore, [](LCodeBuffer::Word& w) { w.imm += 1; }},
      {"the store's type", kStore, [](LCodeBuffer::Word& w) { w.op3 = typeInt16; }},
      {"the store's slot", kStore, [](LCodeBuffer::Word& w) { w.imop.integer = 2; }},
      {"the stored word", kStore, [](LCodeBuffer::Word& w) { w.sop2 = 1; }},
      {"the load's type", kLoad, [](LCodeBuffer::Word& w) { w.op3 = typeUint8; }},
      {"the load's offset", kLoad, [](LCodeBuffer::Word& w) { w.imm = 13; }},
      {"the right operand", kRight, [](LCodeBuffer::Word& w) { w.imop.word = 0x100000001; }},
      {"the operator", kOperator, [](LCodeBuffer::Word& w) { w.imop.pointer = reinterpret_cast<void*>(&OpIntSub); }},
      {"a raising operator", kOperator, [](LCodeBuffer::Word& w) { w.imop.pointer = reinterpret_cast<void*>(&OpIntMod); }},
      {"a pop of none", kPop, [](LCodeBuffer::Word& w) { w.imm = 0; }},
      {"a nop for the pop", kPop, [](LCodeBuffer::Word& w) { w = LCodeBuffer::Word{}; }},
  };
  const std::vector<uint8_t> start(kBytes, 0x11);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    CodeBuilder b;
    auto body = b.NewLabel();
    b.FncEnter(3);
    b.StoreSlotImm(0, kLong, PointerBits());
    b.StoreSlotImm(1, kLong, 0);
    b.StoreSlotImm(2, kLong, PointerBits());
    b.Bind(body);
    b.PushLoadFrame(0, 4, typeInt32);  // kLoad
    b.PushInt(3);
    b.Op2(OpIntAdd, 1, 0, 2);
    b.StoreThroughFrame(0, 4, typeInt32, 0);
    b.PopFree(1);  // kPop
    b.PushSlot(1, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(1, kLong, 0, 1);
    b.PushSlot(1, kLong);
    b.PushInt(50);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    for (int32_t s = 0; s < 3; ++s) b.StoreSlotImm(s, kLong, 0);
    b.FncLeave();
    b.Return();
    LFunctionObj* loop = Function(b);
    ASSERT_EQ(loop->m_code->m_code[kLoad].code, 36);  // the frame load
    ASSERT_EQ(loop->m_code->m_code[kStore].code, 54);  // the store through the frame slot
    const Outcome before = RunOn(false, loop, start);
    EXPECT_EQ(before.state, int32_t(LContext::stateFinished));
    c.change(loop->m_code->m_code[c.at]);
    const Outcome inlined = RunOn(false, loop, start);
    const Outcome onHandlers = RunOn(true, loop, start);
    EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined) << "\nhandlers: " << Describe(onHandlers);
  }
}

// Two threads, each with its own context, run one code that adds to three
// fields of its own, each beside the other thread's (its Pointer's window
// four bytes on): every count comes out whole, so no store reaches past
// its own bytes.
TEST_F(VantorFieldStoreStepAttack, TwoThreadsOverNeighbouringFieldsKeepEveryCount) {
  constexpr int64_t kTurns = 20000;
  constexpr int32_t kRounds = 4;
  m_vm->SetDebugger(nullptr);
  auto storage = std::make_shared<LArrayBufStorage>(32);
  LPtr<LPointerObj> pointers[2] = {LPtr<LPointerObj>(new LPointerObj(m_vm->GetPointerClass())),
                                   LPtr<LPointerObj>(new LPointerObj(m_vm->GetPointerClass()))};
  pointers[0]->SetPointer(storage, 0, 28);
  pointers[1]->SetPointer(storage, 4, 28);
  // The argument (the Pointer) lies five words below the frame.
  constexpr int32_t kArgument = -5;
  struct Field {
    int32_t offset;
    uint8_t type;
  };
  const Field fields[] = {{0, typeInt8}, {8, typeUint16}, {16, typeInt32}};
  CodeBuilder b;
  auto body = b.NewLabel();
  b.FncEnter(1);
  b.StoreSlotImm(0, kLong, 0);
  b.Bind(body);
  for (const Field& f : fields) {
    b.PushLoadFrame(kArgument, f.offset, f.type);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreThroughFrame(kArgument, f.offset, f.type, 0);
    b.PopFree(1);
  }
  b.PushSlot(0, kLong);
  b.Op1(OpIntIncrement, 0, 1);
  b.StoreSlot(0, kLong, 0, 1);
  b.PushSlot(0, kLong);
  b.PushInt(kTurns);
  b.Op2(OpIntLess, 1, 0, 2);
  b.JumpNz(0, body, 1);
  b.FncLeave();
  b.Return();
  LFunctionObj* function = Function(b);
  LContext* contexts[2] = {new LContext(m_vm), new LContext(m_vm)};
  std::atomic<int32_t> unfinished{0};
  for (int32_t round = 0; round < kRounds; ++round) {
    std::memset(storage->data(), 0, 32);
    std::atomic<int32_t> ready{0};
    auto run = [&](int32_t which) {
      m_vm->SetCurrent();
      LContext& context = *contexts[which];
      context.m_pfnStep = &LContext::StepInstructions;
      LStackWord word{};
      word.bits = uint64_t(reinterpret_cast<uintptr_t>(pointers[which].Ptr()));
      context.m_stack->PushWord(word);
      StartOutermost(context, function);
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int i = 0; i < 1000 && context.GetState() == LContext::stateRunning; ++i) context.Run(-1);
      if (context.GetState() != LContext::stateFinished || context.except) unfinished.fetch_add(1);
      Reset(context);
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    const uint8_t* data = storage->data();
    for (int32_t which = 0; which < 2; ++which) {
      const int32_t base = 4 * which;
      int8_t narrow;
      uint16_t middle;
      int32_t wide;
      std::memcpy(&narrow, data + base, 1);
      std::memcpy(&middle, data + base + 8, 2);
      std::memcpy(&wide, data + base + 16, 4);
      EXPECT_EQ(narrow, int8_t(uint8_t(kTurns))) << "thread " << which << " round " << round;
      EXPECT_EQ(middle, uint16_t(kTurns)) << "thread " << which << " round " << round;
      EXPECT_EQ(wide, int32_t(kTurns)) << "thread " << which << " round " << round;
    }
    // The bytes between the fields were never written.
    for (int32_t i : {1, 2, 3, 5, 6, 7, 10, 11, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31}) EXPECT_EQ(data[i], 0) << i;
  }
  EXPECT_EQ(unfinished.load(), 0);
  delete contexts[0];
  delete contexts[1];
}

// An endless loop made of two field steps (x++, then y++) and a jump: a
// break posted from another thread ends the run and the loop goes on when
// run again, then an abort ends it; x is y or one more, so no step was cut
// after its store or counted twice.
TEST_F(VantorFieldStoreStepAttack, BreakAndAbortFromAnotherThreadEndAnEndlessLoopOfFieldSteps) {
  m_vm->SetDebugger(nullptr);
  m_context->m_pfnStep = &LContext::StepInstructions;
  std::memset(m_storage->data(), 0, kBytes);
  // Both counters on 8-byte bounds: the test reads them as the loop runs.
  m_pointer->SetPointer(m_storage, 0, 16);
  CodeBuilder b;
  auto body = b.NewLabel();
  b.FncEnter(1);
  b.StoreSlotImm(0, kLong, PointerBits());
  b.Bind(body);
  for (int32_t offset : {0, 8}) {
    b.PushLoadFrame(0, offset, kLong);
    b.PushInt(1);
    b.Op2(OpIntAdd, 1, 0, 2);
    b.StoreThroughFrame(0, offset, kLong, 0);
    b.PopFree(1);
  }
  b.Jump(body);
  LFunctionObj* loop = Function(b);
  auto* counters = reinterpret_cast<int64_t*>(m_storage->data());
  auto y = [&] { return __atomic_load_n(counters + 1, __ATOMIC_RELAXED); };
  Start(loop);
  std::atomic<int32_t> runs{0};
  std::atomic<int32_t> state{LContext::stateRunning};
  std::thread runner([&] {
    m_vm->SetCurrent();
    // A run without a time limit ends only at a break or the end.
    for (;;) {
      const int32_t now = m_context->Run(-1);
      runs.fetch_add(1);
      if (now != LContext::stateRunning) {
        state = now;
        return;
      }
    }
  });
  EXPECT_TRUE(test_support::Eventually("the loop to count", [&] { return y() >= 100000; }));
  m_context->PostInterrupt(LContext::interruptBreak, nullptr);
  EXPECT_TRUE(test_support::Eventually("the break to end a run", [&] { return runs.load() >= 1; }));
  const int64_t atBreak = y();
  EXPECT_TRUE(test_support::Eventually("the loop to go on", [&] { return y() >= atBreak + 100000; }));
  m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  EXPECT_TRUE(test_support::Eventually("the aborted run to end", [&] { return state.load() != LContext::stateRunning; }));
  if (state.load() == LContext::stateRunning) m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  runner.join();
  EXPECT_EQ(state.load(), int32_t(LContext::stateAborted));
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(counters[0] == counters[1] || counters[0] == counters[1] + 1) << counters[0] << " " << counters[1];
  Reset(*m_context);
}

}  // namespace vantor_field_store_step_attack_test
}  // namespace VantorTest
