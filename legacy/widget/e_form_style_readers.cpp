// The style readers of the form resource manager: each widget's style
// element into its record, with the defaults the skins rely on.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "legacy/widget/e_form_resource_manager.h"
#include "legacy/widget/zgl_description_attrs.h"
#include "legacy/widget/zgl_widget_messages.h"

namespace msg = zgl_widget_messages;

namespace {

constexpr const char kDefaultFace[] = "ＭＳ Ｐゴシック";
constexpr int32_t kDefaultFontSize = 16;
constexpr int32_t kDefaultLineHeight = 16;
constexpr int32_t kDefaultLayoutWidth = 640, kDefaultLayoutHeight = 480;
constexpr int32_t kDefaultCaretInterval = 500, kDefaultCaretColour = 500;

struct Keyword {
  const char16_t* name;
  int32_t value;
};
// "align": any other value (also empty) is accordance.
constexpr Keyword kAligns[] = {
    {u"left", ZGL_ALIGN_LEFT}, {u"top", ZGL_ALIGN_TOP}, {u"right", ZGL_ALIGN_RIGHT}, {u"center", ZGL_ALIGN_CENTER}};
// Button "type": any other value is a radio button.
constexpr Keyword kButtonTypes[] = {{u"button", ZGL_BUTTON_PUSH}, {u"check", ZGL_BUTTON_CHECK}};
// Combo list "type": any other value (also none) is 2.
constexpr Keyword kComboTypes[] = {{u"combolist", 0}, {u"dropdown", 1}};

// Returns the value of the first exact match. A missing attribute arrives here as whatever default
// the caller gave zglAttrString, so it may differ in result from an unknown word.
template <size_t N>
int32_t Lookup(const EWideString& value, const Keyword (&table)[N], int32_t otherwise) {
  for (const Keyword& k : table)
    if (value == k.name) return k.value;
  return otherwise;
}

// Button states and the elements each falls back to, in order.
struct ButtonState {
  const char16_t* name;
  // Slots not listed are null, and ReadButtonStyle skips them.
  const char16_t* fallbacks[3];
};
// The row number is the index into images and texts of ZGL_BUTTON_STYLE and into the caller's
// views, so the order of the rows must not change on its own.
constexpr ButtonState kButtonStates[ZGL_BUTTON_STATE_COUNT] = {
    {u"normal", {}},
    {u"focus", {u"normal"}},
    {u"pushed", {u"normal"}},
    {u"pushed_focus", {u"pushed", u"normal"}},
    {u"disabled", {u"normal"}},
    {u"push_disabled", {u"disabled", u"pushed", u"normal"}},
    {u"active_pushed", {u"pushed_focus", u"pushed", u"normal"}},
};
// As with the button states, the position of a name is the index of its state in the style record.
// The same holds for the list states and frame parts below.
constexpr const char16_t* kScrollStates[ZGL_SCROLL_STATE_COUNT] = {u"normal", u"focus", u"tracking", u"disabled"};
constexpr const char16_t* kListStates[ZGL_LIST_STATE_COUNT] = {u"normal", u"focus", u"pushed", u"pushed_focus"};
constexpr const char16_t* kFrameParts[ZGL_FRAME_PART_COUNT] = {u"upper_left", u"upper",      u"upper_right",
                                                              u"left",       u"pane",       u"right",
                                                              u"under_left", u"under",      u"under_right"};

// A skin's sum of ints, kept at the int limits.
int32_t Saturated(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Widens a size to take in one more image. A null image changes nothing, so optional images can be
// passed unchecked.
void Grow(int32_t& width, int32_t& height, const ZGL_IMAGE_INFO* image) {
  if (!image) return;
  width = std::max(width, image->width);
  height = std::max(height, image->height);
}

// Only the exact word "true" counts; a missing attribute, "1" or "TRUE" is false.
bool IsTrue(const EDescription* e, const char16_t* name) { return zglAttrString(e, name, nullptr) == u"true"; }

// Element children (not text or comments).
int32_t ElementCount(const EDescription* e) {
  int32_t n = 0;
  for (int32_t i = 0; i < e->GetChildCount(); ++i)
    if (const EDescription* c = e->GetChildAt(i)) n += (c->IsText() || c->IsComment()) ? 0 : 1;
  return n;
}

// With resolve set, ResolveFontFace may rewrite the name before it is stored. ReadTextStyle asks
// for this, ReadFont does not.
void SetFace(LOGFONTA& font, const EWideString& face, bool resolve) {
  EString ansi(face.GetString());
  if (resolve) ResolveFontFace(&ansi);
  zglSetFaceName(font.lfFaceName, ansi.GetString());
}

}  // namespace

// Cannot fail: each child element is optional and the values set first stand for those missing.
// Some defaults apply only when the element is present, so an empty element and a missing one can
// give different records.
int32_t EFormResourceManager::ReadTextStyle(ZGL_TEXT_STYLE* style, const EDescription* element) {
  std::memset(style, 0, sizeof *style);
  style->lineHeight = kDefaultLineHeight;
  // The rectangle holds inclusive edges, hence the - 1: 640 x 480 at the origin is 0, 0, 639, 479.
  style->layout = ZGL_RECT(0, 0, kDefaultLayoutWidth - 1, kDefaultLayoutHeight - 1);
  style->font.lfHeight = kDefaultFontSize;
  style->font.lfCharSet = DEFAULT_CHARSET;
  style->shadowTransparency = ZGL_TRANSPARENCY_NONE;
  style->borderTransparency = ZGL_TRANSPARENCY_NONE;
  if (const EDescription* e = zglFindElement(element, u"arrange")) {
    // A missing "align" reads as "left" and an unknown word as accordance. Without an arrange
    // element the field keeps the zero from the memset.
    style->align = Lookup(zglAttrString(e, u"align", u"left"), kAligns, ZGL_ALIGN_ACCORDANCE);
    style->lineHeight = zglAttrInteger(e, u"line_height", kDefaultLineHeight);
    style->indent = zglAttrInteger(e, u"indent", 0);
    style->pitch = zglAttrInteger(e, u"pitch", 0);
    // With left = 10 and width = 100 the right edge is 109. A left of 2147483647 with the default
    // width would pass the int range, so the edge stops at the limit.
    const int32_t left = zglAttrInteger(e, u"left", 0), top = zglAttrInteger(e, u"top", 0);
    // The far edges in 64 bits: any int may stand in the skin.
    style->layout = ZGL_RECT(left, top, Saturated(int64_t(left) + zglAttrInteger(e, u"width", kDefaultLayoutWidth) - 1),
                             Saturated(int64_t(top) + zglAttrInteger(e, u"height", kDefaultLayoutHeight) - 1));
  }
  if (const EDescription* e = zglFindElement(element, u"font")) {
    style->font.lfHeight = zglAttrInteger(e, u"size", kDefaultFontSize);
    // The default face is a narrow string, widened here because zglAttrString takes wide text;
    // SetFace turns the result back to ANSI. The temporary lives until the end of the statement,
    // long enough for the call.
    SetFace(style->font, zglAttrString(e, u"face", EWideString(kDefaultFace).GetString()), true);
    if (IsTrue(e, u"bold")) style->font.lfWeight = platform::kFontWeightBold;
    if (IsTrue(e, u"italic")) style->font.lfItalic = 1;
  }
  if (const EDescription* e = zglFindElement(element, u"text")) {
    style->textColour = zglAttrInteger(e, u"color", 0);
    style->textTransparency = zglAttrInteger(e, u"transparency", 0);
  }
  if (const EDescription* e = zglFindElement(element, u"shadow")) {
    // The offset of 1, 1 belongs to a shadow element without coordinates. With no such element
    // both offsets stay 0.
    style->shadowX = zglAttrInteger(e, u"x", 1);
    style->shadowY = zglAttrInteger(e, u"y", 1);
    style->shadowColour = zglAttrInteger(e, u"color", 0);
    style->shadowTransparency = zglAttrInteger(e, u"transparency", ZGL_TRANSPARENCY_NONE);
  }
  if (const EDescription* e = zglFindElement(element, u"border")) {
    // The flag follows from the element being there, whatever its attributes say.
    style->flags |= ZGL_TEXT_BORDER;
    style->borderColour = zglAttrInteger(e, u"color", 0);
    style->borderTransparency = zglAttrInteger(e, u"transparency", ZGL_TRANSPARENCY_NONE);
  }
  return 0;
}

// Reads the attributes of the element it is given and does not search for a "font" child, so
// callers pass the font element itself.
void EFormResourceManager::ReadFont(LOGFONTA* font, const EDescription* element) {
  std::memset(font, 0, sizeof *font);
  font->lfCharSet = DEFAULT_CHARSET;
  font->lfHeight = zglAttrInteger(element, u"size", kDefaultFontSize);
  SetFace(*font, zglAttrString(element, u"face", EWideString(kDefaultFace).GetString()), false);
  if (IsTrue(element, u"bold")) font->lfWeight = platform::kFontWeightBold;
  if (IsTrue(element, u"italic")) font->lfItalic = 1;
}

// Only a missing image element is a failure; a part without a usable image is left null. Each part
// points either into images (for a RECT reference) or at the resource's own info, so both the
// array and the resources must outlive the style. The other readers that take images work the same
// way.
int32_t EFormResourceManager::ReadFrameStyle(ZGL_FRAME_STYLE* style, const EDescription* element,
                                             ZGL_IMAGE_INFO images[ZGL_FRAME_VIEWS]) {
  std::memset(style, 0, sizeof *style);
  const EDescription* e = zglFindElement(element, u"image");
  if (!e) {
    ReportError(msg::kFrameImageMissing);
    return 1;
  }
  for (int i = 0; i < ZGL_FRAME_PART_COUNT; ++i) style->parts[i] = ImageOf(e, kFrameParts[i], &images[i]);
  return 0;
}

// All six images are required. A missing element is reported, but an image that does not resolve
// returns 1 silently. After a failure the record is partly filled and has no size yet.
int32_t EFormResourceManager::ReadProgressBarStyle(ZGL_PROGRESS_BAR_STYLE* style, const EDescription* element,
                                                   ZGL_IMAGE_INFO images[ZGL_PROGRESS_VIEWS]) {
  std::memset(style, 0, sizeof *style);
  if (const EDescription* e = zglFindElement(element, u"arrange")) {
    // Any word but "vert" is horizontal, also when "type" is missing. Without an arrange element
    // the memset leaves 0, which is vertical.
    style->horizontal = zglAttrString(e, u"type", u"horz") == u"vert" ? 0 : 1;
    style->barX = zglAttrInteger(e, u"bar_x", 0);
    style->barY = zglAttrInteger(e, u"bar_y", 0);
  }
  const EDescription* frame = zglFindElement(element, u"frame");
  if (!frame) {
    ReportError(msg::kProgressFrameMissing);
    return 1;
  }
  style->frameLeft = ImageOf(frame, u"left", &images[0]);
  style->frameRight = ImageOf(frame, u"right", &images[1]);
  style->frameWay = ImageOf(frame, u"way", &images[2]);
  if (!style->frameLeft || !style->frameRight || !style->frameWay) return 1;
  const EDescription* bar = zglFindElement(element, u"bar");
  if (!bar) {
    ReportError(msg::kProgressBarMissing);
    return 1;
  }
  style->barLeft = ImageOf(bar, u"left", &images[3]);
  style->barRight = ImageOf(bar, u"right", &images[4]);
  style->barWay = ImageOf(bar, u"way", &images[5]);
  if (!style->barLeft || !style->barRight || !style->barWay) return 1;
  // The size comes from the frame alone: the pieces add up along the bar and the largest counts
  // across it. Horizontal pieces 8, 8 and 100 wide give 116, with the height of the tallest. The
  // bar images do not enter into it.
  const ZGL_IMAGE_INFO* parts[3] = {style->frameLeft, style->frameRight, style->frameWay};
  for (const ZGL_IMAGE_INFO* p : parts) {
    if (style->horizontal) {
      style->width = Saturated(int64_t(style->width) + p->width);
      style->height = std::max(style->height, p->height);
    } else {
      style->width = std::max(style->width, p->width);
      style->height = Saturated(int64_t(style->height) + p->height);
    }
  }
  return 0;
}

// Returns 0 in every case: a state that has no element or no image simply stays empty.
int32_t EFormResourceManager::ReadButtonStyle(ZGL_BUTTON_STYLE* style, const EDescription* element,
                                              ZGL_IMAGE_INFO images[ZGL_BUTTON_VIEWS]) {
  std::memset(style, 0, sizeof *style);
  if (const EDescription* e = zglFindElement(element, u"arrange"))
    style->type = Lookup(zglAttrString(e, u"type", u"button"), kButtonTypes, ZGL_BUTTON_RADIO);
  for (int i = 0; i < ZGL_BUTTON_STATE_COUNT; ++i) {
    const EDescription* e = zglFindElement(element, kButtonStates[i].name);
    // The first element found ends the search, since e is then no longer null. With only "normal"
    // and "pushed" declared, "push_disabled" misses "disabled" and takes "pushed". The search is
    // for elements, so a state present without a usable image does not fall back.
    for (const char16_t* fallback : kButtonStates[i].fallbacks)
      if (!e && fallback) e = zglFindElement(element, fallback);
    if (!e) continue;
    // A state that fell back still writes to its own slot, so no two states share a view.
    style->images[i] = ImageOf(e, u"image", &images[i]);
    // Without an image the text style is not read either and remains all zero.
    if (!style->images[i]) continue;
    Grow(style->width, style->height, style->images[i]);
    ReadTextStyle(&style->texts[i], e);
  }
  if (const EDescription* e = zglFindElement(element, u"mask")) {
    // The mask uses the slot after the last state, so ZGL_BUTTON_VIEWS must leave room for one
    // more than the number of states. The mask counts towards the button's size as well.
    style->mask = ImageOf(e, u"image", &images[ZGL_BUTTON_STATE_COUNT]);
    Grow(style->width, style->height, style->mask);
    if (IsTrue(e, u"rect")) style->flags |= ZGL_BUTTON_RECT_HIT;
  }
  return 0;
}

// The caller's views are laid out as the up button's block, the down button's block, then three
// for each state. Buttons may be absent, but each state needs its element and a thumb image.
int32_t EFormResourceManager::ReadScrollBarStyle(ZGL_SCROLL_BAR_STYLE* style, const EDescription* element,
                                                 ZGL_IMAGE_INFO images[ZGL_SCROLL_VIEWS]) {
  std::memset(style, 0, sizeof *style);
  if (const EDescription* e = zglFindElement(element, u"arrange")) {
    // The skin sets the offset across the bar only. The one along it is taken from the up button
    // at the end, once its size is known.
    const int32_t offset = zglAttrInteger(e, u"bar_offset", 0);
    if (zglAttrString(e, u"type", u"vert") == u"vert") {
      style->barOffsetX = offset;
    } else {
      style->horizontal = 1;
      style->barOffsetY = offset;
    }
  }
  if (const EDescription* e = zglFindElement(element, u"track")) {
    style->trackLeft = zglAttrInteger(e, u"left", 0);
    style->trackTop = zglAttrInteger(e, u"top", 0);
    style->trackRight = zglAttrInteger(e, u"right", 0);
    style->trackBottom = zglAttrInteger(e, u"bottom", 0);
  }
  struct Button {
    const char16_t* tag;
    ZGL_BUTTON_STYLE* record;
    ZGL_IMAGE_INFO* views;
  } buttons[2] = {{u"up_button", &style->up, images}, {u"down_button", &style->down, images + ZGL_BUTTON_VIEWS}};
  for (const Button& b : buttons) {
    const EDescription* e = zglFindElement(element, b.tag);
    if (!e) continue;
    // A declared style wins over children written inside the button element. If the id is not
    // found, the element is read as its own style.
    const EDescription* declared = FindStyle(zglAttrString(e, u"style", nullptr).GetString());
    int32_t result = 0;
    if (declared) {
      result = ReadButtonStyle(b.record, declared, b.views);
    } else if (ElementCount(e) == 0) {
      // An element with nothing but text or comments inside, and no declared style, means that the
      // bar has no such button.
      b.record->type = ZGL_BUTTON_NONE;
    } else {
      result = ReadButtonStyle(b.record, e, b.views);
    }
    if (result != 0) return result;
  }
  // State i has its column at 3 * i, its thumb at 3 * i + 1 and its progress image at 3 * i + 2
  // from here.
  ZGL_IMAGE_INFO* views = images + 2 * ZGL_BUTTON_VIEWS;
  for (int i = 0; i < ZGL_SCROLL_STATE_COUNT; ++i, views += 3) {
    const EDescription* e = zglFindElement(element, kScrollStates[i]);
    // Unlike button states, these have no fallback to "normal".
    if (!e) {
      ReportWith(msg::kScrollBarStyle, EWideString(kScrollStates[i]), msg::kTagMissing);
      return 1;
    }
    style->bars[i] = ImageOf(e, u"bar", &views[1]);
    if (!style->bars[i]) {
      ReportWith(msg::kScrollBarStyle, zglAttrString(e, u"bar", nullptr), msg::kThumbInvalid);
      return 1;
    }
    // Column and progress are optional. The column still counts towards the size, the progress
    // image does not.
    style->columns[i] = ImageOf(e, u"column", &views[0]);
    style->progress[i] = ImageOf(e, u"progress", &views[2]);
    Grow(style->width, style->height, style->bars[i]);
    Grow(style->width, style->height, style->columns[i]);
  }
  // The width and height are the largest of any piece, not a sum along the bar. An absent button
  // has a size of 0 and changes nothing.
  style->width = std::max({style->width, style->up.width, style->down.width});
  style->height = std::max({style->height, style->up.height, style->down.height});
  // The bar begins where the up button ends: in a horizontal bar with an up button 16 wide,
  // barOffsetX is 16 and barOffsetY is the skin's bar_offset.
  if (style->horizontal) {
    style->barOffsetX = style->up.width;
  } else {
    style->barOffsetY = style->up.height;
  }
  return 0;
}

int32_t EFormResourceManager::ReadEditStyle(ZGL_EDIT_STYLE* style, const EDescription* element,
                                            ZGL_IMAGE_INFO images[ZGL_EDIT_VIEWS]) {
  std::memset(style, 0, sizeof *style);
  if (const EDescription* e = zglFindElement(element, u"arrange"))
    style->multiline = zglAttrString(e, u"type", u"single") == u"multiline" ? 1 : 0;
  const EDescription* frame = zglFindElement(element, u"frame");
  if (!frame) {
    ReportError(msg::kEditFrameMissing);
    return 1;
  }
  style->leftImage = ImageOf(frame, u"left_image", &images[0]);
  style->rightImage = ImageOf(frame, u"right_image", &images[1]);
  style->textWayImage = ImageOf(frame, u"text_way_image", &images[2]);
  // The frame element is required but its images are not. With all three, widths of 4, 4 and 200
  // give 208 and the tallest sets the height. If one is missing the size is 1 x 1, not 0, and
  // editBottom below becomes 0.
  if (style->leftImage && style->rightImage && style->textWayImage) {
    style->width = Saturated(int64_t(style->leftImage->width) + style->rightImage->width + style->textWayImage->width);
    style->height = std::max({style->leftImage->height, style->rightImage->height, style->textWayImage->height});
  } else {
    style->width = style->height = 1;
  }
  // By default the text area spans the full height with inclusive edges, 0 to 19 for a frame 20
  // high. The edit element may override either edge, so the size has to be known first.
  style->editTop = 0;
  style->editBottom = style->height - 1;
  if (const EDescription* e = zglFindElement(element, u"caret")) {
    style->caretWidth = zglAttrInteger(e, u"width", 0);
    style->caretHeight = zglAttrInteger(e, u"height", 0);
    // The defaults for interval and colour need a caret element; without one both stay 0.
    style->caretInterval = zglAttrInteger(e, u"interval", kDefaultCaretInterval);
    style->caretColour = zglAttrInteger(e, u"color", kDefaultCaretColour);
  }
  if (const EDescription* e = zglFindElement(element, u"font")) ReadFont(&style->font, e);
  // Copied after the font is read, so the IME font follows it unless an ime_font element replaces
  // it whole. Attributes missing there take ReadFont's defaults, not those of the main font.
  style->imeFont = style->font;
  style->separateImeFont = false;
  if (const EDescription* e = zglFindElement(element, u"ime_font")) {
    ReadFont(&style->imeFont, e);
    style->separateImeFont = true;
  }
  if (const EDescription* e = zglFindElement(element, u"edit")) {
    style->editTop = zglAttrInteger(e, u"top", style->editTop);
    style->editBottom = zglAttrInteger(e, u"bottom", style->editBottom);
    style->textColour = zglAttrInteger(e, u"color", 0);
    style->selectedTextColour = zglAttrInteger(e, u"sel_color", 0);
  }
  return 0;
}

int32_t EFormResourceManager::ReadListViewStyle(ZGL_LIST_VIEW_STYLE* style, const EDescription* element) {
  std::memset(style, 0, sizeof *style);
  if (const EDescription* e = zglFindElement(element, u"arrange")) {
    style->multipleSelection = zglAttrString(e, u"type", nullptr) == u"sel_multiple" ? 1 : 0;
    // Without an arrange element the line height stays 0, not the default.
    style->lineHeight = zglAttrInteger(e, u"line_height", kDefaultLineHeight);
  }
  for (int i = 0; i < ZGL_LIST_STATE_COUNT; ++i) {
    const EDescription* e = zglFindElement(element, kListStates[i]);
    // The only fallback is "normal", so "pushed_focus" does not try "pushed" first as it does for
    // buttons. If "normal" is missing too, the reader fails without a report.
    if (!e) e = zglFindElement(element, u"normal");
    if (!e) return 1;
    style->items[i].backColour = zglAttrInteger(e, u"back_color", 0);
    // The same element supplies both: the background from its own attribute, the text style from
    // its children.
    ReadTextStyle(&style->items[i].text, e);
  }
  return 0;
}

int32_t EFormResourceManager::ReadComboListStyle(ZGL_COMBO_LIST_STYLE* style, const EDescription* element,
                                                 ZGL_IMAGE_INFO images[5][ZGL_COMBO_PART_VIEWS]) {
  std::memset(style, 0, sizeof *style);
  // An arrange element with no or an unknown "type" gives 2, while no arrange element leaves 0,
  // the value of "combolist".
  if (const EDescription* e = zglFindElement(element, u"arrange"))
    style->type = Lookup(zglAttrString(e, u"type", nullptr), kComboTypes, 2);
  // The position of a part here selects its row of images. A row of ZGL_COMBO_PART_VIEWS must be
  // long enough for each reader called below, the scroll bar's two button blocks and state views
  // included.
  struct Part {
    const char16_t* tag;
    int32_t bit;
  } constexpr kParts[] = {{u"edit_text", ZGL_COMBO_EDIT},
                          {u"drop_button", ZGL_COMBO_DROP_BUTTON},
                          {u"list_view", ZGL_COMBO_LIST_VIEW},
                          {u"list_frame", ZGL_COMBO_LIST_FRAME},
                          {u"list_scroll", ZGL_COMBO_LIST_SCROLL}};
  for (int i = 0; i < 5; ++i) {
    const EDescription* e = zglFindElement(element, kParts[i].tag);
    // An absent part is no error: its bit stays clear and its record zero.
    if (!e) continue;
    style->parts |= kParts[i].bit;
    const EDescription* declared = FindStyle(zglAttrString(e, u"style", nullptr).GetString());
    // As for scroll bar buttons, a declared style replaces the inline element entirely; the two
    // are not merged.
    const EDescription* s = declared ? declared : e;
    int32_t result = 0;
    switch (kParts[i].bit) {
      case ZGL_COMBO_EDIT: result = ReadEditStyle(&style->edit, s, images[i]); break;
      case ZGL_COMBO_DROP_BUTTON: result = ReadButtonStyle(&style->dropButton, s, images[i]); break;
      // The list view style has no images, so its row is left unwritten.
      case ZGL_COMBO_LIST_VIEW: result = ReadListViewStyle(&style->listView, s); break;
      case ZGL_COMBO_LIST_FRAME: result = ReadFrameStyle(&style->listFrame, s, images[i]); break;
      default: result = ReadScrollBarStyle(&style->listScroll, s, images[i]); break;
    }
    // The first part that fails ends the reading. Its bit is already set by then, so parts is
    // meaningful only when the result is 0.
    if (result != 0) return 1;
  }
  return 0;
}
