// ZRIFile: the reader of ZRI image and MZI movie files, Zelto record
// containers (zmc_file.h) laid out as
//
//   "Header  "            header records, in any order after "FileHdr ":
//     "FileHdr "  20 bytes, ZRIFileHeader; version above 0x00020100 refused
//     "PrevwInf"  68 bytes, ZRIImageInfo of the preview
//     "ImageInf"  68 bytes, ZRIImageInfo
//     "SoundInf"  40 bytes, QMASoundInfo
//     "Sequence"  ZRISequenceEntry x (length / 8), a remainder ignored
//     "cpyright", "descript"  text: UTF-16LE after FF FE, else Shift-JIS
//   "Stream  "
//     "Palette "  up to 1,024 bytes
//     "ImageFrm"  one coded frame, read by the codec
//
// Open reads the header records and leaves the container at the depth
// asked for. An information record counts (its read flag is set) only when
// all its bytes arrive; longer ones are read for their first bytes, other
// tags are skipped. The text records set their flags before they are read.
// Record lengths come from the file: a record never reaches past the one
// holding it (the container sees to that), and a text or sequence is only
// allocated when its length fits in what the file holds.
//
// ETagInfo is the tagged form of the description: "#" and a tag name on a
// line, then the contents as lines ending in CR LF, a line beginning with
// "#" written with a second "#" in front; a text that does not begin with
// "#" is one tag, "comment".
#pragma once
#include <cstdint>

#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/zmc_file.h"
#include "zsl/zri_records.h"

class ZRIFile : public ZMCFile {
  ZSL_DECLARE_CLASS(ZRIFile, ZMCFile)

 public:
  // Read flags.
  enum : uint32_t {
    readFileHeader = 0x01,
    readPreviewInfo = 0x02,
    readImageInfo = 0x04,
    readSoundInfo = 0x08,
    readCopyright = 0x10,
    readDescription = 0x20,
    readPalette = 0x40,
    readSequence = 0x80,
  };
  static constexpr uint32_t kMaxVersion = 0x00020100;
  static constexpr uint32_t kPaletteBytes = 1024;

  // A tag and its contents.
  class ETagObject {
   public:
    EWideString m_strTag;
    EWideString m_strContents;
  };

  // The known tags, by index.
  enum : int32_t {
    tagTitle = 0,
    tagVocalPlayer,
    tagComposer,
    tagArranger,
    tagSource,
    tagTrack,
    tagReleaseDate,
    tagGenre,
    tagRewindPoint,
    tagEndLoopPoint,
    tagHotSpot,
    tagResolution,
    tagComment,
    tagWords,
    tagReferenceFile,
    knownTagCount
  };
  static constexpr const char16_t* const* kKnownTags = kZRITagNames;

  class ETagInfo : public EObjArray<ETagObject> {
   public:
    void ParseText(const char16_t* text);
    void FormatText(EWideString& output) const;
    // Appends a known tag; null for an index out of range.
    ETagObject* AddTag(int32_t index, const char16_t* contents);
    // The contents of the first tag of that name (exact), or null.
    const EWideString* FindTag(const char16_t* name) const;
    const EWideString* FindKnownTag(int32_t index) const;

    int32_t GetTrackNumber() const;
    // 0 with all three numbers, else 1.
    int32_t GetReleaseDate(int32_t& year, int32_t& month, int32_t& day) const;
    int32_t GetRewindPoint() const;
    int32_t GetEndLoopPoint() const;
    void GetHotSpot(int32_t& x, int32_t& y) const;
    // The number times 100, rounded to the nearest integer.
    int32_t GetResolution() const;
  };

  ZRIFile() = default;
  ~ZRIFile() override;
  ZRIFile(const ZRIFile&) = delete;
  ZRIFile& operator=(const ZRIFile&) = delete;

  // depth 1: the header records only; 2: also inside "Stream  "; other:
  // also at the first "ImageFrm". 0, the container's failure, or one of
  // the message results.
  ZSLResult Open(ZSLFileObject* source, int32_t depth);
  const ZRISequenceEntry* GetSequence(uint32_t* count) const {
    if (count) *count = m_nSequenceCount;
    return m_pSequence;
  }

  uint32_t m_dwReadFlags = 0;
  ZRIFileHeader m_fileHeader = {};
  ZRIImageInfo m_previewInfo = {};
  ZRIImageInfo m_imageInfo = {};
  QMASoundInfo m_soundInfo = {};
  uint8_t m_palette[kPaletteBytes] = {};
  EWideString m_strCopyright;
  EWideString m_strDescription;

 private:
  using ZMCFile::Open;
  void FreeSequence();
  // Reads bytes of the open record into out; true when all arrived.
  bool ReadRecord(void* out, uint32_t bytes) { return Read(out, bytes) == bytes; }
  void ReadSequence();
  void ReadText(EWideString& text);
  // The open record's length when the file can hold it and it fits limit,
  // else false.
  bool RecordLength(uint64_t limit, uint64_t* length);

  uint32_t m_nSequenceCount = 0;
  ZRISequenceEntry* m_pSequence = nullptr;
};
