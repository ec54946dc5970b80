// Shared helpers of the composer's loading and document tests: a manager
// whose composers record their messages, files in a temporary folder, and
// a small archive packer.
#pragma once
#include <array>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_smart_buffer.h"
#include "system/s_string.h"
#include "zsl/mgl_archive_file.h"
#include "zsl/zsl_bytes.h"

namespace composer_test {

// Converts through the library's own string class and copies the result out by its length. The
// input is passed as a C string, so text after an embedded NUL is dropped.
inline std::u16string Wide(const std::string& utf8) {
  MSystem::SString s;
  s.SetUTF8(utf8.c_str());
  return std::u16string(s.GetString(), s.GetTextLength());
}

// For readable test output. Null counts as empty text.
inline std::string Utf8(const char16_t* text) {
  MSystem::SString s(text ? text : u"");
  std::string out;
  for (uint32_t i = 0; i < s.GetTextLength(); ++i) {
    char32_t c = s.GetCharAt(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes from 0x800 up: 0x30A4 gives E3, 82, A4, that is 3, 2 and 0x24 with their
      // marker bits added.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Every message of the composers a RecordingManager makes, in order.
struct Messages {
  std::vector<std::u16string> lines;
  // Matches a part of a line, so a test can look for the fixed text and leave out the variable
  // rest.
  bool Has(const std::u16string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::u16string::npos) return true;
    return false;
  }
};

class RecordingComposer : public MirelGL::S3DSceneComposer {
 public:
  RecordingComposer(MirelGL::S3DCompositionManager* manager, Messages* messages)
      : S3DSceneComposer(manager), m_messages(messages) {}
  void OutputError(const char16_t* message, const char16_t*, int32_t, const char16_t* text) override {
    // Joins the message and its source text without a separator and drops file and line. Null
    // parts become empty, and without a list the message is discarded.
    if (m_messages) m_messages->lines.push_back(std::u16string(message ? message : u"") + (text ? text : u""));
  }

 private:
  Messages* m_messages;
};

class RecordingManager : public MirelGL::S3DCompositionManager {
 public:
  Messages messages;
  // Counts the top composer a test asks for as well as those made for imports.
  int made = 0;
  MirelGL::S3DSceneComposer* CreateComposer() override {
    ++made;
    return new RecordingComposer(this, &messages);
  }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // Replaces an existing file, which the reload tests need, and binary mode keeps the bytes
  // unchanged. The folder must exist already.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A flat archive of the files, stored raw.
inline std::string PackArchive(const std::vector<std::pair<std::string, std::string>>& files) {
  using Kolmo::MGLArchiveFile;
  MGLArchiveFile::Directory root;
  for (const auto& f : files) {
    // Marks the entry's name as UTF-8, matching the way it is passed below; the rest of the record
    // stays zero.
    std::array<uint8_t, 36> record = {};
    zslStore32(record.data() + 8, MGLArchiveFile::attrUTF8Name);
    root.AddEntry(f.first.c_str(), record.data(), nullptr);
  }
  MSystem::SSmartBuffer out;
  {
    MGLArchiveFile archive;
    // The writer takes the full directory up front, so all entries are added before opening and
    // are then filled one by one by name. A failure gives an empty string.
    if (archive.Open(&out, false, MGLArchiveFile::modeWriter, &root) != 0) return {};
    for (const auto& f : files) {
      std::u16string name = Wide(f.first);
      if (archive.OpenEntry(name.c_str(), nullptr, 0) != 0) return {};
      archive.Write(f.second.data(), static_cast<uint32_t>(f.second.size()));
      archive.CloseEntry();
    }
    // Closed, and the archive destroyed, before the bytes are copied from the buffer, which has to
    // outlive it.
    archive.CloseArchive();
  }
  std::string bytes(out.GetLength(), '\0');
  out.ReadAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

}  // namespace composer_test
