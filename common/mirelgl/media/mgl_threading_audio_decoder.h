// MirelGL::MGLThreadingAudioDecoder: wraps a decoder and decodes its next
// block on a stock worker while the caller still works on the one before.
//
// While `pending` is set only the worker touches the inner decoder; every
// other operation first waits for `done`. The worker stores the inner
// decoder's DecodeNext result in `backgroundResult` and then sets `done`.
// The block handed out lives in `block`, a copy of its own, so the worker
// may overwrite the inner decoder's block meanwhile.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_decoder_interface.h"
#include "system/s_array.h"
#include "system/s_synchronism.h"

namespace MirelGL {

class MGLThreadingAudioDecoder : public MGLAudioDecoderInterface {
  ZSL_DECLARE_CLASS(MGLThreadingAudioDecoder, MGLAudioDecoderInterface)
 public:
  MGLThreadingAudioDecoder(MGLAudioDecoderInterface* inner, bool ownsInner);
  // Waits for a pending decode, closes the inner decoder, deletes it when
  // owned.
  ~MGLThreadingAudioDecoder() override;
  MGLThreadingAudioDecoder(const MGLThreadingAudioDecoder&) = delete;
  MGLThreadingAudioDecoder& operator=(const MGLThreadingAudioDecoder&) = delete;

  bool IsSupportedFileType(const char16_t* extension) override;
  MGLAudioDecoderInterface* CreateDecoder() override;
  int32_t Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) override;
  int32_t Create(MSystem::SFileInterface* file, bool takeOwnership) override;
  int32_t Close() override;
  int32_t GetFormat(MGLSoundFormat* format) override;
  int32_t GetOptinalInfo(MGLAudioOptionalInfo* info) override;
  int64_t GetTotalLength() override;
  // A failed seek keeps the block decoded ahead as the next one.
  int32_t SeekPosition(int64_t frame) override;
  uint32_t DecodeNext() override;
  uint32_t ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) override;

  MGLAudioDecoderInterface* GetInnerDecoder() const { return inner; }
  bool IsPending() const { return pending; }

 private:
  static void DecodeJob(void* wrapper);
  // Waits for a pending decode and clears the flag.
  void FinishPending();
  void StartBackground();

  MGLAudioDecoderInterface* inner;
  bool ownsInner;
  bool pending = false;
  MSystem::SSignalEvent done;
  uint32_t backgroundResult = 0;
  MSystem::SArray<uint8_t> block;
};

}  // namespace MirelGL
