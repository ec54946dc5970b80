// Reading a standard model file against Assimp reading the same model from
// its own binary dump (.assbin, written by Assimp::Exporter here): 50
// meshes of 20,000 vertices (1 M in all) with normals, texture coordinates
// and 39,402 triangles each, and 100 bones, each weighting every vertex of
// one mesh. Both read from memory; bytes_per_second is the file read,
// items_per_second vertices.
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_system_up.h"
#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_std_model_format.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "system/s_byte_buffer.h"
#include "system/s_chunk_file.h"
#include "tests/support/memory_file.h"

namespace {

namespace F = MirelGL::StdModelFormat;

// Times two loaders on the same geometry, each reading its own file format from memory.
// TheGeometry supplies one grid that is repeated for all meshes; StandardFile writes it chunk by
// chunk and AssbinFile builds an Assimp scene from it and exports that. Both files are made once,
// on first use and outside the timed loops. The loops check mesh and bone counts after each read,
// so a loader that returned less than the full model would be reported as an error, and they free
// the result with the timer stopped.
constexpr uint32_t kMeshes = 50;
constexpr uint32_t kColumns = 100, kRows = 200;  // 20,000 vertices a mesh
constexpr uint32_t kVertices = kColumns * kRows;
// Two per grid cell: 2 * 99 * 199 = 39402.
constexpr uint32_t kTriangles = 2 * (kColumns - 1) * (kRows - 1);
constexpr uint32_t kBones = 100;  // bones 2m and 2m + 1 weight mesh m

// Holds one mesh, shared by all of them. Weights depend only on the column: vertex 250 is in
// column 50, so the even bone gets 50 / 99, about 0.505, and the odd one the rest, for a sum of 1.
struct Geometry {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> uvs;        // u, v
  std::vector<uint32_t> indices;
  // Bone 2m weighs vertex v by w(v), bone 2m + 1 by 1 - w(v).
  static float Weight(uint32_t v) { return float(v % kColumns) / float(kColumns - 1); }
};

const Geometry& TheGeometry() {
  // The lambda runs on the first call only; later calls return the same object, so references to
  // it stay valid.
  static const Geometry g = [] {
    Geometry g;
    for (uint32_t y = 0; y < kRows; ++y)
      for (uint32_t x = 0; x < kColumns; ++x) {
        // Dividing by the count less one makes both coordinates run from 0 to exactly 1, which
        // lets them serve as texture coordinates too.
        const float fx = float(x) / (kColumns - 1), fy = float(y) / (kRows - 1);
        g.positions.insert(g.positions.end(), {fx, fy, 0.05f * std::sin(fx * 9.0f)});
        g.uvs.insert(g.uvs.end(), {fx, fy});
      }
    for (uint32_t y = 0; y + 1 < kRows; ++y)
      for (uint32_t x = 0; x + 1 < kColumns; ++x) {
        // The corners of a cell; both loops stop one short so that b, c and d exist. The first
        // cell has a = 0, b = 1, c = 100, d = 101 and gives (0, 1, 100) and (100, 1, 101), which
        // share the edge 1-100.
        const uint32_t a = y * kColumns + x, b = a + 1, c = a + kColumns, d = c + 1;
        g.indices.insert(g.indices.end(), {a, b, c, c, b, d});
      }
    return g;
  }();
  return g;
}

// ---- the standard model file ----

void Put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
// Copies the value as it lies in memory, so the byte order is that of the machine running the
// benchmark.
void Put32(std::string& s, uint32_t v) { Put(s, &v, 4); }
void PutF(std::string& s, float v) { Put(s, &v, 4); }

// Writes a chunk that holds only data. An empty body still leaves the chunk itself in the file.
// Each Descend needs its Ascend, or later chunks would end up nested inside this one.
void Chunk(MSystem::SChunkFile& w, const char* tag, const std::string& body) {
  w.Descend(tag);
  if (!body.empty()) w.Write(body.data(), static_cast<uint32_t>(body.size()));
  w.Ascend();
}

// Each text is UTF-16 followed by a two-byte zero, so "m" takes 4 bytes. The texts carry no
// numbers of their own: a bone's iName is the position in this list.
std::string Strings(const std::vector<std::u16string>& texts) {
  std::string s;
  for (const auto& t : texts) {
    Put(s, t.data(), 2 * t.size());
    s.append(2, '\0');
  }
  return s;
}

std::string StandardFile() {
  const Geometry& g = TheGeometry();
  test_support::MemoryFile out;
  MSystem::SChunkFile w;
  MSystem::SChunkFile::Header header;
  header.Initialize(F::formatStandard, F::description);
  w.Open(&out, false, 1, &header);
  w.Descend(F::tagTexture);
  w.Ascend();
  w.Descend(F::tagMaterial);
  w.Descend(F::tagSurface);
  Chunk(w, F::tagStrings, Strings({u"m"}));
  // Encode writes through a bare pointer and cannot grow the string, so the string gets the
  // record's full size first. The mesh and bone records below do the same.
  std::string attribute(F::SurfaceAttributeRecord::size, '\0');
  F::SurfaceAttributeRecord::Encode(MirelGL::S3DSurfaceAttribute{}, reinterpret_cast<uint8_t*>(attribute.data()));
  Chunk(w, F::tagFaceAttribute, attribute);
  w.Ascend();
  w.Ascend();
  std::string vertex, normal, uv, index;
  // Positions and normals take four floats per vertex, texture coordinates two: 320,000, 320,000
  // and 160,000 bytes a mesh.
  for (uint32_t v = 0; v < kVertices; ++v) {
    for (uint32_t k = 0; k < 3; ++k) PutF(vertex, g.positions[3 * v + k]);
    PutF(vertex, 1.0f);
    for (float f : {0.0f, 0.0f, 1.0f, 0.0f}) PutF(normal, f);
    PutF(uv, g.uvs[2 * v]);
    PutF(uv, g.uvs[2 * v + 1]);
  }
  for (uint32_t i : g.indices) Put32(index, i);
  F::MeshInfo info;
  // These counts have to agree with the arrays built above: three indices per triangle, and one
  // entry per vertex in each vertex array.
  info.countPrimitive = kTriangles;
  info.countVertex = kVertices;
  info.typePrimitive = 4;
  std::string meshInfo(F::MeshInfo::size, '\0');
  info.Encode(reinterpret_cast<uint8_t*>(meshInfo.data()));
  w.Descend(F::tagMesh);
  // The chunk bodies are built once and written for each mesh. The indices start from 0 in every
  // mesh, so they need no offset.
  for (uint32_t m = 0; m < kMeshes; ++m) {
    w.Descend(F::tagTriangleList);
    Chunk(w, F::tagStrings, Strings({u"m"}));
    Chunk(w, F::tagMeshInfo, meshInfo);
    Chunk(w, F::tagVertex, vertex);
    Chunk(w, F::tagNormal, normal);
    Chunk(w, F::tagUV, uv);
    Chunk(w, F::tagIndex, index);
    w.Ascend();
  }
  w.Ascend();
  std::vector<std::u16string> names;
  for (uint32_t b = 0; b < kBones; ++b) {
    const std::string n = "bone" + std::to_string(b);
    names.emplace_back(n.begin(), n.end());
  }
  w.Descend(F::tagBones);
  Chunk(w, F::tagStrings, Strings(names));
  for (uint32_t b = 0; b < kBones; ++b) {
    F::BoneInfo bone;
    bone.iName = b;
    // The bones form one chain: bone 0 has no parent, marked by -1, and any other hangs from the
    // one before it.
    bone.iParent = b == 0 ? -1 : int32_t(b - 1);
    F::PhysicsMaterialRecord::Encode(MirelGL::S3DBonePhysicsParameters{}, bone.physics);
    std::string boneInfo(F::BoneInfo::size, '\0');
    bone.Encode(reinterpret_cast<uint8_t*>(boneInfo.data()));
    F::WeightMapHeader map;
    // Pairs the bones by integer division: 0 and 1 go to mesh 0, 98 and 99 to mesh 49.
    map.iMesh = b / 2;
    map.count = kVertices;
    // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, the same whether it is stored
    // by rows or by columns.
    for (int k = 0; k < 4; ++k) map.inverseMatrix[5 * k] = map.relativeMatrix[5 * k] = 1.0;
    std::string weights(F::WeightMapHeader::size, '\0');
    map.Encode(reinterpret_cast<uint8_t*>(weights.data()));
    // The weights follow the header in the same chunk body, and their number must equal map.count.
    for (uint32_t v = 0; v < kVertices; ++v) PutF(weights, b % 2 ? 1.0f - Geometry::Weight(v) : Geometry::Weight(v));
    w.Descend(F::tagBone);
    Chunk(w, F::tagBoneInfo, boneInfo);
    Chunk(w, F::tagWeightMap, weights);
    w.Ascend();
  }
  // An empty chunk inside the bones chunk; the second Ascend closes the bones.
  w.Descend(F::tagPhysicsPalette);
  w.Ascend();
  w.Ascend();
  // Comes before the contents are fetched, so that the bytes are those of a finished file.
  w.Close();
  const std::vector<uint8_t> bytes = out.Contents();
  return std::string(bytes.begin(), bytes.end());
}

// The arrays alone come to 50 x 1,272,824 bytes for the meshes and 100 x 80,000 for the weights,
// about 71.6 MB.
const std::string& TheStandardFile() {
  static const std::string file = StandardFile();
  return file;
}

// ---- the same model as an Assimp scene, dumped as .assbin ----

std::string AssbinFile() {
  const Geometry& g = TheGeometry();
  // The scene's destructor frees everything hung into it, so all of it must come from new, the
  // arrays from new[], and nothing may be hung in twice.
  aiScene scene;
  scene.mRootNode = new aiNode("root");
  scene.mNumMaterials = 1;
  scene.mMaterials = new aiMaterial*[1]{new aiMaterial};
  scene.mNumMeshes = kMeshes;
  scene.mMeshes = new aiMesh*[kMeshes];
  scene.mRootNode->mNumMeshes = kMeshes;
  scene.mRootNode->mMeshes = new unsigned[kMeshes];
  aiNode** boneNodes = new aiNode*[kBones];
  for (uint32_t b = 0; b < kBones; ++b) boneNodes[b] = new aiNode("bone" + std::to_string(b));
  scene.mRootNode->addChildren(kBones, boneNodes);
  // addChildren has copied the pointers, so only this temporary array is freed; the nodes now
  // belong to the root.
  delete[] boneNodes;
  for (uint32_t m = 0; m < kMeshes; ++m) {
    auto* mesh = new aiMesh;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = kVertices;
    mesh->mVertices = new aiVector3D[kVertices];
    mesh->mNormals = new aiVector3D[kVertices];
    mesh->mTextureCoords[0] = new aiVector3D[kVertices];
    mesh->mNumUVComponents[0] = 2;
    for (uint32_t v = 0; v < kVertices; ++v) {
      mesh->mVertices[v] = aiVector3D(g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2]);
      mesh->mNormals[v] = aiVector3D(0, 0, 1);
      mesh->mTextureCoords[0][v] = aiVector3D(g.uvs[2 * v], g.uvs[2 * v + 1], 0);
    }
    mesh->mNumFaces = kTriangles;
    mesh->mFaces = new aiFace[kTriangles];
    for (uint32_t t = 0; t < kTriangles; ++t) {
      mesh->mFaces[t].mNumIndices = 3;
      // Each face owns its index array, so this makes one small allocation per triangle, 39,402 a
      // mesh.
      mesh->mFaces[t].mIndices = new unsigned[3]{g.indices[3 * t], g.indices[3 * t + 1], g.indices[3 * t + 2]};
    }
    mesh->mNumBones = 2;
    mesh->mBones = new aiBone*[2];
    for (uint32_t k = 0; k < 2; ++k) {
      auto* bone = new aiBone;
      // Bones are tied to nodes by name, so this must match the node names made above. Mesh 7 gets
      // bone14 and bone15, the same pairing as b / 2 in the standard file.
      bone->mName = aiString("bone" + std::to_string(2 * m + k));
      bone->mNumWeights = kVertices;
      bone->mWeights = new aiVertexWeight[kVertices];
      for (uint32_t v = 0; v < kVertices; ++v)
        bone->mWeights[v] = aiVertexWeight(v, k ? 1.0f - Geometry::Weight(v) : Geometry::Weight(v));
      mesh->mBones[k] = bone;
    }
    scene.mMeshes[m] = mesh;
    scene.mRootNode->mMeshes[m] = m;
  }
  Assimp::Exporter exporter;
  const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, "assbin");
  // The blob belongs to the exporter and is gone when this function returns, hence the copy. A
  // failed export yields an empty string, which the benchmark tests for.
  if (!blob) return std::string();
  return std::string(static_cast<const char*>(blob->data), blob->size);
}

