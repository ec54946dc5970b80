// MGLSpriteButton: the push, check and radio button of the sprite tree.
//
// The button shows one of eight statuses by attaching that status's image
// (with fall-backs, SelectStatusImage) and draws an optional back fill and
// the caption rendered once per status. Every input funnels into
// UpdateButtonStatus, the only place the status changes:
//   pointer over / press / release / key down / key up / focus gained -> 1,
//   pointer left / focus lost (unless pressed) -> 0,
//   enable and check changes -> the current status recomputed.
// Invariants:
//  - style.textStyle[i].font.strFace points at m_faces[i] (null when the
//    status has no text style of its own) and context.strProhibition at
//    m_prohibitions[i] (the default text then);
//  - m_refImages[i] keeps the style's image i alive while bit i is set;
//  - text image i is owned and exists only while the text is not empty and
//    status i rendered something;
//  - the style, the text images and the shown image change under the
//    sprite lock; listener calls and commands run with the lock held.
// The listener is an interface (not an SObject): a plain pointer that the
// caller keeps alive, or one the button owns (AttachOwnedListener), deleted
// when another listener takes its place or the button dies.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"

namespace MirelGL {

class MGLAudioPlayerInterface;
class MGLImage;

class MGLSpriteButton : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteButton, MGLSprite)
 public:
  enum ButtonStatus : int32_t {
    statusNormal = 0,
    statusFocus = 1,
    statusPushed = 2,
    statusPushedFocus = 3,
    statusActive = 4,
    statusPushedActive = 5,
    statusDisabled = 6,
    statusPushDisabled = 7,
    statusCount = 8,
    statusInvalid = -1,
  };
  enum : uint32_t {
    flagNormal = 0x01,
    flagFocus = 0x02,
    flagPushed = 0x04,
    flagPushedFocus = 0x08,
    flagActive = 0x10,
    flagPushedActive = 0x20,
    flagDisabled = 0x40,
    flagPushDisabled = 0x80,
    flagAllStatus = 0xFF,
    flagNormal4Buttons = 0x47,
  };
  enum : int32_t { typeNormal = 0, typeCheck = 1, typeRadio = 2 };
  // Keys that push a focused button.
  static constexpr uint64_t kKeySpace = 0x20;
  static constexpr uint64_t kKeyEnter = 0x0D;
  // Shift, Control and Alt of the key context; Caps Lock is no modifier.
  static constexpr uint64_t kKeyModifiers = 0x700000;
  static constexpr int32_t kDefaultDragThreshold = 8;

  struct ButtonStyle {
    int32_t typeButton = typeNormal;
    bool flagHitRect = false;
    uint32_t maskStatus = 0;
    MGLSkinManager::ImageReference imgMask;
    MGLSkinManager::ImageReference imgButton[statusCount];
    MGLSpriteText::TextParameter textStyle[statusCount];
    uint32_t rgbaBackColor[statusCount] = {};
  };

  // The skin element names of the statuses, in status order.
  static const char16_t* const kStatusNames[statusCount];

  MGLSpriteButton();
  ~MGLSpriteButton() override;

  MGLObject* Duplicate() override;
  void UpdateFrame(uint32_t msecElapsed) override;
  void DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;
  bool GetRectangle(MGLImageRect* rect) override;
  bool IsHitSprite(double x, double y) override;
  bool GetText(MSystem::SString* text) override;
  void SetText(const char16_t* text) override;
  void SetTextFont(const char16_t* face, int32_t size) override;
  void SetEnable(bool on) override;
  bool IsButtonChecked() override;
  void CheckButton(bool check) override;
  int32_t InvokeCommand(MSystem::SXMLDocument* element) override;
  void OnSetKeyFocus() override;
  void OnKillKeyFocus() override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;
  bool OnRButtonDown(double x, double y, uint64_t flags) override;
  bool OnRButtonUp(double x, double y, uint64_t flags) override;
  bool OnKeyDown(uint64_t vkey, uint64_t flags) override;
  bool OnKeyUp(uint64_t vkey, uint64_t flags) override;
  const char* GetScriptBaseName() override;

  virtual bool IsButtonPressed();
  virtual void OnPushed(bool repeat);

  // ---- Style and look ----
  void SetButtonStyle(const ButtonStyle& style);
  const ButtonStyle& GetButtonStyle() const { return m_style; }
  void SetButtonSize(const MGLSize& size);
  MGLSize GetButtonSize() const { return m_size; }
  // Null arrays mean "not given". Result 0.
  int32_t CreateSimpleButton(MGLImageObject* const* images, bool hitRect, MGLImageObject* hitMask,
                             const MGLSize& size, const MGLSpriteText::TextParameter& textStyle,
                             const uint32_t* textColors, const uint32_t* backColors, uint32_t mask, int32_t type);
  int32_t CreateSimpleImageButton(MGLImageObject* const* images, bool hitRect, MGLImageObject* hitMask,
                                  uint32_t mask, int32_t type);
  int32_t CreateSimpleTextButton(const MGLSpriteText::TextParameter& textStyle, const MGLSize& size,
                                 const uint32_t* textColors, const uint32_t* backColors, uint32_t mask, int32_t type);
  int32_t CreateSimpleRectButton(const MGLSize& size, const uint32_t* backColors, uint32_t mask, int32_t type);
  // Reads a skin button element into style; face names go to faces[8] and
  // each text style's face points there.
  static void ReadButtonStyle(MGLSkinManager* skin, ButtonStyle* style, MSystem::SString faces[statusCount],
                              MSystem::SXMLDocument* element);

  // ---- Listener, sounds, options ----
  void AttachButtonListener(MGLSpriteButtonListener* listener);
  // The button owns the listener from now on.
  void AttachOwnedListener(MGLSpriteButtonListener* listener);
  MGLSpriteButtonListener* GetButtonListener() const { return m_pListener; }
  void AttachSoundEffect(MGLAudioPlayerInterface* focus, MGLAudioPlayerInterface* pushed);
  void SetButtonRepeat(bool enabled, uint32_t msecBefore, uint32_t msecInterval);
  void SetRightClickNotify(bool enabled, uint64_t param);
  void SetStatusNotification(bool enabled, uint64_t param);
  void EnableDrag(bool enabled, int32_t threshold = kDefaultDragThreshold);

  // ---- Status ----
  void UpdateButtonStatus(int32_t status);
  int32_t ComputeButtonStatus(int32_t status);
  static int32_t SelectStatusImage(uint32_t mask, int32_t status);
  void ShowStatusImage();
  int32_t GetButtonStatus() const { return m_nStatus; }
  int32_t GetShownIndex() const { return m_nShown; }
  MGLImage* GetTextImage(int32_t status) const;
  MGLPoint GetTextOffset(int32_t status) const;
  void RenderStatusTexts();

  // A programmatic press (true) or release (false): a press pushes once
  // and shows the active status; a release shows the status again.
  void SetButtonPushed(bool pushed);
  bool IsButtonPushed() { return IsButtonPressed(); }
  void SetButtonListener(MGLSpriteButtonListener* listener) { AttachButtonListener(listener); }

  // Repeat, right-click, notification and drag settings (read by tests and
  // the duplicate).
  struct Repeat {
    bool enabled = false;
    uint32_t before = 500;
    uint32_t interval = 100;
    uint32_t count = 0;
    int64_t elapsed = 0;  // -1: a key press, never repeats
  };
  const Repeat& GetRepeat() const { return m_repeat; }
  bool IsDragging() const { return m_bDragging; }

 private:
  // Deletes the text images.
  void ClearTextImages();
  void SetOwnedListener(MGLSpriteButtonListener* listener, bool owned);
  // Points each text style's face at its own copy.
  void RepointFaces();
  void PlaySound(MGLAudioPlayerInterface* player);
  // The parent's OnCommand with the id, when both exist.
  void PostToParent(uint64_t param, uint64_t code, bool overwritable);

  MSystem::SSmartReference<MGLImageObject> m_refHitMask;
  MSystem::SSmartReference<MGLImageObject> m_refImages[statusCount];
  MGLSpriteButtonListener* m_pListener = nullptr;
  bool m_bOwnedListener = false;
  MSystem::SSmartReference<MGLAudioPlayerInterface> m_refFocusSound;
  MSystem::SSmartReference<MGLAudioPlayerInterface> m_refPushedSound;
  int32_t m_nStatus = statusNormal;
  int32_t m_nShown = statusInvalid;
  ButtonStyle m_style;
  MSystem::SString m_faces[statusCount];
  MSystem::SString m_prohibitions[statusCount];
  MGLSize m_size;
  MSystem::SString m_strText;
  bool m_bChecked = false;
  bool m_bPressed = false;
  bool m_bFocusCue = false;
  uint32_t m_nPointer = 0;
  MGLImage* m_pTextImages[statusCount] = {};
  MGLPoint m_ptText[statusCount];
  Repeat m_repeat;
  bool m_bRightClick = false;
  uint64_t m_nRightClickParam = 0;
  bool m_bNotify = false;
  uint64_t m_nNotifyParam = 0;
  bool m_bDragEnabled = false;
  bool m_bDragging = false;
  int32_t m_nDragThreshold = kDefaultDragThreshold;
  double m_xPress = 0.0;
  double m_yPress = 0.0;
};

}  // namespace MirelGL
