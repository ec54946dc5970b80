// The shared steps of the resource procedures: their options element, the
// image choice list, the source look-up and the collection of frames.
#include "common/mirelglx/render/composition/procedures/s3d_resource_procedure.h"

#include "common/mirelgl/mgl_image_object.h"

namespace MirelGL {

using MSystem::SXMLDocument;

void S3DReadProcedureOptions(S3DSceneComposer::Controller& controller, const SXMLDocument& element) {
  // The property reader does not change the element; it takes it mutable.
  controller.ReadPropertyValues(const_cast<SXMLDocument&>(element));
}

void S3DWriteProcedureOptions(S3DSceneComposer::Controller& controller, SXMLDocument& element) {
  // "proc_id" first: reading the element back makes the procedure by it.
  element.SetAttrString(u"proc_id", controller.GetKeyword());
  auto& children = element.GetChildren();
  for (uint32_t i = children.GetLength(); i-- > 0;)
    if (children[i] && children[i]->GetTagType() == SXMLDocument::tagElement) children.RemoveAt(i);
  controller.WritePropertyValues(element);
}

void S3DEnumImageResourceNames(S3DSceneComposer* composer, MSystem::SObjectArray<MSystem::SString>& out) {
  if (!composer) return;
  composer->GetAssets().EnumNamesOfClass(out, &MGLImageObject::m_RuntimeClass);
}

ZSLResult S3DLookUpProcedureSource(S3DSceneComposer::ResourceAssets* store, const char16_t* name,
                                   const S3DSceneComposer::ResourceProcedure* self, S3DProcedureSource& out) {
  out = S3DProcedureSource();
  if (!store || !name || !*name) return 0;
  out.container = store->FindResource(name);
  if (out.container) {
    // Its own container would be pending for ever: never wait for oneself.
    if (self && out.container->GetProcedure() == self) return 1;
    if (out.container->IsPending()) return S3DSceneComposer::ResourceProcedure::kResultPending;
    out.procedure = zsl_cast<S3DSceneComposer::ImageRsrcProcedure>(out.container->GetProcedure());
  }
  out.image = store->GetImage(name);
  return 0;
}

void S3DListImageFrames(MGLImageObject* image, MSystem::SArray<MGLImageBuffer*>& frames) {
  if (!image) return;
  int32_t side = 0;
  const uint32_t selected = image->GetSelectedFrame(&side);
  const uint32_t count = image->GetFrameCount();
  for (uint32_t f = 0; f < count; ++f) {
    image->SelectFrame(f, side);
    if (MGLImageBuffer* buffer = image->GetBuffer()) frames.Add(buffer);
  }
  image->SelectFrame(selected, side);
}

uint32_t S3DCollectImageFrames(MGLImageObject* image, MSystem::SArray<MGLImageBuffer*>& frames,
                               uint32_t* originalFormat) {
  if (originalFormat) *originalFormat = 0;
  if (!image) return 0;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) == 0 && info.format != formatARGB && info.format != formatABGR)
    image->NormalizeFormat(formatARGB, 32, 0, 0, 0);
  if (originalFormat) *originalFormat = info.format;
  const uint32_t before = frames.GetLength();
  S3DListImageFrames(image, frames);
  return frames.GetLength() - before;
}

void S3DRebindFrames(MGLImageBuffer* result, S3DReboundFrame* frames, size_t count,
                     const MSystem::SArray<MGLImageBuffer*>& nested) {
  if (!result) return;
  for (size_t k = 0; k < count; ++k) {
    frames[k].oldRoot = frames[k].buffer->parent;
    frames[k].oldPlace = frames[k].buffer->placement;
  }
  for (size_t k = 0; k < count; ++k) mglRebindImageBuffer(frames[k].buffer, result, &frames[k].rect);
  for (uint32_t i = 0; i < nested.GetLength(); ++i) {
    MGLImageBuffer* buffer = nested[i];
    if (!buffer || !buffer->parent) continue;
    const MGLImageRect& p = buffer->placement;
    for (size_t k = 0; k < count; ++k) {
      const S3DReboundFrame& f = frames[k];
      const MGLImageRect& o = f.oldPlace;
      // Only pointers of the old roots are compared: the nested views
      // hold their roots, so a root still viewed is alive.
      if (!f.oldRoot || buffer->parent != f.oldRoot || p.x < o.x || p.y < o.y ||
          int64_t(p.x) + p.w > int64_t(o.x) + o.w || int64_t(p.y) + p.h > int64_t(o.y) + o.h)
        continue;
      const MGLImageRect moved(f.rect.x + (p.x - o.x), f.rect.y + (p.y - o.y), p.w, p.h);
      mglRebindImageBuffer(buffer, result, &moved);
      break;
    }
  }
}

}  // namespace MirelGL
