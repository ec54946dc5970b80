// The billboard item: its arrays and their fill rules, its draw through the
// mesh shaper and its saved form.
#include "common/mirelglx/render/s3d_scene_billboard_item.h"

#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene_stream.h"

namespace MirelGL {

// Keeps a set of image quads as parallel arrays indexed by billboard and hands them to the mesh
// shaper in one call per draw. The positions set the count; the set and append calls keep the
// frames level with them, and an optional array shorter than that count is passed as null. Setting
// replaces the whole content, while appending extends it and pads where needed. Saving writes the
// arrays in a fixed order that loading must follow, and loading works on locals until the whole
// body has been read.
ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::BillboardItem, "MirelGL::S3DScene::BillboardItem")

namespace {

// A count of 0 skips the copy, so values may then be null, as when SetBillboards is given no
// positions. Otherwise values must point outside the array, which is resized before the copy.
template <class T>
void CopyInto(MSystem::SArray<T>& array, const T* values, uint32_t count) {
  array.SetLength(count);
  if (count) std::memcpy(array.GetData(), values, sizeof(T) * count);
}

// Fills array with value up to length (never shortens it).
template <class T>
void FillTo(MSystem::SArray<T>& array, uint32_t length, const T& value) {
  // Only entries from the old length on are written, so values already there survive: length 2
  // filled to 5 writes entries 2, 3 and 4.
  const uint32_t from = array.GetLength();
  if (from >= length) return;
  array.SetLength(length);
  for (uint32_t i = from; i < length; ++i) array[i] = value;
}

// An optional array: filled to n with the default, then the new values;
// or, without new values, filled to n + count while it is in use.
template <class T>
void AppendOptional(MSystem::SArray<T>& array, uint32_t n, uint32_t count, const T* values, const T& value) {
  if (values) {
    // Entries past n belong to no billboard; cutting them and padding up to n puts each new value
    // at its billboard's index. With n 3, count 2 and an empty array, the result is three defaults
    // followed by the two values.
    array.SetLength(array.GetLength() < n ? array.GetLength() : n);
    FillTo(array, n, value);
    array.SetLength(n + count);
    std::memcpy(array.GetData() + n, values, sizeof(T) * count);
  } else if (array.GetLength() >= n) {
    // An array shorter than n is left alone and stays unused. With n 0 even an empty array passes
    // the test, so appending to an empty item fills it with count defaults.
    FillTo(array, n + count, value);
  }
}

// An array with fewer entries than billboards gives null rather than a pointer to too little data.
template <class T>
const T* IfInUse(const MSystem::SArray<T>& array, uint32_t count) {
  return array.GetLength() >= count ? array.GetData() : nullptr;
}

// Elements go out as they lie in memory, so the layout of T is part of the saved form.
template <class T>
void WriteArray(scene_stream::Writer& w, const MSystem::SArray<T>& array) {
  w.Value(int32_t(array.GetLength()));
  w.Bytes(array.GetData(), uint32_t(sizeof(T)) * array.GetLength());
}

template <class T>
bool ReadArray(scene_stream::Reader& r, MSystem::SArray<T>& array) {
  int32_t count = 0;
  // The count is checked before the array grows, so a damaged one is refused before it can ask for
  // a huge allocation.
  if (!r.Count(count, sizeof(T), SceneLimits::kMaxSavedEntries)) return false;
  array.SetLength(uint32_t(count));
  return r.Bytes(array.GetData(), uint32_t(sizeof(T)) * uint32_t(count));
}

}  // namespace

S3DScene::BillboardItem::BillboardItem() = default;

S3DScene::BillboardItem::~BillboardItem() = default;

void S3DScene::BillboardItem::ClearArrays() {
  m_positions.Clear();
  m_frames.Clear();
  m_pairs.Clear();
  m_scalesA.Clear();
  m_vectors.Clear();
  m_scalesB.Clear();
}

void S3DScene::BillboardItem::SetSingleBillboard(MGLImageObject* image, uint32_t frame, uint32_t shadingA,
                                                 uint32_t shadingB, double centreX, double centreY, double zoomX,
                                                 double zoomY, double angle, double zBias) {
  // The record holds floats, so the double arguments are narrowed here. The values are positional:
  // ReadData fills the record in the same order.
  m_parameters = Parameters{image,        float(centreX), float(centreY), float(zoomX),
                            float(zoomY), float(angle),   float(zBias)};
  m_nShadingA = shadingA;
  m_nShadingB = shadingB;
  // Emptied first, so the two Add calls leave exactly one position and one frame, and no optional
  // array from an earlier set stays in use.
  ClearArrays();
  m_positions.Add(S4DFloatVector{});
  m_frames.Add(frame);
}

