// Engine files as Vantor files and directories, Vantor files as engine
// files, engine object references, and the engine's open function.
#include "vantor/vantor_engine_file.h"

#include <mutex>

#include "system/s_array.h"
#include "system/s_environment_variable.h"
#include "system/s_file.h"
#include "system/s_string.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

const char16_t* NonNull(const char16_t* path) { return path ? path : u""; }

// Each row: the Vantor bit, the engine bits it gives, the engine bit that
// gives it back. Permission bits 0x1ff travel shifted by 16.
struct FlagRow {
  uint32_t vantor, toEngine, fromEngine;
};
constexpr FlagRow kFlagRows[] = {
    {modeCreateFlag, MSystem::openCreate | MSystem::openWrite, MSystem::openCreate},
    {modeRead, MSystem::openRead | MSystem::openShareRead, MSystem::openRead},
    {modeWrite, MSystem::openWrite | MSystem::openShareWrite, MSystem::openWrite},
    {modeCreateDirsFlag, MSystem::openCreateDirectories, MSystem::openCreateDirectories},
    {modeStreamingFlag, 0x100, 0x100},
    {modeRegularFlag, MSystem::openRegularOnly, MSystem::openRegularOnly},
};

// File-state bits and the engine status bits for the same member.
constexpr uint32_t kEngineHidden = 0x40000000u;

// The casts keep the low eight bits, which is enough for every calendar value such as month 12 or
// second 59. Year and millisecond are assigned without a cast.
void FromEngineDate(LDateTime& date, const MSystem::SDateTime& engine) {
  date.year = engine.year;
  date.month = static_cast<uint8_t>(engine.month);
  date.day = static_cast<uint8_t>(engine.day);
  date.week = static_cast<uint8_t>(engine.dayOfWeek);
  date.hour = static_cast<uint8_t>(engine.hour);
  date.minute = static_cast<uint8_t>(engine.minute);
  date.second = static_cast<uint8_t>(engine.second);
  date.msec = engine.millisecond;
}

void ToEngineDate(MSystem::SDateTime& engine, const LDateTime& date) {
  engine.year = date.year;
  engine.month = date.month;
  engine.day = date.day;
  engine.dayOfWeek = date.week;
  engine.hour = date.hour;
  engine.minute = date.minute;
  engine.second = date.second;
  engine.millisecond = date.msec;
}

}  // namespace

// Adds up the engine bits of every row whose Vantor bit is set, so several rows may apply at once.
// Permission bits 0x1a4, for example, become 0x01a40000. The trip there and back is not exact:
// modeCreateFlag alone also sets openWrite, and FromEngineOpenFlags then returns modeCreateFlag
// together with modeWrite.
uint32_t ToEngineOpenFlags(uint32_t flags) {
  uint32_t engine = (flags & modePermissionMask) << 16;
  for (const FlagRow& row : kFlagRows)
    if (flags & row.vantor) engine |= row.toEngine;
  return engine;
}

// Undoes the shift and looks at the fromEngine column only. The share bits that ToEngineOpenFlags
// adds are in no row's fromEngine entry, so they need no Vantor counterpart.
uint32_t FromEngineOpenFlags(uint32_t flags) {
  uint32_t vantor = (flags >> 16) & modePermissionMask;
  for (const FlagRow& row : kFlagRows)
    if (flags & row.fromEngine) vantor |= row.vantor;
  return vantor;
}

// Copies a member only when the engine flags it as present; the others keep whatever state held
// before. Callers must therefore test the matching bit in state.fields before they read a member.
void FromEngineFileStatus(LFileState& state, const MSystem::FILE_STATUS& status) {
  uint32_t fields = 0;
  if (status.dwFlags & MSystem::statusHasAttribute) {
    fields |= stateHasAttribute;
    // This assignment drops the old attributes and has to come before the two lines that add the
    // directory and hidden bits. Other bits of the engine word are left out.
    state.attributes = status.dwAttribute & modePermissionMask;
    if (status.dwAttribute & MSystem::attributeDirectory) state.attributes |= attrDirectory;
    if (status.dwAttribute & kEngineHidden) state.attributes |= attrHidden;
  }
  if (status.dwFlags & MSystem::statusHasSize) {
    fields |= stateHasFileSize;
    state.fileSizeInBytes = status.nFileSize;
  }
  if (status.dwFlags & MSystem::statusHasLastAccess) {
    fields |= stateHasAccessedDate;
    FromEngineDate(state.dateAccessed, status.dateLastAccess);
  }
  if (status.dwFlags & MSystem::statusHasLastWrite) {
    fields |= stateHasModifiedDate;
    FromEngineDate(state.dateModified, status.dateLastWrite);
  }
  if (status.dwFlags & MSystem::statusHasCreation) {
    fields |= stateHasCreatedDate;
    FromEngineDate(state.dateCreated, status.dateCreation);
  }
  state.fields = fields;
}

