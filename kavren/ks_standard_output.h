// The process's standard output as a stream: where a machine's console
// output goes while the engine's console stream has no file (no graphics
// start-up attached one), so a script's printing is never lost.
#pragma once
#include <cstdint>

#include "system/s_stream.h"

namespace Kavren {

class KSStandardOutput : public MSystem::SOutputStream {
 public:
  // Writes straight to file descriptor 1, unbuffered: nothing waits for a
  // flush and nothing is allocated.
  uint32_t Write(const void* data, uint32_t bytes) override;

  static KSStandardOutput& Instance();
};

}  // namespace Kavren
