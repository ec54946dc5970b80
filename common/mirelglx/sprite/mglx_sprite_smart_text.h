// MGLSpriteSmartTextView: a long marked-up text in a fixed-size, vertically
// scrolling view. The text is cut into paragraphs at line feeds and "br"
// elements; each paragraph gets its own message sprite child, made when the
// paragraph first reaches into the view and freed when it scrolls out above.
//
// Invariants:
//  - m_style's face, ruby face and prohibition pointers point at the own
//    strings (the ruby face at the face name while that one is empty);
//  - a paragraph's top and height stay as laid out until the text is parsed
//    anew; the later paragraphs' places rely on them;
//  - a paragraph's message sprite, when any, is a child of the view.
//
// Stream record after the sprite's own body: face, ruby face, prohibition
// strings; the 292-byte message style; the skin's name by the current
// object-saving mapper; flags (bit 0 buffered); width, height; scroll x, y;
// the text.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class MGLSkinManager;

class MGLSpriteSmartTextView : public MGLSprite, public MGLSpriteScrollListener {
 public:
  // Written out by hand: the listener part answers type questions too.
  using ZSLBaseClass = MGLSprite;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  enum : int32_t { scrollDefault = 0, scrollHorz = 1, scrollVert = 2 };

  struct Paragraph {
    MGLSpriteMessage* pMessage = nullptr;  // child of the view, or null
    MSystem::SXMLDocument content;         // its children are the paragraph's nodes
    int32_t top = -1;
    int32_t height = -1;
  };

  MGLSpriteSmartTextView();
  ~MGLSpriteSmartTextView() override;

  // ---- View size ----
  int32_t SetViewSize(int32_t width, int32_t height, bool buffered);
  void ClearViewSize();
  int32_t GetViewWidth() const { return m_nWidth; }
  int32_t GetViewHeight() const { return m_nHeight; }

  // ---- Style ----
  void SetTextParameter(const MGLSpriteMessage::MessageStyle& style);
  const MGLSpriteMessage::MessageStyle& GetTextParameter() const { return m_style; }
  void SetRubyFontStyle(const MGLFontStyle& font);
  const MGLFontStyle& GetRubyFontStyle() const { return m_style.fontRuby; }
  void SetLinkDecoration(int32_t index, const MGLLetterer::Decoration& decoration);
  const MGLLetterer::Decoration& GetLinkDecoration(int32_t index) const;
  void SetSkinManager(MGLSkinManager* skin);
  MGLSkinManager* GetSkinManager() const;

  // ---- Layout ----
  void Relayout();
  int32_t GetContentHeight();
  void UpdateScrollBars();
  void AttachTrackBar(MGLBasicForm::TrackBar* bar);
  void DetachTrackBar(MGLBasicForm::TrackBar* bar);
  uint32_t GetParagraphCount() const { return uint32_t(m_paragraphs.size()); }
  const Paragraph* GetParagraph(uint32_t i) const {
    return i < m_paragraphs.size() ? m_paragraphs[i].get() : nullptr;
  }

  // ---- Sprite operations ----
  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  bool GetRectangle(MGLImageRect* rect) override;
  bool GetText(MSystem::SString* text) override;
  void SetText(const char16_t* text) override;
  void SetTextFont(const char16_t* face, int32_t size) override;
  int32_t GetScrollPos(int32_t direction) override;
  void SetScrollPos(int32_t position, int32_t direction) override;
  int32_t GetScrollRange(int32_t direction) override;
  void AttachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) override;
  void DetachScrollBar(MGLSpriteScrollBar* scrollBar, int32_t direction) override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;

  // The scroll bar moved: follow its position.
  bool OnScroll(MGLSpriteScrollBar* bar, int64_t code) override;

 private:
  void Repoint();
  void ParseText();
  void LayoutParagraphs();
  void DeleteParagraphs();
  // Makes and lays out the paragraph's message sprite at its top.
  MGLSpriteMessage* MakeMessage(Paragraph* paragraph);
  int32_t LineHeight() const;
  void ClampScroll();
  void EndDrag();

  MSystem::SString m_strFace;
  MSystem::SString m_strRubyFace;
  MSystem::SString m_strProhibition;
  MGLSpriteMessage::MessageStyle m_style;
  // The skin, held through its MGLObject part (it has two SObject bases).
  MSystem::SSmartReference<MGLObject> m_refSkin;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_xScroll = 0;
  int32_t m_yScroll = 0;
  MSystem::SString m_strText;
  std::vector<std::unique_ptr<Paragraph>> m_paragraphs;
  MSystem::SSmartReference<MGLSprite> m_refScrollBar;
  MSystem::SSmartReference<MGLBasicForm::TrackBar> m_refTrackBar;
  bool m_bDragging = false;
  double m_xLast = 0.0;
  double m_yLast = 0.0;
};

}  // namespace MirelGL