// Mirror of FromEngineFileStatus: each stateHas bit decides whether its member is written and its
// status bit set. Members without the bit keep their old contents, so the receiver has to go by
// dwFlags.
void ToEngineFileStatus(MSystem::FILE_STATUS& status, const LFileState& state) {
  uint32_t flags = 0;
  if (state.fields & stateHasAttribute) {
    flags |= MSystem::statusHasAttribute;
    status.dwAttribute = state.attributes & modePermissionMask;
    if (state.attributes & attrDirectory) status.dwAttribute |= MSystem::attributeDirectory;
    if (state.attributes & attrHidden) status.dwAttribute |= kEngineHidden;
  }
  if (state.fields & stateHasFileSize) {
    flags |= MSystem::statusHasSize;
    status.nFileSize = state.fileSizeInBytes;
  }
  if (state.fields & stateHasAccessedDate) {
    flags |= MSystem::statusHasLastAccess;
    ToEngineDate(status.dateLastAccess, state.dateAccessed);
  }
  if (state.fields & stateHasModifiedDate) {
    flags |= MSystem::statusHasLastWrite;
    ToEngineDate(status.dateLastWrite, state.dateModified);
  }
  if (state.fields & stateHasCreatedDate) {
    flags |= MSystem::statusHasCreation;
    ToEngineDate(status.dateCreation, state.dateCreated);
  }
  status.dwFlags = flags;
}

// ---- LQLN4File

LQLN4File::~LQLN4File() { delete m_file; }

// Passing null through lets the callers wrap the result of an engine open or duplicate directly,
// without testing it first.
std::shared_ptr<LQLN4File> MakeQLN4File(MSystem::SFileInterface* file) {
  return file ? std::make_shared<LQLN4File>(file) : nullptr;
}

// A missing file or a null buffer counts as zero bytes transferred, so the engine file is not
// called with either.
uint32_t LQLN4File::Read(void* buffer, uint32_t bytes) { return m_file && buffer ? m_file->Read(buffer, bytes) : 0; }

uint32_t LQLN4File::Write(const void* data, uint32_t bytes) { return m_file && data ? m_file->Write(data, bytes) : 0; }

// The second argument of the engine's Seek is the origin: 0 counts from the start here, and Skip
// passes 1 to count from the current position. SVantorFile::Seek reads the same numbers in the
// other direction.
void LQLN4File::Seek(int64_t position) {
  if (m_file) m_file->Seek(position, 0);
}

void LQLN4File::Skip(int64_t distance) {
  if (m_file) m_file->Seek(distance, 1);
}

bool LQLN4File::IsSeekable() { return m_file && m_file->IsSeekable(); }

int64_t LQLN4File::GetPosition() { return m_file ? static_cast<int64_t>(m_file->GetPosition()) : 0; }

int64_t LQLN4File::GetLength() { return m_file ? static_cast<int64_t>(m_file->GetLength()) : 0; }

void LQLN4File::Truncate() {
  if (m_file) m_file->SetEndOfFile();
}

void LQLN4File::GetFilePath(LString& path) {
  // Steps to the SFileOpener part first, as the file cast starts from there. The result is null
  // for engine files that are not an SFile, and those get an empty path.
  auto* system = m_file ? MSystem::zsl_file_cast<MSystem::SFile>(static_cast<MSystem::SFileOpener*>(m_file)) : nullptr;
  if (system) {
    const MSystem::SString& name = system->GetFileName();
    path = LString(name.GetString(), name.GetLength());
  } else {
    path = LString();
  }
}

