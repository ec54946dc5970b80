// "File" and its native object.
#include "kavren/natives/io/ks_file.h"

#include <string>

#include "platform/path.h"
#include "system/s_date_time.h"
#include "system/s_file.h"
#include "system/s_parser_error.h"
#include "system/s_system.h"

namespace Kavren {

// Gives scripts a file object made of a path and a snapshot of what the file system last said
// about it. SetPath stores the path and calls Refresh, which fills the snapshot; the mode
// predicates, exists, length and lastModified answer from it without asking again. The natives
// that change the file system first pass MayChangeFileSystem, then act on the path and refresh the
// receiver. The list natives read the directory anew on each call.
ZSL_IMPLEMENT_NAMED_CLASS(KSFile, "Kavren::KSFile")
KS_NATIVE_CLASS_RECORD(KSFileClass, KSClass)

// Permission masks over the owner/group/other triples, and the kind bits.
namespace {
// In octal the three masks are 0111, 0444 and 0222, one bit in each triple. A test against a mask
// succeeds if any triple has the bit: mode 0040, readable by the group alone, counts as readable.
constexpr uint32_t kModeExecute = 0x49;
constexpr uint32_t kModeRead = 0x124;
constexpr uint32_t kModeWrite = 0x92;
constexpr uint32_t kModeDirectory = 0x80000000u;
constexpr uint32_t kModeHidden = 0x40000000u;
}  // namespace

// Goes through SetPath, so making a KSFile with a path already queries the file system.
KSFile::KSFile(KSClass* cls, const char16_t* path) : KSObject(cls, kKindOther, 0) { SetPath(path); }

// A null path is stored as an empty one. Refresh reads m_strPath, so it has to come second.
void KSFile::SetPath(const char16_t* path) {
  m_strPath = path ? path : u"";
  Refresh();
}

// The write rule of OutputStream and RandomAccessFile for the members that
// change the file system: with an environment that does not accept every
// folder, writes go only through its save directory (confined there), or
// nowhere without one, while delete, renameTo, mkdir and mkdirs act on the
// plain path. So they act only where the environment accepts any path, or
// where there is no environment, as before.
namespace {
bool MayChangeFileSystem() {
  MSystem::SEnvironmentInterface* environment = MSystem::SEnvironmentInterface::GetDefault();
  if (!environment) return true;
  return environment->CanOpenAllFileForWriting();
}
}  // namespace

// An empty path has no opener. Refresh, delete and the listings each handle the null result in
// their own way.
MSystem::SFileOpener* FindFileOpener(const MSystem::SString& path) {
  if (path.IsEmpty()) return nullptr;
  return MSystem::FindURLOpener(path.GetString(), false);
}

// Resets everything to "not there" first, so the early return leaves no values from an earlier
// state. Finding an opener is what makes the file exist; a failed status query only clears the
// flags, after which length and lastModified report 0.
void KSFile::Refresh() {
  m_strResolved = m_strPath;
  m_bExists = false;
  m_status.dwFlags = 0;
  MSystem::SFileOpener* opener = FindFileOpener(m_strPath);
  if (!opener) return;
  m_bExists = true;
  if (opener->GetFileStatus(m_strPath.GetString(), m_status) != 0) m_status.dwFlags = 0;
  // The resolved path falls back to the path as given when the opener cannot supply a real one.
  MSystem::SString real;
  if (opener->GetRealPath(real, m_strPath.GetString()) == 0) m_strResolved = real;
}

bool KSFile::ToString(MSystem::SString& text) {
  text = m_strPath;
  return true;
}

// Built from the path alone, so the duplicate takes its own fresh snapshot and may differ from the
// source if the file has changed since.
KSObject* KSFile::Duplicate(KSContext*) { return new KSFile(m_pClass, m_strPath.GetString()); }

// Gives an empty string if the platform cannot name the current folder.
MSystem::SString CurrentDirectoryPath() {
  MSystem::SString path;
  std::string utf8;
  if (platform::GetCurrentFolder(&utf8)) path.SetUTF8(utf8.data(), static_cast<int32_t>(utf8.size()));
  return path;
}

namespace {

KSFile* FileThis(KSContext* context, KSObject* self, const char16_t* member) {
  return CheckOwnThis<KSFile>(context, self, KSReceiverForm::kQualifiedFunction, u"File", member);
}

KSObject* Truth(KSContext* context, bool value) { return context->NewBoolean(value ? 1 : 0); }

// The native object already exists when the script constructor runs; this only gives it a path. A
// missing argument counts as an empty path.
KSObject* FileConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSFile* file = FileThis(context, self, u"<init>");
  if (!file) return nullptr;
  KSContext::SArgList args(arguments, static_cast<uint32_t>(count));
  MSystem::SString path;
  file->SetPath(args.GetString(path, 0, u"").GetString());
  return nullptr;
}

// The predicates over the mode word, one row each.
// The names of the predicates, for their receiver texts.
const char16_t* const kModeNames[] = {u"canExecute", u"canRead", u"canWrite", u"isDirectory", u"isFile", u"isHidden"};

// Name picks the text for receiver errors, Mask the bits, and Set whether they must be present or
// absent. isDirectory and isFile share one mask: for 0x800001ED the first is true and the second
// false. Without a status every predicate is false, so isFile is not simply the opposite of
// isDirectory.
template <int Name, uint32_t Mask, bool Set>
KSObject* ModeQuery(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, kModeNames[Name]);
  if (!file) return nullptr;
  if (!file->HasStatus()) return Truth(context, false);
  return Truth(context, ((file->GetStatus().dwAttribute & Mask) != 0) == Set);
}

