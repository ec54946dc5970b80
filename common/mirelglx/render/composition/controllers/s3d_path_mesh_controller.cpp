// The path mesh controller (s3d_path_mesh_controller.h): properties, the
// reference-mesh cells, the path samples and the placements.
#include "common/mirelglx/render/composition/controllers/s3d_path_mesh_controller.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

using PathMesh = S3DMeshBezierPathController;

// Turns a curve and a model's named meshes into geometry in two stages. Property setters and
// Notify keep a grid of cells, one row per material, each a private copy of a reference mesh
// sorted by z. BuildMeshes then samples the curve once, and LayRow walks those shared samples for
// each row, writing bent copies into that row's output mesh. The model reference must be set
// before cells are resolved, because the records are read through it. Names outlive the records,
// so the grid can be rebuilt from them whenever the model changes.
S3D_IMPLEMENT_MESH_CONTROLLER(S3DMeshBezierPathController, "MirelGL::S3DMeshBezierPathController",
                                       []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DMeshBezierPathController); })

void PathMesh::GenerateMesh(S3DScene* context, ItemSerializer*, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  // The count of placements laid is dropped here; a generation that lays nothing looks the same to
  // the caller as one that lays some.
  BuildMeshes(context, buffers, count);
}
void PathMesh::UpdateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) {}

const PROPERTY_DESCRIPTOR PathMesh::kProperties[kFixedPropertyCount] = {
    {u"ref_model", typeSelector, 0x15, u"参照モデル", nullptr, 0.0, 1.0},
    {u"path_curve", typeBinary, 0x1, u"パス曲線", nullptr, 0.0, 1.0},
    {u"unit_length", typeScalar, 0x1, u"ユニット長", nullptr, 0.0, 1.0},
    {u"material_count", typeInteger, 0x11, u"出力マテリアル数", nullptr, 0.0, 1.0},
    {u"mesh_count", typeInteger, 0x11, u"参照メッシュ数", nullptr, 0.0, 1.0},
};

namespace {

// These values are positions in kProperties, so the two must stay in the same order. Indices from
// kFixedPropertyCount on are cells and have no name here.
enum PathMeshProperty : uint32_t { pmModel = 0, pmCurve, pmUnitLength, pmMaterialCount, pmMeshCount };

constexpr double kDegree = 0.017453292;
constexpr float kLeastLengthScale = 1e-5f;
constexpr double kShortTangent = 1e-5;
constexpr double kShortUnit = 1e-6;
constexpr uint32_t kPrimitiveTriangles = 4;  // the vertex format of positions, normals, uvs, colour pairs

// One channel of each colour scaled and the two added with saturation.
uint32_t BlendColor(uint32_t a, uint32_t b, double t) {
  // The weights are 8-bit fractions rounded down. At t = 0.25 they are 192 and 64, so channels 200
  // and 100 give 150 + 25 = 175. At t = 0 the first weight is 256 and the first colour comes
  // through exactly.
  const uint32_t wa = static_cast<uint32_t>(std::floor((1.0 - t) * 256.0));
  const uint32_t wb = static_cast<uint32_t>(std::floor(t * 256.0));
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = (((a >> shift) & 0xFF) * wa >> 8) + (((b >> shift) & 0xFF) * wb >> 8);
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

// Each channel of c times (channel of k + 1) / 256.
uint32_t MultiplyColor(uint32_t c, uint32_t k) {
  // The + 1 makes 255 neutral: c * 256 >> 8 is c again. A channel of 200 with k = 128 gives 200 *
  // 129 >> 8 = 100, and k = 0 gives 0.
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= (((c >> shift) & 0xFF) * (((k >> shift) & 0xFF) + 1) >> 8) << shift;
  return out;
}

S3DFloatVector Unit(const S3DFloatVector& v) {
  S3DFloatVector u = v;
  return u.Normalize();
}

}  // namespace

// Being noexcept, a null from this operator makes the new expression itself yield null instead of
// running the constructor. The null checks after new ReferenceMesh and new Row depend on that.
void* PathMesh::ReferenceMesh::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void PathMesh::ReferenceMesh::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }
void* PathMesh::Row::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void PathMesh::Row::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

