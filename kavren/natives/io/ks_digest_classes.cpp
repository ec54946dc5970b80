// "CRC32Context", "MD5DigestContext" and "Randomizer".
#include "kavren/natives/io/ks_digest_classes.h"

#include "system/s_parser_error.h"

namespace Kavren {

// Gives scripts a running CRC-32, an MD5 digest and a random number generator, each as a native
// object around a context of the system layer. A native first finds its object through This and
// reads its arguments, and only then takes the object's lock to work on the context. Results are
// copied out under the lock and turned into script values after it is released, so the lock is not
// held while script objects are made. The DefineMembers methods tie the natives to the script
// classes through the row tables.
ZSL_IMPLEMENT_NAMED_CLASS(KSCRC32Context, "Kavren::KSCRC32Context")
ZSL_IMPLEMENT_NAMED_CLASS(KSMD5DigestContext, "Kavren::KSMD5DigestContext")
ZSL_IMPLEMENT_NAMED_CLASS(KSRondomizer, "Kavren::KSRondomizer")
KS_NATIVE_CLASS_RECORD(KSCRC32ContextClass, KSClass)
KS_NATIVE_CLASS_RECORD(KSMD5DigestContextClass, KSClass)
KS_NATIVE_CLASS_RECORD(KSRandomizerClass, KSClass)

KSObject* KSCRC32Context::Duplicate(KSContext*) {
  // The copy is made before the lock is taken, and only the source is locked: no other thread can
  // know the copy yet. The register is copied whole, so both objects can go on from the same
  // prefix with different data.
  auto* copy = new KSCRC32Context(m_pClass);
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (copy) copy->m_context = m_context;
  return copy;
}

// Takes no lock, because nothing but the class is read from the source.
KSObject* KSMD5DigestContext::Duplicate(KSContext*) { return new KSMD5DigestContext(m_pClass); }

// The constructor seeds the new generator itself, so a sequence started with initSeed is not
// continued in the duplicate.
KSObject* KSRondomizer::Duplicate(KSContext*) { return new KSRondomizer(m_pClass); }

namespace {

// The shared receiver check; the natives return without touching anything when it gives null.
template <class T>
T* This(KSContext* context, KSObject* self, const char16_t* className) {
  return CheckOwnThis<T>(context, self, KSReceiverForm::kBare, className, nullptr);
}

using AutoLock = MSystem::SCriticalSection::AutoLock;

// The bytes of a "stream" call: null after raising the stream text.
const uint8_t* StreamBytes(KSContext* context, KSObject** arguments, int32_t count, uint32_t& bytes) {
  // A missing or non-integer length counts as 0. Values outside 0 to INT32_MAX become 0xFFFFFFFF
  // instead of being cut to 32 bits: 4294967297 would otherwise turn into 1 and pass as a valid
  // length.
  int64_t n = 0;
  KSObject* arg = count >= 2 && arguments[1] ? arguments[1]->GetObject() : nullptr;
  if (!arg || !arg->AsInteger(n)) n = 0;
  // A negative count, compared unsigned, is always more than remains.
  bytes = n < 0 || n > INT32_MAX ? 0xFFFFFFFFu : uint32_t(n);
  // The pointer is requested together with the length, so the range is checked before a byte is
  // read. bytes is set even on failure, but means something only when the result is not null.
  const uint8_t* data = KSContext::SArgList(arguments, uint32_t(count)).GetBufferPointer(0, bytes);
  if (!data) RaiseOnce(context, u"stream 引数が無効なポインタ、又は範囲です");
  return data;
}

// Resets the register, so running the constructor again on the same object starts a new checksum.
KSObject* CrcConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (auto* crc = This<KSCRC32Context>(context, self, u"CRC32Context")) {
    AutoLock lock(&crc->GetLock());
    crc->GetContext().Reset();
  }
  return nullptr;
}

// Adds to the register, so "ab" followed by "c" gives the same checksum as "abc". The lock covers
// one call: blocks from two threads stay whole, but their order, and with it the result, depends
// on which comes first.
KSObject* CrcStream(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  auto* crc = This<KSCRC32Context>(context, self, u"CRC32Context");
  if (!crc) return nullptr;
  uint32_t bytes = 0;
  if (const uint8_t* data = StreamBytes(context, arguments, count, bytes)) {
    AutoLock lock(&crc->GetLock());
    crc->GetContext().Update(data, bytes);
  }
  return nullptr;
}

KSObject* CrcGet(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  auto* crc = This<KSCRC32Context>(context, self, u"CRC32Context");
  if (!crc) return nullptr;
  // Only the number leaves the locked block. Reading it does not reset the register, so more data
  // may follow.
  uint32_t value;
  {
    AutoLock lock(&crc->GetLock());
    value = crc->GetContext().GetCRC32();
  }
  return NewUnsigned32(context, value);
}

// Begins a new digest and drops whatever was streamed into the object before.
KSObject* Md5Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (auto* md5 = This<KSMD5DigestContext>(context, self, u"MD5DigestContext")) {
    AutoLock lock(&md5->GetLock());
    md5->GetContext().Initialize();
  }
  return nullptr;
}

