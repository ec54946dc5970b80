// Primitive preparation, processing, projection, modulation and bounds.
//
// The plain ("x87") forms compute in long double and store floats; the SSE
// forms compute in single precision and normalise with the fixed
// reciprocal-square-root estimate. The two differ where the rules say so:
// the edge-on test, the degenerate texture frame, the turning of the plane
// normal, the screen bounds test and the order of lighting and projection.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simd/zgl_estimate.h"
#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_render_state.h"

namespace {

using Record = ZGLPreparedPrimitive;

// Compile-time choice of form: R is the type for intermediate results, and kSse selects the
// branches where the two forms follow different rules.
struct PlainForm {
  using R = long double;
  static constexpr bool kSse = false;
};
struct SseForm {
  using R = float;
  static constexpr bool kSse = true;
};

constexpr float kTwoM24 = 5.9604644775390625e-8f;  // 2^-24
constexpr float kTwoM16 = 1.52587890625e-5f;       // 2^-16

// Memory comes back uninitialised, and a count of zero still asks for 16 bytes. Callers must test
// for null before they use the block.
template <class T>
T* Take(ZSLStackHeapHandle stack, size_t count) {
  return static_cast<T*>(zslStackHeapAllocate(stack, count > 0 ? count * sizeof(T) : 16));
}

// The context can mask surface flags out and force others in. The low byte is special: when the
// surface itself has none of those bits set, forced bits cannot switch them on. A null surface
// gives 0 whatever is forced.
uint32_t EffectiveFlags(const RenderKernelTable* ctx, const E3D_SURFACE_ATTRIBUTE* s) {
  if (!s) return 0;
  uint32_t f = (s->flags & ctx->primitiveMask) | ctx->forcedBits;
  if (!(s->flags & 0xff)) f &= ~0xffu;
  return f;
}

// Reciprocal length: exact in the plain form, the fixed estimate in SSE.
template <class F>
typename F::R InvLength(typename F::R x, typename F::R y, typename F::R z) {
  if constexpr (F::kSse)
    return zglRsqrtEstimate(x * x + y * y + z * z);
  else
    return 1.0L / std::sqrt(x * x + y * y + z * z);
}

// Failures in the Prepare functions leave through here once the record exists, so that it is
// handed back to the stack heap before null is returned.
void* Reject(ZSLStackHeapHandle stack, void* record) {
  zslStackHeapLeave(stack, record);
  return nullptr;
}

// Default colours of the surface for every vertex.
void DefaultColours(uint32_t* colours, int32_t n, const E3D_SURFACE_ATTRIBUTE* s) {
  // Colours are stored as two interleaved words per vertex, the surface's color and then its
  // color2.
  for (int32_t i = 0; i < n; ++i) {
    colours[i * 2] = s ? s->color : 0xffffff;
    colours[i * 2 + 1] = s ? s->color2 : 0;
  }
}

// Tail arrays of n vertices.
bool TakeTail(ZSLStackHeapHandle stack, Record* r, int32_t n, bool normals) {
  // Positions and normals take four floats per vertex, screen points two floats and colours two
  // words. Nothing is filled in here, and on false the caller must reject the record.
  r->vertexCount = n;
  r->positions = Take<float>(stack, size_t(n) * 4);
  r->normals = normals ? Take<float>(stack, size_t(n) * 4) : nullptr;
  r->screen = Take<float>(stack, size_t(n) * 2);
  r->colours = Take<uint32_t>(stack, size_t(n) * 2);
  return r->positions && r->screen && r->colours && (!normals || r->normals);
}

template <class F>
void* PrepareMesh(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const E3D_PRIMITIVE_MESH_POLY* d, Record* r) {
  const int32_t n = static_cast<int32_t>(d->header.count);
  // The upper limit is tested on the unsigned count, so a count that turned negative or wrapped in
  // the cast is refused too.
  if (n < 3 || d->header.count > 0x1000000 || !d->positions) return Reject(stack, r);
  const bool normals = (d->header.kind & E3D_PRIM_NORMALS) && d->normals;
  if (!TakeTail(stack, r, n, normals)) return Reject(stack, r);
  // The box starts inverted, so the first vertex sets both limits.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (int32_t i = 0; i < n; ++i) {
    const float* p = &d->positions[i].x;
    for (int c = 0; c < 3; ++c) {
      r->positions[i * 4 + c] = p[c];
      lo[c] = std::min(lo[c], p[c]);
      hi[c] = std::max(hi[c], p[c]);
    }
    r->positions[i * 4 + 3] = 0;
  }
  if (lo[2] >= ctx->farPlane || hi[2] <= ctx->nearPlane) return Reject(stack, r);
  // The box is projected at its greatest depth, where its sides come closest to the projection
  // centre. For a side at x = 100 and focal length 500, depth 100 gives an offset of 500 and depth
  // 50 gives 1000, so what is already past the right edge at the far depth is further past it when
  // nearer.
  const typename F::R scale = typename F::R(ctx->workingProjection[2]) / hi[2];
  const float x0 = static_cast<float>(lo[0] * scale + ctx->workingProjection[0]);
  const float y0 = static_cast<float>(lo[1] * scale + ctx->workingProjection[1]);
  const float x1 = static_cast<float>(hi[0] * scale + ctx->workingProjection[0]);
  const float y1 = static_cast<float>(hi[1] * scale + ctx->workingProjection[1]);
  const ZGL_RECT& clip = ctx->paint.clip;
  if (x1 < clip.left || y1 < clip.top || x0 > clip.right || y0 > clip.bottom) return Reject(stack, r);
  typename F::R len2 = 0;
  for (int c = 0; c < 3; ++c) {
    r->mesh.boundsMin[c] = lo[c];
    r->mesh.boundsMax[c] = hi[c];
    r->centre[c] = static_cast<float>((typename F::R(lo[c]) + hi[c]) / 2);
    len2 += (typename F::R(hi[c]) - lo[c]) * (typename F::R(hi[c]) - lo[c]);
  }
  // Half the box diagonal: a box of 2 x 3 x 6 has diagonal 7 and radius 3.5.
  r->mesh.radius = static_cast<float>(std::sqrt(len2) / 2);
  // Mesh normals are copied as given, 16 bytes each; unlike polygon normals they are not brought
  // to unit length here.
  if (normals) std::memcpy(r->normals, d->normals, size_t(n) * 16);
  const E3D_SURFACE_ATTRIBUTE* s = d->header.surface;
  if ((r->flags & E3D_PRIM_TEXCOORDS) && s && (s->flags & E3D_SURF_TEXTURED)) {
    r->mesh.texcoords = Take<E3D_VERTEX_DATA>(stack, n);
    if (!r->mesh.texcoords) return Reject(stack, r);
    std::memcpy(r->mesh.texcoords, d->items, size_t(n) * 8);
  } else {
    // Both bits are dropped together when either the coordinates or the textured surface is
    // absent, so later tests of the record do not take the mesh for a textured one while texcoords
    // is null.
    r->flags &= ~E3D_PRIM_TEXCOORDS;
    r->surfaceFlags &= ~E3D_SURF_TEXTURED;
  }
  // The face list follows directly after the n vertex items and starts with its own size in bytes.
  // A size below 8 is raised to 8 so that the two header words are there, and the copy stores the
  // raised size for later readers.
  const uint32_t* faces = reinterpret_cast<const uint32_t*>(d->items + n);
  const uint32_t faceBytes = std::max<uint32_t>(faces[0], 8);
  r->mesh.faces = Take<uint32_t>(stack, (faceBytes + 3) / 4);
  if (!r->mesh.faces) return Reject(stack, r);
  std::memcpy(r->mesh.faces, faces, faceBytes);
  r->mesh.faces[0] = faceBytes;
  // The same 8 bytes of an item serve as texture coordinates above and as the two colour words
  // here.
  if (r->flags & E3D_PRIM_COLORS)
    for (int32_t i = 0; i < n; ++i) std::memcpy(r->colours + i * 2, &d->items[i].color, 8);
  else
    DefaultColours(r->colours, n, s);
  return r;
}