const std::string& TheAssbinFile() {
  static const std::string file = AssbinFile();
  return file;
}

void StandardModelRead(benchmark::State& state) {
  bench_support::EnsureSystem();
  const std::string& file = TheStandardFile();
  test_support::MemoryFile in(std::vector<uint8_t>(file.begin(), file.end()));
  for (auto _ : state) {
    // The read moves the position, so each iteration has to start again from the beginning.
    in.Seek(0, 0);
    auto* model = new MirelGL::S3DModelBuffer;
    MirelGL::S3DStdModelLoader loader;
    // The counts are looked at only if the read returned 0. On a mismatch the body still runs on,
    // so the model is deleted either way.
    if (loader.ReadModel(model, &in) != 0 || model->GetPrimitiveRecordCount() != kMeshes ||
        model->GetBoneCount() != kBones) {
      state.SkipWithError("the model did not read back");
    }
    state.PauseTiming();
    delete model;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kMeshes * kVertices);
  state.counters["file_MB"] = double(file.size()) / 1e6;
}

void AssimpAssbinRead(benchmark::State& state) {
  const std::string& file = TheAssbinFile();
  if (file.empty()) {
    state.SkipWithError("Assimp wrote no .assbin");
    // Leaves before the loop, so no time is measured for a file that does not exist.
    return;
  }
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(file.data(), file.size(), 0, "assbin");
    // The order of the tests matters: a null scene ends the condition before it is dereferenced.
    if (!scene || scene->mNumMeshes != kMeshes || scene->mMeshes[0]->mNumBones != 2)
      state.SkipWithError(importer.GetErrorString());
    state.PauseTiming();
    // Frees the scene while the timer is stopped; otherwise the importer's destructor would do it
    // in measured time.
    importer.FreeScene();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kMeshes * kVertices);
  state.counters["file_MB"] = double(file.size()) / 1e6;
}

BENCHMARK(StandardModelRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AssimpAssbinRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
