// Writes the seeds of fuzz_e3d_model: model files written by the old
// polygon model itself, one empty and one with a texture, three kinds of
// surface and every kind of primitive, and a bone model with a joint tree
// and cloth morphs of every kind of mesh entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "kolmo/kolmo_signal_helpers.h"
#include "legacy/e3d/e3d_bone_model.h"
#include "legacy/e3d/e3d_polygon_model.h"
#include "zsl/e_memory_file.h"

namespace {

// Builds models in memory through the model classes' own calls and lets WriteModelFile serialise
// them, so the seeds follow the writer's format without a second description of it here. main sets
// up textures and surfaces first, then vertices and normals, then the primitives that refer to
// them, and saves last. Write goes through a memory file and creates the disk file only after the
// model was written without error.
template <class Model>
void Write(const std::string& path, Model& model) {
  EMemoryFile file;
  if (file.Create(0) != ZSL_SUCCESS || model.WriteModelFile(&file) != 0) return;
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(file.GetBuffer(), 1, file.GetLength(), f);
    fclose(f);
  }
}

// Appends one record at the end of the primitive list. sizeof(Record) spans the header and
// whatever follows it in the struct, so a polygon's vertices are copied along with its header.
// ResolvePrimitive runs on the copy inside the model, not on the caller's record.
template <class Record>
void Add(E3DPolygonModel& model, const Record& record) {
  E3D_PRIMITIVE_HEADER* r = model.AllocatePrimitive(model.GetPrimitiveCount(), sizeof(Record));
  if (!r) return;
  memcpy(r, &record, sizeof(Record));
  model.ResolvePrimitive(r);
}
// Stores an index in a pointer field: I(2) is the pointer value 2, not an address. Such a field
// must not be dereferenced as it stands; Add passes the copied record to ResolvePrimitive.
E3D_FLOAT_VECTOR* I(uintptr_t i) { return reinterpret_cast<E3D_FLOAT_VECTOR*>(i); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  kolmoInitializeTransformTables();
  const std::string dir = argv[1];
  {
    E3DPolygonModel empty;
    Write(dir + "/empty", empty);
  }
  E3DPolygonModel model;
  // The image is handed to model.textures below, while info stays in use by the textured surface,
  // the block "two" and the sprite. It therefore has to remain valid until the model is written.
  auto* image = new ZGLImage();
  ZGL_IMAGE_INFO* info = image->CreateImage(1, 4, 3, 32, 0);
  if (info)
    for (int32_t i = 0; i < info->imageBytes; ++i) info->pixels[i] = uint8_t(i * 37);
  model.textures.SetTexture(u"tex", image);
  const int32_t p[6] = {1, 2, 3, 4, 5, 6};
  E3D_SURFACE_ATTRIBUTE* textured = model.AddTextureSurface(info, 0, p, 1, 0.5f);
  E3D_SURFACE_ATTRIBUTE* colour = model.AddColorSurface(0x102030, 0x405060, 1, p, 2, 1.0f);
  auto* two = new E3DSurfaceBlock();
  two->flags = 0x2000;
  two->texture1 = info;
  model.surfaces.InsertSurface(u"two", two);
  model.SetVertexCount(4);
  model.SetNormalCount(2);
  // The transformed arrays are filled only after the counts are set, and the commits then cover
  // just what was filled: 4 vertices and 2 normals. Indices used in the primitives below stay
  // under these counts.
  for (uint32_t i = 0; i < 4; ++i) model.transformedVertices[i] = {float(i), 1.0f, -float(i), 0.0f};
  model.transformedNormals[0] = {0, 0, 1, 0};
  model.transformedNormals[1] = {0, 1, 0, 0};
  model.CommitVertices(0, 4);
  model.CommitNormals(0, 2);
  // The four kinds share one layout: a header with vertex count 3, directly followed by three
  // vertices using positions 0, 1, 2 and normals 0, 1, 0.
  for (uint32_t kind : {0u, 3u, 5u, 7u}) {
    struct {
      E3D_PRIMITIVE_HEADER h;
      E3D_POLYGON_VERTEX v[3];
    } polygon{{kind, colour, 3, 0}, {{I(0), I(0), {}}, {I(1), I(1), {}}, {I(2), I(0), {}}}};
    Add(model, polygon);
  }
  Add(model, E3D_PRIMITIVE_PLANE{{10, two, 0, 0}, I(0), I(0), I(1), 0.5f, 7});
  E3D_PRIMITIVE_SPRITE sprite{{256, colour, 0, 0}, I(3), I(1), 1.0f, 2.0f, 0, 0.0f, info};
  Add(model, sprite);
  // A grid of 2 by 2 cells has 3 by 3 corners, hence 9 coordinates.
  E3D_TEXTURE_COORD coords[9] = {};
  model.AddGridMesh(textured, 2, 2, 0x8001, nullptr, nullptr, coords, nullptr);
  // A strip of 3 triangles has 3 + 2 = 5 vertices, hence 5 colours.
  E3D_VERTEX_COLOR colours[5] = {};
  model.AddTriangleStrip(colour, 3, 0, nullptr, nullptr, nullptr, colours);
  model.AddTriangleList(two, 2, 0x8000, nullptr, nullptr, nullptr, nullptr);
  Write(dir + "/full", model);
  {
    using Bone = E3DBonePolygonModel::E3DBoneJoint;
    E3DBonePolygonModel bones;
    E3D_SURFACE_ATTRIBUTE* surface = bones.AddColorSurface(0x102030, 0, 0, p, 0, 0.0f);
    E3D_FLOAT_VECTOR grid[9];
    // Nine points in the plane y = 0, spaced 0.5: i = 5 gives column 2, row 1, so x = 1.0 and z =
    // 0.5.
    for (uint32_t i = 0; i < 9; ++i) grid[i] = {float(i % 3) * 0.5f, 0.0f, float(i / 3) * 0.5f, 0.0f};
    bones.AddGridMesh(surface, 2, 2, 0x8000, grid, nullptr, nullptr, nullptr);
    bones.AddGridMesh(surface, 1, 1, 0x8000, nullptr, nullptr, nullptr, nullptr);
    auto* root = new Bone();
    root->name = EWideString(u"root", 4);
    root->SetVertexRange(0, 9);
    root->SetNormalRange(0, 9);
    // The ranges are set before the weights are written. The first row belongs wholly to the root;
    // vertices 3 to 8 get 0.5 here and a second weight from the child.
    for (uint32_t i = 0; i < 9; ++i) root->vertexWeights[i] = root->normalWeights[i] = i < 3 ? 1.0f : 0.5f;
    bones.joints.Add(root);
    auto* child = new Bone();
    child->name = EWideString(u"cape", 4);
    child->pivot[1] = 1.0f;
    child->SetVertexRange(3, 6);
    // Weights count from the start of the child's range: i = 2 is vertex 5 and gets 0, i = 3 is
    // vertex 6 and gets 0.75.
    for (uint32_t i = 0; i < 6; ++i) child->vertexWeights[i] = i == 2 ? 0.0f : 0.25f * float(i);
    child->parent = root;
    root->children.Add(child);
    auto* morph = new E3DBonePolygonModel::E3DClothMorph();
    // The same name as the child joint, which ties the morph to it.
    morph->boneName = EWideString(u"cape", 4);
    for (uint32_t kind : {0u, 1u, 2u}) {
      auto* entry = new E3DBonePolygonModel::CLOTH_MESH_ENTRY();
      entry->kind = kind;
      // Kind 0 names the 1 by 1 grid added second, the other kinds the 2 by 2 grid added first.
      entry->meshIndex = kind == 0 ? 1 : 0;
      entry->parameters[1] = 0x3D4CCCCD;
      entry->clothParameters = {0, 0.5f, 0.5f, 0.5f, 1.0f, 1, 0, 0};
      morph->meshes.Add(entry);
    }
    bones.clothMorphs.Add(morph);
    Write(dir + "/bones", bones);
  }
  return 0;
}
