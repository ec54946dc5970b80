/*
 * Turns text into a list of placed glyph images, decorates them, and paints them or merges them
 * into one. Layout makes one letter at a time through PrepareLetter, breaks the lines and has
 * AlignLine write the positions; DecorateLetters then swaps in coloured, bordered or shadowed
 * glyphs, and PaintLettersTo or ComposeLetters uses the outcome. m_letters carries the state
 * between these steps, and the cursor in the caller's context lets a later Layout go on where the
 * last one ended. Each letter holds one counted reference to its glyph, which may be null.
 */
#include "common/mirelgl/mgl_letterer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "common/mirelgl/mgl_shape_dilation.h"
#include "common/mirelgl/mgl_smart_image.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLLetterer, "MirelGL::MGLLetterer")

const char16_t g_mglDefaultProhibition[45] = u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～";
// A literal longer than the array does not compile, but a shorter one would be padded with zeros
// unnoticed; this check catches that. It repeats the text, so a change to the table has to be made
// in both places.
static_assert(sizeof(u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～") / 2 == 45,
              "44 characters and the terminator");

namespace {

constexpr uint32_t kFormatCoverage = formatGray;
constexpr int32_t kDefaultTabDistance = 64;

void PutWord(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A zero-filled image of the format: 8-bit coverage rows are exactly w
// bytes, anything else 32-bit ARGB. Null when it cannot be had.
MGLImageBuffer* NewImage(int64_t w, int64_t h, bool coverage) {
  // The sides arrive in 64 bits so that ComposeLetters can pass a raw difference; the range check
  // has to come before the narrowing below.
  if (w <= 0 || h <= 0 || w > mglImageMaxSide || h > mglImageMaxSide) return nullptr;
  MGLImageInfo info;
  info.format = coverage ? kFormatCoverage : formatARGB;
  info.depth = coverage ? 8 : 32;
  info.width = int32_t(w);
  info.height = int32_t(h);
  // The allocation comes zero-filled.
  MGLImageBuffer* image = mglAllocateImageBuffer(info, coverage ? bufFlagPacked : 0);
  if (!image) return nullptr;
  if (!image->pixels) {
    mglReleaseImageBuffer(image);
    return nullptr;
  }
  return image;
}

void Release(MGLImageBuffer*& image) {
  if (image) mglReleaseImageBuffer(image);
  image = nullptr;
}

void Fill(MGLImageBuffer* image, uint32_t colour) {
  if (image) mglFillImageBuffer(image, &colour, nullptr);
}

bool IsAsciiLetter(uint32_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool InTable(const char16_t* table, uint32_t c) {
  for (const char16_t* p = table; *p; ++p)
    if (*p == c) return true;
  return false;
}

// Width class of a code unit: 2 wide, 1 narrow printable, 0 control.
int ClassOf(uint32_t c) { return c >= 0x100 ? 2 : c > 0x20 ? 1 : 0; }

// Same layout and the same pixels.
bool SamePixels(const MGLImageBuffer* a, const MGLImageBuffer* b) {
  if (a == b) return true;
  if (a->info.format != b->info.format || a->info.depth != b->info.depth || a->info.width != b->info.width ||
      a->info.height != b->info.height || a->info.pitchPixel != b->info.pitchPixel || !a->pixels || !b->pixels)
    return false;
  const size_t row = size_t(a->info.width) * size_t(a->info.pitchPixel);
  for (int32_t y = 0; y < a->info.height; ++y)
    if (std::memcmp(a->pixels + int64_t(y) * a->info.pitchLine, b->pixels + int64_t(y) * b->info.pitchLine, row))
      return false;
  return true;
}

// A hash of an image's size and pixels (rows without their padding).
uint32_t PixelHash(const MGLImageBuffer* image) {
  // Equal images give equal hashes but not the other way round, so a match is only a candidate
  // that SamePixels has to confirm.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint32_t byte) { hash = (hash ^ byte) * 16777619u; };
  for (int32_t v : {image->info.width, image->info.height, image->info.pitchPixel}) mix(uint32_t(v));
  if (!image->pixels) return hash;
  const size_t row = size_t(image->info.width) * size_t(image->info.pitchPixel);
  for (int32_t y = 0; y < image->info.height; ++y) {
    const uint8_t* p = image->pixels + int64_t(y) * image->info.pitchLine;
    for (size_t i = 0; i < row; ++i) mix(p[i]);
  }
  return hash;
}

MGLImageBuffer* CopyImage(const MGLImageBuffer* source) {
  MGLImageBuffer* copy = NewImage(source->info.width, source->info.height, source->info.depth == 8);
  if (copy && mglCopyImageBuffer(copy, source, 0, 0, nullptr) != mglResultOK) Release(copy);
  return copy;
}

// Per-channel a x (256 - f) / 256 + b x f / 256, saturated.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t f) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    // Each product is rounded down on its own: 200 and 100 at f 64 give 150 + 25 = 175. An f above
    // 256 would make 256 - f wrap around.
    const uint32_t v = ((a >> s) & 255) * (256 - f) / 256 + ((b >> s) & 255) * f / 256;
    out |= std::min<uint32_t>(v, 255) << s;
  }
  return out;
}

}  // namespace

// --- MGLLetteringContext ----------------------------------------------------

int32_t MGLLetteringContext::TabDistance() const {
  // A set pitchTab wins. Without it a tab spans four characters of the fixed pitch, so pitchChar
  // 20 with offsetChar 2 gives 88. The result is at least 1, which Layout needs because it divides
  // by it.
  int64_t p = pitchTab;
  if (p <= 0) p = pitchChar > 0 ? 4 * (int64_t(pitchChar) + offsetChar) : kDefaultTabDistance;
  // A sum that comes out at 0 or below would divide by zero.
  if (p <= 0 || p > INT32_MAX) p = kDefaultTabDistance;
  return int32_t(p);
}

// The record holds the cursor at byte 0, the rectangle at 8, two 16-bit kinds at 24, ten settings
// from 28 and a zero word at 68. strProhibition is a pointer and not part of it, so Read leaves
// the context's own in place.
void MGLLetteringContext::Write(uint8_t out[kStreamSize]) const {
  PutWord(out, uint32_t(ptCursor.x));
  PutWord(out + 4, uint32_t(ptCursor.y));
  PutWord(out + 8, uint32_t(rectWritable.left));
  PutWord(out + 12, uint32_t(rectWritable.top));
  PutWord(out + 16, uint32_t(rectWritable.right));
  PutWord(out + 20, uint32_t(rectWritable.bottom));
  PutWord(out + 24, uint32_t(typeAlignment) | uint32_t(flagVertical) << 16);
  const int32_t words[10] = {pitchChar, offsetChar, scalePitch, pitchWideToNarrow, pitchNarrowToWide,
                             pitchTab,  pitchLine,  widthIndent, minHyphening,     maxProhibition};
  for (int i = 0; i < 10; ++i) PutWord(out + 28 + 4 * i, uint32_t(words[i]));
  PutWord(out + 68, 0);
}

void MGLLetteringContext::Read(const uint8_t in[kStreamSize]) {
  ptCursor = MGLPoint(int32_t(GetWord(in)), int32_t(GetWord(in + 4)));
  rectWritable = MGLImageBounds(int32_t(GetWord(in + 8)), int32_t(GetWord(in + 12)), int32_t(GetWord(in + 16)),
                                int32_t(GetWord(in + 20)));
  const uint32_t kinds = GetWord(in + 24);
  typeAlignment = uint16_t(kinds);
  flagVertical = uint16_t(kinds >> 16);
  // Same order as the array in Write. A setting moved in one has to move in the other, or records
  // read back into the wrong fields.
  int32_t* words[10] = {&pitchChar, &offsetChar, &scalePitch, &pitchWideToNarrow, &pitchNarrowToWide,
                        &pitchTab,  &pitchLine,  &widthIndent, &minHyphening,     &maxProhibition};
  for (int i = 0; i < 10; ++i) *words[i] = int32_t(GetWord(in + 28 + 4 * i));
}

// --- Decoration -------------------------------------------------------------

void MGLLetterer::Decoration::Clamp() {
  // DecorateLetter adds these to the glyph's size in 32-bit arithmetic to get the new image's box,
  // so they are bounded first. A negative border width becomes 0.
  widthBorder = std::clamp(widthBorder, 0, kMaxBorderWidth);
  widthBorder2 = std::clamp(widthBorder2, 0, kMaxBorderWidth);
  ptShadow.x = std::clamp(ptShadow.x, -kMaxShadowOffset, kMaxShadowOffset);
  ptShadow.y = std::clamp(ptShadow.y, -kMaxShadowOffset, kMaxShadowOffset);
}

void MGLLetterer::Decoration::Write(uint8_t out[kStreamSize]) const {
  const uint32_t words[12] = {nFlags,         rgbaBody,     uint32_t(widthBorder),  rgbaBorder,
                              rgbaShadow,     uint32_t(ptShadow.x), uint32_t(ptShadow.y), uint32_t(widthBorder2),
                              rgbaBorder2,    0,            nGradationCount,        nGradationPeriod};
  for (int i = 0; i < 12; ++i) PutWord(out + 4 * i, words[i]);
}

void MGLLetterer::Decoration::Read(const uint8_t in[kStreamSize]) {
  nFlags = GetWord(in);
  rgbaBody = GetWord(in + 4);
  widthBorder = int32_t(GetWord(in + 8));
  rgbaBorder = GetWord(in + 12);
  rgbaShadow = GetWord(in + 16);
  ptShadow = MGLPoint(int32_t(GetWord(in + 20)), int32_t(GetWord(in + 24)));
  widthBorder2 = int32_t(GetWord(in + 28));
  rgbaBorder2 = GetWord(in + 32);
  // The record holds no gradient colours, so the count is dropped with the pointer; the caller has
  // to set both again to get a gradient.
  pGradation = nullptr;
  nGradationCount = 0;
  nGradationPeriod = GetWord(in + 44);
  Clamp();
}

// --- Letters ----------------------------------------------------------------

MGLLetterer::MGLLetterer() = default;

MGLLetterer::~MGLLetterer() { RemoveLettersFrom(0); }

uint32_t MGLLetterer::AddLetter(MGLImageBuffer* image, int32_t x, int32_t y, int32_t xGlyph, int32_t yGlyph,
                                int32_t cx, int32_t cy, uint32_t code) {
  return InsertLetter(uint32_t(m_letters.size()), image, x, y, xGlyph, yGlyph, cx, cy, code);
}

// Takes over the caller's reference to image, which RemoveLettersFrom later gives back. An index
// past the end appends, and the place really used is returned. Letters from index on move up by
// one, so indices and references held across the call go stale.
uint32_t MGLLetterer::InsertLetter(uint32_t index, MGLImageBuffer* image, int32_t x, int32_t y, int32_t xGlyph,
                                   int32_t yGlyph, int32_t cx, int32_t cy, uint32_t code) {
  index = std::min<uint32_t>(index, uint32_t(m_letters.size()));
  m_letters.insert(m_letters.begin() + index, Letter{image, x, y, xGlyph, yGlyph, cx, cy, code});
  return index;
}

void MGLLetterer::RemoveLettersFrom(uint32_t start) {
  if (start >= m_letters.size()) return;
  for (size_t i = start; i < m_letters.size(); ++i) Release(m_letters[i].pGlyph);
  m_letters.resize(start);
}

// The box surrounds the images as placed, not the cells: xLetter 10, xGlyph -2 and a 20-wide glyph
// span 8 to 28. A letter without a glyph counts with its advance and height instead.
MGLImageRect MGLLetterer::GetLettersRect() const {
  if (m_letters.empty()) return MGLImageRect();
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const Letter& l : m_letters) {
    const int64_t x = int64_t(l.xLetter) + l.xGlyph, y = int64_t(l.yLetter) + l.yGlyph;
    const int64_t w = l.pGlyph ? l.pGlyph->info.width : l.cxLetter;
    const int64_t h = l.pGlyph ? l.pGlyph->info.height : l.cyLetter;
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + w);
    bottom = std::max(bottom, y + h);
  }
  return MGLImageRect(Saturate(left), Saturate(top), Saturate(right - left), Saturate(bottom - top));
}

