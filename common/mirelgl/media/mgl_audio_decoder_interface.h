// MirelGL::MGLAudioDecoderInterface: a decoder of one audio file format
// into PCM blocks, and the optional information record it fills.
//
// Driven as: Open or Create, then GetFormat, GetOptinalInfo,
// GetTotalLength, then any number of DecodeNext (each replacing the block)
// followed by ReadDecodedBuffer over the block, and SeekPosition; Close or
// deletion ends it. Status results are 0 for success, non-zero for failure.
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_format.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"

namespace MirelGL {

struct MGLAudioOptionalInfo {
  enum : uint64_t {
    flagLoopStart = 0x1,
    flagLoopEnd = 0x2,
    flagTitle = 0x4,
    flagVocalPlayer = 0x8,
    flagComposer = 0x10,
    flagArranger = 0x20,
  };
  uint64_t flags;
  int64_t loopStart;  // frames
  int64_t loopEnd;    // frames, exclusive
  // Owned by the decoder, valid while it stays open.
  const char16_t* title;
  const char16_t* vocalPlayer;
  const char16_t* composer;
  const char16_t* arranger;
};

class MGLAudioDecoderInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLAudioDecoderInterface, MSystem::SObject)
 public:
  // The extension without its dot.
  virtual bool IsSupportedFileType(const char16_t* extension);
  // A new, unopened decoder of the same class (the caller owns it).
  virtual MGLAudioDecoderInterface* CreateDecoder() = 0;
  // opener null: the system layer's default chain.
  virtual int32_t Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) = 0;
  // The file is positioned at the start of the data.
  virtual int32_t Create(MSystem::SFileInterface* file, bool takeOwnership) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t GetFormat(MGLSoundFormat* format) = 0;
  virtual int32_t GetOptinalInfo(MGLAudioOptionalInfo* info) = 0;
  // Frames; 0 when nothing is open.
  virtual int64_t GetTotalLength() = 0;
  virtual int32_t SeekPosition(int64_t frame) = 0;
  // Bytes of PCM in the block; 0 at the end or on failure.
  virtual uint32_t DecodeNext() = 0;
  // min(bytes, block length - offset); 0 when offset >= block length.
  virtual uint32_t ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) = 0;
};

}  // namespace MirelGL
