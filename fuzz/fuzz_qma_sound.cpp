// Arbitrary records for the QMA sound decoder, in the input layout of
// qma_fuzz_input.h: the information record, sample count and flags from a
// five-byte head, then a lead or continuation record and a continuation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/qma_fuzz_input.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_sound_decoder.h"
#include "system/s_system.h"

namespace {

class Source : public MSystem::SInputStream {
 public:
  Source(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
  uint32_t Read(void* buffer, uint32_t n) override {
    const size_t k = n < m_left ? n : m_left;
    if (k) std::memcpy(buffer, m_data, k);
    m_data += k;
    m_left -= k;
    return static_cast<uint32_t>(k);
  }

 private:
  const uint8_t* m_data;
  size_t m_left;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  kolmoInitializeTransformTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qma_fuzz::Input in;
  if (!qma_fuzz::Parse(data, size, &in)) return 0;
  QMASoundInfo info = in.info;

  Kolmo::MGLSoundDecoder decoder;
  if (decoder.Initialize(&info) != 0) return 0;
  std::vector<uint8_t> output(size_t{in.count} * info.channelCount * info.bitsPerSample / 8);
  for (int record = 0; record < 2; ++record) {
    Source source(record == 0 ? in.records : in.records + in.first, record == 0 ? in.first : in.size - in.first);
    Kolmo::MGLDecodeBitStream bits(16384);
    bits.AttachInputStream(&source);
    QMABlockHeader header = {};
    header.flags = record == 0 && (in.flags & 1) ? QMABlockHeader::flagKeyBlock : 0;
    header.sampleCount = in.count;
    decoder.DecodeSound(&bits, &header, output.data());
  }
  return 0;
}
