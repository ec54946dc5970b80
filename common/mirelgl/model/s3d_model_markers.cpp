// Model markers: their XML form, drawing, placement and sphere tests, and
// the model's marker table in XML.
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collider.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_render_context.h"

namespace MirelGL {

using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

// The index is the type number and the text is the XML tag: ReadXML turns a tag into its index and
// WriteXML turns it back. Reordering the names would change what existing numbers mean.
const char16_t* const kTypeNames[S3DModelData::MarkerInfo::kTypeCount] = {u"position", u"bone_collider", u"collision",
                                                                          u"collider", u"effector"};
// In the order the switches of DrawMarker and AddMarkerCollider use: 0 sphere, 1 cube, 2 tube. A
// new shape needs a name here and a case in both.
const char16_t* const kShapeNames[S3DModelData::MarkerInfo::kShapeCount] = {u"sphere", u"cube", u"tube"};

// An exact comparison, case included, that takes a null string as empty. The walk stops at the
// first difference, so the last test holds only when both texts end together.
bool SameText(const SString& a, const char16_t* b) {
  const char16_t* s = a.GetString() ? a.GetString() : u"";
  while (*s && *s == *b) ++s, ++b;
  return *s == *b;
}

int32_t IndexOf(const SString& text, const char16_t* const* names, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (SameText(text, names[i])) return i;
  return -1;
}

// The rotation of the unit quaternion (w, x, y, z) = (q0, q1, q2, q3).
S3DMatrix QuaternionMatrix(const S3DModelData::MarkerInfo& mk) {
  // Nothing is normalised here: a quaternion of length n gives the rotation scaled by n squared,
  // so (2, 0, 0, 0) puts 4 on the diagonal.
  const double w = mk.q0, x = mk.q1, y = mk.q2, z = mk.q3;
  return S3DMatrix(w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),  //
                   2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),  //
                   2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z);
}

struct RealMember {
  const char16_t* name;
  float S3DModelData::MarkerInfo::*member;
};

// ReadXML and WriteXML both walk this table, so a field added here is read and written under one
// attribute name.
const RealMember kReals[] = {
    {u"q0", &S3DModelData::MarkerInfo::q0}, {u"q1", &S3DModelData::MarkerInfo::q1},
    {u"q2", &S3DModelData::MarkerInfo::q2}, {u"q3", &S3DModelData::MarkerInfo::q3},
    {u"x", &S3DModelData::MarkerInfo::x},   {u"y", &S3DModelData::MarkerInfo::y},
    {u"z", &S3DModelData::MarkerInfo::z},   {u"dx", &S3DModelData::MarkerInfo::dx},
    {u"dy", &S3DModelData::MarkerInfo::dy}, {u"dz", &S3DModelData::MarkerInfo::dz},
    {u"sx", &S3DModelData::MarkerInfo::sx}, {u"sy", &S3DModelData::MarkerInfo::sy},
    {u"sz", &S3DModelData::MarkerInfo::sz}, {u"radius", &S3DModelData::MarkerInfo::radius},
    {u"length", &S3DModelData::MarkerInfo::length},
};

}  // namespace

namespace S3DModelData {

// A number outside the table gets the name of type 0, so WriteXML has a tag to write; such a
// marker reads back as type 0.
const char16_t* MarkerInfo::TypeName(int32_t type) {
  return type >= 0 && type < kTypeCount ? kTypeNames[type] : kTypeNames[0];
}

const char16_t* MarkerInfo::ShapeName(int32_t shape) {
  return shape >= 0 && shape < kShapeCount ? kShapeNames[shape] : kShapeNames[0];
}

// Lays source over the present values: an unknown tag or shape name, or an absent attribute,
// leaves its field as it was. On a new marker the defaults stand.
int32_t MarkerInfo::ReadXML(const SXMLDocument& source) {
  // The check lets a caller pass the marker's own element to read its fields again without copying
  // it onto itself.
  if (&source != &element) element.CopyFrom(source);
  const int32_t t = IndexOf(element.GetTagName(), kTypeNames, kTypeCount);
  if (t >= 0) type = t;
  if (const SString* s = element.GetAttribute(u"shape")) {
    const int32_t k = IndexOf(*s, kShapeNames, kShapeCount);
    if (k >= 0) shape = k;
  }
  const int64_t index = element.GetAttrInteger(u"collider_index", collider_index);
  // Narrowed only when it fits: 3000000000 is passed over and the old index stays, instead of
  // wrapping to a negative one.
  if (index >= INT32_MIN && index <= INT32_MAX) collider_index = static_cast<int32_t>(index);
  for (const RealMember& r : kReals) this->*r.member = static_cast<float>(element.GetAttrReal(r.name, this->*r.member));
  if (const SString* s = element.GetAttribute(u"ref_bone")) ref_bone = *s;
  return 0;
}

void MarkerInfo::WriteXML() {
  element.SetTag(TypeName(type));
  element.SetAttrString(u"shape", ShapeName(shape));
  element.SetAttrInteger(u"collider_index", collider_index);
  for (const RealMember& r : kReals) element.SetAttrReal(r.name, this->*r.member);
  element.SetAttrString(u"ref_bone", ref_bone.GetString() ? ref_bone.GetString() : u"");
}

}  // namespace S3DModelData

