/*
 * Runs the loop that draws a movie's frames and paces them by the sound device's position, or by
 * the millisecond clock while that position is zero. Decoded blocks enter through PushSoundData,
 * wait in m_queue and leave through StartFirstLocked, which starts the device, or through
 * GetNextBuffer, with which the device fetches the following ones; OnBufferDone then frees them.
 * While m_bPlaying is set a push only queues. Play brackets its loop with PlaySound and StopSound,
 * and GetPlaybackTime tells it whether to wait or skip. OpenMovie stores the device before the
 * reader opens, since OpenSoundDevice refuses without one.
 */
#include "legacy/window/zri_animation_player.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "simd/zgl_image_buffer.h"
#include "zsl/zsl_scoped_locks.h"

namespace {

constexpr uint32_t kSideBySide = 0x10000000;
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMessagesPerFrame = 32;

}  // namespace

ZSLRuntimeClass ZRIAnimationPlayer::m_RuntimeClass = {"ZRIAnimationPlayer", &ZRIAnimation::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* ZRIAnimationPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* ZRIAnimationPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool ZRIAnimationPlayer::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* ZRIAnimationPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The two bases lie at different addresses in the object, so each answer is cast to the matching
  // base before it becomes a ZSLObject pointer.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZRIAnimation*>(this);
  // The stream side answers as the stream it is.
  if (EWaveStreamBuffer::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<EWaveStreamBuffer*>(this);
  return nullptr;
}

ZRIAnimationPlayer::ZRIAnimationPlayer() = default;

ZRIAnimationPlayer::~ZRIAnimationPlayer() {
  // The reader goes first (its preload thread calls the hooks here); its
  // close gives the device's blocks back through CloseSoundDevice.
  ZRIAnimation::Close();
  CloseSoundDevice();
  SetFormat(nullptr);
}

uint32_t ZRIAnimationPlayer::Now() const { return m_clock ? m_clock() : platform::TickCount(); }

// ---- Frame buffers -------------------------------------------------------------

ZGL_IMAGE_INFO* ZRIAnimationPlayer::CreateImageBuffer(uint32_t format, int32_t width, int32_t height, uint32_t depth) {
  if (width <= 0 || height <= 0) return nullptr;
  // A 640-pixel-wide frame with this format bit gets a buffer 320 wide. A depth of 24 is raised to
  // 32, the depth that window drawing accepts.
  if (format & kSideBySide) width /= 2;
  ZGL_IMAGE_INFO* buffer = zglCreateImageBuffer(format, width, height, depth == 24 ? 32 : depth, 1);
  // Bottom-up, as the layer's images are: row 0 the top, negative pitch.
  if (buffer && buffer->pitch > 0) zglFlipImageRows(buffer);
  return buffer;
}

void ZRIAnimationPlayer::DeleteImageBuffer(ZGL_IMAGE_INFO* buffer) {
  if (buffer) zglDeleteImageBuffer(buffer);
}

const ZGL_IMAGE_INFO* ZRIAnimationPlayer::CurrentFrameBuffer() const {
  if (const ZGL_IMAGE_INFO* shown = GetCurrentImage()) return shown;
  return Buffer(0);
}

// ---- Sound ------------------------------------------------------------------------

bool ZRIAnimationPlayer::OpenSoundDevice(uint32_t channels, uint32_t samplesPerSecond, uint32_t bitsPerSample) {
  if (!m_pDevice) return false;
  if (channels < 1 || channels > kMaxChannels || (bitsPerSample != 8 && bitsPerSample != 16) || samplesPerSecond == 0)
    return false;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(channels);
  format.nSamplesPerSec = samplesPerSecond;
  // 16-bit stereo at 44100 Hz gives 4 bytes a block and 176400 bytes a second.
  format.nBlockAlign = static_cast<uint16_t>(bitsPerSample * channels / 8);
  format.nAvgBytesPerSec = samplesPerSecond * format.nBlockAlign;
  format.wBitsPerSample = static_cast<uint16_t>(bitsPerSample);
  SetFormat(&format);
  // Set before any block exists, so that pushes only queue until PlaySound starts the first one.
  m_bPlaying = true;
  return true;
}

// Blocks still on the device come back first: the device must not call a
// stream that forgot it.
void ZRIAnimationPlayer::CloseSoundDevice() {
  if (m_pDevice) m_pDevice->StopStream(this);
  DropQueuedSound();
  // Forgotten last: DropQueuedSound still needs the device to free the block headers.
  m_pDevice = nullptr;
}

// Counts only the waiting blocks; one already handed to the device has left the queue.
uint32_t ZRIAnimationPlayer::QueuedSoundCount() {
  if (!m_pDevice) return static_cast<uint32_t>(m_queue.size());
  ZSLLockHold<EWaveOutDevice> lock(m_pDevice);
  const uint32_t n = static_cast<uint32_t>(m_queue.size());
  return n;
}

void ZRIAnimationPlayer::StartFirstLocked() {
  if (m_queue.empty()) return;
  WAVEHDR* block = m_queue.front();
  m_queue.erase(m_queue.begin());
  m_bPlaying = true;
  // When the device counts from zero, the samples already handed over become the base. With 22050
  // written, a later position of 2205 at 44100 Hz reads as 24255 samples, or 550 ms.
  if (DevicePosition() == 0) m_nSoundBase = m_nSamplesWritten;
  m_nSamplesWritten += BytesToSamples(block->dwBufferLength);
  m_pDevice->PlayBuffer(this, block);
}

// Takes ownership of the buffer: it is deleted here when refused, otherwise by OnBufferDone or
// DropQueuedSound.
void ZRIAnimationPlayer::PushSoundData(void* buffer, uint32_t bytes) {
  // A block the preload thread decoded just before playback stopped is dropped.
  if (!m_pDevice || !m_bSoundPlaying) return DeleteSoundBuffer(buffer);
  WAVEHDR* block = m_pDevice->AllocateBuffer(this, buffer, bytes);
  if (!block) return DeleteSoundBuffer(buffer);
  ZSLLockHold<EWaveOutDevice> lock(m_pDevice);
  m_queue.push_back(block);
  // A stream that ran dry restarts only with two blocks waiting: one goes to the device and one is
  // left for its next request.
  if (!m_bPlaying && m_queue.size() > 1) StartFirstLocked();
}

// Takes no lock itself, so the caller must hold the device's lock while the queue changes. An
// empty queue clears m_bPlaying, which lets a later push restart the stream.
WAVEHDR* ZRIAnimationPlayer::GetNextBuffer(EWaveOutDevice*) {
  if (m_queue.empty()) {
    m_bPlaying = false;
    return nullptr;
  }
  WAVEHDR* block = m_queue.front();
  m_queue.erase(m_queue.begin());
  m_nSamplesWritten += BytesToSamples(block->dwBufferLength);
  return block;
}

void ZRIAnimationPlayer::OnBufferDone(WAVEHDR* header, const void* data, uint32_t) {
  if (m_pDevice) m_pDevice->FreeBuffer(header);
  DeleteSoundBuffer(const_cast<void*>(data));
}

void ZRIAnimationPlayer::DropQueuedSound() {
  ZSLLockHold<EWaveOutDevice> lock(m_pDevice);
  for (WAVEHDR* block : m_queue) {
    // The data pointer is read before FreeBuffer gives up the header that holds it.
    void* data = block->lpData;
    if (m_pDevice) m_pDevice->FreeBuffer(block);
    DeleteSoundBuffer(data);
  }
  m_queue.clear();
}

uint64_t ZRIAnimationPlayer::DevicePosition() {
  const uint64_t position = m_pDevice ? m_pDevice->GetPlayingPosition(this) : 0;
  // With an origin of 1000 a device position of 1500 gives 500; a position below the origin gives
  // 0 rather than wrapping.
  return position > m_nPositionOrigin ? position - m_nPositionOrigin : 0;
}

void ZRIAnimationPlayer::PlaySound() {
  m_bPlaying = true;
  // The device's counter runs on over earlier plays: count from here.
  m_nPositionOrigin = m_pDevice ? m_pDevice->GetPlayingPosition(this) : 0;
  m_nSoundBase = 0;
  m_nSamplesWritten = 0;
  DropQueuedSound();
  // While the reader seeks its sound, the blocks it hands on are queued only.
  ZRIAnimation::PlaySound();
  if (!m_pDevice) {
    m_bPlaying = false;
    return;
  }
  ZSLLockHold<EWaveOutDevice> lock(m_pDevice);
  if (m_queue.empty()) {
    // Nothing was queued during the seek, so the flag is cleared to let PushSoundData start the
    // stream later.
    m_bPlaying = false;
  } else {
    StartFirstLocked();
  }
}

void ZRIAnimationPlayer::StopSound() {
  ZRIAnimation::StopSound();
  if (m_pDevice) m_pDevice->StopStream(this);
  DropQueuedSound();
  m_bPlaying = false;
}

uint64_t ZRIAnimationPlayer::GetPlaybackTime() {
  if (m_pDevice) {
    const uint64_t position = DevicePosition();
    if (position != 0) {
      const WAVEFORMATEX* format = GetFormat();
      if (!format || format->nSamplesPerSec == 0) return 0;
      // 64-bit: samples x 1000 passes 32 bits after about 97 s at 44.1 kHz.
      return (position + m_nSoundBase) * 1000 / format->nSamplesPerSec;
    }
  }
  // The 32-bit cast keeps the difference right when the tick count wraps: from 0xFFFFFF00 to 0x100
  // is 512 ms.
  return static_cast<uint32_t>(Now() - m_nStartTime);
}

// ---- Playing ------------------------------------------------------------------------

ZSLResult ZRIAnimationPlayer::OpenMovie(ZSLFileObject* file, EWaveOutDevice* device, int32_t preloadCount,
                                        uint32_t flags) {
  // The open closes first, which forgets the device: close before storing it.
  ZRIAnimation::Close();
  m_pDevice = device;
  m_bStopRequest = false;
  return ZRIAnimation::Open(file, preloadCount, flags | 1);
}

int32_t ZRIAnimationPlayer::DrawFrame(platform::WindowHandle window, int32_t x, int32_t y, const ZGL_SIZE* size,
                                      ZGLDrawImage* drawImage, const ZGL_IMAGE_INFO* frame, uint32_t waitMs) {
  const uint32_t start = Now();
  if (frame) {
    if (drawImage) {
      drawImage->PresentImage(window, frame, x, y, size, 3, nullptr);
    } else if (window) {
      ZGLDrawImage plain;
      plain.PresentImage(window, frame, x, y, size, 0, nullptr);
    }
  }
  const uint32_t elapsed = Now() - start;
  // Drawing time counts towards the wait: of 40 ms, a draw taking 15 leaves 25. A null frame draws
  // nothing but still waits.
  if (elapsed < waitMs) Wait(waitMs - elapsed);
  return 0;
}

int32_t ZRIAnimationPlayer::ProcessMessages() {
  platform::ThreadMessage message{};
  // The bound keeps a steady flow of messages from holding up the next frame.
  for (uint32_t i = 0; i < kMessagesPerFrame && platform::PeekMessage(&message, nullptr, 0, 0, true); ++i) {
    // The quit request is the application's: it stays for its own loop.
    if (message.message == platform::WM_QUIT) {
      // The peek took the message off the queue, so it is posted again; without the break this
      // loop would fetch it once more.
      platform::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    platform::TranslateMessage(message);
    platform::DispatchMessage(message);
  }
  return 0;
}

int32_t ZRIAnimationPlayer::Wait(uint32_t milliseconds) {
  platform::Sleep(milliseconds);
  return 0;
}

int32_t ZRIAnimationPlayer::Play(uint32_t lastFrame, platform::WindowHandle window, int32_t x, int32_t y,
                                 const ZGL_SIZE* size, uint32_t flags, ZGLDrawImage* drawImage) {
  const uint64_t F = GetFrameCount(), T = GetTotalTime();
  uint32_t C = GetCurrentFrameIndex();
  // L is the movie time of the starting frame and P the length of one frame: with 300 frames in
  // 10000 ms, starting at frame 150, L is 5000 and P is 33.
  const uint64_t L = F ? C * T / F : 0, P = F ? T / F : 0;
  // Replaces any earlier SetStopFrame value. The loop reads the member on each pass, so a change
  // made by a message handler counts.
  m_nStopFrame = static_cast<uint32_t>(std::min<uint64_t>(F, lastFrame));
  m_shown.clear();
  if (!CurrentFrameBuffer()) return kPlayNoFrame;
  const bool noDrop = (flags & kPlayNoDrop) != 0;
  PlaySound();
  // Taken after PlaySound, so that time spent seeking the sound is not counted as playback.
  m_nStartTime = Now();
  uint64_t W = 0;
  bool last = false;
  int32_t result = kPlayDone;
  // The request is not cleared on entry: a Stop made before Play ends it without drawing a frame.
  while (!m_bStopRequest) {
    DrawFrame(window, x, y, size, drawImage, CurrentFrameBuffer(), static_cast<uint32_t>(W));
    m_shown.push_back(C);
    if (last) break;
    // Half a frame is added so that skipping aims at the nearest frame, not the one before.
    const uint64_t target = P / 2 + L + GetPlaybackTime();
    uint32_t S = noDrop ? 0 : GetSkippableFrames(static_cast<uint32_t>(std::min<uint64_t>(target, UINT32_MAX)));
    if (uint64_t{C} + S + 1 >= m_nStopFrame || uint64_t{C} + S + 1 >= F) {
      if (S == 0) break;
      if (m_nStopFrame < C + 2u) break;  // no frame left before the stop frame
      // C + S + 1 is the frame shown next. With stop frame 100, C 95 and S 6 that would be 102, so
      // S becomes 3 and frame 99 is drawn last.
      S = m_nStopFrame - C - 2;
      last = true;
    }
    // A failed advance ends the loop like the movie's end, with the result still kPlayDone.
    if (AdvanceFrames(noDrop ? 0 : S) != ZSL_SUCCESS || RanOutOfFrames()) break;
    if (flags & kPlayProcessMessages) {
      if (const int32_t r = ProcessMessages()) {
        result = r;
        break;
      }
    }
    C = GetCurrentFrameIndex();
    const uint32_t skipped = noDrop ? 0 : S;
    // The due time leaves out the skipped frames, so a frame reached by skipping is seldom held
    // back. At 40 ms a frame, frame 10 without a skip is due at 400; at 380 the wait is 20, and it
    // is never longer than P.
    const uint64_t M = F ? uint64_t{C >= skipped ? C - skipped : 0} * T / F : 0;
    const uint64_t now = L + GetPlaybackTime();
    W = now < M ? std::min(M - now, P) : 0;
  }
  StopSound();
  // A nonzero result from ProcessMessages takes precedence over a stop request.
  if (result == kPlayDone && m_bStopRequest) result = kPlayStopped;
  m_bStopRequest = false;
  return result;
}
