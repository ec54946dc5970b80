// Kolmo::MGLMovieFilePlayer: reads an MZI movie (the record file of the
// Kolmo image format: "ImageFrm", "DiffeFrm", "Palette " and "SoundStm"
// records inside "Stream  ") and decodes its frames. No thread, no lock:
// users serialise every call and specialise it through the six hooks.
//
// Rules that always hold while open:
//  - the media file stands inside "Stream  " between records; file
//    positions (key points, the stream start 0) are relative to it;
//  - the read cursor {frame, sound} counts the frames and sound samples of
//    every record before the file position; the read-ahead list holds the
//    frame and palette records read from there on, in file order, at most
//    the read-ahead limit (30) of them after a top-up;
//  - both key-point tables are sorted by their first field with unique
//    keys: a key is appended only when absent, and the file is only ever
//    read forward from a point already indexed;
//  - lossy files (codes 1 and 5) hold five frame images: slots 0 and 1
//    the two references (the newest-reference slot was decoded last),
//    slot 2 the bidirectional frame, slots 3 and 4 the display pictures of
//    references 0 and 1; a lossless file (0x03020000) holds slot 0 only
//    and its pending bidirectional count stays -1;
//  - lossy frames are shown one reference late: after a reference frame
//    the frame on show is the reference before it.
// Record and frame sizes are checked before use: a record is read whole
// only up to what the file holds, frame sides are at most kMaxFrameSide
// with a row stride inside 32 bits, a sound record counts at most
// kQMAMaxRecordSamples samples.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_object.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_media_file.h"
#include "kolmo/mgl_sound_decoder.h"
#include "system/s_array.h"
#include "system/s_byte_buffer.h"
#include "zsl/kolmo_bit_stream.h"

