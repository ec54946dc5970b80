#include "common/mirelgl/window/mgl_window_style.h"

#include "system/mgl_abstract_window.h"

namespace MirelGL {

using AW = MGLAbstractWindow;

uint32_t mglComputeWindowStyle(uint32_t style, uint64_t flags, bool fullScreen) {
  const uint32_t clip = mglStyleClipSiblings | mglStyleClipChildren;
  style = flags & AW::flagChildWindow ? style | mglStyleChild | clip : (style & ~(mglStyleChild | clip)) | clip;
  style = flags & AW::flagPopupWindow ? (style & ~mglStyleCaption) | mglStylePopup
                                      : (style & ~mglStylePopup) | mglStyleCaption;
  style = flags & AW::flagInvisibleWindow ? style & ~mglStyleVisible : style | mglStyleVisible;
  const bool sysMenu = flags & (AW::flagAllowClose | AW::flagAllowMinimize | AW::flagAllowMaximize);
  style = sysMenu ? style | mglStyleSysMenu : style & ~mglStyleSysMenu;
  style = flags & AW::flagAllowMinimize ? style | mglStyleSysMenu | mglStyleMinimizeBox
                                        : style & ~mglStyleMinimizeBox;
  style &= ~(mglStyleThickFrame | mglStyleMaximizeBox);
  if (!fullScreen && (flags & AW::flagVariableWindowSize)) {
    style |= mglStyleThickFrame;
    if (flags & AW::flagAllowMaximize) style |= mglStyleSysMenu | mglStyleMaximizeBox;
  }
  if (fullScreen) style &= ~(mglStyleCaption | mglStyleThickFrame | mglStyleMaximizeBox);
  return style;
}

uint32_t mglComputeWindowExStyle(uint32_t exStyle, bool fullScreen, int32_t level, bool layered) {
  exStyle &= ~(mglExStyleTopmost | mglExStyleLayered);
  if (fullScreen && level > 6)
    exStyle |= mglExStyleTopmost;
  else if (layered)
    exStyle |= mglExStyleLayered;
  return exStyle;
}

bool mglIsSystemCommandAllowed(uint32_t command, uint64_t flags, int32_t level) {
  switch (command) {
    case 0xF000:  // size
    case 0xF010:  // move
    case 0xF120:  // restore
    case 0xF130:  // task list
      return level <= 2;
    case 0xF020: return flags & AW::flagAllowMinimize;  // minimise
    case 0xF030:                                       // maximise
      return level <= 2 && (flags & AW::flagVariableWindowSize) && (flags & AW::flagAllowMaximize);
    case 0xF060: return flags & AW::flagAllowClose;  // close
    case 0xF090: return false;                       // the menu by mouse
    case 0xF140: return flags & AW::flagGrantScreenSave;
    case 0xF170: return flags & AW::flagGrantMonitorSave;
    default: return true;
  }
}

namespace {

struct StandardCursor {
  const char16_t* name;
  uint32_t id;
};
constexpr StandardCursor kStandardCursors[] = {
    {u"IDC_ARROW", 32512},    {u"IDC_IBEAM", 32513},    {u"IDC_WAIT", 32514},     {u"IDC_CROSS", 32515},
    {u"IDC_UPARROW", 32516},  {u"IDC_SIZE", 32640},     {u"IDC_SIZENWSE", 32642}, {u"IDC_SIZENESW", 32643},
    {u"IDC_SIZEWE", 32644},   {u"IDC_SIZENS", 32645},   {u"IDC_SIZEALL", 32646},  {u"IDC_NO", 32648},
    {u"IDC_HELP", 32651},     {u"IDC_HAND", 32649},
};

bool Same(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Alignment along one axis: the offset of a side of length `size` in a
// reference of length `extent`, and the stretched sizes.
int32_t Align(uint32_t align, int32_t extent, int32_t size, int32_t offset) {
  switch (align) {
    case AW::layoutAlignCenter: return (extent - size) / 2 + offset;
    case AW::layoutAlignRight: return extent - size + offset;
    default: return offset;  // start, and stretched
  }
}

}  // namespace

uint32_t mglFindStandardCursor(const char16_t* name) {
  if (!name) return 0;
  for (const StandardCursor& c : kStandardCursors)
    if (Same(c.name, name)) return c.id;
  return 0;
}

bool mglComputeWindowLayout(const MGLLayoutInput& in, MGLLayoutRect* result) {
  const uint32_t docking = in.layout & AW::layoutDockingMask;
  if (docking == AW::layoutNothing || docking > AW::layoutDockingUnder) return false;
  const bool typeWindow = in.layout & AW::layoutTypeWindow;
  const MGLLayoutRect& ref = typeWindow ? in.parentWindow : in.parentClient;
  const int32_t W = ref.Width(), H = ref.Height();
  const int32_t marginLeft = in.ownClient.left - in.ownWindow.left, marginTop = in.ownClient.top - in.ownWindow.top;
  const int32_t marginRight = in.ownWindow.right - in.ownClient.right;
  const int32_t marginBottom = in.ownWindow.bottom - in.ownClient.bottom;
  int32_t width = in.ownClient.Width(), height = in.ownClient.Height();
  const uint32_t align = in.layout & AW::layoutAlignMask;
  int32_t left = 0, top = 0;
  if (docking == AW::layoutOffsetClient) {
    left = ref.left + in.x;
    top = ref.top + in.y;
  } else if (docking == AW::layoutDockingLeft || docking == AW::layoutDockingRight) {
    if (align == AW::layoutAlignAccording && in.layoutHeight != 0) {
      height = H;
      width = int32_t(int64_t(in.layoutWidth) * H / in.layoutHeight);
    }
    top = ref.top + Align(align, H, height, in.y) - (typeWindow ? 0 : marginTop);
    const int32_t outerWidth = width + marginLeft + marginRight;
    left = docking == AW::layoutDockingLeft ? in.parentWindow.left - outerWidth : in.parentWindow.right;
  } else {
    if (align == AW::layoutAlignAccording && in.layoutWidth != 0) {
      width = W;
      height = int32_t(int64_t(in.layoutHeight) * W / in.layoutWidth);
    }
    left = ref.left + Align(align, W, width, in.x) - (typeWindow ? 0 : marginLeft);
    const int32_t outerHeight = height + marginTop + marginBottom;
    top = docking == AW::layoutDockingUpper ? in.parentWindow.bottom : in.parentWindow.top - outerHeight;
  }
  result->left = left;
  result->top = top;
  result->right = left + width + marginLeft + marginRight;
  result->bottom = top + height + marginTop + marginBottom;
  return true;
}

}  // namespace MirelGL
