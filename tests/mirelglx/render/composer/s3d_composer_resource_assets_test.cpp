// The asset store: unique names, look-ups through imports, cycles of
// imports, and the wiring of images and models into the store's libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "composer_test_support.h"
#include "serializer_test_support.h"
#include "system/s_byte_buffer.h"

using MirelGL::S3DSceneComposer;

namespace s3d_composer_resource_assets_test {
using Assets = S3DSceneComposer::ResourceAssets;
using composer_test::HeapBlocks;
using composer_test::Text;

// MakeUniqueName edits the string in place and enters nothing in the const store, so a name counts
// as taken only once AddResource has run with it.
std::u16string Unique(const Assets& store, const char16_t* name) {
  MSystem::SString s(name);
  store.MakeUniqueName(s);
  return Text(s);
}

// Keeps the order of the array, so comparing the result with a literal vector checks the order of
// a listing as well as its contents.
std::vector<std::u16string> Texts(const MSystem::SObjectArray<MSystem::SString>& names) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < names.GetLength(); ++i) out.push_back(Text(*names[i]));
  return out;
}

// Byte buffers and models have several object roots: the store takes the
// one their own class record hands out.
ZSLObject* Root(MSystem::SByteBuffer* b) { return b->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass); }
ZSLObject* Root(MirelGL::S3DModelBuffer* m) { return m->DynamicCast(&MirelGL::S3DModelBuffer::m_RuntimeClass); }
// No test deletes these buffers: a store frees what was added to it, which the heap block counts
// at the end of the tests confirm.
ZSLObject* NewBytes() { return Root(new MSystem::SByteBuffer); }


