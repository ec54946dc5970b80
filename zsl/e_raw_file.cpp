/*
 * Carries out file reads, writes and seeks on one OS handle while keeping m_nPosition in step with
 * it. Open and AttachHandle supply the handle, and Close puts the state back to closed. SeekLarge
 * may only record a target; Read can serve it with a positioned read, while code that depends on
 * the OS position calls CatchUp first. When an OS call fails and the position is in doubt, it
 * becomes kUnknownPosition, and the next position query asks the OS again. Locked methods call one
 * another, so ZSLFileLock has to allow the same thread to take it twice.
 */
#include "zsl/e_raw_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/regular_file.h"

ZSL_IMPLEMENT_CREATABLE_CLASS(ERawFile)

namespace {

// Only these two bits decide the access; with neither set the result is 0. Open handles the
// creating and regular-file bits itself.
uint32_t Access(uint32_t mode) {
  uint32_t access = 0;
  if (mode & ZSLFileObject::modeRead) access |= platform::FILE_ACCESS_READ;
  if (mode & ZSLFileObject::modeWrite) access |= platform::FILE_ACCESS_WRITE;
  return access;
}

}  // namespace

ERawFile::ERawFile() = default;

ERawFile::~ERawFile() { Close(); }

// Calling this on a closed file is harmless, so Open, AttachHandle and the destructor need no
// check. The path members are kept, and OpenRelativeFile can still use the folder afterwards.
void ERawFile::Close() {
  ZSLFileLock lock(this);
  if (m_hFile != platform::kInvalidFile) platform::CloseFile(m_hFile);
  m_hFile = platform::kInvalidFile;
  m_nOpenFlags = 0;
  m_bSharedHandle = false;
  m_nPosition = kUnknownPosition;
  m_bSeekPending = false;
}

// A pending seek implies that m_nPosition is known, because SeekLarge sets the flag only on a
// followed position. The flag is cleared before the OS call, so a failed seek is not retried: the
// position becomes unknown instead.
void ERawFile::CatchUp() {
  if (!m_bSeekPending) return;
  m_bSeekPending = false;
  uint64_t at = 0;
  if (!platform::SeekFile(m_hFile, static_cast<int64_t>(m_nPosition), platform::SEEK_FROM_START, &at))
    m_nPosition = kUnknownPosition;
}

ZSLResult ERawFile::Open(const char* name, uint32_t mode) {
  Close();
  if (!name || !*name) return ZSL_FAILURE;
  // A name on a drive that is not mapped fails in the path mapping, before
  // the file system is asked.
  const platform::FileDisposition disposition =
      (mode & modeCreate) ? platform::FILE_CREATE_ALWAYS : platform::FILE_OPEN_EXISTING;
  platform::FileHandle file = (mode & modeRegularOnly) ? platform::OpenRegularFile(name, Access(mode), disposition)
                                                       : platform::OpenFile(name, Access(mode), disposition);
  if (file == platform::kInvalidFile) return ZSL_FAILURE;
  std::string full;
  size_t part = 0;
  if (!platform::GetFullPath(name, &full, &part)) full = name;
  ZSLFileLock lock(this);
  m_hFile = file;
  m_nOpenFlags = mode;
  // Close has cleared m_bSharedHandle, so Moved starts following the position from 0 here.
  Moved(0);
  m_strPath = full.c_str();
  // The offset is checked against the stored string, which ends at the first NUL of full. An
  // offset past its end would send GetFilePart outside the string; 0 makes it return the whole
  // path.
  m_nFilePart = part <= m_strPath.GetLength() ? static_cast<uint32_t>(part) : 0;
  return ZSL_SUCCESS;
}

ZSLResult ERawFile::AttachHandle(platform::FileHandle handle, uint32_t mode) {
  ZSLFileLock lock(this);
  // Close leaves flags 0 and the position unknown, so the failure return below needs no further
  // cleanup.
  Close();
  m_strPath = "";
  m_nFilePart = 0;
  m_hFile = platform::DuplicateFile(handle);
  if (m_hFile == platform::kInvalidFile) return ZSL_FAILURE;
  m_bSharedHandle = true;  // the caller keeps its handle
  m_nOpenFlags = mode;
  return ZSL_SUCCESS;
}

