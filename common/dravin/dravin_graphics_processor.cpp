// The graphics processor: screens, styles, configuration, layer making and
// saved state (see dravin_graphics_processor.h; the tags are in
// dravin_graphics_tags.cpp).
#include "common/dravin/dravin_graphics_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/dravin/dgl_code.h"
#include "common/mirelgl/mgl_object_read_gate.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_thread.h"
#include "common/dravin/dravin_limits.h"
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "common/mirelglx/sprite/mgl_sprite_movie.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "system/s_byte_buffer.h"
#include "system/s_memory_file.h"
#include "system/s_scoped_locks.h"
#include "system/s_text_encoding.h"
#include "system/s_xml_document.h"

namespace DravinGL {

using MirelGL::MGLSprite;

// Keeps a table of numbered screens, each an owned DGLGraphicsLayer that is drawn as a child of
// the host sprite, and builds layers and filters from script elements. SetRenderHost and
// LoadConfiguration supply the host, the device producer and the named styles; CreateLayer and
// CreateLayerObject then turn a style into a sprite with its buffer. Layer paths are looked up
// from m_pCurrentScreen, which must point at a live screen or be null, so the deleting methods
// clear it. Attribute values pass through the Evaluate and Expand helpers, which fall back when
// there is no kernel. State is restored in two steps: LoadState rebuilds the table, then
// ResetState attaches the screens to the host.
ZSL_IMPLEMENT_NAMED_CLASS(DGLGraphicsProcessor, "DravinGL::DGLGraphicsProcessor")

namespace {

// The classes a saved screen's object stream may create: sprites, layers,
// their actions and filters, and the companions a sprite stores with them.
const char16_t* const kSavedScreenClasses[] = {
    u"DravinGL::DGLGraphicsLayer",
    u"DravinGL::DGLGraphicsLayer::LayerMoveAction",
    u"MirelGL::MGLSprite",
    u"MirelGL::MGLSprite::Action",
    u"MirelGL::MGLSprite::Buffer",
    u"MirelGL::MGLSprite::Imager",
    u"MirelGL::MGLSpriteAction",
    u"MirelGL::MGLSpriteAnimator",
    u"MirelGL::MGLSpriteDepthDrawer",
    u"MirelGL::MGLSpriteDrawer",
    u"MirelGL::MGLSpriteFilter",
    u"MirelGL::MGLSpriteFilterBlendAlpha",
    u"MirelGL::MGLSpriteFilterShadingOff",
    u"MirelGL::MGLSpriteFilterTone",
    u"MirelGL::MGLSpriteFilterTransparencyDrawer",
    u"MirelGL::MGLSpriteMovie",
};

// Exact, case-sensitive match; neither pointer may be null, so the callers check first. The loop
// stops at the first difference or at the end of a, and the characters found there are equal only
// if both texts ended together: "ab" against "abc" stops at a's terminator, which differs from
// 'c'.
bool SameText(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// An in-memory file that grows as it is written (a screen's object data).
class GrowingBuffer : public MSystem::SByteBuffer {
 public:
  // Extends the array to the end of the write before handing over to the base class, so the data
  // has room. With length 10 and position 8, a write of 4 bytes gives end 12 and the length
  // becomes 12; a write that ends inside the present length leaves it alone. An end past
  // UINT32_MAX returns 0 before anything is changed.
  uint32_t Write(const void* data, uint32_t bytes) override {
    const uint64_t end = GetPosition() + bytes;
    if (end > UINT32_MAX) return 0;
    if (end > Bytes::GetLength()) Bytes::SetLength(uint32_t(end));
    return SByteBuffer::Write(data, bytes);
  }
};

// The path with ext appended when its last part has no extension (no '.'
// after the last separator, or nothing after that '.').
MSystem::SString WithDefaultExtension(const MSystem::SString& path, const char16_t* ext) {
  const char16_t* text = path.GetString();
  const uint32_t n = path.GetTextLength();
  int64_t dot = -1;
  for (uint32_t i = 0; i < n; ++i) {
    // A separator forgets any dot seen so far, so a dot in a folder name does not count: "a.b/pic"
    // still gets the extension.
    if (text[i] == u'/' || text[i] == u'\\')
      dot = -1;
    else if (text[i] == u'.')
      dot = i;
  }
  // The dot needs at least one character after it. "pic.png" is returned as it is; for "pic." the
  // dot is at 3 and the length is 4, so the trailing dot is cut off below and ".zri" gives
  // "pic.zri", not "pic..zri".
  if (dot >= 0 && uint32_t(dot) + 1 < n) return path;
  MSystem::SString result(path);
  if (dot >= 0) result = MSystem::SString(text, int32_t(dot));
  result += ext;
  return result;
}

// Null for a null sprite and for one of another class, such as a movie. Callers use that result to
// choose between the layer's own methods and the static ones for plain sprites.
DGLGraphicsLayer* AsLayer(MGLSprite* sprite) {
  return sprite ? zsl_cast<DGLGraphicsLayer>(static_cast<ZSLObject*>(sprite)) : nullptr;
}

// A priority sum of 32-bit parts, clamped to 32 bits rather than overflowing.
int32_t PrioritySum(int64_t a, int64_t b) {
  const int64_t sum = a + b;
  return int32_t(sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum);
}

// The entry with the null name ends the table. typeSubLayer is left out, so no keyword here
// selects it.
const MSystem::KEYWORD_ENTRY kLayerTypeKeywords[] = {
    {u"layer", DGLGraphicsLayer::typeLayer},         {u"buf_layer", DGLGraphicsLayer::typeBufLayer},
    {u"layer_set", DGLGraphicsLayer::typeLayerSet},  {u"fb_vram", DGLGraphicsLayer::typeFrameBufferVram},
    {u"fb_ram", DGLGraphicsLayer::typeFrameBufferRam}, {u"fb_cpu", DGLGraphicsLayer::typeFrameBufferCpu},
    {nullptr, 0}};

}  // namespace

// Asked by the read gate in LoadState. A class that a screen's WriteData comes to store must also
// be added to kSavedScreenClasses, or this refuses it on loading.
bool IsSavedScreenClass(const char16_t* className) {
  if (!className) return false;
  for (const char16_t* name : kSavedScreenClasses)
    if (SameText(name, className)) return true;
  return false;
}

// The default style differs from a plain LayerStyle in its type, so a screen or configured style
// that names no layer_type, directly or through its ref, becomes an "fb_ram" buffer.
DGLGraphicsProcessor::DGLGraphicsProcessor() : DGLEpicFuncProcessor(s_pFirstEpicFunction, u"graphics") {
  m_defaultStyle.type = DGLGraphicsLayer::typeFrameBufferRam;
}

// The host must still exist here, or have been set to null, since the screens are detached from
// it. DeleteAllScreens takes no lock, so it is taken here.
DGLGraphicsProcessor::~DGLGraphicsProcessor() {
  MGLSprite::SyncLock lock(m_pHost);
  DeleteAllScreens();
}

void DGLGraphicsProcessor::Trace(const MSystem::SString& text) {
  if (m_pKernel) m_pKernel->Trace(text.GetString());
}

// ---- Styles ----

uint32_t DGLGraphicsProcessor::StyleSlot(const char16_t* name, bool* found) const {
  const MSystem::SString key(name ? name : u"");
  uint32_t lo = 0, hi = m_styles.GetLength();
  *found = false;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const int32_t c = m_styles[mid]->name.Compare(key);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Replaces the style of an existing name, so the last definition wins; otherwise inserts at the
// slot StyleSlot gave, which keeps the order its search depends on.
void DGLGraphicsProcessor::StoreStyle(const char16_t* name, const LayerStyle& style) {
  bool found;
  const uint32_t slot = StyleSlot(name, &found);
  if (found) {
    m_styles[slot]->style = style;
    return;
  }
  auto* entry = new StyleEntry{MSystem::SString(name ? name : u""), style};
  if (entry) m_styles.InsertAt(slot, entry);
}

const DGLGraphicsProcessor::LayerStyle* DGLGraphicsProcessor::FindStyle(const char16_t* name) const {
  bool found;
  const uint32_t slot = StyleSlot(name, &found);
  return found ? &m_styles[slot]->style : nullptr;
}

// A null name gives m_defaultStyle, while an empty name looks up the entry LoadConfiguration
// stores under it. An unknown name also falls back to m_defaultStyle. A layerType of -1 keeps the
// style's own type; another value replaces it.
DGLGraphicsProcessor::LayerStyle DGLGraphicsProcessor::GetStyle(const char16_t* name, int32_t layerType) {
  LayerStyle style = m_defaultStyle;
  if (name)
    if (const LayerStyle* named = FindStyle(name)) style = *named;
  if (layerType != -1) style.type = layerType;
  return style;
}

int32_t DGLGraphicsProcessor::ReadLayerType(MSystem::SXMLDocument* element, int32_t def) {
  return element ? int32_t(element->GetAttrKeyword(u"layer_type", kLayerTypeKeywords, def)) : def;
}

// Each field's present value is the default for its attribute, so absent attributes leave the
// style as the caller prepared it. That is what lets a style inherit from its ref. The element
// must not be null.
void DGLGraphicsProcessor::ReadStyleAttributes(LayerStyle* style, MSystem::SXMLDocument* element) {
  style->type = ReadLayerType(element, style->type);
  struct {
    const char16_t* name;
    int32_t* field;
  } const fields[] = {{u"priority", &style->priority}, {u"layer_width", &style->width},
                      {u"layer_height", &style->height}, {u"offset_x", &style->xOffset},
                      {u"offset_y", &style->yOffset},    {u"pivot_x", &style->xPivot},
                      {u"pivot_y", &style->yPivot}};
  for (const auto& f : fields) *f.field = int32_t(element->GetAttrInteger(f.name, *f.field));
  style->reserved = 0;
}

void DGLGraphicsProcessor::LoadConfiguration(MSystem::SXMLDocument* configuration) {
  if (!configuration) return;
  MSystem::SXMLDocument* graphics = configuration->GetChildTag(MSystem::SXMLDocument::tagElement, u"graphics");
  if (!graphics) return;
  if (MSystem::SXMLDocument* styles = graphics->GetChildTag(MSystem::SXMLDocument::tagElement, u"styles")) {
    // The old table is dropped only when the configuration has a styles element; without one the
    // styles already stored stay in force.
    m_styles.RemoveAll();
    LayerStyle base = m_defaultStyle;
    ReadStyleAttributes(&base, styles);
    StoreStyle(u"", base);
    for (uint32_t i = 0; i < styles->GetChildCount(); ++i) {
      MSystem::SXMLDocument* child = styles->GetChildAt(i);
      if (!child || child->GetTagType() != MSystem::SXMLDocument::tagElement || child->GetTagName().Compare(u"style"))
        continue;
      const MSystem::SString* id = child->GetAttribute(u"id");
      if (!id) continue;
      // Starts from the default, takes over the ref'd style if there is one, then applies the
      // element's own attributes. If "a" has priority 10 and width 1280, a style with ref "a" and
      // layer_width 640 gets priority 10 and width 640. Styles are stored in document order, so a
      // ref finds entries stored before it; a later one is not found and the default remains.
      LayerStyle style = m_defaultStyle;
      if (const MSystem::SString* ref = child->GetAttribute(u"ref"))
        if (const LayerStyle* named = FindStyle(ref->GetString())) style = *named;
      ReadStyleAttributes(&style, child);
      StoreStyle(id->GetString(), style);
    }
  }
  MSystem::SXMLDocument* init = graphics->GetChildTag(MSystem::SXMLDocument::tagElement, u"init_screen");
  m_bInitScreen = init != nullptr;
  if (!init) return;
  // Kept whole: OnStart checks the slot, so a number past 32 bits does not
  // wrap to one.
  m_nInitScreen = init->GetAttrInteger(u"screen", 0);
  const MSystem::SString* name = init->GetAttribute(u"style");
  const LayerStyle* named = name ? FindStyle(name->GetString()) : nullptr;
  // The style is copied now, so OnStart needs no lookup and later changes to the table do not
  // affect the initial screen.
  m_initScreenStyle = named ? *named : m_defaultStyle;
}

// ---- Screens ----

void DGLGraphicsProcessor::SetRenderHost(const DeviceProducer* producer, MGLSprite* host, int32_t basePriority) {
  m_producer = producer ? *producer : DeviceProducer();
  m_pHost = host;
  m_nBasePriority = basePriority;
}

// Takes 64 bits so that callers can test a number before narrowing it. A refused index is reported
// through Trace, so callers just return.
bool DGLGraphicsProcessor::IsScreenIndex(int64_t index) {
  if (index >= 0 && index <= kMaxScreenIndex) return true;
  MSystem::SString text(u"DGLGraphicsProcessor:error:screen index ");
  char digits[24];
  std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(index));
  text.AppendMultiByte(digits);
  text += u" is out of range\n";
  Trace(text);
  return false;
}

// Null for a negative index, one beyond the table and an empty slot alike. Unlike IsScreenIndex it
// reports nothing.
DGLGraphicsLayer* DGLGraphicsProcessor::GetScreen(int32_t index) const {
  return index >= 0 && uint32_t(index) < m_screens.GetLength() ? m_screens[uint32_t(index)] : nullptr;
}

// Empty slots hold null, so a null sprite has to be ruled out or it would match one of them.
bool DGLGraphicsProcessor::IsScreen(const MGLSprite* sprite) const {
  for (uint32_t i = 0; i < m_screens.GetLength(); ++i)
    if (sprite && m_screens[i] == sprite) return true;
  return false;
}

// The layer is returned unattached and belongs to the caller, which passes it on to SetScreen or
// another owner.
DGLGraphicsLayer* DGLGraphicsProcessor::CreateLayer(const char16_t* styleName, int32_t layerType) {
  auto* layer = new DGLGraphicsLayer;
  if (!layer) return nullptr;
  const LayerStyle style = GetStyle(styleName, layerType);
  layer->SetLayerStyle(style);
  DGLGraphicsLayer::PrepareBuffer(layer, style, &m_producer);
  return layer;
}

// The index is checked before the layer is made, so nothing is built for a slot that cannot take
// it. The priority is relative to the base: 100 with m_nBasePriority 1000 gives 1100.
void DGLGraphicsProcessor::InitScreen(int32_t index, int32_t priority, bool visible, const char16_t* styleName,
                                      int32_t layerType) {
  if (!IsScreenIndex(index)) return;
  DGLGraphicsLayer* layer = CreateLayer(styleName, layerType);
  if (!layer) return;
  layer->SetVisible(visible);
  layer->ChangePriority(PrioritySum(priority, m_nBasePriority));
  SetScreen(index, layer);
}

void DGLGraphicsProcessor::CloneScreen(int32_t index, int32_t source, int32_t priority) {
  if (!IsScreenIndex(index) || !IsScreenIndex(source)) return;
  DGLGraphicsLayer* from = GetScreen(source);
  if (!from) return;
  // The copy is complete before SetScreen deletes the target's old screen, so source and index may
  // be the same.
  DGLGraphicsLayer* copy = AsLayer(static_cast<MGLSprite*>(zsl_cast<MGLSprite>(from->Duplicate())));
  if (!copy) return;
  copy->ChangePriority(PrioritySum(priority, m_nBasePriority));
  SetScreen(index, copy);
}

// Takes ownership of the layer in every case: with a bad index it is deleted here, and callers
// must not use it afterwards. A null layer just empties the slot. If the replaced screen was the
// current one, no screen is current until the next SelectScreen.
void DGLGraphicsProcessor::SetScreen(int32_t index, DGLGraphicsLayer* layer) {
  if (!IsScreenIndex(index)) {
    delete layer;
    return;
  }
  MGLSprite::SyncLock lock(m_pHost);
  // DeleteScreen takes the host's lock again inside this one, so this relies on SyncLock nesting
  // on one thread.
  DeleteScreen(index);
  while (m_screens.GetLength() <= uint32_t(index)) m_screens.Add(nullptr);
  m_screens.GetData()[uint32_t(index)] = layer;
  if (layer && m_pHost) m_pHost->AddChild(layer);
}

void DGLGraphicsProcessor::DeleteScreen(int32_t index) {
  MGLSprite::SyncLock lock(m_pHost);
  DGLGraphicsLayer* screen = GetScreen(index);
  if (!screen) return;
  // Detached and removed from both m_pCurrentScreen and the table before the delete, so no pointer
  // to the dead screen is left. The slot stays as null, which keeps the other screens' indices
  // unchanged.
  if (m_pHost) m_pHost->DetachChild(screen);
  if (m_pCurrentScreen == screen) m_pCurrentScreen = nullptr;
  m_screens.GetData()[uint32_t(index)] = nullptr;
  delete screen;
}

// Exchanges only the table slots; the sprites keep their priority, visibility and place under the
// host. m_pCurrentScreen follows the sprite, not the number: if screen 0 is current, after
// swapping 0 and 1 the current screen is number 1. Either slot may be empty.
void DGLGraphicsProcessor::SwapScreens(int32_t a, int32_t b) {
  if (!IsScreenIndex(a) || !IsScreenIndex(b)) return;
  const uint32_t top = uint32_t(a > b ? a : b);
  while (m_screens.GetLength() <= top) m_screens.Add(nullptr);
  DGLGraphicsLayer* first = m_screens[uint32_t(a)];
  m_screens.GetData()[uint32_t(a)] = m_screens[uint32_t(b)];
  m_screens.GetData()[uint32_t(b)] = first;
}

// An index without a screen deselects, after which FindLayer and GetTargetSprite return null.
void DGLGraphicsProcessor::SelectScreen(int32_t index) { m_pCurrentScreen = GetScreen(index); }

// Takes the final priority: unlike InitScreen and CloneScreen, it adds no m_nBasePriority.
void DGLGraphicsProcessor::SetScreenPriority(int32_t index, int32_t priority) {
  if (DGLGraphicsLayer* screen = GetScreen(index)) screen->ChangePriority(priority);
}

void DGLGraphicsProcessor::SetScreenVisible(int32_t index, bool visible) {
  if (DGLGraphicsLayer* screen = GetScreen(index)) screen->SetVisible(visible);
}

// The caller holds the host's lock, as the destructor, OnClear and LoadState do. The table is
// emptied as well, so slots are added anew by the next SetScreen or LoadState.
void DGLGraphicsProcessor::DeleteAllScreens() {
  for (uint32_t i = 0; i < m_screens.GetLength(); ++i) {
    DGLGraphicsLayer* screen = m_screens[i];
    if (!screen) continue;
    if (m_pHost) m_pHost->DetachChild(screen);
    m_screens.GetData()[i] = nullptr;
    delete screen;
  }
  m_screens.SetLength(0);
  m_pCurrentScreen = nullptr;
}

MGLSprite* DGLGraphicsProcessor::FindLayer(const char16_t* path) {
  return m_pCurrentScreen ? DGLGraphicsLayer::FindLayer(m_pCurrentScreen, path) : nullptr;
}

// Null also when the path leads to a sprite that is not a layer, such as a movie; FindLayer
// returns that sprite.
DGLGraphicsLayer* DGLGraphicsProcessor::FindGraphicsLayer(const char16_t* path) { return AsLayer(FindLayer(path)); }

// Without a "layer" attribute the target is the current screen itself. A path that finds nothing
// gives null rather than the screen, so a misspelled path does not change the whole picture.
MGLSprite* DGLGraphicsProcessor::GetTargetSprite(DGLThread* thread, DGLCode* element) {
  if (!m_pCurrentScreen) return nullptr;
  if (!element || !element->GetAttribute(u"layer")) return m_pCurrentScreen;
  const MSystem::SString path = ExpandAttribute(thread, element, u"layer");
  return FindLayer(path.GetString());
}

// ---- Kernel hooks ----

void DGLGraphicsProcessor::OnStart() {
  // The index is still 64 bits wide here and is narrowed only after this check. The new screen is
  // put in its slot but not selected.
  if (!m_bInitScreen || !IsScreenIndex(m_nInitScreen)) return;
  auto* layer = new DGLGraphicsLayer;
  if (!layer) return;
  layer->SetLayerStyle(m_initScreenStyle);
  DGLGraphicsLayer::PrepareBuffer(layer, m_initScreenStyle, &m_producer);
  SetScreen(int32_t(m_nInitScreen), layer);
}

void DGLGraphicsProcessor::OnClear() {
  if (!m_pHost) return;
  MGLSprite::SyncLock lock(m_pHost);
  DeleteAllScreens();
}

int32_t DGLGraphicsProcessor::SaveState(MSystem::SXMLDocument* element, DGLKernel*) {
  if (!element) return 1;
  MGLSprite::SyncLock lock(m_pHost);
  int32_t current = -1;
  // The null test matters when no screen is current: an empty slot would otherwise equal the null
  // m_pCurrentScreen and be saved as the current one instead of -1.
  for (uint32_t i = 0; i < m_screens.GetLength(); ++i)
    if (m_screens[i] && m_screens[i] == m_pCurrentScreen) current = int32_t(i);
  element->SetAttrInteger(u"current_screen", current);
  for (uint32_t i = 0; i < m_screens.GetLength(); ++i) {
    DGLGraphicsLayer* screen = m_screens[i];
    if (!screen) continue;
    GrowingBuffer data;
    screen->WriteData(&data);
    MSystem::SString base64;
    // The array's length is the furthest byte written, because GrowingBuffer extends it just to
    // the end of a write that passes it.
    MSystem::EncodeBase64(base64, data.GetData(), data.Bytes::GetLength());
    auto* child = element->CreateElement();
    if (!child) continue;
    child->SetTag(u"screen");
    // Empty slots are not saved, so the number is stored with each screen: screens 0 and 5 come
    // back as 0 and 5, not as 0 and 1.
    child->SetAttrInteger(u"index", int64_t(i));
    child->SetAttrString(u"base64", base64.GetString());
    element->AddChild(child);
  }
  return 0;
}

int32_t DGLGraphicsProcessor::LoadState(MSystem::SXMLDocument* element, DGLKernel*) {
  // Without a host OnClear leaves the screens; loading replaces them all.
  {
    MGLSprite::SyncLock lock(m_pHost);
    DeleteAllScreens();
  }
  if (!element) return 0;
  // Saved state is outside input: only the allowed classes are made.
  MirelGL::MGLObjectReadGate gate(&IsSavedScreenClass);
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = element->GetChildAt(i);
    if (!child || child->GetTagType() != MSystem::SXMLDocument::tagElement || child->GetTagName().Compare(u"screen"))
      continue;
    const MSystem::SString* text = child->GetAttribute(u"base64");
    if (!text) continue;
    const int64_t index = child->GetAttrInteger(u"index", 0);
    if (!IsScreenIndex(index)) continue;
    MSystem::SArray<unsigned char> bytes;
    MSystem::DecodeBase64(bytes, text->GetString());
    auto* layer = new DGLGraphicsLayer;
    if (!layer) continue;
    MSystem::SMemoryReferenceFile view;
    view.AttachMemory(bytes.GetData(), bytes.GetLength());
    layer->ReadData(&view);
    // Loaded screens wait for ResetState to be attached.
    while (m_screens.GetLength() <= uint32_t(index)) m_screens.Add(nullptr);
    // Two entries may carry the same index, and the later one wins. A plain delete is enough
    // because loaded screens are not yet children of the host.
    delete m_screens[uint32_t(index)];
    m_screens.GetData()[uint32_t(index)] = layer;
  }
  const int64_t current = element->GetAttrInteger(u"current_screen", -1);
  // The range is tested on the 64-bit value, since 4294967296 would be cut to 0 and select the
  // wrong screen. The choice comes after the loop because the screens have to be in the table; an
  // empty slot leaves none selected.
  m_pCurrentScreen = current >= 0 && current <= kMaxScreenIndex ? GetScreen(int32_t(current)) : nullptr;
  return 0;
}

// Second half of loading: LoadState leaves its screens unattached, and here each one is reset
// before it joins the host.
int32_t DGLGraphicsProcessor::ResetState(DGLKernel*) {
  MGLSprite::SyncLock lock(m_pHost);
  for (uint32_t i = 0; i < m_screens.GetLength(); ++i) {
    DGLGraphicsLayer* screen = m_screens[i];
    if (!screen) continue;
    screen->Reset();
    if (m_pHost) m_pHost->AddChild(screen);
  }
  return 0;
}

// ---- Layer making ----

MGLSprite* DGLGraphicsProcessor::NewLayerObject(const char16_t* className) {
  if (className && SameText(className, u"movie")) return new MirelGL::MGLSpriteMovie;
  return new DGLGraphicsLayer;
}

// A failed load is reported through Trace only; the sprite stays usable without content and
// CreateLayerObject carries on. A sprite whose class does not fit className ends in the same
// report.
void DGLGraphicsProcessor::LoadLayerContent(MGLSprite* sprite, const char16_t* className, DGLThread* thread,
                                            DGLCode* element) {
  if (!sprite || !className || !element || !element->GetAttribute(u"file")) return;
  const bool image = SameText(className, u"image"), movie = SameText(className, u"movie");
  if (!image && !movie) return;
  // The extension is added after the script text is expanded, so one that comes from the expansion
  // counts. A file "bg01" becomes "bg01.zri" for an image and "bg01.mzi" for a movie.
  const MSystem::SString path =
      WithDefaultExtension(ExpandAttribute(thread, element, u"file"), image ? u".zri" : u".mzi");
  if (image) {
    DGLGraphicsLayer* layer = AsLayer(sprite);
    if (layer && layer->LoadLayerImage(path.GetString(), 0) == 0) return;
    MSystem::SString text(u"DGLGraphicsProcessor:error:image レイヤーへ \"");
    text += path;
    text += u"\" の読み込みに失敗しました。\n";
    Trace(text);
    return;
  }
  auto* player = zsl_cast<MirelGL::MGLSpriteMovie>(static_cast<ZSLObject*>(sprite));
  if (player && player->OpenMovieFile(path.GetString()) == 0) return;
  MSystem::SString text(u"DGLGraphicsProcessor:error:movie レイヤーで \"");
  text += path;
  text += u"\" を開けませんでした。\n";
  Trace(text);
}

// Returns an unattached sprite that the caller owns. The order matters: style and buffer first,
// then the content, and the element's attributes last, because their defaults are read back from
// the sprite as the earlier steps left it.
MGLSprite* DGLGraphicsProcessor::CreateLayerObject(const char16_t* className, const LayerStyle& style,
                                                   DGLThread* thread, DGLCode* element) {
  MGLSprite* sprite = NewLayerObject(className);
  if (!sprite) return nullptr;
  if (DGLGraphicsLayer* layer = AsLayer(sprite)) {
    layer->SetLayerStyle(style);
    DGLGraphicsLayer::PrepareBuffer(layer, layer->GetLayerStyle(), &m_producer);
  } else {
    DGLGraphicsLayer::ApplyStyleToSprite(sprite, style);
    DGLGraphicsLayer::PrepareBuffer(sprite, style, &m_producer);
  }
  LoadLayerContent(sprite, className, thread, element);
  ApplyLayerAttributes(sprite, style, thread, element);
  if (element && element->GetAttribute(u"id"))
    sprite->SetID(ExpandAttribute(thread, element, u"id").GetString());
  else
    sprite->SetID(u"");
  return sprite;
}

void DGLGraphicsProcessor::ApplyLayerAttributes(MGLSprite* sprite, const LayerStyle& style, DGLThread* thread,
                                                DGLCode* element) {
  if (!sprite) return;
  // A layer is read and written through its own methods because it can keep a parameter record for
  // a running move; a plain sprite has just its present parameters.
  if (DGLGraphicsLayer* layer = AsLayer(sprite)) {
    LayerParameter param = layer->GetLayerParameter();
    ReadParameterAttributes(&param, style, thread, element);
    layer->SetLayerParameter(param);
  } else {
    LayerParameter param = DGLGraphicsLayer::GetSpriteParameter(sprite);
    ReadParameterAttributes(&param, style, thread, element);
    DGLGraphicsLayer::ApplyParameterToSprite(sprite, param);
  }
  const bool visible = EvaluateBooleanAttribute(thread, element, u"visible", sprite->IsVisible());
  if (visible != sprite->IsVisible()) sprite->SetVisible(visible);
  if (element && element->GetAttribute(u"priority")) {
    const int64_t base = int64_t(m_nBasePriority) + style.priority;
    // Scripts give priorities relative to base plus style, and the default is the present priority
    // in the same terms. With base 1000, style 20 and a present priority of 1025 the default is 5:
    // a script value of 7 gives 1027, and if the default comes back the sum is 1025 again.
    int64_t value = EvaluateIntegerAttribute(thread, element, u"priority", sprite->GetPriority() - base);
    // Bounded before the sum (base and style lie within 33 bits), the sum
    // clamped after: a script's number at the end of 64 bits would overflow
    // it, one past 32 bits wrap to another priority.
    constexpr int64_t kBound = int64_t(1) << 34;
    value = value < -kBound ? -kBound : value > kBound ? kBound : value;
    const int64_t priority = base + value;
    sprite->ChangePriority(int32_t(priority < INT32_MIN ? INT32_MIN : priority > INT32_MAX ? INT32_MAX : priority));
  }
}

void DGLGraphicsProcessor::ReadParameterAttributes(LayerParameter* p, const LayerStyle& s, DGLThread* thread,
                                                   DGLCode* element) {
  const float ox = float(s.xOffset), oy = float(s.yOffset);
  // Scripts count x and y from the style's offset, so it is taken off the default and added to the
  // result, and a missing attribute leaves the position where it was. dx and dy come on top: with
  // offset 640 and x at 700, x="100" dx="5" gives 745, and dx="5" alone gives 705.
  p->x = EvaluateRealAttribute(thread, element, u"x", p->x - ox) + ox;
  p->y = EvaluateRealAttribute(thread, element, u"y", p->y - oy) + oy;
  p->x += EvaluateRealAttribute(thread, element, u"dx", 0.0f);
  p->y += EvaluateRealAttribute(thread, element, u"dy", 0.0f);
  p->xZoom = EvaluateRealAttribute(thread, element, u"sx", p->xZoom);
  p->yZoom = EvaluateRealAttribute(thread, element, u"sy", p->yZoom);
  p->rotation = EvaluateRealAttribute(thread, element, u"rz", p->rotation);
  // Clamps rather than cuts to 32 bits: -5 becomes 0 and 3000000000 becomes 2147483647.
  auto nonNegative = [](int64_t v) { return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : int32_t(v); };
  p->transparency = nonNegative(EvaluateIntegerAttribute(thread, element, u"tr", p->transparency));
  p->filter = nonNegative(EvaluateIntegerAttribute(thread, element, u"fp", p->filter));
  p->filter2 = nonNegative(EvaluateIntegerAttribute(thread, element, u"fp2", p->filter2));
}

// The caller owns the filter; an unknown or null name gives null. Optional settings are applied
// only if their attribute is present, so otherwise the filter keeps its constructor's values.
MirelGL::MGLSpriteFilter* DGLGraphicsProcessor::CreateFilter(const char16_t* name, DGLThread* thread,
                                                             DGLCode* element) {
  if (!name) return nullptr;
  if (SameText(name, u"transparency")) return new MirelGL::MGLSpriteFilterTransparencyDrawer;
  if (SameText(name, u"alpha_mask")) {
    auto* filter = new MirelGL::MGLSpriteFilterBlendAlpha;
    if (!filter) return nullptr;
    if (element && element->GetAttribute(u"alpha_file"))
      filter->LoadAlphaImage(WithDefaultExtension(ExpandAttribute(thread, element, u"alpha_file"), u".zri").GetString());
    if (element && element->GetAttribute(u"alpha_coef"))
      filter->SetAlphaParameter(int32_t(EvaluateIntegerAttribute(thread, element, u"alpha_coef", 256)));
    return filter;
  }
  if (SameText(name, u"tone_curve")) {
    auto* filter = new MirelGL::MGLSpriteFilterTone;
    if (!filter) return nullptr;
    if (element && element->GetAttribute(u"tone_file"))
      filter->LoadToneFile(WithDefaultExtension(ExpandAttribute(thread, element, u"tone_file"), u".tcf").GetString());
    return filter;
  }
  if (SameText(name, u"shading_off")) {
    auto* filter = new MirelGL::MGLSpriteFilterShadingOff;
    if (!filter) return nullptr;
    const bool transition = EvaluateBooleanAttribute(thread, element, u"transition", false);
    // Read straight from the element as hexadecimal; unlike the transition flag it is not
    // evaluated as a script expression.
    const uint32_t tint = element ? uint32_t(element->GetAttrHexInteger(u"over_color", 0)) : 0;
    filter->SetTransitionOption(transition, tint);
    return filter;
  }
  return nullptr;
}

// Applies to movie sprites alone: another sprite, null or an unknown operation returns EPIC_NEXT,
// so the script goes on.
int32_t DGLGraphicsProcessor::OperateLayer(MGLSprite* sprite, const char16_t* operation, DGLThread* thread,
                                           DGLCode* element) {
  auto* movie = sprite ? zsl_cast<MirelGL::MGLSpriteMovie>(static_cast<ZSLObject*>(sprite)) : nullptr;
  if (!movie || !operation) return EPIC_NEXT;
  if (SameText(operation, u"movie_play")) {
    const bool loop = EvaluateBooleanAttribute(thread, element, u"loop", false);
    // The loop option is set even if no movie is open; playback needs a player, which is missing
    // when the file could not be opened.
    movie->SetMovieLoop(loop, -1, -1);
    if (movie->GetPlayer()) {
      movie->ResetEndOfDuration();
      movie->UpdateVideoView();
      movie->PlayMovie(0);
    }
    return EPIC_NEXT;
  }
  if (SameText(operation, u"movie_stop")) {
    movie->StopMovie();
    return EPIC_NEXT;
  }
  if (SameText(operation, u"movie_wait")) {
    // Skipping takes both the thread's permission and a kernel that is skipping events at the
    // moment. The movie is then stopped and the skip reported, instead of waiting for its end.
    if (thread && m_pKernel && thread->IsSkipPermitted(DGL_SKIP_EVENT) && m_pKernel->IsSkipping(DGL_SKIP_EVENT)) {
      movie->StopMovie();
      m_pKernel->OnSkipped(DGL_SKIP_EVENT);
      return EPIC_NEXT;
    }
    return movie->IsMoviePlaying() ? EPIC_WAIT : EPIC_NEXT;
  }
  return EPIC_NEXT;
}

// ---- Attribute evaluation ----

int64_t DGLGraphicsProcessor::EvaluateIntegerAttribute(DGLThread* thread, DGLCode* element, const char16_t* name,
                                                       int64_t def) {
  const MSystem::SString* text = element ? element->GetAttribute(name) : nullptr;
  if (!text || !m_pKernel) return def;
  return EvaluateInteger(thread, text->GetString(), def);
}

int64_t DGLGraphicsProcessor::EvaluateIndexAttribute(DGLThread* thread, DGLCode* element, const char16_t* name,
                                                     int64_t def) {
  // A negative default is raised to 0 too, so -1 cannot be passed to mean that the attribute is
  // absent.
  const int64_t value = EvaluateIntegerAttribute(thread, element, name, def);
  return value < 0 ? 0 : value;
}

float DGLGraphicsProcessor::EvaluateRealAttribute(DGLThread* thread, DGLCode* element, const char16_t* name,
                                                  float def) {
  const MSystem::SString* text = element ? element->GetAttribute(name) : nullptr;
  if (!text || !m_pKernel) return def;
  return float(EvaluateReal(thread, text->GetString(), def));
}

bool DGLGraphicsProcessor::EvaluateBooleanAttribute(DGLThread* thread, DGLCode* element, const char16_t* name,
                                                    bool def) {
  const MSystem::SString* text = element ? element->GetAttribute(name) : nullptr;
  if (!text || !m_pKernel) return def;
  return EvaluateBoolean(thread, text->GetString(), def);
}

// A missing attribute and an empty one both give an empty string, so callers that must tell them
// apart test GetAttribute first, as GetTargetSprite does. Without a kernel the raw text is
// returned unexpanded, where the evaluating methods return their default.
MSystem::SString DGLGraphicsProcessor::ExpandAttribute(DGLThread* thread, DGLCode* element, const char16_t* name) {
  const MSystem::SString* text = element ? element->GetAttribute(name) : nullptr;
  if (!text) return MSystem::SString();
  if (!m_pKernel) return *text;
  return ExpandText(thread, text->GetString());
}

// The result is still relative, with 0 for a missing attribute; InitScreen and CloneScreen add
// m_nBasePriority themselves. A script value of 5000000000 becomes 2147483647.
int32_t DGLGraphicsProcessor::ReadPriorityAttribute(DGLThread* thread, DGLCode* element) {
  // Clamped, not cut: a number past 32 bits does not wrap to another one.
  return PrioritySum(0, std::clamp<int64_t>(EvaluateIntegerAttribute(thread, element, u"priority", 0), INT32_MIN,
                                            INT32_MAX));
}

}  // namespace DravinGL