TEST(ComposerResourceAssets, UniqueNamesReplaceOddCharactersAndNumberTheTitle) {
  // The count is taken outside the inner scope and compared after it, when the store has been
  // destroyed, so anything it failed to free shows up as extra blocks.
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    // The store is still empty while these run, so no number is added and only the character
    // replacement shows. Space, slash, backslash, colon and asterisk each become one underscore;
    // '@', '.', '_' and the two non-ASCII letters stay, and an empty name stays empty.
    struct Case {
      const char16_t* in;
      const char16_t* out;
    } fresh[] = {{u"my tex.png", u"my_tex.png"}, {u"a/b", u"a_b"},          {u"x@y.z_1", u"x@y.z_1"},
                 {u"\u65e5\u672c", u"\u65e5\u672c"}, {u"a\\b:c*d", u"a_b_c_d"}, {u"", u""}};
    for (const Case& c : fresh) EXPECT_EQ(Unique(store, c.in), c.out) << std::string(c.in, c.in + 0);
    store.AddResource(u"my_tex.png", NewBytes(), u"binary", nullptr, nullptr, nullptr);
    // The name is cleaned first and then compared: "my tex.png" becomes "my_tex.png", which is
    // taken, so 1 goes in before the extension.
    EXPECT_EQ(Unique(store, u"my tex.png"), u"my_tex1.png");
    store.AddResource(u"my_tex1.png", NewBytes(), u"binary", nullptr, nullptr, nullptr);
    // Both the plain name and number 1 are taken now, so the search goes on to 2.
    EXPECT_EQ(Unique(store, u"my_tex.png"), u"my_tex2.png");
    store.AddResource(u"plain", NewBytes(), u"binary", nullptr, nullptr, nullptr);
    // Without an extension the number goes at the very end.
    EXPECT_EQ(Unique(store, u"plain"), u"plain1");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceAssets, UniqueNamesDoNotRunOutAfter65535) {
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    // "n" and "n1" ... "n65536" taken: a 16-bit search ended on a taken name.
    // Added in sorted order, so each lands at the end of the table.
    std::vector<std::string> names{"n"};
    for (int i = 1; i <= 65536; ++i) names.push_back("n" + std::to_string(i));
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
      store.AddResource(Text(MSystem::SString(n.c_str())).c_str(), NewBytes(), u"binary", nullptr, nullptr, nullptr);
    // 65537 does not fit in 16 bits: it would wrap to 1 and give "n1", which is taken.
    EXPECT_EQ(Unique(store, u"n"), u"n65537");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceAssets, ImportsAreSearchedAfterTheOwnTableButNotChanged) {
  const uint32_t before = HeapBlocks();
  {
    Assets own, imported;
    auto* bytes = new MSystem::SByteBuffer;
    imported.AddResource(u"data", Root(bytes), u"binary", u"d.bin", nullptr, nullptr);
    own.AddImport(&imported);
    // The own table has no "data", so the import answers with the very same object, not a copy.
    EXPECT_EQ(own.GetBinary(u"data"), bytes);
    // The name is found, but its object is a byte buffer, and the typed getter gives null instead
    // of a wrongly cast pointer.
    EXPECT_EQ(own.GetImage(u"data"), nullptr) << "another class";
    EXPECT_EQ(own.GetBinary(u"none"), nullptr);
    // The look-up from object to name goes through the imports too. It is given the same root
    // pointer that was added.
    ASSERT_NE(own.FindNameOfObject(Root(bytes)), nullptr);
    EXPECT_EQ(Text(*own.FindNameOfObject(Root(bytes))), u"data");
    // Result 1 means that the own table had nothing of that name. The import's entry is untouched,
    // as the next check shows by still finding it at index 0.
    EXPECT_EQ(own.RemoveResource(u"data"), 1);
    // Source paths are matched without regard to case: "D.BIN" finds "d.bin". The result is an
    // index, so 0 is a hit and -1 a miss.
    EXPECT_EQ(imported.FindBySourcePath(u"D.BIN"), 0);
    EXPECT_EQ(own.FindBySourcePath(u"d.bin"), -1) << "own entries only";
    // An own entry of the name hides the import's.
    auto* mine = new MSystem::SByteBuffer;
    own.AddResource(u"data", Root(mine), u"binary", nullptr, nullptr, nullptr);
    EXPECT_EQ(own.GetBinary(u"data"), mine);
    // Removing the own entry, this time with result 0, uncovers the import's entry of the same
    // name again.
    EXPECT_EQ(own.RemoveResource(u"data"), 0);
    EXPECT_EQ(own.GetBinary(u"data"), bytes);
    own.RemoveImport(&imported);
    EXPECT_EQ(own.GetBinary(u"data"), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceAssets, StoresImportingEachOtherAreWalkedOnce) {
  const uint32_t before = HeapBlocks();
  {
    Assets a, b;
    a.AddImport(&a);  // itself
    a.AddImport(&b);
    b.AddImport(&a);  // and back through another
    a.AddResource(u"x", NewBytes(), u"binary", nullptr, nullptr, nullptr);
    b.AddResource(u"y", NewBytes(), u"binary", nullptr, nullptr, nullptr);
    // A missing name is the hard case: no hit ends the search early, so it has to follow every
    // import and would go round for ever if stores already visited were not skipped.
    EXPECT_EQ(a.FindResource(u"missing"), nullptr);
    EXPECT_NE(b.FindResource(u"x"), nullptr);
    MSystem::SObjectArray<MSystem::SString> names;
    // A store lists its own names before those of its imports, and each store adds its names once:
    // a gives x, y and b gives y, x, despite the cycle.
    a.EnumNamesOfType(names, MirelGL::ResourceTypeIndexOf(u"binary"));
    EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"x", u"y"}));
    names.RemoveAll();
    b.EnumNamesOfClass(names, &MSystem::SByteBuffer::m_RuntimeClass);
    EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"y", u"x"}));
    // This container was never added to a store, so the search by container also has to walk the
    // whole cycle before it gives up.
    S3DSceneComposer::ResourceContainer stranger;
    EXPECT_EQ(a.FindNameOfContainer(&stranger), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceAssets, ImagesAndModelsAreWiredIntoTheLibraries) {
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    auto* wall = new MirelGL::MGLImage;
    store.AddResource(u"wall", wall, u"image", u"wall.png", nullptr, nullptr);
    // Adding the image was enough to enter it in the texture library under its resource name; the
    // library hands out the same object.
    EXPECT_EQ(store.GetStoreTextureLibrary().GetTextureAs(u"wall", true), wall);
    EXPECT_EQ(store.GetImage(u"wall"), wall);

    auto* model = new MirelGL::S3DModelBuffer;
    model->GetTextureLibrary().AddNewTextureAs(u"t", new MirelGL::MGLImage);
    store.AddResource(u"m", Root(model), u"model", u"m.mdl", nullptr, nullptr);
    EXPECT_EQ(store.GetModel(u"m"), model);
    // Adding the model also hangs its own pose library under the store's.
    EXPECT_EQ(model->GetPoseLibrary().GetParentLibrary(), &store.GetStorePoseLibrary());
    MSystem::SObjectArray<MSystem::SString> names;
    store.EnumTextureNames(names);
    // A texture inside a model is listed as resource name, '#', texture name. The list does not
    // follow the order of adding, since "wall" was added first.
    EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"m#t", u"wall"}));

    // Renaming moves the texture entry with it; removing takes it away.
    ASSERT_EQ(store.RenameResource(u"brick", store.FindResource(u"wall")), 0);
    // The old name must stop resolving, while the new one gives the same image object: the entry
    // is moved, not copied.
    EXPECT_EQ(store.GetStoreTextureLibrary().GetTextureAs(u"wall", true), nullptr);
    EXPECT_EQ(store.GetStoreTextureLibrary().GetTextureAs(u"brick", true), wall);
    EXPECT_EQ(store.RemoveResource(u"brick"), 0);
    EXPECT_EQ(store.GetStoreTextureLibrary().GetTextureAs(u"brick", true), nullptr);
    // The model's texture was listed only through the model, so removing the model leaves the list
    // empty.
    EXPECT_EQ(store.RemoveResource(u"m"), 0);
    names.RemoveAll();
    store.EnumTextureNames(names);
    EXPECT_TRUE(names.GetLength() == 0);
  }
  EXPECT_EQ(HeapBlocks(), before);
}


