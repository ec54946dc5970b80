// MirelGL::UI::Clipboard: plain text on the system clipboard ("Plane" is
// the names' own spelling), over platform/clipboard.h. The text is UTF-16
// only: the platform clipboard has one text format, so no code-page copy is
// made or read.
#pragma once

#include "system/s_string.h"

namespace MirelGL {
namespace UI {
namespace Clipboard {

// The platform word of MSystem::g_infoPlatform on Android.
constexpr uint32_t kAndroidPlatform = 0x2000010;

// True when the clipboard holds a text.
bool HasPlaneText();
// The clipboard's text into text; false (text emptied) when there is none.
bool GetPlaneText(MSystem::SString& text);
// Places a zero-terminated text (null: an empty text); false when the
// clipboard cannot be had.
bool SetPlaneText(const char16_t* text);
bool IsAndroidPlatform();

}  // namespace Clipboard
}  // namespace UI
}  // namespace MirelGL
