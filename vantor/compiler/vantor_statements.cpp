// The statement dispatcher: one statement by its first word, blocks and
// labels, the bookkeeping around every statement (code mark, source range,
// the empty value stack), and the code nests that structured statements
// open and close.
#include <string>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_text_file.h"

namespace Vantor {

namespace {

// Compiles source text statement by statement. ParseStatementList calls ParseStatement until a
// stop character; ParseStatement records the start in BeginStatement, picks a handler through
// s_statementHandlers, and settles the result in EndStatement. Blocks recurse through a nest that
// PushNest links under the current one and PopNest unlinks, patching the jumps collected in it.
// The context m_pCtx is shared by all of this: its code size, value stack and current nest must be
// consistent whenever a statement ends.
enum : int32_t {
  // Both values must equal the rows of their words in the table below, because EndStatement
  // compares them with the code that chose the handler.
  tokenThrow = 29,
  tokenReturn = 30,
};

// Reads as 0 in a context without a code buffer, so callers can compare sizes without testing for
// one.
uint32_t CodeSize(const LCompiler::Context& ctx) {
  return ctx.m_pCodeBuffer ? static_cast<uint32_t>(ctx.m_pCodeBuffer->m_code.size()) : 0;
}

}  // namespace

// Handlers by token code of the reserved-word table.
const LCompiler::StatementHandler LCompiler::s_statementHandlers[kReservedWordCount] = {
    &LCompiler::ParseImport,               // 0 @import
    &LCompiler::ParseInclude,              // 1 @include
    &LCompiler::ParseErrorDirective,       // 2 @error
    &LCompiler::ParseTodoDirective,        // 3 @todo
    &LCompiler::ParseEnum,                 // 4 enum
    &LCompiler::ParseClassDefinition,      // 5 class
    &LCompiler::ParseClassDefinition,      // 6 struct
    &LCompiler::ParseClassDefinition,      // 7 namespace
    &LCompiler::ParseTypedef,              // 8 typedef
    &LCompiler::ParseUsing,                // 9 using
    &LCompiler::ParseExpressionStatement,  // 10 function
    &LCompiler::ParseMisplacedWord,        // 11 extends
    &LCompiler::ParseMisplacedWord,        // 12 implements
    &LCompiler::ParseFor,                  // 13 for
    &LCompiler::ParseMisplacedWord,        // 14 in
    &LCompiler::ParseForever,              // 15 forever
    &LCompiler::ParseWhile,                // 16 while
    &LCompiler::ParseDo,                   // 17 do
    &LCompiler::ParseIf,                   // 18 if
    &LCompiler::ParseMisplacedWord,        // 19 else
    &LCompiler::ParseSwitch,               // 20 switch
    &LCompiler::ParseCase,                 // 21 case
    &LCompiler::ParseDefault,              // 22 default
    &LCompiler::ParseBreak,                // 23 break
    &LCompiler::ParseContinue,             // 24 continue
    &LCompiler::ParseGoto,                 // 25 goto
    &LCompiler::ParseTry,                  // 26 try
    &LCompiler::ParseMisplacedWord,        // 27 catch
    &LCompiler::ParseMisplacedWord,        // 28 finally
    &LCompiler::ParseThrow,                // 29 throw
    &LCompiler::ParseReturn,               // 30 return
    &LCompiler::ParseWith,                 // 31 with
    &LCompiler::ParseExpressionStatement,  // 32 operator
    &LCompiler::ParseSynchronized,         // 33 synchronized
    &LCompiler::ParseModifierStatement,    // 34 static
    &LCompiler::ParseModifierStatement,    // 35 abstract
    &LCompiler::ParseModifierStatement,    // 36 native
    &LCompiler::ParseTypeStatement,        // 37 const
    &LCompiler::ParseModifierStatement,    // 38 fetch_addr
    &LCompiler::ParseModifierStatement,    // 39 public
    &LCompiler::ParseModifierStatement,    // 40 protected
    &LCompiler::ParseModifierStatement,    // 41 private
    &LCompiler::ParseModifierStatement,    // 42 @override
    &LCompiler::ParseModifierStatement,    // 43 @deprecated
    &LCompiler::ParseAuto,                 // 44 auto
    &LCompiler::ParseTypeStatement,        // 45 void
    &LCompiler::ParseTypeStatement,        // 46 boolean
    &LCompiler::ParseTypeStatement,        // 47 byte
    &LCompiler::ParseTypeStatement,        // 48 ubyte
    &LCompiler::ParseTypeStatement,        // 49 short
    &LCompiler::ParseTypeStatement,        // 50 ushort
    &LCompiler::ParseTypeStatement,        // 51 int
    &LCompiler::ParseTypeStatement,        // 52 uint
    &LCompiler::ParseTypeStatement,        // 53 long
    &LCompiler::ParseTypeStatement,        // 54 ulong
    &LCompiler::ParseTypeStatement,        // 55 float
    &LCompiler::ParseTypeStatement,        // 56 double
    &LCompiler::ParseTypeStatement,        // 57 int8
    &LCompiler::ParseTypeStatement,        // 58 uint8
    &LCompiler::ParseTypeStatement,        // 59 int16
    &LCompiler::ParseTypeStatement,        // 60 uint16
    &LCompiler::ParseTypeStatement,        // 61 int32
    &LCompiler::ParseTypeStatement,        // 62 uint32
    &LCompiler::ParseTypeStatement,        // 63 int64
    &LCompiler::ParseTypeStatement,        // 64 uint64
    &LCompiler::ParseExpressionStatement,  // 65 this
    &LCompiler::ParseExpressionStatement,  // 66 super
    &LCompiler::ParseExpressionStatement,  // 67 global
    &LCompiler::ParseExpressionStatement,  // 68 null
    &LCompiler::ParseExpressionStatement,  // 69 false
    &LCompiler::ParseExpressionStatement,  // 70 true
};

LCompiler::NestGuard::NestGuard(LCompiler* compiler, std::shared_ptr<CodeNest> nest)
    : m_compiler(compiler), m_nest(std::move(nest)) {}

LCompiler::NestGuard::~NestGuard() { Close(); }

// The nest is moved out before PopNest runs, so a second Close, or the destructor after an
// explicit Close, finds nothing and does not pop twice. Leaving the scope early still closes the
// nest.
void LCompiler::NestGuard::Close() {
  if (!m_nest) return;
  std::shared_ptr<CodeNest> nest = std::move(m_nest);
  m_nest.reset();
  m_compiler->PopNest(nest);
}

void LCompiler::ParseStatementList(LStringParser& parser, const NamespaceList* namespaces, const char16_t* stops) {
  while (parser.PassSpace()) {
    // The stop character stays unread; the caller consumes it, which is how the block code tells a
    // closed block from text that ran out.
    if (LStringParser::IsCharInSet(parser.CurrentChar(), stops)) return;
    const uint32_t before = parser.GetIndex();
    ParseStatement(parser, namespaces);
    // An error belongs to one statement, so the next one starts with the mark cleared.
    m_errStatement = 0;
    // A statement that read nothing would be read again for ever.
    if (parser.GetIndex() == before) parser.SkipIndex(1);
  }
}

void LCompiler::ParseStatement(LStringParser& parser, const NamespaceList* namespaces) {
  if (!parser.PassSpace()) return;
  // A lone semicolon is a complete statement and leaves the marks of the previous statement
  // untouched.
  if (parser.HasNextChars(u";")) return;
  m_errStatement = 0;
  BeginStatement(parser);
  auto* source = dynamic_cast<LSourceFile*>(&parser);
  // Taken before the statement's own words are read; a parser that is not a source file gives an
  // empty comment.
  m_strComment = source ? source->m_comment : LString();

  NestingLevel level;
  if (level.Exceeded()) {
    // Too deep: the statement (a block with everything inside it) is
    // passed over without recursing.
    OnError(msgSyntaxError, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  // Without a context there is no nest to open, so a brace then falls through to the token path
  // below.
  if (m_pCtx && parser.HasNextChars(u"{")) {
    std::shared_ptr<CodeNest> nest = PushNest(CodeNest::nestBlock);
    NestGuard guard(this, nest);
    ParseStatementList(parser, namespaces, u"}");
    // Reported while the nest is still open; the nest is closed either way. A block returns
    // without EndStatement, since its inner statements have each done their own bookkeeping.
    if (!parser.HasNextChars(u"}")) OnError(msgUnmatchedBrace, nullptr, nullptr);
    guard.Close();
    return;
  }

  NamespaceList list;
  // The list is built anew for each statement, from the namespaces the caller passed in.
  GetNamespaceList(list, namespaces);
  const uint32_t start = parser.GetIndex();
  LString token;
  const int32_t tokenClass = parser.NextToken(token);
  // A negative code means the word is not reserved. For example, "for" gives 13 and runs ParseFor
  // with the parser just behind the word.
  const int32_t code = FindReservedWord(token);
  if (code >= 0 && code < kReservedWordCount) {
    (this->*s_statementHandlers[code])(parser, code, &list);
    FlushFreeStack();
  } else if (tokenClass == 1 && parser.HasNextToken(u":")) {
    // The colon is already consumed here, so "retry: x = 1;" defines retry and leaves "x = 1;" to
    // be read as the next statement.
    DefineLabel(token);
  } else {
    // The first word was read only to classify it; the declaration or expression needs it again
    // from the start.
    parser.SeekIndex(start);
    ParseDeclarationOrExpression(parser, &list);
    FlushFreeStack();
  }
  EndStatement(parser, code);
}

// Marks the source position and code size that EndStatement measures against. Handlers that need
// the first word again also seek back to m_iStatementPos, so it must be set before any token is
// read.
void LCompiler::BeginStatement(LStringParser& parser) {
  m_iStatementPos = parser.GetIndex();
  if (m_pCtx && m_pCtx->m_pCodeBuffer) m_pCtx->m_iStatementCode = CodeSize(*m_pCtx);
  if (m_pCtx) m_pCtx->m_nDeclarationWords = 0;
}

void LCompiler::EndStatement(LStringParser& parser, int32_t tokenCode) {
  if (!m_pCtx) return;
  FlushFreeStack();
  // Every statement must leave the value stack empty once pending frees are flushed; anything left
  // means unbalanced code.
  if (m_pCtx->m_arrayValueStack.GetCount() > 0) {
    OnError(msgInternalStackMismatch, nullptr, nullptr);
    // The statement's words stay accounted to it; the next statement
    // starts from an empty image.
    m_pCtx->m_arrayValueStack.clear();
  }
  // Words counted as declaration words do not count as executed code. With a start at 40 and 3
  // such words, a size of 43 counts as nothing emitted, while 44 does.
  const bool emitted = CodeSize(*m_pCtx) > m_pCtx->m_iStatementCode + m_pCtx->m_nDeclarationWords;
  // Code emitted after a return makes the end of the nest reachable again, so the flag drops.
  // Return and throw emit code too, but must not wipe the flag for themselves.
  if (tokenCode != tokenReturn && tokenCode != tokenThrow && emitted && m_pCtx->m_pNest)
    m_pCtx->m_pNest->m_flagReturned = 0;
  AddStatementSourceRange(parser);
}

void LCompiler::AddStatementSourceRange(LStringParser& parser) {
  if (!m_pCtx || !m_pCtx->m_pCodeBuffer) return;
  const uint32_t size = CodeSize(*m_pCtx);
  const uint32_t end = parser.GetIndex();
  // Empty ranges are not recorded, neither in code nor in source.
  if (size <= m_pCtx->m_iStatementCode || m_iStatementPos >= end) return;
  m_pCtx->m_pCodeBuffer->AddSourceRange({m_pCtx->m_iStatementCode, size, m_iStatementPos, end});
}

void LCompiler::DefineLabel(const LString& name) {
  if (!m_pCtx) {
    OnError(msgInternalNoContext, nullptr, nullptr);
    return;
  }
  // A goto may arrive here, so code behind a return is reachable again even though the label
  // itself emits no statement code.
  if (m_pCtx->m_pNest) m_pCtx->m_pNest->m_flagReturned = 0;
  if (m_pCtx->m_mapLabels.count(name)) {
    OnError(msgDuplicateLabel, name.c_str(), nullptr);
    return;
  }
  CodePointPtr point = GetCurrentCodePoint(true);
  m_pCtx->m_mapLabels.emplace(name, LabelEntry(point));
}

// Makes a new nest current, with the former one as its parent. Without a context it still returns
// a nest, linked to nothing, so callers never receive null.
std::shared_ptr<LCompiler::CodeNest> LCompiler::PushNest(int32_t type) {
  auto nest = std::make_shared<CodeNest>(type);
  if (!m_pCtx) {
    OnError(msgInternalNoContext, nullptr, nullptr);
    return nest;
  }
  nest->m_pParent = m_pCtx->m_pNest;
  m_pCtx->m_pNest = nest;
  if (m_pCtx->m_pCodeBuffer) nest->m_cpBegin = GetCurrentCodePoint(true);
  return nest;
}

// Closes a nest in a fixed order: free the locals, hand the returned flag up, compile delayed
// bodies, restore the parent, then patch jumps and record the locals' range. A null nest changes
// nothing and yields the current one.
std::shared_ptr<LCompiler::CodeNest> LCompiler::PopNest(const std::shared_ptr<CodeNest>& nest) {
  if (!m_pCtx) {
    OnError(msgInternalNoContext, nullptr, nullptr);
    return nullptr;
  }
  if (!nest) return m_pCtx->m_pNest;
  FlushFreeStack();
  const int32_t slots = nest->m_pLocalVars ? nest->m_pLocalVars->m_count : 0;
  // This must come before the end point is taken: break jumps land behind this word and do not run
  // it.
  if (slots != 0) AddCode(codePopFree, 0, 0, 0, slots);
  // A block that returned makes its parent count as returned, so "{ return; }" acts like a plain
  // return.
  if (nest->m_pParent) nest->m_pParent->m_flagReturned = nest->m_flagReturned;
  // A delayed body may add to the list it is read from.
  for (size_t i = 0; i < nest->m_arrayDelayImplement.size(); i++) {
    // The record is copied out because growth of the list may move its elements while the body
    // compiles.
    const std::shared_ptr<DelayImplement> record = nest->m_arrayDelayImplement[i];
    CompileDelayImplement(record);
  }
  // Only the nest's own parent becomes current: a nest closed out of order
  // leaves the chain as it is.
  if (m_pCtx->m_pNest == nest) m_pCtx->m_pNest = nest->m_pParent;
  CodePointPtr end;
  if (!nest->m_arrayBreakJumps.empty()) {
    // All breaks share one end point, behind everything the nest emitted.
    end = GetCurrentCodePoint(true);
    for (const auto& jump : nest->m_arrayBreakJumps)
      if (jump) FixJumpTo(jump->m_cpJump, end);
  }
  if (!nest->m_arrayContinueJumps.empty()) {
    // A loop must set m_cpContinue before it closes; otherwise the error is reported and the jumps
    // go to the end, so none stays unpatched.
    CodePointPtr destination = nest->m_cpContinue;
    if (!destination) {
      OnError(msgInternalJumpMismatch, nullptr, nullptr);
      destination = end ? end : GetCurrentCodePoint(true);
    }
    for (const auto& jump : nest->m_arrayContinueJumps)
      if (jump) FixJumpTo(jump->m_cpJump, destination);
  }
  if (m_pCtx->m_pCodeBuffer && slots != 0) {
    if (!end) end = GetCurrentCodePoint(true);
    nest->m_pLocalVars->m_parent.reset();
    m_pCtx->m_arrayLocalScopes.push_back({nest->m_pLocalVars, nest->m_cpBegin, end});
  }
  // Moves the enclosing statement's mark past the nest. Its EndStatement then sees only code added
  // afterwards, so it neither records the inner code again nor clears the returned flag just
  // handed up.
  if (m_pCtx->m_pCodeBuffer) m_pCtx->m_iStatementCode = CodeSize(*m_pCtx);
  m_pCtx->m_nDeclarationWords = 0;
  return nest->m_pParent;
}

// Executable statements need both a code buffer and an open nest.
bool LCompiler::CheckProcedureScope() {
  if (m_pCtx && m_pCtx->m_pCodeBuffer && m_pCtx->m_pNest) return true;
  OnError(msgStatementNotAllowedHere, nullptr, nullptr);
  return false;
}

// Success guarantees that GetCurrentNamespace returns a non-null namespace, which declaration
// handlers rely on.
bool LCompiler::CheckDeclarationScope() {
  if (m_pCtx && m_pCtx->m_pNest && m_pCtx->m_pNest->m_pNamespace) return true;
  OnError(msgNotInThisScope, nullptr, nullptr);
  return false;
}

LPtr<LNamespace> LCompiler::GetCurrentNamespace() const {
  if (!m_pCtx || !m_pCtx->m_pNest) return LPtr<LNamespace>();
  return m_pCtx->m_pNest->m_pNamespace;
}

// On failure the rest of the statement is already passed over, so callers must not skip again.
bool LCompiler::ExpectSemicolon(LStringParser& parser) {
  if (parser.HasNextChars(u";")) return true;
  OnError(msgMissingSemicolon, nullptr, nullptr);
  parser.PassExpression(u";", u"}");
  return false;
}

void LCompiler::ParseExpressionStatement(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  // The dispatcher consumed the first word, but "this" or "null" is part of the expression, so
  // reading restarts there.
  parser.SeekIndex(m_iStatementPos);
  XValue value;
  ParseExpression(value, parser, namespaces, u";", prioritySemicolon);
  // The result is dropped before the flush, so the statement does not end still holding its own
  // value.
  value.reset();
  FlushFreeStack();
  ExpectSemicolon(parser);
}

void LCompiler::ParseTypeStatement(LStringParser& parser, int32_t, const NamespaceList* namespaces) {
  parser.SeekIndex(m_iStatementPos);
  ParseDeclarationOrExpression(parser, namespaces);
}

// Does not seek back: the modifier already read is handed on as its table value, and parsing
// continues behind it.
void LCompiler::ParseModifierStatement(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces) {
  ParseModifiedDeclaration(parser, GetReservedWordValue(tokenCode), namespaces);
}

// Consumes nothing beyond the word. After a stray "else x = 1;" the error names else, and "x = 1;"
// is compiled as a statement of its own.
void LCompiler::ParseMisplacedWord(LStringParser&, int32_t tokenCode, const NamespaceList*) {
  const char16_t* word = tokenCode >= 0 && tokenCode < kReservedWordCount ? s_reservedWordTable[tokenCode].word : u"";
  OnError(msgSyntaxError, word, nullptr);
}

}  // namespace Vantor
