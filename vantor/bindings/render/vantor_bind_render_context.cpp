// RenderContext: the 3D settings of a render context (camera, projection,
// stereo views, z range, lights, shadow maps, fog, multiple targets,
// copies from another context, the 3D bracket and the device behind it).
//
// The receiver resolves as S3DRenderContextInterface (else
// NullPointerException, nothing called); its render-buffer methods are
// RenderBuffer's, its paint-context methods (declared on it, the names
// RenderBuffer already has left to RenderBuffer) PaintContext's. Statuses: true for 0. Records are copied in and out of
// script memory: screen 12 bytes (3 floats), double cells 8, rectangle 16,
// vector 24 (3 doubles), matrix 72 (3 x 3 doubles), light 64, shadow-map
// record 120.
//
// Images handed to the context (targets, shadow maps) are kept by the
// context through links that notice their death: an image a script drops
// later reads as an empty entry, never as freed memory.
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_render_device.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/render/vantor_bind_vertex_buffer.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/vantor_array_obj.h"

namespace Vantor::Binding {

using MirelGL::MGLImageObject;
using MirelGL::S3DLightEntry;
using MirelGL::S3DMatrix;
using MirelGL::S3DRenderContextInterface;
using MirelGL::S3DVector;

namespace {

std::atomic<uint64_t> g_multiTargetTables{0};
std::atomic<bool> g_failNextMultiTargetTable{false};

constexpr int64_t kScreenBytes = 12;
constexpr int64_t kCellBytes = 8;
constexpr int64_t kRectBytes = 16;
constexpr int64_t kVectorBytes = 24;
constexpr int64_t kMatrixBytes = 72;
constexpr int64_t kLightBytes = 64;
constexpr int64_t kShadowMapBytes = 120;
static_assert(sizeof(MirelGL::MGLImageRect) == kRectBytes);
static_assert(sizeof(S3DVector) == kVectorBytes);
static_assert(sizeof(S3DMatrix) == kMatrixBytes);
static_assert(sizeof(S3DLightEntry) == kLightBytes);
static_assert(sizeof(S3DRenderContextInterface::ShadowMapInfo) == kShadowMapBytes);

template <class Call>
void WithContext(LContext& context, Call call) {
  LNativeArguments arguments(context);
  auto renderer = ResolveThis<S3DRenderContextInterface>(arguments);
  if (renderer) call(arguments, *renderer);
}

// The next Pointers of the given sizes, all required: null after
// NullPointerException when any is missing or short (the rest unread).
template <size_t N>
bool NextRecords(LContext& context, LNativeArguments& arguments, const int64_t (&sizes)[N], uint8_t* (&out)[N]) {
  for (size_t i = 0; i < N; ++i) {
    out[i] = arguments.NextPointer(sizes[i]);
    if (!out[i]) {
      ThrowNull(context);
      return false;
    }
  }
  return true;
}

template <class T>
T Copied(const uint8_t* bytes) {
  T value;
  std::memcpy(static_cast<void*>(&value), bytes, sizeof value);
  return value;
}

// The argument's image (null for null, a non-native object or no image).
MGLImageObject* NextImage(LNativeArguments& arguments, Resolved<MGLImageObject>& keep) {
  keep = ResolveArg<MGLImageObject>(arguments);
  return keep.object;
}

}  // namespace

void Quillon4_RenderContext_copyBufferFrom(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    auto source = ResolveArg<S3DRenderContextInterface>(arguments);
    if (!source) {
      ThrowNull(context);
      return;
    }
    const uint32_t which = uint32_t(arguments.NextInt32());
    const int32_t x = arguments.NextInt32();
    const int32_t y = arguments.NextInt32();
    const uint8_t* rect = arguments.NextPointer(kRectBytes);
    if (!rect) {
      ThrowNull(context);
      return;
    }
    const MirelGL::MGLImageRect area = Copied<MirelGL::MGLImageRect>(rect);
    ReturnBoolean(context, renderer.CopyTargetImage(source.object, which, x, y, &area) == 0);
  });
}

