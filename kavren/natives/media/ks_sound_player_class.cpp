// "SoundPlayer", "SoundPlayer.Format" and "SoundPlayer.Listener".
#include "kavren/natives/media/ks_sound_player_class.h"

#include <algorithm>
#include <vector>

#include "common/mirelgl/media/mgl_sound_player.h"
#include "kavren/ks_array.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren/natives/media/ks_media_arguments.h"
#include "kavren/natives/sprite/ks_sprite_bridge_calls.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLSoundFormat;
using MirelGL::MGLSoundPlayerInterface;
using Args = KSContext::SArgList;

// The code lets scripts drive an engine sound player and receive its stream requests. Script calls
// enter through the natives in the member tables; those that act on a player first resolve it with
// Player and stop with null if there is none, and most turn an engine status of 0 into true.
// Requests run the other way: the engine calls OnStream on the Listener, which runs the script's
// "onStream" with a wrapper of the player. SetListener joins the two paths, and the order of its
// steps decides how long a listener lives. The DefineMembers methods at the end publish the tables
// and prototypes.
KS_IMPLEMENT_OWNER_CLASS(KSSoundPlayerClass, RGenericNativeObjectClass, "Kavren::KSSoundPlayerClass")
KS_IMPLEMENT_OWNER_CLASS(KSSoundPlayerClass::FormatClass, KSClass, "Kavren::KSSoundPlayerClass::FormatClass")
KS_IMPLEMENT_OWNER_CLASS(KSSoundPlayerClass::ListenerClass, KSClass, "Kavren::KSSoundPlayerClass::ListenerClass")

// ---------------------------------------------------------------------------
// Listener

using Listener = KSSoundPlayerClass::Listener;

// The record names only KSGenericObject as base, so IsDerivedFrom follows that one line. The other
// two bases are answered by hand in IsKindOf and DynamicCast.
ZSLRuntimeClass Listener::m_RuntimeClass = {"Kavren::KSSoundPlayerClass::Listener", &KSGenericObject::m_RuntimeClass,
                                            nullptr};
const ZSLRuntimeClass* Listener::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Listener::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The two side bases match by the address of their own record only, without a walk up their
// ancestors. A base added here needs its branch in DynamicCast too, or the class would claim a
// kind it cannot be cast to.
bool Listener::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &KSScriptOwner::m_RuntimeClass ||
         rc == &MirelGL::MGLSoundPlayerListener::m_RuntimeClass;
}
// With several bases, each subobject can lie at its own address, so every branch returns the
// pointer of the base asked for. The inner casts name the path by which ZSLObject is reached.
ZSLObject* Listener::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<KSObject*>(this));
  if (rc == &KSScriptOwner::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<KSScriptOwner*>(this));
  if (rc == &MirelGL::MGLSoundPlayerListener::m_RuntimeClass)
    return static_cast<MirelGL::MGLSoundPlayerListener*>(this)->AsObjectPointer();
  return nullptr;
}

// The machine given here is the one each later request runs on, whichever context passes the
// listener to a player.
Listener::Listener(KSClass* cls, KSVirtualMachine* machine)
    : KSGenericObject(cls, kKindGenericObject, 0), m_pMachine(machine) {}

// The copy gets the same class and machine and then its own member set. No player is told of it,
// so it receives no requests until it is itself given to "setListener".
KSObject* Listener::Clone(KSContext* context) {
  auto* copy = new Listener(GetClass(), m_pMachine);
  if (copy) copy->m_members.CloneFrom(context, m_members);
  return copy;
}

// Differs from Clone only in how the members are taken over, by DuplicateFrom instead of
// CloneFrom.
KSObject* Listener::Duplicate(KSContext* context) {
  auto* copy = new Listener(GetClass(), m_pMachine);
  if (copy) copy->m_members.DuplicateFrom(context, m_members);
  return copy;
}

