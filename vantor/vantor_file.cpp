// The file layer: the base rules of files and directories, directory lists,
// schemers, sub-directories, the default opener, reading a whole file and
// the path rules.
#include "vantor/vantor_file.h"

#include <algorithm>

#include "vantor/vantor_array_buffer.h"

namespace Vantor {

namespace {

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The literal has static storage, so a caller may hold the result, add a zero offset to it or
// build a string from it without a null test.
const char16_t* NonNull(const char16_t* path) { return path ? path : u""; }

// Counts char16_t units up to the terminator. Null counts as 0, so the index helpers below accept
// a null path and run no loop over it.
uint32_t PathLength(const char16_t* path) {
  uint32_t n = 0;
  if (path)
    while (path[n]) n++;
  return n;
}

}  // namespace

// Both counters are per thread, so forwarding on one thread does not count against another.
thread_local int LForwardScope::t_depth = 0;
thread_local int LForwardScope::t_forwards = 0;

// constinit forces initialisation before any dynamic initialiser runs, so a static constructor
// elsewhere can already open files through the hook.
constinit FileOpenerHook DefaultFileOpener{OpenURLFile};

// ---- Base rules

bool LPureFile::IsSeekable() { return GetLength() >= 0; }

// The state is thrown away; only the success of the query counts.
bool LDirectory::IsExisting(const char16_t* path) {
  LFileState scratch{};
  return QueryState(&scratch, path);
}

// The fields mask is tested before the attributes, because a query can succeed without supplying
// them.
bool LDirectory::IsDirectory(const char16_t* path) {
  LFileState state{};
  return QueryState(&state, path) && (state.fields & stateHasAttribute) && (state.attributes & attrDirectory);
}

// ---- LDirectories

void LDirectories::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  LForwardScope scope;
  if (!scope) {
    file.reset();
    return;
  }
  // Cleared first so that the test in the loop can only see a file opened by this call. List order
  // is priority: the first entry that yields a file ends the search.
  file.reset();
  // A copy of the list: an entry may change the list it is in.
  std::vector<std::shared_ptr<LDirectory>> list = m_directories;
  for (const std::shared_ptr<LDirectory>& directory : list) {
    if (!directory) continue;
    directory->OpenFile(file, path, mode);
    if (file) return;
  }
}

void LDirectories::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = std::make_shared<LDirectories>(*this);
}

namespace {

// Runs the operation on the entries in list order and stops at the first success. With entries A
// and B both able to delete x, one DeleteFile removes it from A only, and B is not asked. The list
// is copied so that an operation may change the original, and the copy's references keep a removed
// entry alive until the loop ends.
template <class Operation>
bool AnyEntry(const std::vector<std::shared_ptr<LDirectory>>& entries, Operation operation) {
  std::vector<std::shared_ptr<LDirectory>> list = entries;
  for (const std::shared_ptr<LDirectory>& directory : list)
    if (directory && operation(*directory)) return true;
  return false;
}

}  // namespace

bool LDirectories::QueryState(LFileState* state, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return AnyEntry(m_directories, [&](LDirectory& d) { return d.QueryState(state, path); });
}

// Unlike the other operations this one asks every entry and appends all their names; a name
// reported by two entries is not merged here.
void LDirectories::ListFiles(std::vector<LString>& names, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return;
  std::vector<std::shared_ptr<LDirectory>> list = m_directories;
  for (const std::shared_ptr<LDirectory>& directory : list)
    if (directory) directory->ListFiles(names, path);
}

bool LDirectories::DeleteFile(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return AnyEntry(m_directories, [&](LDirectory& d) { return d.DeleteFile(path); });
}

// Both paths go to the same entry, so a rename is not turned into a move from one entry to
// another.
bool LDirectories::RenameFile(const char16_t* pathOld, const char16_t* pathNew) {
  LForwardScope scope;
  if (!scope) return false;
  return AnyEntry(m_directories, [&](LDirectory& d) { return d.RenameFile(pathOld, pathNew); });
}

