// Arbitrary video payloads for the streaming block decoder. Input: two bytes
// choosing the picture size (1 + value % 80 each), a byte of table values
// (0 keeps the default 32 tables; otherwise it is every entry, 0 included
// when the byte is 1), then the payload. The payload's size fields are set
// to the picture's when the second choice byte is even, so most inputs
// reach the block loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mirelglx/extra/mgl_streaming_video_coder.h"
#include "system/s_system.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t w = 1 + data[0] % 80, h = 1 + data[1] % 80;
  MirelGL::MGLStreamQuantTables tables;
  if (data[2]) {
    for (auto& t : tables.table) {
      for (uint16_t& v : t) v = data[2] == 1 ? 0 : uint16_t(data[2] * 257);
    }
  }
  std::vector<uint8_t> payload(data + 3, data + size);
  if (!(data[1] & 1) && payload.size() >= 8) {
    for (int i = 0; i < 4; ++i) payload[i] = uint8_t(uint32_t(w) >> (8 * i)), payload[4 + i] = uint8_t(uint32_t(h) >> (8 * i));
  }
  std::vector<uint8_t> pixels(size_t(w) * h * 4, 0x80);
  const uint32_t blocks = uint32_t((w + 15) / 16) * uint32_t((h + 15) / 16);
  std::vector<uint8_t> states(blocks, 0);
  MirelGL::MGLStreamPicture picture{pixels.data(), w, h, w * 4};
  MirelGL::mglDecodeStreamVideoPayload(payload.data(), uint32_t(payload.size()), picture, states.data(), blocks,
                                       tables);
  return 0;
}
