// The interpreter: the instruction run, the dispatch table and the
// handlers. Every operand is checked: a stack operand below the bottom, a
// frame slot outside the words in use, an instruction index outside the
// code or an unknown operation code raises IndexOutOfBoundsException.
#include <bit>
#include <cstring>

#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_sync_locker.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

LStackWord WordOf(uint64_t bits) {
  LStackWord word;
  word.bits = bits;
  return word;
}

// The whole word is zeroed before the pointer is stored, so a null object, or a pointer narrower
// than 64 bits, leaves no stray bits for the conditional jumps, which test all of bits. No
// reference is added.
LStackWord ObjectWord(LObject* object) {
  LStackWord word;
  word.bits = 0;
  word.object = object;
  return word;
}

// Frame positions and instruction indexes are pushed sign-extended to 64 bits; keeping the low 4
// bytes restores them, so a saved -1 comes back as -1.
int32_t Low32(LStackWord word) { return int32_t(uint32_t(word.bits)); }

}  // namespace

// Copies the word as it is and adds no reference. On false the exception is already raised, so the
// caller must return without touching the stack further.
bool LContext::Push(LStackWord word) {
  if (m_stack->PushWord(word)) return true;
  ThrowIndexOutOfBounds();
  return false;
}

// Takes over the caller's reference: it goes to the stack word or, when the stack refuses the
// word, is released here. Either way the caller must not release it again.
bool LContext::PushObject(LObject* owned) {
  if (m_stack->PushWord(ObjectWord(owned))) return true;
  LPtr<LObject>::Release(owned);
  ThrowIndexOutOfBounds();
  return false;
}

// Depth n counts down from the top: with m_sp = 5, n = 0 gives m_words[4], n = 4 gives m_words[0]
// and n = 5 raises. Handlers resolve all their operands before they push or free, since a change
// of m_sp changes which word a depth names.
LStackWord* LContext::St(uint32_t n) {
  LStackBuffer& stack = *m_stack;
  if (n >= uint32_t(stack.m_sp)) {
    ThrowIndexOutOfBounds();
    return nullptr;
  }
  return &stack.m_words[stack.m_sp - 1 - int32_t(n)];
}

// Takes an absolute index, not a depth. It is 64 bits wide so that a frame position plus a 32-bit
// operand cannot wrap around into the valid range before the test.
LStackWord* LContext::WordRef(int64_t index) {
  LStackBuffer& stack = *m_stack;
  if (index < 0 || index >= stack.m_sp) {
    ThrowIndexOutOfBounds();
    return nullptr;
  }
  return &stack.m_words[index];
}

// Ends the run once the count passes kJumpsPerRun, so a script loop cannot keep the thread in one
// run. The position is kept and a later run goes on from there.
void LContext::CountJump() {
  if (++m_nJumps > kJumpsPerRun) m_bBreak = true;
}

// Clearing a large block costs time without any jump, so it is charged as jumps. The division
// rounds down: a block smaller than kZeroedWordsPerJump costs nothing.
void LContext::CountZeroedWords(uint32_t words) {
  m_nJumps += words / kZeroedWordsPerJump;
  if (m_nJumps > kJumpsPerRun) m_bBreak = true;
}

// Makes m_codeHold a strong reference to m_pCode, which is a plain pointer. IsLive must come
// before weak_from_this, because that call already reads the buffer. Two nulls compare equal and
// return true, so callers test m_pCode for null themselves.
bool LContext::HoldCode() {
  LCodeBuffer* code = m_pCode;
  if (m_codeHold.get() == code) return true;
  if (!LCodeBuffer::IsLive(code)) {
    // Freed while the context did not run it: nothing of it is read.
    m_pCode = nullptr;
    ThrowIndexOutOfBounds();
    return false;
  }
  m_codeHold = code->weak_from_this().lock();
  return true;
}

