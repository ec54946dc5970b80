// "QivFileArchiver" over Kolmo::MGLArchiveFile.
#include "kavren/natives/io/ks_qiv_file_archiver.h"

#include <cstring>
#include <string>

#include "kavren/ks_array.h"
#include "kavren/ks_date.h"
#include "system/s_parser_error.h"
#include "zsl/mgl_archive_file.h"

namespace Kavren {

// Lets scripts read and build archives through a MGLArchiveFile held in a native wrapper. A script
// opens or creates an archive on a file object, moves through directories and entries with the
// descend and ascend calls, and closes it; path based calls open, test and list files directly. On
// a successful open the archive's wrapper gains an attachment that shares the file, and Close
// removes it again. FileInfo objects carry entry data both ways: AddInfoEntry packs them into
// directory records for writing, and GetCurrentFileInfo fills one from the current entry.
KS_IMPLEMENT_OWNER_CLASS(KSQivFileArchiverClass, KSDerivedClassOf<KSFileWrapperClass>,
                         "Kavren::KSQivFileArchiverClass")
KS_IMPLEMENT_OWNER_CLASS(KSQivFileArchiverClass::KSFileInfoClass, KSClass,
                         "Kavren::KSQivFileArchiverClass::KSFileInfoClass")

namespace {

using Kolmo::MGLArchiveFile;

const KSWrapperReceiver kReceiver = {u"QivFileArchiver", nullptr, nullptr};

MGLArchiveFile* ArchiveOf(KSContext* context, KSObject* self) {
  // Raises for a wrong receiver and gives null, on which each native returns at once. The runtime
  // class checked here is what makes the static_cast below valid.
  if (!CheckWrapperThis(context, self, &MGLArchiveFile::m_RuntimeClass, kReceiver)) return nullptr;
  return static_cast<MGLArchiveFile*>(AsFileInterface(KSNativeObject::GetNativeObjectOf(self)));
}

// Takes a plain bool, so callers compare the archive's result code with 0 themselves.
KSObject* Truth(KSContext* context, bool value) { return context->NewBoolean(value ? 1 : 0); }

// The archive reads and writes the file it was opened on: it keeps a
// wrapper of its own that shares the file (so "close" of the script's
// RandomAccessFile, or of another copy, leaves the file to the archive
// until the archive is closed or released).
void KeepArchiveFile(KSObject* self, KSNativeObject* holder) {
  auto* keeper = new KSNativeObject(*holder);
  ks_cast<KSNativeObject>(self->GetObject())->AddAttachment(keeper);
  // Drops the creator's reference only after the attachment is registered. Released earlier, the
  // new wrapper could be destroyed before the archive's wrapper held it.
  KSObject::ReleaseWithoutContext(keeper);
}

// The RandomAccessFile argument: its wrapper and file, or null after raising.
KSNativeObject* FileArgument(KSContext* context, KSObject** arguments, int32_t count,
                             MSystem::SFileInterface*& file) {
  // A missing argument, an object that is not a native wrapper and a wrapper without a file all
  // end in the same NullPointerException. On success file is borrowed from the returned wrapper.
  auto* wrapper = ks_cast<KSNativeObject>(count > 0 && arguments[0] ? arguments[0]->GetObject() : nullptr);
  file = wrapper ? AsFileInterface(wrapper->GetNativeObject()) : nullptr;
  if (!file) {
    RaiseOnce(context, u"引数が null です", u"NullPointerException");
    return nullptr;
  }
  return wrapper;
}

// Writes the lowest byte first whatever the machine's own byte order is: the value 0x1234 in 2
// bytes gives 34 12. Bits above the given width are dropped.
void PutWord(uint8_t* at, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}
// The inverse of PutWord. Each byte is widened to 64 bits before the shift, so shifts past 31 keep
// their bits. The bytes E8 07 give 0x07E8, which is 2024.
uint64_t GetWord(const uint8_t* at, uint32_t bytes) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value |= uint64_t(at[i]) << (8 * i);
  return value;
}

int64_t IntegerMember(KSContext* context, KSObject* object, const char16_t* name) {
  KSObject* member = object->GetMember(context, name);
  int64_t value = 0;
  KSObject* target = member ? member->GetObject() : nullptr;
  // A member that is absent or not an integer counts as 0. The exception state is cleared below as
  // well, so one bad member does not abort the whole directory list.
  if (!target || !target->AsInteger(value)) value = 0;
  context->ReleaseObject(member);
  if (context->HasException()) context->ClearException();
  return value;
}

// A FileInfo element as a directory entry of the list.
void AddInfoEntry(KSContext* context, MGLArchiveFile::Directory& list, KSObject* info) {
  // The record starts zeroed, so fields not written here stay 0: bytes 16 to 23, and the time at
  // 24 to 31 when the element has no Date. The offsets are the record's layout and must not shift.
  uint8_t record[MGLArchiveFile::kRecordSize] = {};
  PutWord(record + 0, uint64_t(IntegerMember(context, info, u"nBytes")), 8);
  // The UTF-8 name flag is added whatever the script put in nAttribute. The cast keeps the low 32
  // bits, so a code that a script sees as negative is stored with its bits unchanged: -1 becomes
  // FF FF FF FF.
  PutWord(record + 8, uint32_t(IntegerMember(context, info, u"nAttribute")) | MGLArchiveFile::attrUTF8Name, 4);
  PutWord(record + 12, uint32_t(IntegerMember(context, info, u"nEncodeType")), 4);
  KSObject* member = info->GetMember(context, u"dtFileTime");
  if (auto* date = ks_cast<KSDate>(member ? member->GetObject() : nullptr)) {
    const MSystem::SDateTime& t = date->GetRecord();
    // Seven fields fill eight bytes, with the year split low byte first. The order must match the
    // one GetCurrentFileInfo reads. Milliseconds have no place here and are lost.
    const uint8_t time[8] = {uint8_t(t.second), uint8_t(t.minute), uint8_t(t.hour),  uint8_t(t.day),
                             uint8_t(t.dayOfWeek), uint8_t(t.month), uint8_t(t.year), uint8_t(uint16_t(t.year) >> 8)};
    std::memcpy(record + 24, time, 8);
  }
  context->ReleaseObject(member);
  // Announces the length of the zeroed extra block passed to AddEntry; the two must agree.
  PutWord(record + 32, MGLArchiveFile::kMinimumExtra, 4);
  const uint8_t extra[MGLArchiveFile::kMinimumExtra] = {};
  MSystem::SString name;
  bool failed = false;
  context->GetStringMember(name, info, u"strFilename", u"", &failed);
  if (context->HasException()) context->ClearException();
  list.AddEntry(name.GetString(), record, extra);
}

void FillList(KSContext* context, MGLArchiveFile::Directory& list, KSObject* arrayArgument) {
  // Cleared first, so a null argument or one that is not an array leaves a valid empty list.
  list.Reset();
  auto* array = ks_cast<KSArray>(arrayArgument ? arrayArgument->GetObject() : nullptr);
  if (!array) return;
  const int64_t count = array->GetElementCount();
  for (int64_t i = 0; i < count; ++i) {
    KSObject* element = array->GetElementAt(context, i);
    // Null elements are skipped, so the list can be shorter than the array. The element is
    // released only after its entry is added, because info is reached through it.
    if (KSObject* info = element ? element->GetObject() : nullptr) AddInfoEntry(context, list, info);
    context->ReleaseObject(element);
  }
}

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"QivFileArchiver");
  if (!wrapper) return nullptr;
  if (auto* archive = new MGLArchiveFile) wrapper->SetNativeObject(AsEngineObject(archive));
  return nullptr;
}