// An item whose composition's store is the given one.
class StoreItem : public composer_test::TestItem {
 public:
  explicit StoreItem(Assets* store) : m_store(store) {}
  Assets* GetAssets() override { return m_store; }

 private:
  // Borrowed, not owned, and may be null for an item that has no store.
  Assets* m_store;
};


TEST(ComposerResourceAssets, PoseSequencersTakeTheStorePoseLibraryAsTheirStockParent) {
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    StoreItem withStore(&store), without(nullptr);
    // Declared after the store and the items, so the sequencers are destroyed first, while their
    // owner and parent library still exist.
    S3DSceneComposer::PoseSequencer attached, loose;
    attached.AttachOwner(&withStore);
    loose.AttachOwner(&without);
    // Attaching the owner sets the parent library by itself; SetStockParent is not called here.
    // With an owner that has no store the parent stays null.
    EXPECT_EQ(attached.GetPoseStock().GetParentLibrary(), &store.GetStorePoseLibrary());
    EXPECT_EQ(loose.GetPoseStock().GetParentLibrary(), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceAssets, ImageBuffersAreCollectedPerFrameAndNotWhilePending) {
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    auto* image = new MirelGL::MGLImage;
    MirelGL::MGLImageInfo info;
    info.format = MirelGL::formatARGB;
    info.depth = 32;
    info.width = 4;
    info.height = 4;
    ASSERT_EQ(image->CreateBuffer(info, 0, 3, 100), 0);
    // A frame other than the first is selected, so that a collection which left the selection
    // changed would be noticed below.
    image->SelectFrame(1, 0);
    store.AddResource(u"anim", image, u"image", nullptr, nullptr, nullptr);
    MSystem::SArray<MirelGL::MGLImageBuffer*> buffers;
    EXPECT_EQ(store.CollectImageBuffers(buffers, u"anim"), 0u);
    // One buffer for each of the three frames, though the image has only one of them selected.
    EXPECT_EQ(buffers.GetLength(), 3u);
    int32_t side = -5;
    EXPECT_EQ(image->GetSelectedFrame(&side), 1u) << "the selected frame is restored";
    EXPECT_TRUE(buffers[0] != buffers[1] && buffers[1] != buffers[2]);

    // A pending procedure resource adds nothing; an unknown name nothing.
    store.AddEmptyResource(u"gen", u"image", nullptr, nullptr);
    S3DSceneComposer::ResourceContainer* gen = store.FindResource(u"gen");
    struct Never : S3DSceneComposer::ResourceProcedure {
      void SetComposer(S3DSceneComposer*) override {}
      void ReadOptions(const MSystem::SXMLDocument&) override {}
      void WriteOptions(MSystem::SXMLDocument&) override {}
      // Leaves the object unset and reports pending on every run, so the resource never gets an
      // image.
      ZSLResult Run(ZSLObject*&, Assets*) override { return kResultPending; }
    };
    gen->SetProcedure(new Never);
    // Emptied so that the final length shows only what the next two calls add.
    buffers.SetLength(0);
    // The result tells the cases apart: the pending entry gives a nonzero value, while an unknown
    // name gives 0 just as a finished collection does. Neither adds a buffer.
    EXPECT_EQ(store.CollectImageBuffers(buffers, u"gen"), 5u);
    EXPECT_EQ(store.CollectImageBuffers(buffers, u"nothing"), 0u);
    EXPECT_EQ(buffers.GetLength(), 0u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceAssets, RebasedViewsSeeThePixelsWrittenThroughTheRoot) {
  const uint32_t before = HeapBlocks();
  {
    MirelGL::MGLImageInfo info;
    info.format = MirelGL::formatARGB;
    info.depth = 32;
    info.width = 8;
    info.height = 8;
    MirelGL::MGLImageBuffer* root = MirelGL::mglAllocateImageBuffer(info, 0);
    MirelGL::MGLImageBuffer* other = MirelGL::mglAllocateImageBuffer(info, 0);
    ASSERT_TRUE(root && other);
    // Both views cover two by two pixels from column 2, row 3 of their buffers, so pixel (0, 0) of
    // a view is pixel (2, 3) of its parent.
    const MirelGL::MGLImageRect place(2, 3, 2, 2);
    MirelGL::MGLImageBuffer* view = MirelGL::mglCreateSubImageBuffer(root, &place, 0);
    MirelGL::MGLImageBuffer* stranger = MirelGL::mglCreateSubImageBuffer(other, &place, 0);
    ASSERT_TRUE(view && stranger);
    MSystem::SArray<MirelGL::MGLImageBuffer*> list;
    list.Insert(0, view);
    list.Insert(1, stranger);
    // The list also holds the target itself, as well as a view into it and a view into another
    // buffer.
    list.Insert(2, root);
    Assets::RebaseImageBufferViews(root, list);
    // Steps by the buffer's own pitches instead of its width, because the rows of a view are
    // spaced as in the larger buffer it looks into.
    auto at = [](MirelGL::MGLImageBuffer* b, int x, int y) {
      return reinterpret_cast<uint32_t*>(b->pixels + y * b->info.pitchLine + x * b->info.pitchPixel);
    };
    *at(root, 2, 3) = 0x12345678u;
    EXPECT_EQ(*at(view, 0, 0), 0x12345678u);
    EXPECT_EQ(view->parent, root);
    EXPECT_EQ(stranger->parent, other) << "outside the target: left alone";
    // The views go before the buffers whose pixels they share.
    MirelGL::mglReleaseImageBuffer(view);
    MirelGL::mglReleaseImageBuffer(stranger);
    MirelGL::mglReleaseImageBuffer(root);
    MirelGL::mglReleaseImageBuffer(other);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerResourceAssets, MaterialNamesOfModelsAndLibrariesAreListedSorted) {
  const uint32_t before = HeapBlocks();
  {
    Assets store;
    auto* model = new MirelGL::S3DModelBuffer;
    model->GetMaterialLibrary().AddNewMaterialAs(u"steel", new MirelGL::S3DMaterial);
    auto* library = new MirelGL::S3DMaterialLibrary;
    library->AddNewMaterialAs(u"glass", new MirelGL::S3DMaterial);
    store.AddResource(u"m", Root(model), u"model", nullptr, nullptr, nullptr);
    store.AddResource(u"lib", library, u"material_lib", nullptr, nullptr, nullptr);
    EXPECT_EQ(store.GetMaterialLibrary(u"lib"), library);
    MSystem::SObjectArray<MSystem::SString> names;
    store.EnumMaterialNames(names);
    // Materials of a library resource are listed by their bare name, those of a model with the
    // resource name and '#' in front. "glass" comes first although the model was added first.
    EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"glass", u"m#steel"}));
    store.ResolveTextureReferences();  // nothing to resolve: no change, no crash
    EXPECT_EQ(store.RemoveResource(u"lib"), 0);
    names.RemoveAll();
    store.EnumMaterialNames(names);
    EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"m#steel"}));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Stands for the scenario layer's module manager, which the store holds
