// Hostile values in procedure options: names outside the BMP, lone
// surrogates, Shift-JIS trail-byte characters and markup characters in
// source names, extreme seeds and counts, NaN and infinities in every
// floating option. Written and read back through a composer, each
// procedure comes back with equal values; run, no NaN reaches a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_composition_baker_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_procedure_hostile_values_test {

using namespace procedure_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Source names no document should break: a surrogate pair, markup, a
// Shift-JIS trail byte of 0x5C (表, ソ, 能) and spaces at both ends.
const char16_t* const kHostileNames[] = {u"\U00020BB7\U0001F600画像", u"a\"<&>'b", u"表ソ能", u"  spaced  "};

struct Case {
  const char* name;
  std::function<Made()> make;
};

const Case kCases[] = {
    {"atlas, every source named",
     [] {
       using A = S3DResourceAtlasTextureProc;
       auto* a = new A;
       a->SetInteger(A::propRefCount, SceneLimits::kMaxProcedureReferences);
       for (uint32_t i = 0; i < uint32_t(SceneLimits::kMaxProcedureReferences); ++i)
         a->SetString(A::propHead + i, kHostileNames[i % std::size(kHostileNames)]);
       a->SetInteger(A::propInitWidth, std::numeric_limits<int32_t>::max());
       a->SetInteger(A::propInitHeight, std::numeric_limits<int32_t>::min());
       return Parts(a);
     }},
    {"builder",
     [] {
       using B = S3DRsrc3DTextureBuilderProc;
       auto* b = new B;
       b->SetInteger(B::propRefCount, 3);
       for (uint32_t i = 0; i < 3; ++i) b->SetString(B::propHead + i, kHostileNames[i]);
       return Parts(b);
     }},
    {"perlin, extreme seed and levels",
     [] {
       using P = S3DRsrcImagePerlinProc;
       auto* p = new P;
       p->SetInteger(P::propSeed, std::numeric_limits<int32_t>::min());
       p->SetScalar(P::propLowLevel, -kInf);
       p->SetScalar(P::propHighLevel, kInf);
       p->SetScalar(P::propAlpha0, 1e300);
       p->SetScalar(P::propAlpha3, -1e300);
       p->SetScalar(P::propColorPos1, -0.0);
       p->SetScalar(P::propColorPos2, 1e-300);
       p->SetVector(P::propColor1, S3DVector{1e300, -1e300, 255.5});
       return Parts(p);
     }},
    {"repeater",
     [] {
       using R = S3DRsrcImageRepeaterProc;
       auto* r = new R;
       r->SetString(R::propSource, kHostileNames[0]);
       r->SetInteger(R::propXRepeat, std::numeric_limits<int32_t>::min());
       r->SetInteger(R::propYRepeat, std::numeric_limits<int32_t>::max());
       return Parts(r);
     }},
    {"inverter",
     [] {
       using I = S3DRsrcImageNormalInverseProc;
       auto* i = new I;
       i->SetString(I::propSource, kHostileNames[1]);
       return Parts(i);
     }},
    {"bump, huge height",
     [] {
       using B = S3DRsrcImageBumpNormalProc;
       auto* b = new B;
       b->SetString(B::propSource, kHostileNames[2]);
       b->SetScalar(B::propHeight, -1e300);
       return Parts(b);
     }},
    {"baker, infinite transform",
     [] {
       using K = S3DResourceCompositionBakerProc;
       auto* k = new K;
       k->SetString(K::propComposition, kHostileNames[3]);
       k->SetMatrix(K::propRotation, S3DMatrix(kInf, -kInf, 1e300, 0, 1, 0, 0, 0, -1e-300));
       k->SetVector(K::propZoom, S3DVector{kInf, 0.0, -kInf});
       k->SetVector(K::propCenter, S3DVector{1e300, -1e300, 0.0});
       return Parts(k);
     }},
};

