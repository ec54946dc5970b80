// DravinGL::DGLStdMessageProcessor: the ready-made message processor. It
// fills in what the abstract one leaves open: message windows built from a
// game's sprites (StdMessage over a StdMessageConfig), and the mode and
// click controls behind toggles (sprites or a virtual input's buttons).
// It draws nothing of its own and reads no settings file: the game hands
// it configurations and toggles.
//
// Invariants:
// - Configurations are copied when stored and again when a window is made:
//   later changes never reach windows that exist.
// - Parts are synchronised references: a part whose sprite died is empty
//   and skipped, as is a part of another class.
// - A window has at most one outgoing (fading) face; a third face drops the
//   oldest at once.
// - Toggle tables own their toggles; entries may be empty.
#pragma once
#include <cstdint>

#include "common/dravin/dgl_message_processor.h"
#include "system/s_array.h"
#include "system/s_date_time.h"
#include "system/s_object.h"
#include "system/s_string.h"

#include "common/mirelglx/sprite/mgl_basic_form.h"

namespace MirelGL {
class MGLBasicFormParser;
class MGLSprite;
class MGLSpriteMessage;
class MGLVirtualInput;
}  // namespace MirelGL

namespace DravinGL {

class DGLStdMessageProcessor : public DGLMessageProcessor {
  ZSL_DECLARE_CLASS(DGLStdMessageProcessor, DGLMessageProcessor)
 public:
  enum STD_MESSAGE_PART : int32_t {
    PART_WINDOW = 0,
    PART_MESSAGE = 1,
    PART_NAME = 2,
    PART_NAME_PLATE = 3,
    PART_CLICK_WAIT = 4,
    PART_SKIP_MARK = 5,
    PART_AUTO_MARK = 6,
    PART_COUNT = 7,
  };

  class StdMessageConfig {
   public:
    struct WindowState {
      double x = 0, y = 0;
      double zoomX = 0, zoomY = 0;
      int32_t transparency = 0;
    };
    static constexpr int32_t kDefaultFaceFadeMs = 300;
    static constexpr int32_t kDefaultAutoSpeed = 128;

    StdMessageConfig() = default;
    StdMessageConfig(const StdMessageConfig& other) { *this = other; }
    StdMessageConfig& operator=(const StdMessageConfig& other);
    virtual ~StdMessageConfig() = default;

    void SetPart(int32_t part, MirelGL::MGLSprite* sprite);
    void SetPart(int32_t part, MirelGL::MGLBasicForm::Item* item);
    void SetFace(int32_t x, int32_t y, int32_t priority, int32_t fadeMs);
    void SetAutoSpeed(int32_t speed) { autoSpeed = speed; }
    void SetWindowMotion(const WindowState& hidden, const WindowState& shown);
    // ((letters + 5) x speed x 100) >> 8 as unsigned, + 500 ms; the
    // member speed counts, the argument is not used.
    virtual int32_t GetAutoWaitTime(int32_t speed, int32_t letters) const;

    MSystem::SSyncReference parts[PART_COUNT];
    int32_t faceX = 0, faceY = 0;
    int32_t facePriority = 0;
    int32_t faceFadeTime = kDefaultFaceFadeMs;
    int32_t autoSpeed = kDefaultAutoSpeed;
    bool motion = false;
    WindowState hiddenState;
    WindowState shownState;
  };

  // Where and how the items of a menu are made and slide in.
  class StdSelectorConfig {
   public:
    struct Point {
      int32_t x = 0, y = 0;
    };
    static constexpr int32_t kDefaultItemTimeMs = 300;
    static constexpr int32_t kDefaultItemIntervalMs = 100;

