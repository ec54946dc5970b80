// quillon-mkpatch: makes a patch executable carrying a payload.
//
//   quillon-mkpatch SOURCE OUTPUT [--patcher PATH]
//
// SOURCE is a Qiv archive file, or a folder that is packed into a Qiv
// archive of raw entries with UTF-8 names. OUTPUT becomes a copy of the
// patcher (default: quillon-patch beside this tool; a payload it already
// carries is dropped) followed by a resource-only PE image holding the
// archive as "RT_RCDATA"/"IDR_ARCHIVE" and the trailer that locates it and
// holds its digest (payload_carrier.h).
//
// Every name of the payload passes the patcher's own check (entry_name.h)
// before anything is written: a source with a name the patcher would refuse
// is refused, naming the file, and no output is made. A folder source packs
// regular files and folders only; symbolic links (to anything), FIFOs,
// sockets and devices are skipped, each named on stderr, so the payload is
// what the folder holds itself.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patch/entry_name.h"
#include "zsl/payload_carrier.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "zsl/e_raw_file.h"
#include "zsl/e_string.h"
#include "zsl/kolmo_archive.h"
#include "zsl/qln_library.h"

namespace fs = std::filesystem;

namespace {

// Builds the patch in stages, with main parsing the arguments and Run driving the rest. A folder
// source goes through Scanner, which produces a tree of checked entries, and then through Packer,
// which writes that tree to a temporary archive; an archive source is walked by CheckArchive and
// used as it stands. Run then wraps the archive in an image, digests it, and joins patcher, image
// and trailer in a temporary file that is renamed to the output as the last step. The helpers hand
// back a fault as text, and Run passes it here for printing and the exit status 1.
int Fail(const std::string& message) {
  // Names from the source may hold control characters: printed escaped.
  fprintf(stderr, "quillon-mkpatch: %s\n", PrintableText(message).c_str());
  return 1;
}

// A UTF-8 path in the engine's form (Shift-JIS); false when it has
// characters without one.
bool ToAnsi(const std::string& utf8, std::string* ansi) {
  *ansi = platform::Utf8ToAnsi(utf8.c_str(), utf8.size());
  // The round trip is the test: a character without a Shift-JIS form comes back different, so the
  // strings no longer match. *ansi has been overwritten by then even when the result is false, so
  // callers must look at the result before using it.
  return platform::AnsiToUtf8(ansi->c_str(), ansi->size()) == utf8;
}

// One entry of a folder source, checked and ready to pack.
struct SourceEntry {
  fs::path path;
  std::string name;  // the engine's form (Shift-JIS)
  bool folder = false;
  // Size at the time of the scan, 0 for a folder. It goes into the archive's listing before the
  // bytes are written, and PackEntries compares the bytes it really read with it.
  uint64_t length = 0;
  std::vector<SourceEntry> children;
};

// Reads a folder source into a tree, checking every name; skipped entries
// are named on stderr.
struct Scanner {
  std::string error;
  // Running total over the whole tree, because nested Scan calls work on the same Scanner.
  uint64_t files = 0;
  uint64_t bytes = 0;  // of all files

