// pugixml as the peer of the XML benchmarks: reading and writing the same
// document bytes the engine's reader and writer take.
#pragma once
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdint>
#include <string>

namespace pugixml_peer {

inline void Read(benchmark::State& state, const std::string& document) {
  for (auto _ : state) {
    pugi::xml_document root;
    pugi::xml_parse_result result = root.load_buffer(document.data(), document.size(), pugi::parse_default,
                                                     pugi::encoding_utf8);
    if (!result) state.SkipWithError("read");
    benchmark::DoNotOptimize(root.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

// Gathers pugixml's output in one string.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

inline void Write(benchmark::State& state, const std::string& document) {
  pugi::xml_document root;
  root.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  for (auto _ : state) {
    StringWriter out;
    root.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    benchmark::DoNotOptimize(out.text.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

}  // namespace pugixml_peer