    void SetSkinManager(MirelGL::MGLBasicFormParser* manager) { skinManager = manager; }
    void SetParent(MirelGL::MGLSprite* sprite, int32_t priority) {
      parent = sprite;
      itemPriority = priority;
    }
    void SetItemForm(const char16_t* form, const char16_t* historyForm, const char16_t* textID,
                     const char16_t* buttonID, Point base, Point stepPerCount, Point stepPerIndex);
    void SetTiming(int32_t time, int32_t interval) {
      itemTime = time;
      itemInterval = interval;
    }
    void SetMotionOffsets(Point opening, Point closing) {
      openingOffset = opening;
      closingOffset = closing;
    }

    MirelGL::MGLBasicFormParser* skinManager = nullptr;  // not owned
    MirelGL::MGLSprite* parent = nullptr;                // not owned
    int32_t itemPriority = 0;
    MSystem::SString formName;
    MSystem::SString historyFormName;
    MSystem::SString textID;
    MSystem::SString buttonID;
    Point basePosition, stepPerCount, stepPerIndex;
    int32_t itemTime = kDefaultItemTimeMs;
    int32_t itemInterval = kDefaultItemIntervalMs;
    Point openingOffset, closingOffset;
  };

  // Items as formed sprites sliding in one after another; the first
  // checked button is the choice.
  class StdSelector : public UISelector, public StdSelectorConfig {
    ZSL_DECLARE_CLASS(StdSelector, UISelector)
   public:
    enum : int32_t { STATE_IDLE = 0, STATE_OPENING = 1, STATE_CLOSING = 2, STATE_OPEN = 3 };
    explicit StdSelector(const StdSelectorConfig& config);
    ~StdSelector() override;
    StdSelector(const StdSelector&) = delete;
    StdSelector& operator=(const StdSelector&) = delete;

    void BeginItems() override;
    void AddItem(const char16_t* text, int32_t value, bool history, MSystem::SXMLDocument* element) override;
    void Open() override;
    void Close() override;
    void OnFrame() override;
    bool IsTransiting() override;
    void SetTimeGauge(uint32_t, int32_t) override {}
    bool GetSelection(int32_t* value) override;
    virtual Point GetItemMotionOffset(int32_t index, bool closing);
    // The item sprite of a form (the form parser's formed sprite; tests
    // give their own). Null adds no item.
    virtual MirelGL::MGLSprite* CreateItemSprite(const char16_t* form);
    // Milliseconds since the last open, close or reset.
    virtual int64_t GetElapsed() { return m_watch.GetTime(); }

    int32_t GetState() const { return m_nState; }
    uint32_t GetItemCount() const { return m_items.GetLength(); }
    MirelGL::MGLSprite* GetItem(uint32_t i) const { return m_items.GetAt(i); }

   protected:
    void Restart() { m_watch.SetTime(0); }

   private:
    void DropItems();
    MSystem::SPointerArray<MirelGL::MGLSprite> m_items;  // owned
    MSystem::SArray<double> m_originX, m_originY;
    MSystem::SArray<int32_t> m_values;
    int32_t m_nState = STATE_IDLE;
    int32_t m_nNext = 0;
    bool m_bSelected = false;
    int32_t m_nSelected = 0;
    MSystem::SStopWatch m_watch;
  };

  class UIToggle : public ZSLObject {
    ZSL_DECLARE_CLASS(UIToggle, ZSLObject)
   public:
    virtual bool IsOn() = 0;
    virtual void SetOn(bool on) = 0;
    virtual void Enable(bool enabled) = 0;
  };

  // On when any of its button sprites is checked.
  class UIToggleSprite : public UIToggle {
    ZSL_DECLARE_CLASS(UIToggleSprite, UIToggle)
   public:
    explicit UIToggleSprite(MirelGL::MGLSprite* sprite);
    uint32_t AddSprite(MirelGL::MGLSprite* sprite);
    void SetDisabledTransparency(int32_t transparency) { m_nDisabledTransparency = transparency; }
    bool IsOn() override;
    void SetOn(bool on) override;
    void Enable(bool enabled) override;

   private:
    MSystem::SObjectArray<MSystem::SSyncReference> m_targets;
    int32_t m_nDisabledTransparency = 0;
  };