// Replaces the caller's pointer in every outcome, so a file left over from an earlier call cannot
// be mistaken for the result.
void LQLN4File::OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) {
  // An engine file may itself be an SVantorFile whose directory is another LQLN4File, so path
  // calls can pass from one side to the other. The path operations of both classes create this
  // scope first and give their failure result when it tests false.
  LForwardScope scope;
  if (!scope) {
    file.reset();
    return;
  }
  // A null path goes to the engine as an empty string. The mode is translated on the way in, and a
  // failed open arrives as null and stays null.
  file = m_file ? MakeQLN4File(m_file->OpenFile(NonNull(path), ToEngineOpenFlags(mode))) : nullptr;
}

void LQLN4File::Duplicate(std::shared_ptr<LDirectory>& directory) {
  directory = m_file ? MakeQLN4File(m_file->Duplicate()) : nullptr;
}

// Fills state only after the engine has answered with 0; on any failure the caller's state is left
// untouched.
bool LQLN4File::QueryState(LFileState* state, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  if (!m_file || !state) return false;
  // Starts from zero so that no flag is set unless the engine sets it; FromEngineFileStatus copies
  // members by those flags.
  MSystem::FILE_STATUS status{};
  if (m_file->GetFileStatus(NonNull(path), status) != 0) return false;
  FromEngineFileStatus(*state, status);
  return true;
}

// Appends to names without clearing them, so a caller can collect several directories in one
// vector. A refused scope or a missing file adds nothing.
void LQLN4File::ListFiles(std::vector<LString>& names, const char16_t* path) {
  LForwardScope scope;
  if (!scope) return;
  if (!m_file) return;
  MSystem::SObjectArray<MSystem::SString> directories, files;
  m_file->ListDirectories(directories, NonNull(path));
  m_file->ListFiles(files, NonNull(path));
  for (auto* list : {&directories, &files}) {
    // Entries may be null and are skipped. The stored length is passed along, so the name is not
    // measured again.
    for (uint32_t i = 0; i < list->GetLength(); i++)
      if (const MSystem::SString* name = list->GetAt(i)) names.emplace_back(name->GetString(), name->GetLength());
  }
}

// The tests run from left to right, so the engine is reached only with a granted scope and an
// existing file. The engine's 0 for success becomes true; the three methods below work the same
// way.
bool LQLN4File::DeleteFile(const char16_t* path) {
  LForwardScope scope;
  return scope && m_file && m_file->RemoveFile(NonNull(path)) == 0;
}

bool LQLN4File::RenameFile(const char16_t* pathOld, const char16_t* pathNew) {
  LForwardScope scope;
  return scope && m_file && m_file->RenameFile(NonNull(pathOld), NonNull(pathNew)) == 0;
}

bool LQLN4File::CreateDirectory(const char16_t* path) {
  LForwardScope scope;
  return scope && m_file && m_file->CreateDirectory(NonNull(path), 0) == 0;
}

bool LQLN4File::DeleteDirectory(const char16_t* path) {
  LForwardScope scope;
  return scope && m_file && m_file->RemoveDirectory(NonNull(path)) == 0;
}

// ---- SVantorFile

SFILE_IMPLEMENT_NAMED_CLASS(SVantorFile, "Vantor::SVantorFile")

MSystem::SFileInterface* SVantorFile::OpenFile(const char16_t* path, uint32_t flags) {
  LForwardScope scope;
  if (!scope) return nullptr;
  LDirectory* directory = Directory();
  if (!directory) return nullptr;
  std::shared_ptr<LPureFile> file;
  // The engine's flags are turned back into Vantor's before the call, since the directory knows
  // only those.
  directory->OpenFile(file, path, FromEngineOpenFlags(flags));
  // The new server shares ownership of the opened file and is handed to the caller as a raw
  // pointer. When nothing was opened, no server is created.
  return file ? new SVantorFile(std::move(file)) : nullptr;
}

bool SVantorFile::IsExistingFile(const char16_t* path) {
  LForwardScope scope;
  if (!scope) return false;
  LDirectory* directory = Directory();
  return directory && directory->IsExisting(path);
}

int32_t SVantorFile::GetFileStatus(const char16_t* path, MSystem::FILE_STATUS& status) {
  LForwardScope scope;
  if (!scope) return 1;
  LDirectory* directory = Directory();
  // Starts with no field bits, so whatever QueryState does not report is not passed on as present.
  // status is written only after success.
  LFileState state{};
  if (!directory || !directory->QueryState(&state, path)) return 1;
  ToEngineFileStatus(status, state);
  return 0;
}

