#include "common/mirelglx/sprite/mgl_basic_form_containers.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::SubForm, "MirelGL::MGLBasicForm::SubForm")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::Sprite, "MirelGL::MGLBasicForm::Sprite")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBasicForm::Sprite::StubSprite, "MirelGL::MGLBasicForm::Sprite::StubSprite")

namespace {

// The mask material's shading: alpha texture, texture mapping, smoothing.
constexpr uint64_t kMaskShading = shadingAlphaTexture | shadingTextureMapping | shadingTextureSmoothing;
static_assert(kMaskShading == 0x801400);
// The software buffered renderer draws the composition.
constexpr int32_t kMaskDeviceKind = 2;

// Saves a draw list's transform and transparency, appends an item's.
class ListScope {
 public:
  ListScope(MGLDrawImageParamList* list, const MGLBasicForm::Item& item)
      : m_pList(list), m_saved(list->Transformation()), m_nSaved(list->GetTransparency()) {
    list->AppendTransformation(item.GetTransform());
    list->AppendTransparency(int32_t(std::min<uint32_t>(item.GetTransparency(), 256)));
  }
  ~ListScope() {
    m_pList->SetTransformation(m_saved);
    m_pList->SetTransparency(std::min(m_nSaved, 256));
  }

 private:
  MGLDrawImageParamList* m_pList;
  MGLAffine m_saved;
  int32_t m_nSaved;
};

}  // namespace

// --- Sub-form ---------------------------------------------------------------

MGLBasicForm::SubForm::SubForm() : m_pScroller(new Scroller(this)) {}

MGLBasicForm::SubForm::~SubForm() {
  if (TrackBar* bar = m_refScrollBar.Get()) bar->RemoveScrollListener(m_pScroller);
  m_refScrollBar = nullptr;
  delete m_pForm;
  delete m_pScroller;
}

bool MGLBasicForm::SubForm::SetForm(MGLBasicForm* form) {
  if (form == m_pForm) return form != nullptr;
  delete m_pForm;
  m_pForm = form;
  if (form) form->SetParentItem(this);
  InvalidateForms();
  return form != nullptr;
}

int32_t MGLBasicForm::SubForm::CreateBuffer(int32_t width, int32_t height, uint64_t flags, int64_t extra) {
  const int32_t result = m_imageBuffer.CreateImage(width, height, kBufferFormat, 32, flags, 1, extra);
  if (result == 0) {
    m_bBuffered = true;
    if (m_pForm) m_pForm->SetRedraw();
    InvalidateForms();
  }
  return result;
}

int32_t MGLBasicForm::SubForm::SetMaskImage(MGLImageObject* mask) {
  if (!mask) return 3;
  // A mask without pixels would mask everything away: refused.
  const MGLSize size = mask->GetImageSize();
  if (size.w <= 0 || size.h <= 0) return 1;
  m_refMask = mask;
  // Memory images: the software renderer samples the buffer and draws
  // into the masked image, and device-only images have no pixels for it.
  if (const int32_t r = m_imageBuffer.CreateImage(size.w, size.h, kBufferFormat, 32, 0)) return r;
  m_bBuffered = true;
  if (const int32_t r = m_imageMasked.CreateImage(size.w, size.h, kBufferFormat, 32, 0)) return r;
  m_materialMask = S3DMaterial(S3DSurfaceAttribute(kMaskShading, S3DColor{0x00FFFFFF, 0}, 0.0f));
  m_materialMask.SetTexture(&m_imageBuffer, 0, textureDiffusion, 1.0f, 0.0f, u"");
  m_materialMask.SetTexture(mask, 1, textureAlpha, 1.0f, 0.0f, u"");
  if (!m_context.GetRenderContext())
    if (S3DRenderContextInterface* device = S3DRenderContext::NewRenderContext(kMaskDeviceKind))
      m_context.SetRenderContext(device, true);
  m_bMasked = true;
  if (m_pForm) m_pForm->SetRedraw();
  InvalidateForms();
  return 0;
}

void MGLBasicForm::SubForm::ReleaseBuffers() {
  if (m_bMasked) {
    m_imageMasked.ReleaseBuffer();
    m_refMask = nullptr;
    m_materialMask.SetTexture(nullptr, 1, textureAlpha, 1.0f, 0.0f, u"");
    m_bMasked = false;
  }
  if (m_bBuffered) {
    m_imageBuffer.ReleaseBuffer();
    m_bBuffered = false;
  }
}

void MGLBasicForm::SubForm::SetMargins(const MGLImageRect& margins) {
  m_margins = margins;
  if (IsScrollable()) SetScrollPosition(m_scroll, true);
}

