// The old layer's named text encodings: byte texts in Shift-JIS, UTF-8,
// ISO-2022-JP, EUC-JP and UTF-16 decoded into wide text and wide text
// encoded back, and the guess of the encoding of unlabelled bytes.
//
// Kinds are the indexes of the name table: 0 "shift_jis", 1 "utf-8",
// 2 "iso-2022-jp", 3 "euc-jp", 4 "utf-16" (little-endian, no mark). A name
// not in the table is Shift-JIS. Characters the target cannot express
// become '?'. The decoders and encoders never fail on their input; only a
// kind outside 0-4 is refused, with a message and nothing changed.
#pragma once
#include <cstdint>

#include "zsl/e_string.h"

class EStreamBuffer;

enum : int32_t {
  ZSL_ENCODING_SHIFT_JIS = 0,
  ZSL_ENCODING_UTF8 = 1,
  ZSL_ENCODING_ISO_2022_JP = 2,
  ZSL_ENCODING_EUC_JP = 3,
  ZSL_ENCODING_UTF16 = 4,
};

// The kind named (ASCII letters without case); 0 for null or an unknown name.
int32_t zslGetEncodingIndex(const char* name);
// The names of kinds 0-3; null for any other kind (4 included).
const char* zslGetEncodingName(int32_t kind);

// Decodes n bytes into text: Shift-JIS and UTF-16 replace the text, the
// other kinds append to it. Null on success, else the message for a kind
// outside 0-4.
const char* zslDecodeText(EWideString& text, const void* bytes, uint32_t n, int32_t kind);
const char* zslDecodeText(EWideString& text, const EString& bytes, int32_t kind);
// Encodes the wide text into bytes, replacing their content; same result.
const char* zslEncodeText(EString& bytes, const char16_t* text, uint32_t length, int32_t kind);
const char* zslEncodeText(EString& bytes, const EWideString& text, int32_t kind);
// The same bytes appended to a stream buffer.
const char* zslEncodeText(EStreamBuffer& bytes, const char16_t* text, uint32_t length, int32_t kind);

// The kind the bytes most likely are (0 to 3), or -1 when they fit none.
// Pure ASCII is Shift-JIS; ISO-2022-JP needs its ESC $ B.
int32_t DetectEncoding(const void* bytes, uint32_t n);
int32_t DetectEncoding(const EString& bytes);
