// The editor as mesh records of a mesh data set, and one patch as vertex
// text.
//
// Records: one per patch in patch order; a patch reuses the record it is
// bound to and rewrites it only when it is modified; the editor's
// "mesh_info" and "seams_set" ride on the first record, and an editor
// without patches still saves one record that carries them.
//
// Reading refuses what a writer never makes: "mesh_info" whose counts or
// offsets pass the attribute (n <= (length - 16) / 80, both offsets inside,
// every name ending before the attribute ends), records whose grids,
// triangles, edges or groups pass their own sizes, a seams block that does
// not fit. A refused set leaves the editor as it was: the set is read into
// a second editor that is swapped in only when everything passed.
//
// Vertex text: "vertex_elements" {count, weight_layer} with one "vertex"
// child per point {index, point "%f,%f,%f", uv "%f,%f", color
// "%06X,%06X,%02X", weight (5 decimals, joined by ",")}, formatted by the
// system layer's own formatter (always ".", never the locale's). Its bare
// "%f" writes the shortest text that reads back; "%.6f" is the C library's
// "%f" (six decimals), which the form is written with.
#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_words.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using Patch = S3DMeshEditorTypes::Patch;
using Mesh = S3DMeshData::Mesh;
using meshedit::GetWord;
using meshedit::PutWord;

namespace {

constexpr uint32_t kInfoHeader = 16;
constexpr uint32_t kInfoRecord = 80;

void RefreshPatch(Patch& patch) {
  patch.RemoveSmallDegenerateGroups();
  patch.UpdateVertexNormals();
  patch.UpdateBorderPoints();
}

}  // namespace

void S3DMeshEditor::WriteEditorAttributes(void* record) const {
  Mesh* mesh = static_cast<Mesh*>(record);
  if (!mesh) return;
  const uint32_t r = m_arrayLayerInfo.GetLength(), n = GetWeightLayerCount();
  uint64_t size = kInfoHeader + uint64_t{kInfoRecord} * r;
  for (uint32_t i = 0; i < n; ++i) size += (uint64_t{m_arrayLayerName[i]->GetTextLength()} + 1) * 2;
  MSystem::SArray<uint8_t> info;
  info.SetLength(static_cast<uint32_t>(size));
  uint8_t* p = info.GetData();
  PutWord(p, kInfoHeader);
  PutWord(p + 4, 0);
  PutWord(p + 8, n);
  PutWord(p + 12, kInfoHeader + kInfoRecord * r);
  for (uint32_t i = 0; i < r; ++i) std::memcpy(p + kInfoHeader + kInfoRecord * i, m_arrayLayerInfo[i], kInfoRecord);
  uint8_t* at = p + kInfoHeader + kInfoRecord * r;
  for (uint32_t i = 0; i < n; ++i) {
    const MSystem::SString& name = *m_arrayLayerName[i];
    for (uint32_t k = 0; k <= name.GetTextLength(); ++k) {
      const char16_t unit = name.GetCharAt(k);
      *at++ = static_cast<uint8_t>(unit);
      *at++ = static_cast<uint8_t>(unit >> 8);
    }
  }
  mesh->SetAttribute(u"mesh_info", info.GetData(), info.GetLength());
  MSystem::SArray<uint8_t> seams;
  m_seams.WriteSeamsBlob(seams, m_arrayPatch);
  mesh->SetAttribute(u"seams_set", seams.GetData(), seams.GetLength());
}