// The same loop, handing each instruction to the debugger first.
void LContext::StepInstructionsDebug() {
  LDebugger* debugger = m_pVM ? m_pVM->GetDebugger() : nullptr;
  if (!debugger) {
    StepInstructions();
    return;
  }
  LCodeBuffer* code = m_pCode;
  if (!code) {
    ThrowNullPointer();
    return;
  }
  if (!HoldCode()) return;
  // A second strong reference: a later HoldCode can replace m_codeHold while this loop still uses
  // code, and the buffer must outlive that.
  std::shared_ptr<LCodeBuffer> keep = m_codeHold;
  if (uint32_t(m_ip) >= uint32_t(code->GetLength())) {
    ThrowIndexOutOfBounds();
    return;
  }
  // The loop tests m_bBreak only after an instruction, so a flag left from the previous run would
  // stop this one after a single step.
  m_bBreak = false;
  m_bThrowing = false;
  m_nJumps = 0;
  uint32_t budget = SliceBudget();
  do {
    // The debugger may change the code or the position: both are read
    // again for every instruction.
    if (m_pCode != code) {
      if (!m_pCode) {
        ThrowIndexOutOfBounds();
        break;
      }
      if (!HoldCode()) break;
      code = m_pCode;
      keep = m_codeHold;
    }
    // The unsigned comparison rejects negative positions too: -1 becomes 4294967295. This is also
    // where a jump to a bad index is caught, since the jump handlers store their target unchecked.
    if (uint32_t(m_ip) >= uint32_t(code->GetLength())) {
      ThrowIndexOutOfBounds();
      break;
    }
    // A copy, not a reference, so the handler's operands stay valid even if the code is switched
    // while the instruction runs.
    const Word word = code->Begin()[m_ip];
    // Not under the debugger's lock: contexts run side by side, and the
    // debugger takes its lock only to break.
    const int32_t index = m_ip;
    debugger->OnInstruction(*this, code, index, &word);
    // Moved meanwhile (an exception thrown while it evaluated, a client
    // changing the position, a break request): the word is read again.
    if (m_pCode != code || m_ip != index || m_bBreak.load(std::memory_order_relaxed)) continue;
    // The position moves on before the handler runs. A jump can then simply overwrite it, and a
    // call at index 7 saves 8, the place to resume after the return.
    m_ip++;
    // Set before the handler runs, so that it already describes this instruction if the handler
    // raises.
    m_unownedWordOnTop = LeavesUnownedWord(word.code);
    (this->*s_handlers[word.code])(word);
  } while (!m_bBreak.load(std::memory_order_relaxed) && --budget);
  // Gives the reference back if the same code is still current; the next HoldCode then succeeds on
  // its first comparison.
  if (m_pCode == code) m_codeHold = std::move(keep);
}

// A native entry takes precedence and runs to its end inside this call. Script code is only
// entered: the frame is prepared here and the body runs later in the instruction loop. A function
// with neither raises.
void LContext::CallFunction(LFunctionObj* function) {
  if (!function) {
    ThrowNullPointer();
    return;
  }
  if (function->m_native) {
    LNativeEntry native = function->m_native;
    native(*this);
    // A native function may leave the context in another state, such as waiting; the run must then
    // stop before the next instruction.
    if (m_state != stateRunning) m_bBreak = true;
    return;
  }
  if (function->m_code) {
    // The instruction run reads the new code from its next run.
    if (EnterCode(function)) m_bBreak = true;
    return;
  }
  ThrowNoImplementation(function);
}

// Pushes the captured words, then the m_values words, then the return position and the return
// code, which instruction_Return pops in reverse. From m_sp = 10 with two captured words and one
// value, these fill 10 to 12, the position is at 13 and the code at 14. m_pCode and m_ip change
// only after every push has succeeded, so a full stack leaves them pointing at the caller.
bool LContext::EnterCode(LFunctionObj* function) {
  // A closure's captured values come first, where its body reads them;
  // the function is held while its words are on the stack.
  if (!function->m_values.empty() || !function->m_captured.empty()) {
    LPtr<LObject>::AddRef(function);
    // The hold records m_sp as it was before the first value is pushed, which marks the level
    // below which the function is no longer needed.
    m_callHolds.push_back(CallHold{m_stack->m_sp, LPtr<LObject>(function)});
  }
  for (const std::vector<LValue>* list : {&function->m_captured, &function->m_values}) {
    for (const LValue& value : *list) {
      // Type codes above typeDouble are objects. Their pointers are pushed without a reference of
      // their own; the function held above keeps them alive.
      const LStackWord word =
          value.m_type.m_code > typeDouble ? ObjectWord(value.m_object.Ptr()) : WordOf(value.m_slot);
      if (!Push(word)) return false;
    }
  }
  LStackWord code = ObjectWord(nullptr);
  code.codeBuffer = m_pCode;
  if (!Push(WordOf(uint64_t(int64_t(m_ip)))) || !Push(code)) return false;
  m_pCode = function->m_code.get();
  m_ip = function->m_entryIndex;
  return true;
}

