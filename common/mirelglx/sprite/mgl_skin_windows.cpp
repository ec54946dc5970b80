// Windows and pages of a skin: ready-made sprite trees built into formed
// sprites. Each widget element makes one sprite, styled from the skin's
// declared style and then its own "style" child, and placed, named, ordered
// and linked by the common attributes. A widget that cannot be made (size
// 0, size over the graphics caps, unknown tag) is skipped.
#include <climits>
#include <string>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "common/mirelglx/sprite/mgl_sprite_frame.h"
#include "common/mirelglx/sprite/mgl_sprite_progress_bar.h"
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "common/mirelglx/sprite/mglx_sprite_smart_text.h"

namespace MirelGL {

using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

// Set on a child by tab_stop="true", and copied up to the parent in CreateChildSprites as soon as
// one child carries it.
constexpr uint64_t kUIFocusable = 0x20;
// Set on a widget whose group attribute is present with a value other than "true"; a widget
// without the attribute does not get it.
constexpr uint64_t kUIGroupContinues = 0x100;
// Format of buffers that have no image to take one from: pages and edit fields. A window uses the
// format of its background image instead.
constexpr uint32_t kBufferFormat = 0x4000001;
constexpr uint32_t kButtonSoundLine = 3;

int32_t ReadInt(SXMLDocument* element, const char16_t* name, int32_t def) {
  return static_cast<int32_t>(element->GetAttrInteger(name, def));
}

// Null means the attribute is absent, which callers keep apart from an empty value. The pointer
// leads into the element's own string, so use it only while the element lives unchanged.
const char16_t* Text(SXMLDocument* element, const char16_t* name) {
  const SString* value = element->GetAttribute(name);
  return value ? value->GetString() : nullptr;
}

// The last argument is the answer for a missing attribute. A present value must equal the given
// text: with "true" asked for, "1" or "yes" gives false even where absence would give true.
bool IsExactly(SXMLDocument* element, const char16_t* name, const char16_t* value, bool absent) {
  const SString* text = element->GetAttribute(name);
  return text ? *text == value : absent;
}

// A buffer or view size the graphics layer accepts.
bool SizeAllowed(int64_t width, int64_t height) {
  // The parameters are 64-bit so that the product of two 32-bit sides cannot overflow. Zero
  // passes, so a caller that needs a non-empty area tests for it separately.
  return width >= 0 && height >= 0 && width <= kMaxBufferSide && height <= kMaxBufferSide &&
         width * height <= kMaxBufferPixels;
}

// The "style" child element, not the "style" attribute that names a declared style. Makers read it
// after the declared one into the same structure, so what it sets wins.
SXMLDocument* OwnStyle(SXMLDocument* element) { return element->GetChildTag(SXMLDocument::tagElement, u"style"); }

void ApplyButtonSounds(MGLSpriteButton* button, MGLAudioPlayer* focus, MGLAudioPlayer* pushed) {
  // Setting the line re-applies the player's volumes.
  for (MGLAudioPlayer* player : {focus, pushed})
    if (player) player->SetVolumeLine(kButtonSoundLine);
  // Either player may be null when its sound was not found; the null is passed on, and the button
  // is still made.
  button->AttachSoundEffect(focus, pushed);
}

}  // namespace

// ---- Windows and pages -------------------------------------------------------

MGLSpriteFormed* MGLSkinManager::CreateWindowSprite(const char16_t* id) {
  // FindWindow only finds the element; it is read afterwards without the skin lock being taken
  // here. Where another thread may clear or reload the skin, the caller holds GetSkinLock() around
  // the whole call.
  SXMLDocument* element = id ? FindWindow(id) : nullptr;
  if (!element) return nullptr;
  auto* sprite = new MGLSpriteFormed;
  // CreateChildSprites returns 0 on every path, so in practice SetupWindow decides. Deleting the
  // sprite also deletes the children it owns by then; on success the caller owns the sprite.
  if (SetupWindow(sprite, element) != 0 || CreateChildSprites(sprite, element) != 0) {
    delete sprite;
    return nullptr;
  }
  return sprite;
}

