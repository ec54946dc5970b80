// Code points and jumps: positions taken with the nest chain's variables
// and the stack depth, jumps emitted with provisional targets, and the
// fixing of a jump to its destination, which checks the frames and puts
// the code that leaves try, catch and finally nests before the jump.
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"

namespace Vantor {

namespace {

// Going through uint32_t keeps a negative number from filling the upper half of the word: -1
// becomes 0xFFFFFFFF. InsertCode stores moved targets in the same form.
uint64_t CodeIndexWord(int32_t index) { return uint64_t(uint32_t(index)); }

// Levels run from 0 for the outermost nest; a level outside the snapshot counts as no slots.
int32_t SlotsAt(const LCompiler::CodePoint& point, int32_t level) {
  if (level < 0 || size_t(level) >= point.m_arrayLocalVars.size()) return 0;
  const auto& array = point.m_arrayLocalVars[size_t(level)];
  return array ? array->m_count : 0;
}

}  // namespace

// Records where the code stands now, with the nest, the stack depth and the locals of every
// enclosing nest. A point taken for an instruction moves along when code is inserted at its index,
// while a destination stays in front of the inserted code. The result is not null, even after an
// error.
LCompiler::CodePointPtr LCompiler::GetCurrentCodePoint(bool destination) {
  // Flushed first, because a pop emitted here changes both the code index and the stack depth
  // recorded below.
  FlushFreeStack();
  auto point = std::make_shared<CodePoint>(!destination);
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) {
    OnError(msgNotConstant, nullptr, nullptr);
    return point;
  }
  Context& ctx = *m_pCtx;
  // Keeps EmitPopFree from removing the previous word or merging into it: a jump landing here
  // would miss the merged pop.
  ctx.m_flagCodePointAtEnd = true;
  point->m_iSourcePos = m_iStatementPos;
  point->m_iCode = static_cast<int32_t>(ctx.m_pCodeBuffer->m_code.size());
  point->m_pNest = ctx.m_pNest;
  point->m_iStackDepth = ctx.m_arrayValueStack.GetCount();
  std::vector<std::shared_ptr<LLocalVarArray>> snapshot;
  // The walk goes from the innermost nest outwards and the result is reversed, so equal levels of
  // two points can be compared. A nest without locals still adds an empty array, which keeps
  // levels and nests in step.
  for (CodeNest* nest = ctx.m_pNest.get(); nest; nest = nest->m_pParent.get())
    snapshot.push_back(nest->m_pLocalVars ? nest->m_pLocalVars->MakeSnapshot() : std::make_shared<LLocalVarArray>());
  point->m_arrayLocalVars.assign(snapshot.rbegin(), snapshot.rend());
  ctx.m_arrayCodePoints.push_back(point);
  return point;
}

// Without a destination the jump is left open, and the caller passes the returned point to
// FixJumpTo once the target is known.
LCompiler::CodePointPtr LCompiler::EmitJump(const CodePointPtr& destination) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) {
    OnError(msgNotConstant, nullptr, nullptr);
    return GetCurrentCodePoint(false);
  }
  // The free slots are dropped by the jump's own imm. They must leave the value stack before the
  // code point is taken, or its flush would emit a separate pop for them.
  const int32_t n = CountFreeStackTop();
  PopExprValues(n);
  CodePointPtr jump = GetCurrentCodePoint(false);
  uint64_t imop = 0;
  // This target is provisional; FixJumpTo overwrites it with the destination's index.
  if (destination) {
    const auto count = static_cast<int32_t>(m_pCtx->m_pCodeBuffer->m_code.size());
    imop = CodeIndexWord(destination->m_iCode - count - 1);
  }
  AddCode(codeJump, 0, 0, 0, n, imop);
  if (destination) FixJumpTo(jump, destination);
  return jump;
}

LCompiler::CodePointPtr LCompiler::EmitConditionalJump(uint32_t code, XValue condition,
                                                        const CodePointPtr& destination) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) {
    OnError(msgNotConstant, nullptr, nullptr);
    return GetCurrentCodePoint(false);
  }
  XValue c = GetValueOnStack(condition);
  condition.reset();
  // The index is read while the condition is still on the stack image. Both references are then
  // dropped so that the slot can count as free: with the condition on top and held by nobody else,
  // s is 0 and n is at least 1, and the jump pops what it tested.
  const int32_t s = GetStackIndex(c);
  c.reset();
  const int32_t n = CountFreeStackTop();
  PopExprValues(n);
  CodePointPtr jump = GetCurrentCodePoint(false);
  const uint64_t imop = destination ? CodeIndexWord(destination->m_iCode) : 0;
  AddCode(code, uint32_t(s), 0, 0, n, imop);
  if (destination) FixJumpTo(jump, destination);
  return jump;
}

