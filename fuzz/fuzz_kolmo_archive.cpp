// Fuzzes the Zelto record container and the Qiv archive reader: opens the
// input as an archive and walks it as the patch does, reading every entry
// streamed and loaded (with a fixed password for the encoded ones), then
// walks the container's records directly.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zsl/e_memory_file.h"
#include "zsl/kolmo_archive.h"

namespace {

// The harness, not the archive, bounds the walk: entries may share records.
struct Budget {
  int visits = 2000;
};

const char kPassword[] = "fuzz";
// Entries listed longer than this are only streamed: a coder may expand a
// few bytes a long way, and the harness keeps each run small.
constexpr uint64_t kLoadLimit = 1u << 20;

void Walk(KolmoArchive& archive, int depth, Budget& budget) {
  KolmoArchive::EDirectory list;
  if (archive.GetFileList(&list)) return;
  uint8_t buffer[4096];
  for (uint32_t i = 0; i < list.GetCount() && budget.visits-- > 0; ++i) {
    const KolmoArchive::FILE_INFO* e = list.GetEntryAt(i);
    if (e->IsDirectory()) {
      if (depth < 8 && archive.EnterDirectory(e->GetName(), nullptr) == ZSL_SUCCESS) Walk(archive, depth + 1, budget);
      archive.LeaveDirectory();
      continue;
    }
    if (e->length <= kLoadLimit && archive.OpenEntry(e->GetName(), kPassword, 0) == ZSL_SUCCESS) {
      archive.Seek(-3, ZSLFileObject::seekEnd);
      archive.Read(buffer, 8);
      std::unique_ptr<ZSLFileObject> copy(archive.Duplicate());
      archive.CloseEntry();
    }
    if (archive.OpenEntry(e->GetName(), kPassword, 1) == ZSL_SUCCESS) {
      uint64_t left = archive.GetLargeLength();
      for (int n = 0; n < 64 && left; ++n) {
        uint32_t got = archive.Read(buffer, sizeof(buffer));
        if (!got) break;
        left -= got < left ? got : left;
      }
      archive.Seek(-3, ZSLFileObject::seekEnd);
      archive.Read(buffer, 8);
      archive.CloseEntry();
    }
    EWideString wide(e->GetName());
    std::unique_ptr<ZSLFileObject> raw(archive.OpenRelativeFile(wide.GetString(), ZSLFileObject::modeRead));
    if (raw) raw->Read(buffer, sizeof(buffer));
  }
}

// Descends into every record, depth first, reading a little of each.
void WalkRecords(ZMCFile& zmc, int depth, int& budget) {
  uint8_t buffer[64];
  while (budget-- > 0 && zmc.DescendFile(nullptr) == ZSL_SUCCESS) {
    zmc.Read(buffer, sizeof(buffer));
    zmc.Seek(0, ZSLFileObject::seekStart);
    if (depth < 16) WalkRecords(zmc, depth + 1, budget);
    zmc.AscendFile();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  {
    EMemoryFile file;
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    KolmoArchive archive;
    if (archive.Open(&file, nullptr) == ZSL_SUCCESS) {
      Budget budget;
      Walk(archive, 0, budget);
      archive.ChangeDirectory("a\\b");
      archive.OpenFileByPath("a\\b\\c.txt");
      archive.ChangeDirectory("");
    }
  }
  {
    EMemoryFile file;
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ZMCFile zmc;
    if (zmc.Open(&file, nullptr) == ZSL_SUCCESS) {
      int budget = 4000;
      WalkRecords(zmc, 0, budget);
      std::unique_ptr<ZSLFileObject> copy(zmc.Duplicate());
    }
  }
  return 0;
}
