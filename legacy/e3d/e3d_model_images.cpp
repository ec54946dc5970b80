// The image models of E3DPolygonModel (a sprite, an image plane) and the
// index and coordinate edits of unresolved records.
#include <climits>
#include <cstring>

#include "legacy/e3d/e3d_polygon_model.h"

namespace {

const char16_t kImageName[] = u"image1";

// One finite side is enough to make the rect an ordinary one.
bool IsInfinite(const ZGL_RECT& r) {
  return r.left == INT_MIN && r.top == INT_MIN && r.right == INT_MAX && r.bottom == INT_MAX;
}
// Right and bottom name the last pixel, not one past it: a 64 by 32 image gives 0, 0, 63, 31. A
// null image gives -1 for both, a rect that ends before it starts.
ZGL_RECT WholeImage(const ZGL_IMAGE_INFO* image) {
  ZGL_RECT r;
  r.left = 0;
  r.top = 0;
  r.right = image ? image->width - 1 : -1;
  r.bottom = image ? image->height - 1 : -1;
  return r;
}

// The four corners of rect less the hot spot, clockwise from top left.
void QuadCorners(const ZGL_RECT& r, float hx, float hy, E3D_FLOAT_VECTOR out[4]) {
  const float l = float(r.left), t = float(r.top), rr = float(r.right), b = float(r.bottom);
  // With the rect 0, 0, 63, 31 and the hot spot 31.5, 15.5 the corners lie at plus and minus 31.5
  // and 15.5, so the hot spot becomes the model's origin.
  out[0] = {l - hx, t - hy, 0.0f, 0.0f};
  out[1] = {rr - hx, t - hy, 0.0f, 0.0f};
  out[2] = {rr - hx, b - hy, 0.0f, 0.0f};
  out[3] = {l - hx, b - hy, 0.0f, 0.0f};
}

// Each index word of a record that refers to the vertex (normal) table.
template <class Visit>
void VisitIndices(E3D_PRIMITIVE_HEADER* record, bool normals, Visit visit) {
  // The visitor gets a reference to the word itself, so it can rewrite the record in place. Kinds
  // that match no branch are passed over silently.
  const uint32_t kind = record->kind;
  if (e3dIsMesh(kind)) {
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
    if (!normals) visit(m->positions);
    else if (kind & E3D_PRIM_NORMALS) visit(m->normals);
  } else if (e3dIsPolygon(kind)) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(record);
    for (uint32_t i = 0; i < record->count; ++i) {
      if (!normals) visit(p->vertices[i].position);
      else if (kind & E3D_PRIM_NORMALS) visit(p->vertices[i].normal);
    }
  } else if (kind == E3D_PRIM_PLANE) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(record);
    if (!normals) {
      visit(p->origin);
    } else {
      visit(p->uAxis);
      visit(p->vAxis);
    }
  } else if (kind == E3D_PRIM_SPRITE) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(record);
    // The size vector of a sprite goes with the normals, with no flag to test.
    visit(normals ? p->size : p->position);
  }
}

// The pointer fields must still hold plain indices here, since they are compared and shifted as
// numbers. The range is half open, and a negative to leaves it without an upper end: with delta 2,
// from 4 and to -1, index 5 becomes 7 and index 3 stays.
void Offset(E3D_PRIMITIVE_HEADER* record, bool normals, int32_t delta, int32_t from, int32_t to) {
  VisitIndices(record, normals, [&](E3D_FLOAT_VECTOR*& word) {
    const int64_t v = static_cast<int64_t>(reinterpret_cast<uintptr_t>(word));
    if (v >= from && (to < 0 || v < to))
      word = reinterpret_cast<E3D_FLOAT_VECTOR*>(static_cast<uintptr_t>(static_cast<uint32_t>(v + delta)));
  });
}

}  // namespace

void E3DPolygonModel::OffsetVertexIndices(E3D_PRIMITIVE_HEADER* record, int32_t delta, int32_t from, int32_t to) {
  Offset(record, false, delta, from, to);
}
void E3DPolygonModel::OffsetNormalIndices(E3D_PRIMITIVE_HEADER* record, int32_t delta, int32_t from, int32_t to) {
  Offset(record, true, delta, from, to);
}

