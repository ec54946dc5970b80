// Escaping of wide text: C-style backslash sequences and XML character
// entities, as the description reader and writer store texts.
//
// Backslash sequences: \n \r \t \v \b \a \f for the control characters,
// \x and up to three hexadecimal digits, \ and up to three octal digits; any
// other character after a backslash stands for itself. The encoder writes
// \" \' \n \r \t \\ and \xHH for the other control characters (\x0HH when a
// hexadecimal digit follows, so that the decoder's three-digit limit ends
// the code).
// Entities: &lt; &gt; &quot; &amp; &nbsp; (a plain space) and &#decimal;.
// The encoder writes every character up to 0x20 as &#n; so that a reader
// that drops line breaks and indentation loses none of them.
#pragma once
#include <cstdint>

#include "zsl/e_string.h"
#include "zsl/zsl_result.h"

// Each works on the string in place and returns 0.
ZSLResult DecodeEscapes(EWideString& text);
ZSLResult EncodeEscapes(EWideString& text);
// An '&' without a ';' after it, and an unknown name, stay as written.
ZSLResult DecodeEntities(EWideString& text);

// Writes the text (length < 0: up to the terminator) XML-escaped into the
// output, replacing its content. With indent >= 0 every line feed that is
// not the text's last character is followed by CR LF and indent tabs.
// Returns 0.
ZSLResult zslEncodeEntities(EWideString& output, const char16_t* text, int32_t indent, int32_t length = -1);
// The same in two steps, for writers with a buffer of their own: the number
// of units the n units of text become, and writing them to out (room for
// that many); returns the end of what was written.
uint64_t zslEntitiesLength(const char16_t* text, uint32_t n, int32_t indent);
char16_t* zslWriteEntities(char16_t* out, const char16_t* text, uint32_t n, int32_t indent);
