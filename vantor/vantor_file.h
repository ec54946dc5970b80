// The file layer through which Vantor opens files: byte files, directories
// (places where paths are opened, inspected, listed, deleted, moved and
// created), the directory combinations (a search list, dispatch by first
// path element or by URL scheme, a view below a base path), the default
// opener and the path rules.
//
// A path is UTF-16 in the engine's form; '/' and '\' both separate; a null
// path counts as empty. Its scheme is the text before the first "://"
// anywhere in it (empty when there is none). The process-wide schemer
// `LURLSchemer::s_schemer` maps "" and "file" to one standard-file
// directory. Every object here is held by standard shared pointers; no
// operation throws: failure is a null file, false or nothing appended.
// A file's directory (GetDirectory) is not owned by the file.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vantor/vantor_date_time.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LArrayBuffer;
class LArrayBufStorage;
class LDirectory;

// Open flags, shared by every OpenFile of the layer (the File class's
// constants of the same names).
constexpr uint32_t modeRead = 0x1000;
constexpr uint32_t modeWrite = 0x2000;
constexpr uint32_t modeReadWrite = 0x3000;
// Creates the file, replacing an existing one.
constexpr uint32_t modeCreateFlag = 0x8000;
// With modeCreateFlag: creates missing parent directories first.
constexpr uint32_t modeCreateDirsFlag = 0x10000;
constexpr uint32_t modeCreate = 0x1a000;
// A streamed entry opened as a stream; only the engine's file system acts on it.
constexpr uint32_t modeStreamingFlag = 0x4000;
// A file the layer reads whole for a compile (a source or include file): a
// file of the OS only when it is a regular file, opened without waiting, so
// a FIFO, device or terminal named by a script never holds the compile.
// The standard file system opens regular files only in any case; the
// engine's file system acts on the flag. No constant of the File class.
constexpr uint32_t modeRegularFlag = 0x20000;
// Permission bits of a created file; only the engine's file system acts on them.
constexpr uint32_t modePermissionMask = 0x1ff;
constexpr uint32_t modeXOTH = 0x1;
constexpr uint32_t modeWOTH = 0x2;
constexpr uint32_t modeROTH = 0x4;
constexpr uint32_t modeRWXO = 0x7;
constexpr uint32_t modeXGRP = 0x8;
constexpr uint32_t modeWGRP = 0x10;
constexpr uint32_t modeRGRP = 0x20;
constexpr uint32_t modeRWXG = 0x38;
constexpr uint32_t modeXUSR = 0x40;
constexpr uint32_t modeWUSR = 0x80;
constexpr uint32_t modeRUSR = 0x100;
constexpr uint32_t modeRWXU = 0x1c0;

// Directories forward to directories (and engine files to Vantor files and
// back); a ring of them (a list holding itself, a sub-directory of its own
// schemer) would recurse without end. Each forwarding operation holds one
// of these; past kMaxDepth nested ones on a thread the operation fails. A
// ring that branches (a list holding itself twice) would still make
// 2^kMaxDepth calls, so one outermost operation forwards at most
// kMaxForwards times in all.
class LForwardScope {
 public:
  static constexpr int kMaxDepth = 64;
  static constexpr int kMaxForwards = 1 << 16;
  LForwardScope() {
    if (t_depth++ == 0) t_forwards = 0;
    m_allowed = t_depth <= kMaxDepth && ++t_forwards <= kMaxForwards;
  }
  ~LForwardScope() { --t_depth; }
  LForwardScope(const LForwardScope&) = delete;
  LForwardScope& operator=(const LForwardScope&) = delete;
  explicit operator bool() const { return m_allowed; }

 private:
  static thread_local int t_depth;
  static thread_local int t_forwards;  // since the outermost scope began
  bool m_allowed;
};

// A byte file.
class LPureFile : public Object {
 public:
  // Bytes read at the position, which advances; 0 at the end or on failure.
  virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
  // Bytes written at the position, which advances.
  virtual uint32_t Write(const void* data, uint32_t bytes) = 0;
  virtual void Flush() = 0;
  // From the start.
  virtual void Seek(int64_t position) = 0;
  // By a signed distance from the position.
  virtual void Skip(int64_t distance) = 0;
  // True when the file has a length (0 or more).
  virtual bool IsSeekable();
  virtual int64_t GetPosition() = 0;
  // Negative when the file cannot tell.
  virtual int64_t GetLength() = 0;
  // Ends the file at the position.
  virtual void Truncate() = 0;
  // The file's path, empty when it has none.
  virtual void GetFilePath(LString& path) = 0;
  // Where paths related to this file are opened; may be null; not owned.
  virtual LDirectory* GetDirectory() = 0;
};

