/*
 * Composes a frame image from up to nine part images by tiling, and manages views that nest one
 * content view inside another. Any change of parts or size of a frame goes through Rebuild, which
 * composes a new image, swaps it for the old one and posts an update. In a layout view both
 * setters end in AttachContent, which detaches the old content, places and sizes the new one to
 * the client rectangle and only then adds it as a child. Sizes travel downwards, as SetViewSize
 * calls itself on the content. Content and generated images are detached from the sprite before
 * whatever owns them is released.
 */
#include "common/mirelglx/sprite/mgl_sprite_frame.h"

#include <algorithm>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFrame, "MirelGL::MGLSpriteFrame")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteLayoutView, "MirelGL::MGLSpriteLayoutView")

const char16_t* const MGLSpriteFrame::kPartNames[partCount] = {
    u"upper_left", u"upper", u"upper_right", u"left", u"pane", u"right", u"under_left", u"under", u"under_right",
};

namespace {

constexpr int64_t kDetachTimeout = 100;

// The part's size: its source rectangle's, else its image's; {0, 0} without
// an image.
MGLSize PartSize(const MGLSkinManager::ImageReference& part) {
  // The image is checked before the rectangle, so a part whose image is gone measures {0, 0} even
  // if its rectangle is still set.
  if (!part.pImage) return MGLSize();
  if (part.pRect) return MGLSize(part.pRect->w, part.pRect->h);
  return part.pImage->GetImageSize();
}

}  // namespace

// ---- MGLSpriteFrame ----

MGLSpriteFrame::~MGLSpriteFrame() {
  DetachSyncTimeout(kDetachTimeout);
  // The base must let go of the generated image before it is deleted below.
  AttachImage(nullptr, nullptr);
  for (auto& ref : m_refParts) ref.ReleaseReference();
  delete m_pImage;
  m_pImage = nullptr;
}

// The generated image is owned by one frame, so the copy composes its own from the same parts. The
// references have to be copied before Rebuild, which takes each part's image from them; otherwise
// the copy would be built with no parts.
MGLObject* MGLSpriteFrame::Duplicate() {
  auto* t = new MGLSpriteFrame;
  if (!t) return nullptr;
  CopySpriteTo(t);
  SyncLock lock(this);
  t->m_parts = m_parts;
  for (int32_t i = 0; i < partCount; ++i) t->m_refParts[i] = m_refParts[i];
  t->m_size = m_size;
  t->m_rectClient = MGLImageRect();
  t->Rebuild();
  return t;
}

void MGLSpriteFrame::SetFrameParts(const FramePart& parts) {
  SyncLock lock(this);
  m_parts = parts;
  // Rebuild overwrites every pImage from these references, so they must be set first or the old
  // images would come back.
  for (int32_t i = 0; i < partCount; ++i) m_refParts[i] = parts.parts[i].pImage;
  Rebuild();
}

// Keeps the size as requested; the composed image can be smaller, because only whole tiles are
// laid.
void MGLSpriteFrame::SetFrameSize(const MGLSize& size) {
  SyncLock lock(this);
  m_size = size;
  Rebuild();
}

MGLSpriteFrame::FrameMargins MGLSpriteFrame::GetFrameMargins(const FramePart& parts) {
  FrameMargins m;
  m.left = PartSize(parts.parts[partLeft]).w;
  m.top = PartSize(parts.parts[partUpper]).h;
  m.right = PartSize(parts.parts[partRight]).w;
  m.bottom = PartSize(parts.parts[partUnder]).h;
  return m;
}

