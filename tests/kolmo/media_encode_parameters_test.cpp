// The difference-frame parameters derived from a key frame's.
#include <gtest/gtest.h>

#include "kolmo/media_encode_parameters.h"

namespace media_encode_parameters_test {

// The encode parameter record's fields, in its order.
struct Parameters {
  uint32_t flags = 0;
  float lumaLowScale = 0.5f;
  float chromaLowScale = 0.3f;
  float lumaMiddleScale = 0.25f;
  float chromaMiddleScale = 0.2f;
  float lumaHighScale = 0.25f;
  float chromaHighScale = 0.2f;
  int32_t lumaLowPass = 0;
  int32_t chromaLowPass = 0;
  int32_t lumaCoefficientLimit = 64;
  int32_t chromaCoefficientLimit = 64;
  int32_t keyFrameThreshold = 288;
  float forwardFactor = 1.0f;
  float bidirectionalFactor = 0.9f;
  int32_t maxCodedSize = 0;
  int32_t minCodedSize = 0;
};

TEST(MediaEncodeParameters, ForwardAndBidirectionalDerivation) {
  Parameters p;
  p.flags = 1;
  p.lumaLowScale = 2.0f;
  p.chromaLowScale = 4.0f;
  p.lumaLowPass = 3;
  p.lumaCoefficientLimit = 10;    // 64 - 54/3 = 46, then (46 + 64) / 2 = 55
  p.chromaCoefficientLimit = 65;  // 64 - (-1)/3 = 64 (toward zero), then 64
  p.forwardFactor = 1.5f;
  p.bidirectionalFactor = 2.0f;
  p.maxCodedSize = 1000;
  p.minCodedSize = 999;
  // Both outputs start from the defaults, so flags of 1 and a low pass of 3 in the forward record
  // can only have come from p.
  Parameters forward, bidirectional;
  Kolmo::DeriveFrameParameters(p, forward, bidirectional);

  EXPECT_EQ(forward.flags, 1u);
  EXPECT_EQ(forward.lumaLowPass, 3);
  EXPECT_EQ(forward.keyFrameThreshold, 288);
  // All three scales derive from the key frame's low scale: 2.0 x 1.5 = 3.0, then three quarters
  // of that for the middle and half for the high. The key frame's own middle and high scales do
  // not enter; 0.25 x 1.5 would give 0.375.
  EXPECT_FLOAT_EQ(forward.lumaLowScale, 3.0f);
  EXPECT_FLOAT_EQ(forward.lumaMiddleScale, 2.25f);
  EXPECT_FLOAT_EQ(forward.lumaHighScale, 1.5f);
  EXPECT_FLOAT_EQ(forward.chromaLowScale, 6.0f);
  EXPECT_FLOAT_EQ(forward.chromaMiddleScale, 4.5f);
  EXPECT_FLOAT_EQ(forward.chromaHighScale, 3.0f);
  EXPECT_EQ(forward.lumaCoefficientLimit, 46);
  EXPECT_EQ(forward.chromaCoefficientLimit, 64);
  EXPECT_EQ(forward.maxCodedSize, 975);  // 1000 x 1.5 x 0.65
  // The fraction is dropped, not rounded.
  EXPECT_EQ(forward.minCodedSize, 599);  // 999 x 1.5 x 0.4 = 599.4

  // The bidirectional factor applies to the key frame's scale directly, not on top of the forward
  // factor: 2.0 x 2.0 = 4.0, where chaining would give 6.0. Middle and high keep the ratios of
  // three quarters and a half.
  EXPECT_FLOAT_EQ(bidirectional.lumaLowScale, 4.0f);
  EXPECT_FLOAT_EQ(bidirectional.lumaMiddleScale, 3.0f);
  EXPECT_FLOAT_EQ(bidirectional.chromaHighScale, 4.0f);
  // The limit, unlike the scales, does build on the forward result, by averaging 46 with 64.
  EXPECT_EQ(bidirectional.lumaCoefficientLimit, 55);
  EXPECT_EQ(bidirectional.chromaCoefficientLimit, 64);
  EXPECT_EQ(bidirectional.maxCodedSize, 1000);  // 1000 x 2 x 0.5
  EXPECT_EQ(bidirectional.minCodedSize, 665);   // 999 x 2 x 0.333 = 665.3
  // The key-frame record itself is not touched.
  EXPECT_FLOAT_EQ(p.lumaLowScale, 2.0f);
}

}  // namespace
