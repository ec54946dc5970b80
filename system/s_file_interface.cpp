/*
 * Decides which object serves a path. The free functions ask the environment's openers first and
 * then g_pURLOpener; opening, testing and removing can also end at the plain file system through
 * SFile. Set, Claim and Release change the default environment under one critical section, which
 * the static Default forms hold during their call, while the path functions read the pointer
 * directly. ListFiles gathers names from the mounts and filters them with MatchFileName, a
 * wildcard matcher with its own rules for '*', '?' and a final ".*".
 */
#include "system/s_file_interface.h"

#include <atomic>
#include <new>

#include "system/s_environment_default.h"
#include "system/s_file.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SFileOpener, "MSystem::SFileOpener")
SFILE_IMPLEMENT_NAMED_CLASS(SFileInterface, "MSystem::SFileInterface")
ZSL_IMPLEMENT_NAMED_CLASS(SEnvironmentInterface, "SEnvironmentInterface")

SFileOpener* g_pURLOpener = nullptr;
SEnvironmentInterface* SEnvironmentInterface::m_pDefault = nullptr;

// The word is written only under the section; a plain read elsewhere sees
// the old or the new pointer, never a torn one.
SEnvironmentInterface* SEnvironmentDefault::Get() {
  // The acquire load pairs with the release store in Set: a thread that sees the new pointer also
  // sees the environment as it was built before the store.
  return std::atomic_ref<SEnvironmentInterface*>(SEnvironmentInterface::m_pDefault).load(std::memory_order_acquire);
}
// Outside the engine's heaps (made before any heap may be counted) and
// never destroyed: machines may end after static destructors ran.
SCriticalSection& SEnvironmentDefault::Section() {
  alignas(SCriticalSection) static unsigned char storage[sizeof(SCriticalSection)];
  // The function-local static runs the construction exactly once, even when several threads make
  // the first call together.
  static SCriticalSection* section = ::new (static_cast<void*>(storage)) SCriticalSection;
  return *section;
}
void SEnvironmentDefault::Set(SEnvironmentInterface* environment) {
  SSectionHold hold(Section());
  std::atomic_ref<SEnvironmentInterface*>(SEnvironmentInterface::m_pDefault)
      .store(environment, std::memory_order_release);
}
// Installs the environment only when there is no default yet; the result is also true when it was
// the default already. Test and store happen under one hold, so two claimants cannot both win. Set
// enters the section again, so the section has to allow re-entry by the thread that holds it.
bool SEnvironmentDefault::Claim(SEnvironmentInterface* environment) {
  SSectionHold hold(Section());
  if (!Get()) Set(environment);
  return Get() == environment;
}
bool SEnvironmentDefault::Release(SEnvironmentInterface* environment) {
  SSectionHold hold(Section());
  // Only the current default can be given up. Null is refused first, as it would otherwise equal
  // an empty default and report success.
  if (!environment || Get() != environment) return false;
  Set(nullptr);
  return true;
}

// Each static form uses the default under the section, so the environment
// cannot give it up (and end) during the call.
bool SEnvironmentInterface::DefaultGetEnvironmentString(SString& value, const char16_t* keyPath) {
  const SEnvironmentDefaultHold hold;
  return hold.Get() && hold.Get()->GetEnvironmentString(value, keyPath);
}
void SEnvironmentInterface::DefaultGetApplicationName(SString& name) {
  const SEnvironmentDefaultHold hold;
  if (hold.Get()) hold.Get()->GetApplicationName(name);
}
void SEnvironmentInterface::DefaultSetApplicationName(const char16_t* name) {
  const SEnvironmentDefaultHold hold;
  if (hold.Get()) hold.Get()->SetApplicationName(name);
}
bool SEnvironmentInterface::DefaultIsEnabledMirel2JITCompiler() {
  const SEnvironmentDefaultHold hold;
  return hold.Get() && hold.Get()->IsEnabledMirel2JITCompiler();
}
void SEnvironmentInterface::DefaultEnableMirel2JITCompiler(bool enable) {
  const SEnvironmentDefaultHold hold;
  if (hold.Get()) hold.Get()->EnableMirel2JITCompiler(enable);
}
bool SEnvironmentInterface::DefaultIsEnabledMirel2JITBoundary() {
  const SEnvironmentDefaultHold hold;
  return hold.Get() && hold.Get()->IsEnabledMirel2JITBoundary();
}
void SEnvironmentInterface::DefaultEnableMirel2JITBoundary(bool enable) {
  const SEnvironmentDefaultHold hold;
  if (hold.Get()) hold.Get()->EnableMirel2JITBoundary(enable);
}
bool SEnvironmentInterface::DefaultCanOpenAllFileForWriting() {
  const SEnvironmentDefaultHold hold;
  return hold.Get() && hold.Get()->CanOpenAllFileForWriting();
}
void SEnvironmentInterface::DefaultAcceptAllFileForWriting(bool accept) {
  const SEnvironmentDefaultHold hold;
  if (hold.Get()) hold.Get()->AcceptAllFileForWriting(accept);
}

