// The compiler object as the runtime reaches it: the thread's current
// compiler, its error and warning reports, and the two tables it shares
// with the runtime (messages by code, operators by code).
//
// Errors raised by the runtime while it builds classes and namespaces go to
// the thread's current compiler; without one they become a script exception
// in the thread's current context. Only the first error of a statement is
// reported; warnings above the warning level are dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_messages.h"
#include "vantor/compiler/vantor_operator_codes.h"
#include "vantor/vantor_expr_value.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LArrangementBuffer;
class LArrayBuffer;
class LClass;
class LDirectory;
class LFunctionObj;
class LLocalVar;
class LNamespace;
class LPointerObj;
class LPrototype;
class LSourceFile;
class LStringParser;
class LValue;
class LVirtualMachine;
struct LGenericDecl;

class LContext;

class LCompiler : public Object {
 public:
  struct MessageDesc {
    int32_t code;
    const char16_t* text;
  };
  // value: modifier bits of the modifier words (33-43), the primitive code
  // of the numeric type words (44-64), else 0.
  struct ReservedWordDesc {
    int32_t code;
    const char16_t* word;
    uint32_t value;
  };
  // flags: assigns 0x1, overloadable 0x100. baseOperator -1: none.
  struct OperatorDesc {
    int32_t code;
    const char16_t* symbol;
    uint32_t flags;
    const char16_t* closing;
    const char16_t* name;
    int32_t binaryPriority;
    int32_t unaryPriority;
    int32_t postfixPriority;
    int32_t baseOperator;
  };
  static constexpr int32_t kMessageCount = kMessageCodeCount;
  static constexpr int32_t kReservedWordCount = 71;
  static constexpr int32_t kOperatorCount = kOperatorCodeCount;
  static constexpr uint32_t operatorAssigns = 0x1;
  static constexpr uint32_t operatorOverloadable = 0x100;

  // The compile context of the function being compiled, and its records
  // (vantor_compile_context.h).
  struct Context;
  struct CodePoint;
  struct JumpPoint;
  struct ForwardJumpPoint;
  struct LabelEntry;
  struct CodeNest;
  struct DelayImplement;
  struct DelayInitVar;
  using ReservedWordIndex = std::map<std::u16string_view, const ReservedWordDesc*, std::less<>>;
  using OperatorIndex = std::map<std::u16string_view, const OperatorDesc*, std::less<>>;

  // A compiler on machine over parser (either may be null).
  LCompiler(LVirtualMachine* machine, LStringParser* parser);
  // Clears the thread's current-compiler slot when it points here.
  ~LCompiler() override;
  LCompiler(const LCompiler&) = delete;
  LCompiler& operator=(const LCompiler&) = delete;

  // What the last top-level code a source ran came to.
  enum SourceRun : int32_t {
    sourceRunNone = 0,      // no top-level code ran yet
    sourceRunDone = 1,      // it ran to its end
    sourceRunThrew = 2,     // it ended with an exception (reported as an error)
    sourceRunTimedOut = 3,  // it ran past the source run limit (an error)
    sourceRunStopped = 4,   // StopSourceRun stopped it (an error)
  };
  // The longest a source's top-level code runs, in milliseconds (negative,
  // the default: no limit).
  void SetSourceRunLimit(int64_t milliseconds) { m_sourceRunLimitMs = milliseconds; }
  int64_t GetSourceRunLimit() const { return m_sourceRunLimitMs; }
  // From any thread: stops the top-level code this compiler runs now; it
  // ends at its next instruction run, reported as an error. False when
  // none runs.
  bool StopSourceRun();
  SourceRun GetLastSourceRun() const { return m_lastSourceRun; }

  // This compiler becomes the thread's current one.
  void SetCurrent();
  static void SetCurrent(LCompiler* compiler);
  static LCompiler* GetCurrent();

  // Outputs and counts the error unless the statement already has one;
  // the statement's error becomes code.
  virtual void OnError(int32_t code, const char16_t* param0, const char16_t* param1);
  // Outputs and counts the warning unless the statement has an error or
  // level is above m_nWarningLevel.
  virtual void OnWarning(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1);
  // The parser's file name, then "(line:column)" when its position lies
  // inside the text (line from 1, column from 0).
  virtual LString GetSourceLocation();
  // Receives each finished message line; the base writes it in code page
  // 932 to the trace output.
  virtual void OutputMessage(const LString& line);
  // Compiles a generic declaration's body into its instance: a code context
  // in the declaration's scope, the source narrowed to the body, the
  // declaration of its kind compiled with searchList. False when nothing
  // could be compiled (no compiler of sources here).
  virtual bool CompileGenericBody(const LGenericDecl& generic, LNamespace* instance,
                                  const std::vector<LNamespace*>& searchList);

