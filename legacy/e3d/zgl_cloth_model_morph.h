// ZGLClothModelMorphObject: cloth on the mesh primitives of a bone model,
// reached only through its table of eight plain entry points.
//
// Rules that always hold between operations:
// - The cloth of a mesh is a tree: pinned vertices (full weight) follow the
//   model, every other vertex hangs from an anchor added before it, so one
//   pass in record order settles every chain.
// - A mesh's vertex records are sized for the whole mesh when it is built
//   and its neighbour tables live in one heap block: a step allocates
//   nothing.
// - Collider records and meshes are the caller's; a record with a null
//   collider is passed over.
// - A step with a number that is not finite is refused (1) and changes
//   nothing.
// - The gusts' generator starts from the millisecond clock unless a seed is
//   given (tests).
#pragma once
#include <cstdint>

#include "legacy/e3d/e3d_heap_table.h"
#include "simd/e3d_records.h"
#include "zsl/e_ptr_array.h"
#include "zsl/zsl_result.h"

struct ClothCollisionMesh;

// One collider of the cloth (memory only: the collider is a pointer).
struct ZGL_CLOTH_COLLIDER {
  ClothCollisionMesh* collider;
  uint32_t word1;
  float radius;  // the collider's thickness for the cloth
  uint32_t word3;
};

// A cloth mesh's parameters (eight 32-bit words, owned by the caller).
struct ZGL_CLOTH_PARAMETERS {
  uint32_t word0;
  float poseStiffness;    // 0..1 on use
  float lengthStiffness;  // 0..1 on use
  float damping;          // per second
  float windResistance;   // <= 0: no wind
  uint32_t ancestorLevels;
  uint32_t word6, word7;
};
static_assert(sizeof(ZGL_CLOTH_PARAMETERS) == 32);

// The caller's step block; the bone matrix word is pointer-sized here.
struct ZGL_CLOTH_MORPH_STEP {
  enum : uint32_t { noWind = 1 };
  float gravity[3];
  uint32_t word3;
  float windDirection[3];
  uint32_t word7;
  float displacement[3];
  uint32_t word11;
  const E3D_FLOAT_MATRIX* boneMatrix;  // only its rotation is used
  uint32_t flags;
  float dt;
  float windStrength;
  uint32_t word16;
  float gustTimeScale;
  uint32_t rest[13];
};

struct ZGL_CLOTH_MODEL_MORPH {
  ZSLResult (*Release)(ZGL_CLOTH_MODEL_MORPH* self);
  ZSLResult (*RemoveAllMeshes)(ZGL_CLOTH_MODEL_MORPH* self);
  ZSLResult (*ResetMotion)(ZGL_CLOTH_MODEL_MORPH* self);
  ZSLResult (*SetColliders)(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_COLLIDER* records, int32_t count);
  ZSLResult (*AddClothMesh)(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_PARAMETERS* parameters,
                            E3D_PRIMITIVE_MESH_POLY* mesh, const float* weights, uint32_t first, uint32_t count);
  ZSLResult (*AddClothMeshScaled)(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_PARAMETERS* parameters,
                                  E3D_PRIMITIVE_MESH_POLY* mesh, float attachDistance, const float* weights,
                                  uint32_t first, uint32_t count);
  ZSLResult (*Simulate)(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_MORPH_STEP* step);
  ZSLResult (*FollowBone)(ZGL_CLOTH_MODEL_MORPH* self, const ZGL_CLOTH_MORPH_STEP* step);
};

