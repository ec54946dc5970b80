// Loading a 1 MB scenario module (parse into DGLCode elements and build the
// code blocks and label tables) beside expat parsing the same bytes into a
// plain tree of elements with their attributes and texts. Both read from
// memory; MB/s side by side.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/dravin/dgl_module.h"
#include "system/s_memory_file.h"

namespace {

// Parses one generated XML text in two ways and reports the throughput of each. Module() builds
// the text once and both benchmarks read that same string, so their byte counts agree. LoadModule
// hands it to a DGLModule through a memory file, while ExpatTree lets expat call the TreeBuilder
// callbacks, which hang each element below the last one still open. Every pass builds and destroys
// its own module or tree, so teardown is part of the measured time.
constexpr size_t kModuleBytes = 1 << 20;

// A scenario of messages, waits, branches with nested blocks and labels.
const std::string& Module() {
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<dglx_script>\r\n<code>\r\n";
    // The size is tested only between whole steps, so the text ends somewhat above kModuleBytes
    // and no element is cut.
    for (int i = 0; out.size() < kModuleBytes; ++i) {
      const std::string n = std::to_string(i);
      out += "\t<label id=\"scene" + n + "\"/>\r\n";
      out += "\t<layer_image screen=\"0\" layer=\"" + std::to_string(i % 8) + "\" src=\"bg\\room" + n + "\"/>\r\n";
      out += "\t<msg>\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF &amp; line " + n + "</msg>\r\n";
      out += "\t<if cond=\"flag" + n + " &gt; 2\">\r\n\t\t<voice src=\"v" + n + "\"/>\r\n\t\t<label id=\"in" + n +
             "\"/>\r\n\t\t<wait time=\"500\"/>\r\n\t</if>\r\n";
      out += "\t<!-- step " + n + " -->\r\n";
    }
    out += "</code>\r\n</dglx_script>\r\n";
    return out;
  }();
  return text;
}

void LoadModule(benchmark::State& state) {
  const std::string& text = Module();
  for (auto _ : state) {
    MSystem::SMemoryReferenceFile file;
    // The file only refers to these bytes. They live in a static string, so they outlast it.
    file.AttachMemory(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()));
    DravinGL::DGLModule module;
    if (module.LoadFromFile(&file, u"bench.xmldgl") != 0) state.SkipWithError("module did not load");
    benchmark::DoNotOptimize(module.GetCodeBlockCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(LoadModule)->Unit(benchmark::kMillisecond);

// expat's tree: elements with attribute pairs, texts and children.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;
};

struct TreeBuilder {
  Node root;
  // The stack starts at this object's own root, so a copied or moved TreeBuilder would still point
  // into the old one.
  std::vector<Node*> open{&root};
  static void Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<TreeBuilder*>(data);
    auto node = std::make_unique<Node>();
    node->name = name;
    // expat passes names and values alternately and ends the array with a null pointer, hence the
    // step of two.
    for (const XML_Char** a = attributes; *a; a += 2) node->attributes.emplace_back(a[0], a[1]);
    // Taken before the move empties node. The element stays at this address even when the children
    // vector grows.
    Node* raw = node.get();
    self->open.back()->children.push_back(std::move(node));
    self->open.push_back(raw);
  }
  static void End(void* data, const XML_Char*) { static_cast<TreeBuilder*>(data)->open.pop_back(); }
  // expat may deliver one text in several pieces without a terminating null, so each piece is
  // appended by length.
  static void Text(void* data, const XML_Char* text, int length) {
    static_cast<TreeBuilder*>(data)->open.back()->text.append(text, size_t(length));
  }
};

void ExpatTree(benchmark::State& state) {
  const std::string& text = Module();
  for (auto _ : state) {
    TreeBuilder builder;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &builder);
    XML_SetElementHandler(parser, &TreeBuilder::Start, &TreeBuilder::End);
    XML_SetCharacterDataHandler(parser, &TreeBuilder::Text);
    // The final 1 marks this buffer as the end of the document, so unclosed elements are reported
    // as an error.
    if (XML_Parse(parser, text.data(), int(text.size()), 1) != XML_STATUS_OK) state.SkipWithError("expat failed");
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(builder.root.children.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(ExpatTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
