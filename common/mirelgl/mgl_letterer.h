// The letterer: turns a run of text into positioned, decorated letters.
//
// All layout state lives in the caller's MGLLetteringContext; the letterer
// owns only its letters. Rules that always hold:
//  - each letter holds one reference of its image (an MGLImageBuffer, or
//    null for spaces, controls and empty glyphs); letters decorated alike
//    share one image, so an image held more than once is never changed in
//    place;
//  - a letter's image sits at (xLetter + xGlyph, yLetter + yGlyph); a
//    decoration that grows the image moves xGlyph/yGlyph by the growth, so
//    the glyph stays where it was;
//  - letter images are 8-bit coverage (format 2) until decorated or
//    composed, 32-bit premultiplied ARGB (0x4000001) after;
//  - m_paintImages[i] holds a reference of the image letter i had when it
//    was last painted.
//
// Stream forms (little-endian): a context is 72 bytes {ptCursor,
// rectWritable, typeAlignment (2), flagVertical (2), ten words from
// pitchChar to maxProhibition, a zero word for strProhibition}; a
// decoration 48 bytes, its twelve words in field order with pGradation
// written as 0 (a gradient is never restored from a stream).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_geometry.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLImageObject;
class MGLPaintContextInterface;
class MGLSmartImage;

// Characters that may not begin a line, in the order of the default table.
extern const char16_t g_mglDefaultProhibition[45];

struct MGLLetteringContext {
  static constexpr size_t kStreamSize = 72;
  enum : uint16_t { alignLeft = 0, alignRight = 1, alignCenter = 2, alignJustify = 3 };
  enum : uint16_t { verticalWriting = 1 };

  MGLPoint ptCursor;
  MGLImageBounds rectWritable;  // inclusive; default {0, 0, -1, -1}
  uint16_t typeAlignment = alignLeft;
  uint16_t flagVertical = 0;
  int32_t pitchChar = 0;
  int32_t offsetChar = 0;
  int32_t scalePitch = 0x10000;  // 16.16
  int32_t pitchWideToNarrow = 0;
  int32_t pitchNarrowToWide = 0;
  int32_t pitchTab = 0;
  int32_t pitchLine = 0;
  int32_t widthIndent = 0;
  int32_t minHyphening = 7;
  int32_t maxProhibition = 3;
  const char16_t* strProhibition = g_mglDefaultProhibition;  // not owned

  // The tab stop distance in use: pitchTab, else 4 x (pitchChar +
  // offsetChar) for a positive pitchChar, else 64; never below 1.
  int32_t TabDistance() const;

  void Write(uint8_t out[kStreamSize]) const;
  // Leaves strProhibition as it was.
  void Read(const uint8_t in[kStreamSize]);
};

