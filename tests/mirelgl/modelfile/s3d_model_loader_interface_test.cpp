// The loader registry: rows found by extension and MIME type with ASCII
// case folded, kinds outside the table, path extensions, and the defaults
// of the two interfaces.
#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"

#include <gtest/gtest.h>

#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_model_loader_interface_test {

TEST(ModelLoaderRegistry, FindsRowsByExtensionAndMimeTypeFoldingAsciiCase) {
  // The row is the index into the registry table, or -1 for no match.
  struct Case {
    const char16_t* text;
    bool mime;
    int32_t row;
  };
  // The whole text must match: "md" is too short for a row and "mdfxx" too long. "glb" and "vrm"
  // share row 3, while "gltf" has no row.
  const Case cases[] = {
      {u"mdfx", false, 0},
      {u"MDFX", false, 0},
      {u"xmlmdf", false, 1},
      {u"Mdf", false, 2},
      {u"GLB", false, 3},
      {u"vrm", false, 3},
      {u"gltf", false, -1},
      {u"md", false, -1},
      {u"mdfxx", false, -1},
      {u"", false, -1},
      {nullptr, false, -1},
      {u"application/x-mdfx", true, 0},
      {u"APPLICATION/X-XMLMDF", true, 1},
      {u"application/x-mdf", true, 2},
      {u"modle/gltf+binary", true, 3},
      {u"model/gltf-binary", true, -1},  // the usual spelling is not the registry's
      {u"model/gltf+binary", true, -1},
      {u"", true, -1},
      {nullptr, true, -1},
      // Only ASCII letters fold: a full-width letter never matches.
      {u"\uFF4Ddfx", false, -1},
  };
  for (const Case& c : cases) {
    const int32_t row = c.mime ? S3DModelLoaderInterface::FindRowByMimeType(c.text)
                               : S3DModelLoaderInterface::FindRowByExtension(c.text);
    // The text itself is char16_t and cannot be written to the narrow message stream, so the
    // message gives just the kind of lookup and whether the text was null.
    EXPECT_EQ(row, c.row) << (c.mime ? "mime " : "ext ") << (c.text ? "" : "(null)");
  }
}

TEST(ModelLoaderRegistry, TableRowsAreInKindOrderWithNullEndedExtensions) {
  for (uint32_t row = 0; row < S3DModelLoaderInterface::registryRowCount; ++row) {
    const auto& r = S3DModelLoaderInterface::registry[row];
    // The kind equals the row index, so a row found by a lookup can serve as the kind for
    // CreateLoader.
    EXPECT_EQ(r.kind, static_cast<int32_t>(row));
    EXPECT_NE(r.extensions[0], nullptr);
    // The list has eight places and the last must stay null, because a walk over the extensions
    // needs an end. That leaves room for seven.
    EXPECT_EQ(r.extensions[7], nullptr);
    EXPECT_NE(r.mimeType, nullptr);
  }
  EXPECT_EQ(std::u16string(S3DModelLoaderInterface::registry[3].extensions[1]), u"vrm");
  // Row 3 holds two extensions, so the null comes right after "vrm".
  EXPECT_EQ(S3DModelLoaderInterface::registry[3].extensions[2], nullptr);
}

