// The string billboard item and its text particles
// (s3d_string_billboard_serializer.h).
#include "common/mirelglx/render/composition/items/s3d_string_billboard_serializer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_curve.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using StringBillboard = S3DStringBillboardSerializer;

// Turns a string into camera-facing glyphs and draws them along with floating text particles.
// Property setters store values and mark images or layout stale; BuildGlyphs, called from Draw,
// brings them up to date. That path runs from image names to image pointers, then to a character
// table sorted by code, then to one glyph list handed to the shaper. Particles are advanced and
// deleted in OnTimer and laid out in BuildGlyphs, so m_lock guards their list. The simple particle
// at the end moves along Bezier paths over its lifetime.
const PROPERTY_DESCRIPTOR StringBillboard::kStringProperties[13] = {
    {u"horz_align", typeSelector, 0x100D, u"水平アライメント", nullptr, 0, 0},
    {u"vert_align", typeSelector, 0x100D, u"垂直アライメント", nullptr, 0, 0},
    {u"kerning", typeInteger, 0x1001, u"カーニング", u"文字画像間の幅[pixel]", 0, 0},
    {u"line_pitch", typeInteger, 0x1001, u"行間", u"改行を行う場合の行間[pixel]。改行は \\n", 0, 0},
    {u"billboard_string", typeCommand, 0x1001, u"ビルボード文字列", nullptr, 0, 0},
    {u"pixel_density", typeScalar, 0x1001, u"表示スケール",
     u"3D 空間上の 1.0 の距離に何ピクセル分の表示を行うかを指定します。", 0, 0},
    {u"z_bias", typeScalar, 0x1001, u"ｚバイアス",
     u"実際にビルボードを表示する座標を修正します。\nプラスは奥へ、マイナスは手前へオフセットします。", 0, 0},
    {u"zbuf_operation", typeSelector, 0x100D, u"ｚバッファ処理", nullptr, 0, 0},
    {u"charset_expr", typeCommand, 0x1001, u"文字集合",
     u"画像を割り当てる文字集合（文字列）。\n例えば 0-9A-F は 0123456789ABCDEF と同じ。\n\\ と - "
     u"記号は \\\\ \\- のようにエスケープする。",
     0, 0},
    {u"tile_font_image", typeSelector, 0x1005, u"格子状文字画像",
     u"文字画像を格子状に並べた画像を指定します。\n割り当てられる画像は、左から右、上から下の順序でインデックスされます。",
     0, 0},
    {u"tile_width", typeInteger, 0x1001, u"格子状文字画像幅 [pixel]", nullptr, 0, 0},
    {u"tile_height", typeInteger, 0x1001, u"格子状文字画像高 [pixel]", nullptr, 0, 0},
    {u"char_image_count", typeInteger, 0x1011, u"文字画像数",
     u"格子状に画像を切り出すのとば別に、追加で設定する画像数を指定します。", 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST StringBillboard::kStringChain = {&ItemCommonSerializer::kItemChain, 13,
                                                                kStringProperties};

// The factory returns the object through its S3DScene::Item side, the same route DynamicCast takes
// for this class, so both give the same ZSLObject address.
ZSLRuntimeClass StringBillboard::m_RuntimeClass = {
    "MirelGL::S3DStringBillboardSerializer", &ItemBasicSerializer::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DScene::Item*>(new S3DStringBillboardSerializer); }};
const ZSLRuntimeClass* StringBillboard::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* StringBillboard::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// A runtime class is followed here along one parent chain, so the second base,
// ItemCommonSerializer, has to be asked separately. DynamicCast tests the same two chains in the
// same order; keep them in step.
bool StringBillboard::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}
// ZSLObject is reached through two different bases, so each cast names the side to go through. A
// class found on both chains resolves to the S3DScene::Item side, because that test comes first.
ZSLObject* StringBillboard::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(this));
  return nullptr;
}

