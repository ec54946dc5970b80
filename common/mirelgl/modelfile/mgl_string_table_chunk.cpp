#include "common/mirelgl/modelfile/mgl_string_table_chunk.h"

#include "system/s_chunk_file.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {

namespace {

// Units are read this many at a time, so a large body needs no buffer of
// its size.
constexpr uint32_t kBlockUnits = 4096;

bool AppendString(MSystem::SObjectArray<MSystem::SString>& strings, const char16_t* units, uint32_t n) {
  auto* s = new MSystem::SString(units, static_cast<int32_t>(n));
  if (!s) return false;
  strings.Add(s);
  return true;
}

// The units of a string up to its first zero unit: one written inside it
// would split the string in two and move every later one a place on.
uint32_t TextUnits(const MSystem::SString& s) {
  const char16_t* text = s.GetString();
  uint32_t n = 0;
  while (n < s.GetTextLength() && text[n] != 0) ++n;
  return n;
}

}  // namespace

int32_t mglReadStringTableChunk(MSystem::SChunkFile* file, MSystem::SObjectArray<MSystem::SString>& strings) {
  if (!file) return 1;
  file->Seek(0, 0);
  uint64_t remaining = file->GetLength() / 2;
  MSystem::SArray<char16_t> run;  // the units of the string being read
  uint8_t block[kBlockUnits * 2];
  while (remaining > 0) {
    const uint32_t units = remaining < kBlockUnits ? static_cast<uint32_t>(remaining) : kBlockUnits;
    if (file->Read(block, units * 2) != units * 2) return 1;
    remaining -= units;
    for (uint32_t i = 0; i < units; ++i) {
      const char16_t unit = static_cast<char16_t>(zslLoad16(block + 2 * i));
      if (unit != 0) {
        if (run.GetLength() >= INT32_MAX) return 1;  // longer than a string can be
        run.Add(unit);
        continue;
      }
      if (!AppendString(strings, run.GetData(), run.GetLength())) return 1;
      run.SetLength(0);
    }
  }
  if (run.GetLength() != 0 && !AppendString(strings, run.GetData(), run.GetLength())) return 1;
  return 0;
}

int32_t mglWriteStringTableChunk(MSystem::SChunkFile* file, const MSystem::SPointerArray<MSystem::SString>& strings) {
  if (!file) return 1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < strings.GetLength(); ++i)
    if (const MSystem::SString* s = strings.GetAt(i)) total += (uint64_t{TextUnits(*s)} + 1) * 2;
  if (total > UINT32_MAX) return 1;
  MSystem::SArray<uint8_t> bytes;
  bytes.SetLength(static_cast<uint32_t>(total));
  if (total != 0 && bytes.GetLength() != total) return 1;
  uint8_t* out = bytes.GetData();
  for (uint32_t i = 0; i < strings.GetLength(); ++i) {
    const MSystem::SString* s = strings.GetAt(i);
    if (!s) continue;
    const char16_t* text = s->GetString();
    const uint32_t n = TextUnits(*s);
    for (uint32_t k = 0; k < n; ++k, out += 2) zslStore16(out, text[k]);
    zslStore16(out, 0);
    out += 2;
  }
  if (total == 0) return 0;
  return file->Write(bytes.GetData(), static_cast<uint32_t>(total)) == total ? 0 : 1;
}

}  // namespace MirelGL
