#include "system/s_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/regular_file.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/xdg_folders.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SFile, "MSystem::SFile")

namespace {

// Names cross to the OS as real UTF-8: a surrogate pair is one 4-byte
// sequence (SString::ToUTF8 would give two 3-byte ones, a name no other
// program uses).
std::string ToUtf8(const char16_t* text) { return platform::Utf16ToUtf8(text ? text : u""); }

void SetFromUtf8(SString& out, const std::string& name) {
  std::u16string wide = platform::Utf8ToUtf16(name.data(), name.size());
  out = SString(wide.c_str(), static_cast<int32_t>(wide.size()));
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The text must not be null; callers pass the tail of a path they have already checked.
bool HasWildcard(const char16_t* text) {
  for (; *text; ++text)
    if (*text == u'*' || *text == u'?') return true;
  return false;
}

// Length of the directory part: up to and including the last separator.
uint32_t DirectoryLength(const char16_t* path) {
  // "C:\data\a.txt" gives 8, the length of "C:\data\". "a.txt" and "C:a.txt" both give 0, since a
  // colon is not a separator.
  uint32_t n = 0;
  for (uint32_t i = 0; path[i]; ++i)
    if (IsSeparator(path[i])) n = i + 1;
  return n;
}

// Only the read and write bits matter here; create, share and regular-only flags are dealt with by
// the callers.
uint32_t AccessOf(uint32_t flags) {
  uint32_t access = 0;
  if (flags & openRead) access |= platform::FILE_ACCESS_READ;
  if (flags & openWrite) access |= platform::FILE_ACCESS_WRITE;
  return access;
}

void ToDateTime(const platform::LocalTime& t, SDateTime& d) {
  d.year = t.year;
  d.month = t.month;
  d.day = t.day;
  d.dayOfWeek = t.dayOfWeek;
  d.hour = t.hour;
  d.minute = t.minute;
  d.second = t.second;
  d.millisecond = t.milliseconds;
}

// The record is cleared first, so a time is valid only when its statusHas flag is set. The three
// owner permissions are set for every path and say nothing about the real mode bits.
void FillStatus(const platform::PathStatus& st, FILE_STATUS& status) {
  status = FILE_STATUS{};
  status.dwFlags = statusHasAttribute | statusHasSize;
  status.dwAttribute = attributeOwnerRead | attributeOwnerWrite | attributeOwnerExecute;
  if (st.directory) status.dwAttribute |= attributeDirectory;
  if (st.special) status.dwAttribute |= attributeSpecial;
  status.nFileSize = st.size;
  if (st.hasLastAccess) {
    ToDateTime(st.lastAccess, status.dateLastAccess);
    status.dwFlags |= statusHasLastAccess;
  }
  if (st.hasLastWrite) {
    ToDateTime(st.lastWrite, status.dateLastWrite);
    status.dwFlags |= statusHasLastWrite;
  }
  if (st.hasCreation) {
    ToDateTime(st.creation, status.dateCreation);
    status.dwFlags |= statusHasCreation;
  }
}

// The output is emptied before anything can fail, so a folder that cannot be listed looks the same
// as an empty one. Entries are bare names without the folder, and either folders or everything
// else, depending on the last argument.
void List(SObjectArray<SString>& out, const char16_t* path, bool directories) {
  out.RemoveAll();
  SString dir = SString().CombinePath(path ? path : u"");
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectoryUtf8(ToUtf8(dir.GetString()), &entries)) return;
  for (const platform::DirectoryEntry& e : entries) {
    if (e.directory != directories) continue;
    SString* name = new SString;
    SetFromUtf8(*name, e.name);
    out.Add(name);
  }
}

}  // namespace

SFile::~SFile() { Close(); }