// The engine gets 0 whether the script ran, raised or was never called because the pin was
// refused.
int32_t Listener::OnStream(MGLSoundPlayerInterface* player) {
  // The pin of this request: the object and its machine stay for the call.
  if (!bridge_calls::AcquireBridgeCall(m_nRefCount, m_pMachine)) return 0;
  // The first lambda fills the argument slots and returns how many it used, here 1. The second
  // receives the script's result and ignores it, so nothing "onStream" returns reaches the engine.
  bridge_calls::InvokeCallbackThen(
      this, m_pMachine, u"onStream",
      [&](KSContext* context, KSObject** arguments) {
        // This wrapper does not own the player, which is the case SetListener tests for: a script
        // may clear the listener through it but not set a new one.
        arguments[0] = WrapEngineObject(context, player, u"SoundPlayer");
        return 1;
      },
      [](KSContext*, KSObject*) { return false; });
  // Pairs with the successful acquire above. It may give up the last reference to this object, so
  // no member may be read after it.
  bridge_calls::ReleaseBridgeCall(this, m_pMachine);
  return 0;
}

const ZSLRuntimeClass* SoundPlayerListenerRecord() { return &Listener::m_RuntimeClass; }

namespace {

const KSWrapperReceiver kReceiver = {u"SoundPlayer", nullptr, nullptr};

// A null answer means there is no player to work on; the callers return null at once and touch
// nothing else.
MGLSoundPlayerInterface* Player(KSContext* context, KSObject* self) {
  return CheckWrapperThisAs<MGLSoundPlayerInterface>(context, self, kReceiver);
}

// ---- Format ------------------------------------------------------------------

int64_t Member(KSContext* context, KSObject* self, const char16_t* name) {
  // The field is read from the script object at each call, so a changed "channels" counts from the
  // next conversion on. A missing object or field reads as 0.
  KSObject* object = self ? self->GetObject() : nullptr;
  return object ? context->GetIntegerMember(object, name, 0, nullptr) : 0;
}

// The product is a count of bits. 100 samples of 2 channels at 16 bits give 100 * 2 * 16 = 3200
// bits, and the shift by 3 makes 400 bytes.
KSObject* SamplesToBytes(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const int64_t samples = Args(arguments, uint32_t(count)).GetInteger64(0, 0);
  const int64_t product =
      media_arguments::Multiply(media_arguments::Multiply(samples, Member(context, self, u"channels")),
                                Member(context, self, u"bitsPerSample"));
  return context->NewInteger(product >> 3, 7);
}

// The inverse of SamplesToBytes: 400 bytes are 3200 bits, divided by 2 * 16 = 32 bits a frame
// gives 100 samples. A new Format holds 0 in both fields, so the divisor can be 0, and a plain
// division in place of Divide would be undefined.
KSObject* BytesToSamples(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const int64_t bytes = Args(arguments, uint32_t(count)).GetInteger64(0, 0);
  const int64_t frameBits = media_arguments::Multiply(Member(context, self, u"channels"), Member(context, self, u"bitsPerSample"));
  return context->NewInteger(media_arguments::Divide(media_arguments::Multiply(bytes, 8), frameBits), 7);
}

// Multiplying first keeps the fraction of a second: 22050 samples at 44100 give 22050000 / 44100 =
// 500, where dividing first would give 0. The frequency of a new Format is 0, so this divisor too
// needs Divide.
KSObject* SamplesToMilliSec(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const int64_t samples = Args(arguments, uint32_t(count)).GetInteger64(0, 0);
  return context->NewInteger(
      media_arguments::Divide(media_arguments::Multiply(samples, 1000), Member(context, self, u"frequency")), 7);
}

// 500 milliseconds at 44100 give 22050000 / 1000 = 22050 samples. The divisor is fixed here, and a
// frequency of 0 simply gives 0.
KSObject* MilliSecToSamples(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const int64_t millis = Args(arguments, uint32_t(count)).GetInteger64(0, 0);
  return context->NewInteger(
      media_arguments::Divide(media_arguments::Multiply(millis, Member(context, self, u"frequency")), 1000), 7);
}

// ---- SoundPlayer ---------------------------------------------------------------

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // The player is created only once the receiver has been accepted, so a refused call leaves no
  // player without a holder.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"SoundPlayer"))
    wrapper->SetNativeObject(new MirelGL::MGLSoundPlayer);
  return nullptr;
}

// A missing format answers false and raises nothing here. The fields are copied into a local
// record for the call, so later script changes to the Format object do not alter what was passed.
KSObject* Open(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  KSObject* format = Args(arguments, uint32_t(count)).GetObject(0);
  if (!format) return context->NewBoolean(false);
  const MGLSoundFormat record = media_arguments::ReadSoundFormat(context, format);
  return context->NewBoolean(player->Open(&record) == 0);
}

