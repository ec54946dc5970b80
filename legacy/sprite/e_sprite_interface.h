// ESpriteInterface: the interactive sprite server of the old layer.
//
// Invariants: coordinates reaching an operation are in the parent's
// space and are mapped into the own space before children are looked at.
// The focus, hover and capture children are weak pointers to children of
// this server; every removal path clears them before the child leaves.
// The name table holds each name once (the first child entered under it
// wins) and never owns its sprites: an entry's pointer is cleared before
// the entry is freed. The focus chain runs from the top down through focus
// children; the capture chain likewise through capture children.
#pragma once
#include <cstdint>

#include "legacy/sprite/e_sprite_server.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"

class EDescription;
class EFormResourceManager;

// Interface flag bits.
constexpr uint32_t ESPRITE_FOCUSABLE = 0x01;
constexpr uint32_t ESPRITE_GROUP_BOUNDARY = 0x02;
constexpr uint32_t ESPRITE_TIMER = 0x04;
constexpr uint32_t ESPRITE_HIT_TRANSPARENT = 0x08;
constexpr uint32_t ESPRITE_MODAL_FIRST = 0x10;
constexpr uint32_t ESPRITE_MODAL_END = 0x20;
constexpr uint32_t ESPRITE_MODAL = ESPRITE_MODAL_FIRST | ESPRITE_MODAL_END;

class ESpriteInterface : public ESpriteServer {
 public:
  using ZSLBaseClass = ESpriteServer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kDefaultFlags = ESPRITE_GROUP_BOUNDARY | ESPRITE_TIMER;
  static constexpr int32_t kControlPriorityStep = 16;

  ESpriteInterface();
  ~ESpriteInterface() override;

  // The sprite as an interface sprite, or null.
  static ESpriteInterface* From(ESprite* sprite);

  void AddSprite(int32_t priority, ESprite* sprite) override;
  int32_t RemoveSprite(ESprite* sprite) override;
  void RemoveAllSprites() override;
  int32_t DeleteSprite(ESprite* sprite) override;
  void DeleteAllSprites() override;
  void DeleteImage() override;

