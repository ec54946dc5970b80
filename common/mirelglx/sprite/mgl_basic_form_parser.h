// MGLBasicFormParser: reads form descriptions (root "qln4_basic_form")
// into five id-keyed tables and serves their resources to the forms built
// from them.
//
//   <qln4_basic_form>
//     <rectangles> <rect id x y width height/> </rectangles>
//     <resources>  <image id src/> <sound id src/> (the tag is the kind) </resources>
//     <image_sets> <image_set id duration> <image ref_id frame_id/> </image_set> </image_sets>
//     <styles>     <any-item-tag id .../> </styles>
//     <forms>      <form id x y width height> items </form> </forms>
//   </qln4_basic_form>
//
// Rules that always hold:
//  - of each section only the first is read, and sections are read in the
//    order above whatever their order in the file;
//  - rectangles, resources, image sets and forms have unique ids (a later
//    one replaces the earlier); styles may repeat an id (each copy is kept,
//    inserted where the bisection probes the equal one);
//  - a resource loaded here is held through an SSmartObject that owns it; a
//    resource taken from the parent producer is referred to as handed out;
//    a record declared again for a known id shares the known object, so an
//    object never changes under the plain pointers that image sets and
//    items keep;
//  - each image set's ids, images and frame ids have the same length.
// The parser takes no lock: one thread loads and builds.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_resource_manager.h"
#include "system/s_array.h"
#include "system/s_file_interface.h"
#include "system/s_sorted_string_array.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace Kolmo {
class MGLArchiveFile;
}  // namespace Kolmo

namespace MirelGL {

class MGLImageObject;
class MGLAudioPlayer;
class MGLBasicForm;
class MGLSpriteFormed;
struct MGLImageRect;

class MGLBasicFormParser : public MGLResourceProducer {
  ZSL_DECLARE_CLASS(MGLBasicFormParser, MGLResourceProducer)
 public:
  // Open flags of every file read: existing, read, shared read.
  static constexpr uint32_t kOpenRead = 0x12;

  struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    static void* operator new(size_t size) noexcept { return MSystem::SString::operator new(size); }
    static void operator delete(void* block) noexcept { MSystem::SString::operator delete(block); }
  };

  class Resource {
   public:
    static void* operator new(size_t size) noexcept { return MSystem::SString::operator new(size); }
    static void operator delete(void* block) noexcept { MSystem::SString::operator delete(block); }

    // The object as stored: a holder of a loaded object, or a shared one.
    MSystem::SObject* GetObject() const { return m_refObject.GetTarget(); }
    void SetObject(MSystem::SObject* object) { m_refObject.SetReference(object); }

    MSystem::SString m_strKind;
    MSystem::SString m_strSource;
    MSystem::SSyncReference m_refObject;
  };

  // One "image_set": per frame its resource id, its image (borrowed from
  // the resources; null while unresolved) and its frame id ("" when none),
  // three sequences of equal length, and one duration for the whole set.
  class ImageSet {
   public:
    static void* operator new(size_t size) noexcept { return MSystem::SString::operator new(size); }
    static void operator delete(void* block) noexcept { MSystem::SString::operator delete(block); }

    ImageSet() = default;
    ImageSet(const ImageSet&) = delete;
    ImageSet& operator=(const ImageSet&) = delete;

    // Appends one frame (null texts count as empty); returns its index.
    uint32_t AddFrame(const char16_t* refId, MGLImageObject* image, const char16_t* frameId);
    uint32_t GetFrameCount() const { return m_images.GetLength(); }
    // Null past the frames or while unresolved.
    MGLImageObject* GetImage(int32_t index) const {
      return index < 0 || uint32_t(index) >= m_images.GetLength() ? nullptr : m_images[uint32_t(index)];
    }
    void SetImage(uint32_t index, MGLImageObject* image) {
      if (index < m_images.GetLength()) m_images[index] = image;
    }
    // Null past the frames.
    const char16_t* GetRefId(uint32_t index) const {
      return index < m_ids.GetLength() ? m_ids.GetAt(index)->GetString() : nullptr;
    }
    const char16_t* GetFrameId(uint32_t index) const {
      return index < m_frameIds.GetLength() ? m_frameIds.GetAt(index)->GetString() : nullptr;
    }
    // The first frame whose frame id is name, found through the sorted
    // index; -1 when none (an empty name finds nothing: frames without an
    // id are not named).
    int32_t FindFrame(const char16_t* name) const;
    int32_t GetDuration() const { return m_nDuration; }
    void SetDuration(int32_t msec) { m_nDuration = msec; }
    const MSystem::SSortedStringArray& GetFrameIds() const { return m_frameIds; }