// One native serves the operations without arguments that report a status, chosen at compile time.
// It fits only methods where 0 means success.
template <int32_t (MGLSoundPlayerInterface::*Operation)()>
KSObject* Status(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLSoundPlayerInterface* player = Player(context, self);
  return player ? context->NewBoolean((player->*Operation)() == 0) : nullptr;
}

// Passes the engine's bool on unchanged. Using Status for such a query would turn the answer
// round, since it takes 0 as true.
template <bool (MGLSoundPlayerInterface::*Query)()>
KSObject* Truth(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLSoundPlayerInterface* player = Player(context, self);
  return player ? context->NewBoolean((player->*Query)()) : nullptr;
}

// The length handed on is the one ClampedBytes leaves in bytes, not the script's raw number. No
// data gives false without an engine call; a length of 0 with a valid pointer still goes to the
// engine, unlike in Write.
KSObject* WriteStatic(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  uint32_t bytes = 0;
  const uint8_t* data = media_arguments::ClampedBytes(Args(arguments, uint32_t(count)), 1, 1, bytes);
  return context->NewBoolean(data && player->WriteStatic(data, bytes) == 0);
}

// An absent count reads as 0, the default that the member table declares.
KSObject* PrepareStream(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  const uint32_t bytes = uint32_t(Args(arguments, uint32_t(count)).GetInteger(0, 0));
  return context->NewBoolean(player->PrepareStream(bytes) == 0);
}

// Answers the engine's count, not a boolean. Missing or empty data gives 0 without reaching the
// engine, so a script cannot tell that case from a write that took nothing.
KSObject* Write(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  uint32_t bytes = 0;
  const uint8_t* data = media_arguments::ClampedBytes(Args(arguments, uint32_t(count)), 1, 1, bytes);
  return NewUnsigned32(context, data && bytes ? player->Write(data, bytes) : 0);
}

KSObject* Play(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  return player ? context->NewBoolean(player->Play(Args(arguments, uint32_t(count)).GetInteger64(0, 0)) == 0) : nullptr;
}

// The engine fills a temporary buffer, and the script's array is stored to only after it reports
// success. A failed call therefore leaves the array as it was.
KSObject* GetVolume(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  KSObject* array = ks_cast<KSArray>(args.GetObject(0));
  std::vector<float> volumes;
  if (!array || !media_arguments::VolumeBuffer(args, volumes)) return context->NewBoolean(false);
  if (player->GetVolume(volumes.data(), uint32_t(volumes.size())) != 0) return context->NewBoolean(false);
  media_arguments::StoreVolumes(context, array, volumes);
  return context->NewBoolean(true);
}

// The same checks as GetVolume with the data flowing the other way: the array is read into the
// buffer before the engine sees it.
KSObject* SetVolume(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  const Args args(arguments, uint32_t(count));
  KSObject* array = ks_cast<KSArray>(args.GetObject(0));
  std::vector<float> volumes;
  if (!array || !media_arguments::VolumeBuffer(args, volumes)) return context->NewBoolean(false);
  media_arguments::ReadVolumes(context, array, volumes);
  return context->NewBoolean(player->SetVolume(volumes.data(), uint32_t(volumes.size())) == 0);
}

KSObject* GetPlayingPosition(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  MGLSoundPlayerInterface* player = Player(context, self);
  return player ? context->NewInteger(player->GetPlayingPosition(), 7) : nullptr;
}

KSObject* SeekPosition(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  return context->NewBoolean(player->SeekPosition(Args(arguments, uint32_t(count)).GetInteger64(0, 0)) == 0);
}

// An argument that is not a Listener, null included, counts as no listener and so clears the
// current one.
KSObject* SetListener(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MGLSoundPlayerInterface* player = Player(context, self);
  if (!player) return nullptr;
  auto* wrapper = ks_cast<KSNativeObject>(self->GetObject());
  // Looked up before anything is attached, so that the listener removed at the end is the previous
  // one and not the one just given.
  KSObject* kept = wrapper ? wrapper->FindAttachedListener() : nullptr;
  KSObject* given = Args(arguments, uint32_t(count)).GetObject(0);
  auto* listener = given && given->IsKindOf(&Listener::m_RuntimeClass) ? static_cast<Listener*>(given) : nullptr;
  // A wrapper that does not own its player (the one "onStream" gets) may
  // go before the player: its attachment could not keep a new listener
  // alive, so it sets none (clearing stays allowed).
  if (listener && !(wrapper && wrapper->IsOwningNativeObject())) return nullptr;
  // The engine lets go of the old listener (waiting for a request in
  // progress) before the attachment that keeps it alive is dropped.
  player->SetListener(listener);
  if (listener && wrapper) wrapper->AddAttachment(listener);
  if (kept && wrapper) wrapper->RemoveAttachment(context, kept);
  return nullptr;
}

