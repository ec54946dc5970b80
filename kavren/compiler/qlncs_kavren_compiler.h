// Kavren::KSCompiler: translates the functions of Kavren classes into
// bytecode of the machine, written into a module builder.
//
// Every operation on Kavren objects in the code it writes is a naked call
// of a run-time support function ("__nks_"). This file holds the frame
// (prologue, parameters, locals, scopes, exits), the register model (locals
// cached in r1-r7, temporaries r16-r127 as a stack), the operand record
// the code generators share, the run-time call sequence, exception and
// alignment checks, the statement loop, declarations and error reporting.
//
// Frame: after the prologue bp+0 holds the caller's r9, bp+8 its r10,
// bp+16 the return address, bp+24+8i argument i; locals lie below bp. An
// object or pointer local has a 32-byte slot {value, previous yp, kind,
// reference word}; yp points at word 1 of the newest such slot.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/qlncs/zcs_mirel2_opcodes.h"
#include "common/qlncs/zcs_mirel2_registers.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MSystem {
class SParserErrorLogger;
}
namespace ZCSMirel2 {
class ExecutableModuleMaker;
}

namespace Kavren {

class KSClass;
class KSCode;
class KSCodeStream;
class KSContext;
class KSParenthesis;
class KSFunctionObject;
class KSFunctionPrototype;
class KSObject;
class KSStructuredPointerClass;

class KSCompiler : public ZSLObject {
  ZSL_DECLARE_CLASS(KSCompiler, ZSLObject)
 public:
  // Registers of compiled code: the machine's fixed roles, and the
  // compiler's own cache and temporaries between them.
  static constexpr uint8_t kAcc = ZCSMirel2Processor::REG_ACC;
  static constexpr uint8_t kFirstCacheRegister = 1;
  static constexpr int32_t kCacheEntries = 7;
  static constexpr uint8_t kSp = ZCSMirel2Processor::REG_SP;
  static constexpr uint8_t kBp = ZCSMirel2Processor::REG_BP;
  static constexpr uint8_t kTp = ZCSMirel2Processor::REG_TP;
  static constexpr uint8_t kYp = ZCSMirel2Processor::REG_YP;
  static constexpr uint8_t kZp = ZCSMirel2Processor::REG_ZP;
  static constexpr uint8_t kFirstTemporary = 16;
  // The kind word of a frame record that names a block of pushed
  // temporaries (its first word) and which of its slots own an object (its
  // reference word, a bit mask); locals' records are 1 (object) or 0.
  static constexpr int64_t kFrameKindOwnedSlots = 2;
  static constexpr int32_t kTemporaryLimit = 128;  // r128 is never a temporary
  static constexpr uint8_t kZero = ZCSMirel2Processor::REG_ZERO;
  static constexpr uint8_t kOne = ZCSMirel2Processor::REG_ONE;
  static constexpr uint8_t kRealOne = ZCSMirel2Processor::REG_DOUBLE_ONE;

  // Option bits.
  static constexpr uint32_t kOptionDefault = 1;
  static constexpr uint32_t kOptionPlainSubPointers = 2;
  // Every "var" local stays an object local (no integer locals inferred).
  static constexpr uint32_t kOptionObjectVarLocals = 4;
  // A function compiled code would run slower than the evaluator is left
  // to it (see LeftAsSlower): one with no loop whose passes stay in
  // compiled code.
  static constexpr uint32_t kOptionLeaveSlowFunctions = 8;
  // The module will run as native code, where a direct call between
  // compiled functions costs less than the evaluator's call: with
  // kOptionLeaveSlowFunctions, a function that calls itself straight and
  // whose parameters are all typed is kept, loop or not.
  static constexpr uint32_t kOptionNativeRun = 16;
  // Attempts of a function with integer "var" locals before the plain one.
  static constexpr int32_t kMaxIntegerLocalAttempts = 4;

  // Declaration attributes the compiler reads.
  static constexpr uint32_t kAttributeStatic = 0x100;
  static constexpr uint32_t kAttributeConst = 0x400;
  // Prototype flag of a const method.
  static constexpr int32_t kPrototypeConstMethod = 0x20;

