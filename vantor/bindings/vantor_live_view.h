// Live views: script Pointers straight over engine memory, which never
// outlive it.
//
// An LLiveView is an alias buffer with an owner reference to the engine
// object behind the memory (or to the SSmartObject holder of a script-made
// one). A holder is kept alive as long as the view. An engine-owned object
// that dies clears the reference, and the reference's OnTargetDeleted revokes
// the view. Revoking empties the alias under its list lock and raises its
// revoked flag: every Pointer over it then fails its bounds checks
// (PointerOutOfBoundsException) instead of touching the memory. On the
// thread that made the view (the script's), revoking also refreshes the
// attached Pointers at once; from another thread (an engine object dying
// on the UI or render thread) the flag alone stops them, and the script
// thread's next refresh clears their cached fields.
//
// Views tied to a lock (lockBuffer and the like) go on the engine object's
// LLiveViewList, which the matching unlock, free or add revokes. A view is
// never wider than 2^31 - 1 bytes.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "system/s_object.h"
#include "vantor/vantor_array_buffer.h"

namespace Vantor {

class LContext;
class LLiveView;

// The owner reference of a view: revokes it when the owner dies.
class LViewOwnerReference : public MSystem::SSyncReference {
 public:
  explicit LViewOwnerReference(LLiveView& view) : m_view(view) {}
  void OnTargetDeleted() override;

 private:
  LLiveView& m_view;
};

class LLiveView : public LArrayBufAlias {
 public:
  // Use MakeLiveView.
  LLiveView(void* address, int32_t bytes, MSystem::SObject* owner);
  ~LLiveView() override;
  LLiveView(const LLiveView&) = delete;
  LLiveView& operator=(const LLiveView&) = delete;

  // Revokes the view (once; again does nothing), refreshing the Pointers
  // when called on the thread that made it.
  void Revoke();
  MSystem::SObject* GetOwner() const { return m_owner.GetTarget(); }

 private:
  LViewOwnerReference m_owner;
  std::thread::id m_thread;
};

// A view of bytes bytes at address owned by owner (null: no owner); null
// for a null address or a size outside 0..2^31-1.
std::shared_ptr<LLiveView> MakeLiveView(void* address, int64_t bytes, MSystem::SObject* owner);

// The lowest address and the size of height lines of pitch bytes from the
// first line at address: a negative pitch (lines bottom-up) starts at
// address + (height - 1) * pitch. Sizes in 64 bits.
struct LBufferSpan {
  uint8_t* start = nullptr;
  int64_t bytes = 0;
};
LBufferSpan BufferSpan(void* address, int64_t height, int64_t pitch);

// The open lock views of one engine object.
class LLiveViewList {
 public:
  LLiveViewList() = default;
  ~LLiveViewList() { RevokeAll(); }
  LLiveViewList(const LLiveViewList&) = delete;
  LLiveViewList& operator=(const LLiveViewList&) = delete;

  void Add(const std::shared_ptr<LLiveView>& view);
  // Revokes and forgets every view added (unlock, free, add).
  void RevokeAll();
  // Views added and not yet revoked whose Pointers still live.
  size_t GetOpenCount();

 private:
  std::mutex m_mutex;
  std::vector<std::weak_ptr<LLiveView>> m_views;
};

namespace Binding {

// The result is a new Pointer over a live view (listed in views when
// given), or null when no view can be made.
void ReturnLiveView(LContext& context, void* address, int64_t bytes, MSystem::SObject* owner,
                    LLiveViewList* views = nullptr);
// The same over a locked buffer of height lines of pitch bytes.
void ReturnBufferView(LContext& context, void* address, int64_t height, int64_t pitch, MSystem::SObject* owner,
                      LLiveViewList* views = nullptr);

}  // namespace Binding

}  // namespace Vantor
