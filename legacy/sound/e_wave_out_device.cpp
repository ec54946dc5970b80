/*
 * Drives one platform audio output through a queue of blocks. Open starts a task thread and then
 * the device; AllocateBuffer registers headers and PlayBuffer queues them. When a block ends, the
 * platform callback posts its header to the task thread, where OnBufferDone fetches and queues the
 * stream's next piece before telling the stream about the finished one. The device lock guards the
 * header registry and is taken again inside these calls, so it has to be re-entrant. Waits for the
 * task thread happen outside that lock.
 */
#include "legacy/sound/e_wave_out_device.h"

#include <cmath>
#include <cstring>
#include <new>

#include "legacy/sound/e_sound_lock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EWaveOutDevice)

namespace {

const char kOpenFailed[] = "音声出力デバイスを開けませんでした。";
const char kNotOpen[] = "音声出力デバイスが開かれていません。";
const char kBadHeader[] = "不正な音声バッファハンドルが指定されました。";

ZSLResult Message(const char* text) { return ZSLResultFromMessage(text); }

// Limits one side to 16 bits so that packing two sides into one word cannot spill: 0x12345 becomes
// 0xFFFF.
uint32_t Cap16(uint32_t v) { return v > 0xFFFF ? 0xFFFF : v; }

}  // namespace

// In a destructor the virtual call binds to this class's Close, so a derived class must end its
// own work in its own destructor.
EWaveOutDevice::~EWaveOutDevice() { Close(); }

ZSLResult EWaveOutDevice::Open(const WAVEFORMATEX* format) {
  Close();
  if (!format) return Message(kOpenFailed);
  const uint32_t size = WaveFormatSize(format);
  m_pFormat = static_cast<WAVEFORMATEX*>(zslHeapAllocate(zslGetGlobalHeap(), size, 0));
  if (!m_pFormat) return Message(kOpenFailed);
  // With the copy stored IsOpen is already true, so the later failure path has to go through Close
  // to make it false again.
  std::memcpy(m_pFormat, format, size);

  m_hStartedEvent = platform::CreateEvent(true, false);
  m_hTaskThread = platform::CreateThread(&TaskThreadProc, this, 0, &m_dwTaskThreadId);
  // Waits until the task thread has its message queue, so that later posts have somewhere to go.
  // Without a thread nobody would set the event, hence the test.
  if (m_hTaskThread != platform::kNoHandle) platform::WaitForOne(m_hStartedEvent, platform::kInfinite);

  // The platform offers one device, the default one, and only linear PCM:
  // one attempt stands for the old layer's four flag sets and device list.
  bool ok = m_hTaskThread != platform::kNoHandle && format->wFormatTag == WAVE_FORMAT_PCM &&
            (format->wBitsPerSample == 8 || format->wBitsPerSample == 16);
  if (ok) {
    m_hSystem = platform::OpenAudioOutputSystem();
    const platform::AudioOutputFormat pf{format->nSamplesPerSec, format->nChannels, format->wBitsPerSample};
    m_hWaveOut = m_hSystem ? platform::OpenAudioOutputDevice(m_hSystem, pf) : nullptr;
    ok = m_hWaveOut != nullptr;
  }
  if (!ok) {
    Close();
    return Message(kOpenFailed);
  }
  platform::SetAudioBlockCallback(m_hWaveOut, &WaveOutCallback, this);
  const uint32_t word = platform::GetAudioBlockGain(m_hWaveOut);
  m_nSavedVolume[0] = word & 0xFFFF;
  m_nSavedVolume[1] = word >> 16;
  // Both sides at 0xFFFFFFFF is the initial value: no volume was set, so the device's own gain
  // becomes the master. Otherwise a master set earlier is applied now.
  if (m_nMasterVolume[0] == 0xFFFFFFFFu && m_nMasterVolume[1] == 0xFFFFFFFFu) {
    m_nMasterVolume[0] = m_nSavedVolume[0];
    m_nMasterVolume[1] = m_nSavedVolume[1];
  } else {
    // Sides {0x8000, 0x4000} give the word 0x40008000.
    SetDeviceVolume(Cap16(m_nMasterVolume[0]) | Cap16(m_nMasterVolume[1]) << 16);
  }
  m_fPaused = 0;
  return 0;
}

