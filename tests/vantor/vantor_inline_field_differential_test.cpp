// The instruction run against the one-handler-per-instruction loop on
// programs made of frame loads and stores through Pointers of every kind
// (owning storage at and past its window, a window of no bytes, a moved
// position, a view, a view revoked mid-run, an object that is no Pointer)
// mixed with stack work and natives that move the stack under the run:
// growing it, pushing and popping words, raising, re-pointing a Pointer
// between its load and its store, calling back into script. Both loops
// must leave the same registers, stack words, value, exception and bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/vantor/vantor_code_builder.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"

namespace VantorTest {
namespace vantor_inline_field_differential_test {

constexpr uint8_t kLong = typeInt64;
constexpr size_t kBytes = 32;

struct Outcome {
  int32_t state = 0;
  int32_t ip = 0;
  int32_t sp = 0, fp = 0, lp = 0, ap = 0;
  int32_t rvalType = 0;
  uint64_t rvalSlot = 0;
  std::u16string exception;
  std::vector<uint64_t> words;
  std::vector<uint8_t> bytes;
  int32_t reentered = 0;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  std::string text = "state " + std::to_string(o.state) + " ip " + std::to_string(o.ip) + " sp " +
                     std::to_string(o.sp) + " fp " + std::to_string(o.fp) + " lp " + std::to_string(o.lp) + " ap " +
                     std::to_string(o.ap) + " rval " + std::to_string(o.rvalType) + ":" + std::to_string(o.rvalSlot) +
                     " exception " + std::string(o.exception.begin(), o.exception.end()) + " reentered " +
                     std::to_string(o.reentered) + " words";
  for (uint64_t w : o.words) text += " " + std::to_string(w);
  text += " bytes";
  for (uint8_t b : o.bytes) text += " " + std::to_string(b);
  return text;
}

// The Pointers a program reaches through its frame slots.
enum Holder { owning, offsetWindow, emptyWindow, movedBack, view, otherObject, holderCount };

class VantorInlineFieldDifferential : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    for (auto& pointer : m_pointers) pointer = LPtr<LPointerObj>(new LPointerObj(m_vm->GetPointerClass()));
    m_integer = LPtr<LObject>(m_context->NewInteger(3));
    m_storage = std::make_shared<LArrayBufStorage>(kBytes);
    m_other = std::make_shared<LArrayBufStorage>(kBytes);
  }
  void TearDown() override {
    m_vm->SetDebugger(nullptr);
    for (auto& pointer : m_pointers) pointer.Reset();
    m_integer.Reset();
    m_storage.reset();
    m_other.reset();
    m_alias.reset();
    MachineFixture::TearDown();
  }
  uint64_t AddressOf(Holder holder) const {
    const void* object = holder == otherObject ? static_cast<const void*>(m_integer.Ptr())
                                               : static_cast<const void*>(m_pointers[holder].Ptr());
    return uint64_t(reinterpret_cast<uintptr_t>(object));
  }
  // Every byte and every window as a program finds them at its start.
  void ResetHolders() {
    for (size_t i = 0; i < kBytes; ++i) {
      m_storage->data()[i] = uint8_t(0x80 + i * 7);
      m_other->data()[i] = uint8_t(i * 13 + 1);
      m_viewed[i] = uint8_t(0xF0 - i * 5);
    }
    m_alias = std::make_shared<LArrayBufAlias>(m_viewed.data(), int32_t(kBytes));
    m_pointers[owning]->SetPointer(m_storage, 0, 16);
    m_pointers[offsetWindow]->SetPointer(m_storage, 8, 12);
    m_pointers[emptyWindow]->SetPointer(m_storage, 4, 0);
    m_pointers[movedBack]->SetPointer(m_storage, 0, 24);
    m_pointers[movedBack]->Move(-4);
    m_pointers[view]->SetPointer(m_alias, 0, 24);
    m_reentered = 0;
  }
  void UseHandlers(bool handlers) {
    m_vm->SetDebugger(handlers ? &m_quiet : nullptr);
    m_context->m_pfnStep = handlers ? &LContext::StepInstructionsDebug : &LContext::StepInstructions;
  }
  Outcome Take() {
    Outcome o;
    LStackBuffer& stack = *m_context->m_stack;
    o.state = m_context->GetState();
    o.ip = m_context->m_ip;
    o.sp = stack.m_sp;
    o.fp = stack.m_fp;
    o.lp = stack.m_lp;
    o.ap = stack.m_ap;
    o.rvalType = m_context->rval.m_type.m_code;
    o.rvalSlot = m_context->rval.m_slot;
    if (m_context->except && m_context->except->m_class) o.exception = m_context->except->m_class->m_name;
    for (int32_t i = 0; i < stack.m_sp && i < int32_t(stack.m_capacity); ++i) o.words.push_back(stack.m_words[i].bits);
    o.bytes.assign(m_storage->data(), m_storage->data() + kBytes);
    o.bytes.insert(o.bytes.end(), m_other->data(), m_other->data() + kBytes);
    o.bytes.insert(o.bytes.end(), m_viewed.begin(), m_viewed.end());
    o.reentered = m_reentered;
    return o;
  }
  void FreeAll() {
    m_context->ClearException();
    m_context->ReleaseStackTo(-1);
    LStackBuffer& stack = *m_context->m_stack;
    stack.m_sp = stack.m_fp = stack.m_lp = stack.m_ap = 0;
    stack.m_tp = -1;
    stack.m_chain = -1;
    m_context->rval = LValue();
    m_context->m_pCode = nullptr;
    m_context->m_ip = -1;
    m_context->m_state = LContext::stateFinished;
  }
  Outcome RunOn(bool handlers, LFunctionObj* function) {
    ResetHolders();
    UseHandlers(handlers);
    Start(function);
    for (int i = 0; i < 200 && m_context->GetState() == LContext::stateRunning; ++i) m_context->Run(-1);
    Outcome o = Take();
    FreeAll();
    return o;
  }

