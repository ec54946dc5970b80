// "RandomAccessFile" and "SmartBufferFile".
#include "kavren/natives/io/ks_random_access_file.h"

#include <string>

#include "system/s_parser_error.h"
#include "system/s_smart_buffer.h"

namespace Kavren {

KS_NATIVE_CLASS_RECORD(KSRandomAccessFileClass, KSFileWrapperClass)
KS_IMPLEMENT_OWNER_CLASS(KSSmartBufferFileClass, KSDerivedClassOf<KSFileWrapperClass>,
                         "Kavren::KSSmartBufferFileClass")

KSBorrowedFileBuffer::KSBorrowedFileBuffer(MSystem::SFileInterface* file) : SBufferedFile(nullptr, file, false) {
  m_watch.owner = this;
  m_watch.SetReference(AsEngineObject(file));
}

KSBorrowedFileBuffer::~KSBorrowedFileBuffer() {
  // Pending output goes to the file while it lives; then the watch ends.
  DetachFile();
  m_watch.ReleaseReference();
}

void KSBorrowedFileBuffer::DetachFile() {
  if (m_bGone) {
    SSmartFile::DetachFile();
    return;
  }
  SBufferedFile::DetachFile();
}

void KSBorrowedFileBuffer::Watch::OnTargetDeleted() {
  // The file is being deleted: nothing may reach it any more, not even a
  // flush of pending output.
  owner->m_bGone = true;
  owner->SSmartFile::DetachFile();
}

namespace {

using MSystem::SFileInterface;

enum : int32_t { kKindLong = 7 };
const KSWrapperReceiver kReceiver = {u"RandomAccessFile", nullptr, nullptr};

// The receiver's file held by use (see KSStreamUse); null after raising.
SFileInterface* FileOf(KSContext* context, KSObject* self, KSStreamUse& use) {
  if (!CheckWrapperThis(context, self, &SFileInterface::m_RuntimeClass, kReceiver)) return nullptr;
  if (!use.File()) RaiseOnce(context, u"this が RandomAccessFile ではありません");
  return use.File();
}

KSObject* CannotOpen(KSContext* context, const MSystem::SString& path) {
  MSystem::SString text = path;
  text += u" ファイルを開けませんでした";
  return RaiseOnce(context, text.GetString(), u"FileNotFoundException");
}

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"RandomAccessFile");
  if (!wrapper) return nullptr;
  KSContext::SArgList args(arguments, count > 0 ? uint32_t(count) : 0);
  MSystem::SString path, mode;
  args.GetString(path, 0, u"");
  const bool hasMode = count > 1 && arguments[1] && arguments[1]->GetObject();
  args.GetString(mode, 1, u"");
  const bool reading = hasMode && mode == u"r";
  const bool writing = hasMode && (mode == u"rw" || mode == u"rws" || mode == u"rwd");
  if (!reading && !writing)
    return RaiseOnce(context, u"RandomAccessFile.<init> の mode 引数が不正です", u"IllegalArgumentException");
  using namespace MSystem;
  const uint32_t flags = reading ? openRead | openShareRead : openRead | openWrite | openShareRead | openShareWrite;
  SFileInterface* file = OpenFile(path.GetString(), flags);
  if (!file && writing) file = OpenFile(path.GetString(), openCreate | openRead | openWrite | openCreateDirectories);
  if (!file) return CannotOpen(context, path);
  wrapper->SetNativeObject(AsEngineObject(file));
  return nullptr;
}

KSObject* SmartBufferConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"SmartBufferFile");
  if (!wrapper) return nullptr;
  if (auto* buffer = new MSystem::SSmartBuffer) wrapper->SetNativeObject(AsEngineObject(buffer));
  return nullptr;
}

KSObject* Close(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSNativeObject* wrapper = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  if (!wrapper) return RaiseOnce(context, u"this が RandomAccessFile ではありません");
  wrapper->ReleaseNativeObject();
  return nullptr;
}

KSObject* ReturnLine(KSContext* context, const std::string& bytes) {
  size_t start = bytes.size() > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  MSystem::SString text;
  text.SetUTF8(bytes.data() + start, int32_t(bytes.size() - start));
  return context->NewString(text.GetString());
}

// 256-byte chunks (1 byte when the file cannot seek); the bytes read past
// the line end are given back by seeking.
KSObject* ReadLine(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, use);
  if (!file) return nullptr;
  const bool seekable = file->IsSeekable();
  const uint32_t chunk = seekable ? 256 : 1;
  uint8_t buffer[256] = {};
  std::string line;
  for (uint32_t got = file->Read(buffer, chunk); got; got = file->Read(buffer, chunk)) {
    if (got > chunk) got = chunk;
    uint32_t end = got, consumed = got;
    for (uint32_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n' && buffer[i] != '\r') continue;
      end = i;
      if (buffer[i] == '\n') {
        consumed = i + 1;
      } else if (i + 1 < got) {
        consumed = buffer[i + 1] == '\n' ? i + 2 : i + 1;
      } else {
        // The CR ends the chunk: one more byte says whether an LF follows.
        line.append(reinterpret_cast<char*>(buffer), i);
        uint8_t next = 0;
        const uint32_t more = file->Read(&next, 1);
        if (more && next != '\n' && seekable) file->Seek(-1, 1);
        return ReturnLine(context, line);
      }
      break;
    }
    line.append(reinterpret_cast<char*>(buffer), end);
    if (end < got) {
      if (got > consumed && seekable) file->Seek(-int64_t(got - consumed), 1);
      break;
    }
  }
  return ReturnLine(context, line);
}

