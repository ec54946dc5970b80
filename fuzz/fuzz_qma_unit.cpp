// Arbitrary units for the old layer's QMA decoder, in the input format of
// fuzz_qma_sound (whose seeds it shares; see qma_fuzz_input.h). Each unit
// is read through a Kolmo decode context over a memory file, as the
// players read them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/qma_fuzz_input.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/qma_codec.h"
#include "system/s_system.h"
#include "zsl/e_memory_file.h"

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

  QMADecoder decoder;
  if (decoder.Initialize(info) != 0) return 0;
  std::vector<uint8_t> output(size_t{in.count} * info.channelCount * info.bitsPerSample / 8);
  std::vector<uint8_t> units(in.records, in.records + in.size);
  KolmoDecodeContext context;
  for (int unit = 0; unit < 2; ++unit) {
    EMemoryFile file;
    file.Attach(units.data() + (unit == 0 ? 0 : in.first), static_cast<uint32_t>(unit == 0 ? in.first : in.size - in.first));
    context.AttachFile(&file);
    QMABlockHeader header = {};
    header.flags = unit == 0 && (in.flags & 1) ? QMABlockHeader::flagKeyBlock : 0;
    header.sampleCount = in.count;
    decoder.DecodeSound(&context, header, output.data());
  }
  decoder.Delete();
  return 0;
}
