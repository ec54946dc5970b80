// MGLSkinManager: a skin is a Qiv archive holding images, sounds and one XML
// text, "system.inf", that declares resources, styles and windows:
//
//   <skin>
//     <resource> <image id=".." src=".."/> <sound id=".." src=".." way=".."/> </resource>
//     <declare_style> <style id=".."> ... </style> </declare_style>
//     <window id=".."> widgets </window>   <page id=".."> widgets </page>
//   </skin>
//
// Resources load now (decoded at LoadSkin) or deferred: the declaring
// element and the source file's bytes are kept, and the resource is decoded
// on its first request, again after ReleaseUnusedResources dropped it.
//
// Rules that always hold:
//  - the declarations, styles and windows tables own elements taken out of
//    the parsed "system.inf", the sources table byte copies; nothing refers
//    into the archive or the document, both dropped when LoadSkin returns;
//  - the lock guards the resource table, the declarations and sources,
//    loading, clearing and the style and window lookups: a script may
//    clear or reload a skin that a UI thread reads (it holds the lock while
//    it reads an element it found).
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelglx/sprite/mgl_resource_manager.h"
#include "system/s_byte_buffer.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class MGLSprite;
class MGLSpriteButton;
class MGLSpriteFormed;

class MGLSkinManager : public MGLResourceManager {
 public:
  // Written out like the resource manager's: two SObject bases.
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // An image and, optionally, the part of it to show.
  struct ImageReference {
    MGLImageObject* pImage = nullptr;  // owned by the skin's resource table
    MGLImageRect* pRect = nullptr;     // null (whole image) or &rect
    MGLImageRect rect;

    ImageReference() = default;
    ImageReference(const ImageReference& other) { *this = other; }
    ImageReference& operator=(const ImageReference& other) {
      pImage = other.pImage;
      rect = other.rect;
      pRect = other.pRect ? &rect : nullptr;
      return *this;
    }
  };

  // Open flags of every file the skin reads: existing, read, shared read.
  static constexpr uint32_t kOpenRead = 0x12;

  // Modes of the `way` attribute of a sound.
  enum : int64_t { soundWayOther = 0, soundWayStatic = 1, soundWayAuto = 2 };

  MGLSkinManager() = default;
  ~MGLSkinManager() override;

  int32_t AddResource(const char16_t* name, MSystem::SObject* object) override;
  int32_t RemoveResource(const char16_t* name) override;
  void RemoveAllResources() override;
  void ReleaseUnusedResources() override;
  // The stored object, else the deferred declaration decoded now.
  MSystem::SObject* GetResource(const char16_t* name) override;

  // 0, or 1 when the path opens nowhere or LoadSkin fails.
  virtual int32_t LoadSkinFile(const char16_t* path, bool loadNow);
  // 0, or 1 without an archive, "system.inf" or `skin` element.
  virtual int32_t LoadSkin(MSystem::SFileInterface* file, bool loadNow);
  virtual void ClearSkin();
  // A new resource of the element's kind read from file, or null.
  virtual MSystem::SObject* LoadResource(MSystem::SXMLDocument* element, MSystem::SFileInterface* file);
  // The element stays while the skin does: a caller that reads it while
  // another thread may clear or reload the skin holds GetSkinLock().
  virtual MSystem::SXMLDocument* FindStyle(const char16_t* id);
  virtual MSystem::SXMLDocument* FindWindow(const char16_t* id);
  // The lock of loading, clearing and the tables (counted: the holder may
  // call every operation here).
  MSystem::SCriticalSection& GetSkinLock() { return m_lock; }
  // A user that found the skin through a reference, under the global
  // lock: the destructor cuts the references first, then waits until
  // every such user has let go.
  void PinUse() { m_nUsers.fetch_add(1, std::memory_order_acq_rel); }
  void UnpinUse() { m_nUsers.fetch_sub(1, std::memory_order_acq_rel); }

  // "id [: RECT ( x , y , width , height )]". 0 when the image was found.
  int32_t ParseImageReference(ImageReference& out, const char16_t* text);

  // ---- Windows and pages (mgl_skin_windows.cpp) ----
  // A new formed sprite built from the window or page of that id, or null.
  MGLSpriteFormed* CreateWindowSprite(const char16_t* id);
  // 0, or 1 without such a window or when a step fails.
  int32_t BuildWindowSprite(MGLSpriteFormed* sprite, const char16_t* id);
  int32_t SetupWindow(MGLSpriteFormed* sprite, MSystem::SXMLDocument* element);
  MGLSpriteButton* CreateStyledButton(const char16_t* styleId);
  int32_t CreateChildSprites(MGLSprite* sprite, MSystem::SXMLDocument* element);
  // Widget makers: the new sprite, or null.
  MGLSprite* CreateRectangle(MSystem::SXMLDocument* element);
  MGLSprite* CreateImageSprite(MSystem::SXMLDocument* element);
  MGLSprite* CreateStaticFrame(MSystem::SXMLDocument* element);
  MGLSprite* CreateStaticText(MSystem::SXMLDocument* element);
  MGLSprite* CreateSmartText(MSystem::SXMLDocument* element);
  MGLSprite* CreateEditText(MSystem::SXMLDocument* element);
  MGLSprite* CreateProgressBar(MSystem::SXMLDocument* element);
  MGLSprite* CreateButton(MSystem::SXMLDocument* element);
  MGLSprite* CreateScrollBar(MSystem::SXMLDocument* element);

  const MSystem::SStrSortObjectArray<MSystem::SXMLDocument>& GetDeclarations() const { return m_declarations; }
  const MSystem::SStrSortObjectArray<MSystem::SByteBuffer>& GetSources() const { return m_sources; }
  const MSystem::SStrSortObjectArray<MSystem::SXMLDocument>& GetWindows() const { return m_windows; }

 protected:
  MSystem::SCriticalSection m_lock;
  std::atomic<int32_t> m_nUsers{0};
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_declarations;
  MSystem::SStrSortObjectArray<MSystem::SByteBuffer> m_sources;
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_styles;
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_windows;
};

}  // namespace MirelGL
