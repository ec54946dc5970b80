// Cutting a triangle list into meshes: sub-meshes of vertex sets, parts
// deformed by few enough bones, and spatial clusters of triangles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/mgl_input_limits.h"

namespace MirelGL {

using MSystem::SArray;
using MSystem::SString;

namespace {

// Serves as "none" in several index arrays: a vertex left out of a sub-mesh, no seed chosen, a
// triangle without a cluster, a triangle without a sorted list. Real values in those arrays must
// stay below it.
constexpr uint32_t kDropped = 0xFFFFFFFFu;
// Compared without taking the absolute value, so a negative weight counts as absent here, for
// morph targets and bones alike.
constexpr float kPresent = 1e-8f;
// Above this many distance records a cluster split is refused.
constexpr uint64_t kMaxClusterRecords = uint64_t{1} << 26;

// The record's triangle count as far as its index list holds them.
uint32_t TrianglesOf(const S3DModelBuffer::PrimitiveRecord* record) {
  // Callers read 3 * triangles indices without another length test, so the smaller count has to
  // win: a record claiming 10 triangles with 27 indices yields 9.
  return std::min(record->countPrimitive, record->indices.GetLength() / 3);
}

// The record when it is a triangle list whose range lies in the pool.
S3DModelBuffer::PrimitiveRecord* ListAt(const S3DModelBuffer& model, uint32_t index, uint32_t pool) {
  // The index is tested before the cast to a signed number. The pointer is to the model's own
  // record, which stays in place while m_records grows, so the splitters keep it across
  // extractions.
  S3DModelBuffer::PrimitiveRecord* record =
      index < model.GetPrimitiveRecordCount() ? model.GetPrimitiveRecord(static_cast<int32_t>(index)) : nullptr;
  // The sum is made in 64 bits so that a large vertex count cannot wrap around and pass the test.
  // Normals are not checked here; ExtractSubMesh bounds them itself.
  if (!record || record->typePrimitive != primitiveTriangle || record->iFirstPosition < 0 ||
      uint64_t(record->iFirstPosition) + record->countVertex > pool)
    return nullptr;
  return record;
}

// The array's entries of the selected vertices, in order.
template <class T>
void Select(SArray<T>& a, const S3DBitArray& set, uint32_t selected) {
  // An empty array means the stream is not there, and it stays that way instead of becoming a
  // block of blank entries.
  if (a.GetLength() == 0) return;
  SArray<T> out;
  out.SetLength(selected);
  uint32_t j = 0;
  for (uint32_t i = 0; i < set.GetLength() && j < selected; ++i)
    if (set.Test(i)) {
      // j advances even when the array is too short to hold entry i, which keeps later entries at
      // their new vertex numbers. With vertices 1 and 3 selected, out[0] is a[1] and out[1] is
      // a[3].
      if (i < a.GetLength()) out[j] = a[i];
      ++j;
    }
  a = std::move(out);
}

}  // namespace

// Adds all three corners of each triangle that touches the set, in a single pass that works in
// place. The result therefore depends on list order: starting from {0}, the triangles
// (0,1,2),(2,3,4) give 0 to 4, while (2,3,4),(0,1,2) give only 0 to 2. It is not a full walk over
// connected triangles.
void S3DModelBuffer::GrowSetOverTriangles(S3DBitArray& set, const uint32_t* indices, uint32_t triangles) {
  if (!indices) return;
  for (uint32_t t = 0; t < triangles; ++t) {
    const uint32_t* v = indices + 3 * uint64_t{t};
    if (set.Test(v[0]) || set.Test(v[1]) || set.Test(v[2])) {
      set.Set(v[0]);
      set.Set(v[1]);
      set.Set(v[2]);
    }
  }
}

void S3DModelBuffer::GetMorphTargetTouchedSet(const MorphTarget& target, S3DBitArray& set) {
  // Callers reuse one set for several targets, so the length goes through zero to drop the bits of
  // the target before.
  set.SetLength(0);
  set.SetLength(target.countVertex);
  const uint32_t n = std::min(target.countVertex, target.weights.GetLength());
  for (uint32_t i = 0; i < n; ++i)
    if (target.weights[i] >= kPresent) set.Set(i);
}

// Tries the name as given, then the name with 1 to 9999 appended without a separator, as in
// "mesh", "mesh1", "mesh2". If all of them are taken the name comes back unchanged.
void S3DModelBuffer::MakeUniqueGroupName(SString& name) const {
  if (m_meshGroups.FindIndex(name.GetString()) < 0) return;
  for (uint32_t k = 1; k <= 9999; ++k) {
    SString candidate(name);
    char digits[8];
    int n = 0;
    // Digits come out lowest first and are appended from the back: 120 is stored as 0, 2, 1 and
    // written as "120".
    for (uint32_t v = k; v; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n) candidate.AppendChar(static_cast<char16_t>(digits[--n]));
    if (m_meshGroups.FindIndex(candidate.GetString()) < 0) {
      name = candidate;
      return;
    }
  }
}

// Copies the selected vertices to the end of the pools and makes a new record and a one-mesh group
// over them. Each refusal returns 1 before the model is changed. The source keeps its vertices and
// triangles, so a caller that wants a split deletes it afterwards; only morph targets are moved,
// and only with moveMorphs.
int32_t S3DModelBuffer::ExtractSubMesh(const char16_t* name, uint32_t index, const S3DBitArray& vertices,
                                       bool moveMorphs) {
  if (m_pReferenceModel) return 1;
  PrimitiveRecord* source = ListAt(*this, index, m_positions.GetLength());
  if (!source || vertices.GetLength() > source->countVertex) return 1;
  const uint32_t n = source->countVertex;
  const uint32_t f = static_cast<uint32_t>(source->iFirstPosition);
  // Old-to-new numbers of the selected vertices.
  SArray<uint32_t> map;
  if (!map.TryReserve(n)) return 1;
  map.SetLength(n);
  uint32_t selected = 0;
  // New numbers follow the old order, the same order Select uses, so positions, attributes and
  // deltas line up. Selecting 1, 3 and 4 of five vertices gives dropped, 0, dropped, 1, 2.
  for (uint32_t i = 0; i < n; ++i) map[i] = vertices.Test(i) ? selected++ : kDropped;
  if (selected == 0) return 1;  // a mesh of no vertices makes no device mesh
  const bool withNormals = source->iFirstNormal >= 0;
  // Both pools are tested before either grows, so a refusal cannot leave positions added without
  // their normals.
  if (uint64_t{m_positions.GetLength()} + selected > kMaxModelPoolEntries ||
      (withNormals && uint64_t{m_normals.GetLength()} + selected > kMaxModelPoolEntries))
    return 1;
  auto* record = new PrimitiveRecord;
  if (!record) return 1;
  record->pMaterial = source->pMaterial;
  record->typePrimitive = primitiveTriangle;
  record->countVertex = selected;
  record->iFirstPosition = static_cast<int32_t>(m_positions.GetLength());
  record->iFirstNormal = withNormals ? static_cast<int32_t>(m_normals.GetLength()) : -1;
  // The pools grow first; the source's range is read by index afterwards.
  const uint32_t p0 = m_positions.GetLength();
  m_positions.SetLength(p0 + selected);
  for (uint32_t i = 0; i < n; ++i)
    if (map[i] != kDropped) m_positions[p0 + map[i]] = m_positions[f + i];
  CommitPositions(p0, selected);
  if (withNormals) {
    const uint32_t n0 = m_normals.GetLength();
    const uint32_t fn = static_cast<uint32_t>(source->iFirstNormal);
    m_normals.SetLength(n0 + selected);
    // The normal range was not validated by ListAt, so each read is held below n0, the pool's
    // length before it grew. Without that bound a short range would read the entries being filled
    // here.
    for (uint32_t i = 0; i < n; ++i)
      if (map[i] != kDropped && uint64_t{fn} + i < n0) m_normals[n0 + map[i]] = m_normals[fn + i];
    CommitNormals(n0, selected);
  }
  S3DBitArray set = vertices;
  set.SetLength(n);
  // A stream is taken over only when it covers every source vertex; with a shorter one the new
  // mesh goes without that stream.
  if (source->uvs.GetLength() >= n) {
    record->uvs = source->uvs;
    Select(record->uvs, set, selected);
  }
  if (source->colors.GetLength() >= n) {
    record->colors = source->colors;
    Select(record->colors, set, selected);
  }
  // Each vertex owns per values of 4 bytes. With per = 3, old vertex 4 becoming new vertex 2
  // copies values 12 to 14 to places 6 to 8.
  if (const uint32_t per = source->countExtendAttribute;
      per && uint64_t{source->extendAttributes.GetLength()} >= uint64_t{per} * n) {
    record->countExtendAttribute = per;
    record->extendAttributes.SetLength(selected * per);
    for (uint32_t i = 0; i < n; ++i)
      if (map[i] != kDropped)
        std::memcpy(record->extendAttributes.GetData() + uint64_t{map[i]} * per,
                    source->extendAttributes.GetData() + uint64_t{i} * per, size_t{per} * 4);
  }
  // Triangles all of whose vertices are selected.
  auto take = [&](const SArray<uint32_t>& from, uint32_t triangles, SArray<uint32_t>& to) {
    uint32_t count = 0;
    for (uint32_t t = 0; t < triangles; ++t) {
      const uint32_t* v = from.GetData() + 3 * uint64_t{t};
      // This test must come before the map lookups, since the map has only n entries. A triangle
      // with an index outside the mesh is left out.
      if (v[0] >= n || v[1] >= n || v[2] >= n) continue;
      // One unselected corner is enough to lose the triangle, which is why the bone split grows
      // its sets over whole triangles before cutting.
      if (map[v[0]] == kDropped || map[v[1]] == kDropped || map[v[2]] == kDropped) continue;
      to.Add(map[v[0]]);
      to.Add(map[v[1]]);
      to.Add(map[v[2]]);
      ++count;
    }
    return count;
  };
  record->countPrimitive = take(source->indices, TrianglesOf(source), record->indices);
  // The four sub lists go through the same filter and map, so their indices refer to the new
  // vertex numbers too. Their stored counts are limited by the indices present, as TrianglesOf
  // does for the main list.
  for (int k = 0; k < 4; ++k)
    record->countSubList[k] =
        take(source->subIndices[k], std::min(source->countSubList[k], source->subIndices[k].GetLength() / 3),
             record->subIndices[k]);
  m_records.Add(record);
  const uint32_t iNew = m_records.GetLength() - 1;
  auto* group = new MeshGroup;
  group->iFirstMesh = iNew;
  group->countMesh = 1;
  TablesChanged();
  m_meshGroups.Insert(name ? name : u"", group);
  // Bones weighting the selection weight the new mesh the same.
  SArray<float> weights;
  // One buffer serves all bones. The map gives every number from 0 to selected - 1 exactly once,
  // so each bone overwrites the whole buffer and nothing of the previous bone remains.
  weights.SetLength(selected);
  for (uint32_t b = 0; b < m_bones.GetLength(); ++b) {
    S3DModelBoneSpace* bone = m_bones.GetValueAt(b);
    if (!bone) continue;
    bool bound = false;
    const SArray<S3DBoneMeshBinding>& bindings = bone->GetMeshBindings();
    for (uint32_t i = 0; i < bindings.GetLength() && !bound; ++i) bound = bindings[i].iMesh == int32_t(index);
    if (!bound) continue;
    bool weighted = false;
    for (uint32_t i = 0; i < n; ++i)
      if (map[i] != kDropped) {
        // Bone weights are addressed by position in the pool, not by vertex of the mesh: they are
        // read at f + i in the source range and written from p0 on.
        weights[map[i]] = bone->GetWeight(f + i);
        weighted = weighted || weights[map[i]] >= kPresent;
      }
    // A bone that is bound to the source but has no weight on the selection gets no binding to the
    // new mesh. This is what gives the parts of a bone split fewer bones than their source.
    if (!weighted) continue;
    // The bone's range is extended over the new vertices before the weights are written into it.
    bone->ExtendRange(p0, selected);
    bone->Write(p0, weights.GetData(), selected);
    bone->CopyBinding(static_cast<int32_t>(iNew), static_cast<int32_t>(index));
  }
  if (moveMorphs) {
    S3DBitArray touched;
    // j advances only when an entry stays, because RemoveAt moves the next name into the current
    // place.
    for (uint32_t j = 0; j < source->morphTargetNames.GetLength();) {
      const SString* morphName = source->morphTargetNames[j];
      MorphTarget* target = morphName ? m_morphTargets.Find(morphName->GetString()) : nullptr;
      if (target) GetMorphTargetTouchedSet(*target, touched);
      // One touched vertex inside the selection moves the whole target. Its deltas for vertices
      // outside the selection are then dropped by Select.
      if (!target || !touched.Intersects(set)) {
        ++j;
        continue;
      }
      Select(target->positionDeltas, set, selected);
      Select(target->normalDeltas, set, selected);
      Select(target->uvDeltas, set, selected);
      Select(target->colorDeltas, set, selected);
      Select(target->weights, set, selected);
      // The target now counts vertices in the new mesh's numbering, so its count has to change
      // together with its arrays.
      target->countVertex = selected;
      // The name is copied while its entry in the source list still exists; the next statement
      // removes that entry.
      record->morphTargetNames.Add(new SString(*morphName));
      source->morphTargetNames.RemoveAt(j);
    }
  }
  return 0;
}

// The list receives the name actually used, which may carry a number, and only when the extraction
// succeeded. SplitMeshByBones relies on this to find the name of its last part.
int32_t S3DModelBuffer::ExtractNamedSubMesh(NameList& names, uint32_t index, const char16_t* name,
                                            const S3DBitArray& vertices, bool moveMorphs) {
  SString unique(name ? name : u"");
  MakeUniqueGroupName(unique);
  const int32_t result = ExtractSubMesh(unique.GetString(), index, vertices, moveMorphs);
  if (result == 0) names.Add(new SString(unique));
  return result;
}

namespace {

// The name of the mesh's own one-mesh group, else "mesh".
SString BaseNameOf(const S3DModelBuffer& model, uint32_t index) {
  // The group is known only by its pointer, so the table is searched for the entry holding it to
  // get at the name. Without such a group the loop does not run.
  const S3DModelBuffer::MeshGroup* own = model.FindOwnSingleMeshGroup(static_cast<int32_t>(index));
  const auto& groups = model.GetMeshGroups();
  for (uint32_t g = 0; own && g < groups.GetLength(); ++g)
    if (groups.GetValueAt(g) == own) return SString(groups.GetTagAt(g));
  return SString(u"mesh");
}

// A possible placement of a triangle in a cluster. seed is a position in the list of seeds, which
// is also the cluster number, not the number of the seed's triangle.
struct ClusterRecord {
  double distance;
  uint32_t triangle;
  uint32_t seed;
};

}  // namespace

// Splits by distance between triangle centres into clusters of about trianglesPerPart. A mesh too
// small to split returns 0 with nothing changed and no names added; a size of zero returns 3.
int32_t S3DModelBuffer::SplitMeshIntoClusters(NameList& names, uint32_t index, uint32_t trianglesPerPart) {
  if (m_pReferenceModel) return 1;
  const PrimitiveRecord* record = ListAt(*this, index, m_positions.GetLength());
  if (!record) return 1;
  if (trianglesPerPart < 1) return 3;
  const uint32_t t = TrianglesOf(record);
  const uint64_t a = trianglesPerPart;
  // The count is about t / a plus one and a half, rounded down: 1000 triangles at 300 per part
  // give 1450 / 300 = 4, and 99 at 200 give 399 / 200 = 1, so no split. It is large enough that r
  // clusters of a triangles have room for all t.
  const uint64_t r = (uint64_t{t} + ((3 * a) >> 1)) / a;
  if (r <= 1) return 0;
  // Seeding and scanning both cost up to t * r distances, so the limit is on the work, not on a
  // table that gets allocated.
  if (uint64_t{t} * r > kMaxClusterRecords) return 1;
  const uint32_t n = record->countVertex;
  const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
  const uint32_t* indices = record->indices.GetData();
  struct Centroid {
    double x, y, z;
  };
  std::vector<Centroid> centroids(t);
  for (uint32_t i = 0; i < t; ++i) {
    Centroid c{0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = indices[3 * i + k];
      if (v >= n) continue;
      const S4DFloatVector& p = m_positions[f + v];
      c.x += p.x;
      c.y += p.y;
      c.z += p.z;
    }
    centroids[i] = Centroid{c.x / 3.0, c.y / 3.0, c.z / 3.0};
  }
  auto distance = [&](uint32_t i, uint32_t j) {
    const double dx = centroids[i].x - centroids[j].x, dy = centroids[i].y - centroids[j].y,
                 dz = centroids[i].z - centroids[j].z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  // Farthest-point seeds; each triangle keeps its distance to the nearest
  // seed found so far, so a round is one pass.
  std::vector<uint32_t> seeds{t >> 1};
  std::vector<uint8_t> isSeed(t, 0);
  std::vector<double> nearest(t, 1e99);
  isSeed[t >> 1] = 1;
  for (uint64_t round = 1; round < r; ++round) {
    const uint32_t last = seeds.back();
    // Starting from zero with a strict comparison means a triangle whose centre coincides with a
    // seed is never chosen. When only such triangles are left, the search ends with fewer seeds
    // than planned.
    double best = 0.0;
    uint32_t chosen = kDropped;
    for (uint32_t i = 0; i < t; ++i) {
      if (isSeed[i]) continue;
      // Only the newest seed needs measuring; the earlier ones are already in the stored minimum.
      nearest[i] = std::min(nearest[i], distance(i, last));
      if (nearest[i] > best) {
        best = nearest[i];
        chosen = i;
      }
    }
    if (chosen == kDropped) break;
    seeds.push_back(chosen);
    isSeed[chosen] = 1;
  }
  const uint32_t s = static_cast<uint32_t>(seeds.size());
  if (s < 2) return 0;
  // The records {distance, triangle, seed} are walked by ascending
  // distance, creation order (triangle, then seed) among equals: a triangle
  // in no cluster joins the record's cluster while it holds fewer than a
  // triangles. The walk is the same without making the T S records: a heap
  // holds each waiting triangle's next record, and a record whose cluster
  // was full when it came up is passed for good (clusters never shrink),
  // the triangle taking its next one. A triangle passed over often gets its
  // records sorted once.
  auto recordDistance = [&](uint32_t i, uint32_t k) {
    // A position that is not a number sorts last (NaN has no order).
    const double d = distance(i, seeds[k]);
    return std::isnan(d) ? HUGE_VAL : d;
  };
  // Ties are settled by triangle and then by seed, so no two different records compare equal and
  // the clusters do not depend on how the heap or the sort arranges equal distances.
  auto before = [](const ClusterRecord& x, const ClusterRecord& y) {
    if (x.distance != y.distance) return x.distance < y.distance;
    return x.triangle != y.triangle ? x.triangle < y.triangle : x.seed < y.seed;
  };
  // The triangle's first record after `after` (or its first at all).
  auto next = [&](uint32_t i, const ClusterRecord* after, ClusterRecord& out) {
    bool found = false;
    for (uint32_t k = 0; k < s; ++k) {
      const ClusterRecord c{recordDistance(i, k), i, k};
      if (after && !before(*after, c)) continue;
      if (!found || before(c, out)) out = c;
      found = true;
    }
    return found;
  };
  constexpr uint32_t kScansBeforeSorting = 8;
  // Cluster sizes start at 1 because each seed already belongs to its own cluster. passed has two
  // uses: the number of times a triangle was turned away, and, once its list is sorted, its
  // position in that list.
  std::vector<uint32_t> clusterOf(t, kDropped), size(s, 1), nearestSeed(t, 0), passed(t, 0), sortedAt(t, kDropped);
  std::vector<std::vector<ClusterRecord>> sorted;
  for (uint32_t k = 0; k < s; ++k) clusterOf[seeds[k]] = k;
  // The standard heap keeps the largest element on top, so the order is reversed to bring up the
  // nearest record.
  auto later = [&](const ClusterRecord& x, const ClusterRecord& y) { return before(y, x); };
  std::vector<ClusterRecord> heap;
  heap.reserve(t - s);
  for (uint32_t i = 0; i < t; ++i) {
    if (isSeed[i]) continue;
    ClusterRecord first;
    // There are at least two seeds at this point, so a first record is always found.
    next(i, nullptr, first);
    nearestSeed[i] = first.seed;
    heap.push_back(first);
  }
  std::make_heap(heap.begin(), heap.end(), later);
  // Every turn either places a triangle or moves it to a strictly later record, so the loop ends.
  // With a = 2, a seed accepts one more triangle, and the next one that wanted it goes back into
  // the heap with its second-nearest seed.
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const ClusterRecord c = heap.back();
    heap.pop_back();
    if (size[c.seed] < a) {
      clusterOf[c.triangle] = c.seed;
      ++size[c.seed];
      continue;
    }
    ClusterRecord following;
    bool found;
    if (sortedAt[c.triangle] != kDropped) {
      std::vector<ClusterRecord>& list = sorted[sortedAt[c.triangle]];
      found = ++passed[c.triangle] < list.size();
      if (found) following = list[passed[c.triangle]];
    } else if (++passed[c.triangle] > kScansBeforeSorting) {
      std::vector<ClusterRecord> list;
      list.reserve(s);
      for (uint32_t k = 0; k < s; ++k) list.push_back(ClusterRecord{recordDistance(c.triangle, k), c.triangle, k});
      std::sort(list.begin(), list.end(), before);
      // Finds the first record after c, passing c itself and everything before it, so that the
      // sorted list continues exactly where the scans stopped.
      uint32_t at = 0;
      while (at < list.size() && !before(c, list[at])) ++at;
      passed[c.triangle] = at;
      found = at < list.size();
      if (found) following = list[at];
      sortedAt[c.triangle] = static_cast<uint32_t>(sorted.size());
      sorted.push_back(std::move(list));
    } else {
      found = next(c.triangle, &c, following);
    }
    if (found) {
      heap.push_back(following);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  sorted.clear();
  sorted.shrink_to_fit();
  // Fewer seeds than planned can leave triangles over: each joins the
  // nearest seed's cluster rather than being lost.
  for (uint32_t i = 0; i < t; ++i)
    if (clusterOf[i] == kDropped) clusterOf[i] = nearestSeed[i];
  const SString base = BaseNameOf(*this, index);
  // A vertex used by several clusters is set in each of their sets, so every part gets its own
  // copy of it.
  std::vector<S3DBitArray> sets(s);
  for (S3DBitArray& set : sets) set.SetLength(n);
  for (uint32_t i = 0; i < t; ++i)
    for (int k = 0; k < 3; ++k) sets[clusterOf[i]].Set(indices[3 * i + k]);
  // Parts named as MakeUniqueGroupName would, without searching the
  // numbers again for every part: names are only added here, so every
  // number below the one the last part took is still taken.
  uint32_t nextNumber = 1;
  for (uint32_t k = 0; k < s; ++k) {
    SString unique(base);
    uint32_t number = 0;
    // The source's group still exists during the loop, so a mesh in its own group "rock" is split
    // into "rock1", "rock2" and so on. When the base name is free, the first part takes it without
    // a number.
    if (m_meshGroups.FindIndex(base.GetString()) >= 0)
      for (uint32_t j = nextNumber; j <= 9999 && !number; ++j) {
        SString candidate(base);
        char digits[8];
        int d = 0;
        for (uint32_t value = j; value; value /= 10) digits[d++] = static_cast<char>('0' + value % 10);
        while (d) candidate.AppendChar(static_cast<char16_t>(digits[--d]));
        if (m_meshGroups.FindIndex(candidate.GetString()) < 0) {
          unique = candidate;
          number = j;
        }
      }
    if (ExtractSubMesh(unique.GetString(), index, sets[k], false) != 0) continue;
    names.Add(new SString(unique));
    if (number) nextNumber = number + 1;
  }
  // Deleted only after the loop, since every extraction reads the source's vertices and indices.
  DeleteMesh(index);
  Rebuild();
  return 0;
}

// Collects the vertices of one bone after another, children before parents, and cuts a part off
// when the next bone would bring the set over maxBones. What is left, including vertices touched
// by morph targets, becomes the remainder. The end test below takes any entry in names as a part,
// so the list must come in empty.
int32_t S3DModelBuffer::SplitMeshByBones(NameList& names, uint32_t index, const SplitByBonesParameters& parameters) {
  if (m_pReferenceModel) return 1;
  PrimitiveRecord* record = ListAt(*this, index, m_positions.GetLength());
  if (!record) return 1;
  if (parameters.maxBones < 2) return 3;
  const uint32_t n = record->countVertex;
  const uint32_t f = static_cast<uint32_t>(record->iFirstPosition);
  const int32_t mesh = static_cast<int32_t>(index);
  auto boundHere = [mesh](const S3DModelBoneSpace* bone) {
    const SArray<S3DBoneMeshBinding>& bindings = bone->GetMeshBindings();
    for (uint32_t i = 0; i < bindings.GetLength(); ++i)
      if (bindings[i].iMesh == mesh) return true;
    return false;
  };
  uint32_t bound = 0;
  m_rootBone.ForEachBone([&](const S3DModelBoneSpace* bone) { bound += boundHere(bone) ? 1 : 0; });
  if (n <= parameters.minVertices || bound <= parameters.maxBones) return 0;
  const uint32_t* indices = record->indices.GetData();
  const uint32_t t = TrianglesOf(record);
  // Vertices morph targets touch stay in the remainder.
  S3DBitArray fixed, touched;
  // Holds the vertices no further part may claim: those of morph targets at first, then those of
  // each part as it is cut.
  fixed.SetLength(n);
  for (uint32_t j = 0; j < record->morphTargetNames.GetLength(); ++j) {
    const SString* name = record->morphTargetNames[j];
    const MorphTarget* target = name ? m_morphTargets.Find(name->GetString()) : nullptr;
    if (!target) continue;
    GetMorphTargetTouchedSet(*target, touched);
    fixed.Or(touched);
  }
  GrowSetOverTriangles(fixed, indices, t);
  // The bones children first: a bone after all of its descendants.
  SArray<S3DModelBoneSpace*> order;
  {
    // A pre-order taking children last-first, reversed, is the post-order
    // taking them in order.
    SArray<S3DModelBoneSpace*> stack;
    // For a root with children A and B, where A has a child A1, the stack yields root, B, A, A1,
    // and the reversal gives A1, A, B, root.
    stack.Add(&m_rootBone);
    while (stack.GetLength()) {
      S3DModelBoneSpace* bone = stack[stack.GetLength() - 1];
      stack.SetLength(stack.GetLength() - 1);
      order.Add(bone);
      for (uint32_t c = 0; c < bone->GetChildBoneCount(); ++c) stack.Add(bone->GetChildBoneAt(c));
    }
    std::reverse(order.GetData(), order.GetData() + order.GetLength());
    stack.FreeStorage();
  }
  S3DBitArray accumulated, w, belongs, parts;
  accumulated.SetLength(n);
  parts.SetLength(n);
  const SString base = BaseNameOf(*this, index);
  for (uint32_t o = 0; o < order.GetLength(); ++o) {
    S3DModelBoneSpace* bone = order[o];
    if (!boundHere(bone)) continue;
    belongs.SetLength(0);
    belongs.SetLength(n);
    bone->MarkWeightedVertices(f, belongs);
    // w is a trial set of this bone together with what was collected. accumulated itself stays
    // untouched until the limits are tested, so a part can still be cut without this bone.
    w = belongs;
    w.Or(accumulated);
    w.AndNot(fixed);
    GrowSetOverTriangles(w, indices, t);
    const uint32_t bones = m_rootBone.CountWeightedBones(f, w);
    // Both limits must be reached. With maxBones 4 and minVertices 100, a trial of 5 bones on 60
    // vertices goes on collecting, while 5 bones on 150 vertices does not.
    if (bones > parameters.maxBones && w.CountOnes() >= parameters.minVertices) {
      if (!accumulated.IsAllZero()) {
        GrowSetOverTriangles(accumulated, indices, t);
        // The part is named after the bone that would have exceeded the limit, which gives names
        // such as "rock_arm".
        const MSystem::SStrSortElement* identity = GetBoneIdentityOf(bone);
        SString name(base);
        name += u"_";
        if (identity) name += identity->m_strTag;
        // The new vertices go to the end of the pool, so f, n and the source's indices stay valid
        // for the following bones. Morph targets stay with the source until the remainder takes
        // them.
        ExtractNamedSubMesh(names, index, name.GetString(), accumulated, false);
        parts.Or(accumulated);
        fixed.Or(accumulated);
        accumulated.Clear();
      } else {
        // With nothing collected there is no part to cut, so the bone's own free vertices start
        // the next set.
        accumulated = belongs;
        accumulated.AndNot(fixed);
      }
      continue;
    }
    accumulated = w;
  }
  order.FreeStorage();
  if (names.GetLength() == 0) return 0;
  // The remainder: what no part took, with the morph targets.
  S3DBitArray remainder = parts;
  remainder.Invert();
  // Triangles lying across the border of a part were not taken by it. Growing the remainder brings
  // in their missing corners, so vertices on the border exist in both meshes.
  GrowSetOverTriangles(remainder, indices, t);
  const uint32_t before = names.GetLength();
  if (ExtractNamedSubMesh(names, index, base.GetString(), remainder, true) == 0 && names.GetLength() > before) {
    const SString unique(*names[names.GetLength() - 1]);
    DeleteMesh(index);
    // While the source existed its name was taken, so the remainder of "rock" may have been made
    // as "rock1". With the source deleted it can take the plain name, and the list is changed only
    // if the renaming succeeded.
    if (unique.Compare(base) != 0 && RenameMeshGroup(unique.GetString(), base.GetString()) == 0)
      names.SetAt(names.GetLength() - 1, new SString(base));
  }
  UpdateBoneWeightRanges();
  Rebuild();
  return 0;
}

}  // namespace MirelGL
