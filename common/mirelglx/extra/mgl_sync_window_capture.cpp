#include "common/mirelglx/extra/mgl_sync_window_capture.h"

#include <cstring>

#include "common/mirelgl/media/mgl_sound_mixer_line_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/window/mgl_image_dib_section.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/window_present.h"
#include "system/mgl_abstract_window.h"
#include "system/s_date_time.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"

namespace MirelGL {

ZSLRuntimeClass MGLSyncWindowCapture::m_RuntimeClass = {"MirelGL::MGLSyncWindowCapture", &ZSLObject::m_RuntimeClass,
                                                        nullptr};
const ZSLRuntimeClass* MGLSyncWindowCapture::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLSyncWindowCapture::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLSyncWindowCapture::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SProcedure::IsProcedureRecord(rc);
}
ZSLObject* MGLSyncWindowCapture::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return MSystem::SProcedure::IsProcedureRecord(rc) ? AsObjectPointer() : nullptr;
}

MGLSyncWindowCapture::~MGLSyncWindowCapture() { End(); }

int32_t MGLSyncWindowCapture::Begin(uint32_t flags, int32_t interval, const MGLImageInfo& image,
                                    const MGLSoundFormat& format) {
  if (m_running) return 1;
  return BeginCapture(flags, interval, image, format);
}

int32_t MGLSyncWindowCapture::BeginCapture(uint32_t flags, int32_t interval, const MGLImageInfo& image,
                                           const MGLSoundFormat& format) {
  // Each of these would divide by zero or describe no frame at all.
  if (interval <= 0 || image.width <= 0 || image.height <= 0 || image.depth == 0 || format.channels == 0 ||
      format.bitsPerSample == 0 || format.frequency == 0)
    return 1;
  m_stopRequested = false;
  m_flags = flags;
  m_interval = interval;
  const int32_t words[9] = {int32_t(image.format), int32_t(image.depth), image.width, image.height, 0, 0, 0,
                            image.pitchPixel, image.pitchLine};
  std::memcpy(m_imageInfo, words, sizeof(words));
  m_width = image.width;
  m_height = image.height;
  m_soundFormat = format;
  m_soundFormatMixer = format;
  m_mixer.SetFormat(format);
  m_status = 0;
  m_frames = 0;
  m_thread.Close();
  if (m_thread.BeginThread(this) != 0) return 1;
  m_running = true;
  MGLSoundPlayer::SetPlayerCreator(&MGLSyncWindowCapture::CreateMixerLinePlayer, this);
  return 0;
}

int32_t MGLSyncWindowCapture::End() {
  if (!m_running) return 0;
  m_stopRequested = true;
  m_thread.Wait(-1);
  m_thread.Close();
  m_running = false;
  MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr);
  return 0;
}

MGLSoundPlayerInterface* MGLSyncWindowCapture::CreateMixerLinePlayer(void* capture) {
  auto* self = static_cast<MGLSyncWindowCapture*>(capture);
  if (!self) return nullptr;
  auto* line = new MGLSoundMixerLinePlayer(&self->m_mixer);
  if (!line) return nullptr;
  const float volumes[2] = {1.0f, 1.0f};
  line->SetVolume(volumes, 2);
  return line;
}

