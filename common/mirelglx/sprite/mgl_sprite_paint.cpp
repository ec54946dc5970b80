// Sprite painting and buffers.
//
// A frame: the window calls the root's FlushImage (buffered sprites repaint
// their buffers, deepest first), then Paint and OnAfterPaint. Paint draws
// the sprite (drawer, else a last drawing filter, else the plain image) and
// then, unless the sprite is buffered, its children under its matrix and
// transparency. A buffered sprite's children are in its buffer image,
// which is the sprite's image.
//
// Children are painted from the last entry to the first, so the highest
// priority lies behind. A run of 3D siblings (nSpriteFlags bit 0) of one
// priority is painted farthest first (largest z).
//
// A buffer repaint (PaintImage) is guarded by the freeze count: while it
// is positive, or while a repaint of the same sprite runs, nothing is
// repainted and the update state is kept for a later flush.
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"

namespace MirelGL {

namespace {

using MSystem::SObject;
using MSystem::SSyncReference;

constexpr uint32_t kSpriteFlag3D = 0x1;

template <class T>
T* EntryAs(const SSyncReference* entry) {
  SObject* target = entry ? entry->GetTarget() : nullptr;
  return target ? static_cast<T*>(target->DynamicCast(&T::m_RuntimeClass)) : nullptr;
}

}  // namespace

// ---- Frame and flush ----

void MGLSprite::OnBeginPaint() {
  SyncLock lock(this);
  ChildWalk walk(this, true);
  while (MGLSprite* child = walk.Next())
    if (child->IsVisible()) child->OnBeginPaint();
}

void MGLSprite::OnEndPaint() {
  SyncLock lock(this);
  ChildWalk walk(this, true);
  while (MGLSprite* child = walk.Next())
    if (child->IsVisible()) child->OnEndPaint();
}

void MGLSprite::FlushImage(int32_t eye) {
  if (!m_bVisible) return;
  SyncLock lock(this);
  const bool buffered = IsBuffered();
  if (buffered)
    PaintImage(eye);
  else
    FlushChildren(eye);
  MGLImageObject* image = eye == 1 ? m_refLeftImage.Get() : m_refImage.Get();
  if (image) image->FlushBufferInterfaces();
  // After eye 0 the second stereo pass still has to see the state. A frozen
  // buffer keeps it too, so that the flush after the defrost repaints.
  if (eye != 0 && !(buffered && m_nFreezeCount.load() > 0)) m_nUpdateState = 0;
}

void MGLSprite::FlushChildren(int32_t eye) {
  SyncLock lock(this);
  ChildWalk walk(this, true);
  while (MGLSprite* child = walk.Next())
    if (child->IsVisible()) child->FlushImage(eye);
}

// ---- Paint ----

void MGLSprite::Paint(MGLPaintContextInterface* context, const Virtual3DParam* parent3D, int32_t eye) {
  if (!m_bVisible || !context) return;
  SyncLock lock(this);
  MGLPaintParam param;
  MGLAffine matrix;
  if (!GetTransformation(&param, &matrix, parent3D, eye)) return;
  MGLImageObject* image = nullptr;
  if (eye == 1) image = m_refLeftImage.Get();
  if (!image) image = m_refImage.Get();

  if (MGLSpriteDrawer* drawer = GetDrawer()) {
    drawer->Draw(context, param, image);
  } else {
    const uint32_t count = m_filters.GetLength();
    MGLSpriteFilter* last = count ? EntryAs<MGLSpriteFilter>(m_filters[count - 1]) : nullptr;
    if (last && last->IsDrawingFilter())
      last->Draw(context, param, image);
    else
      DrawSpriteImage(context, param, image);
  }

  if (!IsBuffered()) {
    context->PushTransformation();
    context->AppendTransformation(matrix, param.nTransparency);
    PaintChildren(context, eye);
    context->PopTransformation();
  }
}

void MGLSprite::OnAfterPaint(int32_t) {}

void MGLSprite::DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                MGLImageObject* image) {
  if (image && context) context->DrawImage(param, image, nullptr);
}

