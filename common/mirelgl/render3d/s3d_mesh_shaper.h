// S3DMeshShaper: procedural triangle meshes (discs, cylinders, sphere bands,
// boxes, ribbons and tubes along paths) handed to a render buffer or a
// vertex buffer.
//
// Every shape is a grid of vertex rings joined by quads. Vertex order: the
// optional start centre vertex, then the rings one after another, each of
// (segments + 1) vertices, then the optional end centre vertex; the four
// attribute arrays follow the same order. Grid flags:
//   0x01 closed ring    each strip gets a quad from a ring's last vertex to
//                       its first
//   0x02 wrapped        one more strip joins the last ring to the first
//                       (never with 0x10 or 0x20)
//   0x10 start centre   vertex 0 is a centre joined to the first ring by a fan
//   0x20 end centre     a centre after the last ring, joined by a fan
//   0x40 reversed       the second and third index of every triangle swap
// A cap replaces one strip: the strip count a caller gives counts the caps.
//
// Two output paths per shape: RenderX (render buffer, ...) writes into the
// shaper's work arrays and records through RenderGrid; AddX (vertex buffer,
// ...) needs no shaper, and writes into a primitive buffer the vertex
// buffer hands out (kind 4) and adds it back. Both write the same vertices
// and indices.
//
// Work arrays (members in this order): positions, normals, texture
// coordinates, colour pairs, indices, point values, frame rectangles. Arrays
// 1 to 5 grow only by being released and set to (n + 255) rounded down to a
// multiple of 256 (zero-filled, contents lost); the point values follow the
// ordinary array rule; the frame rectangles are released and set to n
// rounded up to 16. Nothing shrinks, so a shape drawn every frame allocates
// nothing once the arrays are large enough. A layout of more than 2^28
// vertices or indices draws nothing (result 1) and allocates nothing.
//
// Results: 1 for parameters outside the limits or an empty layout, else the
// result of the render buffer's or vertex buffer's operation. No lock: one
// thread at a time per shaper; a sphere's colour callback drawing through
// the shaper whose band it colours gets 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "system/s_array.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLImageObject;

