/*
 * Draws a single-colour rectangle as a sprite by keeping its size and colour in two places. The
 * sprite's m_style is what Duplicate and WriteData read, while the copy in the MGLRectDrawer is
 * what painting and hit tests read. The setters therefore write both, and RectDrawer supplies a
 * drawer of the right type whenever the present one is missing or of another class. ReadData and
 * Duplicate go through SetRectStyle for the same reason.
 */
#include "common/mirelglx/sprite/mgl_sprite_rectangle.h"

#include <cmath>

#include "common/mirelgl/mgl_paint_context_interface.h"
#include "system/s_file_interface.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteRectangle, "MirelGL::MGLSpriteRectangle")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteRectangle::MGLRectDrawer, "MirelGL::MGLSpriteRectangle::MGLRectDrawer")

namespace {

// A rectangle less than about half opaque lets hits through.
constexpr uint32_t kAlphaHit = 0x80;
// How long the destructor lets DetachSyncTimeout wait.
constexpr int64_t kDetachTimeout = 100;

// Every channel c (256 - t) / 256, truncated; t above 255 (or negative,
// compared unsigned) gives 0.
uint32_t FadeColor(uint32_t c, int32_t t) {
  if (t == 0) return c;
  // The unsigned compare catches negative values as well, so k below stays within 1 to 255.
  if (static_cast<uint32_t>(t) > 255) return 0;
  const uint32_t k = 256 - static_cast<uint32_t>(t);
  uint32_t out = 0;
  // Alpha fades along with the colour channels. With t 128, k is 128 and 0xFF804020 becomes
  // 0x7F402010.
  for (int s = 0; s < 32; s += 8) out |= ((((c >> s) & 0xFFu) * k) >> 8) << s;
  return out;
}

}  // namespace

// ---- MGLRectDrawer ----

MGLObject* MGLSpriteRectangle::MGLRectDrawer::Duplicate() {
  auto* d = new MGLRectDrawer;
  if (!d) return nullptr;
  d->m_color = m_color;
  d->m_width = m_width;
  d->m_height = m_height;
  return d;
}

void MGLSpriteRectangle::MGLRectDrawer::Draw(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                             MGLImageObject* image) {
  if (!context) return;
  if (image) context->DrawImage(param, image, nullptr);
  int32_t x = param.ptPaint.x, y = param.ptPaint.y;
  if (param.nFlags & paintFixedPosition) {
    // The fixed-point form has 16 fraction bits, so 0x28000 becomes 2.
    x >>= 16;
    y >>= 16;
  }
  uint32_t c = m_color;
  const bool matrix = param.pAffine != nullptr;
  if (matrix) {
    // The context places the rectangle and applies the transparency.
    context->PushTransformation();
    context->AppendTransformation(*param.pAffine, param.nTransparency);
  } else {
    // Without a matrix nothing is pushed on the context, so the fade goes into the colour itself.
    // Doing both would fade twice.
    c = FadeColor(c, param.nTransparency);
  }
  // A colour faded to 0 skips the fill but still reaches the pop below, which keeps the push
  // balanced.
  if (c != 0) context->FillRectangle(x, y, m_width, m_height, c, param.zOrder, param.nFlags);
  if (matrix) context->PopTransformation();
}

bool MGLSpriteRectangle::MGLRectDrawer::GetImageRect(MGLImageRect* rect, MGLImageObject*) {
  *rect = MGLImageRect(0, 0, m_width, m_height);
  return true;
}

bool MGLSpriteRectangle::MGLRectDrawer::IsHitAt(MGLImageObject*, double x, double y) {
  if ((m_color >> 24) < kAlphaHit) return false;
  // Truncation widens the low edges: -0.5 becomes zero and hits. With width 10, 9.9 hits and 10.0
  // misses.
  const double tx = std::trunc(x), ty = std::trunc(y);
  if (!(tx >= 0.0) || !(ty >= 0.0)) return false;  // NaN misses too
  return tx < m_width && ty < m_height;
}

// ---- MGLSpriteRectangle ----

MGLSpriteRectangle::~MGLSpriteRectangle() { DetachSyncTimeout(kDetachTimeout); }

MGLObject* MGLSpriteRectangle::Duplicate() {
  auto* t = new MGLSpriteRectangle;
  if (!t) return nullptr;
  CopySpriteTo(t);
  t->SetRectStyle(m_style);
  return t;
}

ZSLResult MGLSpriteRectangle::WriteData(MSystem::SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::WriteData(file)) return r;
  // The casts keep negative sizes as their two's complement bits, and ReadData casts them back.
  const uint32_t words[3] = {static_cast<uint32_t>(m_style.width), static_cast<uint32_t>(m_style.height),
                             m_style.color};
  uint8_t b[kStyleBytes];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) b[i * 4 + k] = uint8_t(words[i] >> (8 * k));
  return file->Write(b, kStyleBytes) == kStyleBytes ? 0 : 1;
}

ZSLResult MGLSpriteRectangle::ReadData(MSystem::SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::ReadData(file)) return r;
  uint8_t b[kStyleBytes];
  // On a short read the style stays as it was, though the base part has already been read.
  if (file->Read(b, kStyleBytes) != kStyleBytes) return 1;
  uint32_t w[3];
  for (int i = 0; i < 3; ++i)
    w[i] = uint32_t(b[i * 4]) | uint32_t(b[i * 4 + 1]) << 8 | uint32_t(b[i * 4 + 2]) << 16 |
           uint32_t(b[i * 4 + 3]) << 24;
  SetRectStyle(RectStyle{static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]), w[2]});
  return 0;
}

const char* MGLSpriteRectangle::GetScriptClassName() { return "Quillon4.RectangleSprite"; }

MGLSpriteRectangle::MGLRectDrawer* MGLSpriteRectangle::RectDrawer() {
  MGLSpriteDrawer* drawer = GetDrawer();
  // A drawer of another class is replaced, not reused, since it has none of the three fields the
  // setters write.
  if (drawer)
    if (auto* rect = static_cast<MGLRectDrawer*>(drawer->DynamicCast(&MGLRectDrawer::m_RuntimeClass))) return rect;
  auto* fresh = new MGLRectDrawer;
  if (!fresh) return nullptr;
  SetDrawer(fresh);
  return fresh;
}

void MGLSpriteRectangle::SetRectStyle(const RectStyle& style) {
  m_style = style;
  if (MGLRectDrawer* d = RectDrawer()) {
    d->m_width = style.width;
    d->m_height = style.height;
    d->m_color = style.color;
  }
}

void MGLSpriteRectangle::SetRectangleSize(int32_t width, int32_t height) {
  m_style.width = width;
  m_style.height = height;
  if (MGLRectDrawer* d = RectDrawer()) {
    d->m_width = width;
    d->m_height = height;
  }
}

void MGLSpriteRectangle::SetRectangleColor(uint32_t color) {
  m_style.color = color;
  if (MGLRectDrawer* d = RectDrawer()) d->m_color = color;
}

// Changes only the structure passed in; the caller hands it to SetRectStyle to affect a sprite.
void MGLSpriteRectangle::ReadRectStyle(RectStyle* style, const MSystem::SXMLDocument* element) {
  if (!style || !element) return;
  style->width = static_cast<int32_t>(element->GetAttrLiteralInteger(u"width", style->width));
  style->height = static_cast<int32_t>(element->GetAttrLiteralInteger(u"height", style->height));
  style->color = static_cast<uint32_t>(element->GetAttrLiteralInteger(u"color", style->color));
}

}  // namespace MirelGL