KSObject* Md5Stream(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  auto* md5 = This<KSMD5DigestContext>(context, self, u"MD5DigestContext");
  if (!md5) return nullptr;
  uint32_t bytes = 0;
  if (const uint8_t* data = StreamBytes(context, arguments, count, bytes)) {
    AutoLock lock(&md5->GetLock());
    md5->GetContext().Update(data, bytes);
  }
  return nullptr;
}

// Closes the digest after the last stream call. The two digest natives below do not call it, so
// this step belongs to the script.
KSObject* Md5Flush(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (auto* md5 = This<KSMD5DigestContext>(context, self, u"MD5DigestContext")) {
    AutoLock lock(&md5->GetLock());
    md5->GetContext().Flush();
  }
  return nullptr;
}

KSObject* Md5GetDigest(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  auto* md5 = This<KSMD5DigestContext>(context, self, u"MD5DigestContext");
  if (!md5) return nullptr;
  // Asks for room for the whole digest, so a shorter buffer raises an error and is left unwritten.
  uint8_t* dest = KSContext::SArgList(arguments, uint32_t(count)).GetBufferPointer(0, MirelCL::MD5Context::kDigestBytes);
  if (!dest) return RaiseOnce(context, u"getDigest 引数が無効なポインタ、又は範囲です");
  AutoLock lock(&md5->GetLock());
  md5->GetContext().GetDigest(dest);
  return nullptr;
}

KSObject* Md5GetDigestHex(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  auto* md5 = This<KSMD5DigestContext>(context, self, u"MD5DigestContext");
  if (!md5) return nullptr;
  // The text is built in a local string under the lock, and the script string is made from it
  // afterwards.
  MSystem::SString hex;
  {
    AutoLock lock(&md5->GetLock());
    md5->GetContext().GetDigestHex(hex);
  }
  return context->NewString(hex.GetString());
}

// A missing, null or non-integer argument reads as 0 and raises nothing. Callers keep the low 32
// bits, so -1 becomes 4294967295.
int64_t IntegerArgument(KSObject** arguments, int32_t count) {
  KSObject* arg = count >= 1 && arguments[0] ? arguments[0]->GetObject() : nullptr;
  int64_t value = 0;
  if (!arg || !arg->AsInteger(value)) value = 0;
  return value;
}

KSRondomizer* RandomThis(KSContext* context, KSObject* self) {
  return This<KSRondomizer>(context, self, u"Randomizer");
}

// The C++ constructor has already seeded the generator; this seeds it again whenever the script
// constructor runs.
KSObject* RandomConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (KSRondomizer* r = RandomThis(context, self)) {
    AutoLock lock(&r->GetLock());
    r->GetGenerator().Randomize();
  }
  return nullptr;
}

// The seed is the low 32 bits of the argument, so 1 and 4294967297 start the same sequence.
KSObject* InitSeed(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  if (KSRondomizer* r = RandomThis(context, self)) {
    const uint32_t seed = uint32_t(IntegerArgument(arguments, count));
    AutoLock lock(&r->GetLock());
    r->GetGenerator().Seed(seed);
  }
  return nullptr;
}

