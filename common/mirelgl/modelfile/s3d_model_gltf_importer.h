// S3DModelGLTFImporter: the reader of glTF 2.0 models in their binary
// container (GLB and VRM files), row 3 of the loader registry.
//
// ReadModel parses the whole file into the importer's document, then
// converts it into the model: images into the texture library, textures
// into records of their image and size, materials, the default scene's
// node tree into bones, each mesh primitive into one model mesh with its
// mesh group and morph targets. Errors of single items go to
// OnImportError with the item's name in front and skip the item; only a
// file that cannot be parsed fails the read.
//
// Rules that always hold:
//  - the document's tables are indexed by glTF index; an index outside its
//    list is a missing item;
//  - every accessor is resolved through one checked reader before a byte
//    of it is read (its view inside its buffer, its elements inside the
//    view), and every index of a primitive is below its vertex count;
//  - the node walk never visits a node again on its own path and stops at
//    maxNodeDepth, so cyclic or very deep trees end;
//  - images, materials, bones and meshes handed to the model are the
//    model's; the importer frees only its own tables.
//
// The document type (tinygltf's) stays out of this header: it is held
// through one pointer to its wrapper, S3DGLTFDocument.
#pragma once
#include <cstdint>

#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "system/s_array.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace tinygltf {
class Value;
struct Animation;
struct Image;
struct Texture;
struct Material;
struct Mesh;
class Node;
struct Primitive;
}  // namespace tinygltf

namespace MirelGL {

class MGLImage;
class S3DMaterial;
class S3DCubicSpline;
class S3DModelBoneSpace;
class S3DModelPose;
struct S3DGLTFDocument;

class S3DModelGLTFImporter : public S3DModelLoaderInterface {
 public:
  using ZSLBaseClass = S3DModelLoaderInterface;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Files above this size are refused (the parser takes 32-bit lengths).
  static constexpr uint64_t maxFileBytes = 0x7FFFFFFF;
  // Deepest node path walked from a scene root.
  static constexpr uint32_t maxNodeDepth = 1024;

  struct ImageEntry {
    const char16_t* textureName = nullptr;  // the texture library's key
    MGLImage* image = nullptr;
  };
  // Flags from the sampler: 0x400 smoothing, 0x100 tiling.
  struct TextureRecord {
    ImageEntry* imageEntry = nullptr;
    uint32_t flags = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  struct MaterialRecord {
    S3DMaterial* material = nullptr;
    float baseWidth = 0.0f;
    float baseHeight = 0.0f;
  };
  // One glTF node: its matrices (glTF axes, row-major, translation in the
  // fourth column), bone, meshes and current transform.
  struct NodeRecord {
    NodeRecord();
    ~NodeRecord();
    NodeRecord(const NodeRecord&) = delete;
    NodeRecord& operator=(const NodeRecord&) = delete;

    S4DMatrix globalMatrix;
    S4DMatrix localMatrix;
    const tinygltf::Node* node = nullptr;
    S3DModelBoneSpace* bone = nullptr;
    int32_t firstMesh = -1;
    int32_t meshCount = 0;
    MSystem::SObjectArray<MSystem::SString> meshNames;
    double translation[3] = {0.0, 0.0, 0.0};
    double rotation[4] = {1.0, 0.0, 0.0, 0.0};  // w, x, y, z
    double scale[3] = {1.0, 1.0, 1.0};
    MSystem::SArray<float> morphWeights;
    // The rest transform the current one starts from in every animation.
    double restTranslation[3] = {0.0, 0.0, 0.0};
    double restRotation[4] = {1.0, 0.0, 0.0, 0.0};
    double restScale[3] = {1.0, 1.0, 1.0};
    uint32_t restGeneration = 0;  // the animation that reset it last
    int32_t nodeIndex = -1;
    // Set while the node is on the path being walked.
    bool onPath = false;
  };
  // One animated property of one node: its keys, with one curve per
  // component for the spline interpolations.
  struct AnimationChannel {
    AnimationChannel();
    ~AnimationChannel();
    AnimationChannel(const AnimationChannel&) = delete;
    AnimationChannel& operator=(const AnimationChannel&) = delete;

