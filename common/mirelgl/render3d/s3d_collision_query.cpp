// The queries of S3DCollision: tree walks that bring the query into each
// candidate entry's space and run the test of the entry's kind, the tests
// of spheres, boxes, tubes and points, and the contact collector and
// cursor. Queries take no lock and write only the caller's record.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"

namespace MirelGL {

namespace {

using Entry = S3DCollision::MeshCollision;
using Node = S3DCollision::SphereNode;
using Info = S3DColliderHitInfo;
using V = S3DFloatVector;

V Sub(const V& a, const V& b) { return V{a.x - b.x, a.y - b.y, a.z - b.z}; }
V Add(const V& a, const V& b) { return V{a.x + b.x, a.y + b.y, a.z + b.z}; }
V Mul(const V& a, float k) { return V{a.x * k, a.y * k, a.z * k}; }
float Dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Len(const V& a) { return std::sqrt(Dot(a, a)); }
V Cross(const V& a, const V& b) { return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V Narrow(const S3DVector& v) { return V{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }
S3DVector Widen(const V& v) { return S3DVector{v.x, v.y, v.z}; }
// (p - c) / |p - c|, or (0, 0, 1) when p is at c.
V DirectionFrom(const V& p, const V& c) {
  const V d = Sub(p, c);
  const float l = Len(d);
  return l > 1e-7f ? V{d.x / l, d.y / l, d.z / l} : V{0.0f, 0.0f, 1.0f};
}

// Set-space point into entry space: the difference in double, narrowed.
V ToEntry(const Entry* e, const S3DVector& x) {
  // The subtraction is done in double before narrowing because set positions can be large: at x =
  // 1e8 neighbouring floats are 8 apart, so narrowing each operand first would lose a small offset
  // between them.
  const V d{static_cast<float>(x.x - e->vPosition.x), static_cast<float>(x.y - e->vPosition.y),
            static_cast<float>(x.z - e->vPosition.z)};
  return e->matInverse * d;
}

// R v + p, added in double and narrowed.
V Place(const S3DFloatMatrix& r, const V& v, const S3DVector& p) { return Narrow(Widen(r * v) + p); }

// The tests of nested colliders compare this length with kMaxNesting before they recurse, so
// colliders that contain one another end in a miss instead of endless recursion.
uint32_t ChainLength(const Info& info) {
  uint32_t n = 0;
  for (const Info::ParentLink* l = info.pParentChain; l; l = l->pPrevious) ++n;
  return n;
}

// Accepted candidate of a non-mesh test.
void Accept(Info& info, Entry* e, const V& point, const V& normal, int32_t index) {
  // Local and outer values start out equal, in entry space. TransformHitToParent or
  // CrossSegmentEntry later moves the outer ones and leaves the local pair as the entry's own
  // coordinates.
  info.ptLocalHit = info.ptHit = point;
  info.vLocalNormal = info.vNormal = normal;
  info.iPrimitive = index;
  info.pHitEntry = info.pHitSubEntry = e;
  info.pTriangleBlock = nullptr;
  info.matObject.SetIdentity();
  info.vObjectPos = V{};
}

// A point of a line or point entry by its number (through the index list
// when there is one); false when it is outside the vertices.
bool EntryPoint(const Entry* e, uint64_t k, V& out) {
  const S3DRenderBuffer::RenderEntry* p = e->pPrimitive;
  if (!p || !p->pvVertex) return false;
  uint64_t i = k;
  if (p->pIndex) {
    // The smaller of count and capacity bounds the read of the index list; the index found there
    // is checked against countVertex below before it is used.
    if (k >= std::min(p->countIndex, p->capacityIndex)) return false;
    i = p->pIndex[k];
  }
  if (i >= p->countVertex) return false;
  out = V{p->pvVertex[i].x, p->pvVertex[i].y, p->pvVertex[i].z};
  return true;
}

// Segment s of a line list (points 2s, 2s + 1) or strip (s, s + 1).
bool EntrySegment(const Entry* e, uint32_t s, V& a, V& b) {
  // Widened to 64 bits before doubling, so a segment number above 2^31 does not wrap round to a
  // low point number.
  const uint64_t first = e->type == S3DCollision::typeLineList ? uint64_t{s} * 2 : s;
  return EntryPoint(e, first, a) && EntryPoint(e, first + 1, b);
}

// q is the sphere's radius plus the tube's. The case is chosen by w, the projection of p - a on
// the segment. With a = (0, 0, 0), b = (4, 0, 0), p = (5, 1, 0), q = 1.5: w = 5 is past l = 4, so
// the end b decides, and 1 + 1 = 2 <= 2.25 is a touch.
bool SphereSegmentTouch(const V& a, const V& b, const V& p, float q) {
  const float l = Len(Sub(b, a));
  const V pa = Sub(p, a);
  // A segment without length has no direction to project on and is tested as the point a; this
  // also keeps l out of the division below.
  if (l <= 1e-8f) return q * q >= Dot(pa, pa);
  const float w = Dot(pa, Sub(b, a)) / l;
  if (w >= 0.0f && w <= l) return q * q >= Dot(pa, pa) - w * w;
  if (w > l) {
    const V pb = Sub(p, b);
    return w < q + l && q * q >= Dot(pb, pb);
  }
  return w > -q && Len(pa) <= q;
}

// The sphere-capsule contact: point where the sphere's centre rests
// against the tube.
bool SphereCapsuleContact(const V& a, const V& b, const V& p, float q, V& point, V& normal) {
  // The same cases as SphereSegmentTouch, but the nearest axis point is kept in from, since both
  // the normal and the contact are measured from it.
  const float l = Len(Sub(a, b));
  const V pa = Sub(p, a);
  if (l <= 1e-8f) {
    if (!(Dot(pa, pa) <= q * q)) return false;
    normal = DirectionFrom(p, a);
    point = Add(a, Mul(normal, q));
    return true;
  }
  const V ab = Sub(b, a);
  const float w = Dot(pa, ab) / l;
  V from;
  if (w >= 0.0f && w <= l) {
    if (!(q * q >= Dot(pa, pa) - w * w)) return false;
    from = Add(a, Mul(ab, w / l));
  } else if (w > l) {
    const V pb = Sub(p, b);
    if (!(w < q + l && q * q >= Dot(pb, pb))) return false;
    from = b;
  } else {
    if (!(w > -q && Len(pa) <= q)) return false;
    from = a;
  }
  normal = DirectionFrom(p, from);
  // The contact lies q from the axis, not on the tube's surface and not at p, since q already
  // includes the radius of the querying sphere.
  point = Add(from, Mul(normal, q));
  return true;
}

// Dominant axis of p: x, y, then z on ties.
int DominantAxis(const V& p) {
  // The strict comparisons give a tie to the later axis: (2, 2, 1) yields 1, while (2, 1, 2) and
  // (1, 1, 1) yield 2. Signs play no part; callers read them from p.
  const float x = std::fabs(p.x), y = std::fabs(p.y), z = std::fabs(p.z);
  if (x > y && x > z) return 0;
  if (x <= y && y > z) return 1;
  return 2;
}

// The margin widens the box along each axis and does not round its corners: with m = 0.5 the point
// (1.4, 1.4, 1.4) is inside, though it is about 0.69 from the corner. The negated comparison makes
// a NaN coordinate count as outside.
bool InBox(const V& p, float m) {
  for (int i = 0; i < 3; ++i)
    if (!(p[i] >= -1.0f - m && p[i] <= 1.0f + m)) return false;
  return true;
}

// d is a unit vector, so projections on it are distances. CrossTest leaves it zero for a segment
// of 1e-8 or less, and the kinds that use a Ray check the length before they do.
struct Ray {
  V o, d;
  float length;
};

// Ray-sphere crossing of (c, q) with index offered to the callback.
bool RaySphere(const Ray& ray, const V& c, float q, Info& info, Entry* e, int32_t index) {
  // info.fpDistance is both the bound on entry and the distance on success. It is written after
  // the callback has accepted, so a rejected candidate does not shorten the search for those that
  // follow.
  const V ca = Sub(c, ray.o);
  const float h = Len(ca);
  if (h <= 1e-8f) {
    // A start at the centre gives no direction for the normal, so x is taken.
    const V n{1.0f, 0.0f, 0.0f};
    // The start is the only candidate here: once rejected, not offered
    // again (the general case would offer it with a zero normal).
    if (info.CallCandidateCallback(&ray.o, &n, e, index) != 0) return false;
    Accept(info, e, ray.o, n, index);
    info.fpDistance = 0.0f;
    return true;
  }
  const float w = Dot(ca, ray.d);
  V point;
  float distance = 0.0f;
  // The centre lies behind the start, so the ray can only be leaving the sphere: it counts when
  // the start is inside, and then at distance 0.
  if (w < 0.0f) {
    if (h > q) return false;
    point = ray.o;
  } else {
    const V closest = Add(ray.o, Mul(ray.d, w));
    const float far = Len(Sub(closest, c));
    if (!(far <= q)) return false;
    // g is half the chord and t the distance to the entry point. For a ray from the origin along x
    // and c = (5, 3, 0), q = 5: w = 5, far = 3, g = 4 and t = 1, so the hit is (1, 0, 0).
    const float g = std::sqrt(q * q - far * far);
    const float t = w - g;
    if (t > ray.length || t > info.fpDistance) return false;
    if (t > 0.0f) {
      point = Sub(closest, Mul(ray.d, g));
      // t of zero or less means the start is already in the sphere; the start itself is then the
      // contact and distance stays 0.
      distance = t;
    } else {
      point = ray.o;
    }
  }
  V n = Sub(point, c);
  // With q = 0 the contact can fall on the centre; the zero normal is then left as it is rather
  // than divided by its length.
  if (Len(n) > 0.0f) n.Normalize();
  if (info.CallCandidateCallback(&point, &n, e, index) != 0) return false;
  Accept(info, e, point, n, index);
  info.fpDistance = distance;
  return true;
}

// The tube A-B as up to three spheres: at the point of the segment nearest
// the ray's line (clamped to the segment, so nothing is hit beyond its
// ends), at A, at B; the first crossed ends the test.
bool RayCapsule(const Ray& ray, const V& a, const V& b, float q, Info& info, Entry* e, int32_t index) {
  const V ab = Sub(b, a);
  const float c = Dot(ab, ab);
  const float k = Dot(ray.d, ab);
  const V w0 = Sub(ray.o, a);
  const float dd = Dot(ray.d, w0), ee = Dot(ab, w0);
  // Since d is a unit vector, denom / c is the squared sine of the angle between ray and tube.
  // Nearly parallel lines make it vanish, and the quotient for t would be noise.
  const float denom = c - k * k;
  V middle;
  if (c > 1e-16f && denom > 1e-8f * c) {
    // For a ray from the origin along x and a tube from (5, -1, 0) to (5, 3, 0): c = 16, k = 0, ee
    // = 4, so t = 4 / 16 = 0.25 and middle is (5, 0, 0), the point where the lines meet.
    float t = (ee - dd * k) / denom;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    middle = Add(a, Mul(ab, t));
  } else {
    // For parallel lines the end nearer to the start is taken when both ends lie on the same side
    // of it; with the start between them, or on a tie, it is a.
    const float sa = Dot(Sub(a, ray.o), ray.d), sb = Dot(Sub(b, ray.o), ray.d);
    middle = (sa * sb > 0.0f && std::fabs(sb) < std::fabs(sa)) ? b : a;
  }
  const float s = Dot(Sub(middle, ray.o), ray.d);
  // The middle sphere is tried only when its centre projects into the segment. The end spheres
  // need no such check here, because RaySphere tests the range itself.
  if (s >= 0.0f && s <= ray.length && RaySphere(ray, middle, q, info, e, index)) return true;
  if (RaySphere(ray, a, q, info, e, index)) return true;
  return RaySphere(ray, b, q, info, e, index);
}

// Box [-1, 1] with margin m.
bool RayCube(const V& a, const V& b, float m, Info& info, Entry* e) {
  // A start within the widened box is a contact at distance 0, facing along the dominant axis. If
  // the callback rejects it, the faces are still tried below.
  if (InBox(a, m)) {
    const int axis = DominantAxis(a);
    V n;
    n[axis] = a[axis] < 0.0f ? -1.0f : 1.0f;
    if (info.CallCandidateCallback(&a, &n, e, 0) == 0) {
      Accept(info, e, a, n, 0);
      info.fpDistance = 0.0f;
      return true;
    }
  }
  const float l = Len(Sub(b, a));
  if (!(l >= 1e-8f)) return false;
  const V d = Mul(Sub(b, a), 1.0f / l);
  int best = -1;
  float bestT = 0.0f;
  // z before y before x among equal distances.
  for (int axis = 2; axis >= 0; --axis) {
    // The ray runs along this pair of faces; dividing by so small a component would give a useless
    // distance.
    if (!(std::fabs(d[axis]) > 1e-8f)) continue;
    // For each axis the face on the start's side is tested. From (3, 0.5, 0) towards (-1, 0.5, 0):
    // face = 1, d = -1, t = (1 - 3) / -1 = 2, and y = 0.5 and z = 0 lie within the face, so the
    // hit is (1, 0.5, 0).
    const float face = a[axis] > 0.0f ? 1.0f : -1.0f;
    const float t = (face - a[axis]) / d[axis];
    if (!(t > 0.0f && t < l && t < info.fpDistance)) continue;
    bool inside = true;
    for (int o = 0; o < 3 && inside; ++o)
      if (o != axis) {
        // The margin widens the extent across the face, while the plane of the face stays at 1 or
        // -1.
        const float v = a[o] + d[o] * t;
        inside = v >= -1.0f - m && v <= 1.0f + m;
      }
    if (inside && (best < 0 || t < bestT)) {
      best = axis;
      bestT = t;
    }
  }
  if (best < 0) return false;
  V point = Add(a, Mul(d, bestT));
  V n;
  n[best] = a[best] > 0.0f ? 1.0f : -1.0f;
  // Sets the coordinate exactly on the face, where a[best] + d[best] * bestT could be off by
  // rounding.
  point[best] = n[best];
  if (info.CallCandidateCallback(&point, &n, e, 0) != 0) return false;
  Accept(info, e, point, n, 0);
  info.fpDistance = bestT;
  return true;
}

V ToSetNormal(const Entry* e, const V& n) {
  // A conformal matrix keeps right angles, so turning the normal and restoring its length is
  // enough; other matrices need the tangent method of mglTransformNormal.
  if (e->fConformal) {
    V out = e->matRotation * n;
    if (Len(out) > 0.0f) out.Normalize();
    return out;
  }
  return mglTransformNormal(n, e->matRotation);
}

bool ContactTest(Entry* e, const V& p, float r, Info& info, uint32_t first);

// Yes-or-no test in entry space, with r already scaled by the caller. No contact point or normal
// is worked out, and apart from the nested collider's case info is left for TouchSphereEntry to
// fill.
bool TouchTest(Entry* e, const V& p, float r, Info& info) {
  switch (e->type) {
    case S3DCollision::typeTriangles:
      return S3DCollision::IsInsideTriangles(e, Widen(p), r);
    case S3DCollision::typeCollider: {
      if (!e->pCollider || ChainLength(info) >= S3DCollision::kMaxNesting) return false;
      // The link is a local that info's chain refers to during the nested query, so it has to be
      // popped on a miss as well, before the return.
      Info::ParentLink link(e);
      info.PushEnclosingEntry(link);
      const bool hit = e->pCollider->IsTouchingSphere(Widen(p), r + e->fpThickness, info);
      info.PopEnclosingEntry(link);
      if (!hit) return false;
      // The nested query left its own entry in pHitEntry; it must be saved as the sub-entry before
      // e takes its place.
      info.pHitSubEntry = info.pHitEntry;
      info.pHitEntry = e;
      info.nUserValue = e->nUserValue;
      return true;
    }
    case S3DCollision::typeSphere: {
      const V d = Sub(p, e->vLocalCenter);
      const float s = r + e->fpLocalRadius;
      return s * s >= Dot(d, d);
    }
    case S3DCollision::typeCube:
      return InBox(p, r);
    case S3DCollision::typeLineList:
    case S3DCollision::typeLineStrip: {
      V a, b;
      for (uint32_t s = 0; s < e->count; ++s)
        if (EntrySegment(e, s, a, b) && SphereSegmentTouch(a, b, p, r + e->fpThickness)) return true;
      return false;
    }
    case S3DCollision::typePointList: {
      V q;
      const float s = r + e->fpThickness;
      for (uint32_t k = 0; k < e->count; ++k)
        if (EntryPoint(e, k, q) && Dot(Sub(p, q), Sub(p, q)) <= s * s) return true;
      return false;
    }
    default:
      return false;
  }
}

// The contact test of e's kind from primitive index first (entry space).
bool ContactTest(Entry* e, const V& p, float r, Info& info, uint32_t first) {
  // first lets NextCursorContact resume after a reported primitive, while HitSphereEntry passes 0.
  // Kinds with a single primitive have nothing past index 0 and answer false for any other value.
  switch (e->type) {
    case S3DCollision::typeTriangles:
      if (!S3DCollision::HitSphereTriangles(e, p, r, info, first)) return false;
      info.matObject.SetIdentity();
      info.vObjectPos = V{};
      return true;
    case S3DCollision::typeCollider: {
      if (first || !e->pCollider || ChainLength(info) >= S3DCollision::kMaxNesting) return false;
      Info::ParentLink link(e);
      info.PushEnclosingEntry(link);
      const bool hit = e->pCollider->IsHitAgainstSphere(Widen(p), r, info);
      info.PopEnclosingEntry(link);
      if (!hit) return false;
      // pHitSubEntry keeps what the nested query stored, so the caller sees the entry of its own
      // set in one field and the entry inside it in the other.
      info.pHitEntry = e;
      info.nUserValue = e->nUserValue;
      return true;
    }
    case S3DCollision::typeSphere: {
      if (first) return false;
      const V& c = e->vLocalCenter;
      const float s = e->fpLocalRadius + r;
      if (!(s * s >= Dot(Sub(p, c), Sub(p, c)))) return false;
      const V n = DirectionFrom(p, c);
      // The contact is on the entry's own surface, so r decides whether there is a hit but does
      // not move the point.
      const V point = Add(c, Mul(n, e->fpLocalRadius));
      if (info.CallCandidateCallback(&point, &n, e, 0) != 0) return false;
      Accept(info, e, point, n, 0);
      return true;
    }
    case S3DCollision::typeCube: {
      if (first || !InBox(p, r)) return false;
      // The centre is pushed onto the face of its dominant axis and the other coordinates stay: p
      // = (1.2, 0.4, 0) with r = 0.5 gives the normal (1, 0, 0) and the point (1, 0.4, 0).
      const int axis = DominantAxis(p);
      V n;
      n[axis] = p[axis] < 0.0f ? -1.0f : 1.0f;
      V point = p;
      point[axis] = n[axis];
      if (info.CallCandidateCallback(&point, &n, e, 0) != 0) return false;
      Accept(info, e, point, n, 0);
      return true;
    }
    case S3DCollision::typeLineList:
    case S3DCollision::typeLineStrip: {
      V a, b, point, n;
      for (uint32_t s = first; s < e->count; ++s) {
        if (!EntrySegment(e, s, a, b) || !SphereCapsuleContact(a, b, p, r + e->fpThickness, point, n)) continue;
        if (info.CallCandidateCallback(&point, &n, e, 0) != 0) continue;
        // The segment number goes into iPrimitive, from which the cursor works out where to
        // resume.
        Accept(info, e, point, n, static_cast<int32_t>(s));
        return true;
      }
      return false;
    }
    case S3DCollision::typePointList: {
      V q;
      const float s = r + e->fpThickness;
      for (uint32_t k = first; k < e->count; ++k) {
        if (!EntryPoint(e, k, q) || !(Dot(Sub(p, q), Sub(p, q)) <= s * s)) continue;
        const V n = DirectionFrom(p, q);
        const V point = Add(q, Mul(n, s));
        // A rejected point does not end the test; the next one in reach is offered instead.
        if (info.CallCandidateCallback(&point, &n, e, static_cast<int32_t>(k)) != 0) continue;
        Accept(info, e, point, n, static_cast<int32_t>(k));
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// The crossing test of e's kind (entry space, D = info.fpDistance).
bool CrossTest(Entry* e, const V& a, const V& b, float r, Info& info) {
  const float l = Len(Sub(b, a));
  Ray ray{a, V{}, l};
  if (l > 1e-8f) ray.d = Mul(Sub(b, a), 1.0f / l);
  switch (e->type) {
    case S3DCollision::typeTriangles:
      return S3DCollision::CrossRayTriangles(e, a, b, r, info);
    case S3DCollision::typeCollider: {
      if (!(l > 1e-8f) || !e->pCollider || ChainLength(info) >= S3DCollision::kMaxNesting) return false;
      // The nested segment ends where this one does or at the distance
      // bound, whichever is nearer.
      const float reach = std::min(info.fpDistance, l);
      Info::ParentLink link(e);
      info.PushEnclosingEntry(link);
      const bool hit = e->pCollider->IsSegmentCrossing(Widen(a), Widen(Add(a, Mul(ray.d, reach))), r, info);
      info.PopEnclosingEntry(link);
      if (!hit) return false;
      info.pHitEntry = e;
      info.nUserValue = e->nUserValue;
      return true;
    }
    case S3DCollision::typeSphere:
      return l > 1e-8f && RaySphere(ray, e->vLocalCenter, e->fpLocalRadius + r, info, e, 0);
    case S3DCollision::typeCube:
      return RayCube(a, b, r, info, e);
    case S3DCollision::typeLineList:
    case S3DCollision::typeLineStrip: {
      if (!(l > 1e-8f)) return false;
      // The loop goes on after a hit: each accepted one lowers info.fpDistance, so a later
      // primitive replaces it only when it is no farther along the ray.
      bool any = false;
      V pa, pb;
      for (uint32_t s = 0; s < e->count; ++s)
        if (EntrySegment(e, s, pa, pb) && RayCapsule(ray, pa, pb, r + e->fpThickness, info, e, static_cast<int32_t>(s)))
          any = true;
      return any;
    }
    case S3DCollision::typePointList: {
      if (!(l > 1e-8f)) return false;
      bool any = false;
      V q;
      for (uint32_t k = 0; k < e->count; ++k)
        if (EntryPoint(e, k, q) && RaySphere(ray, q, r + e->fpThickness, info, e, static_cast<int32_t>(k))) any = true;
      return any;
    }
    default:
      return false;
  }
}

// Pre-order walk of the tree by parent links (no stack): visit(entry)
// returns true on success; pass(node) tells whether a child is entered.
template <class Pass, class Visit>
bool Walk(Node* root, const Info& info, bool stopAtFirst, Pass pass, Visit visit) {
  // The root is entered without asking pass. An entry is visited before its node's children, since
  // inner nodes may carry entries too.
  bool any = false;
  Node* n = root;
  for (;;) {
    if (n->pEntry && !info.IsIgnoredEntry(n->pEntry) && visit(n->pEntry)) {
      any = true;
      if (stopAtFirst) return true;
    }
    Node* next = nullptr;
    if (n->pChildren[0] && pass(n->pChildren[0]))
      next = n->pChildren[0];
    else if (n->pChildren[1] && pass(n->pChildren[1]))
      next = n->pChildren[1];
    // The subtree of n is finished, so climb until a parent has an untried second child. Coming up
    // from child 1 means both are done. pass is asked only at this moment, so a distance bound
    // lowered in child 0 already prunes child 1.
    while (!next) {
      if (n == root || !n->pParent) return any;
      Node* p = n->pParent;
      if (n == p->pChildren[0] && p->pChildren[1] && pass(p->pChildren[1])) next = p->pChildren[1];
      n = p;
    }
    n = next;
  }
}

bool SphereTouchesNode(const Node* node, const S3DVector& centre, double r) {
  // Squares are compared to spare a root; the sum is in double like the set positions.
  const double s = r + node->fpRadius;
  const S3DVector d = centre - node->vCenter;
  return s * s >= d.x * d.x + d.y * d.y + d.z * d.z;
}

void SetIdentifiers(Info& info) {
  // pHitEntry must be set, so this is called after a hit only. The user value comes from the entry
  // of the queried set, the primitive number from the innermost entry when there is one.
  info.nUserValue = info.pHitEntry->nUserValue;
  info.nPrimitive = info.pHitSubEntry ? info.pHitSubEntry->nPrimitive : info.pHitEntry->nPrimitive;
}

struct CollectContext {
  MSystem::SArray<S3DCollision::ContactRecord>* out;
  int32_t mode;
  bool grew;
  uint32_t first;  // records before it were there before the call
};

// Each path returns 2, which the tests take as a rejection. No contact is therefore ever accepted,
// and the walk goes on through all the candidates instead of stopping at the first.
int32_t CollectCandidate(Info* info, const V* point, const V* normal, Entry* entry, int32_t index) {
  auto* context = static_cast<CollectContext*>(info->pCallbackContext);
  S3DColliderHitObject object;
  Info::SetHitObject(object, *info, entry);
  MSystem::SArray<S3DCollision::ContactRecord>& out = *context->out;
  // Mode 1 keeps one record per entry, mode 2 also one per owner; other modes keep them all. An
  // entry without an owner is not matched by owner in mode 2. The scan begins at first, so records
  // of earlier calls suppress nothing.
  if (context->mode == 1 || context->mode == 2) {
    for (uint32_t i = context->first; i < out.GetLength(); ++i) {
      if (out[i].pEntry == object.pEntry) return 2;
      if (context->mode == 2 && object.pOwner && out[i].pEntry && out[i].pEntry->pOwner == object.pOwner) return 2;
    }
  }
  S3DCollision::ContactRecord record;
  record.index = static_cast<uint32_t>(index);
  record.pEntry = object.pEntry;
  record.ptHit = Add(object.matRotation * *point, object.vTranslation);
  record.vNormal = object.matRotation * *normal;
  out.Add(record);
  context->grew = true;
  return 2;
}

// The objects this thread is querying now, innermost first (links on the
// stack of each query).
thread_local S3DCollision::QueryScope* t_activeQueries = nullptr;

}  // namespace

// pPrevious takes the old head before the body replaces it. Scopes must end in reverse order of
// their creation, as locals do, or the destructor would restore a wrong head.
S3DCollision::QueryScope::QueryScope(const void* object) : pObject(object), pPrevious(t_activeQueries) {
  t_activeQueries = this;
}

S3DCollision::QueryScope::~QueryScope() { t_activeQueries = pPrevious; }

// The tree's batch and rebuild functions ask this before changing nodes, because a callback may
// call them while a walk further up the same stack still holds pointers into the tree. Queries on
// other threads are not seen here.
bool S3DCollision::IsQueriedOnThisThread(const void* object) {
  for (const QueryScope* a = t_activeQueries; a; a = a->pPrevious)
    if (a->pObject == object) return true;
  return false;
}

// Maps two tangents and takes their cross product, since an uneven scale tilts a normal that is
// multiplied directly. Scaling x by 2, the normal along (1, 1, 0) has the tangents (1, -1, 0) and
// (0, 0, 1); mapped, they are square to (1, 2, 0), whereas the matrix alone would give (2, 1, 0).
// A matrix that flattens the tangents yields a zero vector.
S3DFloatVector mglTransformNormal(const S3DFloatVector& n, const S3DFloatMatrix& r) {
  S3DFloatMatrix frame;
  frame.SetIdentity();
  frame.RotateOnVector(n);
  V out = Cross(r * frame.GetColumn(0), r * frame.GetColumn(1));
  if (Len(out) > 0.0f) out.Normalize();
  return out;
}

void S3DCollision::TransformHitToParent(S3DColliderHitInfo& info, const MeshCollision* e) {
  if (!e) return;
  S3DFloatMatrix r;
  S3DVector position;
  bool conformal = e->fConformal;
  // A primitive's own transformation record takes precedence over the entry's matrices; without a
  // record the hit stays as it is.
  if (e->pPrimitive) {
    const TransformRecord* t = e->pPrimitive->pTransform;
    if (!t) return;
    r = S3DFloatMatrix(t->matrix);
    position = t->offset;
    conformal = true;
  } else {
    r = e->matRotation;
    position = e->vPosition;
  }
  info.ptHit = Place(r, info.ptHit, position);
  info.vObjectPos = Place(r, info.vObjectPos, position);
  // The outer matrix goes on the left, so as nested queries return, each level adds its own step
  // outside those already applied.
  info.matObject = r * info.matObject;
  if (conformal) {
    info.vNormal = r * info.vNormal;
    if (Len(info.vNormal) > 0.0f) info.vNormal.Normalize();
  } else {
    info.vNormal = mglTransformNormal(info.vNormal, r);
  }
}

bool S3DCollision::TouchSphereEntry(MeshCollision* e, const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  if (!e || !(radius >= 0.0f)) return false;
  const V p = ToEntry(e, centre);
  // fpScale turns set lengths into entry lengths: for an entry drawn at twice its size it is 0.5,
  // and a radius of 3 becomes 1.5.
  const float r = radius * e->fpScale;
  const V d = Sub(p, e->vLocalCenter);
  const float s = r + e->fpLocalRadius;
  // The entry's bounding sphere is compared first, as the cheap way out before the test of each
  // primitive.
  if (!(s * s >= Dot(d, d)) || !TouchTest(e, p, r, info)) return false;
  info.nUserValue = e->nUserValue;
  info.nPrimitive = e->nPrimitive;
  info.pHitEntry = e;
  info.pTriangleBlock = nullptr;
  return true;
}

bool S3DCollision::HitSphereEntry(MeshCollision* e, const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  if (!e || !(radius >= 0.0f)) return false;
  const V p = ToEntry(e, centre);
  const float r = radius * e->fpScale;
  const V d = Sub(p, e->vLocalCenter);
  const float s = r + e->fpLocalRadius;
  if (!(s * s >= Dot(d, d)) || !ContactTest(e, p, r, info, 0)) return false;
  // ContactTest leaves the hit in entry space; this moves point, normal and object frame into the
  // set's space, where the caller's centre is given.
  TransformHitToParent(info, e);
  info.nPrimitive = e->nPrimitive;
  return true;
}

// Works in entry lengths and converts the distance back at the end. With length = 10 in the set, l
// = 5 in the entry and a bound of 8, the tests see a bound of 4; a hit at 3 goes back as 6.
bool S3DCollision::CrossSegmentEntry(MeshCollision* e, const S3DVector& start, const S3DVector& end, double length,
                                     float radius, S3DColliderHitInfo& info) {
  if (!e || !(radius >= 0.0f)) return false;
  const V a = ToEntry(e, start), b = ToEntry(e, end);
  const float l = Len(Sub(b, a));
  // A singular transformation (scale 0) leaves nothing to rescale by.
  if (!(l > 0.0f) || !std::isfinite(l) || !(length > 0.0)) return false;
  const float d0 = info.fpDistance;
  info.fpDistance = static_cast<float>(double(d0) * l / length);
  const float r = radius * e->fpScale;
  const V u = Mul(Sub(b, a), 1.0f / l);
  const V ca = Sub(e->vLocalCenter, a);
  const float v = Dot(u, ca);
  const float o = r + e->fpLocalRadius;
  // Skips an entry whose bounding sphere begins beyond the bound, ends before the start, or lies
  // farther than o from the line. v is the centre's distance along the ray.
  if (v > info.fpDistance + o || v < -o || Dot(ca, ca) - v * v > o * o || !CrossTest(e, a, b, r, info)) {
    // The bound has to return to set lengths, or the next entry would be tested against one in
    // this entry's scale.
    info.fpDistance = d0;
    return false;
  }
  const bool nested = e->type == typeCollider;
  // A nested query has already brought vNormal into this entry's space, while the direct tests are
  // read from their local normal.
  info.vNormal = ToSetNormal(e, nested ? info.vNormal : info.vLocalNormal);
  info.fpDistance = static_cast<float>(double(info.fpDistance) * length / l);
  // A nested hit already names an object placed in this entry's space, so the entry's placement is
  // composed onto it. For the other kinds the entry itself is the object.
  if (nested) {
    info.vObjectPos = Place(e->matRotation, info.vObjectPos, e->vPosition);
    info.matObject = e->matRotation * info.matObject;
  } else {
    info.matObject = e->matRotation;
    info.vObjectPos = Narrow(e->vPosition);
  }
  return true;
}

bool S3DCollision::IsTouchingSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  // Registers this object for the length of the query, nested calls and callbacks included.
  const QueryScope scope(this);
  // A negative or NaN radius is no sphere: nothing is hit.
  const bool hit = radius >= 0.0f && m_pRoot && Walk(
                                  m_pRoot, info, true,
                                  [&](const SphereNode* n) { return SphereTouchesNode(n, centre, radius); },
                                  [&](MeshCollision* e) { return TouchSphereEntry(e, centre, radius, info); });
  // A miss clears the entry fields, so that nothing from an earlier use of info passes for a hit.
  if (!hit) {
    info.pHitEntry = nullptr;
    info.pTriangleBlock = nullptr;
  }
  return hit;
}

bool S3DCollision::IsHitAgainstSphere(const S3DVector& centre, float radius, S3DColliderHitInfo& info) {
  // The walk stops at the first contact the callback accepts, in tree order, which need not be the
  // nearest or the deepest.
  const QueryScope scope(this);
  // A negative or NaN radius is no sphere: nothing is hit.
  const bool hit = radius >= 0.0f && m_pRoot && Walk(
                                  m_pRoot, info, true,
                                  [&](const SphereNode* n) { return SphereTouchesNode(n, centre, radius); },
                                  [&](MeshCollision* e) { return HitSphereEntry(e, centre, radius, info); });
  if (!hit) {
    info.pHitEntry = nullptr;
    info.pTriangleBlock = nullptr;
    return false;
  }
  SetIdentifiers(info);
  return true;
}

bool S3DCollision::IsSegmentCrossing(const S3DVector& start, const S3DVector& end, float radius,
                                     S3DColliderHitInfo& info) {
  if (!m_pRoot || !(radius >= 0.0f)) return false;
  const QueryScope scope(this);
  const S3DVector delta = end - start;
  const double length = delta.Length();
  if (!(length > 1e-8) || !std::isfinite(length)) return false;
  const S3DVector u = delta * (1.0 / length);
  // Captures info by reference, so each accepted hit tightens the test for the nodes still to
  // come. With radius 1, a node radius of 2 and a bound of 10, a node centred 14 along the ray is
  // skipped, as 14 > 13.
  const auto pass = [&](const SphereNode* n) {
    const S3DVector c = n->vCenter - start;
    const double d = c.x * u.x + c.y * u.y + c.z * u.z;
    const double e = radius + n->fpRadius;
    return !(d > info.fpDistance + e || d < -e || c.x * c.x + c.y * c.y + c.z * c.z - d * d > e * e);
  };
  const bool hit = Walk(m_pRoot, info, false, pass, [&](MeshCollision* e) {
    return CrossSegmentEntry(e, start, end, length, radius, info);
  });
  // A miss leaves info's entry fields alone: when this is a nested query, they may hold a nearer
  // hit that the outer walk found before.
  if (!hit) return false;
  // The point is taken from the distance along the line in set space, replacing whatever the tests
  // or a nested query left in ptHit.
  info.ptHit = Narrow(start + u * info.fpDistance);
  // Normalised before Reflect, which is given the direction and this normal as unit vectors.
  if (Len(info.vNormal) > 0.0f) info.vNormal.Normalize();
  info.vReflection = S3DColliderHitInfo::Reflect(Narrow(u), info.vNormal);
  SetIdentifiers(info);
  return true;
}

bool S3DCollision::CollectSphereContacts(MSystem::SArray<ContactRecord>& out, const S3DVector& centre, int32_t mode,
                                         uint64_t maskInclude, uint64_t maskExclude, float radius) {
  S3DColliderHitInfo info;
  info.maskInclude = maskInclude;
  info.maskExclude = maskExclude;
  // The length before the query marks where this call's records begin.
  CollectContext context{&out, mode, false, out.GetLength()};
  info.pfnCallback = &CollectCandidate;
  info.pCallbackContext = &context;
  // The result is not used, because CollectCandidate rejects each contact; context.grew tells
  // whether any was recorded.
  IsHitAgainstSphere(centre, radius, info);
  return context.grew;
}

void S3DCollision::SetContactCursor(ContactCursor& cursor, MeshCollision* e, const S3DFloatVector& centre) {
  if (!e) {
    cursor.pEntry = nullptr;  // no contacts follow
    return;
  }
  // The translation comes first because it needs the rotation from before this step. With no
  // rotation, a translation of (1, 0, 0) and an entry at (2, 0, 0) give (3, 0, 0).
  cursor.vTranslation = Add(cursor.matRotation * Narrow(e->vPosition), cursor.vTranslation);
  cursor.matRotation = cursor.matRotation * e->matRotation;
  cursor.pEntry = e;
  // centre may be cursor.vCenter itself, as in NextCursorContact, so no earlier line here may
  // write that field.
  cursor.vCenter = ToEntry(e, Widen(centre));
  cursor.fpRadius *= e->fpScale;
  cursor.iNext = 0;
}

void S3DCollision::FillHitFromCursor(const ContactCursor& t, S3DColliderHitInfo& info, const S3DFloatVector& point,
                                     const S3DFloatVector& normal, MeshCollision* e, uint32_t index) {
  info.ptLocalHit = point;
  info.ptHit = Add(t.matRotation * point, t.vTranslation);
  info.vLocalNormal = normal;
  info.vNormal = t.matRotation * normal;
  info.iPrimitive = static_cast<int32_t>(index);
  info.pHitEntry = info.pHitSubEntry = e;
  // A block holds four triangles: index 6 is in block 1. The count check keeps the address inside
  // the entry's blocks.
  info.pTriangleBlock = e && e->type == typeTriangles && e->pTriangleBlocks && index < e->count
                            ? &e->pTriangleBlocks[index / 4]
                            : nullptr;
}

bool S3DCollision::NextCursorContact(ContactCursor& cursor, S3DColliderHitInfo& info) {
  MeshCollision* e = cursor.pEntry;
  if (!e || !(cursor.fpRadius >= 0.0f)) return false;
  if (e->type == typeCollider) {
    // A collider entry with iNext set has already given its contact.
    if (cursor.iNext) return false;
    // Down through nested colliders to the entry holding the contact, so
    // the walk goes on past it there and no contact comes twice.
    for (uint32_t depth = 0;; ++depth) {
      if (depth >= kMaxNesting || !e->pCollider ||
          !e->pCollider->IsHitAgainstSphere(Widen(cursor.vCenter), cursor.fpRadius, info))
        return false;
      MeshCollision* inner = info.pHitEntry;
      // The hit lies in a collider further down. The cursor moves into that entry and the query is
      // repeated there, so matrices, centre and radius all belong to the level of the final hit.
      if (inner && inner->type == typeCollider && info.pHitSubEntry != inner) {
        SetContactCursor(cursor, inner, cursor.vCenter);
        e = inner;
        continue;
      }
      // The hit is in the space of the current entry, so it must be mapped before SetContactCursor
      // below changes the cursor's matrices to those of the inner entry.
      info.ptHit = Add(cursor.matRotation * info.ptHit, cursor.vTranslation);
      info.vNormal = cursor.matRotation * info.vNormal;
      if (inner) {
        // Continue in the nested entry past the contact just reported.
        SetContactCursor(cursor, inner, cursor.vCenter);
        // After triangle 7 the walk resumes at 8. A sphere or cube reports 0 and resumes at 1,
        // where ContactTest finds nothing more.
        cursor.iNext = info.pHitSubEntry == inner && info.iPrimitive >= 0 ? uint32_t(info.iPrimitive) + 1 : 0;
      } else {
        cursor.iNext = 1;
      }
      return true;
    }
  }
  // ContactTest works in entry space and does not apply the entry's placement, so the cursor's
  // accumulated matrices do it here.
  if (!ContactTest(e, cursor.vCenter, cursor.fpRadius, info, cursor.iNext)) return false;
  cursor.iNext = static_cast<uint32_t>(info.iPrimitive) + 1;
  info.ptHit = Add(cursor.matRotation * info.ptHit, cursor.vTranslation);
  info.vNormal = cursor.matRotation * info.vNormal;
  return true;
}

}  // namespace MirelGL