// The caller owns the returned object. A copy opened by name starts at position 0, whereas one
// made from the handle continues at this file's position. FILE_OPEN_EXISTING keeps a file first
// opened with modeCreate from being emptied by its own duplicate.
ZSLFileObject* ERawFile::Duplicate() {
  ZSLFileLock lock(this);
  ERawFile* copy = new ERawFile;
  if (!copy) return nullptr;
  copy->m_strPath = m_strPath;
  copy->m_nFilePart = m_nFilePart;
  // A readable file is opened again by name and reads on its own; otherwise
  // the copy shares this file's handle position.
  if ((m_nOpenFlags & modeRead) && !m_strPath.IsEmpty())
    copy->m_hFile = platform::OpenFile(m_strPath.GetString(), Access(m_nOpenFlags), platform::FILE_OPEN_EXISTING);
  if (copy->m_hFile != platform::kInvalidFile) {
    copy->Moved(0);
  } else {
    // The duplicate shares the OS position, so a seek held only in m_nPosition must reach the OS
    // first. Afterwards both objects are marked shared and neither follows the position.
    CatchUp();
    copy->m_hFile = platform::DuplicateFile(m_hFile);
    copy->m_bSharedHandle = m_bSharedHandle = true;
    m_nPosition = kUnknownPosition;
  }
  if (copy->m_hFile == platform::kInvalidFile) {
    delete copy;
    return nullptr;
  }
  copy->m_nOpenFlags = m_nOpenFlags;
  return copy;
}

uint32_t ERawFile::Read(void* buffer, uint32_t bytes) {
  ZSLFileLock lock(this);
  size_t done = 0;
  if (m_hFile == platform::kInvalidFile) return 0;
  if (m_bSeekPending) {
    // A failed read leaves the position where it was.
    if (!platform::ReadFileAt(m_hFile, m_nPosition, buffer, bytes, &done)) return 0;
    // The pending flag stays set because the OS position still lags. After a seek to 100 and a
    // read of 16 bytes, m_nPosition is 116: another read starts there, and a write makes CatchUp
    // seek to 116 first.
    m_nPosition += done;
    return static_cast<uint32_t>(done);
  }
  if (!platform::ReadFile(m_hFile, buffer, bytes, &done)) {
    // How far a failed read moved the OS position is not known, so following stops until it is
    // asked for again.
    m_nPosition = kUnknownPosition;
    return 0;
  }
  if (m_nPosition != kUnknownPosition) m_nPosition += done;
  return static_cast<uint32_t>(done);
}

uint32_t ERawFile::Write(const void* buffer, uint32_t bytes) {
  ZSLFileLock lock(this);
  size_t done = 0;
  if (m_hFile == platform::kInvalidFile) return 0;
  CatchUp();
  if (!platform::WriteFile(m_hFile, buffer, bytes, &done)) {
    m_nPosition = kUnknownPosition;
    return 0;
  }
  if (m_nPosition != kUnknownPosition) m_nPosition += done;
  return static_cast<uint32_t>(done);
}

uint64_t ERawFile::GetLargeLength() {
  ZSLFileLock lock(this);
  uint64_t length = 0;
  // 0 stands for a closed file and a failed query as well as an empty file.
  if (m_hFile == platform::kInvalidFile || !platform::GetFileLength(m_hFile, &length)) return 0;
  return length;
}

// Keeps the low 32 bits: a file of 5 GiB reports 1 GiB. Larger files need GetLargeLength.
uint32_t ERawFile::GetLength() { return static_cast<uint32_t>(GetLargeLength()); }

uint64_t ERawFile::SeekLarge(int64_t distance, int32_t origin) {
  ZSLFileLock lock(this);
  uint64_t position = 0;
  // Seeks from the end go to the OS, as do all seeks while the position is shared or unknown.
  if (m_hFile != platform::kInvalidFile && !m_bSharedHandle && m_nPosition != kUnknownPosition &&
      (origin == seekStart || origin == seekCurrent)) {
    int64_t target;
    int64_t base = origin == seekStart ? 0 : static_cast<int64_t>(m_nPosition);
    // Checked before anything is stored, so a refused seek changes nothing: at position 10, a
    // distance of -20 gives target -10, returns 0 and leaves 10.
    if (__builtin_add_overflow(base, distance, &target) || target < 0) return 0;
    if (static_cast<uint64_t>(target) != m_nPosition) {
      m_nPosition = static_cast<uint64_t>(target);
      m_bSeekPending = true;
    }
    return m_nPosition;
  }
  // With the OS at the followed position first, a seek that then fails leaves both in agreement.
  CatchUp();
  // A seek before the start fails and leaves the position, giving 0.
  if (m_hFile == platform::kInvalidFile ||
      !platform::SeekFile(m_hFile, distance, static_cast<uint32_t>(origin), &position))
    return 0;
  Moved(position);
  return position;
}

