// The glTF importer: construction, the load flow and the text conversion.
// The conversion steps are in s3d_model_gltf_materials.cpp,
// s3d_model_gltf_nodes.cpp, s3d_model_gltf_meshes.cpp,
// s3d_model_gltf_skins.cpp, s3d_model_gltf_vrm.cpp and
// s3d_model_gltf_animations.cpp.
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "system/s_byte_buffer.h"
#include "zsl/zsl_codepage.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DModelGLTFImporter, "MirelGL::S3DModelGLTFImporter")

S3DModelGLTFImporter::NodeRecord::NodeRecord() {
  // Both matrices are zeroed by hand because ImportModel uses a default-constructed S4DMatrix as
  // the parent transform of the scene roots, which is not what an unfilled record should hold.
  for (auto& row : globalMatrix.m)
    for (double& v : row) v = 0.0;
  for (auto& row : localMatrix.m)
    for (double& v : row) v = 0.0;
}

S3DModelGLTFImporter::NodeRecord::~NodeRecord() { morphWeights.FreeStorage(); }

S3DModelGLTFImporter::S3DModelGLTFImporter() : m_pDocument(new S3DGLTFDocument) {
  m_matC = S3DMatrix(1.0, -1.0, -1.0);
  // m_matD is the diagonal (1, -1, -1, 1), a half turn about the x axis: the point (1, 2, 3)
  // becomes (1, -2, -3). Applying it twice gives the identity, so the inverse stored below has the
  // same values.
  m_matD.SetIdentity();
  m_matD.m[1][1] = -1.0f;
  m_matD.m[2][2] = -1.0f;
  m_matInverseD.SetInverse(m_matD);
}

S3DModelGLTFImporter::~S3DModelGLTFImporter() {
  ClearTables();
  delete m_pDocument;
}

// Tables that point into others go first: animation channels and mesh owners refer to node
// records, and texture records refer to image entries. The document, m_fLoaded and m_pModel are
// kept, so one loaded document can be imported more than once.
void S3DModelGLTFImporter::ClearTables() {
  m_animations.RemoveAll();
  m_skinWeights.RemoveAll();
  m_meshNodes.FreeStorage();
  m_meshOwners.FreeStorage();
  m_boneRecords.FreeStorage();
  m_fBoneRecordsSorted = true;
  m_nodeRecords.RemoveAll();
  m_materialRecords.RemoveAll();
  delete m_pDefaultMaterial;
  m_pDefaultMaterial = nullptr;
  m_textureRecords.RemoveAll();
  m_imageEntries.RemoveAll();
  m_nDepth = 0;
  m_nVisits = 0;
  m_fBudgetReported = false;
}

// The extension is expected without its dot: "GLB" matches, ".glb" does not, and null gives false.
bool S3DModelGLTFImporter::IsSupportedExtension(const char16_t* extension) const {
  return extension && (MSystem::SString::CompareTextNoCase(extension, u"glb") == 0 ||
                       MSystem::SString::CompareTextNoCase(extension, u"vrm") == 0);
}

bool S3DModelGLTFImporter::IsSupportedMimeType(const char16_t* mimeType) const {
  return mimeType && MSystem::SString::CompareTextNoCase(mimeType, u"modle/gltf+binary") == 0;
}

void S3DModelGLTFImporter::OnReservedHook(void*, void*, void*) {}
void S3DModelGLTFImporter::OnImportError(const char16_t*) {}
void S3DModelGLTFImporter::OnImportWarning(const char16_t*) {}