KSObject* OpenArchive(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  MSystem::SFileInterface* file = nullptr;
  KSNativeObject* holder = FileArgument(context, arguments, count, file);
  if (!holder) return nullptr;
  // The file is attached only after the open succeeds, so a failed open returns false and leaves
  // the wrapper's attachments as they were.
  if (archive->Open(file, false, 0, nullptr) != 0) return Truth(context, false);
  KeepArchiveFile(self, holder);
  return Truth(context, true);
}

KSObject* CreateArchive(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  MSystem::SFileInterface* file = nullptr;
  KSNativeObject* holder = FileArgument(context, arguments, count, file);
  if (!holder) return nullptr;
  MGLArchiveFile::Directory list;
  // The list is built before the archive is opened, since Open takes it as the root directory.
  // Without a second argument an empty list is passed, not a null one.
  FillList(context, list, count > 1 ? arguments[1] : nullptr);
  if (archive->Open(file, false, MGLArchiveFile::modeWriter, &list) != 0) return Truth(context, false);
  KeepArchiveFile(self, holder);
  return Truth(context, true);
}

KSObject* Close(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  auto* wrapper = ks_cast<KSNativeObject>(self->GetObject());
  // The attachment whose engine object is the archive's file.
  MSystem::SFileInterface* file = archive->GetUnderlyingFile();
  // Both the file and its holder are looked up while the archive is still open, because the file
  // is the key for finding the attachment.
  KSNativeObject* holder = file ? wrapper->FindAttachmentOf(AsEngineObject(file)) : nullptr;
  archive->CloseArchive();
  // Comes after CloseArchive, so the shared file stays held while the archive finishes with it.
  if (holder) wrapper->RemoveAttachment(context, holder);
  return nullptr;
}