void E3DPolygonModel::ScaleTextureCoordinates(E3D_PRIMITIVE_HEADER* record, double su, double sv) {
  const uint32_t kind = record->kind;
  auto scale = [&](E3D_TEXTURE_COORD& c) {
    c.u = static_cast<float>(c.u * su);
    c.v = static_cast<float>(c.v * sv);
  };
  // A mesh needs only the texture coordinate bit, but a polygon must have no bits beyond that one
  // except normals and colours. Other records stay as they are.
  if (e3dIsMesh(kind) && (kind & E3D_PRIM_TEXCOORDS)) {
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
    for (uint32_t i = 0; i < record->count; ++i) scale(m->items[i].uv);
  } else if (e3dIsPolygon(kind) && (kind & ~(E3D_PRIM_NORMALS | E3D_PRIM_COLORS)) == E3D_PRIM_TEXCOORDS) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(record);
    for (uint32_t i = 0; i < record->count; ++i) scale(p->vertices[i].data.uv);
  }
}

int32_t E3DPolygonModel::CreateSpriteModel(ZGL_IMAGE_INFO* image, const ZGL_RECT* rect, const float* hotSpot,
                                           const float* size) {
  DeleteContents();
  const ZGL_IMAGE_INFO* shown = image;
  // A part of the image is shown through a view kept in the texture table under the fixed name,
  // where SetModelImage looks for it later. Without a rect the record points at the caller's image
  // itself.
  if (rect) {
    auto* view = new ZGLImage();
    view->CreateImageView(image, rect);
    textures.SetTexture(kImageName, view);
    shown = view->GetInfo();
  }
  if (SetVertexCount(1) || SetExtraVectorCount(1)) {
    DeleteContents();
    return 1;
  }
  transformedVertices[0] = sourceVertices[0] = {0.0f, 0.0f, 0.0f, 0.0f};
  extraVectors[0] = {size ? size[0] : 1.0f, size ? size[1] : 1.0f, 0.0f, 0.0f};
  E3D_PRIMITIVE_SPRITE sprite{};
  sprite.header = {E3D_PRIM_SPRITE, nullptr, 0, 0};
  sprite.position = transformedVertices;
  sprite.size = extraVectors;
  // The default is half the size of what is shown, in the view's own coordinates when there is a
  // rect. A width of 64 gives 32 here, whereas the image plane takes the middle of its first and
  // last pixel, 31.5.
  sprite.hotX = hotSpot ? hotSpot[0] : (shown ? shown->width * 0.5f : 0.0f);
  sprite.hotY = hotSpot ? hotSpot[1] : (shown ? shown->height * 0.5f : 0.0f);
  sprite.image = shown;
  if (!AddPrimitive(&sprite.header)) {
    DeleteContents();
    return 1;
  }
  CommitVertices(0, 1);
  CommitNormals(0, 1);
  return 0;
}

