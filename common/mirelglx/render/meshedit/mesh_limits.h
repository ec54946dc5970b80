// Caps on values that come from files and compositions, for the mesh data
// set, the mesh items, their generators and the editor. One list, so that
// a reader and a writer never disagree about what is too large.
#pragma once
#include <cstdint>

namespace MirelGL::MeshLimits {

// Vertices and indices of one primitive (one mesh of a mesh block).
inline constexpr uint32_t kMaxPrimitiveVertices = 1u << 24;
inline constexpr uint32_t kMaxPrimitiveIndices = 1u << 24;
// Grid divisions of a generated surface.
inline constexpr uint32_t kMaxGridDivisions = 4096;
inline constexpr uint32_t kMaxSwellDivisions = 256;
inline constexpr uint32_t kMaxCascade = 32;
inline constexpr uint32_t kMaxTrunkDivisions = 1024;
inline constexpr uint32_t kMaxArrayCount = 1024;
// Subdivision factors are held to this range where they are used.
inline constexpr int32_t kMinSubdivision = 0;
inline constexpr int32_t kMaxSubdivision = 8;
// Frames of a composition.
inline constexpr uint32_t kMaxCompositionFrames = 1u << 20;

}  // namespace MirelGL::MeshLimits
