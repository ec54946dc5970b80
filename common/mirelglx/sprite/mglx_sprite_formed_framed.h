// MGLSpriteFormFramed: a formed sprite that builds its own form, a window
// frame (a stretch frame item from a parser's image set), a client area
// inside the frame's inner margins (a sub-form or a hosted formed sprite,
// made on demand) and a caption rendered by a temporary message sprite.
//
// Invariants: the frame style's text pointers refer to this sprite's own
// strings; m_pFrame, m_pClientForm and m_pClientSprite are items owned by
// the form (null without a frame); the outer size is the client size plus
// the inner margins; the caption image, when there is one, is drawn last.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"

namespace MirelGL {

class MGLSpriteFormFramed : public MGLSpriteFormed {
  ZSL_DECLARE_CLASS(MGLSpriteFormFramed, MGLSpriteFormed)
 public:
  struct FrameStyle {
    MGLSpriteMessage::MessageStyle textStyle;
    MGLBasicFormParser::ImageSet* pImageSet = nullptr;
    MGLImageRect rectInnerMargin;  // {left, top, right, bottom} in x, y, w, h
    MGLImageRect rectBackMargin;   // likewise
    int32_t captionLeft = 0, captionTop = 0, captionRight = 0;
    uint32_t reserved = 0;
  };

  MGLSpriteFormFramed();
  ~MGLSpriteFormFramed() override;

  void SetFrameStyle(MGLBasicFormParser* parser, const char16_t* styleName);
  static int32_t ReadFrameStyle(MGLBasicFormParser* parser, FrameStyle* style, MSystem::SString* face,
                                MSystem::SString* rubyFace, MSystem::SXMLDocument* element);
  void SetFrameStyleParameter(const FrameStyle& style);
  const FrameStyle& GetFrameStyle() const { return m_style; }

  int32_t CreateFrame(const char16_t* caption, const MGLSize& client, bool buffered);
  void DestroyFrame();
  MGLBasicForm::StretchFrame* GetFrameItem() const { return m_pFrame; }
  MGLBasicForm* GetClientForm();
  MGLSpriteFormed* GetClientSprite();
  // 1 without a frame, else 0.
  int32_t SetClientSize(const MGLSize& client);
  MGLSize GetClientSize() const { return MGLSize(m_cxClient, m_cyClient); }
  MGLSize GetOuterSize() const { return MGLSize(m_cxOuter, m_cyOuter); }
  void SetCaption(const char16_t* caption);
  const MSystem::SString& GetCaption() const { return m_strCaption; }
  void RenderCaption();
  MGLImage* GetCaptionImage() const { return m_pCaption; }
  MGLPoint GetCaptionPosition() const { return MGLPoint(m_xCaption, m_yCaption); }
  // How many times a caption was rendered.
  uint32_t GetCaptionRenderCount() const { return m_nCaptionRenders; }

  MGLObject* Duplicate() override;
  void OnBeginPaint() override;

 private:
  void ComputeOuterSize();
  void MakeClientBuffer(MGLSprite* sprite);

  MSystem::SString m_strFace;
  MSystem::SString m_strRubyFace;
  MSystem::SString m_strProhibition;
  FrameStyle m_style;
  int32_t m_cxOuter = 0, m_cyOuter = 0;
  int32_t m_cxClient = 0, m_cyClient = 0;
  bool m_bBuffered = false;
  MSystem::SString m_strCaption;
  MGLImage* m_pCaption = nullptr;
  int32_t m_xCaption = 0, m_yCaption = 0;
  MGLBasicForm::StretchFrame* m_pFrame = nullptr;
  MGLBasicForm::SubForm* m_pClientForm = nullptr;
  MGLBasicForm::Sprite* m_pClientSprite = nullptr;
  uint32_t m_nCaptionRenders = 0;
};

}  // namespace MirelGL
