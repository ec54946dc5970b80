// Text forms of the composer's values, shared by every composition class,
// and the packing of colour properties.
//
// Numbers are read with SStringParser's number test and real reader, so they
// may be separated by any white space or by nothing a number cannot hold.
// Reals are written without the process locale: "%f" fields with six
// decimals, scalars in SetNumber's automatic form ("2.", "0.25").
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

bool ParseMatrixText(S3DMatrix& out, const char16_t* text);
bool ParseVectorText(S3DVector& out, const char16_t* text);
bool ParseScalarText(double& out, const char16_t* text);
// The whole text as a signed decimal that fits 32 bits.
bool ParseIntegerText(int32_t& out, const char16_t* text);
// The whole text as a signed decimal that fits 64 bits, blanks (codes up
// to 32) anywhere and one sign before the digits, as the document's own
// integer reader takes it; false past 64 bits, where that reader wraps.
bool ParseWholeNumberText(int64_t& out, const char16_t* text);
// An integer attribute of an element: def when it is missing; def and
// *malformed set when it is there but is no number or is past 64 bits.
int64_t S3DReadAttrWholeNumber(MSystem::SXMLDocument& element, const char16_t* name, int64_t def,
                               bool* malformed = nullptr);
// Exactly "true" or "false".
bool ParseBooleanText(bool& out, const char16_t* text);
// True when count numbers were read; on failure out may hold some.
bool ParseRealsText(double* out, uint32_t count, const char16_t* text);

void FormatMatrixText(MSystem::SString& out, const S3DMatrix& value);
void FormatVectorText(MSystem::SString& out, const S3DVector& value);
void FormatScalarText(MSystem::SString& out, double value);
void FormatIntegerText(MSystem::SString& out, int32_t value);
void FormatBooleanText(MSystem::SString& out, bool value);
void FormatRealsText(MSystem::SString& out, const double* values, uint32_t count);

// 0x00RRGGBB from (red, green, blue) in x, y, z: each rounded in single
// precision to nearest, ties to even, NaN 0, clamped to 0..255.
uint32_t& S3DColorFromVector(uint32_t& out, const S3DVector& value);
// The three bytes as doubles 0..255 (no scaling).
S3DVector& S3DVectorFromColor(S3DVector& out, uint32_t color);

}  // namespace MirelGL
