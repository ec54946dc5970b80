// Listeners of the sprite tree: mouse, key and button listeners (small
// interfaces outside ZSLObject, with their own class records), and sprite
// timers (factory objects kept in a sprite's timer list).
//
// A true result means "handled". The sprite passes itself first. Flags of
// mouse events carry the button in bits 16-23 (0 left, 0x10000 right,
// 0x20000 middle), as the window's pointer identifiers do.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_interface_class.h"
#include "common/mirelgl/mgl_object.h"

namespace MirelGL {

class MGLSprite;
class MGLSpriteButton;

class MGLSpriteMouseListener {
  MGL_DECLARE_INTERFACE(MGLSpriteMouseListener)
 public:
  virtual ~MGLSpriteMouseListener() = default;
  virtual bool OnMouseMove(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnMouseLeave(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnMouseWheel(MGLSprite* sprite, int32_t delta, int32_t x, int32_t y, uint64_t flags);
  // Dispatch by flags & 0xFF0000: 0 left, 0x10000 right, 0x20000 middle.
  virtual bool OnButtonDown(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnButtonUp(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnButtonDblClk(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnLButtonDown(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnLButtonUp(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnLButtonDblClk(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnRButtonDown(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnRButtonUp(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnRButtonDblClk(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnMButtonDown(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnMButtonUp(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
  virtual bool OnMButtonDblClk(MGLSprite* sprite, int32_t x, int32_t y, uint64_t flags);
};

class MGLSpriteKeyListener {
  MGL_DECLARE_INTERFACE(MGLSpriteKeyListener)
 public:
  virtual ~MGLSpriteKeyListener() = default;
  virtual bool OnKeyDown(MGLSprite* sprite, uint64_t vkey, uint64_t flags);
  virtual bool OnKeyUp(MGLSprite* sprite, uint64_t vkey, uint64_t flags);
  virtual bool OnChar(MGLSprite* sprite, char16_t unit, uint64_t flags);
  virtual bool OnStartComposition(MGLSprite* sprite);
  virtual bool OnEndComposition(MGLSprite* sprite);
  virtual bool OnComposition(MGLSprite* sprite, const char16_t* text);
  virtual bool OnCommand(MGLSprite* sprite, const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                         bool overwritable);
};

class MGLSpriteButtonListener {
  MGL_DECLARE_INTERFACE(MGLSpriteButtonListener)
 public:
  virtual ~MGLSpriteButtonListener() = default;
  virtual bool OnButtonPushed(MGLSpriteButton* button, bool repeat);
  virtual bool OnChangedButtonStatus(MGLSpriteButton* button);
  virtual void OnBeginDrag(MGLSpriteButton* button, int32_t dx, int32_t dy);
};

// Runs on every update of the sprite it is attached to, with the
// milliseconds since the sprite's previous update; a true result detaches
// it (and deletes it when the sprite owns it). The base answers true, so a
// plain timer runs once.
class MGLSpriteTimer : public MGLObject {
  ZSL_DECLARE_CLASS(MGLSpriteTimer, MGLObject)
 public:
  virtual bool OnTimer(MGLSprite* sprite, uint32_t msecPast);
};

}  // namespace MirelGL