bool S3DMeshEditor::ReadEditorAttributes(const void* record) {
  const Mesh* mesh = static_cast<const Mesh*>(record);
  if (!mesh) return true;
  if (const MSystem::SArray<unsigned char>* block = mesh->FindAttribute(u"mesh_info")) {
    const uint64_t length = block->GetLength();
    const uint8_t* p = block->GetData();
    if (length < kInfoHeader) return false;
    const uint32_t first = GetWord(p), n = GetWord(p + 8), names = GetWord(p + 12);
    if (n > (length - kInfoHeader) / kInfoRecord) return false;
    if (uint64_t{first} + uint64_t{kInfoRecord} * n > length || names > length) return false;
    // Names first, so that nothing is appended from a refused block.
    MSystem::SObjectArray<MSystem::SString> read;
    uint64_t at = names;
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t end = at;
      while (end + 2 <= length && (p[end] | p[end + 1])) end += 2;
      if (end + 2 > length) return false;
      MSystem::SString* name = new MSystem::SString;
      const uint32_t units = static_cast<uint32_t>((end - at) / 2);
      char16_t* text = name->GetBuffer(units);
      for (uint32_t k = 0; k < units; ++k)
        text[k] = static_cast<char16_t>(p[at + 2 * k] | p[at + 2 * k + 1] << 8);
      name->ReleaseBuffer(static_cast<int32_t>(units));
      read.Add(name);
      at = end + 2;
    }
    for (uint32_t i = 0; i < n; ++i) {
      WeightLayerInfo* info = new WeightLayerInfo;
      std::memcpy(info, p + first + uint64_t{kInfoRecord} * i, kInfoRecord);
      m_arrayLayerInfo.Add(info);
      m_arrayLayerName.Add(read[i]);
      read[i] = nullptr;
    }
  }
  if (const MSystem::SArray<unsigned char>* block = mesh->FindAttribute(u"seams_set"))
    if (!m_seams.ReadSeamsBlob(block->GetData(), block->GetLength(), m_arrayPatch)) return false;
  return true;
}

void S3DMeshEditor::WriteMeshRecords(S3DMeshData& set) {
  set.SetHeader(S3DMeshData::Header{S3DMeshData::kEditorFormat, 0});
  const uint32_t count = GetPatchCount();
  for (uint32_t i = 0; i < count; ++i) {
    Patch* patch = GetPatchAt(i);
    Mesh* m = patch ? static_cast<Mesh*>(patch->GetMeshRecord()) : nullptr;
    // A record placed for an earlier patch already is not taken again.
    const int32_t at = m ? set.IndexOfMesh(m) : -1;
    if (at >= static_cast<int32_t>(i)) {
      if (static_cast<uint32_t>(at) != i) set.SwapMeshes(static_cast<uint32_t>(at), i);
      if (!patch->IsModified()) continue;
    } else {
      m = new Mesh;
      set.AppendMesh(m);
      set.SwapMeshes(set.GetMeshCount() - 1, i);
      if (patch) patch->SetMeshRecord(m);
    }
    set.NotifyMeshChanged(m);
    if (patch) {
      RefreshPatch(*patch);
      patch->WriteMeshRecord(*m);
    }
    if (i == 0) WriteEditorAttributes(m);
  }
  while (set.GetMeshCount() > count) set.RemoveMeshAt(set.GetMeshCount() - 1);
  Mesh* first = set.GetMeshAt(0);
  if (!first) {
    first = new Mesh;
    set.AppendMesh(first);
  }
  set.NotifyMeshChanged(first);
  WriteEditorAttributes(first);
  m_bDataDirty = 0;
}

bool S3DMeshEditor::ReconcileLayers() {
  // Every patch gets a weight per point and layer: all of them counted
  // first, then reserved, so a layer list that asks too much is refused
  // before any patch grows.
  const uint32_t names = m_arrayLayerName.GetLength(), infos = m_arrayLayerInfo.GetLength();
  const uint32_t layers = names > infos ? names : infos;
  MeshBudget::Tally weights(MeshBudget::kMaxTableBytes);
  for (uint32_t i = 0; i < GetPatchCount(); ++i)
    if (const Patch* patch = GetPatchAt(i)) weights.Add(uint64_t{layers} * patch->GetPointCount(), sizeof(float));
  if (!weights.Fits()) return false;
  for (uint32_t i = 0; i < GetPatchCount(); ++i)
    if (Patch* patch = GetPatchAt(i); patch && !patch->TryReserveWeightLayers(layers)) return false;
  while (m_arrayLayerName.GetLength() < m_arrayLayerInfo.GetLength()) m_arrayLayerName.Add(new MSystem::SString);
  while (m_arrayLayerInfo.GetLength() < m_arrayLayerName.GetLength()) m_arrayLayerInfo.Add(new WeightLayerInfo);
  for (uint32_t i = 0; i < GetPatchCount(); ++i)
    if (Patch* patch = GetPatchAt(i)) FitPatchLayers(*patch);
  return true;
}