// On 0 the caller owns the reference in out->pGlyph, which is null when the letter has no glyph or
// a copy could not be made. On 1 out is left as it was. The letter in the list keeps its own glyph
// and placement.
int32_t MGLLetterer::CopyFirstLetter(Letter* out, const Decoration& decoration) {
  if (!out || m_letters.empty()) return 1;
  *out = m_letters.front();
  MGLImageBuffer* front = out->pGlyph;
  if (!front) return 0;
  // Decorating makes a new image in most cases (and colours a copy of a
  // shared one): a letter already in the copy's own format is copied only
  // when it did not.
  if (front->info.format != (front->info.depth == 8 ? kFormatCoverage : formatARGB)) {
    out->pGlyph = CopyImage(front);
    DecorateLetter(decoration, out);
    return 0;
  }
  // This reference belongs to out. It also brings the count above 1, so DecorateLetter cannot
  // colour the list's glyph in place; when it swaps in a new image it gives this reference back
  // itself.
  mglAddRefImageBuffer(front);
  DecorateLetter(decoration, out);
  if (out->pGlyph == front) {
    out->pGlyph = CopyImage(front);
    Release(front);
  }
  return 0;
}

int32_t MGLLetterer::PaintLettersTo(MGLPaintContextInterface* context, int32_t x, int32_t y) {
  if (!context) return 0;
  if (m_paintImages.size() < m_letters.size()) m_paintImages.resize(m_letters.size());
  for (size_t i = 0; i < m_letters.size(); ++i) {
    const Letter& l = m_letters[i];
    if (!l.pGlyph) continue;
    if (!m_paintImages[i]) m_paintImages[i] = std::make_unique<MGLSmartImage>();
    if (!m_paintImages[i]) continue;
    // The letter keeps its own reference and a second one goes with the smart image. A glyph with
    // more than one reference is coloured as a copy by DecorateLetter, not in place.
    mglAddRefImageBuffer(l.pGlyph);
    m_paintImages[i]->AttachBuffer(l.pGlyph);
    MGLPaintParam param;
    param.ptPaint = MGLPoint(Saturate(int64_t(x) + l.xLetter + l.xGlyph), Saturate(int64_t(y) + l.yLetter + l.yGlyph));
    context->DrawImage(param, m_paintImages[i].get(), nullptr);
  }
  return 0;
}

