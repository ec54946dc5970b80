/*
 * Draws a FormLayout with its FormState into a pixel image and tells which part lies under a
 * point. PaintForm works from back to front: frame, caption, items, dropped list, menu; HitTest
 * asks for the menu first, then the list. Both take their rectangles from the same helpers, such
 * as ItemWindowRect and MenuRect, in window coordinates, so a change there moves picture and mouse
 * together. The scroll and caret functions turn a point back into a position and must mirror the
 * painting arithmetic. Painters that set a clip put it back to the whole image, as the canvas
 * keeps it.
 */
#include "platform/form_paint.h"

#include <algorithm>

#include "platform/dialog.h"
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
constexpr uint32_t kDisabledText = 0xFF6D6D6D;
constexpr uint32_t kFieldBorder = 0xFF7A7A7A;
constexpr uint32_t kFieldDisabled = 0xFFF0F0F0;
constexpr uint32_t kSelection = 0xFF0078D7;
constexpr uint32_t kSelectionInactive = 0xFFCDE8FF;
constexpr uint32_t kScrollTrack = 0xFFF0F0F0;
constexpr uint32_t kScrollThumb = 0xFFCDCDCD;
constexpr uint32_t kScrollArrow = 0xFF606060;
constexpr char16_t kPasswordMark = u'\u25CF';
constexpr int kCheckSize = 13;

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
  // A disabled window is drawn as inactive even while it is the active one.
  bool active = state.active && state.enabled;
  Rect bar = CaptionRect(layout);
  c.Fill(bar, active ? kActiveCaption : kInactiveCaption);
  // Text starts at 1 + 10 = 11 without an icon. With one, the icon spans 9 to 25 and the text
  // starts at 33.
  int textX = bar.x + 10;
  if (!layout.icon.pixels.empty()) {
    Rect icon = CaptionIconRect(layout);
    c.DrawImage(layout.icon, icon);
    textX = icon.Right() + 8;
  }
  Rect close = CloseBoxRect(layout);
  if (layout.captionFont) {
    // A long caption is cut 4 pixels before the close box. The clip stays in the canvas, so it is
    // widened again before the cross is drawn.
    c.SetClip({textX, bar.y, close.x - 4 - textX, bar.height});
    layout.captionFont->DrawLine(c, textX, bar.y + (bar.height - layout.captionFont->Metrics().height) / 2,
                                 layout.caption, active ? kActiveCaptionText : kInactiveCaptionText);
    c.SetClip({0, 0, c.Image().width, c.Image().height});
  }
  // A layout that ignores Esc has a dimmed cross, which reacts neither to hovering nor to
  // pressing.
  bool closeEnabled = layout.escapeId != 0;
  uint32_t glyph = active ? kActiveCaptionText : kText;
  // Tested before plain hovering, as both conditions hold here; a press whose pointer has left the
  // box falls back to the normal look.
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
  // A second frame one pixel further in makes the accent border two pixels thick.
  if (defaultLook && state.active && !pressed) c.Frame(r.Inset(1), kButtonAccent);
  const Font& font = *layout.font;
  int tw = font.TextWidth(item.text);
  int th = font.Metrics().height;
  c.SetClip(r.Inset(2));
  // Centres the label: 30 wide in a button of 80 starts at 25. A label wider than the button gets
  // a negative offset and is clipped at both ends. The extra pixel shifts it down and right while
  // pressed.
  font.DrawLine(c, r.x + (r.width - tw) / 2 + (pressed ? 1 : 0), r.y + (r.height - th) / 2 + (pressed ? 1 : 0),
                item.text, item.enabled ? kText : kDisabledText);
  c.SetClip({0, 0, c.Image().width, c.Image().height});
  if (state.keyboardCues && state.active && state.focus == index) c.DottedFrame(r.Inset(3), kText);
}

}  // namespace


