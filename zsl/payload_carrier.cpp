#include "zsl/payload_carrier.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zsl/e_memory_file.h"
#include "zsl/exe_image_file_object.h"

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The head of a resource-only PE32 DLL with one empty .rsrc section: the
// image that the PE writer replaces the resource section of.
//   0x000 DOS header, e_lfanew = 0x40
//   0x040 "PE\0\0", file header (i386, 1 section, DLL), optional header
//   0x138 section table: .rsrc at RVA 0x1000, raw data at 0x200
//   0x200 an empty resource directory
std::vector<uint8_t> ResourceOnlyImageStub() {
  constexpr uint32_t kPe = 0x40, kOptional = kPe + 24, kSections = kOptional + 224;
  std::vector<uint8_t> b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(&b[0x3C], kPe);
  memcpy(&b[kPe], "PE\0\0", 4);
  Put16(&b[kPe + 4], 0x014C);   // i386
  Put16(&b[kPe + 6], 1);        // sections
  Put16(&b[kPe + 20], 224);     // optional header size
  Put16(&b[kPe + 22], 0x2102);  // executable image, 32-bit, DLL
  uint8_t* o = &b[kOptional];
  Put16(o + 0, 0x010B);         // PE32
  Put32(o + 28, 0x10000000);    // image base
  Put32(o + 32, 0x1000);        // section alignment
  Put32(o + 36, 0x200);         // file alignment
  Put16(o + 40, 4);             // OS version
  Put16(o + 48, 4);             // subsystem version
  Put32(o + 56, 0x2000);        // image size
  Put32(o + 60, 0x200);         // headers size
  Put16(o + 68, 2);             // Windows GUI
  Put32(o + 72, 0x100000);      // stack reserve
  Put32(o + 76, 0x1000);        // stack commit
  Put32(o + 80, 0x100000);      // heap reserve
  Put32(o + 84, 0x1000);        // heap commit
  Put32(o + 92, 16);            // data directories
  Put32(o + 96 + 2 * 8, 0x1000);  // resource directory RVA
  Put32(o + 96 + 2 * 8 + 4, 16);  // and size
  uint8_t* s = &b[kSections];
  memcpy(s, ".rsrc", 5);
  Put32(s + 8, 16);             // virtual size
  Put32(s + 12, 0x1000);        // RVA
  Put32(s + 16, 0x200);         // raw size
  Put32(s + 20, 0x200);         // raw offset
  Put32(s + 36, 0x40000040);    // initialised data, readable
  b.resize(0x400);
  return b;
}

}  // namespace

namespace {

// Reads the trailer of the given size at the end of the executable. 0, or 1
// (*why set).
ZSLResult ReadTrailer(ZSLFileObject* executable, uint32_t size, uint8_t* trailer, uint64_t* at, const char** why) {
  uint64_t total = executable->GetLargeLength();
  if (total < size) {
    *why = "the file is too short to hold a payload trailer";
    return ZSL_FAILURE;
  }
  *at = total - size;
  if (executable->SeekLarge(static_cast<int64_t>(*at), ZSLFileObject::seekStart) != *at ||
      executable->Read(trailer, size) != size) {
    *why = "the payload trailer cannot be read";
    return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

// The image range of a trailer at `at`: 0, or 1 when it does not lie
// between the start of the file and the trailer.
ZSLResult CheckRange(const uint8_t* trailer, uint64_t at, uint64_t* offset, uint64_t* length, const char** why) {
  uint64_t o = Get64(trailer + 16), n = Get64(trailer + 24);
  if (o > at || n > at - o || n == 0) {
    *why = "the payload trailer locates bytes outside the file";
    return ZSL_FAILURE;
  }
  *offset = o;
  *length = n;
  return ZSL_SUCCESS;
}

}  // namespace

ZSLResult zslFindPayloadImage(ZSLFileObject* executable, PayloadImage* image, const char** why) {
  const char* ignored;
  if (!why) why = &ignored;
  if (!executable || !image) {
    *why = "no file";
    return ZSL_FAILURE;
  }
  ZSLFileLock lock(executable);
  uint8_t trailer[kPayloadTrailerSize];
  uint64_t at = 0;
  if (ReadTrailer(executable, kPayloadTrailerSize, trailer, &at, why) != ZSL_SUCCESS) return ZSL_FAILURE;
  if (memcmp(trailer, kPayloadMagic, 16) != 0) {
    uint8_t old[kPayloadTrailerSizeV1];
    bool v1 = ReadTrailer(executable, kPayloadTrailerSizeV1, old, &at, why) == ZSL_SUCCESS &&
              memcmp(old, kPayloadMagicV1, 16) == 0;
    *why = v1 ? "the payload trailer is of the first version, which has no digest (make the patcher again)"
              : "the file ends in no payload trailer";
    return ZSL_FAILURE;
  }
  PayloadImage found;
  if (CheckRange(trailer, at, &found.offset, &found.length, why) != ZSL_SUCCESS) return ZSL_FAILURE;
  memcpy(found.digest.bytes, trailer + 32, sizeof(found.digest.bytes));
  *image = found;
  return ZSL_SUCCESS;
}

ZSLResult zslDigestFileObject(ZSLFileObject* file, uint64_t offset, uint64_t length, platform::Digest128* digest) {
  if (!file || !digest) return ZSL_INVALID_PARAMETER;
  // A file of the OS is read directly, without moving the object's position.
  platform::FileHandle handle = platform::kInvalidFile;
  uint64_t at = 0;
  if (file->LocateStoredBytes(offset, length, &handle, &at))
    return platform::DigestFileRange(handle, at, length, digest) ? ZSL_SUCCESS : ZSL_FAILURE;
  ZSLFileLock lock(file);
  if (file->SeekLarge(static_cast<int64_t>(offset), ZSLFileObject::seekStart) != offset) return ZSL_FAILURE;
  std::vector<uint8_t> block(1 << 16);
  platform::DigestState state;
  for (uint64_t done = 0; done < length;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), length - done));
    if (file->Read(block.data(), n) != n) return ZSL_FAILURE;
    state.Update(block.data(), n);
    done += n;
  }
  *digest = state.Final();
  return ZSL_SUCCESS;
}

