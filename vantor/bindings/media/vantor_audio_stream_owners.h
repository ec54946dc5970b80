// The player each AudioInputStream handed out belongs to. The player keeps
// its streams and frees them when it opens or closes (or dies), so a
// stream's calls take the call lock of its player (CallGate): a close on
// another thread waits for a read in progress, and a read that waited
// finds its stream gone instead of freed.
//
// An entry is made by getAudioStream and kept by releaseAudioStream (the
// engine's players keep a released stream until their next open or close,
// so its calls still take their player's lock). It goes when the stream
// dies (GateOwners), so a later object at the same address has no owner.
//
// ReceiveAudioStream is the streams' receiver form (receiver "stream" of
// the generated openings): it resolves `this`, takes the gate and holds it
// for the call, so the stream's openings take no other lock.
#pragma once
#include <memory>
#include <type_traits>
#include <utility>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "kolmo/mgl_media_streams.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/bindings/vantor_gate_owners.h"

namespace Vantor::Binding::AudioStreams {

// A stream's call-gate key (as CallGate::KeyOf gives for it), worked out
// from the pointer alone: the stream may die meanwhile.
inline const void* KeyOf(MirelGL::MGLAudioInputStream* stream) {
  return static_cast<const ZSLObject*>(static_cast<MSystem::SObject*>(stream));
}
// A player's call-gate key: the one CallGate::KeyOf gives for any
// reference to it (a holder's held object is the player's one ZSLObject
// part), so the openings' ObjectCallGate and the streams' gate agree.
inline const void* PlayerKeyOf(MirelGL::MGLAudioPlayerInterface& player) {
  return static_cast<const ZSLObject*>(&player);
}

// The streams' owners (vantor_gate_owners.h). Never destroyed: an entry
// is not let go after the engine's global lock at the process's end.
inline GateOwners& Owners() {
  static auto* owners = new GateOwners;
  return *owners;
}

// player is a call-gate key (PlayerKeyOf).
inline void Note(MirelGL::MGLAudioInputStream* stream, const void* player) {
  if (stream) Owners().Note(static_cast<MSystem::SObject*>(stream), KeyOf(stream), player);
}
// The key whose call lock a call on stream takes: its player's, else its own.
inline const void* GateKeyOf(const void* stream) { return Owners().OwnerOf(stream); }
// For tests: the streams with an entry.
inline size_t OwnerCount() { return Owners().Count(); }

}  // namespace Vantor::Binding::AudioStreams

namespace Vantor::Binding {

struct ReceiveAudioStream {
  // The receiver with its player's call lock held while this lives.
  template <class T>
  struct Gated : Resolved<T> {
    std::unique_ptr<CallGate> gate;
  };

  // NullPointerException (and nothing else) for a receiver that is no
  // stream, and for one its player freed (a close on another thread)
  // while the gate was awaited; the wait-ring error when the wait for the
  // gate was refused (the call would run without it).
  template <class T>
  static Gated<T> Open(LNativeArguments& arguments) {
    static_assert(std::is_same_v<T, MirelGL::MGLAudioInputStream>);
    Gated<T> stream;
    static_cast<Resolved<T>&>(stream) = ResolveThis<T>(arguments);
    if (!stream) return stream;
    stream.gate = std::make_unique<CallGate>(AudioStreams::GateKeyOf(AudioStreams::KeyOf(stream.object)));
    if (stream.gate->Refused()) {
      stream.object = nullptr;
      ThrowWaitRing(*arguments.m_context);
      return stream;
    }
    if (!stream.reference->GetTarget()) {
      stream.object = nullptr;
      ThrowNull(*arguments.m_context);
    }
    return stream;
  }
};

}  // namespace Vantor::Binding
