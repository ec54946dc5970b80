// The edit sprite's user input: key bindings, typed characters, the input
// method, mouse selection with word drag, the wheel, the context menu and
// its commands, and the platform text dialog that stands in for in-place
// editing on Android.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/window/mgl_clipboard.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "platform/virtual_keys.h"
#include "system/s_message_edit_box_dialog.h"
#include "system/s_thread.h"

namespace MirelGL {

namespace {

using Menu = MGLWindowMenu;

// The platform text dialog's request: built on the UI thread, freed by the
// procedure.
struct InputDialogRequest {
  // Tested again once the dialog has closed, because the sprite may have gone while the user was
  // typing.
  MSystem::SSmartReference<MGLSpriteEdit> edit;
  MSystem::SString text;
  MSystem::SString prompt;
  // Bit values set by OnLButtonUp: 1 for multi-line, 2 for numbers, 4 for a password.
  uint32_t flags = 0;
};

// Deletes a menu on its window's UI thread, after the pop-up posted before.
class MenuDisposal : public MSystem::SProcedure {
 public:
  explicit MenuDisposal(Menu* menu) : m_menu(menu) {}
  int32_t Run() override {
    // Only the menu goes here; EndProcedure frees the procedure object itself afterwards.
    m_menu.reset();
    return 0;
  }
  void EndProcedure() override { delete this; }

