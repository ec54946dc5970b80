// MGLWindowsAVIWriter: writes an AVI file of one PCM audio stream (its
// audio output face) and one video stream (its video output face), the
// video stored as DIB rows or compressed by a compressor chosen in a
// dialog.
//
// File written (little-endian RIFF):
//   "RIFF" size "AVI "
//     "LIST" size "hdrl"  "avih" (56 bytes), then per stream in creation
//       order "LIST" size "strl" {"strh" (56), "strf" (format), "strn"
//       (the stream's name, zero-ended)}; "JUNK" fills the header area
//     "LIST" size "movi"  the chunks: "NNwb" sound, "NNdb" DIB rows, "NNdc"
//       compressed frames, NN the stream's number in creation order
//     "idx1"  {id, flags, offset from the "movi" type word, size} for each
//       chunk of this first "movi"; flag 0x10 on sound, DIB frames and the
//       compressor's key frames
//   "RIFF" size "AVIX" "LIST" size "movi" ...  once a segment would pass
//       the segment limit (1 GiB), each with its own "movi" and no index.
// The header area has a fixed size, so the headers (lengths known only at
// the end) are written in place by Close, which also fixes every size.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/mgl_media_streams.h"
#include "system/s_array.h"

namespace platform {
struct VideoEncoder;
}

namespace MirelGL {

class MGLAbstractWindow;

// The compressor settings the choice dialog edits.
struct MGLAVICompressorSettings {
  uint32_t handler;       // FourCC; "DIB " stores the rows themselves
  int32_t keyFrameEvery;  // 0: the compressor's default
  int32_t quality;        // 0 to 10000, -1: the compressor's default
  int32_t dataRate;       // kilobytes a second, 0: none
};

class MGLWindowsAVIWriter : public MGLAudioOutputStream, public MGLVideoOutputStream {
 public:
  using ZSLBaseClass = MGLAudioOutputStream;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using MGLAudioOutputStream::operator new;
  using MGLAudioOutputStream::operator delete;

  static constexpr uint32_t kKeyFrame = 0x10;   // index flag of a key frame
  static constexpr uint32_t kHasIndex = 0x10;   // main header: "idx1" present
  static constexpr uint64_t kSegmentLimit = 1ull << 30;

  MGLWindowsAVIWriter();
  MGLWindowsAVIWriter(const MGLWindowsAVIWriter&) = delete;
  MGLWindowsAVIWriter& operator=(const MGLWindowsAVIWriter&) = delete;
  ~MGLWindowsAVIWriter() override;

  // Shows the compressor choice (title "圧縮選択"), on the owner's UI thread
  // while the caller waits, else on this thread. 0 chosen, 1 cancelled (or
  // the UI thread could not take it).
  int32_t ChooseCompressor(MGLAbstractWindow* owner, uint32_t unused, const MGLImageInfo& info);
  // Creates the file (replacing one there); 1 when it cannot be created or
  // a file is open already.
  int32_t Open(const char16_t* path);
  // Writes the headers and index, fixes every size, closes; always 0.
  int32_t Close();

  int32_t PrepareAudio(const MGLSoundFormat& format, int64_t frames, const MGLMediaOptionalInfo* info) override;
  uint32_t WriteAudio(const void* buffer, uint32_t frames) override;
  int32_t PrepareVideo(const MGLImageInfo& format, uint64_t frames, uint64_t duration,
                       const MGLMediaOptionalInfo* info) override;
  int32_t WriteFrame(const MGLImageInfo& info, const void* pixels) override;

  const MGLAVICompressorSettings& GetCompressorSettings() const { return m_compvars; }
  // Settings as a dialog would leave them (marks them chosen).
  void SetCompressorSettings(const MGLAVICompressorSettings& settings);
  bool IsCompressorChosen() const { return m_chosenCompressor; }
  // The next PrepareVideo that passes its checks writes this time base
  // (rate / scale frames a second) into the stream header instead of
  // deriving one, and forgets it; 0 derives.
  void SetVideoTimeBase(uint32_t scale, uint32_t rate) {
    m_nFixedScale = scale;
    m_nFixedRate = rate;
  }
  bool IsOpen() const { return m_file >= 0; }
  // Whether a write to the file open (or last closed) failed: the file then
  // holds only what went out before, whatever Close returned.
  bool HasWriteFailed() const { return m_failed; }
  int32_t GetFrameCount() const { return m_iFrame; }
  int32_t GetAudioSampleCount() const { return m_iAudioSample; }
  // Tests only: a smaller segment limit, to reach "AVIX" segments quickly.
  void SetSegmentLimitForTesting(uint64_t bytes) { m_segmentLimit = bytes; }

 private:
  struct Stream {
    bool present = false;
    uint32_t number = 0;        // in creation order
    uint32_t chunkId = 0;       // "NNwb", "NNdb" or "NNdc"
    AVIStreamHeader header = {};  // strh, its length filled by Close
    std::vector<uint8_t> format;  // strf
    const char* name = "";
    uint32_t largest = 0;       // largest chunk written
  };
  struct IndexEntry {
    uint32_t id, flags, offset, size;
  };

  bool WriteBytes(const void* data, size_t n);
  bool Flush();
  bool WriteChunk(Stream& s, const void* data, uint32_t size, uint32_t flags);
  bool BeginSegment(bool first);
  bool EndSegment();
  bool WriteAt(uint64_t position, const void* data, size_t n);
  bool WriteHeaders();
  void Release();

  // Stand-ins for the file and stream interfaces of the file layer.
  intptr_t m_file = -1;
  Stream m_video;
  Stream m_audio;
  MGLAVICompressorSettings m_compvars;
  bool m_chosenCompressor = false;
  uint32_t m_nFixedScale = 0;
  uint32_t m_nFixedRate = 0;
  AVIBitmapInfoHeader m_biVideo = {};
  int32_t m_iFrame = 0;
  uint8_t m_wfAudio[18] = {};
  int32_t m_iAudioSample = 0;
  MSystem::SArray<uint8_t> m_bufFrame;

  platform::VideoEncoder* m_encoder = nullptr;
  std::vector<uint8_t> m_encoded;
  uint32_t m_streams = 0;
  uint64_t m_position = 0;          // file position behind the buffered bytes
  std::vector<uint8_t> m_buffer;    // bytes not yet written
  uint64_t m_segment = 0;           // start of the current RIFF
  uint64_t m_movie = 0;             // position of the current "movi" type word
  uint32_t m_segments = 0;
  std::vector<IndexEntry> m_index;  // of the first "movi"
  uint64_t m_segmentLimit = kSegmentLimit;
  bool m_failed = false;            // a write failed: nothing more is written
};

}  // namespace MirelGL
