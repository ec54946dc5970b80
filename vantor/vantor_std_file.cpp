// The operating system's files and folders as a Vantor directory and
// files, through the platform layer's UTF-8 calls and path mapping.
//
// Only regular files open, and the opening never waits (a FIFO or device
// at the path is refused). The state of a path comes from its status:
// attribute and size always, each time only when the file system keeps it
// (creation often not). Linux has no hidden bit: a last name beginning with
// '.' (not "." or "..") counts as hidden.
//
// A path holding a lone surrogate names no file (U+FFFD in its place would
// name another), and a listed name that is not UTF-8 is left out.
#include <string>

#include "platform/file.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "vantor/vantor_file.h"

namespace Vantor {

namespace {

// Longer paths are refused before any work: the system takes no path past
// this many bytes, and walking one would cost its length per separator.
constexpr size_t kMaxPathUnits = 4096;

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// A lone surrogate has no UTF-8 form: replaced by U+FFFD it would name
// another file, so a path holding one names none.
bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); i++) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      i++;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  }
  return false;
}

// The system's form of a non-empty path; false for a path no system name
// stands for exactly, or one too long.
bool ToSystemPath(std::u16string_view path, std::string& utf8) {
  if (path.empty() || path.size() > kMaxPathUnits || HasLoneSurrogate(path)) return false;
  utf8 = platform::Utf16ToUtf8(path.data(), path.size());
  return true;
}

bool ToSystemPath(const char16_t* path, std::string& utf8) {
  return path && ToSystemPath(std::u16string_view(path), utf8);
}

// A name that is not UTF-8 comes back as U+FFFD, the name of another file.
bool IsExactName(const std::string& name, std::u16string& wide) {
  wide = platform::Utf8ToUtf16(name.data(), name.size());
  return platform::Utf16ToUtf8(wide.data(), wide.size()) == name;
}

// The last name of path, trailing separators ignored.
bool HasHiddenName(const std::u16string& path) {
  size_t end = path.size();
  while (end > 0 && IsPathSeparator(path[end - 1])) end--;
  size_t begin = end;
  while (begin > 0 && !IsPathSeparator(path[begin - 1])) begin--;
  std::u16string_view name(path.data() + begin, end - begin);
  return !name.empty() && name[0] == u'.' && name != u"." && name != u"..";
}

void StoreTime(LDateTime& date, const platform::LocalTime& time) {
  date.year = static_cast<int16_t>(time.year);
  date.month = static_cast<uint8_t>(time.month);
  date.day = static_cast<uint8_t>(time.day);
  date.week = static_cast<uint8_t>(time.dayOfWeek);
  date.hour = static_cast<uint8_t>(time.hour);
  date.minute = static_cast<uint8_t>(time.minute);
  date.second = static_cast<uint8_t>(time.second);
  date.msec = time.milliseconds;
  date.usec = 0;
}

}  // namespace

// ---- QueryStdFileState, CreateStdDirectories

bool QueryStdFileState(LFileState* state, const char16_t* path) {
  std::string utf8;
  if (!state || !ToSystemPath(path, utf8)) return false;
  std::u16string text(path);
  platform::PathStatus status;
  if (!platform::GetPathStatusUtf8(utf8, &status)) return false;
  state->fields = stateHasAttribute | stateHasFileSize;
  state->attributes = modeRWXU;
  if (status.directory) state->attributes |= attrDirectory;
  if (HasHiddenName(text)) state->attributes |= attrHidden;
  state->fileSizeInBytes = status.size;
  if (status.hasLastWrite) {
    StoreTime(state->dateModified, status.lastWrite);
    state->fields |= stateHasModifiedDate;
  }
  if (status.hasCreation) {
    StoreTime(state->dateCreated, status.creation);
    state->fields |= stateHasCreatedDate;
  }
  if (status.hasLastAccess) {
    StoreTime(state->dateAccessed, status.lastAccess);
    state->fields |= stateHasAccessedDate;
  }
  return true;
}

bool CreateStdDirectories(const char16_t* path) {
  std::string utf8;
  if (!ToSystemPath(path, utf8)) return false;
  std::u16string text(path);
  // Every parent: the text before each separator that does not follow a
  // separator or a drive's ':'. Trailing separators end the directory
  // itself, which the last step makes (so "a/b/" reports its own creation).
  size_t end = text.size();
  while (end > 0 && IsPathSeparator(text[end - 1])) end--;
  for (size_t i = 1; i < end; i++) {
    if (!IsPathSeparator(text[i])) continue;
    char16_t before = text[i - 1];
    if (IsPathSeparator(before) || before == u':') continue;
    std::u16string parent = text.substr(0, i);
    LFileState state{};
    if (!QueryStdFileState(&state, parent.c_str()))
      platform::CreateDirectoryUtf8(platform::Utf16ToUtf8(parent.data(), parent.size()));
  }
  return platform::CreateDirectoryUtf8(utf8);
}

// ---- LStdFile

LStdFile::~LStdFile() {
  if (m_file != platform::kInvalidFile) platform::CloseFile(m_file);
}