PathMesh::S3DMeshBezierPathController() : S3DMeshController(u"path_mesh") {
  ReserveProperties(kFixedPropertyCount + 1);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
  // The reference count is still 0 here, so this declares the single cell of the default
  // one-by-one grid.
  Redeclare(1);
}

PathMesh::~S3DMeshBezierPathController() = default;

// ---- properties ----

void PathMesh::Redeclare(uint32_t cells) {
  if (cells == m_nReferenceCount) return;
  // The descriptors point into the key and label texts: cut first.
  TruncateProperties(kFixedPropertyCount);
  m_keys.RemoveAll();
  m_labels.RemoveAll();
  // Counted up again one by one below, so that an early return leaves the count equal to the
  // properties really declared.
  m_nReferenceCount = 0;
  if (m_nMaterialCount <= 0) return;
  // Exact for the callers here, which pass a multiple of the material count: 6 cells over 2
  // materials give 3 columns. Cell 4 is then labelled row 1, column 1.
  m_nMeshCount = static_cast<int32_t>(cells / static_cast<uint32_t>(m_nMaterialCount));
  if (m_nMeshCount == 0) return;
  for (uint32_t k = 0; k < cells; ++k) {
    auto* key = new MSystem::SString;
    auto* label = new MSystem::SString;
    if (!key || !label) {
      delete key;
      delete label;
      return;
    }
    key->Format(u"ref_mesh%d", static_cast<int>(k));
    label->Format(u"参照メッシュ[%d][%d]", static_cast<int>(k / m_nMeshCount), static_cast<int>(k % m_nMeshCount));
    m_keys.Add(key);
    m_labels.Add(label);
    AddProperty(key->GetString(), typeSelector, 0x5, label->GetString(), nullptr, 0.0, 1.0);
    m_nReferenceCount = k + 1;
  }
}

void PathMesh::Reshape(int32_t meshCount) {
  const uint32_t m0 = static_cast<uint32_t>(m_nMeshCount), m = static_cast<uint32_t>(meshCount);
  if (m == m0) return;
  // Names are moved into a new array in the new row-major order. Going from 2 to 3 columns over
  // two rows, a b c d becomes a b - c d -, with null for the new cells.
  MSystem::SObjectArray<MSystem::SString> names;
  for (uint32_t r = 0; r < static_cast<uint32_t>(m_nMaterialCount); ++r) {
    for (uint32_t c = 0; c < m; ++c) {
      const uint32_t from = r * m0 + c;
      MSystem::SString* name = nullptr;
      if (c < m0 && from < m_meshNames.GetLength()) {
        name = m_meshNames[from];
        // Clearing the old slot hands the string over, so the RemoveAll below deletes just the
        // names whose columns were cut.
        m_meshNames[from] = nullptr;  // moved
      }
      names.Add(name);
    }
  }
  m_meshNames.RemoveAll();
  for (uint32_t i = 0; i < names.GetLength(); ++i) {
    m_meshNames.Add(names[i]);
    names[i] = nullptr;
  }
}

double PathMesh::GetScalar(uint32_t index) { return index == pmUnitLength ? m_fpUnitLength : 0.0; }

void PathMesh::SetScalar(uint32_t index, double value) {
  S3DControllerStateLock hold(this);
  if (index == pmUnitLength) m_fpUnitLength = value;
}

int32_t PathMesh::GetInteger(uint32_t index) {
  return index == pmMaterialCount ? m_nMaterialCount : index == pmMeshCount ? m_nMeshCount : 0;
}

void PathMesh::SetInteger(uint32_t index, int32_t value) {
  S3DControllerStateLock hold(this);
  // A material count below 1 is ignored, while a mesh count of 0 is accepted and leaves no cells.
  // Values over a cap are held to it, which also bounds the product passed to Redeclare.
  if (index == pmMaterialCount && value > 0) {
    const int32_t meshCount = m_nMeshCount;
    m_nMaterialCount =
        SceneLimits::WithinCap(value, SceneLimits::kMaxPathMaterials) ? value : SceneLimits::kMaxPathMaterials;
    // The names need no Reshape here: they are row-major, so a different number of rows leaves
    // each remaining cell at the same index.
    Redeclare(static_cast<uint32_t>(m_nMaterialCount * meshCount));
    m_nMeshCount = meshCount;
  } else if (index == pmMeshCount && value >= 0) {
    // The cells of a row: at most what the property table can hold.
    const int32_t meshCount =
        SceneLimits::WithinCap(value, SceneLimits::kMaxPathMeshCount) ? value : SceneLimits::kMaxPathMeshCount;
    // Must run before m_nMeshCount changes, since Reshape reads the old column count from it to
    // find where each name lies.
    Reshape(meshCount);
    m_nMeshCount = meshCount;
    Redeclare(static_cast<uint32_t>(m_nMaterialCount * meshCount));
    m_nMeshCount = meshCount;
  }
}

