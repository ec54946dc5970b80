// The bounding-sphere tree of S3DCollision: incremental insertion, batch
// builds by pair merging, refits and validation. Walks are loops with an
// explicit stack: one point inserted many times makes a tree as deep as
// half the entries.
#include <algorithm>
#include <cmath>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "system/s_critical_section.h"

namespace MirelGL {

namespace {

double Distance(const S3DVector& a, const S3DVector& b) { return (b - a).Length(); }

// Merges sphere (q, l) into (p, c): hi/lo along the line of centres,
// enlarged by 0.01 %.
void MergeSphere(S3DVector& p, double& c, const S3DVector& q, double l) {
  // Positions are measured from p along the line to q. With c = 1, h = 4, l = 2: hi = 6, lo = -1,
  // so p moves 2.5 towards q and c becomes 7 * 0.50005 = 3.50035. If q lies inside p, hi = c and
  // lo = -c, and the centre stays.
  const S3DVector d = q - p;
  const double h = d.Length();
  const double hi = std::max(c, h + l);
  const double lo = std::min(-c, h - l);
  const double m = (hi + lo) / 2.0;
  // Concentric spheres have no line of centres; the centre stays and the division by zero is
  // avoided.
  if (h != 0.0) p = p + d * (m / h);
  c = (hi - lo) * 0.50005;
}

}  // namespace

S3DCollision::SphereNode* S3DCollision::NewNode() {
  // Carve can yield null, and NewNode passes it on; the callers check for it before linking
  // anything.
  auto* node = static_cast<SphereNode*>(Carve(sizeof(SphereNode)));
  if (node) *node = SphereNode{};
  return node;
}

void S3DCollision::RefitNode(SphereNode* node) {
  // Reads the spheres of the direct children and goes no deeper, so they must be right already:
  // refits run from the bottom up.
  bool empty = true;
  S3DVector p;
  double c = 0.0;
  if (node->pEntry) {
    node->pEntry->GetSetSphere(p, c);
    empty = false;
  }
  for (SphereNode* child : node->pChildren) {
    if (!child) continue;
    if (empty) {
      p = child->vCenter;
      c = child->fpRadius;
      empty = false;
    } else {
      MergeSphere(p, c, child->vCenter, child->fpRadius);
    }
  }
  node->vCenter = p;
  node->fpRadius = c;
}

void S3DCollision::RefitToRoot(SphereNode* node) {
  for (; node; node = node->pParent) RefitNode(node);
}

void S3DCollision::InsertEntry(MeshCollision* entry) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  SphereNode* node = NewNode();
  if (!node) return;
  node->pEntry = entry;
  entry->pLeafNode = node;
  const S3DVector local{entry->vLocalCenter.x, entry->vLocalCenter.y, entry->vLocalCenter.z};
  if (m_pCurrent) {
    node->vCenter = m_pCurrent->matrix * local + m_pCurrent->offset;
    const S3DMatrix& m = m_pCurrent->matrix;
    // The square root of this sum is at least the matrix's largest stretch, even for a shear that
    // shortens (1, 1, 1). For a pure rotation it is about 1.73, so the sphere is generous. It
    // steers where InsertNode puts the node; the refit afterwards works from the entry's own
    // sphere.
    double frobenius = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) frobenius += m.m[i][j] * m.m[i][j];
    // As the entry's own sphere: never below the largest stretch.
    node->fpRadius = double(entry->fpLocalRadius) *
                     std::max((m * S3DVector{1.0, 1.0, 1.0}).Length(), std::sqrt(frobenius));
  } else {
    node->vCenter = local;
    node->fpRadius = entry->fpLocalRadius;
  }
  if (m_nBatchDepth > 0) {
    // In a batch the node is parked in the pending list with its final sphere, and it enters the
    // tree at EndBatchBuild.
    RefitNode(node);
    m_pendingNodes.Add(node);
    return;
  }
  InsertNode(node);
}

void S3DCollision::ReplaceChild(SphereNode* parent, SphereNode* oldChild, SphereNode* newChild) {
  newChild->pParent = parent;
  if (!parent) {
    m_pRoot = newChild;
    return;
  }
  for (SphereNode*& slot : parent->pChildren)
    if (slot == oldChild) {
      slot = newChild;
      return;
    }
}