bool LStdFile::Open(const char16_t* path, uint32_t flags) {
  if (m_file != platform::kInvalidFile) return false;
  m_path = path ? path : u"";
  std::string utf8;
  if (!ToSystemPath(m_path, utf8)) return false;
  platform::FileDisposition disposition =
      (flags & modeCreateFlag) ? platform::FILE_CREATE_ALWAYS : platform::FILE_OPEN_EXISTING;
  uint32_t access = 0;
  if (flags & modeRead) access |= platform::FILE_ACCESS_READ;
  if (flags & modeWrite) access |= platform::FILE_ACCESS_WRITE;
  // A file neither read nor written would serve nothing; creating one so
  // would empty it for nothing.
  if (!access) return false;
  if ((flags & modeCreateFlag) && (flags & modeCreateDirsFlag)) {
    LString parent = PathDirectoryOf(m_path.c_str());
    CreateStdDirectories(parent.c_str());
  }
  // A device is not opened at all (opening one may act on it).
  platform::PathStatus status;
  if (platform::GetPathStatusUtf8(utf8, &status) && (status.special || status.directory)) return false;
  m_file = platform::OpenRegularFileUtf8(utf8, access, disposition);
  if (m_file == platform::kInvalidFile) return false;
  m_access = access;
  return true;
}

uint32_t LStdFile::Read(void* buffer, uint32_t bytes) {
  if (m_file == platform::kInvalidFile || !(m_access & platform::FILE_ACCESS_READ) || !buffer || !bytes) return 0;
  size_t done = 0;
  if (!platform::ReadFile(m_file, buffer, bytes, &done)) return 0;
  return static_cast<uint32_t>(done);
}

uint32_t LStdFile::Write(const void* data, uint32_t bytes) {
  if (m_file == platform::kInvalidFile || !(m_access & platform::FILE_ACCESS_WRITE) || !data || !bytes) return 0;
  size_t done = 0;
  platform::WriteFile(m_file, data, bytes, &done);
  return static_cast<uint32_t>(done);
}

void LStdFile::Seek(int64_t position) {
  if (m_file == platform::kInvalidFile) return;
  uint64_t moved;
  platform::SeekFile(m_file, position, platform::SEEK_FROM_START, &moved);
}

void LStdFile::Skip(int64_t distance) {
  if (m_file == platform::kInvalidFile) return;
  uint64_t moved;
  platform::SeekFile(m_file, distance, platform::SEEK_FROM_CURRENT, &moved);
}

int64_t LStdFile::GetPosition() {
  uint64_t position = 0;
  if (m_file == platform::kInvalidFile || !platform::SeekFile(m_file, 0, platform::SEEK_FROM_CURRENT, &position) ||
      position > static_cast<uint64_t>(INT64_MAX))
    return 0;
  return static_cast<int64_t>(position);
}

int64_t LStdFile::GetLength() {
  uint64_t length = 0;
  if (m_file == platform::kInvalidFile || !platform::GetFileLength(m_file, &length) ||
      length > static_cast<uint64_t>(INT64_MAX))
    return 0;
  return static_cast<int64_t>(length);
}

void LStdFile::Truncate() {
  if (m_file != platform::kInvalidFile && (m_access & platform::FILE_ACCESS_WRITE))
    platform::SetFileEndAtPosition(m_file);
}

// A real path that is not UTF-8 (a name given in another encoding) has no
// UTF-16 form of its own: its bytes would become U+FFFD and meet the path
// of another file. Such a file reports no path.
void LStdFile::GetFilePath(LString& path) {
  std::string real;
  path.clear();
  if (m_file != platform::kInvalidFile && platform::GetOpenFilePath(m_file, &real)) {
    std::u16string wide = platform::Utf8ToUtf16(real.data(), real.size());
    if (platform::Utf16ToUtf8(wide.data(), wide.size()) == real) path = wide;
  }
  path.OnModified();
}

LDirectory* LStdFile::GetDirectory() { return m_directory; }

// ---- LStdFileDirectory

void LStdFileDirectory::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  file.reset();
  auto opened = std::make_shared<LStdFile>(this);
  if (opened->Open(path, mode)) file = std::move(opened);
}

void LStdFileDirectory::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = std::make_shared<LStdFileDirectory>();
}

bool LStdFileDirectory::QueryState(LFileState* state, const char16_t* path) { return QueryStdFileState(state, path); }

void LStdFileDirectory::ListFiles(std::vector<LString>& names, const char16_t* path) {
  std::string utf8;  // empty: the current folder
  if (path && *path && !ToSystemPath(path, utf8)) return;
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectoryUtf8(utf8, &entries)) return;
  std::u16string wide;
  for (const platform::DirectoryEntry& entry : entries)
    if (IsExactName(entry.name, wide)) names.emplace_back(wide);
}

bool LStdFileDirectory::DeleteFile(const char16_t* path) {
  std::string utf8;
  return ToSystemPath(path, utf8) && platform::DeleteFileUtf8(utf8);
}

bool LStdFileDirectory::RenameFile(const char16_t* pathOld, const char16_t* pathNew) {
  std::string from, to;
  return ToSystemPath(pathOld, from) && ToSystemPath(pathNew, to) && platform::RenameFileUtf8(from, to);
}

bool LStdFileDirectory::CreateDirectory(const char16_t* path) { return CreateStdDirectories(path); }

bool LStdFileDirectory::DeleteDirectory(const char16_t* path) {
  std::string utf8;
  return ToSystemPath(path, utf8) && platform::RemoveDirectoryUtf8(utf8);
}

}  // namespace Vantor
