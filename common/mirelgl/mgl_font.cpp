/*
 * Turns characters into one coverage byte per pixel and paints them in a colour. An MGLFont holds
 * an implementation and forwards GetMetrics to it: CreateFont takes one from a loader registered
 * under the face name, else opens a platform face through MGLWindowsFont. The drawing methods of
 * MGLFontObject rely on GetMetrics, called once without a buffer for the glyph box and again to
 * fill the coverage. The remap and stock tables are shared by all fonts, changed under
 * g_csmutexGlobal and consulted when a font is created.
 */
#include "common/mirelgl/mgl_font.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "platform/codepage_932.h"
#include "platform/font_face.h"
#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLFontObject, "MirelGL::MGLFontObject")
ZSLRuntimeClass MGLFont::m_RuntimeClass = {"MirelGL::MGLFont", &MGLFontObject::m_RuntimeClass, nullptr};
ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowsFont, "MirelGL::MGLWindowsFont")

MSystem::SStrSortObjectArray<MSystem::SString>* MGLFont::m_pFontRemap = nullptr;
MSystem::SStrSortObjectArray<MGLFontObject>* MGLFont::m_pFontStock = nullptr;

namespace {
using Lock = MSystem::SCriticalSection::AutoLock;

// Low byte first whatever the machine: 0x12345678 is stored as 78 56 34 12.
void PutWord(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
constexpr int kLogPixelsY = 96;
constexpr uint32_t kFormatArgb32 = 0x4000001;

// The colour with all four channels scaled by (coverage + 1) / 256.
void TintCoverage(const uint8_t* coverage, size_t count, uint32_t colour, uint32_t* out) {
  for (size_t i = 0; i < count; ++i) {
    // k runs from 1 to 256, so coverage 255 leaves the colour exact and 0 still gives zero. Two
    // channels are scaled per multiplication; 255 * 256 fits in 16 bits, so neither spills into
    // the other. Coverage 127 turns 200 into 100.
    const uint32_t k = uint32_t(coverage[i]) + 1;
    out[i] = (((colour & 0x00FF00FFu) * k >> 8) & 0x00FF00FFu) | (((colour >> 8) & 0x00FF00FFu) * k & 0xFF00FF00u);
  }
}

// Sizes a coverage buffer for a glyph box; false for a box above the glyph
// cap (fonts read from files may claim any size) or without the memory.
bool SizeCoverage(const MGLFontMetrics& m, std::vector<uint8_t>* coverage) {
  if (m.wGlyph > kMaxFontGlyphSide || m.hGlyph > kMaxFontGlyphSide) return false;
  try {
    coverage->assign(size_t(std::max(m.wGlyph, 0)) * size_t(std::max(m.hGlyph, 0)), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Metrics and coverage of one character; the coverage sized to the box.
int FetchGlyph(MGLFontObject& font, char16_t code, MGLFontMetrics* m, std::vector<uint8_t>* coverage) {
  if (int error = font.GetMetrics(nullptr, 0, m, code)) return error;
  if (!SizeCoverage(*m, coverage)) return 1;
  MGLFontMetrics again;
  return font.GetMetrics(coverage->data(), coverage->size(), &again, code);
}
}  // namespace

// --- MGLFontStyle ---------------------------------------------------------

void MGLFontStyle::WriteFontStyle(uint8_t out[kStreamSize]) const {
  PutWord(out, nStyles);
  PutWord(out + 4, uint32_t(nSize));
  PutWord(out + 8, 0);
}

void MGLFontStyle::ReadFontStyle(const uint8_t in[kStreamSize]) {
  nStyles = GetWord(in);
  nSize = int32_t(GetWord(in + 4));
  // The stream carries no face name, so the caller has to set one after reading.
  strFace = nullptr;
}

void ToLogFont(const MGLFontStyle& style, platform::LogFont* out) {
  if (!out) return;
  *out = platform::LogFont();
  out->height = style.nSize;
  out->weight = (style.nStyles & MGLFontStyle::styleBold) ? platform::kFontWeightBold : 0;
  out->italic = (style.nStyles & MGLFontStyle::styleItalic) != 0;
  const std::u16string face = MGLFont::ResolveFontRemap(style.strFace ? style.strFace : u"");
  std::vector<char> bytes(face.size() * 2 + 1);
  const ptrdiff_t length =
      platform::Utf16ToSjis(face.c_str(), ptrdiff_t(face.size()), bytes.data(), ptrdiff_t(bytes.size()));
  // Whole characters only: a double-byte character never loses its trail.
  size_t kept = 0;
  for (size_t at = 0; at < size_t(std::max<ptrdiff_t>(length, 0));) {
    const size_t step = platform::IsSjisLeadByte(uint8_t(bytes[at])) ? 2 : 1;
    // Stops at kFaceNameSize - 1 bytes or at a lead byte with no trail; kept then marks the end of
    // the last whole character.
    if (at + step > size_t(length) || at + step > platform::kFaceNameSize - 1) break;
    at += step;
    kept = at;
  }
  out->face.assign(bytes.data(), kept);
}

// style->strFace is made to point into *face, so that string must outlive the style and stay
// unchanged.
void FromLogFont(const platform::LogFont& in, MGLFontStyle* style, std::u16string* face) {
  if (!style || !face) return;
  face->assign(in.face.size() + 1, u'\0');
  const ptrdiff_t n =
      platform::SjisToUtf16(in.face.data(), ptrdiff_t(in.face.size()), face->data(), ptrdiff_t(face->size()));
  face->resize(size_t(std::max<ptrdiff_t>(n, 0)));
  style->strFace = face->c_str();
  style->nStyles = in.weight >= platform::kFontWeightBold ? uint32_t(MGLFontStyle::styleBold) : 0u;
  if (in.italic) style->nStyles |= MGLFontStyle::styleItalic;
  // A negative height is scaled by 96/72 and rounded: -12 gives (36 + 1152) / 72 = 16. The 64-bit
  // product keeps large heights from overflowing.
  style->nSize = in.height >= 0 ? in.height : int32_t((36 - int64_t(kLogPixelsY) * in.height) / 72);
}

// --- MGLFontObject --------------------------------------------------------

MGLFontObject::~MGLFontObject() = default;

MGLFontObject* MGLFontObject::CreateFontInstance(const MGLFontStyle& style) {
  auto* font = new MGLFont;
  // A failed CreateFont still yields the object, whose GetMetrics then answers 1. The caller owns
  // the result.
  font->CreateFont(style);
  return font;
}

int MGLFontObject::CreateFont(const MGLFontStyle&) { return 1; }

int MGLFontObject::GetMetrics(uint8_t*, size_t, MGLFontMetrics*, char16_t) { return 1; }

int MGLFontObject::DrawCharacter(MGLImageObject* image, MGLFontMetrics* metrics, char16_t code, uint32_t colour) {
  if (!image || !metrics) return 1;
  std::vector<uint8_t> coverage;
  if (int error = FetchGlyph(*this, code, metrics, &coverage)) return error;
  if (int error = image->CreateImage(metrics->wGlyph, metrics->hGlyph, kFormatArgb32, 32, 0)) return error;
  MGLImageBuffer record;
  MGLImageBufferLock lock(image, record, MGLImageObject::lockWrite);
  // A glyph without pixels has nothing to lock, so a failed lock still counts as drawn.
  if (!lock.IsLocked()) return coverage.empty() ? 0 : 1;
  for (int y = 0; y < metrics->hGlyph; ++y)
    TintCoverage(coverage.data() + size_t(y) * size_t(metrics->wGlyph), size_t(metrics->wGlyph), colour,
                 reinterpret_cast<uint32_t*>(record.pixels + ptrdiff_t(y) * record.info.pitchLine));
  return 0;
}

// A character that fails does not end the string: the rest is drawn and the last error is
// returned. The target stays locked for the whole text.
int MGLFontObject::DrawString(MGLImageObject* image, int x, int y, const char16_t* text, uint32_t colour) {
  if (!image || !text) return 1;
  MGLImageBuffer target;
  MGLImageBufferLock lock(image, target, MGLImageObject::lockReadWrite);
  if (!lock.IsLocked()) return 1;
  int result = 0;
  std::vector<uint8_t> coverage;
  std::vector<uint32_t> pixels;
  for (const char16_t* p = text; *p; ++p) {
    MGLFontMetrics m;
    if (int error = GetMetrics(nullptr, 0, &m, *p)) {
      result = error;  // the pen stays
      continue;
    }
    MGLFontMetrics again;
    if (!SizeCoverage(m, &coverage)) {
      // The advance is known even when the glyph cannot be drawn, so the pen still moves on and
      // later characters keep their places.
      result = 1;
    } else if (int error = GetMetrics(coverage.data(), coverage.size(), &again, *p)) {
      result = error;
    } else if (!coverage.empty()) {
      try {
        pixels.resize(coverage.size());
      } catch (const std::bad_alloc&) {
        result = 1;
        // The continue skips the advance below, so it is made here.
        x += m.nAdvance;
        continue;
      }
      TintCoverage(coverage.data(), coverage.size(), colour, pixels.data());
      MGLImageBuffer glyph;
      glyph.info.format = kFormatArgb32;
      glyph.info.depth = 32;
      glyph.info.width = m.wGlyph;
      glyph.info.height = m.hGlyph;
      glyph.info.pitchPixel = 4;
      glyph.info.pitchLine = m.wGlyph * 4;
      glyph.pixels = reinterpret_cast<uint8_t*>(pixels.data());
      // y is the top of the line, not the baseline: with ascent 20 and a glyph top 15 above the
      // baseline, yGlyph is 5 and the glyph starts 5 rows below y.
      mglBlendImageBuffer(&target, &glyph, x + m.xGlyph, y + m.yGlyph, nullptr);
    }
    x += m.nAdvance;
  }
  return result;
}

// --- MGLFont --------------------------------------------------------------

MGLFont::~MGLFont() { DropImplementation(); }

void MGLFont::DropImplementation() {
  // m_pImpl may be this object itself, which must not be deleted from its own destructor. Clearing
  // both fields makes a second call harmless.
  if (m_bOwnsImpl && m_pImpl != this) delete m_pImpl;
  m_pImpl = nullptr;
  m_bOwnsImpl = false;
}

bool MGLFont::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return true;
  return m_pImpl && m_pImpl != this && m_pImpl->IsKindOf(rc);
}

// The result may be the implementation instead of this object; an owned one dies with the next
// CreateFont. IsKindOf asks in the same order, so the two agree.
ZSLObject* MGLFont::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return m_pImpl && m_pImpl != this ? m_pImpl->DynamicCast(rc) : nullptr;
}

int MGLFont::CreateFont(const MGLFontStyle& style) {
  DropImplementation();
  MGLFontObject* loader = nullptr;
  {
    // Held for the lookup only, so the loader's own code runs without this lock. The stock is
    // searched by the name as given; remapping happens in ToLogFont, on the platform path.
    Lock lock(MSystem::g_csmutexGlobal);
    if (m_pFontStock && style.strFace) loader = m_pFontStock->Find(style.strFace);
  }
  if (loader) {
    if (MGLFontObject* instance = loader->CreateFontInstance(style)) {
      m_pImpl = instance;
      m_bOwnsImpl = true;
      return 0;
    }
  }
  auto* font = new MGLWindowsFont;
  m_pImpl = font;
  m_bOwnsImpl = true;
  return font->CreateFont(style);
}

int MGLFont::GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code) {
  if (!m_pImpl || m_pImpl == this) return 1;
  return m_pImpl->GetMetrics(buffer, bufferSize, metrics, code);
}

void MGLFont::SetFontRemap(const char16_t* face, const char16_t* target) {
  if (!face) return;
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_pFontRemap) m_pFontRemap = new MSystem::SStrSortObjectArray<MSystem::SString>;
  // A null target is stored as an empty name, which differs from having no entry: the face then
  // leads to the empty name.
  m_pFontRemap->SetAt(face, new MSystem::SString(target ? target : u""));
}

