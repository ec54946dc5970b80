// The scene sprite's view records (one per secondary view producer), the
// auxiliary render targets made beside each buffer, and the display switch
// that shows one of them instead of the scene image.
//
// Sizes a producer reports are outside input: a side of 0 or less, or above
// the largest texture the device takes, or more pixels than the largest
// sprite buffer, makes no buffer and no image, and the targets the scene
// had stay.
#include <algorithm>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_vr_view_producer.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneSprite::InternalBuffer, "MirelGL::S3DSceneSprite::InternalBuffer")

namespace {

bool IsMultisampled(uint64_t flags) { return (flags & MGLSpriteMultiView::SecondaryBuffer::kMultisampleFlags) != 0; }

// An image that is missing or cannot describe itself yields the default size.
MGLSize ImageSize(MGLImageObject* image) {
  MGLImageInfo info;
  return image && image->GetImageInfo(&info) == 0 ? MGLSize(info.width, info.height) : MGLSize();
}

}  // namespace

// ---- Records ----

uint32_t S3DSceneSprite::SearchRecord(MGLSecondaryViewProducer* producer, bool* found) const {
  // Records are sorted by the producer's address, compared as an integer because ordering
  // unrelated pointers with < is not defined by the language. The producer is never dereferenced
  // here.
  const uintptr_t key = reinterpret_cast<uintptr_t>(producer);
  uint32_t low = 0, high = m_viewRecords.GetLength();
  *found = false;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m_viewRecords[middle].producer);
    if (at == key) {
      *found = true;
      return middle;
    }
    if (key < at)
      high = middle;
    else
      low = middle + 1;
  }
  // Without a match, low is the index that keeps the order. Among 0x10, 0x20, 0x30, a search for
  // 0x28 moves low to 2 and then high to 2, so the new entry goes before 0x30.
  return low;
}

void S3DSceneSprite::SetViewRecord(MGLSecondaryViewProducer* producer, const ViewRecord& record) {
  SyncLock lock(this);
  bool found = false;
  const uint32_t at = SearchRecord(producer, &found);
  // Assigning into the existing record keeps its address, so m_pCurrentRecord and pointers from
  // FindViewRecord remain valid. The scene itself does not change until the view is selected
  // again.
  if (found) {
    *m_viewRecords[at].record = record;
    LiveCamera(m_viewRecords[at].record);
    return;
  }
  ViewRecord* copy = new ViewRecord(record);
  if (!copy) return;
  m_viewRecords.Insert(at, ViewEntry{producer, copy});
  LiveCamera(copy);
}

S3DScene::Camera* S3DSceneSprite::LiveCamera(ViewRecord* record) {
  // A pointer that differs from the one last seen was put there by the owner, so it is adopted and
  // held. If it is the same but the reference has emptied, the camera has died, and both pointers
  // are cleared so that a new camera at the old address is noticed as a change.
  if (record->camera != record->cameraSeen) {
    record->cameraSeen = record->camera;
    record->cameraHeld = record->camera;
  } else if (record->camera && !record->cameraHeld.Get()) {
    record->camera = record->cameraSeen = nullptr;
  }
  return record->camera;
}

S3DSceneSprite::ViewRecord* S3DSceneSprite::FindViewRecord(MGLSecondaryViewProducer* producer) {
  SyncLock lock(this);
  bool found = false;
  const uint32_t at = SearchRecord(producer, &found);
  return found ? m_viewRecords[at].record : nullptr;
}

void S3DSceneSprite::RemoveViewRecord(MGLSecondaryViewProducer* producer) {
  SyncLock lock(this);
  // The scene gives up its layer and further targets when the producer is the selected one, even
  // if it has no record.
  if (producer == GetCurrentProducer()) {
    SetLayerBuffers(nullptr, nullptr, nullptr, nullptr);
    SetMultiTargetImages(nullptr, 0, nullptr);
    m_pCurrentRecord = nullptr;
  }
  bool found = false;
  const uint32_t at = SearchRecord(producer, &found);
  if (!found) return;
  ViewRecord* record = m_viewRecords[at].record;
  m_viewRecords.RemoveAt(at);
  // Covers a current record whose producer is no longer the one GetCurrentProducer returns; the
  // pointer must not outlive the record.
  if (record == m_pCurrentRecord) m_pCurrentRecord = nullptr;
  delete record;
}

