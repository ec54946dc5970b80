// Starts the system layer (it detects the processor's SIMD forms) and the
// codecs' transform tables once, before the first measurement.
#pragma once
#include "kolmo/kolmo_signal_helpers.h"
#include "system/s_system.h"

namespace bench_support {

inline void EnsureSystem() {
  static const bool up = (MSystem::Initialize(), kolmoInitializeTransformTables(), true);
  (void)up;
}

}  // namespace bench_support