  virtual void SetEnabled(bool enabled);
  virtual bool IsEnabled();
  virtual const char16_t* GetText();
  virtual void SetText(const char16_t* text);
  virtual void SetFontName(const char16_t* name);
  virtual bool HitTest(int32_t x, int32_t y);
  virtual void OnMouseMove(uint32_t keys, int32_t x, int32_t y);
  virtual void OnMouseLeave(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnSetCursor(int32_t x, int32_t y);
  virtual bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y);
  virtual bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnRButtonDown(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnRButtonDblClk(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnTimerMessage(uint32_t id);
  virtual bool OnWindowMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual void PostCommand(ESpriteInterface* sender, int32_t param1, int32_t param2, int32_t priority,
                           bool replace);
  virtual void ReadInterfaceDescription(const EDescription* element);
  virtual void SetCapture(ESpriteInterface* sprite);
  virtual void ReleaseCapture(ESpriteInterface* sprite);
  virtual ESpriteInterface* ClearCapture();
  virtual void OnSetFocus();
  virtual void OnKillFocus();
  virtual int32_t SetCursorByName(const char16_t* name);
  virtual int32_t PlaySoundByName(const char16_t* name, uint32_t flags);
  virtual int32_t GetPosition();
  virtual void SetPosition(int32_t position);
  virtual int32_t GetRange();
  virtual void SetRange(int32_t range);
  virtual int32_t GetScrollPosition();
  virtual void SetScrollPosition(int32_t position);
  virtual int32_t GetScrollRange();
  virtual void SetScrollRange(int32_t range);
  // (x, y) in own space; the search starts behind after (at the end when
  // it is no child), else at the first child.
  virtual ESpriteInterface* FindChildAt(int32_t x, int32_t y, ESprite* after, bool enabledOnly);
  // Own space -> client area of the window sprite above; 1 when none.
  virtual int32_t ToWindowPoint(ZGL_POINT& point);
  virtual void SetInterfaceFlags(uint32_t flags);
  // Image -> window client area; the window sprite maps through its
  // presentation, a plain interface sprite leaves the point as it is.
  virtual void ImageToWindow(ZGL_POINT& point);

  const EWideString& GetName() const { return m_wstrName; }
  void SetName(const char16_t* name) { m_wstrName = name; }
  uint32_t GetInterfaceFlags() const { return m_nInterfaceFlags; }
  bool IsKeyInputEnabled() const { return m_bKeyInput != 0; }
  void EnableKeyInput(bool enable) { m_bKeyInput = enable ? 1 : 0; }
  bool IsWheelInputEnabled() const { return m_bWheelInput != 0; }
  void EnableWheelInput(bool enable) { m_bWheelInput = enable ? 1 : 0; }
  void SetNextControlPriority(int32_t priority) { m_nNextControlPriority = priority; }
  int32_t GetNextControlPriority() const { return m_nNextControlPriority; }
  void AddControl(const char16_t* name, ESpriteInterface* sprite);
  ESpriteInterface* FindSpriteByName(const char16_t* name);
  int32_t GetControlText(const char16_t* name, EWideString& out);
  int32_t SetControlText(const char16_t* name, const char16_t* text);
  int32_t SetControlFontName(const char16_t* name, const char16_t* text);
  // Check boxes and radio buttons; defined with the button sprite.
  int32_t GetControlCheck(const char16_t* name, bool& out);
  int32_t SetControlCheck(const char16_t* name, bool check);
  // A named button checked or unchecked as its SetCheck does; 1 without one.
  int32_t CheckButton(const char16_t* name, bool check);
  // Index in the child list, -1 when the sprite is null or no child.
  int32_t IndexOfChild(const ESprite* sprite) const;
  void SetFocusChild(ESpriteInterface* target);
  void ClearFocus() { SetFocusChild(nullptr); }
  bool MoveFocus(bool forward);
  ESpriteInterface* FindSiblingInGroup(ESpriteInterface* sprite, bool forward);
  static ESpriteInterface* FindWindowSprite(ESprite* sprite);

  ESpriteInterface* GetFocusChild() const { return m_pFocus; }
  ESpriteInterface* GetHoverChild() const { return m_pHover; }
  ESpriteInterface* GetCaptureChild() const { return m_pCapture; }
  EFormResourceManager* GetFormResourceManager() const { return m_pFormResources; }
  void SetFormResourceManager(EFormResourceManager* manager) { m_pFormResources = manager; }
  uint32_t GetNameCount() const { return m_names.GetCount(); }

 protected:
  ESpriteInterface* ParentInterface() const;
  // The target of routed mouse input at own-space (x, y).
  ESpriteInterface* MouseTarget(int32_t x, int32_t y, bool enabledOnly);
  ZGL_POINT ToLocal(int32_t x, int32_t y) const;
  // Forgets sprite's name entry without deleting the sprite.
  void DropName(ESpriteInterface* sprite);
  // Clears the weak pointers to sprite before it leaves.
  static constexpr uint32_t kOwesKillFocus = 1, kOwesMouseLeave = 2;
  uint32_t ForgetChild(ESpriteInterface* sprite);
  bool HoldsChild(const ESprite* sprite) const;
  void ForgetAllChildren();
  void ClearNames();

  EWideString m_wstrName;
  uint32_t m_nInterfaceFlags = kDefaultFlags;
  uint8_t m_bEnabled = 1;
  uint8_t m_bKeyInput = 1;
  uint8_t m_bWheelInput = 1;
  ESpriteInterface* m_pFocus = nullptr;
  ESpriteInterface* m_pHover = nullptr;
  ESpriteInterface* m_pCapture = nullptr;
  EWStrTagArray<ESpriteInterface> m_names;
  int32_t m_nNextControlPriority = 0;
  EFormResourceManager* m_pFormResources = nullptr;
};
