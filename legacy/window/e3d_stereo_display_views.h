// The stereo displays that compose the eye pair in software into an
// ordinary window: red-cyan anaglyph, and row or column interleave.
//
// Invariants:
// - Anaglyph: the eye images and the output have the image size given
//   last; the mode is 0, 1 or 2 (the row routine table's index).
// - Interleaved: the output has the display rectangle's size; eye 0 goes
//   to even screen lines and eye 1 to odd ones (swapped by swap), the
//   parity following the output's screen origin; the scale factors are
//   16.16 and set by UpdateLayout from the output and eye 0 sizes.
// - Buffered draws grow the dirty rectangle (inclusive, eye pixels);
//   Flush composes only it and clears the flag.
#pragma once
#include <cstdint>

#include "kolmo/zgl_image.h"
#include "legacy/window/e3d_stereo_display.h"
#include "legacy/window/zgl_draw_image.h"
#include "zsl/zgl_rect.h"

struct PaintKernelTable;

class E3DStereoDisplayAnaglyphView : public E3DStereoDisplayInterface, public ZGLDrawImage::INotify {
 public:
  static constexpr int32_t kModeCount = 3;

  explicit E3DStereoDisplayAnaglyphView(ZGLDrawImage* drawImage = nullptr, int32_t mode = 0);
  ~E3DStereoDisplayAnaglyphView() override;

  // 0, or 3 for a mode outside 0-2 (the mode stays).
  ZSLResult SetMode(int32_t mode);
  int32_t GetMode() const { return m_nMode; }

  int32_t IsFullScreenDevice() override { return 0; }
  int32_t GetImageKinds() override { return E3D_VIEW_IMAGE_MEMORY; }
  int32_t GetPreferredImageKind() override { return E3D_VIEW_IMAGE_MEMORY; }
  // 1 for a side below 1 (the buffers stay) or buffers that could not be
  // made.
  ZSLResult SetImageSize(int32_t reserved1, int32_t reserved2, int32_t width, int32_t height,
                         int32_t reserved3) override;
  ZSLResult DrawImages(uint32_t flags, int32_t x, int32_t y, const E3D_VIEW_IMAGE_DESC* const* images,
                       int32_t count) override;
  ZSLResult Flush() override;
  ZSLResult Present(uint32_t flags) override;

  void OnDrawImageLost(ZGLDrawImage* drawImage) override;
  void OnDrawImageRestored(ZGLDrawImage*) override {}
  void OnDrawImageDestroyed(ZGLDrawImage*) override { m_pDrawImage = nullptr; }

  // Row y of right and of left into row y of out, by the mode's routine.
  // 5 for a null image, 1 for differing widths, heights or depths (out
  // unchanged); the fourth byte of out stays.
  ZSLResult ComposeAnaglyph(const ZGL_IMAGE_INFO* out, const ZGL_IMAGE_INFO* right, const ZGL_IMAGE_INFO* left);

  ZGLImage& GetOutput() { return m_output; }

 private:
  PaintKernelTable* Paint();

  ZGLDrawImage* m_pDrawImage;
  void* m_pStaging = nullptr;  // never made: there is no DirectDraw
  PaintKernelTable* m_pPaint = nullptr;
  ZGLImage m_output;
  ZGLImage m_eyes[2];
  bool m_bDirty = false;
  ZGL_RECT m_dirty{0, 0, -1, -1};
  int32_t m_nMode;
};

class E3DStereoDisplayInterleaved : public E3DStereoDisplayInterface {
 public:
  explicit E3DStereoDisplayInterleaved(bool rows = true, bool swap = false);
  ~E3DStereoDisplayInterleaved() override;

  int32_t IsFullScreenDevice() override { return 0; }
  int32_t GetImageKinds() override { return E3D_VIEW_IMAGE_MEMORY; }
  int32_t GetPreferredImageKind() override { return E3D_VIEW_IMAGE_MEMORY; }
  ZSLResult OnWindowMessage(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                            int32_t reserved) override;
  // Both 1 for a side below 1 (buffers and rectangle stay) or buffers that
  // could not be made.
  ZSLResult SetImageSize(int32_t reserved1, int32_t reserved2, int32_t width, int32_t height,
                         int32_t reserved3) override;
  ZSLResult SetDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  ZSLResult DrawImages(uint32_t flags, int32_t x, int32_t y, const E3D_VIEW_IMAGE_DESC* const* images,
                       int32_t count) override;
  ZSLResult Flush() override;
  ZSLResult Present(uint32_t flags) override;

  void UpdateLayout();
  // An inclusive rectangle of eye-0 pixels in output pixels.
  ZGL_RECT EyeRectToOutput(const ZGL_RECT& rect) const;
  // Both eyes into the output; origin (eye pixels) or null for (0, 0).
  void InterleaveEyes(const ZGL_RECT rects[2], const ZGL_IMAGE_INFO* const images[2], const ZGL_POINT* origin);
  // One eye's lines of rect (output pixels) from source position (sx, sy), 16.16.
  void InterleaveEye(const ZGL_RECT& rect, const ZGL_IMAGE_INFO* image, int64_t sx, int64_t sy, int32_t eye);
  // Nearest-pixel copy of lines: sample k of a line from source column
  // (sx + k stepX) >> 16, the line's row min(sy >> 16, Hs - 1); samples
  // past the source's last column repeat it. Whole pixels 32 to 32 bits,
  // else blue, green and red.
  static void ResampleLines(uint8_t* destination, int32_t destinationBytesPerPixel, int64_t stepAlong,
                            int64_t stepBetween, const ZGL_IMAGE_INFO* source, int64_t sx, int64_t sy,
                            int64_t stepX, int64_t stepY, int32_t samples, int32_t lines);

  ZGLImage& GetOutput() { return m_output; }
  bool GetParity() const { return m_bParity; }
  // Output-per-eye x, eye-per-output x, output-per-eye y, eye-per-output y.
  // 16.16 in 64 bits: 32,768 to 1 (or 1 to 32,768) is 2^31.
  int64_t GetFactor(int i) const { return m_factors[i]; }

 private:
  PaintKernelTable* Paint();

  PaintKernelTable* m_pPaint = nullptr;
  ZGLImage m_output;
  ZGLImage m_eyes[2];
  bool m_bDirty = false;
  ZGL_RECT m_dirty{0, 0, -1, -1};
  int64_t m_factors[4] = {0x10000, 0, 0x10000, 0};
  bool m_bParity = true;
  bool m_bRows;
  bool m_bSwap;
};
