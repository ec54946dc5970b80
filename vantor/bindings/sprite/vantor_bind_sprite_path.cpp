// Sprite: the operations on the descendant an identifier path names. The
// receiver's own virtual operation finds it (under the receiver's lock), so
// a container (a formed sprite) answers for the items of its form; a path
// naming nothing gives false, 0 or "".
#include "vantor/bindings/sprite/vantor_bind_sprite.h"

namespace Vantor::Binding {

using MirelGL::MGLImageRect;
using MirelGL::MGLSprite;

namespace {

// Resolves the receiver and reads the path; then apply(sprite, path,
// arguments) reads the rest and calls the engine.
template <class Apply>
void OnPath(LContext& context, Apply apply) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const LString path = arguments.NextString();
  apply(*sprite, path.c_str(), arguments);
}

void PathBoolean(LContext& context, bool (MGLSprite::*get)(const char16_t*)) {
  OnPath(context,
         [&](MGLSprite& s, const char16_t* path, LNativeArguments&) { ReturnBoolean(context, (s.*get)(path)); });
}

void PathInteger(LContext& context, int32_t (MGLSprite::*get)(const char16_t*)) {
  OnPath(context,
         [&](MGLSprite& s, const char16_t* path, LNativeArguments&) { ReturnInteger(context, (s.*get)(path)); });
}

// The setters whose int counts by its low byte.
void PathSwitch(LContext& context, bool (MGLSprite::*set)(const char16_t*, bool)) {
  OnPath(context, [&](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    (s.*set)(path, (arguments.NextInt32() & 0xFF) != 0);
  });
}

void PathWord(LContext& context, bool (MGLSprite::*set)(const char16_t*, int32_t)) {
  OnPath(context, [&](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    (s.*set)(path, arguments.NextInt32());
  });
}

void PathByDirection(LContext& context, int32_t (MGLSprite::*get)(const char16_t*, int32_t)) {
  OnPath(context, [&](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    ReturnInteger(context, (s.*get)(path, arguments.NextInt32()));
  });
}

void PathSetByDirection(LContext& context, bool (MGLSprite::*set)(const char16_t*, int32_t, int32_t)) {
  OnPath(context, [&](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    const int32_t value = arguments.NextInt32();
    (s.*set)(path, value, arguments.NextInt32());
  });
}

// The two rectangle getters: the Pointer is checked before the receiver is
// asked; written only on a true answer.
void PathRectangle(LContext& context, bool (MGLSprite::*get)(const char16_t*, MGLImageRect*)) {
  OnPath(context, [&](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    uint8_t* block = arguments.NextPointer(kScriptRectBytes);
    if (!block) {
      ThrowNull(context);
      return;
    }
    MGLImageRect rect(0, 0, -1, -1);
    const bool has = (s.*get)(path, &rect);
    if (has) WriteScriptRect(block, rect);
    ReturnBoolean(context, has);
  });
}

}  // namespace

void Quillon4_Sprite_isSpriteVisible(LContext& context) { PathBoolean(context, &MGLSprite::IsSpriteVisible); }
void Quillon4_Sprite_setSpriteVisible(LContext& context) { PathSwitch(context, &MGLSprite::SetSpriteVisible); }
void Quillon4_Sprite_getSpritePriority(LContext& context) { PathInteger(context, &MGLSprite::GetSpritePriority); }
void Quillon4_Sprite_changeSpritePriority(LContext& context) { PathWord(context, &MGLSprite::ChangeSpritePriority); }
void Quillon4_Sprite_getSpriteTransparency(LContext& context) {
  OnPath(context, [&](MGLSprite& s, const char16_t* path, LNativeArguments&) {
    ReturnInteger(context, uint32_t(s.GetSpriteTransparency(path)));
  });
}
void Quillon4_Sprite_setSpriteTransparency(LContext& context) { PathWord(context, &MGLSprite::SetSpriteTransparency); }
void Quillon4_Sprite_getSpriteRectangle(LContext& context) { PathRectangle(context, &MGLSprite::GetSpriteRectangle); }
void Quillon4_Sprite_getSpriteTextRectangle(LContext& context) {
  PathRectangle(context, &MGLSprite::GetSpriteTextRectangle);
}

void Quillon4_Sprite_getSpriteText(LContext& context) {
  OnPath(context, [&](MGLSprite& s, const char16_t* path, LNativeArguments&) {
    MSystem::SString text;
    s.GetSpriteText(path, &text);
    ReturnText(context, text.GetString());
  });
}

void Quillon4_Sprite_setSpriteText(LContext& context) {
  OnPath(context, [](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    const LString text = arguments.NextString();
    s.SetSpriteText(path, text.c_str());
  });
}

void Quillon4_Sprite_setSpriteTextFont(LContext& context) {
  OnPath(context, [](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    const LString face = arguments.NextString();
    s.SetSpriteTextFont(path, face.c_str(), arguments.NextInt32());
  });
}

// The image by name: the text form a container (formed sprite) overrides.
void Quillon4_Sprite_setSpriteImage(LContext& context) {
  OnPath(context, [](MGLSprite& s, const char16_t* path, LNativeArguments& arguments) {
    const LString name = arguments.NextString();
    s.SetSpriteImage(path, name.c_str());
  });
}

void Quillon4_Sprite_isSpriteEnabled(LContext& context) { PathBoolean(context, &MGLSprite::IsSpriteEnabled); }
void Quillon4_Sprite_setSpriteEnable(LContext& context) { PathSwitch(context, &MGLSprite::SetSpriteEnable); }
void Quillon4_Sprite_getSpriteScrollPos(LContext& context) { PathByDirection(context, &MGLSprite::GetSpriteScrollPos); }
void Quillon4_Sprite_setSpriteScrollPos(LContext& context) {
  PathSetByDirection(context, &MGLSprite::SetSpriteScrollPos);
}
void Quillon4_Sprite_getSpriteScrollRange(LContext& context) {
  PathByDirection(context, &MGLSprite::GetSpriteScrollRange);
}
void Quillon4_Sprite_setSpriteScrollRange(LContext& context) {
  PathSetByDirection(context, &MGLSprite::SetSpriteScrollRange);
}
void Quillon4_Sprite_getSpriteScrollPageSize(LContext& context) {
  PathByDirection(context, &MGLSprite::GetSpriteScrollPageSize);
}
void Quillon4_Sprite_setSpriteScrollPageSize(LContext& context) {
  PathSetByDirection(context, &MGLSprite::SetSpriteScrollPageSize);
}
void Quillon4_Sprite_isSpriteButtonChecked(LContext& context) {
  PathBoolean(context, &MGLSprite::IsSpriteButtonChecked);
}
void Quillon4_Sprite_checkSpriteButton(LContext& context) { PathSwitch(context, &MGLSprite::CheckSpriteButton); }

}  // namespace Vantor::Binding
