// The x87 mesh draw routine: each face of the set-up's mesh record is
// turned into a polygon record (near-clipped, projected) and drawn with the
// x87 row driver its own span selection picks.
//
// Face list (32-bit words): {block bytes, face count, then per face k
// followed by k vertex indices}. The walk stops at the end of the block;
// a face whose indices run past it or name a vertex the mesh does not have
// ends the walk, as nothing after it can be trusted.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "simd/zgl_prepared_primitive.h"
#include "simd/zgl_primitive_setup.h"

namespace {

using Record = ZGLPreparedPrimitive;

constexpr float kTwoM24 = 5.9604644775390625e-8f;  // 2^-24

// Scratch of one face: gathered vertices, then the near-clipped polygon
// (at most twice as many vertices).
struct FaceScratch {
  std::vector<float> positions, clipped, screen;
  std::vector<uint32_t> colours, clippedColours;

  void Reserve(size_t n) {
    if (positions.size() >= n * 4) return;
    positions.resize(n * 4);
    clipped.resize(n * 8);
    screen.resize(n * 4);
    colours.resize(n * 2);
    clippedColours.resize(n * 4);
  }
};

// Per byte of colour pairs: c_cur + ((c_prev - c_cur) x w) >> 8, clamped;
// the fourth byte of each colour is the current vertex's.
uint32_t MixColour(uint32_t cur, uint32_t prev, int32_t w) {
  uint32_t out = cur & 0xff000000;
  for (int b = 0; b < 3; ++b) {
    const int32_t c = int32_t((cur >> (8 * b)) & 0xff), p = int32_t((prev >> (8 * b)) & 0xff);
    out |= uint32_t(std::clamp(c + (((p - c) * w) >> 8), 0, 255)) << (8 * b);
  }
  return out;
}

// Clips the face against z = near, walking the edges from the last vertex;
// returns the vertex count left.
int32_t ClipNear(const float* pos, const uint32_t* col, int32_t n, float nearZ, float* out, uint32_t* outCol) {
  int32_t m = 0;
  for (int32_t i = 0, prev = n - 1; i < n; prev = i++) {
    const float zc = pos[i * 4 + 2], zp = pos[prev * 4 + 2];
    if ((zc < nearZ) != (zp < nearZ)) {
      // From the current vertex towards the previous one.
      const long double t = (static_cast<long double>(zc) - nearZ) / (static_cast<long double>(zc) - zp);
      for (int c = 0; c < 2; ++c)
        out[m * 4 + c] = static_cast<float>(pos[i * 4 + c] + (static_cast<long double>(pos[prev * 4 + c]) - pos[i * 4 + c]) * t);
      out[m * 4 + 2] = nearZ;
      out[m * 4 + 3] = 0;
      const int32_t w = static_cast<int32_t>(std::lrint(static_cast<double>(t * 256)));
      for (int k = 0; k < 2; ++k) outCol[m * 2 + k] = MixColour(col[i * 2 + k], col[prev * 2 + k], w);
      ++m;
    }
    if (zc >= nearZ) {
      std::memcpy(out + m * 4, pos + i * 4, 16);
      std::memcpy(outCol + m * 2, col + i * 2, 8);
      ++m;
    }
  }
  return m;
}

}  // namespace

