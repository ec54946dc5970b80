// Collision mesh of the cloth morphs: triangles of a body mesh with normals,
// edge lengths and corner cosines, answering sphere-inside, sphere-contact
// and segment-crossing queries. Routine slots are chosen once at creation by
// processor flag 8 (SSE form) and never change.
#pragma once
#include <cstdint>

struct ClothCollisionMesh;

struct ClothTriangle {
  float p0[3], edge01;  // |P0 - P1|
  float p1[3], edge12;  // |P1 - P2|
  float p2[3], edge20;  // |P2 - P0|
  float n[3];           // unit normal
  float cos1, cos2;     // corner cosines at P1 and P2
};

struct ClothCollisionMesh {
  uint32_t (*Release)(ClothCollisionMesh* self);
  uint32_t (*SetMesh)(ClothCollisionMesh* self, const void* const* primitives, uint32_t count);
  uint32_t (*ContainsSphere)(ClothCollisionMesh* self, const float p[3], float radius, int32_t* flag);
  uint32_t (*CollideSphere)(ClothCollisionMesh* self, const float p[3], float radius, int32_t* flag, float* contact,
                            float* normal, float* velocity);
  uint32_t (*CollideSegment)(ClothCollisionMesh* self, const float p0[3], const float p1[3], float radius,
                             int32_t* flag, float* crossing, float* normal, float* reflected);
  float centre[3];
  float radius;
  float minimum[3];
  float maximum[3];
  uint32_t boundsStarted;
  uint32_t triangleCount;
  ClothTriangle* triangles;
  void* allocation;
};

ClothCollisionMesh* zglCreateClothCollisionMesh();
