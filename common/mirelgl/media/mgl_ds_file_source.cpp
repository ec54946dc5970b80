/*
 * Serves an engine file's bytes under one file lock and works out from its first 256 bytes which
 * registered stream subtypes to offer. The constructor reads that prefix, and DetectStreamSubtypes
 * walks the registry subkeys, passing each through MatchCheckBytes to MatchCheckText, the parser
 * of the pattern text. Afterwards ReadPacket and SeekTo share m_position and reach the file
 * through Length and SyncRead, while SyncRead and SyncReadAligned take explicit positions and
 * leave m_position alone.
 */
#include "common/mirelgl/media/mgl_ds_file_source.h"

#include <cstring>
#include <limits>

#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "platform/registry.h"
#include "zsl/e_stream_wide_string.h"

namespace MirelGL {

using Lock = MSystem::SCriticalSection::AutoLock;

// DetectStreamSubtypes builds its registry path from the text of this value, so a changed digit
// would make it look under another key.
const MGLGuid kMediaTypeStream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Control characters count as space too; zero does not, so a terminator is never skipped.
bool IsSpace(char16_t c) { return c != 0 && c <= 32; }

// Hex byte pairs without separators; false at a non-digit or the end.
bool ReadHexBytes(const char16_t* text, size_t length, size_t& i, uint32_t count, uint8_t* out) {
  for (uint32_t j = 0; j < count; ++j) {
    // An odd or short run fails here: "ABC" with count 2 yields AB, then only one character is
    // left.
    if (i + 2 > length) return false;
    const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[j] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// An integer as the engine's text stream reads it: optional sign, digits,
// optional radix letter. False when there is no number at i.
bool ReadNumber(const char16_t* text, size_t length, size_t& i, int64_t* value) {
  while (i < length && IsSpace(text[i])) ++i;
  EStreamWideString stream(text, static_cast<int32_t>(length));
  stream.SetPosition(static_cast<uint32_t>(i));
  if (stream.GetNumberRadix() < 0) return false;
  const uint32_t before = stream.GetPosition();
  *value = stream.ReadInteger(0);
  // A stream that has not moved read no digits; without this test the default 0 would pass for a
  // parsed number.
  if (stream.GetPosition() == before) return false;
  i = stream.GetPosition();
  return true;
}

// Skips spaces before the comma and keeps them skipped even when it returns false, so the caller
// can go on from i.
bool Comma(const char16_t* text, size_t length, size_t& i) {
  while (i < length && IsSpace(text[i])) ++i;
  if (i < length && text[i] == u',') {
    ++i;
    return true;
  }
  return false;
}

}  // namespace

bool MGLGuid::operator==(const MGLGuid& o) const {
  return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

MSystem::SString MGLGuid::ToString() const {
  static const char16_t digits[] = u"0123456789ABCDEF";
  // 32 digits, 4 dashes and 2 braces make 38 characters, plus the terminator.
  char16_t out[39];
  size_t n = 0;
  // Writes the lowest count hex digits of v, highest first: 0x524F with count 4 gives "524F",
  // whatever the byte order of the machine.
  auto put = [&](uint64_t v, int count) {
    for (int k = count - 1; k >= 0; --k) out[n++] = digits[(v >> (4 * k)) & 15];
  };
  out[n++] = u'{';
  put(data1, 8);
  out[n++] = u'-';
  put(data2, 4);
  out[n++] = u'-';
  put(data3, 4);
  out[n++] = u'-';
  put(data4[0], 2);
  put(data4[1], 2);
  out[n++] = u'-';
  for (int k = 2; k < 8; ++k) put(data4[k], 2);
  out[n++] = u'}';
  out[n] = 0;
  return MSystem::SString(out, static_cast<int32_t>(n));
}

// Walks the text against the form and stops at the first mismatch, a terminator included, so a
// short text is not read past its end. *guid is written only on success, and a null guid just
// checks the text.
bool MGLGuid::FromString(const char16_t* text, MGLGuid* guid) {
  if (!text) return false;
  static const char form[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  uint8_t nibbles[32];
  size_t k = 0;
  for (size_t i = 0; i < sizeof(form) - 1; ++i) {
    const char16_t c = text[i];
    if (form[i] == 'x') {
      const int v = HexValue(c);
      if (v < 0) return false;
      nibbles[k++] = static_cast<uint8_t>(v);
    } else if (c != static_cast<char16_t>(form[i])) {
      return false;
    }
  }
  if (text[sizeof(form) - 1] != 0) return false;
  auto take = [&](size_t from, int count) {
    uint64_t v = 0;
    for (int j = 0; j < count; ++j) v = v * 16 + nibbles[from + j];
    return v;
  };
  MGLGuid g;
  g.data1 = static_cast<uint32_t>(take(0, 8));
  g.data2 = static_cast<uint16_t>(take(8, 4));
  g.data3 = static_cast<uint16_t>(take(12, 4));
  // The last 16 digits start at nibble 16, two to a byte: j = 3 takes nibbles 22 and 23.
  for (int j = 0; j < 8; ++j) g.data4[j] = static_cast<uint8_t>(take(16 + 2 * j, 2));
  if (guid) *guid = g;
  return true;
}

MGLDSFileSource::MGLDSFileSource(MSystem::SFileInterface* file, bool ownsFile) : m_pFile(file), m_bOwnsFile(ownsFile) {
  uint8_t bytes[kCheckBytes] = {};
  if (m_pFile) {
    Lock hold(&m_csFile);
    m_pFile->Seek(0, 0);
    uint32_t got = m_pFile->Read(bytes, kCheckBytes);
    // A count above the request cannot be a real length, so it is treated as nothing read; the
    // memset then clears whatever the read did not fill, and patterns are compared with zeros
    // there.
    if (got > kCheckBytes) got = 0;
    std::memset(bytes + got, 0, kCheckBytes - got);
    m_pFile->Seek(0, 0);
  }
  DetectStreamSubtypes(bytes);
  m_offered.Add(MGLGuid());
}

MGLDSFileSource::~MGLDSFileSource() {
  // A file that is not owned must outlive this object, which keeps only the pointer.
  if (m_bOwnsFile) delete m_pFile;
}

// Without a file both lengths are 0 and the call still succeeds, which ReadPacket turns into an
// end of stream.
int32_t MGLDSFileSource::Length(int64_t* total, int64_t* available) {
  if (!total || !available) return kE_POINTER;
  Lock hold(&m_csFile);
  const uint64_t length = m_pFile ? m_pFile->GetLength() : 0;
  *total = *available = static_cast<int64_t>(length);
  return kS_OK;
}

int32_t MGLDSFileSource::SyncRead(int64_t position, int32_t length, uint8_t* buffer, int32_t* read) {
  if (read) *read = 0;
  if (!buffer || !m_pFile || length <= 0 || position < 0) return kE_FAIL;
  Lock hold(&m_csFile);
  const uint64_t size = m_pFile->GetLength();
  if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return kE_FAIL;
  const int64_t end = static_cast<int64_t>(size);
  int32_t result = kS_OK;
  // Must come before the subtraction below, which then is positive. With 100 bytes, position 90
  // and length 20, the length becomes 10 and the result kS_FALSE.
  if (position >= end) return kE_FAIL;
  if (length > end - position) {
    length = static_cast<int32_t>(end - position);
    result = kS_FALSE;
  }
  if (m_pFile->Seek(position, 0) != static_cast<uint64_t>(position)) return kE_FAIL;
  const uint32_t got = m_pFile->Read(buffer, static_cast<uint32_t>(length));
  // A short read fails as a whole: *read stays 0 though the buffer may already be partly
  // overwritten.
  if (got != static_cast<uint32_t>(length)) return kE_FAIL;
  if (read) *read = length;
  return result;
}

int32_t MGLDSFileSource::SyncReadAligned(int64_t start, int64_t stop, uint8_t* buffer, int64_t size, int64_t* actual) {
  if (actual) *actual = 0;
  if (!buffer || !m_pFile) return kE_POINTER;
  // Held across SyncRead, which takes the same lock again, so the critical section must let its
  // owner re-enter.
  Lock hold(&m_csFile);
  const uint64_t length = m_pFile->GetLength();
  if (length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return kE_FAIL;
  int32_t result = kS_OK;
  if (stop > static_cast<int64_t>(length)) {
    stop = static_cast<int64_t>(length);
    result = kS_FALSE;
  }
  // Checked after the cut, so size has to hold only what is left: in a 1000-byte file, 512 to 1536
  // becomes 512 to 1000 and needs 488 bytes.
  if (start < 0 || start >= stop || size < stop - start || stop - start > std::numeric_limits<int32_t>::max())
    return kE_FAIL;
  int32_t got = 0;
  const int32_t r = SyncRead(start, static_cast<int32_t>(stop - start), buffer, &got);
  if (r < 0) return r;
  if (actual) *actual = got;
  // SyncRead saw a range already cut and reports kS_OK, so the cut is reported from the result
  // kept here.
  return result;
}

int32_t MGLDSFileSource::ReadPacket(uint8_t* buffer, int32_t size) {
  if (size <= 0) return 0;
  int64_t total = 0, available = 0;
  Length(&total, &available);
  if (m_position >= total) return 0;
  int32_t got = 0;
  // Only negative codes are errors; a read cut at the end is delivered, and the next call returns
  // 0. On an error m_position stays put.
  if (SyncRead(m_position, size, buffer, &got) < 0) return -1;
  m_position += got;
  return got;
}

int64_t MGLDSFileSource::SeekTo(int64_t offset, int32_t whence) {
  int64_t total = 0, available = 0;
  Length(&total, &available);
  int64_t base = whence == 1 ? m_position : whence == 2 ? total : 0;
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) return -1;
  const int64_t target = base + offset;
  if (target < 0) return -1;
  // A target past the end is accepted, and ReadPacket then returns 0. Whence 2 with offset -10 in
  // a 100-byte file gives 90.
  m_position = target;
  return target;
}

// The text is a run of groups "offset, count, mask, value", and all must fit; an empty text fits
// nothing. An empty mask compares whole bytes. "0,2,FFF0,1230" fits bytes 12 3F, because 3F and 30
// agree under mask F0.
bool MGLDSFileSource::MatchCheckText(const char16_t* text, const uint8_t* bytes) {
  if (!text) return false;
  size_t length = 0;
  while (text[length]) ++length;
  size_t i = 0;
  bool any = false;
  for (;;) {
    while (i < length && IsSpace(text[i])) ++i;
    if (i >= length) return any;
    int64_t offset = 0, count = 0;
    if (!ReadNumber(text, length, i, &offset) || !Comma(text, length, i)) return false;
    if (!ReadNumber(text, length, i, &count) || count == 0 || !Comma(text, length, i)) return false;
    // A pattern reaches at most the 256 bytes compared; a longer count can
    // never fit, and is refused before anything is read for it.
    if (count < 0 || count > static_cast<int64_t>(kCheckBytes)) return false;
    uint8_t mask[kCheckBytes], value[kCheckBytes];
    while (i < length && IsSpace(text[i])) ++i;
    if (i < length && text[i] == u',') {
      ++i;
      std::memset(mask, 0xFF, static_cast<size_t>(count));
    } else {
      if (!ReadHexBytes(text, length, i, static_cast<uint32_t>(count), mask) || !Comma(text, length, i)) return false;
    }
    while (i < length && IsSpace(text[i])) ++i;
    if (!ReadHexBytes(text, length, i, static_cast<uint32_t>(count), value)) return false;
    for (int64_t j = 0; j < count; ++j) {
      // A negative offset becomes a huge unsigned number here and is refused by the same bound as
      // one past the prefix.
      const uint64_t at = static_cast<uint64_t>(offset + j);
      if (at >= kCheckBytes) return false;
      if ((mask[j] & bytes[at]) != (mask[j] & value[j])) return false;
    }
    any = true;
    // The comma between groups is optional, so its result is ignored.
    Comma(text, length, i);
  }
}

bool MGLDSFileSource::MatchCheckBytes(MSystem::SRegistryKey& key, const uint8_t* bytes) {
  MSystem::SObjectArray<MSystem::SString> names;
  key.EnumValues(names);
  for (uint32_t k = 0; k < names.GetLength(); ++k) {
    const MSystem::SString* name = names.GetAt(k);
    // This value is not read as a pattern; of the others, one that fits is enough.
    if (!name || name->CompareNoCase(u"Source Filter") == 0) continue;
    MSystem::SString text = key.ReadString(name->GetString());
    if (text.IsEmpty()) continue;
    if (MatchCheckText(text.GetString(), bytes)) return true;
  }
  return false;
}

// Adds to m_offered without emptying it, so a second call would list the same subtypes again. The
// constructor calls it before adding the null GUID, which keeps that one last.
bool MGLDSFileSource::DetectStreamSubtypes(const uint8_t* bytes) {
  MSystem::SString path(u"Media Type\\");
  path += kMediaTypeStream.ToString();
  MSystem::SRegistryKey major;
  // Read access is all this needs; full access fails for a user who may not
  // write the store.
  if (major.OpenKey(platform::HKEY_CLASSES_ROOT, path.GetString(), platform::KEY_READ) != 0) return false;
  MSystem::SObjectArray<MSystem::SString> names;
  major.EnumKeys(names);
  bool any = false;
  for (uint32_t k = 0; k < names.GetLength(); ++k) {
    const MSystem::SString* name = names.GetAt(k);
    MGLGuid subtype;
    // Subkeys whose names are not in the braced form are passed over, as are those that cannot be
    // opened.
    if (!name || !MGLGuid::FromString(name->GetString(), &subtype)) continue;
    MSystem::SRegistryKey sub;
    if (sub.OpenKey(major.GetHandle(), name->GetString(), platform::KEY_READ) != 0) continue;
    if (MatchCheckBytes(sub, bytes)) {
      m_offered.Add(subtype);
      any = true;
    }
  }
  return any;
}

}  // namespace MirelGL
