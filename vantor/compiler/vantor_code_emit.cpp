// Code emission: appending, inserting and cutting instruction words of the
// current context, and the compile-time image of the machine stack (the
// value stack) kept in step with that code.
#include <algorithm>
#include <cstring>
#include <limits>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"

namespace Vantor {

namespace {

// The side-effect-free pushes a "pop.free 1" may take back.
bool IsRemovablePush(uint8_t code) { return IsPushInstruction(code); }

bool IsObjectNotFetchAddr(const LExprValue& value) {
  return value.m_value.m_type.m_code > typeDouble && !value.IsFetchAddrType();
}

}  // namespace

bool LCompiler::RequireCodeBuffer() {
  if (m_pCtx && m_pCtx->m_pCodeBuffer) return true;
  OnError(msgNotConstant, nullptr, nullptr);
  return false;
}

void LCompiler::AddCode(uint32_t code, uint32_t sop1, uint32_t sop2, uint32_t op3, int32_t imm, uint64_t imop) {
  if (!RequireCodeBuffer()) return;
  if (sop1 >= 256 || sop2 >= 256 || op3 >= 256) {
    OnError(msgTooComplex, nullptr, nullptr);
    return;
  }
  LCodeBuffer::Word word{};
  word.code = static_cast<uint8_t>(code);
  word.sop1 = static_cast<uint8_t>(sop1);
  word.sop2 = static_cast<uint8_t>(sop2);
  word.op3 = static_cast<uint8_t>(op3);
  word.imm = imm;
  word.imop.word = imop;
  m_pCtx->m_pCodeBuffer->m_code.push_back(word);
  m_pCtx->m_flagCodePointAtEnd = false;
}

// Code points are taken at the end of the code, so the list runs in code
// order (cut points stand at -1 anywhere): an insert or a cut walks back
// from the end only over the points it moves. Inserts keep that order.
void LCompiler::InsertCode(int32_t position, uint32_t code, int32_t imm, uint64_t imop) {
  if (!RequireCodeBuffer()) return;
  Context& ctx = *m_pCtx;
  auto& words = ctx.m_pCodeBuffer->m_code;
  if (position < 0 || size_t(position) > words.size()) return;
  auto& points = ctx.m_arrayCodePoints;
  size_t first = points.size();
  while (first > 0) {
    const auto& point = points[first - 1];
    if (point && point->m_iCode != -1 && point->m_iCode < position) break;
    first--;
  }
  size_t moved = 0;
  for (size_t i = first; i < points.size(); i++) {
    CodePoint* point = points[i].get();
    if (!point || point->m_iCode == -1) continue;
    if (point->m_iCode > position || (point->m_iCode == position && point->m_flagAtInstruction)) {
      point->m_iCode++;
      moved++;
    }
  }
  LCodeBuffer::Word word{};
  word.code = static_cast<uint8_t>(code);
  word.imm = imm;
  word.imop.word = imop;
  // The buffer moves its source map and local scopes with the word.
  ctx.m_pCodeBuffer->InsertCode(uint32_t(position), word);
  if (moved == 0) return;
  // A boundary left at the position now stands before an instruction moved
  // past it: it goes first again.
  std::stable_partition(points.begin() + std::ptrdiff_t(first), points.end(),
                        [position](const std::shared_ptr<CodePoint>& point) {
                          return !point || point->m_iCode <= position;
                        });
  for (; ctx.m_nJumpsIndexed < ctx.m_arrayJumps.size(); ctx.m_nJumpsIndexed++) {
    const JumpPoint& jump = ctx.m_arrayJumps[ctx.m_nJumpsIndexed];
    if (jump.m_cpDest) ctx.m_mapJumpsByDest[jump.m_cpDest.get()].push_back(uint32_t(ctx.m_nJumpsIndexed));
  }
  // A jump's target is its destination's index: only jumps whose
  // destination moved change.
  const int32_t count = static_cast<int32_t>(words.size());
  for (size_t i = first; i < points.size(); i++) {
    const CodePoint* point = points[i].get();
    if (!point || point->m_iCode <= position) continue;
    const auto found = ctx.m_mapJumpsByDest.find(point);
    if (found == ctx.m_mapJumpsByDest.end()) continue;
    for (uint32_t index : found->second) {
      const JumpPoint& jump = ctx.m_arrayJumps[index];
      if (!jump.m_cpJump || !jump.m_cpDest) continue;
      const int32_t source = jump.m_cpJump->m_iCode;
      const int32_t dest = jump.m_cpDest->m_iCode;
      if (source < 0 || dest < 0 || dest > count || source >= count) continue;
      LCodeBuffer::Word& at = words[size_t(source)];
      if (at.code == codePushImop || at.code == codeJump || at.code == codeJumpNonZero || at.code == codeJumpZero)
        at.imop.word = uint64_t(uint32_t(dest));
    }
  }
}

void LCompiler::TruncateCode(int32_t count) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer || count < 0) return;
  // A destination kept at the cut stands at the end again: the end mark
  // comes back with it, so the word before it is neither removed nor merged.
  bool atEnd = false;
  auto& points = m_pCtx->m_arrayCodePoints;
  for (size_t i = points.size(); i > 0; i--) {
    CodePoint* point = points[i - 1].get();
    if (!point || point->m_iCode == -1) continue;
    if (point->m_iCode < count) break;
    if (point->m_iCode > count || point->m_flagAtInstruction)
      point->m_iCode = -1;
    else
      atEnd = true;
  }
  if (atEnd) m_pCtx->m_flagCodePointAtEnd = true;
  m_pCtx->m_pCodeBuffer->m_code.resize(size_t(count), LCodeBuffer::Word{});
}

