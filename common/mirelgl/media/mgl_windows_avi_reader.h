// MGLWindowsAVIReader: reads AVI movies without a system file layer,
// walking the RIFF structure itself; its video face delivers the first
// video stream frame by frame, decompressed through platform/ when the
// stream is compressed.
//
// Container rules:
// - Segments: the file is one "RIFF" chunk of form "AVI " followed by any
//   number of form "AVIX"; m_arraySegment holds each start and, last, the
//   position where the scan ended. The header list "hdrl" ("avih", then one
//   "strl" per stream) is read from the first segment.
// - The chunk stack holds the chunks descended into, innermost last; a
//   Descend reads a header at the file position, an Ascend seeks behind
//   the top chunk (its size rounded up to even) and pops it. Each Descend
//   moves at least 8 bytes forward, so every walk ends at the file's end.
// - Frames are found by scanning "movi" from the stream's next-search
//   position; entry k of the frame-position table is where the scan for
//   frame k starts (entry 0 at the parse, the next one appended whenever a
//   frame is read for the first time), with the audio samples before it.
// - "idx1", when present, lists the video entries; it gives key frames.
//   It is reached by skipping "movi" by its size; only when that does not
//   end cleanly are the chunk headers of "movi" walked one by one.
// - Frame table from the index: when every audio and video entry of "idx1"
//   lies in "movi" in file order without overlap (and no "LIST" or "rec "
//   is listed), the table entries the scan would append are computed from
//   the index at the parse and held behind the m_nFramePos entries in use.
//   A seek takes them into use after checking its target frame's chunk
//   header in the file; a read confirms the next one. A mismatch drops them
//   and the scan takes over. Frames beyond the index ("AVIX") are scanned.
// - Bounds: positions are compared in 64 bits (segments beyond 4 GiB);
//   "strf" is read up to 64 KiB, "idx1" up to what the file still holds;
//   a stream whose format is shorter than the structure read from it is
//   dropped as if absent; an "avih" shorter than 56 bytes fails the open.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/mgl_media_streams.h"
#include "kolmo/mgl_sound_format.h"
#include "kolmo/mgl_video_input_stream.h"
#include "system/s_array.h"
#include "system/s_byte_buffer.h"
#include "system/s_file_interface.h"
#include "system/s_queue_buffer.h"
#include "system/s_string.h"

namespace platform {
struct VideoDecoder;
struct AudioConverter;
}

namespace MirelGL {

// The published Windows layouts, as stored (little-endian).
struct AVIMainHeader {  // "avih", 56 bytes
  uint32_t microSecPerFrame;
  uint32_t maxBytesPerSec;
  uint32_t paddingGranularity;
  uint32_t flags;
  uint32_t totalFrames;
  uint32_t initialFrames;
  uint32_t streams;
  uint32_t suggestedBufferSize;
  uint32_t width;
  uint32_t height;
  uint32_t reserved[4];
};
static_assert(sizeof(AVIMainHeader) == 56, "the stored main header");

struct AVIStreamHeader {  // "strh", 56 bytes
  uint32_t type;
  uint32_t handler;
  uint32_t flags;
  uint16_t priority;
  uint16_t language;
  uint32_t initialFrames;
  uint32_t scale;
  uint32_t rate;
  uint32_t start;
  uint32_t length;
  uint32_t suggestedBufferSize;
  uint32_t quality;
  uint32_t sampleSize;
  int16_t frame[4];
};
static_assert(sizeof(AVIStreamHeader) == 56, "the stored stream header");

struct AVIBitmapInfoHeader {  // BITMAPINFOHEADER, 40 bytes
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(AVIBitmapInfoHeader) == 40, "the stored bitmap header");

// Two faces, audio first, each with its own SObject part: the run-time
// record's base is the audio face's, and the type questions answer the
// video face's classes with the video part.
class MGLWindowsAVIReader : public MGLAudioInputStream, public MGLVideoInputStream {
 public:
  using ZSLBaseClass = MGLAudioInputStream;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using MGLAudioInputStream::operator new;
  using MGLAudioInputStream::operator delete;

  MGLWindowsAVIReader();
  MGLWindowsAVIReader(const MGLWindowsAVIReader&) = delete;
  MGLWindowsAVIReader& operator=(const MGLWindowsAVIReader&) = delete;
  ~MGLWindowsAVIReader() override;

  // Parses an open file from its current position; 0, or 1 when it is no
  // RIFF "AVI " file or lacks "hdrl", "avih" or "movi". With ownsFile the
  // reader deletes the file on the next open and on destruction.
  int32_t Open(MSystem::SFileInterface* file, bool ownsFile);
  // Opens the file read-only through the system layer and parses it with
  // ownership; 1 when it cannot be opened, else the parse result.
  int32_t Open(const char16_t* path);