void S3DSceneSprite::ClearViewRecords() {
  SyncLock lock(this);
  SetLayerBuffers(nullptr, nullptr, nullptr, nullptr);
  SetMultiTargetImages(nullptr, 0, nullptr);
  // Cleared before the records are deleted, as it points to one of them.
  m_pCurrentRecord = nullptr;
  for (uint32_t i = 0; i < m_viewRecords.GetLength(); ++i) delete m_viewRecords[i].record;
  m_viewRecords.Clear();
}

void S3DSceneSprite::MakeViewRecord(ViewRecord& record) {
  record.projection = m_projection;
  record.camera = GetMainCamera();
  const double d = m_projection.focal;
  if (UsesViewTransforms()) {
    record.views[0] = GetViewTransforms()[0];
    record.views[1] = GetViewTransforms()[1];
  } else {
    // Without explicit view transforms both eyes are derived from the parallax, with the first and
    // third values mirrored. For parallax {0.5, 0.1, 2} and focal 100, the left eye gets (0.5, 10,
    // 2) and the right one (-0.5, 10, -2).
    record.views[0].SetParallaxEye(m_fpParallax[0], d * m_fpParallax[1], m_fpParallax[2]);
    record.views[1].SetParallaxEye(-m_fpParallax[0], d * m_fpParallax[1], -m_fpParallax[2]);
  }
  // Auxiliary target 0 is the layer-buffer record {resolve colour, render
  // colour, resolve depth, render depth}.
  record.target0[0] = m_pLayerBuffers[1];
  record.target0[1] = m_pLayerBuffers[0];
  record.target0[2] = m_pLayerBuffers[3];
  record.target0[3] = m_pLayerBuffers[2];
  // Copies the lists of pointers; the images stay with their owners.
  record.renderTargets = m_multiTargets;
  record.resolveTargets = m_secondaryMultiTargets;
}

void S3DSceneSprite::MakeVRViewRecord(ViewRecord& record, MGLSize& size, MGLVRViewProducer* producer, float zNear,
                                      float zFar, Camera* camera, RendererSource* source) {
  // Without a producer neither record nor size is written, so the caller must not rely on them
  // afterwards.
  if (!producer) return;
  // For the selected producer the record takes the scene's current targets. For another one it
  // keeps the targets it came with, because only the fields below are replaced.
  if (producer == GetCurrentProducer()) MakeViewRecord(record);
  MGLVRViewProducer::EyeProjection eye[2];
  MGLVRViewProducer::EyeTransform transform[2];
  MGLSize sizes[2];
  for (int32_t i = 0; i < 2; ++i) {
    producer->GetEyeProjection(i, &eye[i]);
    producer->GetEyeTransform(i, &transform[i]);
    producer->GetEyeImageSize(i, &sizes[i]);
  }
  record.flags = ViewRecord::recordViews | ViewRecord::recordProjection;
  // The left eye supplies the projection for both views, which is why its own offsets are 0 and
  // the right view carries the differences.
  record.projection = ScreenProjection{eye[0].centreX, eye[0].centreY, eye[0].screenDistance, 1.0f,
                                       eye[0].pixelAspect, zNear, zFar};
  record.camera = camera;
  record.rendererSource = source;
  for (int32_t i = 0; i < 2; ++i) {
    ViewTransform& view = record.views[i];
    // The eye transform has three rows of four: the first three columns become the view's matrix,
    // the fourth its position.
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) view.matrix.m[r][c] = double(transform[i].m[r][c]);
    view.position = S3DVector{double(transform[i].m[0][3]), double(transform[i].m[1][3]),
                              double(transform[i].m[2][3])};
    for (float& offset : view.offsets) offset = 0.0f;
  }
  // Right eye minus left eye: centres of 640 on the left and 600 on the right give an offset of
  // -40.
  record.views[1].offsets[0] = eye[1].centreX - eye[0].centreX;
  record.views[1].offsets[1] = eye[1].centreY - eye[0].centreY;
  record.views[1].offsets[2] = eye[1].screenDistance - eye[0].screenDistance;
  record.views[1].offsets[3] = eye[1].pixelAspect - eye[0].pixelAspect;
  // Each side is taken separately, so eyes of 2000 x 1000 and 1000 x 2000 ask for 2000 x 2000.
  size = MGLSize(std::max(sizes[0].w, sizes[1].w), std::max(sizes[0].h, sizes[1].h));
}

