// The generic window's style rules, standard cursor names and layout
// against a parent, as pure functions of their inputs (the window applies
// them on its UI thread).
#pragma once
#include <cstdint>

namespace MirelGL {

// Window style bits the rules read and write (the platform layer's values).
constexpr uint32_t mglStylePopup = 0x80000000;
constexpr uint32_t mglStyleChild = 0x40000000;
constexpr uint32_t mglStyleVisible = 0x10000000;
constexpr uint32_t mglStyleClipSiblings = 0x04000000;
constexpr uint32_t mglStyleClipChildren = 0x02000000;
constexpr uint32_t mglStyleCaption = 0x00C00000;
constexpr uint32_t mglStyleSysMenu = 0x00080000;
constexpr uint32_t mglStyleThickFrame = 0x00040000;
constexpr uint32_t mglStyleMinimizeBox = 0x00020000;
constexpr uint32_t mglStyleMaximizeBox = 0x00010000;
constexpr uint32_t mglExStyleTopmost = 0x00000008;
constexpr uint32_t mglExStyleLayered = 0x00080000;

// The style for the optional flags (MGLAbstractWindow::flag...), starting
// from the current style.
uint32_t mglComputeWindowStyle(uint32_t style, uint64_t optionalFlags, bool fullScreen);
// The extended style: topmost only full screen above level 6, else layered
// for a layered window.
uint32_t mglComputeWindowExStyle(uint32_t exStyle, bool fullScreen, int32_t level, bool layered);

// Whether a system command (WM_SYSCOMMAND's wParam) may go on to the
// default handling for the optional flags and cooperation level; commands
// without a rule may.
bool mglIsSystemCommandAllowed(uint32_t command, uint64_t optionalFlags, int32_t level);

// The system cursor of a standard name ("IDC_ARROW" ...; whole name, exact
// case); 0 for any other name or null.
uint32_t mglFindStandardCursor(const char16_t* name);
constexpr uint32_t mglCursorArrow = 32512;

// Rectangles as {left, top, right, bottom}, right and bottom outside.
struct MGLLayoutRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  constexpr int32_t Width() const { return right - left; }
  constexpr int32_t Height() const { return bottom - top; }
};

// Inputs of the layout of a child window against its parent.
struct MGLLayoutInput {
  uint32_t layout = 0;             // MGLAbstractWindow::layout... flags
  int32_t x = 0, y = 0;            // layout offsets
  int32_t layoutWidth = 0, layoutHeight = 0;  // the layout size (aspect of stretching)
  MGLLayoutRect parentWindow;      // the parent's window rectangle (screen)
  MGLLayoutRect parentClient;      // the parent's client area (screen)
  MGLLayoutRect ownWindow;         // this window's rectangle (screen)
  MGLLayoutRect ownClient;         // this window's client area (screen)
};

// The window rectangle the layout gives; false when the layout flags ask
// for nothing. A stretch against a layout size of 0 keeps the client size.
bool mglComputeWindowLayout(const MGLLayoutInput& input, MGLLayoutRect* result);

}  // namespace MirelGL