// Finds the origin and the two axes for which position = origin + u x uAxis + v x vAxis at three
// vertices, by solving a 2 x 2 system for each component. With uv edges (1, 0) and (0, 2) and
// position edges (3, 0, 0) and (0, 4, 0), det is 2, uAxis is (3, 0, 0) and vAxis is (0, 2, 0).
template <class F>
void TextureFrame(const Record* r, const E3D_VERTEX_DATA* t0, const E3D_VERTEX_DATA* t1, const E3D_VERTEX_DATA* t2,
                  int i1, int i2, float* origin, float* uAxis, float* vAxis) {
  using R = typename F::R;
  R d1u = R(t1->uv.u) - t0->uv.u, d1v = R(t1->uv.v) - t0->uv.v;
  R d2u = R(t2->uv.u) - t0->uv.u, d2v = R(t2->uv.v) - t0->uv.v;
  if constexpr (F::kSse) {
    // An edge with no uv extent is replaced by the other one turned a quarter and scaled to length
    // 1, which keeps det away from zero. If the second edge is (0, 2), the first becomes (-1, 0)
    // and det is -2.
    if (std::fabs(d1u) < 1e-13f && std::fabs(d1v) < 1e-13f) {
      const R k = R(1) / std::sqrt(d2u * d2u + d2v * d2v);
      d1u = -d2v * k;
      d1v = d2u * k;
    }
    if (std::fabs(d2u) < 1e-13f && std::fabs(d2v) < 1e-13f) {
      const R k = R(1) / std::sqrt(d1u * d1u + d1v * d1v);
      d2u = -d1v * k;
      d2v = d1u * k;
    }
  } else {
    constexpr R kTiny = 1.0842021724855044340e-19L;  // 2^-63
    // The plain form replaces only the first edge, at an eighth of the second one's length: (0, 2)
    // gives (-0.25, 0). When both are zero it uses a fixed frame of 1/8 along each axis.
    if (std::fabs(d1u) <= kTiny && std::fabs(d1v) <= kTiny) {
      if (std::fabs(d2u) <= kTiny && std::fabs(d2v) <= kTiny) {
        d1u = 0.125L, d1v = 0, d2u = 0, d2v = 0.125L;
      } else {
        d1u = -d2v / 8;
        d1v = d2u / 8;
      }
    }
  }
  R det = d1u * d2v - d1v * d2u;
  if constexpr (!F::kSse) {
    // Parallel uv edges such as (1, 1) and (2, 2) give det 0. Dividing by 1 instead keeps the axes
    // finite.
    if (std::fabs(det) < 2.3509887016445750160e-38L) det = 1;  // 2^-125
  }
  const float* p = r->positions;
  for (int c = 0; c < 3; ++c) {
    const R e1 = R(p[i1 * 4 + c]) - p[c], e2 = R(p[i2 * 4 + c]) - p[c];
    const R u = (d2v * e1 - d1v * e2) / det;
    const R v = (d1u * e2 - d2u * e1) / det;
    uAxis[c] = static_cast<float>(u);
    vAxis[c] = static_cast<float>(v);
    // The origin is worked out from the unrounded axes, not from the floats just stored, so their
    // rounding does not enter it.
    origin[c] = static_cast<float>(R(p[c]) - (R(t0->uv.u) * u + R(t0->uv.v) * v));
  }
  uAxis[3] = vAxis[3] = origin[3] = 0;
}

