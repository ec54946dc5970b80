// quillon-mkpatch: makes a patch executable carrying a payload.
//
//   quillon-mkpatch SOURCE OUTPUT [--patcher PATH]
//
// SOURCE is a Qiv archive file, or a folder that is packed into a Qiv
// archive of raw entries with UTF-8 names. OUTPUT becomes a copy of the
// patcher (default: quillon-patch beside this tool; a payload it already
// carries is dropped) followed by a resource-only PE image holding the
// archive as "RT_RCDATA"/"IDR_ARCHIVE" and the trailer that locates it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patch/payload_carrier.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "zsl/e_raw_file.h"
#include "zsl/kolmo_archive.h"
#include "zsl/qln_library.h"

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& message) {
  fprintf(stderr, "quillon-mkpatch: %s\n", message.c_str());
  return 1;
}

// A UTF-8 path in the engine's form (Shift-JIS); false when it has
// characters without one.
bool ToAnsi(const std::string& utf8, std::string* ansi) {
  *ansi = platform::Utf8ToAnsi(utf8.c_str(), utf8.size());
  return platform::AnsiToUtf8(ansi->c_str(), ansi->size()) == utf8;
}

struct Packer {
  KolmoArchive archive;
  std::string error;

  // The listing of a folder: its files and subfolders by name.
  bool List(const fs::path& folder, KolmoArchive::EDirectory* listing, std::vector<fs::path>* entries) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      std::string ansi;
      if (!ToAnsi(e.path().filename().string(), &ansi)) {
        error = "a name without a Shift-JIS form: " + e.path().string();
        return false;
      }
      KolmoArchive::FILE_INFO info;
      info.SetName(ansi.c_str());
      if (e.is_directory()) {
        info.attributes = KolmoArchive::attrDirectory;
      } else if (e.is_regular_file()) {
        info.length = e.file_size();
      } else {
        continue;
      }
      listing->AddEntry(info);
      entries->push_back(e.path());
    }
    if (ec) error = "cannot list " + folder.string();
    return !ec;
  }

  bool PackEntries(const std::vector<fs::path>& entries) {
    std::vector<char> block(1 << 16);
    for (const fs::path& path : entries) {
      std::string name;
      ToAnsi(path.filename().string(), &name);
      if (fs::is_directory(path)) {
        KolmoArchive::EDirectory listing;
        std::vector<fs::path> inner;
        if (!List(path, &listing, &inner)) return false;
        if (archive.EnterDirectory(name.c_str(), &listing) != ZSL_SUCCESS) {
          error = "cannot write the folder " + path.string();
          return false;
        }
        if (!PackEntries(inner)) return false;
        archive.LeaveDirectory();
        continue;
      }
      std::ifstream in(path, std::ios::binary);
      if (!in || archive.OpenEntry(name.c_str(), nullptr, 0) != ZSL_SUCCESS) {
        error = "cannot pack " + path.string();
        return false;
      }
      while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        uint32_t n = static_cast<uint32_t>(in.gcount());
        if (n && archive.Write(block.data(), n) != n) {
          error = "cannot write " + path.string() + " into the archive";
          return false;
        }
      }
      if (archive.CloseEntry() != ZSL_SUCCESS) {
        error = "cannot finish " + path.string();
        return false;
      }
    }
    return true;
  }

  bool Pack(const fs::path& folder, ERawFile* output) {
    KolmoArchive::EDirectory root;
    std::vector<fs::path> entries;
    if (!List(folder, &root, &entries)) return false;
    if (archive.Open(output, &root) != ZSL_SUCCESS) {
      error = "cannot start the archive";
      return false;
    }
    bool ok = PackEntries(entries);
    archive.Close();
    return ok;
  }
};

bool CopyRange(ZSLFileObject* from, uint64_t length, ZSLFileObject* to) {
  std::vector<char> block(1 << 16);
  from->SeekLarge(0, ZSLFileObject::seekStart);
  for (uint64_t done = 0; done < length;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), length - done));
    if (from->Read(block.data(), n) != n || to->Write(block.data(), n) != n) return false;
    done += n;
  }
  return true;
}

