/*
 * Mixes lines by adding them one after another, as 16-bit samples, into a block that starts as
 * silence, then queues the block for ReadOutput. Mix works out how many bytes of a line cover the
 * requested time, reads them and lets MixInput fit them to the output's format. The lock is held
 * from before the first line until the block is queued, so list changes and output reads from
 * other threads wait for the whole Mix.
 */
#include "common/mirelgl/media/mgl_sound_software_mixer.h"

#include <cstring>

#include "common/mirelgl/media/mgl_sound_pcm.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundSoftwareMixer, "MirelGL::MGLSoundSoftwareMixer")

namespace {

bool IsMixableDepth(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

uint32_t MixInput(MGLSoundMixScratch& scratch, const MGLSoundFormat& outFmt, void* out, uint32_t outFrames,
                  const MGLSoundFormat& inFmt, const void* in, uint32_t inFrames) {
  const uint32_t outChannels = outFmt.channels;
  // With nothing to add, out keeps its content.
  if (outFrames == 0 || inFrames == 0 || outChannels == 0 || inFmt.channels == 0) return outFrames;
  const int16_t* samples = static_cast<const int16_t*>(in);
  // Conversion comes first because the later steps take only 16-bit samples; each step fills its
  // own scratch array since it reads the one before.
  if (inFmt.bitsPerSample != 16) {
    int16_t* converted = scratch.converted.GetBuffer(inFrames * inFmt.channels);
    ConvertToInt16(converted, inFmt, in, inFrames);
    samples = converted;
  }
  if (inFmt.channels != outChannels) {
    int16_t* mapped = scratch.mapped.GetBuffer(inFrames * outChannels);
    RemapChannels(mapped, outChannels, samples, inFrames, inFmt.channels);
    samples = mapped;
  }
  if (inFrames != outFrames) {
    int16_t* resampled = scratch.resampled.GetBuffer(outFrames * outChannels);
    ResampleLinear(resampled, outFrames, samples, inFrames, outChannels);
    samples = resampled;
  }
  const uint32_t count = outFrames * outChannels;
  if (outFmt.bitsPerSample == 16) {
    // Clamping happens line by line, so order matters: 30000 + 10000 is held at 32767, and adding
    // -10000 then gives 22767, not 30000.
    AddSaturateInt16(static_cast<int16_t*>(out), samples, count);
    return outFrames;
  }
  int16_t* accumulator = scratch.output.GetBuffer(count);
  ConvertToInt16(accumulator, outFmt, out, outFrames);
  AddSaturateInt16(accumulator, samples, count);
  ConvertFromInt16(out, outFmt, accumulator, outFrames);
  return outFrames;
}

MGLSoundSoftwareMixer::~MGLSoundSoftwareMixer() = default;

void MGLSoundSoftwareMixer::AddInput(MGLSoundMixerInputInterface* line) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (m_lines.IndexOf(line) < 0) m_lines.Add(line);
}

void MGLSoundSoftwareMixer::RemoveInput(MGLSoundMixerInputInterface* line) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The index is looked up afresh each time, since a removal shifts the later entries.
  for (int32_t i; (i = m_lines.IndexOf(line)) >= 0;) m_lines.RemoveAt(static_cast<uint32_t>(i));
}

uint32_t MGLSoundSoftwareMixer::GetInputCount() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_lines.GetLength();
}

void MGLSoundSoftwareMixer::Mix(uint32_t milliseconds) {
  const MGLSoundFormat outFmt = m_format;
  // Parts of a frame are dropped: 5 ms at 44100 Hz is 220.5, so 220 frames.
  const uint64_t frames = uint64_t{milliseconds} * outFmt.frequency / 1000;
  const uint64_t frameBytes = outFmt.GetFrameBytes();
  if (frames == 0 || frameBytes == 0 || frames * frameBytes > kMaxBlockBytes) return;
  const bool mixable = IsMixableDepth(outFmt.bitsPerSample);
  const uint32_t bytes = static_cast<uint32_t>(frames * frameBytes);

  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MGLSoundMixScratch scratch;
  MSystem::SArray<uint8_t> block;
  block.SetLength(bytes);
  std::memset(block.GetData(), outFmt.bitsPerSample == 8 ? 0x80 : 0, bytes);

  // A line may leave (and be deleted) while others are read: each one is
  // looked up in the live list before it is read.
  const MSystem::SArray<MGLSoundMixerInputInterface*> snapshot(m_lines);
  // An output depth that cannot be mixed skips the lines but still queues its block of zeros.
  for (uint32_t n = 0; mixable && n < snapshot.GetLength(); ++n) {
    MGLSoundMixerInputInterface* line = snapshot[n];
    if (!line || m_lines.IndexOf(line) < 0) continue;
    // A copy, because the line may be deleted inside its own Read while the format is still needed
    // afterwards.
    const MGLSoundFormat lf = *line->GetFormat();
    const uint64_t lineFrameBits = uint64_t{lf.channels} * lf.bitsPerSample;
    // A line of no frame size or rate has nothing to read; one of another
    // depth would only add silence.
    if (lineFrameBits == 0 || lf.frequency == 0 || !IsMixableDepth(lf.bitsPerSample)) continue;
    // For 10 ms at 48000 Hz a 22050 Hz line needs 480 x 22050 / 48000 = 220 frames, 880 bytes in
    // 16-bit stereo.
    uint64_t need = frames * lf.frequency / outFmt.frequency;
    if (need == 0) need = 1;
    const uint64_t needBytes64 = need * lineFrameBits / 8;
    if (needBytes64 == 0 || needBytes64 > kMaxBlockBytes) continue;
    const uint32_t needBytes = static_cast<uint32_t>(needBytes64);
    scratch.raw.SetLength(needBytes);
    std::memset(scratch.raw.GetData(), 0, needBytes);
    uint32_t got = line->Read(scratch.raw.GetData(), needBytes);
    if (got > needBytes) got = needBytes;
    const uint64_t gotFrames = uint64_t{got} * 8 / lineFrameBits;
    uint64_t outFrames = frames;
    // A short read covers only its share: 440 of those 880 bytes are 110 frames, or 239 of 480
    // output frames, and the rest of the block stays as it was. A full read is stretched over all
    // 480, where the same sum would give 478 and leave a gap.
    if (got < needBytes) {
      const uint64_t covered = gotFrames * outFmt.frequency / lf.frequency;
      if (covered < outFrames) outFrames = covered;
    }
    MixInput(scratch, outFmt, block.GetData(), static_cast<uint32_t>(outFrames), lf, scratch.raw.GetData(),
             static_cast<uint32_t>(gotFrames));
  }
  m_output.Write(block.GetData(), bytes);
}

uint32_t MGLSoundSoftwareMixer::GetOutputLength() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_output.GetQueuedBytes();
}

uint32_t MGLSoundSoftwareMixer::ReadOutput(void* buffer, uint32_t bytes) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  return m_output.Read(buffer, bytes);
}

}  // namespace MirelGL
