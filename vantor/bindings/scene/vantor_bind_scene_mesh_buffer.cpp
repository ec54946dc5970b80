// SceneMeshBuffer: a mesh-buffer item's vertex buffers, handed to a script
// under the item's own lock.
//
// Invariants:
// - "lockMeshBuffer" takes the item's controller-list lock, then its
//   buffer lock (the order every path of the item takes them in, so a
//   script holding both may also change the item's controllers), and
//   returns holding both; "unlockMeshBuffer" gives back one level of each.
// - Neither takes the scene call lock (the opening takes none): the
//   scene's step takes the scene lock before the item's, and the item's
//   are kept across calls, so taking the scene's under them would be the
//   other order.
// - A level is given back only by the thread and task that took it
//   through "lockMeshBuffer" (vantor_script_lock.h): an unlock anywhere
//   else, or one unlock too many, changes nothing. A task that ends holding
//   levels gives them all back, with a trace line.
// - The VertexBuffer objects a level handed out are detached when that
//   level is given back: the item may regenerate its buffers then, and a
//   script can no longer reach them (its objects raise
//   NullPointerException).
// - An item made by "<init>" that dies while the dying thread holds levels
//   of its lock (a script dropping it locked) gives those levels back
//   first: no lock is destroyed held and no level outlives its item.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_script_lock.h"
#include "vantor/vantor_class.h"

#include "openings/quillon4_SceneMeshBuffer.h"

namespace Vantor::Binding {

using MeshItem = MirelGL::S3DMeshBufferItemSerializer;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

namespace {

constexpr const char16_t* kVertexBufferPath = u"Quillon4.VertexBuffer";

// The object the script-lock levels are noted against.
MSystem::SObject* OwnerOf(MeshItem& item) { return static_cast<Item*>(&item); }

// The VertexBuffer references each level of an item's lock handed out on a
// thread, innermost level last.
struct HandedOut {
  std::unique_ptr<MSystem::SSyncReference> owner;
  std::thread::id thread;
  std::vector<std::vector<std::shared_ptr<LReference>>> levels;
};
std::mutex& HandedOutMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<HandedOut>& HandedOutList() {
  static std::vector<HandedOut> list;
  return list;
}

// Entries of dead items and without levels. Under HandedOutMutex.
void Prune(std::vector<HandedOut>& list) {
  std::erase_if(list, [](const HandedOut& entry) { return !entry.owner->GetTarget() || entry.levels.empty(); });
}

// Opens a level for owner on the calling thread.
void OpenLevel(MSystem::SObject* owner, std::vector<std::shared_ptr<LReference>> references) {
  std::lock_guard<std::mutex> hold(HandedOutMutex());
  const std::thread::id self = std::this_thread::get_id();
  Prune(HandedOutList());
  for (HandedOut& entry : HandedOutList()) {
    if (entry.owner->GetTarget() == owner && entry.thread == self) {
      entry.levels.push_back(std::move(references));
      return;
    }
  }
  HandedOut entry{std::make_unique<MSystem::SSyncReference>(owner), self, {}};
  entry.levels.push_back(std::move(references));
  HandedOutList().push_back(std::move(entry));
}

// Detaches what the calling thread's innermost level of owner handed out;
// entries of dead items and without levels go.
void CloseLevel(MSystem::SObject* owner) {
  std::vector<std::shared_ptr<LReference>> closing;
  {
    std::lock_guard<std::mutex> hold(HandedOutMutex());
    const std::thread::id self = std::this_thread::get_id();
    std::vector<HandedOut>& list = HandedOutList();
    for (HandedOut& entry : list) {
      if (entry.owner->GetTarget() == owner && entry.thread == self && !entry.levels.empty()) {
        closing = std::move(entry.levels.back());
        entry.levels.pop_back();
        break;
      }
    }
    Prune(list);
  }
  for (const std::shared_ptr<LReference>& reference : closing) reference->ReleaseReference();
}

// One level of both locks back, the level's buffers detached first.
void GiveBack(MeshItem& item) {
  CloseLevel(OwnerOf(item));
  item.GetLock().Unlock();
  static_cast<Item&>(item).Unlock();
}

// The level a task ends holding goes back the same way.
void UnlockForEndedTask(MSystem::SObject* owner) {
  auto* item = owner ? dynamic_cast<MeshItem*>(owner) : nullptr;
  if (item) GiveBack(*item);
}

// The levels of owner the calling thread took through lockMeshBuffer.
size_t LevelsOnThisThread(MSystem::SObject* owner) {
  std::lock_guard<std::mutex> hold(HandedOutMutex());
  const std::thread::id self = std::this_thread::get_id();
  for (const HandedOut& entry : HandedOutList())
    if (entry.owner->GetTarget() == owner && entry.thread == self) return entry.levels.size();
  return 0;
}

// The holder of an item made by "<init>": the dying thread's levels go
// back before the item.
class MeshItemHolder : public MSystem::SSmartObject {
 public:
  explicit MeshItemHolder(MeshItem* item) : MSystem::SSmartObject(static_cast<Item*>(item)), m_item(item) {}
  ~MeshItemHolder() override {
    DetachObject();
    for (size_t levels = LevelsOnThisThread(OwnerOf(*m_item)); levels > 0; levels--) {
      TakeBackScriptLock(OwnerOf(*m_item));  // a level of another task of this thread as well
      GiveBack(*m_item);
    }
    delete static_cast<Item*>(m_item);
  }

 private:
  MeshItem* m_item;
};

}  // namespace

void Quillon4_SceneMeshBuffer_init(LContext& context) {
  LNativeArguments arguments(context);
  auto* item = new MeshItem;
  auto* holder = item ? new MeshItemHolder(item) : nullptr;
  if (!holder) delete static_cast<Item*>(item);
  AttachThis(arguments, holder);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::SceneMeshBufferBody {

void lockMeshBuffer(LContext& context, Self& item) {
  LClass* cls = FindClass(context, kVertexBufferPath);
  if (!cls) {
    ThrowNull(context);
    return;
  }
  static_cast<Item&>(item).Lock();
  item.GetLock().Lock();
  NoteScriptLockTaken(OwnerOf(item), &UnlockForEndedTask, "SceneMeshBuffer");
  uint32_t count = 0;
  MirelGL::S3DVertexBufferInterface* const* buffers = item.GetVertexBuffers(count);
  std::vector<std::shared_ptr<LReference>> references;
  ReturnArray(context, cls, [&](LObject& array) {
    for (uint32_t i = 0; i < count; i++) {
      if (!buffers[i]) continue;  // the element stays empty
      LObject* element = NewEngineObject(cls, static_cast<MirelGL::S3DRenderBufferInterface*>(buffers[i]));
      if (!element) continue;
      if (auto* holder = dynamic_cast<LNativeObj*>(element))
        if (std::shared_ptr<LReference> reference = ReferenceOf(holder->GetNativeObject()))
          references.push_back(std::move(reference));
      LPtr<LObject>::Release(array.SetElementAt(i, element));
    }
  });
  OpenLevel(OwnerOf(item), std::move(references));
}

void unlockMeshBuffer(LContext&, Self& item) {
  if (TakeBackScriptLock(OwnerOf(item))) GiveBack(item);
}

}  // namespace Vantor::Binding::SceneMeshBufferBody
