// The user side of the edit: mouse, keys, code-page characters, input
// method composition, clipboard, context menu and caret blink. Every
// change goes through the editing operations of e_text_edit_sprite.cpp.
#include <algorithm>
#include <climits>

#include "legacy/widget/e_text_edit_sprite.h"
#include "legacy/window/e_window_sprite_interface.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/popup_menu.h"
#include "platform/text.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "platform/window_input.h"
#include "platform/window_messages.h"

namespace {

// Both source pointers below are shared by all edits of the process, so SetKeyStateSource and
// SetTickSource change every one of them at once, and a null source puts the platform function
// back. A held key is reported as 0x80, the one bit KeyDown looks at, so a replacement source has
// to set that bit as well.
int16_t PlatformKeyState(int32_t key) { return platform::IsKeyDown(uint32_t(key)) ? int16_t(0x80) : 0; }
ETextEditSprite::KeyStateSource g_keyState = PlatformKeyState;
ETextEditSprite::TickSource g_tick = platform::TickCount;

bool KeyDown(int32_t key) { return (g_keyState(key) & 0x80) != 0; }

// OnRButtonUp pairs these entries by index with its own array of enabled states, so an entry added
// or moved here needs the same change there. The ids are those HandleCommand switches on.
struct MenuEntry {
  const char* text;  // Shift-JIS
  uint32_t id;
};
// "切り取り\tCtrl+X", "コピー\tCtrl+C", "貼り付け\tCtrl+P", "削除\tDel".
const MenuEntry kMenu[] = {
    {"\x90\xd8\x82\xe8\x8e\xe6\x82\xe8\tCtrl+X", ZGL_EDIT_CMD_CUT},
    {"\x83\x52\x83\x73\x81\x5b\tCtrl+C", ZGL_EDIT_CMD_COPY},
    {"\x93\x5c\x82\xe8\x95\x74\x82\xaf\tCtrl+P", ZGL_EDIT_CMD_PASTE},
    {"\x8d\xed\x8f\x9c\tDel", ZGL_EDIT_CMD_CLEAR},
};

bool IsLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The second byte of a Shift-JIS pair.
bool IsTrailByte(uint32_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

void ETextEditSprite::SetKeyStateSource(KeyStateSource source) { g_keyState = source ? source : PlatformKeyState; }
uint32_t ETextEditSprite::Now() { return g_tick(); }
void ETextEditSprite::SetTickSource(TickSource source) { g_tick = source ? source : platform::TickCount; }

// ---- Words ----

int32_t ETextEditSprite::GetCharClass(char16_t c) {
  // ASCII falls into four classes: 0 for controls and the space, 1 for quotes, brackets, comma and
  // semicolon, 2 for the operator signs, and 3 for the rest, that is letters, digits, '?', '@' and
  // '_'. So "foo_1+=2" splits into "foo_1", "+=" and "2".
  if (c < 128) {
    if (c <= 32) return 0;
    switch (c) {
      case 34: case 39: case 40: case 41: case 44: case 59: case 60: case 62: case 91: case 93: case 123: case 125:
        return 1;
      case 33: case 35: case 36: case 37: case 38: case 42: case 43: case 45: case 46: case 47: case 58: case 61:
      case 92: case 94: case 96: case 124: case 126: case 127:
        return 2;
      default:
        return 3;
    }
  }
  // The order of these tests matters. The small kana stand in the default line-start table too,
  // but the kana ranges are asked first, so they stay part of the word around them. The table
  // decides only what is left, which means that SetLineStartForbidden also moves word boundaries.
  if (c == 0x3000) return 4;
  if (c >= 0xFF11 && c <= 0xFF5A) return 5;
  if (c >= 0x3041 && c <= 0x3093) return 6;
  if (c >= 0x30A1 && c <= 0x30F6) return 7;
  return IsLineStartForbidden(c) ? 4 : 8;
}

int32_t ETextEditSprite::GetWordRange(const ELineInf* line, int32_t index, int32_t* start, int32_t* end) {
  // An index outside the line gives an empty range at that index and class 0, the same class as
  // blanks. WordRight therefore has to check that the range is not empty before it takes class 0
  // for a run of spaces.
  if (!line || index < 0 || index >= line->Length()) {
    if (start) *start = index;
    if (end) *end = index;
    return 0;
  }
  const int32_t cls = GetCharClass(line->text[size_t(index)]);
  int32_t s = index, e = index + 1;
  // Class 1 characters are words of their own: in "((a" a double click takes one bracket, while in
  // "++a" it takes both plus signs.
  if (cls != 1) {
    while (s > 0 && GetCharClass(line->text[size_t(s - 1)]) == cls) --s;
    while (e < line->Length() && GetCharClass(line->text[size_t(e)]) == cls) ++e;
  }
  if (start) *start = s;
  if (end) *end = e;
  return cls;
}

// ---- Mouse ----

bool ETextEditSprite::InText(int32_t localX, int32_t localY) {
  // The right and bottom edges belong to the rectangle, hence the inclusive comparisons.
  const ZGL_RECT r = TextRect();
  return localX >= r.left && localX <= r.right && localY >= r.top && localY <= r.bottom;
}

bool ETextEditSprite::HitTest(int32_t x, int32_t y) {
  // A disabled edit is never hit. With ESPRITE_HIT_TRANSPARENT set the base test is left out, but
  // a point in the text rectangle still counts, so the text stays clickable.
  if (!IsEnabled()) return false;
  if (!(m_nInterfaceFlags & ESPRITE_HIT_TRANSPARENT) && ESpriteInterface::HitTest(x, y)) return true;
  const ZGL_POINT p = ToLocal(x, y);
  return InText(p.x, p.y);
}

bool ETextEditSprite::OnSetCursor(int32_t, int32_t) {
  return SetCursorByName(m_wstrCursorName.IsEmpty() ? u"IDC_IBEAM" : m_wstrCursorName.GetString()) == 0;
}

bool ETextEditSprite::OnMouseWheel(uint32_t, int32_t delta, int32_t, int32_t) {
  if (m_nKind == 0) return false;
  SetScrollPosition(m_nHScroll, m_nTopLine - int16_t(delta) / 120);
  return true;
}

// Without extension the word becomes the whole selection. With it the anchor stays where it is and
// only the caret jumps to a word edge, which is how a drag begun by a double click grows word by
// word.
void ETextEditSprite::SelectWordAt(int32_t p, bool extendFromAnchor) {
  const ELineInf* line = GetLine(GetLineOf(p));
  if (!line) return;
  int32_t s = 0, e = 0;
  GetWordRange(line, p - line->start, &s, &e);
  if (!extendFromAnchor) {
    SetSelection(line->start + s, line->start + e);
  } else {
    int32_t anchor = 0;
    GetSelection(&anchor, nullptr);
    // The caret takes the word edge that lies away from the anchor. With the anchor at 10, a word
    // at 4..7 selects 10 to 4 and a word at 12..15 selects 10 to 15, so the word under the pointer
    // is covered in both directions.
    SetSelection(anchor, line->start + s < anchor ? line->start + s : line->start + e);
  }
}

bool ETextEditSprite::OnLButtonDown(uint32_t, int32_t x, int32_t y) {
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(nullptr);
  const ZGL_POINT p = ToLocal(x, y);
  if (InText(p.x, p.y)) {
    const int32_t pos = PositionFromPoint(p.x, p.y);
    SetSelection(pos, pos);
    // Kept in the coordinates the handler received, not in local ones, because OnTimerMessage
    // hands this point to OnMouseMove, which converts it itself.
    m_dragPoint = ZGL_POINT{x, y};
    m_nDragMode = 1;
    // Zero makes the first move count at once instead of waiting out the 100 ms step in
    // OnMouseMove.
    m_nLastDragTick = 0;
    SetCapture(nullptr);
  }
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(this);
  return true;
}

bool ETextEditSprite::OnLButtonDblClk(uint32_t, int32_t x, int32_t y) {
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(nullptr);
  const ZGL_POINT p = ToLocal(x, y);
  if (InText(p.x, p.y) && GetLineCount() > 0) {
    SelectWordAt(PositionFromPoint(p.x, p.y), false);
    m_dragPoint = ZGL_POINT{x, y};
    // Mode 1 drags by character and mode 2 by word; 0 means that no drag is running. OnMouseMove
    // chooses between SetSelection and SelectWordAt by it.
    m_nDragMode = 2;
    m_nLastDragTick = 0;
    SetCapture(nullptr);
  }
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(this);
  return true;
}

bool ETextEditSprite::OnLButtonUp(uint32_t, int32_t, int32_t) {
  // Capture is taken only where a drag mode is set, so it is given back only when one is running.
  // A release after a press outside the text changes nothing.
  if (m_nDragMode) {
    m_nDragMode = 0;
    ReleaseCapture(nullptr);
  }
  return true;
}

void ETextEditSprite::OnMouseMove(uint32_t, int32_t x, int32_t y) {
  if (!m_nDragMode) return;
  m_dragPoint = ZGL_POINT{x, y};
  const uint32_t now = g_tick();
  // The unsigned difference stays right when the tick counter wraps. The drag point was stored
  // before this return, so a move dropped here is not lost: the timer takes the latest point
  // again.
  if (now - m_nLastDragTick < 100) return;
  const ZGL_POINT local = ToLocal(x, y);
  const int32_t p = PositionFromPoint(local.x, local.y);
  m_nLastDragTick = now;
  const int32_t oldX = m_nHScroll, oldTop = m_nTopLine;
  int32_t anchor = 0;
  GetSelection(&anchor, nullptr);
  if (m_nDragMode == 1)
    SetSelection(anchor, p);
  else
    SelectWordAt(p, true);
  // The step is painted at once, so that the selection keeps up with the pointer while further
  // moves are coming in.
  UpdateWindowNow();
  // Only a step that scrolled waits for the next one.
  if (oldX == m_nHScroll && oldTop == m_nTopLine) m_nLastDragTick = 0;
}

bool ETextEditSprite::OnRButtonDown(uint32_t, int32_t, int32_t) {
  m_lastMenu.clear();
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(nullptr);
  return true;
}

bool ETextEditSprite::OnRButtonUp(uint32_t, int32_t x, int32_t y) {
  const ZGL_POINT p = ToLocal(x, y);
  if (InText(p.x, p.y)) {
    // In the order of kMenu: cut, copy, paste, delete. Delete shares the condition of cut, a
    // selection in an edit that may be changed.
    const bool enabled[] = {CanCut(), CanCopy(), CanPaste(), CanCut()};
    m_lastMenu.clear();
    for (size_t i = 0; i < std::size(kMenu); ++i) m_lastMenu.push_back({kMenu[i].id, enabled[i]});
    // m_lastMenu is filled before this test, so the entries and their states can be read even when
    // there is no window to show a menu in.
    if (const uintptr_t window = WindowHandle()) {
      platform::MenuHandle menu = platform::CreatePopupMenu();
      for (size_t i = 0; i < std::size(kMenu); ++i) {
        platform::MenuItemInfo item;
        item.text = kMenu[i].text;
        item.id = kMenu[i].id;
        item.grayed = !enabled[i];
        platform::InsertMenuItem(menu, UINT32_MAX, item);
      }
      platform::WindowPoint at{};
      // The menu opens at the pointer position the platform reports, not at x and y, which are in
      // the coordinates of the sprite tree.
      platform::GetCursorPosition(&at);
      platform::TrackPopupMenu(menu, at.x, at.y, reinterpret_cast<platform::WindowHandle>(window));
      platform::DestroyMenu(menu);
    }
  }
  if (ESpriteInterface* parent = ParentInterface()) parent->SetFocusChild(this);
  return true;
}

// ---- Focus and caret ----

void ETextEditSprite::OnSetFocus() {
  // The flag has to be set first: ShowCaret needs it, and UpdateSelection scrolls the caret into
  // view only while it is set. Passing the unchanged anchor and caret is enough to bring the view
  // back to them.
  m_bFocused = true;
  ShowCaret();
  UpdateSelection(m_nAnchor, m_nCaret);
}

void ETextEditSprite::OnKillFocus() {
  m_bFocused = false;
  m_nPendingLead = 0;  // its trail byte, if any, went to the next owner of the focus
  m_caret.Show(false);
  // Code 1 tells the receiver that the focus was lost; RemoveSelection and ReplaceSelection send
  // code 0 for changed text.
  PostCommand(this, 1, 0, 0, false);
}

bool ETextEditSprite::OnTimerMessage(uint32_t) {
  const uint32_t now = g_tick();
  if (m_bFocused) {
    const int64_t b = m_nCaretInterval;
    const int64_t c = int64_t(now - m_nBlinkStart);
    if (b > 0 && c < 2 * b) {
      // One blink lasts two intervals. With b = 500 the transparency climbs from 0 to 256 in the
      // first 250 ms, stays there until 500, falls back to 0 by 750 and rests until 1000. So c =
      // 125 gives 128, and c = 625 gives 128 again on the way down.
      const int64_t t = c <= b ? std::min<int64_t>(c * 512 / b, 256) : 256 - std::min<int64_t>((c - b) * 512 / b, 256);
      m_caret.SetTransparency(int32_t(t));
    } else {
      // After a late timer the start is moved so that the remainder of the cycle carries over and
      // the rhythm is kept. An interval of zero or less leaves the transparency alone, so the
      // caret does not blink.
      m_nBlinkStart = b > 0 ? now - uint32_t((c - 2 * b) % (2 * b)) : now;
    }
  }
  // A drag held still outside the text goes on selecting and scrolling:
  // the last pointer position is taken again as a move.
  if (m_nDragMode && now - m_nLastDragTick > 99) OnMouseMove(0, m_dragPoint.x, m_dragPoint.y);
  return true;
}

// ---- Keys ----

char16_t ETextEditSprite::CharAt(int32_t position) {
  const ELineInf* l = GetLine(GetLineOf(position));
  // Zero stands for "no character", which covers an empty text and the position after the last
  // character.
  if (!l || position < l->start || position - l->start >= l->Length()) return 0;
  return l->text[size_t(position - l->start)];
}

int32_t ETextEditSprite::CharacterStep(int32_t from, int32_t step) {
  // With a pair at 4 and 5, stepping left from 6 first gives 5, the second half, and then 4;
  // stepping right from 4 gives 6. The result is not clamped, so callers check for the start of
  // the text or take the minimum with its length.
  int32_t p = from + step;
  // The two halves of a surrogate pair are one character to the keys.
  const char16_t c = p > 0 && p < GetTextLength() ? CharAt(p) : 0;
  if (c >= 0xDC00 && c <= 0xDFFF) {
    const char16_t before = CharAt(p - 1);
    if (before >= 0xD800 && before <= 0xDBFF) p += step;
  }
  return p;
}

void ETextEditSprite::MoveTo(int32_t position, bool shift) {
  int32_t anchor = 0;
  GetSelection(&anchor, nullptr);
  // With shift the anchor stays and the selection stretches to the new place; without it both ends
  // meet there.
  SetSelection(shift ? anchor : position, position);
}

// Goes left over blanks and then over the word before them. In "foo  bar" with the caret at 5, the
// first round finds the blanks and sets off to 3, the second finds "foo" and sets it to 0. At the
// start of a line it steps back one position, onto the line above.
int32_t ETextEditSprite::WordLeft() {
  int32_t caret = 0;
  GetSelection(nullptr, &caret);
  const ELineInf* line = GetLine(GetLineOf(caret));
  if (!line || line->start >= caret) return caret - 1;
  int32_t off = caret - line->start;
  int32_t cls = 0;
  do {
    int32_t s = 0, e = 0;
    cls = GetWordRange(line, off - 1, &s, &e);
    off = s;
  } while (cls == 0 && off > 0);
  return line->start + off;
}

// Goes to the end of the current word and over the blanks behind it, to the start of the next
// word: from 0 in "foo  bar" the word ends at 3, the blanks at 5, and 5 is returned. The search
// stays within the line.
int32_t ETextEditSprite::WordRight() {
  int32_t caret = 0;
  GetSelection(nullptr, &caret);
  const ELineInf* line = GetLine(GetLineOf(caret));
  if (!line) return std::min(caret + 1, GetTextLength());
  int32_t s = 0, e = 0;
  GetWordRange(line, caret - line->start, &s, &e);
  if (e <= caret - line->start) e = caret - line->start + 1;  // an index past the line moves one on
  int32_t s2 = 0, e2 = 0;
  if (GetWordRange(line, e, &s2, &e2) == 0 && e2 > e) return std::min(line->start + e2, GetTextLength());
  return std::min(line->start + e, GetTextLength());
}

void ETextEditSprite::LineUp(uint32_t key, bool shift, bool ctrl) {
  int32_t a = 0, c = 0;
  GetSelection(&a, &c);
  const int32_t pos = std::min(a, c), line = GetLineOf(pos);
  const int32_t step = key == platform::VK_PRIOR ? m_nPageLines : 1;
  // Page keys and Ctrl scroll the view by the same step as the caret, so the caret keeps its row
  // on the screen. The scroll is done before the caret moves, so UpdateSelection finds the new top
  // line and adds a further scroll only where it is needed.
  if ((key == platform::VK_PRIOR || ctrl) && m_nTopLine >= step) {
    m_nTopLine -= step;
    RedrawAllLines(false);
    OnScrolled();
  }
  if (line < step) {
    SetSelection(0, 0);
    return;
  }
  // PositionInLine takes an x relative to the view and adds m_nHScroll itself, so the scroll is
  // taken off the text x here. Without that the caret would drift sideways in a scrolled view.
  MoveTo(PositionInLine(line - step, GetCaretX(pos) - m_nHScroll), shift);
}

void ETextEditSprite::LineDown(uint32_t key, bool shift, bool ctrl) {
  int32_t a = 0, c = 0;
  GetSelection(&a, &c);
  const int32_t pos = std::max(a, c), line = GetLineOf(pos);
  const int32_t step = key == platform::VK_NEXT ? m_nPageLines : 1;
  const int32_t count = GetLineCount();
  if ((key == platform::VK_NEXT || ctrl) && m_nTopLine < count - step) {
    m_nTopLine += step;
    RedrawAllLines(false);
    OnScrolled();
  }
  if (line < count - step) {
    MoveTo(PositionInLine(line + step, GetCaretX(pos) - m_nHScroll), shift);
    return;
  }
  // With fewer lines below than the step, the caret goes to the start of the following line or,
  // where there is none, to the end of the text, because GetLineStart answers the text length for
  // a line past the last.
  MoveTo(GetLineStart(line + 1), shift);
}

// Rewrites all lines the selection touches with a tab added, or with one leading blank or tab
// removed, as a single replacement. One undo therefore brings the whole block back.
void ETextEditSprite::BlockIndent(bool unindent) {
  int32_t a = 0, c = 0;
  GetSelection(&a, &c);
  const int32_t la = GetLineOf(a), lc = GetLineOf(c);
  const int32_t first = std::min(la, lc);
  int32_t last = std::max(la, lc);
  const int32_t later = la > lc ? a : c;
  // A selection that ends right at the start of a line does not include that line. For "ab\ncd\n"
  // selected from 0 to 3 only "ab" is indented.
  if (last > first && later == GetLineStart(last)) --last;
  const int32_t start = GetLineStart(first);
  int32_t end = GetLineStart(last + 1);
  // The selection is widened to whole lines, since InsertStep replaces exactly what is selected.
  // end is then moved along with each character added or removed, so that the block stays
  // selected: two short lines "ab\n" and "cd\n" start with end = 6 and finish with 8.
  SetSelection(start, end);
  std::u16string text;
  bool paragraphStart = true;
  for (int32_t i = first; i <= last; ++i) {
    const ELineInf* line = GetLine(i);
    if (!line) break;
    std::u16string t = line->text;
    if (paragraphStart) {
      if (!unindent) {
        t.insert(t.begin(), u'\t');
        ++end;
      } else if (!t.empty() && (t[0] == u' ' || t[0] == u'\t')) {
        t.erase(t.begin());
        --end;
      }
    }
    // Lines made by wrapping continue a paragraph and get no tab of their own; only the line after
    // a line feed starts a new one.
    paragraphStart = line->text.find(u'\n') != std::u16string::npos;
    text += t;
  }
  // Cut at the limit, the indented lines would lose their ends.
  if (!FitsLimit(start, GetLineStart(last + 1), text)) return;
  InsertStep(text);
  SetSelection(start, end);
}

// Typed characters, tabs, indented blocks and composition results come through here and so become
// undo steps that AddUndo may merge. Paste and the automatic indent make their own records.
void ETextEditSprite::InsertStep(const std::u16string& text) { InsertText(text.c_str()); }

bool ETextEditSprite::HandleKey(uint32_t key) {
  const bool readOnly = (Model()->m_nFlags & ZGL_EDIT_READ_ONLY) != 0;
  const bool shift = KeyDown(int32_t(platform::VK_SHIFT));
  const bool ctrl = KeyDown(int32_t(platform::VK_CONTROL));
  if (ctrl) {
    if (key >= 'A' && key <= 'Z') {
      // A read-only edit keeps only select-all and copy among the Ctrl letters; for the others
      // false is returned and the key is left to the caller.
      if (readOnly && key != 'A' && key != 'C') return false;
      switch (key) {
        case 'A': SetSelection(0, -1); return true;
        case 'C': Copy(); return true;
        case 'V': Paste(); return true;
        case 'X': Cut(); return true;
        case 'Y': Redo(); return true;
        case 'Z': Undo(); return true;
        default: return false;
      }
    }
  }
  int32_t a = 0, c = 0;
  GetSelection(&a, &c);
  const int32_t length = GetTextLength();
  switch (key) {
    case platform::VK_BACK:
      if (readOnly) return true;
      // With nothing selected, the character before the caret is selected first, so backspace and
      // delete both end in Clear and share its undo record. A surrogate pair is removed whole
      // because CharacterStep goes over both halves.
      if (a == c && c > 0) SetSelection(a, CharacterStep(c, -1));
      Clear();
      return true;
    case platform::VK_TAB:
      // Without ZGL_EDIT_TAB the key is not taken at all, which leaves it free for other uses such
      // as moving the focus.
      if (!(Model()->m_nFlags & ZGL_EDIT_TAB)) return false;
      if (readOnly) return true;
      // Tab types a tab, replacing a selection within one line; a selection over several lines is
      // indented as a block instead, or unindented with shift.
      if (GetLineOf(a) == GetLineOf(c))
        InsertStep(u"\t");
      else
        BlockIndent(shift);
      return true;
    case platform::VK_PRIOR:
    case platform::VK_UP:
      if (m_nKind != 0)
        LineUp(key, shift, ctrl);
      else
        MoveTo(0, shift);
      return true;
    case platform::VK_NEXT:
    case platform::VK_DOWN:
      if (m_nKind != 0)
        LineDown(key, shift, ctrl);
      else
        MoveTo(length, shift);
      return true;
    case platform::VK_END:
      MoveTo(m_nKind != 0 ? GetLineStart(GetLineOf(c) + 1) : length, shift);
      return true;
    case platform::VK_HOME:
      MoveTo(m_nKind != 0 ? GetLineStart(GetLineOf(c)) : 0, shift);
      return true;
    case platform::VK_LEFT:
      if (c > 0) MoveTo(ctrl ? WordLeft() : CharacterStep(c, -1), shift);
      return true;
    case platform::VK_RIGHT:
      if (c < length) MoveTo(ctrl ? WordRight() : CharacterStep(c, 1), shift);
      return true;
    case platform::VK_DELETE:
      if (readOnly) return true;
      // At the end of the text the step would go one past it; the minimum keeps the selection
      // empty, and Clear then changes nothing.
      if (a == c) SetSelection(a, std::min(CharacterStep(a, 1), length));
      Clear();
      return true;
    default:
      return false;
  }
}

// ---- Characters ----

bool ETextEditSprite::HandleChar(uint32_t byte) {
  const int32_t flags = Model()->m_nFlags;
  if (flags & ZGL_EDIT_READ_ONLY) return false;
  byte &= 0xFF;
  // A double-byte character arrives as two messages. The lead byte waits in m_nPendingLead, and
  // the pair is converted only once its second byte is here, because half a pair cannot be
  // converted alone.
  if (m_nPendingLead) {
    const char pair[2] = {char(m_nPendingLead), char(byte)};
    m_nPendingLead = 0;
    // A byte that cannot end a pair is a character of its own; the lead
    // byte before it names nothing and goes.
    if (IsTrailByte(byte)) {
      if (!(flags & ZGL_EDIT_DENY_MBCHAR)) InsertStep(platform::AnsiToWide(pair, 2));
      return true;
    }
  }
  // Only the line end has an effect among the control codes; the others are taken and dropped. Tab
  // and backspace also come as characters after HandleKey has acted on them, and inserting them
  // here would do the work twice.
  if (byte < 32) {
    if (byte == 13 || byte == 10) {
      InsertStep(u"\n");
      if (flags & ZGL_EDIT_AUTO_INDENT) {
        int32_t caret = 0;
        GetSelection(nullptr, &caret);
        const ELineInf* before = GetLine(GetLineOf(caret) - 1);
        if (before) {
          // The indent is the run of blanks and controls at the start of the line just left,
          // stopping before the line end. For "\t  x" it is the tab and two spaces.
          size_t n = 0;
          while (n < before->text.size() && before->text[n] <= 32 && before->text[n] != u'\r' &&
                 before->text[n] != u'\n')
            ++n;
          if (n > 0) {
            const std::u16string indent = before->text.substr(0, n);
            // Recorded through AddUndoStep, so the indent does not merge into the step of the line
            // feed: the first undo takes away the indent, the next one the line feed.
            EUndoInf record;
            ReplaceSelection(indent.c_str(), &record);
            AddUndoStep(&record);
          }
        }
      }
    }
    return true;
  }
  if (platform::IsAnsiLeadByte(uint8_t(byte))) {
    m_nPendingLead = int32_t(byte);
    return true;
  }
  // The deny flags filter only what the user types or composes as single characters. Text that is
  // pasted or set by the program does not pass here. The message still counts as handled.
  if ((flags & ZGL_EDIT_DENY_8BIT) || ((flags & ZGL_EDIT_DENY_ALPHABET) && IsLetter(byte)) ||
      ((flags & ZGL_EDIT_DENY_NUMBER) && IsDigit(byte)))
    return true;
  const char one = char(byte);
  InsertStep(platform::AnsiToWide(&one, 1));
  return true;
}

bool ETextEditSprite::HandleImeChar(uint32_t code) {
  const int32_t flags = Model()->m_nFlags;
  if (flags & ZGL_EDIT_READ_ONLY) return false;
  // The code holds the lead byte in bits 8 to 15 and the trail byte in the low byte; a zero high
  // byte means a single-byte character.
  const uint32_t high = (code >> 8) & 0xFF, low = code & 0xFF;
  if (high) {
    // Only a lead and a trail byte make a character.
    if ((flags & ZGL_EDIT_DENY_MBCHAR) || !platform::IsAnsiLeadByte(uint8_t(high)) || !IsTrailByte(low)) return true;
    // A lead byte still waiting from HandleChar would otherwise pair up with the next typed byte.
    m_nPendingLead = 0;
    const char pair[2] = {char(high), char(low)};
    InsertStep(platform::AnsiToWide(pair, 2));
    return true;
  }
  if ((flags & ZGL_EDIT_DENY_8BIT) || ((flags & ZGL_EDIT_DENY_ALPHABET) && IsLetter(low)) ||
      ((flags & ZGL_EDIT_DENY_NUMBER) && IsDigit(low)) || low < 32)
    return true;
  const char one = char(low);
  InsertStep(platform::AnsiToWide(&one, 1));
  return true;
}

// ---- Composition ----

ZGL_POINT ETextEditSprite::CompositionPoint(int32_t textLeft, int32_t textTop, int32_t caretX, int32_t caretLine,
                                            int32_t topLine, int32_t lineHeight, int32_t fontHeight, bool centred) {
  // 64 bits: tall lines times many lines pass the int range.
  const int64_t bottom = int64_t(lineHeight) * (int64_t(caretLine) - topLine + 1);
  int64_t y;
  if (fontHeight <= 0)
    y = bottom - lineHeight;
  else
    y = centred ? bottom - (int64_t(lineHeight) - fontHeight) / 2 - fontHeight : bottom - fontHeight;
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); };
  return ZGL_POINT{clamp(int64_t(textLeft) + caretX), clamp(textTop + y)};
}