  // To the current compiler (its statement error cleared first); without
  // one, the "error" text goes to the current context as an exception.
  static void ReportErrorOnCurrent(int32_t code, const char16_t* param0, const char16_t* param1);
  // To the current compiler's OnWarning; nothing without one.
  static void ReportWarningOnCurrent(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1);
  // kind ": " (when kind is given), "'" param0 "' : " when the text has no
  // "%(0)", the text with its placeholders filled, " (" param1 ")" when it
  // has no "%(1)".
  // The location, ":" when there is one, the text and a line feed.
  LString FormatMessage(const char16_t* kind, int32_t code, const char16_t* param0, const char16_t* param1);
  static LString FormatMessageText(const char16_t* kind, int32_t code, const char16_t* param0,
                                   const char16_t* param1);
  // The table text of code; the empty text outside the list.
  static const char16_t* GetMessageText(int32_t code);
  // The text in the engine's language (MSystem::g_languageTarget): the
  // English one for English, else the table text. The reports and the
  // run-time exceptions use it.
  static const char16_t* GetLocalMessageText(int32_t code);

  // A number literal: sign; prefixes "0b", "0o", "0t", "0x" (either case)
  // and a leading 0 for octal; a fraction or exponent gives a double. A
  // digit outside the radix reports msgBadNumberLiteral (when reporting) and gives 0.
  // False when the text holds no number.
  static bool ParseNumberLiteral(LValue& value, const char16_t* text, size_t length, bool report = true);
  // The value of a constant expression: a number, a double-quoted text,
  // true, false or null. Anything else is not constant: the null value and
  // false.
  static bool EvalConstExpr(LValue& value, const char16_t* text, size_t length);
  // The source forms of the literals: a number from the parser's position
  // (msgBadNumberLiteral through ReportErrorOnCurrent, warning msgOctalPrefixAdvised to the
  // current compiler),
  // a character or string literal, a reserved word standing for a value.
  static void ParseNumberLiteral(std::shared_ptr<LExprValue>& result, LStringParser& parser);
  void ParseStringLiteral(std::shared_ptr<LExprValue>& result, LStringParser& parser, char16_t quote);
  void ParseReservedWordExpr(std::shared_ptr<LExprValue>& result, LStringParser& parser, int32_t tokenCode,
                             const std::vector<LNamespace*>* namespaces);

  // The thread's depth of recursive constructs: beyond kMaxNesting an
  // expression reports msgTooComplex instead of recursing further.
  static constexpr int32_t kMaxNesting = 256;
  class NestingLevel {
   public:
    NestingLevel();
    ~NestingLevel();
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    bool Exceeded() const { return m_exceeded; }

   private:
    bool m_exceeded;
  };
  // The row of an operator code, or null.
  static const OperatorDesc* GetOperatorDesc(int32_t code);

  // Token code of a reserved word, operator code of a symbol; -1 when
  // absent. Case-sensitive, whole texts.
  int32_t FindReservedWord(std::u16string_view word) const;
  int32_t FindOperator(std::u16string_view symbol) const;
  // The value column of a reserved word's row; 0 outside the table.
  static uint32_t GetReservedWordValue(int32_t code);
  // The process's one index of each table, built at first use.
  static const ReservedWordIndex& GetReservedWordIndex();
  static const OperatorIndex& GetOperatorIndex();

  // Code emission on the current context; without a code buffer every
  // emitting call reports msgNotConstant and emits nothing.
  using XValue = std::shared_ptr<LExprValue>;
  using CodePointPtr = std::shared_ptr<CodePoint>;
  // msgTooComplex when sop1, sop2 or op3 does not fit a byte; imop is copied as bits.
  void AddCode(uint32_t code, uint32_t sop1 = 0, uint32_t sop2 = 0, uint32_t op3 = 0, int32_t imm = 0, uint64_t imop = 0);
  // Before position, moving the code points after it (and the instruction
  // points at it) and re-targeting the recorded jumps.
  void InsertCode(int32_t position, uint32_t code, int32_t imm = 0, uint64_t imop = 0);
  // Code points beyond (and instruction points at) count become -1; words
  // added by growing are zero.
  void TruncateCode(int32_t count);
  void TruncateCodeAt(const CodePointPtr& point);
  LCodeBuffer::Word* GetCodeAt(const CodePointPtr& point);
  bool RequireCodeBuffer();
  // The value stack: one entry per machine stack word, the top last.
  void PushExprValue(XValue value);
  void PopExprValues(int32_t count);
  bool IsOnStack(const XValue& value) const;
  // From the top (0), or -1.
  int32_t GetStackIndex(const XValue& value) const;
  // Frees the entries nobody else holds; the count of free entries on top.
  int32_t CountFreeStackTop();
  void EmitPopFree(int32_t count);
  int32_t FlushFreeStack();
  // An object value on top gets its chain slot ("push.chain").
  void ChainStackObject(const XValue& value);
  XValue GetValueOnStack(const XValue& value);
  XValue PushValueCopy(const XValue& value);
  void MoveStackValue(XValue destination, XValue source);
  bool IsSingleReference(const XValue& value) const;
  XValue GetUniqueValue(const XValue& value);

