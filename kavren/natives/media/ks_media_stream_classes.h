// "MediaOptionalInfo" (the script record of loop points and texts) and the
// four stream classes over the engine's media streams: AudioInputStream,
// AudioOutputStream, VideoInputStream, VideoOutputStream. The streams have
// no constructor: scripts get them wrapped from engine results.
//
// Sample counts of readAudio and writeAudio are cut to the whole sample
// frames behind the pointer: a reader's frame size comes from its format,
// a writer's from the format its last prepareAudio gave (a writer never
// prepared writes nothing). Texts from a file are cut at
// kMaxMediaInfoText characters.
#pragma once
#include <cstdint>

#include "kavren/natives/ks_native_frame.h"
#include "kolmo/mgl_media_streams.h"

namespace Kavren {

constexpr uint32_t kMaxMediaInfoText = 0x10000;

KS_NATIVE_CLASS(KSMediaOptionalInfoClass, KSClass)

#define KS_STREAM_CLASS(Name, Engine)                        \
  class Name : public KSWrapperClassOf<MirelGL::Engine> {    \
    KS_DECLARE_OWNER_CLASS()                                 \
   public:                                                   \
    using KSWrapperClassOf<MirelGL::Engine>::KSWrapperClassOf; \
    void DefineMembers(KSContext* context) override;         \
  };
KS_STREAM_CLASS(KSAudioInputStreamClass, MGLAudioInputStream)
KS_STREAM_CLASS(KSAudioOutputStreamClass, MGLAudioOutputStream)
KS_STREAM_CLASS(KSVideoInputStreamClass, MGLVideoInputStream)
KS_STREAM_CLASS(KSVideoOutputStreamClass, MGLVideoOutputStream)
#undef KS_STREAM_CLASS

}  // namespace Kavren
