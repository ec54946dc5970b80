// MGLSpriteMenuList: a basic list of text items rendered once each into an
// image by a temporary message sprite; items act as buttons, check boxes or
// radio buttons and send their command to the list's OnCommand.
//
// Invariants: the stored menu style's face, ruby face and prohibition
// pointers point at the list's own strings; an entry's image is replaced
// only under the list's lock, and never after the entry was removed.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mglx_sprite_list.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLSpriteMenuList : public MGLSpriteBasicList {
 public:
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  enum : int32_t { menuButton = 0, menuCheck = 1, menuRadio = 2 };
  enum : int32_t {
    backNormal = 0,
    backFocus = 1,
    backSelected = 2,
    backSelectedFocus = 3,
    backPressed = 4,
    backDisabled = 5,
    backSelectedDisabled = 6,
    backCount = 7,
  };
  static constexpr int32_t kDefaultHeight = 32;
  static constexpr int32_t kDisabledTransparency = 128;
  static constexpr uint32_t kImagePaintFlags = 0x100;

  struct MenuStyle {
    MGLSpriteMessage::MessageStyle message;
    int32_t menuType = menuButton;
    int32_t textX = 0, textY = 0;  // stored only
    int32_t marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    int32_t height = kDefaultHeight;
    uint32_t backColors[backCount] = {0, 0, 0, 0, 0, 0, 0};
  };

  class MenuEntry : public Entry {
   public:
    ~MenuEntry() override;
    void OnPress(MGLSpriteBasicList* list) override;
    void OnRelease(MGLSpriteBasicList* list) override;
    void OnClick(MGLSpriteBasicList* list) override;
    void OnDoubleClick(MGLSpriteBasicList* list) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override { return m_nHeight; }
    void PrepareToDraw(MGLSpriteBasicList* list) override;
    void Draw(MGLSpriteBasicList* list, MGLPaintContextInterface* context, const MGLImageRect& rect) override;

    void SetMenuText(MGLSpriteBasicList* list, const char16_t* text);
    void Invoke(MGLSpriteBasicList* list, int32_t state);

    const MSystem::SString& GetCommand() const { return m_strCommand; }
    MGLImage* GetImage() const { return m_bHasImage ? m_pImage : nullptr; }
    MGLSize GetTextBox() const { return m_sizeTextBox; }

   private:
    friend class MGLSpriteMenuList;
    void TakeListLayout(MGLSpriteMenuList* list);

    MSystem::SString m_strCommand;
    int32_t m_nParam1 = 0, m_nParam2 = 0;
    int32_t m_nHeight = kDefaultHeight;
    int32_t m_margins[4] = {0, 0, 0, 0};  // left, top, right, bottom
    MGLPoint m_ptOrigin;
    MGLSize m_sizeTextBox;
    MGLImage* m_pImage = nullptr;
    bool m_bHasImage = false;
    MSystem::SString m_strText;
  };

  MGLSpriteMenuList();
  ~MGLSpriteMenuList() override;
  MGLObject* Duplicate() override;

  void SetMenuStyle(const MenuStyle& style);
  const MenuStyle& GetMenuStyle() const { return m_style; }
  // 0, or 1 without an element.
  int32_t ReadMenuStyle(MSystem::SXMLDocument* element);
  int32_t AddMenuItem(const char16_t* text, const char16_t* command, int32_t param1, int32_t param2);
  MGLSize GetTextBoxSize();
  MGLPoint GetTextPosition(const MGLPoint& origin, const MGLSize& box);
  // Renders text as an item's preparation does; 0 or 1.
  int32_t RenderMenuText(MGLImage* image, const char16_t* text, MGLPoint* origin, MGLSize* textBox);

 private:
  MSystem::SString m_strFace, m_strRubyFace, m_strProhibition;
  MenuStyle m_style;
};

}  // namespace MirelGL
