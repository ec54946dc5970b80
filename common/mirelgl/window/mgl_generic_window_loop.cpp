// MGLGenericWindow's message loops, paint and UpdateWindow.
//
// RunMessageLoop alternates between the frame-rate loop (paints paced to the
// loop's frame rate, smoothed over the measured paint times) and the
// procedure-driven loop (the frame procedure decides after each message and
// when idle whether a frame is painted). Painting catches nothing: a fault
// while rendering reaches the process's crash filter, which logs it and ends
// the process, rather than resuming over a broken frame.
#include <algorithm>
#include <vector>

#include "common/mirelgl/window/mgl_generic_window.h"
#include "platform/clock.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "platform/message_queue.h"
#include "platform/window_present.h"

namespace MirelGL {

namespace {
constexpr uint32_t kFrameTimer = 1;
constexpr uint32_t kSendTimeoutMs = 100;
}  // namespace

double MGLGenericWindow::MillisecondsNow() {
  const int64_t frequency = platform::PerformanceFrequency();
  if (frequency <= 0) return double(platform::TickCount64());
  return double(platform::PerformanceCounter()) * 1000.0 / double(frequency);
}

double MGLGenericWindow::FrameStopwatch() const { return MillisecondsNow() - m_frameStart; }

bool MGLGenericWindow::CallFrameProcedure(bool idle, int32_t* result) {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  if (!m_pFrameProcedure) return false;
  *result = m_pFrameProcedure->OnFrame(idle, 0);
  return true;
}

void MGLGenericWindow::RunMessageLoop() {
  m_bQuitRequested = false;
  m_frameStart = MillisecondsNow();
  for (;;) {
    if (RunFrameRateLoop()) return;
    if (GetFrameProcedure() && RunProcedureLoop()) return;
  }
}

bool MGLGenericWindow::RunFrameRateLoop() {
  const double interval = 1000.0 / double(m_nLoopFrameRate);
  const double threshold = std::max(1.0, interval - 1.0);
  double smoothed = 0;
  double sincePaint = MillisecondsNow();  // start of the local stopwatch
  for (;;) {
    if (m_bQuitRequested) return true;
    platform::ThreadMessage message;
    while (platform::PeekMessage(&message, nullptr, 0, 0, true)) {
      const bool ownPaint = message.message == platform::WM_PAINT && message.window == m_hWindow && m_hWindow;
      if (message.message == platform::WM_PAINT && FrameStopwatch() >= threshold) OnFrameTick();
      if (message.message == platform::WM_QUIT) return true;
      const double before = MillisecondsNow();
      platform::TranslateMessage(message);
      platform::DispatchMessage(message);
      if (ownPaint) {
        const double now = MillisecondsNow();
        const double d = now - before;
        sincePaint = now - d;
        smoothed = smoothed / 2 + d / 2;
      }
      if (GetFrameProcedure()) return false;
      if ((interval > smoothed && MillisecondsNow() - sincePaint >= threshold) || m_bQuitRequested) break;
    }
    if (m_bQuitRequested) return true;
    // Paints slower than the interval leave it no room: they follow one
    // another, the messages taken between. Waiting for room instead would
    // wait for good, as only a paint changes the smoothed time.
    const double since = MillisecondsNow() - sincePaint;
    if (!(since >= threshold && (smoothed < interval || since >= smoothed))) {
      size_t index = 0;
      if (platform::WaitForAnyOrMessage(&m_hQuit, 1, 1, &index) == platform::WAIT_SIGNALLED && index == 0)
        return true;
      continue;
    }
    if (FrameStopwatch() >= threshold) OnFrameTick();
    sincePaint = MillisecondsNow();
    OnPaintMessage();
    const double g = MillisecondsNow() - sincePaint;
    smoothed = smoothed / 2 + g / 2;
  }
}

bool MGLGenericWindow::RunProcedureLoop() {
  bool tickRan = false;
  int32_t frame = 0;
  for (;;) {
    platform::ThreadMessage message;
    while (!m_bQuitRequested && platform::PeekMessage(&message, nullptr, 0, 0, true)) {
      if (message.message == platform::WM_QUIT) return true;
      const bool own = m_hWindow && message.window == m_hWindow;
      platform::TranslateMessage(message);
      platform::DispatchMessage(message);
      if (own && message.message == platform::WM_TIMER) {
        if (m_lastFrameInterval >= 1.0) tickRan = true;
        continue;
      }
      if (own && message.message == platform::WM_PAINT) {
        tickRan = false;
        continue;
      }
      if (!CallFrameProcedure(false, &frame)) return false;
      if (frame == 0) {
        if (!tickRan) OnFrameTick();
        OnPaintMessage();
        tickRan = false;
      }
    }
    if (m_bQuitRequested) return true;
    if (platform::WaitForOne(m_hQuit, 0) == platform::WAIT_SIGNALLED) return true;
    if (!CallFrameProcedure(true, &frame)) return false;
    if (frame == 0) {
      if (!tickRan) OnFrameTick();
      OnPaintMessage();
      tickRan = false;
    }
  }
}

void MGLGenericWindow::OnPaintMessage() {
  if (m_nFrameReentry > 0) return;
  bool expected = false;
  if (!m_bPaintInProgress.compare_exchange_strong(expected, true)) return;
  LockWindow(-1);
  if (RenderAndPresent()) CountFrame();
  if (GetRenderingQueueLength() != 0) RunRenderingJobs();
  UnlockWindow();
  if (m_hWindow) {
    // What is left of the update region is validated.
    platform::PaintRecord paint{};
    platform::BeginPaint(m_hWindow, &paint);
    platform::EndPaint(m_hWindow, &paint);
  }
  m_paintStart = MillisecondsNow();
  ++m_nPaintCount;
  m_bPaintInProgress = false;
}

int32_t MGLGenericWindow::PresentBuffer(const MGLImageBuffer& buffer, int32_t x, int32_t y, const MGLSize* size) {
  platform::WindowHandle window = m_hWindow;
  const int32_t w = buffer.info.width, h = buffer.info.height;
  if (!window || !buffer.pixels || w <= 0 || h <= 0) return 1;
  platform::PresentSource source;
  source.width = w;
  source.height = h;
  std::vector<uint32_t> words;
  if (buffer.info.format == formatARGB && buffer.info.depth == 32 && buffer.info.pitchPixel == 4) {
    const int64_t pitch = buffer.info.pitchLine;
    source.bottomUp = pitch < 0;
    source.pitch = pitch < 0 ? -pitch : pitch;
    source.pixels = reinterpret_cast<const uint32_t*>(pitch < 0 ? buffer.pixels + int64_t(h - 1) * pitch
                                                                : buffer.pixels);
  } else {
    // Other formats go through the converters into top-down 0xAARRGGBB words.
    words.resize(size_t(w) * size_t(h));
    MGLImageBuffer argb;
    argb.info.format = formatARGB;
    argb.info.depth = 32;
    argb.info.width = w;
    argb.info.height = h;
    argb.info.pitchPixel = 4;
    argb.info.pitchLine = 4 * w;
    argb.pixels = reinterpret_cast<uint8_t*>(words.data());
    MGLImageBuffer from = buffer;
    from.interfaces = nullptr;
    const MGLImageRect all(0, 0, w, h);
    if (mglConvertImageBuffer(&argb, &from, 0, 0, &all) != mglResultOK) return 1;
    source.pixels = words.data();
    source.pitch = int64_t(w) * 4;
  }
  const int32_t dw = size ? size->w : w, dh = size ? size->h : h;
  return platform::PresentPixels(window, source, x, y, dw, dh) ? 0 : 1;
}

int32_t MGLGenericWindow::UpdateWindow(UpdateParameter* parameter) {
  platform::WindowHandle window = m_hWindow;
  if (!window) return 1;
  intptr_t ignored = 0;
  if (!parameter) {
    platform::WindowRect update{};
    if (platform::GetUpdateRect(window, &update, false))
      platform::SendToWindowTimeout(window, platform::WM_PAINT, 0, 0, kSendTimeoutMs, &ignored);
    return 0;
  }
  if (GetFrameProcedure())
    platform::SendToWindowTimeout(window, platform::WM_TIMER, kFrameTimer, 0, kSendTimeoutMs, &ignored);
  const double start = MillisecondsNow();
  MGLWindowViewProducer* producer = GetViewProducer();
  if (producer && (producer->GetCapabilityFlags() & MGLWindowViewProducer::capRenderOnCallingThread)) {
    // The caller renders; a lock not had within 100 ms skips the frame.
    if (LockWindow(kSendTimeoutMs) == 0) {
      if (RenderFrame(parameter->flagsUpdate & UpdateParameter::updateVSync, false)) CountFrame();
      UnlockWindow();
    }
  } else {
    // The UI thread paints, with the caller's holds on the window lock let
    // go while it waits.
    const int32_t holds = UnlockAll();
    platform::InvalidateRect(window, nullptr, false);
    platform::WindowRect update{};
    if (platform::GetUpdateRect(window, &update, false))
      platform::SendToWindowTimeout(window, platform::WM_PAINT, 0, 0, kSendTimeoutMs, &ignored);
    if (holds > 0) Relock(holds);
  }
  PaceFrame(parameter, uint32_t(std::max(0.0, MillisecondsNow() - start)), GetMonitorFrequency());
  return 0;
}

}  // namespace MirelGL
