// Writes seeds of fuzz_mesh_records into the folder given: the block of an
// editor with two welded patches, layers, groups and triangles; the block
// of an empty editor; and a vertex text (each led by its mode byte).
#include <cstdio>
#include <string>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"

namespace {

// Builds mesh editors through their public calls, turns each into a record set, then into bytes,
// and saves those behind a mode byte: 0 for a record block, 1 for vertex text. Weight layers are
// inserted before the patches that set weights in them, and patches are added to the editor before
// a seam can name them.
void Save(const std::string& path, char mode, const void* bytes, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputc(mode, f);
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
}

void SaveEditor(MirelGL::S3DMeshEditor& editor, const std::string& path) {
  MirelGL::S3DMeshData set;
  editor.WriteMeshRecords(set);
  MSystem::SArray<unsigned char> bytes;
  // The returned size, not the array's own length, decides how much is saved.
  const uint32_t size = set.WriteToBytes(bytes);
  Save(path, 0, bytes.GetData(), size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string folder = argv[1];
  MirelGL::S3DMeshEditor empty;
  empty.InsertWeightLayer(0, u"w");
  SaveEditor(empty, folder + "/empty");

  MirelGL::S3DMeshEditor editor;
  editor.InsertWeightLayer(0, u"a");
  editor.InsertWeightLayer(1, u"bone");
  for (int k = 0; k < 2; ++k) {
    MirelGL::S3DMeshEditor::Patch* patch = editor.CreatePatch();
    // 3 by 2 gives points 0 to 5, row by row: p = 4 lies at (1, 1, k). Their weight goes to layer
    // 1, "bone".
    patch->SetSize(3, 2);
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
      const float xyz[3] = {float(p % 3), float(p / 3), float(k)};
      patch->SetPosition(p, xyz);
      patch->SetWeight(p, 1, 0.5f);
    }
    const float extra[3] = {9, 9, 9};
    patch->InsertExtraPoints(extra, 1);
    // Corner 6 is the extra point, numbered after the six grid points, so it must be inserted
    // before this triangle.
    const uint32_t corners[3] = {6, 0, 1};
    patch->InsertTriangle(0, 1, corners);
    // Points 0 and 3 are the two ends of the column x = 0.
    const uint32_t group[2] = {0, 3};
    patch->MakeDegenerateGroup(0, group, 2);
    patch->SharpEdges().Add(MirelGL::S3DMeshEditor::PointPair(1, 2));
    editor.AddPatch(patch);
  }
  // Joins point 2 of the first patch to point 0 of the second.
  const MirelGL::S3DMeshEditor::PatchPoint seam[2] = {{editor.GetPatchAt(0), 2}, {editor.GetPatchAt(1), 0}};
  editor.GetSeams().AddSeam(1, seam, 2);
  SaveEditor(editor, folder + "/two_patches");

  const char text[] =
      "<vertex_elements count=\"3\" weight_layer=\"2\"><vertex index=\"0\" point=\"1.5,2,3\" uv=\"0.5,1\" "
      "color=\"FF0000,00FF00,80\" weight=\"0.5,1\"/><vertex index=\"-1\" point=\"1,1,1\"/><vertex point=\"4,5\" "
      "weight=\"0.25,word\"/></vertex_elements>";
  // The terminating zero of the literal is left out.
  Save(folder + "/vertex_text", 1, text, sizeof text - 1);
  return 0;
}
