// KSContext: one strand of script execution on a virtual machine.
//
// Fields, in order: machine (counted), owner (counted), compiled-code
// thread (owned), the 30 built-in class pointers copied from the machine,
// the call frames, the exception and current positions, the current this
// (counted), the current method class, the debug listener, the last code
// object and script, the eleven recycle caches, the method owner, the
// return value and the pending exception (all counted), the documentation
// comment, the options, the control state and the run deadline.
//
// Rules that always hold:
//  - a context is used by one thread at a time; only Abort comes from
//    another thread, and the control state is atomic for it;
//  - an abort (state 1) is sticky: nothing but ClearAbort, at the end of
//    the thread that owns the context, takes it back;
//  - every cached object has count 1 (the cache's), is reset, and is of
//    the cache's kind; caches are LIFO and hold at most 16;
//  - ReleaseObject is the one way to drop a reference to a Kavren object.
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_limits.h"
#include "kavren/ks_object.h"
#include "platform/thread.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "system/s_string_format.h"

namespace MSystem {
class SSynchronismInterface;
class SParserErrorInterface;
class SObject;
}  // namespace MSystem

namespace ZCSMirel2 {
class ThreadObject;
}

namespace Kavren {

class KSVirtualMachine;
class KSNamespace;
class KSFunctionPrototype;
class KSPointer;
class KSArrayBuffer;
class KSStructuredPointerClass;
class KSReference;
class KSException;
class KSBoolean;
class KSInteger;
class KSNumber;
class KSString;
class KSCodeStream;
class KSCodeLiteral;
class KSCodeSymbol;
class KSParenthesis;
class KSSourceParser;
class KSScript;
class KSDocumentComment;
class KSClass;
class KSSlotLayout;

// The built-in class slots of the machine, in its order. A context copies
// all but NativeObject.
enum KSBuiltinClass : int32_t {
  kBuiltinClass = 0,
  kBuiltinVar,
  kBuiltinFunction,
  kBuiltinBoolean,
  kBuiltinInteger,
  kBuiltinNumber,
  kBuiltinString,
  kBuiltinArray,
  kBuiltinArrayBuffer,
  kBuiltinException,
  kBuiltinObject,
  kBuiltinNativeObject,
  kBuiltinHashMap,
  kBuiltinStructure,
  kBuiltinPrimitiveBoolean,
  kBuiltinByte,
  kBuiltinShort,
  kBuiltinChar,
  kBuiltinInt,
  kBuiltinLong,
  kBuiltinFloat,
  kBuiltinDouble,
  kBuiltinUint8Pointer,
  kBuiltinInt8Pointer,
  kBuiltinUint16Pointer,
  kBuiltinInt16Pointer,
  kBuiltinUint32Pointer,
  kBuiltinInt32Pointer,
  kBuiltinInt64Pointer,
  kBuiltinFloat32Pointer,
  kBuiltinFloat64Pointer,
  kBuiltinClassCount,
};

// Control states.
enum : int32_t {
  kStateNormal = 0,
  kStateAbort = 1,
  kStateReturn = 2,
  kStateBreak = 3,
  kStateContinue = 4,
};

class KSContext : public MSystem::SObject {
  ZSL_DECLARE_CLASS(KSContext, MSystem::SObject)
 public:
  static constexpr int32_t kContextClassCount = 30;
  static constexpr int32_t kCacheSize = 16;

  struct CallFrame {
    KSFunctionPrototype* prototype = nullptr;  // borrowed, may be null
    uint8_t boundary = 0;
    // 1: a block's frame, whose scope is made when a variable is first
    // created in it (most loop and if bodies declare none).
    uint8_t deferredScope = 0;
    // A call's frame may keep its variables in slots instead of a scope
    // object: slotCount entries of the context's slot stack from slotBase,
    // named by the layout while it is set (null once a scope object took
    // them over, or for a frame without slots).
    uint8_t slotCount = 0;
    // Members whose access bits (0 to 3) exceed it are refused; kept in a
    // byte (levels past its range are clamped to it) so that a frame, which
    // every block pass pushes and pops, stays at five words.
    int8_t accessLevel = 0;
    uint32_t slotBase = 0;
    KSObject* localScope = nullptr;  // counted, may be null
    KSObject* thisObject = nullptr;  // counted, may be null
    const KSSlotLayout* slotLayout = nullptr;
  };

  struct ObjectCache {
    KSObject* items[kCacheSize] = {};
    int32_t count = 0;

    void Recycle(KSContext* context, KSObject* object);
    KSObject* Take() { return count > 0 ? items[--count] : nullptr; }
  };

  class DebugListener;

  // The arguments of a native method: borrowed objects read by index or
  // in order, converted with a default for a missing, null or unconvertible
  // one; also the value source of FormatArguments. No accessor raises.
  class SArgList : public MSystem::SStringFormatSupplier {
   public:
    SArgList(KSObject** arguments, uint32_t count) : m_ppArguments(arguments), m_nCount(arguments ? count : 0) {}

