// EButtonSprite: push button, check box, radio button or image button.
//
// States (indices of the state images and text styles): 0 normal, 1 focus,
// 2 pushed (checked), 3 pushed_focus, 4 disabled, 5 push_disabled,
// 6 active_pushed (held down). Types: 0/1 image buttons, 2 push, 3 check,
// 4 radio. The requested state is what the button is (bit 1: checked);
// the displayed state adds the focus highlight, the press in progress (6)
// and the disabled look; SetButtonState is the one place both change.
// Clicks and state changes go up the chain as commands (PostCommand,
// kind 0, not replacing); a receiver may delete the button from inside
// one, and the button then touches nothing of itself. The push repeat reads a millisecond tick that
// tests can replace (SetTickSource).
#pragma once
#include <cstdint>

#include "legacy/widget/e_static_text_sprite.h"
#include "legacy/widget/zgl_deletion_watch.h"
#include "legacy/widget/zgl_widget_styles.h"

class EButtonSprite : public EStaticTextSprite {
  ZGL_DECLARE_WIDGET(EButtonSprite, EStaticTextSprite)
 public:
  enum State : int32_t { stateNormal, stateFocus, statePushed, statePushedFocus, stateDisabled, statePushDisabled,
                         stateActivePushed };
  using TickSource = uint32_t (*)();
  // Null restores the platform tick.
  static void SetTickSource(TickSource source);

  EButtonSprite();
  ~EButtonSprite() override;

  ZSLResult CreateButton(const ZGL_BUTTON_STYLE* style);
  ZSLResult CreateImageButton(const ZGL_BUTTON_STYLE* style);
  int32_t SetCaption(const char16_t* text);
  void SetButtonState(int32_t state) { ApplyState(state); }
  bool IsChecked() const;
  void SetCheck(bool check);
  void DeleteButtonImages();
  void SetCursorName(const char16_t* name) { m_wstrCursor = name ? name : u""; }
  void SetFocusSound(const char16_t* name) { m_wstrFocusSound = name ? name : u""; }
  void SetPushSound(const char16_t* name) { m_wstrPushSound = name ? name : u""; }
  void SetStatusNotification(int32_t parameter);
  void SetRightClick(int32_t parameter);
  void SetPushRepeat(int32_t delay, int32_t interval);
  void ReadStatusReflection(const EDescription* element);

  void SetEnabled(bool enable) override;
  const char16_t* GetText() override { return m_wstrCaption.GetString(); }
  void SetText(const char16_t* text) override { SetCaption(text); }
  void SetFontName(const char16_t* face) override;
  bool HitTest(int32_t x, int32_t y) override;
  void OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
  void OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
  bool OnSetCursor(int32_t x, int32_t y) override;
  bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  bool OnRButtonDown(uint32_t keys, int32_t x, int32_t y) override;
  bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y) override;
  bool OnTimerMessage(uint32_t id) override;
  bool OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void ReadInterfaceDescription(const EDescription* element) override;
  void OnSetFocus() override;
  void OnKillFocus() override;

  int32_t GetType() const { return m_nType; }
  int32_t GetRequestedState() const { return m_nRequested; }
  int32_t GetDisplayedState() const { return m_nDisplayed; }
  const ZGL_IMAGE_INFO* GetStateImage(int32_t state) const {
    return state >= 0 && state < ZGL_BUTTON_STATE_COUNT ? m_pStateImages[state] : nullptr;
  }

 private:
  bool IsToggle() const { return m_nType == ZGL_BUTTON_CHECK || m_nType == ZGL_BUTTON_RADIO; }
  bool RequestedChecked() const {
    return m_nRequested == statePushed || m_nRequested == statePushedFocus || m_nRequested == statePushDisabled;
  }
  // A command up the chain; false when its receiver deleted this button.
  bool Send(int32_t param1, int32_t param2);
  bool Click(int32_t param2) { return Send(0, param2); }
  // SetButtonState; false when a notification deleted this button.
  bool ApplyState(int32_t state);
  void TakeKeyFocus();
  // The press (left or right); the release, with the click's param2.
  bool Press();
  bool Release(int32_t param2);
  void ClearRadioGroup();
  void ReflectStatus();
  // Background and caption of one state buffer.
  void DrawState(int32_t state);
  static uint32_t Now();

  ZGL_IMAGE_INFO* m_pStateImages[ZGL_BUTTON_STATE_COUNT] = {};
  ZGLImage m_stateBuffers[ZGL_BUTTON_STATE_COUNT];
  ZGLImage m_backgrounds[ZGL_BUTTON_STATE_COUNT];
  ZGL_IMAGE_INFO* m_pMask = nullptr;
  ZGLImage m_mask;
  int32_t m_nType = ZGL_BUTTON_IMAGE;
  int32_t m_nFlags = 0;
  int32_t m_nRequested = stateNormal;
  int32_t m_nDisplayed = stateNormal;
  bool m_bFocused = false;
  bool m_bChecked = false;
  ZGL_TEXT_STYLE m_texts[ZGL_BUTTON_STATE_COUNT];
  EWideString m_wstrCaption;
  EWideString m_wstrCursor;
  EWideString m_wstrFocusSound;
  EWideString m_wstrPushSound;
  bool m_bStatusNotify = false;
  int32_t m_nStatusParameter = 0;
  EWideString m_wstrReflectionTarget;
  EWideString m_wstrReflection[ZGL_BUTTON_STATE_COUNT];
  bool m_bRightClick = false;
  int32_t m_nRightClickParameter = 0;
  uint32_t m_nNextRepeat = 0;
  int32_t m_nRepeatDelay = -1;
  int32_t m_nRepeatInterval = 0;
  ZGLDeletionWatch* m_pWatch = nullptr;
};