    NodeRecord* record = nullptr;
    int32_t path = 0;           // 1 translation, 2 rotation, 3 scale, 4 weights
    int32_t interpolation = 0;  // 0 linear, 1 step, 2 Catmull-Rom, 3 cubic
    uint32_t components = 1;
    MSystem::SArray<double> values;
    MSystem::SArray<double> times;
    double start = 0.0;
    double end = 0.0;
    MSystem::SObjectArray<S3DCubicSpline> curves;
    // The segment the last sample fell in; sample times only grow.
    uint32_t cursor = 0;
  };
  struct ChannelList {
    MSystem::SObjectArray<AnimationChannel> channels;
  };
  // Most blend shape poses and most collider markers one import makes, and
  // most animations it reads: the model's tables insert in sorted order,
  // so their number is bounded (avatars hold tens of each).
  static constexpr uint32_t maxVRMItems = 4096;
  static constexpr uint32_t maxAnimations = 4096;
  // Longest clip sampled, in seconds; longer clips are cut with a warning.
  static constexpr double maxAnimationSeconds = 3600.0;

  // The joints and weights read for one model mesh: four per vertex.
  struct SkinWeightRecord {
    MSystem::SArray<float> weights;
    MSystem::SArray<uint32_t> joints;
    // The mesh's kept morph targets, each by its index among the
    // primitive's targets in the file (a target without positions or that
    // failed is not kept), and the number of targets the file gives: the
    // file's weights are indexed by its own targets.
    MSystem::SArray<uint32_t> targetSources;
    uint32_t fileTargets = 0;
  };

  S3DModelGLTFImporter();
  ~S3DModelGLTFImporter() override;
  S3DModelGLTFImporter(const S3DModelGLTFImporter&) = delete;
  S3DModelGLTFImporter& operator=(const S3DModelGLTFImporter&) = delete;

  // "glb" and "vrm", ASCII case folded.
  bool IsSupportedExtension(const char16_t* extension) const override;
  // "modle/gltf+binary", ASCII case folded.
  bool IsSupportedMimeType(const char16_t* mimeType) const override;
  // The file to its end into memory, parsed, then imported: 0; 1 when the
  // file cannot be read, is larger than maxFileBytes or cannot be parsed,
  // and when called from a hook while the importer loads or imports.
  int32_t ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) override;
  // The parse's error text of the last failed ReadModel or
  // LoadGLBFromMemory ("not a glTF file", "truncated at byte N", "JSON error
  // at line L, column C: ..."), the empty text after a success.
  const char16_t* GetFailureReason() const override;
  // Reserved; never called by the importer.
  virtual void OnReservedHook(void* a, void* b, void* c);
  // Each message of the parse and of the conversion; nothing here.
  virtual void OnImportError(const char16_t* message);
  virtual void OnImportWarning(const char16_t* message);

  // The bytes parsed into the document: 0, or 1 after the parser's error
  // text went to OnImportError (its warning text then to OnImportWarning).
  int32_t LoadGLBFromMemory(const uint8_t* bytes, uint32_t length);
  // The document into model: 1 when nothing is loaded, else 0.
  int32_t ImportModel(S3DModelBuffer* model);

