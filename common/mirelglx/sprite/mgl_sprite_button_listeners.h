// The ready-made button listeners that a button's own commands create:
// MGLSpriteButtonStatusReflectionListener mirrors the button's status on
// another sprite by attaching a per-status image to it, and
// MGLSpriteScrollButtonListener scrolls another sprite by a fixed offset
// per push (arrow buttons). Both find their target by id in the button's
// parent, which must be a formed sprite.
//
// The formed sprite lives above this file, so it makes itself known
// through SetFormedHost: the function answers the skin manager of a sprite
// that is a formed sprite (through *isFormed), null/false otherwise.
// Target references are weak: a destroyed target leaves the listener idle.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

class MGLSpriteButton;

// Tells whether the sprite is a formed sprite and gives its skin manager.
using MGLFormedHostQuery = MGLSkinManager* (*)(MGLSprite* sprite, bool* isFormed);
void SetFormedHost(MGLFormedHostQuery query);
MGLFormedHostQuery GetFormedHost();

class MGLSpriteButtonStatusReflectionListener : public MGLSpriteButtonListener {
 public:
  static constexpr int32_t kStatusCount = 8;

  // 0, or 1 when the parent is no formed sprite with a skin manager or the
  // "target" names no descendant of it.
  int32_t Setup(MGLSpriteButton* button, MSystem::SXMLDocument* element);
  void SetImages(MGLSprite* target, uint32_t mask, MGLImageObject* const images[kStatusCount]);
  bool OnChangedButtonStatus(MGLSpriteButton* button) override;

  MGLSprite* GetTarget() const { return m_refTarget.Get(); }
  uint32_t GetStatusMask() const { return m_nMask; }

 private:
  MSystem::SSmartReference<MGLSprite> m_refTarget;
  MSystem::SSmartReference<MGLImageObject> m_refImages[kStatusCount];
  uint32_t m_nMask = 0;
  MGLSkinManager::ImageReference m_images[kStatusCount];
};

class MGLSpriteScrollButtonListener : public MGLSpriteButtonListener {
 public:
  enum : int32_t { scrollDefault = 0, scrollHorz = 1, scrollVert = 2 };

  int32_t Setup(MGLSpriteButton* button, MSystem::SXMLDocument* element);
  void SetTarget(MGLSprite* target, int32_t offset, int32_t direction);
  bool OnButtonPushed(MGLSpriteButton* button, bool repeat) override;

  MGLSprite* GetTarget() const { return m_refTarget.Get(); }
  int32_t GetOffset() const { return m_nOffset; }
  int32_t GetDirection() const { return m_nDirection; }

 private:
  MSystem::SSmartReference<MGLSprite> m_refTarget;
  int32_t m_nOffset = 1;
  int32_t m_nDirection = scrollDefault;
};

}  // namespace MirelGL