// ---- handlers ----

void LContext::instruction_Nop(const Word&) {}

// Saves m_lp and m_fp, then clears imm local words. With m_sp = 10 and imm = 3, m_lp is saved at
// 10 and m_fp at 11, m_fp becomes 12, the locals are 12 to 14, and m_sp and m_lp end at 15.
void LContext::instruction_FuncEnter(const Word& w) {
  LStackBuffer& stack = *m_stack;
  // A negative count would turn into a huge one in the unsigned casts below.
  if (w.imm < 0) {
    ThrowIndexOutOfBounds();
    return;
  }
  if (!Push(WordOf(uint64_t(int64_t(stack.m_lp)))) || !Push(WordOf(uint64_t(int64_t(stack.m_fp))))) return;
  stack.m_fp = stack.m_sp;
  if (!stack.PushZeros(uint32_t(w.imm))) {
    ThrowIndexOutOfBounds();
    return;
  }
  stack.m_lp = stack.m_sp;
  CountZeroedWords(uint32_t(w.imm));
}

// Undoes instruction_FuncEnter: the stack is released down to m_fp while its words still count as
// in use, then m_fp is popped before m_lp because it was pushed last.
void LContext::instruction_FuncLeave(const Word&) {
  LStackBuffer& stack = *m_stack;
  if (stack.m_fp < 0 || stack.m_fp > stack.m_sp) {
    ThrowIndexOutOfBounds();
    return;
  }
  ReleaseStackTo(stack.m_fp);
  stack.m_sp = stack.m_fp;
  stack.m_fp = Low32(stack.PopWord());
  stack.m_lp = Low32(stack.PopWord());
}

// Completes a five-word record whose first two words the code has already pushed. With m_sp = 20
// those are at 18 and 19; the code, m_fp and the old m_tp go to 20, 21 and 22, and m_tp becomes
// 18. The saved m_tp links to the enclosing try block.
void LContext::instruction_TryEnter(const Word&) {
  LStackBuffer& stack = *m_stack;
  if (stack.m_sp < 2) {
    ThrowIndexOutOfBounds();
    return;
  }
  LStackWord code = ObjectWord(nullptr);
  code.codeBuffer = m_pCode;
  if (!Push(code) || !Push(WordOf(uint64_t(int64_t(stack.m_fp)))) || !Push(WordOf(uint64_t(int64_t(stack.m_tp)))))
    return;
  stack.m_tp = stack.m_sp - 5;
}

void LContext::instruction_Finally(const Word&) { EnterFinally(); }
void LContext::instruction_FinallyReturn(const Word&) { ReturnFromFinally(); }
void LContext::instruction_FinallyLeave(const Word& w) { LeaveFinally(w.imm != 0); }
void LContext::instruction_TryLeave(const Word&) { LeaveTry(); }
void LContext::instruction_Throw(const Word&) { DispatchException(); }

void LContext::instruction_PushAlloc(const Word& w) {
  if (w.imm < 0 || !m_stack->PushZeros(uint32_t(w.imm))) {
    ThrowIndexOutOfBounds();
    return;
  }
  m_stack->m_lp = m_stack->m_sp;
  CountZeroedWords(uint32_t(w.imm));
}

// A zero or negative count frees nothing. Handlers that free imm words repeat this test, since the
// cast would make a negative count enormous.
void LContext::instruction_PopFree(const Word& w) {
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
}

// Can only lower the stack: a level above m_sp raises, and a level equal to it changes nothing.
// Objects above the level are released before m_sp drops.
void LContext::instruction_MoveSpFp(const Word& w) {
  LStackBuffer& stack = *m_stack;
  const int64_t level = int64_t(stack.m_fp) + int32_t(w.imop.integer);
  if (level < 0 || level > stack.m_sp) {
    ThrowIndexOutOfBounds();
    return;
  }
  ReleaseStackTo(int32_t(level));
  stack.m_sp = int32_t(level);
}

