/*
 * Routes file operations by the scheme at the start of a path. SVirtualURLOpener looks the path up
 * in its table, takes the scheme off and calls that entry's opener; a path that matches nothing
 * goes to the plain SFile functions. SStandardFileOpener sends everything but GetRealPath through
 * the table of g_defURLOpener, and SOffsetFileOpener puts a base path in front before calling an
 * inner opener. RegisterDefaultSchemes fills the shared table, which owns its openers, and
 * RemoveDefaultOpeners empties it, so openers built on table entries must not be used after that.
 */
#include "system/s_url_opener.h"

#include "system/s_file.h"
#include "system/s_fragment_file.h"
#include "system/s_http_file.h"
#include "system/s_resource_file.h"
#include "system/s_system_steps.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SVirtualURLOpener, "MSystem::SVirtualURLOpener")
ZSL_IMPLEMENT_NAMED_CLASS(SStandardFileOpener, "MSystem::SStandardFileOpener")
ZSL_IMPLEMENT_NAMED_CLASS(SOffsetFileOpener, "MSystem::SOffsetFileOpener")

// Constant-initialised, so it is usable before any dynamic initialiser runs.
constinit SVirtualURLOpener g_defURLOpener;

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

// ---------------------------------------------------------------- schemes

SVirtualURLOpener::~SVirtualURLOpener() { ClearSchemes(); }

