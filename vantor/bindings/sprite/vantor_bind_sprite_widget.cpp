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

namespace Vantor::Binding {

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteScrollBar;

namespace {

// A getter of one direction argument.
void ReturnByDirection(LContext& context, int32_t (MGLSprite::*get)(int32_t)) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnInteger(context, (sprite.object->*get)(arguments.NextInt32()));
}

// A setter of a value and a direction.
void SetByDirection(LContext& context, void (MGLSprite::*set)(int32_t, int32_t)) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const int32_t value = arguments.NextInt32();
  (sprite.object->*set)(value, arguments.NextInt32());
}

// attachScrollBar and detachScrollBar: the argument must be a sprite; one
// that is no scroll bar reaches the engine as none.
void WithScrollBar(LContext& context, void (MGLSprite::*apply)(MGLSpriteScrollBar*, int32_t)) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  auto bar = ResolveArg<MGLSprite>(arguments);
  if (!bar) {
    ThrowNull(context);
    return;
  }
  (sprite.object->*apply)(zsl_cast<MGLSpriteScrollBar>(bar.object), arguments.NextInt32());
}

// The argument's script object when it is an XMLDocument (of that class
// or one derived from it), else null.
LPtr<LNativeObj> ResultDocument(LContext& context, LPtr<LNativeObj> target) {
  const LClass* documentClass = FindClass(context, u"XMLDocument");
  if (!target || !documentClass) return LPtr<LNativeObj>();
  for (const LClass* cls = target->m_class; cls; cls = cls->GetSuperClass())
    if (cls == documentClass) return target;
  return LPtr<LNativeObj>();
}

}  // namespace

void Quillon4_Sprite_getText(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  MSystem::SString text;
  sprite->GetText(&text);
  ReturnText(context, text.GetString());
}

void Quillon4_Sprite_setText(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const LString text = arguments.NextString();
  sprite->SetText(text.c_str());
}

void Quillon4_Sprite_setTextFont(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const LString face = arguments.NextString();
  sprite->SetTextFont(face.c_str(), arguments.NextInt32());
}

void Quillon4_Sprite_isEnabled(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsEnabled());
}

// The engine takes a byte: 256 disables.
void Quillon4_Sprite_setEnable(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->SetEnable((arguments.NextInt32() & 0xFF) != 0);
}

void Quillon4_Sprite_getScrollPos(LContext& context) { ReturnByDirection(context, &MGLSprite::GetScrollPos); }
void Quillon4_Sprite_setScrollPos(LContext& context) { SetByDirection(context, &MGLSprite::SetScrollPos); }
void Quillon4_Sprite_getScrollRange(LContext& context) { ReturnByDirection(context, &MGLSprite::GetScrollRange); }
void Quillon4_Sprite_setScrollRange(LContext& context) { SetByDirection(context, &MGLSprite::SetScrollRange); }
void Quillon4_Sprite_getScrollPageSize(LContext& context) { ReturnByDirection(context, &MGLSprite::GetScrollPageSize); }
void Quillon4_Sprite_setScrollPageSize(LContext& context) { SetByDirection(context, &MGLSprite::SetScrollPageSize); }

void Quillon4_Sprite_isButtonChecked(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) ReturnBoolean(context, sprite->IsButtonChecked());
}

void Quillon4_Sprite_checkButton(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (sprite) sprite->CheckButton((arguments.NextInt32() & 0xFF) != 0);
}

void Quillon4_Sprite_invokeCommands(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const LString commands = arguments.NextString();
  LPtr<LNativeObj> target = ResultDocument(context, arguments.NextNativeObj());
  MSystem::SXMLDocument result;
  const bool done = sprite->InvokeCommands(commands.c_str(), &result) == 0;
  if (done && target) target->SetNativeObject(ConvertXMLElement(result));
  ReturnBoolean(context, done);
}

void Quillon4_Sprite_attachScrollBar(LContext& context) { WithScrollBar(context, &MGLSprite::AttachScrollBar); }
void Quillon4_Sprite_detachScrollBar(LContext& context) { WithScrollBar(context, &MGLSprite::DetachScrollBar); }

void Quillon4_Sprite_postCommand(LContext& context) {
  LNativeArguments arguments(context);
  auto sprite = ResolveThis<MGLSprite>(arguments);
  if (!sprite) return;
  const LString command = arguments.NextString();
  const uint64_t parameter = uint64_t(arguments.NextInt64());
  const uint64_t code = uint64_t(arguments.NextInt64());
  const int32_t priority = arguments.NextInt32();
  const bool overwritable = arguments.NextInt32() != 0;
  ReturnBoolean(context, sprite->PostCommand(command.c_str(), parameter, code, priority, overwritable));
}

}  // namespace Vantor::Binding