int32_t SEnvironmentInterface::ListFiles(SObjectArray<SString>& files, const char16_t* pattern) {
  files.RemoveAll();
  SString text(pattern);
  const char16_t* units = text.GetString();
  int32_t cut = -1;
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    if (units[i] == u'/' || units[i] == u'\\') cut = static_cast<int32_t>(i);
  }
  SString directory = cut < 0 ? SString() : text.Left(static_cast<uint32_t>(cut));
  SString namePattern = text.Middle(static_cast<uint32_t>(cut + 1));
  char16_t last = directory.GetCharFromEnd(0);
  if (last == u'/' || last == u'\\') directory.ChopRight(1);

  int32_t count = GetMountCount();
  for (int32_t index = 0; index < count; ++index) {
    SFileOpener* opener = GetMountOpener(index);
    if (!opener) continue;
    SObjectArray<SString> names;
    opener->ListFiles(names, directory.GetString());
    for (uint32_t i = 0; i < names.GetLength(); ++i) {
      SString* name = names.GetAt(i);
      if (!name || !MatchFileName(namePattern.GetString(), name->GetString())) continue;
      files.Add(new SString(directory.IsEmpty() ? *name : directory.CombinePath(name->GetString(), u'\\')));
    }
  }
  return 0;
}

// The operations that change entries or resolve real paths fail by default, so an opener overrides
// just those it supports.
int32_t SFileOpener::RemoveFile(const char16_t*) { return 1; }
int32_t SFileOpener::CreateDirectory(const char16_t*, uint32_t) { return 1; }
int32_t SFileOpener::RemoveDirectory(const char16_t*) { return 1; }
int32_t SFileOpener::RenameFile(const char16_t*, const char16_t*) { return 1; }
int32_t SFileOpener::GetRealPath(SString&, const char16_t*) { return 1; }

// The runtime class chain has a single base per class and follows the opener part, so the two
// stream classes are not on it and have to be tested by name.
bool SFileInterface::IsFileKindOf(const ZSLRuntimeClass* own, const ZSLRuntimeClass* rc) {
  return own->IsDerivedFrom(rc) || rc == &SInputStream::m_RuntimeClass ||
         rc == &SOutputStream::m_RuntimeClass;
}

ZSLObject* SFileInterface::FileDynamicCast(const ZSLRuntimeClass* own, const ZSLRuntimeClass* rc) {
  // Each stream part lies at its own address inside the object, so the pointer has to be adjusted
  // by a static_cast from the full type. Every other class on the chain gets the opener part.
  if (rc == &SInputStream::m_RuntimeClass) return static_cast<SInputStream*>(this);
  if (rc == &SOutputStream::m_RuntimeClass) return static_cast<SOutputStream*>(this);
  return own->IsDerivedFrom(rc) ? static_cast<SFileOpener*>(this) : nullptr;
}

SFileInterface* SFileInterface::OpenFile(const char16_t* path, uint32_t flags) {
  // Unlike the operations below, which ask g_pURLOpener alone, opening goes through the free
  // function and so tries the environment first.
  return MSystem::OpenFile(path, flags);
}

