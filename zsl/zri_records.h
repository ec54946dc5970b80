// The records of ZRI images, MZI movies and QMA audio files, shared by both
// generations' readers and writers (ZRIFile here, Kolmo::MGLMediaFile and
// its writer in kolmo/).
//
// A file is a Zelto record container (64-byte header: magic "Zelto" 1A 00
// 00, format word 0x03000100, 4 zero bytes, 48-byte description row chosen
// by the kind of file; readers check only the magic). Records are an 8-byte
// blank-padded tag and a u64 body length, all little-endian:
//
//   "Header  "  exactly one, before "Stream  "
//     "FileHdr "  ZRIFileHeader, 20 bytes, first
//     "PrevwInf", "ImageInf"  ZRIImageInfo, 68 bytes
//     "SoundInf"  QMASoundInfo, 40 bytes
//     "cpyright", "descript"  text: FF FE + UTF-16LE (written); other bodies
//                             are 8-bit text
//     "Sequence"  ZRISequenceEntry x (length / 8), a remainder ignored
//   "Stream  "  exactly one
//     "Palette "  4-byte entries, before the frames it applies to
//     "Preview "  coded preview, before the first frame
//     "ImageFrm", "DiffeFrm"  coded key and difference frames, playing order
//     "SoundStm"  QMABlockHeader + QMA coded data
//
// Rules every writer keeps and every reader may count on:
//  - information records after "FileHdr " come in any order; readers skip
//    unknown tags in both parents; a record shorter than its size counts as
//    absent, a longer one is read for its first bytes;
//  - a "Palette " stands before the records of the frames it belongs to;
//  - in a movie with sound, every frame record that is not deferred is
//    immediately preceded by one "SoundStm" (all sound since the previous
//    block);
//  - in a lossy movie the bidirectional frames between two reference frames
//    are deferred: their "DiffeFrm" records stand after the earlier
//    reference frame and before the sound block and record of the later one;
//  - frame 0 is an "ImageFrm"; key frames for seeking come from
//    keyFrameInterval only, key sound blocks from QMABlockHeader::flags.
// The previous generation's animation writer writes description row 0 for
// movies too (its writer is to keep doing so).
//
// Records are plain values read and written field by field; their sizes are
// the constants below, never sizeof.
#pragma once
#include <cstdint>


constexpr char kZRITagHeader[] = "Header  ";
constexpr char kZRITagFileHeader[] = "FileHdr ";
constexpr char kZRITagPreviewInfo[] = "PrevwInf";
constexpr char kZRITagImageInfo[] = "ImageInf";
constexpr char kZRITagSoundInfo[] = "SoundInf";
constexpr char kZRITagCopyright[] = "cpyright";
constexpr char kZRITagDescription[] = "descript";
constexpr char kZRITagSequence[] = "Sequence";
constexpr char kZRITagStream[] = "Stream  ";
constexpr char kZRITagPalette[] = "Palette ";
constexpr char kZRITagPreview[] = "Preview ";
constexpr char kZRITagImageFrame[] = "ImageFrm";
constexpr char kZRITagDiffFrame[] = "DiffeFrm";
constexpr char kZRITagSoundStream[] = "SoundStm";

constexpr uint32_t kZRIFileFormat = 0x03000100;
constexpr uint32_t kZRIFileVersion = 0x00020100;  // readers refuse a larger one
constexpr uint32_t kZRIPaletteBytes = 1024;       // the first-frame palette table

// Container description rows, by kind of file.
enum : uint32_t { zriKindImage = 0, zriKindAudio = 1, zriKindMovie = 2, zriKindCount = 3 };
constexpr uint32_t kZRIDescriptionSize = 48;
extern const char kZRIDescriptions[zriKindCount][kZRIDescriptionSize];

// containedFlags of ZRIFileHeader.
constexpr uint32_t zriContainsImageInfo = 0x1;
constexpr uint32_t zriContainsPalette = 0x10;
constexpr uint32_t zriContainsSoundInfo = 0x100;