namespace {

// The order must match the rows of kStringProperties: 19 is its row 0 and propCharImageCount, 31,
// is its row 12. Indices below propHorzAlign go to the base class.
enum : uint32_t {
  propHorzAlign = 19,
  propVertAlign,
  propKerning,
  propLinePitch,
  propText,
  propPixelDensity,
  propZBias,
  propZBuffer,
  propExpression,
  propTileImage,
  propTileWidth,
  propTileHeight,
  propCharImageCount,
};

// The keywords of the three choice properties, in value order.
const char16_t* const kHorzNames[3] = {u"center", u"left", u"right"};
const char16_t* const kVertNames[3] = {u"center", u"top", u"bottom"};
const char16_t* const kZNames[3] = {u"write_z", u"no_write_z", u"no_zbuf"};
// Each table returned has exactly three entries, and GetString, SetString and GetChoiceList loop
// or check against that 3. Null means the index is no choice property, which callers use to fall
// through to their other cases.
const char16_t* const* ChoiceNames(uint32_t index) {
  switch (index) {
    case propHorzAlign: return kHorzNames;
    case propVertAlign: return kVertNames;
    case propZBuffer: return kZNames;
    default: return nullptr;
  }
}

// Null counts as empty text, so setting null on an already empty name is no change and leaves the
// dirty flags alone.
bool Same(const MSystem::SString& s, const char16_t* text) { return s == MSystem::SString(text ? text : u""); }

std::u16string Number(uint32_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// The base gets the address of m_node, whose count and entries SetCharImageCount rewrites later.
// The node is a member, so that address holds for the life of the item.
StringBillboard::S3DStringBillboardSerializer() : ItemBasicSerializer(u"string_billboard", &m_node) {
  SetDrawLayer(kDrawLayer);
  SetItemFlags(S3DScene::Item::itemRender | S3DScene::Item::itemTimer);
}

// Particles, names, descriptor strings and the holding references are owned and deleted one by
// one. For m_charImages only the array is freed, because the images themselves do not belong to
// the item.
StringBillboard::~S3DStringBillboardSerializer() {
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i) delete m_particles[i];
  for (uint32_t i = 0; i < m_charImageNames.GetLength(); ++i) delete m_charImageNames[i];
  for (uint32_t i = 0; i < m_descriptorStrings.GetLength(); ++i) delete m_descriptorStrings[i];
  m_particles.FreeStorage();
  m_charImageNames.FreeStorage();
  m_descriptorStrings.FreeStorage();
  m_descriptors.FreeStorage();
  m_charImages.FreeStorage();
  for (uint32_t i = 0; i < m_held.GetLength(); ++i) delete m_held[i];
  m_held.FreeStorage();
  m_heldSeen.FreeStorage();
  m_table.FreeStorage();
  m_glyphs.FreeStorage();
}

// ---------------------------------------------------------------- character set

void StringBillboard::ExpandCharacterSet(const char16_t* expr, uint32_t limit, MSystem::SString& out) {
  std::u16string set;
  const std::u16string e = expr ? expr : u"";
  char16_t last = 0;  // the character before a range; 0 at the very start
  for (size_t i = 0; i < e.size() && set.size() < limit;) {
    char16_t c = e[i];
    // An escaped character is taken literally and can also start a range, because it is stored in
    // last. A backslash at the very end has nothing to escape and falls through as an ordinary
    // character.
    if (c == u'\\' && i + 1 < e.size()) {
      last = e[i + 1];
      set.push_back(last);
      i += 2;
      continue;
    }
    // A minus at the very end has no upper bound and is kept as a literal. The range starts one
    // past last, because last itself is already in the set.
    if (c == u'-' && i + 1 < e.size()) {
      char16_t b = e[i + 1];
      i += 2;
      if (b == u'\\' && i < e.size()) b = e[i++];
      // Reversed ranges add nothing; long ones stop at the limit.
      for (uint32_t code = uint32_t(last) + 1; code <= b && set.size() < limit; ++code) set.push_back(char16_t(code));
      // The upper bound becomes the next lower bound, so a-c-e gives abcde: the second range
      // starts after c.
      last = b;
      continue;
    }
    set.push_back(c);
    last = c;
    ++i;
  }
  out.SetString(set.c_str());
}

// The table must already be sorted by code without duplicates, and stays so. An equal code is
// overwritten in place; otherwise the search ends with lo at the first larger code, which is where
// the new entry goes.
void StringBillboard::InsertCharEntry(MSystem::SArray<CharEntry>& table, const CharEntry& entry) {
  uint32_t lo = 0, hi = table.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const char16_t code = table[mid].code;
    if (code == entry.code) {
      table[mid] = entry;
      return;
    }
    if (code < entry.code)
      lo = mid + 1;
    else
      hi = mid;
  }
  table.Insert(lo, entry);
}

