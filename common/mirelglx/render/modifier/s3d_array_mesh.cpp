// The copy step of the array modifier (s3d_array_mesh.h).
#include "common/mirelglx/render/modifier/s3d_array_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "common/mirelglx/render/modifier/s3d_modifier_math.h"
#include "common/mirelglx/render/modifier/s3d_point_welder.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

namespace {

using Patch = S3DMeshEditor::Patch;
using SeamList = S3DMeshEditor::SeamList;

inline float SquaredDistance(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

struct CellKey {
  int64_t x, y, z;
  bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct CellHash {
  size_t operator()(const CellKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// A cell index along one axis; far values share the end cells (still
// compared point by point there).
inline int64_t CellOf(float v, double h) {
  const double q = std::floor(static_cast<double>(v) / h);
  constexpr double kEnd = 4611686018427387904.0;  // 2^62
  if (!(q > -kEnd)) return q != q ? 0 : -(int64_t{1} << 62);
  if (q > kEnd) return int64_t{1} << 62;
  return static_cast<int64_t>(q);
}

// Exact-position key for gap 0: components so small that the difference of
// two of them may square to 0 in single precision share one key, every other
// component keys by its bits (+0 and -0 are small, so they are equal).
inline int64_t ExactOf(float v) {
  if (std::fabs(v) < 1.0e-14f) return 0;
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return int64_t{bits} + 1;
}

struct Transform {
  float m[9];
  float t[3];
  void Apply(const float* p, float* out) const {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + t[r];
  }
  void ApplyNormal(const float* n, float* out) const {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * n[0] + m[3 * r + 1] * n[1] + m[3 * r + 2] * n[2];
    ModifierMath::Normalize3(out);
  }
};

// (M, t) -> (S M diag(Z), S t + T).
Transform Step(const Transform& in, const float s[9], const float tStep[3], const float z[3]) {
  Transform out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      float v = s[3 * r] * in.m[c] + s[3 * r + 1] * in.m[3 + c] + s[3 * r + 2] * in.m[6 + c];
      out.m[3 * r + c] = v * z[c];
    }
    out.t[r] = s[3 * r] * in.t[0] + s[3 * r + 1] * in.t[1] + s[3 * r + 2] * in.t[2] + tStep[r];
  }
  return out;
}

// One anchor and the targets welded to it (source patch and point indices).
struct AnchorEntry {
  uint32_t patch, point;
  std::vector<std::pair<uint32_t, uint32_t>> targets;
};

void Weld(S3DMeshEditor& work, S3DPointWelder& welder, const std::vector<AnchorEntry>& anchors,
          uint32_t anchorOffset, uint32_t targetOffset, bool test, float gap) {
  for (const AnchorEntry& a : anchors) {
    Patch* ap = work.GetPatchAt(anchorOffset + a.patch);
    if (!ap || a.point >= ap->GetPointCount()) continue;
    float pos[3], nrm[3];
    std::memcpy(pos, ap->GetPosition(a.point), sizeof pos);
    std::memcpy(nrm, ap->GetNormal(a.point), sizeof nrm);
    S3DMeshEditor::PointSet set;
    set.Add(S3DMeshEditor::PatchPoint(ap, a.point));
    for (const auto& [i, k] : a.targets) {
      Patch* tp = work.GetPatchAt(targetOffset + i);
      if (!tp || k >= tp->GetPointCount()) continue;
      if (test && std::sqrt(SquaredDistance(tp->GetPosition(k), pos)) > gap) continue;
      tp->SetPosition(k, pos);
      tp->SetNormal(k, nrm);
      tp->SetFaceNormalsStale();
      set.AddUnique(S3DMeshEditor::PatchPoint(tp, k));
    }
    if (set.GetLength() > 1) {
      set.Sort();
      welder.Weld(set);
    }
  }
}

// The anchor search through a k-d tree over the anchors, for inputs the grid
// cannot split (a reach as large as the mesh, or many anchors in one cell):
// n log n work. A box is skipped only when every squared distance formed to
// it in single precision exceeds the best so far or the reach, so the result
// is the literal search's, ties included, with two exceptions that bound the
// work where the literal result is rounding noise: a box narrower than the
// rounding of its distance (1e-7 of it) counts as its first anchor, and a
// target stops after kMaxTests distance tests with the best found (nearest
// boxes first).
class AnchorTree {
 public:
  AnchorTree(const std::vector<float>& anchors, std::vector<uint32_t> ids) : a_(anchors), ids_(std::move(ids)) {
    if (!ids_.empty()) Build(0, static_cast<uint32_t>(ids_.size()));
  }

  template <class Pick>
  void Search(const float* x, const float& best, float g, Pick&& pick) const {
    if (nodes_.empty()) return;
    // Explicit stack: the depth is that of the tree (median splits).
    uint32_t stack[128];
    uint32_t top = 0, tests = 0;
    stack[top++] = 0;
    while (top > 0 && tests < kMaxTests) {
      const Node& n = nodes_[stack[--top]];
      const double bound = Bound(n, x);
      if (Skipped(bound, std::min(best, g))) continue;
      if (n.width * n.width < 1.0e-14 * bound) {
        pick(n.first);
        ++tests;
        continue;
      }
      if (n.left == 0) {
        for (uint32_t k = n.begin; k < n.end; ++k) pick(ids_[k]);
        tests += n.end - n.begin;
        continue;
      }
      // Nearer child last on the stack, so it is looked at first.
      const bool leftNear = Bound(nodes_[n.left], x) <= Bound(nodes_[n.right], x);
      stack[top++] = leftNear ? n.right : n.left;
      stack[top++] = leftNear ? n.left : n.right;
    }
  }

 private:
  struct Node {
    float lo[3], hi[3];
    double width;    // the box's diagonal
    uint32_t first;  // its smallest anchor id
    uint32_t begin, end, left = 0, right = 0;  // left 0: a leaf
  };
  static constexpr uint32_t kLeaf = 8;
  static constexpr uint32_t kMaxTests = 4096;

  // Squared distance from x to the box, in double.
  static double Bound(const Node& n, const float* x) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double v = x[i];
      const double d = v < n.lo[i] ? n.lo[i] - v : v > n.hi[i] ? v - n.hi[i] : 0.0;
      s += d * d;
    }
    return s;
  }
  // The single-precision distance (subtraction, squares and two sums, each
  // rounded once) is at least (1 - 2^-21) of the exact one, less a few
  // subnormal units; the margin is wider than both.
  static bool Skipped(double bound, float best) { return bound * (1.0 - 1.0e-6) - 1.0e-43 > static_cast<double>(best); }

  uint32_t Build(uint32_t begin, uint32_t end) {
    Node n;
    n.begin = begin;
    n.end = end;
    for (int i = 0; i < 3; ++i) n.lo[i] = n.hi[i] = a_[3 * size_t{ids_[begin]} + i];
    n.first = ids_[begin];
    for (uint32_t k = begin + 1; k < end; ++k) {
      n.first = std::min(n.first, ids_[k]);
      for (int i = 0; i < 3; ++i) {
        const float v = a_[3 * size_t{ids_[k]} + i];
        n.lo[i] = std::min(n.lo[i], v);
        n.hi[i] = std::max(n.hi[i], v);
      }
    }
    double w = 0.0;
    for (int i = 0; i < 3; ++i) w += (double(n.hi[i]) - n.lo[i]) * (double(n.hi[i]) - n.lo[i]);
    n.width = std::sqrt(w);
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(n);
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (double(n.hi[i]) - n.lo[i] > double(n.hi[axis]) - n.lo[axis]) axis = i;
    if (end - begin <= kLeaf || !(n.hi[axis] > n.lo[axis])) return index;
    const uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(ids_.begin() + begin, ids_.begin() + mid, ids_.begin() + end, [&](uint32_t l, uint32_t r) {
      const float vl = a_[3 * size_t{l} + axis], vr = a_[3 * size_t{r} + axis];
      return vl < vr || (vl == vr && l < r);
    });
    const uint32_t left = Build(begin, mid);
    const uint32_t right = Build(mid, end);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
  }

  const std::vector<float>& a_;
  std::vector<uint32_t> ids_;
  std::vector<Node> nodes_;
};

// More anchors than this in one cell send the search to the tree.
constexpr uint32_t kMaxCellAnchors = 64;

}  // namespace