template <class PaintOne>
void MGLSprite::WalkChildrenForPaint(int32_t eye, PaintOne paint) {
  SyncLock lock(this);
  if (m_children.GetLength() == 0) return;
  ChildWalk walk(this, true);
  while (MGLSprite* child = walk.Next()) {
    if (!child->IsVisible()) continue;
    if (!(child->m_param.nSpriteFlags & kSpriteFlag3D)) {
      paint(child);
      if (walk.GetCurrentIndex() >= 0) child->OnAfterPaint(eye);
      continue;
    }
    // A depth group: the following sprites (towards the first entry), shown
    // or hidden, that are 3D and of the same priority; entries that are no
    // sprite are passed over, and the first sprite that does not qualify is
    // left for the walk.
    std::vector<MGLSprite*> group{child};
    int32_t j = walk.m_nNext;
    for (; j >= 0 && j < static_cast<int32_t>(m_children.GetLength()); --j) {
      MGLSprite* next = EntrySprite(m_children[static_cast<uint32_t>(j)]);
      if (!next) continue;
      if (!(next->m_param.nSpriteFlags & kSpriteFlag3D) || next->m_nPriority != child->m_nPriority) break;
      group.push_back(next);
    }
    walk.m_nNext = j;
    // Selection sort, farthest first; the first of equal depths stays first.
    for (size_t k = 0; k + 1 < group.size(); ++k) {
      size_t best = k;
      for (size_t m = k + 1; m < group.size(); ++m)
        if (group[m]->m_param.vDst.z > group[best]->m_param.vDst.z) best = m;
      std::swap(group[k], group[best]);
    }
    // Each member is held while it paints, so one that a callback removes
    // is not painted after its death.
    std::vector<MSystem::SSmartReference<MGLSprite>> held(group.begin(), group.end());
    for (auto& member : held) {
      MGLSprite* sprite = member.Get();
      if (!sprite) continue;
      paint(sprite);
      if (MGLSprite* still = member.Get()) still->OnAfterPaint(eye);
    }
  }
}

void MGLSprite::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  const Virtual3DParam* own = m_pVirtual3D;
  WalkChildrenForPaint(eye, [&](MGLSprite* child) { child->Paint(context, own, eye); });
}

void MGLSprite::PaintToList(MGLDrawImageParamList* list, const Virtual3DParam* parent3D, int32_t eye) {
  if (!m_bVisible || !list) return;
  SyncLock lock(this);
  MGLPaintParam param;
  MGLAffine matrix;
  if (!GetTransformation(&param, &matrix, parent3D, eye)) return;
  MGLImageObject* image = nullptr;
  if (eye == 1) image = m_refLeftImage.Get();
  if (!image) image = m_refImage.Get();
  if (image) list->AddImage(param, image, nullptr);
  if (IsBuffered()) return;
  const MGLAffine savedMatrix = list->Transformation();
  const int32_t savedTransparency = list->GetTransparency();
  list->AppendTransformation(matrix);
  list->AppendTransparency(param.nTransparency);
  PaintChildrenToList(list, eye);
  list->SetTransformation(savedMatrix);
  list->SetTransparency(savedTransparency);
}

void MGLSprite::PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye) {
  const Virtual3DParam* own = m_pVirtual3D;
  WalkChildrenForPaint(eye, [&](MGLSprite* child) { child->PaintToList(list, own, eye); });
}

// ---- Buffer repaint ----

MGLImageObject* MGLSprite::BufferImageOf(int32_t eye) {
  Buffer* buffer = GetBuffer();
  if (!buffer) return nullptr;
  return buffer->IsStereo() && eye == 1 ? buffer->GetLeftImage() : buffer->GetImage();
}

void MGLSprite::PaintImage(int32_t eye) {
  SyncLock lock(this);
  Buffer* buffer = GetBuffer();
  if (m_nUpdateState == 0 || !buffer) return;
  if (m_nFreezeCount.fetch_add(1) >= 1) {
    m_nFreezeCount.fetch_sub(1);
    return;
  }
  FlushChildren(eye);

  // The part to repaint (inclusive bounds held as left, top, right,
  // bottom); the buffer drops it when it paints on the device only.
  MGLImageRect clip;
  const MGLImageRect* update = nullptr;
  if (m_nUpdateState == 1) {
    const MGLImageRect& r = m_rectUpdate;
    clip = MGLImageRect(r.x, r.y, r.w - r.x + 1, r.h - r.y + 1);
    update = &clip;
  }
  S3DRenderContext* context = buffer->GetRenderContext();
  MGLImageObject* target = buffer->BeginPaint(eye, update);

  if (const Virtual3DParam* v = m_pVirtual3D) {
    context->SetProjectionScreen(v->vScreen, v->zScale, v->pixelAspect);
    context->SetParallax(v->xParallax, v->zFocusRate, v->xScreenDelta);
  } else {
    MGLImageInfo info;
    if (!target || target->GetImageInfo(&info) != 0) info = MGLImageInfo();
    const float screen[3] = {info.width * 0.5f, info.height * 0.5f, static_cast<float>(info.width)};
    context->SetProjectionScreen(screen, 1.0, 1.0);
    context->SetParallax(0.0, 1.0, 0.0);
  }
  if (buffer->IsFillBack()) context->FillClearTarget(buffer->GetFillBackColor(), 0);
  PaintChildren(context, eye);
  buffer->EndPaint(eye);
  if (eye == 1 || !buffer->IsStereo()) m_nUpdateState = 0;

  RunBufferFilters(context, eye);
  m_nFreezeCount.fetch_sub(1);
}