// ---- The model's markers ----

void S3DModelBuffer::GetMarkerBoneMatrix(S3DMatrix& m, S3DVector& t, const S3DModelData::MarkerInfo* marker) const {
  // Both outputs are set before the early return, so a marker without a bone, or one naming a bone
  // the model lacks, gives the default transform and not the caller's old values.
  m = S3DMatrix();
  t = S3DVector{};
  if (!marker || marker->ref_bone.GetLength() == 0) return;
  if (S3DModelBoneSpace* bone = GetBoneAs(marker->ref_bone.GetString())) bone->GetGlobalTransform(m, t);
}

uint32_t S3DModelBuffer::DrawMarker(S3DRenderContextInterface* rc, const S3DModelData::MarkerInfo* marker,
                                    int32_t base) {
  if (!rc || !marker) return 0;
  // A context without the marker interface still gets its transformations pushed and popped, but
  // no shape is drawn.
  S3DMarkerRenderInterface* shapes = dynamic_cast<S3DMarkerRenderInterface*>(rc);
  const uint32_t saved = shapes ? shapes->GetMarkerBits() : 0;
  uint32_t bits = saved;
  rc->PushTransformation();
  if (marker->ref_bone.GetLength()) {
    if (S3DModelBoneSpace* bone = GetBoneAs(marker->ref_bone.GetString())) {
      S3DMatrix m;
      S3DVector t;
      bone->GetGlobalTransform(m, t);
      rc->AppendMatrixTransformation(m, t);
    }
  }
  // Summed in 64 bits so a large base cannot overflow. Bits wrap at 32: base 30 with
  // collider_index 3 gives 33, hence bit 1 and the value 2. With an index outside 0 to 15 or a
  // negative sum, the bits found on entry stay in force and are returned.
  const int64_t bit = int64_t{base} + marker->collider_index;
  if (marker->collider_index >= 0 && marker->collider_index <= 15 && base != -32 && bit >= 0) {
    bits = uint32_t{1} << (bit % 32);
    if (shapes) shapes->SetMarkerBits(bits);
  }
  const S3DMatrix rotation = QuaternionMatrix(*marker);
  const S3DVector at{marker->x, marker->y, marker->z};
  const S3DFloatVector origin{};
  switch (marker->shape) {
    case 0:
      // The sphere takes sx, sy and sz as a scale in the transform, which can stretch it; the cube
      // takes them as its size and the tube does not use them.
      rc->AppendMatrixTransformation(rotation * S3DMatrix(marker->sx, marker->sy, marker->sz), at);
      if (shapes) shapes->DrawSphere(origin, marker->radius, 0);
      break;
    case 1:
      rc->AppendMatrixTransformation(rotation, at);
      if (shapes) shapes->DrawBox(origin, S3DFloatVector{marker->sx, marker->sy, marker->sz}, 0);
      break;
    case 2: {
      double dx = marker->dx, dy = marker->dy, dz = marker->dz;
      const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
      // A zero direction is left alone, so both tube points fall on the origin and nothing is
      // divided by zero. Otherwise only length sets the reach: direction (0, 3, 4) with length 10
      // ends at (0, 6, 8).
      if (length > 0.0) {
        dx /= length;
        dy /= length;
        dz /= length;
      }
      const S3DFloatVector points[2] = {origin, S3DFloatVector{float(dx * marker->length), float(dy * marker->length),
                                                               float(dz * marker->length)}};
      rc->AppendMatrixTransformation(rotation, at);
      if (shapes) shapes->DrawTube(points, 2, marker->radius);
      break;
    }
    default:
      break;
  }
  // Undoes the bone and marker transformations together, so no path after the push may return
  // early.
  rc->PopTransformation();
  if (shapes) shapes->SetMarkerBits(saved);
  return bits;
}

