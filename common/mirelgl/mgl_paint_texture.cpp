/*
 * Turns paint flags into shading flags and passes them to one provider shared by the whole
 * process, held in an atomic so that it can be exchanged while lookups run.
 */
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

S3DMaterial* mglGetPaintTexture(int32_t* smoothOut, MGLImageObject* image, uint64_t paintFlags,
                                uint64_t textureFlags) {
  // The no-write flag is tested first and wins when both z-order flags are set.
  if (paintFlags & paintWithZOrderNoWrite)
    textureFlags |= kMGLTextureNoZWrite;
  else if (!(paintFlags & paintWithZOrder))
    textureFlags |= kMGLTextureNoZTest;
  if ((paintFlags & paintMaskFunction) == paintFunctionAdd) textureFlags |= kMGLTextureAdditive;
  const bool smooth = !(paintFlags & paintUnsmoothStretch);
  if (smooth) textureFlags |= kMGLTextureSmooth;
  if (smoothOut) *smoothOut = smooth ? 1 : 0;
  // Loaded once, so the null test and the call see the same pointer.
  MGLPaintTextureProvider provider = g_provider.load();
  return image && provider ? provider(image, nullptr, textureFlags) : nullptr;
}

}  // namespace MirelGL
