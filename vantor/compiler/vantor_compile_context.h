// The compiler's records of the function being compiled: code points (code
// positions that move when words are inserted before them), fixed and
// pending jumps, labels, code nests (one nesting level of statement code)
// and the compile context that holds them with the function's prototype,
// code buffer and compile-time image of the stack.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_expr_value.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_ptr.h"

namespace Vantor {

class LArrangementBuffer;
class LCodeBuffer;
class LPrototype;

struct LCompiler::CodePoint : public Object {
  // Unplaced: code -1, no nest, no snapshot, depth 0.
  explicit CodePoint(bool atInstruction = false) : m_flagAtInstruction(atInstruction) {}
  // Every field; the snapshot's arrays are shared, not copied.
  CodePoint(const CodePoint&) = default;
  CodePoint& operator=(const CodePoint&) = default;

  uint32_t m_iSourcePos = 0;  // the statement's source position
  int32_t m_iCode = -1;       // -1: not placed, or cut away
  // True: the instruction at m_iCode; false: the boundary before it.
  bool m_flagAtInstruction;
  std::shared_ptr<CodeNest> m_pNest;
  // Copies of the nest chain's variable tables, outermost first.
  std::vector<std::shared_ptr<LLocalVarArray>> m_arrayLocalVars;
  int32_t m_iStackDepth = 0;  // value-stack entries at the point
};

struct LCompiler::JumpPoint : public Object {
  JumpPoint() = default;
  JumpPoint(std::shared_ptr<CodePoint> jump, std::shared_ptr<CodePoint> dest)
      : m_cpJump(std::move(jump)), m_cpDest(std::move(dest)) {}

  std::shared_ptr<CodePoint> m_cpJump;
  std::shared_ptr<CodePoint> m_cpDest;
};

// A goto whose label was not defined yet.
struct LCompiler::ForwardJumpPoint : public Object {
  // A null label is the empty name.
  ForwardJumpPoint(std::shared_ptr<CodePoint> jump, const char16_t* label)
      : m_cpJump(std::move(jump)), m_strLabel(label ? label : u"") {}

  std::shared_ptr<CodePoint> m_cpJump;
  LString m_strLabel;
};

struct LCompiler::LabelEntry : public Object {
  LabelEntry() = default;
  explicit LabelEntry(std::shared_ptr<CodePoint> label) : m_cpLabel(std::move(label)) {}

  std::shared_ptr<CodePoint> m_cpLabel;
};

struct LCompiler::CodeNest : public Object {
  enum NestType : int32_t {
    nestFunction = 1,
    nestBlock = 2,
    nestIf = 3,
    nestSwitch = 4,
    nestWhile = 5,
    nestDo = 6,
    nestLoop = 7,
    nestTry = 8,
    nestCatch = 9,
    nestFinally = 10,
    nestWith = 11,
    nestSynchronized = 12,
    nestClass = 13,
    nestStruct = 14,
    nestNamespace = 15,
  };

  // Everything zero or null but the type.
  explicit CodeNest(int32_t type);
  ~CodeNest() override;

  // The nest's variable table, made on first use over the nearest
  // enclosing nest's table (none when no enclosing nest has one).
  std::shared_ptr<LLocalVarArray> GetLocalVarArray();