int32_t zglX87DrawMesh(RenderKernelTable* ctx) {
  ZGLSetUpState* st = zglSetUpState(ctx);
  const auto* mesh = static_cast<const Record*>(st->mesh);
  if (!mesh || !mesh->mesh.faces || !mesh->positions || !mesh->colours) return 0;
  const uint32_t* block = mesh->mesh.faces;
  const size_t words = block[0] / 4;
  if (words < 2) return 0;
  const int32_t vertexCount = mesh->vertexCount;
  const bool textured = (mesh->flags & E3D_PRIM_TEXCOORDS) && mesh->mesh.texcoords && st->meshTexture[0];
  const bool oneSided = mesh->surface && (mesh->surface->flags & E3D_SURF_ONE_SIDED) && mesh->normals;
  const float nearZ = ctx->nearPlane;
  const ZGL_IMAGE_INFO* t1 = st->meshTexture[0];
  const ZGL_IMAGE_INFO* t2 = st->meshTexture[1];
  const float levelScale = st->levelScale;

  FaceScratch scratch;
  alignas(16) Record face;
  size_t at = 2;
  for (uint32_t f = 0, faces = block[1]; f < faces && at < words; ++f) {
    const uint32_t n = block[at++];
    if (n > words - at) break;
    const uint32_t* index = block + at;
    at += n;
    if (n < 3) continue;
    if (std::any_of(index, index + n, [&](uint32_t i) { return i >= uint32_t(vertexCount); })) break;
    scratch.Reserve(n);
    float* pos = scratch.positions.data();
    uint32_t* col = scratch.colours.data();
    float largest = -INFINITY;
    bool nearer = false;
    for (uint32_t k = 0; k < n; ++k) {
      std::memcpy(pos + k * 4, mesh->positions + size_t(index[k]) * 4, 16);
      std::memcpy(col + k * 2, mesh->colours + size_t(index[k]) * 2, 8);
      largest = std::max(largest, pos[k * 4 + 2]);
      nearer |= pos[k * 4 + 2] < nearZ;
    }
    if (!(largest > nearZ)) continue;

    // The face's plane from its first edges.
    long double e1[3], e2[3];
    for (int c = 0; c < 3; ++c) {
      e1[c] = static_cast<long double>(pos[4 + c]) - pos[c];
      e2[c] = static_cast<long double>(pos[8 + c]) - pos[c];
    }
    const long double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0]};
    const long double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    if (!(len >= kTwoM24)) continue;
    const long double unit[3] = {N[0] / len, N[1] / len, N[2] / len};
    const long double constant = -(N[0] * pos[0] + N[1] * pos[1] + N[2] * pos[2]) / len;
    if (oneSided) {
      const float* n0 = mesh->normals + size_t(index[0]) * 4;
      const long double side = n0[0] * unit[0] + n0[1] * unit[1] + n0[2] * unit[2];
      if (std::signbit(side) != std::signbit(constant)) continue;
    }

    std::memset(&face, 0, sizeof face);
    face.flags = textured ? E3D_PRIM_TEXCOORDS : 0;
    face.transparency = mesh->transparency;
    face.surface = mesh->surface;
    face.surfaceFlags = mesh->surfaceFlags;
    for (int c = 0; c < 3; ++c) face.polygon.normal[c] = static_cast<float>(unit[c]);
    face.polygon.constant = static_cast<float>(constant);
    face.positions = pos;
    face.vertexCount = int32_t(n);
    if (textured) {
      E3D_VERTEX_DATA uv[3];
      for (int k = 0; k < 3; ++k) {
        uv[k].uv.u = mesh->mesh.texcoords[index[k]].uv.u * levelScale;
        uv[k].uv.v = mesh->mesh.texcoords[index[k]].uv.v * levelScale;
      }
      zglPlainFaceTextureFrame(&face, uv);
      face.polygon.texture = t1;
      face.polygon.texture2 = t2;
      if (mesh->surface) {
        face.polygon.carried[0] = mesh->surface->carried[0];
        face.polygon.carried[1] = mesh->surface->carried[1];
      }
    }

    int32_t count = int32_t(n);
    if (nearer) {
      count = ClipNear(pos, col, count, nearZ, scratch.clipped.data(), scratch.clippedColours.data());
      if (count < 3) continue;
      face.positions = scratch.clipped.data();
      face.colours = scratch.clippedColours.data();
    } else {
      face.colours = col;
    }
    zglPlainProjectVertices(ctx, scratch.screen.data(), face.positions, count);
    face.vertexCount = face.processedCount = count;
    face.screen = scratch.screen.data();
    const int32_t driver = zglSetUpMeshFace(ctx, &face);
    if (driver > 0) g_zglX87DriverTable[driver](ctx);
  }
  return 0;
}
