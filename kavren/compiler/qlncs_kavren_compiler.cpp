#include "kavren/compiler/qlncs_kavren_compiler.h"

#include <algorithm>
#include <iterator>

#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_registers.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_compiler_factory.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_object.h"
#include "kavren/ks_structure.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_bytes.h"

namespace Kavren {

ZSL_IMPLEMENT_NAMED_CLASS(KSCompiler, "Kavren::KSCompiler")

const char16_t* const kMessageExpressionTooComplex = u"数式が複雑すぎます";
const char16_t* const kMessageNotCompiled = u"この文はまだコンパイルできません";

namespace {

// The messages of declarations and statements.
// Statements nest at most half the interpreter's limit when compiled: the
// interpreter counts from the depth of the call, which the compiler cannot
// know, so nothing compiled would have met that limit interpreted.
constexpr int32_t kMaxCompiledStatementNesting = kMaxStatementNesting / 2;

// The opcodes by their names in the instruction list.
using enum ZCSMirel2Processor::Opcode;

uint64_t HostWord(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace

// --- scopes

KSCompiler::Scope::~Scope() {
  for (Entry* entry : locals) delete entry;
}

KSCompiler::LocalVariable* KSCompiler::Scope::Find(const char16_t* name) const {
  auto at = std::lower_bound(locals.begin(), locals.end(), name, [](const Entry* entry, const char16_t* key) {
    return entry->name.Compare(key) < 0;
  });
  return at != locals.end() && (*at)->name.Compare(name) == 0 ? &(*at)->local : nullptr;
}

// --- operands

KSCompiler::Operand::Operand(KSCompiler* compiler) : owner(compiler) {
  next = owner->m_pOperands;
  owner->m_pOperands = this;
}

KSCompiler::Operand::~Operand() {
  for (Operand** link = &owner->m_pOperands; *link; link = &(*link)->next)
    if (*link == this) {
      *link = next;
      break;
    }
  if (owner->m_pPendingObject == this) owner->m_pPendingObject = nullptr;
  if (constant) owner->m_pContext->ReleaseObject(constant);
}

void KSCompiler::Operand::SetClass(KSClass* cls) {
  klass = cls;
  typeCode = owner->TypeCodeOf(cls, &isPointer);
}

void KSCompiler::Operand::SetConstant(KSObject* value) {
  KSObject::AddRef(value);
  if (constant) owner->m_pContext->ReleaseObject(constant);
  constant = value;
}

// --- the compiler

KSCompiler::KSCompiler(KSContext* context, ZCSMirel2::ExecutableModuleMaker* builder)
    : m_pContext(context), m_pBuilder(builder) {}

KSCompiler::~KSCompiler() {
  DropPendingObject();
  FreeScopes();
}

int32_t KSCompiler::TypeCodeOf(KSClass* cls, bool* isPointer) const {
  if (isPointer) *isPointer = false;
  if (!cls) return kTypeObject;
  if (auto* pointerClass = ks_cast<KSTypedArrayPointerClass>(cls)) {
    if (isPointer) *isPointer = true;
    if (ks_cast<KSStructuredPointerClass>(cls)) return kTypeObject;
    return TypeCodeOfElement(pointerClass->GetElementType());
  }
  struct Primitive {
    KSBuiltinClass slot;
    int32_t code;
  };
  static constexpr Primitive kPrimitives[] = {
      {kBuiltinPrimitiveBoolean, kTypeInt8}, {kBuiltinByte, kTypeInt8},  {kBuiltinShort, kTypeInt16},
      {kBuiltinChar, kTypeUint16},           {kBuiltinInt, kTypeInt32},  {kBuiltinLong, kTypeInt64},
      {kBuiltinFloat, kTypeFloat},           {kBuiltinDouble, kTypeDouble}, {kBuiltinInteger, kTypeInt64},
      {kBuiltinNumber, kTypeDouble},
  };
  for (const Primitive& p : kPrimitives)
    if (m_pContext->GetBuiltinClass(p.slot) == cls) return p.code;
  return kTypeObject;
}

bool KSCompiler::HoldsIntegerRow(KSClass* cls) const {
  bool isPointer = false;
  const int32_t code = TypeCodeOf(cls, &isPointer);
  return !isPointer && code != kTypeObject && code != kTypeFloat && code != kTypeDouble &&
         cls != m_pContext->GetBuiltinClass(kBuiltinPrimitiveBoolean);
}

uint8_t KSCompiler::WidthOf(int32_t typeCode) {
  switch (typeCode) {
    case kTypeInt8: return kWidthInt8;
    case kTypeUint8: return kWidthUint8;
    case kTypeInt16: return kWidthInt16;
    case kTypeUint16: return kWidthUint16;
    case kTypeInt32: return kWidthInt32;
    case kTypeUint32: return kWidthUint32;
    case kTypeFloat: return kWidthFloat;
    default: return kWidth64;
  }
}

void KSCompiler::ReportError(const char16_t* message) {
  if (!m_pContext->HasException()) {
    if (KSObject* exception = m_pContext->NewException(message ? message : u"")) m_pContext->SetException(exception);
  }
  m_bError = true;
}

// --- scopes and locals

void KSCompiler::PushScope() {
  auto* scope = new Scope;
  int32_t used = 0;
  for (const Scope* open : m_scopes) used += open->used;
  scope->base = -used;
  m_scopes.push_back(scope);
}

KSCompiler::Scope* KSCompiler::PopScope() {
  if (m_scopes.empty()) return nullptr;
  Scope* scope = m_scopes.back();
  m_scopes.pop_back();
  // Its locals are dead: no cache register may name them (a scope left on
  // an error is deleted at once, and the function's end flushes the cache).
  for (Scope::Entry* entry : scope->locals)
    for (CachedRegister& cached : m_cache)
      if (cached.local == &entry->local) cached = CachedRegister{};
  return scope;
}

void KSCompiler::FreeScopes() {
  for (Scope* scope : m_scopes) delete scope;
  m_scopes.clear();
}

KSCompiler::LocalVariable* KSCompiler::DeclareLocal(const char16_t* name, KSClass* cls) {
  if (m_scopes.empty()) PushScope();
  Scope* scope = m_scopes.back();
  if (!name) name = u"";
  if (*name && scope->Find(name)) {
    MSystem::SString message(name);
    message += kMessageDoubleDefinition;
    ReportError(message.GetString());
  }
  auto* entry = new Scope::Entry;
  entry->name = name;
  LocalVariable& local = entry->local;
  local.name = entry->name.GetString();
  local.klass = cls;
  local.typeCode = TypeCodeOf(cls, &local.isPointer);
  local.holdsReference = local.isPointer || local.typeCode == kTypeObject;
  local.size = local.holdsReference ? 32 : 8;
  local.offset = scope->base - scope->used - local.size;
  local.referenceOffset = local.holdsReference ? local.offset + 24 : local.offset;
  scope->used += local.size;
  m_nFrameSize = std::max(m_nFrameSize, scope->used - scope->base);
  // After the equal names: the newest of them is found first.
  auto at = std::upper_bound(scope->locals.begin(), scope->locals.end(), name,
                             [](const char16_t* key, const Scope::Entry* e) { return e->name.Compare(key) > 0; });
  scope->locals.insert(at, entry);
  ++scope->count;
  return &local;
}

KSCompiler::LocalVariable* KSCompiler::FindLocal(const char16_t* name) const {
  for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it)
    if (LocalVariable* local = (*it)->Find(name)) return local;
  return nullptr;
}

void KSCompiler::EmitReleaseScope(Scope* scope) {
  if (!scope) return;
  for (Scope::Entry* entry : scope->locals) {
    LocalVariable* local = &entry->local;
    if (local->holdsReference) {
      if (local->isPointer)
        EmitReleasePointerLocal(local);
      else
        EmitReleaseObjectLocal(local);
      Maker().EmitLoad(kYp, kWidth64, kYp, 0, -1);
    }
    for (CachedRegister& entryCache : m_cache)
      if (entryCache.local == local) entryCache = CachedRegister{};
  }
}

void KSCompiler::EmitReleaseObjectLocal(LocalVariable* local) {
  const int32_t t = AllocateTemporary();
  if (t < 0) return;
  const auto tr = static_cast<uint8_t>(t);
  Maker().EmitLoad(kAcc, kWidth64, kBp, local->referenceOffset, -1);
  Maker().EmitMove(tr, kAcc);
  Maker().EmitBytes3(kOpCompareEqual, tr, kZero);
  const uint32_t after = Maker().EmitJumpIfTrue(tr, Maker().GetCodePosition());
  FreeTemporary(t);
  FlushCache(false);
  Maker().EmitStore(kZero, kWidth64, kBp, local->referenceOffset);
  const uint8_t argument = kAcc;
  EmitRuntimeCall(local->isPointer ? u"__nks_release_ptr_ref" : u"__nks_release_ref", &argument, 1);
  ReloadCache();
  Maker().PatchJump(after, Maker().GetCodePosition());
}

void KSCompiler::EmitReleasePointerLocal(LocalVariable* local) { EmitReleaseObjectLocal(local); }

void KSCompiler::InitLocalFromRegister(LocalVariable* local, uint8_t reg) {
  if (!local->holdsReference) {
    Maker().EmitPush(reg);
    Maker().EmitNakedCall(local->typeCode == kTypeFloat || local->typeCode == kTypeDouble
                              ? u"__nks_realize_real_number"
                              : u"__nks_realize_integer");
    Maker().EmitAddSP(8);
    Maker().EmitStore(kAcc, kWidth64, kBp, local->offset);
    return;
  }
  uint8_t reference = kZero, kind = kOne;
  if (local->isPointer) {
    Maker().EmitPush(reg);
    Maker().EmitNakedCall(u"__nks_realize_pointer");
    Maker().EmitAddSP(8);
    Maker().EmitStore(kAcc, kWidth64, kBp, local->offset);
    reference = kAcc;
    kind = kZero;
  } else {
    Maker().EmitStore(reg, kWidth64, kBp, local->offset);
  }
  Maker().EmitStore(reference, kWidth64, kBp, local->offset + 24);
  Maker().EmitStore(kYp, kWidth64, kBp, local->offset + 8);
  Maker().EmitStore(kind, kWidth64, kBp, local->offset + 16);
  Maker().EmitAddImmediate(kYp, kBp, local->offset + 8);
}

void KSCompiler::InitLocalEmpty(LocalVariable* local) {
  if (!local->holdsReference) return;
  CacheLocalForWrite(local, kZero);
  Maker().EmitStore(kZero, kWidth64, kBp, local->offset + 24);
  Maker().EmitStore(kYp, kWidth64, kBp, local->offset + 8);
  Maker().EmitStore(local->isPointer ? kZero : kOne, kWidth64, kBp, local->offset + 16);
  Maker().EmitAddImmediate(kYp, kBp, local->offset + 8);
}

// --- the register cache

void KSCompiler::StoreLocal(LocalVariable* local, uint8_t reg) {
  Maker().EmitStore(reg, local->GetMemoryWidth(), kBp, local->offset);
}

void KSCompiler::LoadLocalDirect(LocalVariable* local, uint8_t reg) {
  Maker().EmitLoad(reg, local->GetMemoryWidth(), kBp, local->offset, -1);
}

int32_t KSCompiler::ChooseCacheEntry(LocalVariable* local) {
  for (int32_t i = 0; i < kCacheEntries; ++i)
    if (m_cache[i].local == local) return i;
  int32_t empty = -1, clean = -1, dirty = -1;
  for (int32_t i = 0; i < kCacheEntries; ++i) {
    const CachedRegister& e = m_cache[i];
    if (!e.local) {
      empty = i;
    } else if (e.lockCount == 0) {
      int32_t& best = e.dirty ? dirty : clean;
      if (best < 0 || e.stamp < m_cache[best].stamp) best = i;
    }
  }
  if (empty >= 0) return empty;
  if (clean >= 0) return clean;
  if (dirty >= 0) StoreLocal(m_cache[dirty].local, static_cast<uint8_t>(kFirstCacheRegister + dirty));
  return dirty;
}

int32_t KSCompiler::CacheLocalForRead(LocalVariable* local) {
  for (int32_t i = 0; i < kCacheEntries; ++i)
    if (m_cache[i].local == local) {
      m_cache[i].stamp = m_nCacheStamp++;
      return kFirstCacheRegister + i;
    }
  const int32_t i = ChooseCacheEntry(local);
  if (i < 0) return -1;
  m_cache[i] = CachedRegister{local, m_nCacheStamp++, 0, false};
  LoadLocalDirect(local, static_cast<uint8_t>(kFirstCacheRegister + i));
  return kFirstCacheRegister + i;
}

void KSCompiler::LoadLocal(LocalVariable* local, uint8_t reg) {
  const int32_t cached = CacheLocalForRead(local);
  if (cached < 0)
    LoadLocalDirect(local, reg);
  else if (cached != reg)
    Maker().EmitMove(reg, static_cast<uint8_t>(cached));
}

int32_t KSCompiler::CacheLocalForWrite(LocalVariable* local, uint8_t source) {
  const int32_t i = ChooseCacheEntry(local);
  if (i < 0) {
    StoreLocal(local, source);
    return -1;
  }
  const int32_t lock = m_cache[i].local == local ? m_cache[i].lockCount : 0;
  m_cache[i] = CachedRegister{local, m_nCacheStamp++, lock, true};
  const auto reg = static_cast<uint8_t>(kFirstCacheRegister + i);
  if (reg != source) Maker().EmitMove(reg, source);
  return reg;
}

void KSCompiler::FlushCache(bool clearDirty) {
  for (int32_t i = 0; i < kCacheEntries; ++i) {
    CachedRegister& e = m_cache[i];
    if (!e.local || !e.dirty) continue;
    StoreLocal(e.local, static_cast<uint8_t>(kFirstCacheRegister + i));
    if (clearDirty) e.dirty = false;
  }
}

void KSCompiler::ReloadCache() {
  for (int32_t i = 0; i < kCacheEntries; ++i)
    if (m_cache[i].local) LoadLocalDirect(m_cache[i].local, static_cast<uint8_t>(kFirstCacheRegister + i));
}

void KSCompiler::ResetCache() {
  for (CachedRegister& e : m_cache) e = CachedRegister{};
  m_nCacheStamp = 0;
}

void KSCompiler::FlushAndResetCache() {
  FlushCache(true);
  ResetCache();
}

void KSCompiler::LockCacheRegister(int32_t reg) {
  const int32_t i = reg - kFirstCacheRegister;
  if (i >= 0 && i < kCacheEntries) ++m_cache[i].lockCount;
}

void KSCompiler::UnlockCacheRegister(int32_t reg) {
  const int32_t i = reg - kFirstCacheRegister;
  if (i >= 0 && i < kCacheEntries && m_cache[i].lockCount > 0) --m_cache[i].lockCount;
}

// --- temporaries

int32_t KSCompiler::AllocateTemporary() {
  if (m_temporaries.count >= kTemporaryLimit - kFirstTemporary) {
    ReportError(kMessageExpressionTooComplex);
    return -1;
  }
  const int32_t reg = kFirstTemporary + m_temporaries.count++;
  m_temporaries.map[reg >> 3] |= static_cast<uint8_t>(1u << (reg & 7));
  return reg;
}

void KSCompiler::FreeTemporary(int32_t reg) {
  if (reg < kFirstTemporary || reg >= kTemporaryLimit) return;
  m_temporaries.map[reg >> 3] &= static_cast<uint8_t>(~(1u << (reg & 7)));
  if (reg != m_temporaries.count + kFirstTemporary - 1) return;
  int32_t top = reg - 1;
  while (top >= kFirstTemporary && !(m_temporaries.map[top >> 3] & (1u << (top & 7)))) --top;
  m_temporaries.count = top >= kFirstTemporary ? top - kFirstTemporary + 1 : 0;
}

int32_t KSCompiler::ReserveTemporaries(int32_t n) {
  if (n < 0 || m_temporaries.count + n > kTemporaryLimit) {
    ReportError(kMessageExpressionTooComplex);
    return -1;
  }
  return kFirstTemporary + m_temporaries.count;
}

KSCompiler::TemporaryState KSCompiler::PushTemporaries() {
  const TemporaryState state = m_temporaries;
  if (state.count > 0) Maker().EmitPushRange(kFirstTemporary, static_cast<uint8_t>(state.count));
  m_temporaries = TemporaryState{};
  return state;
}

void KSCompiler::PopTemporaries(const TemporaryState& state) {
  m_temporaries = state;
  if (state.count > 0) Maker().EmitPopRange(kFirstTemporary, static_cast<uint8_t>(state.count));
}

// --- operands

void KSCompiler::MoveOperand(Operand& target, Operand& source) {
  if (&target == &source) return;
  ReleaseOperand(target);
  target.typeCode = source.typeCode;
  target.attributes = source.attributes;
  target.isPointer = source.isPointer;
  target.isLValue = source.isLValue;
  target.isLocal = source.isLocal;
  target.virtualCall = source.virtualCall;
  target.inRegister = source.inRegister;
  target.inCacheRegister = source.inCacheRegister;
  target.ownsObjectReference = source.ownsObjectReference;
  target.isObjectElement = source.isObjectElement;
  target.reg = source.reg;
  target.releaseRegister = source.releaseRegister;
  target.offset = source.offset;
  target.local = source.local;
  target.klass = source.klass;
  if (target.constant) m_pContext->ReleaseObject(target.constant);
  target.constant = source.constant;
  source.constant = nullptr;
  source.inRegister = source.inCacheRegister = false;
  source.reg = source.releaseRegister = -1;
}

void KSCompiler::EmitReleaseHeldReference(Operand& operand) {
  if (operand.releaseRegister < 0) return;
  const auto q = static_cast<uint8_t>(operand.releaseRegister);
  EmitRuntimeCall(operand.ownsObjectReference ? u"__nks_release_ref" : u"__nks_release_ptr_ref", &q, 1);
  if (operand.releaseRegister != operand.reg) FreeTemporary(operand.releaseRegister);
  operand.releaseRegister = -1;
}

KSCompiler::Operand& KSCompiler::MakePendingObject() {
  if (!m_pPendingObject) m_pPendingObject = new Operand(this);
  return *m_pPendingObject;
}

void KSCompiler::SetPendingObject(Operand& object) {
  if (&object == m_pPendingObject) return;
  ReleasePendingObject();
  MoveOperand(MakePendingObject(), object);
}

void KSCompiler::ReleasePendingObject() {
  Operand* pending = m_pPendingObject;
  if (!pending) return;
  ReleaseOperand(*pending);
  delete pending;  // unlinks itself and clears the member
}

void KSCompiler::DropPendingObject() { delete m_pPendingObject; }

void KSCompiler::ReleaseOperand(Operand& operand) {
  EmitReleaseHeldReference(operand);
  if (operand.inCacheRegister)
    UnlockCacheRegister(operand.reg);
  else if (operand.inRegister)
    FreeTemporary(operand.reg);
  operand.inRegister = operand.inCacheRegister = false;
  operand.reg = -1;
}

// --- run-time calls, checks and exits

void KSCompiler::EmitRuntimeCall(const char16_t* name, const uint8_t* registers, int32_t count) {
  const TemporaryState saved = PushTemporaries();
  bool consecutive = count > 1;
  for (int32_t i = 1; i < count && consecutive; ++i) consecutive = registers[i] == registers[0] + i;
  if (consecutive) {
    Maker().EmitPushRange(registers[0], static_cast<uint8_t>(count));
  } else {
    // The last one pushed is argument 0, at the lowest address.
    for (int32_t i = count - 1; i >= 0; --i) Maker().EmitPush(registers[i]);
  }
  Maker().EmitNakedCall(name);
  if (count) Maker().EmitAddSP(8 * count);
  PopTemporaries(saved);
}

void KSCompiler::EmitPositionRecord(const char16_t* function) {
  const int32_t first = ReserveTemporaries(2);
  if (first < 0) return;
  const auto r = static_cast<uint8_t>(first);
  Maker().EmitLoadImmediate(r, HostWord(m_pCurrentCode));
  Maker().EmitLoadInteger(static_cast<uint8_t>(r + 1), m_nCurrentPosition);
  Maker().EmitPushRange(r, 2);
  Maker().EmitNakedCall(function);
  Maker().EmitAddSP(16);
}

void KSCompiler::EmitExceptionCheck(bool positionAlreadySet) {
  Maker().EmitNakedCall(u"__nks_is_exception");
  const uint32_t after = Maker().EmitJumpIfFalse(kAcc);
  if (!positionAlreadySet && m_pCurrentCode) EmitPositionRecord(u"__nks_set_exception_position");
  Maker().EmitMove(kAcc, kZero);
  EmitReturn(kAcc);
  Maker().PatchJump(after, Maker().GetCodePosition());
}

// Passes of a loop between two checks: the check is two run-time calls.
constexpr int32_t kLoopPassesPerCheck = 1024;

void KSCompiler::EmitLoopStart() {
  // An inner loop shares the outer one's count: set again at each of its
  // starts, a short inner loop would keep the outer one from its checks.
  if (!m_pLoopPasses || m_loopSlowPasses.size() != 1) return;
  const int32_t t = AllocateTemporary();
  if (t < 0) return;
  Maker().EmitAddImmediate(static_cast<uint8_t>(t), kZero, kLoopPassesPerCheck);
  Maker().EmitStore(static_cast<uint8_t>(t), kWidth64, kBp, m_pLoopPasses->offset);
  FreeTemporary(t);
}

void KSCompiler::EmitLoopCheck() {
  if (!m_pLoopPasses) return;
  const int32_t t = AllocateTemporary();
  if (t < 0) return;
  const auto tr = static_cast<uint8_t>(t);
  Maker().EmitLoad(tr, kWidth64, kBp, m_pLoopPasses->offset, -1);
  Maker().EmitAddImmediate(tr, tr, -1);
  Maker().EmitStore(tr, kWidth64, kBp, m_pLoopPasses->offset);
  Maker().EmitMove(kAcc, tr);
  EmitOp3(kOpCompareEqual, kAcc, kZero);  // a jump tests bit 0 only
  const uint32_t after = Maker().EmitJumpIfFalse(kAcc);
  Maker().EmitAddImmediate(tr, kZero, kLoopPassesPerCheck);
  Maker().EmitStore(tr, kWidth64, kBp, m_pLoopPasses->offset);
  FreeTemporary(t);
  EmitExceptionCheck(false);
  Maker().PatchJump(after, Maker().GetCodePosition());
}

void KSCompiler::EmitAlignmentCheck(uint8_t reg, uint32_t alignment) {
  if (alignment < 2) return;
  uint32_t after;
  if (alignment == 2) {
    after = Maker().EmitJumpIfFalse(reg);
  } else {
    Maker().EmitAddImmediate(kAcc, kZero, static_cast<int32_t>(alignment - 1));
    Maker().EmitBytes3(kOpAnd, kAcc, reg);
    Maker().EmitMaskNonZero();
    after = Maker().EmitJumpIfFalse(kAcc);
  }
  EmitThrowAndReturn(kMessageAlignmentError);
  Maker().PatchJump(after, Maker().GetCodePosition());
}

void KSCompiler::EmitIndexRangeCheck(uint8_t index) {
  Maker().EmitBytes4(kOpShiftRightLogicalImmediate, kAcc, index, 32);
  EmitOp3(kOpCompareNotEqual, kAcc, kZero);  // a jump tests bit 0 only
  const uint32_t after = Maker().EmitJumpIfFalse(kAcc);
  EmitThrowAndReturn(kMessageIndexBeyondRange);
  Maker().PatchJump(after, Maker().GetCodePosition());
}

void KSCompiler::EmitIndexCarryCheck(uint8_t pointer, uint8_t scaled, int32_t displacement) {
  Maker().EmitBytes4(kOpShiftLeftImmediate, kAcc, pointer, 32);
  Maker().EmitBytes4(kOpShiftRightLogicalImmediate, kAcc, kAcc, 32);
  EmitOp3(kOpAdd, kAcc, scaled);
  if (displacement) Maker().EmitAddImmediate(kAcc, kAcc, displacement);
  Maker().EmitBytes4(kOpShiftRightLogicalImmediate, kAcc, kAcc, 32);
  EmitOp3(kOpCompareNotEqual, kAcc, kZero);
  const uint32_t after = Maker().EmitJumpIfFalse(kAcc);
  EmitThrowAndReturn(kMessageIndexBeyondRange);
  Maker().PatchJump(after, Maker().GetCodePosition());
}

void KSCompiler::EmitThrowAndReturn(const char16_t* message) {
  EmitPositionRecord(u"__nks_set_currrent_position");
  const int32_t first = ReserveTemporaries(2);
  if (first >= 0) {
    const auto r = static_cast<uint8_t>(first);
    // A host text: the run-time function reads it as a host pointer.
    Maker().EmitLoadImmediate(r, HostWord(message));
    Maker().EmitMove(static_cast<uint8_t>(r + 1), kZero);
    Maker().EmitPushRange(r, 2);
    Maker().EmitNakedCall(u"__nks_throw_exception");
    Maker().EmitAddSP(16);
  }
  Maker().EmitMove(kAcc, kZero);
  EmitReturn(kAcc);
}

void KSCompiler::EmitReturn(uint8_t reg) {
  Maker().EmitPush(reg);
  // The exit is written inline; compilation goes on with this state.
  CachedRegister savedCache[kCacheEntries];
  std::copy(std::begin(m_cache), std::end(m_cache), savedCache);
  const int32_t savedStamp = m_nCacheStamp;
  const TemporaryState pushed = PushTemporaries();
  FlushCache(true);
  for (Operand* op = m_pOperands; op; op = op->next) {
    if (!op->inRegister || op->releaseRegister < kFirstTemporary) continue;
    const int32_t q = op->releaseRegister;
    if (!(pushed.map[q >> 3] & (1u << (q & 7)))) continue;
    Maker().EmitLoad(kAcc, kWidth64, kSp, 8 * (q - kFirstTemporary), -1);
    Maker().EmitPush(kAcc);
    Maker().EmitNakedCall(op->ownsObjectReference ? u"__nks_release_ref" : u"__nks_release_ptr_ref");
    Maker().EmitAddSP(8);
  }
  ReloadCache();
  for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it) EmitReleaseScope(*it);
  if (pushed.count > 0) Maker().EmitPopRange(kFirstTemporary, static_cast<uint8_t>(pushed.count));
  Maker().EmitPop(reg);
  Maker().EmitMove(kSp, kBp);
  Maker().EmitPopRange(kBp, 2);
  Maker().EmitReturn();
  m_temporaries = pushed;
  std::copy(std::begin(savedCache), std::end(savedCache), m_cache);
  m_nCacheStamp = savedStamp;
}

// --- functions

void KSCompiler::BeginFunction(KSClass* owner, KSFunctionPrototype* prototype, MSystem::SParserErrorLogger* logger) {
  DropPendingObject();
  FreeScopes();
  m_nFrameSize = 0;
  m_bError = false;
  m_pErrorLogger = logger;
  ResetCache();
  ClearTemporaries();
  Maker().EmitPushRange(kBp, 2);
  Maker().EmitMove(kBp, kSp);
  m_nFrameSizeFixup = static_cast<int32_t>(Maker().EmitAddSP(0));
  PushScope();
  m_pThisLocal = DeclareLocal(u"this", owner);
  if (prototype && (prototype->GetFlags() & kPrototypeConstMethod)) m_pThisLocal->attributes |= kAttributeConst;
  const uint32_t parameters = prototype ? prototype->GetParameterCount() : 0;
  std::vector<LocalVariable*> locals;
  m_nGuardedParameters = 0;
  for (uint32_t i = 0; i < parameters; ++i) {
    const MSystem::SString* name = prototype->GetParameterName(i);
    const char16_t* text = name ? name->GetString() : u"";
    KSClass* type = prototype->GetParameterType(i);
    // An untyped parameter of the guarded body is an integer local, as a
    // "var" local given an integer is, unless an earlier attempt gave it up.
    bool guarded = m_bGuardParameters && m_bInferIntegers && !type && text[0] != 0;
    for (const MSystem::SString& given : m_objectVarNames)
      if (guarded && given.Compare(text) == 0) guarded = false;
    LocalVariable* local = DeclareLocal(text, guarded ? m_pContext->GetBuiltinClass(kBuiltinLong) : type);
    if (guarded) {
      local->integerVar = true;
      local->guardedParameter = true;
      ++m_nIntegerVars;
      ++m_nGuardedParameters;
    }
    locals.push_back(local);
  }
  if (m_nGuardedParameters > 0) {
    // Each guarded argument's kind and value, before anything is linked
    // into the frame: a failed check leaves the frame as it came and goes
    // to the plain body.
    std::vector<uint32_t> failed;
    for (uint32_t i = 0; i < parameters; ++i) {
      if (!locals[i]->integerVar) continue;
      Maker().EmitLoad(kAcc, kWidth64, kBp, static_cast<int32_t>(24 + 8 * i), -1);
      Maker().EmitPush(kAcc);
      Maker().EmitNakedCall(u"__nks_integer_argument");
      Maker().EmitAddSP(8);
      failed.push_back(Maker().EmitJumpIfFalse(kAcc));
      Maker().EmitStore(static_cast<uint8_t>(kFirstCacheRegister), kWidth64, kBp, locals[i]->offset);
    }
    const uint32_t over = Maker().EmitJump(0);
    for (uint32_t at : failed) Maker().PatchJump(at, Maker().GetCodePosition());
    Maker().EmitMove(kSp, kBp);
    Maker().EmitPopRange(kBp, 2);
    m_nPlainBodyFixup = Maker().EmitJump(0);
    Maker().PatchJump(over, Maker().GetCodePosition());
  }
  InitLocalFromRegister(m_pThisLocal, kTp);
  for (uint32_t i = 0; i < parameters; ++i) {
    if (locals[i]->integerVar) continue;
    const int32_t t = AllocateTemporary();
    if (t < 0) break;
    Maker().EmitLoad(static_cast<uint8_t>(t), kWidth64, kBp, static_cast<int32_t>(24 + 8 * i), -1);
    InitLocalFromRegister(locals[i], static_cast<uint8_t>(t));
    FreeTemporary(t);
  }
  // Not a name a script can write: the loops' count of passes, set as
  // the outermost loop begins.
  m_pLoopPasses = DeclareLocal(u" passes", m_pContext->GetBuiltinClass(kBuiltinLong));
  ClearTemporaries();
  EmitExceptionCheck(false);
}

void KSCompiler::EndFunction() {
  Maker().EmitMove(kAcc, kZero);
  EmitReturn(kAcc);
  Maker().PatchUInt32(static_cast<uint32_t>(m_nFrameSizeFixup), static_cast<uint32_t>(-m_nFrameSize));
}

// A function whose "var" locals are kept as integers is compiled first
// with every such local; a local whose value or use would leave the
// interpreter's Integer is given up and the function compiled again
// without it. Any other failure of such an attempt, and the last attempt,
// compile with object locals only, reporting to the caller's logger (an
// attempt with integer locals reports to its own).
// A function with untyped parameters is first compiled as a guarded body
// that keeps them as 64-bit integers, followed by the plain body its entry
// goes to when an argument is anything else. The interpreter's parameter
// shares the caller's object, which script code run meanwhile could step
// in place: the guarded body is kept only when it runs none (no call, no
// object operator, no release).
bool KSCompiler::CompileFunction(KSClass* owner, KSFunctionPrototype* prototype,
                                 MSystem::SParserErrorLogger* logger) {
  m_nGuardedKept = 0;
  bool untyped = false;
  for (uint32_t i = 0; prototype && i < prototype->GetParameterCount(); ++i)
    untyped = untyped || !prototype->GetParameterType(i);
  if (!untyped || (m_nOptions & kOptionObjectVarLocals) || !prototype || prototype->GetCallback() ||
      prototype->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode)
    return CompileFunctionAttempts(owner, prototype, logger);
  const uint32_t start = Maker().GetCodePosition();
  const uint32_t options = m_nOptions;
  m_nOptions &= ~kOptionLeaveSlowFunctions;
  m_bGuardParameters = true;
  MSystem::SParserErrorLogger own;
  bool guarded = CompileFunctionAttempts(owner, prototype, &own);
  m_bGuardParameters = false;
  const int32_t kept = m_nGuardedParameters;
  const bool fast = m_bFastLoop;
  guarded = guarded && kept > 0 && CallsOnlyPlainRuntime(start);
  const uint32_t plainFixup = m_nPlainBodyFixup;
  m_pContext->ClearException();
  if (!guarded) {
    Maker().DropCodeFrom(start);
    m_nOptions = options;
    return CompileFunctionAttempts(owner, prototype, logger);
  }
  if ((options & kOptionLeaveSlowFunctions) && !fast) {
    // The guarded body makes no call, so the plain one has no faster loop.
    Maker().DropCodeFrom(start);
    m_nOptions = options;
    m_bLeftAsSlower = true;
    return false;
  }
  const uint32_t plain = Maker().GetCodePosition();
  const bool compiled = CompileFunctionAttempts(owner, prototype, logger);
  m_nOptions = options;
  if (!compiled) {
    Maker().DropCodeFrom(start);
    return false;
  }
  Maker().PatchJump(plainFixup, plain);
  m_nGuardedKept = kept;
  return true;
}

// A release counts as plain: with no other call, the body's objects are
// the caller's (this, object arguments), constants and boxed numbers, so
// none of its releases can be the last of a script object (its finaliser).
// The realisations read a number's value (a typed parameter's), no script.
bool KSCompiler::CallsOnlyPlainRuntime(uint32_t from) {
  static constexpr const char16_t* kPlain[] = {
      u"__nks_integer_argument",      u"__nks_is_exception",          u"__nks_new_integer",
      u"__nks_new_typed_integer",     u"__nks_new_real_number",       u"__nks_add_ref",
      u"__nks_release_ref",           u"__nks_release_ptr_ref",       u"__nks_set_exception_position",
      u"__nks_set_currrent_position", u"__nks_throw_exception",       u"__nks_realize_integer",
      u"__nks_realize_real_number"};
  int32_t numbers[std::size(kPlain)];
  for (size_t i = 0; i < std::size(kPlain); ++i) numbers[i] = Maker().m_arrayNakedFunction.Find(kPlain[i]);
  const auto& references = Maker().m_arrayNakedReference;
  for (uint32_t i = 0; i < references.GetLength(); ++i) {
    if (references[i] < from) continue;
    uint8_t bytes[4] = {};
    if (Maker().m_streamCode.ReadAt(references[i], bytes, 4) != 4) return false;
    const auto number = static_cast<int32_t>(zslLoad32(bytes));
    if (std::find(std::begin(numbers), std::end(numbers), number) == std::end(numbers)) return false;
  }
  return true;
}

bool KSCompiler::CompileFunctionAttempts(KSClass* owner, KSFunctionPrototype* prototype,
                                         MSystem::SParserErrorLogger* logger) {
  m_objectVarNames.clear();
  m_nAttempts = 0;
  m_bLeftAsSlower = false;
  bool infer = (m_nOptions & kOptionObjectVarLocals) == 0;
  for (;;) {
    m_bInferIntegers = infer && m_nAttempts < kMaxIntegerLocalAttempts;
    m_nIntegerVars = 0;
    m_bIntegerVarGivenUp = false;
    m_loopSlowPasses.clear();
    m_bFastLoop = false;
    m_bDirectSelfCall = false;
    ++m_nAttempts;
    const uint32_t start = Maker().GetCodePosition();
    MSystem::SParserErrorLogger own;
    const bool compiled = CompileFunctionOnce(owner, prototype, m_bInferIntegers ? &own : logger);
    if (compiled && (m_nOptions & kOptionLeaveSlowFunctions) && !RunsFasterCompiled(prototype)) {
      // Each call of such a function enters compiled code through the
      // host (some microseconds), and without a loop that stays in it
      // nothing wins that back: the evaluator runs it.
      Maker().DropCodeFrom(start);
      m_bLeftAsSlower = true;
      return false;
    }
    if (compiled || !m_bInferIntegers) return compiled;
    m_pContext->ClearException();
    Maker().DropCodeFrom(start);
    // Another cause than an integer local: the plain compile reports it.
    if (m_nIntegerVars == 0 || !m_bIntegerVarGivenUp) infer = false;
  }
}

bool KSCompiler::RunsFasterCompiled(const KSFunctionPrototype* prototype) const {
  if (m_bFastLoop) return true;
  // In native code a recursion of direct calls stays in compiled code
  // after its first entry and beats the evaluator's calls, as long as its
  // operations on the parameters are inline (typed); on the bytecode
  // interpreter the same calls are slower than the evaluator's.
  if (!(m_nOptions & kOptionNativeRun) || !m_bDirectSelfCall) return false;
  const uint32_t parameters = prototype->GetParameterCount();
  for (uint32_t i = 0; i < parameters; ++i) {
    bool isPointer = false;
    if (TypeCodeOf(prototype->GetParameterType(i), &isPointer) == kTypeObject || isPointer) return false;
  }
  return true;
}

KSCompiler::LoopWatch::~LoopWatch() {
  std::vector<bool>& loops = m_pOwner->m_loopSlowPasses;
  if (!loops.back() && !m_pOwner->m_bError) m_pOwner->m_bFastLoop = true;
  loops.pop_back();
}

bool KSCompiler::CompileFunctionOnce(KSClass* owner, KSFunctionPrototype* prototype,
                                     MSystem::SParserErrorLogger* logger) {
  if (!prototype || prototype->GetCallback() || prototype->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode ||
      !prototype->GetBody())
    return false;
  // The instance only lets names resolve as inside the class: a class
  // with a constructor gets its prototype's copy, so compiling runs no
  // script code (the interpreter would not run it either).
  KSObject* instance = nullptr;
  if (owner && owner->GetConstructor())
    instance = owner->GetPrototypeObject() ? owner->GetPrototypeObject()->Duplicate(m_pContext)
                                           : new KSDynamicObject(owner, kKindDynamicObject);
  else if (owner)
    instance = m_pContext->CreateInstance(owner);
  if (m_pContext->HasException()) m_pContext->ReportException(logger);
  m_pContext->EnterClassScope(owner, instance);
  BeginFunction(owner, prototype, logger);
  m_pCurrentPrototype = prototype;
  m_pCurrentCode = prototype->GetBody();
  m_pContext->SetCodePosition(prototype->GetBody(), 0);
  KSCodeStream stream(prototype->GetBody(), 0, -1);
  while (!m_bError && !stream.IsEndOfStream()) CompileStatement(stream);
  m_pCurrentPrototype = nullptr;
  m_pCurrentCode = nullptr;
  EndFunction();
  // What the prologue or the last statement raised goes to the logger: the
  // interpreter, which keeps a refused function, starts with nothing pending.
  if (m_pContext->HasException()) {
    m_bError = true;
    m_pContext->ReportException(m_pErrorLogger);
  }
  DropPendingObject();
  FreeScopes();
  m_pThisLocal = nullptr;
  m_pLoopPasses = nullptr;
  m_nFrameSize = 0;
  m_pErrorLogger = nullptr;
  m_pContext->LeaveClassScope();
  m_pContext->ReleaseObject(instance);
  return !m_bError;
}

// --- statements

void KSCompiler::CompileStatement(KSCodeStream& stream) {
  KSCode* node = stream.PeekCode(0);
  // Statement marks only separate statements.
  while (node && node->GetKind() == KSCode::kControl &&
         static_cast<KSCodeControl*>(node)->GetCode() == KSCodeControl::kStatementMark) {
    stream.NextCodeAt(0);
    node = stream.PeekCode(0);
  }
  if (!node) {
    if (!stream.IsEndOfStream()) stream.NextCodeAt(0);
    return;
  }
  if (m_nStatementDepth >= kMaxCompiledStatementNesting) {
    ReportError(kMessageStatementNesting);
    return;
  }
  struct Depth {
    int32_t& depth;
    ~Depth() { --depth; }
  } depth{++m_nStatementDepth};
  if (m_pContext->HasException()) m_pContext->ReportException(m_pErrorLogger);
  m_nCurrentPosition = node->GetPosition();
  // The body group leads the report to its script, file and line.
  m_pContext->SetCodePosition(m_pCurrentPrototype ? m_pCurrentPrototype->GetBody() : nullptr, m_nCurrentPosition);
  // The builder's map keeps 32-bit records: the compiler's code records
  // are host objects, so the map holds the function's position only.
  Maker().AddSourcePosition(Maker().GetCodePosition(), 0, static_cast<uint32_t>(m_nCurrentPosition));
  if (node->GetKind() == KSCode::kControl) {
    stream.NextCodeAt(0);
    CompileKeywordStatement(stream, static_cast<KSCodeControl*>(node)->GetCode());
  } else if (node->GetKind() == KSCode::kGroup &&
             static_cast<KSParenthesis*>(node)->GetBracket() == KSParenthesis::kCurly) {
    // A block statement (not the "{}" literal an expression may start
    // with): left to the interpreter.
    m_bError = true;
  } else if (!CompileTypedDeclaration(stream, node) && !m_bError && !stream.NextOperator(KSCodeOperator::kSemicolon)) {
    // An expression statement; its value is dropped.
    Operand value(this);
    const int32_t appendDepth = m_nAppendDepth;
    m_nAppendDepth = m_nExpressionDepth + 1;
    const bool compiled = CompileExpression(stream, 0, value);
    m_nAppendDepth = appendDepth;
    ReleaseOperand(value);
    if (compiled && !m_pContext->HasException()) stream.NextOperator(KSCodeOperator::kSemicolon);
  }
  ReleasePendingObject();
  ClearTemporaries();
  if (m_pContext->HasException()) m_pContext->ReportException(m_pErrorLogger);
}

bool KSCompiler::CompileTypedDeclaration(KSCodeStream& stream, KSCode* node) {
  if (node->GetKind() != KSCode::kSymbol) return false;
  const int32_t start = stream.GetPosition();
  KSClass* type = m_pContext->ReadType(stream);
  if (m_pContext->HasException()) {
    ReportError(kMessageNotCompiled);  // keeps the type's own message
    return false;
  }
  // A type followed by a name declares, as the interpreter reads it; a
  // statement such as "Math.abs(x);" starts with a class name too.
  KSCode* next = type ? stream.PeekCode(0) : nullptr;
  if (!next || next->GetKind() != KSCode::kSymbol) {
    stream.SetPosition(start);
    return false;
  }
  CompileDeclaration(stream, 0, type);
  return true;
}

void KSCompiler::CompileKeywordStatement(KSCodeStream& stream, int32_t keyword) {
  if (keyword < 0 || keyword >= kKeywordCount) {
    RefuseStatement(stream, keyword);
    return;
  }
  const KeywordHandler handler = kKeywordHandlers[keyword];
  (this->*handler)(stream, keyword);
}

void KSCompiler::CompileStatements(KSCodeStream& stream) {
  while (!m_bError && !stream.IsEndOfStream()) CompileStatement(stream);
}

void KSCompiler::CompileBlockOrStatement(KSCodeStream& stream) {
  if (KSParenthesis* group = stream.NextParenthesis(2)) {
    KSCodeStream inner(group, 0, -1);
    CompileStatements(inner);
  } else {
    CompileStatement(stream);
  }
}

void KSCompiler::CompileDeclaration(KSCodeStream& stream, uint32_t attributes, KSClass* cls) {
  for (;;) {
    KSCodeSymbol* symbol = stream.NextSymbol();
    if (!symbol) {
      ReportError(kMessageNoName);
      return;
    }
    KSCode* after = stream.PeekCode(0);
    if (after && after->GetKind() == KSCode::kGroup && static_cast<KSParenthesis*>(after)->GetBracket() == 0) {
      m_bError = true;  // a function defined inside a function
      return;
    }
    if (!cls) {
      ReportError(kMessageVoidVariable);
      return;
    }
    if (m_pContext->HasException()) return;
    // Where integers are Numbers the interpreter's typed integer local
    // holds whatever it is given, uncut (a Number from a literal, an
    // Integer from "++"): a local of a fixed width cannot follow it, so
    // the function stays with the interpreter.
    if ((m_pContext->GetOptions() & 1) && HoldsIntegerRow(cls)) {
      m_bError = true;
      return;
    }
    const bool integerVar = InferIntegerVar(symbol->GetName().GetString(), stream, cls, attributes);
    LocalVariable* local =
        DeclareLocal(symbol->GetName().GetString(), integerVar ? m_pContext->GetBuiltinClass(kBuiltinLong) : cls);
    local->attributes = attributes;
    if (integerVar) {
      local->integerVar = true;
      ++m_nIntegerVars;
    }
    if (attributes & kAttributeStatic) ReportError(kMessageStaticLocal);
    InitLocalEmpty(local);
    if (stream.NextOperator(KSCodeOperator::kAssign)) {
      // Up to the next "," at the outermost level; a const local takes
      // its first value here.
      Operand value(this);
      if (CompileExpression(stream, 1, value)) {
        Operand target(this);
        target.SetLocalVariable(local);
        target.attributes &= ~kAttributeConst;
        CompileAssignment(target, value);
        ReleaseOperand(target);
      }
      ReleaseOperand(value);
      if (m_bError || m_pContext->HasException()) return;
    } else {
      CacheLocalForWrite(local, kZero);
    }
    if (stream.NextOperator(KSCodeOperator::kComma)) {
      KSCode* next = stream.PeekCode(0);
      if (!next || next->GetKind() != KSCode::kSymbol) {
        ReportError(kMessageNoNameAfterComma);
        return;
      }
      continue;
    }
    if (stream.NextOperator(KSCodeOperator::kSemicolon) || stream.IsEndOfStream()) return;
    ReportError(kMessageNoSeparator);
    return;
  }
}

// --- integer "var" locals

// A "var" local with an initialiser, not given up before, not static or
// const. An Integer in the interpreter's variable is a 64-bit integer
// whose operators with integers give 64-bit integers again, wrapping as
// the machine does: the local keeps that integer in its frame slot.
bool KSCompiler::InferIntegerVar(const char16_t* name, KSCodeStream& stream, KSClass* cls,
                                 uint32_t attributes) const {
  if (!m_bInferIntegers || !cls || cls != m_pContext->GetVarClass() ||
      (attributes & (kAttributeStatic | kAttributeConst)))
    return false;
  KSCode* next = stream.PeekCode(0);
  if (!next || next->GetKind() != KSCode::kOperator ||
      static_cast<KSCodeOperator*>(next)->GetCode() != KSCodeOperator::kAssign)
    return false;
  for (const MSystem::SString& given : m_objectVarNames)
    if (given.Compare(name ? name : u"") == 0) return false;
  return true;
}

bool KSCompiler::GiveUpIntegerVar(LocalVariable* local) {
  m_objectVarNames.emplace_back(local && local->name ? local->name : u"");
  m_bIntegerVarGivenUp = true;
  m_bError = true;
  return false;
}

}  // namespace Kavren

