#include "common/mirelgl/window/mgl_window_producer.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowViewProducer, "MirelGL::MGLWindowViewProducer")
ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowViewFramework, "MirelGL::MGLWindowViewFramework")

// ---- The producer base ----

void MGLWindowViewProducer::SetViewSize(MGLGenericWindow*, int32_t, int32_t) {}
void MGLWindowViewProducer::SetDisplaySize(MGLGenericWindow*, int32_t, int32_t) {}
void MGLWindowViewProducer::AttachWindow(MGLGenericWindow*) {}
void MGLWindowViewProducer::DetachWindow(MGLGenericWindow*) {}
void MGLWindowViewProducer::OnWindowMoved(MGLGenericWindow*) {}
bool MGLWindowViewProducer::EnterFullScreen(MGLGenericWindow*, int32_t, int32_t, bool, const char*) { return false; }
void MGLWindowViewProducer::LeaveFullScreen(MGLGenericWindow*) {}

void MGLWindowViewProducer::GetViewRect(MGLGenericWindow* window, MGLImageRect* rect) {
  const MGLSize client = window ? window->GetClientSize() : MGLSize();
  if (rect) *rect = MGLImageRect(0, 0, client.w, client.h);
}

bool MGLWindowViewProducer::FillRenderRect(MGLGenericWindow*, MGLImageRect*) { return false; }

void MGLWindowViewProducer::GetViewTransform(MGLGenericWindow* window, MGLAffine* affine) {
  MGLSize display;
  if (!affine || !window || window->GetDisplaySize(&display) != 0) return;
  const MGLSize client = window->GetClientSize();
  if (display.w <= 0 || display.h <= 0 || client.w <= 0 || client.h <= 0) return;
  *affine = MGLAffine(float(double(client.w) / display.w), 0.0f, 0.0f, float(double(client.h) / display.h), 0.0f,
                      0.0f);
}

MGLWindowViewProducer::RealPoint* MGLWindowViewProducer::MapViewToDisplay(MGLGenericWindow* window,
                                                                          RealPoint* point) {
  if (!point) return point;
  MGLAffine m;
  GetViewTransform(window, &m);
  const double x = point->x, y = point->y;
  point->x = double(m.a11) * x + double(m.a12) * y + double(m.a13);
  point->y = double(m.a21) * x + double(m.a22) * y + double(m.a23);
  return point;
}

MGLWindowViewProducer::RealPoint* MGLWindowViewProducer::MapDisplayToView(MGLGenericWindow* window,
                                                                          RealPoint* point) {
  if (!point) return point;
  MGLAffine m;
  GetViewTransform(window, &m);
  const double det = double(m.a11) * m.a22 - double(m.a12) * m.a21;
  // A singular transform has no inverse; its determinant stands in for
  // the reciprocal, so the point collapses rather than blowing up.
  const double k = std::fabs(det) > MGLAffine::kSingular ? 1.0 / det : det;
  const double dx = point->x - m.a13, dy = point->y - m.a23;
  point->x = k * (double(m.a22) * dx - double(m.a12) * dy);
  point->y = k * (double(m.a11) * dy - double(m.a21) * dx);
  return point;
}

int32_t MGLWindowViewProducer::BeginRender(MGLGenericWindow*) { return 0; }
void MGLWindowViewProducer::EndRender(MGLGenericWindow*) {}

S3DRenderContext* MGLWindowViewProducer::GetRenderContext(MGLGenericWindow*, uint64_t, const MGLImageRect*,
                                                          MGLImageObject*, MGLImageObject*, MGLImageObject*,
                                                          MGLImageObject*) {
  return nullptr;
}

void MGLWindowViewProducer::ReleaseRenderContext(MGLGenericWindow*, S3DRenderContext*, uint64_t) {}

S3DRenderContextInterface* MGLWindowViewProducer::GetPaintContext(MGLGenericWindow*, uint64_t, const MGLImageRect*,
                                                                  MGLImageObject*, MGLImageObject*, MGLImageObject*,
                                                                  MGLImageObject*) {
  return nullptr;
}

void MGLWindowViewProducer::ReleasePaintContext(MGLGenericWindow*, S3DRenderContextInterface*, uint64_t) {}
bool MGLWindowViewProducer::PresentView(MGLGenericWindow*, uint64_t, bool) { return false; }
int32_t MGLWindowViewProducer::EnableZBuffer(MGLGenericWindow*, bool) { return 1; }
int32_t MGLWindowViewProducer::EnableLayeredOutput(MGLGenericWindow*, int32_t) { return 1; }
int32_t MGLWindowViewProducer::SetStereoDisplayMode(MGLGenericWindow*, const char16_t*, uint64_t) { return 1; }
bool MGLWindowViewProducer::IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t*) { return false; }
bool MGLWindowViewProducer::GetViewSize(MGLSize*) { return false; }