// Builds a polygon record: positions and centre, plane, normals, colours, and the texture frame if
// there is one. Normals are taken even when the description has none, because ClipNear copies and
// interpolates them without testing for null.
template <class F>
void* PreparePolygon(RenderKernelTable*, ZSLStackHeapHandle stack, const E3D_PRIMITIVE_POLYGON* d, Record* r) {
  using R = typename F::R;
  const int32_t n = static_cast<int32_t>(d->header.count);
  if (n < 3 || d->header.count > 0x1000000) return Reject(stack, r);
  if (!TakeTail(stack, r, n, true)) return Reject(stack, r);
  R sum[3] = {0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    const E3D_FLOAT_VECTOR* v = d->vertices[i].position;
    if (!v) return Reject(stack, r);
    const float p[4] = {v->x, v->y, v->z, 0};
    std::memcpy(r->positions + i * 4, p, 16);
    for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  // The mean of the vertices. Its z later serves as the depth for the choice of texture level, the
  // far-plane test and the sort key.
  for (int c = 0; c < 3; ++c) r->centre[c] = static_cast<float>(sum[c] / n);
  r->centre[3] = 0;

  // Plane from vertices 0, i1 and i2.
  const int i1 = (5 * n + 8) >> 4, i2 = (5 * n + 4) >> 3;
  // The two indices lie about 5/16 and 5/8 of the way round the outline, which gives longer edges
  // than neighbouring vertices would: 1 and 2 for a triangle, 1 and 3 for four vertices, 3 and 5
  // for eight.
  const float* p = r->positions;
  R e1[3], e2[3];
  for (int c = 0; c < 3; ++c) {
    e1[c] = R(p[i1 * 4 + c]) - p[c];
    e2[c] = R(p[i2 * 4 + c]) - p[c];
  }
  const R N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const R len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  // Written as a negated >= so that a NaN length from bad positions is rejected along with
  // vertices that lie on one line.
  if (!(len >= R(kTwoM24))) return Reject(stack, r);
  // The plane is unit . p + constant = 0, so with the eye at the origin the size of constant is
  // the eye's distance from the plane and its sign tells which side the eye is on.
  R constant = -(N[0] * p[0] + N[1] * p[1] + N[2] * p[2]) / len;
  R unit[3] = {N[0] / len, N[1] / len, N[2] / len};

  // The ratio is the sine of the angle at which the eye sees the plane. The SSE form measures to
  // vertex 0 and drops practically only exact edge-on views; the plain form measures to the centre
  // and drops anything below 3/128, about 1.3 degrees. A centre 100 away on a plane passing 2 from
  // the eye gives 0.02, which the plain form rejects and the SSE form keeps.
  if constexpr (F::kSse) {
    const R d0 = std::sqrt(R(p[0]) * p[0] + R(p[1]) * p[1] + R(p[2]) * p[2]);
    if (!(std::fabs(constant) / d0 >= 1e-13f)) return Reject(stack, r);
  } else {
    const R dc = std::sqrt(R(r->centre[0]) * r->centre[0] + R(r->centre[1]) * r->centre[1] +
                           R(r->centre[2]) * r->centre[2]);
    if (!(std::fabs(constant) / dc >= 0.0234375L)) return Reject(stack, r);
  }

  const E3D_SURFACE_ATTRIBUTE* s = d->header.surface;
  if ((d->header.kind & E3D_PRIM_NORMALS)) {
    const E3D_FLOAT_VECTOR* n0 = d->vertices[0].normal;
    if (!n0) return Reject(stack, r);
    const R side = R(n0->x) * unit[0] + R(n0->y) * unit[1] + R(n0->z) * unit[2];
    // Equal signs mean that the first vertex normal points towards the eye, whatever the winding
    // of the vertices. Polygons that carry no normals never reach this test, so they are not
    // culled here.
    if ((r->surfaceFlags & E3D_SURF_ONE_SIDED) && (std::signbit(side) != std::signbit(constant)))
      return Reject(stack, r);
    // Turns the plane to agree with the vertex normal. The constant has to change sign as well, or
    // the equation would describe another plane.
    if (F::kSse && side < 0) {
      for (R& c : unit) c = -c;
      constant = -constant;
    }
    for (int32_t i = 0; i < n; ++i) {
      const E3D_FLOAT_VECTOR* v = d->vertices[i].normal;
      if (!v) return Reject(stack, r);
      const R k = InvLength<F>(v->x, v->y, v->z);
      const float q[4] = {static_cast<float>(v->x * k), static_cast<float>(v->y * k), static_cast<float>(v->z * k), 0};
      std::memcpy(r->normals + i * 4, q, 16);
    }
  } else {
    // Without normals of its own, each vertex gets the plane normal, whose direction follows from
    // the winding.
    const float q[4] = {static_cast<float>(unit[0]), static_cast<float>(unit[1]), static_cast<float>(unit[2]), 0};
    for (int32_t i = 0; i < n; ++i) std::memcpy(r->normals + i * 4, q, 16);
  }
  for (int c = 0; c < 3; ++c) r->polygon.normal[c] = static_cast<float>(unit[c]);
  r->polygon.constant = static_cast<float>(constant);

  if (r->flags & E3D_PRIM_COLORS)
    for (int32_t i = 0; i < n; ++i) std::memcpy(r->colours + i * 2, &d->vertices[i].data.color, 8);
  else
    DefaultColours(r->colours, n, s);

  // When this is skipped the texture pointers stay null and the transparency stays 0 from the
  // clearing in Prepare.
  if (s && (s->flags & E3D_SURF_TEXTURED) && (r->flags & E3D_PRIM_TEXCOORDS)) {
    TextureFrame<F>(r, &d->vertices[0].data, &d->vertices[i1].data, &d->vertices[i2].data, i1, i2,
                    r->polygon.frameOrigin, r->polygon.uAxis, r->polygon.vAxis);
    // From farDepth on, the second pair of textures is used and the axes grow by a power of two.
    // With a shift of 2 they are four times as long, so the polygon spans a quarter of the texture
    // units. The origin is the point where u = v = 0 and needs no scaling.
    if (r->centre[2] >= s->farDepth) {
      const float k = std::ldexp(1.0f, e3dLodShift(s));
      for (int c = 0; c < 3; ++c) {
        r->polygon.uAxis[c] *= k;
        r->polygon.vAxis[c] *= k;
      }
      r->polygon.texture = s->texture3;
      r->polygon.texture2 = s->texture4;
    } else {
      r->polygon.texture = s->texture1;
      r->polygon.texture2 = s->texture2;
    }
    r->polygon.carried[0] = s->carried[0];
    r->polygon.carried[1] = s->carried[1];
    r->polygon.cleared = 0;
    if (s->viewAngleFactor == 0) r->transparency = s->transparency;
  }
  return r;
}

template <class F>
void* PrepareSprite(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const E3D_PRIMITIVE_SPRITE* d, Record* r) {
  if (!d->position || !d->size) return Reject(stack, r);
  const float z = d->position->z;
  // The negated comparison also refuses a NaN depth. The near plane itself is accepted, the far
  // plane is not.
  if (!(z >= ctx->nearPlane) || z >= ctx->farPlane) return Reject(stack, r);
  r->centre[0] = d->position->x;
  r->centre[1] = d->position->y;
  r->centre[2] = z;
  r->centre[3] = 0;
  // The size becomes screen pixels per image pixel: focal length 500 at depth 250 doubles it. The
  // bounds routine later multiplies it by the image's width and height.
  const typename F::R k = typename F::R(ctx->workingProjection[2]) / z;
  r->sprite.size[0] = static_cast<float>(d->size->x * k);
  r->sprite.size[1] = static_cast<float>(d->size->y * k);
  r->sprite.hot[0] = d->hotX;
  r->sprite.hot[1] = d->hotY;
  r->sprite.rotation = d->rotation;
  r->transparency = d->transparency;
  r->sprite.image = d->image ? d->image : (d->header.surface ? d->header.surface->texture1 : nullptr);
  r->surfaceFlags = 0;
  return r;
}

template <class F>
void* PreparePlane(RenderKernelTable*, ZSLStackHeapHandle stack, const E3D_PRIMITIVE_PLANE* d, Record* r) {
  using R = typename F::R;
  if (!d->origin || !d->uAxis || !d->vAxis) return Reject(stack, r);
  const float* o = &d->origin->x;
  const float* u = &d->uAxis->x;
  const float* v = &d->vAxis->x;
  // The description already gives the texture frame, so it is copied without a TextureFrame call,
  // and the origin stands in as the centre.
  for (int c = 0; c < 3; ++c) {
    r->polygon.frameOrigin[c] = o[c];
    r->polygon.uAxis[c] = u[c];
    r->polygon.vAxis[c] = v[c];
    r->centre[c] = o[c];
  }
  r->polygon.fogDensity = d->fogDensity;
  r->polygon.fogColour = d->fogColor;
  r->polygon.texture = d->header.surface ? d->header.surface->texture1 : nullptr;
  const R N[3] = {R(u[1]) * v[2] - R(u[2]) * v[1], R(u[2]) * v[0] - R(u[0]) * v[2], R(u[0]) * v[1] - R(u[1]) * v[0]};
  const R k = InvLength<F>(N[0], N[1], N[2]);
  R c = 0;
  for (int i = 0; i < 3; ++i) {
    r->polygon.normal[i] = static_cast<float>(N[i] * k);
    // Uses the normal as rounded to float, so that the stored normal and constant agree with each
    // other.
    c += R(o[i]) * r->polygon.normal[i];
  }
  r->polygon.constant = static_cast<float>(-c);
  r->surfaceFlags = 0;
  return r;
}

template <class F>
void* Prepare(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* description) {
  const auto* h = static_cast<const E3D_PRIMITIVE_HEADER*>(description);
  if (!stack || !h) return nullptr;
  auto* r = static_cast<Record*>(zslStackHeapAllocate(stack, sizeof(Record)));
  if (!r) return nullptr;
  // Clearing matters beyond tidiness: null arrays and textures mean "absent" to the later steps,
  // and fields that a kind does not set must read as 0.
  std::memset(r, 0, sizeof(Record));
  r->flags = h->kind;
  r->surface = h->surface;
  if (h->kind == E3D_PRIM_SPRITE)
    return PrepareSprite<F>(ctx, stack, static_cast<const E3D_PRIMITIVE_SPRITE*>(description), r);
  if (h->kind == E3D_PRIM_PLANE)
    return PreparePlane<F>(ctx, stack, static_cast<const E3D_PRIMITIVE_PLANE*>(description), r);
  r->surfaceFlags = EffectiveFlags(ctx, h->surface);
  if (h->kind & E3D_PRIM_MESH)
    return PrepareMesh<F>(ctx, stack, static_cast<const E3D_PRIMITIVE_MESH_POLY*>(description), r);
  return PreparePolygon<F>(ctx, stack, static_cast<const E3D_PRIMITIVE_POLYGON*>(description), r);
}

// Plane: the part of the clip rectangle on the visible side of the horizon.
bool PlaneCorners(const RenderKernelTable* ctx, const Record* r, float* out) {
  // The horizon is where (x - cx) nx + (y - cy) ny + f nz = 0, the directions parallel to the
  // plane. A direction meets the plane in front of the eye only when its product with the normal
  // has the opposite sign to the constant, and this picks the side to keep. The result is four
  // corners, or false when nothing is visible.
  const ZGL_RECT& clip = ctx->paint.clip;
  const float l = float(clip.left), t = float(clip.top), rt = float(clip.right), b = float(clip.bottom);
  const float nx = r->polygon.normal[0], ny = r->polygon.normal[1], nz = r->polygon.normal[2];
  const float c = r->polygon.constant;
  const float cx = ctx->workingProjection[0], cy = ctx->workingProjection[1], f = ctx->workingProjection[2];
  auto set = [out](float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float v[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
    std::memcpy(out, v, sizeof v);
  };
  auto whole = [&] { set(l, t, rt, t, rt, b, l, b); };
  if (std::fabs(ny) >= kTwoM16) {
    const float yl = cy - ((l - cx) * nx + nz * f) / ny;
    const float yr = cy - ((rt - cx) * nx + nz * f) / ny;
    const long YL = std::lrint(yl), YR = std::lrint(yr);
    // For a plane y = 5 with normal (0, 1, 0) the constant is -5 and the signs differ, so the part
    // with y greater than the horizon is kept; the horizon runs through cy. False means that it
    // misses the clip rectangle at both sides.
    if (std::signbit(c) != std::signbit(ny)) {
      if (YL > clip.bottom && YR > clip.bottom) return false;
      if (YL <= clip.top && YR <= clip.top) whole();
      else set(l, yl, rt, yr, rt, b, l, b);
    } else {
      if (YL < clip.top && YR < clip.top) return false;
      if (YL >= clip.bottom && YR >= clip.bottom) whole();
      else set(l, t, rt, t, rt, yr, l, yl);
    }
    return true;
  }
  // With ny close to zero the horizon is taken as vertical, since the division by ny above would
  // blow up. The visible part is then a rectangle cut at column X.
  if (std::fabs(nx) >= kTwoM16) {
    const long X = std::lrint(cx - nz / nx * f);
    long x0, x1;
    if (std::signbit(c) != std::signbit(nx)) {
      if (X > clip.right) return false;
      x0 = std::max<long>(X, clip.left);
      x1 = clip.right;
    } else {
      if (X < clip.left) return false;
      x0 = clip.left;
      x1 = std::min<long>(X, clip.right);
    }
    set(float(x0), t, float(x1), t, float(x1), b, float(x0), b);
    return true;
  }
  // Here the plane faces the eye almost squarely, at depth -constant / nz, so it fills the whole
  // rectangle or lies behind the eye.
  if (std::signbit(c) == std::signbit(nz)) return false;
  whole();
  return true;
}

// Clips the polygon against z = near; false when fewer than 3 remain.
template <class F>
bool ClipNear(RenderKernelTable* ctx, ZSLStackHeapHandle stack, Record* r) {
  using R = typename F::R;
  // Walks the edges once and writes new arrays, keeping the winding. With near depth 1, a triangle
  // with depths 0.5, 2, 2 leaves as four vertices: two crossings and two kept. When no vertex is
  // in front of the near plane the record's arrays stay as they are.
  const int32_t n = r->vertexCount;
  const float zn = ctx->nearPlane;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) any |= r->positions[i * 4 + 2] < zn;
  if (!any) return true;
  // An edge adds at most one crossing and one kept vertex, so twice the count always suffices.
  const int32_t cap = n * 2;
  float* pos = Take<float>(stack, size_t(cap) * 4);
  float* nor = Take<float>(stack, size_t(cap) * 4);
  uint32_t* col = Take<uint32_t>(stack, size_t(cap) * 2);
  float* scr = Take<float>(stack, size_t(cap) * 2);
  if (!pos || !nor || !col || !scr) return false;
  int32_t m = 0;
  auto keep = [&](int32_t i) {
    std::memcpy(pos + m * 4, r->positions + i * 4, 16);
    std::memcpy(nor + m * 4, r->normals + i * 4, 16);
    std::memcpy(col + m * 2, r->colours + i * 2, 8);
    ++m;
  };
  for (int32_t i = 0, prev = n - 1; i < n; prev = i++) {
    const float z0 = r->positions[prev * 4 + 2], z1 = r->positions[i * 4 + 2];
    if ((z0 < zn) != (z1 < zn)) {
      // The divisor cannot be zero, as the two depths lie on different sides of the near plane.
      // Depths 0.5 and 2 with near depth 1 give 1/3.
      const R tt = (R(zn) - z0) / (R(z1) - z0);
      const float* a = r->positions + prev * 4;
      const float* b = r->positions + i * 4;
      for (int c = 0; c < 2; ++c) pos[m * 4 + c] = static_cast<float>(a[c] + (R(b[c]) - a[c]) * tt);
      // Set exactly instead of interpolated, so rounding cannot leave the new vertex in front of
      // the near plane.
      pos[m * 4 + 2] = zn;
      pos[m * 4 + 3] = 0;
      const float* na = r->normals + prev * 4;
      const float* nb = r->normals + i * 4;
      R q[3];
      for (int c = 0; c < 3; ++c) q[c] = na[c] + (R(nb[c]) - na[c]) * tt;
      const R k = InvLength<F>(q[0], q[1], q[2]);
      for (int c = 0; c < 3; ++c) nor[m * 4 + c] = static_cast<float>(q[c] * k);
      nor[m * 4 + 3] = 0;
      // Colours are mixed per byte with a weight in 1/256 steps. For 1/3 the weight is 85, so 0 to
      // 255 gives 21675 >> 8 = 84; going from 255 to 0 the shift rounds down to -85 and gives 170.
      const int32_t w = static_cast<int32_t>(std::lrint(static_cast<double>(tt * 256)));
      for (int k2 = 0; k2 < 2; ++k2) {
        uint32_t out = 0;
        const uint32_t ca = r->colours[prev * 2 + k2], cb = r->colours[i * 2 + k2];
        for (int byte = 0; byte < 4; ++byte) {
          const int32_t va = (ca >> (byte * 8)) & 0xff, vb = (cb >> (byte * 8)) & 0xff;
          const int32_t diff = std::clamp(vb - va, -32768, 32767);
          const int32_t v = std::clamp(va + ((diff * w) >> 8), 0, 255);
          out |= uint32_t(v) << (byte * 8);
        }
        col[m * 2 + k2] = out;
      }
      ++m;
    }
    if (z1 >= zn) keep(i);
  }
  // The screen array is replaced too, because the clipped polygon can have more vertices than the
  // old one had room for.
  r->positions = pos;
  r->normals = nor;
  r->colours = col;
  r->screen = scr;
  r->vertexCount = m;
  return m >= 3;
}

int32_t LightIfAny(RenderKernelTable* ctx, Record* r, int32_t n) {
  if (!ctx->slots.LightVertices || !r->normals) return 0;
  return ctx->slots.LightVertices(ctx, r->surface, r->normals, r->positions, r->colours, n, nullptr);
}

// Makes a prepared record ready for set-up, and changes it in place. Null means that there is
// nothing to draw or that memory ran out; unlike in Prepare, the record is not handed back to the
// stack heap then.
template <class F>
void* Process(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* record) {
  auto* r = static_cast<Record*>(record);
  if (!r) return nullptr;
  if (r->flags == E3D_PRIM_SPRITE) {
    const float z = r->centre[2];
    if (!(z >= ctx->nearPlane && z <= ctx->farPlane)) return nullptr;
    if constexpr (F::kSse)
      zglSseProjectVertices(ctx, r->sprite.screen, r->centre, 1);
    else
      zglPlainProjectVertices(ctx, r->sprite.screen, r->centre, 1);
    return r;
  }
  if (r->flags == E3D_PRIM_PLANE) {
    float* corners = Take<float>(stack, 8);
    uint32_t* colours = Take<uint32_t>(stack, 8);
    if (!corners || !colours) return nullptr;
    if (!PlaneCorners(ctx, r, corners)) return nullptr;
    const E3D_SURFACE_ATTRIBUTE* s = r->surface;
    DefaultColours(colours, 4, s);
    r->screen = corners;
    r->colours = colours;
    r->processedCount = 4;
    return r;
  }
  if (r->flags & E3D_PRIM_MESH) {
    // Mesh vertices are neither clipped nor projected here, so the screen array is still unfilled
    // on return. The SSE form leaves the colours of per-pixel surfaces unlit.
    r->processedCount = r->vertexCount;
    if (r->normals && !(F::kSse && (r->surfaceFlags & E3D_SURF_PER_PIXEL))) LightIfAny(ctx, r, r->vertexCount);
    return r;
  }
  // Only the centre is compared, so a polygon that reaches past the far plane is kept whole while
  // its centre is not beyond it.
  if (r->centre[2] > ctx->farPlane) return nullptr;
  // Has to come before projection, which divides by the depth, and before the count is read,
  // because clipping changes it.
  if (!ClipNear<F>(ctx, stack, r)) return nullptr;
  const int32_t n = r->vertexCount;
  r->processedCount = n;
  if constexpr (F::kSse) {
    zglSseProjectVertices(ctx, r->screen, r->positions, n);
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int32_t i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c) {
        lo[c] = std::min(lo[c], r->screen[i * 2 + c]);
        hi[c] = std::max(hi[c], r->screen[i * 2 + c]);
      }
    const ZGL_RECT& clip = ctx->paint.clip;
    // The edges are treated differently: a polygon that ends exactly at clip.left is dropped, one
    // that starts exactly at clip.right is kept. Testing before lighting spares the lighting of
    // polygons that are off the screen.
    if (lo[0] > float(clip.right) || lo[1] > float(clip.bottom) || hi[0] <= float(clip.left) ||
        hi[1] <= float(clip.top))
      return nullptr;
    if (!(r->surfaceFlags & E3D_SURF_PER_PIXEL)) LightIfAny(ctx, r, n);
  } else {
    LightIfAny(ctx, r, n);
    zglPlainProjectVertices(ctx, r->screen, r->positions, n);
  }
  return r;
}

