// Virtual-key codes: the key numbers that key messages carry (wParam of
// WM_KEYDOWN and WM_KEYUP) and that the key state answers for. Letters and
// digits are their upper-case ASCII codes ('A' 0x41, '0' 0x30).
#pragma once
#include <cstdint>

namespace platform {

// Mouse buttons share the number range of the keys. The codes are not a bit mask: 0x05 is a button
// of its own, not left plus middle.
constexpr uint32_t VK_LBUTTON = 0x01;
constexpr uint32_t VK_RBUTTON = 0x02;
constexpr uint32_t VK_MBUTTON = 0x04;
constexpr uint32_t VK_XBUTTON1 = 0x05;
constexpr uint32_t VK_XBUTTON2 = 0x06;
constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_CLEAR = 0x0C;
constexpr uint32_t VK_RETURN = 0x0D;
// Shift, Ctrl and Alt without a side; the codes from VK_LSHIFT to VK_RMENU tell left from right.
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;  // Alt
constexpr uint32_t VK_PAUSE = 0x13;
constexpr uint32_t VK_CAPITAL = 0x14;  // Caps Lock
// A key of Japanese keyboards, as are VK_KANJI, VK_CONVERT and VK_NONCONVERT.
constexpr uint32_t VK_KANA = 0x15;
constexpr uint32_t VK_KANJI = 0x19;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_CONVERT = 0x1C;
constexpr uint32_t VK_NONCONVERT = 0x1D;
constexpr uint32_t VK_SPACE = 0x20;
constexpr uint32_t VK_PRIOR = 0x21;  // Page Up
constexpr uint32_t VK_NEXT = 0x22;   // Page Down
constexpr uint32_t VK_END = 0x23;
constexpr uint32_t VK_HOME = 0x24;
// The arrows run left, up, right, down, so code - VK_LEFT gives 0 to 3 in that order, not in
// opposite pairs.
constexpr uint32_t VK_LEFT = 0x25;
constexpr uint32_t VK_UP = 0x26;
constexpr uint32_t VK_RIGHT = 0x27;
constexpr uint32_t VK_DOWN = 0x28;
constexpr uint32_t VK_SNAPSHOT = 0x2C;
constexpr uint32_t VK_INSERT = 0x2D;
constexpr uint32_t VK_DELETE = 0x2E;
constexpr uint32_t VK_HELP = 0x2F;
constexpr uint32_t VK_LWIN = 0x5B;
constexpr uint32_t VK_RWIN = 0x5C;
constexpr uint32_t VK_APPS = 0x5D;
// Digit n is VK_NUMPAD0 + n: 7 is 0x67, while the 7 of the main row is 0x37.
constexpr uint32_t VK_NUMPAD0 = 0x60;  // to VK_NUMPAD9 0x69
constexpr uint32_t VK_MULTIPLY = 0x6A;
constexpr uint32_t VK_ADD = 0x6B;
constexpr uint32_t VK_SEPARATOR = 0x6C;
constexpr uint32_t VK_SUBTRACT = 0x6D;
constexpr uint32_t VK_DECIMAL = 0x6E;
constexpr uint32_t VK_DIVIDE = 0x6F;
// Function key n is VK_F1 + n - 1, so F12 is 0x7B.
constexpr uint32_t VK_F1 = 0x70;  // to VK_F24 0x87
constexpr uint32_t VK_NUMLOCK = 0x90;
constexpr uint32_t VK_SCROLL = 0x91;
constexpr uint32_t VK_LSHIFT = 0xA0;
constexpr uint32_t VK_RSHIFT = 0xA1;
constexpr uint32_t VK_LCONTROL = 0xA2;
constexpr uint32_t VK_RCONTROL = 0xA3;
constexpr uint32_t VK_LMENU = 0xA4;
constexpr uint32_t VK_RMENU = 0xA5;
// The characters noted from here on are those of the US layout; other layouts may put different
// ones on the same codes.
constexpr uint32_t VK_OEM_1 = 0xBA;       // ';' ':'
constexpr uint32_t VK_OEM_PLUS = 0xBB;    // '=' '+'
constexpr uint32_t VK_OEM_COMMA = 0xBC;
constexpr uint32_t VK_OEM_MINUS = 0xBD;
constexpr uint32_t VK_OEM_PERIOD = 0xBE;
constexpr uint32_t VK_OEM_2 = 0xBF;       // '/' '?'
constexpr uint32_t VK_OEM_3 = 0xC0;       // '`' '~'
constexpr uint32_t VK_OEM_4 = 0xDB;       // '[' '{'
constexpr uint32_t VK_OEM_5 = 0xDC;       // '\' '|'
constexpr uint32_t VK_OEM_6 = 0xDD;       // ']' '}'
constexpr uint32_t VK_OEM_7 = 0xDE;       // ''' '"'
// The extra key of 102-key keyboards, beside the left Shift.
constexpr uint32_t VK_OEM_102 = 0xE2;

}  // namespace platform
