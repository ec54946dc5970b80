// Skin loading, the three tables and image references.
#include "legacy/widget/e_form_resource_manager.h"

#include <algorithm>
#include <vector>

#include "legacy/sound/qma_sound_stream.h"
#include "legacy/widget/zgl_description_attrs.h"
#include "legacy/widget/zgl_widget_messages.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/e_stream_wide_string.h"
#include "zsl/zri_file.h"

ZSL_IMPLEMENT_CLASS(EFormResourceManager)

namespace msg = zgl_widget_messages;

namespace {

constexpr uint32_t kPlaceholderFormat = 0x4000001;
constexpr uint32_t kReadBlock = 65536;

// Closes the archive on every way out of LoadSkin.
struct ArchiveCloser {
  KolmoArchive& archive;
  ~ArchiveCloser() { archive.Close(); }
};

ZSLResult Message(const char* text) { return ZSLResultFromMessage(text); }

}  // namespace

EFormResourceManager::~EFormResourceManager() {
  // Pages, then styles, then resources.
  m_pages.RemoveAll();
  m_styles.RemoveAll();
  m_resources.RemoveAll();
}

// Frees everything the tables own, so pointers handed out earlier by FindResource, FindStyle,
// FindPage or GetImage must not be used afterwards.
void EFormResourceManager::Clear() {
  m_pages.RemoveAll();
  m_styles.RemoveAll();
  m_resources.RemoveAll();
  m_nNesting = 0;
}

void EFormResourceManager::ReportError(const char*) {}

// The message is a local string that dies on return. An override of ReportError that keeps it must
// copy the text.
void EFormResourceManager::ReportWith(const char* prefix, const EWideString& src, const char* suffix) {
  EString text(prefix);
  text += EString(src.GetString());
  text += suffix;
  ReportError(text.GetString());
}

// Pages are replaced by a load, while resources and styles are added to those already held. As
// look-ups give the first of equal ids, a second skin cannot override an image or style of the
// first unless Clear runs between them. A load that fails before ClearPages leaves the old pages
// in place, though resources may already have been added.
ZSLResult EFormResourceManager::LoadSkin(ZSLFileObject* file, EDescription* description) {
  KolmoArchive archive;
  if (!file || archive.Open(file, nullptr) != ZSL_SUCCESS) return Message(msg::kArchiveNotOpened);
  // Set up only once Open has succeeded, so the early return above closes nothing and each return
  // below closes the archive.
  ArchiveCloser closer{archive};
  if (archive.OpenEntry("system.inf", nullptr, 1) != ZSL_SUCCESS) return Message(msg::kSystemInfNotOpened);
  // A description is text: one above the cap is no skin's (it was read
  // whole at whatever length the archive gave).
  const uint64_t length = archive.GetLargeLength();
  // The limit is 16 << 20 = 16777216 bytes, and a description of exactly that length still passes.
  if (length > kMaxSystemInfBytes) {
    archive.CloseEntry();
    return Message(msg::kSystemInfNotOpened);
  }
  EStreamBuffer buffer;
  std::vector<uint8_t> block(kReadBlock);
  // Reads at most one block a turn: 150000 bytes come as 65536, 65536 and 18928. A read of 0 ends
  // the loop early, and whatever has arrived by then is parsed.
  for (uint64_t left = length; left > 0;) {
    const uint32_t n = archive.Read(block.data(), uint32_t(std::min<uint64_t>(left, kReadBlock)));
    if (n == 0) break;
    buffer.Write(block.data(), n);
    left -= n;
  }
  // Closed here because LoadResources opens further entries on the same archive object.
  archive.CloseEntry();
  EDescription local;
  // A caller's description receives the parsed tree. Otherwise a local one serves, which may die
  // on return because the style and page tables hold copies.
  EDescription* tree = description ? description : &local;
  tree->ReadDescription(&buffer, EDescription::modeDocument, 0);
  EDescription* skin = const_cast<EDescription*>(zglFindElement(tree, u"skin"));
  if (!skin) return Message(msg::kSkinTagMissing);
  // Both sections are optional. The base LoadResources and DeclareStyles return success whatever
  // their children do, so these failure returns are taken only when an override reports one.
  if (EDescription* resource = const_cast<EDescription*>(zglFindElement(skin, u"resource")))
    if (LoadResources(resource, &archive) != ZSL_SUCCESS) return Message(msg::kResourcesFailed);
  if (EDescription* styles = const_cast<EDescription*>(zglFindElement(skin, u"declare_style")))
    if (DeclareStyles(styles) != ZSL_SUCCESS) return Message(msg::kStylesFailed);
  // Must come before DeclarePages, or pages of the previous skin with other ids would survive.
  ClearPages();
  DeclarePages(skin);
  return ZSL_SUCCESS;
}

