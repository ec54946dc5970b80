// Fixed caps of the scenario layer, in one place. Saved states are outside
// input: every number read back from one is checked against these before it
// indexes or sizes anything.
#pragma once
#include <cstdint>

#include "system/s_limits.h"

namespace DravinGL {

// Screens of the graphics processor: indexes 0 to 255.
constexpr int32_t kMaxScreenIndex = 255;
// Sound channels of the sound processor: indexes 0 to 255.
constexpr int32_t kMaxSoundChannel = 255;
// Configured volume lines: at least 7, at most 31.
constexpr int32_t kMinVolumeLines = 7;
constexpr int32_t kMaxVolumeLines = 31;
// A read-mark index is below 2^20; 0xFFFFFFFF keeps its "clear all" meaning.
constexpr uint32_t kReadMarkIndexLimit = 1u << 20;
constexpr uint32_t kReadMarkClearAll = 0xFFFFFFFFu;
// The XML text of one object's saved state, as DGLObject::ReadData accepts
// it: never more than the stream still holds, never more than this.
constexpr uint32_t kMaxStateTextBytes = 16u << 20;
// A state text from a stream that cannot tell its length is read in steps,
// the first of this many bytes, each later one at most what has arrived.
constexpr uint32_t kStateReadStep = 64u << 10;

// Saved positions of one script thread: a "call", an entered block or a
// calling interrupt past this many is refused and the thread halts (a label
// calling itself grew the stack until the host's memory ran out). A saved
// thread with more frames loads halted.
constexpr uint32_t kMaxFrameDepth = 1024;

// The element levels of one object's state (its element counting one) that
// the XML reader reads back whole: its nesting bound counts from 0.
constexpr uint32_t kMaxStateElementDepth = uint32_t(MSystem::Limits::kMaxDocumentNesting) + 1;
// The element levels of one saved Kavren value (its element counting one).
// The XML reader takes kMaxStateElementDepth levels and skips everything
// after a deeper element, so a deeper value is saved as null; the levels
// left over are for the state around the value.
constexpr uint32_t kMaxSavedValueElementDepth = 192;

}  // namespace DravinGL