  // Operand type codes.
  enum : int32_t {
    kTypeObject = -1,
    kTypeInt8 = 0,
    kTypeUint8,
    kTypeInt16,
    kTypeUint16,
    kTypeInt32,
    kTypeUint32,
    kTypeInt64,
    kTypeFloat,
    kTypeDouble,
  };
  // Width codes of loads and stores.
  static constexpr uint8_t kWidth64 = ZCSMirel2Processor::kWidth64;
  static constexpr uint8_t kWidthInt32 = ZCSMirel2Processor::kWidthInt32;
  static constexpr uint8_t kWidthInt16 = ZCSMirel2Processor::kWidthInt16;
  static constexpr uint8_t kWidthInt8 = ZCSMirel2Processor::kWidthInt8;
  static constexpr uint8_t kWidthFloat = ZCSMirel2Processor::kWidthFloat;
  static constexpr uint8_t kWidthUint32 = ZCSMirel2Processor::kWidthUint32;
  static constexpr uint8_t kWidthUint16 = ZCSMirel2Processor::kWidthUint16;
  static constexpr uint8_t kWidthUint8 = ZCSMirel2Processor::kWidthUint8;

  struct LocalVariable {
    int32_t offset = 0;
    int32_t referenceOffset = 0;
    int32_t size = 8;
    bool holdsReference = false;
    bool isPointer = false;
    int32_t typeCode = kTypeObject;
    KSClass* klass = nullptr;
    uint32_t attributes = 0;
    // A "var" local the compiler keeps as a 64-bit integer, as long as
    // every value it is given and every use leaves it the interpreter's
    // Integer; its name (the scope entry's) names it when that fails.
    bool integerVar = false;
    // An untyped parameter the guarded body keeps as an integer: the
    // interpreter's parameter shares the caller's Integer, which "++",
    // "--" and compound assignments change in place.
    bool guardedParameter = false;
    const char16_t* name = nullptr;
    // The width code of the local's loads and stores.
    uint8_t GetMemoryWidth() const;
  };

  struct CachedRegister {
    LocalVariable* local = nullptr;
    int32_t stamp = 0;
    int32_t lockCount = 0;
    bool dirty = false;
  };

  struct TemporaryState {
    int32_t count = 0;
    uint8_t map[16] = {};
  };

  struct Scope {
    struct Entry {
      MSystem::SString name;
      LocalVariable local;
    };
    ~Scope();
    // Entries sorted by name (binary search); each owned.
    std::vector<Entry*> locals;
    int32_t count = 0;
    int32_t base = 0;
    int32_t used = 0;
    // The body scope of a loop or switch, or a for's init scope: break and
    // continue stop at the innermost one.
    bool breakable = false;
    // Forward jumps (what the jump emitter returned) to the end and to the
    // continue point.
    std::vector<uint32_t> breakFixups;
    std::vector<uint32_t> continueFixups;
    LocalVariable* Find(const char16_t* name) const;
  };

  // One intermediate value of the code generators; links itself into its
  // compiler's list while it lives.
  class Operand {
   public:
    explicit Operand(KSCompiler* owner);
    ~Operand();
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;
    // Type code and pointer flag of the class.
    void SetClass(KSClass* cls);
    // Describes the local: an lvalue, not in a register, owning nothing.
    void SetLocalVariable(LocalVariable* local);
    // A value of the class in the register (the release register kept).
    void SetRegister(KSClass* cls, int32_t reg);
    void SetConstant(KSObject* value);  // takes a reference of its own
    // The width code of the operand's loads and stores.
    uint8_t GetMemoryWidth() const;

    KSCompiler* owner;
    Operand* next = nullptr;
    int32_t typeCode = kTypeObject;
    uint32_t attributes = 0;
    bool isPointer = false;
    bool isLValue = false;
    bool isLocal = false;
    bool virtualCall = false;
    bool inRegister = false;
    bool inCacheRegister = false;
    bool ownsObjectReference = true;
    // An element of an object (an array's or a map's), read at run time:
    // its "=" stores what it is given as it is.
    bool isObjectElement = false;
    int32_t reg = -1;
    int32_t releaseRegister = -1;
    int32_t offset = 0;
    LocalVariable* local = nullptr;
    KSClass* klass = nullptr;
    KSObject* constant = nullptr;
  };

