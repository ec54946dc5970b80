// The standard model file writer: the bytes of a minimal model, and every
// section read back with the format's own record readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_model_format.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_model_saver.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {
namespace s3d_std_model_saver_test {

namespace F = StdModelFormat;
using MSystem::SString;

// A chunk of the written file with its children (for the container tags).
struct Node {
  // Tags are eight characters padded with spaces, so a lookup must include the padding, as in
  // "mesh    ".
  std::string tag;
  // The raw body is kept for containers too, next to the parsed children.
  std::vector<uint8_t> data;
  std::vector<Node> children;
  // nth counts matching children only, because the decrement runs just when the tag is equal:
  // Find("itrilist", 2) passes over two and returns the third. The pointer leads into this node's
  // children and goes stale once the node is assigned anew.
  const Node* Find(const std::string& t, size_t nth = 0) const {
    for (const Node& c : children)
      if (c.tag == t && nth-- == 0) return &c;
    return nullptr;
  }
  size_t Count(const std::string& t) const {
    size_t n = 0;
    for (const Node& c : children) n += c.tag == t;
    return n;
  }
};

// Walks the chunks laid end to end in p[0..n): eight bytes of tag, eight of length, then the body.
// A chunk with a 4-byte body thus takes 20 bytes. Containers are parsed again from their body,
// with their own tag passed as the parent.
std::vector<Node> Parse(const uint8_t* p, size_t n, const std::string& parent) {
  static const char* containers[] = {"texture ", "image   ", "material", "surface ", "mesh    ", "itrilist",
                                     "tristrip", "primitiv", "mesh_grp", "morphmsh", "mesh_div", "bones   ",
                                     "bone    ", "physpalt", "poses   ", "div_mesh"};
  std::vector<Node> out;
  size_t at = 0;
  while (at + 16 <= n) {
    Node node;
    node.tag.assign(reinterpret_cast<const char*>(p + at), 8);
    const uint64_t length = uint64_t{zslLoad32(p + at + 8)} | uint64_t{zslLoad32(p + at + 12)} << 32;
    at += 16;
    // at is already past the chunk head and no greater than n, so n - at cannot wrap, whereas at +
    // length could with a huge length. A body that runs past the end stops the walk, and the
    // chunks before it are kept.
    if (length > n - at) break;
    node.data.assign(p + at, p + at + length);
    bool container = false;
    for (const char* c : containers) container = container || node.tag == c;
    // The tag "material" has two meanings: at the top level it holds surface chunks, but inside
    // "physpalt" it is a plain record whose bytes must not be read as chunks. The body of
    // "div_mesh" stays raw as well.
    if (parent == "physpalt" || node.tag == "div_mesh") container = false;
    if (container) node.children = Parse(node.data.data(), node.data.size(), node.tag);
    out.push_back(std::move(node));
    at += length;
  }
  return out;
}

// UTF-16 texts of a string table.
std::vector<std::u16string> Texts(const Node* strings) {
  // A missing table gives an empty list, so callers can pass the result of Find unchecked.
  std::vector<std::u16string> out;
  if (!strings) return out;
  std::u16string s;
  // Reads whole 16-bit units and ignores an odd last byte. A text is added only at its zero unit:
  // the bytes 61 00 00 00 give one text "a", while a tail without a terminator is dropped.
  for (size_t i = 0; i + 1 < strings->data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(zslLoad16(strings->data.data() + i));
    if (c == 0) {
      out.push_back(s);
      s.clear();
    } else {
      s += c;
    }
  }
  return out;
}

class StdModelSaverTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
    // The model lives on the heap so that it can be made after Start and deleted before Clear,
    // inside the span the base class covers. As a plain member it would outlive TearDown.
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
  // Writes the model, checks the return code and parses what was written, even after a failed
  // save. The raw file stays in bytes; the tree has its own copies. Parsing starts after the
  // 64-byte file header, and a shorter file gives a root without children.
  Node Save(int32_t expected = 0) {
    test_support::MemoryFile file;
    EXPECT_EQ(saver.WriteModel(&file, model), expected);
    bytes = file.Contents();
    Node root;
    if (bytes.size() >= 64) root.children = Parse(bytes.data() + 64, bytes.size() - 64, "");
    return root;
  }
  S3DMaterial* Material(const char16_t* name) {
    auto* m = new S3DMaterial;
    EXPECT_EQ(model->GetMaterialLibrary().AddNewMaterialAs(name, m), 0);
    return m;
  }
  // Adds one mesh of n vertices, where n must be at least 3 because n - 2 is the unsigned triangle
  // count. x marks the mesh and y numbers the vertex, so a mixed-up vertex shows.
  void Mesh(S3DMaterial* m, uint32_t n, float x) {
    std::vector<S4DFloatVector> p(n, S4DFloatVector{x, 0, 0, 1}), nm(n, S4DFloatVector{0, 0, 1, 0});
    for (uint32_t i = 0; i < n; ++i) p[i].y = static_cast<float>(i);
    std::vector<uint32_t> index;
    // A fan around vertex 0: n = 5 gives (0,1,2), (0,2,3) and (0,3,4), which is n - 2 = 3
    // triangles.
    for (uint32_t i = 0; i + 2 < n; ++i)
      for (uint32_t k : {0u, i + 1, i + 2}) index.push_back(k);
    ASSERT_EQ(model->AddIndexedTriangleList(m, 0, n - 2, n, p.data(), nm.data(), nullptr, nullptr, index.data()), 0);
  }
  S3DModelBuffer* model = nullptr;
  // A member, so an image format set on it stays in force for later Save calls within the same
  // test.
  S3DStdModelSaver saver;
  std::vector<uint8_t> bytes;
};