// ---- Sizes ----

int32_t S3DSceneSprite::GetLargestTextureSide() {
  // The scene's device is asked first, then the one behind the current buffer. Without a device,
  // or when the query fails or reports no positive limit, the sprite's own side limit applies; it
  // also caps a larger device limit.
  S3DRenderDevice* device = GetRenderDevice();
  if (!device)
    if (Buffer* buffer = GetBuffer()) device = buffer->GetRenderContext()->GetRenderDevice(0);
  if (device) {
    S3DRenderDevice::DeviceFeatures features{};
    if (device->GetDeviceFeatures(&features) == 0 && features.maxTextureSize > 0)
      return std::min(features.maxTextureSize, kMaxBufferSide);
  }
  return kMaxBufferSide;
}

bool S3DSceneSprite::IsDrawableSize(MGLSize size) {
  // The sides are checked for being positive first, as two negative ones would give a positive
  // product. The product is formed in 64 bits: 50000 x 50000 is 2,500,000,000, more than an
  // int32_t holds.
  const int32_t largest = GetLargestTextureSide();
  // Also at most the pixels of the largest sprite buffer: the targets take
  // the larger side of each eye, so two eyes of one long side each would
  // ask for a square no buffer may be.
  return size.w > 0 && size.h > 0 && size.w <= largest && size.h <= largest &&
         int64_t(size.w) * size.h <= kMaxBufferPixels;
}

// ---- Selecting a view ----