class LDirectory : public Object {
 public:
  // Fills file with the open file, or leaves it null.
  virtual void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) = 0;
  // A new directory that behaves like this one.
  virtual void Duplicate(std::shared_ptr<LDirectory>& directory) = 0;
  // Fills the members of state it can and sets only their bits in fields;
  // false (state untouched) when the path cannot be inspected.
  virtual bool QueryState(LFileState* state, const char16_t* path) = 0;
  virtual bool IsExisting(const char16_t* path);
  virtual bool IsDirectory(const char16_t* path);
  // Appends the entry names of a directory; never clears names.
  virtual void ListFiles(std::vector<LString>& names, const char16_t* path) = 0;
  virtual bool DeleteFile(const char16_t* path) = 0;
  virtual bool RenameFile(const char16_t* pathOld, const char16_t* pathNew) = 0;
  virtual bool CreateDirectory(const char16_t* path) = 0;
  virtual bool DeleteDirectory(const char16_t* path) = 0;
};

// A list of directories asked in order: the first file opened or the first
// success wins; listings of every entry are appended in turn.
class LDirectories : public LDirectory {
 public:
  LDirectories() = default;
  LDirectories(const LDirectories& other) : LDirectory(), m_directories(other.m_directories) {}
  LDirectories& operator=(const LDirectories& other) {
    m_directories = other.m_directories;
    return *this;
  }

  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;
  bool QueryState(LFileState* state, const char16_t* path) override;
  void ListFiles(std::vector<LString>& names, const char16_t* path) override;
  bool DeleteFile(const char16_t* path) override;
  bool RenameFile(const char16_t* pathOld, const char16_t* pathNew) override;
  bool CreateDirectory(const char16_t* path) override;
  bool DeleteDirectory(const char16_t* path) override;

  void AddDirectory(const std::shared_ptr<LDirectory>& directory) { m_directories.push_back(directory); }
  // Removes the first entry holding that very object; false when none does.
  bool RemoveDirectory(const std::shared_ptr<LDirectory>& directory);
  void ClearDirectories() { m_directories.clear(); }

  std::vector<std::shared_ptr<LDirectory>> m_directories;
};

// Dispatch by the first path element: the text before the first separator
// names the directory (exact, case-sensitive; a path without separator has
// the empty name), which gets the rest of the path. A rename stays within
// one named directory. The map is guarded by a lock held only to find or
// change an entry, never while an entry's operation runs.
class LDirectorySchemer : public LDirectory {
 public:
  LDirectorySchemer() = default;
  LDirectorySchemer(const LDirectorySchemer& other);

  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;
  bool QueryState(LFileState* state, const char16_t* path) override;
  void ListFiles(std::vector<LString>& names, const char16_t* path) override;
  bool DeleteFile(const char16_t* path) override;
  bool RenameFile(const char16_t* pathOld, const char16_t* pathNew) override;
  bool CreateDirectory(const char16_t* path) override;
  bool DeleteDirectory(const char16_t* path) override;

  // An existing entry of that name stays as it was.
  void InsertDirectory(const char16_t* name, const std::shared_ptr<LDirectory>& directory);
  // Replaces the directory of an existing entry, else adds one.
  void SetDirectory(const char16_t* name, const std::shared_ptr<LDirectory>& directory);
  void ClearDirectories();
  std::shared_ptr<LDirectory> FindDirectory(const LString& name) const;

 protected:
  // The key of path and the index where its rest begins.
  virtual LString SplitKey(const char16_t* path, uint32_t& restIndex) const;
  // The directory for path's key (null for none) and the rest of path.
  std::shared_ptr<LDirectory> Resolve(const char16_t* path, const char16_t*& rest) const;
  std::map<LString, std::shared_ptr<LDirectory>> CopyMap() const;

  mutable std::mutex m_mutex;
  std::map<LString, std::shared_ptr<LDirectory>> m_directories;
};

// Dispatch by URL scheme: the key is the text before "://" (empty without
// one) and the rest begins after it.
class LURLSchemer : public LDirectorySchemer {
 public:
  LURLSchemer() = default;
  LURLSchemer(const LURLSchemer& other) : LDirectorySchemer(other) {}
  // The process-wide schemer: "" and "file" share one standard-file
  // directory.
  static LURLSchemer s_schemer;

  // Of s_schemer: a live view of it (a sub-directory without parent);
  // otherwise a copy of the map.
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;

