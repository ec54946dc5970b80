// "InputStream" and "OutputStream" and their shared natives.
#include "kavren/natives/io/ks_streams.h"

#include <cstring>
#include <string>

#include "kavren/ks_array.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/natives/io/ks_cipher_streams.h"
#include "system/s_array.h"
#include "system/s_buffered_file.h"
#include "system/s_parser_error.h"
#include "system/s_text_encoding.h"

namespace Kavren {

KS_NATIVE_CLASS_RECORD(KSInputStreamClass, KSFileWrapperClass)
KS_NATIVE_CLASS_RECORD(KSOutputStreamClass, KSFileWrapperClass)

MSystem::SFileInterface* AsFileInterface(MSystem::SObject* object) {
  if (!object || !object->DynamicCast(&MSystem::SFileInterface::m_RuntimeClass)) return nullptr;
  return static_cast<MSystem::SFileInterface*>(static_cast<MSystem::SFileOpener*>(object));
}

MSystem::SBufferedFile* AsBufferedFile(MSystem::SFileInterface* file) {
  MSystem::SObject* object = file ? AsEngineObject(file) : nullptr;
  if (!object || !object->DynamicCast(&MSystem::SBufferedFile::m_RuntimeClass)) return nullptr;
  return static_cast<MSystem::SBufferedFile*>(file);
}

namespace {

// The stream locks; a stream's is picked by its engine object's address.
constexpr uintptr_t kStreamLocks = 64;
MSystem::SCriticalSection g_streamLocks[kStreamLocks];

}  // namespace

namespace {

// The engine object whose address picks the lock of a stream: the stream's
// own, or for a cipher stream the innermost one of its chain. Each level
// is pinned while the next is looked up (another thread may close it);
// an address used only as the key may outlive its object.
MSystem::SObject* LockKeyOf(MSystem::SObject* object) {
  constexpr int32_t kMostLevels = 64;
  MSystem::SSyncReference pin;
  for (int32_t level = 0; level < kMostLevels && object; ++level) {
    MSystem::SFileInterface* file = AsFileInterface(object);
    auto* cipher = file && object->DynamicCast(&KSCipherFile::m_RuntimeClass) ? static_cast<KSCipherFile*>(file) : nullptr;
    auto* inner = cipher ? ks_cast<KSNativeObject>(cipher->GetInnerWrapper()) : nullptr;
    if (!inner) break;
    MSystem::SSyncReference next;
    inner->PinNativeObject(next);
    MSystem::SObject* innerObject = KSNativeObject::EngineObjectOfPin(next);
    if (!innerObject) break;
    pin = next;
    object = innerObject;
  }
  return object;
}

}  // namespace

KSStreamUse::KSStreamUse(KSObject* self, bool lock) {
  auto* wrapper = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  if (!wrapper) return;
  wrapper->PinNativeObject(m_pin);
  MSystem::SObject* object = KSNativeObject::EngineObjectOfPin(m_pin);
  m_pFile = AsFileInterface(object);
  if (!m_pFile || !lock) return;
  const uintptr_t key = reinterpret_cast<uintptr_t>(LockKeyOf(object));
  m_pLock = &g_streamLocks[(key >> 4 ^ key >> 12) % kStreamLocks];
  m_pLock->Lock();
}

KSStreamUse::~KSStreamUse() {
  if (m_pLock) m_pLock->Unlock();
}

uint32_t ReadFully(MSystem::SFileInterface* file, void* buffer, uint32_t bytes) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (file && done < bytes) {
    const uint32_t got = file->Read(out + done, bytes - done);
    if (got == 0 || got > bytes - done) break;  // the end, or a file claiming more than asked
    done += got;
  }
  return done;
}

int32_t StreamEncodingOf(const MSystem::SString& name, bool given) {
  if (!given) return 1;
  const int32_t code = MSystem::FindTextEncoding(name.GetString());
  return code >= 0 && code <= 4 ? code : 1;
}