// The snapshot decides both whether to try at all and whether to remove a directory or a file. The
// opener is looked up again, because the file may have gone since the last refresh.
KSObject* FileDelete(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, u"delete");
  if (!file) return nullptr;
  if (!file->Exists() || !MayChangeFileSystem()) return Truth(context, false);
  MSystem::SFileOpener* opener = FindFileOpener(file->GetPath());
  if (!opener) return Truth(context, false);
  const char16_t* path = file->GetPath().GetString();
  const int32_t result = file->HasMode(kModeDirectory) ? opener->RemoveDirectory(path) : opener->RemoveFile(path);
  // Runs after a failure too, so that the snapshot shows what is really there. It leaves m_strPath
  // unchanged, only the fields derived from it.
  file->Refresh();
  return Truth(context, result == 0);
}

KSObject* FileExists(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, u"exists");
  return file ? Truth(context, file->Exists()) : nullptr;
}

// Works on the resolved path. A path that starts with two backslashes or contains a colon is
// returned as it stands; others are joined to the current folder, so "data\a.txt" becomes that
// folder followed by "data\a.txt". The second character is read only when the first is a
// backslash, so an empty path is not read past its end.
KSObject* FileGetAbsolutePath(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, u"getAbsolutePath");
  if (!file) return nullptr;
  const MSystem::SString& resolved = file->GetResolvedPath();
  const char16_t* text = resolved.GetString();
  const bool absolute = (text[0] == u'\\' && text[1] == u'\\') || resolved.Find(u':') >= 0;
  if (absolute) return context->NewString(text);
  return context->NewString(CurrentDirectoryPath().CombinePath(text, u'\\').GetString());
}

KSObject* FileGetName(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, u"getName");
  if (!file) return nullptr;
  const MSystem::SString& path = file->GetPath();
  return context->NewString(path.GetString() + path.FindFileNameIndex(u'\\'));
}

// Takes the part of the path that getName leaves out, less one trailing separator: "dir\a.txt" is
// split into "dir\" and "a.txt", and the parent is "dir". A bare file name gives an empty string,
// not null.
KSObject* FileGetParent(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, u"getParent");
  if (!file) return nullptr;
  const MSystem::SString& path = file->GetPath();
  std::u16string parent(path.GetString(), path.FindFileNameIndex(u'\\'));
  if (!parent.empty() && (parent.back() == u'\\' || parent.back() == u'/')) parent.pop_back();
  return context->NewString(parent.c_str());
}

