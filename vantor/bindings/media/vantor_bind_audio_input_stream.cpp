// AudioInputStream: the decoded samples of a player's source, handed out
// by AudioPlayer.getAudioStream without ownership (the player keeps the
// stream; once it dies every method raises). "readAudio" sizes its block
// from the stream's own format in 64 bits: samples × bytes per sample
// frame (RequireBytes: at most 2^31 − 1 bytes), samples within
// 0..2^31 − 1, and the count checked is the count read; a format of no
// bytes per frame reads nothing. Every method takes the call lock of the
// stream's player through its receiver (ReceiveAudioStream in
// vantor_audio_stream_owners.h) and raises when the stream went while it
// waited; the stream takes no lock of its own (the Kavren stream natives
// take none).
#include <cstring>

#include "kolmo/mgl_media_optional_info.h"
#include "kolmo/mgl_media_streams.h"
#include "kolmo/mgl_sound_format.h"
#include "vantor/bindings/media/vantor_audio_stream_owners.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_script_object.h"

#include "openings/quillon4_AudioInputStream.h"

namespace Vantor::Binding::AudioInputStreamBody {

using MirelGL::MGLMediaOptionalInfo;
using MirelGL::MGLSoundFormat;

namespace {

// The receiver, the Pointer, the sample count.
constexpr int32_t kSamplesSlot = 2;

}  // namespace

static_assert(sizeof(MGLSoundFormat) == MGLSoundFormat::kSize);

void getAudioFormat(LContext& context, Self& stream) {
  MGLSoundFormat format;
  std::memset(&format, 0, sizeof format);
  stream.GetAudioFormat(&format);
  ReturnCopy(context, &format, sizeof format);
}

// Every member set whatever the flags say; a failing stream gives null.
void getAudioOptinalInfo(LContext& context, Self& stream) {
  MGLMediaOptionalInfo info;
  if (stream.GetAudioOptionalInfo(&info) != 0) return ReturnNull(context);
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

int64_t getAudioLength(LContext&, Self& stream) { return int64_t(stream.GetAudioLength()); }

// Hand: the block's size comes from the stream's format and the count
// after it, not from a fixed size.
void readAudio(LContext& context, Self& stream, LNativeArguments& arguments) {
  MGLSoundFormat format;
  std::memset(&format, 0, sizeof format);
  stream.GetAudioFormat(&format);
  // The declared int: its low 32 bits, signed; a negative count raises.
  const int64_t samples = int32_t(arguments.PeekInt64(kSamplesSlot));
  const uint64_t frameBytes = format.GetFrameBytes();
  if (samples < 0) return ThrowNull(context);
  if (frameBytes == 0) return ReturnInteger(context, uint32_t(0));
  uint8_t* block = arguments.NextPointer(RequireBytes(samples, int64_t(frameBytes)));
  if (!block) return ThrowNull(context);
  ReturnInteger(context, stream.ReadAudio(block, uint32_t(samples)));
}

bool seekAudio(LContext&, Self& stream, int64_t position) { return stream.SeekAudio(uint64_t(position)) == 0; }

}  // namespace Vantor::Binding::AudioInputStreamBody
