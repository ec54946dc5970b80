/*
 * Converts between an XML list and an in-memory tree of files and directories, and moves a
 * current-directory pointer through that tree. Reading parses the whole document first, then
 * empties the tree and fills it recursively; writing builds a document from the tree by the
 * mirrored recursion and stores it in one call. The adding methods append under the current
 * directory, which the entering, leaving and path methods move. Clearing has to reset that
 * pointer, because it may point into a subdirectory being removed.
 */
#include "zsl/kolmo_archive_list.h"

#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/zsl_codepage.h"
#include "zsl/zsl_file_object.h"

namespace {

// The narrow spelling is handed out when writing and the wide one is compared when reading, so
// both must stay the same word.
struct Keyword {
  const char* text;
  const char16_t* wide;
  uint32_t encoding;
};

// The encodings of KolmoArchive by their list keywords.
constexpr Keyword kKeywords[] = {
    {"raw", u"raw", 0x00000000},
    {"kolmo_code", u"kolmo_code", 0x80000010},
    {"bshf_crypt", u"bshf_crypt", 0x40000000},
    {"kolmo_crypt", u"kolmo_crypt", 0xC0000010},
    {"crypt32", u"crypt32", 0x20000000},
    {"kolmo_crypt32", u"kolmo_crypt32", 0xA0000010},
};

// Must equal the bit that IsDirectory tests in the entry, since the writer and the lookup choose
// their branch by it.
constexpr uint32_t kAttrDirectory = 0x10;

bool SameTag(const EWideString& tag, const char16_t* name) {
  return EWideString::CompareTextNoCase(tag.GetString(), name) == 0;
}

// A missing attribute and an empty one both give an empty string, so an element without a name
// still becomes an entry.
EString AttributeText(const EDescription& node, const char16_t* name) {
  const EWideString* value = node.FindAttributeValue(name);
  return value ? EString(value->GetString()) : EString();
}

}  // namespace

const char* KolmoArchiveList::EncodingKeyword(uint32_t encoding) {
  for (const Keyword& k : kKeywords)
    if (k.encoding == encoding) return k.text;
  return nullptr;
}

uint32_t KolmoArchiveList::EncodingFromKeyword(const char16_t* keyword) {
  if (!keyword) return 0;
  for (const Keyword& k : kKeywords)
    if (EWideString::CompareTextNoCase(keyword, k.wide) == 0) return k.encoding;
  return 0;
}

ZSLResult KolmoArchiveList::ReadList(ZSLFileObject* file) {
  if (!file) return ZSL_INVALID_PARAMETER;
  EStreamBuffer buffer;
  ZSLResult r = buffer.ReadFromFile(file);
  if (r != ZSL_SUCCESS) return r;
  EDescription document;
  r = document.ReadDescription(&buffer, EDescription::modeDocument, 0);
  if (r != ZSL_SUCCESS) return r;
  // Clearing waits until parsing has succeeded, so a list that cannot be parsed leaves the old
  // tree in place.
  ClearList();
  return ReadDirectory(document, this, 0);
}

ZSLResult KolmoArchiveList::ReadDirectory(const EDescription& node, EDirectory* dir, int32_t depth) {
  // The reader already bounds the nesting; this keeps the walk bounded too.
  if (depth > MSystem::Limits::kMaxDocumentNesting) return ZSL_FAILURE;
  for (int32_t i = 0; i < node.GetChildCount(); ++i) {
    const EDescription* child = node.GetChildAt(i);
    bool isFile = SameTag(child->GetTag(), u"file");
    // An element with another tag is skipped together with everything below it.
    if (!isFile && !SameTag(child->GetTag(), u"directory")) continue;
    EFileEntry* entry = new EFileEntry;
    entry->m_strName = AttributeText(*child, u"name");
    // Adding the entry before it is filled makes the tree its owner, so the early return after a
    // failed recursion does not lose it.
    dir->Add(entry);
    if (isFile) {
      entry->m_strPassword = AttributeText(*child, u"password");
      const EWideString* keyword = child->FindAttributeValue(u"encoding");
      entry->m_nEncoding = keyword ? EncodingFromKeyword(keyword->GetString()) : 0;
    } else {
      entry->m_nAttributes = kAttrDirectory;
      entry->m_pDirectory = new EDirectory(dir);
      ZSLResult r = ReadDirectory(*child, entry->m_pDirectory, depth + 1);
      if (r != ZSL_SUCCESS) return r;
    }
  }
  return ZSL_SUCCESS;
}

ZSLResult KolmoArchiveList::WriteList(ZSLFileObject* file) const {
  if (!file) return ZSL_INVALID_PARAMETER;
  EDescription document;
  ZSLResult r = WriteDirectory(*this, &document);
  if (r != ZSL_SUCCESS) return r;
  return document.WriteDescription(file, 0, EDescription::modeDocument, 0);
}

