// Reading and writing a 20 MB description document (an installation log
// with directory and file elements, text elements and comments, UTF-8)
// with EDescription and with pugixml on the same bytes. The reader's time
// includes filling its stream buffer, as pugixml's includes copying its
// input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/pugixml_peer.h"
#include "zsl/e_description.h"
#include "zsl/e_stream_buffer.h"

namespace {

// Builds one large document through EDescription, serialises it once and shares the resulting
// bytes among four benchmarks. The read benchmark parses them into a new tree on each iteration,
// while the write benchmark parses them once and times only the serialising. The pugixml
// counterparts are in pugixml_peer and receive the same string.
constexpr size_t kDocumentBytes = 20 << 20;

// The document as the engine writes it.
const std::string& Document() {
  static const std::string document = [] {
    EDescription root;
    EDescription* setup = root.GetOrCreateChild(u"setup");
    setup->SetString(u"version", u"4.7");
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    // Folders of the same size are added until the document is large
    // enough; the first one gives the size.
    size_t folderBytes = 0;
    // The first pass is forced because folderBytes is still 0. After that the total is estimated,
    // not measured: if the first folder took 200,000 bytes, 104 folders would give 20,800,000,
    // still short of 20,971,520, and the loop would stop at 105.
    for (int folder = 0; folder == 0 || folderBytes * folder < kDocumentBytes; ++folder) {
      EDescription* directory = setup->CreateChild();
      directory->SetTag(u"directory");
      std::u16string path = u"C:\\Program Files\\ザルヴェン\\data" + std::u16string(1, u'a' + folder % 26);
      directory->SetString(u"path", path.c_str());
      // The directory is attached before it has any files; they are added later through the same
      // pointer.
      setup->AddChild(directory);
      EDescription* comment = setup->CreateChild();
      comment->SetComment(u" files of one folder ");
      directory->AddChild(comment);
      for (int i = 0; i < 2000; ++i) {
        EDescription* file = directory->CreateChild();
        file->SetTag(u"file");
        std::u16string name = u"bgm\\track" + std::u16string(1, u'a' + next(26)) + std::u16string(1, u'0' + next(10)) +
                              std::u16string(1, u'0' + i % 10) + u".ogg";
        file->SetString(u"path", name.c_str());
        file->SetInteger(u"size", static_cast<int32_t>(next(1 << 30)));
        file->SetHexInteger(u"crc", next(1u << 31));
        directory->AddChild(file);
        // Every fiftieth file is followed by a note, which makes 40 in a folder of 2000.
        if (i % 50 == 0) {
          EDescription* note = directory->CreateChild();
          note->SetTag(u"note");
          EDescription* words = note->CreateChild();
          // The ampersand and angle brackets have to be escaped on writing and resolved on
          // reading, and the Japanese takes several bytes per character in UTF-8.
          words->SetContents(u"曲のデータ & its <license> text, kept as written.");
          note->AddChild(words);
          directory->AddChild(note);
        }
      }
      // Measured only once the folder is complete, because this size stands for all the later
      // ones.
      if (folder == 0) {
        EStreamBuffer out;
        directory->WriteDescription(&out, 1, EDescription::modeEntities, 1);
        folderBytes = out.GetLength();
      }
    }
    EStreamBuffer out;
    root.WriteDescription(&out, 0, EDescription::modeDocument, 1);
    std::string text(out.GetLength(), '\0');
    out.Read(text.data(), static_cast<uint32_t>(text.size()));
    return text;
  }();
  return document;
}

void DescriptionRead(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    // Parsing consumes the buffer, so each iteration needs a fresh one. The tree is also destroyed
    // inside the loop, so its teardown counts towards the time.
    EStreamBuffer buffer(document.data(), static_cast<uint32_t>(document.size()));
    EDescription root;
    if (root.ReadDescription(&buffer, EDescription::modeDocument, 1) != ZSL_SUCCESS) state.SkipWithError("read");
    benchmark::DoNotOptimize(root.GetChildCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void PugixmlRead(benchmark::State& state) { pugixml_peer::Read(state, Document()); }

void DescriptionWrite(benchmark::State& state) {
  const std::string& document = Document();
  // Parsed before the loop, so the tree is ready when timing starts and is only read from then on.
  EStreamBuffer input(document.data(), static_cast<uint32_t>(document.size()));
  EDescription root;
  root.ReadDescription(&input, EDescription::modeDocument, 1);
  for (auto _ : state) {
    // Starts empty each time, so growing the output buffer is part of the measured cost.
    EStreamBuffer out;
    root.WriteDescription(&out, 0, EDescription::modeDocument, 1);
    benchmark::DoNotOptimize(out.GetLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void PugixmlWrite(benchmark::State& state) { pugixml_peer::Write(state, Document()); }

BENCHMARK(DescriptionRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(DescriptionWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
