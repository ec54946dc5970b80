// MGLBasicForm: a light-weight widget container shown inside one sprite.
//
// Items are not sprites: the form paints them into its owner's draw list,
// routes the mouse to them and posts their commands through its owner.
// Rules that always hold:
//  - every item is owned by exactly one of the two tables (named, sorted by
//    name, or unnamed) and stands once in the item list, whose index 0 is
//    the front-most item; the item list owns nothing;
//  - an item's name pointer is the key string of its named-table record
//    (records never move), or null;
//  - the hover and capture references clear themselves when their item
//    dies; the timer-listener array owns its listeners, a null slot is a
//    listener dropped during an advance and is compacted away after it;
//  - the form lock guards the tables, the item list and the listeners; it
//    is recursive, so an item may call back into its form.
// Transparency runs from 0 (opaque) to 256 (invisible).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_interface_class.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_bezier.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLDrawImageParamList;
class MGLImageObject;
class MGLSprite;

class MGLBasicForm : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLBasicForm, MSystem::SObject)
 public:
  class Item;
  class ItemInteractive;
  class TimerListener;
  class ItemAnimation;
  // Container items (mgl_basic_form_containers.h).
  class SubForm;
  class Sprite;

  // The interface through which code watches an item; every default does
  // nothing and answers false. Not a ZSLObject, so it mixes into other
  // classes (the virtual-input joystick listener).
  class ItemInteractive {
    MGL_DECLARE_INTERFACE(ItemInteractive)
   public:
    virtual ~ItemInteractive() = default;
    // True stops the command from travelling further.
    virtual bool OnCommand(Item* item, int32_t value, const char16_t* param);
    virtual void OnMouseMove(Item* item, const S2DFloatVector& point);
    virtual void OnMouseLeave(Item* item);
    virtual bool OnMouseWheel(Item* item, const S2DFloatVector& point, float delta);
    virtual bool OnButtonDown(Item* item, const S2DFloatVector& point, int32_t button);
    virtual bool OnButtonUp(Item* item, const S2DFloatVector& point, int32_t button);
  };

  // The base of every form item: placement, look and the mouse protocol.
  // An item point p lands at M p + t in form coordinates (GetTransform).
  class Item : public MSystem::SObject {
    ZSL_DECLARE_CLASS(Item, MSystem::SObject)
   public:
    enum : int32_t { effectNone = 0, effectAdd = 1, effectMultiply = 2 };

    Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    ~Item() override = default;

    virtual bool IsDisabled() const { return m_bDisabled; }
    virtual void SetDisabled(bool disabled) { m_bDisabled = disabled; }
    virtual int32_t GetValue() const { return 0; }
    virtual void SetValue(int32_t) {}
    virtual uint32_t GetRange() const { return 0; }
    virtual void SetRange(uint32_t) {}
    virtual void Paint(MGLDrawImageParamList* list);
    virtual bool Advance(uint32_t msecElapsed);
    virtual bool HitTest(const S2DFloatVector& point);
    virtual Item* GetItemAt(S2DFloatVector* local, const S2DFloatVector& point);
    virtual void OnMouseMove(const S2DFloatVector& point);
    virtual void OnMouseLeave();
    virtual bool OnMouseWheel(const S2DFloatVector& point, float delta);
    virtual bool OnButtonDown(const S2DFloatVector& point, int32_t button);
    virtual bool OnButtonUp(const S2DFloatVector& point, int32_t button);

    // The item-to-form matrix.
    MGLAffine GetTransform() const;
    // False (and the zero matrix) when the item is squeezed flat: such an
    // item cannot be hit.
    bool GetInverseTransform(MGLAffine* inverse) const;
    S2DFloatVector LocalToForm(const S2DFloatVector& point) const;
    // The point mapped into the item; false when the item is squeezed flat.
    bool FormToLocal(S2DFloatVector* local, const S2DFloatVector& point) const;
    void PreparePaintParam(MGLPaintParam* param, MGLAffine* matrix) const;
    void InvalidateForms();
    void CaptureMouse();
    void ReleaseMouse();
    bool SendCommand(Item* item, int32_t value, const char16_t* param);

    MGLBasicForm* GetForm() const { return m_pForm; }
    void SetForm(MGLBasicForm* form) { m_pForm = form; }
    ItemInteractive* GetListener() const { return m_pListener; }
    void SetListener(ItemInteractive* listener) { m_pListener = listener; }
    // The name in the form's table; null for an unnamed item.
    const char16_t* GetName() const { return m_pName ? m_pName->GetString() : nullptr; }
    void SetNamePointer(const MSystem::SString* name) { m_pName = name; }
    const MGLImageRect& GetRect() const { return m_rect; }
    void SetRect(const MGLImageRect& rect) { m_rect = rect; }
    S2DFloatVector GetPosition() const { return m_position; }
    void SetPosition(const S2DFloatVector& p) { m_position = p; }
    S2DFloatVector GetCenter() const { return m_center; }
    void SetCenter(const S2DFloatVector& c) { m_center = c; }
    S2DFloatVector GetZoom() const { return m_zoom; }
    void SetZoom(const S2DFloatVector& z) { m_zoom = z; }
    float GetAngle() const { return m_angle; }
    void SetAngle(float angle) { m_angle = angle; }
    bool IsVisible() const { return m_bVisible; }
    void SetVisible(bool visible) { m_bVisible = visible; }
    uint32_t GetTransparency() const { return m_nTransparency; }
    void SetTransparency(uint32_t t) { m_nTransparency = t; }
    int32_t GetColorEffect(uint32_t* color) const {
      if (color) *color = m_rgbEffect;
      return m_nColorEffect;
    }
    void SetColorEffect(int32_t effect, uint32_t color) {
      m_nColorEffect = effect;
      m_rgbEffect = color;
    }

   protected:
    MGLBasicForm* m_pForm = nullptr;
    ItemInteractive* m_pListener = nullptr;
    const MSystem::SString* m_pName = nullptr;
    MGLImageRect m_rect;
    S2DFloatVector m_position;
    S2DFloatVector m_center;
    S2DFloatVector m_zoom{1.0f, 1.0f};
    float m_angle = 0.0f;
    bool m_bVisible = true;
    bool m_bDisabled = false;
    uint32_t m_nTransparency = 0;
    int32_t m_nColorEffect = effectNone;
    uint32_t m_rgbEffect = 0;
  };

  // A plain image; animated images step through their frames.
  class Image : public Item {
    ZSL_DECLARE_CLASS(Image, Item)
   public:
    Image() = default;
    ~Image() override;

    void Paint(MGLDrawImageParamList* list) override;
    bool Advance(uint32_t msecElapsed) override;
    bool HitTest(const S2DFloatVector& point) override;
    virtual bool IsHitAt(const S2DFloatVector& local);

    MGLImageObject* GetImage() const { return m_pImage; }
    void SetImage(MGLImageObject* image);
    uint32_t GetTime() const { return m_msecTime; }
    bool IsHitEnabled() const { return m_bHitEnabled; }
    void EnableHit(bool enable) { m_bHitEnabled = enable; }
    bool IsAlphaHit() const { return m_bAlphaHit; }
    void SetAlphaHit(bool alpha) { m_bAlphaHit = alpha; }
    // The frame the current time shows (0 for a still image).
    uint32_t GetCurrentFrame() const;

   protected:
    // Stores a new image and forgets the frames of the old one.
    void ChangeImage(MGLImageObject* image);
    // The image to draw: a frame image from the cache, or the image.
    MGLImageObject* GetPaintImage();

    MGLImageObject* m_pImage = nullptr;
    MSystem::SObjectArray<MGLImageObject> m_frameCache;
    uint32_t m_msecTime = 0;
    bool m_bHitEnabled = false;
    bool m_bAlphaHit = false;
  };

  // Shows one frame of an image set, chosen by index or by frame id.
  class ImageSelector : public Image {
    ZSL_DECLARE_CLASS(ImageSelector, Image)
   public:
    enum : int32_t { stateNormal = 0, stateFocus = 1, stateDisable = 2 };

    MGLBasicFormParser::ImageSet* GetImageSet() const { return m_pImageSet; }
    void SetImageSet(MGLBasicFormParser::ImageSet* set) { m_pImageSet = set; }
    int32_t GetSelectedFrame() const { return m_iSelected; }
    void SelectFrame(int32_t index);
    // True when the name itself is a frame id; else the first fallback found
    // is selected, else frame 0, and the result is false.
    bool SelectFrameByName(const char16_t* name, const char16_t* const* fallbacks, uint32_t count);
    void SelectStateImage(int32_t state);

   protected:
    MGLBasicFormParser::ImageSet* m_pImageSet = nullptr;
    int32_t m_iSelected = 0;
  };

  // A push or check button showing one of seven states.
  class Button : public ImageSelector {
    ZSL_DECLARE_CLASS(Button, ImageSelector)
   public:
    enum : int32_t {
      stateNormal = 0,
      stateFocus = 1,
      stateChecked = 2,
      stateCheckedFocus = 3,
      statePushing = 4,
      stateDisabled = 5,
      stateDisabledChecked = 6,
      stateCount = 7,
    };

    Button() { m_bHitEnabled = true; }

    void SetDisabled(bool disabled) override;
    void OnMouseMove(const S2DFloatVector& point) override;
    void OnMouseLeave() override;
    bool OnButtonDown(const S2DFloatVector& point, int32_t button) override;
    bool OnButtonUp(const S2DFloatVector& point, int32_t button) override;

    void ShowState(int32_t state);
    int32_t GetShownState(int32_t state) const;
    int32_t GetState() const;
    void SetCheck(bool check);
    bool IsChecked() const { return m_bChecked; }
    bool IsFocused() const { return m_bFocused; }
    bool IsPushing() const { return m_bPushed; }
    bool IsCheckMode() const { return m_bCheckMode; }
    void SetCheckMode(bool check) { m_bCheckMode = check; }
    uint32_t GetPushCount() const { return m_nPushCount; }
    void ResetPushCount() { m_nPushCount = 0; }

    bool m_bFocused = false;
    // Being pressed (the joystick's form-button listener reads it).
    bool m_bPushed = false;
    bool m_bChecked = false;
    bool m_bCheckMode = false;
    uint32_t m_nPushCount = 0;

   private:
    // The state shown after a focus, press or check change.
    int32_t StateFromFlags() const;
  };

  // Told of every value a track bar changes to.
  class ScrollListener : public MSystem::SObject {
    ZSL_DECLARE_CLASS(ScrollListener, MSystem::SObject)
   public:
    virtual void OnScroll(int32_t value) = 0;
  };

  // Shows part of its image in proportion to value / range.
  class GaugeBar : public Image {
    ZSL_DECLARE_CLASS(GaugeBar, Image)
   public:
    int32_t GetValue() const override { return int32_t(m_nValue); }
    void SetValue(int32_t value) override;
    uint32_t GetRange() const override { return m_nRange; }
    void SetRange(uint32_t range) override;
    void Paint(MGLDrawImageParamList* list) override;

    void SetDirection(bool vertical, bool inverse);
    bool IsVertical() const { return m_bVertical; }
    bool IsInverse() const { return m_bInverse; }

   private:
    bool m_bVertical = false;
    bool m_bInverse = false;
    uint32_t m_nValue = 0;
    uint32_t m_nRange = 256;
  };

  // A slider: its own image is the knob, its rectangle's size the track.
  class TrackBar : public ImageSelector {
    ZSL_DECLARE_CLASS(TrackBar, ImageSelector)
   public:
    TrackBar() { m_bHitEnabled = true; }
    ~TrackBar() override;

    int32_t GetValue() const override { return m_nValue; }
    void SetValue(int32_t value) override;
    uint32_t GetRange() const override { return m_nRange; }
    void SetRange(uint32_t range) override;
    void SetDisabled(bool disabled) override;
    void Paint(MGLDrawImageParamList* list) override;
    bool HitTest(const S2DFloatVector& point) override;
    void OnMouseMove(const S2DFloatVector& point) override;
    void OnMouseLeave() override;
    bool OnButtonDown(const S2DFloatVector& point, int32_t button) override;
    bool OnButtonUp(const S2DFloatVector& point, int32_t button) override;

    void SetLinkedSelector(ImageSelector* selector) { m_refLinked = selector; }
    ImageSelector* GetLinkedSelector() const { return m_refLinked.Get(); }
    void SetGaugeBar(GaugeBar* gauge) { m_refGauge = gauge; }
    bool IsVertical() const { return m_bVertical; }
    void SetVertical(bool vertical) { m_bVertical = vertical; }
    bool IsDragging() const { return m_bDragging; }
    void AddScrollListener(ScrollListener* listener);
    void RemoveScrollListener(ScrollListener* listener);
    S2DFloatVector KnobPositionFromValue(int32_t value) const;
    int32_t ValueFromKnobPosition(const S2DFloatVector& point) const;
    void ChangeValue(int32_t value);
    // The state frame on the knob and on the linked selector.
    void SelectStateImage(int32_t state);

   private:
    // A position in the listener array being walked; removals in front of
    // it move it back so the walk neither skips nor repeats an entry.
    struct Cursor {
      uint32_t index;
      Cursor* next;
    };
    void SelectBoth(const char16_t* name);
    MGLSize GetKnobSize() const;

    MSystem::SSmartReference<ImageSelector> m_refLinked;
    MSystem::SSmartReference<GaugeBar> m_refGauge;
    MSystem::SObjectArray<MSystem::SSmartReference<ScrollListener>> m_scrollListeners;
    Cursor* m_pCursors = nullptr;
    bool m_bVertical = false;
    bool m_bDragging = false;
    S2DFloatVector m_grabOffset;
    int32_t m_nValue = 0;
    uint32_t m_nRange = 256;
  };

  // A frame of any size drawn from 16 border pieces on a 5 x 5 grid and a
  // background that fills the interior.
  class StretchFrame : public Item {
    ZSL_DECLARE_CLASS(StretchFrame, Item)
   public:
    static constexpr uint32_t kPartCount = 17;
    static constexpr uint32_t kBackPart = 16;
    struct PartInfo {
      const char16_t* frameId;
      int32_t column;
      int32_t row;
    };
    static const PartInfo s_parts[kPartCount];

    void Paint(MGLDrawImageParamList* list) override;

    void SetImageSet(MGLBasicFormParser::ImageSet* set);
    MGLBasicFormParser::ImageSet* GetImageSet() const { return m_pImageSet; }
    MGLImageObject* GetPartImage(uint32_t part) const { return part < kPartCount ? m_parts[part] : nullptr; }
    const int32_t* GetColumnWidths() const { return m_widths; }
    const int32_t* GetRowHeights() const { return m_heights; }
    const MGLImageRect& GetInnerMargins() const { return m_innerMargins; }
    void SetInnerMargins(const MGLImageRect& m) { m_innerMargins = m; }
    const MGLImageRect& GetBackMargins() const { return m_backMargins; }
    void SetBackMargins(const MGLImageRect& m) { m_backMargins = m; }
    MGLSize GetSize() const { return m_size; }
    void SetSize(const MGLSize& size) { m_size = size; }
    MGLSize GetOuterSize(const MGLSize& client) const;
    MGLImageRect GetClientRect() const;
    MGLImageRect GetInnerRect() const;
    int32_t GetMinimumWidth() const { return m_widths[0] + m_widths[2] + m_widths[4]; }
    int32_t GetMinimumHeight() const { return m_heights[0] + m_heights[2] + m_heights[4]; }

   private:
    // W2 when columns 1 and 3 exist (the centre never shrinks below its
    // own width), else 0; likewise for rows.
    int32_t MinInnerWidth() const { return m_widths[1] + m_widths[3] > 0 ? m_widths[2] : 0; }
    int32_t MinInnerHeight() const { return m_heights[1] + m_heights[3] > 0 ? m_heights[2] : 0; }

    MGLBasicFormParser::ImageSet* m_pImageSet = nullptr;
    MGLImageObject* m_parts[kPartCount] = {};
    int32_t m_widths[5] = {};
    int32_t m_heights[5] = {};
    // {left, top, right, bottom} in x, y, w, h.
    MGLImageRect m_innerMargins;
    MGLImageRect m_backMargins;
    MGLSize m_size;
  };

  // Advanced by the form every frame. Results: 0 keep, 2 drop from the list
  // without deleting, anything else delete.
  class TimerListener : public MSystem::SObject {
    ZSL_DECLARE_CLASS(TimerListener, MSystem::SObject)
   public:
    enum : int32_t { resultKeep = 0, resultDelete = 1, resultDrop = 2 };
    virtual int32_t OnTimer(MGLBasicForm* form, uint32_t msecElapsed);
    virtual int32_t OnCancel(MGLBasicForm* form);
    virtual int32_t OnFinish(MGLBasicForm* form);
  };

  // Moves, zooms, rotates and fades one item along a chain of cubic
  // segments, one per key. Each curve holds 1 + 3 n values for n segments.
  class ItemAnimation : public TimerListener {
    ZSL_DECLARE_CLASS(ItemAnimation, TimerListener)
   public:
    explicit ItemAnimation(Item* item = nullptr);

    int32_t OnTimer(MGLBasicForm* form, uint32_t msecElapsed) override;
    int32_t OnFinish(MGLBasicForm* form) override;

    Item* GetItem() const;
    bool IsLoop() const { return m_bLoop; }
    void SetLoop(bool loop) { m_bLoop = loop; }
    uint32_t GetSegmentCount() const { return m_durations.GetLength(); }
    uint32_t GetCurrentSegment() const { return m_iSegment; }
    uint32_t GetTimeInSegment() const { return m_msecInSegment; }

    // easeIn / easeOut shape position and zoom; `reserved` is not used.
    void AddKey(uint32_t msecDuration, const S2DFloatVector* position, const uint32_t* transparency,
                const S2DFloatVector* zoom, double easeIn, double easeOut, double reserved = 0.0);
    // Three values per channel (first control, second control, end); a null
    // channel stays where it is.
    void AddKeyWithControls(uint32_t msecDuration, const S2DFloatVector* position, const float* transparency,
                            const S2DFloatVector* zoom, const float* angle);

   private:
    MSystem::SSyncReference m_refItem;
    bool m_bLoop = false;
    uint32_t m_iSegment = 0;
    uint32_t m_msecInSegment = 0;
    MSystem::SArray<uint32_t> m_durations;
    MGLKeyPath2D m_position;
    MGLKeyPath2D m_zoom;
    MGLKeyPath m_angle;
    MGLKeyPath m_transparency;
  };

  MGLBasicForm();
  MGLBasicForm(const MGLBasicForm&) = delete;
  MGLBasicForm& operator=(const MGLBasicForm&) = delete;
  ~MGLBasicForm() override;

  // Called by items when the user operates them.
  virtual bool NotifyCommand(Item* item, int32_t value, const char16_t* param);

  // --- items
  void AddItem(Item* item, const char16_t* name);
  void AddItemToFront(Item* item);
  Item* FindItem(const char16_t* path);
  uint32_t GetItemCount();
  Item* GetItemAt(uint32_t index);
  int32_t IndexOfItem(const Item* item);
  void RemoveItem(Item* item);
  void RemoveAllItems();

  const MGLImageRect& GetRect() const { return m_rect; }
  void SetRect(const MGLImageRect& rect) { m_rect = rect; }
  MGLSprite* GetOwnerSprite() const { return m_pOwner; }
  void SetOwnerSprite(MGLSprite* owner) { m_pOwner = owner; }
  // The producer that made the form, through which items find images.
  MGLResourceProducer* GetProducer() const { return zsl_cast<MGLResourceProducer>(m_refParser.GetTarget()); }
  // The producer when it is a form description parser, else null.
  MGLBasicFormParser* GetParser() const { return zsl_cast<MGLBasicFormParser>(m_refParser.GetTarget()); }
  void SetParser(MGLResourceProducer* parser) { m_refParser.SetReference(parser); }
  Item* GetParentItem() const { return m_pParentItem; }
  void SetParentItem(Item* item) { m_pParentItem = item; }

  // --- drawing and time
  void Paint(MGLDrawImageParamList* list);
  bool Advance(uint32_t msecElapsed);
  void Invalidate();
  bool NeedsRedraw() const { return m_bRedraw; }
  void ClearRedraw() { m_bRedraw = false; }
  void SetRedraw() { m_bRedraw = true; }

  // --- mouse (form coordinates)
  bool HitTest(const S2DFloatVector& point);
  Item* GetItemAtPoint(S2DFloatVector* local, const S2DFloatVector& point);
  Item* HitTestItem(S2DFloatVector* local, const S2DFloatVector& point);
  bool OnMouseMove(const S2DFloatVector& point);
  bool OnMouseWheel(float delta, const S2DFloatVector& point);
  bool OnButtonDown(const S2DFloatVector& point, int32_t button);
  bool OnButtonUp(const S2DFloatVector& point, int32_t button);
  void OnMouseLeave();
  void SetCaptureItem(Item* item);
  void ReleaseCaptureItem();
  Item* GetCaptureItem() const;
  Item* GetHoverItem() const;

  // --- timer listeners
  void AddTimerListener(TimerListener* listener);
  void CancelTimerListener(TimerListener* listener);
  void FinishTimerListener(TimerListener* listener);
  void CancelAllTimerListeners();
  void FinishAllTimerListeners();
  void SetTimerListenerResult(uint32_t index, int32_t result);
  uint32_t GetTimerListenerCount() const { return m_timers.GetLength(); }
  TimerListener* GetTimerListenerAt(uint32_t index) const { return m_timers.GetAt(index); }
  ItemAnimation* FindItemAnimation(const Item* item);
  void FadeItem(Item* item, uint32_t msecDuration, uint32_t transparency, double easeIn, double easeOut);
  void AnimateItem(Item* item, uint32_t msecDuration, const S2DFloatVector* position,
                   const uint32_t* transparency, const S2DFloatVector* zoom, double easeIn, double easeOut);
  void CancelItemAnimation(Item* item);
  void FinishItemAnimation(Item* item);

  MSystem::SCriticalSection& GetLock() { return m_lock; }

 private:
  // The nested form of a sub-form item named by a path segment; null while
  // the item is of another kind.
  static MGLBasicForm* NestedFormOf(Item* item);
  // Applies a cancel or finish result to the listener's slot.
  void EndTimerListener(TimerListener* listener, bool finish);
  ItemAnimation* FindOrAddItemAnimation(Item* item);

  MSystem::SCriticalSection m_lock;
  MSystem::SSyncReference m_refParser;
  Item* m_pParentItem = nullptr;
  MGLSprite* m_pOwner = nullptr;
  MGLImageRect m_rect;
  bool m_bRedraw = false;
  MSystem::SStrSortObjectArray<Item> m_namedItems;
  MSystem::SObjectArray<Item> m_unnamedItems;
  MSystem::SPointerArray<Item> m_items;
  MSystem::SSyncReference m_refHover;
  MSystem::SSyncReference m_refCapture;
  MSystem::SObjectArray<TimerListener> m_timers;
};

}  // namespace MirelGL
