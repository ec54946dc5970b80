// Argument rules the media classes share: byte and sample counts clamped
// to the bytes behind a typed pointer, volume arrays read and written only
// where they have elements, the sound format record of a Format object,
// and 64-bit arithmetic that wraps instead of overflowing.
#pragma once
#include <cstdint>
#include <algorithm>
#include <vector>

#include "kavren/ks_array.h"
#include "kavren/ks_context.h"
#include "kavren/ks_limits.h"
#include "kolmo/mgl_sound_format.h"

namespace Kavren::media_arguments {

inline int64_t Multiply(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
// 0 for a zero divisor; the one overflowing quotient wraps.
inline int64_t Divide(int64_t n, int64_t d) {
  if (d == 0) return 0;
  if (d == -1) return int64_t(0 - uint64_t(n));
  return n / d;
}

// The four members of a Format object, each cut to 32 bits.
inline MirelGL::MGLSoundFormat ReadSoundFormat(KSContext* context, KSObject* format) {
  MirelGL::MGLSoundFormat record = {};
  if (!format) return record;
  record.format = uint32_t(context->GetIntegerMember(format, u"format", 0, nullptr));
  record.frequency = uint32_t(context->GetIntegerMember(format, u"frequency", 0, nullptr));
  record.channels = uint32_t(context->GetIntegerMember(format, u"channels", 0, nullptr));
  record.bitsPerSample = uint32_t(context->GetIntegerMember(format, u"bitsPerSample", 0, nullptr));
  return record;
}

// The data of the pointer argument 0 and the count argument countIndex in
// units of unitBytes, cut to the whole units behind the pointer: null for
// no pointer or a negative count.
inline const uint8_t* ClampedBytes(const KSContext::SArgList& args, uint32_t countIndex, uint32_t unitBytes,
                                   uint32_t& units) {
  units = 0;
  uint32_t available = 0;
  const uint8_t* data = args.GetBuffer(0, &available);
  const int64_t wanted = args.GetInteger64(countIndex, 0);
  if (!data || wanted < 0) return nullptr;
  const uint64_t fit = unitBytes ? available / unitBytes : 0;
  units = uint32_t(std::min<uint64_t>({uint64_t(wanted), fit, UINT32_MAX}));
  return data;
}

// nChannels (argument 1) zero floats; false for a count below 0 or above
// the channel limit (nothing allocated).
inline bool VolumeBuffer(const KSContext::SArgList& args, std::vector<float>& volumes) {
  const int64_t channels = args.GetInteger64(1, 0);
  if (channels < 0 || channels > kMaxVolumeChannels) return false;
  volumes.assign(size_t(channels), 0.0f);
  return true;
}

// Elements the object has: an array's count, else its own element count.
inline int64_t ElementLimit(KSObject* object) {
  if (auto* array = ks_cast<KSArray>(object)) return array->GetCount();
  const int64_t n = object ? object->GetElementCount() : 0;
  return n < 0 ? 0 : n;
}

// Stores volume i at element i where the object has one; adds none.
inline void StoreVolumes(KSContext* context, KSObject* object, const std::vector<float>& volumes) {
  const int64_t limit = std::min<int64_t>(ElementLimit(object), int64_t(volumes.size()));
  for (int64_t i = 0; i < limit; ++i)
    context->ReleaseObject(object->SetElementAt(context, i, context->NewNumber(double(volumes[size_t(i)]))));
}

// Reads element i into volume i where the object has one; others stay 0.
inline void ReadVolumes(KSContext* context, KSObject* object, std::vector<float>& volumes) {
  const int64_t limit = std::min<int64_t>(ElementLimit(object), int64_t(volumes.size()));
  for (int64_t i = 0; i < limit; ++i) {
    KSObject* element = object->GetElementAt(context, i);
    double value = 0;
    KSObject* held = element ? element->GetObject() : nullptr;
    if (!held || !held->AsDouble(value)) value = 0;
    volumes[size_t(i)] = float(value);
    context->ReleaseObject(element);
  }
}

}  // namespace Kavren::media_arguments