// Builds milliseconds since the start of 1970 from the date fields, with the time zone bias, in
// seconds, added at the end. With a bias of 0, 2 January 1970 00:00:01.500 gives (86400 + 1) *
// 1000 + 500 = 86401500. A file without a known write time gives 0.
KSObject* FileLastModified(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, u"lastModified");
  if (!file) return nullptr;
  const MSystem::FILE_STATUS& status = file->GetStatus();
  if (!(status.dwFlags & MSystem::statusHasLastWrite)) return context->NewInteger(0, 7);
  const MSystem::SDateTime& t = status.dateLastWrite;
  // Taking the difference of two day numbers makes the result independent of the day DateToDays
  // counts from.
  const int64_t days = MSystem::SDateTime::DateToDays(t.year, t.month, t.day) -
                       MSystem::SDateTime::DateToDays(1970, 1, 1);
  const int64_t bias = MSystem::GetTimeZoneInfo(nullptr, 0);
  const int64_t ms = (days * 86400 + t.second) * 1000 + int64_t(t.hour) * 3600000 + int64_t(t.minute) * 60000 +
                     t.millisecond + bias * 1000;
  return context->NewInteger(ms, 7);
}

KSObject* FileLength(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSFile* file = FileThis(context, self, u"length");
  if (!file) return nullptr;
  const MSystem::FILE_STATUS& status = file->GetStatus();
  // An unknown size is reported as 0, so a script cannot tell it from an empty file by this value
  // alone.
  const uint64_t length = (status.dwFlags & MSystem::statusHasSize) ? status.nFileSize : 0;
  return context->NewInteger(static_cast<int64_t>(length), 7);
}

// mkdir and mkdirs: the plain file system, then a refresh.
template <bool Parents>
KSObject* FileMakeDirectory(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // One body serves both natives: Parents selects CreateDirectories or the plain call for a single
  // folder. An empty path is refused before the file system is asked.
  KSFile* file = FileThis(context, self, Parents ? u"mkdirs" : u"mkdir");
  if (!file) return nullptr;
  if (file->GetPath().IsEmpty() || !MayChangeFileSystem()) return Truth(context, false);
  const char16_t* path = file->GetPath().GetString();
  const int32_t result =
      Parents ? MSystem::SFile::CreateDirectories(path) : MSystem::SFile::PlainCreateDirectory(path);
  file->Refresh();
  return Truth(context, result == 0);
}

KSObject* FileRenameTo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSFile* file = FileThis(context, self, u"renameTo");
  if (!file) return nullptr;
  KSObject* arg = count > 0 && arguments[0] ? arguments[0]->GetObject() : nullptr;
  // Checked here because the row declares the parameter as Object: null and objects of another
  // type both raise the NullPointerException.
  KSFile* dst = ks_cast<KSFile>(arg);
  if (!dst) return RaiseOnce(context, u"renameTo の引数が null です", u"NullPointerException");
  if (file->GetPath().IsEmpty() || !MayChangeFileSystem()) return Truth(context, false);
  // Only the paths are used, so neither file needs to have an opener. The receiver keeps its old
  // path after a successful rename, and the refresh then looks at that old name.
  const int32_t result = MSystem::SFile::PlainRenameFile(file->GetPath().GetString(), dst->GetPath().GetString());
  file->Refresh();
  return Truth(context, result == 0);
}

// The names of the directory, from its opener or else the plain file system.
void ListNames(const MSystem::SString& path, bool directories, MSystem::SObjectArray<MSystem::SString>& names) {
  MSystem::SFileOpener* opener = FindFileOpener(path);
  const char16_t* text = path.GetString();
  if (directories) {
    if (opener) opener->ListDirectories(names, text);
    else MSystem::SFile::PlainListDirectories(names, text);
  } else {
    if (opener) opener->ListFiles(names, text);
    else MSystem::SFile::PlainListFiles(names, text);
  }
}

// Stores the value at the next index; a failed store is dropped.
void Append(KSContext* context, KSObject* array, int64_t& index, KSObject* value) {
  // The index moves on only after a successful store, so a dropped value leaves no gap in the
  // array. The exception is cleared so that one bad entry does not end the listing.
  context->ReleaseObject(array->SetElementAt(context, index, value));
  if (context->HasException()) {
    context->ClearException();
    return;
  }
  ++index;
}

