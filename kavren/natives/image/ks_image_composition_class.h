// "ImageComposition" (layered images, PSD files) and its nested class
// "ImageComposition.Layer", which derives from "Image" in the script: a
// Layer wrapper answers every Image method on the layer's own pixels.
// Layers of a composition are borrowed by their wrappers (the composition
// owns them); a Layer made by its constructor is owned by its wrapper.
#pragma once

#include "common/mirelgl/mgl_image_composition.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSImageCompositionClass : public KSWrapperClassOf<MirelGL::MGLImageComposition> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLImageComposition>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;

  // Derives from the class "Image" when it is initialised.
  class LayerClass : public KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLImageComposition::Layer>> {
    KS_DECLARE_OWNER_CLASS()
   public:
    LayerClass(KSClass* cls, const char16_t* name)
        : KSDerivedClassOf<KSWrapperClassOf<MirelGL::MGLImageComposition::Layer>>(cls, name, u"Image") {}
    void DefineMembers(KSContext* context) override;
  };
};

}  // namespace Kavren
