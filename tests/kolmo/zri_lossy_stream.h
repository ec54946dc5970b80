// Assembles lossy ZRI streams for the decoder tests with the project's bit
// writer and coders (not the image encoder): header bytes, the zero bit,
// quantisation codes through an outside Huffman tree, exponent bytes and
// motion data as gamma runs, coefficients as one Huffman symbol sequence.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/zri_lossy_tables.h"
#include "zsl/kolmo_adaptive_model.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_streams.h"

namespace zri_test {

// The coefficients of one macroblock, per block in raster order.
struct Macroblock {
  int8_t exponent[2] = {0, 0};
  std::vector<std::vector<int8_t>> blocks;  // blocks x 64
};

struct LossyStream {
  uint8_t streamFlags = 0;
  uint8_t encodeFlags = 0;
  uint8_t firstBit = 0;
  std::vector<uint8_t> tables = std::vector<uint8_t>(Kolmo::kZRIQuantTableBytes, 0);
  std::vector<Macroblock> macroblocks;  // row order
  std::vector<uint8_t> modes;           // with streamFlags bit 0
  std::vector<int8_t> vectors;
  bool dcDifferences = true;  // DCT: later DCs of a group of four as differences
  uint32_t sampling = Kolmo::kZRISamplingFull;
  uint32_t channels = 1;
  size_t cutCoefficients = 0;  // drop this many coefficient symbols at the end

  std::vector<uint8_t> Build() const {
    kolmo_test::MemoryOutput out;
    Kolmo::MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    auto put = [&](uint32_t v, uint32_t n) { bits.OutNBits(v << (32 - n), n); };
    put(Kolmo::kZRILossyCoderVersion, 8);
    put(streamFlags, 8);
    put(encodeFlags, 8);
    put(8, 8);
    put(firstBit, 1);
    Kolmo::MGLHuffmanEncodeContext huffman(&bits);
    Kolmo::MGLGammaEncodeContext gamma(&bits);
    Kolmo::AdaptiveHuffmanTree tree;
    tree.Reset();
    huffman.PrepareToEncode(0);
    for (uint8_t t : tables) huffman.OutHuffmanSymbol(&tree, t);
    std::vector<int8_t> exps;
    for (const Macroblock& m : macroblocks) {
      exps.push_back(m.exponent[0]);
      exps.push_back(m.exponent[1]);
    }
    gamma.EncodeGammaCodes(exps.data(), static_cast<uint32_t>(exps.size()));
    if (streamFlags & 1) {
      gamma.EncodeGammaCodes(reinterpret_cast<const int8_t*>(modes.data()), static_cast<uint32_t>(modes.size()));
      gamma.EncodeGammaCodes(vectors.data(), static_cast<uint32_t>(vectors.size()));
    }
    std::vector<uint8_t> symbols;
    for (const Macroblock& m : macroblocks) {
      const size_t n = m.blocks.size();
      std::vector<uint8_t> mb(64 * n);
      for (size_t k = 0; k < n; ++k)
        for (uint32_t i = 0; i < 64; ++i) mb[i * n + k] = static_cast<uint8_t>(m.blocks[k][Kolmo::kZRIZigzag[i]]);
      if (dcDifferences)
        for (size_t first : DCGroups())
          for (size_t k = 1; k < 4; ++k) mb[first + k] = static_cast<uint8_t>(m.blocks[first + k][0] - m.blocks[first][0]);
      symbols.insert(symbols.end(), mb.begin(), mb.end());
    }
    symbols.resize(symbols.size() - std::min(cutCoefficients, symbols.size()));
    huffman.EncodeSymbols(symbols.data(), static_cast<uint32_t>(symbols.size()));
    bits.Flush();
    return out.data_;
  }

  std::vector<size_t> DCGroups() const {
    if (sampling == Kolmo::kZRISamplingFull) {
      std::vector<size_t> g;
      for (size_t c = 0; c < channels; ++c) g.push_back(4 * c);
      return g;
    }
    return channels == 4 ? std::vector<size_t>{0, 6} : std::vector<size_t>{0};
  }
};

// A macroblock of `blocks` blocks whose only coefficients are the DCs.
inline Macroblock DCMacroblock(const std::vector<int8_t>& dcs) {
  Macroblock m;
  for (int8_t dc : dcs) {
    std::vector<int8_t> b(64, 0);
    b[0] = dc;
    m.blocks.push_back(b);
  }
  return m;
}

// The sample a block holding only DC value F gives everywhere.
inline int32_t DCSample(int32_t f) { return (16385 * ((16385 * f) >> 14)) >> 16; }

inline ZRIImageInfo LossyHeader(int32_t w, int32_t h, uint32_t channels, uint32_t transformation,
                                       uint32_t sampling = Kolmo::kZRISamplingFull) {
  ZRIImageInfo i{};
  i.version = 0x00020300;
  i.transformation = transformation;
  i.architecture = Kolmo::kZRIArchitectureGamma;
  i.formatType = channels == 1 ? 2 : (channels == 4 ? 0x04000001 : 1);
  i.width = w;
  i.height = h;
  i.bitsPerPixel = channels == 1 ? 8 : 8 * channels;
  i.samplingFlags = sampling;
  i.blockingDegree = 3;
  return i;
}

inline MirelGL::MGLImageInfo Image(int32_t w, int32_t h, uint32_t format, uint32_t depth) {
  MirelGL::MGLImageInfo d;
  d.format = format;
  d.depth = depth;
  d.width = w;
  d.height = h;
  d.pitchPixel = static_cast<int32_t>(depth / 8);
  d.pitchLine = static_cast<int32_t>(w * (depth / 8));
  return d;
}

inline int32_t Decode(Kolmo::MGLImageDecoder& d, const std::vector<uint8_t>& stream, const MirelGL::MGLImageInfo& info,
                      std::vector<uint8_t>& pixels, uint32_t flags = 0) {
  kolmo_test::MemoryInput in(stream);
  Kolmo::MGLDecodeBitStream bits(4096);
  bits.AttachInputStream(&in);
  return d.DecodeImage(info, pixels.data(), &bits, flags);
}

}  // namespace zri_test
