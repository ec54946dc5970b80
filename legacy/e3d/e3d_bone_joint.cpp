// The bone joint: ranges of vertices and normals with a weight each, bent
// about a pivot by the joint's own transform. Walks of the tree keep their
// own stack (trees built in code may be deeper than recursion could go);
// only reading recurses, and it is bounded by kMaxJointDepth.
#include <cstring>
#include <utility>
#include <vector>

#include "legacy/e3d/e3d_bone_model.h"
#include "legacy/e3d/e3d_stream_io.h"

using Bone = E3DBonePolygonModel::E3DBoneJoint;

ZSL_IMPLEMENT_NAMED_CLASS(E3DBonePolygonModel::E3DBoneJoint, "E3DBonePolygonModel::E3DBoneJoint")

namespace {

// The smallest joint entry: name length, pivot, two ranges, child count.
constexpr uint64_t kLeastJointBytes = 4 + 12 + 8 + 8 + 4;

// Null when the joint is not a bone. The walks below use this to tell bones, whose children they
// visit themselves, from other joints.
Bone* AsBone(E3DModelJoint* joint) { return zsl_cast<Bone>(joint); }

// Applies only the 3x3 part, each row dotted with the vector. Offsets are added by the callers,
// which lets normals use it as it is.
E3D_FLOAT_VECTOR Turn(const E3D_FLOAT_MATRIX& matrix, const E3D_FLOAT_VECTOR& v) {
  const auto& m = matrix.m;
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z, 0.0f};
}

// The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFFF + 2 would be 1 in 32 bits and
// seem to fit. An empty range at first == count fits.
bool InTable(uint32_t first, uint32_t span, uint32_t count) { return uint64_t{first} + span <= count; }

// A range's tables resized to count (weights and scratch both, or neither).
bool ResizeRange(E3DHeapTable<float>& weights, E3DHeapTable<E3D_FLOAT_VECTOR>& scratch, uint32_t count) {
  // When the scratch table cannot grow, the weights go back to their old count. The two counts
  // must agree because the transform code checks only the weights' count before it writes to the
  // scratch.
  const uint32_t old = weights.Count();
  if (!weights.Resize(count)) return false;
  if (!scratch.Resize(count)) {
    weights.Resize(old);
    return false;
  }
  return true;
}

}  // namespace

// The threshold is the float 1 - 2^-12, about 0.99976, so weights slightly under 1 count as full.
// Negative floats have the sign bit set and compare as negative integers, so they are never full.
bool E3DBonePolygonModel::IsFullWeight(float w) {
  int32_t bits;
  memcpy(&bits, &w, 4);
  return bits >= kFullWeightBits;
}
// -0.0 has its sign bit set and so is not unbound; it goes through the blend as a weight of zero.
bool E3DBonePolygonModel::IsUnbound(float w) {
  int32_t bits;
  memcpy(&bits, &w, 4);
  return bits == 0;
}

Bone::E3DBoneJoint() = default;

Bone::~E3DBoneJoint() { Clear(); }

E3DModelJoint* Bone::CreateJoint() const { return new E3DBoneJoint(); }

// Visits the bones in pre-order. Children are pushed last to first so that the first child is
// popped first. A joint that is not a bone gets its own virtual call, and its children are not
// pushed here.
void Bone::UpdateRootTransform() {
  std::vector<E3DModelJoint*> pending{this};
  while (!pending.empty()) {
    E3DModelJoint* joint = pending.back();
    pending.pop_back();
    Bone* bone = AsBone(joint);
    if (!bone) {
      joint->UpdateRootTransform();
      continue;
    }
    for (uint32_t i = bone->children.GetCount(); i > 0; --i) pending.push_back(bone->children.GetAt(i - 1));
    // The qualified call runs the base version for this one joint. A virtual call would enter this
    // walk again on the same bone and never end.
    bone->E3DModelJoint::UpdateRootTransform();
  }
}

// Does nothing, so a call that passes a parent leaves the bone's matrix alone; the walk above
// reaches every bone by itself.
void Bone::UpdateTransform(const E3DModelJoint*) {}

