/*
 * Turns a list of driver identities and named program binaries into a little-endian byte stream
 * and back, and looks up, replaces and drops the binaries in memory. Load fills the two lists from
 * a stream and Save writes them out. Reconcile compares the recorded driver with the current one
 * and purges binaries of key word 1 on a mismatch. Add marks the library modified, which is what
 * makes SaveProgramCacheFile write at all; it hands Save to a file-replacing helper through a
 * callback. Public methods call one another while holding the lock, so it has to be re-entrant.
 */
#include "common/mirelgl/gl/s3d_shader_binary_library.h"

#include "common/mirelgl/mgl_file_open.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"
#include "system/s_stream.h"
#include "system/s_trace.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

// Not an owning pointer: SetGlobal overwrites it without deleting the previous library, so whoever
// created a library also deletes it.
S3DShaderBinaryLibrary* g_pShaderBinaryLibrary = nullptr;

namespace {

constexpr uint32_t kNoString = 0xFFFFFFFF;
// Strings are read in pieces of this many units, so a forged count
// allocates no more than the file holds.
constexpr uint32_t kChunkUnits = 4096;

bool ReadU32(MSystem::SInputStream* file, uint32_t& value) {
  uint8_t b[4];
  if (file->Read(b, 4) != 4) return false;
  // Built from bytes, so the host's byte order does not matter: 01 02 00 00 gives 0x201, or 513.
  // The widening to uint32_t comes before the shift because a byte of 0x80 or more shifted by 24
  // would not fit a signed int.
  value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

// Replaces the old text of out even when it fails; after a short read, out holds the pieces that
// did arrive. A count of 5000 is read as 4096 units and then 904.
bool ReadUnits(MSystem::SInputStream* file, uint32_t units, MSystem::SString& out) {
  out.FreeBuffer();
  char16_t chunk[kChunkUnits];
  while (units) {
    const uint32_t n = units < kChunkUnits ? units : kChunkUnits;
    uint8_t bytes[2 * kChunkUnits];
    if (file->Read(bytes, 2 * n) != 2 * n) return false;
    for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    out.Append(chunk, n);
    units -= n;
  }
  return true;
}

bool ReadString(MSystem::SInputStream* file, MSystem::SString& out) {
  uint32_t units;
  if (!ReadU32(file, units)) return false;
  // The marker has to be tested before the count is used, or it would be taken as a length of
  // about four billion units. It leaves the string empty, and WriteString later stores such a
  // string with a count of 0, not with the marker.
  if (units == kNoString) {
    out.FreeBuffer();
    return true;
  }
  return ReadUnits(file, units, out);
}

// Grows out only after a piece has really been read, so the memory used follows the bytes present
// in the stream and not the count claimed by the record.
bool ReadBytes(MSystem::SInputStream* file, uint32_t count, MSystem::SArray<uint8_t>& out) {
  out.SetLength(0);
  uint8_t chunk[8192];
  while (count) {
    const uint32_t n = count < sizeof chunk ? count : static_cast<uint32_t>(sizeof chunk);
    if (file->Read(chunk, n) != n) return false;
    const uint32_t at = out.GetLength();
    out.SetLength(at + n);
    for (uint32_t i = 0; i < n; ++i) out[at + i] = chunk[i];
    count -= n;
  }
  return true;
}

// The option table of "key NUL value NUL ..."; a key without its value is
// dropped.
void ParseOptions(S3DShaderBinary& binary) {
  // For "a", NUL, "b", NUL the length is 4: key is 0, the first scan stops at 1, value becomes 2
  // and the second scan stops at 3. Both texts come out one unit long, and the next key starts at
  // 4, which ends the loop.
  const char16_t* text = binary.optionText.GetString();
  const uint32_t length = binary.optionText.GetTextLength();
  uint32_t i = 0;
  while (i < length) {
    const uint32_t key = i;
    while (i < length && text[i]) ++i;
    if (i >= length) break;
    const uint32_t value = ++i;
    while (i < length && text[i]) ++i;
    // A value must have its closing NUL inside the text; one that runs to the end is dropped along
    // with its key.
    if (i >= length) break;
    MSystem::SString keyText(text + key, static_cast<int32_t>(value - 1 - key));
    // A key that occurs twice in the text is set twice, in text order.
    binary.options.SetAt(keyText.GetString(), MSystem::SString(text + value, static_cast<int32_t>(i - value)));
    ++i;
  }
}

uint32_t GetU32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void PutU32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool WriteAll(MSystem::SOutputStream* file, const void* data, uint32_t bytes) {
  // Zero bytes succeed without touching the stream, so data may be null then.
  return !bytes || file->Write(data, bytes) == bytes;
}

bool WriteU32(MSystem::SOutputStream* file, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  return WriteAll(file, b, 4);
}

// UTF-16 units little-endian, in pieces.
bool WriteUnits(MSystem::SOutputStream* file, const char16_t* text, uint32_t units) {
  uint8_t bytes[2 * kChunkUnits];
  while (units) {
    const uint32_t n = units < kChunkUnits ? units : kChunkUnits;
    for (uint32_t i = 0; i < n; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(text[i]);
      bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    if (!WriteAll(file, bytes, 2 * n)) return false;
    text += n;
    units -= n;
  }
  return true;
}

bool WriteString(MSystem::SOutputStream* file, const MSystem::SString& text) {
  const uint32_t units = text.GetTextLength();
  return WriteU32(file, units) && WriteUnits(file, text.GetString(), units);
}

// Compares a counted text with a terminated one, taking null on either side as empty.
bool SameName(const MSystem::SString& a, const char16_t* b) {
  const char16_t* p = a.GetString();
  if (!p) p = u"";
  if (!b) b = u"";
  const uint32_t n = a.GetTextLength();
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != b[i]) return false;
  // Rejects a longer b that merely starts with a: "ab" against "abc" matches for two units, then
  // fails because b[2] is not the terminator.
  return b[n] == 0;
}

// Equal units over the texts' lengths.
bool SameText(const MSystem::SString& a, const MSystem::SString& b) {
  const uint32_t n = a.GetTextLength();
  // Checking the lengths first keeps the loop inside both buffers and means two empty texts match
  // without their pointers being read.
  if (b.GetTextLength() != n) return false;
  const char16_t* p = a.GetString();
  const char16_t* q = b.GetString();
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

}  // namespace

// Being noexcept, this may return null, and the new expression then yields null without running
// the constructor. The null check after new S3DShaderBinary in Load depends on that.
void* S3DShaderBinary::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DShaderBinary::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

// Copies both parts into the record, so the caller keeps its buffers. A null key leaves the record
// without one, and Add refuses it then; null bytes give empty data whatever the length says.
void S3DShaderBinary::SetKeyAndData(const uint8_t key[16], const void* bytes, uint32_t length) {
  header.SetLength(key ? 16 : 0);
  for (uint32_t i = 0; key && i < 16; ++i) header[i] = key[i];
  if (!bytes) length = 0;
  data.SetLength(length);
  const auto* in = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < length; ++i) data[i] = in[i];
}

// The pointer leads into the record's own array and must not be used after the key is set again or
// the record deleted.
const uint8_t* S3DShaderBinary::GetKey(uint32_t* length) const {
  if (length) *length = header.GetLength();
  return header.GetLength() ? &header[0] : nullptr;
}

const uint8_t* S3DShaderBinary::GetData(uint32_t* length) const {
  if (length) *length = data.GetLength();
  return data.GetLength() ? &data[0] : nullptr;
}

uint32_t S3DShaderBinary::GetKeyWord() const {
  uint8_t b[4] = {};
  // Read accepts a key of any non-zero length below the limit, so it can be shorter than four
  // bytes; the missing ones count as 0. A key of the single byte 01 gives 1.
  for (uint32_t i = 0; i < 4 && i < header.GetLength(); ++i) b[i] = header[i];
  return GetU32(b);
}

// The fallback is for an absent key only; an option stored with an empty value gives an empty
// string, never null.
const char16_t* S3DShaderBinary::GetAttribute(const char16_t* key, const char16_t* fallback) const {
  const MSystem::SString* value = options.FindValue(key);
  if (!value) return fallback;
  return value->GetString() ? value->GetString() : u"";
}

// Reads leading digits and ignores what follows, so "12ab" gives 12. An option that is present but
// has no digits gives 0, not the fallback.
int64_t S3DShaderBinary::GetIntegerAttribute(const char16_t* key, int64_t fallback) const {
  const MSystem::SString* value = options.FindValue(key);
  if (!value) return fallback;
  const char16_t* p = value->GetString();
  if (!p) return 0;
  while (*p == u' ' || *p == u'\t') ++p;
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  uint64_t n = 0;
  // Wraps like an unsigned reading on overflow, never undefined.
  for (; *p >= u'0' && *p <= u'9'; ++p) n = n * 10 + static_cast<uint64_t>(*p - u'0');
  return static_cast<int64_t>(negative ? 0 - n : n);
}

void S3DShaderBinary::SetAttribute(const char16_t* key, const char16_t* text) {
  options.SetAt(key ? key : u"", MSystem::SString(text ? text : u""));
  // Only the table changes here; Write rebuilds optionText from it when this flag is set.
  optionsChanged = true;
}

void S3DShaderBinary::SetIntegerAttribute(const char16_t* key, int64_t value) {
  // The largest unsigned 64-bit value has 20 digits, so the text and its terminator fit. Digits
  // are filled in from the back.
  char16_t digits[24];
  int at = 23;
  digits[at] = 0;
  // A negative value is stored as its unsigned counterpart: -1 becomes "18446744073709551615",
  // which GetIntegerAttribute converts back to -1.
  uint64_t n = static_cast<uint64_t>(value);
  // The do loop runs at least once, so 0 is written as "0" and not as an empty text.
  do {
    digits[--at] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  } while (n);
  SetAttribute(key, digits + at);
}

uint32_t S3DShaderBinary::Read(MSystem::SInputStream* file) {
  if (!file) return 1;
  uint8_t head[16];
  if (file->Read(head, 16) != 16) return 1;
  uint32_t counts[4];
  for (int k = 0; k < 4; ++k) {
    counts[k] = GetU32(head + 4 * k);
    // The four counts are checked before anything is read by them, which bounds the size of a
    // record. Data and option text may be empty; name and key may not.
    if (counts[k] >= S3DShaderBinaryLibrary::kMaxRecordCount) return 1;
  }
  if (counts[0] == 0 || counts[1] == 0) return 1;
  if (!ReadUnits(file, counts[0], name) || !ReadBytes(file, counts[1], header) || !ReadBytes(file, counts[2], data) ||
      !ReadUnits(file, counts[3], optionText))
    return 1;
  // The old options have to go before parsing, since ParseOptions only adds or sets entries and
  // would leave earlier ones behind.
  options.RemoveAt(0, options.GetLength());
  optionsChanged = false;
  ParseOptions(*this);
  return 0;
}

uint32_t S3DShaderBinary::Write(MSystem::SOutputStream* file) {
  if (!file) return 1;
  // Without a change the option text goes out exactly as it was read. A rebuilt text holds key,
  // NUL, value, NUL per option, so "a" set to "b" takes four units.
  if (optionsChanged) {
    optionText.FreeBuffer();
    const char16_t zero = 0;
    for (uint32_t i = 0; i < options.GetLength(); ++i) {
      const MSystem::SString& key = options.GetKeyAt(i);
      const MSystem::SString& value = options.GetValueAt(i);
      optionText.Append(key.GetString() ? key.GetString() : u"", key.GetTextLength());
      optionText.Append(&zero, 1);
      optionText.Append(value.GetString() ? value.GetString() : u"", value.GetTextLength());
      optionText.Append(&zero, 1);
    }
    // Can be cleared before anything is written: the rebuilt text stays in the record, so a
    // repeated write after a failure still has it.
    optionsChanged = false;
  }
  uint8_t head[16];
  PutU32(head, name.GetTextLength());
  PutU32(head + 4, header.GetLength());
  PutU32(head + 8, data.GetLength());
  PutU32(head + 12, optionText.GetTextLength());
  if (!WriteAll(file, head, 16)) return 1;
  if (!WriteUnits(file, name.GetString(), name.GetTextLength())) return 1;
  // The length test also guards &header[0], as an empty array has no element to take the address
  // of.
  if (header.GetLength() && !WriteAll(file, &header[0], header.GetLength())) return 1;
  if (data.GetLength() && !WriteAll(file, &data[0], data.GetLength())) return 1;
  return WriteUnits(file, optionText.GetString(), optionText.GetTextLength()) ? 0 : 1;
}

void S3DShaderBinaryLibrary::Clear() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The lists own what their pointers refer to, so the objects are deleted before the lengths drop
  // to zero. Pointers handed out earlier by Find or GetIdentityEntry are dead afterwards.
  for (uint32_t i = 0; i < m_identities.GetLength(); ++i) delete m_identities[i];
  for (uint32_t i = 0; i < m_binaries.GetLength(); ++i) delete m_binaries[i];
  m_identities.SetLength(0);
  m_binaries.SetLength(0);
  m_modified = false;
}