  // Appends the contents of one folder to *entries and calls itself for subfolders. The source
  // folder has depth 0, so a folder at depth kMaxFolderDepth is still accepted and one below it is
  // refused. On false, error is set and *entries may be partly filled.
  bool Scan(const fs::path& folder, int depth, std::vector<SourceEntry>* entries) {
    if (depth > kMaxFolderDepth) {
      error = folder.string() + ": folders are nested deeper than " + std::to_string(kMaxFolderDepth) + " levels";
      return false;
    }
    std::error_code ec;
    // The error_code overloads report through ec instead of throwing. If the folder cannot be
    // opened, ec is set here, the loop body does not run, and the test after the loop reports it;
    // a failing increment or a break inside the loop ends up there too.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& e = *it;
      // symlink_status looks at the link itself. With status, a link to a folder would count as a
      // directory, and the recursion could leave the source or go round in a circle.
      fs::file_status status = e.symlink_status(ec);
      if (ec) break;
      const char* skipped = nullptr;
      switch (status.type()) {
        case fs::file_type::regular: case fs::file_type::directory: break;
        case fs::file_type::symlink: skipped = "a symbolic link"; break;
        case fs::file_type::fifo: skipped = "a FIFO"; break;
        case fs::file_type::socket: skipped = "a socket"; break;
        case fs::file_type::block: case fs::file_type::character: skipped = "a device"; break;
        default: skipped = "neither a file nor a folder"; break;
      }
      if (skipped) {
        fprintf(stderr, "quillon-mkpatch: skipped %s: %s\n", PrintableText(e.path().string()).c_str(), skipped);
        continue;
      }
      SourceEntry entry;
      entry.path = e.path();
      if (!ToAnsi(e.path().filename().string(), &entry.name)) {
        error = e.path().string() + ": the name has characters outside code page 932";
        return false;
      }
      if (const char* fault = EntryNameFault(entry.name.c_str())) {
        error = e.path().string() + ": the patcher would refuse this name: " + fault;
        return false;
      }
      if (status.type() == fs::file_type::directory) {
        entry.folder = true;
        // The nested call has already set error, so the failure is passed up unchanged and the
        // message names the innermost path.
        if (!Scan(e.path(), depth + 1, &entry.children)) return false;
      } else {
        entry.length = e.file_size(ec);
        if (ec) break;
        ++files;
        bytes += entry.length;
      }
      entries->push_back(std::move(entry));
    }
    if (ec) {
      error = folder.string() + ": cannot be listed: " + ec.message();
      return false;
    }
    // Two names equal but for case are one entry of the archive: the
    // second would overwrite the first's bytes.
    std::vector<const SourceEntry*> sorted;
    // Pointers are sorted so that *entries keeps its order. Sorting without regard to case puts
    // clashing names side by side, so comparing neighbours is enough: "b", "A.txt", "a.TXT"
    // becomes the two spellings of a.txt followed by b, and the pair is found at i = 1. The
    // pointers stay valid because *entries no longer changes.
    for (const SourceEntry& e : *entries) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](const SourceEntry* a, const SourceEntry* b) {
      return EString::CompareTextNoCase(a->name.c_str(), b->name.c_str()) < 0;
    });
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (!SameEntryName(sorted[i - 1]->name.c_str(), sorted[i]->name.c_str())) continue;
      error = sorted[i - 1]->path.string() + " and " + sorted[i]->path.string() +
              ": the names differ only in case (byte by byte, as the archive compares names); the patcher would refuse the pair";
      return false;
    }
    return true;
  }
};

// Describes one level; the contents of a subfolder get their own listing when PackEntries enters
// it. The lengths must be known here because the listing is handed to the archive before any of
// the level's data.
void ListingOf(const std::vector<SourceEntry>& entries, KolmoArchive::EDirectory* listing) {
  for (const SourceEntry& e : entries) {
    KolmoArchive::FILE_INFO info;
    info.SetName(e.name.c_str());
    if (e.folder) info.attributes = KolmoArchive::attrDirectory;
    else info.length = e.length;
    listing->AddEntry(info);
  }
}

// One archive object serves the whole recursion and keeps track of the current folder, so entries
// have to be written while their own folder is the entered one.
struct Packer {
  KolmoArchive archive;
  std::string error;

  bool PackEntries(const std::vector<SourceEntry>& entries) {
    // 65,536 bytes, allocated anew for each nesting level because the recursion happens while this
    // one is still in use.
    std::vector<char> block(1 << 16);
    for (const SourceEntry& entry : entries) {
      if (entry.folder) {
        KolmoArchive::EDirectory listing;
        ListingOf(entry.children, &listing);
        // The children's listing goes in with the call, before any child is packed. After success
        // LeaveDirectory brings the archive back to this level for the next entry; after a failure
        // the folder is left entered, since Pack closes the archive and Run abandons the result.
        if (archive.EnterDirectory(entry.name.c_str(), &listing) != ZSL_SUCCESS) {
          error = entry.path.string() + ": cannot write the folder into the archive";
          return false;
        }
        if (!PackEntries(entry.children)) return false;
        archive.LeaveDirectory();
        continue;
      }
      std::ifstream in(entry.path, std::ios::binary);
      if (!in) {
        error = entry.path.string() + ": cannot be read: " + strerror(errno);
        return false;
      }
      if (archive.OpenEntry(entry.name.c_str(), nullptr, 0) != ZSL_SUCCESS) {
        error = entry.path.string() + ": cannot start its entry in the archive";
        return false;
      }
      // A 150,000-byte file arrives as 65,536, 65,536 and 18,928 bytes; the short read sets the
      // end-of-file state and ends the loop. A file of exactly 131,072 bytes needs a third read
      // that returns 0, which is why Write is guarded by n.
      uint64_t total = 0;
      while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        uint32_t n = static_cast<uint32_t>(in.gcount());
        if (n && archive.Write(block.data(), n) != n) {
          error = entry.path.string() + ": cannot write into the archive";
          return false;
        }
        total += n;
      }
      // Reaching the end sets eofbit and failbit but not badbit, so bad() singles out real read
      // errors. The length is compared because the listing already promises entry.length bytes,
      // and a file that grew or shrank since the scan would contradict it.
      if (in.bad() || total != entry.length) {
        error = entry.path.string() + ": changed or could not be read while it was packed";
        return false;
      }
      if (archive.CloseEntry() != ZSL_SUCCESS) {
        error = entry.path.string() + ": cannot finish its entry in the archive";
        return false;
      }
    }
    return true;
  }

  // The caller keeps ownership of output and closes it afterwards. The root listing is given to
  // Open, just as a subfolder's is given to EnterDirectory. Close runs whether packing succeeded
  // or not, and ok carries the outcome past it.
  bool Pack(const std::vector<SourceEntry>& root, ERawFile* output) {
    KolmoArchive::EDirectory listing;
    ListingOf(root, &listing);
    if (archive.Open(output, &listing) != ZSL_SUCCESS) {
      error = "cannot start the archive";
      return false;
    }
    bool ok = PackEntries(root);
    archive.Close();
    return ok;
  }
};

