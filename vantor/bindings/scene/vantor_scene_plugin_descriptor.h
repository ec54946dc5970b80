// LScenePluginDescriptor: a plug-in menu entry of the scene composer whose
// two operations are script functions: the create function makes a new
// composition object from the caller's 8-byte context, the query function
// answers a number about an existing one.
//
// Invariants:
// - The descriptor holds one reference to each function (the query one may
//   be null) and to its task, made on the create function's machine; every
//   call runs in that task, counting the task and the function again (the
//   script may let the entry go during the call).
// - A created object is handed over only when the caller can own it alone:
//   one its script wrapper owns through a holder. A script-built object
//   then holds its script object, any other the holder gives up. An object
//   the script only refers to (one handed over before among them) gives
//   null.
// - Script exceptions are dropped: null or 0.
// - The references go with the create function's machine: once it is
//   released the entry creates nothing and answers 0, and a call running
//   on another thread is waited for before the machine's classes go.
#pragma once

#include <cstdint>
#include <memory>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"

namespace Vantor {

class LFunctionObj;
class LMachineBinding;
class LTaskObj;

class LScenePluginDescriptor : public MirelGL::S3DSceneComposerDynamicPlugin::Descriptor {
 public:
  struct Entry {
    int32_t identifier;
    const char16_t* name;
    const char16_t* description;
    LFunctionObj* create;  // reference handed over; never null
    LFunctionObj* query;   // reference handed over, or null
  };

  explicit LScenePluginDescriptor(const Entry& entry);
  ~LScenePluginDescriptor() override;

  // The composition object made for the context (8 bytes at the address;
  // null: 8 zero bytes), or null.
  MirelGL::S3DSceneComposer::Parameter* CreateObject(const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry,
                                                      const void* context);
  // The query function's answer (low 32 bits), 0 without one or on an
  // exception.
  int32_t QueryObject(const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry, MirelGL::S3DSceneComposer::Parameter* object);

  // The plug-in table's two slots: the parameter is the context's address,
  // and the composition object.
  void* CreateObject(const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) override;
  int32_t RunOperation(const MirelGL::S3DSCENE_PLUGIN_ENTRY* entry, intptr_t parameter) override;

  // Null once the machine is released.
  LTaskObj* GetTask() const { return m_task; }

 private:
  // Under m_binding's lock.
  void LetGo();

  LTaskObj* m_task = nullptr;
  LFunctionObj* m_create = nullptr;
  LFunctionObj* m_query = nullptr;
  std::shared_ptr<LMachineBinding> m_binding;
};

}  // namespace Vantor
