// Writes seeds for fuzz_kolmo_coders: a text and a block of small numbers
// coded by each encoder, in the harness's input layout.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/kolmo_coder_input.h"
#include "system/s_stream.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_n_context.h"

namespace {

// Runs each encoder over fixed data and keeps the coded bytes in memory, then saves them behind
// the two bytes the harness expects. Encoders write to a bit stream, which passes its output to a
// Sink, and Save takes the Sink's bytes once the encoder is flushed. A fresh Sink, bit stream and
// encoder for every kind keep one seed's state out of the next.
class Sink : public MSystem::SOutputStream {
 public:
  uint32_t Write(const void* data, uint32_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    return n;
  }
  std::vector<uint8_t> bytes;
};

// The second header byte stays 0 in every seed; only the first tells them apart.
void Save(const std::string& path, uint8_t kind, const std::vector<uint8_t>& coded) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  const uint8_t head[2] = {kind, 0};
  fwrite(head, 1, 2, f);
  fwrite(coded.data(), 1, coded.size(), f);
  fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::string text;
  // The line number varies from 0 to 10 so that the lines repeat without being identical: i = 1
  // gives 37 % 11 = 4.
  for (int i = 0; i < 40; ++i) text += "Kolmo coders read any bytes; line " + std::to_string(i * 37 % 11) + "\n";
  // A run of 300 zero bytes between text gives the coders a long repeat. The length comes from
  // size(), so these zeros do not end the data.
  text += std::string(300, '\0') + "tail";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<int16_t> words;
  // Every seventh value is 0 and the others lie between -350 and 349: i = 1 gives 97 - 350 = -253,
  // i = 8 gives 76 - 350 = -274.
  for (int i = 0; i < 500; ++i) words.push_back(static_cast<int16_t>(i % 7 == 0 ? 0 : (i * 97) % 700 - 350));

  using namespace Kolmo;
  using namespace kolmo_fuzz;
  for (uint8_t kind = 0; kind < kDecoders; ++kind) {
    Sink sink;
    MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&sink);
    switch (kind) {
      case kGammaBytes: {
        MGLGammaEncodeContext e(&bits);
        e.EncodeGammaCodes(reinterpret_cast<const int8_t*>(bytes), n);
        // Each case flushes before it ends, since Save reads sink.bytes after the switch and bits
        // still buffered would be absent from the seed.
        e.Flush();
        break;
      }
      case kGammaWords: {
        MGLGammaEncodeContext e(&bits);
        e.EncodeGammaCodes(words.data(), static_cast<uint32_t>(words.size()));
        e.Flush();
        break;
      }
      case kHuffmanShared:
      case kHuffman: {
        MGLHuffmanEncodeContext e(&bits);
        // One case serves both Huffman kinds; the comparison yields the update flag, false for
        // kHuffmanShared and true for kHuffman.
        e.PrepareToEncode(kind == kHuffman);
        e.Write(bytes, n);
        e.Flush();
        break;
      }
      case kKolmoBytes: {
        MGLKolmoEncodeContext e(&bits);
        e.PrepareToEncode();
        e.Write(bytes, n);
        e.Flush();
        break;
      }
      case kKolmoWords: {
        MGLKolmoEncodeContext e(&bits);
        e.PrepareToEncode();
        e.EncodeSymbols(words.data(), static_cast<uint32_t>(words.size()));
        e.Flush();
        break;
      }
      // Only kKolmoN reaches this case. It is the one encoder here given an explicit end mark,
      // written after the data and before the flush.
      default: {
        MGLKolmoNEncodeContext e(&bits);
        e.PrepareToEncode();
        e.Write(bytes, n);
        e.EncodeEndMark();
        e.Flush();
        break;
      }
    }
    Save(dir + "/coder" + std::to_string(kind) + ".bin", kind, sink.bytes);
  }
  return 0;
}
