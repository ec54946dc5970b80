#include "common/mirelglx/sprite/mgl_skin_manager.h"

#include <thread>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/mgl_image.h"
#include "system/s_smart_buffer.h"
#include "system/s_string_parser.h"
#include "zsl/mgl_archive_file.h"

namespace MirelGL {

using MSystem::SByteBuffer;
using MSystem::SFileInterface;
using MSystem::SObject;
using MSystem::SString;
using MSystem::SXMLDocument;
using AutoLock = MSystem::SCriticalSection::AutoLock;

ZSLRuntimeClass MGLSkinManager::m_RuntimeClass = {"MirelGL::MGLSkinManager", &MGLResourceManager::m_RuntimeClass,
                                                  nullptr};
const ZSLRuntimeClass* MGLSkinManager::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLSkinManager::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool MGLSkinManager::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &MGLResourceProducer::m_RuntimeClass;
}

ZSLObject* MGLSkinManager::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &MGLResourceProducer::m_RuntimeClass) return static_cast<MGLResourceProducer*>(this);
  return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<MGLObject*>(this)) : nullptr;
}

namespace {

bool IsElement(const SXMLDocument* node) { return node && node->GetTagType() == SXMLDocument::tagElement; }

SXMLDocument* FirstElement(const SXMLDocument* parent, const char16_t* tag) {
  return parent ? parent->GetChildTag(SXMLDocument::tagElement, tag) : nullptr;
}

constexpr MSystem::KEYWORD_ENTRY kSoundWays[] = {
    {u"static", MGLSkinManager::soundWayStatic},
    {u"auto", MGLSkinManager::soundWayAuto},
    {nullptr, 0},
};

// Moves the child at i of a document that LoadSkin drops afterwards into
// the table under its id (a later equal id replaces).
void StoreElement(MSystem::SStrSortObjectArray<SXMLDocument>& table, SXMLDocument* parent, uint32_t i) {
  SXMLDocument* element = parent->GetChildAt(i);
  const SString* id = element->GetAttribute(u"id");
  if (!id) return;
  parent->GetChildren()[i] = nullptr;
  table.SetAt(id->GetString(), element);
}

// The file's bytes from its position on. A listed length that the archive
// itself can back is read in one go; any other is read to the end in
// pieces, so a length that the data does not back allocates nothing.
void CopyWhole(SByteBuffer& bytes, SFileInterface* file, uint64_t bound) {
  const uint64_t listed = file->GetLength();
  const uint64_t at = file->GetPosition();
  if (listed >= at && listed - at <= bound && listed - at <= INT32_MAX) {
    int32_t read = bytes.ReadFromFile(file, static_cast<int32_t>(listed - at));
    bytes.SByteBuffer::Bytes::SetLength(read > 0 ? static_cast<uint32_t>(read) : 0);
  } else {
    bytes.ReadFrom(file);
  }
  bytes.Seek(0, 0);
}

}  // namespace