  // On when any of its form buttons is checked; changes are made under
  // the global mutex, since forms read their items under it.
  class UIToggleFormButton : public UIToggle {
    ZSL_DECLARE_CLASS(UIToggleFormButton, UIToggle)
   public:
    explicit UIToggleFormButton(MSystem::SObject* button);
    uint32_t AddButton(MSystem::SObject* button);
    void SetDisabledTransparency(int32_t transparency) { m_nDisabledTransparency = transparency; }
    bool IsOn() override;
    void SetOn(bool on) override;
    void Enable(bool enabled) override;

   private:
    MSystem::SObjectArray<MSystem::SSyncReference> m_targets;
    int32_t m_nDisabledTransparency = 0;
  };

  // On once the button was pressed since the last SetOn; a device from 10
  // or a button from 36 is never on and SetOn leaves it alone.
  class UIToggleKey : public UIToggle {
    ZSL_DECLARE_CLASS(UIToggleKey, UIToggle)
   public:
    static constexpr uint32_t kDevices = 10;
    static constexpr uint32_t kButtons = 36;
    UIToggleKey(MirelGL::MGLVirtualInput* input, int32_t button, int32_t device) { SetKey(input, button, device); }
    void SetKey(MirelGL::MGLVirtualInput* input, int32_t button, int32_t device);
    bool IsOn() override;
    void SetOn(bool on) override;
    void Enable(bool enabled) override { m_bEnabled = enabled; }

   private:
    bool IsValid() const;
    MirelGL::MGLVirtualInput* m_pInput = nullptr;
    int32_t m_nButton = 0;
    int32_t m_nDevice = 0;
    bool m_bEnabled = true;
  };

  class StdMessage : public UIMessage, public StdMessageConfig {
    ZSL_DECLARE_CLASS(StdMessage, UIMessage)
   public:
    StdMessage(DGLStdMessageProcessor* processor, const StdMessageConfig& config);
    ~StdMessage() override;
    StdMessage(const StdMessage&) = delete;
    StdMessage& operator=(const StdMessage&) = delete;

    void OnFrame() override;
    bool IsVisible() override;
    void ShowWindow(bool show, int32_t fadeMs) override;
    bool IsTransiting() override;
    void FinishTransition() override;
    void SetCharacter(Character* character, bool alreadyRead) override;
    void DisplayFace(const char16_t* file) override;
    void DisplayName(const char16_t* name) override;
    void DisplayMessage(const char16_t* text) override;
    bool IsDisplayingMessage() override;
    uint32_t GetAutoWaitTime() override;
    void FinishMessage() override;
    const char16_t* GetDisplayedText() override;
    void ClearFace() override { DisplayFace(nullptr); }
    void ClearName() override;
    void ClearMessage(int32_t fadeMs) override;
    bool IsClearingMessage() override;
    void SetWaitIndicator(int32_t kind) override;
    int32_t GetWaitIndicator() override { return m_nWaitIndicator; }
    bool IsModeOn(int32_t mode) override;
    void SetMode(int32_t mode, bool on) override;
    void EnableMode(int32_t mode, bool enabled) override;
    UISelector* GetSelector() override;
    void ReleaseSelector(UISelector* selector) override;

    bool MoveWindow(const WindowState& state, int32_t ms);
    bool FadeWindow(int32_t transparency, int32_t ms);
    void SetPartVisible(int32_t part, bool visible);
    MirelGL::MGLSprite* GetSpritePart(int32_t part) const;
    // The part as a form item that belongs to a form (null otherwise).
    MirelGL::MGLBasicForm::Item* GetItemPart(int32_t part) const;
    MirelGL::MGLSpriteMessage* GetTextSprite() const;
    MirelGL::MGLSprite* GetFaceSprite() const { return m_pFace; }
    MirelGL::MGLSprite* GetOutgoingFaceSprite() const { return m_pOutgoingFace; }
    const MSystem::SString& GetFaceName() const { return m_strFace; }
    const MSystem::SString& GetOutgoingFaceName() const { return m_strOutgoingFace; }
    int32_t GetLastLetters() const { return m_nLastLetters; }