uint32_t S3DShaderBinaryLibrary::Load(MSystem::SInputStream* file, uint32_t version) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The old contents go first, even if the stream then proves null or of another version. This
  // also resets the modified flag, so a freshly loaded library is not saved again until something
  // changes.
  Clear();
  if (!file) return 1;
  uint32_t fileVersion, identities;
  if (!ReadU32(file, fileVersion) || fileVersion != version || !ReadU32(file, identities)) return 1;
  for (uint32_t i = 0; i < identities; ++i) {
    auto* identity = new S3DShaderIdentity;
    if (!identity || !ReadU32(file, identity->kind) || !ReadString(file, identity->vendor) ||
        !ReadString(file, identity->renderer) || !ReadString(file, identity->version)) {
      // This entry is not in the list yet, so Clear would not reach it; it is deleted separately.
      delete identity;
      Clear();
      return 1;
    }
    m_identities.Add(identity);
  }
  // Records up to the first that cannot be read; the end of the file ends
  // the list the same way.
  for (;;) {
    auto* binary = new S3DShaderBinary;
    if (!binary || binary->Read(file) != 0) {
      delete binary;
      break;
    }
    m_binaries.Add(binary);
  }
  MSystem::Trace("failed to load shader binary.\n");
  return 0;
}

uint32_t S3DShaderBinaryLibrary::Save(MSystem::SOutputStream* file, uint32_t version) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (!file || !WriteU32(file, version) || !WriteU32(file, m_identities.GetLength())) return 1;
  for (uint32_t i = 0; i < m_identities.GetLength(); ++i) {
    const S3DShaderIdentity* e = m_identities[i];
    if (!WriteU32(file, e->kind) || !WriteString(file, e->vendor) || !WriteString(file, e->renderer) ||
        !WriteString(file, e->version))
      return 1;
  }
  for (uint32_t i = 0; i < m_binaries.GetLength(); ++i)
    if (m_binaries[i]->Write(file) != 0) return 1;
  // Reached only after the last record has been written; the early returns above leave the flag as
  // it was.
  m_modified = false;
  return 0;
}

