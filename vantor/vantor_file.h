// The file layer through which Vantor opens files: byte files, directories
// (places where paths are opened), the URL schemer that dispatches a path
// by its scheme, and the default opener.
//
// A path is UTF-16 in the engine's form; its scheme is the text before the
// first "://" (empty when there is none). The process-wide schemer
// `LURLSchemer::s_schemer` maps "" and "file" to one standard-file
// directory. Every object here is held by standard shared pointers; no
// operation throws: failure is a null file or nothing done.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vantor/vantor_date_time.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LArrayBufStorage;

// Open modes (the File class's constants).
constexpr uint32_t modeRead = 0x1000;
constexpr uint32_t modeWrite = 0x2000;

// A byte file.
class LPureFile : public Object {
 public:
  // Bytes read at the position, which advances; 0 at the end or on failure.
  virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
  // Bytes written at the position, which advances; a file that cannot be
  // written takes none.
  virtual uint32_t Write(const void* /*data*/, uint32_t /*bytes*/) { return 0; }
  // Negative when the file cannot tell.
  virtual int64_t GetLength() = 0;
  // The file's path in the operating system, empty when it has none.
  virtual void GetFilePath(LString& path) = 0;
};

class LDirectory : public Object {
 public:
  // Fills file with the open file, or leaves it null.
  virtual void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) = 0;
  // A new copy of this directory.
  virtual void Duplicate(std::shared_ptr<LDirectory>& directory) = 0;
};

// A list of directories searched in order.
class LDirectories : public LDirectory {
 public:
  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;

  void AddDirectory(const std::shared_ptr<LDirectory>& directory) { m_directories.push_back(directory); }

  std::vector<std::shared_ptr<LDirectory>> m_directories;
};

// A sub path of a parent directory; a null parent is the URL schemer.
class LSubDirectory : public LDirectory {
 public:
  LSubDirectory(const std::shared_ptr<LDirectory>& parent, const char16_t* path);

  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;

  std::shared_ptr<LDirectory> m_parent;
  LString m_path;
};

// Dispatch by URL scheme.
class LURLSchemer : public LDirectory {
 public:
  LURLSchemer() = default;
  // The process-wide schemer: "" and "file" share one standard-file
  // directory.
  static LURLSchemer s_schemer;

  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  // Of s_schemer: a live view of it (a sub-directory without parent);
  // otherwise a copy of the map.
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;

  // An existing entry of that name stays.
  void InsertDirectory(const char16_t* scheme, const std::shared_ptr<LDirectory>& directory);
  std::shared_ptr<LDirectory> FindDirectory(const LString& scheme) const;

 private:
  struct InitialSchemes {};
  explicit LURLSchemer(InitialSchemes);

  std::map<LString, std::shared_ptr<LDirectory>> m_schemes;
};

// The operating system's files. Only modeRead opens (through the path
// mapping of the platform layer); the files report their real path.
class LStdFileDirectory : public LDirectory {
 public:
  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;
};

// The scheme of path (text before the first "://") and where the rest
// begins (0 without a scheme).
LString SplitURLScheme(const char16_t* path, uint32_t& restIndex);

// How the whole layer opens a path: by default through s_schemer.
using FileOpener = std::shared_ptr<LPureFile> (*)(const char16_t* path, uint32_t mode);
extern FileOpener DefaultFileOpener;
std::shared_ptr<LPureFile> OpenURLFile(const char16_t* path, uint32_t mode);

// Reads the whole file into the storage, which ends with exactly the bytes
// read. A file without length is read from 1024 bytes on, doubling; a
// reported length bounds the read, and the buffer grows toward it as the
// bytes come (a length that lies allocates no more than is read). False,
// with the storage empty, for a file longer than kMaxBufferBytes (or
// reporting so) or when memory runs out; a null file leaves the storage
// empty and is no failure.
bool ReadFileToBuffer(const std::shared_ptr<LArrayBufStorage>& storage, const std::shared_ptr<LPureFile>& file);

// directory + separator + name, unless name stands alone (begins with a
// separator, '/' or '\', has ':' second or a scheme); trailing separators
// of directory are dropped first.
void JoinFilePath(LString& result, const char16_t* directory, const char16_t* name, char16_t separator);

}  // namespace Vantor