// Works on the caller's sprite, which is never deleted here. A failure does not restore its former
// state: the old children are already gone from it when the later steps run.
int32_t MGLSkinManager::BuildWindowSprite(MGLSpriteFormed* sprite, const char16_t* id) {
  SXMLDocument* element = id ? FindWindow(id) : nullptr;
  if (!sprite || !element) return 1;
  if (SetupWindow(sprite, element) != 0 || CreateChildSprites(sprite, element) != 0) return 1;
  return 0;
}

int32_t MGLSkinManager::SetupWindow(MGLSpriteFormed* sprite, SXMLDocument* element) {
  if (!sprite || !element) return 1;
  // Comes before every step that can fail, so widgets of an earlier build never mix with the new
  // ones.
  sprite->ClearChildren();
  if (element->GetTagName() == u"window") {
    const char16_t* bg = Text(element, u"bg");
    ImageReference ref;
    // A window takes its size and format from the background image, so one without a usable bg
    // cannot be built.
    if (!bg || ParseImageReference(ref, bg) != 0 || !ref.pImage) return 1;
    MGLImageInfo info;
    if (ref.pImage->GetImageInfo(&info) != 0) return 1;
    // The size is taken from ref.rect even when pRect is null, so this counts on
    // ParseImageReference filling rect for a whole image too.
    if (!SizeAllowed(ref.rect.w, ref.rect.h)) return 1;
    if (sprite->CreateBuffer(ref.rect.w, ref.rect.h, info.format, 32, 0, false, false, 1) != 0) return 1;
    auto* back = new MGLSprite;
    back->SetID(u"ID_BG");
    // The child list is sorted by ascending priority and widgets start at 256, so the background
    // is the last entry.
    back->ChangePriority(INT32_MAX);
    back->AttachAnimation(ref.pImage, ref.pRect);
    sprite->AddChildDuplicate(back);
    // AddChildDuplicate returns nothing, so the parent link tells whether it worked. A sprite
    // without a parent is adopted itself, not copied; if that failed, it still belongs to this
    // function.
    if (back->GetParent() != sprite) {
      delete back;
      return 1;
    }
  } else {
    // Every tag but "window" is handled as a page. Pages are buffered unless the attribute says
    // otherwise, and a buffered one needs an explicit positive size.
    if (IsExactly(element, u"buffered", u"true", true)) {
      const int32_t width = ReadInt(element, u"width", 0);
      const int32_t height = ReadInt(element, u"height", 0);
      if (width <= 0 || height <= 0 || !SizeAllowed(width, height)) return 1;
      if (sprite->CreateBuffer(width, height, kBufferFormat, 32, 0, false, false, 1) != 0) return 1;
    } else {
      // The sprite may have been built before with a buffer, which an unbuffered page must not
      // keep.
      sprite->ReleaseBuffer();
    }
    // Only pages are placed from the skin, at 0 for a missing coordinate; a window keeps the
    // position its sprite already has.
    sprite->SetPosition(ReadInt(element, u"x", 0), ReadInt(element, u"y", 0));
  }
  sprite->SetSkinManager(this);
  return 0;
}

