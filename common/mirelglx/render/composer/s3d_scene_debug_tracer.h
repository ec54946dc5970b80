// MirelGL::S3DSceneDebugTracer: the parser-error sink made on the stack
// around one parse of a scene document or script, handing each report to
// its target: the error operation with (message, file, line, line text),
// then the formatted lines to the target's output.
//
// Formats: "error:%s\n%s(%d行 %d桁):%s\n" (message, file, line, column,
// line text), or "error:%s\n" when the line text is empty; warnings the
// same without "error:" and without the error operation. The line text
// is the parser's current line without its line break; line and column
// count from 1. Without a target nothing is reported.
#pragma once
#include <cstdint>

#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DSceneDebugTracer : public MSystem::SParserErrorInterface {
 public:
  // What receives the reports (not owned).
  class Target {
   public:
    virtual ~Target() = default;
    virtual void OnError(const char16_t* message, const char16_t* file, int32_t line, const char16_t* text) = 0;
    virtual void Output(const char16_t* text) = 0;
  };

  explicit S3DSceneDebugTracer(Target* target) : m_pTarget(target) {}

  void OnError(MSystem::SStringParser& parser, const char16_t* message) override;
  void OnWarning(MSystem::SStringParser& parser, const char16_t* message) override;

  static ZSLRuntimeClass m_RuntimeClass;
  virtual const ZSLRuntimeClass* GetRuntimeClass() const;
  virtual const char* GetClassName() const;
  virtual bool IsKindOf(const ZSLRuntimeClass* rc) const;
  virtual MSystem::SParserErrorInterface* DynamicCast(const ZSLRuntimeClass* rc);

  // The report lines of one message (the formats above), for callers that
  // report outside a parse.
  static MSystem::SString FormatReport(bool error, const char16_t* message, const char16_t* file, int32_t line,
                                       int32_t column, const char16_t* text);

 private:
  void Report(MSystem::SStringParser& parser, const char16_t* message, bool error);

  Target* m_pTarget;
};

}  // namespace MirelGL