// An infinite rect becomes a plane record, made of one point and two axes, and any other rect a
// textured quadrangle. planeParam and planeParam2 reach only the plane.
int32_t E3DPolygonModel::CreateImagePlaneModel(ZGL_IMAGE_INFO* image, const ZGL_RECT* rect, const float* hotSpot,
                                               const E3D_SURFACE_ATTRIBUTE* pattern, uint32_t planeParam,
                                               const uint32_t* planeParam2) {
  DeleteContents();
  auto* attribute = pattern ? new E3DSurfaceBlock(*pattern) : new E3DSurfaceBlock();
  if (!pattern) {
    attribute->flags = E3D_SURF_TEXTURED | E3D_SURF_BILINEAR;
    attribute->color = 0xFFFFFF;
  }
  attribute->texture1 = attribute->texture3 = image;
  // From here on the failure paths leave the attribute to DeleteContents and do not delete it
  // themselves.
  surfaces.InsertSurface(kImageName, attribute);
  const ZGL_RECT r = rect ? *rect : WholeImage(image);
  const bool infinite = IsInfinite(r);
  float hx = 0.0f, hy = 0.0f;
  if (hotSpot) {
    hx = hotSpot[0];
    hy = hotSpot[1];
  } else if (!infinite) {
    hx = (float(r.left) + float(r.right)) * 0.5f;
    hy = (float(r.top) + float(r.bottom)) * 0.5f;
  }
  if (infinite) {
    if (SetVertexCount(1) || SetNormalCount(2)) {
      DeleteContents();
      return 1;
    }
    transformedVertices[0] = {-hx, -hy, 0.0f, 0.0f};
    transformedNormals[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    transformedNormals[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    E3D_PRIMITIVE_PLANE plane{};
    plane.header = {E3D_PRIM_PLANE, attribute, 0, 0};
    plane.origin = transformedVertices;
    plane.uAxis = transformedNormals;
    plane.vAxis = transformedNormals + 1;
    // The bits are copied and not converted, so 0x3F800000 arrives as 1.0f.
    memcpy(&plane.fogDensity, &planeParam, 4);  // passed on as given
    plane.fogColor = planeParam2 ? *planeParam2 : 0;
    if (!AddPrimitive(&plane.header)) {
      DeleteContents();
      return 1;
    }
    CommitVertices(0, 1);
    CommitNormals(0, 2);
    return 0;
  }
  if (SetVertexCount(4) || SetNormalCount(1)) {
    DeleteContents();
    return 1;
  }
  QuadCorners(r, hx, hy, transformedVertices);
  transformedNormals[0] = {0.0f, 0.0f, -1.0f, 0.0f};
  // Texture coordinates are in pixels of the image, in the corner order of QuadCorners. The hot
  // spot is not taken off, so moving it shifts the quad without sliding the picture over it.
  const float u[4] = {float(r.left), float(r.right), float(r.right), float(r.left)};
  const float v[4] = {float(r.top), float(r.top), float(r.bottom), float(r.bottom)};
  E3D_POLYGON_VERTEX entries[4];
  for (int i = 0; i < 4; ++i) {
    entries[i].position = transformedVertices + i;
    entries[i].normal = transformedNormals;
    entries[i].data.uv = {u[i], v[i]};
  }
  if (!AddQuadrangle(attribute, entries)) {
    DeleteContents();
    return 1;
  }
  CommitVertices(0, 4);
  CommitNormals(0, 1);
  return 0;
}

// Works only on a model with exactly one record and returns 1 otherwise. A record without a
// surface, unless it is a sprite, is left alone and still gives 0.
int32_t E3DPolygonModel::SetModelImage(ZGL_IMAGE_INFO* image, const ZGL_RECT* rect, const float* hotSpot) {
  if (primitives.GetCount() != 1 || !primitives.GetAt(0)) return 1;
  E3D_PRIMITIVE_HEADER* record = primitives.GetAt(0);
  if (record->kind == E3D_PRIM_SPRITE) {
    auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(record);
    if (rect) {
      const int32_t at = textures.FindFirst(EWideString(kImageName));
      ZGLImage* view = at >= 0 ? textures.GetElementAt(uint32_t(at))->m_pObject : nullptr;
      if (!view) {
        view = new ZGLImage();
        textures.SetTexture(kImageName, view);
      }
      view->CreateImageView(image, rect);
      sprite->image = view->GetInfo();
    } else {
      sprite->image = image;
    }
    if (hotSpot) {
      sprite->hotX = hotSpot[0];
      sprite->hotY = hotSpot[1];
    }
    return 0;
  }
  if (!record->surface) return 0;
  // The model owns its attributes; the record's pointer is read-only only
  // for the renderers.
  auto* attribute = const_cast<E3D_SURFACE_ATTRIBUTE*>(record->surface);
  attribute->texture1 = attribute->texture3 = image;
  if (record->kind == E3D_PRIM_PLANE) {
    if (hotSpot) {
      // The record holds an address in the vertex table, so it is turned back into an index to
      // reach the source vertex. transformedVertices keep the old place until the model is
      // transformed again.
      const uint32_t at = GetVertexIndex(reinterpret_cast<E3D_PRIMITIVE_PLANE*>(record)->origin);
      if (at < vertexCount) {
        sourceVertices[at].x = -hotSpot[0];
        sourceVertices[at].y = -hotSpot[1];
      }
    }
  } else if (e3dIsPolygon(record->kind) && record->count == 4) {
    // A sprite or a plane keeps its old hot spot when none is given, but a quad is centred afresh
    // on the rect.
    const ZGL_RECT r = rect ? *rect : WholeImage(image);
    const float hx = hotSpot ? hotSpot[0] : (float(r.left) + float(r.right)) * 0.5f;
    const float hy = hotSpot ? hotSpot[1] : (float(r.top) + float(r.bottom)) * 0.5f;
    E3D_FLOAT_VECTOR corners[4];
    QuadCorners(r, hx, hy, corners);
    auto* polygon = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(record);
    for (int i = 0; i < 4; ++i) {
      const uint32_t at = GetVertexIndex(polygon->vertices[i].position);
      if (at < vertexCount) sourceVertices[at] = corners[i];
    }
  }
  return 0;
}