// Binary search over a table sorted by code. The pointer returned points into the table, so it
// holds only until the table is next changed; null means the character has no entry.
const StringBillboard::CharEntry* StringBillboard::FindCharEntry(const MSystem::SArray<CharEntry>& table,
                                                                 char16_t code) {
  uint32_t lo = 0, hi = table.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].code == code) return &table[mid];
    if (table[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// Pairs the characters of the expanded set with image sources in order: the tiles row by row
// first, then the character images. Whichever runs out first ends the pairing. m_pTileImage and
// m_charImages must be current, which is why ResolveImages calls this last.
void StringBillboard::RebuildCharacterTable() {
  m_table.Clear();
  const int32_t w = m_nTileWidth, h = m_nTileHeight;
  const int32_t iw = m_pTileImage ? m_pTileImage->GetWidth() : 0;
  const int32_t ih = m_pTileImage ? m_pTileImage->GetHeight() : 0;
  // A tile size of zero or less, or one larger than the image, gives no tiles. This also protects
  // the divisions in the next statement.
  const bool tiles = m_pTileImage && w > 0 && h > 0 && ih >= h && iw >= w;
  // Only whole tiles count: a 70 x 32 image with 16 x 16 tiles gives 4 x 2 = 8, and the last 6
  // columns are unused. The total bounds the expansion, so a wide range does not produce
  // characters no image could serve.
  uint64_t sources = tiles ? uint64_t(iw / w) * uint64_t(ih / h) : 0;
  for (uint32_t i = 0; i < m_charImages.GetLength(); ++i) sources += m_charImages[i] ? 1 : 0;
  ExpandCharacterSet(m_expression.GetString(), uint32_t(std::min<uint64_t>(sources, 0x10000)), m_expanded);
  const char16_t* set = m_expanded.GetString();
  const uint32_t n = m_expanded.GetLength();
  uint32_t next = 0;
  // Entries go in source order, then one stable sort; of equal codes the
  // last stands, as InsertCharEntry would leave it (inserting one by one
  // moved the whole table per character for a set given top down).
  if (tiles)
    for (int32_t y = 0; int64_t(y) + h <= ih && next < n; y += h)
      for (int32_t x = 0; int64_t(x) + w <= iw && next < n; x += w)
        m_table.Add({set[next++], m_pTileImage, x, y, w, h, 0xFFFFFFFFu});
  for (uint32_t i = 0; i < m_charImages.GetLength() && next < n; ++i) {
    MGLImageObject* image = m_charImages[i];
    // An empty slot consumes no character, so the next image that exists takes the next one. The
    // count in sources leaves out empty slots for the same reason.
    if (!image) continue;
    m_table.Add({set[next++], image, 0, 0, image->GetWidth(), image->GetHeight(), 0xFFFFFFFFu});
  }
  CharEntry* entries = m_table.GetData();
  const uint32_t count = m_table.GetLength();
  std::stable_sort(entries, entries + count, [](const CharEntry& a, const CharEntry& b) { return a.code < b.code; });
  uint32_t kept = 0;
  // Equal codes are now neighbours in source order. If two sources both got A, the first is
  // skipped and the second kept. kept never passes i, so compacting in place overwrites only
  // entries already read.
  for (uint32_t i = 0; i < count; ++i) {
    if (i + 1 < count && entries[i + 1].code == entries[i].code) continue;  // a later one replaces it
    entries[kept++] = entries[i];
  }
  m_table.SetLength(kept);
  m_bLayoutDirty = false;
}

S3DSceneComposer::ResourceAssets* StringBillboard::ComposerAssets() {
  S3DSceneComposer* composer = GetComposer();
  return composer ? &composer->GetAssets() : nullptr;
}

// Looks up every image by name again, which replaces pointers set directly through SetCharImage.
// With no composer, an empty name or an unset one, the pointer is null, but the slot is still
// added so that indices keep matching the names.
void StringBillboard::ResolveImages() {
  S3DSceneComposer::ResourceAssets* store = ComposerAssets();
  auto lookUp = [store](const MSystem::SString* name) -> MGLImageObject* {
    return store && name && !name->IsEmpty() ? store->GetImage(name->GetString()) : nullptr;
  };
  m_pTileImage = lookUp(&m_tileImageName);
  m_charImages.Clear();
  for (uint32_t i = 0; i < uint32_t(m_nCharImageCount); ++i)
    m_charImages.Add(i < m_charImageNames.GetLength() ? lookUp(m_charImageNames[i]) : nullptr);
  m_bImagesDirty = false;
  // The references must be renewed from the new pointers, or AnImageDied would go on judging the
  // old ones.
  HoldImages();
  RebuildCharacterTable();
}

// Slot 0 stands for the tile image and slot i + 1 for character image i. The arrays only grow;
// slots past the current count are set to null, so images no longer used cannot trigger a new
// lookup.
void StringBillboard::HoldImages() {
  const uint32_t n = 1 + m_charImages.GetLength();
  while (m_held.GetLength() < n) {
    m_held.Add(new MSystem::SSmartReference<MGLImageObject>);
    m_heldSeen.Add(nullptr);
  }
  for (uint32_t i = 0; i < m_held.GetLength(); ++i) {
    MGLImageObject* image = i == 0 ? m_pTileImage : i < n ? m_charImages[i - 1] : nullptr;
    m_heldSeen[i] = image;
    *m_held[i] = image;
  }
}

// A slot that was given an image but whose reference now reads null means the image was deleted.
// m_heldSeen is only tested against null and never followed, so it may hold the address of an
// image that is gone.
bool StringBillboard::AnImageDied() const {
  for (uint32_t i = 0; i < m_held.GetLength(); ++i)
    if (m_heldSeen[i] && !m_held[i]->Get()) return true;
  return false;
}

void StringBillboard::SetCharImage(uint32_t i, MGLImageObject* image) {
  // Slots past the cap are none the properties can reach: a huge index
  // would otherwise grow the array without end.
  if (!SceneLimits::WithinCap(uint64_t{i} + 1, SceneLimits::kMaxCharImages)) return;
  while (m_charImages.GetLength() <= i) m_charImages.Add(nullptr);
  m_charImages[i] = image;
  // A pending lookup would rebuild m_charImages from the names and lose the pointer just set, so
  // that flag is cleared and only the table is marked for rebuilding.
  m_bImagesDirty = false;
  m_bLayoutDirty = true;
  HoldImages();
}

// Besides the count, this maintains one property descriptor per character image. Going from 0 to 2
// adds char_image0 and char_image1, with their keys and labels in m_descriptorStrings slots 0 to
// 3.
void StringBillboard::SetCharImageCount(int32_t count) {
  // Counts come from files: negative ones are 0, large ones the cap.
  const int32_t n = std::clamp(count, 0, SceneLimits::kMaxCharImages);
  if (n == m_nCharImageCount) return;
  // Images past a lower count give no characters any more.
  if (m_charImages.GetLength() > uint32_t(n)) {
    m_charImages.SetLength(uint32_t(n));
    m_bLayoutDirty = true;
    HoldImages();
  }
  const uint32_t from = uint32_t(m_nCharImageCount);
  while (m_descriptors.GetLength() < uint32_t(n)) {
    m_descriptors.Add({});
    m_descriptorStrings.Add(nullptr);
    m_descriptorStrings.Add(nullptr);
  }
  for (uint32_t i = from; i < uint32_t(n); ++i) {
    const std::u16string number = Number(i);
    const std::u16string key = u"char_image" + number;
    const std::u16string label = u"文字画像 [" + number + u"]";
    delete m_descriptorStrings[2 * i];
    delete m_descriptorStrings[2 * i + 1];
    // The descriptor keeps raw pointers into these strings, so the strings must live as long as
    // the descriptor does. They are separate heap objects, which stay put when the array holding
    // them grows.
    m_descriptorStrings[2 * i] = new MSystem::SString(key.c_str());
    m_descriptorStrings[2 * i + 1] = new MSystem::SString(label.c_str());
    m_descriptors[i] = {m_descriptorStrings[2 * i]->GetString(), typeSelector, 0x1005,
                        m_descriptorStrings[2 * i + 1]->GetString(), nullptr, 0, 0};
  }
  m_nCharImageCount = n;
  m_node.count = uint32_t(n);
  // Adding descriptors can move the array's storage, so the node's pointer has to be taken again
  // after the growth.
  m_node.entries = m_descriptors.GetData();
}

// ---------------------------------------------------------------- properties

int32_t StringBillboard::GetInteger(uint32_t index) {
  switch (index) {
    case propKerning: return m_nKerning;
    case propLinePitch: return m_nLinePitch;
    case propTileWidth: return m_nTileWidth;
    case propTileHeight: return m_nTileHeight;
    case propCharImageCount: return m_nCharImageCount;
    default: return index < propHorzAlign ? ItemBasicSerializer::GetInteger(index) : 0;
  }
}

// Kerning and line pitch need no dirty flag, because LayoutText reads them afresh on each build.
// Tile sizes decide how the image is cut, so a change there makes the character table stale.
void StringBillboard::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    case propKerning: m_nKerning = value; return;
    case propLinePitch: m_nLinePitch = value; return;
    case propTileWidth:
    case propTileHeight: {
      int32_t& field = index == propTileWidth ? m_nTileWidth : m_nTileHeight;
      if (field != value) m_bLayoutDirty = true;
      field = value;
      return;
    }
    case propCharImageCount: SetCharImageCount(value); return;
    default:
      if (index < propHorzAlign) ItemBasicSerializer::SetInteger(index, value);
  }
}

