// Fuzzes the ZRI file reader at every depth and the tagged description
// texts: parsed, formatted, parsed again and read by every typed getter.
#include <cstdint>
#include <vector>

#include "zsl/e_memory_file.h"
#include "zsl/zri_file.h"

namespace {

void WalkTags(const EWideString& text) {
  ZRIFile::ETagInfo info;
  info.ParseText(text.GetString());
  EWideString formatted;
  info.FormatText(formatted);
  ZRIFile::ETagInfo again;
  again.ParseText(formatted.GetString() + 1);
  int32_t a, b, c;
  again.GetTrackNumber();
  again.GetReleaseDate(a, b, c);
  again.GetRewindPoint();
  again.GetEndLoopPoint();
  again.GetHotSpot(a, b);
  again.GetResolution();
  for (int32_t i = 0; i < ZRIFile::knownTagCount; ++i) again.FindKnownTag(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  for (int32_t depth : {1, 2, 3}) {
    EMemoryFile file;
    file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ZRIFile zri;
    ZSLResult result = zri.Open(&file, depth);
    uint32_t count = 0;
    if (const ZRISequenceEntry* entries = zri.GetSequence(&count))
      for (uint32_t i = 0; i < count; ++i) (void)entries[i].duration;
    if (depth == 3 && result == ZSL_SUCCESS) {
      uint8_t frame[256];
      zri.Read(frame, sizeof(frame));
    }
    if (depth == 1) {
      WalkTags(zri.m_strDescription);
      WalkTags(zri.m_strCopyright);
    }
    zri.Close();
  }
  // The bytes as a description text of their own.
  std::vector<char16_t> text(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
  WalkTags(EWideString(text.data()));
  return 0;
}