// --- the factory the Kavren core's translation calls

namespace {

void* CreateCompiler(Kavren::KSContext* context, void* builder, uint32_t options) {
  if (!context || !builder) return nullptr;
  auto* compiler = new Kavren::KSCompiler(context, static_cast<ZCSMirel2::ExecutableModuleMaker*>(builder));
  if (compiler) compiler->SetOptions(options | Kavren::KSCompiler::kOptionDefault);
  return compiler;
}

bool CompileWith(void* compiler, Kavren::KSClass* owner, Kavren::KSFunctionPrototype* prototype,
                 MSystem::SParserErrorLogger* logger) {
  return compiler && static_cast<Kavren::KSCompiler*>(compiler)->CompileFunction(owner, prototype, logger);
}

void DestroyCompiler(void* compiler) { delete static_cast<Kavren::KSCompiler*>(compiler); }

void ReleasePointer(void* context, uint64_t* word) {
  zcs_nakedcall___nks_release_ptr_ref(static_cast<ZCSMirel2Processor::Context*>(context), word);
}

constexpr Kavren::KSCompilerFactory kFactory{&CreateCompiler, &CompileWith, &DestroyCompiler, &ReleasePointer};
[[maybe_unused]] const bool g_factoryRegistered = Kavren::SetCompilerFactory(&kFactory);

}  // namespace

// Pulled in by the library's link option, so the factory is registered.
extern "C" void qlncsKavrenCompilerFactory() {}
