// E3DPolygonModel: one polygon model of the old 3D layer.
//
// State: the texture and surface libraries, a lock for renderers (the
// model's own operations never take it), a source and a transformed copy of
// the vertex and of the normal table (equal counts), an extra vector table
// and the primitive records (each one block on the default ZSL heap).
//
// Rules that always hold between operations:
// - Every record in the list is resolved: its references point into the
//   transformed tables (a sprite made by CreateSpriteModel points into the
//   extra vectors for its size). ResolvePrimitive checks every index of an
//   unresolved record against the tables, and a mesh's index block corner
//   by corner against the mesh, before it writes anything.
// - In-memory records are the widened ones of simd/e3d_records.h; extra
//   size there counts in-memory bytes. Only the model file converts.
// - Tables grow through SetVertexCount/SetNormalCount, which report a heap
//   that cannot supply them (1) and then leave the tables as they were.
// - Every index a generator writes is below its mesh's vertex count.
#pragma once
#include <cstdint>

#include "legacy/e3d/e3d_texture_library.h"
#include "simd/e3d_records.h"
#include "zsl/e_ptr_array.h"
#include "zsl/zgl_rect.h"
#include "zsl/zsl_object.h"
#include "zsl/zsl_result.h"
#include "zsl/zsl_sync_object.h"

class ZMCFile;
class ZSLFileObject;

class E3DPolygonModel : public ZSLObject {
  ZSL_DECLARE_CLASS(E3DPolygonModel, ZSLObject)
 public:
  // Mesh flags of the generators.
  enum : uint32_t {
    gridCloseAround = 0x1,
    gridCloseRows = 0x2,
    gridStartCap = 0x10,
    gridEndCap = 0x20,
    meshComputeNormals = 0x8000,
  };
  struct GridCounts {
    int64_t vertices;
    int64_t triangles;
    int64_t trianglesPerRow;
    int64_t quadColumns;
    int64_t quadRows;
  };

  E3DPolygonModel() = default;
  ~E3DPolygonModel() override;
  E3DPolygonModel(const E3DPolygonModel&) = delete;
  E3DPolygonModel& operator=(const E3DPolygonModel&) = delete;

  // The model file (e3d_model_file.cpp): 0 or the message of the step that
  // failed. Reading replaces the contents; a failed read keeps what was
  // read so far.
  virtual ZSLResult ReadModelFile(ZSLFileObject* file);
  virtual ZSLResult ReadTextureRecord(ZMCFile* file);
  virtual ZSLResult ReadSurfaceRecord(ZMCFile* file);
  virtual ZSLResult ReadModelRecord(ZMCFile* file);
  // Every other top-level record; the base reads nothing.
  virtual ZSLResult ReadExtendedRecord(ZMCFile* file, uint32_t tagLow, uint32_t tagHigh);
  virtual ZSLResult WriteTextureRecord(ZMCFile* file);
  virtual ZSLResult WriteSurfaceRecord(ZMCFile* file);
  virtual ZSLResult WriteModelRecord(ZMCFile* file);
  virtual ZSLResult WriteExtendedRecords(ZMCFile* file);
  virtual void DeleteContents();
  // 0, or 1 when the heap cannot supply the tables (nothing changed).
  virtual int32_t SetVertexCount(uint32_t n);
  virtual int32_t SetNormalCount(uint32_t n);
  virtual int32_t SetExtraVectorCount(uint32_t n);
  virtual void CommitVertices(uint32_t index, uint32_t count);
  virtual void CommitNormals(uint32_t index, uint32_t count);

  ZSLResult WriteModelFile(ZSLFileObject* file);

  // The record at index reallocated to size bytes (zero-filled when new),
  // the list grown to index + 1 when needed; null when the heap has none
  // (the slot keeps what it held).
  E3D_PRIMITIVE_HEADER* AllocatePrimitive(uint32_t index, uint32_t size);
  // Kind-3 quadrangle from four widened entries; null on allocation failure.
  E3D_PRIMITIVE_HEADER* AddQuadrangle(const E3D_SURFACE_ATTRIBUTE* surface, const E3D_POLYGON_VERTEX entries[4]);
  // A heap copy of GetPrimitiveSize bytes; null for a bad kind or no memory.
  E3D_PRIMITIVE_HEADER* AddPrimitive(const E3D_PRIMITIVE_HEADER* record);
  void RemovePrimitives(uint32_t index, uint32_t count);
  void DeleteAllPrimitives();
  uint32_t GetPrimitiveCount() const { return primitives.GetCount(); }
  E3D_PRIMITIVE_HEADER* GetPrimitive(uint32_t index) const { return primitives.GetAt(index); }

  // 0, or 1 for an invalid kind or (resolving) an index outside the tables
  // or a mesh block that does not fit; a failing record is unchanged.
  // recordBytes bounds what is read (0: the record's own size, which an
  // extra size below what kind and count need makes too small: refused).
  int32_t ResolvePrimitive(E3D_PRIMITIVE_HEADER* record, uint64_t recordBytes = 0);
  // 1, with the record unchanged, for an invalid kind or a reference that
  // does not point into its table (the record is unresolved already).
  int32_t UnresolvePrimitive(E3D_PRIMITIVE_HEADER* record);
  int32_t ResolveAllPrimitives();
  int32_t UnresolveAllPrimitives();
  static uint32_t GetPrimitiveSize(const E3D_PRIMITIVE_HEADER* record);
  uint32_t GetVertexIndex(const E3D_FLOAT_VECTOR* p) const;
  uint32_t GetNormalIndex(const E3D_FLOAT_VECTOR* p) const;
  void CommitPrimitive(const E3D_PRIMITIVE_HEADER* record);

