// MirelGL::MGLAudioDecoderManager: the process-wide registry of audio
// decoders. It holds one prototype of each decoder class, later additions
// first; a lookup asks the prototypes and makes fresh decoders of the
// chosen class. MSystem::g_csmutexGlobal guards the array in the lookups
// and in AddAudioDecoder. A lookup copies the prototype pointers under the
// lock and makes and opens decoders after releasing it, so a decoder's Open
// may wait for a thread that takes the lock. Prototypes are only ever
// added while the registry lives (Finalize is for shut-down), so the copied
// pointers stay valid.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_audio_decoder_interface.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLAudioDecoderManager {
 public:
  static MSystem::SObjectArray<MGLAudioDecoderInterface>* m_arrayAudioDecoder;

  // Creates the array with the WAVE and QMA decoders when it does not
  // exist.
  static void Initialize();
  static void Finalize();
  // Inserts at the front; the registry owns the decoder.
  static void AddAudioDecoder(MGLAudioDecoderInterface* decoder);
  static uint32_t GetAudioDecoderCount();
  static MGLAudioDecoderInterface* GetAudioDecoderAt(uint32_t index);
  // A new, unopened decoder of the first class that takes the extension.
  static MGLAudioDecoderInterface* CreateDecoderByType(const char16_t* extension);
  // By the path's extension first, then every class in turn; the opened
  // decoder belongs to the caller; null when none opens the file.
  static MGLAudioDecoderInterface* OpenAudioDecoder(const char16_t* path, MSystem::SEnvironmentInterface* opener);
  // Every class in turn, the file put back where it was between tries.
  // The registry never closes or deletes the file itself.
  static MGLAudioDecoderInterface* CreateAudioDecoder(MSystem::SFileInterface* file, bool takeOwnership);
};

}  // namespace MirelGL