namespace {

using MSystem::SFileInterface;

// Integer kinds of the results.
// "byte" is the signed 8-bit kind: the 16-bit unsigned kind 4 would give
// 65535 for the byte FF.
enum : int32_t { kKindByte = 1, kKindShort = 3, kKindChar = 4, kKindInt = 5, kKindLong = 7 };
// Reading rows use the input texts, writing rows the output texts.
const KSWrapperReceiver kInputReceiver = {u"InputStream", nullptr, nullptr};
const KSWrapperReceiver kOutputReceiver = {u"OutputStream", nullptr, nullptr};

// The receiver's file, held by use for the native's length; null after
// raising the receiver text (also for a stream closed by another thread
// between the check and the pin).
SFileInterface* FileOf(KSContext* context, KSObject* self, bool output, KSStreamUse& use) {
  const KSWrapperReceiver& receiver = output ? kOutputReceiver : kInputReceiver;
  if (!CheckWrapperThis(context, self, &SFileInterface::m_RuntimeClass, receiver)) return nullptr;
  if (!use.File()) RaiseOnce(context, FormatReceiverError(KSReceiverForm::kBare, receiver.scriptName, nullptr).GetString());
  return use.File();
}

KSContext::SArgList Args(KSObject** arguments, int32_t count) {
  return KSContext::SArgList(arguments, count > 0 ? static_cast<uint32_t>(count) : 0);
}

// --- opening

void AttachBuffered(KSNativeObject* wrapper, SFileInterface* file, int32_t encoding) {
  auto* buffered = new MSystem::SBufferedFile(nullptr, file, true);
  buffered->SetTextEncoding(encoding);
  wrapper->SetNativeObject(AsEngineObject(buffered));
}

KSObject* CannotOpen(KSContext* context, const MSystem::SString& path) {
  MSystem::SString text = path;
  text += u" ファイルを開けませんでした";
  return RaiseOnce(context, text.GetString(), u"FileNotFoundException");
}

KSObject* InputConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"InputStream");
  if (!wrapper) return nullptr;
  KSContext::SArgList args = Args(arguments, count);
  MSystem::SString path, encoding;
  args.GetString(path, 0, u"");
  SFileInterface* file = MSystem::OpenFile(path.GetString(), MSystem::openRead | MSystem::openShareRead);
  if (!file) return CannotOpen(context, path);
  const bool given = args.GetObject(1) && args.GetObject(1)->GetObject();
  args.GetString(encoding, 1, u"");
  AttachBuffered(wrapper, file, StreamEncodingOf(encoding, given));
  return nullptr;
}

KSObject* OutputConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"OutputStream");
  if (!wrapper) return nullptr;
  KSContext::SArgList args = Args(arguments, count);
  MSystem::SString path, encoding;
  args.GetString(path, 0, u"");
  const bool append = count >= 2 && args.GetObject(1) && args.GetBoolean(1, false);
  // An existing file first (the environment's write rule holds in
  // OpenFile), then a new one with its missing folders.
  SFileInterface* file = MSystem::OpenFile(path.GetString(), MSystem::openWrite | MSystem::openShareWrite);
  if (file) {
    if (append) file->Seek(0, 2);
    else {
      file->Seek(0, 0);
      file->SetEndOfFile();
    }
  } else {
    file = MSystem::OpenFile(path.GetString(),
                             MSystem::openCreate | MSystem::openWrite | MSystem::openCreateDirectories);
    if (!file) return CannotOpen(context, path);
  }
  const bool given = args.GetObject(2) && args.GetObject(2)->GetObject();
  args.GetString(encoding, 2, u"");
  AttachBuffered(wrapper, file, StreamEncodingOf(encoding, given));
  return nullptr;
}

// --- byte transfers

// off and len name bytes within limit; the test never adds two script
// values (each may be near the 64-bit maximum).
bool InRange(int64_t off, int64_t len, int64_t limit) {
  return off >= 0 && len >= 0 && off <= limit && len <= limit - off;
}

