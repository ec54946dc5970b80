// Helpers of the tests on files other programs make and read: peer
// programs run in a folder, files read and written, and pictures compared
// as straight red, green, blue, alpha bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "support/temp_dir.h"

namespace peer_files {

using namespace MirelGL;
using Blob = std::string;

// Pillow comes from the Debian package (python3-pil), which the set-up
// script installs for the system's Python.
constexpr const char* kPython = "/usr/bin/python3";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A peer program that must be there: its absence fails the test.
inline void RequirePeer(const std::string& probe, const char* what) {
  ASSERT_EQ(std::system((probe + " >/dev/null 2>&1").c_str()), 0)
      << what << " is missing (scripts/setup.sh installs it)";
}

inline void RequirePillow() {
  std::string probe = kPython;
  probe.append(" -c 'import PIL'");
  RequirePeer(probe, "Pillow (python3-pil)");
}
inline void RequireMagick() { RequirePeer("convert -version", "ImageMagick (convert)"); }
inline void RequireFfmpeg() { RequirePeer("ffmpeg -version", "ffmpeg"); }

inline void RunPeer(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Runs a Python script (with Pillow) in the folder, with arguments.
inline void Pillow(const TempDir& dir, const std::string& script, const std::string& args = "") {
  const std::string path = dir.Path() + "/peer.py";
  WriteFile(path, script);
  RunPeer(std::string("cd '") + dir.Path() + "' && " + kPython + " peer.py " + args);
}

// The selected frame as straight red, green, blue, alpha bytes, through the
// engine's own conversion (colours multiplied by alpha divided out, grey,
// palettes and 16-bit pixels widened).
inline Blob StraightRGBA(MGLImageObject& image, uint32_t frame = 0) {
  image.SelectFrame(frame, 0);
  MGLImageInfo info;
  auto* pixels = static_cast<uint8_t*>(image.LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  if (!pixels) return {};
  uint32_t palette[256] = {};
  image.GetPaletteTable(palette, 256);
  MGLImageBuffer source;
  source.info = info;
  source.pixels = pixels;
  source.palette = palette;
  MGLImageInfo layout;
  layout.format = formatRGB | formatFlagAlpha | formatFlagNoProductOfAlpha;
  layout.depth = 32;
  layout.width = info.width;
  layout.height = info.height;
  MGLImageBuffer* straight = mglAllocateImageBuffer(layout, 0);
  Blob out;
  if (straight && mglConvertImageBuffer(straight, &source, 0, 0, nullptr) == mglResultOK) {
    for (int32_t y = 0; y < info.height; ++y) {
      const uint8_t* line = straight->pixels + int64_t(straight->info.pitchLine) * y;
      for (int32_t x = 0; x < info.width; ++x)
        out += {char(line[4 * x + 2]), char(line[4 * x + 1]), char(line[4 * x]), char(line[4 * x + 3])};
    }
  }
  mglReleaseImageBuffer(straight);
  image.UnlockBuffer(MGLImageObject::lockRead);
  return out;
}

// The largest difference of two RGBA pictures, the colours of pixels
// transparent in both left out (they have none); -1 for other sizes.
inline int MaxDifference(const Blob& a, const Blob& b, bool alpha = true) {
  if (a.size() != b.size()) return -1;
  int most = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    const bool clear = a[i + 3] == 0 && b[i + 3] == 0;
    for (size_t k = 0; k < 4; ++k) {
      if ((k < 3 && clear) || (k == 3 && !alpha)) continue;
      const int d = std::abs(int(uint8_t(a[i + k])) - int(uint8_t(b[i + k])));
      most = d > most ? d : most;
    }
  }
  return most;
}

// Pixels of an RGBA picture that differ (colours of clear pixels aside).
inline size_t DifferentPixels(const Blob& a, const Blob& b) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.size() && i + 4 <= b.size(); i += 4)
    if (MaxDifference(a.substr(i, 4), b.substr(i, 4)) != 0) ++n;
  return n;
}

}  // namespace peer_files
