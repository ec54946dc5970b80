// The material library: own table and chain lookups, the library document
// (reading, writing, files), texture resolution and usage, cycles, copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "library_test_support.h"
#include "support/heap_balance.h"
#include "support/temp_dir.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace s3d_material_library_test {

using namespace LibraryTest;

using MSystem::SXMLDocument;

// A "materials" element parsed from text; the document owns it.
SXMLDocument* Parse(SXMLDocument& document, const char16_t* text) {
  // A failed parse is reported with EXPECT because an ASSERT needs a function that returns void.
  // This one goes on and may return null when there is no materials element, so a caller checks
  // the pointer first.
  EXPECT_EQ(document.ParseText(text, nullptr), 0);
  return document.GetChildTag(SXMLDocument::tagElement, u"materials");
}

class MaterialLibraryTest : public HeapBalancedTest {};

// The seven elements differ in one detail each, so the entry count and the order of the table show
// which were taken and where they went.
TEST_F(MaterialLibraryTest, ReadsEveryMaterialWithAnIdAndStoresItBeforeReading) {
  PlainImage wood;
  S3DTextureLibrary textures;
  textures.AddTextureAs(u"wood", &wood);
  SXMLDocument document;
  SXMLDocument* materials = Parse(document,
                                  u"<materials>"
                                  u"<material><face><attribute/><texture id=\"wood\"/></face></material>"
                                  u"<material id=\"\"><face><attribute/></face></material>"
                                  u"<Material id=\"case\"><face><attribute/></face></Material>"
                                  u"<material id=\"twin\"><face><attribute/><texture id=\"first\"/></face></material>"
                                  u"<material id=\"twin\"><face><attribute/><texture id=\"second\"/></face></material>"
                                  u"<material id=\"faceless\"/>"
                                  u"<material id=\"textured\"><face><attribute/><texture id=\"wood\"/></face></material>"
                                  u"</materials>");
  ASSERT_NE(materials, nullptr);
  S3DMaterialLibrary lib;
  // The load reports success even though the faceless material has no face to read; one bad entry
  // does not stop the ones after it.
  EXPECT_EQ(lib.LoadLibraryXML(materials, &textures), 0);
  // Seven elements give four entries: the one with no id, the one with an empty id and the one
  // tagged with a capital M are skipped. The table is ordered by name, so faceless and textured
  // come first and the twins take 2 and 3.
  ASSERT_EQ(lib.GetMaterialCount(), 4);
  // Both twins stay, the later before the earlier.
  EXPECT_EQ(Text(lib.GetMaterialIdentityAt(2)), u"twin");
  EXPECT_EQ(Text(lib.GetMaterialIdentityAt(3)), u"twin");
  EXPECT_EQ(Text(lib.GetMaterialAt(2)->GetTextureIdentity(0).GetString()), u"second");
  EXPECT_EQ(Text(lib.GetMaterialAt(3)->GetTextureIdentity(0).GetString()), u"first");
  // A material whose element fails to read was stored before it read.
  EXPECT_NE(lib.GetMaterialAs(u"faceless", true), nullptr);
  // The context resolves the texture names while reading.
  S3DMaterial* textured = lib.GetMaterialAs(u"textured", true);
  ASSERT_NE(textured, nullptr);
  EXPECT_EQ(textured->GetTexture(0), &wood);
  // A null element counts as nothing to read: the call succeeds and the four entries stay.
  EXPECT_EQ(lib.LoadLibraryXML(nullptr, nullptr), 0);
  EXPECT_EQ(lib.GetMaterialCount(), 4);
}