class MGLLetterer : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLLetterer, ZSLObject)
 public:
  struct Decoration {
    static constexpr size_t kStreamSize = 48;
    enum : uint32_t { flagShadow = 1, flagBorder = 2, flagBorder2 = 4, flagGradation = 8 };
    // What the readers and setters accept (and the decoration step uses).
    static constexpr int32_t kMaxBorderWidth = 32;
    static constexpr int32_t kMaxShadowOffset = 256;

    uint32_t nFlags = 0;
    uint32_t rgbaBody = 0xFFFFFFFF;
    int32_t widthBorder = 0;
    uint32_t rgbaBorder = 0;
    uint32_t rgbaShadow = 0;
    MGLPoint ptShadow;
    int32_t widthBorder2 = 0;
    uint32_t rgbaBorder2 = 0;
    const uint32_t* pGradation = nullptr;  // not owned
    uint32_t nGradationCount = 0;
    uint32_t nGradationPeriod = 0;

    // Border widths to 0..32, shadow offsets to -256..256.
    void Clamp();
    void Write(uint8_t out[kStreamSize]) const;
    // Clears the gradient and clamps.
    void Read(const uint8_t in[kStreamSize]);
  };

  // Gradation colours kept by value for a decoration that outlives the
  // caller's colours (a decoration only points at them). The storage never
  // moves, so records copied from the kept one stay valid while its owner
  // lives.
  struct GradationCopy {
    static constexpr uint32_t kMaxColours = 16;
    uint32_t colours[kMaxColours] = {};

    // Copies the decoration's colours (at most kMaxColours, its count cut
    // to what was copied) and points it at the copy; a decoration without
    // colours keeps none.
    void Take(Decoration& decoration) {
      if (!decoration.pGradation || !decoration.nGradationCount) {
        decoration.pGradation = nullptr;
        return;
      }
      const uint32_t count = decoration.nGradationCount < kMaxColours ? decoration.nGradationCount : kMaxColours;
      // The colours may be this copy's own.
      std::memmove(colours, decoration.pGradation, size_t(count) * sizeof(uint32_t));
      decoration.pGradation = colours;
      decoration.nGradationCount = count;
    }
    // A decoration pointing at other's colours points at this copy's.
    void Repoint(Decoration& decoration, const GradationCopy& other) const {
      if (decoration.pGradation == other.colours) decoration.pGradation = colours;
    }
  };

  struct Letter {
    MGLImageBuffer* pGlyph = nullptr;  // owned
    int32_t xLetter = 0;
    int32_t yLetter = 0;
    int32_t xGlyph = 0;
    int32_t yGlyph = 0;
    int32_t cxLetter = 0;
    int32_t cyLetter = 0;
    uint32_t wchLetter = 0;
  };

  // Decorated letters kept from one DecorateLettersShared call to the next
  // (text laid out in pieces repeats its characters across pieces too): by
  // decoration, then by code, each with the glyph it was made from. Holds a
  // reference of every image in it; at most kMaxSharedDecorations letters.
  class DecorationShare {
   public:
    static constexpr size_t kMaxSharedDecorations = 512;
    DecorationShare() = default;
    ~DecorationShare() { Clear(); }
    DecorationShare(const DecorationShare&) = delete;
    DecorationShare& operator=(const DecorationShare&) = delete;
    // Drops every letter kept (their image references with them).
    void Clear();
    size_t GetCount() const { return m_kept; }

   private:
    friend class MGLLetterer;
    struct Done {
      Letter before;  // the undecorated letter
      Letter after;   // what decorating made of it
    };
    struct Set {
      Decoration decoration;
      bool hasGradation = false;
      std::vector<uint32_t> gradation;  // the gradient's colours, copied
      std::unordered_map<uint32_t, std::vector<Done>> done;  // by code
      // The same letters by a hash of their glyph pixels: (code, index in
      // done[code]). Characters a font lacks all draw one box, whatever
      // their codes.
      std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, size_t>>> byPixels;
    };
    // The set of the decoration, made when missing (null when full).
    Set* Find(const Decoration& decoration, bool make);
    std::vector<std::unique_ptr<Set>> m_sets;
    size_t m_kept = 0;
  };

  MGLLetterer();
  ~MGLLetterer() override;
  MGLLetterer(const MGLLetterer&) = delete;
  MGLLetterer& operator=(const MGLLetterer&) = delete;

  // ---- Virtual operations, in slot order ----
  // Appends and places one letter per code unit; the index (from this
  // call's first letter) of the first letter that did not fit when the
  // rectangle filled up, else the number of letters laid out.
  virtual int32_t Layout(MGLFontObject* font, MGLLetteringContext* context, const char16_t* text);
  // count < 0: to the last letter. 0.
  virtual int32_t DecorateLetters(const Decoration& decoration, int32_t start, int32_t count);
  // All letters into one; 1 when none has an image (all removed) or the
  // image cannot be had (letters kept).
  virtual int32_t ComposeLetters();
  virtual void RemoveLettersFrom(uint32_t start);
  virtual void PrepareLetter(MGLFontObject* font, Letter* letter, std::vector<uint8_t>* scratch, uint32_t code);
  virtual int32_t RenderCharacter(MGLImageObject* target, MGLPoint* glyphOffset, int32_t* advance, MGLFontObject* font,
                                  const Decoration& decoration, uint32_t code);
  virtual void AlignLine(MGLLetteringContext* context, uint32_t kind, uint32_t start, uint32_t count);
  virtual void DecorateLetter(const Decoration& decoration, Letter* letter);
  virtual void ConvertLetterImage(Letter* letter);
  virtual void FillBodyColor(const Decoration& decoration, MGLImageBuffer* image, const MGLPoint& glyphOffset,
                             int32_t advance);
  virtual void FillBorderColor(const Decoration& decoration, MGLImageBuffer* image);
  virtual void FillBorder2Color(const Decoration& decoration, MGLImageBuffer* image);
  virtual void FillShadowColor(const Decoration& decoration, MGLImageBuffer* image);

  // ---- Letters ----
  // Take over one reference of image; both return the new letter's index.
  uint32_t AddLetter(MGLImageBuffer* image, int32_t x, int32_t y, int32_t xGlyph, int32_t yGlyph, int32_t cx,
                     int32_t cy, uint32_t code);
  uint32_t InsertLetter(uint32_t index, MGLImageBuffer* image, int32_t x, int32_t y, int32_t xGlyph, int32_t yGlyph,
                        int32_t cx, int32_t cy, uint32_t code);
  uint32_t GetLetterCount() const { return uint32_t(m_letters.size()); }
  const Letter& GetLetterAt(uint32_t index) const { return m_letters[index]; }
  // {x, y, width, height} of all letters (images, or cells without one).
  MGLImageRect GetLettersRect() const;
  // The first letter with its own copy of the image, decorated; 1 when
  // there is none. The copy's image is the caller's.
  int32_t CopyFirstLetter(Letter* out, const Decoration& decoration);
  // DecorateLetters' own work (what the base slot does), sharing results
  // through share with earlier calls; DecorateLetter is not called for a
  // letter found there.
  int32_t DecorateLettersShared(const Decoration& decoration, int32_t start, int32_t count, DecorationShare* share);
  int32_t PaintLettersTo(MGLPaintContextInterface* context, int32_t x, int32_t y);

 private:
  std::vector<Letter> m_letters;
  std::vector<std::unique_ptr<MGLSmartImage>> m_paintImages;
  std::vector<uint8_t> m_scratch;
};

}  // namespace MirelGL
