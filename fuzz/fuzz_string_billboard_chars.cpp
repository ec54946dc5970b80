// String billboard characters: the input gives a tile size (two bytes), then
// UTF-16 text: the character set expression up to the first 0, the text to
// lay out after it. Expansion, the character table from a 16 x 16 font
// image and a separate image, and the layout must stay within their bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composition/items/s3d_string_billboard_serializer.h"
#include "system/s_system.h"

namespace {

using Item = MirelGL::S3DStringBillboardSerializer;

void Check(bool ok) {
  if (!ok) std::abort();
}

MirelGL::MGLImage* NewImage(int32_t w, int32_t h) {
  auto* image = new MirelGL::MGLImage;
  Check(image->CreateImage(w, h, MirelGL::formatARGB, 32, 0, 1, 0) == 0);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const int32_t tileW = int8_t(data[0]), tileH = int8_t(data[1]);
  std::vector<char16_t> wide((size - 2) / 2 + 2, 0);
  if (size > 3) std::memcpy(wide.data(), data + 2, (size - 2) / 2 * 2);
  const char16_t* expr = wide.data();
  const char16_t* text = expr;
  while (*text) ++text;
  ++text;  // past the 0 (the vector ends with two)

  // Expansion alone: the limit holds and is reached only with enough input.
  for (uint32_t limit : {0u, 3u, 300u}) {
    MSystem::SString set;
    Item::ExpandCharacterSet(expr, limit, set);
    Check(set.GetLength() <= limit);
  }

  MirelGL::MGLImage* font = NewImage(16, 16);
  MirelGL::MGLImage* extra = NewImage(3, 5);
  {
    Item* item = new Item;
    item->SetString(27, expr);
    item->SetInteger(29, tileW);
    item->SetInteger(30, tileH);
    item->SetInteger(31, 1);
    item->SetInteger(21, 1);
    item->SetTileFontImage(font);
    item->SetCharImage(0, extra);
    item->RebuildCharacterTable();
    const auto& table = item->GetCharacterTable();
    const uint32_t tiles = tileW > 0 && tileH > 0 && tileW <= 16 && tileH <= 16 ? (16 / tileW) * (16 / tileH) : 0;
    Check(table.GetLength() <= tiles + 1);
    for (uint32_t i = 0; i < table.GetLength(); ++i) {
      if (i) Check(table[i - 1].code < table[i].code);
      const Item::CharEntry& e = table[i];
      Check(e.x >= 0 && e.y >= 0 && e.width > 0 && e.height > 0);
      if (e.image == font) Check(e.x + e.width <= 16 && e.y + e.height <= 16);
    }
    MSystem::SArray<MirelGL::S3DMeshShaper::GlyphItem> glyphs;
    item->LayoutText(glyphs, text, {0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, {0xFFFFFFFFu, 0});
    size_t length = 0;
    while (text[length]) ++length;
    Check(glyphs.GetLength() <= length);
    for (uint32_t i = 0; i < glyphs.GetLength(); ++i) Check(glyphs[i].pImage == font || glyphs[i].pImage == extra);
    glyphs.FreeStorage();
    delete item;
  }
  delete extra;
  delete font;
  return 0;
}
