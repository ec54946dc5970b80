#include "common/mirelgl/gl/s3d_shader_binary_library.h"

#include "system/s_stream.h"
#include "system/s_trace.h"

namespace MirelGL {

S3DShaderBinaryLibrary* g_pShaderBinaryLibrary = nullptr;

namespace {

constexpr uint32_t kNoString = 0xFFFFFFFF;
// Strings are read in pieces of this many units, so a forged count
// allocates no more than the file holds.
constexpr uint32_t kChunkUnits = 4096;

bool ReadU32(MSystem::SInputStream* file, uint32_t& value) {
  uint8_t b[4];
  if (file->Read(b, 4) != 4) return false;
  value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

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
  if (units == kNoString) {
    out.FreeBuffer();
    return true;
  }
  return ReadUnits(file, units, out);
}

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
  const char16_t* text = binary.optionText.GetString();
  const uint32_t length = binary.optionText.GetTextLength();
  uint32_t i = 0;
  while (i < length) {
    const uint32_t key = i;
    while (i < length && text[i]) ++i;
    if (i >= length) break;
    const uint32_t value = ++i;
    while (i < length && text[i]) ++i;
    if (i >= length) break;
    MSystem::SString keyText(text + key, static_cast<int32_t>(value - 1 - key));
    binary.options.SetAt(keyText.GetString(), MSystem::SString(text + value, static_cast<int32_t>(i - value)));
    ++i;
  }
}

}  // namespace

void S3DShaderBinaryLibrary::Clear() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  for (uint32_t i = 0; i < m_identities.GetLength(); ++i) delete m_identities[i];
  for (uint32_t i = 0; i < m_binaries.GetLength(); ++i) delete m_binaries[i];
  m_identities.SetLength(0);
  m_binaries.SetLength(0);
  m_modified = false;
}

uint32_t S3DShaderBinaryLibrary::LoadCache(MSystem::SInputStream* file, uint32_t version) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  Clear();
  if (!file) return 1;
  uint32_t fileVersion, identities;
  if (!ReadU32(file, fileVersion) || fileVersion != version || !ReadU32(file, identities)) return 1;
  for (uint32_t i = 0; i < identities; ++i) {
    auto* identity = new S3DShaderIdentity;
    if (!ReadU32(file, identity->kind) || !ReadString(file, identity->vendor) ||
        !ReadString(file, identity->renderer) || !ReadString(file, identity->version)) {
      delete identity;
      Clear();
      return 1;
    }
    m_identities.Add(identity);
  }
  for (;;) {
    uint8_t first;
    // A clean end of the file ends the records.
    if (file->Read(&first, 1) != 1) break;
    uint8_t head[16] = {first};
    uint32_t counts[4] = {};
    bool valid = file->Read(head + 1, 15) == 15;
    for (int k = 0; valid && k < 4; ++k) {
      const uint8_t* b = head + 4 * k;
      counts[k] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
      if (counts[k] >= kMaxRecordCount) valid = false;
    }
    if (counts[0] == 0 || counts[1] == 0) valid = false;
    auto* binary = valid ? new S3DShaderBinary : nullptr;
    if (!binary || !ReadUnits(file, counts[0], binary->name) || !ReadBytes(file, counts[1], binary->header) ||
        !ReadBytes(file, counts[2], binary->data) || !ReadUnits(file, counts[3], binary->optionText)) {
      delete binary;
      MSystem::Trace("failed to load shader binary.\n");
      break;
    }
    ParseOptions(*binary);
    m_binaries.Add(binary);
  }
  return 0;
}

}  // namespace MirelGL