TEST(ModelLoaderRegistry, CreatesNothingForUnknownKindsAndTexts) {
  // The values -1 and 4 lie just outside the four rows, and the two extremes would expose a range
  // check that overflows.
  for (int32_t kind : {-1, 4, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(S3DModelLoaderInterface::CreateLoader(kind), nullptr);
  // Unknown and null texts end in a null loader, so a caller has to test the pointer before using
  // it.
  EXPECT_EQ(S3DModelLoaderInterface::CreateLoaderByExtension(u"gltf"), nullptr);
  EXPECT_EQ(S3DModelLoaderInterface::CreateLoaderByExtension(nullptr), nullptr);
  EXPECT_EQ(S3DModelLoaderInterface::CreateLoaderByMimeType(u"model/gltf-binary"), nullptr);
  EXPECT_EQ(S3DModelLoaderInterface::CreateLoaderByMimeType(nullptr), nullptr);
}

TEST(ModelLoaderRegistry, PathExtensionIsTakenFromTheLastComponentOnly) {
  struct Case {
    const char16_t* path;
    const char16_t* extension;  // null: none
  };
  // Both slash and backslash end a directory name, so the dot in "set.v2" is not taken for an
  // extension. Of several dots in the last component the last one counts. A trailing dot gives an
  // empty text, which is different from null for no dot at all.
  const Case cases[] = {
      {u"model.mdfx", u"mdfx"},
      {u"a\\b\\model.MDF", u"MDF"},
      {u"dir/v1.2/model.glb", u"glb"},
      {u"models\\set.v2\\robot", nullptr},
      {u"models/set.v2/robot", nullptr},
      {u"robot", nullptr},
      {u"archive.tar.mdfx", u"mdfx"},
      {u"trailing.", u""},
      {u"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const char16_t* got = S3DModelLoaderInterface::GetPathExtension(c.path);
    if (!c.extension) {
      EXPECT_EQ(got, nullptr);
      // The null result can be passed straight on to the lookup, which answers -1, so callers need
      // no check in between.
      EXPECT_EQ(S3DModelLoaderInterface::FindRowByExtension(got), -1);
    } else {
      // Stops the test here on null, since building a string from a null pointer is undefined.
      ASSERT_NE(got, nullptr);
      // The extension keeps the case it has in the path; folding is left to the lookup.
      EXPECT_EQ(std::u16string(got), std::u16string(c.extension));
    }
  }
}

// A loader and a saver that override nothing but the pure operations.
class PlainLoader : public S3DModelLoaderInterface {
 public:
  int32_t ReadModel(S3DModelBuffer*, MSystem::SFileInterface*) override { return 0; }
};
class PlainSaver : public S3DModelSaverInterface {
 public:
  // The file comes first here, while ReadModel takes the model first.
  int32_t WriteModel(MSystem::SFileInterface*, S3DModelBuffer*) override { return 0; }
};

TEST(ModelLoaderInterfaces, DefaultsRefuseAndClassRecordsChainToZslObject) {
  PlainLoader loader;
  PlainSaver saver;
  // The texts asked for are in the registry, so the refusal shows that the base class does not
  // consult it. A loader has to override these to accept anything.
  EXPECT_FALSE(loader.IsSupportedExtension(u"mdfx"));
  EXPECT_FALSE(loader.IsSupportedMimeType(u"application/x-mdfx"));
  EXPECT_FALSE(saver.IsSupportedMimeType(u"application/x-mdfx"));
  const uint32_t words[2] = {1, 2};
  // The default refuses a complete request and one made of nulls with the same -1.
  EXPECT_EQ(saver.SetImageFormat(u"image/png", u".png", words), -1);
  EXPECT_EQ(saver.SetImageFormat(nullptr, nullptr, nullptr), -1);

  // PlainLoader and PlainSaver declare no class record of their own, so they report the name of
  // the interface they derive from.
  EXPECT_STREQ(loader.GetClassName(), "MirelGL::S3DModelLoaderInterface");
  EXPECT_STREQ(saver.GetClassName(), "MirelGL::S3DModelSaverInterface");
  EXPECT_TRUE(loader.IsKindOf(&S3DModelLoaderInterface::m_RuntimeClass));
  EXPECT_TRUE(loader.IsKindOf(&ZSLObject::m_RuntimeClass));
  // The two interfaces are siblings below ZSLObject: each is a kind of the common base, but
  // neither is a kind of the other.
  EXPECT_FALSE(loader.IsKindOf(&S3DModelSaverInterface::m_RuntimeClass));
  EXPECT_TRUE(saver.IsKindOf(&S3DModelSaverInterface::m_RuntimeClass));
  EXPECT_FALSE(saver.IsKindOf(&S3DModelLoaderInterface::m_RuntimeClass));
  // A cast to the class itself or to a base gives the same object; a sibling or an unrelated class
  // gives null.
  EXPECT_EQ(loader.DynamicCast(&S3DModelLoaderInterface::m_RuntimeClass), &loader);
  EXPECT_EQ(loader.DynamicCast(&S3DModelSaverInterface::m_RuntimeClass), nullptr);
  EXPECT_EQ(loader.DynamicCast(&S3DModelBuilder::m_RuntimeClass), nullptr);
  EXPECT_EQ(saver.DynamicCast(&ZSLObject::m_RuntimeClass), &saver);
  EXPECT_EQ(saver.DynamicCast(&S3DModelLoaderInterface::m_RuntimeClass), nullptr);
}

TEST(ModelLoaderInterfaces, HeapAllocatedLoaderIsFreedByItsDeletingDestructor) {
  // The count is taken before the allocation and must be reached again at the end.
  const uint32_t used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  S3DModelLoaderInterface* loader = new PlainLoader;
  ASSERT_NE(loader, nullptr);
  // Shows that the object really came from the global heap; without this the last check would also
  // pass if new had used another one.
  EXPECT_GT(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, used);
  // Deleting through the base pointer relies on a virtual destructor, which also picks the
  // operator delete that belongs to the object's class.
  delete static_cast<ZSLObject*>(loader);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, used);
}

}  // namespace
}  // namespace MirelGL
