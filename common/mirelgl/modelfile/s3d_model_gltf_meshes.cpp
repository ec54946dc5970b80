// The glTF importer's meshes: the checked accessor readers, primitives
// into model meshes with their groups, and morph targets.
//
// Every accessor goes through mglResolveGLTFAccessor, which places all its
// elements inside its view and buffer; every index of a primitive is
// checked against its vertex count before the mesh is added.
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "common/mirelgl/render3d/mgl_vector_kernels.h"

namespace MirelGL {

namespace {

// Relies on the integer component types having consecutive values, with FLOAT just above
// UNSIGNED_INT.
bool IsIntegerType(int32_t componentType) {
  return componentType >= TINYGLTF_COMPONENT_TYPE_BYTE && componentType <= TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// The view of an accessor of one of the types, with a count an array can
// hold n units of per element, charged as n units of 16 bytes each.
bool Resolve(S3DGLTFDocument& doc, int32_t index, S3DGLTFAccessorView& view, uint32_t perElement) {
  // Resolves the accessor first, because the count tested and charged below comes from the view.
  if (!mglResolveGLTFAccessor(doc, index, view)) return false;
  // The division test runs first, so count * perElement fits 32 bits for the readers' array
  // lengths. With perElement 4, 1000 elements are charged 64000 bytes. The charge is made before a
  // reader checks the type, so a wrongly typed accessor also spends budget.
  return view.count <= UINT32_MAX / perElement && doc.Charge(view.count * perElement * 16);
}

// The attribute messages, by attribute name.
struct AttributeMessage {
  const char* attribute;
  const char16_t* message;
};
constexpr AttributeMessage kAttributeMessages[] = {
    {"POSITION", u"：頂点座標形式が不正です"},     {"NORMAL", u"：法線形式が不正です"},
    {"TEXCOORD_0", u"：UV座標形式が不正です"},     {"WEIGHTS_0", u"：ウェイトマップ形式が不正です"},
    {"JOINTS_0", u"：ジョイントマップ形式が不正です"},
};
// What a model mesh or morph target made counts against the decoding
// budget besides its vertices: its records, tables and names.
constexpr uint64_t kItemCost = 4096;

constexpr const char16_t* kMaterialMessage = u"：マテリアル情報が見つかりません";
constexpr const char16_t* kIndexMessage = u"：インデックス形式が不正です";
constexpr const char16_t* kModeMessage = u"：未対応のプリミティブモードです";

// Gives null for an unknown name. Callers ask only about attributes they read, and each of those
// has a row in the table.
const char16_t* MessageOf(const std::string& attribute) {
  for (const AttributeMessage& m : kAttributeMessages)
    if (attribute == m.attribute) return m.message;
  return nullptr;
}

// glTF modes to the engine's primitive types; -1 for a mode not drawn.
int32_t PrimitiveTypeOf(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS:
      return 0;
    case TINYGLTF_MODE_LINE:
      return 2;
    case -1:  // no "mode": triangles
    case TINYGLTF_MODE_TRIANGLES:
      return 4;
    case TINYGLTF_MODE_TRIANGLE_STRIP:
      return 5;
    default:
      return -1;
  }
}

void Turn(const S3DFloatMatrix& m, S4DFloatVector& v) {
  // Copied first because v is overwritten while the later rows still need the old values. No
  // translation is applied and w is left alone, so this suits directions as well as points.
  const float x = v.x, y = v.y, z = v.z;
  v.x = m.m[0][0] * x + m.m[0][1] * y + m.m[0][2] * z;
  v.y = m.m[1][0] * x + m.m[1][1] * y + m.m[1][2] * z;
  v.z = m.m[2][0] * x + m.m[2][1] * y + m.m[2][2] * z;
}

// Length 1; a zero vector stays.
void Normalize(S4DFloatVector& v) {
  // Squares are summed in double: a component of 1e30 would overflow to infinity if squared in
  // float.
  const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
  if (length > 0.0) {
    v.x = static_cast<float>(v.x / length);
    v.y = static_cast<float>(v.y / length);
    v.z = static_cast<float>(v.z / length);
  }
}

}  // namespace

// All the readers empty the output first and give it a length only after every check has passed. A
// failed read therefore leaves an empty array, and the callers' loops over it do nothing.
bool S3DModelGLTFImporter::ReadVectorAccessor(int32_t accessor, MSystem::SArray<S4DFloatVector>& out) const {
  out.SetLength(0);
  S3DGLTFAccessorView view;
  if (!Resolve(*m_pDocument, accessor, view, 1) || view.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT ||
      (view.type != TINYGLTF_TYPE_VEC3 && view.type != TINYGLTF_TYPE_VEC4))
    return false;
  const uint32_t n = static_cast<uint32_t>(view.count);
  // The reservation can fail and is tested, so a large count ends as a failed read before
  // SetLength.
  if (!out.TryReserve(n)) return false;
  out.SetLength(n);
  const bool homogeneous = view.type == TINYGLTF_TYPE_VEC4;
  for (uint32_t i = 0; i < n; ++i) {
    S4DFloatVector& v = out[i];
    v.x = view.Float(i, 0);
    v.y = view.Float(i, 1);
    v.z = view.Float(i, 2);
    v.w = 0.0f;
    if (homogeneous) {
      const float w = view.Float(i, 3);
      // A four-component element is taken as homogeneous: (2, 4, 6, 2) becomes (1, 2, 3). A zero w
      // is not divided by, and x, y and z stay as read.
      if (w != 0.0f) {
        v.x /= w;
        v.y /= w;
        v.z /= w;
      }
    }
  }
  return true;
}

bool S3DModelGLTFImporter::ReadPairAccessor(int32_t accessor, MSystem::SArray<S2DFloatVector>& out) const {
  out.SetLength(0);
  S3DGLTFAccessorView view;
  if (!Resolve(*m_pDocument, accessor, view, 1) || !view.IsRealOf(true, true) || view.type != TINYGLTF_TYPE_VEC2)
    return false;
  const uint32_t n = static_cast<uint32_t>(view.count);
  if (!out.TryReserve(n)) return false;
  out.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) {
    out[i].x = static_cast<float>(view.Real(i, 0));
    out[i].y = static_cast<float>(view.Real(i, 1));
  }
  return true;
}

