// MirelGL::MGLQMAAudioOutputStream: an audio output stream that writes a
// QMA sound file through Kolmo::MGLMediaFileWriter.
//
// Records written, in order: the container header (description row 1),
// "Header  " holding "FileHdr " (key-frame interval 15), "SoundInf" and,
// when PrepareAudio is given optional information, "descript" (the tag
// text of BuildDescription); then "Stream  " with one "SoundStm" record
// per WriteAudio. Close rewrites the file header with the total time
// (samples x 1000 / frequency ms) and the sound record's sample count.
//
// The sound information starts from sound preset 4 with no channels yet,
// so the plain lapped transform (5) is written for stereo too.
#pragma once
#include <cstdint>

#include "kolmo/mgl_media_file_writer.h"
#include "kolmo/mgl_media_streams.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLQMAAudioOutputStream : public MGLAudioOutputStream {
  ZSL_DECLARE_CLASS(MGLQMAAudioOutputStream, MGLAudioOutputStream)
 public:
  static constexpr uint32_t kSoundPreset = 4;
  static constexpr uint32_t kOpenFlags = 0x85;  // create replacing, write, make folders
  // The file header's parameters: key-frame interval, key sound records
  // every 16 records, reference distance.
  static constexpr uint32_t kKeyFrameInterval = 15;
  static constexpr uint32_t kSoundKeyInterval = 16;
  static constexpr uint32_t kReferenceDistance = 3;

  MGLQMAAudioOutputStream();
  ~MGLQMAAudioOutputStream() override;
  MGLQMAAudioOutputStream(const MGLQMAAudioOutputStream&) = delete;
  MGLQMAAudioOutputStream& operator=(const MGLQMAAudioOutputStream&) = delete;

  // Writes the header records and begins the stream; 1 for a frequency of
  // 0, no open file, or a format the sound coder refuses.
  int32_t PrepareAudio(const MGLSoundFormat& format, int64_t frames, const MGLMediaOptionalInfo* info) override;
  // Frames written; 0 before PrepareAudio or when the writer fails.
  uint32_t WriteAudio(const void* buffer, uint32_t frames) override;

  // Closes first; an owned file belongs to the stream also when this fails.
  virtual int32_t Open(MSystem::SFileInterface* file, bool ownFile);
  // Through the system layer's default chain with kOpenFlags.
  int32_t Open(const char16_t* path);
  virtual int32_t Close();
  int32_t WriteAudioHeader(const MGLMediaOptionalInfo* info);

  // The tag text of the loop points and texts the flags mark.
  static void BuildDescription(MSystem::SString& text, const MGLMediaOptionalInfo& info);

  void SetSoundInfo(const QMASoundInfo& info) { soundInfo = info; }
  void SetSoundParameters(const Kolmo::MGLSoundEncodeParameter& parameters) { soundParameters = parameters; }
  void ResetSoundPreset();
  const QMASoundInfo& GetSoundInfo() const { return soundInfo; }
  const Kolmo::MGLSoundEncodeParameter& GetSoundParameters() const { return soundParameters; }
  uint64_t GetSamplesWritten() const { return samplesWritten; }
  bool IsFileOpen() const { return fileOpen; }
  bool IsPrepared() const { return prepared; }

 protected:
  int32_t OpenWriter(MSystem::SFileInterface* file, bool ownFile, uint32_t kind);
  // The sound fields of the format; 1 for a frequency of 0.
  int32_t StoreFormat(const MGLSoundFormat& format, int64_t frames);
  uint32_t WriteSamples(const void* buffer, uint32_t frames);

  Kolmo::MGLMediaFileWriter writer;
  QMASoundInfo soundInfo = {};
  Kolmo::MGLSoundEncodeParameter soundParameters;
  bool fileOpen = false;
  bool prepared = false;
  uint64_t samplesWritten = 0;
};

// count x numerator x 1000 / denominator (the milliseconds of count units
// at denominator / numerator units per second), cut to 32 bits; 0 for a
// denominator of 0.
uint32_t mglMediaMilliseconds(uint64_t count, uint64_t numerator, uint64_t denominator);

}  // namespace MirelGL
