/*
 * Shows a position within a range by cutting a ready-made bar image to length and painting it over
 * a frame image. SetStyle, SetSize and the copy constructor store their values and end in
 * Recompose, which builds both images through Compose and attaches the frame to the sprite.
 * Changes of position or range only ask for a repaint, and DrawSpriteImage works out the cut from
 * them at each painting. Recompose takes the image pointers in m_style from m_refPieces, so those
 * references must be set before it runs.
 */
#include "common/mirelglx/sprite/mgl_sprite_progress_bar.h"

#include <algorithm>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "common/mirelglx/sprite/mgl_sprite_scroll_bar.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteProgressBar, "MirelGL::MGLSpriteProgressBar")

namespace {

using MSystem::SXMLDocument;

constexpr uint32_t kComposeFlags = paintUnsmoothStretch | paintFunctionMove;

void LoadPieces(MGLSkinManager* skin, SXMLDocument* element, MGLSkinManager::ImageReference* head,
                MGLSkinManager::ImageReference* middle, MGLSkinManager::ImageReference* tail) {
  // All three load whenever the element exists; a missing name loads none.
  skin->ParseImageReference(*head, element->GetAttrString(u"left", u"").GetString());
  skin->ParseImageReference(*middle, element->GetAttrString(u"way", u"").GetString());
  skin->ParseImageReference(*tail, element->GetAttrString(u"right", u"").GetString());
}

}  // namespace

// Fills only the style structure; a sprite changes when the result is handed to SetStyle.
// Direction and bar offset are read without a skin, the six images need one.
void ParseProgressBarStyle(MGLSkinManager* skin, MGLSpriteProgressBar::ProgressBarStyle* style,
                           SXMLDocument* element) {
  if (!style || !element) return;
  if (SXMLDocument* arrange = element->GetChildTag(SXMLDocument::tagElement, u"arrange")) {
    const MSystem::SString type = arrange->GetAttrString(u"type", u"");
    if (type.Compare(u"horz") == 0) style->vertical = 0;
    if (type.Compare(u"vert") == 0) style->vertical = 1;
    style->barX = int32_t(arrange->GetAttrLiteralInteger(u"bar_x", style->barX));
    style->barY = int32_t(arrange->GetAttrLiteralInteger(u"bar_y", style->barY));
  }
  if (!skin) return;
  if (SXMLDocument* frame = element->GetChildTag(SXMLDocument::tagElement, u"frame"))
    LoadPieces(skin, frame, &style->frameHead, &style->frameMiddle, &style->frameTail);
  if (SXMLDocument* bar = element->GetChildTag(SXMLDocument::tagElement, u"bar"))
    LoadPieces(skin, bar, &style->barHead, &style->barMiddle, &style->barTail);
}

void MGLSpriteProgressBar::OwnedImage::Reset() {
  // An image that is not owned is only forgotten. Both fields are cleared, so a second Reset does
  // nothing.
  if (owned) delete pImage;
  pImage = nullptr;
  owned = false;
}

MGLSpriteProgressBar::MGLSpriteProgressBar(const MGLSpriteProgressBar& other) : MGLSprite() {
  const_cast<MGLSpriteProgressBar&>(other).CopySpriteTo(this);
  SyncLock lock(this);
  // This copies raw image pointers too. Recompose replaces them from the copied references and
  // makes a frame and bar of this sprite's own, so the two sprites never delete the same composed
  // image.
  m_style = other.m_style;
  m_nWidth = other.m_nWidth;
  m_nHeight = other.m_nHeight;
  m_nRange = other.m_nRange;
  m_nPosition = other.m_nPosition;
  for (int32_t i = 0; i < 6; ++i) m_refPieces[i] = other.m_refPieces[i];
  Recompose();
}

MGLSpriteProgressBar::~MGLSpriteProgressBar() {
  DetachSyncTimeout(kDestructorLockTimeout);
  // The sprite lets go of the frame before m_frame.Reset deletes it.
  AttachImage(nullptr, nullptr);
  for (auto& ref : m_refPieces) ref = nullptr;
  m_frame.Reset();
  m_bar.Reset();
}

MGLObject* MGLSpriteProgressBar::Duplicate() { return new MGLSpriteProgressBar(*this); }

int32_t MGLSpriteProgressBar::GetScrollPos(int32_t) { return m_nPosition; }
int32_t MGLSpriteProgressBar::GetScrollRange(int32_t) { return m_nRange; }