std::u16string MGLFont::ResolveFontRemap(const char16_t* face) {
  std::u16string name = face ? face : u"";
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_pFontRemap) return name;
  // Follows chains: with A to B and B to C, A gives C. The hop limit ends a loop such as A to B to
  // A. The name is copied out because the table may change once the lock is released.
  for (int hop = 0; hop < kMaxRemapHops; ++hop) {
    const MSystem::SString* target = m_pFontRemap->Find(name.c_str());
    if (!target) break;
    name = target->GetString() ? target->GetString() : u"";
  }
  return name;
}

void MGLFont::RegisterBitmapFont(const char16_t* face, MGLFontObject* loader) {
  if (!face) {
    // The call takes the loader over, so without a name to file it under it is deleted here.
    delete loader;
    return;
  }
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_pFontStock) m_pFontStock = new MSystem::SStrSortObjectArray<MGLFontObject>;
  m_pFontStock->SetAt(face, loader);
}

uint32_t MGLFont::GetBitmapFontCount() { return m_pFontStock ? m_pFontStock->GetLength() : 0; }

MGLFontObject* MGLFont::GetBitmapFontAt(uint32_t index) {
  return m_pFontStock && index < m_pFontStock->GetLength() ? m_pFontStock->GetValueAt(index) : nullptr;
}

