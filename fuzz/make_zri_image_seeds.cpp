// Writes seed inputs of fuzz_zri_image: make_zri_image_seeds <seed dir>.
// Each is a 68-byte image header, the destination-kind byte, four bytes of
// decode flags and a lossless stream made by the encoder, for every coder
// and channel count.
#include <cstdio>
#include <string>
#include <vector>

#include "kolmo/mgl_image_encoder.h"
#include "kolmo_streams.h"

// Encodes a patterned image of 11 by 6 pixels for each pairing of pixel format and coder, and
// joins header, destination, flags and stream into one seed. The ZRI header configures the encoder
// and is stored in the seed, while an MGLImageInfo describes the pixels in memory; both are filled
// from the same row and must agree. A pairing that the encoder refuses is skipped without using up
// a file number.
int main(int argc, char** argv) {
  if (argc < 2) return 1;
  struct Kind {
    uint32_t format;
    uint32_t bpp;
    uint8_t destination;  // index into fuzz_zri_image's destination kinds
  };
  // Depths must be whole bytes, since the pixel pitch below is bpp / 8.
  const Kind kinds[] = {{2, 8, 0}, {1, 16, 1}, {1, 24, 4}, {0x04000001, 32, 6}};
  const int32_t coders[] = {Kolmo::kZRIArchitectureGamma, Kolmo::kZRIArchitectureHuffman,
                            Kolmo::kZRIArchitectureArithmetic};
  int n = 0;
  for (const Kind& kind : kinds) {
    for (int32_t architecture : coders) {
      ZRIImageInfo header{};
      header.version = Kolmo::kZRIVersionLossless2;
      header.transformation = Kolmo::kZRITransformLossless;
      header.architecture = architecture;
      header.formatType = kind.format;
      header.width = 11;
      header.height = 6;
      header.bitsPerPixel = kind.bpp;
      header.blockingDegree = 2;
      Kolmo::MGLImageEncoder encoder;
      if (encoder.Initialize(header) != 0) continue;
      MirelGL::MGLImageInfo info;
      info.format = kind.format;
      info.depth = kind.bpp;
      info.width = 11;
      info.height = 6;
      info.pitchPixel = static_cast<int32_t>(kind.bpp / 8);
      info.pitchLine = 11 * info.pitchPixel;
      std::vector<uint8_t> pixels(size_t(11) * 6 * info.pitchPixel);
      // The value climbs by 7 a byte with an extra 3 after every fifth, and the cast keeps it
      // modulo 256: byte 40 is 280 + 24 = 304, stored as 48.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + (i / 5) * 3);
      kolmo_test::MemoryOutput out;
      Kolmo::MGLEncodeBitStream bits(256);
      bits.AttachOutputStream(&out);
      if (encoder.EncodeImage(info, pixels.data(), &bits, 0) != 0) continue;
      // The vector starts at exactly the header's size, so Store fills it and the later parts are
      // appended right behind.
      std::vector<uint8_t> seed(ZRIImageInfo::kSize);
      header.Store(seed.data());
      seed.push_back(kind.destination);
      // The decode flags are zero in every seed, whatever the format or coder.
      seed.insert(seed.end(), 4, 0);
      seed.insert(seed.end(), out.data_.begin(), out.data_.end());
      const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
      if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(seed.data(), 1, seed.size(), f);
        fclose(f);
      }
    }
  }
  return 0;
}