// UpdateSelection calls this while a composition runs, so the input method's window follows the
// caret through edits and scrolls. Without a window there is nothing to move.
void ETextEditSprite::MoveCompositionWindow() {
  const uintptr_t window = WindowHandle();
  if (!window) return;
  int32_t caret = 0;
  GetSelection(nullptr, &caret);
  const ZGL_POINT at = m_textSprite.GetSpritePosition();
  ZGL_POINT p = CompositionPoint(at.x, at.y, GetCaretX(caret) - m_nHScroll, GetLineOf(caret), m_nTopLine,
                                 GetLineHeight(), ImeFontHeight(), false);
  ToWindowPoint(p);
  platform::SetCompositionRect(reinterpret_cast<platform::WindowHandle>(window), {p.x, p.y, p.x, p.y});
}

void ETextEditSprite::HandleStartComposition(uintptr_t messageWindow) {
  if (messageWindow) m_window = messageWindow;
  const uintptr_t window = WindowHandle();
  int32_t caret = 0;
  GetSelection(nullptr, &caret);
  const ZGL_POINT at = m_textSprite.GetSpritePosition();
  ZGL_POINT p = CompositionPoint(at.x, at.y, GetCaretX(caret) - m_nHScroll, GetLineOf(caret), m_nTopLine,
                                 GetLineHeight(), ImeFontHeight(), true);
  if (window) {
    ToWindowPoint(p);
    platform::SetCompositionRect(reinterpret_cast<platform::WindowHandle>(window), {p.x, p.y, p.x, p.y});
  }
  // Set even when there is no window. ShowCaret hides the edit's own caret while the flag is set,
  // and the end message clears it and shows the caret again.
  m_bComposing = true;
  ShowCaret();
}