// The result of each LoadResource is dropped, so one bad file does not stop the rest of the skin
// from loading.
ZSLResult EFormResourceManager::LoadResources(EDescription* resourceElement, KolmoArchive* archive) {
  if (!resourceElement) return ZSL_SUCCESS;
  for (int32_t i = 0; i < resourceElement->GetChildCount(); ++i)
    if (EDescription* child = resourceElement->GetChildAt(i)) LoadResource(child, archive);
  return ZSL_SUCCESS;
}

// Each path that opens an entry closes it again before returning, which leaves the archive ready
// for the next element.
int32_t EFormResourceManager::LoadResource(EDescription* element, KolmoArchive* archive) {
  if (!element || !archive) return 1;
  const EWideString id = zglAttrString(element, u"id", nullptr);
  const EWideString src = zglAttrString(element, u"src", nullptr);
  const EString path(src.GetString());
  if (element->GetTag() == u"image") {
    auto* animation = new ZGLAnimation;
    bool loaded = false;
    if (archive->OpenFileByPath(path.GetString()) != ZSL_SUCCESS) {
      ReportWith(msg::kImageTag, src, msg::kNotOpened);
    } else {
      loaded = animation->LoadImage(archive, nullptr, 0) == ZSL_SUCCESS;
      if (!loaded) ReportWith(msg::kImageTag, src, msg::kNotRead);
      archive->CloseEntry();
    }
    // A failed image becomes a 16 x 16 placeholder under its id, so references to it still resolve
    // and the styles using it can be read.
    if (!loaded) animation->CreateImage(kPlaceholderFormat, kPlaceholderSide, kPlaceholderSide, 32, 0);
    AddResource(id.GetString(), animation);
    return loaded ? 0 : 1;
  }
  if (element->GetTag() == u"sound") {
    if (archive->OpenFileByPath(path.GetString()) != ZSL_SUCCESS) {
      ReportWith(msg::kSoundTag, src, msg::kNotOpened);
      return 1;
    }
    const EWideString way = zglAttrString(element, u"way", u"auto");
    int32_t mode;
    if (way == u"static") {
      mode = QMASoundStream::modeDecoded;
    } else if (way == u"dynamic") {
      mode = QMASoundStream::modeStreamMemory;
    } else {
      // Reached for "auto", for a missing attribute and for any other word: the file is probed for
      // its length to choose the mode.
      ZRIFile probe;
      const bool hasSound =
          probe.Open(archive, 1) == ZSL_SUCCESS && (probe.m_dwReadFlags & ZRIFile::readSoundInfo) != 0;
      const uint32_t samples = probe.m_soundInfo.sampleCount;
      probe.Close();
      if (!hasSound) {
        ReportWith(msg::kSoundTag, src, msg::kNotRead);
        archive->CloseEntry();
        return 1;
      }
      // 99999 samples are decoded whole, 100000 are streamed from memory.
      mode = samples < kStaticSoundSamples ? QMASoundStream::modeDecoded : QMASoundStream::modeStreamMemory;
      // The probe has read from this entry, so the position goes back to the start before the
      // stream opens on it.
      archive->SeekLarge(0, 0);
    }
    auto* stream = new QMASoundStream;
    const ZSLResult opened = stream->Open(archive, mode);
    archive->CloseEntry();
    // The stream belongs to this function until AddResource takes it, so a failed open has to
    // delete it here.
    if (opened != ZSL_SUCCESS) {
      ReportWith(msg::kSoundTag, src, msg::kNotRead);
      delete stream;
      return 1;
    }
    return AddResource(id.GetString(), stream);
  }
  return 1;
}

// Takes ownership of the object. A null id is entered as the empty string, and FindResource maps
// null the same way.
int32_t EFormResourceManager::AddResource(const char16_t* id, ZSLObject* object) {
  m_resources.InsertAfterEqual(EWideString(id ? id : u""), object);
  return 0;
}

ZSLObject* EFormResourceManager::FindResource(const char16_t* id) {
  const int32_t at = m_resources.FindFirst(EWideString(id ? id : u""));
  return at >= 0 ? m_resources.GetElementAt(uint32_t(at))->GetObject() : nullptr;
}

ZSLResult EFormResourceManager::DeclareStyles(EDescription* declareStyleElement) {
  if (!declareStyleElement) return ZSL_SUCCESS;
  for (int32_t i = 0; i < declareStyleElement->GetChildCount(); ++i)
    if (EDescription* child = declareStyleElement->GetChildAt(i)) DeclareStyle(child);
  return ZSL_SUCCESS;
}

int32_t EFormResourceManager::DeclareStyle(EDescription* styleElement) {
  if (!styleElement) return 0;
  m_styles.InsertAfterEqual(zglAttrString(styleElement, u"id", nullptr), new EDescription(*styleElement));
  return 0;
}

EDescription* EFormResourceManager::FindStyle(const char16_t* id) {
  const int32_t at = m_styles.FindFirst(EWideString(id ? id : u""));
  return at >= 0 ? m_styles.GetElementAt(uint32_t(at))->GetObject() : nullptr;
}

