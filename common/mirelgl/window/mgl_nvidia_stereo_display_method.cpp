// MGLNvidia3DVisionDisplayMethod: the stereo blit (see the header). With
// no Direct3D 9 on this system the device steps take their failure paths;
// the surface, the header and the monitor choice are built as they are.
#include <algorithm>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_display_method.h"
#include "platform/display.h"
#include "platform/window.h"
#include "zsl/e_string.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLNvidia3DVisionDisplayMethod, "MirelGL::MGLNvidia3DVisionDisplayMethod")

void* MGLNvidia3DVisionDisplayMethod::s_hDirect3D = nullptr;

namespace {

bool IsOwnName(const char16_t* method) {
  static const char16_t kName[] = u"NVStereoBLT";
  if (!method) return false;
  const char16_t* a = method;
  const char16_t* b = kName;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

MGLNvidia3DVisionDisplayMethod::~MGLNvidia3DVisionDisplayMethod() { ReleaseAll(); }

void MGLNvidia3DVisionDisplayMethod::ReleaseAll() {
  ReleaseStereoSurface();
  m_pDevice = nullptr;
  m_pDirect3D = nullptr;
  delete m_pPresentParameters;
  m_pPresentParameters = nullptr;
}

uint32_t MGLNvidia3DVisionDisplayMethod::AdapterOfMonitor(const std::vector<MGLDisplayMode::MonitorHandle>& monitors,
                                                          MGLDisplayMode::MonitorHandle monitor) {
  if (!monitor) return 0;
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i] == monitor) return uint32_t(i);
  return 0;
}

void MGLNvidia3DVisionDisplayMethod::SetDisplaySize(MGLGenericWindow*, int32_t width, int32_t height) {
  // A surface of the former eye size would be written at the wrong places.
  if (width != m_nEyeWidth || height != m_nEyeHeight) ReleaseStereoSurface();
  m_nEyeWidth = width;
  m_nEyeHeight = height;
  ResetDevice();
}

void MGLNvidia3DVisionDisplayMethod::AttachWindow(MGLGenericWindow* window) {
  m_pWindow = window;
  m_hWindow = window ? window->GetWindowHandle() : nullptr;
  auto handle = static_cast<platform::WindowHandle>(m_hWindow);
  platform::WindowRect normal{};
  platform::WindowPlacement placement{};
  placement.length = sizeof placement;
  if (handle && platform::GetWindowPlacement(handle, &placement))
    normal = placement.normalPosition;
  else if (handle)
    platform::GetWindowRect(handle, &normal);

  // The back buffer covers the window's monitor; the adapter is that
  // monitor's place in the list. Without a monitor: the primary screen.
  m_displayMode.LoadMonitorFunctions();
  EWideString name;
  MGLDisplayMode::MonitorHandle monitor = 0;
  MGLImageRect monitorRect;
  const MGLImageRect rect(normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top);
  int32_t width = 0, height = 0;
  m_nAdapter = 0;
  if (m_displayMode.GetMonitorFromRect(name, rect, &monitor) &&
      m_displayMode.GetMonitorRects(monitor, &monitorRect, nullptr) == 0) {
    width = monitorRect.w;
    height = monitorRect.h;
    std::vector<MGLDisplayMode::MonitorHandle> monitors;
    m_displayMode.EnumerateMonitors(&monitors);
    m_nAdapter = AdapterOfMonitor(monitors, monitor);
  } else {
    platform::WindowRect primary{};
    if (platform::GetDisplayBounds(0, &primary)) {
      width = primary.right - primary.left;
      height = primary.bottom - primary.top;
    }
  }
  CreateDevice(m_hWindow, width, height, m_nAdapter);
}

void MGLNvidia3DVisionDisplayMethod::DetachWindow(MGLGenericWindow*) { ReleaseAll(); }

int32_t MGLNvidia3DVisionDisplayMethod::CreateDevice(void* windowHandle, int32_t width, int32_t height, uint32_t) {
  // The record is filled whether or not a device can be made, so that what
  // the device would get can be seen.
  ReleaseStereoSurface();
  m_pDevice = nullptr;
  if (!m_pPresentParameters) m_pPresentParameters = new MGLStereoPresentParameters;
  if (!m_pPresentParameters) return 1;
  *m_pPresentParameters = MGLStereoPresentParameters();
  m_pPresentParameters->backBufferWidth = uint32_t(std::max(width, 0));
  m_pPresentParameters->backBufferHeight = uint32_t(std::max(height, 0));
  (void)windowHandle;  // a device would take it as its focus window
  if (!s_hDirect3D) return 1;
  // Never reached here: there is no Direct3D 9 library to make the device.
  return 1;
}

