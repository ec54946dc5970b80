// Fuzzes the Kolmo media file reader: the header records, the first-frame
// palette walk, every data record of "Stream  " read whole, and the
// description text through the tag list and its getters.
#include <cstdint>
#include <vector>

#include "kolmo/mgl_media_file.h"
#include "kolmo/zri_tag_list.h"
#include "system/s_memory_file.h"

namespace {

void WalkTags(const MSystem::SString& text) {
  ZRITagList list;
  list.ParseText(text.GetString());
  MSystem::SString formatted;
  list.FormatText(formatted);
  ZRITagList again;
  again.ParseText(formatted.GetString());
  ZRIReleaseDate date;
  int32_t x = 0, y = 0;
  again.GetTrackNumber();
  again.GetReleaseDate(date);
  again.GetRewindPoint(0);
  again.GetRewindPoint(3);
  again.GetEndLoopPoint();
  again.GetHotSpot(x, y);
  again.GetResolution();
  for (int32_t i = 0; i < zriTagCount; ++i) again.FindValue(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  for (int pass = 0; pass < 2; ++pass) {
    MSystem::SMemoryReferenceFile file;
    file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Kolmo::MGLMediaFile media;
    if (media.Open(&file, false) == 0) {
      if (pass == 0) {
        uint8_t palette[kZRIPaletteBytes];
        media.ReadFirstPalette(palette);
      } else {
        uint8_t buffer[4096];
        while (media.Descend(nullptr) == 0) {
          while (media.Read(buffer, sizeof(buffer)) != 0) {
          }
          media.Ascend();
        }
      }
    }
    for (uint32_t i = 0; i < media.sequence.GetLength(); ++i) (void)media.sequence[i].duration;
    if (pass == 0) {
      WalkTags(media.description);
      WalkTags(media.copyright);
    }
  }
  return 0;
}
