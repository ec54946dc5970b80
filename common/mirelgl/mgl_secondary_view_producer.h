// MGLSecondaryViewProducer: the base of producers that render their own
// views of a window's content besides the main view (the two eyes of a
// head-mounted display, for example).
//
// It keeps two 4 x 4 float view matrices, 0 and 1 (left and right eye), both
// the identity after construction. The producer rendering on a thread is
// that thread's "MGLSecondaryViewProducer::Current" local-storage entry
// while it renders; the entry does not own it.
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace MirelGL {

class MGLAbstractWindow;
class S3DRenderContext;

class MGLSecondaryViewProducer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLSecondaryViewProducer, MSystem::SObject)
 public:
  enum : int32_t { kMatrixElements = 16 };

  MGLSecondaryViewProducer();
  ~MGLSecondaryViewProducer() override;

  // The render context of this producer's view of the window, or null.
  virtual S3DRenderContext* GetRenderContext(MGLAbstractWindow* window) = 0;
  virtual void ReleaseRenderContext(MGLAbstractWindow* window, S3DRenderContext* context) = 0;
  // Not used by the window framework.
  virtual void ReservedOperation() = 0;
  // True when both parallax views are rendered.
  virtual bool IsStereoView() = 0;
  // True when the main view is not rendered while this producer is selected.
  virtual bool ReplacesMainView() = 0;
  virtual bool IsActive() = 0;
  // Copies the 16 floats into matrix 0 for index 0, matrix 1 for index 1
  // and into both for any other index; a null matrix changes nothing.
  virtual void SetViewMatrix(int32_t index, const float* matrix);

  // Matrix 1 for index 1, else matrix 0.
  const float* GetViewMatrix(int32_t index) const { return m_matViews[index == 1 ? 1 : 0]; }

  // The producer stored on the calling thread, or null when there is none
  // or the stored object is of another class.
  static MGLSecondaryViewProducer* GetCurrent();
  // Stores this producer as the calling thread's current one.
  void SetCurrent();
  // Removes the calling thread's current producer.
  static void ClearCurrent();

  static const char16_t kCurrentName[];

 private:
  float m_matViews[2][kMatrixElements];
};

}  // namespace MirelGL
