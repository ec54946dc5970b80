// The font tables: aliases replace, the stock owns its fonts, the close
// frees both.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelgl/mgl_font.h"

namespace mgl_font_tables_test {

using MirelGL::MGLFont;
using MirelGL::MGLFontObject;

// Raised by the destructor below and set back to 0 before the stock is filled, so later values
// count only fonts deleted by the table.
int g_deleted = 0;

struct CountedFont : MGLFontObject {
  ~CountedFont() override { ++g_deleted; }
};

TEST(FontTables, AliasesReplaceAndStockIsOwned) {
  MGLFont::ReleaseFontTables();
  MGLFont::SetFontRemap(u"Default", u"IPAexGothic");
  MGLFont::SetFontRemap(u"Default", u"ＭＳ Ｐゴシック");
  // A null alias is stored as an empty string, so the entry still counts: three calls on two names
  // leave a length of 2.
  MGLFont::SetFontRemap(u"Empty", nullptr);
  ASSERT_NE(MGLFont::m_pFontRemap, nullptr);
  EXPECT_EQ(MGLFont::m_pFontRemap->GetLength(), 2u);
  EXPECT_EQ(std::u16string(MGLFont::m_pFontRemap->Find(u"Default")->GetString()), u"ＭＳ Ｐゴシック");
  EXPECT_EQ(MGLFont::m_pFontRemap->Find(u"Empty")->GetLength(), 0u);
  EXPECT_EQ(MGLFont::m_pFontRemap->Find(u"default"), nullptr);  // case-sensitive

  g_deleted = 0;
  MGLFont::m_pFontStock = new MSystem::SStrSortObjectArray<MGLFontObject>;
  MGLFont::m_pFontStock->SetAt(u"A", new CountedFont);
  MGLFont::m_pFontStock->SetAt(u"B", new CountedFont);
  // Clearing deletes the fonts but keeps the empty table, so "C" can be added without a new one.
  // ReleaseFontTables deletes that font and nulls both pointers.
  MGLFont::ClearFontStock();
  EXPECT_EQ(g_deleted, 2);
  ASSERT_NE(MGLFont::m_pFontStock, nullptr);
  EXPECT_EQ(MGLFont::m_pFontStock->GetLength(), 0u);

  MGLFont::m_pFontStock->SetAt(u"C", new CountedFont);
  MGLFont::ReleaseFontTables();
  EXPECT_EQ(g_deleted, 3);
  EXPECT_EQ(MGLFont::m_pFontRemap, nullptr);
  EXPECT_EQ(MGLFont::m_pFontStock, nullptr);
}

}  // namespace