    int64_t GetNextInteger() override;
    double GetNextReal() override;
    char16_t GetNextChar() override;
    const char16_t* GetNextString(MSystem::SString& out) override;

    int32_t GetInteger(uint32_t index, int32_t defaultValue) const;
    int64_t GetInteger64(uint32_t index, int64_t defaultValue) const;
    bool GetBoolean(uint32_t index, bool defaultValue) const;
    double GetNumber(uint32_t index, double defaultValue) const;
    // A null default gives the empty text.
    MSystem::SString& GetString(MSystem::SString& out, uint32_t index, const char16_t* defaultText) const;
    KSObject* GetObject(uint32_t index) const;
    MSystem::SObject* GetNativeObject(uint32_t index) const;
    // The bytes at a typed pointer's position when at least minimum are
    // left inside its buffer, else null. Valid during this call only: the
    // buffer may move once the native function returns.
    uint8_t* GetBufferPointer(uint32_t index, uint32_t minimum) const;
    // As GetBufferPointer without a minimum; bytes (when given) receives
    // the bytes left from the position, 0 without a pointer.
    uint8_t* GetBuffer(uint32_t index, uint32_t* bytes) const;

    int32_t NextInteger(int32_t defaultValue) { return GetInteger(m_nCursor++, defaultValue); }
    int64_t NextInteger64(int64_t defaultValue) { return GetInteger64(m_nCursor++, defaultValue); }
    bool NextBoolean(bool defaultValue) { return GetBoolean(m_nCursor++, defaultValue); }
    double NextNumber(double defaultValue) { return GetNumber(m_nCursor++, defaultValue); }
    MSystem::SString& NextString(MSystem::SString& out, const char16_t* defaultText) {
      return GetString(out, m_nCursor++, defaultText);
    }
    KSObject* NextObject() { return GetObject(m_nCursor++); }
    uint8_t* NextBufferPointer(uint32_t minimum) { return GetBufferPointer(m_nCursor++, minimum); }
    MSystem::SObject* NextNativeObject() { return GetNativeObject(m_nCursor++); }

    uint32_t GetCount() const { return m_nCount; }
    uint32_t GetCursor() const { return m_nCursor; }
    // The argument as passed (a reference stays one), or null.
    KSObject* GetArgument(uint32_t index) const { return index < m_nCount ? m_ppArguments[index] : nullptr; }

   private:
    KSObject** m_ppArguments;
    uint32_t m_nCount;
    uint32_t m_nCursor = 0;
  };

  // printf-style formatting with the arguments as the values.
  static MSystem::SString& FormatArguments(MSystem::SString& out, const char16_t* format, KSObject** arguments,
                                           uint32_t count);

  // Null-safe element and member access for native code. The getters give
  // the default (failed set when given) when the object, the value or
  // what it refers to is missing or does not convert; the setters answer
  // 0, or 1 for a null object or a store that raised (then cleared).
  int64_t GetIntegerElement(KSObject* object, int64_t index, int64_t defaultValue, bool* failed);
  double GetNumberElement(KSObject* object, int64_t index, double defaultValue, bool* failed);
  MSystem::SString& GetStringElement(MSystem::SString& out, KSObject* object, int64_t index,
                                     const char16_t* defaultText, bool* failed);
  int32_t SetIntegerElement(KSObject* object, int64_t index, int64_t value);
  int32_t SetNumberElement(KSObject* object, int64_t index, double value);
  int32_t SetStringElement(KSObject* object, int64_t index, const char16_t* value);
  int64_t GetIntegerMember(KSObject* object, const char16_t* name, int64_t defaultValue, bool* failed);
  double GetNumberMember(KSObject* object, const char16_t* name, double defaultValue, bool* failed);
  MSystem::SString& GetStringMember(MSystem::SString& out, KSObject* object, const char16_t* name,
                                    const char16_t* defaultText, bool* failed);
  int32_t SetIntegerMember(KSObject* object, const char16_t* name, int64_t value);
  int32_t SetNumberMember(KSObject* object, const char16_t* name, double value);
  int32_t SetStringMember(KSObject* object, const char16_t* name, const char16_t* value);
  // CreateMember with a new value, then the created member's attribute
  // word (0x400 for a constant); 1 when nothing was created (the
  // exception it raised is cleared). A String member is a String-typed
  // Pointer to the text.
  int32_t CreateIntegerMember(KSObject* object, const char16_t* name, int64_t value, uint32_t attributes);
  int32_t CreateNumberMember(KSObject* object, const char16_t* name, double value, uint32_t attributes);
  int32_t CreateStringMember(KSObject* object, const char16_t* name, const char16_t* value, uint32_t attributes);
  // The first byte of the typed pointer the member refers to when its
  // window offers at least bytes; null otherwise. Valid while the buffer's
  // memory stays (this native call only, for script-made buffers).
  uint8_t* GetBufferMember(KSObject* object, const char16_t* name, uint32_t bytes);
  // "pIndexedList" becomes a Uint32Pointer over the outside memory, which
  // is not copied: the caller keeps it alive while scripts may use it.
  int32_t SetIndexListMember(KSObject* object, uint8_t* address, uint32_t bytes);
  // The member becomes a structure pointer of the class over the outside
  // memory, which is not copied: the caller keeps it alive while scripts
  // may use the member.
  int32_t SetStructureMember(KSObject* object, const char16_t* name, uint8_t* address, uint32_t bytes,
                             KSStructuredPointerClass* cls);
  // The engine object of the native object "pMaterial" refers to
  // (borrowed), or null.
  MSystem::SObject* GetMaterialMember(KSObject* object);
  // "pMaterial" becomes a new native object of the class over the engine
  // object.
  int32_t SetMaterialMember(KSObject* object, MSystem::SObject* material, KSClass* cls);
  // Deletes the members from the last index down; 1 when a deletion
  // raised (cleared there, the rest kept).
  int32_t DeleteAllMembers(KSObject* object);