// --- Layout -----------------------------------------------------------------

int32_t MGLLetterer::Layout(MGLFontObject* font, MGLLetteringContext* context, const char16_t* text) {
  // Index i falls behind prepared only after a break has sent letters on to the next line; those
  // are walked again without asking the font again. Letters of earlier calls lie below base and
  // stay as they are. The result counts letters kept in the list, line feeds, tabs and inserted
  // dashes included, so it can differ from the number of units read from text.
  if (!context) return 0;
  MGLLetteringContext& c = *context;
  const size_t base = m_letters.size();
  const bool vertical = (c.flagVertical & MGLLetteringContext::verticalWriting) != 0;
  const MGLImageBounds& rect = c.rectWritable;
  const int64_t origin = vertical ? rect.top : rect.left;
  const int64_t limit = vertical ? rect.bottom : rect.right;
  const char16_t* prohibition = c.strProhibition && c.strProhibition[0] ? c.strProhibition : nullptr;
  auto advanceOf = [vertical](Letter& l) -> int32_t& { return vertical ? l.cyLetter : l.cxLetter; };
  // A set pitchChar replaces the letter's own advance. scalePitch is a factor in 65536ths: an
  // advance of 20 with 0x8000 and offsetChar 1 steps (20 x 32768 >> 16) + 1 = 11.
  auto stepOf = [&c](int32_t advance) {
    return ((int64_t(c.pitchChar ? c.pitchChar : advance) * c.scalePitch) >> 16) + c.offsetChar;
  };

  const char16_t* next = text;
  size_t prepared = 0;   // letters of this call made so far
  size_t lineStart = 0;  // both counted from base
  int previousClass = 0;
  // Largest cell sides seen in the whole call, not in one line. They serve as the line advance
  // when pitchLine is 0.
  int32_t maxCx = 0, maxCy = 0;
  int64_t pen = vertical ? c.ptCursor.y : c.ptCursor.x;

  // Aligns [lineStart, end) and moves the pen to the next line; true when
  // the rectangle is full.
  auto endLine = [&](uint32_t kind, size_t end, bool automatic) {
    if (end > lineStart) {
      AlignLine(&c, kind, uint32_t(base + lineStart), uint32_t(end - lineStart));
      lineStart = end;
    }
    const int64_t indent = automatic ? c.widthIndent : 0;
    bool filled;
    int64_t advance;
    if (!vertical) {
      advance = c.pitchLine ? c.pitchLine : maxCy;
      const int64_t y = int64_t(c.ptCursor.y) + advance;
      c.ptCursor = MGLPoint(Saturate(rect.left + indent), Saturate(y));
      // The line about to start must end by rect.bottom: with an advance of 20 and a bottom of 99,
      // a line at y 80 ends on row 99 and still fits, one at 100 does not.
      filled = y - 1 + advance > rect.bottom;
      pen = c.ptCursor.x;
    } else {
      advance = c.pitchLine ? c.pitchLine : maxCx;
      const int64_t x = int64_t(c.ptCursor.x) - advance;
      c.ptCursor = MGLPoint(Saturate(x), Saturate(rect.top + indent));
      filled = x + advance < rect.left;
      pen = c.ptCursor.y;
    }
    // A letter carried to a line that does not move would be carried for
    // ever: a line advance of 0 (or less) ends the run like a full rectangle.
    if (automatic && advance <= 0) filled = true;
    previousClass = 0;
    return filled;
  };

  size_t i = 0;
  bool full = false;
  bool emptyBefore = false;  // the last line ended by a break got no letter
  while (!full) {
    if (i == prepared) {
      if (!next || !*next) break;
      m_letters.emplace_back();
      PrepareLetter(font, &m_letters.back(), &m_scratch, *next++);
      ++prepared;
      maxCx = std::max(maxCx, m_letters.back().cxLetter);
      maxCy = std::max(maxCy, m_letters.back().cyLetter);
    }
    // Valid only until the vector grows. The dash inserted further down can move the letters, so
    // code is kept as a copy.
    Letter& letter = m_letters[base + i];
    const uint32_t code = letter.wchLetter;

    if (code == u'\n') {
      // The line feed stays in the list as a letter without extent and belongs to the line it
      // ends, hence i + 1.
      letter.cxLetter = letter.cyLetter = 0;
      full = endLine(c.typeAlignment, i + 1, false);
      emptyBefore = false;
      ++i;
      continue;
    }
    if (code == u'\t') {
      const int64_t p = c.TabDistance();
      const int64_t t = pen - origin;
      // The next stop lies strictly after the pen, measured from the line's origin: with a
      // distance of 64, both 64 and 70 go to 128. The tab's advance becomes the distance covered.
      // The limit is not tested here; if the pen has passed it, the next letter breaks the line.
      const int64_t stop = origin + t + p - (t % p);
      advanceOf(letter) = Saturate(stop - pen);
      pen = stop;
      previousClass = 0;
      ++i;
      continue;
    }

    const int cls = ClassOf(code);
    const int64_t step = stepOf(advanceOf(letter));
    // Spacing between wide and narrow letters goes into the previous letter's advance, so that
    // AlignLine sums it with the line. previousClass is 0 at a line's start and after a tab, space
    // or control code, so i - 1 is a letter of the same line here.
    if (previousClass != 0) {
      int32_t extra = 0;
      if (cls == 2 && previousClass == 1) extra = c.pitchNarrowToWide;
      if (cls == 1 && previousClass == 2) extra = c.pitchWideToNarrow;
      if (extra) {
        int32_t& previous = advanceOf(m_letters[base + i - 1]);
        previous = Saturate(int64_t(previous) + extra);
        pen += extra;
      }
    }
    if (pen + step <= limit) {
      pen += step;
      previousClass = cls;
      ++i;
      continue;
    }

    // Automatic break before letter i, moved back by the rules.
    auto codeAt = [&](size_t k) { return m_letters[base + k].wchLetter; };
    const int64_t si = int64_t(i), sl = int64_t(lineStart);
    size_t breakAt = i;
    bool hyphen = false;
    // A letter that may not begin a line takes at least the one before it along, and more while
    // those are in the table too. With i at 10, letter 9 in the table and 8 not, n stops at 2 and
    // the line breaks before letter 8. maxProhibition caps n, and the test against sl + 1 stops
    // the count before it empties the line.
    if (prohibition && InTable(prohibition, code)) {
      int64_t n = 1;
      while (n < c.maxProhibition && si - n > sl + 1 && InTable(prohibition, codeAt(size_t(si - n)))) ++n;
      if (si >= n) breakAt = size_t(si - n);
    } else if (c.minHyphening != 0 && IsAsciiLetter(code)) {
      // Counts the ASCII letters before i, up to minHyphening. With a minimum of 4 and letters at
      // 9, 8 and 7 before i = 10, k reaches 4 and the word is split with a dash. If 8 is a space,
      // k stops at 2 and the break moves to 8, so the word goes on whole. A count below 3 gets no
      // dash whatever the minimum.
      int64_t k = 1;
      while (k < c.minHyphening && si - k > sl + 1 && IsAsciiLetter(codeAt(size_t(si - k)))) ++k;
      if (k < c.minHyphening || k < 3) {
        if (si >= k) breakAt = size_t(si - k);
      } else {
        hyphen = true;
      }
    }
    // A break never reaches back into a line already placed.
    breakAt = std::max(breakAt, lineStart);
    size_t lineEnd = breakAt;
    if (hyphen) {
      Letter dash;
      PrepareLetter(font, &dash, &m_scratch, u'-');
      // The dash needs room too. When it has none, one letter and no more gives up its place, and
      // the dash goes in before it.
      if (pen + stepOf(advanceOf(dash)) > limit && breakAt > lineStart) --breakAt;
      // The list takes over the dash's glyph. prepared and lineEnd grow with it, so the dash
      // belongs to the finished line and the letters behind it are still found by index.
      InsertLetter(uint32_t(base + breakAt), dash.pGlyph, 0, 0, dash.xGlyph, dash.yGlyph, dash.cxLetter,
                   dash.cyLetter, dash.wchLetter);
      ++prepared;
      lineEnd = breakAt + 1;
    }
    if (lineEnd == lineStart && emptyBefore) {
      // Two automatic lines in a row got nothing: every line after them
      // starts as this one did and stays empty too, until the rectangle is
      // full. The cursor is moved there at once, not one line at a time.
      const int64_t advance = vertical ? (c.pitchLine ? c.pitchLine : maxCx) : (c.pitchLine ? c.pitchLine : maxCy);
      if (advance > 0) {
        // Lines passed before the one that fills the rectangle.
        int64_t lines = 0;
        if (!vertical) {
          // With a bottom of 99, an advance of 20 and the cursor at y 0, room is 80 and four lines
          // are passed. endLine then moves from 80 to 100 and reports the rectangle full, as it
          // would after four empty lines.
          const int64_t room = int64_t(rect.bottom) + 1 - advance - c.ptCursor.y;
          if (room >= 0) lines = room / advance;
          c.ptCursor = MGLPoint(c.ptCursor.x, Saturate(c.ptCursor.y + lines * advance));
        } else {
          // endLine ends a vertical run when the line it leaves lies left of rect.left, so one
          // line more is passed: x 40, left 0 and an advance of 20 pass three lines, to -20.
          const int64_t room = int64_t(c.ptCursor.x) - rect.left;
          if (room >= 0) lines = room / advance + 1;
          c.ptCursor = MGLPoint(Saturate(c.ptCursor.x - lines * advance), c.ptCursor.y);
        }
      }
    }
    emptyBefore = lineEnd == lineStart;
    // Lines broken automatically are justified whatever typeAlignment says; that setting applies
    // to lines ended by a line feed or by the end of the text.
    full = endLine(MGLLetteringContext::alignJustify, lineEnd, true);
    i = lineStart;
  }

  if (full) {
    // Letters read ahead that found no line are dropped, so the list ends with the last finished
    // line.
    RemoveLettersFrom(uint32_t(base + lineStart));
    return int32_t(lineStart);
  }
  if (prepared > lineStart)
    AlignLine(&c, c.typeAlignment, uint32_t(base + lineStart), uint32_t(prepared - lineStart));
  return int32_t(prepared);
}