  // Code points and jumps.
  CodePointPtr GetCurrentCodePoint(bool destination);
  CodePointPtr EmitJump(const CodePointPtr& destination);
  // The condition's slot is freed with the jump when the caller hands over
  // the last reference. Null when a constant condition needs no jump.
  CodePointPtr EmitJumpIfTrue(XValue condition, const CodePointPtr& destination);
  CodePointPtr EmitJumpIfFalse(XValue condition, const CodePointPtr& destination);
  CodePointPtr EmitConditionalJump(uint32_t code, XValue condition, const CodePointPtr& destination);
  void FixJumpTo(const CodePointPtr& jump, const CodePointPtr& destination);
  // The jump's frame size minus the destination's; 0 after an error.
  int32_t CheckJumpFrame(const CodePointPtr& jump, const CodePointPtr& destination);
  static int32_t GetCodePointFrameSize(const CodePointPtr& point);
  LString GetLabelNameOf(const CodePointPtr& point) const;

  // Constants and new objects.
  XValue PushConstPrimitive(int32_t code, uint64_t value);
  XValue PushConstLong(int64_t value);
  XValue PushConstObject(const LType& type, LObject* object, bool chain, bool shared);
  XValue PushConstObjectOf(LObject* object);
  XValue PushConstString(const LString& text);
  XValue EmitNewObject(LClass* cls);
  // size is a byte count, or with elementBytes an element count the
  // instruction multiplies (an overflow leaves the Pointer without buffer).
  void EmitAllocBuffer(const XValue& pointer, const XValue& size, uint32_t elementBytes = 0);
  XValue ToConstValue(const XValue& value);
  // Static data of a namespace's buffer: a const type gives a constant
  // reference read at compile time, else a fresh Pointer per use.
  XValue MakeConstPointer(const LType& type, std::shared_ptr<LArrayBuffer> buffer, uint32_t offset, uint32_t range);
  // A structure becomes a pointer to it, with the modifiers added.
  LType MemberTypeOf(const LType& type, uint32_t modifiers);
  // A structure becomes a pointer to it, a data array one to its element.
  LType ParameterTypeOf(const LType& type);
  // A reference to a data array, a structure or a structure pointer
  // becomes the pointer itself (kind 1 -> 0, 7 -> 6); the value is changed
  // in place and returned.
  XValue DecayToPointer(const XValue& value);

  // Operators: folded over constants by the routine, else opcode 57/58.
  XValue EmitBinaryOperator(const LType& type, XValue left, XValue right, int32_t code, LBinaryOperatorRoutine routine,
                            int64_t extra, LFunctionObj* function);
  XValue EmitUnaryOperator(const LType& type, XValue operand, int32_t code, LUnaryOperatorRoutine routine,
                           int64_t extra, LFunctionObj* function);
  // A pending exception of the current context: reported as msgConstEvalException and
  // cleared; false when none was pending.
  bool CheckConstEvalException();
  void ReportConstEvalException(LObject* exception);

  // Loading: references, elements and local variables become stack
  // values; pointer offsets stay symbolic until a load needs them.
  XValue LoadValue(const XValue& value);
  XValue MakePointerTo(const XValue& value);
  XValue MakeBufferPointer(const XValue& value);
  XValue LoadFromPointer(int32_t code, XValue pointer, XValue index, int64_t offset);
  // pointer becomes the innermost base, index the run-time offset left
  // (long); the result is the constant byte offset.
  int64_t CollapsePointerOffset(XValue& pointer, XValue& index, int64_t offset);
  // offset + addend, held at the 64-bit edge instead of wrapping.
  static int64_t AddOffsetSaturated(int64_t offset, int64_t addend);
  XValue MakeOffsetValue(XValue index, int64_t offset);
  XValue PointerTargetToPointer(const XValue& value);
  XValue LoadElementAt(const LType& type, XValue object, XValue index);
  XValue LoadElementAs(const LType& type, XValue object, XValue key);
  XValue LoadElement(const LType& type, XValue object, XValue key, bool byName);
  // Entries made here are not chained.
  XValue DuplicateValue(const XValue& value, bool addRef);
  XValue PrepareOperandValue(const XValue& value, bool keepAddress);
  // index + addend over long values.
  XValue AddLongIndex(XValue index, XValue addend);
  // The frame slot of a local variable's value, or -1.
  int32_t FindLocalVarOf(const XValue& value) const;
  std::shared_ptr<LLocalVar> GetLocalVarAt(int32_t index) const;
  // A raw address (the pointer type with fetch_addr) valid for bytes bytes
  // at offset; record: the variable whose push.faddr gets its final extent.
  XValue FetchAddress(const XValue& value, int64_t offset, int64_t bytes, const std::shared_ptr<LLocalVar>& record,
                      bool checkAlignment);
  // After an explicit pointer cast: misalignment known now is reported,
  // offsets known at run time get a chk.align.
  XValue CheckPointerAlignment(const XValue& value);

