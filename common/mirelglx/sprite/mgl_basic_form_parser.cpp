#include "common/mirelglx/sprite/mgl_basic_form_parser.h"

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/mgl_image.h"
#include "zsl/mgl_archive_file.h"

namespace MirelGL {

using MSystem::SFileInterface;
using MSystem::SObject;
using MSystem::SString;
using MSystem::SXMLDocument;

ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicFormParser, "MirelGL::MGLBasicFormParser")

namespace {

bool IsElement(const SXMLDocument* node) { return node && node->GetTagType() == SXMLDocument::tagElement; }

bool IsElementNamed(const SXMLDocument* node, const char16_t* tag) {
  return IsElement(node) && node->GetTagName() == tag;
}

SXMLDocument* FirstElement(const SXMLDocument* parent, const char16_t* tag) {
  return parent->GetChildTag(SXMLDocument::tagElement, tag);
}

// Integers are read as 64 bits and kept in 32.
int32_t ReadInt(SXMLDocument* element, const char16_t* name, int32_t def) {
  return static_cast<int32_t>(element->GetAttrInteger(name, def));
}

// Holds a loaded object so that the last reference to it deletes it.
SObject* HoldLoaded(ZSLObject* object) {
  if (!object) return nullptr;
  auto* holder = new MSystem::SSmartObject(object);
  if (!holder) delete object;
  return holder;
}

bool IsHolder(const SObject* object) {
  return object->GetRuntimeClass()->IsDerivedFrom(&MSystem::SSmartObject::m_RuntimeClass);
}

}  // namespace

uint32_t MGLBasicFormParser::ImageSet::AddFrame(const char16_t* refId, MGLImageObject* image,
                                                const char16_t* frameId) {
  m_ids.Add(new SString(refId ? refId : u""));
  m_frameIds.Add(new SString(frameId ? frameId : u""));
  return m_images.Add(image);
}

int32_t MGLBasicFormParser::ImageSet::FindFrame(const char16_t* name) const {
  if (!name || !*name) return -1;
  const MSystem::SArray<uint32_t>& index = m_frameIds.GetIndex();
  uint32_t at = m_frameIds.FindPosition(name);
  if (at >= index.GetLength() || MSystem::SSortedStringArray::CompareText(m_frameIds.GetAt(index[at]), name) != 0)
    return -1;
  // Equal ids sit side by side in the index: the first frame among them.
  uint32_t first = index[at];
  for (uint32_t k = at; k-- > 0 && MSystem::SSortedStringArray::CompareText(m_frameIds.GetAt(index[k]), name) == 0;)
    first = index[k] < first ? index[k] : first;
  for (uint32_t k = at + 1;
       k < index.GetLength() && MSystem::SSortedStringArray::CompareText(m_frameIds.GetAt(index[k]), name) == 0; ++k)
    first = index[k] < first ? index[k] : first;
  return static_cast<int32_t>(first);
}

MGLBasicFormParser::~MGLBasicFormParser() { ClosePackage(); }

// -- producing resources ------------------------------------------------------

SObject* MGLBasicFormParser::GetResource(const char16_t* id) {
  if (Resource* resource = m_resources.Find(id))
    if (SObject* object = resource->GetObject()) return object;
  MGLResourceProducer* parent = m_refParent.Get();
  return parent ? parent->GetResource(id) : nullptr;
}

SObject* MGLBasicFormParser::QueryResource(const char16_t* id, MGLResourceProducer* fallback) {
  if (Resource* resource = m_resources.Find(id))
    if (SObject* object = resource->GetObject()) return object;
  if (MGLResourceProducer* parent = m_refParent.Get()) return parent->GetResource(id);
  return fallback ? fallback->GetResource(id) : nullptr;
}

MGLImageObject* MGLBasicFormParser::GetImage(const char16_t* id, MGLResourceProducer* fallback) {
  if (auto* image = zsl_cast<MGLImageObject>(QueryResource(id, nullptr))) return image;
  return fallback ? zsl_cast<MGLImageObject>(fallback->GetResource(id)) : nullptr;
}