  KSCompiler(KSContext* context, ZCSMirel2::ExecutableModuleMaker* builder);
  ~KSCompiler() override;

  // Compiles the prototype's code into the open function of the builder;
  // false when an error was reported (the code written stays).
  bool CompileFunction(KSClass* owner, KSFunctionPrototype* prototype, MSystem::SParserErrorLogger* logger);
  void BeginFunction(KSClass* owner, KSFunctionPrototype* prototype, MSystem::SParserErrorLogger* logger);
  void EndFunction();

  void ReportError(const char16_t* message);
  // Refuses the function without a message: it stays with the interpreter.
  bool LeaveToInterpreter() {
    m_bError = true;
    return false;
  }
  bool HasError() const { return m_bError; }
  // A bare variable whose holder an element's "=" would keep in the
  // interpreter while the function changes the variable somewhere.
  bool KeepsVariableHolder(const Operand& value);

  void EmitReturn(uint8_t reg);
  void EmitExceptionCheck(bool positionAlreadySet);
  // At a loop's top: every kLoopPassesPerCheck passes the run is asked
  // whether to end (an exception, an abort, a passed deadline), so a loop
  // that makes no call still stops.
  void EmitLoopCheck();
  // Before a loop's top: the outermost loop sets the count of passes.
  void EmitLoopStart();
  void EmitAlignmentCheck(uint8_t reg, uint32_t alignment);
  // The message thrown at the current position and the function left
  // (null result, live references released); the code after it goes on.
  void EmitThrowAndReturn(const char16_t* message);
  // Raises the interpreter's division-by-zero exception when reg is 0.
  void EmitZeroDivisorCheck(uint8_t reg);
  // Raises the interpreter's index-beyond-range exception when the index
  // register is negative or from 2^32 on.
  void EmitIndexRangeCheck(uint8_t index);
  // Raises it when the low word of the pointer register plus the scaled
  // index and the displacement carries into the pointer's mapping word.
  void EmitIndexCarryCheck(uint8_t pointer, uint8_t scaled, int32_t displacement);
  // Raises the interpreter's exception for a typed pointer moved by op
  // where its window refuses the move (a negative count, before the
  // buffer's start, past the window's end): pointer plus offset is the
  // pointer, count the unscaled integer in a register (or the constant).
  bool EmitPointerMoveCheck(uint8_t pointer, int32_t offset, int32_t count, int64_t constant, uint32_t size,
                            int32_t op);
  // An integer shift with the interpreter's count: its low 8 bits, 64 and
  // more shifting everything out (the machine masks the count to 6 bits).
  bool EmitIntegerShift(uint8_t opcode, uint8_t value, Operand& count);

  // Scopes and locals.
  void PushScope();
  Scope* PopScope();
  void FreeScopes();
  LocalVariable* DeclareLocal(const char16_t* name, KSClass* cls);
  LocalVariable* FindLocal(const char16_t* name) const;
  void EmitReleaseScope(Scope* scope);
  void EmitReleaseObjectLocal(LocalVariable* local);
  void EmitReleasePointerLocal(LocalVariable* local);
  void InitLocalFromRegister(LocalVariable* local, uint8_t reg);
  void InitLocalEmpty(LocalVariable* local);

  // The register cache.
  int32_t CacheLocalForRead(LocalVariable* local);
  void LoadLocal(LocalVariable* local, uint8_t reg);
  int32_t CacheLocalForWrite(LocalVariable* local, uint8_t source);
  void FlushCache(bool clearDirty);
  void ReloadCache();
  void ResetCache();
  void FlushAndResetCache();
  void LockCacheRegister(int32_t reg);
  void UnlockCacheRegister(int32_t reg);

  // Temporaries.
  int32_t AllocateTemporary();
  void FreeTemporary(int32_t reg);
  int32_t ReserveTemporaries(int32_t n);
  TemporaryState PushTemporaries();
  void PopTemporaries(const TemporaryState& state);
  void ClearTemporaries() { m_temporaries = TemporaryState{}; }
  int32_t GetTemporaryCount() const { return m_temporaries.count; }

  // Operands.
  void MoveOperand(Operand& target, Operand& source);
  void ReleaseOperand(Operand& operand);
  void EmitReleaseHeldReference(Operand& operand);