// The counterpart of Parse, used to build expected bytes without the saver. The tag must have at
// least eight characters, and the length goes out low byte first.
void PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
  out.insert(out.end(), tag, tag + 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(uint64_t{body.size()} >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
}

// Eleven sections are expected even for a model with no content. The comparison is byte for byte,
// so their order counts as well.
TEST_F(StdModelSaverTest, AnEmptyModelIsTheseBytes) {
  Save();
  std::vector<uint8_t> expected = {'Z', 'e', 'l', 't', 'o', 0x1A, 0, 0, 0x01, 0x12, 0x00, 0x03, 0, 0, 0, 0};
  const std::string description = F::description;
  expected.insert(expected.end(), description.begin(), description.end());
  // Zeros fill the header up to 64 bytes, the offset at which Save starts to parse.
  expected.resize(64, 0);
  std::vector<uint8_t> strings;
  // An empty string table is still a chunk of 16 bytes. With it as the body, "mesh_grp" has length
  // 16 and takes 32 bytes in the file.
  PutChunk(strings, "strings ", {});
  std::vector<uint8_t> bones = strings;
  PutChunk(bones, "physpalt", {});
  const std::string markers = "<markers/>\r\n";
  PutChunk(expected, "texture ", {});
  PutChunk(expected, "material", {});
  PutChunk(expected, "mesh    ", {});
  PutChunk(expected, "mesh_grp", strings);
  PutChunk(expected, "morphmsh", strings);
  PutChunk(expected, "mesh_div", strings);
  PutChunk(expected, "bones   ", bones);
  PutChunk(expected, "markinfo", std::vector<uint8_t>(markers.begin(), markers.end()));
  PutChunk(expected, "poses   ", strings);
  // This section and the next hold four zero bytes when empty, not a body of length zero.
  PutChunk(expected, "metainfo", {0, 0, 0, 0});
  PutChunk(expected, "scene   ", {0, 0, 0, 0});
  EXPECT_EQ(bytes, expected);
}

TEST_F(StdModelSaverTest, TexturesAndMaterialsWithTheirSlots) {
  auto* image = new MGLImage;
  ASSERT_EQ(image->CreateImage(3, 2, 0x4000001, 32, 0), 0);
  ASSERT_EQ(model->GetTextureLibrary().AddNewTextureAs(u"skin", image), 0);
  S3DMaterial* m = Material(u"mat");
  // Only slot 1 is set, which leaves a gap at slot 0 that the record has to express.
  m->SetTexture(image, 1, 3, 0.5f, 0.25f, u"skin");
  m->EnableBackSurfaceAttribute(true);
  Node root = Save();
  const Node* textures = root.Find("texture ");
  ASSERT_NE(textures, nullptr);
  ASSERT_EQ(textures->Count("image   "), 1u);
  const Node* entry = textures->Find("image   ");
  EXPECT_EQ(Texts(entry->Find("strings ")), (std::vector<std::u16string>{u"skin", u"image/x-zri"}));
  ASSERT_NE(entry->Find("txt_info"), nullptr);
  EXPECT_EQ(entry->Find("txt_info")->data.size(), F::TextureInfo::size);
  ASSERT_NE(entry->Find("img_data"), nullptr);
  EXPECT_GT(entry->Find("img_data")->data.size(), 0u);

  const Node* surface = root.Find("material")->Find("surface ");
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(Texts(surface->Find("strings ")), (std::vector<std::u16string>{u"mat", u"skin"}));
  F::TextureSlotRecord front, back;
  ASSERT_TRUE(front.Decode(surface->Find("face_txt")->data.data(), surface->Find("face_txt")->data.size()));
  // The count reaches up to the highest slot in use, so the gap is written too, with name index
  // -1. Slot 1 holds index 1, which is "skin" in the table {"mat", "skin"} checked above.
  EXPECT_EQ(front.count, 2u);
  EXPECT_EQ(front.slots[0].iName, -1);
  EXPECT_EQ(front.slots[1].iName, 1);
  EXPECT_EQ(front.slots[1].param1, 0.5f);
  EXPECT_EQ(front.slots[1].param2, 0.25f);
  // Enabling the back surface is enough to get both back chunks; the texture record is there with
  // a count of zero.
  ASSERT_NE(surface->Find("backattr"), nullptr);
  ASSERT_NE(surface->Find("back_txt"), nullptr);
  ASSERT_TRUE(back.Decode(surface->Find("back_txt")->data.data(), surface->Find("back_txt")->data.size()));
  EXPECT_EQ(back.count, 0u);
  S3DSurfaceAttribute attribute;
  ASSERT_TRUE(F::SurfaceAttributeRecord::Decode(attribute, surface->Find("faceattr")->data.data(),
                                                surface->Find("faceattr")->data.size()));
  EXPECT_EQ(attribute, m->SurfaceAttribute());

  // PNG images embedded as PNG files.
  EXPECT_EQ(saver.SetImageFormat(u"image/png", u".png", nullptr), 0);
  root = Save();
  // The assignment replaced the tree that entry pointed into, so it is looked up again.
  entry = root.Find("texture ")->Find("image   ");
  EXPECT_EQ(Texts(entry->Find("strings "))[1], u"image/png");
  const std::vector<uint8_t>& png = entry->Find("img_data")->data;
  ASSERT_GE(png.size(), 8u);
  // These eight bytes are the PNG file signature.
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));

  // An image type no encoder takes: "img_data" stays empty and the save fails.
  saver.SetImageFormat(u"image/x-none", u".none", nullptr);
  // The save returns 1 but does not stop at the image: the entry is still written with its strings
  // and an empty body, which the lines below read.
  root = Save(1);
  entry = root.Find("texture ")->Find("image   ");
  EXPECT_EQ(Texts(entry->Find("strings "))[1], u"image/x-none");
  EXPECT_EQ(entry->Find("img_data")->data.size(), 0u);
  saver.SetImageFormat(nullptr, nullptr, nullptr);
  EXPECT_TRUE(saver.GetImageMimeType().IsEmpty());
  // MIME type names ignore case, hence the mixed-case spelling.
  EXPECT_TRUE(saver.IsSupportedMimeType(u"application/X-MDFX"));
}

