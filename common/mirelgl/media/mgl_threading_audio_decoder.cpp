/*
 * Keeps an audio decoder one block ahead of its caller. DecodeNext collects the block prepared in
 * the background, or decodes one on the spot if none was started, copies it into block and sets a
 * worker going on the next. Open, Create, Close and SeekPosition wait for that worker before they
 * touch the inner decoder, which two threads must not use at once. Without an inner decoder they
 * report failure.
 */
#include "common/mirelgl/media/mgl_threading_audio_decoder.h"

#include <cstring>

#include "system/s_thread.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLThreadingAudioDecoder, "MirelGL::MGLThreadingAudioDecoder")

MGLThreadingAudioDecoder::MGLThreadingAudioDecoder(MGLAudioDecoderInterface* decoder, bool owns)
    : inner(decoder), ownsInner(owns) {
  done.Create(0);
}

MGLThreadingAudioDecoder::~MGLThreadingAudioDecoder() {
  // The worker uses this object and the inner decoder, so it must have finished before either goes
  // away.
  FinishPending();
  if (inner) {
    inner->Close();
    if (ownsInner) delete inner;
    inner = nullptr;
  }
  block.FreeStorage();
  done.Close();
}

void MGLThreadingAudioDecoder::FinishPending() {
  if (!pending) return;
  done.Wait(-1);
  pending = false;
}

void MGLThreadingAudioDecoder::DecodeJob(void* argument) {
  auto* self = static_cast<MGLThreadingAudioDecoder*>(argument);
  self->backgroundResult = self->inner->DecodeNext();
  // The result must be stored before the signal, and nothing may use self after it: a destructor
  // waiting on done can then go on.
  self->done.SetSignal();
}

void MGLThreadingAudioDecoder::StartBackground() {
  FinishPending();
  // The reset comes before the job is handed over. Done later, it could wipe out the signal of a
  // job that had already finished. If no thread takes the job, pending stays false and DecodeNext
  // decodes by itself.
  done.ResetSignal();
  if (MSystem::SThread::RunOnStockThread(&DecodeJob, this)) pending = true;
}

bool MGLThreadingAudioDecoder::IsSupportedFileType(const char16_t* extension) {
  return inner && inner->IsSupportedFileType(extension);
}

MGLAudioDecoderInterface* MGLThreadingAudioDecoder::CreateDecoder() {
  return new MGLThreadingAudioDecoder(inner ? inner->CreateDecoder() : nullptr, true);
}

int32_t MGLThreadingAudioDecoder::Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) {
  if (!inner) return 1;
  FinishPending();
  inner->Close();
  block.Clear();
  return inner->Open(path, opener);
}

int32_t MGLThreadingAudioDecoder::Create(MSystem::SFileInterface* file, bool takeOwnership) {
  if (!inner) return 1;
  FinishPending();
  inner->Close();
  block.Clear();
  return inner->Create(file, takeOwnership);
}

int32_t MGLThreadingAudioDecoder::Close() {
  if (!inner) return 1;
  FinishPending();
  block.Clear();
  return inner->Close();
}

int32_t MGLThreadingAudioDecoder::GetFormat(MGLSoundFormat* format) {
  if (!inner) return 1;
  FinishPending();
  return inner->GetFormat(format);
}

int32_t MGLThreadingAudioDecoder::GetOptinalInfo(MGLAudioOptionalInfo* info) {
  if (!inner) return 1;
  FinishPending();
  return inner->GetOptinalInfo(info);
}

int64_t MGLThreadingAudioDecoder::GetTotalLength() {
  if (!inner) return 0;
  FinishPending();
  return inner->GetTotalLength();
}

int32_t MGLThreadingAudioDecoder::SeekPosition(int64_t frame) {
  if (!inner) return 1;
  // The flag stays: after a failed seek the block decoded ahead is still
  // the next one DecodeNext returns.
  if (pending) done.Wait(-1);
  int32_t status = inner->SeekPosition(frame);
  if (status == 0) {
    pending = false;  // the block decoded ahead belongs to the old position
    StartBackground();
  }
  return status;
}

uint32_t MGLThreadingAudioDecoder::DecodeNext() {
  if (!inner) return 0;
  uint32_t result;
  if (pending) {
    done.Wait(-1);
    result = backgroundResult;
  } else {
    result = inner->DecodeNext();
  }
  block.SetLength(result);
  // This copy must be complete before StartBackground, since the next decode may replace the inner
  // decoder's block.
  if (result) block.SetLength(inner->ReadDecodedBuffer(block.GetData(), result, 0));
  // The wait is already over; with the flag still set, StartBackground would wait a second time.
  pending = false;
  StartBackground();
  return result;
}

// Reads only block, which the worker does not touch, so a decode may go on meanwhile.
uint32_t MGLThreadingAudioDecoder::ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) {
  if (!inner) return 0;
  uint32_t length = block.GetLength();
  if (offset >= length) return 0;
  uint32_t n = bytes < length - offset ? bytes : length - offset;
  std::memcpy(destination, block.GetData() + offset, n);
  return n;
}

}  // namespace MirelGL