// only by pointer (the class is that layer's).
struct FakeModules {
  Assets* store;
};
using Modules = S3DSceneComposer::DGLSubManager;
// Shared by the two hook functions, which have no other way to report; the test resets both before
// it counts.
int g_madeModules = 0, g_releasedModules = 0;
Modules* MakeModules(Assets* store) {
  ++g_madeModules;
  // The cast only disguises the pointer. The fake must never be used as a real module manager, and
  // ReleaseModules casts it back to its true type before deleting it.
  return reinterpret_cast<Modules*>(new FakeModules{store});
}
void ReleaseModules(Modules* modules) {
  ++g_releasedModules;
  delete reinterpret_cast<FakeModules*>(modules);
}

TEST(ComposerResourceAssets, TheModuleManagerComesFromTheHookOncePerStore) {
  {
    Assets bare;
    EXPECT_EQ(bare.GetModuleManager(), nullptr) << "no hook: no module manager";
  }
  // Static, so the table stays valid for as long as the hooks are set.
  static const Assets::SubManagerHooks hooks = {&MakeModules, &ReleaseModules, nullptr};
  Assets::SetSubManagerHooks(&hooks);
  g_madeModules = g_releasedModules = 0;
  {
    Assets a, b;
    Modules* first = a.GetModuleManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<FakeModules*>(first)->store, &a);
    EXPECT_EQ(a.GetModuleManager(), first);
    EXPECT_NE(b.GetModuleManager(), first);
    // Three requests have been made, two of them to a, yet only two managers exist: each store
    // keeps the one it got first.
    EXPECT_EQ(g_madeModules, 2);
  }
  // Both stores are gone by now, and each has released its own manager once.
  EXPECT_EQ(g_releasedModules, 2);
  // The hooks are shared by all stores, so they are taken out again to keep later tests
  // unaffected.
  Assets::SetSubManagerHooks(nullptr);
  Assets after;
  EXPECT_EQ(after.GetModuleManager(), nullptr);
}