double StringBillboard::GetScalar(uint32_t index) {
  if (index == propPixelDensity) return m_fpPixelDensity;
  if (index == propZBias) return m_fpZBias;
  return index < propHorzAlign ? ItemBasicSerializer::GetScalar(index) : 0.0;
}

void StringBillboard::SetScalar(uint32_t index, double value) {
  // A value the reader would refuse (not finite) keeps the old one.
  if (index == propPixelDensity && std::isfinite(value)) m_fpPixelDensity = value;
  if (index == propZBias && std::isfinite(value)) m_fpZBias = value;
  if (index < propHorzAlign) ItemBasicSerializer::SetScalar(index, value);
}

// A character image slot within the count but without a name gives an empty string, while an index
// past the count gives null.
const char16_t* StringBillboard::GetString(uint32_t index) {
  if (const char16_t* const* names = ChoiceNames(index)) {
    const uint32_t v = index == propHorzAlign ? m_nHorzAlign : index == propVertAlign ? m_nVertAlign : m_nZBuffer;
    return v < 3 ? names[v] : nullptr;
  }
  switch (index) {
    case propText: return m_text.GetString();
    case propExpression: return m_expression.GetString();
    case propTileImage: return m_tileImageName.GetString();
    default: break;
  }
  if (index >= kStaticPropertyCount) {
    const uint32_t i = index - kStaticPropertyCount;
    if (i < uint32_t(m_nCharImageCount))
      return i < m_charImageNames.GetLength() && m_charImageNames[i] ? m_charImageNames[i]->GetString() : u"";
    return nullptr;
  }
  return index < propHorzAlign ? ItemBasicSerializer::GetString(index) : nullptr;
}