// A constant boolean needs no test: true becomes a plain jump, false emits nothing and returns
// null, which FixJumpTo accepts as a jump to skip.
LCompiler::CodePointPtr LCompiler::EmitJumpIfTrue(XValue condition, const CodePointPtr& destination) {
  if (condition && condition->IsConstExpr() && condition->m_value.m_type.m_code == typeBoolean) {
    if (condition->m_value.m_slot != 0) return EmitJump(destination);
    return nullptr;
  }
  return EmitConditionalJump(codeJumpNonZero, std::move(condition), destination);
}

LCompiler::CodePointPtr LCompiler::EmitJumpIfFalse(XValue condition, const CodePointPtr& destination) {
  if (condition && condition->IsConstExpr() && condition->m_value.m_type.m_code == typeBoolean) {
    // The mirror case: a constant false jumps and a constant true falls through with a null
    // result.
    if (condition->m_value.m_slot == 0) return EmitJump(destination);
    return nullptr;
  }
  return EmitConditionalJump(codeJumpZero, std::move(condition), destination);
}

// Completes a jump in a fixed order: check the frames, insert the code that leaves the nests, then
// write target and pop count. A null destination leaves every nest and keeps the target word as it
// is.
void LCompiler::FixJumpTo(const CodePointPtr& jump, const CodePointPtr& destination) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) {
    OnError(msgNotConstant, nullptr, nullptr);
    return;
  }
  if (!jump) return;
  Context& ctx = *m_pCtx;
  // A jump may be fixed once, since a second pass would insert the leaving code and add the pop
  // count again. Repeating the same destination only warns.
  const auto fixed = ctx.m_mapFixedJumps.find(jump.get());
  if (fixed != ctx.m_mapFixedJumps.end()) {
    if (fixed->second == destination.get())
      OnWarning(msgInternalJumpMismatch, 3, nullptr, nullptr);
    else
      OnError(msgInternalJumpMismatch, nullptr, nullptr);
    return;
  }
  LCodeBuffer::Word* word = GetCodeAt(jump);
  // A jump whose word was cut away has nothing left to fix.
  if (!word) return;
  const bool unconditional = word->code == codeJump;
  if (!unconditional && word->code != codeJumpNonZero && word->code != codeJumpZero) {
    OnError(msgInternalJumpMismatch, GetLabelNameOf(destination).c_str(), nullptr);
    return;
  }
  // A destination whose code was cut away (or never placed) has no index:
  // the jump would keep its provisional target and run off anywhere.
  if (destination && destination->m_iCode == -1) {
    OnError(msgInternalJumpMismatch, GetLabelNameOf(destination).c_str(), nullptr);
    return;
  }
  int32_t diff = CheckJumpFrame(jump, destination);
  if (m_errStatement != 0) return;

  // The nests left on the way: each try is left by "finally" (which runs
  // its finally block), each finally block by "finally.leave" after its
  // own locals are popped. A catch or finally nest stands inside its try
  // nest, which is stepped over with it: the level of the snapshot moves
  // with every nest passed, so each count covers exactly the nests left.
  int32_t pending = 0;
  int32_t inserted = 0;
  // Starts at the innermost nest of the jump and falls by one for each nest stepped over.
  int32_t level = static_cast<int32_t>(jump->m_arrayLocalVars.size()) - 1;
  CodeNest* const target = destination ? destination->m_pNest.get() : nullptr;
  CodeNest* nest = jump->m_pNest.get();
  while (nest && nest != target) {
    pending += SlotsAt(*jump, level);
    if (nest->m_type == CodeNest::nestTry) {
      // Each insert moves the jump one word on, so the next one lands behind it: with the jump at
      // 10, the first word goes to 10 and the second to 11. The nests are thus left from the
      // inside out.
      InsertCode(jump->m_iCode, codeFinally);
      inserted++;
      pending = 0;
    } else if (nest->m_type == CodeNest::nestCatch) {
      // A jump from a catch into its own try nest doesn't leave that try, so no "finally" is
      // inserted.
      if (nest->m_pParent.get() == target) {
        nest = nest->m_pParent.get();
        break;
      }
      InsertCode(jump->m_iCode, codeFinally);
      nest = nest->m_pParent.get();
      level--;
      inserted++;
      pending = 0;
      if (!nest) break;
    } else if (nest->m_type == CodeNest::nestFinally) {
      // The count includes plain nests inside the finally nest: 2 locals there and 1 of its own
      // make a pop of 3.
      if (pending != 0) {
        InsertCode(jump->m_iCode, codePopFree, pending);
        pending = 0;
      }
      InsertCode(jump->m_iCode, codeFinallyLeave);
      nest = nest->m_pParent.get();
      level--;
      inserted++;
      if (!nest) break;
    }
    nest = nest->m_pParent.get();
    level--;
  }
  // The walk ran out of parents, so the destination lies in a nest that doesn't enclose the jump.
  if (nest != target) {
    OnError(msgJumpIntoBlock, GetLabelNameOf(destination).c_str(), nullptr);
    return;
  }
  if (inserted != 0) {
    // The inserted words stand before the test and would run even when the jump isn't taken.
    if (!unconditional) OnError(msgJumpIntoBlock, GetLabelNameOf(destination).c_str(), nullptr);
    // This word carries the destination's whole frame size, which replaces the pops of the jump
    // itself; diff and imm therefore become 0.
    InsertCode(jump->m_iCode, codeMoveSpFp, 0, CodeIndexWord(GetCodePointFrameSize(destination)));
    diff = 0;
  }
  // Fetched again because an insert can reallocate the code and moves the jump's index. The
  // destination's index is also read only now, after any shift.
  word = GetCodeAt(jump);
  if (!word) return;
  if (destination && destination->m_iCode != -1) word->imop.word = CodeIndexWord(destination->m_iCode);
  if (inserted != 0) {
    if (unconditional) word->imm = 0;
  } else if (unconditional) {
    // Adds to the free slots EmitJump already put there: 1 of those and a diff of 3 give 4.
    word->imm += diff;
  } else {
    // A conditional jump keeps its imm for the slots dropped on both paths. The locals left behind
    // matter only when it is taken, so they go in the separate 16-bit count.
    if (diff >= 65536) OnError(msgTooComplex, nullptr, nullptr);
    SetCpop(*word, static_cast<uint16_t>(diff));
  }
  // InsertCode uses this list to rewrite the target when later code moves the destination.
  ctx.m_arrayJumps.emplace_back(jump, destination);
  ctx.m_mapFixedJumps.emplace(jump.get(), destination.get());
}

