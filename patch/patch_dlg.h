// The patch dialog and the version box.
//
// CPatchDlg's start button runs the whole patch: find the installation
// through the game's uninstall entry, open the payload carried by the
// program's own executable, copy every file of the archive into the
// installation folder (recording them in each folder's "uninst.log"),
// write the new version, and report the outcome. The run is all or nothing:
// every file goes through a PatchTransaction, and any failure puts the
// installation back as it was.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "patch/entry_name.h"
#include "zsl/file_window.h"
#include "patch/install_log.h"
#include "patch/patch_transaction.h"
#include "platform/dialog.h"
#include "zsl/e_raw_file.h"
#include "zsl/e_string.h"
#include "zsl/exe_image_file_object.h"
#include "zsl/kolmo_archive.h"

// The game's uninstall entry under HKEY_LOCAL_MACHINE.
extern const char kUninstallKey[];
// What the patch installs as "DisplayVersion".
extern const char kPatchVersion[];

// One file of the payload to be written to its temporary file: a stored
// entry is copied from where its bytes lie in the carrier.
struct CopyJob {
  PatchTransaction::Plan plan;
  platform::FileHandle source;
  uint64_t offset;
  uint64_t length;
  bool copied;
  std::string failure;  // why not
  bool planned = false;
};

class CPatchDlg : public platform::Dialog {
 public:
  // How the dialog ended; the program's exit status follows it.
  enum Outcome {
    outcomeApplied = 0,
    outcomeFailed = 1,
    outcomeNoPayload = 2,
    outcomeNotInstalled = 3,
    outcomeNone = 4,
  };

  CPatchDlg();
  ~CPatchDlg() override;

  bool OnInitDialog() override;
  // The start button: the whole patch flow.
  void OnOK() override;
  void OnSysCommand(uint32_t id) override;

  // The installation folder, ending in a backslash, or empty.
  EString GetInstallFolder();
  // Writes "DisplayVersion". 0, or 1 when the key or value cannot be written.
  ZSLResult SetDisplayVersion(const char* version);
  // "DisplayVersion" as it is: whether it exists, its type and its bytes
  // (string data as UTF-16LE). False when the key cannot be opened or read.
  static bool ReadDisplayVersion(PatchTransaction::VersionValue* value);
  // Writes the old "DisplayVersion" back with its type and bytes exactly
  // (or removes it when there was none) when a run is undone; a value that
  // is as it was is left alone (a store that refused the run's write may
  // refuse every write).
  static bool RestoreDisplayVersion(const PatchTransaction::VersionValue& value);
  // Opens the archive carried by the executable. 0, or 1.
  ZSLResult OpenPatchData();
  // Refuses a payload whose names would lead out of the folder they are
  // written to (entry_name.h), with a debug line naming the entry. at is
  // the current archive folder's path (UTF-8) for that line. 0, or 1.
  ZSLResult CheckPayloadNames(int depth = 0, const std::string& at = std::string());
  // Copies the archive's current directory into folder (ending in '\'). 0,
  // or 1. Needs a transaction (SetTransaction).
  ZSLResult ApplyPatchFolder(EString folder);

  // Reads the folder's "uninst.log" (any ASCII case) when it is a regular
  // file of at most 64 MiB that may be written and reads faithfully;
  // otherwise a debug line says why it is left alone. *name: its name.
  static bool LoadLog(PatchTransaction& transaction, PatchFolder* folder, EInstallLog* log, std::string* name);

  void SetTransaction(PatchTransaction* transaction) { m_pTransaction = transaction; }
  Outcome GetOutcome() const { return m_outcome; }
  // The title of the program's message boxes: the executable's file name
  // without its extension.
  static EString GetAppTitle();

 private:
  ERawFile m_fileSource;
  EFileWindow m_fileImage;
  EXEImageFileObject m_exeImage;
  KolmoArchive m_archive;
  // The folder of the archive's current directory and those above it; a
  // folder is opened when a file needs it.
  struct FolderLevel {
    PatchFolder* folder;
    std::string name;  // as the payload names it (UTF-8)
  };
  PatchFolder* CurrentFolder();
  struct FolderWork;
  // Reads the archive's current directory and those below it: opens the
  // folders that receive files, locates the stored entries, loads the logs
  // and records the new files in them.
  ZSLResult PrepareFolder(EString folder, std::vector<std::unique_ptr<FolderWork>>* work);
  ZSLResult CopyEntryNow(PatchFolder* folder, CopyJob* job);
  // True once a request to end the program came (the first time with a
  // debug line).
  bool Interrupted();

  PatchTransaction* m_pTransaction = nullptr;
  std::vector<FolderLevel> m_levels;
  Outcome m_outcome = outcomeNone;
};

class CAboutDlg : public platform::Dialog {
 public:
  explicit CAboutDlg(platform::Dialog* owner);
  bool OnInitDialog() override;
};

// Joins a base folder and a name as the engine joins paths: an empty name
// gives the base; a name with a ':' before any separator stands alone; a
// name starting with '\' or '/' goes behind the base's drive; otherwise the
// name follows the base with a '\' between when needed.
EString CombinePath(const char* base, const char* name);
