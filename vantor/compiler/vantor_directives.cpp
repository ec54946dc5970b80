// Source directives: each takes the rest of its line. @import loads a native
// module, @include compiles another source here, @error and @todo report
// the line's text.
#include <memory>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The name at the start of a directive's line: quoted (msgUnclosedString when the quote
// does not close, the text read kept) or up to white space. msgSyntaxError with the
// directive's word when there is none.
bool ReadDirectiveName(LCompiler& compiler, LStringParser& line, const char16_t* directive, LString& name) {
  line.PassSpace();
  if (line.CurrentChar() == u'"') {
    line.SkipIndex(1);
    if (line.NextStringTermByChars(name, u"\"") != u'"') compiler.OnError(msgUnclosedString, nullptr, nullptr);
  } else {
    line.NextStringTermBySpace(name);
  }
  if (!name.empty()) return true;
  compiler.OnError(msgSyntaxError, directive, nullptr);
  return false;
}

// The directive's messages point at its start rather than the next line:
// the parser's index stands there while they are made.
class AtDirective {
 public:
  AtDirective(LStringParser& parser, uint32_t start) : m_parser(parser), m_after(parser.GetIndex()) {
    if (start < m_after) parser.SeekIndex(start);
  }
  ~AtDirective() { m_parser.SeekIndex(m_after); }
  AtDirective(const AtDirective&) = delete;
  AtDirective& operator=(const AtDirective&) = delete;

 private:
  LStringParser& m_parser;
  uint32_t m_after;
};

}  // namespace

void LCompiler::ParseImport(LStringParser& parser, int32_t, const NamespaceList*) {
  LString text;
  parser.NextLine(text);
  AtDirective at(parser, m_iStatementPos);
  LStringParser line(text);
  LString name;
  if (!ReadDirectiveName(*this, line, u"@import", name) || !m_vm) return;
  LModuleProducer& producer = m_vm->GetModuleProducer();
  // Imported before: done, whatever follows.
  if (producer.FindModule(name.c_str())) return;
  if (std::shared_ptr<LModule> module = producer.LoadModule(name.c_str())) {
    auto package = std::make_shared<LPackage>(LPackage::kindModule, name.c_str());
    m_vm->AddPackage(package);
    LPackage::Current current(package.get());
    module->ImportTo(*m_vm);
  } else {
    OnError(msgModuleNotFound, name.c_str(), nullptr);
  }
  if (line.PassSpace()) OnError(msgExtraText, nullptr, nullptr);
}

void LCompiler::ParseInclude(LStringParser& parser, int32_t, const NamespaceList*) {
  LString text;
  parser.NextLine(text);
  AtDirective at(parser, m_iStatementPos);
  LStringParser line(text);
  LString name;
  if (!ReadDirectiveName(*this, line, u"@include", name)) return;
  const std::shared_ptr<LDirectory> directory = parser.GetDirectory();
  IncludeSource(name, directory.get());
}

void LCompiler::ParseErrorDirective(LStringParser& parser, int32_t, const NamespaceList*) {
  LString text;
  parser.NextLine(text);
  AtDirective at(parser, m_iStatementPos);
  LStringParser line(text);
  line.PassSpace();
  LString rest;
  if (line.GetIndex() < line.GetEnd()) rest.assign(line, line.GetIndex(), line.GetEnd() - line.GetIndex());
  OnError(msgFreeText, rest.c_str(), nullptr);
}

void LCompiler::ParseTodoDirective(LStringParser& parser, int32_t, const NamespaceList*) {
  LString text;
  parser.NextLine(text);
  AtDirective at(parser, m_iStatementPos);
  OnWarning(msgFreeText, 3, text.c_str(), nullptr);
}

}  // namespace Vantor