// "read"/"write" with a buffer: the bytes behind an ArrayBuffer or a typed
// pointer. Offsets are taken in 64 bits before the range test.
template <bool Output>
KSObject* TransferBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, Output, use);
  if (!file) return nullptr;
  const char16_t* nullText = Output ? u"write 引数 ArrayBuffer が null です" : u"read 引数 ArrayBuffer が null です";
  const char16_t* rangeText = Output ? u"write 引数の指標が範囲外です" : u"read 引数の指標が範囲外です";
  if (count <= 0) return RaiseOnce(context, nullText, u"NullPointerException");
  KSContext::SArgList args = Args(arguments, count);
  int64_t off = count > 1 ? args.GetInteger64(1, 0) : 0;
  const int64_t len = count > 2 ? args.GetInteger64(2, 0) : 0;
  KSObject* target = arguments[0] ? arguments[0]->GetObject() : nullptr;
  KSArrayBuffer* buffer = ks_cast<KSArrayBuffer>(target);
  int64_t limit = buffer ? buffer->GetSize() : 0;
  if (!buffer) {
    KSTypedArrayPointer* pointer = ks_cast<KSTypedArrayPointer>(target);
    if (!pointer || !pointer->GetBuffer()) return RaiseOnce(context, nullText, u"NullPointerException");
    buffer = pointer->GetBuffer();
    const int64_t size = buffer->GetSize();
    const int64_t position = pointer->GetPosition();
    if (position < 0 || position > size || !InRange(off, len, size - position))
      return RaiseOnce(context, rangeText, u"IndexOutOfBoundsException");
    off += position;
    limit = size;
  }
  if (!InRange(off, len, limit)) return RaiseOnce(context, rangeText, u"IndexOutOfBoundsException");
  uint8_t* memory = buffer->GetMemory();
  if (!memory && len > 0) return RaiseOnce(context, rangeText, u"IndexOutOfBoundsException");
  const uint32_t bytes = static_cast<uint32_t>(len);
  if (Output) {
    if (file->Write(memory + off, bytes) < bytes) return RaiseOnce(context, u"write に失敗しました", u"IOException");
    return nullptr;
  }
  return context->NewInteger(bytes ? ReadFully(file, memory + off, bytes) : 0, kKindLong);
}

// "read"/"write" with a byte[]; Ranged: the (b, off, len) form.
template <bool Output, bool Ranged>
KSObject* TransferArray(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, Output, use);
  if (!file) return nullptr;
  KSArray* array = ks_cast<KSArray>(count > 0 && arguments[0] ? arguments[0]->GetObject() : nullptr);
  if (!array)
    return RaiseOnce(context, Output ? u"write 引数 byte[] が null です" : u"read 引数 byte[] が null です",
                     u"NullPointerException");
  // A fixed array's length is its size; a growable one's its element count.
  const bool growable = array->GetLimit() == KSArray::kGrowableLimit;
  const int64_t length = growable ? array->GetElementCount() : array->GetLength();
  int64_t off = 0, len = length;
  if (!Ranged) {
    if (growable)
      return RaiseOnce(context, Output ? u"write 引数 byte[] が可変長配列です" : u"read 引数 byte[] が可変長配列です");
  } else {
    KSContext::SArgList args = Args(arguments, count);
    // In 64 bits: a 32-bit read would turn 2^32 into 0.
    off = args.GetInteger64(1, 0);
    len = args.GetInteger64(2, 0);
    if (!InRange(off, len, length))
      return RaiseOnce(context, Output ? u"write 引数の指標が範囲外です" : u"read 引数の指標が範囲外です",
                       u"IndexOutOfBoundsException");
  }
  // A read never asks for more scratch than the file still holds.
  if (!Output && file->IsSeekable()) {
    const uint64_t size = file->GetLength(), position = file->GetPosition();
    const int64_t remaining = position < size ? static_cast<int64_t>(size - position) : 0;
    if (len > remaining) len = remaining;
  }
  MSystem::SArray<unsigned char> scratch;
  scratch.SetLength(static_cast<uint32_t>(len));
  unsigned char* bytes = len ? &scratch[0] : nullptr;
  if (Output) {
    for (int64_t i = 0; i < len; ++i) {
      KSObject* element = array->GetElementAt(context, off + i);
      int64_t value = 0;
      if (element && !element->AsInteger(value)) value = 0;
      context->ReleaseObject(element);
      bytes[i] = static_cast<unsigned char>(value);
    }
    if (len && file->Write(bytes, static_cast<uint32_t>(len)) < len)
      return RaiseOnce(context, u"write に失敗しました", u"IOException");
    return nullptr;
  }
  const uint32_t got = len ? ReadFully(file, bytes, static_cast<uint32_t>(len)) : 0;
  // Stored as signed bytes: a value of 128 or more does not convert to the
  // "byte" element type and failed the store.
  for (uint32_t i = 0; i < got; ++i)
    context->ReleaseObject(array->SetElementAt(context, off + i, context->NewInteger(int8_t(bytes[i]), kKindByte)));
  return context->NewInteger(got, kKindLong);
}