KSObject* GetFilePointer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, use);
  return file ? context->NewInteger(int64_t(file->GetPosition()), kKindLong) : nullptr;
}

KSObject* Length(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, use);
  return file ? context->NewInteger(int64_t(file->GetLength()), kKindLong) : nullptr;
}

int64_t IntegerArgument(KSObject** arguments, int32_t count) {
  KSObject* arg = count > 0 && arguments[0] ? arguments[0]->GetObject() : nullptr;
  int64_t value = 0;
  if (arg && !arg->AsInteger(value)) value = 0;
  return value;
}

KSObject* Seek(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, use);
  if (file) file->Seek(IntegerArgument(arguments, count), 0);
  return nullptr;
}

KSObject* SetLength(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, use);
  if (!file || !file->IsSeekable()) return nullptr;
  // A negative length, or one the file cannot seek to, changes nothing:
  // the end would be set at wherever the refused seek left the position.
  const int64_t length = IntegerArgument(arguments, count);
  if (length < 0) return nullptr;
  const uint64_t position = file->GetPosition();
  if (file->Seek(length, 0) == uint64_t(length)) file->SetEndOfFile();
  file->Seek(int64_t(position), 0);
  return nullptr;
}

template <bool Output>
KSObject* GetStream(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, use);
  if (!file) return nullptr;
  MSystem::SString name;
  KSContext::SArgList(arguments, count > 0 ? uint32_t(count) : 0).GetString(name, 0, u"");
  const bool given = count > 0 && arguments[0] && arguments[0]->GetObject();
  KSClass* cls = context->GetClassByPath(Output ? u"OutputStream" : u"InputStream");
  if (!cls) return nullptr;
  auto* stream = new KSNativeObject(nullptr, cls);
  auto* buffered = new KSBorrowedFileBuffer(file);
  buffered->SetTextEncoding(StreamEncodingOf(name, given));
  stream->SetNativeObject(AsEngineObject(buffered));
  stream->AddAttachment(self->GetObject());
  return stream;
}

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"String path, String mode", Construct, 0}};
const KSNativeMember kSmartBufferConstructors[] = {{u"<init>", nullptr, u"", SmartBufferConstruct, 0}};

const KSNativeMember kOwnMembers[] = {
    {u"close", nullptr, u"", Close, 0},
    {u"readLine", u"String", u"", ReadLine, 0},
    {u"getFilePointer", u"long", u"", GetFilePointer, 0},
    {u"length", u"long", u"", Length, 0},
    {u"seek", nullptr, u"long pos", Seek, 0},
    {u"setLength", nullptr, u"long newLength", SetLength, 0},
    {u"getInputStream", u"InputStream", u"", GetStream<false>, 0},
    {u"getInputStream", u"InputStream", u"String encoding", GetStream<false>, 0},
    {u"getOutputStream", u"OutputStream", u"", GetStream<true>, 0},
    {u"getOutputStream", u"OutputStream", u"String encoding", GetStream<true>, 0},
};

bool StartsWith(const char16_t* text, const char16_t* prefix) {
  while (*prefix && *text == *prefix) ++text, ++prefix;
  return !*prefix;
}

// The stream rows this class shares: every read but "readLine" (its own),
// every write, then "printf" typed as this class.
void DeclareSharedMembers(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  size_t count = 0;
  const KSNativeMember* rows = InputStreamMembers(count);
  for (size_t i = 0; i < count; ++i)
    if (StartsWith(rows[i].name, u"read") && !StartsWith(rows[i].name, u"readLine"))
      DeclareMethods(cls, context, errors, &rows[i], 1);
  rows = OutputStreamMembers(count);
  for (size_t i = 0; i < count; ++i) {
    if (StartsWith(rows[i].name, u"write")) DeclareMethods(cls, context, errors, &rows[i], 1);
    if (StartsWith(rows[i].name, u"printf")) {
      KSNativeMember row = rows[i];
      row.result = u"RandomAccessFile";
      DeclareMethods(cls, context, errors, &row, 1);
    }
  }
}

}  // namespace

void KSRandomAccessFileClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kOwnMembers, RowCount(kOwnMembers));
  DeclareSharedMembers(this, context, &tracer);
}

void KSSmartBufferFileClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kSmartBufferConstructors, RowCount(kSmartBufferConstructors));
}

bool KSSmartBufferFileClass::AcceptsNativeObject(MSystem::SObject* object) {
  return object && object->DynamicCast(&MSystem::SSmartBuffer::m_RuntimeClass) != nullptr;
}

}  // namespace Kavren
