// Register-passing entry points of the text helpers
// (s3d_composer_value_text_adapters.h).
#include "common/mirelglx/render/composer/s3d_composer_value_text_adapters.h"

using namespace MirelGL;

extern "C" {

// The helpers take out by reference, so the null test must come first; && keeps a null from being
// dereferenced. A null text is passed on, and the helper answers false for it.
bool mglxComposerParseMatrixText(const char16_t* text, S3DMatrix* out) { return out && ParseMatrixText(*out, text); }
bool mglxComposerParseVectorText(const char16_t* text, S3DVector* out) { return out && ParseVectorText(*out, text); }
bool mglxComposerParseScalarText(const char16_t* text, double* out) { return out && ParseScalarText(*out, text); }
bool mglxComposerParseIntegerText(const char16_t* text, int32_t* out) { return out && ParseIntegerText(*out, text); }
bool mglxComposerParseBooleanText(const char16_t* text, bool* out) { return out && ParseBooleanText(*out, text); }

bool mglxComposerParseRealsText(const char16_t* text, double* out, uint32_t count) {
  // A count of 0 answers true even for a null text, since zero numbers were wanted and zero were
  // read.
  return out && ParseRealsText(out, count, text);
}

void mglxComposerFormatMatrixText(MSystem::SString* out, const S3DMatrix* value) {
  // With either pointer null the string keeps its old content; it is not emptied.
  if (out && value) FormatMatrixText(*out, *value);
}

void mglxComposerFormatVectorText(MSystem::SString* out, const S3DVector* value) {
  if (out && value) FormatVectorText(*out, *value);
}

void mglxComposerFormatScalarText(MSystem::SString* out, double value) {
  if (out) FormatScalarText(*out, value);
}

void mglxComposerFormatIntegerText(MSystem::SString* out, int32_t value) {
  if (out) FormatIntegerText(*out, value);
}

void mglxComposerFormatBooleanText(MSystem::SString* out, bool value) {
  if (out) FormatBooleanText(*out, value);
}

void mglxComposerFormatRealsText(MSystem::SString* out, const double* values, uint32_t count) {
  // A null array is accepted when count is 0: the helper then empties the string and never reads
  // values.
  if (out && (values || !count)) FormatRealsText(*out, values, count);
}

uint32_t mglxComposerColorFromVector(const S3DVector* value) {
  // A null vector gives 0, which the caller cannot tell from black.
  uint32_t color = 0;
  if (value) S3DColorFromVector(color, *value);
  return color;
}

void mglxComposerVectorFromColor(S3DVector* out, uint32_t color) {
  if (out) S3DVectorFromColor(*out, color);
}

}  // extern "C"
