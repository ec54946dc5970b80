/*
 * Passes decoder calls on to one replaceable decoder and supplies a fixed answer when none is
 * attached. AttachDecoder is the only place that swaps the decoder or deletes an owned one, and
 * the destructor goes through it too.
 */
#include "common/mirelgl/media/mgl_audio_decoder.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAudioDecoder, "MirelGL::MGLAudioDecoder")

MGLAudioDecoder::~MGLAudioDecoder() { AttachDecoder(nullptr, false); }

void MGLAudioDecoder::AttachDecoder(MGLAudioDecoderInterface* newDecoder, bool owns) {
  if (newDecoder == decoder) {  // re-attaching the same object only changes ownership
    // Returning here keeps the held object from being deleted and then stored again. Attaching
    // null when nothing is held leaves ownership false.
    ownsDecoder = decoder && owns;
    return;
  }
  // A decoder that is not owned is merely let go; its owner still has to delete it.
  if (ownsDecoder) delete decoder;
  decoder = newDecoder;
  ownsDecoder = newDecoder && owns;
}

bool MGLAudioDecoder::IsSupportedFileType(const char16_t* extension) {
  return decoder ? decoder->IsSupportedFileType(extension) : true;
}

// The result comes straight from the held decoder and is not wrapped in another front end.
MGLAudioDecoderInterface* MGLAudioDecoder::CreateDecoder() { return decoder ? decoder->CreateDecoder() : nullptr; }

int32_t MGLAudioDecoder::Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) {
  return decoder ? decoder->Open(path, opener) : 1;
}

int32_t MGLAudioDecoder::Create(MSystem::SFileInterface* file, bool takeOwnership) {
  return decoder ? decoder->Create(file, takeOwnership) : 1;
}

// With nothing attached there is nothing to close, so this counts as success.
int32_t MGLAudioDecoder::Close() { return decoder ? decoder->Close() : 0; }

int32_t MGLAudioDecoder::GetFormat(MGLSoundFormat* format) { return decoder ? decoder->GetFormat(format) : 1; }

int32_t MGLAudioDecoder::GetOptinalInfo(MGLAudioOptionalInfo* info) {
  return decoder ? decoder->GetOptinalInfo(info) : 1;
}

int64_t MGLAudioDecoder::GetTotalLength() { return decoder ? decoder->GetTotalLength() : 0; }

int32_t MGLAudioDecoder::SeekPosition(int64_t frame) { return decoder ? decoder->SeekPosition(frame) : 1; }

uint32_t MGLAudioDecoder::DecodeNext() { return decoder ? decoder->DecodeNext() : 0; }

uint32_t MGLAudioDecoder::ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) {
  return decoder ? decoder->ReadDecodedBuffer(destination, bytes, offset) : 0;
}

}  // namespace MirelGL