  // Around a call: keeps the caller's return state and value. Never writes
  // a saved state over an abort.
  class ReturnStateGuard {
   public:
    explicit ReturnStateGuard(KSContext* context);
    ~ReturnStateGuard();
    ReturnStateGuard(const ReturnStateGuard&) = delete;
    ReturnStateGuard& operator=(const ReturnStateGuard&) = delete;

   private:
    KSContext* m_pContext;
    int32_t m_nSavedState;
    KSObject* m_pSavedValue;
  };

  // One level of a guarded recursion: counts the level and refuses it,
  // raising the message, past the limit or when the thread's stack is
  // nearly used up.
  class DepthGuard {
   public:
    // Inline: every statement and expression level takes one.
    DepthGuard(KSContext* context, int32_t& counter, int32_t limit, const char16_t* message)
        : m_counter(counter), m_bRefused(false) {
      if (++m_counter > limit || platform::GetStackRemaining() < kMinimumStackRemaining) Refuse(context, message);
    }
    ~DepthGuard() { --m_counter; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool IsRefused() const { return m_bRefused; }

   private:
    void Refuse(KSContext* context, const char16_t* message);

    int32_t& m_counter;
    bool m_bRefused;
  };

  KSContext(KSVirtualMachine* machine, KSObject* owner);
  ~KSContext() override;

  // Creation operations, in slot order.
  virtual KSObject* NewBoolean(uint8_t truth);
  virtual KSObject* NewInteger(int64_t value, int32_t type);
  virtual KSObject* NewNumber(int32_t value);
  virtual KSObject* NewNumber(double value);
  virtual KSObject* NewString(const char16_t* text);
  virtual KSObject* NewReference(KSObject* target);
  virtual KSObject* NewPointer(KSObject* target, KSClass* type);
  virtual KSObject* NewException(const char16_t* message, KSClass* cls);
  virtual KSObject* NewException(const char16_t* message, const char16_t* className);
  virtual KSObject* NewException(const char16_t* message);
  virtual KSObject* CreateInstance(KSClass* cls);
  // An instance of the class a type text names ("HashMap<String>",
  // "int[]"...); the text followed by " クラスは未定義です" when none.
  virtual KSObject* CreateInstanceByTypeName(const char16_t* typeText);
  // The class a type text names (a path, or compiled as a type), or null.
  KSClass* FindClassByTypeText(const char16_t* typeText);
  virtual KSObject* NewPointerByClassName(const char16_t* path);
  virtual KSObject* NewNamespace(KSObject* object, int32_t access, KSObject* outer);
  virtual KSObject* NewObject();
  // An empty array of that limit; typed by the element class when given.
  virtual KSObject* NewArray(uint32_t limit, KSClass* elementClass);
  // A reference to the element of that type at the byte offset of the
  // buffer (its reference taken over).
  KSObject* NewReferenceNumber(KSArrayBuffer* buffer, uint64_t offset, int32_t code);
  // A window onto the buffer (its reference taken over) of the pointer
  // class of the code, or of cls when given; raises "アライメントエラー"
  // for a position that is not a multiple of the element size when
  // checkAlignment is set, and still answers the pointer.
  KSObject* NewTypedArrayPointer(KSArrayBuffer* buffer, int32_t code, uint32_t position, int32_t length,
                                 KSClass* cls = nullptr, bool checkAlignment = true);
  // A structure pointer of the class onto the buffer (its reference taken
  // over; null: a null pointer); raises "アライメントエラー" for a position
  // that is not a multiple of the class's alignment, and still answers it.
  KSObject* NewStructuredPointer(KSStructuredPointerClass* cls, KSArrayBuffer* buffer, uint32_t position,
                                 int32_t length);
  // A structure pointer over a new buffer of count structures of the class
  // the type text names; null after raising.
  KSObject* NewObjectByClassName(const char16_t* typeText, uint32_t count);

