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

namespace Vantor::Binding {

using MirelGL::MGLImageInfo;
using MirelGL::MGLImageObject;
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteFilter;
using MirelGL::S3DRenderDevice;

namespace {

constexpr int64_t kImageInfoBytes = 40;
static_assert(sizeof(MGLImageInfo) == kImageInfoBytes);
constexpr const char16_t* kImagePath = u"Quillon4.Image";
constexpr const char16_t* kRenderDevicePath = u"Quillon4.RenderDevice";

// addFilter and removeFilter: the argument as a filter, NullPointerException
// when it is none.
template <class Apply>
void WithFilter(LContext& context, Apply apply) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  auto filter = ResolveArg<MGLSpriteFilter>(arguments);
  if (!filter) {
    ThrowNull(context);
    return;
  }
  apply(*sprite, filter.object);
}

}  // namespace

void Quillon4_Sprite_loadImage(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const LString path = arguments.NextString();
  ReturnBoolean(context, sprite->LoadImage(path.c_str()) == 0);
}

void Quillon4_Sprite_attachAnimation(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  auto image = ResolveArg<MGLImageObject>(arguments);
  const uint8_t* block = arguments.NextPointer(kScriptRectBytes);
  if (!image || !block) {
    ThrowNull(context);
    return;
  }
  // The clip rectangle as the script gave it.
  MirelGL::MGLImageRect clip;
  std::memcpy(static_cast<void*>(&clip), block, kScriptRectBytes);
  sprite->AttachAnimation(image.object, &clip);
}

void Quillon4_Sprite_beginAnimation(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  int32_t values[5];
  for (int32_t& value : values) value = arguments.NextInt32();
  sprite->BeginAnimation(values[0], values[1], values[2], values[3], values[4]);
}

void Quillon4_Sprite_setLoopAnimation(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  int32_t values[3];
  for (int32_t& value : values) value = arguments.NextInt32();
  sprite->SetLoopAnimation(values[0], values[1], values[2]);
}

void Quillon4_Sprite_attachImage(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  auto image = ResolveArg<MGLImageObject>(arguments);
  auto left = ResolveArg<MGLImageObject>(arguments);
  sprite->AttachImage(image.object, left.object);
}

void Quillon4_Sprite_getAttachedImage(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnEngineObject(context, kImagePath, sprite->GetAttachedImage());
}

void Quillon4_Sprite_getAttachedLeftImage(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnEngineObject(context, kImagePath, sprite->GetAttachedLeftImage());
}

void Quillon4_Sprite_getImageSize(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const MirelGL::MGLSize size = sprite->GetImageSize();
  const int32_t words[2] = {size.w, size.h};
  ReturnCopy(context, words, sizeof words);
}

void Quillon4_Sprite_getImageInfo(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  uint8_t* block = arguments.NextPointer(kImageInfoBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  MGLImageInfo info;
  const bool read = sprite->GetImageInfo(&info) == 0;
  if (read) std::memcpy(block, &info, kImageInfoBytes);
  ReturnBoolean(context, read);
}

void Quillon4_Sprite_createBuffer(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const int32_t width = arguments.NextInt32();
  const int32_t height = arguments.NextInt32();
  const uint32_t format = uint32_t(arguments.NextInt32());
  const uint32_t depth = uint32_t(arguments.NextInt32());
  const uint64_t flags = uint64_t(arguments.NextInt64());
  // Both switches count by their low byte.
  const bool zbuffer = (arguments.NextInt32() & 0xFF) != 0;
  const bool stereo = (arguments.NextInt32() & 0xFF) != 0;
  ReturnBoolean(context, sprite->CreateBuffer(width, height, format, depth, flags, zbuffer, stereo,
                                              MGLSprite::Buffer::kDefaultDeviceKind) == 0);
}

void Quillon4_Sprite_releaseBuffer(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->ReleaseBuffer();
}

void Quillon4_Sprite_isBuffered(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsBuffered());
}

void Quillon4_Sprite_setRenderDevice(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  auto device = ResolveArg<S3DRenderDevice>(arguments);
  if (!device) {
    ThrowNull(context);
    return;
  }
  MirelGL::MGLSprite::SyncLock lock(sprite.object);
  MGLSprite::Buffer* buffer = sprite->GetBuffer();
  ReturnBoolean(context, buffer && buffer->GetRenderContext()->SetRenderDevice(device.object, 0, 0) == 0);
}

void Quillon4_Sprite_getBufferRenderDevice(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  S3DRenderDevice* device = nullptr;
  {
    MirelGL::MGLSprite::SyncLock lock(sprite.object);
    if (MGLSprite::Buffer* buffer = sprite->GetBuffer()) device = buffer->GetRenderContext()->GetRenderDevice(0);
  }
  ReturnEngineObject(context, kRenderDevicePath, device);
}

void Quillon4_Sprite_getFillBackColor(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  uint8_t* block = arguments.NextPointer(4);
  if (!block) {
    ThrowNull(context);
    return;
  }
  bool fill = false;
  {
    MirelGL::MGLSprite::SyncLock lock(sprite.object);
    if (sprite->GetBuffer()) {
      uint32_t argb = 0;
      fill = sprite->GetFillBackColor(&argb);
      std::memcpy(block, &argb, 4);
    }
  }
  ReturnBoolean(context, fill);
}

void Quillon4_Sprite_setFillBackColor(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const uint32_t argb = uint32_t(arguments.NextInt32());
  const bool on = (arguments.NextInt32() & 0xFF) != 0;
  ReturnBoolean(context, sprite->SetFillBackColor(argb, on) == 0);
}

// Listed once per call (twice added, twice listed); the first entry goes.
void Quillon4_Sprite_addFilter(LContext& context) {
  WithFilter(context, [](MGLSprite& sprite, MGLSpriteFilter* filter) { sprite.AddFilter(filter); });
}

void Quillon4_Sprite_removeFilter(LContext& context) {
  WithFilter(context, [](MGLSprite& sprite, MGLSpriteFilter* filter) { sprite.RemoveFilter(filter); });
}

void Quillon4_Sprite_removeAllFilters(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->RemoveAllFilters();
}

}  // namespace Vantor::Binding