bool SFile::BeginsWithScheme(const char16_t* path) {
  if (!path) return false;
  uint32_t i = 0;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  while (letter(path[i]) || (i > 0 && ((path[i] >= u'0' && path[i] <= u'9') || path[i] == u'+' ||
                                       path[i] == u'-' || path[i] == u'.')))
    ++i;
  return i >= 2 && path[i] == u':' && path[i + 1] == u'/' && path[i + 2] == u'/';
}

// Whatever was open is closed first, so after a failure the object has no handle. Name and flags
// are replaced only on success, together with the handle, because Duplicate and Resolve depend on
// them later.
int32_t SFile::Open(const char16_t* name, uint32_t flags) {
  Close();
  uint32_t access = AccessOf(flags);
  if (!name || !*name) return 1;
  const bool standardName =
      SString::CompareText(name, u"<stdout>") == 0 || SString::CompareText(name, u"<stdin>") == 0;
  if (standardName && (flags & openRegularOnly)) return 1;
  if (standardName) {
    platform::FileHandle standard = platform::kInvalidFile;
    // "<stdout>" needs openWrite, while "<stdin>" is accepted whatever the access flags. The
    // numbers 1 and 0 are the usual POSIX descriptors of the two streams.
    if (name && (flags & openWrite) && SString::CompareText(name, u"<stdout>") == 0) {
      standard = 1;
    } else if (name && SString::CompareText(name, u"<stdin>") == 0) {
      standard = 0;
    } else {
      return 1;
    }
    // The object owns a duplicate, so Close ends that one and leaves the process's own stream
    // open.
    platform::FileHandle dup = platform::DuplicateFile(standard);
    if (dup == platform::kInvalidFile) return 1;
    m_hFile = dup;
    m_strName = name;
    m_nFlags = flags;
    return 0;
  }
  // A URL that no opener took is not a file name.
  if (BeginsWithScheme(name)) return 1;
  // For "D:\x\y.txt" the root tested is "D:\". An unmapped drive fails here, before any folder or
  // file could be created for it.
  if (name[0] && name[1] == u':') {
    char16_t root[4] = {name[0], u':', u'\\', 0};
    if (!platform::IsDriveMapped(ToUtf8(root))) return 1;
  }
  // Missing parents are made only when both flags are given. The result is not looked at: if a
  // folder is still missing, the open below fails and reports it.
  if ((flags & openCreate) && (flags & openCreateDirectories)) {
    uint32_t n = DirectoryLength(name);
    if (n > 0) CreateDirectories(SString(name, static_cast<int32_t>(n)).GetString());
  }
  platform::FileDisposition disposition =
      (flags & openCreate) ? platform::FILE_CREATE_ALWAYS : platform::FILE_OPEN_EXISTING;
  platform::FileHandle file = (flags & openRegularOnly)
                                  ? platform::OpenRegularFileUtf8(ToUtf8(name), access, disposition)
                                  : platform::OpenFileUtf8(ToUtf8(name), access, disposition);
  if (file == platform::kInvalidFile) return 1;
  m_hFile = file;
  m_strName = name;
  m_nFlags = flags;
  return 0;
}

// Resetting the handle makes a repeated call do nothing, which matters because Open and the
// destructor both call this. The name and flags stay readable afterwards.
void SFile::Close() {
  if (m_hFile != platform::kInvalidFile) {
    platform::CloseFile(m_hFile);
    m_hFile = platform::kInvalidFile;
  }
}

// Only the byte count comes back, so an error cannot be told from the end of the file. Callers
// that need a full block must compare the count with what they asked for.
uint32_t SFile::Read(void* buffer, uint32_t bytes) {
  if (m_hFile == platform::kInvalidFile) return 0;
  size_t done = 0;
  platform::ReadFile(m_hFile, buffer, bytes, &done);
  return static_cast<uint32_t>(done);
}

// As with Read, a count smaller than the request is the only sign of failure.
uint32_t SFile::Write(const void* data, uint32_t bytes) {
  if (m_hFile == platform::kInvalidFile) return 0;
  size_t done = 0;
  platform::WriteFile(m_hFile, data, bytes, &done);
  return static_cast<uint32_t>(done);
}