  // Conversion: folded over constants, else the conversion code; after an
  // error the value comes back unchanged (the caller tests m_errStatement).
  XValue CastValueTo(const XValue& value, const LType& type, bool explicitCast = false);
  XValue CastFunctionValueTo(const XValue& value, const LType& type);
  // A condition: boolean, or "!= 0" / "!= null" over the value.
  XValue CastToBoolean(const XValue& value);
  XValue ResolveValue(const XValue& value);
  XValue PushConstValue(const XValue& value);
  // Literal elements: numbers boxed; a constant array or map cast to the
  // Array / Map class of elementClass (a new reference, or null after
  // msgConstConversionFailed).
  XValue ToObjectElement(const XValue& value);
  LObject* CastConstArrayTo(LObject* object, LClass* elementClass);
  LObject* CastConstMapTo(LObject* object, LClass* elementClass);

  // Binary operators. The namespace list is the expression's visible
  // namespaces, searched for free operator functions.
  using NamespaceList = std::vector<LNamespace*>;
  void ParseExpression(XValue& result, LStringParser& parser, const NamespaceList* namespaces,
                       const char16_t* terminators, int32_t priority);
  void ParseBinaryOperation(XValue& result, LStringParser& parser, XValue left, int32_t code,
                            const NamespaceList* namespaces, const char16_t* terminators);
  XValue CompileBinaryOperator(XValue left, int32_t code, XValue right, const NamespaceList* namespaces);
  XValue CompilePrimitiveOperator(XValue left, int32_t code, XValue right, const NamespaceList* namespaces);
  XValue CompilePointerOperator(XValue left, int32_t code, XValue right);
  XValue CompileStructureOperator(XValue left, int32_t code, XValue right);
  XValue CompileObjectOperator(XValue left, int32_t code, XValue right);
  // "==", "!=", "===", "!==" over a fetched address, by the fetched-address
  // table; null, the operands untouched, when they are not of that form
  // (else they are handed to the operator instruction).
  XValue CompileFetchedAddressComparison(XValue& left, int32_t code, XValue& right);
  // The constructs the dispatch hands an operator to, given the parser after
  // the operator word.
  void ParseLogicalOperator(XValue& result, LStringParser& parser, XValue left, int32_t code,
                            const NamespaceList* namespaces, const char16_t* terminators);
  void ParseScopeOperator(XValue& result, LStringParser& parser, XValue left);
  void ParseMemberOperator(XValue& result, LStringParser& parser, XValue left);
  void ParseMemberPointerOperator(XValue& result, LStringParser& parser, XValue left,
                                  const NamespaceList* namespaces, const char16_t* terminators);
  void ParseCallOperator(XValue& result, LStringParser& parser, XValue left, const NamespaceList* namespaces);
  void ParseIndexOperator(XValue& result, LStringParser& parser, XValue left, const NamespaceList* namespaces);
  void ParseInstanceOf(XValue& result, LStringParser& parser, XValue left, const NamespaceList* namespaces,
                       const char16_t* terminators);
  void ParseConditionalOperator(XValue& result, LStringParser& parser, XValue left,
                                const NamespaceList* namespaces, const char16_t* terminators);
  // Primaries handed on by the expression parser.
  // "[...]" and "{...}": elementClass null when none was given.
  void ParseArrayLiteral(XValue& result, LStringParser& parser, const NamespaceList* namespaces, LClass* elementClass);
  void ParseMapLiteral(XValue& result, LStringParser& parser, const NamespaceList* namespaces, LClass* elementClass);
  // One key of a map literal: a word or a quoted text (decoded); false
  // after msgMapKeySyntax.
  bool ParseMapKey(LString& key, LStringParser& parser);
  // The nearest class both derive from (super classes only); the other when
  // one is null, Object when none is nearer.
  LClass* CommonBaseClass(LClass* a, LClass* b) const;
  void ParseNewExpression(XValue& result, LStringParser& parser, const NamespaceList* namespaces);
  // The buffer form of new for a type stored by value (vantor_new_expression.cpp).
  void ParseNewBuffer(XValue& result, LStringParser& parser, const LType& type, const NamespaceList* namespaces);
  // "*" on by-value types, then "[]" repeatedly, changing type in place.
  void ParseTypeSuffix(LStringParser& parser, LType& type);
  void ParseFunctionExpr(XValue& result, LStringParser& parser, const NamespaceList* namespaces);
  void ParseSizeof(XValue& result, LStringParser& parser, const NamespaceList* namespaces,
                   const char16_t* terminators);
  // The element of a container at an index (an element value; a pointer's
  // element as the storage at the scaled offset; else the class's "[]").
  XValue CompileIndex(XValue container, XValue index);
  // Compiles an expression for its messages only: its words are cut and
  // its value-stack entries dropped.
  void SkipExpression(LStringParser& parser, const NamespaceList* namespaces, const char16_t* terminators,
                      int32_t limit);
  // A branch of "? :" moved into the result slot, which holds its own
  // reference to an object.
  void MoveIntoResult(const XValue& slot, XValue value);
  // Constant byte sizes; an object value's element count at run time.
  XValue CompileSizeofType(const LType& type);
  XValue CompileSizeofValue(XValue value);
  // What may follow a class name used as a value; the class value itself
  // when nothing of that kind follows.
  void ParseClassPrimary(XValue& result, LStringParser& parser, XValue classValue, const NamespaceList* namespaces);
  // A name as a value: locals of the nests outward, members, namespaces;
  // null when nothing of the name is visible.
  XValue ResolveSymbol(const LString& name, LStringParser* parser, const NamespaceList* namespaces);
  XValue LookupInNests(const LString& name);
  XValue LookupMember(const LString& name, const XValue& object);
  // parser null: no generic arguments are read.
  XValue LookupInNamespace(const LString& name, LStringParser* parser, LNamespace* scope,
                           const NamespaceList* namespaces);
  // The instance of generic for the arguments "<...>" at the parser (made
  // on first use); null, the position put back, when none can be read.
  LPtr<LNamespace> InstantiateGeneric(LStringParser& parser, const LString& name, const LGenericDecl& generic,
                                      const NamespaceList* namespaces);
  // The with objects' classes, the nests' namespaces and their using
  // lists, the function's class, then extra; without nulls and repeats.
  void GetNamespaceList(NamespaceList& list, const NamespaceList* extra) const;
  // A constant expression at the parser's position, compiled by a compiler
  // and a context of its own (current for the call only): the null value
  // after an error, a value of the type with empty content when the
  // expression is not constant.
  static LValue& EvalConstExpr(LValue& result, LStringParser& parser, LVirtualMachine& vm,
                               const NamespaceList* namespaces, const char16_t* terminators, int32_t priority);
  // Up to "]" at limit prioritySemicolon; 0 when not constant.
  static int64_t EvalConstExprAsInteger(LStringParser& parser, LVirtualMachine& vm, const NamespaceList* namespaces);
  // The "this" variable of the nests, or null.
  XValue GetThisValue() const;
  // "this" seen as its class's super class, or null.
  XValue GetSuperValue();
  // After the word "operator": the name "operator " + symbol (+ closing);
  // false after msgNotOperator, msgNotOverloadable or msgUnmatchedPair with the position put back.
  bool ParseOperatorName(LString& name, LStringParser& parser);
  // A function of name callable with the argument types: the class of the
  // function being compiled and its parents, each nest's namespace outward
  // and its parents, each listed namespace and its parents, the global
  // namespace. A new reference, or null.
  LFunctionObj* FindFunction(const std::u16string& name, const std::vector<LType>& argumentTypes,
                             const NamespaceList* namespaces);