// Each step tests its own handle, so this also undoes a half-finished Open and does nothing on a
// closed device. It must not run on the task thread, which would wait for its own end.
void EWaveOutDevice::Close() {
  {
    EOutputLock lock(this);
    if (m_hWaveOut) {
      platform::ResetAudioBlocks(m_hWaveOut);
      SetDeviceVolume(Cap16(m_nSavedVolume[0]) | Cap16(m_nSavedVolume[1]) << 16);
      // Closed first: its callback has returned and reads no header after.
      platform::CloseAudioOutputDevice(m_hWaveOut);
      m_hWaveOut = nullptr;
    }
    // Counts down because ReleaseHeader removes the entry; with three headers i takes 2, 1, 0, and
    // the test before the decrement stops the unsigned index at zero.
    for (uint32_t i = m_headers.GetCount(); i-- > 0;) {
      WAVEHDR* header = m_headers[i];
      zslTrace("警告： 解放されていない音声出力バッファがあります。(%08XH)\n",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(header)));
      ReleaseHeader(header);
    }
    if (m_hSystem) platform::CloseAudioOutputSystem(m_hSystem);
    m_hSystem = nullptr;
    if (m_pFormat) zslHeapFree(zslGetGlobalHeap(), m_pFormat, 0);
    m_pFormat = nullptr;
  }
  // Outside the lock: the task thread may be waiting for it in a completion.
  if (m_hTaskThread != platform::kNoHandle) {
    // WM_QUIT ends the loop in TaskLoop. Completions still waiting there find an empty registry
    // and are dropped.
    platform::PostThreadMessage(m_dwTaskThreadId, platform::WM_QUIT, 0, 0);
    platform::WaitForOne(m_hTaskThread, platform::kInfinite);
    platform::CloseHandle(m_hTaskThread);
    m_hTaskThread = platform::kNoHandle;
    m_dwTaskThreadId = 0;
  }
  if (m_hStartedEvent != platform::kNoHandle) platform::CloseHandle(m_hStartedEvent);
  m_hStartedEvent = platform::kNoHandle;
}

void EWaveOutDevice::SetDeviceVolume(uint32_t word) {
  if (m_hWaveOut) platform::SetAudioBlockGain(m_hWaveOut, word);
}

// The stream goes into dwUser before the header is queued, because the completion reads it from
// there. Callers hold the device lock.
bool EWaveOutDevice::WriteHeader(EWaveStreamBuffer* stream, WAVEHDR* header) {
  header->dwUser = reinterpret_cast<uintptr_t>(stream);
  return platform::QueueAudioBlock(m_hWaveOut, header->lpData, header->dwBufferLength, header);
}

// Looks the pointer up before touching it, so an unknown or already released header is neither
// read nor freed. The destructor is called by hand because the header was built with placement
// new; the sound data is left alone.
bool EWaveOutDevice::ReleaseHeader(WAVEHDR* header) {
  const int32_t index = m_headers.Find(header);
  if (index < 0) return false;
  m_headers.RemoveAt(static_cast<uint32_t>(index));
  header->~WAVEHDR();
  zslHeapFree(zslGetGlobalHeap(), header, 0);
  return true;
}

// The header only points at data, which the stream must keep alive until the header is finished.
// Returns null when closed, for null data and for zero length.
WAVEHDR* EWaveOutDevice::AllocateBuffer(EWaveStreamBuffer* stream, void* data, uint32_t length) {
  if (!IsOpen() || !data || length == 0) return nullptr;
  void* block = zslHeapAllocate(zslGetGlobalHeap(), sizeof(WAVEHDR), 0);
  if (!block) return nullptr;
  auto* header = new (block) WAVEHDR;
  header->lpData = static_cast<uint8_t*>(data);
  header->dwBufferLength = length;
  header->dwBytesRecorded = length;
  header->dwUser = reinterpret_cast<uintptr_t>(stream);
  EOutputLock lock(this);
  m_headers.Add(header);
  return header;
}