void LCompiler::TruncateCodeAt(const CodePointPtr& point) {
  if (point && point->m_iCode >= 0) TruncateCode(point->m_iCode);
}

LCodeBuffer::Word* LCompiler::GetCodeAt(const CodePointPtr& point) {
  if (!point || !m_pCtx || !m_pCtx->m_pCodeBuffer || point->m_iCode < 0) return nullptr;
  auto& words = m_pCtx->m_pCodeBuffer->m_code;
  if (size_t(point->m_iCode) >= words.size()) return nullptr;
  return &words[size_t(point->m_iCode)];
}

void LCompiler::PushExprValue(XValue value) {
  if (m_pCtx) m_pCtx->m_arrayValueStack.Push(std::move(value));
}

void LCompiler::PopExprValues(int32_t count) {
  if (m_pCtx && count > 0) m_pCtx->m_arrayValueStack.Pop(count);
}

bool LCompiler::IsOnStack(const XValue& value) const {
  return value && m_pCtx && m_pCtx->m_arrayValueStack.IndexOf(value.get()) >= 0;
}

int32_t LCompiler::GetStackIndex(const XValue& value) const {
  if (!value || !m_pCtx) return -1;
  const int32_t at = m_pCtx->m_arrayValueStack.IndexOf(value.get());
  return at < 0 ? -1 : m_pCtx->m_arrayValueStack.GetReverseIndex(at);
}

int32_t LCompiler::CountFreeStackTop() { return m_pCtx ? m_pCtx->m_arrayValueStack.PurgeUnshared() : 0; }

void LCompiler::EmitPopFree(int32_t count) {
  if (count <= 0) return;
  if (!RequireCodeBuffer()) return;
  auto& words = m_pCtx->m_pCodeBuffer->m_code;
  if (!m_pCtx->m_flagCodePointAtEnd && !words.empty()) {
    if (count == 1 && IsRemovablePush(words.back().code)) {
      TruncateCode(static_cast<int32_t>(words.size()) - 1);
      PopExprValues(1);
      return;
    }
    // Merged only while the sum stays a count the word can hold.
    if (words.back().code == codePopFree && words.back().imm <= std::numeric_limits<int32_t>::max() - count) {
      words.back().imm += count;
      PopExprValues(count);
      return;
    }
  }
  AddCode(codePopFree, 0, 0, 0, count);
  PopExprValues(count);
}

int32_t LCompiler::FlushFreeStack() {
  const int32_t count = CountFreeStackTop();
  EmitPopFree(count);
  return count;
}

void LCompiler::ChainStackObject(const XValue& value) {
  if (!value || !IsObjectNotFetchAddr(*value)) return;
  if (value->m_kind >= LExprValue::exprAddress) OnError(msgInternalNotSingleValue, nullptr, nullptr);
  if (!m_pCtx || GetStackIndex(value) != 0) OnError(msgInternalValueNotOnTop, nullptr, nullptr);
  auto companion = std::make_shared<LExprValue>();
  value->m_spOperand1 = companion;
  PushExprValue(std::move(companion));
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) {
    OnError(msgNotConstant, nullptr, nullptr);
    return;
  }
  LCodeBuffer::Word word{};
  word.code = codePushChain;
  m_pCtx->m_pCodeBuffer->m_code.push_back(word);
  m_pCtx->m_flagCodePointAtEnd = false;
}

LCompiler::XValue LCompiler::GetValueOnStack(const XValue& value) {
  XValue v = LoadValue(value);
  if (!IsOnStack(v)) {
    XValue pushed = PushConstValue(v);
    if (pushed) v = std::move(pushed);
  }
  if (!IsOnStack(v) && m_errStatement == 0) OnError(msgUnevaluableExpression, nullptr, nullptr);
  return v;
}

LCompiler::XValue LCompiler::PushValueCopy(const XValue& value) {
  if (!IsOnStack(value)) return GetValueOnStack(value);
  const int32_t index = GetStackIndex(value);
  auto copy = std::make_shared<LExprValue>(*value);
  PushExprValue(copy);
  AddCode(codePushStack, uint32_t(index));
  if (IsObjectNotFetchAddr(*copy)) AddCode(codeAddRef, 0);
  ChainStackObject(copy);
  return copy;
}

void LCompiler::MoveStackValue(XValue destination, XValue source) {
  source = GetValueOnStack(source);
  if (!IsOnStack(destination) || !IsOnStack(source)) {
    OnError(msgInternalValueNotOnStack, nullptr, nullptr);
    return;
  }
  const int32_t d = GetStackIndex(destination);
  const int32_t s = GetStackIndex(source);
  // A value moved onto itself keeps its reference: freeing it first would
  // leave the slot (and the chain) naming a released object.
  if (d != s && IsObjectNotFetchAddr(*destination) && IsObjectNotFetchAddr(*source)) AddCode(codeFree, uint32_t(d));
  destination.reset();
  source.reset();
  const int32_t n = CountFreeStackTop();
  PopExprValues(n);
  AddCode(codeMoveStack, uint32_t(s), uint32_t(d), 0, n);
}

bool LCompiler::IsSingleReference(const XValue& value) const {
  if (!value) return true;
  return value.use_count() - (IsOnStack(value) ? 1 : 0) < 2;
}

LCompiler::XValue LCompiler::GetUniqueValue(const XValue& value) {
  if (IsSingleReference(value)) return value;
  if (IsOnStack(value)) return PushValueCopy(value);
  if (value->m_flagVariable) return LoadValue(value);
  return std::make_shared<LExprValue>(*value);
}

}  // namespace Vantor
