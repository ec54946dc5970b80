// AudioPlayer: the playback methods on any engine player, the line and
// fade methods on the engine's volume front (MGLAudioPlayer; any other
// player raises as an unresolved receiver). The global line volumes are
// static. "create" serves the script's file through an engine-heap
// SVantorFile the player owns; "clonePlayer" hands out an owning object,
// "getAudioStream" a non-owning one whose reference clears when the
// stream's player dies. Volume blocks: vantor_bind_volumes.h.
#include "common/mirelgl/media/mgl_audio_player.h"
#include "kolmo/mgl_media_streams.h"
#include "vantor/bindings/media/vantor_audio_stream_owners.h"
#include "vantor/bindings/media/vantor_bind_volumes.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/vantor_engine_file.h"

namespace Vantor::Binding {

using MirelGL::MGLAudioInputStream;
using MirelGL::MGLAudioPlayer;
using MirelGL::MGLAudioPlayerInterface;

namespace {

using Player = MGLAudioPlayerInterface;

// The receiver as a T with its player's call lock held while this lives:
// the engine player does not serialise calls, and open and close replace
// the device player another thread's call may be using.
template <class T>
struct Gated : Resolved<T> {
  std::unique_ptr<CallGate> gate;
};
template <class T>
Gated<T> GatedThis(LNativeArguments& arguments) {
  Gated<T> gated;
  static_cast<Resolved<T>&>(gated) = ResolveThis<T>(arguments);
  if (gated) gated.gate = std::make_unique<CallGate>(CallGate::KeyOf(gated.reference->GetTarget()));
  return gated;
}

// A playback operation answering an engine status (0: true).
template <int32_t (Player::*Operation)()>
void Status(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) ReturnBoolean(context, ((*player).*Operation)() == 0);
}

template <bool (Player::*Query)()>
void Ask(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) ReturnBoolean(context, ((*player).*Query)());
}

}  // namespace

void Quillon4_AudioPlayer_getLineVolume(LContext& context) {
  LNativeArguments arguments(context);
  ReturnDouble(context, MGLAudioPlayer::GetLineVolume(uint32_t(arguments.NextInt32())));
}

void Quillon4_AudioPlayer_setLineVolume(LContext& context) {
  LNativeArguments arguments(context);
  const uint32_t line = uint32_t(arguments.NextInt32());
  MGLAudioPlayer::SetLineVolume(line, arguments.NextDouble());
}

void Quillon4_AudioPlayer_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLAudioPlayer>(arguments);
}

void Quillon4_AudioPlayer_open(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (!player) return;
  const LString path = arguments.NextString();
  ReturnBoolean(context, player->Open(path.c_str(), arguments.NextInt64(), nullptr) == 0);
}

// The adapter is the player's from the call on (it deletes it), and holds
// the script's file meanwhile.
void Quillon4_AudioPlayer_create(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (!player) return;
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  const int64_t flags = arguments.NextInt64();
  auto* served = new SVantorFile(std::move(file));
  ReturnBoolean(context, served && player->Create(served, true, flags) == 0);
}

void Quillon4_AudioPlayer_clonePlayer(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) ReturnNewEngineObject(context, u"Quillon4.AudioPlayer", player->ClonePlayer());
}

void Quillon4_AudioPlayer_close(LContext& context) { Status<&Player::Close>(context); }

void Quillon4_AudioPlayer_play(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) ReturnBoolean(context, player->Play(arguments.NextInt64()) == 0);
}

void Quillon4_AudioPlayer_stop(LContext& context) { Status<&Player::Stop>(context); }

void Quillon4_AudioPlayer_setLoop(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (!player) return;
  const bool loop = arguments.NextInt32() != 0;
  const int64_t start = arguments.NextInt64();
  ReturnBoolean(context, player->SetLoop(loop, start, arguments.NextInt64()) == 0);
}

void Quillon4_AudioPlayer_pause(LContext& context) { Status<&Player::Pause>(context); }
void Quillon4_AudioPlayer_restart(LContext& context) { Status<&Player::Restart>(context); }

