// Kolmo::MGLMediaFileWriter: writes ZRI images, MZI movies and QMA audio
// files in the record layout of zsl/zri_records.h, filling the header
// members of Kolmo::MGLMediaFile as it writes them so that the file header
// can be rewritten when the stream ends.
//
// States: 0 closed, 1 open outside any record, 2 inside "Header  ",
// 3 inside "Stream  ". Every operation checks its state first and returns
// 1, changing nothing, in any other. Results are 0 or 1, or the
// container's code from a failed descent.
//
// Frames: frame n (counted in framesWritten, deferred ones included) is a
// key frame when n is 0 or keyFrameInterval divides it. In lossy movies a
// non-key frame whose (framesSinceKey + 1) is no multiple of
// referenceDistance is deferred (kept as an image, nothing written) and
// coded against both neighbouring reference frames just before the next
// reference frame's own record. Otherwise the frame is coded both ways and
// the smaller coding (by the size rule of WriteImageFrame) is written.
//
// Sound: an audio file writes one "SoundStm" block per WriteSound; a movie
// queues the PCM bytes and writes them as one block in front of the next
// frame's record (its key flag: a key frame was written since the last
// block).
//
// The coders come from CreateFrameEncoder and CreateSoundEncoder. Frames
// are coded by the ZRI coder (zri_media_frame_encoder.h); sound by the QMA
// encoder, opened on the "SoundInf" record and then given the sound
// parameters; WriteSound splits longer sound into records of at most
// kQMAMaxRecordSamples frames. Tests hand in coders of their own.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "kolmo/image_encode_parameter.h"
#include "kolmo/mgl_media_file.h"
#include "kolmo/mgl_sound_encoder.h"
#include "system/s_array.h"
#include "system/s_queue_buffer.h"
#include "zsl/kolmo_bit_stream.h"

namespace Kolmo {

// Coding flags of frames.
constexpr uint32_t kMediaFrameDifference = 0x2;  // coded against a reference
// Decoding flags of the reconstruction of a lossy reference frame.
constexpr uint32_t kMediaFrameReconstruct = 0x400;
// The transformation word of lossless images.
constexpr uint32_t kZRILosslessTransformation = 0x03020000;

// The frame coder the writer drives (the ZRI image encoder's operations).
class MGLMediaFrameEncoder : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLMediaFrameEncoder, ZSLObject)
 public:
  ~MGLMediaFrameEncoder() override;
  // 0, or 1 for a header it cannot code.
  virtual int32_t Initialize(const ZRIImageInfo& header) = 0;
  // Back to the state before Initialize.
  virtual void Delete() = 0;
  // Codes the pixels (the header's format and size) into bits; 0 or 1.
  virtual int32_t EncodeImage(const MirelGL::MGLImageInfo& info, const void* pixels, MGLEncodeBitStream* bits,
                              uint32_t flags) = 0;
  // Lossy movies: prepares frame for coding against previous (and next,
  // when not null) and gives the largest prediction error; -1 on failure.
  virtual int64_t AnalyzeDifferentialFrame(MirelGL::MGLImage* frame, MirelGL::MGLImage* previous,
                                           MirelGL::MGLImage* next) = 0;
  // Lossy movies: decodes a coding into output (against reference with
  // kMediaFrameDifference); 0 or 1.
  virtual int32_t DecodeFrame(const uint8_t* coding, uint32_t bytes, uint32_t flags, MirelGL::MGLImage* reference,
                              MirelGL::MGLImage* output) = 0;
  // destination = the byte-wise mean of destination and other; 0 or 1.
  virtual int32_t AverageImages(MirelGL::MGLImage* destination, MirelGL::MGLImage* other) = 0;
  // The parameters of the codings that follow; coders without any ignore
  // them.
  virtual void SetParameter(const IMAGE_ENCODE_PARAMETER& parameter);
};

class MGLMediaFileWriter : public MGLMediaFile {
  ZSL_DECLARE_CLASS(MGLMediaFileWriter, MGLMediaFile)
 public:
  enum : uint32_t { stateClosed = 0, stateOpen = 1, stateHeader = 2, stateStream = 3 };
  static constexpr uint32_t kBitStreamBuffer = 0x10000;
  // The largest prediction error from which a frame is coded as key.
  static constexpr int64_t kDefaultKeyFrameThreshold = 288;

  MGLMediaFileWriter() = default;
  ~MGLMediaFileWriter() override;

