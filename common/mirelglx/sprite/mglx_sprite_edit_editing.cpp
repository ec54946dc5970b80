// The edit sprite's editing core: selection, the replace primitive, the
// commands, the input filter, undo and redo, search, words and bookmarks.
//
// Every change of text goes through ClearSelection / ReplaceSelection, which
// record what they remove, so an UndoRecord {start, end, text} always means
// "replace [start, end) with text" and applying it yields its inverse.
#include <algorithm>
#include <vector>

#include "common/mirelgl/window/mgl_clipboard.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"

namespace MirelGL {

using MSystem::SString;

// --- Undo entries -------------------------------------------------------------------

MGLSpriteEdit::UndoObject* MGLSpriteEdit::UndoRecord::Apply(MGLSpriteEdit* edit) {
  if (!edit) return nullptr;
  auto* inverse = new UndoRecord;
  if (!inverse) return nullptr;
  // Selects the range and swaps in the stored text, while the inverse notes what was there. In
  // "abcdef", replacing "bc" by "XYZ" leaves {1, 4, "bc"}; applying that restores "bc" and returns
  // {1, 3, "XYZ"}. It bypasses PushUndo, so the stacks are left to Undo and Redo.
  edit->SetSel(start, end);
  edit->ReplaceSelection(text.GetString(), inverse);
  edit->NotifyTextChanged();
  return inverse;
}

// --- Queries ------------------------------------------------------------------------

int32_t MGLSpriteEdit::GetCursorIndex() {
  SyncLock lock(this);
  return m_cursor;
}

void MGLSpriteEdit::GetSel(int32_t* start, int32_t* end) {
  SyncLock lock(this);
  if (start) *start = m_selStart;
  if (end) *end = m_selEnd;
}

SString MGLSpriteEdit::GetSelText() {
  SyncLock lock(this);
  // GetRangeText takes the same lock again, so the code relies on the lock being re-entrant for
  // one thread.
  return GetRangeText(m_selStart, m_selEnd);
}

SString MGLSpriteEdit::GetRangeText(int32_t start, int32_t end) {
  SyncLock lock(this);
  start = std::clamp(start, 0, TextLength());
  end = std::clamp(end, 0, TextLength());
  // Both ends are clamped first, so a range that is reversed or outside the text yields an empty
  // string.
  if (start >= end) return SString();
  return SString(m_text.data() + start, end - start);
}

bool MGLSpriteEdit::CanCopyText() {
  SyncLock lock(this);
  // An empty selection can still be copied unless it sits at the end of the text, because CopyText
  // then takes the whole line.
  return m_selStart < m_selEnd || m_selStart < TextLength();
}

bool MGLSpriteEdit::CanCutText() {
  SyncLock lock(this);
  // Cutting needs a real selection, as ClearSelection has no whole-line fallback.
  return m_selStart < m_selEnd && !(m_style.nEditFlags & flagReadOnly);
}

bool MGLSpriteEdit::CanPasteText() {
  SyncLock lock(this);
  if (m_style.nEditFlags & flagReadOnly) return false;
  return UI::Clipboard::HasPlaneText();
}

bool MGLSpriteEdit::CanUndo() {
  SyncLock lock(this);
  return !m_undoStack.empty() && !(m_style.nEditFlags & flagReadOnly);
}

bool MGLSpriteEdit::CanRedo() {
  SyncLock lock(this);
  return !m_redoStack.empty() && !(m_style.nEditFlags & flagReadOnly);
}

MGLSpriteEdit::UndoObject* MGLSpriteEdit::GetLastUndoObject() {
  SyncLock lock(this);
  // The stack keeps ownership; the pointer is good only until the entry is undone, trimmed or
  // cleared.
  return m_undoStack.empty() ? nullptr : m_undoStack.back().get();
}

// --- Selection ------------------------------------------------------------------------

void MGLSpriteEdit::SetSel(int32_t anchor, int32_t caret) {
  SyncLock lock(this);
  const int32_t length = TextLength();
  // A negative position means the end of the text, so SetSel(0, -1) selects everything.
  if (anchor < 0) anchor = length;
  if (caret < 0) caret = length;
  // The old range is invalidated before the members change and the new one after, so both the
  // highlight that goes and the one that comes are redrawn.
  InvalidateRange(m_selStart, m_selEnd, 0, false);
  // The caret keeps its side while the range is stored in ascending order: SetSel(7, 3) in a text
  // of 10 gives [3, 7) with the cursor at 3.
  m_cursor = std::min(caret, length);
  const int32_t lo = std::min(anchor, caret), hi = std::max(anchor, caret);
  if (lo < length) {
    m_selStart = lo;
    m_selEnd = std::min(hi, length);
  } else {
    m_selStart = m_selEnd = length;
  }
  m_blinkPhase = 0;
  InvalidateRange(m_selStart, m_selEnd, 0, false);
  UpdateLineImages();
  EnsureVisible(m_cursor);
  NotifySelectionChanged();
}

// --- Primitives -----------------------------------------------------------------------

void MGLSpriteEdit::SpliceText(int32_t from, int32_t to, const char16_t* units, size_t count) {
  // The string's replace needs a valid pointer even for a count of 0, hence the empty literal.
  // Only the text changes here; the caller must update the line table.
  m_text.replace(size_t(from), size_t(to - from), units ? units : u"", units ? count : 0);
}

void MGLSpriteEdit::ClearSelection(UndoRecord* record) {
  SyncLock lock(this);
  if (record) {
    record->start = record->end = m_selStart;
    // The removed text is appended, so the record should come in with empty text. For a plain
    // deletion start equals end: undoing it inserts the text at that point.
    record->text += GetRangeText(m_selStart, m_selEnd);
  }
  const int32_t start = m_selStart, end = m_selEnd;
  if (start < end) {
    // The invalidation runs while the old text and line table still agree, and is told the change
    // in length, here negative.
    InvalidateRange(start, end, start - end, true);
    SpliceText(start, end, nullptr, 0);
    UpdateLineTable(start, end - start, 0);
  }
  SetSel(start, start);
}

void MGLSpriteEdit::ReplaceSelection(const char16_t* text, UndoRecord* record) {
  SyncLock lock(this);
  ClearSelection(record);
  const size_t n = text ? SString::GetTextLength(text) : 0;
  const int32_t start = m_selStart;
  // Insertion is cut short where the text length would pass INT32_MAX, since positions are
  // int32_t.
  const int32_t inserted = int32_t(std::min<size_t>(n, size_t(INT32_MAX - TextLength())));
  if (inserted > 0) {
    InvalidateRange(start, m_selEnd, inserted, true);
    SpliceText(start, m_selEnd, text, size_t(inserted));
    UpdateLineTable(start, m_selEnd - start, inserted);
    UpdateLineImages();
  }
  SetSel(start + inserted, start + inserted);
  // ClearSelection has set start and the removed text; end now closes the inserted part, so the
  // record covers what has to be replaced on undo.
  if (record) record->end = start + inserted;
  m_preferredX = -1;
}

void MGLSpriteEdit::CopyText() {
  SyncLock lock(this);
  SString text;
  if (m_selStart < m_selEnd)
    text = GetSelText();
  else
    text = GetLineText(GetLineFromIndex(m_selStart), 0);
  UI::Clipboard::SetPlaneText(text.GetString());
}

void MGLSpriteEdit::CutText(UndoRecord* record) {
  SyncLock lock(this);
  // Copying must come first, as ClearSelection removes the text and collapses the selection.
  CopyText();
  ClearSelection(record);
}

void MGLSpriteEdit::PasteText(UndoRecord* record) {
  SyncLock lock(this);
  SString text;
  // Without clipboard text the selection stays as it is and the record is not filled in.
  if (!UI::Clipboard::GetPlaneText(text)) return;
  FilterInputText(text);
  ReplaceSelection(text.GetString(), record);
}

// --- Commands ---------------------------------------------------------------------------

void MGLSpriteEdit::DoClear() {
  SyncLock lock(this);
  // The read-only test belongs to the commands; ClearSelection and ReplaceSelection change the
  // text without asking.
  if (m_style.nEditFlags & flagReadOnly) return;
  auto* record = new UndoRecord;
  ClearSelection(record);
  // PushUndo takes ownership and drops the record if nothing was removed; the change notification
  // is sent either way.
  PushUndo(record);
  NotifyTextChanged();
}

void MGLSpriteEdit::DoCut() {
  SyncLock lock(this);
  if (m_style.nEditFlags & flagReadOnly) return;
  auto* record = new UndoRecord;
  CutText(record);
  PushUndo(record);
  NotifyTextChanged();
}

void MGLSpriteEdit::DoCopy() { CopyText(); }

void MGLSpriteEdit::DoPaste() {
  SyncLock lock(this);
  if (m_style.nEditFlags & flagReadOnly) return;
  auto* record = new UndoRecord;
  PasteText(record);
  PushUndo(record);
  NotifyTextChanged();
}

void MGLSpriteEdit::DoReplace(const char16_t* text) {
  SyncLock lock(this);
  if (m_style.nEditFlags & flagReadOnly) return;
  auto* record = new UndoRecord;
  // The text goes in as given: only pasting runs it through FilterInputText.
  ReplaceSelection(text, record);
  PushUndo(record);
  NotifyTextChanged();
}

// --- Undo stacks --------------------------------------------------------------------------

void MGLSpriteEdit::ClearStacks() {
  m_undoStack.clear();
  m_redoStack.clear();
}

void MGLSpriteEdit::PushUndo(UndoRecord* record) {
  if (!record) return;
  // Owned from the start, so the record is freed on the paths that discard or merge it.
  std::unique_ptr<UndoRecord> owned(record);
  SyncLock lock(this);
  // A change that neither removed nor inserted anything returns before the redo stack is cleared,
  // so redo stays possible.
  if (record->text.IsEmpty() && record->start == record->end) return;
  m_redoStack.clear();
  if (!m_undoStack.empty()) {
    auto* last = zsl_cast<UndoRecord>(m_undoStack.back().get());
    // Adjoining pure insertions become one entry: typing at 5 and then at 6 gives {5, 6} and {6,
    // 7}, merged to {5, 7}, so one undo removes both. A record that removed text is never merged.
    if (last && last->end == record->start && last->text.IsEmpty() && record->text.IsEmpty() &&
        last->start < last->end && record->start < record->end) {
      last->end = record->end;
      return;
    }
  }
  if (m_undoStack.size() > m_undoLimit)
    m_undoStack.erase(m_undoStack.begin(), m_undoStack.begin() + ptrdiff_t(m_undoStack.size() - m_undoLimit));
  m_undoStack.emplace_back(owned.release());
}

void MGLSpriteEdit::PushUndoObject(UndoObject* object) {
  if (!object) return;
  SyncLock lock(this);
  // A new change makes the undone ones meaningless, since their positions refer to the earlier
  // text. Objects pushed here are not merged with the entry below.
  m_redoStack.clear();
  if (m_undoStack.size() > m_undoLimit)
    m_undoStack.erase(m_undoStack.begin(), m_undoStack.begin() + ptrdiff_t(m_undoStack.size() - m_undoLimit));
  m_undoStack.emplace_back(object);
}

void MGLSpriteEdit::Undo() {
  SyncLock lock(this);
  // Read-only text is never changed, whoever asks.
  if ((m_style.nEditFlags & flagReadOnly) || m_undoStack.empty() || !m_undoStack.back()) return;
  // The entry is taken off the stack before it is applied, so it stays alive in the local even if
  // a notification sent by Apply touches the stacks.
  std::unique_ptr<UndoObject> entry = std::move(m_undoStack.back());
  m_undoStack.pop_back();
  // The inverse goes straight to the redo stack; PushUndo would clear that stack. If no inverse
  // comes back, the step cannot be redone.
  if (UndoObject* inverse = entry->Apply(this)) m_redoStack.emplace_back(inverse);
}

void MGLSpriteEdit::Redo() {
  SyncLock lock(this);
  if ((m_style.nEditFlags & flagReadOnly) || m_redoStack.empty() || !m_redoStack.back()) return;
  std::unique_ptr<UndoObject> entry = std::move(m_redoStack.back());
  m_redoStack.pop_back();
  // Here too PushUndo is avoided, so the remaining redo entries survive and the inverse is not
  // merged.
  if (UndoObject* inverse = entry->ApplyRedo(this)) m_undoStack.emplace_back(inverse);
}

// --- Input filter ----------------------------------------------------------------------------

void MGLSpriteEdit::FilterInputText(SString& text) {
  SyncLock lock(this);
  // The listener runs first, so what it puts into the text is still subject to the flags below.
  // The pointer to the units is fetched only afterwards, as the listener may replace the text.
  if (MGLSpriteEditListener* l = m_listener.Get()) l->OnFilterText(this, text);
  const uint32_t f = m_style.nEditFlags;
  std::u16string kept;
  const char16_t* units = text.GetString();
  for (uint32_t i = 0; i < text.GetTextLength(); ++i) {
    const char16_t ch = units[i];
    bool keep;
    // The number style outranks the other flags: just ASCII digits pass, with tabs and line breaks
    // dropped even where they are accepted.
    if (f & flagStyleNumber) {
      keep = ch >= u'0' && ch <= u'9';
    } else if (ch >= 128) {
      keep = !(f & flagDenyMBChar);
    } else if (ch == u'\t') {
      keep = (f & flagAcceptTab) != 0;
    } else if (ch == u'\r' || ch == u'\n') {
      // Tabs and line breaks are settled by their accept flags before flagDeny8BitChar is looked
      // at, so that flag does not remove them.
      keep = (f & flagAcceptReturn) != 0;
    } else if (f & flagDeny8BitChar) {
      keep = false;
    } else if (ch >= u'0' && ch <= u'9') {
      keep = !(f & flagDenyNumber);
    } else if ((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z')) {
      keep = !(f & flagDenyAlphabet);
    } else {
      keep = true;
    }
    if (keep) kept.push_back(ch);
  }
  text = SString(kept.data(), int32_t(kept.size()));
}

// --- Search and words --------------------------------------------------------------------------

bool MGLSpriteEdit::DoFindText(const char16_t* text, uint32_t flags) {
  SyncLock lock(this);
  // Searches from the selection's near edge, so a backward search starts before the match selected
  // last and a forward one behind it.
  return DoFindTextFrom((flags & findBackward) ? m_selStart : m_selEnd, text, flags);
}

namespace {

// The positions where pattern (n units) starts in the text, units compared
// after fold. Knuth-Morris-Pratt: the text's length plus the pattern's,
// whatever the two hold (a direct comparison at every candidate costs their
// product, hours for a long pattern of one repeated unit in a long text).
template <class Fold>
std::vector<bool> MatchStarts(const std::u16string& text, const char16_t* pattern, int64_t n, Fold fold) {
  const int64_t length = int64_t(text.size());
  std::vector<bool> starts(size_t(length), false);
  if (n <= 0 || n > length) return starts;
  // border[k]: the longest proper border of the pattern's first k + 1 units.
  std::vector<int64_t> border(size_t(n), 0);
  for (int64_t k = 1, b = 0; k < n; ++k) {
    while (b > 0 && fold(pattern[k]) != fold(pattern[b])) b = border[size_t(b - 1)];
    // For the pattern "abab" the borders are 0, 0, 1, 2: after a mismatch the comparison resumes
    // at the border instead of at the pattern's start.
    if (fold(pattern[k]) == fold(pattern[b])) ++b;
    border[size_t(k)] = b;
  }
  for (int64_t i = 0, matched = 0; i < length; ++i) {
    const char16_t unit = fold(text[size_t(i)]);
    while (matched > 0 && unit != fold(pattern[matched])) matched = border[size_t(matched - 1)];
    if (unit == fold(pattern[matched])) ++matched;
    if (matched == n) {
      starts[size_t(i + 1 - n)] = true;
      // Falling back to the border finds overlapping matches, "abab" in "ababab" at 0 and 2, and
      // keeps the next comparison from reading past the pattern.
      matched = border[size_t(matched - 1)];
    }
  }
  return starts;
}

}  // namespace

bool MGLSpriteEdit::DoFindTextFrom(int32_t index, const char16_t* text, uint32_t flags) {
  if (!text || !*text) return false;
  SyncLock lock(this);
  const int64_t length = TextLength();
  const int64_t n = SString::GetTextLength(text);
  const bool ignoreCase = (flags & findIgnoreCase) != 0;
  // Only ASCII letters are folded, a to A by subtracting 32; accented and full-width letters must
  // match exactly.
  auto fold = [ignoreCase](char16_t c) { return ignoreCase && c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  const std::vector<bool> starts = MatchStarts(m_text, text, n, fold);
  int64_t at = std::clamp<int64_t>(index, 0, length);
  for (;;) {
    // Whole words step by runs: backwards to the start of the run before
    // the index, forwards to the end of the run holding it (the next run's
    // start, where a word can begin).
    if (flags & findBackward) {
      if (at <= 0) return false;
      --at;
      if (flags & findWholeWord) {
        int32_t ws, we;
        GetWordRange(&ws, &we, int32_t(at));
        at = ws;
      }
    } else {
      if (at >= length) return false;
      if (flags & findWholeWord) {
        int32_t ws, we;
        GetWordRange(&ws, &we, int32_t(at));
        at = std::max<int64_t>(we, at + 1);
      } else {
        ++at;
      }
    }
    // The step may land on the end of the text, which has no entry in the table; the next round
    // then returns false.
    if (at >= length || !starts[size_t(at)]) continue;
    if (flags & findWholeWord) {
      int32_t ws, we;
      GetWordRange(&ws, &we, int32_t(at));
      // The run of one character class must equal the match exactly, so a pattern that mixes
      // classes, such as two words with a space, is never found as a whole word.
      if (ws != at || we != at + n) continue;
    }
    if (flags & findBackward)
      SetSel(int32_t(at + n), int32_t(at));
    else
      SetSel(int32_t(at), int32_t(at + n));
    return true;
  }
}

void MGLSpriteEdit::GetWordRange(int32_t* start, int32_t* end, int32_t index) {
  SyncLock lock(this);
  const int32_t length = TextLength();
  // An index outside the text yields the empty range at its end, so callers always get valid
  // positions.
  int32_t s = length, e = length;
  if (index >= 0 && index < length) {
    const int32_t c = GetCharClass(m_text[size_t(index)]);
    s = index;
    while (s > 0 && GetCharClass(m_text[size_t(s) - 1]) == c) --s;
    e = index + 1;
    while (e < length && GetCharClass(m_text[size_t(e)]) == c) ++e;
  }
  if (start) *start = s;
  if (end) *end = e;
}

int32_t MGLSpriteEdit::GetCharClass(char16_t ch) {
  if (ch <= 0x20) return 0;
  if (ch < 0x80) {
    static constexpr char16_t kClass2[] = u"!#$%&*+-./:=\\^`|~\x7F";
    static constexpr char16_t kClass3[] = u"\"'(),;<>[]{}";
    for (const char16_t* p = kClass2; *p; ++p)
      if (*p == ch) return 2;
    for (const char16_t* p = kClass3; *p; ++p)
      if (*p == ch) return 3;
    // Everything else in ASCII, including letters, digits and the underscore, shares one class, so
    // "foo_1(x)" splits into "foo_1", "(", "x" and ")".
    return 1;
  }
  if (ch == 0x3000) return 4;
  if (ch >= 0xFF11 && ch <= 0xFF5A) return 5;
  if (ch >= 0x3041 && ch <= 0x3093) return 6;
  if (ch >= 0x30A1 && ch <= 0x30F6) return 7;
  return IsProhibitedChar(ch) ? 8 : 9;
}

bool MGLSpriteEdit::IsProhibitedChar(char16_t ch) {
  const char16_t* set = m_style.text.context.strProhibition;
  // A unit of 0 is refused at once, as it ends the set and cannot be a member of it.
  if (!set || ch == 0) return false;
  for (; *set; ++set)
    if (*set == ch) return true;
  return false;
}

// --- Bookmarks -------------------------------------------------------------------------------

int32_t MGLSpriteEdit::BookmarkSearch(int32_t index) const {
  // Finds the first bookmark at or after the index; for indices 3, 7, 7, 12 a search for 7 gives 1
  // and one for 13 gives 4, the size. The list has to stay sorted by index for this to hold.
  int32_t lo = 0, hi = int32_t(m_bookmarks.size());
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (m_bookmarks[size_t(mid)]->index < index)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void MGLSpriteEdit::AddBookmark(Bookmark* bookmark) {
  if (!bookmark) return;
  SyncLock lock(this);
  const int32_t at = BookmarkSearch(bookmark->index);
  // Inserting at the lower bound keeps the list sorted; a bookmark with the same index as others
  // goes before them.
  m_bookmarks.emplace(m_bookmarks.begin() + at, bookmark);
}

int32_t MGLSpriteEdit::GetBookmarkCount() {
  SyncLock lock(this);
  return int32_t(m_bookmarks.size());
}

MGLSpriteEdit::Bookmark* MGLSpriteEdit::GetBookmark(int32_t position) {
  SyncLock lock(this);
  if (position < 0 || size_t(position) >= m_bookmarks.size()) return nullptr;
  return m_bookmarks[size_t(position)].get();
}

int32_t MGLSpriteEdit::FindBookmarkInRange(int32_t first, int32_t last) {
  SyncLock lock(this);
  for (size_t i = size_t(BookmarkSearch(first)); i < m_bookmarks.size(); ++i) {
    const int32_t index = m_bookmarks[i]->index;
    // The range is half-open, so a bookmark at last belongs to the next one; sorted order allows
    // stopping here.
    if (index >= last) break;
    if (index >= first) return int32_t(i);
  }
  return -1;
}

int32_t MGLSpriteEdit::FindBookmarkInLine(int32_t line) {
  SyncLock lock(this);
  if (line < 0 || size_t(line) >= m_lineStarts.size()) return -1;
  // A line spans from its own start to the start of the next, so a bookmark on a line's first
  // character counts for that line alone.
  return FindBookmarkInRange(GetLineIndex(line), GetLineIndex(line + 1));
}

int32_t MGLSpriteEdit::IndexOfBookmark(Bookmark* bookmark) {
  if (!bookmark) return -1;
  SyncLock lock(this);
  const int32_t at = BookmarkSearch(bookmark->index);
  // Several bookmarks may share an index, so the object itself is compared and not just its
  // position.
  for (int32_t i = at; size_t(i) < m_bookmarks.size() && m_bookmarks[size_t(i)]->index == bookmark->index; ++i)
    if (m_bookmarks[size_t(i)].get() == bookmark) return i;
  for (int32_t i = at - 1; i >= 0 && m_bookmarks[size_t(i)]->index == bookmark->index; --i)
    if (m_bookmarks[size_t(i)].get() == bookmark) return i;
  return -1;
}

void MGLSpriteEdit::RemoveBookmarkAt(int32_t position) {
  SyncLock lock(this);
  if (position < 0 || size_t(position) >= m_bookmarks.size()) return;
  m_bookmarks.erase(m_bookmarks.begin() + position);
}

void MGLSpriteEdit::RemoveAllBookmarks() {
  SyncLock lock(this);
  m_bookmarks.clear();
}

}  // namespace MirelGL
