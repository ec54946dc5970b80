#include "system/s_environment.h"

#include "system/s_file.h"
#include "system/s_system.h"
#include "system/s_url_opener.h"

namespace MSystem {

ZSLRuntimeClass SEnvironment::m_RuntimeClass = {"MSystem::SEnvironment", &SEnvironmentInterface::m_RuntimeClass,
                                                nullptr};
const ZSLRuntimeClass* SEnvironment::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* SEnvironment::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool SEnvironment::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || SProgressiveUserInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
// The progress interface is the second base; everything else is the first.
ZSLObject* SEnvironment::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &SProgressiveUserInterface::m_RuntimeClass) return static_cast<SProgressiveUserInterface*>(this);
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<SEnvironmentInterface*>(this);
  return nullptr;
}

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool IsAbsolutePath(const char16_t* path) {
  if (!path) return false;
  if (IsSeparator(path[0])) return true;
  for (const char16_t* p = path; *p; ++p) {
    if (*p == u':') return true;
  }
  return false;
}

// "x:" followed by "//" right after the first ':'.
bool IsURLPath(const char16_t* path) {
  if (!path) return false;
  for (const char16_t* p = path; *p; ++p) {
    if (*p == u':') return p[1] == u'/' && p[2] == u'/';
  }
  return false;
}

// The path as the save directory sees it: drive or scheme and leading
// separators dropped, "." segments and empty segments removed, ".." taking
// back the segment before it. Each kept segment keeps the separator that
// followed it. False when ".." would leave the save directory.
bool ConfinePath(const char16_t* path, SString& confined) {
  confined = SString();
  if (!path) return true;
  const char16_t* p = path;
  for (const char16_t* q = path; *q; ++q) {
    if (*q == u':') {
      p = q + 1;
      break;
    }
  }
  SArray<uint32_t> kept;  // lengths of the kept segments with their separators
  while (*p) {
    while (IsSeparator(*p)) ++p;
    if (!*p) break;
    const char16_t* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    uint32_t n = static_cast<uint32_t>(end - p);
    bool hasSeparator = *end != 0;
    if (n == 1 && p[0] == u'.') {
      // nothing
    } else if (n == 2 && p[0] == u'.' && p[1] == u'.') {
      if (kept.GetLength() == 0) return false;
      uint32_t last = kept[kept.GetLength() - 1];
      confined.ChopRight(last);
      kept.SetLength(kept.GetLength() - 1);
    } else {
      confined.Append(p, n + (hasSeparator ? 1 : 0));
      kept.Add(n + (hasSeparator ? 1 : 0));
    }
    p = hasSeparator ? end + 1 : end;
  }
  return true;
}

SFileInterface* OpenThroughURLOpener(const char16_t* path, uint32_t flags) {
  if (g_pURLOpener) return g_pURLOpener->OpenFile(path, flags);
  return SFile::NewOpen(path, flags);
}

}  // namespace

SEnvironment::SEnvironment() { Reset(); }

SEnvironment::~SEnvironment() {
  m_dialog.Close();
  Reset();
}

void SEnvironment::Reset() {
  m_docEnvironment.Clear();
  m_macros.RemoveAll();
  m_mounts.RemoveAll();
  m_fragmentCacheOpeners.RemoveAll();
  SetDefaultOpener(nullptr);
  m_bJITCompiler = false;
  m_bJITBoundary = true;
  m_bAcceptAnyDir = false;
  m_nJITFeatures = ~0ull;
  m_nMaxHeapBlock = kDefaultMaxHeapBlock;
  m_nHeapSize = kDefaultHeapSize;
  m_nStackSize = kDefaultStackSize;
  m_nRequiredMemory = 0;
  m_nRequiredFeatures = 0;
  m_bUpdateEnabled = m_bUpdateAutoCheck = m_bUpdateNoConfirm = m_bUpdateMust = false;
  m_nUpdateVersion = 0;
  m_strUpdateURL = SString();
  m_strUpdateCommand = SString();
  m_docDownloaded.Clear();
  m_downloads.RemoveAll();
  m_strDynamicPath = SString();
  m_docDynamic.Clear();
  m_pDynamicRoot = nullptr;
  m_dynamicArchives.RemoveAll();
}

// --- settings

bool SEnvironment::GetEnvironmentString(SString& value, const char16_t* keyPath) {
  SString* found = m_docEnvironment.FindValueByPath(keyPath);
  if (!found) return false;
  value = *found;
  ExpandMacros(value);
  return true;
}

