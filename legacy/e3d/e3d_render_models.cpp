/*
 * Walks a joint tree, brings each joint's transform up to date and feeds the primitives of its
 * models to the polygon renderer. With workers active, a model is queued along with the joint's
 * matrix and offset, and PrepareQueued later does the transforming and adding; otherwise both
 * happen at once on the calling thread. E3DViewRenderPolygon supplies the view point joint under
 * which parentless joints hang, and hands that joint's transform to the renderer whenever
 * ApplyViewPoint runs.
 */
#include "legacy/e3d/e3d_render_models.h"

#include <utility>
#include <vector>

#include "legacy/e3d/e3d_polygon_model.h"
#include "zsl/zsl_scoped_locks.h"

namespace {

// A null offset gives the turn alone, which is what normals need: a place moves with the joint, a
// direction does not.
E3D_FLOAT_VECTOR Apply(const E3D_FLOAT_MATRIX& matrix, const float* offset, const E3D_FLOAT_VECTOR& v) {
  const auto& m = matrix.m;
  E3D_FLOAT_VECTOR out;
  out.x = m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z + (offset ? offset[0] : 0.0f);
  out.y = m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z + (offset ? offset[1] : 0.0f);
  out.z = m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z + (offset ? offset[2] : 0.0f);
  out.w = 0.0f;
  return out;
}

// A queued part: the model is transformed with the entry's copies under
// its lock, since several joints may share it.
void PrepareQueued(E3DRenderPolygon* r, const E3DRenderPolygon::ADD_MODEL_ENTRY* e, ZSLStackHeapHandle stack) {
  auto* model = static_cast<E3DPolygonModel*>(e->model);
  ZSLSectionHold lock(model->lock);
  // The result is written from the source arrays each time, so preparing the model again for
  // another joint starts afresh instead of piling one transform on the last.
  if (model->sourceVertices && model->transformedVertices)
    for (uint32_t i = 0; i < model->vertexCount; ++i)
      model->transformedVertices[i] = Apply(e->matrix, e->offset, model->sourceVertices[i]);
  if (model->sourceNormals && model->transformedNormals)
    for (uint32_t i = 0; i < model->normalCount; ++i)
      model->transformedNormals[i] = Apply(e->matrix, nullptr, model->sourceNormals[i]);
  // This runs with the lock still held; otherwise another entry of the same model could overwrite
  // the transformed arrays while these primitives are being added.
  E3DAddPrimitiveSets(r, stack, model, e->colors, e->transparency, e->skipMask);
}

void AddJointModels(E3DRenderPolygon* r, E3DModelJoint* joint, const uint32_t* colors, int32_t transparency,
                    uint32_t mask, const E3DModelJoint* viewPoint) {
  joint->UpdateRootTransform();
  // The parent's global transform has to be current here. The walk in AddJoint sees to that by
  // visiting parents first; for the top joint, its parent's transform is taken as it stands.
  joint->UpdateTransform(joint->parent ? joint->parent : viewPoint);
  for (uint32_t i = 0; i < joint->models.GetCount(); ++i) {
    E3DPolygonModel* model = joint->models[i];
    if (!model) continue;
    if (r->WorkersActive()) {
      r->QueueModel(joint->globalMatrix, joint->globalOffset, model, colors, transparency, mask, PrepareQueued);
    } else {
      joint->TransformModel(model);
      E3DAddPrimitiveSets(r, r->GetStackHeap(), model, colors, transparency, mask);
    }
  }
}

// Pre-order, children in order; the walk keeps its own stack, so a chain
// of any depth is walked (recursion overflowed the call stack).
void AddJoint(E3DRenderPolygon* r, E3DModelJoint* joint, const uint32_t* colors, int32_t transparency,
              bool withChildren, uint32_t skipMask, const E3DModelJoint* viewPoint) {
  const uint32_t mask = skipMask | r->GetSkipMask();
  AddJointModels(r, joint, colors, transparency, mask, viewPoint);
  if (!withChildren) return;
  std::vector<std::pair<E3DModelJoint*, uint32_t>> path{{joint, 0}};
  while (!path.empty()) {
    // Both names refer into path, and the emplace_back below may move its storage, so next is
    // advanced before the push and neither is touched after it.
    auto& [at, next] = path.back();
    if (next >= at->children.GetCount()) {
      path.pop_back();
      continue;
    }
    E3DModelJoint* child = at->children[next++];
    if (!child) continue;
    AddJointModels(r, child, colors, transparency, mask, viewPoint);
    path.emplace_back(child, 0);
  }
}

}  // namespace