void S3DCollision::MakeSibling(SphereNode* q, SphereNode* node) {
  SphereNode* group = NewNode();
  if (!group) return;
  // Must run while q->pParent still names the old parent, since the links below overwrite it. If
  // no group node could be had, the tree is unchanged and node stays out of it.
  ReplaceChild(q->pParent, q, group);
  group->pChildren[0] = q;
  group->pChildren[1] = node;
  q->pParent = group;
  node->pParent = group;
}

// An occupied slot's child moves under node if node has a free place. A subtree from a batch may
// have both places taken, and then the two are joined under a new group. The callers refit
// afterwards.
void S3DCollision::PlaceAtSlot(SphereNode* q, int slot, SphereNode* node) {
  SphereNode* c = q->pChildren[slot];
  if (!c) {
    q->pChildren[slot] = node;
    node->pParent = q;
    return;
  }
  for (SphereNode*& free : node->pChildren) {
    if (free) continue;
    free = c;
    c->pParent = node;
    q->pChildren[slot] = node;
    node->pParent = q;
    return;
  }
  MakeSibling(c, node);
}

void S3DCollision::InsertNode(SphereNode* node) {
  node->pParent = nullptr;
  if (!m_pRoot) {
    m_pRoot = node;
    return;
  }
  const double a = node->fpRadius;
  SphereNode* q = m_pRoot;
  for (;;) {
    int nearest = -1;
    double best = 1e8;
    bool nearestEncloses = false;
    for (int i = 0; i < 2; ++i) {
      SphereNode* child = q->pChildren[i];
      // A free place is taken at once, whatever the distance.
      if (!child) {
        q->pChildren[i] = node;
        node->pParent = q;
        RefitToRoot(node);
        return;
      }
      const double g = Distance(child->vCenter, node->vCenter);
      const double h = child->fpRadius;
      // The new sphere encloses the child's, so it goes above it: a = 5 with h = 1 and g = 3 gives
      // 5 > 4.
      if (a > h + g) {
        PlaceAtSlot(q, i, node);
        RefitToRoot(node);
        return;
      }
      if (g < best) {
        best = g;
        nearest = i;
        nearestEncloses = h > a + g;
      }
    }
    // Both children at 1e8 or more (or not a number): beside q.
    if (nearest < 0) {
      MakeSibling(q, node);
      RefitToRoot(node);
      return;
    }
    SphereNode* child = q->pChildren[nearest];
    // The child's sphere already holds the new one, so the search goes down without enlarging
    // anything on this level.
    if (nearestEncloses) {
      q = child;
      continue;
    }
    // Even the nearer child's centre is farther away than q's own radius, so node is joined beside
    // q rather than put under it.
    if (best > q->fpRadius) {
      MakeSibling(q, node);
      RefitToRoot(node);
      return;
    }
    if (a > child->fpRadius) {
      PlaceAtSlot(q, nearest, node);
      RefitToRoot(node);
      return;
    }
    q = child;
  }
}

