// The old 3D layer under hostile use: library chains that loop, model files
// cut or spoilt at every byte, a model read twice into one object, tables
// that move under a sprite, joint trees copied onto themselves and trees
// far deeper than the stack. Both heaps end each test as they began.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "legacy/e3d/e3d_model_joint.h"
#include "legacy/e3d/e3d_polygon_model.h"
#include "support/heap_balance.h"
#include "system/s_date_time.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_ptr_array_work.h"
#include "zsl/qln_library.h"
#include "zsl/zmc_file.h"
#include "zsl/zsl_bytes.h"

#include "e3d_model_test_support.h"
#include "tests/support/cpu_clock.h"

namespace e3d_hostile_use_test {

using e3d_test::FileBytes;
using e3d_test::Read;
using e3d_test::RecordData;
using e3d_test::Text;
using e3d_test::Write;

class E3DHostileUseTest : public e3d_test::ImageHeapBalancedTest {};

ZGLImage* Texture(int32_t width, int32_t height) {
  auto* image = new ZGLImage();
  ZGL_IMAGE_INFO* info = image->CreateImage(1, width, height, 32, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width * 4; ++x) info->pixels[y * info->pitch + x] = uint8_t(x * 7 + y * 13);
  return image;
}

E3D_FLOAT_VECTOR* I(uintptr_t i) { return reinterpret_cast<E3D_FLOAT_VECTOR*>(i); }

// A small model of one texture, two surfaces (one named outside the BMP),
// a polygon, a plane, a sprite and a grid mesh.
void Build(E3DPolygonModel& model) {
  model.textures.SetTexture(u"\U0001F600tex", Texture(2, 2));
  const int32_t p[6] = {1, 2, 3, 4, 5, 6};
  E3D_SURFACE_ATTRIBUTE* textured = model.AddTextureSurface(model.textures.FindTexture(u"\U0001F600tex"), 0, p, 0, 0);
  E3D_SURFACE_ATTRIBUTE* colour = model.AddColorSurface(0x123456, 0, 0, p, 0, 0);
  ASSERT_EQ(model.SetVertexCount(3), 0);
  ASSERT_EQ(model.SetNormalCount(2), 0);
  for (uint32_t i = 0; i < 3; ++i) model.transformedVertices[i] = {float(i), 1, 2, 0};
  model.transformedNormals[0] = {0, 0, 1, 0};
  model.transformedNormals[1] = {0, 1, 0, 0};
  model.CommitVertices(0, 3);
  model.CommitNormals(0, 2);
  struct {
    E3D_PRIMITIVE_HEADER h;
    E3D_POLYGON_VERTEX v[3];
  } polygon{{1, colour, 3, 0}, {{I(0), I(0), {}}, {I(1), I(1), {}}, {I(2), I(0), {}}}};
  E3D_PRIMITIVE_HEADER* r = model.AddPrimitive(&polygon.h);
  ASSERT_EQ(model.ResolvePrimitive(r), 0);
  E3D_PRIMITIVE_PLANE plane{{10, textured, 0, 0}, I(1), I(0), I(1), 0.5f, 7};
  ASSERT_EQ(model.ResolvePrimitive(model.AddPrimitive(&plane.header)), 0);
  E3D_PRIMITIVE_SPRITE sprite{{256, colour, 0, 0}, I(2), I(1), 1, 2, 3, 0.25f, nullptr};
  r = model.AddPrimitive(&sprite.header);
  ASSERT_EQ(model.ResolvePrimitive(r), 0);
  reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(r)->image = model.textures.FindTexture(u"\U0001F600tex");
  ASSERT_NE(model.AddGridMesh(textured, 2, 2, E3DPolygonModel::gridCloseRows | E3DPolygonModel::meshComputeNormals,
                              nullptr, nullptr, nullptr, nullptr),
            nullptr);
}



TEST_F(E3DHostileUseTest, LoopingChainsEndEveryLookUp) {
  E3DTextureLibrary a, b;
  a.SetTexture(u"a", Texture(1, 1));
  b.SetTexture(u"b", Texture(1, 1));
  E3DSurfaceLibrary sa, sb;
  sa.InsertSurface(u"a", new E3DSurfaceBlock());
  sb.InsertSurface(u"b", new E3DSurfaceBlock());
  ZGLImage stranger;
  stranger.CreateImage(1, 1, 1, 24, 0);
  E3DSurfaceBlock strangerBlock;
  EWideString name;
  // Chained to itself, then a to b to a.
  for (bool pair : {false, true}) {
    a.next = pair ? &b : &a;
    b.next = &a;
    sa.next = pair ? &sb : &sa;
    sb.next = &sa;
    EXPECT_EQ(a.FindTexture(u"missing"), nullptr) << pair;
    EXPECT_EQ(a.FindTexture(u"b") != nullptr, pair);
    EXPECT_EQ(a.GetTextureName(name, stranger.GetInfo()), 1);
    EXPECT_EQ(sa.FindSurface(u"missing"), nullptr) << pair;
    EXPECT_EQ(sa.FindSurface(u"b") != nullptr, pair);
    EXPECT_EQ(sa.GetSurfaceName(name, &strangerBlock), 1);
  }
  EXPECT_EQ(a.GetTextureName(name, b.FindTexture(u"b")), 0);
  EXPECT_EQ(Wide(name), u"b");
  // A chain that runs into a loop after a few libraries.
  E3DSurfaceLibrary s[4];
  for (int i = 0; i < 4; ++i) s[i].next = &s[i < 3 ? i + 1 : 1];
  EXPECT_EQ(s[0].FindSurface(u"x"), nullptr);
  // The reader looks names up along the chain: a looped one reads a good
  // file, and one that names a surface it lacks ends in the message.
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model));
  const FileBytes good = Write(model);
  E3DPolygonModel looped;
  looped.textures.next = &looped.textures;
  looped.surfaces.next = &looped.surfaces;
  ASSERT_EQ(Text(Read(looped, good)), "0");
  EXPECT_EQ(Write(looped), good);
  FileBytes unnamed = good;
  const size_t names = RecordData(unnamed, "surfname");
  unnamed[names + 8] ^= 1;  // the first surface's first unit
  EXPECT_EQ(Text(Read(looped, unnamed)), "プリミティブデータレコードが不正です。");
}

