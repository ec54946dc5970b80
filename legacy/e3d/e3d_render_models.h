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
