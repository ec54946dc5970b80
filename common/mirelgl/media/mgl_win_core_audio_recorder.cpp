/*
 * Captures in the format the device delivers and leaves all conversion to Read, on the caller's
 * thread. Start launches a thread that executes Run, which polls the device and appends raw frames
 * to m_queue; Read peeks at them, converts, consumes and resamples. m_cs is held for each access
 * to the queue made by these two. Stop ends the thread before it stops the device, and Close calls
 * Stop before releasing the device.
 */
#include "common/mirelgl/media/mgl_win_core_audio_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace MirelGL {

ZSLRuntimeClass MGLWinCoreAudioRecorder::m_RuntimeClass = {
    "MirelGL::MGLWinCoreAudioRecorder", &MGLSoundRecorderInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLWinCoreAudioRecorder::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWinCoreAudioRecorder::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The class has two bases, but its runtime record links to the recorder interface alone, so
// SProcedure has to be matched separately.
bool MGLWinCoreAudioRecorder::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &SProcedure::m_RuntimeClass;
}
// Classes on the recorder chain get this; a request for the SProcedure side is answered through
// AsObjectPointer, and anything else gives null.
ZSLObject* MGLWinCoreAudioRecorder::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return SProcedure::IsProcedureRecord(rc) ? AsObjectPointer() : nullptr;
}

namespace {

// Largest piece moved from the device to the queue at a time.
constexpr uint32_t kCapturePiece = 0x10000;

int16_t FloatTo16(float v) {
  // NaN would pass through the clamp, and converting it to an integer is undefined. Other values
  // are limited after scaling: 0.5 gives 16384, -1.0 gives -32768, and 1.0 scales to 32768 and is
  // held at 32767.
  if (!(v == v)) return 0;  // NaN
  const double s = std::nearbyint(static_cast<double>(v) * 32768.0);
  return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}

// floor(frames x to / from) without overflow.
uint64_t Scale(uint64_t frames, uint32_t to, uint32_t from) {
  // The product is formed in 128 bits, then truncated: 100 frames from 44100 to 48000 Hz give 108
  // (108.8). The divisor must not be 0; Read checks both frequencies before calling.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(frames) * to / from);
}

}  // namespace

MGLWinCoreAudioRecorder::~MGLWinCoreAudioRecorder() { Close(); }

uint32_t MGLWinCoreAudioRecorder::EnumerateDevices(char16_t* nameBuffer, uint32_t length) {
  uint32_t used = 0;
  uint32_t count = 0;
  for (platform::AudioCaptureFlow flow : {platform::AudioCaptureFlow::capture, platform::AudioCaptureFlow::monitor}) {
    std::vector<std::u16string> names;
    platform::ListAudioCaptureDevices(flow, &names);
    for (const std::u16string& name : names) {
      // Returns instead of leaving just the inner loop: going on to the monitor sources would give
      // them indices that Open takes for capture devices.
      if (!MGLPackDeviceName(nameBuffer, length, used, name.data(), static_cast<uint32_t>(name.size()))) return count;
      ++count;
    }
  }
  return count;
}

int32_t MGLWinCoreAudioRecorder::Open(uint32_t device, const MGLSoundFormat* format) {
  Close();
  if (!format) return 1;
  const uint32_t captures = platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::capture);
  // Indices past the capture devices select monitor sources. With 2 capture devices, index 1 is a
  // capture device and index 3 is monitor source 1.
  const bool loopback = device >= captures;
  platform::AudioCaptureFormat obtained{};
  // No wanted format and no callback are passed: the device reports its own format in obtained,
  // and Run fetches the data by polling.
  m_pDevice = platform::OpenAudioCaptureDevice(
      loopback ? platform::AudioCaptureFlow::monitor : platform::AudioCaptureFlow::capture,
      loopback ? device - captures : device, nullptr, nullptr, nullptr, &obtained);
  if (!m_pDevice) return 1;
  m_fmtDevice.format = obtained.isFloat ? MGLSoundFormat::formatFloat32 : MGLSoundFormat::formatLinearPCM;
  m_fmtDevice.frequency = obtained.sampleRate;
  m_fmtDevice.channels = obtained.channels;
  m_fmtDevice.bitsPerSample = obtained.bitsPerSample;
  m_bLoopback = loopback;
  m_fmtRequested = *format;
  m_bOpened = true;
  return 0;
}

void MGLWinCoreAudioRecorder::OpenForTest(const MGLSoundFormat& device, const MGLSoundFormat& requested) {
  Close();
  m_fmtDevice = device;
  m_fmtRequested = requested;
  m_bOpened = true;
}

void MGLWinCoreAudioRecorder::AppendDeviceDataForTest(const void* data, uint32_t bytes) {
  MSystem::SCriticalSection::AutoLock lock(&m_cs);
  m_queue.Write(data, bytes);
}

