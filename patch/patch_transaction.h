// PatchTransaction: the file changes of one patch run, kept or undone as a
// whole, even across a run killed in its middle.
//
// The run works inside one installation folder, held open and locked (an
// exclusive lock on the folder itself) from Begin to the end. Folders below
// it are opened one name at a time from their parent; one whose real path
// lies outside the installation's is refused.
//
// The descriptors a run holds do not grow with the payload: a folder is
// open while a step uses it (a PatchFolderLease), and at most kOpenFolders
// stay open between steps. One closed is opened again by its path from
// the installation folder, name by name as before, and must be the very
// folder first opened (device, inode and, where the file system keeps it,
// the time it was made: inode numbers are handed out again) and still lie
// inside; otherwise
// the step fails. Undoing a journal keeps the same bound.
//
// Each file the run writes goes first to a temporary file in its target's
// own folder, created new under a random name (never through a link).
// Only when that file is complete does it take the target's place: an
// existing target is renamed aside to a random backup name in the same
// folder (its ACL, user.* attributes, owner where it may be given, and
// permission bits go to the new file), then the temporary file is renamed
// to the target's name. Renames within a folder are atomic, so
// each target is always either the old file or the new one.
//
// The journal (kJournalName in the installation folder) lists every step
// before it is taken and is made durable before any rename of its steps:
//   qlnpatch-journal 1                     first line
//   F <folder> <target> <temporary> <backup or ->
//   X <folder> <name>                      a planned name found taken: not ours
//   D <folder> <device> <inode> <birth>    the folder a path led to when opened
//   V <0 or 1> <type> <bytes>              the version value before the run
//   C                                      committed: only backups remain
// Fields are separated by one space; bytes up to 0x20, '%' and 0x7F are
// written as %XX; <folder> is relative to the installation ("." for it).
// A line without its line feed was never completed and is ignored.
//
// The journal is created whole: its first line goes to a temporary file
// that is renamed into place, so a journal is never empty or cut in its
// first line. The next run trusts a journal only when it is a regular file
// owned by the running user (or root) that nobody else may write, and whose
// every line has the program's form: temporary and backup names are
// ".qlnpatch-" 16 hex digits ".tmp" / ".bak", folders lie inside. Otherwise
// recovery is refused, naming the journal, and nothing is touched.
//
// Undoing the journal (a failed run, or the next run after one that was
// killed) walks the F lines backwards: a backup that exists goes back to
// its target's name; a new target whose temporary file is gone was
// installed and is removed (only a regular file of the journal's owner);
// every temporary file still there is removed. A folder removed since has
// nothing to undo, nor has another folder found at its path (D line; a
// link to another folder put in its place is not followed into it); but a run's own folder that got files and is no longer
// at its path (closed meanwhile, it may have been moved with its backups)
// fails the run's undo, which keeps the journal and says so. Before the completing C line, every installed file and
// every changed folder has been synced.
// After a C line the run is finished instead: backups and temporary files
// are removed. The journal is removed last, once the folders are synced.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder.h"
#include "zsl/zsl_result.h"

// Writes one debug line of the patcher (UTF-8, with or without its line
// feed); names in it may come from the payload or the installation, so
// control characters are escaped (entry_name.h) and the line stays one.
void PatchDebugLine(const std::string& utf8);

class PatchTransaction;

// One folder of the installation that the run works in.
struct PatchFolder {
  std::string path;  // relative to the installation, UTF-8; "." for it
  // Entries by their name with the ASCII letters folded: the names as they
  // are (more than one where names differ only in case, as on Linux).
  std::unordered_map<std::string, std::vector<std::string>> names;

  // The entry that name means: the one spelt exactly so, else the only one
  // that differs from it in ASCII case. Empty when there is none, and when
  // several differ in case and none is spelt so (*ambiguous is then set).
  std::string Find(const std::string& name, bool* ambiguous = nullptr) const;
  void Add(std::string name);
  // The full path for messages.
  std::string Describe(const std::string& name) const;
  std::string realPath;
  bool changed = false;  // a file was installed here: synced before the run completes

