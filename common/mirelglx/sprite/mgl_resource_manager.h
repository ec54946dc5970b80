// MGLResourceProducer, the one-operation interface through which consumers
// ask for a named image or sound, and MGLResourceManager, its plain form: a
// name-sorted table that owns every object entered in it.
//
// Rules that always hold for the manager's table:
//  - entries are kept in name order (UTF-16 units compared in turn, a null
//    name as the empty one) and names are unique;
//  - the table owns each entry's object: replacing or removing an entry
//    deletes its object, except that an entry is never made to delete the
//    very object that it is given again;
//  - the table holds a reference of its own to each entry's object, so a
//    user's reference let go (on any thread) is never the last one and
//    never calls into an object the table may be deleting at that moment.
// The manager takes no lock; the skin manager adds one around the same
// operations.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "common/mirelgl/mgl_object.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"

namespace MirelGL {

class MGLImageObject;
class MGLAudioPlayer;

class MGLResourceProducer : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLResourceProducer, MSystem::SObject)
 public:
  // The object registered under name, or null.
  virtual MSystem::SObject* GetResource(const char16_t* name) = 0;
};

// Bases: MGLObject first, the producer second. Casts to the producer's class
// give the producer sub-object; every other cast goes through MGLObject.
class MGLResourceManager : public MGLObject, public MGLResourceProducer {
  ZSL_DECLARE_CLASS(MGLResourceManager, MGLObject)
 public:
  using ResourceTable = MSystem::SStrSortObjectArray<MSystem::SObject>;

  MGLResourceManager() = default;
  MGLResourceManager(const MGLResourceManager&) = delete;
  MGLResourceManager& operator=(const MGLResourceManager&) = delete;
  ~MGLResourceManager() override;

  // Enters object under name, deleting an object the name held before. 0.
  virtual int32_t AddResource(const char16_t* name, MSystem::SObject* object);
  // Removes and deletes the entry of that name when present. 0.
  virtual int32_t RemoveResource(const char16_t* name);
  virtual void RemoveAllResources();
  // Removes, from the last entry to the first, every entry whose object no
  // reference points at.
  virtual void ReleaseUnusedResources();
  virtual MGLImageObject* GetImage(const char16_t* name);
  virtual MGLAudioPlayer* GetSound(const char16_t* name);
  MSystem::SObject* GetResource(const char16_t* name) override;

  const ResourceTable& GetResourceTable() const { return m_resources; }

 protected:
  ResourceTable m_resources;

 private:
  // The table's own reference to an entry's object.
  void Keep(MSystem::SObject* object);
  // Forgets the reference of an object no entry holds any longer.
  void ForgetUnheld(MSystem::SObject* object);

  std::unordered_map<const MSystem::SObject*, std::unique_ptr<MSystem::SSyncReference>> m_keepers;
};

}  // namespace MirelGL
