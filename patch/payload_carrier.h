// The patch payload carried by the patch executable.
//
// A Linux executable has no PE resources, so the payload travels as a
// resource-only PE image appended to the executable, with a trailer at the
// very end of the file that locates it:
//
//   [the executable itself][PE image][trailer, 32 bytes]
//   trailer  0  magic "QLNPATCHPAYLOAD1" (16 bytes)
//           16  offset of the PE image from the start of the file (u64 LE)
//           24  length of the PE image (u64 LE)
//
// Rules: offset + length <= file length - 32; a file whose last 32 bytes are
// not a valid trailer carries no payload. The image holds one resource of
// type "RT_RCDATA", name "IDR_ARCHIVE", language 1041: the Qiv archive.
#pragma once
#include <cstdint>

#include "zsl/zsl_file_object.h"
#include "zsl/zsl_result.h"

constexpr char kPayloadMagic[17] = "QLNPATCHPAYLOAD1";
constexpr uint32_t kPayloadTrailerSize = 32;
constexpr uint16_t kPayloadLanguage = 1041;
constexpr const char* kPayloadType = "RT_RCDATA";
constexpr const char* kPayloadName = "IDR_ARCHIVE";

// Finds the appended PE image of an executable. 0, or 1 when there is none
// (no or a broken trailer).
ZSLResult zslFindPayloadImage(ZSLFileObject* executable, uint64_t* offset, uint64_t* length);

// The length of the executable without its payload (all of it when it
// carries none).
uint64_t zslCarrierLength(ZSLFileObject* executable);

// Writes a PE image holding the archive (read from its current position to
// its end) as the payload resource. 0, or the failure (a message result).
ZSLResult zslWritePayloadImage(ZSLFileObject* archive, ZSLFileObject* output);

// Writes the trailer for an image at offset with length.
ZSLResult zslWritePayloadTrailer(ZSLFileObject* output, uint64_t offset, uint64_t length);
