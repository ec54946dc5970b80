// Sprite: images, animation, the off-screen buffer with its render device
// and fill colour, and the filter list.
//
// Image and filter arguments are referred to, never owned; a non-image
// given to attachImage counts as none. The render device is the buffer's
// render context's (the engine's own SetRenderDevice works on a render
// context, not on the device a script RenderDevice holds), reached under
// the sprite's lock.
#include <cstring>

#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "vantor/bindings/sprite/vantor_bind_sprite.h"
#include "vantor/bindings/vantor_native_structures.h"

namespace Vantor::Binding::SpriteBody {

using MirelGL::MGLImageInfo;
using MirelGL::MGLImageObject;
using MirelGL::MGLSpriteFilter;
using MirelGL::S3DRenderDevice;

namespace {

constexpr int64_t kImageInfoBytes = 40;
static_assert(sizeof(MGLImageInfo) == kImageInfoBytes);
constexpr const char16_t* kImagePath = u"Quillon4.Image";
constexpr const char16_t* kRenderDevicePath = u"Quillon4.RenderDevice";

// addFilter and removeFilter read their own argument: declared as any
// Object, which no opening reads; NullPointerException when it is no
// filter.
template <class Apply>
void WithFilter(LContext& context, LNativeArguments& arguments, Apply apply) {
  auto filter = ResolveArg<MGLSpriteFilter>(arguments);
  if (!filter) return ThrowNull(context);
  apply(filter.object);
}

}  // namespace

bool loadImage(LContext&, Self& sprite, const LString& path) { return sprite.LoadImage(path.c_str()) == 0; }

void attachAnimation(LContext&, Self& sprite, MGLImageObject& image, uint8_t* block) {
  // The clip rectangle as the script gave it.
  MirelGL::MGLImageRect clip;
  std::memcpy(static_cast<void*>(&clip), block, kScriptRectBytes);
  sprite.AttachAnimation(&image, &clip);
}

void beginAnimation(LContext&, Self& sprite, int32_t count, int32_t start, int32_t end, int32_t frame,
                    int32_t duration) {
  sprite.BeginAnimation(count, start, end, frame, duration);
}

void setLoopAnimation(LContext&, Self& sprite, int32_t count, int32_t start, int32_t end) {
  sprite.SetLoopAnimation(count, start, end);
}

// A non-image counts as none.
void attachImage(LContext&, Self& sprite, MGLImageObject* image, MGLImageObject* left) {
  sprite.AttachImage(image, left);
}

void getAttachedImage(LContext& context, Self& sprite) {
  ReturnEngineObject(context, kImagePath, sprite.GetAttachedImage());
}

void getAttachedLeftImage(LContext& context, Self& sprite) {
  ReturnEngineObject(context, kImagePath, sprite.GetAttachedLeftImage());
}

void getImageSize(LContext& context, Self& sprite) {
  const MirelGL::MGLSize size = sprite.GetImageSize();
  const int32_t words[2] = {size.w, size.h};
  ReturnCopy(context, words, sizeof words);
}

bool getImageInfo(LContext&, Self& sprite, uint8_t* block) {
  MGLImageInfo info;
  const bool read = sprite.GetImageInfo(&info) == 0;
  if (read) std::memcpy(block, &info, kImageInfoBytes);
  return read;
}

// Both switches are declared int and count by their low byte.
bool createBuffer(LContext&, Self& sprite, int32_t width, int32_t height, int32_t format, int32_t depth,
                  int64_t flags, int32_t zbuffer, int32_t stereo) {
  return sprite.CreateBuffer(width, height, uint32_t(format), uint32_t(depth), uint64_t(flags), (zbuffer & 0xFF) != 0,
                             (stereo & 0xFF) != 0, MGLSprite::Buffer::kDefaultDeviceKind) == 0;
}

void releaseBuffer(LContext&, Self& sprite) { sprite.ReleaseBuffer(); }

bool isBuffered(LContext&, Self& sprite) { return sprite.IsBuffered(); }

bool setRenderDevice(LContext&, Self& sprite, S3DRenderDevice& device) {
  MGLSprite::SyncLock lock(&sprite);
  MGLSprite::Buffer* buffer = sprite.GetBuffer();
  return buffer && buffer->GetRenderContext()->SetRenderDevice(&device, 0, 0) == 0;
}

void getBufferRenderDevice(LContext& context, Self& sprite) {
  S3DRenderDevice* device = nullptr;
  {
    MGLSprite::SyncLock lock(&sprite);
    if (MGLSprite::Buffer* buffer = sprite.GetBuffer()) device = buffer->GetRenderContext()->GetRenderDevice(0);
  }
  ReturnEngineObject(context, kRenderDevicePath, device);
}

bool getFillBackColor(LContext&, Self& sprite, uint8_t* block) {
  MGLSprite::SyncLock lock(&sprite);
  if (!sprite.GetBuffer()) return false;
  uint32_t argb = 0;
  const bool fill = sprite.GetFillBackColor(&argb);
  std::memcpy(block, &argb, 4);
  return fill;
}

// The switch is declared int and counts by its low byte.
bool setFillBackColor(LContext&, Self& sprite, int32_t colour, int32_t flag) {
  return sprite.SetFillBackColor(uint32_t(colour), (flag & 0xFF) != 0) == 0;
}

// Listed once per call (twice added, twice listed); the first entry goes.
void addFilter(LContext& context, Self& sprite, LNativeArguments& arguments) {
  WithFilter(context, arguments, [&](MGLSpriteFilter* filter) { sprite.AddFilter(filter); });
}

void removeFilter(LContext& context, Self& sprite, LNativeArguments& arguments) {
  WithFilter(context, arguments, [&](MGLSpriteFilter* filter) { sprite.RemoveFilter(filter); });
}

void removeAllFilters(LContext&, Self& sprite) { sprite.RemoveAllFilters(); }

}  // namespace Vantor::Binding::SpriteBody