// With side parts 8 wide, a pane 16 wide and a requested width of 100, (100 - 16) / 16 gives 5
// tiles, so the client is 80 wide and the image 96. The client rectangle is filled in before the
// image is created, so it can be non-empty although null is returned.
MGLImage* MGLSpriteFrame::ComposeFrameImage(const FramePart& parts, const MGLSize& size, MGLImageRect* client) {
  MGLImageRect unused;
  if (!client) client = &unused;
  const FrameMargins m = GetFrameMargins(parts);
  const MGLSize pane = PartSize(parts.parts[partPane]);
  // 64-bit sums: part sizes come from skins and must not overflow.
  const int64_t L = m.left, R = m.right, T = m.top, B = m.bottom;
  if (size.w < L + R || size.h < T + B) {
    *client = MGLImageRect();
    return nullptr;
  }
  // A missing pane gives no tiles instead of a division by zero; the edges repeat in step with the
  // pane, so they vanish along with it and just the corners are drawn.
  const int64_t nx = pane.w > 0 ? (size.w - L - R) / pane.w : 0;
  const int64_t ny = pane.h > 0 ? (size.h - T - B) / pane.h : 0;
  const int64_t innerW = nx * pane.w, innerH = ny * pane.h;
  *client = MGLImageRect(m.left, m.top, static_cast<int32_t>(innerW), static_cast<int32_t>(innerH));
  const int64_t width = L + innerW + R, height = T + innerH + B;
  auto* image = new MGLImage;
  if (!image) return nullptr;
  if (width <= 0 || height <= 0 ||
      image->CreateImage(static_cast<int32_t>(width), static_cast<int32_t>(height), formatARGB, 32, 0, 1) != 0) {
    delete image;
    return nullptr;
  }
  MGLPaintContext context;
  context.AttachTargetImage(image, nullptr, nullptr);
  // Parts are drawn at their own size, so one that is larger than its cell is overlapped by those
  // drawn after it, to the right and below.
  auto draw = [&](int32_t part, int64_t x, int64_t y) {
    const MGLSkinManager::ImageReference& ref = parts.parts[part];
    if (!ref.pImage) return;
    MGLPaintParam param;
    param.ptPaint = MGLPoint(static_cast<int32_t>(x), static_cast<int32_t>(y));
    context.DrawImage(param, ref.pImage, ref.pRect);
  };
  auto row = [&](int32_t left, int32_t middle, int32_t right, int64_t y) {
    draw(left, 0, y);
    for (int64_t i = 0; i < nx; ++i) draw(middle, L + i * pane.w, y);
    draw(right, L + innerW, y);
  };
  row(partUpperLeft, partUpper, partUpperRight, 0);
  for (int64_t j = 0; j < ny; ++j) row(partLeft, partPane, partRight, T + j * pane.h);
  row(partUnderLeft, partUnder, partUnderRight, T + innerH);
  // The image is let go before the local context ends, as it now passes to the caller.
  context.DetachTargetImage();
  return image;
}

// A part without an attribute keeps its present reference, so the caller can fill in defaults
// beforehand.
void MGLSpriteFrame::ReadFrameStyle(MGLSkinManager* skin, FramePart* parts, MSystem::SXMLDocument* element) {
  if (!skin || !parts || !element) return;
  MSystem::SXMLDocument* image = element->GetChildTag(MSystem::SXMLDocument::tagElement, u"image");
  if (!image) return;
  for (int32_t i = 0; i < partCount; ++i)
    if (MSystem::SString* value = image->GetAttribute(kPartNames[i]))
      skin->ParseImageReference(parts->parts[i], value->GetString());
}

// The setters call this with the lock held. The old image is detached first and deleted only once
// the new one is composed; when composing fails the sprite is left without an image.
void MGLSpriteFrame::Rebuild() {
  AttachImage(nullptr, nullptr);
  // A part image that died since is left out.
  for (int32_t i = 0; i < partCount; ++i) m_parts.parts[i].pImage = m_refParts[i].Get();
  MGLImage* image = ComposeFrameImage(m_parts, m_size, &m_rectClient);
  delete m_pImage;
  m_pImage = image;
  m_bHasImage = image != nullptr;
  if (image) AttachImage(image, nullptr);
  PostUpdateSelf();
}

// ---- MGLSpriteLayoutView ----

MGLSpriteLayoutView::~MGLSpriteLayoutView() {
  DetachSyncTimeout(kDetachTimeout);
  // An owned content goes with its holder; it leaves this view first so it
  // never refers to a dying parent.
  if (MGLSpriteLayoutView* content = m_refContent.Get()) DetachChild(content);
  m_refContent.ReleaseReference();
}

void MGLSpriteLayoutView::CopyLayoutViewTo(MGLSpriteLayoutView* t) {
  CopySpriteTo(t);
  t->m_refContent = m_refContent;
  t->m_sizeView = m_sizeView;
  // The minimum is not carried over; it stays empty until SetViewSize or SetMinContentSize sets it
  // on the copy.
  t->m_sizeMinContent = MGLSize();
}

MGLObject* MGLSpriteLayoutView::Duplicate() {
  auto* t = new MGLSpriteLayoutView;
  if (!t) return nullptr;
  SyncLock lock(this);
  CopyLayoutViewTo(t);
  return t;
}

// Takes the larger of image and minimum per axis: an image of 300 x 50 with a minimum of 200 x 100
// gives 300 x 100. The size is written even when the result is false because one side is 0.
bool MGLSpriteLayoutView::GetContentSize(MGLSize* size) {
  MGLSize s = GetImageSize();
  s.w = std::max(s.w, m_sizeMinContent.w);
  s.h = std::max(s.h, m_sizeMinContent.h);
  if (size) *size = s;
  return s.w != 0 && s.h != 0;
}

