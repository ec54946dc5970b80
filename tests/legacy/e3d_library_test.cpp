// Texture and surface libraries: name order (unsigned units, prefix first),
// duplicates kept with the lowest found first, chains searched in order,
// reverse look-ups by the first match. Both heaps end each test as they began.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/e3d/e3d_texture_library.h"
#include "support/heap_balance.h"
#include "zsl/qln_library.h"

namespace e3d_library_test {

class E3DLibraryTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_imageBlocks = zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    EXPECT_EQ(zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks, m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  static ZGLImage* Image(int32_t width) {
    auto* image = new ZGLImage();
    image->CreateImage(1, width, 2, 24, 0);
    return image;
  }
  uint32_t m_imageBlocks = 0;
};

std::vector<std::u16string> Names(const E3DTextureLibrary& library) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < library.GetCount(); ++i) out.push_back(Wide(library.GetElementAt(i)->GetTag()));
  return out;
}


TEST_F(E3DLibraryTest, TexturesSortByUnitsWithPrefixesFirst) {
  E3DTextureLibrary library;
  for (const char16_t* name : {u"abd", u"abcd", u"ab", u"abc", u"\xFF21", u"B", u"a"})
    library.SetTexture(name, Image(1));
  EXPECT_EQ(Names(library), (std::vector<std::u16string>{u"B", u"a", u"ab", u"abc", u"abcd", u"abd", u"\xFF21"}));
  EXPECT_EQ(library.FindTexture(u"abc"), library.GetElementAt(3)->m_pObject->GetInfo());
  EXPECT_EQ(library.FindTexture(u"abce"), nullptr);
  EXPECT_EQ(library.FindTexture(u""), nullptr);
}

TEST_F(E3DLibraryTest, SetReplacesInsertKeepsBothAndLookUpsTakeTheLowest) {
  E3DTextureLibrary library;
  ZGLImage* first = Image(3);
  library.SetTexture(u"t", first);
  library.SetTexture(u"t", Image(4));  // deletes the first image
  ASSERT_EQ(library.GetCount(), 1u);
  EXPECT_EQ(library.FindTexture(u"t")->width, 4);
  ZGLImage* second = Image(5);
  library.InsertTexture(u"t", second);
  library.InsertTexture(u"s", Image(6));
  ASSERT_EQ(library.GetCount(), 3u);
  EXPECT_EQ(Names(library), (std::vector<std::u16string>{u"s", u"t", u"t"}));
  EXPECT_EQ(library.FindTexture(u"t")->width, 4);
  EXPECT_EQ(library.GetElementAt(2)->m_pObject, second);
  // SetTexture on a duplicated name replaces the lowest one.
  library.SetTexture(u"t", Image(7));
  EXPECT_EQ(library.GetElementAt(1)->m_pObject->GetWidth(), 7);
  EXPECT_EQ(library.GetElementAt(2)->m_pObject, second);
}

TEST_F(E3DLibraryTest, ChainsAndReverseLookUps) {
  E3DTextureLibrary a, b, c;
  a.next = &b;
  b.next = &c;
  a.SetTexture(u"shared", Image(1));
  c.SetTexture(u"shared", Image(2));
  c.SetTexture(u"far", Image(3));
  // An element without an image record passes the search on along the chain.
  b.SetTexture(u"empty", new ZGLImage());
  c.SetTexture(u"empty", Image(4));
  struct Case {
    const char16_t* name;
    int32_t width;
  } cases[] = {{u"shared", 1}, {u"far", 3}, {u"empty", 4}, {u"none", 0}};
  for (const Case& k : cases) {
    ZGL_IMAGE_INFO* found = a.FindTexture(k.name);
    EXPECT_EQ(found ? found->width : 0, k.width) << Wide(EWideString(k.name)).size();
  }
  // Reverse: the first element in library order, then along the chain;
  // an image shown by two elements gives the first one's name.
  ZGL_IMAGE_INFO* farRecord = c.FindTexture(u"far");
  EWideString name;
  EXPECT_EQ(a.GetTextureName(name, farRecord), 0);
  EXPECT_EQ(Wide(name), u"far");
  auto* alias = new ZGLImage();
  alias->AttachImage(farRecord);
  c.InsertTexture(u"alias", alias);
  EXPECT_EQ(a.GetTextureName(name, farRecord), 0);
  EXPECT_EQ(Wide(name), u"alias");
  EXPECT_EQ(a.GetTextureName(name, nullptr), 1);
  ZGLImage outside;
  outside.CreateImage(1, 1, 1, 24, 0);
  EXPECT_EQ(b.GetTextureName(name, outside.GetInfo()), 1);
}

TEST_F(E3DLibraryTest, SurfacesKeepDuplicatesAndFollowTheChain) {
  E3DSurfaceLibrary a, b;
  a.next = &b;
  auto make = [](uint32_t colour) {
    auto* block = new E3DSurfaceBlock();
    block->color = colour;
    return block;
  };
  a.InsertSurface(u"m", make(1));
  a.InsertSurface(u"m", make(2));
  a.InsertSurface(u"l", make(3));
  b.InsertSurface(u"x", make(4));
  b.InsertSurface(u"m", make(5));
  EXPECT_EQ(a.FindSurface(u"m")->color, 1u);
  EXPECT_EQ(a.FindSurface(u"x")->color, 4u);
  EXPECT_EQ(a.FindSurface(u"y"), nullptr);
  EWideString name;
  EXPECT_EQ(a.GetSurfaceName(name, b.FindSurface(u"x")), 0);
  EXPECT_EQ(Wide(name), u"x");
  EXPECT_EQ(a.GetSurfaceName(name, a.GetElementAt(2)->m_pObject), 0);
  EXPECT_EQ(Wide(name), u"m");
  E3D_SURFACE_ATTRIBUTE loose{};
  EXPECT_EQ(a.GetSurfaceName(name, &loose), 1);
}

}  // namespace e3d_library_test