// Gives the letters their positions and leaves the cursor behind the last one. It adds to yGlyph,
// so it has to run once for a line; a second run would shift the glyphs again. A count past the
// end of the list is cut.
void MGLLetterer::AlignLine(MGLLetteringContext* context, uint32_t kind, uint32_t start, uint32_t count) {
  if (!context || start >= m_letters.size() || count == 0) return;
  count = std::min<uint32_t>(count, uint32_t(m_letters.size() - start));
  MGLLetteringContext& c = *context;
  const bool vertical = (c.flagVertical & MGLLetteringContext::verticalWriting) != 0;
  Letter* line = m_letters.data() + start;
  auto advanceOf = [vertical](const Letter& l) { return int64_t(vertical ? l.cyLetter : l.cxLetter); };

  int64_t total = 0;
  int32_t tallest = 0;
  for (uint32_t k = 0; k < count; ++k) {
    total += advanceOf(line[k]);
    tallest = std::max(tallest, line[k].cyLetter);
  }
  if (c.pitchChar) total = int64_t(c.pitchChar) * count;
  int32_t shift = 0;
  if (!vertical) {
    const int64_t h = c.pitchChar ? 0 : tallest, p = c.pitchLine;
    // Letters lower than the line get three quarters of the spare height above them: pitchLine 32
    // and a tallest letter of 24 leave 8, and 8 - 2 = 6. With a fixed pitch the letters' height
    // counts as 0, and a pitchLine of 0 gives no shift.
    if (h < p) shift = Saturate((p - h) - ((p - h) >> 2));
  }

  const int64_t right = vertical ? c.rectWritable.bottom : c.rectWritable.right;
  int64_t pen = vertical ? c.ptCursor.y : c.ptCursor.x;
  int64_t free = 0;
  switch (kind) {
    case MGLLetteringContext::alignRight:
      pen = right - total;
      break;
    case MGLLetteringContext::alignCenter:
      // With the cursor at 0, the edge at 100 and a total of 61 the line starts at 20.
      pen += (right - pen - total + 1) / 2;
      break;
    case MGLLetteringContext::alignJustify:
      // Room left up to the edge, to be spread over the gaps. A line that is too long makes it
      // negative, and its letters move closer together.
      if (c.pitchChar == 0) free = right - pen - total + 1;
      break;
    default:
      break;
  }
  const int64_t gaps = int64_t(count) - 1;
  for (uint32_t k = 0; k < count; ++k) {
    Letter& l = line[k];
    if (vertical) {
      l.xLetter = c.ptCursor.x;
      l.yLetter = Saturate(pen);
    } else {
      l.xLetter = Saturate(pen);
      l.yLetter = c.ptCursor.y;
    }
    l.yGlyph = Saturate(int64_t(l.yGlyph) + shift);
    int64_t gap = 0;
    // Differences of rounded shares keep the sum exact: 10 pixels over 3 gaps give 3, 3 and 4. The
    // last letter gets none, which also keeps a line of one letter from dividing by zero.
    if (k + 1 < count && free != 0) gap = (int64_t(k) + 1) * free / gaps - int64_t(k) * free / gaps;
    pen += c.pitchChar ? c.pitchChar : advanceOf(l) + gap;
  }
  if (vertical)
    c.ptCursor.y = Saturate(pen);
  else
    c.ptCursor.x = Saturate(pen);
}