void StringBillboard::SetString(uint32_t index, const char16_t* text) {
  if (const char16_t* const* names = ChoiceNames(index)) {
    uint32_t& field = index == propHorzAlign ? m_nHorzAlign : index == propVertAlign ? m_nVertAlign : m_nZBuffer;
    // Keywords outside the table keep the value.
    for (uint32_t v = 0; v < 3; ++v)
      if (text && std::u16string(text) == names[v]) field = v;
    return;
  }
  switch (index) {
    case propText: m_text.SetString(text ? text : u""); return;
    case propExpression:
      if (Same(m_expression, text)) return;
      m_expression.SetString(text ? text : u"");
      m_bLayoutDirty = true;
      return;
    case propTileImage:
      if (Same(m_tileImageName, text)) return;
      m_tileImageName.SetString(text ? text : u"");
      m_bImagesDirty = true;
      return;
    default: break;
  }
  if (index >= kStaticPropertyCount) {
    const uint32_t i = index - kStaticPropertyCount;
    // Names past the current count are dropped, so the count has to be set before the names of its
    // images.
    if (i >= uint32_t(m_nCharImageCount)) return;
    while (m_charImageNames.GetLength() <= i) m_charImageNames.Add(nullptr);
    if (!m_charImageNames[i]) m_charImageNames[i] = new MSystem::SString;
    m_charImageNames[i]->SetString(text ? text : u"");
    m_bImagesDirty = true;
    return;
  }
  if (index < propHorzAlign) ItemBasicSerializer::SetString(index, text);
}