TEST_F(StdModelSaverTest, MeshesGroupsMorphsAndWeightMapsInTheWrittenNumbering) {
  S3DMaterial* m = Material(u"mat");
  // This material is never added to the library, which is what keeps its mesh out of the file.
  // Source records 0, 2 and 3 therefore become written meshes 0, 1 and 2.
  S3DMaterial stray;
  Mesh(m, 100, 0);       // written 0
  Mesh(&stray, 4, 1);    // left out
  Mesh(m, 100, 2);       // written 1
  Mesh(m, 3, 3);         // written 2
  auto* group = new S3DModelBuffer::MeshGroup;
  // The group spans source records 1 and 2. Record 1 is dropped, so what remains is written mesh 1
  // with a count of 1.
  group->iFirstMesh = 1;
  group->countMesh = 2;
  model->AddMeshGroupAs(u"g", group);
  // This group covers nothing but the dropped mesh, so it must vanish entirely, its name in the
  // string table included.
  auto* lost = new S3DModelBuffer::MeshGroup;
  lost->iFirstMesh = 1;
  lost->countMesh = 1;
  model->AddMeshGroupAs(u"lost", lost);
  auto* target = new S3DModelBuffer::MorphTarget;
  target->countVertex = 3;
  target->positionDeltas.SetLength(3);
  // Deltas and weights are given but no normals, so a "weight  " chunk is expected and a "normal
  // " chunk is not.
  target->weights.SetLength(3);
  model->AddMorphTargetAs(u"t", target);
  // Record 1 is dropped and record 3 is written as mesh 2, so the target's mesh list must hold the
  // single entry 2.
  for (int32_t i : {1, 3}) model->GetPrimitiveRecord(i)->morphTargetNames.Add(new SString(u"t"));

  auto* bone = new S3DModelBoneSpace;
  model->AddBoneAs(u"b", bone);
  bone->SetOwnerModel(model);
  model->GetRootBone().AddSpace(bone);
  bone->SetPhysicsMaterialName(u"pm");
  bone->AddEffectiveBone(u"b", 0.5);
  model->AddPhysicsMaterialAs(u"pm", new S3DModelBuffer::PhysicsMaterial);
  // One weight per pooled vertex: 100 + 4 + 100 + 3 = 207. The meshes start at 0, 100, 104 and
  // 204.
  std::vector<float> w(207, 0.0f);
  for (uint32_t i : {3u, 50u, 99u}) w[i] = 0.5f;         // mesh 0: 3 of 100, sparse
  // Pool positions 104 to 163 are vertices 0 to 59 of source record 2. A sparse entry takes 12
  // bytes, so 60 of them would need 720 against 400 for a dense array of 100 floats; the three
  // entries of mesh 0 need only 36.
  for (uint32_t i = 0; i < 60; ++i) w[104 + i] = 0.25f;  // mesh 2: 60 of 100, dense
  bone->SetWeightMap(model, 0, 0, 207, w.data());
  auto* idle = new S3DModelBoneSpace;
  model->AddBoneAs(u"idle", idle);
  idle->SetOwnerModel(model);
  bone->AddSpace(idle);
  idle->SetBoneFlags(0x10001);

  Node root = Save();
  const Node* meshes = root.Find("mesh    ");
  ASSERT_EQ(meshes->Count("itrilist"), 3u);
  F::MeshInfo info;
  const Node* last = meshes->Find("itrilist", 2);
  ASSERT_TRUE(info.Decode(last->Find("meshinfo")->data.data(), last->Find("meshinfo")->data.size()));
  EXPECT_EQ(info.countVertex, 3u);
  EXPECT_EQ(info.flags, 3u);
  // Three positions of four floats make 48 bytes, and three 32-bit indices make 12.
  EXPECT_EQ(last->Find("vertex  ")->data.size(), 48u);
  EXPECT_EQ(last->Find("index   ")->data.size(), 12u);
  EXPECT_EQ(Texts(last->Find("strings ")), (std::vector<std::u16string>{u"mat"}));

  const Node* groups = root.Find("mesh_grp");
  EXPECT_EQ(Texts(groups->Find("strings ")), (std::vector<std::u16string>{u"g"}));
  F::GroupRecord g;
  ASSERT_TRUE(g.Decode(groups->Find("group   ")->data.data(), groups->Find("group   ")->data.size()));
  EXPECT_EQ(g.iFirstMesh, 1u);
  EXPECT_EQ(g.countMesh, 1u);

  const Node* morph = root.Find("morphmsh")->Find("mesh    ");
  F::ListHeader header;
  const std::vector<uint8_t>& morphInfo = morph->Find("meshinfo")->data;
  ASSERT_TRUE(header.Decode(morphInfo.data(), morphInfo.size()));
  // The header's third field counts the mesh numbers that follow it directly.
  ASSERT_EQ(header.third, 1u);
  EXPECT_EQ(zslLoad32(morphInfo.data() + F::ListHeader::size), 2u);
  EXPECT_NE(morph->Find("weight  "), nullptr);
  EXPECT_EQ(morph->Find("normal  "), nullptr);

  const Node* bones = root.Find("bones   ");
  // Texts appear in order of first use and once each: "b" is both a bone and its own effective
  // bone, yet has one entry.
  EXPECT_EQ(Texts(bones->Find("strings ")), (std::vector<std::u16string>{u"b", u"pm", u"idle"}));
  const Node* b = bones->Find("bone    ", 0);
  F::BoneInfo bi;
  ASSERT_TRUE(bi.Decode(b->Find("boneinfo")->data.data(), b->Find("boneinfo")->data.size()));
  // The model's root bone is not written as a bone, so a child of it has parent -1. The physics
  // reference 1 is the place of "pm" in the string table.
  EXPECT_EQ(bi.iParent, -1);
  EXPECT_EQ(bi.iPhysicsReference, 1);
  EXPECT_EQ(b->Find("efphybon")->data.size(), 24u);
  // The third written mesh has only zero weights, so it gets no map: two chunks for three meshes.
  ASSERT_EQ(b->Count("weightmp"), 2u);
  F::WeightMapHeader sparse, dense;
  ASSERT_TRUE(sparse.Decode(b->Find("weightmp", 0)->data.data(), b->Find("weightmp", 0)->data.size()));
  ASSERT_TRUE(dense.Decode(b->Find("weightmp", 1)->data.data(), b->Find("weightmp", 1)->data.size()));
  EXPECT_EQ(sparse.iMesh, 0u);
  EXPECT_EQ(sparse.flags, F::WeightMapHeader::flagSparse);
  EXPECT_EQ(sparse.count, 3u);
  // Skips the header and the first 12-byte entry, then 4 bytes into the second, where the vertex
  // number is stored. It is 50, counted from the start of the mesh.
  EXPECT_EQ(zslLoad32(b->Find("weightmp", 0)->data.data() + F::WeightMapHeader::size + 12 + 4), 50u);
  EXPECT_EQ(dense.iMesh, 1u);
  EXPECT_EQ(dense.flags, 0u);
  EXPECT_EQ(dense.count, 100u);
  // A dense map stores a weight for each of the 100 vertices, zeros included, at 4 bytes apiece.
  EXPECT_EQ(b->Find("weightmp", 1)->data.size(), F::WeightMapHeader::size + 400u);
  EXPECT_EQ(dense.inverseMatrix[0], 1.0);
  const Node* child = bones->Find("bone    ", 1);
  ASSERT_TRUE(bi.Decode(child->Find("boneinfo")->data.data(), child->Find("boneinfo")->data.size()));
  EXPECT_EQ(bi.iParent, 0);
  EXPECT_EQ(bi.flags, 0x1u);  // 0x10000 cleared
  EXPECT_EQ(child->Count("weightmp"), 0u);
  const Node* palette = bones->Find("physpalt");
  ASSERT_EQ(palette->Count("material"), 1u);
  EXPECT_EQ(palette->Find("material")->data.size(), F::PaletteEntryHeader::size);
  // The palette entry starts with the string index of its name, the same 1 that the bone refers
  // to.
  EXPECT_EQ(zslLoad32(palette->Find("material")->data.data()), 1u);
}

