#include "mgl_paint_texture.h"

#include <atomic>

#include "mgl_affine.h"

namespace MirelGL {
namespace {
std::atomic<MGLPaintTextureProvider> g_provider{nullptr};
}  // namespace

MGLPaintTextureProvider mglSetPaintTextureProvider(MGLPaintTextureProvider provider) {
  return g_provider.exchange(provider);
}

MGLPaintTexture* mglGetPaintTexture(int32_t* smoothOut, MGLImageObject* image, uint64_t paintFlags,
                                    uint32_t textureFlags, uint32_t options) {
  if (paintFlags & paintWithZOrderNoWrite)
    textureFlags |= kMGLTextureNoZWrite;
  else if (!(paintFlags & paintWithZOrder))
    textureFlags |= kMGLTextureNoZTest;
  if ((paintFlags & paintMaskFunction) == paintFunctionAdd) {
    textureFlags |= kMGLTextureAdditive;
    options |= kMGLTextureOptionAdditive;
  }
  const bool smooth = !(paintFlags & paintUnsmoothStretch);
  if (smoothOut) *smoothOut = smooth ? 1 : 0;
  MGLPaintTextureProvider provider = g_provider.load();
  return image && provider ? provider(image, textureFlags, options, smooth) : nullptr;
}

}  // namespace MirelGL
