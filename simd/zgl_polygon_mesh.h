// Near clipping of one mesh polygon (DrawPolygonMesh, declared with the
// set-up in zgl_primitive_setup.h).
#pragma once
#include <cstdint>

// Clips n vertices (positions and normals 4 floats each, colour pairs 8
// bytes each) against z = zNear, walking the edges from the last vertex to
// the first; a crossing edge yields the point at t = (z_cur - near) /
// (z_cur - z_prev) from the current vertex towards the previous one, with
// colours c_cur + ((c_prev - c_cur) x 128 x int(512 t)) >> 16. The outputs
// have room for 2n vertices. Returns the number kept.
int32_t zglClipPolygonNear(const float* positions, const float* normals, const uint32_t* colours, int32_t n,
                           float zNear, float* outPositions, float* outNormals, uint32_t* outColours);
