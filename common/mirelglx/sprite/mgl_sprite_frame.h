// MGLSpriteFrame: a rectangular frame composed from nine part images (four
// corners, four edges and a centre pane) into one image of the requested
// size; MGLSpriteLayoutView: the base of the views, a sprite with a view
// size that hosts one content view placed in its client rectangle.
//
// Frame composition: L, R = widths of the left and right parts, T, B =
// heights of the upper and under parts, PW x PH the pane. The inner area is
// a whole number of pane tiles (edges and pane are repeated, never
// stretched), so the image is never larger than the request; a request
// smaller than the borders gives no image. Corner sizes take no part in the
// layout.
//
// Invariants: the frame's part references keep the descriptor's images
// alive; the generated image is owned and is the sprite's image while held.
// The layout view's content reference targets the content itself (not
// owned) or an SSmartObject owning it.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLImage;

class MGLSpriteFrame : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteFrame, MGLSprite)
 public:
  enum : int32_t {
    partUpperLeft = 0,
    partUpper = 1,
    partUpperRight = 2,
    partLeft = 3,
    partPane = 4,
    partRight = 5,
    partUnderLeft = 6,
    partUnder = 7,
    partUnderRight = 8,
    partCount = 9,
  };
  // Copying re-points each copied rectangle pointer at the copy's own
  // rectangle (ImageReference's assignment does that).
  struct FramePart {
    MGLSkinManager::ImageReference parts[partCount];
  };
  struct FrameMargins {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };
  // The skin's attribute names of the parts, in part order.
  static const char16_t* const kPartNames[partCount];

  MGLSpriteFrame() = default;
  ~MGLSpriteFrame() override;

  MGLObject* Duplicate() override;

  void SetFrameParts(const FramePart& parts);
  const FramePart& GetFrameParts() const { return m_parts; }
  void SetFrameSize(const MGLSize& size);
  MGLSize GetFrameSize() const { return m_size; }
  MGLImageRect GetFrameClientRect() const { return m_rectClient; }
  MGLImage* GetFrameImage() const { return m_bHasImage ? m_pImage : nullptr; }

  static FrameMargins GetFrameMargins(const FramePart& parts);
  // A new image of the composed frame (the caller owns it), or null.
  static MGLImage* ComposeFrameImage(const FramePart& parts, const MGLSize& size, MGLImageRect* client);
  static void ReadFrameStyle(MGLSkinManager* skin, FramePart* parts, MSystem::SXMLDocument* element);

 private:
  void Rebuild();

  MGLImage* m_pImage = nullptr;
  bool m_bHasImage = false;
  MSystem::SSmartReference<MGLImageObject> m_refParts[partCount];
  FramePart m_parts;
  MGLSize m_size;
  MGLImageRect m_rectClient;
};

class MGLSpriteLayoutView : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteLayoutView, MGLSprite)
 public:
  MGLSpriteLayoutView() = default;
  ~MGLSpriteLayoutView() override;

  MGLObject* Duplicate() override;
  bool GetRectangle(MGLImageRect* rect) override;
  bool IsHitSprite(double x, double y) override;

  virtual bool GetContentSize(MGLSize* size);
  virtual void SetViewSize(const MGLSize& size);
  virtual void GetClientRect(MGLImageRect* rect);
  virtual void OnAttachContent(MGLSpriteLayoutView* view);
  virtual void OnDetachContent(MGLSpriteLayoutView* view);

  void SetContent(MGLSpriteLayoutView* view);
  // The view is deleted when replaced or when this view dies.
  void SetOwnedContent(MGLSpriteLayoutView* view);
  MGLSpriteLayoutView* GetContent() const { return m_refContent.Get(); }
  // The content, now the caller's; null when there is none.
  MGLSpriteLayoutView* DetachContent();

  MGLSize GetViewSize() const { return m_sizeView; }
  MGLSize GetMinContentSize() const { return m_sizeMinContent; }

 protected:
  void CopyLayoutViewTo(MGLSpriteLayoutView* t);
  void SetMinContentSize(const MGLSize& size) { m_sizeMinContent = size; }

 private:
  void AttachContent(MGLSpriteLayoutView* view, MSystem::SObject* target);

  MSystem::SSmartReference<MGLSpriteLayoutView> m_refContent;
  MGLSize m_sizeView;
  MGLSize m_sizeMinContent;
};

}  // namespace MirelGL
