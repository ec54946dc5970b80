// MirelGL::MGLFont's process-wide tables: the face aliases and the stock of
// registered fonts.
//
// m_pFontRemap maps a face name to the face used in its place (an SString
// value); m_pFontStock maps a face name to a registered font object, owned
// by the table. Both are null until their first insertion and after the
// graphics library's last close; both change under MSystem::g_csmutexGlobal.
// Keys compare unit by unit, case-sensitive.
#pragma once
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MirelGL {

// The base of every font implementation (the font layer adds the glyph
// operations).
class MGLFontObject : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLFontObject, MSystem::SObject)
 public:
  MGLFontObject() = default;
  ~MGLFontObject() override;
};

class MGLFont : public MGLFontObject {
  ZSL_DECLARE_CLASS(MGLFont, MGLFontObject)
 public:
  MGLFont() = default;
  ~MGLFont() override;

  // Makes face the face used for alias (replacing an earlier one); a null
  // face stores an empty text.
  static void SetFontAlias(const char16_t* alias, const char16_t* face);
  // Deletes every font of the stock; the table itself stays.
  static void ClearFontStock();
  // The close: deletes both tables with their entries and sets them to null.
  static void ReleaseFontTables();

  static MSystem::SStrSortObjectArray<MSystem::SString>* m_pFontRemap;
  static MSystem::SStrSortObjectArray<MGLFontObject>* m_pFontStock;
};

}  // namespace MirelGL