// Floats compared through monotonic integers: negatives have their lower 31
// bits inverted.
int32_t Monotonic(float f) {
  // Flipping the lower bits is its own inverse, so FromMonotonic restores the exact float. -1.0
  // becomes 0xc07fffff and -2.0 becomes 0xbfffffff, which is smaller as a signed integer; -0.0
  // becomes -1, just below +0.0.
  int32_t i;
  std::memcpy(&i, &f, 4);
  return i < 0 ? (i ^ 0x7fffffff) : i;
}
float FromMonotonic(int32_t i) {
  if (i < 0) i ^= 0x7fffffff;
  float f;
  std::memcpy(&f, &i, 4);
  return f;
}

}  // namespace

void* zglPlainPreparePrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* d) {
  return Prepare<PlainForm>(ctx, stack, d);
}
void* zglSsePreparePrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* d) {
  return Prepare<SseForm>(ctx, stack, d);
}
void* zglPlainPreparePrimitiveEx(RenderKernelTable* ctx, ZSLStackHeapHandle stack, const void* d, uint32_t* code) {
  // The code is written before preparation starts and is not changed by success, so the returned
  // pointer is what tells the outcome.
  if (code) *code = 6;
  return Prepare<PlainForm>(ctx, stack, d);
}
void* zglPlainProcessPrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* record) {
  return Process<PlainForm>(ctx, stack, record);
}
void* zglSseProcessPrimitive(RenderKernelTable* ctx, ZSLStackHeapHandle stack, void* record) {
  return Process<SseForm>(ctx, stack, record);
}