const char16_t* PathMesh::GetString(uint32_t index) {
  S3DControllerStateLock hold(this);
  if (index == pmModel) return m_strModel.GetString();
  if (index == pmCurve) return m_curve.GetString();
  if (index >= kFixedPropertyCount) {
    const MSystem::SString* name = m_meshNames.GetAt(index - kFixedPropertyCount);
    return name ? name->GetString() : nullptr;
  }
  return nullptr;
}

void PathMesh::SetString(uint32_t index, const char16_t* text) {
  S3DControllerStateLock hold(this);
  if (index == pmModel) {
    // Setting the same name again does not repeat the lookup; Notify with bit 0 does. Null text
    // counts as empty.
    if (MSystem::SString::CompareText(m_strModel.GetString(), text ? text : u"") == 0) return;
    m_strModel.SetString(text ? text : u"");
    ResolveModel();
  } else if (index == pmCurve) {
    m_curve.SetText(text);
  } else if (index >= kFixedPropertyCount && index - kFixedPropertyCount < m_nReferenceCount) {
    const uint32_t k = index - kFixedPropertyCount;
    // Grows just far enough for this cell. Slots skipped on the way stay null, which reads as a
    // cell without a name.
    if (m_meshNames.GetLength() <= k) m_meshNames.SetLength(k + 1);
    if (!m_meshNames[k]) m_meshNames[k] = new MSystem::SString;
    if (!m_meshNames[k]) return;
    m_meshNames[k]->SetString(text ? text : u"");
    ResolveCell(k);
  }
}

uint32_t PathMesh::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  S3DControllerStateLock hold(this);
  return index == pmCurve ? m_curve.GetVectorX(buffer, size) : 0;
}

uint32_t PathMesh::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  S3DControllerStateLock hold(this);
  return index == pmCurve ? m_curve.SetVectorX(buffer, size) : 0;
}

bool PathMesh::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == pmModel) {
    if (S3DSceneComposer* composer = GetComposer())
      composer->GetAssets().EnumNamesOfType(out, ResourceTypeIndexOf(u"model"));
    return true;
  }
  if (index >= kFixedPropertyCount && index < kFixedPropertyCount + m_nReferenceCount) {
    // The choices come from the same table BuildRecord searches. True is returned even with no
    // model, meaning that the property has a list, though an empty one.
    if (const S3DModelBuffer* model = TableModel()) {
      const auto& groups = model->GetMeshGroups();
      for (uint32_t i = 0; i < groups.GetLength(); ++i)
        out.Add(new MSystem::SString(groups.GetData()[i]->m_strTag.GetString()));
    }
    return true;
  }
  return false;
}

uint32_t PathMesh::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  uint32_t result = Controller::Notify(context, serializer, flags);
  // Bit 0 asks for the model to be looked up again, and the same bit is set in the result to
  // report that it was done.
  if (flags & 1) {
    ResolveModel();
    result |= 1;
  }
  return result;
}

// ---- cells ----

S3DModelBuffer* PathMesh::GetModel() const {
  // The cast must go down through the same root that ResolveModelFrom stored. The model has
  // several bases, and a cast by another one could yield a wrong address.
  MSystem::SObject* target = m_model.GetTarget();
  return target ? static_cast<S3DModelBuffer*>(static_cast<S3DRenderBufferInterface*>(target)) : nullptr;
}

S3DModelBuffer* PathMesh::TableModel() const {
  S3DModelBuffer* model = GetModel();
  if (!model) return nullptr;
  S3DModelBuffer* source = model->GetReferenceModel();
  return source ? source : model;
}

