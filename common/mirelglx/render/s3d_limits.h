// Caps and memory budgets of the render layers: values that come from
// documents, files and scripts (track lengths, divisions, counts, nesting
// depths) and the bytes one item may hold because of them. One list, so
// that every check of the same fact uses the same number; a cap that is
// one class's own (an array's size, a walk's guard) stays with the class.
//
// - A cap is checked through WithinCap (system/s_limits.h, with the caps
//   shared below the render layers), in 64 bits: the caller widens a
//   product or a sum before it is handed over, so nothing wraps before the
//   compare. Past a cap the caller keeps its landed behaviour: a clamp
//   takes the cap, a refusal refuses (and reports the refusal through the
//   owner's error output when it passes one).
// - A budget is checked before the memory is taken, in 64 bits
//   (WithinBudget), so that no product of two capped values can wrap.
// - The mesh caps (MeshLimits) and the rule for operations that multiply a
//   mesh or a table (MeshBudget) are here too.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "system/s_limits.h"
#include "system/s_string.h"

namespace MirelGL::SceneLimits {

// The owner's error output a refusal past a cap is written to (a
// composer's error lines, say); one line for each refusal reported.
class CapReport {
 public:
  virtual void WriteCapLine(const char16_t* line) = 0;

 protected:
  ~CapReport() = default;
};

// True when n is at most cap, compared exactly in any integer types (the
// system layer's compare: one rule for every layer's caps).
using MSystem::Limits::WithinCap;

// The decimal digits of v, ended by 0, in out (21 units at least): the
// engine's formatter has no unsigned 64-bit form.
inline const char16_t* DecimalText(char16_t* out, uint64_t v) {
  char16_t digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  return out;
}

// As above; past the cap, what (the capped value's name) is written to
// report when there is one: "<what>: <n> is past its cap of <cap>". No cap
// is negative, so neither is a count past one.
template <class N, class C>
bool WithinCap(N n, C cap, const char16_t* what, CapReport* report) {
  if (WithinCap(n, cap)) return true;
  if (report) {
    char16_t count[21], most[21];
    MSystem::SString line;
    line.Format(u"%s: %s is past its cap of %s", what ? what : u"a count", DecimalText(count, static_cast<uint64_t>(n)),
                DecimalText(most, static_cast<uint64_t>(cap)));
    report->WriteCapLine(line.GetString());
  }
  return false;
}

// --- compositions and documents
// Levels of compositions nested in one another (sub-compositions, items
// of an instance's composition).
inline constexpr int kMaxCompositionNesting = 32;
// Stores, documents and compositions imported within one another (one cap
// for the resource stores, the composer and the composition manager).
inline constexpr int kMaxImportDepth = 32;
// Bytes of one raw property value (a matrix array, a property record).
inline constexpr uint32_t kMaxRawValueBytes = 64u << 20;
// The largest magnitude a real value written by a script may have
// (Parameter::WriteProperty): its square and products of a few stay finite.
inline constexpr double kMaxValueMagnitude = 1.0e30;
// Documents keep every finite value: the engine writes what its items
// hold (positions of 1e300 among them) and must read it back.
inline constexpr double kMaxStoredMagnitude = std::numeric_limits<double>::max();
// Entries of one frame table (a sequencer's frames).
inline constexpr uint32_t kMaxFrameTableEntries = 1000000;
// Entries of one saved space body (items, animations, uniforms, billboards).
inline constexpr uint32_t kMaxSavedEntries = 1u << 20;

// --- image procedures
// Sides of an image a procedure makes (the atlas's first size, a noise
// image), and the slices of a noise volume.
inline constexpr int32_t kMaxProcedureImageSide = 16384;
inline constexpr int32_t kMaxProcedureImageDepth = 4096;
// Repeats of the image repeater on each axis.
inline constexpr int32_t kMaxImageRepeat = 32;
// References of one reference image procedure.
inline constexpr int32_t kMaxProcedureReferences = 128;

// --- instances
// Instances of one instancing text or block.
inline constexpr uint32_t kMaxInstances = 16777216;
// Instances a multi-model item generates in one frame, and the variants it
// holds between two frames.
inline constexpr uint32_t kMaxGeneratedInstances = 1u << 20;
inline constexpr uint32_t kMaxHeldVariants = 1u << 12;
// Live instancing instances of one sub-composition item; further requests
// of a frame are dropped (each is a whole composition).
inline constexpr uint32_t kMaxInstancingInstances = 4096;


// --- bullets
// The longest track a bullet store keeps per bullet (track steps).
inline constexpr int32_t kMaxBulletTrack = 65536;
// The bytes of live bullet records one bullet store may hold (every record
// is its header and its whole track): past it new bullets are refused.
inline constexpr uint64_t kBulletStoreBudget = uint64_t{64} << 20;

// Live instances of one sub-composition item that bullet effects take
// (a bullet's own instance, fire and hit effects, trail drops): each is a
// whole composition, so a volley must not take one per bullet without end.
inline constexpr uint32_t kMaxBulletEffectInstances = 4096;

// --- beams
// Colour levels of one beam, and thunder lines of one bullet render
// controller.
inline constexpr int32_t kMaxColorLevels = 256;
inline constexpr uint32_t kMaxThunderLines = 1024;
// Divisions around a tube beam and of its caps.
inline constexpr int32_t kMaxTubeDivisions = 1024;
inline constexpr int32_t kMaxTubeCapDivisions = 256;
// Vertices one beam render controller writes into its mesh buffer in one
// pass (bands and tubes of every bullet together).
inline constexpr uint64_t kBeamVertexBudget = uint64_t{1} << 20;

// --- thunder
// Live bolts of one thunder controller, points of one "curve" bolt, and the
// zigzag points of the ribbons of one mesh operation.
inline constexpr uint32_t kMaxThunderBolts = 4096;
inline constexpr uint32_t kMaxThunderCurvePoints = 4096;
inline constexpr uint32_t kMaxThunderRibbonPoints = 1u << 20;

// --- particles
// Live particles of one emitter; emissions past it take only the room left.
inline constexpr uint32_t kMaxParticles = 1u << 20;
// Blur frames one particle is drawn with.
inline constexpr uint32_t kMaxParticleBlurFrames = 4;
// Elements one particle emitter hands to its render target in one call
// (a blurred particle is several elements); a larger hand-over goes in
// chunks of this many, so its scratch arrays hold one chunk at most
// (about 52 bytes an element: some 3.4 MB).
inline constexpr uint32_t kParticleHandOverChunk = 1u << 16;
// Elements of one emitter's whole hand-over, particles and blur trails
// together: every particle keeps its own element, the trails share the
// rest.
inline constexpr uint64_t kParticleElementBudget = uint64_t{1} << 22;

// --- other items
// Flares of one lens flare, and character images of one string billboard.
inline constexpr int32_t kMaxLensFlares = 64;
inline constexpr int32_t kMaxCharImages = 256;
// Bones one inertial poser moves.
inline constexpr uint32_t kMaxPoserBones = 1024;
// Samples of one screen-space lighting pass (each of occlusion and light).
inline constexpr int32_t kMaxSamplingCount = 200;
// Materials and meshes of one row of a path mesh.
inline constexpr int32_t kMaxPathMaterials = 4;
inline constexpr int32_t kMaxPathMeshCount = 4096;
// Points of one layered mesh effector's grid.
inline constexpr uint64_t kMaxEffectorGridVertices = 1u << 20;

// True when count items of size bytes each, added to used, stay within
// budget.
inline constexpr bool WithinBudget(uint64_t used, uint64_t count, uint64_t size, uint64_t budget) {
  if (used > budget) return false;
  if (size == 0 || count == 0) return true;
  return count <= (budget - used) / size;
}

// --- property values
// The one rule of the real properties of every scene item type: a setter
// refuses a value that is not finite (the document form writes it as NAN
// or INF and reads back the property's default), and the property keeps
// its value. A property held in single precision refuses, besides, what a
// float cannot hold (it would be stored as infinite).
inline bool Finite(double v) { return std::isfinite(v); }
template <class V>
bool FiniteVector(const V& v) {
  return Finite(v.x) && Finite(v.y) && Finite(v.z);
}
inline bool FiniteReals(const double* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!Finite(v[i])) return false;
  return true;
}
// The same over reals held as bytes (a binary record need not be aligned).
inline bool FiniteRealBytes(const void* bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    double v;
    std::memcpy(&v, static_cast<const uint8_t*>(bytes) + 8u * i, 8);
    if (!Finite(v)) return false;
  }
  return true;
}
inline bool FiniteFloats(const float* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}
inline bool FitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= static_cast<double>(FLT_MAX); }
template <class V>
bool FitsFloatVector(const V& v) {
  return FitsFloat(v.x) && FitsFloat(v.y) && FitsFloat(v.z);
}
inline bool FitsFloatReals(const double* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!FitsFloat(v[i])) return false;
  return true;
}

}  // namespace MirelGL::SceneLimits

