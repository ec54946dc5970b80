// The cipher stream classes and their file adapter.
#include "kavren/natives/io/ks_cipher_streams.h"

#include <type_traits>

#include "kavren/ks_array_buffer.h"
#include "system/s_parser_error.h"
#include "zsl/mgl_crypt32_streams.h"
#include "zsl/mgl_rsa96_streams.h"

namespace Kavren {

// Lets scripts encrypt what they write to another stream or decrypt what they read from one.
// Construct gives the script wrapper a KSCipherFile and builds the engine cipher stream over that
// file's bridge. A write then runs from KSCipherFile::Write through the engine writer to
// Bridge::Write and the inner wrapper's file, and a read takes the same path through the reader.
// The key natives and flushData reach the engine stream through StreamOf while a KSStreamUse holds
// the file. A script constructs the stream, sets its key, passes data and, when writing, flushes
// before the inner stream closes.
SFILE_IMPLEMENT_NAMED_CLASS(KSCipherFile, "Kavren::KSCipherFile")
KS_IMPLEMENT_OWNER_CLASS(KSEncrypt32OutputStreamClass, KSCipherStreamClass, "Kavren::KSEncrypt32OutputStreamClass")
KS_IMPLEMENT_OWNER_CLASS(KSDecrypt32InputStreamClass, KSCipherStreamClass, "Kavren::KSDecrypt32InputStreamClass")
KS_IMPLEMENT_OWNER_CLASS(KSEncryptRSA96OutputStreamClass, KSCipherStreamClass,
                         "Kavren::KSEncryptRSA96OutputStreamClass")
KS_IMPLEMENT_OWNER_CLASS(KSDecryptRSA96InputStreamClass, KSCipherStreamClass,
                         "Kavren::KSDecryptRSA96InputStreamClass")

KSCipherFile::KSCipherFile(KSObject* innerWrapper) { m_bridge.inner = KSObject::AddRef(innerWrapper); }

// Owns both engine streams and one count on the inner wrapper. The engine streams point at
// m_bridge, a member, so they are deleted in the body, while the bridge still exists.
KSCipherFile::~KSCipherFile() {
  // The engine streams first: a writer may hand its last bytes over.
  delete m_pReader;
  delete m_pWriter;
  // The count is dropped only after the writer is gone, since bytes written during its deletion
  // still travel through inner. The pointer is cleared first, so the bridge never names a wrapper
  // it no longer holds.
  KSObject* inner = m_bridge.inner;
  m_bridge.inner = nullptr;
  KSObject::ReleaseWithoutContext(inner);
}

// Once the inner file is gone nothing passes, not even into the buffers.
uint32_t KSCipherFile::Read(void* buffer, uint32_t bytes) {
  // A file built for writing has no reader and gives 0 here. HasFile lets go of the inner file
  // before the read starts, so a close in between is caught by the bridge's own test on each of
  // its reads.
  return m_pReader && m_bridge.HasFile() ? m_pReader->Read(buffer, bytes) : 0;
}
// Without the HasFile test the engine writer could take bytes into its buffer and report them as
// written although the inner file is already closed.
uint32_t KSCipherFile::Write(const void* data, uint32_t bytes) {
  return m_pWriter && m_bridge.HasFile() ? m_pWriter->Write(data, bytes) : 0;
}

// Pinned as the reads and writes are: another thread may close the inner
// stream meanwhile.
bool KSCipherFile::Bridge::HasFile() const {
  // The false asks for the pin without the inner stream's lock, because the caller may already
  // hold the lock of the cipher stream. The answer holds only for this moment, as the pin ends on
  // return.
  KSStreamUse use(inner, false);
  return use.File() != nullptr;
}

// One KSStreamUse covers both the test and the read, so the file that was tested is the file that
// is read. A closed inner stream looks like the end of the data: 0 bytes.
uint32_t KSCipherFile::Bridge::Read(void* buffer, uint32_t bytes) {
  KSStreamUse use(inner, false);
  return use.File() ? use.File()->Read(buffer, bytes) : 0;
}
uint32_t KSCipherFile::Bridge::Write(const void* data, uint32_t bytes) {
  KSStreamUse use(inner, false);
  return use.File() ? use.File()->Write(data, bytes) : 0;
}

// Looks up the base class by its script path and derives from it, so that the inherited stream
// members are found on the cipher class. If the context is null, a base is already set, the path
// finds nothing or it finds this class itself, the plain wrapper initialisation runs instead. The
// test against this keeps a class from becoming its own base.
void KSCipherStreamClass::Initialize(KSContext* context) {
  KSClass* base = context && !GetBaseClass() ? context->GetClassByPath(m_pBasePath) : nullptr;
  if (!base || base == this) {
    KSFileWrapperClass::Initialize(context);
    return;
  }
  // The base comes before the members, and the class is marked defined only when both are in
  // place.
  SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

// The base path is kept as a bare pointer until Initialize, which a literal allows because it
// lives as long as the program. Encrypting classes name OutputStream and decrypting ones
// InputStream.
KSEncrypt32OutputStreamClass::KSEncrypt32OutputStreamClass(KSClass* cls, const char16_t* name, uint32_t attributes)
    : KSCipherStreamClass(cls, name, attributes, u"OutputStream") {}
KSDecrypt32InputStreamClass::KSDecrypt32InputStreamClass(KSClass* cls, const char16_t* name, uint32_t attributes)
    : KSCipherStreamClass(cls, name, attributes, u"InputStream") {}
KSEncryptRSA96OutputStreamClass::KSEncryptRSA96OutputStreamClass(KSClass* cls, const char16_t* name,
                                                                 uint32_t attributes)
    : KSCipherStreamClass(cls, name, attributes, u"OutputStream") {}
KSDecryptRSA96InputStreamClass::KSDecryptRSA96InputStreamClass(KSClass* cls, const char16_t* name,
                                                               uint32_t attributes)
    : KSCipherStreamClass(cls, name, attributes, u"InputStream") {}

namespace {

using Kolmo::MGLDecrypt32InputStream;
using Kolmo::MGLDecryptRSA96InputStream;
using Kolmo::MGLEncrypt32OutputStream;
using Kolmo::MGLEncryptRSA96OutputStream;

// The engine stream of the receiver as T, held by use for the call (see
// KSStreamUse), or null after raising "this が X ではありません".
template <class T>
T* StreamOf(KSContext* context, const char16_t* className, KSStreamUse& use) {
  // Narrows in three steps: the file must be a KSCipherFile, it must have a stream on the side T
  // belongs to, and that stream must be a T. For example, setPublicKey on a decrypting stream
  // finds no writer and raises. The result is borrowed, so the caller must keep use alive as long
  // as it works with the stream.
  MSystem::SFileInterface* any = use.File();
  KSCipherFile* file = any && AsEngineObject(any)->DynamicCast(&KSCipherFile::m_RuntimeClass)
                           ? static_cast<KSCipherFile*>(any)
                           : nullptr;
  T* stream = nullptr;
  if (file) {
    // Chosen at compile time: input stream types look at the reader, all others at the writer.
    if constexpr (std::is_base_of_v<MSystem::SInputStream, T>)
      stream = file->GetReader() ? zsl_cast<T>(static_cast<ZSLObject*>(file->GetReader())) : nullptr;
    else
      stream = file->GetWriter() ? zsl_cast<T>(static_cast<ZSLObject*>(file->GetWriter())) : nullptr;
  }
  if (!stream) RaiseOnce(context, FormatReceiverError(KSReceiverForm::kBare, className, nullptr).GetString());
  return stream;
}

// "<init>": the inner stream's file (any wrapper whose engine object is a
// file), the engine stream over the adapter's bridge, the inner wrapper
// kept as an attachment. A missing inner stream gives a stream that passes
// nothing.
template <class T, bool Reader>
KSObject* Construct(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, const char16_t* name,
                    bool bareInitText) {
  // Without a KSNativeObject there is nowhere to put the file, so construction ends here;
  // bareInitText only selects which receiver error is raised.
  auto* wrapper = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  if (!wrapper) {
    if (bareInitText) return RaiseOnce(context, FormatReceiverError(KSReceiverForm::kBare, name, nullptr).GetString());
    CheckConstructorThis(context, self, name);
    return nullptr;
  }
  // An argument that is missing, null, no native object or no file leaves inner null. That raises
  // no error: the stream is still built, with neither a bridge nor an inner wrapper behind it.
  auto* innerWrapper = ks_cast<KSNativeObject>(count > 0 && arguments[0] ? arguments[0]->GetObject() : nullptr);
  MSystem::SFileInterface* inner = innerWrapper ? AsFileInterface(innerWrapper->GetNativeObject()) : nullptr;
  auto* file = new KSCipherFile(inner ? innerWrapper : nullptr);
  if (!file) return nullptr;
  // The engine stream gets a pointer to the bridge inside file, so file has to outlive it; the
  // destructor keeps to that by deleting the stream itself.
  if constexpr (Reader) file->SetReader(new T(inner ? file->InnerInput() : nullptr));
  else file->SetWriter(new T(inner ? file->InnerOutput() : nullptr));
  // The file is handed over only after its engine stream is set, so a native that finds it on the
  // wrapper also finds the stream.
  wrapper->SetNativeObject(AsEngineObject(file));
  if (inner) wrapper->AddAttachment(innerWrapper);
  return nullptr;
}

KSObject* Enc32Construct(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return Construct<MGLEncrypt32OutputStream, false>(c, s, a, n, u"Encrypt32OutputStream", false);
}
KSObject* Dec32Construct(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return Construct<MGLDecrypt32InputStream, true>(c, s, a, n, u"Decrypt32InputStream", false);
}
KSObject* EncRsaConstruct(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return Construct<MGLEncryptRSA96OutputStream, false>(c, s, a, n, u"EncryptRSA96OutputStream", false);
}
// The one constructor that passes true, so a wrong receiver raises the bare text and not the one
// from CheckConstructorThis.
KSObject* DecRsaConstruct(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return Construct<MGLDecryptRSA96InputStream, true>(c, s, a, n, u"DecryptRSA96InputStream", true);
}

// A negative count is taken as 0; cast directly, -1 would become 4294967295 arguments.
MSystem::SString Password(KSObject** arguments, int32_t count) {
  MSystem::SString text;
  KSContext::SArgList(arguments, count > 0 ? uint32_t(count) : 0).GetString(text, 0, u"");
  return text;
}

// Serves both directions, since both engine types take the password through InitKey. The temporary
// string lives until the end of the full statement, so the pointer stays valid during the call.
template <class T>
KSObject* InitCrypt32(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, const char16_t* name) {
  KSStreamUse use(self);
  if (T* stream = StreamOf<T>(context, name, use)) stream->InitKey(Password(arguments, count).GetString());
  return nullptr;
}
KSObject* Enc32Init(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return InitCrypt32<MGLEncrypt32OutputStream>(c, s, a, n, u"Encrypt32OutputStream");
}
KSObject* Dec32Init(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return InitCrypt32<MGLDecrypt32InputStream>(c, s, a, n, u"Decrypt32InputStream");
}
// The returned number is what the reading side passes to setDecryptKey.
KSObject* Enc32GenerateKey(KSContext* c, uintptr_t, KSObject* s, KSObject**, int32_t) {
  KSStreamUse use(s);
  auto* stream = StreamOf<MGLEncrypt32OutputStream>(c, u"Encrypt32OutputStream", use);
  return stream ? NewUnsigned32(c, stream->GenerateMultiplier()) : nullptr;
}
// Whatever Finish writes goes through the bridge, which passes nothing once the inner file is
// gone, so this has to run while the inner stream is open.
KSObject* Enc32Flush(KSContext* c, uintptr_t, KSObject* s, KSObject**, int32_t) {
  KSStreamUse use(s);
  if (auto* stream = StreamOf<MGLEncrypt32OutputStream>(c, u"Encrypt32OutputStream", use)) stream->Finish();
  return nullptr;
}
KSObject* Dec32SetKey(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  KSStreamUse use(s);
  auto* stream = StreamOf<MGLDecrypt32InputStream>(c, u"Decrypt32InputStream", use);
  if (!stream) return nullptr;
  KSObject* arg = n > 0 && a[0] ? a[0]->GetObject() : nullptr;
  // A missing or non-integer argument sets the multiplier to 0 without an error. Only the low 32
  // bits count: -1 and 4294967295 both give 0xFFFFFFFF, so a key survives being seen as a signed
  // int.
  int64_t key = 0;
  if (!arg || !arg->AsInteger(key)) key = 0;
  stream->SetMultiplier(uint32_t(key));
  return nullptr;
}

// The RSA counterpart of InitCrypt32, with the password going to SetKey. On the reading side,
// generateKey returns null until this has given the stream an exponent.
template <class T>
KSObject* InitRsa(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, const char16_t* name) {
  KSStreamUse use(self);
  if (T* stream = StreamOf<T>(context, name, use)) stream->SetKey(Password(arguments, count).GetString());
  return nullptr;
}
KSObject* EncRsaInit(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return InitRsa<MGLEncryptRSA96OutputStream>(c, s, a, n, u"EncryptRSA96OutputStream");
}
KSObject* DecRsaInit(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  return InitRsa<MGLDecryptRSA96InputStream>(c, s, a, n, u"DecryptRSA96InputStream");
}
KSObject* EncRsaSetPublicKey(KSContext* c, uintptr_t, KSObject* s, KSObject** a, int32_t n) {
  KSStreamUse use(s);
  auto* stream = StreamOf<MGLEncryptRSA96OutputStream>(c, u"EncryptRSA96OutputStream", use);
  if (!stream) return nullptr;
  // Asks for 12 bytes, three words of 32 bits; a pointer that cannot supply them raises an error
  // and leaves the stream's key as it was.
  const uint8_t* key = KSContext::SArgList(a, n > 0 ? uint32_t(n) : 0).GetBufferPointer(0, 12);
  if (!key) return RaiseOnce(c, u"EncryptRSA96OutputStream.setPublicKey の引数が不正です");
  Kolmo::UInt192 masked;
  // Words are read lowest byte first whatever the machine's own order: bytes 01 02 03 04 give
  // 0x04030201. Each byte is widened to uint32_t before the shift, since a byte of 0x80 or more
  // shifted by 24 would overflow an int.
  for (int i = 0; i < 3; ++i)
    masked.SetWord(i, uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 | uint32_t(key[4 * i + 2]) << 16 |
                          uint32_t(key[4 * i + 3]) << 24);
  stream->SetPublicKey(masked);
  return nullptr;
}
KSObject* EncRsaFlush(KSContext* c, uintptr_t, KSObject* s, KSObject**, int32_t) {
  KSStreamUse use(s);
  if (auto* stream = StreamOf<MGLEncryptRSA96OutputStream>(c, u"EncryptRSA96OutputStream", use)) stream->Finish();
  return nullptr;
}
// Makes a key pair on the reading side and returns 12 bytes for the writer's setPublicKey. Null
// stands for each failure after the receiver check: no exponent, a zero key, no ArrayBuffer class
// or no memory.
KSObject* DecRsaGenerateKey(KSContext* c, uintptr_t, KSObject* s, KSObject**, int32_t) {
  KSStreamUse use(s);
  auto* stream = StreamOf<MGLDecryptRSA96InputStream>(c, u"DecryptRSA96InputStream", use);
  if (!stream) return nullptr;
  // No key before "initialize": null at once.
  if (!stream->HasExponent()) return nullptr;
  const Kolmo::UInt192 masked = stream->GenerateKeyPair();
  if (masked.IsZero()) return nullptr;
  KSClass* bufferClass = c->GetClassByPath(u"ArrayBuffer");
  auto* buffer = bufferClass ? new KSArrayBuffer(bufferClass) : nullptr;
  if (!buffer) return nullptr;
  if (!buffer->Allocate(12)) {
    c->ReleaseObject(buffer);
    return nullptr;
  }
  uint8_t* bytes = buffer->GetMemory();
  // The mirror of the loop in EncRsaSetPublicKey: word 0x04030201 is stored as 01 02 03 04. The
  // two must change together, or a key would arrive with its bytes in another order.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(masked.Word(i) >> (8 * k));
  KSObject* pointer = c->NewTypedArrayPointer(buffer, kElementUint8, 0, 12);
  return pointer;
}

const KSNativeMember kEnc32Ctor[] = {{u"<init>", nullptr, u"OutputStream stream", Enc32Construct, 0}};
// Each row gives the script name, result type, parameters, native and flags. A null result type
// goes with a native that returns nothing to the script.
const KSNativeMember kEnc32[] = {
    {u"initialize", nullptr, u"String password", Enc32Init, 0},
    {u"generateKey", u"int", u"", Enc32GenerateKey, 0},
    {u"flushData", nullptr, u"", Enc32Flush, 0},
};
const KSNativeMember kDec32Ctor[] = {{u"<init>", nullptr, u"InputStream stream", Dec32Construct, 0}};
const KSNativeMember kDec32[] = {
    {u"initialize", nullptr, u"String password", Dec32Init, 0},
    {u"setDecryptKey", nullptr, u"int key", Dec32SetKey, 0},
};
const KSNativeMember kEncRsaCtor[] = {{u"<init>", nullptr, u"OutputStream stream", EncRsaConstruct, 0}};
const KSNativeMember kEncRsa[] = {
    {u"initialize", nullptr, u"String password", EncRsaInit, 0},
    {u"setPublicKey", nullptr, u"Uint8Pointer key", EncRsaSetPublicKey, 0},
    {u"flushData", nullptr, u"", EncRsaFlush, 0},
};
const KSNativeMember kDecRsaCtor[] = {{u"<init>", nullptr, u"InputStream stream", DecRsaConstruct, 0}};
// generateKey is declared with the same pointer type that setPublicKey takes, so a script can hand
// the result straight on.
const KSNativeMember kDecRsa[] = {
    {u"initialize", nullptr, u"String password", DecRsaInit, 0},
    {u"generateKey", u"Uint8Pointer", u"", DecRsaGenerateKey, 0},
};

// Sets the prototype first, then declares both tables under one error tracer. The constructor
// count is fixed at 1, so a second row in a constructor table would be ignored.
void Define(KSClass* cls, KSContext* context, const KSNativeMember* ctor, const KSNativeMember* rows, size_t count) {
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(cls, context);
  DeclareConstructors(cls, context, &tracer, ctor, 1);
  DeclareMethods(cls, context, &tracer, rows, count);
}

}  // namespace

// The row count is taken here, where the table is still an array; inside Define it is only a
// pointer. Without a context nothing is declared.
void KSEncrypt32OutputStreamClass::DefineMembers(KSContext* context) {
  if (context) Define(this, context, kEnc32Ctor, kEnc32, RowCount(kEnc32));
}
void KSDecrypt32InputStreamClass::DefineMembers(KSContext* context) {
  if (context) Define(this, context, kDec32Ctor, kDec32, RowCount(kDec32));
}
void KSEncryptRSA96OutputStreamClass::DefineMembers(KSContext* context) {
  if (context) Define(this, context, kEncRsaCtor, kEncRsa, RowCount(kEncRsa));
}
void KSDecryptRSA96InputStreamClass::DefineMembers(KSContext* context) {
  if (context) Define(this, context, kDecRsaCtor, kDecRsa, RowCount(kDecRsa));
}

}  // namespace Kavren