const PathMesh::ReferenceMesh* PathMesh::GetCell(uint32_t row, uint32_t column) const {
  const Row* r = m_placements.GetAt(row);
  return r ? r->cells.GetAt(column) : nullptr;
}

void PathMesh::ResolveModel() {
  S3DModelBuffer* model = nullptr;
  // An empty name, no composer, an unknown name or an object of another class all end in null,
  // which still goes on to ResolveModelFrom so that the old cells are dropped.
  if (!m_strModel.IsEmpty()) {
    if (S3DSceneComposer* composer = GetComposer()) {
      model = composer->GetAssets().GetModel(m_strModel.GetString());
      // The model has several roots: the one of its own class.
      if (model && !model->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) model = nullptr;
    }
  }
  ResolveModelFrom(model);
}

void PathMesh::ResolveModelFrom(S3DModelBuffer* model) {
  // SetString already holds this lock when it gets here through ResolveModel, so the lock has to
  // allow nesting.
  S3DControllerStateLock hold(this);
  // Set before the loop below, because ResolveCell and BuildRecord fetch the model through this
  // reference and not from the argument.
  m_model.SetReference(model ? static_cast<S3DRenderBufferInterface*>(model) : nullptr);
  m_placements.RemoveAll();
  if (!model || m_nMeshCount <= 0) return;
  for (uint32_t k = 0; k < m_nReferenceCount && k < m_meshNames.GetLength(); ++k) ResolveCell(k);
}

void PathMesh::ResolveCell(uint32_t k) {
  if (!GetModel() || m_nMeshCount <= 0) return;
  // With 3 columns, k = 4 is row 1, column 1.
  const uint32_t row = k / static_cast<uint32_t>(m_nMeshCount), column = k % static_cast<uint32_t>(m_nMeshCount);
  const MSystem::SString* name = m_meshNames.GetAt(k);
  ReferenceMesh* record = name ? BuildRecord(name->GetString()) : nullptr;
  // Without a record there is no reason to create a row. If the row exists the work goes on, since
  // a record from an earlier name must be replaced by null.
  if (!record && row >= m_placements.GetLength()) return;
  while (m_placements.GetLength() <= row) {
    Row* r = new Row;
    if (!r) {
      // The record belongs to no row yet, so it is released here.
      delete record;
      return;
    }
    m_placements.Add(r);
  }
  Row& cells = *m_placements[row];
  if (cells.cells.GetLength() <= column) cells.cells.SetLength(column + 1);
  cells.cells.SetAt(column, record);
  if (!record) cells.cells[column] = nullptr;
}

PathMesh::ReferenceMesh* PathMesh::BuildRecord(const char16_t* name) const {
  S3DModelBuffer* model = TableModel();
  if (!model || !name) return nullptr;
  const S3DModelBuffer::MeshGroup* group = model->GetMeshGroupAs(name);
  if (!group) return nullptr;
  // A group stands for its first mesh; further meshes in it are not read.
  const S3DModelBuffer::PrimitiveRecord* mesh = model->GetPrimitiveRecord(static_cast<int32_t>(group->iFirstMesh));
  // A negative first position means there are no positions to copy. Missing normals do not reject
  // the mesh: they are filled with zeros below.
  if (!mesh || mesh->iFirstPosition < 0) return nullptr;
  ReferenceMesh* r = new ReferenceMesh;
  if (!r) return nullptr;
  const uint32_t n = mesh->countVertex;
  r->positions.SetLength(n);
  r->normals.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) {
    // A range a later pool cut left short reads as zeros.
    const S4DFloatVector* p = model->GetPosition(static_cast<uint32_t>(mesh->iFirstPosition) + i);
    const S4DFloatVector* q =
        mesh->iFirstNormal < 0 ? nullptr : model->GetNormal(static_cast<uint32_t>(mesh->iFirstNormal) + i);
    r->positions[i] = p ? *p : S4DFloatVector{};
    r->normals[i] = q ? *q : S4DFloatVector{};
  }
  r->uvs = mesh->uvs;
  r->colors = mesh->colors;
  r->indices = mesh->indices;
  r->countTriangle = mesh->countPrimitive;
  // The vertices by ascending z (ties by index: the order within equal z
  // does not change what is laid).
  r->order.SetLength(n);
  // Only this index list is sorted. The vertices stay where they are, so the copied triangle
  // indices remain valid.
  for (uint32_t i = 0; i < n; ++i) r->order[i] = i;
  uint32_t* order = r->order.GetData();
  const S4DFloatVector* pos = r->positions.GetData();
  // LayRow relies on this order to move through the samples in one direction only. The tie on
  // index gives the sort a strict order.
  std::sort(order, order + n, [pos](uint32_t a, uint32_t b) { return pos[a].z < pos[b].z || (pos[a].z == pos[b].z && a < b); });
  if (n) {
    r->fpMinZ = pos[order[0]].z;
    r->fpMaxZ = pos[order[n - 1]].z;
  }
  return r;
}