// Draws with Next, where quickInt draws with NextSequence. Both use the one generator of the
// object, so threads sharing it share its state too.
KSObject* Randomize(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSRondomizer* r = RandomThis(context, self);
  if (!r) return nullptr;
  const uint32_t range = uint32_t(IntegerArgument(arguments, count));
  uint32_t value;
  {
    AutoLock lock(&r->GetLock());
    value = r->GetGenerator().Next(range);
  }
  return NewUnsigned32(context, value);
}

KSObject* QuickInt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSRondomizer* r = RandomThis(context, self);
  if (!r) return nullptr;
  const uint32_t range = uint32_t(IntegerArgument(arguments, count));
  uint32_t value;
  {
    AutoLock lock(&r->GetLock());
    value = r->GetGenerator().NextSequence(range);
  }
  return NewUnsigned32(context, value);
}

KSObject* QuickFloat(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSRondomizer* r = RandomThis(context, self);
  if (!r) return nullptr;
  KSObject* arg = count >= 1 && arguments[0] ? arguments[0]->GetObject() : nullptr;
  // A missing or non-numeric range stays 0, which makes the result 0. The generator is still drawn
  // from.
  double range = 0;
  if (!arg || !arg->AsDouble(range)) range = 0;
  uint32_t seed;
  {
    AutoLock lock(&r->GetLock());
    seed = r->GetGenerator().NextSequence(0);
  }
  // Uses the low 24 bits as a fraction of 16777216 and scales it by the range. With low bits
  // 0x800000 and range 10 this gives 8388608 * 10 / 16777216 = 5. For a positive range the result
  // starts at 0 and stays below the range, as the largest fraction is 16777215 / 16777216.
  return context->NewNumber(double(seed & 0xFFFFFF) * range * (1.0 / 16777216.0));
}

const KSNativeMember kCrcConstructors[] = {{u"<init>", nullptr, u"", CrcConstruct, 0}};
const KSNativeMember kCrcMethods[] = {
    {u"stream", nullptr, u"Uint8Pointer ptrData, int nBytes", CrcStream, 0},
    {u"getCRC32", u"int", u"", CrcGet, kMemberConst},
};
const KSNativeMember kMd5Constructors[] = {{u"<init>", nullptr, u"", Md5Construct, 0}};
// Of the MD5 methods only getDigestHex is marked const. getDigest is not, and it writes into the
// caller's buffer.
const KSNativeMember kMd5Methods[] = {
    {u"stream", nullptr, u"Uint8Pointer ptrData, int nBytes", Md5Stream, 0},
    {u"flush", nullptr, u"", Md5Flush, 0},
    {u"getDigest", nullptr, u"Uint8Pointer digest", Md5GetDigest, 0},
    {u"getDigestHex", u"String", u"", Md5GetDigestHex, kMemberConst},
};
const KSNativeMember kRandomConstructors[] = {{u"<init>", nullptr, u"", RandomConstruct, 0}};
// No row is const, since each of these natives works on the state of the generator.
const KSNativeMember kRandomMethods[] = {
    {u"initSeed", nullptr, u"int seed", InitSeed, 0},
    {u"randomize", u"int", u"int nRange", Randomize, 0},
    {u"quickInt", u"int", u"int nRange", QuickInt, 0},
    {u"quickFloat", u"float", u"float nRange", QuickFloat, 0},
};

}  // namespace

// The prototype is a full native object of the class, set before the members are declared. Without
// a context the class is left without members.
void KSCRC32ContextClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetPrototypeObject(context, new KSCRC32Context(this));
  DeclareConstructors(this, context, &tracer, kCrcConstructors, RowCount(kCrcConstructors));
  DeclareMethods(this, context, &tracer, kCrcMethods, RowCount(kCrcMethods));
}

void KSMD5DigestContextClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetPrototypeObject(context, new KSMD5DigestContext(this));
  DeclareConstructors(this, context, &tracer, kMd5Constructors, RowCount(kMd5Constructors));
  DeclareMethods(this, context, &tracer, kMd5Methods, RowCount(kMd5Methods));
}

void KSRandomizerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetPrototypeObject(context, new KSRondomizer(this));
  DeclareConstructors(this, context, &tracer, kRandomConstructors, RowCount(kRandomConstructors));
  DeclareMethods(this, context, &tracer, kRandomMethods, RowCount(kRandomMethods));
}

}  // namespace Kavren
