#include "platform/form_paint.h"

#include <algorithm>

#include "platform/message_box.h"

namespace platform {

namespace {

// Colours (0xAARRGGBB).
constexpr uint32_t kFace = 0xFFF0F0F0;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kText = 0xFF000000;
constexpr uint32_t kActiveCaption = 0xFF2B579A;
constexpr uint32_t kActiveCaptionText = 0xFFFFFFFF;
constexpr uint32_t kInactiveCaption = 0xFFFFFFFF;
constexpr uint32_t kInactiveCaptionText = 0xFF999999;
constexpr uint32_t kInactiveBorder = 0xFFAAAAAA;
constexpr uint32_t kCloseHot = 0xFFE81123;
constexpr uint32_t kClosePressed = 0xFFF1707A;
constexpr uint32_t kCloseDisabledActive = 0xFF8EA6CC;
constexpr uint32_t kCloseDisabledInactive = 0xFFCCCCCC;
constexpr uint32_t kEtchDark = 0xFFA0A0A0;
constexpr uint32_t kButtonFace = 0xFFE1E1E1;
constexpr uint32_t kButtonHotFace = 0xFFE5F1FB;
constexpr uint32_t kButtonPressedFace = 0xFFCCE4F7;
constexpr uint32_t kButtonBorder = 0xFFADADAD;
constexpr uint32_t kButtonAccent = 0xFF0078D7;
constexpr uint32_t kButtonPressedBorder = 0xFF005499;
constexpr uint32_t kMenuFace = 0xFFF2F2F2;
constexpr uint32_t kMenuBorder = 0xFFCCCCCC;
constexpr uint32_t kMenuSelection = 0xFF91C9F7;
constexpr uint32_t kMenuSeparator = 0xFFD7D7D7;
constexpr uint32_t kErrorRed = 0xFFE81123;
constexpr uint32_t kWarningYellow = 0xFFFFC83D;
constexpr uint32_t kInfoBlue = 0xFF1E73D8;
constexpr uint32_t kProgressTrough = 0xFFE6E6E6;
constexpr uint32_t kProgressBorder = 0xFFBCBCBC;
constexpr uint32_t kProgressFill = 0xFF06B025;

// Menu geometry.
constexpr int kMenuPad = 3;
constexpr int kMenuEntryHeight = 24;
constexpr int kMenuSeparatorHeight = 9;
constexpr int kMenuTextLeft = 28;
constexpr int kMenuMinWidth = 140;

// Group-box label offset from the box's left edge.
constexpr int kGroupTextIndent = 8;

int EntryHeight(const MenuEntry& e) { return e.id ? kMenuEntryHeight : kMenuSeparatorHeight; }

Rect CaptionRect(const FormLayout& layout) {
  return {kFrameBorder, kFrameBorder, WindowWidth(layout) - 2 * kFrameBorder, kCaptionHeight};
}

void PaintCaption(const FormLayout& layout, const FormState& state, Canvas& c) {
  bool active = state.active && state.enabled;
  Rect bar = CaptionRect(layout);
  c.Fill(bar, active ? kActiveCaption : kInactiveCaption);
  int textX = bar.x + 10;
  if (!layout.icon.pixels.empty()) {
    Rect icon = CaptionIconRect(layout);
    c.DrawImage(layout.icon, icon);
    textX = icon.Right() + 8;
  }
  Rect close = CloseBoxRect(layout);
  if (layout.captionFont) {
    c.SetClip({textX, bar.y, close.x - 4 - textX, bar.height});
    layout.captionFont->DrawLine(c, textX, bar.y + (bar.height - layout.captionFont->Metrics().height) / 2,
                                 layout.caption, active ? kActiveCaptionText : kInactiveCaptionText);
    c.SetClip({0, 0, c.Image().width, c.Image().height});
  }
  bool closeEnabled = layout.escapeId != 0;
  uint32_t glyph = active ? kActiveCaptionText : kText;
  if (closeEnabled && state.closePressed && state.closeHot) {
    c.Fill(close, kClosePressed);
    glyph = kWhite;
  } else if (closeEnabled && state.closeHot) {
    c.Fill(close, kCloseHot);
    glyph = kWhite;
  } else if (!closeEnabled) {
    glyph = active ? kCloseDisabledActive : kCloseDisabledInactive;
  }
  double cx = close.x + close.width / 2.0, cy = close.y + close.height / 2.0, r = 5;
  c.Segment(cx - r, cy - r, cx + r, cy + r, 0.6, glyph);
  c.Segment(cx - r, cy + r, cx + r, cy - r, 0.6, glyph);
}

void PaintMessageIcon(uint32_t kind, const Rect& r, Canvas& c) {
  double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0, radius = r.width / 2.0 - 0.5;
  switch (kind) {
    case MB_ICONERROR:
      c.FillDisc(cx, cy, radius, kErrorRed);
      c.Segment(cx - 6.5, cy - 6.5, cx + 6.5, cy + 6.5, 1.6, kWhite);
      c.Segment(cx - 6.5, cy + 6.5, cx + 6.5, cy - 6.5, 1.6, kWhite);
      break;
    case MB_ICONWARNING:
      c.FillTriangle(cx, r.y + 1.5, r.Right() - 0.5, r.Bottom() - 2.5, r.x + 0.5, r.Bottom() - 2.5, kWarningYellow);
      c.Segment(cx, cy - 5, cx, cy + 4, 1.7, kText);
      c.FillDisc(cx, cy + 9, 1.9, kText);
      break;
    case MB_ICONINFORMATION:
      c.FillDisc(cx, cy, radius, kInfoBlue);
      c.FillDisc(cx, cy - 7.5, 2.2, kWhite);
      c.Segment(cx, cy - 2, cx, cy + 8, 1.8, kWhite);
      break;
    case MB_ICONQUESTION:
      c.FillDisc(cx, cy, radius, kInfoBlue);
      // The hook of the question mark: a few segments along an arc.
      c.Segment(cx - 5, cy - 5, cx - 3, cy - 8.5, 1.8, kWhite);
      c.Segment(cx - 3, cy - 8.5, cx + 1, cy - 9.5, 1.8, kWhite);
      c.Segment(cx + 1, cy - 9.5, cx + 5, cy - 7, 1.8, kWhite);
      c.Segment(cx + 5, cy - 7, cx + 5, cy - 3.5, 1.8, kWhite);
      c.Segment(cx + 5, cy - 3.5, cx, cy + 0.5, 1.8, kWhite);
      c.Segment(cx, cy + 0.5, cx, cy + 3.5, 1.8, kWhite);
      c.FillDisc(cx, cy + 8.5, 2.1, kWhite);
      break;
    default: break;
  }
}

void PaintButton(const FormLayout& layout, const FormState& state, int index, const Rect& r, Canvas& c) {
  const FormItem& item = layout.items[index];
  bool pressed = state.pressed == index && state.pressedInside;
  bool hot = state.hot == index && state.enabled;
  // The focused button answers Enter, so it wears the default mark.
  bool defaultLook = state.focus >= 0 ? state.focus == index : item.isDefault;
  uint32_t face = pressed ? kButtonPressedFace : hot ? kButtonHotFace : kButtonFace;
  uint32_t border = pressed                                  ? kButtonPressedBorder
                    : (hot || (defaultLook && state.active)) ? kButtonAccent
                                                             : kButtonBorder;
  c.Fill(r, face);
  c.Frame(r, border);
  if (defaultLook && state.active && !pressed) c.Frame(r.Inset(1), kButtonAccent);
  const Font& font = *layout.font;
  int tw = font.TextWidth(item.text);
  int th = font.Metrics().height;
  c.SetClip(r.Inset(2));
  font.DrawLine(c, r.x + (r.width - tw) / 2 + (pressed ? 1 : 0), r.y + (r.height - th) / 2 + (pressed ? 1 : 0),
                item.text, kText);
  c.SetClip({0, 0, c.Image().width, c.Image().height});
  if (state.keyboardCues && state.active && state.focus == index) c.DottedFrame(r.Inset(3), kText);
}

}  // namespace

int ProgressFillWidth(const FormItem& item, int innerWidth) {
  const int64_t span = int64_t{item.high} - item.low;
  if (span <= 0 || innerWidth <= 0) return 0;
  int64_t done = int64_t{item.position} - item.low;
  if (done < 0) done = 0;
  if (done > span) done = span;
  return static_cast<int>(done * innerWidth / span);
}

namespace {

void PaintProgressBar(const FormItem& item, const Rect& r, Canvas& c) {
  c.Fill(r, kProgressTrough);
  c.Frame(r, kProgressBorder);
  const Rect inner = r.Inset(1);
  const int width = ProgressFillWidth(item, inner.width);
  if (width > 0) c.Fill({inner.x, inner.y, width, inner.height}, kProgressFill);
}

void PaintItem(const FormLayout& layout, const FormState& state, int index, Canvas& c) {
  const FormItem& item = layout.items[index];
  Rect r = ItemWindowRect(layout, index);
  const Font& font = *layout.font;
  int lineHeight = font.Metrics().height;
  switch (item.kind) {
    case FormItemKind::Button: PaintButton(layout, state, index, r, c); break;
    case FormItemKind::GroupBox: {
      Rect box{r.x, r.y + lineHeight / 2, r.width, r.height - lineHeight / 2};
      // An etched line: dark, with a light one just inside and below.
      c.Frame({box.x + 1, box.y + 1, box.width - 1, box.height - 1}, kWhite);
      c.Frame({box.x, box.y, box.width - 1, box.height - 1}, kEtchDark);
      if (!item.text.empty()) {
        int tw = font.TextWidth(item.text);
        c.Fill({r.x + kGroupTextIndent - 2, r.y, tw + 4, lineHeight}, kFace);
        c.SetClip(r);
        font.DrawLine(c, r.x + kGroupTextIndent, r.y, item.text, kText);
        c.SetClip({0, 0, c.Image().width, c.Image().height});
      }
      break;
    }
    case FormItemKind::Text: {
      c.SetClip(r);
      int y = r.y;
      for (const std::u16string& line : WrapText(font, item.text, r.width)) {
        font.DrawLine(c, r.x, y, line, kText);
        y += lineHeight;
      }
      c.SetClip({0, 0, c.Image().width, c.Image().height});
      break;
    }
    case FormItemKind::Icon:
      if (!layout.icon.pixels.empty()) c.DrawImage(layout.icon, r);
      break;
    case FormItemKind::MessageIcon: PaintMessageIcon(item.iconKind, r, c); break;
    case FormItemKind::ProgressBar: PaintProgressBar(item, r, c); break;
  }
}

void PaintMenu(const FormLayout& layout, const FormState& state, Canvas& c) {
  Rect m = MenuRect(layout, state);
  c.Fill(m, kMenuFace);
  c.Frame(m, kMenuBorder);
  const Font& font = *layout.captionFont;
  for (size_t i = 0; i < layout.menu.size(); ++i) {
    const MenuEntry& e = layout.menu[i];
    Rect r = MenuEntryRect(layout, state, static_cast<int>(i));
    if (!e.id) {
      c.HorizontalLine(r.x + kMenuTextLeft, r.Right() - 2, r.y + r.height / 2, kMenuSeparator);
      continue;
    }
    if (static_cast<int>(i) == state.menuSelection) c.Fill(r, kMenuSelection);
    font.DrawLine(c, r.x + kMenuTextLeft, r.y + (r.height - font.Metrics().height) / 2, e.text, kText);
  }
}

}  // namespace

Rect CaptionIconRect(const FormLayout& layout) {
  Rect bar = CaptionRect(layout);
  return {bar.x + 8, bar.y + (bar.height - kCaptionIconSize) / 2, kCaptionIconSize, kCaptionIconSize};
}

Rect CloseBoxRect(const FormLayout& layout) {
  Rect bar = CaptionRect(layout);
  return {bar.Right() - kCloseBoxWidth, bar.y, kCloseBoxWidth, bar.height};
}

Rect ItemWindowRect(const FormLayout& layout, int item) {
  Rect client = ClientOrigin(layout);
  Rect r = layout.items[item].rect;
  return {r.x + client.x, r.y + client.y, r.width, r.height};
}

Rect MenuRect(const FormLayout& layout, const FormState& state) {
  int width = kMenuMinWidth, height = 2 * kMenuPad;
  for (const MenuEntry& e : layout.menu) {
    if (e.id && layout.captionFont) width = std::max(width, layout.captionFont->TextWidth(e.text) + 2 * kMenuTextLeft);
    height += EntryHeight(e);
  }
  // Kept inside the window: the menu is drawn in it.
  int x = std::max(0, std::min(state.menuX, WindowWidth(layout) - width));
  int y = std::max(0, std::min(state.menuY, WindowHeight(layout) - height));
  return {x, y, width, height};
}

Rect MenuEntryRect(const FormLayout& layout, const FormState& state, int entry) {
  Rect m = MenuRect(layout, state);
  int y = m.y + kMenuPad;
  for (int i = 0; i < entry; ++i) y += EntryHeight(layout.menu[i]);
  return {m.x + 2, y, m.width - 4, EntryHeight(layout.menu[entry])};
}

FormHit HitTest(const FormLayout& layout, const FormState& state, int x, int y) {
  if (state.menuOpen) {
    if (!MenuRect(layout, state).Contains(x, y)) return {};
    for (size_t i = 0; i < layout.menu.size(); ++i)
      if (layout.menu[i].id && MenuEntryRect(layout, state, static_cast<int>(i)).Contains(x, y))
        return {FormHitKind::MenuEntry, static_cast<int>(i)};
    return {FormHitKind::Menu, -1};
  }
  if (CloseBoxRect(layout).Contains(x, y)) return {FormHitKind::CloseBox, -1};
  if (!layout.icon.pixels.empty() && CaptionIconRect(layout).Contains(x, y)) return {FormHitKind::CaptionIcon, -1};
  if (CaptionRect(layout).Contains(x, y)) return {FormHitKind::Caption, -1};
  for (size_t i = 0; i < layout.items.size(); ++i)
    if (layout.items[i].kind == FormItemKind::Button && ItemWindowRect(layout, static_cast<int>(i)).Contains(x, y))
      return {FormHitKind::Item, static_cast<int>(i)};
  return {};
}

void PaintForm(const FormLayout& layout, const FormState& state, PixelImage* out) {
  *out = PixelImage(WindowWidth(layout), WindowHeight(layout), kFace);
  Canvas c(*out);
  bool active = state.active && state.enabled;
  c.Frame({0, 0, out->width, out->height}, active ? kActiveCaption : kInactiveBorder);
  PaintCaption(layout, state, c);
  Rect client = ClientOrigin(layout);
  if (layout.bandTop >= 0) c.Fill({client.x, client.y, client.width, layout.bandTop}, kWhite);
  if (!layout.font) return;
  for (size_t i = 0; i < layout.items.size(); ++i) PaintItem(layout, state, static_cast<int>(i), c);
  if (state.menuOpen && layout.captionFont && !layout.menu.empty()) PaintMenu(layout, state, c);
}

}  // namespace platform