// ---- samples ----

bool PathMesh::SamplePath(Samples& out) const {
  out.samples.SetLength(0);
  out.fpTotalLength = 0.0;
  out.fpUnitLength = m_fpUnitLength;
  const uint32_t n = m_curve.GetPointCount();
  // The sample array is already emptied at this point, so a caller never sees samples of an
  // earlier curve.
  if (n < 2) return false;
  const S3DPathCurve::Point* points = m_curve.GetPoints();
  S3DFloatVector tangent{0.0f, 0.0f, 1.0f};
  S3DFloatMatrix frame;
  // Arc length is the sum of straight distances between neighbouring samples, and placements are
  // measured on that polyline.
  double arc = 0.0;
  for (uint32_t k = 0; k + 1 < n; ++k) {
    const S3DPathCurve::Point& a = points[k];
    const S3DPathCurve::Point& b = points[k + 1];
    S3DFloatVector controls[4];
    GetCurveSegment(m_curve, k, controls);
    // Later segments skip o = 0, which would repeat the end of the segment before it. Three points
    // therefore give 65 + 64 = 129 samples.
    for (uint32_t o = k == 0 ? 0 : 1; o <= kSamplesPerSegment; ++o) {
      const double t = o / double(kSamplesPerSegment);
      const float tf = static_cast<float>(t), rf = static_cast<float>(1.0 - t);
      Sample s{};
      s.vPosition = EvaluateBezierFloat(controls, 4, t);
      s.fpWidthScale = rf * a.fpWidthScale + tf * b.fpWidthScale;
      s.fpHeightScale = rf * a.fpHeightScale + tf * b.fpHeightScale;
      s.fpRoll = static_cast<float>((rf * a.fpRoll + tf * b.fpRoll) * kDegree);
      // The sign is dropped and the result kept at 1e-5 or more, because LayRow divides by it. A
      // scale running from 1 to -1 would otherwise reach 0 halfway.
      const float lengthScale = std::fabs(rf * a.fpLengthScale + tf * b.fpLengthScale);
      s.fpLengthScale = lengthScale >= kLeastLengthScale ? lengthScale : kLeastLengthScale;
      s.rgbColor = BlendColor(a.rgbColor, b.rgbColor, t);
      // The mesh index is not blended: a segment keeps its first point's index up to the final
      // sample, which takes the next point's.
      s.iMesh = o < kSamplesPerSegment ? a.iMesh : b.iMesh;
      S3DFloatVector next;
      BezierTangentFloat(next, controls, 4, t);
      const S3DFloatVector previousTangent = tangent;
      // Where the curve's derivative nearly vanishes, as with coinciding control points, the last
      // usable tangent is kept. Before there is one, it is the z axis.
      if (!(next.Length() < kShortTangent)) tangent = next;
      if (out.samples.GetLength() == 0) {
        frame.SetIdentity();
        frame.RotateOnVector(tangent);
      } else {
        Sample& prev = out.samples[out.samples.GetLength() - 1];
        const S3DFloatVector d = s.vPosition - prev.vPosition;
        // A sample's distance and direction are known only once the next one exists, so they are
        // filled in from here. The last sample keeps distance 0 and its tangent.
        prev.fpDistance = d.Length();
        prev.vDirection = Unit(d);
        arc += prev.fpDistance;
        S3DFloatMatrix turn;
        turn.SetRotationBetween(previousTangent, tangent);
        // The frame is carried along by just the turn between successive tangents, so bends add no
        // twist beyond what the roll asks for.
        frame = turn * frame;
      }
      s.fpArcLength = arc;
      s.vDirection = Unit(tangent);
      // Roll goes on a copy. Applied to frame itself, it would add up from sample to sample.
      S3DFloatMatrix rolled = frame;
      rolled.RotateOnZ(std::sin(s.fpRoll), std::cos(s.fpRoll));
      s.orientation.SetMatrix(rolled);
      out.samples.Add(s);
    }
  }
  out.fpTotalLength = arc;
  return true;
}