MGLSkinManager::~MGLSkinManager() {
  // No reference finds the skin any more, and the users of the moment
  // (a layout on the UI thread) finish, before its tables go.
  {
    MSystem::SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
    if (MSystem::SReference* first = static_cast<MGLObject*>(this)->GetFirstReference()) first->DetachReferenceChain();
  }
  while (m_nUsers.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  ClearSkin();
}

// -- the resource table, under the lock -------------------------------------

int32_t MGLSkinManager::AddResource(const char16_t* name, SObject* object) {
  AutoLock lock(&m_lock);
  return MGLResourceManager::AddResource(name, object);
}

int32_t MGLSkinManager::RemoveResource(const char16_t* name) {
  AutoLock lock(&m_lock);
  return MGLResourceManager::RemoveResource(name);
}

void MGLSkinManager::RemoveAllResources() {
  AutoLock lock(&m_lock);
  MGLResourceManager::RemoveAllResources();
}

void MGLSkinManager::ReleaseUnusedResources() {
  AutoLock lock(&m_lock);
  MGLResourceManager::ReleaseUnusedResources();
}

SObject* MGLSkinManager::GetResource(const char16_t* name) {
  AutoLock lock(&m_lock);
  if (SObject* object = m_resources.Find(name)) return object;
  SXMLDocument* declaration = m_declarations.Find(name);
  if (!declaration) return nullptr;
  const SString* src = declaration->GetAttribute(u"src");
  SByteBuffer* source = src ? m_sources.Find(src->GetString()) : nullptr;
  if (!source) return nullptr;
  source->Seek(0, 0);
  SObject* object = LoadResource(declaration, source);
  if (object) MGLResourceManager::AddResource(name, object);
  return object;
}

// -- loading ---------------------------------------------------------------

int32_t MGLSkinManager::LoadSkinFile(const char16_t* path, bool loadNow) {
  SFileInterface* file = mglOpenFileForReading(path);
  if (!file) return 1;
  int32_t result = LoadSkin(file, loadNow);
  delete file;
  return result;
}

int32_t MGLSkinManager::LoadSkin(SFileInterface* file, bool loadNow) {
  // The whole load under the lock: a UI thread looking a style or window
  // up sees the old skin, none, or the new one whole.
  AutoLock lock(&m_lock);
  ClearSkin();
  if (!file) return 1;
  Kolmo::MGLArchiveFile archive;
  int32_t opened;
  uint64_t archiveLength;  // what the input can back
  if (file->IsSeekable()) {
    archiveLength = file->GetLength();
    opened = archive.Open(file, false, 0, nullptr);
  } else {
    // The archive seeks: a stream is read into memory first.
    auto* buffer = new MSystem::SSmartBuffer;
    if (!buffer) return 1;
    buffer->ReadFrom(file);
    buffer->Seek(0, 0);
    archiveLength = buffer->GetLength();
    opened = archive.Open(buffer, true, 0, nullptr);  // deletes the buffer on failure
  }
  if (opened != 0) return 1;

  SXMLDocument document;
  {
    SFileInterface* inf = archive.OpenFile(u"system.inf", kOpenRead);
    if (!inf) return 1;
    int32_t read = document.ReadDocument(inf, nullptr);
    delete inf;
    if (read != 0) return 1;
  }
  SXMLDocument* skin = FirstElement(&document, u"skin");
  if (!skin) return 1;

  if (SXMLDocument* resources = FirstElement(skin, u"resource")) {
    for (uint32_t i = 0; i < resources->GetChildCount(); ++i) {
      SXMLDocument* child = resources->GetChildAt(i);
      if (!IsElement(child)) continue;
      const SString* id = child->GetAttribute(u"id");
      const SString* src = child->GetAttribute(u"src");
      if (!id || !src) continue;
      SFileInterface* source = archive.OpenFile(src->GetString(), kOpenRead);
      if (!source) continue;
      if (loadNow) {
        if (SObject* object = LoadResource(child, source)) AddResource(id->GetString(), object);
      } else if (auto* bytes = new SByteBuffer) {
        CopyWhole(*bytes, source, archiveLength);
        resources->GetChildren()[i] = nullptr;  // the declaration moves out
        m_declarations.SetAt(id->GetString(), child);
        m_sources.SetAt(src->GetString(), bytes);
      }
      delete source;
    }
  }

  if (SXMLDocument* styles = FirstElement(skin, u"declare_style")) {
    for (uint32_t i = 0; i < styles->GetChildCount(); ++i) {
      SXMLDocument* child = styles->GetChildAt(i);
      if (IsElement(child) && child->GetTagName() == u"style") StoreElement(m_styles, styles, i);
    }
  }
  for (uint32_t i = 0; i < skin->GetChildCount(); ++i) {
    SXMLDocument* child = skin->GetChildAt(i);
    if (IsElement(child) && (child->GetTagName() == u"window" || child->GetTagName() == u"page"))
      StoreElement(m_windows, skin, i);
  }
  return 0;
}

SObject* MGLSkinManager::LoadResource(SXMLDocument* element, SFileInterface* file) {
  if (!element || !file) return nullptr;
  const SString& kind = element->GetTagName();
  if (kind == u"image") {
    auto* image = new MGLImage;
    if (!image) return nullptr;
    if (image->ReadImage(file, nullptr) != 0) {
      delete image;
      return nullptr;
    }
    return image;
  }
  if (kind == u"sound") {
    // The player keeps reading its source while it plays, longer than the
    // archive or a reloadable source buffer lives: it gets a copy of its own.
    auto* bytes = new SByteBuffer;
    if (!bytes) return nullptr;
    bytes->ReadFrom(file);
    bytes->Seek(0, 0);
    auto* player = new MGLAudioPlayer;
    if (!player) {
      delete bytes;
      return nullptr;
    }
    MSystem::SSyncReference watch(bytes);
    int64_t way = element->GetAttrKeyword(u"way", kSoundWays, soundWayOther);
    if (player->Create(bytes, true, way) == 0) return player;
    delete player;
    // A player that failed may or may not have let go of its file.
    if (SObject* left = watch.GetTarget()) {
      watch.ReleaseReference();
      delete left;
    }
    return nullptr;
  }
  return nullptr;
}

void MGLSkinManager::ClearSkin() {
  AutoLock lock(&m_lock);
  RemoveAllResources();
  m_declarations.RemoveAll();
  m_sources.RemoveAll();
  m_styles.RemoveAll();
  m_windows.RemoveAll();
}

SXMLDocument* MGLSkinManager::FindStyle(const char16_t* id) {
  AutoLock lock(&m_lock);
  return m_styles.Find(id);
}

SXMLDocument* MGLSkinManager::FindWindow(const char16_t* id) {
  AutoLock lock(&m_lock);
  return m_windows.Find(id);
}

// -- image references ------------------------------------------------------

int32_t MGLSkinManager::ParseImageReference(ImageReference& out, const char16_t* text) {
  MSystem::SStringParser parser(text ? text : u"");
  SString id;
  parser.NextToken(id);
  MGLImageObject* image = GetImage(id.GetString());
  out.pImage = image;
  out.pRect = nullptr;
  out.rect = MGLImageRect();
  if (!image) return 1;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) == 0) out.rect = MGLImageRect(0, 0, info.width, info.height);

  if (parser.PassCharIn(u":") && parser.HasNextToken(u"RECT") && parser.PassCharIn(u"(")) {
    int32_t* fields[4] = {&out.rect.x, &out.rect.y, &out.rect.w, &out.rect.h};
    uint32_t read = 0;
    for (; read < 4; ++read) {
      if (read > 0 && !parser.PassCharIn(u",")) break;
      int32_t numberClass = parser.IsNumber(MSystem::SStringParser::ctrlCStyleNumber);
      if (numberClass == MSystem::SStringParser::numberInvalid) break;
      *fields[read] = static_cast<int32_t>(parser.NextInteger(numberClass));
    }
    if (read == 4 && out.rect.w > 0 && out.rect.h > 0) out.pRect = &out.rect;
  }
  return 0;
}

}  // namespace MirelGL