  // Unary operators; the operand is handed over.
  XValue CompileUnaryOperator(int32_t code, bool postfix, XValue operand);
  XValue CompileDereference(XValue operand);
  XValue CompilePrimitiveUnaryOperator(int32_t code, bool postfix, XValue operand);
  XValue CompilePointerUnaryOperator(int32_t code, bool postfix, XValue operand);
  XValue CompileStructureUnaryOperator(int32_t code, bool postfix, XValue operand);
  XValue CompileObjectUnaryOperator(int32_t code, bool postfix, XValue operand);

  // Stores. The value is handed over, so a value computed only for the
  // store is released by the store word itself.
  void StoreValue(XValue target, XValue value, bool init);
  void StoreElementAt(XValue object, XValue index, XValue value);
  void StoreElementAs(XValue object, XValue key, XValue value);
  void StoreElement(XValue object, XValue key, XValue value, bool byName);
  void StoreToPointer(XValue pointer, XValue index, int32_t code, XValue value);
  void StoreObjectToPointer(XValue pointer, XValue index, LClass* structure, XValue value);
  // target: a pointer to a structure; the result is the target.
  XValue AssignStructure(XValue target, XValue value);
  // The length of a structure copy: its size rounded to both alignments.
  static int64_t StructureStorageSize(LClass* structure);

  // Calls. After msgArgumentMismatch the result is the this value (null without).
  void CompileFunctionCall(XValue& result, LFunctionObj* function, const std::vector<XValue>& arguments,
                           const XValue& thisValue);
  void CompileVirtualCall(XValue& result, const XValue& thisValue, LClass* cls, int32_t index,
                          const std::vector<XValue>& arguments);
  // Both forms: virtualClass null for a direct call.
  void CompileCall(XValue& result, LFunctionObj* function, const std::vector<XValue>& arguments,
                   const XValue& thisValue, LClass* virtualClass, int32_t index);
  // Runs the call in a temporary context of 32 words, current for the call
  // only.
  void EvaluateCallAtCompileTime(XValue& result, LFunctionObj* function, const std::vector<XValue>& arguments,
                                 const XValue& thisValue);
  // False when the layout stopped (msgBadThisOfCall, msgNonConstMethodOnConst,
  // msgNoArguments, msgFetchAddrStructMethod, msgNotConstant) before any word.
  bool PushCallArguments(const LPrototype& prototype, const std::vector<XValue>& arguments, const XValue& thisValue);
  XValue PushCallResult(const LPrototype& prototype);
  // False after an error; the list is then incomplete.
  bool MakeConstArguments(std::vector<LValue>& values, const LPrototype& prototype,
                          const std::vector<XValue>& arguments, const XValue& thisValue);
  XValue MakeConstCallResult(const LPrototype& prototype, const LValue& returned, LObject* exception);
  void WarnFetchAddrInCall();
  // The type names joined by "," without blanks.
  static LString TypeListText(const std::vector<LType>& types);

