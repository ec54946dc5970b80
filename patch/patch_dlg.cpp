#include "patch/patch_dlg.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "patch/install_log.h"
#include "patch/patch_resources.h"
#include "patch/payload_carrier.h"
#include "platform/debug_output.h"
#include "platform/file.h"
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
constexpr int kMaxFolderDepth = 64;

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
  std::string line = std::string("quillon-patch: ") + step + ": " + where + ": " + reason + "\n";
  platform::DebugOutputUtf8(line.c_str());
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
      {platform::REG_ERROR_CANT_READ, "the store file cannot be read"},
  };
  for (const auto& r : kReasons)
    if (r.result == result) return r.reason;
  return "the registry refused the key";
}

// Copies that run side by side: the kernel copies, so threads add
// throughput until the page cache is the limit.
constexpr size_t kCopyThreads = 4;

// One stored entry to be written to its temporary file.
struct CopyJob {
  std::string target;
  std::string temporary;
  std::string name;  // for the folder's log
  platform::FileHandle source;
  uint64_t offset;
  uint64_t length;
  bool copied;
};

// Writes every job's temporary file, with up to kCopyThreads threads (the
// calling one among them); each job's copied tells whether it is complete.
void RunCopyJobs(std::vector<CopyJob>* jobs) {
  std::atomic<size_t> next{0};
  auto work = [jobs, &next] {
    for (size_t i; (i = next++) < jobs->size();) {
      CopyJob& job = (*jobs)[i];
      platform::FileHandle output =
          platform::OpenFile(job.temporary.c_str(), platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
      if (output == platform::kInvalidFile) continue;
      uint64_t done = 0;
      bool copied = platform::CopyFileRange(job.source, job.offset, output, job.length, &done) && done == job.length;
      job.copied = platform::CloseFile(output) && copied;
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
    if (!entry->IsDirectory()) continue;
    if (m_archive.EnterDirectory(entry->GetName(), nullptr) != ZSL_SUCCESS)
      return refuse(path, "the folder cannot be entered");
    ZSLResult result = CheckPayloadNames(depth + 1, path);
    m_archive.LeaveDirectory();
    if (result != ZSL_SUCCESS) return result;
  }
  return ZSL_SUCCESS;
}

ZSLResult CPatchDlg::ApplyPatchFolder(EString folder) {
  if (!m_pTransaction) return ZSL_FAILURE;
  PatchTransaction& transaction = *m_pTransaction;

  // This folder's log, when there is one that can be read and written.
  EInstallLog log;
  bool loaded = false;
  EString logPath = CombinePath(folder.GetString(), "uninst.log");
  if (!platform::IsReadOnlyFile(logPath.GetString())) {
    ERawFile logFile;
    if (logFile.Open(logPath.GetString(), ZSLFileObject::modeRead | ZSLFileObject::modeWrite) == ZSL_SUCCESS) {
      loaded = log.ReadLog(&logFile) == ZSL_SUCCESS;
      logFile.Close();
    }
  }
  EWideString wideFolder(folder.GetString(), -1);
  if (wideFolder.GetLength() > 0 && wideFolder.GetString()[wideFolder.GetLength() - 1] == u'\\')
    wideFolder = EWideString(wideFolder.GetString(), static_cast<int32_t>(wideFolder.GetLength() - 1));
  EDescription* node = loaded ? log.FindDirectory(wideFolder.GetString()) : nullptr;

  // Stored entries are copied side by side into their temporary files, a
  // run of them at a time; the run's files are then installed in listing
  // order, and a failure discards every temporary file not installed.
  std::vector<CopyJob> run;
  auto installRun = [&]() {
    RunCopyJobs(&run);
    ZSLResult result = ZSL_SUCCESS;
    for (const CopyJob& job : run) {
      if (result == ZSL_SUCCESS && job.copied && transaction.Install(job.temporary, job.target) == ZSL_SUCCESS) {
        if (node) log.AddFile(node, EWideString(job.name.c_str(), -1).GetString());
        continue;
      }
      result = ZSL_FAILURE;
      PatchTransaction::Discard(job.temporary);
    }
    run.clear();
    return result;
  };

  KolmoArchive::EDirectory listing;
  if (m_archive.GetFileList(&listing) != ZSL_SUCCESS) return ZSL_FAILURE;
  for (uint32_t i = 0; i < listing.GetCount(); ++i) {
    const KolmoArchive::FILE_INFO* entry = listing.GetEntryAt(i);
    const char* name = entry->GetName();
    if (entry->IsDirectory()) {
      if (installRun() != ZSL_SUCCESS) return ZSL_FAILURE;
      if (m_archive.EnterDirectory(name, nullptr) != ZSL_SUCCESS) return ZSL_FAILURE;
      EString subfolder = folder + name + "\\";
      ZSLResult result = ApplyPatchFolder(subfolder);
      m_archive.LeaveDirectory();
      if (result != ZSL_SUCCESS) return result;
      continue;
    }

    if (m_archive.OpenEntry(name, nullptr, 1) != ZSL_SUCCESS) return ZSL_FAILURE;
    std::string target = (folder + name).GetString();
    std::string temporary = transaction.TemporaryPathFor(target);
    CopyJob job{target, temporary, name, platform::kInvalidFile, 0, entry->length, false};
    if (m_archive.LocateStoredBytes(0, entry->length, &job.source, &job.offset)) {
      if (m_archive.CloseEntry() != ZSL_SUCCESS) return ZSL_FAILURE;
      run.push_back(std::move(job));
      continue;
    }
    // Bytes not kept as they read (or fewer than the listing says) are
    // copied here, after the files before them.
    if (installRun() != ZSL_SUCCESS) {
      m_archive.CloseEntry();
      return ZSL_FAILURE;
    }
    ERawFile output;
    if (output.Open(temporary.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite) != ZSL_SUCCESS) {
      m_archive.CloseEntry();
      return ZSL_FAILURE;
    }
    bool copied = output.WriteFrom(&m_archive, entry->length) == entry->length;
    output.Close();
    bool checked = m_archive.CloseEntry() == ZSL_SUCCESS;
    if (!copied || !checked) {
      PatchTransaction::Discard(temporary);
      return ZSL_FAILURE;
    }
    if (transaction.Install(temporary, target) != ZSL_SUCCESS) return ZSL_FAILURE;
    if (node) log.AddFile(node, EWideString(name, -1).GetString());
  }
  if (installRun() != ZSL_SUCCESS) return ZSL_FAILURE;

  if (loaded) {
    std::string temporary = transaction.TemporaryPathFor(logPath.GetString());
    ERawFile output;
    if (output.Open(temporary.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite) != ZSL_SUCCESS)
      return ZSL_FAILURE;
    ZSLResult written = log.WriteLog(&output);
    output.Close();
    if (written != ZSL_SUCCESS) {
      PatchTransaction::Discard(temporary);
      return ZSL_FAILURE;
    }
    if (transaction.Install(temporary, logPath.GetString()) != ZSL_SUCCESS) return ZSL_FAILURE;
  }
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
  if (OpenPatchData() != ZSL_SUCCESS) {
    m_outcome = outcomeNoPayload;
    message = "パッチデータが見つかりません。";
  } else {
    PatchTransaction transaction;
    m_pTransaction = &transaction;
    ZSLResult result = CheckPayloadNames();
    if (result == ZSL_SUCCESS) result = ApplyPatchFolder(folder);
    if (result == ZSL_SUCCESS) result = SetDisplayVersion(kPatchVersion);
    if (result == ZSL_SUCCESS) {
      transaction.Commit();
      m_outcome = outcomeApplied;
      message = "パッチを適用しました。";
      icon = platform::MB_ICONINFORMATION;
    } else {
      transaction.Rollback();
      m_outcome = outcomeFailed;
      message = "パッチ適用中にエラーが発生しました。";
    }
    m_pTransaction = nullptr;
  }
  MessageBox(message, title.GetString(), platform::MB_OK | icon);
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
