// MGLSpriteEdit: the text-editing sprite. It holds one UTF-16 text, lays
// it out line by line through the letterer, keeps a caret, a selection,
// undo and redo stacks and bookmarks, and reports changes to a listener.
//
// Invariants (all under the sprite's recursive sync lock; listeners are
// called while it is held):
//  - m_lineStarts[0] == 0 and it holds the index after every line break
//    (CR, LF, or CR LF as one), ascending; rebuilt after every text change;
//  - 0 <= m_selStart <= m_selEnd <= text length, m_cursor is one of them;
//  - m_lineImages are in text order, each showing one logical line from its
//    `start` on; a dirty image is laid out again by the next pass;
//  - m_bookmarks are sorted by index;
//  - the style's face pointers point at m_fontFace / m_imeFontFace, its
//    prohibition pointer at the default set or m_prohibition, and the
//    gradation pointers of its two decorations at m_gradationText /
//    m_gradationSel or nowhere (callers' texts and colours are copied);
//  - RowPitch() >= 1 whatever the style holds.
//
// Edit style stream form (216 bytes, little-endian, 32-bit layout): the
// 136-byte text parameter of the text sprite, then nEditFlags,
// nCaretWidth, nCaretBlinkInterval, rgbaCaretColor, rgbaSelBackColor, the
// 48-byte selected-text decoration and the IME font {styles, size, face}.
// The three pointer words (12, 84, 212) are written 0 and never trusted.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_letterer.h"
#include "common/mirelgl/window/mgl_window_menu.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MSystem {
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class MGLSpriteEdit;

class MGLSpriteEditListener : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLSpriteEditListener, MSystem::SObject)
 public:
  MGLSpriteEditListener() = default;
  virtual void OnTextChanged(MGLSpriteEdit* edit);
  virtual void OnSelectionChanged(MGLSpriteEdit* edit);
  virtual void OnScrollChanged(MGLSpriteEdit* edit);
  // May change the text about to be inserted.
  virtual void OnFilterText(MGLSpriteEdit* edit, MSystem::SString& text);
};

