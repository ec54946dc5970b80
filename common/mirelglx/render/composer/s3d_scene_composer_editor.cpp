// S3DCompositionEditorInterface: a property value from text by its type
// code (s3d_scene_composer.h).
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace MirelGL {

// Turns a text into a typed property value and hands it to the setter that belongs to its type
// code. SetParameterText parses into a local first and calls the setter after the parse succeeds,
// so a bad text answers false with no setter called. The frame and edit-step operations are
// do-nothing defaults: GetEditFrame answers false and leaves its argument as it was.
ZSL_IMPLEMENT_NAMED_CLASS(S3DCompositionEditorInterface, "MirelGL::S3DCompositionEditorInterface")

bool S3DCompositionEditorInterface::GetEditFrame(int32_t&) { return false; }
void S3DCompositionEditorInterface::BeginEditStep(const char16_t*) {}
void S3DCompositionEditorInterface::EndEditStep() {}

bool S3DCompositionEditorInterface::SetParameterText(uint32_t index, uint32_t type, const char16_t* text) {
  // This bound also keeps kCounts[type - 13] below within its three entries.
  if (type > 15 || !text) return false;
  switch (type) {
    case 0:
    case 4: {
      S3DMatrix m;
      if (!ParseMatrixText(m, text)) return false;
      SetMatrixParameter(index, m);
      return true;
    }
    case 6: {
      double v = 0.0;
      if (!ParseScalarText(v, text)) return false;
      SetScalarParameter(index, v);
      return true;
    }
    case 7: {
      int32_t v = 0;
      if (!ParseIntegerText(v, text)) return false;
      SetIntegerParameter(index, v);
      return true;
    }
    case 8: {
      bool v = false;
      if (!ParseBooleanText(v, text)) return false;
      SetBooleanParameter(index, v);
      return true;
    }
    case 9:
    case 10:
    case 11:
    case 12:
      SetTextParameter(index, text);
      return true;
    case 13:
    case 14:
    case 15: {
      // Sixteen, four or two reals.
      static constexpr uint32_t kCounts[] = {16, 4, 2};
      double v[16] = {};
      // Type 13 reads 16 reals, 14 reads 4 and 15 reads 2.
      const uint32_t count = kCounts[type - 13];
      if (!ParseRealsText(v, count, text)) return false;
      SetRealsParameter(index, v, count);
      return true;
    }
    // Codes 1, 2, 3 and 5 arrive here and are read as vectors.
    default: {
      S3DVector v;
      if (!ParseVectorText(v, text)) return false;
      SetVectorParameter(index, v);
      return true;
    }
  }
}

}  // namespace MirelGL
