/*
 * Implements three stereo displays behind the common interface: a DirectDraw chain, a side-by-side
 * surface with a signature header, and OpenGL. The first two depend on a ZGLDrawImage, register
 * with it for lost and restored notices, and answer ZSL_PENDING when it is absent. In this code
 * their Present never shows a frame, while the OpenGL display does. That one either draws host
 * pixels straight to the back buffer in DrawImages or keeps them in two eye buffers that Present
 * draws later. m_bDrawn records which of the two happened.
 */
#include "legacy/window/e3d_stereo_display_devices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gl_api.h"
#include "platform/gl_device.h"
#include "platform/leak_suppressions.h"
#include "simd/zgl_image_buffer.h"
#include "simd/zgl_kernel_context.h"
#include "system/s_limits.h"
#include "zsl/zsl_heap.h"

namespace {
constexpr uint32_t kFormatArgb = 0x4000001;
constexpr uint32_t kFormatRgb = 1;

// The eye an eye index shows: images[i], or the last one given.
const E3D_VIEW_IMAGE_DESC* EyeImage(const E3D_VIEW_IMAGE_DESC* const* images, int32_t count, int i) {
  // With count 1 both eyes get images[0]. The count must be at least 1, or index -1 would be read,
  // so callers check it first.
  return images[i < count ? i : count - 1];
}
}  // namespace

// ---- DirectDraw stereo chain ---------------------------------------------

E3DStereoDisplayDDStereoscopic::E3DStereoDisplayDDStereoscopic(ZGLDrawImage* drawImage) : m_pDrawImage(drawImage) {
  // Paired with RemoveNotify in the destructor; without that the draw image would keep a pointer
  // to a destroyed display.
  if (m_pDrawImage) m_pDrawImage->AddNotify(this);
}

E3DStereoDisplayDDStereoscopic::~E3DStereoDisplayDDStereoscopic() {
  if (m_pDrawImage) m_pDrawImage->RemoveNotify(this);
  m_eyes[0] = m_eyes[1] = nullptr;
}

// No stereo flipping chain exists to show this window's eyes.
ZSLResult E3DStereoDisplayDDStereoscopic::SetWindow(platform::WindowHandle window) {
  // The window is remembered even though the call reports failure, so GetWindow still returns it.
  E3DStereoDisplayInterface::SetWindow(window);
  return ZSL_FAILURE;
}