// Post-order: every child's subtree, in order, before the joint itself.
void Bone::TransformModel(E3DPolygonModel* model) const {
  // Each pair holds a joint and the index of its next child. For a root with children A and B the
  // order is A, B, root, so a vertex in the ranges of both a child and its parent is bent by the
  // child first and the parent bends the result.
  std::vector<std::pair<const E3DModelJoint*, uint32_t>> path{{this, 0}};
  while (!path.empty()) {
    auto& [joint, next] = path.back();
    if (next < joint->children.GetCount()) {
      // next is advanced before emplace_back, which may reallocate path and leave joint and next
      // dangling. After it the loop starts over and takes them afresh.
      const E3DModelJoint* child = joint->children.GetAt(next++);
      if (zsl_cast<Bone>(child))
        path.emplace_back(child, 0);
      else
        child->TransformModel(model);
      continue;
    }
    // The cast holds because path receives only this joint and children that zsl_cast has accepted
    // as bones.
    static_cast<const Bone*>(joint)->TransformOwnRanges(model);
    path.pop_back();
  }
}

// A range that does not fit the tables of the moment moves nothing.
void Bone::TransformOwnRanges(E3DPolygonModel* model) const {
  const E3D_FLOAT_MATRIX& m = globalMatrix;
  if (vertexSpan && vertexWeights.Count() == vertexSpan && InTable(firstVertex, vertexSpan, model->vertexCount)) {
    // With the flag set the weights are not read at all, so the flag must agree with them.
    // ReadRange sets it from the weights and Clear resets it.
    if (allVerticesFull) {
      // The result is M * (v - pivot) + pivot + offset. With pivot (1,0,0), no offset and a
      // quarter turn about z, the vertex (2,0,0) becomes (1,0,0) relative to the pivot, turns to
      // (0,1,0) and ends at (1,1,0).
      const E3D_FLOAT_VECTOR shift{globalOffset[0] + pivot[0], globalOffset[1] + pivot[1], globalOffset[2] + pivot[2],
                                   0.0f};
      for (uint32_t k = 0; k < vertexSpan; ++k) {
        E3D_FLOAT_VECTOR& v = model->sourceVertices[firstVertex + k];
        vertexScratch[k] = {v.x - pivot[0], v.y - pivot[1], v.z - pivot[2], 0.0f};
        const E3D_FLOAT_VECTOR t = Turn(m, vertexScratch[k]);
        v = {t.x + shift.x, t.y + shift.y, t.z + shift.z, 0.0f};
      }
    } else {
      // Splits the range into runs of bound vertices. Weights 0, 0.5, 1, 0, 1 with firstVertex 10
      // give the calls (11, 2) and (14, 1), and vertices 10 and 13 stay untouched.
      for (uint32_t a = 0; a < vertexSpan;) {
        if (IsUnbound(vertexWeights[a])) {
          ++a;
          continue;
        }
        uint32_t b = a;
        while (b < vertexSpan && !IsUnbound(vertexWeights[b])) ++b;
        DeformVertices(model, firstVertex + a, b - a);
        a = b;
      }
    }
  }
  if (normalSpan && normalWeights.Count() == normalSpan && InTable(firstNormal, normalSpan, model->normalCount)) {
    if (allNormalsFull) {
      for (uint32_t k = 0; k < normalSpan; ++k) {
        E3D_FLOAT_VECTOR& n = model->sourceNormals[firstNormal + k];
        // A normal is a direction, so neither pivot nor offset takes part.
        n = Turn(m, n);
      }
    } else {
      for (uint32_t a = 0; a < normalSpan;) {
        if (IsUnbound(normalWeights[a])) {
          ++a;
          continue;
        }
        uint32_t b = a;
        while (b < normalSpan && !IsUnbound(normalWeights[b])) ++b;
        DeformNormals(model, firstNormal + a, b - a);
        a = b;
      }
    }
  }
}

