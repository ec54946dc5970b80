// The pango-cairo side of the text benchmarks: UTF-16 text as UTF-8 (narrow
// literals are Shift-JIS here) and a paragraph laid out into one column.
#pragma once
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <string_view>

namespace bench_pango {

// BMP text only: each unit is encoded on its own.
inline void AppendUtf8(std::string* out, std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x80) {
      *out += char(c);
    } else if (c < 0x800) {
      *out += char(0xC0 | (c >> 6));
      *out += char(0x80 | (c & 0x3F));
    } else {
      *out += char(0xE0 | (c >> 12));
      *out += char(0x80 | ((c >> 6) & 0x3F));
      *out += char(0x80 | (c & 0x3F));
    }
  }
}

inline std::string Utf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(&out, text);
  return out;
}

// Each iteration clears a column x surfaceHeight ARGB32 surface and lays
// out and shows text (Pango markup when markup is set) wrapped at column
// in IPAexGothic at pixelSize. Counter: the layout's height.
inline void PangoColumn(benchmark::State& state, const std::string& text, bool markup, int column,
                        int surfaceHeight, int pixelSize) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, column, surfaceHeight);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* description = pango_font_description_from_string("IPAexGothic");
  pango_font_description_set_absolute_size(description, pixelSize * PANGO_SCALE);
  int height = 0;
  for (auto _ : state) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_width(layout, column * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (markup) {
      pango_layout_set_markup(layout, text.c_str(), int(text.size()));
    } else {
      pango_layout_set_text(layout, text.c_str(), int(text.size()));
    }
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    pango_layout_get_pixel_size(layout, nullptr, &height);
    g_object_unref(layout);
  }
  state.counters["height"] = double(height);
  pango_font_description_free(description);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace bench_pango