bool SFileInterface::IsExistingFile(const char16_t* path) {
  return g_pURLOpener && g_pURLOpener->IsExistingFile(path);
}

int32_t SFileInterface::GetFileStatus(const char16_t* path, FILE_STATUS& status) {
  return g_pURLOpener ? g_pURLOpener->GetFileStatus(path, status) : 1;
}

void SFileInterface::ListFiles(SObjectArray<SString>& files, const char16_t* path) {
  // Cleared before the test, so that without an opener the caller gets an empty list and not its
  // old contents.
  files.RemoveAll();
  if (g_pURLOpener) g_pURLOpener->ListFiles(files, path);
}

void SFileInterface::ListDirectories(SObjectArray<SString>& directories, const char16_t* path) {
  directories.RemoveAll();
  if (g_pURLOpener) g_pURLOpener->ListDirectories(directories, path);
}

int32_t SFileInterface::RemoveFile(const char16_t* path) {
  return g_pURLOpener ? g_pURLOpener->RemoveFile(path) : 1;
}

int32_t SFileInterface::RenameFile(const char16_t* oldPath, const char16_t* newPath) {
  return g_pURLOpener ? g_pURLOpener->RenameFile(oldPath, newPath) : 1;
}

// A null result from one stage hands the path to the next, so a file missing from the environment
// can still come from the URL opener or the plain file system. The write check sits between the
// stages because it must not block files the environment itself opened.
SFileInterface* OpenFile(const char16_t* path, uint32_t flags) {
  if (SEnvironmentInterface* env = SEnvironmentInterface::m_pDefault) {
    if (SFileInterface* file = env->OpenFile(path, flags)) return file;
    // Writing outside the mounts is refused when the settings say so.
    if ((flags & openWrite) && !env->CanOpenAllFileForWriting()) return nullptr;
  }
  if (g_pURLOpener) {
    if (SFileInterface* file = g_pURLOpener->OpenFile(path, flags)) return file;
  }
  return SFile::NewOpen(path, flags);
}

// Finds the opener that already has the path; null means that none does, though a plain file may
// still exist. A path with a registered scheme skips the environment and goes straight to the URL
// opener. With defaultOnly the mounts are not searched, just the default opener.
SFileOpener* FindURLOpener(const char16_t* path, bool defaultOnly) {
  SEnvironmentInterface* env = SEnvironmentInterface::m_pDefault;
  if (env && !BeginsWithRegisteredScheme(path)) {
    SFileOpener* opener = env->GetDefaultOpener();
    if (opener && opener->IsExistingFile(path)) return opener;
    if (!defaultOnly) {
      int32_t count = env->GetMountCount();
      for (int32_t i = 0; i < count; ++i) {
        SFileOpener* mount = env->GetMountOpener(i);
        if (mount && mount->IsExistingFile(path)) return mount;
      }
    }
  }
  if (g_pURLOpener && g_pURLOpener->IsExistingFile(path)) return g_pURLOpener;
  return nullptr;
}

bool IsExistingFile(const char16_t* path) {
  if (FindURLOpener(path, false)) return true;
  FILE_STATUS status;
  return SFile::PlainGetFileStatus(path, status) == 0;
}

int32_t RemoveFile(const char16_t* path) {
  if (SEnvironmentInterface* env = SEnvironmentInterface::m_pDefault) {
    SFileOpener* opener = env->GetDefaultOpener();
    if (opener && opener->IsExistingFile(path)) return opener->RemoveFile(path);
  }
  // With a URL opener its answer is final; the plain file system is used only when there is none.
  if (g_pURLOpener) return g_pURLOpener->RemoveFile(path);
  return SFile::PlainRemoveFile(path);
}