bool LDirectories::CreateDirectory(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return AnyEntry(m_directories, [&](LDirectory& d) { return d.CreateDirectory(path); });
}

bool LDirectories::DeleteDirectory(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return AnyEntry(m_directories, [&](LDirectory& d) { return d.DeleteDirectory(path); });
}

// Matches by identity, not by path or content, and erases the first match only: a directory listed
// twice stays once. The return right after erase matters, since erase invalidates the iterator.
bool LDirectories::RemoveDirectory(const std::shared_ptr<LDirectory>& directory) {
  for (auto it = m_directories.begin(); it != m_directories.end(); ++it) {
    if (it->get() == directory.get()) {
      m_directories.erase(it);
      return true;
    }
  }
  return false;
}

// ---- LDirectorySchemer

LDirectorySchemer::LDirectorySchemer(const LDirectorySchemer& other) : LDirectory(), m_directories(other.CopyMap()) {}

// Locks the source's mutex while its map is copied for the copy constructor. The new map shares
// the directory objects; only the table of names is separate.
std::map<LString, std::shared_ptr<LDirectory>> LDirectorySchemer::CopyMap() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_directories;
}

// "data/a/b.txt" gives key "data" and restIndex 5. A path without a separator gives an empty key
// and restIndex 0, so it goes whole to the entry named "".
LString LDirectorySchemer::SplitKey(const char16_t* path, uint32_t& restIndex) const {
  restIndex = 0;
  return NextPathElement(path, restIndex);
}

// rest points into the caller's path and is valid only as long as that is. The mutex is released
// before the caller forwards, so a directory may call back into this schemer without deadlock, and
// the returned reference keeps it alive if its entry is replaced meanwhile.
std::shared_ptr<LDirectory> LDirectorySchemer::Resolve(const char16_t* path, const char16_t*& rest) const {
  uint32_t restIndex = 0;
  LString key = SplitKey(path, restIndex);
  rest = NonNull(path) + restIndex;
  return FindDirectory(key);
}

void LDirectorySchemer::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  LForwardScope scope;
  if (!scope) {
    file.reset();
    return;
  }
  file.reset();
  const char16_t* rest;
  if (std::shared_ptr<LDirectory> directory = Resolve(path, rest)) directory->OpenFile(file, rest, mode);
}

void LDirectorySchemer::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = std::make_shared<LDirectorySchemer>(*this);
}

bool LDirectorySchemer::QueryState(LFileState* state, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  const char16_t* rest;
  std::shared_ptr<LDirectory> directory = Resolve(path, rest);
  return directory && directory->QueryState(state, rest);
}

void LDirectorySchemer::ListFiles(std::vector<LString>& names, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return;
  const char16_t* rest;
  if (std::shared_ptr<LDirectory> directory = Resolve(path, rest)) directory->ListFiles(names, rest);
}

bool LDirectorySchemer::DeleteFile(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  const char16_t* rest;
  std::shared_ptr<LDirectory> directory = Resolve(path, rest);
  return directory && directory->DeleteFile(rest);
}

bool LDirectorySchemer::RenameFile(const char16_t* pathOld, const char16_t* pathNew) {
  LForwardScope scope;
  if (!scope) return false;
  uint32_t restIndex = 0;
  // For "data/a.txt" restIndex is 5, so the new path must begin with exactly "data/". The
  // comparison is by unit: "data\b.txt" is refused although both separators split a path. With
  // restIndex 0 nothing is compared.
  LString key = SplitKey(pathOld, restIndex);
  std::shared_ptr<LDirectory> directory = FindDirectory(key);
  if (!directory) return false;
  // The new path must lie in the same named directory: its first restIndex
  // units equal the old path's (a shorter new path does not).
  const char16_t* oldPath = NonNull(pathOld);
  const char16_t* newPath = NonNull(pathNew);
  for (uint32_t i = 0; i < restIndex; i++)
    if (newPath[i] != oldPath[i]) return false;  // also stops at newPath's end
  return directory->RenameFile(oldPath + restIndex, newPath + restIndex);
}