class ZGLClothModelMorphObject {
 public:
  struct VertexInfo {
    E3D_FLOAT_VECTOR velocity;
    E3D_FLOAT_VECTOR position;
    E3D_FLOAT_VECTOR normal;
    E3D_FLOAT_VECTOR rest;
    VertexInfo* anchor;
    E3D_PRIMITIVE_MESH_POLY* owner;
    uint32_t index;
    float weight;
    uint32_t firstPair, normalPairCount;  // into the mesh's pair table
    uint32_t firstSpring, springCount;    // into the mesh's spring table
  };
  struct Spring {
    uint32_t vertex;
    float length;
  };
  struct Pair {
    uint32_t a, b;
  };
  struct Mesh {
    const ZGL_CLOTH_PARAMETERS* parameters = nullptr;
    E3D_PRIMITIVE_MESH_POLY* mesh = nullptr;
    E3DHeapTable<VertexInfo> vertices;
    uint32_t vertexCount = 0;
    E3DHeapTable<Pair> pairs;  // grown by doubling while built
    uint32_t pairsUsed = 0;
    E3DHeapTable<Spring> springs;
    uint32_t springsUsed = 0;
    // Vertex index -> record + 1 (0: not a cloth vertex yet).
    E3DHeapTable<uint32_t> recordOf;
    static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
    static void operator delete(void* p) { EPtrArray::FreeElement(p); }
  };

  // The interface of a new object, or null; seed null: the clock.
  static ZGL_CLOTH_MODEL_MORPH* Create(const uint32_t* seed = nullptr);
  static ZGLClothModelMorphObject* FromInterface(ZGL_CLOTH_MODEL_MORPH* self);

  explicit ZGLClothModelMorphObject(uint32_t seed);
  virtual ~ZGLClothModelMorphObject();
  ZGLClothModelMorphObject(const ZGLClothModelMorphObject&) = delete;
  ZGLClothModelMorphObject& operator=(const ZGLClothModelMorphObject&) = delete;

  virtual bool FindCollision(const E3D_FLOAT_VECTOR* point, E3D_FLOAT_VECTOR* pushedOut, E3D_FLOAT_VECTOR* normal);
  virtual bool FindSweptCollision(const E3D_FLOAT_VECTOR* from, const E3D_FLOAT_VECTOR* to,
                                  E3D_FLOAT_VECTOR* pushedOut, E3D_FLOAT_VECTOR* normal);
  virtual ZSLResult RemoveAllMeshes();
  virtual ZSLResult ResetMotion();
  virtual ZSLResult SetColliders(const ZGL_CLOTH_COLLIDER* records, int32_t count);
  virtual ZSLResult AddClothMesh(const ZGL_CLOTH_PARAMETERS* parameters, E3D_PRIMITIVE_MESH_POLY* mesh,
                                 const float* weights, uint32_t first, uint32_t count);
  virtual ZSLResult AddClothMeshScaled(const ZGL_CLOTH_PARAMETERS* parameters, E3D_PRIMITIVE_MESH_POLY* mesh,
                                       float attachDistance, const float* weights, uint32_t first, uint32_t count);
  virtual ZSLResult Simulate(const ZGL_CLOTH_MORPH_STEP* step);
  virtual ZSLResult FollowBone(const ZGL_CLOTH_MORPH_STEP* step);

  int32_t NextRandom(int32_t n);
  uint32_t GetMeshCount() const { return meshes.GetCount(); }
  const Mesh* GetMesh(uint32_t i) const { return meshes.GetAt(i); }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // The table handed out, followed by its owner's address.
  struct Interface {
    ZGL_CLOTH_MODEL_MORPH table;
    ZGLClothModelMorphObject* owner;
  };
  Interface iface;
  const ZGL_CLOTH_COLLIDER* colliders = nullptr;
  int32_t colliderCount = 0;
  EObjArray<Mesh> meshes;
  E3D_FLOAT_VECTOR wind{0.0f, 0.0f, 0.0f, 0.0f};
  double gustAmplitude[2];
  double gustPhase[2];
  double gustPeriod[2];
  uint32_t randomState;

 private:
  // weights[i] for every vertex i of the mesh (n entries) drives the build.
  ZSLResult BuildMesh(Mesh* m, const float* weights);
  VertexInfo* AddVertex(Mesh* m, float weight, VertexInfo* anchor, uint32_t index);
  void BuildVertexLinks(Mesh* m, VertexInfo* v);
  VertexInfo* ChooseAnchor(Mesh* m, VertexInfo* fallback, uint32_t c, uint32_t k);
  void StepMesh(Mesh* m, const ZGL_CLOTH_MORPH_STEP* step);
  void FollowMesh(Mesh* m, const ZGL_CLOTH_MORPH_STEP* step);
};
