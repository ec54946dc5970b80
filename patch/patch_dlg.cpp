#include "patch/patch_dlg.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "patch/entry_name.h"
#include "patch/install_location.h"
#include "patch/install_log.h"
#include "patch/patch_resources.h"
#include "zsl/payload_carrier.h"
#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/windowed_ui.h"
#include "zsl/e_registry_key.h"

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ザルヴェン";
const char kPatchVersion[] = "1.01";

namespace {

constexpr char kAppName[] = "ザルヴェン";

// Index of the last character of a Shift-JIS text (a double-byte
// character's lead byte), or -1 for an empty text.
int32_t LastCharacter(const char* text) {
  int32_t last = -1;
  for (int32_t i = 0; text[i];) {
    last = i;
    i += (platform::IsAnsiLeadByte(static_cast<unsigned char>(text[i])) && text[i + 1]) ? 2 : 1;
  }
  return last;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The one debug line of a failure: the step, the file or folder (UTF-8)
// and the reason.
void ReportFailure(const char* step, const std::string& where, const std::string& reason) {
  PatchDebugLine(std::string("quillon-patch: ") + step + ": " + where + ": " + reason);
}

// An engine path as the OS sees it (UTF-8), for messages.
std::string NativeName(const char* ansiPath) {
  std::string native;
  return platform::MapPath(ansiPath, &native) ? native : platform::AnsiToUtf8(ansiPath);
}

// The reason of a failed result with a message text.
std::string ResultReason(ZSLResult result) {
  const char* message = zslGetResultMessage(result);
  return message ? platform::AnsiToUtf8(message) : "failure " + std::to_string(result);
}

// Why the uninstall key cannot be opened.
const char* RegistryReason(platform::RegistryResult result) {
  static const struct {
    platform::RegistryResult result;
    const char* reason;
  } kReasons[] = {
      {platform::REG_ERROR_FILE_NOT_FOUND, "the key is not in the registry store"},
      {platform::REG_ERROR_ACCESS_DENIED, "access denied"},
      {platform::REG_ERROR_CORRUPT, "the store file cannot be parsed (see the line before)"},
      {platform::REG_ERROR_CANT_READ, "the store file cannot be read (see the line before)"},
  };
  for (const auto& r : kReasons)
    if (r.result == result) return r.reason;
  return "the registry refused the key";
}
void DebugLine(const std::string& utf8) { PatchDebugLine(utf8); }

// Copies that run side by side: the kernel copies, so threads add
// throughput until the page cache is the limit.
constexpr size_t kCopyThreads = 4;
// How long a run waits for another run on the same installation.
constexpr uint32_t kLockWaitMs = 5000;
constexpr char kLogName[] = "uninst.log";

// Writes every job's temporary file, with up to kCopyThreads threads (the
// calling one among them); each job's copied tells whether it is complete.
void RunCopyJobs(PatchTransaction* transaction, std::vector<CopyJob*>* jobs) {
  std::atomic<size_t> next{0};
  auto work = [transaction, jobs, &next] {
    for (size_t i; (i = next++) < jobs->size();) {
      CopyJob& job = *(*jobs)[i];
      if (job.copied || platform::InterruptReceived()) continue;
      std::string reason;
      platform::FileHandle output = transaction->CreateTemporary(&job.plan, &reason);
      if (output == platform::kInvalidFile) {
        job.failure = "creating the temporary file: " + reason;
        continue;
      }
      uint64_t done = 0;
      bool copied = platform::CopyFileRange(job.source, job.offset, output, job.length, &done);
      if (!copied) platform::NoteSystemError();
      else if (done != job.length) job.failure = "the payload ends early";
      if (!copied) job.failure = platform::SystemErrorText();
      // On the disk before it takes the target's place (a power loss after
      // the run completes keeps the new bytes).
      if (copied && done == job.length && !platform::FlushFile(output)) {
        platform::NoteSystemError();
        job.failure = platform::SystemErrorText();
        copied = false;
      }
      bool closed = platform::CloseFile(output);
      if (!closed && job.failure.empty()) {
        platform::NoteSystemError();
        job.failure = platform::SystemErrorText();
      }
      job.copied = closed && copied && done == job.length;
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < std::min(kCopyThreads, jobs->size()); ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the work is the same
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
}

bool IsLogName(const char* name) {
  const char* expected = kLogName;
  for (; *name && *expected; ++name, ++expected) {
    char c = (*name >= 'A' && *name <= 'Z') ? static_cast<char>(*name + 0x20) : *name;
    if (c != *expected) return false;
  }
  return !*name && !*expected;
}

std::string Utf8(const EString& text) { return platform::AnsiToUtf8(text.GetString()); }

}  // namespace

bool CPatchDlg::ReadDisplayVersion(PatchTransaction::VersionValue* value) {
  *value = PatchTransaction::VersionValue();
  platform::HKEY key;
  if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, kUninstallKey, platform::KEY_ALL_ACCESS, &key) !=
      platform::REG_OK)
    return false;
  uint32_t size = 0;
  platform::RegistryResult r = platform::RegQueryValue(key, u"DisplayVersion", &value->type, nullptr, &size);
  if (r == platform::REG_OK) {
    value->bytes.resize(size);
    r = platform::RegQueryValue(key, u"DisplayVersion", &value->type, value->bytes.data(), &size);
    value->bytes.resize(size);
  }
  platform::RegCloseKey(key);
  value->existed = r == platform::REG_OK;
  return r == platform::REG_OK || r == platform::REG_ERROR_FILE_NOT_FOUND;
}

bool CPatchDlg::RestoreDisplayVersion(const PatchTransaction::VersionValue& before) {
  PatchTransaction::VersionValue old = before;
  if (old.narrowText) {
    // The text of an older run's journal: REG_SZ, ANSI code page.
    std::u16string wide = platform::AnsiToWide(old.bytes.data(), old.bytes.size());
    wide.push_back(u'\0');
    old.bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  }
  PatchTransaction::VersionValue now;
  if (ReadDisplayVersion(&now) && now.existed == old.existed &&
      (!old.existed || (now.type == old.type && now.bytes == old.bytes)))
    return true;
  platform::HKEY key;
  if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, kUninstallKey, platform::KEY_ALL_ACCESS, &key) !=
      platform::REG_OK)
    return false;
  platform::RegistryResult r =
      old.existed ? platform::RegSetValue(key, u"DisplayVersion", old.type, old.bytes.data(),
                                          static_cast<uint32_t>(old.bytes.size()))
                  : platform::RegDeleteValue(key, u"DisplayVersion");
  platform::RegCloseKey(key);
  return r == platform::REG_OK;
}