void MGLSprite::RunBufferFilters(S3DRenderContextInterface* context, int32_t eye) {
  Buffer* buffer = GetBuffer();
  MGLImageObject* bufferImage = BufferImageOf(eye);
  if (!buffer || !bufferImage) return;
  MGLImageObject* current = bufferImage;
  const uint32_t count = m_filters.GetLength();
  for (uint32_t i = 0; i < count && i < m_filters.GetLength(); ++i) {
    MGLSpriteFilter* filter = EntryAs<MGLSpriteFilter>(m_filters[i]);
    if (!filter) continue;
    filter->SetFilterParameter(m_param.paramFilter, m_param.paramFilter2);
    filter->ApplyFilter(context, current);
    // The last drawing filter of a sprite without a drawer draws at Paint.
    if (!filter->IsDrawingFilter() || (!GetDrawer() && i + 1 == count)) continue;
    MGLImageObject* work = bufferImage;
    if (current == bufferImage) {
      MGLImageInfo info;
      if (current->GetImageInfo(&info) != 0) continue;
      work = filter->GetWorkImage(info);
      if (!work) continue;
    }
    context->AttachTargetImage(work, nullptr, nullptr);
    context->FillClearTarget(0, clearTargetColor);
    filter->Draw(context, MGLPaintParam(), current);
    context->DetachTargetImage();
    current = work;
  }

  MGLImageObject* result = ProcessBufferImage(context, bufferImage, current);
  if (!result || result == bufferImage) return;
  if (buffer->GetBufferFlags() & MGLImageObject::bufferOnDeviceOnly) {
    context->AttachTargetImage(bufferImage, nullptr, nullptr);
    context->FillClearTarget(0, clearTargetColor);
    context->DrawImage(MGLPaintParam(), result, nullptr);
    context->DetachTargetImage();
  } else {
    bufferImage->CopyImage(result, 0, 0, nullptr);
  }
}

MGLImageObject* MGLSprite::ProcessBufferImage(MGLPaintContextInterface*, MGLImageObject*, MGLImageObject* image) {
  return image;
}

int32_t MGLSprite::FreezeFrameUpdate() { return m_nFreezeCount.fetch_add(1); }

bool MGLSprite::DefrostFrameUpdate() { return m_nFreezeCount.fetch_sub(1) - 1 <= 0; }

// ---- Buffer operations ----

int32_t MGLSprite::CreateBuffer(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                                bool zbuffer, bool stereo, int32_t deviceKind) {
  SyncLock lock(this);
  if (!m_pBuffer) {
    m_pBuffer = new Buffer(deviceKind);
    if (!m_pBuffer) return 1;
    m_bHasBuffer = true;
  }
  if (m_pBuffer->CreateBuffer(width, height, format, depth, flags, zbuffer, stereo) != 0) return 1;
  ShowBufferImages();
  return 0;
}

void MGLSprite::ReleaseBuffer() {
  SyncLock lock(this);
  delete m_pBuffer;
  m_pBuffer = nullptr;
  m_bHasBuffer = false;
}

bool MGLSprite::IsBuffered() { return GetBuffer() != nullptr; }

MGLSprite::Buffer* MGLSprite::GetBuffer() { return m_bHasBuffer ? m_pBuffer : nullptr; }

MGLPaintContextInterface* MGLSprite::GetBufferTarget() {
  Buffer* buffer = GetBuffer();
  return buffer ? buffer->GetRenderContext() : nullptr;
}

int32_t MGLSprite::SetRenderDevice(S3DRenderContextInterface* device) {
  SyncLock lock(this);
  Buffer* buffer = GetBuffer();
  if (!buffer) return 1;
  buffer->AttachRenderDevice(device, false);
  return 0;
}

S3DRenderContextInterface* MGLSprite::GetBufferRenderDevice() {
  Buffer* buffer = GetBuffer();
  return buffer ? buffer->GetRenderContext()->GetRenderContext() : nullptr;
}

int32_t MGLSprite::AttachBufferRenderDevice(S3DRenderContextInterface* device, bool owned) {
  SyncLock lock(this);
  Buffer* buffer = GetBuffer();
  if (!buffer) {
    if (owned) delete device;
    return 1;
  }
  buffer->AttachRenderDevice(device, owned);
  return 0;
}

bool MGLSprite::GetFillBackColor(uint32_t* argb) {
  Buffer* buffer = GetBuffer();
  if (!buffer) return false;
  if (argb) *argb = buffer->GetFillBackColor();
  return buffer->IsFillBack();
}

int32_t MGLSprite::SetFillBackColor(uint32_t argb, bool on) {
  SyncLock lock(this);
  Buffer* buffer = GetBuffer();
  if (!buffer) return 1;
  if (on)
    buffer->SetFillBackColor(argb);
  else
    buffer->DisableFillBack();
  PostUpdateSelf();
  return 0;
}

}  // namespace MirelGL