bool ETextEditSprite::InsertCompositionResult(const char16_t* text, int32_t bytes) {
  if (Model()->m_nFlags & ZGL_EDIT_READ_ONLY) return false;
  // Only a positive, even byte count names whole characters.
  if (!text || bytes <= 0 || (bytes & 1)) return true;
  // A count beyond the text's terminator is not believed.
  size_t n = 0;
  while (n < size_t(bytes / 2) && text[n]) ++n;
  std::u16string result(text, n);
  InsertStep(result);
  return true;
}

// ---- Commands ----

bool ETextEditSprite::HandleCommand(uint32_t id) {
  // In a read-only edit only the copy command passes; the rest return false before the switch.
  if ((Model()->m_nFlags & ZGL_EDIT_READ_ONLY) && id != ZGL_EDIT_CMD_COPY) return false;
  switch (id) {
    case ZGL_EDIT_CMD_CLEAR: Clear(); return true;
    case ZGL_EDIT_CMD_COPY: Copy(); return true;
    case ZGL_EDIT_CMD_CUT: Cut(); return true;
    case ZGL_EDIT_CMD_PASTE: Paste(); return true;
    case ZGL_EDIT_CMD_SELECT_ALL: SetSelection(0, -1); return true;
    case ZGL_EDIT_CMD_UNDO: Undo(); return true;
    case ZGL_EDIT_CMD_REDO: Redo(); return true;
    default: return false;
  }
}