// --- Letters and their images -------------------------------------------------

void MGLLetterer::PrepareLetter(MGLFontObject* font, Letter* letter, std::vector<uint8_t>* scratch, uint32_t code) {
  if (!letter) return;
  // The old glyph is given back first, so pGlyph must be null or a reference the letter owns. A
  // failure further down leaves no glyph but keeps the metrics already read, so the letter still
  // takes up its room.
  Release(letter->pGlyph);
  letter->wchLetter = code;
  letter->cxLetter = letter->cyLetter = 0;
  MGLFontMetrics m;
  // The font is asked twice: without a buffer for the box and advances, then with one of just that
  // size for the pixels.
  if (!font || font->GetMetrics(nullptr, 0, &m, char16_t(code)) != 0) return;
  letter->xGlyph = m.xGlyph;
  letter->yGlyph = m.yGlyph;
  letter->cxLetter = m.nAdvance;
  letter->cyLetter = m.nHeight;
  // Spaces, the ideographic one at 0x3000 included, and control codes keep their advance but get
  // no image, so decorating and painting pass over them.
  if (code == 0x3000 || code <= 0x20 || m.wGlyph <= 0 || m.hGlyph <= 0) return;
  // A font read from a file may claim any box: one above the glyph cap, or
  // one there is no memory for, leaves the letter without a glyph.
  if (m.wGlyph > kMaxFontGlyphSide || m.hGlyph > kMaxFontGlyphSide) return;
  const size_t bytes = size_t(m.wGlyph) * size_t(m.hGlyph);
  std::vector<uint8_t> own;
  std::vector<uint8_t>& buffer = scratch ? *scratch : own;
  try {
    // assign reuses the vector's allocation from letter to letter and zeroes it, so bytes the font
    // leaves unwritten are blank. With both sides capped at 4096 it needs at most 16 MiB.
    buffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  MGLFontMetrics again;
  if (font->GetMetrics(buffer.data(), bytes, &again, char16_t(code)) != 0) return;
  MGLImageBuffer* image = NewImage(m.wGlyph, m.hGlyph, true);
  if (!image) return;
  for (int32_t y = 0; y < m.hGlyph; ++y)
    std::memcpy(image->pixels + int64_t(y) * image->info.pitchLine, buffer.data() + size_t(y) * size_t(m.wGlyph),
                size_t(m.wGlyph));
  letter->pGlyph = image;
}

// Works on a letter of its own and leaves m_letters alone, but overwrites m_scratch. It returns 0
// even without a glyph; target then gets no new image, while advance and glyphOffset are still
// set.
int32_t MGLLetterer::RenderCharacter(MGLImageObject* target, MGLPoint* glyphOffset, int32_t* advance,
                                     MGLFontObject* font, const Decoration& decoration, uint32_t code) {
  Letter letter;
  PrepareLetter(font, &letter, &m_scratch, code);
  DecorateLetter(decoration, &letter);
  if (advance) *advance = letter.cxLetter;
  // Read after the decoration, since a border or shadow can move the glyph's corner.
  if (glyphOffset) *glyphOffset = MGLPoint(letter.xGlyph, letter.yGlyph);
  if (letter.pGlyph && target) {
    const MGLImageInfo& info = letter.pGlyph->info;
    if (target->CreateImage(info.width, info.height, info.format, info.depth, 0) == 0) {
      MGLImageBuffer record;
      MGLImageBufferLock lock(target, record, MGLImageObject::lockWrite);
      if (lock.IsLocked()) mglCopyImageBuffer(&record, letter.pGlyph, 0, 0, nullptr);
    }
  }
  Release(letter.pGlyph);
  return 0;
}

// On failure the letter keeps its 8-bit glyph, which is why callers test pitchPixel before they
// treat the image as ARGB.
void MGLLetterer::ConvertLetterImage(Letter* letter) {
  if (!letter || !letter->pGlyph || letter->pGlyph->info.depth != 8) return;
  MGLImageBuffer* argb = NewImage(letter->pGlyph->info.width, letter->pGlyph->info.height, false);
  if (!argb) return;
  if (mglConvertImageBuffer(argb, letter->pGlyph, 0, 0, nullptr) != mglResultOK) {
    Release(argb);
    return;
  }
  Release(letter->pGlyph);
  letter->pGlyph = argb;
}

// --- Shared decorations -------------------------------------------------------

void MGLLetterer::DecorationShare::Clear() {
  for (auto& set : m_sets)
    for (auto& [code, list] : set->done)
      for (Done& d : list) {
        // Both references were taken by keep when the record was made. m_kept counts records over
        // all sets, so it goes back to 0 with them.
        mglReleaseImageBuffer(d.before.pGlyph);
        mglReleaseImageBuffer(d.after.pGlyph);
      }
  m_sets.clear();
  m_kept = 0;
}

// Returns the set of an equal decoration or, with make, a new one; on null DecorateLettersShared
// decorates each letter by itself. Sets sit behind unique_ptr, so the pointer stays good when more
// are added, until Clear.
MGLLetterer::DecorationShare::Set* MGLLetterer::DecorationShare::Find(const Decoration& d, bool make) {
  // The gradient is compared by its colours: the record only points at them.
  const uint32_t* colours = d.pGradation;
  const size_t count = colours ? d.nGradationCount : 0;
  for (auto& set : m_sets) {
    const Decoration& k = set->decoration;
    if (k.nFlags == d.nFlags && k.rgbaBody == d.rgbaBody && k.widthBorder == d.widthBorder &&
        k.rgbaBorder == d.rgbaBorder && k.rgbaShadow == d.rgbaShadow && k.ptShadow == d.ptShadow &&
        k.widthBorder2 == d.widthBorder2 && k.rgbaBorder2 == d.rgbaBorder2 &&
        k.nGradationCount == d.nGradationCount && k.nGradationPeriod == d.nGradationPeriod &&
        set->hasGradation == (colours != nullptr) && set->gradation.size() == count &&
        std::equal(set->gradation.begin(), set->gradation.end(), colours))
      return set.get();
  }
  // At the record limit a new set could keep nothing, so none is made; sets found above still
  // serve.
  if (!make || m_kept >= DecorationShare::kMaxSharedDecorations) return nullptr;
  auto set = std::make_unique<Set>();
  set->decoration = d;
  set->hasGradation = colours != nullptr;
  if (colours) set->gradation.assign(colours, colours + count);
  set->decoration.pGradation = nullptr;  // never followed: the copy above is
  m_sets.push_back(std::move(set));
  return m_sets.back().get();
}

int32_t MGLLetterer::DecorateLetters(const Decoration& decoration, int32_t start, int32_t count) {
  DecorationShare share;  // this call's letters only
  return DecorateLettersShared(decoration, start, count, &share);
}

int32_t MGLLetterer::DecorateLettersShared(const Decoration& decoration, int32_t start, int32_t count,
                                           DecorationShare* share) {
  const int64_t n = int64_t(m_letters.size());
  const int64_t from = std::clamp<int64_t>(start, 0, n);
  // start is clamped before count is added, so start -3 with count 5 covers letters 0 to 4.
  const int64_t to = count < 0 ? n : std::min<int64_t>(n, from + count);
  // Text repeats its characters: a letter whose placement and glyph pixels
  // equal those of one decorated before alike shares that one's result.
  // The decoration reads only the glyph and its placement, so a letter of
  // another code with the same pixels (the box of every character a font
  // lacks) shares it too; it is then kept under its own code as well.
  DecorationShare::Set* set = share ? share->Find(decoration, true) : nullptr;
  // yGlyph matters even for equal pixels, because a periodic gradient is coloured by the glyph's
  // height in the line.
  auto alike = [](const DecorationShare::Done& d, const Letter& letter) {
    return d.before.xGlyph == letter.xGlyph && d.before.yGlyph == letter.yGlyph &&
           d.before.cxLetter == letter.cxLetter && d.before.cyLetter == letter.cyLetter &&
           SamePixels(d.before.pGlyph, letter.pGlyph);
  };
  auto findByCode = [&](const Letter& letter) -> const DecorationShare::Done* {
    auto found = set->done.find(letter.wchLetter);
    if (found == set->done.end()) return nullptr;
    for (const DecorationShare::Done& d : found->second)
      if (alike(d, letter)) return &d;
    return nullptr;
  };
  auto findByPixels = [&](const Letter& letter, uint32_t hash) -> const DecorationShare::Done* {
    auto found = set->byPixels.find(hash);
    if (found == set->byPixels.end()) return nullptr;
    // Indices are kept instead of pointers because a list may move as it grows. They stay right
    // since records are only appended until Clear drops the set.
    for (const auto& [code, index] : found->second) {
      const DecorationShare::Done& d = set->done[code][index];
      if (alike(d, letter)) return &d;
    }
    return nullptr;
  };
  auto keep = [&](const Letter& before, const Letter& after, uint32_t hash) {
    if (share->m_kept >= DecorationShare::kMaxSharedDecorations) return;
    mglAddRefImageBuffer(before.pGlyph);
    mglAddRefImageBuffer(after.pGlyph);
    std::vector<DecorationShare::Done>& list = set->done[after.wchLetter];
    list.push_back(DecorationShare::Done{before, after});
    set->byPixels[hash].emplace_back(after.wchLetter, list.size() - 1);
    ++share->m_kept;
  };
  for (int64_t i = from; i < to; ++i) {
    Letter& letter = m_letters[size_t(i)];
    if (!letter.pGlyph) continue;
    const DecorationShare::Done* same = set ? findByCode(letter) : nullptr;
    // Hashing reads the whole image, so it waits until the lookup by code has failed. The same
    // value then serves the new record.
    const uint32_t hash = set && !same ? PixelHash(letter.pGlyph) : 0;
    const bool byPixels = set && !same && (same = findByPixels(letter, hash)) != nullptr;
    if (same) {
      // The letter's old reference is given back last: keep still reads the undecorated image, and
      // the old and new glyph may be one buffer.
      const Letter before = letter;
      letter.pGlyph = same->after.pGlyph;
      letter.xGlyph = same->after.xGlyph;
      letter.yGlyph = same->after.yGlyph;
      mglAddRefImageBuffer(letter.pGlyph);
      if (byPixels) keep(before, letter, hash);
      mglReleaseImageBuffer(before.pGlyph);
      continue;
    }
    const Letter before = letter;
    // Holds the undecorated image for the record. The count above 1 also makes DecorateLetter
    // colour a copy, where it could otherwise change the very pixels later letters are compared
    // with.
    mglAddRefImageBuffer(before.pGlyph);
    DecorateLetter(decoration, &letter);
    if (set && letter.pGlyph) keep(before, letter, hash);
    mglReleaseImageBuffer(before.pGlyph);
  }
  return 0;
}

// With flags set, the image is composed from front borders to back: first border, second border,
// then the shadow behind both, and the coloured body last, on top. The letter changes only at the
// end, so a failure on the way leaves its undecorated glyph and offsets. Cell positions and
// advances stay the same throughout.
void MGLLetterer::DecorateLetter(const Decoration& decorationIn, Letter* letter) {
  if (!letter || !letter->pGlyph) return;
  ConvertLetterImage(letter);
  Decoration d = decorationIn;
  d.Clamp();
  // Nothing to draw, but the glyph has become ARGB by now, which callers get even from an empty
  // decoration.
  if (d.rgbaBody == 0xFFFFFFFF && d.nFlags == 0) return;
  MGLImageBuffer* glyph = letter->pGlyph;
  if (glyph->info.pitchPixel != 4) return;  // the conversion failed
  const int32_t w = glyph->info.width, h = glyph->info.height;

  MGLImageBuffer* body = NewImage(w, h, false);
  if (!body) return;
  FillBodyColor(d, body, MGLPoint(letter->xGlyph, letter->yGlyph), letter->cxLetter);
  if (d.nFlags == 0) {
    if (glyph->references > 1) {
      // Shared with another letter or a painted image: colour a copy.
      MGLImageBuffer* own = CopyImage(glyph);
      if (!own) {
        Release(body);
        return;
      }
      Release(letter->pGlyph);
      letter->pGlyph = glyph = own;
    }
    mglMultiplierBlendImageBuffer(glyph, body, 0, 0, nullptr);
    Release(body);
    return;
  }
  mglMultiplierBlendImageBuffer(body, glyph, 0, 0, nullptr);

  const bool border = (d.nFlags & Decoration::flagBorder) != 0;
  const bool border2 = border && (d.nFlags & Decoration::flagBorder2) != 0;
  const bool shadow = (d.nFlags & Decoration::flagShadow) != 0;
  // The edges are inclusive and relative to the glyph. A 20-wide glyph with a shadow 3 to the
  // right and a border of 2 spans -2 to 22, so uw is 25 and the glyph goes in at -left = 2.
  int32_t left = 0, top = 0, right = w - 1, bottom = h - 1;
  if (shadow) {
    left = std::min(left, d.ptShadow.x);
    top = std::min(top, d.ptShadow.y);
    right = std::max(right, w - 1 + d.ptShadow.x);
    bottom = std::max(bottom, h - 1 + d.ptShadow.y);
  }
  const int32_t grow = (border ? d.widthBorder : 0) + (border2 ? d.widthBorder2 : 0);
  left = std::min(left, -grow);
  top = std::min(top, -grow);
  right = std::max(right, w - 1 + grow);
  bottom = std::max(bottom, h - 1 + grow);
  const int32_t uw = right - left + 1, uh = bottom - top + 1;

  MGLImageBuffer* result = NewImage(uw, uh, false);
  MGLImageBuffer* layer = result ? NewImage(uw, uh, false) : nullptr;
  if (!layer) {
    Release(result);
    Release(body);
    return;
  }
  bool ok = true;
  if (border) {
    MGLImageBuffer* shape = NewImage(uw, uh, false);
    ok = shape != nullptr;
    if (ok) {
      mglAdditionalBlendImageBuffer(shape, glyph, -left, -top, nullptr);
      // Each border grows the shape by its width in steps of one pixel
      // (saturating sums of the shape shifted each way); the second
      // border grows on from the first.
      auto putBehind = [&](void (MGLLetterer::*fill)(const Decoration&, MGLImageBuffer*)) {
        (this->*fill)(d, layer);
        // layer was just filled over its whole area, so what an earlier pass left in it does not
        // matter.
        mglMultiplierBlendImageBuffer(layer, shape, 0, 0, nullptr);
        mglBlendBackImageBuffer(result, layer, 0, 0, nullptr);
      };
      // Each layer goes behind what is already there, so the narrower first border has to come
      // before the wider second one, which then shows only outside it.
      ok = mglDilateShape(shape, d.widthBorder);
      if (ok) putBehind(&MGLLetterer::FillBorderColor);
      if (ok && border2) {
        ok = mglDilateShape(shape, d.widthBorder2);
        if (ok) putBehind(&MGLLetterer::FillBorder2Color);
      }
    }
    Release(shape);
  }
  if (ok && shadow) {
    FillShadowColor(d, layer);
    if (border) {
      // result already holds the borders here, so the shadow takes the outlined shape.
      mglMultiplierBlendImageBuffer(layer, result, 0, 0, nullptr);
    } else {
      // Without a border nothing is composed yet: the shadow follows the
      // glyph's shape instead.
      MGLImageBuffer* shape = NewImage(uw, uh, false);
      ok = shape != nullptr;
      if (ok) {
        mglCopyImageBuffer(shape, glyph, -left, -top, nullptr);
        mglMultiplierBlendImageBuffer(layer, shape, 0, 0, nullptr);
      }
      Release(shape);
    }
    if (ok) mglBlendBackImageBuffer(result, layer, d.ptShadow.x, d.ptShadow.y, nullptr);
  }
  if (ok) {
    // The offsets move with the box so that the glyph stays in place: with left -2 an xGlyph of 1
    // becomes -1, and the body, 2 pixels in, is still at 1. result is cleared because the letter
    // owns it now.
    mglBlendImageBuffer(result, body, -left, -top, nullptr);
    Release(letter->pGlyph);
    letter->pGlyph = result;
    result = nullptr;
    letter->xGlyph = Saturate(int64_t(letter->xGlyph) + left);
    letter->yGlyph = Saturate(int64_t(letter->yGlyph) + top);
  }
  Release(result);
  Release(layer);
  Release(body);
}

void MGLLetterer::FillBodyColor(const Decoration& d, MGLImageBuffer* image, const MGLPoint& glyphOffset, int32_t) {
  if (!image) return;
  const bool gradation = (d.nFlags & Decoration::flagGradation) && d.pGradation && d.nGradationCount > 0;
  if (!gradation) return Fill(image, d.rgbaBody);
  const uint32_t n = d.nGradationCount;
  // One colour has no neighbour to blend with, and n - 1 = 0 would be a divisor below.
  if (n == 1 || image->info.pitchPixel != 4 || !image->pixels) return Fill(image, d.pGradation[0]);
  const uint32_t height = uint32_t(std::max(image->info.height, 1));
  for (int32_t r = 0; r < image->info.height; ++r) {
    uint32_t t, index;
    if (d.nGradationPeriod) {
      // Position in 256ths of a colour step, counted from the letter's origin so that glyphs with
      // different offsets share their bands. With 3 colours, a period of 16 and yGlyph 4, row 16
      // gives 20 x 2 x 256 / 16 = 640: step 2 wraps to 0, halfway to colour 1.
      t = (uint32_t(r) + uint32_t(glyphOffset.y)) * (n - 1) * 256 / d.nGradationPeriod;
      index = (t >> 8) % (n - 1);
    } else {
      // Without a period the colours span the image's own height: row 12 of 16 with 3 colours
      // gives 384, so index 1 and a factor of 128. The cap keeps index + 1 inside the array.
      t = uint32_t(r) * (n - 1) * 256 / height;
      index = std::min(t >> 8, n - 2);
    }
    const uint32_t colour = Mix(d.pGradation[index], d.pGradation[index + 1], t & 255);
    auto* line = reinterpret_cast<uint32_t*>(image->pixels + int64_t(r) * image->info.pitchLine);
    std::fill(line, line + image->info.width, colour);
  }
}

void MGLLetterer::FillBorderColor(const Decoration& d, MGLImageBuffer* image) { Fill(image, d.rgbaBorder); }
void MGLLetterer::FillBorder2Color(const Decoration& d, MGLImageBuffer* image) { Fill(image, d.rgbaBorder2); }
void MGLLetterer::FillShadowColor(const Decoration& d, MGLImageBuffer* image) { Fill(image, d.rgbaShadow); }

// --- Composition --------------------------------------------------------------

int32_t MGLLetterer::ComposeLetters() {
  // Two boxes are gathered, the first for the images as drawn and the second for the letters'
  // cells. Letters without a glyph count in neither, so trailing spaces do not widen the result.
  int64_t il = INT64_MAX, it = INT64_MAX, ir = INT64_MIN, ib = INT64_MIN;
  int64_t cl = INT64_MAX, ct = INT64_MAX, cr = INT64_MIN, cb = INT64_MIN;
  for (const Letter& l : m_letters) {
    if (!l.pGlyph) continue;
    const int64_t x = int64_t(l.xLetter) + l.xGlyph, y = int64_t(l.yLetter) + l.yGlyph;
    il = std::min(il, x);
    it = std::min(it, y);
    ir = std::max(ir, x + l.pGlyph->info.width);
    ib = std::max(ib, y + l.pGlyph->info.height);
    cl = std::min<int64_t>(cl, l.xLetter);
    ct = std::min<int64_t>(ct, l.yLetter);
    cr = std::max(cr, int64_t(l.xLetter) + l.cxLetter);
    cb = std::max(cb, int64_t(l.yLetter) + l.cyLetter);
  }
  // Without a single glyph the list is emptied and 1 returned. A failed image below returns 1 too,
  // but leaves the letters in place.
  if (il == INT64_MAX) {
    RemoveLettersFrom(0);
    return 1;
  }
  MGLImageBuffer* image = NewImage(ir - il, ib - it, false);
  if (!image) return 1;
  for (Letter& l : m_letters) {
    if (!l.pGlyph) continue;
    ConvertLetterImage(&l);
    if (l.pGlyph->info.pitchPixel != 4) continue;
    mglBlendImageBuffer(image, l.pGlyph, int32_t(int64_t(l.xLetter) + l.xGlyph - il),
                        int32_t(int64_t(l.yLetter) + l.yGlyph - it), nullptr);
  }
  RemoveLettersFrom(0);
  // The one letter left has code 0 and owns the image. Its offset is taken from the cell box: an
  // image starting at 3 with cells from 5 gets xGlyph -2 and is drawn at 3 again.
  AddLetter(image, Saturate(cl), Saturate(ct), Saturate(il - cl), Saturate(it - ct), Saturate(cr - cl),
            Saturate(cb - ct), 0);
  return 0;
}

}  // namespace MirelGL
