// Every procedure written into a document's options and read back by a
// composer recreates the same class with equal property values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/procedures/s3d_atlas_texture_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_composition_baker_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_image_single_source_procs.h"
#include "common/mirelglx/render/composition/procedures/s3d_perlin_image_proc.h"
#include "common/mirelglx/render/composition/procedures/s3d_texture3d_builder_proc.h"
#include "procedure_test_support.h"

namespace MirelGL {
namespace s3d_procedure_options_test {

using namespace procedure_test;

// Carries procedures through document text and checks what a composer makes of them, comparing
// heap block counts before and after each test. The first test builds a procedure from each table
// entry, writes its options into a small scene and compares the procedure read back with the one
// it started from. The later tests start from handwritten scenes instead: ReadComposition creates
// the procedures and runs them, and the images in the asset store show the outcome. There the
// composer is deleted while its manager is still alive, and the final count follows both.
struct Case {
  const char* className;
  // Called inside the test loop, not when the table is set up, so the procedure is allocated after
  // the starting heap count and the test's own delete balances it.
  std::function<Made()> make;
};

// Procedures with values other than their defaults.
const Case kCases[] = {
    {"MirelGL::S3DResourceAtlasTextureProc",
     [] {
       using A = S3DResourceAtlasTextureProc;
       auto* a = new A;
       a->SetInteger(A::propInitWidth, 300);
       a->SetInteger(A::propInitHeight, 70);
       a->SetBoolean(A::propSizePOT, true);
       a->SetBoolean(A::propClampBorder, true);
       // The count of 3 gives source indexes 0 to 2, and the name of source i is property propHead
       // + i.
       a->SetInteger(A::propRefCount, 3);
       a->SetString(A::propHead + 0, u"one");
       // Index 1 gets no name, so reading back must keep this one at index 2 and not close the
       // gap.
       a->SetString(A::propHead + 2, u"three");
       return Parts(a);
     }},
    {"MirelGL::S3DRsrc3DTextureBuilderProc",
     [] {
       using B = S3DRsrc3DTextureBuilderProc;
       auto* b = new B;
       b->SetBoolean(B::propTexArray, true);
       b->SetBoolean(B::propMipmap, false);
       b->SetInteger(B::propRefCount, 2);
       // Here the gap comes first: index 0 stays unnamed while index 1 has a name.
       b->SetString(B::propHead + 1, u"slices");
       return Parts(b);
     }},
    {"MirelGL::S3DRsrcImagePerlinProc",
     [] {
       using P = S3DRsrcImagePerlinProc;
       auto* p = new P;
       p->SetInteger(P::propWidth, 100);
       p->SetInteger(P::propHeight, 20);
       p->SetInteger(P::propDepth, 2);
       // A negative seed shows whether the sign survives the trip through text.
       p->SetInteger(P::propSeed, -77);
       // The fractions in this entry are sums of powers of two, such as 0.875 = 0.5 + 0.25 +
       // 0.125, so short decimal text holds them exactly and equality can be tested without a
       // tolerance.
       p->SetScalar(P::propLowLevel, 0.125);
       p->SetScalar(P::propHighLevel, 0.875);
       p->SetVector(P::propColor1, S3DVector{10.0, 20.0, 30.0});
       p->SetScalar(P::propAlpha0, 0.25);
       p->SetScalar(P::propColorPos2, 0.5);
       p->SetVector(P::propColor3, S3DVector{255.0, 0.0, 128.0});
       p->SetScalar(P::propAlpha3, 0.75);
       return Parts(p);
     }},
    {"MirelGL::S3DRsrcImageRepeaterProc",
     [] {
       using R = S3DRsrcImageRepeaterProc;
       auto* r = new R;
       // A name outside ASCII has to pass through the UTF-16 text unchanged.
       r->SetString(R::propSource, u"タイル");
       r->SetInteger(R::propXRepeat, 5);
       r->SetInteger(R::propYRepeat, 32);
       return Parts(r);
     }},
    {"MirelGL::S3DRsrcImageNormalInverseProc",
     [] {
       using I = S3DRsrcImageNormalInverseProc;
       auto* i = new I;
       i->SetString(I::propSource, u"normals");
       i->SetBoolean(I::propMipmap, true);
       // Channels 0, 1 and 3 are set to differing values and channel 2 keeps its default, so a
       // mix-up between neighbouring channels can show.
       i->SetBoolean(I::propChannel0, true);
       i->SetBoolean(I::propChannel1, false);
       i->SetBoolean(I::propChannel3, true);
       return Parts(i);
     }},
    {"MirelGL::S3DRsrcImageBumpNormalProc",
     [] {
       using B = S3DRsrcImageBumpNormalProc;
       auto* b = new B;
       b->SetString(B::propSource, u"bump");
       b->SetBoolean(B::propCompressed, true);
       b->SetScalar(B::propHeight, 2.5);
       return Parts(b);
     }},
    {"MirelGL::S3DResourceCompositionBakerProc",
     [] {
       using K = S3DResourceCompositionBakerProc;
       auto* k = new K;
       k->SetString(K::propComposition, u"car");
       // A quarter turn about z. Its transpose is the opposite turn, so swapped rows and columns
       // would not compare equal.
       k->SetMatrix(K::propRotation, S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1));
       // Three different factors, so that exchanged axes are noticed.
       k->SetVector(K::propZoom, S3DVector{2.0, 3.0, 4.0});
       k->SetVector(K::propCenter, S3DVector{1.0, -2.0, 0.5});
       k->SetBoolean(K::propAllItems, true);
       k->SetBoolean(K::propOptimizeBone, false);
       k->SetBoolean(K::propMergeMaterial, true);
       k->SetBoolean(K::propAnimationTrack, true);
       return Parts(k);
     }},
};

TEST(ProcedureOptions, WrittenOptionsReadThroughTheComposerMakeAnEqualProcedure) {
  const uint32_t before = HeapBlocks();
  for (const Case& c : kCases) {
    const Made made = c.make();
    MSystem::SXMLDocument options;
    options.SetTag(u"options");
    made.procedure->WriteOptions(options);
    // Each entry goes under an image element, the composition baker included.
    const std::u16string text =
        u"<scene><assets><image id=\"made\">" + OptionsText(options) + u"</image></assets></scene>";
    // A fatal assertion inside the helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ExpectReadBackEqual(text.c_str(), made, c.className, c.className));
    delete made.procedure;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_procedure_options_test {

using namespace procedure_test;

// A document's procedure that waits one round, then makes a 6 x 6 image.
class WaitingDocumentProc : public WaitingProcedure {
  // The declaration names ImageRsrcProcedure as the base, while the direct C++ base is
  // WaitingProcedure.
  ZSL_DECLARE_CLASS(WaitingDocumentProc, S3DSceneComposer::ImageRsrcProcedure)
 public:
  WaitingDocumentProc() : WaitingProcedure(1, 6, 6) {}
};
// The creator lets an instance be made from the runtime class alone, with the constructor's fixed
// arguments. The registered name leaves out the test namespace.
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(WaitingDocumentProc, "MirelGL::WaitingDocumentProc",
                                       []() -> ZSLObject* { return new WaitingDocumentProc; })

// Read from a document by a manager made at start-up: the atlas over a
// source that its own procedure makes a round later waits in the
// composer's passes and is made once the source is.
TEST(ProcedureDocuments, AnAtlasOverASourceMadeLaterIsMadeInALaterPass) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    // Ties the keyword to the class before any document is read; the scene below asks for it with
    // proc_id "waiting".
    manager.RegisterProcedureClass({u"waiting", &WaitingDocumentProc::m_RuntimeClass});
    S3DSceneComposer* composer = manager.CreateComposer();
    const std::u16string text =
        u"<scene><assets><image id=\"gen\"><options proc_id=\"waiting\"/></image>"
        u"<image id=\"packed\"><options proc_id=\"atlas_texture\"><ref_count value=\"1\"/>"
        u"<ref_image0 value=\"gen\"/></options></image></assets></scene>";
    MSystem::SXMLDocument document;
    ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0);
    composer->ReadComposition(document, nullptr);
    Assets& store = composer->GetAssets();
    ASSERT_NE(store.FindResource(u"packed"), nullptr);
    // By the time ReadComposition returns, the later passes must have run and the atlas must no
    // longer be waiting.
    EXPECT_FALSE(store.FindResource(u"packed")->IsPending());
    MGLImageObject* atlas = store.GetImage(u"packed");
    MGLImageObject* gen = store.GetImage(u"gen");
    ASSERT_TRUE(atlas && gen);
    MGLImageBuffer* view = gen->GetBuffer();
    // Once packed, the source no longer has a buffer of its own: it is a view whose root is the
    // atlas's buffer.
    ASSERT_NE(view->parent, nullptr);
    EXPECT_EQ(view->parent, mglGetRootImageBuffer(atlas->GetBuffer()));
    // The last pixel of the 6 x 6 source, read through that view. It matches the pattern only if
    // the pixels reached the atlas and the view points at the right place.
    EXPECT_EQ(PixelAt(gen, 5, 5), PatternPixel(5, 5, 0));
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_procedure_options_test {

using namespace procedure_test;

// Hostile documents: numbers out of range or no numbers, sources naming the
// procedure itself, a folder, a binary or each other in a cycle. Each is
// read without a crash or an endless wait, every atlas and builder that can
// be made is made, and the composer leaves nothing behind.
TEST(ProcedureDocuments, HostileProcedureOptionsAreReadSafely) {
  struct Case {
    const char* name;
    // The elements put between the assets tags, not a whole document.
    std::u16string assets;
    // An empty list means that resource "a" must end without an image.
    std::vector<const char16_t*> made;  // resources that end with an image
  };
  // A builder with no options at all still makes an image, which the last case then uses as an
  // atlas source.
  const std::u16string pic = u"<image id=\"pic\"><options proc_id=\"texture3d_builder\"/></image>";
  const Case cases[] = {
      {"counts out of range",
       u"<image id=\"a\"><options proc_id=\"atlas_texture\"><ref_count value=\"99999999999\"/>"
       u"<init_width value=\"-7\"/><init_height value=\"70000\"/></options></image>",
       {u"a"}},
      {"no numbers",
       u"<image id=\"a\"><options proc_id=\"atlas_texture\"><ref_count value=\"many\"/>"
       u"<size_pot value=\"maybe\"/><ref_image0 value=\"\"/></options></image>",
       {u"a"}},
      {"itself",
       u"<image id=\"a\"><options proc_id=\"atlas_texture\"><ref_count value=\"1\"/>"
       u"<ref_image0 value=\"a\"/></options></image>",
       {}},
      {"a folder and a binary",
       u"<folder id=\"dir\"/><binary id=\"bin\"/><image id=\"a\"><options proc_id=\"texture3d_builder\">"
       u"<ref_count value=\"2\"/><ref_image0 value=\"dir\"/><ref_image1 value=\"bin\"/></options></image>",
       {u"a"}},
      {"a cycle",
       u"<image id=\"a\"><options proc_id=\"atlas_texture\"><ref_count value=\"1\"/>"
       u"<ref_image0 value=\"b\"/></options></image>"
       u"<image id=\"b\"><options proc_id=\"texture3d_builder\"><ref_count value=\"1\"/>"
       u"<ref_image0 value=\"a\"/></options></image>",
       {}},
      {"a builder of an empty builder", pic +
       u"<image id=\"a\"><options proc_id=\"atlas_texture\"><ref_count value=\"1\"/>"
       u"<ref_image0 value=\"pic\"/></options></image>",
       {u"a", u"pic"}},
  };
  const uint32_t before = HeapBlocks();
  for (const Case& c : cases) {
    // Each case gets its own manager and composer, since the cases reuse the id "a" and must not
    // see each other's resources.
    S3DCompositionManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    const std::u16string text = u"<scene><assets>" + c.assets + u"</assets></scene>";
    MSystem::SXMLDocument document;
    // The markup itself is well formed in each case, so parsing must succeed and the odd values
    // reach the procedures' option reading.
    ASSERT_EQ(document.ParseText(text.c_str(), nullptr), 0) << c.name;
    composer->ReadComposition(document, nullptr);
    for (const char16_t* id : c.made) EXPECT_NE(composer->GetAssets().GetImage(id), nullptr) << c.name;
    // Covers the source that names itself and the cycle: a needs b and b needs a, so neither can
    // be made first, and asking for "a" must return null.
    if (c.made.empty()) {
      EXPECT_EQ(composer->GetAssets().GetImage(u"a"), nullptr) << c.name;
    }
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
