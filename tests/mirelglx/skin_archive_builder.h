// Skin archives for the tests, fuzz targets and benchmarks: Qiv archives
// made by the archive writer itself, BMP pictures made by the image writer
// (its encoder registered), small WAVE sounds.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "mirelgl/wave_builder.h"
#include "system/s_byte_buffer.h"
#include "system/s_smart_buffer.h"
#include "system/s_string.h"
#include "zsl/mgl_archive_file.h"
#include "zsl/zsl_bytes.h"

namespace skin_test {

using Bytes = std::vector<uint8_t>;
using Files = std::vector<std::pair<std::string, std::string>>;

// The text is taken up to its first NUL, since it is passed as a C string; the result has its
// length from GetTextLength.
inline std::u16string Wide(const std::string& utf8) {
  MSystem::SString s;
  s.SetUTF8(utf8.c_str());
  return std::u16string(s.GetString(), s.GetTextLength());
}

// A flat archive of the files, stored raw.
inline Bytes PackArchive(const Files& files) {
  using Kolmo::MGLArchiveFile;
  // The directory has to name every file before Open, which takes it; the loop after Open then
  // fills those entries one by one, looking each up by the same name in UTF-16.
  MGLArchiveFile::Directory root;
  for (const auto& f : files) {
    std::array<uint8_t, 36> record = {};
    zslStore32(record.data() + 8, MGLArchiveFile::attrUTF8Name);
    root.AddEntry(f.first.c_str(), record.data(), nullptr);
  }
  MSystem::SSmartBuffer out;
  MGLArchiveFile archive;
  // A failed Open or OpenEntry gives an empty vector, not a partial archive, so callers can test
  // for empty.
  if (archive.Open(&out, false, MGLArchiveFile::modeWriter, &root) != 0) return {};
  for (const auto& f : files) {
    std::u16string name = Wide(f.first);
    if (archive.OpenEntry(name.c_str(), nullptr, 0) != 0) return {};
    archive.Write(f.second.data(), static_cast<uint32_t>(f.second.size()));
    archive.CloseEntry();
  }
  archive.CloseArchive();
  // Read out only after CloseArchive, so that whatever closing writes is among the returned bytes.
  Bytes bytes(out.GetLength());
  out.ReadAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// The caller owns the buffer. It is rewound after the write, so a reader starts at the first byte.
inline MSystem::SSmartBuffer* NewBuffer(const Bytes& bytes) {
  auto* b = new MSystem::SSmartBuffer;
  b->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  b->Seek(0, 0);
  return b;
}

// The opaque pixel at (x, y) of picture `seed`.
inline uint32_t PixelOf(uint32_t seed, int32_t x, int32_t y) {
  // Unsigned arithmetic wraps, and the mask keeps the low 24 bits under a full alpha. Seed 1 gives
  // 0xFF009E37 at (0, 0) and 0xFF3817E8 at (1, 0).
  return 0xFF000000u | ((seed * 40503u + uint32_t(x) * 2654435761u + uint32_t(y) * 40499u) & 0xFFFFFF);
}

// A test can work out any expected pixel by calling PixelOf with the same seed.
inline std::string Bmp(int32_t w, int32_t h, uint32_t seed = 1) {
  MirelGL::MGLImage image;
  image.CreateImage(w, h, MirelGL::formatARGB, 32, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t argb = PixelOf(seed, x, y);
      image.SetPixelARGB(x, y, &argb);
    }
  MSystem::SSmartBuffer out;
  image.WriteImage(&out, u"image/bmp", nullptr);
  std::string bytes(out.GetLength(), '\0');
  out.ReadAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// With two 16-bit channels a frame takes 4 bytes, so the default 400 bytes are 100 frames.
inline std::string Wave(size_t dataBytes = 400) {
  Bytes b = wave_test::Pcm(2, 44100, 16, dataBytes);
  return std::string(b.begin(), b.end());
}

}  // namespace skin_test
