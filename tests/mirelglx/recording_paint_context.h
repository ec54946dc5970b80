// A paint context that records every call in order (a test double): image
// draws, fills, target changes and the transformation stack. The state
// itself is kept by the base (MGLPaintParameterContext, or the render
// parameter context for a render device), so CurrentTransparency and
// CurrentAffine answer as a real context would.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"

namespace MirelGL::test {

struct RecordingKinds {
  enum Kind { kDraw, kFillRect, kFillClear, kFillPolygon, kPush, kPop, kAppend, kSet, kReset, kAttach, kDetach,
              kFlush, kFinish, kProjection, kParallax };
  struct Event {
    Kind kind;
    MGLImageObject* image = nullptr;   // drawn image, or the attached target
    MGLImageObject* zbuffer = nullptr; // attached z buffer
    bool hasClip = false;
    MGLImageRect clip{};               // source rectangle of a draw, view of an attach
    MGLPaintParam param{};             // of a draw (pAffine points at `affine`)
    bool hasAffine = false;
    MGLAffine affine{};                // of a draw with a matrix, or appended / set
    int32_t transparency = 0;          // of a draw, append or set
    int32_t contextTransparency = 0;   // the context's at the time of the call
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t argb = 0;
    uint64_t flags = 0;
  };
};

template <class Base>
class Recording : public Base, public RecordingKinds {
 public:
  std::vector<Event> events;

  std::vector<Event> Of(Kind kind) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::vector<MGLImageObject*> DrawnImages() const {
    std::vector<MGLImageObject*> out;
    for (const Event& e : events)
      if (e.kind == kDraw) out.push_back(e.image);
    return out;
  }

  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override {
    Event e{kAttach};
    e.image = target;
    e.zbuffer = zbuffer;
    if (view) e.hasClip = true, e.clip = *view;
    events.push_back(e);
    return Base::AttachTargetImage(target, zbuffer, view);
  }
  int32_t DetachTargetImage() override {
    events.push_back(Event{kDetach});
    return Base::DetachTargetImage();
  }
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override {
    Event e{kAppend};
    e.hasAffine = true, e.affine = affine, e.transparency = transparency;
    events.push_back(e);
    return Base::AppendTransformation(affine, transparency);
  }
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override {
    Event e{kSet};
    e.hasAffine = true, e.affine = affine, e.transparency = transparency;
    events.push_back(e);
    return Base::SetTransformation(affine, transparency);
  }
  int32_t PushTransformation() override {
    events.push_back(Event{kPush});
    return Base::PushTransformation();
  }
  int32_t PopTransformation() override {
    events.push_back(Event{kPop});
    return Base::PopTransformation();
  }
  int32_t ResetTransformation() override {
    events.push_back(Event{kReset});
    return Base::ResetTransformation();
  }
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override {
    Event e{kFillClear};
    e.image = this->GetTargetImage(), e.argb = argb, e.flags = flags;
    events.push_back(e);
    return 0;
  }
  int32_t FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double, uint64_t flags) override {
    Event e{kFillRect};
    e.x = x, e.y = y, e.w = w, e.h = h, e.argb = argb, e.flags = flags;
    e.contextTransparency = this->CurrentTransparency();
    MGLAffine top;
    if (this->TopTransformation(&top)) e.hasAffine = true, e.affine = top;
    events.push_back(e);
    return 0;
  }
  int32_t FillPolygon(const S2DFloatVector*, uint32_t, uint32_t argb, double, uint64_t flags) override {
    Event e{kFillPolygon};
    e.argb = argb, e.flags = flags;
    events.push_back(e);
    return 0;
  }
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override {
    Event e{kDraw};
    e.image = image;
    e.param = param;
    e.transparency = param.nTransparency;
    e.contextTransparency = this->CurrentTransparency();
    if (param.pAffine) e.hasAffine = true, e.affine = *param.pAffine;
    e.param.pAffine = nullptr;
    if (clip) e.hasClip = true, e.clip = *clip;
    events.push_back(e);
    return 0;
  }
  int32_t Flush() override {
    events.push_back(Event{kFlush});
    return 0;
  }
  int32_t Finish() override {
    events.push_back(Event{kFinish});
    return 0;
  }
};

using RecordingPaintContext = Recording<MGLPaintParameterContext>;

// A render device for sprite buffers: records projection and parallax too.
class RecordingRenderDevice : public Recording<S3DRenderParameterContext> {
 public:
  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override {
    Event e{kProjection};
    e.x = static_cast<int32_t>(screen[0]), e.y = static_cast<int32_t>(screen[1]);
    e.w = static_cast<int32_t>(screen[2]);
    e.transparency = static_cast<int32_t>(zScale * 1000), e.contextTransparency = static_cast<int32_t>(pixelAspect * 1000);
    events.push_back(e);
    return S3DRenderParameterContext::SetProjectionScreen(screen, zScale, pixelAspect);
  }
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override {
    Event e{kParallax};
    e.x = static_cast<int32_t>(xParallax * 1000), e.y = static_cast<int32_t>(zFocusRate * 1000);
    e.w = static_cast<int32_t>(xScreenDelta * 1000);
    events.push_back(e);
    return S3DRenderParameterContext::SetParallax(xParallax, zFocusRate, xScreenDelta);
  }
};

}  // namespace MirelGL::test
