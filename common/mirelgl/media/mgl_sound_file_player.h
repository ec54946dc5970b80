// Kolmo::MGLSoundFilePlayer: reads a QMA sound file record by record and
// decodes each "SoundStm" record into interleaved PCM.
//
// Rules that always hold while open:
//  - the media file stands inside "Stream  " between records; file
//    positions (key points, the stream start 0) are relative to it;
//  - the read cursor is the sample position of the next record the file
//    yields; the read-ahead list holds at most kReadAhead records that were
//    read but not yet decoded, in file order, and the decoder's state is
//    that after every record before the list's first;
//  - the key-point table is sorted by sample position and holds every key
//    record met so far plus, once the end was reached, the end of the sound
//    (the sample count, the stream position after the last record);
//  - reading past the last record wraps to the first one, so the record
//    after the last is record 0 again (IsAtStart tells).
// A record is damaged when its body is shorter than its 8-byte header,
// longer than MSystem::Limits::kMaxWholeBlockBytes, cut short, or counts more than
// kQMAMaxRecordSamples samples; a damaged record yields nothing and is
// stepped over. Record bodies are bounded by what the file holds.
#pragma once
#include <cstdint>

#include "kolmo/mgl_media_file.h"
#include "kolmo/mgl_sound_decoder.h"
#include "system/s_array.h"
#include "system/s_byte_buffer.h"
#include "zsl/kolmo_bit_stream.h"

namespace Kolmo {

class MGLSoundFilePlayer : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLSoundFilePlayer, ZSLObject)
 public:
  static constexpr uint32_t kBitStreamBuffer = 16384;
  static constexpr uint32_t kReadAhead = 2;

  // The coded data of one record with its header and first sample.
  class PreloadBuffer : public MSystem::SByteBuffer {
    ZSL_DECLARE_CLASS(PreloadBuffer, MSystem::SByteBuffer)
   public:
    // size bytes, zero-filled.
    explicit PreloadBuffer(uint32_t size);
    PreloadBuffer(const PreloadBuffer& other);
    ~PreloadBuffer() override;

    bool Holds(uint64_t sample) const { return start <= sample && sample - start < header.sampleCount; }

    QMABlockHeader header = {};
    uint64_t start = 0;
  };

  struct KeyPoint {
    uint64_t sample;
    uint64_t filePosition;
  };

  MGLSoundFilePlayer() = default;
  ~MGLSoundFilePlayer() override;
  MGLSoundFilePlayer(const MGLSoundFilePlayer&) = delete;
  MGLSoundFilePlayer& operator=(const MGLSoundFilePlayer&) = delete;

  // 0, or 1 for a file that is no record file, has no "SoundInf", sound
  // the decoder refuses or a damaged first record. The file is taken over
  // (with ownFile) only on success; on failure the caller keeps it.
  virtual int32_t Open(MSystem::SFileInterface* file, bool ownFile);
  virtual void Close();
  // The PCM of the record holding the frame, offset set to the frame's
  // byte offset in it; null when no record holds it or decoding fails.
  virtual uint8_t* DecodeAt(uint64_t sample, MSystem::SArray<uint8_t>& out, uint32_t* offset);
  // The next record handed out starts at sample 0.
  virtual bool IsAtStart();
  virtual uint8_t* DecodeNext(MSystem::SArray<uint8_t>& out);
  // The caller owns the record; null when none can be read.
  virtual PreloadBuffer* TakeNextRecord();
  // Deleted when the list is full.
  virtual void AddRecord(PreloadBuffer* record);

  MGLMediaFile& GetMediaFile() { return m_mediaFile; }
  uint32_t GetChannelCount() const { return m_mediaFile.soundInfo.channelCount; }
  uint32_t GetSamplesPerSecond() const { return m_mediaFile.soundInfo.samplesPerSecond; }
  uint32_t GetBitsPerSample() const { return m_mediaFile.soundInfo.bitsPerSample; }
  uint32_t GetTotalSampleCount() const { return m_mediaFile.soundInfo.sampleCount; }
  uint32_t GetKeyPointCount() const { return m_keyPoints.GetLength(); }
  const KeyPoint& GetKeyPointAt(uint32_t i) const { return m_keyPoints[i]; }

 private:
  // The media file, taking over its file only once it opened.
  class File : public MGLMediaFile {
   public:
    void TakeOverFile() { m_bOwned = true; }
  };
  enum ReadResult { readRecord, readNone, readDamaged };

  // The record at the cursor (which moves past it); with wrap the end of
  // the stream is noted as a key point and reading restarts at record 0.
  ReadResult ReadNextRecord(bool wrap, PreloadBuffer** record);
  // Exact, else the greatest entry below within the table's range.
  const KeyPoint* FindKeyPoint(uint64_t sample) const;
  void InsertKeyPoint(uint64_t sample, uint64_t filePosition);
  void SeekSample(uint64_t sample);
  // Reads on from a key point, decoding the records before the target.
  void SeekFromKeyPoint(const KeyPoint& point, uint64_t sample);
  int32_t Decode(PreloadBuffer* record, MSystem::SArray<uint8_t>& out);
  void FillReadAhead();
  void DeleteRecords();
  uint32_t FrameBytes() const { return GetChannelCount() * GetBitsPerSample() / 8; }

  File m_mediaFile;
  MGLSoundDecoder m_decoder;
  MGLDecodeBitStream* m_pBits = nullptr;
  bool m_bBits = false;
  MSystem::SArray<PreloadBuffer*> m_readAhead;
  uint32_t m_nCapacity = 0;
  uint64_t m_nCursor = 0;
  MSystem::SArray<KeyPoint> m_keyPoints;
  MSystem::SArray<uint8_t> m_scratch;
  bool m_bOpen = false;
};

}  // namespace Kolmo