const KSNativeConstant kConstants[] = {{u"formatSoundLinearPCM", 0}};
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
// The defaults in the parameter texts repeat the fallbacks the natives read, such as 0 for
// "nFlags" in Play; change both together.
const KSNativeMember kMethods[] = {
    {u"open", u"boolean", u"SoundPlayer.Format fmt", Open, 0},
    {u"close", u"boolean", u"", Status<&MGLSoundPlayerInterface::Close>, 0},
    {u"writeStatic", u"boolean", u"Uint8Pointer ptrSound, int nBytes", WriteStatic, 0},
    {u"prepareStream", u"boolean", u"int nBytes = 0", PrepareStream, 0},
    {u"write", u"int", u"Uint8Pointer ptrSound, int nBytes", Write, 0},
    {u"play", u"boolean", u"long nFlags = 0", Play, 0},
    {u"stop", u"boolean", u"", Status<&MGLSoundPlayerInterface::Stop>, 0},
    {u"pause", u"boolean", u"", Status<&MGLSoundPlayerInterface::Pause>, 0},
    {u"restart", u"boolean", u"", Status<&MGLSoundPlayerInterface::Restart>, 0},
    {u"getVolume", u"boolean", u"float[] volumes, int nChannels", GetVolume, kMemberConst},
    {u"setVolume", u"boolean", u"float[] volumes, int nChannels", SetVolume, 0},
    {u"isPlaying", u"boolean", u"", Truth<&MGLSoundPlayerInterface::IsPlaying>, kMemberConst},
    {u"isPaused", u"boolean", u"", Truth<&MGLSoundPlayerInterface::IsPaused>, kMemberConst},
    {u"getPlayingPosition", u"long", u"", GetPlayingPosition, kMemberConst},
    {u"seekPosition", u"boolean", u"long nPos", SeekPosition, 0},
    {u"setListener", nullptr, u"SoundPlayer.Listener listener", SetListener, 0},
};
const KSNativeMember kFormatMethods[] = {
    {u"samplesToBytes", u"long", u"long samples", SamplesToBytes, 0},
    {u"bytesToSamples", u"long", u"long bytes", BytesToSamples, 0},
    {u"samplesToMilliSec", u"long", u"long samples", SamplesToMilliSec, 0},
    {u"milliSecToSamples", u"long", u"long millisec", MilliSecToSamples, 0},
};
// The row has no native function: it only declares "onStream" as abstract, for a derived script
// class to supply.
const KSNativeMember kListenerMethods[] = {
    {u"onStream", nullptr, u"SoundPlayer player", nullptr, KSClass::kNativeAbstract},
};

}  // namespace

void KSSoundPlayerClass::FormatClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  KSObject* prototype = SetRecordPrototype(this, context);
  // These names must match the ones the conversions pass to Member, because a misspelt field is
  // not reported there but reads as 0.
  for (const char16_t* name : {u"format", u"frequency", u"channels", u"bitsPerSample"})
    context->CreateIntegerMember(prototype, name, 0, 0);
  DeclareMethods(this, context, &tracer, kFormatMethods, RowCount(kFormatMethods));
}

void KSSoundPlayerClass::ListenerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // The prototype is itself a Listener, and Clone and Duplicate make Listeners from it, which is
  // what the kind test in SetListener relies on.
  SetPrototypeObject(context, new Listener(this, context->GetMachine()));
  DeclareMethods(this, context, &tracer, kListenerMethods, RowCount(kListenerMethods));
}

void KSSoundPlayerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  // The nested classes come before the methods, whose parameter texts name "SoundPlayer.Format"
  // and "SoundPlayer.Listener".
  DeclareNestedClass(this, context, new FormatClass(GetClass(), u"Format"));
  DeclareNestedClass(this, context, new ListenerClass(GetClass(), u"Listener"));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