namespace {

bool IsSeparator(char16_t c) { return c == u'\n'; }

// Splits at line feeds (a carriage return before one is dropped).
std::vector<std::u16string> Lines(const std::u16string& text) {
  // Starts with one line, so even an empty text yields one, and callers can use lines[0] and
  // back() unchecked. A line feed at the end adds an empty last line for the caret to stand on.
  std::vector<std::u16string> lines(1);
  for (char16_t c : text) {
    if (IsSeparator(c)) {
      if (!lines.back().empty() && lines.back().back() == u'\r') lines.back().pop_back();
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  return lines;
}

// Line and column of a caret index.
void LineOf(const std::u16string& text, size_t caret, size_t* line, size_t* column) {
  *line = 0;
  size_t start = 0;
  for (size_t i = 0; i < caret && i < text.size(); ++i)
    if (IsSeparator(text[i])) {
      ++*line;
      start = i + 1;
    }
  *column = std::min(caret, text.size()) - start;
}

Rect EditInner(const Rect& r) { return {r.x + 3, r.y + 2, r.width - 6, r.height - 4}; }

// Horizontal offset of a one-line field so the caret stays in view.
int EditOffset(const Font& font, const std::u16string& line, size_t column, int width) {
  int caretX = font.TextWidth(std::u16string_view(line).substr(0, column));
  // Zero until the caret passes the right edge. A caret at 150 in a width of 100 gives 52; with
  // the 1 pixel of left margin it is drawn at 99, the last column inside.
  return std::max(0, caretX - (width - 2));
}

// The first line shown so the caret line is in view.
int FirstLine(size_t caretLine, int rows) {
  return std::max(0, static_cast<int>(caretLine) - std::max(1, rows) + 1);
}

}  // namespace

std::u16string EditShownText(const FormItem& item, size_t* caret) {
  std::u16string text = item.text;
  // Clamped, as insert below throws for a position beyond the end.
  size_t at = std::min(item.caret, text.size());
  // One mark per code unit keeps the length, so the caret index still fits.
  if (item.style & kEditPassword) text.assign(text.size(), kPasswordMark);
  text.insert(at, item.composition);
  // The caret stands behind the composed text: at 2 with three composed units it becomes 5.
  if (caret) *caret = at + item.composition.size();
  return text;
}

size_t EditCaretAt(const FormLayout& layout, int index, int x, int y) {
  const FormItem& item = layout.items[index];
  if (!layout.font) return 0;
  const Font& font = *layout.font;
  // Works on a copy without composed text, so the result is an index into the text alone.
  FormItem plain = item;
  plain.composition.clear();
  size_t caret;
  std::u16string shown = EditShownText(plain, &caret);
  Rect inner = EditInner(ItemWindowRect(layout, index));
  std::vector<std::u16string> lines = Lines(shown);
  size_t caretLine, caretColumn;
  LineOf(shown, caret, &caretLine, &caretColumn);
  int lineHeight = font.Metrics().height;
  size_t line = 0;
  int offset = 0;
  // The scrolled view must be found as PaintEdit finds it, from the present caret, or the point
  // would be matched against text that is not under it.
  if (item.style & kEditMultiLine) {
    int first = FirstLine(caretLine, inner.height / std::max(1, lineHeight));
    int row = lineHeight > 0 ? (y - inner.y) / lineHeight : 0;
    // Points above the field take the first visible line, points below the text the last line.
    line = static_cast<size_t>(std::clamp(first + std::max(0, row), 0, static_cast<int>(lines.size()) - 1));
  } else {
    offset = EditOffset(font, lines[0], caretColumn, inner.width);
  }
  size_t start = 0;
  for (size_t i = 0; i < line; ++i) start += lines[i].size() + 1;
  const std::u16string& text = lines[line];
  // PaintEdit draws a line at inner.x + 1 - offset; this undoes it.
  int target = x - inner.x - 1 + offset;
  size_t best = 0;
  int bestDistance = std::abs(target);
  for (size_t i = 1; i <= text.size(); ++i) {
    int d = std::abs(font.TextWidth(std::u16string_view(text).substr(0, i)) - target);
    // Strictly less, so a tie keeps the earlier position: with prefix widths 0, 8 and 16 and a
    // target of 12, the caret goes to 1.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return start + best;
}

// One pixel above and below the text. The fallback without a font keeps the divisions by this
// height valid.
int ListEntryHeight(const FormLayout& layout) { return layout.font ? layout.font->Metrics().height + 2 : 16; }

Rect DropListRect(const FormLayout& layout, int index) {
  Rect r = ItemWindowRect(layout, index);
  const FormItem& item = layout.items[index];
  // An empty list still drops one blank row, and more than eight entries are cut to eight: 12
  // entries of 14 pixels give 8 * 14 + 2 = 114 with the frame.
  int rows = std::clamp(static_cast<int>(item.list.size()), 1, 8);
  int height = rows * ListEntryHeight(layout) + 2;
  int windowHeight = WindowHeight(layout);
  int y = r.Bottom();
  // Above the box when it does not fit below.
  if (y + height > windowHeight - kFrameBorder) y = std::max(0, r.y - height);
  return {r.x, y, r.width, std::min(height, windowHeight)};
}

int ListBoxRows(const FormLayout& layout, int index) {
  // The 4 is the two-pixel inset PaintListBox draws in, at top and bottom: a height of 60 with
  // entries of 14 has 56 / 14 = 4 rows.
  return std::max(1, (layout.items[index].rect.height - 4) / ListEntryHeight(layout));
}

Rect ScrollThumbRect(const FormLayout& layout, int index) {
  const FormItem& item = layout.items[index];
  Rect r = ItemWindowRect(layout, index);
  // On a bar narrower than two squares, the arrows share the width and leave next to no track.
  int arrow = std::min(r.height, r.width / 2);
  int track = r.width - 2 * arrow;
  int thumb = std::min(track, std::max(8, arrow));
  // 64 bits, as the difference of two int32_t values can exceed their range.
  int64_t span = int64_t{item.high} - item.low;
  int64_t at = int64_t{item.position} - item.low;
  int x = r.x + arrow;
  // A bar of 200 by 16 has arrows of 16, a track of 168 and a thumb of 16. Position 50 of 0 to 100
  // moves it by 50 * 152 / 100 = 76, so it starts at 92. Positions outside the range stop at the
  // ends.
  if (span > 0 && track > thumb) x += static_cast<int>(std::clamp<int64_t>(at, 0, span) * (track - thumb) / span);
  return {x, r.y, thumb, r.height};
}

int ScrollCodeAt(const FormLayout& layout, int index, int x) {
  Rect r = ItemWindowRect(layout, index);
  int arrow = std::min(r.height, r.width / 2);
  // The arrows come first, then the thumb splits what is left into paging to the left, paging to
  // the right and dragging.
  if (x < r.x + arrow) return kScrollLineLeft;
  if (x >= r.Right() - arrow) return kScrollLineRight;
  Rect thumb = ScrollThumbRect(layout, index);
  if (x < thumb.x) return kScrollPageLeft;
  if (x >= thumb.Right()) return kScrollPageRight;
  return kScrollThumbTrack;
}

int32_t ScrollPositionAt(const FormLayout& layout, int index, int x) {
  const FormItem& item = layout.items[index];
  Rect r = ItemWindowRect(layout, index);
  int arrow = std::min(r.height, r.width / 2);
  Rect thumb = ScrollThumbRect(layout, index);
  int track = r.width - 2 * arrow - thumb.width;
  int64_t span = int64_t{item.high} - item.low;
  // No room or an empty range leaves a single answer, and the division below needs a track above
  // zero.
  if (track <= 0 || span <= 0) return item.low;
  // Takes x as the middle of the thumb. On a bar of 200 by 16 at window x 0, x 100 gives 100 - 8 -
  // 16 = 76, and (76 * 100 + 76) / 152 = 50, the position ScrollThumbRect places there.
  int64_t at = std::clamp<int64_t>(x - thumb.width / 2 - (r.x + arrow), 0, track);
  return static_cast<int32_t>(item.low + (at * span + track / 2) / track);
}

bool TakesInput(const FormItem& item) {
  // A disabled or hidden item is passed over by HitTest, which goes on to the items after it.
  if (!item.enabled || !item.Visible()) return false;
  switch (item.kind) {
    case FormItemKind::Button:
    case FormItemKind::Edit:
    case FormItemKind::CheckBox:
    case FormItemKind::Radio:
    case FormItemKind::ScrollBar:
    case FormItemKind::DropDown:
    case FormItemKind::ListBox: return true;
    default: return false;
  }
}

int ProgressFillWidth(const FormItem& item, int innerWidth) {
  const int64_t span = int64_t{item.high} - item.low;
  if (span <= 0 || innerWidth <= 0) return 0;
  int64_t done = int64_t{item.position} - item.low;
  if (done < 0) done = 0;
  if (done > span) done = span;
  // Rounds down, so the bar is full only at high: 33 of 100 in 198 pixels fills 65.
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


void PaintLabel(const Font& font, Canvas& c, const Rect& clip, int x, int y, const std::u16string& text, bool enabled) {
  c.SetClip(clip);
  font.DrawLine(c, x, y, text, enabled ? kText : kDisabledText);
  c.SetClip({0, 0, c.Image().width, c.Image().height});
}

void PaintEdit(const FormLayout& layout, const FormState& state, int index, const Rect& r, Canvas& c) {
  const FormItem& item = layout.items[index];
  const Font& font = *layout.font;
  c.Fill(r, item.enabled ? kWhite : kFieldDisabled);
  c.Frame(r, state.focus == index && state.active ? kSelection : kFieldBorder);
  Rect inner = EditInner(r);
  size_t caret;
  std::u16string shown = EditShownText(item, &caret);
  std::vector<std::u16string> lines = Lines(shown);
  size_t caretLine, caretColumn;
  LineOf(shown, caret, &caretLine, &caretColumn);
  int lineHeight = font.Metrics().height;
  bool multi = item.style & kEditMultiLine;
  // A multi-line field scrolls by whole lines and not sideways; a one-line field scrolls sideways
  // and is centred in height.
  int first = multi ? FirstLine(caretLine, inner.height / std::max(1, lineHeight)) : 0;
  int offset = multi ? 0 : EditOffset(font, lines[0], caretColumn, inner.width);
  int y = multi ? inner.y : inner.y + (inner.height - lineHeight) / 2;
  size_t start = 0;
  for (int i = 0; i < first; ++i) start += lines[static_cast<size_t>(i)].size() + 1;
  c.SetClip(inner);
  for (size_t l = static_cast<size_t>(first); l < lines.size() && y < inner.Bottom(); ++l, y += lineHeight) {
    const std::u16string& line = lines[l];
    int x = inner.x + 1 - offset;
    font.DrawLine(c, x, y, line, item.enabled ? kText : kDisabledText);
    // The text being composed is underlined where it sits.
    size_t compStart = std::min(item.caret, item.text.size());
    // True for lines the composed text touches. from and to are columns in this line: abcd with
    // caret 2 and xy composed shows abxycd, and the underline runs from column 2 to 4. Where the
    // composed text began on an earlier line, from is 0.
    if (!item.composition.empty() && compStart + item.composition.size() > start && compStart <= start + line.size()) {
      size_t from = compStart - std::min(compStart, start), to = std::min(line.size(), compStart + item.composition.size() - start);
      int x0 = x + font.TextWidth(std::u16string_view(line).substr(0, from));
      int x1 = x + font.TextWidth(std::u16string_view(line).substr(0, to));
      c.HorizontalLine(x0, x1, y + lineHeight - 1, kText);
    }
    if (l == caretLine && state.focus == index && state.active) {
      int cx = x + font.TextWidth(std::u16string_view(line).substr(0, caretColumn));
      c.VerticalLine(cx, y, y + lineHeight, kText);
    }
    start += line.size() + 1;
  }
  c.SetClip({0, 0, c.Image().width, c.Image().height});
}

void PaintCheck(const FormLayout& layout, const FormState& state, int index, const Rect& r, Canvas& c) {
  const FormItem& item = layout.items[index];
  const Font& font = *layout.font;
  int th = font.Metrics().height;
  int bx = r.x + 1, by = r.y + (r.height - kCheckSize) / 2;
  bool pressed = state.pressed == index && state.pressedInside;
  uint32_t fill = !item.enabled ? kFieldDisabled : pressed ? kButtonPressedFace : kWhite;
  uint32_t edge = !item.enabled ? kButtonBorder : (state.hot == index ? kButtonAccent : kText);
  if (item.kind == FormItemKind::CheckBox) {
    c.Fill({bx, by, kCheckSize, kCheckSize}, fill);
    c.Frame({bx, by, kCheckSize, kCheckSize}, edge);
    if (item.value) {
      uint32_t mark = item.enabled ? kText : kDisabledText;
      c.Segment(bx + 3, by + 6.5, bx + 5.5, by + 9, 0.9, mark);
      c.Segment(bx + 5.5, by + 9, bx + 10, by + 3.5, 0.9, mark);
    }
  } else {
    double cx = bx + kCheckSize / 2.0, cy = by + kCheckSize / 2.0;
    // The smaller disc covers all but a ring one pixel wide, so the edge has to be drawn first.
    c.FillDisc(cx, cy, kCheckSize / 2.0, edge);
    c.FillDisc(cx, cy, kCheckSize / 2.0 - 1, fill);
    if (item.value) c.FillDisc(cx, cy, 3, item.enabled ? kText : kDisabledText);
  }
  int tx = r.x + kCheckSize + 6, ty = r.y + (r.height - th) / 2;
  PaintLabel(font, c, r, tx, ty, item.text, item.enabled);
  // The frame starts 2 pixels left of the text, so the limit ends it at the right edge of r at the
  // latest.
  if (state.keyboardCues && state.active && state.focus == index)
    c.DottedFrame({tx - 2, ty - 1, std::min(font.TextWidth(item.text) + 4, r.Right() - tx + 2), th + 2}, kText);
}

void PaintScrollBar(const FormLayout& layout, int index, const Rect& r, Canvas& c) {
  const FormItem& item = layout.items[index];
  c.Fill(r, kScrollTrack);
  int arrow = std::min(r.height, r.width / 2);
  uint32_t glyph = item.enabled ? kScrollArrow : kButtonBorder;
  double cy = r.y + r.height / 2.0;
  double lx = r.x + arrow / 2.0, rx = r.Right() - arrow / 2.0;
  c.FillTriangle(lx - 2.5, cy, lx + 2, cy - 4, lx + 2, cy + 4, glyph);
  c.FillTriangle(rx + 2.5, cy, rx - 2, cy - 4, rx - 2, cy + 4, glyph);
  if (item.enabled && item.high > item.low) c.Fill(ScrollThumbRect(layout, index).Inset(1), kScrollThumb);
}

void PaintListEntries(const FormLayout& layout, const FormState& state, const FormItem& item, const Rect& inner,
                      int first, int hot, bool focused, Canvas& c) {
  const Font& font = *layout.font;
  int h = ListEntryHeight(layout);
  c.SetClip(inner);
  int y = inner.y;
  for (int i = first; i < static_cast<int>(item.list.size()) && y < inner.Bottom(); ++i, y += h) {
    // In a dropped list, state.dropHot replaces the chosen entry as the marked row while it is not
    // negative. A list box passes -1 and marks its value.
    bool selected = hot >= 0 ? i == hot : i == item.value;
    uint32_t colour = item.enabled ? kText : kDisabledText;
    if (selected) {
      c.Fill({inner.x, y, inner.width, h}, focused && state.active ? kSelection : kSelectionInactive);
      if (focused && state.active) colour = kWhite;
    }
    font.DrawLine(c, inner.x + 3, y + 1, item.list[static_cast<size_t>(i)], colour);
  }
  c.SetClip({0, 0, c.Image().width, c.Image().height});
}

void PaintDropDown(const FormLayout& layout, const FormState& state, int index, const Rect& r, Canvas& c) {
  const FormItem& item = layout.items[index];
  const Font& font = *layout.font;
  bool focused = state.focus == index && state.active;
  c.Fill(r, item.enabled ? kButtonFace : kFieldDisabled);
  c.Frame(r, focused ? kSelection : kButtonBorder);
  Rect text{r.x + 2, r.y + 2, r.width - kDropArrowWidth - 4, r.height - 4};
  // A value outside the list, such as -1, leaves the box without text.
  if (item.value >= 0 && item.value < static_cast<int32_t>(item.list.size())) {
    if (focused) c.Fill(text, kSelection);
    PaintLabel(font, c, text, text.x + 2, text.y + (text.height - font.Metrics().height) / 2,
               item.list[static_cast<size_t>(item.value)], item.enabled);
    // PaintLabel offers the normal and the disabled colour alone, so the focused entry is drawn
    // again in white at the same spot.
    if (focused) {
      c.SetClip(text);
      font.DrawLine(c, text.x + 2, text.y + (text.height - font.Metrics().height) / 2,
                    item.list[static_cast<size_t>(item.value)], kWhite);
      c.SetClip({0, 0, c.Image().width, c.Image().height});
    }
  }
  double ax = r.Right() - kDropArrowWidth / 2.0 - 1, ay = r.y + r.height / 2.0;
  c.FillTriangle(ax - 4, ay - 2, ax + 4, ay - 2, ax, ay + 2.5, item.enabled ? kScrollArrow : kButtonBorder);
}

void PaintListBox(const FormLayout& layout, const FormState& state, int index, const Rect& r, Canvas& c) {
  const FormItem& item = layout.items[index];
  c.Fill(r, item.enabled ? kWhite : kFieldDisabled);
  c.Frame(r, state.focus == index && state.active ? kSelection : kFieldBorder);
  PaintListEntries(layout, state, item, r.Inset(2), item.topIndex, -1, state.focus == index, c);
}

void PaintDroppedList(const FormLayout& layout, const FormState& state, Canvas& c) {
  const FormItem& item = layout.items[state.dropped];
  Rect r = DropListRect(layout, state.dropped);
  c.Fill(r, kWhite);
  c.Frame(r, kFieldBorder);
  int first = 0;
  int rows = (r.height - 2) / ListEntryHeight(layout);
  // Scrolls so the chosen entry is on the last row: value 9 with 8 rows starts at 2. HitTest
  // repeats this sum, and the two must stay equal or a click picks another entry than the one
  // shown.
  if (item.value >= rows) first = item.value - rows + 1;
  PaintListEntries(layout, state, item, r.Inset(1), first, state.dropHot, true, c);
}

void PaintItem(const FormLayout& layout, const FormState& state, int index, Canvas& c) {
  const FormItem& item = layout.items[index];
  if (!item.Visible()) return;
  Rect r = ItemWindowRect(layout, index);
  const Font& font = *layout.font;
  int lineHeight = font.Metrics().height;
  const uint32_t textColour = item.enabled ? kText : kDisabledText;
  switch (item.kind) {
    case FormItemKind::Button: PaintButton(layout, state, index, r, c); break;
    case FormItemKind::GroupBox: {
      // The frame starts half a line down, so its top edge runs through the middle of the label.
      Rect box{r.x, r.y + lineHeight / 2, r.width, r.height - lineHeight / 2};
      // An etched line: dark, with a light one just inside and below.
      c.Frame({box.x + 1, box.y + 1, box.width - 1, box.height - 1}, kWhite);
      // Drawn after the light frame, as dark has to win where the two cross.
      c.Frame({box.x, box.y, box.width - 1, box.height - 1}, kEtchDark);
      if (!item.text.empty()) {
        int tw = font.TextWidth(item.text);
        c.Fill({r.x + kGroupTextIndent - 2, r.y, tw + 4, lineHeight}, kFace);
        c.SetClip(r);
        font.DrawLine(c, r.x + kGroupTextIndent, r.y, item.text, textColour);
        c.SetClip({0, 0, c.Image().width, c.Image().height});
      }
      break;
    }
    case FormItemKind::Text: {
      c.SetClip(r);
      int y = r.y;
      std::vector<std::u16string> lines = WrapText(font, item.text, r.width);
      // A one-line text in a taller box sits in its middle.
      if (lines.size() == 1 && r.height > lineHeight) y += (r.height - lineHeight) / 2;
      for (const std::u16string& line : lines) {
        font.DrawLine(c, r.x, y, line, textColour);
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
    case FormItemKind::Edit: PaintEdit(layout, state, index, r, c); break;
    case FormItemKind::CheckBox:
    case FormItemKind::Radio: PaintCheck(layout, state, index, r, c); break;
    case FormItemKind::ScrollBar: PaintScrollBar(layout, index, r, c); break;
    case FormItemKind::DropDown: PaintDropDown(layout, state, index, r, c); break;
    case FormItemKind::ListBox: PaintListBox(layout, state, index, r, c); break;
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
  // Adds the border and caption: an item at 10, 10 is drawn at 11, 39.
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
  // The outer max wins in a window smaller than the menu, whose top left corner then stays
  // visible.
  int y = std::max(0, std::min(state.menuY, WindowHeight(layout) - height));
  return {x, y, width, height};
}

Rect MenuEntryRect(const FormLayout& layout, const FormState& state, int entry) {
  Rect m = MenuRect(layout, state);
  int y = m.y + kMenuPad;
  // Adds up heights, as separators are lower: behind a command and a separator an entry starts 24
  // + 9 = 33 below the first.
  for (int i = 0; i < entry; ++i) y += EntryHeight(layout.menu[i]);
  return {m.x + 2, y, m.width - 4, EntryHeight(layout.menu[entry])};
}

FormHit HitTest(const FormLayout& layout, const FormState& state, int x, int y) {
  if (state.menuOpen) {
    // An open menu takes the whole window: a point outside it hits nothing, not even the close
    // box.
    if (!MenuRect(layout, state).Contains(x, y)) return {};
    for (size_t i = 0; i < layout.menu.size(); ++i)
      if (layout.menu[i].id && MenuEntryRect(layout, state, static_cast<int>(i)).Contains(x, y))
        return {FormHitKind::MenuEntry, static_cast<int>(i)};
    return {FormHitKind::Menu, -1};
  }
  if (state.dropped >= 0 && state.dropped < static_cast<int>(layout.items.size())) {
    Rect list = DropListRect(layout, state.dropped);
    if (list.Contains(x, y)) {
      const FormItem& item = layout.items[state.dropped];
      int rows = (list.height - 2) / ListEntryHeight(layout);
      int first = item.value >= rows ? item.value - rows + 1 : 0;
      // The 1 is the list's frame: 31 pixels below its top with entries of 14 is 30 / 14 = 2 rows
      // after first.
      int entry = first + (y - list.y - 1) / ListEntryHeight(layout);
      if (entry >= 0 && entry < static_cast<int>(item.list.size())) return {FormHitKind::DropEntry, entry};
      return {FormHitKind::Menu, -1};
    }
  }
  // The close box and the icon lie within the caption bar, so they have to be asked before it.
  if (CloseBoxRect(layout).Contains(x, y)) return {FormHitKind::CloseBox, -1};
  if (!layout.icon.pixels.empty() && CaptionIconRect(layout).Contains(x, y)) return {FormHitKind::CaptionIcon, -1};
  if (CaptionRect(layout).Contains(x, y)) return {FormHitKind::Caption, -1};
  for (size_t i = 0; i < layout.items.size(); ++i)
    if (TakesInput(layout.items[i]) && ItemWindowRect(layout, static_cast<int>(i)).Contains(x, y))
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
  // In a message box the part above the buttons is white, and the band keeps the face colour the
  // image was filled with. A dialog has -1 here and keeps the face colour throughout.
  if (layout.bandTop >= 0) c.Fill({client.x, client.y, client.width, layout.bandTop}, kWhite);
  // The item painters dereference the font, so without one the form is just frame, caption and
  // background.
  if (!layout.font) return;
  for (size_t i = 0; i < layout.items.size(); ++i) PaintItem(layout, state, static_cast<int>(i), c);
  // These two come last to lie over the items, the menu on top of the list, matching the order in
  // HitTest.
  if (state.dropped >= 0 && state.dropped < static_cast<int>(layout.items.size())) PaintDroppedList(layout, state, c);
  if (state.menuOpen && layout.captionFont && !layout.menu.empty()) PaintMenu(layout, state, c);
}

}  // namespace platform