int Run(const std::string& source, const std::string& output, const std::string& patcher) {
  std::string ansiOutput, ansiPatcher, ansiSource;
  if (!ToAnsi(output, &ansiOutput) || !ToAnsi(patcher, &ansiPatcher) || !ToAnsi(source, &ansiSource))
    return Fail("paths must have a Shift-JIS form");
  const std::string archivePath = ansiOutput + ".qiv.tmp", imagePath = ansiOutput + ".pe.tmp",
                    outputTemp = ansiOutput + ".tmp";
  struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
      for (const std::string& p : paths) platform::DeleteFile(p.c_str());
    }
  } cleanup{{archivePath, imagePath, outputTemp}};

  // The archive: the source file, or the packed folder.
  ERawFile archive;
  if (fs::is_directory(source)) {
    ERawFile packed;
    if (packed.Open(archivePath.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeRead |
                                             ZSLFileObject::modeWrite) != ZSL_SUCCESS)
      return Fail("cannot create " + archivePath);
    Packer packer;
    if (!packer.Pack(source, &packed)) return Fail(packer.error);
    packed.Close();
    if (archive.Open(archivePath.c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS)
      return Fail("cannot read back " + archivePath);
  } else {
    if (archive.Open(ansiSource.c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS)
      return Fail("cannot open " + source);
    KolmoArchive check;
    if (check.Open(&archive, nullptr) != ZSL_SUCCESS) return Fail(source + " is not a Qiv archive");
    check.Close();
  }

  // The PE image holding it.
  ERawFile image;
  if (image.Open(imagePath.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeRead |
                                        ZSLFileObject::modeWrite) != ZSL_SUCCESS)
    return Fail("cannot create " + imagePath);
  archive.SeekLarge(0, ZSLFileObject::seekStart);
  if (ZSLResult r = zslWritePayloadImage(&archive, &image); r != ZSL_SUCCESS)
    return Fail(std::string("cannot write the PE image: ") + platform::AnsiToUtf8(zslGetResultMessage(r)));
  uint64_t imageLength = image.GetLargeLength();

  // The patcher, the image, the trailer.
  ERawFile carrier, out;
  if (carrier.Open(ansiPatcher.c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS)
    return Fail("cannot open the patcher " + patcher);
  if (out.Open(outputTemp.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite) != ZSL_SUCCESS)
    return Fail("cannot create " + output);
  uint64_t carrierLength = zslCarrierLength(&carrier);
  if (!CopyRange(&carrier, carrierLength, &out) || !CopyRange(&image, imageLength, &out) ||
      zslWritePayloadTrailer(&out, carrierLength, imageLength) != ZSL_SUCCESS)
    return Fail("cannot write " + output);
  out.Close();
  platform::CopyFilePermissions(ansiPatcher.c_str(), outputTemp.c_str());
  if (!platform::RenameFile(outputTemp.c_str(), ansiOutput.c_str(), true)) return Fail("cannot write " + output);
  printf("%s: %llu-byte payload\n", output.c_str(), static_cast<unsigned long long>(imageLength));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string patcher;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--patcher") == 0 && i + 1 < argc) {
      patcher = argv[++i];
    } else if (argv[i][0] == '-') {
      positional.clear();
      break;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) {
    fprintf(stderr, "usage: %s SOURCE OUTPUT [--patcher PATH]\n", argv[0]);
    return 64;
  }
  if (patcher.empty()) {
    std::string self = platform::AnsiToUtf8(platform::ModuleFileName().c_str());
    patcher = (fs::path(self).parent_path() / "quillon-patch").string();
  }
  qlnInitializeLibrary();
  int status = Run(positional[0], positional[1], patcher);
  qlnCloseLibrary();
  return status;
}