void Quillon4_RenderContext_attachMultiTargetImages(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    LPtr<LArrayObj> array = arguments.NextArray();
    const int64_t count = array ? array->GetElementCount() : -1;
    if (count < 0) {
      ThrowNull(context);
      return;
    }
    // A longer list than a context takes is refused before anything is
    // built for it.
    if (count > int64_t(S3DRenderContextInterface::kMaxMultiTargets)) {
      ReturnBoolean(context, false);
      return;
    }
    CatchingAllocationFailure(context, [&] {
      // An element that is null or no image leaves its entry empty; the
      // count stays the array's length.
      g_multiTargetTables.fetch_add(1, std::memory_order_relaxed);
      if (g_failNextMultiTargetTable.exchange(false)) throw std::bad_alloc();
      std::vector<MGLImageObject*> images(size_t(count), nullptr);
      std::vector<Resolved<MGLImageObject>> held;
      held.resize(size_t(count));
      for (int64_t i = 0; i < count; ++i) {
        LPtr<LObject> element(array->GetElementAt(i));
        auto* holder = dynamic_cast<LNativeObj*>(element.Ptr());
        held[size_t(i)].reference = holder ? ReferenceFrom(holder->GetNativeObject()) : nullptr;
        if (held[size_t(i)].reference)
          images[size_t(i)] = held[size_t(i)].reference->template GetObjectAs<MGLImageObject>();
      }
      ReturnBoolean(context, renderer.AttachMultiTargetImages(images.data(), uint32_t(count)) == 0);
    });
  });
}

uint64_t MultiTargetTablesBuilt() { return g_multiTargetTables.load(std::memory_order_relaxed); }
void FailNextMultiTargetTable() { g_failNextMultiTargetTable.store(true); }

void Quillon4_RenderContext_getMultiTargetImages(LContext& context) {
  WithContext(context, [&](LNativeArguments&, S3DRenderContextInterface& renderer) {
    uint32_t count = 0;
    MGLImageObject* const* images = renderer.GetMultiTargetImages(&count);
    LClass* imageClass = FindClass(context, ImageBinding::kImagePath);
    ReturnArray(context, imageClass, [&](LObject& array) {
      for (uint32_t i = 0; i < count; ++i) {
        MGLImageObject* image = images ? images[i] : nullptr;
        LObject* element = image && imageClass ? NewEngineObject(imageClass, image) : nullptr;
        LPtr<LObject>::Release(array.SetElementAt(i, element));
      }
    });
  });
}

void Quillon4_RenderContext_setProjectionScreen(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    const uint8_t* screen = arguments.NextPointer(kScreenBytes);
    if (!screen) {
      ThrowNull(context);
      return;
    }
    float vector[3];
    std::memcpy(vector, screen, sizeof vector);
    const double zScale = arguments.NextDouble();
    const double pixelAspect = arguments.NextDouble();
    ReturnBoolean(context, renderer.SetProjectionScreen(vector, zScale, pixelAspect) == 0);
  });
}

void Quillon4_RenderContext_getProjectionScreen(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    uint8_t* out[3];
    if (!NextRecords(context, arguments, {kScreenBytes, kCellBytes, kCellBytes}, out)) return;
    float screen[3] = {0, 0, 0};
    double zScale = 0, pixelAspect = 0;
    const int32_t code = renderer.GetProjectionScreen(screen, zScale, pixelAspect);
    std::memcpy(out[0], screen, sizeof screen);
    std::memcpy(out[1], &zScale, kCellBytes);
    std::memcpy(out[2], &pixelAspect, kCellBytes);
    ReturnBoolean(context, code == 0);
  });
}

void Quillon4_RenderContext_setCamera(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    uint8_t* in[2];
    if (!NextRecords(context, arguments, {kMatrixBytes, kVectorBytes}, in)) return;
    renderer.SetCamera(Copied<S3DMatrix>(in[0]), Copied<S3DVector>(in[1]));
  });
}

void Quillon4_RenderContext_setCameraAngleVector(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    uint8_t* in[3];
    if (!NextRecords(context, arguments, {kVectorBytes, kVectorBytes, kVectorBytes}, in)) return;
    // The script's order is the engine's: the point looked at, the eye, up.
    renderer.SetCameraAngleVector(Copied<S3DVector>(in[0]), Copied<S3DVector>(in[1]), Copied<S3DVector>(in[2]));
  });
}

void Quillon4_RenderContext_getCamera(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    uint8_t* out[2];
    if (!NextRecords(context, arguments, {kMatrixBytes, kVectorBytes}, out)) return;
    S3DMatrix matrix;
    S3DVector position;
    renderer.GetCamera(matrix, position);
    std::memcpy(out[0], &matrix, kMatrixBytes);
    std::memcpy(out[1], &position, kVectorBytes);
  });
}

void Quillon4_RenderContext_isSphereIntoView(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    const uint8_t* centre = arguments.NextPointer(kVectorBytes);
    if (!centre) {
      ThrowNull(context);
      return;
    }
    const double radius = arguments.NextDouble();
    ReturnBoolean(context, renderer.IsSphereIntoView(Copied<S3DVector>(centre), radius));
  });
}

void Quillon4_RenderContext_setParallax(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    const double xParallax = arguments.NextDouble();
    const double zFocusRate = arguments.NextDouble();
    const double xScreenDelta = arguments.NextDouble();
    renderer.SetParallax(xParallax, zFocusRate, xScreenDelta);
  });
}