uint32_t ERawFile::Seek(int32_t distance, int32_t origin) { return static_cast<uint32_t>(SeekLarge(distance, origin)); }

uint64_t ERawFile::GetLargePosition() {
  ZSLFileLock lock(this);
  if (m_nPosition != kUnknownPosition) return m_nPosition;
  // With the position unknown, SeekLarge skips its shortcut and asks the OS. Moved then resumes
  // following it, unless the handle is shared.
  return SeekLarge(0, seekCurrent);
}

uint32_t ERawFile::GetPosition() { return static_cast<uint32_t>(GetLargePosition()); }

ZSLResult ERawFile::SetEndOfFile() {
  ZSLFileLock lock(this);
  // The file is cut or extended at the OS position, so a pending seek has to be applied first.
  CatchUp();
  return m_hFile != platform::kInvalidFile && platform::SetFileEndAtPosition(m_hFile) ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult ERawFile::GetFileTime(platform::LocalTime* creation, platform::LocalTime* lastAccess,
                                platform::LocalTime* lastWrite) {
  return m_hFile != platform::kInvalidFile && platform::GetFileTimes(m_hFile, creation, lastAccess, lastWrite)
             ? ZSL_SUCCESS
             : ZSL_FAILURE;
}

ZSLResult ERawFile::SetFileTime(const platform::LocalTime* creation, const platform::LocalTime* lastAccess,
                                const platform::LocalTime* lastWrite) {
  return m_hFile != platform::kInvalidFile && platform::SetFileTimes(m_hFile, creation, lastAccess, lastWrite)
             ? ZSL_SUCCESS
             : ZSL_FAILURE;
}

ZSLFileObject* ERawFile::OpenRelativeFile(const char16_t* name, uint32_t mode) {
  EWideString folder(m_strPath.GetFileDirectory().GetString());
  const EWideString wide = folder.CombinePath(name);
  EString path(wide.GetString());
  // A name the code page cannot hold (outside it, such as characters
  // beyond the BMP) would open whatever file its replacement characters
  // name: it is not found instead.
  if (EWideString(path.GetString()) != wide.GetString()) return nullptr;
  ERawFile* file = new ERawFile;
  if (!file) return nullptr;
  if (file->Open(path.GetString(), mode) != ZSL_SUCCESS) {
    delete file;
    return nullptr;
  }
  return file;
}

bool ERawFile::LocateStoredBytes(uint64_t offset, uint64_t length, platform::FileHandle* file, uint64_t* fileOffset) {
  ZSLFileLock lock(this);
  // The last test keeps offset + length from wrapping. The range is not compared with the file's
  // length, so a copy can end early. The handle is lent without being marked shared: the borrower
  // must read by offset and not move its position.
  if (m_hFile == platform::kInvalidFile || !(m_nOpenFlags & modeRead) || length > UINT64_MAX - offset) return false;
  *file = m_hFile;
  *fileOffset = offset;
  return true;
}

uint64_t ERawFile::WriteFrom(ZSLFileObject* source, uint64_t length) {
  if (!source || source == this) return 0;
  ZSLFileLock lock(this);
  ZSLFileLock sourceLock(source);
  if (m_hFile == platform::kInvalidFile || length == 0) return 0;
  // The copy below writes at the OS position of m_hFile.
  CatchUp();
  uint64_t start = source->GetLargePosition();
  platform::FileHandle stored;
  uint64_t at = 0;
  if (source->LocateStoredBytes(start, length, &stored, &at)) {
    uint64_t done = 0;
    bool ok = platform::CopyFileRange(stored, at, m_hFile, length, &done);
    if (!ok) m_nPosition = kUnknownPosition;
    else if (m_nPosition != kUnknownPosition) m_nPosition += done;
    // The copy read source by offset, so its position is moved here by what was copied. With start
    // 100, length 50 and a source of 120 bytes, done is 20 and source ends at 120.
    source->SeekLarge(static_cast<int64_t>(start + done), seekStart);
    return done;
  }
  // The buffer is at most 1 MiB: a length of 2.5 MiB takes rounds of 1, 1 and 0.5 MiB, and a
  // length of 100 allocates 100 bytes.
  constexpr uint64_t kBlock = uint64_t{1} << 20;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(length, kBlock)));
  uint64_t done = 0;
  while (done < length) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), length - done));
    uint32_t got = source->Read(buffer.data(), want);
    if (got == 0) break;
    // Write advances m_nPosition itself, so this loop does not adjust it.
    uint32_t put = Write(buffer.data(), got);
    done += put;
    if (put != got) break;
  }
  return done;
}