// A Vantor directory returns files and sub-directories in one list, while the engine asks for them
// separately. The state of each name is therefore queried to sort it, at the cost of one
// QueryState per entry in each of the two listings.
void SVantorFile::ListKinds(MSystem::SObjectArray<MSystem::SString>& names, const char16_t* path, bool directories) {
  // Comes before the scope and directory tests, so that an early return leaves an empty array and
  // not the names of an earlier call.
  names.RemoveAll();
  LForwardScope scope;
  if (!scope) return;
  LDirectory* directory = Directory();
  if (!directory) return;
  std::vector<LString> found;
  directory->ListFiles(found, path);
  for (const LString& name : found) {
    LString full;
    // The state has to be asked for with the listed path in front, while the array receives the
    // bare name. Listing "a" with an entry "b.txt" queries the joined path and adds "b.txt".
    JoinFilePath(full, NonNull(path), name.c_str(), u'/');
    LFileState state{};
    // An entry whose state cannot be read, or comes without attributes, cannot be sorted and
    // appears in neither listing.
    if (!directory->QueryState(&state, full.c_str()) || !(state.fields & stateHasAttribute)) continue;
    // Keeps an entry when its directory bit equals the wanted kind. For a plain file and
    // directories true, false != true holds and the entry is skipped.
    if (((state.attributes & attrDirectory) != 0) != directories) continue;
    names.Add(new MSystem::SString(name.c_str(), static_cast<int32_t>(name.size())));
  }
}

void SVantorFile::ListFiles(MSystem::SObjectArray<MSystem::SString>& files, const char16_t* path) {
  ListKinds(files, path, false);
}

void SVantorFile::ListDirectories(MSystem::SObjectArray<MSystem::SString>& directories, const char16_t* path) {
  ListKinds(directories, path, true);
}

// Copies the shared pointer, so the served file lives until the last of its servers is gone, and
// deleting one of them leaves the others usable.
MSystem::SFileInterface* SVantorFile::Duplicate() { return new SVantorFile(m_file); }

bool SVantorFile::IsSeekable() { return m_file && m_file->IsSeekable(); }

// A negative length is cut to 0 before the cast; -1 would otherwise reach the engine as
// 18446744073709551615. GetPosition does the same.
uint64_t SVantorFile::GetLength() {
  int64_t length = m_file ? m_file->GetLength() : 0;
  return length < 0 ? 0 : static_cast<uint64_t>(length);
}

uint64_t SVantorFile::Seek(int64_t distance, int32_t method) {
  if (!m_file) return 0;
  switch (method) {
    case 0: m_file->Seek(distance); break;
    case 1: m_file->Skip(distance); break;
    // The sum is formed in unsigned arithmetic, where overflow wraps and is defined. With length
    // 100 and distance -10 it gives 90.
    case 2: m_file->Seek(static_cast<int64_t>(static_cast<uint64_t>(m_file->GetLength()) + static_cast<uint64_t>(distance))); break;
    default: break;
  }
  return GetPosition();
}

