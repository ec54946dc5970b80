/*
 * Turns a dialog's controls, or a message box's text and button flags, into a FormLayout: items
 * with pixel rectangles, plus fonts, caption, menu and the Esc answer. LayoutDialog takes its font
 * first, as dialog units are scaled by it, then makes one item per control in the dialog's order.
 * UpdateDialogTexts relies on that order to refresh texts and states by index, both at the end of
 * LayoutDialog and when called again later. LayoutMessageBox measures first and places its buttons
 * once the client width is known.
 */
#include "platform/form_layout.h"

#include <algorithm>

#include "platform/dialog.h"
#include "platform/message_box.h"
#include "platform/text.h"

namespace platform {

namespace {

// Caption bar and menus use the shell's UI font.
constexpr const char* kCaptionFace = "MS UI Gothic";
constexpr int kCaptionPoints = 9;

// Message boxes: the shell's message font, and their spacing in pixels.
constexpr const char* kMessageFace = "MS UI Gothic";
constexpr int kMessagePoints = 9;
constexpr int kMessageMargin = 12;
constexpr int kMessageTop = 20;
constexpr int kMessageTextGap = 12;     // between icon and text
constexpr int kMessageTextWidth = 400;  // longest line before wrapping
constexpr int kMessageMinWidth = 180;
constexpr int kMessageButtonMinWidth = 80;
constexpr int kMessageButtonHeight = 24;
constexpr int kMessageButtonGap = 8;
constexpr int kMessageBandPad = 11;

struct ButtonLabel {
  int id;
  const char* label;
};
const ButtonLabel kButtonLabels[] = {
    {IDOK, "OK"},           {IDCANCEL, "キャンセル"}, {IDABORT, "中止(&A)"}, {IDRETRY, "再試行(&R)"},
    {IDIGNORE, "無視(&I)"}, {IDYES, "はい(&Y)"},      {IDNO, "いいえ(&N)"},
};

const char kCloseEntry[] = "閉じる(&C)";
const char kDefaultMessageCaption[] = "エラー";

std::u16string Wide(const std::string& ansi) { return AnsiToWide(ansi.c_str(), ansi.size()); }

MenuEntry MakeEntry(uint32_t id, const std::string& ansiText) {
  MenuEntry e{id, {}};
  e.text = StripMnemonic(Wide(ansiText), &e.mnemonic);
  return e;
}

bool FillFrameFonts(FormLayout* out) {
  out->captionFont = Font::Get(kCaptionFace, kCaptionPoints);
  return out->captionFont != nullptr;
}

void SetItemText(FormItem& item, const std::u16string& text, ControlKind kind) {
  // These two kinds keep '&' as a plain character and leave the mnemonic untouched.
  bool prefix = kind != ControlKind::StaticTextNoPrefix && kind != ControlKind::Icon;
  item.text = prefix ? StripMnemonic(text, &item.mnemonic) : text;
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const FontMetrics& metrics) { return {metrics.averageWidth, metrics.height}; }

int DialogUnitsToPixels(int units, int base, int divisor) {
  // The wider type keeps the product from overflowing. Half the divisor is added to the size
  // without its sign, so halves round away from zero: 7 units at base 6 over 4 are 10.5 and give
  // 44 / 4 = 11, and -7 gives -11.
  long long product = static_cast<long long>(units) * base;
  long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor : -((-product + half) / divisor));
}

Rect MapDialogRect(int x, int y, int width, int height, DialogBaseUnits units) {
  // Mapping both edges lets controls that touch in dialog units touch in pixels too. With base 6,
  // x 3 and width 3 give edges 5 and 9, so a width of 4, where the width mapped alone would be 5.
  int left = DialogUnitsToPixels(x, units.x, 4), right = DialogUnitsToPixels(x + width, units.x, 4);
  int top = DialogUnitsToPixels(y, units.y, 8), bottom = DialogUnitsToPixels(y + height, units.y, 8);
  return {left, top, right - left, bottom - top};
}

int WindowWidth(const FormLayout& layout) { return layout.clientWidth + 2 * kFrameBorder; }
int WindowHeight(const FormLayout& layout) { return layout.clientHeight + 2 * kFrameBorder + kCaptionHeight; }
Rect ClientOrigin(const FormLayout& layout) {
  return {kFrameBorder, kFrameBorder + kCaptionHeight, layout.clientWidth, layout.clientHeight};
}

int FindItem(const FormLayout& layout, int id) {
  for (size_t i = 0; i < layout.items.size(); ++i)
    if (layout.items[i].id == id) return static_cast<int>(i);
  return -1;
}

const char* MessageBoxButtonLabel(int id) {
  for (const ButtonLabel& b : kButtonLabels)
    if (b.id == id) return b.label;
  return "?";
}

bool LayoutDialog(const Dialog& dialog, FormLayout* out) {
  const DialogTemplate& t = dialog.Template();
  *out = FormLayout();
  // A pixel size, when the template has one, takes precedence over the point size.
  out->font = t.fontPixels > 0 ? Font::GetPixels(t.fontFace.c_str(), t.fontPixels)
                               : Font::Get(t.fontFace.c_str(), t.fontPoints);
  if (!out->font || !FillFrameFonts(out)) return false;
  DialogBaseUnits units = BaseUnitsOf(out->font->Metrics());
  if (t.pixelUnits) {
    out->clientWidth = t.width;
    out->clientHeight = t.height;
  } else {
    out->clientWidth = DialogUnitsToPixels(t.width, units.x, 4);
    out->clientHeight = DialogUnitsToPixels(t.height, units.y, 8);
  }
  out->appWindow = t.appWindow;
  out->focusId = t.focusId;

  for (const DialogControl& c : dialog.Controls()) {
    Rect rect = t.pixelUnits ? Rect{c.x, c.y, c.width, c.height} : MapDialogRect(c.x, c.y, c.width, c.height, units);
    FormItem item{FormItemKind::Text, c.id, rect, {}};
    item.style = c.style;
    switch (c.kind) {
      case ControlKind::DefaultPushButton: item.isDefault = true; [[fallthrough]];
      case ControlKind::PushButton: item.kind = FormItemKind::Button; break;
      case ControlKind::GroupBox: item.kind = FormItemKind::GroupBox; break;
      case ControlKind::Icon:
        // An icon control takes the size of the icon it shows.
        item.kind = FormItemKind::Icon;
        item.rect.width = item.rect.height = kIconSize;
        break;
      case ControlKind::StaticText:
      case ControlKind::StaticTextNoPrefix: break;
      case ControlKind::ProgressBar: item.kind = FormItemKind::ProgressBar; break;
      case ControlKind::EditField: item.kind = FormItemKind::Edit; break;
      case ControlKind::CheckBox: item.kind = FormItemKind::CheckBox; break;
      case ControlKind::RadioButton: item.kind = FormItemKind::Radio; break;
      case ControlKind::ScrollBar: item.kind = FormItemKind::ScrollBar; break;
      case ControlKind::DropDownList: item.kind = FormItemKind::DropDown; break;
      case ControlKind::ListBox: item.kind = FormItemKind::ListBox; break;
    }
    item.revision = 0;  // taken from the dialog below
    // No control is skipped, since UpdateDialogTexts pairs items and controls by index.
    out->items.push_back(std::move(item));
  }

  out->menu.push_back(MakeEntry(kCloseCommand, kCloseEntry));
  for (const SystemMenuEntry& e : dialog.SystemMenu()) out->menu.push_back(MakeEntry(e.id, e.text));
  // Without a choice of its own a dialog answers with IDCANCEL, so its close box is enabled in
  // every case.
  out->escapeId = t.escapeId ? t.escapeId : IDCANCEL;
  // An icon is taken when its pixel count fits its size; otherwise the layout's icon stays empty
  // and neither caption nor icon control draws one. The cast makes the product size_t before
  // multiplying.
  if (const DialogIcon* icon = dialog.Icon(); icon && icon->width > 0 && icon->height > 0 &&
                                              icon->pixels.size() == static_cast<size_t>(icon->width) * icon->height) {
    out->icon.width = icon->width;
    out->icon.height = icon->height;
    out->icon.pixels = icon->pixels;
  }
  // Must follow the loop above, which creates the items this fills.
  UpdateDialogTexts(dialog, out);
  return true;
}

void UpdateDialogTexts(const Dialog& dialog, FormLayout* layout) {
  layout->caption = dialog.CaptionWide();
  layout->titleUtf8 = Utf16ToUtf8(layout->caption.c_str(), layout->caption.size());
  const std::vector<DialogControl>& controls = dialog.Controls();
  // Stops at the shorter list, so a layout with fewer items than controls is not overrun.
  for (size_t i = 0; i < controls.size() && i < layout->items.size(); ++i) {
    FormItem& item = layout->items[i];
    const DialogControl& c = controls[i];
    item.revision = dialog.ItemRevision(c.id);
    item.enabled = dialog.IsItemEnabled(c.id);
    item.value = dialog.GetItemValue(c.id);
    if (c.kind == ControlKind::ProgressBar || c.kind == ControlKind::ScrollBar) {
      ProgressState p;
      dialog.GetProgress(c.id, &p);
      item.low = p.low;
      item.high = p.high;
      item.position = p.position;
    } else if (c.kind == ControlKind::EditField) {
      item.text = dialog.GetItemTextWide(c.id);  // as typed: no mnemonics
    } else {
      // The mnemonic is worked out again with the text, as a changed text may carry another key.
      SetItemText(item, dialog.GetItemTextWide(c.id), c.kind);
    }
    if (c.kind == ControlKind::DropDownList || c.kind == ControlKind::ListBox) item.list = dialog.GetItemList(c.id);
  }
}

bool LayoutMessageBox(const char* ansiText, const char* ansiCaption, uint32_t type, FormLayout* out) {
  *out = FormLayout();
  out->font = Font::Get(kMessageFace, kMessagePoints);
  if (!out->font || !FillFrameFonts(out)) return false;
  const Font& font = *out->font;
  std::string caption = ansiCaption ? ansiCaption : kDefaultMessageCaption;
  out->titleUtf8 = AnsiToUtf8(caption.c_str(), caption.size());
  out->caption = Wide(caption);

  // Icon and text. Message-box texts show '&' as it is.
  uint32_t iconKind = type & 0xF0;
  // Other values in these bits show no icon, and the text then starts at the left margin.
  bool hasIcon = iconKind == MB_ICONERROR || iconKind == MB_ICONQUESTION || iconKind == MB_ICONWARNING ||
                 iconKind == MB_ICONINFORMATION;
  std::vector<std::u16string> lines = WrapText(font, AnsiToWide(ansiText ? ansiText : ""), kMessageTextWidth);
  int lineHeight = font.Metrics().height;
  int textWidth = 0;
  for (const std::u16string& line : lines) textWidth = std::max(textWidth, font.TextWidth(line));
  int textHeight = static_cast<int>(lines.size()) * lineHeight;
  // 12 + 32 + 12 = 56 with an icon, 12 without.
  int textX = kMessageMargin + (hasIcon ? kIconSize + kMessageTextGap : 0);
  int contentHeight = std::max(textHeight, hasIcon ? kIconSize : 0);
  if (hasIcon) {
    FormItem icon{FormItemKind::MessageIcon, -1, {kMessageMargin, kMessageTop, kIconSize, kIconSize}, {}};
    icon.iconKind = iconKind;
    out->items.push_back(icon);
  }
  std::u16string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? u"\n" : u"") + lines[i];
  // Centres a text lower than the icon beside it: one line of 12 gives 20 + (32 - 12) / 2 = 30. A
  // taller text sets contentHeight itself and starts at 20.
  int textY = kMessageTop + (contentHeight - textHeight) / 2;
  // One pixel to spare, so the wrapped lines come out the same when drawn.
  out->items.push_back({FormItemKind::Text, -1, {textX, textY, textWidth + 1, textHeight}, joined});