// With no composer an image property still returns true with nothing added: it is a choice, just
// one without candidates.
bool StringBillboard::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (const char16_t* const* names = ChoiceNames(index)) {
    for (uint32_t v = 0; v < 3; ++v) out.Add(new MSystem::SString(names[v]));
    return true;
  }
  const bool charImage = index >= kStaticPropertyCount && index - kStaticPropertyCount < uint32_t(m_nCharImageCount);
  if (index == propTileImage || charImage) {
    if (S3DSceneComposer::ResourceAssets* store = ComposerAssets()) {
      store->EnumNamesOfClass(out, &MGLImageObject::m_RuntimeClass);
      if (index != propTileImage) out.Sort();  // the character images list them sorted
    }
    return true;
  }
  return index < propHorzAlign ? ItemBasicSerializer::GetChoiceList(index, out) : false;
}

// Properties 7 to 11 belong to the inherited range and are reported as disabled for this item; its
// own properties, from 19 on, are enabled.
bool StringBillboard::IsPropertyEnabled(uint32_t index) { return index < 7 || index > 11; }

const char16_t* StringBillboard::GetGroupCaption(uint32_t category) {
  return category == 1 ? u"ビルボード" : ItemBasicSerializer::GetGroupCaption(category);
}

uint32_t StringBillboard::Notify(void* context, uint32_t flags) {
  const uint32_t result = ItemBasicSerializer::Notify(context, flags);
  // Runs after the base class has handled the notification, and looks the images up at once
  // instead of waiting for the next draw.
  if (flags & 0x1) ResolveImages();
  return result;
}

// ---------------------------------------------------------------- layout and drawing

void StringBillboard::LayoutText(MSystem::SArray<S3DMeshShaper::GlyphItem>& glyphs, const char16_t* text,
                                 const S3DFloatVector& position, float scaleX, float scaleY, const S3DColor& color) {
  if (!text) return;
  const uint32_t first = glyphs.GetLength();
  int64_t x = 0, y = 0, wide = 0, high = 0;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'\n') {
      // A line advances by the pitch alone; glyph heights are not added.
      y += m_nLinePitch;
      x = 0;
      continue;
    }
    const CharEntry* entry = FindCharEntry(m_table, *p);
    if (!entry || !entry->image) {
      x += m_nKerning;  // a missing character still takes its gap
      continue;
    }
    S3DMeshShaper::GlyphItem g{};
    g.pImage = entry->image;
    g.iFrame = entry->frame;
    g.x = entry->x;
    g.y = entry->y;
    g.width = entry->width;
    g.height = entry->height;
    g.fpAnchorX = float(-x);
    g.fpAnchorY = float(-y);
    g.vPosition = position;
    g.rgbMulColor = color.rgbMul;
    g.rgbAddColor = color.rgbAdd;
    g.fpScaleX = scaleX;
    g.fpScaleY = scaleY;
    glyphs.Add(g);
    // The extent is taken before the pen moves on, so kerning after the last glyph does not count
    // towards the width. It is the widest of all lines, so the text is aligned as a block and
    // short lines begin at the block's left edge.
    wide = std::max(wide, x + entry->width);
    high = std::max(high, y + entry->height);
    x += m_nKerning + entry->width;
  }
  const float ax = m_nHorzAlign == alignLeft ? 0.0f : m_nHorzAlign == alignRight ? float(wide) : float(wide) / 2.0f;
  // Vertical values share the horizontal ones: 1 top, 2 bottom.
  const float ay = m_nVertAlign == alignLeft ? 0.0f : m_nVertAlign == alignRight ? float(high) : float(high) / 2.0f;
  // Starts at first because the list may already hold glyphs of other texts, which were aligned by
  // their own extents.
  for (uint32_t i = first; i < glyphs.GetLength(); ++i) {
    glyphs[i].fpAnchorX += ax;
    glyphs[i].fpAnchorY += ay;
  }
}

// Changes only the glyphs already built; the next BuildGlyphs replaces them with colours from the
// item and its particles.
void StringBillboard::SetGlyphColor(const S3DColor& color) {
  for (uint32_t i = 0; i < m_glyphs.GetLength(); ++i) {
    m_glyphs[i].rgbMulColor = color.rgbMul;
    m_glyphs[i].rgbAddColor = color.rgbAdd;
  }
}

