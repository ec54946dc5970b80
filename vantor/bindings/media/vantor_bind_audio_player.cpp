// AudioPlayer: the playback methods on any engine player, the line and
// fade methods on the engine's volume front (MGLAudioPlayer; any other
// player raises as an unresolved receiver). The global line volumes are
// static. "create" serves the script's file through an engine-heap
// SVantorFile the player owns; "clonePlayer" hands out an owning object,
// "getAudioStream" a non-owning one whose reference clears when the
// stream's player dies. Volume blocks: vantor_bind_volumes.h.
//
// The lock: the player's own call gate (ObjectCallGate, keyed by the
// engine object), taken by every opening once the receiver is resolved:
// the engine player does not serialise calls, and open and close replace
// the device player another thread's call may be using. A player's
// streams take the same gate (vantor_audio_stream_owners.h). The engine's
// own locks (the device and fade locks) are only ever taken inside it.
#include "common/mirelgl/media/mgl_audio_player.h"
#include "kolmo/mgl_media_streams.h"
#include "vantor/bindings/media/vantor_audio_stream_owners.h"
#include "vantor/bindings/media/vantor_bind_volumes.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/vantor_engine_file.h"

#include "openings/quillon4_AudioPlayer.h"

namespace Vantor::Binding::AudioPlayerBody {

using MirelGL::MGLAudioInputStream;
using MirelGL::MGLAudioPlayer;

bool open(LContext&, Self& player, const LString& path, int64_t flags) {
  return player.Open(path.c_str(), flags, nullptr) == 0;
}

// Hand: a File argument is read by NextFile. The adapter is the player's
// from the call on (it deletes it), and holds the script's file meanwhile.
void create(LContext& context, Self& player, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  const int64_t flags = arguments.NextInt64();
  auto* served = new SVantorFile(std::move(file));
  ReturnBoolean(context, served && player.Create(served, true, flags) == 0);
}

void clonePlayer(LContext& context, Self& player) {
  ReturnNewEngineObject(context, u"Quillon4.AudioPlayer", player.ClonePlayer());
}

bool close(LContext&, Self& player) { return player.Close() == 0; }
bool play(LContext&, Self& player, int64_t flags) { return player.Play(flags) == 0; }
bool stop(LContext&, Self& player) { return player.Stop() == 0; }

bool setLoop(LContext&, Self& player, bool loop, int64_t start, int64_t end) {
  return player.SetLoop(loop, start, end) == 0;
}

bool pause(LContext&, Self& player) { return player.Pause() == 0; }
bool restart(LContext&, Self& player) { return player.Restart() == 0; }

// Hand: the block is sized by the channel count after it.
void getVolume(LContext& context, Self& player, LNativeArguments& arguments) {
  std::vector<float> volumes;
  uint8_t* block = NextVolumes(arguments, &volumes);
  if (!block) return;
  const bool ok = player.GetVolume(volumes.data(), uint32_t(volumes.size())) == 0;
  if (ok) StoreVolumes(volumes, block);
  ReturnBoolean(context, ok);
}

// Hand: the block is sized by the channel count after it.
void setVolume(LContext& context, Self& player, LNativeArguments& arguments) {
  std::vector<float> volumes;
  if (!NextVolumes(arguments, &volumes)) return;
  ReturnBoolean(context, player.SetVolume(volumes.data(), uint32_t(volumes.size())) == 0);
}

bool isPlaying(LContext&, Self& player) { return player.IsPlaying(); }
bool isPaused(LContext&, Self& player) { return player.IsPaused(); }
int64_t getSampleFrequency(LContext&, Self& player) { return player.GetSampleFrequency(); }
int64_t getTotalLength(LContext&, Self& player) { return player.GetTotalLength(); }
int64_t getPosition(LContext&, Self& player) { return player.GetPosition(); }
void seekPosition(LContext&, Self& player, int64_t position) { player.SeekPosition(position); }

void getAudioStream(LContext& context, Self& player) {
  MGLAudioInputStream* stream = player.GetAudioStream();
  if (stream) AudioStreams::Note(stream, AudioStreams::PlayerKeyOf(player));
  ReturnEngineObject(context, u"Quillon4.AudioInputStream", stream);
}

// Hand, with no lock from the opening: the player's gate and the gate of
// the stream's own player are taken together (CallGate::Also backs off,
// letting the player's gate go meanwhile), and the player's and the
// stream's references are checked once both are held: a handed-out
// player its owner freed while the call waited raises. The stream stays
// its player's (vantor_audio_stream_owners.h).
void releaseAudioStream(LContext& context, const Resolved<Self>& player, LNativeArguments& arguments) {
  CallGate gate(AudioStreams::PlayerKeyOf(*player));
  if (!ReceiverLives(context, player)) return;
  auto stream = ResolveArg<MGLAudioInputStream>(arguments);
  if (!stream) return ThrowNull(context);
  // A stream of another player: its calls take that player's lock too.
  gate.Also(AudioStreams::GateKeyOf(AudioStreams::KeyOf(stream.object)));
  if (gate.Refused()) return ThrowWaitRing(context);
  if (!ReceiverLives(context, player)) return;
  if (!stream.reference->GetTarget()) return ThrowNull(context);
  player->ReleaseAudioStream(stream.object);
}

// ---- lines and fades: the engine's volume front only ----

int64_t getVolumeLineMask(LContext&, MGLAudioPlayer& player) { return player.GetVolumeLineMask(); }
void clearAllVolumeLines(LContext&, MGLAudioPlayer& player) { player.ClearAllVolumeLines(); }
void setVolumeLineMask(LContext&, MGLAudioPlayer& player, int64_t mask) { player.SetVolumeLineMask(uint32_t(mask)); }
void setVolumeLine(LContext&, MGLAudioPlayer& player, int32_t line) { player.SetVolumeLine(uint32_t(line) & 31); }
void resetVolumeLine(LContext&, MGLAudioPlayer& player, int32_t line) { player.ResetVolumeLine(uint32_t(line) & 31); }

// Hand: the block is sized by the channel count after it. A negative
// duration is taken as unsigned, as the engine's form says.
void beginFadeVolume(LContext&, MGLAudioPlayer& player, LNativeArguments& arguments) {
  std::vector<float> volumes;
  if (!NextVolumes(arguments, &volumes)) return;
  player.BeginFadeVolume(volumes.data(), uint32_t(volumes.size()), uint32_t(arguments.NextInt32()));
}

bool isVolumeFading(LContext&, MGLAudioPlayer& player) { return player.IsVolumeFading(); }
void cancelFadeVolume(LContext&, MGLAudioPlayer& player) { player.CancelFadeVolume(); }
void flushFadeVolume(LContext&, MGLAudioPlayer& player) { player.FlushFadeVolume(); }

}  // namespace Vantor::Binding::AudioPlayerBody

namespace Vantor::Binding {

using MirelGL::MGLAudioPlayer;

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

}  // namespace Vantor::Binding
