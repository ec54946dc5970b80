// The text helpers of the value protocol as plain entry points for callers
// that pass every argument in registers (generated code, script bindings):
// pointers and scalars only, C names, no behaviour of their own (each
// forwards to its helper in s3d_composer_value_text.h; a null pointer
// answers false or does nothing).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

extern "C" {
bool mglxComposerParseMatrixText(const char16_t* text, MirelGL::S3DMatrix* out);
bool mglxComposerParseVectorText(const char16_t* text, MirelGL::S3DVector* out);
bool mglxComposerParseScalarText(const char16_t* text, double* out);
bool mglxComposerParseIntegerText(const char16_t* text, int32_t* out);
bool mglxComposerParseBooleanText(const char16_t* text, bool* out);
bool mglxComposerParseRealsText(const char16_t* text, double* out, uint32_t count);
void mglxComposerFormatMatrixText(MSystem::SString* out, const MirelGL::S3DMatrix* value);
void mglxComposerFormatVectorText(MSystem::SString* out, const MirelGL::S3DVector* value);
void mglxComposerFormatScalarText(MSystem::SString* out, double value);
void mglxComposerFormatIntegerText(MSystem::SString* out, int32_t value);
void mglxComposerFormatBooleanText(MSystem::SString* out, bool value);
void mglxComposerFormatRealsText(MSystem::SString* out, const double* values, uint32_t count);
uint32_t mglxComposerColorFromVector(const MirelGL::S3DVector* value);
void mglxComposerVectorFromColor(MirelGL::S3DVector* out, uint32_t color);
}