 protected:
  LString SplitKey(const char16_t* path, uint32_t& restIndex) const override;

 private:
  struct InitialSchemes {};
  explicit LURLSchemer(InitialSchemes);
};

// A view below a base path of a parent directory; a null parent is the URL
// schemer. Each path is joined to the base path (JoinFilePath, '/').
class LSubDirectory : public LDirectory {
 public:
  LSubDirectory(const std::shared_ptr<LDirectory>& parent, const char16_t* path);
  LSubDirectory(const LSubDirectory& other) : LDirectory(), m_parent(other.m_parent), m_path(other.m_path) {}

  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;
  bool QueryState(LFileState* state, const char16_t* path) override;
  void ListFiles(std::vector<LString>& names, const char16_t* path) override;
  bool DeleteFile(const char16_t* path) override;
  bool RenameFile(const char16_t* pathOld, const char16_t* pathNew) override;
  bool CreateDirectory(const char16_t* path) override;
  bool DeleteDirectory(const char16_t* path) override;

  std::shared_ptr<LDirectory> m_parent;
  LString m_path;

 private:
  LDirectory* Target() const;
  LString Join(const char16_t* path) const;
};

// The operating system's files, through the platform layer's path mapping
// (drive letters, backslashes, case fallback) as UTF-8.
class LStdFileDirectory : public LDirectory {
 public:
  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;
  bool QueryState(LFileState* state, const char16_t* path) override;
  // "." and ".." included; a missing folder appends nothing.
  void ListFiles(std::vector<LString>& names, const char16_t* path) override;
  bool DeleteFile(const char16_t* path) override;
  // Never replaces an existing target.
  bool RenameFile(const char16_t* pathOld, const char16_t* pathNew) override;
  bool CreateDirectory(const char16_t* path) override;
  // An empty directory only.
  bool DeleteDirectory(const char16_t* path) override;
};

// An operating-system file. Closed until Open succeeds (once, right after
// construction); while closed every operation does nothing and returns 0.
// No sharing is refused: a second opener of the same file succeeds.
class LStdFile : public LPureFile {
 public:
  explicit LStdFile(LStdFileDirectory* directory) : m_directory(directory) {}
  ~LStdFile() override;
  LStdFile(const LStdFile&) = delete;
  LStdFile& operator=(const LStdFile&) = delete;

  // modeCreateFlag: create or empty, else open an existing file; modeRead,
  // modeWrite: the access; modeCreateFlag with modeCreateDirsFlag makes the
  // missing parents first. Only regular files open.
  bool Open(const char16_t* path, uint32_t flags);

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;
  void Flush() override {}
  void Seek(int64_t position) override;
  void Skip(int64_t distance) override;
  int64_t GetPosition() override;
  // 0 on an error.
  int64_t GetLength() override;
  void Truncate() override;
  // The real path of the opened file (UTF-16); empty when it has none or
  // it is not UTF-8.
  void GetFilePath(LString& path) override;
  LDirectory* GetDirectory() override;

 private:
  intptr_t m_file = -1;  // the platform file handle
  uint32_t m_access = 0;
  LString m_path;  // as given to Open
  LStdFileDirectory* m_directory;
};

// The state of a path of the operating system: fields attribute | size,
// attributes 0x1c0 plus attrDirectory and attrHidden (a last name that
// begins with '.', not "." or ".."), each time the file system gives.
// False, state untouched, for a path that cannot be inspected.
bool QueryStdFileState(LFileState* state, const char16_t* path);
// Makes every missing parent, then the directory itself; its creation is
// the result (false when it already exists).
bool CreateStdDirectories(const char16_t* path);

// A file whose whole contents are a byte buffer, optionally written back to
// a backing file when it is destroyed (only when it was written). Position
// and size are 32-bit; Seek and Skip take the low 32 bits; the buffer never
// grows past kMaxBufferBytes.
class LBufferedFile : public LPureFile {
 public:
  // A null buffer becomes a new empty owning one; only modeRead and
  // modeWrite of flags are looked at.
  LBufferedFile(uint32_t flags, LDirectory* directory = nullptr, const char16_t* path = nullptr,
                std::shared_ptr<LArrayBuffer> buffer = nullptr, std::shared_ptr<LPureFile> backingFile = nullptr);
  ~LBufferedFile() override;
  LBufferedFile(const LBufferedFile&) = delete;
  LBufferedFile& operator=(const LBufferedFile&) = delete;

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;
  void Flush() override {}
  void Seek(int64_t position) override;
  void Skip(int64_t distance) override;
  bool IsSeekable() override { return true; }
  int64_t GetPosition() override { return m_position; }
  int64_t GetLength() override;
  void Truncate() override;
  void GetFilePath(LString& path) override { path = m_path; }
  LDirectory* GetDirectory() override { return m_directory; }