  // Closes whatever is open, then opens the container for writing on file
  // (kind: zriKindImage, zriKindAudio or zriKindMovie). An owned file
  // belongs to the writer from here on, also when the open fails.
  int32_t Open(MSystem::SFileInterface* file, uint32_t kind, bool ownsFile);
  int32_t BeginFileHeader(uint32_t keyFrameInterval, uint32_t soundKeyInterval, uint32_t referenceDistance);
  int32_t WritePreviewInfo(const ZRIImageInfo& info);
  int32_t WriteImageInfo(const ZRIImageInfo& info);
  int32_t WriteSoundInfo(const QMASoundInfo& info);
  int32_t WriteCopyright(const char16_t* text, uint32_t length);
  int32_t WriteDescription(const char16_t* text);
  int32_t WriteSequence(const ZRISequenceEntry* entries, uint32_t count);
  int32_t EndFileHeader();
  void SetSoundParameters(const MGLSoundEncodeParameter& parameter);
  // Any state: the key-frame record as given, the difference and
  // bidirectional records derived from it (media_encode_parameters.h).
  void SetEncodeParameters(const IMAGE_ENCODE_PARAMETER& parameter);

  virtual int32_t BeginStream();
  virtual int32_t WritePalette(const uint32_t* entries, uint32_t count);
  virtual int32_t WritePreview(MirelGL::MGLImageObject* image, uint32_t flags);
  virtual int32_t WriteSound(const void* samples, uint32_t count);
  virtual int32_t WriteImageFrame(MirelGL::MGLImageObject* image);
  virtual int32_t EndStream(uint32_t totalTime);
  // Frees the coders and frames and closes the container (patching every
  // open record's length); no deferred frame, queued sound or header
  // rewrite is written: EndStream does that.
  void Close() override;

  uint32_t state = stateClosed;
  uint64_t headerEnd = 0;
  bool sequenceWritten = false;
  uint32_t keyFrameInterval = 15;
  uint32_t referenceDistance = 3;
  uint32_t soundKeyInterval = 60;
  uint32_t framesWritten = 0;
  uint32_t soundBlocksWritten = 0;
  uint32_t framesSinceKey = 0;
  uint64_t soundInfoPosition = 0;
  uint32_t totalSamples = 0;
  bool keySinceSound = false;
  MSystem::SQueueBuffer soundQueue;
  uint32_t pendingSamples = 0;
  int64_t keyFrameThreshold = kDefaultKeyFrameThreshold;
  MGLSoundEncodeParameter soundParameters;
  IMAGE_ENCODE_PARAMETER keyParameters;
  IMAGE_ENCODE_PARAMETER diffParameters;
  IMAGE_ENCODE_PARAMETER bidirParameters;

 protected:
  // The coders of a stream; null when none can be made (the defaults).
  virtual MGLMediaFrameEncoder* CreateFrameEncoder();
  virtual MGLSoundEncoder* CreateSoundEncoder();

  MGLMediaFrameEncoder* keyEncoder = nullptr;
  MGLMediaFrameEncoder* diffEncoder = nullptr;
  MGLSoundEncoder* soundEncoder = nullptr;
  MirelGL::MGLImage* referenceImage = nullptr;
  MirelGL::MGLImage* reconstructionImage = nullptr;
  MirelGL::MGLImage* currentImage = nullptr;
  MSystem::SObjectArray<MirelGL::MGLImage> deferredImages;
  MSystem::SArray<uint32_t> deferredFlags;

 private:
  // Deferred frames' images once written, kept for the next deferred
  // frames (no fresh picture memory each frame); freed with the coders.
  MSystem::SObjectArray<MirelGL::MGLImage> spareImages;
  using Coding = MSystem::SArray<uint8_t>;

  bool IsLossy() const { return imageInfo.transformation != kZRILosslessTransformation; }
  // Descends into tag, writes the bytes, ascends.
  int32_t WriteRecord(const char* tag, const void* data, uint32_t bytes);
  // A frame image in the "ImageInf" format; null on failure.
  MirelGL::MGLImage* NewFrameImage();
  // A frame image to defer a frame in: a spare one, cleared as a fresh one
  // is, when there is one.
  MirelGL::MGLImage* TakeDeferralImage();
  // Codes the image's pixels with the coder; 0 or 1.
  static int32_t EncodeFrame(MGLMediaFrameEncoder* coder, MirelGL::MGLImageObject* image, uint32_t flags,
                             MSystem::SOutputStream* output);
  int32_t EncodeToMemory(MGLMediaFrameEncoder* coder, MirelGL::MGLImageObject* image, uint32_t flags,
                         Coding& coding);
  // Lossless: the byte-wise difference current - reference, coded.
  int32_t EncodeLosslessDifference(Coding& coding);
  // Lossy: decodes the kept coding into reconstructionImage, averages it
  // with currentImage, writes the deferred frames, then the reconstruction
  // becomes the reference.
  void UpdateLossyReference(const Coding& coding, bool difference);
  void WriteDeferredFrames();
  // The queued sound of a movie as one block; 0 when nothing is queued.
  int32_t WriteQueuedSound();
  // One "SoundStm" record of count frames (at most kQMAMaxRecordSamples).
  int32_t WriteSoundRecord(const void* samples, uint32_t count, bool key);
  void DeleteCoders();

  // A deferred frame failed during the current WriteImageFrame.
  bool m_bDeferredFailed = false;
};

}  // namespace Kolmo