  // Audio face: the first audio stream as PCM; compressed sources are
  // converted to 16-bit PCM of the same rate and channels, extensible ones
  // that no converter takes by the reader itself.
  int32_t GetAudioFormat(MGLSoundFormat* format) override;
  int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo* info) override;
  uint64_t GetAudioLength() override;
  uint32_t ReadAudio(void* buffer, uint32_t frames) override;
  int32_t SeekAudio(uint64_t frame) override;

  int32_t GetImageFormat(MGLImageInfo* info) override;
  int32_t GetVideoOptionalInfo(MGLMediaOptionalInfo* info) override;
  uint64_t GetVideoLength() override;
  uint64_t GetVideoDuration() override;
  int32_t ReadFrame(const MGLImageInfo& info, void* pixels) override;
  int32_t SeekFrame(uint64_t frame) override;

  // What the image decoder reads of the parse.
  const AVIMainHeader& GetMainHeader() const { return m_mainHeader.header; }
  const AVIStreamHeader* GetVideoStreamHeader() const;
  bool HasOutputFormat() const { return m_biOutput.size != 0; }
  bool IsCompressed() const { return m_pVideoFormat && m_pVideoFormat->compression != 0; }
  const AVIBitmapInfoHeader& GetOutputFormat() const { return m_biOutput; }
  uint32_t GetSegmentCount() const { return m_arraySegment.GetLength(); }
  // Video entries listed in "idx1" (0 without an index).
  uint32_t GetIndexedFrameCount() const { return m_arrayFrameEntry.GetLength(); }
  // The video chunks present, counted up to most (frame positions are
  // recorded on the way); the stream is left at frame 0.
  uint64_t CountFrames(uint64_t most);
  uint64_t GetCurrentFrame() const { return m_iCurrentFrame; }
  uint32_t GetFramePositionCount() const { return m_nFramePos; }
  // Entry i of the frame-position table; false past its end.
  bool GetFramePosition(uint32_t i, int64_t* position, int64_t* audioSamples) const {
    if (i >= m_nFramePos) return false;
    *position = m_arrayFramePos[i].position;
    *audioSamples = m_arrayFramePos[i].audioSamples;
    return true;
  }
  // Table entries computed from the index and not yet in use.
  uint32_t GetIndexedFramePositionCount() const { return m_arrayFramePos.GetLength() - m_nFramePos; }
  int64_t GetSegment(uint32_t i) const { return m_arraySegment[i]; }
  // The audio conversion in use: a converter, the reader's own sample
  // conversion, or neither (PCM as stored).
  bool HasAudioConverter() const { return m_hAcmStream != nullptr; }
  bool ConvertsSamples() const { return m_convertSamples; }
  // Tests only: refuse the platform converter, so that extensible sources
  // take the reader's own path. Affects readers opened afterwards.
  static void RefuseAudioConverterForTesting(bool refuse);
  bool HasVideoStream() const { return m_pVideoStream != nullptr; }
  bool HasAudioStream() const { return m_pAudioStream != nullptr; }
  const AVIStreamHeader* GetAudioStreamHeader() const;
  // The audio stream's WAVEFORMATEX bytes (null without audio stream).
  const uint8_t* GetAudioFormatBytes() const { return m_pAudioFormat; }
  uint32_t GetIndexEntryCount() const { return m_arrayIndex.GetLength(); }
  // The key frame at or before frame n ("idx1" flag 0x10), n itself when
  // the index gives no key-frame information.
  uint64_t GetKeyFrame(uint64_t frame) const { return KeyFrameFor(frame); }
  // Reads the next chunk of the video (or audio) stream; its header
  // position and size stay available below. 0, or 1 at the end.
  int32_t ReadStreamChunk(bool video);
  int64_t GetLastChunkPosition() const { return m_lastChunkPosition; }
  uint32_t GetLastChunkSize() const { return m_lastChunkSize; }
  // The top chunk's size and id; the file length and 0 with an empty stack.
  uint64_t GetChunkSize() const;
  uint32_t GetChunkId() const;

 private:
  struct Chunk {
    uint32_t id;
    uint32_t size;
    int64_t position;  // first data byte
  };
  struct IndexEntry {
    uint32_t id;
    uint32_t flags;
    uint32_t offset;
    uint32_t length;
  };
  struct FramePos {
    int64_t position;
    int64_t audioSamples;
  };
  struct Stream : ZSLObject {
    uint32_t id = 0;
    uint32_t size = 0;
    AVIStreamHeader header = {};
    MSystem::SByteBuffer format;  // the "strf" bytes
    int64_t nextSearch = 0;
  };

