// The XML model file: the text forms its reader and writer share.
//
// Number lists are element texts of values separated by white space. The
// writer's forms:
//  - real list: each value "d.dddddddd" (eight digits after the point,
//    correctly rounded) with "e+n" / "e-n" for a decimal exponent other
//    than 0; a space before every value but the first of a line, a line
//    feed after every k-th value (so a list whose length is a multiple of
//    k ends with a line feed);
//  - integer list: each value followed by a space, the 9th of each nine by
//    a line feed instead;
//  - colour list: two words per vertex in upper-case hexadecimal, six
//    digits when the top byte is 0, else eight (so alpha survives); a space
//    after the first, and after the second a space or, for every 4th
//    vertex, a line feed.
// The readers take at most a given number of values and stop at the first
// token that is not a number; they never read more than the text holds.
#pragma once
#include <cstdint>
#include <vector>

#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

struct S4DFloatMatrix;
struct S3DBonePhysicsParameters;

namespace XMLModelFormat {

inline constexpr const char16_t* extension = u"xmlmdf";
inline constexpr const char16_t* mimeType = u"application/x-xmlmdf";
inline constexpr const char16_t* defaultImageMimeType = u"image/x-zri";
inline constexpr const char16_t* defaultImageExtension = u".zri";

// Keyword tables (each ends with a null keyword).
extern const MSystem::KEYWORD_ENTRY primitiveTypes[];  // "point" 0, "line" 2, "triangle" 4
extern const MSystem::KEYWORD_ENTRY boneFlags[];       // "physics", "no_collision", "track_pos"
extern const MSystem::KEYWORD_ENTRY ikFlags[];         // "min_bent" ... "ik_terminate"

// Indices per primitive of a type code 0 to 5 (3 for any other).
uint32_t IndicesPerPrimitive(int32_t type);

// Appends the real-list text of n values, k per line (k 0 counts as no
// line feeds); returns the number of values on the last, unfinished line.
uint32_t FormatRealList(MSystem::SString& out, const float* values, uint32_t n, uint32_t k);
// One value in the real-list form into buffer (at least 24 units); its
// length.
uint32_t FormatReal(char16_t* buffer, double value);
void FormatIntegerList(MSystem::SString& out, const uint32_t* values, uint32_t n);
// Two words per vertex, n vertices.
void FormatColorList(MSystem::SString& out, const uint32_t* words, uint32_t n);
// 16 values, k = 16.
void FormatMatrix(MSystem::SString& out, const S4DFloatMatrix& matrix);

// Reads up to max values; the number read.
uint32_t ParseRealList(const MSystem::SString* text, uint32_t max, std::vector<float>& out);
// Decimal integers, optional sign, low 32 bits kept.
uint32_t ParseIntegerList(const MSystem::SString* text, uint32_t max, std::vector<uint32_t>& out);
// Hexadecimal integers ("0x" allowed), low 32 bits kept.
uint32_t ParseHexList(const MSystem::SString* text, uint32_t max, std::vector<uint32_t>& out);
// 16 reals in storage order; the identity when fewer are present.
void ParseMatrixText(const MSystem::SString* text, S4DFloatMatrix& matrix);

// The list value of name: an attribute, else the text of a child element
// of that name holding exactly one text or CDATA node; null when neither.
MSystem::SString* FindListValue(MSystem::SXMLDocument& element, const char16_t* name);
// The text of the first child element of that name with one text node,
// or null (values the format takes only from a child).
MSystem::SString* FindChildText(MSystem::SXMLDocument& element, const char16_t* name);

// The physics-material defaults overlaid with the element's attributes.
void ReadPhysicsMaterial(MSystem::SXMLDocument& element, S3DBonePhysicsParameters& parameters);

}  // namespace XMLModelFormat
}  // namespace MirelGL
