// MGLSpriteScrollBar: a sprite showing and editing an integer scroll
// position with a track image stretched to the bar's length, an optional
// fill growing with the position and a thumb the user drags; and
// MGLSpriteScrollListener, told of every user change.
//
// Rules that always hold:
//  - every state change that affects drawing runs under the sprite's sync
//    lock; the listener is attached under MSystem::g_csmutexGlobal;
//  - the composed track and cropped fill images are the bar's own when
//    their flag is set, and are deleted when replaced and at the end;
//  - arithmetic over range, position and pixel extents is done in 64 bits,
//    so large ranges never overflow; drawing clamps the position into
//    [0, range] (SetScrollRange stores any value).
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLSpriteScrollBar;

class MGLSpriteScrollListener : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLSpriteScrollListener, MSystem::SObject)
 public:
  // True when the notification was handled and goes no further; false here.
  virtual bool OnScroll(MGLSpriteScrollBar* bar, int64_t code);
};

// The state an entry array falls back to: 3 -> 0, 2 -> 1 -> 0, while the
// state's entry has nothing.
int32_t ScrollStateFallback(const bool has[4], int32_t state);

class MGLSpriteScrollBar : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteScrollBar, MGLSprite)
 public:
  using ImageReference = MGLSkinManager::ImageReference;

  enum : int32_t { stateNormal = 0, stateFocus = 1, stateTracking = 2, stateDisabled = 3 };
  // Notification codes.
  enum : int64_t {
    scrollDrag = 0,
    scrollStepBack = 1,
    scrollStepForward = 2,
    scrollJump = 3,
    scrollBeginDrag = 4,
    scrollEndDrag = 5,
  };

  struct Bounds {
    int32_t left = 0, top = 0, right = -1, bottom = -1;  // right and bottom inclusive
    bool IsEmpty() const { return left > right || top > bottom; }
  };
  struct Band {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };

  struct ScrollBarStyle {
    int32_t horizontal = 0;
    bool barStretchable = false;
    bool progressStretchable = false;
    Bounds trackMargins;  // left, top: offset; right, bottom: distance from the far edges
    Band barStretch;      // kept with the style, never drawn
    Band stretch;
    Band progressStretch;
    ImageReference bar[4];
    ImageReference column[4];
    ImageReference progress[4];
  };

  MGLSpriteScrollBar();
  MGLSpriteScrollBar(const MGLSpriteScrollBar& other);
  MGLSpriteScrollBar& operator=(const MGLSpriteScrollBar&) = delete;
  ~MGLSpriteScrollBar() override;

  MGLObject* Duplicate() override;
  void DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;
  bool GetRectangle(MGLImageRect* rect) override;
  bool IsHitSprite(double x, double y) override;
  bool IsHitScrollBar(const MGLDoublePoint& point) override;
  void SetEnable(bool on) override;
  int32_t GetScrollPos(int32_t direction) override;
  void SetScrollPos(int32_t position, int32_t direction) override;
  int32_t GetScrollRange(int32_t direction) override;
  void SetScrollRange(int32_t range, int32_t direction) override;
  int32_t GetScrollPageSize(int32_t direction) override;
  void SetScrollPageSize(int32_t size, int32_t direction) override;
  int32_t InvokeCommand(MSystem::SXMLDocument* element) override;
  void OnReleaseMouseCapture() override;
  void OnSetKeyFocus() override;
  void OnKillKeyFocus() override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;
  bool OnKeyDown(uint64_t vkey, uint64_t flags) override;

  // The listener is kept alive with the other references to it; the plain
  // form wraps the object so that its last reference deletes it.
  void SetListener(MGLSpriteScrollListener* listener);
  void SetListener(ZSLObject* object);
  MGLSpriteScrollListener* GetListener() const { return m_refListener.Get(); }

  void SetStyle(const ScrollBarStyle& style);
  void SetLength(int32_t length);
  // A style of thumb images only (state order), then the length; 0.
  int32_t CreateSimple(bool horizontal, int32_t length, MGLImageObject* const thumbs[4]);
  void RebuildImages();
  void ApplyStateImage();

  // Track extent with the extent along the bar replaced by the fill size.
  void GetFillSize(MGLSize* size);
  int32_t GetStep() const;
  MGLSize GetThumbSize() const;
  MGLPoint GetThumbPosition() const;
  // Unclamped; the band form when the fill image stretches.
  int32_t PositionFromPoint(double x, double y);

  const ScrollBarStyle& GetStyle() const { return m_style; }
  const Bounds& GetTrack() const { return m_track; }
  int32_t GetLength() const { return m_nLength; }
  int32_t GetState() const { return m_nState; }
  int32_t GetAppliedState() const { return m_nAppliedState; }
  bool IsTracking() const { return m_bTracking; }
  bool IsFocusHighlight() const { return m_bFocusHighlight; }
  MGLImageObject* GetComposedColumn(int32_t state) const { return m_composedColumn[state & 3].pImage; }
  MGLImageObject* GetCroppedProgress(int32_t state) const { return m_croppedProgress[state & 3].pImage; }

 protected:
  struct OwnedImage {
    MGLImageObject* pImage = nullptr;
    bool owned = false;
    void Reset();
  };

  bool IsHorizontal() const { return m_style.horizontal != 0; }
  int32_t TrackWidth() const { return m_track.right - m_track.left + 1; }
  int32_t TrackHeight() const { return m_track.bottom - m_track.top + 1; }
  int32_t TrackLength() const { return IsHorizontal() ? TrackWidth() : TrackHeight(); }
  int32_t FreeExtent() const;
  int32_t FillState(int32_t state) const;
  int32_t ColumnState(int32_t state) const;
  void RequestState(int32_t request);
  void Notify(int64_t code);
  void BeginTracking(double dx, double dy);
  // Cuts the entry's image to its rectangle (all frames); null without one.
  static MGLImageObject* CutEntry(const ImageReference& entry, MGLImageInfo* info);
  MGLImageObject* ComposeColumn(MGLImageObject* cut, const MGLImageInfo& info, const Bounds& band);
  void DrawFill(MGLPaintContextInterface* context, const MGLPaintParam& param);
  void DrawThumb(MGLPaintContextInterface* context, const MGLPaintParam& param);

  MSystem::SSmartReference<MGLSpriteScrollListener> m_refListener;
  MSystem::SSmartReference<MGLImageObject> m_refBar[4];
  MSystem::SSmartReference<MGLImageObject> m_refColumn[4];
  MSystem::SSmartReference<MGLImageObject> m_refProgress[4];
  OwnedImage m_composedColumn[4];
  OwnedImage m_croppedProgress[4];
  int32_t m_nState = 0;
  int32_t m_nAppliedState = 0;
  ScrollBarStyle m_style;
  int32_t m_nLength = 0;
  Bounds m_track;
  int32_t m_nThumbMinWidth = 0;
  int32_t m_nThumbMinHeight = 0;
  int32_t m_nPosition = 0;
  int32_t m_nRange = 0;
  int32_t m_nPageSize = 0;
  bool m_bFocusHighlight = false;
  bool m_bTracking = false;
  double m_dragOffsetX = 0.0;
  double m_dragOffsetY = 0.0;
};

// Reads a "scroll_bar" style element into style; values the element lacks
// keep the style's.
void ParseScrollBarStyle(MGLSkinManager* skin, MGLSpriteScrollBar::ScrollBarStyle* style,
                         MSystem::SXMLDocument* element);

// Draws src of image with its corner at (x, y), scaled by kx, ky.
int32_t mglDrawImagePart(MGLPaintContextInterface* context, MGLImageObject* image, const MGLImageRect& src, double x,
                         double y, double kx, double ky, uint32_t flags);

}  // namespace MirelGL