uint32_t S3DModelBuffer::AddMarkerCollider(S3DCollision* set, const S3DModelData::MarkerInfo* marker,
                                           uint32_t segments) {
  if (!set || !marker) return 0;
  S3DMatrix m;
  S3DVector t;
  if (marker->ref_bone.GetLength())
    if (S3DModelBoneSpace* bone = GetBoneAs(marker->ref_bone.GetString())) bone->CalcBoneTransformation(m, t);
  const S3DMatrix rotation = QuaternionMatrix(*marker);
  const S3DVector at{marker->x, marker->y, marker->z};
  const S3DFloatVector origin{};
  // Starts as a failure: an unknown shape, an unusable tube direction or a short point array then
  // returns 0, yet still reaches PopTransformation.
  int32_t result = 1;
  set->PushTransformation();
  set->AppendMatrixTransformation(m, t);
  switch (marker->shape) {
    case 0:
      set->AppendMatrixTransformation(rotation * S3DMatrix(marker->sx, marker->sy, marker->sz), at);
      result = set->AddSolidSphere(origin, marker->radius, 0);
      break;
    case 1:
      set->AppendMatrixTransformation(rotation, at);
      // The cube is passed as half sizes: an sx of 4 becomes 2.
      result = set->AddSolidCube(origin, S3DFloatVector{marker->sx * 0.5f, marker->sy * 0.5f, marker->sz * 0.5f}, 0);
      break;
    case 2: {
      double dx = marker->dx, dy = marker->dy, dz = marker->dz;
      const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (!(length > 0.0) || !std::isfinite(length)) break;
      dx /= length;
      dy /= length;
      dz /= length;
      // The pieces are bounded: a tube is a handful of points, whatever
      // the caller asks.
      const uint32_t pieces = segments == 0 ? 1 : (segments > 256 ? 256 : segments);
      MSystem::SArray<S3DFloatVector> points;
      points.SetLength(pieces + 1);
      // Without this check a failed allocation would let the loop write past the array.
      if (points.GetLength() != pieces + 1) break;
      for (uint32_t i = 0; i <= pieces; ++i) {
        // Each point is computed from the whole length, so no rounding builds up: length 10 in 4
        // pieces gives 0, 2.5, 5, 7.5 and 10.
        const double f = marker->length * double(i) / double(pieces);
        points[i] = S3DFloatVector{float(dx * f), float(dy * f), float(dz * f)};
      }
      set->AppendMatrixTransformation(rotation, at);
      result = set->AddSolidTubeList(points.GetData(), pieces + 1, marker->radius);
      break;
    }
    default:
      break;
  }
  set->PopTransformation();
  return result == 0 ? set->GetUserClassesMask() : 0;
}

namespace {

// Whether a marker's id passes the name filter: a null or empty name
// passes every id; else the id equals it, or with lead only begins with it.
bool MarkerNameMatches(const char16_t* id, const char16_t* name, bool lead) {
  // With the name "arm", the id "arm_left" passes only if lead is set, "arm" passes either way,
  // and "ar" fails because part of the name is left over.
  if (!name || !*name) return true;
  const char16_t* a = id ? id : u"";
  const char16_t* b = name;
  while (*a && *a == *b) ++a, ++b;
  return *b == 0 && (lead || *a == 0);
}

}  // namespace

uint32_t S3DModelBuffer::AddMatchingMarkerColliders(S3DCollision* set, int32_t kind, const char16_t* name, bool lead,
                                                    uint32_t segments, uint32_t* flags) {
  uint32_t added = 0, all = 0;
  // A null set gives a count of 0, so the loop is skipped and flags still receives 0.
  const uint32_t n = set ? GetMarkerCount() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const S3DModelData::MarkerInfo* marker = GetMarkerAt(i);
    if (!marker || (kind != -1 && marker->type != kind)) continue;
    if (!MarkerNameMatches(GetMarkerIdentityAt(i), name, lead)) continue;
    // Counted by the entries made: a set without user classes adds a
    // marker and reports no bits for it.
    const uint32_t before = set->GetEntryCount();
    all |= AddMarkerCollider(set, marker, segments);
    if (set->GetEntryCount() > before) ++added;
  }
  if (flags) *flags = all;
  return added;
}

uint32_t S3DModelBuffer::AddMarkerColliders(S3DCollision* set, int32_t kind, const char16_t* name,
                                            uint32_t segments, uint32_t* flags) {
  return AddMatchingMarkerColliders(set, kind, name, false, segments, flags);
}

uint32_t S3DModelBuffer::AddLeadMarkerColliders(S3DCollision* set, int32_t kind, const char16_t* lead,
                                                uint32_t segments, uint32_t* flags) {
  return AddMatchingMarkerColliders(set, kind, lead, true, segments, flags);
}