// Flattens the elements into one array, four weights per vertex, so vertex v owns entries 4v to 4v
// + 3.
bool S3DModelGLTFImporter::ReadWeightsAccessor(int32_t accessor, MSystem::SArray<float>& out) const {
  out.SetLength(0);
  S3DGLTFAccessorView view;
  if (!Resolve(*m_pDocument, accessor, view, 4) || !view.IsRealOf(true, true) || view.type != TINYGLTF_TYPE_VEC4)
    return false;
  // Cannot wrap, because Resolve was given 4 units per element and has bounded the count to match.
  const uint32_t n = static_cast<uint32_t>(view.count) * 4;
  if (!out.TryReserve(n)) return false;
  out.SetLength(n);
  // For example, i = 6 reads component 2 of element 1.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(view.Real(i / 4, i % 4));
  return true;
}

// Uses the same flat layout as the weights, so joints[i] belongs to weights[i].
bool S3DModelGLTFImporter::ReadJointsAccessor(int32_t accessor, MSystem::SArray<uint32_t>& out) const {
  out.SetLength(0);
  S3DGLTFAccessorView view;
  if (!Resolve(*m_pDocument, accessor, view, 4) || !IsIntegerType(view.componentType) ||
      view.type != TINYGLTF_TYPE_VEC4)
    return false;
  const uint32_t n = static_cast<uint32_t>(view.count) * 4;
  if (!out.TryReserve(n)) return false;
  out.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = view.Unsigned(i / 4, i % 4);
  return true;
}

// Only decodes the indices. Comparing them with the vertex count is left to ImportMesh, which
// knows the positions.
bool S3DModelGLTFImporter::ReadIndexAccessor(int32_t accessor, MSystem::SArray<uint32_t>& out) const {
  out.SetLength(0);
  S3DGLTFAccessorView view;
  if (!Resolve(*m_pDocument, accessor, view, 1) || !IsIntegerType(view.componentType) ||
      view.type != TINYGLTF_TYPE_SCALAR)
    return false;
  const uint32_t n = static_cast<uint32_t>(view.count);
  if (!out.TryReserve(n)) return false;
  out.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = view.Unsigned(i, 0);
  return true;
}