  LDebugger m_quiet;
  std::array<LPtr<LPointerObj>, holderCount> m_pointers;
  LPtr<LObject> m_integer;
  std::shared_ptr<LArrayBufStorage> m_storage, m_other;
  std::shared_ptr<LArrayBufAlias> m_alias;
  std::array<uint8_t, kBytes> m_viewed{};
  int32_t m_reentered = 0;
};

const int64_t kValues[] = {0, 1, -1, 2, 7, INT64_MIN, INT64_MAX, 0x7FFFFFFF, -0x80000000ll, 0x1FF, 0x4004000000000000};
// Offsets inside, at and past every window, and at the edges of a 32-bit
// displacement.
const int32_t kOffsets[] = {0,  1,  2,  3,  4,  7,  8,          11,         12,         13,        15,
                            16, 20, 23, 24, -1, -4, -8,         INT32_MAX,  INT32_MIN,  0x7FFFFFF8, -0x7FFFFFF8,
                            0x40000000};
// Every primitive often, an object code and the codes past the last one
// now and then.
const uint8_t kEdgeTypes[] = {11, 12, 22, 23, 200, 255};
// Frame slots the field instructions name: the three that hold a Pointer
// (rewritten just before each access), one far above the top and one far
// below the stack's first word.
const int32_t kFarSlots[] = {1000, -1000, INT32_MIN / 2};

// The natives a program calls, by number.
enum NativeKind { growStack, pushWords, popWords, raise, repoint, reenter, revokeView, breakSelf, nativeCount };