  // Buttons, right-aligned in the band below.
  const int* buttons = MessageBoxButtons(type);
  int defaultId = MessageBoxDefaultButton(type);
  std::vector<FormItem> row;
  int rowWidth = 0;
  // The id list ends with 0. Buttons are measured here but placed later, as x depends on the
  // client width, which in turn depends on rowWidth.
  for (int i = 0; buttons[i]; ++i) {
    FormItem b{FormItemKind::Button, buttons[i], {}, {}};
    b.text = StripMnemonic(Wide(MessageBoxButtonLabel(buttons[i])), &b.mnemonic);
    b.isDefault = buttons[i] == defaultId;
    b.rect.width = std::max(kMessageButtonMinWidth, font.TextWidth(b.text) + 20);
    b.rect.height = kMessageButtonHeight;
    // The gap counts from the second button on: two of 80 make 168.
    rowWidth += (i ? kMessageButtonGap : 0) + b.rect.width;
    row.push_back(std::move(b));
  }
  int captionWidth = out->captionFont->TextWidth(out->caption) + kCloseBoxWidth + 24;
  // The widest need wins: the minimum, the text, the button row or the caption with its close box.
  // As the row brings its two margins, x below cannot fall under the left margin.
  out->clientWidth =
      std::max({kMessageMinWidth, textX + textWidth + kMessageMargin + 8, rowWidth + 2 * kMessageMargin, captionWidth});
  // With an icon and a short text this is 20 + 32 + 20 = 72, and the client height is 72 + 22 + 24
  // = 118.
  out->bandTop = kMessageTop + contentHeight + kMessageTop;
  out->clientHeight = out->bandTop + kMessageBandPad * 2 + kMessageButtonHeight;
  int x = out->clientWidth - kMessageMargin - rowWidth;
  for (FormItem& b : row) {
    b.rect.x = x;
    b.rect.y = out->bandTop + kMessageBandPad;
    x += b.rect.width + kMessageButtonGap;
    out->items.push_back(std::move(b));
  }
  // 0 leaves the menu empty and makes PaintCaption draw the close box disabled.
  out->escapeId = MessageBoxEscapeButton(type);
  if (out->escapeId) out->menu.push_back(MakeEntry(kCloseCommand, kCloseEntry));
  return true;
}

}  // namespace platform