class MGLSpriteEdit : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteEdit, MGLSprite)
 public:
  // Edit flags (nEditFlags).
  enum : uint32_t {
    flagSingleLine = 0,
    flagMultiLine = 0x1,
    flagLineWrap = 0x2,
    flagAcceptReturn = 0x10,
    flagAcceptTab = 0x20,
    flagAutoIndent = 0x40,
    flagMultiLineTab = 0x80,
    flagReadOnly = 0x100,
    flagDenyAlphabet = 0x1000,
    flagDenyNumber = 0x2000,
    flagDeny8BitChar = 0x4000,
    flagDenyMBChar = 0x8000,
    flagStyleNumber = 0x10000,
    flagStylePassword = 0x20000,
    flagColumnCaret = 0,
    flagUnderbarCaret = 0x100000,
    flagUseIMEFont = 0x10000000,
    flagDefault = 0x33,
  };
  // DoFindText flags.
  enum : uint32_t { findBackward = 1, findIgnoreCase = 2, findWholeWord = 4 };

  struct FlagKeyword {
    const char16_t* keyword;
    uint32_t bit;
  };
  static const FlagKeyword kFlagKeywords[16];

  struct EditStyle {
    static constexpr size_t kStreamSize = 216;
    static constexpr size_t kOffsetFlags = 136;
    static constexpr size_t kOffsetDecoSel = 156;
    static constexpr size_t kOffsetIMEFont = 204;

    MGLSpriteText::TextParameter text;
    uint32_t nEditFlags = flagDefault;
    int32_t nCaretWidth = 2;
    int32_t nCaretBlinkInterval = 1000;
    uint32_t rgbaCaretColor = 0xFFFFFFFF;
    uint32_t rgbaSelBackColor = 0xFFFFFFFF;
    MGLLetterer::Decoration decoSel;
    MGLFontStyle fontIME{0, 16, MGLFontStyle::StandardFont};

    EditStyle();
    void Write(uint8_t out[kStreamSize]) const;
    // Leaves the three pointers as they are.
    void Read(const uint8_t in[kStreamSize]);
    // Brings sizes, pitches and caret values into the ranges the layout
    // works with.
    void Clamp();
  };

  // An entry of the undo or redo stack.
  class UndoObject : public ZSLObject {
    ZSL_DECLARE_CLASS(UndoObject, ZSLObject)
   public:
    UndoObject() = default;
    // Applies the entry; the inverse entry (the caller's), or null.
    virtual UndoObject* Apply(MGLSpriteEdit* edit) = 0;
    virtual UndoObject* ApplyRedo(MGLSpriteEdit* edit) { return Apply(edit); }
  };

  // Replace [start, end) with text.
  class UndoRecord : public UndoObject {
    ZSL_DECLARE_CLASS(UndoRecord, UndoObject)
   public:
    UndoRecord() = default;
    UndoRecord(int32_t s, int32_t e, const MSystem::SString& t) : start(s), end(e), text(t) {}
    UndoRecord(const UndoRecord& other) : UndoObject(), start(other.start), end(other.end), text(other.text) {}
    UndoObject* Apply(MGLSpriteEdit* edit) override;

    int32_t start = 0;
    int32_t end = 0;
    MSystem::SString text;
  };

  class Bookmark : public ZSLObject {
    ZSL_DECLARE_CLASS(Bookmark, ZSLObject)
   public:
    Bookmark() = default;
    explicit Bookmark(int32_t i) : index(i) {}
    int32_t index = 0;
  };

  struct GlyphBox {
    int32_t x = 0, y = 0, w = 0, h = 0;
  };

  // A laid-out logical line (from `start` on) and its picture.
  class LineImage : public MGLImage {
   public:
    LineImage() = default;
    // Duplicates the picture; the per-character colours start empty.
    LineImage(const LineImage& other);
    LineImage& operator=(const LineImage&) = delete;

    // x + w of the last glyph box; 0 without boxes.
    int32_t GetRightEdge() const;
    // The box at a position relative to the picture; false past the last.
    bool GetGlyphBox(uint32_t position, GlyphBox* box) const;
    uint32_t GetLaidCount() const { return uint32_t(glyphBoxes.size()); }

    uint32_t backColor = 0;
    int32_t x = 0, y = 0;
    int32_t imageX = 0, imageY = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool dirty = false;
    uint32_t start = 0;
    int32_t selStartInLine = 0, selEndInLine = 0;
    std::vector<GlyphBox> glyphBoxes;
    std::vector<uint32_t> glyphBackColors;
  };

  MGLSpriteEdit();
  MGLSpriteEdit(const MGLSpriteEdit& other);
  MGLSpriteEdit& operator=(const MGLSpriteEdit&) = delete;
  ~MGLSpriteEdit() override;

  // ---- New virtual operations, in slot order ----
  virtual int32_t GetCursorIndex();
  virtual void GetSel(int32_t* start, int32_t* end);
  virtual void SetSel(int32_t anchor, int32_t caret);
  virtual MSystem::SString GetSelText();
  virtual MSystem::SString GetRangeText(int32_t start, int32_t end);
  virtual bool CanCopyText();
  virtual bool CanCutText();
  virtual bool CanPasteText();
  virtual void DoClear();
  virtual void ClearSelection(UndoRecord* record);
  virtual void DoCut();
  virtual void CutText(UndoRecord* record);
  virtual void DoCopy();
  virtual void CopyText();
  virtual void DoPaste();
  virtual void PasteText(UndoRecord* record);
  virtual void DoReplace(const char16_t* text);
  virtual void ReplaceSelection(const char16_t* text, UndoRecord* record);
  virtual bool CanUndo();
  virtual void Undo();
  virtual bool CanRedo();
  virtual void Redo();
  virtual bool DoFindText(const char16_t* text, uint32_t flags);
  virtual bool DoFindTextFrom(int32_t index, const char16_t* text, uint32_t flags);
  virtual void OnLayoutLine(uint32_t glyphCount, const char16_t* lineText, uint32_t lineStart);
  virtual uint32_t GetLineBackColor(LineImage* lineImage, uint32_t lineStart, int32_t lineIndex);
  virtual void GetRunStyle(MGLLetterer::Decoration* decoration, uint32_t* backColor, int32_t* runEnd,
                           const LineImage* lineImage, const std::u16string& lineText, int32_t runStart);
  virtual void OnPrepareLineImage(MGLSize* size, MGLPoint* offset, LineImage* lineImage, const char16_t* lineText);
  virtual void OnDrawLineImage(LineImage* lineImage, const char16_t* lineText);
  virtual int32_t GetCharClass(char16_t ch);
  virtual bool IsProhibitedChar(char16_t ch);
  virtual void FilterInputText(MSystem::SString& text);

  // ---- Overridden sprite operations ----
  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void UpdateFrame(uint32_t msecElapsed) override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  bool IsHitSprite(double x, double y) override;
  bool GetText(MSystem::SString* text) override;
  void SetText(const char16_t* text) override;
  void SetTextFont(const char16_t* face, int32_t size) override;
  int32_t InvokeCommand(MSystem::SXMLDocument* element) override;
  const char* GetScriptClassName() override;

  // ---- Model ----
  MSystem::SString GetText();
  void SetEditStyle(const EditStyle& style);
  EditStyle GetEditStyle();
  void SetInputPrompt(const char16_t* text);
  const MSystem::SString& GetInputPrompt() const { return m_inputPrompt; }
  void SetListener(MSystem::SObject* listener);
  MGLSpriteEditListener* GetListener();
  const MSystem::SString& GetFontFace() const { return m_fontFace; }
  const MSystem::SString& GetIMEFontFace() const { return m_imeFontFace; }
  // Form readers; 0, or 1 without an element.
  static int32_t ReadEditStyle(EditStyle* style, MSystem::SString* fontFace, MSystem::SString* imeFontFace,
                               MSystem::SXMLDocument* element);
  static int32_t ReadEditStyleOld(EditStyle* style, MSystem::SString* fontFace, MSystem::SString* imeFontFace,
                                  MSystem::SXMLDocument* element);

  // ---- Lines ----
  int32_t GetLineCount();
  int32_t GetLineIndex(int32_t line);
  int32_t GetLineLength(int32_t line);
  int32_t GetLength();
  MSystem::SString GetLineText(int32_t line, int32_t offset);
  int32_t GetLineFromIndex(int32_t index);
  void RebuildLineTable();
  // The table after [from, from + removed) became `inserted` units: only
  // the lines around the change are scanned again.
  void UpdateLineTable(int32_t from, int32_t removed, int32_t inserted);
  const std::vector<uint32_t>& GetLineStarts() const { return m_lineStarts; }

  // ---- Layout, scrolling, drawing ----
  void UpdateLineImages();
  void InvalidateRange(int32_t first, int32_t last, int32_t delta, bool textChanged);
  void InvalidateLine(int32_t line);
  void DropLineImages();
  bool GetCharRect(MGLImageRect* rect, int32_t index);
  int32_t IndexFromPoint(int32_t x, int32_t y);
  MGLPoint GetCharPosFromIndex(int32_t index);
  int32_t GetLineRowCount(int32_t line);
  int32_t GetCharAdvance(int32_t glyphAdvance);
  int32_t GetMaxLineWidth();
  // The line pitch, else the font size; never below 1 (16 when both are
  // unusable).
  int32_t GetLineHeight() { return RowPitch(); }
  void GetScrollPos(int32_t* x, int32_t* line, int32_t* rowOffset);
  void SetScrollPos(int32_t x, int32_t line, int32_t charOffset, int32_t pixelOffset);
  void ScrollDeltaVertical(int32_t rows);
  void EnsureVisible(int32_t index);
  bool GetCaretRect(MGLImageRect* rect);
  uint32_t GetLineImageCount() const { return uint32_t(m_lineImages.size()); }
  const LineImage* GetLineImageAt(uint32_t i) const { return i < m_lineImages.size() ? m_lineImages[i].get() : nullptr; }
  int32_t GetBlinkPhase() const { return m_blinkPhase; }
  void SetBlinkPhase(int32_t phase) { m_blinkPhase = phase; }

  // ---- Undo ----
  void PushUndo(UndoRecord* record);
  void PushUndoObject(UndoObject* object);
  UndoObject* GetLastUndoObject();
  uint32_t GetUndoCount() const { return uint32_t(m_undoStack.size()); }
  uint32_t GetRedoCount() const { return uint32_t(m_redoStack.size()); }

  // ---- Words ----
  void GetWordRange(int32_t* start, int32_t* end, int32_t index);

  // ---- Bookmarks (owned once added) ----
  void AddBookmark(Bookmark* bookmark);
  int32_t GetBookmarkCount();
  Bookmark* GetBookmark(int32_t position);
  int32_t FindBookmarkInLine(int32_t line);
  int32_t FindBookmarkInRange(int32_t first, int32_t last);
  int32_t IndexOfBookmark(Bookmark* bookmark);
  void RemoveBookmarkAt(int32_t position);
  void RemoveAllBookmarks();

  // ---- User input (mglx_sprite_edit_input.cpp) ----
  // Key events: the second code sits below the modifier bits.
  static constexpr uint64_t kSecondCodeMask = 0xFFFF;
  static constexpr uint64_t modifierShift = 0x100000;
  static constexpr uint64_t modifierCtrl = 0x200000;
  static constexpr uint32_t kContextMenuItemCount = 8;
  // The context menu's entries as the state stands (disabled ones marked).
  void GetContextMenuItems(MGLWindowMenu::MenuItemDefinition items[kContextMenuItemCount]);
  // The menu of the last right-button release; null when none.
  MGLWindowMenu* GetContextMenu() const { return m_menu.get(); }
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  const char* GetCursorAt(double x, double y, uint64_t flags) override;
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;
  bool OnLButtonDblClk(double x, double y, uint64_t flags) override;
  bool OnRButtonDown(double x, double y, uint64_t flags) override;
  bool OnRButtonUp(double x, double y, uint64_t flags) override;
  bool OnKeyDown(uint64_t vkey, uint64_t flags) override;
  bool OnKeyUp(uint64_t vkey, uint64_t flags) override;
  bool OnChar(uint32_t code) override;
  bool OnStartComposition(MGLSpriteKeyListener::StartComposition* start) override;
  bool OnEndComposition() override;
  bool OnComposition(const MGLSpriteKeyListener::CompositionString* composition) override;
  bool ExecuteFocusCommand(const char16_t* command, uint64_t param, uint64_t code) override;
  // The platform text dialog for an edit sprite (a stock thread's job; the
  // request is freed here).
  static void InputDialogProcedure(void* request);

  static constexpr uint32_t kDefaultUndoLimit = 256;
  static constexpr int32_t kFallbackRowPitch = 16;

 private:
  void Repoint();
  int32_t RowPitch() const;
  int32_t FontSize() const;
  int32_t TextLength() const { return int32_t(m_text.size()); }
  MGLSize ViewSize();
  void NotifyTextChanged();
  void NotifySelectionChanged();
  void NotifyScrollChanged();
  void ClearStacks();
  // Replaces [from, to) by the units; no bookkeeping.
  void SpliceText(int32_t from, int32_t to, const char16_t* units, size_t count);
  // Lays out one line image; returns it or null.
  LineImage* LayoutLine(MGLFontObject* font, MGLLetteringContext* context, int32_t line, uint32_t start);
  void ComputeLineSelection(const LineImage& image, int32_t* s, int32_t* e) const;
  // First position whose bookmark index is >= index (bisection).
  int32_t BookmarkSearch(int32_t index) const;
  // The measuring path of GetCharPosFromIndex.
  MGLPoint MeasureCharPos(int32_t index);

  MSystem::SSmartReference<MGLSpriteEditListener> m_listener;
  MSystem::SString m_fontFace;
  MSystem::SString m_imeFontFace;
  MSystem::SString m_prohibition;
  MGLLetterer::GradationCopy m_gradationText;
  MGLLetterer::GradationCopy m_gradationSel;
  EditStyle m_style;
  MSystem::SString m_inputPrompt;
  std::u16string m_text;
  std::vector<uint32_t> m_lineStarts{0};
  std::vector<std::unique_ptr<Bookmark>> m_bookmarks;
  std::vector<std::unique_ptr<LineImage>> m_lineImages;
  int32_t m_topLine = 0;
  int32_t m_topLineOffset = 0;
  int32_t m_scrollX = 0;
  int32_t m_scrollY = 0;
  int32_t m_selStart = 0;
  int32_t m_selEnd = 0;
  int32_t m_cursor = 0;
  int32_t m_preferredX = -1;
  std::vector<std::unique_ptr<UndoObject>> m_undoStack;
  std::vector<std::unique_ptr<UndoObject>> m_redoStack;
  uint32_t m_undoLimit = kDefaultUndoLimit;
  int32_t m_blinkPhase = 0;
  bool m_dragging = false;
  bool m_wordDrag = false;
  bool m_dragMoved = false;
  int32_t m_dragAnchor = 0;
  int32_t m_dragAnchorEnd = 0;
  // Deletes the context menu after whatever its window's UI thread still
  // has queued for it (a posted pop-up), so no pop-up outlives its menu.
  void DisposeMenu();
  std::unique_ptr<MGLWindowMenu> m_menu;
  MSystem::SSmartReference<MGLAbstractWindow> m_menuWindow;
};

}  // namespace MirelGL