TEST_F(VantorInlineFieldDifferential, RandomFieldProgramsEndAsOnTheHandlers) {
  // What the re-entering native calls: p.x += 1 through its own frame slot
  // over the owning Pointer, run to its end by a nested call.
  CodeBuilder inner;
  inner.FncEnter(1);
  inner.StoreSlotImm(0, kLong, AddressOf(owning));
  inner.PushLoadFrame(0, 4, typeInt32);
  inner.Op1(OpIntIncrement, 0, 1);
  inner.StoreThroughFrame(0, 4, typeInt32, 0);
  inner.MoveRval(0, kLong, 1);
  inner.StoreSlotImm(0, kLong, 0);
  inner.FncLeave();
  inner.Return();
  LFunctionObj* innerFunction = Function(inner);
  std::array<LFunctionObj*, nativeCount> natives{};
  natives[growStack] = Native([](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    // A few words more: the words most often move.
    stack.Grow(stack.m_capacity + 8);
    if (stack.m_fp >= 0 && stack.m_fp < stack.m_sp) stack.m_words[stack.m_fp].bits = 77;
  });
  natives[pushWords] = Native([](LContext& context) {
    for (uint64_t i = 0; i < 3; ++i) {
      LStackWord word{};
      word.bits = 100 + i;
      context.m_stack->PushWord(word);
    }
  });
  natives[popWords] = Native([](LContext& context) { context.FreeStack(2); });
  natives[raise] = Native([](LContext& context) { context.ThrowIndexOutOfBounds(); });
  natives[repoint] = Native([this](LContext&) { m_pointers[owning]->SetPointer(m_other, 4, 16); });
  natives[reenter] = Native([this, innerFunction](LContext& context) {
    const LContext::CallResult result = context.SyncCallFunction(innerFunction);
    if (!result.exception) m_reentered += int32_t(result.value.m_slot & 0xFF) + 1;
  });
  natives[revokeView] = Native([this](LContext&) { m_alias->Revoke(true); });
  natives[breakSelf] = Native([](LContext& context) { context.PostInterrupt(LContext::interruptBreak, nullptr); });

  constexpr int32_t kPrograms = 10000;
  std::mt19937 random(20261231);
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  auto value = [&] { return kValues[pick(0, int32_t(std::size(kValues)) - 1)]; };
  auto type = [&] {
    return pick(0, 9) ? uint8_t(pick(0, typeDouble)) : kEdgeTypes[pick(0, int32_t(std::size(kEdgeTypes)) - 1)];
  };
  // Mostly inside the owning windows, so programs run on past their steps.
  auto offset = [&] { return pick(0, 3) ? pick(0, 8) : kOffsets[pick(0, int32_t(std::size(kOffsets)) - 1)]; };
  auto native = [&] { return natives[size_t(pick(0, 3) ? pick(0, 2) : pick(0, nativeCount - 1))]; };
  // Between a load and its store: anything but a pop, which would leave
  // the Pointer's own word on top for the step after it to change.
  auto between = [&] {
    const int32_t kind = pick(0, nativeCount - 2);
    return natives[size_t(kind >= popWords ? kind + 1 : kind)];
  };
  auto st = [&] { return uint8_t(pick(0, 7) ? pick(0, 2) : pick(0, 9)); };
  auto pops = [&](int32_t most) { return pick(0, 7) ? pick(0, most) : pick(-1, 4); };
  int32_t finished = 0, clean = 0, fieldSteps = 0;
  for (int32_t program = 0; program < kPrograms; ++program) {
    CodeBuilder b;
    constexpr int32_t kCount = 40;
    std::vector<CodeBuilder::Label> at;
    for (int32_t i = 0; i <= kCount; ++i) at.push_back(b.NewLabel());
    // Slot 0 an integer, slots 1-3 whatever the field steps store there.
    b.FncEnter(4);
    for (int32_t i = 0; i < 3; ++i) b.PushInt(value());
    for (int32_t i = 0; i < kCount; ++i) {
      b.Bind(at[size_t(i)]);
      const int32_t slot = pick(0, 9) ? pick(1, 3) : kFarSlots[pick(0, int32_t(std::size(kFarSlots)) - 1)];
      const Holder holder = Holder(pick(0, 2) ? pick(0, 1) : pick(0, holderCount - 1));
      const int32_t fieldOffset = offset();
      const uint8_t fieldType = type();
      switch (pick(0, 13)) {
        case 0:
        case 1: b.PushInt(value()); break;
        case 2: b.PushSlot(0, kLong); break;
        case 3: b.StoreSlot(0, uint8_t(pick(0, typeDouble)), st(), pops(1)); break;
        case 4: b.Op2(pick(0, 1) ? OpIntAdd : OpIntMul, st(), st(), pops(2)); break;
        case 5: b.PopFree(pops(2)); break;
        case 6: b.Jump(at[size_t(pick(i + 1, kCount))], pops(1)); break;
        case 7: b.JumpNz(st(), at[size_t(pick(i + 1, kCount))], pops(1)); break;
        case 8:
          // A load: the slot holds the Pointer the step is about.
          if (slot >= 1 && slot <= 3) b.StoreSlotImm(slot, kLong, AddressOf(holder));
          b.PushLoadFrame(slot, fieldOffset, fieldType);
          ++fieldSteps;
          break;
        case 9:
          if (slot >= 1 && slot <= 3) b.StoreSlotImm(slot, kLong, AddressOf(holder));
          b.StoreThroughFrame(slot, fieldOffset, fieldType, st());
          ++fieldSteps;
          break;
        case 10:
        case 11: {
          // p.x = f(p.x) + 1: a native between the load and the store.
          if (slot >= 1 && slot <= 3) b.StoreSlotImm(slot, kLong, AddressOf(holder));
          b.PushLoadFrame(slot, fieldOffset, fieldType);
          b.Call(between());
          b.Op1(OpIntIncrement, 0, 1);
          b.StoreThroughFrame(slot, fieldOffset, fieldType, 0);
          b.PopFree(pops(1));
          fieldSteps += 2;
          break;
        }
        case 12: b.Call(native()); break;
        default: b.MoveRval(st(), uint8_t(pick(0, typeDouble)), pops(1)); break;
      }
    }
    b.Bind(at[size_t(kCount)]);
    // The Pointer words go before the frame is left (nothing owns them).
    for (int32_t s = 1; s <= 3; ++s) b.StoreSlotImm(s, kLong, 0);
    b.FncLeave();
    b.Return();
    LFunctionObj* main = Function(b);
    const Outcome onHandlers = RunOn(true, main);
    const Outcome inlined = RunOn(false, main);
    EXPECT_EQ(inlined, onHandlers) << "program " << program << "\ninline:   " << Describe(inlined)
                                   << "\nhandlers: " << Describe(onHandlers);
    if (onHandlers.state != LContext::stateRunning) ++finished;
    if (onHandlers.exception.empty()) ++clean;
    if (HasFailure()) break;
  }
  EXPECT_EQ(finished, kPrograms);
  // A good share ran to their end without raising, so the steps after the
  // field accesses and the natives ran on both loops.
  EXPECT_GT(clean, kPrograms / 10);
  EXPECT_GT(fieldSteps, kPrograms * 5);
}

