// S3DSceneDebugTracer (s3d_scene_debug_tracer.h).
#include "common/mirelglx/render/composer/s3d_scene_debug_tracer.h"

#include <string>

#include "system/s_string_parser.h"

namespace MirelGL {

// Passes parser errors and warnings on to a target, as separate fields for errors and as formatted
// text for both kinds. OnError and OnWarning meet in Report, which takes the position from the
// parser, and FormatReport builds the text without needing a parser.
ZSLRuntimeClass S3DSceneDebugTracer::m_RuntimeClass = {"MirelGL::S3DSceneDebugTracer",
                                                        &MSystem::SParserErrorInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DSceneDebugTracer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DSceneDebugTracer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DSceneDebugTracer::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
MSystem::SParserErrorInterface* S3DSceneDebugTracer::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? this : nullptr;
}

namespace {

// The digits and the minus sign are ASCII, so each char widens to one UTF-16 unit unchanged.
std::u16string Decimal(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

MSystem::SString S3DSceneDebugTracer::FormatReport(bool error, const char16_t* message, const char16_t* file,
                                                   int32_t line, int32_t column, const char16_t* text) {
  std::u16string out = error ? u"error:" : u"";
  out += message ? message : u"";
  out += u"\n";
  // Null or empty line text drops the whole location part, file and numbers included; the message
  // line still goes out.
  if (text && *text) {
    out += file ? file : u"";
    out += u"(" + Decimal(line) + u"行 " + Decimal(column) + u"桁):";
    out += text;
    out += u"\n";
  }
  return MSystem::SString(out.c_str(), static_cast<int32_t>(out.size()));
}

void S3DSceneDebugTracer::Report(MSystem::SStringParser& parser, const char16_t* message, bool error) {
  if (!m_pTarget) return;
  MSystem::SString lineText;
  uint32_t column = parser.GetPosition();
  // column goes in as the parser's position; its value after the call is what the report shows.
  const int32_t line = parser.GetLineString(lineText, column);
  // The line without its break: the formats end the line themselves.
  std::u16string text(lineText.GetString() ? lineText.GetString() : u"", lineText.GetTextLength());
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  // A null file name becomes empty, so the target gets a valid string.
  const char16_t* file = parser.GetFileName() ? parser.GetFileName() : u"";
  // The fields go out before the text, so a target sees the error first and its printed form
  // second.
  if (error) m_pTarget->OnError(message ? message : u"", file, line, text.c_str());
  const MSystem::SString report = FormatReport(error, message, file, line, static_cast<int32_t>(column), text.c_str());
  m_pTarget->Output(report.GetString());
}

void S3DSceneDebugTracer::OnError(MSystem::SStringParser& parser, const char16_t* message) {
  Report(parser, message, true);
}

void S3DSceneDebugTracer::OnWarning(MSystem::SStringParser& parser, const char16_t* message) {
  Report(parser, message, false);
}

}  // namespace MirelGL
