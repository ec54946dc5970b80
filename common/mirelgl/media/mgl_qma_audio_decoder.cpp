/*
 * Turns a QMA file into blocks of decoded sound. Create opens the reader, DecodeNext fills block
 * with the next piece, and ReadDecodedBuffer copies out of that block, as often as needed, until
 * the next DecodeNext. SeekPosition only leaves a request, which DecodeNext carries out; blockSkip
 * then hides the bytes that lie before the wanted frame.
 */
#include "common/mirelgl/media/mgl_qma_audio_decoder.h"

#include <cstring>

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLQMAAudioDecoder, "MirelGL::MGLQMAAudioDecoder")

MGLQMAAudioDecoder::~MGLQMAAudioDecoder() { Close(); }

// Takes the extension without its dot, in either case: "QMA" passes, "qmax" fails at the fourth
// character. A shorter text such as "qm" fails at its terminator, so nothing beyond it is read.
bool MGLQMAAudioDecoder::IsSupportedFileType(const char16_t* extension) {
  if (!extension) return false;
  const char16_t* qma = u"qma";
  for (int i = 0; i < 3; ++i) {
    char16_t c = extension[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != qma[i]) return false;
  }
  return extension[3] == 0;
}

int32_t MGLQMAAudioDecoder::Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) {
  if (!path) return 1;
  MSystem::SFileInterface* file = opener ? opener->OpenFile(path, kOpenFlags) : MSystem::OpenFile(path, kOpenFlags);
  if (!file) return 1;
  const int32_t status = Create(file, true);
  if (status != 0) delete file;
  return status;
}

int32_t MGLQMAAudioDecoder::Create(MSystem::SFileInterface* file, bool takeOwnership) {
  tags.Clear();
  const int32_t status = reader.Open(file, takeOwnership);
  block.SetLength(0);
  blockSkip = 0;
  if (status == 0) {
    // The first block must come through a seek to 0: a freshly opened reader stands at its start,
    // which DecodeNext would otherwise take for the end of the sound.
    seekPending = true;
    seekTarget = 0;
  }
  return status;
}

int32_t MGLQMAAudioDecoder::Close() {
  reader.Close();
  tags.Clear();
  block.FreeStorage();
  blockSkip = 0;
  return 0;
}

int32_t MGLQMAAudioDecoder::GetFormat(MGLSoundFormat* format) {
  if (!format) return 1;
  format->format = 0;
  format->frequency = reader.GetSamplesPerSecond();
  format->channels = reader.GetChannelCount();
  format->bitsPerSample = reader.GetBitsPerSample();
  return 0;
}

// The text fields point into the strings held by tags and are not copies. They last only until
// tags is cleared, by the next call of this method, by Create or by Close.
int32_t MGLQMAAudioDecoder::GetOptinalInfo(MGLAudioOptionalInfo* info) {
  if (!info) return 1;
  std::memset(info, 0, sizeof(*info));
  tags.Clear();
  Kolmo::MGLMediaFile& file = reader.GetMediaFile();
  if (file.readFlags & Kolmo::MGLMediaFile::readDescription) tags.ParseText(file.description.GetString());
  const int64_t loopStart = tags.GetRewindPoint(0);
  // A loop point of 0 is valid, so the flags, not the values, tell whether one was found.
  if (loopStart >= 0) {
    info->loopStart = loopStart;
    info->flags |= MGLAudioOptionalInfo::flagLoopStart;
  }
  const int64_t loopEnd = tags.GetEndLoopPoint();
  if (loopEnd >= 0) {
    info->loopEnd = loopEnd;
    info->flags |= MGLAudioOptionalInfo::flagLoopEnd;
  }
  struct Text {
    int32_t tag;
    uint64_t flag;
    const char16_t** field;
  };
  const Text texts[] = {
      {zriTagTitle, MGLAudioOptionalInfo::flagTitle, &info->title},
      {zriTagVocalPlayer, MGLAudioOptionalInfo::flagVocalPlayer, &info->vocalPlayer},
      {zriTagComposer, MGLAudioOptionalInfo::flagComposer, &info->composer},
      {zriTagArranger, MGLAudioOptionalInfo::flagArranger, &info->arranger},
  };
  for (const Text& text : texts) {
    if (const MSystem::SString* value = tags.FindValue(text.tag)) {
      *text.field = value->GetString();
      info->flags |= text.flag;
    }
  }
  return 0;
}

int64_t MGLQMAAudioDecoder::GetTotalLength() { return reader.GetTotalSampleCount(); }

// Returns 0 for any frame; a place that cannot be reached shows only when DecodeNext returns 0.
int32_t MGLQMAAudioDecoder::SeekPosition(int64_t frame) {
  seekTarget = frame;
  seekPending = true;
  return 0;
}

uint32_t MGLQMAAudioDecoder::DecodeNext() {
  blockSkip = 0;
  if (seekPending) {
    // After a failure seekPending stays set, so further calls also return 0 or retry the same
    // target until a new position is set.
    if (seekTarget < 0 || !reader.DecodeAt(static_cast<uint64_t>(seekTarget), block, &blockSkip)) {
      blockSkip = 0;
      block.SetLength(0);
      return 0;
    }
    seekPending = false;
    // With a block of 4096 bytes and the wanted frame 1024 bytes in, 3072 bytes are left to read.
    return block.GetLength() - blockSkip;
  }
  // The reader wraps to its first record after the last: that is the end.
  if (reader.IsAtStart() || !reader.DecodeNext(block)) {
    block.SetLength(0);
    return 0;
  }
  return block.GetLength();
}

uint32_t MGLQMAAudioDecoder::ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) {
  const uint32_t length = block.GetLength();
  // offset counts from the first wanted byte, not from the start of the block: with length 4096,
  // blockSkip 1024 and offset 1000, copying starts at 2024 and at most 2072 bytes remain.
  // Comparing with length - offset avoids a sum that could wrap around.
  if (offset >= length || blockSkip >= length - offset) return 0;
  const uint32_t start = offset + blockSkip;
  const uint32_t n = bytes < length - start ? bytes : length - start;
  if (n) std::memcpy(destination, block.GetData() + start, n);
  return n;
}

}  // namespace MirelGL
