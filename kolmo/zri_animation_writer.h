// ZRIAnimationWriter: writes the old layer's ZRI images and MZI movies.
//
// Container (zri_records.h), description "Zelto Rasterized Image" for every
// kind of file:
//   "Header  "  "FileHdr " first (rewritten by EndStream with the final
//               frame count, total time and contained flags), then the
//               caller's information records ("SoundInf" rewritten with the
//               samples written)
//   "Stream  "  "Preview ", "Palette ", "SoundStm", "ImageFrm", "DiffeFrm"
//
// States: 0 closed, 1 open, 2 inside "Header  ", 3 inside "Stream  ";
// every call bound to a state returns 1 and changes nothing in another.
//
// Frames: frame 0, and with an interval k > 0 every k-th frame, is a key
// frame. Lossy movies defer every frame but each third after a key frame
// (the reference period): a reference frame is coded, then reconstructed by
// KolmoDecoder and blended with its input, and the deferred frames are
// coded as bidirectional difference frames between the previous reference
// and that reconstruction, their "DiffeFrm" records standing before the
// reference frame's own. A frame that is not a key frame by count is coded
// both ways and keeps the difference coding unless the key coding is
// strictly smaller than its size d (lossy: d x (n / 3 + 7) / 8 with n the
// frames since the key frame). Sound given with images is buffered and
// written as one "SoundStm" before each frame record, a key block after a
// key frame.
//
// With multi-thread on, the difference coding of a frame runs on an encoder
// thread while the key coding runs on the caller's: the two share the
// current-frame buffer, the difference encoder and its context, which the
// caller does not touch between posting the job and the event (or the
// thread's end).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "kolmo/image_encode_parameter.h"
#include "kolmo/kolmo_decoder.h"
#include "kolmo/kolmo_encoder.h"
#include "kolmo/qma_codec.h"
#include "zsl/e_memory_file.h"
#include "zsl/zgl_image_info.h"
#include "zsl/zmc_file.h"
#include "zsl/zri_records.h"
#include "zsl/zsl_thread.h"

// A PCM wave format in the layout of the system's WAVEFORMATEX.
struct ZSL_WAVE_FORMAT {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t bytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
};

// What the old layer's savers write movies through.
class ZSLAnimationOutputInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(ZSLAnimationOutputInterface, ZSLObject)
 public:
  // The wave format of the sound, or null without sound.
  virtual const ZSL_WAVE_FORMAT* GetWaveFormat() = 0;
  virtual ZSLResult BeginStream() = 0;
  virtual ZSLResult WritePalette(const uint32_t* entries, uint32_t count) = 0;
  virtual ZSLResult WriteSound(const void* samples, uint32_t frames) = 0;
  virtual ZSLResult WriteImageFrame(const ZGL_IMAGE_INFO& image) = 0;
  virtual ZSLResult EndStream(uint32_t totalTime) = 0;
};

// Encode flag of WriteImageFrame's callers: a plain difference, no search.
constexpr uint32_t ZRI_WRITER_PLAIN_DIFFERENCE = 0x4;

class ZRIAnimationWriter : public ZSLAnimationOutputInterface {
  ZSL_DECLARE_CLASS(ZRIAnimationWriter, ZSLAnimationOutputInterface)
 public:
  enum : uint32_t { stateClosed = 0, stateOpen = 1, stateHeader = 2, stateStream = 3 };
  static constexpr uint32_t kReferencePeriod = 3;
  static constexpr uint32_t kContextBuffer = 0x10000;

  // A Kolmo encode context whose coded bytes collect in memory.
  class EEncodeContext : public KolmoEncodeContext {
   public:
    EEncodeContext();
    ~EEncodeContext() override;
    uint32_t WriteNextData(const void* data, uint32_t n) override;
    void Clear();
    const uint8_t* GetData() const { return m_stream.GetBuffer(); }
    uint32_t GetSize() { return m_stream.GetLength(); }

   private:
    EMemoryFile m_stream;
  };

  ZRIAnimationWriter();
  ~ZRIAnimationWriter() override;

  // The interface.
  const ZSL_WAVE_FORMAT* GetWaveFormat() override;
  ZSLResult BeginStream() override;
  ZSLResult WritePalette(const uint32_t* entries, uint32_t count) override;
  ZSLResult WriteSound(const void* samples, uint32_t frames) override;
  ZSLResult WriteImageFrame(const ZGL_IMAGE_INFO& image) override;
  ZSLResult EndStream(uint32_t totalTime) override;
  // The writer's own slots.
  virtual ZSLResult WritePreview(const ZGL_IMAGE_INFO& image, uint32_t flags);
  virtual KolmoEncoder* CreateImageEncoder();
  virtual QMAEncoder* CreateSoundEncoder();

