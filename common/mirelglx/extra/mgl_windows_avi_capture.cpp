#include "common/mirelglx/extra/mgl_windows_avi_capture.h"

#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"

namespace MirelGL {

ZSLRuntimeClass MGLWindowsAVICapture::m_RuntimeClass = {"MirelGL::MGLWindowsAVICapture",
                                                        &MGLSyncWindowCapture::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLWindowsAVICapture::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWindowsAVICapture::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLWindowsAVICapture::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MSystem::SProcedure::IsProcedureRecord(rc);
}
ZSLObject* MGLWindowsAVICapture::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return MSystem::SProcedure::IsProcedureRecord(rc) ? AsObjectPointer() : nullptr;
}

namespace {

// The client size of the sprite window's system window, read on its UI
// thread (at once when no UI thread takes the call).
class ClientSizeProcedure : public MSystem::SSyncProcedure {
 public:
  explicit ClientSizeProcedure(MGLAbstractWindow* window) : SSyncProcedure(nullptr, false), m_window(window) {}
  int32_t Run() override {
    m_result = m_window->GetWindowClientRect(&m_rect);
    return 0;
  }
  MGLAbstractWindow* m_window;
  MGLImageRect m_rect;
  int32_t m_result = 1;
};

}  // namespace

MGLWindowsAVICapture::~MGLWindowsAVICapture() { Stop(); }

int32_t MGLWindowsAVICapture::Start(MGLWindowSprite* window, const char16_t* path, bool chooseCompressor,
                                    uint32_t flags, uint32_t framesPerSecond, const MGLSoundFormat* format) {
  if (IsRunning()) return 1;
  MGLAbstractWindow* system = window ? window->GetWindow() : nullptr;
  // Without frames per second, a client area or a sound format there is
  // nothing to record (and the frame interval would divide by zero).
  if (!system || !path || !format || framesPerSecond == 0) return 1;
  ClientSizeProcedure size(system);
  if (system->PostUIThread(&size) == 0) {
    size.Wait(-1);
  } else {
    size.Run();
  }
  if (size.m_result != 0 || size.m_rect.w <= 0 || size.m_rect.h <= 0) return 1;
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 24;
  info.width = size.m_rect.w;
  info.height = size.m_rect.h;
  info.pitchPixel = 3;
  info.pitchLine = size.m_rect.w * 3;
  if (chooseCompressor) m_writer.ChooseCompressor(system, 0, info);  // a cancel records with the settings kept
  if (m_writer.Open(path) != 0) return 1;
  if (m_writer.PrepareAudio(*format, -1, nullptr) != 0 ||
      m_writer.PrepareVideo(info, framesPerSecond, 1000, nullptr) != 0) {
    m_writer.Close();
    return 1;
  }
  SetWindow(window);
  SetOutputStreams(static_cast<MGLVideoOutputStream*>(&m_writer), static_cast<MGLAudioOutputStream*>(&m_writer));
  if (BeginCapture(flags, int32_t(1000 / framesPerSecond), info, *format) != 0) {
    m_writer.Close();
    return 1;
  }
  return 0;
}

int32_t MGLWindowsAVICapture::Stop() {
  End();
  m_writer.Close();
  return 0;
}

}  // namespace MirelGL