KSObject* ReadOne(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  if (!file) return nullptr;
  uint8_t byte = 0;
  return context->NewInteger(file->Read(&byte, 1) == 1 ? byte : -1, kKindLong);
}

KSObject* Skip(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  if (!file) return nullptr;
  if (!file->IsSeekable()) return RaiseOnce(context, u"シークできません", u"IOException");
  const int64_t n = Args(arguments, count).GetInteger64(0, 0);
  if (count <= 0 || n <= 0) return context->NewInteger(0, kKindLong);
  const uint64_t before = file->GetPosition();
  const uint64_t after = file->Seek(n, 1);
  return context->NewInteger(static_cast<int64_t>(after - before), kKindLong);
}

KSObject* Available(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  return FileOf(context, self, false, use) ? context->NewInteger(0, kKindInt) : nullptr;
}

template <bool Output>
KSObject* Close(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSNativeObject* wrapper = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  if (!wrapper) return RaiseOnce(context, Output ? u"this が OutputStream ではありません" : u"this が InputStream ではありません");
  wrapper->ReleaseNativeObject();
  return nullptr;
}

KSObject* Mark(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  if (!file) return nullptr;
  KSObject* target = self->GetObject();
  const int64_t position = static_cast<int64_t>(file->GetPosition());
  // Assigned when the member exists, created otherwise.
  if (context->SetIntegerMember(target, u"@mark", position) != 0) {
    if (context->HasException()) context->ClearException();
    context->ReleaseObject(target->CreateMember(context, u"@mark", context->NewInteger(position, kKindLong)));
  }
  return nullptr;
}

KSObject* Reset(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  if (!file) return nullptr;
  bool failed = false;
  const int64_t mark = context->GetIntegerMember(self->GetObject(), u"@mark", 0, &failed);
  if (!failed) file->Seek(mark, 0);
  if (context->HasException() && failed) context->ClearException();
  return nullptr;
}

KSObject* MarkSupported(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  return file ? context->NewBoolean(file->IsSeekable() ? 1 : 0) : nullptr;
}

// --- fixed-size values

enum class Value : uint8_t { kBoolean, kByte, kChar, kShort, kInt, kLong, kUnsignedByte, kUnsignedShort, kFloat, kDouble };
struct ValueRow {
  const char16_t* readName;
  const char16_t* writeName;
  uint32_t size;
};
constexpr ValueRow kValues[] = {
    {u"readBoolean", u"writeBoolean", 1}, {u"readByte", u"writeByte", 1},
    {u"readChar", u"writeChar", 2},       {u"readShort", u"writeShort", 2},
    {u"readInt", u"writeInt", 4},         {u"readLong", u"writeLong", 8},
    {u"readUnsignedByte", nullptr, 1},    {u"readUnsignedShort", nullptr, 2},
    {u"readFloat", u"writeFloat", 4},     {u"readDouble", u"writeDouble", 8},
};

KSObject* MemberFailed(KSContext* context, const char16_t* member, const char16_t* tail) {
  MSystem::SString text(member);
  text += tail;
  return RaiseOnce(context, text.GetString(), u"IOException");
}