  std::shared_ptr<CodeNest> m_pParent;
  int32_t m_type;
  LPtr<LNamespace> m_pNamespace;  // where declarations go; null in function code
  std::vector<LNamespace*> m_arrayUsing;
  std::shared_ptr<LLocalVarArray> m_pLocalVars;
  std::shared_ptr<LExprValue> m_xvalSwitch;
  std::shared_ptr<LExprValue> m_xvalObject;
  std::shared_ptr<CodePoint> m_cpTryCatch;
  std::shared_ptr<CodePoint> m_cpTryFinally;
  std::shared_ptr<CodePoint> m_cpNextCase;
  std::shared_ptr<CodePoint> m_cpDefault;
  std::shared_ptr<CodePoint> m_cpContinue;
  std::vector<std::shared_ptr<JumpPoint>> m_arrayBreakJumps;
  std::vector<std::shared_ptr<JumpPoint>> m_arrayContinueJumps;
  std::shared_ptr<CodePoint> m_cpBegin;
  uint8_t m_flagEndless = 0;
  uint8_t m_flagReturned = 0;
  std::vector<std::shared_ptr<DelayImplement>> m_arrayDelayImplement;
};

// A stretch of a parser's text: [begin, end) of its characters.
struct LParserSegment {
  LStringParser* parser = nullptr;
  uint32_t begin = 0;
  uint32_t end = 0;
};

// A function body kept for compilation when its nest closes.
struct LCompiler::DelayImplement : public Object, public LParserSegment {
  LParserSegment m_segDeclaration;  // the head, from the statement start
  LPtr<LFunctionObj> m_pFunction;
  std::vector<LNamespace*> m_arrayNamespaces;
};

// A variable initialiser kept for compilation after its declaration.
struct LCompiler::DelayInitVar : public Object, public LParserSegment {
  LPtr<LObject> m_pObject;             // the namespace object holding the variable
  LArrangementBuffer* m_pBuffer = nullptr;  // the data holding it, or null
  LString m_name;
  const NamespaceList* m_pNamespaceList = nullptr;
};

struct LCompiler::Context : public Object {
  // A push.faddr instruction and the variable whose address it takes.
  struct FetchAddrRecord {
    std::shared_ptr<CodePoint> codePoint;
    std::shared_ptr<LLocalVar> variable;
  };
  // A closed nest's variables and the code they live in.
  struct LocalScopeRecord {
    std::shared_ptr<LLocalVarArray> variables;
    std::shared_ptr<CodePoint> begin;
    std::shared_ptr<CodePoint> end;
  };

  // Everything empty.
  Context();
  // The fields go in reverse order. Code points first drop their nests and
  // snapshots: nests hold code points that hold nests, so a context ended
  // early (an error, an exception) leaves no ring behind. Every point
  // reachable from the context's lists and nests drops them, registered in
  // m_arrayCodePoints or not.
  ~Context() override;

  std::shared_ptr<Context> m_pOuter;
  LString m_strFuncName;
  std::shared_ptr<LPrototype> m_pPrototype;
  std::shared_ptr<CodeNest> m_pNest;               // the innermost open nest
  std::shared_ptr<LCodeBuffer> m_pCodeBuffer;      // null: no code may be emitted
  bool m_flagCodePointAtEnd = false;
  uint32_t m_iBodyCode = 0;       // code words after the prologue
  uint32_t m_iStatementCode = 0;  // code words when the statement began
  // Words of the statement that only make room for declared variables
  // (push.alloc, make.chain): they do not make the code reachable again.
  uint32_t m_nDeclarationWords = 0;
  int32_t m_nErrorsAtBegin = 0;   // the compiler's error count when the context opened
  LExprValueList m_arrayValueStack;  // one entry per stack word, top last
  std::map<std::u16string, LabelEntry> m_mapLabels;
  std::vector<ForwardJumpPoint> m_arrayForwardJumps;
  std::vector<std::shared_ptr<CodePoint>> m_arrayCodePoints;
  std::vector<JumpPoint> m_arrayJumps;
  // The fixed jumps by their jump point (the destination's point): a jump
  // fixed again is found without a walk of every jump.
  std::unordered_map<const CodePoint*, const CodePoint*> m_mapFixedJumps;
  // The recorded jumps (indexes into m_arrayJumps) by destination point: an
  // insert re-targets only the jumps whose destination moved. Entries up to
  // m_nJumpsIndexed are in it; later ones are added at the next insert.
  std::unordered_map<const CodePoint*, std::vector<uint32_t>> m_mapJumpsByDest;
  size_t m_nJumpsIndexed = 0;
  std::vector<FetchAddrRecord> m_arrayFetchAddr;
  std::vector<LocalScopeRecord> m_arrayLocalScopes;
};

}  // namespace Vantor
