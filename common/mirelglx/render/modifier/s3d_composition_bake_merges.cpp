// The composition bake's merges after the walk: materials and meshes whose
// names share the ID after their first "@", meshes of one item and slot
// (with their names cut to their title part), all meshes of a material.
//
// Rules that hold throughout:
// - Groups are formed over a snapshot of the names in name order; the
//   model's own merges renumber meshes and drop the merged groups, so the
//   item mesh lists are renumbered here after each merge.
// - A merged group takes its ID as its name, or ID "." n (n = 1, 2, ...)
//   when that name is taken by another.
#include <algorithm>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/modifier/s3d_composition_bake.h"

namespace MirelGL {

using Baker = S3DCompositionBaker;

namespace {

// The text after the first "@", or empty without one.
std::u16string IdOf(const std::u16string& name) {
  const size_t at = name.find(u'@');
  return at == std::u16string::npos ? std::u16string() : name.substr(at + 1);
}

// The first free name of ID, ID.1, ID.2, ... (free: taken is false).
template <class Taken>
std::u16string FreeName(const std::u16string& id, Taken taken) {
  std::u16string name = id;
  for (uint32_t n = 1; taken(name) && n < 1000000; ++n) name = id + u"." + std::u16string(MSystem::SString(int64_t{n}, 0, 10).GetString());
  return name;
}

// Groups of two or more names sharing an ID, in name order.
std::vector<std::vector<std::u16string>> GroupById(const std::vector<std::u16string>& names) {
  std::vector<std::vector<std::u16string>> groups;
  std::vector<bool> used(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string id = IdOf(names[i]);
    if (used[i] || id.empty()) continue;
    std::vector<std::u16string> group{names[i]};
    for (size_t j = i + 1; j < names.size(); ++j)
      if (!used[j] && IdOf(names[j]) == id) {
        used[j] = true;
        group.push_back(names[j]);
      }
    if (group.size() >= 2) groups.push_back(group);
  }
  return groups;
}

std::vector<std::u16string> GroupNames(const S3DModelBuffer& model) {
  std::vector<std::u16string> names;
  const auto& groups = model.GetMeshGroups();
  for (uint32_t i = 0; i < groups.GetLength(); ++i) names.emplace_back(groups.GetTagAt(i).GetString());
  return names;
}

}  // namespace

void Baker::MergeMaterialsById() {
  S3DMaterialLibrary& library = m_model.GetMaterialLibrary();
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < library.GetMaterialCount(); ++i)
    if (const char16_t* name = library.GetMaterialIdentityAt(i)) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  for (const std::vector<std::u16string>& group : GroupById(names)) {
    std::vector<S3DMaterial*> materials;
    for (const std::u16string& name : group)
      if (S3DMaterial* m = library.GetMaterialAs(name.c_str(), true)) materials.push_back(m);
    if (materials.size() < 2) continue;
    const std::u16string id = IdOf(group[0]);
    const std::u16string front = id + u"_", back = id + u"_back_";
    if (m_model.MergeMaterialsIntoAtlas(materials.data(), uint32_t(materials.size()), front.c_str(), back.c_str()))
      continue;
    S3DMaterial* kept = materials[0];
    const char16_t* now = library.GetMaterialIdentityOf(kept);
    const std::u16string current = now ? now : u"";
    const std::u16string target = FreeName(id, [&](const std::u16string& n) {
      return n != current && library.GetMaterialAs(n.c_str(), true) != nullptr;
    });
    if (target != current) library.RenameMaterial(kept, target.c_str());
  }
}

bool Baker::MergeMeshList(std::vector<uint32_t> list) {
  if (list.size() < 2) return false;
  if (m_model.MergeMeshes(list.data(), uint32_t(list.size())) != 0) return false;
  // The merged meshes are gone: every later index moves down.
  std::vector<uint32_t> gone(list.begin() + 1, list.end());
  std::sort(gone.begin(), gone.end());
  auto renumber = [&](uint32_t index) {
    return index - uint32_t(std::lower_bound(gone.begin(), gone.end(), index) - gone.begin());
  };
  for (auto& [name, indices] : m_meshLists) {
    std::vector<uint32_t> kept;
    for (uint32_t index : indices)
      if (!std::binary_search(gone.begin(), gone.end(), index)) kept.push_back(renumber(index));
    indices = kept;
  }
  return true;
}

void Baker::MergeMeshesById() {
  for (const std::vector<std::u16string>& group : GroupById(GroupNames(m_model))) {
    std::vector<uint32_t> list;
    for (const std::u16string& name : group)
      if (const S3DModelBuffer::MeshGroup* g = m_model.GetMeshGroupAs(name.c_str()))
        for (uint32_t k = 0; k < g->countMesh; ++k) list.push_back(g->iFirstMesh + k);
    if (!MergeMeshList(list)) continue;
    const std::u16string id = IdOf(group[0]);
    const std::u16string target =
        FreeName(id, [&](const std::u16string& n) { return n != group[0] && m_model.GetMeshGroupAs(n.c_str()); });
    if (target != group[0]) m_model.RenameMeshGroup(group[0].c_str(), target.c_str());
  }
}

void Baker::MergeMeshesByMaterial() {
  // (1) Each item list (one item, one slot) becomes one mesh.
  std::vector<std::u16string> lists;
  for (const auto& [name, indices] : m_meshLists) lists.push_back(name);
  for (const std::u16string& name : lists) {
    std::vector<uint32_t> list = m_meshLists[name];
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    MergeMeshList(list);
  }
  // (2) Names cut to their title part where no old or placed name has it.
  const std::vector<std::u16string> old = GroupNames(m_model);
  std::vector<std::u16string> placed;
  auto taken = [&](const std::u16string& n) {
    return std::find(old.begin(), old.end(), n) != old.end() || std::find(placed.begin(), placed.end(), n) != placed.end();
  };
  for (const std::u16string& name : old) {
    const size_t slash = name.find_last_of(u"\\/");
    std::u16string title = slash == std::u16string::npos ? name : name.substr(slash + 1);
    const size_t dot = title.rfind(u'.');
    if (dot != std::u16string::npos) title.resize(dot);
    if (title != name && !title.empty() && !taken(title) && m_model.RenameMeshGroup(name.c_str(), title.c_str()) == 0)
      placed.push_back(title);
    else
      placed.push_back(name);
  }
}

void Baker::MergeMeshesOfEveryMaterial() {
  S3DMaterialLibrary& library = m_model.GetMaterialLibrary();
  for (int32_t i = 0; i < library.GetMaterialCount(); ++i)
    if (S3DMaterial* m = library.GetMaterialAt(i)) m_model.MergeMeshesOfMaterial(m);
}

}  // namespace MirelGL