// Fills text and always returns null; callers ignore the result. A missing argument gives an empty
// text, and a negative count is treated as no arguments. With slashes set, a/b becomes a\b, the
// separator used for archive paths.
KSObject* TextArgument(KSObject** arguments, int32_t count, uint32_t index, MSystem::SString& text,
                       bool slashes = false) {
  KSContext::SArgList(arguments, count > 0 ? uint32_t(count) : 0).GetString(text, index, u"");
  if (slashes) text.ReplaceChar(u'/', u'\\');
  return nullptr;
}

KSObject* DescendDirectory(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  MSystem::SString name;
  TextArgument(arguments, count, 0, name);
  // The null list marks entry into an existing directory; CreateDirectory makes the same call with
  // a list. The name is passed as written, without the slash conversion done for paths.
  return Truth(context, archive->EnterDirectory(name.GetString(), nullptr) == 0);
}

KSObject* CreateDirectory(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  // Only an archive that is being built can gain directories. Otherwise the answer is false,
  // before the arguments are read or a list is made.
  if (!archive->IsBuilding()) return Truth(context, false);
  MSystem::SString name;
  TextArgument(arguments, count, 0, name);
  MGLArchiveFile::Directory list;
  FillList(context, list, count > 1 ? arguments[1] : nullptr);
  return Truth(context, archive->EnterDirectory(name.GetString(), &list) == 0);
}

KSObject* AscendDirectory(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  return archive ? Truth(context, archive->LeaveDirectory() == 0) : nullptr;
}

KSObject* DescendFile(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  MSystem::SString name, password;
  TextArgument(arguments, count, 0, name);
  // An absent or null password reaches OpenEntry as a null pointer, so it stays distinct from a
  // text given by the script.
  const bool hasPassword = count > 1 && arguments[1] && arguments[1]->GetObject();
  if (hasPassword) TextArgument(arguments, count, 1, password);
  const bool stream = count > 2 && KSContext::SArgList(arguments, uint32_t(count)).GetBoolean(2, false);
  return Truth(context,
               archive->OpenEntry(name.GetString(), hasPassword ? password.GetString() : nullptr, stream ? 1 : 0) == 0);
}