void S3DArrayMesh::FindAnchors(const std::vector<float>& anchors, const std::vector<float>& targets, float g,
                               std::vector<int32_t>& out) {
  const size_t na = anchors.size() / 3, nt = targets.size() / 3;
  out.assign(nt, -1);
  if (!(g >= 0.0f) || na == 0) return;
  const float start = g + 1.0f;
  auto pick = [&](const float* x, uint32_t id, float& best, int32_t& bestId) {
    const float d = SquaredDistance(x, &anchors[3 * size_t{id}]);
    // The literal search keeps the first strict minimum in id order.
    if (d < best || (d == best && bestId >= 0 && int32_t(id) < bestId)) {
      best = d;
      bestId = static_cast<int32_t>(id);
    }
  };
  // The anchors that can be met: finite positions (a point that is no finite
  // position squares to no finite distance), of those at one and the same
  // position only the first, which every distance ties with the others in
  // its favour.
  std::vector<uint32_t> live;
  live.reserve(na);
  for (uint32_t a = 0; a < na; ++a) {
    const float* p = &anchors[3 * size_t{a}];
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) live.push_back(a);
  }
  {
    auto bits = [&](uint32_t id, int i) {
      uint32_t b;
      std::memcpy(&b, &anchors[3 * size_t{id} + i], sizeof b);
      return b;
    };
    auto same = [&](uint32_t l, uint32_t r) { return bits(l, 0) == bits(r, 0) && bits(l, 1) == bits(r, 1) && bits(l, 2) == bits(r, 2); };
    std::sort(live.begin(), live.end(), [&](uint32_t l, uint32_t r) {
      for (int i = 0; i < 3; ++i)
        if (bits(l, i) != bits(r, i)) return bits(l, i) < bits(r, i);
      return l < r;
    });
    live.erase(std::unique(live.begin(), live.end(), same), live.end());
  }
  auto byTree = [&]() {
    AnchorTree tree(anchors, std::move(live));
    for (size_t t = 0; t < nt; ++t) {
      const float* x = &targets[3 * t];
      if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) continue;
      float best = start;
      int32_t bestId = -1;
      tree.Search(x, best, g, [&](uint32_t id) { pick(x, id, best, bestId); });
      if (best <= g) out[t] = bestId;
    }
  };
  if (!std::isfinite(g)) return byTree();
  const bool exact = g == 0.0f;
  // Cells twice the reach: along each axis an anchor within reach of a
  // point lies in the point's cell or the neighbour on its nearer side, so
  // 8 cells are looked at rather than 27.
  const double h = 2.0 * std::max(std::sqrt(static_cast<double>(g)) * 1.01, 1.0e-20);
  auto key = [&](const float* p) {
    return exact ? CellKey{ExactOf(p[0]), ExactOf(p[1]), ExactOf(p[2])}
                 : CellKey{CellOf(p[0], h), CellOf(p[1], h), CellOf(p[2], h)};
  };
  // The first of the two cells along an axis: the nearer neighbour below
  // when the point lies in its cell's lower half.
  auto lower = [&](float v, int64_t cell) -> int64_t {
    const double q = static_cast<double>(v) / h - static_cast<double>(cell);
    return q < 0.5 ? cell - 1 : cell;
  };
  // Anchors by cell, each cell's ids ascending.
  std::vector<std::pair<CellKey, uint32_t>> keyed;
  keyed.reserve(live.size());
  for (uint32_t a : live) keyed.emplace_back(key(&anchors[3 * size_t{a}]), a);
  std::sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) {
    if (l.first.x != r.first.x) return l.first.x < r.first.x;
    if (l.first.y != r.first.y) return l.first.y < r.first.y;
    if (l.first.z != r.first.z) return l.first.z < r.first.z;
    return l.second < r.second;
  });
  std::unordered_map<CellKey, std::pair<uint32_t, uint32_t>, CellHash> cells;
  cells.reserve(keyed.size());
  for (uint32_t i = 0; i < keyed.size();) {
    uint32_t j = i + 1;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
    // A crowded cell would make the search quadratic.
    if (j - i > kMaxCellAnchors) return byTree();
    cells.emplace(keyed[i].first, std::make_pair(i, j));
    i = j;
  }
  const int span = exact ? 0 : 1;
  for (size_t t = 0; t < nt; ++t) {
    const float* x = &targets[3 * t];
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) continue;
    CellKey c = key(x);
    if (!exact) c = CellKey{lower(x[0], c.x), lower(x[1], c.y), lower(x[2], c.z)};
    float best = start;
    int32_t bestId = -1;
    for (int dx = 0; dx <= span; ++dx)
      for (int dy = 0; dy <= span; ++dy)
        for (int dz = 0; dz <= span; ++dz) {
          auto it = cells.find(CellKey{c.x + dx, c.y + dy, c.z + dz});
          if (it == cells.end()) continue;
          for (uint32_t k = it->second.first; k < it->second.second; ++k) pick(x, keyed[k].second, best, bestId);
        }
    if (best <= g) out[t] = bestId;
  }
}