void Quillon4_RenderContext_getParallax(LContext& context) {
  WithContext(context, [&](LNativeArguments&, S3DRenderContextInterface& renderer) {
    ReturnDouble(context, renderer.GetParallax());
  });
}

void Quillon4_RenderContext_setZClipRange(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    const double zMin = arguments.NextDouble();
    const double zMax = arguments.NextDouble();
    renderer.SetZClipRange(zMin, zMax);
  });
}

void Quillon4_RenderContext_setLightEntries(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    // The count (read once) sizes the lights; an unusable Pointer removes
    // every light.
    const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
    const uint8_t* lights = arguments.NextPointer(RequireBytes(count, kLightBytes));
    arguments.m_next++;
    if (!lights) {
      renderer.SetLightEntries(nullptr, 0);
      return;
    }
    std::vector<S3DLightEntry> copy;
    copy.resize(size_t(count));
    if (count) std::memcpy(static_cast<void*>(copy.data()), lights, size_t(count) * kLightBytes);
    renderer.SetLightEntries(copy.data(), uint32_t(count));
  });
}

void Quillon4_RenderContext_setShadowMap(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    const int32_t light = arguments.NextInt32();
    Resolved<MGLImageObject> depth, second;
    if (!NextImage(arguments, depth)) {
      ThrowNull(context);
      return;
    }
    const uint8_t* information = arguments.NextPointer(kShadowMapBytes);
    if (!information) {
      ThrowNull(context);
      return;
    }
    // A null or foreign fourth argument: no second image.
    NextImage(arguments, second);
    renderer.SetShadowMap(light, depth.object, Copied<S3DRenderContextInterface::ShadowMapInfo>(information),
                          second.object);
  });
}

void Quillon4_RenderContext_setFog(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    const uint32_t colour = uint32_t(arguments.NextInt32());
    const double zNear = arguments.NextDouble();
    const double zFar = arguments.NextDouble();
    renderer.SetFog(colour, zNear, zFar);
  });
}

void Quillon4_RenderContext_enableFog(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    renderer.EnableFog(arguments.NextInt32() != 0);
  });
}

void Quillon4_RenderContext_currentParallaxView(LContext& context) {
  WithContext(context, [&](LNativeArguments&, S3DRenderContextInterface& renderer) {
    ReturnInteger(context, renderer.CurrentParallaxView());
  });
}

void Quillon4_RenderContext_selectParallaxView(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    ReturnBoolean(context, renderer.SelectParallaxView(arguments.NextInt32()) == 0);
  });
}

void Quillon4_RenderContext_begin3DRenderer(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    ReturnBoolean(context, renderer.Begin3DRenderer(uint64_t(arguments.NextInt64())) == 0);
  });
}

void Quillon4_RenderContext_end3DRenderer(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    ReturnBoolean(context, renderer.End3DRenderer(uint64_t(arguments.NextInt64())) == 0);
  });
}

void Quillon4_RenderContext_getRenderDeviceObject(LContext& context) {
  WithContext(context, [&](LNativeArguments& arguments, S3DRenderContextInterface& renderer) {
    // Not owned: the context's device lives on without the script object.
    ReturnEngineObject(context, kRenderDevicePath, renderer.GetRenderDevice(uint64_t(arguments.NextInt64())));
  });
}


// ---- The paint-context operations, on the same object ----
// A render context is a paint context too: its script objects refer to its
// paint-context part, which the paint-context natives resolve.

void Quillon4_PaintContext_getTargetImage(LContext& context);
void Quillon4_PaintContext_getTargetZBuffer(LContext& context);
void Quillon4_PaintContext_getViewPort(LContext& context);
void Quillon4_PaintContext_attachTargetImage(LContext& context);
void Quillon4_PaintContext_detachTargetImage(LContext& context);
void Quillon4_PaintContext_appendTransformation(LContext& context);
void Quillon4_PaintContext_setTransformation(LContext& context);
void Quillon4_PaintContext_currentAffine(LContext& context);
void Quillon4_PaintContext_currentTransparency(LContext& context);
void Quillon4_PaintContext_setPaintFlags(LContext& context);
void Quillon4_PaintContext_getPaintFlags(LContext& context);
void Quillon4_PaintContext_fillClearTarget(LContext& context);
void Quillon4_PaintContext_fillRectangle(LContext& context);
void Quillon4_PaintContext_fillPolygon(LContext& context);
void Quillon4_PaintContext_drawImage(LContext& context);
void Quillon4_PaintContext_drawMesh(LContext& context);
void Quillon4_PaintContext_finish(LContext& context);
void Quillon4_PaintContext_drawPoints(LContext& context);
void Quillon4_PaintContext_drawThinLine(LContext& context);
void Quillon4_PaintContext_drawThinLines(LContext& context);
void Quillon4_PaintContext_drawEllipse(LContext& context);
void Quillon4_PaintContext_drawArc(LContext& context);
void Quillon4_PaintContext_drawBezier(LContext& context);
void Quillon4_PaintContext_fillEllipse(LContext& context);
void Quillon4_PaintContext_fillArc(LContext& context);
void Quillon4_PaintContext_freeGradation(LContext& context);
void Quillon4_PaintContext_setLinearGradation(LContext& context);
void Quillon4_PaintContext_setRingedGradation(LContext& context);