  // The conversion steps.
  int32_t ImportImage(int32_t index, const tinygltf::Image& image);
  int32_t ImportTexture(int32_t index, const tinygltf::Texture& texture);
  int32_t ImportMaterial(int32_t index, const tinygltf::Material& material);
  // A new material of the library and its record, or null when the
  // library refuses it.
  MaterialRecord* MakeMaterial(const tinygltf::Material& material);
  // The one default material of the document, made when a primitive
  // without material first needs it; null when it cannot be made.
  const MaterialRecord* DefaultMaterial();
  static uint32_t ColorFromFactor(const double* numbers, uint32_t count, uint32_t initial);
  int32_t ImportNode(int32_t index, const tinygltf::Node& node, const S4DMatrix& parent,
                     S3DModelBoneSpace* parentBone);
  static S4DMatrix NodeLocalMatrix(const tinygltf::Node& node);
  int32_t FinishBoneSpace(S3DModelBoneSpace* bone);
  NodeRecord* FindNodeRecordOfBone(const S3DModelBoneSpace* bone) const;
  // The skin of record's node bound to its joint bones: 0; 3 when the skin
  // has fewer inverse bind matrices than joints (or the document's budget
  // is spent); -1 when they are not FLOAT MAT4. Nothing is bound unless 0.
  int32_t ImportSkin(NodeRecord* record, int32_t nodeIndex);
  int32_t ImportMesh(int32_t index, const tinygltf::Node& node, const S4DMatrix& global);
  // Target names from the primitive's extras.targetNames, else from the
  // mesh's (where exporters write them), else generated.
  int32_t ImportMorphTargets(uint32_t mesh, const char16_t* name, const S3DFloatMatrix& m,
                             const tinygltf::Primitive& primitive, const tinygltf::Mesh* owner = nullptr);

  // The VRM 0.x extension: blend shapes into poses, spring bone groups
  // into bone physics, collider groups into sphere markers. 0; 3 when the
  // extension is not an object.
  int32_t ImportVRM();
  // 0, or 3 when the blend shape master is malformed or a group failed.
  int32_t ImportBlendShapes(const tinygltf::Value& extension);
  int32_t ImportBlendShapeBinds(S3DModelPose* pose, const tinygltf::Value& binds);
  int32_t ImportSpringBones(const tinygltf::Value& boneGroups);
  int32_t ImportColliders(const tinygltf::Value& colliderGroups);
  // The member's value when it is a finite number, else fallback.
  static double GetNumberMember(const tinygltf::Value& object, const char* key, double fallback);

  // One glTF animation sampled at the frame rate into a pose named after
  // it: 0, or 3 when a channel failed (it is then dropped).
  int32_t ImportAnimation(int32_t index, const tinygltf::Animation& animation);
  // The channel's value at t stored into its node record.
  void SampleChannel(AnimationChannel& channel, double t);
  // The record's transform and morph weights back to the file's rest
  // values (the node's weights, else its mesh's, else zeros).
  void ResetToRest(NodeRecord* record);
  // The values of an accessor of SCALAR to MAT4 elements, element after
  // element: FLOAT widened, DOUBLE copied, other component types as zeros.
  // false (out emptied) when it cannot be read.
  bool ReadKeyAccessor(int32_t accessor, MSystem::SArray<double>& out) const;
  const ChannelList* GetChannelList(const char16_t* name) const { return m_animations.Find(name); }

  // The checked readers of accessors: false (out emptied) when the
  // accessor is missing, does not lie in its buffer or has another form
  // than the one read. Vectors: FLOAT VEC3, or FLOAT VEC4 divided by a w
  // that is not 0, as (x, y, z, 0). Pairs: VEC2 and weights: VEC4, of
  // FLOAT or normalized UNSIGNED_BYTE / UNSIGNED_SHORT (decoded to 0 .. 1).
  // Joints: VEC4, indices: SCALAR, of the six integer types, zero-extended.
  bool ReadVectorAccessor(int32_t accessor, MSystem::SArray<S4DFloatVector>& out) const;
  bool ReadPairAccessor(int32_t accessor, MSystem::SArray<S2DFloatVector>& out) const;
  bool ReadWeightsAccessor(int32_t accessor, MSystem::SArray<float>& out) const;
  bool ReadJointsAccessor(int32_t accessor, MSystem::SArray<uint32_t>& out) const;
  bool ReadIndexAccessor(int32_t accessor, MSystem::SArray<uint32_t>& out) const;

  // glTF text (UTF-8, a leading byte-order mark skipped, cut at a NUL) as
  // wide text.
  static MSystem::SString WideFromUTF8(const char* text, size_t length);