  // Expressions. Every result carries one reference for the caller; null
  // only with an exception pending.
  //
  // Evaluates one expression from the stream, applying operators while
  // their precedence is above minimum (0 for a whole expression).
  KSObject* Execute(KSCodeStream& stream, int32_t minimum);
  // A whole expression whose value nobody reads (a statement, a for step):
  // as Execute, but a lone "name++" or "name--" on a plain number keeps no
  // copy of the old value. The result (null with an exception) is the
  // caller's to release.
  KSObject* ExecuteForEffect(KSCodeStream& stream);
  // Both consume their operands.
  KSObject* ApplyPrefixOperator(KSObject* value, int32_t code);
  KSObject* ApplyBinaryOperator(KSObject* left, KSObject* right, int32_t code);
  // The same on constant operands, which stay the caller's.
  KSObject* EvaluateUnary(KSObject* value, int32_t code);
  KSObject* EvaluateBinary(KSObject* left, KSObject* right, int32_t code);
  KSObject* EvaluateArrayLiteral(KSParenthesis* group);
  KSObject* EvaluateHashLiteral(KSParenthesis* group);
  // The stream stands just past the keyword "function" / the operator new.
  KSObject* EvaluateFunctionLiteral(KSCodeStream& stream);
  KSObject* EvaluateNew(KSCodeStream& stream);
  // Moves the stream past one operand without evaluating it.
  void SkipExpression(KSCodeStream& stream, int32_t minimum);
  // Types read from code. ReadTypeName gives the class or value a type text
  // names, with a reference; the others give borrowed classes (the class
  // table and the caches keep them). Null leaves the stream where it was.
  KSObject* ReadTypeName(KSCodeStream& stream);
  // GetClassByPath of a symbol's name, skipped while an earlier search of
  // it found none and the machine's classes stayed.
  KSClass* FindClassOfSymbol(const KSCodeSymbol* symbol);
  KSClass* ReadType(KSCodeStream& stream);
  KSClass* ReadGenericArguments(KSCodeStream& stream, KSClass* cls);
  KSClass* ReadTypeSuffix(KSCodeStream& stream, KSClass* type);
  KSClass* ReadArraySuffix(KSCodeStream& stream, KSClass* type) { return ReadTypeSuffix(stream, type); }
  // The type after the operator new, with a reference; null when none.
  KSClass* ReadNewType(KSCodeStream& stream);
  // The text as one expression: compiled under the machine's lock (the
  // messages to errors, or traced without it), then evaluated.
  KSObject* CompileAndEvaluate(KSSourceParser& parser, MSystem::SParserErrorInterface* errors);
  KSObject* EvaluateSource(const char16_t* text, MSystem::SParserErrorInterface* errors);
  // In a boundary frame with the machine as scope and the object as this.
  KSObject* Evaluate(KSCodeStream& stream, KSObject* thisObject);
  KSObject* EvaluateText(const char16_t* text, KSObject* thisObject, MSystem::SParserErrorInterface* errors);
  // Names resolve as inside the class (the instance as this) until the
  // matching LeaveClassScope; both are held until then.
  void EnterClassScope(KSClass* cls, KSObject* instance);
  void LeaveClassScope();
  // The file, line text, offset and line number of the exception's / the
  // current position: 0, or 1 when no script holds it.
  int32_t GetExceptionPosition(MSystem::SString& fileName, MSystem::SString& lineText, int32_t& offset,
                               int32_t& line);
  int32_t GetCurrentPosition(MSystem::SString& fileName, MSystem::SString& lineText, int32_t& offset,
                             int32_t& line);

  // Calls. Arguments stay the caller's; results carry one reference.
  // matched, when given, tells whether a prototype accepted the arguments
  // (then no exception is raised for a mismatch).
  KSObject* InvokeFunction(KSObject* function, KSObject* thisObject, KSObject** arguments, int32_t count,
                           uint8_t convertThis, bool* matched);
  KSObject* CallPrototype(KSFunctionPrototype* prototype, KSObject* thisObject, KSObject** arguments,
                          int32_t count, uint8_t convertThis);
  KSObject* CallFunctionObject(KSObject* function, KSObject* thisObject, KSObject* arguments, uint8_t convertThis,
                               bool* matched);
  KSObject* CallMethod(KSObject* object, const char16_t* name, KSObject** arguments, int32_t count,
                       uint8_t convertThis, bool* matched);
  KSObject* CallMethodOfClass(KSObject* thisObject, KSClass* cls, const char16_t* name, KSObject** arguments,
                              int32_t count, uint8_t convertThis, bool* matched);
  // Calls the function in a boundary frame over the machine; reports what
  // is left pending through errors when given.
  KSObject* ExecuteScript(KSObject* function, KSObject* thisObject, KSObject** arguments, int32_t count,
                          MSystem::SParserErrorInterface* errors);
  // Runs the statements in a boundary frame with a fresh scope over the
  // machine; the value of a top-level return, or null.
  KSObject* RunCode(KSCodeStream& stream, KSObject* thisObject);

