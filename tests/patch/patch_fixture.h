// A game installation, its registry store and patch executables in a
// temporary folder, for running the built patcher as the user would.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zsl/payload_carrier.h"
#include "platform/digest.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "support/utf8.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_archive.h"

namespace patch_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every file under a folder: relative path -> bytes and permission bits.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    std::string key = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      files[key + "/"] = "";
    } else {
      files[key] = ReadFile(e.path()) + "|mode=" + std::to_string(static_cast<int>(e.status().permissions()));
    }
  }
  return files;
}

// Every entry under root, links not followed: relative path -> kind, mode,
// size, link target and bytes.
inline std::map<std::string, std::string> DeepSnapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    fs::file_status st = it->symlink_status();
    std::string description = std::to_string(static_cast<int>(st.type())) + " mode " +
                              std::to_string(static_cast<int>(st.permissions()));
    if (fs::is_symlink(st)) {
      description += " -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      description += " size " + std::to_string(fs::file_size(it->path())) + " " + ReadFile(it->path());
    }
    entries[fs::relative(it->path(), root).string()] = description;
  }
  return entries;
}

// A payload archive built in memory: file entries with their bytes, and
// folders, under names in the engine's form (Shift-JIS).
class ArchiveBuilder {
 public:
  struct Node {
    std::string data;
    bool folder = false;
    std::map<std::string, Node> children;
  };
  Node root;

  Node& Folder(const std::string& path) {
    Node* n = &root;
    size_t at = 0;
    while (at < path.size()) {
      size_t slash = path.find('/', at);
      if (slash == std::string::npos) slash = path.size();
      n = &n->children[path.substr(at, slash - at)];
      n->folder = true;
      at = slash + 1;
    }
    return *n;
  }
  void File(const std::string& folder, const std::string& name, const std::string& data) {
    Node& f = folder.empty() ? root : Folder(folder);
    f.children[name].data = data;
  }

  std::string Build() {
    EMemoryFile out;
    out.Create(0);
    KolmoArchive archive;
    KolmoArchive::EDirectory listing;
    Listing(root, &listing);
    if (archive.Open(&out, &listing) != ZSL_SUCCESS) return "";
    WriteNode(archive, root);
    archive.Close();
    return std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
  }

 private:
  static void Listing(const Node& node, KolmoArchive::EDirectory* listing) {
    for (const auto& [name, child] : node.children) {
      KolmoArchive::FILE_INFO info;
      info.SetName(name.c_str());
      info.attributes = child.folder ? uint32_t{KolmoArchive::attrDirectory} : 0u;
      info.length = child.data.size();
      listing->AddEntry(info);
    }
  }
  static void WriteNode(KolmoArchive& archive, const Node& node) {
    for (const auto& [name, child] : node.children) {
      if (child.folder) {
        KolmoArchive::EDirectory listing;
        Listing(child, &listing);
        archive.EnterDirectory(name.c_str(), &listing);
        WriteNode(archive, child);
        archive.LeaveDirectory();
      } else {
        archive.OpenEntry(name.c_str(), nullptr, 0);
        if (!child.data.empty()) archive.Write(child.data.data(), static_cast<uint32_t>(child.data.size()));
        archive.CloseEntry();
      }
    }
  }
};

// The environment of one patch run.
class PatchWorld {
 public:
  // driveName: the folder of drive C: under the world's root (a path of the
  // OS, UTF-8).
  explicit PatchWorld(const std::string& driveName = "drive_c") : m_driveName(driveName) {
    fs::create_directories(Game());
    fs::create_directories(Registry());
  }
  fs::path Root() const { return m_dir.Path(); }
  fs::path Drive() const { return Root() / m_driveName; }
  fs::path Game() const { return Drive() / "Games" / "Zalven"; }
  fs::path Registry() const { return Root() / "registry"; }
  fs::path RegistryFile() const { return Registry() / "HKEY_LOCAL_MACHINE.reg"; }

  // The uninstall entry; installLocation in the registry file's escaped form.
  void WriteUninstallKey(const std::string& installLocation, bool withLocation = true) {
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
        U8(u8"ザルヴェン") + "]\r\n\"DisplayName\"=\"" + U8(u8"ザルヴェン") + "\"\r\n";
    if (withLocation) text += "\"InstallLocation\"=\"" + installLocation + "\"\r\n";
    text += "\"DisplayVersion\"=\"1.00\"\r\n";
    WriteFile(RegistryFile(), text);
  }
  void WriteStandardKey() { WriteUninstallKey("C:\\\\Games\\\\Zalven"); }

  // A patcher carrying the archive bytes; "" for a patcher without payload.
  std::string MakePatcher(const std::string& archive) {
    std::string bin = test_support::kBinDir;
    if (archive.empty()) return bin + "/quillon-patch";
    fs::path archivePath = Root() / "payload.qiv";
    WriteFile(archivePath, archive);
    fs::path patcher = Root() / "zalven-patch";
    std::string command = bin + "/quillon-mkpatch " + archivePath.string() + " " + patcher.string() + " > " +
                          (Root() / "mkpatch.log").string() + " 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    return patcher.string();
  }

  // A patcher carrying the archive bytes, put together here without
  // quillon-mkpatch (which refuses payloads the patcher must refuse too).
  std::string MakePatcherDirectly(const std::string& archive) {
    EMemoryFile archiveFile, image;
    std::string bytes = archive;
    archiveFile.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    image.Create(0);
    if (zslWritePayloadImage(&archiveFile, &image) != ZSL_SUCCESS) return "";
    std::string patcher = ReadFile(std::string(test_support::kBinDir) + "/quillon-patch");
    PayloadImage payload;
    payload.offset = patcher.size();
    payload.length = image.GetLength();
    payload.digest = platform::DigestBytes(image.GetBuffer(), image.GetLength());
    EMemoryFile trailer;
    trailer.Create(0);
    if (zslWritePayloadTrailer(&trailer, payload) != ZSL_SUCCESS) return "";
    patcher.append(reinterpret_cast<const char*>(image.GetBuffer()), image.GetLength());
    patcher.append(reinterpret_cast<const char*>(trailer.GetBuffer()), trailer.GetLength());
    fs::path path = Root() / "zalven-patch-direct";
    WriteFile(path, patcher);
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // Runs the patcher with the world's environment; returns its exit status
  // and keeps what it printed and its debug lines (QUILLON_DEBUG_LOG).
  int Run(const std::string& patcher, const std::string& arguments, const std::string& input = "") {
    fs::path in = Root() / "stdin.txt", out = Root() / "stdout.txt", debug = Root() / "debug.log";
    WriteFile(in, input);
    fs::remove(debug);
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QUILLON_DRIVE_C=" + Quoted(Drive().string()) +
                          " QUILLON_REGISTRY_DIR=" + Quoted(Registry().string()) +
                          " QUILLON_DEBUG_LOG=" + Quoted(debug.string()) + " " + Quoted(patcher) + " " +
                          arguments + " < " + Quoted(in.string()) + " > " + Quoted(out.string()) + " 2>&1";
    int status = std::system(command.c_str());
    m_output = ReadFile(out);
    m_debug = fs::exists(debug) ? ReadFile(debug) : "";
    return (status & 0x7F) == 0 ? (status >> 8) & 0xFF : -1;
  }
  const std::string& Output() const { return m_output; }
  // The debug lines of the last run.
  const std::string& DebugLines() const { return m_debug; }

  // A text for the shell as one word.
  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

 private:
  TempDir m_dir;
  std::string m_driveName;
  std::string m_output;
  std::string m_debug;
};

}  // namespace patch_test
