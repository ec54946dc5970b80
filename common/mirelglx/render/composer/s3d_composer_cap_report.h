// MirelGL::S3DComposerCapReport: a composer's output as the report of a
// count refused at its cap (SceneLimits::WithinCap). Each refusal is one
// error line of the composer, with the text it is about (an item's name,
// say) when there is one, or one line of its log where the caller's other
// refusals go there (the bake's); without a composer nothing is written.
#pragma once
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

class S3DComposerCapReport final : public SceneLimits::CapReport {
 public:
  enum Output { toErrors, toLog };
  explicit S3DComposerCapReport(S3DSceneComposer* composer, Output output = toErrors, const char16_t* text = nullptr)
      : m_pComposer(composer), m_output(output), m_pText(text) {}
  void WriteCapLine(const char16_t* line) override {
    if (!m_pComposer) return;
    if (m_output == toLog)
      m_pComposer->OutputLog(line);
    else
      m_pComposer->OutputError(line, nullptr, 0, m_pText);
  }

 private:
  S3DSceneComposer* m_pComposer;
  Output m_output;
  const char16_t* m_pText;
};

}  // namespace MirelGL