  // Statements.
  void RunStatements(KSCodeStream& stream, KSClass* owner);
  void RunBlock(KSCodeStream& stream, KSClass* owner);
  void RunStatement(KSCodeStream& stream, KSClass* owner);
  void SkipStatement(KSCodeStream& stream);
  KSDocumentComment* FindDocumentComment(KSCodeStream& stream, int32_t start);
  // One declaration; flags bit 0 variables, bit 1 functions allowed.
  void DeclareVariables(KSCodeStream& stream, uint32_t attributes, KSClass* type, int32_t flags, KSClass* owner,
                        const void* comment);
  // The pending exception handed to the caller; nothing is pending after.
  KSObject* TakePendingException();
  bool HasPendingException() const { return m_pException != nullptr; }

  // Releasing.
  void ReleaseObject(KSObject* object);
  int32_t GetCachedCount(int32_t kind) const;

  // Frames and scopes.
  void PushFrame(KSObject* thisObject, KSObject* localScope, int32_t access, bool boundary,
                 KSFunctionPrototype* prototype);
  void PopFrame();
  // A block's frame without a scope object until one is needed.
  void PushBlockFrame();
  // The innermost frame's scope, made now for a block frame; null when
  // that frame has none.
  KSObject* GetTopScope();
  int32_t GetFrameCount() const { return static_cast<int32_t>(m_frames.GetLength()); }
  const CallFrame* GetFrame(int32_t index) const {
    return index >= 0 && static_cast<uint32_t>(index) < m_frames.GetLength() ? &m_frames[index] : nullptr;
  }
  KSObject* CaptureScope();
  // The frames from that index on that keep their variables in slots get
  // scope objects holding them, for code that reads scopes as named tables.
  void MakeSlotScopes(uint32_t from);
  // For tests: calls whose variables were kept in slots, and slot frames
  // whose variables went into a scope object later.
  uint64_t GetSlotFrameCount() const { return m_nSlotFrames; }
  uint64_t GetSlotScopesMade() const { return m_nSlotScopesMade; }
  // Lets go of the scopes (each listed once, one count held by the list)
  // that only their own functions still hold: the machine's reset drops
  // the classes' methods, which held them too.
  void ReleaseDroppedScopes(KSObject* const* scopes, uint32_t count) { ReleaseScopeCycles(scopes, count); }
  KSFunctionPrototype* GetFunctionScopes(MSystem::SPointerArray<KSObject>& scopes);
  KSObject* FindVariable(const char16_t* name);
  // The same answer, first trying where the symbol's name was found last.
  KSObject* FindVariable(const KSCodeSymbol* symbol);
  // How many names that try answered (for tests).
  uint64_t GetPlaceHintHits() const { return m_nPlaceHintHits; }
  // How many member reads took the method search's answer from their
  // node (for tests).
  uint64_t GetMemberHintHits() const { return m_nMemberHintHits; }
  bool CheckProtectedAccess(KSObject* object, KSObject* member, const char16_t* name);
  void CreateVariable(const char16_t* name, KSObject* value);
  KSClass* GetIntegerClassBySize(int32_t size) const;

  // Exceptions.
  void ThrowException(const char16_t* message, const char16_t* className = nullptr);
  void SetException(KSObject* exception);
  void ClearException();
  void ReportException(MSystem::SParserErrorInterface* errors);
  void ReportExceptionWithSource(MSystem::SParserErrorInterface* errors, const char16_t* source);
  KSClass* GetClassByPath(const char16_t* path);
  KSObject* GetPendingException() const { return m_pException; }
  bool HasException() const { return m_pException != nullptr; }

  // Control state.
  void Abort() { m_nControlState.store(kStateAbort, std::memory_order_release); }
  // The end of the owning thread takes an abort back.
  void ClearAbort() { m_nControlState.store(kStateNormal, std::memory_order_release); }
  // A run time limit: once platform::TickCount64 reaches the tick (0:
  // none), the next loop turn or call aborts the context and marks it
  // timed out. Set by the owning thread before it runs.
  void SetRunDeadline(uint64_t tick) {
    m_nRunDeadline = tick;
    m_bTimedOut = false;
  }
  bool IsTimedOut() const { return m_bTimedOut; }
  // False (and aborted) when the deadline has passed; the clock is read
  // once every 64 steps.
  bool WithinDeadline() { return m_nRunDeadline == 0 || (++m_nDeadlineSteps & 63) != 0 || CheckDeadline(); }
  // True (and aborted) once the deadline has passed, the clock read now:
  // a wait ends at it as at a stop.
  bool PastDeadline() { return m_nRunDeadline != 0 && !CheckDeadline(); }
  void SetReturnValue(KSObject* value);
  KSObject* TakeReturnValue();
  bool IsReturning() const { return GetControlState() == kStateReturn; }
  int32_t GetControlState() const { return m_nControlState.load(std::memory_order_acquire); }
  // Sets the state unless an abort is set.
  void SetControlState(int32_t state);

  // Waiting: 0 signalled, 4 time-out, 1 error, 2 stopped by the control state.
  int32_t WaitFor(MSystem::SSynchronismInterface* object, int64_t timeoutMs);
  int32_t Sleep(int64_t milliseconds);
  // For tests: sleeps of every context so far that the control state or
  // the deadline cut short (Sleep returned 2), and the sleeps going on now.
  static uint64_t SleepsCutShortForTests();
  static uint64_t SleepsUnderwayForTests();