// Exceptions and finally blocks around field steps, end as on the
// handlers' loop: a native raising in the middle of a loop inside a try,
// a script callee (in place, in another buffer) raising through to its
// caller's catch, a finally doing pops and field steps while its save
// area makes every pop walk, and a catch calling back into script that
// raises and catches in its own try.
TEST_F(VantorInlineFieldDifferential, ExceptionsAndFinallyBlocksEndAsOnTheHandlers) {
  LFunctionObj* raiser = Native([](LContext& context) { context.ThrowIndexOutOfBounds(); });
  auto fieldIncrement = [](CodeBuilder& b, int32_t slot, int32_t offset) {
    b.PushLoadFrame(slot, offset, typeInt32);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreThroughFrame(slot, offset, typeInt32, 0);
    b.PopFree(1);
  };
  const uint64_t pointer = AddressOf(owning);
  // callee(): p[12] += 1 three times, then raise.
  CodeBuilder callee;
  callee.FncEnter(1);
  callee.StoreSlotImm(0, kLong, pointer);
  for (int i = 0; i < 3; ++i) fieldIncrement(callee, 0, 12);
  callee.Call(raiser);
  callee.StoreSlotImm(0, kLong, 0);
  callee.FncLeave();
  callee.Return();
  LFunctionObj* raisingCallee = Function(callee);
  // inner(): try { p[12] += 1; raise } catch { p[12] += 1 } return.
  CodeBuilder inner;
  {
    auto handler = inner.NewLabel(), fin = inner.NewLabel(), after = inner.NewLabel();
    inner.FncEnter(1);
    inner.StoreSlotImm(0, kLong, pointer);
    inner.PushLabel(handler);
    inner.PushLabel(fin);
    inner.TryEnter();
    fieldIncrement(inner, 0, 12);
    inner.Call(raiser);
    inner.Finally();
    inner.Jump(after);
    inner.Bind(handler);
    inner.ClearExcept();
    fieldIncrement(inner, 0, 12);
    inner.Finally();
    inner.Jump(after);
    inner.Bind(fin);
    inner.FinallyRet();
    inner.Bind(after);
    inner.StoreSlotImm(0, kLong, 0);
    inner.FncLeave();
    inner.Return();
  }
  LFunctionObj* innerFunction = Function(inner);
  LFunctionObj* reenter = Native([innerFunction](LContext& context) { context.SyncCallFunction(innerFunction); });
  enum Raise { nativeInLoop, calleeInLoop, none };
  struct Case {
    const char* name;
    Raise raise;
    LFunctionObj* inCatch;
    int32_t finallyPushes;
    int32_t expectedTurns;
  };
  const Case cases[] = {
      {"a native raises at turn 50", nativeInLoop, nullptr, 0, 50},
      {"a script callee raises at turn 50", calleeInLoop, nullptr, 0, 50},
      {"no raise, the finally pops three words", none, nullptr, 3, 100},
      {"a native raises, the finally pops", nativeInLoop, nullptr, 3, 50},
      {"the catch calls back into a script that catches its own", nativeInLoop, reenter, 2, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // try { for (i = 0; i < 100; i++) { p[0] += 1; if (i == 50) raise; } }
    // catch { p[4] += 1; inCatch(); } finally { push, pop; p[8] += 1 }
    CodeBuilder b;
    auto handler = b.NewLabel(), fin = b.NewLabel(), after = b.NewLabel(), body = b.NewLabel(), test = b.NewLabel(),
         noRaise = b.NewLabel();
    b.FncEnter(2);
    b.StoreSlotImm(0, kLong, pointer);
    b.PushLabel(handler);
    b.PushLabel(fin);
    b.TryEnter();
    b.Jump(test);
    b.Bind(body);
    b.PushSlot(1, kLong);
    b.PushInt(50);
    b.Op2(OpIntEqual, 1, 0, 2);
    b.JumpZ(0, noRaise, 1);
    if (c.raise == nativeInLoop) b.Call(raiser);
    if (c.raise == calleeInLoop) b.Call(raisingCallee);
    b.Bind(noRaise);
    fieldIncrement(b, 0, 0);
    b.PushSlot(1, kLong);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(1, kLong, 0, 1);
    b.Bind(test);
    b.PushSlot(1, kLong);
    b.PushInt(100);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpNz(0, body, 1);
    b.Finally();
    b.Jump(after);
    b.Bind(handler);
    b.ClearExcept();
    fieldIncrement(b, 0, 4);
    if (c.inCatch) b.Call(c.inCatch);
    b.Finally();
    b.Jump(after);
    b.Bind(fin);
    for (int32_t i = 0; i < c.finallyPushes; ++i) b.PushInt(i);
    if (c.finallyPushes) b.PopFree(c.finallyPushes);
    fieldIncrement(b, 0, 8);
    b.FinallyRet();
    b.Bind(after);
    b.PushSlot(1, kLong);
    b.MoveRval(0, kLong, 1);
    b.StoreSlotImm(0, kLong, 0);
    b.FncLeave();
    b.Return();
    LFunctionObj* main = Function(b);
    const Outcome onHandlers = RunOn(true, main);
    const Outcome inlined = RunOn(false, main);
    EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined) << "\nhandlers: " << Describe(onHandlers);
    EXPECT_EQ(inlined.state, LContext::stateFinished);
    EXPECT_EQ(inlined.exception, u"");
    EXPECT_EQ(inlined.rvalSlot, uint64_t(c.expectedTurns));
    EXPECT_EQ(inlined.sp, 0);
    // The owning window's bytes after the run: p[0] counts the turns, p[4]
    // the catches, p[8] the finally blocks, p[12] the callees' steps.
    int32_t counts[4];
    std::memcpy(counts, inlined.bytes.data(), sizeof counts);
    const int32_t start[4] = {int32_t(0x958e8780), int32_t(0xb1aaa39c), int32_t(0xcdc6bfb8), int32_t(0xe9e2dbd4)};
    EXPECT_EQ(counts[0] - start[0], c.expectedTurns);
    EXPECT_EQ(counts[1] - start[1], c.raise == none ? 0 : 1);
    EXPECT_EQ(counts[2] - start[2], 1);
    EXPECT_EQ(counts[3] - start[3], (c.raise == calleeInLoop ? 3 : 0) + (c.inCatch ? 2 : 0));
  }
}