S3DShaderIdentity* S3DShaderBinaryLibrary::GetIdentityEntry() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_identities.GetLength(); ++i)
    if (m_identities[i]->kind == 1) return m_identities[i];
  return nullptr;
}

void S3DShaderBinaryLibrary::SetIdentity(const char16_t* vendor, const char16_t* renderer, const char16_t* version) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The kind-1 entry is reused when there is one, so repeated calls do not pile up entries.
  S3DShaderIdentity* entry = GetIdentityEntry();
  if (!entry) {
    entry = new S3DShaderIdentity;
    if (!entry) return;
    entry->kind = 1;
    m_identities.Add(entry);
  }
  entry->vendor = vendor ? vendor : u"";
  entry->renderer = renderer ? renderer : u"";
  entry->version = version ? version : u"";
}

int32_t S3DShaderBinaryLibrary::IndexOf(const char16_t* name, uint32_t keyWord) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_binaries.GetLength(); ++i)
    if (m_binaries[i]->GetKeyWord() == keyWord && SameName(m_binaries[i]->name, name)) return static_cast<int32_t>(i);
  return -1;
}

// The library keeps ownership. The result stays valid until Clear, a purge, or an Add of another
// binary with the same name and key word deletes it.
S3DShaderBinary* S3DShaderBinaryLibrary::Find(const char16_t* name, uint32_t keyWord) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const int32_t i = IndexOf(name, keyWord);
  return i < 0 ? nullptr : m_binaries[static_cast<uint32_t>(i)];
}