  void WriteCallStack(MSystem::SOutputStream* output);

  // Options: bit 0 NewInteger makes Numbers, bit 1 semicolons optional.
  uint32_t GetOptions() const { return m_nOptions; }
  uint32_t ModifyOptions(uint32_t set, uint32_t clear) {
    uint32_t old = m_nOptions;
    m_nOptions = (old | set) & ~clear;
    return old;
  }
  bool IsSemicolonOptional() const { return (m_nOptions & 2) != 0; }

  // A listener may read every frame's scope: the frames' slots become
  // scope objects first, and calls keep scope objects while one is set.
  void SetDebugListener(DebugListener* listener) {
    if (listener) MakeSlotScopes(0);
    m_pDebugListener = listener;
  }
  DebugListener* GetDebugListener() const { return m_pDebugListener; }
  // The statement-mark handler: tells the listener (when there is one) of
  // the statement that the next node of the stream begins.
  void StatementMark(KSCodeStream& stream);
  // The script that holds the group (one-entry cache; groups live as long
  // as their script).
  KSScript* GetCodeScript(KSParenthesis* group);
  DebugListener* RemoveDebugListener(DebugListener* listener) {
    DebugListener* old = m_pDebugListener;
    if (old == listener) m_pDebugListener = nullptr;
    return old;
  }

  KSVirtualMachine* GetMachine() const { return m_pMachine; }
  KSObject* GetOwner() const { return KSObject::AddRef(m_pOwner); }
  void SetOwner(KSObject* owner);
  KSObject* GetCurrentThis() const { return m_pCurrentThis; }
  KSClass* GetCurrentMethodClass() const { return m_pMethodClass; }
  void SetCurrentMethodClass(KSClass* cls) { m_pMethodClass = cls; }
  // Takes over the caller's reference; the old owner is released.
  void ReplaceMethodOwner(KSObject* owner) {
    KSObject* old = m_pMethodOwner;
    m_pMethodOwner = owner;
    ReleaseObject(old);
  }
  // The method owner of the last lookup, handed over with its reference.
  KSObject* TakeMethodOwner() {
    KSObject* owner = m_pMethodOwner;
    m_pMethodOwner = nullptr;
    return owner;
  }
  const void* GetDocumentComment() const { return m_pDocumentComment; }
  void SetDocumentComment(const void* comment) { m_pDocumentComment = comment; }
  // Keeps the current position across an evaluation of code that may go
  // away after it: the position read before is put back at the end.
  class PositionKeeper {
   public:
    explicit PositionKeeper(KSContext* context)
        : m_pContext(context),
          m_pCode(context->m_pCurrentCode),
          m_nOffset(context->m_nCurrentOffset),
          m_bGroup(context->m_bCurrentCodeIsGroup) {}
    ~PositionKeeper() {
      m_pContext->m_pCurrentCode = m_pCode;
      m_pContext->m_nCurrentOffset = m_nOffset;
      m_pContext->m_bCurrentCodeIsGroup = m_bGroup;
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

   private:
    KSContext* m_pContext;
    const void* m_pCode;
    int32_t m_nOffset;
    bool m_bGroup;
  };

  // code: an opaque code object of the caller's, or null.
  void SetCurrentPosition(const void* code, int32_t offset) {
    m_pCurrentCode = code;
    m_nCurrentOffset = offset;
    m_bCurrentCodeIsGroup = false;
  }
  // The group being read by the evaluator: its parents lead to its script.
  void SetCodePosition(const KSParenthesis* group, int32_t offset) {
    m_pCurrentCode = group;
    m_nCurrentOffset = offset;
    m_bCurrentCodeIsGroup = group != nullptr;
  }
  // The compiled-code thread: made on first use, attached to the
  // machine's bytecode machine, with this context recorded in it; null
  // without a bytecode machine.
  ZCSMirel2::ThreadObject* GetCompiledThread();
  // Gives the thread back to the bytecode machine it is attached to.
  void ReleaseCompiledThread();
  // Runs a translated prototype on the compiled-code thread (the caller
  // chose the prototype, converted and holds this).
  KSObject* CallCompiledPrototype(KSFunctionPrototype* prototype, KSObject* thisObject, KSObject** arguments,
                                  int32_t count);
  // Compiled code names the exception's position itself (code: opaque).
  void SetExceptionPosition(const void* code, int32_t offset);
  // The same by the group of the code (a function's body): the report
  // finds its script, file and line as for the evaluator's positions.
  void SetExceptionCodePosition(const KSParenthesis* group, int32_t offset);
  const void* GetExceptionCode() const { return m_pExceptionCode; }
  int32_t GetExceptionOffset() const { return m_nExceptionOffset; }