template <Value V>
KSObject* ReadValue(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  if (!file) return nullptr;
  const ValueRow& row = kValues[int(V)];
  uint8_t bytes[8] = {};
  if (ReadFully(file, bytes, row.size) != row.size) return MemberFailed(context, row.readName, u" が失敗しました");
  uint64_t raw = 0;
  for (uint32_t i = 0; i < row.size; ++i) raw |= uint64_t(bytes[i]) << (8 * i);
  switch (V) {
    case Value::kBoolean: return context->NewBoolean(raw ? 1 : 0);
    case Value::kByte: return context->NewInteger(int8_t(raw), kKindByte);
    case Value::kChar: return context->NewInteger(uint16_t(raw), kKindChar);
    case Value::kShort: return context->NewInteger(int16_t(raw), kKindShort);
    case Value::kInt: return context->NewInteger(int32_t(raw), kKindInt);
    case Value::kLong: return context->NewInteger(int64_t(raw), kKindLong);
    case Value::kUnsignedByte: return context->NewInteger(uint8_t(raw), kKindInt);
    case Value::kUnsignedShort: return context->NewInteger(uint16_t(raw), kKindInt);
    case Value::kFloat: {
      float f;
      const uint32_t word = uint32_t(raw);
      std::memcpy(&f, &word, 4);
      return context->NewNumber(double(f));
    }
    case Value::kDouble: {
      double d;
      std::memcpy(&d, &raw, 8);
      return context->NewNumber(d);
    }
  }
  return nullptr;
}

// Writes size bytes; false after raising the member's failure text.
bool WriteBytes(KSContext* context, SFileInterface* file, const void* bytes, uint32_t size, const char16_t* member) {
  if (file->Write(bytes, size) == size) return true;
  MemberFailed(context, member, u" に失敗しました");
  return false;
}

template <Value V>
KSObject* WriteValue(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, true, use);
  if (!file) return nullptr;
  const ValueRow& row = kValues[int(V)];
  KSObject* arg = count > 0 && arguments[0] ? arguments[0]->GetObject() : nullptr;
  uint64_t raw = 0;
  if (V == Value::kBoolean) {
    raw = arg && arg->AsBoolean() ? 1 : 0;
  } else if (V == Value::kFloat || V == Value::kDouble) {
    double d = 0;
    if (arg && !arg->AsDouble(d)) d = 0;
    if (V == Value::kFloat) {
      const float f = float(d);
      uint32_t word;
      std::memcpy(&word, &f, 4);
      raw = word;
    } else {
      std::memcpy(&raw, &d, 8);
    }
  } else {
    int64_t v = 0;
    if (arg && !arg->AsInteger(v)) v = 0;
    raw = uint64_t(v);
  }
  uint8_t bytes[8];
  for (uint32_t i = 0; i < 8; ++i) bytes[i] = uint8_t(raw >> (8 * i));
  WriteBytes(context, file, bytes, row.size, row.writeName);
  return nullptr;
}

KSObject* WriteOne(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, true, use);
  if (!file) return nullptr;
  const uint8_t byte = static_cast<uint8_t>(Args(arguments, count).GetInteger64(0, 0));
  WriteBytes(context, file, &byte, 1, u"write");
  return nullptr;
}

KSObject* Flush(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, true, use);
  if (!file) return nullptr;
  auto* buffered = AsBufferedFile(file);
  if (!buffered) return RaiseOnce(context, u"OutputStream.flush の this が OutputStream ではありません");
  buffered->Flush();
  return nullptr;
}

// --- texts

KSObject* ReadLine(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  if (!file) return nullptr;
  auto* buffered = AsBufferedFile(file);
  if (!buffered) return RaiseOnce(context, u"readLine の this が InputStream ではありません");
  MSystem::SString line;
  if (buffered->ReadLine(line) == 0) return nullptr;
  std::u16string text(line.GetString(), line.GetLength());
  if (!text.empty() && text.back() == u'\n') text.pop_back();
  if (!text.empty() && text.back() == u'\r') text.pop_back();
  return context->NewString(text.c_str());
}