  void Reset();
  int32_t Parse();
  // Chunk primitives on the file, relative to the chunk stack.
  int32_t Descend(uint32_t name = 0);
  int32_t Ascend();
  uint32_t ReadChunk(void* buffer, uint32_t n);
  bool Seek(int64_t position);
  // Finds "movi" inside the RIFF chunk on top of the stack, leaving it on
  // the stack; 1 when the chunk has none.
  int32_t FindMovie();
  // Finds the next chunk of stream s (its kind: video or audio), counting
  // the bytes of the other kind's chunks passed into *passed.
  int32_t FindNextChunk(Stream* s, bool video, uint64_t* passed);
  int32_t ReadNextChunk(Stream* s, bool video, uint64_t* passed);
  int32_t SeekToFrame(Stream* s, uint64_t frame);
  uint64_t KeyFrameFor(uint64_t frame) const;
  // Audio samples in bytes of the source stream (0 without block alignment).
  uint64_t SamplesOf(uint64_t bytes) const;
  void AddAudioBytes(uint64_t bytes) { m_nAudioSamples += SamplesOf(bytes); }
  void ReadIndex(int64_t movieEnd);
  void BuildIndexedFrameTable(int64_t movie, int64_t movieEnd);
  // True when a chunk header {id, size} is stored at position; the file
  // position is kept.
  bool HasChunkAt(int64_t position, uint32_t id, uint32_t size);
  // Takes the index's table entries into use up to frame (as far as they go).
  void ExtendFromIndex(uint64_t frame);
  // Appends the next table entry (or confirms the index's one).
  void AppendFramePos(const FramePos& entry);
  void PrepareAudio();
  void PrepareVideo();
  // Converts m_bufChunk (one audio chunk) into m_queueDecoded; 1 on failure.
  int32_t ConvertAudioChunk();
  int32_t DecodeChunk(const MGLImageInfo& info, void* pixels);
  // Rows of an output-format picture into the caller's pixels.
  int32_t ConvertPicture(const MGLImageInfo& info, void* pixels, const uint8_t* source, uint64_t bytes, bool topDown);
  // The last picture read again, for a dropped frame; 1 when there is none.
  int32_t RepeatPicture(const MGLImageInfo& info, void* pixels);

  MSystem::SFileInterface* m_pFile = nullptr;
  bool m_ownFile = false;
  struct {
    uint32_t id;
    uint32_t size;  // minus 8
    AVIMainHeader header;
  } m_mainHeader = {};
  MSystem::SArray<int64_t> m_arraySegment;
  MSystem::SArray<IndexEntry> m_arrayIndex;
  MSystem::SArray<uint32_t> m_arrayFrameEntry;
  MSystem::SArray<FramePos> m_arrayFramePos;
  uint64_t m_iCurrentFrame = 0;
  uint64_t m_nAudioSamples = 0;
  MSystem::SArray<Chunk> m_arrayChunk;
  Stream* m_pVideoStream = nullptr;
  const AVIBitmapInfoHeader* m_pVideoFormat = nullptr;
  Stream* m_pAudioStream = nullptr;
  const uint8_t* m_pAudioFormat = nullptr;  // WAVEFORMATEX, at least 16 bytes

  AVIBitmapInfoHeader m_biOutput = {};
  MSystem::SArray<uint8_t> m_bufDecoded;
  MGLImage m_imageScratch;            // frames decoded only to reach a seek target
  uint8_t m_waveOutput[18] = {};      // WAVEFORMATEX of the PCM delivered
  MGLSoundFormat m_formatAudio = {};  // of m_waveOutput
  MGLSoundFormat m_formatSource = {}; // extensible sources converted here
  bool m_convertSamples = false;
  bool m_startConversion = false;
  platform::VideoDecoder* m_hDecompressor = nullptr;
  platform::AudioConverter* m_hAcmStream = nullptr;
  MSystem::SQueueBuffer m_queueUndecoded;  // source bytes the converter has not used
  MSystem::SQueueBuffer m_queueDecoded;    // PCM ready for ReadAudio
  MSystem::SArray<uint8_t> m_bufChunk;     // the chunk being decoded
  uint32_t m_palette[256] = {};            // of 8-bit frames, from "strf"
  bool m_hasAudioFormat = false;
  int64_t m_lastChunkPosition = -1;
  uint32_t m_lastChunkSize = 0;
  // Data of the video chunk whose picture was read last (-1: none since the
  // last seek), which an empty chunk (a dropped frame) shows again.
  int64_t m_picturePosition = -1;
  uint32_t m_pictureSize = 0;
  // Entries of m_arrayFramePos in use; those behind them were computed from
  // "idx1" (offsets relative to m_indexBase) and are taken into use by a
  // seek or confirmed by a read.
  uint32_t m_nFramePos = 0;
  int64_t m_indexBase = 0;
};

// The stream faces a player hands out over its movie file: the reader is
// opened from `path` on first use into *reader (and *made set, so the
// player deletes it); null when there is no path or the file does not open.
MGLWindowsAVIReader* OpenAVIReaderOnce(MGLWindowsAVIReader** reader, bool* made, const MSystem::SString& path);

}  // namespace MirelGL