// Reads four floats and writes two per vertex. Depths must not be zero; for polygons ClipNear has
// seen to the near plane first.
int32_t zglPlainProjectVertices(RenderKernelTable* ctx, float* out, const float* p, int32_t count) {
  const long double f = ctx->workingProjection[2];
  for (int32_t i = 0; i < count; ++i, p += 4, out += 2) {
    out[0] = static_cast<float>(p[0] * f / p[2] + ctx->workingProjection[0]);
    out[1] = static_cast<float>(p[1] * f / p[2] + ctx->workingProjection[1]);
  }
  return 0;
}

int32_t zglSseProjectVertices(RenderKernelTable* ctx, float* out, const float* p, int32_t count) {
  const __m128 centre = _mm_setr_ps(ctx->workingProjection[0], ctx->workingProjection[1],
                                    ctx->workingProjection[0], ctx->workingProjection[1]);
  const __m128 focal = _mm_set1_ps(ctx->workingProjection[2]);
  int32_t i = 0;
  // Two vertices fill one register. An odd last vertex, or the single centre of a sprite, goes
  // through the loop below with the same multiply, divide and add order.
  for (; i + 2 <= count; i += 2, p += 8, out += 4) {
    const __m128 xy = _mm_setr_ps(p[0], p[1], p[4], p[5]);
    const __m128 z = _mm_setr_ps(p[2], p[2], p[6], p[6]);
    _mm_storeu_ps(out, _mm_add_ps(_mm_div_ps(_mm_mul_ps(xy, focal), z), centre));
  }
  for (; i < count; ++i, p += 4, out += 2) {
    out[0] = p[0] * ctx->workingProjection[2] / p[2] + ctx->workingProjection[0];
    out[1] = p[1] * ctx->workingProjection[2] / p[2] + ctx->workingProjection[1];
  }
  return 0;
}