bool ETextEditSprite::OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Remembered for WindowHandle, which falls back to it when the edit is not under a window
  // sprite.
  if (window) m_window = window;
  switch (message) {
    case platform::WM_KEYDOWN:
      return HandleKey(uint32_t(wParam));
    case platform::WM_CHAR:
      return HandleChar(uint32_t(wParam));
    case platform::WM_IME_CHAR:
      return HandleImeChar(uint32_t(wParam));
    case platform::WM_IME_STARTCOMPOSITION:
      if (!(Model()->m_nFlags & ZGL_EDIT_READ_ONLY)) HandleStartComposition(window);
      // The start and end of a composition return false although the edit acts on them, so the
      // caller sees them as not consumed.
      return false;
    case platform::WM_IME_ENDCOMPOSITION:
      m_bComposing = false;
      ShowCaret();
      return false;
    case platform::WM_IME_COMPOSITION: {
      if (Model()->m_nFlags & ZGL_EDIT_READ_ONLY) return false;
      // Only the finished result is inserted. Messages about the text still being composed carry
      // no GCS_RESULTSTR and change nothing here.
      if (!(uint32_t(lParam) & platform::GCS_RESULTSTR)) return false;
      std::u16string text;
      if (!platform::ReadCompositionText(wParam, &text)) return false;
      return InsertCompositionResult(text.c_str(), int32_t(text.size() * 2));
    }
    case platform::WM_COMMAND:
      return HandleCommand(uint32_t(wParam & 0xFFFF));
    default:
      return false;
  }
}

