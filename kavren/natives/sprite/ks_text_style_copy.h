// The text style a sprite holds, handed to a script as a new
// "TextSprite.TextStyle": shared by the text and message sprites.
#pragma once
#include "kavren/natives/ks_native_frame.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "kavren/natives/sprite/ks_text_sprite_class.h"

namespace Kavren {

// `held` is the sprite's own record: it and its face and prohibition texts
// are copied under the sprite's lock, the style is made after it. Raises
// when the style cannot be made.
inline KSObject* NewTextStyleOfSprite(KSContext* context, MirelGL::MGLSprite* sprite,
                                      const MirelGL::MGLSpriteText::TextParameter& held) {
  MirelGL::MGLSpriteText::TextParameter param;
  MSystem::SString face, prohibition;
  {
    MirelGL::MGLSprite::SyncLock lock(sprite);
    param = held;
    face = param.font.strFace ? param.font.strFace : u"";
    prohibition = param.context.strProhibition ? param.context.strProhibition : u"";
  }
  param.font.strFace = face.GetString();
  param.context.strProhibition = prohibition.GetString();
  KSObject* style = KSTextSpriteClass::NewTextStyle(context, param);
  if (!style) return RaiseOnce(context, u"TextSprite.TextStyle インスタンスの生成に失敗しました");
  return style;
}

}  // namespace Kavren
