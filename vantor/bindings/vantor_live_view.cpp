/*
 * Puts script Pointers over engine memory and cuts them off when that memory goes.
 * ReturnBufferView turns a locked buffer's height and pitch into a span for ReturnLiveView, which
 * makes the view, lists it when given a list and wraps it in a new Pointer. A view is ended by its
 * owner reference when the owner dies, or by RevokeAll on its list; both paths meet in
 * LLiveView::Revoke.
 */
#include "vantor/bindings/vantor_live_view.h"

#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"

namespace Vantor {

void LViewOwnerReference::OnTargetDeleted() { m_view.Revoke(); }

LLiveView::LLiveView(void* address, int32_t bytes, MSystem::SObject* owner)
    : LArrayBufAlias(address, bytes), m_owner(*this), m_thread(std::this_thread::get_id()) {
  // Without an owner nothing revokes the view by itself: its list or a direct Revoke must.
  if (owner) m_owner.SetReference(owner);
}

LLiveView::~LLiveView() {
  // Let go first, so a dying owner cannot revoke the view while its
  // members go; a holder may die here, with its engine object.
  m_owner.ReleaseReference();
}

void LLiveView::Revoke() {
  if (IsRevoked()) return;
  LArrayBufAlias::Revoke(std::this_thread::get_id() == m_thread);
}

std::shared_ptr<LLiveView> MakeLiveView(void* address, int64_t bytes, MSystem::SObject* owner) {
  if (!address || bytes < 0 || bytes > Binding::kMaxBindingBytes) return nullptr;
  return std::make_shared<LLiveView>(address, int32_t(bytes), owner);
}

LBufferSpan BufferSpan(void* address, int64_t height, int64_t pitch) {
  LBufferSpan span;
  if (!address || height <= 0) return span;
  int64_t bytes = 0;
  // INT64_MIN has no positive counterpart for the -bytes below. The empty span's null start makes
  // ReturnLiveView return null.
  if (__builtin_mul_overflow(height, pitch, &bytes) || bytes == INT64_MIN) return span;
  auto* first = static_cast<uint8_t*>(address);
  if (pitch < 0) {
    // Height 4 and pitch -16 start at address - 48 and span 64 bytes.
    span.start = first + (height - 1) * pitch;
    span.bytes = -bytes;
  } else {
    span.start = first;
    span.bytes = bytes;
  }
  return span;
}

void LLiveViewList::Add(const std::shared_ptr<LLiveView>& view) {
  if (!view) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::erase_if(m_views, [](const std::weak_ptr<LLiveView>& held) { return held.expired(); });
  m_views.push_back(view);
}

void LLiveViewList::RevokeAll() {
  // Swapped out first, so that no view is revoked, or dies, while the list's mutex is held.
  std::vector<std::weak_ptr<LLiveView>> views;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    views.swap(m_views);
  }
  for (const std::weak_ptr<LLiveView>& held : views)
    if (std::shared_ptr<LLiveView> view = held.lock()) view->Revoke();
}

size_t LLiveViewList::GetOpenCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t open = 0;
  for (const std::weak_ptr<LLiveView>& held : m_views)
    if (std::shared_ptr<LLiveView> view = held.lock()) open += !view->IsRevoked();
  return open;
}

namespace Binding {

void ReturnLiveView(LContext& context, void* address, int64_t bytes, MSystem::SObject* owner, LLiveViewList* views) {
  std::shared_ptr<LLiveView> view = MakeLiveView(address, bytes, owner);
  if (!view) {
    ReturnNull(context);
    return;
  }
  if (views) views->Add(view);
  context.rval = LValue(context.NewPointerOn(std::move(view)));
}

void ReturnBufferView(LContext& context, void* address, int64_t height, int64_t pitch, MSystem::SObject* owner,
                      LLiveViewList* views) {
  const LBufferSpan span = BufferSpan(address, height, pitch);
  ReturnLiveView(context, span.start, span.bytes, owner, views);
}

}  // namespace Binding

}  // namespace Vantor
