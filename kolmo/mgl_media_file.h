// Kolmo::MGLMediaFile: the newer layers' reader of ZRI, MZI and QMA files
// (record layout in zsl/zri_records.h). Open reads every information record
// of "Header  " into the public members and leaves the container inside
// "Stream  ", where users read the data records through the container's own
// descend, ascend and read.
//
// Record lengths come from the file: the container cuts each to its
// parent's end, and whole-body records ("Sequence", the texts) are
// allocated for no more than the file still holds of them (and at most
// MSystem::Limits::kMaxWholeBlockBytes). A body shorter than its stored length is a short read:
// "Sequence" then stays unflagged, a text keeps what arrived.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_chunk_file.h"
#include "system/s_limits.h"
#include "system/s_string.h"
#include "zsl/zri_records.h"

namespace Kolmo {

class MGLMediaFile : public MSystem::SChunkFile {
  ZSL_DECLARE_CLASS(MGLMediaFile, MSystem::SChunkFile)
 public:
  // readFlags bits.
  enum : uint32_t {
    readFileHeader = 0x01,
    readPreviewInfo = 0x02,
    readImageInfo = 0x04,
    readSoundInfo = 0x08,
    readCopyright = 0x10,
    readDescription = 0x20,
    readSequence = 0x80,
  };

  MGLMediaFile() = default;
  ~MGLMediaFile() override;

  // 0, or non-zero with what was read so far kept. An owned file belongs to
  // the object from here on, also when the container refuses it.
  int32_t Open(MSystem::SFileInterface* file, bool ownsFile);

  // Visits "Stream  " up to the first "ImageFrm", taking each "Palette "
  // body (at most 1,024 bytes, the rest of the table zero) into table.
  // 0 when the frame was found (the container is then inside it), else 1.
  int32_t ReadFirstPalette(uint8_t table[kZRIPaletteBytes]);

  // The 64-byte container header of a kind of file (zriKindImage...).
  static Header MakeContainerHeader(uint32_t kind);
  // Text record bodies: FF FE + UTF-16LE; any other body is UTF-8.
  static void DecodeTextRecord(MSystem::SString& text, const uint8_t* bytes, uint32_t count);
  static void EncodeTextRecord(MSystem::SArray<uint8_t>& bytes, const char16_t* text, uint32_t length);

  uint32_t readFlags = 0;
  ZRIFileHeader fileHeader = {};
  ZRIImageInfo previewInfo = {};
  ZRIImageInfo imageInfo = {};
  QMASoundInfo soundInfo = {};
  MSystem::SArray<uint32_t> palette;
  MSystem::SString copyright;
  MSystem::SString description;
  MSystem::SArray<ZRISequenceEntry> sequence;

 private:
  // The current record's length as stored in its head.
  uint64_t StoredLength();
  void ReadSequence();
  void ReadText(MSystem::SString& text);
};

}  // namespace Kolmo