namespace {

bool StopRequested() { return platform::InterruptReceived() != 0; }

}  // namespace

EString CombinePath(const char* base, const char* name) {
  if (!base) base = "";
  if (!name || !*name) return EString(base);
  // A drive before any separator: the name is a path of its own.
  for (const char* p = name; *p; ++p) {
    if (IsSeparator(*p)) break;
    if (*p == ':') return EString(name);
    if (platform::IsAnsiLeadByte(static_cast<unsigned char>(*p)) && p[1]) ++p;
  }
  if (IsSeparator(*name)) {
    // Behind the base's drive prefix ("C:"), or alone without one.
    EString result;
    if (base[0] && base[1] == ':') {
      char drive[3] = {base[0], ':', 0};
      result = drive;
    }
    result += name;
    return result;
  }
  EString result(base);
  int32_t last = LastCharacter(base);
  if (last >= 0 && !(IsSeparator(base[last]) && base[last + 1] == 0)) result += '\\';
  result += name;
  return result;
}

CPatchDlg::CPatchDlg() : Dialog(PatchDialogTemplate()) {}

CPatchDlg::~CPatchDlg() {
  m_archive.Close();
  m_exeImage.ClosePEImage();
  m_fileImage.Close();
  m_fileSource.Close();
}

EString CPatchDlg::GetAppTitle() {
  EString path(platform::ModuleFileName().c_str());
  return EString(path.GetFileName()).GetFileTitle();
}

