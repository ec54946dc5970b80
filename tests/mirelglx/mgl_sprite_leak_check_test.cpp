// The leak check of the engine's heaps sees sprites: a test that leaves
// sprites fails with a report naming their class and count (the probes run
// in a child of this program).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "support/child_run.h"

namespace MirelGL {
namespace mgl_sprite_leak_check_test {

TEST(SpriteLeakProbe, LeavesHundredSprites) {
  QUILLON_PROBE_ONLY();
  for (int i = 0; i < 100; ++i) new MGLSprite;
}

TEST(SpriteLeakProbe, ReleasesHundredSprites) {
  QUILLON_PROBE_ONLY();
  std::vector<MGLSprite*> sprites;
  for (int i = 0; i < 100; ++i) sprites.push_back(new MGLSprite);
  for (MGLSprite* s : sprites) delete s;
}

TEST(SpriteLeakCheck, LeftSpritesFailTheTestNamingTheirClassAndCount) {
  auto run = test_support::RunTestsInChild("mirelglx_tests", "SpriteLeakProbe.LeavesHundredSprites");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("SpriteLeakProbe.LeavesHundredSprites left "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  100 x MirelGL::MGLSprite ("), std::string::npos) << run.output;
}

TEST(SpriteLeakCheck, ReleasedSpritesPass) {
  auto run = test_support::RunTestsInChild("mirelglx_tests", "SpriteLeakProbe.ReleasesHundredSprites");
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace MirelGL