  // The built-in classes, by the machine's slot (NativeObject is not kept).
  KSClass* GetBuiltinClass(KSBuiltinClass slot) const;
  KSClass* GetClassClass() const { return m_pClasses[0]; }
  KSClass* GetVarClass() const { return m_pClasses[1]; }
  KSClass* GetFunctionClass() const { return m_pClasses[2]; }
  KSClass* GetBooleanClass() const { return m_pClasses[3]; }
  KSClass* GetIntegerClass() const { return m_pClasses[4]; }
  KSClass* GetNumberClass() const { return m_pClasses[5]; }
  KSClass* GetStringClass() const { return m_pClasses[6]; }
  KSClass* GetArrayClass() const { return m_pClasses[7]; }
  KSClass* GetExceptionClass() const { return m_pClasses[9]; }
  KSClass* GetObjectClass() const { return m_pClasses[10]; }
  KSClass* GetHashMapClass() const { return m_pClasses[11]; }

  // The counters of the guarded recursions.
  int32_t& CallDepth() { return m_nCallDepth; }
  // The functions held by compiled code's direct virtual calls, newest
  // last: each call's leave releases its own, a failed run those it left.
  MSystem::SPointerArray<KSObject>& DirectCallees() { return m_directCallees; }
  int32_t& ExpressionDepth() { return m_nExpressionDepth; }

 private:
  ObjectCache* CacheOfKind(int32_t kind);
  // The work of a release that reached zero: to the cache, or finalised
  // and deleted.
  void FreeObject(KSObject* object);
  // Drops a counted field without pooling (deleted at zero).
  static void DropWithoutPooling(KSObject*& field);
  void SetCurrentThis(KSObject* object);
  KSObject* MakeException(const char16_t* message, KSClass* cls);
  // The current position becomes the exception's; the script it lies in
  // is held while the exception is pending, so that a report can read it.
  void NoteExceptionPosition();
  // FindVariable's search; *place (when given) gets where the answer was
  // found, or 0 when it is no member of a scope's or a this's own table.
  KSObject* SearchVariable(const char16_t* name, uint32_t* place);
  // The variable at a place SearchVariable gave, or null when the frames
  // no longer answer the name from there (the full search then decides).
  KSObject* FindAtPlace(const char16_t* name, uint32_t place);
  // Gives a call's frame the slots of the layout; false (the frame left
  // as it was) when the slot stack cannot grow.
  bool GiveFrameSlots(uint32_t frameIndex, const KSSlotLayout* layout);
  // Empties the frame's slots into values (kMaxSlots entries); the layout
  // that names them, or null when a scope object took them over.
  const KSSlotLayout* TakeFrameSlots(uint32_t frameIndex, KSObject** values);
  // Gives back the values taken from slots of the layout.
  void ReleaseSlotValues(const KSSlotLayout* layout, KSObject* const* values);
  // The frame's slots into a new scope object of the frame.
  void MakeSlotScope(uint32_t frameIndex);
  // The expression evaluator's parts (ks_expression.cpp).
  KSObject* ReadTerm(KSCodeStream& stream);
  KSObject* ApplyPostfix(KSCodeStream& stream, KSObject* value, int32_t minimum, bool& done);
  KSCodeLiteral* BorrowableLiteral(KSCodeStream& stream, KSObject* left, int32_t code, int32_t precedence);
  KSObject* ReadMember(KSCodeStream& stream, KSObject* value, bool scope);
  // The method of the name in the class's own table, with a reference, or
  // null: first what the member name's node remembers of that class.
  KSObject* FindMethodAtSite(const KSCodeSymbol* symbol, KSClass* cls, const char16_t* name);
  void SkipTypeArguments(KSCodeStream& stream);
  bool PassTypeArgumentsClose(KSCodeStream& stream);
  KSObject* EvaluateArguments(KSParenthesis* group);
  KSObject* CallValue(KSObject* function, KSObject* arguments);
  KSObject* CallWithArguments(KSObject* function, KSParenthesis* group);
  static int32_t LocateSource(const void* code, int32_t position, MSystem::SString& fileName,
                              MSystem::SString& lineText, int32_t& offset, int32_t& line);