// Null positions give an empty item whatever the count, though the parameters and shading words
// are still taken. Each array passed must hold count entries and lie outside this item, whose own
// arrays are emptied before the copying.
void S3DScene::BillboardItem::SetBillboards(const Parameters& parameters, uint32_t shadingA, uint32_t shadingB,
                                            uint32_t count, const S4DFloatVector* positions, const uint32_t* frames,
                                            const S3DColor* pairs, const float* scalesA,
                                            const S4DFloatVector* vectors, const float* scalesB) {
  // More than a saved body holds would not come back: refused whole.
  if (positions && !SceneLimits::WithinCap(count, SceneLimits::kMaxSavedEntries)) return;
  m_parameters = parameters;
  m_nShadingA = shadingA;
  m_nShadingB = shadingB;
  ClearArrays();
  if (!positions) count = 0;
  CopyInto(m_positions, positions, count);
  if (frames)
    CopyInto(m_frames, frames, count);
  else
    FillTo(m_frames, count, 0u);
  // An optional array that is not passed stays empty after ClearArrays, so Draw hands the shaper
  // null for it.
  if (pairs) CopyInto(m_pairs, pairs, count);
  if (scalesA) CopyInto(m_scalesA, scalesA, count);
  if (vectors) CopyInto(m_vectors, vectors, count);
  if (scalesB) CopyInto(m_scalesB, scalesB, count);
}

void S3DScene::BillboardItem::AppendBillboards(uint32_t count, const S4DFloatVector* positions,
                                               const uint32_t* frames, const S3DColor* pairs, const float* scalesA,
                                               const S4DFloatVector* vectors, const float* scalesB) {
  if (!count || !positions) return;
  // Taken before the positions grow, because the steps below use it as the index of the first new
  // billboard. The cap test sums in 64 bits: n 10 and count 4294967295 give 4294967305, where 32
  // bits would give 9.
  const uint32_t n = m_positions.GetLength();
  // Checked without adding, so a huge count cannot wrap the total.
  if (!SceneLimits::WithinCap(uint64_t{n} + count, SceneLimits::kMaxSavedEntries)) return;
  m_positions.SetLength(n + count);
  std::memcpy(m_positions.GetData() + n, positions, sizeof(S4DFloatVector) * count);
  // Brings the frames to exactly n entries, so the new ones start level with the new positions.
  m_frames.SetLength(n);
  if (frames) {
    m_frames.SetLength(n + count);
    std::memcpy(m_frames.GetData() + n, frames, sizeof(uint32_t) * count);
  } else {
    FillTo(m_frames, n + count, 0u);
  }
  AppendOptional(m_pairs, n, count, pairs, kDefaultPair);
  AppendOptional(m_scalesA, n, count, scalesA, kDefaultScale);
  AppendOptional(m_vectors, n, count, vectors, kDefaultVector);
  AppendOptional(m_scalesB, n, count, scalesB, kDefaultScale);
}

void S3DScene::BillboardItem::OnPrepareToRender(intptr_t contextArgument, intptr_t reserved) {
  auto* context = reinterpret_cast<S3DRenderContextInterface*>(contextArgument);
  // Without an image or a context nothing is committed, but the base class step still runs.
  if (m_parameters.pImage && context)
    if (S3DRenderDevice* device = context->GetRenderDevice(0)) device->CommitImage(m_parameters.pImage, 0);
  Item::OnPrepareToRender(contextArgument, reserved);
}