void Bone::DeformVertices(E3DPolygonModel* model, uint32_t index, uint32_t count) const {
  // index counts from the start of the model's table, not of the range. The first test keeps index
  // - firstVertex from wrapping below zero.
  if (index < firstVertex || !InTable(index - firstVertex, count, vertexSpan) ||
      !InTable(index, count, model->vertexCount))
    return;
  E3D_FLOAT_VECTOR* source = model->sourceVertices + index;
  // The scratch is filled from entry 0 whatever index is. It has vertexSpan entries, and count was
  // checked against that.
  for (uint32_t k = 0; k < count; ++k)
    vertexScratch[k] = {source[k].x - pivot[0], source[k].y - pivot[1], source[k].z - pivot[2], 0.0f};
  for (uint32_t k = 0; k < count; ++k) {
    const E3D_FLOAT_VECTOR t = Turn(globalMatrix, vertexScratch[k]);
    vertexScratch[k] = {t.x + (globalOffset[0] + pivot[0]), t.y + (globalOffset[1] + pivot[1]),
                        t.z + (globalOffset[2] + pivot[2]), 0.0f};
  }
  for (uint32_t k = 0; k < count; ++k) {
    // Weights are indexed from the start of the range: with firstVertex 10 and index 11, k = 0
    // reads weight 1.
    const float w = vertexWeights[index - firstVertex + k];
    if (IsUnbound(w)) continue;
    if (IsFullWeight(w)) {
      source[k] = vertexScratch[k];
    } else {
      // Moves the vertex the fraction w of the way to its bent position: from 2 towards 6 with w =
      // 0.25 gives 3. The source must still hold the unbent value here, which is why the bent one
      // was built in the scratch.
      source[k].x += w * (vertexScratch[k].x - source[k].x);
      source[k].y += w * (vertexScratch[k].y - source[k].y);
      source[k].z += w * (vertexScratch[k].z - source[k].z);
    }
  }
}

void Bone::DeformNormals(E3DPolygonModel* model, uint32_t index, uint32_t count) const {
  if (index < firstNormal || !InTable(index - firstNormal, count, normalSpan) ||
      !InTable(index, count, model->normalCount))
    return;
  E3D_FLOAT_VECTOR* source = model->sourceNormals + index;
  // The turned normals go to the scratch so that the source keeps the old ones for the blend.
  for (uint32_t k = 0; k < count; ++k) normalScratch[k] = Turn(globalMatrix, source[k]);
  for (uint32_t k = 0; k < count; ++k) {
    const float w = normalWeights[index - firstNormal + k];
    if (IsUnbound(w)) continue;
    if (IsFullWeight(w)) {
      source[k] = normalScratch[k];
    } else {
      source[k].x += w * (normalScratch[k].x - source[k].x);
      source[k].y += w * (normalScratch[k].y - source[k].y);
      source[k].z += w * (normalScratch[k].z - source[k].z);
    }
  }
}

// Children go through a holder whose destructor deletes a tree of any
// depth without recursion.
void Bone::Clear() {
  // The pivot is not reset here; ReadJoint reads it again right after the name.
  name = EWideString();
  allVerticesFull = allNormalsFull = 0;
  vertexWeights.Free();
  vertexScratch.Free();
  normalWeights.Free();
  normalScratch.Free();
  firstVertex = vertexSpan = firstNormal = normalSpan = 0;
  models.RemoveAll();
  // The children must leave this joint's list before holder is destroyed at the end of the block,
  // or both would own them.
  if (const uint32_t n = children.GetCount()) {
    E3DModelJoint holder;
    for (uint32_t i = 0; i < n; ++i) holder.children.Add(children.GetAt(i));
    children.RemoveBetween(0, n);
  }
}

int32_t Bone::SetVertexRange(uint32_t first, uint32_t count) {
  // Refuses a range whose end passes UINT32_MAX, so sums such as firstVertex + k cannot wrap
  // later.
  if (!InTable(first, count, UINT32_MAX)) return 1;
  if (first == firstVertex && count == vertexSpan) return 0;
  // The range fields change only once both tables have their new size, so a failure leaves the old
  // range in force.
  if (!ResizeRange(vertexWeights, vertexScratch, count)) return 1;
  firstVertex = first;
  vertexSpan = count;
  return 0;
}

int32_t Bone::SetNormalRange(uint32_t first, uint32_t count) {
  if (!InTable(first, count, UINT32_MAX)) return 1;
  if (first == firstNormal && count == normalSpan) return 0;
  if (!ResizeRange(normalWeights, normalScratch, count)) return 1;
  firstNormal = first;
  normalSpan = count;
  return 0;
}

