// The sound information record of the lapped QMA tests: 44.1 kHz, 16 bits,
// overlap degree 1, blocks of 2^degree, the transform and coder given.
#pragma once
#include <cstdint>

#include "kolmo/qma_sound_layout.h"
#include "zsl/zri_records.h"

namespace kolmo_test {

inline QMASoundInfo Lapped(uint32_t transformation, int32_t architecture, uint32_t channels, uint32_t degree = 10) {
  QMASoundInfo info{};
  info.version = Kolmo::kQMAVersion;
  info.transformation = transformation;
  info.architecture = architecture;
  info.channelCount = channels;
  info.samplesPerSecond = 44100;
  info.blockDegree = degree;
  info.overlapDegree = 1;
  info.bitsPerSample = 16;
  return info;
}

}  // namespace kolmo_test