ZSLResult zslCheckPayloadImage(ZSLFileObject* executable, const PayloadImage& image, const char** why) {
  const char* ignored;
  if (!why) why = &ignored;
  platform::Digest128 digest;
  if (zslDigestFileObject(executable, image.offset, image.length, &digest) != ZSL_SUCCESS) {
    *why = "the payload image cannot be read in full";
    return ZSL_FAILURE;
  }
  if (!(digest == image.digest)) {
    *why = "the payload image is damaged (its digest differs from the trailer's)";
    return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

uint64_t zslCarrierLength(ZSLFileObject* executable) {
  if (!executable) return 0;
  PayloadImage image;
  if (zslFindPayloadImage(executable, &image) == ZSL_SUCCESS) return image.offset;
  ZSLFileLock lock(executable);
  uint8_t old[kPayloadTrailerSizeV1];
  uint64_t at = 0, offset = 0, length = 0;
  const char* why;
  if (ReadTrailer(executable, kPayloadTrailerSizeV1, old, &at, &why) == ZSL_SUCCESS &&
      memcmp(old, kPayloadMagicV1, 16) == 0 && CheckRange(old, at, &offset, &length, &why) == ZSL_SUCCESS)
    return offset;
  return executable->GetLargeLength();
}

ZSLResult zslWritePayloadImage(ZSLFileObject* archive, ZSLFileObject* output) {
  if (!archive || !output) return ZSL_INVALID_PARAMETER;
  uint64_t start = archive->GetLargePosition();
  uint64_t size = archive->GetLargeLength() - start;
  if (size > kMaxPayloadArchiveBytes) return ZSL_FAILURE;

  std::vector<uint8_t> stub = ResourceOnlyImageStub();
  EMemoryFile stubFile;
  stubFile.Attach(stub.data(), static_cast<uint32_t>(stub.size()));
  EXEImageFileObject image;
  ZSLResult r = image.LoadPEImage(&stubFile, false);
  if (r != ZSL_SUCCESS) return r;
  r = image.AddResource(kPayloadType, kPayloadName, kPayloadLanguage, static_cast<uint32_t>(size));
  if (r == ZSL_SUCCESS) r = image.BeginWritingPEImage(output);
  if (r == ZSL_SUCCESS) r = image.WriteResourceFrom(kPayloadType, kPayloadName, kPayloadLanguage, archive);
  ZSLResult end = image.EndWritingPEImage();
  image.ClosePEImage();
  return r != ZSL_SUCCESS ? r : end;
}

ZSLResult zslWritePayloadTrailer(ZSLFileObject* output, const PayloadImage& image) {
  uint8_t trailer[kPayloadTrailerSize];
  memcpy(trailer, kPayloadMagic, 16);
  Put64(trailer + 16, image.offset);
  Put64(trailer + 24, image.length);
  memcpy(trailer + 32, image.digest.bytes, sizeof(image.digest.bytes));
  return output->Write(trailer, kPayloadTrailerSize) == kPayloadTrailerSize ? ZSL_SUCCESS : ZSL_FAILURE;
}