bool CPatchDlg::OnInitDialog() {
  AppendSystemMenuSeparator();
  AppendSystemMenuEntry(IDM_ABOUTBOX, "ザルヴェンパッチのバージョン");
  // Only a window shows the icon: the terminal needs no decoded image.
  if (platform::IsWindowedUiActive()) SetIcon(&PatchIcon());
  SetCaption(kAppName);
  SetItemText(IDC_GROUP, "ザルヴェン - 修正プログラム 1.01");
  std::string text = GetItemText(IDC_MESSAGE);
  for (size_t at; (at = text.find("%APP%")) != std::string::npos;) text.replace(at, 5, kAppName);
  SetItemText(IDC_MESSAGE, text.c_str());
  return true;
}

void CPatchDlg::OnSysCommand(uint32_t id) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
  }
}

EString CPatchDlg::GetInstallFolder() {
  const std::string where = platform::RegistryStoreFile(platform::HKEY_LOCAL_MACHINE) + ": [HKEY_LOCAL_MACHINE\\" +
                            platform::AnsiToUtf8(kUninstallKey) + "]";
  ERegistryKey key;
  if (key.OpenKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS) != ZSL_SUCCESS) {
    // The key's own result names no reason; asking the store again does.
    platform::HKEY probe;
    platform::RegistryResult result =
        platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS, &probe);
    if (result == platform::REG_OK) platform::RegCloseKey(probe);
    ReportFailure("find the installation", where, RegistryReason(result));
    return EString();
  }
  EString folder = key.ReadString("InstallLocation", "");
  key.CloseKey();
  if (folder.IsEmpty()) {
    ReportFailure("find the installation", where, "\"InstallLocation\" is missing or empty");
    return EString();
  }
  int32_t last = LastCharacter(folder.GetString());
  if (folder.GetString()[last] != '\\' || folder.GetString()[last + 1] != 0) folder += '\\';
  return folder;
}