bool S3DMeshEditor::ReadMeshRecords(const S3DMeshData& set) {
  S3DMeshEditor read;
  const uint32_t format = set.GetHeader()->format;
  bool clean = true;
  if (format == S3DMeshData::kFormat) {
    for (uint32_t i = 0; i < set.GetMeshCount(); ++i) {
      const Mesh* mesh = set.GetMeshAt(i);
      if (!mesh) continue;
      Patch* patch = new Patch(&read.m_seams);
      patch->LoadPlainMesh(*mesh);
      read.m_arrayPatch.Add(patch);
    }
    const uint8_t dirty = m_bDataDirty;
    SwapContent(read);
    m_bModified = 0;
    m_bDataDirty = dirty;
    return true;
  }
  if (format != S3DMeshData::kEditorFormat) {
    Clear();
    return false;
  }
  for (uint32_t i = 0; i < set.GetMeshCount(); ++i) {
    Mesh* mesh = set.GetMeshAt(i);
    if (!mesh) continue;
    Patch* patch = new Patch(&read.m_seams);
    clean &= patch->ReadMeshRecord(*mesh);
    patch->SetMeshRecord(mesh);
    read.m_arrayPatch.Add(patch);
  }
  if (const Mesh* first = set.GetMeshAt(0)) clean &= read.ReadEditorAttributes(first);
  if (!clean) return false;
  if (read.GetPatchCount() == 1) {
    const Patch* only = read.GetPatchAt(0);
    if (only->GetPointCount() == 0 && only->GetFaceCount() == 0) read.m_arrayPatch.RemoveAll();
  }
  if (!read.ReconcileLayers()) return false;
  SwapContent(read);
  m_bModified = 1;
  m_bDataDirty = 0;
  return true;
}

void S3DMeshEditor::ReadPlainMeshRecords(const S3DMeshData& set) {
  RemoveAllPatches();
  if (set.GetHeader()->format != S3DMeshData::kFormat) return;
  for (uint32_t i = 0; i < set.GetMeshCount(); ++i) {
    const Mesh* mesh = set.GetMeshAt(i);
    if (!mesh) continue;
    Patch* patch = CreatePatch();
    patch->LoadPlainMesh(*mesh);
    m_arrayPatch.Add(patch);
  }
}

// --- vertex text

void S3DMeshEditor::WriteVertexText(MSystem::SXMLDocument& element, const Patch& patch) const {
  element.SetTag(u"vertex_elements");
  const uint32_t n = patch.GetPointCount(), layers = patch.GetWeightLayerCount();
  element.SetAttrInteger(u"count", n);
  element.SetAttrInteger(u"weight_layer", layers);
  MSystem::SString text, number;
  for (uint32_t i = 0; i < n; ++i) {
    MSystem::SXMLDocument* child = element.CreateElement();
    if (!child) return;
    child->SetTag(u"vertex");
    child->SetAttrInteger(u"index", i);
    const float* p = patch.GetPosition(i);
    text.Format(u"%.6f,%.6f,%.6f", double{p[0]}, double{p[1]}, double{p[2]});
    child->SetAttrString(u"point", text.GetString());
    const float* uv = patch.GetUV(i);
    text.Format(u"%.6f,%.6f", double{uv[0]}, double{uv[1]});
    child->SetAttrString(u"uv", text.GetString());
    const S3DColor& c = *patch.GetColor(i);
    text.Format(u"%06X,%06X,%02X", c.rgbMul & 0xFFFFFF, c.rgbAdd, c.rgbMul >> 24);
    child->SetAttrString(u"color", text.GetString());
    if (layers) {
      text = u"";
      for (uint32_t k = 0; k < layers; ++k) {
        if (k) text.AppendChar(u',');
        number.SetNumber(patch.GetWeight(i, k), 5);
        text += number;
      }
      child->SetAttrString(u"weight", text.GetString());
    }
    element.AddChild(child);
  }
}