bool LDirectorySchemer::CreateDirectory(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  const char16_t* rest;
  std::shared_ptr<LDirectory> directory = Resolve(path, rest);
  return directory && directory->CreateDirectory(rest);
}

bool LDirectorySchemer::DeleteDirectory(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  const char16_t* rest;
  std::shared_ptr<LDirectory> directory = Resolve(path, rest);
  return directory && directory->DeleteDirectory(rest);
}

// emplace leaves an existing entry of that name untouched and reports nothing; SetDirectory is the
// one that replaces.
void LDirectorySchemer::InsertDirectory(const char16_t* name, const std::shared_ptr<LDirectory>& directory) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_directories.emplace(LString(NonNull(name)), directory);
}

void LDirectorySchemer::SetDirectory(const char16_t* name, const std::shared_ptr<LDirectory>& directory) {
  // Locals are destroyed in reverse order, so declaring this before the lock lets the old
  // directory's destructor run unlocked. Swapping the two lines would run it under a mutex that is
  // not recursive.
  std::shared_ptr<LDirectory> previous;  // released after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<LDirectory>& entry = m_directories[LString(NonNull(name))];
  previous = std::move(entry);
  entry = directory;
}

void LDirectorySchemer::ClearDirectories() {
  std::map<LString, std::shared_ptr<LDirectory>> previous;  // released after the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  previous.swap(m_directories);
}

// Null means either no such name or a name stored with a null directory; callers treat both as a
// failure.
std::shared_ptr<LDirectory> LDirectorySchemer::FindDirectory(const LString& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_directories.find(name);
  return found == m_directories.end() ? nullptr : found->second;
}

// ---- LURLSchemer

LString LURLSchemer::SplitKey(const char16_t* path, uint32_t& restIndex) const {
  return SplitURLScheme(path, restIndex);
}

void LURLSchemer::Duplicate(std::shared_ptr<LDirectory>& directory) {
  // The shared schemer is not copied. A sub-directory with a null parent forwards to it on each
  // call, so the duplicate sees schemes registered later, while a duplicate of another instance
  // has its own map.
  if (this == &s_schemer) {
    directory = std::make_shared<LSubDirectory>(nullptr, u"");
    return;
  }
  directory = std::make_shared<LURLSchemer>(*this);
}

LURLSchemer::LURLSchemer(InitialSchemes) {
  auto files = std::make_shared<LStdFileDirectory>();
  InsertDirectory(u"", files);
  InsertDirectory(u"file", files);
}

// ---- LSubDirectory

LSubDirectory::LSubDirectory(const std::shared_ptr<LDirectory>& parent, const char16_t* path)
    : m_parent(parent), m_path(NonNull(path)) {}

// The returned pointer is borrowed: m_parent, or the static schemer when there is no parent, owns
// the object.
LDirectory* LSubDirectory::Target() const { return m_parent ? m_parent.get() : &LURLSchemer::s_schemer; }

// A relative "a.txt" under m_path "data" becomes "data/a.txt". A rooted path, a drive path or one
// with a scheme replaces m_path altogether, by the rules of JoinFilePath.
LString LSubDirectory::Join(const char16_t* path) const {
  LString joined;
  JoinFilePath(joined, m_path.c_str(), path, u'/');
  return joined;
}

void LSubDirectory::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  LForwardScope scope;
  if (!scope) {
    file.reset();
    return;
  }
  // The joined string is a temporary that lives until this statement ends, so the pointer is valid
  // only during the call.
  Target()->OpenFile(file, Join(path).c_str(), mode);
}

void LSubDirectory::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = std::make_shared<LSubDirectory>(*this);
}

bool LSubDirectory::QueryState(LFileState* state, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return Target()->QueryState(state, Join(path).c_str());
}

void LSubDirectory::ListFiles(std::vector<LString>& names, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return;
  Target()->ListFiles(names, Join(path).c_str());
}

bool LSubDirectory::DeleteFile(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return Target()->DeleteFile(Join(path).c_str());
}

