// mglGetPaintTexture: the material of an image for drawing with given
// paint flags. Materials of images belong to the 3D layer, so the lookup
// itself is a provider installed at the graphics start-up (the image's
// no-shade material); without one there is none. This module only turns
// paint flags into shading flags.
#pragma once
#include <cstdint>

namespace MirelGL {

class MGLImageObject;
class S3DMaterial;
struct MGLImageRect;

// Shading flags added from paint flags: no depth test, no depth write,
// smooth sampling, and the additive blend (the high word's 0x8).
constexpr uint64_t kMGLTextureNoZWrite = 0x40000;
constexpr uint64_t kMGLTextureNoZTest = 0x20000;
constexpr uint64_t kMGLTextureSmooth = 0x400;
constexpr uint64_t kMGLTextureAdditive = uint64_t{0x8} << 32;

// (image, parameter rectangle, shading flags) -> material.
using MGLPaintTextureProvider = S3DMaterial* (*)(MGLImageObject* image, MGLImageRect* params, uint64_t flags);

// Installs the provider (null removes it); returns the previous one.
MGLPaintTextureProvider mglSetPaintTextureProvider(MGLPaintTextureProvider provider);

// smoothOut (when given) is 1 when the texture is sampled smoothly (no
// paintUnsmoothStretch), else 0. textureFlags are added to the shading
// flags. Null without an image or a provider.
S3DMaterial* mglGetPaintTexture(int32_t* smoothOut, MGLImageObject* image, uint64_t paintFlags,
                                uint64_t textureFlags = 0);

}  // namespace MirelGL