// The slot is cleared before the release, because dropping the last reference can run cleanup code
// and the slot must not show a dead pointer meanwhile.
void LContext::instruction_ObjFree(const Word& w) {
  LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer));
  if (!slot) return;
  LObject* object = slot->object;
  slot->bits = 0;
  LPtr<LObject>::Release(object);
}

// Turns the object on top into an owned node of two words, the object and the index of the
// previous node. With m_sp = 8 and m_chain = 3, word 8 receives 3 and m_chain becomes 7, the index
// of the object.
void LContext::instruction_PushChain(const Word&) {
  LStackBuffer& stack = *m_stack;
  if (stack.m_sp < 1) {
    ThrowIndexOutOfBounds();
    return;
  }
  if (!stack.PushWord(WordOf(uint64_t(int64_t(stack.m_chain))))) {
    // The object the link would have owned is owned by nothing else.
    LStackWord& top = stack.m_words[stack.m_sp - 1];
    LObject* object = top.object;
    top.bits = 0;
    LPtr<LObject>::Release(object);
    ThrowIndexOutOfBounds();
    return;
  }
  stack.m_chain = stack.m_sp - 2;
}

// Builds the same kind of node inside the frame. The operand names the link word and the object
// lies just below it, so with m_fp = 12 and operand 2 the link is at 14 and m_chain becomes 13.
// Index 0 is refused because it has no word below.
void LContext::instruction_MakeChain(const Word& w) {
  LStackBuffer& stack = *m_stack;
  const int64_t index = int64_t(stack.m_fp) + int32_t(w.imop.integer);
  if (index < 1 || index >= stack.m_sp) {
    ThrowIndexOutOfBounds();
    return;
  }
  stack.m_words[index].bits = uint64_t(int64_t(stack.m_chain));
  stack.m_chain = int32_t(index - 1);
}

// obj.sync fp[i]: a locker of the object's monitor becomes the newest
// owned node, so leaving the block by any way unlocks it. When another
// context holds the monitor the run ends waiting; each later run tries to
// take it within its slice. Null locks nothing and pushes two zero words.
void LContext::instruction_Synchronize(const Word& w) {
  LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer));
  if (!slot) return;
  LObject* object = slot->object;
  if (!object) {
    if (Push(WordOf(0))) Push(WordOf(0));
    return;
  }
  LPtr<LObject>::AddRef(object);
  auto* locker = new LSyncLockerObj(m_pVM ? m_pVM->GetObjectClass() : nullptr, object, this);
  if (!locker) {
    LPtr<LObject>::Release(object);
    ThrowIndexOutOfBounds();
    return;
  }
  const bool acquired = locker->IsAcquired();
  LPtr<LSyncLockerObj> waiting;
  if (!acquired) {
    // The stack word takes over the first reference. The waiting closure needs its own, so that
    // the locker still exists if the stack is unwound during the wait.
    LPtr<LSyncLockerObj>::AddRef(locker);
    waiting = locker;
  }
  if (!PushObject(locker)) return;
  LStackBuffer& stack = *m_stack;
  if (!Push(WordOf(uint64_t(int64_t(stack.m_chain))))) {
    LObject* pushed = stack.m_words[stack.m_sp - 1].object;
    stack.PopWords(1);
    LPtr<LObject>::Release(pushed);
    return;
  }
  // The node is linked before any waiting starts, so an unwind in the meantime finds the locker
  // and releases it.
  stack.m_chain = stack.m_sp - 2;
  if (!acquired) {
    WaitFor([waiting](int64_t timeoutMs) { return waiting->TryAcquire(timeoutMs); });
    m_bBreak = true;
  }
}

// Expects the words left by EnterCode on top: the code, then the position. The saved code pointer
// holds no reference, so it is checked for being live before it becomes current. The words counted
// by imm are dropped last.
void LContext::instruction_Return(const Word& w) {
  LStackBuffer& stack = *m_stack;
  void* code = stack.StackAt(0).codeBuffer;
  if (!LCodeBuffer::IsLive(code)) {
    ThrowIndexOutOfBounds();
    return;
  }
  stack.PopWords(1);
  m_pCode = static_cast<LCodeBuffer*>(code);
  m_ip = Low32(stack.PopWord());
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  stack.RefreshPointers();
  m_bBreak = true;
}