int32_t S3DSceneSprite::SelectSecondaryView(MGLSecondaryViewProducer* producer) {
  SyncLock lock(this);
  // The base class switches first, so that the current producer and secondary buffer used below
  // are those of the new view. Its result is returned even when no buffer can be made further
  // down.
  const int32_t result = MGLSpriteMultiView::SelectSecondaryView(producer);
  m_pCurrentRecord = nullptr;
  bool found = false;
  const uint32_t at = SearchRecord(producer, &found);
  if (!found) return result;
  ViewRecord* record = m_viewRecords[at].record;
  // Must be set before a buffer is created: OnSecondaryBufferCreated stores the new auxiliary
  // targets in the current record.
  m_pCurrentRecord = record;
  LiveCamera(record);
  MGLVRViewProducer* vr = zsl_cast<MGLVRViewProducer>(producer);
  if (vr && (record->flags & (ViewRecord::recordViews | ViewRecord::recordProjection))) {
    // Worked out in a copy, because MakeVRViewRecord overwrites views, projection and flags alike,
    // while the record takes over only the parts its flags ask for.
    ViewRecord fresh = *record;
    MGLSize size;
    MakeVRViewRecord(fresh, size, vr, record->projection.zNear, record->projection.zFar, record->camera,
                     record->rendererSource);
    // MakeVRViewRecord may have looked at the current record: it is still this one.
    m_pCurrentRecord = record;
    if (record->flags & ViewRecord::recordViews) {
      record->views[0] = fresh.views[0];
      record->views[1] = fresh.views[1];
    }
    if (record->flags & ViewRecord::recordProjection) {
      record->projection = fresh.projection;
      uint64_t flags = kEyeBufferFlags;
      // Multisampling follows the sprite's own buffer, not anything the producer reports.
      Buffer* own = MGLSprite::GetBuffer();
      if (own && IsMultisampled(own->GetBufferFlags())) flags |= SecondaryBuffer::kMultisampleFlags;
      MGLSize eyes[2];
      vr->GetEyeImageSize(0, &eyes[0]);
      vr->GetEyeImageSize(1, &eyes[1]);
      Buffer* current = GetCurrentSecondaryBuffer();
      bool made = false;
      if (vr->IsStereoView()) {
        // A buffer that already has the eyes' sizes is kept, so selecting the same view again does
        // not make its images anew. The buffer's main image belongs to eye 0, its left image to
        // eye 1.
        const bool fits = current && ImageSize(current->GetImage()) == eyes[0] &&
                          ImageSize(current->GetLeftImage()) == eyes[1];
        if (!fits && IsDrawableSize(eyes[0]) && IsDrawableSize(eyes[1]))
          made = CreateSecondaryBuffer(eyes[0], eyes[1], 0, 32, flags, true, Buffer::kDefaultDeviceKind) == 0;
      } else {
        const bool fits = current && ImageSize(current->GetImage()) == eyes[0];
        if (!fits && IsDrawableSize(eyes[0]))
          made = CreateBuffer(eyes[0].w, eyes[0].h, 0, 32, flags, true, false, Buffer::kDefaultDeviceKind) == 0;
      }
      // Only a buffer made just now asks the source for a renderer; one that still fits keeps what
      // it has. A null renderer attaches nothing.
      if (made && record->rendererSource)
        if (S3DRenderContextInterface* renderer = record->rendererSource->NewBufferRenderer(this))
          AttachBufferRenderDevice(renderer, true);
    }
  }
  // Comes last, so that the scene receives the refreshed projection and views and the targets of a
  // buffer made above.
  ApplyRecord(record);
  return result;
}

void S3DSceneSprite::SetViewOneTargets(MGLImageObject* target, MGLImageObject* secondary) {
  m_pLeftTarget = target;
  // Without a separate secondary image the target serves as both.
  m_pLeftSecondaryTarget = secondary ? secondary : target;
  m_fpParallax[2] = 0.0;
}

void S3DSceneSprite::ApplyBufferTargets(Buffer* buffer, bool stereo) {
  // With multisampling the resolve images become the scene's targets and the multisampled ones go
  // along as secondary images. Otherwise the buffer's image is the only target. A mono buffer
  // clears view 1, so no left image of an earlier stereo buffer stays in use.
  if (IsMultisampled(buffer->GetBufferFlags())) {
    SetTargetImages(buffer->GetResolveImage(), buffer->GetResolveDepthImage(), 0, buffer->GetImage(),
                    buffer->GetDepthImage());
    if (stereo)
      SetViewOneTargets(buffer->GetResolveLeftImage(), buffer->GetLeftImage());
    else
      SetViewOneTargets(nullptr, nullptr);
  } else {
    SetTargetImages(buffer->GetImage(), buffer->GetDepthImage(), 0, nullptr, nullptr);
    SetViewOneTargets(stereo ? buffer->GetLeftImage() : nullptr, stereo ? buffer->GetLeftImage() : nullptr);
  }
}

