// MGLSpriteEditColumn: a line-number column hosting one edit sprite. The
// edit sprite is a child placed right of the number area and sized to the
// rest of the column; the column listens to it (through its listener face,
// which passes every notification on to the edit sprite's former
// listener) and draws the number of each visible logical line level with
// the line's first character.
//
// Invariants (under the sprite's sync lock):
//  - m_pEdit is null or a child of this column whose listener is m_face;
//  - the column image is gutter x height once laid out, gutter = left
//    margin + numberAreaWidth + right margin;
//  - the digit pictures and m_maxDigitAdvance come from the last
//    SetColumnFont (none and 8 before).
//
// Column parameter stream form, 24 bytes little-endian (32-bit layout):
// font styles, font size, face pointer (written 0, never trusted), minimum
// number-area width, left margin, right margin.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mglx_sprite_edit.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLSpriteEditColumn : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteEditColumn, MGLSprite)
 public:
  struct ColumnParameter {
    static constexpr size_t kStreamSize = 24;
    int32_t fontStyles = 0;
    int32_t fontSize = 0;
    const char16_t* fontFace = nullptr;  // owned by the holder
    int32_t minNumberWidth = 0;
    int32_t leftMargin = 0;
    int32_t rightMargin = 0;
    void Write(uint8_t out[kStreamSize]) const;
    // Leaves fontFace null.
    void Read(const uint8_t in[kStreamSize]);
  };

  // Chooses the colour of a line number.
  class Listener : public MSystem::SObject {
    ZSL_DECLARE_CLASS(Listener, MSystem::SObject)
   public:
    Listener() = default;
    // ARGB for the number of the line starting at lineStart, drawn at row
    // y; 0xFFFFFFFF for the digits as rendered (the base's answer).
    virtual uint32_t GetLineNumberColor(MGLSpriteEditColumn* column, MGLSpriteEdit* edit, int32_t lineStart,
                                        MGLImage* columnImage, int32_t y);
  };

  static constexpr uint32_t kColorAsRendered = 0xFFFFFFFFu;
  static constexpr int32_t kMaxNumberDigits = 15;

  MGLSpriteEditColumn();
  MGLSpriteEditColumn(const MGLSpriteEditColumn& other);
  MGLSpriteEditColumn& operator=(const MGLSpriteEditColumn&) = delete;
  ~MGLSpriteEditColumn() override;

  // 0, or 1 for a null edit sprite.
  int32_t AttachEdit(MGLSpriteEdit* edit);
  int32_t DetachEdit();
  void SetEditListener(MSystem::SObject* listener);
  void SetListener(MSystem::SObject* listener);
  void SetSize(int32_t width, int32_t height);
  void SetColumnFont(const ColumnParameter& parameter);
  void Invalidate();

  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void FlushChildren(int32_t eye) override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;

  MGLSpriteEdit* GetEdit() const { return m_pEdit; }
  bool OwnsEdit() const { return m_bOwnsEdit; }
  MGLSpriteEditListener* GetForwardListener() const { return m_forwardListener.Get(); }
  MGLSpriteEditListener* GetListenerFace() { return &m_face; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetNumberAreaWidth() const { return m_numberAreaWidth; }
  int32_t GetMaxDigitAdvance() const { return m_maxDigitAdvance; }
  bool IsDirty() const { return m_bDirty; }
  MGLImage* GetColumnImage() { return &m_columnImage; }
  // Lays the column out and draws the numbers when they are dirty.
  void Layout();
  void DrawNumbers();

 private:
  // The column's MGLSpriteEditListener face.
  class Face : public MGLSpriteEditListener {
   public:
    explicit Face(MGLSpriteEditColumn* column) : m_pColumn(column) {}
    void OnTextChanged(MGLSpriteEdit* edit) override;
    void OnSelectionChanged(MGLSpriteEdit* edit) override;
    void OnScrollChanged(MGLSpriteEdit* edit) override;
    void OnFilterText(MGLSpriteEdit* edit, MSystem::SString& text) override;

   private:
    MGLSpriteEditColumn* m_pColumn;
  };
  struct Digit {
    int32_t x = 0, y = 0, advance = 0, height = 0;
    MGLImage picture;
  };

  void HostEdit(MGLSpriteEdit* edit, bool owned);
  void DrawNumber(int64_t number, int32_t y, uint32_t colour);

  MGLSpriteEdit* m_pEdit = nullptr;
  bool m_bOwnsEdit = false;
  MSystem::SSmartReference<MGLSpriteEditListener> m_forwardListener;
  MSystem::SSmartReference<Listener> m_columnListener;
  ColumnParameter m_param;
  MSystem::SString m_fontFace;
  int32_t m_width = 0, m_height = 0;
  int32_t m_maxDigitAdvance = 8;
  Digit m_digits[10];
  MGLImage m_scratchImage;
  bool m_bDirty = false;
  int32_t m_cachedLineCount = 0;
  int32_t m_numberAreaWidth = 0;
  MGLImage m_columnImage;
  Face m_face{this};
};

}  // namespace MirelGL