int32_t MGLSkinManager::CreateChildSprites(MGLSprite* sprite, SXMLDocument* element) {
  if (!sprite || !element) return 0;
  using Maker = MGLSprite* (MGLSkinManager::*)(SXMLDocument*);
  // Each tag may be listed only once: the search below does not stop at a match, so a second match
  // would replace the first sprite without deleting it.
  static const struct {
    const char16_t* tag;
    Maker make;
  } kMakers[] = {
      {u"image", &MGLSkinManager::CreateImageSprite},       {u"rectangle", &MGLSkinManager::CreateRectangle},
      {u"static_frame", &MGLSkinManager::CreateStaticFrame}, {u"static_text", &MGLSkinManager::CreateStaticText},
      {u"smart_text", &MGLSkinManager::CreateSmartText},     {u"edit_text", &MGLSkinManager::CreateEditText},
      {u"progress_bar", &MGLSkinManager::CreateProgressBar}, {u"button", &MGLSkinManager::CreateButton},
      {u"scroll_bar", &MGLSkinManager::CreateScrollBar},
  };
  for (uint32_t index = 0; index < element->GetChildCount(); ++index) {
    SXMLDocument* node = element->GetChildAt(index);
    if (!node || node->GetTagType() != SXMLDocument::tagElement) continue;
    MGLSprite* child = nullptr;
    for (const auto& maker : kMakers)
      if (node->GetTagName() == maker.tag) child = (this->*maker.make)(node);
    if (!child) continue;
    // A missing x or y keeps what the maker set on that axis, with any fraction cut off by the
    // conversion to int32_t.
    const S3DVector at = child->GetPosition();
    child->SetPosition(ReadInt(node, u"x", int32_t(at.x)), ReadInt(node, u"y", int32_t(at.y)));
    // Priorities follow the document order in steps of 16: node 0 gets 256, node 1 gets 272, node
    // 5 gets 336. Text nodes and skipped widgets count as well. Set before the sprite has a
    // parent, the value is just stored; later it would cost a detach and a second insertion.
    child->ChangePriority(int32_t((int64_t(index) + 16) * 16));
    if (const char16_t* id = Text(node, u"id")) child->SetID(id);
    if (!IsExactly(node, u"group", u"true", true)) child->ModifyUIFlag(kUIGroupContinues, 0);
    // This only adds the flag: any other value leaves the widget's flags as its maker set them.
    if (IsExactly(node, u"tab_stop", u"true", false)) child->ModifyUIFlag(kUIFocusable, 0);
    sprite->AddChildDuplicate(child);
    // No parent link means the add was refused and nothing owns the child; the remaining widgets
    // are still built.
    if (child->GetParent() != sprite) {
      delete child;
      continue;
    }
    if (child->GetUIFlag() & kUIFocusable) sprite->ModifyUIFlag(kUIFocusable, 0);
    // The path is looked up among the children added so far, so a scroll bar must stand before the
    // widget that names it. Backslashes separate the IDs of nested sprites.
    if (const char16_t* path = Text(node, u"scroll_bar")) {
      if (MGLSprite* found = sprite->FindSpriteByID(path)) {
        // The path may name any kind of widget, and an empty path yields the parent itself, so the
        // class is checked before the cast.
        if (found->IsKindOf(&MGLSpriteScrollBar::m_RuntimeClass)) {
          auto* bar = static_cast<MGLSpriteScrollBar*>(found);
          // The link has two directions: the widget gets the bar, and a widget that is also a
          // scroll listener is registered with it. In MGLSprite itself AttachScrollBar does
          // nothing, so a widget that does not override it ignores the bar.
          child->AttachScrollBar(bar, 0);
          if (ZSLObject* listener = child->DynamicCast(&MGLSpriteScrollListener::m_RuntimeClass))
            bar->SetListener(static_cast<MGLSpriteScrollListener*>(listener));
        }
      }
    }
    // Commands run last and in document order, when the widget is placed, named, in the tree and
    // linked. Later siblings do not exist yet.
    if (SXMLDocument* command = node->GetChildTag(SXMLDocument::tagElement, u"command"))
      for (uint32_t k = 0; k < command->GetChildCount(); ++k) {
        SXMLDocument* step = command->GetChildAt(k);
        if (step && step->GetTagType() == SXMLDocument::tagElement) child->InvokeCommand(step);
      }
  }
  // A skipped widget is no error: the window is built from whatever could be made.
  return 0;
}

// ---- Widgets ---------------------------------------------------------------------