// A straight run of field steps (load, add, store, pop) longer than one
// instruction run, shifted by no-ops so that the run's instruction bound
// falls on each of the four: one run stops where the handlers' loop
// stops, with the same stack and bytes, and the whole execution ends the
// same.
TEST_F(VantorInlineFieldDifferential, TheInstructionBoundFallsInsideFieldStepsAsOnTheHandlers) {
  const int32_t steps = int32_t(LContext::kInstructionsPerRun) / 4 + 8;
  for (int32_t nops = 0; nops < 4; ++nops) {
    SCOPED_TRACE(nops);
    CodeBuilder b;
    b.FncEnter(1);
    b.StoreSlotImm(0, kLong, AddressOf(owning));
    for (int32_t i = 0; i < nops; ++i) b.Nop();
    for (int32_t i = 0; i < steps; ++i) {
      b.PushLoadFrame(0, 4, typeInt32);
      b.Op1(OpIntIncrement, 0, 1);
      b.StoreThroughFrame(0, 4, typeInt32, 0);
      b.PopFree(1);
    }
    b.PushLoadFrame(0, 4, typeInt32);
    b.MoveRval(0, kLong, 1);
    b.StoreSlotImm(0, kLong, 0);
    b.FncLeave();
    b.Return();
    LFunctionObj* function = Function(b);
    auto stepOn = [&](bool handlers) {
      ResetHolders();
      UseHandlers(handlers);
      Start(function);
      m_context->Step();
      Outcome o = Take();
      FreeAll();
      return o;
    };
    const Outcome onHandlers = stepOn(true);
    const Outcome inlined = stepOn(false);
    EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined).substr(0, 400)
                                   << "\nhandlers: " << Describe(onHandlers).substr(0, 400);
    EXPECT_EQ(inlined.state, LContext::stateRunning);
    const Outcome whole = RunOn(false, function);
    EXPECT_EQ(whole, RunOn(true, function));
    EXPECT_EQ(whole.state, LContext::stateFinished);
    // The int at 4 began as 9C A3 AA B1.
    EXPECT_EQ(int32_t(whole.rvalSlot), int32_t(0xb1aaa39c) + steps);
  }
}

