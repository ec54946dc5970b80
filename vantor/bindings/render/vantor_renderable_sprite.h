// Vantor::LRenderableSprite: the engine sprite of the script class
// RenderableSprite, whose frame steps and painting call the script object
// that made it first: "onPrepareFrame" and "onFinishFrame" at the start and
// end of every painted frame, "onRender"(context, eye) before its children
// are painted (eye -1 mono, 0 right, 1 left). Each call runs in the
// sprite's own task; an exception or a missing method is traced and
// dropped, results are dropped, and the sprite's own step runs whatever
// the script did.
//
// Ownership is the adapters' (vantor_sprite_adapters.h): the script object
// holds the sprite through its holder, the sprite points at the script
// object without a count, and the script object's reference clears that
// pointer before it lets the holder go. A call pins the script object for
// its length; a frame (OnBeginPaint to OnEndPaint) keeps a pin too, so a
// script object dropped on another thread mid-frame dies when the frame's
// last step lets go, after the sprite's own work and never inside a
// paint. The sprite leaves its parent before its members go, so a walk on
// another thread never reaches a half-destroyed sprite.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "vantor/bindings/sprite/vantor_sprite_adapters.h"

namespace Vantor {

class LRenderableSprite : public MirelGL::MGLSprite {
  ZSL_DECLARE_CLASS(LRenderableSprite, MirelGL::MGLSprite)
 public:
  // A new task of vm; the class "Quillon4.RenderContext" looked up once
  // (null when the machine lacks it: contexts then go as class-less
  // objects).
  LRenderableSprite(LVirtualMachine* vm, LObject* script);
  ~LRenderableSprite() override;
  LRenderableSprite(const LRenderableSprite&) = delete;
  LRenderableSprite& operator=(const LRenderableSprite&) = delete;

  LScriptSide& Side() { return m_side; }

  void OnBeginPaint() override;
  // May be the sprite's last step: nothing of it is read after the frame's
  // pin is let go.
  void OnEndPaint() override;
  void PaintChildren(MirelGL::MGLPaintContextInterface* context, int32_t eye) override;

 private:
  LScriptSide m_side;
  LClass* m_contextClass;
  // Frames begun and not yet ended (pins held by them).
  std::atomic<int32_t> m_framePins{0};
};

}  // namespace Vantor