  // Conversions and references; each is false after a compile error.
  // The value into a register (a private, modifiable one when writable).
  bool RealiseOperand(Operand& operand, bool writable);
  // An object of a numeric class into its machine value, of a typed-array
  // pointer class into a machine pointer owning its pointer reference.
  bool UnboxOperand(Operand& operand);
  // A truth value (all ones or 0) of the boolean class in a register.
  bool ConvertToBoolean(Operand& operand);
  // A reference of the operand's own.
  bool HoldReference(Operand& operand);
  // A primitive or pointer into an owned object reference.
  bool BoxOperand(Operand& operand);
  bool CastOperand(Operand& operand, KSClass* cls, bool isExplicit);
  bool CastOperandAtRunTime(Operand& operand, KSClass* cls, bool isExplicit);
  // An independent copy of the value (postfix "++" and "--").
  bool CopyOperand(Operand& copy, Operand& source);
  static int32_t TypeCodeOfElement(int32_t element);
  KSClass* ClassOfTypeCode(int32_t typeCode) const;

  // The object of a member access, kept for a following call's this. The
  // compiler owns it; it is released (its reference given back by code)
  // at the end of every statement, and an early exit in the meantime
  // releases what it holds like any live operand.
  Operand* GetPendingObject() const { return m_pPendingObject; }
  Operand& MakePendingObject();
  // Moves the operand into a fresh pending object (a previous one is
  // released first).
  void SetPendingObject(Operand& object);
  void ReleasePendingObject();

  // One run-time support call: the live temporaries saved around it, the
  // argument registers pushed (the last one pushed is argument 0).
  void EmitRuntimeCall(const char16_t* name, const uint8_t* registers, int32_t count);

  // Statements.
  void CompileStatement(KSCodeStream& stream);
  void CompileStatements(KSCodeStream& stream);
  void CompileBlockOrStatement(KSCodeStream& stream);
  void CompileDeclaration(KSCodeStream& stream, uint32_t attributes, KSClass* cls);
  // A statement that begins with the keyword (already consumed); one
  // handler per keyword code 0-42.
  void CompileKeywordStatement(KSCodeStream& stream, int32_t keyword);
  using KeywordHandler = void (KSCompiler::*)(KSCodeStream& stream, int32_t keyword);
  static constexpr int32_t kKeywordCount = 43;
  static const KeywordHandler kKeywordHandlers[kKeywordCount];
  // The handlers. A statement the compiler does not translate makes the
  // function stay with the interpreter: silently (RefuseStatement) or with
  // "予約語が無効です" (RejectKeyword).
  void RefuseStatement(KSCodeStream& stream, int32_t keyword);
  void RejectKeyword(KSCodeStream& stream, int32_t keyword);
  void CompileForStatement(KSCodeStream& stream, int32_t keyword);
  void CompileWhileStatement(KSCodeStream& stream, int32_t keyword);
  void CompileDoStatement(KSCodeStream& stream, int32_t keyword);
  void CompileIfStatement(KSCodeStream& stream, int32_t keyword);
  void CompileSwitchStatement(KSCodeStream& stream, int32_t keyword);
  void SkipCaseLabel(KSCodeStream& stream, int32_t keyword);
  void SkipDefaultLabel(KSCodeStream& stream, int32_t keyword);
  void CompileBreakStatement(KSCodeStream& stream, int32_t keyword);
  void CompileContinueStatement(KSCodeStream& stream, int32_t keyword);
  void CompileReturnStatement(KSCodeStream& stream, int32_t keyword);
  void CompileModifiedDeclaration(KSCodeStream& stream, int32_t keyword);
  void CompileTypedDeclaration(KSCodeStream& stream, int32_t keyword);
  void CompileThisStatement(KSCodeStream& stream, int32_t keyword);

  // One expression from the stream into result, its operators binding at
  // least as tightly as minPrecedence (1 ends it at a ","); false after a
  // compile error. The assignment stores value into the lvalue target.
  bool CompileExpression(KSCodeStream& stream, int32_t minPrecedence, Operand& result);
  bool CompileAssignment(Operand& target, Operand& value);