bool LSubDirectory::RenameFile(const char16_t* pathOld, const char16_t* pathNew) {
  LForwardScope scope;
  if (!scope) return false;
  return Target()->RenameFile(Join(pathOld).c_str(), Join(pathNew).c_str());
}

bool LSubDirectory::CreateDirectory(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return Target()->CreateDirectory(Join(path).c_str());
}

bool LSubDirectory::DeleteDirectory(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  return Target()->DeleteDirectory(Join(path).c_str());
}

// ---- Opening

std::shared_ptr<LPureFile> OpenFile(const char16_t* path, uint32_t mode) {
  // Goes through the hook, so replacing DefaultFileOpener redirects this function but not direct
  // calls of OpenURLFile.
  return DefaultFileOpener(path, mode);
}

std::shared_ptr<LPureFile> OpenURLFile(const char16_t* path, uint32_t mode) {
  std::shared_ptr<LPureFile> file;
  LURLSchemer::s_schemer.OpenFile(file, path, mode);
  return file;
}

// storage must not be null. A false result leaves it empty with its memory given back; a true one
// holds the bytes that were read.
bool ReadFileToBuffer(const std::shared_ptr<LArrayBufStorage>& storage, const std::shared_ptr<LPureFile>& file) {
  auto fail = [&storage]() {
    storage->clear();
    storage->shrink_to_fit();
    storage->RefreshPointers();
    return false;
  };
  storage->clear();
  // No file counts as an empty one, so the result alone does not tell the two apart.
  if (!file) return true;
  // A length is checked before anything is allocated for it. It bounds the
  // read but is not trusted for the allocation: the buffer grows toward it
  // as the data comes (from kFirstKnownBytes, doubling), so a file that
  // reports more than it holds costs no more memory than it gives.
  constexpr size_t kFirstKnownBytes = size_t(1) << 20;
  // A file that cannot seek has no length to go by (one served to the
  // engine and back reports 0 for an unknown length).
  int64_t length = file->IsSeekable() ? file->GetLength() : -1;
  if (length > static_cast<int64_t>(kMaxBufferBytes)) return fail();
  size_t limit = length < 0 ? kMaxBufferBytes : static_cast<size_t>(length);
  // A reported 3 MiB is read in buffers of 1, 2 and then 3 MiB, the last doubling being cut to the
  // limit. Without a length the sizes run 1024, 2048 and so on up to the cap. A length of 0 makes
  // size and limit 0, and the loop ends without a read.
  size_t size = length < 0 ? 1024 : std::min(limit, kFirstKnownBytes);
  if (!storage->SetBufferBytes(size)) return fail();
  size_t done = 0;
  for (;;) {
    // Read may deliver less than asked, so it is repeated until the buffer is full or it returns
    // 0, which is taken as the end.
    while (done < size) {
      uint32_t n = file->Read(storage->data() + done, static_cast<uint32_t>(size - done));
      if (n == 0) break;
      // Clamped so that done cannot pass size, even if Read reports more than was asked for.
      done += std::min<size_t>(n, size - done);
    }
    if (done < size) break;
    if (size == limit) {
      // A file without length that fills the cap is refused when it has more.
      if (length >= 0) break;
      // The probe goes to a local byte because the buffer is full; it tells a file of exactly the
      // cap from a longer one.
      uint8_t probe;
      if (file->Read(&probe, 1) == 0) break;
      return fail();
    }
    size = std::min(size * 2, limit);
    if (!storage->SetBufferBytes(size)) return fail();
  }
  // Cuts off the part of the buffer that was sized but not filled, then the pointers are refreshed
  // for the final size.
  storage->resize(done);
  storage->RefreshPointers();
  return true;
}

// ---- Path rules

