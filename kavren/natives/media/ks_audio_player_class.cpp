// "AudioPlayer".
#include "kavren/natives/media/ks_audio_player_class.h"

#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "kavren/natives/io/ks_streams.h"
#include "kavren/natives/media/ks_media_arguments.h"
#include "system/s_file_interface.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLAudioPlayer;
using Args = KSContext::SArgList;

// Lets scripts drive an engine audio player through a wrapper object. The constructor puts a new
// player into the wrapper, and each instance method first fetches it back with Player, reads its
// arguments, and forwards one call. Engine status codes become booleans, with 0 meaning true, and
// small templates cover the calls that take no arguments. Volume arrays pass through a temporary
// float vector in both directions. The two line-volume functions use no instance at all, since
// they call static engine functions.
KS_IMPLEMENT_OWNER_CLASS(KSAudioPlayerClass, RGenericNativeObjectClass, "Kavren::KSAudioPlayerClass")

bool KSAudioPlayerClass::AcceptsNativeObject(MSystem::SObject* object) {
  // Null is refused before the cast; any other object is accepted exactly when its DynamicCast
  // finds an MGLAudioPlayer in it.
  return object && object->DynamicCast(&MGLAudioPlayer::m_RuntimeClass);
}

namespace {

const KSWrapperReceiver kReceiver = {u"AudioPlayer", nullptr, nullptr};

// Gives null when `self` does not yield a player. Callers must test for that; they then return
// null, which stays distinct from the false of a failed engine call.
MGLAudioPlayer* Player(KSContext* context, KSObject* self) {
  return CheckWrapperThisAs<MGLAudioPlayer>(context, self, kReceiver);
}

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // The player is created only once the wrapper has been found, so there is no moment at which a
  // new player has nobody to hold it.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"AudioPlayer"))
    wrapper->SetNativeObject(new MGLAudioPlayer);
  return nullptr;
}

KSObject* Open(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioPlayer* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  // A null path answers false here and never reaches the engine.
  if (!args.GetObject(0)) return context->NewBoolean(false);
  MSystem::SString path;
  args.GetString(path, 0, nullptr);
  return context->NewBoolean(player->Open(path.GetString(), args.GetInteger64(1, 0), nullptr) == 0);
}

KSObject* Create(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioPlayer* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  // The argument must wrap something that can act as a file; otherwise the player is left as it
  // was and the answer is false.
  MSystem::SFileInterface* file = AsFileInterface(args.GetNativeObject(0));
  if (!file) return context->NewBoolean(false);
  // The attachments are exchanged only after the engine has returned 0. After a failed create the
  // wrapper keeps the file object it held before.
  const bool done = player->Create(file, false, args.GetInteger64(1, 0)) == 0;
  // The script file object lives as long as the player reads from it; the
  // file of an earlier create is read no more (the player's only
  // attachments are its files).
  if (done)
    if (auto* wrapper = ks_cast<KSNativeObject>(self->GetObject())) {
      // Clearing has to come first, because the other order would drop the file object just added.
      wrapper->ClearAttachments(context);
      wrapper->AddAttachment(args.GetObject(0));
    }
  return context->NewBoolean(done);
}

KSObject* ClonePlayer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioPlayer* player = Player(context, self);
  if (!player) return nullptr;
  // The engine makes the copy, and the rest of the function only finds it a script wrapper. Until
  // SetNativeObject takes it, the clone belongs to this function.
  MirelGL::MGLAudioPlayerInterface* clone = player->ClonePlayer();
  if (!clone) return nullptr;
  KSClass* cls = context->GetClassByPath(u"AudioPlayer");
  auto* copy = cls ? new KSNativeObject(nullptr, cls) : nullptr;
  if (!copy) {
    // Without the class there is no wrapper to hold the clone, so it is deleted here.
    delete clone;
    return nullptr;
  }
  copy->SetNativeObject(clone);
  return copy;
}

// Adapts an engine operation without parameters that returns a status, so 0 becomes true. It
// serves close, stop, pause and restart.
template <int32_t (MGLAudioPlayer::*Operation)()>
KSObject* Status(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioPlayer* player = Player(context, self);
  return player ? context->NewBoolean((player->*Operation)() == 0) : nullptr;
}

// Unlike Status, the engine's answer is already a truth value and passes on unchanged. The
// parameter type matches non-const functions only, so a const query needs its own function.
template <bool (MGLAudioPlayer::*Query)()>
KSObject* Truth(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioPlayer* player = Player(context, self);
  return player ? context->NewBoolean((player->*Query)()) : nullptr;
}

KSObject* Play(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioPlayer* player = Player(context, self);
  return player ? context->NewBoolean(player->Play(Args(arguments, uint32_t(count)).GetInteger64(0, 0)) == 0) : nullptr;
}