// An object gets an extra reference for rval before the stack words are freed; otherwise freeing
// them could destroy the value being returned.
void LContext::instruction_MoveRval(const Word& w) {
  LStackWord* word = St(w.sop1);
  if (!word) return;
  if (w.op3 > typeDouble) {
    LPtr<LObject>::AddRef(word->object);
    rval = LValue(word->object);
  } else {
    rval = LValue(int32_t(w.op3), word->bits);
  }
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
}

// Points m_ap at the first of the top imm words: m_sp = 10 and imm = 3 give 7. With imm = 0 it
// equals m_sp and names no word yet.
void LContext::instruction_MoveAp(const Word& w) {
  LStackBuffer& stack = *m_stack;
  const int64_t ap = int64_t(stack.m_sp) - w.imm;
  if (ap < 0 || ap > stack.m_sp) {
    ThrowIndexOutOfBounds();
    return;
  }
  stack.m_ap = int32_t(ap);
}

void LContext::instruction_Call(const Word& w) { CallFunction(static_cast<LFunctionObj*>(w.imop.pointer)); }

// The receiver is the word at m_ap, so instruction_MoveAp must have run first. Its own class
// supplies the function table for the requested class, and imm picks the entry.
void LContext::instruction_CallVirtual(const Word& w) {
  LStackBuffer& stack = *m_stack;
  LObject* object = stack.m_ap >= 0 && stack.m_ap < stack.m_sp ? stack.m_words[stack.m_ap].object : nullptr;
  if (!object || !object->m_class) {
    ThrowNullPointer();
    return;
  }
  LClass* requested = static_cast<LClass*>(w.imop.pointer);
  LFunctionTable* table = object->m_class->GetFunctionTableOf(requested);
  if (!table) {
    ThrowNoVirtualTable(object->m_class, requested);
    return;
  }
  // Keeps the function referenced until CallFunction has returned.
  LPtr<LFunctionObj> function(table->GetFunctionAt(w.imm));
  CallFunction(function.Ptr());
}

void LContext::instruction_CallFunc(const Word&) {
  if (m_stack->m_sp < 1) {
    ThrowIndexOutOfBounds();
    return;
  }
  LObject* object = m_stack->StackAt(0).object;
  FreeStack(1);
  if (!object) {
    ThrowNullPointer();
    return;
  }
  // An object that is not a function casts to null, which CallFunction reports as a null pointer.
  CallFunction(dynamic_cast<LFunctionObj*>(object));
}

// Sets the extra operand for a following operator instruction, which passes the low 4 bytes to its
// routine and then clears them.
void LContext::instruction_MoveExImm(const Word& w) { eximm = w.imop.word; }

void LContext::instruction_ClearExcept(const Word&) {
  LPtr<LObject>::Release(except);
  except = nullptr;
}

// rval keeps its own reference and the stack word gets another, so the same result can be pushed
// again.
void LContext::instruction_PushRval(const Word&) {
  if (rval.m_type.m_code > typeDouble) {
    LObject* object = rval.m_object.Ptr();
    LPtr<LObject>::AddRef(object);
    PushObject(object);
  } else {
    Push(WordOf(rval.m_slot));
  }
}

// Pushed without a reference: the word is borrowed and stays good only as long as except holds the
// object.
void LContext::instruction_PushExcept(const Word&) { Push(ObjectWord(except)); }

// An index outside the stack yields a zero word instead of raising, so a missing argument reads as
// 0 or null. The copied word adds no reference.
void LContext::instruction_PushArg(const Word& w) {
  const LStackBuffer& stack = *m_stack;
  const int64_t index = int64_t(stack.m_ap) + w.imm;
  Push(index >= 0 && index < stack.m_sp ? stack.m_words[index] : WordOf(0));
}

void LContext::instruction_PushImop(const Word& w) { Push(WordOf(w.imop.word)); }

void LContext::instruction_PushSlot(const Word& w) {
  if (w.op3 > kLastSlotTypeCode) {
    ThrowIndexOutOfBounds();
    return;
  }
  LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer));
  if (slot) Push(WordOf(SlotLoad(w.op3, slot->bits)));
}

