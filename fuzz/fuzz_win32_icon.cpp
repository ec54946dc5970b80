// Arbitrary bytes as an ICO or BMP file: whatever is read is written as an
// icon and read back.
#include <cstddef>
#include <cstdint>

#include "zsl/e_memory_file.h"
#include "zsl/e_win32_icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  EMemoryFile input;
  input.Attach(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  EWin32IconFile icon;
  if (icon.ReadIcon(&input) != ZSL_SUCCESS) return 0;
  EMemoryFile output;
  output.Create(0);
  if (icon.WriteIcon(&output, 1) != ZSL_SUCCESS) return 0;
  output.Seek(0, ZSLFileObject::seekStart);
  EWin32IconFile again;
  if (again.ReadIcon(&output) != ZSL_SUCCESS || again.GetImageCount() != icon.GetImageCount()) __builtin_trap();
  return 0;
}