// A Pointer into the context's own stack (owning storage, so the steps
// through it run in place) over a frame slot: a store through it changes
// the slot the run reads next, a native moving the words moves the
// Pointer with them, a callee reads and writes the caller's slot through
// it as an argument, and once the frames under its window are returned
// from, its window shrinks and the next step raises. Both loops agree on
// every word, and the slot holds what each store left.
TEST_F(VantorInlineFieldDifferential, StepsThroughAPointerIntoTheStackEndAsOnTheHandlers) {
  LFunctionObj* mover = Native([](LContext& context) {
    LStackBuffer& stack = *context.m_stack;
    stack.Grow(stack.m_capacity * 2 > 4096 ? stack.m_capacity + 8 : stack.m_capacity * 2);
  });
  // callee(Pointer q): q[4] = q[4] + 1 as an int; return q[0] as an int.
  CodeBuilder callee;
  callee.FncEnter(0);
  callee.PushLoadFrame(-5, 4, typeInt32);
  callee.Op1(OpIntIncrement, 0, 1);
  callee.StoreThroughFrame(-5, 4, typeInt32, 0);
  callee.PopFree(1);
  callee.PushLoadFrame(-5, 0, typeInt32);
  callee.MoveRval(0, kLong, 1);
  callee.FncLeave();
  callee.Return(1);
  LFunctionObj* calleeFunction = Keep(MakeScriptFunction(m_vm, callee.Finish(), typeInt64, {typeObject}));
  // shrinker(): a frame of its own with a Pointer over its slot, handed
  // back in rval; returning leaves the Pointer's window above the top.
  CodeBuilder shrinker;
  shrinker.FncEnter(2);
  shrinker.StoreSlotImm(0, kLong, 0x55);
  shrinker.PushStackPtr(0, 16);
  shrinker.MoveRval(0, typeObject, 0);
  shrinker.Free(0);
  shrinker.PopFree(1);
  shrinker.FncLeave();
  shrinker.Return();
  LFunctionObj* shrinkerFunction = Function(shrinker);
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "the words move" : "the words stay");
    CodeBuilder b;
    b.FncEnter(4);
    b.StoreSlotImm(1, kLong, 0x1111222233334444u);
    // slot 4: a Pointer over slots 1 and 2.
    b.PushStackPtr(1, 16);
    b.PushLoadFrame(4, 0, typeInt32);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreThroughFrame(4, 0, typeInt32, 0);
    b.PopFree(1);
    if (move) b.Call(mover);
    b.PushSt(0);
    b.Call(calleeFunction);
    b.PushRval();
    b.StoreSlot(3, kLong, 0, 1);
    b.PushSlot(1, kLong);
    b.StoreSlot(0, kLong, 0, 1);
    b.Free(0);
    b.PopFree(1);
    // A Pointer over a frame already left: the steps through it raise.
    b.Call(shrinkerFunction);
    // Slot 4 again, owned through the chain, which the raise leaves to free.
    b.PushRval();
    b.PushChain();
    b.PushInt(0);
    b.MoveRval(0, kLong, 1);
    b.StoreThroughFrame(4, 0, typeInt32, 0);
    b.PushSlot(0, kLong);
    b.MoveRval(0, kLong, 1);
    b.FncLeave();
    b.Return();
    LFunctionObj* main = Function(b);
    Outcome onHandlers = RunOn(true, main);
    Outcome inlined = RunOn(false, main);
    // Slot 4 holds the last Pointer, a new object on each run.
    for (Outcome* o : {&onHandlers, &inlined}) {
      ASSERT_GT(o->words.size(), size_t(o->fp + 4));
      EXPECT_NE(o->words[size_t(o->fp + 4)], 0u);
      o->words[size_t(o->fp + 4)] = 0;
    }
    EXPECT_EQ(inlined, onHandlers) << "inline:   " << Describe(inlined) << "\nhandlers: " << Describe(onHandlers);
    EXPECT_EQ(inlined.exception, u"PointerOutOfBoundsException");
    ASSERT_GE(inlined.words.size(), 8u);
    const size_t fp = size_t(inlined.fp);
    // The low half counted once by the caller, the high half by the callee.
    EXPECT_EQ(inlined.words[fp + 0], 0x1111222333334445u);
    EXPECT_EQ(inlined.words[fp + 3], 0x33334445u);
  }
}

