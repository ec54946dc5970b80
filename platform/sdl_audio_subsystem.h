// SDL's audio subsystem is shared by audio output and audio capture. SDL's
// own start/stop counting is not thread-safe, so every user goes through
// one counter under one lock: the first acquire starts the subsystem, the
// last release stops it.
#pragma once

namespace platform {

// Takes one reference on the audio subsystem, starting it when it is the
// first; false (and no reference) when SDL cannot start it.
bool AcquireSdlAudio();

// Gives back one reference taken by AcquireSdlAudio; the last stops it.
void ReleaseSdlAudio();

// Whether SDL's audio subsystem is running now (for tests).
bool IsSdlAudioRunning();

}  // namespace platform