KSObject* AscendFile(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  return archive ? Truth(context, archive->CloseEntry() == 0) : nullptr;
}

KSObject* GetCurrentFileInfo(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  const MGLArchiveFile::ENTRY* entry = archive->GetCurrentEntry();
  // Without a current entry the script gets null and no exception, so it can use this call to test
  // whether an entry is open.
  if (!entry) return nullptr;
  KSObject* info = context->CreateInstanceByTypeName(u"QivFileArchiver.FileInfo");
  if (!info) return nullptr;
  const char* name = entry->name ? entry->name : "";
  // Skips a UTF-8 byte order mark so that it does not become the first character of strFilename.
  // The comparison stops at the terminator, so names shorter than 3 bytes are not read past their
  // end.
  if (std::strncmp(name, "\xEF\xBB\xBF", 3) == 0) name += 3;
  MSystem::SString text;
  text.SetUTF8(name, -1);
  context->SetIntegerMember(info, u"nBytes", int64_t(entry->GetLength()));
  context->SetIntegerMember(info, u"nAttribute", entry->GetAttributes());
  context->SetIntegerMember(info, u"nEncodeType", entry->GetEncoding());
  KSObject* member = info->GetMember(context, u"dtFileTime");
  // The time is written into the record of the FileInfo's own dtFileTime member. If that member is
  // not a Date, the time is left out and the other members are still filled.
  if (auto* date = ks_cast<KSDate>(member ? member->GetObject() : nullptr)) {
    const uint8_t* t = entry->GetTime();
    MSystem::SDateTime& d = date->GetRecord();
    d.second = t[0];
    d.minute = t[1];
    d.hour = t[2];
    d.day = t[3];
    d.dayOfWeek = t[4];
    d.month = t[5];
    // The year is the only two byte field: E8 07 gives 2024. The entry stores no milliseconds, so
    // that field is set to 0.
    d.year = int16_t(GetWord(t + 6, 2));
    d.millisecond = 0;
  }
  context->ReleaseObject(member);
  context->SetStringMember(info, u"strFilename", text.GetString());
  return info;
}

KSObject* OpenFile(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  MSystem::SString path;
  TextArgument(arguments, count, 0, path, true);
  MSystem::SFileInterface* file = archive->OpenFile(path.GetString(), MSystem::openRead | MSystem::openShareRead);
  // The class is looked up only when the file opened, so one null test covers both failures. The
  // delete then frees a file that no wrapper has taken, and does nothing when the file is null.
  KSClass* cls = file ? context->GetClassByPath(u"RandomAccessFile") : nullptr;
  if (!cls) {
    delete file;
    return nullptr;
  }
  auto* wrapper = new KSNativeObject(nullptr, cls);
  // From here the file belongs to the new RandomAccessFile wrapper and must not be deleted by this
  // function.
  wrapper->SetNativeObject(AsEngineObject(file));
  return wrapper;
}

KSObject* IsExisting(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  MSystem::SString path;
  TextArgument(arguments, count, 0, path, true);
  // The path has had its slashes turned to backslashes, so scripts may use either form.
  return Truth(context, archive->IsExistingFile(path.GetString()));
}

// One body serves both listings; the flag only chooses the archive call. A path that yields no
// names gives an empty array, not null.
template <bool Directories>
KSObject* List(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLArchiveFile* archive = ArchiveOf(context, self);
  if (!archive) return nullptr;
  MSystem::SString path;
  TextArgument(arguments, count, 0, path, true);
  MSystem::SObjectArray<MSystem::SString> names;
  if (Directories) archive->ListDirectories(names, path.GetString());
  else archive->ListFiles(names, path.GetString());
  KSObject* array = context->NewArray(KSArray::kGrowableLimit, context->GetClassByPath(u"String"));
  auto* list = ks_cast<KSArray>(array);
  for (uint32_t i = 0; list && i < names.GetLength(); ++i)
    if (const MSystem::SString* name = names.GetAt(i)) list->AppendString(context, name->GetString());
  return array;
}