namespace {

// Marks the importer busy for one load or import; a hook calling back in
// meanwhile is refused, since the document and tables are in use.
class BusyScope {
 public:
  // m_entered is initialised from the old flag before the body sets it, so just the outermost
  // scope sees false and enters.
  explicit BusyScope(bool& busy) : m_busy(busy), m_entered(!busy) { busy = true; }
  ~BusyScope() {
    // A refused inner scope must leave the flag set, or it would end the protection of the outer
    // call that is still running.
    if (m_entered) m_busy = false;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  bool Entered() const { return m_entered; }

 private:
  bool& m_busy;
  bool m_entered;
};

}  // namespace

// The pointer refers to m_failure's own text, so copy it before the next load replaces that text.
const char16_t* S3DModelGLTFImporter::GetFailureReason() const { return m_failure.GetString(); }

// The busy flag is tested here but not held: LoadGLBFromMemory and ImportModel each take their own
// BusyScope, and an outer one would make both refuse.
int32_t S3DModelGLTFImporter::ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) {
  if (!model || !file || m_fBusy) return 1;
  m_failure.FreeBuffer();
  // A seekable file says its size before anything is read.
  if (file->IsSeekable()) {
    const uint64_t length = file->GetLength(), position = file->GetPosition();
    // Testing length > position first keeps the unsigned subtraction from wrapping: length 10 at
    // position 12 would otherwise look like a huge remainder. Exactly maxFileBytes remaining is
    // still accepted.
    if (length > position && length - position > maxFileBytes) {
      m_failure = u"File too large.";
      OnImportError(u"File too large.");
      return 1;
    }
  }
  MSystem::SByteBuffer bytes;
  bytes.ReadFromFile(file, -1);
  const uint64_t length = bytes.GetLength();
  // This covers files that are not seekable, and it guarantees that the cast to 32 bits below
  // loses nothing.
  if (length > maxFileBytes) {
    m_failure = u"File too large.";
    OnImportError(u"File too large.");
    return 1;
  }
  int32_t result = LoadGLBFromMemory(bytes.GetData(), static_cast<uint32_t>(length));
  // The file bytes are released before the conversion to lower peak memory, so ImportModel must
  // work from the document alone.
  bytes.FreeStorage();
  if (result == 0) result = ImportModel(model);
  return result;
}

int32_t S3DModelGLTFImporter::LoadGLBFromMemory(const uint8_t* bytes, uint32_t length) {
  const BusyScope busy(m_fBusy);
  if (!busy.Entered()) return 1;
  std::string error, warning;
  // A failed parse also clears m_fLoaded, so ImportModel refuses to run until a later load
  // succeeds.
  m_fLoaded = m_pDocument->LoadBinary(bytes, length, error, warning);
  m_failure.FreeBuffer();
  if (!m_fLoaded) {
    // One line: the parser may end its texts with a line break.
    std::string line = error.empty() ? std::string("not parsed") : error;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Trailing breaks are already gone, so only inner ones become spaces: "a\nb\n" ends as "a b".
    std::replace(line.begin(), line.end(), '\n', ' ');
    m_failure = WideFromUTF8(line.data(), line.size());
  }
  // m_failure is set before the hooks run, so a hook can already read it. The hooks get the
  // unedited text, and a successful parse can report messages too.
  if (!error.empty()) OnImportError(WideFromUTF8(error.data(), error.size()).GetString());
  if (!warning.empty()) OnImportWarning(WideFromUTF8(warning.data(), warning.size()).GetString());
  return m_fLoaded ? 0 : 1;
}

