// mglGetPaintTexture: the texture of an image for drawing with given paint
// flags. Textures belong to the renderers, so the lookup itself is a
// provider the renderer layer installs at start-up; without one there is
// no texture. This module only turns paint flags into texture flags.
#pragma once
#include <cstdint>

namespace MirelGL {

class MGLImageObject;

// A renderer's texture record starts with two flag words.
struct MGLPaintTexture {
  uint32_t flags[2] = {0, 0};
};

// Texture flags added from paint flags.
constexpr uint32_t kMGLTextureNoZWrite = 0x40000;
constexpr uint32_t kMGLTextureNoZTest = 0x20000;
constexpr uint32_t kMGLTextureAdditive = 0x400;
// Option bit that goes with kMGLTextureAdditive.
constexpr uint32_t kMGLTextureOptionAdditive = 1;

using MGLPaintTextureProvider = MGLPaintTexture* (*)(MGLImageObject* image, uint32_t textureFlags,
                                                     uint32_t options, bool smooth);

// Installs the provider (null removes it); returns the previous one.
MGLPaintTextureProvider mglSetPaintTextureProvider(MGLPaintTextureProvider provider);

// smoothOut (when given) is 1 when the texture is sampled smoothly (no
// paintUnsmoothStretch), else 0. Null without an image or a provider.
MGLPaintTexture* mglGetPaintTexture(int32_t* smoothOut, MGLImageObject* image, uint64_t paintFlags,
                                    uint32_t textureFlags, uint32_t options);

}  // namespace MirelGL