// Anchors hold negated positions, so subtracting dx moves the text by plus dx, in pixels.
void StringBillboard::MoveGlyphs(float dx, float dy) {
  for (uint32_t i = 0; i < m_glyphs.GetLength(); ++i) {
    m_glyphs[i].fpAnchorX -= dx;
    m_glyphs[i].fpAnchorY -= dy;
  }
}

// Rebuilds the whole list: the item's own text first, then every particle that has text. The image
// step comes before the layout step because ResolveImages also rebuilds the table and clears
// m_bLayoutDirty, so the table is not built twice.
void StringBillboard::BuildGlyphs() {
  // An image that died (the store removed or replaced it) is looked up again.
  if (m_bImagesDirty || AnImageDied()) ResolveImages();
  if (m_bLayoutDirty) RebuildCharacterTable();
  // A density of 0 would give an infinite scale: no glyphs then.
  m_glyphs.Clear();
  // Written as a negation so that NaN is refused along with zero and negative densities.
  if (!(m_fpPixelDensity > 0.0)) return;
  // Density is pixels per unit of space, so the scale is its inverse: at 100 pixels per unit, a
  // 50-pixel glyph is 0.5 wide.
  const float s = float(1.0 / m_fpPixelDensity);
  S3DColor item{0xFFFFFF, 0};
  GetItemColor(item);
  if (!m_text.IsEmpty()) LayoutText(m_glyphs, m_text.GetString(), {0.0f, 0.0f, 0.0f}, s, s, item);
  // OnTimer deletes particles under the same lock, so the pointers read below stay valid while it
  // is held.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i) {
    Particle* p = m_particles[i];
    if (p->m_text.IsEmpty()) continue;
    // Each particle starts from a fresh copy of the item's colour; multiplying item itself would
    // carry one particle's tint over to the next.
    S3DColor c = item;
    c *= p->m_color;
    LayoutText(m_glyphs, p->m_text.GetString(), p->m_position, p->m_fpScaleX * s, p->m_fpScaleY * s, c);
  }
}

// Glyphs are rebuilt on each draw, so changed text, colours and particles need no dirty flag.
// Without a scene the orientation stays at the matrix default and the eye at the origin.
void StringBillboard::Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  ItemBasicSerializer::Draw(scene, context, a, b);
  if (!context) return;
  BuildGlyphs();
  if (!m_glyphs.GetLength()) return;
  S3DMeshShaper::StringBillboardParameter param{};
  S3DMatrix inverse;
  S3DVector eye{0.0, 0.0, 0.0};
  if (scene) {
    inverse = *scene->GetInverseViewMatrix();
    eye = *scene->GetCameraPosition();
  }
  param.matOrientation = S3DFloatMatrix(inverse);
  param.vEye = {float(eye.x), float(eye.y), float(eye.z)};
  param.fpDepthOffset = float(m_fpZBias);
  param.nRenderFlags = kRenderFlags;
  param.nMaterialFlags = m_nZBuffer == zNoWrite ? 0x40000u : m_nZBuffer == zNone ? 0x20000u : 0u;
  m_shaper.RenderStringBillboards(context, param, m_glyphs.GetLength(), m_glyphs.GetData());
}

// ---------------------------------------------------------------- particles

void StringBillboard::AddParticle(Particle* particle) {
  if (!particle) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // The list owns its particles: one given twice is held (and freed) once.
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i)
    if (m_particles[i] == particle) return;
  m_particles.Add(particle);
}

uint32_t StringBillboard::GetParticleCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_particles.GetLength();
}

// Updates each particle, then keeps or deletes it. Survivors move down in the same array: if the
// second of three dies, the third takes its slot and the length becomes 2. Order is kept, and kept
// never passes i, so no unread pointer is overwritten.
void StringBillboard::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  ItemBasicSerializer::OnTimer(scene, elapsedMs);
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_particles.GetLength(); ++i) {
    Particle* p = m_particles[i];
    p->Update(scene, this, elapsedMs);
    if (p->IsAlive())
      m_particles[kept++] = p;
    else
      delete p;
  }
  m_particles.SetLength(kept);
}

// ---------------------------------------------------------------- simple particle