ZSLResult EWaveOutDevice::FreeBuffer(WAVEHDR* header) {
  if (!IsOpen()) return Message(kNotOpen);
  EOutputLock lock(this);
  return ReleaseHeader(header) ? 0 : Message(kBadHeader);
}

ZSLResult EWaveOutDevice::PlayBuffer(EWaveStreamBuffer* stream, WAVEHDR* header) {
  if (!IsOpen()) return Message(kNotOpen);
  if (!header) return Message(kBadHeader);
  // Held over both writes: OnBufferDone needs the same lock, so a first header that ends at once
  // cannot fetch a piece ahead of the second.
  EOutputLock lock(this);
  if (m_headers.Find(header) < 0) return Message(kBadHeader);
  if (!WriteHeader(stream, header)) return 1;
  // Two headers queued per stream: the next one follows at once.
  if (stream) {
    if (WAVEHDR* next = stream->GetNextBuffer(this)) WriteHeader(stream, next);
  }
  return 0;
}

// Empties the device's whole queue, whichever stream is passed.
ZSLResult EWaveOutDevice::StopStream(EWaveStreamBuffer*) {
  if (!IsOpen()) return Message(kNotOpen);
  platform::ResetAudioBlocks(m_hWaveOut);
  // The reset's completions are posted to the task thread: none may reach
  // a stream its owner deletes once this returns.
  SyncTaskThread();
  return 0;
}

void EWaveOutDevice::ForgetStream(EWaveStreamBuffer* stream) {
  if (!stream) return;
  // Taking the lock also waits out a completion that is calling the stream right now.
  EOutputLock lock(this);
  for (uint32_t i = 0; i < m_headers.GetCount(); ++i)
    if (m_headers[i]->dwUser == reinterpret_cast<uintptr_t>(stream)) m_headers[i]->dwUser = 0;
}

// Posts an event behind the waiting messages; once the task thread sets it, those before it are
// done. On the task thread itself the wait could never end, so it returns at once.
void EWaveOutDevice::SyncTaskThread() {
  if (m_hTaskThread == platform::kNoHandle || platform::CurrentThreadId32() == m_dwTaskThreadId) return;
  const platform::Handle done = platform::CreateEvent(true, false);
  if (done == platform::kNoHandle) return;
  if (platform::PostThreadMessage(m_dwTaskThreadId, kTaskSyncMessage, done, 0))
    platform::WaitForOne(done, platform::kInfinite);
  platform::CloseHandle(done);
}

// The flag is kept per stream, but the pause stops the whole device.
ZSLResult EWaveOutDevice::PauseStream(EWaveStreamBuffer* stream) {
  if (stream) stream->m_fPaused = 1;
  return PauseDevice();
}

ZSLResult EWaveOutDevice::RestartStream(EWaveStreamBuffer* stream) {
  if (stream) stream->m_fPaused = 0;
  return RestartDevice();
}

ZSLResult EWaveOutDevice::PauseDevice() {
  if (!IsOpen()) return Message(kNotOpen);
  platform::PauseAudioBlocks(m_hWaveOut, true);
  m_fPaused = 1;
  return 0;
}

ZSLResult EWaveOutDevice::RestartDevice() {
  if (!IsOpen()) return Message(kNotOpen);
  if (m_fPaused) {
    platform::PauseAudioBlocks(m_hWaveOut, false);
    m_fPaused = 0;
  }
  return 0;
}

uint64_t EWaveOutDevice::GetPlayingPosition(EWaveStreamBuffer*) {
  return IsOpen() ? platform::GetAudioBlockPosition(m_hWaveOut) : 0;
}

ZSLResult EWaveOutDevice::GetVolume(uint32_t* pair) {
  if (pair) {
    pair[0] = m_nMasterVolume[0];
    pair[1] = m_nMasterVolume[1];
  }
  return 0;
}

