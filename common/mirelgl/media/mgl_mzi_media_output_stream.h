// MirelGL::MGLMZIMediaOutputStream: writes a movie file (frames and
// optional sound) through Kolmo::MGLMediaFileWriter; an audio output
// stream (the QMA stream's face) and a video output stream.
//
// PrepareAudio and PrepareVideo only store their formats; the first write
// begins the stream: "Header  " with "FileHdr " (the key-frame interval and
// third parameter of SetFrameParameters), "ImageInf" when video was
// prepared, "SoundInf" when audio was, "descript" when a description text
// is set; then "Stream  ". The frame rate is the reduced fraction frames x
// 1000 / duration of PrepareVideo; Close records frames x 1000 / rate ms
// as the total time (0 without frames).
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_qma_audio_output_stream.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "kolmo/image_encode_parameter.h"

namespace MirelGL {

// Two faces, audio first, each with its own SObject part: the run-time
// record's base is the audio face's, and the type questions answer the
// video face's classes with the video part.
class MGLMZIMediaOutputStream : public MGLQMAAudioOutputStream, public MGLVideoOutputStream {
 public:
  using ZSLBaseClass = MGLQMAAudioOutputStream;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using MGLQMAAudioOutputStream::operator new;
  using MGLQMAAudioOutputStream::operator delete;

  static constexpr uint32_t kImagePreset = 1;
  static constexpr uint32_t kDefaultKeyFrameInterval = 15;
  static constexpr uint32_t kDefaultThirdParameter = 3;

  MGLMZIMediaOutputStream();
  ~MGLMZIMediaOutputStream() override;
  MGLMZIMediaOutputStream(const MGLMZIMediaOutputStream&) = delete;
  MGLMZIMediaOutputStream& operator=(const MGLMZIMediaOutputStream&) = delete;

  // Stores the format; 1 for a frequency of 0 or once the stream began.
  int32_t PrepareAudio(const MGLSoundFormat& format, int64_t frames, const MGLMediaOptionalInfo* info) override;
  uint32_t WriteAudio(const void* buffer, uint32_t frames) override;
  int32_t Open(MSystem::SFileInterface* file, bool ownFile) override;
  using MGLQMAAudioOutputStream::Open;
  int32_t Close() override;
  // 1 without an open file, when already begun, or when the writer fails.
  int32_t BeginStream();

  // 1 for no frames, a duration of 0, a size the frame image cannot take,
  // or once the stream began.
  int32_t PrepareVideo(const MGLImageInfo& format, uint64_t frames, uint64_t duration,
                       const MGLMediaOptionalInfo* info) override;
  int32_t WriteFrame(const MGLImageInfo& info, const void* pixels) override;

  void SetImageInfo(const ZRIImageInfo& info) { imageInfo = info; }
  void SetImageParameters(const Kolmo::IMAGE_ENCODE_PARAMETER& parameters) { imageParameters = parameters; }
  void ResetImagePreset();
  void SetFrameParameters(uint32_t keyInterval, uint32_t third);
  void SetDescription(const char16_t* text) { description = text ? text : u""; }
  const ZRIImageInfo& GetImageInfo() const { return imageInfo; }
  const Kolmo::IMAGE_ENCODE_PARAMETER& GetImageParameters() const { return imageParameters; }
  uint64_t GetFrameRateNumerator() const { return rateNumerator; }
  uint64_t GetFrameRateDenominator() const { return rateDenominator; }
  uint64_t GetFramesWritten() const { return framesWritten; }

 private:
  ZRIImageInfo imageInfo = {};
  Kolmo::IMAGE_ENCODE_PARAMETER imageParameters;
  uint64_t framesWritten = 0;
  uint32_t keyFrameInterval = kDefaultKeyFrameInterval;
  uint32_t thirdParameter = kDefaultThirdParameter;
  uint64_t rateNumerator = 30;
  uint64_t rateDenominator = 1;
  bool audioPrepared = false;
  bool videoPrepared = false;
  MSystem::SString description;
  MGLImage frameImage;
};

}  // namespace MirelGL