// ---- The synchroniser's class record ----

ZSLRuntimeClass MGLWindowViewSynchronizer::m_RuntimeClass = {"MGLWindowViewSynchronizer", nullptr, nullptr};
const ZSLRuntimeClass* MGLWindowViewSynchronizer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWindowViewSynchronizer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLWindowViewSynchronizer::IsKindOf(const ZSLRuntimeClass* rc) const { return m_RuntimeClass.IsDerivedFrom(rc); }
ZSLObject* MGLWindowViewSynchronizer::DynamicCast(const ZSLRuntimeClass*) { return nullptr; }

// ---- The framework ----

namespace {

// The window lock for the framework's list operations.
class WindowLock {
 public:
  explicit WindowLock(MGLGenericWindow* window) : m_pWindow(window) {
    if (m_pWindow) m_pWindow->LockWindow(-1);
  }
  ~WindowLock() {
    if (m_pWindow) m_pWindow->UnlockWindow();
  }
  WindowLock(const WindowLock&) = delete;
  WindowLock& operator=(const WindowLock&) = delete;

 private:
  MGLGenericWindow* m_pWindow;
};

// A tile without extent (0, negative or not finite) would not move the
// tiling on, and one under a pixel would take more draws than the border
// has pixels (a 1 x 2^30 image scaled to the display height is 2^-20
// pixels wide): such an image is skipped for its side.
bool UsableTile(double extent) { return std::isfinite(extent) && extent >= 1; }

// The first tile position of a run of tiles of extent t from start that
// reaches past low: start moved on by whole tiles.
double FirstTileFrom(double start, double t, double low) {
  if (start + t > low) return start;
  return start + t * std::floor((low - start) / t);
}

}  // namespace

MGLWindowViewFramework::MGLWindowViewFramework(MGLGenericWindow* window, MGLWindowViewProducer* mainProducer)
    : m_pWindow(window) {
  SetMainProducer(mainProducer, true);
}

MGLWindowViewFramework::~MGLWindowViewFramework() {
  for (MSystem::SSyncReference& image : m_frameImages) image.ReleaseReference();
  m_selectedProducer.ReleaseReference();
  m_otherSelectedProducer.ReleaseReference();
  m_secondaryProducers.clear();
  if (m_bOwnsMainProducer) delete m_pMainProducer;
  m_pMainProducer = nullptr;
  for (MGLWindowViewProducer* producer : m_retiredProducers) delete producer;
}

void MGLWindowViewFramework::SetMainProducer(MGLWindowViewProducer* producer, bool owns) {
  // A producer retired in this frame and taken back is no longer to go.
  m_retiredProducers.erase(std::remove(m_retiredProducers.begin(), m_retiredProducers.end(), producer),
                           m_retiredProducers.end());
  m_pMainProducer = producer;
  m_bOwnsMainProducer = producer && owns ? 1 : 0;
}

void MGLWindowViewFramework::RetireProducer(MGLWindowViewProducer* producer) {
  if (!producer) return;
  if (m_nProducerHolds == 0) {
    delete producer;
    return;
  }
  if (std::find(m_retiredProducers.begin(), m_retiredProducers.end(), producer) == m_retiredProducers.end())
    m_retiredProducers.push_back(producer);
}

void MGLWindowViewFramework::ReleaseProducers() {
  if (m_nProducerHolds == 0 || --m_nProducerHolds != 0) return;
  std::vector<MGLWindowViewProducer*> retired;
  retired.swap(m_retiredProducers);
  for (MGLWindowViewProducer* producer : retired) delete producer;
  if (m_pWindow) m_pWindow->OnProducersReleased();
}

void MGLWindowViewFramework::DropDeadProducers() {
  m_secondaryProducers.erase(
      std::remove_if(m_secondaryProducers.begin(), m_secondaryProducers.end(),
                     [](const MSystem::SSmartReference<MGLSecondaryViewProducer>& p) { return !p.Get(); }),
      m_secondaryProducers.end());
}

int32_t MGLWindowViewFramework::AddSecondaryViewProducer(MGLSecondaryViewProducer* producer, bool select) {
  if (!producer) return 1;
  WindowLock lock(m_pWindow);
  DropDeadProducers();
  for (const auto& p : m_secondaryProducers)
    if (p.Get() == producer) return 1;
  m_secondaryProducers.emplace_back(producer);
  if (select) m_selectedProducer = producer;
  return 0;
}