// A closed file and a failed query also give 0, the same as an empty file.
uint64_t SFile::GetLength() {
  uint64_t length = 0;
  if (m_hFile == platform::kInvalidFile || !platform::GetFileLength(m_hFile, &length)) return 0;
  return length;
}

// Method 1 counts from the current position and 2 from the end; any other value counts from the
// start. The answer 0 means either failure or the start of the file.
uint64_t SFile::Seek(int64_t distance, int32_t method) {
  uint32_t origin = method == 1 ? platform::SEEK_FROM_CURRENT
                    : method == 2 ? platform::SEEK_FROM_END
                                  : platform::SEEK_FROM_START;
  uint64_t position = 0;
  if (m_hFile == platform::kInvalidFile || !platform::SeekFile(m_hFile, distance, origin, &position)) return 0;
  return position;
}

// A zero move from the current position reports it without changing it.
uint64_t SFile::GetPosition() { return Seek(0, 1); }

// The new end is the current position, so callers Seek to the wanted length first.
int32_t SFile::SetEndOfFile() {
  return m_hFile != platform::kInvalidFile && platform::SetFileEndAtPosition(m_hFile) ? 0 : 1;
}

int32_t SFile::GetFileTime(SDateTime& lastWrite) {
  platform::LocalTime t;
  if (m_hFile == platform::kInvalidFile || !platform::GetFileTimes(m_hFile, nullptr, nullptr, &t)) return 1;
  ToDateTime(t, lastWrite);
  return 0;
}

int32_t SFile::SetFileTime(const SDateTime& d) {
  auto u16 = [](int32_t v) { return static_cast<uint16_t>(v); };
  // The values are given by position, and dayOfWeek comes before day, unlike the order in
  // ToDateTime. The explicit casts are required because braces do not allow narrowing from
  // int32_t.
  platform::LocalTime t{u16(d.year),   u16(d.month),  u16(d.dayOfWeek), u16(d.day),
                        u16(d.hour),   u16(d.minute), u16(d.second),    u16(d.millisecond)};
  if (m_hFile == platform::kInvalidFile) return 1;
  return platform::SetFileTimes(m_hFile, nullptr, nullptr, &t) ? 0 : 1;
}

// Opening the name again is tried first, because it gives the copy a position of its own. The
// fallback duplicates the handle, and then moving one file moves the other too. The caller
// receives a new object, or null when both ways fail.
SFileInterface* SFile::Duplicate() {
  if (m_hFile == platform::kInvalidFile) return nullptr;
  // openCreate is dropped because the copy is opened as an existing file and must not create or
  // replace it.
  uint32_t flags = m_nFlags & ~openCreate;
  if (m_nFlags & openRead) flags |= openShareRead;
  if (m_nFlags & openWrite) flags |= openShareWrite;
  platform::FileHandle file = platform::kInvalidFile;
  // The standard streams are no names of the file system.
  if (SString::CompareText(m_strName.GetString(), u"<stdout>") != 0 &&
      SString::CompareText(m_strName.GetString(), u"<stdin>") != 0 && !BeginsWithScheme(m_strName.GetString()))
    file = platform::OpenFileUtf8(ToUtf8(m_strName.GetString()), AccessOf(m_nFlags), platform::FILE_OPEN_EXISTING);
  if (file == platform::kInvalidFile) {
    // Sharing the position with this file.
    file = platform::DuplicateFile(m_hFile);
    if (file == platform::kInvalidFile) return nullptr;
    // The share flags added above describe a second open, which did not take place, so the
    // original flags are restored.
    flags = m_nFlags;
  }
  SFile* copy = new SFile;
  copy->m_hFile = file;
  copy->m_strName = m_strName;
  copy->m_nFlags = flags;
  return copy;
}