// The description tags, by index.
enum : int32_t {
  zriTagTitle = 0,
  zriTagVocalPlayer,
  zriTagComposer,
  zriTagArranger,
  zriTagSource,
  zriTagTrack,
  zriTagReleaseDate,
  zriTagGenre,
  zriTagRewindPoint,
  zriTagEndLoopPoint,
  zriTagHotSpot,
  zriTagResolution,
  zriTagComment,
  zriTagWords,
  zriTagReferenceFile,
  zriTagCount
};
inline constexpr const char16_t* kZRITagNames[zriTagCount] = {
    u"title",    u"vocal-player", u"composer",   u"arranger", u"source",
    u"track",    u"release-date", u"genre",      u"rewind-point", u"end-loop-point",
    u"hot-spot", u"resolution",   u"comment",    u"words",    u"reference-file",
};

struct ZRIFileHeader {
  static constexpr uint32_t kSize = 20;
  uint32_t version;
  uint32_t containedFlags;
  uint32_t keyFrameInterval;
  uint32_t frameCount;  // frames; the newer writer gives its sequence rows when it wrote "Sequence"
  uint32_t totalTime;   // milliseconds
  void Load(const uint8_t bytes[kSize]);
  void Store(uint8_t bytes[kSize]) const;
};

struct ZRIImageInfo {
  static constexpr uint32_t kSize = 68;
  uint32_t version;
  uint32_t transformation;
  int32_t architecture;
  uint32_t formatType;
  int32_t width;
  int32_t height;  // its sign gives the line order
  uint32_t bitsPerPixel;
  uint32_t colorClip;
  uint32_t samplingFlags;
  uint64_t reserved36;
  uint32_t reserved44;
  uint32_t reserved48;
  uint32_t blockingDegree;
  uint32_t reserved56;
  uint32_t reserved60;
  uint32_t reserved64;
  void Load(const uint8_t bytes[kSize]);
  void Store(uint8_t bytes[kSize]) const;
};

struct QMASoundInfo {
  static constexpr uint32_t kSize = 40;
  uint32_t version;
  uint32_t transformation;
  int32_t architecture;
  uint32_t channelCount;
  uint32_t samplesPerSecond;
  uint32_t reserved20;
  uint32_t blockDegree;
  uint32_t sampleCount;
  uint32_t overlapDegree;
  uint32_t bitsPerSample;
  void Load(const uint8_t bytes[kSize]);
  void Store(uint8_t bytes[kSize]) const;
};

struct ZRISequenceEntry {
  static constexpr uint32_t kSize = 8;
  uint32_t frameIndex;
  uint32_t duration;  // milliseconds
  void Load(const uint8_t bytes[kSize]);
  void Store(uint8_t bytes[kSize]) const;
};

struct QMABlockHeader {
  static constexpr uint32_t kSize = 8;
  static constexpr uint8_t flagKeyBlock = 0x01;
  uint8_t version;  // 1
  uint8_t flags;
  uint8_t reserved2;
  uint8_t reserved3;
  uint32_t sampleCount;
  bool IsKeyBlock() const { return (flags & flagKeyBlock) != 0; }
  void Load(const uint8_t bytes[kSize]);
  void Store(uint8_t bytes[kSize]) const;
};

// The PCM wave format the previous generation derives from QMASoundInfo.
struct ZRIWaveFormat {
  uint16_t formatTag;  // 1, linear PCM
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t averageBytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
};
ZRIWaveFormat zriMakeWaveFormat(const QMASoundInfo& info);

// Key points and conversions; products are unsigned 64-bit, a 0 divisor
// gives 0.
bool zriIsKeyFrame(uint32_t frame, uint32_t keyFrameInterval);
uint32_t zriKeyFrameBefore(uint32_t frame, uint32_t keyFrameInterval);
uint64_t zriTimeToFrame(uint64_t time, const ZRIFileHeader& header);
uint64_t zriFrameToTime(uint64_t frame, const ZRIFileHeader& header);
uint64_t zriTimeToSample(uint64_t time, uint32_t samplesPerSecond);
