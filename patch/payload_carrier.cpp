#include "patch/payload_carrier.h"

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

ZSLResult zslFindPayloadImage(ZSLFileObject* executable, uint64_t* offset, uint64_t* length) {
  if (!executable) return ZSL_FAILURE;
  ZSLFileLock lock(executable);
  uint64_t total = executable->GetLargeLength();
  if (total < kPayloadTrailerSize) return ZSL_FAILURE;
  uint8_t trailer[kPayloadTrailerSize];
  uint64_t at = total - kPayloadTrailerSize;
  if (executable->SeekLarge(static_cast<int64_t>(at), ZSLFileObject::seekStart) != at ||
      executable->Read(trailer, kPayloadTrailerSize) != kPayloadTrailerSize)
    return ZSL_FAILURE;
  if (memcmp(trailer, kPayloadMagic, 16) != 0) return ZSL_FAILURE;
  uint64_t o = Get64(trailer + 16), n = Get64(trailer + 24);
  if (o > at || n > at - o || n == 0) return ZSL_FAILURE;
  *offset = o;
  *length = n;
  return ZSL_SUCCESS;
}

uint64_t zslCarrierLength(ZSLFileObject* executable) {
  uint64_t offset = 0, length = 0;
  if (zslFindPayloadImage(executable, &offset, &length) == ZSL_SUCCESS) return offset;
  return executable ? executable->GetLargeLength() : 0;
}

ZSLResult zslWritePayloadImage(ZSLFileObject* archive, ZSLFileObject* output) {
  if (!archive || !output) return ZSL_INVALID_PARAMETER;
  uint64_t start = archive->GetLargePosition();
  uint64_t size = archive->GetLargeLength() - start;
  if (size > 0x7FFFFFFF) return ZSL_FAILURE;  // a resource's size is 32-bit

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

ZSLResult zslWritePayloadTrailer(ZSLFileObject* output, uint64_t offset, uint64_t length) {
  uint8_t trailer[kPayloadTrailerSize];
  memcpy(trailer, kPayloadMagic, 16);
  Put64(trailer + 16, offset);
  Put64(trailer + 24, length);
  return output->Write(trailer, kPayloadTrailerSize) == kPayloadTrailerSize ? ZSL_SUCCESS : ZSL_FAILURE;
}
