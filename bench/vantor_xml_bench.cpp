// Reading and writing an 8 MiB generated XML document (nested elements,
// attributes, texts with references and line breaks, CDATA sections and
// comments, UTF-8) with the Vantor reader and writer and with pugixml on
// the same bytes. The Vantor reader's time includes decoding the UTF-8
// bytes into its text, as pugixml's includes copying its buffer; both
// writers write with an indent into a string.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/pugixml_peer.h"
#include "vantor/vantor_xml_parser.h"

using Vantor::LString;
using Vantor::LXMLDocParser;
using Vantor::LXMLNodePtr;

namespace {

constexpr size_t kDocumentBytes = 8 << 20;

const std::string& Document() {
  static const std::string document = [] {
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
    for (int group = 0; text.size() < kDocumentBytes; group++) {
      text += "  <group id=\"" + std::to_string(group) + "\" name=\"g&amp;" + std::to_string(next(1000)) + "\">\n";
      text += "    <!-- group " + std::to_string(group) + " -->\n";
      for (int i = 0; i < 40; i++) {
        text += "    <item key=\"k" + std::to_string(next(100000)) + "\" size=\"" + std::to_string(next(1 << 30)) +
                "\" kind='" + (i % 3 ? "plain" : "special") + "'>\n";
        text += "      <title>\xe6\x9b\xb2 " + std::to_string(i) + " &lt;live&gt; &amp; more</title>\n";
        text += "      <text>first line of the note\n        second line &#65;&#x42; goes on\n      </text>\n";
        if (i % 8 == 0) text += "      <raw><![CDATA[<unparsed> & kept]]></raw>\n";
        text += "      <empty/>\n    </item>\n";
      }
      text += "  </group>\n";
    }
    text += "</catalog>\n";
    return text;
  }();
  return document;
}

LXMLNodePtr Read(const std::string& document) {
  LString text;
  text.FromUTF8(reinterpret_cast<const uint8_t*>(document.data()), document.size());
  LXMLDocParser parser(text.c_str());
  return parser.ParseDocument();
}

void VantorXMLRead(benchmark::State& state) {
  const std::string& document = Document();
  for (auto _ : state) {
    LXMLNodePtr root = Read(document);
    benchmark::DoNotOptimize(root->GetElementCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void PugixmlRead(benchmark::State& state) { pugixml_peer::Read(state, Document()); }

void VantorXMLWrite(benchmark::State& state) {
  const std::string& document = Document();
  LXMLNodePtr root = Read(document);
  for (auto _ : state) {
    LString text = LXMLDocParser::SerializeToString(root.get(), 256, u"");
    benchmark::DoNotOptimize(text.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void PugixmlWrite(benchmark::State& state) { pugixml_peer::Write(state, Document()); }

BENCHMARK(VantorXMLRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(VantorXMLWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
