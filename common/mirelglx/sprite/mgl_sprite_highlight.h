// MGLSpriteMeshHighlight: a buffered sprite that renders a lit height field
// (a grid of columns x rows cells over (columns + 1) x (rows + 1) points
// {x, y, z, w} in buffer pixels, z towards the viewer negative) into its
// buffer before its children: the light's specular part shows as a gloss.
// MGLSpriteWaveHighlight moves the surface every frame with effectors;
// WaveEffector raises circular waves from a centre, optionally repeated on
// a lattice and faded with distance.
//
// Invariants: the grid is 0 x 0 or 1..kMaxMeshCells on both sides; the
// point array is empty or holds exactly (columns + 1) x (rows + 1) points
// (SetGridSize sizes it); an empty grid draws nothing of the surface.
// The vertex buffer is rebuilt from the points at every FlushImage, before
// the buffer is painted.
//
// Stream forms, little-endian, after the sprite's own:
//   mesh highlight: buffer width, height (4 + 4), columns, rows (4 + 4),
//     light direction (3 floats), point count (4), points (16 bytes each);
//   wave highlight: the mesh highlight's, then the effector count (4) and
//     each effector as an object record (an empty entry as an empty class
//     name);
//   wave effector: centre x, y, time, amplitude, period, speed (doubles);
//     repeat, lattice and fade distance are not saved.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_mesh_shaper.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_array.h"

namespace MirelGL {

class MGLSpriteMeshHighlight : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteMeshHighlight, MGLSprite)
 public:
  MGLSpriteMeshHighlight();
  ~MGLSpriteMeshHighlight() override;

  // The sprite's copy with the points, sizes and light; a new shaper and
  // vertex buffer, and Gouraud shading.
  MGLObject* Duplicate() override;
  // ReadData: 1 on a short read, a grid outside the limits, a point count
  // other than (columns + 1) x (rows + 1) or more than the bytes left; the
  // grid is then empty.
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  void FlushImage(int32_t eye) override;
  // The lit surface into the buffer's render context, then the children.
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;

  // A buffer of that size (formatABGR, 32 bits, device kind 1, no
  // background fill) unless the sprite has one of that size already: 0,
  // or the sprite's CreateBuffer result.
  int32_t SetBufferSize(int32_t width, int32_t height);
  // 0; 1 (nothing changed) outside 1..kMaxMeshCells unless both are 0.
  int32_t SetGridSize(int32_t columns, int32_t rows);
  // (columns + 1) x (rows + 1) points; nothing for null.
  void SetPoints(const S4DFloatVector* points);
  void SetLightDirection(const float direction[3]);
  void GetGridSize(int32_t* columns, int32_t* rows) const {
    *columns = m_nColumns;
    *rows = m_nRows;
  }
  void GetBufferSize(int32_t* width, int32_t* height) const {
    *width = m_nBufferWidth;
    *height = m_nBufferHeight;
  }
  const S4DFloatVector* GetPoints() const { return m_points.GetData(); }
  uint32_t GetPointCount() const { return m_points.GetLength(); }
  const float* GetLightDirection() const { return m_vLight; }
  S3DMaterial* GetMaterial() { return &m_material; }
  S3DVertexBuffer* GetVertexBuffer() { return &m_vertexBuffer; }

  // The grid's point count, (columns + 1) x (rows + 1), 0 for an empty grid.
  uint32_t GridPointCount() const;
  static bool IsValidGrid(int32_t columns, int32_t rows);

 protected:
  // Shading method of the material (the constructor's Phong, a
  // duplicate's Gouraud), with no z buffer.
  explicit MGLSpriteMeshHighlight(uint64_t shadingMethod);
  // The mesh highlight's part of a duplicate, after the sprite's copy.
  void CopyHighlightTo(MGLSpriteMeshHighlight* t);
  void ClearGrid();

  S3DMeshShaper m_shaper;
  S3DVertexBuffer m_vertexBuffer;
  MSystem::SArray<S4DFloatVector> m_points;
  int32_t m_nBufferWidth = 0;
  int32_t m_nBufferHeight = 0;
  int32_t m_nColumns = 0;
  int32_t m_nRows = 0;
  float m_vLight[3] = {1.0f, 1.0f, 1.0f};
  S3DMaterial m_material;
  // Scratch of the surface's normals, kept between paints.
  MSystem::SArray<S4DFloatVector> m_normals;
  // Whether the vertex buffer holds a surface.
  bool m_bSurface = false;
};

