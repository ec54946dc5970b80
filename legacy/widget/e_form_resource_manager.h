// EFormResourceManager: loads a skin (a Qiv archive with "system.inf" and the
// files it names) into three tables and reads the widget styles.
//
// Tables (tag-sorted, owning): resources (id -> ZGLAnimation, QMASoundStream
// or what an application adds), styles (id -> copy of a style element),
// pages (id -> copy of a "window" or "page" element). Resources and styles
// admit equal ids, each entered after those already there; a look-up gives
// the lowest index, so the first entered wins. Pages replace. The manager
// owns every object of its tables and keeps no archive after a load.
//
// An image reference is "id" or "id:RECT(x,y,w,h)" (see
// ResolveImageReference). "system.inf" larger than kMaxSystemInfBytes is
// refused as not openable.
#pragma once
#include <cstdint>
#include <vector>

#include "legacy/image/zgl_animation.h"
#include "legacy/widget/zgl_widget_styles.h"
#include "zsl/e_description.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"
#include "zsl/kolmo_archive.h"
#include "zsl/zsl_file_object.h"
#include "zsl/zsl_result.h"

class ESpriteInterface;

class EFormResourceManager : public ZSLObject {
  ZSL_DECLARE_CLASS(EFormResourceManager, ZSLObject)
 public:
  static constexpr uint64_t kMaxSystemInfBytes = uint64_t(16) << 20;
  // A sound of fewer samples is decoded whole ("auto").
  static constexpr uint32_t kStaticSoundSamples = 100000;
  static constexpr int32_t kPlaceholderSide = 16;

  EFormResourceManager() = default;
  ~EFormResourceManager() override;
  EFormResourceManager(const EFormResourceManager&) = delete;
  EFormResourceManager& operator=(const EFormResourceManager&) = delete;

  virtual void Clear();
  // Failures of single elements (ANSI text); the base ignores them.
  virtual void ReportError(const char* message);
  virtual ZSLResult LoadSkin(ZSLFileObject* file, EDescription* description);
  virtual ZSLResult LoadResources(EDescription* resourceElement, KolmoArchive* archive);
  // 0 loaded, 1 otherwise (a failed image is still entered, with a
  // placeholder).
  virtual int32_t LoadResource(EDescription* element, KolmoArchive* archive);
  virtual int32_t AddResource(const char16_t* id, ZSLObject* object);
  virtual ZSLObject* FindResource(const char16_t* id);
  virtual ZSLResult DeclareStyles(EDescription* declareStyleElement);
  virtual int32_t DeclareStyle(EDescription* styleElement);
  virtual EDescription* FindStyle(const char16_t* id);

  void DeclarePages(EDescription* skinElement);
  void ClearPages();
  EDescription* FindPage(const char16_t* id);
  // rect when the reference carries a well-formed {x, y, width, height},
  // else null; *animation the resource (null when it does not resolve).
  int32_t* ResolveImageReference(const char16_t* text, ZGLAnimation** animation, int32_t rect[4]);
  // The whole image, or a view of the clipped rectangle in buffer; null
  // when nothing resolves.
  ZGL_IMAGE_INFO* GetImage(const char16_t* text, ZGL_IMAGE_INFO* buffer);

  // Style readers: 0, or 1 (reported where the message table says so).
  int32_t ReadFrameStyle(ZGL_FRAME_STYLE* style, const EDescription* element, ZGL_IMAGE_INFO images[ZGL_FRAME_VIEWS]);
  int32_t ReadTextStyle(ZGL_TEXT_STYLE* style, const EDescription* element);
  void ReadFont(LOGFONTA* font, const EDescription* element);
  int32_t ReadProgressBarStyle(ZGL_PROGRESS_BAR_STYLE* style, const EDescription* element,
                               ZGL_IMAGE_INFO images[ZGL_PROGRESS_VIEWS]);
  int32_t ReadButtonStyle(ZGL_BUTTON_STYLE* style, const EDescription* element,
                          ZGL_IMAGE_INFO images[ZGL_BUTTON_VIEWS]);
  int32_t ReadScrollBarStyle(ZGL_SCROLL_BAR_STYLE* style, const EDescription* element,
                             ZGL_IMAGE_INFO images[ZGL_SCROLL_VIEWS]);
  int32_t ReadEditStyle(ZGL_EDIT_STYLE* style, const EDescription* element, ZGL_IMAGE_INFO images[ZGL_EDIT_VIEWS]);
  int32_t ReadListViewStyle(ZGL_LIST_VIEW_STYLE* style, const EDescription* element);
  int32_t ReadComboListStyle(ZGL_COMBO_LIST_STYLE* style, const EDescription* element,
                             ZGL_IMAGE_INFO images[5][ZGL_COMBO_PART_VIEWS]);

  // Forms (e_form_controls.cpp): a page element set up on a window sprite
  // and its controls added to it.
  virtual int32_t SetupWindow(ESpriteInterface* window, EDescription* element);
  virtual ZSLResult AddControls(ESpriteInterface* window, EDescription* element);
  virtual int32_t AddControl(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateControl(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateImageControl(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateStaticFrame(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateStaticText(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateProgressBar(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateButton(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateScrollBar(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateTextEdit(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateListView(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateComboList(ESpriteInterface* window, EDescription* element);
  virtual ESpriteInterface* CreateObject(ESpriteInterface* window, EDescription* element);
  // Controls of further tags; the base makes none.
  virtual ESpriteInterface* CreateCustomControl(ESpriteInterface* window, EDescription* element);
  static constexpr int32_t kMaxNesting = 16;
  // Object forms one build makes at most: pages holding many objects of
  // further pages would otherwise multiply at every level.
  static constexpr int32_t kMaxObjects = 256;

  uint32_t GetResourceCount() const { return m_resources.GetCount(); }
  uint32_t GetStyleCount() const { return m_styles.GetCount(); }
  uint32_t GetPageCount() const { return m_pages.GetCount(); }
  int32_t GetNestingDepth() const { return m_nNesting; }

 protected:
  // ReportError of prefix + src (ANSI) + suffix.
  void ReportWith(const char* prefix, const EWideString& src, const char* suffix);
  // The image of an attribute's reference (default empty), or null.
  ZGL_IMAGE_INFO* ImageOf(const EDescription* element, const char16_t* attribute, ZGL_IMAGE_INFO* buffer);

  EWStrTagArray<ZSLObject> m_resources;
  EWStrTagArray<EDescription> m_styles;
  EWStrTagArray<EDescription> m_pages;
  int32_t m_nNesting = 0;
  // One build (an outermost AddControls or object): the pages of the
  // objects being built, the object forms made, whether the nesting was
  // reported. After the report a page that is already being built is not
  // followed again, so a page referring to itself twice does not double
  // at every level.
  std::vector<const EDescription*> m_objectPages;
  int32_t m_nObjectsBuilt = 0;
  int32_t m_nAddDepth = 0;
  bool m_bNestingReported = false;
};
