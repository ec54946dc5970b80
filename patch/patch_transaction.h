// PatchTransaction: the file changes of one patch run, kept or undone as a
// whole.
//
// Each file the run writes goes first to a temporary file in its target's
// own folder. Only when that file is complete and checked does it take the
// target's place: an existing target is renamed aside to a backup name in
// the same folder (keeping its permission bits for the new file), then the
// temporary file is renamed to the target's name. Renames within a folder
// are atomic, so each target is always either the old file or the new one.
//
// The journal lists the installed targets in order. Rollback walks it
// backwards: a target that replaced a file gets its backup back, a new one
// is removed. Commit removes the backups. A transaction destroyed without
// either rolls back. Names are in the engine's path form (Shift-JIS).
#pragma once
#include <string>
#include <vector>

#include "zsl/zsl_result.h"

class PatchTransaction {
 public:
  PatchTransaction();
  ~PatchTransaction();
  PatchTransaction(const PatchTransaction&) = delete;
  PatchTransaction& operator=(const PatchTransaction&) = delete;

  // A fresh name for a temporary file beside target.
  std::string TemporaryPathFor(const std::string& target);
  // Puts the finished temporary file in the place of target (an existing
  // file keeps its name, whatever the ASCII case asked for). 0, or 1 (the
  // temporary file is then removed and target is as it was).
  ZSLResult Install(const std::string& temporary, const std::string& target);
  // Removes a temporary file that will not be installed.
  static void Discard(const std::string& temporary);

  // Keeps every change: removes the backups. 0, or 1 when a backup could not
  // be removed (the changes stay).
  ZSLResult Commit();
  // Undoes every change. 0, or 1 when something could not be put back.
  ZSLResult Rollback();

  size_t InstalledCount() const { return m_steps.size(); }

 private:
  struct Step {
    std::string target;
    std::string backup;  // empty: the target was new
  };
  std::string UniqueName(const std::string& target, const char* suffix);

  std::vector<Step> m_steps;
  unsigned m_process;  // the process number in every name, asked once
  unsigned m_counter = 0;
  bool m_finished = false;
};