// Turns each indexed primitive of the node's mesh into its own model mesh and mesh group, with
// vertices already in global space. A faulty primitive is reported and skipped while the others go
// on, so a result of 3 can come with meshes added. It returns 0 when nothing failed, including
// when the node has no mesh.
int32_t S3DModelGLTFImporter::ImportMesh(int32_t index, const tinygltf::Node& node, const S4DMatrix& g) {
  const tinygltf::Model& doc = m_pDocument->model;
  if (!m_pModel || node.mesh < 0 || static_cast<size_t>(node.mesh) >= doc.meshes.size()) return 0;
  const tinygltf::Mesh& mesh = doc.meshes[static_cast<size_t>(node.mesh)];
  NodeRecord* owner = index >= 0 ? GetNodeRecord(static_cast<uint32_t>(index)) : nullptr;

  // M = C (G's 3 x 3 part / w), o = C (G's fourth column / w).
  const double w = g.m[3][3] != 0.0 ? g.m[3][3] : 1.0;
  S3DFloatMatrix m;
  float o[3];
  for (int r = 0; r < 3; ++r) {
    // C keeps x and negates y and z, so a translation of (1, 2, 3) gives o = (1, -2, -3). Negating
    // two axes is a half turn about x, not a mirroring, so the winding of triangles is kept.
    const double sign = r == 0 ? 1.0 : -1.0;
    for (int c = 0; c < 3; ++c) m.m[r][c] = static_cast<float>(sign * g.m[r][c] / w);
    o[r] = static_cast<float>(sign * g.m[r][3] / w);
  }
  const MSystem::SString meshName =
      mesh.name.empty() ? MSystem::SString(u"mesh") : WideFromUTF8(mesh.name.data(), mesh.name.size());

  int32_t result = 0;
  // Declared outside the loop so that successive primitives can reuse the storage; it is freed
  // after the last one.
  MSystem::SArray<S4DFloatVector> positions, normals;
  MSystem::SArray<S2DFloatVector> uvs;
  MSystem::SArray<uint32_t> indices;
  for (const tinygltf::Primitive& primitive : mesh.primitives) {
    if (primitive.indices < 0) continue;
    // Every primitive tried costs the model far more than its vertices (a
    // mesh, or an error message): meshes instanced by many nodes or listed
    // many times are bounded too. Once the budget is spent no later
    // primitive fits: one report for the rest.
    if (!m_pDocument->Charge(kItemCost)) {
      ReportError(meshName, MessageOf("POSITION"));
      result = 3;
      break;
    }
    // A primitive without material takes the document's default one; an
    // index naming no material is still an error.
    const MaterialRecord* material = primitive.material >= 0
                                         ? GetMaterialRecord(static_cast<uint32_t>(primitive.material))
                                         : DefaultMaterial();
    if (!material || !material->material) {
      ReportError(meshName, kMaterialMessage);
      result = 3;
      continue;
    }
    // The index the new mesh will get if the model accepts it. The skin record is stored under it
    // in advance; if this primitive fails, the count does not move and the next primitive puts its
    // own record in the same place.
    const uint32_t n = m_pModel->GetMeshCount();
    auto* skin = new SkinWeightRecord;
    m_skinWeights.SetAt(n, skin);
    // An attribute missing from this primitive must not leave the previous primitive's data in
    // place.
    positions.SetLength(0);
    normals.SetLength(0);
    uvs.SetLength(0);
    bool failed = false;
    // The order of the attributes does not matter, as each fills its own array. Names not handled
    // here are ignored without error, and a failure does not end the loop, so every bad attribute
    // gets its message.
    for (const auto& [attribute, accessor] : primitive.attributes) {
      bool read = true;
      if (attribute == "POSITION") {
        read = ReadVectorAccessor(accessor, positions);
        for (uint32_t i = 0; i < positions.GetLength(); ++i) {
          Turn(m, positions[i]);
          positions[i].x += o[0];
          positions[i].y += o[1];
          positions[i].z += o[2];
        }
      } else if (attribute == "NORMAL") {
        read = ReadVectorAccessor(accessor, normals);
        for (uint32_t i = 0; i < normals.GetLength(); ++i) {
          Turn(m, normals[i]);
          // M carries the node's scale, so the length has to be restored after the turn.
          Normalize(normals[i]);
        }
      } else if (attribute == "TEXCOORD_0") {
        read = ReadPairAccessor(accessor, uvs);
        for (uint32_t i = 0; i < uvs.GetLength(); ++i) {
          // Coordinates become texels of the base texture: 0.5 on a texture 512 wide gives 256.
          // This is why the material is looked up before the attributes are read.
          uvs[i].x *= material->baseWidth;
          uvs[i].y *= material->baseHeight;
        }
      } else if (attribute == "WEIGHTS_0") {
        read = ReadWeightsAccessor(accessor, skin->weights);
      } else if (attribute == "JOINTS_0") {
        read = ReadJointsAccessor(accessor, skin->joints);
      }
      if (!read) {
        ReportError(meshName, MessageOf(attribute));
        failed = true;
      }
    }
    if (failed) {
      result = 3;
      continue;
    }
    bool indicesRead = ReadIndexAccessor(primitive.indices, indices);
    // The model gets raw pointers and a vertex count, so an index outside the positions has to be
    // stopped here. Indices without any positions fail this test too.
    for (uint32_t i = 0; indicesRead && i < indices.GetLength(); ++i)
      if (indices[i] >= positions.GetLength()) indicesRead = false;
    if (!indicesRead) {
      ReportError(meshName, kIndexMessage);
      result = 3;
      continue;
    }
    const int32_t type = PrimitiveTypeOf(primitive.mode);
    if (type < 0) {
      ReportError(meshName, kModeMessage);
      result = 3;
      continue;
    }
    const uint32_t count = positions.GetLength();
    // Reached with no vertices only when the index list is empty as well; such a primitive is
    // skipped without an error.
    if (count == 0) continue;
    // Normals and texture coordinates are passed only when they cover every vertex. A shorter
    // array is dropped, as the model would otherwise be told to read past its end.
    m_pModel->AddIndexedPrimitive(material->material, 0, type, indices.GetLength(), count, positions.GetData(),
                                  normals.GetLength() >= count ? normals.GetData() : nullptr,
                                  uvs.GetLength() >= count ? uvs.GetData() : nullptr, nullptr, indices.GetData());
    if (m_pModel->GetMeshCount() != n + 1) continue;  // refused by the model: no mesh made
    if (n >= m_meshNodes.GetLength()) m_meshNodes.SetLength(n + 1);
    // Remembers which node made the mesh. Only accepted meshes get here, so the entry always
    // belongs to mesh n.
    m_meshNodes[n] = index;

    S4DFloatVector low, high;
    // The bounds come from the turned and shifted positions, so the group's centre is in the
    // model's space.
    mglCalcVectorBounds(&low, &high, positions.GetData(), count);
    S3DModelBuffer* tables = TableModel();
    // Primitives of one mesh, and further nodes using that mesh, start from the same name, so each
    // group needs a distinct one.
    const MSystem::SString name =
        m_pDocument->UniqueName(S3DGLTFDocument::nameMeshGroup, meshName, 9999,
                                [this](const char16_t* n) { return m_pModel->GetMeshGroupAs(n) != nullptr; });
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = n;
    group->countMesh = 1;
    // The midpoint of the bounds: -1 and 3 give 1. The sum is made in double so that two large
    // floats cannot overflow.
    group->centre[0] = (double(low.x) + high.x) * 0.5;
    group->centre[1] = (double(low.y) + high.y) * 0.5;
    group->centre[2] = (double(low.z) + high.z) * 0.5;
    tables->AddMeshGroupAs(name.GetString(), group);
    if (owner) owner->meshNames.Add(new MSystem::SString(name));
    if (ImportMorphTargets(n, name.GetString(), m, primitive, &mesh) != 0) result = 3;
  }
  positions.FreeStorage();
  normals.FreeStorage();
  uvs.FreeStorage();
  indices.FreeStorage();
  return result;
}