int32_t MGLWinCoreAudioRecorder::Close() {
  Stop();
  if (m_pDevice) {
    platform::CloseAudioCaptureDevice(m_pDevice);
    m_pDevice = nullptr;
  }
  m_bOpened = false;
  m_bLoopback = false;
  return 0;
}

// The size is ignored because the queue is filled by polling; the result just tells whether the
// recorder is open.
int32_t MGLWinCoreAudioRecorder::PrepareStream(uint32_t) { return m_bOpened ? 0 : 1; }

int32_t MGLWinCoreAudioRecorder::Start(int64_t /*flags*/) {
  if (!m_bOpened) return 1;
  if (m_bRecording) return 0;
  if (m_pDevice && !platform::StartAudioCapture(m_pDevice)) return 1;
  // Cleared before the thread begins, or a flag left from the last Stop would end Run at once.
  // Both counters restart together because Read derives one from the other.
  m_bStopRequest = false;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    m_nConsumed = 0;
    m_nProduced = 0;
  }
  m_pThread = new MSystem::SThread;
  // If the thread cannot begin, the device is stopped again and m_bRecording stays false, so a
  // failed Start leaves nothing running.
  if (m_pThread->BeginThread(this) != 0) {
    delete m_pThread;
    m_pThread = nullptr;
    if (m_pDevice) platform::StopAudioCapture(m_pDevice);
    return 1;
  }
  m_bRecording = true;
  return 0;
}

int32_t MGLWinCoreAudioRecorder::Stop() {
  if (!m_bRecording) return 0;
  // The thread must be gone before its object is deleted and the device stopped, since Run uses
  // the device. m_cs must not be held during the wait: Run takes it for each piece and could never
  // finish.
  m_bStopRequest = true;
  m_pThread->Wait(-1);
  m_pThread->Close();
  delete m_pThread;
  m_pThread = nullptr;
  if (m_pDevice) platform::StopAudioCapture(m_pDevice);
  m_bRecording = false;
  return 0;
}

int32_t MGLWinCoreAudioRecorder::GetVolume(float*, uint32_t) { return 1; }
int32_t MGLWinCoreAudioRecorder::SetVolume(const float*, uint32_t) { return 1; }

int32_t MGLWinCoreAudioRecorder::Run() {
  const uint32_t frameBytes = static_cast<uint32_t>(m_fmtDevice.GetFrameBytes());
  while (!m_bStopRequest) {
    if (m_pDevice && frameBytes) {
      uint32_t ready = platform::GetQueuedAudioCaptureSize(m_pDevice);
      // Leaves an incomplete frame with the device for a later poll: with 8-byte frames, 1003
      // ready bytes count as 1000.
      ready -= ready % frameBytes;
      while (ready && !m_bStopRequest) {
        // The limit is itself cut to whole frames: 6-byte frames give 65532 instead of 65536. A
        // frame larger than the limit makes it 0, and then one frame is moved.
        uint32_t piece = std::min(ready, kCapturePiece - kCapturePiece % frameBytes);
        if (piece == 0) piece = frameBytes;
        // Locked per piece rather than for the whole backlog, so Read can get in between pieces.
        MSystem::SCriticalSection::AutoLock lock(&m_cs);
        unsigned char* p = m_queue.PutBuffer(piece);
        const uint32_t got = platform::DequeueAudioCapture(m_pDevice, p, piece);
        // The queue must hold whole frames, because Read divides what it peeks by the frame size.
        // A short delivery ends this round and the loop goes back to sleeping.
        m_queue.CommitBuffer(got - got % frameBytes);
        if (got < piece) break;
        ready -= piece;
      }
    }
    platform::Sleep(kPollMs);
  }
  return 0;
}

// Called by Read with m_cs held, as src points into the queue. Channels are picked, not mixed:
// stereo recorded as mono keeps the first channel. A sample size without a case below yields
// silence.
void MGLWinCoreAudioRecorder::ConvertFrames(const uint8_t* src, uint32_t n) {
  const uint32_t outChannels = m_fmtRequested.channels;
  const uint32_t devChannels = m_fmtDevice.channels;
  const uint32_t bytesPerSample = m_fmtDevice.bitsPerSample / 8;
  const size_t frameBytes = size_t{devChannels} * bytesPerSample;
  int16_t* out = m_bufConverted.GetBuffer(n * outChannels);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* frame = src + i * frameBytes;
    for (uint32_t c = 0; c < outChannels; ++c) {
      // A channel the device lacks repeats its last one (mono is doubled).
      const uint8_t* p = frame + size_t{std::min(c, devChannels - 1)} * bytesPerSample;
      int16_t s = 0;
      switch (m_fmtDevice.bitsPerSample) {
        // 8-bit samples are unsigned with 128 as silence: 128 gives 0, 0 gives -32768 and 255
        // gives 32512.
        case 8: s = static_cast<int16_t>((p[0] - 128) * 256); break;
        case 16: s = static_cast<int16_t>(p[0] | (p[1] << 8)); break;
        // Keeps the upper 16 bits of the little-endian sample, so 0x123456 becomes 0x1234.
        case 24: s = static_cast<int16_t>(p[1] | (p[2] << 8)); break;
        case 32:
          if (m_fmtDevice.format == MGLSoundFormat::formatFloat32) {
            float f;
            // Copied bytewise because the sample need not be aligned for a float.
            std::memcpy(&f, p, 4);
            s = FloatTo16(f);
          } else {
            s = static_cast<int16_t>(p[2] | (p[3] << 8));
          }
          break;
        default: break;
      }
      out[size_t{i} * outChannels + c] = s;
    }
  }
}

