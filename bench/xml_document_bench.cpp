// Reading and writing a 20 MB XML document (an installation record with
// folder and file elements, attributes, texts and comments, UTF-8) with
// SXMLDocument and with pugixml on the same bytes. The reader's time
// includes taking its input from a stream, as pugixml's includes copying
// its buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/pugixml_peer.h"
#include "system/s_memory_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_xml_document.h"

using MSystem::SXMLDocument;

namespace {

// Generates one installation record, keeps it as text, and times four jobs on those same bytes:
// reading and writing with SXMLDocument, and the same two through the pugixml helper. The text is
// produced by SXMLDocument's own writer, so the generator goes through the write path before
// anything is timed. The read job parses afresh in each iteration, while the write job parses once
// and then serialises that tree repeatedly. Throughput is reported against the length of the
// shared text.
constexpr size_t kDocumentBytes = 20 << 20;

std::string Render(SXMLDocument& doc) {
  MSystem::SSmartBuffer out;
  doc.WriteDocument(static_cast<MSystem::SOutputStream*>(&out));
  std::string text(static_cast<size_t>(out.GetLength()), '\0');
  // ReadAt copies straight into the string's storage, so the string must already have its full
  // length.
  out.ReadAt(0, text.data(), static_cast<uint32_t>(text.size()));
  return text;
}

// The document as the engine writes it.
const std::string& Document() {
  // The static local builds the text on first use and keeps it, so the pointers the benchmarks
  // attach to stay valid.
  static const std::string document = [] {
    SXMLDocument root;
    SXMLDocument* setup = root.GetOrAddElement(u"setup");
    setup->SetAttrString(u"version", u"4.7");
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      // Unsigned arithmetic wraps, and the seed is fixed, so the same document comes out on every
      // run.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    size_t folderBytes = 0;
    // Folder 0 is built unconditionally, because its size is not known until it has been rendered.
    // After that the size of folder 0 stands for all of them: if it were 200,000 bytes, folder 104
    // would still be added (20,800,000 < 20,971,520) and folder 105 would not, giving 105 folders.
    for (int folder = 0; folder == 0 || folderBytes * folder < kDocumentBytes; ++folder) {
      SXMLDocument* directory = setup->AddChild(setup->CreateElement());
      directory->SetTag(u"directory");
      std::u16string path = u"C:\\Program Files\\ザルヴェン\\data" + std::u16string(1, u'a' + folder % 26);
      directory->SetAttrString(u"path", path.c_str());
      directory->AddChild(directory->CreateElement())->SetText(u" files of one folder ", SXMLDocument::tagComment);
      for (int i = 0; i < 2000; ++i) {
        SXMLDocument* file = directory->AddChild(directory->CreateElement());
        file->SetTag(u"file");
        std::u16string name = u"bgm\\track" + std::u16string(1, u'a' + next(26)) + std::u16string(1, u'0' + next(10)) +
                              std::u16string(1, u'0' + i % 10) + u".ogg";
        file->SetAttrString(u"path", name.c_str());
        file->SetAttrInteger(u"size", next(1 << 30));
        file->SetAttrHexInteger(u"crc", next(1u << 31));
        if (i % 50 == 0) {
          SXMLDocument* note = directory->AddChild(directory->CreateElement());
          note->SetTag(u"note");
          // The & and < must be escaped on writing and decoded on reading, so both paths meet
          // entities as well as plain text.
          note->SetContents(u"曲のデータ & its <license> text, kept as written.");
        }
      }
      if (folder == 0) {
        SXMLDocument one;
        // A copy goes into the scratch document, because directory already hangs in the tree under
        // setup.
        one.AddChild(new SXMLDocument(*directory));
        folderBytes = Render(one).size();
      }
    }
    return Render(root);
  }();
  return document;
}

void XMLDocumentRead(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    // A new input and a new root per iteration make each parse start at the first byte with an
    // empty tree.
    MSystem::SMemoryReferenceFile input;
    input.AttachMemory(const_cast<char*>(document.data()), static_cast<uint32_t>(document.size()));
    SXMLDocument root;
    // SkipWithError does not leave the loop body; the rest of this pass still runs, and the loop
    // then ends.
    if (root.ReadDocument(static_cast<MSystem::SInputStream*>(&input), root.GetErrorReceiver()) != 0)
      state.SkipWithError("read");
    benchmark::DoNotOptimize(root.GetChildCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void PugixmlRead(benchmark::State& state) { pugixml_peer::Read(state, Document()); }

void XMLDocumentWrite(benchmark::State& state) {
  const std::string& document = Document();
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(const_cast<char*>(document.data()), static_cast<uint32_t>(document.size()));
  SXMLDocument root;
  // Parsing happens before the loop, so the timed part holds the writing and the growth of a new
  // buffer.
  root.ReadDocument(static_cast<MSystem::SInputStream*>(&input), root.GetErrorReceiver());
  for (auto _ : state) {
    MSystem::SSmartBuffer out;
    root.WriteDocument(static_cast<MSystem::SOutputStream*>(&out));
    benchmark::DoNotOptimize(out.GetLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void PugixmlWrite(benchmark::State& state) { pugixml_peer::Write(state, Document()); }

BENCHMARK(XMLDocumentRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(XMLDocumentWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