uint64_t SVantorFile::GetPosition() {
  int64_t position = m_file ? m_file->GetPosition() : 0;
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

int32_t SVantorFile::SetEndOfFile() {
  if (m_file) m_file->Truncate();
  return 0;
}

uint32_t SVantorFile::Read(void* buffer, uint32_t bytes) { return m_file ? m_file->Read(buffer, bytes) : 0; }

uint32_t SVantorFile::Write(const void* data, uint32_t bytes) { return m_file ? m_file->Write(data, bytes) : 0; }

// ---- References

bool LReference::AttachOwned(ZSLObject* object) {
  // Whatever the result, the caller has given object up after this call: it belongs to the holder
  // on true and has been deleted on false, unless it was null.
  if (!object) return false;
  auto* holder = new MSystem::SSmartObject(object);
  if (!holder) {
    delete object;
    return false;
  }
  SetReference(holder);
  return true;
}

std::shared_ptr<LReference> MakeReference(MSystem::SObject* object) { return std::make_shared<LReference>(object); }

// Uses the aliasing constructor: the result takes over the control block of object but points at
// its LReference part, which can lie at another address because Object is the second base. The
// cast comes first, so a failed one returns before anything is moved.
std::shared_ptr<LReference> ReferenceOf(std::shared_ptr<Object>&& object) {
  auto* reference = dynamic_cast<LReference*>(object.get());
  if (!reference) return nullptr;
  return std::shared_ptr<LReference>(std::move(object), reference);
}

std::shared_ptr<LReference> ReferenceOfNative(LObject* object) {
  auto* native = dynamic_cast<LNativeObj*>(object);
  if (!native) return nullptr;
  // A copy is made because ReferenceOf moves from its argument; the script object keeps its own
  // share.
  std::shared_ptr<Object> held = native->m_native;
  return ReferenceOf(std::move(held));
}

std::shared_ptr<LReference> ReferenceOfNative(LObject* object, const std::u16string& name) {
  if (!object) return nullptr;
  std::shared_ptr<Object> held;
  object->GetNativeObjectAs(held, name);
  // An empty held is fine here: the dynamic_cast in ReferenceOf yields null for it and the result
  // is null.
  return ReferenceOf(std::move(held));
}

// ---- The engine's open function and include directories

namespace {

// A write that the settings object refuses outside its mounts: the engine
// opened nothing, and the scheme table may not open a plain file either.
bool RefusedWrite(uint32_t engineMode) {
  // Without a settings object nothing counts as refused. The test is on the translated bits, so
  // modeCreateFlag without modeWrite is covered too, because its row adds openWrite.
  MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault;
  return settings && (engineMode & MSystem::openWrite) && !settings->CanOpenAllFileForWriting();
}

}  // namespace

std::shared_ptr<LPureFile> OpenEngineFile(const char16_t* path, uint32_t mode) {
  const uint32_t engineMode = ToEngineOpenFlags(mode);
  if (path && *path) {
    if (std::shared_ptr<LQLN4File> file = MakeQLN4File(MSystem::OpenFile(path, engineMode))) return file;
  }
  if (RefusedWrite(engineMode)) {
    // Only schemes of their own: "" and "file" are the standard files the
    // settings just refused.
    uint32_t rest = 0;
    // The shared pointer keeps the directory alive while its type is tested. An unknown scheme
    // ends the open in the same way as the standard file directory does.
    const std::shared_ptr<LDirectory> directory = LURLSchemer::s_schemer.FindDirectory(SplitURLScheme(path, rest));
    if (!directory || dynamic_cast<LStdFileDirectory*>(directory.get())) return nullptr;
  }
  // Passes the untranslated mode, since the URL open expects Vantor's flags and not the engine's.
  return OpenURLFile(path, mode);
}

void InstallEngineFileOpener() {
  // Once per process: every manager's start-up calls it, and a later call
  // must not undo an opener put in place since.
  static std::once_flag once;
  // Callers arriving at the same time wait in call_once until the assignment is done, so each of
  // them returns with the opener installed.
  std::call_once(once, [] { DefaultFileOpener = OpenEngineFile; });
}

// Cuts the text at each ';' and at the terminator, so the last piece needs no separator after it.
// For "a;;b" it adds "a", skips the empty piece between the separators and adds "b". Pieces are
// taken as they stand, with any spaces.
void AddIncludeDirectories(LVirtualMachine* vm, const char16_t* text) {
  if (!vm || !text) return;
  LDirectories& directories = vm->GetSourceProducer().m_directories;
  const char16_t* piece = text;
  for (const char16_t* p = text;; p++) {
    if (*p == u';' || *p == 0) {
      if (p > piece) directories.AddDirectory(std::make_shared<LSubDirectory>(nullptr, LString(piece, p - piece).c_str()));
      // The terminator is tested only after its piece has been added, and before piece moves on,
      // so the loop does not read past the end.
      if (*p == 0) break;
      piece = p + 1;
    }
  }
}

void AddIncludeDirectoriesFromEnvironment(LVirtualMachine* vm) {
  MSystem::SString value;
  MSystem::GetEnvironmentVariableString(u"VANTOR_INCLUDE_PATH", value);
  // An empty value is ignored. A null vm needs no test here because AddIncludeDirectories makes
  // it.
  if (value.GetLength()) AddIncludeDirectories(vm, value.GetString());
}

}  // namespace Vantor
