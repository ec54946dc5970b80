// Sprite: the operations on the descendant an identifier path names. The
// receiver's own virtual operation finds it (under the receiver's lock), so
// a container (a formed sprite) answers for the items of its form; a path
// naming nothing gives false, 0 or "".
#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace Vantor::Binding::SpriteBody {

namespace {

// The two rectangle getters: written only on a true answer.
bool PathRectangle(Self& sprite, const LString& path, uint8_t* block,
                   bool (MGLSprite::*get)(const char16_t*, MGLImageRect*)) {
  MGLImageRect rect(0, 0, -1, -1);
  const bool has = (sprite.*get)(path.c_str(), &rect);
  if (has) WriteScriptRect(block, rect);
  return has;
}

// The switches are declared int and count by their low byte.
bool Switch(int32_t value) { return (value & 0xFF) != 0; }

}  // namespace

bool isSpriteVisible(LContext&, Self& sprite, const LString& path) { return sprite.IsSpriteVisible(path.c_str()); }
void setSpriteVisible(LContext&, Self& sprite, const LString& path, int32_t visible) {
  sprite.SetSpriteVisible(path.c_str(), Switch(visible));
}
int64_t getSpritePriority(LContext&, Self& sprite, const LString& path) {
  return sprite.GetSpritePriority(path.c_str());
}
void changeSpritePriority(LContext&, Self& sprite, const LString& path, int32_t priority) {
  sprite.ChangeSpritePriority(path.c_str(), priority);
}
int64_t getSpriteTransparency(LContext&, Self& sprite, const LString& path) {
  return uint32_t(sprite.GetSpriteTransparency(path.c_str()));
}
void setSpriteTransparency(LContext&, Self& sprite, const LString& path, int32_t transparency) {
  sprite.SetSpriteTransparency(path.c_str(), transparency);
}
bool getSpriteRectangle(LContext&, Self& sprite, const LString& path, uint8_t* block) {
  return PathRectangle(sprite, path, block, &MGLSprite::GetSpriteRectangle);
}
bool getSpriteTextRectangle(LContext&, Self& sprite, const LString& path, uint8_t* block) {
  return PathRectangle(sprite, path, block, &MGLSprite::GetSpriteTextRectangle);
}

void getSpriteText(LContext& context, Self& sprite, const LString& path) {
  MSystem::SString text;
  sprite.GetSpriteText(path.c_str(), &text);
  ReturnText(context, text.GetString());
}

void setSpriteText(LContext&, Self& sprite, const LString& path, const LString& text) {
  sprite.SetSpriteText(path.c_str(), text.c_str());
}

void setSpriteTextFont(LContext&, Self& sprite, const LString& path, const LString& font, int32_t size) {
  sprite.SetSpriteTextFont(path.c_str(), font.c_str(), size);
}

// The image by name: the text form a container (formed sprite) overrides.
void setSpriteImage(LContext&, Self& sprite, const LString& path, const LString& image) {
  sprite.SetSpriteImage(path.c_str(), image.c_str());
}

bool isSpriteEnabled(LContext&, Self& sprite, const LString& path) { return sprite.IsSpriteEnabled(path.c_str()); }
void setSpriteEnable(LContext&, Self& sprite, const LString& path, int32_t on) {
  sprite.SetSpriteEnable(path.c_str(), Switch(on));
}
int64_t getSpriteScrollPos(LContext&, Self& sprite, const LString& path, int32_t direction) {
  return sprite.GetSpriteScrollPos(path.c_str(), direction);
}
void setSpriteScrollPos(LContext&, Self& sprite, const LString& path, int32_t position, int32_t direction) {
  sprite.SetSpriteScrollPos(path.c_str(), position, direction);
}
int64_t getSpriteScrollRange(LContext&, Self& sprite, const LString& path, int32_t direction) {
  return sprite.GetSpriteScrollRange(path.c_str(), direction);
}
void setSpriteScrollRange(LContext&, Self& sprite, const LString& path, int32_t range, int32_t direction) {
  sprite.SetSpriteScrollRange(path.c_str(), range, direction);
}
int64_t getSpriteScrollPageSize(LContext&, Self& sprite, const LString& path, int32_t direction) {
  return sprite.GetSpriteScrollPageSize(path.c_str(), direction);
}
void setSpriteScrollPageSize(LContext&, Self& sprite, const LString& path, int32_t size, int32_t direction) {
  sprite.SetSpriteScrollPageSize(path.c_str(), size, direction);
}
bool isSpriteButtonChecked(LContext&, Self& sprite, const LString& path) {
  return sprite.IsSpriteButtonChecked(path.c_str());
}
void checkSpriteButton(LContext&, Self& sprite, const LString& path, int32_t check) {
  sprite.CheckSpriteButton(path.c_str(), Switch(check));
}

}  // namespace Vantor::Binding::SpriteBody