void S3DScene::BillboardItem::Draw(S3DScene* scene, S3DRenderContextInterface* context, int32_t flagsA,
                                   int32_t flagsB) {
  const uint32_t count = m_positions.GetLength();
  // The flags are masks of what to leave out, and one shared bit is enough: flagsA 4 skips an item
  // whose m_nShadingA is 6.
  if (!context || !count || (uint32_t(flagsA) & m_nShadingA) || (uint32_t(flagsB) & m_nShadingB)) return;
  S3DMatrix global;
  S3DVector position;
  GetGlobalTransform(global, position);
  S3DVector eye{0.0, 0.0, 0.0};
  // Without a scene the item's global matrix alone serves as the view and the eye stays at the
  // origin.
  if (scene) {
    global = global * *scene->GetViewMatrix();
    eye = *scene->GetCameraPosition();
  }
  const S3DFloatMatrix view(global);
  const S3DFloatVector eyeFloat{float(eye.x), float(eye.y), float(eye.z)};
  // Frames are as long as the positions (the fill rules keep them so).
  const uint32_t* frames = IfInUse(m_frames, count);
  // The cast below reads the vectors in place as orientations; with unequal sizes each element
  // after the first would be read from the wrong offset.
  static_assert(sizeof(S4DFloatVector) == sizeof(S3DMeshShaper::SpriteOrientation), "vectors are orientations");
  m_shaper.RenderSprites(context, view, eyeFloat, m_nShadingA, m_nShadingB, m_parameters, count,
                         m_positions.GetData(), frames, IfInUse(m_pairs, count), IfInUse(m_scalesA, count),
                         reinterpret_cast<const S3DMeshShaper::SpriteOrientation*>(IfInUse(m_vectors, count)),
                         IfInUse(m_scalesB, count));
}

ZSLResult S3DScene::BillboardItem::WriteData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  uint8_t part[Item::kSavedBytes];
  PutSavedPart(part);
  scene_stream::Writer w(file);
  w.Bytes(part, sizeof part);
  w.Name(m_parameters.pImage ? mapper->GetObjectName(m_parameters.pImage) : nullptr);
  // A pointer never reaches a file: the image word is 0.
  w.Value(uint32_t{0});
  // Writes the six floats from fpAnchorX on as one block, so they must stay adjacent and in this
  // order in the record; ReadData gets them back as values[0] to values[5].
  w.Bytes(&m_parameters.fpAnchorX, 6 * sizeof(float));
  w.Value(m_nShadingA);
  w.Value(m_nShadingB);
  // Nothing in the stream tells the arrays apart, so their order is fixed. A single billboard
  // takes 80 bytes after the name: 28 for the record, 8 for shading, 24 for six counts, 16 for its
  // position and 4 for its frame.
  WriteArray(w, m_positions);
  WriteArray(w, m_frames);
  WriteArray(w, m_pairs);
  WriteArray(w, m_scalesA);
  WriteArray(w, m_vectors);
  WriteArray(w, m_scalesB);
  return w.Failed() ? ZSL_FAILURE : ZSL_SUCCESS;
}

ZSLResult S3DScene::BillboardItem::ReadData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  scene_stream::Reader r(file);
  uint8_t part[Item::kSavedBytes];
  MSystem::SString name;
  // Read only to step over the word; the image is found by name instead.
  uint32_t imageWord = 0;
  float values[6];
  uint32_t shading[2];
  MSystem::SArray<S4DFloatVector> positions, vectors;
  MSystem::SArray<uint32_t> frames;
  MSystem::SArray<S3DColor> pairs;
  MSystem::SArray<float> scalesA, scalesB;
  if (!r.Bytes(part, sizeof part) || !r.Name(name) || !r.Value(imageWord) || !r.Bytes(values, sizeof values) ||
      !r.Bytes(shading, sizeof shading) || !ReadArray(r, positions) || !ReadArray(r, frames) ||
      !ReadArray(r, pairs) || !ReadArray(r, scalesA) || !ReadArray(r, vectors) || !ReadArray(r, scalesB))
    return ZSL_FAILURE;
  // The last step that can fail, so it stands after the whole body is read and before the first
  // member is assigned.
  if (!TakeSavedPart(part)) return ZSL_FAILURE;
  ZSLObject* object = name.IsEmpty() ? nullptr : mapper->FindObject(name.GetString());
  m_parameters = Parameters{zsl_cast<MGLImageObject>(object), values[0], values[1], values[2],
                            values[3],                        values[4], values[5]};
  m_nShadingA = shading[0];
  m_nShadingB = shading[1];
  // The lengths come from the stream separately, which is why Draw tests arrays against the
  // position count.
  m_positions = positions;
  m_frames = frames;
  m_pairs = pairs;
  m_scalesA = scalesA;
  m_vectors = vectors;
  m_scalesB = scalesB;
  return ZSL_SUCCESS;
}

}  // namespace MirelGL
