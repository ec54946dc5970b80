// MGLSpriteText: a sprite showing one piece of text as a single image.
//
// Every change of the text, the face, the size or the text parameter lays
// the text out again with a fresh font and letterer on a copy of the
// context, composes and decorates it, and attaches the result. Invariants:
//  - m_param.font.strFace always points at m_strFace, and
//    m_param.context.strProhibition at m_strProhibition, or at the shared
//    default text when it is that (the caller's texts are copied, never
//    kept); m_param.decoration's gradation colours are m_gradation's, or
//    none;
//  - the rendered image exists (and is attached) only while the text is not
//    empty and rendered something; it is owned here;
//  - text, parameter and attached image change under the sprite's sync
//    lock; rendering runs outside it on copies.
//
// Stream record after the sprite's own body (136 bytes, little-endian):
// boxAlign, nStyles, nSize, a zero word for the face pointer, the 72-byte
// context, the 48-byte decoration; then the face and the text as counted
// UTF-16 strings.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_letterer.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_string.h"

namespace MSystem {
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class MGLImage;

class MGLSpriteText : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteText, MGLSprite)
 public:
  struct TextParameter {
    enum : uint32_t {
      alignBoxLeft = 0,
      alignBoxRight = 1,
      alignBoxCenter = 2,
      alignBoxHorzMask = 15,
      alignBoxTop = 0,
      alignBoxBottom = 16,
      alignBoxVCenter = 32,
      alignBoxVertMask = 240,
    };
    static constexpr size_t kStreamSize = 136;
    // Font sizes the readers accept.
    static constexpr int32_t kMinFontSize = 1;
    static constexpr int32_t kMaxFontSize = 512;

    uint32_t boxAlign = alignBoxLeft | alignBoxTop;
    MGLFontStyle font{0, 16, MGLFontStyle::StandardFont};
    MGLLetteringContext context;
    MGLLetterer::Decoration decoration;

    // The 136-byte block; reading leaves strFace and strProhibition alone,
    // clears the gradient and clamps the decoration.
    void Write(uint8_t out[kStreamSize]) const;
    void Read(const uint8_t in[kStreamSize]);
  };

  MGLSpriteText();
  ~MGLSpriteText() override;

  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  bool GetText(MSystem::SString* text) override;
  void SetText(const char16_t* text) override;
  void SetTextFont(const char16_t* face, int32_t size) override;
  const char* GetScriptClassName() override;

  void SetTextParameter(const TextParameter& param);
  const TextParameter& GetTextParameter() const { return m_param; }
  const MSystem::SString& GetFaceString() const { return m_strFace; }
  // rectWritable mapped by LocalToGlobalRect ({left, top, right, bottom}
  // in x, y, w, h).
  bool GetWritableRect(MGLImageRect* rect);
  // The text laid out, composed and decorated as a new image one pixel
  // wider and taller than the composition (the extra column and row
  // transparent); its place to *origin. Null when nothing is visible.
  static MGLImage* RenderTextImage(MGLPoint* origin, const TextParameter& param, const char16_t* text);
  void Relayout();
  MGLImage* GetRenderedImage() const { return m_pImage; }
  MGLPoint GetRenderedOrigin() const { return m_ptOrigin; }

  // Reads a text parameter description into param; the face goes to *face
  // and param->font.strFace points at it. 0, or 1 without an element.
  static int32_t ReadTextParameter(TextParameter* param, MSystem::SString* face, MSystem::SXMLDocument* element);
  // Steps of ReadTextParameter, shared with the widgets that read fonts and
  // colours in the same form.
  // "color" sets the RGB part, "transparency" (0..256) the opacity; the
  // result is premultiplied.
  static uint32_t ReadColorTransparency(uint32_t colour, const MSystem::SXMLDocument* element);
  // "face", "size", "bold", "italic"; the face goes to *face and
  // font->strFace points at it.
  static void ReadFontParameter(MGLFontStyle* font, MSystem::SString* face, const MSystem::SXMLDocument* element);
  // The first available face of a ';' list.
  static MSystem::SString NormalizeFaceName(const char16_t* face);

 private:
  // Points the parameter's borrowed texts at their owners.
  void Repoint();

  MGLImage* m_pImage = nullptr;
  bool m_bAttached = false;
  MGLPoint m_ptOrigin;
  MSystem::SString m_strFace;
  MSystem::SString m_strProhibition;
  TextParameter m_param;
  // The colours m_param.decoration points at (the caller's are copied).
  MGLLetterer::GradationCopy m_gradation;
  MSystem::SString m_strText;
};

}  // namespace MirelGL