MGLSprite* MGLSkinManager::CreateRectangle(SXMLDocument* element) {
  // Width, height and colour, hexadecimal literals accepted.
  MGLSpriteRectangle::RectStyle style;
  MGLSpriteRectangle::ReadRectStyle(&style, element);
  if (!SizeAllowed(style.width, style.height)) return nullptr;
  auto* rect = new MGLSpriteRectangle;
  rect->SetRectStyle(style);
  return rect;
}

MGLSprite* MGLSkinManager::CreateImageSprite(SXMLDocument* element) {
  auto* sprite = new MGLSprite;
  ImageReference ref;
  // A missing or unresolved image still gives a sprite, so the widget's ID, position and commands
  // keep working.
  if (const char16_t* rsrc = Text(element, u"rsrc"))
    if (ParseImageReference(ref, rsrc) == 0 && ref.pImage) sprite->AttachAnimation(ref.pImage, ref.pRect);
  return sprite;
}

MGLSprite* MGLSkinManager::CreateStaticFrame(SXMLDocument* element) {
  const int32_t width = ReadInt(element, u"width", 0);
  const int32_t height = ReadInt(element, u"height", 0);
  // Zero needs its own test because SizeAllowed accepts it; negative sizes fail in SizeAllowed.
  if (width == 0 || height == 0 || !SizeAllowed(width, height)) return nullptr;
  MGLSpriteFrame::FramePart parts;
  if (const char16_t* style = Text(element, u"style"))
    if (SXMLDocument* declared = FindStyle(style)) MGLSpriteFrame::ReadFrameStyle(this, &parts, declared);
  if (SXMLDocument* own = OwnStyle(element)) MGLSpriteFrame::ReadFrameStyle(this, &parts, own);
  auto* frame = new MGLSpriteFrame;
  frame->SetFrameParts(parts);
  frame->SetFrameSize(MGLSize(width, height));
  return frame;
}

MGLSprite* MGLSkinManager::CreateStaticText(SXMLDocument* element) {
  MGLSpriteText::TextParameter param;
  SString face(u"Default");
  // The font holds a bare pointer into face. Reading a style may change that string, so the
  // pointer is set again after both styles are read, and face must live until SetTextParameter has
  // run.
  param.font.strFace = face.GetString();
  if (const char16_t* style = Text(element, u"style"))
    if (SXMLDocument* declared = FindStyle(style)) MGLSpriteText::ReadTextParameter(&param, &face, declared);
  if (SXMLDocument* own = OwnStyle(element)) MGLSpriteText::ReadTextParameter(&param, &face, own);
  param.font.strFace = face.GetString();
  MGLImageBounds& rect = param.context.rectWritable;
  // The bounds are inclusive, hence the + 1: left 0 and right 199 give a default width of 200. The
  // 64-bit step keeps extreme bounds from a style from overflowing.
  const int32_t width = ReadInt(element, u"width", int32_t(int64_t(rect.right) - rect.left + 1));
  const int32_t height = ReadInt(element, u"height", int32_t(int64_t(rect.bottom) - rect.top + 1));
  if (width == 0 || height == 0 || !SizeAllowed(width, height)) return nullptr;
  // The reverse of the above: left 10 and width 120 give right 129.
  rect.right = int32_t(int64_t(rect.left) + width - 1);
  rect.bottom = int32_t(int64_t(rect.top) + height - 1);
  auto* text = new MGLSpriteText;
  text->SetTextParameter(param);
  const char16_t* value = Text(element, u"text");
  text->SetText(value ? value : u"");
  return text;
}