// Every cut and every byte set to 0xFF, 0x80 or 0 reads to a message or to
// a model, never past its bytes (the container cannot tell a file cut
// between records, or inside the last attribute, from a shorter one; a cut
// model record fails); and whatever was read, a second read of the good
// file into the same model gives the good file back.
TEST_F(E3DHostileUseTest, FilesCutOrSpoiltAtEveryByte) {
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model));
  const FileBytes good = Write(model);
  E3DPolygonModel copy;
  size_t modelAt = 0;
  while (modelAt + 8 <= good.size() && memcmp(good.data() + modelAt, "model   ", 8) != 0) ++modelAt;
  ASSERT_LT(modelAt + 16, good.size());
  for (size_t end = 0; end < good.size(); ++end) {
    const uintptr_t r = Read(copy, FileBytes(good.begin(), good.begin() + int64_t(end)));
    if (end >= modelAt + 16) {
      EXPECT_NE(r, 0u) << end;
    }
  }
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x80}}) {
      FileBytes bytes = good;
      bytes[at] = value;
      Read(copy, bytes);
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(Text(Read(copy, good)), "0");
    EXPECT_EQ(Write(copy), good);
  }
}

// A sprite model refers to its size in the extra vectors; a mesh added to
// it moves the vertex and normal tables under the sprite, which must keep
// its position and its size.
TEST_F(E3DHostileUseTest, SpriteKeepsItsSizeWhenTablesMove) {
  E3DPolygonModel model;
  const float size[2] = {3, 4};
  ASSERT_EQ(model.CreateSpriteModel(nullptr, nullptr, nullptr, size), 0);
  ASSERT_NE(model.AddTriangleList(nullptr, 2, E3DPolygonModel::meshComputeNormals, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(model.GetPrimitive(0));
  EXPECT_EQ(sprite->position, model.transformedVertices);
  EXPECT_EQ(sprite->size, model.extraVectors);
  EXPECT_EQ(model.extraVectors[0].x, 3.0f);
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(model.GetPrimitive(1));
  EXPECT_EQ(mesh->positions, model.transformedVertices + 1);
  EXPECT_EQ(mesh->normals, model.transformedNormals);
}

// CopyTree from the joint itself, from its own child and from its parent:
// the source is read whole before anything of this joint goes.
TEST_F(E3DHostileUseTest, CopyTreeFromItselfOrItsOwnTree) {
  E3DPolygonModel model;
  auto shape = [](const E3DModelJoint& j) {
    std::string out;
    std::vector<const E3DModelJoint*> stack{&j};
    while (!stack.empty()) {
      const E3DModelJoint* at = stack.back();
      stack.pop_back();
      out += std::to_string(at->children.GetCount()) + std::to_string(at->models.GetCount());
      for (uint32_t i = at->children.GetCount(); i-- > 0;) stack.push_back(at->children.GetAt(i));
    }
    return out;
  };
  E3DModelJoint root(&model);
  auto* child = new E3DModelJoint(&model);
  child->children.Add(new E3DModelJoint());
  root.children.Add(child);
  root.children.Add(new E3DModelJoint(&model));
  const std::string before = shape(root);
  root.CopyTree(root);
  EXPECT_EQ(shape(root), before);
  const std::string childShape = shape(*root.children.GetAt(0));
  root.CopyTree(*root.children.GetAt(0));
  EXPECT_EQ(shape(root), childShape);
  E3DModelJoint top;
  top.children.Add(new E3DModelJoint());
  top.children.GetAt(0)->children.Add(new E3DModelJoint(&model));
  const std::string topShape = shape(top);
  top.children.GetAt(0)->CopyTree(top);
  EXPECT_EQ(shape(*top.children.GetAt(0)), topShape);
}

// A chain of joints far deeper than recursion could take: copied and
// deleted without running out of stack.
TEST_F(E3DHostileUseTest, DeepJointChainsCopyAndDelete) {
  constexpr int kDepth = 100000;
  auto* root = new E3DModelJoint();
  E3DModelJoint* at = root;
  for (int i = 0; i < kDepth; ++i) {
    auto* next = new E3DModelJoint();
    at->children.Add(next);
    at = next;
  }
  E3DModelJoint copy;
  copy.CopyTree(*root);
  int depth = 0;
  for (const E3DModelJoint* j = &copy; j->children.GetCount(); j = j->children.GetAt(0)) ++depth;
  EXPECT_EQ(depth, kDepth);
  delete root;
}

// Every flag combination of the grid with small, degenerate and huge sizes:
// null, or a mesh whose counts are the grid's, every index below its
// vertices, which resolves and unresolves and takes normals.
TEST_F(E3DHostileUseTest, GridsOfEverySizeAndFlagCombination) {
  const uint32_t flagBits[] = {E3DPolygonModel::gridCloseAround, E3DPolygonModel::gridCloseRows,
                               E3DPolygonModel::gridStartCap, E3DPolygonModel::gridEndCap};
  const int32_t sizes[] = {INT32_MIN, -1, 0, 1, 2, 3, 40, INT32_MAX};
  for (uint32_t combination = 0; combination < 16; ++combination) {
    uint32_t flags = E3DPolygonModel::meshComputeNormals;
    for (int b = 0; b < 4; ++b)
      if (combination & (1u << b)) flags |= flagBits[b];
    for (int32_t columns : sizes) {
      for (int32_t rows : sizes) {
        E3DPolygonModel model;
        const E3DPolygonModel::GridCounts n = E3DPolygonModel::GetGridMeshCounts(columns, rows, flags);
        E3D_PRIMITIVE_HEADER* r = model.AddGridMesh(nullptr, columns, rows, flags, nullptr, nullptr, nullptr, nullptr);
        const std::string what = std::to_string(flags) + " " + std::to_string(columns) + "x" + std::to_string(rows);
        if (!r) {
          EXPECT_EQ(model.vertexCount, 0u) << what;
          continue;
        }
        ASSERT_EQ(int64_t{r->count}, n.vertices) << what;
        EXPECT_EQ(int64_t{model.vertexCount}, n.vertices) << what;
        auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(r);
        const uint32_t* block = e3dMeshIndexBlock(mesh);
        ASSERT_EQ(int64_t{block[1]}, n.triangles) << what;
        for (uint32_t t = 0; t < block[1]; ++t)
          for (uint32_t k = 1; k <= 3; ++k) ASSERT_LT(block[2 + 4 * t + k], r->count) << what;
        EXPECT_EQ(model.ComputeMeshNormals(r), 0) << what;
        EXPECT_EQ(model.UnresolvePrimitive(r), 0) << what;
        EXPECT_EQ(model.ResolvePrimitive(r), 0) << what;
        EXPECT_EQ(mesh->positions, model.transformedVertices) << what;
      }
    }
  }
}

// NaN and infinite coordinates go through normals, boxes, joints and the
// curve without a fault; the box orders them as its rule says.
TEST_F(E3DHostileUseTest, NonFiniteCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  E3D_FLOAT_VECTOR positions[4] = {{nan, 0, 0, 0}, {inf, -inf, 0, 0}, {0, 1, nan, 0}, {1, 1, 1, 0}};
  E3DPolygonModel model;
  E3D_PRIMITIVE_HEADER* r = model.AddTriangleStrip(nullptr, 2, E3DPolygonModel::meshComputeNormals, positions,
                                                   nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(model.ComputeMeshNormals(r), 0);
  E3D_FLOAT_VECTOR hi, lo;
  EXPECT_EQ(model.GetBoundingBox(&hi, &lo), 0);
  EXPECT_EQ(lo.y, -inf);
  E3DModelJoint joint(&model);
  joint.RotateX(std::numeric_limits<double>::infinity());
  joint.UpdateRootTransform();
  joint.TransformModel(&model);
  E3DViewPointJoint view;
  view.SetDirection({std::nan(""), 0, 0});
  view.UpdateRootTransform();
  E3DViewAngleCurve curve;
  const float e[3] = {nan, inf, 0}, t[3] = {0, -inf, nan};
  curve.SetKey(0, e, t, 0);
  float eye[3], dir[3];
  double roll;
  for (double at : {0.0, 0.5, 1.0, std::nan("")}) curve.Interpolate(at, eye, dir, &roll, 0);
}
// A surface record of the given names, each with an attribute of 4 bytes
// (its colour word-free flags word: the name's index in the file).
FileBytes SurfaceFile(const std::vector<std::u16string>& names) {
  auto record = [](const char* tag, const FileBytes& data) {
    FileBytes out(16);
    memcpy(out.data(), tag, 8);
    zslStore64(out.data() + 8, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
  };
  FileBytes list(4);
  zslStore32(list.data(), uint32_t(names.size()));
  for (const std::u16string& name : names) {
    const size_t at = list.size();
    list.resize(at + 4 + 2 * name.size());
    zslStore32(list.data() + at, uint32_t(name.size()));
    memcpy(list.data() + at + 4, name.data(), 2 * name.size());
  }
  FileBytes body = record("surfname", list);
  for (size_t i = 0; i < names.size(); ++i) {
    FileBytes attribute(4);
    zslStore32(attribute.data(), uint32_t(i) << 16);  // no texture slots
    const FileBytes r = record("surfattr", attribute);
    body.insert(body.end(), r.begin(), r.end());
  }
  FileBytes file(ZMC_HEADER_SIZE);
  ZMCFile::SetFileHeader(file.data(), ZMC_KIND_MODEL_OBJECT, nullptr);
  const FileBytes surface = record("surface ", body);
  file.insert(file.end(), surface.begin(), surface.end());
  return file;
}

// Names in falling order cost no more than rising ones, and equal names
// keep their file order.
TEST_F(E3DHostileUseTest, SurfacesInFallingOrderReadInLinearTime) {
  E3DPolygonModel small;
  ASSERT_EQ(Text(Read(small, SurfaceFile({u"b", u"a", u"b", u"a\0z", u"\U0001F600", u"\xFFFF"}))), "0");
  std::vector<std::pair<std::u16string, uint32_t>> got;
  for (uint32_t i = 0; i < small.surfaces.GetCount(); ++i)
    got.emplace_back(Wide(small.surfaces.GetElementAt(i)->GetTag()), small.surfaces.GetElementAt(i)->m_pObject->flags >> 16);
  const std::vector<std::pair<std::u16string, uint32_t>> expected{
      {u"a", 1}, {u"a", 3}, {u"b", 0}, {u"b", 2}, {u"\U0001F600", 4}, {u"\xFFFF", 5}};
  EXPECT_EQ(got, expected);
  constexpr int kCount = 60000;
  std::vector<std::u16string> names;
  for (int i = kCount; i > 0; --i) {
    std::u16string name = u"s";
    for (char c : std::to_string(1000000 + i)) name.push_back(char16_t(c));
    names.push_back(name);
  }
  // The library's slots the read moves to open gaps: none for names
  // sorted before they go in, a library's worth for each name inserted
  // one by one in falling order (some 1.8e9 for these).
  auto movesOfRead = [&](const std::vector<std::u16string>& order, E3DPolygonModel& model) {
    const FileBytes file = SurfaceFile(order);
    const uint64_t before = PtrArraySlotsMovedForTests();
    EXPECT_EQ(Text(Read(model, file)), "0");
    return PtrArraySlotsMovedForTests() - before;
  };
  const std::vector<std::u16string> risingNames(names.rbegin(), names.rend());
  E3DPolygonModel model, rising;
  const uint64_t falling = movesOfRead(names, model);
  ASSERT_EQ(model.surfaces.GetCount(), uint32_t(kCount));
  EXPECT_EQ(Wide(model.surfaces.GetElementAt(0)->GetTag()), names.back());
  const uint64_t sorted = movesOfRead(risingNames, rising);
  ASSERT_EQ(rising.surfaces.GetCount(), uint32_t(kCount));
  // Falling names cost what rising ones do: at most a move per name.
  EXPECT_LE(falling, sorted + uint64_t(kCount)) << falling << " slots moved against " << sorted;
}

// Image models made twice over, with no image, with a view rectangle
// outside the image and with the whole plane; each time the model holds
// one primitive and its tables, and the heaps balance.
TEST_F(E3DHostileUseTest, ImageModelsMadeAgainAndWithoutImages) {
  ZGLImage image;
  image.CreateImage(1, 4, 4, 32, 0);
  ZGL_RECT outside;
  outside.left = 100;
  outside.top = -50;
  outside.right = 200;
  outside.bottom = 60;
  ZGL_RECT whole;
  whole.left = INT_MIN;
  whole.top = INT_MIN;
  whole.right = INT_MAX;
  whole.bottom = INT_MAX;
  E3DPolygonModel model;
  for (ZGL_IMAGE_INFO* info : {image.GetInfo(), static_cast<ZGL_IMAGE_INFO*>(nullptr)}) {
    const ZGL_RECT* rects[] = {nullptr, &outside, &whole};
    for (const ZGL_RECT* rect : rects) {
      for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(model.CreateSpriteModel(info, rect, nullptr, nullptr), 0);
        EXPECT_EQ(model.GetPrimitiveCount(), 1u);
        // The whole plane views the whole image; one beside it, nothing.
        const ZGL_IMAGE_INFO* view = model.textures.FindTexture(u"image1");
        if (info && rect == &whole) {
          ASSERT_NE(view, nullptr);
          EXPECT_EQ(view->width, 4);
          EXPECT_EQ(view->height, 4);
        } else if (rect == &outside) {
          EXPECT_EQ(view, nullptr);
        }
        EXPECT_EQ(model.SetModelImage(info, rect, nullptr), 0);
        EXPECT_EQ(model.SetModelImage(info, rect, nullptr), 0);
        ASSERT_EQ(model.CreateImagePlaneModel(info, rect, nullptr, nullptr, 0, nullptr), 0);
        EXPECT_EQ(model.GetPrimitiveCount(), 1u);
        EXPECT_EQ(model.SetModelImage(info, rect, nullptr), 0);
      }
    }
  }
}

// Unresolving twice, resolving twice, committing unresolved records: the
// second call of each changes nothing, and the model resolves back to what
// it was, a sprite's size in the extra vectors included.
TEST_F(E3DHostileUseTest, ResolveAndUnresolveTwice) {
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model));
  const FileBytes before = Write(model);
  std::vector<std::vector<uint8_t>> resolved;
  for (uint32_t i = 0; i < model.GetPrimitiveCount(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(model.GetPrimitive(i));
    resolved.emplace_back(p, p + E3DPolygonModel::GetPrimitiveSize(model.GetPrimitive(i)));
  }
  EXPECT_EQ(model.UnresolveAllPrimitives(), 0);
  EXPECT_EQ(model.UnresolveAllPrimitives(), 1);
  for (uint32_t i = 0; i < model.GetPrimitiveCount(); ++i) model.CommitPrimitive(model.GetPrimitive(i));
  EXPECT_EQ(model.ResolveAllPrimitives(), 0);
  EXPECT_EQ(model.ResolveAllPrimitives(), 1);
  for (uint32_t i = 0; i < model.GetPrimitiveCount(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(model.GetPrimitive(i));
    EXPECT_EQ(std::vector<uint8_t>(p, p + resolved[i].size()), resolved[i]) << i;
  }
  EXPECT_EQ(Write(model), before);

  E3DPolygonModel sprite;
  const float size[2] = {5, 6};
  ASSERT_EQ(sprite.CreateSpriteModel(nullptr, nullptr, nullptr, size), 0);
  auto* record = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(sprite.GetPrimitive(0));
  EXPECT_EQ(sprite.UnresolvePrimitive(&record->header), 0);
  EXPECT_EQ(sprite.UnresolvePrimitive(&record->header), 1);
  EXPECT_EQ(sprite.ResolvePrimitive(&record->header), 0);
  EXPECT_EQ(record->position, sprite.transformedVertices);
  EXPECT_EQ(record->size, sprite.extraVectors);
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(Text(sprite.WriteModelFile(&file)), "表面属性が見つかりません。");
}

// Records whose extra size says fewer bytes than their kind and count
// need: resolving one would read past its block, so it is refused and the
// record stays as it was.
TEST_F(E3DHostileUseTest, ExtraSizesThatLieShortAreRefused) {
  E3DPolygonModel model;
  ASSERT_EQ(model.SetVertexCount(3), 0);
  ASSERT_EQ(model.SetNormalCount(3), 0);
  struct {
    E3D_PRIMITIVE_HEADER h;
    E3D_POLYGON_VERTEX v[3];
  } polygon{{1, nullptr, 3, 8}, {{I(0), I(0), {}}, {I(1), I(1), {}}, {I(2), I(2), {}}}};
  E3D_PRIMITIVE_PLANE plane{{10, nullptr, 0, 4}, I(0), I(1), I(2), 0, 0};
  E3D_PRIMITIVE_SPRITE sprite{{256, nullptr, 0, 12}, I(0), I(1), 0, 0, 0, 0, nullptr};
  const struct {
    const char* what;
    const E3D_PRIMITIVE_HEADER* record;
  } cases[] = {{"polygon", &polygon.h}, {"plane", &plane.header}, {"sprite", &sprite.header}};
  for (const auto& k : cases) {
    E3D_PRIMITIVE_HEADER* r = model.AddPrimitive(k.record);
    ASSERT_NE(r, nullptr) << k.what;
    const uint32_t bytes = E3DPolygonModel::GetPrimitiveSize(r);
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + bytes);
    EXPECT_EQ(model.ResolvePrimitive(r), 1) << k.what;
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + bytes), before)
        << k.what;
  }
  // Told the truth (or nothing), the same records resolve.
  polygon.h.extraSize = 0;
  plane.header.extraSize = sizeof(plane) - sizeof(E3D_PRIMITIVE_HEADER);
  for (const E3D_PRIMITIVE_HEADER* record : {&polygon.h, &plane.header})
    EXPECT_EQ(model.ResolvePrimitive(model.AddPrimitive(record)), 0);
}

