// "PaintContext": the script class of the engine's paint contexts, with the
// record class "PaintContext.PaintParam" (per-draw paint parameters).
//
// Point arrays are read as raw bytes for count × 8 (formed in 64 bits) and
// copied or used only during the call; a short array draws nothing.
#pragma once

#include <vector>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSPaintContextClass : public KSWrapperClassOf<MirelGL::MGLPaintContextInterface> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLPaintContextInterface>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;

  class PaintParamClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    PaintParamClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };

  // The storage a converted record points into, owned by the caller.
  struct PaintParamStorage {
    MirelGL::MGLAffine affine;
    std::vector<float> vertices;
  };
  // The members of a PaintParam (or any object with them) into param; a
  // missing member gives 0. "pVertices" counts only with countVertex × 8
  // bytes of data (else no vertices and a count of 0).
  static void ConvertPaintParam(KSContext* context, MirelGL::MGLPaintParam& param, PaintParamStorage& storage,
                                KSObject* value);
};

}  // namespace Kavren
