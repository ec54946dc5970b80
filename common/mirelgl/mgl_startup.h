// The graphics library's start-up and close.
//
// Both are counted in MirelGL::g_countRefMirelGL: only the first
// MGLStartup (count 0 -> 1) builds the library's process-wide state and
// only the MGLShutdown that brings the count back to 0 tears it down. Each
// call also takes (start) or gives back (close) one system-layer reference.
// An MGLShutdown without a matching start does nothing at all.
//
// State while started (null / empty otherwise):
//   ZCSMirel2Processor's two locks and two events (plus one more
//   system-layer reference they hold);
//   the image decoder, image encoder and audio decoder registries;
//   MirelGL::cout and MirelGL::cin on "<stdout>" and "<stdin>" as owned
//   console files, the streams' text encoding Shift-JIS;
//   the font aliases "Default" and "FixedDefault";
//   no audio output: the first sound opens it at 44,100 Hz, 2 channels,
//   16 bits (MGLDirectSoundPlayer::GetPrimaryDevice);
//   MGLAudioPlayer::m_pMutexAll;
//   the object-creator list (parked while closed, linked back on start).
//
// The first start and the last close expect no other thread to use the
// library meanwhile; only the count itself is atomic.
#pragma once
#include <atomic>
#include <cstdint>

namespace MirelGL {
extern std::atomic<int32_t> g_countRefMirelGL;
}  // namespace MirelGL

void MGLStartup();
void MGLShutdown();