int32_t MGLWindowViewFramework::RemoveSecondaryViewProducer(MGLSecondaryViewProducer* producer) {
  if (!producer) return 1;
  WindowLock lock(m_pWindow);
  DropDeadProducers();
  for (auto it = m_secondaryProducers.begin(); it != m_secondaryProducers.end(); ++it) {
    if (it->Get() != producer) continue;
    m_secondaryProducers.erase(it);
    if (m_selectedProducer.Get() == producer) m_selectedProducer.ReleaseReference();
    if (m_otherSelectedProducer.Get() == producer) m_otherSelectedProducer.ReleaseReference();
    return 0;
  }
  return 1;
}

int32_t MGLWindowViewFramework::SelectSecondaryViewProducer(MGLSecondaryViewProducer* producer, bool select) {
  WindowLock lock(m_pWindow);
  if (!producer) {
    if (!select) return 1;
    m_selectedProducer.ReleaseReference();
    return 0;
  }
  DropDeadProducers();
  bool listed = false;
  for (const auto& p : m_secondaryProducers) listed = listed || p.Get() == producer;
  if (!listed) return 1;
  if (select)
    m_selectedProducer = producer;
  else if (m_selectedProducer.Get() == producer)
    m_selectedProducer.ReleaseReference();
  return 0;
}

std::vector<MGLSecondaryViewProducer*> MGLWindowViewFramework::GetSecondaryViewProducers() const {
  std::vector<MGLSecondaryViewProducer*> live;
  for (const auto& p : m_secondaryProducers)
    if (MGLSecondaryViewProducer* producer = p.Get()) live.push_back(producer);
  return live;
}

int32_t MGLWindowViewFramework::SetExteriorBackgroundFrame(uint32_t flags, uint32_t rgb, MGLImageObject* image,
                                                          MGLImageObject* left, MGLImageObject* right,
                                                          MGLImageObject* top, MGLImageObject* bottom) {
  m_nFrameFlags = flags;
  m_nFrameColor = rgb;
  MGLImageObject* const images[kExteriorImages] = {image, left, right, top, bottom};
  for (uint32_t i = 0; i < kExteriorImages; ++i) m_frameImages[i].SetReference(images[i]);
  return 0;
}

MGLImageObject* MGLWindowViewFramework::GetExteriorImage(ExteriorImage which) const {
  if (uint32_t(which) >= kExteriorImages) return nullptr;
  MSystem::SObject* target = m_frameImages[which].GetTarget();
  return target ? zsl_cast<MGLImageObject>(target) : nullptr;
}

void MGLWindowViewFramework::PaintView(MGLGenericWindow* window, S3DRenderContextInterface* context,
                                       MGLPaintInterface* paint, bool stereo) {
  if (stereo) {
    context->SelectParallaxView(0);
    context->ResetTransformation();
    paint->OnPaint(window, static_cast<MGLPaintContextInterface*>(context));
    context->SelectParallaxView(1);
  } else {
    context->SelectParallaxView(-1);
  }
  context->ResetTransformation();
  paint->OnPaint(window, static_cast<MGLPaintContextInterface*>(context));
}

void MGLWindowViewFramework::RenderFrame(MGLGenericWindow* window, uintptr_t, uintptr_t,
                                         MGLImageObject* colorTarget, MGLImageObject* depthTarget) {
  if (!window) window = m_pWindow;
  if (!window) return;
  window->LockWindow(kLockSource, kLockLine, -1);
  HoldProducers();
  MGLPaintInterface* paint = window->GetPaintInterface();
  MGLPaintInterface* direct = window->GetDirectPaintInterface();
  if (paint) paint->OnBeginPaint(window);
  if (direct) direct->OnBeginPaint(window);

  MGLSecondaryViewProducer* selected = m_selectedProducer.Get();
  const bool suppressed = selected && selected->IsActive() && selected->ReplacesMainView();

  // A copy of the references: a producer removed, or dying, while another
  // renders is skipped rather than used.
  DropDeadProducers();
  const std::vector<MSystem::SSmartReference<MGLSecondaryViewProducer>> secondary = m_secondaryProducers;
  for (const auto& reference : secondary) {
    MGLSecondaryViewProducer* producer = reference.Get();
    if (!producer || !producer->IsActive()) continue;
    producer->SetCurrent();
    if (S3DRenderContext* context = producer->GetRenderContext(window)) {
      if (paint) PaintView(window, context, paint, producer->IsStereoView());
      // The producer may have gone while the content painted.
      if ((producer = reference.Get())) producer->ReleaseRenderContext(window, context);
    }
    MGLSecondaryViewProducer::ClearCurrent();
  }

  if (MGLWindowViewProducer* main = m_pMainProducer; main && !suppressed) {
    MGLSecondaryViewProducer::ClearCurrent();
    const bool stereo = main->IsStereoView();
    if (S3DRenderContext* context = main->GetRenderContext(window, 1, nullptr, colorTarget, depthTarget, nullptr,
                                                           nullptr)) {
      if (paint) PaintView(window, context, paint, stereo);
      main->ReleaseRenderContext(window, context, 1);
    }
    if (S3DRenderContextInterface* context =
            main->GetPaintContext(window, 1, nullptr, colorTarget, depthTarget, nullptr, nullptr)) {
      if (stereo) {
        context->SelectParallaxView(0);
        context->ResetTransformation();
        DrawExteriorFrame(window, context);
        if (direct) direct->OnPaint(window, static_cast<MGLPaintContextInterface*>(context));
        context->SelectParallaxView(1);
      } else {
        context->SelectParallaxView(-1);
      }
      context->ResetTransformation();
      DrawExteriorFrame(window, context);
      if (direct) direct->OnPaint(window, static_cast<MGLPaintContextInterface*>(context));
      main->ReleasePaintContext(window, context, 1);
    }
  }

  if (paint) paint->OnEndPaint(window);
  if (direct) direct->OnEndPaint(window);
  ReleaseProducers();
  window->UnlockWindow();
}