SString& SEnvironment::GetText(SString& text, const char16_t* identifier, const char16_t* defaultText) {
  SString key(u"script\\text\\");
  key += identifier;
  if (GetEnvironmentString(text, key.GetString())) return text;
  key = u"vestrel\\text\\";
  key += identifier;
  if (GetEnvironmentString(text, key.GetString())) return text;
  text = SString(defaultText);
  return text;
}

SString& SEnvironment::MakeFullPath(SString& fullPath, const char16_t* path) {
  fullPath = m_strBaseDirectory.CombinePath(path, u'\\');
  return fullPath;
}

// --- opening files

SFileInterface* SEnvironment::OpenFile(const char16_t* path, uint32_t flags) {
  bool absolute = IsAbsolutePath(path);
  bool url = absolute && IsURLPath(path);
  if (SFileOpener* save = GetDefaultOpener()) {
    if (m_bAcceptAnyDir || !path) {
      if (absolute) {
        if (SFileInterface* file = OpenThroughURLOpener(path, flags)) return file;
      }
      if (SFileInterface* file = save->OpenFile(path, flags)) return file;
    } else {
      SString confined;
      if (ConfinePath(path, confined)) {
        if (SFileInterface* file = save->OpenFile(confined.GetString(), flags)) return file;
      }
    }
  }
  if (flags & openWrite) return nullptr;
  if (!absolute) {
    for (uint32_t i = 0; i < m_mounts.GetLength(); ++i) {
      Mount* mount = m_mounts.GetAt(i);
      if (mount->disabled) continue;
      if (SFileInterface* file = mount->opener->OpenFile(path, flags)) return file;
      if (!mount->defaultDirectory.IsEmpty()) {
        SString inside = mount->defaultDirectory.CombinePath(path, u'\\');
        if (SFileInterface* file = mount->opener->OpenFile(inside.GetString(), flags)) return file;
      }
    }
  }
  if (g_pURLOpener) {
    if (SFileInterface* file = g_pURLOpener->OpenFile(path, flags)) return file;
  }
  if (url) return nullptr;
  return SFile::NewOpen(path, flags);
}

bool SEnvironment::IsExistingFile(const char16_t* path) {
  for (uint32_t i = 0; i < m_mounts.GetLength(); ++i) {
    Mount* mount = m_mounts.GetAt(i);
    if (mount->opener->IsExistingFile(path)) return true;
    if (!mount->defaultDirectory.IsEmpty() &&
        mount->opener->IsExistingFile(mount->defaultDirectory.CombinePath(path, u'\\').GetString()))
      return true;
  }
  SFileOpener* save = GetDefaultOpener();
  if (!save) return false;
  if (m_bAcceptAnyDir) return save->IsExistingFile(path);
  SString confined;
  return ConfinePath(path, confined) && save->IsExistingFile(confined.GetString());
}

int32_t SEnvironment::GetFileStatus(const char16_t* path, FILE_STATUS& status) {
  for (uint32_t i = 0; i < m_mounts.GetLength(); ++i) {
    Mount* mount = m_mounts.GetAt(i);
    if (mount->opener->GetFileStatus(path, status) == 0) return 0;
    if (!mount->defaultDirectory.IsEmpty() &&
        mount->opener->GetFileStatus(mount->defaultDirectory.CombinePath(path, u'\\').GetString(), status) == 0)
      return 0;
  }
  SFileOpener* save = GetDefaultOpener();
  if (!save) return 1;
  if (m_bAcceptAnyDir) return save->GetFileStatus(path, status);
  SString confined;
  if (!ConfinePath(path, confined)) return 1;
  return save->GetFileStatus(confined.GetString(), status);
}

// --- mounts

int32_t SEnvironment::FindMount(const char16_t* id) {
  for (uint32_t i = 0; i < m_mounts.GetLength(); ++i) {
    if (m_mounts.GetAt(i)->id == (id ? id : u"")) return static_cast<int32_t>(i);
  }
  return -1;
}

SFileOpener* SEnvironment::GetMountOpener(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= m_mounts.GetLength()) return nullptr;
  return m_mounts.GetAt(static_cast<uint32_t>(index))->opener;
}

bool SEnvironment::GetMountID(SString& id, int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= m_mounts.GetLength()) return false;
  Mount* mount = m_mounts.GetAt(static_cast<uint32_t>(index));
  if (mount->id.IsEmpty()) return false;
  id = mount->id;
  return true;
}

void SEnvironment::AddMount(SFileOpener* opener, const char16_t* id, const char16_t* defaultDirectory) {
  Mount* mount = new Mount;
  mount->id = SString(id);
  mount->defaultDirectory = SString(defaultDirectory);
  mount->opener = opener;
  m_mounts.Add(mount);
}