// The three top-level records in every order, each once or twice: a
// message or a model, and a model read so writes, reads back and writes
// the same bytes again.
TEST_F(E3DHostileUseTest, RecordsInEveryOrderAndRepeated) {
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model));
  const FileBytes good = Write(model);
  std::vector<FileBytes> records;
  for (size_t at = ZMC_HEADER_SIZE; at + 16 <= good.size();) {
    const size_t end = at + 16 + size_t(zslLoad64(good.data() + at + 8));
    records.emplace_back(good.begin() + int64_t(at), good.begin() + int64_t(end));
    at = end;
  }
  ASSERT_EQ(records.size(), 3u);
  int order[3] = {0, 1, 2};
  int read = 0;
  do {
    for (uint32_t twice = 0; twice < 8; ++twice) {
      FileBytes bytes(good.begin(), good.begin() + ZMC_HEADER_SIZE);
      for (int i : order)
        for (int n = 0; n < ((twice >> i) & 1 ? 2 : 1); ++n) bytes.insert(bytes.end(), records[i].begin(), records[i].end());
      E3DPolygonModel copy;
      const std::string r = Text(Read(copy, bytes));
      if (r != "0") {
        EXPECT_EQ(r, "プリミティブデータレコードが不正です。");
        continue;
      }
      ++read;
      const FileBytes again = Write(copy);
      E3DPolygonModel back;
      ASSERT_EQ(Text(Read(back, again)), "0");
      EXPECT_EQ(Write(back), again);
      EXPECT_EQ(copy.GetPrimitiveCount(), model.GetPrimitiveCount());
    }
  } while (std::next_permutation(order, order + 3));
  EXPECT_GT(read, 0);
}

// Two threads read and write models of their own from one file at once:
// the reader and writer share no state of their own between models.
TEST_F(E3DHostileUseTest, TwoThreadsReadAndWriteAtOnce) {
  E3DPolygonModel model;
  ASSERT_NO_FATAL_FAILURE(Build(model));
  const FileBytes good = Write(model);
  bool same[2] = {false, false};
  auto work = [&good](bool* ok) {
    *ok = true;
    for (int i = 0; i < 30; ++i) {
      E3DPolygonModel copy;
      EMemoryFile in;
      FileBytes bytes = good;
      in.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (copy.ReadModelFile(&in) != 0) *ok = false;
      EMemoryFile out;
      out.Create(0);
      if (copy.WriteModelFile(&out) != 0 || FileBytes(out.GetBuffer(), out.GetBuffer() + out.GetLength()) != good)
        *ok = false;
    }
  };
  std::thread other(work, &same[1]);
  work(&same[0]);
  other.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

}  // namespace e3d_hostile_use_test