MGLAudioPlayer* MGLBasicFormParser::GetSound(const char16_t* id, MGLResourceProducer* fallback) {
  if (auto* sound = zsl_cast<MGLAudioPlayer>(QueryResource(id, nullptr))) return sound;
  return fallback ? zsl_cast<MGLAudioPlayer>(fallback->GetResource(id)) : nullptr;
}

SObject* MGLBasicFormParser::CreateResource(Resource* resource, const char16_t* source) {
  if (!resource) return nullptr;
  if (resource->m_strKind == u"image") {
    auto* image = new MGLImage;
    if (!image) return nullptr;
    if (m_pPackage) {
      if (SFileInterface* file = m_pPackage->OpenFile(source, kOpenRead)) {
        int32_t read = image->ReadImage(file, nullptr);
        delete file;
        if (read == 0) return image;
      }
    }
    if (image->LoadImage(source) == 0) return image;
    delete image;
    return nullptr;
  }
  if (resource->m_strKind == u"sound") {
    // Sounds come from the package only.
    if (!m_pPackage) return nullptr;
    SFileInterface* file = m_pPackage->OpenFile(source, kOpenRead);
    if (!file) return nullptr;
    auto* player = new MGLAudioPlayer;
    if (!player) {
      delete file;
      return nullptr;
    }
    MSystem::SSyncReference watch(file);
    if (player->Create(file, true, MGLAudioPlayerInterface::modeOpenAutoStatic) == 0) return player;
    delete player;
    // A player that failed may or may not have let go of the file.
    if (SObject* left = watch.GetTarget()) {
      watch.ReleaseReference();
      delete left;
    }
    return nullptr;
  }
  return nullptr;
}

MGLImageObject* MGLBasicFormParser::OwnImage(const char16_t* id) const {
  Resource* resource = m_resources.Find(id);
  return resource ? zsl_cast<MGLImageObject>(resource->GetObject()) : nullptr;
}

MGLImageObject* MGLBasicFormParser::FindImage(const char16_t* id) const { return OwnImage(id); }

// -- package and loading ------------------------------------------------------

int32_t MGLBasicFormParser::OpenPackage(const char16_t* path) {
  ClosePackage();
  SFileInterface* file = mglOpenFileForReading(path);
  if (!file) return 1;
  auto* archive = new Kolmo::MGLArchiveFile;
  if (!archive) {
    delete file;
    return 1;
  }
  if (archive->Open(file, true, 0, nullptr) != 0) {  // the archive deleted the file
    delete archive;
    return 1;
  }
  AttachPackage(archive, true);
  return 0;
}

void MGLBasicFormParser::AttachPackage(Kolmo::MGLArchiveFile* package, bool owned) {
  if (package != m_pPackage) ClosePackage();
  m_pPackage = package;
  m_bOwnsPackage = package && owned;
}

void MGLBasicFormParser::ClosePackage() {
  Kolmo::MGLArchiveFile* package = m_pPackage;
  bool owned = m_bOwnsPackage;
  m_pPackage = nullptr;
  m_bOwnsPackage = false;
  if (owned) delete package;
}

int32_t MGLBasicFormParser::LoadForm(const char16_t* path) {
  SFileInterface* file = m_pPackage ? m_pPackage->OpenFile(path, kOpenRead) : nullptr;
  if (!file) file = mglOpenFileForReading(path);
  if (!file) return 1;
  int32_t result = LoadForm(file);
  delete file;
  return result;
}

int32_t MGLBasicFormParser::LoadForm(SFileInterface* file) {
  if (!file) return 1;
  SXMLDocument document;
  if (document.ReadDocument(file, nullptr) != 0) return 1;
  return ParseNode(&document, true);
}

// -- the description ----------------------------------------------------------

int32_t MGLBasicFormParser::ParseDocument(SXMLDocument* node) { return ParseNode(node, false); }

int32_t MGLBasicFormParser::ParseNode(SXMLDocument* node, bool take) {
  if (!node) return 1;
  SXMLDocument* root = nullptr;
  if (node->GetTagType() == SXMLDocument::tagElement)
    root = node->GetTagName() == u"qln4_basic_form" ? node : nullptr;
  else if (node->GetTagType() == SXMLDocument::tagDocument)
    root = FirstElement(node, u"qln4_basic_form");
  if (!root) return 1;
  // Fixed order: resources may name nothing before, image sets name
  // resources, forms may name all of them.
  if (SXMLDocument* section = FirstElement(root, u"rectangles")) ParseRects(section);
  if (SXMLDocument* section = FirstElement(root, u"resources")) ParseResources(section);
  if (SXMLDocument* section = FirstElement(root, u"image_sets")) ParseImageSets(section);
  if (SXMLDocument* section = FirstElement(root, u"styles")) ParseStyles(section, take);
  if (SXMLDocument* section = FirstElement(root, u"forms")) ParseForms(section, take);
  return 0;
}

