// The menu list: menu style and its description, item rendering through a
// temporary message sprite, drawing by state, clicks by menu type.
#include "common/mirelglx/sprite/mglx_sprite_list_menu.h"

#include <algorithm>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "system/s_synchronism.h"
#include "system/s_xml_document.h"

namespace MirelGL {

// Builds a menu on top of the basic list. Adding an item copies the list's height and margins into
// a new entry and hands it to the base list, whose preparation calls PrepareToDraw; that renders
// the text through RenderMenuText into an image, which Draw paints over a background chosen by
// state. A click settles the check or radio selection first, then passes the command to the list's
// OnCommand through Invoke. Preparation may run on a worker, so rendering uses private copies of
// the style strings and the finished image is published under the list's lock.
ZSLRuntimeClass MGLSpriteMenuList::m_RuntimeClass = {"MirelGL::MGLSpriteMenuList",
                                                      &MGLSpriteBasicList::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLSpriteMenuList::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLSpriteMenuList::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLSpriteMenuList::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLSpriteBasicList::IsKindOf(rc);
}
ZSLObject* MGLSpriteMenuList::DynamicCast(const ZSLRuntimeClass* rc) {
  // The list has two bases, so the cast names the MGLSprite one as the path to the returned object
  // pointer.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLSprite*>(this);
  return MGLSpriteBasicList::DynamicCast(rc);
}

namespace {
// Entry callbacks receive a plain basic list; the class check is what makes the downcast valid. A
// null list or one of another class gives null, and callers then skip the menu behaviour.
MGLSpriteMenuList* AsMenu(MGLSpriteBasicList* list) {
  return list && list->IsKindOf(&MGLSpriteMenuList::m_RuntimeClass) ? static_cast<MGLSpriteMenuList*>(list)
                                                                     : nullptr;
}
}  // namespace

// Runs the defaults through SetMenuStyle so that the string pointer invariant holds from the
// start.
MGLSpriteMenuList::MGLSpriteMenuList() { SetMenuStyle(MenuStyle()); }

MGLSpriteMenuList::~MGLSpriteMenuList() {
  // Entries refer to this list while they are removed: do it while the
  // menu part still lives.
  RemoveAllEntries();
  // Must finish before the members go: a preparation job still running reads this class's style
  // and strings through RenderMenuText.
  FlushRemovedEntries();
}

// Copies the settings but none of the entries. The view size is passed on only when both sides are
// positive, and SetMenuStyle gives the copy strings of its own.
MGLObject* MGLSpriteMenuList::Duplicate() {
  auto* t = new MGLSpriteMenuList;
  if (!t) return nullptr;
  SyncLock lock(this);
  CopySpriteTo(t);
  t->SetStyle(GetStyle());
  t->SetPreparationMargin(GetPreparationMargin());
  const MGLSize v = GetListViewSize();
  if (v.w > 0 && v.h > 0) t->SetListViewSize(v.w, v.h, IsListBuffered());
  t->SetMenuStyle(m_style);
  return static_cast<MGLSprite*>(t);
}

void MGLSpriteMenuList::SetMenuStyle(const MenuStyle& style) {
  SyncLock lock(this);
  // The strings and null flags are taken before any member changes, because the argument may be
  // this list's own style, whose pointers lead into the members overwritten below.
  MSystem::SString face(style.message.textStyle.font.strFace ? style.message.textStyle.font.strFace : u"");
  MSystem::SString ruby(style.message.fontRuby.strFace ? style.message.fontRuby.strFace : u"");
  const char16_t* prohibition = style.message.textStyle.context.strProhibition;
  MSystem::SString prohib(prohibition ? prohibition : u"");
  const bool hasFace = style.message.textStyle.font.strFace != nullptr;
  const bool hasRuby = style.message.fontRuby.strFace != nullptr;
  const bool hasProhib = prohibition != nullptr;
  m_style = style;
  m_strFace = face;
  m_strRubyFace = ruby;
  m_strProhibition = prohib;
  // The plain assignment brought in the caller's pointers; they are redirected to the list's
  // strings here. Null stays null, so an unset face remains distinct from an empty one.
  m_style.message.textStyle.font.strFace = hasFace ? m_strFace.GetString() : nullptr;
  m_style.message.fontRuby.strFace = hasRuby ? m_strRubyFace.GetString() : nullptr;
  m_style.message.textStyle.context.strProhibition = hasProhib ? m_strProhibition.GetString() : nullptr;
}

int32_t MGLSpriteMenuList::ReadMenuStyle(MSystem::SXMLDocument* element) {
  using MSystem::SXMLDocument;
  if (!element) return 1;
  // Starts from defaults, not from the current style, so an element without a menu child resets
  // the margins, height, type and colours.
  MenuStyle style;
  MSystem::SString face, ruby;
  MGLSpriteMessage::ReadMessageStyle(&style.message, &face, &ruby, element);
  style.message.textStyle.font.strFace = face.GetString();
  style.message.fontRuby.strFace = ruby.GetString();
  if (SXMLDocument* menu = element->GetChildTag(SXMLDocument::tagElement, u"menu")) {
    if (MSystem::SString* type = menu->GetAttribute(u"menu_type")) {
      static const struct {
        const char16_t* name;
        int32_t value;
      } kTypes[] = {{u"button", menuButton}, {u"check", menuCheck}, {u"radio", menuRadio}};
      // An unknown type name matches nothing and leaves menuButton in place.
      for (const auto& t : kTypes)
        if (type->Compare(t.name) == 0) style.menuType = t.value;
    }
    // Clamps before narrowing: a value of 5000000000 is stored as 2147483647 instead of wrapping.
    auto integer = [menu](const char16_t* name, int32_t* field) {
      *field = int32_t(std::clamp<int64_t>(menu->GetAttrLiteralInteger(name, *field), INT32_MIN, INT32_MAX));
    };
    integer(u"text_x", &style.textX);
    integer(u"text_y", &style.textY);
    integer(u"margin_left", &style.marginLeft);
    integer(u"margin_top", &style.marginTop);
    integer(u"margin_right", &style.marginRight);
    integer(u"margin_bottom", &style.marginBottom);
    integer(u"height", &style.height);
    if (SXMLDocument* back = menu->GetChildTag(SXMLDocument::tagElement, u"back_color")) {
      // The order must match the back* constants, since the index is used directly: name 3,
      // sel_focus_hex, fills backSelectedFocus.
      static const char16_t* const kNames[backCount] = {u"normal_hex",   u"focus_hex",    u"selected_hex",
                                                         u"sel_focus_hex", u"pressed_hex", u"disabled_hex",
                                                         u"sel_disabled_hex"};
      for (int i = 0; i < backCount; ++i)
        style.backColors[i] = uint32_t(back->GetAttrHexInteger(kNames[i], style.backColors[i]));
    }
  }
  // The face pointers still refer to local strings; SetMenuStyle copies them before they are
  // destroyed.
  SetMenuStyle(style);
  return 0;
}

int32_t MGLSpriteMenuList::AddMenuItem(const char16_t* text, const char16_t* command, int32_t param1,
                                       int32_t param2) {
  auto* e = new MenuEntry;
  if (!e) return -1;
  e->m_strCommand = command ? command : u"";
  e->m_nParam1 = param1;
  e->m_nParam2 = param2;
  {
    SyncLock lock(this);
    // Height and margins are snapshots: a later SetMenuStyle does not alter them in existing
    // entries. They are set before AddEntry, as the list lays entries out by height.
    e->TakeListLayout(this);
  }
  // Set before AddEntry too, since an entry near the view may be prepared at once and empty text
  // is not rendered.
  e->m_strText = text ? text : u"";
  return AddEntry(e);
}

MGLSize MGLSpriteMenuList::GetTextBoxSize() {
  SyncLock lock(this);
  const int32_t font = m_style.message.textStyle.font.nSize;
  // With a view 200 wide, side margins of 10 and font size 16 the width is 180. With no view size
  // yet it would be -20, so the font size is used as the minimum.
  return MGLSize(std::max(GetListViewSize().w - m_style.marginRight - m_style.marginLeft, font),
                 std::max(m_style.height - m_style.marginBottom - m_style.marginTop, font));
}

MGLPoint MGLSpriteMenuList::GetTextPosition(const MGLPoint& origin, const MGLSize& box) {
  const MGLSize text = GetTextBoxSize();
  MGLPoint p = origin;
  const uint32_t h = m_style.message.textStyle.context.typeAlignment;
  // Shifts by the unused space: a box 100 wide in a text area of 180 moves by 80 for alignment 1
  // and by 40 for alignment 2.
  if (h == 1) p.x += text.w - box.w;
  if (h == 2) p.x += (text.w - box.w) / 2;
  const uint32_t v = m_style.message.textStyle.boxAlign & 0xF0;
  if (v == 16) p.y += text.h - box.h;
  if (v == 32) p.y += (text.h - box.h) / 2;
  return p;
}

int32_t MGLSpriteMenuList::RenderMenuText(MGLImage* image, const char16_t* text, MGLPoint* origin,
                                          MGLSize* textBox) {
  if (!image || !text) return 1;
  MGLSpriteMessage::MessageStyle style;
  MSystem::SString face, ruby, prohib;
  const MGLSize box = GetTextBoxSize();
  {
    SyncLock lock(this);
    style = m_style.message;
    // Private copies: the list's strings may change while this renders.
    face = m_strFace, ruby = m_strRubyFace, prohib = m_strProhibition;
    if (style.textStyle.font.strFace) style.textStyle.font.strFace = face.GetString();
    if (style.fontRuby.strFace) style.fontRuby.strFace = ruby.GetString();
    if (style.textStyle.context.strProhibition) style.textStyle.context.strProhibition = prohib.GetString();
  }
  // The bounds are inclusive, hence the minus one: a box 180 wide spans 0 to 179.
  style.textStyle.context.rectWritable = MGLImageBounds(0, 0, box.w - 1, box.h - 1);
  if (textBox) *textBox = box;
  // A lock of its own: a worker must not wait on the global lock, which
  // the window may hold while it waits for the queue.
  MSystem::SSharableMutex lock;
  lock.Create();
  // Declared after the lock and the string copies, so it is destroyed before the things it was
  // given.
  MGLSpriteMessage message;
  message.SetSyncLock(&lock);
  message.SetMessageStyle(style);
  message.LayoutTaggedText(text);
  MGLPoint at;
  const int32_t r = message.RenderToImage(image, &at);
  if (origin) *origin = at;
  return r == 0 ? 0 : 1;
}

// ---- Entries ------------------------------------------------------------------

MGLSpriteMenuList::MenuEntry::~MenuEntry() { delete m_pImage; }

void MGLSpriteMenuList::MenuEntry::TakeListLayout(MGLSpriteMenuList* list) {
  const MenuStyle& s = list->GetMenuStyle();
  m_nHeight = s.height;
  m_margins[0] = s.marginLeft, m_margins[1] = s.marginTop, m_margins[2] = s.marginRight,
  m_margins[3] = s.marginBottom;
}

void MGLSpriteMenuList::MenuEntry::OnPress(MGLSpriteBasicList* list) {
  m_bPressed = true;
  if (list) list->PostUpdate(nullptr);
}

void MGLSpriteMenuList::MenuEntry::OnRelease(MGLSpriteBasicList* list) {
  m_bPressed = false;
  if (list) list->PostUpdate(nullptr);
}

// A button sends state 0. A check box toggles and sends 1 when now selected, 2 when cleared. A
// radio item sends 1 when it becomes selected, and nothing if it already was.
void MGLSpriteMenuList::MenuEntry::OnClick(MGLSpriteBasicList* list) {
  int32_t state = 0;
  if (MGLSpriteMenuList* menu = AsMenu(list)) {
    const int32_t type = menu->GetMenuStyle().menuType;
    if (type == menuCheck) {
      SetSelected(!IsSelected());
      list->PostUpdate(nullptr);
      state = IsSelected() ? 1 : 2;
    } else if (type == menuRadio) {
      if (IsSelected()) return;
      list->SelectEntry(list->IndexOfEntry(this), true, true);
      state = 1;
    }
  }
  Invoke(list, state);
}

void MGLSpriteMenuList::MenuEntry::OnDoubleClick(MGLSpriteBasicList* list) { OnClick(list); }

void MGLSpriteMenuList::MenuEntry::Invoke(MGLSpriteBasicList* list, int32_t state) {
  if (!list) return;
  MSystem::SString command = m_strCommand;
  // An item without a command falls back to the list's ID; if that is empty as well, nothing is
  // sent.
  if (command.IsEmpty()) command = list->GetID();
  if (command.IsEmpty()) return;
  list->OnCommand(command.GetString(), uint64_t(int64_t(m_nParam1)), uint64_t(int64_t(m_nParam2)),
                  int32_t(state), false);
}

// Zero until an image exists. Margins of 10 and 10, an image 100 wide and an origin x of 5 give
// 125; a negative origin is not subtracted.
int32_t MGLSpriteMenuList::MenuEntry::GetWidth() {
  if (!m_bHasImage || !m_pImage) return 0;
  int32_t w = m_margins[0] + m_margins[2] + m_pImage->GetImageSize().w;
  if (m_ptOrigin.x >= 0) w += m_ptOrigin.x;
  return w;
}

void MGLSpriteMenuList::MenuEntry::PrepareToDraw(MGLSpriteBasicList* list) {
  MGLSpriteMenuList* menu = AsMenu(list);
  if (!menu || m_strText.IsEmpty()) {
    m_hPending = nullptr;
    return;
  }
  auto* image = new MGLImage;
  if (!image) return;
  MGLPoint origin;
  MGLSize box;
  // Rendering runs outside the list's lock, which is taken only to copy the style and later to
  // publish the result.
  const int32_t r = menu->RenderMenuText(image, m_strText.GetString(), &origin, &box);
  {
    SyncLock lock(list);
    // Published only for a listed entry: a removed one may be deleted soon.
    if (r == 0 && !IsRemoved()) {
      delete m_pImage;
      m_pImage = image;
      m_bHasImage = true;
      m_ptOrigin = origin;
      m_sizeTextBox = box;
      // Ownership has passed to the entry; the delete below then frees only an image that failed
      // or came too late.
      image = nullptr;
    }
    m_hPending = nullptr;
  }
  delete image;
  if (r == 0) list->PostUpdate(nullptr);
}

void MGLSpriteMenuList::MenuEntry::SetMenuText(MGLSpriteBasicList* list, const char16_t* text) {
  MGLSpriteMenuList* menu = AsMenu(list);
  {
    SyncLock lock(list);
    if (menu) TakeListLayout(menu);
    m_strText = text ? text : u"";
    // The old image shows the old text, so it is dropped now; until the new one is ready the entry
    // reports width 0 and draws only its background.
    delete m_pImage;
    m_pImage = nullptr;
    m_bHasImage = false;
  }
  // A far entry is left alone here; it gets its image when it comes near the view.
  if (!m_strText.IsEmpty() && GetProximity() != proximityFar && list) {
    if (m_hPending) list->CancelPreparation(m_hPending);
    m_hPending = list->PrepareEntry(this);
  }
}

void MGLSpriteMenuList::MenuEntry::Draw(MGLSpriteBasicList* list, MGLPaintContextInterface* context,
                                        const MGLImageRect& rect) {
  if (!context) return;
  int32_t state;
  // Disabled outranks pressed, and pressed outranks focused. Selection picks a variant for each
  // state except pressed, which has a single colour.
  if (IsDisabled())
    state = IsSelected() ? backSelectedDisabled : backDisabled;
  else if (IsPressed())
    state = backPressed;
  else if (IsFocused())
    state = IsSelected() ? backSelectedFocus : backFocus;
  else
    state = IsSelected() ? backSelected : backNormal;
  MGLSpriteMenuList* menu = AsMenu(list);
  // Colour 0 means no fill, leaving whatever is behind the entry.
  if (menu && menu->GetMenuStyle().backColors[state] != 0)
    context->FillRectangle(rect.x, rect.y, rect.w, rect.h, menu->GetMenuStyle().backColors[state], 0.0, 0);
  if (!m_bHasImage || !m_pImage) return;
  int32_t ox = 0, oy = 0;
  if (menu) {
    const MGLSize now = menu->GetTextBoxSize();
    const MenuStyle& s = menu->GetMenuStyle();
    ox = m_ptOrigin.x;
    oy = m_ptOrigin.y;
    const uint32_t h = s.message.textStyle.context.typeAlignment;
    // The origin was computed for the text box at rendering time. If the box has since grown from
    // 180 to 200, alignment 1 adds 20 and alignment 2 adds 10, so a resize needs no new rendering.
    if (h == 1) ox += now.w - m_sizeTextBox.w;
    if (h == 2) ox += (now.w - m_sizeTextBox.w) / 2;
    const uint32_t v = s.message.textStyle.boxAlign & 0xF0;
    if (v == 16) oy += now.h - m_sizeTextBox.h;
    if (v == 32) oy += (now.h - m_sizeTextBox.h) / 2;
  }
  MGLPaintParam param;
  param.nFlags = kImagePaintFlags;
  param.ptPaint = MGLPoint(rect.x + m_margins[0] + ox, rect.y + m_margins[1] + oy);
  if (IsDisabled()) param.nTransparency = kDisabledTransparency;
  context->DrawImage(param, m_pImage, nullptr);
}

}  // namespace MirelGL