// The slot index is m_fp plus the low 4 bytes of the stack word plus the operand: 12 + 2 + 1 gives
// 15. The offset word stays on the stack.
void LContext::instruction_PushSlotIndexed(const Word& w) {
  LStackWord* offset = St(w.sop1);
  if (!offset) return;
  if (w.op3 > kLastSlotTypeCode) {
    ThrowIndexOutOfBounds();
    return;
  }
  LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + Low32(*offset) + int32_t(w.imop.integer));
  if (slot) Push(WordOf(SlotLoad(w.op3, slot->bits)));
}

void LContext::instruction_PushStack(const Word& w) {
  if (LStackWord* word = St(w.sop1)) Push(*word);
}

// Pushes a clone of the constant, with the stack owning the result, not the constant itself. A
// null constant pushes null.
void LContext::instruction_PushObject(const Word& w) {
  auto* constant = static_cast<LObject*>(w.imop.pointer);
  PushObject(constant ? constant->CloneObject() : nullptr);
}

void LContext::instruction_PushNew(const Word& w) {
  auto* cls = static_cast<LClass*>(w.imop.pointer);
  PushObject(cls ? cls->NewInstance() : nullptr);
}

void LContext::instruction_AddRef(const Word& w) {
  if (LStackWord* word = St(w.sop1)) LPtr<LObject>::AddRef(word->object);
}

// Drops a reference but leaves the word in place with its old pointer; unless another reference
// remains, the word must not be used as an object again.
void LContext::instruction_Free(const Word& w) {
  if (LStackWord* word = St(w.sop1)) LPtr<LObject>::Release(word->object);
}

// A raw copy: the target's old content is overwritten without a release and no reference is added
// for the new one.
void LContext::instruction_MoveStack(const Word& w) {
  LStackWord* source = St(w.sop1);
  if (!source) return;
  LStackWord* target = St(w.sop2);
  if (!target) return;
  *target = *source;
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
}

void LContext::instruction_StoreSlotImop(const Word& w) {
  if (w.op3 > kLastSlotTypeCode) {
    ThrowIndexOutOfBounds();
    return;
  }
  // The constant fills the wide operand here, so the frame offset comes from imm, unlike in the
  // other slot handlers.
  if (LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + w.imm)) slot->bits = SlotForm(w.op3, w.imop.word);
}

void LContext::instruction_StoreSlot(const Word& w) {
  LStackWord* source = St(w.sop1);
  if (!source) return;
  if (w.op3 > kLastSlotTypeCode) {
    ThrowIndexOutOfBounds();
    return;
  }
  LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer));
  if (!slot) return;
  slot->bits = SlotForm(w.op3, source->bits);
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
}

void LContext::instruction_ExchangeSlot(const Word& w) {
  LStackWord* source = St(w.sop1);
  if (!source) return;
  if (w.op3 > kLastSlotTypeCode) {
    ThrowIndexOutOfBounds();
    return;
  }
  LStackWord* slot = WordRef(int64_t(m_stack->m_fp) + int32_t(w.imop.integer));
  if (!slot) return;
  // The old value must be read before the store below overwrites the slot.
  const uint64_t loaded = SlotLoad(w.op3, slot->bits);
  slot->bits = SlotForm(w.op3, source->bits);
  source->bits = loaded;
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
}

// Reads both operands in place, frees imm words, then pushes the result: with imm = 2, m_sp goes
// from 10 to 8 to 9. The routine has no error return, so m_bThrowing is cleared around the call to
// tell a fresh exception from an earlier one.
void LContext::instruction_Operator2(const Word& w) {
  LStackWord* left = St(w.sop1);
  if (!left) return;
  LStackWord* right = St(w.sop2);
  if (!right) return;
  auto routine = reinterpret_cast<LBinaryOperatorRoutine>(w.imop.pointer);
  if (!routine) {
    ThrowNullPointer();
    return;
  }
  const bool before = m_bThrowing;
  m_bThrowing = false;
  const uint64_t result = routine(left->bits, right->bits, int32_t(uint32_t(eximm)));
  // Clears only the half the routine used, so that it does not reach the next operator; the upper
  // half is kept.
  eximm &= ~uint64_t(0xFFFFFFFFu);
  // A routine that raised (division by zero) has already dispatched.
  if (m_bThrowing) return;
  m_bThrowing = before;
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  Push(WordOf(result));
}

