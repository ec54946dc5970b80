// The numbers of the engine's window messages and of their parameters.
//
// They keep the values the engine's window code has always used, so code
// written against them (the old user-interface layer, filters that compare
// message numbers) runs unchanged; the UI thread translates SDL's events
// into these messages (window.h).
#pragma once
#include <cstdint>

#include "platform/message_queue.h"

namespace platform {

// Messages.
constexpr uint32_t WM_CREATE = 0x0001;          // lParam: WindowCreateInfo*; -1 refuses the window
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;            // lParam: client origin x | y << 16 (signed 16-bit each)
constexpr uint32_t WM_SIZE = 0x0005;            // wParam: SIZE_*; lParam: client width | height << 16
constexpr uint32_t WM_ACTIVATE = 0x0006;        // wParam low word: WA_*; lParam: the other window
constexpr uint32_t WM_SETFOCUS = 0x0007;        // wParam: the window that lost the focus
constexpr uint32_t WM_KILLFOCUS = 0x0008;       // wParam: the window that gets the focus
constexpr uint32_t WM_ENABLE = 0x000A;         // wParam: 1 enabled, 0 disabled
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;      // wParam: 1 shown, 0 hidden
constexpr uint32_t WM_GETICON = 0x007F;         // wParam: ICON_*
constexpr uint32_t WM_SETICON = 0x0080;         // wParam: ICON_*; lParam: icon; returns the old one
constexpr uint32_t WM_NCCREATE = 0x0081;        // lParam: WindowCreateInfo*; 0 refuses the window
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_NCPAINT = 0x0085;
constexpr uint32_t WM_KEYDOWN = 0x0100;         // wParam: virtual key; lParam: see KeyMessageParam
constexpr uint32_t WM_KEYUP = 0x0101;
// wParam: one UTF-16 unit of typed text, for windows that asked for it
// (SetWindowUtf16Text); such windows get no WM_CHAR for typed text.
constexpr uint32_t WM_UTF16_CHAR = 0x0109;
constexpr uint32_t WM_CHAR = 0x0102;            // wParam: one Shift-JIS byte or control character
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;      // keys pressed while Alt is held, and Alt itself
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_COMMAND = 0x0111;         // wParam: command number (menu items)
constexpr uint32_t WM_TIMER = 0x0113;           // wParam: timer id; lParam: its routine or 0
constexpr uint32_t WM_MOUSEMOVE = 0x0200;       // wParam: MK_*; lParam: client x | y << 16
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;      // wParam: MK_* | delta << 16; lParam: screen x | y << 16
constexpr uint32_t WM_XBUTTONDOWN = 0x020B;     // wParam: MK_* | XBUTTON* << 16
constexpr uint32_t WM_XBUTTONUP = 0x020C;
constexpr uint32_t WM_XBUTTONDBLCLK = 0x020D;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;  // lParam: the window that takes the capture
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;      // wParam: SC_*
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;     // wParam: 1 the application becomes active, 0 it loses it
constexpr uint32_t WM_SIZING = 0x0214;          // wParam: WMSZ_* edge; lParam: WindowRect* the handler may change
constexpr uint32_t WM_POWERBROADCAST = 0x0218;  // never sent here (no power-suspend queries)
constexpr intptr_t BROADCAST_QUERY_DENY = 0x424D5144;
// WM_SIZING edges.
constexpr uint32_t WMSZ_LEFT = 1, WMSZ_RIGHT = 2, WMSZ_TOP = 3, WMSZ_TOPLEFT = 4, WMSZ_TOPRIGHT = 5,
                   WMSZ_BOTTOM = 6, WMSZ_BOTTOMLEFT = 7, WMSZ_BOTTOMRIGHT = 8;
// System commands (WM_SYSCOMMAND's wParam, compared whole).
constexpr uint32_t SC_SIZE = 0xF000;
constexpr uint32_t SC_MOVE = 0xF010;
constexpr uint32_t SC_MINIMIZE = 0xF020;
constexpr uint32_t SC_MAXIMIZE = 0xF030;
constexpr uint32_t SC_CLOSE = 0xF060;
constexpr uint32_t SC_MOUSEMENU = 0xF090;
constexpr uint32_t SC_RESTORE = 0xF120;
constexpr uint32_t SC_TASKLIST = 0xF130;
constexpr uint32_t SC_SCREENSAVE = 0xF140;
constexpr uint32_t SC_MONITORPOWER = 0xF170;
// Joystick messages of a captured joystick (joystick.h): wParam the button
// bits, lParam x | y << 16 (0 to 65535 each).
constexpr uint32_t MM_JOY1MOVE = 0x03A0;
constexpr uint32_t MM_JOY2MOVE = 0x03A1;
constexpr uint32_t MM_JOY1BUTTONDOWN = 0x03B5;
constexpr uint32_t MM_JOY2BUTTONDOWN = 0x03B6;
constexpr uint32_t MM_JOY1BUTTONUP = 0x03B7;
constexpr uint32_t MM_JOY2BUTTONUP = 0x03B8;
// Numbers handed out by RegisterWindowMessage.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// WM_ACTIVATE states.
constexpr uint32_t WA_INACTIVE = 0;
constexpr uint32_t WA_ACTIVE = 1;
// WM_SIZE kinds.
constexpr uint32_t SIZE_RESTORED = 0;
constexpr uint32_t SIZE_MINIMIZED = 1;
constexpr uint32_t SIZE_MAXIMIZED = 2;
// Mouse message key flags.
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;
constexpr uint32_t MK_XBUTTON1 = 0x0020;
constexpr uint32_t MK_XBUTTON2 = 0x0040;
constexpr uint32_t XBUTTON1 = 1;
constexpr uint32_t XBUTTON2 = 2;
constexpr int32_t WHEEL_DELTA = 120;
// WM_SETICON and WM_GETICON.
constexpr uint32_t ICON_SMALL = 0;
constexpr uint32_t ICON_BIG = 1;

// Key message lParam: repeat count 1 in bits 0-15; bit 29 Alt held; bit 30
// the key was down before; bit 31 the key is being released.
constexpr uintptr_t kKeyAltHeld = uintptr_t{1} << 29;
constexpr uintptr_t kKeyWasDown = uintptr_t{1} << 30;
constexpr uintptr_t kKeyReleased = uintptr_t{1} << 31;

// Window styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_LAYERED = 0x00080000;
// Class styles.
constexpr uint32_t CS_DBLCLKS = 0x0008;
constexpr uint32_t CS_NOCLOSE = 0x0200;  // no close command
constexpr uint32_t CS_GLOBALCLASS = 0x4000;
// A position or size that the system chooses.
constexpr int32_t CW_USEDEFAULT = static_cast<int32_t>(0x80000000u);

// Show commands.
constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWMINIMIZED = 2;
constexpr int32_t SW_SHOWMAXIMIZED = 3;
constexpr int32_t SW_SHOWNOACTIVATE = 4;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_MINIMIZE = 6;
constexpr int32_t SW_SHOWMINNOACTIVE = 7;
constexpr int32_t SW_SHOWNA = 8;
constexpr int32_t SW_RESTORE = 9;
constexpr int32_t SW_SHOWDEFAULT = 10;

// SetWindowPos flags and places in the order of windows.
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;
constexpr intptr_t kInsertTop = 0;
constexpr intptr_t kInsertBottom = 1;
constexpr intptr_t kInsertTopMost = -1;
constexpr intptr_t kInsertNotTopMost = -2;

// Packs two signed 16-bit values as the mouse and size messages carry them.
inline intptr_t PackPoint(int32_t low, int32_t high) {
  return static_cast<intptr_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                               static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}
inline int32_t LowSigned(intptr_t value) { return static_cast<int16_t>(value & 0xFFFF); }
inline int32_t HighSigned(intptr_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

}  // namespace platform
