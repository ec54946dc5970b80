// The render device of a view producer, as far as the windows use it, and
// the entries of its notification list.
//
// Notification list: a doubly linked ring-less list {previous, next} that
// starts at the device's head entry. Linking and unlinking take no lock
// themselves; the list is changed under MSystem::g_csmutexGlobal (the
// destructor of an entry unlinks it under that lock).
#pragma once
#include <cstdint>

#include "system/s_object.h"

namespace MirelGL {

class S3DRenderDevice : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DRenderDevice, MSystem::SObject)
 public:
  class Notify {
   public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    // Unlinks the entry under MSystem::g_csmutexGlobal.
    virtual ~Notify();
    virtual void OnNotify(S3DRenderDevice* device) = 0;
    // Told when the device lets the entry go; nothing by default.
    virtual void OnReleaseDevice(S3DRenderDevice* device);

    // entry comes right after this one. No lock.
    void InsertNext(Notify* entry);
    // Joins the neighbours and clears both links. No lock.
    void Unlink();
    Notify* GetPrevious() const { return m_pPrevious; }
    Notify* GetNext() const { return m_pNext; }

   private:
    Notify* m_pPrevious = nullptr;
    Notify* m_pNext = nullptr;
  };

  S3DRenderDevice() = default;
  ~S3DRenderDevice() override;

  // Frame brackets; 0 on success. The defaults do nothing and succeed.
  virtual int32_t BeginFrame();
  virtual int32_t EndFrame();
  // Fills the device's part of the window's statistics record (the fields
  // ahead of the window's own two doubles), or reports by itself for null.
  virtual void GetStatistics(void* record);

  // Adds the entry to the device's list / calls every entry's OnNotify,
  // both under MSystem::g_csmutexGlobal.
  void AddNotify(Notify* entry);
  void NotifyAll();

 private:
  class Head : public Notify {
   public:
    void OnNotify(S3DRenderDevice*) override {}
  };
  Head m_notifyHead;
};

}  // namespace MirelGL