   private:
    int32_t m_nDuration = 0;
    MSystem::SObjectArray<MSystem::SString> m_ids;
    MSystem::SArray<MGLImageObject*> m_images;
    MSystem::SSortedStringArray m_frameIds;  // only grows, so its index stays current
  };

  MGLBasicFormParser() = default;
  MGLBasicFormParser(const MGLBasicFormParser&) = delete;
  MGLBasicFormParser& operator=(const MGLBasicFormParser&) = delete;
  ~MGLBasicFormParser() override;

  // The own resource's object, else the parent's answer; null without.
  MSystem::SObject* GetResource(const char16_t* id) override;
  // A new object of the resource's kind read from source, or null.
  virtual MSystem::SObject* CreateResource(Resource* resource, const char16_t* source);
  // Own object, else the parent's (the fallback is then not asked), else
  // the fallback's.
  virtual MSystem::SObject* QueryResource(const char16_t* id, MGLResourceProducer* fallback);
  virtual MGLImageObject* GetImage(const char16_t* id, MGLResourceProducer* fallback);
  virtual MGLAudioPlayer* GetSound(const char16_t* id, MGLResourceProducer* fallback);

  // Closes any package and opens the archive at path. 0 or 1.
  int32_t OpenPackage(const char16_t* path);
  // Takes an archive already open (deleted with the parser when owned).
  void AttachPackage(Kolmo::MGLArchiveFile* package, bool owned);
  void ClosePackage();
  Kolmo::MGLArchiveFile* GetPackage() const { return m_pPackage; }

  // Reads a description from the package, else by path. 0 or 1.
  int32_t LoadForm(const char16_t* path);
  // Reads a description from an open file (left open). 0 or 1.
  int32_t LoadForm(MSystem::SFileInterface* file);
  // Fills the tables from a document node or a "qln4_basic_form" element.
  // 1 (nothing changed) without that root.
  int32_t ParseDocument(MSystem::SXMLDocument* node);

  void ResolveResources(MGLResourceProducer* fallback);
  // Packs the bare images shared from producers into atlases of at most
  // maxSize x maxSize, minBatch images or more each. The number built.
  int32_t BuildImageAtlas(int32_t maxSize = 2048, int32_t minBatch = 3);

  const Rect* FindRect(const char16_t* id) const { return m_rects.Find(id); }
  Resource* FindResource(const char16_t* id) const { return m_resources.Find(id); }
  MGLImageObject* FindImage(const char16_t* id) const;
  ImageSet* FindImageSet(const char16_t* id) const { return m_imageSets.Find(id); }
  // The id of that very set, or null when it is not stored here.
  const MSystem::SString* GetImageSetId(const ImageSet* set) const;
  MSystem::SXMLDocument* FindStyle(const char16_t* id) const { return m_styles.Find(id); }
  MSystem::SXMLDocument* FindForm(const char16_t* id) const { return m_forms.Find(id); }
  // Appends a new copy of every form id, in table order.
  void ListForms(MSystem::SPointerArray<MSystem::SString>& ids) const;