  // The compiler's operator table: flags (KSCodeOperator's bits) and the
  // binary, prefix and postfix precedences by operator code 0-46.
  struct OperatorRow {
    int32_t flags;
    int32_t binary;
    int32_t prefix;
    int32_t postfix;
  };
  static constexpr int32_t kOperatorCount = 47;
  static const OperatorRow kOperators[kOperatorCount];

  // The parts of an expression; each is false after a compile error (or
  // after the error flag was set without a message).
  using ArgumentList = std::vector<std::unique_ptr<Operand>>;
  bool CompileMemberAccess(Operand& operand, KSCodeStream& stream, int32_t op);
  bool CompileConditional(Operand& operand, KSCodeStream& stream);
  bool CompilePrototypeCall(Operand& result, Operand& receiver, KSFunctionObject* function, bool isVirtual,
                            ArgumentList& arguments, bool castReceiver);
  bool CompileFunctionObjectCall(Operand& result, Operand& receiver, Operand& function, ArgumentList& arguments);
  // True when the call of the Math function was folded or expanded inline
  // into result; false with no error when the normal call must follow.
  bool CompileMathIntrinsic(KSClass* receiverClass, Operand& result, KSFunctionPrototype* prototype,
                            ArgumentList& arguments);
  bool ParseArguments(ArgumentList& arguments, KSParenthesis* group);
  bool BoxArguments(ArgumentList& arguments);
  void PushArguments(ArgumentList& arguments);
  void ReleaseArguments(ArgumentList& arguments);
  // The first prototype that accepts the arguments, with its index; null
  // when none does.
  KSFunctionPrototype* SelectPrototype(KSFunctionObject* function, ArgumentList& arguments, int32_t* index);
  bool MatchPrototype(KSFunctionPrototype* prototype, ArgumentList& arguments);
  bool CompileSymbol(Operand& operand, const char16_t* name);
  bool CheckProtectedAccess(KSClass* cls, KSObject* member, const char16_t* name);
  bool CompileStructureField(Operand& operand, const char16_t* name, const void* field);
  bool CompileNew(Operand& operand, KSCodeStream& stream);
  bool CompileInlinePointer(Operand& operand, KSClass* cls, ArgumentList& arguments, bool& built);
  bool CompileElementAccess(Operand& array, Operand& index);
  static uint8_t MemoryWidthOf(int32_t typeCode) { return WidthOf(typeCode); }
  // The operators' own code (prefix and postfix, binary and assignment).
  bool CompileUnaryOperator(Operand& operand, int32_t op);
  bool CompileBinaryOperator(Operand& left, Operand& right, int32_t op);
  // An object of the class that owns its reference, in the register.
  void SetOwnedObject(Operand& operand, KSClass* cls, int32_t reg);

  // Type code and pointer flag of a class; the width code of a type code.
  int32_t TypeCodeOf(KSClass* cls, bool* isPointer) const;
  // A class whose values are integers of one row (byte ... long, Integer).
  bool HoldsIntegerRow(KSClass* cls) const;
  static uint8_t WidthOf(int32_t typeCode);

  // For the tests: the state of the register cache and of the frame.
  const CachedRegister& GetCacheEntry(int32_t i) const { return m_cache[i]; }
  int32_t GetFrameSize() const { return m_nFrameSize; }
  LocalVariable* GetThisLocal() const { return m_pThisLocal; }
  int32_t GetScopeCount() const { return static_cast<int32_t>(m_scopes.size()); }
  uint32_t GetOptions() const { return m_nOptions; }
  // For the tests: of the last CompileFunction, the attempts it took and
  // the "var" locals its code keeps as integers.
  int32_t GetAttemptCount() const { return m_nAttempts; }
  int32_t GetIntegerVarCount() const { return m_bInferIntegers ? m_nIntegerVars : 0; }
  void SetOptions(uint32_t options) { m_nOptions = options; }
  // Of the last CompileFunction: the function compiled, but its code was
  // dropped as slower than the evaluator (kOptionLeaveSlowFunctions).
  bool LeftAsSlower() const { return m_bLeftAsSlower; }
  // Of the last CompileFunction: the untyped parameters its guarded entry
  // keeps as 64-bit integers (0: the function has only the plain body).
  int32_t GetGuardedParameterCount() const { return m_nGuardedKept; }