// ---- Clipboard ----

bool ETextEditSprite::CanPaste() {
  if (Model()->m_nFlags & ZGL_EDIT_READ_ONLY) return false;
  return platform::HasClipboardText();
}

void ETextEditSprite::CopyToClipboard() {
  EWideString text;
  GetSelectedText(&text);
  platform::SetClipboardText(text.GetString(), text.GetLength());
}

void ETextEditSprite::Copy() { CopyToClipboard(); }

// The copy has to come first, as the selection is gone after the removal. The record is only
// filled here; putting it on the undo list is left to the caller.
void ETextEditSprite::CutTo(EUndoInf* record) {
  CopyToClipboard();
  RemoveSelection(record);
}

void ETextEditSprite::Cut() {
  EUndoInf record;
  CutTo(&record);
  AddUndo(&record);
}

int32_t ETextEditSprite::PasteFrom(EUndoInf* record) {
  std::u16string text;
  // When the clipboard has no text, 0 is returned before anything is touched: the selection stays
  // and the record is not filled.
  if (!platform::GetClipboardText(&text)) return 0;
  // The clipboard holds CR LF line ends; the edit keeps line feeds.
  text.erase(std::remove(text.begin(), text.end(), u'\r'), text.end());
  ReplaceSelection(text.c_str(), record);
  return 1;
}