// With this file at "C:\data\main.txt", the folder handed to CombinePath is "C:\data\". A null
// path is treated as empty.
SString SFile::Resolve(const char16_t* path) const {
  const char16_t* name = m_strName.GetString();
  SString dir(name, static_cast<int32_t>(DirectoryLength(name)));
  return dir.CombinePath(path ? path : u"", u'\\');
}

SFileInterface* SFile::OpenFile(const char16_t* path, uint32_t flags) {
  return NewOpen(Resolve(path).GetString(), flags);
}
bool SFile::IsExistingFile(const char16_t* path) { return PlainIsExistingFile(Resolve(path).GetString()); }
int32_t SFile::GetFileStatus(const char16_t* path, FILE_STATUS& status) {
  return PlainGetFileStatus(Resolve(path).GetString(), status);
}
void SFile::ListFiles(SObjectArray<SString>& files, const char16_t* path) {
  PlainListFiles(files, Resolve(path).GetString());
}
void SFile::ListDirectories(SObjectArray<SString>& directories, const char16_t* path) {
  PlainListDirectories(directories, Resolve(path).GetString());
}
int32_t SFile::RemoveFile(const char16_t* path) { return PlainRemoveFile(Resolve(path).GetString()); }
// The flags argument is ignored, and only the last folder is created.
int32_t SFile::CreateDirectory(const char16_t* path, uint32_t) {
  return PlainCreateDirectory(Resolve(path).GetString());
}
int32_t SFile::RemoveDirectory(const char16_t* path) { return PlainRemoveDirectory(Resolve(path).GetString()); }
int32_t SFile::RenameFile(const char16_t* oldPath, const char16_t* newPath) {
  return PlainRenameFile(Resolve(oldPath).GetString(), Resolve(newPath).GetString());
}
// Succeeds in every case: the path is only combined, with no test that anything exists there.
int32_t SFile::GetRealPath(SString& realPath, const char16_t* path) {
  realPath = Resolve(path);
  return 0;
}

// The caller owns the returned object; null stands for any failure of Open.
SFile* SFile::NewOpen(const char16_t* path, uint32_t flags) {
  SFile* file = new SFile;
  if (file->Open(path, flags) != 0) {
    delete file;
    return nullptr;
  }
  return file;
}

// Folders count as well, which CreateDirectories relies on. A name with a wildcard is true only
// when exactly one entry matches.
bool SFile::PlainIsExistingFile(const char16_t* path) {
  FILE_STATUS status;
  return PlainGetFileStatus(path, status) == 0;
}

int32_t SFile::PlainGetFileStatus(const char16_t* path, FILE_STATUS& status) {
  if (!path || !*path || BeginsWithScheme(path)) return 1;
  uint32_t dirLength = DirectoryLength(path);
  // Only the last name is searched for wildcards; a '*' in a folder name is passed on as ordinary
  // text.
  if (!HasWildcard(path + dirLength)) {
    platform::PathStatus st;
    if (!platform::GetPathStatusUtf8(ToUtf8(path), &st)) return 1;
    FillStatus(st, status);
    return 0;
  }
  // A wildcard in the last name: the first match fills the record; a second
  // one makes the answer 1 all the same.
  SString dir(path, static_cast<int32_t>(dirLength));
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectoryUtf8(ToUtf8(dir.GetString()), &entries)) return 1;
  int matches = 0;
  for (const platform::DirectoryEntry& e : entries) {
    SString name;
    SetFromUtf8(name, e.name);
    if (!MatchFileName(path + dirLength, name.GetString())) continue;
    if (++matches == 1) {
      // Listed names are bare, so the folder is put back in front before asking for the status.
      SString full = dir;
      full += name;
      platform::PathStatus st;
      if (!platform::GetPathStatusUtf8(ToUtf8(full.GetString()), &st)) return 1;
      FillStatus(st, status);
    } else {
      return 1;
    }
  }
  // Reached with no match or exactly one. With none, the caller's record has not been touched.
  return matches == 1 ? 0 : 1;
}