// Checks every name of an archive source as the patcher will; counts its
// files. "" when every name is safe, else the fault naming the entry.
std::string CheckArchive(KolmoArchive* archive, const std::string& at, int depth, uint64_t* files) {
  // The same limit as for a folder source, with the archive's root at depth 0. It also bounds the
  // recursion, whatever nesting the archive claims.
  if (depth > kMaxFolderDepth)
    return at + ": folders are nested deeper than " + std::to_string(kMaxFolderDepth) + " levels";
  KolmoArchive::EDirectory listing;
  if (archive->GetFileList(&listing) != ZSL_SUCCESS) return at + ": the folder cannot be listed";
  for (uint32_t i = 0; i < listing.GetCount(); ++i) {
    const KolmoArchive::FILE_INFO* entry = listing.GetEntryAt(i);
    std::string path = at + "/" + platform::AnsiToUtf8(entry->GetName());
    if (const char* fault = EntryNameFault(entry->GetName()))
      return path + ": the patcher would refuse this name: " + fault;
    // In folded name order, names equal but for case meet.
    if (i > 0 && SameEntryName(listing.GetEntryAt(i - 1)->GetName(), entry->GetName()))
      return at + "/" + platform::AnsiToUtf8(listing.GetEntryAt(i - 1)->GetName()) + " and " + path +
             ": the names differ only in case (byte by byte, as the archive compares names); the patcher would refuse the pair";
    if (!entry->IsDirectory()) {
      // Counts through the caller's pointer, so files in nested folders add to the same total.
      ++*files;
      continue;
    }
    if (archive->EnterDirectory(entry->GetName(), nullptr) != ZSL_SUCCESS) return path + ": cannot be entered";
    std::string fault = CheckArchive(archive, path, depth + 1, files);
    // Comes before the fault is looked at, so that the archive is back in this call's folder on
    // either outcome.
    archive->LeaveDirectory();
    if (!fault.empty()) return fault;
  }
  return "";
}

// Why a payload of that many bytes cannot be carried.
std::string TooLarge(const std::string& what, uint64_t bytes) {
  return what + " " + std::to_string(bytes) + " bytes, more than a payload archive holds (at most " +
         std::to_string(kMaxPayloadArchiveBytes) + " bytes, 2 GiB less one byte)";
}

// Copies the first length bytes of from, wherever it was positioned, to the current position of
// to, so consecutive calls append. A short read or write counts as failure, so from must hold at
// least length bytes. A length of 0 succeeds without writing.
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