  // ---- Building forms from the stored elements (mgl_basic_form_builder.cpp) ----
  // 0, or 1 when no form has that id.
  int32_t BuildFormById(MGLBasicForm* form, const char16_t* id);
  // Adds the element's items to form (not cleared first). 0, or 1 for a
  // null element.
  int32_t BuildForm(MGLBasicForm* form, MSystem::SXMLDocument* element, MGLResourceProducer* fallback);
  // The item makers return MGLBasicForm::Item objects, typed as SObject
  // because the form's header includes this one.
  // CreateItem on the style with that id; null when there is none.
  MSystem::SObject* CreateStyledItem(const MGLImageRect& rect, const char16_t* styleId, MGLBasicForm* form,
                                       MGLResourceProducer* fallback);
  // A new item chosen by the element's tag, placed at rect; null for an
  // unknown tag or an item that could not be made.
  MSystem::SObject* CreateItem(const MGLImageRect& rect, MSystem::SXMLDocument* element, MGLBasicForm* form,
                                 MGLResourceProducer* fallback);
  // A new formed sprite showing the stored form id at its x, y, with a
  // buffer of the form's size when buffered; null for an unknown id or a
  // buffer over the graphics layer's caps.
  MGLSpriteFormed* CreateFormedSprite(const char16_t* id, bool buffered = false, uint64_t bufferFlags = 0);
  // The track bar (MGLBasicForm::TrackBar) at a backslash path among
  // form's items; null otherwise.
  static MSystem::SObject* FindTrackBar(MGLBasicForm* form, const char16_t* path);

  void SetParentProducer(MGLResourceProducer* producer) { m_refParent = producer; }
  MGLResourceProducer* GetParentProducer() const { return m_refParent.Get(); }

  const MSystem::SStrSortObjectArray<Rect>& GetRects() const { return m_rects; }
  const MSystem::SStrSortObjectArray<Resource>& GetResources() const { return m_resources; }
  const MSystem::SStrSortObjectArray<ImageSet>& GetImageSets() const { return m_imageSets; }
  const MSystem::SStrSortObjectArray<MSystem::SXMLDocument>& GetStyles() const { return m_styles; }
  const MSystem::SStrSortObjectArray<MSystem::SXMLDocument>& GetForms() const { return m_forms; }

 private:
  void ParseRects(MSystem::SXMLDocument* section);
  void ParseResources(MSystem::SXMLDocument* section);
  void ParseImageSets(MSystem::SXMLDocument* section);
  // take: the document is the parser's own and is dropped afterwards, so
  // style and form elements move out of it rather than being copied.
  int32_t ParseNode(MSystem::SXMLDocument* node, bool take);
  void ParseStyles(MSystem::SXMLDocument* section, bool take);
  void ParseForms(MSystem::SXMLDocument* section, bool take);
  // The own resource's object seen as an image, null when none.
  MGLImageObject* OwnImage(const char16_t* id) const;
  // Item makers of CreateItem that need more than a few lines.
  MSystem::SObject* CreateSubFormItem(MSystem::SXMLDocument* element, MGLBasicForm* form,
                                        MGLResourceProducer* fallback);
  MSystem::SObject* CreateMessageItem(MSystem::SXMLDocument* element);
  MSystem::SObject* CreateRichTextItem(MSystem::SXMLDocument* element, MGLBasicForm* form);

  // Destroyed in reverse: parent, forms, styles, image sets, resources,
  // rectangles (the package is deleted first, in the destructor's body).
  MSystem::SStrSortObjectArray<Rect> m_rects;
  MSystem::SStrSortObjectArray<Resource> m_resources;
  MSystem::SStrSortObjectArray<ImageSet> m_imageSets;
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_styles;
  MSystem::SStrSortObjectArray<MSystem::SXMLDocument> m_forms;
  MSystem::SSmartReference<MGLResourceProducer> m_refParent;
  Kolmo::MGLArchiveFile* m_pPackage = nullptr;
  bool m_bOwnsPackage = false;
  // Form elements being built, outermost first: a "form" item naming one
  // of them (or nested deeper than kMaxFormNesting) gets no nested form.
  MSystem::SPointerArray<MSystem::SXMLDocument> m_building;
};

}  // namespace MirelGL