void MGLSpriteProgressBar::SetScrollPos(int32_t position, int32_t) {
  SyncLock lock(this);
  // The upper limit comes first, so a negative range still ends at 0.
  if (position > m_nRange) position = m_nRange;
  if (position < 0) position = 0;
  if (position == m_nPosition) return;
  m_nPosition = position;
  PostUpdateSelf();
}

void MGLSpriteProgressBar::SetScrollRange(int32_t range, int32_t) {
  SyncLock lock(this);
  // The position stays as it is even when it is now above the range; DrawSpriteImage then shows
  // the whole bar.
  m_nRange = range;
  PostUpdateSelf();
}

int32_t MGLSpriteProgressBar::InvokeCommand(SXMLDocument* element) {
  if (!element || element->GetTagName().Compare(u"bar") != 0) return MGLSprite::InvokeCommand(element);
  SyncLock lock(this);
  // Both values are stored unclamped, unlike in SetScrollPos.
  m_nPosition = int32_t(element->GetAttrInteger(u"pos", m_nPosition));
  m_nRange = int32_t(element->GetAttrInteger(u"range", m_nRange));
  PostUpdateSelf();
  return 0;
}

void MGLSpriteProgressBar::SetStyle(const ProgressBarStyle& style) {
  SyncLock lock(this);
  m_style = style;
  const ImageReference* entries[6] = {&style.frameHead, &style.frameMiddle, &style.frameTail,
                                      &style.barHead,   &style.barMiddle,   &style.barTail};
  // The references are taken from the pieces here because Recompose overwrites the pointers in
  // m_style with what they hold.
  for (int32_t i = 0; i < 6; ++i) m_refPieces[i] = entries[i]->pImage;
  Recompose();
}

void MGLSpriteProgressBar::SetSize(int32_t width, int32_t height) {
  SyncLock lock(this);
  m_nWidth = width;
  m_nHeight = height;
  Recompose();
}

void MGLSpriteProgressBar::Recompose() {
  // SetStyle and SetSize call this with the lock held, so the lock must let the same thread in
  // again.
  SyncLock lock(this);
  // The old frame is detached first, since m_frame.Reset below deletes it.
  AttachImage(nullptr, nullptr);
  ImageReference* entries[6] = {&m_style.frameHead, &m_style.frameMiddle, &m_style.frameTail,
                                &m_style.barHead,   &m_style.barMiddle,   &m_style.barTail};
  for (int32_t i = 0; i < 6; ++i) entries[i]->pImage = m_refPieces[i].Get();
  MGLImageObject* frame = Compose(m_style.frameHead, m_style.frameMiddle, m_style.frameTail);
  m_frame.Reset();
  m_frame = OwnedImage{frame, frame != nullptr};
  // Without a frame image the sprite stays with none attached; the bar is composed all the same.
  if (frame) AttachImage(frame, nullptr);
  MGLImageObject* bar = Compose(m_style.barHead, m_style.barMiddle, m_style.barTail);
  m_bar.Reset();
  m_bar = OwnedImage{bar, bar != nullptr};
}

MGLImageObject* MGLSpriteProgressBar::Compose(const ImageReference& head, const ImageReference& middle,
                                              const ImageReference& tail) {
  const bool vertical = m_style.vertical != 0;
  // Sizes along and across the bar.
  auto along = [&](const ImageReference& e) { return int64_t(vertical ? e.rect.h : e.rect.w); };
  auto across = [&](const ImageReference& e) { return int64_t(vertical ? e.rect.w : e.rect.h); };
  const int64_t length = vertical ? m_nHeight : m_nWidth;
  const int64_t frameEnds = along(m_style.frameHead) + along(m_style.frameTail);
  if (length < frameEnds) return nullptr;
  const int64_t frameMiddle = along(m_style.frameMiddle);
  // Whole middles only, counted from the frame for both images. With length 105, frame ends of 10
  // each and a middle of 8, n is 85 / 8 = 10 and the frame is 10 + 80 + 10 = 100 long. A bar with
  // ends of 4 and a middle of 8 gets the same 10 and is 88 long.
  const int64_t n = frameMiddle > 0 ? (length - frameEnds) / frameMiddle : 0;
  const int64_t total = along(head) + n * along(middle) + along(tail);
  // The middle piece alone sets the thickness, so a set without a middle gives no image.
  const int64_t thick = across(middle);
  if (total <= 0 || thick <= 0 || total > INT32_MAX || thick > INT32_MAX) return nullptr;
  MGLImage* image = new MGLImage;
  if (!image) return nullptr;
  const int32_t w = int32_t(vertical ? thick : total), h = int32_t(vertical ? total : thick);
  if (image->CreateImage(w, h, formatARGB, 32, 0) != 0) {
    delete image;
    return nullptr;
  }
  MGLPaintContext context;
  if (context.AttachTargetImage(image, nullptr, nullptr) == 0) {
    auto draw = [&](const ImageReference& piece, int64_t offset) {
      if (!piece.pImage) return;
      const MGLSize size = piece.pImage->GetImageSize();
      mglDrawImagePart(&context, piece.pImage, size.GetRect(), vertical ? 0.0 : double(offset),
                       vertical ? double(offset) : 0.0, 1.0, 1.0, kComposeFlags);
    };
    // Head, n middles and tail are laid end to end; offset is where the next piece starts.
    int64_t offset = 0;
    draw(head, offset);
    offset += along(head);
    for (int64_t k = 0; k < n; ++k, offset += along(middle)) draw(middle, offset);
    draw(tail, offset);
    context.Flush();
    context.DetachTargetImage();
  }
  return image;
}