// Looks only at direct children of the skin element. When two share an id, the later one replaces
// the earlier.
void EFormResourceManager::DeclarePages(EDescription* skinElement) {
  if (!skinElement) return;
  for (int32_t i = 0; i < skinElement->GetChildCount(); ++i) {
    EDescription* child = skinElement->GetChildAt(i);
    if (!child || !(child->GetTag() == u"window" || child->GetTag() == u"page")) continue;
    m_pages.SetAt(zglAttrString(child, u"id", nullptr), new EDescription(*child));
  }
}

void EFormResourceManager::ClearPages() {
  m_pages.RemoveAll();
  m_nNesting = 0;
}

EDescription* EFormResourceManager::FindPage(const char16_t* id) {
  return m_pages.GetAt(EWideString(id ? id : u""));
}

// There are three outcomes. "btn" gives the animation and null; "btn:RECT(8,0,16,16)" gives the
// animation and rect; an unknown id or a malformed RECT gives null for both. A caller must
// therefore test *animation, not the return value, to learn whether the reference resolved.
int32_t* EFormResourceManager::ResolveImageReference(const char16_t* text, ZGLAnimation** animation,
                                                     int32_t rect[4]) {
  if (animation) *animation = nullptr;
  if (!text) return nullptr;
  while (*text && *text <= 32) ++text;
  // Without a colon this runs to the terminator and the whole rest of the text is the id, trailing
  // blanks included.
  const char16_t* colon = text;
  while (*colon && *colon != u':') ++colon;
  ZGLAnimation* found = zsl_cast<ZGLAnimation>(FindResource(EWideString(text, int32_t(colon - text)).GetString()));
  if (!found) return nullptr;
  if (*colon != u':') {
    if (animation) *animation = found;
    return nullptr;
  }
  EStreamWideString stream(colon + 1);
  const EWideString token = stream.ReadToken();
  // Any word other than RECT after the colon is ignored and the whole image is meant.
  if (!(token == u"RECT")) {
    if (animation) *animation = found;
    return nullptr;
  }
  if (stream.ExpectChar(u"(") != u'(') return nullptr;
  // Collected apart from rect, so a reference that breaks off halfway leaves the caller's array
  // untouched.
  int32_t values[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t radix = stream.GetNumberRadix();
    if (radix < 0) return nullptr;
    values[i] = int32_t(stream.ReadInteger(radix));
    const char16_t* expected = i < 3 ? u"," : u")";
    if (stream.ExpectChar(expected) != expected[0]) return nullptr;
  }
  if (!rect) return nullptr;
  std::copy(values, values + 4, rect);
  if (animation) *animation = found;
  return rect;
}

ZGL_IMAGE_INFO* EFormResourceManager::GetImage(const char16_t* text, ZGL_IMAGE_INFO* buffer) {
  ZGLAnimation* animation = nullptr;
  int32_t r[4];
  const int32_t* rect = ResolveImageReference(text, &animation, r);
  if (!animation) return nullptr;
  ZGL_IMAGE_INFO* image = animation->GetInfo();
  if (!rect || !image) return image;
  if (!buffer) return nullptr;
  // The rectangle clipped to the image, in 64 bits (x + width may pass the
  // int range).
  const int64_t left = std::max<int64_t>(r[0], 0), top = std::max<int64_t>(r[1], 0);
  // In an image 64 wide, x = 50 and w = 30 give left 50, right min(80, 64) = 64 and a view 14
  // wide. With x = -4 and w = 10 the view runs from 0 to 6.
  const int64_t right = std::min<int64_t>(int64_t(r[0]) + r[2], image->width);
  const int64_t bottom = std::min<int64_t>(int64_t(r[1]) + r[3], image->height);
  if (right - left <= 0 || bottom - top <= 0) return nullptr;
  // A view has to start on a whole byte. At 4 bits per pixel, left = 2 is bit 8 and passes, while
  // left = 3 is bit 12 and is refused.
  if ((left * image->bitsPerPixel) % 8 != 0) return nullptr;
  *buffer = *image;
  buffer->size = ZGL_IMAGE_INFO_PLAIN;
  // No pixels are copied: the view points into the resource and keeps its pitch, so it is valid
  // only while that resource stays in the table.
  buffer->pixels = image->pixels + top * image->pitch + left * image->bitsPerPixel / 8;
  buffer->width = int32_t(right - left);
  buffer->height = int32_t(bottom - top);
  buffer->imageBytes = buffer->pitch * buffer->height;
  return buffer;
}

ZGL_IMAGE_INFO* EFormResourceManager::ImageOf(const EDescription* element, const char16_t* attribute,
                                             ZGL_IMAGE_INFO* buffer) {
  const EWideString ref = zglAttrString(element, attribute, nullptr);
  return GetImage(ref.GetString(), buffer);
}