 private:
  // Owned here, so deleting a procedure that was never posted still deletes its menu.
  std::unique_ptr<Menu> m_menu;
};

// Both bounds are tested, so callers may pass an index computed backwards from the caret: with the
// caret at 1, m_cursor - 2 gives -1 and the answer is simply false.
bool IsCRLFAt(const std::u16string& t, int64_t i) {
  return i >= 0 && size_t(i) + 1 < t.size() && t[size_t(i)] == u'\r' && t[size_t(i) + 1] == u'\n';
}

}  // namespace

// --- Commands -----------------------------------------------------------------------

bool MGLSpriteEdit::ExecuteFocusCommand(const char16_t* command, uint64_t param, uint64_t code) {
  if (!command) return false;
  struct Binding {
    const char16_t* name;
    void (MGLSpriteEdit::*run)();
  };
  // The names must match the command strings in GetContextMenuItems. Select all is handled after
  // the table because it needs arguments, which the void member pointers cannot carry.
  static const Binding kCommands[] = {
      {u"ID_EDIT_CUT", &MGLSpriteEdit::DoCut},     {u"ID_EDIT_COPY", &MGLSpriteEdit::DoCopy},
      {u"ID_EDIT_PASTE", &MGLSpriteEdit::DoPaste}, {u"ID_EDIT_CLEAR", &MGLSpriteEdit::DoClear},
      {u"ID_EDIT_UNDO", &MGLSpriteEdit::Undo},     {u"ID_EDIT_REDO", &MGLSpriteEdit::Redo},
  };
  const std::u16string name(command);
  for (const Binding& b : kCommands)
    if (name == b.name) {
      (this->*b.run)();
      // A known command counts as handled even when it had nothing to change; only unknown names
      // reach the base class.
      return true;
    }
  if (name == u"ID_EDIT_SELECT_ALL") {
    SetSel(0, -1);
    return true;
  }
  return MGLSprite::ExecuteFocusCommand(command, param, code);
}

void MGLSpriteEdit::GetContextMenuItems(Menu::MenuItemDefinition items[kContextMenuItemCount]) {
  struct Entry {
    const char16_t* text;
    const char16_t* command;
    // Null means no test is made, so the entry stays enabled.
    bool (MGLSpriteEdit::*enabled)();
    uint32_t flags;
  };
  static const Entry kEntries[kContextMenuItemCount] = {
      {u"切り取り\tCtrl+X", u"ID_EDIT_CUT", &MGLSpriteEdit::CanCutText, 0},
      {u"コピー\tCtrl+C", u"ID_EDIT_COPY", &MGLSpriteEdit::CanCopyText, 0},
      {u"貼り付け\tCtrl+V", u"ID_EDIT_PASTE", &MGLSpriteEdit::CanPasteText, 0},
      {u"削除\tDel", u"ID_EDIT_CLEAR", &MGLSpriteEdit::CanCutText, 0},
      {u"全て選択\tCtrl+A", u"ID_EDIT_SELECT_ALL", nullptr, 0},
      {nullptr, nullptr, nullptr, Menu::itemSeparator},
      {u"元に戻す\tCtrl+Z", u"ID_EDIT_UNDO", &MGLSpriteEdit::CanUndo, 0},
      {u"やり直し\tCtrl+Y", u"ID_EDIT_REDO", &MGLSpriteEdit::CanRedo, 0},
  };
  for (uint32_t i = 0; i < kContextMenuItemCount; ++i) {
    const Entry& e = kEntries[i];
    Menu::MenuItemDefinition& d = items[i];
    // Reset first, so that fields not assigned below don't keep whatever the caller's array held.
    d = Menu::MenuItemDefinition{};
    d.flags = e.flags;
    if (e.enabled && !(this->*e.enabled)()) d.flags |= Menu::itemDisabled;
    d.text = e.text;
    d.command = e.command;
  }
}

// --- Keys ---------------------------------------------------------------------------

bool MGLSpriteEdit::OnKeyDown(uint64_t vkey, uint64_t flags) {
  if (flags & kSecondCodeMask) return MGLSprite::OnKeyDown(vkey, flags);
  const bool shift = (flags & modifierShift) != 0, ctrl = (flags & modifierCtrl) != 0;
  // Many methods called from here take SyncLock again, so this code depends on the lock being
  // re-entrant.
  SyncLock lock(this);
  if (ctrl) {
    switch (vkey) {
      case 'X': DoCut(); return true;
      case 'C': DoCopy(); return true;
      case 'V': DoPaste(); return true;
      case 'Z': Undo(); return true;
      case 'Y': Redo(); return true;
      case 'A': SetSel(0, -1); return true;
      // Other Ctrl combinations fall through to the switch below, where the arrow keys test ctrl
      // once more.
      default: break;
    }
  }
  const uint32_t editFlags = m_style.nEditFlags;
  const int32_t length = TextLength();
  const int32_t pitch = RowPitch();
  // The caret's target index. Cases that move the caret change d and break to the shared selection
  // code at the end; cases that edit text return by themselves.
  int32_t d = m_cursor;
  // The caret point of the vertical moves, with the kept column.
  auto caretPoint = [&](int32_t* x, int32_t* y) {
    // The middle of the row is used for y, so that adding or subtracting one pitch lands inside
    // the neighbouring row rather than on its edge.
    MGLImageRect r;
    if (GetCharRect(&r, m_cursor)) {
      *x = r.x;
      *y = r.y + r.h / 2;
    } else {
      const MGLPoint p = GetCharPosFromIndex(m_cursor);
      *x = p.x;
      *y = p.y;
    }
    // A negative value means no column is kept. The first vertical move stores one and later moves
    // reuse it, so passing through a short line does not lose the column; Left and Right clear it.
    if (m_preferredX < 0)
      m_preferredX = *x;
    else
      *x = m_preferredX;
  };
  switch (vkey) {
    case platform::VK_TAB: {
      if (!(editFlags & flagAcceptTab)) return MGLSprite::OnKeyDown(vkey, flags);
      const int32_t first = GetLineFromIndex(m_selStart), lastLine = GetLineFromIndex(m_selEnd);
      // Without multi-line tabs, or with the selection inside one line, Tab replaces the selection
      // like any typed character.
      if (!(editFlags & flagMultiLineTab) || first == lastLine) {
        DoReplace(u"\t");
        return true;
      }
      int32_t last = lastLine;
      if (m_selEnd == GetLineIndex(lastLine)) --last;
      std::u16string block;
      for (int32_t line = first; line <= last; ++line) {
        const MSystem::SString t = GetLineText(line, 0);
        const std::u16string text(t.GetString(), t.GetTextLength());
        // Shift takes at most one leading tab from each line; a line that does not begin with a
        // tab is kept as it is.
        if (!shift)
          block += u'\t' + text;
        else
          block += !text.empty() && text[0] == u'\t' ? text.substr(1) : text;
      }
      const int32_t start = GetLineIndex(first);
      const int32_t end = last + 1 < GetLineCount() ? GetLineIndex(last + 1) : TextLength();
      SetSel(start, end);
      DoReplace(block.c_str());
      // The tabs added or removed have shifted the line starts, so the end is looked up again
      // rather than reused. The same lines stay selected and Tab can be pressed repeatedly.
      const int32_t newEnd = last + 1 < GetLineCount() ? GetLineIndex(last + 1) : TextLength();
      SetSel(GetLineIndex(first), newEnd);
      return true;
    }
    case platform::VK_RETURN: {
      if (!(editFlags & flagAcceptReturn)) return MGLSprite::OnKeyDown(vkey, flags);
      std::u16string text = u"\r\n";
      // The spaces and tabs that open the caret's line are copied after the break: in a line
      // beginning with two tabs, Return inserts a line break and two tabs.
      if (editFlags & flagAutoIndent) {
        size_t i = size_t(GetLineIndex(GetLineFromIndex(m_cursor)));
        while (i < m_text.size() && (m_text[i] == u' ' || m_text[i] == u'\t')) text += m_text[i++];
      }
      DoReplace(text.c_str());
      return true;
    }
    case platform::VK_DELETE:
      if (m_cursor >= length) return true;
      // With nothing selected, the next character is selected and then replaced by nothing. CR LF
      // counts as one: in "a\r\nb" with the caret at 1, the range 1 to 3 goes.
      if (m_selStart == m_selEnd) SetSel(m_cursor, m_cursor + (IsCRLFAt(m_text, m_cursor) ? 2 : 1));
      DoReplace(u"");
      return true;
    case platform::VK_BACK:
      if (m_cursor <= 0) return true;
      // The same in reverse. In "a\r\nb" with the caret at 3, the pair is found at index 1 and
      // both units are removed, so no lone CR stays behind.
      if (m_selStart == m_selEnd) SetSel(m_cursor, m_cursor - (IsCRLFAt(m_text, m_cursor - 2) ? 2 : 1));
      DoReplace(u"");
      return true;
    case platform::VK_LEFT:
      if (d > 0) {
        // Steps over CR LF as a whole, so the caret never stops between the two. With Ctrl, the
        // word around the new position then supplies its start.
        d -= IsCRLFAt(m_text, d - 2) ? 2 : 1;
        if (ctrl) {
          int32_t s = d, e = d;
          GetWordRange(&s, &e, d);
          d = s;
        }
      }
      m_preferredX = -1;
      break;
    case platform::VK_RIGHT:
      if (d < length) {
        if (ctrl) {
          int32_t s = d, e = d;
          GetWordRange(&s, &e, d);
          d = e;
        } else {
          d += IsCRLFAt(m_text, d) ? 2 : 1;
        }
      }
      m_preferredX = -1;
      break;
    case platform::VK_UP: {
      if (ctrl) {
        ScrollDeltaVertical(-1);
        MGLImageRect r;
        // Ctrl+Up only scrolls while the caret still fits above the bottom edge. Once scrolling
        // has pushed it out, the code goes on and moves the caret up as well.
        if (GetCaretRect(&r) && int64_t(r.y) + r.h <= ViewSize().h) return MGLSprite::OnKeyDown(vkey, flags);
      }
      int32_t x = 0, y = 0;
      caretPoint(&x, &y);
      // y is normally the middle of a row. With a pitch of 20 and no partial scroll, the top row
      // gives 10 and must scroll first; the second gives 30 and can probe y 10 directly.
      if (y >= pitch) {
        const int32_t i = IndexFromPoint(x, y - pitch);
        if (i >= 0) d = i;
      } else if (m_topLine > 0 || m_topLineOffset > 0 || m_scrollY > 0) {
        ScrollDeltaVertical(-1);
        // After the scroll the same point lies over the row that was above, so y is not changed.
        const int32_t i = IndexFromPoint(x, y);
        if (i >= 0) d = i;
      }
      break;
    }
    case platform::VK_DOWN: {
      if (ctrl) {
        ScrollDeltaVertical(1);
        MGLImageRect r;
        if (GetCaretRect(&r) && r.y >= 0) return MGLSprite::OnKeyDown(vkey, flags);
      }
      int32_t x = 0, y = 0;
      caretPoint(&x, &y);
      int32_t i = IndexFromPoint(x, y + pitch);
      // A negative index means nothing is laid out at that point. If further lines exist, the view
      // scrolls by one row and the old point is probed again.
      if (i < 0 && GetLineFromIndex(m_cursor) < GetLineCount() - 1) {
        ScrollDeltaVertical(1);
        i = IndexFromPoint(x, y);
      }
      if (i >= 0) d = i;
      break;
    }
    case platform::VK_PRIOR:
    case platform::VK_NEXT: {
      const int32_t rows = ViewSize().h / pitch;
      // Half a view, but not less than 4 rows: 8 visible rows scroll by 4, 12 by 6. The caret is
      // then put at the point it had before, so it keeps its place in the view.
      const int32_t k = rows / 2 < 5 ? 4 : rows / 2;
      const MGLPoint p = GetCharPosFromIndex(m_cursor);
      ScrollDeltaVertical(vkey == platform::VK_PRIOR ? -k : k);
      const int32_t i = IndexFromPoint(p.x, p.y);
      if (i >= 0) d = i;
      break;
    }
    case platform::VK_HOME:
      // The start of the whole line, not of the wrapped row that holds the caret.
      d = GetLineIndex(GetLineFromIndex(m_cursor));
      break;
    case platform::VK_END: {
      const int32_t line = GetLineFromIndex(m_cursor);
      if (line + 1 < GetLineCount()) {
        // One before the next line's start is the line feed, and a CR in front of it is skipped
        // too. In "ab\r\ncd" the next line starts at 4, so d goes from 3 to 2.
        d = GetLineIndex(line + 1) - 1;
        if (d > 0 && IsCRLFAt(m_text, d - 1)) --d;
      } else {
        d = length;
      }
      break;
    }
    default:
      return MGLSprite::OnKeyDown(vkey, flags);
  }
  if (shift) {
    // The anchor is the end opposite the caret. With 3 to 7 selected and the caret at 7, the
    // anchor is 3, so Shift+Left to 6 leaves 3 to 6.
    const int32_t anchor = m_cursor == m_selEnd ? m_selStart : m_selEnd;
    SetSel(anchor, d);
  } else {
    SetSel(d, d);
  }
  return true;
}

bool MGLSpriteEdit::OnKeyUp(uint64_t vkey, uint64_t flags) { return MGLSprite::OnKeyUp(vkey, flags); }

bool MGLSpriteEdit::OnChar(uint32_t code) {
  // Control codes are swallowed here; Return, Tab and Backspace do their work in OnKeyDown and
  // would otherwise act twice.
  if (code < 32) return true;
  // Room for a surrogate pair and the terminating zero.
  char16_t units[3] = {};
  if (code > 0xFFFF) {
    if (code > 0x10FFFF) return true;
    // Splits the code into a surrogate pair. For U+1F600 the remainder is 0xF600, which gives
    // 0xD83D and 0xDE00.
    units[0] = char16_t(0xD800 + ((code - 0x10000) >> 10));
    units[1] = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    units[0] = char16_t(code);
  }
  SyncLock lock(this);
  MSystem::SString text(units);
  FilterInputText(text);
  // Text that the filter empties must not reach DoReplace, which would delete the selection when
  // given an empty string.
  if (text.GetTextLength()) DoReplace(text.GetString());
  return true;
}

// --- Input method -------------------------------------------------------------------

bool MGLSpriteEdit::OnStartComposition(MGLSpriteKeyListener::StartComposition* start) {
  if (!start) return true;
  SyncLock lock(this);
  start->nFlags = 7;
  const MGLPoint p = GetCharPosFromIndex(m_cursor);
  MGLDoublePoint g{double(p.x), double(p.y)};
  LocalToGlobal(&g);
  start->ptStart = MGLPoint(int32_t(std::trunc(g.x)), int32_t(std::trunc(g.y)));
  const MGLSize view = ViewSize();
  // Here w and h hold the right and bottom pixel, not a size; the corners are converted and turned
  // back into a size below. A 200 by 100 view moved by (50, 30) goes from 0, 0, 199, 99 to 50, 30,
  // 249, 129 and back to 200 by 100.
  MGLImageRect r(0, 0, view.w - 1, view.h - 1);
  LocalToGlobalRect(&r);
  start->rctArea = MGLImageRect(r.x, r.y, r.w - r.x + 1, r.h - r.y + 1);
  start->fsFontStyle = (m_style.nEditFlags & flagUseIMEFont) ? m_style.fontIME : m_style.text.font;
  return true;
}

bool MGLSpriteEdit::OnEndComposition() { return true; }

// The sprite's composition record carries finished results only.
bool MGLSpriteEdit::OnComposition(const MGLSpriteKeyListener::CompositionString* composition) {
  if (!composition || !composition->strComposition.GetTextLength()) return true;
  SyncLock lock(this);
  // A copy, since the filter edits the text in place and the composition is const.
  MSystem::SString text(composition->strComposition);
  FilterInputText(text);
  if (text.GetTextLength()) DoReplace(text.GetString());
  return true;
}

// --- Mouse --------------------------------------------------------------------------

const char* MGLSpriteEdit::GetCursorAt(double, double, uint64_t) { return "IDC_IBEAM"; }

bool MGLSpriteEdit::OnMouseWheel(int32_t delta, double, double, uint64_t) {
  // A delta of 256 scrolls four rows up, and -128 scrolls two rows down. Values between -64 and 64
  // round to zero rows. The product is formed in 64 bits so that it can't overflow.
  ScrollDeltaVertical(int32_t(-(int64_t(delta) * 4) / 256));
  return true;
}

bool MGLSpriteEdit::OnLButtonDown(double x, double y, uint64_t) {
  SetKeyFocus();
  SyncLock lock(this);
  const int32_t pitch = RowPitch();
  // Floor keeps points just outside the sprite outside: -0.5 becomes -1, where a plain cast would
  // give 0.
  int32_t i = IndexFromPoint(int32_t(std::floor(x)), int32_t(std::floor(y)));
  const int32_t length = TextLength();
  // A click that hits no text is tried again at the same x in the last row of the last line. With
  // a pitch of 20, a last line at y 40 and three rows, that is y 40 + 10 + 40 = 90.
  if (i < 0) {
    const int32_t lastLine = GetLineCount() - 1;
    MGLImageRect r;
    if (lastLine >= 0 && GetCharRect(&r, GetLineIndex(lastLine)))
      i = IndexFromPoint(int32_t(std::floor(x)),
                         int32_t(int64_t(r.y) + r.h / 2 + int64_t(pitch) * (GetLineRowCount(lastLine) - 1)));
    if (i < 0) {
      if (GetUIFlag() & uiFlagCanFocus) SetKeyFocus();
      return false;
    }
  }
  // IndexFromPoint gives the last character for any point to its right, so the caret is moved
  // behind it when the click was past its right edge.
  if (i > 0 && i + 1 == length) {
    MGLImageRect r;
    if (GetCharRect(&r, i) && x >= double(r.x) + r.w) i = length;
  }
  SetSel(i, i);
  SetMouseCapture();
  m_dragAnchor = i;
  m_dragging = true;
  m_wordDrag = false;
  // Tells OnLButtonUp whether the press was a plain click or a drag.
  m_dragMoved = false;
  return true;
}

bool MGLSpriteEdit::OnLButtonDblClk(double x, double y, uint64_t) {
  SyncLock lock(this);
  const int32_t i = IndexFromPoint(int32_t(std::floor(x)), int32_t(std::floor(y)));
  if (i < 0) return false;
  int32_t s = i, e = i;
  GetWordRange(&s, &e, i);
  SetSel(s, e);
  SetMouseCapture();
  m_dragging = m_wordDrag = true;
  m_dragMoved = false;
  // Both ends of the word are kept, so that a drag to either side can extend the selection but not
  // cut into this word.
  m_dragAnchor = s;
  m_dragAnchorEnd = e;
  return true;
}

bool MGLSpriteEdit::OnMouseMove(double x, double y, uint64_t flags) {
  if (!m_dragging) return MGLSprite::OnMouseMove(x, y, flags);
  SyncLock lock(this);
  const int32_t i = IndexFromPoint(int32_t(std::floor(x)), int32_t(std::floor(y)));
  if (i < 0) return MGLSprite::OnMouseMove(x, y, flags);
  if (m_wordDrag) {
    int32_t s = i, e = i;
    GetWordRange(&s, &e, i);
    // The union of the first word and the one under the pointer. From word 4 to 8, a pointer in 12
    // to 15 selects 4 to 15, and one in 0 to 3 selects 0 to 8 with the caret at 0.
    const int32_t start = std::min(m_dragAnchor, s), end = std::max(m_dragAnchorEnd, e);
    if (start != m_selStart || end != m_selEnd) {
      // The caret follows the side the pointer is on.
      if (i < m_dragAnchor)
        SetSel(end, start);
      else
        SetSel(start, end);
      m_dragMoved = true;
    }
  } else {
    // Recomputed on every move, so a drag that comes back to its anchor counts as a click again.
    // In word mode the flag stays set.
    m_dragMoved = i != m_dragAnchor;
    const int32_t lo = std::min(m_dragAnchor, i), hi = std::max(m_dragAnchor, i);
    if (lo != m_selStart || hi != m_selEnd || m_cursor != i) SetSel(m_dragAnchor, i);
  }
  return true;
}

void MGLSpriteEdit::OnMouseLeave(uint64_t flags) {
  // With the drag ended, a later button release neither takes the focus nor opens the text dialog.
  m_dragging = false;
  MGLSprite::OnMouseLeave(flags);
}

bool MGLSpriteEdit::OnLButtonUp(double, double, uint64_t) {
  if (!m_dragging) return false;
  ReleaseMouseCapture();
  m_dragging = false;
  // A read-only sprite is not edited through the dialog either.
  if (m_dragMoved || !UI::Clipboard::IsAndroidPlatform() || (m_style.nEditFlags & flagReadOnly)) {
    SetKeyFocus();
    return false;
  }
  auto* request = new InputDialogRequest;
  if (!request) return false;
  {
    // Text, prompt and style are copied under the lock, because the dialog runs on another thread.
    SyncLock lock(this);
    request->edit = this;
    request->text.SetString(m_text.c_str(), int32_t(m_text.size()));
    request->prompt = m_inputPrompt;
    const uint32_t f = m_style.nEditFlags;
    request->flags = ((f & flagMultiLine) ? 1u : 0u) | ((f & flagStyleNumber) ? 2u : 0u) |
                     ((f & flagStylePassword) ? 4u : 0u);
  }
  // Once the thread has started, InputDialogProcedure owns the request; only a failed start leaves
  // it to be freed here.
  if (!MSystem::SThread::RunOnStockThread(&MGLSpriteEdit::InputDialogProcedure, request)) delete request;
  return false;
}

void MGLSpriteEdit::InputDialogProcedure(void* argument) {
  auto* request = static_cast<InputDialogRequest*>(argument);
  if (!request) return;
  MSystem::SString result(request->text);
  const int32_t answer = MSystem::MessageEditBox(result, request->prompt.GetString(), nullptr, request->flags, nullptr);
  // Only an answer of 0 applies the text. It is filtered like typed input and then replaces the
  // whole content.
  if (answer == 0) {
    if (MGLSpriteEdit* edit = request->edit.Get()) {
      SyncLock lock(edit);
      if (request->edit.Get()) {
        edit->FilterInputText(result);
        edit->SetText(result.GetString());
        edit->NotifyTextChanged();
      }
    }
  }
  delete request;
}

void MGLSpriteEdit::DisposeMenu() {
  if (!m_menu) return;
  MGLAbstractWindow* window = m_menuWindow.Get();
  m_menuWindow.ReleaseReference();
  if (window) {
    // Ownership passes to the procedure. Posted, it is freed by EndProcedure; if posting fails,
    // deleting it here takes the menu along.
    auto* disposal = new MenuDisposal(m_menu.release());
    if (disposal && window->PostUIThread(disposal) != 0) delete disposal;
    return;
  }
  // Without a window there is no UI thread to post to, so the menu is deleted at once.
  m_menu.reset();
}

bool MGLSpriteEdit::OnRButtonDown(double x, double y, uint64_t) {
  // The menu and any pop-up it has shown go with the next right click.
  DisposeMenu();
  SyncLock lock(this);
  const int32_t i = IndexFromPoint(int32_t(std::floor(x)), int32_t(std::floor(y)));
  if (i < 0) return false;
  // A right click inside the selection keeps it, so that the menu's commands apply to it;
  // elsewhere the caret moves to the click. The end index is already outside.
  if (i < m_selStart || i >= m_selEnd) SetSel(i, i);
  return true;
}

bool MGLSpriteEdit::OnRButtonUp(double x, double y, uint64_t) {
  // The window sprite above, with the point in its coordinates.
  MGLDoublePoint point{x, y};
  MGLWindowSprite* windowSprite = nullptr;
  MGLSprite* walk = this;
  // The limit ends the walk even if the chain of parents were to loop.
  for (int depth = 0; walk && depth < 4096; ++depth) {
    if (walk->IsKindOf(&MGLWindowSprite::m_RuntimeClass)) {
      windowSprite = static_cast<MGLWindowSprite*>(walk);
      break;
    }
    MGLSprite* parent = walk->GetParent();
    if (!parent) break;
    // Into the parent's coordinates: through global and back.
    MGLDoublePoint g = point;
    walk->LocalToGlobal(&g);
    parent->GlobalToLocal(&g);
    point = g;
    walk = parent;
  }
  if (!windowSprite) return false;
  Menu::MenuItemDefinition items[kContextMenuItemCount];
  {
    // Held only while the enabled states are read, not while the menu is created and shown.
    SyncLock lock(this);
    GetContextMenuItems(items);
  }
  DisposeMenu();
  m_menu = std::make_unique<Menu>();
  m_menu->CreatePopupMenu(items, int32_t(kContextMenuItemCount));
  if (MGLAbstractWindow* window = windowSprite->GetWindow()) {
    // Remembered so that DisposeMenu can delete the menu on this window's UI thread, behind the
    // pop-up posted there.
    m_menuWindow = window;
    m_menu->ShowPopupMenu(window, point.x, point.y);
  }
  SetKeyFocus();
  return true;
}

}  // namespace MirelGL