int32_t GetRealPath(SString& realPath, const char16_t* path) {
  SEnvironmentInterface* env = SEnvironmentInterface::m_pDefault;
  if (env && !BeginsWithRegisteredScheme(path)) {
    SFileOpener* opener = env->GetDefaultOpener();
    if (opener && opener->IsExistingFile(path)) return opener->GetRealPath(realPath, path);
    int32_t count = env->GetMountCount();
    for (int32_t i = 0; i < count; ++i) {
      SFileOpener* mount = env->GetMountOpener(i);
      if (mount && mount->IsExistingFile(path)) return mount->GetRealPath(realPath, path);
    }
  }
  if (g_pURLOpener) return g_pURLOpener->GetRealPath(realPath, path);
  // With no opener to resolve it, the path counts as its own real path and the call succeeds.
  realPath = path;
  return 0;
}

bool IsSameCharNoCase(char16_t a, char16_t b) {
  // Folds ASCII letters only: 'a' (0x61) becomes 'A' (0x41), while accented and other letters must
  // match exactly.
  if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 0x20);
  if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 0x20);
  return a == b;
}

namespace {

// The tests stop at the first mismatch, so a shorter string is not read past its terminator.
bool IsStarDotStarEnd(const char16_t* p) { return p[0] == u'.' && p[1] == u'*' && p[2] == 0; }

}  // namespace

// One left-to-right pass over the pattern with a position in the name; a
// '*' commits to the first occurrence of the character after it.
bool MatchFileName(const char16_t* pattern, const char16_t* name) {
  const char16_t* p = pattern;
  const char16_t* n = name;
  for (;;) {
    char16_t c = *p;
    if (c == 0) return *n == 0;
    if (c == u'*') {
      // "*.*" accepts every name, even one without a dot such as "README".
      if (IsStarDotStarEnd(p + 1)) return true;
      char16_t next = p[1];
      if (next == 0) return true;
      while (*n && !IsSameCharNoCase(*n, next)) ++n;
      // Since the first occurrence is final, "*.txt" matches "a.txt" but not "a.b.txt": after the
      // first dot, "txt" is compared with "b.txt".
      if (*n == 0) return false;
      // Compare the pattern from next with the name from the occurrence.
      const char16_t* pp = p + 1;
      const char16_t* nn = n;
      for (;;) {
        char16_t pc = *pp;
        if (pc == u'?' || pc == u'*') break;
        // Has to come before the character test, which would reject the dot against the name's
        // end. This is how "*a.*" matches "ba".
        if (*nn == 0 && IsStarDotStarEnd(pp)) return true;
        if (!IsSameCharNoCase(pc, *nn)) return false;
        if (pc == u'.' || pc == 0) break;
        ++pp;
        ++nn;
      }
      // next counts as an ordinary character at the occurrence, even '?'.
      p += 2;
      // Neither step passes a terminator: next and the character at n were both found to be
      // nonzero.
      ++n;
      continue;
    }
    if (c == u'?') {
      // At the name's end '?' stands for nothing, so "a?" matches "a".
      if (*n == 0) {
        ++p;
        continue;
      }
      // A '?' also stands for nothing when the pattern after it already fits here: "a?b" matches
      // "ab" as well as "axb".
      char16_t d = p[1];
      bool empty = false;
      if (IsSameCharNoCase(d, *n) && d != 0) {
        empty = true;
        if (d != u'*' && d != u'?' && d != u'.') {
          const char16_t* pp = p + 1;
          const char16_t* nn = n;
          // One equal character is not enough, so the whole run up to the next wildcard or dot is
          // compared. For "?bc" and "bbc" the run "bc" fails at the second character, so '?' takes
          // the first b. The name cannot be overrun, because its terminator differs from any
          // character in the run.
          while (*pp && *pp != u'*' && *pp != u'?' && *pp != u'.') {
            if (!IsSameCharNoCase(*pp, *nn)) {
              empty = false;
              break;
            }
            ++pp;
            ++nn;
          }
        }
      }
      ++p;
      if (!empty) ++n;
      continue;
    }
    // A final ".*" may match nothing, so "name.*" accepts "name".
    if (c == u'.' && p[1] == u'*' && p[2] == 0 && *n == 0) return true;
    if (*n == 0 || !IsSameCharNoCase(c, *n)) return false;
    ++p;
    ++n;
  }
}

}  // namespace MSystem