void S3DSceneSprite::ApplyRecord(ViewRecord* record) {
  const uint32_t further = record->renderTargets.GetLength();
  // Without a secondary buffer the scene keeps its main, layer and multi targets; the extra
  // targets, projection, views and camera are still taken from the record.
  if (Buffer* buffer = GetCurrentSecondaryBuffer()) {
    const bool multisampled = IsMultisampled(buffer->GetBufferFlags());
    ApplyBufferTargets(buffer, buffer->IsStereo());
    m_fpParallax[2] = 0.0;
    MGLImageObject* const* t = record->target0;
    if (multisampled) {
      // target0 alternates render and resolve images, hence the order 0, 2, 1, 3. Where a resolve
      // image is missing, the render image stands in for it.
      SetLayerBuffers(t[0], t[2], t[1] ? t[1] : t[0], t[3] ? t[3] : t[2]);
      // One count covers both arrays, so the resolve list is passed only if it is at least as long
      // as the render list. The two can differ, as ForgetTargetsOf filters each on its own and the
      // owner may fill them freely.
      SetMultiTargetImages(record->renderTargets.GetData(), further,
                           record->resolveTargets.GetLength() >= further ? record->resolveTargets.GetData()
                                                                          : nullptr);
    } else {
      SetLayerBuffers(t[0], t[2], t[0], t[2]);
      SetMultiTargetImages(record->renderTargets.GetData(), further, nullptr);
    }
  }
  // With 7 further targets, entry 6 of the list becomes the single extra one.
  if (further > kMultiTargetLimit)
    SetExtraTargets(record->renderTargets.GetData() + kMultiTargetLimit, further - kMultiTargetLimit);
  else
    SetExtraTargets(nullptr, 0);
  // The qualified call reaches the scene's own version and bypasses this class's override.
  S3DScene::SetProjection(record->projection);
  SetViewTransforms(record->views[0], record->views[1]);
  // The camera is taken as it stands, so LiveCamera must have run on the record before, as
  // SelectSecondaryView does.
  SetCurrentCamera(record->camera);
}

void S3DSceneSprite::SetExtraTargets(MGLImageObject* const* targets, uint32_t count) {
  // Null targets empty the list whatever the count. The pointers are copied, so the caller may
  // pass a local array, as OnSecondaryBufferCreated does.
  m_extraTargets.SetLength(targets ? count : 0);
  for (uint32_t i = 0; i < m_extraTargets.GetLength(); ++i) m_extraTargets[i] = targets[i];
}

void S3DSceneSprite::ClearSceneTargets() {
  SetTargetImages(nullptr, nullptr, 0, nullptr, nullptr);
  SetViewOneTargets(nullptr, nullptr);
  SetMultiTargetImages(nullptr, 0, nullptr);
  SetLayerBuffers(nullptr, nullptr, nullptr, nullptr);
  SetExtraTargets(nullptr, 0);
}

// ---- Buffers ----