void MGLBasicFormParser::ParseRects(SXMLDocument* section) {
  for (uint32_t i = 0; i < section->GetChildCount(); ++i) {
    SXMLDocument* child = section->GetChildAt(i);
    if (!IsElementNamed(child, u"rect")) continue;
    const SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    Rect* rect = m_rects.Find(id->GetString());
    bool stored = rect != nullptr;
    if (!rect && !(rect = new Rect)) continue;
    rect->x = ReadInt(child, u"x", 0);
    rect->y = ReadInt(child, u"y", 0);
    rect->width = ReadInt(child, u"width", 0);
    rect->height = ReadInt(child, u"height", 0);
    if (!stored) m_rects.SetAt(id->GetString(), rect);
  }
}

void MGLBasicFormParser::ParseResources(SXMLDocument* section) {
  for (uint32_t i = 0; i < section->GetChildCount(); ++i) {
    SXMLDocument* child = section->GetChildAt(i);
    if (!IsElement(child) || child->GetTagName().IsEmpty()) continue;
    const SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    auto* resource = new Resource;
    if (!resource) continue;
    resource->m_strKind = child->GetTagName();
    if (const SString* src = child->GetAttribute(u"src")) resource->m_strSource = *src;
    // A known id shares its object, whatever this declaration's source.
    resource->SetObject(QueryResource(id->GetString(), nullptr));
    if (!resource->GetObject())
      resource->SetObject(HoldLoaded(CreateResource(resource, resource->m_strSource.GetString())));
    m_resources.SetAt(id->GetString(), resource);
  }
}

void MGLBasicFormParser::ParseImageSets(SXMLDocument* section) {
  for (uint32_t i = 0; i < section->GetChildCount(); ++i) {
    SXMLDocument* child = section->GetChildAt(i);
    if (!IsElementNamed(child, u"image_set")) continue;
    const SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    auto* set = new ImageSet;
    if (!set) continue;
    set->SetDuration(ReadInt(child, u"duration", 0));
    for (uint32_t k = 0; k < child->GetChildCount(); ++k) {
      SXMLDocument* frame = child->GetChildAt(k);
      if (!IsElementNamed(frame, u"image")) continue;
      const SString* ref = frame->GetAttribute(u"ref_id");
      if (!ref) continue;
      const SString* frameId = frame->GetAttribute(u"frame_id");
      set->AddFrame(ref->GetString(), OwnImage(ref->GetString()), frameId ? frameId->GetString() : u"");
    }
    m_imageSets.SetAt(id->GetString(), set);
  }
}

namespace {

// The child at i as an element of the parser's own: moved out of the
// section (its slot left empty) or copied.
SXMLDocument* TakeOrCopy(SXMLDocument* section, uint32_t i, bool take) {
  if (!take) return new SXMLDocument(*section->GetChildAt(i));
  SXMLDocument* child = section->GetChildAt(i);
  section->GetChildren()[i] = nullptr;
  return child;
}

}  // namespace

void MGLBasicFormParser::ParseStyles(SXMLDocument* section, bool take) {
  for (uint32_t i = 0; i < section->GetChildCount(); ++i) {
    SXMLDocument* child = section->GetChildAt(i);
    if (!IsElement(child)) continue;
    const SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    // The id stays inside the element, which the table keeps either way.
    if (SXMLDocument* element = TakeOrCopy(section, i, take)) m_styles.Insert(id->GetString(), element);
  }
}

void MGLBasicFormParser::ParseForms(SXMLDocument* section, bool take) {
  for (uint32_t i = 0; i < section->GetChildCount(); ++i) {
    SXMLDocument* child = section->GetChildAt(i);
    if (!IsElementNamed(child, u"form")) continue;
    const SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    if (SXMLDocument* element = TakeOrCopy(section, i, take)) m_forms.SetAt(id->GetString(), element);
  }
}

