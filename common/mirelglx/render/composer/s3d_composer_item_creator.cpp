// Item creators (s3d_composer_item_creator.h).
#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"

namespace MirelGL {

using ItemCreator = S3DSceneComposer::ItemCreator;
using ZSLItemCreator = S3DSceneComposer::ZSLItemCreator;

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ItemCreator, "MirelGL::S3DSceneComposer::ItemCreator")
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ZSLItemCreator, "MirelGL::S3DSceneComposer::ZSLItemCreator")

ItemCreator::~ItemCreator() = default;
ZSLItemCreator::~ZSLItemCreator() = default;

S3DSceneComposer::Parameter* ZSLItemCreator::Create() {
  if (!m_pRuntimeClass || !m_pRuntimeClass->m_pfnCreateObject) return nullptr;
  ZSLObject* object = m_pRuntimeClass->m_pfnCreateObject();
  if (!object) return nullptr;
  auto* parameter = zsl_cast<S3DSceneComposer::Parameter>(object);
  if (!parameter) delete object;
  return parameter;
}

}  // namespace MirelGL
