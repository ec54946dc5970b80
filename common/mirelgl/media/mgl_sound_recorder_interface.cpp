/*
 * Packs device names into one buffer of zero-terminated strings and splits such a buffer into
 * separate string objects again.
 */
#include "common/mirelgl/media/mgl_sound_recorder_interface.h"

#include <cstring>


namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundRecorderInterface, "MirelGL::MGLSoundRecorderInterface")

bool MGLPackDeviceName(char16_t* buffer, uint32_t length, uint32_t& used, const char16_t* name, uint32_t n) {
  if (used >= length) return false;
  const uint32_t room = length - used;
  // The terminator needs a unit too: with length 10 and used 6, a name of 4 units needs 5 but has
  // 4, so its 4 units are stored without a zero. Setting used to length makes later calls fail at
  // the first test.
  if (n + 1 > room) {
    std::memcpy(buffer + used, name, size_t{room} * sizeof(char16_t));
    used = length;
    return false;
  }
  std::memcpy(buffer + used, name, size_t{n} * sizeof(char16_t));
  buffer[used + n] = 0;
  used += n + 1;
  return true;
}

uint32_t MGLSoundRecorderInterface::EnumerateDeviceNames(MSystem::SObjectArray<MSystem::SString>& names) {
  MSystem::SArray<char16_t> buffer;
  char16_t* p = buffer.GetBuffer(kNameBufferLength);
  // Zeroed so that a recorder that writes nothing leaves an empty first name, which ends the loop.
  std::memset(p, 0, size_t{kNameBufferLength} * sizeof(char16_t));
  const uint32_t count = EnumerateDevices(p, kNameBufferLength);
  // Only the counted names, and never past the buffer: a cut-off last name
  // has no terminator.
  uint32_t at = 0;
  for (uint32_t i = 0; i < count && at < kNameBufferLength && p[at] != 0; ++i) {
    uint32_t end = at;
    while (end < kNameBufferLength && p[end] != 0) ++end;
    if (end == kNameBufferLength) break;
    names.Add(new MSystem::SString(p + at, static_cast<int32_t>(end - at)));
    at = end + 1;
  }
  return count;
}

}  // namespace MirelGL
