// AudioInputStream: the decoded samples of a player's source, handed out
// by AudioPlayer.getAudioStream without ownership (the player keeps the
// stream; once it dies every method raises). "readAudio" sizes its block
// from the stream's own format in 64 bits: samples × bytes per sample
// frame (RequireBytes: at most 2^31 − 1 bytes), samples within
// 0..2^31 − 1, and the count checked is the count read; a format of no
// bytes per frame reads nothing. Every method takes the call lock of the
// stream's player (vantor_audio_stream_owners.h) and raises when the
// stream went while it waited.
#include <cstring>
#include <memory>

#include "kolmo/mgl_media_optional_info.h"
#include "kolmo/mgl_media_streams.h"
#include "kolmo/mgl_sound_format.h"
#include "vantor/bindings/media/vantor_audio_stream_owners.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/vantor_script_object.h"

namespace Vantor::Binding {

using MirelGL::MGLAudioInputStream;
using MirelGL::MGLMediaOptionalInfo;
using MirelGL::MGLSoundFormat;

namespace {

// The receiver, the Pointer, the sample count.
constexpr int32_t kSamplesSlot = 2;

// The receiver with its player's call lock held while this lives.
struct GatedStream : Resolved<MGLAudioInputStream> {
  std::unique_ptr<CallGate> gate;
};
GatedStream ResolveStream(LNativeArguments& arguments) {
  GatedStream stream;
  static_cast<Resolved<MGLAudioInputStream>&>(stream) = ResolveThis<MGLAudioInputStream>(arguments);
  if (!stream) return stream;
  stream.gate = std::make_unique<CallGate>(AudioStreams::GateKeyOf(AudioStreams::KeyOf(stream.object)));
  // The player freed it (a close on another thread) while the lock was awaited.
  if (!stream.reference->GetTarget()) {
    stream.object = nullptr;
    ThrowNull(*arguments.m_context);
  }
  return stream;
}

}  // namespace

static_assert(sizeof(MGLSoundFormat) == MGLSoundFormat::kSize);

void Quillon4_AudioInputStream_getAudioFormat(LContext& context) {
  LNativeArguments arguments(context);
  auto stream = ResolveStream(arguments);
  if (!stream) return;
  MGLSoundFormat format;
  std::memset(&format, 0, sizeof format);
  stream->GetAudioFormat(&format);
  ReturnCopy(context, &format, sizeof format);
}

// Every member set whatever the flags say; a failing stream gives null.
void Quillon4_AudioInputStream_getAudioOptinalInfo(LContext& context) {
  LNativeArguments arguments(context);
  auto stream = ResolveStream(arguments);
  if (!stream) return;
  MGLMediaOptionalInfo info;
  if (stream->GetAudioOptionalInfo(&info) != 0) {
    ReturnNull(context);
    return;
  }
  ReturnStructure(context, u"Quillon4.MediaOptionalInfo", [&info](LObject& object) {
    object.SetIntegerAs(u"flags", int64_t(info.m_nFlags));
    object.SetIntegerAs(u"loopStart", info.m_nLoopStart);
    object.SetIntegerAs(u"loopEnd", info.m_nLoopEnd);
    object.SetStringAs(u"title", LString(info.m_strTitle.GetString()));
    object.SetStringAs(u"player", LString(info.m_strPlayer.GetString()));
    object.SetStringAs(u"composer", LString(info.m_strComposer.GetString()));
    object.SetStringAs(u"arranger", LString(info.m_strArranger.GetString()));
  });
}

void Quillon4_AudioInputStream_getAudioLength(LContext& context) {
  LNativeArguments arguments(context);
  auto stream = ResolveStream(arguments);
  if (stream) ReturnInteger(context, stream->GetAudioLength());
}

void Quillon4_AudioInputStream_readAudio(LContext& context) {
  LNativeArguments arguments(context);
  auto stream = ResolveStream(arguments);
  if (!stream) return;
  MGLSoundFormat format;
  std::memset(&format, 0, sizeof format);
  stream->GetAudioFormat(&format);
  // The declared int: its low 32 bits, signed; a negative count raises.
  const int64_t samples = int32_t(arguments.PeekInt64(kSamplesSlot));
  const uint64_t frameBytes = format.GetFrameBytes();
  if (samples < 0) return ThrowNull(context);
  if (frameBytes == 0) {
    ReturnInteger(context, uint32_t(0));
    return;
  }
  uint8_t* block = arguments.NextPointer(RequireBytes(samples, int64_t(frameBytes)));
  if (!block) return ThrowNull(context);
  ReturnInteger(context, stream->ReadAudio(block, uint32_t(samples)));
}

void Quillon4_AudioInputStream_seekAudio(LContext& context) {
  LNativeArguments arguments(context);
  auto stream = ResolveStream(arguments);
  if (stream) ReturnBoolean(context, stream->SeekAudio(uint64_t(arguments.NextInt64())) == 0);
}

}  // namespace Vantor::Binding
