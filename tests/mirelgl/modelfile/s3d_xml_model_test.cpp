// The XML model file: its text forms, the reader's rules on hand-written
// documents, the writer's choices, a whole model written and read back,
// and documents cut or corrupted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_saver.h"
#include "common/mirelgl/modelfile/s3d_xml_model_format.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"
#include "system/s_file.h"

namespace MirelGL {
namespace s3d_xml_model_test {

using MSystem::SString;
using MSystem::SXMLDocument;
namespace Fmt = XMLModelFormat;



// Each character is narrowed to one byte, so only ASCII comes through unchanged: a unit such as
// 0x3042 would keep just its low byte 0x42. That is enough for the number texts, mime types and
// tags compared in these tests, and it is no real UTF-8 encoder.
std::string Utf8(const SString& s) {
  std::string out;
  for (uint32_t i = 0; i < s.GetTextLength(); ++i) out += static_cast<char>(s.GetCharAt(i));
  return out;
}

// An empty array becomes an empty vector without asking for its data, so no arithmetic is done on
// the pointer of an array that holds nothing. The copies can then be compared with ==, which also
// covers meshes that have no indices.
template <class T>
std::vector<T> Values(const MSystem::SArray<T>& a) {
  return a.GetLength() ? std::vector<T>(a.GetData(), a.GetData() + a.GetLength()) : std::vector<T>();
}

// The formatter returns how many values stand in the last, unfinished row. With k = 3, four values
// leave 1 and six leave 0. With k = 0 there are no rows and the whole count comes back. Each call
// checks this before handing out the text.
std::string Reals(std::vector<float> v, uint32_t k) {
  SString out;
  const uint32_t open = Fmt::FormatRealList(out, v.data(), static_cast<uint32_t>(v.size()), k);
  EXPECT_EQ(open, k ? v.size() % k : v.size());
  return Utf8(out);
}

TEST(XMLModelTextForms, RealsIntegersColoursAndMatrices) {
  // A real is written with nine significant digits, and the exponent is dropped when it is zero.
  // Ten-digit 9.999999999 rounds up and carries into the exponent, giving 1.00000000e+1. Minus
  // zero loses its sign, NaN becomes zero and infinity becomes 1e+99, so the text holds only plain
  // numbers.
  const struct {
    double value;
    const char* text;
  } reals[] = {{150, "1.50000000e+2"}, {0.25, "2.50000000e-1"}, {-3, "-3.00000000"},
               {-1500, "-1.50000000e+3"}, {1, "1.00000000"},   {0, "0.00000000"},
               {-0.0, "0.00000000"},    {1e-30, "1.00000000e-30"}, {9.999999999, "1.00000000e+1"},
               {NAN, "0.00000000"},      {INFINITY, "1.00000000e+99"}};
  for (const auto& r : reals) {
    char16_t buffer[32];
    // The returned length decides how much of the buffer is compared, so stray characters counted
    // in it would show up as a mismatch.
    const uint32_t n = Fmt::FormatReal(buffer, r.value);
    EXPECT_EQ(Utf8(SString(buffer, static_cast<int32_t>(n))), r.text) << r.value;
  }
  // The break after every third value takes the place of the space. An unfinished row ends without
  // a separator, while a full last row still ends with a line break, as the next line checks.
  EXPECT_EQ(Reals({1, 2, 3, 4}, 3), "1.00000000 2.00000000 3.00000000\n4.00000000");
  EXPECT_EQ(Reals({1, 2, 3, 4, 5, 6}, 3).back(), '\n');
  EXPECT_EQ(Reals({}, 3), "");

  // Integers go nine to a row. The tenth starts a second row and leaves a space behind it, unlike
  // the list of reals. The text is emptied between calls so that each expectation sees the output
  // of one list only.
  std::vector<uint32_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  SString text;
  Fmt::FormatIntegerList(text, nine.data(), 9);
  EXPECT_EQ(Utf8(text), "1 2 3 4 5 6 7 8 9\n");
  nine.push_back(10);
  text.SetString(u"");
  Fmt::FormatIntegerList(text, nine.data(), 10);
  EXPECT_EQ(Utf8(text), "1 2 3 4 5 6 7 8 9\n10 ");

  // Words without alpha stay six digits; with it, all eight are kept.
  const uint32_t colours[10] = {0x12AB, 0x8012AB34, 0, 0xFFFFFF, 1, 2, 3, 4, 5, 6};
  text.SetString(u"");
  // The count is in colours of two words each, so 5 stands for all ten words. A row holds four
  // colours, which puts the break after the eighth word. 0x12AB is padded to 0012AB, while
  // 0x8012AB34 needs all eight digits.
  Fmt::FormatColorList(text, colours, 5);
  EXPECT_EQ(Utf8(text), "0012AB 8012AB34 000000 FFFFFF 000001 000002 000003 000004\n000005 000006 ");
  std::vector<uint32_t> words;
  // The limit of 100 is above what the text holds, so the count returned is the number of words
  // found, and all ten must match what was written.
  ASSERT_EQ(Fmt::ParseHexList(&text, 100, words), 10u);
  EXPECT_EQ(std::vector<uint32_t>(colours, colours + 10), words);

  // The 7 stands off the diagonal, so a swap of rows and columns would show. The target is spoilt
  // with a 5 first, to prove that the parser overwrites what was there.
  S4DFloatMatrix m;
  m.m[1][2] = 7.0f;
  text.SetString(u"");
  Fmt::FormatMatrix(text, m);
  S4DFloatMatrix back;
  back.m[0][0] = 5.0f;
  Fmt::ParseMatrixText(&text, back);
  EXPECT_EQ(std::memcmp(&m, &back, sizeof m), 0);
  // One number short of sixteen, the text is not taken in part: the result is a default matrix,
  // neither fifteen twos nor the values left from the call before.
  const SString fifteen(u"2 2 2 2 2 2 2 2 2 2 2 2 2 2 2");
  Fmt::ParseMatrixText(&fifteen, back);
  const S4DFloatMatrix identity;
  EXPECT_EQ(std::memcmp(&back, &identity, sizeof back), 0);
}

TEST(XMLModelTextForms, ListReadersStopAtTheTextAndAtNonNumbers) {
  std::vector<float> reals;
  // Spaces, tabs and both line end characters separate numbers, and a leading plus is accepted.
  // The x ends the list, so the 5 behind it is never reached. The limit ends it too: with 2, the
  // third number stays unread.
  const SString mixed(u" 1.5\t-2e3\n\r+4 x 5");
  EXPECT_EQ(Fmt::ParseRealList(&mixed, 100, reals), 3u);
  EXPECT_EQ(reals, (std::vector<float>{1.5f, -2000.0f, 4.0f}));
  EXPECT_EQ(Fmt::ParseRealList(&mixed, 2, reals), 2u);
  EXPECT_EQ(Fmt::ParseRealList(nullptr, 100, reals), 0u);
  // Reals out of range still count as numbers: too large gives infinity with the right sign and
  // too small gives zero, so the list goes on after them.
  const SString huge(u"1e999 -1e999 1e-999");
  ASSERT_EQ(Fmt::ParseRealList(&huge, 100, reals), 3u);
  EXPECT_TRUE(std::isinf(reals[0]) && reals[0] > 0);
  EXPECT_TRUE(std::isinf(reals[1]) && reals[1] < 0);
  EXPECT_EQ(reals[2], 0.0f);
  std::vector<uint32_t> ints;
  // Integers wrap to 32 bits: -1 becomes 0xFFFFFFFF, and 4294967297, which is 2^32 + 1, becomes 1.
  // The 3 at the end is not read because the list has already stopped before it.
  const SString integers(u"7 -1 4294967297 99999999999999999999999 3");
  EXPECT_EQ(Fmt::ParseIntegerList(&integers, 100, ints), 3u);  // the too-long number ends the list
  EXPECT_EQ(ints, (std::vector<uint32_t>{7, 0xFFFFFFFFu, 1}));
}

TEST(XMLModelRegistry, RowOneMakesTheXMLReader) {
  // The look-up by extension ignores case, and so does the mime type check below. The caller owns
  // the loader it gets and deletes it.
  for (const char16_t* extension : {u"xmlmdf", u"XmlMdf"}) {
    S3DModelLoaderInterface* loader = S3DModelLoaderInterface::CreateLoaderByExtension(extension);
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->IsKindOf(&S3DStdXMLModelLoader::m_RuntimeClass));
    EXPECT_TRUE(loader->IsSupportedMimeType(u"application/x-XMLMDF"));
    EXPECT_FALSE(loader->IsSupportedExtension(u"mdfx"));
    EXPECT_STREQ(loader->GetClassName(), "MirelGL::S3DStdXMLModelLoader");
    delete loader;
  }
}

// Documents read from memory into a fresh model.
class XMLModelReadTest : public HeapBalancedTest {
 protected:
  // The model is created after the base has set up and deleted before the base tears down, so its
  // memory is taken and given back inside the span the base watches. Changing either order would
  // leave the model outside that span.
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  // A failed read keeps the meshes it had already added, so a second document in the same test
  // needs a new model or its counts would include the old ones. Pointers into the former model are
  // dead after this.
  void Reset() {
    delete model;
    model = new S3DModelBuffer;
  }
  int32_t Read(const std::string& text) {
    test_support::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
    S3DStdXMLModelLoader loader;
    return loader.ReadModel(model, &file);
  }
  // A model with the material "m" and the given meshes.
  static std::string Model(const std::string& meshes, const std::string& rest = "") {
    // The meshes stand before whatever is passed as rest, so groups, morph meshes and weight maps
    // there refer to meshes by their position in this list. A mesh naming a material other than
    // "m" cannot be resolved.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<model><materials><material id=\"m\"/></materials><meshs>" +
           meshes + "</meshs>" + rest + "</model>";
  }
  // The extra text lands inside the opening tag, right behind an attribute, so it has to begin
  // with a space. The closing tag is 24 characters long; a test that inserts a child at size() -
  // 24 relies on that and on the closing tag coming last.
  static std::string Triangle(const std::string& extra = "") {
    return "<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\"" + extra +
           "><vertex>0 0 0 1 0 0 0 1 0</vertex><normal>0 0 1 0 0 1 0 0 1</normal><indexed_list>0 1 2</indexed_list>"
           "</indexed_triangle_list>";
  }
  const S3DModelBuffer::PrimitiveRecord* Record(int32_t i) const { return model->GetPrimitiveRecord(i); }
  S3DModelBuffer* model = nullptr;
};

TEST_F(XMLModelReadTest, DocumentsAndMeshesAcceptedOrRefused) {
  // The mesh count is expected even where the read fails, since meshes before the bad one stay. A
  // strip of n triangles needs n + 2 vertices, so 4 triangles fail on 5 vertices and pass on 6. A
  // bad index in a sub-list fails the read after its mesh was recorded, hence result 1 with one
  // mesh. An unknown tag is skipped before its material is looked up.
  const struct {
    const char* name;
    std::string text;
    int32_t result;
    uint32_t meshes;
  } cases[] = {
      {"empty model", "<model/>", 0, 0},
      {"root is not model", "<modle><meshs/></modle>", 1, 0},
      {"not XML at all", "\x01\x02garbage", 1, 0},
      {"missing material stops, earlier meshes stay",
       Model(Triangle() + "<indexed_triangle_list material=\"x\" polygons=\"1\" vertics=\"3\"/>" + Triangle()), 1, 1},
      {"strip of 4 on 5 vertices",
       Model("<triangle_strip material=\"m\" polygons=\"4\" vertics=\"5\"><vertex>0 0 0 1 0 0 0 1 0 1 1 0 2 1 0</vertex>"
             "</triangle_strip>"),
       1, 0},
      {"strip of 4 on 6 vertices",
       Model("<triangle_strip material=\"m\" polygons=\"4\" vertics=\"6\"><vertex>0 0 0 1 0 0 0 1 0 1 1 0 2 1 0 2 2 0"
             "</vertex></triangle_strip>"),
       0, 1},
      {"indexed list without indices",
       Model("<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\"><vertex>0 0 0 1 0 0 0 1 0</vertex>"
             "</indexed_triangle_list>"),
       1, 0},
      {"index past the vertices", Model("<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\">"
                                        "<vertex>0 0 0 1 0 0 0 1 0</vertex><indexed_list>0 1 3</indexed_list>"
                                        "</indexed_triangle_list>"),
       1, 0},
      {"sub-list index past the vertices", Model(Triangle().insert(Triangle().size() - 24, "<indexed_list1>0 1 9</indexed_list1>")), 1, 1},
      {"lying vertex count", Model("<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"2000000000\">"
                                   "<vertex>0 0 0 1 0 0 0 1 0</vertex><indexed_list>0 1 2</indexed_list>"
                                   "</indexed_triangle_list>"),
       1, 0},
      {"unknown tags and sections ignored",
       Model("<quad material=\"nothing\"/>" + Triangle(), "<cloth_entries/><whatever><x/></whatever>"), 0, 1},
  };
  // Without the reset, the meshes kept by one case would be counted in the next.
  for (const auto& c : cases) {
    Reset();
    EXPECT_EQ(Read(c.text), c.result) << c.name;
    EXPECT_EQ(model->GetPrimitiveRecordCount(), c.meshes) << c.name;
  }
}

TEST_F(XMLModelReadTest, PrimitiveKindsCountsAndSubLists) {
  // Ten lines take twenty indices; an unknown keyword case gives triangles;
  // a short index list holds that many whole triangles; seven integers of a
  // second-level list give two triangles.
  ASSERT_EQ(Read(Model(
                "<primitive material=\"m\" polygons=\"10\" vertics=\"3\" primitive_type=\"line\">"
                "<vertex>0 0 0 1 0 0 0 1 0</vertex><indexed_list>0 1 1 2 2 0 0 1 1 2 2 0 0 1 1 2 2 0 0 1</indexed_list>"
                "</primitive>"
                "<primitive material=\"m\" polygons=\"1\" vertics=\"3\" primitive_type=\"Triangle\">"
                "<vertex>0 0 0 1 0 0 0 1 0</vertex><indexed_list>0 1 2</indexed_list></primitive>"
                "<indexed_triangle_list material=\"m\" polygons=\"1000000\" vertics=\"3\" sub_mesh_density=\"2.5\">"
                "<vertex>0 0 0 1 0 0 0 1 0</vertex><indexed_list>0 1 2 2 1</indexed_list>"
                "<indexed_list2>0 1 2 2 1 0 1</indexed_list2></indexed_triangle_list>",
                "")),
            0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 3u);
  // Kind 2 is a list of lines, two indices each, so ten lines hold 20 indices. Kind 4 is a list of
  // triangles.
  EXPECT_EQ(Record(0)->typePrimitive, 2);
  EXPECT_EQ(Record(0)->indices.GetLength(), 20u);
  EXPECT_EQ(Record(1)->typePrimitive, 4);
  // The file claims a million triangles but gives five indices, which make one whole triangle with
  // two left over. Sub-list slots count from zero while the tags count from one, so indexed_list2
  // fills slot 1: seven integers give two triangles. Slot 0 stays empty because there is no
  // indexed_list1.
  EXPECT_EQ(Record(2)->countPrimitive, 1u);
  EXPECT_EQ(Record(2)->countSubList[1], 2u);
  EXPECT_EQ(Record(2)->countSubList[0], 0u);
  EXPECT_FLOAT_EQ(Record(2)->fpDensity, 2.5f);
}

TEST_F(XMLModelReadTest, ListsAsAttributesOrChildrenAndShortListsZeroFilled) {
  ASSERT_EQ(Read(Model("<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\" vertex=\"1 2 3 4 5 6 7 8 9\""
                       " indexed_list=\"0 1 2\"><uv_map>0.5</uv_map><color_map>FF000001</color_map></indexed_triangle_list>"
                       "<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\"><vertex>1 2 3 4 5 6 7 8 9"
                       "</vertex><indexed_list><![CDATA[0 1 2]]></indexed_list></indexed_triangle_list>")),
            0);
  ASSERT_EQ(model->GetPrimitiveRecordCount(), 2u);
  // Both meshes hold the same numbers, once as attributes and once as child elements with a CDATA
  // index list, and must give the same result. Positions of all meshes share one buffer, so vertex
  // 2 is found by adding 2 to the first position of the record, and it holds 7 8 9.
  for (int32_t i = 0; i < 2; ++i) {
    const S4DFloatVector* p = model->GetPosition(static_cast<uint32_t>(Record(i)->iFirstPosition) + 2);
    EXPECT_EQ(p->x, 7.0f);
    EXPECT_EQ(p->z, 9.0f);
  }
  // One number for three vertices still gives three texture coordinates, with zeros for the
  // missing ones. The single colour word fills only the first half of the first colour.
  ASSERT_EQ(Record(0)->uvs.GetLength(), 3u);
  EXPECT_EQ(Record(0)->uvs[0].x, 0.5f);
  EXPECT_EQ(Record(0)->uvs[2].y, 0.0f);
  ASSERT_EQ(Record(0)->colors.GetLength(), 3u);
  EXPECT_EQ(Record(0)->colors[0].rgbMul, 0xFF000001u);
  EXPECT_EQ(Record(0)->colors[1].rgbAdd, 0u);
}

TEST_F(XMLModelReadTest, BonesLinksFlagsAndDefaults) {
  const std::string bones =
      "<bones>"
      "<bone id=\"a\" flags=\"physics,track_pos\"/><bone id=\"b\" flags=\"physics|track_pos\" parent=\"a\"/>"
      "<bone id=\"c\" flags=\"physics track_pos bogus\" parent=\"nobody\"><ik_parameter/></bone>"
      "<bone id=\"d\" x=\"1\" y=\"2\" z=\"3\"><original_matrix>1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1</original_matrix>"
      "<phys_material attenuation=\"0.5\" ref_id=\"pm\"/><phys_effecive_bones><effecive_bone bone=\"a\" weight=\"0.25\"/>"
      "</phys_effecive_bones></bone>"
      "<bone id=\"dup\" x=\"1\"/><bone id=\"dup\" x=\"2\"/>"
      "<bone id=\"p\" parent=\"q\"/><bone id=\"q\" parent=\"p\"/><bone id=\"self\" parent=\"self\"/><bone/>"
      "<phys_material_palette><phys_material id=\"pm\" hardness=\"0.3\"/></phys_material_palette>"
      "</bones>";
  // The palette comes after the bone that refers to "pm", so this also checks that a reference may
  // stand ahead of its definition.
  ASSERT_EQ(Read("<model>" + bones + "</model>"), 0);
  // Nine bones have an id, counting "dup" twice. The last element has none and is not added.
  EXPECT_EQ(model->GetBoneCount(), 9u);
  for (const char16_t* name : {u"a", u"b", u"c"})
    EXPECT_EQ(model->GetBoneAs(name)->GetBoneFlags(), 0x101u) << static_cast<char>(name[0]);
  // Three outcomes for a parent: a known name links to that bone, no parent attribute hangs the
  // bone under the root bone, and a name that matches nothing leaves it with no parent at all. The
  // last is not treated like a missing attribute.
  EXPECT_EQ(model->GetBoneAs(u"b")->GetParentSpace(), model->GetBoneAs(u"a"));
  EXPECT_EQ(model->GetBoneAs(u"a")->GetParentSpace(), &model->GetRootBone());
  EXPECT_EQ(model->GetBoneAs(u"c")->GetParentSpace(), nullptr);
  // An empty parameter element is enough for the bone to have IK parameters, and they carry these
  // default values.
  const S3DBoneIKParameters* ik = model->GetBoneAs(u"c")->GetIKParameters();
  EXPECT_EQ(ik->weight, 1.0f);
  EXPECT_EQ(ik->minBent, 0.0f);
  EXPECT_EQ(ik->maxBent, 180.0f);
  EXPECT_EQ(ik->flags, 0u);
  S3DModelBoneSpace* d = model->GetBoneAs(u"d");
  // Giving an original matrix sets the bind matrix flag without any flags attribute. The sixteen
  // numbers run row by row, so m[3][1] is the fourteenth one, here 5.
  EXPECT_EQ(d->GetBoneFlags(), S3DModelBoneSpace::flagBindMatrix);
  EXPECT_EQ(d->GetBindMatrix()->m[3][1], 5.0f);
  EXPECT_EQ(d->GetLocalPosition().y, 2.0);
  // What the bone gives itself is kept and the rest stays at the default: attenuation comes from
  // the attribute, shrinkable does not. The referenced material is stored as a name.
  EXPECT_EQ(d->GetPhysicsParameters().attenuation, 0.5);
  EXPECT_EQ(d->GetPhysicsParameters().shrinkable, 0.9);
  EXPECT_EQ(Utf8(d->GetPhysicsMaterialName()), "pm");
  ASSERT_EQ(d->GetEffectiveBoneCount(), 1u);
  EXPECT_EQ(d->GetEffectiveBoneAt(0)->weight, 0.25);
  // Both duplicates are in the table, the later one first.
  uint32_t first = model->GetBoneCount();
  for (uint32_t i = 0; i < model->GetBoneCount(); ++i)
    if (Utf8(SString(model->GetBoneTable().GetTagAt(i))) == "dup" && first == model->GetBoneCount()) first = i;
  ASSERT_LT(first + 1, model->GetBoneCount());
  EXPECT_EQ(model->GetBoneAt(first)->GetLocalPosition().x, 2.0);
  EXPECT_EQ(model->GetBoneAt(first + 1)->GetLocalPosition().x, 1.0);
  // A loop is never closed: of p and q one hangs under the other, never both.
  S3DModelBoneSpace* p = model->GetBoneAs(u"p");
  S3DModelBoneSpace* q = model->GetBoneAs(u"q");
  EXPECT_FALSE(p->GetParentSpace() == q && q->GetParentSpace() == p);
  // A bone naming itself as parent gets none, so walking up the parents cannot circle on it.
  EXPECT_EQ(model->GetBoneAs(u"self")->GetParentSpace(), nullptr);
  ASSERT_NE(model->GetPhysicsMaterialAs(u"pm"), nullptr);
  EXPECT_DOUBLE_EQ(model->GetPhysicsMaterialAs(u"pm")->hardness, 0.3);
  EXPECT_EQ(model->GetPhysicsMaterialAs(u"pm")->elasticity, 0.9);
}

TEST_F(XMLModelReadTest, MorphMeshesGroupsDivisionsAndWeights) {
  const std::string rest =
      "<mesh_group><group_item id=\"g\" first_mesh=\"1\" mesh_count=\"2\" center_x=\"0.5\"/><group_item/>"
      "</mesh_group>"
      "<morph_meshs><mesh id=\"smile\" vertics=\"3\"><vertex>1 0 0</vertex><weight_map>1 0.5</weight_map>"
      "<rel_mesh>0 99 2 </rel_mesh></mesh><mesh vertics=\"3\"/>"
      "<mesh id=\"lie\" vertics=\"1000000000\"><vertex>1 2 3</vertex></mesh></morph_meshs>"
      "<mesh_div><mesh id=\"body\"><morph_entries><entry morph_target=\"z\"/><entry/><entry morph_target=\"a\"/>"
      "</morph_entries><splitted_mesh id=\"part\"><entry morph_target=\"smile\"/></splitted_mesh><splitted_mesh/>"
      "</mesh></mesh_div>"
      "<bones><bone id=\"b\"><weight_maps>"
      "<weight_map target_mesh=\"1\" count=\"3\">0.5 0.25 1</weight_map>"
      "<weight_map target_mesh=\"7\" count=\"3\">1 1 1</weight_map>"
      "<weight_map target_mesh=\"0\" count=\"3\"/>"
      "</weight_maps></bone></bones>";
  // Three equal triangles give meshes 0, 1 and 2, with three vertices each. The entries in the
  // rest refer to them by these numbers, and some of the references are wrong on purpose.
  ASSERT_EQ(Read(Model(Triangle() + Triangle() + Triangle(), rest)), 0);
  const S3DModelBuffer::MeshGroup* g = model->GetMeshGroupAs(u"g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->iFirstMesh, 1u);
  EXPECT_EQ(g->countMesh, 2u);
  EXPECT_EQ(g->centre[0], 0.5);
  // The second group item has no id and is dropped without failing the read.
  EXPECT_EQ(model->GetMeshGroups().GetLength(), 1u);
  const S3DModelBuffer::MorphTarget* smile = model->GetMorphTargetAs(u"smile");
  ASSERT_NE(smile, nullptr);
  // The morph mesh states three vertices but lists one position and two weights. Both arrays are
  // still filled up to three, so an index below countVertex is valid in either.
  EXPECT_EQ(smile->countVertex, 3u);
  EXPECT_EQ(smile->positionDeltas.GetLength(), 3u);
  EXPECT_EQ(smile->weights.GetLength(), 3u);
  EXPECT_EQ(smile->weights[1], 0.5f);
  // The list of meshes was "0 99 2" with a space at the end. Mesh 99 does not exist and is passed
  // over, meshes 0 and 2 take the name, and mesh 1 must not. A name that is not found gives -1.
  EXPECT_EQ(Record(0)->FindMorphTargetName(u"smile"), 0);
  EXPECT_EQ(Record(1)->FindMorphTargetName(u"smile"), -1);
  EXPECT_EQ(Record(2)->FindMorphTargetName(u"smile"), 0);
  // A count far beyond its list is cut to the values present.
  ASSERT_NE(model->GetMorphTargetAs(u"lie"), nullptr);
  EXPECT_EQ(model->GetMorphTargetAs(u"lie")->countVertex, 1u);
  const S3DModelBuffer::MeshDivision* body = model->GetMeshDivisionAs(u"body");
  ASSERT_NE(body, nullptr);
  // Entries without a morph target are dropped, so three entries leave two names. In the same way
  // the split mesh without an id is no member.
  EXPECT_EQ(body->GetNameCount(), 2u);
  ASSERT_EQ(body->GetMemberCount(), 1u);
  EXPECT_EQ(body->GetMemberAt(0)->targetNames.GetLength(), 1u);
  S3DModelBoneSpace* b = model->GetBoneAs(u"b");
  // Weights are asked for by position in the shared buffer, not by vertex number in the mesh, so
  // the first position of mesh 1 is added. Its values are 0.5, 0.25 and 1. The map for mesh 7 has
  // no target and is ignored, and the empty map for mesh 0 leaves zero weight.
  const uint32_t first = static_cast<uint32_t>(Record(1)->iFirstPosition);
  EXPECT_EQ(b->GetWeight(first), 0.5f);
  EXPECT_EQ(b->GetWeight(first + 2), 1.0f);
  EXPECT_EQ(b->GetWeight(static_cast<uint32_t>(Record(0)->iFirstPosition)), 0.0f);
}

TEST_F(XMLModelReadTest, DeepNestingAndHugeTextsAreRefusedOrBounded) {
  std::string deep = "<model><meshs>";
  // The elements are nested 5000 deep and none is closed, so the document is broken as well as
  // deep. Any result but 0 will do; the point is that the read returns.
  for (int i = 0; i < 5000; ++i) deep += "<x>";
  EXPECT_NE(Read(deep), 0);
  Reset();
  // A very long number list: read as far as the counts ask, no further.
  std::string many = "<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"3\"><vertex>";
  // Three vertices need nine numbers and the text holds 200000. The surplus is no error.
  for (int i = 0; i < 200000; ++i) many += "1 ";
  many += "</vertex><indexed_list>0 1 2</indexed_list></indexed_triangle_list>";
  EXPECT_EQ(Read(Model(many)), 0);
  EXPECT_EQ(Record(0)->countVertex, 3u);
}

TEST_F(XMLModelReadTest, ZeroFilledVerticesAreBoundedPerSection) {
  // Each mesh asks for 65536 vertices it does not hold: 16 are allowed, the
  // 17th passes the budget and stops the load.
  std::string meshes;
  // Two meshes more than the sixteen expected, so the test also shows that nothing is added once
  // the load has stopped.
  for (int i = 0; i < 18; ++i)
    meshes += "<indexed_triangle_list material=\"m\" polygons=\"1\" vertics=\"65536\"><vertex>0 0 0</vertex>"
              "<indexed_list>0 1 2</indexed_list></indexed_triangle_list>";
  EXPECT_EQ(Read(Model(meshes)), 1);
  EXPECT_EQ(model->GetPrimitiveRecordCount(), 16u);
  Reset();
  std::string morphs = "<morph_meshs>";
  // Morph meshes treat the same excess differently: instead of stopping the load, the count is cut
  // to what the budget still allows. These have no vertex list at all, so every vertex asked for
  // would be a filled one.
  for (int i = 0; i < 18; ++i) morphs += "<mesh id=\"m" + std::to_string(i) + "\" vertics=\"65536\"/>";
  morphs += "</morph_meshs>";
  ASSERT_EQ(Read("<model>" + morphs + "</model>"), 0);
  uint64_t total = 0;
  for (int i = 0; i < 18; ++i) {
    const SString name(("m" + std::to_string(i)).c_str());
    total += model->GetMorphTargetAs(name.GetString())->countVertex;
  }
  // The eighteen meshes ask for 18 * 65536 = 1179648 vertices, and the counts add up to exactly
  // the budget. Each mesh can still be found by its name, even after the budget has run out.
  EXPECT_EQ(total, S3DStdXMLModelLoader::kZeroFillBudget);
}

TEST_F(XMLModelReadTest, ManyEntriesInFallingNameOrderLoadQuickly) {
  // Each added in file order would move the sorted tables' whole tail.
  const int n = 20000;
  std::string text = "<model><mesh_group>";
  // The document has no meshes and the items give no mesh count, yet the groups are kept: a group
  // is not checked against the meshes on reading.
  for (int i = n; i > 0; --i) text += "<group_item id=\"g" + std::to_string(i) + "\" first_mesh=\"0\"/>";
  text += "</mesh_group><bones>";
  for (int i = n; i > 0; --i)
    text += "<bone id=\"b" + std::to_string(i) + "\" parent=\"b" + std::to_string(i + 1) + "\"/>";
  text += "<phys_material_palette>";
  for (int i = n; i > 0; --i) text += "<phys_material id=\"p" + std::to_string(i) + "\"/>";
  text += "</phys_material_palette></bones></model>";
  ASSERT_EQ(Read(text), 0);
  EXPECT_EQ(model->GetMeshGroups().GetLength(), static_cast<uint32_t>(n));
  EXPECT_EQ(model->GetBoneCount(), static_cast<uint32_t>(n));
  EXPECT_EQ(model->GetPhysicsMaterialCount(), static_cast<uint32_t>(n));
  // Each bone names the one with the next higher number, which stands just before it in the file.
  // The first one written, b20000, names b20001, which does not exist, so it ends without a
  // parent.
  EXPECT_EQ(model->GetBoneAs(u"b1")->GetParentSpace(), model->GetBoneAs(u"b2"));
  EXPECT_EQ(model->GetBoneAs(u"b20000")->GetParentSpace(), nullptr);
}

// A fixed file name in a fresh folder, written through a plain file so
// that texture files land beside it.
class XMLModelFileTest : public HeapBalancedTest {
 protected:
  // The codecs are cleared before the base starts its watch and started after it, and the
  // tear-down clears them before the base ends it. What the start takes is therefore given back
  // inside the watched span.
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
  // The path is widened byte by byte, which is right for ASCII only: a temporary folder with other
  // characters in its path would give a wrong name.
  std::u16string Path(const std::string& name) const {
    const std::string p = dir.Path() + "/" + name;
    return std::u16string(p.begin(), p.end());
  }
  // A file that cannot be opened gives -1, apart from the 0 and 1 of the writer, so a test can
  // tell the two failures apart. The saver comes from the caller because its image format lasts
  // from one save to the next. The file is deleted before the return, so a following Load or Text
  // finds it finished.
  int32_t Save(S3DModelBuffer* m, S3DStdXMLModelSaver& saver, const std::string& name = "model.xmlmdf") {
    MSystem::SFile* file = MSystem::SFile::NewOpen(Path(name).c_str(), 0x85);
    if (!file) return -1;
    const int32_t result = saver.WriteModel(file, m);
    delete file;
    return result;
  }
  // Opening through a file on disk gives the reader a folder in which to look for the texture
  // files. As in Save, -1 means that the file did not open.
  int32_t Load(S3DModelBuffer* m, const std::string& name = "model.xmlmdf") {
    MSystem::SFile* file = MSystem::SFile::NewOpen(Path(name).c_str(), 0x12);
    if (!file) return -1;
    S3DStdXMLModelLoader loader;
    const int32_t result = loader.ReadModel(m, file);
    delete file;
    return result;
  }
  // Read in binary so that line ends are not translated and two documents can be compared byte for
  // byte.
  std::string Text(const std::string& name = "model.xmlmdf") const {
    std::ifstream in(dir.Path() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir.Path() + "/" + name); }
  static MGLImage* Image(int32_t w, int32_t h) {
    auto* image = new MGLImage;
    EXPECT_EQ(image->CreateImage(w, h, 0x4000001, 32, 0), 0);
    return image;
  }
  static S3DMaterial* Material(S3DModelBuffer* m, const char16_t* name) {
    auto* material = new S3DMaterial;
    EXPECT_EQ(m->GetMaterialLibrary().AddNewMaterialAs(name, material), 0);
    return material;
  }
  // The x offset marks the mesh, so that after a round trip the first position tells which one it
  // was. The function returns nothing because ASSERT_EQ needs that, and a failure leaves only this
  // helper, not the calling test.
  static void Triangle(S3DModelBuffer* m, S3DMaterial* material, float x) {
    const S4DFloatVector p[3] = {{x, 0, 0, 0}, {x + 1, 0, 0, 0}, {x, 1, 0, 0}};
    const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const uint32_t index[3] = {0, 1, 2};
    ASSERT_EQ(m->AddIndexedTriangleList(material, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
  }
  // Putting a bone in the model's table and hanging it under a parent are separate steps. Without
  // a parent the bone is still found by name but stands outside the tree.
  static S3DModelBoneSpace* Bone(S3DModelBuffer* m, const char16_t* name, S3DScene::Space* parent) {
    auto* bone = new S3DModelBoneSpace;
    m->AddBoneAs(name, bone);
    bone->SetOwnerModel(m);
    if (parent) {
      parent->AddSpace(bone);
    }
    return bone;
  }
  TempDir dir;
};

TEST_F(XMLModelFileTest, TextureFilesAreNamedInsideTheFolder) {
  // "Skin" and "skin" fall to the same lower-case name, so the second gets a number. In the other
  // two the leading dots go and separators and colons become underscores: "../../up" turns into
  // "_.._up", which cannot leave the folder.
  S3DModelBuffer model;
  for (const char16_t* name : {u"Skin", u"skin", u"..\\a:b", u"../../up"})
    ASSERT_EQ(model.GetTextureLibrary().AddNewTextureAs(name, Image(2, 2)), 0);
  ASSERT_EQ(model.GetTextureLibrary().AddTextureAs(u"empty", nullptr), 0);  // an entry without image
  S3DStdXMLModelSaver saver;
  ASSERT_EQ(Save(&model, saver), 0);
  EXPECT_EQ(Text().find("id=\"empty\""), std::string::npos);
  for (const char* name : {"skin.zri", "skin1.zri", "_a_b.zri", "_.._up.zri"}) EXPECT_TRUE(Exists(name)) << name;
  // Four textures and the document make five files, so the entry without an image left no file
  // either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 5);
  S3DModelBuffer back;
  ASSERT_EQ(Load(&back), 0);
  EXPECT_EQ(back.GetTextureLibrary().GetOwnTextureCount(), 4u);
  // The changed name is used for the file only. The document keeps the original name as id, so the
  // texture is found under it again.
  ASSERT_NE(back.GetTextureLibrary().GetTextureAs(u"..\\a:b", true), nullptr);

  // A missing texture file fails the read with 1.
  std::filesystem::remove(dir.Path() + "/skin1.zri");
  S3DModelBuffer missing;
  EXPECT_EQ(Load(&missing), 1);
}

TEST_F(XMLModelFileTest, SetImageFormatRules) {
  S3DStdXMLModelSaver saver;
  EXPECT_TRUE(saver.IsSupportedMimeType(u"Application/X-XMLMDF"));
  EXPECT_FALSE(saver.IsSupportedMimeType(nullptr));
  // A missing dot is put in front of the extension, an empty one stays empty, and null counts as
  // empty. A slash becomes an underscore after the dot is added, so "/../x" ends as "._.._x" and
  // cannot lead into another folder.
  const struct {
    const char16_t* mime;
    const char16_t* extension;
    const char* mimeOut;
    const char* extensionOut;
  } cases[] = {{u"image/png", u"png", "image/png", ".png"},
               {u"image/jpeg", u".jpg", "image/jpeg", ".jpg"},
               {nullptr, nullptr, "", ""},
               {u"image/png", u"/../x", "image/png", "._.._x"},
               {u"image/x-zri", u"", "image/x-zri", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(saver.SetImageFormat(c.mime, c.extension, nullptr), 0);
    EXPECT_EQ(Utf8(saver.GetImageMimeType()), c.mimeOut);
    EXPECT_EQ(Utf8(saver.GetImageExtension()), c.extensionOut);
  }
  // No extension: the texture file is the bare name.
  S3DModelBuffer model;
  ASSERT_EQ(model.GetTextureLibrary().AddNewTextureAs(u"T", Image(1, 1)), 0);
  // The saver still has the format of the last row above, the zri type with an empty extension.
  // The texture "T" is therefore stored as plain "t".
  ASSERT_EQ(Save(&model, saver), 0);
  EXPECT_TRUE(Exists("t"));
  // A type no encoder takes fails the save.
  saver.SetImageFormat(u"image/x-nothing", u".bin", nullptr);
  EXPECT_EQ(Save(&model, saver, "other.xmlmdf"), 1);
}

TEST_F(XMLModelFileTest, MeshesTheReaderCannotTakeAreLeftOutAndIndicesRenumbered) {
  S3DModelBuffer model;
  S3DMaterial* m = Material(&model, u"m");
  S3DMaterial stray;  // in no library
  // Meshes 1 and 3 will be left out, one for its material without a library name and one for its
  // kind. Meshes 0, 2 and 4 remain and become 0, 1 and 2 in the file, and each reference below has
  // to follow that.
  Triangle(&model, m, 0);
  Triangle(&model, &stray, 10);
  Triangle(&model, m, 20);
  {
    const S4DFloatVector p[3] = {};
    const uint32_t index[4] = {0, 1, 1, 2};
    ASSERT_EQ(model.AddIndexedPrimitive(m, 0, 3, 4, 3, p, nullptr, nullptr, nullptr, index), 0);  // kind 3
  }
  Triangle(&model, m, 30);
  ASSERT_EQ(model.GetPrimitiveRecordCount(), 5u);
  const auto group = [&](const char16_t* name, uint32_t first, uint32_t count) {
    auto* g = new S3DModelBuffer::MeshGroup;
    g->iFirstMesh = first;
    g->countMesh = count;
    model.AddMeshGroupAs(name, g);
  };
  // "all" shrinks from five meshes to three. "stray" covers only a mesh that is left out, so the
  // group goes too. "tail" covered 2 to 4, of which 2 and 4 stay, so it becomes first mesh 1 with
  // count 2.
  group(u"all", 0, 5);
  group(u"stray", 1, 1);
  group(u"tail", 2, 3);
  auto* target = new S3DModelBuffer::MorphTarget;
  target->countVertex = 3;
  model.AddMorphTargetAs(u"t", target);
  for (int32_t i : {1, 4}) model.GetPrimitiveRecord(i)->morphTargetNames.Add(new SString(u"t"));
  S3DModelBoneSpace* bone = Bone(&model, u"b", &model.GetRootBone());
  // Five meshes of three vertices take 15 weights. Index 4 is the second vertex of mesh 1, and
  // index 13 = 4 * 3 + 1 is the second vertex of mesh 4.
  std::vector<float> weights(15, 0.0f);
  weights[4] = 1.0f;   // mesh 1, left out
  weights[13] = 0.5f;  // mesh 4
  bone->SetWeightMap(&model, 0, 0, 15, weights.data());

  S3DStdXMLModelSaver saver;
  ASSERT_EQ(Save(&model, saver), 0);
  S3DModelBuffer back;
  ASSERT_EQ(Load(&back), 0);
  ASSERT_EQ(back.GetPrimitiveRecordCount(), 3u);
  // The meshes were made with x = 0, 10, 20 and 30, so 30 proves that the third mesh read back is
  // the old mesh 4.
  EXPECT_EQ(back.GetPosition(static_cast<uint32_t>(back.GetPrimitiveRecord(2)->iFirstPosition))->x, 30.0f);
  ASSERT_NE(back.GetMeshGroupAs(u"all"), nullptr);
  EXPECT_EQ(back.GetMeshGroupAs(u"all")->countMesh, 3u);
  EXPECT_EQ(back.GetMeshGroupAs(u"stray"), nullptr);
  EXPECT_EQ(back.GetMeshGroupAs(u"tail")->iFirstMesh, 1u);
  EXPECT_EQ(back.GetMeshGroupAs(u"tail")->countMesh, 2u);
  // The morph name was on meshes 1 and 4. It must come back on mesh 2 alone, not on the mesh that
  // moved into the place of the one left out.
  EXPECT_EQ(back.GetPrimitiveRecord(0)->FindMorphTargetName(u"t"), -1);
  EXPECT_EQ(back.GetPrimitiveRecord(2)->FindMorphTargetName(u"t"), 0);
  S3DModelBoneSpace* b = back.GetBoneAs(u"b");
  ASSERT_NE(b, nullptr);
  const uint32_t last = static_cast<uint32_t>(back.GetPrimitiveRecord(2)->iFirstPosition);
  EXPECT_EQ(b->GetWeight(last + 1), 0.5f);
  uint32_t bindings = 0;
  b->GetBindings(bindings);
  // The weight on the dropped mesh must not end up on another one, and meshes with only zero
  // weights get no map. One binding is all that remains.
  EXPECT_EQ(bindings, 1u);
}

TEST_F(XMLModelFileTest, WriterChoicesForStripsWeightsAndPhysicsOnly) {
  S3DModelBuffer model;
  S3DMaterial* m = Material(&model, u"m");
  const S4DFloatVector p[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  // The strip is mesh 0 with four vertices and the triangle is mesh 1 with three, so seven weights
  // cover both. Weight 5 is then the second vertex of the triangle.
  ASSERT_EQ(model.AddTriangleStrip(m, 0, 2, p, nullptr, nullptr, nullptr), 0);
  Triangle(&model, m, 5);
  S3DModelBoneSpace* physics = Bone(&model, u"phys", &model.GetRootBone());
  physics->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
  S3DModelBoneSpace* plain = Bone(&model, u"plain", physics);
  std::vector<float> w(7, 0.0f);
  w[5] = 1.0f;
  plain->SetWeightMap(&model, 0, 0, 7, w.data());
  physics->SetWeightMap(&model, 0, 0, 7, w.data());
  physics->SetMeshMatrices(0, S4DFloatMatrix(), S4DFloatMatrix());  // all-zero weights for the strip

  S3DStdXMLModelSaver saver;
  ASSERT_EQ(Save(&model, saver), 0);
  const std::string text = Text();
  const size_t strip = text.find("<triangle_strip");
  ASSERT_NE(strip, std::string::npos);
  // Cut to the strip's own element, because the triangle list after it does have normals and
  // indices. The tag already tells the kind, so a strip carries no primitive_type.
  const std::string stripText = text.substr(strip, text.find("</triangle_strip>") - strip);
  EXPECT_EQ(stripText.find("primitive_type"), std::string::npos);
  EXPECT_EQ(stripText.find("indexed_list"), std::string::npos);
  EXPECT_EQ(stripText.find("<normal"), std::string::npos);
  EXPECT_NE(text.find("parent=\"phys\""), std::string::npos);
  // One weight map per bone: the strip's weights are all zero.
  size_t maps = 0;
  // The space after the name keeps the enclosing weight_maps element out of the count.
  for (size_t at = text.find("<weight_map "); at != std::string::npos; at = text.find("<weight_map ", at + 1)) ++maps;
  EXPECT_EQ(maps, 2u);
  // These sections are written even when they hold nothing. The meta information is not, since
  // this model has none.
  for (const char* section : {"<textures", "<materials", "<meshs", "<mesh_group", "<morph_meshs", "<mesh_div",
                              "<bones", "<markers", "<poses", "<extensions"})
    EXPECT_NE(text.find(section), std::string::npos) << section;
  EXPECT_EQ(text.find("<meta_info"), std::string::npos);

  SXMLDocument bones;
  bones.SetTag(u"bones");
  // The last argument, 1, limits the output to bones with the physics flag and drops their weight
  // maps too. The bone "phys" does have weights, so their absence comes from the argument.
  ASSERT_EQ(saver.WriteBones(&bones, &model, 1), 0);
  SString out;
  bones.WriteToString(out);
  const std::string physicsOnly = Utf8(out);
  EXPECT_NE(physicsOnly.find("id=\"phys\""), std::string::npos);
  EXPECT_EQ(physicsOnly.find("id=\"plain\""), std::string::npos);
  EXPECT_EQ(physicsOnly.find("weight_maps"), std::string::npos);
}

TEST_F(XMLModelFileTest, AFailedDocumentWriteIsReported) {
  S3DModelBuffer model;
  Triangle(&model, Material(&model, u"m"), 0);
  test_support::MemoryFile file;
  // The document is longer than 100 bytes, so the write runs short. The null arguments below must
  // also give 1 instead of being followed.
  file.capacity = 100;
  S3DStdXMLModelSaver saver;
  EXPECT_EQ(saver.WriteModel(&file, &model), 1);
  EXPECT_EQ(saver.WriteModel(nullptr, &model), 1);
  EXPECT_EQ(saver.WriteModel(&file, nullptr), 1);
  S3DStdXMLModelLoader loader;
  EXPECT_EQ(loader.ReadModel(nullptr, &file), 1);
  EXPECT_EQ(loader.ReadModel(&model, nullptr), 1);
}

// A model holding some of everything.
void BuildFullModel(S3DModelBuffer& model, S3DMaterial*& material) {
  ASSERT_EQ(model.GetTextureLibrary().AddNewTextureAs(u"Albedo", [] {
    auto* image = new MGLImage;
    image->CreateImage(4, 2, 0x4000001, 32, 0);
    return image;
  }()), 0);
  // The material goes back through a reference because a function using ASSERT_EQ can return no
  // value. The model's library holds it, so it must not be used after the model is gone.
  material = new S3DMaterial;
  ASSERT_EQ(model.GetMaterialLibrary().AddNewMaterialAs(u"mat", material), 0);
  // Values that are not exact in binary, very small or very large, so that a writer with too few
  // digits would fail the exact comparison later. The colours below mix words with and without a
  // top byte for the same reason.
  const S4DFloatVector p[4] = {{0.1f, 0.2f, 0.3f, 0}, {1e-7f, -2.5e6f, 3, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  const S4DFloatVector n[4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}};
  const S2DFloatVector uv[4] = {{0, 0}, {1, 0}, {0.333333f, 1}, {1, 1}};
  const S3DColor colours[4] = {{0x80FF0000u, 0x00000010u}, {0xFFFFFFFFu, 0}, {0x123456u, 0x01000000u}, {0, 0}};
  const uint32_t index[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(model.AddIndexedTriangleList(material, 0, 2, 4, p, n, uv, colours, index), 0);
  // Two words for each of the four vertices. They are bit patterns of floats, such as 0x3F800000
  // for 1.0, and are compared later as raw memory.
  const uint32_t words[8] = {0x3F800000u, 0x40000000u, 0, 0xBF800000u, 0x3E800000u, 0, 0x40400000u, 0x41200000u};
  model.SetExtendVertexAttribute(0, 2, 4, words);
  const uint32_t sub[3] = {0, 1, 2};
  // This puts one triangle into sub-list slot 2 of mesh 0, leaving the slots before it empty. The
  // slot number has to survive, not only the content.
  model.UpdateSubIndexedTriangleList(0, 2, 0, 1, sub);
  model.SetSubMeshDensity(0, 2.5f, 0xFFFFFFFFu);
  ASSERT_EQ(model.AddTriangleStrip(material, 0, 2, p, n, uv, nullptr), 0);
  const uint32_t lines[4] = {0, 1, 1, 2};
  ASSERT_EQ(model.AddIndexedPrimitive(material, 0, 2, 4, 3, p, nullptr, nullptr, nullptr, lines), 0);

  auto* group = new S3DModelBuffer::MeshGroup;
  group->iFirstMesh = 1;
  group->countMesh = 2;
  group->centre[1] = -4.5;
  model.AddMeshGroupAs(u"legs", group);
  auto* target = new S3DModelBuffer::MorphTarget;
  // The vertex count and the lengths of both arrays are set separately and must agree. The values
  // are multiples of 0.25 and 0.5, which floats hold exactly.
  target->countVertex = 4;
  target->positionDeltas.SetLength(4);
  target->weights.SetLength(4);
  for (uint32_t i = 0; i < 4; ++i) {
    target->positionDeltas[i] = S4DFloatVector{0.5f * i, 0, 0, 0};
    target->weights[i] = 0.25f * i;
  }
  model.AddMorphTargetAs(u"smile", target);
  model.GetPrimitiveRecord(0)->morphTargetNames.Add(new SString(u"smile"));
  auto* division = new S3DModelBuffer::MeshDivision;
  division->AddName(u"smile");
  division->AddMember(u"face")->targetNames.Add(new SString(u"smile"));
  model.AddMeshDivisionAs(u"head", division);

  // Both bones are put in the table and then linked, root under the model's root bone and arm
  // under root, so the file has to carry a chain of two levels.
  auto* root = new S3DModelBoneSpace;
  model.AddBoneAs(u"root", root);
  root->SetOwnerModel(&model);
  model.GetRootBone().AddSpace(root);
  auto* arm = new S3DModelBoneSpace;
  model.AddBoneAs(u"arm", arm);
  arm->SetOwnerModel(&model);
  root->AddSpace(arm);
  arm->SetLocalPosition(S3DVector{1, 2, 3});
  arm->SetBoneHandle(S3DVector{0, 0.5, 0});
  arm->SetBoneFlags(S3DModelBoneSpace::flagPhysics | S3DModelBoneSpace::flagTrackPosition |
                    S3DModelBoneSpace::flagBindMatrix);
  S4DFloatMatrix bind;
  bind.m[3][0] = 7;
  arm->SetBindMatrix(bind);
  S3DBoneIKParameters ik;
  ik.flags = S3DBoneIKParameters::flagMaxBent | S3DBoneIKParameters::flagTerminate;
  ik.weight = 0.5f;
  ik.maxBent = 90;
  ik.bendDirection[2] = 1;
  arm->SetIKParameters(ik);
  S3DBonePhysicsParameters physics;
  physics.hardness = 0.7;
  physics.ex_flags1 = 0x10005;
  arm->SetPhysicsParameters(physics);
  arm->SetPhysicsMaterialName(u"soft");
  arm->AddEffectiveBone(u"root", 0.75);
  model.AddPhysicsMaterialAs(u"soft", new S3DModelBuffer::PhysicsMaterial(physics));
  // Sparse over mesh 0 and dense over the strip.
  std::vector<float> w(8, 0.0f);
  w[1] = 0.5f;
  for (uint32_t i = 4; i < 8; ++i) w[i] = 0.125f * i;
  arm->SetWeightMap(&model, 0, 0, 8, w.data());
  S4DFloatMatrix inverse;
  inverse.m[0][1] = 0.5f;
  arm->SetMeshMatrices(0, inverse, S4DFloatMatrix());

  SXMLDocument markers;
  ASSERT_EQ(markers.ParseText(u"<markers><collider id=\"hit\" shape=\"tube\" radius=\"2.5\" ref_bone=\"arm\"/></markers>",
                              nullptr), 0);
  // The text is parsed as a document of its own, so the markers element is a child of it and has
  // to be fetched before the model can read it.
  model.ReadMarkersXML(*markers.GetChildTag(SXMLDocument::tagElement, u"markers"));
  ASSERT_EQ(model.GetMetaInfo().ParseText(u"<meta_info><author name=\"me\"/></meta_info>", nullptr), 0);
  ASSERT_EQ(model.GetSceneElement().ParseText(u"<scene><light kind=\"sun\"/></scene>", nullptr), 0);
}

TEST_F(XMLModelFileTest, AWholeModelSurvivesWritingAndReading) {
  S3DModelBuffer model;
  S3DMaterial* material = nullptr;
  BuildFullModel(model, material);
  S3DStdXMLModelSaver saver;
  ASSERT_EQ(Save(&model, saver), 0);
  S3DModelBuffer back;
  ASSERT_EQ(Load(&back), 0);

  EXPECT_NE(back.GetTextureLibrary().GetTextureAs(u"Albedo", true), nullptr);
  ASSERT_NE(back.GetMaterialLibrary().GetMaterialAs(u"mat", true), nullptr);
  ASSERT_EQ(back.GetPrimitiveRecordCount(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    const auto* a = model.GetPrimitiveRecord(i);
    const auto* b = back.GetPrimitiveRecord(i);
    EXPECT_EQ(a->typePrimitive, b->typePrimitive) << i;
    EXPECT_EQ(a->countPrimitive, b->countPrimitive) << i;
    EXPECT_EQ(a->countVertex, b->countVertex) << i;
    // The material must be the one in the library of the model just read, found by name. A pointer
    // into the old model would be wrong.
    EXPECT_EQ(b->pMaterial, back.GetMaterialLibrary().GetMaterialAs(u"mat", true)) << i;
    for (uint32_t v = 0; v < a->countVertex; ++v) {
      const S4DFloatVector* pa = model.GetPosition(static_cast<uint32_t>(a->iFirstPosition) + v);
      const S4DFloatVector* pb = back.GetPosition(static_cast<uint32_t>(b->iFirstPosition) + v);
      // Nine significant digits hold every float.
      EXPECT_EQ(pa->x, pb->x) << i << "," << v;
      EXPECT_EQ(pa->y, pb->y) << i << "," << v;
      EXPECT_EQ(pa->z, pb->z) << i << "," << v;
    }
    // The strip has no indices, so this also checks that none are made up for it on reading.
    EXPECT_EQ(a->indices.GetLength(), b->indices.GetLength()) << i;
    EXPECT_EQ(Values(a->indices), Values(b->indices)) << i;
    EXPECT_EQ(a->uvs.GetLength(), b->uvs.GetLength()) << i;
    EXPECT_EQ(a->colors.GetLength(), b->colors.GetLength()) << i;
  }
  const auto* a = model.GetPrimitiveRecord(0);
  const auto* b = back.GetPrimitiveRecord(0);
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(a->colors[v].rgbMul, b->colors[v].rgbMul) << v;  // alpha kept
    EXPECT_EQ(a->colors[v].rgbAdd, b->colors[v].rgbAdd) << v;
    EXPECT_EQ(a->uvs[v].x, b->uvs[v].x) << v;
  }
  EXPECT_EQ(b->countExtendAttribute, 2u);
  ASSERT_EQ(b->extendAttributes.GetLength(), 8u);
  // Eight words are 32 bytes. Comparing bits instead of floats catches changes that would compare
  // as equal, such as a lost sign of zero.
  EXPECT_EQ(std::memcmp(a->extendAttributes.GetData(), b->extendAttributes.GetData(), 32), 0);
  EXPECT_EQ(b->countSubList[2], 1u);
  EXPECT_EQ(b->fpDensity, 2.5f);
  EXPECT_EQ(back.GetPrimitiveRecord(2)->indices.GetLength(), 4u);

  ASSERT_NE(back.GetMeshGroupAs(u"legs"), nullptr);
  EXPECT_EQ(back.GetMeshGroupAs(u"legs")->iFirstMesh, 1u);
  EXPECT_EQ(back.GetMeshGroupAs(u"legs")->centre[1], -4.5);
  const S3DModelBuffer::MorphTarget* smile = back.GetMorphTargetAs(u"smile");
  ASSERT_NE(smile, nullptr);
  EXPECT_EQ(smile->positionDeltas[3].x, 1.5f);
  EXPECT_EQ(smile->weights[2], 0.5f);
  EXPECT_EQ(b->FindMorphTargetName(u"smile"), 0);
  ASSERT_NE(back.GetMeshDivisionAs(u"head"), nullptr);
  EXPECT_EQ(back.GetMeshDivisionAs(u"head")->GetMemberCount(), 1u);

  S3DModelBoneSpace* arm = back.GetBoneAs(u"arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->GetParentSpace(), back.GetBoneAs(u"root"));
  EXPECT_EQ(back.GetBoneAs(u"root")->GetParentSpace(), &back.GetRootBone());
  EXPECT_EQ(arm->GetBoneFlags(), model.GetBoneAs(u"arm")->GetBoneFlags());
  EXPECT_EQ(arm->GetLocalPosition().z, 3.0);
  EXPECT_EQ(arm->GetBoneHandle().y, 0.5);
  EXPECT_EQ(arm->GetBindMatrix()->m[3][0], 7.0f);
  // The maximum bend and terminate flags together make 0x8002.
  EXPECT_EQ(arm->GetIKParameters()->flags, 0x8002u);
  EXPECT_EQ(arm->GetIKParameters()->maxBent, 90.0f);
  EXPECT_DOUBLE_EQ(arm->GetPhysicsParameters().hardness, 0.7);
  EXPECT_EQ(arm->GetPhysicsParameters().ex_flags1, 0x10005u);
  EXPECT_EQ(Utf8(arm->GetPhysicsMaterialName()), "soft");
  ASSERT_EQ(arm->GetEffectiveBoneCount(), 1u);
  EXPECT_DOUBLE_EQ(arm->GetEffectiveBoneAt(0)->weight, 0.75);
  ASSERT_NE(back.GetPhysicsMaterialAs(u"soft"), nullptr);
  EXPECT_DOUBLE_EQ(back.GetPhysicsMaterialAs(u"soft")->hardness, 0.7);
  // Positions of mesh 0 and the strip follow each other in the buffer, so eight steps from the
  // start of mesh 0 run through both weight maps.
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(arm->GetWeight(static_cast<uint32_t>(b->iFirstPosition) + i),
              model.GetBoneAs(u"arm")->GetWeight(static_cast<uint32_t>(a->iFirstPosition) + i))
        << i;
  uint32_t count = 0;
  const S3DBoneMeshBinding* bindings = arm->GetBindings(count);
  ASSERT_GE(count, 1u);
  EXPECT_EQ(bindings[0].matrix1.m[0][1], 0.5f);

  ASSERT_EQ(back.GetMarkerCount(), 1u);
  // The words in the file are turned into numbers: a collider has type 3 and a tube has shape 2.
  EXPECT_EQ(back.GetMarkerAt(0)->type, 3);
  EXPECT_EQ(back.GetMarkerAt(0)->shape, 2);
  EXPECT_EQ(back.GetMarkerAt(0)->radius, 2.5f);
  SString meta, scene;
  back.GetMetaInfo().WriteToString(meta);
  back.GetSceneElement().WriteToString(scene);
  EXPECT_NE(Utf8(meta).find("name=\"me\""), std::string::npos);
  EXPECT_NE(Utf8(scene).find("kind=\"sun\""), std::string::npos);

  // Written again, the document is the same text but for the texture
  // file's name, which now exists.
  ASSERT_EQ(Save(&back, saver, "again.xmlmdf"), 0);
  std::string again = Text("again.xmlmdf");
  const size_t at = again.find("albedo1.zri");
  ASSERT_NE(at, std::string::npos);
  // "albedo" has six letters, so the added digit stands at offset 6. With it removed, both
  // documents must match byte for byte, which shows that reading lost nothing the writer puts out.
  again.erase(at + 6, 1);
  EXPECT_EQ(again, Text());
}

TEST_F(XMLModelFileTest, CutOrCorruptedDocumentsNeverCrash) {
  S3DModelBuffer model;
  S3DMaterial* material = nullptr;
  BuildFullModel(model, material);
  S3DStdXMLModelSaver saver;
  ASSERT_EQ(Save(&model, saver), 0);
  const std::string text = Text();
  // A fixed seed and a simple generator give the same damage on every run, so a failure can be
  // repeated.
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  // The step spreads about 300 positions over the document, and the added 1 keeps it above zero
  // for a short text. At each position the document is cut off there once, and once kept whole
  // with that byte replaced.
  for (size_t cut = 0; cut < text.size(); cut += 1 + text.size() / 300) {
    for (int flip = 0; flip < 2; ++flip) {
      std::string damaged = text.substr(0, flip ? text.size() : cut);
      if (flip) damaged[cut] = static_cast<char>(next() >> 24);
      {
        // The stream closes at the end of this block, so the damaged text is complete on disk
        // before it is loaded.
        std::ofstream out(dir.Path() + "/bad.xmlmdf", std::ios::binary | std::ios::trunc);
        out << damaged;
      }
      S3DModelBuffer back;
      const int32_t result = Load(&back, "bad.xmlmdf");
      // Damage may leave a document that can still be read, so 0 is as good as 1. The -1 of a file
      // that did not open is not accepted, because then nothing would have been tested.
      EXPECT_TRUE(result == 0 || result == 1) << cut;
    }
  }
}

}  // namespace
}  // namespace MirelGL
