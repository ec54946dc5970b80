// Mesh editor records and vertex text. The first byte picks the form: even,
// the rest is a mesh block read into an editor (ReadMeshRecords); odd, the
// rest is an XML text whose first element is read as vertex text. Whatever
// the editor takes keeps its sizes (every patch as many layers as the
// editor, per-point and per-face arrays whole, triangle corners among the
// points), a refused set leaves the editor as it was, and what was taken
// writes records that read back, updates, draws into vertex buffers by
// every render method and subdivides (factor picked by the first byte)
// into an editor that keeps the same sizes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "system/s_xml_document.h"

namespace {

using Patch = MirelGL::S3DMeshEditor::Patch;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckPatch(const Patch& p, uint32_t layers) {
  const uint32_t n = p.GetPointCount();
  Check(p.GetWeightLayerCount() == layers);
  Check(p.Normals().GetLength() == n && p.UVs().GetLength() == n && p.Colors().GetLength() == n);
  Check(p.DegenerateMap().GetLength() == n);
  Check(uint64_t{p.Weights().GetLength()} == uint64_t{n} * layers);
  Check(uint64_t{p.GetColumns()} * p.GetLines() <= n);
  Check(p.FaceMaps().GetLength() == p.GetGridPointCount() + p.GetTriangleCount());
  Check(p.FaceShifters().GetLength() == p.FaceMaps().GetLength());
  Check(p.Triangles().GetLength() % 3 == 0);
  for (uint32_t i = 0; i < p.Triangles().GetLength(); ++i) Check(p.Triangles()[i] < n);
  for (uint32_t i = 0; i < p.SharpEdges().GetLength(); ++i) Check(p.SharpEdges()[i].iLarger < n);
  Check(p.IsDegenerateSetValid());
}

void CheckEditor(const MirelGL::S3DMeshEditor& editor) {
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) CheckPatch(*editor.GetPatchAt(i), editor.GetWeightLayerCount());
  for (uint32_t i = 0; i < editor.GetWeightLayerCount(); ++i) Check(editor.GetWeightLayerInfo(i) != nullptr);
  Check(editor.IsValid());
}

std::string Shape(const MirelGL::S3DMeshEditor& editor) {
  std::string s = std::to_string(editor.GetWeightLayerCount()) + ":" + std::to_string(editor.GetSeams().GetLength());
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) s += "," + std::to_string(editor.GetPatchAt(i)->GetPointCount());
  return s;
}

// Update, output by each render method, a subdivision.
void Exercise(MirelGL::S3DMeshEditor& editor, uint8_t mode) {
  MirelGL::S3DMeshEditor::BuildOptions options;
  for (uint32_t method = 0; method < 4; ++method) {
    options.m_flags = method | ((mode & 2) ? MirelGL::S3DMeshEditor::BuildOptions::BUILD_EDGE_BY_ANGLE : 0);
    editor.SetModified();
    editor.Update(options);
    MirelGL::S3DVertexBuffer vb[4];
    MirelGL::S3DVertexBufferInterface* buffers[4] = {&vb[0], &vb[1], &vb[2], &vb[3]};
    MirelGL::S3DMaterial* materials[4] = {};
    uint32_t counts[4] = {};
    editor.BuildMeshBuffers(buffers, materials, counts, nullptr, options, method);
  }
  options.m_divColumns = 1 + ((mode >> 2) & 3);
  options.m_divLines = 1 + ((mode >> 4) & 3);
  options.m_divMethod = (mode >> 6) & 1;
  MirelGL::S3DMeshEditor finer;
  finer.Subdivide(editor, options);
  CheckEditor(finer);
  Check(finer.GetPatchCount() == editor.GetPatchCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (!(mode & 1)) {
    MirelGL::S3DMeshData set;
    if (!set.ReadBlock(data, static_cast<uint32_t>(size))) return 0;
    MirelGL::S3DMeshEditor editor;
    editor.InsertWeightLayer(0, u"before");
    Patch* patch = editor.CreatePatch();
    patch->SetSize(2, 2);
    editor.AddPatch(patch);
    const std::string before = Shape(editor);
    if (!editor.ReadMeshRecords(set)) {
      Check(Shape(editor) == before);
      CheckEditor(editor);
      return 0;
    }
    CheckEditor(editor);
    MirelGL::S3DMeshData written;
    editor.WriteMeshRecords(written);
    MirelGL::S3DMeshEditor again;
    Check(again.ReadMeshRecords(written));
    CheckEditor(again);
    Check(again.GetPatchCount() <= editor.GetPatchCount());
    Exercise(editor, mode);
    return 0;
  }
  MSystem::SString text;
  text.SetUTF8(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  MSystem::SXMLDocument document;
  document.ParseText(text.GetString(), nullptr);
  MirelGL::S3DMeshEditor editor;
  editor.InsertWeightLayer(0, nullptr);
  editor.InsertWeightLayer(1, nullptr);
  for (uint32_t i = 0; i < document.GetChildCount(); ++i) {
    MSystem::SXMLDocument* element = document.GetChildAt(i);
    if (!element) continue;
    Patch* patch = editor.ReadVertexText(*element);
    if (!patch) continue;
    Check(patch->GetPointCount() <= element->GetChildCount());
    CheckPatch(*patch, 2);
    delete patch;
  }
  return 0;
}