void Quillon4_AudioPlayer_getVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (!player) return;
  std::vector<float> volumes;
  uint8_t* block = NextVolumes(arguments, &volumes);
  if (!block) return;
  const bool ok = player->GetVolume(volumes.data(), uint32_t(volumes.size())) == 0;
  if (ok) StoreVolumes(volumes, block);
  ReturnBoolean(context, ok);
}

void Quillon4_AudioPlayer_setVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (!player) return;
  std::vector<float> volumes;
  if (!NextVolumes(arguments, &volumes)) return;
  ReturnBoolean(context, player->SetVolume(volumes.data(), uint32_t(volumes.size())) == 0);
}

void Quillon4_AudioPlayer_isPlaying(LContext& context) { Ask<&Player::IsPlaying>(context); }
void Quillon4_AudioPlayer_isPaused(LContext& context) { Ask<&Player::IsPaused>(context); }

void Quillon4_AudioPlayer_getSampleFrequency(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) ReturnInteger(context, player->GetSampleFrequency());
}

void Quillon4_AudioPlayer_getTotalLength(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) ReturnInteger(context, player->GetTotalLength());
}

void Quillon4_AudioPlayer_getPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) ReturnInteger(context, player->GetPosition());
}

void Quillon4_AudioPlayer_seekPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (player) player->SeekPosition(arguments.NextInt64());
}

void Quillon4_AudioPlayer_getAudioStream(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (!player) return;
  MGLAudioInputStream* stream = player->GetAudioStream();
  if (stream)
    AudioStreams::Note(AudioStreams::KeyOf(stream), CallGate::KeyOf(player.reference->GetTarget()));
  ReturnEngineObject(context, u"Quillon4.AudioInputStream", stream);
}

void Quillon4_AudioPlayer_releaseAudioStream(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<Player>(arguments);
  if (!player) return;
  auto stream = ResolveArg<MGLAudioInputStream>(arguments);
  if (!stream) return ThrowNull(context);
  const void* key = AudioStreams::KeyOf(stream.object);
  // A stream of another player: its calls take that player's lock too.
  player.gate->Also(AudioStreams::GateKeyOf(key));
  if (!stream.reference->GetTarget()) return ThrowNull(context);
  AudioStreams::Forget(key);
  player->ReleaseAudioStream(stream.object);
}

// ---- lines and fades: the engine's volume front only ----

void Quillon4_AudioPlayer_getVolumeLineMask(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) ReturnInteger(context, player->GetVolumeLineMask());
}

void Quillon4_AudioPlayer_clearAllVolumeLines(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) player->ClearAllVolumeLines();
}

void Quillon4_AudioPlayer_setVolumeLineMask(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) player->SetVolumeLineMask(uint32_t(arguments.NextInt64()));
}

void Quillon4_AudioPlayer_setVolumeLine(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) player->SetVolumeLine(uint32_t(arguments.NextInt32()) & 31);
}

void Quillon4_AudioPlayer_resetVolumeLine(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) player->ResetVolumeLine(uint32_t(arguments.NextInt32()) & 31);
}

// A negative duration is taken as unsigned, as the engine's form says.
void Quillon4_AudioPlayer_beginFadeVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (!player) return;
  std::vector<float> volumes;
  if (!NextVolumes(arguments, &volumes)) return;
  player->BeginFadeVolume(volumes.data(), uint32_t(volumes.size()), uint32_t(arguments.NextInt32()));
}

void Quillon4_AudioPlayer_isVolumeFading(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) ReturnBoolean(context, player->IsVolumeFading());
}

void Quillon4_AudioPlayer_cancelFadeVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) player->CancelFadeVolume();
}

void Quillon4_AudioPlayer_flushFadeVolume(LContext& context) {
  LNativeArguments arguments(context);
  auto player = GatedThis<MGLAudioPlayer>(arguments);
  if (player) player->FlushFadeVolume();
}

}  // namespace Vantor::Binding