  // 0, 1, or the file-header message.
  ZSLResult Open(ZSLFileObject* file);
  ZSLResult BeginFileHeader(uint32_t keyFrameInterval);
  ZSLResult WritePreviewInfo(const ZRIImageInfo& info);
  ZSLResult WriteImageInfo(const ZRIImageInfo& info);
  ZSLResult WriteSoundInfo(const QMASoundInfo& info);
  ZSLResult WriteCpyrightRecord(const void* bytes, uint32_t length);
  ZSLResult WriteDescription(const void* bytes, uint32_t length);
  ZSLResult WriteSequence(const ZRISequenceEntry* entries, uint32_t count);
  ZSLResult EndFileHeader();
  void SetImageEncodeParameter(const Kolmo::IMAGE_ENCODE_PARAMETER& parameter);
  void SetSoundEncodeParameter(const QMA_ENCODE_PARAMETER& parameter);
  void EnableMultiThread(bool on);
  // WriteImageFrame with encode flags (ZRI_WRITER_PLAIN_DIFFERENCE; others
  // go to the encoders). 0, or 1 when the frame or a deferred frame before
  // it could not be coded (the others are written).
  ZSLResult EncodeImageFrame(const ZGL_IMAGE_INFO& image, uint32_t flags);
  void Close();

  uint32_t GetFrameCount() const { return m_nFramesWritten; }
  uint32_t GetState() const { return m_nState; }
  // The container, for records of the caller's own inside "Header  ".
  ZMCFile* GetContainer() { return &m_container; }
  const Kolmo::IMAGE_ENCODE_PARAMETER& KeyParameter() const { return m_keyParameter; }
  const Kolmo::IMAGE_ENCODE_PARAMETER& ForwardParameter() const { return m_forwardParameter; }
  const Kolmo::IMAGE_ENCODE_PARAMETER& BidirectionalParameter() const { return m_bidirectionalParameter; }
  bool HasEncoderThread() const { return m_pThread != nullptr; }

 private:
  // A frame in the "ImageInf" format; one heap block for the pixels.
  struct Frame {
    ZGL_IMAGE_INFO info;
    uint32_t flags;
  };
  class EncoderThread : public ZSLThread {
   public:
    ~EncoderThread() override { WaitUntilThreadEnds(); }
  };
  static uint32_t EncoderThreadProc(ZSLThread* thread, uintptr_t writer);

  ZSLResult WriteRecord(const char* tag, const void* bytes, uint32_t length);
  Frame* NewFrame();
  void FreeFrame(Frame* frame);
  void CopyImage(Frame* frame, const ZGL_IMAGE_INFO& image) const;
  // The halved difference of current and previous, without a search.
  void PlainDifference(Frame* current, const Frame* previous) const;
  bool StartThread();
  void StopThread();
  // 0, or 1 when one could not be coded.
  ZSLResult EncodeDeferredFrames();
  ZSLResult WriteBufferedSound();
  ZSLResult EncodeSoundBlock(const void* samples, uint32_t frames, bool key);
  // Decodes the kept coding into the reconstruction; 0 or 1.
  ZSLResult Reconstruct(const uint8_t* coded, uint32_t size, bool difference);
  bool Lossy() const { return m_imageInfo.transformation != Kolmo::kZRITransformLossless; }
  uint32_t SoundFrameBytes() const { return m_soundInfo.channelCount * (m_soundInfo.bitsPerSample / 8); }

  uint32_t m_nState = stateClosed;
  ZMCFile m_container;
  ZRIFileHeader m_fileHeader{};
  uint64_t m_nHeaderEnd = 0;     // source offset behind the "Header  " content
  uint64_t m_nFileHeaderAt = 0;  // source offset of "FileHdr "'s body
  uint64_t m_nSoundInfoAt = 0;   // source offset of "SoundInf"'s body
  ZRIImageInfo m_previewInfo{};
  ZRIImageInfo m_imageInfo{};
  QMASoundInfo m_soundInfo{};
  ZSL_WAVE_FORMAT m_waveFormat{};
  uint32_t m_nReferencePeriod = kReferencePeriod;
  uint32_t m_nSoundKeyInterval = 0;
  uint32_t m_nFramesWritten = 0;
  uint32_t m_nFramesSinceKey = 0;
  uint32_t m_nSoundBlocks = 0;
  uint32_t m_nSoundSamples = 0;
  EEncodeContext m_keyContext;
  EEncodeContext m_diffContext;
  KolmoEncoder* m_pKeyEncoder = nullptr;
  KolmoEncoder* m_pDiffEncoder = nullptr;
  KolmoEncodeContext* m_pSoundContext = nullptr;
  QMAEncoder* m_pSoundEncoder = nullptr;
  KolmoDecoder m_reconstructor;
  Frame* m_pPrevious = nullptr;
  Frame* m_pReconstruction = nullptr;
  Frame* m_pCurrent = nullptr;
  std::vector<Frame*> m_deferred;
  bool m_bLeadSoundPending = false;
  std::vector<uint8_t> m_sound;
  uint32_t m_nSoundPending = 0;
  Kolmo::IMAGE_ENCODE_PARAMETER m_keyParameter;
  Kolmo::IMAGE_ENCODE_PARAMETER m_forwardParameter;
  Kolmo::IMAGE_ENCODE_PARAMETER m_bidirectionalParameter;
  QMA_ENCODE_PARAMETER m_soundParameter;
  bool m_bMultiThread = false;
  ZSLEventObject m_threadDone;
  EncoderThread* m_pThread = nullptr;
  std::atomic<bool> m_bThreadResult{false};
};
