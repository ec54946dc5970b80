// Writes the seeds of fuzz_qma_player: small ZRI sound files (lossless
// stereo; lossy stereo with the Kolmo-N coder, several lead units and a
// description with loop points; lossy mono with the Huffman coder).
#include <cstdio>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "system/s_system.h"
#include "tests/legacy/qma_sound_file.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  MSystem::Initialize();
  kolmoInitializeTransformTables();
  using qma_test::UnitSpec;
  const struct {
    const char* name;
    QMASoundInfo info;
    std::vector<UnitSpec> units;
    std::u16string description;
  } seeds[] = {
      {"lossless", qma_test::LosslessInfo(2), {{300, true}, {200, false}}, u""},
      {"kolmo_stereo", qma_test::LossyInfo(2), {{600, true}, {512, false}, {700, true}, {100, false}},
       u"#rewind-point\r\n100,1500\r\n"},
      {"huffman_mono", qma_test::LossyInfo(1, -1), {{1024, true}, {1000, false}}, u""},
  };
  int result = 0;
  for (const auto& s : seeds) {
    const std::vector<uint8_t> bytes = qma_test::MakeFile(s.info, s.units, s.description);
    const std::string path = std::string(argv[1]) + "/" + s.name + ".zri";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) result = 1;
    if (f) std::fclose(f);
  }
  MSystem::Finalize();
  return result;
}