  // In an unresolved record: delta added to every vertex (normal) index v
  // with from <= v < to (to < 0: no upper bound).
  static void OffsetVertexIndices(E3D_PRIMITIVE_HEADER* record, int32_t delta, int32_t from, int32_t to);
  static void OffsetNormalIndices(E3D_PRIMITIVE_HEADER* record, int32_t delta, int32_t from, int32_t to);
  // u times su and v times sv in a mesh with texture coordinates or a
  // polygon whose kind without bits 1 and 4 is 2.
  static void ScaleTextureCoordinates(E3D_PRIMITIVE_HEADER* record, double su, double sv);

  // Image models (e3d_model_images.cpp); 0, or 1 when the heap cannot
  // supply the tables or the record (the model is then empty).
  int32_t CreateSpriteModel(ZGL_IMAGE_INFO* image, const ZGL_RECT* rect, const float* hotSpot, const float* size);
  int32_t CreateImagePlaneModel(ZGL_IMAGE_INFO* image, const ZGL_RECT* rect, const float* hotSpot,
                                const E3D_SURFACE_ATTRIBUTE* pattern, uint32_t planeParam,
                                const uint32_t* planeParam2);
  // 1 unless the model has exactly one primitive; else 0.
  int32_t SetModelImage(ZGL_IMAGE_INFO* image, const ZGL_RECT* rect, const float* hotSpot);

  // 1 without a source (transformed) table, else 0; fourth floats 0.
  int32_t GetBoundingBox(E3D_FLOAT_VECTOR* max, E3D_FLOAT_VECTOR* min) const;
  int32_t GetTransformedBoundingBox(E3D_FLOAT_VECTOR* max, E3D_FLOAT_VECTOR* min) const;

  // Surfaces named "attrN" (N from the surface count up, the first free).
  E3D_SURFACE_ATTRIBUTE* AddColorSurface(uint32_t colour, uint32_t secondColour, uint32_t flags, const int32_t p[6],
                                         uint32_t param, float fparam);
  E3D_SURFACE_ATTRIBUTE* AddTextureSurface(const ZGL_IMAGE_INFO* texture, uint32_t flags, const int32_t p[6],
                                           uint32_t param, float fparam);

  // Mesh generators: null when a count is below 1, the heap has no room or
  // (grids) the shape would index past its vertices.
  static GridCounts GetGridMeshCounts(int32_t columns, int32_t rows, uint32_t flags);
  E3D_PRIMITIVE_HEADER* AddGridMesh(const E3D_SURFACE_ATTRIBUTE* surface, int32_t columns, int32_t rows,
                                    uint32_t flags, const E3D_FLOAT_VECTOR* positions,
                                    const E3D_FLOAT_VECTOR* normals, const E3D_TEXTURE_COORD* coords,
                                    const E3D_VERTEX_COLOR* colours);
  E3D_PRIMITIVE_HEADER* AddTriangleStrip(const E3D_SURFACE_ATTRIBUTE* surface, int32_t n, uint32_t flags,
                                         const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                         const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours);
  E3D_PRIMITIVE_HEADER* AddTriangleList(const E3D_SURFACE_ATTRIBUTE* surface, int32_t n, uint32_t flags,
                                        const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                        const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours);
  int32_t SetGridMeshData(E3D_PRIMITIVE_HEADER* record, int32_t columns, int32_t rows, uint32_t flags,
                          const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                          const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours);
  int32_t SetTriangleStripData(E3D_PRIMITIVE_HEADER* record, int32_t n, uint32_t flags,
                               const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                               const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours);
  int32_t SetTriangleListData(E3D_PRIMITIVE_HEADER* record, int32_t n, uint32_t flags,
                              const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                              const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours);
  int32_t SetMeshVertexData(E3D_PRIMITIVE_HEADER* record, uint32_t n, const E3D_FLOAT_VECTOR* positions,
                            const E3D_FLOAT_VECTOR* normals, const E3D_TEXTURE_COORD* coords,
                            const E3D_VERTEX_COLOR* colours);
  int32_t ComputeMeshNormals(E3D_PRIMITIVE_HEADER* record);

  E3DTextureLibrary textures;
  E3DSurfaceLibrary surfaces;
  ZSLCriticalSection lock;
  uint32_t vertexCount = 0;
  E3D_FLOAT_VECTOR* sourceVertices = nullptr;
  E3D_FLOAT_VECTOR* transformedVertices = nullptr;
  uint32_t normalCount = 0;
  E3D_FLOAT_VECTOR* sourceNormals = nullptr;
  E3D_FLOAT_VECTOR* transformedNormals = nullptr;
  E3D_FLOAT_VECTOR* extraVectors = nullptr;
  EPtrObjArray<E3D_PRIMITIVE_HEADER> primitives;

 private:
  // Appends a mesh of vertexCount vertices and the given triangles.
  E3D_PRIMITIVE_HEADER* AppendMesh(const E3D_SURFACE_ATTRIBUTE* surface, uint32_t meshVertices,
                                   const uint32_t* triangles, uint32_t triangleCount, uint32_t flags,
                                   const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                   const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours);
  int32_t RefillMesh(E3D_PRIMITIVE_HEADER* record, int64_t expected, uint32_t flags,
                     const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                     const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours);
  E3D_SURFACE_ATTRIBUTE* InsertNumberedSurface(E3DSurfaceBlock* block);
  // p points into the extra vector table.
  bool IsExtraVector(const E3D_FLOAT_VECTOR* p) const;
};
