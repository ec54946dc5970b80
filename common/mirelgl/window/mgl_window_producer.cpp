#include "common/mirelgl/window/mgl_window_producer.h"

#include <algorithm>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/window/mgl_generic_window.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowViewProducer, "MirelGL::MGLWindowViewProducer")

namespace {

// The display size and the client size of the window, for the default
// display-to-client scaling; false when either is empty.
bool Scales(MGLGenericWindow* window, double* sx, double* sy) {
  MGLSize display, client;
  if (!window || window->GetDisplaySize(&display) != 0) return false;
  client = window->GetClientSize();
  if (display.w <= 0 || display.h <= 0 || client.w <= 0 || client.h <= 0) return false;
  *sx = double(client.w) / double(display.w);
  *sy = double(client.h) / double(display.h);
  return true;
}

}  // namespace

void MGLWindowViewProducer::OnDisplaySizeChanged(MGLGenericWindow*, int32_t, int32_t) {}
void MGLWindowViewProducer::OnClientSizeChanged(MGLGenericWindow*, int32_t, int32_t) {}
void MGLWindowViewProducer::AttachWindow(MGLGenericWindow*) {}
void MGLWindowViewProducer::DetachWindow(MGLGenericWindow*) {}
void MGLWindowViewProducer::OnWindowMoved(MGLGenericWindow*) {}
bool MGLWindowViewProducer::EnterFullScreen(MGLGenericWindow*, int32_t, int32_t, bool, const char*) { return false; }
void MGLWindowViewProducer::LeaveFullScreen(MGLGenericWindow*) {}

void MGLWindowViewProducer::FillDisplayRect(MGLGenericWindow* window, MGLImageRect* rect) {
  const MGLSize client = window ? window->GetClientSize() : MGLSize();
  *rect = MGLImageRect(0, 0, client.w, client.h);
}

bool MGLWindowViewProducer::FillRenderRect(MGLGenericWindow*, MGLImageRect*) { return false; }

MGLAffine MGLWindowViewProducer::GetDisplayTransformation(MGLGenericWindow* window) {
  double sx = 1, sy = 1;
  Scales(window, &sx, &sy);
  return MGLAffine(float(sx), 0.0f, 0.0f, float(sy), 0.0f, 0.0f);
}

void MGLWindowViewProducer::DisplayToClient(MGLGenericWindow* window, double* x, double* y) {
  double sx, sy;
  if (!Scales(window, &sx, &sy)) return;
  *x *= sx;
  *y *= sy;
}

void MGLWindowViewProducer::ClientToDisplay(MGLGenericWindow* window, double* x, double* y) {
  double sx, sy;
  if (!Scales(window, &sx, &sy)) return;
  *x /= sx;
  *y /= sy;
}

int32_t MGLWindowViewProducer::BeginRender(MGLGenericWindow*) { return 0; }
void MGLWindowViewProducer::EndRender(MGLGenericWindow*) {}
S3DRenderContext* MGLWindowViewProducer::GetRenderContext(MGLGenericWindow*, uint64_t) { return nullptr; }
void MGLWindowViewProducer::ReleaseRenderContext(MGLGenericWindow*, S3DRenderContext*, uint64_t) {}
bool MGLWindowViewProducer::Present(MGLGenericWindow*, uint64_t, bool) { return false; }
int32_t MGLWindowViewProducer::EnableZBuffer(MGLGenericWindow*, bool) { return 1; }
int32_t MGLWindowViewProducer::EnableLayeredOutput(MGLGenericWindow*, int32_t) { return 1; }
int32_t MGLWindowViewProducer::SetStereoDisplayMode(MGLGenericWindow*, const char16_t*, uint64_t) { return 1; }
bool MGLWindowViewProducer::IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t*) { return false; }
bool MGLWindowViewProducer::GetDisplaySize(MGLSize*) { return false; }
void MGLWindowViewProducer::RenderViews(MGLGenericWindow*, MGLImageObject**) {}

