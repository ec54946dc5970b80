// Code nodes and the code stream.
//
// The compiling pass cuts source text into a flat sequence of nodes per
// bracketed group: literals, keywords (control codes), operators, names
// and nested groups. Everything that runs code reads the nodes through a
// KSCodeStream, a small copyable window over a group's node array.
#pragma once
#include <atomic>
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace Kavren {

class KSObject;
class KSDocumentComment;
class KSContext;

class KSCode : public ZSLObject {
  ZSL_DECLARE_CLASS(KSCode, ZSLObject)
 public:
  enum Kind : int32_t { kLiteral = 0, kControl = 1, kOperator = 2, kGroup = 3, kSymbol = 4 };

  KSCode(int32_t kind, int32_t position) : m_nKind(kind), m_nPosition(position) {}
  KSCode(const KSCode&) = delete;
  KSCode& operator=(const KSCode&) = delete;

  int32_t GetKind() const { return m_nKind; }
  int32_t GetPosition() const { return m_nPosition; }
  // Borrowed: the comment belongs to the comment list of the root script.
  KSDocumentComment* GetDocumentComment() const { return m_pComment; }
  void SetDocumentComment(KSDocumentComment* comment) { m_pComment = comment; }

 protected:
  int32_t m_nKind;
  int32_t m_nPosition;
  KSDocumentComment* m_pComment = nullptr;
};

// Holds one reference to its value.
class KSCodeLiteral : public KSCode {
  ZSL_DECLARE_CLASS(KSCodeLiteral, KSCode)
 public:
  // Takes over the caller's reference to the value.
  KSCodeLiteral(KSObject* value, int32_t position) : KSCode(kLiteral, position), m_pValue(value) {}
  ~KSCodeLiteral() override;
  KSObject* GetValue() const { return m_pValue; }

 private:
  KSObject* m_pValue;
};

class KSCodeControl : public KSCode {
  ZSL_DECLARE_CLASS(KSCodeControl, KSCode)
 public:
  static constexpr int32_t kKeywordCount = 43;
  static constexpr int32_t kStatementMark = 43;
  enum : int32_t {
    kImport = 0, kClass, kStruct, kFunction, kExtends, kImplements, kFor, kWhile, kDo, kIf, kElse,
    kSwitch, kCase, kDefault, kBreak, kContinue, kTry, kCatch, kFinally, kThrow, kReturn, kWith,
    kSynchronized, kStatic, kAbstract, kNative, kConst, kPublic, kProtected, kPrivate, kVar, kVoid,
    kBoolean, kByte, kShort, kChar, kInt, kLong, kFloat, kDouble, kThis, kSuper, kExtern
  };

  KSCodeControl(int32_t code, int32_t position) : KSCode(kControl, position), m_nCode(code) {}
  int32_t GetCode() const { return m_nCode; }

  // The keyword's code 0-42 (case counting), or -1.
  static int32_t FindControlCode(const char16_t* text);
  static int32_t FindControlCode(const char16_t* text, int32_t length);
  // The keyword text, or null for codes outside 0-42.
  static const char16_t* GetControlName(int32_t code);

 private:
  int32_t m_nCode;
};

class KSCodeOperator : public KSCode {
  ZSL_DECLARE_CLASS(KSCodeOperator, KSCode)
 public:
  static constexpr int32_t kOperatorCount = 47;
  enum Flag : int32_t { kBinary = 1, kPrefix = 2, kPostfix = 4, kSpecial = 8, kAssigning = 16 };
  enum : int32_t {
    kAdd = 0, kSub, kMul, kDiv, kMod, kAnd, kOr, kXor, kNot, kUShr, kShl, kShr, kIncrement, kDecrement,
    kEq, kNe, kLe, kLt, kGe, kGt, kSame, kNotSame, kLogicalAnd, kLogicalOr, kLogicalNot, kAssign,
    kAddAssign, kSubAssign, kMulAssign, kDivAssign, kModAssign, kAndAssign, kOrAssign, kXorAssign,
    kUShrAssign, kShlAssign, kShrAssign, kScope, kMember, kMemberPointer, kInstanceOf, kNew,
    kQuestion, kColon, kComma, kSemicolon, kArrow
  };
  struct Info {
    int32_t flags;
    int32_t binary;
    int32_t prefix;
    int32_t postfix;
  };

  KSCodeOperator(int32_t code, int32_t position)
      : KSCode(kOperator, position), m_nCode(code), m_pInfo(&GetOperatorInfo(code)) {}
  int32_t GetCode() const { return m_nCode; }
  const char16_t* GetOperatorText() const { return GetOperatorText(m_nCode); }
  // Read for every operator the evaluator meets: kept with the node.
  const Info& GetOperatorInfo() const { return *m_pInfo; }

  // The operator's code 0-46, or -1.
  static int32_t FindOperatorCode(const char16_t* text);
  static int32_t FindOperatorCode(const char16_t* text, int32_t length);
  // Null / an all-zero row for codes outside 0-46.
  static const char16_t* GetOperatorText(int32_t code);
  static const Info& GetOperatorInfo(int32_t code);
  static bool IsComparison(int32_t code) { return code >= kEq && code <= kNotSame; }
  static bool IsAssignment(int32_t code) { return code >= kAssign && code <= kShrAssign; }
  static bool IsModifying(int32_t code) { return code == kIncrement || code == kDecrement || IsAssignment(code); }

 private:
  int32_t m_nCode;
  const Info* m_pInfo;
};

using KSCodeArray = MSystem::SObjectArray<KSCode>;

// A bracketed group; owns its nodes.
class KSParenthesis : public KSCode {
  ZSL_DECLARE_CLASS(KSParenthesis, KSCode)
 public:
  enum Bracket : int32_t { kRoot = -1, kRound = 0, kSquare = 1, kCurly = 2 };

  KSParenthesis(KSParenthesis* parent, int32_t bracket, int32_t position)
      : KSCode(kGroup, position), m_pParent(parent), m_nBracket(bracket) {}
  ~KSParenthesis() override;

  KSParenthesis* GetParent() const { return m_pParent; }
  int32_t GetBracket() const { return m_nBracket; }
  KSCodeArray& GetCodes() { return m_codes; }
  const KSCodeArray& GetCodes() const { return m_codes; }
  uint32_t GetCodeCount() const { return m_codes.GetLength(); }
  KSCode* GetCodeAt(uint32_t i) const { return m_codes.GetAt(i); }
  // Takes over the node.
  void AddCode(KSCode* code) { m_codes.Add(code); }

  // The source position of the first statement mark in [begin, end),
  // nested groups searched too; -1 when there is none.
  int32_t FindStatementMark(int32_t begin, int32_t end) const;

 protected:
  KSParenthesis* m_pParent;
  int32_t m_nBracket;
  KSCodeArray m_codes;
};

class KSCodeSymbol : public KSCode {
  ZSL_DECLARE_CLASS(KSCodeSymbol, KSCode)
 public:
  KSCodeSymbol(const char16_t* name, int32_t position) : KSCode(kSymbol, position), m_name(name ? name : u"") {}
  KSCodeSymbol(const MSystem::SString& name, int32_t position) : KSCode(kSymbol, position), m_name(name) {}
  const MSystem::SString& GetName() const { return m_name; }
  // Where the name was last found as a variable (KSContext::FindVariable),
  // or 0. Only a position, checked against the live frames at each use:
  // the node is shared by every script thread of the machine.
  uint32_t GetPlaceHint() const { return m_nPlaceHint.load(std::memory_order_relaxed); }
  void SetPlaceHint(uint32_t place) const {
    if (GetPlaceHint() != place) m_nPlaceHint.store(place, std::memory_order_relaxed);
  }
  // The machine's class lookup epoch at which the name was no class, or 0.
  uint64_t GetNoClassEpoch() const { return m_nNoClassEpoch.load(std::memory_order_relaxed); }
  void SetNoClassEpoch(uint64_t epoch) const {
    if (GetNoClassEpoch() != epoch) m_nNoClassEpoch.store(epoch, std::memory_order_relaxed);
  }
  // As a member name (o.m, K::m): what the method search of the receiver's
  // class gave last, in one word (KSContext::ReadMember), or 0.
  uint64_t GetMemberHint() const { return m_nMemberHint.load(std::memory_order_relaxed); }
  void SetMemberHint(uint64_t hint) const {
    if (GetMemberHint() != hint) m_nMemberHint.store(hint, std::memory_order_relaxed);
  }

 private:
  MSystem::SString m_name;
  mutable std::atomic<uint32_t> m_nPlaceHint{0};
  mutable std::atomic<uint64_t> m_nNoClassEpoch{0};
  mutable std::atomic<uint64_t> m_nMemberHint{0};
};

// A window [start, end) over a node array, read from a position relative
// to the start. Never owns nodes; must not outlive the script.
class KSCodeStream : public ZSLObject {
  ZSL_DECLARE_CLASS(KSCodeStream, ZSLObject)
 public:
  KSCodeStream() = default;
  KSCodeStream(const KSCodeStream& other) = default;
  KSCodeStream& operator=(const KSCodeStream& other) = default;
  KSCodeStream(KSParenthesis* group, int32_t start, int32_t end) { InitForGroup(group, start, end); }
  KSCodeStream(const KSCodeArray* codes, int32_t start, int32_t end) { InitForArray(codes, start, end); }

  void InitForGroup(KSParenthesis* group, int32_t start = 0, int32_t end = -1);
  void InitForArray(const KSCodeArray* codes, int32_t start = 0, int32_t end = -1);
  // begin and end count from the parent's window start; the window is
  // clamped to the parent's.
  void InitSubStream(const KSCodeStream& stream, int32_t begin, int32_t end);

  KSParenthesis* GetOwner() const { return m_pOwner; }
  const KSCodeArray* GetArray() const { return m_pCodes; }
  int32_t GetWindowStart() const { return m_nStart; }
  int32_t GetWindowEnd() const { return m_nEnd; }
  int32_t GetPosition() const { return m_nPosition; }
  void SetPosition(int32_t position) { m_nPosition = position; }

  // These run for every node the evaluator reads: inline.
  bool IsEndOfStream() const { return static_cast<int64_t>(m_nStart) + m_nPosition >= Limit(); }
  // With n = 0 the statement marks at the read position are consumed first.
  KSCode* PeekCode(int32_t n) {
    if (n != 0) return PeekCodeAhead(n);
    for (;;) {
      KSCode* code = RawAt(m_nPosition);
      if (!code || code->GetKind() != KSCode::kControl ||
          static_cast<KSCodeControl*>(code)->GetCode() != KSCodeControl::kStatementMark) {
        return code;
      }
      ++m_nPosition;
    }
  }
  // The node n places ahead, consumed with the n before it.
  KSCode* NextCodeAt(int32_t n) {
    if (n < 0) return nullptr;
    KSCode* code = RawAt(m_nPosition + n);
    if (code) m_nPosition += n + 1;
    return code;
  }
  KSCode* GetCodeAt(int32_t n) { return NextCodeAt(n); }
  KSCodeLiteral* NextLiteral();
  KSParenthesis* NextParenthesis(int32_t bracket);
  KSCodeOperator* NextOperator(int32_t op) {
    KSCode* code = PeekCode(0);
    if (!code || code->GetKind() != KSCode::kOperator) return nullptr;
    auto* node = static_cast<KSCodeOperator*>(code);
    if (node->GetCode() != op) return nullptr;
    ++m_nPosition;
    return node;
  }
  KSCodeOperator* PassOperator(int32_t code) { return NextOperator(code); }
  // -1: any control node (statement marks are skipped first).
  KSCodeControl* NextControl(int32_t code);
  // With a name, the symbol must be equal to it, case counting.
  KSCodeSymbol* NextSymbol(const char16_t* name = nullptr);
  // The control node at the read position, statement marks included.
  KSCodeControl* NextControlMark();
  // Forward scans that stop at ";" or the end; on failure the position is
  // restored, on success it is just past the node found.
  KSParenthesis* SeekParenthesis(int32_t bracket);
  KSCodeOperator* SeekColon();
  // Consumes the nodes up to and including the next ":" and gives it; null
  // (the position restored) when ";" or the end comes first.
  KSCodeOperator* SkipCaseValue();
  // Moves past one statement without running it (the context's rule).
  void SkipStatement(KSContext* context);

 private:
  int32_t Limit() const {
    if (!m_pCodes) return 0;
    const auto count = static_cast<int32_t>(m_pCodes->GetLength());
    return m_nEnd < count ? m_nEnd : count;
  }
  // index relative to the window start
  KSCode* RawAt(int32_t index) const {
    if (index < 0) return nullptr;
    const int64_t at = static_cast<int64_t>(m_nStart) + index;
    if (at >= Limit()) return nullptr;
    return m_pCodes->GetAt(static_cast<uint32_t>(at));
  }
  // A null entry ends the stream for the reader. The window's end is read
  // once: every statement and expression looks a few nodes ahead.
  KSCode* PeekCodeAhead(int32_t n) const {
    if (n < 0 || m_nPosition < 0 || !m_pCodes) return nullptr;
    const int64_t first = static_cast<int64_t>(m_nStart) + m_nPosition;
    const int64_t last = first + n;
    if (first < 0 || last >= Limit()) return nullptr;
    for (int64_t at = first; at < last; ++at) {
      if (!m_pCodes->GetAt(static_cast<uint32_t>(at))) return nullptr;
    }
    return m_pCodes->GetAt(static_cast<uint32_t>(last));
  }

  KSParenthesis* m_pOwner = nullptr;
  const KSCodeArray* m_pCodes = nullptr;
  int32_t m_nPosition = 0;
  int32_t m_nStart = 0;
  int32_t m_nEnd = 0;
};

}  // namespace Kavren