// list and listFiles: `wildcard` is null for every name.
KSObject* ListInto(KSContext* context, KSFile* file, const MSystem::SString* wildcard, bool filesOnly) {
  // listFiles fills the array with objects of the receiver's own class, list with strings.
  KSClass* elementClass = filesOnly ? file->GetObjectClass() : context->GetClassByPath(u"String");
  KSObject* array = context->NewArray(0x7FFFFFFF, elementClass);
  if (!array) return nullptr;
  int64_t index = 0;
  // Pass 0 reads the folders and pass 1 the files. list runs both, so folders come first;
  // listFiles starts at pass 1 and leaves folders out.
  for (int pass = filesOnly ? 1 : 0; pass < 2; ++pass) {
    MSystem::SObjectArray<MSystem::SString> names;
    ListNames(file->GetPath(), pass == 0, names);
    for (uint32_t i = 0; i < names.GetLength(); ++i) {
      const MSystem::SString* name = names.GetAt(i);
      // The listings give "." and ".." among the folders: no names of the
      // folder's own, and a script walking the tree would never end.
      if (!name || *name == u"." || *name == u"..") continue;
      // The wildcard is matched against the bare name, before the folder's path is joined to it.
      if (wildcard && !MSystem::MatchFileName(wildcard->GetString(), name->GetString())) continue;
      // Each KSFile made here takes its own snapshot, so listFiles queries the file system once
      // more for each file it returns, while list does not.
      KSObject* value =
          filesOnly ? static_cast<KSObject*>(new KSFile(elementClass,
                                                        file->GetPath().CombinePath(name->GetString(), u'\\').GetString()))
                    : context->NewString(name->GetString());
      Append(context, array, index, value);
    }
  }
  return array;
}

template <bool FilesOnly, bool Filtered>
KSObject* FileList(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSFile* file = FileThis(context, self, FilesOnly ? u"listFiles" : u"list");
  if (!file) return nullptr;
  MSystem::SString wildcard;
  // args are read only by the variants declared with a wildcard; the others pass null and so
  // accept every name.
  if (Filtered) KSContext::SArgList(arguments, static_cast<uint32_t>(count)).GetString(wildcard, 0, u"");
  return ListInto(context, file, Filtered ? &wildcard : nullptr, FilesOnly);
}

// The index supplies both the declared name and the name in receiver errors, so it must match the
// order of kModeNames and the mask beside it.
#define KS_MODE_ROW(index, mask, set) \
  {kModeNames[index], u"boolean", u"", ModeQuery<index, mask, set>, 0}

const KSNativeMember kFileConstructors[] = {{u"<init>", nullptr, u"String path", FileConstruct, 0}};

// list and listFiles have two rows each, told apart by their parameters and bound to different
// instances of FileList.
const KSNativeMember kFileMethods[] = {
    KS_MODE_ROW(0, kModeExecute, true),
    KS_MODE_ROW(1, kModeRead, true),
    KS_MODE_ROW(2, kModeWrite, true),
    {u"delete", u"boolean", u"", FileDelete, 0},
    {u"exists", u"boolean", u"", FileExists, 0},
    {u"getAbsolutePath", u"String", u"", FileGetAbsolutePath, 0},
    {u"getName", u"String", u"", FileGetName, 0},
    {u"getParent", u"String", u"", FileGetParent, 0},
    KS_MODE_ROW(3, kModeDirectory, true),
    KS_MODE_ROW(4, kModeDirectory, false),
    KS_MODE_ROW(5, kModeHidden, true),
    {u"lastModified", u"long", u"", FileLastModified, 0},
    {u"length", u"long", u"", FileLength, 0},
    {u"mkdir", u"boolean", u"", FileMakeDirectory<false>, 0},
    {u"mkdirs", u"boolean", u"", FileMakeDirectory<true>, 0},
    // "Object dst": the call matching would refuse anything but a File before
    // the native, whose own text names the wrong argument.
    {u"renameTo", u"boolean", u"Object dst", FileRenameTo, 0},
    {u"list", u"String[]", u"", FileList<false, false>, 0},
    {u"list", u"String[]", u"String wildcard", FileList<false, true>, 0},
    {u"listFiles", u"File[]", u"", FileList<true, false>, 0},
    {u"listFiles", u"File[]", u"String wildcard", FileList<true, true>, 0},
};

}  // namespace

// The prototype gets an empty path, for which Refresh finds no opener, so defining the class asks
// the file system for no status.
void KSFileClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetPrototypeObject(context, new KSFile(this, u""));
  DeclareConstructors(this, context, &tracer, kFileConstructors, RowCount(kFileConstructors));
  DeclareMethods(this, context, &tracer, kFileMethods, RowCount(kFileMethods));
}

}  // namespace Kavren
