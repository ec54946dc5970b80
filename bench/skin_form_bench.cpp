// Skins and form descriptions against pugixml on the same XML.
//  - LoadSkin of an archive of 200 BMP pictures, decoding them all now or
//    deferring them (only byte copies at load), at two picture sizes (the
//    second costs four times the decoding); the peer opens the same archive,
//    parses and walks "system.inf" with pugixml and copies each picture's
//    bytes out, which is the deferred load's whole work.
//  - LoadForm of a description with 1,000 items in forms, plus rectangles,
//    image sets and styles; the peer parses it with pugixml and walks every
//    element and attribute.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "system/s_system.h"
#include "tests/mirelglx/skin_archive_builder.h"

namespace {

// Times two engine loads, skins and form descriptions, and runs pugixml over the same bytes for
// comparison. The inputs are built once on first use and kept in function statics, so both sides
// of a pair read identical data and building it stays out of the timed loops. The engine loaders
// read through a file position, so a benchmark that reuses one buffer seeks to 0 before each load.
// Counts of pictures, items or nodes are checked or handed to DoNotOptimize, which shows that the
// work was really done.
constexpr int kImages = 200;

struct Codecs {
  Codecs() {
    MSystem::Initialize();
    MirelGL::MGLImageDecoderManager::Initialize();
    MirelGL::MGLImageEncoderManager::Initialize();
  }
};

// The static's constructor runs on the first call only, so every benchmark can call this first and
// none depends on another having run. There is no matching shutdown: the codecs stay registered
// until the process ends.
void EnsureCodecs() { static Codecs codecs; }

// Two cache slots are picked by side > 64, so 64 fills slot 0 and 128 fills slot 1. A third size
// would share a slot and get whichever archive was built there first; add a slot before adding a
// size.
const skin_test::Bytes& SkinArchive(int side) {
  static skin_test::Bytes bytes[2];
  skin_test::Bytes& b = bytes[side > 64 ? 1 : 0];
  if (b.empty()) {
    // The pugixml benchmark doesn't initialise the engine itself, so when it runs alone this call
    // does it before the archive is packed and opened.
    EnsureCodecs();
    std::string inf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin>\n<resource>\n";
    skin_test::Files files;
    for (int i = 0; i < kImages; ++i) {
      std::string name = "p" + std::to_string(i) + ".bmp";
      inf += "<image id=\"IMG_" + std::to_string(i) + "\" src=\"" + name + "\"/>\n";
      files.emplace_back(name, skin_test::Bmp(side, side, uint32_t(i)));
    }
    // Besides the pictures, the skin gets one style and one window whose background names the
    // first picture, so those elements are parsed too.
    inf += "</resource>\n<declare_style><style id=\"button\" width=\"80\"/></declare_style>\n"
           "<window id=\"main\" bg=\"IMG_0\"/>\n</skin>\n";
    files.emplace_back("system.inf", inf);
    b = skin_test::PackArchive(files);
  }
  return b;
}

// The skin manager is constructed and destroyed inside the loop, so the time covers freeing the
// pictures as well as loading them.
void BM_LoadSkin(benchmark::State& state) {
  EnsureCodecs();
  const bool now = state.range(0) != 0;
  const skin_test::Bytes& archive = SkinArchive(int(state.range(1)));
  MSystem::SSmartBuffer* file = skin_test::NewBuffer(archive);
  for (auto _ : state) {
    MirelGL::MGLSkinManager skin;
    file->Seek(0, 0);
    if (skin.LoadSkin(file, now) != 0) state.SkipWithError("load");
    // The sum of both tables is compared, so one check serves both modes, however the 200 pictures
    // are split between them.
    if (skin.GetResourceTable().GetLength() + skin.GetSources().GetLength() != kImages) state.SkipWithError("count");
  }
  // The buffer outlives every skin loaded from it, since each skin is destroyed at the end of its
  // iteration.
  delete file;
}
// Doubling the side from 64 to 128 raises a picture from 4,096 to 16,384 pixels. The deferred and
// immediate modes each run at both sizes.
BENCHMARK(BM_LoadSkin)->ArgNames({"now", "side"})->Args({0, 64})->Args({0, 128})->Args({1, 64})->Args({1, 128})
    ->Unit(benchmark::kMillisecond);

void BM_PugixmlSkinAndCopies(benchmark::State& state) {
  const skin_test::Bytes& archive = SkinArchive(int(state.range(0)));
  MSystem::SSmartBuffer* file = skin_test::NewBuffer(archive);
  for (auto _ : state) {
    file->Seek(0, 0);
    // Opened anew in each iteration, so that reading the archive's directory is timed here as it
    // is within LoadSkin.
    Kolmo::MGLArchiveFile reader;
    if (reader.Open(file, false, 0, nullptr) != 0) state.SkipWithError("archive");
    MSystem::SFileInterface* inf = reader.OpenFile(u"system.inf", 0x12);
    std::string text(inf->GetLength(), '\0');
    inf->Read(text.data(), uint32_t(text.size()));
    delete inf;
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    // Holds all the copies until the iteration ends, so memory use grows with the whole skin and
    // isn't one buffer used over and over.
    std::vector<std::vector<char>> copies;
    for (pugi::xml_node n : doc.child("skin").child("resource").children()) {
      MSystem::SString src;
      src.SetUTF8(n.attribute("src").value());
      MSystem::SFileInterface* f = reader.OpenFile(src.GetString(), 0x12);
      // A picture that can't be opened is passed over here and shows up as a short count after the
      // loop.
      if (!f) continue;
      std::vector<char> bytes(f->GetLength());
      f->Read(bytes.data(), uint32_t(bytes.size()));
      copies.push_back(std::move(bytes));
      // The id isn't needed for the copy; reading it keeps the attribute lookup in the measured
      // work.
      benchmark::DoNotOptimize(n.attribute("id").value());
      delete f;
    }
    if (copies.size() != kImages) state.SkipWithError("count");
  }
  delete file;
}
BENCHMARK(BM_PugixmlSkinAndCopies)->ArgName("side")->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// Built once by the lambda: 50 rectangles, 50 image sets, one style and 10 forms of 100 buttons.
// The button captions hold Japanese text, so readers meet three-byte UTF-8 sequences as well as
// ASCII.
const std::string& FormDescription() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qln4_basic_form>\n<rectangles>\n";
    for (int i = 0; i < 50; ++i)
      t += "<rect id=\"r" + std::to_string(i) + "\" x=\"" + std::to_string(i) + "\" y=\"4\" width=\"120\" height=\"24\"/>\n";
    t += "</rectangles>\n<image_sets>\n";
    for (int i = 0; i < 50; ++i)
      t += "<image_set id=\"set" + std::to_string(i) + "\" duration=\"100\"><image ref_id=\"img" + std::to_string(i) +
           "\" frame_id=\"normal\"/><image ref_id=\"img" + std::to_string(i) + "p\" frame_id=\"pushed\"/></image_set>\n";
    t += "</image_sets>\n<styles>\n<button id=\"btn\" image=\"set0\" width=\"120\"/>\n</styles>\n<forms>\n";
    for (int f = 0; f < 10; ++f) {
      t += "<form id=\"form" + std::to_string(f) + "\" x=\"0\" y=\"0\" width=\"800\" height=\"600\">\n";
      for (int i = 0; i < 100; ++i) {
        // Numbers run on across forms, which keeps ids unique. Button 42 of form 3 gets n = 342:
        // id "b342", x 294, y 126 and image "set42", since 342 % 50 = 42.
        const int n = f * 100 + i;
        t += "<button id=\"b" + std::to_string(n) + "\" style=\"btn\" x=\"" + std::to_string(i * 7) + "\" y=\"" +
             std::to_string(i * 3) + "\" image=\"set" + std::to_string(n % 50) + "\" command=\"" +
             std::to_string(n) + "\" text=\"ボタン " + std::to_string(n) + "\"/>\n";
      }
      t += "</form>\n";
    }
    t += "</forms>\n</qln4_basic_form>\n";
    return t;
  }();
  return text;
}

