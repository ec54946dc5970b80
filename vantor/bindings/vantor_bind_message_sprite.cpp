// MessageSprite: a message sprite's style (a MessageStyle structure), its
// character atlas, text and the queries on the laid-out text.
//
// Every method resolves the receiver to an MGLSpriteMessage (else
// NullPointerException, nothing called). setMessageStyle starts from a
// default message style; the view action changes only when the structure
// has its block; getMessageStyle copies the style out under the sprite's
// lock and writes the copy. Point and rectangle results are new Pointers
// of 8 and 16 bytes; the engine's inclusive bounds become {x, y, width,
// height}, so an empty message gives {0, 0, 0, 0}.
#include <cstdint>

#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"

namespace Vantor::Binding {

using MirelGL::MGLImageBounds;
using MirelGL::MGLSpriteMessage;

namespace {
constexpr const char16_t* kMessageStylePath = u"Quillon4.MessageSprite.MessageStyle";

using Message = Resolved<MGLSpriteMessage>;

// Methods "nothing -> nothing".
template <void (MGLSpriteMessage::*Operation)()>
void MessageOperation(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (sprite) (sprite.object->*Operation)();
}

// Methods "String text -> nothing".
template <void (MGLSpriteMessage::*Operation)(const char16_t*)>
void TextOperation(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (!sprite) return;
  const LString text = arguments.NextString();
  (sprite.object->*Operation)(text.c_str());
}

}  // namespace

void Quillon4_MessageSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteMessage>(arguments);
}

void Quillon4_MessageSprite_setMessageStyle(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (!sprite) return;
  LPtr<LObject> structure(arguments.NextObject());
  if (!structure) {
    ThrowNull(context);
    return;
  }
  MGLSpriteMessage::MessageStyle style;
  MGLSpriteMessage::ViewActionStyle action;
  LStyleHolders holders;
  if (ReadMessageStyle(*structure, style, &action, holders))
    sprite->SetMessageStyle(style, action);
  else
    sprite->SetMessageStyle(style);
}

void Quillon4_MessageSprite_getMessageStyle(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (!sprite) return;
  // Copied under the sprite's lock: another thread may be replacing the
  // texts the sprite's records point at.
  MGLSpriteMessage::MessageStyle style;
  MGLSpriteMessage::ViewActionStyle action;
  LStyleHolders holders;
  {
    MirelGL::MGLSprite::SyncLock lock(sprite.object);
    style = sprite->GetMessageStyle();
    action = sprite->GetViewActionStyle();
    HoldMessageStyle(style, holders);
  }
  ReturnStructure(context, kMessageStylePath,
                  [&](LObject& structure) { WriteMessageStyle(structure, style, &action); });
}

void Quillon4_MessageSprite_setCharacterAtlas(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (!sprite) return;
  const int32_t width = arguments.NextInt32();
  const int32_t height = arguments.NextInt32();
  if (width <= 0 || height <= 0 || width > MirelGL::kMaxTextureSide || height > MirelGL::kMaxTextureSide) return;
  sprite->SetCharacterAtlas(width, height);
}

void Quillon4_MessageSprite_releaseCharacterAtlas(LContext& context) {
  MessageOperation<&MGLSpriteMessage::ReleaseCharacterAtlas>(context);
}

void Quillon4_MessageSprite_clearMessage(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  // The engine's default also empties the message document.
  if (sprite) sprite->ResetMessage();
}

void Quillon4_MessageSprite_flushMessage(LContext& context) {
  MessageOperation<&MGLSpriteMessage::FlushMessage>(context);
}

void Quillon4_MessageSprite_isMessagePending(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsMessagePending());
}

void Quillon4_MessageSprite_setMessageSpeedRatio(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  // Unsigned: a negative ratio is above 0xFFFF and shows everything.
  if (sprite) sprite->SetMessageSpeedRatio(uint32_t(arguments.NextInt32()));
}

void Quillon4_MessageSprite_addMessageText(LContext& context) {
  TextOperation<&MGLSpriteMessage::AddMessageText>(context);
}

void Quillon4_MessageSprite_addMessageXML(LContext& context) {
  TextOperation<&MGLSpriteMessage::LayoutTaggedText>(context);
}

void Quillon4_MessageSprite_verticalAlignmentMessage(LContext& context) {
  MessageOperation<&MGLSpriteMessage::VerticalAlignmentMessage>(context);
}

void Quillon4_MessageSprite_getNextMessagePoint(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (!sprite) return;
  MirelGL::MGLPoint pen;
  {
    MirelGL::MGLSprite::SyncLock lock(sprite.object);
    pen = sprite->GetLetteringContext().ptCursor;
  }
  const int32_t point[2] = {pen.x, pen.y};
  ReturnCopy(context, point, sizeof point);
}

void Quillon4_MessageSprite_getCircumscribedRect(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (!sprite) return;
  MGLImageBounds bounds(0, 0, -1, -1);
  sprite->GetCircumscribedRect(&bounds);
  const int32_t rect[4] = {bounds.left, bounds.top, int32_t(uint32_t(bounds.right) - uint32_t(bounds.left) + 1u),
                           int32_t(uint32_t(bounds.bottom) - uint32_t(bounds.top) + 1u)};
  ReturnCopy(context, rect, sizeof rect);
}

void Quillon4_MessageSprite_getMessageCharacterCount(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (sprite) ReturnInteger(context, sprite->GetMessageItemCount());
}

void Quillon4_MessageSprite_getPlainText(LContext& context) {
  LNativeArguments arguments(context);
  Message sprite = ResolveThis<MGLSpriteMessage>(arguments);
  if (sprite) ReturnText(context, sprite->GetPlainText().GetString());
}

}  // namespace Vantor::Binding