ZSLResult EWaveOutDevice::SetVolume(const uint32_t* pair) {
  if (!pair) return 0;
  EOutputLock lock(this);
  m_nMasterVolume[0] = pair[0];
  m_nMasterVolume[1] = pair[1];
  // While closed the pair is only stored, uncapped; Open applies it.
  if (!IsOpen()) return 0;
  EWaveStreamBuffer* stream =
      m_headers.GetCount() ? reinterpret_cast<EWaveStreamBuffer*>(m_headers[0]->dwUser) : nullptr;
  if (stream) {
    // The stream's own pair again, scaled by the new master volume.
    const float volume[2] = {stream->m_fVolume[0], stream->m_fVolume[1]};
    return SetStreamVolume(stream, volume);
  }
  m_nMasterVolume[0] = Cap16(m_nMasterVolume[0]);
  m_nMasterVolume[1] = Cap16(m_nMasterVolume[1]);
  SetDeviceVolume(m_nMasterVolume[0] | m_nMasterVolume[1] << 16);
  return 0;
}

ZSLResult EWaveOutDevice::GetStreamVolume(EWaveStreamBuffer* stream, float* pair) {
  if (stream && pair) {
    pair[0] = stream->m_fVolume[0];
    pair[1] = stream->m_fVolume[1];
  }
  return 0;
}

ZSLResult EWaveOutDevice::SetStreamVolume(EWaveStreamBuffer* stream, const float* pair) {
  if (!stream || !pair) return 0;
  EOutputLock lock(this);
  stream->m_fVolume[0] = pair[0];
  stream->m_fVolume[1] = pair[1];
  if (IsOpen()) {
    uint32_t side[2];
    for (int i = 0; i < 2; ++i) {
      // Gain is master times stream volume, cut to a whole number, sign ignored: 0x8000 at 0.5 or
      // -0.5 gives 0x4000, and 0xFFFF at 1.5 is capped to 0xFFFF.
      const double v = std::fabs(std::trunc(static_cast<double>(m_nMasterVolume[i]) * pair[i]));
      // No number is silent (as in the mixer), not a conversion without a value.
      side[i] = std::isnan(v) ? 0 : v >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(v);
    }
    SetDeviceVolume(side[0] | side[1] << 16);
  }
  return 0;
}

uint32_t EWaveOutDevice::TaskLoop() {
  platform::ThreadMessage message;
  while (platform::GetMessage(&message, nullptr, 0, 0)) {
    if (!message.window && message.message == kBufferDoneMessage)
      OnBufferDone(reinterpret_cast<WAVEHDR*>(message.wParam));
    if (!message.window && message.message == kTaskSyncMessage) platform::SetEvent(message.wParam);
  }
  return 0;
}

void EWaveOutDevice::OnBufferDone(WAVEHDR* header) {
  EOutputLock lock(this);
  bool registered = false;
  // Compares pointers only, since the header may have been freed while its message waited.
  for (uint32_t i = m_headers.GetCount(); i-- > 0;) {
    if (m_headers[i] == header) {
      registered = true;
      break;
    }
  }
  if (!registered) return;
  auto* stream = reinterpret_cast<EWaveStreamBuffer*>(header->dwUser);
  if (!stream) return;
  // The next piece is queued before the stream hears of this one: the queue stays filled, and
  // GetNextBuffer can mark the end that the stream's OnBufferDone then checks.
  if (m_hWaveOut) {
    if (WAVEHDR* next = stream->GetNextBuffer(this)) WriteHeader(stream, next);
  }
  stream->OnBufferDone(header, header->lpData, header->dwBufferLength);
}

uint32_t EWaveOutDevice::TaskThreadProc(void* device) {
  auto* self = static_cast<EWaveOutDevice*>(device);
  qlnInitializeTask();
  // Must come before the event is set, as Open goes on from there to a device whose callback posts
  // here.
  platform::EnsureMessageQueue();
  platform::SetEvent(self->m_hStartedEvent);
  const uint32_t result = self->TaskLoop();
  qlnCloseTask();
  return result;
}

// Takes no lock, so Close can hold the device lock while it waits for this callback to return.
// Close clears the thread id only after the device is closed.
void EWaveOutDevice::WaveOutCallback(void* device, void* header) {
  platform::PostThreadMessage(static_cast<EWaveOutDevice*>(device)->m_dwTaskThreadId, kBufferDoneMessage,
                              reinterpret_cast<uintptr_t>(header), 0);
}
