/*
 * Shows 32-bit memory images in a window through platform::PresentPixels and tells listeners when
 * drawing is lost, restored or about to end. The image calls all lead to PresentPart, which turns
 * pitch and height signs into a form the platform takes. Results are 0 for success and 1 for
 * failure. The DirectDraw, Direct3D, full-screen and back surface calls create nothing and return
 * 1, so only the windowed path succeeds. The listener list is used under a recursive lock, which
 * lets a listener call back in from its notice.
 */
#include "legacy/window/zgl_draw_image.h"

#include <algorithm>
#include <vector>

#include "platform/window_present.h"

ZSL_IMPLEMENT_CLASS(ZGLDrawImage)

ZGLDrawImage::~ZGLDrawImage() {
  // Listeners hear of the loss first and the destruction second, while the list is still filled;
  // it is emptied only after both.
  Release();
  Notify(&INotify::OnDrawImageDestroyed);
  m_listeners.RemoveAll();
}

int32_t ZGLDrawImage::Initialize() {
  // The result is ignored on purpose of the flow: CreateWindowedSurface needs no DirectDraw, and
  // its 0 is what the caller gets.
  InitializeDirectDraw(nullptr);
  return CreateWindowedSurface();
}

int32_t ZGLDrawImage::InitializeDirectDraw(const void*) { return 1; }

int32_t ZGLDrawImage::CreateWindowedSurface() {
  NotifyRestored();
  return 0;
}

int32_t ZGLDrawImage::CreateFullScreenSurface(platform::WindowHandle, int32_t, int32_t, uint32_t, uint32_t, bool) {
  return 1;
}

int32_t ZGLDrawImage::CreateDirect3DDevice(platform::WindowHandle, int32_t, int32_t, uint32_t) { return 1; }

int32_t ZGLDrawImage::ResetDirect3DDevice() { return 1; }

int32_t ZGLDrawImage::CreateBackSurface(int32_t, int32_t) { return 1; }

void ZGLDrawImage::Release() {
  NotifyLost();
  ReleaseSurfaces();
}

void ZGLDrawImage::ReleaseSurfaces() {}

int32_t ZGLDrawImage::PresentPart(platform::WindowHandle window, const ZGL_IMAGE_INFO& image, const ZGL_RECT& src,
                                  int32_t x, int32_t y, int32_t width, int32_t height) {
  if (image.bitsPerPixel != 32 || !image.pixels) return 1;
  // Rows from the top of src; the platform takes a positive pitch and a
  // bottom-up flag, and a negative height turns the picture over.
  const uint8_t* top = image.pixels + static_cast<ptrdiff_t>(src.top) * image.pitch + src.left * 4;
  const int32_t rows = src.bottom - src.top + 1;
  platform::PresentSource s;
  s.width = src.right - src.left + 1;
  s.height = rows;
  bool bottomUp = false;
  if (image.pitch >= 0) {
    s.pixels = reinterpret_cast<const uint32_t*>(top);
    s.pitch = image.pitch;
  } else {
    // With a negative pitch the last row has the lowest address: 3 rows at -400 start at top - 800
    // and go out with pitch 400, marked bottom-up.
    s.pixels = reinterpret_cast<const uint32_t*>(top + static_cast<ptrdiff_t>(rows - 1) * image.pitch);
    s.pitch = -static_cast<int64_t>(image.pitch);
    bottomUp = true;
  }
  if (height == INT32_MIN) return 1;  // no size turns over into it
  if (height < 0) {
    // Two turns cancel out: a bottom-up image shown with height -100 goes out as top-down with
    // height 100.
    bottomUp = !bottomUp;
    height = -height;
  }
  s.bottomUp = bottomUp;
  return platform::PresentPixels(window, s, x, y, width, height) ? 0 : 1;
}

int32_t ZGLDrawImage::PresentImage(platform::WindowHandle window, const ZGL_IMAGE_INFO* image, int32_t x, int32_t y,
                                   const ZGL_SIZE* size, uint32_t, void*) {
  // No image counts as nothing to do and succeeds, whereas ShowImage reports an image of zero size
  // as a failure.
  if (!image) return 0;
  const int32_t w = size ? size->cx : image->width, h = size ? size->cy : image->height;
  return ShowImage(window, *image, x, y, w, h);
}

int32_t ZGLDrawImage::ShowImage(platform::WindowHandle window, const ZGL_IMAGE_INFO& image, int32_t x, int32_t y,
                                int32_t width, int32_t height) {
  if (image.width <= 0 || image.height <= 0) return 1;
  const ZGL_RECT whole(0, 0, image.width - 1, image.height - 1);
  return PresentPart(window, image, whole, x, y, width, height);
}

int32_t ZGLDrawImage::PresentStereoImages(platform::WindowHandle window, const ZGL_IMAGE_INFO* left,
                                          const ZGL_IMAGE_INFO* right, int32_t x, int32_t y, const ZGL_SIZE* size,
                                          const ZGL_RECT* source) {
  // Only the right image is shown; the left one merely supplies the default source rectangle.
  if (!right) return 1;
  ZGL_RECT src(0, 0, -1, -1);
  if (source) {
    src = *source;
  } else if (left) {
    src = ZGL_RECT(0, 0, left->width - 1, left->height - 1);
  } else {
    src = ZGL_RECT(0, 0, right->width - 1, right->height - 1);
  }
  src.left = std::max(src.left, 0);
  src.top = std::max(src.top, 0);
  // Clipped to the right image because its pixels are the ones read: a left width of 800 with a
  // right width of 640 cuts 799 to 639.
  src.right = std::min(src.right, right->width - 1);
  src.bottom = std::min(src.bottom, right->height - 1);
  if (src.right < src.left || src.bottom < src.top) return 0;
  // A given size is kept after clipping, so the remaining part is scaled over all of it.
  const int32_t w = size ? size->cx : src.right - src.left + 1, h = size ? size->cy : src.bottom - src.top + 1;
  return PresentPart(window, *right, src, x, y, w, h);
}

void ZGLDrawImage::AddNotify(INotify* listener) {
  if (!listener) return;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (uint32_t i = 0; i < m_listeners.GetCount(); ++i)
    if (m_listeners.GetAt(i) == listener) return;
  m_listeners.Add(listener);
}

void ZGLDrawImage::RemoveNotify(INotify* listener) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // Returning at once is enough, since AddNotify never stores a listener twice.
  for (uint32_t i = 0; i < m_listeners.GetCount(); ++i)
    if (m_listeners.GetAt(i) == listener) return m_listeners.RemoveAt(i);
}

uint32_t ZGLDrawImage::GetNotifyCount() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_listeners.GetCount();
}

// The listeners registered when the notice goes out hear it once, in
// order, unless they left meanwhile: a listener may remove itself or
// another, or add one, from its notice.
void ZGLDrawImage::Notify(void (INotify::*notice)(ZGLDrawImage*)) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  std::vector<INotify*> listeners;
  for (uint32_t i = 0; i < m_listeners.GetCount(); ++i) listeners.push_back(m_listeners.GetAt(i));
  for (INotify* listener : listeners) {
    bool registered = false;
    // Compares addresses only, so a listener that removed itself and was deleted during an earlier
    // notice is never touched.
    for (uint32_t i = 0; i < m_listeners.GetCount() && !registered; ++i) registered = m_listeners.GetAt(i) == listener;
    if (registered) (listener->*notice)(this);
  }
}

void ZGLDrawImage::NotifyLost() { Notify(&INotify::OnDrawImageLost); }

void ZGLDrawImage::NotifyRestored() { Notify(&INotify::OnDrawImageRestored); }