// ---- The framework ----

MGLWindowViewFramework::~MGLWindowViewFramework() {
  m_second.ReleaseReference();
  m_current.ReleaseReference();
  m_views.clear();
  for (MSystem::SSyncReference& image : m_exterior) image.ReleaseReference();
  if (m_bOwned) delete m_pProducer;
  m_pProducer = nullptr;
}

void MGLWindowViewFramework::SetProducer(MGLWindowViewProducer* producer, bool owned) {
  if (m_pProducer != producer && m_bOwned) delete m_pProducer;
  m_pProducer = producer;
  m_bOwned = producer && owned;
}

MGLWindowViewProducer* MGLWindowViewFramework::TakeProducer() {
  MGLWindowViewProducer* producer = m_pProducer;
  m_pProducer = nullptr;
  m_bOwned = false;
  return producer;
}

int32_t MGLWindowViewFramework::AddSecondaryView(MGLWindowViewProducer* view) {
  if (!view) return 1;
  for (const auto& v : m_views)
    if (v.Get() == view) return 1;
  m_views.emplace_back(view);
  return 0;
}

int32_t MGLWindowViewFramework::RemoveSecondaryView(MGLWindowViewProducer* view) {
  if (!view) return 1;
  for (auto it = m_views.begin(); it != m_views.end(); ++it) {
    if (it->Get() != view) continue;
    m_views.erase(it);
    if (m_current.Get() == view) m_current.ReleaseReference();
    if (m_second.Get() == view) m_second.ReleaseReference();
    return 0;
  }
  return 1;
}

int32_t MGLWindowViewFramework::SelectSecondaryView(MGLWindowViewProducer* view) {
  if (!view) {
    m_current.ReleaseReference();
    return 0;
  }
  for (const auto& v : m_views) {
    if (v.Get() != view) continue;
    m_current = view;
    return 0;
  }
  return 1;
}

void MGLWindowViewFramework::Render(MGLGenericWindow* window, MGLImageObject** targets) {
  if (m_pProducer) m_pProducer->RenderViews(window, targets);
  // A view may leave the list while it renders: walk a copy.
  std::vector<MGLWindowViewProducer*> views;
  for (const auto& v : m_views)
    if (MGLWindowViewProducer* p = v.Get()) views.push_back(p);
  for (MGLWindowViewProducer* view : views)
    if (view->IsActiveView()) view->RenderViews(window, nullptr);
}

bool MGLWindowViewFramework::Present(MGLGenericWindow* window, uint64_t flags) {
  MGLWindowViewProducer* current = m_current.Get();
  bool presented = false;
  bool wholeWindow = false;
  if (current && current->IsActiveView()) {
    wholeWindow = current->Present(window, flags, true);
    presented = true;
  }
  if (!wholeWindow && m_pProducer) {
    m_pProducer->Present(window, flags, true);
    presented = true;
  }
  std::vector<MGLWindowViewProducer*> others;
  for (const auto& v : m_views)
    if (MGLWindowViewProducer* p = v.Get(); p && p != current) others.push_back(p);
  for (MGLWindowViewProducer* view : others) view->Present(window, flags, false);
  m_second.ReleaseReference();
  return presented;
}

void MGLWindowViewFramework::SetExteriorFrame(uint32_t flags, uint32_t rgb,
                                              MGLImageObject* const images[kExteriorImages]) {
  m_nExteriorFlags = flags;
  m_nExteriorColor = rgb;
  for (uint32_t i = 0; i < kExteriorImages; ++i) m_exterior[i].SetReference(images ? images[i] : nullptr);
}

MGLImageObject* MGLWindowViewFramework::GetExteriorImage(ExteriorImage which) const {
  if (which >= kExteriorImages) return nullptr;
  MSystem::SObject* target = m_exterior[which].GetTarget();
  return target ? zsl_cast<MGLImageObject>(target) : nullptr;
}

}  // namespace MirelGL
