// EInstallLog: the installation log "uninst.log" of one folder.
//
// The game's installer writes the log; the patch adds a `file` element for
// each file it installs. As far as the patch reads it:
//   <setup>                        first child named setup (any ASCII case)
//     <directory path="C:\Game">   a folder, full path without trailing '\';
//       <file path="a.dat"/>       nested directories hold relative paths
//       <directory path="data"> ... </directory>
//     </directory>
//   </setup>
// Element names `directory` and `file` compare exactly; `path` values
// compare with the ASCII letters folded. Everything else in the log is the
// installer's business and is kept as it is.
//
// AddFile looks names up in an index per directory element, built from the
// element's `file` children on its first use and kept up to date by AddFile
// itself, so adding n files costs O(n), not O(n^2). The index holds while
// the element's `file` children change only through AddFile (the patch
// reads a log, adds files, writes it); it dies with the log.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "zsl/e_description.h"
#include "zsl/zsl_file_object.h"

class EInstallLog : public EDescription {
  ZSL_DECLARE_CLASS(EInstallLog, EDescription)

 public:
  EInstallLog() = default;
  ~EInstallLog() override;

  // Reads the whole file (UTF-8 unless the declaration names another
  // encoding). 0, or the reader's error.
  ZSLResult ReadLog(ZSLFileObject* file);
  // Writes the log as UTF-8 with its declaration at the file's position. 0,
  // or a failure when not every byte could be written.
  ZSLResult WriteLog(ZSLFileObject* file) const;

  // The directory element of a folder (wide text, no trailing backslash),
  // or null.
  EDescription* FindDirectory(const char16_t* path) const;
  static EDescription* FindDirectoryIn(const EDescription* element, const char16_t* path);
  // Records a file name under a directory element of this log unless a
  // `file` element with that path (ASCII case folded) is there.
  void AddFile(EDescription* directory, const char16_t* name);

 private:
  // Folded `path` values of the `file` children, per directory element.
  std::unordered_map<const EDescription*, std::unordered_set<std::u16string>> m_fileIndex;
};
