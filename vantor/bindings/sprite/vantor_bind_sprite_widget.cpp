// Sprite: the widget operations every sprite answers (a plain sprite with
// its defaults, widget sprites with their meaning), XML commands and
// posted commands.
//
// invokeCommands runs every top-level element with a result document; on
// success an XMLDocument given as second argument receives the document
// as a new XML tree (what it held before is replaced); on failure it is
// left as it was. Any other object is no result object: replacing its
// native object would end the sprite or image behind it (the receiver
// itself, given as its own result, would lose its sprite mid-call).
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "system/s_xml_document.h"
#include "vantor/bindings/sprite/vantor_bind_sprite.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_xml_document.h"

namespace Vantor::Binding::SpriteBody {

using MirelGL::MGLSpriteScrollBar;

namespace {

// The argument's script object when it is an XMLDocument (of that class
// or one derived from it), else null.
LPtr<LNativeObj> ResultDocument(LContext& context, LPtr<LNativeObj> target) {
  const LClass* documentClass = FindClass(context, u"XMLDocument");
  if (!target || !documentClass) return LPtr<LNativeObj>();
  for (const LClass* cls = target->m_class; cls; cls = cls->GetSuperClass())
    if (cls == documentClass) return target;
  return LPtr<LNativeObj>();
}

// The switches are declared int and count by their low byte.
bool Switch(int32_t value) { return (value & 0xFF) != 0; }

}  // namespace

void getText(LContext& context, Self& sprite) {
  MSystem::SString text;
  sprite.GetText(&text);
  ReturnText(context, text.GetString());
}

void setText(LContext&, Self& sprite, const LString& text) { sprite.SetText(text.c_str()); }

void setTextFont(LContext&, Self& sprite, const LString& font, int32_t size) {
  sprite.SetTextFont(font.c_str(), size);
}

bool isEnabled(LContext&, Self& sprite) { return sprite.IsEnabled(); }

// The engine takes a byte: 256 disables.
void setEnable(LContext&, Self& sprite, int32_t on) { sprite.SetEnable(Switch(on)); }

int64_t getScrollPos(LContext&, Self& sprite, int32_t direction) { return sprite.GetScrollPos(direction); }
void setScrollPos(LContext&, Self& sprite, int32_t position, int32_t direction) {
  sprite.SetScrollPos(position, direction);
}
int64_t getScrollRange(LContext&, Self& sprite, int32_t direction) { return sprite.GetScrollRange(direction); }
void setScrollRange(LContext&, Self& sprite, int32_t range, int32_t direction) {
  sprite.SetScrollRange(range, direction);
}
int64_t getScrollPageSize(LContext&, Self& sprite, int32_t direction) { return sprite.GetScrollPageSize(direction); }
void setScrollPageSize(LContext&, Self& sprite, int32_t size, int32_t direction) {
  sprite.SetScrollPageSize(size, direction);
}

bool isButtonChecked(LContext&, Self& sprite) { return sprite.IsButtonChecked(); }
void checkButton(LContext&, Self& sprite, int32_t check) { sprite.CheckButton(Switch(check)); }

// Reads its own arguments: the result is declared as any Object, which no
// opening reads (and one that is no XMLDocument is no result object).
void invokeCommands(LContext& context, Self& sprite, LNativeArguments& arguments) {
  const LString commands = arguments.NextString();
  LPtr<LNativeObj> target = ResultDocument(context, arguments.NextNativeObj());
  MSystem::SXMLDocument result;
  const bool done = sprite.InvokeCommands(commands.c_str(), &result) == 0;
  if (done && target) target->SetNativeObject(ConvertXMLElement(result));
  ReturnBoolean(context, done);
}

// The bar must be a sprite; one that is no scroll bar reaches the engine
// as none.
void attachScrollBar(LContext&, Self& sprite, MGLSprite& bar, int32_t direction) {
  sprite.AttachScrollBar(zsl_cast<MGLSpriteScrollBar>(&bar), direction);
}

void detachScrollBar(LContext&, Self& sprite, MGLSprite& bar, int32_t direction) {
  sprite.DetachScrollBar(zsl_cast<MGLSpriteScrollBar>(&bar), direction);
}

// The overwrite switch is declared int and read as one: any bit set.
bool postCommand(LContext&, Self& sprite, const LString& command, int64_t parameter, int64_t code, int32_t priority,
                 int32_t overwritable) {
  return sprite.PostCommand(command.c_str(), uint64_t(parameter), uint64_t(code), priority, overwritable != 0);
}

}  // namespace Vantor::Binding::SpriteBody