 private:
  friend class PatchTransaction;
  // The transaction's: open while leased or among the last ones used.
  platform::FolderHandle handle = platform::kInvalidFolder;
  uint64_t device = 0, inode = 0;  // the folder first opened
  uint64_t birth = 0;              // and when it was made (0: not known)
  uint32_t leases = 0;
  uint64_t lastUse = 0;
};

// The open folder for one step. The folder stays open while the lease
// lives; Handle() is kInvalidFolder when it could not be opened again
// (Failure() says why, and Missing() when it is gone).
class PatchFolderLease {
 public:
  PatchFolderLease(PatchTransaction& transaction, PatchFolder* folder);
  ~PatchFolderLease();
  PatchFolderLease(const PatchFolderLease&) = delete;
  PatchFolderLease& operator=(const PatchFolderLease&) = delete;
  platform::FolderHandle Handle() const { return m_handle; }
  const std::string& Failure() const { return m_failure; }
  bool Missing() const { return m_missing; }

 private:
  PatchTransaction& m_transaction;
  PatchFolder* m_folder;
  platform::FolderHandle m_handle;
  std::string m_failure;
  bool m_missing = false;
};

class PatchTransaction {
 public:
  static const char kJournalName[];
  // Folders that stay open between steps (leased ones come on top); fewer
  // under a low limit of open files, which keeps kSpareDescriptors for the
  // rest of the program (its threads, files, log and registry store).
  static constexpr size_t kOpenFolders = 16;
  static constexpr size_t kSpareDescriptors = 20;

  PatchTransaction();
  ~PatchTransaction();
  PatchTransaction(const PatchTransaction&) = delete;
  PatchTransaction& operator=(const PatchTransaction&) = delete;

  // The version value of the registry before the run: its type and bytes
  // exactly (string data as UTF-16LE), so that undoing keeps both.
  struct VersionValue {
    bool existed = false;
    uint32_t type = 0;
    std::string bytes;
    bool narrowText = false;  // bytes are ANSI text of REG_SZ (journals of older runs)
  };
  // Restores the version value of the registry as it was (existed false:
  // removes it) when an interrupted run is undone. Set before Begin.
  using VersionRestorer = std::function<bool(const VersionValue& value)>;
  void SetVersionRestorer(VersionRestorer restorer) { m_restoreVersion = std::move(restorer); }
  // Asked while waiting for the lock: true ends the wait.
  void SetStopQuery(bool (*stop)()) { m_stop = stop; }

  // Opens and locks the installation folder (waiting up to lockTimeoutMs
  // for another run), undoes or finishes the journal of an interrupted run
  // and starts this run's journal. 0, or 1 after a debug line.
  ZSLResult Begin(const char* ansiFolder, uint32_t lockTimeoutMs);
  PatchFolder* Root() { return m_folders.empty() ? nullptr : m_folders.front().get(); }
  // The subfolder of parent with this name (any ASCII case), opened once
  // for the run. Null after a debug line when it is missing or leads out
  // of the installation.
  PatchFolder* OpenFolder(PatchFolder* parent, const std::string& name);

  // One file to install.
  struct Plan {
    PatchFolder* folder = nullptr;
    std::string target;     // the name as it is, or as asked for a new file
    std::string temporary;  // the temporary file's name
    std::string backup;     // where an existing target goes; empty: new
  };
  // Plans files of one folder (names as asked) and makes the journal
  // durable. 0, or 1 after a debug line.
  // With sync false the journal is made durable by the next SyncJournal.
  ZSLResult PlanFiles(PatchFolder* folder, const std::vector<std::string>& names, std::vector<Plan>* plans,
                      bool sync = true);
  // Writes the journal's pending lines and makes them durable. 0, or 1
  // after a debug line.
  ZSLResult SyncJournal();
  // Creates the planned temporary file (another name when the planned one
  // is taken). May be called from several threads at once. On failure
  // *reason, when given, says why.
  platform::FileHandle CreateTemporary(Plan* plan, std::string* reason = nullptr);
  // Puts the finished temporary file in the place of the target. 0, or 1
  // after a debug line (the target is then as it was).
  ZSLResult Install(Plan* plan);
  // Notes the version value before the run changes it. 0, or 1.
  ZSLResult NoteVersion(const VersionValue& value);