class S3DMeshShaper : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DMeshShaper, ZSLObject)
 public:
  using PrimitiveBuffer = S3DVertexBufferInterface::PrimitiveBuffer;

  static constexpr uint32_t gridClosedRing = 0x01;
  static constexpr uint32_t gridWrapped = 0x02;
  static constexpr uint32_t gridStartCentre = 0x10;
  static constexpr uint32_t gridEndCentre = 0x20;
  static constexpr uint32_t gridReversed = 0x40;
  // The most vertices, and the most indices, of one layout.
  static constexpr uint64_t kMaxGridElements = uint64_t{1} << 28;

  // What CalcGridLayout finds and MakeGridIndices reads.
  struct GridLayout {
    uint32_t countTriangle;
    uint32_t countVertex;
    uint32_t iFirstRing;  // 1 after a start centre vertex, else 0
    // The index after the last ring: the end centre vertex with 0x20, the
    // index where ring numbering wraps to the first ring with 0x02.
    uint32_t iEnd;
    uint32_t countStrip;
  };

  // A shape's grid: flags, segments around, strips along.
  struct GridShape {
    uint32_t nFlags;
    uint32_t nSegments;
    uint32_t nStrips;
  };

  // Four 32-bit integers, as a billboard's image fills them.
  struct FrameRect {
    int32_t x, y, width, height;
  };

  struct DiscParameter {
    S3DFloatVector vCenter;
    S3DFloatVector vAxis;  // not normalised; also every vertex's normal
    float fpInnerRadius;   // radius of the last ring
    float fpRadiusSpan;    // first ring's radius minus the inner radius
    float fpScaleX;        // ellipse factors across the axis
    float fpScaleY;
    float fpUScale;  // u of the last point around
    float fpVScale;  // v of the last ring
    uint32_t nPoints;  // at least 3
    const S3DColor* pRingColors;  // one pair per ring, or null
    uint32_t nRings;  // at least 2
  };

  struct CylinderParameter {
    S3DFloatVector vBase;  // centre of the first ring
    S3DFloatVector vAxis;  // normalised before use when longer than 0
    float fpRadius;
    float fpLength;
    uint32_t nPoints;    // at least 1
    uint32_t nSegments;  // strips along the axis; at least 2
    float fpUScale, fpVScale;
    float fpUOffset, fpVOffset;
    S3DColor color;
  };

  struct SphereParameter;
  // Colours one vertex of a sphere band: the pair starts as the default
  // pair; longitude and latitude in radians.
  using SphereColorFunction = void (*)(S3DColor& color, int32_t nUserValue, const SphereParameter* param,
                                       double longitude, double latitude);

  struct SphereParameter {
    float fpRadius;
    float fpScaleX, fpScaleY, fpScaleZ;
    float fpLatitudeStart, fpLatitudeEnd;  // degrees; -90 is the +Y pole
    uint32_t nPoints;  // at least 1
    uint32_t nRows;    // at least 2
    float fpUScale, fpVScale;
    float fpUOffset, fpVOffset;
    S3DColor color;
    SphereColorFunction pfnColor;  // or null
    int32_t nUserValue;
  };

  static constexpr uint32_t ribbonClosed = 0x01;

  struct RibbonParameter {
    uint32_t nFlags;   // ribbonClosed
    float fpUScale;    // u of the outermost vertex of the second side
    float fpVScale;    // v per unit of path length
    float fpVOffset;   // v at the first point
    float fpDepthBias;  // sections moved this far along the facing direction
    const S3DColor* pCrossColors;  // nCrossPoints pairs, 0 the centre; required
    uint32_t nCrossPoints;         // centre to one edge, centre included; at least 2
    const float* pWidthProfile;    // nCrossPoints fractions of the width, or null
  };

  static constexpr uint32_t tubeStartCap = 0x01;
  static constexpr uint32_t tubeEndCap = 0x02;

  struct TubeParameter {
    uint32_t nFlags;  // tubeStartCap, tubeEndCap
    float fpRadius;   // times each point's radius factor
    uint32_t nPoints;   // vertices per ring; at least 2
    uint32_t nCapRows;  // rings of each cap
    float fpUScale;   // u over a ring
    float fpVScale;   // v per unit of path length
    float fpUOffset;  // u of every ring's first vertex
    float fpVOffset;  // v of the first ring
    float fpCapVSpan;  // v over one cap
    uint32_t rgbColor;     // multiply colour 0xAARRGGBB
    uint32_t rgbAddColor;  // add colour
  };

  // Lightning polylines (s3d_mesh_shaper_thunder.h).
  struct ThunderParameter;
  struct ThunderContext;

  // Image billboards (s3d_mesh_shaper_billboards.cpp): quads in 3D whose
  // texture coordinates are image pixels.
  struct BillboardDescription {
    MGLImageObject* pImage;  // usually multi-frame
    float fpAnchorX, fpAnchorY;  // image point placed at the position
    float fpScaleX, fpScaleY;
    float fpAngle;        // degrees, turning in the image plane
    float fpDepthOffset;  // each quad moved this far away from the eye
  };
  // Per-instance orientation of a sprite (16 bytes).
  struct SpriteOrientation {
    S3DFloatVector vDirection;
    float fpRoll;  // radians
  };
  struct StringBillboardParameter {
    S3DFloatMatrix matOrientation;
    S3DFloatVector vEye;
    uint32_t nReserved[2];
    float fpRoll;  // degrees
    float fpDepthOffset;
    uint32_t nOptions;  // stringGlyphOriented
    uint32_t nRenderFlags;
    uint32_t nMaterialFlags;
  };
  static constexpr uint32_t stringGlyphOriented = 0x1;  // each glyph its direction and roll
  // One glyph of a string billboard (19 words with a 64-bit image pointer).
  struct GlyphItem {
    MGLImageObject* pImage;  // null: no quad, ends a run
    uint32_t iFrame;
    int32_t x, y;  // inside the frame, pixels
    int32_t width, height;
    float fpAnchorX, fpAnchorY;
    S3DFloatVector vPosition;
    uint32_t rgbMulColor, rgbAddColor;
    float fpScaleX, fpScaleY;
    S3DFloatVector vDirection;
    float fpRoll;  // radians
  };
  static constexpr size_t kGlyphItemSize = sizeof(GlyphItem);

  S3DMeshShaper() = default;
  ~S3DMeshShaper() override;
  S3DMeshShaper(const S3DMeshShaper&) = delete;
  S3DMeshShaper& operator=(const S3DMeshShaper&) = delete;

  // ---- grids ----

  // The triangle count (0: nothing to draw, also for a layout above the
  // limits); fills layout.
  static uint32_t CalcGridLayout(GridLayout& layout, uint32_t flags, uint32_t segments, uint32_t strips);
  // The layout's 3 x countTriangle indices into out.
  static void MakeGridIndices(uint32_t flags, uint32_t segments, const GridLayout& layout, uint32_t* out);
  // The grid's indices into the index array, then the render buffer's
  // AddIndexedTriangleList (flags 0, the triangle count); 1 for an empty
  // layout or no render buffer, nothing called.
  int32_t RenderGrid(S3DRenderBufferInterface* rb, S3DMaterial* material, uint32_t flags, uint32_t segments,
                     uint32_t strips, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                     const S2DFloatVector* vUV, const S3DColor* color);
  // The layout's indices into prmbuf, then vb's AddPrimitiveBuffer (0, 0,
  // kind 4, 3 x triangles, vertex count); its result.
  static int32_t AddGridToVertexBuffer(S3DVertexBufferInterface* vb, PrimitiveBuffer& prmbuf, const GridShape& shape,
                                       const GridLayout& layout);

  // ---- discs, cylinders, sphere bands, boxes ----

  // Flags 0x01, points - 1 segments, rings - 1 strips.
  static uint32_t CalcDiscLayout(GridLayout& layout, GridShape& shape, const DiscParameter& param);
  static void MakeDiscVertices(const PrimitiveBuffer& out, const DiscParameter& param);
  int32_t RenderDisc(S3DRenderBufferInterface* rb, S3DMaterial* material, const DiscParameter& param);
  static int32_t AddDisc(S3DVertexBufferInterface* vb, const DiscParameter& param);

  // Flags 0x01 (0x41 inside out), points - 1 segments, segments strips.
  static uint32_t CalcCylinderLayout(GridLayout& layout, GridShape& shape, const CylinderParameter& param,
                                     bool insideOut);
  static void MakeCylinderVertices(const PrimitiveBuffer& out, const CylinderParameter& param, bool insideOut);
  int32_t RenderCylinder(S3DRenderBufferInterface* rb, S3DMaterial* material, const CylinderParameter& param,
                         bool insideOut);
  static int32_t AddCylinder(S3DVertexBufferInterface* vb, const CylinderParameter& param, bool insideOut);

  // Flags 0 (0x40 inside out), points segments, rows strips.
  static uint32_t CalcSphereLayout(GridLayout& layout, GridShape& shape, const SphereParameter& param,
                                   bool insideOut);
  static void MakeSphereVertices(const PrimitiveBuffer& out, const SphereParameter& param, bool insideOut);
  int32_t RenderSphere(S3DRenderBufferInterface* rb, S3DMaterial* material, const SphereParameter& param,
                       bool insideOut);
  static int32_t AddSphere(S3DVertexBufferInterface* vb, const SphereParameter& param, bool insideOut);

  // 12 triangles of 36 vertices of their own, with face normals, no
  // texture coordinates or colours.
  int32_t RenderBox(S3DRenderBufferInterface* rb, S3DMaterial* material, const S3DFloatVector& vCenter,
                    const S3DFloatVector& vHalfSize);

  // ---- ribbons ----

  // Flags 0x02 for a closed path, 2n - 2 segments, points - 1 strips; 0
  // triangles for fewer than 2 points or cross points.
  static uint32_t CalcRibbonLayout(GridLayout& layout, GridShape& shape, const RibbonParameter& param,
                                   uint32_t countPoint);
  static void MakeRibbonVertices(const PrimitiveBuffer& out, const S3DFloatVector& vFacing,
                                 const RibbonParameter& param, uint32_t countPoint, const S4DFloatVector* pPoints,
                                 const float* pWidths, const uint32_t* pOpacities);
  int32_t RenderRibbon(S3DRenderBufferInterface* rb, const S3DFloatVector& vFacing, S3DMaterial* material,
                       const RibbonParameter& param, uint32_t countPoint, const S4DFloatVector* pPoints,
                       const float* pWidths, const uint32_t* pOpacities);
  static int32_t AddRibbon(S3DVertexBufferInterface* vb, const S3DFloatVector& vFacing, const RibbonParameter& param,
                           uint32_t countPoint, const S4DFloatVector* pPoints, const float* pWidths,
                           const uint32_t* pOpacities);
  // Widths ((point - eye) . d) x factor into the point values, then
  // RenderRibbon with them.
  int32_t RenderRibbonByDepth(S3DRenderBufferInterface* rb, const S3DFloatVector& vFacing, const S3DFloatVector& vEye,
                              S3DMaterial* material, const RibbonParameter& param, uint32_t countPoint,
                              float fpWidthFactor, const S4DFloatVector* pPoints, const uint32_t* pOpacities);
  // A lightning ribbon (s3d_mesh_shaper_thunder.cpp): the ribbon of
  // AddRibbon facing vView, each vertex's multiplied alpha (the cross
  // colours fade to the edges) scaled by its point's alpha, 0 .. 256 where
  // 256 keeps it. 1 with nothing written for fewer than 2 points or a
  // missing mesh or array; else the mesh's allocation or add result.
  static int32_t BuildThunderRibbon(S3DVertexBufferInterface* out, const S3DFloatVector& vView,
                                    const RibbonParameter& style, uint32_t countPoint, const S4DFloatVector* pPoints,
                                    const float* pWidths, const uint32_t* pAlphas);
  // A unit vector across the first segment: (z / h, 0, -x / h) of p1 - p0,
  // (1, 0, 0) for fewer than 2 points or h not above 1e-10.
  static void GetPathSideVector(uint32_t countPoint, S3DFloatVector& vSide, const S4DFloatVector* pPoints);

  // ---- tubes ----

  // Flags 0x01 (0x41 inside out), points - 1 segments, points along - 1
  // strips plus the cap rows of each cap.
  static uint32_t CalcTubeLayout(GridLayout& layout, GridShape& shape, const TubeParameter& param,
                                 uint32_t countPoint, bool insideOut);
  static void MakeTubeVertices(const PrimitiveBuffer& out, const TubeParameter& param,
                               const S3DFloatVector& vReference, uint32_t countPoint, const S4DFloatVector* pPoints,
                               const float* pRadiusFactors, const int32_t* pOpacities, bool insideOut);
  int32_t RenderTube(S3DRenderBufferInterface* rb, S3DMaterial* material, const TubeParameter& param,
                     const S3DFloatVector& vReference, uint32_t countPoint, const S4DFloatVector* pPoints,
                     const float* pRadiusFactors, const int32_t* pOpacities, bool insideOut);
  // Never inside out.
  static int32_t AddTube(S3DVertexBufferInterface* vb, const TubeParameter& param, const S3DFloatVector& vReference,
                         uint32_t countPoint, const S4DFloatVector* pPoints, const float* pRadiusFactors,
                         const int32_t* pOpacities);

  // ---- image billboards ----

  // count instances of the description's image, one quad each; 0 for no
  // instances (nothing touched), 1 for no image, positions or render
  // buffer or arrays that cannot grow; else the atlas path's result, or 0
  // after the per-frame path. Null frame indices are frame 0.
  int32_t RenderSprites(S3DRenderBufferInterface* rb, const S3DFloatMatrix& matView, const S3DFloatVector& vEye,
                        uint32_t nRenderFlags, uint32_t nMaterialFlags, const BillboardDescription& desc,
                        uint32_t count, const S4DFloatVector* pvPositions, const uint32_t* pFrames,
                        const S3DColor* pColors, const float* pScales, const SpriteOrientation* pOrientations,
                        const float* pStretches);
  // Quads with the description's image (one frame image) as the whole
  // texture, its offset inside the texture added.
  int32_t RenderSpriteRun(S3DRenderBufferInterface* rb, const S3DFloatMatrix& matView, const S3DFloatVector& vEye,
                          uint32_t nRenderFlags, uint32_t nMaterialFlags, const BillboardDescription& desc,
                          uint32_t count, const S4DFloatVector* pvPositions, const S3DColor* pColors,
                          const float* pScales, const SpriteOrientation* pOrientations, const float* pStretches);
  // 4 vertices and 2 triangles per instance into out, texture coordinates
  // from the frame rectangles (frame 0 for an index past countFrame).
  static void MakeSpriteQuads(const PrimitiveBuffer& out, const S3DFloatMatrix& matView, const S3DFloatVector& vEye,
                              const BillboardDescription& desc, const FrameRect* pRects, uint32_t countFrame,
                              uint32_t count, const S4DFloatVector* pvPositions, const uint32_t* pFrames,
                              const S3DColor* pColors, const float* pScales, const SpriteOrientation* pOrientations,
                              const float* pStretches);
  // The quad's corners in the image plane: T(0, 0), T(W, 0), T(0, H),
  // T(W, H) with T(p) = Rot(angle)(scale (p - anchor)); z and w 0.
  static void GetSpriteCorners(const BillboardDescription& desc, S4DFloatVector corners[4]);
  // The same corners (X, Y) mapped by the first two columns of m.
  static void TransformSpriteCorners(const BillboardDescription& desc, S4DFloatVector corners[4],
                                     const S3DFloatMatrix& m);
  // One quad per glyph, in runs of glyphs whose frames one image holds; 0,
  // or 1 when the rectangles cannot be had.
  int32_t RenderStringBillboards(S3DRenderBufferInterface* rb, const StringBillboardParameter& param,
                                 uint32_t count, const GlyphItem* pItems);
  int32_t RenderStringBillboardRun(S3DRenderBufferInterface* rb, const StringBillboardParameter& param,
                                   MGLImageObject* image, uint32_t count, const FrameRect* pRects,
                                   const GlyphItem* pItems);

  // ---- work arrays ----

  const MSystem::SArray<S4DFloatVector>& GetVertices() const { return m_vertices; }
  const MSystem::SArray<S4DFloatVector>& GetNormals() const { return m_normals; }
  const MSystem::SArray<S2DFloatVector>& GetUVs() const { return m_uvs; }
  const MSystem::SArray<S3DColor>& GetColors() const { return m_colors; }
  const MSystem::SArray<uint32_t>& GetIndices() const { return m_indices; }
  const MSystem::SArray<float>& GetPointValues() const { return m_pointValues; }
  const MSystem::SArray<FrameRect>& GetFrameRects() const { return m_frameRects; }

  // Arrays 1 to 4 at least n long; false (nothing allocated) above the
  // limit or without memory.
  bool PrepareVertexArrays(uint64_t n);
  // The index array at least n long, as PrepareVertexArrays.
  bool PrepareIndexArray(uint64_t n);
  // The point values n long (ordinary array growth); false as above.
  bool PreparePointValues(uint64_t n);
  // The frame rectangles at least n long; false as above.
  bool PrepareFrameRects(uint64_t n);
  // Arrays 1 to 4 as a primitive buffer (indices included).
  PrimitiveBuffer GetArrayBuffer();

 private:
  MSystem::SArray<S4DFloatVector> m_vertices;
  MSystem::SArray<S4DFloatVector> m_normals;
  MSystem::SArray<S2DFloatVector> m_uvs;
  MSystem::SArray<S3DColor> m_colors;
  MSystem::SArray<uint32_t> m_indices;
  MSystem::SArray<float> m_pointValues;
  MSystem::SArray<FrameRect> m_frameRects;
  // Set while a sphere's colour callback may run: the work arrays are being
  // written, so the Prepare functions refuse and a shape drawn from the
  // callback through this shaper gives 1.
  bool m_fBusy = false;
};

}  // namespace MirelGL
