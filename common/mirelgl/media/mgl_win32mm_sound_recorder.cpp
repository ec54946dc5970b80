/*
 * Records by letting the device push data: OnData collects the bytes in a half buffer, FlushHalf
 * moves them to m_queue and Read drains that. Open must succeed first, since it sets the frame
 * size PrepareStream rounds to; Start calls PrepareStream itself if no size was set. The callback
 * and the caller's methods meet at m_cs, which covers the queue and the fill position. Methods
 * with a status result return 0 for success and 1 for failure.
 */
#include "common/mirelgl/media/mgl_win32mm_sound_recorder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWin32MMSoundRecorder, "MirelGL::MGLWin32MMSoundRecorder")

MGLWin32MMSoundRecorder::~MGLWin32MMSoundRecorder() { Close(); }

uint32_t MGLWin32MMSoundRecorder::EnumerateDevices(char16_t* nameBuffer, uint32_t length) {
  std::vector<std::u16string> names;
  platform::ListAudioCaptureDevices(platform::AudioCaptureFlow::capture, &names);
  uint32_t used = 0;
  uint32_t count = 0;
  for (const std::u16string& name : names) {
    // Stops at the first name that is refused, so the count covers an unbroken run from device 0
    // and the indices still suit Open.
    if (!MGLPackDeviceName(nameBuffer, length, used, name.data(), static_cast<uint32_t>(name.size()))) break;
    ++count;
  }
  return count;
}

int32_t MGLWin32MMSoundRecorder::Open(uint32_t device, const MGLSoundFormat* format) {
  Close();
  // The upper bounds protect the 16-bit casts below: 65537 channels would otherwise be narrowed to
  // 1.
  if (!format || format->channels == 0 || format->channels > 0xFFFF || format->bitsPerSample > 0xFFFF) return 1;
  platform::AudioCaptureFormat wanted{format->frequency, static_cast<uint16_t>(format->channels),
                                      static_cast<uint16_t>(format->bitsPerSample), false};
  m_pDevice = platform::OpenAudioCaptureDevice(platform::AudioCaptureFlow::capture, device, &wanted, &OnData, this,
                                               nullptr);
  if (!m_pDevice) return 1;
  m_nBlockAlign = format->channels * (format->bitsPerSample / 8);
  m_nSamplesPerSec = format->frequency;
  return 0;
}

// Stops before closing, so the device is idle when released. Bytes nobody has read are discarded;
// without an open device this just empties the queue.
int32_t MGLWin32MMSoundRecorder::Close() {
  if (m_bRecording) Stop();
  if (m_pDevice) {
    platform::CloseAudioCaptureDevice(m_pDevice);
    m_pDevice = nullptr;
  }
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  m_queue.Clear();
  return 0;
}

int32_t MGLWin32MMSoundRecorder::PrepareStream(uint32_t bytes) {
  if (!m_pDevice) return 1;
  // Two halves must fit the 32-bit buffer size.
  bytes = std::min(bytes, UINT32_MAX / 2);
  // Rounds down to whole frames: with 16-bit stereo (4 bytes a frame) 4098 becomes 4096. A request
  // of 0, or of less than one frame, takes the default instead: at 44100 Hz that is 4 * 2756 =
  // 11024 bytes.
  uint32_t half = bytes - bytes % m_nBlockAlign;
  if (half == 0) half = m_nBlockAlign * (m_nSamplesPerSec / 16);
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  m_nHalfBytes = half;
  m_bufCapture.SetLength(2 * half);
  return 0;
}

// Does not depend on recording being active, so what Stop flushed can still be read until Close
// clears the queue.
uint32_t MGLWin32MMSoundRecorder::Read(void* buffer, uint32_t bytes) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  return m_queue.Read(buffer, bytes);
}

int32_t MGLWin32MMSoundRecorder::Start(int64_t /*flags*/) {
  if (!m_pDevice) return 1;
  if (m_bRecording) return 0;
  // Without PrepareStream the halves take a sixteenth of a second each.
  if (m_nHalfBytes == 0) PrepareStream(0);
  {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    m_iHalf = 0;
    m_nFilled = 0;
  }
  // Set before the device starts because OnData discards everything while the flag is false; the
  // first callback could otherwise lose its data. A failed start takes it back.
  m_bRecording = true;
  if (!platform::StartAudioCapture(m_pDevice)) {
    m_bRecording = false;
    return 1;
  }
  ++m_nQueueCount;
  return 0;
}

int32_t MGLWin32MMSoundRecorder::Stop() {
  if (!m_pDevice) return 1;
  if (!m_bRecording) return 0;
  // The flag stays true until the device has been stopped, so data delivered up to then are still
  // accepted. The flush comes last to pick up the unfinished half.
  platform::StopAudioCapture(m_pDevice);
  m_bRecording = false;
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  FlushHalf();
  return 0;
}

int32_t MGLWin32MMSoundRecorder::GetVolume(float* volumes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) volumes[i] = 1.0f;
  return 0;
}

int32_t MGLWin32MMSoundRecorder::SetVolume(const float*, uint32_t) { return 1; }

void MGLWin32MMSoundRecorder::FlushHalf() {
  // With nothing filled no bytes are written, but the current half still changes. The caller must
  // hold m_cs.
  if (m_nFilled) m_queue.Write(m_bufCapture.GetData() + size_t{m_iHalf} * m_nHalfBytes, m_nFilled);
  m_nFilled = 0;
  m_iHalf ^= 1;
}

void MGLWin32MMSoundRecorder::OnData(void* context, const void* data, uint32_t bytes) {
  auto* self = static_cast<MGLWin32MMSoundRecorder*>(context);
  MSystem::SCriticalSection::AutoLock lock(&self->m_cs);
  if (!self->m_bRecording || self->m_nHalfBytes == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes) {
    // One callback may span several halves. With halves of 4096 bytes and 4000 filled, 300 new
    // bytes split into 96, which complete and flush this half, and 204, which start the other.
    const uint32_t n = std::min(bytes, self->m_nHalfBytes - self->m_nFilled);
    std::memcpy(self->m_bufCapture.GetData() + size_t{self->m_iHalf} * self->m_nHalfBytes + self->m_nFilled, p, n);
    self->m_nFilled += n;
    p += n;
    bytes -= n;
    if (self->m_nFilled == self->m_nHalfBytes) self->FlushHalf();
  }
}

}  // namespace MirelGL