// The attribute values are single bits that can be combined, so read only and hidden together are
// 3. The casts to int32_t turn a code with its top bit set into a negative script number, which
// AddInfoEntry casts back to the same bits.
const KSNativeConstant kConstants[] = {
    {u"attrNormal", 0},
    {u"attrReadOnly", 1},
    {u"attrHidden", 2},
    {u"attrSystem", 4},
    {u"attrDirectory", 0x10},
    {u"attrEndOfDirectory", 0x20},
    {u"attrNextDirectory", 0x40},
    {u"attrFileNameUTF8", 0x1000000},
    {u"encodeRaw", 0},
    // The 32-bit codes read as signed, as the class always gave them.
    {u"encodeKolmo", int32_t(MGLArchiveFile::encodeKolmoN)},
    {u"encodeCrypt32", 0x20000000},
    {u"encodeKolmoCrypt32", int32_t(MGLArchiveFile::encodeCrypt32KolmoN)},
};

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

const KSNativeMember kMembers[] = {
    {u"openArchive", u"boolean", u"Object file", OpenArchive, 0},
    {u"createArchive", u"boolean", u"Object file, QivFileArchiver.FileInfo[] dirRoot = null", CreateArchive, 0},
    {u"close", nullptr, u"", Close, 0},
    {u"descendDirectory", u"boolean", u"String sDirName", DescendDirectory, 0},
    {u"createDirectory", u"boolean", u"String sDirName, QivFileArchiver.FileInfo[] dirFiles = null", CreateDirectory,
     0},
    {u"ascendDirectory", u"boolean", u"", AscendDirectory, 0},
    {u"descendFile", u"boolean", u"String sFileName, String sPassword = null, boolean flagStream = false", DescendFile,
     0},
    {u"ascendFile", u"boolean", u"", AscendFile, 0},
    {u"getCurrentFileInfo", u"QivFileArchiver.FileInfo", u"", GetCurrentFileInfo, 0},
    {u"openFile", u"RandomAccessFile", u"String sFilePath", OpenFile, 0},
    {u"isExisting", u"boolean", u"String sFilePath", IsExisting, 0},
    {u"listFiles", u"String[]", u"String sDirPath", List<false>, 0},
    {u"listDirectories", u"String[]", u"String sDirPath", List<true>, 0},
};

}  // namespace

// Sets the defaults that a new FileInfo starts from. If no Date can be made, dtFileTime is not
// created; AddInfoEntry then stores a zero time and GetCurrentFileInfo skips it. A pending
// exception is cleared at the end, so it does not reach the code that defines the class.
void KSQivFileArchiverClass::KSFileInfoClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateIntegerMember(prototype, u"nBytes", 0, 0);
  context->CreateIntegerMember(prototype, u"nAttribute", 0, 0);
  context->CreateIntegerMember(prototype, u"nEncodeType", 0, 0);
  if (KSObject* date = context->NewObjectByClassName(u"Date", 1))
    context->ReleaseObject(prototype->CreateMember(context, u"dtFileTime", date));
  context->CreateStringMember(prototype, u"strFilename", u"", 0);
  if (context->HasException()) context->ClearException();
}

void KSQivFileArchiverClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  // FileInfo is declared before the methods, whose signatures name it as a parameter and return
  // type.
  DeclareNestedClass(this, context, new KSFileInfoClass(GetClass(), u"FileInfo"));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMembers, RowCount(kMembers));
}

// Accepts the archive class and classes derived from it, and refuses null. It is the same runtime
// class that ArchiveOf checks before its cast.
bool KSQivFileArchiverClass::AcceptsNativeObject(MSystem::SObject* object) {
  return object && object->DynamicCast(&MGLArchiveFile::m_RuntimeClass) != nullptr;
}

}  // namespace Kavren
