// Arbitrary bytes through the description reader: the first byte picks the
// reading mode and the default encoding, the rest is the text. What was read
// is written in both attribute modes and read back, so the writer sees every
// shape of tree the reader can make.
#include <cstddef>
#include <cstdint>

#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  int32_t mode = data[0] % 3;
  int32_t kind = (data[0] / 3) % 6;  // 5 is an encoding that does not exist
  EStreamBuffer input(data + 1, static_cast<uint32_t>(size - 1));
  EDescription root;
  root.ReadDescription(&input, mode, kind);
  for (int32_t writeMode = 0; writeMode < 2; ++writeMode) {
    EStreamBuffer output;
    if (root.WriteDescription(&output, 0, writeMode, kind < 4 ? kind : 1) != ZSL_SUCCESS) continue;
    EDescription again;
    again.ReadDescription(&output, writeMode, kind < 4 ? kind : 1);
  }
  return 0;
}