int32_t S3DModelGLTFImporter::ImportModel(S3DModelBuffer* model) {
  const BusyScope busy(m_fBusy);
  if (!busy.Entered() || !m_fLoaded || !model) return 1;
  m_pModel = model;
  const tinygltf::Model& doc = m_pDocument->model;
  // The tables of an earlier import name another model's images, bones and
  // materials: each import starts from empty tables and a full budget.
  ClearTables();
  m_pDocument->StartImport();
  // The order follows the references: textures need image entries, materials need textures, and
  // the node walk needs materials for its meshes. The INT32_MAX bound keeps the index casts valid.
  for (size_t i = 0; i < doc.images.size() && i < INT32_MAX; ++i) ImportImage(int32_t(i), doc.images[i]);
  for (size_t i = 0; i < doc.textures.size() && i < INT32_MAX; ++i) ImportTexture(int32_t(i), doc.textures[i]);
  for (size_t i = 0; i < doc.materials.size() && i < INT32_MAX; ++i) ImportMaterial(int32_t(i), doc.materials[i]);

  // A negative defaultScene means none was named, so scene 0 is used. An index past the list walks
  // no nodes, and the import still returns 0.
  const int64_t sceneIndex = doc.defaultScene < 0 ? 0 : doc.defaultScene;
  if (static_cast<uint64_t>(sceneIndex) < doc.scenes.size()) {
    const S4DMatrix identity;
    for (int node : doc.scenes[static_cast<size_t>(sceneIndex)].nodes) {
      if (node < 0 || static_cast<size_t>(node) >= doc.nodes.size()) continue;
      ImportNode(node, doc.nodes[static_cast<size_t>(node)], identity, &model->GetRootBone());
    }
  }
  // Sorting waits until the walk has added its bones and comes before the steps that look records
  // up by bone. std::less gives a total order for unrelated pointers, which the plain < operator
  // does not promise.
  std::sort(m_boneRecords.GetData(), m_boneRecords.GetData() + m_boneRecords.GetLength(),
            [](const BoneRecord& a, const BoneRecord& b) { return std::less<const void*>()(a.bone, b.bone); });
  m_fBoneRecordsSorted = true;

  S3DModelBoneSpace& root = model->GetRootBone();
  for (uint32_t i = 0; i < root.GetSpaceCount(); ++i)
    if (S3DModelBoneSpace* bone = S3DModelBoneSpace::AsBone(root.GetSpace(i))) FinishBoneSpace(bone);
  model->FinishBones();
  model->UpdateBoneMatrices();
  ImportVRM();
  // Animations come last because their channels write into node records and need the finished
  // bones.
  for (size_t i = 0; i < doc.animations.size() && i < maxAnimations; ++i) ImportAnimation(int32_t(i), doc.animations[i]);
  model->Flush();
  return 0;
}

// Nothing is put between the two parts, so text must bring its own separator.
void S3DModelGLTFImporter::ReportError(const MSystem::SString& name, const char16_t* text) {
  MSystem::SString message(name);
  message += text;
  OnImportError(message.GetString());
}

void S3DModelGLTFImporter::ReportWarning(const MSystem::SString& name, const char16_t* text) {
  MSystem::SString message(name);
  message += text;
  OnImportWarning(message.GetString());
}

// When the model has a reference model, that one is used in its place; the result is null only
// while no model has been set.
S3DModelBuffer* S3DModelGLTFImporter::TableModel() const {
  return m_pModel && m_pModel->GetReferenceModel() ? m_pModel->GetReferenceModel() : m_pModel;
}

MSystem::SString S3DModelGLTFImporter::WideFromUTF8(const char* text, size_t length) {
  MSystem::SString out;
  if (!text) return out;
  // The casts matter where char is signed, since a raw 0xEF byte would compare as negative. For
  // the bytes EF BB BF 41 00 42, the mark is skipped, the NUL is found at offset 1 and the result
  // is "A".
  if (length >= 3 && static_cast<uint8_t>(text[0]) == 0xEF && static_cast<uint8_t>(text[1]) == 0xBB &&
      static_cast<uint8_t>(text[2]) == 0xBF) {
    text += 3;
    length -= 3;
  }
  // The engine's names end at a NUL: a text is cut there, so that every
  // table and every lookup sees the same name.
  if (const void* nul = std::memchr(text, 0, length)) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  // SetUTF8 takes a signed 32-bit length, so longer text is cut rather than passed as a wrapped
  // value.
  if (length > INT32_MAX) length = INT32_MAX;
  out.SetUTF8(text, static_cast<int32_t>(length));
  return out;
}

}  // namespace MirelGL
