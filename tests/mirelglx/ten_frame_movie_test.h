// Fixture of the movie sprite tests: a 10-frame 24 x 16 MZI movie of one
// second in a temporary folder, the dummy audio driver, the audio player's
// mutexes, and the heap's blocks the same after each test.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tests/mirelgl/mzi_test_movie.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {
namespace sprite_test {

class TenFrameMovieTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mzi_test::MovieSpec spec;
    spec.width = 24;
    spec.height = 16;
    spec.frames = 10;
    spec.durationMs = 1000;
    const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
    ASSERT_FALSE(bytes.empty());
    s_dir = new TempDir;
    s_path = s_dir->Path() + "/ten.mzi";
    std::ofstream(s_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    MGLAudioPlayer::CreateMutexAll();
    m_used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MGLAudioPlayer::IsFadeProcedureRunning(); }));
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_used);
    MGLAudioPlayer::DeleteMutexAll();
  }
  static std::u16string Path() { return std::u16string(s_path.begin(), s_path.end()); }

  // Each suite made of this fixture writes its own movie in its own folder.
  inline static TempDir* s_dir = nullptr;
  inline static std::string s_path;
  ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
  uint32_t m_used = 0;
};

}  // namespace sprite_test
}  // namespace MirelGL
