// E3DStereoDisplayInterface: the common base of the stereo displays that an
// outside stereo renderer (the host) drives through a plain record of
// sixteen entry points, E3DSDisplayPlugin::I3DImageView.
//
// Eye order: image 0 is the right eye, image 1 the left eye; one image is
// shown to both eyes. Per frame the host calls DrawImages, Flush and
// Present; SetWindow and SetImageSize come first.
//
// Invariants:
// - The record is filled by the base constructor and never changes; the
//   interface pointer the host holds is the record's address, and the
//   display that holds it is found from it (FromInterface).
// - Entry 0 deletes the display; entries 1-15 call the virtual operations
//   in their table order, IsFullScreenDevice to Present.
// - The displays hold no locks: the host calls them from one thread.
//
// 64-bit adaptation: the descriptor's pointer fields (pixels, device
// context, surface) are 8 bytes wide; the field order is kept.
#pragma once
#include <cstdint>

#include "platform/window.h"
#include "zsl/e_ptr_array.h"
#include "zsl/zgl_image_info.h"
#include "zsl/zsl_result.h"

// Descriptor kinds (flags bits).
constexpr uint32_t E3D_VIEW_IMAGE_MEMORY = 0x01;
constexpr uint32_t E3D_VIEW_IMAGE_SUBRECT = 0x02;
constexpr uint32_t E3D_VIEW_IMAGE_DC = 0x04;
constexpr uint32_t E3D_VIEW_IMAGE_SURFACE = 0x20;

// An eye image as the host describes it. Pixels of 24 and 32 bits are
// stored blue, green, red (and a fourth byte); stride is negative for rows
// lying bottom-up in memory.
struct E3D_VIEW_IMAGE_DESC {
  uint32_t flags;
  uint32_t reserved0;
  int32_t width;
  int32_t height;
  uint32_t bitsPerPixel;
  int32_t stride;
  uint8_t* pixels;  // row 0
  int32_t subX, subY, subWidth, subHeight;
  uintptr_t deviceContext;
  uintptr_t reserved1;
  void* surface;
};

class E3DStereoDisplayInterface;
struct PaintKernelTable;

namespace E3DSDisplayPlugin {
// The host's view of a display: plain functions, the record's address first.
// The window sprite calls Reserved1/Reserved2 as BeginView/EndView and
// SetDisplayRect, Flush, Present as SetViewRect, ComposeView, PresentView.
struct I3DImageView {
  void (*Destroy)(I3DImageView* view);
  int32_t (*IsFullScreenDevice)(I3DImageView* view);
  int32_t (*GetImageKinds)(I3DImageView* view);
  int32_t (*GetPreferredImageKind)(I3DImageView* view);
  ZSLResult (*SetWindow)(I3DImageView* view, platform::WindowHandle window);
  ZSLResult (*ReleaseWindow)(I3DImageView* view);
  ZSLResult (*BeginView)(I3DImageView* view);  // Reserved1
  ZSLResult (*EndView)(I3DImageView* view);    // Reserved2
  ZSLResult (*OnWindowMessage)(I3DImageView* view, platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam, int32_t reserved);
  ZSLResult (*SetImageSize)(I3DImageView* view, int32_t reserved1, int32_t reserved2, int32_t width, int32_t height,
                            int32_t reserved3);
  ZSLResult (*SetViewRect)(I3DImageView* view, int32_t x, int32_t y, int32_t width, int32_t height);
  int32_t (*EnterFullScreen)(I3DImageView* view, uintptr_t monitor, int32_t width, int32_t height,
                             int32_t bitsPerPixel, int32_t refreshRate);
  int32_t (*LeaveFullScreen)(I3DImageView* view);
  ZSLResult (*DrawImages)(I3DImageView* view, uint32_t flags, int32_t x, int32_t y,
                          const E3D_VIEW_IMAGE_DESC* const* images, int32_t count);
  ZSLResult (*ComposeView)(I3DImageView* view);                  // Flush
  ZSLResult (*PresentView)(I3DImageView* view, uint32_t flags);  // Present
};
}  // namespace E3DSDisplayPlugin

class E3DStereoDisplayInterface {
 public:
  static constexpr uint32_t kEntryCount = 16;

  E3DStereoDisplayInterface();
  virtual ~E3DStereoDisplayInterface() = default;
  E3DStereoDisplayInterface(const E3DStereoDisplayInterface&) = delete;
  E3DStereoDisplayInterface& operator=(const E3DStereoDisplayInterface&) = delete;

  static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
  static void operator delete(void* p) { EPtrArray::FreeElement(p); }

  virtual int32_t IsFullScreenDevice() = 0;
  virtual int32_t GetImageKinds() = 0;
  virtual int32_t GetPreferredImageKind() = 0;
  virtual ZSLResult SetWindow(platform::WindowHandle window);
  virtual ZSLResult ReleaseWindow();
  virtual ZSLResult Reserved1() { return ZSL_SUCCESS; }
  virtual ZSLResult Reserved2() { return ZSL_SUCCESS; }
  virtual ZSLResult OnWindowMessage(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam, int32_t reserved);
  virtual ZSLResult SetImageSize(int32_t reserved1, int32_t reserved2, int32_t width, int32_t height,
                                 int32_t reserved3) = 0;
  virtual ZSLResult SetDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height);
  virtual int32_t EnterFullScreen(uintptr_t monitor, int32_t width, int32_t height, int32_t bitsPerPixel,
                                  int32_t refreshRate);
  virtual int32_t LeaveFullScreen() { return 0; }
  virtual ZSLResult DrawImages(uint32_t flags, int32_t x, int32_t y, const E3D_VIEW_IMAGE_DESC* const* images,
                               int32_t count) = 0;
  virtual ZSLResult Flush() { return ZSL_SUCCESS; }
  virtual ZSLResult Present(uint32_t flags);

  // The record the host holds.
  E3DSDisplayPlugin::I3DImageView* GetInterface() { return &m_holder.record; }
  // The display holding a record; null for null.
  static E3DStereoDisplayInterface* FromInterface(E3DSDisplayPlugin::I3DImageView* view);
  // A plain description (tag 48) of a memory descriptor, narrowed to its
  // sub-rectangle with flag 2; false unless flag 1 and pixels are given
  // (or when the sub-rectangle lies outside the image or is empty).
  static bool GetViewImageInfo(ZGL_IMAGE_INFO* info, const E3D_VIEW_IMAGE_DESC* desc);

  platform::WindowHandle GetWindow() const { return m_window; }
  bool HasDisplayRect() const { return m_bDisplayRect; }

 protected:
  // Draws source at (x, y) of target through the paint context (made on
  // first use into *paint), scaled by transform (m00, m01, m10, m11) when
  // given; false when the context or the target could not be set up.
  static bool DrawImageInto(PaintKernelTable** paint, const ZGL_IMAGE_INFO* target, const ZGL_IMAGE_INFO& source,
                            int32_t x, int32_t y, const float* transform);
  static void ReleasePaint(PaintKernelTable** paint);

  // The record first, its display after it: the record's address finds
  // the holder.
  struct Holder {
    E3DSDisplayPlugin::I3DImageView record;
    E3DStereoDisplayInterface* display;
  };
  Holder m_holder;
  platform::WindowHandle m_window = nullptr;
  bool m_bDisplayRect = false;
  int32_t m_nRectX = 0, m_nRectY = 0, m_nRectWidth = 0, m_nRectHeight = 0;
};