namespace {

// A straight cubic segment from p0 to p0 + velocity x lifetime / 1000.
void StraightPath(MSystem::SArray<S3DFloatVector>& path, const S3DFloatVector& p0, const S3DFloatVector& velocity,
                  uint32_t lifetimeMs) {
  const float k = float(lifetimeMs) / 1000.0f;
  const S3DFloatVector p3{p0.x + velocity.x * k, p0.y + velocity.y * k, p0.z + velocity.z * k};
  const S3DFloatVector third{(p3.x - p0.x) / 3.0f, (p3.y - p0.y) / 3.0f, (p3.z - p0.z) / 3.0f};
  path.Clear();
  path.Add(p0);
  path.Add({p0.x + third.x, p0.y + third.y, p0.z + third.z});
  path.Add({p3.x - third.x, p3.y - third.y, p3.z - third.z});
  path.Add(p3);
}

}  // namespace

S3DSimpleStringBillboardParticle::S3DSimpleStringBillboardParticle(const char16_t* text, const S3DFloatVector& start,
                                                                   const S3DFloatVector& velocity, float scaleX,
                                                                   float scaleY, uint32_t lifetimeMs, uint32_t fadeMs)
    : m_nLifetime(lifetimeMs), m_nFade(fadeMs) {
  SetText(text);
  m_color.rgbMul = 0xFFFFFFFFu;
  StraightPath(m_path, start, velocity, lifetimeMs);
  // Position and scale are set here as well, so a draw before the first Update already shows the
  // particle in place.
  m_position = start;
  m_fpScaleX = scaleX;
  m_fpScaleY = scaleY;
}

S3DSimpleStringBillboardParticle::~S3DSimpleStringBillboardParticle() {
  m_path.FreeStorage();
  m_scalePath.FreeStorage();
}

void S3DSimpleStringBillboardParticle::SetMotion(const S3DFloatVector& start, const S3DFloatVector& velocity,
                                                 uint32_t lifetimeMs) {
  StraightPath(m_path, start, velocity, lifetimeMs);
  m_position = start;
}

// Copies the points, so the caller's array may go away. A null pointer or a count of 0 empties the
// path and leaves the position where it was.
void S3DSimpleStringBillboardParticle::SetPath(const S3DFloatVector* points, uint32_t count) {
  m_path.Clear();
  for (uint32_t i = 0; points && i < count; ++i) m_path.Add(points[i]);
  if (m_path.GetLength()) m_position = m_path[0];
}

// The x and y of each point are the two scale factors. The first point applies at once, and Update
// takes over when there are at least four.
void S3DSimpleStringBillboardParticle::SetScalePath(const S2DFloatVector* points, uint32_t count) {
  m_scalePath.Clear();
  for (uint32_t i = 0; points && i < count; ++i) m_scalePath.Add(points[i]);
  if (m_scalePath.GetLength()) {
    m_fpScaleX = m_scalePath[0].x;
    m_fpScaleY = m_scalePath[0].y;
  }
}

void S3DSimpleStringBillboardParticle::Update(S3DScene*, S3DStringBillboardSerializer*, uint32_t elapsedMs) {
  // The sum is made in 64 bits so it cannot wrap, then stops at the lifetime, which keeps t within
  // 0 to 1.
  m_nElapsed = uint32_t(std::min<uint64_t>(uint64_t(m_nElapsed) + elapsedMs, m_nLifetime));
  // A lifetime of 0 would divide by zero; t = 1 puts the particle at the end of its path instead.
  const double t = m_nLifetime ? double(m_nElapsed) / double(m_nLifetime) : 1.0;
  // A cubic segment needs four points; with fewer, the position set earlier simply stays.
  if (m_path.GetLength() >= 4) m_position = EvaluateBezierFloat(m_path.GetData(), m_path.GetLength(), t);
  if (m_scalePath.GetLength() >= 4) {
    const S2DFloatVector s = EvaluateBezierPath2D(m_scalePath.GetData(), m_scalePath.GetLength(), t);
    m_fpScaleX = s.x;
    m_fpScaleY = s.y;
  }
  // Nothing has elapsed yet at 0: the fade would divide by it.
  const uint64_t f = m_nFade, e = m_nElapsed, l = m_nLifetime;
  if (f > 0 && e > 0 && f + e > l) {
    const uint32_t q = uint32_t((f + e - l) * 255u / e);
    const uint32_t alpha = (255u - q) & 0xFFu;
    m_color.rgbMul = (m_color.rgbMul & 0x00FFFFFFu) | (alpha << 24);
  }
}

}  // namespace MirelGL
