// The codec set-up of the skin and form tests, over the archive builder.
#pragma once
#include <gtest/gtest.h>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "skin_archive_builder.h"

namespace skin_test {

// The image and sound codecs are registered for every test.
class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MirelGL::MGLImageDecoderManager::Initialize();
    MirelGL::MGLImageEncoderManager::Initialize();
    MirelGL::MGLAudioDecoderManager::Initialize();
  }
  void TearDown() override {
    MirelGL::MGLAudioDecoderManager::Finalize();
    MirelGL::MGLImageEncoderManager::Finalize();
    MirelGL::MGLImageDecoderManager::Finalize();
  }
};

}  // namespace skin_test