// A negative count fails; the scratch never grows beyond what the stream can
// still give: the remaining length when it can seek, else what 64 KiB steps
// brought, up to the cap.
KSObject* ReadUTF(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, false, use);
  if (!file) return nullptr;
  uint8_t header[4];
  if (ReadFully(file, header, 4) != 4) return MemberFailed(context, u"readUTF", u" が失敗しました");
  const int32_t n = int32_t(uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                            uint32_t(header[3]) << 24);
  if (n < 0 || uint32_t(n) > kMaxUTFBytes) return MemberFailed(context, u"readUTF", u" が失敗しました");
  const uint32_t wanted = uint32_t(n);
  if (file->IsSeekable()) {
    const uint64_t length = file->GetLength(), position = file->GetPosition();
    if (position > length || length - position < wanted) return MemberFailed(context, u"readUTF", u" が失敗しました");
  }
  MSystem::SArray<unsigned char> bytes;
  constexpr uint32_t kStep = 64 * 1024;
  uint32_t got = 0;
  while (got < wanted) {
    const uint32_t step = wanted - got < kStep ? wanted - got : kStep;
    bytes.SetLength(got + step);
    const uint32_t read = ReadFully(file, &bytes[got], step);
    got += read;
    if (read < step) break;
  }
  if (got < wanted) return MemberFailed(context, u"readUTF", u" が失敗しました");
  uint32_t start = 0;
  if (got > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
  MSystem::SString text;
  text.SetUTF8(got ? reinterpret_cast<const char*>(&bytes[start]) : "", int32_t(got - start));
  return context->NewString(text.GetString());
}

KSObject* WriteUTF(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, true, use);
  if (!file) return nullptr;
  MSystem::SString text;
  Args(arguments, count).GetString(text, 0, u"");
  MSystem::SArray<unsigned char> bytes;
  MSystem::EncodeText(bytes, 1, text.GetString(), int32_t(text.GetLength()));
  const uint32_t size = bytes.GetLength();
  const uint8_t header[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  if (!WriteBytes(context, file, header, 4, u"writeUTF")) return nullptr;
  if (size) WriteBytes(context, file, &bytes[0], size, u"writeUTF");
  return nullptr;
}

KSObject* WriteChars(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, true, use);
  if (!file) return nullptr;
  MSystem::SString text;
  Args(arguments, count).GetString(text, 0, u"");
  std::string bytes;
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    const char16_t unit = text.GetString()[i];
    bytes += char(unit & 0xFF);
    bytes += char(unit >> 8);
  }
  if (!bytes.empty()) WriteBytes(context, file, bytes.data(), uint32_t(bytes.size()), u"writeChars");
  return nullptr;
}

KSObject* Printf(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // The text is made before the stream is held: formatting may run script
  // code (a toString), which must not run under the stream's lock (two
  // threads printing objects into each other's streams would wait for ever).
  if (!CheckWrapperThis(context, self, &SFileInterface::m_RuntimeClass, kOutputReceiver)) return nullptr;
  if (count <= 0) return nullptr;
  MSystem::SString format, text;
  Args(arguments, count).GetString(format, 0, u"");
  context->FormatArguments(text, format.GetString(), arguments + 1, uint32_t(count - 1));
  KSStreamUse use(self);
  SFileInterface* file = FileOf(context, self, true, use);
  if (!file) return nullptr;
  auto* buffered = AsBufferedFile(file);
  MSystem::SArray<unsigned char> bytes;
  const int32_t code = buffered ? buffered->GetTextEncoding() : 1;
  MSystem::EncodeText(bytes, code, text.GetString(), int32_t(text.GetLength()));
  // The UTF-16 encoder puts a byte-order mark before every text; in the
  // middle of a stream it would be a character of its own.
  const uint32_t skip = code == 4 && bytes.GetLength() >= 2 ? 2 : 0;
  if (bytes.GetLength() > skip) WriteBytes(context, file, &bytes[skip], bytes.GetLength() - skip, u"printf");
  return ReturnSelf(self);
}

// --- tables

const KSNativeMember kInputConstructors[] = {
    {u"<init>", nullptr, u"String path, String encoding = null", InputConstruct, 0},
    {u"<init>", nullptr, u"File file, String encoding = null", InputConstruct, 0},
};