uint32_t S3DShaderBinaryLibrary::Add(S3DShaderBinary* binary) {
  // A record the reader refuses would end the list of binaries at the next
  // load, losing every one after it.
  if (!binary || binary->header.GetLength() == 0 || binary->name.GetTextLength() == 0 ||
      binary->name.GetTextLength() >= kMaxRecordCount || binary->header.GetLength() >= kMaxRecordCount ||
      binary->data.GetLength() >= kMaxRecordCount)
    return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Every record under the same name and kind goes: a cache file may hold
  // the same key twice, and a stale twin left before the new binary would
  // be the one found.
  bool present = false;
  // Survivors move down in place and keep their order. With A, B, A in the list, adding a new A
  // deletes both old ones, leaves B at index 0 and appends the new A at index 1.
  uint32_t kept = 0;
  const uint32_t keyWord = binary->GetKeyWord();
  for (uint32_t i = 0; i < m_binaries.GetLength(); ++i) {
    S3DShaderBinary* previous = m_binaries[i];
    // Adding a record that is already in the list must neither delete it nor list it twice; it
    // keeps its place and only its twins go.
    if (previous == binary) {
      present = true;
    } else if (previous->GetKeyWord() == keyWord && SameName(previous->name, binary->name.GetString())) {
      delete previous;
      continue;
    }
    m_binaries[kept++] = previous;
  }
  m_binaries.SetLength(kept);
  if (!present) m_binaries.Add(binary);
  m_modified = true;
  return 0;
}