// The view size also becomes the minimum content size. GetClientRect is virtual, so a derived view
// can reserve borders and its content is placed inside them.
void MGLSpriteLayoutView::SetViewSize(const MGLSize& size) {
  SyncLock lock(this);
  m_sizeView = size;
  m_sizeMinContent = size;
  MGLSpriteLayoutView* content = GetContent();
  if (!content) return;
  MGLImageRect r;
  GetClientRect(&r);
  content->SetPosition(r.x, r.y);
  content->SetViewSize(MGLSize(r.w, r.h));
}

void MGLSpriteLayoutView::GetClientRect(MGLImageRect* rect) {
  if (rect) *rect = MGLImageRect(0, 0, m_sizeView.w, m_sizeView.h);
}

void MGLSpriteLayoutView::OnAttachContent(MGLSpriteLayoutView*) {}
void MGLSpriteLayoutView::OnDetachContent(MGLSpriteLayoutView*) {}

// Both rectangles are in the parent's coordinates with inclusive bounds, so their union is a plain
// minimum and maximum. The base takes the lock again, which relies on it being recursive.
bool MGLSpriteLayoutView::GetRectangle(MGLImageRect* rect) {
  SyncLock lock(this);
  MGLSize size;
  if (!GetContentSize(&size)) size = GetImageSize();
  MGLImageRect local(0, 0, size.w - 1, size.h - 1);
  MGLImageRect own;
  const bool hasOwn = MGLSprite::GetRectangle(&own);
  if (!LocalToGlobalRect(&local)) {
    if (hasOwn && rect) *rect = own;
    return hasOwn;
  }
  if (!hasOwn) {
    if (rect) *rect = local;
    return true;
  }
  if (rect)
    *rect = MGLImageRect(std::min(local.x, own.x), std::min(local.y, own.y), std::max(local.w, own.w),
                         std::max(local.h, own.h));
  return true;
}

// The whole view area counts as hit, even where the image is transparent or absent; outside it the
// base decides.
bool MGLSpriteLayoutView::IsHitSprite(double x, double y) {
  if (x >= 0 && x < m_sizeView.w && y >= 0 && y < m_sizeView.h) return true;
  return MGLSprite::IsHitSprite(x, y);
}

// The target is what the reference will hold: the view itself, a holder owning it, or null to
// clear the content.
void MGLSpriteLayoutView::AttachContent(MGLSpriteLayoutView* view, MSystem::SObject* target) {
  SyncLock lock(this);
  if (view && view == GetContent()) {
    // Already the content: keep its ownership as it is.
    if (target != view) {
      // The surplus holder must give up the view before it is deleted, or it would delete the
      // content still in use.
      static_cast<MSystem::SSmartObject*>(target)->DetachObject();
      delete target;
    }
    return;
  }
  if (MGLSpriteLayoutView* old = GetContent()) {
    // The old content leaves and the hook runs while it is still alive, since setting the new
    // reference may delete it.
    DetachChild(old);
    OnDetachContent(old);
  }
  // A previous owned content dies with its holder's last reference here.
  m_refContent.SetReference(target);
  if (!view) return;
  MGLImageRect r;
  GetClientRect(&r);
  const S2DVector pos = view->GetPosition2D();
  if (pos.x != r.x || pos.y != r.y) {
    view->LockSync(__FILE__, __LINE__, -1);
    view->PostUpdateSelf();
    view->SetPosition(r.x, r.y);
    view->PostUpdateSelf();
    view->UnlockSync();
  }
  view->SetViewSize(MGLSize(r.w, r.h));
  AddChild(view);
  // Runs last, so an override sees the content already placed, sized and added.
  OnAttachContent(view);
}

void MGLSpriteLayoutView::SetContent(MGLSpriteLayoutView* view) { AttachContent(view, view); }

void MGLSpriteLayoutView::SetOwnedContent(MGLSpriteLayoutView* view) {
  AttachContent(view, view ? new MSystem::SSmartObject(view) : nullptr);
}

MGLSpriteLayoutView* MGLSpriteLayoutView::DetachContent() {
  SyncLock lock(this);
  MGLSpriteLayoutView* content = GetContent();
  if (!content) {
    m_refContent.ReleaseReference();
    return nullptr;
  }
  if (auto* holder = zsl_cast<MSystem::SSmartObject>(m_refContent.GetTarget())) {
    // The holder gives up the view first; otherwise releasing the reference would delete what is
    // about to be returned.
    holder->DetachObject();
  }
  m_refContent.ReleaseReference();
  DetachChild(content);
  OnDetachContent(content);
  return content;
}

}  // namespace MirelGL
