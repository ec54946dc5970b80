// Extracting a Qiv archive of raw entries to a folder, against `cp -r` of the
// same tree.
//
// The tree (about 200 MB: three large files and 2,000 small ones in 20
// folders) and its archive are made once at start in a temporary folder
// (QUILLON_BENCH_DIR, else the system's). Each iteration writes a fresh
// copy; removing it is not timed. The extraction walks the archive as the
// patch does, folder by folder, copying each entry with ERawFile in 64 KiB
// blocks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "zsl/e_raw_file.h"
#include "zsl/kolmo_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kLargeFiles = 3, kLargeSize = 50u << 20;
constexpr size_t kFolders = 20, kFilesPerFolder = 100, kSmallSize = 25u << 10;
constexpr uint32_t kBlock = 64u << 10;

struct Tree {
  std::string root;     // the benchmark's folder
  std::string source;   // the tree cp copies
  std::string archive;  // the same tree as an archive
  uint64_t bytes = 0;
};

std::string Bytes(size_t n, std::mt19937_64& rng) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    memcpy(&s[i], &v, 8);
  }
  return s;
}

KolmoArchive::FILE_INFO Info(const std::string& name, uint32_t attributes) {
  KolmoArchive::FILE_INFO e;
  e.SetName(name.c_str());
  e.attributes = attributes;
  return e;
}

void Put(KolmoArchive& a, const std::string& name, const std::string& data) {
  if (a.OpenEntry(name.c_str(), nullptr, 0)) std::abort();
  for (size_t at = 0; at < data.size(); at += kBlock) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, data.size() - at));
    if (a.Write(data.data() + at, n) != n) std::abort();
  }
  a.CloseEntry();
}

// Makes the tree on disk and its archive.
Tree MakeTree() {
  Tree t;
  const char* base = getenv("QUILLON_BENCH_DIR");
  t.root = (fs::path(base ? base : fs::temp_directory_path().string()) / "quillon-archive-bench").string();
  fs::remove_all(t.root);
  t.source = t.root + "/source";
  t.archive = t.root + "/tree.qiv";
  fs::create_directories(t.source + "/small");
  std::mt19937_64 rng(7);

  KolmoArchive::EDirectory root, small;
  std::vector<KolmoArchive::EDirectory> folders(kFolders);
  root.AddEntry(Info("small", KolmoArchive::attrDirectory));
  for (size_t i = 0; i < kLargeFiles; ++i) root.AddEntry(Info("large" + std::to_string(i) + ".bin", 0));
  for (size_t d = 0; d < kFolders; ++d) {
    small.AddEntry(Info("folder" + std::to_string(d), KolmoArchive::attrDirectory));
    for (size_t f = 0; f < kFilesPerFolder; ++f) folders[d].AddEntry(Info("file" + std::to_string(f) + ".dat", 0));
  }

  ERawFile out;
  if (out.Open(t.archive.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeRead | ZSLFileObject::modeWrite))
    std::abort();
  KolmoArchive a;
  if (a.Open(&out, &root)) std::abort();
  for (size_t i = 0; i < kLargeFiles; ++i) {
    std::string name = "large" + std::to_string(i) + ".bin", data = Bytes(kLargeSize, rng);
    std::ofstream(t.source + "/" + name, std::ios::binary) << data;
    Put(a, name, data);
    t.bytes += data.size();
  }
  a.EnterDirectory("small", &small);
  for (size_t d = 0; d < kFolders; ++d) {
    std::string folder = "folder" + std::to_string(d);
    fs::create_directories(t.source + "/small/" + folder);
    a.EnterDirectory(folder.c_str(), &folders[d]);
    for (size_t f = 0; f < kFilesPerFolder; ++f) {
      std::string name = "file" + std::to_string(f) + ".dat", data = Bytes(kSmallSize, rng);
      std::ofstream(t.source + "/small/" + folder + "/" + name, std::ios::binary) << data;
      Put(a, name, data);
      t.bytes += data.size();
    }
    a.LeaveDirectory();
  }
  a.LeaveDirectory();
  a.Close();
  return t;
}

const Tree& TheTree() {
  static Tree tree = MakeTree();
  // The generated data goes when the process ends.
  static struct Cleanup {
    ~Cleanup() { fs::remove_all(TheTree().root); }
  } cleanup;
  return tree;
}

// Copies the archive's current directory into folder (ending in '/'), as
// the patch does: subfolders entered and left, files in 64 KiB blocks.
bool Extract(KolmoArchive& a, const std::string& folder, std::vector<char>& buffer) {
  KolmoArchive::EDirectory list;
  a.GetFileList(&list);
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    const KolmoArchive::FILE_INFO* e = list.GetEntryAt(i);
    std::string target = folder + e->GetName();
    if (e->IsDirectory()) {
      if (!platform::CreateDirectory(target.c_str()) || a.EnterDirectory(e->GetName(), nullptr)) return false;
      bool ok = Extract(a, target + "/", buffer);
      a.LeaveDirectory();
      if (!ok) return false;
      continue;
    }
    ERawFile out;
    if (a.OpenEntry(e->GetName(), nullptr, 1) ||
        out.Open(target.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite))
      return false;
    for (uint64_t left = e->length; left > 0;) {
      uint32_t n = a.Read(buffer.data(), static_cast<uint32_t>(std::min<uint64_t>(left, kBlock)));
      if (n == 0 || out.Write(buffer.data(), n) != n) return false;
      left -= n;
    }
    a.CloseEntry();
  }
  return true;
}

void BM_ExtractArchive(benchmark::State& state) {
  const Tree& t = TheTree();
  std::string target = t.root + "/extracted";
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    ERawFile in;
    KolmoArchive a;
    if (!platform::CreateDirectory(target.c_str()) ||
        in.Open(t.archive.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead) || a.Open(&in, nullptr) ||
        !Extract(a, target + "/", buffer))
      state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}

void BM_CopyTreeWithCp(benchmark::State& state) {
  const Tree& t = TheTree();
  std::string target = t.root + "/copied";
  std::string command = "cp -r '" + t.source + "' '" + target + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}

}  // namespace

// Medians of repeated runs; the ratio of the two is the result.
BENCHMARK(BM_ExtractArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(6)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CopyTreeWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(6)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