ZSLResult CPatchDlg::SetDisplayVersion(const char* version) {
  ERegistryKey key;
  if (key.OpenKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS) != ZSL_SUCCESS) return ZSL_FAILURE;
  ZSLResult result = key.WriteString("DisplayVersion", version);
  if (key.CloseKey() != ZSL_SUCCESS) result = ZSL_FAILURE;
  return result == ZSL_SUCCESS ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult CPatchDlg::OpenPatchData() {
  std::string path = platform::ModuleFileName();
  const std::string where = NativeName(path.c_str());
  constexpr char kStep[] = "open the patch data";
  if (ZSLResult r = m_fileSource.Open(path.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead);
      r != ZSL_SUCCESS) {
    ReportFailure(kStep, where, "the program's own file cannot be opened: " + ResultReason(r));
    return ZSL_FAILURE;
  }
  // The PE image rides behind the executable (see payload_carrier.h); its
  // digest is checked before anything of it is used.
  PayloadImage payload;
  const char* why = nullptr;
  if (zslFindPayloadImage(&m_fileSource, &payload, &why) != ZSL_SUCCESS ||
      zslCheckPayloadImage(&m_fileSource, payload, &why) != ZSL_SUCCESS) {
    ReportFailure(kStep, where, why);
    return ZSL_FAILURE;
  }
  if (m_fileImage.Open(&m_fileSource, payload.offset, payload.length) != ZSL_SUCCESS) {
    ReportFailure(kStep, where, "the payload image lies outside the file");
    return ZSL_FAILURE;
  }
  if (ZSLResult r = m_exeImage.OpenPEImageFile(&m_fileImage); r != ZSL_SUCCESS) {
    ReportFailure(kStep, where, "the payload is no PE image: " + ResultReason(r));
    return ZSL_FAILURE;
  }
  if (ZSLResult r = m_exeImage.OpenResource(kPayloadType, kPayloadName, 0); r != ZSL_SUCCESS) {
    ReportFailure(kStep, where, "the payload image holds no archive resource: " + ResultReason(r));
    return ZSL_FAILURE;
  }
  if (ZSLResult r = m_archive.Open(&m_exeImage, nullptr); r != ZSL_SUCCESS) {
    ReportFailure(kStep, where, "the payload archive cannot be read: " + ResultReason(r));
    return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

ZSLResult CPatchDlg::CheckPayloadNames(int depth, const std::string& at) {
  // A refused payload says which entry and why (names as UTF-8, the
  // archive's folders joined with '/').
  auto refuse = [](const std::string& entry, const std::string& reason) {
    ReportFailure("check the payload names", NativeName(platform::ModuleFileName().c_str()),
                  "payload entry \"" + entry + "\": " + reason);
    return ZSL_FAILURE;
  };
  if (depth > kMaxFolderDepth)
    return refuse(at, "folders are nested deeper than " + std::to_string(kMaxFolderDepth) + " levels");
  KolmoArchive::EDirectory listing;
  if (m_archive.GetFileList(&listing) != ZSL_SUCCESS) return refuse(at, "the folder cannot be listed");
  for (uint32_t i = 0; i < listing.GetCount(); ++i) {
    const KolmoArchive::FILE_INFO* entry = listing.GetEntryAt(i);
    std::string path = at + (at.empty() ? "" : "/") + platform::AnsiToUtf8(entry->GetName());
    if (const char* fault = EntryNameFault(entry->GetName())) return refuse(path, fault);
    // The listing is in folded name order: names equal but for case meet.
    if (i > 0 && SameEntryName(listing.GetEntryAt(i - 1)->GetName(), entry->GetName()))
      return refuse(path, "its name differs only in case from \"" +
                              platform::AnsiToUtf8(listing.GetEntryAt(i - 1)->GetName()) +
                              "\" in the same folder (byte by byte, as the archive compares names: "
                              "one would overwrite the other)");
    if (!entry->IsDirectory()) continue;
    if (m_archive.EnterDirectory(entry->GetName(), nullptr) != ZSL_SUCCESS)
      return refuse(path, "the folder cannot be entered");
    ZSLResult result = CheckPayloadNames(depth + 1, path);
    m_archive.LeaveDirectory();
    if (result != ZSL_SUCCESS) return result;
  }
  return ZSL_SUCCESS;
}

PatchFolder* CPatchDlg::CurrentFolder() {
  for (size_t i = 1; i < m_levels.size(); ++i) {
    if (m_levels[i].folder) continue;
    m_levels[i].folder = m_pTransaction->OpenFolder(m_levels[i - 1].folder, m_levels[i].name);
    if (!m_levels[i].folder) return nullptr;
  }
  return m_levels.empty() ? nullptr : m_levels.back().folder;
}

bool CPatchDlg::Interrupted() {
  int signal = platform::InterruptReceived();
  if (signal && m_pTransaction)
    m_pTransaction->Report("running the patch", "signal " + std::to_string(signal), "interrupted; undoing the run");
  return signal != 0;
}

bool CPatchDlg::LoadLog(PatchTransaction& transaction, PatchFolder* folder, EInstallLog* log, std::string* name) {
  bool ambiguous = false;
  *name = folder->Find(kLogName, &ambiguous);
  if (ambiguous) {
    DebugLine("quillon-patch: " + folder->Describe(kLogName) +
              ": left alone, new files not recorded: several logs differ only in case\n");
    return false;
  }
  if (name->empty()) return false;
  std::string where = folder->Describe(*name);
  std::string reason;
  PatchFolderLease lease(transaction, folder);
  if (lease.Handle() == platform::kInvalidFolder) {
    DebugLine("quillon-patch: " + where + ": left alone, new files not recorded: the folder " + lease.Failure() +
              "\n");
    return false;
  }
  // A log that is a link is never read through (nor replaced): it may lead
  // to a file the user could not read. Otherwise without waiting (a FIFO),
  // and only a regular file of a bounded size.
  platform::EntryInfo entry;
  platform::FileHandle file = platform::kInvalidFile;
  if (platform::QueryEntry(lease.Handle(), *name, &entry) && entry.kind == platform::ENTRY_LINK) {
    DebugLine("quillon-patch: " + where + ": left alone, new files not recorded: a symbolic link\n");
    return false;
  }
  file = platform::OpenEntryForReading(lease.Handle(), *name, true);
  platform::EntryInfo info;
  std::string bytes;
  if (file == platform::kInvalidFile || !platform::QueryOpenFile(file, &info)) {
    reason = platform::SystemErrorText();
  } else if (info.kind != platform::ENTRY_FILE) {
    reason = "not a regular file";
  } else if (info.size > EInstallLog::kMaxLogBytes) {
    reason = "longer than 64 MiB";
  } else if ((info.mode & 0222) == 0 || !platform::CanWriteEntry(lease.Handle(), *name)) {
    reason = "it cannot be written";
  } else {
    // One byte more than the size: a file that grows meanwhile is not read.
    bytes.resize(static_cast<size_t>(info.size) + 1);
    size_t done = 0;
    if (!platform::ReadFile(file, bytes.data(), bytes.size(), &done)) {
      platform::NoteSystemError();
      reason = platform::SystemErrorText();
    } else if (done != info.size) {
      reason = "it changed while it was read";
    }
    bytes.resize(done);
  }
  if (file != platform::kInvalidFile) platform::CloseFile(file);
  if (reason.empty() && log->ReadLogFaithfully(bytes.data(), bytes.size(), &reason) == ZSL_SUCCESS) return true;
  DebugLine("quillon-patch: " + where + ": left alone, new files not recorded: " + reason + "\n");
  return false;
}

// What one folder of the payload brings: its stored files, planned and
// copied with those of every other folder, and its log.
struct CPatchDlg::FolderWork {
  PatchFolder* folder = nullptr;
  std::vector<CopyJob> jobs;
  std::string logName;
  std::string logBytes;
  bool hasLog = false;
  PatchTransaction::Plan logPlan;
};

ZSLResult CPatchDlg::ApplyPatchFolder(EString folder) {
  if (!m_pTransaction || m_levels.empty()) return ZSL_FAILURE;
  PatchTransaction& transaction = *m_pTransaction;
  // Every folder is read first, so that the whole run's steps go to the
  // journal with one sync before any file is written.
  std::vector<std::unique_ptr<FolderWork>> work;
  if (PrepareFolder(folder, &work) != ZSL_SUCCESS) return ZSL_FAILURE;
  std::vector<CopyJob*> jobs;
  for (auto& w : work) {
    if (!w->folder) continue;
    std::vector<std::string> names;
    std::vector<CopyJob*> planned;
    for (CopyJob& job : w->jobs) {
      if (job.planned) continue;  // copied already, on its own
      names.push_back(job.plan.target);
      planned.push_back(&job);
    }
    if (w->hasLog) names.push_back(w->logName);
    std::vector<PatchTransaction::Plan> plans;
    if (transaction.PlanFiles(w->folder, names, &plans, false) != ZSL_SUCCESS) return ZSL_FAILURE;
    for (size_t i = 0; i < planned.size(); ++i) {
      planned[i]->plan = plans[i];
      jobs.push_back(planned[i]);
    }
    if (w->hasLog) w->logPlan = plans.back();
  }
  if (transaction.SyncJournal() != ZSL_SUCCESS) return ZSL_FAILURE;

  // Stored entries are copied side by side into their temporary files and
  // the logs written to theirs; then every file is installed, each folder's
  // files in listing order and its log after them.
  RunCopyJobs(&transaction, &jobs);
  for (auto& w : work) {
    if (!w->hasLog) continue;
    std::string why;
    platform::FileHandle output = transaction.CreateTemporary(&w->logPlan, &why);
    if (output == platform::kInvalidFile) {
      transaction.Report("creating a temporary file", w->folder->Describe(w->logPlan.temporary), why);
      return ZSL_FAILURE;
    }
    size_t done = 0;
    bool written = platform::WriteFile(output, w->logBytes.data(), w->logBytes.size(), &done) &&
                   done == w->logBytes.size() && platform::FlushFile(output);
    if (!written) platform::NoteSystemError();
    std::string reason = written ? "" : platform::SystemErrorText();
    if (!platform::CloseFile(output) && written) {
      platform::NoteSystemError();
      reason = platform::SystemErrorText();
      written = false;
    }
    if (!written) {
      transaction.Report("writing a log", w->folder->Describe(w->logName), reason);
      return ZSL_FAILURE;
    }
  }
  for (auto& w : work) {
    for (CopyJob& job : w->jobs) {
      if (Interrupted()) return ZSL_FAILURE;
      if (!job.copied) {
        transaction.Report("copying a file", w->folder->Describe(job.plan.target), job.failure);
        return ZSL_FAILURE;
      }
      if (transaction.Install(&job.plan) != ZSL_SUCCESS) return ZSL_FAILURE;
    }
    if (w->hasLog && transaction.Install(&w->logPlan) != ZSL_SUCCESS) return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

ZSLResult CPatchDlg::PrepareFolder(EString folder, std::vector<std::unique_ptr<FolderWork>>* work) {
  PatchTransaction& transaction = *m_pTransaction;
  KolmoArchive::EDirectory listing;
  if (m_archive.GetFileList(&listing) != ZSL_SUCCESS) {
    transaction.Report("reading the payload", Utf8(folder), "its listing cannot be read");
    return ZSL_FAILURE;
  }
  // The folder is needed when files go into it; a folder the payload only
  // passes through may be missing until a file of a subfolder needs it.
  bool holdsFiles = false, carriesLog = false;
  for (uint32_t i = 0; i < listing.GetCount(); ++i) {
    const KolmoArchive::FILE_INFO* entry = listing.GetEntryAt(i);
    if (entry->IsDirectory()) continue;
    holdsFiles = true;
    carriesLog = carriesLog || IsLogName(entry->GetName());
  }
  auto here = std::make_unique<FolderWork>();
  FolderWork& w = *here;
  work->push_back(std::move(here));
  w.folder = holdsFiles ? CurrentFolder() : nullptr;
  if (holdsFiles && !w.folder) return ZSL_FAILURE;

  // This folder's log, when there is one that reads faithfully and can be
  // written; a log the payload carries takes its place instead.
  EInstallLog log;
  w.hasLog = w.folder && !carriesLog && LoadLog(transaction, w.folder, &log, &w.logName);
  EWideString wideFolder(folder.GetString(), -1);
  if (wideFolder.GetLength() > 0 && wideFolder.GetString()[wideFolder.GetLength() - 1] == u'\\')
    wideFolder = EWideString(wideFolder.GetString(), static_cast<int32_t>(wideFolder.GetLength() - 1));
  EDescription* node = w.hasLog ? log.FindDirectory(wideFolder.GetString()) : nullptr;
  if (w.hasLog && !node) {
    DebugLine("quillon-patch: " + w.folder->Describe(w.logName) +
              ": left alone, new files not recorded: no directory element for " + Utf8(folder) + "\n");
    w.hasLog = false;
  }

  for (uint32_t i = 0; i < listing.GetCount(); ++i) {
    if (Interrupted()) return ZSL_FAILURE;
    const KolmoArchive::FILE_INFO* entry = listing.GetEntryAt(i);
    const char* name = entry->GetName();
    if (entry->IsDirectory()) {
      if (m_archive.EnterDirectory(name, nullptr) != ZSL_SUCCESS) {
        transaction.Report("reading the payload", Utf8(folder + name), "the folder cannot be entered");
        return ZSL_FAILURE;
      }
      m_levels.push_back(FolderLevel{nullptr, platform::AnsiToUtf8(name)});
      EString subfolder = folder + name + "\\";
      ZSLResult result = PrepareFolder(subfolder, work);
      m_levels.pop_back();
      m_archive.LeaveDirectory();
      if (result != ZSL_SUCCESS) return result;
      continue;
    }
    if (m_archive.OpenEntry(name, nullptr, 1) != ZSL_SUCCESS) {
      transaction.Report("reading the payload", Utf8(folder + name), "the entry cannot be opened");
      return ZSL_FAILURE;
    }
    CopyJob job{{}, platform::kInvalidFile, 0, entry->length, false, {}};
    job.plan.target = platform::AnsiToUtf8(name);
    if (m_archive.LocateStoredBytes(0, entry->length, &job.source, &job.offset)) {
      if (m_archive.CloseEntry() != ZSL_SUCCESS) {
        transaction.Report("reading the payload", Utf8(folder + name), "the entry is damaged");
        return ZSL_FAILURE;
      }
      w.jobs.push_back(std::move(job));
    } else if (CopyEntryNow(w.folder, &job) != ZSL_SUCCESS) {
      return ZSL_FAILURE;
    } else {
      // Copied already: installed with the others.
      w.jobs.push_back(std::move(job));
    }
    if (node) log.AddFile(node, EWideString(name, -1).GetString());
  }
  if (w.hasLog && log.WriteLogBytes(&w.logBytes) != ZSL_SUCCESS) {
    transaction.Report("writing a log", w.folder->Describe(w.logName), "the log cannot be written");
    return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

// Bytes not kept as they read (or fewer than the listing says): read
// through the archive into a temporary file planned on its own, with the
// entry open (the caller opened it; this closes it).
ZSLResult CPatchDlg::CopyEntryNow(PatchFolder* folder, CopyJob* job) {
  PatchTransaction& transaction = *m_pTransaction;
  std::vector<PatchTransaction::Plan> plans;
  if (transaction.PlanFiles(folder, {job->plan.target}, &plans, true) != ZSL_SUCCESS) {
    m_archive.CloseEntry();
    return ZSL_FAILURE;
  }
  job->plan = plans[0];
  job->planned = true;
  std::string why;
  platform::FileHandle output = transaction.CreateTemporary(&job->plan, &why);
  if (output == platform::kInvalidFile) {
    transaction.Report("creating a temporary file", folder->Describe(job->plan.temporary), why);
    m_archive.CloseEntry();
    return ZSL_FAILURE;
  }
  std::vector<char> buffer(65536);
  uint64_t copied = 0;
  bool written = true;
  while (written && copied < job->length) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), job->length - copied));
    uint32_t got = m_archive.Read(buffer.data(), want);
    size_t done = 0;
    written = got == want && platform::WriteFile(output, buffer.data(), got, &done) && done == got;
    copied += got;
  }
  written = written && platform::FlushFile(output);
  if (!written) platform::NoteSystemError();
  std::string reason = written ? "" : platform::SystemErrorText();
  written = platform::CloseFile(output) && written;
  bool checked = m_archive.CloseEntry() == ZSL_SUCCESS;
  if (!written || !checked) {
    transaction.Report("copying a file", folder->Describe(job->plan.target),
                       !checked ? "the entry is damaged" : reason.empty() ? "cannot be written" : reason);
    return ZSL_FAILURE;
  }
  job->copied = true;
  return ZSL_SUCCESS;
}

void CPatchDlg::OnOK() {
  EString title = GetAppTitle();
  EString folder = GetInstallFolder();
  if (folder.IsEmpty()) {
    m_outcome = outcomeNotInstalled;
    MessageBox("ザルヴェンはインストールされていません。", title.GetString(), platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  const char* message;
  uint32_t icon = platform::MB_ICONERROR;
  bool interrupted = false;
  if (OpenPatchData() != ZSL_SUCCESS) {
    m_outcome = outcomeNoPayload;
    message = "パッチデータが見つかりません。";
  } else {
    // A request to end the program while files change undoes the run first.
    platform::CatchInterrupts();
    PatchTransaction transaction;
    transaction.SetVersionRestorer(&CPatchDlg::RestoreDisplayVersion);
    transaction.SetStopQuery(StopRequested);
    m_pTransaction = &transaction;
    // One form of the folder for opening it and for the logs' paths.
    std::string fault;
    folder = EString(NormalInstallLocation(folder.GetString(), &fault).c_str());
    ZSLResult result = ZSL_FAILURE;
    if (!fault.empty()) {
      transaction.Report("find the installation",
                         platform::RegistryStoreFile(platform::HKEY_LOCAL_MACHINE) + ": [HKEY_LOCAL_MACHINE\\" +
                             platform::AnsiToUtf8(kUninstallKey) + "]",
                         fault);
    } else {
      result = transaction.Begin(folder.GetString(), kLockWaitMs);
    }
    if (result == ZSL_SUCCESS) {
      // A refused name has said why in its own debug line.
      result = CheckPayloadNames();
      if (result != ZSL_SUCCESS) transaction.MarkReported();
    }
    if (result == ZSL_SUCCESS) {
      m_levels.assign(1, FolderLevel{transaction.Root(), std::string()});
      result = ApplyPatchFolder(folder);
      m_levels.clear();
    }
    if (result == ZSL_SUCCESS && !Interrupted()) {
      // The registry store opens files of its own: under a low limit the
      // folders kept open give their descriptors up first.
      transaction.MakeRoom();
      PatchTransaction::VersionValue previous;
      std::string where = "HKEY_LOCAL_MACHINE\\" + platform::AnsiToUtf8(kUninstallKey) + "\\DisplayVersion";
      if (!ReadDisplayVersion(&previous)) {
        transaction.Report("writing the version", where, "the key cannot be opened");
        result = ZSL_FAILURE;
      } else if (transaction.NoteVersion(previous) != ZSL_SUCCESS) {
        result = ZSL_FAILURE;
      } else if (SetDisplayVersion(kPatchVersion) != ZSL_SUCCESS) {
        transaction.Report("writing the version", where, "the registry store refuses the change");
        result = ZSL_FAILURE;
      }
    }
    if (result == ZSL_SUCCESS && Interrupted()) result = ZSL_FAILURE;
    if (result == ZSL_SUCCESS) result = transaction.Commit();
    else transaction.Rollback();
    interrupted = result != ZSL_SUCCESS && platform::InterruptReceived() != 0;
    if (result == ZSL_SUCCESS) {
      m_outcome = outcomeApplied;
      message = "パッチを適用しました。";
      icon = platform::MB_ICONINFORMATION;
    } else {
      m_outcome = outcomeFailed;
      message = "パッチ適用中にエラーが発生しました。";
      if (!transaction.Reported()) transaction.Report("running the patch", Utf8(folder), "failed");
    }
    m_pTransaction = nullptr;
    platform::ReleaseInterrupts();
  }
  // Asked to end: the run is undone, and nobody waits for a message.
  if (!interrupted) MessageBox(message, title.GetString(), platform::MB_OK | icon);
  EndDialog(platform::IDOK);
}

CAboutDlg::CAboutDlg(platform::Dialog* owner) : Dialog(AboutDialogTemplate(), owner) {}

bool CAboutDlg::OnInitDialog() {
  if (platform::IsWindowedUiActive()) SetIcon(&PatchIcon());
  SetCaption("ザルヴェンパッチのバージョン");
  SetItemText(IDC_VERSION, "ザルヴェン version 1.01");
  SetItemText(IDC_NOTICE, "適用前にゲームを終了してください。");
  return true;
}