  // A loop being compiled: it counts as fast unless a pass of it leaves
  // compiled code (a call that may reach a script function) or appends to
  // an untyped local (a new text each pass).
  class LoopWatch {
   public:
    explicit LoopWatch(KSCompiler* owner) : m_pOwner(owner) { owner->m_loopSlowPasses.push_back(false); }
    ~LoopWatch();
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

   private:
    KSCompiler* m_pOwner;
  };
  // The code being compiled runs a slow pass in every loop around it.
  void NoteSlowPass() { m_loopSlowPasses.assign(m_loopSlowPasses.size(), true); }
  // Whether the function's code is worth keeping under
  // kOptionLeaveSlowFunctions, from what the attempt noted.
  bool RunsFasterCompiled(const KSFunctionPrototype* prototype) const;

 private:
  friend class Operand;
  ZCSMirel2::ExecutableModuleMaker& Maker() { return *m_pBuilder; }
  void StoreLocal(LocalVariable* local, uint8_t reg);
  void LoadLocalDirect(LocalVariable* local, uint8_t reg);
  int32_t ChooseCacheEntry(LocalVariable* local);
  void EmitPositionRecord(const char16_t* function);
  // A type name followed by a name at the node: the declaration compiled,
  // true. Otherwise the stream is where it was.
  bool CompileTypedDeclaration(KSCodeStream& stream, KSCode* node);
  static bool IsConstantOperand(const Operand& operand);
  void EmitOp3(uint8_t opcode, uint8_t rd, uint8_t rs);
  void ReportCastError(KSClass* cls);
  void ReportConversionError(KSClass* from, KSClass* to);
  // A cache register given up for a temporary of the operand's own.
  bool TakeOwnRegister(Operand& operand);
  bool AssignPointerLocal(LocalVariable* local, Operand& value);
  // Integer "var" locals: whether the declaration keeps the local as an
  // integer; whether the operand is the bare local; the local given up
  // (the function is compiled again with it an object local).
  bool InferIntegerVar(const char16_t* name, KSCodeStream& stream, KSClass* cls, uint32_t attributes) const;
  static bool IsIntegerVarRead(const Operand& operand) {
    return operand.isLValue && operand.isLocal && operand.local && operand.local->integerVar;
  }
  bool GiveUpIntegerVar(LocalVariable* local);
  static int32_t IntegerRowOf(int32_t typeCode);
  // CompileFunction's attempts of one body (integer locals given up one
  // after another), from the code position on.
  bool CompileFunctionAttempts(KSClass* owner, KSFunctionPrototype* prototype, MSystem::SParserErrorLogger* logger);
  // Whether the code from the offset on calls only run-time functions
  // that run no script code (which could change an argument in place).
  bool CallsOnlyPlainRuntime(uint32_t from);
  // One attempt of CompileFunction.
  bool CompileFunctionOnce(KSClass* owner, KSFunctionPrototype* prototype, MSystem::SParserErrorLogger* logger);
  // Frees the pending object without code (between functions).
  void DropPendingObject();
  bool CompilePrimary(KSCodeStream& stream, Operand& result);
  bool CompileSuper(KSCodeStream& stream, Operand& result);
  bool CompileCall(Operand& result, KSParenthesis* group);
  bool CompileLogical(Operand& result, KSCodeStream& stream, int32_t op);
  // The member read at run time by the run-time function named (the
  // member found at compile time gives the result's class and attributes).
  bool CompileRunTimeMember(Operand& result, Operand& object, KSObject* member, const char16_t* name,
                            const char16_t* reader = u"__nks_get_member_as");
  // The member as a constant of its own class.
  void SetMemberConstant(Operand& operand, KSObject* member);
  // A pointer operand that owns a new bounded pointer of size bytes from
  // its value + displacement (its old reference handed over).
  bool EmitBoundPointer(Operand& operand, int32_t displacement, int32_t sizeRegister, int32_t size);
  bool GiveOwnReference(Operand& operand);
  // Statement helpers: the body of a loop (a "{" group, else the next
  // statement of the stream, consumed); a condition into a truth register
  // with the cache flushed (false after an error, the operand released);
  // the jump of break or continue to the innermost breakable scope.
  KSCodeStream ReadBody(KSCodeStream& stream);
  bool CompileCondition(KSCodeStream& stream, Operand& condition);
  void CompileLoopExit(KSCodeStream& stream, bool isBreak);
  void PatchFixups(const std::vector<uint32_t>& fixups, uint32_t target);
  // The class a type keyword (var, void, a primitive type) names, with any
  // array brackets that follow; null for void.
  KSClass* ReadKeywordType(KSCodeStream& stream, int32_t keyword);
  // The paths of the binary operators: object operands through the run
  // time, an object local assigned, primitives inline, typed pointers.
  bool CompileObjectOperator(Operand& left, Operand& right, int32_t op);
  // A text and an integer or real joined by one run-time call, the number
  // not boxed.
  bool CompileTextNumberJoin(Operand& left, Operand& right);
  bool TakeRuntimeResult(Operand& left, Operand& right, KSClass* cls);
  bool CompileObjectLocalAssignment(Operand& left, Operand& right, int32_t op);
  bool CompileNumericOperator(Operand& left, Operand& right, int32_t op);
  bool CompilePointerOperator(Operand& left, Operand& right, int32_t op);
  bool CompileInstanceOf(Operand& left, Operand& right);
  bool MaterialisePointer(Operand& operand);
  bool ScalePointerIndex(Operand& index, uint32_t size);