   private:
    void DropSprite(MirelGL::MGLSprite*& sprite);

    DGLStdMessageProcessor* m_pProcessor;
    UISelector* m_pSelector = nullptr;
    bool m_bShown = false;
    MSystem::SString m_strFace;
    MirelGL::MGLSprite* m_pFace = nullptr;
    MSystem::SString m_strOutgoingFace;
    MirelGL::MGLSprite* m_pOutgoingFace = nullptr;
    int32_t m_nWaitIndicator = 0;
    Character* m_pCharacter = nullptr;
    bool m_bAlreadyRead = false;
    int32_t m_nLastLetters = 0;
    MSystem::SString m_strDisplayed;
    bool m_bClearing = false;
  };

  DGLStdMessageProcessor();
  ~DGLStdMessageProcessor() override;

  UIMessage* GetMessageWindow(const char16_t* id) override { return OpenMessageWindow(id); }
  bool IsClickOn(int32_t index) override;
  void ResetClick(int32_t index) override;

  virtual void SetMode(int32_t mode, bool on);
  virtual bool IsModeOn(int32_t mode);
  virtual void EnableMode(int32_t mode, bool enabled);
  virtual UIMessage* OpenMessageWindow(const char16_t* id);
  virtual void ReleaseMessageWindow(const char16_t* id);
  virtual void ReleaseAllMessageWindows();
  virtual UIMessage* CreateMessageWindow(const char16_t* id);
  virtual UISelector* CreateSelector() { return new StdSelector(m_selectorConfig); }

  void SetDefaultMessageConfig(const StdMessageConfig& config) { m_defaultConfig = config; }
  void SetSelectorConfig(const StdSelectorConfig& config) { m_selectorConfig = config; }
  void SetMessageConfig(const char16_t* id, const StdMessageConfig& config);
  void SetModeToggle(int32_t mode, UIToggle* toggle) { Store(m_modeToggles, mode, toggle); }
  void SetModeSprite(int32_t mode, MirelGL::MGLSprite* sprite) { SetModeToggle(mode, new UIToggleSprite(sprite)); }
  void SetModeFormButton(int32_t mode, MSystem::SObject* button) {
    SetModeToggle(mode, new UIToggleFormButton(button));
  }
  void SetModeKey(int32_t mode, MirelGL::MGLVirtualInput* input, int32_t button, int32_t device) {
    SetModeToggle(mode, new UIToggleKey(input, button, device));
  }
  void SetClickToggle(int32_t index, UIToggle* toggle) { Store(m_clickToggles, index, toggle); }
  void SetClickKey(int32_t index, MirelGL::MGLVirtualInput* input, int32_t button, int32_t device) {
    SetClickToggle(index, new UIToggleKey(input, button, device));
  }
  uint32_t GetCachedWindowCount() const { return m_windows.GetLength(); }

 private:
  struct WindowEntry {
    MSystem::SString id;
    UIMessage* window = nullptr;  // owned
    ~WindowEntry();
  };
  struct ConfigEntry {
    MSystem::SString id;
    StdMessageConfig config;
  };
  static void Store(MSystem::SObjectArray<UIToggle>& table, int32_t index, UIToggle* toggle);
  static UIToggle* At(const MSystem::SObjectArray<UIToggle>& table, int32_t index);
  uint32_t WindowSlot(const char16_t* id, bool* found) const;
  uint32_t ConfigSlot(const char16_t* id, bool* found) const;

  MSystem::SObjectArray<WindowEntry> m_windows;  // sorted by id
  MSystem::SObjectArray<UIToggle> m_modeToggles;
  MSystem::SObjectArray<UIToggle> m_clickToggles;
  StdSelectorConfig m_selectorConfig;
  StdMessageConfig m_defaultConfig;
  MSystem::SObjectArray<ConfigEntry> m_configs;  // sorted by id
};

}  // namespace DravinGL
