// The chain of stores on an image buffer (rules in
// mgl_image_buffer_interface.h).
//
// A walk under the global lock copies the stores it will call into a
// Snapshot and takes a hold on each; the calls run after the lock is left;
// dropping the holds destroys any store that was unlinked for destruction
// meanwhile. Removal under the lock unlinks at once and marks a held store
// doomed instead of destroying it.
#include "common/mirelgl/mgl_image_buffer_interface.h"

#include <vector>

#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageBufferInterface, "MirelGL::MGLImageBufferInterface")

MGLImageBufferInterface::~MGLImageBufferInterface() = default;

int32_t MGLImageBufferInterface::InvalidateAll(MGLImageBuffer* buffer, uintptr_t) {
  return InvalidateRect(buffer, nullptr);
}

bool MGLImageBufferInterface::IsReleasedOnRelayout(MGLImageBuffer*) { return true; }

struct MGLImageBufferChain {
  using Store = MGLImageBufferInterface;

  struct Lock : MSystem::SSectionHold {
    Lock() : SSectionHold(MSystem::g_csmutexGlobal) {}
  };

  // Held stores of one walk; released (outside the lock) on destruction.
  struct Snapshot {
    std::vector<Store*> stores;
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() { ReleaseHolds(stores); }
  };

  static void TakeChain(MGLImageBuffer* buffer, std::vector<Store*>& out) {  // under the lock
    for (Store* s = buffer->interfaces; s; s = s->m_pNext) {
      ++s->m_nHolds;
      out.push_back(s);
    }
  }

  static void ReleaseHolds(std::vector<Store*>& stores) {
    std::vector<Store*> dead;
    {
      Lock lock;
      for (Store* s : stores)
        if (--s->m_nHolds == 0 && s->m_bDoomed) dead.push_back(s);
    }
    for (Store* s : dead) delete s;
    stores.clear();
  }

  // Unlinks a store from a chain; true when it was there. Under the lock.
  static bool Unlink(MGLImageBuffer* buffer, Store* store) {
    for (Store** link = &buffer->interfaces; *link; link = &(*link)->m_pNext) {
      if (*link == store) {
        *link = store->m_pNext;
        store->m_pNext = nullptr;
        return true;
      }
    }
    return false;
  }

  // An unlinked store to be destroyed: at once when nobody holds it (the
  // caller deletes it after leaving the lock), else by the last hold.
  static bool Doom(Store* store) {  // under the lock
    if (store->m_nHolds > 0) {
      store->m_bDoomed = true;
      return false;
    }
    return true;
  }

  static void SetNext(Store* s, Store* next) { s->m_pNext = next; }
  static void Hold(Store* s) { ++s->m_nHolds; }  // under the lock

  static int32_t LastNonZero(int32_t current, int32_t r) { return r ? r : current; }

  template <class Call>
  static int32_t Broadcast(MGLImageBuffer* buffer, bool invalidateRule, Call call) {
    if (!buffer) return 0;
    Snapshot own, upper;
    MGLImageBuffer* root;
    MGLImageRect placement;
    {
      Lock lock;
      TakeChain(buffer, own.stores);
      root = buffer->parent;  // null for a root
      placement = buffer->placement;
      if (root) TakeChain(root, upper.stores);
    }
    int32_t rOwn = 0, rRoot = 0;
    for (Store* s : own.stores) rOwn = LastNonZero(rOwn, call(s, buffer, false, placement));
    if (!root) return rOwn;
    for (Store* s : upper.stores) rRoot = LastNonZero(rRoot, call(s, root, true, placement));
    if (invalidateRule) return rRoot ? rRoot : rOwn;
    return rRoot;
  }

  // A rectangle of the buffer moved into its root (null: the whole buffer).
  static MGLImageRect ToRoot(const MGLImageRect* rect, const MGLImageRect& placement) {
    if (!rect) return placement;
    return MGLImageRect(rect->x + placement.x, rect->y + placement.y, rect->w, rect->h);
  }

  template <class Predicate>
  static int32_t Prune(MGLImageBuffer* buffer, Predicate answer) {
    if (!buffer) return 0;
    Snapshot snap;
    {
      Lock lock;
      TakeChain(buffer, snap.stores);
    }
    std::vector<Store*> chosen;
    for (Store* s : snap.stores)
      if (answer(s)) chosen.push_back(s);
    std::vector<Store*> dead;
    int32_t count = 0;
    {
      Lock lock;
      for (Store* s : chosen) {
        if (!Unlink(buffer, s)) continue;  // removed by someone else meanwhile
        ++count;
        if (Doom(s)) dead.push_back(s);
      }
    }
    // Our own holds keep every chosen store doomed rather than dead; the
    // snapshot's release destroys them.
    for (Store* s : dead) delete s;
    return count;
  }
};

void mglAttachImageBufferInterface(MGLImageBuffer* buffer, MGLImageBufferInterface* store, bool toRoot) {
  if (!buffer || !store) return;
  MGLImageBufferChain::Lock lock;
  MGLImageBuffer* target = toRoot && buffer->parent ? buffer->parent : buffer;
  MGLImageBufferChain::SetNext(store, target->interfaces);
  target->interfaces = store;
}