namespace {

void ModulateTransparency(Record* r, int32_t t) {
  const int32_t old = r->transparency;
  // Transparency runs from 0 (opaque) to 256, and the opacities are multiplied: 64 with 128 gives
  // 256 - (192 x 128 + 128) / 256 = 160. If either value is out of range the result is 256.
  r->transparency = (old <= 256 && t <= 256 && old >= 0 && t >= 0) ? 256 - ((256 - old) * (256 - t) + 128) / 256 : 256;
}

}  // namespace

int32_t zglPlainModulatePrimitive(RenderKernelTable*, void* record, const void* factors, int32_t t) {
  auto* r = static_cast<Record*>(record);
  ModulateTransparency(r, t);
  if (r->flags == E3D_PRIM_SPRITE || !factors || r->processedCount <= 0 || !r->colours) return 0;
  const auto* f = static_cast<const uint8_t*>(factors);
  for (int32_t i = 0; i < r->processedCount; ++i) {
    uint32_t b = r->colours[i * 2 + 1];
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = (b >> (c * 8)) & 0xff;
      // The first factor bytes multiply and those from byte 4 on add. Using f + 1 lets 255 leave a
      // value unchanged; 200 with factor 127 and addend 30 gives 100 + 30 = 130. Only the second
      // colour word changes, and its top byte is kept.
      const uint32_t m = std::min<uint32_t>(255, f[4 + c] + ((v * (f[c] + 1u)) >> 8));
      b = (b & ~(0xffu << (c * 8))) | (m << (c * 8));
    }
    r->colours[i * 2 + 1] = b;
  }
  return 0;
}

