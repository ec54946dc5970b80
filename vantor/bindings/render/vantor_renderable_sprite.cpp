#include "vantor/bindings/render/vantor_renderable_sprite.h"

#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(LRenderableSprite, "Vantor::LRenderableSprite")

using MirelGL::MGLSprite;

LRenderableSprite::LRenderableSprite(LVirtualMachine* vm, LObject* script)
    : m_side(vm, script), m_contextClass(vm ? vm->GetClassByPath(Binding::kRenderContextPath) : nullptr) {}

LRenderableSprite::~LRenderableSprite() {
  // Out of the tree while the members live: the parent's walks hold its
  // lock, which the detachment waits for.
  if (MGLSprite* parent = GetParent()) parent->DetachChild(this);
  DetachAllReferences();
  // Pins of frames that never ended (the sprite was deleted by its owner
  // mid-frame, not through its script object).
  while (m_framePins.load() > 0) {
    m_framePins--;
    m_side.Unpin();
  }
}

void LRenderableSprite::OnBeginPaint() {
  if (m_side.Pin()) m_framePins++;
  m_side.CallMethod(u"onPrepareFrame", nullptr, 0);
  MGLSprite::OnBeginPaint();
}

void LRenderableSprite::OnEndPaint() {
  m_side.CallMethod(u"onFinishFrame", nullptr, 0);
  MGLSprite::OnEndPaint();
  // Last: letting the pin go may delete this sprite.
  int32_t pins = m_framePins.load();
  while (pins > 0 && !m_framePins.compare_exchange_weak(pins, pins - 1)) {
  }
  if (pins > 0) m_side.Unpin();
}

void LRenderableSprite::PaintChildren(MirelGL::MGLPaintContextInterface* context, int32_t eye) {
  // The context as a non-owning object: a reference that clears when the
  // context dies, so a script that keeps it finds nothing afterwards.
  LObject* object = m_contextClass ? m_contextClass->NewInstance() : nullptr;
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) {
    LPtr<LObject>::Release(object);
    holder = new LNativeObj(m_contextClass);
  }
  if (holder) holder->SetNativeObject(MakeReference(context));
  const LValue values[2] = {LValue(holder), LValue(typeInt32, uint64_t(int64_t(eye)))};
  m_side.CallMethod(u"onRender", values, 2);
  MGLSprite::PaintChildren(context, eye);
}

}  // namespace Vantor
