// ETextEditSprite: the single- and multi-line text box of the old widgets.
//
// Invariants:
// - The text is a list of display lines; every line's start is the previous
//   line's start + its length, and a line feed (10) is the last character
//   of the line it ends. After a layout no line is empty except a lone one.
// - A position is an index into the whole text (0 .. text length); the
//   selection runs between anchor and caret (either may be the larger).
// - An edit with a model shows the model's text: text, selection and undo
//   operations go to the model (the end of the model chain), which updates
//   every view.
// - Advances come from the glyph cache (one entry per character code; the
//   glyph image is made on first draw). Tabs get their advance from the
//   layout when a tab width is set.
// - Undo records say: start..end was put in, text stood at start before.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "legacy/sprite/e_image_sprite.h"
#include "legacy/sprite/e_shape_sprite.h"
#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/widget/e_real_font_image.h"
#include "legacy/widget/zgl_widget_class.h"
#include "legacy/widget/zgl_widget_styles.h"
#include "simd/zgl_kernel_context.h"
#include "zsl/e_string.h"

class EStreamWideString;

// Edit flags.
constexpr int32_t ZGL_EDIT_RETURN = 0x1;
constexpr int32_t ZGL_EDIT_TAB = 0x2;
constexpr int32_t ZGL_EDIT_AUTO_INDENT = 0x4;
constexpr int32_t ZGL_EDIT_LINE_TAB_INDENT = 0x8;
constexpr int32_t ZGL_EDIT_READ_ONLY = 0x10;
constexpr int32_t ZGL_EDIT_DENY_ALPHABET = 0x1000;
constexpr int32_t ZGL_EDIT_DENY_NUMBER = 0x2000;
constexpr int32_t ZGL_EDIT_DENY_8BIT = 0x4000;
constexpr int32_t ZGL_EDIT_DENY_MBCHAR = 0x8000;

// Context menu and command ids.
constexpr uint32_t ZGL_EDIT_CMD_CLEAR = 0xE120;
constexpr uint32_t ZGL_EDIT_CMD_COPY = 0xE122;
constexpr uint32_t ZGL_EDIT_CMD_CUT = 0xE123;
constexpr uint32_t ZGL_EDIT_CMD_PASTE = 0xE125;
constexpr uint32_t ZGL_EDIT_CMD_SELECT_ALL = 0xE12A;
constexpr uint32_t ZGL_EDIT_CMD_UNDO = 0xE12B;
constexpr uint32_t ZGL_EDIT_CMD_REDO = 0xE12C;

// The 42 characters a text edit line may not begin with.
extern const char16_t kEditLineStartForbiddenChars[];

class ETextEditSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(ETextEditSprite, ESpriteInterface)
 public:
  struct ELineInf {
    std::u16string text;
    std::vector<int32_t> advances;  // one per character
    int32_t start = 0;
    int32_t width = 0;
    int32_t Length() const { return int32_t(text.size()); }
    bool EndsWithLineFeed() const { return !text.empty() && text.back() == u'\n'; }
  };
  struct EUndoInf {
    int32_t start = 0, end = 0;
    std::u16string text;
  };
  using TickSource = uint32_t (*)();

  ETextEditSprite();
  ~ETextEditSprite() override;

  // Setup.
  int32_t CreateEdit(const ZGL_EDIT_STYLE* style);
  int32_t ApplyEditStyle(const ZGL_EDIT_STYLE* style);
  void SetEditFlags(int32_t flags);
  int32_t GetEditFlags() const { return m_nFlags; }
  void SetLimit(int32_t limit) { m_nLimit = limit; }
  int32_t GetLimit() const { return m_nLimit; }
  bool IsMultiLine() const { return m_nKind != 0; }
  void SetTabWidth(int32_t width);
  void SetWordWrap(int32_t wrap);
  void SetLeftSpace(int32_t space);
  void SetUndoLimit(int32_t limit) { m_nUndoLimit = limit; }
  int32_t GetLineHeight() const;
  const char16_t* GetLineStartForbidden() const { return m_wstrForbidden.GetString(); }
  void SetLineStartForbidden(const char16_t* table);
  bool IsLineStartForbidden(char16_t code) const;
  void EnableCaret(bool enable);
  void AttachView(ETextEditSprite* view);
  void DetachView(ETextEditSprite* view);
  // Reads the "option" child of a command element, then the base reading.
  void ReadInterfaceDescription(const EDescription* command) override;

  // ESpriteInterface.
  const char16_t* GetText() override;
  void SetText(const char16_t* text) override;
  void SetFontName(const char16_t* face) override;
  void SetInterfaceFlags(uint32_t flags) override;
  bool HitTest(int32_t x, int32_t y) override;
  bool OnSetCursor(int32_t x, int32_t y) override;
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  bool OnRButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  bool OnTimerMessage(uint32_t id) override;
  bool OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void OnSetFocus() override;
  void OnKillFocus() override;

  // Words and classes.
  virtual int32_t GetWordRange(const ELineInf* line, int32_t index, int32_t* start, int32_t* end);
  virtual int32_t GetCharClass(char16_t code);
  // Drawing.
  virtual void RedrawAllLines(bool views);
  virtual void RedrawLine(int32_t line, bool views);
  // Text.
  virtual EWideString* GetEditText(EWideString* out);
  virtual void SetEditText(const char16_t* text);
  virtual void GetSelection(int32_t* anchor, int32_t* caret);
  virtual void SetSelection(int32_t anchor, int32_t caret);
  virtual EWideString* GetSelectedText(EWideString* out);
  virtual EWideString* GetTextRange(EWideString* out, int32_t a, int32_t b);
  virtual bool CanCopy();
  virtual bool CanCut();
  virtual bool CanPaste();
  virtual void Clear();
  virtual void RemoveSelection(EUndoInf* record);
  virtual void Cut();
  virtual void CutTo(EUndoInf* record);
  virtual void Copy();
  virtual void CopyToClipboard();
  virtual void Paste();
  virtual int32_t PasteFrom(EUndoInf* record);
  virtual void InsertText(const char16_t* text);
  virtual void ReplaceSelection(const char16_t* text, EUndoInf* record);
  virtual bool CanUndo();
  virtual void Undo();
  virtual bool CanRedo();
  virtual void Redo();
  virtual void Reflow(int32_t firstLine, bool redraw);
  virtual void OnLineLaidOut(ELineInf* line);
  virtual void OnScrolled();
  virtual void OnLayoutChanged();

  void AddUndo(EUndoInf* record);
  // As AddUndo, but never joined to the step before (the auto indent after
  // a line feed is a step of its own).
  void AddUndoStep(EUndoInf* record);
  void UpdateSelection(int32_t anchor, int32_t caret);
  // Queries, answered by the model.
  const ELineInf* GetLine(int32_t line);
  int32_t GetLineCount();
  int32_t GetLineLength(int32_t line);
  EWideString* GetLineText(EWideString* out, int32_t line);
  int32_t GetLineStart(int32_t line);
  int32_t GetTextLength();
  int32_t GetLineOf(int32_t position);
  int32_t GetCaretX(int32_t position);
  int32_t GetMaxLineWidth();
  int32_t* GetScrollPosition(int32_t out[2]);
  void SetScrollPosition(int32_t x, int32_t topLine);
  int32_t PositionFromPoint(int32_t x, int32_t y);
  int32_t PositionInLine(int32_t line, int32_t x);
  // Start of the match of pattern (the stream's usage patterns) from
  // position from, forwards for direction >= 0; -1 when none.
  int32_t FindText(const char16_t* pattern, int32_t from, int32_t direction, int32_t* matchEnd,
                   EStreamWideString* stream);
  void UpdateWindowNow();
  // A committed composition text of bytes bytes (UTF-16); only a positive,
  // even count is taken. False for a read-only edit (not handled).
  bool InsertCompositionResult(const char16_t* text, int32_t bytes);

  // The composition window's top-left in the edit's own space for the
  // caret at (line, x); pure, so it can be checked without a window.
  // centred: at composition start the text is centred in the line.
  static ZGL_POINT CompositionPoint(int32_t textLeft, int32_t textTop, int32_t caretX, int32_t caretLine,
                                    int32_t topLine, int32_t lineHeight, int32_t fontHeight, bool centred);

  // State for tests and owners.
  int32_t GetUndoCount() const { return int32_t(Model()->m_undo.size()); }
  int32_t GetRedoCount() const { return int32_t(Model()->m_redo.size()); }
  ZGL_RECT GetCaretRectangle() const { return m_caretRect; }
  int32_t GetCaretTransparency() const { return m_caret.GetTransparency(); }
  bool IsCaretShown() const { return m_caret.IsVisibleFlag(); }
  bool IsComposing() const { return m_bComposing; }
  int32_t GetDragMode() const { return m_nDragMode; }
  int32_t GetPendingLeadByte() const { return m_nPendingLead; }
  const ZGL_IMAGE_INFO* GetTextImage() { return m_textSprite.GetInfo(); }
  EImageSprite& GetTextSprite() { return m_textSprite; }
  const LOGFONTA& GetEditFont() const { return m_editFont; }
  ETextEditSprite* GetModel() const { return m_pModel; }
  size_t GetViewCount() const { return m_views.size(); }
  // Keys down for the key handlers (bit 0x80 = down); tests replace it.
  using KeyStateSource = int16_t (*)(int32_t key);
  static void SetKeyStateSource(KeyStateSource source);
  static void SetTickSource(TickSource source);
  // The last context menu built (item ids and enabled states).
  struct MenuItem {
    uint32_t id;
    bool enabled;
  };
  const std::vector<MenuItem>& GetLastMenu() const { return m_lastMenu; }

 protected:
  struct ECharacterBuffer {
    EImageSprite* glyph = nullptr;  // owned; null until drawn or when empty
    bool rendered = false;
    int32_t advance = 0;
    ZGL_POINT at{0, 0};
  };

  ETextEditSprite* Model();
  const ETextEditSprite* Model() const;
  int32_t CreateEditImages(const ZGL_EDIT_STYLE* style);
  ECharacterBuffer& Glyph(char16_t code);
  void RenderCharacter(char16_t code, ECharacterBuffer& buffer);
  void ClearGlyphCache();
  bool Accepts(char16_t c) const;
  void AppendLine(const std::u16string& paragraph);
  // Within +-2^20 whatever the style says (sums with positions stay in range).
  int32_t ImeFontHeight() const { return std::clamp(m_imeFont.lfHeight, -(1 << 20), 1 << 20); }
  int32_t TextImageWidth();
  int32_t TextImageHeight();
  void SetCaretRect(const ZGL_RECT& rect);
  void ShowCaret();
  void InsertStep(const std::u16string& text);
  // Whether text put in place of from..to stays within the limit.
  bool FitsLimit(int32_t from, int32_t to, const std::u16string& text);
  static uint32_t Now();  // the tick source
  // The window of the window sprite above, else of the last message.
  uintptr_t WindowHandle();
  bool HandleKey(uint32_t key);
  bool HandleChar(uint32_t byte);
  bool HandleImeChar(uint32_t code);
  void HandleStartComposition(uintptr_t window);
  void MoveCompositionWindow();
  bool HandleCommand(uint32_t id);
  void BlockIndent(bool unindent);
  void LineUp(uint32_t key, bool shift, bool ctrl);
  void LineDown(uint32_t key, bool shift, bool ctrl);
  void MoveTo(int32_t position, bool shift);
  // The code unit at a position (0 past the end), and the position one
  // character on (step 1) or back (-1), a surrogate pair counted as one.
  char16_t CharAt(int32_t position);
  int32_t CharacterStep(int32_t from, int32_t step);
  int32_t WordLeft();
  int32_t WordRight();
  void SelectWordAt(int32_t p, bool extendFromAnchor);
  ZGL_RECT TextRect();
  bool InText(int32_t localX, int32_t localY);

  int32_t m_nKind = 0;
  int32_t m_nFlags = 0;
  int32_t m_nLimit = 0;
  ETextEditSprite* m_pModel = nullptr;
  std::vector<ETextEditSprite*> m_views;
  EImageSprite m_frameSprite;
  EImageSprite m_textSprite;
  std::vector<ELineInf> m_lines;
  EWideString m_wstrTextCopy;
  ERealFontImage m_fontImage;
  PaintKernelTable* m_pPaint = nullptr;  // made on first drawing
  std::map<char16_t, ECharacterBuffer> m_glyphs;
  LOGFONTA m_editFont;
  LOGFONTA m_imeFont;
  uint32_t m_nTextColour = 0, m_nSelectedColour = 0, m_nHighlightColour = 0;
  int32_t m_nTabWidth = 0;
  int32_t m_nWidestLine = 0;
  int32_t m_nWordWrap = -1;
  int32_t m_nPageLines = 8;
  int32_t m_nLeftSpace = 0;
  int32_t m_nHScroll = 0, m_nTopLine = 0;
  ERectangleSprite m_caret;
  ZGL_RECT m_caretRect{0, 0, -1, -1};
  int32_t m_nCaretWidth = 0, m_nCaretHeight = 0, m_nCaretInterval = 0;
  int32_t m_nAnchor = 0, m_nCaret = 0;
  int32_t m_nUndoLimit = 256;
  std::vector<EUndoInf> m_undo, m_redo;
  std::vector<MenuItem> m_lastMenu;
  int32_t m_nDragMode = 0;
  uint32_t m_nLastDragTick = 0;
  ZGL_POINT m_dragPoint{0, 0};  // the last pointer position of a drag (parent space)
  bool m_bNoMerge = false;
  bool m_bFocused = false, m_bCaretEnabled = true, m_bComposing = false;
  int32_t m_nPendingLead = 0;
  uint32_t m_nBlinkStart = 0;
  uintptr_t m_window = 0;  // the window of the last message handled
  EWideString m_wstrForbidden;
  EWideString m_wstrCursorName;
};