int32_t SEnvironment::RemoveMount(const char16_t* id) {
  int32_t index = FindMount(id);
  if (index < 0) return -1;
  m_mounts.RemoveAt(static_cast<uint32_t>(index));
  return 0;
}

void SEnvironment::EnableMount(const char16_t* id, bool enable) {
  int32_t index = FindMount(id);
  if (index >= 0) m_mounts.GetAt(static_cast<uint32_t>(index))->disabled = !enable;
}

void SEnvironment::SetDefaultOpener(SFileOpener* opener) {
  if (m_pDefaultOpener != opener) delete m_pDefaultOpener;
  m_pDefaultOpener = opener;
  m_bHasDefaultOpener = opener != nullptr;
}

// --- macros

void SEnvironment::SetMacro(const char16_t* name, const char16_t* value) {
  m_macros.SetAt(name, new SString(value));
}

void SEnvironment::ExpandMacros(SString& text) {
  uint32_t pos = 0;
  for (;;) {
    int32_t open = text.Find(u"$(", pos);
    if (open < 0) return;
    int32_t close = text.Find(u')', static_cast<uint32_t>(open) + 2);
    if (close < 0) {
      pos = static_cast<uint32_t>(open) + 2;
      continue;
    }
    SString name = text.Middle(static_cast<uint32_t>(open) + 2, close - open - 2);
    SString* value = m_macros.Find(name.GetString());
    if (!value) {
      pos = static_cast<uint32_t>(close) + 1;
      continue;
    }
    SString result = text.Left(static_cast<uint32_t>(open));
    result += *value;
    uint32_t next = result.GetTextLength();
    result += text.Middle(static_cast<uint32_t>(close) + 1);
    text = result;
    pos = next;
  }
}

void SEnvironment::SetDirectoryMacros() {
  SString directory;
  if (SFile::GetDefaultDirectory(directory, u"Current", nullptr) != 0) directory = SString();
  SetMacro(u"CURRENT", directory.GetString());
  if (SFile::GetDefaultDirectory(directory, u"Windows", nullptr) != 0) directory = SString();
  SetMacro(u"SYSTEM", directory.GetString());
  SetMacro(u"SYSDRV", directory.Left(2).GetString());
  if (SFile::GetDefaultDirectory(directory, u"AppData", nullptr) != 0) directory = SString();
  SetMacro(u"APPDATA", directory.GetString());
  if (SFile::GetDefaultDirectory(directory, u"UserDocuments", nullptr) != 0) directory = SString();
  SetMacro(u"DOCUMENTS", directory.GetString());
}

// --- free functions

const char16_t* SelectLanguageText(const char16_t* text) {
  if (!text) return nullptr;
  static const char16_t* const kLanguages[] = {u"jp", u"en"};
  const char16_t* fallback = text;
  const char16_t* p = text;
  while (p[0] == 0x1B && p[1] == u'[') {
    const char16_t* tag = p + 2;
    for (int32_t index = 0; index < 2; ++index) {
      uint32_t n = SString::GetTextLength(kLanguages[index]);
      if (SString::CompareTextPrefix(tag, kLanguages[index]) != 0 || tag[n] != u']') continue;
      if (index == 0) fallback = tag + n + 1;
      if (index == static_cast<int32_t>(g_languageTarget)) return tag + n + 1;
    }
    while (*p) ++p;
    ++p;
  }
  return *p ? p : fallback;
}

int32_t CreateDirectoryTree(const char16_t* path) {
  if (!path) return 1;
  uint32_t n = SString::GetTextLength(path);
  uint32_t start = 0;
  SOffsetFileOpener* opener = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    if (path[i] != u':') continue;
    if (path[i + 1] == u'/' && path[i + 2] == u'/') {
      SString prefix(path, static_cast<int32_t>(i + 3));
      opener = CreateOffsetFileOpener(prefix.GetString(), nullptr);
    }
    start = opener ? i + 3 : i + 1;
    break;
  }
  if (!opener && start == 0 && n >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // A network share: the server name is never created.
    start = 2;
    while (start < n && !IsSeparator(path[start])) ++start;
  }
  int32_t result = 1;
  uint32_t p = start;
  while (p < n) {
    while (p < n && IsSeparator(path[p])) ++p;
    if (p >= n) break;
    while (p < n && !IsSeparator(path[p])) ++p;
    if (opener) {
      SString relative(path + start, static_cast<int32_t>(p - start));
      result = opener->CreateDirectory(relative.GetString(), 0);
    } else {
      SString partial(path, static_cast<int32_t>(p));
      result = SFile::PlainCreateDirectory(partial.GetString());
    }
  }
  delete opener;
  return result;
}

}  // namespace MSystem
