// Fuzzes Kolmo::MGLArchiveFile's reader: opens the input as an archive,
// walks it entering every folder and opening every entry streamed and
// preloaded, then opens every entry found by path with a fixed password, as
// an application that mounted the archive would.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system/s_smart_buffer.h"
#include "zsl/mgl_archive_file.h"

namespace {

using Kolmo::MGLArchiveFile;

const char16_t kPassword[] = u"fuzz";
// Entries listed longer than this are only streamed: Kolmo-N may expand a
// few bytes a long way, and the harness keeps each run small.
constexpr uint64_t kLoadLimit = 1u << 20;

struct Budget {
  int visits = 2000;
  std::vector<std::u16string> paths;
};

std::u16string Wide(const char* utf8) {
  MSystem::SString s;
  s.SetUTF8(utf8);
  return std::u16string(s.GetString(), s.GetTextLength());
}

void ReadSome(MSystem::SFileInterface* file, int blocks) {
  uint8_t buffer[4096];
  for (int n = 0; n < blocks; ++n)
    if (!file->Read(buffer, sizeof(buffer))) break;
}

void Walk(MGLArchiveFile& archive, const std::u16string& folder, int depth, Budget& budget) {
  MGLArchiveFile::Directory* directory = archive.GetCurrentDirectory();
  if (!directory) return;
  // Names are copied first: entering a folder may read further directories.
  std::vector<std::pair<std::u16string, const MGLArchiveFile::ENTRY*>> entries;
  for (uint32_t i = 0; i < directory->GetEntryCount(); ++i)
    entries.emplace_back(Wide(directory->GetEntryAt(i)->name), directory->GetEntryAt(i));
  for (auto& [name, entry] : entries) {
    if (budget.visits-- <= 0) return;
    std::u16string path = folder.empty() ? name : folder + u"\\" + name;
    if (entry->IsDirectory()) {
      if (depth < 8 && archive.EnterDirectory(name.c_str(), nullptr) == 0) Walk(archive, path, depth + 1, budget);
      archive.LeaveDirectory();
      continue;
    }
    budget.paths.push_back(path);
    const uint64_t length = entry->GetLength();
    if (length <= kLoadLimit && archive.OpenEntry(name.c_str(), kPassword, 0) == 0) {
      archive.Seek(-3, 2);
      ReadSome(&archive, 1);
      std::unique_ptr<MSystem::SFileInterface> copy(archive.Duplicate());
      if (copy) ReadSome(copy.get(), 1);
      archive.CloseEntry();
    }
    if (archive.OpenEntry(name.c_str(), kPassword, 1) == 0) {
      archive.GetPosition();
      archive.IsSeekable();
      ReadSome(&archive, 64);
      archive.CloseEntry();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto* input = new MSystem::SSmartBuffer;
  input->Write(data, static_cast<uint32_t>(size));
  input->Seek(0, 0);
  MGLArchiveFile archive;
  if (archive.Open(input, true, 0, nullptr)) return 0;
  Budget budget;
  Walk(archive, u"", 0, budget);
  archive.SetPassword(kPassword);
  for (const std::u16string& path : budget.paths) {
    MSystem::FILE_STATUS status;
    if (archive.GetFileStatus(path.c_str(), status) || status.nFileSize > kLoadLimit) continue;
    std::unique_ptr<MSystem::SFileInterface> file(archive.OpenFile(path.c_str(), 0));
    if (file) {
      file->Seek(-3, 2);
      ReadSome(file.get(), 1);
      file->Seek(0, 0);
      ReadSome(file.get(), 64);
    }
  }
  MSystem::SObjectArray<MSystem::SString> list;
  archive.ListFiles(list, u"a/b/");
  archive.ListDirectories(list, u"");
  archive.IsExistingFile(u"A\\b\\c.txt");
  if (!budget.paths.empty()) {
    std::unique_ptr<MSystem::SFileInterface> ref(
        archive.OpenFile(budget.paths.back().c_str(), MGLArchiveFile::openEntryReference));
    if (ref) ReadSome(ref.get(), 4);
  }
  archive.CloseArchive();
  return 0;
}