MGLSprite* MGLSkinManager::CreateSmartText(SXMLDocument* element) {
  const int32_t width = ReadInt(element, u"width", 0);
  const int32_t height = ReadInt(element, u"height", 0);
  if (width == 0 || height == 0 || !SizeAllowed(width, height)) return nullptr;
  MGLSpriteMessage::MessageStyle style;
  SString face, rubyFace;
  if (const char16_t* id = Text(element, u"style"))
    if (SXMLDocument* declared = FindStyle(id)) MGLSpriteMessage::ReadMessageStyle(&style, &face, &rubyFace, declared);
  if (SXMLDocument* own = OwnStyle(element)) MGLSpriteMessage::ReadMessageStyle(&style, &face, &rubyFace, own);
  MGLImageBounds& rect = style.textStyle.context.rectWritable;
  rect.right = int32_t(int64_t(rect.left) + width - 1);
  // The layout height is unbounded.
  rect.bottom = int32_t(int64_t(rect.top) + 32766);
  auto* view = new MGLSpriteSmartTextView;
  // The view is in no tree yet, so it is deleted here on failure.
  if (view->SetViewSize(width, height, true) != 0) {
    delete view;
    return nullptr;
  }
  view->SetSkinManager(this);
  view->SetTextParameter(style);
  // The attribute wins over a "text" child, even when it is empty.
  if (const char16_t* value = Text(element, u"text")) {
    view->SetText(value);
  } else if (SXMLDocument* child = element->GetChildTag(SXMLDocument::tagElement, u"text")) {
    // The child's contents as XML text: its markup reaches the view.
    SString joined;
    for (uint32_t i = 0; i < child->GetChildCount(); ++i) {
      SXMLDocument holder;
      // The holder gets a copy, so the skin's own node stays in its element and the window can be
      // built again.
      holder.AddChild(new SXMLDocument(*child->GetChildAt(i)));
      SString part;
      // A node that cannot be written is left out; the others are still joined.
      if (holder.WriteToString(part) != 0) continue;
      // The writer ends every node with a line break; the view would take
      // it for a paragraph end.
      std::u16string piece(part.GetString(), part.GetTextLength());
      while (!piece.empty() && (piece.back() == u'\n' || piece.back() == u'\r')) piece.pop_back();
      // Line breaks at the end of the node's own text were stripped along with the writer's; those
      // inside it stay.
      joined += piece.c_str();
    }
    view->SetText(joined.GetString());
  }
  return view;
}

MGLSprite* MGLSkinManager::CreateEditText(SXMLDocument* element) {
  const int32_t width = ReadInt(element, u"width", 0);
  const int32_t height = ReadInt(element, u"height", 0);
  if (width == 0 || height == 0 || !SizeAllowed(width, height)) return nullptr;
  MGLSpriteEdit::EditStyle style;
  SString face, imeFace;
  if (const char16_t* id = Text(element, u"style"))
    if (SXMLDocument* declared = FindStyle(id)) {
      // A declared style of type "edit_text" goes through the old reader, any other or missing
      // type through the current one. The widget's own style child always uses the current one.
      const SString* type = declared->GetAttribute(u"type");
      if (type && *type == u"edit_text")
        MGLSpriteEdit::ReadEditStyleOld(&style, &face, &imeFace, declared);
      else
        MGLSpriteEdit::ReadEditStyle(&style, &face, &imeFace, declared);
    }
  if (SXMLDocument* own = OwnStyle(element)) MGLSpriteEdit::ReadEditStyle(&style, &face, &imeFace, own);
  MGLImageBounds& rect = style.text.context.rectWritable;
  rect.right = int32_t(int64_t(rect.left) + width - 1);
  rect.bottom = int32_t(int64_t(rect.top) + height - 1);
  auto* edit = new MGLSpriteEdit;
  // The edit field has a buffer of its own, as large as the widget; without it there is no widget.
  if (edit->CreateBuffer(width, height, kBufferFormat, 32, 0, false, false, 1) != 0) {
    delete edit;
    return nullptr;
  }
  edit->SetEditStyle(style);
  const char16_t* value = Text(element, u"text");
  edit->SetText(value ? value : u"");
  return edit;
}

