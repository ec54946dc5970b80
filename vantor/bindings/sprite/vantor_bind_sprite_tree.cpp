// Sprite: the child tree, visibility, priority, repaint requests and hit
// tests. Sprites handed out are new non-owning script objects per call.
#include <cstring>

#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace Vantor::Binding::SpriteBody {

using MirelGL::MGLDoublePoint;

namespace {
constexpr int64_t kPointBytes = 16;
}  // namespace

bool isVisible(LContext&, Self& sprite) { return sprite.IsVisible(); }

// Declared int; the engine takes its low byte.
void setVisible(LContext&, Self& sprite, int32_t visible) { sprite.SetVisible((visible & 0xFF) != 0); }

int64_t getPriority(LContext&, Self& sprite) { return sprite.GetPriority(); }
void changePriority(LContext&, Self& sprite, int32_t priority) { sprite.ChangePriority(priority); }

// Reads its own argument: declared as a native array, which no opening
// reads; a missing or short rectangle repaints the whole sprite.
void postUpdate(LContext&, Self& sprite, LNativeArguments& arguments) {
  const uint8_t* block = arguments.NextPointer(kScriptRectBytes);
  if (!block) return sprite.PostUpdate(nullptr);
  const MirelGL::MGLImageRect rect = InclusiveFromScript(block);
  sprite.PostUpdate(&rect);
}

bool hasUpdate(LContext&, Self& sprite) { return sprite.HasUpdate(); }
void freezeFrameUpdate(LContext&, Self& sprite) { sprite.FreezeFrameUpdate(); }
bool defrostFrameUpdate(LContext&, Self& sprite) { return sprite.DefrostFrameUpdate(); }

// The engine refuses the sprite itself and its ancestors: no cycle.
void addChild(LContext&, Self& sprite, MGLSprite& child) { sprite.AddChild(&child); }
bool removeChild(LContext&, Self& sprite, MGLSprite& child) { return sprite.RemoveChild(&child); }
void removeAllChildren(LContext&, Self& sprite) { sprite.RemoveAllChildren(); }
int64_t getChildCount(LContext&, Self& sprite) { return sprite.GetChildCount(); }

// Unsigned: a negative index is out of range.
void getChildAt(LContext& context, Self& sprite, int32_t index) {
  ReturnSprite(context, sprite.GetChildAt(uint32_t(index)));
}

void getParent(LContext& context, Self& sprite) { ReturnSprite(context, sprite.GetParent()); }

void getItemAs(LContext& context, Self& sprite, const LString& path) {
  ReturnSprite(context, sprite.FindSpriteByID(path.c_str()));
}

void getHitSpriteAt(LContext& context, Self& sprite, uint8_t* block) {
  MGLDoublePoint point;
  std::memcpy(static_cast<void*>(&point), block, kPointBytes);
  MGLSprite* hit = sprite.GetHitSpriteAt(&point);
  // The point in the hit child's coordinates; unchanged without a hit.
  if (hit) std::memcpy(block, &point, kPointBytes);
  ReturnSprite(context, hit);
}

bool isHitSprite(LContext&, Self& sprite, double x, double y) { return sprite.IsHitSprite(x, y); }

}  // namespace Vantor::Binding::SpriteBody