void S3DShaderBinaryLibrary::PurgeLanguage() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // kept never runs ahead of i, so no pointer is overwritten before it has been looked at.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_binaries.GetLength(); ++i) {
    if (m_binaries[i]->GetKeyWord() == 1)
      delete m_binaries[i];
    else
      m_binaries[kept++] = m_binaries[i];
  }
  m_binaries.SetLength(kept);
}

bool S3DShaderBinaryLibrary::IsEmpty() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_binaries.GetLength() == 0;
}

void S3DShaderBinaryLibrary::Reconcile(const MSystem::SString& vendor, const MSystem::SString& renderer,
                                       const MSystem::SString& version) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  S3DShaderIdentity* entry = GetIdentityEntry();
  // Without a kind-1 entry nothing is purged, and the current driver is simply recorded.
  // PurgeLanguage touches only the binaries, so entry is still valid below.
  if (entry && (!SameText(entry->vendor, vendor) || !SameText(entry->renderer, renderer) ||
                !SameText(entry->version, version)))
    PurgeLanguage();
  if (!entry) {
    entry = new S3DShaderIdentity;
    if (!entry) return;
    entry->kind = 1;
    m_identities.Add(entry);
  }
  // Copied by length: the driver's texts need not be terminated.
  entry->vendor = vendor;
  entry->renderer = renderer;
  entry->version = version;
}

