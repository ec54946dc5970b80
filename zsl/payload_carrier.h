// The resource image carried by an executable: the patch payload of the
// patch program, and the resources any program reads under "assets://"
// (system/s_resource_file.h).
//
// A Linux executable has no PE resources, so the payload travels as a
// resource-only PE image appended to the executable, with a trailer at the
// very end of the file that locates it:
//
//   [the executable itself][PE image][trailer, 48 bytes]
//   trailer  0  magic "QLNPATCHPAYLOAD2" (16 bytes)
//           16  offset of the PE image from the start of the file (u64 LE)
//           24  length of the PE image (u64 LE)
//           32  digest of the whole PE image: XXH3, 128 bits, canonical form
//
// Rules: 0 < length, offset + length <= file length - 48; a file whose last
// 48 bytes are not a valid trailer carries no payload. A patch image holds one
// resource of type "RT_RCDATA", name "IDR_ARCHIVE", language 1041: the Qiv
// archive. Raw archive entries carry no checksum of their own, so the
// digest is what finds a damaged byte; the patcher checks it before it
// writes anything.
//
// The first version's trailer (32 bytes, magic "QLNPATCHPAYLOAD1", no
// digest) is not accepted as a payload; it is only recognised so that a
// patcher carrying one can be given a new payload.
#pragma once
#include <cstdint>

#include "platform/digest.h"
#include "zsl/zsl_file_object.h"
#include "zsl/zsl_result.h"

constexpr char kPayloadMagic[17] = "QLNPATCHPAYLOAD2";
constexpr uint32_t kPayloadTrailerSize = 48;
constexpr char kPayloadMagicV1[17] = "QLNPATCHPAYLOAD1";
constexpr uint32_t kPayloadTrailerSizeV1 = 32;
constexpr uint16_t kPayloadLanguage = 1041;
constexpr const char* kPayloadType = "RT_RCDATA";
constexpr const char* kPayloadName = "IDR_ARCHIVE";
// The largest archive a payload image holds: a resource's size is a 32-bit
// field, and the image's offsets stay below 2 GiB.
constexpr uint64_t kMaxPayloadArchiveBytes = 0x7FFFFFFF;

// Where the image lies and the digest its bytes must have.
struct PayloadImage {
  uint64_t offset = 0;
  uint64_t length = 0;
  platform::Digest128 digest;
};

// Finds the appended PE image of an executable. 0, or 1 when there is none
// (no trailer, a broken one, one of the first version); *why (when not
// null) then gets a short reason in English.
ZSLResult zslFindPayloadImage(ZSLFileObject* executable, PayloadImage* image, const char** why = nullptr);

// 0 when the image's bytes have the trailer's digest; 1 when they differ or
// cannot all be read (*why tells which).
ZSLResult zslCheckPayloadImage(ZSLFileObject* executable, const PayloadImage& image, const char** why = nullptr);

// The digest of length bytes of a file from offset on. 0, or 1 when the
// file ends first or cannot be read.
ZSLResult zslDigestFileObject(ZSLFileObject* file, uint64_t offset, uint64_t length, platform::Digest128* digest);

// The length of the executable without its payload (all of it when it
// carries none); a first-version payload is dropped too.
uint64_t zslCarrierLength(ZSLFileObject* executable);

// Writes a PE image holding the archive (read from its current position to
// its end) as the payload resource. 0, or the failure (a message result).
ZSLResult zslWritePayloadImage(ZSLFileObject* archive, ZSLFileObject* output);

// Writes the trailer for the image.
ZSLResult zslWritePayloadTrailer(ZSLFileObject* output, const PayloadImage& image);
