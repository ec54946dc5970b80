// Arbitrary bytes as a bitmap font file: loaded, then every size entry's
// indexed glyphs (up to a bound) are measured and fetched through the
// loader and through scaled per-style instances at a few sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_bitmap_font.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

namespace {

void StartOnce() {
  static const bool started = [] {
    MSystem::Initialize();
    std::atexit([] { MSystem::Finalize(); });
    return true;
  }();
  (void)started;
}

void Fetch(MirelGL::MGLFontObject& font, char16_t code, std::vector<uint8_t>& buffer) {
  MirelGL::MGLFontMetrics m;
  if (font.GetMetrics(nullptr, 0, &m, code) != 0) return;
  // Fonts hand out no glyph box above the cap, so every one is fetched.
  if (m.wGlyph < 0 || m.hGlyph < 0) return;
  if (m.wGlyph > MirelGL::kMaxFontGlyphSide || m.hGlyph > MirelGL::kMaxFontGlyphSide) std::abort();
  const size_t bytes = size_t(m.wGlyph) * size_t(m.hGlyph);
  buffer.assign(bytes + 1, 0);
  font.GetMetrics(buffer.data(), bytes, &m, code);
  // Too small a buffer must be refused, never overrun.
  if (bytes > 0) font.GetMetrics(buffer.data(), bytes - 1, &m, code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnce();
  if (size > (1u << 20)) return 0;
  auto* file = new MSystem::SMemoryReferenceFile;
  file->AttachMemory(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  auto* loader = new MirelGL::MGLBitmapFontLoader;
  loader->SetCacheSize(0x20000);
  if (loader->LoadFont(file) == 0) {
    std::vector<char16_t> codes = {u'A', 0, 0xFFFF};
    for (size_t e = 0; e < loader->GetEntryCount(); ++e) {
      const auto* entry = loader->GetEntry(int(e));
      for (size_t k = 0; entry && k + 1 < entry->index.size() && codes.size() < 64; k += 2)
        codes.push_back(char16_t(entry->index[k]));
    }
    std::vector<uint8_t> buffer;
    for (int32_t nSize : {0, 7, 16, 33, -4}) {
      const MirelGL::MGLFontStyle style{0, nSize, u"fuzz"};
      loader->CreateFont(style);
      std::unique_ptr<MirelGL::MGLFontObject> instance(loader->CreateFontInstance(style));
      for (char16_t c : codes) {
        Fetch(*loader, c, buffer);
        if (instance) Fetch(*instance, c, buffer);
      }
    }
  }
  delete loader;
  return 0;
}
