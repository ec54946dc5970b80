/*
 * Hands out decoded audio as whole sample frames from one decoder at a time, which is opened from
 * a path or file object, or passed in. A successful open ends in Attach, which stores the
 * decoder's format; ReadAudio needs it to turn frames into bytes. ReadAudio uses up the current
 * decoded block before asking for the next, so one block can serve several calls, and SeekAudio
 * discards that position. Without a decoder, reads and the length give 0 and the other calls give
 * 1.
 */
#include "kolmo/mgl_audio_decoder_stream.h"

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAudioDecoderStream, "MirelGL::MGLAudioDecoderStream")

MGLAudioDecoderStream::~MGLAudioDecoderStream() { Release(); }

void MGLAudioDecoderStream::Release() {
  if (ownsDecoder) delete decoder;
  decoder = nullptr;
  ownsDecoder = false;
  format = {};
  blockBytes = blockOffset = 0;
}

void MGLAudioDecoderStream::Attach(MGLAudioDecoderInterface* newDecoder, bool owns) {
  // The old decoder goes before the new one is stored, so a decoder this stream already owns must
  // not be passed in again.
  Release();
  decoder = newDecoder;
  ownsDecoder = newDecoder && owns;
  if (decoder) decoder->GetFormat(&format);
}

int32_t MGLAudioDecoderStream::OpenFile(const char16_t* path) {
  Release();
  MGLAudioDecoderInterface* opened =
      MGLAudioDecoderManager::OpenAudioDecoder(path, MSystem::SEnvironmentInterface::m_pDefault);
  if (!opened) return 1;
  Attach(opened, true);
  return 0;
}

int32_t MGLAudioDecoderStream::OpenStream(MSystem::SFileInterface* file, bool ownsFile) {
  Release();
  MGLAudioDecoderInterface* opened = MGLAudioDecoderManager::CreateAudioDecoder(file, ownsFile);
  if (!opened) {
    if (ownsFile) delete file;
    return 1;
  }
  Attach(opened, true);
  return 0;
}

int32_t MGLAudioDecoderStream::GetAudioFormat(MGLSoundFormat* out) {
  return decoder ? decoder->GetFormat(out) : 1;
}

void CopyAudioOptionalInfo(const MGLAudioOptionalInfo& tags, MGLMediaOptionalInfo* info) {
  // Items that are absent keep their old values in the record, so a reader has to check the flags
  // first.
  info->m_nFlags = 0;
  if (tags.flags & MGLAudioOptionalInfo::flagLoopStart) {
    info->m_nLoopStart = tags.loopStart;
    info->m_nFlags |= MGLMediaOptionalInfo::flagLoopStart;
  }
  if (tags.flags & MGLAudioOptionalInfo::flagLoopEnd) {
    info->m_nLoopEnd = tags.loopEnd;
    info->m_nFlags |= MGLMediaOptionalInfo::flagLoopEnd;
  }
  // The four texts, in the order of the record's string members.
  struct Text {
    uint64_t flag;
    const char16_t* from;
    MSystem::SString& to;
  };
  const Text texts[] = {
      {MGLAudioOptionalInfo::flagTitle, tags.title, info->m_strTitle},
      {MGLAudioOptionalInfo::flagVocalPlayer, tags.vocalPlayer, info->m_strPlayer},
      {MGLAudioOptionalInfo::flagComposer, tags.composer, info->m_strComposer},
      {MGLAudioOptionalInfo::flagArranger, tags.arranger, info->m_strArranger},
  };
  for (const Text& t : texts) {
    if (!(tags.flags & t.flag)) continue;
    // A text flagged as present but null becomes an empty string and still sets its flag.
    t.to = t.from ? t.from : u"";
    // The same bit is tested in the source and set in the record, so both flag sets must agree on
    // the text bits; the loop flags are translated by name instead.
    info->m_nFlags |= t.flag;
  }
}

int32_t MGLAudioDecoderStream::GetAudioOptionalInfo(MGLMediaOptionalInfo* info) {
  if (!decoder || !info) return 1;
  MGLAudioOptionalInfo tags = {};
  if (int32_t r = decoder->GetOptinalInfo(&tags); r != 0) return r;
  CopyAudioOptionalInfo(tags, info);
  return 0;
}

uint64_t MGLAudioDecoderStream::GetAudioLength() {
  if (!decoder) return 0;
  int64_t length = decoder->GetTotalLength();
  // A negative length would turn into a huge unsigned one.
  return length > 0 ? static_cast<uint64_t>(length) : 0;
}

uint32_t MGLAudioDecoderStream::ReadAudio(void* buffer, uint32_t frames) {
  uint64_t frameBits = uint64_t{format.channels} * format.bitsPerSample;
  // Fewer than 8 bits per frame would make frameBytes 0 and the final division fail. Two channels
  // of 16 bits give 32 bits, so 4 bytes.
  if (!decoder || frameBits <= 7 || !buffer || frames == 0) return 0;
  uint64_t frameBytes = frameBits / 8;
  uint64_t wanted = uint64_t{frames} * frameBytes;
  uint64_t copied = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  for (;;) {
    if (blockOffset < blockBytes) {
      uint64_t left = blockBytes - blockOffset;
      // With 4000 bytes wanted and a 3000-byte block, the first pass takes 3000 and the next at
      // most 1000.
      uint64_t n = wanted - copied < left ? wanted - copied : left;
      uint32_t got = decoder->ReadDecodedBuffer(out + copied, static_cast<uint32_t>(n), blockOffset);
      blockOffset += got;
      copied += got;
      if (copied >= wanted) break;
      if (got < n) blockOffset = blockBytes;  // the decoder's block ended early
    }
    blockBytes = decoder->DecodeNext();
    blockOffset = 0;
    if (blockBytes == 0) break;
  }
  return static_cast<uint32_t>(copied / frameBytes);
}

int32_t MGLAudioDecoderStream::SeekAudio(uint64_t frame) {
  if (!decoder) return 1;
  // The rest of the old block must not be played after the jump; the next read starts with
  // DecodeNext.
  blockBytes = blockOffset = 0;
  return decoder->SeekPosition(static_cast<int64_t>(frame));
}

}  // namespace MirelGL
