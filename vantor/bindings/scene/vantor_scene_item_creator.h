// LSceneItemCreator: the composition manager's creator for a keyword that a
// script registered with a script class. Each creation makes an instance
// of the class and runs the class's own public "<init>" without arguments
// in the creator's task; the engine object that constructor attached (a
// script-built item or controller) is the result, made to hold its script
// object.
//
// Invariants:
// - The creator holds one reference to its class (the manager may keep the
//   creator after the registering script let the class go), one to the
//   constructor and one to the task; a creation counts them again for its
//   call, since the constructor may let the creator go.
// - A class without such a constructor still gives instances, but no
//   engine object: the result is null.
// - The references go with the class's machine: once it is released the
//   creator makes nothing (null), and a creation running on another
//   thread is waited for before the machine's classes go.
#pragma once

#include <memory>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"

namespace Vantor {

class LClass;
class LFunctionObj;
class LMachineBinding;
class LObject;
class LTaskObj;

class LSceneItemCreator : public MirelGL::S3DSceneComposer::ItemCreator {
  ZSL_DECLARE_CLASS(LSceneItemCreator, MirelGL::S3DSceneComposer::ItemCreator)
 public:
  explicit LSceneItemCreator(LClass* cls);
  LSceneItemCreator(const LSceneItemCreator&) = delete;
  LSceneItemCreator& operator=(const LSceneItemCreator&) = delete;
  ~LSceneItemCreator() override;

  // A new script-built object, or null.
  MirelGL::S3DSceneComposer::Parameter* CreateObject();
  MirelGL::S3DSceneComposer::Parameter* Create() override { return CreateObject(); }

  // Null once the class's machine is released.
  LClass* GetClass() const { return m_class; }
  LFunctionObj* GetConstructor() const { return m_constructor; }

 private:
  // Under m_binding's lock.
  void LetGo();

  LClass* m_class = nullptr;
  LFunctionObj* m_constructor = nullptr;
  LTaskObj* m_task = nullptr;
  std::shared_ptr<LMachineBinding> m_binding;
};

// The script-built engine object that a script object's native reference
// targets, as a composition object made to hold its script object; null
// when it has none or it is of another kind.
MirelGL::S3DSceneComposer::Parameter* HeldScriptBuiltObject(LObject* object);

}  // namespace Vantor