// Returns the process's exit status. Paths are kept in two forms: the UTF-8 arguments for messages
// and std::filesystem, and the Shift-JIS copies for the engine's file objects and the platform
// calls.
int Run(const std::string& source, const std::string& output, const std::string& patcher) {
  std::string ansiOutput, ansiPatcher, ansiSource;
  if (!ToAnsi(output, &ansiOutput)) return Fail(output + ": the path has characters outside code page 932");
  if (!ToAnsi(patcher, &ansiPatcher)) return Fail(patcher + ": the path has characters outside code page 932");

  // Every name is checked before anything is written.
  std::error_code ec;
  // This follows links, so a SOURCE that is itself a link to a folder is packed, unlike links
  // found inside it. A missing path gives false as well and is reported by the failing open in the
  // other branch.
  bool folderSource = fs::is_directory(source, ec);
  std::vector<SourceEntry> tree;
  uint64_t files = 0;
  if (folderSource) {
    Scanner scanner;
    if (!scanner.Scan(source, 0, &tree)) return Fail(scanner.error);
    files = scanner.files;
    // Refused before anything is packed: the archive is larger still.
    if (scanner.bytes > kMaxPayloadArchiveBytes) return Fail(TooLarge(source + ": its files hold", scanner.bytes));
  } else {
    if (!ToAnsi(source, &ansiSource)) return Fail(source + ": the path has characters outside code page 932");
    // Declared before check, so on an early return the archive object is destroyed first, while
    // the file it was opened on still exists.
    ERawFile file;
    if (file.Open(ansiSource.c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS)
      return Fail(source + ": cannot be opened: " + strerror(errno));
    KolmoArchive check;
    if (file.GetLargeLength() > kMaxPayloadArchiveBytes)
      return Fail(TooLarge(source + ": the archive holds", file.GetLargeLength()));
    if (check.Open(&file, nullptr) != ZSL_SUCCESS) return Fail(source + ": is not a Qiv archive");
    std::string fault = CheckArchive(&check, source, 0, &files);
    check.Close();
    if (!fault.empty()) return Fail(fault);
  }
  if (files == 0) fprintf(stderr, "quillon-mkpatch: warning: the payload holds no file\n");

  // The temporary names extend the output's own path, so they lie in the same folder and the final
  // rename does not have to cross file systems.
  const std::string archivePath = ansiOutput + ".qiv.tmp", imagePath = ansiOutput + ".pe.tmp",
                    outputTemp = ansiOutput + ".tmp";
  // Deletes the temporary files on every return from here on, success included; after the rename,
  // outputTemp no longer exists under its old name and the finished output is not touched. Being
  // declared before the file objects below, it is destroyed after them.
  struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
      for (const std::string& p : paths) platform::DeleteFile(p.c_str());
    }
  } cleanup{{archivePath, imagePath, outputTemp}};
  auto utf8 = [](const std::string& ansi) { return platform::AnsiToUtf8(ansi.c_str()); };

  // The archive: the source file, or the packed folder.
  ERawFile archive;
  if (folderSource) {
    ERawFile packed;
    if (packed.Open(archivePath.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeRead |
                                             ZSLFileObject::modeWrite) != ZSL_SUCCESS)
      return Fail(utf8(archivePath) + ": cannot be created: " + strerror(errno));
    Packer packer;
    if (!packer.Pack(tree, &packed)) return Fail(packer.error);
    // The written file is closed before it is opened again for reading, so that both kinds of
    // source continue with a read-only archive object.
    packed.Close();
    if (archive.Open(archivePath.c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS)
      return Fail(utf8(archivePath) + ": cannot be read back");
  } else if (archive.Open(ansiSource.c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS) {
    return Fail(source + ": cannot be opened: " + strerror(errno));
  }

  // The earlier test on a folder counted just the bytes of its files. The archive adds its
  // listings to them, so a total slightly under the limit can still end up above it.
  if (archive.GetLargeLength() > kMaxPayloadArchiveBytes)
    return Fail(TooLarge(source + ": the packed archive holds", archive.GetLargeLength()));
  // The PE image holding it, and its digest.
  ERawFile image;
  if (image.Open(imagePath.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeRead |
                                        ZSLFileObject::modeWrite) != ZSL_SUCCESS)
    return Fail(utf8(imagePath) + ": cannot be created: " + strerror(errno));
  archive.SeekLarge(0, ZSLFileObject::seekStart);
  if (ZSLResult r = zslWritePayloadImage(&archive, &image); r != ZSL_SUCCESS)
    return Fail(utf8(imagePath) + ": cannot write the PE image: " + platform::AnsiToUtf8(zslGetResultMessage(r)));
  PayloadImage payload;
  // Taken after the image is complete, since both the digest and the later copy cover the image
  // from its first byte to this length.
  payload.length = image.GetLargeLength();
  if (zslDigestFileObject(&image, 0, payload.length, &payload.digest) != ZSL_SUCCESS)
    return Fail(utf8(imagePath) + ": cannot be read back");

  // The patcher, the image, the trailer.
  ERawFile carrier, out;
  if (carrier.Open(ansiPatcher.c_str(), ZSLFileObject::modeRead) != ZSL_SUCCESS)
    return Fail(patcher + ": the patcher cannot be opened: " + strerror(errno));
  if (out.Open(outputTemp.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite) != ZSL_SUCCESS)
    return Fail(utf8(outputTemp) + ": cannot be created: " + strerror(errno));
  // The patcher's length without a payload it may already carry, used both as the number of bytes
  // to copy and as the image's position in the output. With a patcher of 1,000,000 bytes and an
  // image of 300,000, the image starts at offset 1,000,000 and the trailer at 1,300,000. The
  // copies below must therefore run in this order.
  payload.offset = zslCarrierLength(&carrier);
  if (!CopyRange(&carrier, payload.offset, &out) || !CopyRange(&image, payload.length, &out) ||
      zslWritePayloadTrailer(&out, payload) != ZSL_SUCCESS)
    return Fail(utf8(outputTemp) + ": cannot be written: " + strerror(errno));
  out.Close();
  // Done before the rename, so the output appears under its final name with the patcher's
  // permissions, including the right to execute it.
  platform::CopyFilePermissions(ansiPatcher.c_str(), outputTemp.c_str());
  // Until this call an existing output is unchanged, so a failure in any earlier step leaves the
  // previous patch executable in place.
  if (!platform::RenameFile(outputTemp.c_str(), ansiOutput.c_str(), true))
    return Fail(output + ": cannot be replaced: " + strerror(errno));
  printf("%s: %llu-byte payload, %llu files\n", PrintableText(output).c_str(), static_cast<unsigned long long>(payload.length),
         static_cast<unsigned long long>(files));
  return 0;
}

constexpr char kUsage[] = "usage: quillon-mkpatch SOURCE OUTPUT [--patcher PATH]\n";

constexpr char kHelp[] =
    "Makes a patch executable: a copy of the patcher carrying a payload.\n"
    "\n"
    "  SOURCE           a folder (packed into a Qiv archive of raw entries) or a\n"
    "                   Qiv archive file; its tree mirrors the installation's\n"
    "  OUTPUT           the patch executable to write (replaced when it exists)\n"
    "  --patcher PATH   the patcher to copy (default: quillon-patch beside this\n"
    "                   tool); a payload it already carries is dropped\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Names are checked as the patcher checks them: a name that is empty, \".\",\n"
    "\"..\", holds '\\', '/', ':' or a control character, has characters outside\n"
    "code page 932 or is invalid in it, and two names of one folder that differ\n"
    "only in case refuse the whole source, and nothing is written; so does a\n"
    "payload over 2,147,483,647 bytes, before anything is packed. Symbolic\n"
    "links, FIFOs, sockets and devices in a folder source are skipped (each is\n"
    "named). A payload without any file is made, with a warning.\n"
    "\n"
    "Exit status: 0 written; 1 failed (the source was refused or could not be\n"
    "read, or the output could not be written; no output file is left); 64 bad\n"
    "arguments.\n"
    "\n"
    "Environment:\n"
    "  QUILLON_DRIVE_<X>   the folder of drive X:, for an archive SOURCE, OUTPUT\n"
    "                      or --patcher given in the Windows form (X:\\...)\n"
    "  WINEPREFIX          else drive X: is $WINEPREFIX/dosdevices/x:\n"
    "                      (default ~/.wine)\n"
    "  QUILLON_DEBUG_LOG   a file for the engine's debug lines (default stderr);\n"
    "                      the reason of a failure is always printed on stderr\n"
    "  XDG_STATE_HOME      crash logs in $XDG_STATE_HOME/quillon (default\n"
    "                      ~/.local/state)\n"
    "The registry (QUILLON_REGISTRY_DIR) is not used.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string patcher;
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    // Acts at once, so help is printed even when an earlier argument was wrong.
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      return 0;
    } else if (strcmp(argv[i], "--version") == 0) {
      printf("quillon-mkpatch (Quillon %s), payload trailer %s\n", QUILLON_VERSION, kPayloadMagic);
      return 0;
    } else if (strcmp(argv[i], "--patcher") == 0 && i + 1 < argc) {
      // Reached when a path follows. A --patcher at the end of the line falls through to the next
      // test and counts as a bad argument. If the option is repeated, the last path wins.
      patcher = argv[++i];
    } else if (argv[i][0] == '-') {
      // An output or source whose name begins with a dash has to be written with a folder in
      // front, such as ./-name.
      bad = true;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (bad || positional.size() != 2) {
    fputs(kUsage, stderr);
    fputs("Try 'quillon-mkpatch --help' for more.\n", stderr);
    return 64;
  }
  if (patcher.empty()) {
    std::string self = platform::ModuleFileNameUtf8();
    patcher = (fs::path(self).parent_path() / "quillon-patch").string();
  }
  // The library is open just around Run, whose file and archive objects are all destroyed when it
  // returns, before the library closes. Bad arguments and the help and version texts leave main
  // without opening it.
  qlnInitializeLibrary();
  int status = Run(positional[0], positional[1], patcher);
  qlnCloseLibrary();
  return status;
}