void S3DSceneSprite::OnSecondaryBufferCreated(SecondaryBuffer* buffer, MGLSize color, MGLSize left,
                                              uint32_t format, uint32_t depth, uint64_t flags, bool zbuffer,
                                              bool stereo) {
  if (!buffer) return;
  InternalBuffer* internal = nullptr;
  // Auxiliary targets already attached to the buffer are reused. Their image objects keep their
  // addresses and only the contents are released and made again.
  if (MGLObject* data = buffer->GetAttachedData()) internal = zsl_cast<InternalBuffer>(data);
  if (!internal) {
    internal = new InternalBuffer;
    if (!internal) return;
    buffer->SetAttachedData(internal);
  }
  // One size serves both eyes: 1000 x 800 and 900 x 850 give 1000 x 850.
  const MGLSize size(std::max(color.w, left.w), std::max(color.h, left.h));
  const bool multisampled = IsMultisampled(flags);
  // Render targets take the multisample bits of the buffer; the resolve images are made without
  // them.
  const uint64_t targetFlags = (flags & SecondaryBuffer::kMultisampleFlags) | kTargetFlags;
  const bool drawable = IsDrawableSize(size);
  uint32_t count = 0;
  for (int32_t i = 0; i < InternalBuffer::kTargets; ++i) {
    // Released before the mask is looked at, so a target that has since been switched off does not
    // keep its old image.
    internal->colour[i].ReleaseBuffer();
    internal->resolve[i].ReleaseBuffer();
    if (!(m_nTargetMask & (1u << i))) continue;
    // The highest enabled index decides, not the number of bits: mask 0x05 gives a count of 3 with
    // slot 1 left empty, so a target's index always equals its slot.
    count = uint32_t(i) + 1;
    if (!drawable) continue;
    internal->colour[i].CreateImage(size.w, size.h, format, depth, targetFlags);
    if (multisampled) internal->resolve[i].CreateImage(size.w, size.h, format, depth, kResolveFlags);
  }
  internal->count = count;
  internal->multisampled = multisampled;
  const bool first = (m_nTargetMask & 1) != 0;
  // The auxiliary depth image belongs to target 0 and is made only together with it.
  const bool withDepth = zbuffer && first;
  internal->depth.ReleaseBuffer();
  internal->resolveDepth.ReleaseBuffer();
  if (withDepth && drawable) {
    internal->depth.CreateImage(size.w, size.h, formatDepth, 32, targetFlags);
    if (multisampled) internal->resolveDepth.CreateImage(size.w, size.h, formatDepth, 32, kResolveFlags);
  }
  MGLImageObject* colour0 = &internal->colour[0];
  MGLImageObject* resolve0 = multisampled ? &internal->resolve[0] : nullptr;
  MGLImageObject* depth0 = zbuffer ? &internal->depth : nullptr;
  MGLImageObject* resolveDepth0 = multisampled && zbuffer ? &internal->resolveDepth : nullptr;
  // The record stores plain pointers into the attached object, which is why ForgetTargetsOf has to
  // remove them before that object goes.
  if (ViewRecord* record = m_pCurrentRecord) {
    if (first) {
      record->target0[0] = colour0;
      record->target0[1] = resolve0;
      record->target0[2] = depth0;
      record->target0[3] = resolveDepth0;
    }
    // With target 0 alone, the record keeps the further targets it was given.
    if (count > 1) {
      record->renderTargets.Clear();
      record->resolveTargets.Clear();
      for (uint32_t i = 1; i < count; ++i) {
        record->renderTargets.Add(&internal->colour[i]);
        if (multisampled) record->resolveTargets.Add(&internal->resolve[i]);
      }
    }
  }
  if (first) {
    if (multisampled)
      SetLayerBuffers(colour0, depth0, resolve0, resolveDepth0 ? resolveDepth0 : depth0);
    else
      SetLayerBuffers(colour0, depth0, colour0, depth0);
  }
  ApplyBufferTargets(buffer, stereo);
  MGLImageObject* render[InternalBuffer::kTargets] = {};
  MGLImageObject* resolved[InternalBuffer::kTargets] = {};
  for (uint32_t i = 0; i < count; ++i) {
    render[i] = &internal->colour[i];
    // Without multisampling a target is its own resolved image, so the extra targets below can be
    // taken from this array in both cases.
    resolved[i] = multisampled ? &internal->resolve[i] : &internal->colour[i];
  }
  if (count > 1) {
    // The limit counts target 0 here. The default mask 0x7F gives a count of 7: targets 1 to 5 go
    // to the scene's list and target 6 becomes the one extra target.
    const uint32_t multi = std::min(count, kMultiTargetLimit) - 1;
    SetMultiTargetImages(render + 1, multi, multisampled ? resolved + 1 : nullptr);
  } else {
    SetMultiTargetImages(nullptr, 0, nullptr);
  }
  if (count > kMultiTargetLimit)
    SetExtraTargets(resolved + kMultiTargetLimit, count - kMultiTargetLimit);
  else
    SetExtraTargets(nullptr, 0);
  buffer->DisableFillBack();
}

bool S3DSceneSprite::InternalBuffer::Owns(const MGLImageObject* image) const {
  // Null belongs to no buffer, so empty slots are left alone. The rest compares addresses only and
  // never looks into the image.
  if (!image) return false;
  for (int32_t i = 0; i < kTargets; ++i)
    if (image == &colour[i] || image == &resolve[i]) return true;
  return image == &depth || image == &resolveDepth;
}