// Works in rounds: sort by radius, join each node with its cheapest later partner, close the gaps,
// repeat until one root is left. A joined node is stored at p, behind the scan, so it is not
// joined again before the next round.
S3DCollision::SphereNode* S3DCollision::BuildByPairMerging(MSystem::SArray<SphereNode*>& list) {
  uint32_t n = list.GetLength();
  SphereNode** nodes = list.GetData();
  while (n > 1) {
    // Stable: equal radii keep their order, so the tree is the same on
    // every run.
    std::stable_sort(nodes, nodes + n,
                     [](const SphereNode* x, const SphereNode* y) { return x->fpRadius < y->fpRadius; });
    for (uint32_t p = 0; p < n; ++p) {
      SphereNode* q = nodes[p];
      if (!q) continue;
      int64_t partner = -1;
      double best = 1e10;
      for (uint32_t j = p + 1; j < n; ++j) {
        const SphereNode* b = nodes[j];
        if (!b) continue;
        // The list is sorted, so the radius sum only grows from here on, and a distance cannot be
        // negative: no later node can cost less than best.
        if (partner >= 0 && q->fpRadius + b->fpRadius > best) break;
        const double cost = Distance(q->vCenter, b->vCenter) + q->fpRadius + b->fpRadius;
        if (partner < 0 || cost < best) {
          partner = j;
          best = cost;
        }
      }
      if (partner < 0) break;
      SphereNode* b = nodes[partner];
      SphereNode* joined = nullptr;
      // A free child place in either node saves making a group node. b is offered first, being the
      // one with the larger or equal radius.
      for (int k = 0; k < 2 && !joined; ++k) {
        if (!b->pChildren[k]) {
          b->pChildren[k] = q;
          q->pParent = b;
          joined = b;
        } else if (!q->pChildren[k]) {
          q->pChildren[k] = b;
          b->pParent = q;
          joined = q;
        }
      }
      if (!joined) {
        joined = NewNode();
        if (!joined) return nodes[0];
        joined->pChildren[0] = q;
        joined->pChildren[1] = b;
        q->pParent = joined;
        b->pParent = joined;
      }
      joined->pParent = nullptr;
      RefitNode(joined);
      nodes[p] = joined;
      nodes[partner] = nullptr;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (nodes[i]) nodes[kept++] = nodes[i];
    n = kept;
  }
  list.SetLength(n);
  return n ? nodes[0] : nullptr;
}

void S3DCollision::BeginBatchBuild() {
  if (IsQueriedOnThisThread()) return;  // as its EndBatchBuild
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Begins may nest; the outermost one alone empties the pending list, so an inner begin keeps
  // what was already gathered.
  if (m_nBatchDepth++ == 0) m_pendingNodes.Clear();
}

void S3DCollision::EndBatchBuild() {
  if (IsQueriedOnThisThread()) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Without a matching begin the depth goes negative and nothing builds.
  if (m_nBatchDepth-- != 1) return;
  SphereNode* subtree = BuildByPairMerging(m_pendingNodes);
  m_pendingNodes.Clear();
  if (subtree) InsertNode(subtree);
}

void S3DCollision::RebuildTree() {
  if (IsQueriedOnThisThread()) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MSystem::SArray<SphereNode*> carriers;
  MSystem::SArray<SphereNode*> stack;
  if (m_pRoot) stack.Add(m_pRoot);
  while (stack.GetLength()) {
    SphereNode* node = stack[stack.GetLength() - 1];
    stack.SetLength(stack.GetLength() - 1);
    if (node->pEntry) carriers.Add(node);
    // Child 1 is pushed first so that child 0 is popped first; this gives a fixed pre-order, which
    // the stable sort then keeps among equal radii.
    if (node->pChildren[1]) stack.Add(node->pChildren[1]);
    if (node->pChildren[0]) stack.Add(node->pChildren[0]);
  }
  for (uint32_t i = 0; i < carriers.GetLength(); ++i) {
    SphereNode* node = carriers[i];
    // Links are cut after the whole walk has finished, as the walk still needs them. With no
    // children left, RefitNode gives the node its entry's sphere alone.
    node->pParent = node->pChildren[0] = node->pChildren[1] = nullptr;
    RefitNode(node);
  }
  m_pRoot = BuildByPairMerging(carriers);
  if (m_pRoot) m_pRoot->pParent = nullptr;
}

bool S3DCollision::ValidateTree() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  MSystem::SArray<const SphereNode*> stack;
  if (m_pRoot) stack.Add(m_pRoot);
  while (stack.GetLength()) {
    const SphereNode* node = stack[stack.GetLength() - 1];
    stack.SetLength(stack.GetLength() - 1);
    // Allows 0.1 % for rounding: a node of radius 10 may be exceeded up to 10.01. The negated
    // comparisons below make a NaN fail the check.
    const double limit = 1.001 * node->fpRadius;
    if (const MeshCollision* e = node->pEntry) {
      // Dividing by fpScale turns the entry's local radius into set lengths, the reverse of what
      // the queries do with theirs.
      const double r = double(e->fpLocalRadius) / e->fpScale;
      if (!(Distance(node->vCenter, e->GetSetCenter()) + r <= limit)) return false;
    }
    for (const SphereNode* child : node->pChildren) {
      if (!child) continue;
      if (child->pParent != node) return false;
      if (!(Distance(node->vCenter, child->vCenter) + child->fpRadius <= limit)) return false;
      stack.Add(child);
    }
  }
  return true;
}

}  // namespace MirelGL