// ---- placements ----

uint32_t PathMesh::BuildMeshes(S3DScene*, S3DVertexBufferInterface* const* meshes, uint32_t count) {
  if (!GetModel() || m_curve.GetPointCount() < 2 || count == 0 || !meshes) return 0;
  // Written as a negated comparison so that a NaN unit length is turned away too.
  if (!(m_fpUnitLength > kShortUnit)) return 0;
  Samples samples;
  if (!SamplePath(samples) || !(samples.fpTotalLength > 0.0)) return 0;
  uint32_t laid = 0;
  // Rows exist only up to the last one that got a record, so the loop stops at the smallest of the
  // three counts. A null output mesh skips its row and not the rest.
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(m_nMaterialCount) && i < m_placements.GetLength(); ++i) {
    if (meshes[i] && m_placements[i]) laid += LayRow(meshes[i], *m_placements[i], samples);
  }
  return laid;
}

uint32_t PathMesh::LayRow(S3DVertexBufferInterface* mesh, const Row& row, const Samples& samples) {
  const Sample* s = samples.samples.GetData();
  // Needs at least one sample; BuildMeshes calls this only after SamplePath has succeeded.
  const uint32_t last = samples.samples.GetLength() - 1;
  // The vertex budget: every placement's vertices within 32-bit indices.
  uint64_t budget = UINT32_MAX;
  uint32_t laid = 0;
  double e = 0.0;
  uint32_t at = 0;
  for (uint32_t walked = 0; walked < kMaxPlacements; ++walked) {
    // 1. Where this placement ends.
    double u = samples.fpUnitLength, a = e;
    uint32_t end = at;
    while (end < last) {
      // g is what is left of this stretch and u what is left of the unit length, before scaling.
      // With unit length 1, scale 1 and samples 0.4 apart, u goes 1, 0.6, 0.2, and the placement
      // ends at 0.8 + 0.2 = 1.0. A scale of 2 uses up u half as fast and ends it at 2.0.
      const double g = s[end].fpDistance - (a - s[end].fpArcLength);
      if (s[end].fpLengthScale * u <= g) break;
      a += g;
      u -= g / s[end].fpLengthScale;
      ++end;
    }
    // If the samples ran out, this lies beyond the total length, and the check at the bottom makes
    // this the last placement.
    const double stop = a + s[end].fpLengthScale * u;
    // 2. The cell of the mesh index reached, when the row has it.
    const int32_t column = s[end].iMesh;
    const ReferenceMesh* ref =
        column >= 0 && static_cast<uint32_t>(column) < row.cells.GetLength() ? row.cells[column] : nullptr;
    if (ref && ref->positions.GetLength() > 0) {
      const uint32_t nv = ref->positions.GetLength();
      if (nv > budget) break;
      budget -= nv;
      // 3. A negative least z moves the start back.
      double o = ref->fpMinZ < 0.0f ? ref->fpMinZ : 0.0;
      uint32_t r = at;
      double t = e;
      if (o < 0.0) {
        double l = -o, ee = e;
        // Steps back until the part below z = 0 fits, so that z = 0 still lands at e. With least z
        // -0.5, scale 1 and e = 1.0, t becomes 0.5. At the first sample the walk stops and t may
        // fall below 0, before the path's start.
        while (r > 0 && l * s[r].fpLengthScale > ee - s[r].fpArcLength) {
          const double old = ee;
          ee = s[r].fpArcLength;
          l -= (old - s[r].fpArcLength) / s[r].fpLengthScale;
          --r;
        }
        t = ee - s[r].fpLengthScale * l;
      }
      // 4. The copy's vertices, in ascending z, into the locked mesh.
      const uint64_t countIndex64 = uint64_t{ref->countTriangle} * 3;
      if (countIndex64 > UINT32_MAX) break;
      const uint32_t countIndex = static_cast<uint32_t>(countIndex64);
      S3DVertexBufferInterface::PrimitiveBuffer out;
      if (mesh->AllocatePrimitiveBuffer(out, kPrimitiveTriangles, countIndex, nv) != 0) break;
      // From here r and m are the two samples around the current vertex; they coincide only at the
      // last sample.
      uint32_t m = r < last ? r + 1 : r;
      for (uint32_t j = 0; j < nv; ++j) {
        const uint32_t vi = ref->order[j];
        const S4DFloatVector& p = ref->positions[vi];
        double v = (p.z - o) * s[r].fpLengthScale + t;
        while (v > s[m].fpArcLength && m < last) {
          // Each stretch has its own length scale, so the origin moves to the sample just crossed.
          // With samples at 0, 0.5 and 1, scales 1 then 2, and z = 0.7, v is first 0.7; then o and
          // t become 0.5 and v is 0.2 * 2 + 0.5 = 0.9. The new origin is kept for the next vertex,
          // whose z is never smaller.
          o += (s[m].fpArcLength - t) / s[r].fpLengthScale;
          t = s[m].fpArcLength;
          r = m;
          ++m;
          v = (p.z - o) * s[r].fpLengthScale + t;
        }
        // Coinciding samples have distance 0 and take r's values. Past the path's end c exceeds 1,
        // and the vertex continues straight along the last stretch.
        const double c = s[r].fpDistance > 0.0 ? (v - s[r].fpArcLength) / s[r].fpDistance : 0.0;
        // 5. The blended orientation.
        S3DFloatQuaternion q;
        q.Blend(s[r].orientation, s[m].orientation, c);
        S3DFloatMatrix turn;
        q.GetMatrix(turn);
        // 6. Across by the blended scales, along by the distance from r.
        const float w = static_cast<float>(s[r].fpWidthScale * (1.0 - c) + s[m].fpWidthScale * c);
        const float h = static_cast<float>(s[r].fpHeightScale * (1.0 - c) + s[m].fpHeightScale * c);
        // z is left out because the vertex's place along the path already accounts for it.
        const S3DFloatVector across = turn * S3DFloatVector{p.x * w, p.y * h, 0.0f};
        const float along = static_cast<float>(v - s[r].fpArcLength);
        const S3DFloatVector place{across.x + s[r].vPosition.x + s[r].vDirection.x * along,
                                   across.y + s[r].vPosition.y + s[r].vDirection.y * along,
                                   across.z + s[r].vPosition.z + s[r].vDirection.z * along};
        // Written at the reference index vi, not at j, so that the indices copied below still name
        // the right vertices.
        out.pvVertex[vi] = {place.x, place.y, place.z, p.w};
        const S4DFloatVector& nrm = ref->normals[vi];
        const S3DFloatVector turned = turn * S3DFloatVector{nrm.x, nrm.y, nrm.z};
        out.pvNormal[vi] = {turned.x, turned.y, turned.z, 0.0f};
      }
      // 7. Texture coordinates, colours and indices of the reference.
      const uint32_t tint = s[r].rgbColor;
      for (uint32_t vi = 0; vi < nv; ++vi) {
        out.pvUVMap[vi] = vi < ref->uvs.GetLength() ? ref->uvs[vi] : S2DFloatVector{};
        if (vi < ref->colors.GetLength())
          out.pColor[vi] = {MultiplyColor(ref->colors[vi].rgbMul, tint), MultiplyColor(ref->colors[vi].rgbAdd, tint)};
        else
          out.pColor[vi] = {tint, 0};
      }
      for (uint32_t k = 0; k < countIndex; ++k) out.pIndexedList[k] = k < ref->indices.GetLength() ? ref->indices[k] : 0;
      if (mesh->AddPrimitiveBuffer(nullptr, 0, kPrimitiveTriangles, out, countIndex, nv) == 0) ++laid;
    }
    // The next placement starts where this one ended; a walk that does
    // not advance ends the row.
    if (!(stop < samples.fpTotalLength) || !(stop > e)) break;
    e = stop;
    // Keeps the next search starting at a sample that is not beyond e.
    at = end;
  }
  return laid;
}

}  // namespace MirelGL
