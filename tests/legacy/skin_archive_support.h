// Skins for the form resource manager tests, written with the Qiv writer:
// files in the root and in one folder "img", each written raw.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "kolmo/zgl_image.h"
#include "tests/legacy/e_sprite_test_support.h"
#include "tests/legacy/qma_sound_file.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_archive.h"

namespace skin_test {

using Files = std::vector<std::pair<std::string, std::string>>;

inline KolmoArchive::FILE_INFO Entry(const char* name, uint32_t attributes = 0) {
  KolmoArchive::FILE_INFO e;
  e.SetName(name);
  e.attributes = attributes;
  return e;
}

inline std::string WriteSkin(const Files& root, const Files& img = {}) {
  KolmoArchive::EDirectory top, folder;
  for (const auto& f : root) top.AddEntry(Entry(f.first.c_str()));
  for (const auto& f : img) folder.AddEntry(Entry(f.first.c_str()));
  if (!img.empty()) top.AddEntry(Entry("img", KolmoArchive::attrDirectory));
  EMemoryFile out;
  out.Create(0);
  {
    KolmoArchive archive;
    if (archive.Open(&out, &top) != ZSL_SUCCESS) return std::string();
    auto put = [&](const Files& files) {
      for (const auto& f : files) {
        archive.OpenEntry(f.first.c_str(), nullptr, 0);
        archive.Write(f.second.data(), static_cast<uint32_t>(f.second.size()));
        archive.CloseEntry();
      }
    };
    put(root);
    if (!img.empty()) {
      archive.EnterDirectory("img", &folder);
      put(img);
      archive.LeaveDirectory();
    }
    archive.Close();
  }
  return std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
}

// A w x h still saved as a ZRI file.
inline std::string ImageFile(int32_t w, int32_t h) {
  ZGLImage image;
  image.CreateImage(kRgb, w, h, 32, 0);
  image.FillImage(0x123456);
  EMemoryFile file;
  file.Create(0);
  image.SaveImage(&file);
  return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// A lossless one-unit sound file announcing `announced` samples.
inline std::string SoundFile(int64_t announced) {
  std::vector<uint8_t> b = qma_test::MakeFile(qma_test::LosslessInfo(1), {{1000, true}}, u"", announced);
  return std::string(b.begin(), b.end());
}

// A file reading the bytes (kept alive by the caller).
struct SkinFile {
  explicit SkinFile(std::string b) : bytes(std::move(b)) { file.Attach(bytes.data(), uint32_t(bytes.size())); }
  std::string bytes;
  EMemoryFile file;
};

}  // namespace skin_test
