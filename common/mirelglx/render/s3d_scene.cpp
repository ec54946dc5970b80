// The scene tree's node records.
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

ZSLRuntimeClass S3DScene::LocalShader::m_RuntimeClass = {"MirelGL::S3DScene::LocalShader", nullptr, nullptr};

S3DScene::LocalShader::~LocalShader() = default;
S3DScene::SpaceInfo::~SpaceInfo() = default;
S3DScene::DrawLayerEffector::~DrawLayerEffector() = default;

ZSL_IMPLEMENT_NAMED_CLASS(S3DScene, "MirelGL::S3DScene")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Space, "MirelGL::S3DScene::Space")
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Item, "MirelGL::S3DScene::Item")

S3DScene::Space::~Space() {
  if (m_pParent) m_pParent->RemoveChild(this);
  DetachAllChildren();
  m_children.FreeStorage();
}

void S3DScene::Space::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  matrix = m_matLocal;
  position = m_vPosition;
  // Iterative: a deep tree does not nest one call per level.
  for (const Space* parent = m_pParent; parent; parent = parent->m_pParent) {
    position = parent->m_matLocal * position + parent->m_vPosition;
    matrix = parent->m_matLocal * matrix;
  }
}

S3DVector S3DScene::Space::GetGlobalPosition() {
  S3DMatrix matrix;
  S3DVector position;
  GetGlobalTransform(matrix, position);
  return position;
}

bool S3DScene::Space::AddChild(Space* child) {
  if (!child || child == this) return false;
  // Only a child with children of its own can be an ancestor of this space
  // (a tree built from the root down adds leaves: no walk up the chain).
  if (child->m_children.GetLength())
    for (const Space* s = m_pParent; s; s = s->m_pParent)
      if (s == child) return false;
  if (child->m_pParent) child->m_pParent->RemoveChild(child);
  m_children.Add(child);
  child->m_pParent = this;
  return true;
}

void S3DScene::Space::SetParentSpace(Space* parent) {
  if (parent == m_pParent) return;
  if (parent) {
    parent->AddChild(this);
  } else {
    m_pParent->RemoveChild(this);
    m_pParent = nullptr;
  }
}

bool S3DScene::Space::RemoveChild(Space* child) {
  const int32_t i = m_children.IndexOf(child);
  if (i < 0) return false;
  m_children.RemoveAt(static_cast<uint32_t>(i));
  if (child->m_pParent == this) child->m_pParent = nullptr;
  return true;
}

void S3DScene::Space::DetachAllChildren() {
  for (uint32_t i = 0; i < m_children.GetLength(); ++i)
    if (m_children[i]->m_pParent == this) m_children[i]->m_pParent = nullptr;
  m_children.Clear();
}

S3DScene::~S3DScene() = default;

bool S3DScene::GetBoundingSphere(S3DVector&, double&) { return false; }
bool S3DScene::IsTouchingSphere(const S3DVector&, float, S3DColliderHitInfo&) { return false; }
bool S3DScene::IsHitAgainstSphere(const S3DVector&, float, S3DColliderHitInfo&) { return false; }
bool S3DScene::IsSegmentCrossing(const S3DVector&, const S3DVector&, float, S3DColliderHitInfo&) { return false; }

S3DScene* S3DScene::Space::GetScene() const {
  const Space* s = this;
  while (s->m_pParent) s = s->m_pParent;  // parent links never close a loop
  return s->m_pScene;
}

S3DScene::Item::~Item() = default;

void S3DScene::Item::OnTimer(TimerContext*, uint32_t) {}

void S3DScene::Item::OnUpdate() {}

}  // namespace MirelGL