int32_t zglMmxModulatePrimitive(RenderKernelTable*, void* record, const void* factors, int32_t t) {
  auto* r = static_cast<Record*>(record);
  ModulateTransparency(r, t);
  if (r->flags == E3D_PRIM_SPRITE || !factors || r->processedCount <= 0 || !r->colours) return 0;
  const auto* f = static_cast<const uint8_t*>(factors);
  const __m128i zero = _mm_setzero_si128();
  const __m128i mul = _mm_add_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(f)), zero),
                                    _mm_set1_epi16(1));
  const __m128i add = _mm_unpacklo_epi8(_mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(f + 4)), zero);
  const bool colourA = r->flags & E3D_PRIM_TEXCOORDS;
  for (int32_t i = 0; i < r->processedCount; ++i) {
    __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r->colours + i * 2)), zero);
    // The first colour is scaled too when the record has texture coordinates; otherwise 256 leaves
    // it as it is, and it never receives an addend. The largest product, 255 x 256 = 65280, still
    // fits 16 unsigned bits, which is why the shift must be the logical one.
    const __m128i mul2 = _mm_unpacklo_epi64(colourA ? mul : _mm_set1_epi16(256), mul);
    const __m128i add2 = _mm_unpacklo_epi64(zero, add);
    px = _mm_srli_epi16(_mm_mullo_epi16(px, mul2), 8);
    px = _mm_adds_epu16(px, add2);
    // The pack limits sums to 255; the largest, 255 + 255 = 510, is still positive as a signed
    // lane.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r->colours + i * 2), _mm_packus_epi16(px, zero));
  }
  return 0;
}