ZSLResult KolmoArchiveList::WriteDirectory(const EDirectory& dir, EDescription* node) {
  for (uint32_t i = 0; i < dir.GetCount(); ++i) {
    const EFileEntry* entry = dir.GetAt(i);
    EDescription* child = node->CreateChild();
    if (!child) return ZSL_FAILURE;
    // The child joins its parent before its attributes are set; a later failure abandons the whole
    // local document, and nothing has reached the file yet.
    node->AddChild(child);
    EWideString name(entry->m_strName.GetString());
    if (entry->IsDirectory()) {
      child->SetTag(u"directory");
      if (child->SetString(u"name", name.GetString()) != ZSL_SUCCESS) return ZSL_FAILURE;
      if (entry->m_pDirectory) {
        ZSLResult r = WriteDirectory(*entry->m_pDirectory, child);
        if (r != ZSL_SUCCESS) return r;
      }
      continue;
    }
    child->SetTag(u"file");
    if (child->SetString(u"name", name.GetString()) != ZSL_SUCCESS) return ZSL_FAILURE;
    // An encoding outside the table writes no attribute, so that entry reads back as raw.
    if (const char* keyword = EncodingKeyword(entry->m_nEncoding)) {
      EWideString wide(keyword);
      if (child->SetString(u"encoding", wide.GetString()) != ZSL_SUCCESS) return ZSL_FAILURE;
    }
    if (!entry->m_strPassword.IsEmpty()) {
      EWideString password(entry->m_strPassword.GetString());
      if (child->SetString(u"password", password.GetString()) != ZSL_SUCCESS) return ZSL_FAILURE;
    }
  }
  return ZSL_SUCCESS;
}

void KolmoArchiveList::ClearList() {
  RemoveAll();
  m_pCurrent = this;
}

KolmoArchiveList::EFileEntry* KolmoArchiveList::AddFile(const char* name, uint32_t encoding, const char* password) {
  EFileEntry* entry = new EFileEntry;
  entry->m_strName = name ? name : "";
  entry->m_nEncoding = encoding;
  entry->m_strPassword = password ? password : "";
  m_pCurrent->Add(entry);
  return entry;
}

// The new directory gets the current one as parent but does not become current; EnterDirectory
// must follow before entries can be added inside it.
KolmoArchiveList::EFileEntry* KolmoArchiveList::AddDirectory(const char* name) {
  EFileEntry* entry = new EFileEntry;
  entry->m_strName = name ? name : "";
  entry->m_nAttributes = kAttrDirectory;
  entry->m_pDirectory = new EDirectory(m_pCurrent);
  m_pCurrent->Add(entry);
  return entry;
}

KolmoArchiveList::EDirectory* KolmoArchiveList::FindDirectory(const EDirectory* dir, const char* name) {
  // The first entry of the name decides, so a file of that name hides a
  // later directory.
  for (uint32_t i = 0; i < dir->GetCount(); ++i) {
    const EFileEntry* entry = dir->GetAt(i);
    // A null name is compared as an empty one, so it can match an unnamed entry.
    if (EString::CompareTextNoCase(entry->m_strName.GetString(), name ? name : "") != 0) continue;
    return entry->IsDirectory() ? entry->m_pDirectory : nullptr;
  }
  return nullptr;
}

ZSLResult KolmoArchiveList::EnterDirectory(const char* name) {
  EDirectory* dir = FindDirectory(m_pCurrent, name);
  if (!dir) return ZSL_FAILURE;
  m_pCurrent = dir;
  return ZSL_SUCCESS;
}

ZSLResult KolmoArchiveList::LeaveDirectory() {
  if (m_pCurrent->m_pParent) m_pCurrent = m_pCurrent->m_pParent;
  return ZSL_SUCCESS;
}

// Climbs from the current directory to the root, putting each level in front. For b inside a, the
// path grows from "b\" to "a\b\"; at the root it stays empty.
EString KolmoArchiveList::GetCurrentPath() const {
  EString path;
  for (const EDirectory* dir = m_pCurrent; dir->m_pParent; dir = dir->m_pParent) {
    const EDirectory* parent = dir->m_pParent;
    for (uint32_t i = 0; i < parent->GetCount(); ++i) {
      const EFileEntry* entry = parent->GetAt(i);
      // Matches by pointer, not by name, so equal names cannot confuse the levels; file entries
      // hold a null pointer and never match.
      if (entry->m_pDirectory != dir) continue;
      EString level = entry->m_strName;
      level += "\\";
      level += path;
      path = level;
      break;
    }
  }
  return path;
}

ZSLResult KolmoArchiveList::ChangeDirectory(const char* path) {
  // Starting at the root makes every path absolute, and a null or empty path simply selects the
  // root.
  m_pCurrent = this;
  if (!path) return ZSL_SUCCESS;
  const char* start = path;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '\0') {
      // Empty components (doubled or leading separators) name no directory.
      if (p > start) {
        EString name(start, static_cast<int32_t>(p - start));
        EDirectory* dir = FindDirectory(m_pCurrent, name.GetString());
        if (!dir) return ZSL_FAILURE;
        m_pCurrent = dir;
      }
      // The terminator is tested after the component is handled, so "a\b" still enters b, while
      // "a\b\" ends on an empty component and gives the same result.
      if (*p == '\0') break;
      start = p + 1;
    } else if (zslIsSJISLeadByte(static_cast<uint8_t>(*p)) && p[1]) {
      // Skips the second byte of a Shift-JIS character, which may be 0x5C, the code of the
      // separator: the bytes 0x95 0x5C are one character and must not split the name. The test of
      // p[1] keeps a lone lead byte at the end from stepping over the terminator.
      ++p;
    }
  }
  return ZSL_SUCCESS;
}