// Adds the primitive's morph targets to the mesh just made. It must run after AddIndexedPrimitive,
// because the base positions and normals are read back from the model. A bad target is reported
// and left out, giving 3, and the rest still go in.
int32_t S3DModelGLTFImporter::ImportMorphTargets(uint32_t mesh, const char16_t* name, const S3DFloatMatrix& m,
                                                 const tinygltf::Primitive& primitive, const tinygltf::Mesh* owner) {
  S3DModelBuffer::PrimitiveRecord* record = m_pModel ? m_pModel->GetPrimitiveRecord(static_cast<int32_t>(mesh)) : nullptr;
  if (!record || primitive.targets.empty()) return 0;
  const uint32_t vertices = record->countVertex;
  SkinWeightRecord* sources = GetSkinWeightRecord(mesh);
  // Counts every target in the file, including those dropped below, and so can exceed the length
  // of targetSources.
  if (sources) sources->fileTargets = primitive.targets.size() < UINT32_MAX ? static_cast<uint32_t>(primitive.targets.size()) : UINT32_MAX;
  const auto namesIn = [](const tinygltf::Value& extras) -> const tinygltf::Value* {
    return extras.IsObject() && extras.Has("targetNames") && extras.Get("targetNames").IsArray()
               ? &extras.Get("targetNames")
               : nullptr;
  };
  // Names given on the primitive win over those on the mesh.
  const tinygltf::Value* targetNames = namesIn(primitive.extras);
  if (!targetNames && owner) targetNames = namesIn(owner->extras);

  int32_t result = 0;
  MSystem::SArray<S4DFloatVector> read;
  for (size_t k = 0; k < primitive.targets.size(); ++k) {
    MSystem::SString morphName(name);
    morphName += u"_morph";
    // Numbered from 1, so the first target of "body" is "body_morph1" unless the file names it.
    morphName += MSystem::SString(static_cast<int64_t>(k) + 1, 0, 10);
    if (targetNames && k < targetNames->ArrayLen() && targetNames->Get(static_cast<int>(k)).IsString()) {
      const std::string& text = targetNames->Get(static_cast<int>(k)).Get<std::string>();
      if (!text.empty()) morphName = WideFromUTF8(text.data(), text.size());
    }
    morphName = m_pDocument->UniqueName(S3DGLTFDocument::nameMorph, morphName, 9999, [this](const char16_t* n) {
      return m_pModel->GetMorphTargetAs(n) != nullptr;
    });
    if (!m_pDocument->Charge(kItemCost)) {
      ReportError(morphName, MessageOf("POSITION"));
      result = 3;
      break;
    }
    // Owned by this function until AddMorphTargetAs; both early exits below delete it.
    auto* target = new S3DModelBuffer::MorphTarget;
    target->countVertex = vertices;
    bool failed = false, hasPositions = false;
    for (const auto& [attribute, accessor] : primitive.targets[k]) {
      const bool isPosition = attribute == "POSITION";
      if (!isPosition && attribute != "NORMAL") continue;
      // Tested in this order: decode, charge for the output, reserve it. The output is sized by
      // the mesh's vertices rather than by the accessor, so it needs a charge of its own.
      if (!ReadVectorAccessor(accessor, read) || !m_pDocument->Charge(uint64_t{vertices} * 16) ||
          !(isPosition ? target->positionDeltas : target->normalDeltas).TryReserve(vertices)) {
        ReportError(morphName, MessageOf(attribute));
        failed = true;
        continue;
      }
      if (isPosition) {
        target->weights.SetLength(read.GetLength());
        for (uint32_t i = 0; i < read.GetLength(); ++i)
          target->weights[i] = (read[i].x != 0.0f || read[i].y != 0.0f || read[i].z != 0.0f) ? 1.0f : 0.0f;
      }
      MSystem::SArray<S4DFloatVector>& out = isPosition ? target->positionDeltas : target->normalDeltas;
      out.SetLength(vertices);
      // A negative first index means the mesh has no such data in the model; there is then no base
      // to add.
      const int32_t first = isPosition ? record->iFirstPosition : record->iFirstNormal;
      for (uint32_t i = 0; i < vertices; ++i) {
        S4DFloatVector v;
        if (i < read.GetLength()) {
          v = read[i];
          // Only M is applied, not the offset o: these are differences, and the base added below
          // already includes o.
          Turn(m, v);
        }
        const S4DFloatVector* base =
            first >= 0 ? (isPosition ? m_pModel->GetPosition(uint32_t(first) + i) : m_pModel->GetNormal(uint32_t(first) + i))
                       : nullptr;
        if (base) {
          // The stored value is base plus difference, the full morphed position or normal, not the
          // difference alone. A base x of 2 with a turned difference of 0.5 is stored as 2.5.
          v.x += base->x;
          v.y += base->y;
          v.z += base->z;
        }
        v.w = 0.0f;
        // The sum of two directions seldom has length 1.
        if (!isPosition) Normalize(v);
        out[i] = v;
      }
      if (isPosition) hasPositions = true;
    }
    if (failed) {
      delete target;
      result = 3;
      continue;
    }
    // A target with normals only is dropped without an error.
    if (!hasPositions) {
      delete target;
      continue;
    }
    m_pModel->AddMorphTargetAs(morphName.GetString(), target);
    record->morphTargetNames.Add(new MSystem::SString(morphName));
    // Maps the kept targets back to the file's numbering: if target 1 of 0, 1 and 2 is dropped,
    // the list is 0, 2.
    if (sources) sources->targetSources.Add(static_cast<uint32_t>(k));
  }
  read.FreeStorage();
  return result;
}

}  // namespace MirelGL
