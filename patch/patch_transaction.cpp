#include "patch/patch_transaction.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>

#include "patch/entry_name.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/file_attributes.h"
#include "platform/text.h"

const char PatchTransaction::kJournalName[] = ".qlnpatch.journal";

namespace {

void DebugLine(const std::string& utf8) { PatchDebugLine(utf8); }

// Which of several entries that differ only in case the engine would open
// is not known: the run writes none of them.
constexpr char kAmbiguous[] =
    "several entries differ from this name only in case, and none is spelt exactly so";

constexpr char kJournalHeader[] = "qlnpatch-journal 1\n";
// Folder syncs that wait side by side.
constexpr size_t kSyncThreads = 8;
// A journal is a few lines per file; a longer one is not ours.
constexpr uint64_t kMaxJournalBytes = uint64_t{256} << 20;

std::string Fold(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return folded;
}

std::string Escape(const std::string& field) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : field) {
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.empty() ? "%" : out;  // a lone '%' is the empty field
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& field, std::string* out) {
  out->clear();
  if (field == "%") return true;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      *out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return false;
    int high = HexValue(field[i + 1]), low = HexValue(field[i + 2]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string Key(const std::string& folder, const std::string& name) { return folder + '\0' + name; }

// One entry's name: never empty, ".", ".." or holding a '/' or NUL.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// A name of the program's own form: ".qlnpatch-", 16 hex digits, "." tag.
bool IsOwnName(const std::string& name, const char* tag) {
  static const char kPrefix[] = ".qlnpatch-";
  const size_t digits = sizeof(kPrefix) - 1, dot = digits + 16;
  if (name.compare(0, digits, kPrefix) != 0 || name.size() != dot + 1 + strlen(tag)) return false;
  for (size_t i = digits; i < dot; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return name[dot] == '.' && name.compare(dot + 1, std::string::npos, tag) == 0;
}

// A folder of the installation as the journal names it: "." or names
// joined with '/'.
bool IsFolderPath(const std::string& path) {
  if (path == ".") return true;
  for (size_t at = 0;;) {
    size_t slash = path.find('/', at);
    if (!IsPlainName(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at))) return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

// A decimal number of 64 bits at most.
bool IsNumber(const std::string& field) {
  return !field.empty() && field.size() <= 20 && field.find_first_not_of("0123456789") == std::string::npos;
}

// Why the journal's lines are not of this program's form; empty when they are.
template <class Record>
std::string JournalFault(const std::vector<Record>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const char kind = lines[i].kind;
    const std::vector<std::string>& f = lines[i].fields;
    std::string at = "line " + std::to_string(i + 2) + ": ";
    switch (kind) {
      case 'F':
        if (f.size() != 4) return at + "a file step without its four fields";
        if (!IsFolderPath(f[0])) return at + "a folder outside the installation";
        if (!IsPlainName(f[1])) return at + "a target that is no name of one entry";
        if (!IsOwnName(f[2], "tmp")) return at + "a temporary file of another form";
        if (!f[3].empty() && !IsOwnName(f[3], "bak")) return at + "a backup of another form";
        break;
      case 'X':
        if (f.size() != 2 || !IsFolderPath(f[0]) || !(IsOwnName(f[1], "tmp") || IsOwnName(f[1], "bak")))
          return at + "a name marked as not ours of another form";
        break;
      case 'V':
        if ((f.size() != 2 && f.size() != 3) || (f[0] != "0" && f[0] != "1") ||
            (f.size() == 3 && (f[1].empty() || f[1].size() > 10 ||
                               f[1].find_first_not_of("0123456789") != std::string::npos)))
          return at + "a bad version line";
        break;
      case 'D':
        if (f.size() != 4 || !IsFolderPath(f[0]) || f[0] == "." || !IsNumber(f[1]) || !IsNumber(f[2]) ||
            !IsNumber(f[3]))
          return at + "a bad folder line";
        break;
      case 'C':
        if (!f.empty()) return at + "a bad completing line";
        break;
      default:
        return at + "a line of an unknown kind";
    }
  }
  return std::string();
}

bool Present(platform::FolderHandle folder, const std::string& name, platform::EntryKind* kind = nullptr) {
  platform::EntryInfo info;
  bool found = platform::QueryEntry(folder, name, &info) && info.kind != platform::ENTRY_MISSING;
  if (kind) *kind = info.kind;
  return found;
}

}  // namespace

void PatchDebugLine(const std::string& utf8) {
  std::string body = utf8;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  platform::DebugOutputUtf8((PrintableText(body) + "\n").c_str());
}

std::string PatchFolder::Find(const std::string& name, bool* ambiguous) const {
  if (ambiguous) *ambiguous = false;
  auto it = names.find(Fold(name));
  if (it == names.end()) return std::string();
  for (const std::string& entry : it->second)
    if (entry == name) return entry;
  if (it->second.size() == 1) return it->second.front();
  if (ambiguous) *ambiguous = true;
  return std::string();
}

void PatchFolder::Add(std::string name) {
  std::vector<std::string>& spellings = names[Fold(name)];
  if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) spellings.push_back(std::move(name));
}

std::string PatchFolder::Describe(const std::string& name) const { return realPath + "/" + name; }

PatchTransaction::PatchTransaction() = default;

PatchTransaction::~PatchTransaction() {
  if (m_started && !m_finished) Rollback();
  Finish();
}

void PatchTransaction::Report(const std::string& step, const std::string& where, const std::string& reason) {
  if (m_reported) return;
  m_reported = true;
  DebugLine("quillon-patch: " + step + ": " + where + ": " + reason + "\n");
}

void PatchTransaction::Finish() {
  m_finished = true;
  if (m_journal != platform::kInvalidFile) platform::CloseFile(m_journal);
  m_journal = platform::kInvalidFile;
  // The root goes last: closing it gives up the run's lock.
  for (PatchFolder* folder : m_openFolders) platform::CloseFolder(folder->handle);
  m_openFolders.clear();
  if (!m_folders.empty()) platform::CloseFolder(RootHandle());
  m_folders.clear();
  m_byPath.clear();
}

PatchFolderLease::PatchFolderLease(PatchTransaction& transaction, PatchFolder* folder)
    : m_transaction(transaction), m_folder(folder) {
  m_handle = transaction.Acquire(folder, &m_failure, &m_missing);
}

PatchFolderLease::~PatchFolderLease() {
  if (m_handle != platform::kInvalidFolder) m_transaction.Release(m_folder);
}

size_t PatchTransaction::OpenFolderCount() {
  std::lock_guard<std::mutex> hold(m_folderLock);
  return m_openFolders.size() + (m_folders.empty() ? 0 : 1);
}

platform::FolderHandle PatchTransaction::Acquire(PatchFolder* folder, std::string* failure, bool* missing) {
  *missing = false;
  if (folder == Root()) return folder->handle;  // open from Begin to the end
  std::unique_lock<std::mutex> hold(m_folderLock);
  if (folder->handle == platform::kInvalidFolder) {
    // Opened outside the lock: other threads go on with their own folders.
    hold.unlock();
    platform::FolderHandle handle = Reopen(folder, failure, missing);
    if (handle == platform::kInvalidFolder) return platform::kInvalidFolder;
    hold.lock();
    if (folder->handle == platform::kInvalidFolder) {
      folder->handle = handle;
      m_openFolders.push_back(folder);
    } else {
      platform::CloseFolder(handle);  // another thread was first
    }
  }
  ++folder->leases;
  folder->lastUse = ++m_useClock;
  platform::FolderHandle handle = folder->handle;
  std::vector<platform::FolderHandle> closing;
  CloseIdleFolders(&closing);
  hold.unlock();
  for (platform::FolderHandle idle : closing) platform::CloseFolder(idle);
  return handle;
}

void PatchTransaction::Release(PatchFolder* folder) {
  if (folder == Root()) return;
  std::vector<platform::FolderHandle> closing;
  {
    std::lock_guard<std::mutex> hold(m_folderLock);
    if (folder->leases > 0) --folder->leases;
    CloseIdleFolders(&closing);
  }
  for (platform::FolderHandle idle : closing) platform::CloseFolder(idle);
}

platform::FolderHandle PatchTransaction::Reopen(PatchFolder* folder, std::string* failure, bool* missing) {
  platform::FolderHandle handle = RootHandle();
  for (size_t at = 0; at <= folder->path.size();) {
    size_t slash = folder->path.find('/', at);
    if (slash == std::string::npos) slash = folder->path.size();
    const std::string name = folder->path.substr(at, slash - at);
    platform::FolderHandle next =
        WithRoom(platform::kInvalidFolder, [&] { return platform::OpenSubfolder(handle, name); });
    if (next == platform::kInvalidFolder) {
      *missing = platform::LastErrorIsMissing();
      *failure = "opened again: " + platform::SystemErrorText();
    }
    if (handle != RootHandle()) platform::CloseFolder(handle);
    if (next == platform::kInvalidFolder) return platform::kInvalidFolder;
    handle = next;
    at = slash + 1;
  }
  // The names may lead elsewhere by now (a folder renamed, a link changed).
  platform::EntryInfo info;
  std::string real;
  if (!platform::QueryOpenFolder(handle, &info) || !platform::RealPath(handle, &real)) {
    *failure = "opened again: " + platform::SystemErrorText();
  } else if (info.device != folder->device || info.inode != folder->inode ||
             platform::FolderBirthTime(handle) != folder->birth) {
    *failure = "opened again, it is another folder than the run first opened (replaced meanwhile)";
  } else if (!platform::IsPathWithin(real, Root()->realPath)) {
    *failure = "opened again, it lies outside the installation folder (" + real + ")";
  } else {
    return handle;
  }
  platform::CloseFolder(handle);
  return platform::kInvalidFolder;
}

void PatchTransaction::MakeRoom() {
  std::vector<platform::FolderHandle> closing;
  {
    std::lock_guard<std::mutex> hold(m_folderLock);
    for (size_t i = 0; i < m_openFolders.size();) {
      PatchFolder* folder = m_openFolders[i];
      if (folder->leases > 0) {
        ++i;
        continue;
      }
      closing.push_back(folder->handle);
      folder->handle = platform::kInvalidFolder;
      m_openFolders[i] = m_openFolders.back();
      m_openFolders.pop_back();
    }
  }
  for (platform::FolderHandle idle : closing) platform::CloseFolder(idle);
}

void PatchTransaction::CloseIdleFolders(std::vector<platform::FolderHandle>* closing) {
  while (m_openFolders.size() > m_keepOpen) {
    size_t oldest = m_openFolders.size();
    for (size_t i = 0; i < m_openFolders.size(); ++i)
      if (m_openFolders[i]->leases == 0 &&
          (oldest == m_openFolders.size() || m_openFolders[i]->lastUse < m_openFolders[oldest]->lastUse))
        oldest = i;
    if (oldest == m_openFolders.size()) return;  // every one in use: closed once released
    PatchFolder* folder = m_openFolders[oldest];
    closing->push_back(folder->handle);
    folder->handle = platform::kInvalidFolder;
    m_openFolders[oldest] = m_openFolders.back();
    m_openFolders.pop_back();
  }
}

ZSLResult PatchTransaction::Append(const Record& record, bool sync) {
  std::lock_guard<std::mutex> lock(m_journalLock);
  m_records.push_back(record);
  m_pending += record.kind;
  for (const std::string& field : record.fields) m_pending += ' ' + Escape(field);
  m_pending += '\n';
  return sync ? WritePending() : ZSL_SUCCESS;
}

ZSLResult PatchTransaction::SyncJournal() {
  std::lock_guard<std::mutex> lock(m_journalLock);
  if (WritePending() == ZSL_SUCCESS) return ZSL_SUCCESS;
  Report("writing the journal", Root()->Describe(kJournalName), platform::SystemErrorText());
  return ZSL_FAILURE;
}

ZSLResult PatchTransaction::WritePending() {
  size_t done = 0;
  bool ok = platform::WriteFile(m_journal, m_pending.data(), m_pending.size(), &done);
  if (!ok) platform::NoteSystemError();
  m_pending.erase(0, done);
  if (ok && !platform::FlushFile(m_journal)) {
    platform::NoteSystemError();
    ok = false;
  }
  return ok ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult PatchTransaction::Begin(const char* ansiFolder, uint32_t lockTimeoutMs) {
  m_started = true;
  // Half of what the rest of the program leaves, at least one.
  const uint64_t limit = platform::OpenFileLimit();
  if (limit < kSpareDescriptors + 2 * kOpenFolders)
    m_keepOpen = limit > kSpareDescriptors + 2 ? static_cast<size_t>((limit - kSpareDescriptors) / 2) : 1;
  std::string described = platform::AnsiToUtf8(ansiFolder);
  platform::FolderHandle handle = platform::OpenFolder(ansiFolder);
  if (handle == platform::kInvalidFolder) {
    Report("opening the installation folder", described, platform::SystemErrorText());
    return ZSL_FAILURE;
  }
  auto root = std::make_unique<PatchFolder>();
  root->handle = handle;
  root->path = ".";
  if (!platform::RealPath(handle, &root->realPath)) root->realPath = described;
  PatchFolder* folder = root.get();
  m_folders.push_back(std::move(root));
  m_byPath["."] = folder;
  if (!platform::LockFolder(handle, lockTimeoutMs, m_stop)) {
    Report("locking the installation folder", folder->realPath,
           "another patch run holds it (" + platform::SystemErrorText() + ")");
    return ZSL_FAILURE;
  }
  if (Present(handle, kJournalName) && RecoverJournal() != ZSL_SUCCESS) return ZSL_FAILURE;
  m_journalOwner = platform::EffectiveUserId();
  std::vector<std::string> names;
  if (!platform::ListFolder(handle, &names)) {
    Report("reading the installation folder", folder->realPath, platform::SystemErrorText());
    return ZSL_FAILURE;
  }
  // A journal is made whole under a name of its own and renamed into place;
  // one a run killed in the making left under that name goes now.
  for (std::string& name : names) {
    platform::EntryInfo info;
    if (IsOwnName(name, "jnl") && platform::QueryEntry(handle, name, &info) && info.kind == platform::ENTRY_FILE &&
        info.owner == platform::EffectiveUserId() && platform::RemoveEntry(handle, name))
      continue;
    folder->Add(std::move(name));
  }
  std::string made = platform::UniqueName("jnl");
  m_journal = platform::CreateNewFile(handle, made);
  if (m_journal == platform::kInvalidFile) {
    Report("creating the journal", folder->Describe(made), platform::SystemErrorText());
    return ZSL_FAILURE;
  }
  m_pending = kJournalHeader;
  size_t done = 0;
  // Private to the user: the next run trusts no journal that others may
  // write. (A file system without permissions refuses the change; its
  // journal is then as the mount makes every file.)
  platform::SetFileMode(m_journal, 0600);
  bool ok = platform::WriteFile(m_journal, m_pending.data(), m_pending.size(), &done) &&
            done == m_pending.size() && platform::FlushFile(m_journal);
  if (ok) ok = platform::RenameEntry(handle, made, kJournalName, false);
  if (ok) ok = platform::SyncFolder(handle);
  if (!ok) {
    platform::NoteSystemError();
    Report("writing the journal", folder->Describe(kJournalName), platform::SystemErrorText());
    platform::CloseFile(m_journal);
    m_journal = platform::kInvalidFile;
    if (!platform::RemoveEntry(handle, made)) platform::RemoveEntry(handle, kJournalName);
    return ZSL_FAILURE;
  }
  m_pending.clear();
  return ZSL_SUCCESS;
}

PatchFolder* PatchTransaction::OpenFolder(PatchFolder* parent, const std::string& name) {
  bool ambiguous = false;
  std::string actual = parent->Find(name, &ambiguous);
  if (actual.empty()) {
    Report("opening a folder", parent->Describe(name),
           ambiguous ? kAmbiguous : "no such folder");
    return nullptr;
  }
  std::string path = parent->path == "." ? actual : parent->path + "/" + actual;
  if (auto it = m_byPath.find(path); it != m_byPath.end()) return it->second;
  platform::FolderHandle handle = platform::kInvalidFolder;
  {
    PatchFolderLease above(*this, parent);
    if (above.Handle() == platform::kInvalidFolder) {
      Report("opening a folder", parent->realPath, above.Failure());
      return nullptr;
    }
    handle = WithRoom(platform::kInvalidFolder, [&] { return platform::OpenSubfolder(above.Handle(), actual); });
  }
  if (handle == platform::kInvalidFolder) {
    Report("opening a folder", parent->Describe(actual), platform::SystemErrorText());
    return nullptr;
  }
  auto folder = std::make_unique<PatchFolder>();
  folder->path = path;
  std::vector<std::string> names;
  platform::EntryInfo info;
  if (!platform::RealPath(handle, &folder->realPath) || !platform::QueryOpenFolder(handle, &info) ||
      !WithRoom(false, [&] { return platform::ListFolder(handle, &names); })) {
    Report("opening a folder", parent->Describe(actual), platform::SystemErrorText());
    platform::CloseFolder(handle);
    return nullptr;
  }
  // A link may lead anywhere inside the installation, never out of it.
  if (!platform::IsPathWithin(folder->realPath, Root()->realPath)) {
    Report("opening a folder", parent->Describe(actual),
           "a link to " + folder->realPath + ", outside the installation folder");
    platform::CloseFolder(handle);
    return nullptr;
  }
  for (std::string& entry : names) folder->Add(std::move(entry));
  folder->device = info.device;
  folder->inode = info.inode;
  folder->birth = platform::FolderBirthTime(handle);
  // Which folder the path led to: the recovery of a killed run acts only on
  // that one (made durable with the first step planned in it).
  Append(Record{'D', {path, std::to_string(folder->device), std::to_string(folder->inode),
                      std::to_string(folder->birth)}},
         false);
  PatchFolder* result = folder.get();
  m_folders.push_back(std::move(folder));
  m_byPath[path] = result;
  // Among the open ones until others push it out.
  std::vector<platform::FolderHandle> closing;
  {
    std::lock_guard<std::mutex> hold(m_folderLock);
    result->handle = handle;
    result->lastUse = ++m_useClock;
    m_openFolders.push_back(result);
    CloseIdleFolders(&closing);
  }
  for (platform::FolderHandle idle : closing) platform::CloseFolder(idle);
  return result;
}

ZSLResult PatchTransaction::PlanFiles(PatchFolder* folder, const std::vector<std::string>& names,
                                      std::vector<Plan>* plans, bool sync) {
  plans->clear();
  plans->reserve(names.size());
  PatchFolderLease lease(*this, folder);
  if (lease.Handle() == platform::kInvalidFolder) {
    Report("planning files", folder->realPath, lease.Failure());
    return ZSL_FAILURE;
  }
  for (const std::string& name : names) {
    if (folder == Root() && Fold(name) == Fold(kJournalName)) {
      Report("planning a file", folder->Describe(name), "the name of the run's journal");
      return ZSL_FAILURE;
    }
    Plan plan;
    plan.folder = folder;
    bool ambiguous = false;
    plan.target = folder->Find(name, &ambiguous);
    if (ambiguous) {
      Report("planning a file", folder->Describe(name), kAmbiguous);
      return ZSL_FAILURE;
    }
    if (plan.target.empty()) {
      plan.target = name;
      folder->Add(name);
    } else {
      // A file the user may not write is not replaced, though the folder
      // would let its name be taken (a group's folder, another's file).
      platform::EntryInfo info;
      if (platform::QueryEntry(lease.Handle(), plan.target, &info) && info.kind == platform::ENTRY_FILE &&
          !platform::CanWriteEntry(lease.Handle(), plan.target)) {
        Report("replacing a file", folder->Describe(plan.target),
               "the user may not write it (" + platform::SystemErrorText() + ")");
        return ZSL_FAILURE;
      }
      plan.backup = platform::UniqueName("bak");
    }
    plan.temporary = platform::UniqueName("tmp");
    Append(Record{'F', {folder->path, plan.target, plan.temporary, plan.backup}}, false);
    plans->push_back(std::move(plan));
  }
  // One write and one sync for the whole batch.
  return sync ? SyncJournal() : ZSL_SUCCESS;
}

platform::FileHandle PatchTransaction::CreateTemporary(Plan* plan, std::string* reason) {
  PatchFolderLease lease(*this, plan->folder);
  if (lease.Handle() == platform::kInvalidFolder) {
    if (reason) *reason = "the folder " + lease.Failure();
    return platform::kInvalidFile;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    platform::FileHandle file = WithRoom(platform::kInvalidFile, [&] {
      return platform::CreateNewFile(lease.Handle(), plan->temporary);
    });
    if (file == platform::kInvalidFile && reason) *reason = platform::SystemErrorText();
    if (file != platform::kInvalidFile || !platform::LastErrorIsExists()) return file;
    // Someone else's file has the planned name: the journal says so before
    // the next name is used.
    Append(Record{'X', {plan->folder->path, plan->temporary}}, false);
    plan->temporary = platform::UniqueName("tmp");
    if (Append(Record{'F', {plan->folder->path, plan->target, plan->temporary, plan->backup}}, true) != ZSL_SUCCESS) {
      if (reason) *reason = "writing the journal: " + platform::SystemErrorText();
      return platform::kInvalidFile;
    }
  }
  return platform::kInvalidFile;
}

ZSLResult PatchTransaction::Install(Plan* plan) {
  PatchFolder& folder = *plan->folder;
  PatchFolderLease lease(*this, &folder);
  const platform::FolderHandle handle = lease.Handle();
  if (handle == platform::kInvalidFolder) {
    Report("installing a file", folder.Describe(plan->target), "the folder " + lease.Failure());
    return ZSL_FAILURE;
  }
  if (plan->backup.empty()) {
    if (platform::RenameEntry(handle, plan->temporary, plan->target, false)) {
      folder.changed = true;
      ++m_installed;
      return ZSL_SUCCESS;
    }
    Report("installing a file", folder.Describe(plan->target), platform::SystemErrorText());
    return ZSL_FAILURE;
  }
  // An existing target: a folder is never replaced, nor a file nobody may
  // write; a link is replaced, never written through.
  platform::EntryInfo info;
  if (!platform::QueryEntry(handle, plan->target, &info)) {
    Report("replacing a file", folder.Describe(plan->target), platform::SystemErrorText());
    return ZSL_FAILURE;
  }
  if (info.kind == platform::ENTRY_DIRECTORY) {
    Report("replacing a file", folder.Describe(plan->target), "a folder has that name");
    return ZSL_FAILURE;
  }
  if (info.kind == platform::ENTRY_FILE && (info.mode & 0222) == 0) {
    Report("replacing a file", folder.Describe(plan->target), "the file is read-only");
    return ZSL_FAILURE;
  }
  if (info.kind == platform::ENTRY_FILE) {
    // The ACL and attributes first, while the new file is still the
    // user's own and writable; chown and chmod leave them as they are.
    KeepAttributes(folder, handle, *plan);
    // The new file keeps the owner and group where the user may give them
    // (root may); one that cannot keep its owner loses the set-user-ID and
    // set-group-ID bits, as cp and install drop them. The mode comes last:
    // with an ACL its group bits are the ACL's mask, the old file's again.
    uint32_t mode = info.mode;
    if (!platform::SetEntryOwner(handle, plan->temporary, info.owner, info.group)) mode &= ~06000u;
    platform::SetEntryMode(handle, plan->temporary, mode);
  }
  for (int attempt = 0;; ++attempt) {
    if (platform::RenameEntry(handle, plan->target, plan->backup, false)) break;
    if (!platform::LastErrorIsExists() || attempt >= 100) {
      Report("keeping a file aside", folder.Describe(plan->target), platform::SystemErrorText());
      return ZSL_FAILURE;
    }
    Append(Record{'X', {folder.path, plan->backup}}, false);
    plan->backup = platform::UniqueName("bak");
    if (Append(Record{'F', {folder.path, plan->target, plan->temporary, plan->backup}}, true) != ZSL_SUCCESS) {
      Report("writing the journal", Root()->Describe(kJournalName), platform::SystemErrorText());
      return ZSL_FAILURE;
    }
  }
  if (!platform::RenameEntry(handle, plan->temporary, plan->target, true)) {
    std::string reason = platform::SystemErrorText();
    platform::RenameEntry(handle, plan->backup, plan->target, true);
    Report("installing a file", folder.Describe(plan->target), reason);
    return ZSL_FAILURE;
  }
  folder.changed = true;
  ++m_installed;
  return ZSL_SUCCESS;
}

void PatchTransaction::KeepAttributes(PatchFolder& folder, platform::FolderHandle handle, const Plan& plan) {
  // Owner-writable for the user.* attributes (a umask may have made it less).
  platform::SetEntryMode(handle, plan.temporary, 0600);
  switch (platform::CopyEntryAttributes(handle, plan.target, handle, plan.temporary)) {
    case platform::ATTRIBUTES_KEPT:
      return;
    case platform::ATTRIBUTES_UNSUPPORTED:
      // Nothing there to lose; said once for the run.
      if (m_attributesUnsupportedSaid) return;
      m_attributesUnsupportedSaid = true;
      DebugLine("quillon-patch: " + folder.realPath +
                ": the file system keeps no access control lists or extended attributes; replaced files keep "
                "their permission bits and owner only\n");
      return;
    case platform::ATTRIBUTES_LOST:
      DebugLine("quillon-patch: " + folder.Describe(plan.target) +
                ": replaced, but its access control list and extended attributes could not all be kept: " +
                platform::SystemErrorText() + "\n");
      return;
  }
}

ZSLResult PatchTransaction::NoteVersion(const VersionValue& value) {
  if (Append(Record{'V', {value.existed ? "1" : "0", std::to_string(value.type), value.bytes}}, true) == ZSL_SUCCESS)
    return ZSL_SUCCESS;
  Report("writing the journal", Root()->Describe(kJournalName), platform::SystemErrorText());
  return ZSL_FAILURE;
}

// The folders an undo visits, by their journaled path: the run's own
// through their leases, others opened from the installation folder name by
// name and kept inside it. At most as many as the run keeps stay open; each one is
// synced as it is closed when the undo changes names (the restored names
// reach the disk before the journal goes).
class PatchTransaction::UndoFolders {
 public:
  // The folders the run's journal names by device, inode and birth time.
  using Identities = std::unordered_map<std::string, std::vector<std::string>>;
  UndoFolders(PatchTransaction& transaction, bool sync, const Identities& identities)
      : m_transaction(transaction), m_sync(sync), m_identities(identities) {}
  ~UndoFolders() { CloseAll(); }
  void CloseAll() {
    while (!m_open.empty()) Close(m_open.size() - 1);
  }
  UndoFolders(const UndoFolders&) = delete;
  UndoFolders& operator=(const UndoFolders&) = delete;

  // The open folder at path, or kInvalidFolder; *gone when it was removed
  // since (nothing to undo there), else it cannot be opened inside.
  platform::FolderHandle At(const std::string& path, bool* gone, std::string* why) {
    Entry& entry = m_entries[path];
    entry.lastUse = ++m_clock;
    *gone = entry.gone;
    *why = entry.why;
    if (entry.handle != platform::kInvalidFolder || entry.gone || entry.refused) return entry.handle;
    Open(path, &entry);
    *gone = entry.gone;
    *why = entry.why;
    if (entry.handle == platform::kInvalidFolder) {
      entry.refused = !entry.gone;
      return platform::kInvalidFolder;
    }
    m_open.push_back(path);
    while (m_open.size() > m_transaction.m_keepOpen) {
      size_t oldest = 0;
      for (size_t i = 1; i < m_open.size(); ++i)
        if (m_entries[m_open[i]].lastUse < m_entries[m_open[oldest]].lastUse) oldest = i;
      Close(oldest);
    }
    return entry.handle;
  }

 private:
  struct Entry {
    platform::FolderHandle handle = platform::kInvalidFolder;
    PatchFolder* run = nullptr;  // the run's own folder, leased
    bool gone = false;
    bool refused = false;
    std::string why;  // refused: the reason, when known
    uint64_t lastUse = 0;
  };

  void Open(const std::string& path, Entry* entry) {
    PatchTransaction& t = m_transaction;
    if (auto it = t.m_byPath.find(path); it != t.m_byPath.end()) {
      std::string failure;
      bool missing = false;
      entry->handle = t.Acquire(it->second, &failure, &missing);
      if (entry->handle == platform::kInvalidFolder && platform::LastErrorIsOutOfDescriptors()) {
        // The folders this undo keeps leased hold the descriptors.
        CloseAll();
        failure.clear();
        entry->handle = t.Acquire(it->second, &failure, &missing);
      }
      entry->run = entry->handle == platform::kInvalidFolder ? nullptr : it->second;
      // A folder that got files of this run and is no longer at its path
      // may have been moved, its backups with it: only one without any has
      // nothing to undo.
      entry->gone = missing && !it->second->changed;
      if (entry->handle == platform::kInvalidFolder)
        entry->why = missing && it->second->changed ? "moved or removed during the run, its files not put back (" +
                                                          failure + ")"
                                                    : failure;
      return;
    }
    platform::FolderHandle handle = platform::kInvalidFolder;
    platform::FolderHandle parent = t.RootHandle();
    for (size_t at = 0; at <= path.size();) {
      size_t slash = path.find('/', at);
      if (slash == std::string::npos) slash = path.size();
      std::string name = path.substr(at, slash - at);
      platform::EntryInfo info;
      if (platform::QueryEntry(parent, name, &info) && info.kind == platform::ENTRY_MISSING) {
        entry->gone = true;
        handle = platform::kInvalidFolder;
      } else {
        handle = platform::OpenSubfolder(parent, name);
        if (handle == platform::kInvalidFolder && platform::LastErrorIsOutOfDescriptors()) {
          // Room first from the folders this undo keeps open, then the run's.
          CloseAll();
          t.MakeRoom();
          handle = platform::OpenSubfolder(parent, name);
        }
        // A link to nothing where the folder was: no folder either.
        if (handle == platform::kInvalidFolder && platform::LastErrorIsMissing()) entry->gone = true;
      }
      if (parent != t.RootHandle()) platform::CloseFolder(parent);
      if (handle == platform::kInvalidFolder) break;
      parent = handle;
      at = slash + 1;
    }
    std::string real;
    if (handle != platform::kInvalidFolder &&
        (!platform::RealPath(handle, &real) || !platform::IsPathWithin(real, t.Root()->realPath))) {
      platform::CloseFolder(handle);
      handle = platform::kInvalidFolder;
    }
    // Another folder at the path (the run's removed, a link to another put
    // in its place): the run's steps did not happen there.
    auto known = m_identities.find(path);
    platform::EntryInfo info;
    if (handle != platform::kInvalidFolder && known != m_identities.end() &&
        (!platform::QueryOpenFolder(handle, &info) || std::to_string(info.device) != known->second[0] ||
         std::to_string(info.inode) != known->second[1] ||
         std::to_string(platform::FolderBirthTime(handle)) != known->second[2])) {
      platform::CloseFolder(handle);
      handle = platform::kInvalidFolder;
      entry->gone = true;
    }
    entry->handle = handle;
  }

  void Close(size_t index) {
    Entry& entry = m_entries[m_open[index]];
    if (m_sync) platform::SyncFolder(entry.handle);
    if (entry.run) m_transaction.Release(entry.run);
    else platform::CloseFolder(entry.handle);
    entry.handle = platform::kInvalidFolder;
    entry.run = nullptr;
    m_open.erase(m_open.begin() + static_cast<std::ptrdiff_t>(index));
  }

  PatchTransaction& m_transaction;
  const bool m_sync;
  const Identities& m_identities;
  std::unordered_map<std::string, Entry> m_entries;
  std::vector<std::string> m_open;  // paths open now
  uint64_t m_clock = 0;
};

ZSLResult PatchTransaction::Undo(const std::vector<Record>& records, bool committed, bool dryRun,
                                 std::string* failure) {
  // A finished run's removals need no sync: done again, they find nothing to do.
  UndoFolders::Identities identities;
  std::set<std::string> notOurs;
  for (const Record& r : records) {
    if (r.kind == 'X' && r.fields.size() == 2) notOurs.insert(Key(r.fields[0], r.fields[1]));
    if (r.kind == 'D' && r.fields.size() == 4) identities[r.fields[0]].assign(r.fields.begin() + 1, r.fields.end());
  }
  UndoFolders folders(*this, !committed && !dryRun, identities);
  auto fail = [&](const std::string& what) {
    if (failure->empty()) *failure = what;
  };

  bool versionSeen = false;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Record& r = *it;
    if (r.kind == 'V' && !committed) {
      versionSeen = true;  // the earliest line holds the value before the run
      continue;
    }
    if (r.kind != 'F' || r.fields.size() != 4) continue;
    const std::string& path = r.fields[0];
    const std::string &target = r.fields[1], &temporary = r.fields[2], &backup = r.fields[3];
    bool gone = false;
    std::string why;
    platform::FolderHandle folder = folders.At(path, &gone, &why);
    if (folder == platform::kInvalidFolder) {
      if (!gone) fail("folder " + path + ": " + (why.empty() ? "cannot be opened inside the installation" : why));
      continue;
    }
    platform::EntryKind kind;
    bool temporaryThere = !notOurs.count(Key(path, temporary)) && Present(folder, temporary, &kind) &&
                          kind == platform::ENTRY_FILE;
    bool backupOurs = !backup.empty() && !notOurs.count(Key(path, backup));
    if (committed) {
      if (backupOurs && Present(folder, backup) && !dryRun && !platform::RemoveEntry(folder, backup))
        fail(path + "/" + backup + ": " + platform::SystemErrorText());
    } else if (!backup.empty()) {
      if (backupOurs && Present(folder, backup) && !dryRun && !platform::RenameEntry(folder, backup, target, true))
        fail(path + "/" + target + ": " + platform::SystemErrorText());
    } else if (!temporaryThere && Present(folder, target, &kind) && kind == platform::ENTRY_FILE) {
      // The temporary file became the target: the target is new. Only a
      // file of the journal's owner is the run's own.
      platform::EntryInfo info;
      if (!platform::QueryEntry(folder, target, &info) || info.owner != m_journalOwner)
        fail(path + "/" + target + ": not made by the run (another user's file)");
      else if (!dryRun && !platform::RemoveEntry(folder, target))
        fail(path + "/" + target + ": " + platform::SystemErrorText());
    }
    if (temporaryThere && !dryRun && !platform::RemoveEntry(folder, temporary))
      fail(path + "/" + temporary + ": " + platform::SystemErrorText());
  }
  if (versionSeen && !dryRun) {
    // The registry store opens files of its own.
    folders.CloseAll();
    MakeRoom();
    for (const Record& r : records) {
      if (r.kind != 'V') continue;
      VersionValue value;
      value.existed = r.fields[0] == "1";
      if (r.fields.size() == 2) {
        value.type = 1;  // REG_SZ, as ANSI text
        value.bytes = r.fields[1];
        value.narrowText = true;
      } else {
        value.type = static_cast<uint32_t>(strtoul(r.fields[1].c_str(), nullptr, 10));
        value.bytes = r.fields[2];
      }
      if (!m_restoreVersion || !m_restoreVersion(value)) fail("the version value in the registry cannot be put back");
      break;
    }
  }
  return failure->empty() ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult PatchTransaction::RecoverJournal() {
  PatchFolder* root = Root();
  std::string where = root->Describe(kJournalName);
  platform::FileHandle file = platform::OpenEntryForReading(RootHandle(), kJournalName, true);
  platform::EntryInfo info;
  if (file == platform::kInvalidFile || !platform::QueryOpenFile(file, &info)) {
    Report("reading the journal of an interrupted run", where, platform::SystemErrorText());
    if (file != platform::kInvalidFile) platform::CloseFile(file);
    return ZSL_FAILURE;
  }
  // Only the user's own journal (or root's) that nobody else may write is
  // acted on: another's could name files its writer may not touch.
  std::string distrust;
  if (info.owner != platform::EffectiveUserId() && info.owner != 0)
    distrust = "not trusted: it belongs to another user (uid " + std::to_string(info.owner) + ")";
  else if (info.mode & 022)
    distrust = "not trusted: other users may write it";
  if (!distrust.empty()) {
    platform::CloseFile(file);
    Report("reading the journal of an interrupted run", where, distrust + "; nothing was undone");
    return ZSL_FAILURE;
  }
  std::string text;
  bool ok = info.kind == platform::ENTRY_FILE && info.size <= kMaxJournalBytes;
  if (ok) {
    text.resize(static_cast<size_t>(info.size));
    size_t done = 0;
    ok = platform::ReadFile(file, text.data(), text.size(), &done) && done == text.size();
  }
  platform::CloseFile(file);
  const std::string header = kJournalHeader;
  if (ok && text.size() < header.size() && header.compare(0, text.size(), text) == 0) {
    // A run killed before its first line was whole did nothing yet.
    if (!platform::RemoveEntry(RootHandle(), kJournalName)) {
      Report("removing the journal of an interrupted run", where, platform::SystemErrorText());
      return ZSL_FAILURE;
    }
    platform::SyncFolder(RootHandle());
    DebugLine("quillon-patch: " + where + ": the journal of a run killed at its start held no step; removed\n");
    return ZSL_SUCCESS;
  }
  if (!ok || text.compare(0, header.size(), header) != 0) {
    Report("reading the journal of an interrupted run", where, "not a journal this program wrote");
    return ZSL_FAILURE;
  }
  // Complete lines only: a torn last line was never acted on.
  std::vector<Record> records;
  bool committed = false, malformed = false;
  for (size_t at = header.size(); at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    Record r{line[0], {}};
    bool good = line.size() == 1 || line[1] == ' ';
    for (size_t i = 2; good && i <= line.size() && line.size() > 1;) {
      size_t space = line.find(' ', i);
      if (space == std::string::npos) space = line.size();
      std::string field;
      good = Unescape(line.substr(i, space - i), &field);
      r.fields.push_back(std::move(field));
      i = space + 1;
    }
    malformed = malformed || !good;
    if (r.kind == 'C') committed = true;
    records.push_back(std::move(r));
  }
  std::string fault = malformed ? "a line that is not of this program's form" : JournalFault(records);
  if (!fault.empty()) {
    Report("reading the journal of an interrupted run", where, "not trusted: " + fault + "; nothing was undone");
    return ZSL_FAILURE;
  }
  m_journalOwner = info.owner;
  // Every step is checked before the first is taken.
  std::string failure;
  if (Undo(records, committed, true, &failure) != ZSL_SUCCESS) {
    Report("undoing an interrupted run", where, failure + "; nothing was undone");
    return ZSL_FAILURE;
  }
  if (Undo(records, committed, false, &failure) != ZSL_SUCCESS) {
    Report("undoing an interrupted run", where, failure);
    return ZSL_FAILURE;
  }
  if (!platform::RemoveEntry(RootHandle(), kJournalName)) {
    Report("removing the journal of an interrupted run", where, platform::SystemErrorText());
    return ZSL_FAILURE;
  }
  platform::SyncFolder(RootHandle());
  DebugLine(std::string("quillon-patch: an interrupted run was ") +
                            (committed ? "finished" : "rolled back") + ": " + root->realPath + "\n");
  return ZSL_SUCCESS;
}

PatchFolder* PatchTransaction::SyncChangedFolders(std::string* reason) {
  std::vector<PatchFolder*> changed;
  for (auto& folder : m_folders)
    if (folder->changed) changed.push_back(folder.get());
  // Syncs waiting side by side share the file system's journal commits.
  std::atomic<size_t> next{0};
  std::mutex lock;
  PatchFolder* failed = nullptr;
  std::vector<PatchFolder*> later;  // no descriptor left for it beside the others: synced alone
  auto sync = [&](PatchFolder* folder, bool alone) {
    // A folder opened again is synced as well: fsync reaches the folder
    // itself, whichever descriptor asks.
    PatchFolderLease lease(*this, folder);
    std::string why;
    if (lease.Handle() == platform::kInvalidFolder) {
      if (!alone && platform::LastErrorIsOutOfDescriptors()) {
        std::lock_guard<std::mutex> hold(lock);
        later.push_back(folder);
        return;
      }
      why = lease.Failure();
    } else if (!platform::SyncFolder(lease.Handle())) {
      why = platform::SystemErrorText();
    } else {
      return;
    }
    std::lock_guard<std::mutex> hold(lock);
    if (failed) return;
    failed = folder;
    *reason = why;
  };
  auto work = [&] {
    for (size_t i; (i = next++) < changed.size();) sync(changed[i], false);
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < std::min<size_t>(kSyncThreads, changed.size()); ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the work is the same
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  for (PatchFolder* folder : later) sync(folder, true);
  return failed;
}

ZSLResult PatchTransaction::Commit() {
  if (!m_started || m_finished) return ZSL_FAILURE;
  // The line that completes the run is synced like every step before it:
  // from here on the next run finishes, never undoes. So everything it
  // keeps is on the disk first: each new file was synced before it was
  // installed, and each folder whose names changed is synced here.
  PatchFolder* root = Root();
  std::string reason;
  if (PatchFolder* failed = SyncChangedFolders(&reason)) {
    Report("completing the run", failed->realPath, "the folder cannot be synced: " + reason);
    Rollback();
    return ZSL_FAILURE;
  }
  if (Append(Record{'C', {}}, true) != ZSL_SUCCESS) {
    Report("completing the run", root->Describe(kJournalName), platform::SystemErrorText());
    Rollback();
    return ZSL_FAILURE;
  }
  std::string failure;
  Undo(m_records, true, false, &failure);
  if (!failure.empty()) DebugLine("quillon-patch: left behind: " + failure + "\n");
  platform::CloseFile(m_journal);
  m_journal = platform::kInvalidFile;
  platform::RemoveEntry(RootHandle(), kJournalName);
  Finish();
  return ZSL_SUCCESS;
}

ZSLResult PatchTransaction::Rollback() {
  if (!m_started || m_finished) return ZSL_SUCCESS;
  ZSLResult result = ZSL_SUCCESS;
  if (m_journal != platform::kInvalidFile) {
    std::string failure;
    result = Undo(m_records, false, false, &failure);
    platform::CloseFile(m_journal);
    m_journal = platform::kInvalidFile;
    if (result == ZSL_SUCCESS) {
      platform::RemoveEntry(RootHandle(), kJournalName);
      platform::SyncFolder(RootHandle());
    } else {
      // The journal stays: the next run tries again.
      DebugLine("quillon-patch: could not undo the run: " + failure + "\n");
    }
  }
  Finish();
  return result;
}