int32_t zglRenderGetPrimitivesBounds(RenderKernelTable* ctx, ZGL_RECT* out, void* const* records, int32_t count) {
  const ZGL_RECT& clip = ctx->paint.clip;
  // The limits start crossed over. With no records and a clip rectangle from 0 to 640, left comes
  // out as 638 and right as 2, an inverted rectangle. Points outside the clip rectangle widen the
  // result beyond it.
  int32_t lo[2] = {Monotonic(float(clip.right)), Monotonic(float(clip.bottom))};
  int32_t hi[2] = {Monotonic(float(clip.left)), Monotonic(float(clip.top))};
  auto widen = [&](float x, float y) {
    const int32_t v[2] = {Monotonic(x), Monotonic(y)};
    for (int c = 0; c < 2; ++c) {
      lo[c] = std::min(lo[c], v[c]);
      hi[c] = std::max(hi[c], v[c]);
    }
  };
  const float cx = ctx->workingProjection[0], cy = ctx->workingProjection[1], f = ctx->workingProjection[2];
  for (int32_t i = 0; i < count; ++i) {
    const auto* r = static_cast<const Record*>(records[i]);
    if (!r) continue;
    if (r->flags != E3D_PRIM_SPRITE && r->flags != E3D_PRIM_PLANE && (r->flags & E3D_PRIM_MESH)) {
      // Both depths are needed because either may project further out. Two opposite corners at
      // each are enough, since x and y are widened separately.
      for (float z : {r->mesh.boundsMin[2], r->mesh.boundsMax[2]}) {
        const float k = f / z;
        widen(r->mesh.boundsMin[0] * k + cx, r->mesh.boundsMin[1] * k + cy);
        widen(r->mesh.boundsMax[0] * k + cx, r->mesh.boundsMax[1] * k + cy);
      }
    } else if (r->flags == E3D_PRIM_SPRITE) {
      // The hot spot is in image pixels and lands on the projected centre: centre 100, hot spot 8
      // and scale 2 start the image at 84, and a width of 32 ends it at 148.
      const float x0 = r->sprite.screen[0] - r->sprite.hot[0] * r->sprite.size[0];
      const float y0 = r->sprite.screen[1] - r->sprite.hot[1] * r->sprite.size[1];
      const int32_t w = r->sprite.image ? r->sprite.image->width : 0;
      const int32_t h = r->sprite.image ? r->sprite.image->height : 0;
      widen(x0, y0);
      widen(x0 + w * r->sprite.size[0], y0 + h * r->sprite.size[1]);
    } else if (r->screen) {
      for (int32_t k = 0; k < r->processedCount; ++k) widen(r->screen[k * 2], r->screen[k * 2 + 1]);
    }
  }
  // The margin of 2 pixels is applied before rounding, so a lowest x of 10.6 gives 8.6 and then 9.
  out->left = static_cast<int32_t>(std::lrint(FromMonotonic(lo[0]) - 2.0f));
  out->top = static_cast<int32_t>(std::lrint(FromMonotonic(lo[1]) - 2.0f));
  out->right = static_cast<int32_t>(std::lrint(FromMonotonic(hi[0]) + 2.0f));
  out->bottom = static_cast<int32_t>(std::lrint(FromMonotonic(hi[1]) + 2.0f));
  return 0;
}

// The face's first three positions must already be filled in and must match uv[0] to uv[2] in
// order, since the frame is solved from exactly those.
void zglPlainFaceTextureFrame(ZGLPreparedPrimitive* face, const E3D_VERTEX_DATA* uv) {
  TextureFrame<PlainForm>(face, &uv[0], &uv[1], &uv[2], 1, 2, face->polygon.frameOrigin, face->polygon.uAxis,
                          face->polygon.vAxis);
}
