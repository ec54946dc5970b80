#include "common/mirelgl/mgl_font.h"

#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLFontObject, "MirelGL::MGLFontObject")
ZSL_IMPLEMENT_NAMED_CLASS(MGLFont, "MirelGL::MGLFont")

MSystem::SStrSortObjectArray<MSystem::SString>* MGLFont::m_pFontRemap = nullptr;
MSystem::SStrSortObjectArray<MGLFontObject>* MGLFont::m_pFontStock = nullptr;

namespace {
using Lock = MSystem::SCriticalSection::AutoLock;
}  // namespace

MGLFontObject::~MGLFontObject() = default;
MGLFont::~MGLFont() = default;

void MGLFont::SetFontAlias(const char16_t* alias, const char16_t* face) {
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_pFontRemap) m_pFontRemap = new MSystem::SStrSortObjectArray<MSystem::SString>;
  m_pFontRemap->SetAt(alias, new MSystem::SString(face ? face : u""));
}

void MGLFont::ClearFontStock() {
  Lock lock(MSystem::g_csmutexGlobal);
  if (m_pFontStock) m_pFontStock->RemoveAll();
}

void MGLFont::ReleaseFontTables() {
  Lock lock(MSystem::g_csmutexGlobal);
  delete m_pFontRemap;
  m_pFontRemap = nullptr;
  ClearFontStock();
  delete m_pFontStock;
  m_pFontStock = nullptr;
}

}  // namespace MirelGL
