/*
 * Turns error and warning codes into text lines and answers the compiler's lookups of words,
 * operators and messages. The tables are indexed by code; two hash or tree indexes, built once per
 * process, lead back from a spelling to its row. A report goes through a gate (one error per
 * statement, a warning level, no report from within the same compiler's output), then gets its
 * source location and its parameters, and is written to the trace sink or the debug output. Static
 * entry points find the compiler through the thread's state, so SetCurrent has to run before code
 * without a compiler pointer can report to it.
 */
#include "vantor/compiler/vantor_compiler.h"

#include <string>

#include "system/s_system.h"
#include "system/s_trace.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_thread_state.h"
#include "vantor/vantor_trace.h"

namespace Vantor {

// Message texts by code, from the message list.
const LCompiler::MessageDesc LCompiler::s_messageTable[kMessageCount] = {
#define VANTOR_MESSAGE_ROW(name, number, text) {msg##name, text},
    VANTOR_MESSAGE_LIST(VANTOR_MESSAGE_ROW)
#undef VANTOR_MESSAGE_ROW
};

// The same texts in English by code, for a machine whose language is
// English; each keeps its stored text's %(0) and %(1).
namespace {
// An entry's position is its message code: entry 0 is the empty text and entry 1 is "null pointer
// dereferenced". A new text has to go in at the same position as its row in VANTOR_MESSAGE_LIST,
// or the later codes print their neighbour's text. Some texts occur twice, such as "misaligned
// pointer", because separate codes share the wording; merging them would shift what follows.
const char16_t* const kEnglishMessageTexts[] = {
    u"",
    u"null pointer dereferenced",
    u"the function has no implementation",
    u"virtual function table not found",
    u"index out of range",
    u"pointer outside its valid buffer",
    u"the object monitor is not owned",
    u"element types do not match",
    u"misaligned pointer",
    u"division by zero",
    u"the clock could not be read",
    u"the file could not be opened",
    u"%(0)",
    u"a class cannot derive from more than one class",
    u"the base classes form a cycle",
    u"the base class is not defined",
    u"the implemented interfaces form a cycle",
    u"an implemented interface holds member variables",
    u"the class could not be defined",
    u"the variable cannot be defined",
    u"a structure cannot hold objects",
    u"the function's return types do not match",
    u"invalid array length",
    u"array length too large",
    u"defined twice",
    u"class defined twice",
    u"member variable names clash",
    u"variable names clash",
    u"initialised twice",
    u"label defined twice",
    u"type defined twice",
    u"syntax error",
    u"syntax error in a reserved word",
    u"the left side of the '::' operator must be a namespace or a class",
    u"the right side of the 'instanceof' operator is not a class",
    u"an error occurred while compiling the expression",
    u"a function reference cannot be evaluated",
    u"the expression cannot be evaluated",
    u"the expression is too complex to generate code for",
    u"syntax error in the initialiser",
    u"too many elements in the initialiser",
    u"the enumerator has no value",
    u"the enumerator is not defined by a constant expression",
    u"an auto variable has no initialiser",
    u"the type cannot be defined with auto",
    u"the initialiser is not a constant expression",
    u"not allowed in this scope",
    u"not a valid type name",
    u"not a valid operator",
    u"sizeof operator on an object type",
    u"the operator cannot be overloaded",
    u"not a valid member",
    u"calling something that is not a function",
    u"the right side of the '.*' operator is not a function",
    u"invalid left side (this object) of the function call",
    u"undefined class name",
    u"undefined symbol",
    u"'%(0)' cannot be used as a user-defined name",
    u"there is no this",
    u"there is no super",
    u"'(' does not match ')'",
    u"'[' does not match ']'",
    u"'{' does not match '}'",
    u"'<' does not match '>'",
    u"character literal: the single quotation mark is not closed",
    u"string: the double quotation mark is not closed",
    u"'%(0)' does not match '%(1)'",
    u"the expression is missing or cut short",
    u"invalid number of array elements",
    u"cannot be used as the element type of an Array",
    u"cannot be used as the element type of a Map",
    u"syntax error in a Map literal's element name",
    u"the type is missing",
    u"not a generic type",
    u"the generic type has no arguments",
    u"the generic type's arguments do not fit",
    u"a generic type cannot be instantiated inside a generic type argument",
    u"a path of the function has no return statement",
    u"the function has no parameters",
    u"arguments are not separated by ','",
    u"the element list is not separated by ','",
    u"the Map element list is not separated by ','",
    u"the right side of the '?' operator is not separated by ':'",
    u"syntax error in an operator",
    u"no operator before '%(0)'",
    u"'%(0)' is not a valid operator",
    u"const cannot be used for the element type of an object array",
    u"a data array cannot be converted to an object",
    u"cannot be evaluated as a constant expression",
    u"pointer to a data type that is not primitive",
    u"misaligned pointer",
    u"invalid number literal",
    u"'%(1)' is an undefined operator",
    u"the '%(0)' operator works only on assignable variables",
    u"the '%(0)' operator is used on a const variable",
    u"a non-const method cannot be called on a const object",
    u"a function expression's capture must be a single symbol",
    u"an exception occurred while evaluating a constant expression",
    u"the function's arguments do not fit",
    u"the left side (this object) of the function call does not fit",
    u"no constructor fits the arguments",
    u"no function fits the arguments",
    u"no function fits",
    u"the function has no arguments",
    u"more than one function candidate",
    u"the function has no implementation",
    u"an implementation of a function modified by %(1) is written",
    u"the left side of the assignment is no valid storage",
    u"writing to const-qualified storage",
    u"assigning to a pointer that cannot be rewritten",
    u"modifying a const-qualified object",
    u"a fetch_addr pointer cannot be used",
    u"a fetch_addr pointer needs an initialiser",
    u"the address of this type cannot be fetched",
    u"a structure's operator %(1) cannot be called through a fetch_addr pointer",
    u"a structure's member function cannot be called through a fetch_addr pointer",
    u"a fetch_addr pointer cannot be passed to a function",
    u"a fetch_addr pointer cannot be returned from a function",
    u"the fetch_addr pointer refers to too wide a range",
    u"converting an expression that refers to no memory into a pointer",
    u"allocating a buffer on an object that is not a pointer",
    u"loading memory from a non-object",
    u"element reference on a non-object",
    u"setting a non-object as an element",
    u"cannot convert '%(0)' to '%(1)'",
    u"could not convert '%(0)' to '%(1)' in a constant expression",
    u"label not found",
    u"missing ';' at the end of the statement",
    u"missing ';' after the return of a void function.",
    u"'%(0)' not found",
    u"extra text that cannot be processed",
    u"module not found",
    u"source file not found",
    u"not a class name",
    u"the class cannot be derived from",
    u"not a structure name",
    u"not a namespace",
    u"constructing an abstract class",
    u"a function cannot be defined here",
    u"statements cannot be written here",
    u"the name cannot be initialised here",
    u"a case label must be inside a switch block",
    u"a default label must be inside a switch block",
    u"cannot break here",
    u"cannot continue here",
    u"the type cannot be thrown",
    u"the type cannot be caught",
    u"the type cannot be synchronized",
    u"objects cannot be placed in a buffer",
    u"non-object types cannot be placed in an object",
    u"compiler error: not a single value",
    u"compiler error: the value is not at the top of the stack",
    u"compiler error: the value is not on the stack",
    u"compiler error: the stack is inconsistent",
    u"compiler error: not a pointer",
    u"compiler error: the jump is inconsistent",
    u"a local variable is not initialised at the jump target",
    u"cannot jump into the block",
    u"compiler error: no code context",
    u"a number literal starting with '0' is best written with the '0o' prefix when octal is meant; use '0t' for decimal",
    u"the array index is not an integer type",
    u"the Map element index is not a String",
    u"memory referred to through a fetch_addr pointer with an index that is not a constant expression",
    u"calling a function inside fetch_addr",
    u"the fetch_addr modifier has no effect",
    u"'%(0)' converted to '%(1)' implicitly",
    u"calling a deprecated function",
    u"referring to a deprecated variable",
    u"the pointer may be misaligned",
    u"is this ';' intended?",
    u"a variable of the same name is in another scope",
    u"invalid modifier on a local variable",
    u"a structure or an array is allocated in local storage",
    u"invalid modifier on a function",
    u"@override is given, but this function overrides nothing",
    u"the const modifier is ignored",
    u"the initialiser is not a constant expression (mind the order of execution)",
    u"%(0).operator := is not defined, so it runs as the = operator",
};
// Stops the build when a message is added to one list and not to the other. It compares the counts
// alone, so the order of the entries is kept by hand.
static_assert(sizeof kEnglishMessageTexts / sizeof kEnglishMessageTexts[0] == LCompiler::kMessageCount);
}  // namespace

// The operators by code, from the operator list.
const LCompiler::OperatorDesc LCompiler::s_operatorTable[kOperatorCount] = {
#define VANTOR_OPERATOR_ROW(name, code, symbol, flags, closing, function, binary, unary, postfix, base) \
  {op##name, symbol, flags, closing, function, binary, unary, postfix, base},
    VANTOR_OPERATOR_LIST(VANTOR_OPERATOR_ROW)
#undef VANTOR_OPERATOR_ROW
};

// Token code = row index: statement words 0-32, modifiers 33-43 with their
// bits (the three access levels share the low bits), type words 44-64 with
// their primitive codes ("int8" ... "uint64" name the same codes as "byte"
// ... "ulong"), then the reserved primaries.
const LCompiler::ReservedWordDesc LCompiler::s_reservedWordTable[kReservedWordCount] = {
    {0, u"@import", 0},        {1, u"@include", 0},      {2, u"@error", 0},      {3, u"@todo", 0},
    {4, u"enum", 0},           {5, u"class", 0},         {6, u"struct", 0},      {7, u"namespace", 0},
    {8, u"typedef", 0},        {9, u"using", 0},         {10, u"function", 0},   {11, u"extends", 0},
    {12, u"implements", 0},    {13, u"for", 0},          {14, u"in", 0},         {15, u"forever", 0},
    {16, u"while", 0},         {17, u"do", 0},           {18, u"if", 0},         {19, u"else", 0},
    {20, u"switch", 0},        {21, u"case", 0},         {22, u"default", 0},    {23, u"break", 0},
    {24, u"continue", 0},      {25, u"goto", 0},         {26, u"try", 0},        {27, u"catch", 0},
    {28, u"finally", 0},       {29, u"throw", 0},        {30, u"return", 0},     {31, u"with", 0},
    {32, u"operator", 0},      {33, u"synchronized", 0x1000}, {34, u"static", 0x100}, {35, u"abstract", 0x200},
    {36, u"native", 0x800},    {37, u"const", 0x400},    {38, u"fetch_addr", 0x2000}, {39, u"public", 0x1},
    {40, u"protected", 0x2},   {41, u"private", 0x3},    {42, u"@override", 0x10000}, {43, u"@deprecated", 0x20000},
    {44, u"auto", 0},          {45, u"void", 0},         {46, u"boolean", 0},    {47, u"byte", 1},
    {48, u"ubyte", 2},         {49, u"short", 3},        {50, u"ushort", 4},     {51, u"int", 5},
    {52, u"uint", 6},          {53, u"long", 7},         {54, u"ulong", 8},      {55, u"float", 9},
    {56, u"double", 10},       {57, u"int8", 1},         {58, u"uint8", 2},      {59, u"int16", 3},
    {60, u"uint16", 4},        {61, u"int32", 5},        {62, u"uint32", 6},     {63, u"int64", 7},
    {64, u"uint64", 8},        {65, u"this", 0},         {66, u"super", 0},      {67, u"global", 0},
    {68, u"null", 0},          {69, u"false", 0},        {70, u"true", 0},
};

// Gives the process-wide map from spelling to table row. The rows it points at are static, so the
// pointers it hands out stay good for as long as the program runs.
const LCompiler::ReservedWordIndex& LCompiler::GetReservedWordIndex() {
  // A function-local static is initialised on the first call, and the language makes other threads
  // arriving meanwhile wait until the map is complete. Afterwards it is only read, so lookups take
  // no lock.
  static const ReservedWordIndex index = [] {
    ReservedWordIndex map;
    for (const ReservedWordDesc& row : s_reservedWordTable) map.emplace(row.word, &row);
    return map;
  }();
  return index;
}

const LCompiler::OperatorIndex& LCompiler::GetOperatorIndex() {
  // Built on first use in the same way as the reserved word index. Each entry points at the
  // operator's row, so a hit yields the row's code without a search of the table.
  static const OperatorIndex index = [] {
    OperatorIndex map;
    for (const OperatorDesc& row : s_operatorTable) map.emplace(row.symbol, &row);
    return map;
  }();
  return index;
}

// The lookups share the process's one index: temporary compilers (constant
// expressions, the type reader) build nothing.
LCompiler::LCompiler(LVirtualMachine* machine, LStringParser* parser)
    : m_mapReservedWords(&GetReservedWordIndex()),
      m_mapOperators(&GetOperatorIndex()),
      m_vm(machine),
      m_pParser(parser) {}

// Clears the thread's current compiler only if it is this one: a temporary compiler that was never
// made current leaves the outer one registered. Without the reset the thread's state would keep a
// pointer to a destroyed object, and the next static report would go through it.
LCompiler::~LCompiler() {
  LThreadState& state = CurrentThreadState();
  if (state.compiler == this) state.compiler = nullptr;
}

void LCompiler::SetCurrent() { CurrentThreadState().compiler = this; }

// Registers a given compiler for this thread, or none with null. The former one is not returned,
// so a caller that means to put it back reads GetCurrent first. With null registered,
// ReportErrorOnCurrent throws a script exception and ReportWarningOnCurrent does nothing.
void LCompiler::SetCurrent(LCompiler* compiler) { CurrentThreadState().compiler = compiler; }

LCompiler* LCompiler::GetCurrent() { return CurrentThreadState().compiler; }

// Gives the word's token code, or -1 when it is not reserved. Code 0 is a real word ("@import"),
// so callers compare with -1 or test for a negative value, not for zero.
int32_t LCompiler::FindReservedWord(std::u16string_view word) const {
  auto found = m_mapReservedWords->find(word);
  return found == m_mapReservedWords->end() ? -1 : found->second->code;
}

// Gives the operator's code by its exact symbol, or -1 when there is none. The result can go
// straight to GetOperatorDesc, which answers null for -1.
int32_t LCompiler::FindOperator(std::u16string_view symbol) const {
  auto found = m_mapOperators->find(symbol);
  return found == m_mapOperators->end() ? -1 : found->second->code;
}

// Gives the modifier bits or the primitive type code of a token: 34 ("static") gives 0x100, while
// 48 ("ubyte") and 58 ("uint8") both give 2. Words without a value give 0, and so does a code
// outside the table, including the -1 of a failed FindReservedWord.
uint32_t LCompiler::GetReservedWordValue(int32_t code) {
  return code >= 0 && code < kReservedWordCount ? s_reservedWordTable[code].value : 0;
}

namespace {

// The compiler whose OutputMessage runs on this thread. A report that the
// output itself raises on that compiler (a sink that reports back) is
// dropped: it would otherwise output again, without end.
thread_local const LCompiler* t_outputting = nullptr;

// Marks a compiler as outputting for the lifetime of the scope. The former mark is put back rather
// than cleared, so when a sink runs a second compiler that reports, the first is still marked once
// the inner output ends. The destructor does this on an exception too. Copying is ruled out
// because each copy would restore the mark again.
class OutputScope {
 public:
  explicit OutputScope(const LCompiler* compiler) : m_saved(t_outputting) { t_outputting = compiler; }
  ~OutputScope() { t_outputting = m_saved; }
  OutputScope(const OutputScope&) = delete;
  OutputScope& operator=(const OutputScope&) = delete;

 private:
  const LCompiler* m_saved;
};

}  // namespace

// Reports the first error of a statement and drops the ones that follow from it, until
// m_errStatement is zero again. The parameters fill the message's %(0) and %(1); either may be
// null.
void LCompiler::OnError(int32_t code, const char16_t* param0, const char16_t* param1) {
  if (m_errStatement != 0 || t_outputting == this) return;
  const LString line = FormatMessage(u"error", code, param0, param1);
  // Set before the output and held to the end of the function, so a report raised by the sink on
  // this compiler returns at the check above and changes neither the count nor m_errStatement.
  OutputScope scope(this);
  OutputMessage(line);
  m_nErrors++;
  // The code doubles as the mark that this statement has failed; from here on OnError and
  // OnWarning return at once for it.
  m_errStatement = code;
}

void LCompiler::OnWarning(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1) {
  // A warning is dropped after an error in the same statement, or when its level is above the
  // limit: with m_nWarningLevel at 2, level 2 is printed and level 3 is not. Dropped warnings are
  // not counted. Unlike an error, a printed one leaves m_errStatement alone, so a statement can
  // give several.
  if (m_errStatement != 0 || level > m_nWarningLevel || t_outputting == this) return;
  const LString line = FormatMessage(u"warning", code, param0, param1);
  OutputScope scope(this);
  OutputMessage(line);
  m_nWarnings++;
}

// Gives "name(line:column)" for the parser's position, the bare file name when the position is at
// or past the end of the text, and an empty string without a parser. Lines count from 1 and
// columns from 0.
LString LCompiler::GetSourceLocation() {
  if (!m_pParser) return LString();
  std::u16string location = m_pParser->GetFileName();
  // Inside the text the line is 1 or more, on the first line too; at or
  // past the end nothing is found.
  // Many messages in a long text would each count its lines from the
  // start; the last position's line is counted on from instead.
  const uint32_t index = m_pParser->GetIndex();
  const std::u16string& text = *m_pParser;
  if (index < text.size()) {
    LineMark& mark = m_lineMark;
    if (mark.parser != m_pParser || mark.text != text.data() || mark.size != text.size() || mark.index > index)
      mark = LineMark{m_pParser, text.data(), text.size(), 0, 1, 0};
    // Newlines before the position are counted, not one at the position itself, which still
    // belongs to the line it ends. In "ab\ncd" index 4 passes the newline at 2, so the line
    // becomes 2 and its start 3, and the location reads (2:1). Index 2 gives (1:2).
    for (size_t i = mark.index; i < index; i++) {
      if (text[i] == u'\n') {
        mark.line++;
        mark.start = static_cast<int64_t>(i + 1);
      }
    }
    // Stored after the loop, so the next message scans only the text between the two positions.
    mark.index = index;
    location += u'(';
    location += LString().IntegerOf(mark.line);
    location += u':';
    location += LString().IntegerOf(static_cast<int64_t>(index) - mark.start);
    location += u')';
  }
  return LString(location);
}

// Builds the whole line: location, colon, message text, newline, as in "name(2:1):error: syntax
// error". The colon is left out when there is no location, so the line does not begin with one.
LString LCompiler::FormatMessage(const char16_t* kind, int32_t code, const char16_t* param0, const char16_t* param1) {
  std::u16string line = GetSourceLocation();
  if (!line.empty()) line += u':';
  line += FormatMessageText(kind, code, param0, param1);
  line += u'\n';
  return LString(line);
}

void LCompiler::OutputMessage(const LString& line) {
  // Held in a local so that the pointer from c_str stays valid during the trace call. The text is
  // passed as an argument to "%s", not as the format, because source names and messages may
  // contain percent signs.
  const std::string text = line.ToMultiByte();
  // With no sink installed the line goes to the debug output, so a source
  // with errors is never compiled in silence.
  if (HasTraceSink()) {
    TraceOutput("%s\n", text.c_str());
  } else {
    MSystem::Trace("%s\n", text.c_str());
  }
}

// Reports an error from code that has no compiler at hand: to the thread's current compiler, or as
// a script exception when there is none.
void LCompiler::ReportErrorOnCurrent(int32_t code, const char16_t* param0, const char16_t* param1) {
  if (LCompiler* compiler = GetCurrent()) {
    // A report raised by the compiler's own output leaves its state alone.
    if (t_outputting == compiler) return;
    // Lifts the one-error-per-statement limit for this report, so it is printed and counted even
    // after an earlier error in the statement. The check above has to come first: a report from
    // within the output would otherwise clear the state and then be dropped by OnError.
    compiler->m_errStatement = 0;
    compiler->OnError(code, param0, param1);
    return;
  }
  // Without a compiler the text becomes a script exception of the thread's
  // current context, of no particular class.
  const LString text = FormatMessageText(u"error", code, param0, param1);
  // The exception text has the "error: " prefix but no source location or line end, as there is no
  // parser to ask.
  LContext::ThrowExceptionOnCurrent(text.c_str(), nullptr);
}

// Without a current compiler a warning is dropped; only errors turn into exceptions. The
// statement's error state is not cleared here, so the usual limits of OnWarning apply.
void LCompiler::ReportWarningOnCurrent(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1) {
  if (LCompiler* compiler = GetCurrent()) compiler->OnWarning(code, level, param0, param1);
}

// Puts the kind, the message and its parameters together so that a given parameter shows up even
// when the text has no place for it. For "undefined symbol" with kind "error", "foo" and "bar",
// the result is "error: 'foo' : undefined symbol (bar)". A null kind leaves out the prefix; a null
// or empty parameter adds nothing around the text.
LString LCompiler::FormatMessageText(const char16_t* kind, int32_t code, const char16_t* param0,
                                     const char16_t* param1) {
  const char16_t* format = GetLocalMessageText(code);
  const std::u16string text = format;
  const bool has0 = param0 && *param0;
  const bool has1 = param1 && *param1;
  std::u16string out;
  if (kind) {
    out = kind;
    out += u": ";
  }
  // The test looks at the unformatted text chosen for this language, since after formatting the
  // placeholder is gone. "'%(0)' not found" has a place for the name, so it gets no prefix.
  if (has0 && text.find(u"%(0)") == std::u16string::npos) {
    out += u'\'';
    out += param0;
    out += u"' : ";
  }
  // Both parameters are passed in every case, null ones as empty strings, so their positions match
  // %(0) and %(1) even when only the second is given.
  std::u16string body = LString::Format(format, std::vector<LString>{LString(param0 ? param0 : u""),
                                                                     LString(param1 ? param1 : u"")});
  if (has1 && text.find(u"%(1)") == std::u16string::npos) {
    body += u" (";
    body += param1;
    body += u')';
  }
  out += body;
  return LString(out);
}

// An unknown code gives an empty text, not null; FormatMessageText builds a string from the result
// without a check.
const char16_t* LCompiler::GetMessageText(int32_t code) {
  return code >= 0 && code < kMessageCount ? s_messageTable[code].text : u"";
}

const char16_t* LCompiler::GetLocalMessageText(int32_t code) {
  // The range check guards the read of the English table. Another language, or a code out of
  // range, falls through to GetMessageText, which does its own check.
  if (MSystem::g_languageTarget == MSystem::LANGUAGE_ENGLISH && code >= 0 && code < kMessageCount)
    return kEnglishMessageTexts[code];
  return GetMessageText(code);
}

// Gives the operator's row, or null for a code out of range, which callers have to test for. The
// row belongs to the static table and is not to be freed.
const LCompiler::OperatorDesc* LCompiler::GetOperatorDesc(int32_t code) {
  return code >= 0 && code < kOperatorCount ? &s_operatorTable[code] : nullptr;
}

}  // namespace Vantor
