// MGLGenericWindowQLN3View: the generic window that renders through a
// generation-3 software producer made (and owned) by its constructor.
// MGLWindow: the standard window of the engine, on that view.
//
// Class queries answer the window's own chain first; anything else is
// asked of the view producer (when there is one and it is not the window),
// so a window answers for the producer it carries.
#pragma once

#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_quillon3_window_producer.h"

namespace MirelGL {

class MGLGenericWindowQLN3View : public MGLGenericWindow {
  ZSL_DECLARE_CLASS(MGLGenericWindowQLN3View, MGLGenericWindow)
 public:
  MGLGenericWindowQLN3View();
  ~MGLGenericWindowQLN3View() override;

  // The producer made by the constructor (null once another producer
  // replaced it).
  MGLQuillon3WindowProducer* GetQuillon3Producer();

 protected:
  // The producer's answer to a class query the window's chain did not.
  ZSLObject* AskProducer(const ZSLRuntimeClass* rc) const;
};

class MGLWindow : public MGLGenericWindowQLN3View {
  ZSL_DECLARE_CLASS(MGLWindow, MGLGenericWindowQLN3View)
 public:
  MGLWindow() = default;
  ~MGLWindow() override = default;
};

}  // namespace MirelGL