// p.x = p.x op k through every kind of Pointer: the load, the immediate,
// the operator, the store back through the same slot and the pop of the
// stored value, the run's one fused step, with one field now and then
// moved off its shape (another slot, offset or type for the store, a
// value left on the stack, a raising routine, a second pop), Pointers
// re-pointed or views revoked between sequences, and the run's bound
// moved over each word: the same words, bytes and registers as the
// handlers leave.
TEST_F(VantorInlineFieldDifferential, FusedFieldStoresEndAsOnTheHandlers) {
  LFunctionObj* repointing = Native([this](LContext&) { m_pointers[owning]->SetPointer(m_other, 4, 16); });
  LFunctionObj* revoking = Native([this](LContext&) { m_alias->Revoke(true); });
  const LBinaryOperatorRoutine binaries[] = {OpIntAdd, OpIntSub, OpIntMul, OpIntLess, OpIntEqual, OpIntDiv, nullptr};
  constexpr int32_t kPrograms = 3000;
  std::mt19937 random(20261230);
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  auto off = [&] { return pick(0, 47) == 0; };
  int32_t clean = 0;
  for (int32_t program = 0; program < kPrograms; ++program) {
    CodeBuilder b;
    // Nops first so that the bound of one run falls at each word of the
    // sequences of some programs.
    const int32_t lead = pick(0, 49) ? 0 : int32_t(LContext::kInstructionsPerRun) - 2 - pick(0, 12);
    b.FncEnter(4);
    for (int32_t i = 0; i < lead; ++i) b.Nop();
    b.StoreSlotImm(0, kLong, uint64_t(pick(-9, 9)));
    for (int32_t group = 0; group < 12; ++group) {
      const int32_t slot = pick(1, 3);
      const Holder holder = Holder(pick(0, 11) ? pick(0, 1) : pick(0, holderCount - 1));
      const int32_t offset = pick(0, 23) ? pick(0, 4) : kOffsets[pick(0, int32_t(std::size(kOffsets)) - 1)];
      const uint8_t type =
          pick(0, 23) ? uint8_t(pick(0, typeDouble)) : kEdgeTypes[pick(0, int32_t(std::size(kEdgeTypes)) - 1)];
      b.StoreSlotImm(slot, kLong, AddressOf(holder));
      const int32_t far = kFarSlots[pick(0, int32_t(std::size(kFarSlots)) - 1)];
      b.PushLoadFrame(off() ? (pick(0, 1) ? pick(1, 3) : far) : slot, offset, type);
      b.PushInt(kValues[pick(0, int32_t(std::size(kValues)) - 1)]);
      b.Op2(off() ? binaries[pick(0, int32_t(std::size(binaries)) - 1)] : binaries[pick(0, 2)], 1, 0, off() ? 1 : 2);
      b.StoreThroughFrame(off() ? pick(1, 3) : slot, off() ? int32_t(uint32_t(offset) + uint32_t(pick(-1, 1))) : offset,
                          off() ? uint8_t(pick(0, typeDouble)) : type, uint8_t(off() ? 1 : 0));
      // Never two: a pop into the frame would leave a number where a later
      // load reads a Pointer.
      b.PopFree(off() ? 0 : 1);
      switch (pick(0, 19)) {
        case 0: b.Call(repointing); break;
        case 1: b.Call(revoking); break;
        default: break;
      }
    }
    for (int32_t s = 1; s <= 3; ++s) b.StoreSlotImm(s, kLong, 0);
    b.FncLeave();
    b.Return();
    LFunctionObj* main = Function(b);
    const Outcome onHandlers = RunOn(true, main);
    const Outcome inlined = RunOn(false, main);
    EXPECT_EQ(inlined, onHandlers) << "program " << program << "\ninline:   " << Describe(inlined).substr(0, 600)
                                   << "\nhandlers: " << Describe(onHandlers).substr(0, 600);
    if (onHandlers.exception.empty()) ++clean;
    if (HasFailure()) break;
  }
  EXPECT_GT(clean, kPrograms / 20);
}

}  // namespace vantor_inline_field_differential_test
}  // namespace VantorTest