void BM_LoadForm(benchmark::State& state) {
  EnsureCodecs();
  const std::string& text = FormDescription();
  MSystem::SByteBuffer file;
  file.SetLength(uint32_t(text.size()));
  file.WriteAt(0, text.data(), uint32_t(text.size()));
  for (auto _ : state) {
    // A new parser for each pass, so no tables carry over from the previous load.
    MirelGL::MGLBasicFormParser parser;
    file.Seek(0, 0);
    if (parser.LoadForm(&file) != 0) state.SkipWithError("load");
    benchmark::DoNotOptimize(parser.GetForms().GetLength());
  }
  // Counts the bytes of the XML text, as the pugixml and XML reader benchmarks do, so their rates
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadForm)->Unit(benchmark::kMillisecond);

// BuildForm of the ten stored forms (1,000 items), on a parser loaded once;
// with arg 1 the load is timed too, the whole path from bytes to live forms.
void BM_BuildForm(benchmark::State& state) {
  EnsureCodecs();
  const std::string& text = FormDescription();
  MSystem::SByteBuffer file;
  file.SetLength(uint32_t(text.size()));
  file.WriteAt(0, text.data(), uint32_t(text.size()));
  const bool withLoad = state.range(0) != 0;
  MirelGL::MGLBasicFormParser loaded;
  if (loaded.LoadForm(&file) != 0) state.SkipWithError("load");
  for (auto _ : state) {
    // Constructed in both modes, so arg 0 also pays for an empty parser; only arg 1 fills and uses
    // it.
    MirelGL::MGLBasicFormParser fresh;
    MirelGL::MGLBasicFormParser* parser = &loaded;
    if (withLoad) {
      file.Seek(0, 0);
      if (fresh.LoadForm(&file) != 0) state.SkipWithError("load");
      parser = &fresh;
    }
    size_t items = 0;
    for (int f = 0; f < 10; ++f) {
      MirelGL::MGLBasicForm form;
      // The id is made from a single digit, which holds only while there are at most ten forms: f
      // = 9 gives "form9", but 10 would give "form:".
      const std::u16string id = u"form" + std::u16string(1, char16_t(u'0' + f));
      parser->BuildFormById(&form, id.c_str());
      items += form.GetItemCount();
    }
    // Ten forms of 100 buttons. An id that isn't found would leave its form short and be caught
    // here.
    if (items != 1000) state.SkipWithError("items");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_BuildForm)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The engine's XML reader alone on the same bytes: what LoadForm adds to it
// is the tables and the element copies.
void BM_XMLDocumentReadForm(benchmark::State& state) {
  EnsureCodecs();
  const std::string& text = FormDescription();
  MSystem::SByteBuffer file;
  file.SetLength(uint32_t(text.size()));
  file.WriteAt(0, text.data(), uint32_t(text.size()));
  for (auto _ : state) {
    MSystem::SXMLDocument document;
    file.Seek(0, 0);
    if (document.ReadDocument(&file, nullptr) != 0) state.SkipWithError("read");
    benchmark::DoNotOptimize(document.GetChildCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_XMLDocumentReadForm)->Unit(benchmark::kMillisecond);

// Counts the node itself, each attribute with a non-empty value and, by recursion, everything
// below. A rectangle with its five attributes adds 6. Looking at the first character of each value
// makes the walk touch the parsed strings and not just the node links.
size_t Walk(const pugi::xml_node& node) {
  size_t n = 1;
  for (pugi::xml_attribute a : node.attributes()) n += a.value()[0] != 0;
  for (pugi::xml_node c : node.children()) n += Walk(c);
  return n;
}

void BM_PugixmlForm(benchmark::State& state) {
  const std::string& text = FormDescription();
  for (auto _ : state) {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    benchmark::DoNotOptimize(Walk(doc.child("qln4_basic_form")));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_PugixmlForm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