uint32_t MGLWinCoreAudioRecorder::Read(void* buffer, uint32_t bytes) {
  if (!m_bOpened) return 0;
  const uint64_t outFrameBytes = m_fmtRequested.GetFrameBytes();
  const uint64_t devFrameBytes = m_fmtDevice.GetFrameBytes();
  if (outFrameBytes == 0 || devFrameBytes == 0 || m_fmtRequested.frequency == 0 || m_fmtDevice.frequency == 0)
    return 0;
  const uint32_t outChannels = m_fmtRequested.channels;
  const uint64_t outFrames = bytes / outFrameBytes;
  // Device frames needed to fill the buffer: 480 output frames at 48000 Hz take 441 frames from a
  // 44100 Hz device.
  const uint64_t wanted = Scale(outFrames, m_fmtDevice.frequency, m_fmtRequested.frequency);
  uint32_t n = 0;
  uint64_t m = 0;
  {
    MSystem::SCriticalSection::AutoLock lock(&m_cs);
    // At most what one ConsumeBuffer can drop.
    const uint64_t limit = std::min<uint64_t>(wanted, INT32_MAX / devFrameBytes);
    uint32_t peek = static_cast<uint32_t>(limit * devFrameBytes);
    const unsigned char* src = peek ? m_queue.PeekContiguous(peek) : nullptr;
    n = src ? static_cast<uint32_t>(peek / devFrameBytes) : 0;
    // The running total is converted, not this read alone, so rounding losses do not add up. From
    // 44100 to 48000 Hz, two reads of 100 frames bring the total to 108, then 217; the second
    // therefore yields 109 frames.
    uint64_t target = Scale(m_nConsumed + n, m_fmtRequested.frequency, m_fmtDevice.frequency);
    // Never more output frames than the caller has room for.
    while (n && target > m_nProduced && target - m_nProduced > outFrames) {
      --n;
      target = Scale(m_nConsumed + n, m_fmtRequested.frequency, m_fmtDevice.frequency);
    }
    // Frames too few to make one output frame stay queued: going from 48000 to 8000 Hz, 3 frames
    // give floor(0.5) = 0 and wait for more.
    if (n == 0 || target <= m_nProduced) return 0;
    m = target - m_nProduced;
    // Conversion must precede ConsumeBuffer, since src still refers to the queued bytes.
    ConvertFrames(src, n);
    m_queue.ConsumeBuffer(static_cast<int32_t>(n * devFrameBytes));
    m_nConsumed += n;
    m_nProduced += m;
  }
  // Each channel resampled from n to m frames, 32.32 fixed point, with the
  // top 8 bits of the fraction as the weight.
  const int16_t* s = m_bufConverted.GetData();
  int16_t* r = m_bufResampled.GetBuffer(static_cast<uint32_t>(m * outChannels));
  // Dividing by m keeps the last position below n - 1, so frame k + 1 exists: for n = 441 and m =
  // 480 the last position is about 439.08. With n = 1 the step is 0, the weight stays 0 and the
  // next frame is never touched.
  const uint64_t step = (uint64_t{n - 1} << 32) / m;
  for (uint32_t c = 0; c < outChannels; ++c) {
    uint64_t position = 0;
    for (uint64_t i = 0; i < m; ++i, position += step) {
      const uint64_t k = position >> 32;
      const int32_t f = static_cast<int32_t>((position >> 24) & 255);
      int32_t v = s[k * outChannels + c];
      // A weight of 128 is halfway: between 1000 and 2000 it gives 1000 + (1000 * 128 >> 8) =
      // 1500.
      if (f) v += ((s[(k + 1) * outChannels + c] - v) * f) >> 8;
      r[i * outChannels + c] = static_cast<int16_t>(v);
    }
  }
  const uint32_t total = static_cast<uint32_t>(m * outFrameBytes);
  auto* out = static_cast<uint8_t*>(buffer);
  switch (m_fmtRequested.bitsPerSample) {
    case 16: std::memcpy(out, r, total); return total;
    case 8:
      // Takes the high byte and moves silence to 128; the cast drops the carry. So 0 gives 128,
      // 32767 gives 255, and -32768 gives 128 + 128 = 256, stored as 0.
      for (uint64_t i = 0; i < m * outChannels; ++i) out[i] = static_cast<uint8_t>((static_cast<uint16_t>(r[i]) >> 8) + 128);
      return total;
    default: return 0;  // the frames taken are dropped
  }
}

}  // namespace MirelGL
