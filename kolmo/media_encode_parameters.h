// The coder parameters of a movie's difference frames, derived from those
// of its key frames: forward-predicted frames scale the quantisation by the
// record's forwardFactor, bidirectional ones by its bidirectionalFactor,
// each keeping more coefficients and a smaller coded-size range than a key
// frame. Both media-file writers derive them the same way.
//
// P is the 64-byte encode parameter record (Kolmo::IMAGE_ENCODE_PARAMETER);
// any record with its field names will do.
#pragma once
#include <cstdint>

namespace Kolmo {

namespace detail {

// low = base x factor; middle and high 0.75 and 0.5 of the new low scale.
template <class P>
void ScaleQuantization(P& out, const P& p, float factor) {
  out.lumaLowScale = p.lumaLowScale * factor;
  out.lumaMiddleScale = static_cast<float>(out.lumaLowScale * 0.75);
  out.lumaHighScale = static_cast<float>(out.lumaLowScale * 0.5);
  out.chromaLowScale = p.chromaLowScale * factor;
  out.chromaMiddleScale = static_cast<float>(out.chromaLowScale * 0.75);
  out.chromaHighScale = static_cast<float>(out.chromaLowScale * 0.5);
}

// The size in float times the factor, then in double times the share,
// truncated.
inline int32_t ScaledSize(int32_t size, float factor, double share) {
  return static_cast<int32_t>(size * factor * share);
}

}  // namespace detail

template <class P>
void DeriveFrameParameters(const P& p, P& forward, P& bidirectional) {
  forward = p;
  detail::ScaleQuantization(forward, p, p.forwardFactor);
  forward.lumaCoefficientLimit = 64 - (64 - p.lumaCoefficientLimit) / 3;
  forward.chromaCoefficientLimit = 64 - (64 - p.chromaCoefficientLimit) / 3;
  forward.maxCodedSize = detail::ScaledSize(p.maxCodedSize, p.forwardFactor, 0.65);
  forward.minCodedSize = detail::ScaledSize(p.minCodedSize, p.forwardFactor, 0.4);

  bidirectional = p;
  detail::ScaleQuantization(bidirectional, p, p.bidirectionalFactor);
  bidirectional.lumaCoefficientLimit = (forward.lumaCoefficientLimit + 64) / 2;
  bidirectional.chromaCoefficientLimit = (forward.chromaCoefficientLimit + 64) / 2;
  bidirectional.maxCodedSize = detail::ScaledSize(p.maxCodedSize, p.bidirectionalFactor, 0.5);
  bidirectional.minCodedSize = detail::ScaledSize(p.minCodedSize, p.bidirectionalFactor, 0.333);
}

}  // namespace Kolmo