// The two positions fall back to -1, the same value the script signature declares for them, and go
// to the engine as 64-bit numbers.
KSObject* SetLoop(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioPlayer* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  return context->NewBoolean(
      player->SetLoop(args.GetBoolean(0, false), args.GetInteger64(1, -1), args.GetInteger64(2, -1)) == 0);
}

// The engine writes into a temporary vector that VolumeBuffer has prepared from the arguments. The
// script's array is touched only after the engine reports 0, so a failed call leaves its old
// contents in place.
KSObject* GetVolume(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioPlayer* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  KSObject* target = args.GetObject(0);
  std::vector<float> volumes;
  if (!target || !media_arguments::VolumeBuffer(args, volumes)) return context->NewBoolean(false);
  if (player->GetVolume(volumes.data(), uint32_t(volumes.size())) != 0) return context->NewBoolean(false);
  media_arguments::StoreVolumes(context, target, volumes);
  return context->NewBoolean(true);
}

// Runs the other way round from GetVolume: ReadVolumes fills the vector from the script's array,
// and it has to do so before the player is given the data.
KSObject* SetVolume(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioPlayer* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  KSObject* source = args.GetObject(0);
  std::vector<float> volumes;
  if (!source || !media_arguments::VolumeBuffer(args, volumes)) return context->NewBoolean(false);
  media_arguments::ReadVolumes(context, source, volumes);
  return context->NewBoolean(player->SetVolume(volumes.data(), uint32_t(volumes.size())) == 0);
}

KSObject* GetSampleFrequency(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioPlayer* player = Player(context, self);
  return player ? NewSigned32(context, int32_t(player->GetSampleFrequency())) : nullptr;
}

// Carries 64-bit results through at full width, as the script type long asks; getSampleFrequency
// has its own function because it yields a 32-bit int.
template <int64_t (MGLAudioPlayer::*Query)()>
KSObject* Long(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioPlayer* player = Player(context, self);
  return player ? context->NewInteger((player->*Query)(), 7) : nullptr;
}

KSObject* SeekPosition(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  if (MGLAudioPlayer* player = Player(context, self))
    player->SeekPosition(Args(arguments, uint32_t(count)).GetInteger64(0, 0));
  return nullptr;
}

// The script method has no result, so arguments that setVolume would answer with false simply end
// the call here.
KSObject* BeginFadeVolume(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLAudioPlayer* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  KSObject* source = args.GetObject(0);
  std::vector<float> targets;
  if (!source || !media_arguments::VolumeBuffer(args, targets)) return nullptr;
  media_arguments::ReadVolumes(context, source, targets);
  const int32_t msec = args.GetInteger(2, 0);
  // A negative duration becomes 0. Converted directly, -1 would turn into 4294967295 milliseconds,
  // a fade of almost 50 days.
  player->BeginFadeVolume(targets.data(), uint32_t(targets.size()), msec < 0 ? 0 : uint32_t(msec));
  return nullptr;
}

KSObject* IsVolumeFading(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioPlayer* player = Player(context, self);
  return player ? context->NewBoolean(player->IsVolumeFading()) : nullptr;
}

// For engine operations without a result, namely cancelling and flushing a fade; the script gets
// null whether or not a player was found.
template <void (MGLAudioPlayer::*Operation)()>
KSObject* Action(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  if (MGLAudioPlayer* player = Player(context, self)) (player->*Operation)();
  return nullptr;
}

// The mask is handed out as unsigned, so one with only bit 31 set reads 2147483648 and not a
// negative number.
KSObject* GetVolumeLineMask(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLAudioPlayer* player = Player(context, self);
  return player ? NewUnsigned32(context, player->GetVolumeLineMask()) : nullptr;
}

// The argument is read with 64 bits and cut to the low 32, so 4294967295 and -1 both set every bit
// of the mask.
KSObject* SetVolumeLineMask(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  if (MGLAudioPlayer* player = Player(context, self))
    player->SetVolumeLineMask(uint32_t(Args(arguments, uint32_t(count)).GetInteger64(0, 0)));
  return nullptr;
}

KSObject* SetVolumeLine(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  if (MGLAudioPlayer* player = Player(context, self))
    player->SetVolumeLine(uint32_t(Args(arguments, uint32_t(count)).GetInteger(0, 0)) & 31);
  return nullptr;
}

KSObject* ResetVolumeLine(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  if (MGLAudioPlayer* player = Player(context, self))
    player->ResetVolumeLine(uint32_t(Args(arguments, uint32_t(count)).GetInteger(0, 0)) & 31);
  return nullptr;
}

bool IsLine(int64_t line) { return line >= 0 && line < int64_t(MGLAudioPlayer::lineCount); }

