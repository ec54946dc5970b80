/*
 * Writes pictures and PCM into one MZI movie file. After Open, the Prepare methods describe the
 * sound and the video; the first write then calls BeginStream, which puts out the header from what
 * was prepared and shuts out further Prepare calls until Close. Each picture is brought into
 * frameImage's format before it goes to the writer. Close ends the stream with a length worked out
 * from the frames written, and the destructor runs it too.
 */
#include "common/mirelgl/media/mgl_mzi_media_output_stream.h"

namespace MirelGL {

ZSLRuntimeClass MGLMZIMediaOutputStream::m_RuntimeClass = {"MirelGL::MGLMZIMediaOutputStream",
                                                           &MGLQMAAudioOutputStream::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLMZIMediaOutputStream::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLMZIMediaOutputStream::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLMZIMediaOutputStream::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLVideoOutputStream::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* MGLMZIMediaOutputStream::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLAudioOutputStream*>(this));
  if (MGLVideoOutputStream::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLVideoOutputStream*>(this));
  return nullptr;
}

namespace {

uint64_t GreatestCommonDivisor(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

MGLMZIMediaOutputStream::MGLMZIMediaOutputStream() { ResetImagePreset(); }

MGLMZIMediaOutputStream::~MGLMZIMediaOutputStream() { MGLMZIMediaOutputStream::Close(); }

void MGLMZIMediaOutputStream::ResetImagePreset() {
  imageInfo = {};
  imageParameters.LoadPreset(kImagePreset, &imageInfo);
}

void MGLMZIMediaOutputStream::SetFrameParameters(uint32_t keyInterval, uint32_t third) {
  keyFrameInterval = keyInterval;
  thirdParameter = third;
}

int32_t MGLMZIMediaOutputStream::Open(MSystem::SFileInterface* file, bool ownFile) {
  return OpenWriter(file, ownFile, zriKindMovie);
}

int32_t MGLMZIMediaOutputStream::Close() {
  // The stream is ended only if BeginStream succeeded, and before the writer closes. The rate
  // terms go in as denominator then numerator, which is the time per frame.
  if (prepared) writer.EndStream(mglMediaMilliseconds(framesWritten, rateDenominator, rateNumerator));
  prepared = false;
  if (fileOpen) writer.Close();
  fileOpen = false;
  audioPrepared = false;
  videoPrepared = false;
  description = MSystem::SString();
  return 0;
}

int32_t MGLMZIMediaOutputStream::PrepareAudio(const MGLSoundFormat& format, int64_t frames,
                                              const MGLMediaOptionalInfo*) {
  if (prepared || StoreFormat(format, frames) != 0) return 1;
  audioPrepared = true;
  return 0;
}

int32_t MGLMZIMediaOutputStream::PrepareVideo(const MGLImageInfo& format, uint64_t frames, uint64_t duration,
                                              const MGLMediaOptionalInfo*) {
  // No frames or no duration give no frame rate to divide by at Close.
  if (prepared || frames == 0 || duration == 0 || frames > UINT64_MAX / 1000) return 1;
  // A negative height is accepted and keeps its sign in imageInfo, while frameImage gets the
  // magnitude. INT32_MIN is refused because its negation does not fit an int32_t.
  if (format.width <= 0 || format.height == 0 || format.height == INT32_MIN) return 1;
  imageInfo.formatType = format.format;
  imageInfo.width = format.width;
  imageInfo.height = format.height;
  imageInfo.bitsPerPixel = format.depth;
  imageInfo.colorClip = format.colorClip;
  const int32_t height = format.height < 0 ? -format.height : format.height;
  if (frameImage.CreateImage(format.width, height, format.format, format.depth, 0) != 0) return 1;
  // The rate is kept as a reduced fraction, so rates that are not whole numbers stay exact. 300
  // frames over a duration of 10010 give 300000 and 10010, whose divisor is 10, so the rate
  // becomes 30000/1001. The range check above keeps frames * 1000 from overflowing.
  const uint64_t g = GreatestCommonDivisor(frames * 1000, duration);
  rateNumerator = frames * 1000 / g;
  rateDenominator = duration / g;
  videoPrepared = true;
  return 0;
}

int32_t MGLMZIMediaOutputStream::BeginStream() {
  if (!fileOpen || prepared) return 1;
  if (writer.BeginFileHeader(keyFrameInterval, kSoundKeyInterval, thirdParameter) != 0) return 1;
  // Image and sound records are written only for the parts whose Prepare call succeeded, and they
  // must go between BeginFileHeader and EndFileHeader.
  if (videoPrepared && writer.WriteImageInfo(imageInfo) != 0) return 1;
  if (audioPrepared && writer.WriteSoundInfo(soundInfo) != 0) return 1;
  if (description.GetTextLength()) writer.WriteDescription(description.GetString());  // left out when it fails
  writer.EndFileHeader();
  if (videoPrepared) writer.SetEncodeParameters(imageParameters);
  if (audioPrepared) writer.SetSoundParameters(soundParameters);
  if (writer.BeginStream() != 0) return 1;
  // Set last, so a failure in any earlier step leaves it false and Close skips EndStream.
  prepared = true;
  samplesWritten = 0;
  framesWritten = 0;
  return 0;
}

uint32_t MGLMZIMediaOutputStream::WriteAudio(const void* buffer, uint32_t frames) {
  if (!prepared && BeginStream() != 0) return 0;
  return WriteSamples(buffer, frames);
}

int32_t MGLMZIMediaOutputStream::WriteFrame(const MGLImageInfo& info, const void* pixels) {
  if (!prepared && BeginStream() != 0) return 1;
  if (!videoPrepared || !pixels) return 1;
  MGLImageInfo target;
  void* bits = frameImage.LockBuffer(&target, MGLImageObject::lockReadWrite, nullptr);
  if (!bits) return 1;
  MGLImageBuffer to;
  to.InitFromImageInfo(target);
  to.pixels = static_cast<uint8_t*>(bits);
  MGLImageBuffer from;
  from.InitFromImageInfo(info);
  from.pixels = static_cast<uint8_t*>(const_cast<void*>(pixels));
  // The plain copy is tried first, and conversion is the fallback for whatever it refuses.
  int32_t copied = mglCopyImageBuffer(&to, &from, 0, 0, nullptr);
  if (copied != mglResultOK) copied = mglConvertImageBuffer(&to, &from, 0, 0, nullptr);
  // Unlocking comes before the result is checked, so a failed conversion does not leave frameImage
  // locked.
  frameImage.UnlockBuffer(MGLImageObject::lockReadWrite);
  if (copied != mglResultOK) return 1;
  if (writer.WriteImageFrame(&frameImage) != 0) return 1;
  // Counted only once the writer has taken the frame, because Close derives the stream length from
  // this number.
  ++framesWritten;
  return 0;
}

}  // namespace MirelGL