// Returns how many slots the jump must drop to match the destination's frame, or 0 after an error
// or when either point is null.
int32_t LCompiler::CheckJumpFrame(const CodePointPtr& jump, const CodePointPtr& destination) {
  if (!jump || !destination) return 0;
  // A destination at depth 0 can be reached from any depth, as the difference drops the
  // temporaries; any other depth must match exactly.
  if (destination->m_iStackDepth != 0 && destination->m_iStackDepth != jump->m_iStackDepth) {
    OnError(msgInternalStackMismatch, GetLabelNameOf(destination).c_str(), nullptr);
    return 0;
  }
  const auto& from = jump->m_arrayLocalVars;
  const auto& to = destination->m_arrayLocalVars;
  if (from.size() < to.size()) {
    OnError(msgUninitializedAtJump, GetLabelNameOf(destination).c_str(), nullptr);
    return 0;
  }
  // Only the destination's levels are compared; deeper levels of the jump are being left. Each
  // local the destination expects has to be accounted for at the jump, or it would be used unset.
  for (size_t level = 0; level < to.size(); level++) {
    const LLocalVarArray empty;
    const LLocalVarArray& there = to[level] ? *to[level] : empty;
    const LLocalVarArray& here = from[level] ? *from[level] : empty;
    if (!there.IsSubsetOf(here, level + 1 != to.size())) {
      OnError(msgUninitializedAtJump, GetLabelNameOf(destination).c_str(), nullptr);
      return 0;
    }
  }
  // With depth 1 and locals 2 and 3 at the jump, the size is 6; a destination at depth 0 with the
  // 2 outer locals has 2, so 4 slots are dropped.
  return GetCodePointFrameSize(jump) - GetCodePointFrameSize(destination);
}

int32_t LCompiler::GetCodePointFrameSize(const CodePointPtr& point) {
  if (!point) return 0;
  int32_t size = point->m_iStackDepth;
  for (const auto& array : point->m_arrayLocalVars)
    if (array) size += array->m_count;
  return size;
}

// Serves the error messages. A point without a label gives an empty name, and a null point returns
// early so it can't match an entry whose label has no point.
LString LCompiler::GetLabelNameOf(const CodePointPtr& point) const {
  LString name;
  if (!m_pCtx || !point) return name;
  for (const auto& [label, entry] : m_pCtx->m_mapLabels) {
    if (entry.m_cpLabel == point) {
      name.assign(label);
      break;
    }
  }
  return name;
}

}  // namespace Vantor