namespace Kolmo {

struct MovieKeyPoint {
  uint64_t key;     // frame index, or sound position in samples
  uint64_t second;  // sound position at that frame, or frame index at that record
  uint64_t filePosition;
};

class MGLMovieFilePlayer : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLMovieFilePlayer, ZSLObject)
 public:
  static constexpr uint32_t kBitStreamBuffer = 0x4000;
  static constexpr uint32_t kReadAheadLimit = 30;
  static constexpr uint32_t kMaxRecordsPerRead = 1024;
  static constexpr uint32_t kPaletteBytes = 1024;
  static constexpr int32_t kMaxFrameSide = 16384;
  static constexpr uint32_t kFrameSlots = 5;
  static constexpr uint64_t kNoFrame = ~uint64_t{0};
  // Decode flags handed to the image decoder.
  static constexpr uint32_t decodeTopDown = 0x1;
  static constexpr uint32_t decodeDifference = 0x2;
  static constexpr uint32_t decodePassOver = 0x100;

  // One record's bytes, with the frame index the cursor had when it was
  // read and the record's tag.
  class PreloadBuffer : public MSystem::SByteBuffer {
    ZSL_DECLARE_CLASS(PreloadBuffer, MSystem::SByteBuffer)
   public:
    // Reserves size rounded up to 8; the length is size, zero-filled.
    explicit PreloadBuffer(uint32_t size);
    PreloadBuffer(const PreloadBuffer& other);
    ~PreloadBuffer() override;
    bool IsTag(const char* tag) const;

    uint64_t frameIndex = 0;
    char tag[8] = {};
  };

  // The read cursor: the next frame index and sound position.
  struct Cursor {
    uint64_t frame = 0;
    uint64_t sound = 0;
  };

  MGLMovieFilePlayer();
  ~MGLMovieFilePlayer() override;
  MGLMovieFilePlayer(const MGLMovieFilePlayer&) = delete;
  MGLMovieFilePlayer& operator=(const MGLMovieFilePlayer&) = delete;

  // Hooks. CreateFrameImage makes a 32-bit image for a depth of 24.
  virtual MirelGL::MGLImageObject* CreateFrameImage(uint32_t format, int32_t width, int32_t height, uint32_t bits);
  virtual bool OpenSound(uint32_t channels, uint32_t samplesPerSecond, uint32_t bitsPerSample);
  virtual void CloseSound();
  virtual void OutputSound(const void* pcm, uint32_t bytes);
  // Turns sound delivery on (when the file has sound) from the current
  // frame's time.
  virtual void StartSound();
  virtual void StopSound();

  // 0, or 1 with the file left to the caller (also when ownFile is true).
  int32_t Open(MSystem::SFileInterface* file, bool ownFile);
  void Close();

  // The next record (frame or palette) after the cursor, which moves past
  // it; null at the end or after kMaxRecordsPerRead records of other kinds.
  PreloadBuffer* ReadNextRecord(Cursor& cursor);
  // The entry with exactly that key, else null.
  static const MovieKeyPoint* FindKeyPoint(const MSystem::SArray<MovieKeyPoint>& table, uint64_t key);
  // Brings the reader to the key frame index (a key-frame position).
  void SeekKeyFrame(uint64_t index, Cursor& cursor);
  int32_t SeekFrame(uint64_t index);

  // Decoding (frame order, references, the frame on show).
  PreloadBuffer* TakeNextFrame();
  int32_t GetFrameKind(const PreloadBuffer* record) const;
  int32_t DecodeFrame(PreloadBuffer* record, uint32_t flags);
  void ApplyPalette(const PreloadBuffer* record);
  int32_t AdvanceFrames(uint64_t n);
  int32_t ResetToFirstFrame();
  MirelGL::MGLImageObject* GetCurrentImage();
  uint64_t GetSkippableFrames(uint64_t ms);
  void SeekSound(uint64_t frame);

  uint64_t GetCurrentFrame() const { return m_nCurrentFrame; }
  const uint32_t* GetPalette() const;
  uint64_t GetKeyFrameInterval() const { return m_mediaFile.fileHeader.keyFrameInterval; }
  uint64_t GetFrameCount() const { return m_mediaFile.fileHeader.frameCount; }
  uint64_t GetTotalTime() const { return m_mediaFile.fileHeader.totalTime; }
  bool IsKeyFrame(uint64_t index) const;
  uint64_t FrameToTime(uint64_t index) const;
  uint64_t TimeToFrame(uint64_t ms) const;

  // State for the users and tests.
  bool HasSound() const { return m_bHasSound; }
  bool IsSoundDelivered() const { return m_bSoundDelivery; }
  bool IsLossless() const { return m_pImages[1] == nullptr; }
  MGLMediaFile& GetMediaFile() { return m_mediaFile; }
  MirelGL::MGLImageObject* GetFrameImage(uint32_t slot) const { return slot < kFrameSlots ? m_pImages[slot] : nullptr; }
  uint64_t GetFrameIndexOf(uint32_t slot) const { return slot < kFrameSlots ? m_nFrameIndex[slot] : kNoFrame; }
  uint32_t GetNewestReference() const { return m_nNewestReference; }
  int32_t GetPendingBidirectional() const { return m_nPendingBidirectional; }
  uint32_t GetReadAheadCount() const { return m_readAhead.GetLength(); }
  const MSystem::SArray<MovieKeyPoint>& GetKeyFrameTable() const { return m_keyFrames; }
  const MSystem::SArray<MovieKeyPoint>& GetSoundKeyTable() const { return m_soundKeys; }
  const Cursor& GetReadCursor() const { return m_cursor; }

 protected:
  // The media file, taking over its file only once the movie opened.
  class MediaFile : public MGLMediaFile {
   public:
    void TakeOverFile() { m_bOwned = true; }
  };

  // Appends the key point when its key is new (keys only ever grow here).
  static void AddKeyPoint(MSystem::SArray<MovieKeyPoint>& table, const MovieKeyPoint& point);
  // After a frame record moved the cursor to frame: its key-frame entry.
  void NoteFrameRecord(const Cursor& cursor);
  // Reads a "SoundStm" header from the current record; false when damaged.
  bool ReadSoundHeader(QMABlockHeader& header);
  // Decodes the rest of the current "SoundStm" record into m_soundBuffer.
  bool DecodeSoundRecord(const QMABlockHeader& header);
  uint32_t SoundFrameBytes() const;
  void FillReadAhead();
  void DeleteRecords(MSystem::SArray<PreloadBuffer*>& records);

  uint8_t m_bTopDown = 0;
  bool m_bHasSound = false;
  bool m_bSoundDelivery = false;
  MediaFile m_mediaFile;
  uint32_t m_nDecodeFlags = 0;
  MGLImageDecoder m_imageDecoder;
  MGLSoundDecoder m_soundDecoder;
  MGLDecodeBitStream* m_pBits = nullptr;
  bool m_bBits = false;
  uint64_t m_nCurrentFrame = 0;
  uint32_t m_nNewestReference = 0;
  int32_t m_nPendingBidirectional = 0;
  MirelGL::MGLImageObject* m_pImages[kFrameSlots] = {};
  MirelGL::MGLImageBuffer m_buffers[kFrameSlots];
  uint64_t m_nFrameIndex[kFrameSlots];
  Cursor m_cursor;
  uint32_t m_nReadAheadLimit = kReadAheadLimit;
  MSystem::SArray<PreloadBuffer*> m_readAhead;
  MSystem::SArray<MovieKeyPoint> m_keyFrames;
  MSystem::SArray<MovieKeyPoint> m_soundKeys;
  // Decoded PCM of one sound record.
  MSystem::SArray<uint8_t> m_soundBuffer;
  bool m_bOpen = false;
  // A frame failed to decode since ResetToFirstFrame began.
  bool m_bDecodeFailed = false;
};

}  // namespace Kolmo