MGLSprite* MGLSkinManager::CreateProgressBar(SXMLDocument* element) {
  MGLSpriteProgressBar::ProgressBarStyle style;
  if (const char16_t* id = Text(element, u"style"))
    if (SXMLDocument* declared = FindStyle(id)) ParseProgressBarStyle(this, &style, declared);
  if (SXMLDocument* own = OwnStyle(element)) ParseProgressBarStyle(this, &style, own);
  const int32_t width = ReadInt(element, u"width", 0);
  // One length serves as both arguments of SetSize below, so the same pair is checked.
  if (!SizeAllowed(width, width)) return nullptr;
  auto* bar = new MGLSpriteProgressBar;
  bar->SetStyle(style);
  bar->SetSize(width, width);
  return bar;
}

MGLSprite* MGLSkinManager::CreateButton(SXMLDocument* element) {
  const int32_t width = ReadInt(element, u"width", 0);
  const int32_t height = ReadInt(element, u"height", 0);
  if (!SizeAllowed(width, height)) return nullptr;
  MGLSpriteButton::ButtonStyle style;
  // One face string for each button status, filled along with the style and kept alive until
  // SetButtonStyle has run.
  SString faces[MGLSpriteButton::statusCount];
  if (const char16_t* id = Text(element, u"style"))
    if (SXMLDocument* declared = FindStyle(id)) MGLSpriteButton::ReadButtonStyle(this, &style, faces, declared);
  if (SXMLDocument* own = OwnStyle(element)) MGLSpriteButton::ReadButtonStyle(this, &style, faces, own);
  const char16_t* focusId = Text(element, u"focus_se");
  const char16_t* pushedId = Text(element, u"pushed_se");
  auto* button = new MGLSpriteButton;
  button->SetButtonStyle(style);
  button->SetButtonSize(MGLSize(width, height));
  const char16_t* value = Text(element, u"text");
  button->SetText(value ? value : u"");
  // The default sounds stand in only for missing attributes; an ID that is given but not found is
  // not replaced by them.
  ApplyButtonSounds(button, GetSound(focusId ? focusId : u"IDSE_BUTTON_FOCUS"),
                    GetSound(pushedId ? pushedId : u"IDSE_BUTTON_PUSHED"));
  return button;
}

MGLSprite* MGLSkinManager::CreateScrollBar(SXMLDocument* element) {
  MGLSpriteScrollBar::ScrollBarStyle style;
  if (const char16_t* id = Text(element, u"style"))
    if (SXMLDocument* declared = FindStyle(id)) ParseScrollBarStyle(this, &style, declared);
  if (SXMLDocument* own = OwnStyle(element)) ParseScrollBarStyle(this, &style, own);
  const int32_t width = ReadInt(element, u"width", 0);
  // Only the length is known here, so a height of 1 keeps the check to that one side.
  if (!SizeAllowed(width, 1)) return nullptr;
  auto* bar = new MGLSpriteScrollBar;
  bar->SetStyle(style);
  bar->SetLength(width);
  return bar;
}

MGLSpriteButton* MGLSkinManager::CreateStyledButton(const char16_t* styleId) {
  // There is no widget element here, so a declared style is required, and its data alone shapes
  // the button.
  SXMLDocument* declared = styleId ? FindStyle(styleId) : nullptr;
  if (!declared) return nullptr;
  MGLSpriteButton::ButtonStyle style;
  SString faces[MGLSpriteButton::statusCount];
  MGLSpriteButton::ReadButtonStyle(this, &style, faces, declared);
  const ImageReference& normal = style.imgButton[0];
  // The button is as large as the image at index 0, or 0 by 0 when the style has none. The caller
  // can still resize, place and add the button, which it owns.
  const MGLSize size = normal.pImage ? MGLSize(normal.rect.w, normal.rect.h) : MGLSize(0, 0);
  auto* button = new MGLSpriteButton;
  button->SetButtonStyle(style);
  button->SetButtonSize(size);
  ApplyButtonSounds(button, GetSound(u"IDSE_BUTTON_FOCUS"), GetSound(u"IDSE_BUTTON_PUSHED"));
  return button;
}

}  // namespace MirelGL