namespace {

// Up to n reals separated by "," (white space around it allowed): the
// count read.
uint32_t ReadReals(const MSystem::SString* text, double* out, uint32_t n) {
  if (!text) return 0;
  MSystem::SStringParser parser(*text);
  uint32_t read = 0;
  for (; read < n; ++read) {
    parser.SkipSpace();
    int32_t kind = parser.IsNumber(0);
    if (kind == MSystem::SStringParser::numberInvalid) break;
    out[read] = parser.NextReal(kind);
    if (read + 1 == n) {
      ++read;
      break;
    }
    parser.SkipSpace();
    if (!parser.PassString(u",")) {
      ++read;
      break;
    }
  }
  return read;
}

}  // namespace

Patch* S3DMeshEditor::ReadVertexText(MSystem::SXMLDocument& element) const {
  int64_t count = element.GetAttrInteger(u"count", 0);
  // The count is held to the children that can name a point.
  if (count < 0) count = 0;
  if (count > element.GetChildCount()) count = element.GetChildCount();
  const uint32_t n = static_cast<uint32_t>(count);
  element.GetAttrInteger(u"weight_layer", 0);
  Patch* patch = const_cast<S3DMeshEditor*>(this)->CreatePatch();
  if (!patch) return nullptr;
  patch->SetSize(n, n ? 1 : 0);
  const uint32_t layers = patch->GetWeightLayerCount();
  for (uint32_t c = 0; c < element.GetChildCount(); ++c) {
    MSystem::SXMLDocument* child = element.GetChildAt(c);
    if (!child || child->GetTagName().Compare(u"vertex") != 0) continue;
    const int64_t index = child->GetAttrInteger(u"index", c);
    if (static_cast<uint64_t>(index) >= n) continue;
    const uint32_t i = static_cast<uint32_t>(index);
    double v[3];
    if (ReadReals(child->GetAttribute(u"point"), v, 3) == 3) {
      const float xyz[3] = {float(v[0]), float(v[1]), float(v[2])};
      patch->SetPosition(i, xyz);
    }
    if (ReadReals(child->GetAttribute(u"uv"), v, 2) == 2) {
      const float uv[2] = {float(v[0]), float(v[1])};
      patch->SetUV(i, uv);
    }
    if (const MSystem::SString* color = child->GetAttribute(u"color")) {
      MSystem::SStringParser parser(*color);
      int64_t words[3];
      if (parser.NextHexIntegerArray(words, 3, u",") == 3) {
        const uint32_t a = uint32_t(words[0]), b = uint32_t(words[1]), k = uint32_t(words[2]);
        patch->SetColor(i, S3DColor{(a & 0xFFFFFF) | (k & 0xFF) << 24, b & 0xFFFFFF});
      }
    }
    if (const MSystem::SString* weight = child->GetAttribute(u"weight")) {
      MSystem::SStringParser parser(*weight);
      for (uint32_t k = 0; k < layers; ++k) {
        parser.SkipSpace();
        if (parser.IsEnd()) break;
        const int32_t kind = parser.IsNumber(0);
        if (kind == MSystem::SStringParser::numberInvalid) break;
        patch->SetWeight(i, k, static_cast<float>(parser.NextReal(kind)));
        parser.SkipSpace();
        if (!parser.PassString(u",")) break;
      }
    }
  }
  return patch;
}

}  // namespace MirelGL
