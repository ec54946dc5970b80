// MessageSprite: a message sprite's style (a MessageStyle structure), its
// character atlas, text and the queries on the laid-out text.
//
// Every method opens through the generated openings: the receiver is an
// MGLSpriteMessage (else NullPointerException, nothing called), no lock of
// the opening's own (as the Kavren message natives, the engine operations
// take the sprite's sync lock themselves; the copies out of the sprite's
// records take it around the copy). setMessageStyle starts from a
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

#include "openings/quillon4_MessageSprite.h"

namespace Vantor::Binding::MessageSpriteBody {

namespace {
constexpr const char16_t* kMessageStylePath = u"Quillon4.MessageSprite.MessageStyle";
}  // namespace

// Reads its own argument: a structure, which no opening reads.
void setMessageStyle(LContext& context, Self& sprite, LNativeArguments& arguments) {
  LPtr<LObject> structure(arguments.NextObject());
  if (!structure) return ThrowNull(context);
  Self::MessageStyle style;
  Self::ViewActionStyle action;
  LStyleHolders holders;
  if (ReadMessageStyle(*structure, style, &action, holders))
    sprite.SetMessageStyle(style, action);
  else
    sprite.SetMessageStyle(style);
}

void getMessageStyle(LContext& context, Self& sprite) {
  // Copied under the sprite's lock: another thread may be replacing the
  // texts the sprite's records point at.
  Self::MessageStyle style;
  Self::ViewActionStyle action;
  LStyleHolders holders;
  {
    MirelGL::MGLSprite::SyncLock lock(&sprite);
    style = sprite.GetMessageStyle();
    action = sprite.GetViewActionStyle();
    HoldMessageStyle(style, holders);
  }
  ReturnStructure(context, kMessageStylePath,
                  [&](LObject& structure) { WriteMessageStyle(structure, style, &action); });
}

void setCharacterAtlas(LContext&, Self& sprite, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > MirelGL::kMaxTextureSide || height > MirelGL::kMaxTextureSide) return;
  sprite.SetCharacterAtlas(width, height);
}

void releaseCharacterAtlas(LContext&, Self& sprite) { sprite.ReleaseCharacterAtlas(); }

// The engine's default also empties the message document.
void clearMessage(LContext&, Self& sprite) { sprite.ResetMessage(); }

void flushMessage(LContext&, Self& sprite) { sprite.FlushMessage(); }

bool isMessagePending(LContext&, Self& sprite) { return sprite.IsMessagePending(); }

// Unsigned: a negative ratio is above 0xFFFF and shows everything.
void setMessageSpeedRatio(LContext&, Self& sprite, int32_t ratio) { sprite.SetMessageSpeedRatio(uint32_t(ratio)); }

void addMessageText(LContext&, Self& sprite, const LString& text) { sprite.AddMessageText(text.c_str()); }

void addMessageXML(LContext&, Self& sprite, const LString& text) { sprite.LayoutTaggedText(text.c_str()); }

void verticalAlignmentMessage(LContext&, Self& sprite) { sprite.VerticalAlignmentMessage(); }

void getNextMessagePoint(LContext& context, Self& sprite) {
  MirelGL::MGLPoint pen;
  {
    MirelGL::MGLSprite::SyncLock lock(&sprite);
    pen = sprite.GetLetteringContext().ptCursor;
  }
  const int32_t point[2] = {pen.x, pen.y};
  ReturnCopy(context, point, sizeof point);
}

void getCircumscribedRect(LContext& context, Self& sprite) {
  MirelGL::MGLImageBounds bounds(0, 0, -1, -1);
  sprite.GetCircumscribedRect(&bounds);
  const int32_t rect[4] = {bounds.left, bounds.top, int32_t(uint32_t(bounds.right) - uint32_t(bounds.left) + 1u),
                           int32_t(uint32_t(bounds.bottom) - uint32_t(bounds.top) + 1u)};
  ReturnCopy(context, rect, sizeof rect);
}

int64_t getMessageCharacterCount(LContext&, Self& sprite) { return sprite.GetMessageItemCount(); }

void getPlainText(LContext& context, Self& sprite) { ReturnText(context, sprite.GetPlainText().GetString()); }

}  // namespace Vantor::Binding::MessageSpriteBody

namespace Vantor::Binding {

void Quillon4_MessageSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::MGLSpriteMessage>(arguments);
}

}  // namespace Vantor::Binding