TEST_F(StdModelSaverTest, AWrittenModelReadsBackEqual) {
  auto* image = new MGLImage;
  ASSERT_EQ(image->CreateImage(3, 2, 0x4000001, 32, 0), 0);
  ASSERT_EQ(model->GetTextureLibrary().AddNewTextureAs(u"skin", image), 0);
  S3DMaterial* m = Material(u"mat");
  m->SetTexture(image, 0, 0, 1.0f, 0.0f, u"skin");
  S3DMaterial stray;
  Mesh(m, 5, 0);
  Mesh(&stray, 4, 1);  // left out
  Mesh(m, 4, 2);
  {
    const S4DFloatVector p[3] = {};
    // Two index pairs, 0-1 and 1-2; the count of 4 passed below is the number of entries here.
    const uint32_t lines[4] = {0, 1, 1, 2};
    ASSERT_EQ(model->AddIndexedPrimitive(m, 0, 2, 4, 3, p, nullptr, nullptr, nullptr, lines), 0);
  }
  auto* group = new S3DModelBuffer::MeshGroup;
  group->iFirstMesh = 1;
  group->countMesh = 2;
  group->centre[2] = 1.5;
  model->AddMeshGroupAs(u"g", group);
  auto* target = new S3DModelBuffer::MorphTarget;
  target->countVertex = 4;
  target->positionDeltas.SetLength(4);
  target->weights.SetLength(4);
  for (uint32_t i = 0; i < 4; ++i) {
    // Multiples of a half and a quarter are exact in binary, so the values read back can be
    // compared with ==.
    target->positionDeltas[i] = S4DFloatVector{0.5f * i, 0, 0, 0};
    target->weights[i] = 0.25f * i;
  }
  model->AddMorphTargetAs(u"t", target);
  // Source record 2 becomes record 1 in the copy, where the name is looked for later.
  model->GetPrimitiveRecord(2)->morphTargetNames.Add(new SString(u"t"));
  auto* root = new S3DModelBoneSpace;
  model->AddBoneAs(u"root", root);
  root->SetOwnerModel(model);
  model->GetRootBone().AddSpace(root);
  auto* arm = new S3DModelBoneSpace;
  model->AddBoneAs(u"arm", arm);
  arm->SetOwnerModel(model);
  root->AddSpace(arm);
  arm->SetLocalPosition(S3DVector{1, 2, 3});
  arm->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  arm->AddEffectiveBone(u"root", 0.75);
  // Covers the pool up to the end of the second library mesh: 5 + 4 + 4 = 13. The line mesh added
  // last lies beyond it.
  std::vector<float> w(13, 0.0f);
  w[10] = 0.5f;  // the third mesh written (pool position 9 + 1)
  arm->SetWeightMap(model, 0, 0, 13, w.data());
  Save();
  test_support::MemoryFile file(bytes);
  S3DModelBuffer back;
  S3DStdModelLoader loader;
  ASSERT_EQ(loader.ReadModel(&back, &file), 0);
  ASSERT_EQ(back.GetPrimitiveRecordCount(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    // Maps a record read back to its source, stepping over dropped record 1: 0, 1, 2 become 0, 2,
    // 3.
    const int32_t from = i == 0 ? 0 : i + 1;
    const auto* a = model->GetPrimitiveRecord(from);
    const auto* b = back.GetPrimitiveRecord(i);
    EXPECT_EQ(a->typePrimitive, b->typePrimitive) << i;
    EXPECT_EQ(a->countPrimitive, b->countPrimitive) << i;
    EXPECT_EQ(a->countVertex, b->countVertex) << i;
    EXPECT_EQ(a->indices.GetLength(), b->indices.GetLength()) << i;
    for (uint32_t v = 0; v < a->countVertex; ++v)
      EXPECT_EQ(model->GetPosition(static_cast<uint32_t>(a->iFirstPosition) + v)->y,
                back.GetPosition(static_cast<uint32_t>(b->iFirstPosition) + v)->y);
  }
  EXPECT_NE(back.GetTextureLibrary().GetTextureAs(u"skin", true), nullptr);
  S3DMaterial* material = back.GetMaterialLibrary().GetMaterialAs(u"mat", true);
  ASSERT_NE(material, nullptr);
  // Both sides must be the same image object: the material's texture name has to resolve to the
  // library entry, not to a separate copy.
  EXPECT_EQ(material->GetTexture(0), back.GetTextureLibrary().GetTextureAs(u"skin", true));
  ASSERT_NE(back.GetMeshGroupAs(u"g"), nullptr);
  EXPECT_EQ(back.GetMeshGroupAs(u"g")->iFirstMesh, 1u);
  EXPECT_EQ(back.GetMeshGroupAs(u"g")->countMesh, 1u);  // its first mesh was left out
  EXPECT_EQ(back.GetMeshGroupAs(u"g")->centre[2], 1.5);
  ASSERT_NE(back.GetMorphTargetAs(u"t"), nullptr);
  EXPECT_EQ(back.GetMorphTargetAs(u"t")->weights[3], 0.75f);
  EXPECT_EQ(back.GetPrimitiveRecord(1)->FindMorphTargetName(u"t"), 0);
  S3DModelBoneSpace* b = back.GetBoneAs(u"arm");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetParentBone(), back.GetBoneAs(u"root"));
  EXPECT_EQ(b->GetLocalPosition().z, 3.0);
  EXPECT_EQ(b->GetBoneFlags(), S3DModelBoneSpace::flagPhysics);
  ASSERT_EQ(b->GetEffectiveBoneCount(), 1u);
  EXPECT_EQ(b->GetEffectiveBoneAt(0)->weight, 0.75);
  // The start is taken from the record because the pool positions shift once the dropped mesh's
  // four vertices are gone. The weight set at source position 9 + 1 must sit on the second vertex
  // of this mesh.
  const uint32_t first = static_cast<uint32_t>(back.GetPrimitiveRecord(1)->iFirstPosition);
  EXPECT_EQ(b->GetWeight(first + 1), 0.5f);
}

TEST_F(StdModelSaverTest, AFailedWriteIsReported) {
  Mesh(Material(u"mat"), 3, 0);
  // The limit of 10 ends inside the 64-byte header, the others further on among the chunks.
  for (uint64_t capacity : {10u, 100u, 400u, 900u}) {
    test_support::MemoryFile file;
    file.capacity = capacity;
    EXPECT_EQ(saver.WriteModel(&file, model), 1) << capacity;
  }
  test_support::MemoryFile file;
  // A null model or a null file is reported with the same code 1 as a write that ran out of room.
  EXPECT_EQ(saver.WriteModel(&file, nullptr), 1);
  EXPECT_EQ(saver.WriteModel(nullptr, model), 1);
}

}  // namespace
}  // namespace MirelGL