  // --- members, in order
  KSContext* m_pContext;
  ZCSMirel2::ExecutableModuleMaker* m_pBuilder;
  uint32_t m_nOptions = kOptionDefault;
  std::vector<Scope*> m_scopes;
  LocalVariable* m_pThisLocal = nullptr;
  LocalVariable* m_pLoopPasses = nullptr;  // the passes left before the next loop check
  int32_t m_nFrameSize = 0;
  bool m_bError = false;
  MSystem::SParserErrorLogger* m_pErrorLogger = nullptr;
  int32_t m_nFrameSizeFixup = 0;
  Operand* m_pOperands = nullptr;
  Operand* m_pPendingObject = nullptr;
  CachedRegister m_cache[kCacheEntries];
  int32_t m_nCacheStamp = 0;
  TemporaryState m_temporaries;
  KSFunctionPrototype* m_pCurrentPrototype = nullptr;
  const void* m_pCurrentCode = nullptr;
  int32_t m_nCurrentPosition = 0;
  // Expressions being compiled inside one another (bounded: the reader
  // recurses once per level).
  int32_t m_nExpressionDepth = 0;
  // The expression depth of a statement's own expression, whose "+=" to an
  // object local has no other operand of the statement pending (-1: none).
  int32_t m_nAppendDepth = -1;
  int32_t m_nStatementDepth = 0;
  // Integer "var" locals of the attempt: inferred at all, how many, the
  // names given up so far, whether this attempt gave one up, the return
  // value being boxed, the branches of "?:" being compiled.
  bool m_bInferIntegers = false;
  int32_t m_nIntegerVars = 0;
  std::vector<MSystem::SString> m_objectVarNames;
  bool m_bIntegerVarGivenUp = false;
  bool m_bBoxingReturnValue = false;
  int32_t m_nConditionalBranches = 0;
  int32_t m_nAttempts = 0;
  // Of the attempt: per loop being compiled, whether a pass is slow; a
  // loop finished without one; the code dropped as slower.
  std::vector<bool> m_loopSlowPasses;
  bool m_bFastLoop = false;
  bool m_bLeftAsSlower = false;
  // Of the attempt: the function calls itself on the direct path.
  bool m_bDirectSelfCall = false;

  // The guarded body: its untyped parameters are kept as integers when
  // the arguments are plain 64-bit Integers; the entry jumps to the plain
  // body otherwise (the jump patched once that body is written).
  bool m_bGuardParameters = false;
  int32_t m_nGuardedParameters = 0;
  int32_t m_nGuardedKept = 0;
  uint32_t m_nPlainBodyFixup = 0;
};

// The messages of the compiler core (those it shares with the evaluator
// are in kavren/ks_messages.h).
extern const char16_t* const kMessageExpressionTooComplex;  // "数式が複雑すぎます"
// A statement or expression the compiler does not translate yet.
extern const char16_t* const kMessageNotCompiled;  // "この文はまだコンパイルできません"

}  // namespace Kavren