// Follows the protocol of instruction_Operator2 with one operand, including the early exit that
// neither frees nor pushes after a raise.
void LContext::instruction_Operator1(const Word& w) {
  LStackWord* operand = St(w.sop1);
  if (!operand) return;
  auto routine = reinterpret_cast<LUnaryOperatorRoutine>(w.imop.pointer);
  if (!routine) {
    ThrowNullPointer();
    return;
  }
  const bool before = m_bThrowing;
  m_bThrowing = false;
  const uint64_t result = routine(operand->bits, int32_t(uint32_t(eximm)));
  eximm &= ~uint64_t(0xFFFFFFFFu);
  if (m_bThrowing) return;
  m_bThrowing = before;
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  Push(WordOf(result));
}

// A null object, or a null class, passes through unchanged. The result is pushed as a borrowed
// word with no added reference.
void LContext::instruction_PushCast(const Word& w) {
  LStackWord* word = St(w.sop1);
  if (!word) return;
  LObject* object = word->object;
  auto* cls = static_cast<LClass*>(w.imop.pointer);
  if (object && cls) object = object->CastClass(cls);
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  Push(ObjectWord(object));
}

void LContext::instruction_Jump(const Word& w) {
  m_ip = int32_t(w.imop.integer);
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  CountJump();
}

// imm words are freed on both paths, and a taken jump frees sop2 + 256 * op3 more. With imm = 1,
// sop2 = 4 and op3 = 1 that is 1 word when falling through and 261 when jumping. The jump is
// counted even when not taken.
void LContext::instruction_JumpNonZero(const Word& w) {
  LStackWord* condition = St(w.sop1);
  if (!condition) return;
  int64_t count = w.imm;
  if (condition->bits != 0) {
    m_ip = int32_t(w.imop.integer);
    count += w.sop2 + 256 * int64_t(w.op3);
  }
  if (count > 0) FreeStack(uint32_t(count));
  CountJump();
}

// Mirrors instruction_JumpNonZero with the same counts. A null object word is all zero, so it
// takes the jump.
void LContext::instruction_JumpZero(const Word& w) {
  LStackWord* condition = St(w.sop1);
  if (!condition) return;
  int64_t count = w.imm;
  if (condition->bits == 0) {
    m_ip = int32_t(w.imop.integer);
    count += w.sop2 + 256 * int64_t(w.op3);
  }
  if (count > 0) FreeStack(uint32_t(count));
  CountJump();
}

void LContext::instruction_PushElementAt(const Word& w) {
  LStackWord* target = St(w.sop1);
  if (!target) return;
  LStackWord* index = St(w.sop2);
  if (!index) return;
  if (!target->object) {
    ThrowNullPointer();
    return;
  }
  // The whole 64-bit index, as obj.setat and push.objkey take it: its low
  // 4 bytes alone read element 1 at index 2^32 + 1.
  LObject* element = target->object->GetElementAt(index->integer);
  // Freed only after the element is fetched, since the target itself may be among these words.
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  PushObject(element);
}

void LContext::instruction_PushElementAs(const Word& w) {
  LStackWord* target = St(w.sop1);
  if (!target) return;
  LStackWord* key = St(w.sop2);
  if (!key) return;
  if (!target->object || !key->object) {
    ThrowNullPointer();
    return;
  }
  LString name;
  key->object->AsString(name);
  LObject* element = target->object->GetElementAs(name);
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  PushObject(element);
}

void LContext::instruction_PushElementKey(const Word& w) {
  LStackWord* target = St(w.sop1);
  if (!target) return;
  LStackWord* index = St(w.sop2);
  if (!index) return;
  if (!target->object) {
    ThrowNullPointer();
    return;
  }
  LString name;
  target->object->GetElementNameAt(name, index->integer);
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
  PushObject(NewString(name));
}

