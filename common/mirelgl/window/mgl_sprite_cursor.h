// MGLSpriteCursor: a sprite that stands in for the mouse cursor inside a
// sprite tree (a full-screen or rendered scene): each frame it moves to the
// pointer, hides itself after a time without movement and shows the
// picture of the cursor the program set (mgl_cursor_image.h).
//
// Invariants:
// - The sprite never catches pointer events (uiFlagHitTransparent).
// - The picture is rebuilt only when the cursor handle changes; a hidden
//   system cursor (null handle) shows the arrow with flagUseArrow, else
//   the picture stays as it was.
// - The cursor's fields change under the sprite's sync lock.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/window/mgl_cursor_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLWindowSprite;

class MGLSpriteCursor : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteCursor, MGLSprite)
 public:
  // Cursor flags.
  static constexpr uint32_t flagUseArrow = 1;       // the arrow when no cursor shows
  static constexpr uint32_t flagFollowPointer = 2;  // move to the pointer
  static constexpr uint32_t flagShowPicture = 4;    // the system cursor's picture
  static constexpr uint32_t flagAutoHide = 8;       // hide after the idle delay
  static constexpr uint32_t kDefaultFlags = 15;
  static constexpr uint32_t kDefaultIdleDelay = 3000;

  MGLSpriteCursor();
  // Leaves the parent (100 ms for its lock), then lets the picture go.
  ~MGLSpriteCursor() override;

  void SetCursorFlags(uint32_t flags);
  // new = (old | set) & ~clear; returns it.
  uint32_t ModifyCursorFlags(uint32_t set, uint32_t clear);
  uint32_t GetCursorFlags() const { return m_nCursorFlags; }
  // The window sprite whose pointer positions (in its own coordinates) the
  // cursor follows; null: screen coordinates.
  void SetWindowSprite(MGLWindowSprite* windowSprite);
  MGLWindowSprite* GetWindowSprite() const;
  void SetIdleDelay(uint32_t msec);
  uint32_t GetIdleDelay() const { return m_nIdleDelay; }

  // A pointer position in the parent's coordinates: through the ancestors
  // below the window sprite, outermost first. Unchanged without a window
  // sprite.
  MGLDoublePoint PointerToParent(int32_t x, int32_t y);

  void UpdateFrame(uint32_t msecElapsed) override;

  bool IsIdleHidden() const { return m_bHidden; }
  uint32_t GetIdleTime() const { return m_nIdleTime; }
  uintptr_t GetCurrentCursor() const { return m_hCurrentCursor; }
  uintptr_t GetDefaultCursor() const { return m_hDefaultCursor; }
  MGLImage& GetCursorImage() { return m_cursorImage; }
  // How often the picture was made anew.
  uint32_t GetPictureCount() const { return m_nPictures; }

 private:
  bool ReadPointer(int32_t* x, int32_t* y);
  void TakeCursorPicture();

  uint32_t m_nCursorFlags = kDefaultFlags;
  // Cleared when the window sprite goes.
  MSystem::SSmartReference<MGLSprite> m_refWindowSprite;
  MGLImage m_cursorImage;
  int32_t m_nLastX = 0, m_nLastY = 0;
  uint32_t m_nIdleTime = 0;
  bool m_bHidden = false;
  uint32_t m_nIdleDelay = kDefaultIdleDelay;
  uintptr_t m_hCurrentCursor = 0;
  uintptr_t m_hDefaultCursor = 0;
  uint32_t m_nPictures = 0;
};

}  // namespace MirelGL
