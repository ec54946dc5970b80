// The model import: a model (S3DModelBuffer) turned into editable content
// of a composition under a parent space. Bones become bone spaces, physics
// parameter sets bone physics material items in "phys_params", markers
// marker items (in their bone's space, else in "markers"), and each mesh a
// mesh-editor item in "meshs" with its extra vertex attributes as layers
// "ex_attr%d" and its bone weights as bone weight layers.
//
// Rules that hold throughout:
// - The model is only read. A mesh whose vertex range passes the model's
//   position or normal pool is skipped, and triangles with a corner at or
//   past the mesh's vertex count are dropped.
// - Morph modifiers take the morph record's positions, normals, texture
//   coordinates and colours as they are (what the bake wrote), and only
//   when the record has as many vertices as the patch has points.
// - A mesh's bone weights are read from the bones' own mesh bindings
//   (matrix and weight map), which the model keeps whether or not its
//   skinning has been rebuilt.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"

namespace MirelGL {

class S3DModelBoneSpace;
class S3DModelBuffer;
class S3DMeshEditorSerializer;

class S3DModelImporter {
 public:
  using SpaceSerializer = S3DSceneComposer::SpaceSerializer;
  using ItemSerializer = S3DSceneComposer::ItemSerializer;

  S3DModelImporter(S3DSceneComposer::Composition& composition, S3DModelBuffer& model);

  void ImportModel(SpaceSerializer& parent, uint32_t options);
  // Registers object under parent with a unique name; false for an object
  // that is neither a space nor an item (not added, still the caller's).
  bool AddToComposition(SpaceSerializer& parent, const char16_t* name, ItemSerializer* object);
  void ImportBones(SpaceSerializer& parent, S3DModelBoneSpace& bone, int depth = 0);
  void ImportPhysicsMaterials(SpaceSerializer& space);
  void ImportMarkers(SpaceSerializer& space);
  void ImportMeshes(SpaceSerializer& space);
  // False when the mesh cannot be read (no item is made for it).
  bool LoadMeshPatch(S3DMeshEditorSerializer& item, uint32_t mesh);
  bool LoadBoneWeights(S3DMeshEditorSerializer& item, uint32_t mesh);
  // A morph modifier per morph target name of the mesh that the model
  // holds, its target the item's mesh with one layer "morph_mask".
  void LoadMorphTargets(S3DMeshEditorSerializer& item, uint32_t mesh);

  // Model bone name -> name of its bone space.
  const std::map<std::u16string, std::u16string>& BoneNames() const { return m_boneNames; }

 private:
  S3DSceneComposer::Composition& m_composition;
  S3DModelBuffer& m_model;
  std::map<std::u16string, std::u16string> m_boneNames;
};

// The whole import under parent.
void ImportModel(S3DSceneComposer::Composition& composition, S3DSceneComposer::SpaceSerializer& parent,
                 S3DModelBuffer& model, uint32_t options);

}  // namespace MirelGL
