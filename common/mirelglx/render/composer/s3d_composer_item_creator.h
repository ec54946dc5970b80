// S3DSceneComposer::ItemCreator and ZSLItemCreator: make one kind of
// composition object on request (the manager's keyword registries own them).
//
// ZSLItemCreator makes the class of a runtime-class record through its
// creator function and hands back only what is a Parameter: anything else
// is deleted again, so a registry never holds an object of a wrong kind.
#pragma once
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "system/s_object.h"

namespace MirelGL {

class S3DSceneComposer::ItemCreator : public MSystem::SObject {
  ZSL_DECLARE_CLASS(ItemCreator, MSystem::SObject)
 public:
  ItemCreator() = default;
  ~ItemCreator() override;
  virtual Parameter* Create() = 0;
};

class S3DSceneComposer::ZSLItemCreator : public S3DSceneComposer::ItemCreator {
  ZSL_DECLARE_CLASS(ZSLItemCreator, S3DSceneComposer::ItemCreator)
 public:
  // A registration row: the keyword and the class it makes.
  struct Registration {
    const char16_t* keyword;
    const ZSLRuntimeClass* runtimeClass;
  };

  explicit ZSLItemCreator(const ZSLRuntimeClass* runtimeClass) : m_pRuntimeClass(runtimeClass) {}
  explicit ZSLItemCreator(const Registration& row) : m_pRuntimeClass(row.runtimeClass) {}
  ~ZSLItemCreator() override;

  Parameter* Create() override;
  const ZSLRuntimeClass* GetCreatedClass() const { return m_pRuntimeClass; }

 private:
  const ZSLRuntimeClass* m_pRuntimeClass;  // static data, not owned
};

}  // namespace MirelGL
