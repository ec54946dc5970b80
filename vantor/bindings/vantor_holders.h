// The holders a script object's native reference points at when the
// binding made the engine object for it, or must keep something alive
// beside it. Two kinds, one meaning each:
//
//   OwningHolder   the script object owns the engine object: when the
//                  holder's last reference goes, the object first leaves
//                  its users (while it is still whole) and is then deleted,
//                  as MSystem::SSmartObject does; or, made with
//                  HolderDeletes::kAtOnce, it is deleted at once, for an
//                  object whose members leave it as they die (a composer
//                  or composition: the unlink would cut its spaces' parent
//                  links, and a dying space could no longer leave its
//                  parent's list).
//   KeepingHolder  the script object only refers to an engine object that
//                  another owner deletes: the holder deletes nothing.
//
// Either may keep another script object's reference (kept) for as long as
// it lives, e.g. a reference buffer's source or a composer's manager.
// The kept reference is let go last, after an owned object is deleted, so
// an object that calls the other as it dies still finds it.
#pragma once
#include <memory>
#include <utility>

#include "system/s_object.h"
#include "vantor/vantor_engine_file.h"

namespace Vantor::Binding {

// The kept reference, a base before the holder's SSmartObject so that it
// is destroyed after it.
class HolderKeptReference {
 protected:
  explicit HolderKeptReference(std::shared_ptr<LReference> kept) : m_kept(std::move(kept)) {}

 private:
  std::shared_ptr<LReference> m_kept;
};

enum class HolderDeletes { kUsersFirst, kAtOnce };

class OwningHolder : private HolderKeptReference, public MSystem::SSmartObject {
 public:
  explicit OwningHolder(ZSLObject* held, std::shared_ptr<LReference> kept = nullptr,
                        HolderDeletes deletes = HolderDeletes::kUsersFirst)
      : HolderKeptReference(std::move(kept)), MSystem::SSmartObject(held), m_deletes(deletes) {}
  ~OwningHolder() override {
    if (m_deletes == HolderDeletes::kAtOnce) delete DetachObject();
  }

 private:
  HolderDeletes m_deletes;
};

class KeepingHolder : private HolderKeptReference, public MSystem::SSmartObject {
 public:
  explicit KeepingHolder(ZSLObject* held, std::shared_ptr<LReference> kept = nullptr)
      : HolderKeptReference(std::move(kept)), MSystem::SSmartObject(held) {}
  ~KeepingHolder() override { DetachObject(); }
};

}  // namespace Vantor::Binding