uint32_t S3DModelBuffer::DrawMarkers(S3DRenderContextInterface* rc, int32_t type, const char16_t* name, int32_t base,
                                     uint32_t* bits) {
  uint32_t drawn = 0, all = 0;
  const bool named = name && *name;
  const uint32_t n = GetMarkerCount();
  for (uint32_t i = 0; i < n; ++i) {
    const S3DModelData::MarkerInfo* marker = GetMarkerAt(i);
    // A type of -1 takes markers of every type.
    if (!marker || (type != -1 && marker->type != type)) continue;
    if (named) {
      const char16_t* id = GetMarkerIdentityAt(i);
      const char16_t* a = id ? id : u"";
      const char16_t* b = name;
      while (*a && *a == *b) ++a, ++b;
      if (*a != *b) continue;
    }
    // The same base goes to every marker, so collider_index alone tells their bits apart in the
    // joined mask.
    all |= DrawMarker(rc, marker, base);
    ++drawn;
  }
  if (bits) *bits = all;
  return drawn;
}

// Here m and p are input and output: they enter as the model's placement and leave as the
// marker's, scale included. A null marker leaves them unchanged and gives a radius of 0.
void S3DModelBuffer::CalcMarkerMatrix(S3DVector& position, float& radius, S3DMatrix& m, S3DVector& p,
                                      const S3DModelData::MarkerInfo* marker) const {
  if (!marker) {
    position = p;
    radius = 0.0f;
    return;
  }
  S3DMatrix b;
  S3DVector t;
  GetMarkerBoneMatrix(b, t, marker);
  // The bone's offset must go through m before m takes in the bone's matrix; the marker's own
  // position follows the same rule below. Swapping either pair would move the offset by the wrong
  // transform.
  p = p + m * t;
  m = m * b;
  p = p + m * S3DVector{marker->x, marker->y, marker->z};
  m = m * QuaternionMatrix(*marker);
  m = m * S3DMatrix(marker->sx, marker->sy, marker->sz);
  position = p;
  // The cube root of the determinant is the geometric mean of the axis scales: 1, 1 and 8 with
  // unit rotations give 2, so a radius of 3 becomes 6. The absolute value keeps a mirroring matrix
  // from making it negative.
  radius = static_cast<float>(std::cbrt(std::fabs(m.Determinant())) * marker->radius);
}

void S3DModelBuffer::CalcMarkerMatrix(S3DVector& position, float& radius, const S3DMatrix& m, const S3DVector& p,
                                      const S3DModelData::MarkerInfo* marker) const {
  // The copies keep the caller's values intact. Being non-const, they also select the other
  // overload; passing m and p directly would call this one again without end.
  S3DMatrix mc = m;
  S3DVector pc = p;
  CalcMarkerMatrix(position, radius, mc, pc, marker);
}

// Tests the marker as a sphere whatever its shape says: only the placement and the scaled radius
// from CalcMarkerMatrix count.
bool S3DModelBuffer::TestMarker(S3DCollider* target, S3DColliderHitInfo& info, const S3DMatrix& m, const S3DVector& p,
                                const S3DModelData::MarkerInfo* marker) const {
  if (!target || !marker) return false;
  S3DVector position;
  float radius = 0.0f;
  CalcMarkerMatrix(position, radius, m, p, marker);
  return target->IsHitAgainstSphere(position, radius, info);
}

int32_t S3DModelBuffer::ReadMarkersXML(const SXMLDocument& element) {
  // Nothing is removed beforehand, so the markers read join those the model has. The tag is not
  // checked: a child needs only an id, and an unknown tag leaves the default type.
  for (uint32_t i = 0; i < element.GetChildCount(); ++i) {
    const SXMLDocument* child = element.GetChildAt(i);
    if (!child || child->GetTagType() != SXMLDocument::tagElement) continue;
    const SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    auto* marker = new S3DModelData::MarkerInfo;
    if (!marker) continue;
    marker->ReadXML(*child);
    AddMarkerAs(id->GetString() ? id->GetString() : u"", marker);
  }
  return 0;
}

int32_t S3DModelBuffer::WriteMarkersXML(SXMLDocument& node) {
  node.Clear();
  node.SetTag(u"markers");
  const uint32_t n = GetMarkerCount();
  for (uint32_t i = 0; i < n; ++i) {
    S3DModelData::MarkerInfo* marker = GetMarkerAt(i);
    if (!marker) continue;
    marker->WriteXML();
    const char16_t* id = GetMarkerIdentityAt(i);
    // The id belongs to the model's table and not to the marker, so WriteXML cannot supply it.
    marker->element.SetAttrString(u"id", id ? id : u"");
    // The node gets a copy because the marker goes on using its own element for later reads and
    // writes.
    auto* copy = new SXMLDocument(marker->element);
    if (copy) node.AddChild(copy);
  }
  return 0;
}

}  // namespace MirelGL