KSObject* SetLineVolume(KSContext*, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // The fallback of -1 fails IsLine, so a call without a line number changes nothing.
  const int64_t line = args.GetInteger64(0, -1);
  if (IsLine(line)) MGLAudioPlayer::SetLineVolume(uint32_t(line), args.GetNumber(1, 0.0));
  return nullptr;
}

KSObject* GetLineVolume(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  const int64_t line = Args(arguments, uint32_t(count)).GetInteger64(0, -1);
  // A line that does not exist has no volume.
  return context->NewNumber(IsLine(line) ? MGLAudioPlayer::GetLineVolume(uint32_t(line)) : 0.0);
}

// lineCount is written out here, while IsLine uses the engine's own constant; the two have to stay
// equal if the number of lines changes.
const KSNativeConstant kConstants[] = {
    {u"modeOpenAuto", 0},     {u"modeOpenStatic", 1},     {u"modeOpenAutoStatic", 2}, {u"modeOpenDynamicOnMemory", 3},
    {u"modeOpenDynamicRead", 4}, {u"modeOpenMask", 255},  {u"lineTotal", 0},          {u"lineTotal2nd", 1},
    {u"lineComposition", 2},  {u"lineSystem", 3},         {u"lineMusic", 4},          {u"lineSound", 5},
    {u"lineVoice", 6},        {u"lineUserFirst", 7},      {u"lineCount", 32},
};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
// Rows with a null result type belong to functions that return null in every case. Default values
// stand in the signature text, apart from the fallbacks inside the functions, so a change to one
// needs a look at the other.
const KSNativeMember kMethods[] = {
    {u"open", u"boolean", u"String path, long nFlags = 0", Open, 0},
    {u"create", u"boolean", u"RandomAccessFile file, long nFlags = 0", Create, 0},
    {u"clonePlayer", u"AudioPlayer", u"", ClonePlayer, 0},
    {u"close", u"boolean", u"", Status<&MGLAudioPlayer::Close>, 0},
    {u"play", u"boolean", u"long nFlags = 0", Play, 0},
    {u"stop", u"boolean", u"", Status<&MGLAudioPlayer::Stop>, 0},
    {u"setLoop", u"boolean", u"boolean flagLoop = true, long nStart = -1, long nEnd = -1", SetLoop, 0},
    {u"pause", u"boolean", u"", Status<&MGLAudioPlayer::Pause>, 0},
    {u"restart", u"boolean", u"", Status<&MGLAudioPlayer::Restart>, 0},
    {u"getVolume", u"boolean", u"float[] pVolumes, int nChannels", GetVolume, 0},
    {u"setVolume", u"boolean", u"float[] pVolumes, int nChannels", SetVolume, 0},
    {u"isPlaying", u"boolean", u"", Truth<&MGLAudioPlayer::IsPlaying>, 0},
    {u"isPaused", u"boolean", u"", Truth<&MGLAudioPlayer::IsPaused>, 0},
    {u"getSampleFrequency", u"int", u"", GetSampleFrequency, 0},
    {u"getTotalLength", u"long", u"", Long<&MGLAudioPlayer::GetTotalLength>, 0},
    {u"getPosition", u"long", u"", Long<&MGLAudioPlayer::GetPosition>, 0},
    {u"seekPosition", nullptr, u"long nPos", SeekPosition, 0},
    {u"beginFadeVolume", nullptr, u"float[] pVolumes, int nChannels, int msecDuration", BeginFadeVolume, 0},
    {u"isVolumeFading", u"boolean", u"", IsVolumeFading, kMemberConst},
    {u"cancelFadeVolume", nullptr, u"", Action<&MGLAudioPlayer::CancelFadeVolume>, 0},
    {u"flushFadeVolume", nullptr, u"", Action<&MGLAudioPlayer::FlushFadeVolume>, 0},
    {u"getVolumeLineMask", u"long", u"", GetVolumeLineMask, kMemberConst},
    {u"setVolumeLineMask", nullptr, u"long maskLines", SetVolumeLineMask, 0},
    {u"setVolumeLine", nullptr, u"int iLine", SetVolumeLine, 0},
    {u"resetVolumeLine", nullptr, u"int iLine", ResetVolumeLine, 0},
};
// Declared on the class object, which is why these functions ignore `self` and need no player.
const KSNativeMember kStatics[] = {
    {u"setLineVolume", nullptr, u"int iLine, double volume", SetLineVolume, 0},
    {u"getLineVolume", u"double", u"int iLine", GetLineVolume, 0},
};

}  // namespace

void KSAudioPlayerClass::DefineMembers(KSContext* context) {
  // Without a context nothing is declared. Otherwise the prototype is set first, and the
  // constants, constructor, methods and static functions follow.
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
  DeclareStaticFunctions(this, context, &tracer, kStatics, RowCount(kStatics));
}

}  // namespace Kavren
