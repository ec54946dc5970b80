// MGLSpriteFormed: the sprite that shows a basic form. It owns the form,
// advances it every frame, paints its items through its own draw list
// (rebuilt in OnBeginPaint), routes the mouse to the item under the
// pointer and answers the operations by id from the form's items before
// its descendant sprites.
//
// Invariants: m_bHasForm == (m_pForm != null); the form's owner sprite is
// this sprite; the draw list borrows images owned by the form's items and
// the parser, and is valid for the current frame only.
//
// Stream record after the sprite's own body: the skin manager's name by the
// current object-saving mapper (empty without mapper or name).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLBasicFormParser;
class MGLSkinManager;

class MGLSpriteFormed : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteFormed, MGLSprite)
 public:
  // How far an unbuffered form's rectangle is grown: items may be moved or
  // animated past the form's own edges.
  static constexpr int32_t kFormRectMargin = 4096;
  static constexpr int64_t kDetachTimeout = 100;

  MGLSpriteFormed();
  ~MGLSpriteFormed() override;

  void SetSkinManager(MGLSkinManager* skin);
  MGLSkinManager* GetSkinManager() const;
  void SetFormParser(MGLBasicFormParser* parser);
  MGLBasicFormParser* GetFormParser() const { return m_refParser.Get(); }
  // The sprite owns the form; its centre becomes (-x, -y) of the form's
  // rectangle.
  void SetForm(MGLBasicForm* form);
  MGLBasicForm* GetForm() const { return m_pForm; }
  MGLDrawImageParamList* GetDrawList() { return &m_drawList; }
  void ReleaseForm();

  virtual void PaintFormToList(MGLDrawImageParamList* list);

  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void UpdateFrame(uint32_t msecElapsed) override;
  void OnBeginPaint() override;
  void PostUpdate(const MGLImageRect* rect) override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  void PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye) override;
  bool GetRectangle(MGLImageRect* rect) override;
  bool IsHitSprite(double x, double y) override;

  bool IsSpriteVisible(const char16_t* path) override;
  bool SetSpriteVisible(const char16_t* path, bool visible) override;
  int32_t GetSpriteTransparency(const char16_t* path) override;
  bool SetSpriteTransparency(const char16_t* path, int32_t transparency) override;
  bool GetSpriteRectangle(const char16_t* path, MGLImageRect* rect) override;
  bool GetSpriteText(const char16_t* path, MSystem::SString* text) override;
  bool SetSpriteText(const char16_t* path, const char16_t* text) override;
  bool SetSpriteTextFont(const char16_t* path, const char16_t* face, int32_t size) override;
  bool SetSpriteImage(const char16_t* path, const char16_t* name) override;
  bool SetSpriteImage(const char16_t* path, MGLImageObject* image) override;
  bool IsSpriteEnabled(const char16_t* path) override;
  bool SetSpriteEnable(const char16_t* path, bool on) override;
  int32_t GetSpriteScrollPos(const char16_t* path, int32_t direction) override;
  bool SetSpriteScrollPos(const char16_t* path, int32_t position, int32_t direction) override;
  int32_t GetSpriteScrollRange(const char16_t* path, int32_t direction) override;
  bool SetSpriteScrollRange(const char16_t* path, int32_t range, int32_t direction) override;
  bool IsSpriteButtonChecked(const char16_t* path) override;
  bool CheckSpriteButton(const char16_t* path, bool check) override;

  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override;
  bool OnMouseButtonDown(double x, double y, uint64_t flags) override;
  bool OnMouseButtonUp(double x, double y, uint64_t flags) override;

  // The form item of that id, or null (no form, no item).
  MGLBasicForm::Item* FindFormItem(const char16_t* path);
  // The form button number of a pointer event: bits 16 to 23, 1 right,
  // 2 middle, else left.
  static int32_t FormButtonOf(uint64_t flags);

 private:
  // The skin held through its MGLObject part (it has two SObject bases).
  MSystem::SSmartReference<MGLObject> m_refSkin;
  MSystem::SSmartReference<MGLBasicFormParser> m_refParser;
  MGLBasicForm* m_pForm = nullptr;
  bool m_bHasForm = false;
  MGLDrawImageParamList m_drawList;
};

}  // namespace MirelGL
