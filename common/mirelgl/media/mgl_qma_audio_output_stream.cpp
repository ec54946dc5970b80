/*
 * Passes sound frames to a media file writer and guards the order of the calls with two flags.
 * Opening sets fileOpen, PrepareAudio writes the header records and sets prepared, and from then
 * on WriteAudio forwards frames and adds them to samplesWritten. Close turns that sum into the
 * stream's total time before it closes the writer. A stream can be opened again after Close, since
 * opening closes whatever was in progress.
 */
#include "common/mirelgl/media/mgl_qma_audio_output_stream.h"

#include "kolmo/zri_tag_list.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLQMAAudioOutputStream, "MirelGL::MGLQMAAudioOutputStream")

namespace {

void AppendDecimal(MSystem::SString& text, int64_t value) {
  char16_t digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude has no
  // signed form.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The body runs at least once, so 0 gives "0". Digits come out lowest first: -120 stores 0, 2,
  // 1, then the sign is appended and the digits are read backwards.
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) text.AppendChar(u'-');
  while (n) text.AppendChar(digits[--n]);
}

}  // namespace

uint32_t mglMediaMilliseconds(uint64_t count, uint64_t numerator, uint64_t denominator) {
  if (denominator == 0) return 0;
  // The 128-bit product keeps a long count from wrapping before the division, which rounds down:
  // 66150 samples at 44100 per second give 1500.
  const unsigned __int128 ms = static_cast<unsigned __int128>(count) * numerator * 1000 / denominator;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

MGLQMAAudioOutputStream::MGLQMAAudioOutputStream() { ResetSoundPreset(); }

MGLQMAAudioOutputStream::~MGLQMAAudioOutputStream() { MGLQMAAudioOutputStream::Close(); }

void MGLQMAAudioOutputStream::ResetSoundPreset() {
  // Cleared first because SetPreset is handed this structure and would otherwise see the previous
  // format's channels and rate.
  soundInfo = {};
  soundParameters.SetPreset(kSoundPreset, &soundInfo);
}

int32_t MGLQMAAudioOutputStream::OpenWriter(MSystem::SFileInterface* file, bool ownFile, uint32_t kind) {
  Close();
  // On failure fileOpen stays false, so PrepareAudio refuses and Close leaves the writer alone.
  if (writer.Open(file, kind, ownFile) != 0) return 1;
  fileOpen = true;
  return 0;
}

int32_t MGLQMAAudioOutputStream::Open(MSystem::SFileInterface* file, bool ownFile) {
  return OpenWriter(file, ownFile, zriKindAudio);
}

int32_t MGLQMAAudioOutputStream::Open(const char16_t* path) {
  if (!path) return 1;
  MSystem::SFileInterface* file = MSystem::OpenFile(path, kOpenFlags);
  if (!file) return 1;
  return Open(file, true);
}

int32_t MGLQMAAudioOutputStream::Close() {
  // The stream must end while the writer is still open. The rate is read from soundInfo here, so
  // it has to be the one PrepareAudio stored. Clearing both flags makes a second Close, such as
  // the destructor's, do nothing.
  if (prepared) writer.EndStream(mglMediaMilliseconds(samplesWritten, 1, soundInfo.samplesPerSecond));
  prepared = false;
  if (fileOpen) writer.Close();
  fileOpen = false;
  return 0;
}

int32_t MGLQMAAudioOutputStream::StoreFormat(const MGLSoundFormat& format, int64_t frames) {
  // A frequency of 0 would divide the total time at Close.
  if (format.frequency == 0) return 1;
  // Only these four fields change; the rest of soundInfo stays as the preset or SetSoundInfo left
  // it.
  soundInfo.channelCount = format.channels;
  soundInfo.samplesPerSecond = format.frequency;
  soundInfo.bitsPerSample = format.bitsPerSample;
  soundInfo.sampleCount = static_cast<uint32_t>(static_cast<uint64_t>(frames));
  return 0;
}

int32_t MGLQMAAudioOutputStream::PrepareAudio(const MGLSoundFormat& format, int64_t frames,
                                              const MGLMediaOptionalInfo* info) {
  // StoreFormat is tested last, so a second PrepareAudio is refused before it can alter the
  // soundInfo of a running stream.
  if (!fileOpen || prepared || StoreFormat(format, frames) != 0) return 1;
  if (writer.BeginFileHeader(kKeyFrameInterval, kSoundKeyInterval, kReferenceDistance) != 0) return 1;
  if (WriteAudioHeader(info) != 0) return 1;
  if (writer.state == Kolmo::MGLMediaFileWriter::stateHeader) writer.EndFileHeader();
  writer.SetSoundParameters(soundParameters);
  if (writer.BeginStream() != 0) return 1;
  // Set only when every step has succeeded; after an earlier failure Close skips EndStream but
  // still closes the file.
  prepared = true;
  samplesWritten = 0;
  return 0;
}

int32_t MGLQMAAudioOutputStream::WriteAudioHeader(const MGLMediaOptionalInfo* info) {
  if (writer.WriteSoundInfo(soundInfo) != 0) return 1;
  if (info) {
    MSystem::SString text;
    BuildDescription(text, *info);
    writer.WriteDescription(text.GetString());  // a description that fails is left out
  }
  return 0;
}

uint32_t MGLQMAAudioOutputStream::WriteSamples(const void* buffer, uint32_t frames) {
  if (!prepared || !buffer || frames == 0) return 0;
  // A block counts whole or not at all, so samplesWritten holds only frames the writer accepted.
  if (writer.WriteSound(buffer, frames) != 0) return 0;
  samplesWritten += frames;
  return frames;
}

uint32_t MGLQMAAudioOutputStream::WriteAudio(const void* buffer, uint32_t frames) {
  return WriteSamples(buffer, frames);
}

void MGLQMAAudioOutputStream::BuildDescription(MSystem::SString& text, const MGLMediaOptionalInfo& info) {
  ZRITagList tags;
  const uint64_t flags = info.m_nFlags;
  // The flag decides, not the value: a marked loop start of 0 is written as "0", an unmarked one
  // is left out.
  if (flags & MGLMediaOptionalInfo::flagLoopStart) {
    MSystem::SString number;
    AppendDecimal(number, info.m_nLoopStart);
    tags.AddTag(zriTagRewindPoint, number.GetString());
  }
  if (flags & MGLMediaOptionalInfo::flagLoopEnd) {
    MSystem::SString number;
    AppendDecimal(number, info.m_nLoopEnd);
    tags.AddTag(zriTagEndLoopPoint, number.GetString());
  }
  struct Text {
    uint64_t flag;
    int32_t tag;
    const MSystem::SString* value;
  };
  const Text texts[] = {
      {MGLMediaOptionalInfo::flagTitle, zriTagTitle, &info.m_strTitle},
      {MGLMediaOptionalInfo::flagVocalPlayer, zriTagVocalPlayer, &info.m_strPlayer},
      {MGLMediaOptionalInfo::flagComposer, zriTagComposer, &info.m_strComposer},
      {MGLMediaOptionalInfo::flagArranger, zriTagArranger, &info.m_strArranger},
  };
  for (const Text& t : texts)
    if (flags & t.flag) tags.AddTag(t.tag, t.value->GetString());
  tags.FormatText(text);
}

}  // namespace MirelGL
