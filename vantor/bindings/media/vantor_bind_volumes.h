// The channel-volume blocks of the player and movie bindings: one 32-bit
// float per channel behind a Pointer, sized by the count in the slot after
// it. The count is read once, checked against 4 bytes per channel, and
// that one value is what the engine gets.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

// The count's slot: receiver, Pointer, count.
constexpr int32_t kVolumeChannelsSlot = 2;

// The next argument's block for the channel count, or null after the
// NullPointerException (a null or short Pointer, a negative count). The
// floats are copied out (a script block need not be aligned for floats).
inline uint8_t* NextVolumes(LNativeArguments& arguments, std::vector<float>* volumes) {
  const int32_t count = int32_t(arguments.PeekInt64(kVolumeChannelsSlot));
  uint8_t* block = arguments.NextPointer(RequireBytes(count, int64_t(sizeof(float))));
  if (!block) {
    ThrowNull(*arguments.m_context);
    return nullptr;
  }
  volumes->assign(uint32_t(count), 0.0f);
  if (count) std::memcpy(volumes->data(), block, uint32_t(count) * sizeof(float));
  arguments.NextInt32();  // the count, already taken
  return block;
}

// The engine's volumes back into the block NextVolumes checked.
inline void StoreVolumes(const std::vector<float>& volumes, uint8_t* block) {
  if (!volumes.empty()) std::memcpy(block, volumes.data(), volumes.size() * sizeof(float));
}

}  // namespace Vantor::Binding
