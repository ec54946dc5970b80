// The input layout shared by fuzz_qma_sound and fuzz_qma_unit (and their
// seeds): a byte choosing the information record (bits 0-1: lossless,
// lapped, lapped with channel rotation, or an unsupported transform; bits
// 2-3: coder -1, -2, -4, -16; bit 4: two channels; bits 5-7: degree 8 +
// value, 8-bit lossless when the value is 7), two bytes of sample count
// (little-endian, times 4 when the flags byte's bit 1 is set), a flags byte
// (bit 0: the first record is a lead), a byte giving the first record's
// length in 16-byte units (the rest is the second record, decoded as a
// continuation), then the records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zsl/zri_records.h"

namespace qma_fuzz {

struct Input {
  QMASoundInfo info = {};
  uint8_t flags = 0;
  uint32_t count = 0;        // samples a record
  const uint8_t* records = nullptr;
  size_t size = 0;           // bytes of both records
  size_t first = 0;          // bytes of the first
};

// False when the input is too short or too long to be tried.
inline bool Parse(const uint8_t* data, size_t size, Input* in) {
  constexpr uint32_t kTransforms[4] = {0x03020000, 5, 0x105, 7};
  constexpr int32_t kCoders[4] = {-1, -2, -4, -16};
  if (size < 5 || size > (1u << 20)) return false;
  const uint8_t choice = data[0];
  QMASoundInfo& info = in->info;
  info = {};
  info.transformation = kTransforms[choice & 3];
  info.architecture = info.transformation == 0x03020000 ? -4 : kCoders[(choice >> 2) & 3];
  info.channelCount = (choice & 0x10) ? 2 : 1;
  const uint32_t degree = choice >> 5;
  info.blockDegree = 8 + (degree > 4 ? 4 : degree);
  info.bitsPerSample = degree == 7 && info.transformation == 0x03020000 ? 8 : 16;
  info.overlapDegree = 1;
  in->flags = data[3];
  in->count = data[1] | uint32_t{data[2]} << 8;
  if (in->flags & 2) in->count *= 4;
  const size_t firstLength = size_t{data[4]} * 16;
  in->records = data + 5;
  in->size = size - 5;
  in->first = firstLength < in->size ? firstLength : in->size;
  return true;
}

}  // namespace qma_fuzz
