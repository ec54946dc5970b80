// Difference-frame analysis of the lossy ZRI encoder: per 16 x 16
// macroblock a motion search in the previous (and, for bidirectional
// frames, the next) reference, the choice of prediction, and the frame's
// pixels replaced by half the residual.
//
// Frames are image records of 24 or 32 bits a pixel, walked in the
// record's line order (first line first, pitchLine apart), as the encoder
// codes them and the decoder predicts them, whatever the header's sign.
//
// Motion data, one entry per macroblock in row order:
//   mode   0 intra, 1 forward, 2 bidirectional, 255 backward;
//   vector {forward x, forward y, backward x, backward y}, signed bytes in
//          half pixels, stored differenced: first within each row (each
//          entry minus its left neighbour), then between rows (each row
//          minus the row above), which the decoder undoes in reverse order.
// Vectors are even (whole pixels) unless the half-pixel refinement won and
// never leave -127 ... 127. Residual bytes are (current - prediction) / 2
// rounded toward zero; intra macroblocks keep their pixels halved.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"

namespace Kolmo {

constexpr uint8_t kZRIModeIntra = 0;
constexpr uint8_t kZRIModeForward = 1;
constexpr uint8_t kZRIModeBidirectional = 2;
constexpr uint8_t kZRIModeBackward = 255;

// Reference kinds of the motion data.
constexpr uint32_t kZRIReferenceForward = 1;
constexpr uint32_t kZRIReferenceBidirectional = 2;

// Largest change reported for a frame that no prediction helps.
constexpr int32_t kZRIChangeAllIntra = 2147483647;

struct ZRIMotionData {
  std::vector<uint8_t> modes;    // one per macroblock
  std::vector<uint8_t> vectors;  // four per macroblock, differenced
  uint32_t referenceKind = 0;    // kZRIReference*
  uint32_t macroblocks = 0;      // non-zero: motion data present
  uint32_t intraCount = 0;
  double meanError = 0.0;
  double largestError = 0.0;

  // The analysis' working tables (the references' area sums), kept
  // between frames so that they are not allocated for each; not part of
  // the motion data, and Clear keeps them.
  std::vector<int32_t> scratch[2];

  bool Present() const { return macroblocks != 0; }
  void Clear();
};

// Per-byte floor((a + b) / 2) of two images of the destination's width,
// height and depth (24 or 32 bits); anything else leaves the destination
// alone.
void zriAverageImages(MirelGL::MGLImageBuffer* destination, const MirelGL::MGLImageBuffer* first,
                      const MirelGL::MGLImageBuffer* second);

// Analyses current against previous (and next, when not null) and replaces
// current's pixels by the residuals. 0, or 1 when the frames differ in
// width, height or depth, have a depth other than 24 or 32, or do not fit
// the header's width and |height| (motion and current are then left
// alone). largestChange receives the largest residual change, or
// kZRIChangeAllIntra when every macroblock is intra. With threads above 1
// the macroblock rows run on up to that many threads of the parallel loop
// as a wavefront (a row follows the row above two macroblocks behind, the
// neighbours its search starts from); the results do not depend on it.
int32_t zriAnalyzeDifferentialFrame(ZRIMotionData* motion, int32_t headerWidth, int32_t headerHeight,
                                    MirelGL::MGLImageBuffer* current, const MirelGL::MGLImageBuffer* previous,
                                    int32_t* largestChange, const MirelGL::MGLImageBuffer* next,
                                    uint32_t threads = 1);

}  // namespace Kolmo
