// Receivers of the errors and warnings that text readers report.
//
//   SParserErrorInterface  accepts reports and does nothing
//   SParserErrorTracer     traces each error: "<name> error: <message>",
//                          "<name> error: <file>(<line>): <message>" when
//                          the parser reads a named file
//   SParserErrorLogger     keeps every report as a record with the file
//                          name, line, column and line text of the parser's
//                          position; optionally traces them as well
//
// Messages are wide texts; the trace receives them in the ANSI code page
// (Shift-JIS). Neither the interface nor the tracer has a virtual
// destructor; the logger adds one after its other slots.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SStringParser;

class SParserErrorInterface {
 public:
  virtual void OnError(SStringParser& parser, const char16_t* message);
  virtual void OnWarning(SStringParser& parser, const char16_t* message);

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  SParserErrorInterface* DynamicCast(const ZSLRuntimeClass* rc) {
    return rc && rc->m_pszClassName == m_RuntimeClass.m_pszClassName ? this : nullptr;
  }
};


class SParserErrorTracer : public SParserErrorInterface {
 public:
  void OnError(SStringParser& parser, const char16_t* message) override;
  void OnWarning(SStringParser& parser, const char16_t* message) override;

  static ZSLRuntimeClass m_RuntimeClass;
  virtual const ZSLRuntimeClass* GetRuntimeClass() const;
  virtual const char* GetClassName() const;
  virtual bool IsKindOf(const ZSLRuntimeClass* rc) const;
  virtual SParserErrorInterface* DynamicCast(const ZSLRuntimeClass* rc);
  // The name at the start of each trace line.
  virtual const char* GetTracerName() const;
};

// One report, owned by the logger's list that holds it.
struct SParserErrorRecord {
  SString fileName;  // empty when the parser had none
  int32_t line = 0;     // 1-based
  int32_t column = 0;   // 1-based
  SString lineText;  // the whole line, with its line break
  SString message;
  int32_t userValue = 0;
};

class SParserErrorLogger : public SParserErrorTracer {
 public:
  SParserErrorLogger() = default;
  SParserErrorLogger(const SParserErrorLogger&) = delete;
  SParserErrorLogger& operator=(const SParserErrorLogger&) = delete;

  void OnError(SStringParser& parser, const char16_t* message) override;
  void OnWarning(SStringParser& parser, const char16_t* message) override;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  SParserErrorInterface* DynamicCast(const ZSLRuntimeClass* rc) override;
  virtual ~SParserErrorLogger();

  void EnableTrace() {
    m_bTraceErrors = true;
    m_bTraceWarnings = true;
  }
  void SetUserValue(int32_t value) { m_nUserValue = value; }
  int32_t GetUserValue() const { return m_nUserValue; }
  bool IsTracingErrors() const { return m_bTraceErrors; }
  bool IsTracingWarnings() const { return m_bTraceWarnings; }
  uint32_t GetErrorCount() const { return m_errors.GetLength(); }
  uint32_t GetWarningCount() const { return m_warnings.GetLength(); }
  SParserErrorRecord* GetErrorAt(uint32_t i) const { return m_errors.GetAt(i); }
  SParserErrorRecord* GetWarningAt(uint32_t i) const { return m_warnings.GetAt(i); }
  void AddError(SParserErrorRecord* record) { m_errors.Add(record); }
  void AddWarning(SParserErrorRecord* record) { m_warnings.Add(record); }
  // Deletes every record; the lists keep their storage.
  void ClearMessages();

 private:
  SParserErrorRecord* MakeRecord(SStringParser& parser, const char16_t* message) const;

  SObjectArray<SParserErrorRecord> m_errors;
  SObjectArray<SParserErrorRecord> m_warnings;
  int32_t m_nUserValue = 0;
  bool m_bTraceErrors = false;
  bool m_bTraceWarnings = false;
};

}  // namespace MSystem