  // Calls by callee kind, and the readers calls and function heads share
  // (vantor_calls.cpp, vantor_function_expr.cpp, vantor_function_defs.cpp).
  void CompileMethodCall(XValue& result, const XValue& thisValue, const XValue& function,
                         const std::vector<XValue>& arguments);
  void CompileClassMethodCall(XValue& result, const XValue& thisValue, LClass* cls,
                              const std::vector<int32_t>& indices, const std::vector<XValue>& arguments);
  // "a, b, ..." up to a terminator, which stays unread; false after an
  // error.
  bool ParseArgumentValues(LStringParser& parser, std::vector<XValue>& values, const NamespaceList* namespaces,
                           const char16_t* terminators);
  static void TypesOfValues(std::vector<LType>& types, const std::vector<XValue>& values);
  static bool AreAllConstExpr(const std::vector<XValue>& values);
  // After "[": names and their values loaded where the expression stands.
  bool ParseCaptureList(LStringParser& parser, std::vector<LString>& names, std::vector<XValue>& values,
                        const NamespaceList* namespaces);
  // The body "{...}" of a function expression as a function of its own;
  // the result is a new closure object holding the captured values.
  void CompileFunctionBody(XValue& result, LStringParser& parser, const std::shared_ptr<LPrototype>& prototype,
                           const std::vector<LString>& names, const std::vector<XValue>& values,
                           const NamespaceList* namespaces);
  // Parameters up to a stop character (unread) appended to the prototype.
  void ParseArgumentList(LStringParser& parser, LPrototype& prototype, const NamespaceList* namespaces,
                         const char16_t* stops);
  // One constant initialiser of type written through pointer.
  void ParseConstInitializer(LStringParser& parser, const LType& type, LPointerObj* pointer,
                             const NamespaceList* namespaces, const char16_t* stops);
  void ParseConstQualifier(LStringParser& parser, LPrototype& prototype);
  void ParseFunctionImplementation(LStringParser& parser, LFunctionObj* function, const NamespaceList* namespaces);
  void ParseConstructorInitializers(LStringParser& parser, LFunctionObj* function, const NamespaceList* namespaces);
  // The super class and the interfaces not in constructed, each by its
  // argument-less constructor when it has one.
  void ConstructRemainingBases(LFunctionObj* function, const std::vector<LClass*>& constructed);

  // Access from the code being compiled: the class of this (through the
  // nests' "this" variable), 3 for that class, 2 for a class it derives
  // from, else 1.
  LClass* GetThisClass() const;
  static LClass* ClassOfValue(const XValue& value);
  int32_t AccessLevelOf(LClass* cls) const;
  bool CanAccess(LClass* cls, uint32_t level) const;

  // Statements (vantor_statements.cpp): the dispatcher, code nests, labels
  // and the checks the handlers share. A handler is called with the parser
  // after the statement's first word.
  using StatementHandler = void (LCompiler::*)(LStringParser& parser, int32_t tokenCode,
                                               const NamespaceList* namespaces);
  static const StatementHandler s_statementHandlers[kReservedWordCount];
  // Closes its nest once: explicitly, or on the way out of the handler.
  class NestGuard {
   public:
    NestGuard(LCompiler* compiler, std::shared_ptr<CodeNest> nest);
    ~NestGuard();
    NestGuard(const NestGuard&) = delete;
    NestGuard& operator=(const NestGuard&) = delete;
    void Close();

   private:
    LCompiler* m_compiler;
    std::shared_ptr<CodeNest> m_nest;
  };
  // stops: characters (after white space) that end the list unread.
  void ParseStatementList(LStringParser& parser, const NamespaceList* namespaces, const char16_t* stops);
  void ParseStatement(LStringParser& parser, const NamespaceList* namespaces);
  void BeginStatement(LStringParser& parser);
  void EndStatement(LStringParser& parser, int32_t tokenCode);
  void AddStatementSourceRange(LStringParser& parser);
  void DefineLabel(const LString& name);
  std::shared_ptr<CodeNest> PushNest(int32_t type);
  std::shared_ptr<CodeNest> PopNest(const std::shared_ptr<CodeNest>& nest);
  bool CheckProcedureScope();
  bool CheckDeclarationScope();
  LPtr<LNamespace> GetCurrentNamespace() const;
  bool ExpectSemicolon(LStringParser& parser);
  // class, struct and namespace declarations (vantor_class_definitions.cpp).
  // The body (base clauses on) of object declared with tokenCode; also the
  // body of a generic instance.
  void ParseClassBody(LStringParser& parser, LNamespace* object, int32_t tokenCode, const NamespaceList* namespaces);
  // A type naming a class (the class-less object type is Object); null
  // after msgNotClassName or msgSyntaxError, the parser set back.
  LClass* ParseClassName(LStringParser& parser, const NamespaceList* namespaces);
  // Whether "<" ... ">" ";" follows; the position is kept.
  bool IsGenericInstanceDeclaration(LStringParser& parser);
  void DeclareGenericInstance(LStringParser& parser, LNamespace* scope, const LString& name,
                              const NamespaceList* namespaces);
  void DefineGenericClass(LStringParser& parser, LNamespace* scope, const LString& name, int32_t kind,
                          const NamespaceList* namespaces);
  // The bodies of function definitions, compiled when their nest closes.
  void CompileDelayImplement(const std::shared_ptr<DelayImplement>& record);