const KSNativeMember kInputMembers[] = {
    {u"read", u"int", u"Uint8Pointer b, int off, int len", TransferBuffer<false>, 0},
    {u"read", u"int", u"ArrayBuffer b, int off, int len", TransferBuffer<false>, 0},
    {u"read", u"int", u"", ReadOne, 0},
    {u"read", u"int", u"byte[] b", TransferArray<false, false>, 0},
    {u"read", u"int", u"byte[] b, int off, int len", TransferArray<false, true>, 0},
    {u"skip", u"long", u"long n", Skip, 0},
    {u"available", u"int", u"", Available, 0},
    {u"close", nullptr, u"", Close<false>, 0},
    {u"mark", nullptr, u"int readlimit", Mark, 0},
    {u"reset", nullptr, u"", Reset, 0},
    {u"markSupported", u"boolean", u"", MarkSupported, 0},
    {u"readBoolean", u"boolean", u"", ReadValue<Value::kBoolean>, 0},
    {u"readByte", u"byte", u"", ReadValue<Value::kByte>, 0},
    {u"readChar", u"char", u"", ReadValue<Value::kChar>, 0},
    {u"readShort", u"short", u"", ReadValue<Value::kShort>, 0},
    {u"readInt", u"int", u"", ReadValue<Value::kInt>, 0},
    {u"readLong", u"long", u"", ReadValue<Value::kLong>, 0},
    {u"readUnsignedByte", u"int", u"", ReadValue<Value::kUnsignedByte>, 0},
    {u"readUnsignedShort", u"int", u"", ReadValue<Value::kUnsignedShort>, 0},
    {u"readFloat", u"float", u"", ReadValue<Value::kFloat>, 0},
    {u"readDouble", u"double", u"", ReadValue<Value::kDouble>, 0},
    {u"readLine", u"String", u"", ReadLine, 0},
    {u"readUTF", u"String", u"", ReadUTF, 0},
};

const KSNativeMember kOutputConstructors[] = {
    {u"<init>", nullptr, u"String path", OutputConstruct, 0},
    {u"<init>", nullptr, u"String path, boolean append", OutputConstruct, 0},
    {u"<init>", nullptr, u"String path, boolean append, String encoding", OutputConstruct, 0},
};

const KSNativeMember kOutputMembers[] = {
    {u"write", nullptr, u"Uint8Pointer b, int off, int len", TransferBuffer<true>, 0},
    {u"write", nullptr, u"ArrayBuffer b, int off, int len", TransferBuffer<true>, 0},
    {u"write", nullptr, u"int b", WriteOne, 0},
    {u"write", nullptr, u"byte[] b", TransferArray<true, false>, 0},
    {u"write", nullptr, u"byte[] b, int off, int len", TransferArray<true, true>, 0},
    {u"flush", nullptr, u"", Flush, 0},
    {u"close", nullptr, u"", Close<true>, 0},
    {u"writeBoolean", nullptr, u"boolean v", WriteValue<Value::kBoolean>, 0},
    {u"writeByte", nullptr, u"int v", WriteValue<Value::kByte>, 0},
    {u"writeShort", nullptr, u"int v", WriteValue<Value::kShort>, 0},
    {u"writeChar", nullptr, u"int v", WriteValue<Value::kChar>, 0},
    {u"writeInt", nullptr, u"int v", WriteValue<Value::kInt>, 0},
    {u"writeLong", nullptr, u"long v", WriteValue<Value::kLong>, 0},
    {u"writeFloat", nullptr, u"float v", WriteValue<Value::kFloat>, 0},
    {u"writeDouble", nullptr, u"double v", WriteValue<Value::kDouble>, 0},
    {u"writeChars", nullptr, u"String s", WriteChars, 0},
    {u"writeUTF", nullptr, u"String s", WriteUTF, 0},
    // The default lets "printf()" reach the native, which answers null.
    {u"printf", u"OutputStream", u"String fmt = null, ...", Printf, 0},
};

}  // namespace

const KSNativeMember* InputStreamMembers(size_t& count) {
  count = RowCount(kInputMembers);
  return kInputMembers;
}

const KSNativeMember* OutputStreamMembers(size_t& count) {
  count = RowCount(kOutputMembers);
  return kOutputMembers;
}

void KSInputStreamClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kInputConstructors, RowCount(kInputConstructors));
  DeclareMethods(this, context, &tracer, kInputMembers, RowCount(kInputMembers));
}

void KSOutputStreamClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kOutputConstructors, RowCount(kOutputConstructors));
  DeclareMethods(this, context, &tracer, kOutputMembers, RowCount(kOutputMembers));
}

}  // namespace Kavren