S3DShaderBinaryLibrary* S3DShaderBinaryLibrary::GetGlobal() { return g_pShaderBinaryLibrary; }
void S3DShaderBinaryLibrary::SetGlobal(S3DShaderBinaryLibrary* library) { g_pShaderBinaryLibrary = library; }

namespace {

// The second name is looked up only when the first one yields nothing.
bool GetSetting(MSystem::SString& value, const char16_t* primary, const char16_t* secondary) {
  return MSystem::SEnvironmentInterface::DefaultGetEnvironmentString(value, primary) ||
         MSystem::SEnvironmentInterface::DefaultGetEnvironmentString(value, secondary);
}

// Decimal digits after optional blanks and sign; at most nine digits count.
uint32_t ParseVersion(const MSystem::SString& text) {
  const char16_t* p = text.GetString();
  if (!p) return 0;
  while (*p == u' ' || *p == u'\t') ++p;
  const bool negative = *p == u'-';
  if (*p == u'-' || *p == u'+') ++p;
  uint32_t n = 0;
  // Nine digits reach at most 999999999, which fits 32 bits without wrapping; "1234567890"
  // therefore gives 123456789.
  for (int digits = 0; digits < 9 && *p >= u'0' && *p <= u'9'; ++digits, ++p) n = n * 10 + uint32_t(*p - u'0');
  // A minus sign wraps around in 32 bits: "-5" gives 4294967291.
  return negative ? 0 - n : n;
}

struct SaveJob {
  S3DShaderBinaryLibrary* library;
  uint32_t version;
};

// Callback for mglSaveFileReplacing; context is the SaveJob on the stack of SaveProgramCacheFile,
// so it must not be kept beyond that call.
int32_t WriteCache(MSystem::SFileInterface* file, void* context) {
  auto* job = static_cast<SaveJob*>(context);
  return job->library->Save(file, job->version) ? 1 : 0;
}

}  // namespace

bool IsPlainFileOrAbsent(const char16_t* path) {
  MSystem::FILE_STATUS status{};
  // A failed status query counts as absent, which lets the first save create the file.
  if (MSystem::SFile::PlainGetFileStatus(path, status) != 0) return true;
  return !(status.dwFlags & MSystem::statusHasAttribute) ||
         !(status.dwAttribute & (MSystem::attributeDirectory | MSystem::attributeSpecial));
}

int32_t SaveProgramCacheFile(S3DShaderBinaryLibrary* library) {
  if (!library || !library->IsModified()) return 0;
  MSystem::SEnvironmentInterface* environment = MSystem::SEnvironmentInterface::GetDefault();
  if (!environment) return 1;
  MSystem::SString path;
  // A missing or empty path reports failure, and the library stays modified.
  if (!GetSetting(path, u"vestrel\\opengl\\program_cache", u"script\\opengl\\program_cache") || path.IsEmpty())
    return 1;
  // A FIFO would hold the open until some reader came; a folder cannot be
  // written: neither is a cache file.
  if (!IsPlainFileOrAbsent(path.GetString())) return 1;
  MSystem::SString versionText;
  SaveJob job{library,
              GetSetting(versionText, u"vestrel\\opengl\\program_ver", u"script\\opengl\\program_ver")
                  ? ParseVersion(versionText)
                  : 0};
  // Written to a temporary file that replaces the old cache only when whole:
  // a write that fails part-way (a full disk) leaves the old cache as it was.
  if (mglSaveFileReplacing(path.GetString(), &WriteCache, &job) == 0) return 0;
  // The records may have been written whole to a file that could not take
  // the old one's place: the next save tries again.
  library->MarkModified();
  return 1;
}

}  // namespace MirelGL