int32_t SFile::PlainRemoveFile(const char16_t* path) {
  if (!path || BeginsWithScheme(path)) return 1;
  return platform::DeleteFileUtf8(ToUtf8(path)) ? 0 : 1;
}

// A URL yields an empty list instead of stale entries from an earlier call. A null path is let
// through, and List treats it as empty.
void SFile::PlainListFiles(SObjectArray<SString>& files, const char16_t* path) {
  if (path && BeginsWithScheme(path)) {
    files.RemoveAll();
    return;
  }
  List(files, path, false);
}

void SFile::PlainListDirectories(SObjectArray<SString>& directories, const char16_t* path) {
  if (path && BeginsWithScheme(path)) {
    directories.RemoveAll();
    return;
  }
  List(directories, path, true);
}

// The parent folder is not created here; CreateDirectories handles whole chains.
int32_t SFile::PlainCreateDirectory(const char16_t* path) {
  if (!path || !*path || BeginsWithScheme(path)) return 1;
  return platform::CreateDirectoryUtf8(ToUtf8(path)) ? 0 : 1;
}

int32_t SFile::PlainRemoveDirectory(const char16_t* path) {
  if (!path || !*path || BeginsWithScheme(path)) return 1;
  return platform::RemoveDirectoryUtf8(ToUtf8(path)) ? 0 : 1;
}

int32_t SFile::PlainRenameFile(const char16_t* oldPath, const char16_t* newPath) {
  if (!oldPath || !newPath || BeginsWithScheme(oldPath) || BeginsWithScheme(newPath)) return 1;
  return platform::RenameFileUtf8(ToUtf8(oldPath), ToUtf8(newPath)) ? 0 : 1;
}

// Works from the deepest folder upwards and creates on the way back. "C:\a\b\" is trimmed to
// "C:\a\b" and calls itself with "C:\a\", which calls itself with "C:\"; that is trimmed to "C:"
// and ends the recursion. Then "C:\a" and "C:\a\b" are created in turn.
int32_t SFile::CreateDirectories(const char16_t* path) {
  SString dir(path ? path : u"");
  uint32_t n = dir.GetTextLength();
  while (n > 0 && IsSeparator(dir.GetCharAt(n - 1))) --n;
  dir.SetTextLength(n);
  // Nothing is left to create for an empty path, a bare root or a drive.
  if (n == 0 || dir.GetCharAt(n - 1) == u':') return 0;
  if (PlainIsExistingFile(dir.GetString())) return 0;
  uint32_t parent = DirectoryLength(dir.GetString());
  // The parent's result is dropped, since a missing parent makes the creation below fail and
  // return 1.
  if (parent > 0) CreateDirectories(SString(dir.GetString(), static_cast<int32_t>(parent)).GetString());
  return PlainCreateDirectory(dir.GetString());
}

namespace {

// A string value of a machine key, opened for reading only. 1 when the key
// cannot be opened; otherwise 0, with an empty text for a missing value.
int32_t ReadMachineString(SString& text, const SString& keyPath, const char16_t* value) {
  platform::HKEY key;
  if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, keyPath.GetString(), platform::KEY_READ, &key) !=
      platform::REG_OK)
    return 1;
  uint32_t size = 0;
  SString result;
  // The first query passes no buffer and only learns the size, which is in bytes; a UTF-16 unit
  // takes two, so less than 2 holds no text.
  if (platform::RegQueryValue(key, value, nullptr, nullptr, &size) == platform::REG_OK && size >= 2) {
    char16_t* buffer = result.GetBuffer(size / 2);
    if (platform::RegQueryValue(key, value, nullptr, buffer, &size) == platform::REG_OK) {
      // The second query may have updated the size. A stored "C:\x" with its terminator takes 10
      // bytes, making 5 units, and trimming leaves a length of 4.
      uint32_t length = size / 2;
      while (length > 0 && buffer[length - 1] == 0) --length;  // the stored terminator
      result.ReleaseBuffer(static_cast<int32_t>(length));
    } else {
      // The buffer's content cannot be relied on after a failed query, so the text becomes empty
      // and the function still returns 0.
      result.SetTextLength(0);
    }
  }
  platform::RegCloseKey(key);
  text = result;
  return 0;
}

}  // namespace

