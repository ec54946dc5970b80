#include "patch/patch_transaction.h"

#include <cstdio>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

PatchTransaction::PatchTransaction() : m_process(platform::CurrentProcessId()) {}

PatchTransaction::~PatchTransaction() {
  if (!m_finished) Rollback();
}

std::string PatchTransaction::UniqueName(const std::string& target, const char* suffix) {
  char tail[64];
  snprintf(tail, sizeof(tail), ".qlnpatch-%u-%u.%s", m_process, ++m_counter, suffix);
  return target + tail;
}

// Temporary names carry the process and a counter; a leftover of an earlier
// run under the same process number is ours to overwrite.
std::string PatchTransaction::TemporaryPathFor(const std::string& target) { return UniqueName(target, "tmp"); }

void PatchTransaction::Discard(const std::string& temporary) { platform::DeleteFile(temporary.c_str()); }

ZSLResult PatchTransaction::Install(const std::string& temporary, const std::string& requested) {
  // A new name takes the file at once: the lookup of what is there and the
  // move are one call.
  platform::PathKind kind;
  if (platform::RenameFileToFreeName(temporary.c_str(), requested.c_str(), &kind)) {
    m_steps.push_back(Step{requested, std::string()});
    return ZSL_SUCCESS;
  }
  // An existing target keeps the name it has (names match without regard
  // to ASCII case). A folder, or a read-only file (which could not be opened
  // for writing), is not replaced.
  Step step;
  if (kind != platform::PATH_FILE || !platform::ResolveAnsiPath(requested.c_str(), &step.target) ||
      platform::IsReadOnlyFile(step.target.c_str())) {
    Discard(temporary);
    return ZSL_FAILURE;
  }
  const std::string& target = step.target;
  platform::CopyFilePermissions(target.c_str(), temporary.c_str());
  // Backup names never replace a file that is there.
  bool moved = false;
  for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
    step.backup = UniqueName(target, "bak");
    moved = platform::RenameFile(target.c_str(), step.backup.c_str(), false);
  }
  if (!moved) {
    Discard(temporary);
    return ZSL_FAILURE;
  }
  if (!platform::RenameFile(temporary.c_str(), target.c_str(), false)) {
    platform::RenameFile(step.backup.c_str(), target.c_str(), true);
    Discard(temporary);
    return ZSL_FAILURE;
  }
  m_steps.push_back(step);
  return ZSL_SUCCESS;
}

ZSLResult PatchTransaction::Commit() {
  m_finished = true;
  ZSLResult result = ZSL_SUCCESS;
  for (const Step& step : m_steps) {
    if (!step.backup.empty() && !platform::DeleteFile(step.backup.c_str())) {
      platform::DebugOutput(("backup file left behind: " + step.backup + "\n").c_str());
      result = ZSL_FAILURE;
    }
  }
  m_steps.clear();
  return result;
}

ZSLResult PatchTransaction::Rollback() {
  m_finished = true;
  ZSLResult result = ZSL_SUCCESS;
  for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
    bool ok = it->backup.empty() ? platform::DeleteFile(it->target.c_str())
                                 : platform::RenameFile(it->backup.c_str(), it->target.c_str(), true);
    if (!ok) {
      platform::DebugOutput(("could not restore " + it->target + "\n").c_str());
      result = ZSL_FAILURE;
    }
  }
  m_steps.clear();
  return result;
}