bool MGLWindowViewFramework::PresentView(MGLGenericWindow* window, uint64_t flags) {
  return m_pMainProducer && m_pMainProducer->PresentView(window, flags, true);
}

void MGLWindowViewFramework::DrawExteriorFrame(MGLGenericWindow* window, S3DRenderContextInterface* context) {
  MGLImageRect displayRect, viewRect;
  if (!window || !context || window->GetInternalDisplayPosition(&displayRect, &viewRect) != 0) return;
  const int64_t W = displayRect.w, H = displayRect.h;
  const int64_t x = viewRect.x, y = viewRect.y, w = viewRect.w, h = viewRect.h;
  struct Side {
    bool present;
    int64_t left, top, width, height;
    ExteriorImage image;
    bool vertical;  // left or right: scaled to the display height
    bool anchorRight, anchorBottom;
  };
  const Side sides[] = {
      {x > 0, 0, 0, x, H, exteriorLeft, true, true, false},
      {x + w < W, x + w, 0, W - x - w, H, exteriorRight, true, false, false},
      {y > 0, x, 0, w, y, exteriorUpper, false, false, true},
      {y + h < H, x, y + h, w, H - y - h, exteriorUnder, false, false, false},
  };
  for (const Side& side : sides) {
    if (!side.present) continue;
    if (m_nFrameFlags & frameFillColor)
      context->FillRectangle(int32_t(side.left), int32_t(side.top), int32_t(side.width), int32_t(side.height),
                             m_nFrameColor, 0, 0);
    MGLImageObject* image = GetExteriorImage(side.image);
    if (!image) image = GetExteriorImage(exteriorTile);
    if (!image) continue;
    double scale = 1.0;
    if (m_nFrameFlags & frameScaleImages)
      scale = side.vertical ? double(H) / image->GetHeight() : double(w) / image->GetWidth();
    TileImage(context, image, double(side.left), double(side.top), double(side.left + side.width),
              double(side.top + side.height), side.anchorRight, side.anchorBottom, scale, double(W), double(H));
  }
}

void MGLWindowViewFramework::TileImage(S3DRenderContextInterface* context, MGLImageObject* image, double left,
                                       double top, double right, double bottom, bool anchorRight, bool anchorBottom,
                                       double scale, double displayWidth, double displayHeight) {
  const MGLSize size = image->GetImageSize();
  const double tw = size.w * scale, th = size.h * scale;
  if (!UsableTile(tw) || !UsableTile(th)) return;
  // The anchored start: the first tile whose left edge is at or left of
  // the area's, counted back from the anchor edge in whole tiles.
  double x0 = left;
  if (anchorRight) x0 = right - tw * std::max(1.0, std::ceil((right - left) / tw));
  double y0 = top;
  if (anchorBottom) y0 = bottom - th * std::max(1.0, std::ceil((bottom - top) / th));
  // Only tiles that reach into the display are drawn: an area far past it
  // (a view rectangle off the display) costs nothing.
  x0 = FirstTileFrom(x0, tw, 0);
  y0 = FirstTileFrom(y0, th, 0);
  right = std::min(right, displayWidth);
  bottom = std::min(bottom, displayHeight);
  MGLPaintParam param;
  MGLAffine affine(float(scale), 0.0f, 0.0f, float(scale), 0.0f, 0.0f);
  param.pAffine = &affine;
  for (double y = y0; bottom > y + 0.1; y += th) {
    for (double x = x0; right > x + 0.1; x += tw) {
      affine.a13 = float(x);
      affine.a23 = float(y);
      context->DrawImage(param, image, nullptr);
    }
  }
}

}  // namespace MirelGL
