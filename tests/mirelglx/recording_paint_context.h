// A paint context that records every call in order (a test double): image
// draws, fills, target changes and the transformation stack. The
// transformation state itself is kept by MGLPaintParameterContext, so
// CurrentTransparency and CurrentAffine answer as a real context would.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"

namespace MirelGL::test {

class RecordingPaintContext : public MGLPaintParameterContext {
 public:
  enum Kind { kDraw, kFillRect, kFillClear, kFillPolygon, kPush, kPop, kAppend, kSet, kReset, kAttach, kDetach,
              kFlush, kFinish };
  struct Event {
    Kind kind;
    MGLImageObject* image = nullptr;   // drawn image, or the attached target
    MGLImageObject* zbuffer = nullptr; // attached z buffer
    bool hasClip = false;
    MGLImageRect clip;                 // source rectangle of a draw, view of an attach
    MGLPaintParam param;               // of a draw (pAffine points at `affine`)
    bool hasAffine = false;
    MGLAffine affine;                  // of a draw with a matrix, or appended / set
    int32_t transparency = 0;          // of a draw, append or set
    int32_t contextTransparency = 0;   // the context's at the time of the call
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t argb = 0;
    uint64_t flags = 0;
  };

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
    return MGLPaintParameterContext::AttachTargetImage(target, zbuffer, view);
  }
  int32_t DetachTargetImage() override {
    events.push_back(Event{kDetach});
    return MGLPaintParameterContext::DetachTargetImage();
  }
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override {
    Event e{kAppend};
    e.hasAffine = true, e.affine = affine, e.transparency = transparency;
    events.push_back(e);
    return MGLPaintParameterContext::AppendTransformation(affine, transparency);
  }
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override {
    Event e{kSet};
    e.hasAffine = true, e.affine = affine, e.transparency = transparency;
    events.push_back(e);
    return MGLPaintParameterContext::SetTransformation(affine, transparency);
  }
  int32_t PushTransformation() override {
    events.push_back(Event{kPush});
    return MGLPaintParameterContext::PushTransformation();
  }
  int32_t PopTransformation() override {
    events.push_back(Event{kPop});
    return MGLPaintParameterContext::PopTransformation();
  }
  int32_t ResetTransformation() override {
    events.push_back(Event{kReset});
    return MGLPaintParameterContext::ResetTransformation();
  }
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override {
    Event e{kFillClear};
    e.image = m_pTarget, e.argb = argb, e.flags = flags;
    events.push_back(e);
    return 0;
  }
  int32_t FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double, uint64_t flags) override {
    Event e{kFillRect};
    e.x = x, e.y = y, e.w = w, e.h = h, e.argb = argb, e.flags = flags;
    e.contextTransparency = CurrentTransparency();
    MGLAffine top;
    if (TopTransformation(&top)) e.hasAffine = true, e.affine = top;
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
    e.contextTransparency = CurrentTransparency();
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

}  // namespace MirelGL::test