// Tries the current folder, the two registry lookups, the fixed paths and then the XDG table. For
// the registry names, 0 can come with an empty directory when the value is missing, so callers
// must check the text too.
int32_t SFile::GetDefaultDirectory(SString& directory, const char16_t* folder, const char16_t* installKey) {
  struct Row {
    const char16_t* name;
    const char16_t* path;
  };
  // The Windows folders are the ones of the mapped drive C:.
  static const Row kFixed[] = {{u"Windows", u"C:\\windows"}, {u"WindowsSystem", u"C:\\windows\\system32"}};
  if (!folder) return 1;
  if (SString::CompareText(folder, u"Current") == 0) {
    // The wide name, as the system has it: not through Shift-JIS, which
    // would turn what it lacks into '?'.
    std::string full;
    if (!platform::GetCurrentFolder(&full)) return 1;
    // Separators are converted before trimming, because the loop below looks only for '\'. Its
    // size test keeps a lone "\", so the root folder does not become an empty string.
    std::replace(full.begin(), full.end(), '/', '\\');
    while (full.size() > 1 && full.back() == '\\') full.pop_back();
    SetFromUtf8(directory, full);
    return 0;
  }
  if (SString::CompareText(folder, u"WindowsProgramFiles") == 0)
    return ReadMachineString(directory, SString(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                             u"ProgramFilesDir");
  if (SString::CompareText(folder, u"AppInstalled") == 0) {
    SString key(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    // Without an install key the value is read from the Uninstall key itself.
    key += installKey ? installKey : u"";
    return ReadMachineString(directory, key, u"InstallLocation");
  }
  for (const Row& row : kFixed) {
    if (SString::CompareText(folder, row.name) == 0) {
      directory = row.path;
      return 0;
    }
  }
  // The Shell Folders values are the user's XDG folders; the start menus are
  // the folders of application entries.
  enum Source { userFolder, dataHome, sharedData };
  // The user field is read only for rows whose source is userFolder; the others leave it at its
  // default. The below text is appended to whichever folder was found.
  struct ShellRow {
    const char16_t* name;
    Source source;
    platform::XdgUserFolder user;
    const char* below;
  };
  static const ShellRow kShell[] = {
      {u"WindowsStartMenu", dataHome, {}, "/applications"},
      {u"WindowsDesktop", userFolder, platform::XdgUserFolder::Desktop, ""},
      {u"AppData", dataHome, {}, ""},
      {u"UserDocuments", userFolder, platform::XdgUserFolder::Documents, ""},
      {u"UserMusic", userFolder, platform::XdgUserFolder::Music, ""},
      {u"UserPictures", userFolder, platform::XdgUserFolder::Pictures, ""},
      {u"UserVideos", userFolder, platform::XdgUserFolder::Videos, ""},
      {u"WindowsCommonStartMenu", sharedData, {}, "/applications"},
  };
  for (const ShellRow& row : kShell) {
    if (SString::CompareText(folder, row.name) != 0) continue;
    std::string path = row.source == userFolder ? platform::UserFolder(row.user)
                       : row.source == dataHome ? platform::XdgBaseFolder(platform::XdgBase::Data)
                                                : platform::XdgSharedDataFolder();
    if (path.empty()) return 1;  // no home folder
    path += row.below;
    // Slashes are kept as they come, unlike in the "Current" case; IsSeparator accepts both kinds.
    SetFromUtf8(directory, path);
    return 0;
  }
  // An unknown folder name fails and leaves the caller's string unchanged.
  return 1;
}

}  // namespace MSystem
