// KolmoArchiveList: the tree of files a Qiv archive is to hold, each with its
// encoding and password, read from and written as an XML list.
//
// XML form (children of the document, and recursively of each directory):
//   <file name="..." encoding="keyword" password="..."/>   password only
//                                                          when not empty
//   <directory name="..."> entries </directory>
// Keywords: raw, kolmo_code, bshf_crypt, kolmo_crypt, crypt32,
// kolmo_crypt32; ASCII case is ignored on reading, and an unknown or missing
// keyword reads as raw (0). Lists are written as Shift-JIS with a declaration.
//
// Rules: names and passwords are kept in the ANSI code page; a directory
// owns its entries, a directory entry owns its subdirectory; the current
// directory is always the root or a subdirectory reachable from it.
//
// The list is itself its root directory, so the directory and entry classes
// are declared ahead of it and named inside it as KolmoArchiveList::EDirectory
// and KolmoArchiveList::EFileEntry.
#pragma once
#include <cstdint>

#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/zsl_result.h"

class ZSLFileObject;
class EDescription;
struct KolmoArchiveListEntry;

// The entries of one directory in insertion order.
class KolmoArchiveListDirectory : public EObjArray<KolmoArchiveListEntry> {
 public:
  KolmoArchiveListDirectory() = default;
  explicit KolmoArchiveListDirectory(KolmoArchiveListDirectory* parent) : m_pParent(parent) {}
  KolmoArchiveListDirectory(const KolmoArchiveListDirectory&) = delete;
  KolmoArchiveListDirectory& operator=(const KolmoArchiveListDirectory&) = delete;

  KolmoArchiveListDirectory* m_pParent = nullptr;  // null at the root
};

struct KolmoArchiveListEntry {
  KolmoArchiveListEntry() = default;
  KolmoArchiveListEntry(const KolmoArchiveListEntry&) = delete;
  KolmoArchiveListEntry& operator=(const KolmoArchiveListEntry&) = delete;
  ~KolmoArchiveListEntry() { delete m_pDirectory; }
  bool IsDirectory() const { return (m_nAttributes & 0x10) != 0; }

  EString m_strName;                                  // ANSI
  uint32_t m_nAttributes = 0;                         // 0 file, 0x10 directory
  uint32_t m_nEncoding = 0;                           // a KolmoArchive encoding; 0 for directories
  EString m_strPassword;                              // ANSI; empty when none
  KolmoArchiveListDirectory* m_pDirectory = nullptr;  // owned; directories only
};

class KolmoArchiveList : public KolmoArchiveListDirectory {
 public:
  typedef KolmoArchiveListDirectory EDirectory;
  typedef KolmoArchiveListEntry EFileEntry;

  KolmoArchiveList() = default;
  ~KolmoArchiveList() override = default;

  // Reads the XML list in file (Shift-JIS unless its declaration names
  // another encoding). 0, or the reader's error with the tree unchanged.
  ZSLResult ReadList(ZSLFileObject* file);
  // Writes the tree as XML from the file's position. 0 or the writer's error.
  ZSLResult WriteList(ZSLFileObject* file) const;
  // Empties the tree; the root becomes current.
  void ClearList();
  // Append to the current directory.
  EFileEntry* AddFile(const char* name, uint32_t encoding, const char* password);
  EFileEntry* AddDirectory(const char* name);
  // The first directory of that name (ASCII case ignored) becomes current:
  // 0, or 1 when there is none (a file of the name gives 1 too).
  ZSLResult EnterDirectory(const char* name);
  // The parent becomes current (the root stays current). 0.
  ZSLResult LeaveDirectory();
  // Each name from the root to the current directory followed by '\'.
  EString GetCurrentPath() const;
  // From the root, through the path's components (split at '\', double-byte
  // characters kept whole). 0, or 1 at the first component not found, the
  // directory reached so far staying current.
  ZSLResult ChangeDirectory(const char* path);
  EDirectory* GetCurrentDirectory() const { return m_pCurrent; }

  // The keyword of an encoding (null when none), and the encoding of a
  // keyword (0 when none).
  static const char* EncodingKeyword(uint32_t encoding);
  static uint32_t EncodingFromKeyword(const char16_t* keyword);

 private:
  static ZSLResult ReadDirectory(const EDescription& node, EDirectory* dir, int32_t depth);
  static ZSLResult WriteDirectory(const EDirectory& dir, EDescription* node);
  static EDirectory* FindDirectory(const EDirectory* dir, const char* name);

  EDirectory* m_pCurrent = this;
};