MGLFontObject* MGLFont::FindBitmapFont(const char16_t* face) {
  return m_pFontStock && face ? m_pFontStock->Find(face) : nullptr;
}

void MGLFont::EnumFontFaces(std::vector<std::u16string>* list) {
  if (!list) return;
  *list = platform::ListFontFamilies();
  Lock lock(MSystem::g_csmutexGlobal);
  if (m_pFontRemap)
    for (uint32_t i = 0; i < m_pFontRemap->GetLength(); ++i) list->push_back(m_pFontRemap->GetTagAt(i).GetString());
  if (m_pFontStock)
    for (uint32_t i = 0; i < m_pFontStock->GetLength(); ++i) list->push_back(m_pFontStock->GetTagAt(i).GetString());
}

void MGLFont::InitializeDefaultFonts() {
  SetFontRemap(MGLFontStyle::StandardFont, u"ＭＳ Ｐゴシック");
  SetFontRemap(MGLFontStyle::FixedPitchFont, u"ＭＳ ゴシック");
}

std::u16string MGLFont::SelectAvailableFace(const char16_t* face) {
  std::u16string text = face ? face : u"";
  if (text.find(u';') == std::u16string::npos) return text;
  std::vector<std::u16string> candidates;
  for (size_t at = 0;;) {
    const size_t end = text.find(u';', at);
    candidates.push_back(text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
    if (end == std::u16string::npos) break;
    at = end + 1;
  }
  std::vector<std::u16string> faces;
  EnumFontFaces(&faces);
  // The last candidate is the fallback and is not looked up: for A;B;C with only B listed the
  // answer is B, with none listed it is C. Names must match exactly.
  for (size_t i = 0; i + 1 < candidates.size(); ++i)
    if (std::find(faces.begin(), faces.end(), candidates[i]) != faces.end()) return candidates[i];
  return candidates.back();
}

void MGLFont::ClearFontStock() {
  Lock lock(MSystem::g_csmutexGlobal);
  if (m_pFontStock) m_pFontStock->RemoveAll();
}

void MGLFont::ReleaseFontTables() {
  Lock lock(MSystem::g_csmutexGlobal);
  delete m_pFontRemap;
  m_pFontRemap = nullptr;
  // Enters g_csmutexGlobal a second time on this thread, so the lock has to be re-entrant.
  ClearFontStock();
  delete m_pFontStock;
  m_pFontStock = nullptr;
}

// --- MGLWindowsFont -------------------------------------------------------

MGLWindowsFont::MGLWindowsFont() = default;
MGLWindowsFont::~MGLWindowsFont() = default;

const uint8_t* MGLWindowsFont::LevelTable() {
  static const auto table = [] {
    std::array<uint8_t, 65> t{};
    // Levels 0 to 64 are spread over 0 to 255: 32 gives 129, 63 already gives 255, and 64 would
    // give 259 and is cut.
    for (int v = 0; v <= 64; ++v) t[size_t(v)] = uint8_t(std::min(255, v * 255 / 63));
    return t;
  }();
  return table.data();
}

void MGLWindowsFont::ReduceDoubleGlyph(const uint8_t* src, int srcW, int srcH, int x2, int y2, uint8_t* dst,
                                       int dstW, int dstH) {
  // Output cells start at even doubled coordinates. For x2 = 5 the first cell covers columns 4 and
  // 5, so reading starts at source column -1, which at() answers with 0.
  const int left = (x2 >> 1) * 2 - x2;  // 0, or -1 for an odd doubled origin
  const int top = (y2 >> 1) * 2 - y2;
  auto at = [&](int x, int y) -> int {
    return x < 0 || y < 0 || x >= srcW || y >= srcH ? 0 : src[size_t(y) * size_t(srcW) + size_t(x)];
  };
  for (int j = 0; j < dstH; ++j)
    for (int i = 0; i < dstW; ++i) {
      const int sx = left + 2 * i, sy = top + 2 * j;
      const int sum = at(sx, sy) + at(sx + 1, sy) + at(sx, sy + 1) + at(sx + 1, sy + 1);
      dst[size_t(j) * size_t(dstW) + size_t(i)] = uint8_t(std::min(255, sum));
    }
}

int MGLWindowsFont::CreateFont(const MGLFontStyle& style) {
  m_face.reset();
  // The remembered glyph came from the old face and must go with it.
  m_last = Last();
  m_bSmooth = !(style.nStyles & MGLFontStyle::styleNoSmooth);
  m_bDouble = (style.nStyles & MGLFontStyle::styleDoubleResolution) != 0;
  platform::LogFont log;
  ToLogFont(style, &log);
  int height = log.height;
  // Doubling needs smoothing as well. 24 opens as 48, while 5000 is held at 8192; the 64-bit
  // product cannot overflow before the clamp.
  if (m_bSmooth && m_bDouble) height = int(std::clamp<int64_t>(int64_t(height) * 2, -8192, 8192));
  m_face = platform::FontFace::Open(log.face.c_str(), height, log.weight >= platform::kFontWeightBold, log.italic);
  return m_face ? 0 : 1;
}

const MGLWindowsFont::Last& MGLWindowsFont::Query(char16_t code) {
  // One character is remembered, so a measuring call and the filling call after it look it up
  // once. m_face must be open, which GetMetrics checks.
  if (m_last.glyph && m_last.code == code) return m_last;
  m_last.code = code;
  m_last.grey = m_bSmooth;
  m_last.glyph = m_face->CachedGlyph(code, m_last.grey);
  // Without a grey image the 1-bit one is tried; grey records which was used, because their rows
  // are laid out differently.
  if (!m_last.glyph->have && m_last.grey) {
    m_last.grey = false;
    m_last.glyph = m_face->CachedGlyph(code, false);
  }
  return m_last;
}

int MGLWindowsFont::GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code) {
  if (!m_face || !metrics) return 1;
  const platform::FaceTextMetrics& tm = m_face->Metrics();
  MGLFontMetrics m;
  m.nAscent = tm.ascent;
  m.nDescent = tm.descent;
  m.nLeading = tm.externalLeading;
  m.nHeight = tm.height;
  const Last& last = Query(code);
  // Set even when there is no image, so such a character still moves the pen.
  m.nAdvance = last.glyph->advance;
  const platform::FaceGlyph& glyph = last.glyph->glyph;
  const bool grey = last.grey, have = last.glyph->have;
  const bool halve = m_bSmooth && m_bDouble;
  if (have) {
    m.xGlyph = glyph.originX;
    m.yGlyph = m.nAscent - glyph.originY;
    m.wGlyph = glyph.width;
    m.hGlyph = glyph.height;
  }
  const int x2 = m.xGlyph, y2 = m.yGlyph;
  if (halve) {
    m.nAscent /= 2;
    m.nDescent /= 2;
    m.nLeading /= 2;
    m.nHeight /= 2;
    m.nAdvance /= 2;
    if (have) {
      m.xGlyph = x2 >> 1;
      m.yGlyph = y2 >> 1;
      // The box must cover every doubled column touched: x2 = 3 and width 4 take columns 3 to 6,
      // which fall in halved columns 1 to 3, so (8 >> 1) - (3 >> 1) = 3. The shift rounds down for
      // negative origins too, where / 2 would round towards zero.
      m.wGlyph = ((x2 + glyph.width + 1) >> 1) - (x2 >> 1);
      m.hGlyph = ((y2 + glyph.height + 1) >> 1) - (y2 >> 1);
    }
  }
  *metrics = m;
  // The metrics are already delivered at this point, even when a buffer that is too small then
  // answers 1. Without an image the buffer is left as it was.
  if (!buffer || !have) return 0;
  const size_t need = size_t(m.wGlyph) * size_t(m.hGlyph);
  if (bufferSize < need) return 1;

  if (!halve && grey) {
    // Straight through the level table, dropping the row padding.
    // Every byte value looked up: levels above 64 read as 64.
    static const auto levels = [] {
      std::array<uint8_t, 256> t{};
      for (int v = 0; v < 256; ++v) t[size_t(v)] = LevelTable()[std::min(v, 64)];
      return t;
    }();
    for (int y = 0; y < glyph.height; ++y) {
      const uint8_t* row = glyph.bits.data() + size_t(y) * size_t(glyph.stride);
      uint8_t* out = buffer + size_t(y) * size_t(glyph.width);
      for (int x = 0; x < glyph.width; ++x) out[x] = levels[row[x]];
    }
    return 0;
  }
  // One byte per doubled-or-plain pixel: grey levels, or 0/255 for 1-bit.
  std::vector<uint8_t> plain(size_t(glyph.width) * size_t(glyph.height));
  // In a 1-bit row the leftmost pixel is the top bit: x = 10 is bit 5 of byte 1. Grey levels are
  // copied without the level table, since only the doubled case gets here with them and it sums
  // four.
  for (int y = 0; y < glyph.height; ++y) {
    const uint8_t* row = glyph.bits.data() + size_t(y) * size_t(glyph.stride);
    for (int x = 0; x < glyph.width; ++x)
      plain[size_t(y) * size_t(glyph.width) + size_t(x)] =
          grey ? row[x] : (((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0);
  }
  if (halve) {
    // Grey levels sum (64 x 4 clamps to 255); 1-bit pixels OR together.
    ReduceDoubleGlyph(plain.data(), glyph.width, glyph.height, x2, y2, buffer, m.wGlyph, m.hGlyph);
    return 0;
  }
  std::copy(plain.begin(), plain.end(), buffer);
  return 0;
}

}  // namespace MirelGL
