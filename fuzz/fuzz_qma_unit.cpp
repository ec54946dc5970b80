// Arbitrary units for the old layer's QMA decoder, in the input format of
// fuzz_qma_sound (whose seeds it shares): a byte choosing the information
// record (bits 0-1: lossless, lapped, lapped with channel rotation, or an
// unsupported transform; bits 2-3: coder -1, -2, -4, -16; bit 4: two
// channels; bits 5-7: degree 8 + value, 8-bit lossless when the value is
// 7), two bytes of sample count (little-endian, times 4 when the flags
// byte's bit 1 is set), a flags byte (bit 0: the first unit is a lead), a
// byte giving the first unit's length in 16-byte units (the rest is the
// second unit, decoded as a continuation), then the units. Each unit is
// read through a Kolmo decode context over a memory file, as the players
// read them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/qma_codec.h"
#include "system/s_system.h"
#include "zsl/e_memory_file.h"

namespace {

constexpr uint32_t kTransforms[4] = {0x03020000, 5, 0x105, 7};
constexpr int32_t kCoders[4] = {-1, -2, -4, -16};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  kolmoInitializeTransformTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1u << 20)) return 0;
  const uint8_t choice = data[0];
  QMASoundInfo info = {};
  info.transformation = kTransforms[choice & 3];
  info.architecture = info.transformation == 0x03020000 ? -4 : kCoders[(choice >> 2) & 3];
  info.channelCount = (choice & 0x10) ? 2 : 1;
  const uint32_t degree = choice >> 5;
  info.blockDegree = 8 + (degree > 4 ? 4 : degree);
  info.bitsPerSample = degree == 7 && info.transformation == 0x03020000 ? 8 : 16;
  info.overlapDegree = 1;
  const uint8_t flags = data[3];
  uint32_t count = data[1] | uint32_t{data[2]} << 8;
  if (flags & 2) count *= 4;
  const size_t firstLength = size_t{data[4]} * 16;
  data += 5;
  size -= 5;
  const size_t first = firstLength < size ? firstLength : size;

  QMADecoder decoder;
  if (decoder.Initialize(info) != 0) return 0;
  std::vector<uint8_t> output(size_t{count} * info.channelCount * info.bitsPerSample / 8);
  std::vector<uint8_t> units(data, data + size);
  KolmoDecodeContext context;
  for (int unit = 0; unit < 2; ++unit) {
    EMemoryFile file;
    file.Attach(units.data() + (unit == 0 ? 0 : first), static_cast<uint32_t>(unit == 0 ? first : size - first));
    context.AttachFile(&file);
    QMABlockHeader header = {};
    header.flags = unit == 0 && (flags & 1) ? QMABlockHeader::flagKeyBlock : 0;
    header.sampleCount = count;
    decoder.DecodeSound(&context, header, output.data());
  }
  decoder.Delete();
  return 0;
}
