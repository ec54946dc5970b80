// The player each AudioInputStream handed out belongs to. The player keeps
// its streams and frees them when it opens, closes or releases them, so a
// stream's calls take the call lock of its player (CallGate): a close on
// another thread waits for a read in progress, and a read that waited
// finds its stream gone instead of freed.
//
// An entry is made by getAudioStream and dropped by releaseAudioStream; an
// entry left for a stream the player freed only makes a later object at
// the same address share that player's lock.
#pragma once
#include <map>
#include <mutex>

#include "kolmo/mgl_media_streams.h"

namespace Vantor::Binding::AudioStreams {

// A stream's call-gate key (as CallGate::KeyOf gives for it), worked out
// from the pointer alone: the stream may die meanwhile.
inline const void* KeyOf(MirelGL::MGLAudioInputStream* stream) {
  return static_cast<const ZSLObject*>(static_cast<MSystem::SObject*>(stream));
}

inline std::mutex& OwnersLock() {
  static std::mutex lock;
  return lock;
}
inline std::map<const void*, const void*>& Owners() {
  static std::map<const void*, const void*> owners;
  return owners;
}

// stream and player are call-gate keys (KeyOf, CallGate::KeyOf).
inline void Note(const void* stream, const void* player) {
  if (!stream || !player) return;
  std::lock_guard<std::mutex> guard(OwnersLock());
  Owners()[stream] = player;
}
inline void Forget(const void* stream) {
  std::lock_guard<std::mutex> guard(OwnersLock());
  Owners().erase(stream);
}
// The key whose call lock a call on stream takes: its player's, else its own.
inline const void* GateKeyOf(const void* stream) {
  std::lock_guard<std::mutex> guard(OwnersLock());
  auto found = Owners().find(stream);
  return found != Owners().end() ? found->second : stream;
}

}  // namespace Vantor::Binding::AudioStreams