void MGLBasicForm::SubForm::AttachScrollBar(TrackBar* bar) {
  if (TrackBar* old = m_refScrollBar.Get()) old->RemoveScrollListener(m_pScroller);
  m_refScrollBar = bar;
  if (bar) {
    bar->AddScrollListener(m_pScroller);
    m_bScrollable = true;
  }
  if (IsScrollable()) SetScrollPosition(m_scroll, true);
}

S2DFloatVector MGLBasicForm::SubForm::FormPointFromLocal(const S2DFloatVector& local) const {
  S2DFloatVector p = local;
  if (m_bBuffered && m_bScrollable) {
    p.x += m_scroll.x;
    p.y += m_scroll.y;
  }
  p.x -= float(m_margins.x);
  p.y -= float(m_margins.y);
  return p;
}

void MGLBasicForm::SubForm::SetScrollPosition(const S2DFloatVector& position, bool updateBar) {
  const MGLSize buffer = m_imageBuffer.GetImageSize();
  const MGLImageRect form = m_pForm ? m_pForm->GetRect() : MGLImageRect();
  const double maxX = std::max<double>(0.0, double(form.w) + m_margins.x + m_margins.w - buffer.w);
  const double maxY = std::max<double>(0.0, double(form.h) + m_margins.y + m_margins.h - buffer.h);
  auto clamp = [](double v, double hi) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, hi); };
  if (m_bVertical)
    m_scroll = S2DFloatVector(0.0f, float(clamp(position.y, maxY)));
  else
    m_scroll = S2DFloatVector(float(clamp(position.x, maxX)), 0.0f);
  if (updateBar)
    if (TrackBar* bar = m_refScrollBar.Get()) {
      bar->SetRange(uint32_t(m_bVertical ? maxY : maxX));
      bar->SetValue(int32_t(std::lround(m_bVertical ? m_scroll.y : m_scroll.x)));
    }
  InvalidateForms();
}

void MGLBasicForm::SubForm::OnScroll(int32_t value) {
  S2DFloatVector p = m_scroll;
  (m_bVertical ? p.y : p.x) = float(value);
  if (IsScrollable()) SetScrollPosition(p, false);
}

void MGLBasicForm::SubForm::RenderBuffer() {
  if (!m_pForm || !m_bBuffered) return;
  MGLDrawImageParamList list;
  MGLAffine shift;
  shift.a13 = float(m_margins.x) - (m_bScrollable ? m_scroll.x : 0.0f);
  shift.a23 = float(m_margins.y) - (m_bScrollable ? m_scroll.y : 0.0f);
  list.SetTransformation(shift);
  m_pForm->Paint(&list);
  MGLPaintContext context;
  if (context.AttachTargetImage(&m_imageBuffer, nullptr, nullptr) != 0) return;
  context.FillClearTarget(0, 0);
  list.DrawTo(&context);
  context.DetachTargetImage();
  if (m_bMasked) ComposeMask();
}