// A scenario module stands as a byte buffer whose bytes are its labels,
// one per byte, as the test hook reads them.
void LabelsOfModule(ZSLObject* module, MSystem::SObjectArray<MSystem::SString>& labels) {
  auto* bytes = dynamic_cast<MSystem::SByteBuffer*>(module);
  // Null or an object of another class adds no labels.
  if (!bytes) return;
  for (uint32_t i = 0; i < bytes->GetLength(); ++i) {
    // Byte 2 gives "L2". Only values 0 to 9 give a digit.
    const char16_t label[] = {u'L', static_cast<char16_t>(u'0' + bytes->GetAt(i)), 0};
    // The array takes over the new string.
    labels.Add(new MSystem::SString(label));
  }
}
ZSLObject* Module(std::initializer_list<uint8_t> labels) {
  auto* b = new MSystem::SByteBuffer;
  for (uint8_t l : labels) b->Add(l);
  return Root(b);
}

TEST(ComposerResourceAssets, ScenarioLabelsAreNamedAfterTheirModulesThroughTheImports) {
  const uint32_t before = HeapBlocks();
  {
    Assets store, imported;
    store.AddResource(u"intro", Module({1, 2}), u"script_dravin", u"intro.dvn", nullptr, nullptr);
    // Also a byte buffer, which the hook could read: "data#L5" would turn up if the listing did
    // not go by resource type.
    store.AddResource(u"data", Module({5}), u"binary", u"d.bin", nullptr, nullptr);
    // Of the right type but without a loaded object, so it adds no label.
    store.AddEmptyResource(u"unloaded", u"script_dravin", nullptr, nullptr);
    imported.AddResource(u"ending", Module({3}), u"script_dravin", u"end.dvn", nullptr, nullptr);
    store.AddImport(&imported);
    imported.AddImport(&store);  // walked once all the same
    MSystem::SObjectArray<MSystem::SString> names;
    store.EnumScenarioLabels(names);
    EXPECT_TRUE(names.GetLength() == 0) << "no hook: no labels";
    Assets::SetScenarioLabelHook(&LabelsOfModule);
    store.EnumScenarioLabels(names);
    // Taken out before the check, so that the hook does not stay set for other tests.
    Assets::SetScenarioLabelHook(nullptr);
    // The store's own modules come before those of the import, which is why "ending" follows
    // "intro". Each label carries its module's resource name, not its source path.
    EXPECT_EQ(Texts(names), (std::vector<std::u16string>{u"intro#L1", u"intro#L2", u"ending#L3"}));
    imported.RemoveImport(&store);
    store.RemoveImport(&imported);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace s3d_composer_resource_assets_test