// Caps on values that come from files and compositions, for the mesh data
// set, the mesh items, their generators and the editor, so that a reader and
// a writer never disagree about what is too large.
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
// The division of a cascade plane is used as at most this.
inline constexpr int32_t kMaxCascadeDivisions = 4096;
// A generated tree: segments built, leaves of one cluster, leaves of the
// whole tree (each a primitive list).
inline constexpr uint32_t kMaxTreeSegments = 100000;
inline constexpr uint32_t kMaxClusterLeaves = 1024;
inline constexpr uint32_t kMaxTreeLeaves = 1u << 20;
// Passes of one simple mesh reduction.
inline constexpr int32_t kMaxReductionRepetition = 8;
// Subdivision factors are held to this range where they are used.
inline constexpr int32_t kMinSubdivision = 0;
inline constexpr int32_t kMaxSubdivision = 8;
// Frames of a composition.
inline constexpr uint32_t kMaxCompositionFrames = 1u << 20;

}  // namespace MirelGL::MeshLimits

// The one rule for operations that multiply a mesh or a table (subdivision,
// modifier steps, instances, pose and visibility tables, weight layers):
// the output size is computed in 64 bits and checked here before any
// memory is taken. Past the budget, or when a reservation within it fails,
// the operation fails with its input unchanged; it never answers success
// with a partial result.
namespace MirelGL::MeshBudget {

// Points of one working mesh (a modifier chain's, a subdivision's) and of
// one baked model.
inline constexpr uint64_t kMaxPoints = MeshLimits::kMaxPrimitiveVertices;
// Bytes of a bake's pose and visibility tables and of an editor's weights.
inline constexpr uint64_t kMaxTableBytes = uint64_t{1} << 30;

// A running total of count x each against a limit; once past, it stays
// past (no later term can bring it back under).
class Tally {
 public:
  explicit constexpr Tally(uint64_t limit) : m_limit(limit) {}
  // False once the total passes the limit.
  constexpr bool Add(uint64_t count, uint64_t each = 1) {
    if (m_past) return false;
    if (each && count > (m_limit - m_total) / each) {
      m_past = true;
      return false;
    }
    m_total += count * each;
    return true;
  }
  constexpr bool Fits() const { return !m_past; }
  constexpr uint64_t Total() const { return m_total; }

 private:
  uint64_t m_limit;
  uint64_t m_total = 0;
  bool m_past = false;
};

constexpr bool Fits(uint64_t count, uint64_t each, uint64_t limit) { return Tally(limit).Add(count, each); }

}  // namespace MirelGL::MeshBudget
