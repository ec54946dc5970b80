// Hands the polygon models hung on a joint tree to the polygon renderer:
// each joint is placed under its parent (the view point for a joint
// without one), and each model is transformed and prepared at once or, in
// a queue with workers, queued with copies of the joint's transform and
// prepared by a render thread under the model's lock.
#pragma once
#include <cstdint>

#include "legacy/e3d/e3d_model_joint.h"
#include "simd/e3d_render_polygon.h"

// viewPoint null: an identity view point at the origin. 0.
int32_t E3DAddModel(E3DRenderPolygon* renderer, E3DModelJoint* joint, const uint32_t* colors, int32_t transparency,
                    bool withChildren, uint32_t skipMask, const E3DModelJoint* viewPoint = nullptr);

// The model's primitives into the renderer's lists; a primitive whose
// surface flags meet the mask is skipped.
void E3DAddPrimitiveSets(E3DRenderPolygon* renderer, ZSLStackHeapHandle stackHeap, E3DPolygonModel* model,
                         const uint32_t* colors, int32_t transparency, uint32_t mask);

// The renderer with its view point joint embedded: the parent of every
// top-level joint given to AddModel, and the source of the view matrix
// (its local rotation) and of the lights' turn and move (its global
// transform), handed to the renderer at SetViewPoint, BeginRender and
// PrepareRender.
class E3DViewRenderPolygon : public E3DRenderPolygon {
 public:
  E3DViewRenderPolygon();

  // E3DAddModel under the view point; 3 without a joint, else 0.
  int32_t AddModel(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency, bool withChildren,
                   uint32_t skipMask);
  // The view point from an eye and a target point; 0.
  int32_t SetViewPoint(const float eye[3], const float target[3], double rollDegrees = 0.0);
  // The camera's nine doubles become the view point's local rotation (its
  // position is kept), then the renderer's BeginRender.
  int32_t BeginRender(const double camera[9]) override;
  int32_t PrepareRender() override;
  // Refreshes the view point's transform and hands it to the renderer.
  void ApplyViewPoint();

  E3DViewPointJoint viewPoint;
  bool cameraGiven = false;  // BeginRender's rotation stands until SetViewPoint
};
