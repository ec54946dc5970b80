// S3DSceneComposer::EditHost: what an editing application offers the
// composition's items: message boxes, undoable edit steps and resource
// notifications. Supplied by the application (Composition::SetEditHost)
// and absent otherwise; nothing in the engine implements it. Items that
// use it run without it by changing their properties directly.
//
// Rules that hold throughout:
// - ShowMessage kinds: 0 a notice, 2 a yes/no question; the answer 2
//   means confirmed.
// - The property changes belong to the edit step the last BeginEdit opened.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace MirelGL {

class S3DSceneComposer::EditHost {
 public:
  static constexpr int32_t kNotice = 0;
  static constexpr int32_t kQuestion = 2;
  static constexpr int32_t kConfirmed = 2;

  virtual ~EditHost() = default;
  virtual int32_t ShowMessage(const char16_t* text, const char16_t* caption, int32_t kind) = 0;
  virtual void BeginEdit(Composition* composition, ItemSerializer* item, const char16_t* caption) = 0;
  virtual void SetMatrixProperty(Composition* composition, ItemSerializer* item, uint32_t index,
                                 const S3DMatrix& value) = 0;
  virtual void SetVectorProperty(Composition* composition, ItemSerializer* item, uint32_t index,
                                 const S3DVector& value) = 0;
  virtual void SetScalarProperty(Composition* composition, ItemSerializer* item, uint32_t index, double value) = 0;
  virtual void SetIntegerProperty(Composition* composition, ItemSerializer* item, uint32_t index,
                                  int32_t value) = 0;
  virtual void NotifyResourceModified(ResourceContainer* entry) = 0;
  virtual void NotifyResourceUpdated(ResourceContainer* entry) = 0;
};

}  // namespace MirelGL