void Quillon4_RenderContext_getTargetImage(LContext& context) { Quillon4_PaintContext_getTargetImage(context); }
void Quillon4_RenderContext_getTargetZBuffer(LContext& context) { Quillon4_PaintContext_getTargetZBuffer(context); }
void Quillon4_RenderContext_getViewPort(LContext& context) { Quillon4_PaintContext_getViewPort(context); }
void Quillon4_RenderContext_attachTargetImage(LContext& context) { Quillon4_PaintContext_attachTargetImage(context); }
void Quillon4_RenderContext_detachTargetImage(LContext& context) { Quillon4_PaintContext_detachTargetImage(context); }
void Quillon4_RenderContext_appendTransformation(LContext& context) { Quillon4_PaintContext_appendTransformation(context); }
void Quillon4_RenderContext_setTransformation(LContext& context) { Quillon4_PaintContext_setTransformation(context); }
void Quillon4_RenderContext_currentAffine(LContext& context) { Quillon4_PaintContext_currentAffine(context); }
void Quillon4_RenderContext_currentTransparency(LContext& context) { Quillon4_PaintContext_currentTransparency(context); }
void Quillon4_RenderContext_setPaintFlags(LContext& context) { Quillon4_PaintContext_setPaintFlags(context); }
void Quillon4_RenderContext_getPaintFlags(LContext& context) { Quillon4_PaintContext_getPaintFlags(context); }
void Quillon4_RenderContext_fillClearTarget(LContext& context) { Quillon4_PaintContext_fillClearTarget(context); }
void Quillon4_RenderContext_fillRectangle(LContext& context) { Quillon4_PaintContext_fillRectangle(context); }
void Quillon4_RenderContext_fillPolygon(LContext& context) { Quillon4_PaintContext_fillPolygon(context); }
void Quillon4_RenderContext_drawImage(LContext& context) { Quillon4_PaintContext_drawImage(context); }
void Quillon4_RenderContext_drawMesh(LContext& context) { Quillon4_PaintContext_drawMesh(context); }
// Finished, the context has played its recorded entries: what they named
// is let go.
void Quillon4_RenderContext_finish(LContext& context) {
  MSystem::SObject* part = nullptr;
  {
    LNativeArguments arguments(context);
    auto renderer = ResolveThis<S3DRenderContextInterface>(arguments);
    part = renderer ? static_cast<MirelGL::S3DRenderBufferInterface*>(renderer.object) : nullptr;
  }
  Quillon4_PaintContext_finish(context);
  if (part) ReleaseKept(part, KeptFor::recorded);
}
void Quillon4_RenderContext_drawPoints(LContext& context) { Quillon4_PaintContext_drawPoints(context); }
void Quillon4_RenderContext_drawThinLine(LContext& context) { Quillon4_PaintContext_drawThinLine(context); }
void Quillon4_RenderContext_drawThinLines(LContext& context) { Quillon4_PaintContext_drawThinLines(context); }
void Quillon4_RenderContext_drawEllipse(LContext& context) { Quillon4_PaintContext_drawEllipse(context); }
void Quillon4_RenderContext_drawArc(LContext& context) { Quillon4_PaintContext_drawArc(context); }
void Quillon4_RenderContext_drawBezier(LContext& context) { Quillon4_PaintContext_drawBezier(context); }
void Quillon4_RenderContext_fillEllipse(LContext& context) { Quillon4_PaintContext_fillEllipse(context); }
void Quillon4_RenderContext_fillArc(LContext& context) { Quillon4_PaintContext_fillArc(context); }
void Quillon4_RenderContext_freeGradation(LContext& context) { Quillon4_PaintContext_freeGradation(context); }
void Quillon4_RenderContext_setLinearGradation(LContext& context) { Quillon4_PaintContext_setLinearGradation(context); }
void Quillon4_RenderContext_setRingedGradation(LContext& context) { Quillon4_PaintContext_setRingedGradation(context); }

}  // namespace Vantor::Binding
