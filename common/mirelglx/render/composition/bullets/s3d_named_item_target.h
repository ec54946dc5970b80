// A controller's link to another item of its composition by path: the path
// as stored in the file, and a synchronised reference to the item it names
// (so the link drops when the item goes), read back as the item's class T.
// T is only declared here; the members that touch it are instantiated in
// the controller's source, where T is complete.
#pragma once

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

template <class T>
class S3DNamedItemTarget {
 public:
  void Set(T* item, const char16_t* path) {
    m_target.SetReference(item ? static_cast<MSystem::SObject*>(static_cast<S3DSceneComposer::ItemSerializer*>(item))
                               : nullptr);
    m_strPath.SetString(path);
  }

  // The referenced object when it is a T, else null.
  T* Get() const {
    MSystem::SObject* object = m_target.GetTarget();
    return object ? T::FromObject(object) : nullptr;
  }

  const char16_t* GetPath() const { return m_strPath.GetString(); }

  // Stores a new path (null reads as empty); false when it is the one
  // stored already, so the caller need not look it up again.
  bool SetPath(const char16_t* text) {
    if (!(m_strPath != (text ? text : u""))) return false;
    m_strPath.SetString(text);
    return true;
  }

  // Looks the path up in the owner's composition. An empty path clears the
  // link and succeeds; without an owner or composition it fails. True when
  // the path names an item, and when kindNeeded, only when that item is a T.
  bool Resolve(S3DSceneComposer::Controller& owner, bool kindNeeded) {
    if (m_strPath.IsEmpty()) {
      m_target.ReleaseReference();
      return true;
    }
    if (!owner.GetOwnerSerializer() || !owner.GetComposition()) return false;
    S3DSceneComposer::ItemSerializer* found = owner.FindItemByPath(m_strPath.GetString());
    m_target.SetReference(found ? static_cast<MSystem::SObject*>(found) : nullptr);
    return found && (!kindNeeded || Get());
  }

 private:
  MSystem::SSyncReference m_target;
  MSystem::SString m_strPath;
};

}  // namespace MirelGL