  // Statement handlers, by reserved word.
  void ParseImport(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseInclude(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseErrorDirective(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseTodoDirective(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseEnum(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseClassDefinition(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseTypedef(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseUsing(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseFor(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseForever(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseWhile(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseDo(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseIf(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseSwitch(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseCase(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseDefault(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseBreak(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseContinue(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseGoto(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseTry(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseThrow(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  // The three forms of for, after "(" (the loop variable's name read for
  // the collection forms), and the index loop the collection forms share.
  void ParseForClassic(LStringParser& parser, CodeNest& nest, const NamespaceList* namespaces);
  void ParseForElements(LStringParser& parser, CodeNest& nest, const LString& name, const NamespaceList* namespaces);
  void ParseForKeys(LStringParser& parser, CodeNest& nest, const LString& name, const NamespaceList* namespaces);
  void EmitForIndexTest(CodeNest& nest, const XValue& collection, const XValue& index);
  // The clauses of a try statement; pending: the failed test of the
  // previous catch clause, waiting for the next clause.
  void ParseCatchClause(LStringParser& parser, CodeNest& tryNest, CodePointPtr& pending, bool first,
                        const NamespaceList* namespaces);
  void ParseFinallyClause(LStringParser& parser, CodeNest& tryNest, const NamespaceList* namespaces);
  // A frame's pushed index becomes the clause's word index, moved with it.
  void PatchClauseIndex(const CodePointPtr& push, const CodePointPtr& clause);
  void ParseReturn(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseWith(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseSynchronized(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseExpressionStatement(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseTypeStatement(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseModifierStatement(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseAuto(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);
  void ParseMisplacedWord(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces);

  // Declarations (vantor_declarations.cpp).
  void ParseDeclarationOrExpression(LStringParser& parser, const NamespaceList* namespaces);
  void ParseModifiedDeclaration(LStringParser& parser, uint32_t modifiers, const NamespaceList* namespaces);
  void ParseDeclarators(LStringParser& parser, uint32_t modifiers, const LType& type, const NamespaceList* namespaces);
  uint32_t GetDefaultAccess(uint32_t modifiers) const;
  // "[n]" after a declarator's name: the value type becomes the data array
  // of those dimensions. False after msgBadArrayLength or
  // msgUnmatchedBracket.
  bool ReadNameDimensions(LStringParser& parser, LType& type, const NamespaceList* namespaces);
  void DefineLocalVariable(const LType& type, const LString& name, LStringParser& parser,
                           const NamespaceList* namespaces, bool withParentheses);
  void ParseVariableInitializer(LStringParser& parser, XValue target, const NamespaceList* namespaces,
                                const char16_t* stops);
  // Definitions of other constructs; false: nothing of the kind stands here.
  bool ParseConstructorDefinition(LStringParser& parser, uint32_t modifiers, const NamespaceList* namespaces);
  void ParseFunctionDefinition(LStringParser& parser, uint32_t modifiers, const LType& type, const LString& name,
                               const NamespaceList* namespaces);
  void ParseOperatorDefinition(LStringParser& parser, uint32_t modifiers, const LType& type,
                               const NamespaceList* namespaces);
  void DefineScopeVariable(LStringParser& parser, LNamespace* scope, const LType& type, const LString& name,
                           const NamespaceList* namespaces, const char16_t* stops);
  void DefineConstScopeVariable(LNamespace* scope, const LType& type, const LString& name, const XValue& value);
  // Namespace-scope storage (vantor_scope_variables.cpp): data in the static
  // or member arrangement, objects as namespace or prototype elements; value
  // null without initial value; record (when given) learns the holder.
  void DefineScopeStorage(LNamespace* scope, const LType& type, const LString& name, const XValue& value,
                          DelayInitVar* record);
  void DefineBufferVariable(LArrangementBuffer& buffer, const LType& type, const LString& name, const XValue& value);
  void DefineStaticObjectVariable(LNamespace* scope, const LType& type, const LString& name, const XValue& value);
  void DefineMemberObjectVariable(LObject* prototype, const LType& type, const LString& name, const XValue& value);
  // The constant object of an initial value (null for none or null);
  // msgInitializerNotConstant when it is not constant.
  LPtr<LObject> MakeInitialObject(const LType& type, const LString& name, const XValue& value);
  void CompileDelayInitVar(const DelayInitVar& record);

  // Local variables (vantor_local_declarations.cpp).
  bool IsValidUserName(const char16_t* name) const;
  uint32_t ParseModifiers(LStringParser& parser, uint32_t modifiers, uint32_t excluded) const;
  static uint32_t ModifierBitsOf(int32_t tokenCode);
  bool CheckLocalVarName(const LString& name, const LType& type);
  bool CheckLocalVarType(const LString& name, const LType& type);
  std::shared_ptr<LLocalVar> AddNestLocalVar(const LString& name, const LType& type);
  std::shared_ptr<LLocalVar> DeclareLocalVar(const LString& name, const LType& type);
  std::shared_ptr<LLocalVar> DeclareLocalVarWithInit(XValue value);
  std::shared_ptr<LLocalVar> DeclareNamedLocalVarWithInit(const LString& name, XValue value);
  void ChainLocalObject(const std::shared_ptr<LLocalVar>& variable);

  // Function contexts (vantor_function_context.cpp).
  std::shared_ptr<Context> BeginFunction(const char16_t* name, int32_t nestType, std::shared_ptr<LPrototype> prototype,
                                         std::shared_ptr<LCodeBuffer> code);
  void EndFunction(const std::shared_ptr<Context>& context);
  std::shared_ptr<Context> BeginSourceContext(LNamespace* scope, int32_t nestType);
  void EndSourceContext(const std::shared_ptr<Context>& context);

  // Entry points (vantor_entry_points.cpp). The function results are null
  // after any error; messages, when given, receive every message line.
  void CompileSource(LStringParser* parser);
  // directory null: the machine's default source directory.
  void IncludeSource(const LString& name, LDirectory* directory);
  static LPtr<LFunctionObj> CompileExpressionAsFunc(LVirtualMachine& vm, const LString& source, LClass* thisClass,
                                                    LString* messages, const LType* resultType);
  static LPtr<LFunctionObj> CompileStatementsAsFunc(LVirtualMachine& vm, const LString& source,
                                                    const LType& returnType, LClass* thisClass, LString* messages);

  static const MessageDesc s_messageTable[kMessageCount];
  static const OperatorDesc s_operatorTable[kOperatorCount];
  static const ReservedWordDesc s_reservedWordTable[kReservedWordCount];

  const ReservedWordIndex* m_mapReservedWords;
  const OperatorIndex* m_mapOperators;
  LVirtualMachine* m_vm;
  LStringParser* m_pParser;
  uint32_t m_iStatementPos = 0;   // where the current statement began
  LString m_strComment;           // the comment before the current statement
  std::shared_ptr<Context> m_pCtx;  // null: constant-expression mode
  int32_t m_nWarningLevel = 3;    // 1-4; a warning above it is dropped
  int32_t m_nErrors = 0;
  int32_t m_nWarnings = 0;
  int32_t m_errStatement = 0;     // the error already reported in this statement
  // The longest a source's top-level code runs, in milliseconds, before it
  // is aborted and reported as raising (negative: no limit). A host that
  // loads untrusted scripts sets it, so a script that never ends cannot
  // hang it.
  int64_t m_sourceRunLimitMs = -1;
  // Whether a source's top-level code runs now, and whether StopSourceRun
  // stopped it.
  std::mutex m_sourceRunMutex;
  bool m_bSourceRunning = false;
  std::atomic<bool> m_bSourceRunStopped{false};
  SourceRun m_lastSourceRun = sourceRunNone;
  // The line of the last message's position: a later position in the same
  // text counts lines on from there, not from the text's start.
  struct LineMark {
    const LStringParser* parser = nullptr;
    const char16_t* text = nullptr;
    size_t size = 0;
    uint32_t index = 0;
    int64_t line = 1;
    int64_t start = 0;
  };
  LineMark m_lineMark;
  // The source file code compiled from parser records: the machine's cached
  // one, else a copy of its text, made once per CompileSource of a source
  // the cache does not know and shared by every body compiled from it.
  std::shared_ptr<LSourceFile> SourceFileOf(const LStringParser* parser);
  const LStringParser* m_pCopiedSource = nullptr;
  std::shared_ptr<LSourceFile> m_spSourceCopy;
  // Generic bodies are read through parsers of this compiler's own, one
  // per declaration text (shared, first) made on first need (second): a
  // thread instantiating never moves the positions of another thread's
  // parser over the same text.
  std::vector<std::pair<std::shared_ptr<LSourceFile>, std::shared_ptr<LSourceFile>>> m_genericReaders;
};

// Makes a compiler current for a scope and puts the previous one back.
class LCurrentCompilerScope {
 public:
  explicit LCurrentCompilerScope(LCompiler* compiler) : m_saved(LCompiler::GetCurrent()) {
    LCompiler::SetCurrent(compiler);
  }
  ~LCurrentCompilerScope() { LCompiler::SetCurrent(m_saved); }
  LCurrentCompilerScope(const LCurrentCompilerScope&) = delete;
  LCurrentCompilerScope& operator=(const LCurrentCompilerScope&) = delete;

 private:
  LCompiler* m_saved;
};

}  // namespace Vantor