void MGLBasicForm::SubForm::ComposeMask() {
  const uint32_t clear = 0;
  m_imageMasked.FillImage(&clear, nullptr);
  MGLImageObject* mask = m_refMask.Get();
  // The slot follows the reference, so a mask that died is never sampled.
  if (m_materialMask.GetTexture(1) != mask) m_materialMask.SetTexture(mask, 1, textureAlpha, 1.0f, 0.0f, u"");
  if (!mask || !m_context.GetRenderContext()) return;
  const MGLSize size = m_imageMasked.GetImageSize();
  if (m_context.AttachTargetImage(&m_imageMasked, nullptr, nullptr) != 0) return;
  m_context.FillClearTarget(0, 0);
  // The view of the highlight sprites with D = width: z 0 maps one unit
  // to one pixel.
  const float w = float(size.w), h = float(size.h), d = float(size.w);
  const float cx = w * 0.5f, cy = h * 0.5f;
  const float screen[3] = {cx, cy, d};
  m_context.SetMatrixTransformation(S3DMatrix(), S3DVector());
  m_context.SetProjectionScreen(screen, 1.0, 1.0);
  m_context.SetZClipRange(d * 0.25f, d * 2.0f);
  m_context.SetCameraAngleVector(S3DVector{cx, cy, 0.0}, S3DVector{cx, cy, -double(d)}, S3DVector{0.0, -1.0, 0.0});
  m_context.SetLightEntries(nullptr, 0);
  // Texture coordinates in texels of the buffer image.
  const S4DFloatVector vertices[4] = {{0, 0, 0, 0}, {w, 0, 0, 0}, {0, h, 0, 0}, {w, h, 0, 0}};
  const S2DFloatVector uvs[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  static constexpr uint32_t kIndices[6] = {0, 1, 2, 2, 1, 3};
  m_context.Begin3DRenderer(0);
  m_context.AddIndexedTriangleList(&m_materialMask, 0, 2, 4, vertices, nullptr, uvs, nullptr, kIndices);
  m_context.End3DRenderer(0);
  m_context.Finish();
  m_context.DetachTargetImage();
}

void MGLBasicForm::SubForm::Paint(MGLDrawImageParamList* list) {
  if (!list || !m_bVisible || m_nTransparency >= 256 || !m_pForm) return;
  if (m_bBuffered && m_pForm->NeedsRedraw()) {
    RenderBuffer();
    m_pForm->ClearRedraw();
  }
  ListScope scope(list, *this);
  if (m_bBuffered) {
    list->AddImage(MGLPaintParam(), m_bMasked ? &m_imageMasked : &m_imageBuffer, nullptr);
  } else {
    m_pForm->Paint(list);
  }
}

bool MGLBasicForm::SubForm::Advance(uint32_t msecElapsed) { return m_pForm ? m_pForm->Advance(msecElapsed) : false; }

bool MGLBasicForm::SubForm::InsideBuffer(const S2DFloatVector& local) {
  const MGLSize size = m_imageBuffer.GetImageSize();
  return local.x >= 0 && local.y >= 0 && local.x < size.w && local.y < size.h;
}

bool MGLBasicForm::SubForm::HitTest(const S2DFloatVector& point) {
  if (!m_bVisible || m_nTransparency >= 256) return false;
  S2DFloatVector local;
  if (!ItemPoint(&local, point)) return false;
  if (IsScrollable()) return InsideBuffer(local);
  return m_pForm && m_pForm->HitTest(FormPointFromLocal(local));
}

MGLBasicForm::Item* MGLBasicForm::SubForm::GetItemAt(S2DFloatVector* local, const S2DFloatVector& point) {
  if (!m_bVisible || m_nTransparency >= 256) return nullptr;
  S2DFloatVector at;
  if (!ItemPoint(&at, point)) return nullptr;
  if (m_pForm) {
    S2DFloatVector inner;
    if (Item* item = m_pForm->GetItemAtPoint(&inner, FormPointFromLocal(at))) {
      if (local) *local = inner;
      return item;
    }
  }
  if (IsScrollable() && InsideBuffer(at)) {
    if (local) *local = at;
    return this;
  }
  return nullptr;
}

bool MGLBasicForm::SubForm::OnButtonDown(const S2DFloatVector& point, int32_t button) {
  // A nested item holding the capture takes presses and releases itself.
  if (m_pForm)
    if (Item* captured = m_pForm->GetCaptureItem()) {
      S2DFloatVector inner;
      captured->FormToLocal(&inner, FormPointFromLocal(point));
      return captured->OnButtonDown(inner, button);
    }
  bool handled = false;
  if (IsScrollable() && button == 0) {
    m_bDragging = true;
    m_grab = S2DFloatVector(point.x + m_scroll.x - float(m_margins.x), point.y + m_scroll.y - float(m_margins.y));
    CaptureMouse();
    handled = true;
  }
  return Item::OnButtonDown(point, button) || handled;
}

void MGLBasicForm::SubForm::OnMouseMove(const S2DFloatVector& point) {
  if (m_bDragging)
    SetScrollPosition(S2DFloatVector(m_grab.x + float(m_margins.x) - point.x, m_grab.y + float(m_margins.y) - point.y),
                      true);
  if (m_pForm) {
    S2DFloatVector inner;
    if (Item* item = m_pForm->HitTestItem(&inner, FormPointFromLocal(point))) item->OnMouseMove(inner);
  }
  Item::OnMouseMove(point);
}

void MGLBasicForm::SubForm::OnMouseLeave() {
  if (m_bDragging) {
    m_bDragging = false;
    ReleaseMouse();
  }
  if (m_pForm) m_pForm->OnMouseLeave();
  Item::OnMouseLeave();
}

bool MGLBasicForm::SubForm::OnMouseWheel(const S2DFloatVector& point, float delta) {
  bool handled = false;
  if (IsScrollable()) {
    S2DFloatVector p = m_scroll;
    (m_bVertical ? p.y : p.x) += delta * m_wheelStep;
    SetScrollPosition(p, true);
    handled = true;
  }
  if (m_pForm) {
    S2DFloatVector inner;
    if (Item* item = m_pForm->HitTestItem(&inner, FormPointFromLocal(point)))
      handled = item->OnMouseWheel(inner, delta) || handled;
  }
  return Item::OnMouseWheel(point, delta) || handled;
}

bool MGLBasicForm::SubForm::OnButtonUp(const S2DFloatVector& point, int32_t button) {
  if (m_pForm && !m_bDragging)
    if (Item* captured = m_pForm->GetCaptureItem()) {
      S2DFloatVector inner;
      captured->FormToLocal(&inner, FormPointFromLocal(point));
      return captured->OnButtonUp(inner, button);
    }
  bool handled = false;
  if (m_bDragging) {
    m_bDragging = false;
    ReleaseMouse();
    handled = true;
  }
  return Item::OnButtonUp(point, button) || handled;
}

// --- Sprite item ------------------------------------------------------------

MGLBasicForm::Sprite::~Sprite() {
  if (m_pStub && m_pSprite) m_pStub->DetachChild(m_pSprite);
  delete m_pSprite;
  delete m_pStub;
}

void MGLBasicForm::Sprite::SetSprite(MGLSprite* sprite) {
  if (!m_pStub) m_pStub = new StubSprite(this);
  if (m_pSprite == sprite) return;
  if (m_pSprite) {
    m_pStub->DetachChild(m_pSprite);
    delete m_pSprite;
  }
  m_pSprite = sprite;
  if (sprite) m_pStub->AddChild(sprite);
  InvalidateForms();
}

void MGLBasicForm::Sprite::Paint(MGLDrawImageParamList* list) {
  if (!list || !m_bVisible || m_nTransparency >= 256 || !m_pSprite) return;
  ListScope scope(list, *this);
  m_pSprite->OnBeginPaint();
  m_pSprite->FlushImage(-1);
  m_pSprite->PaintToList(list, nullptr, -1);
  m_pSprite->OnAfterPaint(-1);
}

bool MGLBasicForm::Sprite::Advance(uint32_t msecElapsed) {
  if (!m_pSprite) return false;
  m_pSprite->UpdateFrame(msecElapsed);
  return m_pSprite->HasUpdate();
}

bool MGLBasicForm::Sprite::HitTest(const S2DFloatVector& point) {
  if (!m_pSprite) return false;
  S2DFloatVector local;
  if (!FormToLocal(&local, point)) return false;
  return m_pSprite->IsHitSprite(local.x, local.y);
}

uint64_t MGLBasicForm::Sprite::ButtonFlags(int32_t button) { return button == 1 ? 0x10000 : button == 2 ? 0x20000 : 0; }

void MGLBasicForm::Sprite::OnMouseMove(const S2DFloatVector& point) {
  if (m_pSprite) m_pSprite->OnMouseMove(point.x, point.y, 0);
  Item::OnMouseMove(point);
}

void MGLBasicForm::Sprite::OnMouseLeave() {
  if (m_pSprite) m_pSprite->OnMouseLeave(0);
  Item::OnMouseLeave();
}

bool MGLBasicForm::Sprite::OnMouseWheel(const S2DFloatVector& point, float delta) {
  const bool sprite = m_pSprite && m_pSprite->OnMouseWheel(int32_t(std::lround(delta * 256.0f)), point.x, point.y, 0);
  return Item::OnMouseWheel(point, delta) || sprite;
}

bool MGLBasicForm::Sprite::OnButtonDown(const S2DFloatVector& point, int32_t button) {
  const bool sprite = m_pSprite && m_pSprite->OnMouseButtonDown(point.x, point.y, ButtonFlags(button));
  return Item::OnButtonDown(point, button) || sprite;
}

bool MGLBasicForm::Sprite::OnButtonUp(const S2DFloatVector& point, int32_t button) {
  const bool sprite = m_pSprite && m_pSprite->OnMouseButtonUp(point.x, point.y, ButtonFlags(button));
  return Item::OnButtonUp(point, button) || sprite;
}

// --- Stub sprite ------------------------------------------------------------

void MGLBasicForm::Sprite::StubSprite::PostUpdate(const MGLImageRect* rect) {
  MGLSprite::PostUpdate(rect);
  if (m_pItem) m_pItem->InvalidateForms();
}

int32_t MGLBasicForm::Sprite::StubSprite::SetMouseCapture() {
  if (m_pItem) m_pItem->CaptureMouse();
  return MGLSprite::SetMouseCapture();
}

int32_t MGLBasicForm::Sprite::StubSprite::ReleaseMouseCapture() {
  if (m_pItem) m_pItem->ReleaseMouse();
  return MGLSprite::ReleaseMouseCapture();
}

bool MGLBasicForm::Sprite::StubSprite::PostCommand(const char16_t* command, uint64_t param, uint64_t code,
                                                   int32_t priority, bool overwritable) {
  int32_t depth = 0;
  for (MGLBasicForm* form = m_pItem ? m_pItem->GetForm() : nullptr; form && depth < 256; ++depth) {
    if (MGLSprite* owner = form->GetOwnerSprite())
      return owner->OnCommand(command, param, code, priority, overwritable);
    Item* parent = form->GetParentItem();
    form = parent ? parent->GetForm() : nullptr;
  }
  return MGLSprite::PostCommand(command, param, code, priority, overwritable);
}

}  // namespace MirelGL
