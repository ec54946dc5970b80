/*
 * Handles each report from a text reader by dropping it, tracing it or keeping it, depending on
 * the receiving class. The tracer formats and forgets; the logger first builds a record from the
 * parser's current position, stores it in a list that owns it, and traces only when its flags are
 * on. Reports must arrive while the parser still stands at the place in question, because position
 * and line text are read from it during the call.
 */
#include "system/s_parser_error.h"

#include "system/s_string_parser.h"
#include "system/s_trace.h"

namespace MSystem {

// The derived records point to their base's record, yet the type questions below compare records
// one by one, so a class added to the chain needs its own tests there.
ZSLRuntimeClass SParserErrorInterface::m_RuntimeClass = {"MSystem::SParserErrorInterface", nullptr, nullptr};
ZSLRuntimeClass SParserErrorTracer::m_RuntimeClass = {"MSystem::SParserErrorTracer",
                                                      &SParserErrorInterface::m_RuntimeClass, nullptr};
ZSLRuntimeClass SParserErrorLogger::m_RuntimeClass = {"MSystem::SParserErrorLogger",
                                                      &SParserErrorTracer::m_RuntimeClass, nullptr};

namespace {

// The text in the ANSI code page, zero-terminated.
SArray<unsigned char> Narrow(const SString& text) { return text.ToMultiByteString(); }

// The pointer leads into the array, so the array must outlive its use; a null array gives an empty
// text, which %s can print.
const char* NarrowText(const SArray<unsigned char>& bytes) {
  return bytes.IsNull() ? "" : reinterpret_cast<const char*>(bytes.GetData());
}

// Compares the addresses of the names, not their letters: another record matches only when it
// shares this very name pointer.
bool IsInterfaceName(const ZSLRuntimeClass* rc) {
  return rc && rc->m_pszClassName == SParserErrorInterface::m_RuntimeClass.m_pszClassName;
}

}  // namespace

void SParserErrorInterface::OnError(SStringParser&, const char16_t*) {}

void SParserErrorInterface::OnWarning(SStringParser&, const char16_t*) {}

// --- tracer

void SParserErrorTracer::OnError(SStringParser& parser, const char16_t* message) {
  SArray<unsigned char> text = Narrow(SString(message));
  // A parser of a named file gives the place: "<name> error: file(line): ".
  const char16_t* file = parser.GetFileName();
  if (!file || !*file) {
    Trace("%s error: %s\n", GetTracerName(), NarrowText(text));
    return;
  }
  SString lineText;
  uint32_t index = parser.GetPosition();
  const int32_t line = parser.GetLineString(lineText, index);
  SArray<unsigned char> name = Narrow(SString(file));
  Trace("%s error: %s(%d): %s\n", GetTracerName(), NarrowText(name), line, NarrowText(text));
}

void SParserErrorTracer::OnWarning(SStringParser&, const char16_t*) {}

const ZSLRuntimeClass* SParserErrorTracer::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* SParserErrorTracer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool SParserErrorTracer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || rc == &SParserErrorInterface::m_RuntimeClass;
}

SParserErrorInterface* SParserErrorTracer::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc == &m_RuntimeClass || IsInterfaceName(rc) ? this : nullptr;
}

const char* SParserErrorTracer::GetTracerName() const { return "parser"; }

// --- logger

SParserErrorLogger::~SParserErrorLogger() = default;

const ZSLRuntimeClass* SParserErrorLogger::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* SParserErrorLogger::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool SParserErrorLogger::IsKindOf(const ZSLRuntimeClass* rc) const {
  return rc == &m_RuntimeClass || SParserErrorTracer::IsKindOf(rc);
}

SParserErrorInterface* SParserErrorLogger::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc == &m_RuntimeClass || rc == &SParserErrorTracer::m_RuntimeClass || IsInterfaceName(rc) ? this : nullptr;
}

// The caller must hand the record to a list, since nothing here frees it. The user value is
// stamped in now, so a later SetUserValue affects only records made after it.
SParserErrorRecord* SParserErrorLogger::MakeRecord(SStringParser& parser, const char16_t* message) const {
  SParserErrorRecord* record = new SParserErrorRecord;
  record->fileName.SetString(parser.GetFileName() ? parser.GetFileName() : u"");
  uint32_t index = parser.GetPosition();
  record->line = parser.GetLineString(record->lineText, index);
  // GetLineString has turned the index from a text position into the column, so this must come
  // after that call.
  record->column = static_cast<int32_t>(index);
  record->message.SetString(message ? message : u"");
  record->userValue = m_nUserValue;
  return record;
}

void SParserErrorLogger::OnError(SStringParser& parser, const char16_t* message) {
  SParserErrorRecord* record = MakeRecord(parser, message);
  m_errors.Add(record);
  if (!m_bTraceErrors) return;
  SArray<unsigned char> text = Narrow(record->message);
  Trace("%s error: %s\n", GetTracerName(), NarrowText(text));
  SArray<unsigned char> line = Narrow(record->lineText);
  Trace("(%d行 %d桁):%s\n", record->line, record->column, NarrowText(line));
}

void SParserErrorLogger::OnWarning(SStringParser& parser, const char16_t* message) {
  SParserErrorRecord* record = MakeRecord(parser, message);
  m_warnings.Add(record);
  if (!m_bTraceWarnings) return;
  SArray<unsigned char> text = Narrow(record->message);
  Trace("%s warning: %s\n", GetTracerName(), NarrowText(text));
}

// Pointers obtained from GetErrorAt or GetWarningAt are invalid afterwards; the user value and the
// trace flags stay.
void SParserErrorLogger::ClearMessages() {
  m_errors.RemoveAll();
  m_warnings.RemoveAll();
}

}  // namespace MSystem
