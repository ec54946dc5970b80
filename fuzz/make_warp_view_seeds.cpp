// Writes the seeds of fuzz_sprite_warp_view: mesh warp filters with and
// without custom source points and effector records, and secondary
// buffers with and without a left-eye image, each after its chooser byte.
#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"
#include "common/mirelglx/sprite/mgl_sprite_multi_view.h"
#include "support/memory_file.h"
#include "system/s_system.h"

namespace {

// Serialises two mesh warp filters and two secondary buffers through WriteData and puts a chooser
// byte before each record. Save leaves no file when the object reports an error or the path cannot
// be opened. main sets up each object fully before saving it, and its inner blocks destroy the
// objects before MSystem::Finalize runs.
void Save(const std::string& path, uint8_t chooser, MirelGL::MGLObject& object) {
  test_support::MemoryFile file;
  if (object.WriteData(&file) != 0) return;
  std::vector<uint8_t> bytes = file.Contents();
  bytes.insert(bytes.begin(), chooser);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  MSystem::Initialize();
  const std::string dir = argv[1];
  {
    MirelGL::MGLSpriteFilterMeshWarp plain;
    plain.SetSourceSize(100, 50);
    plain.SetMeshSize(2, 1);
    // The filters are saved with choosers 0 and 2 and the buffers with 1 and 3, so the lowest bit
    // follows the kind of object.
    Save(dir + "/warp_plain", 0, plain);
    MirelGL::MGLSpriteFilterMeshWarp custom;
    custom.SetMeshSize(1, 1);
    // A mesh of 1 by 1 cells has 2 x 2 = 4 corners, one for each point here. The calls below pass
    // no count, so another mesh size needs an array of matching length.
    const MirelGL::S2DFloatVector points[4] = {{0, 0}, {7, 1}, {1, 7}, {8, 8}};
    custom.SetSourcePoints(points);
    custom.SetVertices(points);
    custom.SetDrawingMode(false);
    custom.AddEffector(new MirelGL::MGLSpriteFilterMeshWarp::Effector);
    Save(dir + "/warp_custom", 2, custom);
  }
  {
    MirelGL::MGLSpriteMultiView::SecondaryBuffer one;
    one.CreateImages(6, 4, MirelGL::formatARGB, 32, 0, true, false);
    Save(dir + "/buffer_one", 1, one);
    MirelGL::MGLSpriteMultiView::SecondaryBuffer two;
    // This call takes two sizes, 6 by 4 and 5 by 3, so the pair of images is not of equal size.
    two.CreateImages(MirelGL::MGLSize(6, 4), MirelGL::MGLSize(5, 3), MirelGL::formatARGB, 32, 0, false);
    Save(dir + "/buffer_eyes", 3, two);
  }
  MSystem::Finalize();
  return 0;
}