  // Reads the whole file into the buffer (an owning buffer only); false
  // when the buffer is not owning, the file is this one or the read fails.
  bool LoadFrom(const std::shared_ptr<LPureFile>& file);
  const std::shared_ptr<LArrayBuffer>& GetBuffer() const { return m_buffer; }
  bool IsModified() const { return m_modified; }

 private:
  // Resizes an owning buffer to bytes (zero-filled); false for a buffer
  // that cannot change size or past the cap.
  bool Resize(uint64_t bytes);

  std::shared_ptr<LArrayBuffer> m_buffer;
  uint32_t m_position = 0;
  bool m_modified = false;
  LDirectory* m_directory;
  LString m_path;
  std::shared_ptr<LPureFile> m_backingFile;
  uint32_t m_flags;
};

// The scheme of path (text before the first "://", looked for in the whole
// path) and where the rest begins (0 without a scheme).
LString SplitURLScheme(const char16_t* path, uint32_t& restIndex);
// The element from position up to the next separator, position moving past
// that separator; empty with position unchanged when no separator follows.
LString NextPathElement(const char16_t* path, uint32_t& position);
// Index of the first separator at or after start (a negative start counts
// as 0); -1 for none or a null path.
int32_t FindPathDelimiter(const char16_t* path, int32_t start);
// Index just after the last separator; 0 for none or a null path.
int32_t PathFileNameIndex(const char16_t* path);
// Index just after the file name's last '.', the path's length without one.
int32_t PathExtensionIndex(const char16_t* path);
// Before the last separator (empty without one).
LString PathDirectoryOf(const char16_t* path);
LString PathFileNameOf(const char16_t* path);
// The file name without its extension and the dot before it.
LString PathFileTitleOf(const char16_t* path);
LString PathExtensionOf(const char16_t* path);

// How the whole layer opens a path: by default OpenURLFile. Replacing it is
// the one way to change how every Vantor opening goes (the engine does).
using FileOpener = std::shared_ptr<LPureFile> (*)(const char16_t* path, uint32_t mode);
// The process-wide opener, stored and loaded as a relaxed atomic: a
// composition manager installs the engine's while other machines may be
// opening files on other threads. It reads and assigns as the plain
// function pointer it stands for; calling it with none set opens nothing.
class FileOpenerHook {
 public:
  constexpr FileOpenerHook(FileOpener opener) : m_opener(opener) {}
  FileOpenerHook(const FileOpenerHook&) = delete;
  FileOpenerHook& operator=(const FileOpenerHook&) = delete;
  FileOpenerHook& operator=(FileOpener opener) {
    m_opener.store(opener, std::memory_order_relaxed);
    return *this;
  }
  operator FileOpener() const { return m_opener.load(std::memory_order_relaxed); }
  std::shared_ptr<LPureFile> operator()(const char16_t* path, uint32_t mode) const {
    const FileOpener opener = *this;
    return opener ? opener(path, mode) : nullptr;
  }

 private:
  std::atomic<FileOpener> m_opener;
};
extern FileOpenerHook DefaultFileOpener;
// DefaultFileOpener with both arguments.
std::shared_ptr<LPureFile> OpenFile(const char16_t* path, uint32_t mode);
// Through s_schemer: the scheme's directory opens the rest of the path.
std::shared_ptr<LPureFile> OpenURLFile(const char16_t* path, uint32_t mode);

// Reads the whole file into the storage, which ends with exactly the bytes
// read. A file without length (or not seekable) is read from 1024 bytes
// on, doubling; a reported length bounds the read, and the buffer grows
// toward it as the bytes come (a length that lies allocates no more than is read). False,
// with the storage empty, for a file longer than kMaxBufferBytes (or
// reporting so) or when memory runs out; a null file leaves the storage
// empty and is no failure.
bool ReadFileToBuffer(const std::shared_ptr<LArrayBufStorage>& storage, const std::shared_ptr<LPureFile>& file);

// directory + separator + name, unless name stands alone (begins with a
// separator, '/' or '\', has ':' second or a scheme); trailing separators
// of directory are dropped first.
void JoinFilePath(LString& result, const char16_t* directory, const char16_t* name, char16_t separator);

}  // namespace Vantor