int32_t MGLNvidia3DVisionDisplayMethod::ResetDevice() {
  if (!m_pDirect3D || !m_pDevice) return 1;
  ReleaseStereoSurface();
  return 1;
}

int32_t MGLNvidia3DVisionDisplayMethod::CreateStereoSurface(int32_t eyeWidth, int32_t eyeHeight) {
  ReleaseStereoSurface();
  if (eyeWidth <= 0 || eyeHeight <= 0) return eyeWidth == 0 || eyeHeight == 0 ? 0 : 1;
  const int64_t width = 2 * int64_t(eyeWidth), height = int64_t(eyeHeight) + 1;
  if (width > INT32_MAX || height > INT32_MAX) return 1;
  return m_surface.CreateImage(int32_t(width), int32_t(height), formatARGB, 32, MGLImageObject::bufferOnMemory, 1) == 0
             ? 0
             : 1;
}

void MGLNvidia3DVisionDisplayMethod::ReleaseStereoSurface() { m_surface.ReleaseBuffer(); }

int32_t MGLNvidia3DVisionDisplayMethod::WriteViews(MGLImageObject* first, MGLImageObject* second) {
  if (!HasStereoSurface()) {
    if (m_nEyeWidth <= 0 || m_nEyeHeight <= 0 || !m_pDevice) return 1;
    if (CreateStereoSurface(m_nEyeWidth, m_nEyeHeight) != 0) return 1;
  }
  MGLImageBuffer surface;
  MGLImageBufferLock lock(&m_surface, surface, MGLImageObject::lockReadWrite);
  if (!lock.IsLocked() || surface.info.format != formatARGB || surface.info.depth != 32 || surface.info.height < 1)
    return 1;
  surface.interfaces = nullptr;
  // Each view into its half; one that cannot be locked leaves it as it was.
  const struct {
    MGLImageObject* view;
    int32_t x;
  } halves[] = {{first, m_nEyeWidth}, {second, 0}};
  for (const auto& half : halves) {
    if (!half.view) continue;
    MGLImageBuffer view;
    MGLImageBufferLock viewLock(half.view, view, MGLImageObject::lockRead);
    if (!viewLock.IsLocked()) continue;
    view.interfaces = nullptr;
    // Only the eye's rectangle: a larger view does not spill into the
    // other half or the header line.
    const MGLImageRect eye(0, 0, std::min(view.info.width, m_nEyeWidth),
                           std::min(view.info.height, surface.info.height - 1));
    if (view.info.format == formatARGB && view.info.depth == 32)
      mglCopyImageBuffer(&surface, &view, half.x, 0, &eye);
    else
      mglConvertImageBuffer(&surface, &view, half.x, 0, &eye);
  }
  // The header: as many of its words as the line holds.
  const uint32_t header[5] = {kStereoSignature, uint32_t(surface.info.width), uint32_t(surface.info.height - 1), 32,
                              (m_nFlags & flagExchangeEyes) ? 1u : 0u};
  auto* last = reinterpret_cast<uint32_t*>(surface.pixels + int64_t(surface.info.height - 1) * surface.info.pitchLine);
  const int32_t words = std::min(5, surface.info.width);
  for (int32_t i = 0; i < words; ++i) last[i] = header[i];
  return 0;
}

int32_t MGLNvidia3DVisionDisplayMethod::PresentSurface() {
  // GetBackBuffer, the stretch and Present need the device.
  if (!m_pDevice) return 1;
  return 1;
}

int32_t MGLNvidia3DVisionDisplayMethod::Present(MGLGenericWindow*, MGLImageObject* first, MGLImageObject* second) {
  int32_t result = 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    WriteViews(first, second);
    result = PresentSurface();
    if (result == 0) break;
  }
  return result;
}

bool MGLNvidia3DVisionDisplayMethod::PresentView(MGLGenericWindow* window, MGLImageObject* left,
                                                 MGLImageObject* right) {
  return Present(window, left, right) == 0;
}

int32_t MGLNvidia3DVisionDisplayMethod::SetStereoDisplayMode(MGLGenericWindow*, const char16_t* method,
                                                             uint64_t parameter) {
  if (!IsOwnName(method)) return -1;
  m_nFlags = uint32_t(parameter);
  return 0;
}

bool MGLNvidia3DVisionDisplayMethod::IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t* method) {
  return IsOwnName(method);
}

}  // namespace MirelGL