// Writes the procedure's options into a document as text and reads it
// back through a composer: the values must be the same.
TEST(ProcedureHostileValues, WrittenAndReadBackTheValuesAreEqual) {
  const uint32_t before = HeapBlocks();
  for (const Case& c : kCases) {
    const Made made = c.make();
    MSystem::SXMLDocument options;
    options.SetTag(u"options");
    made.procedure->WriteOptions(options);
    MSystem::SXMLDocument scene;
    scene.SetTag(u"scene");
    MSystem::SXMLDocument* assets = new MSystem::SXMLDocument;
    assets->SetTag(u"assets");
    MSystem::SXMLDocument* image = new MSystem::SXMLDocument;
    image->SetTag(u"image");
    image->SetAttrString(u"id", u"made");
    auto* copy = new MSystem::SXMLDocument(options);
    image->AddChild(copy);
    assets->AddChild(image);
    scene.AddChild(assets);
    MSystem::SString text;
    ASSERT_EQ(scene.WriteToString(text), 0) << c.name;
    ASSERT_NO_FATAL_FAILURE(ExpectReadBackEqual(text.GetString(), made, c.name));
    delete made.procedure;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Made by class name through the object factory (the other way a
// document's procedure comes to life), each class is the whole object:
// its controller part reads a hostile element, writes it back equal to a
// keyword-made procedure that read the same, and a deletion through the
// factory's root frees all of it.
TEST(ProcedureHostileValues, ClassNameAndKeywordMadeProceduresReadAlike) {
  struct Case {
    const char16_t* className;
    const char16_t* keyword;
  };
  const Case cases[] = {
      {u"MirelGL::S3DResourceAtlasTextureProc", u"atlas_texture"},
      {u"MirelGL::S3DRsrc3DTextureBuilderProc", u"texture3d_builder"},
      {u"MirelGL::S3DRsrcImagePerlinProc", u"perlin_image"},
      {u"MirelGL::S3DRsrcImageRepeaterProc", u"image_rep"},
      {u"MirelGL::S3DRsrcImageNormalInverseProc", u"image_inverser"},
      {u"MirelGL::S3DRsrcImageBumpNormalProc", u"bump_normal"},
      {u"MirelGL::S3DResourceCompositionBakerProc", u"comp_baker"},
  };
  const std::u16string element =
      u"<options><ref_count value=\"-5\"/><ref_image7 value=\"\U0001F600\"/><ref_count value=\"9\"/>"
      u"<ref_image value=\"表\"/><width value=\"99999999999\"/><depth value=\"-1\"/>"
      u"<random_seek value=\"-2147483648\"/><low_level value=\"nan\"/><height value=\"1e999\"/>"
      u"<x_repeat value=\"0x10\"/><zoom value=\"1 2\"/><rotation value=\"\"/><center value=\"1 2 3 4\"/>"
      u"<channel0 value=\"yes\"/><mipmap value=\"true\"/><ref_composition value=\"\U00020BB7\"/></options>";
  MSystem::SXMLDocument options;
  ASSERT_EQ(options.ParseText(element.c_str(), nullptr), 0);
  const MSystem::SXMLDocument* root = options.GetChildTag(MSystem::SXMLDocument::tagElement, u"options");
  ASSERT_NE(root, nullptr);
  const uint32_t before = HeapBlocks();
  for (const Case& c : cases) {
    ZSLObject* object = MGLObject::CreateObjectByName(c.className);
    ASSERT_NE(object, nullptr) << Text(c.className).size();
    auto* byName = zsl_cast<S3DSceneComposer::ResourceProcedure>(object);
    auto* byNameController = zsl_cast<S3DSceneComposer::Controller>(object);
    ASSERT_TRUE(byName && byNameController) << Text(c.className).size();
    S3DCompositionManager manager;
    S3DSceneComposer::ResourceProcedure* byKeyword = manager.CreateResourceProcedure(c.keyword);
    ASSERT_NE(byKeyword, nullptr);
    byName->ReadOptions(*root);
    byKeyword->ReadOptions(*root);
    MSystem::SXMLDocument a, b;
    byName->WriteOptions(a);
    byKeyword->WriteOptions(b);
    EXPECT_EQ(OptionsText(a), OptionsText(b)) << Text(c.className).size();
    EXPECT_EQ(PropertyTexts(*byNameController), PropertyTexts(*zsl_cast<S3DSceneComposer::Controller>(byKeyword)));
    delete object;
    delete byKeyword;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Numbers too large for a double read as infinities: every floating
// option refuses them and keeps its value, so the procedure still writes
// what it reads, and the noise it makes is the default one.
TEST(ProcedureHostileValues, InfiniteNumbersInDocumentsLeaveTheOptionsAsTheyWere) {
  const std::u16string huge = u"1" + std::u16string(400, u'0');
  const std::u16string text =
      u"<scene><assets>"
      u"<image id=\"noise\"><options proc_id=\"perlin_image\"><width value=\"16\"/><height value=\"8\"/>"
      u"<low_level value=\"-1e999\"/><high_level value=\"" + huge + u"\"/><alpha_fill0 value=\"1e999\"/>"
      u"<color_pos1 value=\"-" + huge + u"\"/><color_pos2 value=\"1e999\"/><alpha_fill3 value=\"-1e999\"/>"
      u"</options></image>"
      u"<image id=\"bump\"><options proc_id=\"bump_normal\"><ref_image value=\"noise\"/>"
      u"<height value=\"1e999\"/></options></image>"
      u"<model id=\"baked\"><options proc_id=\"comp_baker\"><zoom value=\"1 1e999 1\"/>"
      u"<center value=\"0 0 -1e999\"/><rotation value=\"1 0 0 0 1 0 0 0 " + huge + u"\"/></options></model>"
      u"</assets></scene>";
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    MSystem::SXMLDocument document;
    ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0);
    composer->ReadComposition(document, nullptr);
    Assets& store = composer->GetAssets();
    struct Expect {
      const char16_t* id;
      S3DSceneComposer::Controller* fresh;
    };
    S3DRsrcImagePerlinProc noise;
    noise.SetInteger(S3DRsrcImagePerlinProc::propWidth, 16);
    noise.SetInteger(S3DRsrcImagePerlinProc::propHeight, 8);
    S3DRsrcImageBumpNormalProc bump;
    bump.SetString(S3DRsrcImageBumpNormalProc::propSource, u"noise");
    S3DResourceCompositionBakerProc baker;
    for (const Expect& e : {Expect{u"noise", &noise}, Expect{u"bump", &bump}, Expect{u"baked", &baker}}) {
      S3DSceneComposer::ResourceContainer* c = store.FindResource(e.id);
      ASSERT_NE(c, nullptr) << Text(e.id).size();
      auto* read = zsl_cast<S3DSceneComposer::Controller>(c->GetProcedure());
      ASSERT_NE(read, nullptr) << Text(e.id).size();
      EXPECT_EQ(PropertyTexts(*read), PropertyTexts(*e.fresh)) << Text(e.id).size();
    }
    // The noise is the default noise of its size, and so its normal map.
    MGLImageObject* made = store.GetImage(u"noise");
    ASSERT_NE(made, nullptr);
    ZSLObject* object = nullptr;
    ASSERT_EQ(noise.Run(object, nullptr), 0);
    auto* expected = zsl_cast<MGLImageObject>(object);
    ASSERT_NE(expected, nullptr);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(PixelAt(made, x, y), PixelAt(expected, x, y)) << x << "," << y;
    delete object;
    EXPECT_NE(store.GetImage(u"bump"), nullptr);
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