void LContext::instruction_SetElementAt(const Word& w) {
  LStackWord* target = St(w.sop1);
  if (!target) return;
  LStackWord* index = St(w.sop2);
  if (!index) return;
  LStackWord* value = St(w.op3);
  if (!value) return;
  if (!target->object) {
    ThrowNullPointer();
    return;
  }
  // The reference added here goes to the container, so the stack word keeps its own. SetElementAt
  // hands back an object that is released at once.
  LPtr<LObject>::AddRef(value->object);
  LPtr<LObject>::Release(target->object->SetElementAt(index->integer, value->object));
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
}

void LContext::instruction_SetElementAs(const Word& w) {
  LStackWord* target = St(w.sop1);
  if (!target) return;
  LStackWord* key = St(w.sop2);
  if (!key) return;
  LStackWord* value = St(w.op3);
  if (!value) return;
  if (!target->object || !key->object) {
    ThrowNullPointer();
    return;
  }
  LString name;
  key->object->AsString(name);
  LPtr<LObject>::AddRef(value->object);
  LPtr<LObject>::Release(target->object->SetElementAs(name, value->object));
  if (w.imm > 0) FreeStack(uint32_t(w.imm));
}

// Null, or an object that cannot be converted, stores 0 instead of raising. The result is built in
// a local first, so source and target may be the same word.
void LContext::instruction_ObjectToInt(const Word& w) {
  LStackWord* target = St(w.sop2);
  if (!target) return;
  LStackWord* source = St(w.sop1);
  if (!source) return;
  int64_t value = 0;
  if (source->object && !source->object->AsInteger(value)) value = 0;
  target->integer = value;
}

void LContext::instruction_ObjectToFloat(const Word& w) {
  LStackWord* target = St(w.sop2);
  if (!target) return;
  LStackWord* source = St(w.sop1);
  if (!source) return;
  double value = 0;
  if (source->object && !source->object->AsDouble(value)) value = 0;
  target->number = value;
}

void LContext::instruction_PushAsString(const Word& w) {
  LStackWord* source = St(w.sop1);
  if (!source) return;
  LString text;
  if (source->object) source->object->AsString(text);
  PushObject(NewString(text));
}

void LContext::instruction_PushIntegerObject(const Word& w) {
  if (LStackWord* source = St(w.sop1)) PushObject(NewInteger(source->integer));
}

void LContext::instruction_PushDoubleObject(const Word& w) {
  if (LStackWord* source = St(w.sop1)) PushObject(NewDouble(source->number));
}

void LContext::instruction_IntToFloat(const Word& w) {
  LStackWord* target = St(w.sop2);
  LStackWord* source = target ? St(w.sop1) : nullptr;
  if (source) target->number = double(source->integer);
}

// Reads the word as unsigned: with all bits set it gives about 1.8e19, where
// instruction_IntToFloat gives -1.0.
void LContext::instruction_UIntToFloat(const Word& w) {
  LStackWord* target = St(w.sop2);
  LStackWord* source = target ? St(w.sop1) : nullptr;
  if (source) target->number = double(source->bits);
}

void LContext::instruction_FloatToInt(const Word& w) {
  LStackWord* target = St(w.sop2);
  LStackWord* source = target ? St(w.sop1) : nullptr;
  // A plain C++ cast is undefined for NaN and for values outside the integer range, so the
  // conversion goes through a helper.
  if (source) target->integer = DoubleToInt64(source->number);
}

void LContext::instruction_FloatToUInt(const Word& w) {
  LStackWord* target = St(w.sop2);
  LStackWord* source = target ? St(w.sop1) : nullptr;
  if (source) target->bits = DoubleToUInt64(source->number);
}

void LContext::instruction_Invalid(const Word&) { ThrowIndexOutOfBounds(); }

// Dispatch indexes this table without a range test, so all 256 entries are filled with
// instruction_Invalid before the real handlers go in. Codes follow the order of the instruction
// list, starting at 0: moving or inserting a name there renumbers every instruction after it.
const std::array<LContext::Handler, 256> LContext::s_handlers = [] {
  std::array<Handler, 256> table{};
  for (auto& entry : table) entry = &LContext::instruction_Invalid;
  int32_t code = 0;
#define VANTOR_INSTRUCTION(name) table[code++] = &LContext::instruction_##name;
#include "vantor/vantor_instruction_list.h"
#undef VANTOR_INSTRUCTION
  return table;
}();

}  // namespace Vantor