  // What the steps made, for the later steps and for callers.
  bool IsLoaded() const { return m_fLoaded; }
  const S3DGLTFDocument* GetDocument() const { return m_pDocument; }
  uint32_t GetImageEntryCount() const { return m_imageEntries.GetLength(); }
  const ImageEntry* GetImageEntry(uint32_t i) const { return i < m_imageEntries.GetLength() ? m_imageEntries.GetAt(i) : nullptr; }
  const TextureRecord* GetTextureRecord(uint32_t i) const {
    return i < m_textureRecords.GetLength() ? m_textureRecords.GetAt(i) : nullptr;
  }
  const MaterialRecord* GetMaterialRecord(uint32_t i) const {
    return i < m_materialRecords.GetLength() ? m_materialRecords.GetAt(i) : nullptr;
  }
  NodeRecord* GetNodeRecord(uint32_t i) const { return i < m_nodeRecords.GetLength() ? m_nodeRecords.GetAt(i) : nullptr; }
  NodeRecord* GetMeshOwner(uint32_t i) const { return m_meshOwners.GetAt(i); }
  int32_t GetMeshNode(uint32_t i) const { return i < m_meshNodes.GetLength() ? m_meshNodes[i] : -1; }
  SkinWeightRecord* GetSkinWeightRecord(uint32_t i) const {
    return i < m_skinWeights.GetLength() ? m_skinWeights.GetAt(i) : nullptr;
  }
  uint32_t GetSkinWeightRecordCount() const { return m_skinWeights.GetLength(); }
  // The place among mesh's morph target names of the file's target
  // fileIndex, or -1 when that target was not kept.
  int32_t KeptMorphTarget(uint32_t mesh, uint32_t fileIndex) const {
    const SkinWeightRecord* record = GetSkinWeightRecord(mesh);
    if (!record) return -1;
    for (uint32_t k = 0; k < record->targetSources.GetLength(); ++k)
      if (record->targetSources[k] == fileIndex) return static_cast<int32_t>(k);
    return -1;
  }

 protected:
  // name + text to OnImportError.
  void ReportError(const MSystem::SString& name, const char16_t* text);
  // name + text to OnImportWarning.
  void ReportWarning(const MSystem::SString& name, const char16_t* text);
  // The model's data source, or the model.
  S3DModelBuffer* TableModel() const;
  // Every working table emptied (the model's objects stay the model's).
  void ClearTables();

  bool m_fLoaded = false;
  MSystem::SString m_failure;
  // Set while LoadGLBFromMemory or ImportModel runs: calls from the hooks
  // meanwhile return 1.
  bool m_fBusy = false;
  S3DGLTFDocument* m_pDocument = nullptr;
  S3DModelBuffer* m_pModel = nullptr;
  S3DMatrix m_matC;
  S4DFloatMatrix m_matD;
  S4DFloatMatrix m_matInverseD;
  double m_fpFrameRate = 60.0;
  MSystem::SObjectArray<ImageEntry> m_imageEntries;
  MSystem::SObjectArray<TextureRecord> m_textureRecords;
  MSystem::SObjectArray<MaterialRecord> m_materialRecords;
  MaterialRecord* m_pDefaultMaterial = nullptr;
  MSystem::SObjectArray<NodeRecord> m_nodeRecords;
  MSystem::SArray<NodeRecord*> m_meshOwners;
  MSystem::SArray<int32_t> m_meshNodes;
  MSystem::SObjectArray<SkinWeightRecord> m_skinWeights;
  MSystem::SStrSortObjectArray<ChannelList> m_animations;
  // Every bone made and its node record, sorted by bone when looked up.
  struct BoneRecord {
    const S3DModelBoneSpace* bone;
    NodeRecord* record;
  };
  MSystem::SArray<BoneRecord> m_boneRecords;
  bool m_fBoneRecordsSorted = true;
  // Nodes on the path the walk is in, and nodes visited in all.
  uint32_t m_nDepth = 0;
  uint64_t m_nVisits = 0;
  uint32_t m_nRestGeneration = 0;
  bool m_fBudgetReported = false;
};

}  // namespace MirelGL