class MGLSpriteWaveHighlight : public MGLSpriteMeshHighlight {
  ZSL_DECLARE_CLASS(MGLSpriteWaveHighlight, MGLSpriteMeshHighlight)
 public:
  // Moves the points every frame; made by class name and saved as an
  // object record.
  class Effector : public MGLObject {
    ZSL_DECLARE_CLASS(Effector, MGLObject)
   public:
    MGLObject* Duplicate() override;
    // ---- Virtual operations after the object's, in slot order ----
    // Told the grid when added; the base does nothing.
    virtual void Initialize(int32_t columns, int32_t rows, int32_t bufferWidth, int32_t bufferHeight);
    // True when finished (the sprite then deletes it); the base is
    // finished at once.
    virtual bool Update(MGLSpriteWaveHighlight* sprite, uint32_t msecElapsed);
    // True when it changed the points; the base changes nothing.
    virtual bool Apply(MGLSpriteWaveHighlight* sprite, S4DFloatVector* points, int32_t columns, int32_t rows);
  };

  class WaveEffector : public Effector {
    ZSL_DECLARE_CLASS(WaveEffector, Effector)
   public:
    static constexpr uint32_t kStreamBytes = 48;
    // Most lattice repeats on each side of the centre: each point sums
    // (2n + 1)^2 sources, so a script's count is held to this.
    static constexpr int32_t kMaxRepeat = 8;

    MGLObject* Duplicate() override;
    // 1 on a short transfer (a short read changes nothing).
    ZSLResult WriteData(MSystem::SFileInterface* file) override;
    ZSLResult ReadData(MSystem::SFileInterface* file) override;
    // Advances the phase time, kept within one period; never finishes.
    bool Update(MGLSpriteWaveHighlight* sprite, uint32_t msecElapsed) override;
    // z -= u of every source at every point; false (nothing added) for a
    // period <= 0 or a speed of 0, which give no wavelength.
    bool Apply(MGLSpriteWaveHighlight* sprite, S4DFloatVector* points, int32_t columns, int32_t rows) override;

    void SetWave(double centreX, double centreY, double amplitude, double period, double speed);
    // Lattice steps are the rectangle's width and height; the repeat is
    // held to 0..kMaxRepeat.
    void SetRepeat(const MGLImageRect& lattice, int32_t repeat, double fadeDistance);
    void SetTime(double seconds) { m_time = seconds; }
    double GetTime() const { return m_time; }
    double GetAmplitude() const { return m_amplitude; }
    double GetPeriod() const { return m_period; }
    double GetSpeed() const { return m_speed; }
    double GetCentreX() const { return m_centreX; }
    double GetCentreY() const { return m_centreY; }
    int32_t GetRepeat() const { return m_nRepeat; }
    const MGLImageRect& GetLattice() const { return m_rectLattice; }
    double GetFadeDistance() const { return m_fadeDistance; }

   private:
    double m_centreX = 0.0, m_centreY = 0.0;
    double m_time = 0.0;
    double m_amplitude = 50.0;
    double m_period = 8.0;
    double m_speed = 50.0;
    int32_t m_nRepeat = 0;
    MGLImageRect m_rectLattice = MGLImageRect(0, 0, 0, 0);
    double m_fadeDistance = 2000.0;
  };

  MGLSpriteWaveHighlight();
  ~MGLSpriteWaveHighlight() override;

  MGLObject* Duplicate() override;
  // ReadData: 1 as the mesh highlight's, on a short effector count or
  // record, or a count the bytes left cannot hold.
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void UpdateFrame(uint32_t msecElapsed) override;

  // Initialize, then appended (owned); nothing for null.
  void AddEffector(Effector* effector);
  uint32_t GetEffectorCount() const { return m_effectors.GetLength(); }
  Effector* GetEffectorAt(uint32_t index) const { return m_effectors.GetAt(index); }

 private:
  explicit MGLSpriteWaveHighlight(uint64_t shadingMethod) : MGLSpriteMeshHighlight(shadingMethod) {}

  MSystem::SObjectArray<Effector> m_effectors;
};

}  // namespace MirelGL