void ETextEditSprite::Paste() {
  EUndoInf record;
  PasteFrom(&record);
  AddUndo(&record);
}

namespace {

EWindowSpriteInterface* WindowSpriteOf(ESprite* sprite) {
  // The runtime class is checked before the cast, because the topmost interface found may be of
  // another kind; then the result is null.
  ESpriteInterface* top = ESpriteInterface::FindWindowSprite(sprite);
  return top && top->IsKindOf(&EWindowSpriteInterface::m_RuntimeClass) ? static_cast<EWindowSpriteInterface*>(top)
                                                                        : nullptr;
}

}  // namespace

uintptr_t ETextEditSprite::WindowHandle() {
  EWindowSpriteInterface* windowSprite = WindowSpriteOf(this);
  // The window sprite's handle wins over the remembered one, even when it is null.
  if (windowSprite) return reinterpret_cast<uintptr_t>(windowSprite->GetWindowHandle());
  return m_window;
}

void ETextEditSprite::UpdateWindowNow() {
  EWindowSpriteInterface* windowSprite = WindowSpriteOf(this);
  // Painting at once is done only on the thread that owns the window.
  if (windowSprite && windowSprite->GetWindowHandle() && windowSprite->IsWindowThread())
    platform::UpdateWindow(windowSprite->GetWindowHandle());
}
