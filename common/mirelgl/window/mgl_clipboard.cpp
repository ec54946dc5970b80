/*
 * Passes text between SString and the platform clipboard.
 */
#include "common/mirelgl/window/mgl_clipboard.h"

#include <string>

#include "platform/clipboard.h"
#include "system/s_system.h"

namespace MirelGL {
namespace UI {
namespace Clipboard {

bool HasPlaneText() { return platform::HasClipboardText(); }

bool GetPlaneText(MSystem::SString& text) {
  std::u16string got;
  const bool ok = platform::GetClipboardText(&got);
  // Set whether or not the read succeeded, so the caller's earlier text does not survive a
  // failure.
  text.SetString(got.c_str(), static_cast<int32_t>(got.size()));
  return ok;
}

// Null is replaced by an empty text before the call.
bool SetPlaneText(const char16_t* text) { return platform::SetClipboardText(text ? text : u""); }

bool IsAndroidPlatform() { return MSystem::g_infoPlatform.platform == kAndroidPlatform; }

}  // namespace Clipboard
}  // namespace UI
}  // namespace MirelGL