// One library goes through an element in memory and then through a file, and the same check runs
// on both results. Null is passed for the texture library throughout, so texture names are
// compared and not images.
TEST_F(MaterialLibraryTest, AWrittenLibraryReadsBackToEqualMaterials) {
  S3DSurfaceAttribute front;
  front.nDeepnessPower = 77;
  S3DSurfaceAttribute back;
  back.fpRimLightDeepness = 0.25f;
  S3DMaterialLibrary lib;
  S3DMaterial* a = new S3DMaterial(front);
  a->SetTexture(nullptr, 0, textureNormal, 0.5f, 2.0f, u"bumps");
  a->SetBackSurfaceAttribute(back);
  a->EnableBackSurfaceAttribute(true);
  a->SetBackTexture(nullptr, 0, textureAlpha, 1.0f, 0.0f, u"mask");
  // The library takes over materials made with new, which the test never deletes; the one on the
  // stack goes in through AddMaterialAs instead.
  ASSERT_EQ(lib.AddNewMaterialAs(u"a", a), 0);
  ASSERT_EQ(lib.AddNewMaterialAs(u"b", new S3DMaterial), 0);
  S3DMaterial unnamed;
  lib.AddMaterialAs(u"", &unnamed);  // no name: not written

  // An ASSERT in here leaves just the lambda, so the test goes on with its next step after a
  // failure.
  const auto expectEqual = [&](S3DMaterialLibrary& read) {
    ASSERT_EQ(read.GetMaterialCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      // The unnamed material sorts first in the source, at index 0, so a is at 1 and b at 2, hence
      // the i + 1. The result has no unnamed entry, and its materials are looked up by name.
      const char16_t* name = lib.GetMaterialIdentityAt(i + 1);
      S3DMaterial* want = lib.GetMaterialAs(name, true);
      S3DMaterial* got = read.GetMaterialAs(name, true);
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(got->SurfaceAttribute() == want->SurfaceAttribute());
      EXPECT_EQ(got->IsEnabledBackSurfaceAttribute(), want->IsEnabledBackSurfaceAttribute());
      // The back attributes are compared just where the back surface is enabled; b leaves it off,
      // so for b the flag alone has to agree.
      if (want->IsEnabledBackSurfaceAttribute()) {
        EXPECT_TRUE(got->BackSurfaceAttribute() == want->BackSurfaceAttribute());
      }
      // Every slot is compared, the unused ones too, so a texture that moved to another slot or
      // appeared from nowhere would show.
      for (int32_t s = 0; s < textureMaxCount; ++s) {
        EXPECT_EQ(Text(got->GetTextureIdentity(s).GetString()), Text(want->GetTextureIdentity(s).GetString()));
        EXPECT_EQ(got->GetTextureType(s), want->GetTextureType(s));
        EXPECT_EQ(got->GetTextureApplication(s), want->GetTextureApplication(s));
        EXPECT_EQ(Text(got->GetBackTextureIdentity(s).GetString()), Text(want->GetBackTextureIdentity(s).GetString()));
        EXPECT_EQ(got->GetBackTextureType(s), want->GetBackTextureType(s));
      }
    }
  };

  SXMLDocument document;
  SXMLDocument* root = document.CreateElement();
  root->SetTag(u"materials");
  document.AddChild(root);
  EXPECT_EQ(lib.WriteLibraryXML(root, nullptr), 0);
  S3DMaterialLibrary fromElement;
  EXPECT_EQ(fromElement.LoadLibraryXML(root, nullptr), 0);
  expectEqual(fromElement);

  TempDir folder;
  const std::u16string path = Wide(folder.Path() + "/lib.xml");
  ASSERT_EQ(lib.SaveLibraryXMLFile(path.c_str(), nullptr), 0);
  S3DMaterialLibrary fromFile;
  ASSERT_EQ(fromFile.LoadLibraryXMLFile(path.c_str(), nullptr), 0);
  expectEqual(fromFile);
  // A second save replaces the file whole and leaves nothing beside it.
  lib.RemoveMaterialAs(u"b");
  ASSERT_EQ(lib.SaveLibraryXMLFile(path.c_str(), nullptr), 0);
  S3DMaterialLibrary again;
  ASSERT_EQ(again.LoadLibraryXMLFile(path.c_str(), nullptr), 0);
  // With b removed, a and the unnamed material are left in the source, and the unnamed one is not
  // written, which makes one.
  EXPECT_EQ(again.GetMaterialCount(), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
  // The unnamed material was declared after the library and is destroyed before it, so the entries
  // are dropped while it still exists.
  lib.ReleaseAll();
}

TEST_F(MaterialLibraryTest, FilesThatCannotBeReadOrSavedFail) {
  TempDir folder;
  const std::string other = folder.Path() + "/other.xml";
  if (FILE* f = std::fopen(other.c_str(), "wb")) {
    // Well-formed XML with a usable material in it, but under a root that is not materials; the
    // load below must refuse it and not pick up x.
    std::fputs("<library><material id=\"x\"><face><attribute/></face></material></library>", f);
    std::fclose(f);
  }
  S3DMaterialLibrary lib;
  lib.AddNewMaterialAs(u"kept", new S3DMaterial);
  EXPECT_EQ(lib.LoadLibraryXMLFile(Wide(folder.Path() + "/missing.xml").c_str(), nullptr), 1);
  EXPECT_EQ(lib.LoadLibraryXMLFile(Wide(other).c_str(), nullptr), 1);
  EXPECT_EQ(lib.LoadLibraryXMLFile(nullptr, nullptr), 1);
  // The three failed loads neither removed the entry that was there nor added one.
  EXPECT_EQ(lib.GetMaterialCount(), 1);
  // A folder in the way is left alone.
  const std::string busy = folder.Path() + "/busy";
  std::filesystem::create_directory(busy);
  EXPECT_EQ(lib.SaveLibraryXMLFile(Wide(busy).c_str(), nullptr), 1);
  EXPECT_TRUE(std::filesystem::is_directory(busy));
  EXPECT_EQ(lib.SaveLibraryXMLFile(nullptr, nullptr), 1);
}

TEST_F(MaterialLibraryTest, TexturesResolveForLibrariesWithoutTheirOwnTextureLibrary) {
  PlainImage wood, stone;
  // Both texture libraries use the name wood for different images, so the image found in a slot
  // tells which library supplied it.
  S3DTextureLibrary given, own;
  given.AddTextureAs(u"wood", &wood);
  own.AddTextureAs(u"wood", &stone);
  S3DMaterial mine, theirs, plain;
  for (S3DMaterial* m : {&mine, &theirs, &plain}) m->SetTexture(nullptr, 0, textureMain, 1.0f, 0.0f, u"wood");
  S3DMaterialLibrary withOwn, referenced, without;
  withOwn.SetTextureLibrary(&own);
  withOwn.AddMaterialAs(u"m", &mine);
  referenced.AddMaterialAs(u"t", &theirs);
  withOwn.AddReferenceLibrary(&referenced);
  without.AddMaterialAs(u"p", &plain);

  withOwn.ResolveTextures(&given);
  EXPECT_EQ(mine.GetTexture(0), nullptr);     // left alone: it has its own texture library
  EXPECT_EQ(theirs.GetTexture(0), &wood);     // referenced libraries resolve in any case
  EXPECT_EQ(withOwn.GetTextureLibrary(), &own);
  without.ResolveTextures(&given);
  EXPECT_EQ(plain.GetTexture(0), &wood);

  // A referenced cycle resolves each library once per walk and ends.
  referenced.AddReferenceLibrary(&withOwn);
  // The slot is emptied again but keeps its name; otherwise the image from the first walk would
  // satisfy the check below.
  theirs.SetTexture(nullptr, 0, textureMain, 1.0f, 0.0f, u"wood");
  withOwn.ResolveTextures(&given);
  EXPECT_EQ(theirs.GetTexture(0), &wood);
  referenced.ReleaseAll();
  withOwn.ReleaseAll();
  without.ReleaseAll();
}

TEST_F(MaterialLibraryTest, TextureUsageOrsTheBitsOfEverySlotKind) {
  PlainImage image, other;
  S3DMaterial a, b;
  a.SetTexture(&image, 0, textureMain, 1.0f, 0.0f, u"t");
  a.EnableBackSurfaceAttribute(true);
  a.SetBackTexture(&image, 2, textureAlpha, 1.0f, 0.0f, u"t");
  S3DMaterialLibrary lib;
  lib.AddMaterialAs(u"a", &a);
  lib.AddMaterialAs(u"b", &b);
  // 0x1000 from the main texture in front slot 0 and 0x800000 from the alpha texture in back slot
  // 2 combine to 0x801000.
  EXPECT_EQ(lib.GetTextureUsage(&image), 0x801000u);
  EXPECT_TRUE(lib.IsTextureUsed(&image));

  struct Case {
    int32_t kind;
    uint32_t bit;
  };
  const Case cases[] = {{textureMain, 0x1000},         {textureNormal, 0x8000},      {textureLuminous, 0x400000},
                        {textureEnvironment, 0x2000},  {textureAlpha, 0x800000},     {6, 0}, {7, 0}, {8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each round overwrites the same slot, so bits of earlier kinds do not pile up. The back
    // surface of b is never enabled, and its texture counts all the same.
    b.SetBackTexture(&other, 4, uint32_t(c.kind), 1.0f, 0.0f, u"o");
    EXPECT_EQ(lib.GetTextureUsage(&other), c.bit);
    // Kinds 6, 7 and 8 give no bits, yet the texture is in use: a usage of 0 does not mean that a
    // texture is unused.
    EXPECT_TRUE(lib.IsTextureUsed(&other));
  }
  PlainImage unused;
  EXPECT_FALSE(lib.IsTextureUsed(&unused));
  EXPECT_EQ(lib.GetTextureUsage(&unused), 0u);
  EXPECT_EQ(lib.GetTextureUsage(nullptr), 0u);
  lib.ReleaseAll();
}

// The second argument of GetMaterialAs limits the lookup to the library's own table when true;
// when false, parent and references are searched too.
TEST_F(MaterialLibraryTest, LookupsAndIdentitiesFollowTheChainButIndicesStayOwn) {
  S3DMaterial own, inParent, inRef, inNamed;
  S3DMaterialLibrary lib, parent, ref, named;
  lib.AddMaterialAs(u"own", &own);
  parent.AddMaterialAs(u"p", &inParent);
  ref.AddMaterialAs(u"r", &inRef);
  named.SetLibraryName(u"set");
  named.AddMaterialAs(u"r", &inNamed);
  lib.SetParentLibrary(&parent);
  lib.AddReferenceLibrary(&ref);
  lib.AddReferenceLibrary(&named);

  EXPECT_EQ(lib.GetMaterialAs(u"p", false), &inParent);
  EXPECT_EQ(lib.GetMaterialAs(u"p", true), nullptr);
  // Two references hold an r. The plain name finds the one in the reference added first, while
  // set#r picks the library by its name.
  EXPECT_EQ(lib.GetMaterialAs(u"r", false), &inRef);
  EXPECT_EQ(lib.GetMaterialAs(u"set#r", false), &inNamed);
  // An unknown library name before the # gives null; the lookup does not fall back to the plain r.
  EXPECT_EQ(lib.GetMaterialAs(u"none#r", false), nullptr);
  EXPECT_EQ(Text(lib.GetMaterialIdentityOf(&inRef)), u"r");
  EXPECT_EQ(Text(lib.GetMaterialIdentityOf(&inParent)), u"p");
  EXPECT_EQ(Text(lib.GetMaterialIdentityOf(&own)), u"own");
  S3DMaterial stranger;
  EXPECT_EQ(lib.GetMaterialIdentityOf(&stranger), nullptr);
  EXPECT_EQ(lib.FindMaterial(&own), 0);
  EXPECT_EQ(lib.FindMaterial(&inRef), -1);
  EXPECT_EQ(lib.GetMaterialCount(), 1);
  EXPECT_EQ(lib.GetMaterialAt(1), nullptr);
  EXPECT_EQ(lib.GetMaterialIdentityAt(-1), nullptr);
  // Renaming works on own entries: a material that is merely reachable through a reference is
  // refused with 1.
  EXPECT_EQ(lib.RenameMaterial(&inRef, u"x"), 1);
  EXPECT_EQ(lib.RenameMaterial(&own, u"mine"), 0);
  EXPECT_EQ(lib.GetMaterialAs(u"mine", true), &own);
  EXPECT_EQ(lib.GetReferenceLibraryAt(1), &named);
  EXPECT_EQ(lib.GetParentLibrary(), &parent);

  // Parent and reference cycles give null for a missing name and end.
  parent.SetParentLibrary(&lib);
  ref.AddReferenceLibrary(&lib);
  named.SetParentLibrary(&named);
  EXPECT_EQ(lib.GetMaterialAs(u"missing", false), nullptr);
  EXPECT_EQ(lib.GetMaterialAs(u"set#missing", false), nullptr);
  EXPECT_EQ(lib.GetMaterialIdentityOf(&stranger), nullptr);
  // The way to this r runs through the cycle: from parent to its own parent lib, and from there to
  // the reference ref.
  EXPECT_EQ(parent.GetMaterialAs(u"r", false), &inRef);
  for (S3DMaterialLibrary* l : {&lib, &parent, &ref, &named}) l->ReleaseAll();
}

TEST_F(MaterialLibraryTest, CopiesTakeTheParentAndEntriesOnly) {
  S3DMaterial a, b;
  S3DTextureLibrary textures;
  S3DMaterialLibrary source, parent, ref;
  source.AddMaterialAs(u"a", &a);
  source.SetParentLibrary(&parent);
  source.AddReferenceLibrary(&ref);
  source.SetTextureLibrary(&textures);
  source.SetLibraryName(u"src");
  S3DMaterialLibrary copy(source);
  // The entry is the same object and not a duplicate, so source and copy share the material.
  EXPECT_EQ(copy.GetMaterialAs(u"a", true), &a);
  EXPECT_EQ(copy.GetParentLibrary(), &parent);
  EXPECT_EQ(copy.GetReferenceLibraryCount(), 0);
  EXPECT_EQ(copy.GetTextureLibrary(), nullptr);
  EXPECT_TRUE(copy.GetLibraryName().IsEmpty());

  S3DMaterialLibrary assigned;
  assigned.AddMaterialAs(u"b", &b);
  assigned.SetLibraryName(u"mine");
  assigned = source;
  // Assignment adds to what is there: b stays and a joins it, which makes two. The parent is taken
  // over, while the library keeps its own name.
  EXPECT_EQ(assigned.GetMaterialCount(), 2);
  EXPECT_EQ(assigned.GetParentLibrary(), &parent);
  EXPECT_EQ(assigned.GetReferenceLibraryCount(), 0);
  EXPECT_EQ(Text(assigned.GetLibraryName().GetString()), u"mine");
  for (S3DMaterialLibrary* l : {&source, &copy, &assigned}) l->ReleaseAll();
}

}  // namespace
}  // namespace MirelGL