bool MGLSyncWindowCapture::CopyClientArea(MGLImage& image) {
  MGLAbstractWindow* window = m_window ? m_window->GetWindow() : nullptr;
  auto handle = static_cast<platform::WindowHandle>(window ? window->GetWindowHandle() : nullptr);
  platform::PixelImage client;
  if (!handle || !platform::ReadClientPixels(handle, &client)) return false;
  // Into the image's bitmap attachment (made on first use), then committed
  // into the image's own pixels; the window is not asked to paint again.
  MGLImageWin32DIBitmap* dib = mglFindImageWin32DIBitmap(&image);
  if (!dib) return false;
  image.FlushBufferInterfaces();
  if (!dib->GetSectionPixels()) return false;
  MGLImageBuffer section = dib->GetSectionBuffer();
  section.interfaces = nullptr;
  const int32_t width = client.width < m_width ? client.width : m_width;
  const int32_t height = client.height < m_height ? client.height : m_height;
  if (width <= 0 || height <= 0) return false;
  MGLImageBuffer from;
  from.info.format = formatARGB;
  from.info.depth = 32;
  from.info.width = width;
  from.info.height = height;
  from.info.pitchPixel = 4;
  from.info.pitchLine = client.width * 4;
  from.pixels = reinterpret_cast<uint8_t*>(client.pixels.data());
  if (mglConvertImageBuffer(&section, &from, 0, 0, nullptr) != mglResultOK) return false;
  MGLImageBuffer* buffer = image.GetBuffer();
  const MGLImageRect whole(0, 0, m_width, m_height);
  dib->InvalidateRect(buffer, &whole);
  return dib->Reload(buffer, &whole) == 0;
}

bool MGLSyncWindowCapture::PassSound(bool all) {
  const uint32_t queued = m_mixer.GetOutputLength();
  if (queued == 0 || (!all && queued <= kSoundPieceBytes)) return true;
  uint8_t* data = m_sound.GetBuffer(queued);
  const uint32_t got = m_mixer.ReadOutput(data, queued);
  const uint64_t frameBytes = m_soundFormat.GetFrameBytes();
  const uint32_t frames = frameBytes ? uint32_t(got / frameBytes) : 0;
  if (!m_audioOut || frames == 0) return true;
  return m_audioOut->WriteAudio(data, frames) == frames;
}

int32_t MGLSyncWindowCapture::Run() {
  const bool drive = !(m_flags & flagNoDriveWindow);
  MGLAbstractWindow* system = m_window ? m_window->GetWindow() : nullptr;
  MSystem::SStopWatch::SetGlobalClockMode(true);
  MGLMouseInterface* mouse = nullptr;
  if (drive && system) {
    system->LockWindow(-1);
    mouse = system->SetMouseInterface(nullptr);
    system->UnlockWindow();
  }
  MGLImage image;
  const bool haveImage = image.CreateImage(m_width, m_height, uint32_t(m_imageInfo[0]), uint32_t(m_imageInfo[1]), 0) == 0;
  int64_t carry = 0;
  while (!m_stopRequested) {
    const uint64_t t0 = platform::TickCount64();
    if (drive && m_window) {
      MSystem::SSystemHold lock;
      m_window->UpdateFrame(uint32_t(m_interval));
    }
    m_mixer.Mix(uint32_t(m_interval));
    if (drive && system) {
      MGLAbstractWindow::UpdateParameter parameter = {};
      system->UpdateWindow(&parameter);
    }
    MSystem::SStopWatch::AddGlobalClock(m_interval);
    if (haveImage) CopyClientArea(image);
    if (m_videoOut && haveImage) {
      MGLImageBuffer frame;
      MGLImageBufferLock lock(&image, frame, MGLImageObject::lockRead);
      if (!lock.IsLocked() || m_videoOut->WriteFrame(frame.info, frame.pixels) != 0) {
        m_status = 1;
        break;
      }
    }
    ++m_frames;
    if (!PassSound(false)) {
      m_status = 1;
      break;
    }
    if (!(m_flags & flagNoRealTime)) {
      // The frame takes the interval; lateness of up to one interval is
      // made up in the next one.
      const int64_t elapsed = int64_t(platform::TickCount64() - t0);
      const int64_t wait = m_interval - elapsed - carry;
      if (wait > 0) platform::Sleep(uint32_t(wait));
      const int64_t late = elapsed + carry - m_interval;
      carry = late < m_interval ? (late > 0 ? late : 0) : m_interval;
    }
  }
  if (m_status == 0 && !PassSound(true)) m_status = 1;
  MSystem::SStopWatch::SetGlobalClockMode(false);
  if (drive && system) {
    system->LockWindow(-1);
    system->SetMouseInterface(mouse);
    system->UnlockWindow();
  }
  return 0;
}

}  // namespace MirelGL