bool MGLSpriteProgressBar::GetRectangle(MGLImageRect* rect) {
  if (!rect) return false;
  SyncLock lock(this);
  MGLImageRect base;
  const bool hasBase = MGLSprite::GetRectangle(&base);
  MGLImageInfo info;
  if (!m_bar.pImage || m_bar.pImage->GetImageInfo(&info) != 0) {
    if (hasBase) *rect = base;
    return hasBase;
  }
  // The last two values are the right and bottom edges, not a width and height, hence the - 1. The
  // minimum and maximum taken below then form the union with the base rectangle.
  MGLImageRect bar(m_style.barX, m_style.barY, m_style.barX + info.width - 1, m_style.barY + info.height - 1);
  if (!LocalToGlobalRect(&bar)) {
    if (hasBase) *rect = base;
    return hasBase;
  }
  if (hasBase) {
    bar.x = std::min(bar.x, base.x);
    bar.y = std::min(bar.y, base.y);
    bar.w = std::max(bar.w, base.w);
    bar.h = std::max(bar.h, base.h);
  }
  *rect = bar;
  return true;
}

void MGLSpriteProgressBar::DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                           MGLImageObject* image) {
  if (!context) return;
  SyncLock lock(this);
  if (image) context->DrawImage(param, image, nullptr);
  MGLImageInfo info;
  // At position 0 nothing of the bar shows, not even its head.
  if (m_nPosition <= 0 || !m_bar.pImage || m_bar.pImage->GetImageInfo(&info) != 0) return;
  context->PushTransformation();
  MGLAffine placement = param.pAffine ? *param.pAffine : MGLAffine();
  // The paint point is added to the translation, so the bar's own offset below stays relative to
  // the sprite.
  placement.a13 += float(param.ptPaint.x);
  placement.a23 += float(param.ptPaint.y);
  context->AppendTransformation(placement, param.nTransparency);
  const int64_t bw = info.width, bh = info.height;
  MGLImageRect src(0, 0, info.width, info.height);
  double y = m_style.barY;
  // At or above the range, or with a range of 0 or less, the whole bar is drawn; this test also
  // keeps the divisions from a zero range.
  if (m_nRange > 0 && m_nPosition < m_nRange) {
    // 64-bit products; a bar shorter than its ends shows what it has.
    if (m_style.vertical == 0) {
      const int64_t head = m_style.barHead.rect.w, tail = m_style.barTail.rect.w;
      // The head always shows and the part between the ends grows. With bw 88, ends of 4, position
      // 64 and range 256, s is 4 + 80 * 64 / 256 = 24.
      const int64_t s = std::clamp<int64_t>(head + (bw - tail - head) * m_nPosition / m_nRange, 0, bw);
      src.w = int32_t(s);
    } else {
      const int64_t head = m_style.barHead.rect.h, tail = m_style.barTail.rect.h;
      // A vertical bar fills from the bottom, so the tail shows first. With bh 88 and the same
      // numbers s is 24; the source starts at row 64 and y moves down by 64 to keep those rows in
      // place.
      const int64_t s = std::clamp<int64_t>(tail + (bh - tail - head) * m_nPosition / m_nRange, 0, bh);
      src = MGLImageRect(0, int32_t(bh - s), int32_t(bw), int32_t(s));
      y = double(m_style.barY) + double(bh - s);
    }
  }
  mglDrawImagePart(context, m_bar.pImage, src, m_style.barX, y, 1.0, 1.0, 0);
  context->PopTransformation();
}

}  // namespace MirelGL