  // Keeps every change. 0, or 1 when something was left behind (the
  // changes stay).
  ZSLResult Commit();
  // Undoes every change. 0, or 1 when something could not be put back (the
  // journal then stays for the next run).
  ZSLResult Rollback();

  // Closes every open folder no step uses now: room for descriptors when
  // the process has none left (a limit lower than the folders kept open),
  // or before work of the caller's own that needs some.
  void MakeRoom();

  size_t InstalledCount() const { return m_installed; }
  // Folders open now, the installation folder among them.
  size_t OpenFolderCount();

  // Writes the debug line of a failure: the step, the file or folder and
  // the reason. Only the first failure of a run is reported.
  void Report(const std::string& step, const std::string& where, const std::string& reason);
  bool Reported() const { return m_reported; }
  // A failure that wrote its own debug line.
  void MarkReported() { m_reported = true; }

 private:
  friend class PatchFolderLease;
  class UndoFolders;
  // The folder's handle, opened again when it was closed; kInvalidFolder
  // after *failure (and *missing when it is gone).
  platform::FolderHandle Acquire(PatchFolder* folder, std::string* failure, bool* missing);
  void Release(PatchFolder* folder);
  // Opens the folder again by its path and checks that it is the one first
  // opened.
  platform::FolderHandle Reopen(PatchFolder* folder, std::string* failure, bool* missing);
  // Takes the folders used longest ago beyond kOpenFolders out of the open
  // ones (m_folderLock held); the caller closes *closing after the lock.
  void CloseIdleFolders(std::vector<platform::FolderHandle>* closing);
  // open() again after MakeRoom when it failed for want of a descriptor.
  template <class Handle, class Open>
  Handle WithRoom(Handle invalid, Open open) {
    Handle handle = open();
    if (handle == invalid && platform::LastErrorIsOutOfDescriptors()) {
      MakeRoom();
      handle = open();
    }
    return handle;
  }
  platform::FolderHandle RootHandle() const { return m_folders.front()->handle; }
  // Gives the new file the replaced one's ACL and user.* attributes; a
  // debug line where they cannot be kept.
  void KeepAttributes(PatchFolder& folder, platform::FolderHandle handle, const Plan& plan);

  struct Record {
    char kind;
    std::vector<std::string> fields;
  };
  ZSLResult Append(const Record& record, bool sync);
  // Writes the pending lines and makes them durable (m_journalLock held).
  ZSLResult WritePending();
  // Undoes (or, committed, finishes) the steps; with dryRun only checks
  // that every step may be taken, touching nothing.
  ZSLResult Undo(const std::vector<Record>& records, bool committed, bool dryRun, std::string* failure);
  ZSLResult RecoverJournal();
  // Syncs every folder where a file was installed; the first that fails
  // (with its reason), or null.
  PatchFolder* SyncChangedFolders(std::string* reason);
  void Finish();

  std::vector<std::unique_ptr<PatchFolder>> m_folders;  // the root first
  std::unordered_map<std::string, PatchFolder*> m_byPath;
  std::mutex m_folderLock;                   // the handles below and each folder's handle fields
  std::vector<PatchFolder*> m_openFolders;   // open now, the root apart
  uint64_t m_useClock = 0;
  size_t m_keepOpen = kOpenFolders;          // folders kept open between steps
  bool m_attributesUnsupportedSaid = false;
  platform::FileHandle m_journal = platform::kInvalidFile;
  std::vector<Record> m_records;
  std::mutex m_journalLock;
  std::string m_pending;  // journal text not yet written
  VersionRestorer m_restoreVersion;
  bool (*m_stop)() = nullptr;
  size_t m_installed = 0;
  uint32_t m_journalOwner = 0;  // who made the journal being undone
  bool m_started = false;
  bool m_finished = false;
  bool m_reported = false;
};