// Stops at the first surface that cannot be made. The second eye is then still missing, and
// DrawImages checks both.
ZSLResult E3DStereoDisplayDDStereoscopic::CreateEyeSurfaces(int32_t width, int32_t height) {
  if (!m_pDrawImage) return ZSL_PENDING;
  for (void*& eye : m_eyes) {
    eye = m_pDrawImage->CreateOffscreenSurface7(width, height);
    if (!eye) return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayDDStereoscopic::SetImageSize(int32_t, int32_t, int32_t width, int32_t height, int32_t) {
  // Without a DirectDraw object in the draw image (never here): 5.
  if (!m_pDrawImage) return ZSL_PENDING;
  // Surfaces of the former size are dropped; with no eyes, DrawImages and Present answer
  // ZSL_PENDING.
  m_eyes[0] = m_eyes[1] = nullptr;
  m_bSurfacesMade = false;
  m_nWidth = width;
  m_nHeight = height;
  return ZSL_PENDING;
}

int32_t E3DStereoDisplayDDStereoscopic::EnterFullScreen(uintptr_t, int32_t, int32_t, int32_t, int32_t) {
  if (!m_pDrawImage || m_pDrawImage->InitializeDirectDraw(nullptr) != 0) return 0;
  return 0;
}

int32_t E3DStereoDisplayDDStereoscopic::LeaveFullScreen() { return 0; }  // never in full-screen mode

// Checks eyes and images without copying pixels. For each eye a missing surface is reported before
// a missing image.
ZSLResult E3DStereoDisplayDDStereoscopic::DrawImages(uint32_t, int32_t, int32_t,
                                                     const E3D_VIEW_IMAGE_DESC* const* images, int32_t count) {
  if (!m_pDrawImage) return ZSL_PENDING;
  if (count < 1 || !images) return ZSL_ABORTED;  // images[count - 1] is read below
  for (int i = 0; i < 2; ++i) {
    if (!m_eyes[i]) return ZSL_PENDING;
    if (!EyeImage(images, count, i)) return ZSL_ABORTED;
  }
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayDDStereoscopic::Present(uint32_t) {
  if (!m_pDrawImage) return ZSL_PENDING;
  if (!m_eyes[0] || !m_eyes[1]) return ZSL_PENDING;
  return ZSL_FAILURE;
}

// Clearing the pointers makes later calls answer ZSL_PENDING instead of using lost surfaces.
void E3DStereoDisplayDDStereoscopic::OnDrawImageLost(ZGLDrawImage*) { m_eyes[0] = m_eyes[1] = nullptr; }

void E3DStereoDisplayDDStereoscopic::OnDrawImageRestored(ZGLDrawImage*) {
  if (m_bSurfacesMade) CreateEyeSurfaces(m_nWidth, m_nHeight);
}

// ---- NVIDIA stereo blit ----------------------------------------------------

E3DStereoDisplayNVStereoBLT::E3DStereoDisplayNVStereoBLT(ZGLDrawImage* drawImage) : m_pDrawImage(drawImage) {
  // The registration is what brings OnDrawImageLost and OnDrawImageRestored here; the destructor
  // ends it.
  if (m_pDrawImage) m_pDrawImage->AddNotify(this);
}

E3DStereoDisplayNVStereoBLT::~E3DStereoDisplayNVStereoBLT() {
  if (m_pDrawImage) m_pDrawImage->RemoveNotify(this);
  ReleasePaint(&m_pPaint);
}

ZSLResult E3DStereoDisplayNVStereoBLT::CreateStereoSurface(int32_t width, int32_t height) {
  // The old surface goes first, so after a failure there is none and DrawImages answers
  // ZSL_PENDING.
  m_surface.DeleteImage();
  // The surface holds both eyes side by side and one row more.
  constexpr int32_t kSide = MSystem::Limits::kMaxImageSide;
  // The limits are those of the doubled surface: eyes of 640 x 480 need an image of 1280 x 481.
  if (width < 1 || height < 1 || width > kSide / 2 || height > kSide - 1) return ZSL_FAILURE;
  return m_surface.CreateImage(kFormatArgb, 2 * width, height + 1, 32, 0) ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult E3DStereoDisplayNVStereoBLT::SetImageSize(int32_t, int32_t, int32_t width, int32_t height, int32_t) {
  // Must be worked out before the members are overwritten, since it compares the new size with the
  // old one.
  const bool needed = !m_surface.GetInfo() || m_nWidth != width || m_nHeight != height;
  m_nWidth = width;
  m_nHeight = height;
  // Set even without a draw image; it tells OnDrawImageRestored that a size is known.
  m_bSizeSet = true;
  if (!m_pDrawImage) return ZSL_PENDING;
  if (!needed) return ZSL_SUCCESS;
  return CreateStereoSurface(width, height);
}

int32_t E3DStereoDisplayNVStereoBLT::EnterFullScreen(uintptr_t, int32_t, int32_t, int32_t, int32_t) {
  // No Direct3D 9, and the DirectDraw fall-back cannot open either.
  if (!m_pDrawImage || m_pDrawImage->InitializeDirectDraw(nullptr) != 0) return 0;
  return 0;
}

int32_t E3DStereoDisplayNVStereoBLT::LeaveFullScreen() { return 0; }

ZSLResult E3DStereoDisplayNVStereoBLT::DrawImages(uint32_t, int32_t x, int32_t y,
                                                  const E3D_VIEW_IMAGE_DESC* const* images, int32_t count) {
  if (!m_pDrawImage) return ZSL_PENDING;
  ZGL_IMAGE_INFO* surface = m_surface.GetInfo();
  if (!surface) return ZSL_PENDING;
  if (count != 1 && count != 2) return ZSL_ABORTED;
  if (!images) return ZSL_ABORTED;  // as the other displays: not a frame drawn
  ZSLResult result = ZSL_SUCCESS;
  for (int i = 0; i < 2; ++i) {
    // A single image fills both halves.
    const E3D_VIEW_IMAGE_DESC* desc = EyeImage(images, count, i);
    // A null descriptor is passed over, and its half keeps what it held.
    if (!desc) continue;
    ZGL_IMAGE_INFO info;
    // If the second image is unreadable, the first has already been drawn, but the header is not
    // rewritten.
    if (!GetViewImageInfo(&info, desc)) {
      result = ZSL_ABORTED;
      break;
    }
    // Image 0 goes to the left half and image 1 one eye width further: x 0 and width 640 give 0
    // and 640. The sum is made in 64 bits because x may be any int.
    const int64_t at = int64_t{x} + int64_t{i} * m_nWidth;
    DrawImageInto(&m_pPaint, surface, info, static_cast<int32_t>(std::clamp<int64_t>(at, INT32_MIN, INT32_MAX)), y,
                  nullptr);
  }
  if (result != ZSL_SUCCESS) return result;
  // The header: the first 20 bytes of the last row, little-endian words.
  const bool fits = m_bDisplayRect && m_nRectWidth == m_nWidth && m_nRectHeight == m_nHeight;
  // For eyes of 640 x 480 the words are the signature, 1280, 480, 32 and then 1 if the display
  // rectangle has exactly the eye size, else 3. The width counts both eyes, but the height leaves
  // out the extra row.
  const uint32_t header[5] = {kStereoSignature, static_cast<uint32_t>(surface->width),
                              static_cast<uint32_t>(m_nHeight), surface->bitsPerPixel, fits ? 1u : 3u};
  // Row index m_nHeight is the extra row below the eyes. The header is written after drawing, so
  // an image moved down by y cannot cover it.
  uint8_t* row = surface->pixels + static_cast<ptrdiff_t>(m_nHeight) * surface->pitch;
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) row[4 * i + b] = static_cast<uint8_t>(header[i] >> (8 * b));
  return ZSL_SUCCESS;
}

// No Direct3D device and no back buffer to blit the image to.
ZSLResult E3DStereoDisplayNVStereoBLT::Present(uint32_t) { return ZSL_PENDING; }

void E3DStereoDisplayNVStereoBLT::OnDrawImageLost(ZGLDrawImage*) { m_surface.DeleteImage(); }

void E3DStereoDisplayNVStereoBLT::OnDrawImageRestored(ZGLDrawImage*) {
  // Recreates the surface at the last size set; its former picture is not restored and comes back
  // with the next DrawImages.
  if (m_bSizeSet) CreateStereoSurface(m_nWidth, m_nHeight);
}

// ---- OpenGL ------------------------------------------------------------------

namespace gl = platform::gl;

// The compatibility-profile entry points the display calls, fetched on its
// context.
struct E3DStereoDisplayOpenGL::Gl {
  void (*DrawBuffer)(gl::GLenum);
  void (*ClearColor)(float, float, float, float);
  void (*Clear)(gl::GLbitfield);
  void (*MatrixMode)(gl::GLenum);
  void (*LoadMatrixd)(const double*);
  void (*Viewport)(gl::GLint, gl::GLint, gl::GLsizei, gl::GLsizei);
  void (*RasterPos3f)(float, float, float);
  void (*DrawPixels)(gl::GLsizei, gl::GLsizei, gl::GLenum, gl::GLenum, const void*);
  void (*PixelStorei)(gl::GLenum, gl::GLint);
  void (*GenTextures)(gl::GLsizei, gl::GLuint*);
  void (*DeleteTextures)(gl::GLsizei, const gl::GLuint*);
  void (*BindTexture)(gl::GLenum, gl::GLuint);
  void (*TexImage2D)(gl::GLenum, gl::GLint, gl::GLint, gl::GLsizei, gl::GLsizei, gl::GLint, gl::GLenum, gl::GLenum,
                     const void*);
  void (*TexParameteri)(gl::GLenum, gl::GLenum, gl::GLint);
  void (*Enable)(gl::GLenum);
  void (*Disable)(gl::GLenum);
  void (*Color3f)(float, float, float);
  void (*Begin)(gl::GLenum);
  void (*End)();
  void (*TexCoord2f)(float, float);
  void (*Vertex2f)(float, float);
  void (*GetBooleanv)(gl::GLenum, gl::GLboolean*);
  gl::GLenum (*GetError)();

  // Needs a current context. It stops at the first missing function and leaves the table half
  // filled, so the caller must discard it on false.
  bool Load() {
    struct Entry {
      const char* name;
      void* slot;
    };
    // The slots are untyped, so the compiler cannot notice a name paired with the wrong member.
    const Entry entries[] = {
        {"glDrawBuffer", &DrawBuffer},     {"glClearColor", &ClearColor},       {"glClear", &Clear},
        {"glMatrixMode", &MatrixMode},     {"glLoadMatrixd", &LoadMatrixd},     {"glViewport", &Viewport},
        {"glRasterPos3f", &RasterPos3f},   {"glDrawPixels", &DrawPixels},       {"glPixelStorei", &PixelStorei},
        {"glGenTextures", &GenTextures},   {"glDeleteTextures", &DeleteTextures}, {"glBindTexture", &BindTexture},
        {"glTexImage2D", &TexImage2D},     {"glTexParameteri", &TexParameteri}, {"glEnable", &Enable},
        {"glDisable", &Disable},           {"glColor3f", &Color3f},             {"glBegin", &Begin},
        {"glEnd", &End},                   {"glTexCoord2f", &TexCoord2f},       {"glVertex2f", &Vertex2f},
        {"glGetBooleanv", &GetBooleanv},   {"glGetError", &GetError},
    };
    for (const Entry& e : entries) {
      gl::Proc p = gl::GetProcAddress(e.name);
      if (!p) return false;
      // Copies the pointer's bytes because the members have differing function types.
      std::memcpy(e.slot, &p, sizeof(p));
    }
    return true;
  }
  static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
  static void operator delete(void* p) { EPtrArray::FreeElement(p); }
};

E3DStereoDisplayOpenGL::E3DStereoDisplayOpenGL() = default;

E3DStereoDisplayOpenGL::~E3DStereoDisplayOpenGL() {
  ReleasePaint(&m_pPaint);
  // Textures are deleted here, while the device still exists.
  ReleaseWindow();
  FreeEyes();
}

void E3DStereoDisplayOpenGL::FreeEyes() {
  for (ZGL_IMAGE_INFO& eye : m_eyes) {
    if (eye.pixels) zslHeapFree(zslGetGlobalHeap(), eye.pixels, 0);
    // The reset clears pixels, so another call does not free the same block twice.
    eye = ZGL_IMAGE_INFO{};
  }
}

bool E3DStereoDisplayOpenGL::IsStereoContext() const { return m_pDevice && m_pDevice->IsStereo(); }

ZSLResult E3DStereoDisplayOpenGL::SetWindow(platform::WindowHandle window) {
  // Drops the old device, its textures and function table first; it also clears m_window, which is
  // why the new window is stored after it.
  ReleaseWindow();
  m_window = window;
  if (!window || !platform::IsWindow(window)) return ZSL_PENDING;
  m_pDevice = platform::GlDevice::CreateForWindow(window, true);
  if (!m_pDevice) return ZSL_FAILURE;
  m_gl = new Gl{};
  // The functions are fetched with the context current, as Load requires.
  if (!m_pDevice->MakeCurrent() || !m_gl->Load()) {
    m_pDevice->ReleaseCurrent();
    ReleaseWindow();
    // ReleaseWindow has just cleared the window, so it is stored again: a failed setup still
    // remembers its window, but has no device.
    m_window = window;
    return ZSL_FAILURE;
  }
  // The context is not left current between calls; later work brackets itself with Begin and End.
  m_pDevice->ReleaseCurrent();
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayOpenGL::ReleaseWindow() {
  if (m_pDevice) {
    // Texture names belong to the context, so it must be current to delete them. OpenGL ignores
    // the name 0, so both can be passed even if just one was made.
    if ((m_textures[0] || m_textures[1]) && m_gl && m_pDevice->MakeCurrent()) {
      m_gl->DeleteTextures(2, m_textures);
      m_pDevice->ReleaseCurrent();
    }
    platform::GlDevice::Destroy(m_pDevice);
    m_pDevice = nullptr;
  }
  // Zero makes UploadEyeTexture create new textures in the next context.
  m_textures[0] = m_textures[1] = 0;
  delete m_gl;
  m_gl = nullptr;
  m_window = nullptr;
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayOpenGL::SetImageSize(int32_t, int32_t, int32_t width, int32_t height, int32_t) {
  // Sides the layer's images may have; the product then fits 32 bits.
  if (width < 1 || height < 1 || width > MSystem::Limits::kMaxImageSide || height > MSystem::Limits::kMaxImageSide) return ZSL_FAILURE;
  // Four bytes per pixel: 640 x 480 gives 1,228,800. The check below keeps the size within the
  // 32-bit imageBytes.
  const size_t bytes = size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height);
  if (bytes > static_cast<size_t>(INT32_MAX)) return ZSL_FAILURE;
  // Both new buffers are obtained before the old ones are freed, so a failure leaves the former
  // eyes usable.
  void* made[2] = {zslHeapAllocate(zslGetGlobalHeap(), bytes, 0), zslHeapAllocate(zslGetGlobalHeap(), bytes, 0)};
  if (!made[0] || !made[1]) {
    for (void* p : made)
      if (p) zslHeapFree(zslGetGlobalHeap(), p, 0);
    return ZSL_FAILURE;
  }
  FreeEyes();
  for (int i = 0; i < 2; ++i) {
    // Zeroed, so an eye that is never drawn shows black rather than stale memory.
    std::memset(made[i], 0, bytes);
    ZGL_IMAGE_INFO& eye = m_eyes[i];
    eye.size = ZGL_IMAGE_INFO_PLAIN;
    eye.formatFlags = kFormatArgb;
    eye.pixels = static_cast<uint8_t*>(made[i]);
    eye.width = width;
    eye.height = height;
    eye.bitsPerPixel = 32;
    eye.pitch = 4 * width;
    eye.imageBytes = static_cast<int32_t>(bytes);
  }
  // Nothing of the new size is in the back buffer yet, so the next Present draws from the eye
  // buffers.
  m_bDrawn = false;
  return ZSL_SUCCESS;
}

bool E3DStereoDisplayOpenGL::Begin() { return m_pDevice && m_gl && m_pDevice->MakeCurrent(); }

// Call it after a successful Begin and not otherwise, since the device pointer is used unchecked.
void E3DStereoDisplayOpenGL::End() { m_pDevice->ReleaseCurrent(); }

// Prepares the frame before the eyes are drawn and needs the context current. It also sets the
// raster position, which the DrawPixels path of DrawEye starts from.
void E3DStereoDisplayOpenGL::ClearAndProject() {
  // On a stereo context BACK covers both back buffers, so one clear serves both eyes.
  m_gl->DrawBuffer(gl::BACK);
  m_gl->ClearColor(0, 0, 0, 0);
  m_gl->Clear(gl::COLOR_BUFFER_BIT);
  platform::WindowRect client{0, 0, 0, 0};
  platform::GetClientRect(m_window, &client);
  // At least 1, because a window with an empty client area would otherwise divide by zero below.
  const double wc = std::max(client.right, 1), hc = std::max(client.bottom, 1);
  // 90 degrees, aspect wc / hc, near 1, far 10,000 (column-major).
  const double n = 1, f = 10000;
  const double projection[16] = {hc / wc, 0, 0, 0, 0, 1, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0,
                                 2 * f * n / (n - f), 0};
  m_gl->MatrixMode(gl::PROJECTION);
  m_gl->LoadMatrixd(projection);
  m_gl->Viewport(0, 0, static_cast<gl::GLsizei>(wc), static_cast<gl::GLsizei>(hc));
  // The eye at (0, 0, hc / 2) looking at the origin, y up: one unit is one
  // pixel in the plane z = 0.
  const double view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -hc / 2, 1};
  m_gl->MatrixMode(gl::MODELVIEW);
  m_gl->LoadMatrixd(view);
  // Starts at the lower left corner of the client area, where the first row of a bottom-up image
  // belongs.
  float xr = static_cast<float>(-wc / 2), yr = static_cast<float>(-hc / 2);
  if (m_bDisplayRect) {
    xr += static_cast<float>(m_nRectX);
    // The rectangle counts from the top and OpenGL from the bottom: client height 600, y 20 and
    // height 100 turn -300 into 180.
    yr += static_cast<float>(hc - m_nRectY - m_nRectHeight);
  }
  m_gl->RasterPos3f(xr, yr, 0);
}

// Returns 0 when the texture is ready and 1 on any OpenGL error, on which DrawEye falls back to
// DrawPixels.
int E3DStereoDisplayOpenGL::UploadEyeTexture(int i, int32_t width, int32_t height, const uint8_t* pixels) {
  // Clears errors left by earlier calls, so those read below stem from this upload. The count is
  // bounded because GetError may go on reporting errors. The inner i is the loop's own; the eye
  // index applies again after it.
  for (int i = 0; i < 16 && m_gl->GetError() != gl::NO_ERROR; ++i) {
  }
  // The name is made once per eye and reused for later frames until ReleaseWindow.
  if (!m_textures[i]) {
    m_gl->GenTextures(1, &m_textures[i]);
    if (m_gl->GetError() != gl::NO_ERROR) return 1;
  }
  m_gl->BindTexture(gl::TEXTURE_2D, m_textures[i]);
  if (m_gl->GetError() != gl::NO_ERROR) return 1;
  // The stored format is RGB, so the alpha of the pixels plays no part on screen.
  m_gl->TexImage2D(gl::TEXTURE_2D, 0, static_cast<gl::GLint>(gl::RGB), width, height, 0, gl::BGRA,
                   gl::UNSIGNED_BYTE, pixels);
  return m_gl->GetError() != gl::NO_ERROR ? 1 : 0;
}

void E3DStereoDisplayOpenGL::DrawEyeTexture(int i) {
  platform::WindowRect client{0, 0, 0, 0};
  platform::GetClientRect(m_window, &client);
  const float wc = static_cast<float>(client.right), hc = static_cast<float>(client.bottom);
  // Without a display rectangle the image is stretched over the whole client area.
  float left = -wc / 2, right = wc / 2, bottom = -hc / 2, top = hc / 2;
  if (m_bDisplayRect) {
    left = -wc / 2 + static_cast<float>(m_nRectX);
    bottom = -hc / 2 + (hc - static_cast<float>(m_nRectY) - static_cast<float>(m_nRectHeight));
    right = left + static_cast<float>(m_nRectWidth);
    top = bottom + static_cast<float>(m_nRectHeight);
  }
  m_gl->Enable(gl::TEXTURE_2D);
  m_gl->BindTexture(gl::TEXTURE_2D, m_textures[i]);
  // The default minifying filter expects mipmaps, and just level 0 is uploaded; without this
  // setting the texture would be incomplete.
  m_gl->TexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, static_cast<gl::GLint>(gl::NEAREST));
  m_gl->TexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, static_cast<gl::GLint>(gl::NEAREST));
  // White leaves the texture's colours unchanged when they are multiplied by the current colour.
  m_gl->Color3f(1, 1, 1);
  m_gl->Begin(gl::QUADS);
  // Texture row 0 is the image's bottom row, so coordinate 1 belongs at the top.
  m_gl->TexCoord2f(0, 1);
  m_gl->Vertex2f(left, top);
  m_gl->TexCoord2f(1, 1);
  m_gl->Vertex2f(right, top);
  m_gl->TexCoord2f(1, 0);
  m_gl->Vertex2f(right, bottom);
  m_gl->TexCoord2f(0, 0);
  m_gl->Vertex2f(left, bottom);
  m_gl->End();
  // Texturing also applies to DrawPixels, so leaving it on would spoil a later eye that takes that
  // path.
  m_gl->Disable(gl::TEXTURE_2D);
}

// One eye into its back buffer; a mono context shows the left eye (1) only.
void E3DStereoDisplayOpenGL::DrawEye(int i, int32_t width, int32_t height, const uint8_t* pixels) {
  if (IsStereoContext())
    m_gl->DrawBuffer(i == 0 ? gl::BACK_RIGHT : gl::BACK_LEFT);
  else if (i != 1)
    return;
  else
    m_gl->DrawBuffer(gl::BACK);
  // The upload runs only if scaling is wanted. DrawPixels puts the image unscaled at the raster
  // position set by ClearAndProject.
  if (!m_bTexture || UploadEyeTexture(i, width, height, pixels) != 0) {
    m_gl->PixelStorei(gl::UNPACK_ALIGNMENT, 4);
    m_gl->DrawPixels(width, height, gl::BGRA, gl::UNSIGNED_BYTE, pixels);
  } else {
    DrawEyeTexture(i);
  }
}

ZSLResult E3DStereoDisplayOpenGL::DrawImages(uint32_t flags, int32_t x, int32_t y,
                                             const E3D_VIEW_IMAGE_DESC* const* images, int32_t count) {
  if (count != 1 && count != 2) return ZSL_ABORTED;
  if (!images) return ZSL_ABORTED;
  // Pixels can be copied one to one only when the display rectangle has the eye buffers' size; a
  // missing or different rectangle needs the stretched texture.
  m_bTexture = !m_bDisplayRect || m_eyes[0].width != m_nRectWidth || m_eyes[0].height != m_nRectHeight;
  bool direct = x == 0 && y == 0 && (flags & 3) == 3;
  for (int i = 0; i < count && direct; ++i) {
    const E3D_VIEW_IMAGE_DESC* d = images[i];
    // Direct drawing needs memory laid out like the eye buffers: 32 bits, bottom-up and without
    // padding. For a width of 640 the stride must be exactly -2560. A sub-rectangle is accepted if
    // it covers the whole image.
    direct = d && d->pixels && (d->flags & E3D_VIEW_IMAGE_MEMORY) &&
             (!(d->flags & E3D_VIEW_IMAGE_SUBRECT) ||
              (d->subX == 0 && d->subY == 0 && d->subWidth == d->width && d->subHeight == d->height)) &&
             d->bitsPerPixel == 32 && int64_t{d->stride} == -4 * int64_t{d->width} && d->width == m_eyes[i].width &&
             d->height == m_eyes[i].height;
  }
  if (direct) {
    if (!m_pDevice || !m_gl) return ZSL_PENDING;
    // Mesa keeps a few blocks of its pixel and texture paths per drawing
    // thread for ever; what is allocated here is otherwise the driver's.
    platform::LibraryStartupLeaks driver;
    if (!Begin()) return ZSL_FAILURE;
    ClearAndProject();
    for (int i = 0; i < 2; ++i) {
      // With one image the loop above tested just that one, and it is used for both eyes here.
      const E3D_VIEW_IMAGE_DESC* d = EyeImage(images, count, i);
      // The lowest address: row height - 1 of a bottom-up image.
      const uint8_t* start = d->pixels + static_cast<ptrdiff_t>(d->height - 1) * d->stride;
      // For height 480 and stride -2560, start lies 479 * 2560 bytes below pixels, and from there
      // rows rise in memory as OpenGL reads them.
      DrawEye(i, d->width, d->height, start);
    }
    End();
    // Tells Present that the back buffer already holds this frame, so it must not clear and
    // redraw.
    m_bDrawn = true;
    return ZSL_SUCCESS;
  }
  // From here no OpenGL call is made: the images go into the eye buffers, and Present brings them
  // to the window.
  m_bDrawn = false;
  for (int i = 0; i < 2; ++i) {
    ZGL_IMAGE_INFO info;
    // An eye without a buffer or with an unreadable image keeps its former content, and the call
    // still succeeds.
    if (!m_eyes[i].pixels || !GetViewImageInfo(&info, EyeImage(images, count, i))) continue;
    zglFlipImageRows(&info);  // the buffers lie bottom-up
    DrawImageInto(&m_pPaint, &m_eyes[i], info, x, y, nullptr);
  }
  return ZSL_SUCCESS;
}

ZSLResult E3DStereoDisplayOpenGL::Present(uint32_t) {
  // A window closed under the display is no window, as for SetWindow.
  if (!m_pDevice || !m_gl || !platform::IsWindow(m_window)) return ZSL_PENDING;
  platform::LibraryStartupLeaks driver;  // as in DrawImages
  if (!Begin()) return ZSL_FAILURE;
  // The eye buffers are used unless DrawImages has just drawn directly.
  if (!m_bDrawn) {
    ClearAndProject();
    for (int i = 0; i < 2; ++i)
      if (m_eyes[i].pixels) DrawEye(i, m_eyes[i].width, m_eyes[i].height, m_eyes[i].pixels);
  }
  const bool shown = m_pDevice->PresentToWindow();
  End();
  // A swap does not promise to keep the back buffer's content, so the flag lasts for one Present,
  // even a failed one.
  m_bDrawn = false;
  return shown ? ZSL_SUCCESS : ZSL_FAILURE;
}

// Asks OpenGL itself, whereas IsStereoContext asks the device and needs no current context. False
// also means that no context could be made current.
bool E3DStereoDisplayOpenGL::IsStereoAvailable() {
  if (!Begin()) return false;
  // Old errors are cleared first, since one left over would make the check below report no stereo.
  for (int i = 0; i < 16 && m_gl->GetError() != gl::NO_ERROR; ++i) {
  }
  gl::GLboolean stereo = 0;
  m_gl->GetBooleanv(gl::STEREO, &stereo);
  const bool ok = m_gl->GetError() == gl::NO_ERROR && stereo;
  End();
  return ok;
}

bool E3DStereoDisplayOpenGL::ReadBackBuffer(std::vector<uint32_t>* pixels, int* width, int* height) {
  if (!Begin()) return false;
  const bool read = m_pDevice->ReadBackBuffer(pixels, width, height);
  // Reached whether or not the read succeeded, so the context is released either way.
  End();
  return read;
}