  class ScopeFrame;
  void ReleaseScopeCycles(KSObject* scope);
  // Block scopes left while a function still captured them: walked again
  // when the call (or run) that contains them ends, since their functions
  // may have been dropped since.
  void KeepLeftScope(KSObject* scope);
  // whole: the walk may cross every object the scopes reach (the end of a
  // top-level run, once per run), not only a block's or call's few.
  void ReleaseCallScopes(KSObject* scope, uint32_t from, bool whole = false);
  void ReleaseScopeCycles(KSObject* const* scopes, uint32_t count, bool whole = false);
  uint32_t GetLeftScopeCount() const { return m_leftScopes.GetLength(); }
  void RunInNewScope(KSCodeStream& stream, KSClass* owner);
  void RunKeywordStatement(KSCodeStream& stream, int32_t control, KSClass* owner);
  // Reads the statement marks at the read position (or, looking back, the
  // one just passed), telling the listener.
  void PassStatementMarks(KSCodeStream& stream, bool lookBack);
  KSObject* EvaluateGroup(KSParenthesis* group);
  void TakeBody(KSCodeStream& stream, KSCodeStream& body);
  bool RunLoopBody(const KSCodeStream& body, KSClass* owner);
  bool TestCondition(KSParenthesis* group);
  KSFunctionPrototype* ReadPrototype(KSParenthesis* parameters, const char16_t* fallback);
  void DeclareConstructor(KSCodeStream& stream, KSParenthesis* parameters, uint32_t attributes, KSClass* owner,
                          const void* comment);
  void DeclareFunction(KSCodeStream& stream, const char16_t* name, KSParenthesis* parameters, uint32_t attributes,
                       KSClass* type, KSClass* owner, const void* comment);
  void StatementIf(KSCodeStream& stream, KSClass* owner);
  void StatementWhile(KSCodeStream& stream, KSClass* owner);
  void StatementDo(KSCodeStream& stream, KSClass* owner);
  void StatementFor(KSCodeStream& stream, KSClass* owner);
  void StatementSwitch(KSCodeStream& stream, KSClass* owner);
  void StatementReturn(KSCodeStream& stream);
  void StatementThrow(KSCodeStream& stream);
  void StatementTry(KSCodeStream& stream, KSClass* owner);
  void StatementWith(KSCodeStream& stream, KSClass* owner);
  void StatementSynchronized(KSCodeStream& stream, KSClass* owner);
  void StatementFunction(KSCodeStream& stream, KSClass* owner);
  void StatementClass(KSCodeStream& stream, KSClass* owner);
  void StatementStruct(KSCodeStream& stream, KSClass* owner);
  // The fields of one declaration in a structure body, from the first name.
  void DeclareStructureFields(KSCodeStream& stream, const char16_t* name, uint32_t attributes, KSClass* type,
                              KSStructuredPointerClass* owner, const void* comment);
  bool IsStructure(KSClass* cls) const;
  void StatementImport(KSCodeStream& stream);
  void StatementModifiers(KSCodeStream& stream, int32_t control, KSClass* owner);
  void StatementTypedDeclaration(KSCodeStream& stream, int32_t control, uint32_t word, KSClass* owner,
                                 int32_t flags = 3);

  struct ClassScope {
    KSClass* cls;          // one reference
    KSObject* instance;    // one reference, may be null
    KSClass* savedMethodClass;
    int32_t frameCount;  // the frames below the scope's own
  };
  MSystem::SArray<ClassScope> m_classScopes;

  KSVirtualMachine* m_pMachine;
  KSObject* m_pOwner;
  ZCSMirel2::ThreadObject* m_pCompiledThread = nullptr;
  KSClass* m_pClasses[kContextClassCount] = {};
  MSystem::SArray<CallFrame> m_frames;
  // The slots of the frames, each entry counted or null; in use below the
  // top, null above it.
  MSystem::SPointerArray<KSObject> m_slots;
  uint32_t m_nSlotTop = 0;
  uint64_t m_nSlotFrames = 0;
  uint64_t m_nSlotScopesMade = 0;
  const void* m_pExceptionCode = nullptr;
  int32_t m_nExceptionOffset = 0;
  KSScript* m_pExceptionScript = nullptr;  // one hold, or null
  bool m_bCurrentCodeIsGroup = false;
  bool m_bReadingTypeArguments = false;
  int32_t m_nPendingCloses = 0;  // ">" read ahead by ">>" or ">>>"

  bool m_bExceptionCodeIsGroup = false;
  const void* m_pCurrentCode = nullptr;
  int32_t m_nCurrentOffset = 0;
  KSObject* m_pCurrentThis = nullptr;
  KSClass* m_pMethodClass = nullptr;
  DebugListener* m_pDebugListener = nullptr;
  const void* m_pLastCode = nullptr;
  const void* m_pLastScript = nullptr;
  ObjectCache m_caches[kPooledKindCount];
  KSObject* m_pMethodOwner = nullptr;
  KSObject* m_pReturnValue = nullptr;
  KSObject* m_pException = nullptr;
  const void* m_pDocumentComment = nullptr;
  uint32_t m_nOptions = 0;
  std::atomic<int32_t> m_nControlState{kStateNormal};
  uint64_t m_nRunDeadline = 0;
  uint32_t m_nDeadlineSteps = 0;
  bool m_bTimedOut = false;
  bool CheckDeadline();
  int32_t m_nCallDepth = 0;
  int32_t m_nExpressionDepth = 0;
  int32_t m_nStatementDepth = 0;
  uint64_t m_nPlaceHintHits = 0;
  uint64_t m_nMemberHintHits = 0;
  int32_t m_nReleasing = 0;
  MSystem::SPointerArray<KSObject> m_released;
  MSystem::SPointerArray<KSObject> m_leftScopes;
  MSystem::SPointerArray<KSObject> m_directCallees;
  uint32_t m_nLeftScopeSweep = 64;
  uint32_t m_nLeftScopeFloor = 0;  // the first kept by the running call
};

}  // namespace Kavren