void S3DSceneSprite::ForgetTargetsOf(const InternalBuffer* internal) {
  auto drop = [internal](MSystem::SArray<MGLImageObject*>& list) {
    uint32_t kept = 0;
    // Packs the list in place and keeps its order: {A, X, B} with X owned becomes {A, B}. kept
    // never passes i, so no unread entry is overwritten.
    for (uint32_t i = 0; i < list.GetLength(); ++i)
      if (!internal->Owns(list[i])) list[kept++] = list[i];
    list.SetLength(kept);
  };
  // All records are searched, not just the current one, since a record selected earlier may still
  // name images of this buffer.
  for (uint32_t i = 0; i < m_viewRecords.GetLength(); ++i) {
    ViewRecord* record = m_viewRecords[i].record;
    for (MGLImageObject*& image : record->target0)
      if (internal->Owns(image)) image = nullptr;
    drop(record->renderTargets);
    drop(record->resolveTargets);
  }
}

void S3DSceneSprite::OnReleaseSecondaryData(MGLObject* data) {
  InternalBuffer* internal = data ? zsl_cast<InternalBuffer>(data) : nullptr;
  if (!internal) return;
  // The scene lets go of its targets before the images disappear; data of another class leaves
  // scene and records untouched.
  ClearSceneTargets();
  // The records keep images of their own, never those that go with the buffer.
  ForgetTargetsOf(internal);
}

// ---- Display switch ----

void S3DSceneSprite::DrawSpriteImage(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                     MGLImageObject* image) {
  // 0 shows the scene image, -1 the depth image and 1 to 5 an auxiliary target. Any other value,
  // or a target that is not there, falls back to the image passed in.
  const int32_t shown = m_nDisplayedTarget;
  Buffer* buffer = shown != 0 ? GetBuffer() : nullptr;
  if (shown == -1 && buffer && buffer->HasDepth()) {
    image = buffer->GetDepthImage();
  } else if (shown >= 1 && shown <= 5 && (m_nTargetMask & (1u << shown)) && buffer) {
    // The current buffer may be the sprite's own, which has no attached data, so its class is
    // checked before the cast.
    SecondaryBuffer* secondary = buffer->IsKindOf(&SecondaryBuffer::m_RuntimeClass)
                                     ? static_cast<SecondaryBuffer*>(buffer)
                                     : nullptr;
    InternalBuffer* internal =
        secondary && secondary->GetAttachedData() ? zsl_cast<InternalBuffer>(secondary->GetAttachedData()) : nullptr;
    // The mask may have changed since the buffer was made. With a buffer of 2 targets and a mask
    // widened to 0x0F later, target 3 passes the mask test but fails here, and the scene image is
    // shown.
    if (internal && uint32_t(shown) < internal->count) {
      // A multisampled target is first copied into its resolve image, and that image is drawn. The
      // two contexts stay with the buffer and are given a device only when it differs from theirs.
      if (internal->multisampled) {
        S3DRenderContext& target = internal->resolveContexts[1];
        S3DRenderContext& source = internal->resolveContexts[0];
        if (S3DRenderDevice* device = buffer->GetRenderContext()->GetRenderDevice(0)) {
          if (target.GetRenderDevice(0) != device) target.SetRenderDevice(device, 0, 0);
          if (source.GetRenderDevice(0) != device) source.SetRenderDevice(device, 0, 0);
        }
        target.AttachTargetImage(&internal->resolve[shown], nullptr, nullptr);
        source.AttachTargetImage(&internal->colour[shown], nullptr, nullptr);
        target.CopyTargetImage(&source, kS3DCopyColor, 0, 0, nullptr);
        // Both contexts let go of the images once the copy is made, before the resolve image is
        // drawn.
        target.DetachTargetImage();
        source.DetachTargetImage();
        image = &internal->resolve[shown];
      } else {
        image = &internal->colour[shown];
      }
    }
  }
  MGLSpriteMultiView::DrawSpriteImage(context, param, image);
}

}  // namespace MirelGL