// -- resolving and atlases ----------------------------------------------------

void MGLBasicFormParser::ResolveResources(MGLResourceProducer* fallback) {
  for (uint32_t i = 0; i < m_resources.GetLength(); ++i) {
    Resource* resource = m_resources.GetValueAt(i);
    // The own table answers first, so a resolved record keeps its object.
    if (resource && !resource->GetObject())
      resource->SetObject(QueryResource(m_resources.GetTagAt(i).GetString(), fallback));
  }
  for (uint32_t i = 0; i < m_imageSets.GetLength(); ++i) {
    ImageSet* set = m_imageSets.GetValueAt(i);
    if (!set) continue;
    for (uint32_t f = 0; f < set->GetFrameCount(); ++f) {
      Resource* resource = m_resources.Find(set->GetRefId(f));
      if (resource) set->SetImage(f, zsl_cast<MGLImageObject>(resource->GetObject()));
    }
  }
}

int32_t MGLBasicFormParser::BuildImageAtlas(int32_t maxSize, int32_t minBatch) {
  // A batch of fewer than one image would never end the loop below.
  const uint32_t batch = minBatch < 1 ? 1 : static_cast<uint32_t>(minBatch);
  MSystem::SPointerArray<MGLImageObject> candidates;
  for (uint32_t i = 0; i < m_resources.GetLength(); ++i) {
    Resource* resource = m_resources.GetValueAt(i);
    SObject* object = resource ? resource->GetObject() : nullptr;
    if (!object || IsHolder(object)) continue;
    auto* image = zsl_cast<MGLImageObject>(object);
    if (image && candidates.IndexOf(image) < 0) candidates.Add(image);
  }

  const MGLImage::BuildAtlasParam param{0, 1, MGLSize(16, 16), MGLSize(maxSize, maxSize)};
  int32_t count = 0;
  while (candidates.GetLength() >= batch) {
    // The planner and the builder count frames: entry e is a frame of the
    // image owner[e].
    MSystem::SArray<uint32_t> owner;
    for (uint32_t k = 0; k < candidates.GetLength(); ++k)
      for (uint32_t f = candidates[k]->GetFrameCount(); f > 0; --f) owner.Add(k);
    MSystem::SArray<uint32_t> indexes;
    indexes.SetLength(owner.GetLength() ? owner.GetLength() : 1);
    MGLSize size;
    uint32_t fit = MGLImage::EstimateAtlasSize(&size, candidates.GetData(), candidates.GetLength(), false, 1,
                                               maxSize, indexes.GetData());
    if (fit < batch) break;
    uint32_t placed = 0;
    MGLImage* atlas =
        MGLImage::BuildAtlas(candidates.GetData(), candidates.GetLength(), param, &placed, indexes.GetData());
    if (!atlas) break;
    // The placed frames keep the atlas's pixels; the atlas object goes.
    delete atlas;
    if (placed == 0) break;
    MSystem::SArray<uint8_t> taken;
    taken.SetLength(candidates.GetLength());
    for (uint32_t k = 0; k < candidates.GetLength(); ++k) taken[k] = 0;
    for (uint32_t e = 0; e < placed && e < indexes.GetLength(); ++e)
      if (indexes[e] < owner.GetLength()) taken[owner[indexes[e]]] = 1;
    for (uint32_t k = candidates.GetLength(); k-- > 0;)
      if (taken[k]) candidates.RemoveAt(k);
    ++count;
    if (placed < batch) break;
  }
  return count;
}

// -- lookups ------------------------------------------------------------------

const SString* MGLBasicFormParser::GetImageSetId(const ImageSet* set) const {
  if (!set) return nullptr;
  for (uint32_t i = 0; i < m_imageSets.GetLength(); ++i)
    if (m_imageSets.GetValueAt(i) == set) return &m_imageSets.GetTagAt(i);
  return nullptr;
}

void MGLBasicFormParser::ListForms(MSystem::SPointerArray<SString>& ids) const {
  for (uint32_t i = 0; i < m_forms.GetLength(); ++i) ids.Add(new SString(m_forms.GetTagAt(i)));
}

}  // namespace MirelGL
