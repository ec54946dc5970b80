// The generic window's icon: the file that the settings name under
// "script\icon\src" (else "vestrel\icon\src"), an ICO file of BMP or PNG
// images, a plain BMP file or a PNG file. Executables here hold no icon
// resources, so the "...\icon\id" keys name nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/canvas.h"
#include "platform/window.h"

namespace MSystem {
class SEnvironmentInterface;
}

namespace MirelGL {

// The largest icon file read.
constexpr uint32_t kMaxIconFileBytes = 16u << 20;

// Decodes an icon file to 0xAARRGGBB pixels: of an ICO file the largest
// image (then the deepest) that decodes. False for anything malformed.
bool mglDecodeIconFile(const uint8_t* data, size_t size, platform::PixelImage* out);
// One icon image: a Windows DIB with its AND mask (height doubled), or a
// PNG.
bool mglDecodeIconImage(const uint8_t* data, size_t size, platform::PixelImage* out);
// The platform icon of the settings' icon file, loaded once per path and
// kept for the process; 0 when no key is set or the file does not decode.
uintptr_t mglLoadSettingsIcon(MSystem::SEnvironmentInterface* settings);
// Makes the settings' icon the window's class icon and its big and small
// icon; false when there is none.
bool mglApplySettingsIcon(platform::WindowHandle window, MSystem::SEnvironmentInterface* settings);

}  // namespace MirelGL
