// A font as a program describes it to the window system: height in pixels
// (negative: the em height, positive: the cell height), weight (400 normal,
// 700 bold), italic, and the face name in the ANSI code page (Shift-JIS).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

constexpr int32_t kFontWeightNormal = 400;
constexpr int32_t kFontWeightBold = 700;
// Longest face name, with its terminator, as the window system keeps it.
constexpr size_t kFaceNameSize = 32;

struct LogFont {
  int32_t height = 0;
  int32_t weight = 0;
  bool italic = false;
  std::string face;  // at most kFaceNameSize - 1 bytes
};

}  // namespace platform
