// Container items of the basic form: a sub-form holding a nested form
// (drawn directly or through a buffer image, scrollable when buffered) and
// a sprite item hosting an ordinary sprite under a stub parent. A masked
// sub-form is buffered and shows its buffer through a mask image.
//
// Invariants: a sub-form's nested form has the sub-form as its parent item
// and is owned by it; a sprite item owns its stub and its hosted sprite,
// and the hosted sprite is the stub's only child. The scroll position lies
// within 0..max of its axis, the other coordinate 0, once applied.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLBasicForm::SubForm : public MGLBasicForm::Item {
  ZSL_DECLARE_CLASS(SubForm, Item)
 public:
  static constexpr float kDefaultWheelStep = 32.0f;
  // 32-bit ARGB.
  static constexpr uint32_t kBufferFormat = 0x4000001;

  SubForm();
  ~SubForm() override;

  // The previous nested form is deleted; whether a form is set.
  bool SetForm(MGLBasicForm* form);
  MGLBasicForm* GetNestedForm() const { return m_pForm; }
  int32_t CreateBuffer(int32_t width, int32_t height, uint64_t flags, int64_t extra);
  // Shows the nested form through the mask: the buffer image and the
  // masked image get the mask's size (memory images, 32 bits; the first
  // failure is returned, buffered once the buffer image is made), the mask
  // material takes the buffer image (stage 0) and the mask (stage 1, alpha
  // texture), and the render context is made on the first call. 0; 3 for
  // a null mask and 1 for a mask without pixels, nothing changed.
  int32_t SetMaskImage(MGLImageObject* mask);
  void ReleaseBuffers();
  void SetMargins(const MGLImageRect& margins);
  const MGLImageRect& GetMargins() const { return m_margins; }
  void AttachScrollBar(TrackBar* bar);
  void EnableScroll() { m_bScrollable = true; }
  void SetVerticalScroll(bool vertical) { m_bVertical = vertical; }
  bool IsVerticalScroll() const { return m_bVertical; }
  bool IsScrollEnabled() const { return m_bScrollable; }
  float GetWheelStep() const { return m_wheelStep; }
  void SetWheelStep(float step) { m_wheelStep = step; }
  bool IsScrollable() const { return m_bBuffered && m_bScrollable; }
  bool IsBuffered() const { return m_bBuffered; }
  bool IsDragging() const { return m_bDragging; }
  S2DFloatVector GetScrollPosition() const { return m_scroll; }
  MGLImage* GetBufferImage() { return &m_imageBuffer; }
  MGLImage* GetMaskedImage() { return &m_imageMasked; }
  bool IsMasked() const { return m_bMasked; }
  MGLImageObject* GetMaskImage() const { return m_refMask.Get(); }
  S3DMaterial* GetMaskMaterial() { return &m_materialMask; }
  S2DFloatVector FormPointFromLocal(const S2DFloatVector& local) const;
  void SetScrollPosition(const S2DFloatVector& position, bool updateBar);
  void OnScroll(int32_t value);
  void RenderBuffer();

  void Paint(MGLDrawImageParamList* list) override;
  bool Advance(uint32_t msecElapsed) override;
  bool HitTest(const S2DFloatVector& point) override;
  Item* GetItemAt(S2DFloatVector* local, const S2DFloatVector& point) override;
  void OnMouseMove(const S2DFloatVector& point) override;
  void OnMouseLeave() override;
  bool OnMouseWheel(const S2DFloatVector& point, float delta) override;
  bool OnButtonDown(const S2DFloatVector& point, int32_t button) override;
  bool OnButtonUp(const S2DFloatVector& point, int32_t button) override;

 private:
  // The track bar's listener, forwarding to OnScroll.
  class Scroller : public ScrollListener {
   public:
    explicit Scroller(SubForm* owner) : m_pOwner(owner) {}
    void OnScroll(int32_t value) override { m_pOwner->OnScroll(value); }

   private:
    SubForm* m_pOwner;
  };

  bool InsideBuffer(const S2DFloatVector& local);
  // The buffer image through the mask into the masked image: one quad
  // covering it, drawn by the render context with the mask material.
  void ComposeMask();
  // The item point mapped from a form point; false when squeezed flat.
  bool ItemPoint(S2DFloatVector* local, const S2DFloatVector& point) const { return FormToLocal(local, point); }

  MGLBasicForm* m_pForm = nullptr;
  MSystem::SSmartReference<TrackBar> m_refScrollBar;
  Scroller* m_pScroller = nullptr;
  S3DMaterial m_materialMask;
  S3DRenderContext m_context;  // over the software buffered renderer once masked
  MGLImage m_imageBuffer;
  MGLImage m_imageMasked;
  // The mask is not owned: a mask that dies is dropped and the masked
  // image stays cleared.
  MSystem::SSmartReference<MGLImageObject> m_refMask;
  MGLImageRect m_margins;  // {left, top, right, bottom} in x, y, w, h
  float m_wheelStep = kDefaultWheelStep;
  S2DFloatVector m_scroll;
  S2DFloatVector m_grab;
  bool m_bBuffered = false;
  bool m_bScrollable = false;
  bool m_bVertical = true;
  bool m_bDragging = false;
  bool m_bMasked = false;
};

class MGLBasicForm::Sprite : public MGLBasicForm::Item {
  ZSL_DECLARE_CLASS(Sprite, Item)
 public:
  // The hosted sprite's parent: it forwards updates, commands and the
  // mouse capture to the item's forms.
  class StubSprite : public MGLSprite {
    ZSL_DECLARE_CLASS(StubSprite, MGLSprite)
   public:
    explicit StubSprite(Sprite* item = nullptr) : m_pItem(item) {}
    Sprite* GetItem() const { return m_pItem; }
    void PostUpdate(const MGLImageRect* rect) override;
    int32_t SetMouseCapture() override;
    int32_t ReleaseMouseCapture() override;
    bool PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                     bool overwritable) override;

   private:
    Sprite* m_pItem;
  };

  Sprite() = default;
  ~Sprite() override;

  // The item owns the sprite (the previous one is deleted).
  void SetSprite(MGLSprite* sprite);
  MGLSprite* GetSprite() const { return m_pSprite; }
  StubSprite* GetStub() const { return m_pStub; }

  void Paint(MGLDrawImageParamList* list) override;
  bool Advance(uint32_t msecElapsed) override;
  bool HitTest(const S2DFloatVector& point) override;
  void OnMouseMove(const S2DFloatVector& point) override;
  void OnMouseLeave() override;
  bool OnMouseWheel(const S2DFloatVector& point, float delta) override;
  bool OnButtonDown(const S2DFloatVector& point, int32_t button) override;
  bool OnButtonUp(const S2DFloatVector& point, int32_t button) override;

  // Sprite event flags of a form button: 1 right, 2 middle.
  static uint64_t ButtonFlags(int32_t button);

 private:
  StubSprite* m_pStub = nullptr;
  MGLSprite* m_pSprite = nullptr;
};

}  // namespace MirelGL