bool mglDetachImageBufferInterface(MGLImageBuffer* buffer, MGLImageBufferInterface* store) {
  if (!buffer || !store) return false;
  MGLImageBufferChain::Lock lock;
  if (MGLImageBufferChain::Unlink(buffer, store)) return true;
  return buffer->parent && MGLImageBufferChain::Unlink(buffer->parent, store);
}

bool mglRemoveImageBufferInterface(MGLImageBuffer* buffer, uint32_t key) {
  if (!buffer) return false;
  MGLImageBufferInterface* dead = nullptr;
  {
    MGLImageBufferChain::Lock lock;
    MGLImageBufferInterface* found = nullptr;
    for (MGLImageBufferInterface* s = buffer->interfaces; s; s = s->GetNext())
      if (s->GetKey() == key) {
        found = s;
        break;
      }
    if (!found) return false;
    MGLImageBufferChain::Unlink(buffer, found);
    if (MGLImageBufferChain::Doom(found)) dead = found;
  }
  delete dead;
  return true;
}

MGLImageBufferInterface* mglFindImageBufferInterface(MGLImageBuffer* buffer, uint32_t key, MGLImageRect* rect,
                                                     bool ownLevelOnly, bool flush) {
  if (!buffer) return nullptr;
  MGLImageBufferChain::Snapshot held;
  MGLImageBuffer* owner = nullptr;
  {
    MGLImageBufferChain::Lock lock;
    MGLImageBufferInterface* found = nullptr;
    for (MGLImageBufferInterface* s = buffer->interfaces; s && !found; s = s->GetNext())
      if (s->GetKey() == key) found = s;
    MGLImageRect where(0, 0, buffer->info.width, buffer->info.height);
    owner = buffer;
    if (!found && !ownLevelOnly && buffer->parent) {
      for (MGLImageBufferInterface* s = buffer->parent->interfaces; s && !found; s = s->GetNext())
        if (s->GetKey() == key) found = s;
      where = buffer->placement;
      owner = buffer->parent;
    }
    if (!found) return nullptr;
    if (rect) *rect = where;
    MGLImageBufferChain::Hold(found);
    held.stores.push_back(found);
  }
  MGLImageBufferInterface* store = held.stores[0];
  if (flush) store->Flush(owner);
  return store;
}

int32_t mglInvalidateImageBufferRect(MGLImageBuffer* buffer, const MGLImageRect* rect) {
  return MGLImageBufferChain::Broadcast(
      buffer, false, [rect](MGLImageBufferInterface* s, MGLImageBuffer* b, bool atRoot, const MGLImageRect& pl) {
        if (!atRoot) return s->InvalidateRect(b, rect);
        MGLImageRect moved = MGLImageBufferChain::ToRoot(rect, pl);
        return s->InvalidateRect(b, &moved);
      });
}

int32_t mglReloadImageBufferRect(MGLImageBuffer* buffer, const MGLImageRect* rect) {
  return MGLImageBufferChain::Broadcast(
      buffer, false, [rect](MGLImageBufferInterface* s, MGLImageBuffer* b, bool atRoot, const MGLImageRect& pl) {
        if (!atRoot) return s->Reload(b, rect);
        MGLImageRect moved = MGLImageBufferChain::ToRoot(rect, pl);
        return s->Reload(b, &moved);
      });
}

int32_t mglInvalidateAllImageBuffer(MGLImageBuffer* buffer, uintptr_t value) {
  return MGLImageBufferChain::Broadcast(
      buffer, false, [value](MGLImageBufferInterface* s, MGLImageBuffer* b, bool, const MGLImageRect&) {
        return s->InvalidateAll(b, value);
      });
}

int32_t mglFlushImageBufferInterfaces(MGLImageBuffer* buffer) {
  return MGLImageBufferChain::Broadcast(
      buffer, false,
      [](MGLImageBufferInterface* s, MGLImageBuffer* b, bool, const MGLImageRect&) { return s->Flush(b); });
}

int32_t mglInvalidateImageBufferStores(MGLImageBuffer* buffer) {
  return MGLImageBufferChain::Broadcast(
      buffer, true,
      [](MGLImageBufferInterface* s, MGLImageBuffer*, bool, const MGLImageRect&) { return s->Invalidate(); });
}

int32_t mglPruneImageBufferInterfacesOnRelayout(MGLImageBuffer* buffer) {
  return MGLImageBufferChain::Prune(buffer,
                                    [buffer](MGLImageBufferInterface* s) { return s->IsReleasedOnRelayout(buffer); });
}

int32_t mglPruneImageBufferInterfacesWithImage(MGLImageBuffer* buffer, MGLImageObject* image) {
  return MGLImageBufferChain::Prune(buffer,
                                    [image](MGLImageBufferInterface* s) { return s->IsReleasedWithImage(image); });
}

int32_t mglDeleteAllImageBufferInterfaces(MGLImageBuffer* buffer) {
  if (!buffer) return 0;
  std::vector<MGLImageBufferInterface*> dead;
  int32_t count = 0;
  {
    MGLImageBufferChain::Lock lock;
    while (MGLImageBufferInterface* s = buffer->interfaces) {
      buffer->interfaces = s->GetNext();
      MGLImageBufferChain::SetNext(s, nullptr);
      ++count;
      if (MGLImageBufferChain::Doom(s)) dead.push_back(s);
    }
  }
  for (MGLImageBufferInterface* s : dead) delete s;
  return count;
}

}  // namespace MirelGL