Bone* Bone::FindJoint(const EWideString& text) {
  std::vector<E3DModelJoint*> pending{this};
  while (!pending.empty()) {
    Bone* bone = AsBone(pending.back());
    pending.pop_back();
    // A joint that is not a bone has no name to compare, and its subtree is not searched.
    if (!bone) continue;
    if (e3d_stream::SameName(bone->name, text)) return bone;
    for (uint32_t i = bone->children.GetCount(); i > 0; --i) pending.push_back(bone->children.GetAt(i - 1));
  }
  return nullptr;
}

namespace {

// One range of an entry: first, count, the weights; 1 for a short read, a
// count past the stream or a range past limit.
ZSLResult ReadRange(ZSLFileObject* file, uint32_t limit, Bone* bone, bool normals) {
  uint32_t first, count;
  if (!e3d_stream::Get32(file, &first) || !e3d_stream::Get32(file, &count)) return 1;
  // The weights' size is checked against the bytes left before any table is allocated, so a
  // damaged count cannot ask for a huge block.
  if (uint64_t{count} * 4 > e3d_stream::Remaining(file) || !InTable(first, count, limit)) return 1;
  if ((normals ? bone->SetNormalRange(first, count) : bone->SetVertexRange(first, count)) != 0) return 1;
  float* weights = normals ? bone->normalWeights.Data() : bone->vertexWeights.Data();
  if (!e3d_stream::GetFloats(file, weights, count)) return 1;
  // An empty range counts as full, which has no effect since TransformOwnRanges skips a zero span.
  uint8_t full = 1;
  for (uint32_t i = 0; i < count && full; ++i)
    if (!E3DBonePolygonModel::IsFullWeight(weights[i])) full = 0;
  (normals ? bone->allNormalsFull : bone->allVerticesFull) = full;
  return 0;
}

}  // namespace

// Reads name, pivot, vertex range, normal range and child count, then the children in order. After
// a failure the joint is left partly filled, and the callers delete it.
ZSLResult Bone::ReadJoint(ZSLFileObject* file, uint32_t vertexLimit, uint32_t normalLimit, uint32_t depth) {
  Clear();
  if (!e3d_stream::GetName(file, &name)) return 1;
  if (!e3d_stream::GetFloats(file, pivot, 3)) return 1;
  if (ReadRange(file, vertexLimit, this, false) || ReadRange(file, normalLimit, this, true)) return 1;
  uint32_t childCount;
  if (!e3d_stream::Get32(file, &childCount)) return 1;
  // A joint at depth 256 may exist but have no children. The byte test allows at most two children
  // when 72 bytes are left, since each needs at least 36.
  if (childCount && (depth >= E3DBonePolygonModel::kMaxJointDepth ||
                     uint64_t{childCount} * kLeastJointBytes > e3d_stream::Remaining(file)))
    return 1;
  for (uint32_t i = 0; i < childCount; ++i) {
    auto* child = new E3DBoneJoint();
    if (const ZSLResult r = child->ReadJoint(file, vertexLimit, normalLimit, depth + 1)) {
      delete child;
      return r;
    }
    // A child is linked only after it has been read whole. One that fails is deleted above, and
    // the children already linked go with this joint.
    child->parent = this;
    children.Add(child);
  }
  return 0;
}

// Pre-order, each entry with its child count, children in order.
ZSLResult Bone::WriteJoint(ZSLFileObject* file) const {
  std::vector<const E3DModelJoint*> pending{this};
  while (!pending.empty()) {
    const Bone* bone = zsl_cast<Bone>(pending.back());
    pending.pop_back();
    // A joint that is not a bone fails the write, because its parent's child count, already
    // written, includes it.
    if (!bone) return 1;
    using namespace e3d_stream;
    if (!PutName(file, bone->name) || !PutFloats(file, bone->pivot, 3) || !Put32(file, bone->firstVertex) ||
        !Put32(file, bone->vertexSpan) || !PutFloats(file, bone->vertexWeights.Data(), bone->vertexSpan) ||
        !Put32(file, bone->firstNormal) || !Put32(file, bone->normalSpan) ||
        !PutFloats(file, bone->normalWeights.Data(), bone->normalSpan) || !Put32(file, bone->children.GetCount()))
      return 1;
    // Pushing in reverse puts each child's whole subtree straight after the previous one, the
    // order in which the recursive reader expects them.
    for (uint32_t i = bone->children.GetCount(); i > 0; --i) pending.push_back(bone->children.GetAt(i - 1));
  }
  return 0;
}