void E3DAddPrimitiveSets(E3DRenderPolygon* renderer, ZSLStackHeapHandle stackHeap, E3DPolygonModel* model,
                         const uint32_t* colors, int32_t transparency, uint32_t mask) {
  for (uint32_t i = 0; i < model->GetPrimitiveCount(); ++i) {
    const E3D_PRIMITIVE_HEADER* p = model->GetPrimitive(i);
    if (!p) continue;
    // A primitive without a surface is kept whatever the mask. With mask 6, flags 2 share a bit
    // and the primitive is dropped, while flags 1 pass.
    if (p->surface && (p->surface->flags & mask)) continue;
    renderer->AddPreparedPrimitive(stackHeap, p, colors, transparency);
  }
}

int32_t E3DAddModel(E3DRenderPolygon* renderer, E3DModelJoint* joint, const uint32_t* colors, int32_t transparency,
                    bool withChildren, uint32_t skipMask, const E3DModelJoint* viewPoint) {
  if (!renderer || !joint) return 3;
  // Lives until this function returns, which covers the whole walk that uses its address.
  E3DModelJoint origin;
  if (!viewPoint) {
    origin.UpdateRootTransform();
    viewPoint = &origin;
  }
  AddJoint(renderer, joint, colors, transparency, withChildren, skipMask, viewPoint);
  return 0;
}

E3DViewRenderPolygon::E3DViewRenderPolygon() { ApplyViewPoint(); }

// A camera given by BeginRender replaces the rotation the view point
// derives from its direction and roll, until SetViewPoint sets them again.
void E3DViewRenderPolygon::ApplyViewPoint() {
  if (cameraGiven) {
    const E3D_DOUBLE_VECTOR& eye = viewPoint.viewPoint;
    // Turning the negated eye puts the eye at the origin of view space. With an identity rotation
    // and the eye at (0, 0, -10), the local position is (0, 0, 10).
    viewPoint.localPosition = viewPoint.localRotation * E3D_DOUBLE_VECTOR{-eye.x, -eye.y, -eye.z};
    // The base version is named outright because the view point's own would derive the rotation
    // again and lose the camera's.
    viewPoint.E3DModelJoint::UpdateRootTransform();
  } else {
    viewPoint.UpdateRootTransform();
  }
  float rotation[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rotation[i * 3 + j] = static_cast<float>(viewPoint.localRotation.m[i][j]);
  E3DRenderPolygon::SetViewPoint(rotation, viewPoint.globalOffset);
}

int32_t E3DViewRenderPolygon::AddModel(E3DModelJoint* joint, const uint32_t* colors, int32_t transparency,
                                       bool withChildren, uint32_t skipMask) {
  if (!joint) return 3;
  return E3DAddModel(this, joint, colors, transparency, withChildren, skipMask, &viewPoint);
}

int32_t E3DViewRenderPolygon::SetViewPoint(const float eye[3], const float target[3], double rollDegrees) {
  // Cleared before ApplyViewPoint, which picks its branch by it. A null eye or target leaves that
  // point as it was, but the roll is set on each call.
  cameraGiven = false;
  if (eye) viewPoint.SetViewPoint({eye[0], eye[1], eye[2]});
  if (target) viewPoint.SetTargetPoint({target[0], target[1], target[2]});
  viewPoint.SetRollAngle(rollDegrees);
  ApplyViewPoint();
  return 0;
}

int32_t E3DViewRenderPolygon::BeginRender(const double camera[9]) {
  // A refusal by the base leaves the view point and the flag untouched.
  if (const int32_t r = E3DRenderPolygon::BeginRender(camera)) return r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) viewPoint.localRotation.m[i][j] = camera[i * 3 + j];
  cameraGiven = true;
  ApplyViewPoint();
  return 0;
}

int32_t E3DViewRenderPolygon::PrepareRender() {
  // The view point is a public member and may have changed since the last hand-over, so it is
  // refreshed before the base prepares.
  ApplyViewPoint();
  return E3DRenderPolygon::PrepareRender();
}