void JoinFilePath(LString& result, const char16_t* directory, const char16_t* name, char16_t separator) {
  if (!directory || !*directory) {
    result = name ? LString(name) : LString();
    return;
  }
  if (!name || !*name) {
    result = LString(directory);
    return;
  }
  uint32_t rest = 0;
  // name is not empty here, so name[1] is at worst the terminator. Such a name is taken alone and
  // the directory is dropped.
  if (name[0] == separator || IsPathSeparator(name[0]) || name[1] == u':' || !SplitURLScheme(name, rest).empty()) {
    result = LString(name);
    return;
  }
  // All trailing separators go before one is added: "data//" and "a.txt" give "data/a.txt". A
  // directory of "/" shrinks to nothing and gets its separator back, giving "/a.txt".
  LString joined(directory);
  while (!joined.empty() && (joined.back() == separator || IsPathSeparator(joined.back()))) joined.pop_back();
  joined.push_back(separator);
  joined.append(name);
  result = std::move(joined);
}

LString SplitURLScheme(const char16_t* path, uint32_t& restIndex) {
  restIndex = 0;
  if (!path) return LString();
  for (uint32_t i = 0; path[i]; i++) {
    if (path[i] == u':' && path[i + 1] == u'/' && path[i + 2] == u'/') {
      restIndex = i + 3;
      return LString(path, i);
    }
  }
  return LString();
}

// Returns only elements that a separator ends. From "a/b/c.txt" successive calls give "a"
// (position 2) and "b" (position 4), then an empty string with position still 4, where "c.txt"
// begins. A leading separator also gives an empty string but moves the position, which tells the
// two apart.
LString NextPathElement(const char16_t* path, uint32_t& position) {
  uint32_t length = PathLength(path);
  if (position >= length) return LString();
  for (uint32_t j = position; j < length; j++) {
    if (IsPathSeparator(path[j])) {
      LString element(path + position, j - position);
      position = j + 1;
      return element;
    }
  }
  return LString();
}

// A negative start searches from 0; one at or past the end finds nothing.
int32_t FindPathDelimiter(const char16_t* path, int32_t start) {
  uint32_t length = PathLength(path);
  for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < length; i++)
    if (IsPathSeparator(path[i])) return static_cast<int32_t>(i);
  return -1;
}

// The index just after the last separator: 2 for "a/b.txt", 0 without a separator, and the length
// when the path ends in one.
int32_t PathFileNameIndex(const char16_t* path) {
  uint32_t length = PathLength(path);
  for (uint32_t i = length; i > 0; i--)
    if (IsPathSeparator(path[i - 1])) return static_cast<int32_t>(i);
  return 0;
}

int32_t PathExtensionIndex(const char16_t* path) {
  uint32_t length = PathLength(path);
  uint32_t name = static_cast<uint32_t>(PathFileNameIndex(path));
  // Stops at the start of the file name, so the dot in "a.d/file" is not taken for an extension.
  // Without a dot the result is the length, which makes PathExtensionOf return an empty string.
  for (uint32_t i = length; i > name; i--)
    if (path[i - 1] == u'.') return static_cast<int32_t>(i);
  return static_cast<int32_t>(length);
}

LString PathDirectoryOf(const char16_t* path) {
  int32_t k = PathFileNameIndex(path);
  // k - 1 leaves out the separator: "a/b.txt" gives "a". "/x" gives an empty string, the same as a
  // path with no directory.
  return k > 0 ? LString(path, static_cast<size_t>(k - 1)) : LString();
}

LString PathFileNameOf(const char16_t* path) {
  if (!path) return LString();
  return LString(path + PathFileNameIndex(path));
}

LString PathFileTitleOf(const char16_t* path) {
  if (!path) return LString();
  const char16_t* name = path + PathFileNameIndex(path);
  uint32_t length = PathLength(name);
  uint32_t dot = 0;  // just after the last '.'
  for (uint32_t i = length; i > 0; i--) {
    if (name[i - 1] == u'.') {
      dot = i;
      break;
    }
  }
  // "b.tar.gz" has dot = 6, and dropping that one dot leaves "b.tar". A name such as ".cfg" has
  // dot = 1 and so an empty title; a name without a dot is kept whole.
  uint32_t n = dot > 0 ? dot : length;
  if (n > 0 && name[n - 1] == u'.') n--;
  return LString(name, n);
}

LString PathExtensionOf(const char16_t* path) {
  if (!path) return LString();
  return LString(path + PathExtensionIndex(path));
}

}  // namespace Vantor
