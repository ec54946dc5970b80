// EListViewSprite: lines of text columns drawn into the list's own image,
// four visual states per line, single or multiple selection, vertical
// scrolling by lines and horizontal scrolling by pixels.
// EComboListSprite: a text edit with an optional drop button and an
// optional list part (list view, frame, scroll bar), shown always or
// dropped down.
//
// Invariants: a line's state is its bits (1 under the cursor, 2 selected)
// and picks one of the four state styles; a line height of 0 or less means
// the list's line height, which is never below 1 (a style without one takes
// its font's height). The cursor and anchor lines are -1 or line indexes.
// The list's image is painted again after every change it shows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "legacy/sprite/e_sprite_interface.h"
#include "legacy/widget/e_font_object.h"
#include "legacy/widget/zgl_widget_class.h"
#include "legacy/widget/zgl_widget_styles.h"

class ETextEditSprite;
class EButtonSprite;
class EStaticFrameSprite;
class EScrollBarSprite;

// List view notifications (the first parameter).
constexpr int32_t ZGL_LIST_SELECTED = 0, ZGL_LIST_CLICKED = 2, ZGL_LIST_DOUBLE_CLICKED = 3;
// Line state bits.
constexpr int32_t ZGL_LINE_FOCUS = 1, ZGL_LINE_SELECTED = 2;

class EListViewSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(EListViewSprite, ESpriteInterface)
 public:
  struct ELine {
    int32_t icon = -1;
    int32_t state = 0;
    int32_t height = 0;
    // Column texts; a missing text is allowed (false in present).
    std::vector<std::u16string> texts;
    std::vector<bool> present;
    const char16_t* Text(int32_t column) const {
      return column >= 0 && size_t(column) < texts.size() && present[size_t(column)] ? texts[size_t(column)].c_str()
                                                                                    : nullptr;
    }
    // Code unit order of a column's texts; a missing text sorts first.
    int32_t Compare(const ELine* other, int32_t column) const;
  };

  // How far one call may grow the lines or columns past their end; an
  // index beyond is refused (the list stays as it is).
  static constexpr int32_t kMaxGrowth = 1 << 16;

  EListViewSprite();
  ~EListViewSprite() override;

  int32_t CreateListView(const ZGL_LIST_VIEW_STYLE* style);
  // Lines (the list grows to the index when needed).
  void InsertLine(int32_t index, ELine* line);
  int32_t SetItem(const char16_t* text, int32_t line, int32_t column, int32_t icon);
  void SetItemText(int32_t line, int32_t column, const char16_t* text);
  const char16_t* GetLineText(int32_t line) const;
  ELine* GetLine(int32_t index) const;
  int32_t GetLineCount() const { return int32_t(m_lines.size()); }
  int32_t GetLineHeight(int32_t index) const;
  // The list's own line height (the style's, or its font's when none).
  int32_t GetDefaultLineHeight() const { return m_nLineHeight; }
  void SetColumnWidth(int32_t column, int32_t width);
  int32_t GetColumnWidth(int32_t column) const;
  int32_t GetColumnCount() const { return int32_t(m_columns.size()); }
  int32_t GetColumnX(int32_t column) const;
  void InsertIconImage(int32_t index, ZGL_IMAGE_INFO* image);
  void ClearIconImages() { m_icons.clear(); }
  void SelectLine(int32_t index);
  int32_t GetSelectedCount() const;
  int32_t GetNextSelected(int32_t from) const;
  // order >= 0: descending by the column's text; < 0 ascending. Lines of
  // equal texts keep their order.
  void SortLines(int32_t order, int32_t column);
  void EnsureVisible(int32_t index);
  int32_t LineAtY(int32_t y) const;
  ZGL_RECT* GetLineRectangle(ZGL_RECT* out, int32_t index) const;
  int32_t GetCursorLine() const { return m_nCursor; }
  int32_t GetTopLine() const { return m_nTopLine; }
  // The longest prefix of text (cut at its first line feed) no wider than
  // room for the state's font; found by halving.
  int32_t FitCellText(int32_t state, const std::u16string& text, int32_t room);
  int32_t MeasureCellText(int32_t state, const std::u16string& text);

  virtual void PaintLine(ELine* line, int32_t index, int32_t y);
  virtual int32_t CompareLines(ELine* a, ELine* b, int32_t column);

  void SetFontName(const char16_t* face) override;
  bool HitTest(int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
  bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y) override;
  bool OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  int32_t GetPosition() override { return m_nTopLine; }
  void SetPosition(int32_t position) override;
  int32_t GetRange() override { return GetLineCount(); }
  void SetRange(int32_t) override {}
  int32_t GetScrollPosition() override { return m_nHScroll; }
  void SetScrollPosition(int32_t position) override;
  int32_t GetScrollRange() override;
  void SetScrollRange(int32_t) override {}

  // Paints every visible line into the image.
  void Repaint();
  // Repaint after a change of the lines from index on, skipped when none
  // of them is shown.
  void RepaintFrom(int32_t index);
  const ZGL_LIST_VIEW_STYLE& GetStyle() const { return m_style; }

 protected:
  void Notify(int32_t kind, int32_t line) { PostCommand(this, kind, line, 0, false); }
  void SetCursorLine(int32_t line);
  int32_t VisibleLines() const;

  std::vector<std::unique_ptr<ELine>> m_lines;
  std::vector<int32_t> m_columns;
  std::vector<ZGL_IMAGE_INFO*> m_icons;
  ZGL_LIST_VIEW_STYLE m_style;
  struct FontDeleter {
    void operator()(EFontObject* f) const { delete f; }
  };
  std::unique_ptr<EFontObject, FontDeleter> m_fonts[ZGL_LIST_STATE_COUNT];
  int32_t m_nLineHeight = 16;
  int32_t m_nHScroll = 0, m_nTopLine = 0, m_nCursor = -1, m_nAnchor = -1;
  // False once the list is deleted; held by handlers across notifications.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Combo types.
constexpr int32_t ZGL_COMBO_ALWAYS_SHOWN = 0, ZGL_COMBO_DROP_DOWN = 1, ZGL_COMBO_DROP_DOWN_LIST = 2;

class EComboListSprite : public ESpriteInterface {
  ZGL_DECLARE_WIDGET(EComboListSprite, ESpriteInterface)
 public:
  EComboListSprite();
  ~EComboListSprite() override;

  int32_t CreateComboList(const ZGL_COMBO_LIST_STYLE* style);
  void ShowList(bool show);
  bool IsListShown() const { return m_bListShown; }

  const char16_t* GetText() override;
  void SetText(const char16_t* text) override;
  void SetFontName(const char16_t* face) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  void PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2, int32_t priority, bool replace) override;
  void OnKillFocus() override;

  ETextEditSprite* GetEdit() const { return m_pEdit; }
  EButtonSprite* GetDropButton() const { return m_pButton; }
  EStaticFrameSprite* GetListFrame() const { return m_pFrame; }
  EListViewSprite* GetListView() const { return m_pList; }
  EScrollBarSprite* GetScrollBar() const { return m_pScroll; }

 protected:
  bool IsDropDown() const { return m_nType == ZGL_COMBO_DROP_DOWN || m_nType == ZGL_COMBO_DROP_DOWN_LIST; }

  int32_t m_nType = 0;
  int32_t m_nParts = 0;
  ETextEditSprite* m_pEdit = nullptr;
  EButtonSprite* m_pButton = nullptr;
  EStaticFrameSprite* m_pFrame = nullptr;
  EListViewSprite* m_pList = nullptr;
  EScrollBarSprite* m_pScroll = nullptr;
  bool m_bListShown = false;
};