int32_t SVirtualURLOpener::FindScheme(const char16_t* path) const {
  for (uint32_t i = 0; i < m_schemes.GetLength(); ++i) {
    const char16_t* scheme = m_schemes[i].pwszScheme;
    if (!scheme || !*scheme) return static_cast<int32_t>(i);
    if (!path) continue;
    uint32_t k = 0;
    while (scheme[k] && path[k] && IsSameCharNoCase(scheme[k], path[k])) ++k;
    if (scheme[k] == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

namespace {

bool ServedByNetwork(const SVirtualURLOpener& opener, const char16_t* path) {
  const int32_t index = opener.FindScheme(path);
  const SchemeEntry* entry = index >= 0 ? opener.GetSchemeEntry(index) : nullptr;
  return entry && (entry->dwFlags & schemeNetwork);
}

}  // namespace

// Asks the default table first and then the installed opener, whose runtime class is checked
// because g_pURLOpener may hold an opener without a scheme table.
bool IsNetworkPath(const char16_t* path) {
  if (!path) return false;
  if (ServedByNetwork(g_defURLOpener, path)) return true;
  SFileOpener* installed = g_pURLOpener;
  return installed && installed->IsKindOf(&SVirtualURLOpener::m_RuntimeClass) &&
         ServedByNetwork(*static_cast<SVirtualURLOpener*>(installed), path);
}

// The table takes ownership of opener: ClearSchemes deletes it, so one object must not be added
// twice.
void SVirtualURLOpener::AddScheme(const char16_t* scheme, SFileOpener* opener, uint32_t flags) {
  m_schemes.Add(SchemeEntry{scheme, flags, opener});
}

const SchemeEntry* SVirtualURLOpener::GetSchemeEntry(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= m_schemes.GetLength()) return nullptr;
  return &m_schemes[static_cast<uint32_t>(index)];
}

const char16_t* SVirtualURLOpener::SkipScheme(const char16_t* path, const SchemeEntry* entry) {
  if (!path) return path;
  if (entry && entry->pwszScheme) path += SString::GetTextLength(entry->pwszScheme);
  while (IsSeparator(*path)) ++path;
  return path;
}

void SVirtualURLOpener::ClearSchemes() {
  for (uint32_t i = 0; i < m_schemes.GetLength(); ++i) delete m_schemes[i].pOpener;
  m_schemes.FreeStorage();
}

// *rest is written only when an opener is returned, so callers must not read it otherwise. *index
// is set even for an entry without an opener, which callers then treat like no entry at all.
SFileOpener* SVirtualURLOpener::Route(const char16_t* path, const char16_t** rest, int32_t* index) const {
  int32_t i = FindScheme(path);
  if (index) *index = i;
  const SchemeEntry* entry = GetSchemeEntry(i);
  if (!entry || !entry->pOpener) return nullptr;
  *rest = SkipScheme(path ? path : u"", entry);
  return entry->pOpener;
}

// ---------------------------------------------------------------- routing
// The virtual and the standard opener route alike, each through a table.

SFileInterface* SVirtualURLOpener::OpenFile(const char16_t* path, uint32_t flags) {
  const char16_t* rest;
  if (SFileOpener* opener = Route(path, &rest)) {
    // A failed open falls through to a plain open of the whole path, scheme included;
    // IsExistingFile and GetFileStatus fall back in the same way. The listing, removing and
    // creating calls take the opener's answer as final.
    if (SFileInterface* file = opener->OpenFile(rest, flags)) return file;
  }
  return SFile::NewOpen(path, flags);
}

bool SVirtualURLOpener::IsExistingFile(const char16_t* path) {
  const char16_t* rest;
  SFileOpener* opener = Route(path, &rest);
  if (opener && opener->IsExistingFile(rest)) return true;
  return SFile::PlainIsExistingFile(path);
}

int32_t SVirtualURLOpener::GetFileStatus(const char16_t* path, FILE_STATUS& status) {
  const char16_t* rest;
  SFileOpener* opener = Route(path, &rest);
  if (opener && opener->GetFileStatus(rest, status) == 0) return 0;
  return SFile::PlainGetFileStatus(path, status);
}

void SVirtualURLOpener::ListFiles(SObjectArray<SString>& files, const char16_t* path) {
  const char16_t* rest;
  if (SFileOpener* opener = Route(path, &rest)) return opener->ListFiles(files, rest);
  SFile::PlainListFiles(files, path);
}

void SVirtualURLOpener::ListDirectories(SObjectArray<SString>& directories, const char16_t* path) {
  const char16_t* rest;
  if (SFileOpener* opener = Route(path, &rest)) return opener->ListDirectories(directories, rest);
  SFile::PlainListDirectories(directories, path);
}

int32_t SVirtualURLOpener::RemoveFile(const char16_t* path) {
  const char16_t* rest;
  if (SFileOpener* opener = Route(path, &rest)) return opener->RemoveFile(rest);
  return SFile::PlainRemoveFile(path);
}

int32_t SVirtualURLOpener::CreateDirectory(const char16_t* path, uint32_t flags) {
  const char16_t* rest;
  if (SFileOpener* opener = Route(path, &rest)) return opener->CreateDirectory(rest, flags);
  return SFile::PlainCreateDirectory(path);
}

int32_t SVirtualURLOpener::RemoveDirectory(const char16_t* path) {
  const char16_t* rest;
  if (SFileOpener* opener = Route(path, &rest)) return opener->RemoveDirectory(rest);
  return SFile::PlainRemoveDirectory(path);
}

// Both paths must belong to the same table entry, since one opener has to handle both; otherwise
// the whole paths go to the plain rename.
int32_t SVirtualURLOpener::RenameFile(const char16_t* oldPath, const char16_t* newPath) {
  const char16_t* oldRest = nullptr;
  const char16_t* newRest = nullptr;
  int32_t oldIndex = -1, newIndex = -1;
  SFileOpener* opener = Route(oldPath, &oldRest, &oldIndex);
  SFileOpener* other = Route(newPath, &newRest, &newIndex);
  if (opener && other && oldIndex == newIndex) return opener->RenameFile(oldRest, newRest);
  return SFile::PlainRenameFile(oldPath, newPath);
}

int32_t SVirtualURLOpener::GetRealPath(SString& realPath, const char16_t* path) {
  const char16_t* rest;
  if (SFileOpener* opener = Route(path, &rest)) return opener->GetRealPath(realPath, rest);
  realPath = path;
  return 0;
}

SFileInterface* SStandardFileOpener::OpenFile(const char16_t* path, uint32_t flags) {
  return g_defURLOpener.OpenFile(path, flags);
}
bool SStandardFileOpener::IsExistingFile(const char16_t* path) { return g_defURLOpener.IsExistingFile(path); }
int32_t SStandardFileOpener::GetFileStatus(const char16_t* path, FILE_STATUS& status) {
  return g_defURLOpener.GetFileStatus(path, status);
}
void SStandardFileOpener::ListFiles(SObjectArray<SString>& files, const char16_t* path) {
  g_defURLOpener.ListFiles(files, path);
}
void SStandardFileOpener::ListDirectories(SObjectArray<SString>& directories, const char16_t* path) {
  g_defURLOpener.ListDirectories(directories, path);
}
int32_t SStandardFileOpener::RemoveFile(const char16_t* path) { return g_defURLOpener.RemoveFile(path); }
int32_t SStandardFileOpener::CreateDirectory(const char16_t* path, uint32_t flags) {
  return g_defURLOpener.CreateDirectory(path, flags);
}
int32_t SStandardFileOpener::RemoveDirectory(const char16_t* path) { return g_defURLOpener.RemoveDirectory(path); }
int32_t SStandardFileOpener::RenameFile(const char16_t* oldPath, const char16_t* newPath) {
  return g_defURLOpener.RenameFile(oldPath, newPath);
}
int32_t SStandardFileOpener::GetRealPath(SString& realPath, const char16_t* path) {
  realPath = path;
  return 0;
}

// ---------------------------------------------------------------- offset

SOffsetFileOpener::SOffsetFileOpener(const char16_t* basePath, char16_t separator, SFileOpener* inner,
                                     bool ownsInner)
    : m_strBase(basePath ? basePath : u""), m_chSeparator(separator), m_pInner(inner), m_bOwnsInner(ownsInner) {}

SOffsetFileOpener::~SOffsetFileOpener() {
  if (m_bOwnsInner) delete m_pInner;
}

// Leading separators are dropped, so "/a" and "a" name the same thing below the base. The
// separator must not be zero, or the loop would step over the terminating zero. The returned
// reference is the caller's own string, which must live as long as the text pointer taken from it.
SString& SOffsetFileOpener::MakeFullPath(SString& fullPath, const char16_t* path) const {
  char16_t sep = static_cast<char16_t>(m_chSeparator);
  const char16_t* p = path ? path : u"";
  while (IsSeparator(*p) || *p == sep) ++p;
  fullPath = m_strBase.CombinePath(p, sep);
  return fullPath;
}

// Follows nested offset openers inwards by recursion and joins the bases from the innermost
// outwards. Any other kind of inner opener ends the search, and whatever path it adds itself is
// not included.
SString& SOffsetFileOpener::GetFullBasePath(SString& fullPath) const {
  SOffsetFileOpener* inner = m_pInner ? zsl_cast<SOffsetFileOpener>(m_pInner) : nullptr;
  if (!inner) {
    fullPath = m_strBase;
    return fullPath;
  }
  SString innerBase;
  inner->GetFullBasePath(innerBase);
  fullPath = innerBase.CombinePath(m_strBase.GetString(), static_cast<char16_t>(m_chSeparator));
  return fullPath;
}

SFileInterface* SOffsetFileOpener::OpenFile(const char16_t* path, uint32_t flags) {
  if (!m_pInner) return nullptr;
  SString full;
  return m_pInner->OpenFile(MakeFullPath(full, path).GetString(), flags);
}

bool SOffsetFileOpener::IsExistingFile(const char16_t* path) {
  // An empty path is refused here, while the other operations accept it and so work on the base
  // path itself, as when listing the base directory.
  if (!m_pInner || !path || !*path) return false;
  SString full;
  return m_pInner->IsExistingFile(MakeFullPath(full, path).GetString());
}

int32_t SOffsetFileOpener::GetFileStatus(const char16_t* path, FILE_STATUS& status) {
  if (!m_pInner) return 1;
  SString full;
  return m_pInner->GetFileStatus(MakeFullPath(full, path).GetString(), status);
}

void SOffsetFileOpener::ListFiles(SObjectArray<SString>& files, const char16_t* path) {
  if (!m_pInner) return;
  SString full;
  m_pInner->ListFiles(files, MakeFullPath(full, path).GetString());
}

void SOffsetFileOpener::ListDirectories(SObjectArray<SString>& directories, const char16_t* path) {
  if (!m_pInner) return;
  SString full;
  m_pInner->ListDirectories(directories, MakeFullPath(full, path).GetString());
}

int32_t SOffsetFileOpener::RemoveFile(const char16_t* path) {
  if (!m_pInner) return 1;
  SString full;
  return m_pInner->RemoveFile(MakeFullPath(full, path).GetString());
}

int32_t SOffsetFileOpener::CreateDirectory(const char16_t* path, uint32_t flags) {
  if (!m_pInner) return 1;
  SString full;
  return m_pInner->CreateDirectory(MakeFullPath(full, path).GetString(), flags);
}

int32_t SOffsetFileOpener::RemoveDirectory(const char16_t* path) {
  if (!m_pInner) return 1;
  SString full;
  return m_pInner->RemoveDirectory(MakeFullPath(full, path).GetString());
}

int32_t SOffsetFileOpener::RenameFile(const char16_t* oldPath, const char16_t* newPath) {
  if (!m_pInner) return 1;
  SString a, b;
  return m_pInner->RenameFile(MakeFullPath(a, oldPath).GetString(), MakeFullPath(b, newPath).GetString());
}

int32_t SOffsetFileOpener::GetRealPath(SString& realPath, const char16_t* path) {
  if (!m_pInner) return 1;
  SString full;
  return m_pInner->GetRealPath(realPath, MakeFullPath(full, path).GetString());
}

SOffsetFileOpener* CreateOffsetFileOpener(const char16_t* path, SEnvironmentInterface*) {
  const SchemeEntry* entry = g_defURLOpener.GetSchemeEntry(g_defURLOpener.FindScheme(path));
  if (entry && entry->pOpener)
    return new SOffsetFileOpener(SVirtualURLOpener::SkipScheme(path, entry), u'/', entry->pOpener, false);
  return new SOffsetFileOpener(path, u'/', new SStandardFileOpener, true);
}

SOffsetFileOpener* NewDirectoryOpener(const char16_t* path) {
  if (!path) return nullptr;
  const SchemeEntry* entry = g_defURLOpener.GetSchemeEntry(g_defURLOpener.FindScheme(path));
  if (entry && entry->pOpener)
    return new SOffsetFileOpener(SVirtualURLOpener::SkipScheme(path, entry), u'/', entry->pOpener, false);
  SFileOpener* standard = new SStandardFileOpener;
  if (!standard) return nullptr;
  auto* opener = new SOffsetFileOpener(path, u'/', standard, true);
  if (!opener) delete standard;
  return opener;
}

// Looks only at the default table, and is true even for an entry without an opener.
bool BeginsWithRegisteredScheme(const char16_t* path) { return g_defURLOpener.FindScheme(path) >= 0; }

// ---------------------------------------------------------------- start-up

void InstallDefaultURLOpener() { g_pURLOpener = &g_defURLOpener; }

// The network schemes go to the HTTP opener, "fragments://" to fragment
// files through the standard opener; "assets://" reads the running
// program's resources.
void RegisterDefaultSchemes() {
  g_defURLOpener.AddScheme(u"file://", new SStandardFileOpener, 0);
  // Route takes the scheme off, so each HTTP opener is wrapped in an offset opener that puts it
  // back in front. A second call without RemoveDefaultOpeners would only add entries hidden by the
  // first set.
  g_defURLOpener.AddScheme(u"http://", new SOffsetFileOpener(u"http://", u'/', new SHttpFileOpener, true),
                           schemeNetwork);
  g_defURLOpener.AddScheme(u"https://",
                           new SOffsetFileOpener(u"https://", u'/', new SHttpFileOpener(u"https://"), true),
                           schemeNetwork);
  g_defURLOpener.AddScheme(u"assets://", new SWin32PEBinResourceOpener, 0);
  g_defURLOpener.AddScheme(u"fragments://", new SFragmentFileOpener(new SStandardFileOpener), 0);
}

// g_pURLOpener becomes null whichever opener was installed, and paths match no default scheme
// until RegisterDefaultSchemes runs again.
void RemoveDefaultOpeners() {
  g_defURLOpener.ClearSchemes();
  g_pURLOpener = nullptr;
}

}  // namespace MSystem