uint32_t S3DArrayMesh::CopyCount(int32_t count, uint64_t points) {
  if (count <= 0) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), MeshLimits::kMaxArrayCount);
  if (points == 0) return static_cast<uint32_t>(n);
  return static_cast<uint32_t>(std::min<uint64_t>(n, std::max<uint64_t>(1, MeshLimits::kMaxPrimitiveVertices / points)));
}

uint64_t S3DArrayMesh::CountOutputPoints(const S3DMeshEditor& work, const S3DMeshEditor& source) const {
  // The rules of Apply: what is kept, and which mesh is copied how often.
  uint64_t kept = 0, copied = 0;
  for (uint32_t j = 0; j < work.GetPatchCount(); ++j)
    if (const Patch* p = work.GetPatchAt(j)) kept += p->GetPointCount();
  if (count <= 0) return kept;
  const S3DMeshEditor& src = copyOriginal ? source : work;
  for (uint32_t j = 0; j < src.GetPatchCount(); ++j) {
    const Patch* p = src.GetPatchAt(j);
    if (p && !(p->GetFlags() & Patch::PATCH_NO_COLLIDER)) copied += p->GetPointCount();
  }
  return (keepOriginal ? kept : 0) + uint64_t{CopyCount(count, copied)} * copied;
}

void S3DArrayMesh::Apply(S3DMeshEditor& work, const S3DMeshEditor& source) const {
  if (count <= 0) return;

  // 1. The source mesh, the seams to repeat and the patch map.
  S3DMeshEditor scratch;
  const S3DMeshEditor* src = &work;
  SeamList repeat;
  const meshedit::PatchList* map = nullptr;
  uint32_t sourceCount = 0;
  if (keepOriginal) {
    repeat.CopyFrom(work.GetSeams());
    map = &work.Patches();
    src = copyOriginal ? &source : &work;
  } else if (copyOriginal) {
    repeat.MergeSeams(source.GetSeams());
    map = &source.Patches();
    src = &source;
  } else {
    // The mesh as it stood, with its own seams repeated on every copy.
    scratch.CopyFrom(work);
    repeat.CopyFrom(scratch.GetSeams());
    map = &scratch.Patches();
    src = &scratch;
  }
  sourceCount = src->GetPatchCount();
  // The copies together hold no more points than one primitive can: past
  // that a slot could never be drawn, and the editor would take gigabytes.
  uint64_t points = 0;
  for (uint32_t j = 0; j < sourceCount; ++j) {
    const Patch* p = src->GetPatchAt(j);
    if (p && !(p->GetFlags() & Patch::PATCH_NO_COLLIDER)) points += p->GetPointCount();
  }
  const uint32_t n = CopyCount(count, points);
  if (!keepOriginal) {
    while (work.GetPatchCount() > 0) work.RemovePatchAt(0);
    work.SetModified();
  }
  // The map's patches as they are now: with keep_original they are the
  // working editor's own, which the copies are appended after.
  std::vector<const Patch*> mapped;
  for (uint32_t o = 0; o < map->GetLength(); ++o) mapped.push_back(map->GetAt(o));

  // 2, 3. Base transform and step.
  Transform base;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      base.m[3 * r + c] = static_cast<float>(rotation[3 * r + c]) * static_cast<float>(zoom[c]);
    base.t[r] = static_cast<float>(position[r]);
  }
  const double angle = rotAngle * 3.14159265358979323846 / 180.0;
  const float co = static_cast<float>(std::cos(angle)), si = static_cast<float>(std::sin(angle));
  float s[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (rotAxis == 0) {
    const float v[9] = {1, 0, 0, 0, co, si, 0, -si, co};
    std::memcpy(s, v, sizeof s);
  } else if (rotAxis == 1) {
    const float v[9] = {co, 0, si, 0, 1, 0, -si, 0, co};
    std::memcpy(s, v, sizeof s);
  } else if (rotAxis == 2) {
    const float v[9] = {co, -si, 0, si, co, 0, 0, 0, 1};
    std::memcpy(s, v, sizeof s);
  }
  float c3[3], tStep[3], z[3];
  for (int i = 0; i < 3; ++i) c3[i] = static_cast<float>(rotCenter[i]);
  for (int r = 0; r < 3; ++r)
    tStep[r] = c3[r] - (s[3 * r] * c3[0] + s[3 * r + 1] * c3[1] + s[3 * r + 2] * c3[2]) +
               static_cast<float>(moveDelta[r]);
  for (int i = 0; i < 3; ++i) z[i] = static_cast<float>(zoomDelta[i]);

  // 4. Candidates: which anchor of copy m-1 each point of copy m meets.
  std::vector<AnchorEntry> anchors;
  if (seamFlag && n > 1) {
    const Transform first = Step(base, s, tStep, z);
    std::vector<float> anchorXYZ, targetXYZ;
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    for (uint32_t j = 0; j < sourceCount; ++j) {
      const Patch* p = src->GetPatchAt(j);
      if (!p || (p->GetFlags() & Patch::PATCH_NO_COLLIDER)) continue;
      for (uint32_t d = 0; d < p->GetPointCount(); ++d) {
        float a[3], b[3];
        base.Apply(p->GetPosition(d), a);
        first.Apply(p->GetPosition(d), b);
        anchorXYZ.insert(anchorXYZ.end(), a, a + 3);
        targetXYZ.insert(targetXYZ.end(), b, b + 3);
        ids.emplace_back(j, d);
      }
    }
    const float g = static_cast<float>(seamGap * seamGap);
    std::vector<int32_t> found;
    FindAnchors(anchorXYZ, targetXYZ, g, found);
    // Anchors in (patch, point) order, each with its targets in order.
    std::vector<std::pair<int32_t, uint32_t>> byAnchor;
    for (uint32_t t = 0; t < found.size(); ++t)
      if (found[t] >= 0) byAnchor.emplace_back(found[t], t);
    std::stable_sort(byAnchor.begin(), byAnchor.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& [a, t] : byAnchor) {
      if (anchors.empty() || anchors.back().patch != ids[a].first || anchors.back().point != ids[a].second)
        anchors.push_back(AnchorEntry{ids[a].first, ids[a].second, {}});
      anchors.back().targets.push_back(ids[t]);
    }
  }

  // 5. The copies.
  const uint32_t f0 = work.GetPatchCount();
  const uint32_t layers = work.GetWeightLayerCount();
  const float gap = static_cast<float>(seamGap);
  Transform m = base;
  uint32_t previous = f0, last = f0;
  S3DPointWelder welder(work);
  for (uint32_t c = 0; c < n; ++c) {
    SeamList fresh;
    fresh.CopyFrom(repeat);
    const uint32_t fm = work.GetPatchCount();
    for (uint32_t o = 0; o < sourceCount; ++o) {
      const Patch* from = src->GetPatchAt(o);
      Patch* patch = new Patch(&work.GetSeams());
      patch->InsertWeightLayers(0, layers);
      const bool skipped = !from || (from->GetFlags() & Patch::PATCH_NO_COLLIDER);
      if (!skipped) patch->CopyFrom(*from);
      MSystem::SString name(from ? from->GetName() : MSystem::SString());
      name += u".";
      name += MSystem::SString(int64_t{c} + 1, 0, 10);
      patch->SetName(name);
      patch->SetModified();
      work.InsertPatchAt(work.GetPatchCount(), patch);
      if (o < mapped.size() && mapped[o]) {
        // An empty copy has none of the points the references name.
        if (skipped) fresh.RemovePatchPoints(mapped[o], 0, mapped[o]->GetPointCount());
        else fresh.ReplacePatch(mapped[o], patch);
      }
      if (skipped) continue;
      for (uint32_t k = 0; k < patch->GetPointCount(); ++k) {
        float p[3], nn[3];
        m.Apply(patch->GetPosition(k), p);
        m.ApplyNormal(patch->GetNormal(k), nn);
        patch->SetPosition(k, p);
        patch->SetNormal(k, nn);
      }
      patch->SetFaceNormalsStale();
    }
    welder.Merge(fresh);
    work.SetModified();
    if (seamFlag && c > 0) Weld(work, welder, anchors, previous, fm, false, gap);
    previous = last = fm;
    m = Step(m, s, tStep, z);
  }
  // 7. The last copy closes onto the first where they meet.
  if (seamFlag && n > 1) Weld(work, welder, anchors, last, f0, true, gap);
  welder.Flush();
}

}  // namespace MirelGL
