// Fuzzes the PE image reader (both ways of opening, lookups, enumeration,
// the selected resource as a file) and the writer on whatever it loaded.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zsl/e_memory_file.h"
#include "zsl/exe_image_file_object.h"

namespace {

// Touches every byte handed out, so that a pointer outside the image is
// caught by the sanitizer.
struct Toucher : EXEImageFileObject {
  uint32_t sum = 0;
  int calls = 0;
  ZSLResult OnEnumResource(const char* type, const char* name, uint16_t, const void* data, uint32_t size) override {
    if (!zslIsResourceId(type)) sum += static_cast<uint32_t>(strlen(type));
    if (!zslIsResourceId(name)) sum += static_cast<uint32_t>(strlen(name));
    if (data)
      for (uint32_t i = 0; i < size; ++i) sum += static_cast<const uint8_t*>(data)[i];
    return ++calls > 5000 ? 1 : 0;
  }
};

void ReadSelected(EXEImageFileObject& exe) {
  uint8_t buffer[4096];
  for (int i = 0; i < 16 && exe.Read(buffer, sizeof(buffer)); ++i) {
  }
  exe.Seek(-5, ZSLFileObject::seekEnd);
  exe.Read(buffer, 10);
  exe.Seek(1 << 30, ZSLFileObject::seekCurrent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));

  Toucher exe;
  if (exe.OpenPEImageFile(&file) == ZSL_SUCCESS) {
    if (exe.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0) == ZSL_SUCCESS) ReadSelected(exe);
    if (exe.OpenResource(zslResourceId(10), zslResourceId(1), 1041) == ZSL_SUCCESS) ReadSelected(exe);
    exe.EnumResources(nullptr, nullptr, 0);
    exe.CloseResource();
  }

  Toucher loaded;
  if (loaded.LoadPEImage(&file, false) == ZSL_SUCCESS) {
    const void* p = nullptr;
    uint32_t n = 0;
    if (loaded.FindResourceData(&p, &n, "RT_RCDATA", "IDR_ARCHIVE", 0) == ZSL_SUCCESS)
      for (uint32_t i = 0; i < n; ++i) loaded.sum += static_cast<const uint8_t*>(p)[i];
    loaded.EnumResources(nullptr, nullptr, 0);
    loaded.EnumResources("RT_RCDATA", nullptr, 0);

    // Rewrite the image with two resources and read the result back.
    loaded.AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, 100);
    loaded.AddResource(zslResourceId(10), zslResourceId(7), 1033, 3);
    EMemoryFile out;
    out.Create(0);
    if (loaded.BeginWritingPEImage(&out) == ZSL_SUCCESS) {
      uint8_t payload[100] = {1, 2, 3};
      loaded.WriteResource("RT_RCDATA", "IDR_ARCHIVE", 1041, payload, sizeof(payload));
      loaded.WriteResource(zslResourceId(10), zslResourceId(7), 1033, payload, 3);
      loaded.EndWritingPEImage();
      Toucher back;
      out.Seek(0, ZSLFileObject::seekStart);
      if (back.OpenPEImageFile(&out) == ZSL_SUCCESS && back.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0) == ZSL_SUCCESS)
        ReadSelected(back);
    }
  }
  return 0;
}
