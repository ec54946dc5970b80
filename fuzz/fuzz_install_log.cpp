// Arbitrary bytes as a folder's "uninst.log", through the patcher's log
// reading: the log is loaded only when its reading is faithful, and a run
// that adds a file to it and is then undone leaves every byte as it was.
// A loaded log, written as the patcher writes it, loads again and writes
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patch/install_log.h"
#include "patch/patch_dlg.h"
#include "patch/patch_transaction.h"
#include "platform/debug_output.h"
#include "platform/file.h"

namespace {

std::string Folder() {
  static std::string folder = [] {
    // In memory where there is such a file system: the journal's syncs cost
    // nothing there.
    char pattern[] = "/dev/shm/quillon-fuzz-log-XXXXXX";
    char fallback[] = "/tmp/quillon-fuzz-log-XXXXXX";
    char* made = mkdtemp(pattern);
    if (!made) made = mkdtemp(fallback);
    if (!made) abort();
    platform::SetDebugOutputSink([](const char*, void*) {}, nullptr);
    return std::string(made);
  }();
  return folder;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  platform::FileHandle file = platform::OpenFile(path.c_str(), platform::FILE_ACCESS_READ, platform::FILE_OPEN_EXISTING);
  if (file == platform::kInvalidFile) return "<missing>";
  char buffer[65536];
  size_t done = 0;
  while (platform::ReadFile(file, buffer, sizeof(buffer), &done) && done > 0) bytes.append(buffer, done);
  platform::CloseFile(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string folder = Folder();
  const std::string path = folder + "/uninst.log";
  const std::string original(reinterpret_cast<const char*>(data), size);
  platform::FileHandle file = platform::OpenFile(path.c_str(), platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
  size_t done = 0;
  if (file == platform::kInvalidFile || !platform::WriteFile(file, data, size, &done)) abort();
  platform::CloseFile(file);

  {
    PatchTransaction run;
    if (run.Begin(folder.c_str(), 1000) != ZSL_SUCCESS) abort();
    EInstallLog log;
    std::string name;
    if (CPatchDlg::LoadLog(run, run.Root(), &log, &name)) {
      EDescription* node = log.FindDirectory(u"C:\\Games\\Zalven");
      if (node) log.AddFile(node, u"fuzz.dat");
      std::string written;
      if (log.WriteLogBytes(&written) != ZSL_SUCCESS) abort();
      // The patcher's own form reads faithfully and writes the same bytes.
      EInstallLog again;
      std::string reason, rewritten;
      if (again.ReadLogFaithfully(written.data(), written.size(), &reason) != ZSL_SUCCESS) abort();
      if (again.WriteLogBytes(&rewritten) != ZSL_SUCCESS || rewritten != written) abort();
      // Installed through the run, then undone.
      std::vector<PatchTransaction::Plan> plans;
      if (run.PlanFiles(run.Root(), {name}, &plans) != ZSL_SUCCESS) abort();
      platform::FileHandle output = run.CreateTemporary(&plans[0]);
      if (output == platform::kInvalidFile) abort();
      platform::WriteFile(output, written.data(), written.size(), &done);
      platform::CloseFile(output);
      if (run.Install(&plans[0]) != ZSL_SUCCESS) abort();
    }
    if (run.Rollback() != ZSL_SUCCESS) abort();
  }
  if (ReadAll(path) != original) abort();
  return 0;
}
